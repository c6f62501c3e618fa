// Picture image sources and the shared image cache.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/call_trace.h"
#include "base/counted_memory.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/text.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/variables_env.h"
#include "data/xy_arrays.h"
#include "media/movie.h"
#include "media/picture.h"
#include "media/picture_host.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace {

struct CacheEntry {
    std::string name;
    int32_t handle = -1;
    int32_t splitX = 1, splitY = 1;
    std::vector<int32_t> cells;
    int32_t kind = 0;
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t viewOf = -1;  // a screenshot entry: the capture slot's graph it views
    // A file's entry: the size and write time the file had when it was decoded.
    int64_t fileSize = -1, fileTime = 0;
};
std::vector<CacheEntry> gCache;
std::unordered_map<std::string, int32_t> gNotedNames;
std::unordered_map<std::string, int32_t> gNotedOwners;
std::unordered_set<std::string> gFoundFiles;

void DeleteEntryHandles(CacheEntry& e) {
    if (IsMovieHandle(e.handle)) CloseMovie(e.handle);
    for (int32_t c : e.cells) KitDeleteHandle(c);
    if (e.handle != -1 && e.handle != 0) KitDeleteHandle(e.handle);
    e.cells.clear();
}

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

std::string ToUpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::string First250(const std::string& s) { return s.substr(0, std::min<size_t>(s.size(), 250)); }


// The file search: the name, then once expanded. On success `path` is the
// path that opened; false after the report (rows 2 and 3).
// A name the path guard refuses (it climbs above the game folder inside the
// name, or a link on the way leads out) gets the box of a name that leaves the
// folder, as a leading "../../" does, not the missing file's.
// So does an absolute name ("/home/me/x.png") that names no file inside Data/
// (a leading separator reads as nothing on the system games are made on, so
// "/Picture/a.png" still finds Data/Picture/a.png; a leading backslash starts
// a code, "\s[5]", and is looked up as written and expanded).
bool RefusedByTheGuard(const std::string& name, const std::string& path) {
    const bool absolute = !name.empty() && name[0] == '/' && !KitFileExists(path);
    if (!absolute && KitIsPathInsideGameFolder(path)) return false;
    ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, EventLocationText());
    return true;
}

bool SearchFile(std::string& name, std::string& path) {
    const int32_t savedFlag = OpenGameFileFlag;
    OpenGameFileFlag = 0;
    path = GameFolder() + "Data/" + name;
    IsPathTooLong(path);
    if (RefusedByTheGuard(name, path)) {
        OpenGameFileFlag = savedFlag;
        return false;
    }
    int h = OpenGameFile(0, path);
    OpenGameFileFlag = savedFlag;
    if (h == 0 || h == -1) {
        name = pichost::ExpandName(name);
        path = GameFolder() + "Data/" + name;
        IsPathTooLong(path);
        if (!IsSafeRelativePath(name)) {
            ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, EventLocationText());
            return false;
        }
        if (RefusedByTheGuard(name, path)) return false;
        h = OpenGameFile(0, path);
        if (h == 0 || h == -1) {
            const std::string twice = pichost::ExpandName(name);
            if (twice.empty() || name.empty() || name == "<<ERROR>>") return false;
            if (varenv::ByteSetting(35) == 0 && !twice.empty() && twice[0] == '<') {
                ShowErrorBox(true, Translate("【ピクチャ表示】ファイル読み込みエラー"),
                             TranslateFormat("\\s[?]や\\cself[?]などの代入特殊文字を使って<～>が付くコマンド指定はできません！ %s",
                                             {First250(twice)}),
                             EventLocationText());
            } else {
                // The file is named by the path looked for, whether the show
                // runs now or after its delay.
                ShowErrorBox(true, Translate("【ピクチャ表示】ファイル読み込みエラー"),
                             TranslateFormat("%s が見つかりません", {First250("Data/" + name)}), EventLocationText());
            }
            return false;
        }
    }
    KitDeleteHandle(h);
    return true;
}

// The graph of a found file, or -1 after the report of row 5. Movies other
// than what the player decodes are refused here.
bool HasLoopTag(const std::string& path) {
    return path.find("_loop.") != std::string::npos || path.find("_LOOP.") != std::string::npos;
}

// A movie is read whole before it is decoded; larger files are not opened.
constexpr size_t kMaxMovieFileBytes = size_t{256} << 20;

int32_t MakeFileGraph(const std::string& path, bool weighed) {
    int32_t g = -1;
    if (IsMovieFileName(path)) {
        // Ogg Theora is decoded; other containers are not.
        std::vector<uint8_t> bytes;
        if (ToUpperAscii(path.substr(path.size() >= 4 ? path.size() - 4 : 0)) == ".OGV" &&
            ReadGameFile(path, bytes, kMaxMovieFileBytes))
            g = OpenTheoraMovie(std::move(bytes), HasLoopTag(path));
    } else {
        KitSetLoadPremultipliedAlpha(pichost::SoftMode() == 0 ? 1 : 0);
        // A live load weighs the decoded images of its pictures' files against
        // the memory left before it applies anything (the images a game shows
        // are its own, whatever the load's ceiling): their decode in the
        // apply goes to no count. A file found only under the name's
        // expansion was not among them (the weighing reads the saved name):
        // it stays counted.
        std::optional<zm::Uncounted> weighedBefore;
        if (weighed) weighedBefore.emplace();
        g = OpenGameFile(10, path);
        KitSetLoadPremultipliedAlpha(0);
        if (g == 0) g = -1;
    }
    if (g == -1) {
        const std::string rel = path.size() > GameFolder().size() ? path.substr(GameFolder().size()) : path;
        ShowErrorBox(true, Translate("【ピクチャ表示】ファイル読み込みエラー"),
                     TranslateFormat("%s を読み込みましたが画像データにできませんでした。メモリ不足の疑いがあります。",
                                     {First250(rel)}),
                     EventLocationText());
    }
    return g;
}

std::vector<int32_t> CutCells(int32_t graph, int32_t sx, int32_t sy) {
    int w = 0, h = 0;
    KitGetGraphSize(graph, &w, &h);
    std::vector<int32_t> cells;
    const int cw = w / std::max(sx, 1), ch = h / std::max(sy, 1);
    cells.reserve(static_cast<size_t>(sx) * static_cast<size_t>(sy));
    for (int r = 0; r < sy; ++r)
        for (int c = 0; c < sx; ++c) cells.push_back(KitDeriveGraph(c * cw, r * ch, cw, ch, graph));
    return cells;
}

}  // namespace

// ---- image cache ------------------------------------------------------------------

// A show of a name (mode -1) takes nothing off the notes: the release pass
// checks every entry of a noted name by the pictures that draw from it, and a
// show of one split must not spare another split that no picture shows.
void NotePictureImageUse(const std::string& name, int32_t mode, int32_t number) {
    if (name.empty() || mode == -1) return;
    gNotedNames[name] = 1;
    if (mode == 0) gNotedOwners[name] = number;
}

// An entry of a noted name stays while a picture of that name draws from it
// (its image, or the image under its filtered copy); the picture that let go
// of the name while being erased does not count. One file loaded with several
// splits has an entry per split, and each goes when no picture shows that
// split any more, though pictures still show the file with another split.
void ReleaseUnusedPictureImages() {
    if (gNotedNames.empty()) return;
    for (const auto& [name, flag] : gNotedNames) {
        (void)flag;
        const auto owner = gNotedOwners.find(name);
        for (size_t i = gCache.size(); i-- > 0;) {
            if (gCache[i].name != name) continue;
            const int32_t handle = gCache[i].handle;
            bool used = false;
            for (const Game_Picture& p : Pictures().pictures) {
                if (p.fileName != name || (p.imageHandle != handle && p.unfilteredHandle != handle)) continue;
                if (owner != gNotedOwners.end() && p.number == owner->second && p.erased) continue;
                used = true;
                break;
            }
            if (used) continue;
            DeleteEntryHandles(gCache[i]);
            gCache.erase(gCache.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    gNotedNames.clear();
    gNotedOwners.clear();
}

void UnloadPictureImage(const std::string& name) {
    TraceCall("UnloadPictureImage");
    const std::string upper = ToUpperAscii(name);
    for (size_t i = gCache.size(); i-- > 0;) {
        if (ToUpperAscii(gCache[i].name) != upper) continue;
        DeleteEntryHandles(gCache[i]);
        gCache.erase(gCache.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (Game_Picture& p : Pictures().pictures) {
        if (ToUpperAscii(p.fileName) != upper) continue;
        const bool filtered = p.filteredHandle != -1;
        if (filtered) {
            for (int32_t c : p.dividedHandles) KitDeleteHandle(c);
            KitDeleteHandle(p.filteredHandle);
            p.imageHandle = p.unfilteredHandle;
            p.dividedHandles = p.unfilteredDividedHandles;
        }
        if (p.isShape && p.shapeKind == -1) {
            const int32_t sx = p.splitX, sy = p.splitY;
            p.LoadSource(3, 3, p.fileName);
            p.splitX = sx;
            p.splitY = sy;
        } else {
            p.LoadSource(p.splitX, p.splitY, p.fileName);
            // A cut picture shows no more than its rectangle of the new image.
            if (p.cutEnabled) {
                p.width = std::min(p.width, p.cutWidth);
                p.height = std::min(p.height, p.cutHeight);
            }
        }
        if (filtered) {
            p.filteredHandle = -1;
            p.unfilteredHandle = -1;
            p.unfilteredDividedHandles.clear();
            const auto filters = p.graphFilters;
            for (const auto& f : filters) p.ApplyGraphFilter(f);
        }
    }
}

int PictureImageCacheSize() { return static_cast<int>(gCache.size()); }

int64_t PictureImageCachePixelBytes() {
    std::unordered_set<const void*> seen;
    int64_t total = 0;
    for (const CacheEntry& e : gCache) total += KitGraphPixelBytesOnce(e.handle, &seen);
    return total;
}

int64_t PictureImagesPixelBytes(std::unordered_set<const void*>* seen) {
    int64_t total = 0;
    auto add = [&](int32_t handle) {
        if (handle != 0 && handle != -1) total += KitGraphPixelBytesOnce(handle, seen);
    };
    for (const CacheEntry& e : gCache) {
        add(e.handle);
        for (int32_t c : e.cells) add(c);
    }
    for (const Game_Picture& p : Pictures().pictures) {
        add(p.imageHandle);
        add(p.filteredHandle);
        for (int32_t c : p.dividedHandles) add(c);
    }
    return total;
}

std::vector<std::string> PictureImageCacheNames() {
    std::vector<std::string> names;
    names.reserve(gCache.size());
    for (const CacheEntry& e : gCache) names.push_back(e.name);
    return names;
}

void ClearPictureImageCache() {
    for (CacheEntry& e : gCache) DeleteEntryHandles(e);
    gCache.clear();
    CloseAllMovies();
    gNotedNames.clear();
    gNotedOwners.clear();
}

// ---- sources ----------------------------------------------------------------------

bool Game_Picture::CheckSourceFile(std::string& name) {
    if (gFoundFiles.count(name)) return true;
    if (!name.empty() && name[0] == '<') return true;
    std::string path;
    if (!SearchFile(name, path)) return false;
    gFoundFiles.insert(name);
    return true;
}

bool Game_Picture::LoadSource(int32_t sx, int32_t sy, std::string name, std::string* usedName) {
    if (!IsSafeRelativePath(name)) {
        ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, EventLocationText());
        return false;
    }
    sx = std::max(sx, 1);
    sy = std::max(sy, 1);
    const bool keyword = !name.empty() && name[0] == '<';
    auto lookUp = [&] {
        for (size_t i = 0; i < gCache.size(); ++i)
            if (gCache[i].name == name && gCache[i].splitX == sx && gCache[i].splitY == sy) return static_cast<int>(i);
        return -1;
    };
    int found = lookUp();
    int entry = found;
    bool ownGraph = false;  // an XY image: the picture owns the graph, the cache holds nothing
    int32_t graph = -1;
    int32_t viewOf = -1;
    int64_t fileSize = -1, fileTime = 0;
    if (found >= 0 && !keyword) {
        // Attached below without opening a file.
    } else if (keyword) {
        Game_State& gs = LiveGameState();
        if (name == "<SCREENSHOT>" || name == "<MAP_SCREENSHOT>") {
            const int slot = name == "<SCREENSHOT>" ? 1 : 0;
            CaptureSlot& cs = gs.captures[static_cast<size_t>(slot)];
            // An entry that still views the slot's graph shows the capture
            // as it is: taken again, it would only delete the cells other
            // pictures draw from (a map screenshot loaded by a hit test
            // before the frame's capture, say).
            const bool current = found >= 0 && cs.graph != -1 && gCache[static_cast<size_t>(found)].viewOf == cs.graph;
            if (!((cs.capturedThisFrame || current) && found >= 0)) {
                if (slot == 0 && cs.graph == -1) {
                    gs.CaptureScreen(1);
                    cs.requested = 1;
                }
                if (cs.graph == -1) return false;
                int w = 0, h = 0;
                KitGetGraphSize(cs.graph, &w, &h);
                // A view of the slot's graph: the slot keeps its own graph.
                graph = KitDeriveGraph(0, 0, w, h, cs.graph);
                if (graph == -1) return false;
                viewOf = cs.graph;
                if (found >= 0) {
                    DeleteEntryHandles(gCache[static_cast<size_t>(found)]);
                    gCache.erase(gCache.begin() + found);
                    found = -1;
                }
                entry = -1;
            }
        } else if (StartsWith(name, "<XY_IMAGE/") || StartsWith(name, "<XYN_IMAGE/")) {
            graph = MakeSoftImageFromXyArrays(xyWidth, xyHeight, xyAlpha, xyRed, xyGreen, xyBlue);
            if (graph == -1) {
                ShowErrorBox(true, Translate("【ピクチャ表示】ファイル読み込みエラー"),
                             TranslateFormat("%s を読み込みましたが画像データにできませんでした", {First250(name)}),
                             EventLocationText());
                return false;
            }
            ownGraph = true;
            entry = -1;
        } else {
            // An unknown keyword has no image to show.
            return false;
        }
    } else {
        std::string path;
        const std::string written = name;
        if (!SearchFile(name, path)) return false;
        // A name found only once expanded is cached under its expansion, the
        // name the picture keeps: one image per file, whatever code named it,
        // and the release pass sees every picture that uses it.
        if (name != written) entry = lookUp();
        if (entry < 0) {
            // Another split of a file already decoded shows the same pixels:
            // the new entry shares them (each split has its own cells), so a
            // file divided many ways is held once. A file rewritten since
            // (another size or write time) is decoded afresh.
            fileSize = KitGetFileSizeByPath(path);
            fileTime = KitGetFileWriteTime(path);
            for (const CacheEntry& other : gCache) {
                if (other.name != name || other.kind != 0 || other.viewOf != -1) continue;
                if (other.fileSize != fileSize || other.fileTime != fileTime) continue;
                graph = KitShareGraph(other.handle);
                if (graph != -1) break;
            }
            if (graph == -1) graph = MakeFileGraph(path, name == written);
            if (graph == -1) return false;
        }
    }

    if (entry < 0) {
        int w = 0, h = 0;
        KitGetGraphSize(graph, &w, &h);
        if (sx > w || sy > h) {
            ShowErrorBox(true,
                         TranslateFormat("分割数が画像サイズより大きすぎます！ 横%d分割 縦%d分割  サイズX=%d Y=%d",
                                         {sx, sy, w, h}),
                         name, EventLocationText());
            sx = sy = 1;
        }
        CacheEntry e;
        e.name = name;
        e.handle = graph;
        e.splitX = sx;
        e.splitY = sy;
        e.imageWidth = w;
        e.imageHeight = h;
        e.cellWidth = w / sx;
        e.cellHeight = h / sy;
        e.kind = IsMovieHandle(graph) ? 1 + (HasLoopTag(name) ? 2 : 0) : 0;
        e.viewOf = viewOf;
        e.fileSize = fileSize;
        e.fileTime = fileTime;
        e.cells = CutCells(graph, sx, sy);
        if (ownGraph) {
            imageHandle = e.handle;
            previousDividedHandles = dividedHandles;
            dividedHandles = e.cells;
            widthStart = width;
            heightStart = height;
            imageWidth = w;
            imageHeight = h;
            width = e.cellWidth;
            height = e.cellHeight;
            isMovie = 0;
            movieLoop = 0;
            shapeKind = -1;
            shapeFilled = 1;
            splitX = sx;
            splitY = sy;
            return true;
        }
        gCache.push_back(std::move(e));
        entry = static_cast<int>(gCache.size()) - 1;
    }
    const CacheEntry& e = gCache[static_cast<size_t>(entry)];
    imageHandle = e.handle;
    previousDividedHandles = dividedHandles;
    dividedHandles = e.cells;
    widthStart = width;
    heightStart = height;
    imageWidth = e.imageWidth;
    imageHeight = e.imageHeight;
    width = e.cellWidth;
    height = e.cellHeight;
    isMovie = e.kind & 1;
    movieLoop = (e.kind >> 1) & 1;
    shapeKind = -1;
    shapeFilled = 1;
    splitX = e.splitX;
    splitY = e.splitY;
    if (usedName) *usedName = name;
    // A movie starts again from its beginning at full volume whenever a
    // picture takes it (every show starts it again anyway); it keeps the
    // rate it was given, which a movie shared with another picture may have.
    // The record's movie state says so, so that a save holds what plays.
    if (isMovie && MoviePlay(imageHandle) != -1) {
        MovieSeek(imageHandle, 0);
        MoviePlay(imageHandle);
        const int64_t v = 100 - static_cast<int64_t>(LiveGameState().musicMasterVolume);
        MovieSetVolume(SatInt(10000 - static_cast<double>(v) * v * v / 100), imageHandle);
        moviePositionMs = 0;
        moviePlaying = 1;
        movieVolume = 100;
        movieSpeed = SatInt(std::round(MovieSpeed(imageHandle) * 100));
    }
    return true;
}

void Game_Picture::ReadXyImageSpec(const std::string& name, bool named) {
    sourceKind = 3;
    auto valueOf = [&](std::string_view key, std::initializer_list<std::string_view> ends) -> std::string {
        const size_t at = name.find(key);
        if (at == std::string::npos) return {};
        const size_t from = at + key.size();
        size_t to = name.size();
        for (std::string_view e : ends) {
            const size_t p = name.find(e, from);
            if (p != std::string::npos) to = std::min(to, p);
        }
        return name.substr(from, to - from);
    };
    std::string ch[4] = {valueOf("/A=", {"/R="}), valueOf("/R=", {"/G="}), valueOf("/G=", {"/B="}),
                         valueOf("/B=", {"/", ">"})};
    // Without a following key the value runs to the end of the name: drop the closing bracket.
    for (auto& v : ch)
        if (!v.empty() && v.back() == '>') v.pop_back();
    auto number = [](const std::string& s) { return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); };
    const int32_t xsize = name.find("/XSIZE=") != std::string::npos
                              ? number(name.substr(name.find("/XSIZE=") + 7))
                              : 0;
    const int32_t ysize = name.find("/YSIZE=") != std::string::npos
                              ? number(name.substr(name.find("/YSIZE=") + 7))
                              : 0;
    static const char* kLabels[4] = {"A = XY[", "R = XY[", "G = XY[", "B = XY["};
    const PictureXyArray* arrays[4] = {};
    std::string missing;
    for (int c = 0; c < 4; ++c) {
        if (ch[c].empty()) continue;
        const PictureXyArray* a = named ? FindNamedXyArray(ch[c]) : FindXyArray(number(ch[c]));
        if (!a) {
            missing += kLabels[c];
            missing += named ? "\"" + ch[c] + "\"" : std::to_string(number(ch[c]));
            missing += "]   ";
        }
        arrays[c] = a;
    }
    if (!missing.empty()) {
        ShowErrorBox(true,
                     Translate("[ピクチャ表示] <XY_IMAGE/..> または <XYN_IMAGE/..> で指定された次のXY配列が見つかりませんでした。"),
                     missing, EventLocationText());
    }
    int32_t w = xsize, h = ysize;
    if (w < 1) {
        w = 0;
        for (auto* a : arrays)
            if (a) w = std::max<int32_t>(w, static_cast<int32_t>(a->size()));
    }
    if (h < 1) {
        h = 0;
        for (auto* a : arrays)
            if (a)
                for (const auto& col : *a) h = std::max<int32_t>(h, static_cast<int32_t>(col.size()));
    }
    // Absurd sizes make no image (the show reports that it could not be made),
    // before the missing channels below are filled to that size.
    if (w > kMaxXyImageSide || h > kMaxXyImageSide || static_cast<int64_t>(w) * h > kMaxXyImagePixels) w = h = 0;
    xyWidth = w;
    xyHeight = h;
    auto fill = [&](PictureXyArray& dst, const PictureXyArray* src, int32_t dflt) {
        if (src) dst = *src;
        else dst.assign(static_cast<size_t>(w), std::vector<int32_t>(static_cast<size_t>(h), dflt));
    };
    fill(xyAlpha, arrays[0], 255);
    fill(xyRed, arrays[1], 0);
    fill(xyGreen, arrays[2], 0);
    fill(xyBlue, arrays[3], 0);
    // Missing cells of a given array read as 0 (alpha included), as the resize gives.
}
