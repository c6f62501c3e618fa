// Geometry of the draws (plain, part, stretched, rotated, four-corner, tiled,
// through a rule), filters, shapes, targets, draw area, derived graphs, filters
// and soft images.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "graph_test_util.h"
#include "platform/graph_internal.h"

namespace ZELK_TEST_FILE {

using namespace gfxtest;

namespace {

constexpr double kPi = 3.14159265358979323846;
const uint32_t kBlack = Argb(255, 0, 0, 0);
const uint32_t kRed = Argb(255, 255, 0, 0);
const uint32_t kGreen = Argb(255, 0, 255, 0);
const uint32_t kBlue = Argb(255, 0, 0, 255);
const uint32_t kWhite = Argb(255, 255, 255, 255);

// A 2x2 graph: red green / blue white.
int Quad2x2() {
    int g = KitMakeGraph(2, 2);
    SetGraphPixel(g, 0, 0, kRed);
    SetGraphPixel(g, 1, 0, kGreen);
    SetGraphPixel(g, 0, 1, kBlue);
    SetGraphPixel(g, 1, 1, kWhite);
    return g;
}

class Draws : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    }
};

TEST_F(Draws, PlainAndPartDrawsPlaceEveryPixelExactly) {
    int g = Quad2x2();
    KitDrawGraph(3, 4, g, 1);
    EXPECT_EQ(Back(3, 4), kRed);
    EXPECT_EQ(Back(4, 4), kGreen);
    EXPECT_EQ(Back(3, 5), kBlue);
    EXPECT_EQ(Back(4, 5), kWhite);
    EXPECT_EQ(Back(5, 4), kBlack);
    // Part: the right column only, at (10, 10).
    KitDrawGraphPart(10, 10, 1, 0, 1, 2, g, 1);
    EXPECT_EQ(Back(10, 10), kGreen);
    EXPECT_EQ(Back(10, 11), kWhite);
    EXPECT_EQ(Back(11, 10), kBlack);
    // A part reaching outside the graph is cut, the target point moving with it.
    KitDrawGraphPart(20, 20, -1, -1, 3, 3, g, 1);
    EXPECT_EQ(Back(20, 20), kBlack);
    EXPECT_EQ(Back(21, 21), kRed);
    EXPECT_EQ(Back(22, 22), kWhite);
    // Off-screen and partly off-screen draws are clipped.
    KitDrawGraph(-1, -1, g, 1);
    EXPECT_EQ(Back(0, 0), kWhite);
    KitDrawGraph(63, 47, g, 1);
    EXPECT_EQ(Back(63, 47), kRed);
    EXPECT_EQ(KitDrawGraph(2000000000, -2000000000, g, 1), 0);
}

TEST_F(Draws, StretchedNearestRepeatsPixelsAndBilinearBlends) {
    int g = Quad2x2();
    KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    KitDrawGraphStretched(0, 0, 4, 4, g, 1);
    const uint32_t expect[4][4] = {{kRed, kRed, kGreen, kGreen}, {kRed, kRed, kGreen, kGreen},
                                   {kBlue, kBlue, kWhite, kWhite}, {kBlue, kBlue, kWhite, kWhite}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Back(x, y), expect[y][x]) << x << "," << y;
    EXPECT_EQ(Back(4, 0), kBlack);
    EXPECT_EQ(Back(0, 4), kBlack);

    // Reversed corners mirror the image.
    KitDrawGraphStretched(14, 0, 10, 4, g, 1);
    EXPECT_EQ(Back(10, 0), kGreen);
    EXPECT_EQ(Back(13, 0), kRed);

    // Bilinear: black | white stretched to 4 pixels gives 0, 64, 191, 255.
    int bw = KitMakeGraph(2, 1);
    SetGraphPixel(bw, 0, 0, kBlack);
    SetGraphPixel(bw, 1, 0, kWhite);
    KitSetDrawFilterMode(KIT_FILTER_BILINEAR);
    KitDrawGraphStretched(20, 0, 24, 1, bw, 1);
    EXPECT_TRUE(Near(Back(20, 0), kBlack));
    EXPECT_TRUE(Near(Back(21, 0), Argb(255, 64, 64, 64)));
    EXPECT_TRUE(Near(Back(22, 0), Argb(255, 191, 191, 191)));
    EXPECT_TRUE(Near(Back(23, 0), kWhite));
    EXPECT_EQ(Back(24, 0), kBlack);

    // Float rectangles cover the pixels whose centres they contain.
    KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    int red = SolidGraph(1, 1, kRed);
    KitDrawGraphStretchedF(30.4f, 0.0f, 32.6f, 1.0f, red, 1);
    EXPECT_EQ(Back(29, 0), kBlack);
    EXPECT_EQ(Back(30, 0), kRed);
    EXPECT_EQ(Back(31, 0), kRed);
    EXPECT_EQ(Back(32, 0), kRed);
    EXPECT_EQ(Back(33, 0), kBlack);
}

TEST_F(Draws, BilinearNeverBleedsBetweenCells) {
    // Two cells of one image side by side: red | green; the red cell stretched.
    int img = KitMakeGraph(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) SetGraphPixel(img, x, y, x < 2 ? kRed : kGreen);
    int cell = KitDeriveGraph(0, 0, 2, 2, img);
    ASSERT_NE(cell, -1);
    KitSetDrawFilterMode(KIT_FILTER_BILINEAR);
    KitDrawGraphStretched(0, 0, 16, 16, cell, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(Back(x, y), kRed) << x << "," << y;
}

TEST_F(Draws, RotationTurnsClockwiseAboutThePivot) {
    int g = KitMakeGraph(2, 1);
    SetGraphPixel(g, 0, 0, kRed);
    SetGraphPixel(g, 1, 0, kGreen);
    KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    // Quarter turn about the centre at (10.25, 10.25): the left pixel goes up.
    KitDrawGraphRotated(10.25, 10.25, 1.0, kPi / 2, g, 1);
    EXPECT_EQ(Back(10, 9), kRed);
    EXPECT_EQ(Back(10, 10), kGreen);
    EXPECT_EQ(Back(9, 9), kBlack);
    EXPECT_EQ(Back(11, 10), kBlack);
    // Angle 0, scale 1 at an integer-aligned centre is the plain draw.
    KitDrawGraphRotated(21, 20.5, 1.0, 0.0, g, 1);
    EXPECT_EQ(Back(20, 20), kRed);
    EXPECT_EQ(Back(21, 20), kGreen);
    // Flip mirrors about the pivot.
    KitDrawGraphRotated(31, 20.5, 1.0, 0.0, g, 1, 1);
    EXPECT_EQ(Back(30, 20), kGreen);
    EXPECT_EQ(Back(31, 20), kRed);
    // Image point (0, 0) at (40, 30), scaled 2 x 3, half a turn: covers 36..39 x 28..29.
    KitDrawGraphScaledRotated(40, 30, 0, 0, 2.0, 3.0, kPi, g, 1);
    EXPECT_EQ(Back(39, 27), kRed);
    EXPECT_EQ(Back(38, 29), kRed);
    EXPECT_EQ(Back(37, 29), kGreen);
    EXPECT_EQ(Back(36, 27), kGreen);
    EXPECT_EQ(Back(40, 29), kBlack);
    EXPECT_EQ(Back(35, 29), kBlack);
    EXPECT_EQ(Back(38, 26), kBlack);
    // Rotated about an image point: (1, 0.5) of the graph lands on (50, 40).
    KitDrawGraphRotatedAbout(50, 40, 1, 0.5, 1.0, 0.0, g, 1);
    EXPECT_EQ(Back(49, 39), kRed);
    EXPECT_EQ(Back(50, 39), kGreen);
}

TEST_F(Draws, ZoomedRotatedBilinearStaysInsideItsQuad) {
    int g = SolidGraph(8, 8, kWhite);
    KitSetDrawFilterMode(KIT_FILTER_BILINEAR);
    KitDrawGraphRotated(32, 24, 2.0, kPi / 4, g, 1);
    // The 16 x 16 square turned 45 degrees: a diamond of half-diagonal 11.3.
    int covered = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint32_t p = Back(x, y);
            double dx = std::fabs(x + 0.5 - 32), dy = std::fabs(y + 0.5 - 24);
            if (p != kBlack) {
                ++covered;
                EXPECT_LE(dx + dy, 11.32) << x << "," << y;
                EXPECT_EQ(p, kWhite);  // a uniform image stays uniform, edges included
            } else {
                EXPECT_GE(dx + dy, 11.30) << x << "," << y;
            }
        }
    EXPECT_NEAR(covered, 256, 12);
}

TEST_F(Draws, FourCornerDrawsMapProjectively) {
    int g = Quad2x2();
    KitSetDrawFilterMode(KIT_FILTER_NEAREST);
    // A rectangle as four corners equals the stretched draw.
    KitDrawGraphQuad(0, 0, 4, 0, 4, 4, 0, 4, g, 1);
    EXPECT_EQ(Back(0, 0), kRed);
    EXPECT_EQ(Back(3, 0), kGreen);
    EXPECT_EQ(Back(0, 3), kBlue);
    EXPECT_EQ(Back(3, 3), kWhite);
    EXPECT_EQ(Back(4, 4), kBlack);
    // A trapezoid: wide at the top, narrow at the bottom.
    KitDrawGraphQuad(10, 10, 26, 10, 22, 26, 14, 26, g, 1);
    EXPECT_EQ(Back(13, 11), kRed);
    EXPECT_EQ(Back(22, 11), kGreen);
    EXPECT_EQ(Back(15, 24), kBlue);
    EXPECT_EQ(Back(21, 24), kWhite);
    EXPECT_EQ(Back(11, 24), kBlack);  // left of the slanted edge
    EXPECT_EQ(Back(25, 24), kBlack);
    // Projective, not two triangles: the image's middle row lands at y 20.67,
    // below the quad's middle (18), as the narrow bottom half lies farther away.
    int firstBlue = -1;
    for (int y = 10; y < 26 && firstBlue < 0; ++y)
        if (Back(17, y) == kBlue || Back(17, y) == kWhite) firstBlue = y;
    EXPECT_EQ(firstBlue, 21);
    // Degenerate corners draw nothing and do not fail.
    EXPECT_EQ(KitDrawGraphQuad(5, 5, 5, 5, 5, 5, 5, 5, g, 1), 0);
    EXPECT_EQ(KitDrawGraphQuad(NAN, 0, 1, 0, 1, 1, 0, 1, g, 1), 0);
}

TEST_F(Draws, TiledRepeatsFromTheShiftedOrigin) {
    int g = KitMakeGraph(2, 1);
    SetGraphPixel(g, 0, 0, kRed);
    SetGraphPixel(g, 1, 0, kGreen);
    KitDrawGraphTiled(10, 0, 15, 2, g, 1, 1, 0);
    const uint32_t row[5] = {kGreen, kRed, kGreen, kRed, kGreen};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(Back(10 + x, 0), row[x]);
        EXPECT_EQ(Back(10 + x, 1), row[x]);
    }
    EXPECT_EQ(Back(15, 0), kBlack);
    EXPECT_EQ(Back(10, 2), kBlack);
    // Scale 2, shifted by -1.
    KitDrawGraphTiled(20, 5, 26, 6, g, 1, -1, 0, 2);
    const uint32_t row2[6] = {kRed, kGreen, kGreen, kRed, kRed, kGreen};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(Back(20 + x, 5), row2[x]) << x;
}

TEST_F(Draws, RuleDrawShowsPixelsPastTheThreshold) {
    int img = SolidGraph(4, 1, kWhite);
    int rule = KitMakeGraph(4, 1);
    const int values[4] = {0, 100, 200, 255};
    for (int i = 0; i < 4; ++i) SetGraphPixel(rule, i, 0, Argb(255, values[i], values[i], values[i]));
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 255);
    KitDrawGraphThroughRule(0, 0, img, rule, 0, 0, 1);  // threshold 0: everything
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Back(i, 0), kWhite);
    KitDrawGraphThroughRule(0, 1, img, rule, 255, 0, 1);  // 255: nothing
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Back(i, 1), kBlack);
    KitDrawGraphThroughRule(0, 2, img, rule, 150, 0, 1);  // hard edge between 100 and 200
    EXPECT_EQ(Back(0, 2), kBlack);
    EXPECT_EQ(Back(1, 2), kBlack);
    EXPECT_EQ(Back(2, 2), kWhite);
    EXPECT_EQ(Back(3, 2), kWhite);
    KitDrawGraphThroughRule(0, 3, img, rule, 128, 255, 1);  // soft: a ramp
    EXPECT_LT(Back(0, 3) & 255, Back(1, 3) & 255);
    EXPECT_LT(Back(1, 3) & 255, Back(2, 3) & 255);
    EXPECT_EQ(KitDrawGraphThroughRule(0, 0, img, -1, 0, 0, 1), -1);
}

TEST_F(Draws, ShapesCoverTheirPixels) {
    const uint32_t w = KitMakeColor(255, 255, 255);
    // Line: end point left out.
    KitDrawLine(2, 2, 6, 2, w);
    EXPECT_EQ(Back(2, 2), kWhite);
    EXPECT_EQ(Back(5, 2), kWhite);
    EXPECT_EQ(Back(6, 2), kBlack);
    KitDrawLine(10, 10, 13, 13, w);  // diagonal
    EXPECT_EQ(Back(11, 11), kWhite);
    EXPECT_EQ(Back(13, 13), kBlack);
    // Outlined box: the frame only.
    KitDrawBox(20, 20, 25, 24, w, 0);
    EXPECT_EQ(Back(20, 20), kWhite);
    EXPECT_EQ(Back(24, 23), kWhite);
    EXPECT_EQ(Back(22, 21), kBlack);
    EXPECT_EQ(Back(25, 20), kBlack);
    // Filled triangle and oval bounds.
    KitDrawTriangle(30, 0, 40, 0, 30, 10, w, 1);
    EXPECT_EQ(Back(31, 1), kWhite);
    EXPECT_EQ(Back(38, 8), kBlack);
    KitDrawOval(50, 30, 5, 3, w, 1);
    EXPECT_EQ(Back(45, 30), kWhite);
    EXPECT_EQ(Back(55, 30), kWhite);
    EXPECT_EQ(Back(44, 30), kBlack);
    EXPECT_EQ(Back(50, 27), kWhite);
    EXPECT_EQ(Back(50, 26), kBlack);
    EXPECT_EQ(Back(46, 27), kBlack);
    KitDrawOval(50, 10, 5, 5, KitMakeColor(0, 0, 255), 0);
    EXPECT_EQ(Back(45, 10), kBlue);
    EXPECT_EQ(Back(50, 10), kBlack);  // hollow
    // Thick line: a band three pixels wide.
    KitDrawLine(2, 40, 12, 40, w, 3);
    EXPECT_EQ(Back(5, 39), kWhite);
    EXPECT_EQ(Back(5, 41), kWhite);
    EXPECT_EQ(Back(5, 42), kBlack);
}

TEST_F(Draws, HugeShapesAreClippedBeforeAnyLoopRuns) {
    auto start = std::chrono::steady_clock::now();
    KitDrawBox(-2000000000, -2000000000, 2000000000, 2000000000, KitMakeColor(9, 9, 9), 1);
    KitDrawLine(-2000000000, 5, 2000000000, 5, KitMakeColor(255, 0, 0));
    KitDrawLine(-2000000000, -2000000000, 2000000000, 2000000000, KitMakeColor(255, 0, 0), 5);
    KitDrawOval(0, 0, 2000000000, 2000000000, KitMakeColor(1, 1, 1), 1);
    KitDrawTriangle(-2000000000, 0, 2000000000, 0, 0, 2000000000, KitMakeColor(2, 2, 2), 1);
    KitDrawBox(-2000000000, -2000000000, 2000000000, 2000000000, KitMakeColor(3, 3, 3), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Back(30, 5), Argb(255, 2, 2, 2));
}

TEST_F(Draws, DrawAreaAndClearLimitEveryDraw) {
    KitDrawBox(0, 0, kW, kH, KitMakeColor(255, 255, 255), 1);
    KitSetDrawArea(10, 10, 20, 20);
    KitClearDrawScreen();
    EXPECT_EQ(Back(10, 10), kBlack);
    EXPECT_EQ(Back(19, 19), kBlack);
    EXPECT_EQ(Back(20, 20), kWhite);
    EXPECT_EQ(Back(9, 10), kWhite);
    int g = SolidGraph(40, 40, kRed);
    KitDrawGraphRotated(15, 15, 1.0, 0.3, g, 1);
    EXPECT_EQ(Back(10, 10), kRed);
    EXPECT_EQ(Back(9, 9), kWhite);
    EXPECT_EQ(Back(20, 15), kWhite);
    // Selecting a target resets the area to the whole target.
    KitSetDrawTarget(kKitBackBuffer);
    KitClearDrawScreen();
    EXPECT_EQ(Back(0, 0), kBlack);
    EXPECT_EQ(Back(kW - 1, kH - 1), kBlack);
}

TEST_F(Draws, ScreenGraphsAreTargetsAndCopiesOfTheScreen) {
    int screen = KitMakeScreenGraph(8, 8, 0);
    int alphaScreen = KitMakeScreenGraph(8, 8, 1);
    EXPECT_EQ(GraphPixel(screen, 0, 0), kBlack);
    EXPECT_EQ(GraphPixel(alphaScreen, 0, 0), 0u);
    ASSERT_EQ(KitSetDrawTarget(screen), 0);
    EXPECT_EQ(KitGetDrawTarget(), screen);
    KitDrawBox(1, 1, 3, 3, KitMakeColor(0, 255, 0), 1);
    EXPECT_EQ(GraphPixel(screen, 1, 1), kGreen);
    EXPECT_EQ(Back(1, 1), kBlack);
    EXPECT_EQ(KitGetScreenPixel(1, 1), KitMakeColor(0, 255, 0));
    EXPECT_EQ(KitGetScreenPixel(100, 1), static_cast<KitColor>(-1));
    // A half-transparent image copied into an alpha screen stays itself.
    ASSERT_EQ(KitSetDrawTarget(alphaScreen), 0);
    KitSetDrawBlendMode(KIT_BLEND_PMA_ALPHA, 255);
    int half = SolidGraph(1, 1, Argb(128, 64, 0, 0));
    KitDrawGraph(0, 0, half, 1);
    EXPECT_EQ(GraphPixel(alphaScreen, 0, 0), Argb(128, 64, 0, 0));
    KitClearDrawScreen();
    EXPECT_EQ(GraphPixel(alphaScreen, 0, 0), 0u);
    // Deleting the target gives way to the back buffer.
    KitDeleteHandle(alphaScreen);
    EXPECT_EQ(KitGetDrawTarget(), kKitBackBuffer);
    // Copy a region of the back buffer into a graph.
    KitDrawBox(4, 4, 6, 6, KitMakeColor(255, 0, 0), 1);
    ASSERT_EQ(KitCopyScreenToGraph(4, 4, 12, 12, screen), 0);
    EXPECT_EQ(GraphPixel(screen, 0, 0), kRed);
    EXPECT_EQ(GraphPixel(screen, 2, 2), kBlack);
    EXPECT_EQ(KitSetDrawTarget(123456), -1);
    // Front buffer: the copy made at each flip.
    kitgfx::CopyBackToFront();
    ASSERT_EQ(KitSetDrawTarget(kKitFrontBuffer), 0);
    EXPECT_EQ(KitGetScreenPixel(4, 4), KitMakeColor(255, 0, 0));
    // Resizing keeps a back-buffer target and clears both buffers.
    ASSERT_TRUE(kitgfx::ResizeBackBuffer(32, 16));
    EXPECT_EQ(kitgfx::BackBuffer().width, 32);
    EXPECT_EQ(KitGetDrawTarget(), kKitFrontBuffer);
    EXPECT_EQ(KitGetScreenPixel(4, 4), 0u);
}

// The fast draw caches pixman images by pixel address; a graph and its target
// that fall into the same cache slot must still draw the graph, not the
// target onto itself.
TEST_F(Draws, AGraphSharingItsTargetsCacheSlotStillDraws) {
    kitgfx::Surface back = kitgfx::BackBuffer();
    const size_t targetSlot = kitgfx::PixmanCacheSlot(back, false);
    std::vector<int> made;
    int colliding = -1;
    for (int i = 0; i < 20000 && colliding < 0; ++i) {
        int g = SolidGraph(4 + i % 13, 4, kRed);
        ASSERT_GE(g, 0);
        made.push_back(g);
        kitgfx::Surface s;
        ASSERT_TRUE(kitgfx::GetGraphSurface(g, &s));
        if (kitgfx::PixmanCacheSlot(s, false) == targetSlot) colliding = g;
    }
    ASSERT_GE(colliding, 0) << "no graph fell into the back buffer's slot";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) SetBack(x, y, kBlue);
    KitSetDrawBlendMode(KIT_BLEND_ADD, 255);
    for (int round = 0; round < 3; ++round) {
        KitDrawGraph(0, 0, colliding, 1);
        EXPECT_TRUE(Near(Back(0, 0), Argb(255, 255, 0, 255))) << "round " << round;
        SetBack(0, 0, kBlue);
    }
    for (int g : made) KitDeleteHandle(g);
}

TEST_F(Draws, DerivedGraphsAreViewsAndDieWithTheirSource) {
    int base = KitCountGraphHandles();
    int img = Quad2x2();
    int cell = KitDeriveGraph(1, 0, 1, 2, img);
    int sub = KitDeriveGraph(0, 1, 5, 5, cell);  // clamped to the cell: 1 x 1
    ASSERT_NE(cell, -1);
    ASSERT_NE(sub, -1);
    int w = 0, h = 0;
    KitGetGraphSize(sub, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(KitDeriveGraph(5, 5, 2, 2, img), -1);  // outside
    EXPECT_EQ(KitDeriveGraph(0, 0, 0, 2, img), -1);  // empty
    KitDrawGraph(0, 0, cell, 1);
    EXPECT_EQ(Back(0, 0), kGreen);
    EXPECT_EQ(Back(0, 1), kWhite);
    KitDrawGraph(5, 0, sub, 1);
    EXPECT_EQ(Back(5, 0), kWhite);
    // A view writes through to the source.
    SetGraphPixel(sub, 0, 0, kBlue);
    EXPECT_EQ(GraphPixel(img, 1, 1), kBlue);
    EXPECT_EQ(KitCountGraphHandles(), base + 3);
    // Deleting the source deletes every view under it.
    EXPECT_EQ(KitDeleteHandle(img), 0);
    EXPECT_EQ(KitCountGraphHandles(), base);
    EXPECT_FALSE(KitIsHandleValid(cell, KitHandleKind::Graph));
    EXPECT_FALSE(KitIsHandleValid(sub, KitHandleKind::Graph));
    EXPECT_EQ(KitDrawGraph(0, 0, cell, 1), -1);
    // A view deleted first leaves its source whole.
    int img2 = Quad2x2();
    int c2 = KitDeriveGraph(0, 0, 1, 1, img2);
    EXPECT_EQ(KitDeleteHandle(c2), 0);
    EXPECT_EQ(KitCountGraphHandles(), base + 1);
    EXPECT_EQ(KitDeleteSharingGraphs(img2), 0);
    EXPECT_EQ(KitCountGraphHandles(), base);
    // Delete all.
    Quad2x2();
    KitDeriveGraph(0, 0, 1, 1, Quad2x2());
    EXPECT_EQ(KitDeleteAllGraphs(), 0);
    EXPECT_EQ(KitCountGraphHandles(), 0);
}

TEST_F(Draws, FiltersChangeThePixelsInPlace) {
    int g = SolidGraph(4, 4, Argb(255, 200, 100, 50));
    ASSERT_EQ(KitApplyGraphFilter(g, 6), 0);  // invert
    EXPECT_TRUE(Near(GraphPixel(g, 0, 0), Argb(255, 55, 155, 205)));
    ASSERT_EQ(KitApplyGraphFilter(g, 24), 0);  // and back
    EXPECT_TRUE(Near(GraphPixel(g, 3, 3), Argb(255, 200, 100, 50)));
    // Levels: identity, then an input range that brightens.
    ASSERT_EQ(KitApplyGraphFilter(g, 7, 0, 255, 100, 0, 255), 0);
    EXPECT_TRUE(Near(GraphPixel(g, 0, 0), Argb(255, 200, 100, 50)));
    ASSERT_EQ(KitApplyGraphFilter(g, 25, 0, 200, 100, 0, 255), 0);
    EXPECT_TRUE(Near(GraphPixel(g, 0, 0), Argb(255, 255, 128, 64)));
    // Hue: pure red turned by 120 degrees is green; absolute 240 is blue.
    int red = SolidGraph(2, 2, kRed);
    ASSERT_EQ(KitApplyGraphFilter(red, 5, 0, 120, 0, 0), 0);
    EXPECT_TRUE(Near(GraphPixel(red, 0, 0), kGreen));
    ASSERT_EQ(KitApplyGraphFilter(red, 23, 1, 240, 0, 0), 0);
    EXPECT_TRUE(Near(GraphPixel(red, 1, 1), kBlue));
    ASSERT_EQ(KitApplyGraphFilter(red, 5, 0, 0, -255, 0), 0);  // saturation -255: grey
    uint32_t grey = GraphPixel(red, 0, 0);
    EXPECT_EQ((grey >> 16) & 255, grey & 255);
    // Half-transparent pixels keep their alpha through colour filters.
    int half = SolidGraph(1, 1, Argb(128, 100, 0, 0));
    KitApplyGraphFilter(half, 6);
    EXPECT_TRUE(Near(GraphPixel(half, 0, 0), Argb(128, 28, 128, 128)));
    // Blur keeps a uniform image uniform; down-scale shrinks into the top-left.
    int u = SolidGraph(8, 8, Argb(255, 10, 20, 30));
    ASSERT_EQ(KitApplyGraphFilter(u, 1, 8, 300), 0);
    EXPECT_TRUE(Near(GraphPixel(u, 4, 4), Argb(255, 10, 20, 30)));
    int q = Quad2x2();
    int big = KitMakeGraph(4, 4);
    KitSetDrawTarget(big);
    KitDrawGraphStretched(0, 0, 4, 4, q, 1);
    KitSetDrawTarget(kKitBackBuffer);
    ASSERT_EQ(KitApplyGraphFilter(big, 2, 2), 0);
    EXPECT_EQ(GraphPixel(big, 0, 0), kRed);
    EXPECT_EQ(GraphPixel(big, 1, 1), kWhite);
    EXPECT_EQ(GraphPixel(big, 2, 0), 0u);
    EXPECT_EQ(KitApplyGraphFilter(big, 2, 3), -1);
    EXPECT_EQ(KitApplyGraphFilter(big, 99), -1);
    // A filter on a view changes only the view's rectangle.
    int img = SolidGraph(2, 1, kRed);
    int right = KitDeriveGraph(1, 0, 1, 1, img);
    KitApplyGraphFilter(right, 6);
    EXPECT_EQ(GraphPixel(img, 0, 0), kRed);
    EXPECT_TRUE(Near(GraphPixel(img, 1, 0), Argb(255, 0, 255, 255)));
}

TEST_F(Draws, SoftImagesKeepStraightPixels) {
    int soft = KitMakeSoftImage(3, 2);
    ASSERT_NE(soft, -1);
    int w = 0, h = 0;
    KitGetSoftImageSize(soft, &w, &h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    ASSERT_EQ(KitPutSoftImagePixel(soft, 0, 0, 200, 100, 50, 128), 0);
    ASSERT_EQ(KitPutSoftImagePixel(soft, 1, 0, 300, -4, 255, 999), 0);  // clamped per channel
    EXPECT_EQ(KitPutSoftImagePixel(soft, 3, 0, 1, 1, 1, 1), -1);
    int r, g, b, a;
    KitGetSoftImagePixel(soft, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 50);
    EXPECT_EQ(a, 128);
    KitGetSoftImagePixel(soft, 1, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(KitGetSoftImagePixel(soft, 0, 2, &r, &g, &b, &a), -1);
    int graph = KitCreateGraphFromSoftImage(soft);
    EXPECT_TRUE(Near(GraphPixel(graph, 0, 0), Argb(128, 100, 50, 25)));
    // Copy the screen into an RGB soft image.
    KitDrawBox(0, 0, 2, 2, KitMakeColor(10, 20, 30), 1);
    int rgb = KitMakeScreenSoftImageRgb(0, 0);
    KitGetSoftImageSize(rgb, &w, &h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    ASSERT_EQ(KitCopyScreenToSoftImage(0, 0, kW, kH, rgb), 0);
    KitGetSoftImagePixel(rgb, 1, 1, &r, &g, &b, &a);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(b, 30);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(KitMakeSoftImage(70000, 1), -1);
    EXPECT_EQ(KitDeleteSoftImage(soft), 0);
    EXPECT_EQ(KitDeleteSoftImage(soft), -1);
    EXPECT_EQ(KitGetSoftImageSize(soft, &w, &h), -1);
}

TEST(GraphicsDown, EveryCallIsAHarmlessNoOp) {
    kitgfx::ShutdownGraphics();
    EXPECT_EQ(KitMakeGraph(4, 4), -1);
    EXPECT_EQ(KitMakeScreenGraph(4, 4, 0), -1);
    EXPECT_EQ(KitDrawBox(0, 0, 4, 4, 0, 1), -1);
    EXPECT_EQ(KitDrawGraph(0, 0, 1, 1), -1);
    EXPECT_EQ(KitSetDrawTarget(kKitBackBuffer), -1);
    EXPECT_EQ(KitSetDrawBlendMode(1, 255), -1);
    EXPECT_EQ(KitMakeSoftImage(4, 4), -1);
    EXPECT_EQ(KitCreateMaskScreen(), -1);
    EXPECT_EQ(KitClearDrawScreen(), -1);
    EXPECT_EQ(kitgfx::BackBuffer().pixels, nullptr);
    kitgfx::DrawCoverage(0, 0, nullptr, 1, 1, 1, 0);
    kitgfx::CopyBackToFront();
    EXPECT_FALSE(kitgfx::ResizeBackBuffer(10, 10));
    // Start, make handles, stop: the handles are gone with the graphics.
    ASSERT_TRUE(kitgfx::InitGraphics(16, 16));
    int g = KitMakeGraph(2, 2);
    int s = KitMakeSoftImage(2, 2);
    EXPECT_TRUE(KitIsHandleValid(g, KitHandleKind::Graph));
    kitgfx::ShutdownGraphics();
    EXPECT_FALSE(KitIsHandleValid(g, KitHandleKind::Graph));
    EXPECT_FALSE(KitIsHandleValid(s, KitHandleKind::SoftImage));
    EXPECT_EQ(KitCountGraphHandles(), 0);
    EXPECT_FALSE(kitgfx::InitGraphics(0, 10));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
