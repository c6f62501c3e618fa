/*
 * Keeps the game's picture at its own size while the window may be as large as the desktop. In
 * scaled mode the game draws into an off-screen graph, PresentScaledScreen stretches that onto the
 * back buffer and flips, and SelectDrawScreen then points drawing at the off-screen again; in
 * window mode drawing goes straight to the back buffer. SetScaledScreenMode moves between the two
 * and carries the current picture across. The functions share g_screen and the global screen size,
 * so RecreateScaledScreen has to follow a size change made while scaled.
 */
#include "base/screen.h"

#include <algorithm>
#include <cstdint>

#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

int ScreenWidth = 640;
int ScreenHeight = 480;
int ScreenScale = 1;

namespace {

ScreenState g_screen;

// Starting from -1 keeps the "not yet read" mark if the query fills nothing in; the present and
// the mouse code read the size again while it is below 1.
void ReadDesktopSize() {
    int w = -1, h = -1, hz = 0;
    KitGetDesktopState(&w, &h, &hz);
    g_screen.desktopWidth = w;
    g_screen.desktopHeight = h;
}

void DeleteOffScreen() {
    if (g_screen.offScreen != -1) KitDeleteHandle(g_screen.offScreen);
    g_screen.offScreen = -1;
}

// Both 0 and -1 from the platform count as failure and are stored as -1, which makes
// SelectDrawScreen fall back to the back buffer.
void MakeOffScreen() {
    DeleteOffScreen();
    const int graph = KitMakeScreenGraph(std::max(1, ScreenWidth), std::max(1, ScreenHeight), 0);
    g_screen.offScreen = (graph == 0 || graph == -1) ? -1 : graph;
}

uint64_t g_presents = 0;

// Draws a whole graph at the origin of a target, unblended; the draw state
// stays as it was apart from the target.
void CopyGraphTo(int target, int graph) {
    int mode = KIT_BLEND_NONE, param = 0, r = 255, g = 255, b = 255;
    KitGetDrawBlendMode(&mode, &param);
    KitGetDrawBrightness(&r, &g, &b);
    KitSetDrawTarget(target);
    // Full brightness and no blending make this a plain copy; a fade the game has set would
    // otherwise be baked into the kept picture.
    KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
    KitSetDrawBrightness(255, 255, 255);
    KitDrawGraph(0, 0, graph, 0);
    KitSetDrawBlendMode(mode, param);
    KitSetDrawBrightness(r, g, b);
}

// The game's picture as drawn so far (the off-screen, or the back buffer in
// window mode), copied aside before a screen mode change clears the buffers;
// -1 when it cannot be kept.
int KeepGamePicture() {
    // The caller owns the returned graph and must delete it.
    const int keep = KitMakeScreenGraph(std::max(1, ScreenWidth), std::max(1, ScreenHeight), 0);
    if (keep == -1) return -1;
    const int oldTarget = KitGetDrawTarget();
    KitSetDrawTarget(g_screen.offScreen != -1 ? g_screen.offScreen : kKitBackBuffer);
    KitCopyScreenToGraph(0, 0, std::max(1, ScreenWidth), std::max(1, ScreenHeight), keep);
    if (KitSetDrawTarget(oldTarget) != 0) KitSetDrawTarget(kKitBackBuffer);
    return keep;
}

}  // namespace

ScreenState& Screen() { return g_screen; }

// The off-screen handle is forgotten here, so a caller that still has one must delete it first.
// The present count is not reset.
void ResetScreenState() {
    g_screen = ScreenState{};
    ScreenWidth = 640;
    ScreenHeight = 480;
    ScreenScale = 1;
}

// Tries the full desktop height first and falls back to the full width when the result is too
// wide. For 640 × 480 on 1920 × 1080, w is 1080 * 640 / 480 = 1440, leaving bars of 240 left and
// right. On 1080 × 1920, w would be 2560, so w becomes 1080 and h 810, with bars of 555 above and
// below. The products are 64-bit so that large sizes do not overflow.
ScaledLayout ComputeScaledLayout(int screenW, int screenH, int desktopW, int desktopH) {
    ScaledLayout l;
    const int64_t sw = std::max(1, screenW), sh = std::max(1, screenH);
    const int64_t W = std::max(0, desktopW), H = std::max(0, desktopH);
    int64_t w = H * sw / sh;
    int64_t h = H;
    if (w > W) {
        h = W * sh / sw;
        w = W;
    }
    l.w = static_cast<int>(w);
    l.h = static_cast<int>(h);
    l.x = static_cast<int>((W - w) / 2);
    l.y = static_cast<int>((H - h) / 2);
    if (w < W) {
        l.bar = static_cast<int>((W - w) / 2);
        l.barsLeftRight = true;
    } else if (h < H) {
        l.bar = static_cast<int>((H - h) / 2);
    }
    return l;
}

// Undoes ComputeScaledLayout: takes off the bar, then scales by game size over picture size. For
// 640 × 480 on 1920 × 1080, x = 960 gives (960 - 240) * 640 / 1440 = 320, and x = 0 in the left
// bar gives -106. Results are not limited to the screen, so callers must expect negative or too
// large values.
void DesktopToGamePoint(int x, int y, int screenW, int screenH, int desktopW, int desktopH,
                        int* gameX, int* gameY) {
    const int64_t sw = std::max(1, screenW), sh = std::max(1, screenH);
    const int64_t W = std::max(1, desktopW), H = std::max(1, desktopH);
    const int64_t w = H * sw / sh;
    int64_t gx = 0, gy = 0;
    if (w < W) {
        gx = (x - (W - w) / 2) * sw / std::max<int64_t>(1, w);
        gy = int64_t{y} * sh / H;
    } else {
        const int64_t h = W * sh / sw;
        gx = int64_t{x} * sw / W;
        gy = (y - (H - h) / 2) * sh / std::max<int64_t>(1, h);
    }
    *gameX = static_cast<int>(std::clamp<int64_t>(gx, INT32_MIN, INT32_MAX));
    *gameY = static_cast<int>(std::clamp<int64_t>(gy, INT32_MIN, INT32_MAX));
}

void SetScaledScreenMode(bool on, bool force) {
    if (on) {
        if (g_screen.scaledMode && !force) return;
        g_screen.windowMaximised = 1;
        ReadDesktopSize();
        const int dw = std::max(1, g_screen.desktopWidth), dh = std::max(1, g_screen.desktopHeight);
        // A forced call applies the mode again but leaves the window style and scale alone.
        if (!force) {
            KitSetWindowStyleMode(2);
            KitSetWindowResizable(0, 0);
        }
        // The new off-screen starts with the picture drawn so far: a frame
        // not yet shown, or an error box that waits over the game.
        const int kept = KeepGamePicture();
        KitSetScreenMode(dw, dh, 32, 60);
        MakeOffScreen();
        if (kept != -1) {
            const int oldTarget = KitGetDrawTarget();
            if (g_screen.offScreen != -1) CopyGraphTo(g_screen.offScreen, kept);
            // On a forced call the old target can be the off-screen that MakeOffScreen has just
            // deleted; selecting it then fails and the back buffer takes over until
            // SelectDrawScreen runs.
            if (KitSetDrawTarget(oldTarget) != 0) KitSetDrawTarget(kKitBackBuffer);
            KitDeleteHandle(kept);
        }
        if (!force) {
            // Setting a slightly different scale first makes the window size apply again.
            KitSetWindowScale(1.0001, -1);
            KitSetWindowScale(1.0, -1);
        }
        int left = 0, top = 0, right = 0, bottom = 0;
        KitGetWindowFrameEdges(&left, &top, &right, &bottom);
        // Moves the frame off the desktop so that the client area starts at its corner: edges of 8
        // and 31 put the window at -8, -31.
        KitSetWindowPosition(-left, -top);
        KitSetWindowZOrder(2);
        KitSetWindowClientSize(dw, dh);
        g_screen.scaledMode = true;
        return;
    }
    if (!g_screen.scaledMode && !force) return;
    g_screen.windowMaximised = 0;
    ReadDesktopSize();
    KitSetScreenMode(std::max(1, ScreenWidth), std::max(1, ScreenHeight), 32, 60);
    // Keep the last frame visible: copy it to the front buffer, and to the
    // back buffer that the game draws into from now on (a frame not yet shown,
    // or an error box that waits over the game, is what the next present shows).
    if (g_screen.offScreen != -1) {
        CopyGraphTo(kKitFrontBuffer, g_screen.offScreen);
        CopyGraphTo(kKitBackBuffer, g_screen.offScreen);
    }
    // Drawing must leave the off-screen before it is deleted, and the copies above must already
    // have read it.
    KitSetDrawTarget(kKitBackBuffer);
    DeleteOffScreen();
    KitSetWindowResizable(1, 1);
    KitSetWindowClientSize(std::max(1, ScreenWidth), std::max(1, ScreenHeight));
    // Centre on the monitor size start-up recorded; before it did, on the desktop.
    const int mw = g_screen.monitorWidth > 0 ? g_screen.monitorWidth : g_screen.desktopWidth;
    const int mh = g_screen.monitorHeight > 0 ? g_screen.monitorHeight : g_screen.desktopHeight;
    // A 640 × 480 window on a 1920 × 1080 monitor lands at 640, 300.
    KitSetWindowPosition((mw - ScreenWidth) / 2, (mh - ScreenHeight) / 2);
    KitSetWindowZOrder(0);
    // The platform's value runs the other way round: a setting of 1 passes 0, and anything else,
    // including the initial -1, passes 1.
    KitSetFullScreenScaling(g_screen.fullScreenSmoothing == 1 ? 0 : 1);
    g_screen.scaledMode = false;
}

// The new off-screen does not take over the old picture. The draw target is not selected here
// either, so SelectDrawScreen has to follow before the game draws.
void RecreateScaledScreen() {
    DeleteOffScreen();
    if (g_screen.scaledMode) MakeOffScreen();
}

void SelectDrawScreen(int, bool clear) {
    const int target =
        g_screen.scaledMode && g_screen.offScreen != -1 ? g_screen.offScreen : kKitBackBuffer;
    KitSetDrawTarget(target);
    if (clear) KitClearDrawScreen();
}

void PresentScaledScreen() {
    if (g_screen.scaledMode) {
        if (g_screen.desktopWidth < 1 || g_screen.desktopHeight < 1) ReadDesktopSize();
        const int W = std::max(1, g_screen.desktopWidth), H = std::max(1, g_screen.desktopHeight);
        const ScaledLayout l = ComputeScaledLayout(ScreenWidth, ScreenHeight, W, H);
        // The stretch copies: the game's blend mode must not tint the bars or the picture.
        int mode = KIT_BLEND_NONE, param = 0;
        KitGetDrawBlendMode(&mode, &param);
        KitSetDrawTarget(kKitBackBuffer);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
        const KitColor black = KitMakeColor(0, 0, 0);
        // The picture fills the desktop in at least one direction, so one pair of bars is enough.
        if (l.bar > 0 && l.barsLeftRight) {
            KitDrawBox(0, 0, l.bar, H, black, 1);
            KitDrawBox(W - l.bar, 0, W, H, black, 1);
        } else if (l.bar > 0) {
            KitDrawBox(0, 0, W, l.bar, black, 1);
            KitDrawBox(0, H - l.bar, W, H, black, 1);
        }
        KitSetDrawFilterMode(g_screen.stretchSmoothing == 1 ? KIT_FILTER_BILINEAR : KIT_FILTER_NEAREST);
        if (g_screen.offScreen != -1) {
            KitDrawGraphStretched((W - l.w) / 2, (H - l.h) / 2, (W + l.w) / 2, (H + l.h) / 2,
                                  g_screen.offScreen, 0);
        }
        KitSetDrawBlendMode(mode, param);
    }
    KitFlipScreen();
    ++g_presents;
    // The stretch left the back buffer as target. Without clearing, the off-screen keeps its
    // picture, so a game that redraws only parts still shows the rest.
    SelectDrawScreen(0, false);
}

uint64_t ScreenPresentCount() { return g_presents; }

void GetGameMousePoint(int* x, int* y) {
    int mx = 0, my = 0;
    KitGetMousePosition(&mx, &my);
    if (g_screen.scaledMode) {
        if (g_screen.desktopWidth < 1 || g_screen.desktopHeight < 1) ReadDesktopSize();
        DesktopToGamePoint(mx, my, ScreenWidth, ScreenHeight, g_screen.desktopWidth,
                           g_screen.desktopHeight, &mx, &my);
    }
    if (x) *x = mx;
    if (y) *y = my;
}

// Checks the list's own capacity and the array's fixed size, so a capacity set above 16 cannot
// write past the array. Right and bottom are exclusive: x 1920 with width 1920 gives right 3840.
bool CollectMonitorRect(const KitMonitor& monitor, MonitorList* list) {
    if (list && list->count >= 0 && list->count < list->capacity &&
        list->count < MonitorList::kCapacity) {
        list->rects[static_cast<size_t>(list->count)] =
            MonitorRect{monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height};
        ++list->count;
    }
    return true;
}

void CollectMonitors() {
    g_screen.monitors.count = 0;
    for (const KitMonitor& m : KitGetMonitors()) CollectMonitorRect(m, &g_screen.monitors);
}

int MainWindowHook(KitWindowEvent event) {
    switch (event) {
        case KitWindowEvent::Close:
            if (!g_screen.closeBlocked) KitRequestClose();
            break;
        case KitWindowEvent::Maximize: g_screen.windowMaximised = 1; break;
        case KitWindowEvent::Restore: g_screen.windowMaximised = 0; break;
    }
    return 0;
}

// MainWindowHook reads the local flag and the platform keeps its own, so both must change
// together.
void SetCloseBlocked(bool blocked) {
    g_screen.closeBlocked = blocked ? 1 : 0;
    KitSetCloseBlocked(blocked);
}
