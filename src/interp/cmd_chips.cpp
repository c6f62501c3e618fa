// Map chip commands and the switch of movement during events.
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

bool Game_Interpreter::CommandMoveDuringEvent(bool) { return true; }
bool Game_Interpreter::CommandChipSetting() { return true; }
bool Game_Interpreter::CommandChangeTileset() { return true; }
bool Game_Interpreter::CommandSetMapChips() { return true; }
