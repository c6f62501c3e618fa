// Shared helpers of the interpreter's own files (not for other subsystems).
#pragma once
#include <functional>
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "base/errors.h"
#include "base/intmath.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "interp/command_list.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"

struct Data_CommonEvent;
class Game_WindowOwner;

// Keeps a condition's two ways apart as a branch in the dispatch loops: a
// conditional move would make the next line (and every later line's place)
// wait for the compared values, while a branch lets the processor run on
// along the predicted way.
#define INTERP_TAKE_BRANCH() __asm__ volatile("")

namespace interp {

// The owner the message and choice windows release (registered once an
// interpreter can exist).
Game_WindowOwner& WindowOwnerOfInterpreters();

// ---- the live common-event table --------------------------------------------
int CommonEventCount();
const Data_CommonEvent* CommonEventRecord(int index);
uint8_t CommonEventStartCondition(const Data_CommonEvent& ce);
int32_t CommonEventConditionVar(const Data_CommonEvent& ce);
int32_t CommonEventConditionValue(const Data_CommonEvent& ce);
int32_t CommonEventReturnSlot(const Data_CommonEvent& ce);
const std::string& CommonEventName(const Data_CommonEvent& ce);

// Comparison nibble of start conditions and number conditions: 0 >, 1 >=, 2 ==,
// 3 <=, 4 <, 5 !=, 6 all bits of r set in l; any other never holds.
inline bool CompareCondition(int op, int32_t l, int32_t r) {
    switch (op) {
    case 0: return l > r;
    case 1: return l >= r;
    case 2: return l == r;
    case 3: return l <= r;
    case 4: return l < r;
    case 5: return l != r;
    case 6: return (l & r) == r;
    default: return false;
    }
}

// A running transition that holds events (each waits until it ends).
inline bool TransitionHoldsEvents(const Game_RunState& rs) {
    return rs.transitionRunning && (rs.transitionFlag || rs.transitionOnly);
}

// A transfer to a map other than the current one: the map side is asked
// only while a transfer is pending at all.
inline bool TransferToOtherMapPending(const Game_RunState& rs, InterpMapLink& map) {
    return rs.transferPending != 0 && map.TransferToOtherMapPending();
}

// Runs a leaf list (CommandList::IsLeaf) from its first line to its last,
// with `scratch` holding the branch states its lines write, and returns the
// step counter `steps` after its lines. The caller makes sure the frame's
// budget outlasts them.
int RunLeafLines(Game_Interpreter& scratch, const CommandList& list, int steps);

// The main interpreter of the live game state, or null.
inline Game_Interpreter* MainInterpreterOrNull() {
    return gGameState ? gGameState->mainInterpreter.get() : nullptr;
}

// The start phase's reset kind (1 the F12 reset, 2 the back-to-title command);
// kept here until the runtime core holds it.
int& ResetKind();
// Game_State's run-routes-at-once flag (game-state value 50, kept in saves).
bool RunRoutesAtOnce();

// The test-play debug log: lines go to the debug window while it is open
// (a line gets CR LF appended); until the debug window exists they are kept in
// DebugLogLines for tests.
void DebugLog(const std::string& line);
void DebugLogClear();
std::vector<std::string>& DebugLogLines();
// Where the runtime's debug log takes the lines (both empty: DebugLogLines).
struct DebugLogSink {
    std::function<void(const std::string&)> append;
    std::function<void()> clear;
    // Whether lines are kept at all (the log runs in test play only); empty:
    // they are.
    std::function<bool()> enabled;
};
void SetDebugLogSink(const DebugLogSink& sink);
// Whether a line given to DebugLog is kept.
bool DebugLogEnabled();
std::set<int>& WatchedPictures();

// Microsecond stamp of the start of the current frame's interpreter work.
int64_t FrameStartUs();
void MarkFrameStart();
// The frame start as a new process has it (no frame begun yet).
void ForgetFrameStart();

// ---- prepared operand places ------------------------------------------------------
// A place that no longer exists reads 0; writes to it (and to literals) land here.
extern int32_t gDiscardCell;

// A database place whose data is gone (a remove took it after the pre-scan) is
// reached as the unprepared command reaches its address: a read answers what
// the store answers (the item's default), a write first lets the store make
// the data. Null when the store has no such cell even then.
int32_t* MissingDatabaseCell(const Operand& o, bool write);

inline int32_t* OperandCell(const Operand& o, bool write = false) {
    Game_Variables* v = gGameVariables.get();
    switch (o.kind) {
    case OPERAND_TABLE:
        if (v && static_cast<unsigned>(o.a) < v->variableTables.size()) {
            auto& t = v->variableTables[o.a];
            if (static_cast<unsigned>(o.b) < t.size()) return &t[o.b];
        }
        break;
    case OPERAND_COMMON_SELF:
        if (v && static_cast<unsigned>(o.a) < v->commonSelfNumbers.size()) {
            auto& t = v->commonSelfNumbers[o.a];
            if (static_cast<unsigned>(o.b) < t.size()) return &t[o.b];
        }
        break;
    case OPERAND_DATABASE: {
        int* p = vardb::NumberCellPointer(o.a, o.b, o.c / 100, o.c % 100);
        if (p) return p;
        if ((p = MissingDatabaseCell(o, write))) return p;
        break;
    }
    default: break;
    }
    gDiscardCell = 0;
    return &gDiscardCell;
}

// The value of an operand place.
inline int32_t OperandValue(const Operand& o) {
    if (o.kind == OPERAND_LITERAL) return o.a;
    return *OperandCell(o);
}

// The cell to write for a target place (literals write to the discard cell).
inline int32_t* OperandTarget(const Operand& o) {
    if (o.kind == OPERAND_LITERAL) {
        gDiscardCell = 0;
        return &gDiscardCell;
    }
    return OperandCell(o, true);
}

// The fast database codes 250100 (write, read false) and 250101 (read) for a
// data number of 0 or more: ops and jump as the pre-scan prepared them.
void FastDatabaseCommand(bool read, const Operand* ops, const int32_t* jump, int32_t data);

// The dispatcher's view of the variable tables for a run of inline fast codes:
// the table list of the live store, taken again after every call that may
// replace or reload the store (any out-of-line handler or box). Fast codes only
// write cells, so the view stays valid between those calls. Table places read
// and write through it (each use checks the table and entry); every other place
// goes through OperandCell.
class OperandView {
public:
    void Refresh() {
        const Game_Variables* v = gGameVariables.get();
        tables_ = v ? v->variableTables.data() : nullptr;
        count_ = v ? v->variableTables.size() : 0;
    }
    int32_t Value(const Operand& o) const {
        if (o.kind == OPERAND_LITERAL) return o.a;
        if (o.kind == OPERAND_TABLE && static_cast<size_t>(static_cast<uint32_t>(o.a)) < count_) {
            const std::vector<int>& t = tables_[o.a];
            return static_cast<size_t>(static_cast<uint32_t>(o.b)) < t.size() ? t.data()[o.b] : 0;
        }
        return *SlowCell(o);
    }
    int32_t* Target(const Operand& o) const {
        if (o.kind == OPERAND_TABLE && static_cast<size_t>(static_cast<uint32_t>(o.a)) < count_) {
            std::vector<int>& t = const_cast<std::vector<int>&>(tables_[o.a]);
            if (static_cast<size_t>(static_cast<uint32_t>(o.b)) < t.size()) return t.data() + o.b;
        }
        return SlowTarget(o);
    }

private:
    // OperandCell / OperandTarget kept out of the dispatcher's loop.
    static int32_t* SlowCell(const Operand& o);
    static int32_t* SlowTarget(const Operand& o);
    const std::vector<int>* tables_ = nullptr;
    size_t count_ = 0;  // size_t: never aliased by the int32 cells written
};

// The fast XY codes 255000-255304 for an index that needs no error box (X and Y
// of 0 or more, X after the carry at most 9999). False when the command must
// run through CommandXyArray instead (a named code without its name).
bool FastXyCommand(const CommandList& list, int line, const Cmd& c, const Operand* ops, int32_t x, int32_t y,
                   const OperandView& view);

// Shift used by the variable operation: b >= 0 shifts left by b mod 32, b < 0
// right arithmetically by |b| mod 32.
inline int32_t ShiftValue(int32_t v, int32_t b) {
    if (b >= 0) return static_cast<int32_t>(static_cast<uint32_t>(v) << (b % 32));
    int64_t nb = -static_cast<int64_t>(b);
    return v >> static_cast<int>(nb % 32);
}

// Regular expressions (string_regex.cpp): ECMAScript grammar over UTF-16 code
// units ("." is one unit), "^" and "$" only at the ends of the subject, "."
// not across line breaks. Patterns are compiled once and kept in a bounded
// cache. A match that passes the engine's complexity limit stops with an
// error instead of running on.
//
// Searches subject for pattern: 1 found, 0 not found, -1 the pattern does not
// compile, -2 the search passed the complexity limit (fault then holds the
// engine's description).
int RegexSearchUtf16(const std::string& pattern, const std::string& subject, std::string* fault);
// Every non-overlapping match replaced by format ($& $1..$99 $$ $` $'); the
// result is cut after about maxBytes. False with fault on an error (the pattern
// does not compile, or a match passed the complexity limit).
bool RegexReplaceUtf16(const std::string& pattern, const std::string& subject, const std::string& format,
                       size_t maxBytes, std::string* out, std::string* fault);
// The capture groups of every match, each followed by a line feed, at most
// maxGroups of them; the last line feed dropped. A match that is empty starts
// the next search at the same place (so with groups the list fills up to
// maxGroups); without groups nothing is listed. False with fault on an error.
bool RegexExtractUtf16(const std::string& pattern, const std::string& subject, int maxGroups,
                       std::string* out, std::string* fault);
// Patterns compiled so far that the cache still holds (tests, benchmarks).
size_t RegexCacheSize();

// The box for a store into the calling map event's self variables when no map
// event called.
void ReportNoCallingMapEvent(int address);

// The end of a leaf call run whole inside the call, as the caller's loop
// finds it after the child's last turn: the caller's error location at
// `line` (the line after the call), the result copied when `copy` (from the
// callee's self number `source`, 0 when null, into `target`, dropped when
// null; it uses up the map id left for the next map-event self access) and
// then no result pending, and the caller current again.
[[gnu::always_inline]] inline void FinishLeafCall(Game_Interpreter& in, Game_RunState& rs, Game_Variables& v,
                                                  int line, bool copy, const int* source, int* target) {
    ErrorLocationMapEvent = in.mapEventId;
    ErrorLocationCommonEvent = in.commonEventId;
    if (copy) {
        const int value = source ? *source : 0;
        v.oneShotMapId = -1;
        if (target) *target = value;
        in.pendingResultTarget = in.pendingResultSource = 0;
    }
    ErrorLocationLine = line;
    rs.currentInterpreter = &in;
}

}  // namespace interp

// True when the turns of Update's loop from a call line to the called child's
// commands would only count `steps` steps and name the child: no report, box,
// reset, wait, transfer or load may come between.
[[gnu::always_inline]] inline bool Game_Interpreter::CallTurnsClear(Game_RunState& rs, bool childIsMain,
                                                                   int steps) const {
    if (rs.stepsThisFrame > MAX_STEPS_PER_FRAME - steps) return false;
    return CallTurnsOpen(rs, childIsMain);
}

[[gnu::always_inline]] inline bool Game_Interpreter::CallTurnsOpen(const Game_RunState& rs, bool childIsMain) const {
    if (DbAccessErrorFlag != 0 || rs.runState <= 0 || LoadedThisFrame) return false;
    if (isMain || childIsMain) {
        const Game_Interpreter* m = interp::MainInterpreterOrNull();
        if (m && m->resetRequest == 1) return false;
    }
    // The map side is asked only while a transfer is pending.
    return !interp::TransitionHoldsEvents(rs) && !(rs.transferPending != 0 && interp::MapLink().TransferToOtherMapPending());
}
