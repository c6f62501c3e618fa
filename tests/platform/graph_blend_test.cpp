// The combine step: every blend mode with its parameter, draw brightness,
// transparency, the mask screen and coverage drawing, against hand-computed pixels.
#include <gtest/gtest.h>

#include <vector>

#include "graph_test_util.h"
#include "platform/blend.h"

namespace ZELK_TEST_FILE {

using namespace gfxtest;

namespace {

// One draw of a source pixel over a target pixel. The expected value is packed the same way as the
// two inputs, and the name only labels failures.
struct BlendCase {
    const char* name;
    int mode;
    int param;
    uint32_t dst;  // premultiplied target pixel
    uint32_t src;  // premultiplied source pixel
    int trans;
    uint32_t expected;
};

class BlendModes : public GraphicsTest {};

// Each case paints its own target, draws a one-colour graph over it and compares the result with a
// value worked out by hand, within the tolerance of Near.
TEST_F(BlendModes, EachModeAndParameterGivesTheHandComputedPixel) {
    const uint32_t grey = Argb(255, 100, 100, 100);
    // The invert case with this pixel works on premultiplied values: red becomes 128 - 100 = 28,
    // green and blue 128 - 0 = 128. The grey behind adds 100 * 127 / 255, about 50, which gives
    // (78, 178, 178).
    const uint32_t halfRed = Argb(128, 100, 0, 0);  // straight (200, 0, 0) at alpha 128
    // The parameter scales the source, alpha included. In "alpha half", red 100 becomes 50 and
    // alpha 128 becomes 64, so red is 50 + 100 * 191 / 255 = 125 and the other channels are 75. In
    // "mul half", red is 200 weighted half by 1 and half by 128 / 255, about 150.
    const std::vector<BlendCase> cases = {
        // over: s + d (255 - sa) / 255
        {"alpha full", KIT_BLEND_ALPHA, 255, grey, halfRed, 1, Argb(255, 150, 50, 50)},
        {"alpha half", KIT_BLEND_ALPHA, 128, grey, halfRed, 1, Argb(255, 125, 75, 75)},
        {"alpha zero", KIT_BLEND_ALPHA, 0, grey, halfRed, 1, grey},
        {"pma alpha", KIT_BLEND_PMA_ALPHA, 128, grey, halfRed, 1, Argb(255, 125, 75, 75)},
        {"none ignores parameter", KIT_BLEND_NONE, 0, grey, Argb(255, 10, 20, 30), 1, Argb(255, 10, 20, 30)},
        {"none keeps image alpha", KIT_BLEND_NONE, 255, grey, halfRed, 1, Argb(255, 150, 50, 50)},
        {"unknown mode acts as none", 99, 7, grey, Argb(255, 10, 20, 30), 1, Argb(255, 10, 20, 30)},
        {"opaque draw ignores alpha", KIT_BLEND_ALPHA, 255, grey, halfRed, 0, Argb(255, 100, 0, 0)},
        // add, saturating
        {"add full", KIT_BLEND_ADD, 255, Argb(255, 100, 200, 250), Argb(255, 50, 60, 70), 1, Argb(255, 150, 255, 255)},
        {"add half", KIT_BLEND_ADD, 128, Argb(255, 100, 200, 250), Argb(255, 50, 60, 70), 1, Argb(255, 125, 230, 255)},
        {"pma add", KIT_BLEND_PMA_ADD, 255, Argb(255, 100, 200, 250), Argb(128, 50, 60, 70), 1, Argb(255, 150, 255, 255)},
        // subtract, clamped at 0, alpha kept
        {"sub full", KIT_BLEND_SUB, 255, Argb(255, 100, 200, 250), Argb(255, 50, 60, 70), 1, Argb(255, 50, 140, 180)},
        {"sub clamps", KIT_BLEND_SUB, 255, Argb(255, 10, 20, 30), Argb(255, 50, 60, 70), 1, Argb(255, 0, 0, 0)},
        {"sub half", KIT_BLEND_SUB, 128, Argb(255, 100, 200, 250), Argb(255, 50, 60, 70), 1, Argb(255, 75, 170, 215)},
        {"sub second form", KIT_BLEND_SUB2, 255, Argb(255, 100, 200, 250), Argb(255, 50, 60, 70), 1, Argb(255, 50, 140, 180)},
        {"pma sub", KIT_BLEND_PMA_SUB, 255, Argb(255, 100, 200, 250), Argb(128, 50, 60, 70), 1, Argb(255, 50, 140, 180)},
        // multiply weighted by the parameter
        {"mul full", KIT_BLEND_MUL, 255, Argb(255, 200, 100, 50), Argb(255, 128, 255, 0), 1, Argb(255, 100, 100, 0)},
        {"mul half", KIT_BLEND_MUL, 128, Argb(255, 200, 100, 50), Argb(255, 128, 255, 0), 1, Argb(255, 150, 100, 25)},
        // inverted source colour, alpha-blended
        {"invert", KIT_BLEND_INVERT, 255, grey, Argb(255, 200, 100, 0), 1, Argb(255, 55, 155, 255)},
        {"invert half", KIT_BLEND_INVERT, 128, grey, Argb(255, 200, 100, 0), 1, Argb(255, 78, 128, 178)},
        {"pma invert", KIT_BLEND_PMA_INVERT, 255, grey, Argb(255, 200, 100, 0), 1, Argb(255, 55, 155, 255)},
        {"invert of half alpha", KIT_BLEND_INVERT, 255, grey, halfRed, 1, Argb(255, 78, 178, 178)},
    };
    for (const BlendCase& c : cases) {
        int g = SolidGraph(2, 2, c.src);
        // Both pixels still hold the previous case's result, so they are set again before each
        // draw.
        SetBack(10, 10, c.dst);
        SetBack(11, 10, c.dst);
        KitSetDrawBlendMode(c.mode, c.param);
        // A refused draw ends the test at once, because the pixels would then mean nothing. The
        // pixel checks below only record a failure and let the other cases run.
        ASSERT_EQ(KitDrawGraph(10, 10, g, c.trans), 0) << c.name;
        EXPECT_TRUE(Near(Back(10, 10), c.expected)) << c.name;
        EXPECT_TRUE(Near(Back(11, 10), c.expected)) << c.name;
        KitDeleteHandle(g);
    }
}

TEST_F(BlendModes, BoxesUseTheSameOperators) {
    KitSetDrawBlendMode(KIT_BLEND_ADD, 255);
    SetBack(5, 5, Argb(255, 100, 100, 100));
    KitDrawBox(5, 5, 6, 6, KitMakeColor(10, 200, 0), 1);
    EXPECT_TRUE(Near(Back(5, 5), Argb(255, 110, 255, 100)));
    KitSetDrawBlendMode(KIT_BLEND_SUB, 128);
    // This box starts from the sum the additive box left behind. At parameter 128 the colour 100
    // takes away 50, so (110, 255, 100) becomes (60, 205, 50).
    KitDrawBox(5, 5, 6, 6, KitMakeColor(100, 100, 100), 1);
    EXPECT_TRUE(Near(Back(5, 5), Argb(255, 60, 205, 50)));
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 128);
    SetBack(6, 6, Argb(255, 0, 0, 0));
    // White at half strength over black leaves just its own share, 255 * 128 / 255 = 128.
    KitDrawBox(6, 6, 7, 7, KitMakeColor(255, 255, 255), 1);
    EXPECT_TRUE(Near(Back(6, 6), Argb(255, 128, 128, 128)));
}

TEST_F(BlendModes, BrightnessMultipliesTheColourNotTheCoverage) {
    int white = SolidGraph(1, 1, Argb(255, 255, 255, 255));
    // The light grey tells the two outcomes apart: a skipped draw would leave 200, while a black
    // one gives 0.
    SetBack(0, 0, Argb(255, 200, 200, 200));
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 255);
    KitSetDrawBrightness(0, 0, 0);  // black brightness draws black, it does not vanish
    KitDrawGraph(0, 0, white, 1);
    EXPECT_TRUE(Near(Back(0, 0), Argb(255, 0, 0, 0)));

    // The background of this pixel is not set, since white at full alpha covers whatever is there.
    KitSetDrawBrightness(255, 128, 0);
    KitDrawGraph(1, 0, white, 1);
    EXPECT_TRUE(Near(Back(1, 0), Argb(255, 255, 128, 0)));

    // Half alpha, half brightness: s = (64, 64, 64, 128) over (200, 200, 200).
    int half = SolidGraph(1, 1, Argb(128, 128, 128, 128));
    SetBack(2, 0, Argb(255, 200, 200, 200));
    KitSetDrawBrightness(128, 128, 128);
    KitDrawGraph(2, 0, half, 1);
    // The source is halved to 64 but also has its alpha to let the background through: 64 + 200 *
    // 127 / 255 is about 164.
    EXPECT_TRUE(Near(Back(2, 0), Argb(255, 164, 164, 164)));

    // Additive light through a red-only brightness.
    SetBack(3, 0, Argb(255, 10, 10, 10));
    KitSetDrawBlendMode(KIT_BLEND_ADD, 255);
    // Only red is still lit, so red saturates from 10 + 255 to 255, while green and blue gain
    // nothing and stay 10.
    KitSetDrawBrightness(255, 0, 0);
    KitDrawGraph(3, 0, white, 1);
    EXPECT_TRUE(Near(Back(3, 0), Argb(255, 255, 10, 10)));

    // Out-of-range values are clamped.
    KitSetDrawBrightness(999, -5, 300);
    // Additive blending is still on from the step above. Over black the sum equals the source, so
    // the result shows the clamped brightness directly: 999 and 300 act as 255, and -5 as 0.
    SetBack(4, 0, Argb(255, 0, 0, 0));
    KitDrawGraph(4, 0, white, 1);
    EXPECT_TRUE(Near(Back(4, 0), Argb(255, 255, 0, 255)));
}

TEST_F(BlendModes, BlendParameterIsClampedAndReported) {
    // Both start at a value no check expects, so a getter that wrote nothing could not pass.
    int mode = -7, param = -7;
    KitSetDrawBlendMode(KIT_BLEND_ADD, 900);
    KitGetDrawBlendMode(&mode, &param);
    EXPECT_EQ(mode, KIT_BLEND_ADD);
    EXPECT_EQ(param, 255);
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, -3);
    KitGetDrawBlendMode(&mode, &param);
    EXPECT_EQ(param, 0);
}

TEST_F(BlendModes, TheMaskScreenBlocksWhereItsBytesAreSet) {
    // The mask image: a 2x1 PNG-free mask made from a BMP: white left, black right.
    // 24-bit bottom-up BMP, 2x1 pixels, rows padded to 8 bytes.
    std::vector<uint8_t> bmp = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                                1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                255, 255, 255, 0, 0, 0, 0, 0};
    int mask = KitLoadMaskFromMemory(bmp.data(), bmp.size());
    ASSERT_NE(mask, -1);
    int w = 0, h = 0;
    KitGetMaskSize(mask, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(KitDrawMask(0, 0, mask, 1), -1);  // no mask screen yet
    ASSERT_EQ(KitCreateMaskScreen(), 0);
    // A screen filled with 0 blocks nothing, so any blocking seen below comes from the stamped
    // mask.
    KitFillMaskScreen(0);
    ASSERT_EQ(KitDrawMask(10, 10, mask, 1), 0);  // OR: (10,10) blocked, (11,10) open
    // With no blending, an opaque box replaces the pixel outright, which allows exact comparisons.
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitUseMaskScreen(1);
    // The box runs across the blocked pixel, and the open neighbours on both sides show that just
    // this one was held back.
    KitDrawBox(8, 10, 14, 11, KitMakeColor(255, 0, 0), 1);
    EXPECT_EQ(Back(9, 10), Argb(255, 255, 0, 0));
    EXPECT_EQ(Back(10, 10), Argb(255, 0, 0, 0));
    EXPECT_EQ(Back(11, 10), Argb(255, 255, 0, 0));
    // Graph draws through the general kernels are gated too.
    int green = SolidGraph(6, 1, Argb(255, 0, 255, 0));
    // Green has no blue, so a blue brightness of 254 leaves its colour alone while the draw state
    // is no longer at full brightness.
    KitSetDrawBrightness(255, 255, 254);
    KitDrawGraph(8, 10, green, 1);
    EXPECT_EQ(Back(10, 10), Argb(255, 0, 0, 0));
    // This pixel was red from the box. A red channel of 0 shows that the green graph did reach the
    // open pixel.
    EXPECT_EQ(Back(11, 10) & 0x00FF0000u, 0u);
    // Full brightness has to return before the blue box below, whose pixel is compared exactly
    // with blue 255.
    KitSetDrawBrightness(255, 255, 255);
    // Without mask use everything passes.
    KitUseMaskScreen(0);
    KitDrawBox(10, 10, 11, 11, KitMakeColor(0, 0, 255), 1);
    EXPECT_EQ(Back(10, 10), Argb(255, 0, 0, 255));

    // AND with the mask clears the stamped bytes the image leaves at 0.
    KitFillMaskScreen(1);
    KitDrawMask(20, 20, mask, 0);  // (20,20) stays 1, (21,20) becomes 0
    KitUseMaskScreen(1);
    // Stamping touches only the two pixels under the image. Pixels 19 and 22 keep the 1 from the
    // fill and stay blocked, as does 20, so the box shows at 21 alone.
    KitDrawBox(19, 20, 23, 21, KitMakeColor(255, 255, 255), 1);
    EXPECT_EQ(Back(19, 20), Argb(255, 0, 0, 0));
    EXPECT_EQ(Back(20, 20), Argb(255, 0, 0, 0));
    EXPECT_EQ(Back(21, 20), Argb(255, 255, 255, 255));
    EXPECT_EQ(Back(22, 20), Argb(255, 0, 0, 0));
    // The mask screen exists by now, so unlike the first refused call this one fails because of
    // the operation value 2.
    EXPECT_EQ(KitDrawMask(0, 0, mask, 2), -1);
}

TEST_F(BlendModes, CoverageDrawsTextColourThroughTheBlend) {
    // One coverage byte per pixel. White text over black makes each result equal its coverage, so
    // 128 reads back as 128.
    const uint8_t cov[4] = {0, 128, 255, 64};
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 255);
    kitgfx::DrawCoverage(2, 3, cov, 4, 1, 4, KitMakeColor(255, 255, 255));
    EXPECT_EQ(Back(2, 3), Argb(255, 0, 0, 0));
    EXPECT_TRUE(Near(Back(3, 3), Argb(255, 128, 128, 128)));
    EXPECT_EQ(Back(4, 3), Argb(255, 255, 255, 255));
    EXPECT_TRUE(Near(Back(5, 3), Argb(255, 64, 64, 64)));
    // Clipped at the screen's edge without touching memory outside it.
    kitgfx::DrawCoverage(-2, -1, cov, 4, 1, 4, KitMakeColor(255, 0, 0));
    // Starting at x = 62 on a target 64 wide, only the first two bytes land: coverage 0 at 62 and
    // 128 at 63. The 255 and 64 fall off the right edge, so the last pixel ends as half red.
    kitgfx::DrawCoverage(62, 47, cov, 4, 1, 4, KitMakeColor(255, 0, 0));
    EXPECT_TRUE(Near(Back(63, 47), Argb(255, 128, 0, 0)));
}

TEST(CombineKernel, SolidAndRowFormsAgree) {
    const int modes[] = {0, 1, 2, 3, 5, 10, 11, 17, 18, 19, 20};
    // A clear pixel, an opaque one, a translucent one, and one at alpha 1, the smallest that is
    // not clear, where rounding weighs most.
    const uint32_t srcs[] = {0u, Argb(255, 10, 200, 30), Argb(100, 50, 0, 90), Argb(1, 1, 0, 0)};
    for (int mode : modes)
        for (int param : {0, 1, 128, 255})
            for (uint32_t s : srcs)
                for (bool bright : {false, true}) {
                    // Only the green brightness is lowered, so a form that mixed up the channels
                    // would give different bytes.
                    kitgfx::CombineSetup c = kitgfx::SetupForBlend(mode, param, 255, bright ? 90 : 255, 255, true);
                    // The targets are opaque, translucent and clear, because operators may treat
                    // target alpha differently. Both forms combine in place, so each needs its own
                    // copy of them.
                    uint32_t a[3] = {Argb(255, 30, 60, 90), Argb(128, 100, 20, 0), 0u};
                    uint32_t b[3] = {a[0], a[1], a[2]};
                    uint32_t row[3] = {s, s, s};
                    kitgfx::CombineRow(a, row, 3, nullptr, c);
                    kitgfx::CombineSolid(b, s, 3, nullptr, c);
                    // The third argument sets the tolerance to 0: the two forms must agree
                    // exactly, not just closely.
                    for (int i = 0; i < 3; ++i)
                        EXPECT_TRUE(Near(a[i], b[i], 0)) << "mode " << mode << " param " << param;
                }
}

// Long spans take the vector kernels, one-pixel spans the scalar ones: both
// must give the same bytes for every operator, brightness, opacity and
// parameter, over random premultiplied pixels.
TEST(CombineKernel, LongSpansGiveTheSameBytesAsSinglePixels) {
    // The fixed seed makes a failure repeatable. The unsigned multiplication wraps modulo 2 to the
    // power 32, which the language defines.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, so they are dropped before
        // callers take small remainders.
        return seed >> 8;
    };
    auto premultiplied = [&next] {
        // A quarter of the pixels get an extreme alpha, 255 or 0 with equal chance; the others
        // take any value from 0 to 255.
        const uint32_t a = next() % 4 == 0 ? (next() % 2 ? 255 : 0) : next() & 255;
        const uint32_t r = next() % (a + 1), g = next() % (a + 1), b = next() % (a + 1);
        return Argb(a, r, g, b);
    };
    // 37 is no multiple of 4, 8 or 16, so a kernel working in groups of those sizes also has
    // leftover pixels to handle: 37 = 4 * 8 + 5.
    constexpr int n = 37;
    const int modes[] = {0, 1, 2, 3, 10, 11, 17, 18};
    const int brights[][3] = {{255, 255, 255}, {90, 200, 255}, {0, 0, 0}, {128, 128, 128}};
    for (int mode : modes)
        for (int param : {1, 77, 255})
            for (const auto& br : brights)
                for (bool trans : {true, false}) {
                    const kitgfx::CombineSetup c = kitgfx::SetupForBlend(mode, param, br[0], br[1], br[2], trans);
                    uint32_t src[n], span[n], single[n];
                    for (int i = 0; i < n; ++i) {
                        // Pixels 4, 13, 22 and 31 are clear on purpose, so clear pixels also turn
                        // up between others inside a group.
                        src[i] = i % 9 == 4 ? 0u : premultiplied();
                        // Both buffers start from the same random target, since combining
                        // overwrites it.
                        span[i] = single[i] = premultiplied();
                    }
                    kitgfx::CombineRow(span, src, n, nullptr, c);
                    // The same row is combined again in 37 calls of one pixel each, which gives
                    // the reference for the single long call above.
                    for (int i = 0; i < n; ++i) kitgfx::CombineRow(single + i, src + i, 1, nullptr, c);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(span[i], single[i]) << "mode " << mode << " param " << param << " brightness "
                                                       << br[0] << "," << br[1] << " trans " << trans << " pixel " << i;
                }
}

// Runs of opaque and of clear source pixels take the whole-group shortcuts of
// the vector spans (eight or four pixels at once); a block drawn through
// CombineRect matches the same rows drawn one pixel at a time.
TEST(CombineKernel, OpaqueAndClearRunsAndBlocksGiveTheSameBytesAsSinglePixels) {
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    auto pixel = [&next](uint32_t a) {
        // The order in which the three calls to next run is unspecified, so the noise may differ
        // between compilers. That does no harm, because both buffers receive the same value.
        return Argb(a, next() % (a + 1), next() % (a + 1), next() % (a + 1));
    };
    // Each row has 45 pixels in use and 5 of padding. 45 is no multiple of 4 or 8, so every row
    // ends in a partial group.
    constexpr int w = 45, h = 3, stride = 50;
    const int modes[] = {1, 2, 17, 18};
    const int brights[][3] = {{255, 255, 255}, {215, 235, 195}, {0, 0, 0}};
    for (int mode : modes)
        for (int param : {255, 120})
            for (const auto& br : brights)
                for (bool trans : {true, false}) {
                    const kitgfx::CombineSetup c = kitgfx::SetupForBlend(mode, param, br[0], br[1], br[2], trans);
                    uint32_t src[h * stride], block[h * stride], single[h * stride];
                    for (int i = 0; i < h * stride; ++i) {
                        // Runs of 11: opaque, clear, mixed, opaque with one translucent pixel.
                        const int run = (i / 11) % 4, k = i % 11;
                        // In the last kind of run, one pixel of alpha 200 sits in the middle of
                        // opaque ones, so a group holding it must not be treated as opaque. Runs
                        // of 11 do not line up with groups of 4 or 8, nor with the stride of 50,
                        // so groups also straddle two kinds.
                        const uint32_t a = run == 0 ? 255 : run == 1 ? 0 : run == 2 ? next() & 255 : (k == 5 ? 200 : 255);
                        src[i] = pixel(a);
                        block[i] = single[i] = pixel(next() % 3 == 0 ? 255 : next() & 255);
                    }
                    kitgfx::CombineRect(block, stride, src, stride, w, h, c);
                    // Only the first w pixels of each row are combined here, stepping by stride as
                    // the block draw does; the padding in single keeps its starting values.
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            kitgfx::CombineRow(single + y * stride + x, src + y * stride + x, 1, nullptr, c);
                    // The comparison covers the padding too, so a block draw that wrote past the
                    // width of a row would fail here.
                    for (int i = 0; i < h * stride; ++i)
                        ASSERT_EQ(block[i], single[i]) << "mode " << mode << " param " << param << " brightness "
                                                        << br[0] << " trans " << trans << " pixel " << i;
                }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
