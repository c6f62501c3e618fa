// Real SDL events reach Game_Input: on a virtual X display, keys and the mouse
// driven by xdotool show in the per-frame input state. Skips itself when Xvfb
// or xdotool is not installed. The SDL part runs in a child process so the X
// libraries' own allocations never reach the parent's leak check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "input/input.h"
#include "platform/kit_system.h"
#include "support/xvfb_session.h"

namespace {

using namespace xvfbtest;

// Runs frames (pump, input update) until the condition holds.
bool FramesUntil(const std::function<bool(const Game_Input&)>& done, int timeoutMs) {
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
        else if (!FramesUntil([](const Game_Input& in) { return in.direction4 == 6 && in.decide; }, 5000))
            result = 12;
        if (result == 0 && !Run({"xdotool", "keyup", "Right", "keyup", "z"})) result = 13;
        else if (result == 0 &&
                 !FramesUntil([](const Game_Input& in) { return in.direction4 == 0 && !in.decide; }, 5000))
            result = 14;
        if (result == 0 && !Run({"xdotool", "search", "--name", title, "mousemove", "--window", "%1",
                                 "123", "45", "mousedown", "1"}))
            result = 15;
        else if (result == 0 && !FramesUntil([](const Game_Input& in) {
                     return in.mouseX == 123 && in.mouseY == 45 && in.mouseLeft;
                 }, 5000))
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
            // Down and up both arrive before the next pump: the devices read "up".
            if (!Run(tap.command)) result = step;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

TEST(InputXvfbTest, TapsShorterThanAFrameCountAsOnePress) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckShortTaps);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 focus; per tap (Z 20, X 30, mouse 40): +0 xdotool, +1 press not seen, "
                            "+2 still held an update later";
}

TEST(InputXvfbTest, SdlKeysAndMouseReachTheInputState) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckInputState);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 xdotool keydown, 12 Right and Z not seen, 13 keyup, "
                            "14 release not seen, 15 xdotool mouse, 16 mouse not seen";
}

}  // namespace
