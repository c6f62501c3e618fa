// The error log's exact bytes, the silent states, and the headless box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/game_ini.h"
#include "base/format.h"
#include "core/debug_window.h"
#include "core/errors.h"
#include "core/globals.h"
#include "input/input.h"
#include "data/run_state.h"
#include "base/screen.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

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
    void StartHeadless(kit::ErrorBoxPolicy policy, const std::string& script = "") {
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = policy;
        if (!script.empty()) {
            options.inputScript = (dir / "input.txt").string();
            std::ofstream(options.inputScript) << "zelk-input 1\n" << script;
        }
        ASSERT_TRUE(KitInit(options));
    }
    // Test play with the debug window open, as start-up leaves it.
    void StartTestPlay(const std::string& script) {
        StartHeadless(kit::ErrorBoxPolicy::Confirm, script);
        ASSERT_EQ(KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60), 0);
        TestPlayMode = 1;
        ClearReportedErrors();
        debugwin::Reset();
        // 200 x 480: the save button lies at (135..190, 440..472).
        DebugWindow_Width = 200;
        DebugWindow_Height = 480;
        debugwin::CreateDebugWindow();
    }
    void EndTestPlay() {
        debugwin::Reset();
        DebugWindow_Width = DebugWindow_Height = -1;
        TestPlayMode = 0;
    }
    // One frame's input update (script update n in frame n).
    static void InputUpdate() {
        KitProcessMessages();
        GameInput().Update();
    }
    int ReportedBoxes() const {
        int n = 0;
        for (const std::string& line : ReportedErrors()) n += line == "--------------------" ? 1 : 0;
        return n;
    }
    // The saved log's notices: no errors, but their line goes into the debug log.
    static int SaveNotices() {
        const std::string log = debugwin::WholeLog();
        const std::string notice = Translate("デバッグウィンドウの内容をDebugLog.txtにセーブしました");
        int n = 0;
        for (size_t p = log.find(notice); p != std::string::npos; p = log.find(notice, p + 1)) ++n;
        return n;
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

// While a character's graphics load, a place without a command line names
// the character and its map; a command's line keeps its own place, and the
// place held before comes back when the load ends.
TEST_F(ErrorsTest, LocationTextWhileACharactersGraphicsLoad) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    {
        const CharacterPlaceHere player({CharacterPlace::Player, -1, 7});
        EXPECT_EQ(EventLocationText(true), "Process mark:[Player Map 7 character graphic] ");
        {
            const CharacterPlaceHere follower({CharacterPlace::Follower, 2, 7});
            EXPECT_EQ(EventLocationText(true), "Process mark:[Follower 2 Map 7 character graphic] ");
            ErrorLocationCommonEvent = 5;
            ErrorLocationLine = 12;
            EXPECT_EQ(EventLocationText(true), "Process mark:[CommonEv 5 Line 12] ");
            ErrorLocationCommonEvent = -1;
            ErrorLocationLine = -1;
        }
        const CharacterPlaceHere event({CharacterPlace::MapEvent, 0, 3});
        EXPECT_EQ(EventLocationText(true), "Process mark:[MapEv 0 Map 3 character graphic] ");
    }
    EXPECT_EQ(EventLocationText(true), "Process mark:[ A problem has been detected in external event processing ]");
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

// A report made while boxes cannot show is held when the runtime holds
// reports then (a load or reload waiting for its rebuild, the loads of a start
// phase) and made once boxes show: once, in order, with the place it had. A
// report the game left behind makes (F12 asked for the start phase) is still
// dropped. Held reports whose game ends first go to the log without a box.
TEST_F(ErrorsTest, ReportsMadeWhileBoxesCannotShowAreHeldAndMadeOnceWithTheirPlace) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    ClearReportedErrors();
    Game_RunState& rs = RunState();
    rs.rebuildRequested = 1;
    ErrorLocationCommonEvent = 4;
    ErrorLocationLine = 7;
    ShowErrorBox(false, "first", "a.png", EventLocationText(true));
    ShowErrorBox(false, "first", "a.png", EventLocationText(true));  // the same again: held once
    ErrorLocationLine = 9;
    EXPECT_TRUE(ErrorReportTakenNow());
    ShowErrorBox(false, "second", "b.png", EventLocationText(true));
    ErrorLocationCommonEvent = ErrorLocationLine = -1;
    EXPECT_EQ(HeldReportCount(), 2u);
    MakeHeldReports();  // the rebuild has not run yet
    EXPECT_FALSE(fs::exists(dir / "Game_ErrorLog.txt"));
    rs.rebuildRequested = 0;
    MakeHeldReports();
    EXPECT_EQ(Log(), "first\r\r\na.png\r\r\nProcess mark:[CommonEv 4 Line 7] \r\r\n" + kRule +
                         "second\r\r\nb.png\r\r\nProcess mark:[CommonEv 4 Line 9] \r\r\n" + kRule);
    EXPECT_EQ(rs.lastErrorText, "second\nb.png\nProcess mark:[CommonEv 4 Line 9] ");
    // The debug log names the place the report had, not the one of the moment.
    EXPECT_NE(debugwin::WholeLog().find("-->[Common4/9line]"), std::string::npos) << debugwin::WholeLog();
    EXPECT_EQ(ErrorLocationLine, -1);
    EXPECT_EQ(HeldReportCount(), 0u);
    MakeHeldReports();
    EXPECT_EQ(ReportedBoxes(), 2);

    // F12 leaves the run state 0 with a rebuild asked for: dropped, not held.
    rs.runState = RUN_STATE_START;
    rs.rebuildRequested = 1;
    EXPECT_FALSE(ErrorReportTakenNow());
    ShowErrorBox(false, "left behind");
    EXPECT_EQ(HeldReportCount(), 0u);
    // A start phase's loads hold theirs; a game that ends before boxes show
    // has them logged, without a box.
    {
        const ReportsHeldHere held;
        EXPECT_TRUE(ErrorReportTakenNow());
        ShowErrorBox(false, "start", "c.png", "");
    }
    EXPECT_EQ(HeldReportCount(), 1u);
    LogHeldReports();
    EXPECT_EQ(HeldReportCount(), 0u);
    EXPECT_EQ(ReportedBoxes(), 3);
    EXPECT_NE(Log().find("start\r\r\nc.png\r\r\n\r\r\n" + kRule), std::string::npos) << Log();
    EXPECT_EQ(rs.lastErrorText, "second\nb.png\nProcess mark:[CommonEv 4 Line 9] ");

    // At most kMaxHeldReports wait; one more goes to the log at once.
    {
        const ReportsHeldHere held;
        for (size_t i = 0; i <= kMaxHeldReports; ++i) ShowErrorBox(false, "many", std::to_string(i), "");
    }
    EXPECT_EQ(HeldReportCount(), kMaxHeldReports);
    EXPECT_EQ(ReportedBoxes(), 4);
    EXPECT_NE(Log().find("many\r\r\n" + std::to_string(kMaxHeldReports) + "\r\r\n"), std::string::npos);
    DropHeldReports();
}

// The game folder goes from every path in a line, in any letter case; the
// words around the path stay (before, everything up to the path went, and the
// save boxes' "Please delete the file" line read only `Save/...anotherGame"`).
TEST_F(ErrorsTest, GameFolderIsStrippedInAnyLetterCaseKeepingTheWordsAround) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    const std::string folder = GameFolder();
    std::string upper = folder;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const struct {
        std::string line, shown;
    } cases[] = {
        {upper + "Data/x.png", "Data/x.png"},
        {"missing " + upper + "Data/x.png", "missing Data/x.png"},
        {TranslateFormat("ファイル 「%s」 を削除して下さい", {folder + "Save/SaveData01.sav.anotherGame"}),
         "Please delete the file \"Save/SaveData01.sav.anotherGame\""},
        {"copy " + folder + "a.txt to " + upper + "b.txt", "copy a.txt to b.txt"},
        {"no path here", "no path here"},
    };
    for (const auto& c : cases) {
        ShowErrorBox(false, c.line, "", "");
        EXPECT_EQ(RunState().lastErrorText, c.shown + "\n\n");
    }
}

TEST_F(ErrorsTest, HeadlessBoxAnsweredByConfirmGoesOn) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    ShowErrorBox(false, "one", "two", "three");
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    EXPECT_EQ(RunState().lastErrorText, "one\ntwo\nthree");
}

// The headless confirm policy answers every box with a press of its own, also
// a box that follows another at once: one input update for the first, two for
// the next (the decide key is let up once). Before, the second box saw the
// first one's press still down and waited out its eleven-turn hold.
TEST_F(ErrorsTest, HeadlessConfirmAnswersEachBoxWithAPressOfItsOwn) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    KitProcessMessages();
    const int64_t before = KitGetInputUpdateCount();
    ShowErrorBox(false, "one", "", "");
    ShowErrorBox(false, "two", "", "");
    KitProcessMessages();
    EXPECT_EQ(KitGetInputUpdateCount() - before, 3);
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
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

// A first line with line feeds (the map-load message has three) takes as many
// rows: the second and third lines and the band's bottom move down instead of
// being drawn over it. Without line feeds the rows stay where they were.
TEST(ErrorBoxLayout, LinesMakeRoomForTheRowsAbove) {
    auto narrow = [](std::string_view t) { return static_cast<int>(t.size()) * 6; };
    auto rowsOf = [](const errorbox_detail::BoxLayout& l) {
        std::vector<std::pair<int, std::string>> rows;
        for (const auto& r : l.rows) rows.emplace_back(r.y, r.text);
        return rows;
    };
    using Rows = std::vector<std::pair<int, std::string>>;
    errorbox_detail::BoxLayout l = errorbox_detail::LayOutErrorBox("one", "two", "three", 1.0, 640, 11, narrow);
    EXPECT_EQ(rowsOf(l), (Rows{{200, "one"}, {234, "two"}, {260, "three"}}));
    EXPECT_EQ(l.top, 192);
    EXPECT_EQ(l.bottom, 288);
    // Wider than the screen: the leading part and the rest, 10 lower (lines 1 and 2 only).
    const std::string wide(120, 'w');
    l = errorbox_detail::LayOutErrorBox(wide, wide, wide, 1.0, 640, 11, narrow);
    ASSERT_EQ(l.rows.size(), 5u);
    EXPECT_EQ(l.rows[0].y, 200);
    EXPECT_EQ(l.rows[1].y, 210);
    EXPECT_EQ(l.rows[0].text + l.rows[1].text, wide);
    EXPECT_EQ(l.rows[2].y, 234);
    EXPECT_EQ(l.rows[3].y, 244);
    EXPECT_EQ(l.rows[4].y, 260);
    EXPECT_EQ(l.bottom, 288);
    // Three line feeds (CR LF) in line 1: four rows one font size apart, the rest below.
    l = errorbox_detail::LayOutErrorBox("a\r\nb\r\nc\r\nd", "detail", "where", 1.0, 640, 11, narrow);
    EXPECT_EQ(rowsOf(l), (Rows{{200, "a"}, {211, "b"}, {222, "c"}, {233, "d"}, {257, "detail"}, {273, "where"}}));
    EXPECT_EQ(l.bottom, 301);
    // At a vertical factor of 2 the fixed places double.
    l = errorbox_detail::LayOutErrorBox("one", "two", "three", 2.0, 640, 22, narrow);
    EXPECT_EQ(rowsOf(l), (Rows{{400, "one"}, {468, "two"}, {520, "three"}}));
    EXPECT_EQ(l.top, 384);
    EXPECT_EQ(l.bottom, 576);
}

TEST_F(ErrorsTest, TheBandGrowsForAFirstLineOfSeveralRows) {
    StartHeadless(kit::ErrorBoxPolicy::Confirm);
    ASSERT_EQ(KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60), 0);
    SelectDrawScreen(0, true);
    ShowErrorBox(false, "a\r\nb\r\nc\r\nd", "detail", "where");
    auto green = [](int x, int y) { return (KitGetScreenPixel(x, y) >> 8) & 0xFF; };
    EXPECT_GT(green(630, 240), 30u);
    EXPECT_GT(green(630, 295), 30u);  // below the plain band's 288
    EXPECT_EQ(green(630, 310), 0u);
}

// Test play: F3 twice inside the box closes the debug window and opens it
// again drawn, and a click on its save button saves the log, all before the
// box is answered (decide is held from before the box: it waits for its hold
// count, eleven turns).
TEST_F(ErrorsTest, TheDebugWindowIsServedWhileTheBoxWaits) {
    StartTestPlay("0-30 key Z\n2 key F3\n4 key F3\n6 window2 click 160 455\n");
    InputUpdate();  // 0
    ShowErrorBox(false, "broken", "", "");
    EXPECT_TRUE(debugwin::IsOpen());
    EXPECT_EQ(KitGetSubWindowRecord().opens, 2);
    EXPECT_NE(debugwin::WindowImage(), -1);  // drawn since it opened again
    EXPECT_TRUE(fs::exists(dir / "DebugLog.txt"));
    EXPECT_EQ(ReportedBoxes(), 1);  // the error; the save's report is a notice
    EXPECT_EQ(SaveNotices(), 1);
    EndTestPlay();
}

// A double click on the save button: the second click, which arrives while
// the first save's report box waits, is not carried out inside that box (a
// save nested in its own report) but kept for the window's next service.
TEST_F(ErrorsTest, ASecondClickOnTheSaveButtonWaitsForTheFirstReport) {
    StartTestPlay("0-30 key Z\n0 window2 click 160 455\n2 window2 click 160 455\n");
    InputUpdate();  // 0: the first click
    debugwin::RefreshDebugLog();
    EXPECT_EQ(SaveNotices(), 1);
    debugwin::RefreshDebugLog();
    EXPECT_EQ(SaveNotices(), 2);
    EXPECT_EQ(ReportedBoxes(), 0);  // notices, no errors
    EndTestPlay();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
