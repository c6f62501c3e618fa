// The stop signals: kept for the pump (taken once), two that come together are
// one request, one that comes the grace time after the first ends the process,
// and the release puts the earlier handlers back. Each case runs in a child
// process, so this program keeps its own handlers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/backend.h"
#include "platform/kit_system.h"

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
        KitCatchStopSignals();
        raise(SIGINT);
        if (!kitsys::TakeStopSignal()) return 10;
        KitReleaseStopSignals();
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        if (now.sa_handler != SIG_IGN) return 11;
        sigaction(SIGTERM, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 12;
        return 0;
    });
    EXPECT_EQ(status, 0) << "10 the ignored SIGINT was not caught, 11 SIGINT not ignored again, 12 SIGTERM not default";
}

}  // namespace
