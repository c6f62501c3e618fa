// Soft images: CPU pixel buffers in straight (not premultiplied) ARGB.
#include <algorithm>

#include "platform/graph_internal.h"
#include "platform/image_codec.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"

namespace kitgfx {
namespace {

// Keeps CPU images as pixel arrays behind handles, fills them blank, from encoded bytes or from
// the current draw target, and turns them into graphs or PNG files. The Kit functions return -1
// when State() gives nothing. Pixels stay in straight alpha, so conversion happens at the borders:
// loading and screen copies unpremultiply, graph creation premultiplies. An rgb-only image holds
// 0xFF in every alpha byte; the readers take that byte as stored, so any new code that writes
// pixels has to keep it.
constexpr int kMaxSoftSide = 65535;

class SoftObject : public kithandle::Object {
public:
    int width = 0, height = 0;
    bool rgbOnly = false;          // alpha reads as 255 and writes are ignored
    std::vector<uint32_t> pixels;  // straight 0xAARRGGBB
};

SoftObject* FindSoft(int handle) { return kithandle::FindAs<SoftObject>(handle, KitHandleKind::SoftImage); }

// One size at or below zero replaces both with the back buffer's, so (100, 0) gives a screen-sized
// image, not one 100 wide.
int MakeSoft(int width, int height, bool rgbOnly) {
    DrawState* s = State();
    if (!s) return -1;
    if (width <= 0 || height <= 0) {  // the screen's size
        width = s->back.width;
        height = s->back.height;
    }
    // The product is taken in 64 bits: 65535 x 65535 is about 4.29 billion and would overflow an
    // int before the comparison.
    if (width > kMaxSoftSide || height > kMaxSoftSide || int64_t{width} * height > kMaxImagePixels) return -1;
    auto o = std::make_unique<SoftObject>();
    o->width = width;
    o->height = height;
    o->rgbOnly = rgbOnly;
    // An rgb-only image starts as opaque black, the other kind as fully transparent black.
    o->pixels.assign(static_cast<size_t>(width) * height, rgbOnly ? 0xFF000000u : 0u);
    return kithandle::Add(KitHandleKind::SoftImage, std::move(o));
}

}  // namespace

void ReleaseSoftImages() { kithandle::ReleaseAll(KitHandleKind::SoftImage); }

}  // namespace kitgfx

using namespace kitgfx;

int KitMakeSoftImage(int width, int height) {
    // Refused here because MakeSoft would read such a size as a request for the screen's size.
    if (width <= 0 || height <= 0) return -1;
    return MakeSoft(width, height, false);
}
int KitMakeScreenSoftImage(int width, int height) { return MakeSoft(width, height, false); }
int KitMakeScreenSoftImageRgb(int width, int height) { return MakeSoft(width, height, true); }

int KitLoadSoftImageFromMemory(const void* data, size_t size) {
    if (!State() || !data) return -1;
    DecodedImage img;
    if (!DecodeImage(static_cast<const uint8_t*>(data), size, &img)) return -1;
    auto o = std::make_unique<SoftObject>();
    o->width = img.width;
    o->height = img.height;
    o->pixels = std::move(img.pixels);
    // The decoder may deliver either alpha form; only premultiplied pixels are converted, since
    // dividing straight ones by alpha would change their colours.
    if (img.premultiplied)
        for (uint32_t& p : o->pixels) p = Unpremultiply(p);
    return kithandle::Add(KitHandleKind::SoftImage, std::move(o));
}

int KitGetSoftImageSize(int soft, int* width, int* height) {
    if (!State()) return -1;
    SoftObject* o = FindSoft(soft);
    if (!o) return -1;
    if (width) *width = o->width;
    if (height) *height = o->height;
    return 0;
}

int KitGetSoftImagePixel(int soft, int x, int y, int* r, int* g, int* b, int* a) {
    if (!State()) return -1;
    SoftObject* o = FindSoft(soft);
    // The range test must precede the index: x equal to width would otherwise land on the first
    // pixel of the next row.
    if (!o || x < 0 || y < 0 || x >= o->width || y >= o->height) return -1;
    uint32_t p = o->pixels[static_cast<size_t>(y) * o->width + x];
    if (r) *r = static_cast<int>((p >> 16) & 255);
    if (g) *g = static_cast<int>((p >> 8) & 255);
    if (b) *b = static_cast<int>(p & 255);
    if (a) *a = static_cast<int>(p >> 24);
    return 0;
}

int KitPutSoftImagePixel(int soft, int x, int y, int r, int g, int b, int a) {
    if (!State()) return -1;
    SoftObject* o = FindSoft(soft);
    if (!o || x < 0 || y < 0 || x >= o->width || y >= o->height) return -1;
    // Channel values outside 0..255 are clamped; they never spill into a neighbour.
    auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
    uint32_t alpha = o->rgbOnly ? 255u : c(a);
    o->pixels[static_cast<size_t>(y) * o->width + x] = (alpha << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
    return 0;
}

int KitCreateGraphFromSoftImage(int soft) {
    if (!State()) return -1;
    SoftObject* o = FindSoft(soft);
    if (!o) return -1;
    auto buf = NewBuffer(o->width, o->height, 0);
    if (!buf) return -1;
    // One index serves both arrays, which relies on the new buffer having rows of exactly width
    // pixels. The graph gets its own pixels, so later edits to the soft image do not reach it.
    for (size_t i = 0; i < o->pixels.size(); ++i) buf->pixels[i] = Premultiply(o->pixels[i]);
    return AddRootGraph(std::move(buf), !o->rgbOnly);
}

// The corners may come in any order and the larger ones are exclusive. For (10, 5) and (-3, 20) on
// a large enough target, x runs 0..9 and y 5..19, so 10 x 15 pixels are copied.
int KitCopyScreenToSoftImage(int x1, int y1, int x2, int y2, int soft) {
    Target t;
    SoftObject* o = State() ? FindSoft(soft) : nullptr;
    if (!o || !CurrentTarget(&t)) return -1;
    int sx1 = std::max(0, std::min(x1, x2)), sy1 = std::max(0, std::min(y1, y2));
    int sx2 = std::min(t.surface.width, std::max(x1, x2)), sy2 = std::min(t.surface.height, std::max(y1, y2));
    if (sx2 <= sx1 || sy2 <= sy1) return -1;
    // The clipped area lands at the soft image's top left corner and is cut to its size. Soft
    // pixels outside the copied area keep their old values.
    int w = std::min(sx2 - sx1, o->width), h = std::min(sy2 - sy1, o->height);
    // When either side has no alpha, the colours are taken as stored and alpha is forced to 255;
    // dividing by an alpha byte that carries no meaning would spoil them.
    bool opaque = o->rgbOnly || !t.hasAlpha;
    for (int y = 0; y < h; ++y) {
        const uint32_t* src = t.surface.pixels + static_cast<size_t>(sy1 + y) * t.surface.stride + sx1;
        uint32_t* dst = o->pixels.data() + static_cast<size_t>(y) * o->width;
        for (int x = 0; x < w; ++x) dst[x] = opaque ? (src[x] | 0xFF000000u) : Unpremultiply(src[x]);
    }
    return 0;
}

int KitSaveSoftImagePng(int soft, std::string_view utf8Path) {
    if (!State()) return -1;
    SoftObject* o = FindSoft(soft);
    if (!o) return -1;
    std::vector<uint8_t> bytes;
    if (!EncodePng(o->pixels.data(), o->width, o->height, o->width, !o->rgbOnly, &bytes)) return -1;
    return KitWriteFileAtomic(utf8Path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
               ? 0
               : -1;
}

int KitDeleteSoftImage(int soft) {
    if (!State()) return -1;
    return kithandle::Release(soft, KitHandleKind::SoftImage) ? 0 : -1;
}
