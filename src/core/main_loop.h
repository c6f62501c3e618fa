// The phases and the paced frame loop.
//
// A two-entry phase table selects, by runState, the start phase (0) or the
// running phase (1); -1 ends the game. The running phase is the frame loop:
// each turn paces itself to about 60 frames per second, presents the frame
// drawn in the previous turn (the only flip), reads input, runs one frame
// update, the function keys and the frame counters.
#pragma once
#include <cstdint>
#include <functional>

#include "data/game_state.h"  // SetDrawRateMode, DrawRateModeCopy

// The frame loop's timing state (plain global state; defaults from InitSceneGlobals).
struct FrameTimer {
    int framePeriod = 16;         // ms; the period lateness is measured against
    int basePeriod = 16;          // ms; trunc(16.6 * FrameMultiplier + 0.5)
    int budget = 49;              // ms; trunc(16.6 * FrameMultiplier * 3 + 0.5)
    int frameTimes[3] = {16, 16, 16};  // ms, newest first
    int frameStartMs = 0;         // ms tick stamped right after pacing
    int64_t frameStartUs = 0;     // µs tick stamped at the same moment
    float accumulator = 1.0f;     // grows by DrawRateFactor per turn; a frame draws at >= 1
    bool drawFlag = false;        // this turn draws
    bool framePending = false;    // a drawn frame waits to be presented
    bool firstFrameDrawn = false; // set by the first frame update that reaches drawing
    int lateTime = 0;             // ms, carried between turns of one loop run
    int lateCount = 0;
};

FrameTimer& GetFrameTimer();

class RunPhaseTable {
public:
    using Entry = void (*)(RunPhaseTable&);
    RunPhaseTable();
    // Calls the entry that runState selects (0 or 1); nothing for other values.
    void Dispatch();
    Entry entries[2];
};

// Entry 0: starts a new game (see docs/design/core.md) and sets runState 1.
void RunStartPhase(RunPhaseTable& table);
// Entry 1: runs the frame loop.
void RunFramePhase(RunPhaseTable& table);
// Runs frames until runState leaves 1, a replay ends or the pump reports the end.
void RunMainLoop();
// The pumps before the loop's first frame; false when the application ended.
bool PumpBeforeFirstFrame();
// Dispatches phases until runState is -1 or the application ends.
void RunPhases();
// True once the message pump has reported the end of the application.
bool ApplicationEnded();

// With true counts one frame; updates play time and returns frames per second.
int UpdateFrameCounters(bool countFrame);

// Timer defaults, counters and the scene objects; called by InitGlobals.
void InitSceneGlobals();
// Reloads both window skins and creates the mask screen (mask use off).
void ResetMessageWindows();

// The pacing decisions of one turn, exposed for tests. Both read the clock,
// may sleep or spin, and set the draw flag.
void PacePrecise(FrameTimer& timer);
void PaceCoarse(FrameTimer& timer);

// Test hook: runs after every frame update of the loop (null normally).
extern std::function<void()> AfterFrameUpdateHook;
