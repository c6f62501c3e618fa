// The stop signals: kept for the pump (taken once), two that come together are
// one request, one that comes the grace time after the first ends the process,
// and the release puts the earlier handlers back (unless a signal came: then
// they stay noted until the process has gone). Each case runs in a child
// process, so this program keeps its own handlers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/backend.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

// Runs `body` in a child; its exit status, or 1000 + the signal that ended it.
int InChild(int (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(StopSignals, AreOneRequestUntilAskedAgainLater) {
    const int status = InChild([] {
        KitSetStopSignalGraceForTests(300);
        KitCatchStopSignals();
        if (kitsys::TakeStopSignal()) return 10;
        // A time limit that signals the process and then its group.
        raise(SIGTERM);
        raise(SIGTERM);
        raise(SIGINT);
        if (!kitsys::TakeStopSignal()) return 11;
        if (kitsys::TakeStopSignal()) return 12;
        // The run did not stop: asked again later, the process ends at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        raise(SIGTERM);
        return 13;
    });
    EXPECT_EQ(status, 1000 + SIGTERM) << "10 a request before any signal, 11 none after three, 12 taken twice, "
                                         "13 the late signal did not end the process";
}

TEST(StopSignals, ReleasePutsTheEarlierHandlersBack) {
    const int status = InChild([] {
        // As a script's background job starts: SIGINT ignored.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        KitCatchStopSignals();
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        if (now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL) return 10;
        KitReleaseStopSignals();
        sigaction(SIGINT, nullptr, &now);
        if (now.sa_handler != SIG_IGN) return 11;
        sigaction(SIGTERM, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 12;
        sigaction(SIGPIPE, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 13;
        sigaction(SIGHUP, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 14;
        return 0;
    });
    EXPECT_EQ(status, 0) << "10 the ignored SIGINT was not caught, 11 SIGINT not ignored again, 12 SIGTERM not "
                            "default, 13 SIGPIPE not default, 14 SIGHUP not default";
}

// A run that a stop signal ended goes on noting them until the process has
// gone: the same request's second signal, coming after the release, does
// not kill it (before, the earlier default action was back and the process
// ended with -15 after it had written every file).
TEST(StopSignals, AfterASignalTheReleaseKeepsNotingThem) {
    const int status = InChild([] {
        KitSetStopSignalGraceForTests(60000);
        signal(SIGPIPE, SIG_DFL);
        KitCatchStopSignals();
        raise(SIGTERM);
        if (!kitsys::TakeStopSignal()) return 10;
        KitReleaseStopSignals();
        raise(SIGTERM);
        raise(SIGINT);
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 11;
        return 0;
    });
    EXPECT_EQ(status, 0) << "10 no request, 11 SIGPIPE not put back; 1000 + a signal: it ended the process";
}

// SIGHUP (a closed terminal) is a stop request like the others, unless the
// parent left it ignored (nohup); the handlers restart the system calls they
// interrupt (a write into a full pipe goes on).
TEST(StopSignals, HangUpIsAStopUnlessIgnoredAndCallsRestart) {
    const int status = InChild([] {
        signal(SIGHUP, SIG_DFL);  // whatever the test program was started with
        KitCatchStopSignals();
        struct sigaction now {};
        sigaction(SIGHUP, nullptr, &now);
        if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) return 10;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            sigaction(sig, nullptr, &now);
            if (!(now.sa_flags & SA_RESTART)) return 11;
        }
        raise(SIGHUP);
        if (!kitsys::TakeStopSignal()) return 12;
        // The run it ended goes on noting them until the process has gone.
        KitReleaseStopSignals();
        sigaction(SIGHUP, nullptr, &now);
        if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) return 13;
        // Under nohup it stays ignored.
        signal(SIGHUP, SIG_IGN);
        KitCatchStopSignals();
        sigaction(SIGHUP, nullptr, &now);
        if (now.sa_handler != SIG_IGN) return 14;
        raise(SIGHUP);
        if (kitsys::TakeStopSignal()) return 15;
        KitReleaseStopSignals();
        return 0;
    });
    EXPECT_EQ(status, 0) << "10 SIGHUP not caught, 11 no SA_RESTART, 12 SIGHUP no request, 13 not noted after, "
                            "14 nohup's SIGHUP caught, 15 an ignored SIGHUP made a request";
}

// The restart's check: a signal held back by KitBlockStopSignals is noted
// once they are let in again; KitStopSignalPending sees a noted one without
// taking it.
TEST(StopSignals, HeldBackSignalsArriveWhenLetIn) {
    const int status = InChild([] {
        KitCatchStopSignals();
        if (KitStopSignalPending()) return 10;
        KitBlockStopSignals(true);
        raise(SIGTERM);
        if (KitStopSignalPending()) return 11;
        KitBlockStopSignals(false);
        if (!KitStopSignalPending()) return 12;
        if (!KitStopSignalPending()) return 13;  // still there: not taken
        if (!kitsys::TakeStopSignal() || KitStopSignalPending()) return 14;
        KitReleaseStopSignals();
        return 0;
    });
    EXPECT_EQ(status, 0) << "10 pending before any, 11 noted while held back, 12 not noted once let in, "
                            "13 the look took it, 14 not taken";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
