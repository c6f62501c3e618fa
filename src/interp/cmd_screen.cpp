// Screen colour, transition, shake and scroll commands.
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

bool Game_Interpreter::CommandScreenColor() { return true; }
bool Game_Interpreter::CommandTransitionSet() { return true; }
bool Game_Interpreter::CommandTransitionPrepare() { return true; }
bool Game_Interpreter::CommandTransitionRun() { return true; }
bool Game_Interpreter::CommandShakeScreen() { return true; }
bool Game_Interpreter::CommandScrollScreen() { return true; }
