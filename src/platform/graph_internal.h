// Internal to the graphics module (graph*.cpp, mask.cpp, softimage.cpp): the
// graph objects, the global draw state and the span emitter every draw uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/blend.h"
#include "platform/gfx_internal.h"
#include "platform/handle_table.h"

namespace kitgfx {

// Graphs larger than this a side are refused.
constexpr int kMaxGraphSide = 16384;

struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // premultiplied ARGB, stride = width
};

std::shared_ptr<PixelBuffer> NewBuffer(int width, int height, uint32_t fill);

// A graph: a rectangle of a pixel buffer. Root graphs own the whole buffer;
// derived graphs are views that share it and die with the graph they came from.
class GraphObject : public kithandle::Object {
public:
    std::shared_ptr<PixelBuffer> buffer;
    int x = 0, y = 0, width = 0, height = 0;
    bool hasAlpha = true;          // screens made without alpha stay opaque
    int parent = -1;               // graph this view was derived from
    std::vector<int> children;     // views derived from this graph

    Surface View() const {
        Surface s;
        s.pixels = buffer->pixels.data() + static_cast<size_t>(y) * buffer->width + x;
        s.width = width;
        s.height = height;
        s.stride = buffer->width;
        return s;
    }
    void OnRelease(int handle) override;
};

struct Rect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool Empty() const { return x2 <= x1 || y2 <= y1; }
};

struct DrawState {
    PixelBuffer back, front;
    int target = kKitBackBuffer;
    Rect area{0, 0, 0x3FFFFFFF, 0x3FFFFFFF};  // draw area; intersected with the target at use
    int blendMode = KIT_BLEND_NONE;
    int blendParam = 255;
    int brightR = 255, brightG = 255, brightB = 255;
    int filter = KIT_FILTER_NEAREST;
    bool useMask = false;
    bool maskExists = false;
    int maskWidth = 0, maskHeight = 0;
    std::vector<uint8_t> mask;     // non-zero bytes block draws while the mask is used
    std::vector<uint32_t> scratch; // one row of source pixels
};

// The state while graphics run; nullptr before InitGraphics and after shutdown.
DrawState* State();

GraphObject* FindGraph(int handle);
// Registers a new root graph over a fresh buffer; -1 on failure.
int AddRootGraph(std::shared_ptr<PixelBuffer> buffer, bool hasAlpha);

// The current draw target and its clip (draw area within bounds). False when
// graphics are down or the target graph no longer exists.
struct Target {
    Surface surface;
    bool hasAlpha = false;
    Rect clip;
};
bool CurrentTarget(Target* out);

// The combine setup of the current draw state for a draw with/without transparency.
CombineSetup CurrentSetup(bool trans);

// Combines n pixels from src into target row y starting at x (already clipped),
// applying the mask screen when it is in use.
void EmitSpan(const Target& t, int x, int y, int n, const uint32_t* src, const CombineSetup& c);
void EmitSolidSpan(const Target& t, int x, int y, int n, uint32_t color, const CombineSetup& c);

// A row buffer of at least n pixels from the shared scratch.
uint32_t* ScratchRow(int n);

// The fast draw keeps pixman images over graph and screen pixels in a
// direct-mapped cache; this is the slot a surface falls into (graph_draw.cpp).
constexpr size_t kPixmanCacheSlots = 509;
size_t PixmanCacheSlot(const Surface& s, bool opaque);

// Filters (graph_filter.cpp).
int ApplyFilter(GraphObject* g, int type, int p1, int p2, int p3, int p4, int p5);

// The mask screen follows the back buffer's size (mask.cpp).
void ResizeMask(int width, int height);

// Soft images and masks are released with the graphics (softimage.cpp, mask.cpp).
void ReleaseSoftImages();
void ReleaseMasks();

}  // namespace kitgfx
