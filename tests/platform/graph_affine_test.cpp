// The fused affine row kernels (eight lanes, and sixteen where the CPU has
// AVX-512) against the general sample-then-combine path: rotated, zoomed,
// stretched and mirrored draws at random positions (many partly off the
// target), for every draw state the kernels take, must give the same pixels,
// bit for bit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graph_test_util.h"
#include "platform/affine_span.h"

namespace ZELK_TEST_FILE {

using namespace gfxtest;

namespace {

// FillBack and Snapshot walk exactly this area, and failure messages use kW to turn an index back
// into x and y.
constexpr int kW = 64, kH = 48;  // the back buffer of GraphicsTest

class AffineKernel : public GraphicsTest {
protected:
    // The two kernel switches are set through free functions and would outlast a test. Restoring
    // them here also covers a failed ASSERT, which leaves the test body early.
    void TearDown() override {
        kitgfx::SetFusedAffine(true);
        kitgfx::SetWideAffine(true);
        GraphicsTest::TearDown();
    }
};

// A premultiplied graph with varied colour and alpha (clear, soft, opaque).
int NoiseGraph(int w, int h, std::mt19937& rng) {
    int g = KitMakeGraph(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A quarter of the pixels are forced clear and a quarter opaque; the rest take a
            // random alpha from 0 to 255.
            uint32_t pick = rng() % 4;
            uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : rng() % 256;
            // Scaling by a keeps each channel at or below alpha, as premultiplied pixels require:
            // 200 at alpha 128 gives 200 * 128 / 255 = 100.
            auto ch = [&] { return (rng() % 256) * a / 255; };
            SetGraphPixel(g, x, y, Argb(int(a), int(ch()), int(ch()), int(ch())));
        }
    return g;
}

void FillBack(std::mt19937& rng) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Half the pixels are opaque. The channels below are taken modulo a + 1, which keeps
            // them within alpha and still works at alpha 0, where the divisor is 1.
            uint32_t a = rng() % 2 ? 255 : rng() % 256;
            SetBack(x, y, Argb(int(a), int(rng() % (a + 1)), int(rng() % (a + 1)), int(rng() % (a + 1))));
        }
}

std::vector<uint32_t> Snapshot() {
    // Pixels are stored row by row, so entry i belongs to (i % kW, i / kW).
    std::vector<uint32_t> out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) out.push_back(Back(x, y));
    return out;
}

struct State {
    int mode, param, r, g, b, filter, trans;
};

TEST_F(AffineKernel, FusedDrawsMatchTheGeneralPath) {
    std::mt19937 rng(7);
    const int graphs[] = {NoiseGraph(13, 9, rng), NoiseGraph(32, 32, rng), NoiseGraph(1, 5, rng), NoiseGraph(2, 2, rng)};
    // The 90 rounds use each of the 15 states six times. As 3 divides 15, a state's place in the
    // table also fixes its draw call: index 4 goes with kind 1. Inserting an entry shifts that
    // pairing.
    const State states[] = {
        {KIT_BLEND_NONE, 255, 255, 255, 255, KIT_FILTER_BILINEAR, 1},
        {KIT_BLEND_NONE, 255, 255, 255, 255, KIT_FILTER_BILINEAR, 0},
        {KIT_BLEND_NONE, 255, 255, 255, 255, KIT_FILTER_NEAREST, 1},
        {KIT_BLEND_ALPHA, 230, 255, 255, 255, KIT_FILTER_BILINEAR, 1},
        {KIT_BLEND_PMA_ALPHA, 77, 255, 255, 255, KIT_FILTER_NEAREST, 1},
        {KIT_BLEND_ALPHA, 128, 255, 255, 255, KIT_FILTER_BILINEAR, 0},
        {KIT_BLEND_ALPHA, 255, 200, 90, 0, KIT_FILTER_BILINEAR, 1},
        {KIT_BLEND_ALPHA, 140, 0, 255, 30, KIT_FILTER_NEAREST, 0},
        {KIT_BLEND_ADD, 255, 255, 255, 255, KIT_FILTER_BILINEAR, 1},
        {KIT_BLEND_PMA_ADD, 100, 120, 255, 60, KIT_FILTER_BILINEAR, 0},
        {KIT_BLEND_ADD, 200, 255, 255, 255, KIT_FILTER_NEAREST, 1},
        {KIT_BLEND_MUL, 255, 255, 255, 255, KIT_FILTER_BILINEAR, 1},
        {KIT_BLEND_MUL, 90, 200, 255, 40, KIT_FILTER_BILINEAR, 0},
        {KIT_BLEND_MUL, 170, 255, 255, 255, KIT_FILTER_NEAREST, 1},
        {KIT_BLEND_SUB, 200, 255, 255, 255, KIT_FILTER_BILINEAR, 1},  // general path both times
    };
    std::uniform_real_distribution<double> pos(-20, 84), angle(-7, 7), zoom(0.3, 4.5);
    for (int round = 0; round < 90; ++round) {
        const State& st = states[round % std::size(states)];
        int g = graphs[rng() % std::size(graphs)];
        // The geometry is drawn once per round, outside the lambdas, so all three runs of a round
        // draw the same thing.
        double x = pos(rng), y = pos(rng), a = angle(rng), sx = zoom(rng), sy = zoom(rng);
        // The angle is overwritten after it was taken from rng, so the random values that follow
        // do not depend on this line.
        if (round % 5 == 0) a = 0;  // a plain stretch
        bool flip = rng() % 2;
        int kind = round % 3;
        KitSetDrawBlendMode(st.mode, st.param);
        KitSetDrawBrightness(st.r, st.g, st.b);
        KitSetDrawFilterMode(st.filter);
        std::mt19937 backRng(static_cast<unsigned>(round));
        auto draw = [&] {
            if (kind == 0) {
                KitDrawGraphScaledRotated(x, y, 3.5, 2.25, sx, sy, a, g, st.trans, flip);
            } else if (kind == 1) {
                // Mirroring here comes from putting the second x to the left of the first: with sx
                // = 2 and flip set, the span runs from x to x - 18.
                KitDrawGraphStretchedF(float(x), float(y), float(x + sx * 9 * (flip ? -1 : 1)), float(y + sy * 7), g,
                                       st.trans);
            } else {
                // A parallelogram: the affine path through the four-corner call.
                double dx = 20 * sx, dy = 9 * sy;
                // The two lower corners are the upper ones moved by (-6, 14), so opposite edges
                // stay parallel. Moving one corner alone would no longer give a parallelogram.
                KitDrawGraphQuad(x, y, x + dx, y + dy * 0.3, x + dx - 6, y + dy * 0.3 + 14, x - 6, y + 14, g,
                                 st.trans);
            }
        };
        // Blending depends on what is already in the target, so each run reseeds backRng and
        // repaints the same background before it draws. Without the reseed, the second run would
        // start from other pixels.
        auto run = [&](bool fused, bool wide) {
            backRng.seed(static_cast<unsigned>(round));
            FillBack(backRng);
            kitgfx::SetFusedAffine(fused);
            kitgfx::SetWideAffine(wide);
            draw();
            return Snapshot();
        };
        // With both switches off this is the reference; the loop below compares it with the fused
        // kernels, first narrow, then wide.
        const std::vector<uint32_t> general = run(false, false);
        for (bool wide : {false, true}) {
            const std::vector<uint32_t> fused = run(true, wide);
            for (size_t i = 0; i < fused.size(); ++i)
                ASSERT_EQ(fused[i], general[i]) << "round " << round << (wide ? " wide" : " narrow") << " pixel "
                                                << i % kW << "," << i / kW;
        }
    }
}

// A graph drawn rotated onto its own pixels (or onto a view of them) reads
// what earlier rows wrote; the result must not depend on the kernel chosen.
TEST_F(AffineKernel, DrawingAGraphOntoItselfMatchesTheGeneralPath) {
    // The draw changes the pixels it reads, so each run builds a new graph from the same seed
    // instead of reusing one.
    auto run = [&](bool fused, bool ontoView) {
        std::mt19937 local(3);
        int g = NoiseGraph(40, 30, local);
        int target = ontoView ? KitDeriveGraph(5, 4, 30, 20, g) : g;
        KitSetDrawTarget(target);
        KitSetDrawBlendMode(KIT_BLEND_ALPHA, 200);
        KitSetDrawFilterMode(KIT_FILTER_BILINEAR);
        kitgfx::SetFusedAffine(fused);
        KitDrawGraphRotatedAbout(18, 13, 20, 15, 1.3, 0.7, g, 1, 0);
        // The pixels are read from g even when the target is the view, since the view shares them.
        // This also checks the part of g that lies outside the view.
        std::vector<uint32_t> out;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) out.push_back(GraphPixel(g, x, y));
        // Drawing is pointed back at the back buffer before the graph that served as target is
        // deleted.
        KitSetDrawTarget(kKitBackBuffer);
        KitDeleteSharingGraphs(g);
        return out;
    };
    for (bool ontoView : {false, true}) {
        std::vector<uint32_t> general = run(false, ontoView), fused = run(true, ontoView);
        // This uses Near with its default tolerance, while the test above demands equal pixels.
        for (size_t i = 0; i < general.size(); ++i)
            ASSERT_TRUE(Near(fused[i], general[i])) << "view " << ontoView << " pixel " << i % 40 << "," << i / 40;
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
