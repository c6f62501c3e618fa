// Keys tapped while a new game is made, in a real window on a virtual X
// display (xdotool): the old game's last frame runs until the test says go,
// and Enter is tapped during it; the new game's title waits for decide from
// its first frame. The tap is gone, as a click made then is: the title's wait
// ends on the Enter tapped after it. Before, the tap was a press of the new
// game's first frame and answered the title at once. Skips itself without
// Xvfb and xdotool.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/player_run.h"
#include "support/xvfb_session.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace xvfbtest;

using e2e::Cmd;

json CommonEvent(const std::string& name, int startKind, json commands) {
    return {{"name", name}, {"startKind", startKind}, {"conditionVar", 2000019}, {"comparison", 2},
            {"conditionValue", 0}, {"commands", std::move(commands)}};
}

constexpr int kWriteFile = 6 << 8;   // string operation: write the target's text into the file named
constexpr int kHiddenCode = 5 << 8;  // string operation: run the text as a hidden code

json Then(json a, const json& b) {
    for (const json& c : b) a.push_back(c);
    return a;
}
// An empty file `name` in the game folder: the game tells the test where it is.
json Mark(const std::string& name, int indent = 0) { return Cmd(122, {3000006, kWriteFile, 0}, {name}, indent); }
// Runs, inside the current frame, until the test has written "go.txt" into
// the game folder (each turn also writes a file, so the frame takes real time
// per turn rather than racing through its steps).
json WithinTheFrameUntilGo(int indent) {
    return json::array({Mark("busy.txt", indent), Cmd(170, json::array(), json::array(), indent),
                        Mark("spin.txt", indent + 1),
                        Cmd(122, {2000004, kHiddenCode, 0}, {"<<GET_FILE_EXIST>>go.txt"}, indent + 1),
                        Cmd(111, {1, 2000004, 1, 0x12}, json::array(), indent + 1),
                        Cmd(401, {1}, json::array(), indent + 1), Cmd(171, json::array(), json::array(), indent + 2),
                        Cmd(499, json::array(), json::array(), indent + 1),
                        Cmd(498, json::array(), json::array(), indent)});
}

// How the old game ends.
enum class End { ToTitle, F12 };

// The game "Minimal". A parallel event counts the frames of each game in V10
// and reports them in "frames.txt" (and the new game's in "newframes.txt").
// In the new game (system value 120, the kind of the last reset, not 0) the
// auto-run event marks "new.txt", waits for decide, then keeps the frame it got it in V2 and marks "answered.txt".
// In the first game it runs one long frame, then returns to the title (174);
// or the parallel event runs the long frame in the frame that reads F12.
json GameEndingBy(End end) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    desc["variables"]["normal"] = 20;
    const json newGame = json::array({
        Cmd(111, {1, 9000120, 0, 0x15}), Cmd(401, {1}),  // system value 120 != 0
        Mark("new.txt", 1), Cmd(123, {2000001, 0x80 | 0x10}, json::array(), 1),
        Cmd(121, {2000002, 2000010, 0, 0}, json::array(), 1), Mark("answered.txt", 1),
        Cmd(180, {100000}, json::array(), 1), Cmd(499, json::array()),
    });
    json title = newGame;
    if (end == End::ToTitle)
        title = Then(Then(Then(title, json::array({Cmd(180, {10})})), WithinTheFrameUntilGo(0)),
                     json::array({Cmd(174, json::array())}));
    title.push_back(Cmd(180, {100000}));
    json counter = json::array({Cmd(121, {2000010, 1, 0, 264}), Cmd(122, {3000005, 0, 0}, {"\\v[10]"}),
                                Cmd(122, {3000005, kWriteFile, 0}, {"frames.txt"}),
                                Cmd(111, {1, 9000120, 0, 0x15}), Cmd(401, {1}),
                                Cmd(122, {3000005, kWriteFile, 0}, {"newframes.txt"}, 1), Cmd(499, json::array())});
    if (end == End::F12) {
        // Key F12 (code 188) held in this frame, read by the key-input command.
        counter = Then(counter, json::array({Cmd(123, {2000005, (1 << 8) | 0x1000, 188}),
                                             Cmd(111, {1, 2000005, 0, 0x15}), Cmd(401, {1})}));
        counter = Then(Then(counter, WithinTheFrameUntilGo(1)), json::array({Cmd(499, json::array())}));
    }
    desc["commonEvents"] = json::array({CommonEvent("Title", 1, title), CommonEvent("Frames", 3, counter)});
    return desc;
}

int FramesReported(const fs::path& game, const char* file = "frames.txt") {
    std::ifstream in(game / file);
    int n = -1;
    return in >> n ? n : -1;
}

struct NewGameCase {
    const char* name;
    End end;
};
const NewGameCase kNewGameCases[] = {
    {"ReturnToTheTitle", End::ToTitle},
    {"F12", End::F12},
};
void PrintTo(const NewGameCase& c, std::ostream* os) { *os << c.name; }

// The player in a window; Enter is tapped during the old game's long last
// frame, then (once the new game has run ten frames) again. 0 when both
// steps were taken and the player ended at the signal, else the step that
// failed.
int TapAcrossTheNewGame(const fs::path& game, const fs::path& state, End end) {
    const pid_t player = Spawn({e2e::PlayerPath(), "--dump-state", state.string(), game.string()});
    if (player < 0) return 21;
    int result = 0;
    auto tap = [](const char* key) { return FocusWindowNamed("Minimal") && Run({"xdotool", "key", key}); };
    if (!WaitUntil([&] { return FramesReported(game) > 0; })) result = 22;
    else if (end == End::F12 && !tap("F12")) result = 23;
    else if (!WaitUntil([&] { return fs::exists(game / "busy.txt"); })) result = 24;
    else if (!tap("Return")) result = 25;
    else if (!std::ofstream(game / "go.txt")) result = 26;
    else if (!WaitUntil([&] { return FramesReported(game, "newframes.txt") >= 10; })) result = 27;
    else if (!tap("Return")) result = 28;
    else if (!WaitUntil([&] { return fs::exists(game / "answered.txt"); })) result = 29;
    kill(player, SIGTERM);
    const int status = WaitFor(player, kStepDeadlineMs);
    return result != 0 ? result : status;
}

class NewGameKeysXvfb : public e2e::PlayerTest, public testing::WithParamInterface<NewGameCase> {};

TEST_P(NewGameKeysXvfb, AKeyTappedWhileTheGameIsMadeIsNoPressInIt) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const NewGameCase& c = GetParam();
    const fs::path game = WriteGame(GameEndingBy(c.end));
    const fs::path state = work / "state.json";
    const int status = RunOnVirtualDisplay([&] {
        SkipLeakCheckAtExit();
        return TapAcrossTheNewGame(game, state, c.end);
    });
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    ASSERT_EQ(status, 0) << "21 no player, 22 no frames, 23 no F12, 24 no long frame, 25 no tap, 26 no go, "
                            "27 no new game, 28 no second tap, 29 the title never took decide";
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(s["systemVariables"][120], c.end == End::F12 ? 1 : 2);
    EXPECT_GE(s["normalVariables"][2], 10) << "the frame of the new game that took decide";
}

INSTANTIATE_TEST_SUITE_P(Transitions, NewGameKeysXvfb, testing::ValuesIn(kNewGameCases),
                         [](const testing::TestParamInfo<NewGameCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace ZELK_TEST_FILE
