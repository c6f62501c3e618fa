// The two scene windows of the text subsystem. The runtime core calls:
//   MessageWindow(): LoadSkin(), Update(), Draw(), Close()
//   ChoiceWindow():  LoadSkin(), Update(), Draw(), Close(), ChoiceAtMouse()
//   ResetTextWindows(): rebuilds both (InitGlobals, tests).
// Each frame the choice window is updated before the message window; the
// message window is drawn first.
#pragma once
#include "text/choice_window.h"
#include "text/message_window.h"

Game_MessageWindow& MessageWindow();
Game_ChoiceWindow& ChoiceWindow();
void ResetTextWindows();
// Destroys both windows (ShutdownGlobals); the next access rebuilds them.
void DestroyTextWindows();
