/*
 * Assigns keyboard keys and pad buttons to the three buttons decide, cancel and sub, and turns the
 * assignments into readable names. The assignments live in a Game_State, the caller's or the live
 * one, as an offset key code for the keyboard and as a single button bit for the pad. Setting
 * converts a public code into the stored form and swaps it with another entry that already holds
 * it; getting converts back. The name functions build on the getter and on scan-code tables, with
 * translated text where a name depends on the language.
 */
#include "input/key_config.h"

#include <array>
#include <cstdint>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "data/run_state.h"
#include "data/game_state.h"

namespace {

constexpr int kEntries = 3;

// The position in the array is the public entry number: 0 decide, 1 cancel, 2 sub. GetKeyConfig
// lists the fields in the same order, so the two must change together. The pointers lead into s
// and let the caller write through them.
std::array<int32_t*, kEntries> KeyboardEntries(Game_State& s) {
    return {&s.decideKeyCode, &s.cancelKeyCode, &s.subKeyCode};
}

std::array<int32_t*, kEntries> PadEntries(Game_State& s) {
    return {&s.decidePadBits, &s.cancelPadBits, &s.subPadBits};
}

// The button number 1..20 of a pad value that is exactly one button bit, else 0.
int PadButtonOfBits(int32_t bits) {
    // Button 1 is 16, button 2 is 32, button 3 is 64. A value of 48 has two bits set, matches no n
    // and gives 0, as does an empty value.
    for (int n = 1; n <= kLastPadKeyCode - kFirstPadKeyCode + 1; ++n)
        if (static_cast<uint32_t>(bits) == (uint32_t{16} << (n - 1))) return n;
    return 0;
}

// Names of the keys without a catalogue row, by scan code (nullptr: none here).
const char* PlainKeyName(int s) {
    static constexpr const char* kRowQ[] = {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"};
    static constexpr const char* kRowA[] = {"A", "S", "D", "F", "G", "H", "J", "K", "L"};
    static constexpr const char* kRowZ[] = {"Z", "X", "C", "V", "B", "N", "M"};
    static constexpr const char* kDigits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    static constexpr const char* kFKeys[] = {"F1", "F2", "F3", "F4", "F5",
                                             "F6", "F7", "F8", "F9", "F10"};
    static constexpr const char* kNumPad[] = {"Num 7", "Num 8", "Num 9", "Num -", "Num 4",
                                              "Num 5", "Num 6", "Num +", "Num 1", "Num 2",
                                              "Num 3", "Num 0", "Num ."};
    // Each range check must span exactly the length of its table, since the scan code minus the
    // range's first code is the index: 78 gives kNumPad[7], "Num +".
    if (s >= 2 && s <= 10) return kDigits[s - 2];
    if (s >= 16 && s <= 25) return kRowQ[s - 16];
    if (s >= 30 && s <= 38) return kRowA[s - 30];
    if (s >= 44 && s <= 50) return kRowZ[s - 44];
    if (s >= 59 && s <= 68) return kFKeys[s - 59];
    if (s >= 71 && s <= 83) return kNumPad[s - 71];
    switch (s) {
    case 1: return "ESC";
    case 11: return "0";
    case 12: return "-";
    case 14: return "BS";
    case 15: return "TAB";
    case 26: return "[";
    case 27: return "]";
    case 28: return "Enter";
    case 43: return "\\";
    case 52: return ".";
    case 53: return "/";
    case 55: return "Num *";
    case 57: return "SPACE";
    case 58: return "Caps";
    case 69: return "NumLock";
    case 70: return "Scroll";
    case 87: return "F11";
    case 88: return "F12";
    case 125: return "\\";
    case 144: return "^";
    case 145: return "@";
    case 156: return "Num Enter";
    case 181: return "Num /";
    case 197: return "Pause";
    case 199: return "HOME";
    case 201: return "PageUp";
    case 207: return "END";
    case 209: return "PageDown";
    case 211: return "DEL";
    // A null result sends KeyCodeName on to its translated names.
    default: return nullptr;
    }
}

}  // namespace

void SetKeyConfig(int code, int entry, bool keyboard, Game_State* state) {
    if (entry < 0 || entry >= kEntries) return;
    Game_State& s = state ? *state : LiveGameState();
    int32_t value = 0;
    if (keyboard) {
        if (code < kFirstKeyboardKeyCode || code > kLastKeyboardKeyCode) {
            // Outside test play a bad code is ignored silently; either way the stored
            // configuration stays as it was.
            if (TestPlayMode)
                ShowErrorBox(true, Translate("ERROR:キー設定(キーボード)で範囲外(100～355外)の値を与えました"));
            return;
        }
        value = code;
    } else {
        if (code < kFirstPadKeyCode || code > kLastPadKeyCode) {
            if (TestPlayMode)
                ShowErrorBox(true, Translate("ERROR:キー設定(パッド)で範囲外(301～320外)の値を与えました"));
            return;
        }
        // The lowest pad code gives 16 and each following one doubles it, matching the layout of
        // Game_Input::padBits.
        value = static_cast<int32_t>(uint32_t{16} << (code - kFirstPadKeyCode));
    }
    const std::array<int32_t*, kEntries> entries = keyboard ? KeyboardEntries(s) : PadEntries(s);
    // Taken before anything is written, because the entry that loses the new value receives this
    // one.
    const int32_t old = *entries[static_cast<size_t>(entry)];
    // With decide on 144 and cancel on 145, setting decide to 145 moves cancel to 144, so no
    // button is left without a key. Setting an entry to its present value changes nothing.
    for (int i = 0; i < kEntries; ++i)
        if (i != entry && *entries[static_cast<size_t>(i)] == value) *entries[static_cast<size_t>(i)] = old;
    *entries[static_cast<size_t>(entry)] = value;
}

int GetKeyConfig(int entry, bool keyboard, const Game_State* state) {
    if (entry < 0 || entry >= kEntries) return 0;
    const Game_State& s = state ? *state : LiveGameState();
    const size_t e = static_cast<size_t>(entry);
    if (keyboard) {
        const std::array<int32_t, kEntries> codes{s.decideKeyCode, s.cancelKeyCode, s.subKeyCode};
        return codes[e];
    }
    const std::array<int32_t, kEntries> bits{s.decidePadBits, s.cancelPadBits, s.subPadBits};
    const int button = PadButtonOfBits(bits[e]);
    // A pad value that isn't exactly one button reads as 0, which KeyConfigName shows as an empty
    // name.
    return button ? kFirstPadKeyCode + button - 1 : 0;
}

std::string KeyConfigName(int entry, bool keyboard) {
    if (entry < 0 || entry >= kEntries) return {};
    // Stored keyboard codes are scan codes plus an offset, which has to come off before the name
    // lookup.
    if (keyboard) return KeyCodeName(GetKeyConfig(entry, true) - kFirstKeyboardKeyCode);
    const int code = GetKeyConfig(entry, false);
    if (code == 0) return {};
    return TranslateRuntime("ボタン" + std::to_string(code - kFirstPadKeyCode + 1));
}

std::string KeyCodeName(int s) {
    if (s < 0 || s > 255) return "???";
    if (const char* plain = PlainKeyName(s)) return plain;
    switch (s) {
    case 29: return Translate("左Ctrl");
    case 39: return Translate(";");
    case 42: return Translate("左Shift");
    case 51: return Translate(",");
    case 54: return Translate("右Shift");
    case 56: return Translate("左Alt");
    case 146: return Translate(":");
    case 157: return Translate("右Ctrl");
    case 184: return Translate("右Alt");
    case 200: return Translate("↑");
    case 203: return Translate("←");
    case 205: return Translate("→");
    case 208: return Translate("↓");
    default: return "???";
    }
}
