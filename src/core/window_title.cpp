/*
 * Decides once per drawn frame what the window title shows. A recent change of the window scale
 * takes the title first and ends the update early; otherwise the display mode picks the plain
 * title or one of the two information titles. All memory between frames is in one state object,
 * whose last mode tells whether the title has to be written again. Setting that last mode to -1 is
 * how the notice makes the ordinary title come back.
 */
#include "core/window_title.h"

#include <algorithm>

#include "base/format.h"
#include "base/game_ini.h"
#include "base/screen.h"
#include "catalogue/catalogue.h"
#include "core/function_keys.h"
#include "core/main_loop.h"
#include "core/overlays.h"
#include "data/gamedat.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "input/input.h"
#include "input/replay.h"
#include "platform/kit_font.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"

namespace {
// The -1 start values match no mode, rate or second that is shown, so the first comparison with
// them fails and the title is written. A reset is therefore just the assignment of a fresh object.
struct TitleState {
    int lastMode = -1;
    int drawnFps = 0;
    int shownFps = -1;
    int shownDrawRate = -1;
    int shownDrawnFps = -1;
    int64_t counter = 0;
    int64_t secondStart = -1;
    double scale = 1.0;
    int64_t noticeUntil = 0;
    int noticeShown = -1;
    int noticeKeys = -1;  // what the notice shown tells (NoticeKeys)
    int steps[5] = {0, 0, 0, 0, 0};
    int stepSlot = 0;
};
TitleState t;

const char* ClipState() { return RunState().cursorClipMode == 1 ? "ON" : "OFF"; }

void SetPlainTitle() {
    const Data_GameDat& dat = GameDat();
    const std::string soft = SoftModeFlag >= 1 ? Translate("【ソフトウェアモード】") : std::string();
    if (RunState().cursorClipAllowed == 1)
        KitSetMainWindowTitle(TranslateFormat("%s%s 　%s　 F4:画面変更 / F8:情報変更 / F9:カーソルロック[%s]",
                                              {dat.String(0), dat.String(8), soft, ClipState()}));
    else
        KitSetMainWindowTitle(
            TranslateFormat("%s%s 　%s　 F4:画面変更 / F8:情報変更", {dat.String(0), dat.String(8), soft}));
}

const char* TestPlayRateName(int mode) {
    static const char* const names[3] = {"NoSkip", "Skipx2", "Skipx3"};
    return names[std::clamp(mode, 0, 2)];
}

std::string NormalRateName(int mode) {
    switch (std::clamp(mode, 0, 2)) {
    case 0: return Translate("高スペック用/なめらか");
    case 1: return Translate("中スペック用/ノーマル");
    default: return Translate("低スペック用/ガクガク");
    }
}

// Shows peaks rather than single samples: the longest of the kept frame stamps, and the highest
// step count of the last five calls. Times are in microseconds and are cut, not rounded, to a
// tenth of a millisecond: 16,789 gives 16.7.
void SetTestPlayInfoTitle(int mouseX, int mouseY) {
    Game_RunState& rs = RunState();
    int64_t u = 0;
    for (int64_t v : rs.frameStampsUs) u = std::max(u, v);
    const std::string updateText = FormatText("%I64d.%I64d", {static_cast<long long>(u / 1000),
                                                              static_cast<long long>((u % 1000) / 100)}) + "ms";
    const std::string bar = title_detail::UpdateBar(u / 1000);
    t.steps[t.stepSlot] = rs.stepsThisFrame;
    t.stepSlot = (t.stepSlot + 1) % 5;
    int m = 0;
    for (int v : t.steps) m = std::max(m, v);
    const int64_t d = std::max<int64_t>(rs.drawTimeUs, 0);
    // The mouse point is brought back to unscaled screen units before it is shown.
    if (ScreenScale >= 2) {
        mouseX /= ScreenScale;
        mouseY /= ScreenScale;
    }
    KitSetMainWindowTitle(TranslateFormat(
        "FPS[描画%d=%I64d.%I64dms<%s>/内部%d]ﾏｳｽX%d Y%d/ｽﾌﾟﾗｲﾄ%d枚 [(%d.%dk)Ev処理]=%s",
        {t.drawnFps, static_cast<long long>(d / 1000), static_cast<long long>((d % 1000) / 100),
         TestPlayRateName(DrawRateModeCopy), UpdateFrameCounters(false), mouseX, mouseY, KitCountGraphHandles(),
         m / 1000, (m % 1000) / 100, bar + updateText}));
}

void SetNormalInfoTitle() {
    const int fps = UpdateFrameCounters(false);
    const int mode = DrawRateModeCopy;
    // Skips the write when the title already shows these numbers. The last mode can be -11 here
    // because only test play turns that request into 1.
    if ((t.lastMode == 1 || t.lastMode == -11) && t.shownDrawnFps == t.drawnFps && t.shownFps == fps && t.shownDrawRate == mode) return;
    const std::string hint = GameDat().Byte(23) >= 1 ? Translate("(F5で変更)") : std::string();
    if (RunState().cursorClipAllowed == 1)
        KitSetMainWindowTitle(
            TranslateFormat("[描画FPS%d/内部FPS%d] [%s%s]　 F8:情報変更 / F9:カーソルロック[%s]",
                            {t.drawnFps, fps, NormalRateName(mode), hint, ClipState()}));
    else
        KitSetMainWindowTitle(TranslateFormat("[描画FPS%d/内部FPS%d] [%s%s]　 F8:情報変更",
                                              {t.drawnFps, fps, NormalRateName(mode), hint}));
    t.shownDrawnFps = t.drawnFps;
    t.shownFps = fps;
    t.shownDrawRate = mode;
}

// What the scale notice tells: 0 full screen, where F4 and F11 give the
// original size; 1 a window whose next F4 step is full screen, as F11's;
// 2 a window that F4 makes larger (F11 gives full screen).
int NoticeKeys(double rate) {
    if (WindowModeFlag <= 0) return 0;
    int dw = 0, dh = 0, bits = 0;
    KitGetDesktopState(&dw, &dh, &bits);
    return fkeys_detail::NextWindowStep(false, rate, ScreenWidth, ScreenHeight, dw, dh).fullScreen ? 1 : 2;
}

std::string NoticeText(int keys, int seconds) {
    switch (keys) {
    case 0:
        return TranslateFormat(
            "画面が停止した場合は「F4:元サイズ」か「F11：全画面化」を押してプレイを続けてください。[消去まで %d 秒]",
            {seconds});
    case 1:
        return TranslateFormat(
            "画面が停止した場合は「F4」か「F11」で全画面化してプレイを続けてください（もう一度押すと元サイズ）。[消去まで %d 秒]",
            {seconds});
    default:
        return TranslateFormat(
            "画面が停止した場合は「F11：全画面化」を押してプレイを続けてください（もう一度押すと元サイズ、F4でさらに拡大）。[消去まで %d 秒]",
            {seconds});
    }
}

// The notice after a change of the window scale; true when it took the title
// for this frame (nothing else is done then). It names what F4 and F11 do
// from the window state of the moment.
bool ScaleNotice(int64_t now) {
    const double rate = KitGetWindowScale();
    // Each change of scale restarts the 3500 ms. A return to 1.0 also lands here, but the test
    // below then shows no notice for it.
    if (rate != t.scale) {
        t.scale = rate;
        t.noticeUntil = now + 3500;
    }
    Game_RunState& rs = RunState();
    if (now < t.noticeUntil && rate != 1.0) {
        // A change of the information display ends the notice at once, so that the title asked for
        // appears in this same frame.
        if (rs.infoDisplayMode != t.lastMode) {
            t.noticeUntil = now;
            t.noticeShown = -1;
            return false;
        }
        // Whole seconds left: 3 at the start, then 2 and 1. Once less than 1000 ms remain, about
        // 2.5 seconds after the change, this is 0 and the ordinary title is let through again.
        const int s = static_cast<int>((t.noticeUntil - now) / 1000);
        const int keys = NoticeKeys(rate);
        if (s != t.noticeShown || keys != t.noticeKeys) {
            t.noticeShown = s;
            t.noticeKeys = keys;
            KitSetMainWindowTitle(NoticeText(keys, s));
        }
        if (t.noticeShown >= 1) return true;
        if (t.noticeShown == 0) t.lastMode = -1;
        return false;
    }
    // Runs once after a notice: the 0 marks the ordinary title as restored, and the cleared last
    // mode has it written again.
    if (t.noticeShown != 0) {
        t.noticeShown = 0;
        t.lastMode = -1;
    }
    return false;
}
}  // namespace

namespace title_detail {
// The first 10 ms give one mark each, 10 to 25 a mark at multiples of 3, and later ones at
// multiples of 5. So 31 ms gives ten strokes, five squares (12, 15, 18, 21, 24) and one star (30).
// The loop stops at 21 marks, which bounds the title's length.
std::string UpdateBar(int64_t ms) {
    std::string bar;
    int marks = 0;
    for (int64_t i = 0; i < ms && marks <= 20; ++i) {
        if (i < 10) {
            bar += "|";
            ++marks;
        } else if (i <= 25) {
            if (i % 3 == 0) {
                bar += "■";
                ++marks;
            }
        } else if (i % 5 == 0) {
            bar += "★";
            ++marks;
        }
    }
    return bar;
}

// Counts 60 frames to the second, so 216000 to the hour: 223500 frames give 01:02:05.
std::string ReplayClock(int64_t f) {
    return FormatText("%.2i:%.2i:%.2i", {static_cast<long long>(f / 216000),
                                         static_cast<long long>((f % 216000) / 3600),
                                         static_cast<long long>((f % 3600) / 60)});
}
}  // namespace title_detail

int DrawnFramesPerSecond() { return t.drawnFps; }
void ResetWindowTitle() { t = TitleState{}; }

void UpdateWindowTitle() {
    const int64_t now = KitGetTickUs() / 1000;
    // Counted before the notice can return, so frames drawn under a notice are part of the rate
    // too.
    ++t.counter;
    if (ScaleNotice(now)) return;
    if (t.secondStart < 0) t.secondStart = now;
    if (now - t.secondStart >= 1000) {
        t.drawnFps = static_cast<int>(t.counter);
        t.counter = 0;
        t.secondStart = now;
    }
    if (ReplayPlaying)
        KitDrawFormatString(530, 460, KitMakeColor(235, 235, 255),
                            title_detail::ReplayClock(GameReplay().playedFrames));
    int mx = 0, my = 0;
    GetGameMousePoint(&mx, &my);
    Game_RunState& rs = RunState();
    const int mode = rs.infoDisplayMode;
    // -10 asks for the plain title even when it is already the last mode; it is turned into 0 so
    // that the request is served once.
    if (mode == -10 || (mode == 0 && t.lastMode != 0)) {
        SetPlainTitle();
        rs.infoDisplayMode = 0;
    } else if ((mode == 1 || mode == -11) && TestPlayMode) {
        rs.infoDisplayMode = 1;
        // Written on every fifth frame only. The step ring advances with these writes, so its five
        // slots span about 25 frames.
        if (t.counter % 5 == 0) SetTestPlayInfoTitle(mx, my);
    } else if (mode == 1 || mode == -11) {
        SetNormalInfoTitle();
    }
    if (TestPlayMode && GameInput().f8Held) DrawDebugDataOverlay();
    t.lastMode = rs.infoDisplayMode;
}
