// The combine kernels. One template per (operator, brightness, opaque) so the
// inner loops carry no per-pixel mode tests; plain over at full strength has
// its own loop because nearly every sprite, tile and window takes it.
#include "platform/blend.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZELK_BLEND_AVX2 1
#define ZELK_AVX2 __attribute__((target("avx2")))
#else
#define ZELK_BLEND_AVX2 0
#endif

#include "platform/kit_graph.h"

namespace kitgfx {
namespace {

// Two channels at once: each 8-bit lane of x (mask 0x00FF00FF) times k / 255.
inline uint32_t Mul255x2(uint32_t lanes, uint32_t k) {
    uint32_t t = lanes * k + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}
// The whole pixel times k / 255.
inline uint32_t ScalePixel(uint32_t p, uint32_t k) {
    return Mul255x2(p & 0x00FF00FFu, k) | (Mul255x2((p >> 8) & 0x00FF00FFu, k) << 8);
}
// Premultiplied over: s + d (255 - sa) / 255.
inline uint32_t Over(uint32_t d, uint32_t s) {
    uint32_t ia = 255 - (s >> 24);
    return s + ScalePixel(d, ia);
}
// Saturating add and subtract over two 8-bit lanes held as 0x00FF00FF.
inline uint32_t AddLanes(uint32_t d, uint32_t s) {
    uint32_t t = d + s;                                  // each lane 0..0x1FE
    t |= 0x01000100u - ((t >> 8) & 0x00010001u);         // lanes past 255 become 0x?FF
    return t & 0x00FF00FFu;
}
inline uint32_t SubLanes(uint32_t d, uint32_t s) {
    uint32_t t = (d | 0x01000100u) - s;                  // 0x100 + d - s per lane
    uint32_t keep = (t >> 8) & 0x00010001u;              // 1 where no borrow
    return t & (keep * 0xFFu) & 0x00FF00FFu;
}
inline uint32_t AddSat(uint32_t d, uint32_t s) {
    return AddLanes(d & 0x00FF00FFu, s & 0x00FF00FFu) | (AddLanes((d >> 8) & 0x00FF00FFu, (s >> 8) & 0x00FF00FFu) << 8);
}
// Colour only; the destination alpha stays.
inline uint32_t SubSat(uint32_t d, uint32_t s) {
    uint32_t rb = SubLanes(d & 0x00FF00FFu, s & 0x00FF00FFu);
    uint32_t g = SubLanes((d >> 8) & 0x000000FFu, (s >> 8) & 0x000000FFu);
    return (d & 0xFF000000u) | rb | (g << 8);
}
inline uint32_t MulBlend(uint32_t d, uint32_t s) {
    uint32_t sa = s >> 24, da = d >> 24;
    uint32_t out = (sa + da - Mul255(sa, da)) << 24;
    for (int sh = 0; sh < 24; sh += 8) {
        uint32_t sc = (s >> sh) & 255, dc = (d >> sh) & 255;
        uint32_t v = Mul255(sc, 255 - da) + Mul255(dc, 255 - sa) + Mul255(sc, dc);
        out |= (v > 255 ? 255u : v) << sh;
    }
    return out;
}

template <BlendOp Op, bool Bright, bool Opaque, bool Scaled>
inline uint32_t Prepare(uint32_t s, const CombineSetup& c) {
    if constexpr (Opaque) s |= 0xFF000000u;
    if constexpr (Bright) {
        s = (s & 0xFF000000u) | (Mul255((s >> 16) & 255, c.br) << 16) | (Mul255((s >> 8) & 255, c.bg) << 8) |
            Mul255(s & 255, c.bb);
    }
    if constexpr (Op == BlendOp::InvertOver) {
        uint32_t a = s >> 24;
        s = (s & 0xFF000000u) | ((a - ((s >> 16) & 255)) << 16) | ((a - ((s >> 8) & 255)) << 8) | (a - (s & 255));
    }
    if constexpr (Scaled) s = ScalePixel(s, c.param);
    return s;
}

template <BlendOp Op>
inline uint32_t Apply(uint32_t d, uint32_t s) {
    if constexpr (Op == BlendOp::Over || Op == BlendOp::InvertOver) return Over(d, s);
    if constexpr (Op == BlendOp::Add) return AddSat(d, s);
    if constexpr (Op == BlendOp::Sub) return SubSat(d, s);
    if constexpr (Op == BlendOp::Mul) return MulBlend(d, s);
    return d;
}

template <BlendOp Op, bool Bright, bool Opaque, bool Scaled>
void Kernel(uint32_t* dst, const uint32_t* src, int n, const uint8_t* gate, const CombineSetup& c) {
    for (int i = 0; i < n; ++i) {
        if (gate && gate[i]) continue;
        uint32_t s = src[i];
        if constexpr (!Opaque) {
            if (s == 0) continue;  // a clear pixel changes nothing under any operator
        }
        dst[i] = Apply<Op>(dst[i], Prepare<Op, Bright, Opaque, Scaled>(s, c));
    }
}

using KernelFn = void (*)(uint32_t*, const uint32_t*, int, const uint8_t*, const CombineSetup&);

template <BlendOp Op>
KernelFn PickFor(bool bright, bool opaque, bool scaled) {
    if (bright) {
        if (opaque) return scaled ? Kernel<Op, true, true, true> : Kernel<Op, true, true, false>;
        return scaled ? Kernel<Op, true, false, true> : Kernel<Op, true, false, false>;
    }
    if (opaque) return scaled ? Kernel<Op, false, true, true> : Kernel<Op, false, true, false>;
    return scaled ? Kernel<Op, false, false, true> : Kernel<Op, false, false, false>;
}

KernelFn Pick(const CombineSetup& c) {
    bool scaled = c.param != 255;
    switch (c.op) {
        case BlendOp::Over: return PickFor<BlendOp::Over>(c.Bright(), c.opaque, scaled);
        case BlendOp::Add: return PickFor<BlendOp::Add>(c.Bright(), c.opaque, scaled);
        case BlendOp::Sub: return PickFor<BlendOp::Sub>(c.Bright(), c.opaque, scaled);
        case BlendOp::Mul: return PickFor<BlendOp::Mul>(c.Bright(), c.opaque, scaled);
        case BlendOp::InvertOver: return PickFor<BlendOp::InvertOver>(c.Bright(), c.opaque, scaled);
    }
    return PickFor<BlendOp::Over>(c.Bright(), c.opaque, scaled);
}

// Plain over at full strength: opaque pixels are copied, clear ones skipped.
void OverFast(uint32_t* dst, const uint32_t* src, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t s = src[i];
        uint32_t a = s >> 24;
        if (a == 255) {
            dst[i] = s;
        } else if (a != 0) {
            dst[i] = Over(dst[i], s);
        }
    }
}

uint32_t PrepareSource(uint32_t s, const CombineSetup& c) {
    uint32_t out = 0;
    CombineSetup asOver = c;
    asOver.op = c.op == BlendOp::InvertOver ? BlendOp::InvertOver : BlendOp::Over;
    // Over a clear destination, over yields exactly the prepared source.
    Pick(asOver)(&out, &s, 1, nullptr, asOver);
    return out;
}

#if defined(__SSE2__)
// x * k / 255 rounded, per 16-bit lane holding 0..255 values.
inline __m128i Div255Mul(__m128i x, __m128i k) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, k), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
// Each 16-bit lane of x replaced by its pixel's alpha lane.
inline __m128i AlphaLanes(__m128i x) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
// Over with the whole source scaled by k / 255, two pixels at a time.
void OverScaledSse2(uint32_t* dst, const uint32_t* src, int n, uint32_t k) {
    const __m128i zero = _mm_setzero_si128(), kk = _mm_set1_epi16(static_cast<short>(k)),
                  full = _mm_set1_epi16(255);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        __m128i sp = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        if (_mm_cvtsi128_si64(sp) == 0) continue;  // both clear
        __m128i s16 = Div255Mul(_mm_unpacklo_epi8(sp, zero), kk);
        __m128i a = AlphaLanes(s16);
        __m128i d16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)), zero);
        __m128i out = _mm_add_epi16(s16, Div255Mul(d16, _mm_sub_epi16(full, a)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(out, out));
    }
    for (; i < n; ++i)
        if (src[i]) dst[i] = Over(dst[i], ScalePixel(src[i], k));
}

// The draw brightness per lane: blue, green, red, alpha (alpha keeps its value: x * 255 / 255 = x).
inline __m128i BrightnessLanes(const CombineSetup& c) {
    return _mm_set_epi16(255, static_cast<short>(c.br), static_cast<short>(c.bg), static_cast<short>(c.bb),
                         255, static_cast<short>(c.br), static_cast<short>(c.bg), static_cast<short>(c.bb));
}
// Four source pixels widened to 16-bit lanes (two per half) with the opaque
// bits, the draw brightness k and the parameter kp applied as the template
// asks. False when an alpha source has four clear pixels: nothing to draw.
template <bool Bright, bool Opaque, bool Scaled>
inline bool SourceQuad(const uint32_t* src, __m128i k, __m128i kp, __m128i* lo, __m128i* hi) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    if constexpr (Opaque) {
        sp = _mm_or_si128(sp, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    } else {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sp, zero)) == 0xFFFF) return false;
    }
    *lo = _mm_unpacklo_epi8(sp, zero);
    *hi = _mm_unpackhi_epi8(sp, zero);
    if constexpr (Bright) {
        *lo = Div255Mul(*lo, k);
        *hi = Div255Mul(*hi, k);
    }
    if constexpr (Scaled) {
        *lo = Div255Mul(*lo, kp);
        *hi = Div255Mul(*hi, kp);
    }
    return true;
}

// Over or add with the draw brightness, an opaque source or a blend parameter,
// four pixels at a time. Each step is the scalar kernel's own rounding on
// 16-bit lanes (x * k + 128, plus its high byte, over 256), so the results are
// those of Kernel<> bit for bit; the last pixels of a span go to Kernel<>.
template <BlendOp Op, bool Bright, bool Opaque, bool Scaled>
void SpanSse2(uint32_t* dst, const uint32_t* src, int n, const uint8_t*, const CombineSetup& c) {
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    const __m128i k = BrightnessLanes(c), kp = _mm_set1_epi16(static_cast<short>(c.param));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i lo, hi;
        if (!SourceQuad<Bright, Opaque, Scaled>(src + i, k, kp, &lo, &hi)) continue;
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        if constexpr (Op == BlendOp::Add) {
            _mm_storeu_si128(d, _mm_adds_epu8(_mm_loadu_si128(d), _mm_packus_epi16(lo, hi)));
        } else if constexpr (Opaque && !Scaled) {
            _mm_storeu_si128(d, _mm_packus_epi16(lo, hi));  // alpha 255 covers the target
        } else {
            const __m128i dp = _mm_loadu_si128(d);
            lo = _mm_add_epi16(lo, Div255Mul(_mm_unpacklo_epi8(dp, zero), _mm_sub_epi16(full, AlphaLanes(lo))));
            hi = _mm_add_epi16(hi, Div255Mul(_mm_unpackhi_epi8(dp, zero), _mm_sub_epi16(full, AlphaLanes(hi))));
            _mm_storeu_si128(d, _mm_packus_epi16(lo, hi));
        }
    }
    if (i < n) Kernel<Op, Bright, Opaque, Scaled>(dst + i, src + i, n - i, nullptr, c);
}

// Multiply, four pixels at a time, each product rounded as Mul255 rounds it:
// colour s (255 - da) + d (255 - sa) + s d (each over 255, the sum saturated),
// alpha sa + da - sa da / 255. A clear source pixel leaves its target as it is
// under this formula, so clear pixels need no test.
template <bool Bright, bool Opaque, bool Scaled>
void MulSse2(uint32_t* dst, const uint32_t* src, int n, const uint8_t*, const CombineSetup& c) {
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i k = BrightnessLanes(c), kp = _mm_set1_epi16(static_cast<short>(c.param));
    auto blend = [&](__m128i s16, __m128i d16) {
        const __m128i sa = AlphaLanes(s16), da = AlphaLanes(d16);
        const __m128i sd = Div255Mul(s16, d16);
        const __m128i colour = _mm_add_epi16(_mm_add_epi16(Div255Mul(s16, _mm_sub_epi16(full, da)),
                                                           Div255Mul(d16, _mm_sub_epi16(full, sa))),
                                             sd);
        const __m128i a = _mm_sub_epi16(_mm_add_epi16(s16, d16), sd);
        return _mm_or_si128(_mm_and_si128(alphaLanes, a), _mm_andnot_si128(alphaLanes, colour));
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i lo, hi;
        if (!SourceQuad<Bright, Opaque, Scaled>(src + i, k, kp, &lo, &hi)) continue;
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        const __m128i dp = _mm_loadu_si128(d);
        lo = blend(lo, _mm_unpacklo_epi8(dp, zero));
        hi = blend(hi, _mm_unpackhi_epi8(dp, zero));
        _mm_storeu_si128(d, _mm_packus_epi16(lo, hi));
    }
    if (i < n) Kernel<BlendOp::Mul, Bright, Opaque, Scaled>(dst + i, src + i, n - i, nullptr, c);
}

KernelFn PickMulSse2(bool bright, bool opaque, bool scaled) {
    if (bright) {
        if (opaque) return scaled ? MulSse2<true, true, true> : MulSse2<true, true, false>;
        return scaled ? MulSse2<true, false, true> : MulSse2<true, false, false>;
    }
    if (opaque) return scaled ? MulSse2<false, true, true> : MulSse2<false, true, false>;
    return scaled ? MulSse2<false, false, true> : MulSse2<false, false, false>;
}

template <BlendOp Op>
KernelFn PickSse2For(bool bright, bool opaque, bool scaled) {
    if (bright) {
        if (opaque) return scaled ? SpanSse2<Op, true, true, true> : SpanSse2<Op, true, true, false>;
        return scaled ? SpanSse2<Op, true, false, true> : SpanSse2<Op, true, false, false>;
    }
    if (opaque) return scaled ? SpanSse2<Op, false, true, true> : SpanSse2<Op, false, true, false>;
    return scaled ? SpanSse2<Op, false, false, true> : SpanSse2<Op, false, false, false>;
}
#endif

#if ZELK_BLEND_AVX2
// The same spans eight pixels at a time (two 128-bit halves of four pixels,
// each widened to 16-bit lanes as in SpanSse2), with the same rounding. An
// over of eight source pixels that are all opaque (alpha 255 after the opaque
// bits; brightness keeps alpha) stores the prepared source: d (255 - 255) /
// 255 rounds to 0, so that is what the blend gives.
// With t = x k + 128 (at most 65,153), (t + (t >> 8)) >> 8 equals
// (t 257) >> 16 for every x, k in 0..255: one high multiply.
ZELK_AVX2 inline __m256i Div255Mul8(__m256i x, __m256i k) {
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, k), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}
ZELK_AVX2 inline __m256i AlphaLanes8(__m256i x) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

template <BlendOp Op, bool Bright, bool Opaque, bool Scaled>
ZELK_AVX2 void SpanAvx2(uint32_t* dst, const uint32_t* src, int n, const uint8_t* gate, const CombineSetup& c) {
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i k = _mm256_set_epi16(255, static_cast<short>(c.br), static_cast<short>(c.bg),
                                       static_cast<short>(c.bb), 255, static_cast<short>(c.br),
                                       static_cast<short>(c.bg), static_cast<short>(c.bb), 255,
                                       static_cast<short>(c.br), static_cast<short>(c.bg), static_cast<short>(c.bb),
                                       255, static_cast<short>(c.br), static_cast<short>(c.bg),
                                       static_cast<short>(c.bb));
    const __m256i kp = _mm256_set1_epi16(static_cast<short>(c.param));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        bool covers = false;  // every source alpha 255: an over needs no target
        if constexpr (Opaque) {
            sp = _mm256_or_si256(sp, alpha);
            covers = !Scaled;
        } else {
            if (_mm256_testz_si256(sp, sp)) continue;  // all clear
            if constexpr (!Scaled) covers = _mm256_testc_si256(sp, alpha);
        }
        __m256i lo = _mm256_unpacklo_epi8(sp, zero), hi = _mm256_unpackhi_epi8(sp, zero);
        if constexpr (Bright) {
            lo = Div255Mul8(lo, k);
            hi = Div255Mul8(hi, k);
        }
        if constexpr (Scaled) {
            lo = Div255Mul8(lo, kp);
            hi = Div255Mul8(hi, kp);
        }
        __m256i* d = reinterpret_cast<__m256i*>(dst + i);
        if constexpr (Op == BlendOp::Add) {
            _mm256_storeu_si256(d, _mm256_adds_epu8(_mm256_loadu_si256(d), _mm256_packus_epi16(lo, hi)));
        } else {
            if (!covers) {
                const __m256i dp = _mm256_loadu_si256(d);
                lo = _mm256_add_epi16(
                    lo, Div255Mul8(_mm256_unpacklo_epi8(dp, zero), _mm256_sub_epi16(full, AlphaLanes8(lo))));
                hi = _mm256_add_epi16(
                    hi, Div255Mul8(_mm256_unpackhi_epi8(dp, zero), _mm256_sub_epi16(full, AlphaLanes8(hi))));
            }
            _mm256_storeu_si256(d, _mm256_packus_epi16(lo, hi));
        }
    }
    // The compiler may turn the tail call below into a jump without clearing
    // the upper register halves; legacy SSE code run after that (pixman's,
    // the tail) pays for the dirty state on every instruction.
    _mm256_zeroupper();
    if (i < n) SpanSse2<Op, Bright, Opaque, Scaled>(dst + i, src + i, n - i, gate, c);
}

template <BlendOp Op>
KernelFn PickAvx2For(bool bright, bool opaque, bool scaled) {
    if (bright) {
        if (opaque) return scaled ? SpanAvx2<Op, true, true, true> : SpanAvx2<Op, true, true, false>;
        return scaled ? SpanAvx2<Op, true, false, true> : SpanAvx2<Op, true, false, false>;
    }
    if (opaque) return scaled ? SpanAvx2<Op, false, true, true> : SpanAvx2<Op, false, true, false>;
    return scaled ? SpanAvx2<Op, false, false, true> : SpanAvx2<Op, false, false, false>;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

CombineSetup SetupForBlend(int mode, int param, int r, int g, int b, bool trans) {
    CombineSetup c;
    auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    c.param = clamp(param);
    c.br = clamp(r);
    c.bg = clamp(g);
    c.bb = clamp(b);
    c.opaque = !trans;
    switch (mode) {
        case KIT_BLEND_ALPHA:
        case KIT_BLEND_PMA_ALPHA: c.op = BlendOp::Over; break;
        case KIT_BLEND_ADD:
        case KIT_BLEND_PMA_ADD: c.op = BlendOp::Add; break;
        case KIT_BLEND_SUB:
        case KIT_BLEND_SUB2:
        case KIT_BLEND_PMA_SUB: c.op = BlendOp::Sub; break;
        case KIT_BLEND_MUL: c.op = BlendOp::Mul; break;
        case KIT_BLEND_INVERT:
        case KIT_BLEND_PMA_INVERT: c.op = BlendOp::InvertOver; break;
        default:  // 0 and unknown modes: the source as it is, parameter ignored
            c.op = BlendOp::Over;
            c.param = 255;
            break;
    }
    return c;
}

namespace {
void CopyOpaqueKernel(uint32_t* dst, const uint32_t* src, int n, const uint8_t*, const CombineSetup&) {
    CopyOpaque(dst, src, n);
}
void OverFastKernel(uint32_t* dst, const uint32_t* src, int n, const uint8_t*, const CombineSetup&) {
    OverFast(dst, src, n);
}
#if defined(__SSE2__)
void OverScaledKernel(uint32_t* dst, const uint32_t* src, int n, const uint8_t*, const CombineSetup& c) {
    OverScaledSse2(dst, src, n, c.param);
}
#endif

// The kernel for a setup; `gated` when a mask-screen gate may be passed.
KernelFn Select(const CombineSetup& c, bool gated) {
    if (c.op == BlendOp::Over && c.param == 255 && !c.Bright() && !gated) {
#if ZELK_BLEND_AVX2
        if (!c.opaque && HaveAvx2()) return SpanAvx2<BlendOp::Over, false, false, false>;
#endif
        return c.opaque ? CopyOpaqueKernel : OverFastKernel;
    }
#if defined(__SSE2__)
    if (!gated) {
        // Draws under the screen tone's brightness (every map draw while the
        // tone darkens), opaque or scaled draws and additive draws.
        const bool scaled = c.param != 255;
#if ZELK_BLEND_AVX2
        if (HaveAvx2() && (c.op == BlendOp::Over || c.op == BlendOp::Add))
            return (c.op == BlendOp::Over ? PickAvx2For<BlendOp::Over> : PickAvx2For<BlendOp::Add>)(c.Bright(),
                                                                                                 c.opaque, scaled);
#endif
        if (c.op == BlendOp::Over && !c.Bright() && !c.opaque) return OverScaledKernel;
        if (c.op == BlendOp::Over) return PickSse2For<BlendOp::Over>(c.Bright(), c.opaque, scaled);
        if (c.op == BlendOp::Add) return PickSse2For<BlendOp::Add>(c.Bright(), c.opaque, scaled);
        if (c.op == BlendOp::Mul) return PickMulSse2(c.Bright(), c.opaque, scaled);
    }
#endif
    return Pick(c);
}
}  // namespace

void CombineRow(uint32_t* dst, const uint32_t* src, int n, const uint8_t* gate, const CombineSetup& c) {
    if (n <= 0 || c.param == 0) return;
    Select(c, gate != nullptr)(dst, src, n, gate, c);
}

void CopyOpaque(uint32_t* dst, const uint32_t* src, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), alpha));
#endif
    for (; i < n; ++i) dst[i] = src[i] | 0xFF000000u;
}

bool VectorOver() {
#if ZELK_BLEND_AVX2
    return HaveAvx2();
#else
    return false;
#endif
}

void CombineRect(uint32_t* dst, int dstStride, const uint32_t* src, int srcStride, int w, int h,
                 const CombineSetup& c) {
    if (w <= 0 || h <= 0 || c.param == 0) return;
    const KernelFn k = Select(c, false);
    for (int y = 0; y < h; ++y)
        k(dst + static_cast<size_t>(y) * dstStride, src + static_cast<size_t>(y) * srcStride, w, nullptr, c);
}

void CombineSolid(uint32_t* dst, uint32_t src, int n, const uint8_t* gate, const CombineSetup& c) {
    if (n <= 0 || c.param == 0) return;
    uint32_t prepared = PrepareSource(src, c);
    if (prepared == 0) return;
    if (c.op != BlendOp::Mul && c.op != BlendOp::Sub && (prepared >> 24) == 255 && !gate &&
        c.op != BlendOp::Add) {
        for (int i = 0; i < n; ++i) dst[i] = prepared;
        return;
    }
    CombineSetup plain;
    plain.op = c.op == BlendOp::InvertOver ? BlendOp::Over : c.op;
    KernelFn k = Pick(plain);
    constexpr int kChunk = 256;
    uint32_t buf[kChunk];
    for (int i = 0; i < kChunk; ++i) buf[i] = prepared;
    for (int i = 0; i < n; i += kChunk) {
        int m = n - i < kChunk ? n - i : kChunk;
        k(dst + i, buf, m, gate ? gate + i : nullptr, plain);
    }
}

}  // namespace kitgfx
