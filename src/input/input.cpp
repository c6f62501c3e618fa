#include "input/input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "input/key_config.h"
#include "data/run_state.h"
#include "base/screen.h"
#include "data/game_state.h"
#include "data/system_vars.h"
#include "platform/kit_keyinput.h"

namespace {

std::unique_ptr<Game_Input> g_input;
// The player's own waits now open (PlayerWaitInput), and where the game's
// mouse was when the outermost began.
int g_playerWaitDepth = 0;
Game_Input::MouseSpot g_mouseBeforeWait;

constexpr double kPadDeadZone = 0.15;
constexpr int kStickDeflection = 50;     // stick deflection that counts as a direction
constexpr int kTriggerPressed = 10;      // XInput trigger reading that counts as a button
constexpr int32_t kLeftTriggerButton = 0x4000;   // button 11
constexpr int32_t kRightTriggerButton = 0x8000;  // button 12
constexpr int kMouseLeftBit = 1, kMouseRightBit = 2, kMouseMiddleBit = 4;

// Angle of the stick in tenths of a degree from the right-hand direction
// towards down (screen coordinates): right 0, down 900, left 1800, up 2700.
int StickAngle(int x, int y) {
    double a = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 1800.0 / std::numbers::pi;
    if (a < 0) a += 3600.0;
    int angle = static_cast<int>(a + 1e-9);
    return angle >= 3600 ? angle - 3600 : angle;
}

int StickDeflection(int x, int y) {
    return static_cast<int>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A key-repeat counter c fires at c = delay, then every interval.
bool RepeatFires(int c, int delay, int interval) {
    return c == delay || (c > delay && (c - delay) % interval == 0);
}

int Count(int previous, bool held) { return held ? previous + 1 : 0; }

}  // namespace

Game_Input::Game_Input() { ResetInputState(); }

void Game_Input::ResetInputState() {
    wheel = 0;
    mouseMoveX = mouseMoveY = 0;
    prevMouseX = prevMouseY = 0;
    latchUp = latchDown = latchLeft = latchRight = false;
    fourWayUp = fourWayDown = fourWayLeft = fourWayRight = false;
    std::memset(keyState, 0, sizeof keyState);
    std::memset(prevKeyState, 0, sizeof prevKeyState);
    screenshotHeld = screenshotPressed = false;
    padBits = 0;
    decideRepeatPulse = cancelRepeatPulse = 0;
    decideRepeatFrames = cancelRepeatFrames = 0;
    escapeHeld = escapePressed = false;
    prevDecide = prevCancel = prevSub = prevExtra = false;
    prevMouseLeft = prevMouseRight = prevMouseMiddle = false;
    prevPadBits = 0;
    prevDirection4 = prevDirection8 = 0;
    prevVerticalDigit = prevHorizontalDigit = 0;
    prevUp = prevDown = prevLeft = prevRight = false;
    std::fill(std::begin(keyHoldFrames), std::end(keyHoldFrames), 0);
    decideHoldFrames = cancelHoldFrames = subHoldFrames = extraHoldFrames = 0;
    mouseLeftHoldFrames = mouseRightHoldFrames = mouseMiddleHoldFrames = 0;
    std::fill(std::begin(padButtonHoldFrames), std::end(padButtonHoldFrames), 0);
    direction4HoldFrames = direction8HoldFrames = 0;
    verticalHoldFrames = horizontalHoldFrames = 0;
    upHoldFrames = downHoldFrames = leftHoldFrames = rightHoldFrames = 0;
    stickX = stickY = rightStickX = rightStickY = axisZ = 0;
    std::fill(std::begin(rawAxes), std::end(rawAxes), 0);
    hatRaw = hatLastCardinal = hatCardinal = -1;
    povTrusted = true;
    ClearOverrides();
    std::memset(keyEnabled, 1, sizeof keyEnabled);
    decideEnabled = cancelEnabled = subEnabled = true;
    upEnabled = downEnabled = leftEnabled = rightEnabled = true;
    playerDecideEnabled = playerCancelEnabled = playerSubEnabled = true;
    playerUpEnabled = playerDownEnabled = playerLeftEnabled = playerRightEnabled = true;
    mouseEnabled = padEnabled = true;
}

void Game_Input::ClearOverrides() {
    forceDecide = forceCancel = forceSub = false;
    forceUp = forceDown = forceLeft = forceRight = false;
    std::memset(forceKey, 0, sizeof forceKey);
    forceMouseLeft = forceMouseMiddle = forceMouseRight = false;
    forceWheel = false;
    anyForced = false;
    forcedMouseX = forcedMouseY = kNoForcedValue;
    forcedWheelValue = kNoForcedValue;
}

void Game_Input::CheckJoypadPov() {
    povTrusted = true;
    KitProcessMessages();
    KitGetJoypadDirectState(kInputPad, &padState);
    if (padState.pov[0] != -1) povTrusted = false;
}

void Game_Input::CopyEnablesTo(Game_StateValues& s) const {
    const bool buttons[14] = {decideEnabled,       cancelEnabled,       subEnabled,
                              upEnabled,           downEnabled,         leftEnabled,
                              rightEnabled,        playerDecideEnabled, playerCancelEnabled,
                              playerSubEnabled,    playerUpEnabled,     playerDownEnabled,
                              playerLeftEnabled,   playerRightEnabled};
    for (size_t i = 0; i < s.inputEnableButtons.size(); ++i) s.inputEnableButtons[i] = buttons[i] ? 1 : 0;
    for (size_t i = 0; i < s.inputEnableKeys.size(); ++i) s.inputEnableKeys[i] = keyEnabled[i] ? 1 : 0;
    s.inputEnableDevices[0] = mouseEnabled ? 1 : 0;
    s.inputEnableDevices[1] = padEnabled ? 1 : 0;
}

void Game_Input::CopyEnablesFrom(const Game_StateValues& s) {
    bool* buttons[14] = {&decideEnabled,       &cancelEnabled,       &subEnabled,
                         &upEnabled,           &downEnabled,         &leftEnabled,
                         &rightEnabled,        &playerDecideEnabled, &playerCancelEnabled,
                         &playerSubEnabled,    &playerUpEnabled,     &playerDownEnabled,
                         &playerLeftEnabled,   &playerRightEnabled};
    for (size_t i = 0; i < s.inputEnableButtons.size(); ++i) *buttons[i] = s.inputEnableButtons[i] != 0;
    for (size_t i = 0; i < s.inputEnableKeys.size(); ++i) keyEnabled[i] = s.inputEnableKeys[i] != 0 ? 1 : 0;
    mouseEnabled = s.inputEnableDevices[0] != 0;
    padEnabled = s.inputEnableDevices[1] != 0;
}

bool Game_Input::ConfiguredKey(int32_t keyCode) const {
    const int s = ScanCodeOfKeyCode(keyCode);
    return s >= 0 && keyState[s] != 0;
}

void Game_Input::ReadPad(bool active, bool* xinputRead) {
    *xinputRead = false;
    if (!(active && padEnabled)) {
        padState = KitPadState{};
        padState.pov[0] = -1;
        return;
    }
    padBits = KitGetJoypadBits(kInputPad);
    KitGetJoypadDirectState(kInputPad, &padState);
    if (KitGetJoypadXInputState(kInputPad, &padXInputState) == 0) {
        *xinputRead = true;
        if (padXInputState.leftTrigger >= kTriggerPressed) padBits |= kLeftTriggerButton;
        if (padXInputState.rightTrigger >= kTriggerPressed) padBits |= kRightTriggerButton;
    }
    KitGetJoypadDirectState(kInputPad, &padState);
    if (padState.pov[0] == -1) povTrusted = true;
}

void Game_Input::ReadSticksAndTriggers(bool active, bool xinputRead, const Game_State& gs) {
    if (!(active && padEnabled)) {
        stickX = stickY = rightStickX = rightStickY = axisZ = 0;
        leftTrigger = rightTrigger = -1;
        if (!active) {
            padState.pov[0] = -1;
            hatRaw = hatLastCardinal = hatCardinal = -1;
        }
        return;
    }
    KitPadState st;
    KitGetJoypadDirectState(kInputPad, &st);
    stickX = st.x;
    stickY = st.y;
    axisZ = st.z;
    rawAxes[0] = st.x;
    rawAxes[1] = st.y;
    rawAxes[2] = st.rx;
    rawAxes[3] = st.ry;
    rawAxes[4] = st.rz;
    rightStickX = st.rx;
    rightStickY = st.ry;
    if (xinputRead) {
        leftTrigger = padXInputState.leftTrigger * 1000 / 255;
        rightTrigger = padXInputState.rightTrigger * 1000 / 255;
        return;
    }
    leftTrigger = rightTrigger = -1;
    if (gs.padTriggerMode != 1) return;
    // Digital triggers are buttons 7 and 8 of the DirectInput-style state.
    const bool leftDown = st.buttons[6] != 0;
    const bool rightDown = st.buttons[7] != 0;
    const int type = KitGetJoypadType(kInputPad);
    if (type >= 6 && type <= 9) {  // Switch controllers
        leftTrigger = leftDown ? 1000 : 0;
        rightTrigger = rightDown ? 1000 : 0;
    } else if (type >= 3 && type <= 5) {  // DualShock 3, 4, DualSense: analogue on Rx / Ry
        rightStickX = st.z;
        rightStickY = st.rz;
        leftTrigger = leftDown ? (st.rx + 1000) / 2 : 0;
        rightTrigger = rightDown ? (st.ry + 1000) / 2 : 0;
    } else {
        rightStickX = st.z;
        rightStickY = st.rz;
        leftTrigger = leftDown ? (st.rx != 0 ? st.rx : 1000) : 0;
        rightTrigger = rightDown ? (st.ry != 0 ? st.ry : 1000) : 0;
    }
}

void Game_Input::ResolveHat() {
    if (!padEnabled) {
        padState.pov[0] = hatRaw = hatLastCardinal = hatCardinal = -1;
        return;
    }
    hatRaw = padState.pov[0];
    if (hatRaw < 0) return;
    if (hatRaw % 9000 == 0) {
        if (hatRaw <= 27000) hatLastCardinal = hatCardinal = hatRaw;
        return;
    }
    if (hatRaw % 9000 != 4500) return;
    // A diagonal resolves to the straight direction that was not the last one.
    switch (hatRaw) {
    case 4500: hatCardinal = hatLastCardinal == 0 ? 9000 : 0; break;
    case 13500:
        hatCardinal = hatLastCardinal == 9000 ? 18000 : hatLastCardinal == 18000 ? 9000 : 18000;
        break;
    case 22500: hatCardinal = hatLastCardinal == 18000 ? 27000 : 18000; break;
    case 31500: hatCardinal = hatLastCardinal == 27000 ? 0 : hatLastCardinal == 0 ? 27000 : 0; break;
    default: break;
    }
}

void Game_Input::Update() {
    if (g_playerWaitDepth == 0) {
        UpdateDevices();
        if (replayNoticesDue_) {
            replayNoticesDue_ = false;
            ShowReplayNotices();
        }
        return;
    }
    // A wait of the player's own: every input counts, whatever the game switched
    // off, and the inputs the game simulated for its next frame (auto-input)
    // wait for that frame: they neither answer the wait nor are used up by it.
    const Enables game = TakeEnables();
    const Overrides simulated = TakeOverrides();
    Enables all{};
    std::memset(all.keys, 1, sizeof all.keys);
    all.decide = all.cancel = all.sub = all.up = all.down = all.left = all.right = all.mouse = all.pad = true;
    PutEnables(all);
    ClearOverrides();
    UpdateDevices();
    PutEnables(game);
    PutOverrides(simulated);
    if (replayNoticesDue_) {
        replayNoticesDue_ = false;
        ShowReplayNotices();
    }
}

void Game_Input::UpdateDevices() {
    // 1. A finished replay waits for the frame loop; a wait of the player's own
    // (a replay notice's box, an error box, a test-play view) reads the live
    // devices and neither plays nor records replay frames.
    const bool playerWait = showingReplayNotice_ || g_playerWaitDepth > 0;
    if (ReplayPlaying && ReplayFinished && !playerWait) return;
    const bool playback = ReplayPlaying && !playerWait;
    Game_State& gs = LiveGameState();
    Game_RunState& rs = RunState();

    // 2.
    ctrlHeld = shiftHeld = escapeHeld = false;
    const bool active = KitIsInitialized() && KitIsWindowActive();
    // 3. The dead zone, once the kit is up.
    if (!deadZoneSet_ && KitIsInitialized())
        deadZoneSet_ = KitSetJoypadDeadZone(kInputPad, kPadDeadZone) == 0;
    // 4.
    prevDecide = decide;
    prevCancel = cancel;
    prevSub = sub;
    prevExtra = extra;
    prevPadBits = padBits;
    padBits = 0;
    // 5. Pad buttons.
    bool xinputRead = false;
    ReadPad(active, &xinputRead);
    // 6.
    std::memcpy(prevKeyState, keyState, sizeof keyState);
    // 7. Focus: the window is not in front.
    if (!active) {
        rs.windowUnfocused = 1;
        rs.unfocusedSinceMs = KitGetTickMs();
    }
    // 8. Keyboard.
    std::memset(keyState, 0, sizeof keyState);
    if (KitGetAllKeyStates(rawKeyState) != 0) std::memset(rawKeyState, 0, sizeof rawKeyState);
    if (active)
        for (int i = 0; i < 256; ++i) keyState[i] = rawKeyState[i] != 0 ? 1 : 0;
    // 9. Time in the background.
    if (active && rs.windowUnfocused) {
        KitGetMouseWheel();
        rs.unfocusedTotalMs += TickDiffMs(KitGetTickMs(), rs.unfocusedSinceMs);
    }
    rs.windowUnfocused = 0;
    // 10, 11. Sticks, triggers and hat.
    ReadSticksAndTriggers(active, xinputRead, gs);
    ResolveHat();
    // 12, 13. Enables and simulated keys.
    for (int i = 0; i < 256; ++i) keyState[i] = ((keyState[i] && keyEnabled[i]) || forceKey[i]) ? 1 : 0;
    forceUp = forceUp || forceKey[keycode::UP];
    forceDown = forceDown || forceKey[keycode::DOWN];
    forceLeft = forceLeft || forceKey[keycode::LEFT];
    forceRight = forceRight || forceKey[keycode::RIGHT];
    simulatedEnter = forceKey[keycode::ENTER] != 0;
    // 15.
    prevDirection4 = direction4;
    prevDirection8 = direction8;
    prevVerticalDigit = verticalDigit;
    prevHorizontalDigit = horizontalDigit;
    prevUp = up;
    prevDown = down;
    prevLeft = left;
    prevRight = right;
    direction4 = direction8 = 0;
    up = down = left = right = false;
    // 16-18.
    if (playback) PlaybackBranch(active, gs);
    else LiveBranch(active, gs, !ReplayPlaying && !playerWait);
    // 19-25.
    ResolveDirections(gs);
    // 26.
    UpdateFunctionKeys(active);
    // 27, 28.
    CountHolds();
    activeBefore_[1] = activeBefore_[0];
    activeBefore_[0] = active;
    // 29.
    ClearOverrides();

    if (playback) replayNoticesDue_ = true;
}

void Game_Input::LiveBranch(bool active, const Game_State& gs, bool record) {
    // 17.1 Directions: keys, stick and hat.
    bool held[4] = {};
    DirectionSources(active, gs, held);
    up = forceUp || (upEnabled && held[0]);
    down = forceDown || (downEnabled && held[1]);
    left = forceLeft || (leftEnabled && held[2]);
    right = forceRight || (rightEnabled && held[3]);

    // 17.2 Mouse. A position not read this update starts from the last raw one.
    prevMouseLeft = mouseLeft;
    prevMouseRight = mouseRight;
    prevMouseMiddle = mouseMiddle;
    mouseLeft = mouseRight = mouseMiddle = false;
    mouseLeftPressed = mouseRightPressed = mouseMiddlePressed = false;
    const bool mouseRead = active && mouseEnabled;
    int x = rawMouseX, y = rawMouseY;
    if (mouseRead) GetGameMousePoint(&x, &y);
    if (forcedMouseX != kNoForcedValue) x = forcedMouseX;
    if (forcedMouseY != kNoForcedValue) y = forcedMouseY;
    const bool inside = x >= 0 && x <= ScreenWidth && y >= 0 && y <= ScreenHeight;
    // The buttons are taken in every update of the active window, counted or
    // not: a click made while the game does not read the mouse (switched off,
    // as in a cut-scene) is gone when it reads again, not a press then.
    const int taken = active ? KitGetMouseButtons() : 0;
    mouseButtonsTaken_ = taken;
    const int buttons = mouseRead ? taken : 0;
    auto button = [&](bool forced, int bit, bool before) {
        return forced || (mouseRead && (buttons & bit) != 0 && (inside || before));
    };
    mouseLeft = button(forceMouseLeft, kMouseLeftBit, prevMouseLeft);
    mouseRight = button(forceMouseRight, kMouseRightBit, prevMouseRight);
    mouseMiddle = button(forceMouseMiddle, kMouseMiddleBit, prevMouseMiddle);
    mouseLeftPressed = mouseLeft && !prevMouseLeft;
    mouseRightPressed = mouseRight && !prevMouseRight;
    mouseMiddlePressed = mouseMiddle && !prevMouseMiddle;
    if (forceWheel) {
        wheel = forcedWheelValue;
    } else if (mouseRead) {
        const int notches = KitGetMouseWheel();
        wheel = activeBefore_[0] && activeBefore_[1] ? notches : 0;
    } else {
        // Turns made while the game does not read the mouse go with them.
        if (active) KitGetMouseWheel();
        wheel = 0;
    }
    rawMouseX = x;
    rawMouseY = y;

    // 17.3 Cursor visibility (only while the game hides the cursor).
    if (gs.mouseCursorAlwaysShown == 0) {
        if (!active) {
            KitShowMouseCursor(1);
        } else if (y < -1 && !KitIsMouseCursorShown()) {
            KitShowMouseCursor(1);
        } else if (y >= 0 && KitIsMouseCursorShown()) {
            KitShowMouseCursor(0);
        }
    }

    // 17.4 Clamp to the screen (bounds included), then game pixels.
    mouseX = std::clamp(x, 0, std::max(0, ScreenWidth));
    mouseY = std::clamp(y, 0, std::max(0, ScreenHeight));
    if (ScreenScale >= 2) {
        mouseX /= ScreenScale;
        mouseY /= ScreenScale;
    }
    mouseMoveX = mouseX - prevMouseX;
    mouseMoveY = mouseY - prevMouseY;
    prevMouseX = mouseX;
    prevMouseY = mouseY;

    // 17.5 Modifiers.
    if (active) {
        ctrlHeld = keyState[keycode::LCTRL] || keyState[keycode::RCTRL];
        shiftHeld = keyState[keycode::LSHIFT] || keyState[keycode::RSHIFT];
        screenshotHeld = keyState[keycode::PRINT_SCREEN] || keyState[keycode::SCROLL_LOCK] ||
                         keyState[keycode::PAUSE];
        altHeld = keyState[keycode::LALT] || keyState[keycode::RALT];
        enterHeld = keyState[keycode::ENTER] != 0;
        windowsKeyHeld = rawKeyState[keycode::LWIN] || rawKeyState[keycode::RWIN];
    } else {
        ctrlHeld = shiftHeld = screenshotHeld = altHeld = enterHeld = windowsKeyHeld = false;
    }
    ctrlPressed = ctrlHeld && !live_.ctrl;
    shiftPressed = shiftHeld && !live_.shift;
    screenshotPressed = screenshotHeld && !live_.screenshot;
    enterPressed = enterHeld && !live_.enter;
    windowsKeyPressed = windowsKeyHeld && !live_.windowsKey;
    live_.ctrl = ctrlHeld;
    live_.shift = shiftHeld;
    live_.screenshot = screenshotHeld;
    live_.enter = enterHeld;
    live_.windowsKey = windowsKeyHeld;

    // 17.6 The four buttons: the configured key and pad bit add to fixed keys.
    decideRaw = forceDecide || (decideEnabled && DecideSources(gs));
    cancelRaw = forceCancel || (cancelEnabled && CancelSources(gs));
    subRaw = forceSub || (subEnabled && SubSources(gs));
    extraRaw = active && (padBits & kLeftTriggerButton) != 0;
    decideRawPressed = decideRaw && !live_.decideRaw;
    cancelRawPressed = cancelRaw && !live_.cancelRaw;
    subRawPressed = subRaw && !live_.subRaw;
    extraRawPressed = extraRaw && !live_.extraRaw;
    live_.decideRaw = decideRaw;
    live_.cancelRaw = cancelRaw;
    live_.subRaw = subRaw;
    live_.extraRaw = extraRaw;
    escapeHeld = keyState[keycode::ESCAPE] != 0;
    escapePressed = escapeHeld && !live_.escape;
    live_.escape = escapeHeld;
    decide = decideRaw;
    cancel = cancelRaw;
    sub = subRaw;
    extra = extraRaw;

    // 17.7 The replay record.
    if (record) GameReplay().Record(ReplayKeys{up, down, left, right, decide, cancel, sub, extra});
}

void Game_Input::DirectionSources(bool active, const Game_State& gs, bool held[4]) const {
    const int angle = StickAngle(stickX, stickY);
    const bool stick = active && gs.padStickEnabled && StickDeflection(stickX, stickY) >= kStickDeflection;
    const bool hat = povTrusted && gs.padPovEnabled && hatRaw >= 0;
    auto source = [&](int key1, int key2, bool stickIn, bool hatIn) {
        return (active && (keyState[key1] || keyState[key2])) || (stick && stickIn) || (hat && hatIn);
    };
    held[0] = source(keycode::UP, keycode::NUMPAD8, InRange(angle, 2025, 3375),
                     InRange(hatRaw, 0, 4500) || InRange(hatRaw, 31500, 36000));
    held[1] = source(keycode::DOWN, keycode::NUMPAD2, InRange(angle, 225, 1575), InRange(hatRaw, 13500, 22500));
    held[2] = source(keycode::LEFT, keycode::NUMPAD4, InRange(angle, 1125, 2475), InRange(hatRaw, 22500, 31500));
    held[3] = source(keycode::RIGHT, keycode::NUMPAD6, InRange(angle, 0, 675) || InRange(angle, 2925, 3599),
                     InRange(hatRaw, 4500, 13500));
}

bool Game_Input::DecideSources(const Game_State& gs) const { return DecideSourcesOf(keyState, padBits, gs); }

bool Game_Input::CancelSources(const Game_State& gs) const { return CancelSourcesOf(keyState, padBits, gs); }

namespace {
bool ConfiguredKeyOf(const uint8_t keys[256], int32_t keyCode) {
    const int s = ScanCodeOfKeyCode(keyCode);
    return s >= 0 && s < 256 && keys[s] != 0;
}
}  // namespace

bool Game_Input::DecideSourcesOf(const uint8_t keys[256], int32_t pad, const Game_State& gs) const {
    return (pad & gs.decidePadBits) != 0 || ConfiguredKeyOf(keys, gs.decideKeyCode) || keys[keycode::ENTER] ||
           keys[keycode::SPACE] || keys[keycode::NUMPAD_ENTER];
}

bool Game_Input::CancelSourcesOf(const uint8_t keys[256], int32_t pad, const Game_State& gs) const {
    return (pad & gs.cancelPadBits) != 0 || ConfiguredKeyOf(keys, gs.cancelKeyCode) || keys[keycode::NUMPAD0] ||
           keys[keycode::INSERT] || keys[keycode::ESCAPE] || keys[keycode::BACKSPACE];
}

bool Game_Input::SubSources(const Game_State& gs) const {
    return (padBits & gs.subPadBits) != 0 || keyState[keycode::LSHIFT] || keyState[keycode::RSHIFT] ||
           ConfiguredKey(gs.subKeyCode);
}

void Game_Input::PlaybackBranch(bool active, const Game_State& gs) {
    // The mouse, the wheel and the modifiers keep their last live values, but
    // none of their edges or turns stands for this frame: a click, a wheel
    // turn or an Escape of the frame before the replay began would otherwise
    // be new again in every replayed frame. The clicks and turns made during
    // the replay are taken and dropped, as while the game has the mouse off:
    // the first live frame after it does not see them.
    if (active) {
        KitGetMouseButtons();
        KitGetMouseWheel();
    }
    mouseLeftPressed = mouseRightPressed = mouseMiddlePressed = false;
    wheel = 0;
    mouseMoveX = mouseMoveY = 0;
    ctrlPressed = shiftPressed = screenshotPressed = enterPressed = escapePressed = windowsKeyPressed = false;
    // The raw buttons stay live (they speed up or stop the playback); no
    // simulated inputs and no enables apply to them here.
    decideRaw = (padBits & gs.decidePadBits) != 0 || ConfiguredKey(gs.decideKeyCode) ||
                keyState[keycode::ENTER] || keyState[keycode::SPACE];
    cancelRaw = (padBits & gs.cancelPadBits) != 0 || ConfiguredKey(gs.cancelKeyCode) ||
                keyState[keycode::NUMPAD0] || keyState[keycode::INSERT] || keyState[keycode::KANJI] ||
                keyState[keycode::ESCAPE] || keyState[keycode::BACKSPACE];
    subRaw = (padBits & gs.subPadBits) != 0 || keyState[keycode::LSHIFT] || keyState[keycode::RSHIFT] ||
             ConfiguredKey(gs.subKeyCode);
    extraRaw = false;
    decideRawPressed = decideRaw && !live_.decideRaw;
    cancelRawPressed = cancelRaw && !live_.cancelRaw;
    subRawPressed = subRaw && !live_.subRaw;
    extraRawPressed = false;

    const ReplayKeys k = GameReplay().ReplayNextKeys();
    up = k.up;
    down = k.down;
    left = k.left;
    right = k.right;
    decide = k.decide;
    cancel = k.cancel;
    sub = k.sub;
    extra = k.extra;
}

void Game_Input::ResolveDirections(const Game_State& gs) {
    // 19. Edges of the buttons in force.
    decidePressed = decide && !prevDecide;
    cancelPressed = cancel && !prevCancel;
    subPressed = sub && !prevSub;
    extraPressed = extra && !prevExtra;
    decideRepeatFrames = decide ? decideRepeatFrames + 1 : 0;
    cancelRepeatFrames = cancel ? cancelRepeatFrames + 1 : 0;
    // 20.
    ++directionRepeatFrames_;

    // 21. Vertical and horizontal latches: a newly held direction takes its
    // axis; a released one hands it to the other direction when that is held.
    auto latch = [](bool first, bool firstBefore, bool second, bool secondBefore, bool& latchFirst,
                    bool& latchSecond) {
        if (first && !firstBefore) {
            latchFirst = true;
            latchSecond = false;
        } else if (!first) {
            latchFirst = false;
            if (second) latchSecond = true;
        }
        if (second && !secondBefore) {
            latchSecond = true;
            latchFirst = false;
        } else if (!second) {
            latchSecond = false;
            if (first) latchFirst = true;
        }
    };
    latch(up, prevUp, down, prevDown, latchUp, latchDown);
    latch(left, prevLeft, right, prevRight, latchLeft, latchRight);

    // 22. Digits.
    DigitsFromLatches();
    if (!latchUp && !latchDown && !latchLeft && !latchRight) directionRepeatFrames_ = 0;
    if (direction8 != prevDirection8) directionRepeatFrames_ = 0;

    // 23. The 4-way latch, in the order up, down, left, right.
    const bool held[4] = {up, down, left, right};
    const bool before[4] = {prevUp, prevDown, prevLeft, prevRight};
    bool* four[4] = {&fourWayUp, &fourWayDown, &fourWayLeft, &fourWayRight};
    static constexpr int kFallback[4][3] = {{1, 2, 3}, {0, 2, 3}, {3, 0, 1}, {2, 0, 1}};
    for (int d = 0; d < 4; ++d) {
        if (held[d] && !before[d]) {
            for (int o = 0; o < 4; ++o) *four[o] = o == d;
        } else if (!held[d]) {
            *four[d] = false;
            if (!fourWayUp && !fourWayDown && !fourWayLeft && !fourWayRight) {
                for (int o : kFallback[d]) {
                    if (held[o]) {
                        *four[o] = true;
                        break;
                    }
                }
            }
        }
    }
    direction4 = fourWayUp ? 8 : fourWayDown ? 2 : fourWayLeft ? 4 : fourWayRight ? 6 : 0;

    // 24. New directions.
    upPressed = up && !prevUp;
    downPressed = down && !prevDown;
    leftPressed = left && !prevLeft;
    rightPressed = right && !prevRight;
    newDirection = 0;
    if (upPressed) newDirection = 8;
    if (downPressed) newDirection = 2;
    if (leftPressed) newDirection = 4;
    if (rightPressed) newDirection = 6;
    newDirectionRepeat = newDirection;
    changedDirection8 = direction8 != prevDirection8 ? direction8 : 0;
    changedDirection8Repeat = changedDirection8;
    newVerticalDigit = (latchUp && upPressed) || (latchDown && downPressed) ? verticalDigit : 0;
    newVerticalDigitRepeat = newVerticalDigit;
    newHorizontalDigit = (latchLeft && leftPressed) || (latchRight && rightPressed) ? horizontalDigit : 0;
    newHorizontalDigitRepeat = newHorizontalDigit;

    // 25. Key repeat, in updates scaled by the frame multiplier.
    const int multiplier = std::max(1, FrameMultiplier);
    const int delay = std::max(1, gs.keyRepeatDelay / multiplier);
    const int interval = std::max(1, gs.keyRepeatInterval / multiplier);
    decideRepeatPulse = RepeatFires(decideRepeatFrames, delay, interval) ? 1 : 0;
    cancelRepeatPulse = RepeatFires(cancelRepeatFrames, delay, interval) ? 1 : 0;
    if (RepeatFires(directionRepeatFrames_, delay, interval)) {
        newDirectionRepeat = direction4;
        changedDirection8Repeat = direction8;
        newVerticalDigitRepeat = verticalDigit;
        newHorizontalDigitRepeat = horizontalDigit;
    }
}

void Game_Input::DigitsFromLatches() {
    verticalDigit = latchUp ? 8 : latchDown ? 2 : 0;
    horizontalDigit = latchLeft ? 4 : latchRight ? 6 : 0;
    if (latchUp) direction8 = latchLeft ? 7 : latchRight ? 9 : 8;
    else if (latchDown) direction8 = latchLeft ? 1 : latchRight ? 3 : 2;
    else direction8 = horizontalDigit;
}

void Game_Input::UpdateFunctionKeys(bool active) {
    struct FKey { bool* held; bool* pressed; int scanCode; };
    const FKey keys[11] = {
        {&f2Held, &f2Pressed, 60},  {&f3Held, &f3Pressed, 61},  {&f4Held, &f4Pressed, 62},
        {&f5Held, &f5Pressed, 63},  {&f6Held, &f6Pressed, 64},  {&f7Held, &f7Pressed, 65},
        {&f8Held, &f8Pressed, 66},  {&f9Held, &f9Pressed, 67},  {&f10Held, &f10Pressed, 68},
        {&f11Held, &f11Pressed, keycode::F11}, {&f12Held, &f12Pressed, keycode::F12},
    };
    for (int i = 0; i < 11; ++i) {
        const int s = keys[i].scanCode;
        const bool held = active ? (keyState[s] != 0 || forceKey[s] != 0) : forceKey[s] != 0;
        *keys[i].held = held;
        *keys[i].pressed = held && !fHeldBefore_[i];
        if (s == keycode::F10) f10Released = !held && fHeldBefore_[i];
        fHeldBefore_[i] = held;
    }
}

void Game_Input::CountHolds() {
    decideHoldFrames = Count(decideHoldFrames, decide);
    cancelHoldFrames = Count(cancelHoldFrames, cancel);
    subHoldFrames = Count(subHoldFrames, sub);
    extraHoldFrames = Count(extraHoldFrames, extra);
    direction4HoldFrames = Count(direction4HoldFrames, direction4 != 0);
    direction8HoldFrames = Count(direction8HoldFrames, direction8 != 0);
    upHoldFrames = Count(upHoldFrames, up);
    downHoldFrames = Count(downHoldFrames, down);
    leftHoldFrames = Count(leftHoldFrames, left);
    rightHoldFrames = Count(rightHoldFrames, right);
    verticalHoldFrames = Count(verticalHoldFrames, verticalDigit != 0);
    horizontalHoldFrames = Count(horizontalHoldFrames, horizontalDigit != 0);
    mouseLeftHoldFrames = Count(mouseLeftHoldFrames, mouseLeft);
    mouseRightHoldFrames = Count(mouseRightHoldFrames, mouseRight);
    mouseMiddleHoldFrames = Count(mouseMiddleHoldFrames, mouseMiddle);
    for (int i = 0; i < 256; ++i) {
        keyState[i] = ((keyState[i] && keyEnabled[i]) || forceKey[i]) ? 1 : 0;
        keyHoldFrames[i] = Count(keyHoldFrames[i], keyState[i] != 0);
    }
    for (int k = 0; k < 20; ++k)
        padButtonHoldFrames[k] = Count(padButtonHoldFrames[k], (static_cast<uint32_t>(padBits) & (16u << k)) != 0);
}

void Game_Input::ShowReplayNotices() {
    std::vector<std::string> notices = GameReplay().TakeNotices();
    if (notices.empty()) return;
    // The box's wait loop updates this object with the live devices, and its
    // end uses up what was pressed in it, as every box does.
    const Game_Input frame = *this;
    showingReplayNotice_ = true;
    for (const std::string& text : notices) ShowErrorBox(true, text);
    showingReplayNotice_ = false;
    // The data ran out: no replayed frame follows (the main loop ends the
    // replay and starts the new game, whose first update is live). The input
    // stays as the box left it: the key held to answer it is no fresh press
    // there. (Putting the frame back made it one: the next update compared the
    // held key with the replayed frame's, in which nothing was down.)
    if (ReplayFinished) return;
    // The playback goes on (a seed check failed): the frame keeps its replayed
    // buttons and directions, while the devices stand as the box's last update
    // left them, its presses used up.
    const Game_Input after = *this;
    *this = frame;
    TakeDevicesFrom(after);
}

void Game_Input::TakeDevicesFrom(const Game_Input& o) {
    std::memcpy(keyState, o.keyState, sizeof keyState);
    std::memcpy(rawKeyState, o.rawKeyState, sizeof rawKeyState);
    std::memcpy(prevKeyState, o.prevKeyState, sizeof prevKeyState);
    std::memcpy(keyHoldFrames, o.keyHoldFrames, sizeof keyHoldFrames);
    live_ = o.live_;
    std::memcpy(fHeldBefore_, o.fHeldBefore_, sizeof fHeldBefore_);
    f2Held = o.f2Held, f3Held = o.f3Held, f4Held = o.f4Held, f5Held = o.f5Held, f6Held = o.f6Held;
    f7Held = o.f7Held, f8Held = o.f8Held, f9Held = o.f9Held, f10Held = o.f10Held, f11Held = o.f11Held;
    f12Held = o.f12Held;
    UseUpFunctionKeyPresses();
    ctrlHeld = o.ctrlHeld, shiftHeld = o.shiftHeld, altHeld = o.altHeld, screenshotHeld = o.screenshotHeld;
    enterHeld = o.enterHeld, escapeHeld = o.escapeHeld, windowsKeyHeld = o.windowsKeyHeld;
    ctrlPressed = shiftPressed = screenshotPressed = enterPressed = escapePressed = windowsKeyPressed = false;
    decideRaw = o.decideRaw, cancelRaw = o.cancelRaw, subRaw = o.subRaw, extraRaw = o.extraRaw;
    decideRawPressed = cancelRawPressed = subRawPressed = extraRawPressed = false;
    mouseLeft = o.mouseLeft, mouseRight = o.mouseRight, mouseMiddle = o.mouseMiddle;
    prevMouseLeft = o.prevMouseLeft, prevMouseRight = o.prevMouseRight, prevMouseMiddle = o.prevMouseMiddle;
    mouseLeftPressed = mouseRightPressed = mouseMiddlePressed = false;
    mouseLeftHoldFrames = o.mouseLeftHoldFrames, mouseRightHoldFrames = o.mouseRightHoldFrames;
    mouseMiddleHoldFrames = o.mouseMiddleHoldFrames;
    mouseButtonsTaken_ = o.mouseButtonsTaken_;
    padBits = o.padBits, prevPadBits = o.prevPadBits;
    std::memcpy(padButtonHoldFrames, o.padButtonHoldFrames, sizeof padButtonHoldFrames);
    std::memcpy(activeBefore_, o.activeBefore_, sizeof activeBefore_);
}

Game_Input::Overrides Game_Input::TakeOverrides() const {
    Overrides o{};
    o.decide = forceDecide;
    o.cancel = forceCancel;
    o.sub = forceSub;
    o.up = forceUp;
    o.down = forceDown;
    o.left = forceLeft;
    o.right = forceRight;
    std::memcpy(o.keys, forceKey, sizeof o.keys);
    o.mouseLeft = forceMouseLeft;
    o.mouseMiddle = forceMouseMiddle;
    o.mouseRight = forceMouseRight;
    o.wheel = forceWheel;
    o.mouseX = forcedMouseX;
    o.mouseY = forcedMouseY;
    o.wheelValue = forcedWheelValue;
    o.any = anyForced;
    return o;
}

void Game_Input::PutOverrides(const Overrides& o) {
    forceDecide = o.decide;
    forceCancel = o.cancel;
    forceSub = o.sub;
    forceUp = o.up;
    forceDown = o.down;
    forceLeft = o.left;
    forceRight = o.right;
    std::memcpy(forceKey, o.keys, sizeof forceKey);
    forceMouseLeft = o.mouseLeft;
    forceMouseMiddle = o.mouseMiddle;
    forceMouseRight = o.mouseRight;
    forceWheel = o.wheel;
    forcedMouseX = o.mouseX;
    forcedMouseY = o.mouseY;
    forcedWheelValue = o.wheelValue;
    anyForced = o.any;
}

Game_Input::Enables Game_Input::TakeEnables() const {
    Enables e{};
    std::memcpy(e.keys, keyEnabled, sizeof e.keys);
    e.decide = decideEnabled;
    e.cancel = cancelEnabled;
    e.sub = subEnabled;
    e.up = upEnabled;
    e.down = downEnabled;
    e.left = leftEnabled;
    e.right = rightEnabled;
    e.mouse = mouseEnabled;
    e.pad = padEnabled;
    return e;
}

void Game_Input::PutEnables(const Enables& e) {
    std::memcpy(keyEnabled, e.keys, sizeof keyEnabled);
    decideEnabled = e.decide;
    cancelEnabled = e.cancel;
    subEnabled = e.sub;
    upEnabled = e.up;
    downEnabled = e.down;
    leftEnabled = e.left;
    rightEnabled = e.right;
    mouseEnabled = e.mouse;
    padEnabled = e.pad;
}

Game_Input::MouseSpot Game_Input::TakeMouseSpot() const {
    return MouseSpot{mouseX, mouseY, prevMouseX, prevMouseY, rawMouseX, rawMouseY};
}

void Game_Input::ApplyGameEnablesAfterWait(const MouseSpot& before) {
    for (int i = 0; i < 256; ++i) {
        if (keyEnabled[i]) continue;
        keyState[i] = 0;
        keyHoldFrames[i] = 0;
    }
    if (!padEnabled) {
        padBits = 0;
        padState = KitPadState{};
        padState.pov[0] = -1;
        stickX = stickY = rightStickX = rightStickY = axisZ = 0;
        leftTrigger = rightTrigger = -1;
        hatRaw = hatLastCardinal = hatCardinal = -1;
        std::fill(std::begin(padButtonHoldFrames), std::end(padButtonHoldFrames), 0);
    }
    if (!mouseEnabled) {
        mouseX = before.x;
        mouseY = before.y;
        prevMouseX = before.prevX;
        prevMouseY = before.prevY;
        rawMouseX = before.rawX;
        rawMouseY = before.rawY;
        mouseLeft = mouseRight = mouseMiddle = false;
        mouseLeftHoldFrames = mouseRightHoldFrames = mouseMiddleHoldFrames = 0;
    }
    // Modifiers follow the keys the game allows.
    ctrlHeld = ctrlHeld && (keyState[keycode::LCTRL] || keyState[keycode::RCTRL]);
    shiftHeld = shiftHeld && (keyState[keycode::LSHIFT] || keyState[keycode::RSHIFT]);
    altHeld = altHeld && (keyState[keycode::LALT] || keyState[keycode::RALT]);
    screenshotHeld = screenshotHeld && (keyState[keycode::PRINT_SCREEN] || keyState[keycode::SCROLL_LOCK] ||
                                        keyState[keycode::PAUSE]);
    enterHeld = enterHeld && keyState[keycode::ENTER];
    escapeHeld = escapeHeld && keyState[keycode::ESCAPE];
    // A replay gives the buttons and directions in force; they stay as replayed.
    if (ReplayPlaying) return;
    const Game_State& gs = LiveGameState();
    decide = decideRaw = decideEnabled && DecideSources(gs);
    cancel = cancelRaw = cancelEnabled && CancelSources(gs);
    sub = subRaw = subEnabled && SubSources(gs);
    if (!decide) decideHoldFrames = decideRepeatFrames = 0;
    if (!cancel) cancelHoldFrames = cancelRepeatFrames = 0;
    if (!sub) subHoldFrames = 0;
    bool held[4] = {};
    DirectionSources(activeBefore_[0], gs, held);
    const bool enabled[4] = {upEnabled, downEnabled, leftEnabled, rightEnabled};
    bool* direction[4] = {&up, &down, &left, &right};
    bool* latch[4] = {&latchUp, &latchDown, &latchLeft, &latchRight};
    bool* four[4] = {&fourWayUp, &fourWayDown, &fourWayLeft, &fourWayRight};
    int32_t* holds[4] = {&upHoldFrames, &downHoldFrames, &leftHoldFrames, &rightHoldFrames};
    for (int d = 0; d < 4; ++d) {
        if (!*direction[d] || (enabled[d] && held[d])) continue;
        *direction[d] = *latch[d] = *four[d] = false;
        *holds[d] = 0;
    }
    DigitsFromLatches();
    direction4 = fourWayUp ? 8 : fourWayDown ? 2 : fourWayLeft ? 4 : fourWayRight ? 6 : 0;
    if (direction4 == 0) direction4HoldFrames = 0;
    if (direction8 == 0) direction8HoldFrames = 0;
    if (verticalDigit == 0) verticalHoldFrames = 0;
    if (horizontalDigit == 0) horizontalHoldFrames = 0;
}

void Game_Input::UseUpPresses() {
    // What the readers of edges compare against becomes what is held now: the
    // key, pad and mouse-button scans of the key-input command, the buttons'
    // and the directions' press and release edges see no change until the
    // next update.
    std::memcpy(prevKeyState, keyState, sizeof prevKeyState);
    prevPadBits = padBits;
    prevDecide = decide;
    prevCancel = cancel;
    prevSub = sub;
    prevExtra = extra;
    prevMouseLeft = mouseLeft;
    prevMouseRight = mouseRight;
    prevMouseMiddle = mouseMiddle;
    prevUp = up;
    prevDown = down;
    prevLeft = left;
    prevRight = right;
    prevDirection4 = direction4;
    prevDirection8 = direction8;
    prevVerticalDigit = verticalDigit;
    prevHorizontalDigit = horizontalDigit;
    decidePressed = cancelPressed = subPressed = extraPressed = false;
    decideRawPressed = cancelRawPressed = subRawPressed = extraRawPressed = false;
    mouseLeftPressed = mouseRightPressed = mouseMiddlePressed = false;
    upPressed = downPressed = leftPressed = rightPressed = false;
    newDirection = newDirectionRepeat = 0;
    changedDirection8 = changedDirection8Repeat = 0;
    newVerticalDigit = newVerticalDigitRepeat = 0;
    newHorizontalDigit = newHorizontalDigitRepeat = 0;
    ctrlPressed = shiftPressed = screenshotPressed = enterPressed = escapePressed = false;
    decideRepeatPulse = cancelRepeatPulse = 0;
    wheel = 0;
    mouseMoveX = mouseMoveY = 0;
    simulatedEnter = false;
}

void Game_Input::UseUpFunctionKeyPresses() {
    f2Pressed = f3Pressed = f4Pressed = f5Pressed = f6Pressed = f7Pressed = false;
    f8Pressed = f9Pressed = f10Pressed = f11Pressed = f12Pressed = false;
    f10Released = false;
    windowsKeyPressed = false;
}

PlayerWaitInput::PlayerWaitInput() {
    if (g_playerWaitDepth++ == 0) g_mouseBeforeWait = GameInput().TakeMouseSpot();
}

PlayerWaitInput::~PlayerWaitInput() {
    Game_Input& in = GameInput();
    if (--g_playerWaitDepth == 0) {
        in.ApplyGameEnablesAfterWait(g_mouseBeforeWait);
        // What was typed in the wait (the keys that answered it among them)
        // does not reach a text entry open behind it.
        KitDropTypedText();
    }
    in.UseUpPresses();
}

bool InPlayerWait() { return g_playerWaitDepth > 0; }

namespace {
// What the innermost box told the kit about its held-over keys.
bool g_boxAnswerHeldOver = false;
}  // namespace

BoxAnswerInput::BoxAnswerInput() : heldOverBefore_(g_boxAnswerHeldOver) {
    const Game_Input& in = GameInput();
    // As the kit reported them at the last update, whatever the game lets
    // through: a key or button the game has switched off still answers no box
    // that appears while it is down.
    for (int i = 0; i < 256; ++i) heldOverKeys_[i] = in.rawKeyState[i] != 0 ? 1 : 0;
    heldOverPad_ = in.padBits;
    heldOverMouse_ = in.mouseButtonsTaken_ | (in.mouseLeft ? kMouseLeftBit : 0) | (in.mouseRight ? kMouseRightBit : 0);
    NoteHeldOver();
}

BoxAnswerInput::~BoxAnswerInput() {
    g_boxAnswerHeldOver = heldOverBefore_;
    KitNoteBoxAnswerHeldOver(heldOverBefore_);
}

void BoxAnswerInput::NoteHeldOver() {
    // Only the keys and buttons that answer or leave a box matter here: a
    // held direction or modifier does not keep the headless policy waiting.
    const Game_Input& in = GameInput();
    const Game_State& gs = LiveGameState();
    const bool held = in.DecideSourcesOf(heldOverKeys_, heldOverPad_, gs) ||
                      in.CancelSourcesOf(heldOverKeys_, heldOverPad_, gs) || heldOverKeys_[keycode::F11] ||
                      heldOverKeys_[keycode::F12] || (heldOverMouse_ & (kMouseLeftBit | kMouseRightBit)) != 0;
    g_boxAnswerHeldOver = held;
    KitNoteBoxAnswerHeldOver(held);
}

void BoxAnswerInput::Update() {
    const Game_Input& in = GameInput();
    const Game_State& gs = LiveGameState();
    // Inside the wait the key states are the devices' (every enable on, no
    // simulated input): what was held over and is up now is let go for good.
    uint8_t fresh[256];
    for (int i = 0; i < 256; ++i) {
        if (!in.keyState[i]) heldOverKeys_[i] = 0;
        fresh[i] = in.keyState[i] && !heldOverKeys_[i] ? 1 : 0;
    }
    heldOverPad_ &= in.padBits;
    const int32_t pad = in.padBits & ~heldOverPad_;
    const int mouse = (in.mouseLeft ? kMouseLeftBit : 0) | (in.mouseRight ? kMouseRightBit : 0);
    heldOverMouse_ &= mouse;
    const int freshMouse = mouse & ~heldOverMouse_;
    auto edge = [](bool now, bool& held, bool& pressed) {
        pressed = now && !held;
        held = now;
    };
    edge(in.DecideSourcesOf(fresh, pad, gs), decide, decidePressed);
    edge(in.CancelSourcesOf(fresh, pad, gs), cancel, cancelPressed);
    edge(fresh[keycode::ESCAPE] != 0, escape, escapePressed);
    edge((freshMouse & kMouseLeftBit) != 0, mouseLeft, mouseLeftPressed);
    edge((freshMouse & kMouseRightBit) != 0, mouseRight, mouseRightPressed);
    f11 = fresh[keycode::F11] != 0;
    f12 = fresh[keycode::F12] != 0;
    NoteHeldOver();
}

Game_Input& GameInput() {
    if (!g_input) g_input = std::make_unique<Game_Input>();
    return *g_input;
}

void ResetGameInput() {
    g_input = std::make_unique<Game_Input>();
    InstallInputSystemVarServices();
}

void InstallInputSystemVarServices() {
    SystemVarServices& sv = SysVarServices();
    // Entries 52..54 and strings 1..3 name the pad, 55..57 and 4..6 the keyboard.
    sv.getKeyConfig = [](int entry, bool pad) { return GetKeyConfig(entry, !pad); };
    sv.setKeyConfig = [](int entry, bool pad, int value) { SetKeyConfig(value, entry, !pad); };
    sv.keyConfigName = [](int entry, bool pad) { return KeyConfigName(entry, !pad); };
    sv.mouseX = [] { return GameInput().mouseX; };
    sv.mouseY = [] { return GameInput().mouseY; };
    // Writes move the cursor (game pixels times the screen scale) and become
    // the position of this frame, so no movement is seen for them.
    sv.setMouse = [](int x, int y) {
        Game_Input& in = GameInput();
        const int scale = std::max(1, ScreenScale);
        KitSetMousePosition(x * scale, y * scale);
        in.mouseX = in.prevMouseX = x;
        in.mouseY = in.prevMouseY = y;
        in.rawMouseX = x * scale;
        in.rawMouseY = y * scale;
    };
    sv.applyMouseCursor = [](int shownValue) {
        const bool active = KitIsInitialized() && KitIsWindowActive();
        KitShowMouseCursor(GameInput().mouseY >= 0 && active ? shownValue : 1);
    };
}

void DestroyGameInput() { g_input.reset(); }
