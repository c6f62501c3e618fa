/*
 * Holds the one pair of text windows, built on first access, and the pointer through which a
 * closing window reaches whoever waits on it.
 */
#include "text/windows.h"
#include "text/window_owner.h"

#include <memory>

namespace {
struct TextWindows {
    Game_MessageWindow message;
    Game_ChoiceWindow choice;
};
std::unique_ptr<TextWindows> g_windows;
TextWindows& Windows() {
    if (!g_windows) g_windows = std::make_unique<TextWindows>();
    return *g_windows;
}
}  // namespace

Game_MessageWindow& MessageWindow() { return Windows().message; }
Game_ChoiceWindow& ChoiceWindow() { return Windows().choice; }
void ResetTextWindows() {
    // Destroys the old windows before the new ones are constructed, so two pairs never exist
    // together.
    g_windows.reset();
    g_windows = std::make_unique<TextWindows>();
}
void DestroyTextWindows() { g_windows.reset(); }

namespace {
Game_WindowOwner* g_windowOwner = nullptr;
}

Game_WindowOwner* WindowOwner() { return g_windowOwner; }
void SetWindowOwner(Game_WindowOwner* owner) { g_windowOwner = owner; }
