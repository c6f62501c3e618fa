// SIGTERM and SIGINT end a run normally, with its dump and screenshot, however
// they come: two at once (a time limit that signals the player and then its
// process group, as GNU `timeout` does), during start-up, held back by the
// parent until the player starts, or as SIGINT to a background job of a script
// (which inherits SIGINT ignored). Headless and in a window (Xvfb).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/player_run.h"
#include "support/xvfb_session.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts the player with `args` in a process group of its own (its id is the
// player's pid), with SIGINT ignored as a script's background job (`player &`)
// has it; with `blockStops` SIGINT and SIGTERM also start blocked, as a parent
// that holds them back until the child runs leaves them. Returns once the
// player's program has been started (exec done).
pid_t StartPlayer(const std::vector<std::string>& args, bool blockStops) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(started[0]);
        setpgid(0, 0);
        signal(SIGINT, SIG_IGN);
        sigset_t mask;
        sigemptyset(&mask);
        if (blockStops) {
            sigaddset(&mask, SIGINT);
            sigaddset(&mask, SIGTERM);
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(started[1]);
    if (pid > 0) {
        setpgid(pid, pid);
        // The write end closes with the exec.
        char c = 0;
        while (read(started[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    close(started[0]);
    return pid;
}

// "exit N", "signal N", or "still running after the time limit" (then killed).
std::string WaitForEnd(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "still running after the time limit";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

// True once the process has a handler of its own for `sig` (SigCgt of /proc).
bool Catches(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long bits = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (bits >> (sig - 1) & 1) != 0;
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class StopSignalsE2E : public e2e::PlayerTest {
protected:
    fs::path Dump() const { return work / "state.json"; }
    fs::path Shot() const { return work / "shot.png"; }
    // The player's command line: the copied sample, run until stopped, with its
    // dump and screenshot.
    std::vector<std::string> Args(bool headless) const {
        std::vector<std::string> args = {player};
        if (headless) args.push_back("--headless");
        for (const std::string& a : {std::string("--dump-state"), Dump().string(), std::string("--screenshot"),
                                     Shot().string(), (work / "game").string()})
            args.push_back(a);
        return args;
    }
    void Clear() const {
        fs::remove(Dump());
        fs::remove(Shot());
        fs::remove(work / "game" / "Game.ini");
    }
    // "" when the run left its dump and screenshot, else what is missing.
    std::string MissingFiles() const {
        const nlohmann::json d = e2e::ReadJsonFile(Dump());
        std::string missing;
        if (!d.is_object() || !d.contains("mapId")) missing += " the dump";
        if (!fs::exists(Shot())) missing += " the screenshot";
        return missing;
    }
    // Start-up writes Game.ini; a moment later the game runs its frames.
    bool WaitUntilPlaying() const {
        const bool started = WaitUntil([&] { return fs::exists(work / "game" / "Game.ini"); }, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return started;
    }
};

// The time limit of a CI job: `timeout` signals the player and then its process
// group, so the player often receives the signal twice at once. Each run ends
// normally and writes its files (before, about one run in five was killed by
// the second signal and lost them).
TEST_F(StopSignalsE2E, TwoSignalsAtOnceEndTheRunNormally) {
    CopySample();
    const std::vector<std::string> args = Args(true);
    std::vector<std::string> timed = {"timeout", "--preserve-status", "-s", "TERM", "1"};
    timed.insert(timed.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : timed) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // SIGTERM starts blocked (timeout passes the mask on to the player): on a
    // loaded machine loading the player's libraries can take longer than the
    // limit, and a signal before the player's first instruction would end it
    // by the default action; the player unblocks it when it catches it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    for (int i = 0; i < 12; ++i) {
        Clear();
        pid_t pid = -1;
        ASSERT_EQ(posix_spawnp(&pid, "timeout", nullptr, &attr, argv.data(), environ), 0);
        EXPECT_EQ(WaitForEnd(pid, 60000), "exit 0") << "run " << i << " under timeout";
        EXPECT_EQ(MissingFiles(), "") << "run " << i << " under timeout";
    }
    posix_spawnattr_destroy(&attr);
    // The same by hand: the signal to the player's process group twice, the
    // second once the first has been taken.
    for (const int sig : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
        Clear();
        const pid_t pid = StartPlayer(args, false);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitUntilPlaying());
        kill(-pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(-pid, sig);
        EXPECT_EQ(WaitForEnd(pid, 30000), "exit 0") << "signal " << sig << " twice";
        EXPECT_EQ(MissingFiles(), "") << "signal " << sig << " twice";
    }
}

// A stop signal that comes while the player starts ends the run as soon as it
// runs, with its files: one sent the moment the player catches it (start-up
// has only begun), and one the parent held back until the player started
// (it arrives at the first moment the player can take it). SIGINT comes to a
// player that inherited it ignored; the player takes it all the same.
// Headless and in a window.
TEST_F(StopSignalsE2E, ASignalDuringStartUpEndsTheRunWithItsFiles) {
    CopySample();
    struct Case {
        int sig;
        bool heldBack;  // blocked by the parent, sent before the player runs
    };
    const Case cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}, {SIGINT, true}};
    // 0 when the run ended normally with its files; else 1 (did not start),
    // 2 (never caught the signal), 3 (ended otherwise), 4 (files missing).
    auto play = [&](bool headless, const Case& c, std::string* detail) {
        Clear();
        const pid_t pid = StartPlayer(Args(headless), c.heldBack);
        if (pid <= 0) return 1;
        if (c.heldBack) {
            kill(pid, c.sig);
        } else if (WaitUntil([&] { return Catches(pid, c.sig); }, 20000)) {
            kill(pid, c.sig);
        } else {
            *detail = WaitForEnd(pid, 100);
            return 2;
        }
        *detail = WaitForEnd(pid, 60000);
        if (*detail != "exit 0") return 3;
        *detail = MissingFiles();
        return detail->empty() ? 0 : 4;
    };
    for (const Case& c : cases) {
        std::string detail;
        EXPECT_EQ(play(true, c, &detail), 0)
            << "headless, signal " << c.sig << (c.heldBack ? " held back" : " at once") << ": " << detail;
    }
    if (!xvfbtest::ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    for (const Case& c : cases) {
        const int status = xvfbtest::RunOnVirtualDisplay([&] {
            xvfbtest::SkipLeakCheckAtExit();
            std::string detail;
            const int r = play(false, c, &detail);
            if (r != 0) std::fprintf(stderr, "%s\n", detail.c_str());
            return r;
        });
        if (status == xvfbtest::kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        EXPECT_EQ(status, 0) << "window, signal " << c.sig << (c.heldBack ? " held back" : " at once")
                             << ": 2 never caught, 3 did not end normally, 4 files missing";
    }
}

}  // namespace
