// The system command: restart, create a folder, save the screen as JPEG, copy
// a file, and the per-tile images of the tile image mode.
//
// Every path comes from a game script. Each one must pass the platform's path
// guard (inside the game folder, links that lead out refused) before anything
// is touched; a refused path shows the outside-the-folder box, which also
// writes it to the error log. Written files (the JPEG, the copy's target)
// replace their targets atomically, so a failed write keeps the old file.
// Files read or written may be saves: the save cache is told (see CopyFile).
#include <algorithm>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/intmath.h"
#include "base/screen.h"
#include "catalogue/catalogue.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/save_cache.h"
#include "interp/interpreter.h"
#include "interp/system_command.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"

SystemCommandHost& SystemCommandHooks() {
    static SystemCommandHost hooks;
    return hooks;
}

TileImageFields SplitTileImageFields(std::string_view rest) {
    TileImageFields f;
    // Up to the separator; a missing separator takes everything and leaves the
    // remainder as it was (the next field sees the same text).
    auto take = [](std::string_view& text, char sep, std::string* field) {
        const size_t p = text.find(sep);
        *field = std::string(text.substr(0, p));
        if (p != std::string_view::npos) text.remove_prefix(p + 1);
        return p != std::string_view::npos;
    };
    take(rest, ',', &f.a);
    take(rest, ',', &f.b);
    if (!take(rest, '/', &f.c)) return f;
    if (!take(rest, ',', &f.d)) return f;
    take(rest, ',', &f.e);
    return f;
}

namespace {

// The guard's answer for a script's path; a refusal shows its box.
bool PathAllowed(const std::string& path) {
    if (!path.empty() && KitIsPathInsideGameFolder(path)) return true;
    ShowErrorBox(true, Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"), path,
                 EventLocationText());
    return false;
}

void SetTileImage(const std::string& text) {
    if (!gGameState) return;
    TileImageList& list = gGameState->tileImages;
    if (text == "RESET") {
        list.Clear();
        return;
    }
    const size_t arrow = text.find("=>");
    if (arrow == std::string::npos) {
        ShowErrorBox(true, "[MapSetting Error] Not found \"=>\"", "", EventLocationText());
        return;
    }
    const TileImageFields f = SplitTileImageFields(std::string_view(text).substr(arrow + 2));
    const int32_t a = zm::ParseIntSaturating(f.a);
    if (a <= 0 || a > kLargestTileImageIndex) return;
    const size_t entry = static_cast<size_t>(a) + 1;
    if (list.Size() < entry + 1) {
        list.files.resize(entry + 1);
        list.xOffsets.resize(entry + 1, 0);
        list.yOffsets.resize(entry + 1, 0);
        list.frames.resize(entry + 1, 1);
        list.durations.resize(entry + 1, 1);
    }
    list.files[entry] = text.substr(0, arrow);
    // Named anew: an image that failed before is tried again (the game may
    // have made it since), as when the tile-set command names a set.
    if (!list.files[entry].empty())
        for (bool premultiplied : {false, true}) GraphicCache(premultiplied).failed.erase("Data/" + list.files[entry]);
    list.xOffsets[entry] = zm::ParseIntSaturating(f.b);
    list.yOffsets[entry] = zm::ParseIntSaturating(f.c);
    list.frames[entry] = std::max(1, zm::ParseIntSaturating(f.d));
    list.durations[entry] = std::max(1, zm::ParseIntSaturating(f.e));
    RunState().tileRendererResetRequested = 1;
}

void CopyFile(const std::string& text) {
    const size_t mark = text.find(">>");
    if (mark == std::string::npos) {
        ShowErrorBox(true, "[Copy Error] Not found \">>\"", "", EventLocationText());
        return;
    }
    const std::string from = text.substr(0, mark), to = text.substr(mark + 2);
    if (!PathAllowed(from) || !PathAllowed(to)) return;
    // The target is replaced atomically: a failed copy keeps it. Failures are
    // not reported. A copy of a save takes it with the variables written into
    // it so far (their write waits for the end of the frame); a copy onto a
    // save is the game's later word: the save cache lets go of what it held
    // of the old file.
    SaveFileAboutToBeRead(from);
    if (KitCopyFile(from, to, true)) SaveFileReplaced(to);
}

}  // namespace

bool Game_Interpreter::CommandSystem() {
    // An expanded path is a path again: the store's backslash marks (and codes
    // kept as text) go back to their written form.
    auto expand = [&] { return ExpandEventPath(Str(0), mapEventId, commonEventId, mapId); };
    switch (Arg(1)) {
    case 14:
        if (SystemCommandHooks().restart) SystemCommandHooks().restart();
        break;
    case 16: {
        const std::string path = Str(0);
        if (PathAllowed(path)) KitCreateFolder(path);
        break;
    }
    case 17: {
        const std::string path = expand();
        // Written over a save, the picture stands in its place for the save cache too.
        if (PathAllowed(path) && KitSaveScreenJpeg(0, 0, ScreenWidth, ScreenHeight, path, 95) == 0)
            SaveFileReplaced(path);
        break;
    }
    case 18: CopyFile(expand()); break;
    case 20: SetTileImage(expand()); break;
    default: break;
    }
    return true;
}
