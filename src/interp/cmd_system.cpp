// System command.
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

bool Game_Interpreter::CommandSystem() { return true; }
