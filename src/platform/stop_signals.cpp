// SIGINT, SIGTERM and SIGHUP: a request to close, kept for the next message
// pump.
//
// The handler only notes the signal (and the time of the first one); the pump
// of either backend hands it on as a close request (kit_system.cpp). A signal
// that comes before the kit has started (during start-up) stays noted until the
// first pump. Signals that come close together count as one request: GNU
// `timeout` signals the child and then its whole process group, so a player
// under it often receives two at once. Only a signal that comes kStopGraceMs or
// more after the first ends the process at once, for a run that no longer
// reaches its pump.
//
// The handler is installed with SA_RESTART: a write into a full pipe (the
// sound capture into `| consumer`) goes on after the signal instead of
// failing with EINTR. The waits of the pump (poll, nanosleep) return on a
// signal whatever the flag says, and the pump looks at the flag every 100 ms
// at the latest anyway.
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/backend.h"
#include "platform/kit_system.h"

namespace {

constexpr int64_t kStopGraceMs = 3000;

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler touches only lock-free atomics");

std::atomic<int> g_stopPending{0};
// CLOCK_MONOTONIC milliseconds of the first signal, 0 before any.
std::atomic<int64_t> g_firstSignalMs{0};
std::atomic<int64_t> g_graceMs{kStopGraceMs};

// Shared with a forked copy that shows a native box (one anonymous shared
// page, kept for the life of the process): the copy's pid once it runs, and
// whether a stop signal came while it was watched. The handler and the copy
// each write their own word before they read the other's, so at least one of
// them sees the other: a signal that comes while the copy starts is not lost.
struct BoxChildWatch {
    std::atomic<int> pid;
    std::atomic<int> stop;
};
static_assert(std::atomic<int>::is_always_lock_free, "shared across a fork");
BoxChildWatch* g_boxWatch = nullptr;
std::atomic<bool> g_boxWatched{false};

int g_depth = 0;
struct sigaction g_oldInt {}, g_oldTerm {}, g_oldHup {}, g_oldPipe {};

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

extern "C" void NoteStopSignal(int sig) {
    const int64_t now = MonotonicMs();
    const int64_t first = g_firstSignalMs.load();
    if (first == 0) {
        // Never 0 itself, so that 0 keeps meaning "none yet".
        g_firstSignalMs.store(now > 0 ? now : 1);
    } else if (now - first >= g_graceMs.load()) {
        // Asked again, long after the first: the run did not stop. The signal
        // is blocked while its handler runs, so it is taken by the default
        // action as soon as the handler returns.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    g_stopPending.store(1);
    // A native box waiting in a forked copy: the copy goes, which closes the
    // box (the player's wait for it returns), and the pump takes the request.
    if (g_boxWatched.load()) {
        g_boxWatch->stop.store(1);
        const int pid = g_boxWatch->pid.load();
        if (pid > 0) kill(pid, SIGKILL);
    }
}

}  // namespace

void KitCatchStopSignals() {
    if (g_depth++ > 0) return;
    g_stopPending.store(0);
    g_firstSignalMs.store(0);
    struct sigaction sa {};
    sa.sa_handler = NoteStopSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // Installed even where the parent left SIGINT ignored (a background job
    // of a script): the player ends normally on it, with its files.
    sigaction(SIGINT, &sa, &g_oldInt);
    sigaction(SIGTERM, &sa, &g_oldTerm);
    // A closed terminal: the same normal end (its default action ended the
    // run at once, and could leave a half-written file's temporary behind).
    // Left ignored where the parent ignores it: `nohup` asks to play on.
    sigaction(SIGHUP, nullptr, &g_oldHup);
    if (g_oldHup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
    // An output pipe whose reader has gone (`--dump-state /dev/stdout | head`)
    // fails the write with EPIPE, reported with the file like any failed
    // write, instead of killing the run before its end-of-run files.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_oldPipe);
    // A parent may have blocked them (the mask is inherited across exec): a
    // signal held back so far arrives now, and is noted like any other.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

void KitReleaseStopSignals() {
    if (g_depth == 0 || --g_depth > 0) return;
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
    // A run that a stop signal ended goes on noting them until the process
    // has gone: another signal of the same request that comes while it
    // ends (a time limit's to the process group, Ctrl+C twice) is no new one.
    // The earlier action (the default: killed) took such a second signal
    // after every file was written and ended the run with status -15. One
    // that comes the grace time after the first still ends it at once.
    if (g_firstSignalMs.load() != 0) return;
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGHUP, &g_oldHup, nullptr);
    g_stopPending.store(0);
    g_firstSignalMs.store(0);
}

void KitSetStopSignalGraceForTests(int ms) { g_graceMs.store(ms > 0 ? ms : kStopGraceMs); }

void KitBlockStopSignals(bool block) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}

bool KitStopSignalPending() { return g_stopPending.load() != 0; }

namespace kitsys {

bool TakeStopSignal() { return g_stopPending.exchange(0) != 0; }

bool WatchBoxChild() {
    if (!g_boxWatch) {
        void* page = mmap(nullptr, sizeof(BoxChildWatch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return false;
        g_boxWatch = new (page) BoxChildWatch{};
    }
    g_boxWatch->pid.store(0);
    g_boxWatch->stop.store(g_stopPending.load());
    g_boxWatched.store(true);
    return true;
}

void NoteBoxChild() {
    if (!g_boxWatch) return;
    g_boxWatch->pid.store(static_cast<int>(getpid()));
    if (g_boxWatch->stop.load() != 0) _exit(1);
}

void UnwatchBoxChild() {
    g_boxWatched.store(false);
    if (g_boxWatch) g_boxWatch->pid.store(0);
}

}  // namespace kitsys
