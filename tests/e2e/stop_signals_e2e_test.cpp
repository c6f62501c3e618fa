// SIGTERM, SIGINT and SIGHUP end a run normally, with its dump and
// screenshot, however they come: two at once (a time limit that signals the
// player and then its process group, as GNU `timeout` does), during start-up,
// held back by the parent until the player starts, as SIGINT to a background
// job of a script (which inherits SIGINT ignored), while the sound capture
// waits on a full pipe, or while the game restarts itself. A native message
// box ends with the player. Headless and in a window (Xvfb).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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

namespace ZELK_TEST_FILE {


namespace fs = std::filesystem;

namespace {

// Starts the player with `args` in a process group of its own (its id is the
// player's pid), with SIGINT ignored as a script's background job (`player &`)
// has it; with `blockStops` SIGINT and SIGTERM also start blocked, as a parent
// that holds them back until the child runs leaves them; with `ignoreHup`
// SIGHUP starts ignored, as `nohup` leaves it. Returns once the player's
// program has been started (exec done).
pid_t StartPlayer(const std::vector<std::string>& args, bool blockStops, bool ignoreHup = false) {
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
        signal(SIGHUP, ignoreHup ? SIG_IGN : SIG_DFL);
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

// True once the process has put the earlier action of `sig` back while it
// still runs (SigCgt of /proc without it), or has ended; read as fast as it
// goes, so that the moment between the two is seen.
bool GaveUpItsHandlerOrEnded(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return true;
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long bits = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (bits >> (sig - 1) & 1) == 0;
    }
    return true;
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
    if (IsSkipped()) return;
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
    // second once the first has been taken, or as the run ends, after it has
    // written its files: once the player gives its handler up, if it does
    // before it has gone. (It put the earlier default action back when the
    // run was over, and such a second signal, 20 ms after the first, ended
    // two runs in three with -15. SIGINT's earlier action here is to be
    // ignored: only SIGTERM shows it.)
    struct Twice {
        int sig;
        bool asItEnds;
    };
    for (const Twice t : {Twice{SIGTERM, false}, Twice{SIGINT, false}, Twice{SIGTERM, false}, Twice{SIGINT, false},
                          Twice{SIGTERM, true}, Twice{SIGTERM, true}}) {
        Clear();
        const pid_t pid = StartPlayer(args, false);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitUntilPlaying());
        kill(-pid, t.sig);
        if (t.asItEnds) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!GaveUpItsHandlerOrEnded(pid, t.sig) && std::chrono::steady_clock::now() < deadline) {
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(-pid, t.sig);
        const char* when = t.asItEnds ? " twice, the second as the run ends" : " twice";
        EXPECT_EQ(WaitForEnd(pid, 30000), "exit 0") << "signal " << t.sig << when;
        EXPECT_EQ(MissingFiles(), "") << "signal " << t.sig << when;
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
    if (IsSkipped()) return;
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

// A closed terminal (SIGHUP) ends the run normally with its files, and
// leaves no temporary of a file being written; under `nohup` (SIGHUP ignored)
// the run plays on until another signal ends it.
TEST_F(StopSignalsE2E, AClosedTerminalEndsTheRunNormallyUnlessNohupAsksToPlayOn) {
    CopySample();
    if (IsSkipped()) return;
    for (const bool nohup : {false, true}) {
        Clear();
        const pid_t pid = StartPlayer(Args(true), false, nohup);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitUntilPlaying());
        kill(pid, SIGHUP);
        if (nohup) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "SIGHUP ended a run that ignores it";
            kill(pid, SIGTERM);
        }
        EXPECT_EQ(WaitForEnd(pid, 30000), "exit 0") << (nohup ? "nohup" : "SIGHUP");
        EXPECT_EQ(MissingFiles(), "") << (nohup ? "nohup" : "SIGHUP");
        for (const auto& entry : fs::directory_iterator(work / "game"))
            EXPECT_EQ(entry.path().filename().string().rfind(".zelk-write-", 0), std::string::npos) << entry.path();
    }
}

// Bytes waiting in the pipe's read end.
int Waiting(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// True once the pipe holds a good part of what it can and takes no more for
// a while: its writer waits. (Each write that does not fit in the rest of a
// page takes a page of its own, so a full pipe may hold much less than its
// capacity: some 44 KB of the capture's writes fill 64 KB.)
bool PipeStaysFull(int fd, int timeoutMs) {
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    return WaitUntil(
        [&] {
            const int before = Waiting(fd);
            if (before < capacity / 4) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return Waiting(fd) == before;
        },
        timeoutMs);
}

// Reads the pipe to its end (every writer gone); false at the time limit.
bool ReadToEnd(int fd, std::string* out, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return true;
        if (errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Spawns the player, in a process group of its own, with its stdout (or its
// stderr) into a pipe whose read end is returned in *readEnd and the other
// stream into `otherFile`; both into the pipe when `otherFile` is empty.
pid_t SpawnIntoPipe(const std::vector<std::string>& args, bool stdoutToPipe, const fs::path& otherFile, int* readEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], stdoutToPipe ? 1 : 2);
    if (otherFile.empty())
        posix_spawn_file_actions_adddup2(&actions, fds[1], stdoutToPipe ? 2 : 1);
    else
        posix_spawn_file_actions_addopen(&actions, stdoutToPipe ? 2 : 1, otherFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    *readEnd = fds[0];
    return pid;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The README's pattern `--audio-out /dev/stdout | consumer`: a headless run is
// unpaced, so the capture soon waits on a full pipe. A SIGTERM that comes
// while it waits ends the run normally, and the stream is whole: a WAV header
// and every sample up to the run's end (the write failed with "Interrupted
// system call", exit 1, the capture cut).
TEST_F(StopSignalsE2E, ASignalWhileTheSoundCaptureWaitsOnAFullPipeEndsTheRunNormally) {
    CopySample();
    if (IsSkipped()) return;
    const fs::path err = work / "stderr.txt";
    int reader = -1;
    const pid_t pid = SpawnIntoPipe({player, "--headless", "--audio-out", "/dev/stdout", "--dump-state", Dump().string(),
                                     (work / "game").string()},
                                    true, err, &reader);
    ASSERT_GT(pid, 0);
    // The reader does not read yet: the pipe fills and the capture's write waits.
    const bool full = PipeStaysFull(reader, 30000);
    const int waiting = Waiting(reader);
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string wav;
    const bool ended = ReadToEnd(reader, &wav, 30000);
    close(reader);
    const std::string end = WaitForEnd(pid, 30000);
    ASSERT_TRUE(full) << "the pipe never filled";
    EXPECT_TRUE(ended);
    EXPECT_EQ(end, "exit 0") << FileText(err);
    EXPECT_EQ(FileText(err).find("could not write"), std::string::npos) << FileText(err);
    ASSERT_GT(wav.size(), static_cast<size_t>(waiting));
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ((wav.size() - 44) % 4, 0u);
    // The samples reach the run's end: as long as the play time (the clock
    // the capture follows), to within a few frames.
    const nlohmann::json d = e2e::ReadJsonFile(Dump());
    ASSERT_TRUE(d.is_object() && d.contains("systemVariables"));
    const double played = d["systemVariables"][29].get<int>() + d["systemVariables"][30].get<int>() / 1000.0;
    const double captured = static_cast<double>(wav.size() - 44) / 4 / 44100;
    EXPECT_NEAR(captured, played, 0.25) << "captured " << captured << " s, played " << played << " s";
}

// The game "Minimal" with an auto-run event that runs `before`, then prints a
// notice of 100,000 characters (which waits on a full pipe until the test
// reads it), restarts itself (system command 14) and runs `after`.
nlohmann::json RestartingGame(std::vector<nlohmann::json> before, const std::vector<nlohmann::json>& after = {}) {
    nlohmann::json desc = e2e::MinimalGameWithItsLoaderOnly();
    if (desc.is_discarded()) return desc;
    nlohmann::json commands(std::move(before));
    commands.push_back(e2e::Cmd(106, nlohmann::json::array(), {"MessageBox:" + std::string(100000, 'x')}));
    commands.push_back(e2e::Cmd(10001, {14}));
    for (const nlohmann::json& c : after) commands.push_back(c);
    commands.push_back(e2e::Cmd(180, {100000}));
    desc["commonEvents"] = nlohmann::json::array(
        {{{"name", "Restart"}, {"startKind", 1}, {"conditionVar", 2000009}, {"comparison", 2}, {"conditionValue", 0},
          {"commands", commands}}});
    return desc;
}

// A stop signal that comes while the game restarts itself (system command 14)
// is not lost: the run ends normally instead of starting again. The signal
// comes in the very frame of the restart, while the game's notice before it
// waits on a full stderr pipe (it was lost when it came after the frame's
// last pump: the restart started the player afresh). The run ends at the
// restart: the commands after it do not run (they ran for the rest of the
// frame, so a save made right after the restart was written on the way out).
TEST_F(StopSignalsE2E, AStopSignalInTheFrameOfARestartEndsTheRun) {
    const nlohmann::json desc = RestartingGame({e2e::Cmd(180, {20})}, {e2e::Cmd(121, {2000001, 1, 0, 0}),
                                                                       e2e::Cmd(220, {0, 3})});
    ASSERT_FALSE(desc.is_discarded());
    const fs::path game = WriteGame(desc);
    const fs::path record = work / "restart.txt", out = work / "stdout.txt";
    int reader = -1;
    const pid_t pid = SpawnIntoPipe({player, "--headless", "--frames", "600", "--restart-record", record.string(),
                                     "--dump-state", Dump().string(), game.string()},
                                    false, out, &reader);
    ASSERT_GT(pid, 0);
    const bool full = PipeStaysFull(reader, 30000);
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string text;
    EXPECT_TRUE(ReadToEnd(reader, &text, 30000));
    close(reader);
    ASSERT_TRUE(full) << "the notice never filled the pipe";
    EXPECT_EQ(WaitForEnd(pid, 30000), "exit 0") << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_FALSE(fs::exists(record)) << "the game restarted after the stop signal";
    const nlohmann::json d = e2e::ReadJsonFile(Dump());
    ASSERT_TRUE(d.is_object() && d.contains("mapId")) << "no dump";
    EXPECT_EQ(d["normalVariables"][1], 0) << "a command after the restart ran";
    EXPECT_FALSE(fs::exists(game / "Save" / "SaveData03.sav")) << "the save after the restart was written";
}

// A box raised by the restart itself (a save-file write still waiting fails
// as the restart writes it) is answered before the player decides to start
// again: a box that ends the run (here `--error-box end`) ends it, with no
// new process. The write fails because the save folder has become a file
// while the game's notice waited on a full pipe. (The restart raised the box
// with the stop signals held back, and went ahead whatever it answered.)
TEST_F(StopSignalsE2E, ABoxTheRestartRaisesCanEndTheRun) {
    // V1 written into save 5: the first write goes out at once, the second
    // (within the second, of a new value: one that changes nothing writes
    // nothing) waits for the restart, which writes what waits.
    using e2e::Cmd;
    const nlohmann::json desc = RestartingGame({Cmd(180, {5}), Cmd(222, {2000001, 5, 2000001}), Cmd(180, {5}),
                                                Cmd(121, {2000001, 1, 0, 0}), Cmd(222, {2000001, 5, 2000001})});
    ASSERT_FALSE(desc.is_discarded());
    const fs::path game = WriteGame(desc);
    const fs::path record = work / "restart.txt", out = work / "stdout.txt";
    int reader = -1;
    const pid_t pid = SpawnIntoPipe({player, "--headless", "--error-box", "end", "--frames", "600", "--restart-record",
                                     record.string(), game.string()},
                                    false, out, &reader);
    ASSERT_GT(pid, 0);
    const bool full = PipeStaysFull(reader, 30000);
    std::error_code ec;
    fs::rename(game / "Save", game / "Save.old", ec);
    std::ofstream(game / "Save") << "not a folder";
    std::string text;
    EXPECT_TRUE(ReadToEnd(reader, &text, 30000));
    close(reader);
    ASSERT_TRUE(full) << "the notice never filled the pipe: " << text.substr(0, 600);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::exists(game / "Save.old" / "SaveData05.sav")) << "the first write never went out";
    EXPECT_EQ(WaitForEnd(pid, 30000), "exit 2") << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_FALSE(fs::exists(record)) << "the game restarted after its box ended the run";
}

// A native message box (here the notice that Game.ini cannot be written, as
// in a read-only game folder) ends with the player, however the player ends:
// one SIGTERM to the player alone (a plain `kill`, a time limit that signals
// only its child), or one to its process group (a time limit, Ctrl+C); each
// closes the box and ends the run normally. (A signal to the player alone
// waited for the box to be closed: under a time limit the run went on showing
// it until a second signal killed it without its files.) Then nothing of the player's process group
// is left, no box is on the screen, and the pipe of its output reaches its
// end. (On X11 the box runs in a forked copy of the player, which outlived
// it with the box on the screen and the output open.) The game plays no
// sound: the sanitizer runtime of the clang build does not hold its
// allocator across a fork, so a copy forked while the sound thread was in it
// could hang there before its box showed (a normal build's allocator is
// safe across a fork).
TEST_F(StopSignalsE2E, ANativeMessageBoxEndsWithThePlayer) {
    if (!xvfbtest::ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const fs::path game = WriteGame(e2e::MinimalGameWithItsLoaderOnly());
    struct Case {
        const char* name;
        bool group;
        const char* end;
    };
    for (const Case c : {Case{"one signal to the player", false, "exit 0"},
                         Case{"one signal to its group", true, "exit 0"}}) {
        fs::remove_all(game / "Game.ini");
        fs::create_directories(game / "Game.ini");
        const int status = xvfbtest::RunOnVirtualDisplay([&] {
            xvfbtest::SkipLeakCheckAtExit();
            // A copy the player leaves behind comes to this process, which
            // can then see it end.
            prctl(PR_SET_CHILD_SUBREAPER, 1);
            auto boxShown = [] { return xvfbtest::WindowTitled("Writing Error"); };
            int reader = -1;
            const pid_t pid = SpawnIntoPipe({e2e::PlayerPath(), game.string()}, true, fs::path(), &reader);
            if (pid <= 0) return 10;
            int result = 0;
            if (!WaitUntil(boxShown, xvfbtest::kStepDeadlineMs)) {
                result = 11;
            } else if (c.group) {
                kill(-pid, SIGTERM);
            } else {
                kill(pid, SIGTERM);
            }
            const std::string end = WaitForEnd(pid, 20000);
            if (result == 0 && end != c.end) {
                std::fprintf(stderr, "%s: %s\n", c.name, end.c_str());
                result = 12;
            }
            // Nothing of the group is left (what ended is collected).
            auto groupGone = [&] {
                while (waitpid(-pid, nullptr, WNOHANG) > 0) {
                }
                return kill(-pid, 0) != 0 && errno == ESRCH;
            };
            if (result == 0 && !WaitUntil(groupGone, 5000)) result = 13;
            if (result == 0 && boxShown()) result = 14;
            std::string output;
            if (result == 0 && !ReadToEnd(reader, &output, 5000)) result = 15;
            // The text of the box the signal closed is left in the output.
            if (result == 0 && output.find("zelkplayer: [Writing Error]") == std::string::npos) {
                std::fprintf(stderr, "%s: %s\n", c.name, output.c_str());
                result = 16;
            }
            close(reader);
            kill(-pid, SIGKILL);
            while (waitpid(-pid, nullptr, WNOHANG) > 0) {
            }
            return result;
        });
        if (status == xvfbtest::kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        EXPECT_EQ(status, 0) << c.name << ": 11 no box, 12 the player did not end as expected, 13 a process of its "
                             << "group is left, 14 the box is left, 15 its output did not end, 16 the box's text "
                             << "is not in it";
    }
}

// A stop signal to the player alone while a native box raised by a command
// waits (the game's "MessageBox:" debug text, shown while its event runs)
// closes the box at once and ends the run as on a stop signal at any other
// time: exit 0, with the dump, the screenshot and the save write still
// waiting (the second of two writes into a save in one frame) in its file.
// Before, the box stayed until someone closed it, and a time limit's second
// signal killed the run without any of them.
TEST_F(StopSignalsE2E, AStopSignalClosesANativeBoxACommandRaisedAndTheRunEndsWithItsFiles) {
    if (!xvfbtest::ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    constexpr int kV22 = 2000022;
    auto gameRunning = [&](const nlohmann::json& commands) {
        nlohmann::json d = e2e::MinimalGameWithItsLoaderOnly();
        d["variables"]["normal"] = 60;
        nlohmann::json list = nlohmann::json::array({e2e::Cmd(121, {2000009, 1, 0, 0})});
        for (const nlohmann::json& c : commands) list.push_back(c);
        d["commonEvents"] = nlohmann::json::array({{{"name", "Once"}, {"startKind", 1}, {"conditionVar", 2000009},
                                                    {"comparison", 2}, {"conditionValue", 0}, {"commands", list}}});
        fs::remove_all(work / "game" / "Game.ini");
        return WriteGame(d);
    };
    const fs::path game = gameRunning(nlohmann::json::array(
        {e2e::Cmd(121, {kV22, 9, 0, 0}), e2e::Cmd(222, {kV22, 5, kV22}), e2e::Cmd(121, {kV22, 10, 0, 0}),
         e2e::Cmd(222, {kV22, 5, kV22}), e2e::Cmd(106, nlohmann::json::array(), {"MessageBox:Stop here"})}));
    Clear();
    const int status = xvfbtest::RunOnVirtualDisplay([&] {
        xvfbtest::SkipLeakCheckAtExit();
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        auto boxShown = [] { return xvfbtest::WindowTitled("Message"); };
        std::vector<std::string> args = Args(false);
        args.back() = game.string();
        int reader = -1;
        const pid_t pid = SpawnIntoPipe(args, false, work / "stdout.txt", &reader);
        if (pid <= 0) return 10;
        int result = 0;
        if (!WaitUntil(boxShown, xvfbtest::kStepDeadlineMs)) result = 11;
        else kill(pid, SIGTERM);
        const std::string end = WaitForEnd(pid, 20000);
        std::string output;
        ReadToEnd(reader, &output, 5000);
        close(reader);
        if (result == 0 && end != "exit 0") {
            std::fprintf(stderr, "%s\n%s\n", end.c_str(), output.c_str());
            result = 12;
        }
        if (result == 0 && boxShown()) result = 14;
        kill(-pid, SIGKILL);
        while (waitpid(-pid, nullptr, WNOHANG) > 0) {
        }
        return result;
    });
    if (status == xvfbtest::kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    ASSERT_EQ(status, 0) << "11 no box, 12 the player did not end normally at once, 14 the box is left";
    EXPECT_EQ(MissingFiles(), "");
    // The same folder reads the save back.
    gameRunning(nlohmann::json::array({e2e::Cmd(221, {2000040, 5, kV22})}));
    const nlohmann::json read = RunWithInput(game, 3, "");
    ASSERT_TRUE(read.contains("normalVariables"));
    EXPECT_EQ(read["normalVariables"][40], 10) << "the save waiting to be written was lost";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
