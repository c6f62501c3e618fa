// Key configuration and key codes.
//
// Key codes (int32), shared by the key configuration, the key-input command
// and the system variables:
//   100..355  a keyboard key: 100 + the kit's key code (DirectInput scan code)
//   301..320  pad button 1..20 of the first pad; code c is the pad bit
//             16 << (c - 301)
// The two ranges overlap (301..355), so every operation is told the device.
//
// The configuration itself lives in Game_State (decideKeyCode, cancelKeyCode,
// subKeyCode as key codes; decidePadBits, cancelPadBits, subPadBits as pad
// bits). Entries: 0 decide, 1 cancel, 2 sub.
#pragma once
#include <string>

class Game_State;

constexpr int kFirstKeyboardKeyCode = 100;
constexpr int kLastKeyboardKeyCode = 355;
constexpr int kFirstPadKeyCode = 301;
constexpr int kLastPadKeyCode = 320;

// Stores `code` into `entry` of the state (null: the live game state). Another
// entry of the same device that already holds the new value takes this
// entry's old value, so the three stay distinct. An entry outside 0..2
// changes nothing. A code outside the device's range (keyboard 100..355, pad
// 301..320) changes nothing; in test play it is reported in an error box.
void SetKeyConfig(int code, int entry, bool keyboard, Game_State* state = nullptr);

// The entry's keyboard key code, or the key code 301..320 of its pad button.
// 0 for an entry outside 0..2 or a pad value that is not one button bit.
int GetKeyConfig(int entry, bool keyboard, const Game_State* state = nullptr);

// The display name of the live configuration's entry: the key's name for the
// keyboard, the translated "ボタンn" for the pad; "" for an entry outside
// 0..2 or a pad value that is not one button bit.
std::string KeyConfigName(int entry, bool keyboard);

// The display name of one keyboard key by scan code; "???" for every key
// without a name (any value outside 0..255 included).
std::string KeyCodeName(int scanCode);

// The scan code of a keyboard key code, or -1 when the code is not one
// (outside 100..355). Key codes loaded from a save are not trusted.
inline int ScanCodeOfKeyCode(int keyCode) {
    return keyCode >= kFirstKeyboardKeyCode && keyCode <= kLastKeyboardKeyCode
               ? keyCode - kFirstKeyboardKeyCode
               : -1;
}
