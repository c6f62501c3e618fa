/*
 * Answers image-file queries and writes PNG files, reporting each outcome as text. The three
 * reading functions go through Find, which checks the name, takes the decoded image from the
 * caller's cache or else reads and decodes the file, and leaves it as the newest entry. The cache
 * owns the handles, so the readers borrow one for a single call and don't delete it.
 * SaveXyArraysAsPng bypasses the cache and fills, saves and deletes a work image of its own. Both
 * directions share RelativePath for names and kMaxPixels for size.
 */
#include "media/image_files.h"

#include <algorithm>

#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/text.h"
#include "data/file_access.h"
#include "data/save_cache.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace {

// Relative path of a script's name, or "" with ok false when it is refused.
std::string RelativePath(const std::string& name, bool* ok) {
    // One leading "../" is cut off, so "../Pic/a.png" gives "Pic/a.png", while "a.png" gives
    // "Data/a.png".
    std::string rel;
    if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && (name[2] == '/' || name[2] == '\\'))
        rel = name.substr(3);
    else
        rel = "Data/" + name;
    *ok = IsPlainRelativePath(rel) && !IsRootedPath(rel);
    // A refused name still comes back as built, not empty, so callers must test ok before they use
    // the text.
    return rel;
}

void ReportOutside(const std::string& name) {
    ShowErrorBox(true, Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"), name,
                 EventLocationText());
}

// Images decoded larger than this are refused (a pixel command reads one pixel,
// an array load makes one cell per pixel).
constexpr int64_t kMaxPixels = int64_t{1} << 24;

enum class Lookup { Found, Invalid, NotFound };

Lookup Find(SoftImageCache& cache, const std::string& name, int* handle) {
    const std::string key = ToLowerAscii(name);
    *handle = -1;
    auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == key; });
    if (it != cache.end()) {
        *handle = it->second;
        // The entry is taken out here and appended again below, which is what keeps the vector
        // ordered from oldest to newest use.
        cache.erase(it);
    }
    bool ok = false;
    const std::string rel = RelativePath(name, &ok);
    if (!ok) {
        ReportOutside(name);
        // The entry was already taken out above, so it goes back in; otherwise its handle would
        // have no owner left to delete it.
        if (*handle != -1) cache.emplace_back(key, *handle);
        return Lookup::Invalid;
    }
    if (*handle == -1) {
        const std::string full = GameFolder() + rel;
        std::vector<uint8_t> bytes;
        if (!ReadGameFile(full, bytes, static_cast<size_t>(kKitMaxImageFileBytes))) {
            // An empty name fails without a box.
            if (!name.empty()) {
                ShowErrorBox(true,
                             Translate("■LoadGraphic error:以下のファイルが見つかりません") + "\n" +
                                 Translate("　※このままプレイを続行すると強制終了の恐れがあります"),
                             TranslateFormat("■エラー:「%s」が見つかりません\n", {name}), EventLocationText());
            }
            return Lookup::NotFound;
        }
        // A file that does not decode is answered as not found, without a box.
        *handle = KitLoadSoftImageFromMemory(bytes.data(), bytes.size());
        if (*handle == -1) return Lookup::NotFound;
        int w = 0, h = 0;
        KitGetSoftImageSize(*handle, &w, &h);
        // 4096 x 4096 is exactly the limit and passes; one more column is refused. The image isn't
        // in the cache yet, so it must be deleted here, and the number left in *handle must not be
        // used after NotFound.
        if (static_cast<int64_t>(w) * h > kMaxPixels) {
            KitDeleteSoftImage(*handle);
            return Lookup::NotFound;
        }
    }
    // A hit was erased above, so a full cache is down to 4 here and evicts nothing; only a new
    // image pushes out the oldest.
    if (cache.size() >= 5) {
        KitDeleteSoftImage(cache.front().second);
        cache.erase(cache.begin());
    }
    cache.emplace_back(key, *handle);
    return Lookup::Found;
}

// Makes at least w columns and gives the first w at least h cells, new ones 0. Nothing shrinks, so
// columns can differ in length.
void Grow(ImageXyArray& a, int w, int h) {
    if (static_cast<int>(a.size()) < w) a.resize(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        if (static_cast<int>(a[static_cast<size_t>(x)].size()) < h) a[static_cast<size_t>(x)].resize(static_cast<size_t>(h), 0);
}

}  // namespace

std::string GetImageFileSize(SoftImageCache& cache, const std::string& name) {
    int handle = -1;
    switch (Find(cache, name, &handle)) {
    case Lookup::Invalid: return "<InvalidFileName>";
    case Lookup::NotFound: return "<NotFound>";
    default: break;
    }
    int w = 0, h = 0;
    KitGetSoftImageSize(handle, &w, &h);
    return std::to_string(w) + "\n" + std::to_string(h);
}

std::string GetImageFilePixel(SoftImageCache& cache, const std::string& name, int32_t x, int32_t y) {
    int handle = -1;
    switch (Find(cache, name, &handle)) {
    case Lookup::Invalid: return "<<InvalidFileName>>";
    case Lookup::NotFound: return "<<NotFound>>";
    default: break;
    }
    int w = 0, h = 0;
    KitGetSoftImageSize(handle, &w, &h);
    // The text carries the width and height themselves: for a 32 x 32 image it says 32, while the
    // last valid x is 31.
    if (x >= w || x < 0 || y >= h || y < 0)
        return "<<X_Y_Over>> maxX=" + std::to_string(w) + "/maxY=" + std::to_string(h);
    int r = 0, g = 0, b = 0, a = 0;
    KitGetSoftImagePixel(handle, x, y, &r, &g, &b, &a);
    return std::to_string(a) + "\n" + std::to_string(r) + "\n" + std::to_string(g) + "\n" + std::to_string(b);
}

std::string LoadImageFileToXyArrays(SoftImageCache& cache, ImageXyArray& a, ImageXyArray& r, ImageXyArray& g,
                                    ImageXyArray& b, const std::string& name,
                                    const std::function<bool(int width, int height)>& mayGrow) {
    int handle = -1;
    switch (Find(cache, name, &handle)) {
    case Lookup::Invalid: return "<<InvalidFileName>>";
    case Lookup::NotFound: return "<<NotFound>>";
    default: break;
    }
    int w = 0, h = 0;
    KitGetSoftImageSize(handle, &w, &h);
    // Asked after decoding, so a refused image still stays cached.
    if (mayGrow && !mayGrow(w, h)) return "<<CantCreateMemoryImage>>";
    for (ImageXyArray* arr : {&r, &g, &b, &a})
        if (static_cast<int>(arr->size()) < w) arr->resize(static_cast<size_t>(w));
    // Only cells inside the image are overwritten; a larger array keeps its old values beyond
    // them.
    for (int x = 0; x < w; ++x) {
        for (ImageXyArray* arr : {&r, &g, &b, &a}) {
            auto& col = (*arr)[static_cast<size_t>(x)];
            if (static_cast<int>(col.size()) < h) col.resize(static_cast<size_t>(h), 0);
        }
        for (int y = 0; y < h; ++y) {
            int pr = 0, pg = 0, pb = 0, pa = 0;
            KitGetSoftImagePixel(handle, x, y, &pr, &pg, &pb, &pa);
            // The order matters when one array is passed for several channels: the last write
            // stays, so alpha wins over blue, blue over green and green over red.
            r[static_cast<size_t>(x)][static_cast<size_t>(y)] = pr;
            g[static_cast<size_t>(x)][static_cast<size_t>(y)] = pg;
            b[static_cast<size_t>(x)][static_cast<size_t>(y)] = pb;
            a[static_cast<size_t>(x)][static_cast<size_t>(y)] = pa;
        }
    }
    return "1";
}

std::string SaveXyArraysAsPng(int32_t width, int32_t height, ImageXyArray* a, ImageXyArray* r, ImageXyArray* g,
                              ImageXyArray* b, const std::string& name) {
    if (width <= 0 || height <= 0) return "<<SizeError>>";
    // The arrays grow to the image size: a size past the pixel limit makes no work image.
    if (static_cast<int64_t>(width) * height > kMaxPixels) return "<<CantCreateMemoryImage>>";
    const int soft = KitMakeSoftImage(width, height);
    if (soft == -1) return "<<CantCreateMemoryImage>>";
    // Must come before the pixel loop, because the lookup below indexes without a bounds check.
    // The arrays stay grown even if the name is then refused or the save fails.
    for (ImageXyArray* arr : {r, g, b, a})
        if (arr) Grow(*arr, width, height);
    auto at = [](ImageXyArray* arr, int x, int y, int absent) {
        return arr ? (*arr)[static_cast<size_t>(x)][static_cast<size_t>(y)] : absent;
    };
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            KitPutSoftImagePixel(soft, x, y, at(r, x, y, 0), at(g, x, y, 0), at(b, x, y, 0), at(a, x, y, 255));
    bool ok = false;
    const std::string rel = RelativePath(name, &ok);
    std::string result = "1";
    if (!ok) {
        // A refused name makes nothing, no folder either.
        ReportOutside(name);
        result = "<<InvalidFileName>>";
    } else {
        CreateFolderPath(rel, GetExeFolder());
        if (KitSaveSoftImagePng(soft, GetExeFolder() + rel) == -1) result = "<<SaveFailed>>";
        else SaveFileReplaced(rel);  // a save cached for that file no longer mirrors it
    }
    KitDeleteSoftImage(soft);
    return result;
}

void ClearSoftImageCache(SoftImageCache& cache) {
    // The entries are bare numbers, so clearing the vector alone would leave the images allocated.
    for (auto& e : cache) KitDeleteSoftImage(e.second);
    cache.clear();
}
