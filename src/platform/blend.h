// Internal to the graphics module: the one combine step every draw ends in.
// Sources and destinations are premultiplied ARGB8888 (0xAARRGGBB).
//
// Per pixel, in this order:
//   1. "opaque" (a draw without transparency) forces the source alpha to 255;
//   2. the draw brightness multiplies the colour channels by (r, g, b) / 255;
//   3. the inverting operators replace the colour c by alpha - c (that is the
//      straight colour 255 - c, premultiplied again);
//   4. the blend parameter (0..255) scales the whole source;
//   5. a pixel whose mask-screen byte blocks it is left alone;
//   6. the operator: over   d = s + d (1 - sa)
//                    add    d = min(255, d + s)            (alpha too)
//                    sub    d = max(0, d - s)              (colour only; alpha kept)
//                    mul    d = s (1 - da) + d (1 - sa) + s d
// Rounding is to nearest; results may differ from exact arithmetic by 1.
#pragma once
#include <cstdint>

namespace kitgfx {

enum class BlendOp : uint8_t { Over, Add, Sub, Mul, InvertOver };

struct CombineSetup {
    BlendOp op = BlendOp::Over;
    uint32_t param = 255;   // 0..255
    uint32_t br = 255, bg = 255, bb = 255;
    bool opaque = false;    // ignore the source alpha
    bool Bright() const { return br != 255 || bg != 255 || bb != 255; }
};

// Maps a kit blend mode and parameter to the combine setup. Unknown modes act
// as mode 0. Mode 0 ignores the parameter.
CombineSetup SetupForBlend(int mode, int param, int r, int g, int b, bool trans);

// Combines n source pixels into n destination pixels. gate may be null; where
// gate[i] is non-zero the destination pixel is left alone.
void CombineRow(uint32_t* dst, const uint32_t* src, int n, const uint8_t* gate, const CombineSetup& c);

// The same over a w x h block without a gate (strides in pixels); the kernel
// is chosen once for the block.
void CombineRect(uint32_t* dst, int dstStride, const uint32_t* src, int srcStride, int w, int h,
                 const CombineSetup& c);

// dst = src with alpha forced to 255 (a draw without transparency at full strength).
void CopyOpaque(uint32_t* dst, const uint32_t* src, int n);

// True when plain over runs eight pixels at a time here (AVX2): faster than
// a pixman composite for the small blits of tiles and sprites.
bool VectorOver();

// Same with one source colour for the whole span.
void CombineSolid(uint32_t* dst, uint32_t src, int n, const uint8_t* gate, const CombineSetup& c);

// Exact x * y / 255 for 0..255 operands (rounded to nearest).
inline uint32_t Mul255(uint32_t x, uint32_t y) {
    uint32_t t = x * y + 128;
    return (t + (t >> 8)) >> 8;
}

}  // namespace kitgfx
