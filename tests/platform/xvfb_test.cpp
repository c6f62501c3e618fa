// The SDL backend on a virtual X display: a key sent with xdotool shows in the
// kit's keyboard state. Skips itself when Xvfb or xdotool is not installed.
// The SDL part runs in a child process so the X libraries' own allocations
// never reach the parent's leak check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit_system.h"
#include "support/xvfb_session.h"

namespace ZELK_TEST_FILE {

namespace {

using namespace xvfbtest;

bool PumpUntilKey(int code, bool held, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        KitProcessMessages();
        uint8_t keys[256];
        if (KitGetAllKeyStates(keys) == 0 && (keys[code] != 0) == held) return true;
        KitWaitMs(10);
    }
    return false;
}

bool PumpUntilClientSize(int w, int h, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        KitProcessMessages();
        int cw = 0, ch = 0;
        KitGetWindowClientSize(&cw, &ch);
        if (cw == w && ch == h) return true;
        KitWaitMs(10);
    }
    return false;
}

// On the virtual display: opens the SDL window and checks one key and the modes.
int CheckKeysAndModes() {
    int result = 0;
    kit::KitOptions options;
    if (!KitInit(options)) {
        result = 10;
    } else {
        const std::string title = "zelk-xvfb-" + std::to_string(getpid());
        KitSetMainWindowTitle(title);
        KitSetAlwaysRun(1);
        KitFlipScreen();  // shows the window
        KitProcessMessages();
        const pid_t down = Spawn({"xdotool", "search", "--sync", "--name", title, "windowfocus",
                                  "keydown", "z"});
        if (down < 0 || WaitFor(down, kStepDeadlineMs) != 0) result = 11;
        else if (!PumpUntilKey(44, true, kStepDeadlineMs)) result = 12;
        const pid_t up = Spawn({"xdotool", "keyup", "z"});
        if (result == 0 && (up < 0 || WaitFor(up, kStepDeadlineMs) != 0)) result = 13;
        else if (result == 0 && !PumpUntilKey(44, false, kStepDeadlineMs)) result = 14;
        int w = 0, h = 0;
        KitGetWindowClientSize(&w, &h);
        if (result == 0 && (w != 640 || h != 480)) result = 15;
        // The scaled full-screen mode: a frameless window of the desktop size, and back.
        int dw = 0, dh = 0, hz = 0;
        KitGetDesktopState(&dw, &dh, &hz);
        if (result == 0 && (dw != 1024 || dh != 768)) result = 16;
        KitSetWindowStyleMode(2);
        KitSetScreenMode(dw, dh, 32, 60);
        KitSetWindowClientSize(dw, dh);
        KitFlipScreen();
        if (result == 0 && !PumpUntilClientSize(dw, dh, kStepDeadlineMs)) result = 17;
        KitSetWindowStyleMode(0);
        KitSetScreenMode(320, 240, 32, 60);
        KitSetWindowScale(2.0, -1);
        KitFlipScreen();
        if (result == 0 && !PumpUntilClientSize(640, 480, kStepDeadlineMs)) result = 18;
        KitShutdown();
    }
    return result;
}

TEST(XvfbTest, SdlBackendSeesAKeySentByXdotool) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckKeysAndModes);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 xdotool keydown, 12 key not seen, 13 keyup, 14 release "
                            "not seen, 15 client size, 16 desktop size, 17 full screen, "
                            "18 back to a window";
}

// On the virtual display: a quick click made while a frame pumps in its
// middle (a pre-scan, a box) reaches the next input update although the
// title line read the mouse's position between.
int CheckAClickPumpedMidFrame() {
    kit::KitOptions options;
    if (!KitInit(options)) return 10;
    int result = 0;
    const std::string title = "zelk-xvfb-click-" + std::to_string(getpid());
    KitSetMainWindowTitle(title);
    KitSetAlwaysRun(1);
    KitFlipScreen();
    KitProcessMessages();
    KitGetMouseButtons();  // the frame's input update
    const pid_t click = Spawn({"xdotool", "search", "--sync", "--name", title, "mousemove", "--window", "%1", "100",
                               "100", "click", "1"});
    if (click < 0 || WaitFor(click, kStepDeadlineMs) != 0) result = 11;
    KitWaitMs(300);
    KitProcessMessages();  // the pump in the middle of the frame
    int x = 0, y = 0;
    KitGetMousePosition(&x, &y);  // the title line
    KitProcessMessages();  // the next frame
    if (result == 0 && (KitGetMouseButtons() & 1) == 0) result = 12;
    if (result == 0 && (x != 100 || y != 100)) result = 13;
    KitShutdown();
    return result;
}

TEST(XvfbTest, AClickPumpedMidFrameReachesTheNextInputUpdate) {
    if (!ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const int status = RunOnVirtualDisplay(CheckAClickPumpedMidFrame);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 xdotool click, 12 the click was lost, 13 the position";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
