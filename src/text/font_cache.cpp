/*
 * Creates fonts on demand, chooses their faces and loads the numbered icon images, all held in one
 * cache object built at first use. GetFontHandle clamps a request, looks it up in the tables and,
 * when the entry is 0, has Make create the font. The tables are keyed by slot and not by face, so
 * ChooseFontFace and SetFontSlotFace follow a change of face with Reset, which drops the handles
 * and raises the generation number. SetFontSlotFace falls back on the face picked by
 * ChooseFontFace, which therefore has to run first. Reset leaves the icons alone.
 */
#include "text/font_cache.h"

#include <algorithm>
#include <memory>

#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/textutil.h"
#include "catalogue/catalogue.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/variables_env.h"
#include "platform/kit_file.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

std::string IconFolder = "SystemFile/Icon/";

namespace {
std::unique_ptr<Game_FontCache> g_cache;
bool g_iconNameReported = false;
// Kept outside the cache object so that it goes on rising when the object is replaced; a count
// restarted with it could match an old handle's generation.
unsigned g_generation = 0;
constexpr int kIconCount = 10000;
}  // namespace

Game_FontCache& FontCache() {
    if (!g_cache) g_cache = std::make_unique<Game_FontCache>();
    return *g_cache;
}

// Built once per start, with the start's once-only notice.
void ResetFontCacheObject() {
    g_cache = std::make_unique<Game_FontCache>();
    g_iconNameReported = false;
}

Game_FontCache::Game_FontCache() {
    ++g_generation;
    for (auto& v : FontHandles) v.assign(200, 0);
}

unsigned Game_FontCache::Generation() { return g_generation; }

void Game_FontCache::Reset() {
    ++g_generation;
    KitDeleteAllFonts();
    FontsMade = 0;
    for (auto& v : FontHandles) v.assign(200, 0);
}

// Slot 4 has no entry in the four-element SlotFaces or SlotCharSets and so takes FallbackFace and
// character set 7. The font type follows the outline: edge 0 gives normalType, any other edge
// edgeType.
int Game_FontCache::Make(int slot, int size, int thickness, int edge, int index, int normalType, int edgeType) {
    (void)index;
    const int type = edge == 0 ? normalType : edgeType;
    const std::string& face = slot >= 0 && slot < static_cast<int>(SlotFaces.size()) ? SlotFaces[slot] : FallbackFace;
    const int charSet = slot >= 0 && slot < 4 ? SlotCharSets[slot] : 7;
    return KitCreateFontToHandle(face, size, thickness, type, charSet, edge);
}

int Game_FontCache::GetFontHandle(int slot, int size, int thickness, int edge, int smoothing) {
    KitSetFontCacheChars(170);
    int normalType, edgeType, index;
    if (smoothing == 0) {
        normalType = 0; edgeType = 1; index = 0;
    } else if (smoothing == 1) {
        normalType = 34; edgeType = 35; index = 1;
    } else {
        normalType = NormalType; edgeType = EdgeType; index = SmoothingDefault;
    }
    // The clamps keep the table index within FontHandles: the largest case, slot 4, edge 9 and
    // index 1, gives 4 * 20 + 9 * 2 + 1 = 99, the last of its 100 rows. The size limit bounds how
    // long a row can grow.
    slot = std::clamp(slot, 0, 4);
    edge = std::clamp(edge, 0, 9);
    index = std::clamp(index, 0, 1);
    size = std::clamp(size, 1, 4096);
    // Tested before the lookup, so once 101 fonts have been made the next request drops them all,
    // even if its own font was among them.
    if (FontsMade > 100) Reset();
    std::vector<int>& v = FontHandles[slot * 20 + edge * 2 + index];
    if (static_cast<int>(v.size()) <= size) v.resize(static_cast<size_t>(size) + 1, 0);
    if (v[static_cast<size_t>(size)] != 0) return v[static_cast<size_t>(size)];
    int handle = Make(slot, size, thickness, edge, index, normalType, edgeType);
    if (handle <= 0) {
        Reset();
        handle = Make(slot, size, thickness, edge, index, normalType, edgeType);
    }
    if (handle <= 0) {
        const std::string face = slot < static_cast<int>(SlotFaces.size()) ? SlotFaces[slot] : FallbackFace;
        static std::string reported;  // one box per failing face
        if (reported != face) {
            // A report dropped (the game left behind as a new one starts)
            // leaves the face to be reported at its next failure.
            if (ErrorReportTakenNow()) {
                reported = face;
                ShowErrorBox(true, face, "This font was not generable.", "");
            }
        }
        // The slot gives up its failing face, so later sizes in it start from the fallback. Slot 4
        // already used the fallback and just tries once more.
        if (slot < static_cast<int>(SlotFaces.size())) SlotFaces[slot] = FallbackFace;
        handle = Make(slot, size, thickness, edge, index, normalType, edgeType);
    }
    std::vector<int>& w = FontHandles[slot * 20 + edge * 2 + index];  // Reset refilled the tables
    // After a Reset the row is back to 200 entries, so a size such as 300 needs its room made
    // again before the store.
    if (static_cast<int>(w.size()) <= size) w.resize(static_cast<size_t>(size) + 1, 0);
    w[static_cast<size_t>(size)] = handle;
    ++FontsMade;
    return handle;
}

void ChooseFontFace() {
    Game_FontCache& fc = FontCache();
    Data_GameDat& gd = GameDat();
    fc.SlotFaces.resize(4);
    for (int i = 0; i < 4; ++i) fc.SlotFaces[i] = gd.IsStringBound(3 + i) ? gd.String(3 + i) : std::string();
    KitSetDefaultFontSize(10);
    KitSetDefaultFontThickness(5);
    // The byte is read as signed and cut to its last two digits: 102 gives language 2, while 200
    // is read as -56, which reaches the kit as 0 and takes the first list below.
    const int language = static_cast<int8_t>(gd.Byte(17)) % 100;
    KitSetFontLanguage(std::max(0, language));
    struct Choice {
        std::vector<std::string> faces;
        std::string otherwise;
    };
    Choice c;
    if (language <= 1) c = {{"Yu Gothic UI", "Meiryo"}, "MS Gothic"};
    else if (language == 2) c = {{"Malgun Gothic", "Batang", "Gulim"}, "Malgun Gothic"};
    else if (language == 3) c = {{"Microsoft JhengHei", "微軟正黑體", "PMingLiu", "新細明體"}, "Microsoft JhengHei"};
    else if (language == 4)
        c = {{"Microsoft YaHei", "黑体", "SimHei", "KaiTi", "楷体", "SimSun", "宋体", "SimSun-ExtB", "中易宋体"},
             "Microsoft YaHei"};
    else if (language == 5) c = {{"Tahoma", "Segoe UI", "Times New Roman", "MS Serif", "System"}, "Arial"};
    else if (language <= 7) c = {{"Segoe UI", "Times New Roman", "MS Serif"}, "Arial"};
    // A language above 7 matches no list and leaves FallbackFace as it was. Otherwise the first
    // listed face that the kit finds wins, and the last-resort name is taken without a check.
    if (!c.otherwise.empty()) {
        fc.FallbackFace = c.otherwise;
        for (const std::string& f : c.faces)
            if (KitCheckFontFace(f, -1)) { fc.FallbackFace = f; break; }
    }
    fc.CodePage = 65001;
    for (std::string& f : fc.SlotFaces)
        if (f.empty()) f = fc.FallbackFace;
    LiveGameState().fontSlotFaces.resize(5);
    LiveGameState().fontFaceText = fc.FallbackFace;
    KitSetDefaultFontFace(fc.FallbackFace, 7);
    for (int& cs : fc.SlotCharSets) cs = 7;
    // The tables do not record which face or font type a handle was made with, so handles from
    // before the new choice must go.
    fc.Reset();
    fc.ResolutionPercent = 100;
    switch (gd.Byte(14)) {
        case 0: fc.NormalType = 34; fc.EdgeType = 35; fc.SmoothingDefault = 1; break;
        case 1: fc.NormalType = 0; fc.EdgeType = 1; fc.SmoothingDefault = 0; break;
        case 2: fc.NormalType = 0; fc.EdgeType = 1; fc.ResolutionPercent = 200; break;
        default: break;
    }
}

bool SetFontSlotFace(int slot, const std::string& face) {
    Game_FontCache& fc = FontCache();
    Game_State& gs = LiveGameState();
    if (slot < 0 || slot > 4) return true;
    if (gs.fontSlotFaces.size() < 5) gs.fontSlotFaces.resize(5);
    if (gs.fontFaceList.size() < 5) gs.fontFaceList.resize(5, 0);
    gs.fontSlotFaces[slot] = face;
    const bool skipCheck = KitCountMemoryFonts() > 0;
    const bool newData = GameDataVersion() >= 340;
    const bool found = !face.empty() && KitCheckFontFace(face, 7);
    // A non-empty face is accepted when the kit finds it, when memory fonts are present or when
    // the data version is 340 or later. With older data and no memory fonts an unknown face is
    // refused.
    if (!face.empty() && (skipCheck || newData || found)) {
        gs.fontFaceList[slot] = 1;
        if (slot < 4) {
            fc.SlotFaces[slot] = face;
        } else {
            gs.fontFaceText = face;
            if (!found && !newData) gs.fontFaceText += fc.FallbackFace;
        }
    } else {
        // fontFaceList records the outcome: 1 accepted, -1 refused, 0 no face asked for. With
        // newer data this branch is reached by an empty face alone, which ends as 0.
        if (!newData) gs.fontFaceList[slot] = -1;
        if (slot < 4) {
            const std::string s = GameDat().IsStringBound(3 + slot) ? GameDat().String(3 + slot) : std::string();
            fc.SlotFaces[slot] = s.empty() ? fc.FallbackFace : s;
        } else {
            gs.fontFaceText = fc.FallbackFace;
        }
    }
    // The face taken from the basic settings may be missing as well, so older data checks the slot
    // once more.
    if (!skipCheck && !newData && slot < 4 && !KitCheckFontFace(fc.SlotFaces[slot], 7))
        fc.SlotFaces[slot] = fc.FallbackFace;
    // Comes last because the refusal branch above also handles an empty face and can leave -1 for
    // it.
    if (face.empty()) gs.fontFaceList[slot] = 0;
    fc.Reset();
    return true;
}

namespace {

// Stops at the first character that is no digit, so "123." gives 123 and "abcd" gives 0. The
// callers pass at most four characters, which keeps v within 9999.
int NumberOf(std::string_view digits) {
    int v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

void LoadFontsAndIcons() {
    Game_FontCache& fc = FontCache();
    fc.Reset();
    for (int h : fc.IconHandles)
        if (h > 0) KitDeleteHandle(h);
    fc.IconHandles.clear();
    fc.IconWidths.assign(kIconCount, 0);
    fc.IconHeights.assign(kIconCount, 0);
    const std::string folder = ReplaceAll(IconFolder, "\\", "/");
    struct Entry {
        std::string name;
        int number;
    };
    std::vector<Entry> entries;
    std::vector<uint8_t> list;
    const std::string listPath = GameFolder() + "Data/" + folder + "EncodedIconList.xxxxx";
    IsPathTooLong(listPath);
    // 10,000 names of any real length fit well within 4 MiB.
    if (ReadGameFile(listPath, list, size_t{4} << 20)) {
        std::string text(list.begin(), list.end());
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            if (lf == std::string::npos) lf = text.size();
            // The number starts after the four letters of "icon": icon123.png gives "123." and so
            // 123, icon1234.png gives 1234.
            const std::string line = text.substr(start, lf - start);
            // A line too short to carry a number is skipped.
            if (line.size() >= 5) entries.push_back({folder + line, NumberOf(std::string_view(line).substr(4, 4))});
            start = lf + 1;
        }
    } else {
        std::vector<KitFindData> found;
        const std::string dir = GameFolder() + "Data/" + IconFolder;
        if (KitListGameFolder(dir, "icon???.png", &found))
            for (const KitFindData& f : found) {
                const std::string digits = f.name.substr(4, 3);
                if (std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                    entries.push_back({folder + f.name, NumberOf(digits)});
            }
        found.clear();
        if (KitListGameFolder(dir, "icon????.png", &found))
            for (const KitFindData& f : found) {
                const std::string digits = f.name.substr(4, 4);
                if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                    continue;
                const int n = NumberOf(digits);
                // The four-digit form counts from 1000. icon0012.png gives 12 and is left out; in
                // test play the notice names icon012.png instead.
                if (n > 999) {
                    entries.push_back({folder + f.name, n});
                } else if (varenv::TestPlay() && !g_iconNameReported) {
                    // Shown once per start: the notice is used up only by a
                    // report that is taken (shown, or held until boxes show).
                    if (!ErrorReportTakenNow()) continue;
                    g_iconNameReported = true;
                    ShowErrorBox(true,
                                 TranslateFormat("[ﾃｽﾄﾌﾟﾚｲ時専用エラー]「%s」は\\i[?]で呼び出すアイコンファイルとして使用できません！\n      3桁の番号のアイコンは「%s」というファイル名にしてください。\n\n     (このメッセージは起動ごとに1度だけ表示されます)",
                                                 {f.name, FormatText(" icon%03d.png ", {n})}),
                                 "", "");
                }
            }
    }
    for (const Entry& e : entries) {
        if (e.number < 0 || e.number >= kIconCount) continue;
        const int h = LoadGraphicUncached(nullptr, true, true, "Data/" + e.name, 1, 1);
        if (h <= 0) continue;
        if (static_cast<int>(fc.IconHandles.size()) <= e.number) fc.IconHandles.resize(static_cast<size_t>(e.number) + 1, 0);
        // Two files or list lines can carry the same number; the later one wins and the earlier
        // image is freed.
        if (fc.IconHandles[e.number] > 0) KitDeleteHandle(fc.IconHandles[e.number]);
        fc.IconHandles[e.number] = h;
        int w = 0, hh = 0;
        KitGetGraphSize(h, &w, &hh);
        fc.IconWidths[e.number] = w;
        fc.IconHeights[e.number] = hh;
    }
}
