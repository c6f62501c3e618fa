/*
 * Reads game files whole into memory and turns images into graph handles, either kept in a cache
 * or handed to the caller. ReadGameFileStatus does the reading and sorts failures into kinds; both
 * image loaders build on it, decode through MakeGraph and cut the image into cells with
 * AppendCells. Two caches exist, one for plain and one for premultiplied alpha, and
 * ReleaseCachedGraphics empties both. Failures are mostly shown in a box, with a test hook able to
 * take over only the boxes that go through DataMessageBox.
 */
#include "data/file_access.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/game_ini.h"
#include "base/paths.h"
#include "data/run_state.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"

int32_t OpenGameFileFlag = 1;

namespace {

DataMessageBoxHook g_messageBoxHook = nullptr;

// Created on first use and alive until the program ends. The same file name may sit in both
// caches, as two separate graphs.
Game_GraphicCache& PlainCache() {
    static Game_GraphicCache cache;
    return cache;
}
Game_GraphicCache& PremultipliedCache() {
    static Game_GraphicCache cache;
    return cache;
}

// Runs the path-length guard before an open; its answer is not used (the box
// is its only effect) and the open is tried anyway.
void GuardPathLength(const std::string& path) { IsPathTooLong(path); }

// Decodes image bytes into a graph, with premultiplied alpha when asked.
int MakeGraph(const std::vector<uint8_t>& bytes, bool premultiplied) {
    // The alpha setting belongs to the kit, not to this call, so it is switched back to 0 right
    // after decoding; otherwise later plain loads would be premultiplied too. With SoftModeFlag
    // non-zero it stays 0 throughout.
    if (premultiplied) KitSetLoadPremultipliedAlpha(SoftModeFlag == 0 ? 1 : 0);
    int g = KitCreateGraphFromMemory(bytes.data(), bytes.size());
    if (premultiplied) KitSetLoadPremultipliedAlpha(0);
    return g;
}

bool EndsWithMovieExtension(const std::string& name) {
    std::string upper = name;
    // toupper is undefined for negative values, and bytes of non-ASCII names can be negative as
    // char, hence the cast.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* ext : {".MP4", ".OGV", ".MPG", ".AVI"}) {
        std::string_view e(ext);
        if (upper.size() >= e.size() && upper.compare(upper.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

// Appends the whole graph and its cells (row by row) to out.
void AppendCells(std::vector<int32_t>& out, int graph, int columns, int rows) {
    int w = 0, h = 0;
    KitGetGraphSize(graph, &w, &h);
    // columns and rows must be at least 1; both callers see to that. The division drops leftover
    // pixels: 100 pixels in 3 columns give cells 33 wide, and the last pixel column belongs to no
    // cell.
    const int cw = w / columns;
    const int ch = h / rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) out.push_back(KitDeriveGraph(c * cw, r * ch, cw, ch, graph));
}

}  // namespace

std::string ShownGameFileName(const std::string& path) {
    // The folder is cut off only when something follows it, so the result is never empty for a
    // path that was not. Paths outside the folder come back whole.
    const std::string& folder = GameFolder();
    if (!folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0)
        return path.substr(folder.size());
    return path;
}

// What comes back depends on kind: 0 gives an open read handle that the caller must close, 10 a
// graph with 0 for failure, 20 a mask with -1 for a failed read. Other kinds give 0.
int32_t OpenGameFile(int kind, std::string path) {
    if (kind == 0) return KitOpenFileRead(path);
    std::vector<uint8_t> bytes;
    int64_t size = -1;
    const KitReadResult read = KitReadWholeFileStatus(path, &bytes, kKitMaxImageFileBytes, &size);
    if (read != KitReadResult::Ok) {
        // The caller shows its own box for the failed load; the log says why.
        if (read == KitReadResult::TooLarge)
            AppendErrorLog(KitFileTooLargeText(ShownGameFileName(path), size, kKitMaxImageFileBytes));
        return kind == 20 ? -1 : 0;
    }
    if (kind == 10) {
        int g = KitCreateGraphFromMemory(bytes.data(), bytes.size());
        return g == -1 ? 0 : g;
    }
    if (kind == 20) return KitLoadMaskFromMemory(bytes.data(), bytes.size());
    return 0;
}

// out is replaced only on Ok, so a failed read leaves the caller's bytes alone. sizeOut is filled
// as soon as the size is known, even when the file is then refused, which lets the callers name
// the size in their message.
GameFileRead ReadGameFileStatus(const std::string& fullPath, std::vector<uint8_t>& out, size_t maxBytes,
                                int64_t* sizeOut) {
    GuardPathLength(fullPath);
    int h = OpenGameFile(0, fullPath);
    // What is there but does not open (a named pipe, a device or a folder in
    // a file's place, a file this program may not read) is no missing file.
    if (h == 0 || h == -1) return KitFileExists(fullPath) ? GameFileRead::Unreadable : GameFileRead::Missing;
    const int64_t size = KitGetFileSize(h);
    if (sizeOut) *sizeOut = size;
    GameFileRead result = GameFileRead::Ok;
    std::vector<uint8_t> bytes;
    // The negative case has to come first: cast to unsigned, -1 would exceed the limit and be
    // reported as TooLarge. The limit in turn is tested before memory is taken.
    if (size < 0) {
        result = GameFileRead::Unreadable;
    } else if (static_cast<uint64_t>(size) > maxBytes) {
        result = GameFileRead::TooLarge;
    } else {
        try {
            bytes.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            result = GameFileRead::NoMemory;
        }
    }
    if (result == GameFileRead::Ok) {
        int64_t done = 0;
        // One read may deliver less than asked, so reading goes on until size is reached. A file
        // that ends early leaves done short and counts as Unreadable; an empty file skips the loop
        // and is Ok.
        while (done < size) {
            int64_t n = KitReadFile(bytes.data() + done, size - done, h);
            if (n <= 0) break;
            done += n;
        }
        if (done != size) result = GameFileRead::Unreadable;
    }
    KitDeleteHandle(h);
    if (result == GameFileRead::Ok) out = std::move(bytes);
    return result;
}

// The local struct closes the handle in its destructor, after the size has been worked out. A file
// that does not open gives 0 and has nothing to close.
int64_t GameImageDecodedBytes(const std::string& fullPath) {
    struct Handle {
        int h;
        ~Handle() {
            if (h != 0 && h != -1) KitDeleteHandle(h);
        }
    } file{KitOpenFileRead(fullPath)};
    // (A read under a load's memory count may be refused: the handle goes all the same.)
    return file.h == 0 || file.h == -1 ? 0 : KitImageFileDecodedBytes(file.h);
}

bool ReadGameFile(const std::string& fullPath, std::vector<uint8_t>& out, size_t maxBytes) {
    return ReadGameFileStatus(fullPath, out, maxBytes) == GameFileRead::Ok;
}

bool IsSafeRelativePath(std::string_view path) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() > 2) {
        if (path[1] == ':' || path[2] == ':') return false;
        if (path[0] == '\\' && path[1] == '\\') return false;
    }
    if (path.size() > 5 && path[0] == '.' && path[1] == '.' && sep(path[2]) && path[3] == '.' &&
        path[4] == '.' && sep(path[5]))
        return false;
    return true;
}

int32_t Game_GraphicCache::Find(const std::string& name) const {
    // 0 can stand for "not cached" because slot 0 of a filled cache is a placeholder and no name
    // is given that index.
    auto it = index.find(name);
    return it == index.end() ? 0 : it->second;
}

Game_GraphicCache& GraphicCache(bool premultiplied) {
    return premultiplied ? PremultipliedCache() : PlainCache();
}

// Returns true when the image is in the cache afterwards. A failed load stores nothing, so the
// next call for that name tries the file again.
bool LoadGraphicCached(std::string name, int32_t columns, int32_t rows, int32_t mode, bool premultiplied,
                       bool* missing) {
    if (missing) *missing = false;
    Game_GraphicCache& cache = GraphicCache(premultiplied);
    // A cached name returns at once, whatever columns, rows and mode are passed now: the split of
    // the first load stays until the cache is released.
    if (cache.index.count(name)) return true;
    if (name.empty()) return false;
    if (!IsSafeRelativePath(name)) {
        ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name,
                     EventLocationText(true));
        return false;
    }
    const std::string full = GameFolder() + name;
    std::vector<uint8_t> bytes;
    int64_t size = -1;
    const GameFileRead read = ReadGameFileStatus(full, bytes, kKitMaxImageFileBytes, &size);
    if (read == GameFileRead::TooLarge) {
        ShowErrorBox(true, KitFileTooLargeText(name, size, kKitMaxImageFileBytes), std::string(),
                     EventLocationText(true));
        return false;
    }
    // A caller that passes missing handles an absent file itself and gets no box. A file that
    // exists but cannot be read still goes on to the box below.
    if (read == GameFileRead::Missing && missing) {
        *missing = true;
        return false;
    }
    if (read != GameFileRead::Ok) {
        std::string line1 = Translate("■LoadGraphic error:以下のファイルが見つかりません") + "\n" +
                            Translate("　※このままプレイを続行すると強制終了の恐れがあります");
        ShowErrorBox(true, line1, TranslateFormat("■エラー:「%s」が見つかりません\n", {name}),
                     EventLocationText(true));
        return false;
    }
    int graph = MakeGraph(bytes, premultiplied);
    if (graph == -1) {
        // The extension matters only once decoding has failed, to choose the fitting message.
        if (EndsWithMovieExtension(name))
            ShowErrorBox(true, Translate("■LoadGraphic error:動画ファイルは読み込めません"), name,
                         EventLocationText(false));
        else
            ShowErrorBox(true, Translate("【アクセスエラー】ファイルにアクセスできませんでした。 "),
                         Translate("WindowsVistaの場合「管理者として実行」でゲームを起動することで問題が解消されます。"),
                         name);
        return false;
    }
    int w = 0, h = 0;
    KitGetGraphSize(graph, &w, &h);
    // In mode 1 columns and rows come in as the cell size in pixels and are turned into counts: an
    // image 96 wide with columns 32 gets 3 columns. With a cell width of 128 the division gives 0,
    // which is raised to 1 below.
    if (mode == 1) {
        columns = columns > 0 ? w / columns : 1;
        rows = rows > 0 ? h / rows : 1;
    }
    // A split that gives no cell shows the image as one cell.
    if (columns < 1) columns = 1;
    if (rows < 1) rows = 1;
    // The first load fills slot 0 of all three vectors, so real images start at index 1.
    if (cache.entries.empty()) {
        cache.entries.push_back({0});
        cache.columns.push_back(1);
        cache.rows.push_back(1);
    }
    // entries, columns and rows share one index. It is taken from the size of entries before the
    // push, so the new entry must be appended exactly once after this.
    cache.index[name] = static_cast<int32_t>(cache.entries.size());
    cache.columns.push_back(columns);
    cache.rows.push_back(rows);
    // Element 0 is the whole image and the cells follow row by row: cell (r, c) is at 1 + r *
    // columns + c, so with 3 columns row 1, column 2 is element 6.
    std::vector<int32_t> entry{graph};
    AppendCells(entry, graph, columns, rows);
    cache.entries.push_back(std::move(entry));
    return true;
}

int ReleaseCachedGraphics() {
    // Handles are deleted before the vectors that hold them are cleared. Indexes and handles
    // obtained earlier are void after this, and the next load builds slot 0 anew.
    for (bool premultiplied : {false, true}) {
        Game_GraphicCache& cache = GraphicCache(premultiplied);
        for (const auto& entry : cache.entries)
            for (int32_t handle : entry) KitDeleteHandle(handle);
        cache.entries.clear();
        cache.index.clear();
        cache.columns.clear();
        cache.rows.clear();
        cache.failed.clear();
    }
    return 1;
}

// The same seen set is passed along for both caches, and by the caller across calls if it wishes.
int64_t CachedGraphicPixelBytes(std::unordered_set<const void*>* seen) {
    int64_t total = 0;
    for (bool premultiplied : {false, true})
        for (const auto& entry : GraphicCache(premultiplied).entries)
            for (int32_t handle : entry) total += KitGraphPixelBytesOnce(handle, seen);
    return total;
}

// Nothing is entered in a cache here, so ReleaseCachedGraphics does not free these handles; they
// are the caller's to delete. A failure comes back as -1, or as 0 after the box for an image that
// does not decode, so both values must be treated as no graph.
int32_t LoadGraphicUncached(std::vector<int32_t>* cells, bool quiet, bool premultiplied, std::string name,
                            int32_t columns, int32_t rows) {
    if (name.empty()) return -1;
    const std::string full = GameFolder() + name;
    std::vector<uint8_t> bytes;
    int64_t size = -1;
    const GameFileRead read = ReadGameFileStatus(full, bytes, kKitMaxImageFileBytes, &size);
    if (read == GameFileRead::TooLarge) {
        if (!quiet)
            ShowErrorBox(true, KitFileTooLargeText(name, size, kKitMaxImageFileBytes), std::string(),
                         EventLocationText(false));
        return -1;
    }
    if (read != GameFileRead::Ok) {
        if (!quiet)
            ShowErrorBox(true, TranslateFormat("■ファイル %s (分割 %d,%d)が見つかりません\n", {full, columns, rows}),
                         Translate("ファイル読み込みエラー"), std::string());
        return -1;
    }
    int g = MakeGraph(bytes, premultiplied);
    if (g == -1) {
        // The in-memory path reports nothing; the caller gets -1 as it came.
        if (TestPlayMode == 1) return -1;
        ShowErrorBox(true, TranslateFormat("【ERROR】 ファイル[ %s ]が正常に読み込めませんでした。", {name}),
                     std::string(), EventLocationText(false));
        return 0;
    }
    // cells is filled only for a real split, in the same layout as a cache entry; otherwise it
    // keeps its old contents and the returned graph is all there is. A split of 3 by 0 is taken as
    // 3 by 1.
    if (cells && (columns > 1 || rows > 1)) {
        cells->clear();
        cells->push_back(g);
        AppendCells(*cells, g, std::max(columns, 1), std::max(rows, 1));
    }
    return g;
}

void DataMessageBox(std::string_view caption, std::string_view text) {
    // A set hook replaces the box entirely; setting it to null brings the box back.
    if (g_messageBoxHook) {
        g_messageBoxHook(std::string(caption), std::string(text));
        return;
    }
    KitShowMessageBox(caption, text);
}

void SetDataMessageBoxHook(DataMessageBoxHook hook) { g_messageBoxHook = hook; }
