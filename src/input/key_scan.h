// The key scan of the key-input command: which keyboard key or pad button is
// held, newly pressed or released, or how long it has been held, read from
// the current frame of Game_Input.
//
// Modes: 0 and 1 held now; 2 newly pressed; 3 newly released; 4 frames held
// (a count instead of a code); any other mode answers 0.
//
// `last` is the caller's cell (one for the keyboard, one for the pad) that
// keeps a key held when a wait began from being taken as a new answer. The
// keyboard cell holds a scan code or 0; the pad cell a button code, a set of
// pad bits, or 0. A null cell is treated as a cell holding 0.
//
// Calling pattern: when a command begins to wait it calls the function once
// with remember true, waitForNewPress false, code -1 and mode 0; then once per
// frame with remember false and waitForNewPress set while it waits.
#pragma once

// Keyboard: code 100..355 names one key (100 + scan code); any other code
// means any key. The any-key scan covers scan codes 2..146 in ascending order
// and passes over Backspace, Enter, both Shifts, Space, CapsLock and Kana.
// Returns the key code found, the count in mode 4, or 0.
int ReadKeyboardKeyInput(bool remember, bool waitForNewPress, int* last, int code, int mode);

// Pad: code 301..320 names one button (bit 16 << (code - 301)); any other code
// means any button. Only buttons 1..15 answer; codes 316..320 answer 0.
// Returns the button code found (301..315), the count in mode 4, or 0.
int ReadPadKeyInput(bool remember, bool waitForNewPress, int* last, int code, int mode);
