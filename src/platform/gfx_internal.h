// Internal to src/platform/: how the backends and the font layer reach the
// graphics module's pixel buffers. Game code never includes this.
#pragma once
#include <cstdint>

#include "platform/kit_graph.h"

namespace kitgfx {

// A view of premultiplied ARGB8888 pixels; stride is in pixels.
struct Surface {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Called by KitInit / KitShutdown (kit_system): creates the back buffer (-2) and
// the front buffer (-4) at the given size, cleared to black; tears everything down.
bool InitGraphics(int backWidth, int backHeight);
void ShutdownGraphics();
// KitSetScreenMode: resizes both buffers (contents cleared); a target of -2/-4 stays.
bool ResizeBackBuffer(int width, int height);
// The back buffer's pixels (read by the present) and the copy made at each flip.
Surface BackBuffer();
void CopyBackToFront();

// Writable pixels of a graph (or a derived view: the view's own rectangle).
bool GetGraphSurface(int graph, Surface* out);
// Marks a graph's pixels as changed after writing through GetGraphSurface.
void TouchGraph(int graph);

// Draws an 8-bit coverage mask (e.g. a glyph) at (x, y) of the current target in
// the given colour, through the same combine step as every other draw (blend mode
// and parameter, brightness, draw area, mask screen).
void DrawCoverage(int x, int y, const uint8_t* coverage, int width, int height, int stride,
                  KitColor color);

}  // namespace kitgfx
