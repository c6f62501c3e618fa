// Drawing: graphs (plain, part, stretched, rotated, four-corner, tiled, through
// a rule), shapes and coverage masks. Each draw works out, row by row, which
// target pixels it covers inside the draw area, fetches the source pixels for
// that span and hands them to the one combine step (EmitSpan).
//
// Geometry: a target pixel (X, Y) is covered when its centre (X + 0.5, Y + 0.5)
// falls inside the drawn shape. Nearest sampling takes the source pixel under
// the mapped centre; bilinear sampling blends the four nearest source pixels,
// clamped to the drawn graph's own rectangle so cells never bleed into each other.
#include <pixman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/affine_span.h"
#include "platform/graph_internal.h"
#include "platform/image_codec.h"
#include "platform/kit_graph.h"

namespace kitgfx {
namespace {

constexpr double kHuge = 1e9;  // coordinates beyond this are clamped before use

// ---- pixman fast path ----------------------------------------------------------------

// pixman images over graph and screen pixels, kept between draws. An image
// only wraps the memory it was made for, so an entry is reused only when the
// address, size, stride and format all match (a buffer freed and made again
// at the same place with the same shape is the same image). Direct-mapped on
// the address.
}  // namespace

size_t PixmanCacheSlot(const Surface& s, bool opaque) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(s.pixels);
    return ((p >> 4) ^ (p >> 12) ^ (p >> 20) ^ static_cast<uintptr_t>(s.width) * 31 ^ static_cast<uintptr_t>(opaque)) %
           kPixmanCacheSlots;
}

namespace {

class PixmanImageCache {
public:
    PixmanImageCache() = default;
    PixmanImageCache(const PixmanImageCache&) = delete;
    PixmanImageCache& operator=(const PixmanImageCache&) = delete;
    ~PixmanImageCache() {
        for (Entry& e : slots_)
            if (e.image) pixman_image_unref(e.image);
        for (pixman_image_t* m : masks_)
            if (m) pixman_image_unref(m);
    }
    pixman_image_t* Image(const Surface& s, bool opaque) {
        Entry& e = slots_[PixmanCacheSlot(s, opaque)];
        if (e.image && e.pixels == s.pixels && e.width == s.width && e.height == s.height && e.stride == s.stride &&
            e.opaque == opaque)
            return e.image;
        if (e.image) pixman_image_unref(e.image);
        e.pixels = s.pixels;
        e.width = s.width;
        e.height = s.height;
        e.stride = s.stride;
        e.opaque = opaque;
        e.image = pixman_image_create_bits(opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, s.width, s.height, s.pixels,
                                           s.stride * 4);
        return e.image;
    }
    // A solid mask of alpha param / 255.
    pixman_image_t* Mask(uint32_t param) {
        pixman_image_t*& m = masks_[param & 255];
        if (!m) {
            pixman_color_t col{0, 0, 0, static_cast<uint16_t>(param * 257)};
            m = pixman_image_create_solid_fill(&col);
        }
        return m;
    }

private:
    struct Entry {
        pixman_image_t* image = nullptr;
        uint32_t* pixels = nullptr;
        int width = 0, height = 0, stride = 0;
        bool opaque = false;
    };
    Entry slots_[kPixmanCacheSlots];
    pixman_image_t* masks_[256] = {};
};
PixmanImageCache& PixmanImages() {
    static PixmanImageCache cache;
    return cache;
}

// Unscaled add, and over where the combine step has no vector over, at full
// brightness without the mask screen go to pixman.
bool PixmanBlit(const Target& t, const Surface& src, int sx, int sy, int dx, int dy, int w, int h,
                const CombineSetup& c) {
    DrawState* s = State();
    if (c.Bright() || (s->useMask && s->maskExists)) return false;
    if (c.op != BlendOp::Over && c.op != BlendOp::Add) return false;
    if (c.op == BlendOp::Over && !c.opaque && VectorOver()) return false;
    if (c.opaque && c.op == BlendOp::Over && c.param == 255) {
        for (int y = 0; y < h; ++y) {
            const uint32_t* sr = src.pixels + static_cast<size_t>(sy + y) * src.stride + sx;
            CopyOpaque(t.surface.pixels + static_cast<size_t>(dy + y) * t.surface.stride + dx, sr, w);
        }
        return true;
    }
    PixmanImageCache& cache = PixmanImages();
    // The source and the target can fall into the same slot of the cache:
    // taking the target's image would then release the source's, so the
    // source is held for the draw.
    pixman_image_t* si = cache.Image(src, c.opaque);
    if (!si) return false;
    pixman_image_ref(si);
    pixman_image_t* di = cache.Image(t.surface, false);
    pixman_image_t* m = c.param == 255 ? nullptr : cache.Mask(c.param);
    const bool drawn = di && (c.param == 255 || m);
    if (drawn) {
        const pixman_op_t op = c.op == BlendOp::Add ? PIXMAN_OP_ADD : PIXMAN_OP_OVER;
        pixman_image_composite32(op, si, m, di, sx, sy, 0, 0, dx, dy, w, h);
    }
    pixman_image_unref(si);
    return drawn;
}

// ---- plain copies ----------------------------------------------------------------------

// Draws the w x h block of src at (sx, sy) with its top-left at (dx, dy).
void Blit(const Target& t, const Surface& src, int sx, int sy, int w, int h, int64_t dx, int64_t dy,
          const CombineSetup& c) {
    // Clip the source block to the source, then the target block to the clip.
    int64_t x1 = std::max<int64_t>(dx, t.clip.x1), y1 = std::max<int64_t>(dy, t.clip.y1);
    int64_t x2 = std::min<int64_t>(dx + w, t.clip.x2), y2 = std::min<int64_t>(dy + h, t.clip.y2);
    if (x2 <= x1 || y2 <= y1) return;
    int ox = static_cast<int>(x1 - dx), oy = static_cast<int>(y1 - dy);
    int bw = static_cast<int>(x2 - x1), bh = static_cast<int>(y2 - y1);
    if (PixmanBlit(t, src, sx + ox, sy + oy, static_cast<int>(x1), static_cast<int>(y1), bw, bh, c)) return;
    if (!(State()->useMask && State()->maskExists)) {
        CombineRect(t.surface.pixels + static_cast<size_t>(y1) * t.surface.stride + x1, t.surface.stride,
                    src.pixels + static_cast<size_t>(sy + oy) * src.stride + sx + ox, src.stride, bw, bh, c);
        return;
    }
    for (int y = 0; y < bh; ++y) {
        const uint32_t* row = src.pixels + static_cast<size_t>(sy + oy + y) * src.stride + sx + ox;
        EmitSpan(t, static_cast<int>(x1), static_cast<int>(y1) + y, bw, row, c);
    }
}

// ---- affine mapping -------------------------------------------------------------------

// Maps source (u, v) to target (x, y): x = a u + b v + c, y = d u + e v + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    bool Invert(Affine* out) const {
        double det = a * e - b * d;
        if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
        out->a = e / det;
        out->b = -b / det;
        out->d = -d / det;
        out->e = a / det;
        out->c = -(out->a * c + out->b * f);
        out->f = -(out->d * c + out->e * f);
        return true;
    }
};

inline uint32_t Lerp2(uint32_t p, uint32_t q, uint32_t t) {  // t 0..256
    uint32_t rb = (((p & 0x00FF00FFu) * (256 - t) + (q & 0x00FF00FFu) * t) >> 8) & 0x00FF00FFu;
    uint32_t ag = ((((p >> 8) & 0x00FF00FFu) * (256 - t) + ((q >> 8) & 0x00FF00FFu) * t)) & 0xFF00FF00u;
    return rb | ag;
}

constexpr int kFrac = 32;
constexpr int64_t kOne = int64_t{1} << kFrac;

template <bool Bilinear>
inline uint32_t SampleClamped(const Surface& src, int64_t u, int64_t v) {
    const int wm = src.width - 1, hm = src.height - 1;
    if constexpr (!Bilinear) {
        int x = static_cast<int>(std::clamp<int64_t>(u >> kFrac, 0, wm));
        int y = static_cast<int>(std::clamp<int64_t>(v >> kFrac, 0, hm));
        return src.pixels[static_cast<size_t>(y) * src.stride + x];
    } else {
        int64_t ub = u - kOne / 2, vb = v - kOne / 2;
        int64_t x0 = ub >> kFrac, y0 = vb >> kFrac;
        uint32_t fx = static_cast<uint32_t>((ub >> (kFrac - 8)) & 255);
        uint32_t fy = static_cast<uint32_t>((vb >> (kFrac - 8)) & 255);
        int xa = static_cast<int>(std::clamp<int64_t>(x0, 0, wm));
        int xb = static_cast<int>(std::clamp<int64_t>(x0 + 1, 0, wm));
        int ya = static_cast<int>(std::clamp<int64_t>(y0, 0, hm));
        int yb = static_cast<int>(std::clamp<int64_t>(y0 + 1, 0, hm));
        const uint32_t* ra = src.pixels + static_cast<size_t>(ya) * src.stride;
        const uint32_t* rb = src.pixels + static_cast<size_t>(yb) * src.stride;
        return Lerp2(Lerp2(ra[xa], ra[xb], fx), Lerp2(rb[xa], rb[xb], fx), fy);
    }
}

// True when sample i needs no clamping (all four bilinear neighbours inside).
inline bool Interior(const Surface& src, int64_t u, int64_t v, bool bilinear) {
    int64_t x0, y0;
    if (bilinear) {
        x0 = (u - kOne / 2) >> kFrac;
        y0 = (v - kOne / 2) >> kFrac;
        return x0 >= 0 && y0 >= 0 && x0 + 1 < src.width && y0 + 1 < src.height;
    }
    x0 = u >> kFrac;
    y0 = v >> kFrac;
    return x0 >= 0 && y0 >= 0 && x0 < src.width && y0 < src.height;
}

// The samples i in [*first, *last) of a row of n need no clamping. The samples
// lie on a line, so the ones needing clamps sit at the two ends.
void InteriorRange(const Surface& src, int64_t u, int64_t v, int64_t du, int64_t dv, int n, bool bilinear, int* first,
                   int* last) {
    int f = 0, l = n;
    while (f < l && !Interior(src, u + du * f, v + dv * f, bilinear)) ++f;
    while (l > f && !Interior(src, u + du * (l - 1), v + dv * (l - 1), bilinear)) --l;
    *first = f;
    *last = l;
}

template <bool Bilinear>
void SampleRow(const Surface& src, int64_t u, int64_t v, int64_t du, int64_t dv, int n, uint32_t* out) {
    int first, last;
    InteriorRange(src, u, v, du, dv, n, Bilinear, &first, &last);
    for (int i = 0; i < first; ++i) out[i] = SampleClamped<Bilinear>(src, u + du * i, v + dv * i);
    for (int i = last; i < n; ++i) out[i] = SampleClamped<Bilinear>(src, u + du * i, v + dv * i);
    const uint32_t* base = src.pixels;
    const size_t stride = static_cast<size_t>(src.stride);
    u += du * first;
    v += dv * first;
    if constexpr (!Bilinear) {
        for (int i = first; i < last; ++i, u += du, v += dv)
            out[i] = base[static_cast<size_t>(v >> kFrac) * stride + static_cast<size_t>(u >> kFrac)];
    } else {
        u -= kOne / 2;
        v -= kOne / 2;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (int i = first; i < last; ++i, u += du, v += dv) {
            const uint32_t* p = base + static_cast<size_t>(v >> kFrac) * stride + static_cast<size_t>(u >> kFrac);
            int fx = static_cast<int>(static_cast<uint32_t>(u >> (kFrac - 8)) & 255);
            int fy = static_cast<int>(static_cast<uint32_t>(v >> (kFrac - 8)) & 255);
            // Both rows as 16-bit lanes [left, right], blended vertically, then horizontally.
            __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            __m128i bot = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)), zero);
            __m128i col = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(256 - fy))),
                                        _mm_mullo_epi16(bot, _mm_set1_epi16(static_cast<short>(fy))));
            col = _mm_srli_epi16(col, 8);
            __m128i wx = _mm_set_epi16(short(fx), short(fx), short(fx), short(fx), short(256 - fx), short(256 - fx),
                                       short(256 - fx), short(256 - fx));
            __m128i h = _mm_mullo_epi16(col, wx);
            h = _mm_add_epi16(h, _mm_unpackhi_epi64(h, h));
            h = _mm_srli_epi16(h, 8);
            out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
        }
#else
        for (int i = first; i < last; ++i, u += du, v += dv) {
            const uint32_t* p = base + static_cast<size_t>(v >> kFrac) * stride + static_cast<size_t>(u >> kFrac);
            uint32_t fx = static_cast<uint32_t>(u >> (kFrac - 8)) & 255;
            uint32_t fy = static_cast<uint32_t>(v >> (kFrac - 8)) & 255;
            out[i] = Lerp2(Lerp2(p[0], p[1], fx), Lerp2(p[stride], p[stride + 1], fx), fy);
        }
#endif
    }
}

// True when two surfaces share any pixel memory.
bool Overlap(const Surface& a, const Surface& b) {
    auto end = [](const Surface& s) { return s.pixels + static_cast<size_t>(s.height - 1) * s.stride + s.width; };
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
    return std::less<const uint32_t*>()(a.pixels, end(b)) && std::less<const uint32_t*>()(b.pixels, end(a));
}

// std::ceil, std::floor and std::llround for |x| <= 1e15, without library calls
// (the row setup of every affine draw takes a few of each).
// The adjustments are flag arithmetic, not branches: they depend on the
// fractions, which no branch predictor can guess.
inline int64_t CeilInt(double x) {
    const int64_t t = static_cast<int64_t>(x);  // toward zero, exact
    return t + static_cast<int64_t>(static_cast<double>(t) < x);
}
inline int64_t FloorInt(double x) {
    const int64_t t = static_cast<int64_t>(x);
    return t - static_cast<int64_t>(static_cast<double>(t) > x);
}
// Half away from zero, as std::llround; the fraction x - trunc(x) is exact.
inline int64_t RoundInt(double x) {
    if (!(std::fabs(x) <= 1e15)) return std::llround(x);
    const int64_t t = static_cast<int64_t>(x);
    const double f = x - static_cast<double>(t);
    return t + static_cast<int64_t>(f >= 0.5) - static_cast<int64_t>(f <= -0.5);
}

// Narrows the pixel range [*x1, *x2) to the pixels X whose centre p = X + 0.5
// satisfies lo <= k p + m < hi.
inline void NarrowPixels(double k, double m, double lo, double hi, int64_t* x1, int64_t* x2) {
    if (k == 0) {
        if (m < lo || m >= hi) *x2 = *x1;  // empty
        return;
    }
    double a = std::clamp((lo - m) / k, -1e12, 1e12), b = std::clamp((hi - m) / k, -1e12, 1e12);
    int64_t from, to;
    if (k > 0) {  // p in [a, b)
        from = CeilInt(a - 0.5);
        to = CeilInt(b - 0.5);
    } else {  // p in (b, a]
        from = FloorInt(b - 0.5) + 1;
        to = FloorInt(a - 0.5) + 1;
    }
    *x1 = std::max(*x1, from);
    *x2 = std::min(*x2, to);
}

// Draws src mapped by fwd (source -> target) into the target.
void DrawAffine(const Target& t, const Surface& src, const Affine& fwd, bool bilinear, const CombineSetup& c) {
    Affine inv;
    if (src.width <= 0 || src.height <= 0 || !fwd.Invert(&inv)) return;
    // Bounding box of the mapped source rectangle.
    double xs[4], ys[4];
    const double us[4] = {0, double(src.width), double(src.width), 0};
    const double vs[4] = {0, 0, double(src.height), double(src.height)};
    for (int i = 0; i < 4; ++i) {
        xs[i] = fwd.a * us[i] + fwd.b * vs[i] + fwd.c;
        ys[i] = fwd.d * us[i] + fwd.e * vs[i] + fwd.f;
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return;
    }
    // Rows and columns of the bounding box (one pixel of slack) within the clip.
    auto lowEdge = [](double v, int clip) {
        return static_cast<int>(std::max<double>(clip, std::floor(std::max(v, -kHuge)) - 1));
    };
    auto highEdge = [](double v, int clip) {
        return static_cast<int>(std::min<double>(clip, std::ceil(std::min(v, kHuge)) + 1));
    };
    int bx1 = lowEdge(*std::min_element(xs, xs + 4), t.clip.x1);
    int bx2 = highEdge(*std::max_element(xs, xs + 4), t.clip.x2);
    int yStart = lowEdge(*std::min_element(ys, ys + 4), t.clip.y1);
    int yEnd = highEdge(*std::max_element(ys, ys + 4), t.clip.y2);
    if (bx2 <= bx1 || yEnd <= yStart) return;
    int64_t du = std::llround(inv.a * kOne), dv = std::llround(inv.d * kOne);
    // The fused kernel reads and writes in one pass, so a graph drawn onto its
    // own pixels keeps the general path (which samples a whole row first).
    AffineRowFn fused = nullptr;
    if (!(State()->useMask && State()->maskExists) && !Overlap(t.surface, src)) fused = PickAffineRow(bilinear, c);
    SpanSource source;
    source.pixels = src.pixels;
    source.stride = src.stride;
    source.width = src.width;
    source.height = src.height;
    const int64_t half = bilinear ? kOne / 2 : 0;
    // Rows are set up a batch at a time, then drawn: the set-ups (a few
    // divisions and roundings each) do not depend on each other and overlap.
    constexpr int kBatch = 32;
    AffineRowJob jobs[kBatch];
    int rowY[kBatch], rowX[kBatch];
    for (int y0 = yStart; y0 < yEnd; y0 += kBatch) {
        int count = 0;
        for (int y = y0; y < std::min(yEnd, y0 + kBatch); ++y) {
            double py = y + 0.5;
            double uc = inv.b * py + inv.c, vc = inv.e * py + inv.f;  // u = inv.a px + uc
            int64_t from = bx1, to = bx2;
            NarrowPixels(inv.a, uc, 0, src.width, &from, &to);
            NarrowPixels(inv.d, vc, 0, src.height, &from, &to);
            if (to <= from) continue;
            AffineRowJob& j = jobs[count];
            rowY[count] = y;
            rowX[count] = static_cast<int>(from);
            ++count;
            j.n = static_cast<int>(to - from);
            double px = static_cast<double>(from) + 0.5;
            j.u = RoundInt((inv.a * px + uc) * kOne);
            j.v = RoundInt((inv.d * px + vc) * kOne);
        }
        if (fused) {
            for (int i = 0; i < count; ++i) {
                AffineRowJob& j = jobs[i];
                InteriorRange(src, j.u, j.v, du, dv, j.n, bilinear, &j.first, &j.last);
                j.dst = t.surface.pixels + static_cast<size_t>(rowY[i]) * t.surface.stride + rowX[i];
                j.u -= half;
                j.v -= half;
            }
            fused(jobs, count, source, du, dv, c);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const AffineRowJob& j = jobs[i];
            uint32_t* row = ScratchRow(j.n);
            if (bilinear)
                SampleRow<true>(src, j.u, j.v, du, dv, j.n, row);
            else
                SampleRow<false>(src, j.u, j.v, du, dv, j.n, row);
            EmitSpan(t, rowX[i], rowY[i], j.n, row, c);
        }
    }
}

bool Bilinear() { return State()->filter != KIT_FILTER_NEAREST; }

// Source point (ox, oy) of the graph at target (x, y), scaled and turned about it.
Affine RotatedMapping(double x, double y, double ox, double oy, double sx, double sy, double angle, bool flip) {
    double cs = std::cos(angle), sn = std::sin(angle);
    double fx = flip ? -sx : sx;
    Affine m;
    m.a = cs * fx;
    m.b = -sn * sy;
    m.d = sn * fx;
    m.e = cs * sy;
    m.c = x - (m.a * ox + m.b * oy);
    m.f = y - (m.d * ox + m.e * oy);
    return m;
}

// An exact unscaled, unrotated placement at whole pixels goes to the blit.
bool IsPlainPlacement(const Affine& m, int* dx, int* dy) {
    if (m.a != 1 || m.b != 0 || m.d != 0 || m.e != 1) return false;
    if (m.c != std::floor(m.c) || m.f != std::floor(m.f) || std::fabs(m.c) > kHuge || std::fabs(m.f) > kHuge)
        return false;
    *dx = static_cast<int>(m.c);
    *dy = static_cast<int>(m.f);
    return true;
}

void DrawMapped(const Target& t, const Surface& src, const Affine& m, const CombineSetup& c) {
    int dx, dy;
    if (IsPlainPlacement(m, &dx, &dy)) {
        Blit(t, src, 0, 0, src.width, src.height, dx, dy, c);
        return;
    }
    DrawAffine(t, src, m, Bilinear(), c);
}

// Common prologue: the target and the graph's view.
bool Begin(int graph, Target* t, Surface* src) {
    if (!State()) return false;
    GraphObject* g = FindGraph(graph);
    if (!g || !CurrentTarget(t)) return false;
    *src = g->View();
    return true;
}

// ---- projective mapping ----------------------------------------------------------------

struct Homography {
    double m[9];  // row-major 3x3
};

// The mapping of the unit square onto the quad p0..p3 (corners of (0,0), (1,0), (1,1), (0,1)).
bool SquareToQuad(const double* qx, const double* qy, Homography* h) {
    double dx1 = qx[1] - qx[2], dx2 = qx[3] - qx[2], dx3 = qx[0] - qx[1] + qx[2] - qx[3];
    double dy1 = qy[1] - qy[2], dy2 = qy[3] - qy[2], dy3 = qy[0] - qy[1] + qy[2] - qy[3];
    double g = 0, hh = 0;
    if (dx3 != 0 || dy3 != 0) {
        double det = dx1 * dy2 - dx2 * dy1;
        if (std::fabs(det) < 1e-12) return false;
        g = (dx3 * dy2 - dx2 * dy3) / det;
        hh = (dx1 * dy3 - dx3 * dy1) / det;
    }
    double* m = h->m;
    m[0] = qx[1] - qx[0] + g * qx[1];
    m[1] = qx[3] - qx[0] + hh * qx[3];
    m[2] = qx[0];
    m[3] = qy[1] - qy[0] + g * qy[1];
    m[4] = qy[3] - qy[0] + hh * qy[3];
    m[5] = qy[0];
    m[6] = g;
    m[7] = hh;
    m[8] = 1;
    return true;
}

bool Invert3(const Homography& a, Homography* out) {
    const double* m = a.m;
    double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
    double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    double* r = out->m;
    r[0] = c00 / det;
    r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    r[3] = c01 / det;
    r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    r[6] = c02 / det;
    r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

void DrawQuad(const Target& t, const Surface& src, const double* qx, const double* qy, bool bilinear,
              const CombineSetup& c) {
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(qx[i]) || !std::isfinite(qy[i]) || std::fabs(qx[i]) > kHuge || std::fabs(qy[i]) > kHuge)
            return;
    // A parallelogram is an affine mapping: take the exact, faster path.
    if (qx[0] - qx[1] + qx[2] - qx[3] == 0 && qy[0] - qy[1] + qy[2] - qy[3] == 0) {
        Affine m;
        m.a = (qx[1] - qx[0]) / src.width;
        m.b = (qx[3] - qx[0]) / src.height;
        m.c = qx[0];
        m.d = (qy[1] - qy[0]) / src.width;
        m.e = (qy[3] - qy[0]) / src.height;
        m.f = qy[0];
        DrawMapped(t, src, m, c);
        return;
    }
    Homography fwd, inv;
    if (!SquareToQuad(qx, qy, &fwd) || !Invert3(fwd, &inv)) return;
    int x1 = std::max<int>(t.clip.x1, static_cast<int>(std::floor(*std::min_element(qx, qx + 4))));
    int x2 = std::min<int>(t.clip.x2, static_cast<int>(std::ceil(*std::max_element(qx, qx + 4))));
    int y1 = std::max<int>(t.clip.y1, static_cast<int>(std::floor(*std::min_element(qy, qy + 4))));
    int y2 = std::min<int>(t.clip.y2, static_cast<int>(std::ceil(*std::max_element(qy, qy + 4))));
    if (x2 <= x1 || y2 <= y1) return;
    const double* r = inv.m;
    const double w = src.width, h = src.height;
    uint32_t* row = ScratchRow(x2 - x1);
    for (int y = y1; y < y2; ++y) {
        double py = y + 0.5;
        int runStart = -1;
        for (int x = x1; x <= x2; ++x) {
            bool inside = false;
            if (x < x2) {
                double px = x + 0.5;
                double sw = r[6] * px + r[7] * py + r[8];
                if (sw != 0) {
                    double s = (r[0] * px + r[1] * py + r[2]) / sw;
                    double tt = (r[3] * px + r[4] * py + r[5]) / sw;
                    // The forward denominator must be positive for a point of the real quad.
                    double den = fwd.m[6] * s + fwd.m[7] * tt + 1;
                    if (s >= 0 && s < 1 && tt >= 0 && tt < 1 && den > 0) {
                        inside = true;
                        double u = s * w, v = tt * h;
                        int64_t uf = std::llround(u * kOne), vf = std::llround(v * kOne);
                        if (bilinear)
                            SampleRow<true>(src, uf, vf, 0, 0, 1, row + (x - x1));
                        else
                            SampleRow<false>(src, uf, vf, 0, 0, 1, row + (x - x1));
                    }
                }
            }
            if (inside && runStart < 0) runStart = x;
            if (!inside && runStart >= 0) {
                EmitSpan(t, runStart, y, x - runStart, row + (runStart - x1), c);
                runStart = -1;
            }
        }
    }
}

// ---- shapes ------------------------------------------------------------------------------

uint32_t Solid(KitColor color) { return 0xFF000000u | (color & 0x00FFFFFFu); }

void FillRect(const Target& t, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color, const CombineSetup& c) {
    int cx1 = static_cast<int>(std::max<int64_t>(x1, t.clip.x1)), cx2 = static_cast<int>(std::min<int64_t>(x2, t.clip.x2));
    int cy1 = static_cast<int>(std::max<int64_t>(y1, t.clip.y1)), cy2 = static_cast<int>(std::min<int64_t>(y2, t.clip.y2));
    if (cx2 <= cx1 || cy2 <= cy1) return;
    DrawState* s = State();
    if (c.op == BlendOp::Over && c.param == 255 && !c.Bright() && !(s->useMask && s->maskExists)) {
        pixman_fill(t.surface.pixels, t.surface.stride, 32, cx1, cy1, cx2 - cx1, cy2 - cy1, color);
        return;
    }
    for (int y = cy1; y < cy2; ++y) EmitSolidSpan(t, cx1, y, cx2 - cx1, color, c);
}

void Plot(const Target& t, int64_t x, int64_t y, uint32_t color, const CombineSetup& c) {
    if (x < t.clip.x1 || x >= t.clip.x2 || y < t.clip.y1 || y >= t.clip.y2) return;
    EmitSolidSpan(t, static_cast<int>(x), static_cast<int>(y), 1, color, c);
}

// A one-pixel line from (x1, y1) towards (x2, y2), the end point left out. Only
// the steps inside the clip are visited, so huge coordinates cost nothing.
void ThinLine(const Target& t, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color, const CombineSetup& c) {
    int64_t dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return;
    bool xMajor = std::llabs(dx) >= std::llabs(dy);
    int64_t len = xMajor ? std::llabs(dx) : std::llabs(dy);
    int64_t step = (xMajor ? dx : dy) > 0 ? 1 : -1;
    int64_t lo = xMajor ? t.clip.x1 : t.clip.y1, hi = xMajor ? t.clip.x2 : t.clip.y2;
    int64_t start = xMajor ? x1 : y1;
    // Steps i in [0, len) whose major coordinate start + step*i lies in [lo, hi).
    int64_t iFrom, iTo;
    if (step > 0) {
        iFrom = std::max<int64_t>(0, lo - start);
        iTo = std::min<int64_t>(len, hi - start);
    } else {
        iFrom = std::max<int64_t>(0, start - (hi - 1));
        iTo = std::min<int64_t>(len, start - lo + 1);
    }
    for (int64_t i = iFrom; i < iTo; ++i) {
        int64_t major = start + step * i;
        // Minor coordinate rounded to nearest (half away from the start).
        int64_t minorDelta = xMajor ? dy : dx;
        long double m = static_cast<long double>(minorDelta) * i / len;
        int64_t minor = (xMajor ? y1 : x1) + static_cast<int64_t>(std::llround(m));
        if (xMajor)
            Plot(t, major, minor, color, c);
        else
            Plot(t, minor, major, color, c);
    }
}

// Fills a convex polygon by the pixel-centre rule.
void FillConvex(const Target& t, const double* px, const double* py, int n, uint32_t color, const CombineSetup& c) {
    double minY = *std::min_element(py, py + n), maxY = *std::max_element(py, py + n);
    int y1 = std::max<int>(t.clip.y1, static_cast<int>(std::ceil(std::max(minY, -kHuge) - 0.5)));
    int y2 = std::min<int>(t.clip.y2, static_cast<int>(std::ceil(std::min(maxY, kHuge) - 0.5)));
    for (int y = y1; y < y2; ++y) {
        double cy = y + 0.5;
        double left = kHuge, right = -kHuge;
        for (int i = 0; i < n; ++i) {
            int j = (i + 1) % n;
            double ya = py[i], yb = py[j];
            if ((cy < std::min(ya, yb)) || (cy >= std::max(ya, yb)) || ya == yb) continue;
            double x = px[i] + (cy - ya) * (px[j] - px[i]) / (yb - ya);
            left = std::min(left, x);
            right = std::max(right, x);
        }
        if (right <= left) continue;
        int x1 = std::max<int>(t.clip.x1, static_cast<int>(std::ceil(std::max(left, -kHuge) - 0.5)));
        int x2 = std::min<int>(t.clip.x2, static_cast<int>(std::ceil(std::min(right, kHuge) - 0.5)));
        if (x2 > x1) EmitSolidSpan(t, x1, y, x2 - x1, color, c);
    }
}

bool BeginShape(Target* t, CombineSetup* c) {
    if (!State() || !CurrentTarget(t)) return false;
    *c = CurrentSetup(true);
    return true;
}

// Half-width of row dy of the filled ellipse with radii rx, ry (integer centre), or -1.
int64_t EllipseHalf(int64_t rx, int64_t ry, int64_t dy) {
    if (rx < 0 || ry < 0 || std::llabs(dy) > ry) return -1;
    if (ry == 0) return rx;
    double f = 1.0 - static_cast<double>(dy) * dy / (static_cast<double>(ry) * ry);
    return static_cast<int64_t>(std::floor(rx * std::sqrt(std::max(0.0, f)) + 1e-9));
}

}  // namespace

// Coverage drawing for text (gfx_internal.h).
void DrawCoverage(int x, int y, const uint8_t* coverage, int width, int height, int stride, KitColor color) {
    Target t;
    if (!State() || !coverage || width <= 0 || height <= 0 || !CurrentTarget(&t)) return;
    CombineSetup c = CurrentSetup(true);
    uint32_t solid = Solid(color);
    int64_t x1 = std::max<int64_t>(x, t.clip.x1), x2 = std::min<int64_t>(int64_t{x} + width, t.clip.x2);
    int64_t y1 = std::max<int64_t>(y, t.clip.y1), y2 = std::min<int64_t>(int64_t{y} + height, t.clip.y2);
    if (x2 <= x1 || y2 <= y1) return;
    int n = static_cast<int>(x2 - x1);
    uint32_t* row = ScratchRow(n);
    for (int64_t ty = y1; ty < y2; ++ty) {
        const uint8_t* cov = coverage + static_cast<size_t>(ty - y) * stride + (x1 - x);
        for (int i = 0; i < n; ++i) {
            uint32_t k = cov[i];
            row[i] = k == 255 ? solid : k == 0 ? 0u : (Mul255(255, k) << 24) |
                         (Mul255((solid >> 16) & 255, k) << 16) | (Mul255((solid >> 8) & 255, k) << 8) |
                         Mul255(solid & 255, k);
        }
        EmitSpan(t, static_cast<int>(x1), static_cast<int>(ty), n, row, c);
    }
}

}  // namespace kitgfx

using namespace kitgfx;

int KitDrawGraph(int x, int y, int graph, int trans) {
    Target t;
    Surface src;
    if (!Begin(graph, &t, &src)) return -1;
    Blit(t, src, 0, 0, src.width, src.height, x, y, CurrentSetup(trans != 0));
    return 0;
}

int KitDrawGraphPart(int dx, int dy, int sx, int sy, int w, int h, int graph, int trans) {
    Target t;
    Surface src;
    if (!Begin(graph, &t, &src)) return -1;
    // Clip the source rectangle to the graph, moving the target point with it.
    int64_t x1 = std::max<int64_t>(sx, 0), y1 = std::max<int64_t>(sy, 0);
    int64_t x2 = std::min<int64_t>(int64_t{sx} + w, src.width), y2 = std::min<int64_t>(int64_t{sy} + h, src.height);
    if (x2 <= x1 || y2 <= y1) return 0;
    Blit(t, src, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1), static_cast<int>(y2 - y1),
         int64_t{dx} + (x1 - sx), int64_t{dy} + (y1 - sy), CurrentSetup(trans != 0));
    return 0;
}

namespace {

// The whole graph mapped onto the rectangle (x1, y1)-(x2, y2); mirrored when
// the corners are swapped.
int DrawStretched(double x1, double y1, double x2, double y2, int graph, int trans) {
    Target t;
    Surface src;
    if (!Begin(graph, &t, &src)) return -1;
    if (x1 == x2 || y1 == y2) return 0;
    Affine m;
    m.a = (x2 - x1) / src.width;
    m.e = (y2 - y1) / src.height;
    m.c = x1;
    m.f = y1;
    DrawMapped(t, src, m, CurrentSetup(trans != 0));
    return 0;
}

}  // namespace

int KitDrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans) {
    return DrawStretched(x1, y1, x2, y2, graph, trans);
}

int KitDrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans) {
    return DrawStretched(x1, y1, x2, y2, graph, trans);
}

int KitDrawGraphScaledRotated(double x, double y, double ox, double oy, double scaleX, double scaleY, double angle,
                              int graph, int trans, int flipX) {
    Target t;
    Surface src;
    if (!Begin(graph, &t, &src)) return -1;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle) || std::fabs(x) > kHuge ||
        std::fabs(y) > kHuge || scaleX == 0 || scaleY == 0)
        return 0;
    DrawMapped(t, src, RotatedMapping(x, y, ox, oy, scaleX, scaleY, angle, flipX != 0), CurrentSetup(trans != 0));
    return 0;
}

int KitDrawGraphRotatedAbout(double x, double y, double ox, double oy, double scale, double angle, int graph,
                             int trans, int flipX) {
    return KitDrawGraphScaledRotated(x, y, ox, oy, scale, scale, angle, graph, trans, flipX);
}

int KitDrawGraphRotated(double cx, double cy, double scale, double angle, int graph, int trans, int flipX) {
    int w, h;
    if (!State() || KitGetGraphSize(graph, &w, &h) != 0) return -1;
    return KitDrawGraphScaledRotated(cx, cy, w / 2.0, h / 2.0, scale, scale, angle, graph, trans, flipX);
}

int KitDrawGraphQuad(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                     int graph, int trans) {
    Target t;
    Surface src;
    if (!Begin(graph, &t, &src)) return -1;
    const double qx[4] = {x1, x2, x3, x4}, qy[4] = {y1, y2, y3, y4};
    DrawQuad(t, src, qx, qy, Bilinear(), CurrentSetup(trans != 0));
    return 0;
}

int KitDrawGraphTiled(int x1, int y1, int x2, int y2, int graph, int trans, int ox, int oy, int scale) {
    Target t;
    Surface src;
    if (!Begin(graph, &t, &src)) return -1;
    if (scale < 1) return 0;
    int cx1 = std::max({x1, t.clip.x1}), cx2 = std::min({x2, t.clip.x2});
    int cy1 = std::max({y1, t.clip.y1}), cy2 = std::min({y2, t.clip.y2});
    if (cx2 <= cx1 || cy2 <= cy1) return 0;
    CombineSetup c = CurrentSetup(trans != 0);
    int64_t pw = int64_t{src.width} * scale, ph = int64_t{src.height} * scale;
    int64_t originX = int64_t{x1} + ox, originY = int64_t{y1} + oy;
    uint32_t* row = ScratchRow(cx2 - cx1);
    for (int y = cy1; y < cy2; ++y) {
        int64_t ry = ((y - originY) % ph + ph) % ph;
        const uint32_t* srow = src.pixels + static_cast<size_t>(ry / scale) * src.stride;
        int64_t rx = ((cx1 - originX) % pw + pw) % pw;
        if (scale == 1) {
            // Whole runs of the source row at once.
            int x = cx1;
            while (x < cx2) {
                int run = static_cast<int>(std::min<int64_t>(cx2 - x, pw - rx));
                EmitSpan(t, x, y, run, srow + rx, c);
                x += run;
                rx = 0;
            }
        } else {
            for (int x = cx1; x < cx2; ++x) {
                row[x - cx1] = srow[rx / scale];
                if (++rx == pw) rx = 0;
            }
            EmitSpan(t, cx1, y, cx2 - cx1, row, c);
        }
    }
    return 0;
}

int KitLoadRuleGraph(std::string_view utf8Path) {
    int g = KitLoadGraph(utf8Path);
    GraphObject* obj = FindGraph(g);
    if (!obj) return -1;
    // A rule graph keeps one grey value per pixel (the straight colour's luma).
    for (uint32_t& p : obj->buffer->pixels) {
        uint32_t s = Unpremultiply(p);
        uint32_t v = (((s >> 16) & 255) * 77 + ((s >> 8) & 255) * 151 + (s & 255) * 28) >> 8;
        p = 0xFF000000u | (v << 16) | (v << 8) | v;
    }
    return g;
}

int KitDrawGraphThroughRule(int x, int y, int graph, int rule, int threshold, int softness, int trans) {
    Target t;
    Surface src;
    if (!Begin(graph, &t, &src)) return -1;
    GraphObject* r = FindGraph(rule);
    if (!r) return -1;
    Surface rs = r->View();
    threshold = std::clamp(threshold, 0, 255);
    int s = std::clamp(softness, 1, 255);
    CombineSetup c = CurrentSetup(true);
    bool opaque = trans == 0;
    int64_t x1 = std::max<int64_t>(x, t.clip.x1), x2 = std::min<int64_t>(int64_t{x} + src.width, t.clip.x2);
    int64_t y1 = std::max<int64_t>(y, t.clip.y1), y2 = std::min<int64_t>(int64_t{y} + src.height, t.clip.y2);
    if (x2 <= x1 || y2 <= y1) return 0;
    int n = static_cast<int>(x2 - x1);
    uint32_t* row = ScratchRow(n);
    for (int64_t ty = y1; ty < y2; ++ty) {
        int sy = static_cast<int>(ty - y);
        const uint32_t* srow = src.pixels + static_cast<size_t>(sy) * src.stride;
        // The rule image is stretched over the graph (nearest).
        const uint32_t* rrow = rs.pixels + static_cast<size_t>(int64_t{sy} * rs.height / src.height) * rs.stride;
        for (int i = 0; i < n; ++i) {
            int sx = static_cast<int>(x1 - x) + i;
            int v = static_cast<int>(rrow[int64_t{sx} * rs.width / src.width] & 255);
            // Threshold 0 shows every pixel, 255 none; softness widens the edge linearly.
            int num = (v + s) * 255 - threshold * (255 + s);
            int k = std::clamp(num / s, 0, 255);
            uint32_t p = srow[sx];
            if (opaque) p |= 0xFF000000u;
            row[i] = k == 255 ? p : k == 0 ? 0u
                                           : (Mul255(p >> 24, k) << 24) | (Mul255((p >> 16) & 255, k) << 16) |
                                                 (Mul255((p >> 8) & 255, k) << 8) | Mul255(p & 255, k);
        }
        EmitSpan(t, static_cast<int>(x1), static_cast<int>(ty), n, row, c);
    }
    return 0;
}

// ---- shapes ----------------------------------------------------------------------------------

int KitDrawBox(int x1, int y1, int x2, int y2, KitColor color, int fill) {
    Target t;
    CombineSetup c;
    if (!BeginShape(&t, &c)) return -1;
    int64_t l = std::min(x1, x2), r = std::max(x1, x2), tp = std::min(y1, y2), b = std::max(y1, y2);
    if (r == l || b == tp) return 0;
    uint32_t col = Solid(color);
    if (fill) {
        FillRect(t, l, tp, r, b, col, c);
    } else {
        FillRect(t, l, tp, r, tp + 1, col, c);
        if (b - tp > 1) FillRect(t, l, b - 1, r, b, col, c);
        if (b - tp > 2) {
            FillRect(t, l, tp + 1, l + 1, b - 1, col, c);
            if (r - l > 1) FillRect(t, r - 1, tp + 1, r, b - 1, col, c);
        }
    }
    return 0;
}

int KitDrawLine(int x1, int y1, int x2, int y2, KitColor color, int thickness) {
    Target t;
    CombineSetup c;
    if (!BeginShape(&t, &c)) return -1;
    uint32_t col = Solid(color);
    if (thickness <= 1) {
        ThinLine(t, x1, y1, x2, y2, col, c);
        return 0;
    }
    double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    double len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return 0;
    // A rectangle around the centre line through the pixel centres.
    double nx = -dy / len * thickness / 2.0, ny = dx / len * thickness / 2.0;
    double ax = x1 + 0.5, ay = y1 + 0.5, bx = x2 + 0.5, by = y2 + 0.5;
    const double px[4] = {ax + nx, bx + nx, bx - nx, ax - nx};
    const double py[4] = {ay + ny, by + ny, by - ny, ay - ny};
    FillConvex(t, px, py, 4, col, c);
    return 0;
}

int KitDrawOval(int cx, int cy, int rx, int ry, KitColor color, int fill) {
    Target t;
    CombineSetup c;
    if (!BeginShape(&t, &c)) return -1;
    if (rx < 0 || ry < 0) return 0;
    uint32_t col = Solid(color);
    int64_t y1 = std::max<int64_t>(int64_t{cy} - ry, t.clip.y1), y2 = std::min<int64_t>(int64_t{cy} + ry + 1, t.clip.y2);
    for (int64_t y = y1; y < y2; ++y) {
        int64_t dy = y - cy;
        int64_t outer = EllipseHalf(rx, ry, dy);
        if (outer < 0) continue;
        if (fill) {
            FillRect(t, int64_t{cx} - outer, y, int64_t{cx} + outer + 1, y + 1, col, c);
            continue;
        }
        // Outline: on each side, from just outside the next row away from the
        // centre (narrower) to this row's edge, at least one pixel.
        int64_t cut = std::min(outer - 1, EllipseHalf(rx, ry, std::llabs(dy) + 1));
        if (cut < 0) {
            FillRect(t, int64_t{cx} - outer, y, int64_t{cx} + outer + 1, y + 1, col, c);
        } else {
            FillRect(t, int64_t{cx} - outer, y, int64_t{cx} - cut, y + 1, col, c);
            FillRect(t, int64_t{cx} + cut + 1, y, int64_t{cx} + outer + 1, y + 1, col, c);
        }
    }
    return 0;
}

int KitDrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, KitColor color, int fill) {
    Target t;
    CombineSetup c;
    if (!BeginShape(&t, &c)) return -1;
    uint32_t col = Solid(color);
    if (fill) {
        const double px[3] = {double(x1), double(x2), double(x3)}, py[3] = {double(y1), double(y2), double(y3)};
        FillConvex(t, px, py, 3, col, c);
    } else {
        ThinLine(t, x1, y1, x2, y2, col, c);
        ThinLine(t, x2, y2, x3, y3, col, c);
        ThinLine(t, x3, y3, x1, y1, col, c);
    }
    return 0;
}
