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
