// Key input command and the input commands (automatic input, input enables).
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

bool Game_Interpreter::CommandKeyInput() { return true; }
bool Game_Interpreter::CommandAutoInput() { return true; }
bool Game_Interpreter::CommandInputEnable() { return true; }
