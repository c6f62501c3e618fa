// Runners of the parallel common events (start kind 2: while the start
// condition holds; 3: always). The map keeps them: its load makes them
// (CreateCommonEventRunners), its event refresh refreshes them and its reset
// ends them; the frame entry UpdateParallelCommonEvents only runs them.
#pragma once
#include <memory>
#include <vector>

#include "interp/interpreter.h"

// One parallel common event (start kind 2 or 3) and its interpreter while it runs.
struct Game_CommonEventRunner {
    explicit Game_CommonEventRunner(int commonEventIndex) : index(commonEventIndex) {}
    int index;
    std::vector<std::unique_ptr<Game_Interpreter>> interpreters;  // empty or one
    // Applies the start condition: starts, keeps or stops the interpreter.
    void Refresh();
    // Sets the interpreter up with the event's commands when idle; runs one frame.
    void Update();
};
// The runners, one per parallel common event of the table, in table order.
std::vector<Game_CommonEventRunner>& CommonEventRunners();
// When there are none: one runner per common event of start kind 2 or 3, in
// table order (none of them running until refreshed).
void CreateCommonEventRunners();
// Game_CommonEventRunner::Refresh of every runner, in order.
void RefreshCommonEventRunners();
