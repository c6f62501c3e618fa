// The SDL2 backend: one window with a renderer that shows the uploaded back
// buffer (a streaming texture, no vsync: the frame loop paces itself), the
// event pump, keyboard, mouse, the first pad, clipboard and message boxes.
#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/mouse_buttons.h"

#ifdef HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace kitsys {
namespace {

#ifdef HAVE_X11
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The window of _NET_SUPPORTING_WM_CHECK on `owner`, or 0.
::Window WmCheckWindow(Display* d, ::Window owner, Atom check) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    if (XGetWindowProperty(d, owner, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data)
        found = *reinterpret_cast<::Window*>(data);
    if (data) XFree(data);
    return found;
}

// True when a running window manager says it serves _NET_WM_STATE_FULLSCREEN.
bool X11ManagerServesFullScreen(Display* d) {
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    // A manager that ended leaves a stale window id behind: reading it fails
    // with an X error, which must not end the player.
    XSync(d, False);
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler(IgnoreXError);
    const ::Window wm = WmCheckWindow(d, root, check);
    bool serves = wm != 0 && WmCheckWindow(d, wm, check) == wm;
    if (serves) {
        serves = false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            type == XA_ATOM && format == 32 && data) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count && !serves; ++i) serves = atoms[i] == full;
        }
        if (data) XFree(data);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    return serves;
}
#endif

// The X display of `w`, or null where the window is not on X11.
void* X11DisplayOf(SDL_Window* w) {
#ifdef HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) return info.info.x11.display;
#else
    (void)w;
#endif
    return nullptr;
}

// Whether the desktop's full-screen state can be asked for. On X11 that needs
// a window manager that serves it; without one (a bare X server, a kiosk) the
// request changes nothing and the window keeps its size, so the player makes
// the frameless desktop-sized window itself.
bool DesktopFullScreenServed(SDL_Window* w) {
#ifdef HAVE_X11
    if (void* d = X11DisplayOf(w)) return X11ManagerServesFullScreen(static_cast<Display*>(d));
#else
    (void)w;
#endif
    return true;
}

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// Whether WAYLAND_DISPLAY names a socket that exists: an absolute path, or a
// name inside XDG_RUNTIME_DIR. Where it does not, SDL's Wayland driver fails,
// and the Wayland library prints a complaint of its own first (about
// XDG_RUNTIME_DIR when that is unset).
bool WaylandSocketExists() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return false;
    std::string path = name;
    if (path[0] != '/') {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return false;
        path = std::string(dir) + "/" + path;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// SDL starts processes of its own by fork(): on X11 its message box runs in a
// copy of the player, and its URL opener forks before it starts xdg-open.
// Such a child inherits what the player set up for itself: the stop-signal
// handler (the copy took SIGTERM as a request nobody would ever take), the
// ignored SIGPIPE (passed on to the opener and the editor it starts), and the
// player's stdin, stdout and stderr (a pipeline reading the player's output
// never saw its end while the copy lived). A child of those SDL calls gets
// the default signal actions, no blocked signals and /dev/null for its
// standard descriptors; the box's copy asks the kernel to end it when the
// player ends (however it ends), and the opener gets a session of its own, so
// the program it opens stays when the player ends. Other forks of the process
// (none in the player; the tests fork) are left alone.
enum class ForkPurpose { Nothing, Box, Opener };
ForkPurpose g_forkPurpose = ForkPurpose::Nothing;
pid_t g_forkParent = 0;

void PrepareChildOfSdl() {
    const ForkPurpose purpose = g_forkPurpose;
    if (purpose == ForkPurpose::Nothing) return;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (null > 2) close(null);
    }
    if (purpose == ForkPurpose::Box) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The player may have ended before the request was made.
        if (getppid() != g_forkParent) _exit(1);
        // A stop signal to the player from now on ends this copy (and so the
        // box); one that came since the box was asked for ends it now.
        NoteBoxChild();
    } else {
        setsid();
    }
}

// Marks the SDL call in its scope as one whose fork makes a child of `purpose`.
class ForkScope {
public:
    explicit ForkScope(ForkPurpose purpose) {
        static const bool registered = pthread_atfork(nullptr, nullptr, PrepareChildOfSdl) == 0;
        (void)registered;
        g_forkParent = getpid();
        g_forkPurpose = purpose;
    }
    ~ForkScope() { g_forkPurpose = ForkPurpose::Nothing; }
    ForkScope(const ForkScope&) = delete;
    ForkScope& operator=(const ForkScope&) = delete;
};

struct WindowDeleter { void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); } };
struct RendererDeleter { void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); } };
struct TextureDeleter { void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); } };
struct ControllerDeleter {
    void operator()(SDL_GameController* c) const { SDL_GameControllerClose(c); }
};
struct JoystickDeleter { void operator()(SDL_Joystick* j) const { SDL_JoystickClose(j); } };

int ScaleAxis(int v) {
    // SDL axes run -32768..32767; the kit's run -1000..1000.
    const int s = v * 1000 / 32767;
    return std::clamp(s, -1000, 1000);
}

int HatFromBits(bool up, bool right, bool down, bool left) {
    if (up && right) return 4500;
    if (right && down) return 13500;
    if (down && left) return 22500;
    if (left && up) return 31500;
    if (up) return 0;
    if (right) return 9000;
    if (down) return 18000;
    if (left) return 27000;
    return -1;
}

int KitPadType(SDL_GameControllerType t) {
    switch (t) {
        case SDL_CONTROLLER_TYPE_XBOX360: return 1;
        case SDL_CONTROLLER_TYPE_XBOXONE: return 2;
        case SDL_CONTROLLER_TYPE_PS3: return 3;
        case SDL_CONTROLLER_TYPE_PS4: return 4;
        case SDL_CONTROLLER_TYPE_PS5: return 5;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return 6;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return 7;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return 8;
        default: return 0;
    }
}

class SdlBackend final : public Backend {
public:
    ~SdlBackend() override {
        CloseSubWindow();
        controller_.reset();
        joystick_.reset();
        texture_.reset();
        renderer_.reset();
        window_.reset();
        if (started_) SDL_Quit();
    }

    bool Start(const kit::KitOptions&, const WindowModel& model, std::string* error) override {
        clock_ = MakeRealClock();
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // While a button is held SDL would grab the pointer for the window with
        // the keyboard focus: with the game window focused and the button held
        // on the debug window, the game got that window's wheel turns. The
        // display's own grab already keeps a drag with the window it began in.
        SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
        // SDL drops a press it reads within 10 ms of reading a focus-in (the
        // click that gives a window the focus). It measures when it reads the
        // events, not when they were made: after a long frame, a press made
        // any time after the window took the focus was dropped with it, and
        // its release found nothing to end. Every press is the game's.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // SIGINT and SIGTERM are the kit's own (stop_signals.cpp), caught from
        // the start of the process on and handed to the pump as close requests.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        const bool userDriver = EnvSet("SDL_VIDEODRIVER");
        if (!userDriver) {
            // Nothing to connect to: say so before SDL's drivers try (the
            // Wayland one prints its own complaint about XDG_RUNTIME_DIR). A
            // WAYLAND_DISPLAY that names no socket counts as unset.
            const bool wayland = WaylandSocketExists();
            if (!EnvSet("DISPLAY") && !wayland) {
                if (error) *error = kNoDisplayError;
                return false;
            }
            if (!wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        }
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            if (error) *error = userDriver ? std::string("cannot start SDL video: ") + SDL_GetError() : kNoDisplayError;
            return false;
        }
        started_ = true;
        // Without a display SDL falls back to its off-screen driver, and the
        // game would run unseen until killed. Those drivers count only when
        // asked for by name (SDL_VIDEODRIVER).
        if (!userDriver) {
            const char* driver = SDL_GetCurrentVideoDriver();
            const std::string name = driver ? driver : "";
            if (name.empty() || name == "offscreen" || name == "dummy" ||
                SDL_GetNumVideoDisplays() < 1) {
                if (error) *error = kNoDisplayError;
                return false;
            }
        }
        padSystem_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (model.resizable) flags |= SDL_WINDOW_RESIZABLE;
        window_.reset(SDL_CreateWindow(model.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, std::max(1, model.clientWidth),
                                       std::max(1, model.clientHeight), flags));
        if (!window_) {
            if (error) *error = std::string("cannot open the window: ") + SDL_GetError();
            return false;
        }
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_ACCELERATED));
        if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
        if (!renderer_) {
            if (error) *error = std::string("cannot create a renderer: ") + SDL_GetError();
            return false;
        }
        SDL_StopTextInput();
        x11Display_ = X11DisplayOf(window_.get());
        applied_ = model;
        ApplyWindow(model);
        UpdateLayout();
        OpenPad();
        return true;
    }
    Clock& GetClock() override { return *clock_; }

    void Pump(PumpResult* result) override {
        SDL_Event e;
        while (SDL_PollEvent(&e)) Handle(e, result);
        keyBatchOpen_ = false;
        buttons_.Pumped();
    }
    void WaitEvents(int ms, PumpResult* result) override {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, ms)) Handle(e, result);
        Pump(result);
    }
    bool IsActive() override { return active_; }
    void NoteModalWait(bool) override {}
    int64_t InputUpdateCount() override { return 0; }

    void ApplyWindow(const WindowModel& model) override {
        SDL_Window* w = window_.get();
        if (model.title != applied_.title) SDL_SetWindowTitle(w, model.title.c_str());
        SDL_SetWindowResizable(w, model.resizable ? SDL_TRUE : SDL_FALSE);
        // A frameless window as large as its display is shown as a desktop-sized
        // full-screen window, so that panels and docks go away. Where nothing
        // serves that state it stays a frameless window of the desktop's size,
        // which the screen code places at the display's origin.
        int dw = 0, dh = 0, hz = 0;
        DesktopState(&dw, &dh, &hz);
        const bool desktopSized =
            model.styleMode == 2 && model.clientWidth == dw && model.clientHeight == dh;
        // Asked once per switch into full screen (the model is applied often).
        if (desktopSized && !desktopSized_) fullScreenServed_ = DesktopFullScreenServed(w);
        desktopSized_ = desktopSized;
        const bool wantFull = desktopSized && fullScreenServed_;
        const bool isFull = (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        if (wantFull != isFull) SDL_SetWindowFullscreen(w, wantFull ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        if (!wantFull) {
            SDL_SetWindowBordered(w, model.styleMode == 2 ? SDL_FALSE : SDL_TRUE);
            int cw = 0, ch = 0;
            SDL_GetWindowSize(w, &cw, &ch);
            const bool sizeAsked = model.clientWidth != applied_.clientWidth ||
                                   model.clientHeight != applied_.clientHeight || isFull;
            if ((sizeAsked || !shown_) && (cw != model.clientWidth || ch != model.clientHeight))
                SDL_SetWindowSize(w, std::max(1, model.clientWidth), std::max(1, model.clientHeight));
        }
        if (texture_) {
            SDL_SetTextureScaleMode(texture_.get(),
                                    model.nearestScaling ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        }
        SDL_ShowCursor(model.cursorShown || pointerInSub_ ? SDL_ENABLE : SDL_DISABLE);
        keepAspect_ = model.keepAspect;
        applied_ = model;
    }
    void GetClientSize(int* w, int* h) override { SDL_GetWindowSize(window_.get(), w, h); }
    void SetPosition(int x, int y) override {
        if (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) return;
        int top = 0, left = 0, bottom = 0, right = 0;
        SDL_GetWindowBordersSize(window_.get(), &top, &left, &bottom, &right);
        SDL_SetWindowPosition(window_.get(), x + left, y + top);
    }
    void GetPosition(int* x, int* y) override {
        int top = 0, left = 0, bottom = 0, right = 0;
        SDL_GetWindowBordersSize(window_.get(), &top, &left, &bottom, &right);
        SDL_GetWindowPosition(window_.get(), x, y);
        *x -= left;
        *y -= top;
    }
    void GetFrameEdges(int* l, int* t, int* r, int* b) override {
        *l = *t = *r = *b = 0;
        SDL_GetWindowBordersSize(window_.get(), t, l, b, r);
    }
    void SetZOrder(int type) override {
        // 0 normal, 1 bottom (not available), 2 raised above the others, 3 kept on top.
        if (type == 2) SDL_RaiseWindow(window_.get());
        SDL_SetWindowAlwaysOnTop(window_.get(), type == 3 ? SDL_TRUE : SDL_FALSE);
    }
    std::vector<KitMonitor> Monitors() override {
        std::vector<KitMonitor> out;
        const int n = SDL_GetNumVideoDisplays();
        for (int i = 0; i < n; ++i) {
            SDL_Rect r{};
            if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back(KitMonitor{r.x, r.y, r.w, r.h});
        }
        return out;
    }
    void DesktopState(int* w, int* h, int* hz) override {
        int index = window_ ? SDL_GetWindowDisplayIndex(window_.get()) : 0;
        if (index < 0) index = 0;
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(index, &mode) != 0) {
            *w = 1920, *h = 1080, *hz = 60;
            return;
        }
        *w = mode.w;
        *h = mode.h;
        *hz = mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    }
    void WarpMouse(int x, int y) override { SDL_WarpMouseInWindow(window_.get(), x, y); }
    void SetCursorClip(bool enabled, int x, int y, int w, int h) override {
        const SDL_Rect r{x, y, std::max(1, w), std::max(1, h)};
        SDL_SetWindowMouseRect(window_.get(), enabled ? &r : nullptr);
    }

    void Present(const kitgfx::Surface& back) override {
        if (!back.pixels || back.width <= 0 || back.height <= 0) return;
        if (!texture_ || texW_ != back.width || texH_ != back.height) {
            texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, back.width, back.height));
            if (!texture_) return;
            texW_ = back.width;
            texH_ = back.height;
            SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(texture_.get(), applied_.nearestScaling ? SDL_ScaleModeNearest
                                                                            : SDL_ScaleModeLinear);
        }
        SDL_UpdateTexture(texture_.get(), nullptr, back.pixels, back.stride * 4);
        if (!shown_) {
            SDL_ShowWindow(window_.get());
            shown_ = true;
        }
        Redraw();
    }

    // The reads between two pumps are one input update. A key or button pressed
    // since the previous update reads as held in this one even when it was let
    // go meanwhile, so a tap shorter than a frame still makes one press.
    void ReadKeyboard(uint8_t states[256]) override {
        if (!keyBatchOpen_) {
            keyBatchOpen_ = true;
            std::memcpy(keyLatch_, keyPressed_, sizeof keyLatch_);
            std::memset(keyPressed_, 0, sizeof keyPressed_);
        }
        std::memcpy(states, keyLatch_, 256);
        int n = 0;
        const Uint8* sdl = SDL_GetKeyboardState(&n);
        for (int sc = 0; sc < n; ++sc) {
            if (!sdl[sc]) continue;
            const uint8_t code = KitKeyFromSdlScancode(sc, japanese_);
            if (code != 0) states[code] = 1;
        }
    }
    // A modifier down when a key went down reads as held in the update that
    // reads the key, even when it was let go before that update (a quick
    // Shift+F11 whose Shift came in the update before and left before F11 was
    // read). The event carries the modifiers as they stood at its press.
    void LatchModifiersOf(Uint16 mod) {
        static constexpr struct {
            Uint16 bit;
            SDL_Scancode key;
        } kModifiers[] = {{KMOD_LSHIFT, SDL_SCANCODE_LSHIFT}, {KMOD_RSHIFT, SDL_SCANCODE_RSHIFT},
                          {KMOD_LCTRL, SDL_SCANCODE_LCTRL},   {KMOD_RCTRL, SDL_SCANCODE_RCTRL},
                          {KMOD_LALT, SDL_SCANCODE_LALT},     {KMOD_RALT, SDL_SCANCODE_RALT}};
        for (const auto& m : kModifiers) {
            if ((mod & m.bit) == 0) continue;
            const uint8_t code = KitKeyFromSdlScancode(m.key, japanese_);
            if (code != 0) keyPressed_[code] = 1;
        }
    }
    void DropKeyPresses() override {
        std::memset(keyPressed_, 0, sizeof keyPressed_);
        std::memset(keyLatch_, 0, sizeof keyLatch_);
    }
    // The position is always the game window's client position, wherever the
    // pointer is: SDL's own is relative to the window under the pointer, which
    // is the debug window while the pointer is over it. The buttons are read
    // from SDL and the display (see MouseButtons); a read of the position
    // alone (the title line's, a command's) leaves them to the input update.
    void ReadMouse(int* x, int* y, int* buttons) override {
        const int sdl = ButtonBits(SDL_GetMouseState(x, y));
        const bool overGame = SDL_GetMouseFocus() == window_.get();
        int display = sdl;
        if ((buttons != nullptr && buttons_.NeedsDisplay(sdl)) || !overGame) {
            int gx = 0, gy = 0;
            display = DisplayPointer(&gx, &gy);
            if (!overGame) {
                int wx = 0, wy = 0;
                SDL_GetWindowPosition(window_.get(), &wx, &wy);
                *x = gx - wx;
                *y = gy - wy;
            }
        }
        if (buttons != nullptr) *buttons = buttons_.Read(sdl, display, overGame);
    }
    int TakeWheel() override {
        const int w = wheel_;
        wheel_ = 0;
        return w;
    }
    std::vector<TouchPoint> ReadTouch() override {
        std::vector<TouchPoint> out;
        if (SDL_GetNumTouchDevices() < 1) return out;
        const SDL_TouchID id = SDL_GetTouchDevice(0);
        int cw = 0, ch = 0;
        SDL_GetWindowSize(window_.get(), &cw, &ch);
        const int n = SDL_GetNumTouchFingers(id);
        for (int i = 0; i < n; ++i) {
            if (const SDL_Finger* f = SDL_GetTouchFinger(id, i)) {
                out.push_back(TouchPoint{static_cast<int>(f->x * cw), static_cast<int>(f->y * ch),
                                         static_cast<int>(f->id)});
            }
        }
        return out;
    }
    int PadCount() override { return padSystem_ ? std::max(0, SDL_NumJoysticks()) : 0; }
    PadReading ReadPad() override {
        PadReading p;
        if (SDL_GameController* c = controller_.get()) {
            p.present = true;
            p.xinputLike = true;
            p.type = KitPadType(SDL_GameControllerGetType(c));
            const char* name = SDL_GameControllerName(c);
            p.name = name ? name : "";
            static constexpr struct { SDL_GameControllerButton b; int n; } kButtons[] = {
                {SDL_CONTROLLER_BUTTON_A, 1},         {SDL_CONTROLLER_BUTTON_B, 2},
                {SDL_CONTROLLER_BUTTON_X, 3},         {SDL_CONTROLLER_BUTTON_Y, 4},
                {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 5}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 6},
                {SDL_CONTROLLER_BUTTON_BACK, 7},      {SDL_CONTROLLER_BUTTON_START, 8},
                {SDL_CONTROLLER_BUTTON_LEFTSTICK, 9}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 10},
                {SDL_CONTROLLER_BUTTON_GUIDE, 13},    {SDL_CONTROLLER_BUTTON_MISC1, 14},
                {SDL_CONTROLLER_BUTTON_PADDLE1, 15},  {SDL_CONTROLLER_BUTTON_PADDLE2, 16},
                {SDL_CONTROLLER_BUTTON_PADDLE3, 17},  {SDL_CONTROLLER_BUTTON_PADDLE4, 18},
                {SDL_CONTROLLER_BUTTON_TOUCHPAD, 19},
            };
            for (const auto& m : kButtons)
                if (SDL_GameControllerGetButton(c, m.b)) p.buttons |= uint32_t{1} << (m.n - 1);
            p.axes[0] = ScaleAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
            p.axes[1] = ScaleAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
            p.axes[3] = ScaleAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX));
            p.axes[4] = ScaleAxis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
            p.hat = HatFromBits(SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP),
                                SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                                SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN),
                                SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT));
            const auto trig = [&](SDL_GameControllerAxis a) {
                return std::clamp(SDL_GameControllerGetAxis(c, a) * 255 / 32767, 0, 255);
            };
            p.leftTrigger = trig(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
            p.rightTrigger = trig(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        } else if (SDL_Joystick* j = joystick_.get()) {
            p.present = true;
            const char* name = SDL_JoystickName(j);
            p.name = name ? name : "";
            const int nb = std::min(SDL_JoystickNumButtons(j), 32);
            for (int i = 0; i < nb; ++i)
                if (SDL_JoystickGetButton(j, i)) p.buttons |= uint32_t{1} << i;
            const int na = std::min(SDL_JoystickNumAxes(j), 6);
            for (int i = 0; i < na; ++i) p.axes[i] = ScaleAxis(SDL_JoystickGetAxis(j, i));
            if (SDL_JoystickNumHats(j) > 0) {
                const Uint8 h = SDL_JoystickGetHat(j, 0);
                p.hat = HatFromBits(h & SDL_HAT_UP, h & SDL_HAT_RIGHT, h & SDL_HAT_DOWN, h & SDL_HAT_LEFT);
            }
        }
        return p;
    }

    void SetTextInput(bool on) override {
        if (on == textInput_) return;
        textInput_ = on;
        textEvents_.clear();
        composition_.clear();
        if (on) SDL_StartTextInput();
        else SDL_StopTextInput();
    }
    void TakeTextEvents(std::vector<TextEvent>* out) override {
        out->insert(out->end(), textEvents_.begin(), textEvents_.end());
        textEvents_.clear();
    }
    std::string Composition() override { return composition_; }

    bool OpenSubWindow(const std::string& title, int x, int y, int width, int height, int minWidth,
                       int minHeight) override {
        if (!sub_) {
            sub_.reset(SDL_CreateWindow(title.c_str(), x, y, width, height,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_UTILITY | SDL_WINDOW_HIDDEN));
            if (!sub_) return false;
            subRenderer_.reset(SDL_CreateRenderer(sub_.get(), -1, SDL_RENDERER_SOFTWARE));
            if (!subRenderer_) {
                sub_.reset();
                return false;
            }
            subId_ = SDL_GetWindowID(sub_.get());
        } else {
            SDL_SetWindowTitle(sub_.get(), title.c_str());
            SDL_SetWindowPosition(sub_.get(), x, y);
            SDL_SetWindowSize(sub_.get(), width, height);
        }
        SDL_SetWindowMinimumSize(sub_.get(), minWidth, minHeight);
        SDL_ShowWindow(sub_.get());
        // The keyboard stays with the game.
        if (window_) SDL_RaiseWindow(window_.get());
        return true;
    }
    void CloseSubWindow() override {
        subTexture_.reset();
        subRenderer_.reset();
        sub_.reset();
        subId_ = 0;
        subFocus_ = false;
        pointerInSub_ = false;
        subEvents_.clear();
        subTexW_ = subTexH_ = 0;
        active_ = mainFocus_;
    }
    bool SubWindowOpen() override { return sub_ != nullptr; }
    void GetSubWindowSize(int* w, int* h) override { SDL_GetWindowSize(sub_.get(), w, h); }
    void PresentSubWindow(const kitgfx::Surface& image) override {
        if (!subRenderer_ || !image.pixels || image.width <= 0 || image.height <= 0) return;
        if (!subTexture_ || subTexW_ != image.width || subTexH_ != image.height) {
            subTexture_.reset(SDL_CreateTexture(subRenderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                                SDL_TEXTUREACCESS_STREAMING, image.width, image.height));
            if (!subTexture_) return;
            subTexW_ = image.width;
            subTexH_ = image.height;
            SDL_SetTextureBlendMode(subTexture_.get(), SDL_BLENDMODE_NONE);
        }
        SDL_UpdateTexture(subTexture_.get(), nullptr, image.pixels, image.stride * 4);
        RedrawSub();
    }
    void TakeSubWindowEvents(std::vector<KitSubWindowEvent>* out) override {
        out->insert(out->end(), subEvents_.begin(), subEvents_.end());
        subEvents_.clear();
    }

    void OpenWithDesktop(const std::string& hostPath) override {
        std::string url = "file://";
        for (unsigned char c : hostPath) {
            static const char* const kHex = "0123456789ABCDEF";
            if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
                url += static_cast<char>(c);
            } else {
                url += '%';
                url += kHex[c >> 4];
                url += kHex[c & 15];
            }
        }
        const ForkScope scope(ForkPurpose::Opener);
        SDL_OpenURL(url.c_str());
    }

    bool SetClipboard(const std::string& utf8) override {
        return SDL_SetClipboardText(utf8.c_str()) == 0;
    }
    std::string GetClipboard() override {
        char* t = SDL_GetClipboardText();
        std::string s = t ? t : "";
        SDL_free(t);
        return s;
    }
    void MessageBox(const std::string& title, const std::string& text) override {
        // What came before the box is taken now, at this time (the frame's
        // clicks stay the game's).
        SDL_PumpEvents();
        const Uint32 shownAt = SDL_GetTicks();
        bool shown = false;
        {
            const ForkScope scope(ForkPurpose::Box);
            // A stop signal while the box waits closes it (on X11, where a
            // copy of the player shows it); the box then counts as not shown.
            WatchBoxChild();
            shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), text.c_str(),
                                             shown_ ? window_.get() : nullptr) == 0;
            UnwatchBoxChild();
            // A box that could not show, or that a stop signal closed before
            // anyone read it, leaves its text where a box nobody sees leaves it.
            if (!shown || KitStopSignalPending()) kitsys::PrintBoxLine(title, text);
        }
        if (!shown) return;
        // No frame ran and nothing was pumped while the box waited: clicks
        // and wheel turns made on the game window meanwhile were read by
        // nobody. SDL takes them now, all at this moment (so a focus-in taken
        // with them would keep the clicks as the one that brought the window
        // forward); the next pump drops them once it has handled them.
        SDL_PumpEvents();
        buttons_.BoxWaited(shownAt, SDL_GetTicks());
    }

private:
    // Events of the second window: its close button, size and clicks. The
    // game stays active while either window has the focus.
    void HandleSub(const SDL_Event& e) {
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            buttons_.Down(ButtonBit(e.button.button), true);
            if (e.button.button == SDL_BUTTON_LEFT && subEvents_.size() < 256)
                subEvents_.push_back(KitSubWindowEvent{KitSubWindowEventKind::Click, e.button.x, e.button.y});
            return;
        }
        if (e.type != SDL_WINDOWEVENT) return;  // a wheel turn over the log is not the game's
        switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                if (subEvents_.size() < 256) subEvents_.push_back(KitSubWindowEvent{});
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                if (subEvents_.size() < 256)
                    subEvents_.push_back(
                        KitSubWindowEvent{KitSubWindowEventKind::Resize, e.window.data1, e.window.data2});
                RedrawSub();
                break;
            case SDL_WINDOWEVENT_EXPOSED: RedrawSub(); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: subFocus_ = true; break;
            case SDL_WINDOWEVENT_FOCUS_LOST: subFocus_ = false; break;
            // The game may hide the cursor; over the debug window it shows.
            case SDL_WINDOWEVENT_ENTER:
                pointerInSub_ = true;
                SDL_ShowCursor(SDL_ENABLE);
                break;
            case SDL_WINDOWEVENT_LEAVE:
                pointerInSub_ = false;
                SDL_ShowCursor(applied_.cursorShown ? SDL_ENABLE : SDL_DISABLE);
                break;
            default: break;
        }
        active_ = mainFocus_ || subFocus_;
    }

    // The display's own button state (ReadMouse's bits) and pointer position
    // on the desktop. On X11 the server is asked (one round trip): SDL's
    // global state is read again only after a device event of the XInput2
    // extension, so it keeps a stale answer for a pointer moved by warping,
    // and without the extension it never changes. Elsewhere SDL's.
    int DisplayPointer(int* x, int* y) {
#ifdef HAVE_X11
        if (x11Display_ != nullptr) {
            Display* d = static_cast<Display*>(x11Display_);
            ::Window root = 0, child = 0;
            int wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask);
            return ((mask & Button1Mask) ? 1 : 0) | ((mask & Button3Mask) ? 2 : 0) | ((mask & Button2Mask) ? 4 : 0);
        }
#endif
        return ButtonBits(SDL_GetGlobalMouseState(x, y));
    }
    static int ButtonBits(Uint32 sdlMask) {
        return ((sdlMask & SDL_BUTTON_LMASK) ? 1 : 0) | ((sdlMask & SDL_BUTTON_RMASK) ? 2 : 0) |
               ((sdlMask & SDL_BUTTON_MMASK) ? 4 : 0);
    }
    static int ButtonBit(Uint8 button) {
        return button == SDL_BUTTON_LEFT ? 1 : button == SDL_BUTTON_RIGHT ? 2 : button == SDL_BUTTON_MIDDLE ? 4 : 0;
    }

    void Handle(const SDL_Event& e, PumpResult* result) {
        const bool wasActive = active_;
        HandleEvent(e, result);
        if (!wasActive && active_) buttons_.Activated(e.common.timestamp);
    }
    void HandleEvent(const SDL_Event& e, PumpResult* result) {
        // A button let go ends its press wherever it began.
        if (e.type == SDL_MOUSEBUTTONUP)
            buttons_.Up(ButtonBit(e.button.button), subId_ != 0 && e.button.windowID == subId_, e.button.timestamp);
        if (subId_ != 0 && ((e.type == SDL_WINDOWEVENT && e.window.windowID == subId_) ||
                            (e.type == SDL_MOUSEBUTTONDOWN && e.button.windowID == subId_) ||
                            (e.type == SDL_MOUSEWHEEL && e.wheel.windowID == subId_))) {
            HandleSub(e);
            return;
        }
        switch (e.type) {
            case SDL_QUIT: ++result->closeRequests; break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: ++result->closeRequests; break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: mainFocus_ = active_ = true; break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        mainFocus_ = false;
                        active_ = subFocus_;
                        break;
                    case SDL_WINDOWEVENT_MINIMIZED: mainFocus_ = active_ = false; break;
                    case SDL_WINDOWEVENT_MAXIMIZED:
                        result->windowEvents.push_back(KitWindowEvent::Maximize);
                        break;
                    case SDL_WINDOWEVENT_RESTORED:
                        result->windowEvents.push_back(KitWindowEvent::Restore);
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED: Redraw(); break;
                    default: break;
                }
                break;
            case SDL_MOUSEWHEEL:
                if (buttons_.TakenWhileABoxWaited(e.wheel.timestamp)) break;
                wheel_ += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                break;
            case SDL_JOYDEVICEADDED:
            case SDL_JOYDEVICEREMOVED:
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED: OpenPad(); break;
            case SDL_KEYMAPCHANGED: UpdateLayout(); break;
            case SDL_TEXTINPUT:
                if (textInput_ && textEvents_.size() < 4096) {
                    textEvents_.push_back(TextEvent{e.text.text, 0});
                    composition_.clear();
                }
                break;
            case SDL_TEXTEDITING:
                if (textInput_) composition_ = e.edit.text;
                break;
            case SDL_MOUSEBUTTONDOWN: buttons_.Down(ButtonBit(e.button.button), false, e.button.timestamp); break;
            case SDL_KEYDOWN:
                if (!e.key.repeat) {
                    const uint8_t code = KitKeyFromSdlScancode(e.key.keysym.scancode, japanese_);
                    if (code != 0) {
                        keyPressed_[code] = 1;
                        LatchModifiersOf(e.key.keysym.mod);
                    }
                }
                if (textInput_ && textEvents_.size() < 4096 && composition_.empty()) {
                    const uint8_t code = KitKeyFromSdlScancode(e.key.keysym.scancode, japanese_);
                    switch (code) {
                        case 14: case 211: case 203: case 205: case 199: case 207: case 28: case 156: case 1:
                            textEvents_.push_back(TextEvent{std::string(), code});
                            break;
                        default: break;
                    }
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET: texture_.reset(); break;
            default: break;
        }
    }

    void Redraw() {
        if (!shown_ || !renderer_) return;
        SDL_Renderer* r = renderer_.get();
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        if (texture_) {
            int ow = 0, oh = 0;
            SDL_GetRendererOutputSize(r, &ow, &oh);
            SDL_Rect dst{0, 0, ow, oh};
            if (keepAspect_) {
                const FitRect f = FitKeepAspect(texW_, texH_, ow, oh);
                dst = SDL_Rect{f.x, f.y, f.w, f.h};
            }
            SDL_RenderCopy(r, texture_.get(), nullptr, &dst);
        }
        SDL_RenderPresent(r);
    }

    void RedrawSub() {
        if (!subRenderer_) return;
        SDL_Renderer* r = subRenderer_.get();
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        if (subTexture_) {
            SDL_Rect dst{0, 0, subTexW_, subTexH_};
            SDL_RenderCopy(r, subTexture_.get(), nullptr, &dst);
        }
        SDL_RenderPresent(r);
    }

    void UpdateLayout() {
        japanese_ = SDL_GetKeyFromScancode(SDL_SCANCODE_EQUALS) == '^' &&
                    SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == '@';
    }

    // Keeps the first attached pad open: a game controller when SDL knows its
    // layout, else a plain joystick.
    void OpenPad() {
        if (!padSystem_) return;
        if (controller_ && SDL_GameControllerGetAttached(controller_.get())) return;
        if (joystick_ && SDL_JoystickGetAttached(joystick_.get())) return;
        controller_.reset();
        joystick_.reset();
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i) {
            if (SDL_IsGameController(i)) {
                controller_.reset(SDL_GameControllerOpen(i));
                if (controller_) return;
            }
            joystick_.reset(SDL_JoystickOpen(i));
            if (joystick_) return;
        }
    }

    std::unique_ptr<Clock> clock_;
    bool started_ = false, padSystem_ = false, shown_ = false;
    bool active_ = true, japanese_ = false, keepAspect_ = false;
    bool mainFocus_ = true, subFocus_ = false, pointerInSub_ = false;
    Uint32 subId_ = 0;
    int subTexW_ = 0, subTexH_ = 0;
    std::vector<KitSubWindowEvent> subEvents_;
    bool textInput_ = false;
    std::vector<TextEvent> textEvents_;
    std::string composition_;
    int wheel_ = 0;
    // Presses seen by the pump since the last input update, and those the
    // current update reads (see ReadKeyboard).
    uint8_t keyPressed_[256] = {}, keyLatch_[256] = {};
    MouseButtons buttons_;
    void* x11Display_ = nullptr;  // the X display of the game window, when on X11
    bool keyBatchOpen_ = false;
    bool desktopSized_ = false, fullScreenServed_ = true;
    int texW_ = 0, texH_ = 0;
    WindowModel applied_;
    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
    std::unique_ptr<SDL_GameController, ControllerDeleter> controller_;
    std::unique_ptr<SDL_Joystick, JoystickDeleter> joystick_;
    // The second window; destroyed before the main one.
    std::unique_ptr<SDL_Window, WindowDeleter> sub_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> subRenderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> subTexture_;
};

}  // namespace

std::unique_ptr<Backend> MakeSdlBackend() { return std::make_unique<SdlBackend>(); }

}  // namespace kitsys
