// The process-level kit calls over the chosen backend: lifecycle, clock, pump,
// window model, present, device state (dead zone, pad bit layout), clipboard.
#include "platform/kit_system.h"
#include "platform/kit_host.h"
#include "platform/kit_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/audio_internal.h"
#include "platform/backend.h"
#include "platform/gfx_internal.h"

namespace {

using kitsys::Backend;
using kitsys::PadReading;
using kitsys::PumpResult;
using kitsys::WindowModel;

// Largest side, in pixels, that the calls below let through. KitSetScreenMode refuses a larger
// one, while the window and sub-window size calls cut it down to this.
constexpr int kMaxScreenSide = 16384;

// Everything that lives from a successful KitInit to KitShutdown. The model is the wanted window;
// its fields are changed here first and then handed to the backend as a whole.
struct KitRuntime {
    kit::KitOptions options;
    std::unique_ptr<Backend> backend;
    WindowModel model;
    // Client pixels per back-buffer pixel. Kept beside the client size so that KitSetScreenMode
    // can size the window for a new back buffer at the same scale.
    double scaleX = 1.0, scaleY = 1.0;
    // Once set it stays set until KitShutdown, so every later KitProcessMessages returns -1.
    bool ending = false;
    // Consulted only when no window hook is set; with a hook, the hook decides what a close does.
    bool closeBlocked = false;
    bool alwaysRun = false;
    // A stop signal reached the pump: the run ends without anyone asked.
    bool stopTaken = false;
    int modalWaits = 0;  // boxes waiting, a box raised inside another's wait included
    // Counted up by KitNoteFrameUpdate and KitNoteWaitTurn alike, and compared with
    // options.frames.
    int64_t frameUpdates = 0;
    KitWindowHook hook = nullptr;
    KitBackgroundRestHook restHook = nullptr;
    // Fraction of the axis range of 1000: at 0.15, readings from -149 to 149 count as centred.
    double deadZone = 0.15;
    // Headless: the last presented frame, premultiplied.
    std::vector<uint32_t> lastFrame;
    int lastWidth = 0, lastHeight = 0;
};

// Null before KitInit, after KitShutdown and after a failed start. The public calls test it and
// answer with a neutral value or -1 instead of touching the backend.
std::unique_ptr<KitRuntime> g;
// Held outside KitRuntime because a failed KitInit leaves no runtime behind to ask for the reason.
std::string g_initError;
bool g_noDisplay = false;

// Sends the whole model to the backend. Callers must have finished changing the fields, and g must
// be set.
void ApplyModel() { g->backend->ApplyWindow(g->model); }

// A stop signal (SIGINT, SIGTERM) is handed on as the window's close button is.
void HandlePump(const PumpResult& r) {
    // The other window events reach the hook before any Close of the same pump.
    for (KitWindowEvent e : r.windowEvents)
        if (g->hook) g->hook(e);
    const bool stopSignal = kitsys::TakeStopSignal();
    if (stopSignal) g->stopTaken = true;
    // Several close requests in one pump, with or without a stop signal, give a single Close. With
    // a hook set, ending is not touched here: the run goes on unless the hook or its owner calls
    // KitRequestClose.
    if (r.closeRequests > 0 || stopSignal) {
        if (g->hook) g->hook(KitWindowEvent::Close);
        else if (!g->closeBlocked) g->ending = true;
    }
}

// One round of service: window events first, then sound. It can run the window hook, so state read
// before the call may have changed after it.
void PumpOnce() {
    PumpResult r;
    g->backend->Pump(&r);
    HandlePump(r);
    kitaudio::Pump();
}

// Where the back buffer is shown inside the client area (client pixels).
kitsys::FitRect ShownRect() {
    int cw = 0, ch = 0;
    g->backend->GetClientSize(&cw, &ch);
    // With no usable client area the back buffer is taken as shown 1:1 from the corner, which
    // keeps the width and height that the mouse conversions work with meaningful.
    if (cw < 1 || ch < 1) return {0, 0, g->model.backWidth, g->model.backHeight};
    if (g->model.keepAspect)
        return kitsys::FitKeepAspect(g->model.backWidth, g->model.backHeight, cw, ch);
    return {0, 0, cw, ch};
}

// Division that rounds down, where C++ rounds toward zero. For -1 / 2, q starts at 0, the
// remainder is not zero and the signs differ, so the result is -1. The quotient is clamped to the
// int range before the cast. b must not be 0.
int FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// Client pixels to back-buffer pixels. With a 640-wide back buffer shown at r.x = 80 and 1280
// wide, client x 82 gives 1 and client x 79 gives -1. Rounding down keeps that point in the left
// bar from landing on column 0. Results are not clamped, so points in the bars fall outside the
// screen.
void ClientToBack(int cx, int cy, int* x, int* y) {
    const kitsys::FitRect r = ShownRect();
    *x = r.w > 0 ? FloorDiv(int64_t{cx - r.x} * g->model.backWidth, r.w) : cx;
    *y = r.h > 0 ? FloorDiv(int64_t{cy - r.y} * g->model.backHeight, r.h) : cy;
}

// The small addition makes up for products that fall just short of a whole number: 100 * 0.57 is
// slightly under 57 in a double and would be cut to 56. A side never gets below 1.
void SetClientFromScale() {
    g->model.clientWidth = std::max(1, static_cast<int>(g->model.backWidth * g->scaleX + 1e-6));
    g->model.clientHeight = std::max(1, static_cast<int>(g->model.backHeight * g->scaleY + 1e-6));
}

// A window that grew (F4, the game's window scale, a larger game screen) keeps
// its top-left corner, so it may reach past the edge of its display and hide
// the bottom of the game. When it no longer lies wholly on the display it was
// on, it is centred there (its top-left kept on the display when it is larger).
void KeepGrownWindowOnDisplay(int oldWidth, int oldHeight) {
    // A window that grew on neither side stays where it is, even if it already hung over an edge.
    if (g->model.clientWidth <= oldWidth && g->model.clientHeight <= oldHeight) return;
    const std::vector<KitMonitor> monitors = g->backend->Monitors();
    if (monitors.empty()) return;
    int x = 0, y = 0, left = 0, top = 0, right = 0, bottom = 0;
    g->backend->GetPosition(&x, &y);
    // The frame's edges are added to the client size, so borders and title bar have to fit on the
    // display too.
    g->backend->GetFrameEdges(&left, &top, &right, &bottom);
    const int w = g->model.clientWidth + left + right, h = g->model.clientHeight + top + bottom;
    // The display that holds the window's top-left corner, else the first.
    KitMonitor m = monitors.front();
    // The right and bottom edges are exclusive, so a corner on the seam between two displays
    // belongs to the second. If displays overlap, the last match wins.
    for (const KitMonitor& c : monitors)
        if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height) m = c;
    if (x >= m.x && y >= m.y && x + w <= m.x + m.width && y + h <= m.y + m.height) return;
    // A frameless window as large as the display is the scaled full screen: it
    // is placed by the screen code.
    if (g->model.styleMode == 2 && g->model.clientWidth >= m.width && g->model.clientHeight >= m.height) return;
    // On a 1920x1080 display a 1300x1100 window goes to x offset 310, while its y offset of -10 is
    // raised to 0 so that the top stays reachable.
    g->backend->SetPosition(m.x + std::max(0, (m.width - w) / 2), m.y + std::max(0, (m.height - h) / 2));
}

// Values outside the zone pass unchanged and are not rescaled: at 0.15, 149 gives 0 and 150 gives
// 150.
int DeadZoned(int v) {
    const double zone = g->deadZone * 1000.0;
    return std::abs(v) < zone ? 0 : v;
}

// The backend reads a single pad, and indices 0 and 1 both name it.
bool FirstPad(int pad) { return pad == 0 || pad == 1; }

// Tests g and the index for the pad readers below, which then look only at the reading's present
// flag.
PadReading ReadPad(int pad) {
    if (!g || !FirstPad(pad)) return PadReading{};
    return g->backend->ReadPad();
}

}  // namespace

namespace kitsys {

// The largest centred rectangle with the source's shape. 640x480 into 1920x1080: full height gives
// w = 1440, which fits, so x = 240. Into 600x800: w = 1066 is too wide, so the width becomes 600,
// h = 450 and y = 175. The 64-bit products keep large sides from overflowing.
FitRect FitKeepAspect(int srcW, int srcH, int dstW, int dstH) {
    // An empty source or destination has no shape to keep, and dividing by srcH or srcW could be a
    // division by zero; the whole destination is returned, with negative sides as 0.
    if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return {0, 0, std::max(dstW, 0), std::max(dstH, 0)};
    int64_t w = int64_t{dstH} * srcW / srcH;
    int64_t h = dstH;
    if (w > dstW) {
        h = int64_t{dstW} * srcH / srcW;
        w = dstW;
    }
    return {static_cast<int>((dstW - w) / 2), static_cast<int>((dstH - h) / 2), static_cast<int>(w),
            static_cast<int>(h)};
}

}  // namespace kitsys

// ---- lifecycle --------------------------------------------------------------------

bool KitInit(const kit::KitOptions& options) {
    // A second call while running succeeds without looking at its options.
    if (g) return true;
    g_initError.clear();
    g_noDisplay = false;
    // Built in a local first, so a backend that fails to start leaves g null and the kit
    // uninitialised.
    auto rt = std::make_unique<KitRuntime>();
    rt->options = options;
    rt->model.title = "zelkplayer";
    if (options.windowScale > 0) rt->scaleX = rt->scaleY = options.windowScale;
    // Worked out on the local runtime because SetClientFromScale uses g, which is not set yet. The
    // backend needs the size when it starts.
    rt->model.clientWidth = std::max(1, static_cast<int>(rt->model.backWidth * rt->scaleX));
    rt->model.clientHeight = std::max(1, static_cast<int>(rt->model.backHeight * rt->scaleY));
    rt->backend = options.headless ? kitsys::MakeHeadlessBackend() : kitsys::MakeSdlBackend();
    std::string error;
    if (!rt->backend->Start(options, rt->model, &error)) {
        g_initError = error.empty() ? "the platform could not start" : error;
        // The missing display is recognised by comparing the error text, so the backend must
        // report exactly this constant, with nothing added.
        g_noDisplay = error == kitsys::kNoDisplayError;
        return false;
    }
    // From here on g is visible to the other calls, so each failure below has to reset it before
    // returning, after undoing the parts already started.
    g = std::move(rt);
    if (!kitgfx::InitGraphics(g->model.backWidth, g->model.backHeight)) {
        g_initError = "cannot create the screen buffers";
        g.reset();
        return false;
    }
    std::string audioError;
    if (!kitaudio::Start(options.headless, options.audioOut, &audioError)) {
        g_initError = audioError;
        // Graphics are already up when sound fails, so they are shut down before the runtime goes.
        kitgfx::ShutdownGraphics();
        g.reset();
        return false;
    }
    return true;
}

namespace kitsys {
// These three calls are how code outside this unit reaches the backend's text entry; without a
// runtime they do nothing or return an empty string.
void SetTextInput(bool on) {
    if (g) g->backend->SetTextInput(on);
}
void TakeTextEvents(std::vector<TextEvent>* out) {
    if (g) g->backend->TakeTextEvents(out);
}
std::string TextComposition() { return g ? g->backend->Composition() : std::string(); }
}  // namespace kitsys

void KitShutdown() {
    // Text entries, sound and graphics are released while g still holds the backend, since calls
    // such as SetTextInput go through it. The backend goes last. A second call does nothing.
    if (!g) return;
    kitsys::ReleaseKeyInputs();
    kitaudio::Shutdown();
    kitgfx::ShutdownGraphics();
    g.reset();
}

bool KitFinishAudioCapture() { return !g || kitaudio::FinishCapture(); }

std::string KitGetInitError() { return g_initError; }
bool KitInitFoundNoDisplay() { return g_noDisplay; }
bool KitIsInitialized() { return g != nullptr; }
bool KitIsHeadless() { return g && g->options.headless; }
bool KitBoxesEndTheRun() { return g && g->options.headless && g->options.errorBox == kit::ErrorBoxPolicy::End; }

// ---- clock -------------------------------------------------------------------------

int64_t KitGetTickUs() { return g ? g->backend->GetClock().NowUs() : -1; }

int KitGetTickMs() {
    if (!g) return -1;
    // Only the low 32 bits of the millisecond count are kept. The result turns negative once the
    // clock passes 2^31 ms, about 24.8 days, so elapsed time is best taken as an unsigned
    // difference.
    return static_cast<int>(static_cast<uint32_t>(g->backend->GetClock().NowUs() / 1000));
}

void KitWaitMs(int ms) {
    if (!g) return;
    // Pumping on both sides of the sleep handles what was waiting and what arrived meanwhile. With
    // ms at 0 or below the call is just these two pumps.
    PumpOnce();
    if (ms > 0) g->backend->GetClock().SleepUs(int64_t{ms} * 1000);
    PumpOnce();
}

// Does not pump, so window events and sound wait until the next pumping call.
void KitSpinUntilUs(int64_t tickUs) {
    if (!g) return;
    g->backend->GetClock().SpinUntilUs(tickUs);
}

KitLocalTime KitGetLocalTime() {
    // Before KitInit the answer is a fixed date, 1 January 2000, with weekday 6 for Saturday.
    if (!g) return KitLocalTime{2000, 1, 1, 0, 0, 0, 6};
    return g->backend->GetClock().LocalTime();
}

// ---- message pump ----------------------------------------------------------------------

int KitProcessMessages() {
    if (!g) return -1;
    PumpOnce();
    // Without always-run the application rests while its window is in the background.
    const auto resting = [] { return !g->alwaysRun && !g->ending && !g->backend->IsActive(); };
    // The hook runs once per rest, before the waiting starts, and not again on each turn of the
    // loop.
    if (resting() && g->restHook) g->restHook(KitGetTickMs());
    // HandlePump has to run inside the loop: through it a close or a stop signal can set ending,
    // which stops the rest even though the window is still in the background.
    while (resting()) {
        PumpResult r;
        g->backend->WaitEvents(100, &r);
        HandlePump(r);
    }
    // A negative limit means none; a limit of 0 ends the run on the first call.
    if (g->options.frames >= 0 && g->frameUpdates >= g->options.frames) g->ending = true;
    // Under this policy a box waiting in a headless run ends the run instead of waiting for an
    // answer.
    if (g->options.headless && g->modalWaits > 0 && g->options.errorBox == kit::ErrorBoxPolicy::End)
        g->ending = true;
    return g->ending ? -1 : 0;
}

bool KitHasRequestedClose() { return g && g->ending; }
// Ends the run directly, passing by both the hook and closeBlocked.
void KitRequestClose() {
    if (g) g->ending = true;
}
void KitSetCloseBlocked(bool blocked) {
    if (g) g->closeBlocked = blocked;
}
bool KitIsWindowActive() { return g && g->backend->IsActive(); }
void KitSetAlwaysRun(int flag) {
    if (g) g->alwaysRun = flag != 0;
}
void KitHookBackgroundRest(KitBackgroundRestHook hook) {
    if (g) g->restHook = hook;
}
void KitNoteFrameUpdate() {
    if (g) ++g->frameUpdates;
}
// ---- the second window --------------------------------------------------------------

bool KitOpenSubWindow(std::string_view utf8Title, int x, int y, int width, int height, int minWidth,
                      int minHeight) {
    if (!g) return false;
    // The minimum is clamped first because it is the lower bound for the size below: a width of
    // 100 with a minimum of 300 opens at 300. std::clamp also needs its lower bound to be no
    // greater than the upper one.
    minWidth = std::clamp(minWidth, 1, kMaxScreenSide);
    minHeight = std::clamp(minHeight, 1, kMaxScreenSide);
    width = std::clamp(width, minWidth, kMaxScreenSide);
    height = std::clamp(height, minHeight, kMaxScreenSide);
    return g->backend->OpenSubWindow(std::string(utf8Title), x, y, width, height, minWidth, minHeight);
}
void KitCloseSubWindow() {
    if (g) g->backend->CloseSubWindow();
}
bool KitIsSubWindowOpen() { return g && g->backend->SubWindowOpen(); }
void KitGetSubWindowSize(int* width, int* height) {
    // Both sizes stay -1 when no second window is open; either pointer may be null.
    int w = -1, h = -1;
    if (g && g->backend->SubWindowOpen()) g->backend->GetSubWindowSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
}
void KitPresentSubWindow(int graph) {
    if (!g || !g->backend->SubWindowOpen()) return;
    kitgfx::Surface image;
    // A handle with no graph behind it presents nothing.
    if (kitgfx::GetGraphSurface(graph, &image)) g->backend->PresentSubWindow(image);
}
std::vector<KitSubWindowEvent> KitTakeSubWindowEvents() {
    std::vector<KitSubWindowEvent> out;
    if (g) g->backend->TakeSubWindowEvents(&out);
    return out;
}
void KitOpenWithDesktop(std::string_view gamePath) {
    // Headless runs never start a desktop program.
    if (!g || g->options.headless) return;
    KitResolvedPath resolved;
    // The name is a game path and has to resolve to something that exists; the desktop gets the
    // resolved host path, not the caller's text.
    if (KitResolveGamePath(gamePath, &resolved) != KitPathError::None || !resolved.exists) return;
    g->backend->OpenWithDesktop(resolved.host);
}
KitSubWindowRecord KitGetSubWindowRecord() { return g ? g->backend->SubWindowRecord() : KitSubWindowRecord{}; }

// Turns of a waiting loop count toward the frame limit too, so a run with a limit also ends when
// it is stuck in a wait that updates no frames.
void KitNoteWaitTurn() {
    if (g) ++g->frameUpdates;
}
// Lets a loop test the limit without pumping; unlike KitProcessMessages it does not set ending.
bool KitReachedFrameLimit() { return g && g->options.frames >= 0 && g->frameUpdates >= g->options.frames; }
// Counts nested waits. An outer box gives 1, an inner one 2; when the inner ends the count is 1
// and the backend is told true again, and only the outer's end gives 0 and false. An unmatched
// false leaves it at 0.
void KitNoteModalWait(bool waiting) {
    if (!g) return;
    // A box that ends inside another box's wait leaves the outer one waiting
    // (told to the backend as a wait that starts again).
    g->modalWaits = std::max(0, g->modalWaits + (waiting ? 1 : -1));
    g->backend->NoteModalWait(g->modalWaits > 0);
}
void KitNoteBoxAnswerHeldOver(bool held) {
    if (g) g->backend->NoteAnswerHeldOver(held);
}
int64_t KitGetInputUpdateCount() { return g ? g->backend->InputUpdateCount() : 0; }
// Replaces the previous hook. Null removes it, and a close is then decided by closeBlocked again.
void KitHookWindowProc(KitWindowHook hook) {
    if (g) g->hook = hook;
}

// ---- window ------------------------------------------------------------------------------

void KitSetMainWindowTitle(std::string_view utf8) {
    if (!g) return;
    g->model.title = std::string(utf8);
    ApplyModel();
}

std::string KitGetMainWindowTitle() { return g ? g->model.title : std::string(); }

void KitSetWindowClientSize(int width, int height) {
    if (!g || width < 1 || height < 1) return;
    // The old size is noted before the model changes, because KeepGrownWindowOnDisplay compares
    // against it once the new size has been applied.
    const int oldWidth = g->model.clientWidth, oldHeight = g->model.clientHeight;
    g->model.clientWidth = std::min(width, kMaxScreenSide);
    g->model.clientHeight = std::min(height, kMaxScreenSide);
    // The scale follows the size actually set. A 1280-wide client over a 640-wide back buffer
    // gives 2.0, so a later switch to an 800-wide screen asks for 1600.
    g->scaleX = static_cast<double>(g->model.clientWidth) / g->model.backWidth;
    g->scaleY = static_cast<double>(g->model.clientHeight) / g->model.backHeight;
    ApplyModel();
    KeepGrownWindowOnDisplay(oldWidth, oldHeight);
}

// Asks the backend rather than the model, so the answer is the window's real size and not the one
// last requested.
void KitGetWindowClientSize(int* width, int* height) {
    int w = -1, h = -1;
    if (g) g->backend->GetClientSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void KitSetWindowPosition(int x, int y) {
    if (g) g->backend->SetPosition(x, y);
}

void KitGetWindowPosition(int* x, int* y) {
    int px = 0, py = 0;
    if (g) g->backend->GetPosition(&px, &py);
    if (x) *x = px;
    if (y) *y = py;
}

void KitGetWindowFrameEdges(int* left, int* top, int* right, int* bottom) {
    int l = 0, t = 0, r = 0, b = 0;
    if (g) g->backend->GetFrameEdges(&l, &t, &r, &b);
    if (left) *left = l;
    if (top) *top = t;
    if (right) *right = r;
    if (bottom) *bottom = b;
}

void KitSetWindowResizable(int resizable, int keepAspect) {
    if (!g) return;
    g->model.resizable = resizable != 0;
    g->model.keepAspect = keepAspect != 0;
    ApplyModel();
}

void KitSetWindowStyleMode(int mode) {
    if (!g) return;
    g->model.styleMode = mode;
    ApplyModel();
}

void KitSetWindowZOrder(int topmost) {
    if (g) g->backend->SetZOrder(topmost);
}

// The last two parameters are accepted but have no effect.
int KitSetScreenMode(int width, int height, int, int) {
    if (!g || width < 1 || height < 1 || width > kMaxScreenSide || height > kMaxScreenSide) return -1;
    // The buffer is resized before anything else: if that fails, the model and the window still
    // match the old screen.
    if (!kitgfx::ResizeBackBuffer(width, height)) return -1;
    const int oldWidth = g->model.clientWidth, oldHeight = g->model.clientHeight;
    g->model.backWidth = width;
    g->model.backHeight = height;
    SetClientFromScale();
    ApplyModel();
    KeepGrownWindowOnDisplay(oldWidth, oldHeight);
    return 0;
}

void KitGetScreenSize(int* width, int* height) {
    if (width) *width = g ? g->model.backWidth : -1;
    if (height) *height = g ? g->model.backHeight : -1;
}

void KitSetWindowScale(double rateX, double rateY) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // rates. Below, an unusable rateY takes the value of rateX.
    if (!g || !(rateX > 0.0)) return;
    if (!(rateY > 0.0)) rateY = rateX;
    g->scaleX = std::clamp(rateX, 1.0 / 64, 64.0);
    g->scaleY = std::clamp(rateY, 1.0 / 64, 64.0);
    const int oldWidth = g->model.clientWidth, oldHeight = g->model.clientHeight;
    SetClientFromScale();
    // The size is capped but the scale is not: 1280 at 64 would be 81920 and becomes 16384, while
    // KitGetWindowScale still reports 64.
    g->model.clientWidth = std::min(g->model.clientWidth, kMaxScreenSide);
    g->model.clientHeight = std::min(g->model.clientHeight, kMaxScreenSide);
    ApplyModel();
    KeepGrownWindowOnDisplay(oldWidth, oldHeight);
}

// The horizontal scale only; KitGetWindowScaleXY gives both.
double KitGetWindowScale() { return g ? g->scaleX : 1.0; }

void KitGetWindowScaleXY(double* rateX, double* rateY) {
    if (rateX) *rateX = g ? g->scaleX : 1.0;
    if (rateY) *rateY = g ? g->scaleY : 1.0;
}

void KitSetFullScreenScaling(int nearest) {
    if (!g) return;
    g->model.nearestScaling = nearest != 0;
    ApplyModel();
}

std::vector<KitMonitor> KitGetMonitors() { return g ? g->backend->Monitors() : std::vector<KitMonitor>{}; }

void KitGetDesktopState(int* width, int* height, int* refreshRate) {
    int w = -1, h = -1, hz = -1;
    if (g) g->backend->DesktopState(&w, &h, &hz);
    if (width) *width = w;
    if (height) *height = h;
    if (refreshRate) *refreshRate = hz;
}

void KitShowMouseCursor(int show) {
    if (!g) return;
    g->model.cursorShown = show != 0;
    ApplyModel();
}

int KitIsMouseCursorShown() { return g ? (g->model.cursorShown ? 1 : 0) : -1; }

// The reverse of ClientToBack. A 640-wide back buffer shown at r.x = 240 and 1440 wide puts x =
// 320 at client 240 + 720 = 960, which reads back as 320.
void KitSetMousePosition(int x, int y) {
    if (!g) return;
    const kitsys::FitRect r = ShownRect();
    const int cx = r.x + static_cast<int>(int64_t{x} * r.w / std::max(1, g->model.backWidth));
    const int cy = r.y + static_cast<int>(int64_t{y} * r.h / std::max(1, g->model.backHeight));
    g->backend->WarpMouse(cx, cy);
}

void KitSetCursorClip(bool enabled, int x, int y, int w, int h) {
    if (g) g->backend->SetCursorClip(enabled, x, y, w, h);
}

// ---- present ------------------------------------------------------------------------------

int KitFlipScreen() {
    if (!g) return -1;
    const kitgfx::Surface back = kitgfx::BackBuffer();
    if (!back.pixels || back.width < 1 || back.height < 1) return -1;
    g->backend->Present(back);
    if (g->options.headless) {
        g->lastFrame.resize(static_cast<size_t>(back.width) * back.height);
        // Copied row by row because the surface's stride may be wider than its picture, while
        // lastFrame holds rows of exactly width pixels.
        for (int y = 0; y < back.height; ++y) {
            std::memcpy(&g->lastFrame[static_cast<size_t>(y) * back.width],
                        back.pixels + static_cast<size_t>(y) * back.stride,
                        static_cast<size_t>(back.width) * 4);
        }
        g->lastWidth = back.width;
        g->lastHeight = back.height;
    }
    // Comes after the present, so the front buffer holds the frame just handed over.
    kitgfx::CopyBackToFront();
    return 0;
}

// Returns straight alpha, undoing the premultiplied colour of lastFrame. False until a headless
// run has presented a frame.
bool KitGetLastPresented(std::vector<uint32_t>* pixels, int* width, int* height) {
    if (!g || g->lastFrame.empty() || !pixels) return false;
    pixels->resize(g->lastFrame.size());
    for (size_t i = 0; i < g->lastFrame.size(); ++i) {
        const uint32_t p = g->lastFrame[i];
        const uint32_t a = p >> 24;
        // Opaque pixels need no change, and alpha 0 must not reach the division below.
        if (a == 255 || a == 0) {
            (*pixels)[i] = a == 0 ? 0 : p;
            continue;
        }
        // Rounded division by alpha: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. The cap
        // covers a colour value larger than its alpha.
        auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        (*pixels)[i] = (a << 24) | (un((p >> 16) & 255) << 16) | (un((p >> 8) & 255) << 8) |
                       un(p & 255);
    }
    if (width) *width = g->lastWidth;
    if (height) *height = g->lastHeight;
    return true;
}

// ---- input devices ------------------------------------------------------------------------

int KitGetAllKeyStates(uint8_t states[256]) {
    if (!g) return -1;
    g->backend->ReadKeyboard(states);
    return 0;
}

int KitGetMousePosition(int* x, int* y) {
    int cx = 0, cy = 0;
    if (!g) {
        if (x) *x = 0;
        if (y) *y = 0;
        return -1;
    }
    g->backend->ReadMouse(&cx, &cy, nullptr);
    int bx = 0, by = 0;
    // The position may lie outside the screen, with negative values too, when the pointer is in a
    // bar or beyond the window.
    ClientToBack(cx, cy, &bx, &by);
    if (x) *x = bx;
    if (y) *y = by;
    return 0;
}

int KitGetMouseButtons() {
    if (!g) return 0;
    int cx = 0, cy = 0, buttons = 0;
    g->backend->ReadMouse(&cx, &cy, &buttons);
    return buttons;
}

int KitGetMouseWheel() { return g ? g->backend->TakeWheel() : 0; }

void KitDropKeyPresses() {
    if (g) g->backend->DropKeyPresses();
}

int KitGetTouchCount() { return g ? static_cast<int>(g->backend->ReadTouch().size()) : 0; }

int KitGetTouchPoint(int index, int* x, int* y, int* id) {
    if (!g) return -1;
    // The touches are read afresh on each call, so an index below an earlier KitGetTouchCount can
    // still fail here with -1.
    const std::vector<kitsys::TouchPoint> pts = g->backend->ReadTouch();
    if (index < 0 || index >= static_cast<int>(pts.size())) return -1;
    int bx = 0, by = 0;
    ClientToBack(pts[static_cast<size_t>(index)].x, pts[static_cast<size_t>(index)].y, &bx, &by);
    if (x) *x = bx;
    if (y) *y = by;
    if (id) *id = pts[static_cast<size_t>(index)].id;
    return 0;
}

int KitGetJoypadCount() { return g ? g->backend->PadCount() : 0; }

// Bit 0 is down, 1 left, 2 right, 3 up, and button n sits at bit n + 3, so button 1 is 16. Stick
// and hat are merged into the same direction bits.
int KitGetJoypadBits(int pad) {
    const PadReading p = ReadPad(pad);
    if (!p.present) return 0;
    uint32_t bits = 0;
    const int x = DeadZoned(p.axes[0]);
    const int y = DeadZoned(p.axes[1]);
    const int hat = p.hat;
    // The ranges include both ends, so a diagonal sets two directions: 4500 is up and right,
    // giving 8 + 4 = 12. A negative hat is centred; only this test needs hat >= 0, since the
    // others have a positive lower bound.
    const bool hatUp = hat >= 0 && (hat >= 31500 || hat <= 4500);
    const bool hatRight = hat >= 4500 && hat <= 13500;
    const bool hatDown = hat >= 13500 && hat <= 22500;
    const bool hatLeft = hat >= 22500 && hat <= 31500;
    if (y > 0 || hatDown) bits |= 1;
    if (x < 0 || hatLeft) bits |= 2;
    if (x > 0 || hatRight) bits |= 4;
    if (y < 0 || hatUp) bits |= 8;
    for (int n = 1; n <= 24; ++n)
        if (p.buttons & (uint32_t{1} << (n - 1))) bits |= uint32_t{16} << (n - 1);
    return static_cast<int>(bits);
}

int KitGetJoypadDirectState(int pad, KitPadState* state) {
    if (!state) return -1;
    *state = KitPadState{};
    // The state was reset just before, so a call that fails for want of a pad leaves defaults and
    // not old readings.
    const PadReading p = ReadPad(pad);
    if (!p.present) return -1;
    state->x = DeadZoned(p.axes[0]);
    state->y = DeadZoned(p.axes[1]);
    state->z = DeadZoned(p.axes[2]);
    state->rx = DeadZoned(p.axes[3]);
    state->ry = DeadZoned(p.axes[4]);
    state->rz = DeadZoned(p.axes[5]);
    state->pov[0] = p.hat;
    for (int i = 0; i < 32; ++i)
        if (p.buttons & (uint32_t{1} << i)) state->buttons[i] = 0x80;
    return 0;
}

int KitGetJoypadXInputState(int pad, KitPadXInputState* state) {
    if (!state) return -1;
    *state = KitPadXInputState{};
    const PadReading p = ReadPad(pad);
    if (!p.present || !p.xinputLike) return -1;
    const int hat = p.hat;
    state->buttons[0] = hat >= 0 && (hat >= 31500 || hat <= 4500);   // d-pad up
    state->buttons[1] = hat >= 13500 && hat <= 22500;                // down
    state->buttons[2] = hat >= 22500 && hat <= 31500;                // left
    state->buttons[3] = hat >= 4500 && hat <= 13500;                 // right
    // n counts from 1, as the button numbers do; bit n - 1 holds button n.
    auto held = [&p](int n) -> uint8_t { return (p.buttons >> (n - 1)) & 1; };
    state->buttons[4] = held(8);    // start
    state->buttons[5] = held(7);    // back
    state->buttons[6] = held(9);    // left stick
    state->buttons[7] = held(10);   // right stick
    state->buttons[8] = held(5);    // left shoulder
    state->buttons[9] = held(6);    // right shoulder
    state->buttons[10] = held(13);  // guide
    state->buttons[12] = held(1);   // A
    state->buttons[13] = held(2);   // B
    state->buttons[14] = held(3);   // X
    state->buttons[15] = held(4);   // Y
    state->leftTrigger = static_cast<uint8_t>(std::clamp(p.leftTrigger, 0, 255));
    state->rightTrigger = static_cast<uint8_t>(std::clamp(p.rightTrigger, 0, 255));
    // Maps -1000..1000 to -32767..32767, so 500 gives 16383. Multiplying first keeps the precision
    // and still fits an int, and the even range lets either end be negated within int16_t. The
    // axes go in raw, without the dead zone.
    auto thumb = [](int v, bool invert) {
        const int s = std::clamp(v, -1000, 1000) * 32767 / 1000;
        return static_cast<int16_t>(invert ? -s : s);
    };
    state->thumbLX = thumb(p.axes[0], false);
    state->thumbLY = thumb(p.axes[1], true);  // XInput: up is positive
    state->thumbRX = thumb(p.axes[3], false);
    state->thumbRY = thumb(p.axes[4], true);
    return 0;
}

int KitIsJoypadXInput(int pad) {
    const PadReading p = ReadPad(pad);
    return p.present && p.xinputLike ? 1 : 0;
}

int KitGetJoypadType(int pad) {
    const PadReading p = ReadPad(pad);
    return p.present ? p.type : -1;
}

std::string KitGetJoypadName(int pad) { return ReadPad(pad).name; }

int KitSetJoypadDeadZone(int pad, double zone) {
    // The negated comparison also refuses NaN. Zones above 1 are cut to 1, where only full
    // deflection still registers.
    if (!g || !FirstPad(pad) || !(zone >= 0.0)) return -1;
    g->deadZone = std::min(zone, 1.0);
    return 0;
}

// ---- clipboard and message boxes -------------------------------------------------------------

bool KitSetClipboardText(std::string_view utf8) {
    return g && g->backend->SetClipboard(std::string(utf8));
}

std::string KitGetClipboardText() { return g ? g->backend->GetClipboard() : std::string(); }

namespace kitsys {
// Folds a box's text into one stderr line. Each run of line breaks becomes a single space and
// leading ones vanish: "A\r\n\r\nB" prints as "A B".
void PrintBoxLine(const std::string& title, const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Skips the second half of a CR LF pair so that it counts as one break.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (!line.empty() && line.back() != ' ') line += ' ';
            continue;
        }
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // A box without a caption prints its text alone.
    if (title.empty()) std::fprintf(stderr, "zelkplayer: %s\n", line.c_str());
    else std::fprintf(stderr, "zelkplayer: [%s] %s\n", title.c_str(), line.c_str());
}
}  // namespace kitsys

void KitShowMessageBox(std::string_view title, std::string_view utf8Text) {
    // Without a runtime the text is neither shown nor printed. Below, stopTaken covers a signal
    // that a pump has already seen, and the pending test one that no pump has picked up yet.
    if (!g) return;
    // A run that a stop signal ends (a time limit, a script's kill) may have
    // nobody at the screen: a box would hold the end until someone closed it
    // (the settings file that cannot be written at the end, for one). Its text
    // goes to stderr instead.
    if (g->stopTaken || KitStopSignalPending()) {
        kitsys::PrintBoxLine(std::string(title), std::string(utf8Text));
        return;
    }
    g->backend->MessageBox(std::string(title), std::string(utf8Text));
}
