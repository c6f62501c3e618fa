// The mask screen (one byte per back-buffer pixel; non-zero bytes block draws
// while the mask is used) and mask handles made from images.
#include <algorithm>
#include <cstring>

#include "platform/graph_internal.h"
#include "platform/image_codec.h"
#include "platform/kit_graph.h"

namespace kitgfx {
namespace {

// A mask made from an image, held in the handle table and separate from the mask screen, whose
// bytes live in the DrawState. KitDrawMask combines one into the other. Rows are tightly packed:
// pixel (x, y) is bytes[y * width + x].
class MaskObject : public kithandle::Object {
public:
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;  // 1 where the image is bright, 0 elsewhere
};

// Null when no mask is found for the handle; each caller turns that into its own failure value.
MaskObject* FindMask(int handle) { return kithandle::FindAs<MaskObject>(handle, KitHandleKind::Mask); }

}  // namespace

// Does nothing without a mask screen or when the size is unchanged. Otherwise the top-left overlap
// is kept and newly exposed pixels start at 0: going from 640x480 to 800x600 copies 480 rows of
// 640 bytes. Rows are copied one at a time because the old and new row lengths differ.
void ResizeMask(int width, int height) {
    DrawState* s = State();
    if (!s || !s->maskExists || (width == s->maskWidth && height == s->maskHeight)) return;
    std::vector<uint8_t> next(static_cast<size_t>(width) * height, 0);
    int w = std::min(width, s->maskWidth), h = std::min(height, s->maskHeight);
    for (int y = 0; y < h; ++y)
        std::memcpy(next.data() + static_cast<size_t>(y) * width, s->mask.data() + static_cast<size_t>(y) * s->maskWidth,
                    static_cast<size_t>(w));
    s->mask.swap(next);
    s->maskWidth = width;
    s->maskHeight = height;
}

// Frees the mask handles as well as the mask screen and switches masking off, whereas
// KitDeleteMaskScreen leaves both the handles and useMask as they are.
void ReleaseMasks() {
    kithandle::ReleaseAll(KitHandleKind::Mask);
    if (DrawState* s = State()) {
        s->mask.clear();
        s->maskExists = false;
        s->maskWidth = s->maskHeight = 0;
        s->useMask = false;
    }
}

}  // namespace kitgfx

using namespace kitgfx;

int KitCreateMaskScreen() {
    DrawState* s = State();
    if (!s) return -1;
    if (s->maskExists) {  // already there: keeps its contents, follows the screen size
        ResizeMask(s->back.width, s->back.height);
        return 0;
    }
    s->maskWidth = s->back.width;
    s->maskHeight = s->back.height;
    s->mask.assign(static_cast<size_t>(s->maskWidth) * s->maskHeight, 0);
    s->maskExists = true;
    return 0;
}

int KitDeleteMaskScreen() {
    DrawState* s = State();
    if (!s) return -1;
    s->mask.clear();
    s->maskExists = false;
    s->maskWidth = s->maskHeight = 0;
    return 0;
}

// Only sets the flag, so it succeeds even while no mask screen exists.
int KitUseMaskScreen(int flag) {
    DrawState* s = State();
    if (!s) return -1;
    s->useMask = flag != 0;
    return 0;
}

int KitFillMaskScreen(int flag) {
    DrawState* s = State();
    if (!s || !s->maskExists) return -1;
    std::fill(s->mask.begin(), s->mask.end(), flag ? 1 : 0);
    return 0;
}

int KitLoadMaskFromMemory(const void* data, size_t size) {
    if (!State() || !data) return -1;
    DecodedImage img;
    if (!DecodeImage(static_cast<const uint8_t*>(data), size, &img)) return -1;
    auto m = std::make_unique<MaskObject>();
    m->width = img.width;
    m->height = img.height;
    m->bytes.resize(img.pixels.size());
    // A pixel masks (1) when it is mostly opaque and bright (luma of at least 128):
    // white stamps block, black and transparent pixels let draws through.
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        // Premultiplied colour is darkened by its alpha, which would skew the brightness test:
        // grey 200 at alpha 128 is stored as about 100 and would fall below the threshold.
        uint32_t p = img.premultiplied ? Unpremultiply(img.pixels[i]) : img.pixels[i];
        // The weights add up to 256, so the shift brings the result back to 0..255. Pure green
        // gives 150 and masks; pure red gives 76 and does not.
        uint32_t luma = (((p >> 16) & 255) * 77 + ((p >> 8) & 255) * 151 + (p & 255) * 28) >> 8;
        m->bytes[i] = (p >> 24) >= 128 && luma >= 128 ? 1 : 0;
    }
    return kithandle::Add(KitHandleKind::Mask, std::move(m));
}

int KitGetMaskSize(int mask, int* width, int* height) {
    if (!State()) return -1;
    MaskObject* m = FindMask(mask);
    if (!m) return -1;
    if (width) *width = m->width;
    if (height) *height = m->height;
    return 0;
}

int KitGetMaskScreenSize(int* width, int* height) {
    DrawState* s = State();
    if (!s || !s->maskExists) return -1;
    if (width) *width = s->maskWidth;
    if (height) *height = s->maskHeight;
    return 0;
}

int KitGetBackBufferSize(int* width, int* height) {
    DrawState* s = State();
    if (!s) return -1;
    if (width) *width = s->back.width;
    if (height) *height = s->back.height;
    return 0;
}

int KitPutMaskScreen(const uint8_t* bytes, int width, int height) {
    DrawState* s = State();
    // The order matters: the mask screen is created or resized to the back buffer before the sizes
    // are compared, so a size mismatch returns -1 but still leaves a mask screen behind.
    if (!s || !bytes || KitCreateMaskScreen() != 0 || width != s->maskWidth || height != s->maskHeight) return -1;
    // Bytes are stored as given, not reduced to 0 or 1.
    std::memcpy(s->mask.data(), bytes, static_cast<size_t>(width) * static_cast<size_t>(height));
    return 0;
}

// Returns a pointer into the mask object, not a copy, so it must not be used after the mask is
// released.
const uint8_t* KitGetMaskBytes(int mask, int* width, int* height) {
    if (!State()) return nullptr;
    MaskObject* m = FindMask(mask);
    if (!m) return nullptr;
    if (width) *width = m->width;
    if (height) *height = m->height;
    return m->bytes.data();
}

// Mode 0 ANDs the stamp in, so its 0 pixels clear the screen's; mode 1 ORs it, so its 1 pixels set
// them. A stamp wholly off the screen changes nothing and still returns 0.
int KitDrawMask(int x, int y, int mask, int mode) {
    DrawState* s = State();
    if (!s || !s->maskExists || (mode != 0 && mode != 1)) return -1;
    MaskObject* m = FindMask(mask);
    if (!m) return -1;
    // Only the stamped rectangle changes; the rest of the mask screen stays.
    int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
    // The sum is taken in 64 bits so a large x cannot overflow. With x = -10 and a width of 64,
    // columns 0 to 53 are written, read from stamp column 10 onward.
    int64_t x2 = std::min<int64_t>(int64_t{x} + m->width, s->maskWidth);
    int64_t y2 = std::min<int64_t>(int64_t{y} + m->height, s->maskHeight);
    for (int64_t ty = y1; ty < y2; ++ty) {
        uint8_t* d = s->mask.data() + static_cast<size_t>(ty) * s->maskWidth;
        const uint8_t* src = m->bytes.data() + static_cast<size_t>(ty - y) * m->width;
        for (int64_t tx = x1; tx < x2; ++tx) {
            uint8_t v = src[tx - x];
            d[tx] = mode == 0 ? (d[tx] & v) : (d[tx] | v);
        }
    }
    return 0;
}
