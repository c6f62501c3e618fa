// The function keys run on the live globals with scripted key edges, and the
// pure parts of the test-play views (page layout, paging, texts).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/game_ini.h"
#include "core/debug_window.h"
#include "core/function_keys.h"
#include "core/globals.h"
#include "core/main_loop.h"
#include "core/overlays.h"
#include "data/gamedat.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "input/input.h"
#include "media/picture.h"
#include "platform/kit_file.h"
#include "platform/kit_font.h"
#include "text/choice_window.h"
#include "text/message_window.h"
#include "text/windows.h"

namespace ZELK_TEST_FILE {

namespace {

class FunctionKeys : public testing::Test {
protected:
    void SetUp() override {
        InitGlobals();
        debugwin::Reset();
        TestPlayMode = 0;
        F12_Reset = 1;
        RunState().runState = RUN_STATE_RUNNING;
    }
    void TearDown() override {
        TestPlayMode = 0;
        F12_Reset = 1;
        debugwin::Reset();
        ShutdownGlobals();
    }
    // One run of the keys with only the given edge set.
    static void Press(bool Game_Input::*edge) {
        Game_Input& in = GameInput();
        in.*edge = true;
        HandleFunctionKeys(false);
        in.*edge = false;
    }
};

TEST_F(FunctionKeys, F8CyclesTheInformationDisplayKeepingTheSignOfMinusTen) {
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        Press(&Game_Input::f8Pressed);
        seen.push_back(RunState().infoDisplayMode);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1}));
    RunState().infoDisplayMode = -10;  // as after F9 with the cursor lock
    Press(&Game_Input::f8Pressed);
    EXPECT_EQ(RunState().infoDisplayMode, -1);
    Press(&Game_Input::f8Pressed);
    EXPECT_EQ(RunState().infoDisplayMode, 0);
    // Byte setting 24 at 0 switches the key off.
    GameDat().SetByte(24, 0);
    Press(&Game_Input::f8Pressed);
    EXPECT_EQ(RunState().infoDisplayMode, 0);
}

TEST_F(FunctionKeys, F5StepsTheDrawRateModeThroughThreeValues) {
    LiveGameState().drawRateMode = 1;
    Press(&Game_Input::f5Pressed);
    EXPECT_EQ(LiveGameState().drawRateMode, 2);
    Press(&Game_Input::f5Pressed);
    EXPECT_EQ(LiveGameState().drawRateMode, 0);
}

TEST_F(FunctionKeys, F12ReturnsToTheStartPhaseOnlyWhenBothSettingsAllowIt) {
    struct Case {
        int ini, byte26;
        bool resets;
    };
    for (const Case c : {Case{1, 1, true}, Case{0, 1, false}, Case{1, 0, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "F12_Reset " << c.ini << ", byte 26 " << c.byte26);
        F12_Reset = c.ini;
        GameDat().SetByte(26, static_cast<uint8_t>(c.byte26));
        RunState().runState = RUN_STATE_RUNNING;
        RunState().rebuildRequested = 0;
        LiveVariables().SetSystemVariable(120, 0);
        Press(&Game_Input::f12Pressed);
        EXPECT_EQ(RunState().runState, c.resets ? RUN_STATE_START : RUN_STATE_RUNNING);
        EXPECT_EQ(RunState().rebuildRequested, c.resets ? 1 : 0);
        EXPECT_EQ(LiveVariables().GetSystemVariable(120), c.resets ? 1 : 0);
    }
}

TEST_F(FunctionKeys, F3TogglesTheDebugWindowOnlyInTestPlay) {
    Press(&Game_Input::f3Pressed);
    EXPECT_FALSE(debugwin::IsOpen());
    TestPlayMode = 1;
    Press(&Game_Input::f3Pressed);
    EXPECT_TRUE(debugwin::IsOpen());
    Press(&Game_Input::f3Pressed);
    EXPECT_FALSE(debugwin::IsOpen());
    EXPECT_TRUE(debugwin::LogEnabled());  // closing keeps the log
}

TEST_F(FunctionKeys, F11ReloadsInTestPlayAndSwitchesFullScreenOtherwise) {
    int reloads = 0;
    ReloadEditedDataHook = [&reloads] { ++reloads; };
    WindowModeFlag = 1;
    // Outside test play F11 switches full screen and reloads nothing.
    Press(&Game_Input::f11Pressed);
    EXPECT_EQ(WindowModeFlag, 0);
    EXPECT_EQ(reloads, 0);
    Press(&Game_Input::f11Pressed);
    EXPECT_EQ(WindowModeFlag, 1);
    // In test play plain F11 reloads and keeps the screen mode; both windows
    // take the reloaded text colours at their next pass ...
    TestPlayMode = 1;
    MessageWindow().Text.ColoursDirty = ChoiceWindow().Text.ColoursDirty = 0;
    Press(&Game_Input::f11Pressed);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(WindowModeFlag, 1);
    EXPECT_EQ(RunState().rebuildRequested, 1);
    EXPECT_EQ(RunState().editedDataReloaded, 1);
    EXPECT_EQ(MessageWindow().Text.ColoursDirty, 1);
    EXPECT_EQ(ChoiceWindow().Text.ColoursDirty, 1);
    // ... and Shift+F11 switches full screen without reloading.
    GameInput().shiftHeld = true;
    Press(&Game_Input::f11Pressed);
    GameInput().shiftHeld = false;
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(WindowModeFlag, 0);
    ReloadEditedDataHook = nullptr;
    WindowModeFlag = 1;
}

// Inside a wait that blocks in running code (the error box), F12 stops the game
// at once but lets go of the pictures only at the next run of the keys outside
// the wait; the test-play reload is likewise only asked for there.
TEST_F(FunctionKeys, F12AndTheReloadInsideANestedWaitWaitForTheNextRunOutsideIt) {
    int reloads = 0;
    ReloadEditedDataHook = [&reloads] { ++reloads; };
    Game_Picture picture;
    picture.number = 1;
    Pictures().pictures.push_back(picture);
    {
        NestedFunctionKeys nested;
        Press(&Game_Input::f12Pressed);
        EXPECT_EQ(RunState().runState, RUN_STATE_START);
        EXPECT_EQ(RunState().rebuildRequested, 1);
        EXPECT_EQ(LiveVariables().GetSystemVariable(120), 1);
        EXPECT_EQ(Pictures().pictures.size(), 1u);
        TestPlayMode = 1;
        // The box leaves its wait on the key, with its press edge still set:
        // the main loop's run below sees the same input.
        GameInput().f11Pressed = true;
        HandleFunctionKeys(false);
        EXPECT_EQ(reloads, 0);
        EXPECT_EQ(RunState().editedDataReloaded, 0);
        // Nothing is carried out while the wait lasts.
        HandleFunctionKeys(false);
        EXPECT_EQ(reloads, 0);
        EXPECT_EQ(Pictures().pictures.size(), 1u);
    }
    HandleFunctionKeys(false);
    // The recorded request used the press up: reloaded once, not again by the key.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(RunState().editedDataReloaded, 1);
    // The return to the start phase stands; the pictures go with the rest of
    // the old game when the start phase runs.
    EXPECT_EQ(RunState().runState, RUN_STATE_START);
    // Once only.
    GameInput().f11Pressed = false;
    HandleFunctionKeys(false);
    EXPECT_EQ(reloads, 1);
    ReloadEditedDataHook = nullptr;
}

// F12 only asks for the start phase; the new game lets go of the old one. A
// report made while it does (the icon notice of a test play) is held and shown
// in the new game's first frame; a box there that presses the plain F11 leaves
// a reload that the keys carry out afterwards, in the new game: the reload runs
// once, and the new game is neither undone nor started a second time.
int gBoxesInRelease = 0;
void BoxWhereF11IsPressed(bool, std::string_view, std::string_view, std::string_view) {
    ++gBoxesInRelease;
    NestedFunctionKeys nested;
    Game_Input& in = GameInput();
    in.f12Pressed = false;  // the box reads the devices afresh: only F11 is down
    in.f11Pressed = true;
    HandleFunctionKeys(false);
    in.f11Pressed = false;
}

TEST_F(FunctionKeys, ABoxOfTheNewGamesReleaseLeavesAReloadThatKeepsTheNewGame) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zelk-fkeys-f12-release";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "Data" / "SystemFile" / "Icon");
    const std::string kept = GameFolder();
    ASSERT_TRUE(SetGameFolder(dir.string()));
    int reloads = 0;
    ReloadEditedDataHook = [&reloads] { ++reloads; };
    TestPlayMode = 1;
    RunPhaseTable table;
    RunState().runState = RUN_STATE_START;
    table.Dispatch();  // the first game
    ASSERT_EQ(RunState().runState, RUN_STATE_RUNNING);
    Press(&Game_Input::f12Pressed);
    EXPECT_EQ(RunState().runState, RUN_STATE_START);
    EXPECT_EQ(RunState().rebuildRequested, 1);
    EXPECT_EQ(LiveVariables().GetSystemVariable(120), 1);
    // The icon file comes now, so that the notice is raised by the new game's
    // release of the old one.
    std::ofstream(dir / "Data" / "SystemFile" / "Icon" / "icon0005.png") << "x";
    ErrorBoxHooks hooks;
    hooks.showBox = &BoxWhereF11IsPressed;
    hooks.showsNow = [] { return RunState().runState > 0 && !RunState().rebuildRequested; };
    SetErrorBoxHooks(hooks);
    gBoxesInRelease = 0;
    table.Dispatch();  // the new game
    EXPECT_EQ(gBoxesInRelease, 0);
    MakeHeldReports();  // its first frame
    SetErrorBoxHooks(ErrorBoxHooks{});
    EXPECT_EQ(gBoxesInRelease, 1);
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    HandleFunctionKeys(false);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    HandleFunctionKeys(false);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    ReloadEditedDataHook = nullptr;
    if (!kept.empty()) SetGameFolder(kept);
    std::filesystem::remove_all(dir);
}

// After the reload the default font has the game's size (value 8 of the game
// state), not the size that was set before it: an error box leaves 11.
TEST_F(FunctionKeys, TheReloadLeavesTheGamesDefaultFontSize) {
    ReloadEditedDataHook = [] {};
    TestPlayMode = 1;
    LiveGameState().baseFontSize = 17;
    SelectErrorBoxFont(1.0);
    Press(&Game_Input::f11Pressed);
    EXPECT_EQ(KitGetDefaultFontSize(), 17);
    ReloadEditedDataHook = nullptr;
}

// So do the test-play views when they close.
TEST_F(FunctionKeys, TheViewsLeaveTheGamesDefaultFontSize) {
    TestPlayMode = 1;
    LiveGameState().baseFontSize = 17;
    for (bool Game_Input::*key : {&Game_Input::f7Pressed, &Game_Input::f9Pressed}) {
        SelectErrorBoxFont(1.0);
        Press(key);
        EXPECT_EQ(KitGetDefaultFontSize(), 17);
    }
}

TEST(WindowStep, F4CyclesFullScreenFittedWindowWholeScalesThenFullScreen) {
    using fkeys_detail::NextWindowStep;
    // A 640 x 480 window of scale 1 on a 1920 x 1080 desktop: scale 2 fits, 3 does not.
    auto s = NextWindowStep(false, 1.0, 640, 480, 1920, 1080);
    EXPECT_FALSE(s.fullScreen);
    EXPECT_DOUBLE_EQ(s.scale, 2.0);
    s = NextWindowStep(false, 2.0, 640, 480, 1920, 1080);
    EXPECT_TRUE(s.fullScreen);
    // From full screen: a window fitted to the desktop, never above scale 1.
    s = NextWindowStep(true, 1.0, 640, 480, 1920, 1080);
    EXPECT_FALSE(s.fullScreen);
    EXPECT_DOUBLE_EQ(s.scale, 1.0);
    s = NextWindowStep(true, 1.0, 1280, 960, 1280, 720);
    EXPECT_DOUBLE_EQ(s.scale, 700.0 / 960.0);
}

// --window-scale is held to the scale F4 would reach before it turns to full
// screen: 1 % to spare (a 640 x 480 game gets 2x from 1287 x 965 on).
TEST(WindowStep, TheLargestWindowScaleIsTheLastOneF4Offers) {
    struct Case {
        int screenW, screenH, desktopW, desktopH, largest;
    };
    const Case cases[] = {
        {640, 480, 1280, 1024, 1}, {640, 480, 1286, 965, 1}, {640, 480, 1287, 964, 1}, {640, 480, 1287, 965, 2},
        {640, 480, 1920, 1080, 2}, {640, 480, 2000, 1500, 3}, {640, 480, 600, 400, 1},
        {320, 240, 3840, 2160, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fkeys_detail::LargestWindowScale(c.screenW, c.screenH, c.desktopW, c.desktopH), c.largest)
            << c.screenW << "x" << c.screenH << " on " << c.desktopW << "x" << c.desktopH;
        // F4 from scale 1 offers each scale up to it, then full screen.
        double scale = 1.0;
        int steps = 0;
        for (;;) {
            const fkeys_detail::WindowStep s =
                fkeys_detail::NextWindowStep(false, scale, c.screenW, c.screenH, c.desktopW, c.desktopH);
            if (s.fullScreen || ++steps > 100) break;
            scale = s.scale;
        }
        EXPECT_EQ(static_cast<int>(scale), c.largest) << c.desktopW << "x" << c.desktopH;
    }
}

TEST(Screenshot, FileNameCarriesTheLocalTime) {
    EXPECT_EQ(fkeys_detail::ScreenshotName(2024, 3, 5, 7, 8, 9), "ScreenShot_2024_0305_07_08_09.png");
}

// ---- the views' layout ---------------------------------------------------------------

std::vector<overlay_detail::VarLine> Lines(const std::vector<int>& entriesPerSection) {
    std::vector<overlay_detail::VarLine> lines;
    for (int n : entriesPerSection) {
        lines.push_back({true, "head"});
        for (int i = 0; i < n; ++i) lines.push_back({false, "entry"});
    }
    return lines;
}

TEST(VariableListLayout, ColumnsBreakBeforeEntriesAndHeadingsAtTheirOwnLimits) {
    // A 100-pixel-high screen: entries break once y reaches 72, headings at 92.
    const auto lines = Lines({7, 1, 0});
    const auto l = overlay_detail::LayoutVariableList(lines, 0, 1.0, 1.0, 640, 100);
    // heading + 7 entries fill y 0..70; the next heading fits at 80 (< 92),
    // its entry would be at 90 (>= 72): new column.
    EXPECT_EQ(l.x[7], 0);
    EXPECT_EQ(l.y[7], 70);
    EXPECT_EQ(l.x[8], 0);
    EXPECT_EQ(l.y[8], 80);
    EXPECT_EQ(l.x[9], 320);
    EXPECT_EQ(l.y[9], 0);
    EXPECT_EQ(l.x[10], 320);  // the last heading follows at y 10
    EXPECT_EQ(l.largestOffset, 320);
    EXPECT_TRUE(l.lastPage);
    EXPECT_EQ(l.linesDrawn, 11);
}

TEST(VariableListLayout, PagesCountTheLinesBeforeThemAndKnowTheLastPage) {
    // Six columns of 10 lines on a 320 x 100 screen (entries break at y 72: 8 per column).
    const auto lines = Lines({40});
    const auto first = overlay_detail::LayoutVariableList(lines, 0, 1.0, 1.0, 320, 100);
    EXPECT_FALSE(first.lastPage);
    EXPECT_EQ(first.linesBefore, 0);
    EXPECT_EQ(first.linesDrawn, 8);
    EXPECT_EQ(first.lastColumnDrawnX, 0);
    const auto second = overlay_detail::LayoutVariableList(lines, 320, 1.0, 1.0, 320, 100);
    EXPECT_EQ(second.linesBefore, 8);
    EXPECT_EQ(second.linesDrawn, 8);
    const auto last = overlay_detail::LayoutVariableList(lines, first.largestOffset, 1.0, 1.0, 320, 100);
    EXPECT_TRUE(last.lastPage);
    EXPECT_EQ(last.linesBefore + last.linesDrawn, 41);
}

TEST(VariableListLayout, PageStepIsTheScreenWidthInWholeColumnsAndNeverZero) {
    EXPECT_EQ(overlay_detail::VariablePageStep(640), 640);
    EXPECT_EQ(overlay_detail::VariablePageStep(800), 640);
    EXPECT_EQ(overlay_detail::VariablePageStep(200), 320);  // a narrow screen still pages
}

TEST(PictureListPaging, LineHeightEntriesPerPageAndLastPage) {
    auto p = overlay_detail::PictureListPaging(20, 480, 1.0, 32, 1);
    EXPECT_EQ(p.lineHeight, 10);
    EXPECT_EQ(p.perPage, 9);  // (480 - 20) / 50
    EXPECT_EQ(p.lastPage, 2);
    p = overlay_detail::PictureListPaging(20, 480, 1.0, 16, 1);
    EXPECT_EQ(p.lineHeight, 9);
    EXPECT_EQ(p.perPage, 10);  // (480 - 18) / 45
    // A screen too low for one entry still lists one per page; an empty list has page 0 only.
    p = overlay_detail::PictureListPaging(3, 60, 1.0, 32, 1);
    EXPECT_EQ(p.perPage, 1);
    EXPECT_EQ(p.lastPage, 2);
    EXPECT_EQ(overlay_detail::PictureListPaging(0, 480, 1.0, 32, 1).lastPage, 0);
}

TEST(PictureListTexts, LocationsLeaveOutUnsetPartsAndTextsShowLineFeeds) {
    PictureEventContext c;
    EXPECT_EQ(overlay_detail::PictureLocationText(c, " Ev"), "");
    c.mapId = 3;
    c.mapEvent = 7;
    c.line = 12;
    const std::string t = overlay_detail::PictureLocationText(c, " MapEv");
    EXPECT_EQ(t.rfind(" Map3 MapEv7 / 12", 0), 0u) << t;
    EXPECT_EQ(overlay_detail::PictureListText("a\nb", false), "a\\nb");
    // At most 150 bytes, never half a character.
    std::string longText;
    longText += "a";
    for (int i = 0; i < 100; ++i) longText += "\xE3\x81\x82";  // 301 bytes in all
    const std::string cut = overlay_detail::PictureListText(longText, false);
    EXPECT_EQ(cut.size(), 148u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE3\x81\x82");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
