// Real SDL events reach Game_Input: on a virtual X display, keys and the mouse
// driven by xdotool show in the per-frame input state. Skips itself when Xvfb
// or xdotool is not installed. The SDL part runs in a child process so the X
// libraries' own allocations never reach the parent's leak check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/input.h"
#include "platform/kit_system.h"

extern char** environ;

namespace {

constexpr int kSkipCode = 77;

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    const std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        if (access((p.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Waits for a process up to timeoutMs; kills it when it takes longer. Exit status or -1.
int WaitFor(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Run(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    return pid >= 0 && WaitFor(pid, 10000) == 0;
}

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

int RunOnVirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return kSkipCode;
    const pid_t xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                              "1024x768x24", "-nolisten", "tcp"});
    close(fds[1]);
    if (xvfb < 0) return kSkipCode;
    std::string display;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        display.push_back(c);
    }
    close(fds[0]);
    if (display.empty()) {
        kill(xvfb, SIGTERM);
        WaitFor(xvfb, 5000);
        return kSkipCode;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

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
    kill(xvfb, SIGTERM);
    WaitFor(xvfb, 5000);
    return result;
}

TEST(InputXvfbTest, SdlKeysAndMouseReachTheInputState) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunOnVirtualDisplay());
    const int status = WaitFor(child, 60000);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 xdotool keydown, 12 Right and Z not seen, 13 keyup, "
                            "14 release not seen, 15 xdotool mouse, 16 mouse not seen";
}

}  // namespace
