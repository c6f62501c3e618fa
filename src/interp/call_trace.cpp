// The call chain of running interpreters, as error texts show it.
#include <vector>

#include "interp/interpreter.h"

namespace {

// "Ev<id> Common<index> line<n>": the parts whose id is -1 are left out; the
// line is that of the call while the interpreter waits for a called child.
std::string TraceEntry(const Game_Interpreter& in) {
    std::string text;
    if (in.mapEventId != -1) text += "Ev" + std::to_string(in.mapEventId) + " ";
    if (in.commonEventId != -1) text += "Common" + std::to_string(in.commonEventId);
    const int line = in.children.empty() ? in.line : in.line - 1;
    text += " line" + std::to_string(line);
    return text;
}

}  // namespace

std::string BuildCallTrace(const Game_Interpreter* from, bool upward) {
    if (!from) return std::string();
    std::vector<const Game_Interpreter*> chain;
    if (upward) {
        for (const Game_Interpreter* in = from; in; in = in->parent) chain.push_back(in);
    } else {
        const Game_Interpreter* top = from;
        while (top->parent) top = top->parent;
        for (const Game_Interpreter* in = top; in;
             in = in->children.empty() ? nullptr : in->children.front().get())
            chain.push_back(in);
    }
    const char* joint = upward ? " <- \r\n" : " -> \r\n";
    std::string text;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i > 0) text += joint;
        text += TraceEntry(*chain[i]);
    }
    return text;
}
