// Image filters applied in place to a graph's rectangle. Colour filters work on
// straight colour (un-premultiplied, then premultiplied again); blur and
// down-scale work on the premultiplied pixels directly.
#include <algorithm>
#include <cmath>

#include "platform/graph_internal.h"
#include "platform/image_codec.h"
#include "platform/kit_graph.h"

namespace kitgfx {
namespace {

// Changes the pixels of a graph's rectangle in place. ApplyFilter takes the graph's view and picks
// a filter by number. The colour filters give ForEachStraight a callback that edits r, g and b as
// 0..255 integers; it clamps what comes back, keeps the pixel's alpha and premultiplies again.
// Blur and DownScale mix neighbouring pixels, so they work from a copied line or into a separate
// buffer. A view points into a shared buffer, so a change also shows in overlapping graphs on that
// buffer.
template <class Fn>
void ForEachStraight(const Surface& s, Fn&& fn) {
    for (int y = 0; y < s.height; ++y) {
        uint32_t* row = s.pixels + static_cast<size_t>(y) * s.stride;
        for (int x = 0; x < s.width; ++x) {
            uint32_t p = row[x];
            // With zero alpha there is no straight colour to recover, so the pixel stays as it is
            // whatever the callback does.
            if ((p >> 24) == 0) continue;
            uint32_t q = Unpremultiply(p);
            int r = (q >> 16) & 255, g = (q >> 8) & 255, b = q & 255;
            fn(r, g, b);
            // A callback may overshoot; without the clamp a value above 255 would spill into the
            // next channel's bits.
            auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
            row[x] = Premultiply((p & 0xFF000000u) | (c(r) << 16) | (c(g) << 8) | c(b));
        }
    }
}

void Blur(const Surface& s, int kernelWidth, int strength) {
    double sigma = strength / 100.0;
    if (sigma <= 0) return;
    int half = (kernelWidth == 16 || kernelWidth == 32) ? kernelWidth / 2 : 4;
    // Three sigmas cover nearly the whole bell curve. Width 16 and strength 200 give sigma 2 and
    // radius 6; strength 400 asks for 12 but is capped at half the width, 8.
    int radius = std::min(half, static_cast<int>(std::ceil(sigma * 3)));
    if (radius < 1) return;
    std::vector<uint32_t> weights(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    std::vector<double> w(weights.size());
    for (int i = -radius; i <= radius; ++i) sum += w[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    // Fixed-point weights that add up to about 65536, so the shift by 16 in the pass divides the
    // total out again.
    for (size_t i = 0; i < w.size(); ++i) weights[i] = static_cast<uint32_t>(std::lround(w[i] / sum * 65536));
    // Blurs count lines of len pixels, with at mapping (line, position) to a pixel. Each line is
    // copied first, because writing in place would feed blurred pixels into the sums of their
    // neighbours.
    auto pass = [&](int count, int len, auto at) {
        std::vector<uint32_t> line(static_cast<size_t>(len));
        for (int k = 0; k < count; ++k) {
            for (int i = 0; i < len; ++i) line[i] = *at(k, i);
            for (int i = 0; i < len; ++i) {
                // Starting at half of 65536 makes the later shift round to nearest instead of
                // down.
                uint64_t acc[4] = {32768, 32768, 32768, 32768};
                for (int j = -radius; j <= radius; ++j) {
                    // Positions past either end repeat the edge pixel, so borders do not fade
                    // towards transparent.
                    uint32_t p = line[std::clamp(i + j, 0, len - 1)];
                    uint32_t wt = weights[j + radius];
                    for (int c = 0; c < 4; ++c) acc[c] += uint64_t{(p >> (c * 8)) & 255} * wt;
                }
                uint32_t out = 0;
                for (int c = 0; c < 4; ++c) out |= static_cast<uint32_t>(std::min<uint64_t>(acc[c] >> 16, 255)) << (c * 8);
                // Keep the premultiplied invariant (colour <= alpha) after rounding.
                uint32_t a = out >> 24;
                for (int c = 0; c < 3; ++c)
                    if (((out >> (c * 8)) & 255) > a) out = (out & ~(255u << (c * 8))) | (a << (c * 8));
                *at(k, i) = out;
            }
        }
    };
    pass(s.height, s.width, [&](int y, int x) { return s.pixels + static_cast<size_t>(y) * s.stride + x; });
    // A Gaussian splits into two one-dimensional passes; this one runs down the columns of the row
    // pass's result.
    pass(s.width, s.height, [&](int x, int y) { return s.pixels + static_cast<size_t>(y) * s.stride + x; });
}

// Averages factor x factor blocks into the top left corner and clears the rest; the graph keeps
// its size. Any other factor returns -1 with the pixels untouched.
int DownScale(const Surface& s, int factor) {
    if (factor != 2 && factor != 4 && factor != 8) return -1;
    // Leftover columns and rows are dropped: width 10 with factor 4 gives 2, and the last two
    // columns are not read.
    int w = s.width / factor, h = s.height / factor;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t acc[4] = {};
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx) {
                    uint32_t p = s.pixels[static_cast<size_t>(y * factor + dy) * s.stride + x * factor + dx];
                    for (int c = 0; c < 4; ++c) acc[c] += (p >> (c * 8)) & 255;
                }
            uint32_t n = static_cast<uint32_t>(factor * factor), p = 0;
            // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
            for (int c = 0; c < 4; ++c) p |= ((acc[c] + n / 2) / n) << (c * 8);
            out[static_cast<size_t>(y) * w + x] = p;
        }
    for (int y = 0; y < s.height; ++y) {
        uint32_t* row = s.pixels + static_cast<size_t>(y) * s.stride;
        for (int x = 0; x < s.width; ++x) row[x] = (x < w && y < h) ? out[static_cast<size_t>(y) * w + x] : 0u;
    }
    return 0;
}

void HueSatBright(const Surface& s, int hueMode, int hue, int saturation, int brightness) {
    // Saturation -255 scales to 0 (grey), 0 leaves it alone and 255 doubles it.
    double satScale = std::max(0, 255 + saturation) / 255.0;
    brightness = std::clamp(brightness, -255, 255);
    ForEachStraight(s, [&](int& r, int& g, int& b) {
        double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
        double mx = std::max({rf, gf, bf}), mn = std::min({rf, gf, bf}), d = mx - mn;
        double h = 0, sat = mx > 0 ? d / mx : 0, v = mx;
        // A grey pixel has no hue. Its saturation is 0 too, so it stays grey even when a hue is
        // set.
        if (d > 0) {
            if (mx == rf) h = 60 * std::fmod((gf - bf) / d, 6.0);
            else if (mx == gf) h = 60 * ((bf - rf) / d + 2);
            else h = 60 * ((rf - gf) / d + 4);
        }
        // Mode 1 replaces the hue with the given one; other modes rotate it by that many degrees.
        h = hueMode == 1 ? hue : h + hue;
        h = std::fmod(h, 360.0);
        if (h < 0) h += 360;
        sat = std::clamp(sat * satScale, 0.0, 1.0);
        double c = v * sat, x = c * (1 - std::fabs(std::fmod(h / 60, 2.0) - 1)), m = v - c;
        double r1 = 0, g1 = 0, b1 = 0;
        // Each case is a 60 degree sector. Hue 90 gives h / 60 = 1.5, so x is half of c and case 1
        // sets green to c and red to x. The % 6 folds a hue that rounded up to exactly 360 back to
        // sector 0.
        switch (static_cast<int>(h / 60) % 6) {
            case 0: r1 = c; g1 = x; break;
            case 1: r1 = x; g1 = c; break;
            case 2: g1 = c; b1 = x; break;
            case 3: g1 = x; b1 = c; break;
            case 4: r1 = x; b1 = c; break;
            default: r1 = c; b1 = x; break;
        }
        int out[3] = {static_cast<int>(std::lround((r1 + m) * 255)), static_cast<int>(std::lround((g1 + m) * 255)),
                      static_cast<int>(std::lround((b1 + m) * 255))};
        for (int& o : out) {
            // Moves each channel towards white or black in proportion: 100 becomes 131 at
            // brightness 51 and 80 at -51.
            if (brightness > 0) o += (255 - o) * brightness / 255;
            else if (brightness < 0) o = o * (255 + brightness) / 255;
        }
        r = out[0];
        g = out[1];
        b = out[2];
    });
}

void Levels(const Surface& s, int inMin, int inMax, int gamma, int outMin, int outMax) {
    inMin = std::clamp(inMin, 0, 255);
    inMax = std::clamp(inMax, 0, 255);
    outMin = std::clamp(outMin, 0, 255);
    outMax = std::clamp(outMax, 0, 255);
    double g = gamma > 0 ? gamma / 100.0 : 1.0;
    int table[256];
    for (int v = 0; v < 256; ++v) {
        // When the input range is empty or reversed this becomes a threshold at inMin, which also
        // avoids dividing by zero. With inputs 50..200, gamma 100 and outputs 0..255, v = 125
        // gives x = 0.5 and the entry 128.
        double x = inMax > inMin ? std::clamp((v - inMin) / double(inMax - inMin), 0.0, 1.0) : (v >= inMin ? 1.0 : 0.0);
        table[v] = static_cast<int>(std::lround(outMin + (outMax - outMin) * std::pow(x, g)));
    }
    ForEachStraight(s, [&](int& r, int& gg, int& b) {
        r = table[r];
        gg = table[gg];
        b = table[b];
    });
}

}  // namespace

// The meaning of p1 to p5 depends on the type, and unused ones are ignored. Returns 0 when the
// filter was accepted, even if its settings change nothing, and -1 for an unknown type or a bad
// scale factor.
int ApplyFilter(GraphObject* g, int type, int p1, int p2, int p3, int p4, int p5) {
    Surface s = g->View();
    switch (type) {
        case 1: Blur(s, p1, p2); return 0;
        case 2: return DownScale(s, p1);
        case 5:
        case 23: HueSatBright(s, p1, p2, p3, p4); return 0;
        case 6:
        case 24: ForEachStraight(s, [](int& r, int& gg, int& b) { r = 255 - r; gg = 255 - gg; b = 255 - b; }); return 0;
        case 7:
        case 25: Levels(s, p1, p2, p3, p4, p5); return 0;
        default: return -1;
    }
}

}  // namespace kitgfx
