// Internal to src/platform/: the pieces each process backend (SDL2, headless)
// provides to kit_system.cpp. Nothing here names an SDL type.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx_internal.h"
#include "platform/kit_system.h"

namespace kitsys {

// The error a backend's Start gives when there is no display to open a window on.
inline constexpr const char* kNoDisplayError = "no display found";

// ---- clock ------------------------------------------------------------------------
// Microsecond ticks. The real clock reads CLOCK_MONOTONIC; the virtual clock
// starts at a fixed epoch and moves only through SleepUs and SpinUntilUs.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowUs() = 0;
    virtual void SleepUs(int64_t us) = 0;          // us <= 0 returns at once
    virtual void SpinUntilUs(int64_t tickUs) = 0;  // returns once NowUs() >= tickUs
    virtual KitLocalTime LocalTime() = 0;
};

// The virtual clock's first tick: 1,000,000,000 µs (1,000,000 ms), never 0, so
// a random generator seeded from the tick never sees a zero seed.
constexpr int64_t kVirtualEpochUs = 1'000'000'000;
std::unique_ptr<Clock> MakeRealClock();
std::unique_ptr<Clock> MakeVirtualClock(int64_t epochUs = kVirtualEpochUs);
// Local time of the virtual clock: 2000-01-01 00:00:00 (a Saturday) at the
// epoch, advancing with the clock.
KitLocalTime VirtualLocalTime(int64_t elapsedUs);

// ---- devices ------------------------------------------------------------------------
// The first pad as a backend reads it, before the dead zone.
struct PadReading {
    bool present = false;
    bool xinputLike = false;     // answers the XInput-style read
    int type = 0;                // the kit's pad type (0 unrecognised .. 9)
    std::string name;
    uint32_t buttons = 0;        // bit n-1 = button n (1..32)
    int axes[6] = {};            // X, Y, Z, Rx, Ry, Rz in -1000..1000 (Y down positive)
    int hat = -1;                // hundredths of a degree clockwise from up, -1 centred
    int leftTrigger = 0, rightTrigger = 0;  // 0..255
};

struct TouchPoint { int x = 0, y = 0, id = 0; };  // back-buffer pixels; id names the finger

// What one pump saw, for kit_system.cpp to act on.
struct PumpResult {
    int closeRequests = 0;       // window close button or a quit event
    std::vector<KitWindowEvent> windowEvents;  // Maximize / Restore, in order
};

// Typed text for the kit's text entry: text (UTF-8), or an editing key (the
// kit's key code: 14 Backspace, 211 Delete, 203 Left, 205 Right, 199 Home,
// 207 End, 28 and 156 Enter, 1 Escape) when text is empty.
struct TextEvent {
    std::string text;
    int key = 0;
};

// ---- the backend ---------------------------------------------------------------------
// Window geometry kept by kit_system.cpp; the backend applies it.
struct WindowModel {
    std::string title;
    int backWidth = 640, backHeight = 480;      // back-buffer size
    int clientWidth = 640, clientHeight = 480;  // window client size
    int styleMode = 0;                          // 2: no frame
    bool resizable = false, keepAspect = false;
    bool nearestScaling = true;                 // the window's own stretch filter
    bool cursorShown = true;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool Start(const kit::KitOptions& options, const WindowModel& model,
                       std::string* error) = 0;
    virtual Clock& GetClock() = 0;

    // Processes pending events. Also called by sleeps; the headless input
    // script starts a new input update at the first device read after a pump.
    virtual void Pump(PumpResult* result) = 0;
    // Blocks up to ms waiting for events (used while paused in the background).
    virtual void WaitEvents(int ms, PumpResult* result) = 0;
    virtual bool IsActive() = 0;
    // A modal box starts waiting (true; also when an outer box waits again
    // after one raised inside it ended) or no box waits any more (false).
    virtual void NoteModalWait(bool waiting) = 0;
    // A key that answers boxes was held when the waiting box appeared and is
    // still down: the box takes no answer from it (headless: the confirm
    // policy waits until it is let go, as a player would).
    virtual void NoteAnswerHeldOver(bool) {}
    virtual int64_t InputUpdateCount() = 0;

    // Window. Geometry changes come as the whole model.
    virtual void ApplyWindow(const WindowModel& model) = 0;
    // The client size the user gave the window (resizable windows), or the model's.
    virtual void GetClientSize(int* width, int* height) = 0;
    virtual void SetPosition(int x, int y) = 0;   // outer frame, desktop pixels
    virtual void GetPosition(int* x, int* y) = 0;
    virtual void GetFrameEdges(int* left, int* top, int* right, int* bottom) = 0;
    virtual void SetZOrder(int type) = 0;
    virtual std::vector<KitMonitor> Monitors() = 0;
    virtual void DesktopState(int* width, int* height, int* refreshRate) = 0;
    virtual void WarpMouse(int clientX, int clientY) = 0;
    virtual void SetCursorClip(bool enabled, int x, int y, int w, int h) = 0;

    // Present: the back buffer, premultiplied ARGB (opaque in practice).
    virtual void Present(const kitgfx::Surface& back) = 0;

    // Devices. Mouse positions are client-area pixels.
    virtual void ReadKeyboard(uint8_t states[256]) = 0;
    // Forgets the key presses the pump stored for the next reads (a tap that
    // reads as held once); keys still down stay held.
    virtual void DropKeyPresses() {}
    // `buttons` null: the position only, leaving the presses the pump saw for
    // the next read of the buttons (the input update's).
    virtual void ReadMouse(int* clientX, int* clientY, int* buttons) = 0;
    virtual int TakeWheel() = 0;
    virtual std::vector<TouchPoint> ReadTouch() = 0;  // client-area pixels
    virtual int PadCount() = 0;
    virtual PadReading ReadPad() = 0;

    // Text input for the kit's text entry: while on, typed text and the
    // editing keys are queued; TakeTextEvents hands them over (and empties the
    // queue). Composition is the input method's text being composed.
    virtual void SetTextInput(bool on) = 0;
    virtual void TakeTextEvents(std::vector<TextEvent>* out) = 0;
    virtual std::string Composition() { return std::string(); }

    // The second window (kit_system.h). Sizes are client pixels.
    virtual bool OpenSubWindow(const std::string& title, int x, int y, int width, int height, int minWidth,
                               int minHeight) = 0;
    virtual void CloseSubWindow() = 0;
    virtual bool SubWindowOpen() = 0;
    virtual void GetSubWindowSize(int* width, int* height) = 0;
    virtual void PresentSubWindow(const kitgfx::Surface& image) = 0;
    virtual void TakeSubWindowEvents(std::vector<KitSubWindowEvent>* out) = 0;
    virtual KitSubWindowRecord SubWindowRecord() { return KitSubWindowRecord{}; }
    // Opens a file of the host with the desktop's program for it (headless: nothing).
    virtual void OpenWithDesktop(const std::string& hostPath) { (void)hostPath; }

    virtual bool SetClipboard(const std::string& utf8) = 0;
    virtual std::string GetClipboard() = 0;
    virtual void MessageBox(const std::string& title, const std::string& text) = 0;
};

// True once for each stop signal noted since the last call (stop_signals.cpp);
// the pump hands it on as a close request.
bool TakeStopSignal();

// A native box shown by a forked copy of the player (SDL on X11) waits in
// that copy, where no pump of ours runs: a stop signal ends the copy, which
// closes the box, and the run then ends at its next pump as on any stop
// signal. WatchBoxChild before the call that forks (false: nothing to watch
// with, a signal then waits for the box), NoteBoxChild in the copy itself
// (it ends at once when a stop signal came since the watch began),
// UnwatchBoxChild once the box has returned (stop_signals.cpp).
bool WatchBoxChild();
void NoteBoxChild();
void UnwatchBoxChild();

// The running backend's text input (kit_system.cpp); harmless before KitInit.
void SetTextInput(bool on);
void TakeTextEvents(std::vector<TextEvent>* out);
std::string TextComposition();
// Releases every text entry (KitShutdown).
void ReleaseKeyInputs();

// A box that nobody sees (a headless run, a run a stop signal ends) goes to
// stderr as the player's other messages do: one line, "zelkplayer: [title] text",
// its line breaks turned into spaces (kit_system.cpp).
void PrintBoxLine(const std::string& title, const std::string& text);

std::unique_ptr<Backend> MakeHeadlessBackend();
std::unique_ptr<Backend> MakeSdlBackend();

// The kit's key code (DirectInput scan code 1..255, 0 none) of an SDL scancode.
// japaneseLayout: the active layout puts '^', '@' and ':' on the keys right of
// 0, P and L, which then report the Japanese keyboard's own codes (144, 145, 146).
uint8_t KitKeyFromSdlScancode(int scancode, bool japaneseLayout);

// The letterbox of an image of srcW × srcH fitted into dstW × dstH keeping its
// aspect ratio: the largest centred rectangle (integer arithmetic).
struct FitRect { int x, y, w, h; };
FitRect FitKeepAspect(int srcW, int srcH, int dstW, int dstH);

}  // namespace kitsys
