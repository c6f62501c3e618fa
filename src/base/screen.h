// The game screen inside the window: its size and scale, the scaled full-screen
// mode (the back buffer is the desktop and the game draws into an off-screen
// that each present stretches into a centred, letterboxed rectangle), the draw
// target, the present, mouse positions in game pixels, the monitor list and the
// main-window hook.
#pragma once
#include <array>

#include "platform/kit_system.h"

// The game screen in pixels (640 × 480 at load; start-up sets them to the basic
// settings' size times ScreenScale) and its integer scale (1 at load).
extern int ScreenWidth;
extern int ScreenHeight;
extern int ScreenScale;

struct MonitorRect { int left = 0, top = 0, right = 0, bottom = 0; };

// A bounded list of monitor rectangles (desktop pixels).
struct MonitorList {
    static constexpr int kCapacity = 16;
    std::array<MonitorRect, kCapacity> rects{};
    int count = 0;
    int capacity = kCapacity;
};

struct ScreenState {
    bool scaledMode = false;
    int offScreen = -1;             // graph of ScreenWidth × ScreenHeight while scaled, else -1
    int desktopWidth = -1;          // read on every mode switch (-1: not yet)
    int desktopHeight = -1;
    int windowMaximised = 0;        // 1 while scaled or after a maximise; a system variable
    int monitorWidth = -1;          // set by start-up; the window is centred on it when the
    int monitorHeight = -1;         // scaled mode is left (-1: the desktop size is used)
    int fullScreenSmoothing = -1;   // 1: bilinear window-level scaling, else nearest
    int stretchSmoothing = 0;       // 1: the scaled present stretches bilinear; saved with the game
    int closeBlocked = 0;           // set while the system command shuts the kit down itself
    MonitorList monitors;
};

ScreenState& Screen();
// Back to the load-time values (ScreenWidth/Height/Scale included). Deletes no graph.
void ResetScreenState();

// Switches the scaled mode; without force nothing happens when it already is as asked.
void SetScaledScreenMode(bool on, bool force = false);
// Deletes the off-screen and, while scaled, makes it again at the game size.
void RecreateScaledScreen();
// Makes the off-screen (scaled mode with an off-screen) or the back buffer the draw
// target; with clear also clears it. The first argument is ignored.
void SelectDrawScreen(int ignored = 0, bool clear = false);
// The only flip of the running game: stretches the off-screen into the letterbox
// (scaled mode), flips, and selects the draw target again.
void PresentScaledScreen();
// How many times PresentScaledScreen has shown a frame (a wait that keeps its
// picture on the screen checks whether something else was shown meanwhile).
uint64_t ScreenPresentCount();
// The mouse position in game-screen pixels; bar positions fall outside the screen.
void GetGameMousePoint(int* x, int* y);

// Appends the rectangle when the list is not full; always true (keep enumerating).
bool CollectMonitorRect(const KitMonitor& monitor, MonitorList* list);
// Clears Screen().monitors and fills it from the platform's monitor list.
void CollectMonitors();

// The main-window hook (install with KitHookWindowProc): a close ends the game
// unless close is blocked; maximise and restore set the window-maximised flag.
int MainWindowHook(KitWindowEvent event);
void SetCloseBlocked(bool blocked);

// The scaled present's geometry: the largest rectangle of the game's aspect
// ratio centred in the desktop, and the black bars beside it.
struct ScaledLayout {
    int x = 0, y = 0, w = 0, h = 0;  // the stretched game screen
    int bar = 0;                     // bar width (left/right) or height (top/bottom); 0 none
    bool barsLeftRight = false;
};
ScaledLayout ComputeScaledLayout(int screenW, int screenH, int desktopW, int desktopH);
// A desktop position mapped back to game pixels (divisions toward zero).
void DesktopToGamePoint(int x, int y, int screenW, int screenH, int desktopW, int desktopH,
                        int* gameX, int* gameY);
