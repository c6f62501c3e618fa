// The error log's exact bytes, the silent states, and the headless box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/globals.h"
#include "data/run_state.h"
#include "base/screen.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace fs = std::filesystem;

namespace {

class ErrorsTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zelk-errors-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(SetGameFolder(dir.string()));
        InitGlobals();
        RunState().runState = RUN_STATE_RUNNING;
    }
    void TearDown() override {
        ErrorLocationMapEvent = ErrorLocationCommonEvent = ErrorLocationLine = -1;
        KitShutdown();
        ShutdownGlobals();
        fs::remove_all(dir);
    }
    std::string Log() const {
        std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void StartHeadless(kit::ErrorBoxPolicy policy) {
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = policy;
        ASSERT_TRUE(KitInit(options));
    }
    fs::path dir;
};

const std::string kRule = "--------------------\r\r\n";

TEST_F(ErrorsTest, LogEntriesEndInCrCrLfAndLineFeedsBecomeCrLf) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    ShowErrorBox(false, "first", "two\nrows", "");
    EXPECT_EQ(Log(), "first\r\r\ntwo\r\nrows\r\r\n\r\r\n" + kRule);
    AppendErrorLog("a\r\nb");
    EXPECT_EQ(Log(), "first\r\r\ntwo\r\nrows\r\r\n\r\r\n" + kRule + "a\r\r\nb\r\r\n");
    DeleteErrorLog();
    EXPECT_FALSE(fs::exists(dir / "Game_ErrorLog.txt"));
}

TEST_F(ErrorsTest, TheRunKeepsItsErrorLinesEvenWhenTheLogCannotTakeThem) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    ClearReportedErrors();
    fs::create_directories(dir / "Game_ErrorLog.txt");  // the log cannot be written
    ShowErrorBox(false, "first", "two\nrows", "");
    NoteReportedError("Box: text\r\n");
    EXPECT_EQ(ReportedErrors(),
              (std::vector<std::string>{"first", "two", "rows", "", "--------------------", "Box: text", ""}));
    // A game that errs every frame keeps the first 100,000 lines and counts the rest.
    for (int i = 0; i < 100000; ++i) NoteReportedError("again");
    EXPECT_EQ(ReportedErrors().size(), 100000u);
    EXPECT_EQ(ReportedErrorLinesDropped(), 7u);
    ClearReportedErrors();
    EXPECT_TRUE(ReportedErrors().empty());
    EXPECT_EQ(ReportedErrorLinesDropped(), 0u);
}

TEST_F(ErrorsTest, LocationTextWithAndWithoutAnEvent) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    const std::string outside = EventLocationText(true);
    ErrorLocationMapEvent = 3;
    ErrorLocationLine = 12;
    const std::string inside = EventLocationText(true);
    ShowErrorBox(false, "Broken", inside, outside);
    EXPECT_EQ(inside, "Process mark:[MapEv 3 Line 12] ");
    EXPECT_EQ(outside, "Process mark:[ A problem has been detected in external event processing ]");
    EXPECT_EQ(Log(), "Broken\r\r\n" + inside + "\r\r\n" + outside + "\r\r\n" + kRule);
    ErrorLocationMapEvent = -1;
    ErrorLocationCommonEvent = 5;
    EXPECT_EQ(EventLocationText(true), "Process mark:[CommonEv 5 Line 12] ");
}

TEST_F(ErrorsTest, NothingIsLoggedBeforeTheGameRunsOrWhileRebuilding) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    RunState().runState = RUN_STATE_START;
    ShowErrorBox(false, "hidden");
    RunState().runState = RUN_STATE_RUNNING;
    RunState().rebuildRequested = 1;
    ShowErrorBox(false, "hidden too");
    EXPECT_FALSE(fs::exists(dir / "Game_ErrorLog.txt"));
    EXPECT_EQ(RunState().lastErrorText, "");
}

TEST_F(ErrorsTest, GameFolderIsStrippedInAnyLetterCase) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    std::string upper = GameFolder();
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ShowErrorBox(false, "missing " + upper + "Data/x.png", "", "");
    EXPECT_EQ(RunState().lastErrorText, "Data/x.png\n\n");
}

TEST_F(ErrorsTest, HeadlessBoxAnsweredByConfirmGoesOn) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    ShowErrorBox(false, "one", "two", "three");
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    EXPECT_EQ(RunState().lastErrorText, "one\ntwo\nthree");
}

TEST_F(ErrorsTest, HeadlessBoxAnsweredByEndStopsTheGame) {
    StartHeadless(kit::ErrorBoxPolicy::End);
    ShowErrorBox(false, "fatal", "", "");
    EXPECT_EQ(RunState().runState, RUN_STATE_END);
    EXPECT_EQ(RunState().stepsThisFrame, MAX_STEPS_PER_FRAME);
    EXPECT_EQ(Log(), "fatal\r\r\n\r\r\n\r\r\n" + kRule);
}

// A large game screen shown shrunk grows the box by the window's own rate on
// each axis: squeezed only vertically, the box grows only vertically.
TEST_F(ErrorsTest, BoxGrowsByTheHorizontalAndVerticalRatesApart) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    ScreenWidth = 1280;
    ScreenHeight = 960;
    ASSERT_EQ(KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60), 0);
    KitSetWindowScale(1.0, 0.5);
    SelectDrawScreen(0, true);
    ShowErrorBox(false, "", "", "");
    auto green = [](int x, int y) { return (KitGetScreenPixel(x, y) >> 8) & 0xFF; };
    // Vertical factor 2: the box spans y 384..576 instead of 192..288.
    EXPECT_GT(green(1200, 500), 30u);
    EXPECT_GT(green(1200, 390), 30u);
    EXPECT_EQ(green(1200, 300), 0u);
    EXPECT_EQ(green(1200, 600), 0u);
    ResetScreenState();
}

}  // namespace
