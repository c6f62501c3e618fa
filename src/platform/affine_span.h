// Internal to the graphics module: one fused loop that fetches the source
// pixels of an affine row (rotated, zoomed, stretched draws), applies the
// combine step and writes the target row, eight pixels at a time (AVX2, chosen
// at run time). It covers the common draw states: over, add or multiply, any
// blend parameter, brightness, with or without transparency, no mask screen,
// source and target not sharing pixels. Every other state, and CPUs without
// AVX2, take the general path (sample a row into scratch, then CombineRow).
// Both paths give the same pixels: same sample positions, same bilinear
// weights and rounding (the clamped samples at a row's ends blend each row
// first, the interior ones each column first, as the general path does), same
// combine arithmetic.
#pragma once
#include <cstdint>

#include "platform/blend.h"

namespace kitgfx {

// The source of an affine row: premultiplied pixels, stride in pixels.
struct SpanSource {
    const uint32_t* pixels = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// One row of an affine draw: n target pixels dst[0..n) sampled along a line
// of the source. u, v: 32.32 fixed-point source position of the first sample;
// for bilinear sampling already moved back by half a pixel (the integer part
// is then the top-left neighbour and bits 24..31 the weight of the right/lower
// one). The samples in [first, last) must need no clamping: the pixel
// (nearest) or all four neighbours (bilinear) lie inside the source. The
// others are clamped to its edges.
struct AffineRowJob {
    uint32_t* dst = nullptr;
    int64_t u = 0, v = 0;
    int n = 0, first = 0, last = 0;
};

// Draws `count` rows of one draw; du, dv: the source step per target pixel.
using AffineRowFn = void (*)(const AffineRowJob* rows, int count, const SpanSource& src, int64_t du, int64_t dv,
                             const CombineSetup& c);

// The fused row kernel for setup c on this CPU, or nullptr (general path).
AffineRowFn PickAffineRow(bool bilinear, const CombineSetup& c);

// For tests and comparisons: false sends every draw down the general path.
void SetFusedAffine(bool on);
// For tests: false keeps the row interiors on the eight-lane kernel on CPUs
// with AVX-512BW (which otherwise take sixteen lanes a step).
void SetWideAffine(bool on);

}  // namespace kitgfx
