// Variable operation plus: values read from characters, map positions, screen
// points, pictures and the system.
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

bool Game_Interpreter::CommandVariablePlus() { return true; }
