// The frame loop on the headless virtual clock: pacing, draw-rate modes,
// frames per second and determinism.
#include <gtest/gtest.h>

#include <vector>

#include "core/globals.h"
#include "core/main_loop.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

struct Turn {
    int tickMs;
    bool drawFlag;
    int fps;
};

// Runs a headless game of `frames` frame updates from the start phase.
std::vector<Turn> RunHeadless(int frames, int drawRateMode) {
    InitGlobals();
    kit::KitOptions options;
    options.headless = true;
    options.frames = frames;
    EXPECT_TRUE(KitInit(options));
    LiveGameState().drawRateMode = drawRateMode;
    std::vector<Turn> turns;
    AfterFrameUpdateHook = [&turns] {
        turns.push_back({KitGetTickMs(), GetFrameTimer().drawFlag, LiveGameState().framesPerSecond});
    };
    RunState().runState = RUN_STATE_START;
    RunPhases();
    AfterFrameUpdateHook = nullptr;
    KitShutdown();
    ShutdownGlobals();
    return turns;
}

TEST(MainLoopTest, PacingReachesSixtyFramesPerSecondAndTwoRunsAreIdentical) {
    const std::vector<Turn> a = RunHeadless(300, 0);
    ASSERT_EQ(a.size(), 300u);
    // The first second runs coarse pacing (fps starts at 0), then precise pacing
    // holds each turn to just over 16,650 µs.
    int firstPrecise = -1;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].fps >= 54) {
            firstPrecise = static_cast<int>(i);
            break;
        }
    ASSERT_GT(firstPrecise, 40);
    ASSERT_LT(firstPrecise, 90);
    // Each half-second slot closes on the first turn at or past 500 ms and counts
    // it, so a steady 60 Hz shows as 60 to 62.
    EXPECT_GE(a.back().fps, 60);
    EXPECT_LE(a.back().fps, 62);
    for (size_t i = static_cast<size_t>(firstPrecise) + 3; i < a.size(); ++i) {
        const int step = a[i].tickMs - a[i - 1].tickMs;
        EXPECT_TRUE(step == 16 || step == 17) << "turn " << i << " took " << step;
        EXPECT_TRUE(a[i].drawFlag);
    }
    const std::vector<Turn> b = RunHeadless(300, 0);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].tickMs, b[i].tickMs);
        EXPECT_EQ(a[i].drawFlag, b[i].drawFlag);
        EXPECT_EQ(a[i].fps, b[i].fps);
    }
}

TEST(MainLoopTest, DrawRateModesDrawEverySecondAndFourthTurn) {
    struct Case { int mode; int period; };
    for (const Case c : {Case{1, 2}, Case{2, 4}}) {
        const std::vector<Turn> turns = RunHeadless(240, c.mode);
        ASSERT_EQ(turns.size(), 240u);
        // Once precise pacing holds, the accumulator alone decides.
        int drawn = 0, sinceLast = 0;
        for (size_t i = 120; i < turns.size(); ++i) {
            ++sinceLast;
            if (turns[i].drawFlag) {
                if (drawn > 0) {
                    EXPECT_EQ(sinceLast, c.period) << "mode " << c.mode << " turn " << i;
                }
                ++drawn;
                sinceLast = 0;
            }
        }
        EXPECT_EQ(drawn, 120 / c.period) << "mode " << c.mode;
    }
}

// Play time (system values 29 and 30) and the frames per second, on the
// virtual clock. Each step moves the clock, adds time the loop spent in the
// background, counts (or only reads) the counters and checks the play-time
// seconds, the milliseconds into the current second and where that second
// began (relative to the first call). Games of version 334 and later leave
// the background out; when it is added after the second's start has already
// moved past it, the seconds go down again.
TEST(MainLoopTest, PlayTimeLeavesOutTheBackgroundFromVersion334) {
    struct Step {
        int advanceMs, backgroundMs;
        bool count;
        int seconds, ms, secondStart;
    };
    struct Case {
        const char* name;
        int version;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"plain seconds", 334,
         {{0, 0, true, 0, 0, 0}, {999, 0, true, 0, 999, 0}, {1, 0, true, 1, 0, 1000}, {1500, 0, false, 2, 500, 2000}}},
        {"3 s in the background, version 334", 334,
         {{0, 0, true, 0, 0, 0}, {3500, 3000, true, 0, 500, 0}, {1000, 0, true, 1, 500, 1000}}},
        {"3 s in the background, version 333", 333,
         {{0, 0, true, 0, 0, 0}, {3500, 3000, true, 3, 500, 3000}, {1000, 0, true, 4, 500, 4000}}},
        {"background noted after the second moved on", 334,
         {{0, 0, true, 0, 0, 0},
          {1000, 0, true, 1, 0, 1000},
          {1000, 0, true, 2, 0, 2000},
          {1000, 0, true, 3, 0, 3000},
          {1000, 2500, true, 2, -500, 2000},
          {1000, 0, true, 2, 500, 2000}}},
    };
    for (const Case& c : cases) {
        InitGlobals();
        kit::KitOptions options;
        options.headless = true;
        ASSERT_TRUE(KitInit(options));
        GameDat().SetInt16(15, static_cast<int16_t>(c.version));
        const int base = KitGetTickMs();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            KitWaitMs(st.advanceMs);
            RunState().unfocusedTotalMs += st.backgroundMs;
            UpdateFrameCounters(st.count);
            EXPECT_EQ(LiveGameState().playTimeSeconds, st.seconds) << c.name << ", step " << i;
            EXPECT_EQ(LiveGameState().playTimeMs, st.ms) << c.name << ", step " << i;
            EXPECT_EQ(RunState().playSecondStartMs - base, st.secondStart) << c.name << ", step " << i;
        }
        KitShutdown();
        ShutdownGlobals();
    }
}

// Frames per second: two half-second slots of counted turns; the title line's
// reads (false) count nothing.
TEST(MainLoopTest, FramesPerSecondAddsTwoHalfSecondSlots) {
    InitGlobals();
    kit::KitOptions options;
    options.headless = true;
    ASSERT_TRUE(KitInit(options));
    // A turn every 10 ms, each read twice more by the title line: the first
    // slot closes at 500 ms with 51 turns (the one at 0 included), the
    // second at 1000 ms with 50.
    int fps = -1;
    for (int t = 0; t <= 1000; t += 10) {
        if (t > 0) KitWaitMs(10);
        UpdateFrameCounters(false);
        fps = UpdateFrameCounters(true);
        UpdateFrameCounters(false);
        if (t == 490) {
            EXPECT_EQ(fps, 0);
        }
        if (t == 500) {
            EXPECT_EQ(fps, 51);
        }
    }
    EXPECT_EQ(fps, 101);
    EXPECT_EQ(LiveGameState().framesPerSecond, 101);
    // A long pause: the next counted turn closes a slot of one turn.
    KitWaitMs(5000);
    EXPECT_EQ(UpdateFrameCounters(true), 50 + 1);
    KitShutdown();
    ShutdownGlobals();
}

// The coarse pacing (below 54 frames per second), one turn at a time on the
// virtual clock: `elapsedMs` since the last frame start against a period of
// 17 ms and a three-frame budget of 50 ms. A late turn draws only as the
// second late turn in a row (and only when the accumulator has reached 1);
// an on-time turn sleeps what the budget leaves once a frame has been drawn;
// before the first drawn frame the lateness is this turn's alone, negative
// included, and nothing sleeps.
TEST(MainLoopTest, CoarsePacingDrawsEverySecondLateTurnAndSleepsWhatTheBudgetLeaves) {
    struct Case {
        const char* name;
        bool firstFrameDrawn;
        int lateTime, lateCount;
        float accumulator;
        int elapsedMs, olderTimesMs;  // this turn; each of the two turns before
        bool draws;
        int lateTimeAfter, lateCountAfter, sleptMs;
    };
    const Case cases[] = {
        {"on time sleeps what the budget leaves", true, 0, 0, 1.0f, 10, 17, true, 0, 0, 6},
        {"on time with the budget spent sleeps nothing", true, 0, 0, 1.0f, 16, 30, true, 0, 0, 0},
        {"on time but the accumulator short of 1", true, 0, 0, 0.5f, 10, 17, false, 0, 0, 6},
        {"an early turn adds no credit once drawn", true, 0, 0, 1.0f, 5, 17, true, 0, 0, 11},
        {"a first late turn does not draw", true, 0, 0, 1.0f, 30, 17, false, 13, 1, 0},
        {"the second late turn in a row draws", true, 13, 1, 1.0f, 30, 17, true, 0, 0, 0},
        {"the second late turn, accumulator short of 1", true, 13, 1, 0.5f, 30, 17, false, 0, 0, 0},
        {"a turn on time after a late one is late still (lateness carries)", true, 13, 1, 1.0f, 10, 17, true, 0, 0, 0},
        {"before the first drawn frame lateness stays negative", false, 40, 0, 1.0f, 5, 17, true, -12, 0, 0},
        {"before the first drawn frame a late turn is its own", false, -12, 0, 1.0f, 30, 17, false, 13, 1, 0},
    };
    InitGlobals();
    kit::KitOptions options;
    options.headless = true;
    ASSERT_TRUE(KitInit(options));
    for (const Case& c : cases) {
        FrameTimer t;
        t.framePeriod = t.basePeriod = 17;
        t.budget = 50;
        t.frameTimes[0] = t.frameTimes[1] = t.frameTimes[2] = c.olderTimesMs;
        t.firstFrameDrawn = c.firstFrameDrawn;
        t.lateTime = c.lateTime;
        t.lateCount = c.lateCount;
        t.accumulator = c.accumulator;
        RunState().sleepDebtMs = 0;
        KitWaitMs(100);  // the clock well past its start
        t.frameStartMs = KitGetTickMs() - c.elapsedMs;
        const int before = KitGetTickMs();
        PaceCoarse(t);
        EXPECT_EQ(t.drawFlag, c.draws) << c.name;
        EXPECT_EQ(t.lateTime, c.lateTimeAfter) << c.name;
        EXPECT_EQ(t.lateCount, c.lateCountAfter) << c.name;
        EXPECT_EQ(KitGetTickMs() - before, c.sleptMs) << c.name;
        EXPECT_EQ(RunState().sleepDebtMs, c.sleptMs) << c.name;
        EXPECT_EQ(t.frameTimes[0], c.elapsedMs + c.sleptMs) << c.name;
        EXPECT_EQ(t.frameTimes[1], c.olderTimesMs) << c.name;
    }
    KitShutdown();
    ShutdownGlobals();
}

TEST(MainLoopTest, SetDrawRateModeClampsTheMode) {
    InitGlobals();
    struct Case { int in; int mode; float factor; };
    for (const Case c : {Case{-5, 0, 1.0f}, Case{0, 0, 1.0f}, Case{1, 1, 0.5f}, Case{2, 2, 0.25f},
                         Case{7, 2, 0.25f}}) {
        SetDrawRateMode(c.in);
        EXPECT_EQ(LiveGameState().drawRateMode, c.mode) << c.in;
        EXPECT_EQ(DrawRateModeCopy, c.mode) << c.in;
        EXPECT_EQ(LiveGameState().DrawRateFactor, c.factor) << c.in;
    }
    ShutdownGlobals();
}

TEST(MainLoopTest, StartPhaseSetsTheRunningStateAndAPendingTransfer) {
    InitGlobals();
    RunPhaseTable table;
    RunState().runState = RUN_STATE_START;
    table.Dispatch();
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    EXPECT_EQ(RunState().transferPending, 1);
    ShutdownGlobals();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
