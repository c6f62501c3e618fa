// Database command, database CSV command and the variable-database data command.
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

bool Game_Interpreter::CommandDb() { return true; }
bool Game_Interpreter::CommandDbCsv() { return true; }
bool Game_Interpreter::CommandDbInsert() { return true; }
