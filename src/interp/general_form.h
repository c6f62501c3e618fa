// The decoded form of general-path lines: the lines that run through the
// ordinary handlers (map-event pages, which the pre-scan never sees, and the
// lines of a common event that it leaves as they are) decoded once per run
// form, so that a run of them executes without going back to the dispatcher.
//
// Covered: variable operations (121) on number places, numeric conditions
// (111), case lines without jump data (401, 402, 420, 421), branch ends, loop
// ends (498) and no-op lines. An operand place is covered when it is a literal,
// a variable-table cell, a common-event self variable (the calling event's
// 1,600,000 range or the absolute 15,000,000 range) or a map-event self
// variable (the calling event's 1,100,000 range or an event's own; a store
// into a cell that does not exist yet, which grows the store, is the
// handler's); loop starts, breaks and continues also run here. An operation on any other
// place, a string target, the variable-database form, a range that would run
// past its table and every case that would show an error box runs through its
// ordinary handler instead, decided before the line changes anything.
#pragma once
#include <cstdint>
#include <vector>

#include "interp/command_list.h"

class Game_Interpreter;

namespace interp {

enum class GenOp : uint8_t {
    None = 0,   // runs through its ordinary handler
    Nop,
    BranchEnd,
    Case,       // a: the case value, b: the line before the next line of the same indent
    LoopEnd,    // a: the loop's start line (-1: none before it)
    Variable,   // a: operation word, b: range count; places: target, left, right
    Condition,  // a: number of conditions; places: left, right per condition
    // The common forms of both, with table cells and literals only: an integer
    // operation with direct operands and no range, one condition.
    VariableTable,
    ConditionTable,
    Loop,          // 170
    LoopCount,     // 179; b: its loop end (-1: none); place: the count
    LoopBreak,     // 171
    LoopContinue,  // 176
    // VariableTable lines without the clamp, by operator: the target and
    // operands are table cells or literals.
    TableSetAdd,   // t = l + r (and -, *, &, |, ^)
    TableSetSub,
    TableSetMul,
    TableSetAnd,
    TableSetOr,
    TableSetXor,
    TableSetConst,  // t = b (two literals folded)
    TableAddConst,  // t += b
    TableSubConst,  // t -= b
};

// An operand place: kind, and for a table its number, for a condition's left
// place the comparison.
struct GenPlace {
    enum Kind : uint8_t {
        kLiteral = 0,     // value: the value
        kTable = 1,       // table, value: entry
        kCallerSelf = 2,  // value: slot of the running interpreter's common event
        kCommonSelf = 3,  // value: common event x 100 + slot
        kMapSelf = 4,     // value: map event x 10 + slot (of the map the store decides)
        kCallerMapSelf = 5,  // value: slot of the calling map event
        kOther = 6,       // not covered
    };
    uint8_t kind = kLiteral;
    uint8_t table = 0;
    uint8_t compare = 0;
    uint8_t pad = 0;
    int32_t value = 0;
};

struct GenLine {
    GenOp op = GenOp::None;
    uint8_t indent = 0;
    uint16_t pad = 0;
    int32_t a = 0;
    int32_t b = 0;
    uint32_t place = 0;  // the line's first place in GeneralForm::places
};

struct GeneralForm {
    std::vector<GenLine> lines;  // one per line of the run form
    std::vector<GenPlace> places;
};

// The decoded form of a run form's lines.
std::shared_ptr<const GeneralForm> BuildGeneralForm(const CommandList& list);

// The place an address names for the operand accessors (kOther when not covered).
GenPlace PlaceOfAddress(int32_t address);

// The opcodes whose lines may be in decoded form.
inline bool IsGeneralEntry(Op op) {
    return op == Op::Variable || op == Op::CondNumber || op == Op::Case || op == Op::CaseAlt ||
           op == Op::LoopEnd || op == Op::Loop || op == Op::LoopCount || op == Op::LoopBreak ||
           op == Op::LoopContinue;
}

// Runs decoded lines from line `ln` (its step not yet counted) while they are
// decoded and the frame's step budget lasts. False when the line at `ln` must
// run through its handler (nothing was changed). True otherwise, with every
// line run counted in `steps` and `ln` at the line run last (a jump already
// applied) when the budget is spent (steps >= MAX_STEPS_PER_FRAME), else at
// the line before the next line to dispatch.
bool RunGeneralLines(Game_Interpreter& in, const CommandList& list, int& ln, int& steps);

// Switches the decoded form off (every line then runs through its handler);
// for tests that compare both.
void SetGeneralFormEnabled(bool enabled);

}  // namespace interp
