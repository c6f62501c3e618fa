// The game screen in the window: letterbox geometry, mouse mapping, the scaled
// mode switch, the present's pixels and the main-window hook.
#include <gtest/gtest.h>

#include <vector>

#include "base/screen.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

// The smaller of the two ratios sets the scale. For 640x480 on 1920x1080 these are 3 and 2.25, so
// the picture is 1440x1080 and the remaining 480 columns split into two bars of 240.
TEST(ScaledLayout, LargestCentredRectangleWithBars) {
    // The first four values are the game size and the desktop size, the rest the expected layout.
    // With no bars, bar is 0 and leftRight is false.
    struct Case { int sw, sh, W, H; int x, y, w, h, bar; bool leftRight; };
    const Case cases[] = {
        {640, 480, 1920, 1080, 240, 0, 1440, 1080, 240, true},
        {640, 480, 1280, 1024, 0, 32, 1280, 960, 32, false},
        {800, 600, 1366, 768, 171, 0, 1024, 768, 171, true},
        {640, 480, 1600, 1200, 0, 0, 1600, 1200, 0, false},   // same aspect: no bars
        {1280, 720, 1920, 1080, 0, 0, 1920, 1080, 0, false},
        {320, 240, 1921, 1080, 240, 0, 1440, 1080, 240, true}, // odd bar space rounds down
    };
    for (const Case& c : cases) {
        const ScaledLayout l = ComputeScaledLayout(c.sw, c.sh, c.W, c.H);
        EXPECT_EQ(l.x, c.x) << c.sw << "x" << c.sh << " on " << c.W << "x" << c.H;
        EXPECT_EQ(l.y, c.y);
        EXPECT_EQ(l.w, c.w);
        EXPECT_EQ(l.h, c.h);
        EXPECT_EQ(l.bar, c.bar);
        EXPECT_EQ(l.barsLeftRight, c.leftRight);
    }
}

// The mapping subtracts the picture's corner and divides by the scale: x 960 gives (960 - 240) *
// 640 / 1440 = 320. Positions in the bars are not clamped, so they come out negative or beyond the
// game size. Fractions drop towards zero: x 0 gives -106.67, which becomes -106.
TEST(ScaledLayout, MousePositionsMapBackToGamePixels) {
    struct Case { int sw, sh, W, H, x, y, gx, gy; };
    const Case cases[] = {
        {640, 480, 1920, 1080, 960, 540, 320, 240},    // centre to centre
        {640, 480, 1920, 1080, 240, 0, 0, 0},          // top-left of the picture
        {640, 480, 1920, 1080, 1679, 1079, 639, 479},  // bottom-right pixel
        {640, 480, 1920, 1080, 0, 500, -106, 222},     // left bar: below 0
        {640, 480, 1920, 1080, 1919, 10, 746, 4},      // right bar: beyond the width
        {640, 480, 1280, 1024, 640, 512, 320, 240},
        {640, 480, 1280, 1024, 0, 0, 0, -16},          // top bar
        {640, 480, 1280, 1024, 100, 1023, 50, 495},    // bottom bar
        {640, 480, 1600, 1200, 800, 600, 320, 240},    // no bars
    };
    for (const Case& c : cases) {
        int gx = 0, gy = 0;
        DesktopToGamePoint(c.x, c.y, c.sw, c.sh, c.W, c.H, &gx, &gy);
        EXPECT_EQ(gx, c.gx) << "(" << c.x << "," << c.y << ") on " << c.W << "x" << c.H;
        EXPECT_EQ(gy, c.gy) << "(" << c.x << "," << c.y << ") on " << c.W << "x" << c.H;
    }
}

// Screen state is global, so it is reset before and after each test. The library is shut down
// before the second reset.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { ResetScreenState(); }
    void TearDown() override {
        KitShutdown();
        ResetScreenState();
    }
    // Brings the library up without a real window, on a desktop of the given size. An ASSERT that
    // fails here leaves this helper but not the calling test, which goes on with its next line.
    void Start(int desktopW, int desktopH, const std::string& script = {}) {
        kit::KitOptions options;
        options.headless = true;
        options.desktopWidth = desktopW;
        options.desktopHeight = desktopH;
        options.inputScript = script;
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
        ASSERT_EQ(KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60), 0);
    }
    // Draws the game screen red and presents it; returns the presented frame.
    std::vector<uint32_t> PresentRed(int* w, int* h) {
        SelectDrawScreen(0, true);
        KitDrawBox(0, 0, ScreenWidth, ScreenHeight, KitMakeColor(255, 0, 0), 1);
        KitSetDrawBlendMode(KIT_BLEND_ADD, 128);  // the game's blend mode must not tint the present
        PresentScaledScreen();
        std::vector<uint32_t> px;
        // EXPECT is needed here because ASSERT does not compile in a function that returns a
        // value.
        EXPECT_TRUE(KitGetLastPresented(&px, w, h));
        return px;
    }
};

TEST_F(WindowTest, ScaledPresentFillsTheCentreAndPaintsBlackBars) {
    struct Case { int W, H; int x0, y0, x1, y1; };  // the red rectangle, end exclusive
    const Case cases[] = {
        {1920, 1080, 240, 0, 1680, 1080},
        {1280, 1024, 0, 32, 1280, 992},
        {1600, 1200, 0, 0, 1600, 1200},
    };
    for (const Case& c : cases) {
        // The desktop size is handed over at KitInit, so each case needs a full restart. The
        // screen state is reset with it, which lets SetScaledScreenMode below start from the
        // unscaled state.
        KitShutdown();
        ResetScreenState();
        Start(c.W, c.H);
        SetScaledScreenMode(true, false);
        // The game keeps drawing in game pixels; the window covers the desktop.
        int bw = 0, bh = 0;
        KitGetScreenSize(&bw, &bh);
        EXPECT_EQ(bw, c.W);
        EXPECT_EQ(bh, c.H);
        // Leftovers of an earlier frame on the back buffer must not show in the bars.
        KitSetDrawTarget(kKitBackBuffer);
        // Green appears in neither the picture nor the bars, so any pixel the present fails to
        // cover shows up in the probes.
        KitDrawBox(0, 0, c.W, c.H, KitMakeColor(0, 255, 0), 1);
        int w = 0, h = 0;
        const std::vector<uint32_t> px = PresentRed(&w, &h);
        ASSERT_EQ(w, c.W);
        ASSERT_EQ(h, c.H);
        int mode = 0, param = 0;
        KitGetDrawBlendMode(&mode, &param);
        EXPECT_EQ(mode, KIT_BLEND_ADD);  // restored after the present
        // PresentRed left additive blending on, and the check above needed it; plain drawing is
        // put back before the next case.
        KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
        // Pixels lie row by row from the top, each a 32-bit value with alpha in the high byte, so
        // opaque red is 0xFFFF0000.
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
        // Two opposite corners and the middle of the picture. The end is exclusive, hence the - 1:
        // the first case probes (240, 0), (1679, 1079) and (960, 540).
        const int probes[][2] = {{c.x0, c.y0}, {c.x1 - 1, c.y1 - 1}, {(c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2}};
        for (const auto& p : probes) EXPECT_EQ(at(p[0], p[1]), 0xFFFF0000u) << c.W << " " << p[0] << "," << p[1];
        // Bars at the sides: the columns touching the picture, 239 and 1680 in the first case,
        // catch a rectangle that is off by one. The desktop corners catch bars that are too
        // narrow.
        if (c.x0 > 0) {
            EXPECT_EQ(at(c.x0 - 1, c.H / 2), 0xFF000000u);
            EXPECT_EQ(at(0, 0), 0xFF000000u);
            EXPECT_EQ(at(c.x1, c.H - 1), 0xFF000000u);
            EXPECT_EQ(at(c.W - 1, 0), 0xFF000000u);
        }
        // Bars above and below get the same check: in the second case row 31 is the last of the
        // top bar and row 992 the first of the bottom one.
        if (c.y0 > 0) {
            EXPECT_EQ(at(c.W / 2, c.y0 - 1), 0xFF000000u);
            EXPECT_EQ(at(0, 0), 0xFF000000u);
            EXPECT_EQ(at(c.W - 1, c.y1), 0xFF000000u);
        }
    }
}

TEST_F(WindowTest, SwitchingTheScaledModeOnTwiceDoesNothingForceRebuilds) {
    Start(1920, 1080);
    EXPECT_EQ(Screen().offScreen, -1);
    SelectDrawScreen();
    EXPECT_EQ(KitGetDrawTarget(), kKitBackBuffer);
    SetScaledScreenMode(true, false);
    EXPECT_TRUE(Screen().scaledMode);
    EXPECT_EQ(Screen().windowMaximised, 1);
    // The handle is kept to tell a call that did nothing, which leaves it in place, from a
    // rebuild, which makes it invalid.
    const int off = Screen().offScreen;
    ASSERT_NE(off, -1);
    int gw = 0, gh = 0;
    KitGetGraphSize(off, &gw, &gh);
    EXPECT_EQ(gw, 640);
    EXPECT_EQ(gh, 480);
    int cw = 0, ch = 0;
    KitGetWindowClientSize(&cw, &ch);
    EXPECT_EQ(cw, 1920);
    EXPECT_EQ(ch, 1080);
    SelectDrawScreen();
    EXPECT_EQ(KitGetDrawTarget(), off);
    SetScaledScreenMode(true, false);
    EXPECT_EQ(Screen().offScreen, off);  // nothing happened
    // The second argument forces the rebuild although the mode is already on. The old graph must
    // be released, or every forced rebuild would leak one.
    SetScaledScreenMode(true, true);
    EXPECT_NE(Screen().offScreen, -1);
    EXPECT_FALSE(KitIsHandleValid(off, KitHandleKind::Graph));
    // Leaving: the window returns to the game size, centred on the desktop.
    SetScaledScreenMode(false, false);
    EXPECT_FALSE(Screen().scaledMode);
    EXPECT_EQ(Screen().offScreen, -1);
    EXPECT_EQ(Screen().windowMaximised, 0);
    KitGetScreenSize(&cw, &ch);
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 480);
    int x = 0, y = 0;
    KitGetWindowPosition(&x, &y);
    // Centred on the desktop: (1920 - 640) / 2 = 640 and (1080 - 480) / 2 = 300.
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 300);
    SelectDrawScreen();
    EXPECT_EQ(KitGetDrawTarget(), kKitBackBuffer);
    SetScaledScreenMode(false, false);  // already off
    EXPECT_EQ(Screen().offScreen, -1);
}

TEST_F(WindowTest, RecreateFollowsTheGameSize) {
    Start(1920, 1080);
    RecreateScaledScreen();
    EXPECT_EQ(Screen().offScreen, -1);  // not scaled: no off-screen
    SetScaledScreenMode(true, false);
    ScreenWidth = 800;
    ScreenHeight = 600;
    // Changing the two size variables does not resize the off-screen by itself; this call builds
    // it from their current values. The handle is read again from Screen() below, since a rebuild
    // can replace it.
    RecreateScaledScreen();
    int gw = 0, gh = 0;
    ASSERT_EQ(KitGetGraphSize(Screen().offScreen, &gw, &gh), 0);
    EXPECT_EQ(gw, 800);
    EXPECT_EQ(gh, 600);
}

TEST_F(WindowTest, GameMousePointUndoesTheLetterbox) {
    Start(1920, 1080, {});
    // Window mode: the back buffer is the game screen.
    int x = 0, y = 0;
    GetGameMousePoint(&x, &y);
    EXPECT_EQ(x, 0);
    SetScaledScreenMode(true, false);
    KitSetMousePosition(960, 540);
    GetGameMousePoint(&x, &y);
    // The picture starts at column 240 with scale 2.25, so (960 - 240) / 2.25 = 320 and 540 / 2.25
    // = 240.
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    // Column 10 lies in the left bar. The result stays negative, which lets game code tell that
    // the pointer is off the picture.
    KitSetMousePosition(10, 540);
    GetGameMousePoint(&x, &y);
    EXPECT_LT(x, 0);
}

TEST_F(WindowTest, HookEndsOnCloseUnlessBlockedAndTracksMaximise) {
    Start(1920, 1080);
    KitHookWindowProc(MainWindowHook);
    EXPECT_EQ(MainWindowHook(KitWindowEvent::Maximize), 0);
    EXPECT_EQ(Screen().windowMaximised, 1);
    MainWindowHook(KitWindowEvent::Restore);
    EXPECT_EQ(Screen().windowMaximised, 0);
    // While closing is blocked the close event leaves the message loop running, so
    // KitProcessMessages returns 0. Once unblocked, the same event makes it return -1, the signal
    // to end.
    SetCloseBlocked(true);
    MainWindowHook(KitWindowEvent::Close);
    EXPECT_EQ(KitProcessMessages(), 0);
    SetCloseBlocked(false);
    MainWindowHook(KitWindowEvent::Close);
    EXPECT_EQ(KitProcessMessages(), -1);
}

// A monitor comes as position and size and is stored as edges: 1920 + 1280 = 3200 for right, -100
// + 1024 = 924 for bottom. Negative positions are valid. A full list still answers true and leaves
// count at its capacity.
TEST(MonitorList, CollectsUpToItsCapacity) {
    MonitorList list;
    list.capacity = 2;
    EXPECT_TRUE(CollectMonitorRect(KitMonitor{0, 0, 1920, 1080}, &list));
    EXPECT_TRUE(CollectMonitorRect(KitMonitor{1920, -100, 1280, 1024}, &list));
    EXPECT_TRUE(CollectMonitorRect(KitMonitor{5, 5, 5, 5}, &list));  // full: dropped, still true
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.rects[1].left, 1920);
    EXPECT_EQ(list.rects[1].top, -100);
    EXPECT_EQ(list.rects[1].right, 3200);
    EXPECT_EQ(list.rects[1].bottom, 924);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
