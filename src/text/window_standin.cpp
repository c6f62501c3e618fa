#include "text/window_standin.h"

#include <memory>

#include "core/call_trace.h"
#include "core/run_state.h"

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

Game_MessageWindow& MessageWindow() { return Standins().message; }
Game_ChoiceWindow& ChoiceWindow() { return Standins().choice; }
void ResetWindowStandins() { g_windows = std::make_unique<WindowStandins>(); }

void Game_MessageWindow::LoadSkin() {
    TraceCall("Game_MessageWindow::LoadSkin");
    open = false;
}

void Game_MessageWindow::Update() {
    TraceCall("Game_MessageWindow::Update");
    Game_RunState& rs = RunState();
    if (rs.closeMessageRequested) Close();
    else if (!rs.messageText.empty()) open = true;
    rs.messageWindowBusy = open || ChoiceWindow().open ? 1 : 0;
}

void Game_MessageWindow::Draw() { TraceCall("Game_MessageWindow::Draw"); }

void Game_MessageWindow::Close() {
    TraceCall("Game_MessageWindow::Close");
    Game_RunState& rs = RunState();
    open = false;
    rs.messageText.clear();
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
    if (rs.closeChoiceRequested) Close();
    else if (!rs.choiceText.empty()) open = true;
}

void Game_ChoiceWindow::Draw() { TraceCall("Game_ChoiceWindow::Draw"); }

void Game_ChoiceWindow::Close() {
    TraceCall("Game_ChoiceWindow::Close");
    Game_RunState& rs = RunState();
    open = false;
    rs.choiceText.clear();
    rs.choiceOwner = nullptr;
    rs.closeChoiceRequested = 0;
}
