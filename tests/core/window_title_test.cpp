// The title line with the information display on, outside test play: written
// when what it shows changes, not on every frame, for both values that select
// it (1, and -11 as a game sets it).
#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "core/window_title.h"
#include "data/run_state.h"
#include "platform/kit_system.h"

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

}  // namespace
