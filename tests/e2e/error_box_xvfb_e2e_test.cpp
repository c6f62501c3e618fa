// The error box in a real window on a virtual X display, answered by one real
// key press (xdotool): after the game switched all input off the press still
// closes the box, and with a message, a choice or a text entry open behind the
// box the press closes only the box (Enter does not also finish the entry);
// F11 held when the box appears does not leave it. Skips itself without
// Xvfb and xdotool.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/player_run.h"
#include "support/xvfb_session.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace xvfbtest;

using e2e::Cmd;

using e2e::BadShape;

json CommonEvent(const std::string& name, int startKind, json commands) {
    return {{"name", name}, {"startKind", startKind}, {"conditionVar", 2000009}, {"comparison", 2},
            {"conditionValue", 0}, {"commands", std::move(commands)}};
}

// The game "Minimal": an auto-run event `shown` and a parallel event that
// raises the box after 30 frames and sets V1 := 1 once it is answered.
json GameWith(json shown) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    shown.push_back(Cmd(180, {100000}));
    desc["commonEvents"] = json::array(
        {CommonEvent("Shown", 1, shown),
         CommonEvent("Raiser", 3,
                     json::array({Cmd(180, {30}), BadShape(), Cmd(121, {2000001, 1, 0, 0}), Cmd(180, {100000})}))});
    return desc;
}

struct WindowCase {
    const char* name;
    json shown;       // what the auto-run event does before it waits
    int v0;           // V0 at the end
    const char* key;  // the key pressed on the box
};

json InputOff() {
    // Every key, the mouse and the pad off; V0 := 7 once the box is answered
    // (the parallel event's box runs before the auto-run event's next frame).
    return json::array({Cmd(126, {(1 << 28) | 0x100 | 3, -1}), Cmd(180, {40}), Cmd(121, {2000000, 7, 0, 0})});
}
json Message() { return json::array({Cmd(101, json::array(), {"Hello"}), Cmd(121, {2000000, 7, 0, 0})}); }
json TextEntry() { return json::array({Cmd(122, {3000000, 3, 12}), Cmd(121, {2000000, 7, 0, 0})}); }
json Choice() {
    return json::array({Cmd(101, json::array(), {"Pick"}), Cmd(102, {18}, {"Red", "Blue"}), Cmd(401, {2}),
                        Cmd(121, {2000000, 1, 0, 0}, json::array(), 1), Cmd(0, json::array(), json::array(), 1),
                        Cmd(401, {3}), Cmd(121, {2000000, 2, 0, 0}, json::array(), 1),
                        Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array())});
}

const WindowCase& CaseAt(size_t i) {
    static const WindowCase cases[] = {
        {"InputSwitchedOff", InputOff(), 7, "z"},
        {"MessageBehind", Message(), 0, "z"},
        {"ChoiceBehind", Choice(), 0, "z"},
        {"TextEntryBehind", TextEntry(), 0, "Return"},
    };
    return cases[i];
}

class ErrorBoxXvfb : public e2e::PlayerTest, public testing::WithParamInterface<size_t> {};

// The player runs 300 frames (about five seconds) in a window; once the box is
// up (its error log appears) `key` is pressed once in the game's window. 0
// when the player then ended by itself with status 0, else the step that failed.
int PressKeyOnTheBox(const fs::path& game, const fs::path& state, const char* key) {
    const pid_t player = Spawn({e2e::PlayerPath(), "--frames", "300", "--dump-state", state.string(), game.string()});
    if (player < 0) return 21;
    // The error is logged as the box is raised, before the box reads any
    // input: the key comes to the box.
    if (!WaitUntil([&] { return fs::exists(game / "Game_ErrorLog.txt"); })) {
        kill(player, SIGKILL);
        WaitFor(player, 5000);
        return 22;
    }
    if (!FocusWindowNamed("Minimal") || !Run({"xdotool", "key", key})) {
        kill(player, SIGKILL);
        WaitFor(player, 5000);
        return 23;
    }
    // The run ends by itself once it has run its frames; a box still up holds it.
    const int status = WaitFor(player, kStepDeadlineMs);
    return status == 0 ? 0 : 24;
}

TEST_P(ErrorBoxXvfb, OneKeyPressClosesOnlyTheBox) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const WindowCase& c = CaseAt(GetParam());
    const fs::path game = WriteGame(GameWith(c.shown));
    const fs::path state = work / "state.json";
    const int status = RunOnVirtualDisplay([&] {
        SkipLeakCheckAtExit();
        return PressKeyOnTheBox(game, state, c.key);
    });
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    ASSERT_EQ(status, 0) << "21 no player, 22 no box, 23 no key press, 24 the player did not end by itself";
    const json s = e2e::ReadJsonFile(state);
    ASSERT_TRUE(s.contains("normalVariables")) << s;
    EXPECT_EQ(s["normalVariables"][1], 1);  // the box was answered
    EXPECT_EQ(s["normalVariables"][0], c.v0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorBoxXvfb, testing::Range<size_t>(0, 4),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(CaseAt(info.param).name);
                         });


// F11 still held when the box appears does not leave it in a window either.
// In test play F11 reloads the game; the parallel event started again by the
// reload (V4 counts its starts) waits 120 frames, raises the box and sets
// V1 := 1 once it is answered. Held on, F11 leaves the box waiting until the
// run's frames run out inside it (V1 stays 0; before, the held key left the
// box at its first turn, before its report could be read); a fresh press of
// Enter made while F11 is still down answers it.
class ErrorBoxHeldKeyXvfb : public e2e::PlayerTest {};

TEST_F(ErrorBoxHeldKeyXvfb, F11HeldWhenTheBoxAppearsDoesNotLeaveIt) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    for (const bool pressEnter : {false, true}) {
        SCOPED_TRACE(pressEnter ? "Enter pressed while F11 is held" : "held on");
        fs::remove_all(work / "game");
        json desc = e2e::MinimalGameWithItsLoaderOnly();
        desc["commonEvents"] = json::array({CommonEvent(
            "Raiser", 2,
            json::array({Cmd(121, {2000004, 1, 0, 1 << 8}), Cmd(180, {120}), BadShape(),
                         Cmd(121, {2000001, 1, 0, 0}), Cmd(180, {100000})}))});
        const fs::path game = WriteGame(desc), state = work / "state.json";
        fs::remove(state);
        const int status = RunOnVirtualDisplay([&] {
            SkipLeakCheckAtExit();
            const pid_t player = Spawn(
                {e2e::PlayerPath(), "--test-play", "--frames", "480", "--dump-state", state.string(), game.string()});
            if (player < 0) return 21;
            int result = 0;
            if (!FocusWindowNamed("Minimal") || !xvfbtest::Run({"xdotool", "keydown", "F11"})) result = 23;
            // The error is logged as the box is raised.
            else if (!WaitUntil([&] { return fs::exists(game / "Game_ErrorLog.txt"); })) result = 22;
            else if (pressEnter && !xvfbtest::Run({"xdotool", "key", "Return"})) result = 23;
            if (result != 0) {
                xvfbtest::Run({"xdotool", "keyup", "F11"});
                kill(player, SIGKILL);
                WaitFor(player, 5000);
                return result;
            }
            // The run ends by itself once its frames (the box's turns among them) have run.
            const int end = WaitFor(player, kStepDeadlineMs);
            xvfbtest::Run({"xdotool", "keyup", "F11"});
            return end == 0 ? 0 : 24;
        });
        if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        ASSERT_EQ(status, 0) << "21 no player, 22 no box, 23 no key press, 24 the player did not end by itself";
        const json s = e2e::ReadJsonFile(state);
        ASSERT_TRUE(s.contains("normalVariables")) << s;
        EXPECT_EQ(s["normalVariables"][4], 2) << "the reload started the event again";
        EXPECT_EQ(s["normalVariables"][1], pressEnter ? 1 : 0);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
