// Branches, conditions, loops and label jumps (codes 111, 112, 401, 402, 420,
// 421, 499, 170, 171, 176, 179, 498, 213).
//
// Lists have no block structure: a branch is a condition, case lines, bodies of
// greater indent and a branch end, all at the condition's indent. Every handler
// works with or without the jump data of the common-event pre-scan. Malformed
// lists (no matching indent, loop ends without loops) never move the line past
// the end-of-list command and never touch empty loop stacks.
#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/text.h"
#include "base/textutil.h"
#include "data/game_state.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "text/expand.h"
#include "text/text_codes.h"

using interp::Cmd;

namespace {
constexpr int32_t kEndlessLoopCounter = 2000000000;

bool IsLoopStart(int32_t code) {
    return code == interp::CMD_LOOP || code == interp::CMD_LOOP_COUNT ||
           code == interp::CMD_FAST_LOOP_SKIP;
}
bool IsLoopEnd(int32_t code) { return code == interp::CMD_LOOP_END || (code >= 498000 && code <= 498999); }
bool IsLoopEndForLabel(int32_t code) {
    return code == interp::CMD_LOOP_END || code == interp::CMD_FAST_LOOP_BACK ||
           code == interp::CMD_FAST_LOOP_END;
}
// Packs a loop into one number for CommandJumpLabel: at indent 2 a plain loop gives 21 and the
// other loop starts give 20. Such keys are not negative, so -1 is free to mean a pop.
int LoopKey(const Cmd& c) { return c.indent * 10 + (c.code == interp::CMD_LOOP ? 1 : 0); }

// The plain search of the string conditions: the text utilities' finder,
// which steps over each control mark by its own length so that no match of a
// short pattern starts inside one. An empty pattern is found at `start` (so
// "begins with" and "ends with" an empty text hold); npos when not found.
size_t FindText(const std::string& text, const std::string& pat, size_t start) {
    if (pat.empty()) return start <= text.size() ? start : std::string::npos;
    if (start > text.size()) return std::string::npos;
    const int32_t at = FindSkippingControlMarks(pat, text, static_cast<int32_t>(start));
    return at < 0 ? std::string::npos : static_cast<size_t>(at);
}

}  // namespace

bool Game_Interpreter::SkipToSameIndent() {
    const int ind = Indent();
    const int last = commands->Size() - 1;
    for (int i = line + 1; i < last; ++i) {
        if (commands->At(i).indent == ind) {
            line = i - 1;
            return true;
        }
    }
    line = last - 1;  // nothing of this indent is left: the list ends
    return true;
}

// Tests the conditions in order and takes the first that holds. With jump data it goes straight to
// the matching place; without, it leaves the 1-based number of the condition in branchState at its
// indent, or 0 for none, where the case lines below look for theirs.
bool Game_Interpreter::CommandConditionNumber() {
    const Cmd& c = commands->At(line);
    const int ind = c.indent;
    if (c.jumpCount >= 11 && commands->Jump(c)[0] == 1 && c.opCount >= 2) {
        const int32_t* j = commands->Jump(c);
        const interp::Operand* o = commands->Operands(c);
        // The data has four operator slots and four targets, and operands come in pairs, so five
        // operands allow two conditions at most.
        int n = std::min<int>(j[1], std::min<int>(4, c.opCount / 2));
        branchState[ind] = -100;
        for (int k = 0; k < n; ++k) {
            if (interp::CompareCondition(j[2 + k], interp::OperandValue(o[2 * k]),
                                         interp::OperandValue(o[2 * k + 1]))) {
                line = j[6 + k];
                return true;
            }
        }
        line = j[10];
        return true;
    }
    const int n = Arg(1) & 15;
    int result = 0;
    for (int k = 0; k < n; ++k) {
        // Three arguments make up a condition: left, right and this word, so the second condition
        // starts at argument 5. The low four bits choose the comparison; bit 0x10 takes the right
        // side as it stands instead of through ReadNumber.
        const int32_t word = Arg(4 + 3 * k);
        const int32_t l = ReadNumber(Arg(2 + 3 * k));
        const int32_t r = (word & 0x10) ? Arg(3 + 3 * k) : ReadNumber(Arg(3 + 3 * k));
        if (interp::CompareCondition(word & 15, l, r)) {
            result = k + 1;
            break;
        }
    }
    branchState[ind] = result;
    return true;
}

bool Game_Interpreter::CommandConditionString() {
    const int ind = Indent();
    const int n = Arg(1) & 15;
    int result = 0;
    for (int k = 0; k < n && result == 0; ++k) {
        // Bits 0..23 name the left string, bits 24..27 choose between the text in the command and
        // a string read by reference, and bits 28..31 hold the operator. With two conditions the
        // words are arguments 2 and 3 and the references 4 and 5.
        const uint32_t w = static_cast<uint32_t>(Arg(2 + k));
        std::string left = ReadString(static_cast<int>(w & 0xFFFFFF));
        std::string right = ((w >> 24) & 15) == 0 ? Str(k) : ReadString(Arg(2 + n + k));
        const int op = static_cast<int>(w >> 28);
        // A pattern expands only its "<<...>>" tokens, so that its backslashes
        // stay regular-expression escapes.
        right = op == 6 ? ExpandAngleTokens(right, mapEventId, commonEventId, mapId)
                        : ExpandEventText(right, mapEventId, commonEventId, mapId);
        if (::RawTextMode >= 1 || op == 6) {
            left = ConvertControlCodes(std::move(left));
            right = ConvertControlCodes(std::move(right));
        }
        bool holds = false;
        switch (op) {
        case 0: holds = left == right; break;
        case 1: holds = left != right; break;
        case 2: holds = FindText(left, right, 0) != std::string::npos; break;
        case 3: holds = FindText(left, right, 0) == 0; break;
        case 4: holds = FindText(left, right, 0) == std::string::npos; break;
        // The size test must come first, since the unsigned difference would wrap. For a text of
        // 10 bytes and an ending of 3, the search starts at 7 and must hit at 7.
        case 5:
            holds = left.size() >= right.size() &&
                    FindText(left, right, left.size() - right.size()) == left.size() - right.size();
            break;
        case 6: {
            std::string fault;
            const int found = interp::RegexSearchUtf16(right, left, &fault);
            // A pattern that does not compile, and a search stopped by the
            // engine's complexity limit, show the engine's description.
            if (found < 0)
                ShowErrorBox(true, Translate("【条件(文字列)】[エラー] 不正な正規表現です。"),
                             right + "\n => " + fault, EventLocationText());
            holds = found == 1;
            break;
        }
        default: holds = false; break;
        }
        if (holds) result = k + 1;
    }
    branchState[ind] = result;
    return true;
}

// Enters the body when its number equals the state of this indent, otherwise moves on along the
// branch. Jump data of kind 2 leaves at once without looking at the state; data of another kind
// just spares the search after a mismatch.
bool Game_Interpreter::CommandCase() {
    const Cmd& c = commands->At(line);
    const int32_t value = Arg(1);
    if (c.jumpCount >= 2 && commands->Jump(c)[0] == 2) {
        line = commands->Jump(c)[1] - 1;
        return true;
    }
    if (branchState[c.indent] == value) {
        // Marks the branch as used, so that when this body ends the next case line does not match
        // and is skipped.
        branchState[c.indent] = -100;
        return true;
    }
    if (c.jumpCount >= 2) {
        line = commands->Jump(c)[1] - 1;
        return true;
    }
    return SkipToSameIndent();
}

bool Game_Interpreter::CommandCaseAlt() {
    const int ind = Indent();
    if (branchState[ind] == Arg(1)) {
        branchState[ind] = -100;
        return true;
    }
    return SkipToSameIndent();
}

bool Game_Interpreter::CommandBranchEnd() {
    branchState[Indent()] = -100;
    return true;
}

bool Game_Interpreter::CommandLoop() {
    loopIndents.push_back(Indent());
    loopCounters.push_back(kEndlessLoopCounter);
    return true;
}

// The counter is the number of passes still to come after the current one: a count of 3 stores 2,
// and CommandLoopEnd goes back at 2 and 1 and leaves at 0.
bool Game_Interpreter::CommandLoopCount() {
    const int32_t count = ReadNumber(Arg(1));
    loopIndents.push_back(Indent());
    loopCounters.push_back(zm::WrapSub(count, 1));
    // The loop is pushed even for a count below 1, because ExitLoop finds the end by the top entry
    // and pops it.
    if (count < 1) ExitLoop();
    return true;
}

void Game_Interpreter::JumpToLoopStart() {
    if (loopIndents.empty()) return;
    --loopCounters.back();
    const int ind = loopIndents.back();
    // The body lies deeper, so the nearest line above at the loop's indent is its start. Landing
    // there steps into the body without running the start again, which would push a second entry.
    for (int i = line - 1; i >= 0; --i) {
        if (commands->At(i).indent == ind) {
            line = i;
            return;
        }
    }
}

void Game_Interpreter::ExitLoop() {
    if (loopIndents.empty()) return;
    const int ind = loopIndents.back();
    const int last = commands->Size() - 1;
    for (int i = line + 1; i < last; ++i) {
        const Cmd& c = commands->At(i);
        if (IsLoopEnd(c.code) && c.indent == ind) {
            loopIndents.pop_back();
            loopCounters.pop_back();
            // Line rests on the loop end itself, so the end is stepped over. If it ran after the
            // pop, it would count down the outer loop.
            line = i;
            return;
        }
    }
}

bool Game_Interpreter::CommandLoopBreak() {
    ExitLoop();
    return true;
}

bool Game_Interpreter::CommandLoopContinue() {
    if (loopCounters.empty() || loopCounters.back() > 0)
        JumpToLoopStart();
    else
        ExitLoop();
    return true;
}

bool Game_Interpreter::CommandLoopEnd() {
    if (loopCounters.empty()) return true;  // a loop end without an open loop
    if (loopCounters.back() <= 0) {
        loopIndents.pop_back();
        loopCounters.pop_back();
        return true;
    }
    --loopCounters.back();
    const int ind = Indent();
    for (int i = line - 1; i >= 0; --i) {
        if (commands->At(i).indent == ind) {
            line = i;
            return true;
        }
    }
    return true;
}

namespace {
void PopLoop(std::vector<int32_t>& ind, std::vector<int32_t>& cnt) {
    if (!ind.empty()) {
        ind.pop_back();
        cnt.pop_back();
    }
}
}  // namespace

// Moves to a label and brings the loop stacks to what they should be there. Jump data lists the
// pushes and pops ready made; without it the list is scanned from the top, so a label above the
// jump wins over one of the same name below.
bool Game_Interpreter::CommandJumpLabel() {
    const Cmd& c = commands->At(line);
    if (c.jumpCount >= 3 && commands->Jump(c)[0] == 1) {
        const int32_t* j = commands->Jump(c);
        // Pairs are limited to those really stored: seven numbers leave room for two.
        const int ops = std::max(0, std::min<int>(j[2], (c.jumpCount - 3) / 2));
        for (int i = 0; i < ops; ++i) {
            if (j[3 + 2 * i] == -1) {
                PopLoop(loopIndents, loopCounters);
            } else {
                loopIndents.push_back(j[3 + 2 * i]);
                loopCounters.push_back(j[4 + 2 * i]);
            }
        }
        line = j[1];
        return true;
    }
    const std::string target = ExpandEventText(Str(0), mapEventId, commonEventId, mapId);
    enum { Before, Forward, Backward } mode = Before;
    std::vector<int> stack, ops;
    int labelLine = -1;
    const int size = commands->Size();
    for (int i = 0; i < size; ++i) {
        const Cmd& k = commands->At(i);
        if (mode == Before && i == line) mode = Forward;
        else if (mode == Backward && i == line) break;
        const bool start = IsLoopStart(k.code), end = IsLoopEndForLabel(k.code);
        if (mode == Before) {
            if (start) stack.push_back(LoopKey(k));
            else if (end) { if (!stack.empty()) stack.pop_back(); }
            else if (k.code == interp::CMD_LABEL &&
                     ExpandEventText(std::string(commands->Str(i, 0)),
                                     mapEventId, commonEventId, mapId) == target) {
                labelLine = i;
                mode = Backward;
            }
        } else if (mode == Forward) {
            if (start) {
                stack.push_back(LoopKey(k));
                ops.push_back(LoopKey(k));
            } else if (end) {
                if (!stack.empty()) stack.pop_back();
                ops.push_back(-1);
            } else if (k.code == interp::CMD_LABEL &&
                       ExpandEventText(std::string(commands->Str(i, 0)),
                                       mapEventId, commonEventId, mapId) == target) {
                labelLine = i;
                break;
            }
        } else {  // Backward
            if (start) {
                stack.push_back(LoopKey(k));
                // Going backward, the crossed loops are undone last first, hence the insertion at
                // the front. For label, loop start, loop end, loop start, jump, the operations
                // grow from pop to push, pop and then to pop, push, pop.
                ops.insert(ops.begin(), -1);
            } else if (end) {
                ops.insert(ops.begin(), stack.empty() ? -1 : stack.back());
                if (!stack.empty()) stack.pop_back();
            }
        }
    }
    // Without such a label, line and stacks stay as they are, and the list goes on after the jump.
    if (labelLine < 0) return true;
    for (int k : ops) {
        if (k == -1) {
            PopLoop(loopIndents, loopCounters);
        } else {
            loopIndents.push_back(k / 10);
            // A counted loop entered by a jump gets 0, so the current pass is its last; key 20
            // gives indent 2 and counter 0.
            loopCounters.push_back(k % 10 == 1 ? kEndlessLoopCounter : 0);
        }
    }
    line = labelLine;
    return true;
}
