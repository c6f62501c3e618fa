// Frame composition cost of the software renderer at 640x480 and 1280x720:
// 1,000 32x32 alpha blits, 200 rotated and zoomed 128x128 alpha pictures
// (bilinear), a full-screen additive box and a full-screen stretch, alone and
// together as one frame. Each result carries "x_memcpy": its time per frame
// divided by one memcpy of the frame buffer, measured in the same run.
//
//   build-gfx-bench/bench/render_bench [--benchmark_filter=Frame]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gfx_internal.h"
#include "platform/kit_graph.h"

namespace {

// Average time of one memcpy of a w x h frame (ns), measured now.
double MemcpyNs(int w, int h) {
    std::vector<uint32_t> a(static_cast<size_t>(w) * h, 0x12345678u), b(a.size());
    const int reps = 200;
    // Starts above any real timing, so the first round always replaces it. The result is the
    // lowest of five averages, each over 200 copies, so a round slowed by other work on the
    // machine doesn't raise the baseline.
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            std::memcpy(b.data(), a.data(), a.size() * 4);
            // The copied data is never read, so without these two calls the compiler could drop
            // the copies and time an empty loop.
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        }
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / reps);
    }
    return best;
}

// A w x h graph: a soft disc of colour with a transparent surround.
int Sprite(int w, int h, uint32_t rgb) {
    int soft = KitMakeSoftImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            // Distance from the centre, scaled so that 1 is the middle of an edge; the corners
            // exceed 1 and stay transparent.
            double d = std::sqrt(dx * dx + dy * dy) * 2;
            // Opaque up to 0.8, then a linear fade to the rim: d = 0.9 gives 0.1 / 0.2 * 255, cut
            // to 127. The soft rim gives the blits partly transparent pixels to blend.
            int a = d >= 1 ? 0 : d < 0.8 ? 255 : static_cast<int>((1 - d) / 0.2 * 255);
            KitPutSoftImagePixel(soft, x, y, (rgb >> 16) & 255, (rgb >> 8) & 255, (rgb & 255) ^ (x * 4), a);
        }
    int g = KitCreateGraphFromSoftImage(soft);
    KitDeleteSoftImage(soft);
    return g;
}

// Holds the graphics layer from construction to destruction. That state is global, so two scenes
// must not be alive at once.
struct Scene {
    int w, h;
    int small, picture, backdrop;
    std::vector<std::pair<int, int>> blitAt;
    std::vector<double> px, py, angle;
    Scene(int width, int height) : w(width), h(height) {
        kitgfx::InitGraphics(w, h);
        small = Sprite(32, 32, 0xC08040);
        picture = Sprite(128, 128, 0x40A0E0);
        backdrop = Sprite(w / 2, h / 2, 0x808080);
        // The fixed seed repeats the same layout on each run, which keeps timings comparable.
        std::mt19937 rng(42);
        // At width 640, x runs from -8 to 615, so some 32-pixel sprites hang over an edge and
        // clipping is timed too. Both sizes must exceed 16 for the modulo.
        for (int i = 0; i < 1000; ++i) blitAt.emplace_back(int(rng() % (w - 16)) - 8, int(rng() % (h - 16)) - 8);
        for (int i = 0; i < 200; ++i) {
            px.push_back(rng() % w);
            py.push_back(rng() % h);
            // 0 to 6.282 radians, just short of a full turn.
            angle.push_back((rng() % 6283) / 1000.0);
        }
    }
    ~Scene() { kitgfx::ShutdownGraphics(); }
    void Blits() {
        KitSetDrawBlendMode(KIT_BLEND_ALPHA, 255);
        for (auto& p : blitAt) KitDrawGraph(p.first, p.second, small, 1);
    }
    void Pictures() {
        KitSetDrawFilterMode(KIT_FILTER_BILINEAR);
        KitSetDrawBlendMode(KIT_BLEND_PMA_ALPHA, 230);
        for (size_t i = 0; i < px.size(); ++i) KitDrawGraphRotated(px[i], py[i], 1.5, angle[i], picture, 1);
        // Blits sets no filter of its own, so the bilinear filter must not be left on for it.
        KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    }
    void AddBox() {
        KitSetDrawBlendMode(KIT_BLEND_ADD, 255);
        KitDrawBox(0, 0, w, h, KitMakeColor(20, 10, 5), 1);
    }
    void Stretch() {
        KitSetDrawFilterMode(KIT_FILTER_BILINEAR);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
        KitDrawGraphStretched(0, 0, w, h, backdrop, 0);
        KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    }
};

// Builds a new scene per call, outside the timed loop. Frames are timed by its own clock as well,
// because the ratio needs nanoseconds: 10 frames in 5,000,000 ns against a 100,000 ns memcpy give
// 5.
template <class Fn>
void RunFrames(benchmark::State& state, Fn&& fn) {
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    double memcpyNs = MemcpyNs(scene.w, scene.h);
    double totalNs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        fn(scene);
        benchmark::DoNotOptimize(kitgfx::BackBuffer().pixels);
        benchmark::ClobberMemory();
        totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["memcpy_us"] = memcpyNs / 1000;
    if (state.iterations() > 0) state.counters["x_memcpy"] = totalNs / static_cast<double>(state.iterations()) / memcpyNs;
}

void BM_Blits1000(benchmark::State& s) { RunFrames(s, [](Scene& sc) { sc.Blits(); }); }
void BM_Pictures200(benchmark::State& s) { RunFrames(s, [](Scene& sc) { sc.Pictures(); }); }
void BM_AddBox(benchmark::State& s) { RunFrames(s, [](Scene& sc) { sc.AddBox(); }); }
void BM_Stretch(benchmark::State& s) { RunFrames(s, [](Scene& sc) { sc.Stretch(); }); }
void BM_Frame(benchmark::State& s) {
    RunFrames(s, [](Scene& sc) {
        // The unblended stretch fills the whole screen, so it must come first or it would cover
        // the rest.
        sc.Stretch();
        sc.Blits();
        sc.Pictures();
        sc.AddBox();
    });
}
void BM_Memcpy(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint32_t> a(static_cast<size_t>(w) * h, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

// Begins with an arrow so that it chains onto BENCHMARK(...); the pair arrives as range(0), the
// width, and range(1), the height.
#define SIZES ->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Memcpy) SIZES;
BENCHMARK(BM_Blits1000) SIZES;
BENCHMARK(BM_Pictures200) SIZES;
BENCHMARK(BM_AddBox) SIZES;
BENCHMARK(BM_Stretch) SIZES;
BENCHMARK(BM_Frame) SIZES;

}  // namespace

BENCHMARK_MAIN();
