// The fused affine span kernels. Layout inside the loop: eight pixels per
// 256-bit register, each split into two registers of 16-bit lanes, "rb"
// (0x00RR00BB) and "ag" (0x00AA00GG), so every multiply is an exact 16-bit
// one. Source coordinates stay in 32.32 fixed point: the integer parts step in
// 64-bit scalar registers (they give the fetch addresses), the fractions step
// as the low 32-bit halves in vector lanes, so every sample position is
// bit-identical to the general path's 64-bit stepping.
//
// Bilinear weights and rounding match the general path: the two rows are
// blended first, floor((top (256 - fy) + bottom fy) / 256), then the two
// columns the same way with fx. The combine arithmetic is the one of blend.h
// (x k / 255 rounded to nearest), with over saturating per channel.
#include "platform/affine_span.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZELK_AFFINE_AVX2 1
#else
#define ZELK_AFFINE_AVX2 0
#endif

namespace kitgfx {
namespace {

bool g_fusedOn = true;

using SpanFn = void (*)(uint32_t*, const uint32_t*, int, int64_t, int64_t, int64_t, int64_t, int,
                        const CombineSetup&);

#if ZELK_AFFINE_AVX2
#define ZELK_AVX2 __attribute__((target("avx2")))

// x k / 255 rounded to nearest, per 16-bit lane (x, k 0..255): with t = x k +
// 128, (t + (t >> 8)) >> 8 equals (t 257) >> 16 for every such t.
ZELK_AVX2 inline __m256i Div255Mul(__m256i x, __m256i k) {
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, k), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// floor((a (256 - w) + b w) / 256) per 16-bit lane (a, b 0..255, w 0..255),
// with w2 = 2 w: that is a + floor((b - a) w / 256), and (b - a) 128 times 2 w
// fits the signed 16 x 16 -> high 16 multiply exactly.
ZELK_AVX2 inline __m256i Lerp16(__m256i a, __m256i b, __m256i w2) {
    return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), w2));
}

// 2 w in both 16-bit halves of each 32-bit lane, w the fraction byte (bits
// 24..31) of the coordinate's low half.
ZELK_AVX2 inline __m256i Weight2(__m256i lo) {
    __m256i f = _mm256_srli_epi32(lo, 24);
    __m256i w = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
    return _mm256_add_epi16(w, w);
}

// The pixel pairs (p[i], p[i + 1]) at four indices, as 64-bit lanes in that order.
ZELK_AVX2 inline long long PairAt(const uint32_t* p, uint32_t i) {
    long long q;
    std::memcpy(&q, p + i, sizeof q);
    return q;
}
ZELK_AVX2 inline __m256 Pairs(const uint32_t* p, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return _mm256_castsi256_ps(_mm256_set_epi64x(PairAt(p, d), PairAt(p, c), PairAt(p, b), PairAt(p, a)));
}

template <BlendOp Op, bool Bilinear, bool Opaque, bool Scaled, bool Bright>
ZELK_AVX2 void SpanAvx2(uint32_t* dst, const uint32_t* src, int stride, int64_t u, int64_t v, int64_t du, int64_t dv,
                        int n, const CombineSetup& c) {
    const __m256i rbMask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i k = _mm256_set1_epi16(static_cast<short>(c.param));
    const __m256i brightRb = _mm256_set1_epi32(static_cast<int>((c.br << 16) | c.bb));
    const __m256i brightAg = _mm256_set1_epi32(static_cast<int>((255u << 16) | c.bg));
    const __m256i max255 = _mm256_set1_epi16(255);
    const uint32_t* bottom = src + stride;
    const uint32_t ustride = static_cast<uint32_t>(stride);

    // Integer parts step in scalar registers (64-bit, exact); the fractions
    // only need the low halves, which step on their own modulo 2^32. Unsigned
    // arithmetic: positions past the span may wrap; they are never fetched.
    uint64_t uu = static_cast<uint64_t>(u), vv = static_cast<uint64_t>(v);
    const uint64_t udu = static_cast<uint64_t>(du), udv = static_cast<uint64_t>(dv);
    __m256i uLo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(uu))),
                                   _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udu)))));
    __m256i vLo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(vv))),
                                   _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udv)))));
    const __m256i suLo = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udu * 8)));
    const __m256i svLo = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udv * 8)));

    for (int i = 0; i < n; i += 8) {
        const int left = n - i;
        // Pixel index of each lane; lanes past the span repeat lane 0 (always inside).
        uint32_t at[8];
        if (left >= 8) {
            for (int j = 0; j < 8; ++j) {
                at[j] = static_cast<uint32_t>(vv >> 32) * ustride + static_cast<uint32_t>(uu >> 32);
                uu += udu;
                vv += udv;
            }
        } else {
            for (int j = 0; j < 8; ++j) {
                at[j] = j < left ? static_cast<uint32_t>(vv >> 32) * ustride + static_cast<uint32_t>(uu >> 32) : at[0];
                uu += udu;
                vv += udv;
            }
        }

        __m256i sRb, sAg;
        if constexpr (Bilinear) {
            // Each lane pair takes a pixel and its right neighbour; lanes in the
            // order {0,1,4,5} and {2,3,6,7} so the even/odd split restores order.
            __m256 ta = Pairs(src, at[0], at[1], at[4], at[5]), tb = Pairs(src, at[2], at[3], at[6], at[7]);
            __m256 ba = Pairs(bottom, at[0], at[1], at[4], at[5]), bb = Pairs(bottom, at[2], at[3], at[6], at[7]);
            __m256i tl = _mm256_castps_si256(_mm256_shuffle_ps(ta, tb, 0x88));
            __m256i tr = _mm256_castps_si256(_mm256_shuffle_ps(ta, tb, 0xDD));
            __m256i bl = _mm256_castps_si256(_mm256_shuffle_ps(ba, bb, 0x88));
            __m256i br = _mm256_castps_si256(_mm256_shuffle_ps(ba, bb, 0xDD));
            const __m256i wx = Weight2(uLo), wy = Weight2(vLo);
            __m256i leftRb = Lerp16(_mm256_and_si256(tl, rbMask), _mm256_and_si256(bl, rbMask), wy);
            __m256i rightRb = Lerp16(_mm256_and_si256(tr, rbMask), _mm256_and_si256(br, rbMask), wy);
            __m256i leftAg = Lerp16(_mm256_srli_epi16(tl, 8), _mm256_srli_epi16(bl, 8), wy);
            __m256i rightAg = Lerp16(_mm256_srli_epi16(tr, 8), _mm256_srli_epi16(br, 8), wy);
            sRb = Lerp16(leftRb, rightRb, wx);
            sAg = Lerp16(leftAg, rightAg, wx);
        } else {
            __m256i s = _mm256_setr_epi32(static_cast<int>(src[at[0]]), static_cast<int>(src[at[1]]),
                                          static_cast<int>(src[at[2]]), static_cast<int>(src[at[3]]),
                                          static_cast<int>(src[at[4]]), static_cast<int>(src[at[5]]),
                                          static_cast<int>(src[at[6]]), static_cast<int>(src[at[7]]));
            sRb = _mm256_and_si256(s, rbMask);
            sAg = _mm256_srli_epi16(s, 8);
        }

        if constexpr (Opaque) sAg = _mm256_or_si256(sAg, _mm256_set1_epi32(0x00FF0000));
        if constexpr (Bright) {
            sRb = Div255Mul(sRb, brightRb);
            sAg = Div255Mul(sAg, brightAg);
        }
        if constexpr (Scaled) {
            sRb = Div255Mul(sRb, k);
            sAg = Div255Mul(sAg, k);
        }

        uint32_t* d = dst + i;
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), lane);
        __m256i out;
        if constexpr (Op == BlendOp::Over && Opaque && !Scaled) {
            out = _mm256_or_si256(sRb, _mm256_slli_epi16(sAg, 8));  // alpha 255: the source replaces
        } else {
            __m256i dp = left >= 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d))
                                   : _mm256_maskload_epi32(reinterpret_cast<const int*>(d), valid);
            if constexpr (Op == BlendOp::Add) {
                out = _mm256_adds_epu8(dp, _mm256_or_si256(sRb, _mm256_slli_epi16(sAg, 8)));
            } else {
                __m256i a = _mm256_srli_epi32(sAg, 16);
                __m256i ia = _mm256_sub_epi16(max255, _mm256_or_si256(a, _mm256_slli_epi32(a, 16)));
                __m256i oRb = _mm256_add_epi16(sRb, Div255Mul(_mm256_and_si256(dp, rbMask), ia));
                __m256i oAg = _mm256_add_epi16(sAg, Div255Mul(_mm256_srli_epi16(dp, 8), ia));
                oRb = _mm256_min_epu16(oRb, max255);
                oAg = _mm256_min_epu16(oAg, max255);
                out = _mm256_or_si256(oRb, _mm256_slli_epi16(oAg, 8));
            }
        }
        if (left >= 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(d), valid, out);

        uLo = _mm256_add_epi32(uLo, suLo);
        vLo = _mm256_add_epi32(vLo, svLo);
    }
}

template <BlendOp Op, bool Bilinear>
SpanFn PickAvx2(bool opaque, bool scaled, bool bright) {
    if (opaque) {
        if (scaled) return bright ? SpanAvx2<Op, Bilinear, true, true, true> : SpanAvx2<Op, Bilinear, true, true, false>;
        return bright ? SpanAvx2<Op, Bilinear, true, false, true> : SpanAvx2<Op, Bilinear, true, false, false>;
    }
    if (scaled) return bright ? SpanAvx2<Op, Bilinear, false, true, true> : SpanAvx2<Op, Bilinear, false, true, false>;
    return bright ? SpanAvx2<Op, Bilinear, false, false, true> : SpanAvx2<Op, Bilinear, false, false, false>;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

bool CanFuseAffine(const CombineSetup& c) {
#if ZELK_AFFINE_AVX2
    return g_fusedOn && (c.op == BlendOp::Over || c.op == BlendOp::Add) && HaveAvx2();
#else
    (void)c;
    return false;
#endif
}

void AffineSpan(uint32_t* dst, const uint32_t* src, int stride, int64_t u, int64_t v, int64_t du, int64_t dv, int n,
                bool bilinear, const CombineSetup& c) {
#if ZELK_AFFINE_AVX2
    if (n <= 0 || c.param == 0) return;
    bool scaled = c.param != 255, bright = c.Bright();
    SpanFn fn;
    if (c.op == BlendOp::Add)
        fn = bilinear ? PickAvx2<BlendOp::Add, true>(c.opaque, scaled, bright)
                      : PickAvx2<BlendOp::Add, false>(c.opaque, scaled, bright);
    else
        fn = bilinear ? PickAvx2<BlendOp::Over, true>(c.opaque, scaled, bright)
                      : PickAvx2<BlendOp::Over, false>(c.opaque, scaled, bright);
    fn(dst, src, stride, u, v, du, dv, n, c);
#else
    (void)dst, (void)src, (void)stride, (void)u, (void)v, (void)du, (void)dv, (void)n, (void)bilinear, (void)c;
#endif
}

void SetFusedAffine(bool on) { g_fusedOn = on; }

}  // namespace kitgfx
