// The process-level half of the platform layer: start-up and shutdown, the one
// clock, the message pump, the window, the present, input devices, clipboard and
// message boxes. Two backends implement it (SDL2 and headless); game code never
// asks which one runs.
//
// Every call made before KitInit or after KitShutdown is a harmless no-op that
// returns -1 (or false / empty).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

enum class ErrorBoxPolicy { Confirm, End };

struct KitOptions {
    bool headless = false;
    int64_t frames = -1;            // headless or not: stop after N frame updates (-1: no limit)
    std::string inputScript;        // headless scripted device states (--input FILE)
    int desktopWidth = 1920;        // headless desktop size
    int desktopHeight = 1080;
    ErrorBoxPolicy errorBox = ErrorBoxPolicy::Confirm;
    std::string audioOut;           // headless mixed output as WAV (--audio-out)
    int windowScale = 0;            // --window-scale (0: the game's choice)
    bool fullscreen = false;        // --fullscreen
};

}  // namespace kit

// ---- lifecycle --------------------------------------------------------------
bool KitInit(const kit::KitOptions& options);  // false: no backend could start
void KitShutdown();
// Headless --audio-out: ends the capture (renders up to now, writes the WAV
// header, closes the file; sound played later is not captured). True when the
// whole capture was written or none was asked for; else false with errno set
// to the system's reason of the first failed write. KitShutdown ends it too,
// silently. (A capture file that cannot be opened makes KitInit fail.)
bool KitFinishAudioCapture();
// Why the last KitInit failed (one line, English), empty after a success.
std::string KitGetInitError();
bool KitIsInitialized();
bool KitIsHeadless();                          // for diagnostics and the CLI only
// True when a headless run ends at its first box (--error-box end).
bool KitBoxesEndTheRun();

// ---- clock (CLOCK_MONOTONIC, or the virtual clock when headless) ----------
int KitGetTickMs();                 // wraps; compare differences only
int64_t KitGetTickUs();
void KitWaitMs(int ms);             // sleeps, pumping messages; advances the virtual clock
void KitSpinUntilUs(int64_t tickUs);  // busy-waits (virtual: jumps) to the given tick
struct KitLocalTime { int year, month, day, hour, minute, second, weekday; };
KitLocalTime KitGetLocalTime();

// ---- message pump ------------------------------------------------------------
// Processes pending window and device events. Returns 0 while running and -1
// once the application must end (window closed, quit event, headless frame
// limit reached, or the headless error-box policy "end").
int KitProcessMessages();
bool KitHasRequestedClose();
void KitRequestClose();
void KitSetCloseBlocked(bool blocked);     // the window close button only sets a flag
bool KitIsWindowActive();                  // focus; headless is always active
void KitSetAlwaysRun(int flag);
// Called by KitProcessMessages when it starts to rest because the window is
// in the background (always-run off), with the tick (KitGetTickMs) the rest
// began at; the pump returns once the window is active again or the
// application ends. The window's focus is only learnt by pumping, so this is
// the one place that sees every rest: a focus lost during the frame is first
// read by the pump that then rests.
using KitBackgroundRestHook = void (*)(int sinceMs);
void KitHookBackgroundRest(KitBackgroundRestHook hook);
// Headless: counts frame updates for --frames; the frame loop calls it once per update.
void KitNoteFrameUpdate();
// One wait turn of a modal wait (the error box, the test-play lists, the
// screenshot notice) counts toward --frames like a frame update, so a scripted
// run that leaves a wait open still ends.
void KitNoteWaitTurn();
// True once the run has counted the updates --frames allows (its normal end).
bool KitReachedFrameLimit();
// Headless: a modal box starts (true) or stops (false) waiting for an answer
// (error box policy); a box raised inside another box's wait nests.
void KitNoteModalWait(bool waiting);
// The waiting box's answer keys held since it appeared (a box takes a press
// made after it appeared only): while one is down the headless confirm
// policy does not press, so its press is a fresh one once they are let go.
void KitNoteBoxAnswerHeldOver(bool held);
// Headless: the number of input updates read so far from the scripted device
// (see docs/input-script.md); 0 in the SDL backend.
int64_t KitGetInputUpdateCount();

// SIGINT, SIGTERM and SIGHUP ask the game to close, as the window's close
// button does: from KitCatchStopSignals on (call it first thing, before
// start-up), each one is kept until the next pump, which hands it to the hook
// as a close request; one that came during start-up waits for the first pump
// after KitInit. Signals that come together count as one. A signal that comes
// three seconds or more after the first ends the process at once, for a run
// that no longer reaches its pump. SIGINT is caught also when the parent left
// it ignored; SIGHUP is left ignored then (nohup). All three are unblocked. A
// system call they interrupt is restarted (SA_RESTART). SIGPIPE is ignored
// meanwhile: a write into a pipe whose reader has gone fails with EPIPE.
// KitReleaseStopSignals puts the earlier handlers back (the calls nest;
// independent of KitInit and KitShutdown), unless a stop signal came: then
// the process goes on noting them until it has gone (SIGPIPE is put back).
void KitCatchStopSignals();
void KitReleaseStopSignals();
// Tests: the time after the first signal from which another one ends the
// process (ms; 0 or less: the normal three seconds).
void KitSetStopSignalGraceForTests(int ms);
// Holds the stop signals back (true) or lets them in again (false), for the
// calling thread; a signal held back stays pending, also across exec.
void KitBlockStopSignals(bool block);
// True while a stop signal is noted that no pump has taken yet.
bool KitStopSignalPending();

// Window events handed to the hook installed with KitHookWindowProc (the SDL
// backend translates its window events to these). The hook runs inside the pump.
enum class KitWindowEvent { Close, Maximize, Restore };
using KitWindowHook = int (*)(KitWindowEvent event);
// With a hook installed, a close request only ends the application when the
// hook asks for it (KitRequestClose); without one it ends unless close is blocked.
void KitHookWindowProc(KitWindowHook hook);

// ---- window ---------------------------------------------------------------------
void KitSetMainWindowTitle(std::string_view utf8);
std::string KitGetMainWindowTitle();
void KitSetWindowClientSize(int width, int height);
void KitGetWindowClientSize(int* width, int* height);
void KitSetWindowPosition(int x, int y);
void KitGetWindowPosition(int* x, int* y);
void KitGetWindowFrameEdges(int* left, int* top, int* right, int* bottom);
void KitSetWindowResizable(int resizable, int keepAspect);
void KitSetWindowStyleMode(int mode);
void KitSetWindowZOrder(int topmost);
// Sets the back-buffer size (the window client size in window mode: back buffer
// times the window scale). The scaled full-screen mode of the runtime sets it to
// the desktop size. Sizes below 1 are refused (-1).
int KitSetScreenMode(int width, int height, int colorBits, int refreshRate);
void KitGetScreenSize(int* width, int* height);
void KitSetWindowScale(double rateX, double rateY);   // rateY -1: same as x
double KitGetWindowScale();                          // the horizontal rate
void KitGetWindowScaleXY(double* rateX, double* rateY);
void KitSetFullScreenScaling(int nearest);
struct KitMonitor { int x, y, width, height; };
std::vector<KitMonitor> KitGetMonitors();
void KitGetDesktopState(int* width, int* height, int* refreshRate);
void KitShowMouseCursor(int show);
int KitIsMouseCursorShown();
void KitSetMousePosition(int x, int y);            // back-buffer pixels
void KitSetCursorClip(bool enabled, int x, int y, int w, int h);  // client-area pixels

// ---- present -----------------------------------------------------------------
// Shows the back buffer (draw target -2, see kit_graph.h) in the window and
// copies it to the front buffer (target -4). Headless keeps the last presented
// image for screenshots.
int KitFlipScreen();
// The last presented frame as straight (non-premultiplied) ARGB8888 rows.
bool KitGetLastPresented(std::vector<uint32_t>* pixels, int* width, int* height);

// ---- input devices -------------------------------------------------------------
// The keyboard as 256 bytes indexed by the kit's key codes (DirectInput scan
// codes); non-zero is held. Returns 0, or -1 when no device state exists.
int KitGetAllKeyStates(uint8_t states[256]);
// Forgets the key presses stored since the last keyboard read: a key tapped
// meanwhile (down and up again) does not read as held. Keys still down do.
void KitDropKeyPresses();
// Mouse position in back-buffer pixels (the client area with the window scale
// divided out; may lie outside the buffer) and buttons (bit 0 left, bit 1 right,
// bit 2 middle).
int KitGetMousePosition(int* x, int* y);
int KitGetMouseButtons();
int KitGetMouseWheel();             // wheel notches since the last call, up positive
int KitGetTouchCount();
// Touch point `index` (0 .. KitGetTouchCount() - 1) in back-buffer pixels and
// the id of its finger; 0, or -1 when there is no such point.
int KitGetTouchPoint(int index, int* x, int* y, int* id = nullptr);

// The first pad (pad 0 or 1; any other number has no pad): buttons as bits
// (button n at 16 << (n-1); directions down 1, left 2, right 4, up 8), DirectInput-style
// state (axes -1000..1000 after the dead zone, hat in hundredths of a degree or
// -1, 32 button bytes) and the XInput-style state where the pad is one.
struct KitPadState {
    int x = 0, y = 0, z = 0, rx = 0, ry = 0, rz = 0;
    int slider[2] = {0, 0};
    int pov[4] = {-1, -1, -1, -1};
    uint8_t buttons[32] = {};
};
struct KitPadXInputState {
    uint8_t buttons[16] = {};
    uint8_t leftTrigger = 0, rightTrigger = 0;  // 0..255
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};
int KitGetJoypadCount();
int KitGetJoypadBits(int pad);
int KitGetJoypadDirectState(int pad, KitPadState* state);
int KitGetJoypadXInputState(int pad, KitPadXInputState* state);  // -1 when not XInput-like
int KitIsJoypadXInput(int pad);
int KitGetJoypadType(int pad);
std::string KitGetJoypadName(int pad);
int KitSetJoypadDeadZone(int pad, double zone);  // 0..1

// ---- the second window (the test-play debug window) -----------------------------
// One more window beside the main one, showing an image the caller draws and
// reporting its own events. It never takes the keyboard from the game for good:
// opening it gives the focus back to the main window, and the game counts as
// active while either window has the focus. Headless runs have no window: the
// calls are recorded (KitGetSubWindowRecord) and the events come from the input
// script ("window2" items, docs/input-script.md).
enum class KitSubWindowEventKind { Close, Resize, Click };
struct KitSubWindowEvent {
    KitSubWindowEventKind kind = KitSubWindowEventKind::Close;
    int x = 0, y = 0;  // Resize: the new client size; Click: the client position
};
// Opens (or moves and resizes) the window: client size width × height at the
// desktop position (x, y), never smaller than minWidth × minHeight. False when
// no window could be made.
bool KitOpenSubWindow(std::string_view utf8Title, int x, int y, int width, int height, int minWidth,
                      int minHeight);
void KitCloseSubWindow();
bool KitIsSubWindowOpen();
void KitGetSubWindowSize(int* width, int* height);
// Shows the graph's pixels in the window, top-left aligned.
void KitPresentSubWindow(int graph);
// The events since the last call, in order.
std::vector<KitSubWindowEvent> KitTakeSubWindowEvents();
// What the headless backend recorded of the second window.
struct KitSubWindowRecord {
    bool open = false;
    int opens = 0, presents = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};
KitSubWindowRecord KitGetSubWindowRecord();
// Opens a file of the game folder with the desktop's program for its kind (the
// saved debug log). Headless runs open nothing.
void KitOpenWithDesktop(std::string_view gamePath);

// ---- clipboard and message boxes ------------------------------------------------
bool KitSetClipboardText(std::string_view utf8);
std::string KitGetClipboardText();
// A plain blocking message box for failures outside the running game. Headless:
// written to stderr and answered at once.
void KitShowMessageBox(std::string_view title, std::string_view utf8Text);
