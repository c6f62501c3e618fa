#include "core/function_keys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/game_ini.h"
#include "base/screen.h"
#include "base/services.h"
#include "base/textutil.h"
#include "catalogue/catalogue.h"
#include "core/debug_window.h"
#include "core/overlays.h"
#include "core/picture_link.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "input/input.h"
#include "interp/downloader.h"
#include "media/picture.h"
#include "platform/kit_file.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"
#include "text/choice_window.h"
#include "text/font_cache.h"
#include "text/message_window.h"
#include "text/windows.h"

std::function<void()> ReloadEditedDataHook;

namespace fkeys_detail {

std::string ScreenshotName(int year, int month, int day, int hour, int minute, int second) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "ScreenShot_%d_%02d%02d_%02d_%02d_%02d.png", year, month, day, hour, minute,
                  second);
    return buf;
}

WindowStep NextWindowStep(bool fullScreen, double scale, int screenW, int screenH, int desktopW, int desktopH) {
    const double w = std::max(1, screenW), h = std::max(1, screenH);
    if (fullScreen) {
        double fit = std::min({desktopW / w, (desktopH - 20) / h, 1.0});
        if (!(fit > 0)) fit = 1.0;
        return {false, fit};
    }
    const int s = static_cast<int>(scale + 0.0001);
    if (desktopW >= w * (s + 1.01) && desktopH >= h * (s + 1.01)) return {false, static_cast<double>(s + 1)};
    return {true, scale};
}

int LargestWindowScale(int screenW, int screenH, int desktopW, int desktopH) {
    const double w = std::max(1, screenW), h = std::max(1, screenH);
    int s = 1;
    while (desktopW >= w * (s + 1.01) && desktopH >= h * (s + 1.01)) ++s;
    return s;
}

}  // namespace fkeys_detail

namespace {

bool g_windowsKeyFlag = false;
bool g_inScreenshot = false;
// Above 0 while a wait inside running code (the error box) runs the keys.
int g_nestedDepth = 0;
// Requests of F12 and of the test-play F11 made in such a wait, carried out
// by the main loop's own run of the keys.
bool g_releasePending = false;
bool g_reloadPending = false;
// The run state and the rebuild request as they were before the first pending
// request changed them: the recorded work runs under them, as it would have at
// the key press (an error it raises is shown and logged, not dropped).
int g_stateBeforeRequest = 0;
int g_rebuildBeforeRequest = 0;

// Notes the conditions of the moment before a request changes them.
void KeepConditionsBeforeRequest() {
    if (g_releasePending || g_reloadPending) return;
    const Game_RunState& rs = RunState();
    g_stateBeforeRequest = rs.runState;
    g_rebuildBeforeRequest = rs.rebuildRequested;
}

void DesktopSize(int* w, int* h) {
    int rate = 0;
    KitGetDesktopState(w, h, &rate);
}

// A negative window top is moved to 0 (the title bar stays reachable).
void KeepWindowTopOnScreen() {
    int x = 0, y = 0;
    KitGetWindowPosition(&x, &y);
    if (y < 0) KitSetWindowPosition(x, 0);
}

void LeaveFullScreen(double fit) {
    WindowModeFlag = 1;
    WindowModeSwitched = true;
    SetScaledScreenMode(false);
    SelectDrawScreen();
    KitSetWindowStyleMode(7);
    // A slightly different scale first makes the window size apply again.
    KitSetWindowScale(fit - 0.0001, -1);
    KitSetWindowScale(fit, -1);
    KeepWindowTopOnScreen();
}

void EnterFullScreen() {
    WindowModeFlag = 0;
    WindowModeSwitched = true;
    SetScaledScreenMode(true);
    SelectDrawScreen();
}

// F4: full screen, a window fitted to the desktop, each next whole scale while
// it fits, then full screen again.
void WindowSizeStep() {
    int dw = 0, dh = 0;
    DesktopSize(&dw, &dh);
    const bool full = WindowModeFlag <= 0;
    const fkeys_detail::WindowStep next =
        fkeys_detail::NextWindowStep(full, KitGetWindowScale(), ScreenWidth, ScreenHeight, dw, dh);
    if (full) {
        LeaveFullScreen(next.scale);
    } else if (!next.fullScreen) {
        SetScaledScreenMode(false);
        SelectDrawScreen();
        KitSetWindowStyleMode(7);
        KitSetWindowScale(next.scale, -1);
        KeepWindowTopOnScreen();
    } else {
        EnterFullScreen();
    }
    KitShowMouseCursor(LiveGameState().mouseCursorAlwaysShown);
    RunState().UpdateCursorClip(-1);
}

// F11: full screen on and off.
void FullScreenToggle() {
    if (WindowModeFlag <= 0) {
        int dw = 0, dh = 0;
        DesktopSize(&dw, &dh);
        const fkeys_detail::WindowStep next =
            fkeys_detail::NextWindowStep(true, 1.0, ScreenWidth, ScreenHeight, dw, dh);
        LeaveFullScreen(next.scale);
        KitShowMouseCursor(LiveGameState().mouseCursorAlwaysShown);
    } else {
        EnterFullScreen();
    }
}

// A black box over the game screen (its size cut to a multiple of the scale).
void BlackOverScreen() {
    const int s = std::max(1, ScreenScale);
    KitDrawBox(0, 0, ScreenWidth / s * s, ScreenHeight / s * s, KitMakeColor(0, 0, 0), 1);
}

// Test play, plain F11: reloads the data files the editor changes.
void ReloadEditedDataWithNotice() {
    g_reloadPending = false;
    SelectDrawScreen();
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 180);
    KitSetDefaultFontSize(10);
    BlackOverScreen();
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 255);
    const KitColor c = KitMakeColor(200, 200, 255);
    KitDrawFormatString(50, 150, c,
                        Translate("【注意】テストプレイ時はShiftを押しながらF11で全画面化になります（【非テストプレイ時】ならF11だけで全画面化です！）"));
    KitDrawFormatString(50, 168, c, Translate("・マップファイル"));
    KitDrawFormatString(50, 186, c, Translate("・タイルセット設定"));
    KitDrawFormatString(50, 204, c, Translate("・ユーザデータベース・システムデータベース"));
    KitDrawFormatString(50, 222, c, Translate("・コモンイベント"));
    KitDrawFormatString(50, 249, c, Translate("以上のファイルを最新版に更新しています。"));
    KitDrawFormatString(50, 294, c, Translate("※可変データベースは更新されませんのでご注意下さい。"));
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    PresentScaledScreen();
    if (ReloadEditedDataHook) ReloadEditedDataHook();
    // The windows and the standing text pictures take the reloaded colours,
    // the fonts are made again.
    MessageWindow().Text.ColoursDirty = 1;
    ChoiceWindow().Text.ColoursDirty = 1;
    MarkTextPictureColoursDirty();
    FontCache().Reset();
    LoadFontsAndIcons();
    Game_RunState& rs = RunState();
    rs.rebuildRequested = 1;
    rs.editedDataReloaded = 1;
    // The game's own default size, not whatever was set before (an error box leaves 11).
    KitSetDefaultFontSize(LiveGameState().baseFontSize);
}

// F12 stops the download at once; the cached graphics, the fonts, the
// pictures and the rest of the old game are let go of by the start phase,
// which every new game passes (the return-to-title command and a replay's
// start and end too), so that all of them let go of the same things.
void ReleaseForStartPhase() {
    g_releasePending = false;
    interp::Downloader().Abort();
}

// F12: back to the start phase. Inside a nested wait the command that raised
// it may still be using a picture, a font or a graphic, so only the request is
// left there: the run state stops every interpreter at once, and the main
// loop lets go of the rest when the frame update has returned.
void ReturnToStartPhase() {
    LiveVariables().SetSystemVariable(120, 1);
    SelectDrawScreen();
    BlackOverScreen();
    PresentScaledScreen();
    if (g_nestedDepth > 0) {
        KeepConditionsBeforeRequest();
        g_releasePending = true;
        // The press is used up: the run of the keys after the wait must not see it again.
        GameInput().f12Pressed = false;
    } else {
        ReleaseForStartPhase();
    }
    Game_RunState& rs = RunState();
    rs.runState = RUN_STATE_START;
    rs.rebuildRequested = 1;
}

// Test play, plain F11. The reload replaces the map's events, the parallel
// common events and the main interpreter, one of which may be the code that
// waits in a nested wait: there it is only asked for (and the frame stops at
// the next check of the interpreters), the main loop reloads.
void RequestEditedDataReload() {
    if (g_nestedDepth > 0) {
        KeepConditionsBeforeRequest();
        g_reloadPending = true;
        RunState().rebuildRequested = 1;
        GameInput().f11Pressed = false;
        return;
    }
    ReloadEditedDataWithNotice();
}

// The first free name: a second screenshot within the same second gets a suffix.
std::string FreeScreenshotName() {
    const KitLocalTime t = KitGetLocalTime();
    const std::string base = fkeys_detail::ScreenshotName(t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (!KitFileExists(base)) return base;
    const std::string stem = base.substr(0, base.size() - 4);
    for (int n = 2; n < 1000; ++n) {
        const std::string name = stem + "_" + std::to_string(n) + ".png";
        if (!KitFileExists(name)) return name;
    }
    return base;
}

bool PumpTwiceEnded() {
    const bool a = KitProcessMessages() != 0;
    const bool b = KitProcessMessages() != 0;
    return a || b;
}

void ApplicationEndedInWait() {
    Game_RunState& rs = RunState();
    rs.stepsThisFrame = MAX_STEPS_PER_FRAME;
    rs.runState = RUN_STATE_END;
}

// The notice over the game screen after a screenshot key: a band across the
// middle with two lines (what happened, the file) and the keys that go on.
void DrawScreenshotNotice(const std::string& t1, const std::string& t2, const std::string& t3) {
    const int W = ScreenWidth, H = ScreenHeight;
    const int font = KitCreateFontToHandle("", 12, -1, 0);
    const int w1 = KitGetStringWidthToHandle(t1, font);
    const int w2 = KitGetStringWidthToHandle(t2, font);
    const int w3 = KitGetStringWidthToHandle(t3, font);
    const int s = std::max(1, ScreenScale);
    const int Wp = W / s, Hp = H / s;
    KitSetDrawBlendMode(KIT_BLEND_ALPHA, 180);
    KitDrawBox(0, static_cast<int>(Hp * 0.4 * s), Wp * s, static_cast<int>(Hp * 0.6 * s), KitMakeColor(0, 90, 0), 1);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    const int dy = (varenv::TileSize() == 16 && (s == 1 || s == 2)) ? -10 * s : 0;
    const KitColor white = KitMakeColor(255, 255, 255);
    const int y1 = static_cast<int>(Hp / 2.1) * s, y2 = static_cast<int>(Hp / 1.9) * s;
    KitDrawStringToHandle((Wp / 2) * s - w1 / 2, dy + y1, t1, white, font);
    KitDrawStringToHandle((Wp / 2) * s - w2 / 2, dy + y2, t2, white, font);
    // The keys one line further down, inside the band.
    KitDrawStringToHandle((Wp / 2) * s - w3 / 2, dy + y2 + (y2 - y1), t3, white, font);
    KitDeleteFontToHandle(font);
    PresentScaledScreen();
}

void Screenshot() {
    const Game_Input& in = GameInput();
    const bool asked = in.screenshotHeld;
    if (!KitIsWindowActive() || ScreenShotFlag == 0 || GameDat().Byte(27) == 0 || !asked) return;
    // No screenshot is taken inside the screenshot's own wait (F11 and F12 run the keys again there).
    if (g_inScreenshot) return;
    g_inScreenshot = true;
    const std::string oldTitle = KitGetMainWindowTitle();
    KitSetMainWindowTitle(Translate("スクリーンショット撮影中です、しばらくお待ち下さい"));
    const std::string name = FreeScreenshotName();
    const int W = ScreenWidth, H = ScreenHeight;
    SelectDrawScreen();
    const int g = KitMakeScreenGraph(W, H, 0);
    KitCopyScreenToGraph(0, 0, W, H, g);
    errno = 0;
    const bool saved = g != -1 && KitSaveGraphPng(g, name) == 0;
    const int error = errno;
    KitDeleteHandle(g);
    const std::string keys = Translate("Enter・Esc・マウスボタンで続行します");
    std::string t1, t2;
    if (saved) {
        t1 = Translate("スクリーンショットを撮影しました");
        t2 = name;
    } else {
        // Nothing was written: the notice says so, with the system's reason,
        // and so does stderr, with the file's folder. The game goes on after
        // the same keys as after a screenshot.
        const std::string reason = error != 0 ? std::strerror(error) : std::string();
        std::fprintf(stderr, "zelkplayer: the screenshot %s%s could not be written%s%s\n", GameFolder().c_str(),
                     name.c_str(), reason.empty() ? "" : ": ", reason.c_str());
        t1 = Translate("スクリーンショットを保存できませんでした");
        t2 = reason.empty() ? name : name + ": " + reason;
    }
    DrawScreenshotNotice(t1, t2, keys);
    // The title names the keys the game waits for as well.
    KitSetMainWindowTitle(t1 + " / " + keys);
    Game_Input& input = GameInput();
    // The notice is the player's: it is answered whatever input the game has switched off.
    PlayerWaitInput playerInput;
    // Answered by a press made after it appeared, as the error box is.
    BoxAnswerInput answer;
    if (PumpTwiceEnded()) {
        ApplicationEndedInWait();
    } else {
        for (;;) {
            input.Update();
            answer.Update();
            if (answer.f12 || answer.f11) {
                HandleFunctionKeys(false);
                // The title line rewrites the title only when its mode changes, so the
                // notice's title would otherwise stay for good.
                KitSetMainWindowTitle(oldTitle);
                break;
            }
            if (answer.decidePressed || answer.escapePressed || answer.mouseLeftPressed || answer.mouseRightPressed) {
                RunState().infoDisplayMode = TestPlayMode == 1 ? -11 : -10;
                break;
            }
            debugwin::RefreshDebugLog();
            KitNoteWaitTurn();
            KitWaitMs(16);
            if (PumpTwiceEnded()) {
                ApplicationEndedInWait();
                break;
            }
        }
    }
    g_inScreenshot = false;
}

bool MouseOverMessageText() {
    const Game_MessageWindow& w = MessageWindow();
    if (!w.IsOpen) return false;
    const Game_TextRenderer& t = w.Text;
    const Game_Input& in = GameInput();
    const int s = std::max(1, ScreenScale);
    const double left = t.OriginX / s, top = t.OriginY / s;
    int widest = 0;
    for (int v : t.LineWidths) widest = std::max(widest, v);
    int bottom = static_cast<int>(top);
    for (size_t i = 0; i < t.LineTops.size() && i < t.LineHeights.size(); ++i)
        bottom = std::max(bottom, static_cast<int>(top) + t.LineTops[i] + t.LineHeights[i]);
    return in.mouseX >= left && in.mouseX < left + widest && in.mouseY >= top && in.mouseY < bottom;
}

}  // namespace

void CopyMessageToClipboard() {
    if (SelectedText_to_ClipBoard_F2 < 1 || ClipBoard_Use < 1) return;
    const Game_RunState& rs = RunState();
    const Game_Input& in = GameInput();
    bool found = false;
    std::string text;
    if (rs.selectedChoice >= 0 && rs.selectedChoice <= 9) {
        text = StripControlMarks(rs.choiceTexts[rs.selectedChoice]);
        found = true;
        if (in.mouseX == rs.choiceWindowValueA && in.mouseY == rs.choiceWindowValueB) {
            SetClipboardText(StripControlMarks(text));
            return;
        }
    }
    bool hit = false;
    std::string candidate;
    if (MouseOverMessageText()) {
        candidate = StripControlMarks(MessageWindow().Text.SourceText);
        hit = found = true;
    }
    if (ChoiceWindow().IsOpen) {
        const int c = ChoiceWindow().ChoiceAtMouse();
        if (c >= 0 && c <= 9) {
            candidate = StripControlMarks(rs.choiceTexts[c]);
            hit = found = true;
        }
    }
    int n = 0;
    auto& pictures = Pictures().pictures;
    for (size_t i = pictures.size(); i-- > 0;) {
        Game_Picture& p = pictures[i];
        if (!p.isTextPicture || p.lastOpacity < 1 || p.GetProperty(8) != 1) continue;
        text = StripControlMarks(p.textRenderer.sourceText);
        found = true;
        n = p.number;
        break;
    }
    if (hit && n < 100000) text = candidate;
    if (found) SetClipboardText(StripControlMarks(text));
}

NestedFunctionKeys::NestedFunctionKeys() { ++g_nestedDepth; }
NestedFunctionKeys::~NestedFunctionKeys() { --g_nestedDepth; }

void RunDeferredFunctionKeys() {
    if (g_nestedDepth > 0 || (!g_reloadPending && !g_releasePending)) return;
    Game_RunState& rs = RunState();
    // The requests set the run state and the rebuild request at once to stop the
    // frame; the work itself runs under the conditions of the key press, so that
    // its errors are not dropped. A run that has ended stays ended.
    // The start phase wins: asked for in the wait (F12 there), or since the
    // conditions were noted (an F12 whose own release raised the box the
    // request came from), it is not undone by putting those conditions back.
    const bool release = g_releasePending ||
                         (rs.runState == RUN_STATE_START && g_stateBeforeRequest != RUN_STATE_START);
    if (rs.runState != RUN_STATE_END) {
        rs.runState = g_stateBeforeRequest;
        rs.rebuildRequested = g_rebuildBeforeRequest;
    }
    if (g_reloadPending) ReloadEditedDataWithNotice();
    if (g_releasePending) ReleaseForStartPhase();
    if (release && rs.runState != RUN_STATE_END) {
        rs.runState = RUN_STATE_START;
        rs.rebuildRequested = 1;
    }
}

int HandleFunctionKeys(bool) {
    RunDeferredFunctionKeys();
    Game_Input& in = GameInput();
    const Data_GameDat& dat = GameDat();
    Game_RunState& rs = RunState();
    const bool testPlay = TestPlayMode != 0;
    if (SelectedText_to_ClipBoard_F2 == 1 && in.f2Pressed) CopyMessageToClipboard();
    if (testPlay && in.f3Pressed) {
        if (!debugwin::IsOpen()) debugwin::CreateDebugWindow();
        else debugwin::CloseDebugWindow();
    }
    if (in.f4Pressed && dat.Byte(22) != 0) WindowSizeStep();
    if (in.f5Pressed && dat.Byte(23) != 0) SetDrawRateMode((LiveGameState().drawRateMode + 1) % 3);
    if (in.f8Pressed && dat.Byte(24) != 0) rs.infoDisplayMode = (rs.infoDisplayMode + 1) % 2;
    if (testPlay && in.f7Pressed) DrawPictureListOverlay();
    if (in.f9Pressed && rs.cursorClipAllowed != 0) {
        rs.UpdateCursorClip(1 - rs.cursorClipMode);
        rs.infoDisplayMode = -10;
    }
    if (testPlay && in.f9Pressed) DrawVariableListOverlay(true);
    if (in.f11Pressed && ((!testPlay && dat.Byte(25) != 0) || (testPlay && in.shiftHeld))) FullScreenToggle();
    if (testPlay && in.f11Pressed && !in.shiftHeld) RequestEditedDataReload();
    if (in.f12Pressed && F12_Reset != 0 && dat.Byte(26) != 0) ReturnToStartPhase();
    if (g_windowsKeyFlag && KitIsWindowActive() && WindowModeFlag == 0) {
        KitSetWindowScale(1.0, -1);
        KitShowMouseCursor(LiveGameState().mouseCursorAlwaysShown);
        g_windowsKeyFlag = false;
    }
    if (in.windowsKeyPressed) g_windowsKeyFlag = true;
    Screenshot();
    // Inside a wait the keys have acted on this update's presses: the frame
    // loop's own run after the wait must not act on them again.
    if (InPlayerWait()) in.UseUpFunctionKeyPresses();
    // A wait inside this run (an error box of the reload) may have left requests.
    RunDeferredFunctionKeys();
    return 0;
}
