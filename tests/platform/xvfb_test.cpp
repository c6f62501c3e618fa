// The SDL backend on a virtual X display: a key sent with xdotool shows in the
// kit's keyboard state. Skips itself when Xvfb or xdotool is not installed.
// The SDL part runs in a child process so the X libraries' own allocations
// never reach the parent's leak check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit_system.h"

extern char** environ;

namespace {

constexpr int kSkipCode = 77;

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string candidate = p.substr(start, end - start) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return true;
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

// The child: starts Xvfb, opens the SDL window there and checks one key.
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
        if (down < 0 || WaitFor(down, 10000) != 0) result = 11;
        else if (!PumpUntilKey(44, true, 5000)) result = 12;
        const pid_t up = Spawn({"xdotool", "keyup", "z"});
        if (result == 0 && (up < 0 || WaitFor(up, 10000) != 0)) result = 13;
        else if (result == 0 && !PumpUntilKey(44, false, 5000)) result = 14;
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
        if (result == 0 && !PumpUntilClientSize(dw, dh, 5000)) result = 17;
        KitSetWindowStyleMode(0);
        KitSetScreenMode(320, 240, 32, 60);
        KitSetWindowScale(2.0, -1);
        KitFlipScreen();
        if (result == 0 && !PumpUntilClientSize(640, 480, 5000)) result = 18;
        KitShutdown();
    }
    kill(xvfb, SIGTERM);
    WaitFor(xvfb, 5000);
    return result;
}

TEST(XvfbTest, SdlBackendSeesAKeySentByXdotool) {
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunOnVirtualDisplay());
    const int status = WaitFor(child, 60000);
    if (status == kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0) << "10 init, 11 xdotool keydown, 12 key not seen, 13 keyup, 14 release "
                            "not seen, 15 client size, 16 desktop size, 17 full screen, "
                            "18 back to a window";
}

}  // namespace
