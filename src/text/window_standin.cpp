/*
 * Runs a message and a choice window without drawing them. Pending text in the run state opens a
 * window on its next Update(); a key press, a close request or, for a message without choices, the
 * frame limit closes it. Close() hands the result to the waiting interpreter and clears its wait.
 * The two share the run state, and closing choices can close the message as well.
 */
#include "text/window_standin.h"

#include <memory>

#include "base/call_trace.h"
#include "core/input.h"
#include "core/run_state.h"
#include "interp/interpreter.h"

namespace {
struct WindowStandins {
    Game_MessageWindow message;
    Game_ChoiceWindow choice;
};
std::unique_ptr<WindowStandins> g_windows;
WindowStandins& Standins() {
    if (!g_windows) g_windows = std::make_unique<WindowStandins>();
    return *g_windows;
}
}  // namespace

int StandInMessageFrames = 30;

Game_MessageWindow& MessageWindow() { return Standins().message; }
Game_ChoiceWindow& ChoiceWindow() { return Standins().choice; }
// The old pair is destroyed here, so a reference taken from either accessor earlier must not be
// used afterwards.
void ResetWindowStandins() { g_windows = std::make_unique<WindowStandins>(); }

void Game_MessageWindow::LoadSkin() {
    TraceCall("Game_MessageWindow::LoadSkin");
    open = false;
}

void Game_MessageWindow::Update() {
    TraceCall("Game_MessageWindow::Update");
    Game_RunState& rs = RunState();
    if (rs.closeMessageRequested) {
        Close();
    } else if (!rs.messageText.empty()) {
        // The opening update counts as 1, so with a limit of 30 the message closes during its 30th
        // update.
        if (!open) framesShown = 0;
        open = true;
        ++framesShown;
        // With choices shown beside it, the choices close the message.
        bool withChoices = !rs.choiceText.empty();
        if (!withChoices && (GameInput().decidePressed || framesShown >= StandInMessageFrames)) Close();
    }
    // Computed after a possible Close(), so the busy flag drops in the same update unless choices
    // are open.
    rs.messageWindowBusy = open || ChoiceWindow().open ? 1 : 0;
}

void Game_MessageWindow::Draw() { TraceCall("Game_MessageWindow::Draw"); }

void Game_MessageWindow::Close() {
    TraceCall("Game_MessageWindow::Close");
    Game_RunState& rs = RunState();
    open = false;
    framesShown = 0;
    rs.messageText.clear();
    if (rs.messageOwner) rs.messageOwner->waitWindow = 0;
    rs.messageOwner = nullptr;
    rs.messageOwnerKind = -1;
    rs.closeMessageRequested = 0;
}

void Game_ChoiceWindow::LoadSkin() {
    TraceCall("Game_ChoiceWindow::LoadSkin");
    open = false;
}

void Game_ChoiceWindow::Update() {
    TraceCall("Game_ChoiceWindow::Update");
    Game_RunState& rs = RunState();
    if (rs.closeChoiceRequested) {
        Close();
        return;
    }
    if (rs.choiceText.empty()) return;
    if (!open) selected = 0;
    open = true;
    const Game_Input& in = GameInput();
    // A count of at least 1 keeps the modulo below from dividing by zero.
    const int count = rs.choiceCount > 0 ? rs.choiceCount : 1;
    if (in.KeyPressed(0xD0)) selected = (selected + 1) % count;  // down
    // Adding count - 1 steps back without going negative: with 3 choices, 0 becomes 2.
    if (in.KeyPressed(0xC8)) selected = (selected + count - 1) % count;  // up
    if (in.decidePressed) {
        Close();
    } else if (in.cancelPressed && rs.choiceCancelValue != -1) {
        // Close() derives the branch from `selected`, so a cancel value of 1 yields branch state
        // 3.
        selected = rs.choiceCancelValue;
        Close();
    }
}

void Game_ChoiceWindow::Draw() { TraceCall("Game_ChoiceWindow::Draw"); }

void Game_ChoiceWindow::Close() {
    TraceCall("Game_ChoiceWindow::Close");
    Game_RunState& rs = RunState();
    if (!rs.rebuildRequested && rs.choiceOwner) {
        if (rs.choiceIndent >= 0 && rs.choiceIndent < Game_Interpreter::kBranchStates)
            rs.choiceOwner->branchState[rs.choiceIndent] = selected + 2;
        rs.choiceOwner->waitWindow = 0;
    }
    open = false;
    selected = 0;
    rs.choiceText.clear();
    rs.choiceOwner = nullptr;
    rs.choiceIndent = -1;
    // Choices shown with a message close it too.
    if (!rs.messageText.empty() && rs.messageWithChoice) MessageWindow().Close();
    rs.closeChoiceRequested = 0;
}
