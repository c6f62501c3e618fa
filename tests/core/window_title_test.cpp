// The title line with the information display on, outside test play: written
// when what it shows changes, not on every frame, for both values that select
// it (1, and -11 as a game sets it).
#include <gtest/gtest.h>

#include <string>

#include "base/game_ini.h"
#include "base/screen.h"
#include "core/globals.h"
#include "core/window_title.h"
#include "data/run_state.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

TEST(WindowTitleTest, TheInformationTitleIsWrittenOnlyOnChange) {
    kit::KitOptions options;
    options.headless = true;
    ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    InitGlobals();
    TestPlayMode = 0;
    for (int mode : {1, -11}) {
        ResetWindowTitle();
        RunState().infoDisplayMode = mode;
        UpdateWindowTitle();
        const std::string shown = KitGetMainWindowTitle();
        EXPECT_NE(shown.find("FPS"), std::string::npos) << mode << ": " << shown;
        // Something else writes the title; the next frames, with nothing
        // changed, leave it alone.
        KitSetMainWindowTitle("marker");
        for (int frame = 0; frame < 3; ++frame) UpdateWindowTitle();
        EXPECT_EQ(KitGetMainWindowTitle(), "marker") << mode;
    }
    ResetWindowTitle();
    ShutdownGlobals();
    KitShutdown();
}

// After the window scale changes, the title tells for a few seconds which key
// to press should the screen freeze, naming what the key does from where the
// window stands (F4 steps through the larger windows, full screen and the
// original size) on a desktop of 1920 x 1080.
TEST(WindowTitleTest, TheScaleNoticeNamesWhatTheKeysDoFromTheWindowState) {
    kit::KitOptions options;
    options.headless = true;
    options.desktopWidth = 1920;
    options.desktopHeight = 1080;
    ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    InitGlobals();
    TestPlayMode = 0;
    const int oldMode = WindowModeFlag, oldW = ScreenWidth, oldH = ScreenHeight;
    struct Case {
        int windowMode;  // 0 full screen
        int screenW, screenH;
        const char* says;
    };
    const Case cases[] = {
        // A window at 2x; 3x does not fit: F4 and F11 both give full screen.
        {1, 640, 480, "If the screen freezes, press F4 or F11 for full screen to go on playing (press it again for the "
                      "original size). [Disappears in 3 s]"},
        // A 320 x 240 game at 2x: F4 gives 3x.
        {1, 320, 240, "If the screen freezes, press \"F11: full screen\" to go on playing (press it again for the "
                      "original size; F4 makes the window larger). [Disappears in 3 s]"},
        // Full screen: both keys give the window of the original size.
        {0, 640, 480, "If the screen freezes, press \"F4: original size\" or \"F11: full screen\" to go on playing. "
                      "[Disappears in 3 s]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ResetWindowTitle();
        KitSetWindowScale(1.0, -1);
        UpdateWindowTitle();
        WindowModeFlag = c.windowMode;
        ScreenWidth = c.screenW;
        ScreenHeight = c.screenH;
        KitSetWindowScale(2.0, -1);
        UpdateWindowTitle();
        EXPECT_EQ(KitGetMainWindowTitle(), c.says);
    }
    WindowModeFlag = oldMode;
    ScreenWidth = oldW;
    ScreenHeight = oldH;
    ResetWindowTitle();
    ShutdownGlobals();
    KitShutdown();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
