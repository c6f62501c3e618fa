// Internal to the graphics module: one fused loop that fetches the source
// pixels of an affine span (rotated, zoomed, stretched draws), applies the
// combine step and writes the target row, eight pixels at a time (AVX2, chosen
// at run time). It covers the common draw states: over or add, any blend
// parameter, brightness, with or without transparency, no mask screen, source
// and target not sharing pixels. Every other state, and CPUs without AVX2, take
// the general path (sample a row into scratch, then CombineRow). Both paths give the same pixels: same sample
// positions, same bilinear weights and rounding, same combine arithmetic.
#pragma once
#include <cstdint>

#include "platform/blend.h"

namespace kitgfx {

// True when AffineSpan can draw with setup c on this CPU.
bool CanFuseAffine(const CombineSetup& c);

// Draws n target pixels dst[0..n) sampled along a line of the source.
// u, v: 32.32 fixed-point source position of the first sample; for bilinear
// sampling already moved back by half a pixel (the integer part is then the
// top-left neighbour and bits 24..31 the weight of the right/lower one). du,
// dv: the step per target pixel. Every sample must need no clamping: the
// pixel (nearest) or all four neighbours (bilinear) lie inside the source,
// whose top-left pixel is src (stride in pixels).
void AffineSpan(uint32_t* dst, const uint32_t* src, int stride, int64_t u, int64_t v, int64_t du, int64_t dv, int n,
                bool bilinear, const CombineSetup& c);

// For tests and comparisons: false sends every draw down the general path.
void SetFusedAffine(bool on);

}  // namespace kitgfx
