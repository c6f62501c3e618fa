// Fuzzes the image loaders that picture and mask files reach (PNG, JPEG, TIFF,
// BMP): damaged, huge or foreign bytes are refused before any pixel buffer is
// sized by them; whatever decodes is drawn once and released.
#include <cstddef>
#include <cstdint>

#include "platform/gfx_internal.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = kitgfx::InitGraphics(32, 32);
    if (!ready) return 0;
    const int g = KitCreateGraphFromMemory(data, size);
    if (g != -1) {
        int w = 0, h = 0;
        KitGetGraphSize(g, &w, &h);
        KitSetDrawBlendMode(KIT_BLEND_PMA_ALPHA, 200);
        KitDrawGraphStretched(0, 0, 32, 32, g, 1);
        KitDeleteHandle(g);
    }
    const int m = KitLoadMaskFromMemory(data, size);
    if (m != -1) KitDeleteHandle(m);
    return 0;
}
