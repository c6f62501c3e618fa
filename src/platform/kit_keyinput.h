// Text entry (KitHandleKind::KeyInput): a one-line editor for text the player
// types. At most one entry is active at a time; while one is, the backend
// delivers typed text (with the input method's composition) and the editing
// keys to it: Backspace, Delete, Left, Right, Home, End edit, Enter (either)
// confirms, Escape cancels. Headless runs type through the input script's
// "text" lines (docs/input-script.md).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kit_graph.h"

// A new entry holding at most maxBytes bytes of UTF-8 (typed characters that
// would pass it are dropped); digitsOnly accepts only the digits 0-9. Returns
// a handle, or -1.
int KitMakeKeyInput(int maxBytes, bool digitsOnly);
// Makes the entry the active one (the one typed text goes to). 0, or -1.
int KitActivateKeyInput(int handle);
// Replaces the entry's text (cut to its limit at a character boundary); the
// cursor moves to the end when it stood at the end, else stays inside the text.
int KitSetKeyInputString(std::string_view utf8, int handle);
// The entry's text ("" for an invalid handle).
std::string KitGetKeyInputString(int handle);
// 0 still editing, 1 confirmed, 2 cancelled, -1 invalid handle. Takes the
// text typed since the last call first.
int KitCheckKeyInput(int handle);
// Cursor position in bytes (-1 for an invalid handle); setting it clamps it
// to the text and to a character boundary.
int KitGetKeyInputCursorPosition(int handle);
int KitSetKeyInputCursorPosition(int position, int handle);
// The colours of the drawn entry, slots 1..12 (colors[0] is slot 1); a value
// of 0xFFFFFFFF keeps a slot. Slot 1 the text, 2 the cursor, 3 the input
// method's composition text, 5 the line under it; the others are kept only.
int KitSetKeyInputColors(const KitColor colors[12]);
// Draws the entry's text, composition and cursor at (x, y) of the draw
// target with the default font. 0, or -1 for an invalid handle.
int KitDrawKeyInputString(int x, int y, int handle);
// The handle of the active entry, 0 when none.
int KitGetActiveKeyInput();
// Drops the text typed and the editing keys pressed since the entry last took
// them: typing meant for a wait of the player's own (an error box), not for
// the entry behind it.
void KitDropTypedText();

// Test hook: hands the active entry typed text (or, with empty text, the
// editing key of the kit's key code) as if the player had typed it.
int KitInjectKeyInputTyping(std::string_view utf8, int key);
