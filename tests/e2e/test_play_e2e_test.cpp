// End to end: a --test-play run keeps the debug window and its log (debug
// texts, the clear command, errors) and sets the title line; a normal run has
// no window and logs no debug texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gamewriter/gamewriter.h"
#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TestPlayE2E : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() / "zelk-e2e-test-play";
        fs::remove_all(work);
        json commands = json::array({
            {{"code", 106}, {"args", json::array()}, {"strings", {"dropped line"}}},
            {{"code", 107}, {"args", json::array()}},
            {{"code", 106}, {"args", json::array()}, {"strings", {"hello log"}}},
            {{"code", 106}, {"args", json::array()}, {"strings", {"second line"}}},
            {{"code", 180}, {"args", {600}}},
        });
        json desc = {
            {"basic", {{"title", "Tools"}}},
            {"commonEvents", {{{"name", "Log"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
        };
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    }
    void TearDown() override { fs::remove_all(work); }

    std::string Run(const std::string& more) {
        const fs::path dump = work / "debug.txt";
        fs::remove(dump);
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames 30 " + more + " --dump-debug '" + dump.string() + "' '" + (work / "game").string() + "'",
            work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        return ReadText(dump);
    }

    fs::path work;
};

TEST_F(TestPlayE2E, DebugWindowShowsTheLogAndTheTitleLineHasTheKeyHints) {
    const std::string d = Run("--test-play");
    EXPECT_NE(d.find("title: Tools"), std::string::npos) << d;
    EXPECT_NE(d.find("F4:"), std::string::npos) << d;
    EXPECT_NE(d.find("F8:"), std::string::npos) << d;
    EXPECT_NE(d.find("window: open\n"), std::string::npos) << d;
    const size_t shown = d.find("--- shown\n");
    const size_t log = d.find("--- log\n");
    ASSERT_NE(shown, std::string::npos);
    ASSERT_NE(log, std::string::npos);
    const std::string shownText = d.substr(shown, log - shown);
    const std::string logText = d.substr(log);
    for (const std::string& s : {shownText, logText}) {
        EXPECT_NE(s.find("hello log"), std::string::npos) << s;
        EXPECT_LT(s.find("hello log"), s.find("second line")) << s;
        EXPECT_EQ(s.find("dropped line"), std::string::npos) << s;  // cleared by the clear command
    }
}

TEST_F(TestPlayE2E, TheSecondWindowOpensBesideTheGameAndItsButtonSavesTheLog) {
    const fs::path input = work / "input.txt", state = work / "state.json";
    // Frame 20: the window is made 300 x 400 and its save button clicked
    // (bottom right: 65 pixels from the right, 40 from the bottom).
    std::ofstream(input) << "zelk-input 1\n20 window2 size 300 400\n22 window2 click 250 375\n";
    const std::string d =
        Run("--test-play --fail-on-error --input '" + input.string() + "' --dump-state '" + state.string() + "'");
    EXPECT_NE(d.find("second window: open"), std::string::npos) << d;
    EXPECT_NE(d.find("at 642,0 size 300x400, opened 1"), std::string::npos) << d;  // beside the 640-pixel game window
    const std::string saved = ReadText(work / "game" / "DebugLog.txt");
    EXPECT_NE(saved.find("hello log"), std::string::npos) << saved;
    EXPECT_LT(saved.find("hello log"), saved.find("\r\nsecond line")) << saved;
    EXPECT_EQ(saved.find("dropped line"), std::string::npos) << saved;
    for (size_t p = saved.find('\n'); p != std::string::npos; p = saved.find('\n', p + 1))
        EXPECT_TRUE(p > 0 && saved[p - 1] == '\r') << "a line end without CR at " << p;
    // The save is a notice, no error of the game: the error log stays empty
    // and --fail-on-error lets the run end well (Run checks its rc 0) ...
    const json dump = e2e::ReadJsonFile(state);
    ASSERT_TRUE(dump.contains("errorLog")) << dump;
    EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"];
    EXPECT_FALSE(fs::exists(work / "game" / "Game_ErrorLog.txt"));
    // ... and the new size is kept in Game.ini.
    const std::string ini = ReadText(work / "game" / "Game.ini");
    EXPECT_NE(ini.find("DebugWindow_Width=300"), std::string::npos) << ini;
    EXPECT_NE(ini.find("DebugWindow_Height=400"), std::string::npos) << ini;
}

TEST_F(TestPlayE2E, ClosingTheSecondWindowKeepsTheLogGoing) {
    const fs::path input = work / "input.txt";
    // Closed at frame 3, its button clicked at frame 5.
    std::ofstream(input) << "zelk-input 1\n3 window2 close\n5 window2 click 160 455\n";
    const std::string d = Run("--test-play --input '" + input.string() + "'");
    EXPECT_NE(d.find("window: closed\n"), std::string::npos) << d;
    EXPECT_NE(d.find("second window: closed"), std::string::npos) << d;
    EXPECT_NE(d.find("--- log\nhello log"), std::string::npos) << d;
    // A click on the closed window's button saves nothing.
    EXPECT_FALSE(fs::exists(work / "game" / "DebugLog.txt"));
}

TEST_F(TestPlayE2E, NormalRunHasNoDebugWindowAndNoDebugTexts) {
    const std::string d = Run("");
    EXPECT_NE(d.find("title: Tools"), std::string::npos) << d;
    EXPECT_NE(d.find("window: closed\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("second window"), std::string::npos) << d;
    EXPECT_EQ(d.find("hello log"), std::string::npos) << d;
}

// Variables watched through debug texts: a normal variable, a string variable
// and the common event's self variable 2 (named by its caller-relative
// address). Each change logs one line with its location until the watch is
// switched off; a normal run logs none.
TEST_F(TestPlayE2E, WatchedVariablesLogEveryChange) {
    json commands = json::array({
        {{"code", 106}, {"args", json::array()}, {"strings", {"ValWatch:ON=2000005"}}},
        {{"code", 106}, {"args", json::array()}, {"strings", {"ValWatch:ON=3000001"}}},
        {{"code", 106}, {"args", json::array()}, {"strings", {"ValWatch:ON=1600002"}}},
        {{"code", 121}, {"args", {2000005, 3, 0, 0}}},
        {{"code", 121}, {"args", {2000005, 4, 0, 0}}},
        {{"code", 122}, {"args", {3000001, 0, 0}}, {"strings", {"a\\b"}}},
        {{"code", 121}, {"args", {1600002, 7, 0, 0}}},
        {{"code", 106}, {"args", json::array()}, {"strings", {"ValWatch:2000005"}}},
        {{"code", 121}, {"args", {2000005, 9, 0, 0}}},
        {{"code", 121}, {"args", {2000000, 1, 0, 0}}},
    });
    json desc = {
        {"basic", {{"title", "Watch"}}},
        {"commonEvents", {{{"name", "Watch"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const std::string d = Run("--test-play");
    const size_t at = d.find("--- log\n");
    ASSERT_NE(at, std::string::npos) << d;
    const std::string log = d.substr(at);
    const struct {
        const char* line;
        int count;
    } cases[] = {
        {"# Start monitoring Val=> 2000005\n", 1},
        {"# Start monitoring Val=> 15000002\n", 1},
        {"# ValWatch=> 2000005=3\n     -->[Common0/3line]\n", 1},
        {"# ValWatch=> 2000005=4\n     -->[Common0/4line]\n", 1},
        {"# ValWatch=> 3000001 = a\\b\n     -->[Common0/5line]\n", 1},
        {"# ValWatch=> 15000002=7\n     -->[Common0/6line]\n", 1},
        {"# End monitoring Val=> 2000005\n", 1},
        {"2000005=9", 0},
        {"2000000=", 0},
    };
    for (const auto& c : cases) {
        int n = 0;
        for (size_t p = log.find(c.line); p != std::string::npos; p = log.find(c.line, p + 1)) ++n;
        EXPECT_EQ(n, c.count) << c.line << "\n" << log;
    }
    const std::string normal = Run("");
    EXPECT_EQ(normal.find("ValWatch"), std::string::npos) << normal;
}

// ---- function keys and the test-play views, driven by input scripts ----------

// A 640 x 480 game whose auto-run common event shows a full-screen white
// picture and sets V0 to 7; runs are played with scripted keys and read back
// through the screenshot, the state dump and the debug dump.
class TestPlayKeysE2E : public e2e::PlayerTest {
protected:
    struct Rgb {
        int r, g, b;
    };
    struct Result {
        kitgfx::DecodedImage shot;
        json state;
        std::string debug;
    };

    void SetUp() override {
        e2e::PlayerTest::SetUp();
        if (IsSkipped()) return;
        json commands = json::array({
            {{"code", 150}, {"args", {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 0x646464, 0}}, {"strings", {"Picture/white.png"}}},
            {{"code", 121}, {"args", {2000000, 7, 0, 0}}},
            {{"code", 180}, {"args", {100000}}},
        });
        json systemTypes = json::array();
        for (int t = 0; t < 16; ++t) systemTypes.push_back({{"name", "T" + std::to_string(t)}});
        json names = json::array();
        for (int i = 0; i < 3; ++i) names.push_back({{"name", "Var" + std::to_string(i)}});
        systemTypes[14]["data"] = names;
        json desc = {
            {"basic", {{"title", "Keys"}}},
            {"images", json::array({{{"file", "Data/Picture/white.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 1},
                                     {"cellWidth", 640}, {"cellHeight", 480}, {"colors", json::array({{255, 255, 255}})}}})},
            {"commonEvents", {{{"name", "Show"}, {"startKind", 1}, {"commands", commands}}}},
        };
        desc["databases"]["system"]["types"] = systemTypes;
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    }

    Result Play(const std::string& input, bool testPlay, int frames = 40) {
        const fs::path in = work / "input.txt", png = work / "shot.png", state = work / "state.json",
                       debug = work / "debug.txt";
        std::ofstream(in) << "zelk-input 1\n" << input;
        for (const fs::path& p : {png, state, debug}) fs::remove(p);
        const e2e::PlayerRun run = e2e::RunPlayer(
            std::string("--headless ") + (testPlay ? "--test-play " : "") + "--frames " + std::to_string(frames) +
                " --input '" + in.string() + "' --screenshot '" + png.string() + "' --dump-state '" + state.string() +
                "' --dump-debug '" + debug.string() + "' '" + (work / "game").string() + "'",
            work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        Result r;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &r.shot));
        r.state = e2e::ReadJsonFile(state);
        r.debug = ReadText(debug);
        return r;
    }

    static Rgb At(const kitgfx::DecodedImage& im, int x, int y) {
        const uint32_t p = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
        return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }
    static testing::AssertionResult Near(Rgb a, Rgb e, int tol = 3) {
        if (std::abs(a.r - e.r) <= tol && std::abs(a.g - e.g) <= tol && std::abs(a.b - e.b) <= tol)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "(" << a.r << "," << a.g << "," << a.b << ") vs (" << e.r << ","
                                           << e.g << "," << e.b << ")";
    }
    // True when some pixel of the rectangle is near the colour.
    static bool AnyNear(const kitgfx::DecodedImage& im, int x1, int y1, int x2, int y2, Rgb e, int tol = 12) {
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x)
                if (Near(At(im, x, y), e, tol)) return true;
        return false;
    }
    // White darkened by a black box at alpha a.
    static int Darkened(int a) { return 255 * (255 - a) / 255; }
};

TEST_F(TestPlayKeysE2E, TheVariableListIsDrawnOverTheDarkenedScreenAndClosesOnCancel) {
    // F9 opens the list at update 10; the run ends while it is open.
    Result open = Play("10 key F9\n", true, 30);
    ASSERT_EQ(open.shot.width, 640);
    const int d = Darkened(190);
    EXPECT_TRUE(Near(At(open.shot, 600, 200), {d, d, d}));
    // The heading in yellow at the top left, an entry line named from the system database.
    EXPECT_TRUE(AnyNear(open.shot, 0, 0, 120, 10, {255, 255, 111}));
    EXPECT_TRUE(AnyNear(open.shot, 0, 10, 120, 20, {255, 255, 255}, 4));
    // The scroll bar along the bottom edge, drawn at alpha 190 over the darkened still; the
    // list fits one page, so its filled part runs the whole width.
    const int f = (125 * 190 + d * 65) / 255;
    EXPECT_TRUE(Near(At(open.shot, 320, 475), {f, f, (255 * 190 + d * 65) / 255}, 4));
    EXPECT_TRUE(Near(At(open.shot, 320, 465), {d, d, d}));
    EXPECT_EQ(open.state["normalVariables"][0], 7);

    // Cancel closes it; the game goes on and draws the white picture again.
    Result closed = Play("10 key F9\n14 key X\n", true, 30);
    EXPECT_TRUE(Near(At(closed.shot, 600, 200), {255, 255, 255}));
    EXPECT_TRUE(Near(At(closed.shot, 320, 470), {255, 255, 255}));
}

TEST_F(TestPlayKeysE2E, ThePictureListShowsItsHeadingAndFooter) {
    Result r = Play("10 key F7\n", true, 30);
    const int d = Darkened(190);
    EXPECT_TRUE(Near(At(r.shot, 600, 300), {d, d, d}));
    EXPECT_TRUE(AnyNear(r.shot, 0, 0, 200, 10, {255, 255, 111}));        // heading, in the headings' yellow
    EXPECT_FALSE(AnyNear(r.shot, 0, 0, 200, 10, {255, 255, 255}, 4));
    EXPECT_TRUE(AnyNear(r.shot, 0, 458, 200, 478, {255, 255, 111}));     // footer "1 / 1"
    EXPECT_TRUE(Near(At(r.shot, 620, 200), {225, 225, 255}));            // the position bar at the right edge
}

TEST_F(TestPlayKeysE2E, HoldingF8DrawsTheDebugDataOverlay) {
    Result r = Play("30-39 key F8\n", true, 40);
    // The black box at alpha 180 over the whole screen, a second one at alpha 120 from y 300.
    const int d = Darkened(180);
    EXPECT_TRUE(Near(At(r.shot, 600, 200), {d, d, d}));
    const int d2 = d * (255 - 120) / 255;
    EXPECT_TRUE(Near(At(r.shot, 600, 450), {d2, d2, d2}));
    // The red headings at y 22 and the picture numbers from y 322.
    EXPECT_TRUE(AnyNear(r.shot, 0, 22, 120, 34, {255, 120, 120}, 20));
    EXPECT_TRUE(AnyNear(r.shot, 0, 322, 40, 334, {255, 255, 255}, 30));
}

TEST_F(TestPlayKeysE2E, TestPlayKeysDoNothingOutsideTestPlay) {
    // F7, F9 and F8 held: no view, no overlay; F3 opens no window.
    Result r = Play("10 key F9\n14 key F7\n18 key F3\n30-39 key F8\n", false, 40);
    EXPECT_TRUE(Near(At(r.shot, 600, 200), {255, 255, 255}));
    EXPECT_TRUE(Near(At(r.shot, 10, 25), {255, 255, 255}));
    EXPECT_NE(r.debug.find("window: closed\n"), std::string::npos) << r.debug;
    EXPECT_EQ(r.state["normalVariables"][0], 7);
}

TEST_F(TestPlayKeysE2E, TheScreenshotNoticeGivesTheTitleBackHoweverItsWaitEnds) {
    // The wait after a screenshot ends on a decide key, or runs F11 or F12 once more;
    // in every case the game's own title comes back.
    for (const char* key : {"Z", "F11", "F12"}) {
        SCOPED_TRACE(key);
        Result r = Play(std::string("10 key PrintScreen\n14 key ") + key + "\n", false, 30);
        const size_t at = r.debug.find("title: ");
        ASSERT_NE(at, std::string::npos) << r.debug;
        const std::string title = r.debug.substr(at, r.debug.find('\n', at) - at);
        EXPECT_EQ(title.rfind("title: Keys", 0), 0u) << title;
    }
    bool shot = false;
    for (const auto& e : fs::directory_iterator(work / "game"))
        shot = shot || e.path().filename().string().rfind("ScreenShot_", 0) == 0;
    EXPECT_TRUE(shot);
}

// While the notice after a screenshot waits, its band (green at alpha 180
// over the white picture) shows under the file name a third line, and the
// title names the keys that go on.
TEST_F(TestPlayKeysE2E, TheScreenshotNoticeNamesTheKeysThatGoOn) {
    Result r = Play("10 key PrintScreen\n", false, 20);
    const size_t at = r.debug.find("title: ");
    ASSERT_NE(at, std::string::npos) << r.debug;
    EXPECT_EQ(r.debug.substr(at, r.debug.find('\n', at) - at),
              "title: Screenshot taken / Press Enter, Esc or a mouse button to go on");
    const int d = Darkened(180);
    EXPECT_TRUE(Near(At(r.shot, 20, 240), {d, d + 90 * 180 / 255, d}));
    EXPECT_TRUE(AnyNear(r.shot, 200, 276, 440, 288, {255, 255, 255}, 30));
}

// The screenshot's wait ends on a decide key of the game's key configuration
// (by default Z, Enter, Space), on Esc, or on a mouse button; the other cancel
// keys leave it waiting. The game shows a message and sets V1 once it is read
// on: a screenshot at update 10, the key K at 30, Z at 60. When K ended the
// wait, Z reads the message on; when it did not, Z ends the wait and the
// message stays.
TEST_F(TestPlayKeysE2E, TheScreenshotWaitEndsOnADecideKeyEscOrAClick) {
    json commands = json::array({
        {{"code", 101}, {"args", json::array()}, {"strings", {"Welcome"}}},
        {{"code", 121}, {"args", {2000001, 1, 0, 0}}},
        {{"code", 180}, {"args", {100000}}},
    });
    json desc = {
        {"basic", {{"title", "Shots"}}},
        {"commonEvents", {{{"name", "Talk"}, {"startKind", 1}, {"commands", commands}}}},
    };
    std::string error;
    fs::remove_all(work / "game");
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const struct {
        const char* press;
        bool endsTheWait;
    } cases[] = {
        {"key Z", true},         {"key Enter", true},     {"key Space", true},
        {"key Esc", true},       {"mouse 20 20 button left", true}, {"mouse 20 20 button right", true},
        {"key X", false},        {"key Backspace", false}, {"key Insert", false},
        {"key Num0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        Result r = Play(std::string("10 key ScrollLock\n30 ") + c.press + "\n60 key Z\n", false, 90);
        EXPECT_EQ(r.state["normalVariables"][1], c.endsTheWait ? 1 : 0);
    }
}

// A test play whose icon folder holds a four-digit name below 1000
// (icon0005.png) shows the notice once per start: at start-up, where the
// game does not run yet, and not again after F12 or the F11 reload (both load
// the icons again). A normal run never shows it.
TEST_F(TestPlayKeysE2E, TheIconNameNoticeShowsAtStartUpOncePerStart) {
    json desc = {
        {"basic", {{"title", "Icons"}}},
        {"images", json::array({{{"file", "Data/SystemFile/Icon/icon0005.png"}, {"style", "solid"}, {"columns", 1},
                                 {"rows", 1}, {"cellWidth", 24}, {"cellHeight", 24},
                                 {"colors", json::array({{255, 0, 0}})}}})},
    };
    std::string error;
    fs::remove_all(work / "game");
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const struct {
        const char* input;
        bool testPlay;
        int notices;
    } cases[] = {
        {"", true, 1},
        {"10 key F12\n", true, 1},
        {"10 key F11\n", true, 1},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.testPlay ? " test play" : ""));
        Result r = Play(c.input, c.testPlay, 30);
        ASSERT_TRUE(r.state.contains("errorLog")) << r.state;
        int notices = 0;
        for (const auto& line : r.state["errorLog"])
            notices += line.get<std::string>().find("\"icon0005.png\" cannot be used as an icon file") !=
                       std::string::npos;
        EXPECT_EQ(notices, c.notices) << r.state["errorLog"];
        if (c.testPlay && std::string(c.input).find("F12") != std::string::npos)
            EXPECT_EQ(r.state["systemVariables"][120], 1);  // F12 did return to the start
    }
}

TEST_F(TestPlayKeysE2E, FunctionKeysChangeTheTitleTheDebugWindowAndTheRunState) {
    // F8: the information title; F3: the debug window closes.
    Result r = Play("10 key F8\n12 key F3\n", true, 30);
    EXPECT_NE(r.debug.find("title: FPS["), std::string::npos) << r.debug;
    EXPECT_NE(r.debug.find("window: closed\n"), std::string::npos) << r.debug;
    // F8 twice: the plain title again; F3 twice: the window is open again.
    r = Play("10 key F8\n14 key F8\n16 key F3\n18 key F3\n", true, 30);
    EXPECT_NE(r.debug.find("title: Keys"), std::string::npos) << r.debug;
    EXPECT_NE(r.debug.find("window: open\n"), std::string::npos) << r.debug;
    // F12 returns to the start phase: the reset kind is 1 and the game starts over.
    r = Play("20 key F12\n", true, 30);
    EXPECT_EQ(r.state["systemVariables"][120], 1);
    EXPECT_EQ(r.state["normalVariables"][0], 7);
}

}  // namespace

// In test play an auto-run event that starts again at once shows the box about
// 10,000 starts in one frame, and its run then waits three frames, as after
// the step-limit box: the frame goes on, so a parallel common event runs every
// frame and the box comes once every third frame, not over and over inside
// the first. A map event and a common event alike; quiet otherwise. A command
// that fails with a box inside a loop without a wait (a call of a common event
// the game does not have, a read of a database part that does not exist, a
// picture of a shape no shape has, a call past 500 levels) holds its run the
// same way once its box comes the second time in a frame, instead of showing
// it once per pass until the frame's step budget is spent.
class AutoRunGuardE2E : public e2e::PlayerTest {};

TEST_F(AutoRunGuardE2E, TheBoxComesOnceAndTheFrameGoesOn) {
    constexpr int kFrames = 40;
    const json counter = {{"name", "Counter"}, {"startKind", 3},
                          {"commands", {{{"code", 121}, {"args", {2000020, 1, 0, 264}}}}}};
    // Common event 1, auto-run while V0 == 0: `body` run in a loop without a
    // wait, each pass counted in V1.
    auto looping = [](json body) {
        json list = json::array({e2e::Cmd(170, json::array()), e2e::Cmd(121, {2000001, 1, 0, 264}, json::array(), 1)});
        body["indent"] = 1;
        list.push_back(body);
        list.push_back(e2e::Cmd(498, json::array()));
        return json{{"name", "Loop"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                    {"commands", list}};
    };
    struct Case {
        const char* name;
        bool mapEvent;  // the auto-run is a map event's page (else common event 1)
        json autoRun;
        const char* box;
        int perThreeFrames = 2;  // boxes every third frame
    };
    const char* const guard = "has started 10,000 times in a row within one frame";
    const Case cases[] = {
        {"auto-run map event", true, json(), guard, 1},
        {"auto-run common event", false,
         {{"name", "Loop"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0}}, guard, 1},
        {"call of a missing common event in a loop", false, looping(e2e::Cmd(210, {500050, 0})),
         "Tried to call common Ev50, which does not exist"},
        {"read of a missing database part in a loop", false,
         looping(e2e::Cmd(121, {2000002, 1007000000, 0, 0})), "Tried to read a part of the DB that does not exist"},
        {"picture of a shape no shape has in a loop", false, looping(e2e::BadShape()), "<TRI-BAD>"},
        {"call past 500 levels in a loop", false, looping(e2e::Cmd(210, {500001, 0})),
         "went deeper than 500 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::OneMapGame g;
        g.title = "Guard";
        g.commonEvents = c.mapEvent ? json::array({counter}) : json::array({counter, c.autoRun});
        if (c.mapEvent) g.events = json::array({{{"id", 5}, {"x", 4}, {"y", 4}, {"pages", {{{"start", 1}}}}}});
        json d = e2e::Describe(g);
        d["basic"]["uiLanguage"] = 1;
        const fs::path game = WriteGame(d, c.name);
        const fs::path dump = work / "state.json";
        fs::remove(dump);
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --test-play --error-box confirm --frames " + std::to_string(kFrames) +
                               " --dump-state '" + dump.string() + "' '" + game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json s = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(s.is_object() && s.contains("errorLog"));
        int boxes = 0;
        for (const auto& line : s["errorLog"]) {
            const std::string text = line.get<std::string>();
            if (text.find(c.box) != std::string::npos) ++boxes;
        }
        // The game's own frame count (a box's turns count against --frames
        // too, not as frames of the game).
        const int frames = s["systemVariables"][28].get<int>();
        EXPECT_GE(frames, kFrames / 4) << "the game went on past the frame of the first box";
        EXPECT_GE(boxes, c.perThreeFrames * (frames / 3) - 2) << s["errorLog"].dump();
        EXPECT_LE(boxes, c.perThreeFrames * (frames / 3) + 2) << s["errorLog"].dump();
        EXPECT_EQ(s["normalVariables"][20], frames) << "the parallel common event ran in every frame";
    }
}

}  // namespace ZELK_TEST_FILE
