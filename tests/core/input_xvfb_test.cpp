// Real SDL events reach Game_Input: on a virtual X display, keys and the mouse
// driven by xdotool show in the per-frame input state. Skips itself when Xvfb
// or xdotool is not installed. The SDL part runs in a child process so the X
// libraries' own allocations never reach the parent's leak check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/main_loop.h"
#include "input/input.h"
#include "input/replay.h"
#include "platform/kit_system.h"
#include "support/xvfb_session.h"

namespace ZELK_TEST_FILE {

namespace {

using namespace xvfbtest;

// Runs frames (pump, input update) until the condition holds, as long as a
// loaded machine takes.
bool FramesUntil(const std::function<bool(const Game_Input&)>& done, int timeoutMs = kStepDeadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        KitProcessMessages();
        GameInput().Update();
        if (done(GameInput())) return true;
        KitWaitMs(10);
    }
    return false;
}

// On the virtual display: keys and the mouse through SDL into Game_Input.
int CheckInputState() {
    int result = 0;
    InitGlobals();
    kit::KitOptions options;
    if (!KitInit(options)) {
        result = 10;
    } else {
        const std::string title = "zelk-input-xvfb-" + std::to_string(getpid());
        KitSetMainWindowTitle(title);
        KitSetAlwaysRun(1);
        KitFlipScreen();
        KitProcessMessages();
        if (!Run({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync",
                  "keydown", "Right", "keydown", "z"}))
            result = 11;
        else if (!FramesUntil([](const Game_Input& in) { return in.direction4 == 6 && in.decide; }))
            result = 12;
        if (result == 0 && !Run({"xdotool", "keyup", "Right", "keyup", "z"})) result = 13;
        else if (result == 0 &&
                 !FramesUntil([](const Game_Input& in) { return in.direction4 == 0 && !in.decide; }))
            result = 14;
        if (result == 0 && !Run({"xdotool", "search", "--name", title, "mousemove", "--window", "%1",
                                 "123", "45", "mousedown", "1"}))
            result = 15;
        else if (result == 0 && !FramesUntil([](const Game_Input& in) {
                     return in.mouseX == 123 && in.mouseY == 45 && in.mouseLeft;
                 }))
            result = 16;
        Run({"xdotool", "mouseup", "1"});
        KitShutdown();
    }
    ShutdownGlobals();
    return result;
}

// A key or button pressed and let go between two input updates still counts
// as one press in the next update, and as released in the one after.
int CheckShortTaps() {
    int result = 0;
    InitGlobals();
    kit::KitOptions options;
    if (!KitInit(options)) {
        result = 10;
    } else {
        const std::string title = "zelk-tap-xvfb-" + std::to_string(getpid());
        KitSetMainWindowTitle(title);
        KitSetAlwaysRun(1);
        KitFlipScreen();
        KitProcessMessages();
        if (!Run({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync"})) result = 11;
        Game_Input& in = GameInput();
        struct Tap {
            std::vector<std::string> command;
            bool Game_Input::*pressed;
            bool Game_Input::*held;
        };
        const Tap taps[] = {
            {{"xdotool", "key", "z"}, &Game_Input::decidePressed, &Game_Input::decide},
            {{"xdotool", "key", "x"}, &Game_Input::cancelPressed, &Game_Input::cancel},
            {{"xdotool", "search", "--name", title, "mousemove", "--window", "%1", "20", "20", "click", "1"},
             &Game_Input::mouseLeftPressed, &Game_Input::mouseLeft},
        };
        int step = 20;
        for (const Tap& tap : taps) {
            if (result != 0) break;
            KitProcessMessages();
            in.Update();
            // Down and up both arrive before the next pump: the devices read
            // "up". The tool has waited for the display to take both (it
            // syncs with the server as it ends), so both are queued for the
            // player by then.
            if (!Run(tap.command)) result = step;
            KitProcessMessages();
            in.Update();
            if (result == 0 && !(in.*tap.pressed && in.*tap.held)) result = step + 1;
            KitProcessMessages();
            in.Update();
            if (result == 0 && (in.*tap.pressed || in.*tap.held)) result = step + 2;
            step += 10;
        }
        KitShutdown();
    }
    ShutdownGlobals();
    return result;
}

// Shift+F11 (the test-play full-screen switch) read in one update, however
// the chord falls between updates. A quick chord whose Shift came in the
// update before and was let go before F11 was read counts: Shift was down
// when F11 went down. Before, that update read F11 without Shift (the test
// play reloaded its data instead of switching the screen).
int CheckShiftChords() {
    int result = 0;
    InitGlobals();
    kit::KitOptions options;
    if (!KitInit(options)) {
        result = 10;
    } else {
        const std::string title = "zelk-chord-xvfb-" + std::to_string(getpid());
        KitSetMainWindowTitle(title);
        KitSetAlwaysRun(1);
        KitFlipScreen();
        KitProcessMessages();
        if (!Run({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync"})) result = 11;
        Game_Input& in = GameInput();
        auto frame = [&] {
            KitProcessMessages();
            in.Update();
        };
        struct Chord {
            std::vector<std::string> before;  // sent before the update ahead of the chord's (may be empty)
            std::vector<std::string> chord;   // sent before the chord's update
        };
        const Chord chords[] = {
            // All of it between two updates.
            {{}, {"xdotool", "key", "shift+F11"}},
            // Shift in the update before; F11 and Shift's release before the next.
            {{"xdotool", "keydown", "shift"}, {"xdotool", "key", "F11", "keyup", "shift"}},
            // The same with the right Shift.
            {{"xdotool", "keydown", "Shift_R"}, {"xdotool", "key", "F11", "keyup", "Shift_R"}},
        };
        int step = 20;
        for (const Chord& c : chords) {
            if (result != 0) break;
            frame();
            // Each tool waits for the display to take its events, so the next
            // pump has them.
            if (!c.before.empty() && !Run(c.before)) result = step;
            frame();
            if (result == 0 && !Run(c.chord)) result = step;
            frame();
            if (result == 0 && !(in.f11Pressed && in.shiftHeld)) result = in.f11Pressed ? step + 1 : step + 2;
            frame();
            if (result == 0 && (in.shiftHeld || in.f11Held)) result = step + 3;
            step += 10;
        }
        KitShutdown();
    }
    ShutdownGlobals();
    return result;
}

// Clicks and wheel turns made while the game reads no mouse: the mouse
// switched off, every device switched off (a cut-scene), a replay playing.
// When the game reads the mouse again they are gone: no press, no turn; the
// next click is one press. Before, the click stayed stored until the next
// read and was a press in the first frame that read the mouse again, and the
// turns came in one burst.
struct NotReadCase {
    const char* name;
    void (*stop)(Game_Input&);    // the game stops reading the mouse
    void (*resume)(Game_Input&);  // ... and reads it again
    bool framesMeanwhile = true;  // frames run while it does not read (none while a game is made)
};
const NotReadCase kNotReadCases[] = {
    {"MouseOff", [](Game_Input& in) { in.mouseEnabled = false; }, [](Game_Input& in) { in.mouseEnabled = true; }},
    {"EveryDeviceOff",
     [](Game_Input& in) {
         std::fill(std::begin(in.keyEnabled), std::end(in.keyEnabled), 0);
         in.mouseEnabled = in.padEnabled = false;
     },
     [](Game_Input& in) {
         std::fill(std::begin(in.keyEnabled), std::end(in.keyEnabled), 1);
         in.mouseEnabled = in.padEnabled = true;
     }},
    {"Replay",
     [](Game_Input&) {
         Game_Replay record;
         record.ReleaseReplayBuffers();
         for (int i = 0; i < 100; ++i) record.Append(240, 0);
         StartReplayPlayback(record);
     },
     [](Game_Input&) { ReplayPlaying = ReplayFinished = false; }},
    // No frame runs while a game is made (start-up, the return to the
    // title, F12): the loop's pumps before its first frame pass over what
    // came meanwhile.
    {"WhileAGameIsMade", [](Game_Input&) {}, [](Game_Input&) { PumpBeforeFirstFrame(); }, false},
};

int CheckClicksWhileNotRead(const NotReadCase& c) {
    int result = 0;
    InitGlobals();
    kit::KitOptions options;
    if (!KitInit(options)) {
        result = 10;
    } else {
        const std::string title = "zelk-notread-xvfb-" + std::to_string(getpid());
        KitSetMainWindowTitle(title);
        KitSetAlwaysRun(1);
        KitFlipScreen();
        KitProcessMessages();
        Game_Input& in = GameInput();
        auto frame = [&] {
            KitProcessMessages();
            in.Update();
        };
        auto clickAndTurn = [&] {
            return Run({"xdotool", "search", "--sync", "--name", title, "mousemove", "--window", "%1", "30", "30",
                        "click", "1", "click", "4", "click", "4"});
        };
        if (!Run({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync"})) result = 11;
        frame();
        c.stop(in);
        frame();
        // The tool waits for the display to take its events, so the next pump
        // has them: two frames that read no mouse pass over them.
        if (result == 0 && !clickAndTurn()) result = 12;
        if (c.framesMeanwhile) {
            frame();
            frame();
        }
        c.resume(in);
        for (int i = 0; i < 3 && result == 0; ++i) {
            frame();
            if (in.mouseLeftPressed || in.mouseLeft) result = 13;
            else if (in.wheel != 0) result = 14;
        }
        // Reading again, the next click is one press.
        if (result == 0 && !clickAndTurn()) result = 15;
        frame();
        if (result == 0 && !(in.mouseLeftPressed && in.wheel == 2)) result = 16;
        frame();
        if (result == 0 && (in.mouseLeftPressed || in.wheel != 0)) result = 17;
        KitShutdown();
    }
    ReplayPlaying = ReplayFinished = false;
    ShutdownGlobals();
    return result;
}

class NotReadXvfbTest : public testing::TestWithParam<NotReadCase> {};

TEST_P(NotReadXvfbTest, AClickMadeMeanwhileIsNoPressLater) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const NotReadCase& c = GetParam();
    const int status = RunOnVirtualDisplay([&] { return CheckClicksWhileNotRead(c); });
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 focus, 12 xdotool, 13 the click made meanwhile was a press, 14 the turns "
                            "made meanwhile came, 15 xdotool, 16 the click after was not one press with its turns, "
                            "17 it was a press twice";
}

INSTANTIATE_TEST_SUITE_P(Mouse, NotReadXvfbTest, testing::ValuesIn(kNotReadCases),
                         [](const testing::TestParamInfo<NotReadCase>& info) { return std::string(info.param.name); });

TEST(InputXvfbTest, TapsShorterThanAFrameCountAsOnePress) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckShortTaps);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 focus; per tap (Z 20, X 30, mouse 40): +0 xdotool, +1 press not seen, "
                            "+2 still held an update later";
}

TEST(InputXvfbTest, AQuickShiftChordIsReadWithItsShift) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckShiftChords);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 focus; per chord (in one gap 20, Shift before 30, right Shift before 40): "
                            "+0 xdotool, +1 F11 read without Shift, +2 F11 not read, +3 still held an update later";
}

TEST(InputXvfbTest, SdlKeysAndMouseReachTheInputState) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckInputState);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 xdotool keydown, 12 Right and Z not seen, 13 keyup, "
                            "14 release not seen, 15 xdotool mouse, 16 mouse not seen";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
