// End to end: what the error box reads and what its answer leaves behind. The
// box is the player's: it is answered whatever input the game has switched off
// (the input-enable command, as in a cut-scene), the press that answers it does
// not also act in the game, the function keys pressed inside it act once, a
// switch to full screen inside it keeps it on the screen, and the test-play
// debug window works while it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using e2e::Cmd;

// Picture 1 as a shape the player does not know: an error box.
using e2e::BadShape;

json CommonEvent(const std::string& name, int startKind, json commands) {
    return {{"name", name}, {"startKind", startKind}, {"conditionVar", 2000009}, {"comparison", 2},
            {"conditionValue", 0}, {"commands", std::move(commands)}};
}

// An auto-run event: `before`, then ten frames later `justBefore` and the box
// (its first wait turn reads input update 11), then V0 := 7 and `after`, then
// it waits for good.
json GameWithABox(const json& before, const json& after = json::array(), const json& justBefore = json::array()) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    json commands = before;
    commands.push_back(Cmd(180, {10}));
    for (const json& c : justBefore) commands.push_back(c);
    commands.push_back(BadShape());
    commands.push_back(Cmd(121, {2000000, 7, 0, 0}));
    for (const json& c : after) commands.push_back(c);
    commands.push_back(Cmd(180, {100000}));
    desc["commonEvents"] = json::array({CommonEvent("Raiser", 1, commands)});
    return desc;
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ErrorBoxInputE2E : public e2e::PlayerTest {
protected:
    // Plays `game` headless with the input script and the options; the run
    // must end by itself (a time limit of 30 s) with status 0. Its state dump.
    json Play(const fs::path& game, const std::string& input, int frames, const std::string& options = "") {
        const fs::path in = work / "input.txt", state = work / "state.json";
        std::ofstream(in) << "zelk-input 1\n" << input;
        fs::remove(state);
        const e2e::PlayerRun run = e2e::RunPlayer("--headless " + options + " --frames " + std::to_string(frames) +
                                                      " --input '" + in.string() + "' --dump-state '" +
                                                      state.string() + "' '" + game.string() + "'",
                                                  work, 30);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json s = e2e::ReadJsonFile(state);
        return s.is_discarded() ? json::object() : s;
    }
    static int Boxes(const json& state) {
        int n = 0;
        if (state.contains("errorLog"))
            for (const json& line : state["errorLog"]) n += line == "--------------------" ? 1 : 0;
        return n;
    }
};

// The input-enable command (126) switches every key, the mouse and the pad off,
// or only the keys, or the decide and cancel buttons; then a box comes. The
// headless confirm policy's press answers it and the game goes on; F12 inside
// it still returns to the start phase. Before, the box read the game's own
// input and waited for good (the run never ended).
struct InputOffCase {
    const char* name;
    int32_t enableArg;  // argument 1 of the input-enable command
    const char* input;
    bool restarted;     // F12 acted
};
const InputOffCase kInputOffCases[] = {
    {"EverythingOff", (1 << 28) | 0x100 | 3, "", false},
    {"KeysOff", (1 << 28) | 0x100 | 0, "", false},
    {"DecideAndCancelOff", 0x200 | 3, "", false},
    {"EverythingOffF12", (1 << 28) | 0x100 | 3, "11 key F12\n", true},
};
void PrintTo(const InputOffCase& c, std::ostream* os) { *os << c.name; }

class InputOffBox : public ErrorBoxInputE2E, public testing::WithParamInterface<InputOffCase> {};

TEST_P(InputOffBox, IsAnsweredAndTheRunEnds) {
    const InputOffCase& c = GetParam();
    json enable = Cmd(126, {c.enableArg, -1});
    const fs::path game = WriteGame(GameWithABox(json::array({enable})));
    const json s = Play(game, c.input, 60);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(s["normalVariables"][0], 7);
    EXPECT_EQ(s["systemVariables"][120], c.restarted ? 1 : 0);
    EXPECT_GE(Boxes(s), 1);
}

INSTANTIATE_TEST_SUITE_P(Enables, InputOffBox, testing::ValuesIn(kInputOffCases),
                         [](const testing::TestParamInfo<InputOffCase>& info) { return std::string(info.param.name); });

// A message, a message with a Red/Blue choice, or a text entry into S0 is open
// when a parallel event raises a box (frame update 31). The headless confirm
// policy answers the box with one press of decide; that press must not also
// close the message or take the highlighted choice. A press of Z after the box
// still does. The text entry takes none of what was typed while the box waited
// (with Z held from 25 the box stays up until Z is let go): typed letters do
// not land in the name, and the Backspace, Enter or Esc that answer the box
// (Backspace and Esc are cancel keys) do not delete, finish or cancel; Enter
// after the box still finishes the entry.
enum class Behind { Message, Choice, TextEntry };
struct BehindCase {
    const char* name;
    Behind shown;
    const char* input;
    int v0;          // V0 at the end: 7 after the message or the entry, 1 after Red
    const char* s0;  // S0 at the end (the entry's text), when checked
};
const BehindCase kBehindCases[] = {
    {"MessageStaysOpen", Behind::Message, "", 0, nullptr},
    {"ChoiceIsNotTaken", Behind::Choice, "", 0, nullptr},
    {"MessageClosesOnALaterPress", Behind::Message, "45 key Z\n", 7, nullptr},
    {"ChoiceIsTakenOnALaterPress", Behind::Choice, "45 key Z\n", 1, nullptr},
    {"TextEntryTakesNoTypingMadeInTheBox", Behind::TextEntry,
     "10 text \"Alice\"\n25-45 key Z\n33 text \"zz\"\n34 key Backspace\n75 key Enter\n", 7, "Alice"},
    {"TextEntryIsNotFinishedByTheBoxsEnter", Behind::TextEntry, "10 text \"Alice\"\n25-45 key Z\n34 key Enter\n", 0,
     nullptr},
    {"TextEntryIsNotCancelledByTheBoxsEsc", Behind::TextEntry, "10 text \"Alice\"\n31 key Esc\n75 key Enter\n", 7,
     "Alice"},
};
void PrintTo(const BehindCase& c, std::ostream* os) { *os << c.name; }

class BehindTheBox : public ErrorBoxInputE2E, public testing::WithParamInterface<BehindCase> {};

TEST_P(BehindTheBox, TheAnsweringPressStaysInTheBox) {
    const BehindCase& c = GetParam();
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    json shown = json::array();
    if (c.shown == Behind::TextEntry) {
        shown.push_back(Cmd(122, {3000000, 3, 12}));
    } else {
        shown.push_back(Cmd(101, json::array(), {"Hello"}));
    }
    if (c.shown == Behind::Choice) {
        for (const json& k : {Cmd(102, {18}, {"Red", "Blue"}), Cmd(401, {2}),
                              Cmd(121, {2000000, 1, 0, 0}, json::array(), 1), Cmd(0, json::array(), json::array(), 1),
                              Cmd(401, {3}), Cmd(121, {2000000, 2, 0, 0}, json::array(), 1),
                              Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array())})
            shown.push_back(k);
    } else {
        shown.push_back(Cmd(121, {2000000, 7, 0, 0}));
    }
    shown.push_back(Cmd(180, {100000}));
    desc["commonEvents"] = json::array({CommonEvent("Shown", 1, shown),
                                        CommonEvent("Raiser", 3, json::array({Cmd(180, {30}), BadShape(),
                                                                              Cmd(180, {100000})}))});
    const fs::path game = WriteGame(desc);
    const json s = Play(game, c.input, 90);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(Boxes(s), 1) << s["errorLog"];
    EXPECT_EQ(s["normalVariables"][0], c.v0);
    if (c.s0) {
        EXPECT_EQ(s["stringVariables"][0], c.s0);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, BehindTheBox, testing::ValuesIn(kBehindCases),
                         [](const testing::TestParamInfo<BehindCase>& info) { return std::string(info.param.name); });

// What the game set up for its own input just before the box. The automatic
// input command (125) queues a cancel for the game's next update: the box does
// not take it (Z held from update 0 to 30 keeps the box up until it is let
// go, ten turns and more of the 60 updates: a key held when a box appears
// does not answer it), and after the box the game's wait for cancel ends
// on it. Before, the simulated cancel answered the box at once and the game's
// wait never ended. The game moves its decide key to A (system value 55): the
// headless confirm policy still answers the box (it presses Enter, a decide key
// whatever the configuration); before, it pressed Z and the box waited until
// the run's frames ran out.
struct BeforeCase {
    const char* name;
    json justBefore;  // the commands run in the frame that raises the box
    const char* input;
    int minBoxTurns;  // updates the box took at least (of the 60 updates; V2 counts the game's)
    int v4;           // 1: the game's wait for cancel ended after the box
};
const BeforeCase kBeforeCases[] = {
    {"AutoInputCancelIsKeptForTheGame", json::array({Cmd(125, {2})}), "0-30 key Z\n", 10, 1},
    {"DecideKeyMovedToA", json::array({Cmd(121, {9000055, 130, 0, 0})}), "", 0, 0},
};
void PrintTo(const BeforeCase& c, std::ostream* os) { *os << c.name; }

class GameInputBeforeTheBox : public ErrorBoxInputE2E, public testing::WithParamInterface<BeforeCase> {};

TEST_P(GameInputBeforeTheBox, StaysTheGames) {
    const BeforeCase& c = GetParam();
    // After the box: wait for cancel (read by the key-input command), then V4 := 1.
    json desc = GameWithABox(json::array(),
                             json::array({Cmd(123, {2000003, (2 << 4) | 0x80}), Cmd(121, {2000004, 1, 0, 0})}),
                             c.justBefore);
    desc["commonEvents"].push_back(CommonEvent("Count", 3, json::array({Cmd(121, {2000002, 1, 0, 1 << 8})})));
    const fs::path game = WriteGame(desc);
    const json s = Play(game, c.input, 60);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(Boxes(s), 1) << s["errorLog"];
    EXPECT_EQ(s["normalVariables"][0], 7);
    EXPECT_GE(60 - s["normalVariables"][2].get<int>(), c.minBoxTurns);
    EXPECT_EQ(s["normalVariables"][4], c.v4);
}

INSTANTIATE_TEST_SUITE_P(Before, GameInputBeforeTheBox, testing::ValuesIn(kBeforeCases),
                         [](const testing::TestParamInfo<BeforeCase>& info) { return std::string(info.param.name); });

// Function keys pressed while the box waits (decide is held from update 10, so
// the box stays until it is let go). F11 (outside test play) and
// Shift+F11 (test play) switch to full screen once and the main loop's own run
// of the keys after the box does not switch back; a key pressed in the same
// update as the F11 or F12 that leaves the box acts once (F5: the next drawing
// rate, 1, not 2).
struct KeysCase {
    const char* name;
    const char* keys;
    bool testPlay;
    int fullScreen;  // system value 138
    int drawRate;    // system value 33
    int reset;       // system value 120
};
const KeysCase kKeysCases[] = {
    {"F11", "F11", false, 1, 0, 0},
    {"ShiftF11InTestPlay", "LShift F11", true, 1, 0, 0},
    {"F5AndF11", "F5 F11", false, 1, 1, 0},
    {"F5AndF12", "F5 F12", false, 0, 1, 1},
    {"F5Alone", "F5", false, 0, 1, 0},
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class KeysInTheBox : public ErrorBoxInputE2E, public testing::WithParamInterface<KeysCase> {};

TEST_P(KeysInTheBox, ActOnce) {
    const KeysCase& c = GetParam();
    const fs::path game = WriteGame(GameWithABox(json::array()));
    const json s = Play(game, std::string("10-24 key Z\n14 key ") + c.keys + "\n", 60, c.testPlay ? "--test-play" : "");
    ASSERT_TRUE(s.contains("systemVariables")) << s;
    EXPECT_EQ(s["systemVariables"][138], c.fullScreen);
    EXPECT_EQ(s["systemVariables"][33], c.drawRate);
    EXPECT_EQ(s["systemVariables"][120], c.reset);
    // The mode the run ended in is the one Game.ini keeps.
    const std::string ini = ReadText(game / "Game.ini");
    EXPECT_NE(ini.find(c.fullScreen ? "WindowModeFlag=0" : "WindowModeFlag=1"), std::string::npos) << ini;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysInTheBox, testing::ValuesIn(kKeysCases),
                         [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// The game waits for any pad button (the key-input command, pad kind) when an
// error box comes (frame update 30) or the test-play variable view opens (F9);
// a pad button pressed inside the box or view, and still held when it ends,
// stayed inside it: the game's wait ends on the button pressed after it.
// Before, the wait took the held button in the first frame after the box or
// view, as no keyboard key would be.
struct PadWaitCase {
    const char* name;
    bool box;  // a box, else the view
    const char* input;
    int v1;    // the button the wait ended on
};
const PadWaitCase kPadWaitCases[] = {
    {"Box", true, "31-45 pad 1\n70 pad 2\n", 302},
    {"View", false, "20 key F9\n25-40 pad 2\n70 pad 3\n", 303},
    {"NothingBetween", false, "20-30 pad 4\n70 pad 3\n", 304},
};
void PrintTo(const PadWaitCase& c, std::ostream* os) { *os << c.name; }

class PadWaitAfterAPlayersWait : public ErrorBoxInputE2E, public testing::WithParamInterface<PadWaitCase> {};

TEST_P(PadWaitAfterAPlayersWait, TakesOnlyAButtonPressedAfterIt) {
    const PadWaitCase& c = GetParam();
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    desc["commonEvents"] = json::array(
        {CommonEvent("Waiter", 1, json::array({Cmd(123, {2000001, 0x80 | (2 << 8)}), Cmd(121, {2000000, 7, 0, 0}),
                                               Cmd(180, {100000})}))});
    if (c.box)
        desc["commonEvents"].push_back(
            CommonEvent("Raiser", 3, json::array({Cmd(180, {30}), BadShape(), Cmd(180, {100000})})));
    const json s = Play(WriteGame(desc), c.input, 90, c.box ? "" : "--test-play");
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(Boxes(s), c.box ? 1 : 0) << s["errorLog"];
    EXPECT_EQ(s["normalVariables"][0], 7);
    EXPECT_EQ(s["normalVariables"][1], c.v1);
}

INSTANTIATE_TEST_SUITE_P(Waits, PadWaitAfterAPlayersWait, testing::ValuesIn(kPadWaitCases),
                         [](const testing::TestParamInfo<PadWaitCase>& info) { return std::string(info.param.name); });

// F4 twice (a window at scale 2, then full screen on the 1920 x 1080 desktop)
// or F11 (which also leaves the box), then PrintScreen, in later turns of the
// box or in the same one: the screenshot shows the box (its green band across
// the middle of the screen), not a blank picture.
struct ShotCase {
    const char* name;
    const char* input;
};
const ShotCase kShotCases[] = {
    {"F4F4ThenPrintScreen", "13 key F4\n15 key F4\n17 key PrintScreen\n19 key Esc\n"},
    {"F4ThenF4WithPrintScreen", "13 key F4\n15 key F4 PrintScreen\n19 key Esc\n"},
    {"F11WithPrintScreen", "13 key F11 PrintScreen\n19 key Esc\n"},
};
void PrintTo(const ShotCase& c, std::ostream* os) { *os << c.name; }

class FullScreenInTheBox : public ErrorBoxInputE2E, public testing::WithParamInterface<ShotCase> {};

TEST_P(FullScreenInTheBox, AScreenshotShowsTheBox) {
    const fs::path game = WriteGame(GameWithABox(json::array()));
    // Decide is held from update 10: the box waits until it is let go.
    const json s = Play(game, std::string("10-40 key Z\n") + GetParam().input, 60);
    ASSERT_TRUE(s.contains("systemVariables")) << s;
    EXPECT_EQ(s["systemVariables"][138], 1);
    fs::path shot;
    for (const auto& e : fs::directory_iterator(game))
        if (e.path().filename().string().rfind("ScreenShot_", 0) == 0) shot = e.path();
    ASSERT_FALSE(shot.empty());
    std::vector<uint8_t> bytes;
    kitgfx::DecodedImage image;
    ASSERT_TRUE(kitgfx::ReadWholeFile(shot.string(), &bytes));
    ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &image));
    ASSERT_EQ(image.width, 640);
    auto green = [&](int x, int y) { return (image.pixels[static_cast<size_t>(y) * 640 + x] >> 8) & 0xFF; };
    auto red = [&](int x, int y) { return (image.pixels[static_cast<size_t>(y) * 640 + x] >> 16) & 0xFF; };
    // The band from y 192 to 288 (colour 0, 50, 0 at alpha 240 over the game).
    EXPECT_GE(green(600, 240), 40u);
    EXPECT_LE(red(600, 240), 10u);
    EXPECT_GE(green(5, 195), 40u);
    EXPECT_LT(green(600, 150), 40u);
    // How to go on, in white at the band's bottom right, below the third line.
    int white = 0;
    for (int y = 272; y < 288; ++y)
        for (int x = 320; x < 640; ++x) white += red(x, y) > 200 && green(x, y) > 200;
    EXPECT_GT(white, 0) << "no hint in the box";
}

INSTANTIATE_TEST_SUITE_P(Keys, FullScreenInTheBox, testing::ValuesIn(kShotCases),
                         [](const testing::TestParamInfo<ShotCase>& info) { return std::string(info.param.name); });

// Test play: the debug window's save button clicked while a box waits saves
// the log at once (not after the box), so the saved log ends before the text
// the game logs after the box; its report is a second box, a notice that the
// error log does not take.
TEST_F(ErrorBoxInputE2E, TheDebugWindowSavesWhileABoxWaits) {
    const fs::path game =
        WriteGame(GameWithABox(json::array({Cmd(106, json::array(), {"before the box"})}),
                               json::array({Cmd(106, json::array(), {"after the box"})})));
    // The window is 200 x 480: its save button at (135..190, 440..472).
    const json s = Play(game, "10-40 key Z\n14 window2 click 160 455\n", 60, "--test-play");
    const std::string saved = ReadText(game / "DebugLog.txt");
    EXPECT_NE(saved.find("before the box"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<TRI-BAD>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("after the box"), std::string::npos) << saved;
    EXPECT_EQ(Boxes(s), 1) << s["errorLog"];
    EXPECT_NE(ReadText(work / "stderr.txt").find("zelkplayer: notice: The debug window's text was saved"),
              std::string::npos);
    EXPECT_EQ(s["normalVariables"][0], 7);
}

// Test play: two clicks on the save button at once (a double click). The
// first saves the log and reports it in a (notice) box; inside the box F3 closes the
// window and F3 again opens it afresh (an empty log). The second click was
// the closed window's and goes with it. Before, it saved the new window's
// empty log over the saved one, with a second report.
TEST_F(ErrorBoxInputE2E, ClicksForADebugWindowClosedInsideItsReportGoWithIt) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    desc["commonEvents"] = json::array(
        {CommonEvent("Logger", 1, json::array({Cmd(106, json::array(), {"logged line"}), Cmd(180, {100000})}))});
    const fs::path game = WriteGame(desc);
    // Decide held from update 10: the report box waits until it is let go, and
    // F3 comes at its third and fifth turns.
    const json s = Play(game, "10-40 key Z\n12 window2 click 160 455\n12 window2 click 160 455\n15 key F3\n"
                              "17 key F3\n", 60, "--test-play");
    ASSERT_TRUE(s.contains("errorLog")) << s;
    EXPECT_TRUE(s["errorLog"].empty()) << s["errorLog"];
    const std::string err = ReadText(work / "stderr.txt");
    int reports = 0;
    for (size_t p = err.find("notice: The debug window's text was saved"); p != std::string::npos;
         p = err.find("notice: The debug window's text was saved", p + 1))
        ++reports;
    EXPECT_EQ(reports, 1) << err;
    const std::string saved = ReadText(game / "DebugLog.txt");
    EXPECT_NE(saved.find("logged line"), std::string::npos) << saved;
}

// Test play: F11 inside a box of the save layer (here: a save of another game
// is loaded) asks for the reload, which stops the frame at once as in every
// other box: the rest of the event does not run before the reload. Before, the
// save layer put its own rebuild request back after its box and so dropped
// the one F11 had set.
TEST_F(ErrorBoxInputE2E, AReloadAskedForInASaveBoxStopsTheFrameAtOnce) {
    json other = e2e::MinimalGameWithItsLoaderOnly();
    other["basic"]["title"] = "Other";
    other["commonEvents"] = json::array({CommonEvent("Save", 1, json::array({Cmd(220, {0, 1}), Cmd(180, {100000})}))});
    const fs::path otherGame = WriteGame(other, "other");
    Play(otherGame, "", 10);
    ASSERT_TRUE(fs::exists(otherGame / "Save" / "SaveData01.sav"));

    json desc = e2e::MinimalGameWithItsLoaderOnly();
    desc["commonEvents"] = json::array({CommonEvent(
        "Loader", 1,
        json::array({Cmd(121, {2000001, 1, 0, 1 << 8}), Cmd(180, {10}), Cmd(220, {1, 1}),
                     Cmd(121, {2000004, 1, 0, 1 << 8}), Cmd(121, {2000000, 7, 0, 0}), Cmd(180, {100000})}))});
    const fs::path game = WriteGame(desc);
    fs::copy(otherGame / "Save", game / "Save", fs::copy_options::recursive);
    const json s = Play(game, "10-24 key Z\n14 key F11\n", 60, "--test-play");
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(Boxes(s), 1) << s["errorLog"];
    EXPECT_EQ(s["normalVariables"][1], 2);  // the reloaded event started again
    EXPECT_EQ(s["normalVariables"][4], 1);  // only the run after the reload got past the load
    EXPECT_EQ(s["normalVariables"][0], 7);
}


// A key held when the box appears (held from update 5, the box raised in
// update 11, let go after update 40). F11 held leaves the box only once it
// is let go and pressed again: the box waits (before, a held F11 left it at
// its first turn, so the report of a test-play reload whose key was still
// down was never seen), and the headless confirm policy, like a player,
// presses only after the release. A fresh press made while F11 is still down
// (Esc at update 30) answers the box at once. In test play F11 held from
// update 5 reloads the game, whose event raises the box while F11 is still
// down. A decide, cancel, pad or mouse button held from before the box
// closes it after its hold count (more than ten turns), as a button held
// inside it does: a player holding decide sees the box for a moment.
struct HeldCase {
    const char* name;
    const char* input;
    int lastBoxUpdate;  // the box is up at least until this update
    const char* options = "";
    int raisedAt = 11;  // the update that raises the box
};
const HeldCase kHeldCases[] = {
    {"Z", "5-40 key Z\n", 21},
    {"Enter", "5-40 key Enter\n", 21},
    {"Space", "5-40 key Space\n", 21},
    {"Esc", "5-40 key Esc\n", 21},
    {"PadA", "5-40 pad 1\n", 21},
    {"LeftButton", "0 mouse 100 100\n5-40 button left\n", 21},
    {"RightButton", "0 mouse 100 100\n5-40 button right\n", 21},
    {"F11", "5-40 key F11\n", 40},
    {"F11ThenAFreshEsc", "5-40 key F11\n30 key Esc\n", 29},
    // The reload at update 5 starts the raising event again: its box comes at 16.
    {"F11ReloadInTestPlay", "5-40 key F11\n", 40, "--test-play", 16},
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldWhenTheBoxAppears : public ErrorBoxInputE2E, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldWhenTheBoxAppears, ClosesAsItsKeyAsks) {
    const HeldCase& c = GetParam();
    json desc = GameWithABox(json::array());
    // V2 counts the game's frames; the box's turns are the rest of the run's updates.
    desc["commonEvents"].push_back(CommonEvent("Count", 3, json::array({Cmd(121, {2000002, 1, 0, 1 << 8})})));
    const fs::path game = WriteGame(desc);
    const json s = Play(game, c.input, 80, c.options);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(Boxes(s), 1) << s["errorLog"];
    // The game went on after the box.
    EXPECT_EQ(s["normalVariables"][0], 7);
    const int boxTurns = 80 - s["normalVariables"][2].get<int>();
    EXPECT_GE(boxTurns, c.lastBoxUpdate - c.raisedAt - 1) << "the box closed too soon";
    EXPECT_LE(boxTurns, c.lastBoxUpdate - c.raisedAt + 6) << "the box missed what closes it";
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldWhenTheBoxAppears, testing::ValuesIn(kHeldCases),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace ZELK_TEST_FILE
