// The player's function keys, run once per frame after the frame update and
// inside the waits of the error box and of the screenshot notice: F2 copies
// the text under the mouse, F4 steps the window size, F5 the drawing rate, F8
// the information display, F9 the cursor lock, F11 full screen, F12 returns to
// the start phase, the Windows key repairs the window scale and PrintScreen
// takes a screenshot. In test play (--test-play) F3 toggles the debug window,
// F7 and F9 open the picture and variable lists, plain F11 reloads the edited
// data and Shift+F11 switches full screen; outside test play those do nothing.
#pragma once
#include <functional>
#include <string>

// Runs the keys; the flag changes nothing and the result is unused.
int HandleFunctionKeys(bool fromOverlay);

// Held by a wait that blocks inside running code (the error box) while it runs
// the keys. Meanwhile F12 and the test-play reload of F11 only leave their
// request (F12 still stops the game at once): what they would destroy may be
// in use by the code that waits. The next run of the keys outside such a wait
// (the main loop's, after the frame update) carries the requests out.
class NestedFunctionKeys {
public:
    NestedFunctionKeys();
    ~NestedFunctionKeys();
    NestedFunctionKeys(const NestedFunctionKeys&) = delete;
    NestedFunctionKeys& operator=(const NestedFunctionKeys&) = delete;
};
// Carries out the requests left in nested waits; nothing while one is held.
void RunDeferredFunctionKeys();
// F2: copies the text the mouse points at (a choice, the message, a text picture).
void CopyMessageToClipboard();

// The reload of edited data (test play, plain F11): common events, databases,
// tile sets and the current map. Installed by the runtime; empty: nothing is reloaded.
extern std::function<void()> ReloadEditedDataHook;

namespace fkeys_detail {
// The screenshot's file name for a local time.
std::string ScreenshotName(int year, int month, int day, int hour, int minute, int second);
// The next F4 window state: full screen (scale 0) or a window of this scale.
struct WindowStep {
    bool fullScreen;
    double scale;
};
// From full screen: a window fitted to the desktop (at most scale 1). From a
// window of scale s: the next whole scale when it fits the desktop, else full screen.
WindowStep NextWindowStep(bool fullScreen, double scale, int screenW, int screenH, int desktopW, int desktopH);
// The largest whole window scale (at least 1) the desktop holds with 1 % to
// spare, the rule of F4's steps; --window-scale is held to it too.
int LargestWindowScale(int screenW, int screenH, int desktopW, int desktopH);
}  // namespace fkeys_detail
