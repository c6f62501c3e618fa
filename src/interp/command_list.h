// The run form of an event-command list: what an interpreter executes.
//
// A CommandList is built once from a packed Data_CommandList (a common event
// after its pre-scan, or a map-event page as it is) and never changes afterwards,
// so running interpreters share it through std::shared_ptr: starting an event is
// as cheap as taking a reference, and reloading or importing common events can
// never leave an interpreter on freed storage (the old list lives on while a run
// holds it).
//
// Every command is the packed list's fixed record (Data_CommandHead) with a
// dense opcode (`Op`) chosen from its code, its indent and offsets into the
// list's pools (integer arguments, jump data, operand places, strings). The run
// form shares the packed list's pools; it copies nothing. The list always ends
// with an end-of-list command, and a line outside 0..size-1 is read as that
// last command.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/records.h"

namespace interp {

struct GeneralForm;

// Dense opcodes. The dispatcher switches on these; the command code (args[0])
// stays as the data gives it, because the scans for loop ends, labels and case
// lines look at codes.
enum class Op : uint8_t {
    Nop = 0,          // 0, 103, 212, 1000, 1001 and every unknown code
    EndOfList,        // -1
    Yield,            // 1002
    // yield codes
    Message, Choices, CloseChoices, CloseMessage,
    EventEnd, EraseEvent, ToTitle, GameEnd, MapViewFreeze, MapViewResume, Wait,
    MoveRoute, WaitMoveRoutes, CallEvent, ReserveEvent, ImportCommon,
    SaveLoad, SaveRead, SaveWrite, Transfer, Party,
    // strings
    String,
    // key input
    KeyInput,
    // screen colour, transitions, shake and scroll
    ScreenColor, TransitionSet, TransitionPrepare, TransitionRun, ShakeScreen, ScrollScreen,
    // map chips and movement during events
    MoveDuringEventOn, MoveDuringEventOff, ChipSetting, ChangeTileset, SetMapChips,
    // download
    Download,
    // system
    System,
    OtherYield,       // yield codes whose handlers live outside this kernel
    // continue codes
    DebugText, DebugClear, CondNumber, CondString, Variable,
    Loop, LoopBreak, LoopContinue, LoopCount, JumpLabel,
    Case, CaseAlt, LoopEnd, BranchEnd,
    Picture, Effect,
    XyArray, XyArrayFile, XyArrayEdit,
    Sound, Speech,
    // variable operation plus
    VariablePlus,
    // input commands
    AutoInput, InputEnable,
    // database commands
    Db, DbCsv, DbInsert,
    OtherContinue,    // continue codes whose handlers live outside this kernel
    // fast codes written by the common-event pre-scan
    FastSkipComments,
    FastIfGt, FastIfGe, FastIfEq, FastIfLe, FastIfLt, FastIfNe, FastIfBits, FastIfNever,
    FastLoopBreak, FastLoopContinue, FastLoopSkip,
    FastSetAdd, FastSetSub, FastSetMul, FastSetAnd, FastSetOr, FastSetXor, FastSetShift,
    FastAddAdd, FastAddSub, FastAddMul,
    FastSubAdd, FastSubSub, FastSubMul,
    FastMulAdd, FastMulSub, FastMulMul,
    FastDivAdd, FastDivSub,
    FastAssign, FastAssignAdd, FastAssignSub, FastAssignMul,
    FastCaseElse, FastLoopBack, FastLoopEnd,
    FastDbWrite, FastDbRead,
    FastXySet, FastXynSet, FastXyGet, FastXynGet,  // + operator 0..4 in the code
    Count
};

// The opcode of a command code (fast codes included).
Op OpForCode(int32_t code);
// True for the codes whose handler result is the dispatcher's result.
bool IsYieldOp(Op op);

// Event-command codes used by the kernel.
enum : int32_t {
    CMD_END_OF_LIST = -1,
    CMD_MESSAGE = 101, CMD_CHOICES = 102, CMD_COMMENT = 103, CMD_CLOSE_CHOICES = 104,
    CMD_CLOSE_MESSAGE = 105, CMD_DEBUG_TEXT = 106, CMD_DEBUG_CLEAR = 107,
    CMD_CONDITION_NUMBER = 111, CMD_CONDITION_STRING = 112, CMD_VARIABLE = 121,
    CMD_PICTURE = 150, CMD_EFFECT = 290,
    CMD_LOOP = 170, CMD_LOOP_BREAK = 171, CMD_EVENT_END = 172, CMD_ERASE_EVENT = 173,
    CMD_TO_TITLE = 174, CMD_GAME_END = 175, CMD_LOOP_CONTINUE = 176,
    CMD_MAP_VIEW_FREEZE = 177, CMD_MAP_VIEW_RESUME = 178, CMD_LOOP_COUNT = 179,
    CMD_WAIT = 180, CMD_MOVE_ROUTE = 201, CMD_WAIT_MOVE_ROUTES = 202,
    CMD_CALL_EVENT = 210, CMD_RESERVE_EVENT = 211, CMD_LABEL = 212, CMD_JUMP_LABEL = 213,
    CMD_DB = 250, CMD_XY_ARRAY = 255, CMD_IMPORT_COMMON = 300,
    CMD_CASE = 401, CMD_CASE_ALT = 402, CMD_CASE_ELSE = 420, CMD_CASE_ELSE_ALT = 421,
    CMD_LOOP_END = 498, CMD_BRANCH_END = 499, CMD_YIELD = 1002, CMD_SYSTEM = 10001,
    // fast codes
    CMD_FAST_SKIP_COMMENTS = 103000,
    CMD_FAST_IF_GT = 111000,  // + comparison operator 0..6
    CMD_FAST_LOOP_BREAK = 171000, CMD_FAST_LOOP_CONTINUE = 176000, CMD_FAST_LOOP_SKIP = 179000,
    CMD_FAST_VARIABLE = 210000,  // + 10 x assignment + calculation
    CMD_FAST_ASSIGN = 250000,
    CMD_FAST_DB_WRITE = 250100, CMD_FAST_DB_READ = 250101,
    CMD_FAST_XY_SET = 255000, CMD_FAST_XYN_SET = 255100, CMD_FAST_XY_GET = 255200,
    CMD_FAST_XYN_GET = 255300,  // + operator 0..4
    CMD_FAST_CASE_ELSE = 420000,
    CMD_FAST_LOOP_BACK = 498000, CMD_FAST_LOOP_END = 498001,
};

// Kinds of a prepared operand place (Data_OperandRef::kind). Places are named by
// indices and looked up in the live store at every use, so they stay valid when
// the store grows, shrinks or is replaced; a place that no longer exists reads 0
// and swallows writes.
enum OperandKind : int32_t {
    OPERAND_NONE = 0,
    OPERAND_LITERAL = 1,    // a: the value (writes are discarded)
    OPERAND_TABLE = 2,      // a: variable table 0..9, b: entry
    OPERAND_COMMON_SELF = 3,  // a: common-event index, b: number slot 0..99
    OPERAND_DATABASE = 4,   // a: database kind (vardb), b: type, c: data x 100 + item
    OPERAND_DB_OBJECT = 5,  // a: database kind, b: type (names the database; no cell)
    OPERAND_DB_DEFAULT = 6, // a: database kind, b: type, c: item: the item's default value
};

// An operand place as the pre-scan stores it.
using Operand = Data_OperandRef;

// One command in run form: the packed list's own record, whose `op` byte holds
// the dense opcode (`Op`) once the run form is built.
using Cmd = Data_CommandHead;
inline Op OpOf(const Cmd& c) { return static_cast<Op>(c.op); }

// Pre-decoded form of a line of a list that holds fast codes: what the inline
// loop reads instead of the packed record for the fast variable operations,
// fast conditions, case lines with jump data, loop ends and jumps, no-ops and
// branch ends whose operand places are variable-table cells, cells of one
// common event's self variables or literals.
//
// `op` is the line's opcode (`Op`), or kMicroBase + that opcode for a line in
// pre-decoded form. `skip` counts the no-op lines right after it, which run
// with it (each still counts its step). `literal` bit k says that operand k
// (a, b, c) is the value itself; any other operand is slot << 28 | index:
// slots 0..9 the variable tables, kSlotDiscard a target that swallows the
// write, kSlotSelf the self variables of the list's common event
// (`SelfEvent`). An index past the live table reads 0 and swallows writes,
// as every prepared operand place does.
struct Micro {
    uint8_t op = 0;
    uint8_t skip = 0;
    uint8_t indent = 0;
    uint8_t literal = 0;
    uint32_t a = 0, b = 0, c = 0, d = 0;
};
constexpr int kMicroBase = static_cast<int>(Op::Count);
static_assert(2 * static_cast<int>(Op::Count) <= 256, "micro opcodes are one byte");
constexpr uint32_t kMicroIndexBits = 28;
constexpr uint32_t kMicroIndexMask = (1u << kMicroIndexBits) - 1;
constexpr uint32_t kSlotDiscard = 11, kSlotSelf = 12, kMicroSlots = 16;

// Fused blocks: a straight-line run of pre-decoded lines executed as one unit.
// A block starts at a line in pre-decoded form where execution enters from
// elsewhere (the list's first line, the line after one that leaves the
// pre-decoded form, a jump's landing line) and follows the run forward: its
// operations become `BlockOp`s; its no-op lines, unconditional jumps (case
// lines that skip to the branch end, loop backs, comment skips) leave only
// their steps; it ends with the first condition, conditional case line or loop
// end (the block's last op, which picks the next line) or before the first line
// it cannot run (then it goes on at that line). The start line's Micro becomes
// op kMicroBlock, a: the block's index in BlockHeads() (the start line's own
// Micro, which runs the line alone when the frame's budget would run out
// inside the block), b: its first op in BlockOps(), c: the steps of every line
// it runs, d: its main slot (fast ops read cells of that slot by index alone).
enum class Fused : uint8_t {
    // t := l OP r with l a main-slot cell, r a main-slot cell (CC) or a constant (CK)
    AddCC, SubCC, MulCC, AndCC, OrCC, XorCC, ShiftCC,
    AddCK, SubCK, MulCK, AndCK, OrCK, XorCK, ShiftCK,
    // t := t OP v with v a main-slot cell (C) or a constant (K)
    SetC, IncC, DecC, ScaleC,
    SetK, IncK, DecK, ScaleK, DivK,
    // any other operation: the line's own pre-decoded operands (a, b, c,
    // `literal`), kind GenFirst + (its Op - Op::FastSetAdd)
    GenFirst,
    GenLast = GenFirst + 21,
    BranchEnd,  // branch state of indent x := -100
    // last op of a block: sets the line and goes on at the next one, straight
    // into the block that line starts; its one or two links follow it
    IfGt, IfGe, IfEq, IfLe, IfLt, IfNe, IfBits, IfNever,  // a, b: operands; links: it holds, it does not
    // the same with a a main-slot cell index and b a main-slot cell index (CC) or a constant (CK)
    IfGtCC, IfGeCC, IfEqCC, IfLeCC, IfLtCC, IfNeCC, IfBitsCC,
    IfGtCK, IfGeCK, IfEqCK, IfLeCK, IfLtCK, IfNeCK, IfBitsCK,
    LoopEnd,    // links: the loop's first line, past the loop end
    Case,       // a: kind, c: value; links: into the case body, past it
    Exit,       // link: the next line
    // not run: where a last op goes on. a: the line before the next line to
    // run; when that line starts a block, b (non-zero), c and d repeat its
    // Micro's c, b and d and `handler` is its first op's.
    Link,
    Count
};
struct BlockOp {
    const void* handler = nullptr;  // the op's code in the inline loop (FusedHandlers)
    Fused kind = Fused::Exit;
    uint8_t literal = 0;  // Gen* and If*: as Micro::literal
    uint16_t x = 0;       // branch-state index (indent)
    uint32_t a = 0, b = 0, c = 0, d = 0;
};
// The code address of every Fused kind in the inline loop, stored in each op
// so that an op goes to the next one with a single jump.
const void* const* FusedHandlers();
constexpr int kMicroBlock = 2 * static_cast<int>(Op::Count);
static_assert(kMicroBlock < 256, "the block opcode is one byte");

// A call line (210) of a common event with at most five number arguments, no
// string argument, and places that are literals (arguments only), cells of
// the variable tables or the calling common event's own number self variables
// (1,600,000 + s, s not a string slot), decoded once with the run form: what a
// quick call needs of its line. Other call lines have none.
struct CallPlace {
    enum Kind : uint8_t { kLiteral, kTable, kOwnSelf };
    Kind kind = kLiteral;
    uint8_t table = 0;   // kTable: the table 0..9
    int32_t value = 0;   // kLiteral: the value; kTable: the entry; kOwnSelf: the slot
};
class CommandList;
// What the inline loop keeps of a call line whose callee is a straight leaf
// (CommandList::LeafIsStraight) with every index inside its table, while
// the checks it took for its current run (QuickCallsOpen and the places'
// tables) hold: `gen` names that taking. Cells are read and written through
// these pointers; a place that takes nothing points at a cell nobody reads,
// one that reads nothing at a zero.
struct CallBinding {
    uint64_t gen = 0;
    const CommandList* leaf = nullptr;
    int32_t callee = 0;
    int32_t maxSteps = 0;  // a step count above it leaves the call to the usual way
    int32_t steps = 0;     // the steps the call counts
    bool copy = false;     // the result is copied
    const int32_t* args[5] = {};
    int32_t* stores[5] = {};
    const int32_t* source = nullptr;
    int32_t* target = nullptr;
    int32_t* cells[kMicroSlots] = {};  // the leaf's slot table (the slots it uses)
};
struct CallSite {
    static constexpr int kMaxArgs = 5;
    // The callee: the common event's index, or with `relative` the offset
    // from the caller's common event (clamped to the table).
    int32_t callee = 0;
    bool relative = false;
    bool result = false;      // option bit 24: a result is wanted
    bool ownSelf = false;     // a place names the caller's own self numbers
    uint8_t argCount = 0;     // number arguments
    CallPlace args[kMaxArgs];
    CallPlace target;         // the result's place (when `result`)
    mutable CallBinding binding;
};

// Sets the opcode of every command of a packed list (the list is ended with an
// end-of-list command first) and marks it ready, so that a run form built from
// it (or from any copy of it) shares its pools instead of copying them.
void PrepareRunForm(Data_CommandList& commands);

class CommandList {
public:
    // The run form of `commands`: shares the packed pools when the list is
    // ready (PrepareRunForm), otherwise prepares a private copy once. An
    // end-of-list command is appended when the last one is not one.
    // `fuse` false keeps every line in its own pre-decoded form (no fused
    // blocks): the line-at-a-time form the fused one must match.
    explicit CommandList(const Data_CommandList& commands, bool fuse = true);
    explicit CommandList(const std::vector<Data_EventCommand>& commands)
        : CommandList(Data_CommandList(commands)) {}

    int Size() const { return size_; }
    // The deepest indent of any line (branch states are kept per indent).
    int MaxIndent() const { return maxIndent_; }
    // The command at a line; a line outside the list reads the end-of-list command.
    const Cmd& At(int line) const {
        return cmds_[static_cast<unsigned>(line) < static_cast<unsigned>(size_) ? line : size_ - 1];
    }
    const Cmd* Data() const { return cmds_; }
    // The three pools, indexed by a command's argOff, jumpOff and opOff.
    const int32_t* ArgData() const { return args_; }
    const int32_t* JumpData() const { return jump_; }
    const Operand* OperandData() const { return operands_; }
    // Integer argument i of the command at a line; 0 when it has fewer.
    int32_t Arg(int line, int i) const {
        const Cmd& c = At(line);
        return static_cast<unsigned>(i) < c.argCount ? args_[c.argOff + i] : 0;
    }
    int32_t ArgAt(const Cmd& c, int i) const {
        return static_cast<unsigned>(i) < c.argCount ? args_[c.argOff + i] : 0;
    }
    const int32_t* Args(const Cmd& c) const { return args_ + c.argOff; }
    const int32_t* Jump(const Cmd& c) const { return jump_ + c.jumpOff; }
    const Operand* Operands(const Cmd& c) const { return operands_ + c.opOff; }
    int32_t JumpAt(const Cmd& c, int i) const {
        return static_cast<unsigned>(i) < c.jumpCount ? jump_[c.jumpOff + i] : 0;
    }
    // String k of a line (empty when it has fewer), the number of strings, and
    // the line's move route (null when none).
    std::string_view Str(int line, int k) const { return list_.Str(Clamp(line), k); }
    int StrCount(int line) const { return list_.StrCount(Clamp(line)); }
    const Data_MoveRoute* Route(int line) const { return list_.Route(Clamp(line)); }
    // The packed list this run form reads.
    const Data_CommandList& List() const { return list_; }
    // The pre-decoded lines (null when the list holds no fast codes), the
    // common event whose self variables slot kSlotSelf names (-1 when none),
    // and per slot the size its table needs so that every index the lines
    // use is inside it (0 for a slot they do not use).
    const Micro* MicroData() const { return micro_.empty() ? nullptr : micro_.data(); }
    int32_t SelfEvent() const { return selfEvent_; }
    // The fused blocks (see Fused): per block the start line's own Micro, and
    // the ops of every block.
    const Micro* BlockHeads() const { return blockHeads_.data(); }
    const BlockOp* BlockOps() const { return blockOps_.data(); }
    int BlockCount() const { return static_cast<int>(blockHeads_.size()); }
    const uint32_t* SlotNeeds() const { return slotNeeds_; }
    // Bit k set when slot k's need is not 0.
    uint32_t SlotMask() const { return slotMask_; }
    // A short list that runs through from its first line to its end in the
    // inline loop, each line at most once (see FindLeaf): run from line 0, it
    // takes at most Size() - 1 steps and returns only at its last line.
    static constexpr int kMaxLeafLines = 256;
    bool IsLeaf() const { return leaf_; }
    // Leaf lists: true when a line writes a branch state (a condition, case
    // line or branch end), so that running it needs branch states of its own.
    bool LeafWritesBranches() const { return leafWritesBranches_; }
    // Leaf lists whose lines before the last are all variable operations and
    // no-op lines: each line runs once, in order.
    bool LeafIsStraight() const { return leafStraight_; }
    // The decoded call at a call line (see CallSite); null for other lines.
    const CallSite* CallSiteAt(int line) const {
        if (static_cast<unsigned>(line) >= callSiteOfLine_.size()) return nullptr;
        const int32_t k = callSiteOfLine_[static_cast<size_t>(line)];
        return k >= 0 ? &callSites_[static_cast<size_t>(k)] : nullptr;
    }
    // The decoded form of the general-path lines (general_form.h), built the
    // first time it is asked for and kept with the run form.
    const GeneralForm& General() const;

private:
    int Clamp(int line) const { return static_cast<unsigned>(line) < static_cast<unsigned>(size_) ? line : size_ - 1; }
    // The pools are shared and never change while this list holds them (any
    // change to another holder's list copies them first), so these stay valid.
    Data_CommandList list_;
    const Cmd* cmds_ = nullptr;
    const int32_t* args_ = nullptr;
    const int32_t* jump_ = nullptr;
    const Operand* operands_ = nullptr;
    int size_ = 0;
    int maxIndent_ = 0;
    std::vector<Micro> micro_;
    int32_t selfEvent_ = -1;
    uint32_t slotNeeds_[kMicroSlots] = {};
    uint32_t slotMask_ = 0;
    bool leaf_ = false;
    bool leafWritesBranches_ = false;
    bool leafStraight_ = false;
    std::vector<CallSite> callSites_;
    std::vector<int32_t> callSiteOfLine_;  // index into callSites_ or -1; empty without call sites
    void BuildCallSites();
    mutable std::shared_ptr<const GeneralForm> general_;
    std::vector<Micro> blockHeads_;
    std::vector<BlockOp> blockOps_;
    void BuildMicro();
    void BuildBlocks();
    void FindLeaf();
};

using CommandListPtr = std::shared_ptr<const CommandList>;

inline CommandListPtr MakeCommandList(const Data_CommandList& commands) {
    return std::make_shared<const CommandList>(commands);
}
inline CommandListPtr MakeCommandList(const std::vector<Data_EventCommand>& commands) {
    return std::make_shared<const CommandList>(Data_CommandList(commands));
}

}  // namespace interp
