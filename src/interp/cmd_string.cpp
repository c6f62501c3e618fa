// String operation and the text-entry box.
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

bool Game_Interpreter::CommandString() { return true; }
