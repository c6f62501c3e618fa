// The fused affine span kernels. Layout inside the loop: eight pixels per
// 256-bit register, each split into two registers of 16-bit lanes, "rb"
// (0x00RR00BB) and "ag" (0x00AA00GG), so every multiply is an exact 16-bit
// one. Source coordinates stay in 32.32 fixed point: the integer parts step in
// 64-bit scalar registers (they give the fetch addresses), the fractions step
// as the low 32-bit halves in vector lanes, so every sample position is
// bit-identical to the general path's 64-bit stepping.
//
// Bilinear weights and rounding match the general path: inside the source the
// top and bottom neighbours are blended first, floor((top (256 - fy) + bottom
// fy) / 256), then the left and right results the same way with fx; a block
// holding clamped samples (a row's ends) blends left and right first, then
// top and bottom, as the general path's clamped sampling does. The combine
// arithmetic is the one of blend.h (x k / 255 rounded to nearest), with over
// saturating per channel.
//
// Two shortcuts give the same pixels with less work: a block whose fetched
// pixels are all clear leaves its targets alone (a clear source changes
// nothing under over, add and multiply), and under plain over a block of
// alpha-255 samples is stored without reading its targets.
#include "platform/affine_span.h"

#include <cstring>
#include <type_traits>

#if defined(__GNUC__) && !defined(__clang__)
// GCC's AVX-512 headers start some results from a self-initialised register,
// which its uninitialised-use analysis flags at every inlined call.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZELK_AFFINE_AVX2 1
#else
#define ZELK_AFFINE_AVX2 0
#endif

namespace kitgfx {
namespace {

bool g_fusedOn = true;
bool g_wideOn = true;

#if ZELK_AFFINE_AVX2
#define ZELK_AVX2 __attribute__((target("avx2")))
#define ZELK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// x k / 255 rounded to nearest, per 16-bit lane (x, k 0..255): with t = x k +
// 128, (t + (t >> 8)) >> 8 equals (t 257) >> 16 for every such t.
ZELK_AVX2_INLINE __m256i Div255Mul(__m256i x, __m256i k) {
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, k), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

// floor((a (256 - w) + b w) / 256) per 16-bit lane (a, b 0..255, w 0..255),
// with w2 = 2 w: that is a + floor((b - a) w / 256), and (b - a) 128 times 2 w
// fits the signed 16 x 16 -> high 16 multiply exactly.
ZELK_AVX2_INLINE __m256i Lerp16(__m256i a, __m256i b, __m256i w2) {
    return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), w2));
}

// 2 w in both 16-bit halves of each 32-bit lane, w the fraction byte (bits
// 24..31) of the coordinate's low half.
ZELK_AVX2_INLINE __m256i Weight2(__m256i lo) {
    __m256i f = _mm256_srli_epi32(lo, 24);
    __m256i w = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
    return _mm256_add_epi16(w, w);
}

// The pixel pairs (p[i], p[i + 1]) at four indices, as 64-bit lanes in that order.
ZELK_AVX2_INLINE long long PairAt(const uint32_t* p, uint32_t i) {
    long long q;
    std::memcpy(&q, p + i, sizeof q);
    return q;
}
ZELK_AVX2_INLINE __m256 Pairs(const uint32_t* p, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return _mm256_castsi256_ps(_mm256_set_epi64x(PairAt(p, d), PairAt(p, c), PairAt(p, b), PairAt(p, a)));
}

// Stores a block of eight target pixels, or the first `left` of them.
ZELK_AVX2_INLINE void Store(uint32_t* d, int left, __m256i valid, __m256i out) {
    if (left >= 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
    else
        _mm256_maskstore_epi32(reinterpret_cast<int*>(d), valid, out);
}

// The eight samples of a block, as rb (0x00RR00BB) and ag (0x00AA00GG) lanes.
// False when every fetched pixel is clear: the samples are all clear then.
struct Block {
    __m256i rb, ag;
};

// Interior block: no clamping. at[j] is the index of lane j's top-left pixel.
template <bool Bilinear, bool Opaque>
ZELK_AVX2_INLINE bool FetchInterior(const uint32_t* src, const uint32_t* bottom, const uint32_t* at, __m256i uLo,
                                    __m256i vLo, Block* out) {
    const __m256i rbMask = _mm256_set1_epi32(0x00FF00FF);
    if constexpr (Bilinear) {
        // Each lane pair takes a pixel and its right neighbour; lanes in the
        // order {0,1,4,5} and {2,3,6,7} so the even/odd split restores order.
        __m256 ta = Pairs(src, at[0], at[1], at[4], at[5]), tb = Pairs(src, at[2], at[3], at[6], at[7]);
        __m256 ba = Pairs(bottom, at[0], at[1], at[4], at[5]), bb = Pairs(bottom, at[2], at[3], at[6], at[7]);
        if constexpr (!Opaque) {
            const __m256i any = _mm256_castps_si256(_mm256_or_ps(_mm256_or_ps(ta, tb), _mm256_or_ps(ba, bb)));
            if (_mm256_testz_si256(any, any)) return false;
        }
        __m256i tl = _mm256_castps_si256(_mm256_shuffle_ps(ta, tb, 0x88));
        __m256i tr = _mm256_castps_si256(_mm256_shuffle_ps(ta, tb, 0xDD));
        __m256i bl = _mm256_castps_si256(_mm256_shuffle_ps(ba, bb, 0x88));
        __m256i br = _mm256_castps_si256(_mm256_shuffle_ps(ba, bb, 0xDD));
        const __m256i wx = Weight2(uLo), wy = Weight2(vLo);
        // Each column first, then across.
        __m256i leftRb = Lerp16(_mm256_and_si256(tl, rbMask), _mm256_and_si256(bl, rbMask), wy);
        __m256i rightRb = Lerp16(_mm256_and_si256(tr, rbMask), _mm256_and_si256(br, rbMask), wy);
        __m256i leftAg = Lerp16(_mm256_srli_epi16(tl, 8), _mm256_srli_epi16(bl, 8), wy);
        __m256i rightAg = Lerp16(_mm256_srli_epi16(tr, 8), _mm256_srli_epi16(br, 8), wy);
        out->rb = Lerp16(leftRb, rightRb, wx);
        out->ag = Lerp16(leftAg, rightAg, wx);
    } else {
        (void)bottom, (void)uLo, (void)vLo;
        __m256i s = _mm256_setr_epi32(static_cast<int>(src[at[0]]), static_cast<int>(src[at[1]]),
                                      static_cast<int>(src[at[2]]), static_cast<int>(src[at[3]]),
                                      static_cast<int>(src[at[4]]), static_cast<int>(src[at[5]]),
                                      static_cast<int>(src[at[6]]), static_cast<int>(src[at[7]]));
        if constexpr (!Opaque) {
            if (_mm256_testz_si256(s, s)) return false;
        }
        out->rb = _mm256_and_si256(s, rbMask);
        out->ag = _mm256_srli_epi16(s, 8);
    }
    return true;
}

// Block of clamped samples: the four neighbours of each lane (nearest: the
// one pixel in p00), each already clamped to the source; lanes past the run
// are clear. Each row first (top-left with top-right by fx, the bottom pair
// the same), then down by fy, as the general path's clamped sampling does.
template <bool Bilinear, bool Opaque>
ZELK_AVX2_INLINE bool FetchClamped(const uint32_t* p00, const uint32_t* p01, const uint32_t* p10, const uint32_t* p11,
                                   __m256i uLo, __m256i vLo, Block* out) {
    const __m256i rbMask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p00));
    if constexpr (Bilinear) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p01));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p10));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p11));
        if constexpr (!Opaque) {
            const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
            if (_mm256_testz_si256(any, any)) return false;
        }
        const __m256i wx = Weight2(uLo), wy = Weight2(vLo);
        __m256i topRb = Lerp16(_mm256_and_si256(a, rbMask), _mm256_and_si256(b, rbMask), wx);
        __m256i botRb = Lerp16(_mm256_and_si256(c, rbMask), _mm256_and_si256(d, rbMask), wx);
        __m256i topAg = Lerp16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8), wx);
        __m256i botAg = Lerp16(_mm256_srli_epi16(c, 8), _mm256_srli_epi16(d, 8), wx);
        out->rb = Lerp16(topRb, botRb, wy);
        out->ag = Lerp16(topAg, botAg, wy);
    } else {
        (void)p01, (void)p10, (void)p11, (void)uLo, (void)vLo;
        if constexpr (!Opaque) {
            if (_mm256_testz_si256(a, a)) return false;
        }
        out->rb = _mm256_and_si256(a, rbMask);
        out->ag = _mm256_srli_epi16(a, 8);
    }
    return true;
}

template <BlendOp Op, bool Bilinear, bool Opaque, bool Scaled, bool Bright>
struct RowKernel {
    const SpanSource& s;
    int64_t du, dv;
    __m256i k, brightRb, brightAg;

    ZELK_AVX2_INLINE RowKernel(const SpanSource& src, int64_t du_, int64_t dv_, const CombineSetup& c)
        : s(src), du(du_), dv(dv_) {
        k = _mm256_set1_epi16(static_cast<short>(c.param));
        brightRb = _mm256_set1_epi32(static_cast<int>((c.br << 16) | c.bb));
        brightAg = _mm256_set1_epi32(static_cast<int>((255u << 16) | c.bg));
    }

    // Combines block b into the targets d[0..min(left, 8)).
    ZELK_AVX2_INLINE void Combine(uint32_t* d, int left, const Block& b) const {
        const __m256i rbMask = _mm256_set1_epi32(0x00FF00FF);
        const __m256i max255 = _mm256_set1_epi16(255);
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        __m256i sRb = b.rb, sAg = b.ag;
        if constexpr (Opaque) sAg = _mm256_or_si256(sAg, _mm256_set1_epi32(0x00FF0000));
        if constexpr (Bright) {
            sRb = Div255Mul(sRb, brightRb);
            sAg = Div255Mul(sAg, brightAg);
        }
        if constexpr (Scaled) {
            sRb = Div255Mul(sRb, k);
            sAg = Div255Mul(sAg, k);
        }
        if constexpr (Op == BlendOp::Over && Opaque && !Scaled) {
            Store(d, left, valid, _mm256_or_si256(sRb, _mm256_slli_epi16(sAg, 8)));  // alpha 255: the source replaces
            return;
        }
        if constexpr (Op == BlendOp::Over && !Scaled) {
            // Eight samples of alpha 255 replace their targets: no target read.
            const __m256i a = _mm256_srli_epi32(sAg, 16);
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, _mm256_set1_epi32(255))) == -1) {
                Store(d, left, valid, _mm256_or_si256(sRb, _mm256_slli_epi16(sAg, 8)));
                return;
            }
        }
        const __m256i dp = left >= 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d))
                                     : _mm256_maskload_epi32(reinterpret_cast<const int*>(d), valid);
        __m256i out;
        if constexpr (Op == BlendOp::Add) {
            out = _mm256_adds_epu8(dp, _mm256_or_si256(sRb, _mm256_slli_epi16(sAg, 8)));
        } else if constexpr (Op == BlendOp::Mul) {
            // colour s (255 - da) + d (255 - sa) + s d, each over 255, the sum
            // saturated; alpha sa + da - sa da / 255.
            const __m256i dRb = _mm256_and_si256(dp, rbMask), dAg = _mm256_srli_epi16(dp, 8);
            const __m256i sa = _mm256_srli_epi32(sAg, 16), da = _mm256_srli_epi32(dAg, 16);
            const __m256i isa = _mm256_sub_epi16(max255, _mm256_or_si256(sa, _mm256_slli_epi32(sa, 16)));
            const __m256i ida = _mm256_sub_epi16(max255, _mm256_or_si256(da, _mm256_slli_epi32(da, 16)));
            const __m256i sdRb = Div255Mul(sRb, dRb), sdAg = Div255Mul(sAg, dAg);
            __m256i oRb = _mm256_add_epi16(_mm256_add_epi16(Div255Mul(sRb, ida), Div255Mul(dRb, isa)), sdRb);
            __m256i oAg = _mm256_add_epi16(_mm256_add_epi16(Div255Mul(sAg, ida), Div255Mul(dAg, isa)), sdAg);
            oRb = _mm256_min_epu16(oRb, max255);
            oAg = _mm256_min_epu16(oAg, max255);
            const __m256i alpha = _mm256_sub_epi16(_mm256_add_epi16(sAg, dAg), sdAg);
            oAg = _mm256_blend_epi16(oAg, alpha, 0xAA);  // the high half of each pixel is its alpha
            out = _mm256_or_si256(oRb, _mm256_slli_epi16(oAg, 8));
        } else {
            __m256i a = _mm256_srli_epi32(sAg, 16);
            __m256i ia = _mm256_sub_epi16(max255, _mm256_or_si256(a, _mm256_slli_epi32(a, 16)));
            __m256i oRb = _mm256_add_epi16(sRb, Div255Mul(_mm256_and_si256(dp, rbMask), ia));
            __m256i oAg = _mm256_add_epi16(sAg, Div255Mul(_mm256_srli_epi16(dp, 8), ia));
            oRb = _mm256_min_epu16(oRb, max255);
            oAg = _mm256_min_epu16(oAg, max255);
            out = _mm256_or_si256(oRb, _mm256_slli_epi16(oAg, 8));
        }
        Store(d, left, valid, out);
    }

    // The fractions of lanes 0..7 at position (u, v), and their step per block.
    ZELK_AVX2_INLINE void Fractions(uint64_t u, uint64_t v, __m256i* uLo, __m256i* vLo, __m256i* suLo,
                                    __m256i* svLo) const {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const uint64_t udu = static_cast<uint64_t>(du), udv = static_cast<uint64_t>(dv);
        *uLo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(u))),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udu)))));
        *vLo = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(v))),
                                _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udv)))));
        *suLo = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udu * 8)));
        *svLo = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(udv * 8)));
    }

    // Targets d[0..n) from the samples at (u, v) + j (du, dv), none clamped.
    // Integer parts step in scalar registers (64-bit, exact); the fractions
    // only need the low halves, which step on their own modulo 2^32. Unsigned
    // arithmetic: positions past the run may wrap; they are never fetched.
    ZELK_AVX2_INLINE void Interior(uint32_t* d, uint64_t uu, uint64_t vv, int n) const {
        const uint32_t* src = s.pixels;
        const uint32_t* bottom = src + s.stride;
        const uint32_t ustride = static_cast<uint32_t>(s.stride);
        const uint64_t udu = static_cast<uint64_t>(du), udv = static_cast<uint64_t>(dv);
        __m256i uLo, vLo, suLo, svLo;
        Fractions(uu, vv, &uLo, &vLo, &suLo, &svLo);
        for (int i = 0; i < n; i += 8, uLo = _mm256_add_epi32(uLo, suLo), vLo = _mm256_add_epi32(vLo, svLo)) {
            const int left = n - i;
            // Pixel index of each lane; lanes past the run repeat lane 0.
            uint32_t at[8];
            if (left >= 8) {
                for (int j = 0; j < 8; ++j) {
                    at[j] = static_cast<uint32_t>(vv >> 32) * ustride + static_cast<uint32_t>(uu >> 32);
                    uu += udu;
                    vv += udv;
                }
            } else {
                for (int j = 0; j < 8; ++j) {
                    at[j] = j < left ? static_cast<uint32_t>(vv >> 32) * ustride + static_cast<uint32_t>(uu >> 32)
                                     : at[0];
                    uu += udu;
                    vv += udv;
                }
            }
            Block b;
            // A clear sample leaves its target as it is under over, add and multiply.
            if (FetchInterior<Bilinear, Opaque>(src, bottom, at, uLo, vLo, &b)) Combine(d + i, left, b);
        }
    }

    // The same for samples clamped to the source's edges, each coordinate on its own.
    ZELK_AVX2_INLINE void Clamped(uint32_t* d, uint64_t uu, uint64_t vv, int n) const {
        const uint32_t* src = s.pixels;
        const int64_t wm = s.width - 1, hm = s.height - 1;
        const uint64_t udu = static_cast<uint64_t>(du), udv = static_cast<uint64_t>(dv);
        auto clamp = [](int64_t x, int64_t hi) { return x < 0 ? 0 : x > hi ? hi : x; };
        __m256i uLo, vLo, suLo, svLo;
        Fractions(uu, vv, &uLo, &vLo, &suLo, &svLo);
        for (int i = 0; i < n; i += 8, uLo = _mm256_add_epi32(uLo, suLo), vLo = _mm256_add_epi32(vLo, svLo)) {
            const int left = n - i, lanes = left < 8 ? left : 8;
            alignas(32) uint32_t p00[8] = {}, p01[8] = {}, p10[8] = {}, p11[8] = {};
            for (int j = 0; j < lanes; ++j) {
                const int64_t x0 = static_cast<int64_t>(uu) >> 32, y0 = static_cast<int64_t>(vv) >> 32;
                const int64_t xa = clamp(x0, wm), ya = clamp(y0, hm);
                const uint32_t* ra = src + static_cast<size_t>(ya) * s.stride;
                p00[j] = ra[xa];
                if constexpr (Bilinear) {
                    const int64_t xb = clamp(x0 + 1, wm), yb = clamp(y0 + 1, hm);
                    const uint32_t* rb = src + static_cast<size_t>(yb) * s.stride;
                    p01[j] = ra[xb];
                    p10[j] = rb[xa];
                    p11[j] = rb[xb];
                }
                uu += udu;
                vv += udv;
            }
            uu += udu * static_cast<uint64_t>(8 - lanes);
            vv += udv * static_cast<uint64_t>(8 - lanes);
            Block b;
            if (FetchClamped<Bilinear, Opaque>(p00, p01, p10, p11, uLo, vLo, &b)) Combine(d + i, left, b);
        }
    }
};

// ---- sixteen pixels a step (AVX-512BW) --------------------------------------------
// The interior of a row sixteen samples at a time, with the arithmetic of the
// eight-lane kernel above lane for lane; the clamped ends keep that kernel.

#define ZELK_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq")))
#define ZELK_AVX512_INLINE __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"), always_inline)) inline

ZELK_AVX512_INLINE __m512i Div255Mul(__m512i x, __m512i k) {
    __m512i t = _mm512_add_epi16(_mm512_mullo_epi16(x, k), _mm512_set1_epi16(128));
    return _mm512_mulhi_epu16(t, _mm512_set1_epi16(257));
}
ZELK_AVX512_INLINE __m512i Lerp16(__m512i a, __m512i b, __m512i w2) {
    return _mm512_add_epi16(a, _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(b, a), 7), w2));
}
ZELK_AVX512_INLINE __m512i Weight2(__m512i lo) {
    __m512i f = _mm512_srli_epi32(lo, 24);
    __m512i w = _mm512_or_si512(f, _mm512_slli_epi32(f, 16));
    return _mm512_add_epi16(w, w);
}
// The low halves of the sixteen 64-bit lanes of a and b, in order.
ZELK_AVX512_INLINE __m512i Low32(__m512i a, __m512i b) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(a)), _mm512_cvtepi64_epi32(b), 1);
}
// (v >> 32) stride + (u >> 32) per 64-bit lane.
ZELK_AVX512_INLINE __m512i Index8(__m512i u, __m512i v, __m512i stride) {
    return _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(v, 32), stride), _mm512_srli_epi64(u, 32));
}
// The pixel pairs (p[i], p[i + 1]) at eight indices, as 64-bit lanes in order.
ZELK_AVX512_INLINE __m512i Pairs8(const uint32_t* p, const uint32_t* at) {
    return _mm512_set_epi64(PairAt(p, at[7]), PairAt(p, at[6]), PairAt(p, at[5]), PairAt(p, at[4]), PairAt(p, at[3]),
                            PairAt(p, at[2]), PairAt(p, at[1]), PairAt(p, at[0]));
}

template <BlendOp Op, bool Bilinear, bool Opaque, bool Scaled, bool Bright>
struct WideKernel {
    const SpanSource& s;
    __m512i k, brightRb, brightAg;
    // j du and j dv for lanes j = 0..7, eight and sixteen steps, the stride.
    __m512i duLanes, dvLanes, su8, sv8, su16, sv16, stride;

    ZELK_AVX512_INLINE WideKernel(const SpanSource& src, int64_t du, int64_t dv, const CombineSetup& c) : s(src) {
        k = _mm512_set1_epi16(static_cast<short>(c.param));
        brightRb = _mm512_set1_epi32(static_cast<int>((c.br << 16) | c.bb));
        brightAg = _mm512_set1_epi32(static_cast<int>((255u << 16) | c.bg));
        const uint64_t udu = static_cast<uint64_t>(du), udv = static_cast<uint64_t>(dv);
        const __m512i lane8 = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
        duLanes = _mm512_mullo_epi64(lane8, _mm512_set1_epi64(static_cast<long long>(udu)));
        dvLanes = _mm512_mullo_epi64(lane8, _mm512_set1_epi64(static_cast<long long>(udv)));
        su8 = _mm512_set1_epi64(static_cast<long long>(udu * 8));
        sv8 = _mm512_set1_epi64(static_cast<long long>(udv * 8));
        su16 = _mm512_add_epi64(su8, su8);
        sv16 = _mm512_add_epi64(sv8, sv8);
        stride = _mm512_set1_epi64(src.stride);
    }

    ZELK_AVX512_INLINE static void Store(uint32_t* d, __mmask16 m, bool full, __m512i out) {
        if (full)
            _mm512_storeu_si512(d, out);
        else
            _mm512_mask_storeu_epi32(d, m, out);
    }

    // Combines the samples (rb, ag lanes) into the targets d[j] for the lanes set in m.
    ZELK_AVX512_INLINE void Combine(uint32_t* d, __mmask16 m, bool full, __m512i sRb, __m512i sAg) const {
        const __m512i rbMask = _mm512_set1_epi32(0x00FF00FF);
        const __m512i max255 = _mm512_set1_epi16(255);
        if constexpr (Opaque) sAg = _mm512_or_si512(sAg, _mm512_set1_epi32(0x00FF0000));
        if constexpr (Bright) {
            sRb = Div255Mul(sRb, brightRb);
            sAg = Div255Mul(sAg, brightAg);
        }
        if constexpr (Scaled) {
            sRb = Div255Mul(sRb, k);
            sAg = Div255Mul(sAg, k);
        }
        if constexpr (Op == BlendOp::Over && Opaque && !Scaled) {
            Store(d, m, full, _mm512_or_si512(sRb, _mm512_slli_epi16(sAg, 8)));
            return;
        }
        if constexpr (Op == BlendOp::Over && !Scaled) {
            const __m512i a = _mm512_srli_epi32(sAg, 16);
            if (_mm512_mask_cmpeq_epi32_mask(m, a, _mm512_set1_epi32(255)) == m) {
                Store(d, m, full, _mm512_or_si512(sRb, _mm512_slli_epi16(sAg, 8)));
                return;
            }
        }
        const __m512i dp = full ? _mm512_loadu_si512(d) : _mm512_maskz_loadu_epi32(m, d);
        __m512i out;
        if constexpr (Op == BlendOp::Add) {
            out = _mm512_adds_epu8(dp, _mm512_or_si512(sRb, _mm512_slli_epi16(sAg, 8)));
        } else if constexpr (Op == BlendOp::Mul) {
            const __m512i dRb = _mm512_and_si512(dp, rbMask), dAg = _mm512_srli_epi16(dp, 8);
            const __m512i sa = _mm512_srli_epi32(sAg, 16), da = _mm512_srli_epi32(dAg, 16);
            const __m512i isa = _mm512_sub_epi16(max255, _mm512_or_si512(sa, _mm512_slli_epi32(sa, 16)));
            const __m512i ida = _mm512_sub_epi16(max255, _mm512_or_si512(da, _mm512_slli_epi32(da, 16)));
            const __m512i sdRb = Div255Mul(sRb, dRb), sdAg = Div255Mul(sAg, dAg);
            __m512i oRb = _mm512_add_epi16(_mm512_add_epi16(Div255Mul(sRb, ida), Div255Mul(dRb, isa)), sdRb);
            __m512i oAg = _mm512_add_epi16(_mm512_add_epi16(Div255Mul(sAg, ida), Div255Mul(dAg, isa)), sdAg);
            oRb = _mm512_min_epu16(oRb, max255);
            oAg = _mm512_min_epu16(oAg, max255);
            const __m512i alpha = _mm512_sub_epi16(_mm512_add_epi16(sAg, dAg), sdAg);
            oAg = _mm512_mask_blend_epi16(0xAAAAAAAAu, oAg, alpha);  // the high half of each pixel is its alpha
            out = _mm512_or_si512(oRb, _mm512_slli_epi16(oAg, 8));
        } else {
            __m512i a = _mm512_srli_epi32(sAg, 16);
            __m512i ia = _mm512_sub_epi16(max255, _mm512_or_si512(a, _mm512_slli_epi32(a, 16)));
            __m512i oRb = _mm512_add_epi16(sRb, Div255Mul(_mm512_and_si512(dp, rbMask), ia));
            __m512i oAg = _mm512_add_epi16(sAg, Div255Mul(_mm512_srli_epi16(dp, 8), ia));
            oRb = _mm512_min_epu16(oRb, max255);
            oAg = _mm512_min_epu16(oAg, max255);
            out = _mm512_or_si512(oRb, _mm512_slli_epi16(oAg, 8));
        }
        Store(d, m, full, out);
    }

    // Targets d[0..n) from the samples at (u, v) + j (du, dv), none clamped.
    ZELK_AVX512_INLINE void Interior(uint32_t* d, uint64_t uu, uint64_t vv, int n) const {
        const __m512i rbMask = _mm512_set1_epi32(0x00FF00FF);
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        const uint32_t* src = s.pixels;
        const uint32_t* bottom = src + s.stride;
        // The positions of lanes 0-7 and 8-15 in 64-bit lanes, stepping
        // exactly; their low halves are the fractions.
        __m512i uA = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(uu)), duLanes);
        __m512i vA = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(vv)), dvLanes);
        __m512i uB = _mm512_add_epi64(uA, su8), vB = _mm512_add_epi64(vA, sv8);
        for (int i = 0; i < n; i += 16, uA = _mm512_add_epi64(uA, su16), uB = _mm512_add_epi64(uB, su16),
                 vA = _mm512_add_epi64(vA, sv16), vB = _mm512_add_epi64(vB, sv16)) {
            const int left = n - i;
            const bool full = left >= 16;
            const __mmask16 m = full ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
            const __m512i uLo = Low32(uA, uB), vLo = Low32(vA, vB);
            // Pixel index of each lane, (v >> 32) stride + (u >> 32) modulo 2^32;
            // lanes past the run repeat lane 0.
            __m512i idx = Low32(Index8(uA, vA, stride), Index8(uB, vB, stride));
            if (!full) idx = _mm512_mask_mov_epi32(_mm512_permutexvar_epi32(_mm512_setzero_si512(), idx), m, idx);
            alignas(64) uint32_t at[16];
            _mm512_store_si512(at, idx);
            __m512i sRb, sAg;
            if constexpr (Bilinear) {
                const __m512i ta = Pairs8(src, at), tb = Pairs8(src, at + 8);
                const __m512i ba = Pairs8(bottom, at), bb = Pairs8(bottom, at + 8);
                if constexpr (!Opaque) {
                    const __m512i any = _mm512_or_si512(_mm512_or_si512(ta, tb), _mm512_or_si512(ba, bb));
                    if (_mm512_test_epi32_mask(any, any) == 0) continue;  // all clear: targets stay
                }
                const __m512i tl = _mm512_permutex2var_epi32(ta, even, tb), tr = _mm512_permutex2var_epi32(ta, odd, tb);
                const __m512i bl = _mm512_permutex2var_epi32(ba, even, bb), br = _mm512_permutex2var_epi32(ba, odd, bb);
                const __m512i wx = Weight2(uLo), wy = Weight2(vLo);
                // Each column first, then across.
                __m512i leftRb = Lerp16(_mm512_and_si512(tl, rbMask), _mm512_and_si512(bl, rbMask), wy);
                __m512i rightRb = Lerp16(_mm512_and_si512(tr, rbMask), _mm512_and_si512(br, rbMask), wy);
                __m512i leftAg = Lerp16(_mm512_srli_epi16(tl, 8), _mm512_srli_epi16(bl, 8), wy);
                __m512i rightAg = Lerp16(_mm512_srli_epi16(tr, 8), _mm512_srli_epi16(br, 8), wy);
                sRb = Lerp16(leftRb, rightRb, wx);
                sAg = Lerp16(leftAg, rightAg, wx);
            } else {
                const __m512i p = _mm512_setr_epi32(
                    static_cast<int>(src[at[0]]), static_cast<int>(src[at[1]]), static_cast<int>(src[at[2]]),
                    static_cast<int>(src[at[3]]), static_cast<int>(src[at[4]]), static_cast<int>(src[at[5]]),
                    static_cast<int>(src[at[6]]), static_cast<int>(src[at[7]]), static_cast<int>(src[at[8]]),
                    static_cast<int>(src[at[9]]), static_cast<int>(src[at[10]]), static_cast<int>(src[at[11]]),
                    static_cast<int>(src[at[12]]), static_cast<int>(src[at[13]]), static_cast<int>(src[at[14]]),
                    static_cast<int>(src[at[15]]));
                if constexpr (!Opaque) {
                    if (_mm512_test_epi32_mask(p, p) == 0) continue;
                }
                sRb = _mm512_and_si512(p, rbMask);
                sAg = _mm512_srli_epi16(p, 8);
            }
            Combine(d + i, m, full, sRb, sAg);
        }
    }
};

// Rows: clamped ends on the eight-lane kernel, the interior on the one chosen.
template <BlendOp Op, bool Bilinear, bool Opaque, bool Scaled, bool Bright>
struct Avx2Row {
    static ZELK_AVX2 void Run(const AffineRowJob* rows, int count, const SpanSource& s, int64_t du, int64_t dv,
                              const CombineSetup& c) {
        if (c.param == 0) return;
        const RowKernel<Op, Bilinear, Opaque, Scaled, Bright> kernel(s, du, dv, c);
        for (int r = 0; r < count; ++r) {
            const AffineRowJob& j = rows[r];
            if (j.first > 0) kernel.Clamped(j.dst, At(0, j.u, du), At(0, j.v, dv), j.first);
            if (j.last > j.first)
                kernel.Interior(j.dst + j.first, At(j.first, j.u, du), At(j.first, j.v, dv), j.last - j.first);
            if (j.n > j.last) kernel.Clamped(j.dst + j.last, At(j.last, j.u, du), At(j.last, j.v, dv), j.n - j.last);
        }
    }
    // Sample j sits at (u, v) + j (du, dv), exactly, in 64-bit arithmetic.
    static uint64_t At(int j, int64_t p, int64_t step) {
        return static_cast<uint64_t>(p) + static_cast<uint64_t>(step) * static_cast<uint64_t>(j);
    }
};

template <BlendOp Op, bool Bilinear, bool Opaque, bool Scaled, bool Bright>
struct Avx512Row {
    static ZELK_AVX512 void Run(const AffineRowJob* rows, int count, const SpanSource& s, int64_t du, int64_t dv,
                                const CombineSetup& c) {
        if (c.param == 0) return;
        using Narrow = Avx2Row<Op, Bilinear, Opaque, Scaled, Bright>;
        const RowKernel<Op, Bilinear, Opaque, Scaled, Bright> ends(s, du, dv, c);
        const WideKernel<Op, Bilinear, Opaque, Scaled, Bright> wide(s, du, dv, c);
        for (int r = 0; r < count; ++r) {
            const AffineRowJob& j = rows[r];
            if (j.first > 0) ends.Clamped(j.dst, Narrow::At(0, j.u, du), Narrow::At(0, j.v, dv), j.first);
            if (j.last > j.first)
                wide.Interior(j.dst + j.first, Narrow::At(j.first, j.u, du), Narrow::At(j.first, j.v, dv),
                              j.last - j.first);
            if (j.n > j.last)
                ends.Clamped(j.dst + j.last, Narrow::At(j.last, j.u, du), Narrow::At(j.last, j.v, dv), j.n - j.last);
        }
    }
};

template <template <BlendOp, bool, bool, bool, bool> class Row, BlendOp Op, bool Bilinear>
AffineRowFn PickRow(bool opaque, bool scaled, bool bright) {
    if (opaque) {
        if (scaled) return bright ? Row<Op, Bilinear, true, true, true>::Run : Row<Op, Bilinear, true, true, false>::Run;
        return bright ? Row<Op, Bilinear, true, false, true>::Run : Row<Op, Bilinear, true, false, false>::Run;
    }
    if (scaled) return bright ? Row<Op, Bilinear, false, true, true>::Run : Row<Op, Bilinear, false, true, false>::Run;
    return bright ? Row<Op, Bilinear, false, false, true>::Run : Row<Op, Bilinear, false, false, false>::Run;
}

template <template <BlendOp, bool, bool, bool, bool> class Row>
AffineRowFn PickRow(bool bilinear, const CombineSetup& c) {
    const bool scaled = c.param != 255, bright = c.Bright();
    auto pick = [&](auto op) -> AffineRowFn {
        constexpr BlendOp kOp = decltype(op)::value;
        return bilinear ? PickRow<Row, kOp, true>(c.opaque, scaled, bright)
                        : PickRow<Row, kOp, false>(c.opaque, scaled, bright);
    };
    switch (c.op) {
        case BlendOp::Over: return pick(std::integral_constant<BlendOp, BlendOp::Over>());
        case BlendOp::Add: return pick(std::integral_constant<BlendOp, BlendOp::Add>());
        case BlendOp::Mul: return pick(std::integral_constant<BlendOp, BlendOp::Mul>());
        default: return nullptr;
    }
}

bool HaveAvx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return have;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

AffineRowFn PickAffineRow(bool bilinear, const CombineSetup& c) {
#if ZELK_AFFINE_AVX2
    if (!g_fusedOn || !HaveAvx2()) return nullptr;
    if (g_wideOn && HaveAvx512()) return PickRow<Avx512Row>(bilinear, c);
    return PickRow<Avx2Row>(bilinear, c);
#else
    (void)bilinear, (void)c;
    return nullptr;
#endif
}

void SetFusedAffine(bool on) { g_fusedOn = on; }
void SetWideAffine(bool on) { g_wideOn = on; }

}  // namespace kitgfx
