// Hidden string codes: texts of the form "<<KEYWORD...>>subject" handed over by
// the string operation.
// Not built yet: each command is accepted and does nothing.
#include "interp/interpreter.h"

std::string Game_Interpreter::RunHiddenCode(const std::string&) { return std::string(); }
