// Key input (code 123): one value of an input device into a variable, read once
// or waited for; automatic input (125) and input enables (126), which write the
// input state's one-update forced inputs and its enable switches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/screen.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "input/input.h"
#include "input/key_scan.h"
#include "interp/interpreter.h"
#include "platform/kit_system.h"

namespace {

// Turns one recorded key-input command into a number in a variable, and lets two other commands
// write into the same Game_Input that the readers take their values from. CommandKeyInput decodes
// the flags and either arms waitKeyInput or runs KeyInputStep at once. KeyInputStep decodes the
// command again from the command list, so a wait needs little saved state, then picks a reader by
// device kind and stores the result. For kind 0 the buttons are tried before the directions, and
// the button stage hands its repeat flag on to the direction stage.
constexpr int32_t kNothing = 2000000000;

// Modes 0 and 1 ask for the present state, 2 for a new press, 3 for a release and 4 for the number
// of frames held. The axis, hat and touch readers take only `sub`, which picks the value within
// the device.
struct KeyRead {
    int mode = 0, sub = 0;
    bool waiting = false;
    bool decide = false, cancel = false, sub_ = false;  // buttons selected (bits 4, 5, 6)
};

// Angle of a stick in tenths of a degree: 0 right, 900 down, 1800 left, 2700 up.
int StickAngle(int h, int w) {
    // A centred stick has no angle and gives 0, the same number as full right; StickDistance tells
    // the two apart.
    if (h == 0 && w == 0) return 0;
    // The y value is negated so that atan2 measures from straight up. Full right (h 1000, w 0)
    // gives pi/2, so about -900 here, and 2700 + 900 wraps to 0. The divisor lies just below pi,
    // so whole angles end slightly past their number and survive the truncation.
    const double a = std::atan2(static_cast<double>(h), static_cast<double>(-w)) / -3.1415926535 * 1800.0;
    const int t = static_cast<int>(std::trunc(a));
    // t lies between -1800 and 1800, so the difference is 900 to 4500 and the remainder is never
    // negative.
    return (2700 - t) % 3600;
}

int StickDistance(int h, int w) {
    // Squaring in double keeps large axis values from overflowing int. The root is cut, not
    // rounded: 300 and 400 give 500, 1 and 1 give 1.
    return static_cast<int>(std::sqrt(static_cast<double>(h) * h + static_cast<double>(w) * w));
}

int MouseValue(const Game_Input& in, const KeyRead& r) {
    switch (r.sub) {
    case 0: break;
    case 1: return in.mouseX;
    case 2: return in.mouseY;
    case 3: return in.wheel;
    default: return 0;
    }
    // The row order is also the priority: with several buttons hit in one update, left (20) wins
    // over right (21) and middle (22).
    struct Button { bool selected, held, before, pressed; int frames, value; };
    const Button buttons[3] = {
        {r.decide, in.mouseLeft, in.prevMouseLeft, in.mouseLeftPressed, in.mouseLeftHoldFrames, 20},
        {r.cancel, in.mouseRight, in.prevMouseRight, in.mouseRightPressed, in.mouseRightHoldFrames, 21},
        {r.sub_, in.mouseMiddle, in.prevMouseMiddle, in.mouseMiddlePressed, in.mouseMiddleHoldFrames, 22},
    };
    // Hold time is a plain count, not a button number, and is taken over the selected buttons
    // only. A waiting read skips this and answers with the pressed button instead.
    if (!r.waiting && r.mode == 4) {
        int longest = 0;
        for (const Button& b : buttons)
            if (b.selected) longest = std::max(longest, b.frames);
        return longest;
    }
    for (const Button& b : buttons) {
        if (!b.selected) continue;
        bool hit = false;
        // A wait looks for a fresh press whatever the mode says, so a button still held from
        // before does not end it at once.
        if (r.waiting) hit = b.pressed;
        else if (r.mode <= 1) hit = b.held;
        else if (r.mode == 2) hit = b.held && !b.before;
        else if (r.mode == 3) hit = !b.held && b.before;
        if (hit) return b.value;
    }
    return 0;
}

int AxisValue(const Game_Input& in, int sub) {
    switch (sub) {
    case 1: return in.stickY;
    case 2: return in.stickX;
    // The angle and distance helpers take the horizontal value first, while subs 1 and 2 (and 5
    // and 6) give the vertical one first.
    case 3: return StickAngle(in.stickX, in.stickY);
    case 4: return StickDistance(in.stickX, in.stickY);
    case 5: return in.rightStickY;
    case 6: return in.rightStickX;
    case 7: return StickAngle(in.rightStickX, in.rightStickY);
    case 8: return StickDistance(in.rightStickX, in.rightStickY);
    case 9: return in.leftTrigger;
    case 10: return in.rightTrigger;
    case 11: return in.axisZ;
    case 12: return in.rawAxes[2];
    case 13: return in.rawAxes[3];
    case 14: return in.rawAxes[4];
    default: return 0;
    }
}

int HatValue(const Game_Input& in, int sub) {
    const int raw = in.hatRaw;
    // -1 is the centred hat. It has to leave here, since the `raw <= 4500` test of `up` would
    // accept it.
    if (raw == -1) return 0;
    // The ranges include both ends, so a diagonal belongs to two directions: 4500 (up-right) gives
    // 8 for sub 3 and 6 for sub 6.
    auto up = [&] { return raw <= 4500 || raw >= 31500; };
    auto down = [&] { return raw >= 13500 && raw <= 22500; };
    auto left = [&] { return raw >= 22500 && raw <= 31500; };
    auto right = [&] { return raw >= 4500 && raw <= 13500; };
    switch (sub) {
    case 1:
        switch (in.hatCardinal) {
        case 0: return 8;
        case 9000: return 6;
        case 18000: return 2;
        case 27000: return 4;
        default: return 0;
        }
    // Only the eight exact angles count here; a value between them gives 0, unlike the ranges of
    // subs 3 to 8.
    case 2:
        switch (raw) {
        case 0: return 8;
        case 4500: return 9;
        case 9000: return 6;
        case 13500: return 3;
        case 18000: return 2;
        case 22500: return 1;
        case 27000: return 4;
        case 31500: return 7;
        default: return 0;
        }
    case 3: return up() ? 8 : 0;
    case 4: return down() ? 2 : 0;
    case 5: return left() ? 4 : 0;
    case 6: return right() ? 6 : 0;
    // The digits follow the number pad: 8 up, 2 down, 4 left, 6 right, with 7, 9, 1 and 3 on the
    // diagonals.
    case 7: return down() ? 2 : up() ? 8 : 0;
    case 8: return left() ? 4 : right() ? 6 : 0;
    default: return 0;
    }
}

// The standard buttons (decide 10, cancel 11, sub 12); `block` is the
// repeat-block flag the direction stage reads; `done` is set when a hit must be
// stored without the direction stage.
int ButtonStage(const Game_Input& in, const Game_State& gs, const KeyRead& r, bool* block) {
    switch (r.mode) {
    case 0:
    case 1: {
        if (r.decide) {
            // A wait takes a fresh press, or a repeat pulse when value59 is 1; a single read takes
            // the held state.
            const bool hit = r.waiting ? (in.decidePressed || (gs.value59 == 1 && in.decideRepeatPulse == 1))
                                       : in.decide;
            // This comes before the hit test on purpose: a held, repeating decide button must stop
            // the direction repeats also in updates without a pulse, when this function returns 0
            // and the direction stage runs.
            if (in.decide && (gs.value59 & 1)) *block = false;
            if (hit) return 10;
        }
        if (r.cancel) {
            const bool hit = r.waiting
                                 ? (in.cancelPressed || (gs.value60 == 1 && in.cancelRepeatPulse == 1 && *block))
                                 : in.cancel;
            if (in.cancel && (gs.value60 & 1)) *block = false;
            if (hit) return 11;
        }
        if (r.sub_ && (r.waiting ? in.subPressed : in.sub)) return 12;
        return 0;
    }
    case 2:
        if (r.decide && in.decidePressed) return 10;
        if (r.cancel && in.cancelPressed) return 11;
        if (r.sub_ && in.subPressed) return 12;
        return 0;
    case 3:
        if (r.decide && !in.decide && in.prevDecide) return 10;
        if (r.cancel && !in.cancel && in.prevCancel) return 11;
        if (r.sub_ && !in.sub && in.prevSub) return 12;
        return 0;
    case 4: {
        int longest = 0;
        if (r.decide) longest = std::max(longest, in.decideHoldFrames);
        if (r.cancel) longest = std::max(longest, in.cancelHoldFrames);
        if (r.sub_) longest = std::max(longest, in.subHoldFrames);
        // The caller passes this count on to DirectionStage, which takes the larger of it and the
        // direction's own hold time.
        return longest;
    }
    default: return 0;
    }
}

// One direction code (4-way, 8-way, vertical or horizontal) as the direction
// stage reads it.
struct DirectionCode { int now, repeat, before, frames; };

// One single direction (up, down, left, right) and its digit.
struct SingleDirection { bool held, pressed, before; int frames, digit; };

int DirectionStage(const Game_Input& in, const KeyRead& r, bool block, int v) {
    const DirectionCode codes[4] = {
        {in.direction4, in.newDirectionRepeat, in.prevDirection4, in.direction4HoldFrames},
        {in.direction8, in.changedDirection8Repeat, in.prevDirection8, in.direction8HoldFrames},
        {in.verticalDigit, in.newVerticalDigitRepeat, in.prevVerticalDigit, in.verticalHoldFrames},
        {in.horizontalDigit, in.newHorizontalDigitRepeat, in.prevHorizontalDigit, in.horizontalHoldFrames},
    };
    const SingleDirection singles[4] = {
        {in.up, in.upPressed, in.prevUp, in.upHoldFrames, 8},
        {in.down, in.downPressed, in.prevDown, in.downHoldFrames, 2},
        {in.left, in.leftPressed, in.prevLeft, in.leftHoldFrames, 4},
        {in.right, in.rightPressed, in.prevRight, in.rightHoldFrames, 6},
    };
    const int sub = r.sub;
    // No usable direction is asked for, so the button result goes back unchanged. This keeps a
    // mode 4 hold count when `sub` is 0.
    if (sub < 1 || sub > 8 || r.mode > 4) return v;
    if (sub >= 3 && sub <= 6) {
        const SingleDirection& s = singles[sub - 3];
        switch (r.mode) {
        case 0:
        case 1:
            if (!r.waiting) return s.held ? s.digit : 0;
            // The repeat code is the shared 4-way one, so `held` is what ties a pulse to this
            // direction. A fresh press counts even when `block` is false.
            return s.pressed || (s.held && in.newDirectionRepeat != 0 && block) ? s.digit : 0;
        case 2: return s.pressed ? s.digit : 0;
        case 3: return !s.held && s.before ? s.digit : 0;
        default: return std::max(v, s.frames);
        }
    }
    // Subs 1 and 2 use rows 0 and 1 (4-way, 8-way); 7 and 8 use rows 2 and 3 (vertical,
    // horizontal).
    const DirectionCode& c = codes[sub <= 2 ? sub - 1 : sub - 5];
    switch (r.mode) {
    case 0:
    case 1:
        if (!r.waiting) return c.now;
        return block ? c.repeat : 0;
    // Turning from 8 to 6 counts as a new press of 6. Letting go also changes the code, but then
    // `now` is 0 and nothing is reported.
    case 2: return c.now != c.before ? c.now : 0;
    // Only a return to neutral is a release; it reports the direction that was left. A turn to
    // another direction gives 0.
    case 3: return c.now == 0 ? c.before : 0;
    default: return std::max(v, c.frames);
    }
}

int TouchValue(int index, int sub) {
    if (index < 0 || index >= KitGetTouchCount()) return -1;
    int x = 0, y = 0, id = 0;
    if (KitGetTouchPoint(index, &x, &y, &id) != 0) return -1;
    // The scale is at least 1 so the divisions hold, and the upper limits below are at least 0
    // because std::clamp needs its bounds in order.
    const int s = std::max(1, ScreenScale);
    switch (sub) {
    case 1: return std::clamp(x / s, 0, std::max(0, ScreenWidth / s));
    case 2: return std::clamp(y / s, 0, std::max(0, ScreenHeight / s));
    // abs(INT32_MIN) does not fit an int, so that id becomes the largest one.
    case 3: return id == INT32_MIN ? INT32_MAX : std::abs(id);
    default: return -1;
    }
}

// Basic-key bits of the automatic input and the input enables: bit 0 decide,
// 1 cancel, 2 sub, 4 down, 5 left, 6 right, 7 up.
struct BasicKey { int bit; bool Game_Input::*force; bool Game_Input::*enabled; bool Game_Input::*player; };
// One table serves both commands, so a bit means the same key when forced and when enabled. Bit 3
// has no row and is ignored.
constexpr BasicKey kBasicKeys[] = {
    {0, &Game_Input::forceDecide, &Game_Input::decideEnabled, &Game_Input::playerDecideEnabled},
    {1, &Game_Input::forceCancel, &Game_Input::cancelEnabled, &Game_Input::playerCancelEnabled},
    {2, &Game_Input::forceSub, &Game_Input::subEnabled, &Game_Input::playerSubEnabled},
    {4, &Game_Input::forceDown, &Game_Input::downEnabled, &Game_Input::playerDownEnabled},
    {5, &Game_Input::forceLeft, &Game_Input::leftEnabled, &Game_Input::playerLeftEnabled},
    {6, &Game_Input::forceRight, &Game_Input::rightEnabled, &Game_Input::playerRightEnabled},
    {7, &Game_Input::forceUp, &Game_Input::upEnabled, &Game_Input::playerUpEnabled},
};

// Codes 100 to 355 map to table places 0 to 255. Codes outside are pulled to the nearest end, so
// 99 gives 0 and 400 gives 255, and the index stays in that range.
int ScanIndexOfKeyCode(int32_t code) { return std::clamp(code, 100, 355) - 100; }

}  // namespace

bool Game_Interpreter::CommandKeyInput() {
    const int32_t flags = Arg(2);
    // Reset first, so a code from an earlier command cannot leak into this one. It is read once
    // here, so a wait keeps its key even if the variable changes meanwhile.
    keyInputKeyCode = 0;
    if ((flags & 0x1000) && ArgCount() >= 4) keyInputKeyCode = ReadNumber(Arg(3));
    if (flags & 0x80) {
        waitKeyInput = 1;
        const int kind = (flags >> 8) & 0x0F;
        // These first calls drop the result; they work on the same state object that KeyInputStep
        // passes again during the wait.
        if (kind == 1) ReadKeyboardKeyInput(true, false, &keyboardInputState, -1, 0);
        if (kind == 2) ReadPadKeyInput(true, false, &padInputState, -1, 0);
        return true;
    }
    KeyInputStep();
    return true;
}

void Game_Interpreter::KeyInputStep() {
    if (!commands) return;
    // During a wait `line` already stands behind the key-input command, so the command is one line
    // back.
    const int l = waitKeyInput ? line - 1 : line;
    if (l < 0 || l >= static_cast<int>(commands->Size())) {
        waitKeyInput = 0;
        return;
    }
    const int32_t target = commands->Arg(l, 1);
    const int32_t flags = commands->Arg(l, 2);
    const int kind = (flags >> 8) & 0x0F;
    const Game_State& gs = LiveGameState();
    const Game_Input& in = GameInput();

    // While a text entry is open only the devices the game lets through are read.
    bool passes = false;
    if (kind == 3 || kind == 6) passes = (gs.value38 & 1) != 0;
    else if (kind == 2 || kind == 4 || kind == 5) passes = (gs.value38 & 2) != 0;
    // The variable gets 0, but waitKeyInput stays as it is, so a wait goes on after the text entry
    // or the load. Kinds 0 and 1 never pass an open text entry.
    if (LoadedThisFrame || (RunState().textInputResult == 1 && !passes)) {
        StoreNumber(target, 0);
        return;
    }

    KeyRead r;
    r.mode = (flags >> 16) & 0x0F;
    r.sub = flags & 0x0F;
    r.waiting = waitKeyInput != 0;
    r.decide = (flags & 0x10) != 0;
    r.cancel = (flags & 0x20) != 0;
    r.sub_ = (flags & 0x40) != 0;
    int v = 0;
    switch (kind) {
    case 0: {
        bool block = true;
        v = ButtonStage(in, gs, r, &block);
        // A button hit outranks a direction. Mode 4 goes on regardless, since the longest hold
        // over both is wanted.
        if (v == 0 || r.mode == 4) v = DirectionStage(in, r, block, v);
        break;
    }
    case 1:
    case 2: {
        if (r.mode > 4) break;
        const int result = kind == 1 ? ReadKeyboardKeyInput(false, r.waiting, &keyboardInputState, keyInputKeyCode, r.mode)
                                     : ReadPadKeyInput(false, r.waiting, &padInputState, keyInputKeyCode, r.mode);
        // A hold time below 0 is stored as 0, which also keeps it from ending a wait.
        v = r.mode == 4 ? std::max(result, 0) : result;
        break;
    }
    case 3: v = MouseValue(in, r); break;
    case 4: v = AxisValue(in, r.sub); break;
    case 5: v = HatValue(in, r.sub); break;
    case 6: v = TouchValue(ReadNumber(commands->Arg(l, 3)), r.sub); break;
    default: break;
    }
    // kNothing counts as no input, so it is neither stored as a number nor able to end a wait.
    if (v == kNothing) v = 0;
    if (!r.waiting) {
        // A single read stores 0 too. A wait leaves the variable alone until a non-zero value
        // arrives, then stores it and ends.
        StoreNumber(target, v);
    } else if (v != 0) {
        StoreNumber(target, v);
        waitKeyInput = 0;
    }
}

bool Game_Interpreter::CommandAutoInput() {
    Game_Input& in = GameInput();
    const int32_t a = Arg(1);
    // Set for every kind, even when no bit below matches.
    in.anyForced = true;
    switch ((static_cast<uint32_t>(a) >> 28) & 0x0F) {
    case 0:
        // Flags are only switched on here, so several commands in one update add up.
        for (const BasicKey& k : kBasicKeys)
            if (a & (1 << k.bit)) in.*k.force = true;
        break;
    case 1: in.forceKey[ScanIndexOfKeyCode(ReadNumber(Arg(2)))] = 1; break;
    case 2:
        if (a & 1) in.forceMouseLeft = true;
        if (a & 2) in.forceMouseRight = true;
        if (a & 4) in.forceMouseMiddle = true;
        if (a & 8) {
            in.forcedMouseX = ReadNumber(Arg(2));
            in.forcedMouseY = ReadNumber(Arg(3));
        }
        if (a & 16) {
            in.forceWheel = true;
            in.forcedWheelValue = ReadNumber(Arg(2));
        }
        break;
    default: break;
    }
    return true;
}

bool Game_Interpreter::CommandInputEnable() {
    Game_Input& in = GameInput();
    const int32_t a = Arg(1);
    switch ((static_cast<uint32_t>(a) >> 28) & 0x0F) {
    case 0:
        for (const BasicKey& k : kBasicKeys) {
            if (!(a & (1 << k.bit))) continue;
            // Bit 0x200 switches the key off altogether, 0x100 only the player's use of it. With
            // decide, 0x001 enables both, 0x101 leaves decideEnabled on and playerDecideEnabled
            // off, and 0x201 turns both off.
            in.*k.enabled = (a & 0x200) == 0;
            in.*k.player = (a & 0x300) == 0;
        }
        break;
    case 1: {
        const uint8_t value = (a & 0x100) == 0 ? 1 : 0;
        switch (a & 0x0F) {
        case 0:
            // The -1 is compared as written, before any variable is read, so a variable that holds
            // -1 means the clamped key code, not all keys.
            if (Arg(2) == -1) std::fill(std::begin(in.keyEnabled), std::end(in.keyEnabled), value);
            else in.keyEnabled[ScanIndexOfKeyCode(ReadNumber(Arg(2)))] = value;
            break;
        case 1: in.mouseEnabled = value != 0; break;
        case 2: in.padEnabled = value != 0; break;
        case 3:
            std::fill(std::begin(in.keyEnabled), std::end(in.keyEnabled), value);
            in.mouseEnabled = in.padEnabled = value != 0;
            break;
        default: break;
        }
        break;
    }
    default: break;
    }
    return true;
}
