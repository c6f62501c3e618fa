// Graphs (images), screens and drawing. Every image is premultiplied ARGB8888
// (pixman a8r8g8b8 with premultiplied colour). Draw state (target, draw area,
// blend mode and parameter, brightness, filter, mask use) is global.
//
// Coordinates are target pixels; rectangles are (x1, y1) inclusive to
// (x2, y2) exclusive. Angles are radians, clockwise on screen. "trans" asks for
// the image's alpha to be used; without it the image is drawn opaque.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

// 0x00RRGGBB
using KitColor = uint32_t;
KitColor KitMakeColor(int r, int g, int b);
void KitSplitColor(KitColor color, int* r, int* g, int* b);

// Draw targets besides graph handles made by KitMakeScreenGraph.
constexpr int kKitBackBuffer = -2;
constexpr int kKitFrontBuffer = -4;

// Blend modes (the parameter is 0..255).
enum KitBlend : int {
    KIT_BLEND_NONE = 0, KIT_BLEND_ALPHA = 1, KIT_BLEND_ADD = 2, KIT_BLEND_SUB = 3,
    KIT_BLEND_SUB2 = 5, KIT_BLEND_INVERT = 10, KIT_BLEND_MUL = 11,
    KIT_BLEND_PMA_ALPHA = 17, KIT_BLEND_PMA_ADD = 18, KIT_BLEND_PMA_SUB = 19,
    KIT_BLEND_PMA_INVERT = 20,
};
enum KitFilter : int { KIT_FILTER_NEAREST = 0, KIT_FILTER_BILINEAR = 1, KIT_FILTER_ANISOTROPIC = 2 };

// ---- draw state ----------------------------------------------------------------
// Any graph can be a target; a target graph that is deleted gives way to the back buffer.
int KitSetDrawTarget(int target);          // also resets the draw area to the whole target
int KitGetDrawTarget();
int KitSetDrawArea(int x1, int y1, int x2, int y2);
int KitClearDrawScreen();                  // clears the draw area to black (screens with alpha: transparent)
int KitSetDrawBlendMode(int mode, int param);
int KitGetDrawBlendMode(int* mode, int* param);
int KitSetDrawBrightness(int r, int g, int b);  // each clamped to 0..255
int KitGetDrawBrightness(int* r, int* g, int* b);
int KitSetDrawFilterMode(int mode);
int KitSetLoadPremultipliedAlpha(int flag);    // loaders keep straight alpha when 0 (ignored: always premultiplied)

// ---- graphs --------------------------------------------------------------------
// The largest image file read whole to make a graph, a mask or a soft image:
// far beyond a real game's pictures (a PNG or JPEG of the largest graph fits).
// A larger file is refused by its size before it is read or decoded.
inline constexpr uint64_t kKitMaxImageFileBytes = uint64_t{256} << 20;
int KitLoadGraph(std::string_view utf8Path);                  // a game path, through the path guard
int KitCreateGraphFromMemory(const void* data, size_t size);  // PNG, JPEG, TIFF, BMP
// What decoding the image in an open file (KitOpenFileRead) holds, from its
// header alone: width x height x 4 bytes; 0 for a size the decoders refuse and
// for a file over kKitMaxImageFileBytes (refused by its size before a read);
// the file's size when its header gives no size (no image, cut short: the
// decoders read the whole file and refuse it). 0 for an invalid handle.
int64_t KitImageFileDecodedBytes(int fileHandle);
int KitMakeGraph(int width, int height);                      // cleared to transparent
// Direct pixel access for decoders that fill a graph themselves (movie
// frames): premultiplied ARGB8888 rows, stride in pixels. Null for anything
// that is not a graph. Call KitUnlockGraphPixels after writing.
uint32_t* KitLockGraphPixels(int graph, int* width, int* height, int* stride);
int KitUnlockGraphPixels(int graph);
int KitMakeScreenGraph(int width, int height, int withAlpha); // a graph usable as a draw target
int KitDeriveGraph(int x, int y, int width, int height, int source);  // a view; deleted with the source
int KitGetGraphSize(int graph, int* width, int* height);
// A root graph over the whole pixel store of `source` (a root graph): the two
// show the same pixels and each may be deleted without the other; the store
// goes with the last graph over it. -1 for a view or a missing graph.
int KitShareGraph(int source);
// The pixel store a graph draws from (graphs over one store answer the same
// address) and its size in bytes; null for a missing graph.
const void* KitGetGraphPixelStore(int graph, size_t* bytes);
// The bytes of the pixel store `graph` draws from when `seen` does not hold
// that store yet (it is added), else 0: summed over many graphs, each store
// counts once however many graphs (cells, shares) draw from it.
int64_t KitGraphPixelBytesOnce(int graph, std::unordered_set<const void*>* seen);
int KitDeleteAllGraphs();
int KitDeleteSharingGraphs(int graph);     // deletes the graph with every view derived from it
int KitCopyScreenToGraph(int x1, int y1, int x2, int y2, int graph);  // from the current target
KitColor KitGetScreenPixel(int x, int y);
int KitSaveGraphPng(int graph, std::string_view utf8Path);
// Image files are written through the path guard (game paths) and atomically.
int KitSaveScreenPng(int x1, int y1, int x2, int y2, std::string_view utf8Path);
// The same for a file named on the command line (--screenshot): the host path as given.
int KitSaveScreenPngToHostFile(int x1, int y1, int x2, int y2, std::string_view hostPath);
int KitSaveScreenJpeg(int x1, int y1, int x2, int y2, std::string_view utf8Path, int quality = 95);
// Filters applied in place to the graph's pixels (a view changes only its own
// rectangle). Types and parameters:
//   1 Gaussian blur: p1 kernel width 8, 16 or 32; p2 strength in hundredths of a
//     pixel (100: about one pixel of spread).
//   2 down-scale: p1 factor 2, 4 or 8; the shrunk picture fills the top-left part,
//     the rest becomes transparent.
//   5 hue/saturation/brightness: p1 hue mode (0 relative, 1 absolute), p2 hue in
//     degrees, p3 saturation (-255 grey .. 0 unchanged .. up), p4 brightness (-255..255).
//   6 invert the colour.
//   7 levels: p1 input min, p2 input max, p3 gamma in hundredths (100 = 1.0; below
//     100 brightens, above darkens), p4 output min, p5 output max (all 0..255).
//   23, 24, 25: the same as 5, 6, 7 (every graph is premultiplied already).
// Returns 0, or -1 for an unknown type or an invalid graph.
int KitApplyGraphFilter(int graph, int filterType, int p1 = 0, int p2 = 0, int p3 = 0, int p4 = 0,
                        int p5 = 0);
// How many filters were applied to graphs since the start (tests count the work).
uint64_t KitGraphFiltersApplied();

// ---- drawing ---------------------------------------------------------------------
int KitDrawBox(int x1, int y1, int x2, int y2, KitColor color, int fill);
int KitDrawLine(int x1, int y1, int x2, int y2, KitColor color, int thickness = 1);
int KitDrawOval(int cx, int cy, int rx, int ry, KitColor color, int fill);
int KitDrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, KitColor color, int fill);
int KitDrawGraph(int x, int y, int graph, int trans);
int KitDrawGraphPart(int dx, int dy, int sx, int sy, int w, int h, int graph, int trans);
int KitDrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int KitDrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
// Centre of the image at (cx, cy), scaled and rotated about it.
int KitDrawGraphRotated(double cx, double cy, double scale, double angle, int graph, int trans,
                        int flipX = 0);
// Image point (ox, oy) placed at (x, y), scaled and rotated about it.
int KitDrawGraphRotatedAbout(double x, double y, double ox, double oy, double scale, double angle,
                             int graph, int trans, int flipX = 0);
int KitDrawGraphScaledRotated(double x, double y, double ox, double oy, double scaleX, double scaleY,
                              double angle, int graph, int trans, int flipX = 0);
// Corners top-left, top-right, bottom-right, bottom-left (projective mapping).
int KitDrawGraphQuad(double x1, double y1, double x2, double y2, double x3, double y3,
                     double x4, double y4, int graph, int trans);
// Repeats the image over the rectangle, each image pixel scale x scale target
// pixels, the pattern's origin at (x1 + ox, y1 + oy).
int KitDrawGraphTiled(int x1, int y1, int x2, int y2, int graph, int trans, int ox = 0, int oy = 0,
                      int scale = 1);
// Wipe transition: draws the graph where the rule image's value passes the threshold.
int KitLoadRuleGraph(std::string_view utf8Path);
int KitDrawGraphThroughRule(int x, int y, int graph, int rule, int threshold, int softness, int trans);

// ---- soft images (CPU pixel buffers, straight ARGB) -------------------------------
int KitMakeSoftImage(int width, int height);          // at most 65,535 a side
int KitMakeScreenSoftImage(int width, int height);
int KitMakeScreenSoftImageRgb(int width, int height);
int KitLoadSoftImageFromMemory(const void* data, size_t size);
int KitGetSoftImageSize(int soft, int* width, int* height);
int KitGetSoftImagePixel(int soft, int x, int y, int* r, int* g, int* b, int* a);
int KitPutSoftImagePixel(int soft, int x, int y, int r, int g, int b, int a);
int KitCreateGraphFromSoftImage(int soft);
int KitCopyScreenToSoftImage(int x1, int y1, int x2, int y2, int soft);
int KitSaveSoftImagePng(int soft, std::string_view utf8Path);
int KitDeleteSoftImage(int soft);

// ---- mask screen ---------------------------------------------------------------------
int KitCreateMaskScreen();
int KitDeleteMaskScreen();
int KitUseMaskScreen(int flag);            // 1: draws pass only where the mask is 0
int KitFillMaskScreen(int flag);
int KitLoadMaskFromMemory(const void* data, size_t size);   // a mask handle
int KitGetMaskSize(int mask, int* width, int* height);
int KitDrawMask(int x, int y, int mask, int mode);          // mode 0 and, 1 or
// The mask screen's size (-1 when there is none), and a mask's bytes (0 or 1,
// row by row; null for no such mask), valid until the mask is deleted.
int KitGetMaskScreenSize(int* width, int* height);
const uint8_t* KitGetMaskBytes(int mask, int* width, int* height);
// The size of the back buffer (and so of a mask screen made now).
int KitGetBackBufferSize(int* width, int* height);
// Makes the mask screen when there is none and sets all its bytes (0 or 1,
// one a pixel, rows of `width`); -1 when the size is not the mask screen's.
int KitPutMaskScreen(const uint8_t* bytes, int width, int height);
