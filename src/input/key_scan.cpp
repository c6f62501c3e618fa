/*
 * Compares this frame's input with the previous frame's and answers with a key code, a button code
 * or a hold count. Each reader first settles a named code by itself, and otherwise scans upward
 * and answers with the first match. The caller's cell carries what was down at one call into the
 * next: the remember call fills it, and the waiting calls use it together with the previous
 * frame's state to pass over what is still held.
 */
#include "input/key_scan.h"

#include <cstdint>

#include "input/input.h"
#include "input/key_config.h"

namespace {

constexpr int kFirstScanned = 2;
constexpr int kLastScanned = 146;
constexpr int kPadButtonsScanned = 15;

// Keys the any-key scan passes over: Backspace, Enter, both Shifts, Space,
// CapsLock, Kana.
bool SkippedByAnyKey(int s) {
    return s == 14 || s == 28 || s == 42 || s == 54 || s == 57 || s == 58 || s == 112;
}

// The mode's test of one key or button from its state now and before.
bool ModeMatches(int mode, bool now, bool before) {
    switch (mode) {
    case 0:
    case 1: return now;
    case 2: return now && !before;
    case 3: return !now && before;
    default: return false;
    }
}

uint32_t PadBit(int button) { return uint32_t{16} << (button - 1); }

}  // namespace

int ReadKeyboardKeyInput(bool remember, bool waitForNewPress, int* last, int code, int mode) {
    int scratch = 0;
    int& cell = last ? *last : scratch;
    const Game_Input& in = GameInput();
    if (remember) cell = 0;

    // Code 130 gives scan code 30; a code outside the keyboard range, such as -1, gives -1 and
    // goes on to the any-key scan.
    const int one = ScanCodeOfKeyCode(code);
    if (one >= 0) {
        const bool now = in.keyState[one] != 0;
        const bool before = in.prevKeyState[one] != 0;
        switch (mode) {
        case 0:
        case 1:
            if (waitForNewPress && before) return 0;
            return now ? code : 0;
        case 2: return now && !before ? code : 0;
        case 3: return !now && before ? code : 0;
        case 4: return in.keyHoldFrames[one];
        default: cell = 0; return 0;
        }
    }

    if (mode == 4) {
        int longest = 0;
        for (int s = kFirstScanned; s <= kLastScanned; ++s)
            if (!SkippedByAnyKey(s) && in.keyHoldFrames[s] > longest) longest = in.keyHoldFrames[s];
        return longest;
    }
    if (mode >= 0 && mode <= 3) {
        for (int s = kFirstScanned; s <= kLastScanned; ++s) {
            if (SkippedByAnyKey(s)) continue;
            const bool before = in.prevKeyState[s] != 0;
            if (!ModeMatches(mode, in.keyState[s] != 0, before)) continue;
            if (remember || waitForNewPress) {
                // A key already down in the previous frame is no new press, so the scan goes on to
                // higher codes instead of letting it block them.
                if (s == cell || before) continue;
                cell = remember ? s : 0;
            }
            return s + kFirstKeyboardKeyCode;
        }
    }
    cell = 0;
    return 0;
}

int ReadPadKeyInput(bool remember, bool waitForNewPress, int* last, int code, int mode) {
    int scratch = 0;
    int& cell = last ? *last : scratch;
    const Game_Input& in = GameInput();
    const uint32_t bits = static_cast<uint32_t>(in.padBits);
    const uint32_t previous = static_cast<uint32_t>(in.prevPadBits);
    // A plain read starts afresh, while remember and wait calls need the cell as the last call
    // left it.
    if (!remember && !waitForNewPress) cell = 0;

    if (code >= kFirstPadKeyCode && code <= kLastPadKeyCode) {
        const int button = code - kFirstPadKeyCode + 1;
        if (button > kPadButtonsScanned) {
            cell = 0;
            return 0;
        }
        const uint32_t b = PadBit(button);
        switch (mode) {
        case 0:
        case 1:
            if (waitForNewPress && (previous & b)) return 0;
            if (!(bits & b)) {
                cell = 0;
                return 0;
            }
            // A button remembered at the start gives no answer until a frame finds it up, which
            // clears the cell above.
            if (cell == code) return 0;
            cell = remember ? code : 0;
            return code;
        case 2: return (bits & b) && !(previous & b) ? code : 0;
        case 3: return (previous & b) && !(bits & b) ? code : 0;
        case 4: {
            const int held = in.padButtonHoldFrames[button - 1];
            return held > 0 ? held : 0;
        }
        default: cell = 0; return 0;
        }
    }

    if (mode == 4) {
        int longest = 0;
        for (int k = 0; k < kPadButtonsScanned; ++k)
            if (in.padButtonHoldFrames[k] > longest) longest = in.padButtonHoldFrames[k];
        return longest;
    }
    bool passedOver = false;
    for (int button = 1; button <= kPadButtonsScanned && mode >= 0 && mode <= 3; ++button) {
        const uint32_t b = PadBit(button);
        if (!ModeMatches(mode, (bits & b) != 0, (previous & b) != 0)) continue;
        if (mode <= 1) {
            if (static_cast<uint32_t>(cell) & b) {
                passedOver = true;
                continue;
            }
            // A wait takes a button newly pressed, not one already down in
            // the previous frame (pressed inside a wait of the player's own,
            // such as an error box, and still held), as the keyboard does.
            if (waitForNewPress && (previous & b)) continue;
            // The whole bit set is kept, not just the button found: with buttons 1 and 3 down the
            // cell becomes 16 + 64 = 80, and both are passed over later.
            cell = remember ? static_cast<int>(bits) : 0;
        }
        return kFirstPadKeyCode + button - 1;
    }
    // While a remembered button stays down, the cell is renewed with the bits down now. If it held
    // 80 and button 3 goes up, it becomes 16, and the next press of button 3 answers 303.
    cell = passedOver ? static_cast<int>(bits) : 0;
    return 0;
}
