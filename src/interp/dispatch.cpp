// The dispatcher: runs commands from the current line until one yields, the
// frame's step budget is spent or a rebuild is requested. Pure computations
// (continue codes, fast codes) run back to back inside one call.
//
// Hot-path rules: the line and the step counter live in locals and are written
// back to the members and the run state only around out-of-line calls and on
// exit; the switch is over the dense opcode; nothing here allocates.
#include <algorithm>
#include <cassert>
#include <cstdint>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/run_state.h"
#include "data/common_events.h"
#include "data/database.h"
#include "interp/general_form.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/prescan.h"

using interp::Cmd;
using interp::Op;
using interp::OperandTarget;
using interp::OperandValue;

// The fast variable operations: target t = EXPR of the operands l and r (or
// v), one list for both forms that run them (fused blocks and single lines).
// The pre-scan makes the Div forms only for a non-zero literal divisor; a zero
// one (damaged data) leaves the target unchanged.
#define FAST_VAR_OPS(X)                                    \
    X(FastSetAdd, zm::WrapAdd(l, r)) \
    X(FastSetSub, zm::WrapSub(l, r)) \
    X(FastSetMul, zm::WrapMul(l, r)) \
    X(FastSetAnd, l & r) \
    X(FastSetOr, l | r) \
    X(FastSetXor, l ^ r) \
    X(FastSetShift, interp::ShiftValue(l, r)) \
    X(FastAddAdd, zm::WrapAdd(*t, zm::WrapAdd(l, r))) \
    X(FastAddSub, zm::WrapAdd(*t, zm::WrapSub(l, r))) \
    X(FastAddMul, zm::WrapAdd(*t, zm::WrapMul(l, r))) \
    X(FastSubAdd, zm::WrapSub(*t, zm::WrapAdd(l, r))) \
    X(FastSubSub, zm::WrapSub(*t, zm::WrapSub(l, r))) \
    X(FastSubMul, zm::WrapSub(*t, zm::WrapMul(l, r))) \
    X(FastMulAdd, zm::WrapMul(*t, zm::WrapAdd(l, r))) \
    X(FastMulSub, zm::WrapMul(*t, zm::WrapSub(l, r))) \
    X(FastMulMul, zm::WrapMul(*t, zm::WrapMul(l, r))) \
    X(FastDivAdd, zm::SafeDiv(*t, zm::WrapAdd(l, r), *t)) \
    X(FastDivSub, zm::SafeDiv(*t, zm::WrapSub(l, r), *t))
// The comparisons of the fast conditions (FastIf<C>): l C r.
#define FAST_IF_COMPARISONS(X) \
    X(Gt, l > r)               \
    X(Ge, l >= r)              \
    X(Eq, l == r)              \
    X(Le, l <= r)              \
    X(Lt, l < r)               \
    X(Ne, l != r)              \
    X(Bits, (l & r) == r)
// FastIfNever holds for no operands.
#define FAST_IF_NEVER(X) X(Never, ((void)l, (void)r, false))
#define FAST_ASSIGN_OPS(X)                                 \
    X(FastAssign, v) \
    X(FastAssignAdd, zm::WrapAdd(*t, v)) \
    X(FastAssignSub, zm::WrapSub(*t, v)) \
    X(FastAssignMul, zm::WrapMul(*t, v))

namespace interp {
int32_t gDiscardCell = 0;
}

namespace {

// The slot table of a list's pre-decoded operands: cells and sizes of the
// live tables the list uses (valid until the next out-of-line call, like the
// operand view; slots the list does not use are left unset).
struct MicroSlots {
    int32_t* cells[interp::kMicroSlots];
    uint32_t sizes[interp::kMicroSlots];
};

// A new entry of ExecuteCommands runs nothing when the frame's budget is spent,
// a rebuild is requested or the call at the line before `line` raised an
// error box it had raised before in this frame (the run then waits).
inline bool FrameStops(Game_Interpreter& in, const Game_RunState& rs, int steps) {
    return steps >= MAX_STEPS_PER_FRAME || rs.rebuildRequested ||
           (ErrorBoxesShown() != in.boxMark_ && in.BoxRepeats(in.line - 1));
}

// Fills the slots; true when every index the list uses is inside its live
// table, so that the loop may read them without checks.
[[gnu::always_inline]] inline bool FillMicroSlots(const interp::CommandList& list, MicroSlots& slots) {
    constexpr size_t kMax = interp::kMicroIndexMask + 1;
    const uint32_t* needs = list.SlotNeeds();
    const Game_Variables* v = gGameVariables.get();
    bool cover = true;
    for (uint32_t mask = list.SlotMask(); mask != 0; mask &= mask - 1) {
        const uint32_t s = static_cast<uint32_t>(__builtin_ctz(mask));
        std::vector<int>* t = nullptr;
        if (s < 10) {
            if (v && s < v->variableTables.size()) t = const_cast<std::vector<int>*>(&v->variableTables[s]);
        } else if (s == interp::kSlotSelf) {
            const int32_t self = list.SelfEvent();
            if (v && self >= 0 && static_cast<size_t>(self) < v->commonSelfNumbers.size())
                t = const_cast<std::vector<int>*>(&v->commonSelfNumbers[static_cast<size_t>(self)]);
        } else if (s == interp::kSlotDiscard) {
            slots.cells[s] = &interp::gDiscardCell;
            slots.sizes[s] = 1;
            continue;
        }
        slots.cells[s] = t ? t->data() : nullptr;
        slots.sizes[s] = t ? static_cast<uint32_t>(std::min(t->size(), kMax)) : 0;
        if (needs[s] > slots.sizes[s]) cover = false;
    }
    return cover;
}

// Runs fused blocks from op `bo` on (its block's steps counted in `stepsIn`,
// `cells` its main slot's cells), block after block, until a last op goes on
// at a line that starts no block or whose block would outlast the frame's
// budget; returns the line before that line and the step counter. Kept apart
// from the inline loop so that its state stays in registers. With
// `handlersOut` set it only hands out the code address of every op kind
// (interp::FusedHandlers).
struct BlocksEnd {
    int line;
    int steps;
};
// The two dispatch loops start on a cache-line boundary, so that where their
// codes fall relative to the processor's fetch blocks does not change with the
// size of the code before them.
[[gnu::noinline, gnu::aligned(64)]] BlocksEnd RunBlocks(Game_Interpreter* inp, int32_t* const* slotCells,
                                      const interp::BlockOp* const bops, const interp::BlockOp* bo, int32_t* cells,
                                      int stepsIn,
                                 const void* const** handlersOut = nullptr) {
    static const void* btable[static_cast<int>(interp::Fused::Count)];
    static bool tableReady = false;
    if (!tableReady) {
        using interp::Fused;
#define SETB(NAME) btable[static_cast<int>(Fused::NAME)] = &&B_##NAME
        SETB(AddCC); SETB(SubCC); SETB(MulCC); SETB(AndCC); SETB(OrCC); SETB(XorCC); SETB(ShiftCC);
        SETB(AddCK); SETB(SubCK); SETB(MulCK); SETB(AndCK); SETB(OrCK); SETB(XorCK); SETB(ShiftCK);
        SETB(SetC); SETB(IncC); SETB(DecC); SETB(ScaleC);
        SETB(SetK); SETB(IncK); SETB(DecK); SETB(ScaleK); SETB(DivK);
        SETB(BranchEnd);
#define SETB_IF(C, EXPR) SETB(If##C);
#define SETB_IF_MAIN(C, EXPR) SETB(If##C##CC); SETB(If##C##CK);
        FAST_IF_COMPARISONS(SETB_IF) FAST_IF_NEVER(SETB_IF)
        FAST_IF_COMPARISONS(SETB_IF_MAIN)
#undef SETB_IF_MAIN
#undef SETB_IF
        SETB(LoopEnd); SETB(Case); SETB(Exit); SETB(Link);
#undef SETB
#define SETG(OPNAME, EXPR) \
    btable[static_cast<int>(Fused::GenFirst) + static_cast<int>(Op::OPNAME) - static_cast<int>(Op::FastSetAdd)] = &&G_##OPNAME;
        FAST_VAR_OPS(SETG) FAST_ASSIGN_OPS(SETG)
#undef SETG
        tableReady = true;
    }
    if (handlersOut) {
        *handlersOut = btable;
        return {0, stepsIn};
    }
    Game_Interpreter& in = *inp;
    int ln = 0;
    int steps = stepsIn;
    const auto slotValue = [&](uint32_t e, unsigned literal) -> int32_t {
        if (literal) return static_cast<int32_t>(e);
        return slotCells[e >> interp::kMicroIndexBits][e & interp::kMicroIndexMask];
    };
    const auto slotTarget = [&](uint32_t e) -> int32_t* {
        return slotCells[e >> interp::kMicroIndexBits] + (e & interp::kMicroIndexMask);
    };
    goto *bo->handler;
#define BNEXT()              \
    do {                     \
        ++bo;                \
        goto *bo->handler;   \
    } while (0)
    // Goes on after a last op through its link L: straight into the block its
    // next line starts when the budget outlasts that block, else at the line.
#define BLINK(L)                                                                          \
    do {                                                                                  \
        const interp::BlockOp* l_ = (L);                                                  \
        ln = static_cast<int32_t>(l_->a);                                                 \
        if (l_->b != 0 && steps + static_cast<int>(l_->b) < MAX_STEPS_PER_FRAME) {        \
            steps += static_cast<int>(l_->b);                                             \
            cells = slotCells[l_->d];                                                     \
            bo = &bops[l_->c];                                                            \
            goto *l_->handler;                                                            \
        }                                                                                 \
        goto leave;                                                                       \
    } while (0)
#define K(F) static_cast<int32_t>(bo->F)
#define FUSED_ALU_AT(LABEL, RV, EXPR)                                    \
LABEL: {                                                                 \
        const int32_t l = cells[bo->b], r = (RV);                        \
        cells[bo->a] = (EXPR);                                           \
    }                                                                    \
    BNEXT();
#define FUSED_ALU(NAME, EXPR)                                            \
    FUSED_ALU_AT(B_##NAME##CC, cells[bo->c], EXPR)                       \
    FUSED_ALU_AT(B_##NAME##CK, K(c), EXPR)
    FUSED_ALU(Add, zm::WrapAdd(l, r))
    FUSED_ALU(Sub, zm::WrapSub(l, r))
    FUSED_ALU(Mul, zm::WrapMul(l, r))
    FUSED_ALU(And, l & r)
    FUSED_ALU(Or, l | r)
    FUSED_ALU(Xor, l ^ r)
    FUSED_ALU(Shift, interp::ShiftValue(l, r))
#undef FUSED_ALU
#undef FUSED_ALU_AT
#define FUSED_UPDATE_AT(LABEL, VV, EXPR)                                 \
LABEL: {                                                                 \
        int32_t* t = cells + bo->a;                                      \
        const int32_t v = (VV);                                          \
        *t = (EXPR);                                                     \
    }                                                                    \
    BNEXT();
#define FUSED_UPDATE(NAME, EXPR)                                         \
    FUSED_UPDATE_AT(B_##NAME##C, cells[bo->b], EXPR)                     \
    FUSED_UPDATE_AT(B_##NAME##K, K(b), EXPR)
    FUSED_UPDATE(Set, ((void)t, v))
    FUSED_UPDATE(Inc, zm::WrapAdd(*t, v))
    FUSED_UPDATE(Dec, zm::WrapSub(*t, v))
    FUSED_UPDATE(Scale, zm::WrapMul(*t, v))
#undef FUSED_UPDATE
#undef FUSED_UPDATE_AT
B_DivK: {
        int32_t* t = cells + bo->a;
        *t = zm::SafeDiv(*t, K(b), *t);
    }
    BNEXT();
#define FUSED_GEN(OPNAME, EXPR)                                          \
G_##OPNAME: {                                                            \
        const int32_t l = slotValue(bo->b, bo->literal & 2u);            \
        const int32_t r = slotValue(bo->c, bo->literal & 4u);            \
        int32_t* t = slotTarget(bo->a);                                  \
        *t = (EXPR);                                                     \
    }                                                                    \
    BNEXT();
    FAST_VAR_OPS(FUSED_GEN)
#undef FUSED_GEN
#define FUSED_GEN_ASSIGN(OPNAME, EXPR)                                   \
G_##OPNAME: {                                                            \
        const int32_t v = slotValue(bo->b, bo->literal & 2u);            \
        int32_t* t = slotTarget(bo->a);                                  \
        *t = (EXPR);                                                     \
    }                                                                    \
    BNEXT();
    FAST_ASSIGN_OPS(FUSED_GEN_ASSIGN)
#undef FUSED_GEN_ASSIGN
B_BranchEnd:
    in.branchState[bo->x] = -100;
    BNEXT();
#define FUSED_IF_AT(LABEL, LV, RV, EXPR)                                 \
LABEL: {                                                                 \
        in.branchState[bo->x] = -100;                                    \
        const int32_t l = (LV), r = (RV);                                \
        if (EXPR) {                                                      \
            INTERP_TAKE_BRANCH();                                               \
            BLINK(bo + 1);                                               \
        }                                                                \
        BLINK(bo + 2);                                                   \
    }
#define FUSED_IF(C, EXPR)                                                \
    FUSED_IF_AT(B_If##C, slotValue(bo->a, bo->literal & 1u), slotValue(bo->b, bo->literal & 2u), EXPR)
#define FUSED_IF_MAIN(C, EXPR)                                           \
    FUSED_IF_AT(B_If##C##CC, cells[bo->a], cells[bo->b], EXPR)           \
    FUSED_IF_AT(B_If##C##CK, cells[bo->a], K(b), EXPR)
    FAST_IF_COMPARISONS(FUSED_IF)
    FAST_IF_NEVER(FUSED_IF)
    FAST_IF_COMPARISONS(FUSED_IF_MAIN)
#undef FUSED_IF_MAIN
#undef FUSED_IF
#undef FUSED_IF_AT
B_LoopEnd:
    if (!in.loopCounters.empty() && in.loopCounters.back() > 0) {
        --in.loopCounters.back();
        BLINK(bo + 1);
    }
    if (!in.loopIndents.empty()) {
        in.loopIndents.pop_back();
        in.loopCounters.pop_back();
    }
    BLINK(bo + 2);
B_Case:
    if (bo->a != 2 && in.branchState[bo->x] == K(c)) {
        in.branchState[bo->x] = -100;
        BLINK(bo + 1);
    }
    BLINK(bo + 2);
B_Exit:
    BLINK(bo + 1);
B_Link:
    // never run: a link is read by the op before it
leave:
    return {ln, steps};
#undef BLINK
#undef K
#undef BNEXT
}

// Runs the commands after line `ln` that execute inline (fast codes, no-ops,
// branch ends, prepared case lines) back to back. Returns the opcode of the
// first command it does not run itself, with `ln` at that command and its step
// not yet counted, or Op::Count when the frame's step budget is spent. It
// calls nothing on its usual paths, so the whole loop stays in registers.
//
// Threaded dispatch: every inline code ends with its own jump through the label
// table (GCC's labels as values), which the branch predictor learns per code.
//
// Lists that hold fast codes also have a pre-decoded form (interp::Micro, kMode
// not kPlain): dispatch then reads it, and the lines in that form run from it
// with their operand places read through the slot table filled at entry, and
// the no-op lines after them run with them (their steps counted together,
// exactly: near the frame's budget the count stops at the line that spends it).
// kMode: kPlain, kMicroChecked (an operand index may lie past its live table),
// kMicroUnchecked (every index the list uses is inside its live table).
enum { kPlain = 0, kMicroChecked = 1, kMicroUnchecked = 2 };

// A call line met by the inline loop at line `ln` with `steps` counted. The
// line, the step count and the error location are written back as for any
// out-of-line command, and the call runs. After a leaf call the lines and the
// slot table are still good (a leaf changes no table's size): the dispatch
// goes on at the line after the call (kGoOn), as a new entry of
// ExecuteCommands would, or stops as that entry would (kSpent). Any other
// outcome goes back to ExecuteCommands (kOut, inlineCallOutcome_ set).
// `noLeaf`: the callee is known to be no leaf, so no quick leaf call is tried.
struct CallResume {
    enum How : uint8_t { kOut, kGoOn, kSpent };
    int ln;
    int steps;
    How how;
};
[[gnu::noinline]] CallResume RunCallFromLoop(Game_Interpreter& in, const interp::CommandList& list, int ln,
                                             int steps, bool noLeaf) {
    Game_RunState& rs = RunState();
    in.line = ln;
    rs.stepsThisFrame = steps;
    ErrorLocationLine = ln;
    const interp::CallSite* site = noLeaf ? nullptr : list.CallSiteAt(ln);
    if (!site || !in.RunQuickLeafCall(rs, *site)) {
        const Game_Interpreter::CallOutcome outcome = in.RunCallLine(rs);
        if (outcome != Game_Interpreter::CallOutcome::kLeafGoOn) {
            in.inlineCallOutcome_ = outcome;
            return {ln, steps, CallResume::kOut};
        }
    }
    const int next = in.line - 1;
    const int counted = rs.stepsThisFrame;
    return {next, counted, FrameStops(in, rs, counted) ? CallResume::kSpent : CallResume::kGoOn};
}

// A straight leaf (CommandList::LeafIsStraight) with every index inside its
// table: each line's operation in order, as the inline loop runs them.
[[gnu::always_inline]] inline void RunStraightLeaf(const interp::CommandList& list, int32_t* const* const cells) {
    const interp::Micro* const micro = list.MicroData();
    const interp::Micro* const heads = list.BlockHeads();
    const auto value = [&](uint32_t e, unsigned literal) -> int32_t {
        if (literal) return static_cast<int32_t>(e);
        return cells[e >> interp::kMicroIndexBits][e & interp::kMicroIndexMask];
    };
    const auto target = [&](uint32_t e) -> int32_t* {
        return cells[e >> interp::kMicroIndexBits] + (e & interp::kMicroIndexMask);
    };
    for (int i = 0, n = list.Size() - 1; i < n; ++i) {
        const interp::Micro* m = &micro[i];
        if (m->op == interp::kMicroBlock) m = &heads[m->a];
        switch (static_cast<Op>(m->op - interp::kMicroBase)) {
#define STRAIGHT_VAR(OPNAME, EXPR)                             \
    case Op::OPNAME: {                                         \
        const int32_t l = value(m->b, m->literal & 2u);        \
        const int32_t r = value(m->c, m->literal & 4u);        \
        int32_t* t = target(m->a);                             \
        *t = (EXPR);                                           \
        break;                                                 \
    }
            FAST_VAR_OPS(STRAIGHT_VAR)
#undef STRAIGHT_VAR
#define STRAIGHT_ASSIGN(OPNAME, EXPR)                          \
    case Op::OPNAME: {                                         \
        const int32_t v = value(m->b, m->literal & 2u);        \
        int32_t* t = target(m->a);                             \
        *t = (EXPR);                                           \
        break;                                                 \
    }
            FAST_ASSIGN_OPS(STRAIGHT_ASSIGN)
#undef STRAIGHT_ASSIGN
        default:  // no-op lines
            break;
        }
    }
}

// Quick calls from one run of the inline loop: what stays the same while only
// inline codes and straight leaves run, taken at the first call of a straight
// leaf the loop meets and again after anything it runs out of line. Each
// taking has its own `gen`, which the call lines bound under it keep
// (interp::CallBinding).
struct QuickCallEnv {
    uint8_t state;   // 0: not taken yet; 1: calls may go the quick way; 2: they may not
    bool refreshed;  // the map's event refresh already requested
    bool ownPlain;   // the caller is a common event below 10,000
    uint64_t gen;
    Game_RunState* rs;
    Game_Variables* v;
    const Data_CommonEventTable* table;
    int count;                              // common events
    std::vector<int>* tables;               // the variable tables
    size_t tableCount;
    std::vector<int>* selfTables;           // self numbers per common event
    size_t selfCount;
    int32_t* own;                            // the caller's self numbers (null: none)
    uint32_t ownSize;
};
uint64_t gQuickCallGen = 0;
// What a bound place reads when it reads nothing, and where a store that
// takes nothing goes (never read).
const int32_t kNoCell = 0;
int32_t gNoStore = 0;

[[gnu::noinline]] bool TakeQuickCallEnv(const Game_Interpreter& in, QuickCallEnv& e) {
    Game_RunState& rs = RunState();
    if (!in.QuickCallsOpen(rs)) return false;
    Game_Variables& v = LiveVariables();
    const Data_CommonEventTable& table = CommonEventTable();
    const int count = table.Size();
    // Prepared lists not yet sized to the table: the usual way sizes them.
    if (interp::gPrepared.size() != static_cast<size_t>(count)) return false;
    e.gen = ++gQuickCallGen;
    e.rs = &rs;
    e.v = &v;
    e.table = &table;
    e.count = count;
    e.tables = v.variableTables.data();
    e.tableCount = v.variableTables.size();
    e.selfTables = v.commonSelfNumbers.data();
    e.selfCount = v.commonSelfNumbers.size();
    const int self = in.commonEventId;
    e.ownPlain = self >= 0 && self < 10000;
    e.own = nullptr;
    e.ownSize = 0;
    if (e.ownPlain && static_cast<size_t>(self) < e.selfCount) {
        std::vector<int>& t = e.selfTables[static_cast<size_t>(self)];
        e.own = t.data();
        e.ownSize = static_cast<uint32_t>(std::min<size_t>(t.size(), UINT32_MAX));
    }
    e.refreshed = false;
    return true;
}

// Binds a call line (its decoded form `site`) under the loop's current
// taking when its callee is a straight leaf (CommandList::LeafIsStraight)
// with every index inside its table and every check that RunQuickLeafCall
// makes but the step budget holds: the cells of its arguments, the callee's
// self numbers, the leaf's slot table and the result's places. False, with
// nothing changed but the taking, when the call takes the usual way; then
// `noLeaf` says when its callee is known to be no leaf (the table and the
// prepared lists agree on their size and the callee's list is built).
[[gnu::noinline]] bool BindStraightLeafCall(const Game_Interpreter& in, QuickCallEnv& e,
                                            const interp::CallSite& site, bool& noLeaf) {
    // The callee first, from the prepared lists as they stand: a call of
    // anything but a straight leaf leaves at once (the table's size is
    // checked against them below).
    const std::vector<interp::CommandListPtr>& prepared = interp::gPrepared;
    const int known = static_cast<int>(prepared.size());
    int c = site.callee;
    if (site.relative) {
        // 600,000 and up: relative to the caller's common event, clamped.
        if (known <= 0) return false;
        const int64_t r = static_cast<int64_t>(in.commonEventId) + c;
        c = r < 0 ? 0 : r > known - 1 ? known - 1 : static_cast<int>(r);
    }
    if (c < 0 || c >= known || c >= 10000) return false;
    const interp::CommandList* const leaf = prepared[static_cast<size_t>(c)].get();
    if (!leaf) return false;
    if (!leaf->IsLeaf()) {
        noLeaf = known == CommonEventTable().Size();
        return false;
    }
    if (!leaf->LeafIsStraight()) return false;
    if (e.state == 0) e.state = TakeQuickCallEnv(in, e) ? 1 : 2;
    if (e.state != 1) return false;
    if (site.ownSelf && !e.ownPlain) return false;

    // Written in place; it holds only once `gen` is set, at the end. The
    // leaf's slot table: every index it uses must lie inside its table (the
    // slots it does not use are never read).
    interp::CallBinding& b = site.binding;
    b.gen = 0;
    constexpr size_t kMax = interp::kMicroIndexMask + 1;
    const auto tableOf = [&](size_t t) { return t < e.tableCount ? &e.tables[t] : nullptr; };
    const uint32_t* needs = leaf->SlotNeeds();
    for (uint32_t m = leaf->SlotMask(); m != 0; m &= m - 1) {
        const uint32_t s = static_cast<uint32_t>(__builtin_ctz(m));
        std::vector<int>* t = nullptr;
        if (s < 10) {
            t = tableOf(s);
        } else if (s == interp::kSlotSelf) {
            const int32_t se = leaf->SelfEvent();
            if (se >= 0 && static_cast<size_t>(se) < e.selfCount) t = &e.selfTables[static_cast<size_t>(se)];
        } else if (s == interp::kSlotDiscard) {
            b.cells[s] = &interp::gDiscardCell;
            continue;
        }
        const size_t size = t ? std::min(t->size(), kMax) : 0;
        if (needs[s] > size) return false;
        b.cells[s] = t ? t->data() : nullptr;
    }
    int32_t* calleeSelf = nullptr;
    size_t calleeSize = 0;
    if (static_cast<size_t>(c) < e.selfCount) {
        std::vector<int>& t = e.selfTables[static_cast<size_t>(c)];
        calleeSelf = t.data();
        calleeSize = t.size();
    }

    // The result: a number self variable of the callee into a table cell
    // inside its table or an own self number.
    b.source = &kNoCell;
    b.target = &gNoStore;
    b.copy = false;
    if (site.result) {
        const int slot = e.table->records[static_cast<size_t>(c)].returnSlot;
        if (slot != -1) {
            if (slot < 0 || slot > 99 || (slot >= 5 && slot <= 9)) return false;
            const interp::CallPlace& t = site.target;
            const size_t i = static_cast<size_t>(static_cast<uint32_t>(t.value));
            if (t.kind == interp::CallPlace::kTable) {
                std::vector<int>* table = tableOf(t.table);
                if (!table || i >= table->size()) return false;
                b.target = table->data() + i;
            } else if (e.own && i < e.ownSize) {
                b.target = e.own + i;
            }
            b.copy = true;
            if (static_cast<size_t>(slot) < calleeSize) b.source = calleeSelf + slot;
        }
    }

    // The arguments: argument k goes to the callee's self number k.
    for (int k = 0; k < site.argCount; ++k) {
        const interp::CallPlace& a = site.args[k];
        const size_t i = static_cast<size_t>(static_cast<uint32_t>(a.value));
        const int32_t* from = &kNoCell;
        if (a.kind == interp::CallPlace::kLiteral) {
            from = &a.value;
        } else if (a.kind == interp::CallPlace::kTable) {
            const std::vector<int>* table = tableOf(a.table);
            if (table && i < table->size()) from = table->data() + i;
        } else if (e.own && i < e.ownSize) {
            from = e.own + i;
        }
        b.args[k] = from;
        b.stores[k] = static_cast<size_t>(k) < calleeSize ? calleeSelf + k : &gNoStore;
    }
    b.leaf = leaf;
    b.callee = c;
    b.steps = leaf->Size() + 2;
    b.maxSteps = MAX_STEPS_PER_FRAME - 4 - leaf->Size();
    b.gen = e.gen;
    return true;
}

// A bound call line (BindStraightLeafCall) at line `ln` with `steps` counted,
// the budget outlasting it: what RunQuickLeafCall does for it, with the same
// counts, cells, error location and fields. Returns the steps counted after
// the call (the call line, the child's first turn, one step per line, its
// last turn).
[[gnu::noinline]] int RunBoundCall(Game_Interpreter& in, QuickCallEnv& e, const interp::CallSite& site, int ln,
                                   int steps) {
    const interp::CallBinding& b = site.binding;
    // Each argument is read and stored in turn (one may read a self number
    // that the one before it wrote).
    const int n = site.argCount;
    for (int k = 0; k < n; ++k) *b.stores[k] = *b.args[k];
    Game_Variables& v = *e.v;
    if (n > 0) v.oneShotMapId = -1;
    in.lastCalledCommon = b.callee;
    // The request stays set until the map reads it, which no inline code does.
    if (!e.refreshed) [[unlikely]] {
        interp::MapLink().RequestRefresh();
        e.refreshed = true;
    }
    RunStraightLeaf(*b.leaf, b.cells);
    in.pendingResultTarget = in.pendingResultSource = 0;
    interp::FinishLeafCall(in, *e.rs, v, ln + 1, b.copy, b.source, b.target);
    return steps + b.steps;
}

template <int kMode>
[[gnu::noinline, gnu::aligned(64)]] Op RunInlineCodes(Game_Interpreter& in, const interp::CommandList& list, int& lnInOut,
                                    int& stepsInOut, const MicroSlots& slots) {
    // Label of every opcode (and of every pre-decoded opcode); codes that are
    // not run here leave through `out`.
    constexpr bool kMicro = kMode != kPlain;
    static const void* table[256];
    // With the pre-decoded form, a line that is not in it goes through `plain`
    // (its packed record is read first).
    static const void* plain[256];
    static bool tableReady = false;
    if (!tableReady) {
        for (auto& t : table) t = &&out;
#define SET(OPNAME) table[static_cast<int>(Op::OPNAME)] = &&L_##OPNAME
        SET(Nop); SET(Case); SET(BranchEnd); SET(OtherContinue);
        SET(FastSkipComments);
#define SET_IF(C, EXPR) SET(FastIf##C);
#define SET_OP(OPNAME, EXPR) SET(OPNAME);
        FAST_IF_COMPARISONS(SET_IF) FAST_IF_NEVER(SET_IF)
        SET(FastLoopBreak); SET(FastLoopContinue); SET(FastLoopSkip);
        FAST_VAR_OPS(SET_OP) FAST_ASSIGN_OPS(SET_OP)
        SET(FastCaseElse); SET(FastLoopBack); SET(FastLoopEnd);
        SET(FastDbWrite); SET(FastDbRead);
        SET(FastXySet); SET(FastXynSet); SET(FastXyGet); SET(FastXynGet);
        SET(CallEvent);
#undef SET
#define SETM(OPNAME) table[interp::kMicroBase + static_cast<int>(Op::OPNAME)] = &&M_##OPNAME
        SETM(Nop); SETM(BranchEnd); SETM(Case); SETM(FastLoopEnd); SETM(FastLoopBack);
#undef SET_IF
#undef SET_OP
#define SET_IF(C, EXPR) SETM(FastIf##C);
#define SET_OP(OPNAME, EXPR) SETM(OPNAME);
        FAST_IF_COMPARISONS(SET_IF) FAST_IF_NEVER(SET_IF)
        FAST_VAR_OPS(SET_OP) FAST_ASSIGN_OPS(SET_OP)
#undef SET_IF
#undef SET_OP
        table[interp::kMicroBase + static_cast<int>(Op::FastLoopSkip)] = &&M_FastLoopBack;
        table[interp::kMicroBlock] = &&M_Block;
#undef SETM
        for (int i = 0; i < 256; ++i) plain[i] = table[i];
        if (kMicro)
            for (int i = 0; i < interp::kMicroBase; ++i) table[i] = &&fixRecord;
        tableReady = true;
    }
    const Cmd* const base = list.Data();
    const int32_t* const argBase = list.ArgData();
    const int32_t* const jumpBase = list.JumpData();
    const interp::Operand* const opBase = list.OperandData();
    const unsigned size = static_cast<unsigned>(list.Size());
    int ln = lnInOut;
    int steps = stepsInOut;
    const Cmd* c = base;
    interp::OperandView view;
    view.Refresh();
    const interp::Micro* const mbase = list.MicroData();
    const interp::Micro* m = nullptr;
    int32_t* const* const slotCells = slots.cells;
    const uint32_t* const slotSizes = slots.sizes;
    const interp::Micro* const heads = list.BlockHeads();
    const interp::BlockOp* const bops = list.BlockOps();
    QuickCallEnv quick;
    quick.state = 0;
    const auto slotValue = [&](uint32_t e, unsigned literal) -> int32_t {
        if (literal) return static_cast<int32_t>(e);
        const uint32_t s = e >> interp::kMicroIndexBits, i = e & interp::kMicroIndexMask;
        if constexpr (kMode == kMicroChecked) return i < slotSizes[s] ? slotCells[s][i] : 0;
        return slotCells[s][i];
    };
    const auto slotTarget = [&](uint32_t e) -> int32_t* {
        const uint32_t s = e >> interp::kMicroIndexBits, i = e & interp::kMicroIndexMask;
        if constexpr (kMode == kMicroChecked) {
            if (i >= slotSizes[s]) {
                interp::gDiscardCell = 0;
                return &interp::gDiscardCell;
            }
        }
        return slotCells[s] + i;
    };

    // Moves to the next line (a line outside the list reads the end-of-list
    // command) and jumps to its code.
#define DISPATCH()                                                             \
    do {                                                                       \
        ++ln;                                                                  \
        if (static_cast<unsigned>(ln) >= size) ln = static_cast<int>(size) - 1; \
        if constexpr (kMicro) {                                                \
            m = &mbase[ln];                                                    \
            goto *table[m->op];                                                \
        } else {                                                               \
            c = &base[ln];                                                     \
            goto *table[static_cast<uint8_t>(c->op)];                          \
        }                                                                      \
    } while (0)
    // Counts the step just run, then dispatches the next one.
#define NEXT()                                          \
    do {                                                \
        if (++steps >= MAX_STEPS_PER_FRAME) goto spent; \
        DISPATCH();                                     \
    } while (0)
    // After a pre-decoded line: its jumps land inside the list and the lines
    // it runs with it are inside too, so the next line needs no range check.
#define MDISPATCH()               \
    do {                          \
        ++ln;                     \
        m = &mbase[ln];           \
        goto *table[m->op];       \
    } while (0)
#define MNEXT()                                         \
    do {                                                \
        if (++steps >= MAX_STEPS_PER_FRAME) goto spent; \
        MDISPATCH();                                    \
    } while (0)
    // Counts the step of a pre-decoded line and of the `skip` no-op lines
    // after it, then dispatches the line after those. When the budget runs out
    // among them, it stops at the line whose step spends it.
#define NEXT_SKIP(SKIP)                                  \
    do {                                                 \
        const int skip_ = (SKIP);                        \
        steps += 1 + skip_;                              \
        ln += skip_;                                     \
        if (steps >= MAX_STEPS_PER_FRAME) {              \
            ln -= steps - MAX_STEPS_PER_FRAME;           \
            steps = MAX_STEPS_PER_FRAME;                 \
            goto spent;                                  \
        }                                                \
        MDISPATCH();                                     \
    } while (0)

    DISPATCH();

L_Nop:
L_OtherContinue:
    NEXT();
L_Case:
    // A case line with jump data (prepared lists) runs here exactly as
    // CommandCase runs it; one without goes to the handler.
    if (c->jumpCount < 2) goto out;
    {
        const int32_t* j = jumpBase + c->jumpOff;
        const int32_t value = c->argCount >= 2 ? argBase[c->argOff + 1] : 0;
        if (j[0] != 2 && in.branchState[c->indent] == value)
            in.branchState[c->indent] = -100;
        else
            ln = j[1] - 1;
    }
    NEXT();
L_BranchEnd:
    in.branchState[c->indent] = -100;
    NEXT();
L_FastSkipComments:
    ln = jumpBase[c->jumpOff];
    NEXT();

#define FAST_IF(C, EXPR)                                         \
L_FastIf##C: {                                                   \
        in.branchState[c->indent] = -100;                        \
        const interp::Operand* o = opBase + c->opOff;            \
        const int32_t l = view.Value(o[0]);                      \
        const int32_t r = view.Value(o[1]);                      \
        if (EXPR) {                                              \
            INTERP_TAKE_BRANCH();                                       \
            ln = jumpBase[c->jumpOff + 6];                       \
        } else {                                                 \
            ln = jumpBase[c->jumpOff + 10];                      \
        }                                                        \
    }                                                            \
    NEXT();
    FAST_IF_COMPARISONS(FAST_IF)
    FAST_IF_NEVER(FAST_IF)
#undef FAST_IF

L_FastLoopBreak:
    ln = jumpBase[c->jumpOff];
    if (!in.loopIndents.empty()) {
        in.loopIndents.pop_back();
        in.loopCounters.pop_back();
    }
    NEXT();
L_FastLoopContinue:
    if (!in.loopCounters.empty() && in.loopCounters.back() > 0) {
        --in.loopCounters.back();
        ln = jumpBase[c->jumpOff];
    } else {
        ln = jumpBase[c->jumpOff + 1];
        if (!in.loopIndents.empty()) {
            in.loopIndents.pop_back();
            in.loopCounters.pop_back();
        }
    }
    NEXT();
L_FastLoopSkip:
L_FastLoopBack:
    ln = jumpBase[c->jumpOff];
    NEXT();
L_FastLoopEnd:
    if (!in.loopCounters.empty() && in.loopCounters.back() > 0) {
        --in.loopCounters.back();
        ln = jumpBase[c->jumpOff];
    } else if (!in.loopIndents.empty()) {
        in.loopIndents.pop_back();
        in.loopCounters.pop_back();
    }
    NEXT();
L_FastCaseElse:
    if (in.branchState[c->indent] == argBase[c->argOff + 1])
        in.branchState[c->indent] = -100;
    else
        ln = jumpBase[c->jumpOff + 1] - 1;
    NEXT();

#define FAST_VAR(OPNAME, EXPR)                       \
L_##OPNAME: {                                        \
        const interp::Operand* o = opBase + c->opOff; \
        const int32_t l = view.Value(o[1]);          \
        const int32_t r = view.Value(o[2]);          \
        int32_t* t = view.Target(o[0]);              \
        *t = (EXPR);                                 \
    }                                                \
    NEXT();
    FAST_VAR_OPS(FAST_VAR)
#undef FAST_VAR

#define FAST_ASSIGN(OPNAME, EXPR)                    \
L_##OPNAME: {                                        \
        const interp::Operand* o = opBase + c->opOff; \
        const int32_t v = view.Value(o[1]);          \
        int32_t* t = view.Target(o[0]);              \
        *t = (EXPR);                                 \
    }                                                \
    NEXT();
    FAST_ASSIGN_OPS(FAST_ASSIGN)
#undef FAST_ASSIGN

L_FastDbWrite:
L_FastDbRead: {
        const interp::Operand* o = opBase + c->opOff;
        const int32_t d = view.Value(o[1]);
        if (d < 0) goto out;  // the error box is the dispatcher's
        interp::FastDatabaseCommand(interp::OpOf(*c) == Op::FastDbRead, o, jumpBase + c->jumpOff, d);
        quick.state = 0;
    }
    NEXT();

L_FastXySet:
L_FastXynSet:
L_FastXyGet:
L_FastXynGet: {
        const interp::Operand* o = opBase + c->opOff;
        const int32_t x = view.Value(o[1]);
        const int32_t y = view.Value(o[2]);
        // A bad index shows the array's box and changes nothing (a read yields
        // 0, combined with the target) inside the array operations; -1 and -2
        // have no meaning here. The total limit's box may come up too: it
        // names this line, and when it ends the game (or a rebuild is asked
        // for meanwhile) the run stops here, as after a handler.
        in.line = ln;
        ErrorLocationLine = ln;
        if (!interp::FastXyCommand(list, ln, *c, o, x, y, view)) goto out;
        quick.state = 0;
        if (const Game_RunState& rs = RunState();
            rs.stepsThisFrame >= MAX_STEPS_PER_FRAME || rs.runState <= 0 || rs.rebuildRequested ||
            (ErrorBoxesShown() != in.boxMark_ && in.BoxRepeats(ln))) [[unlikely]] {
            steps = std::max(steps, rs.stepsThisFrame) + 1;
            goto spent;
        }
    }
    NEXT();

    // ---- pre-decoded lines (kMicro only) ----
fixRecord:
    c = &base[ln];
    goto *plain[static_cast<uint8_t>(c->op)];
M_Nop:
    NEXT_SKIP(m->skip);
M_BranchEnd:
    in.branchState[m->indent] = -100;
    NEXT_SKIP(m->skip);
M_Case:
    if (m->a != 2 && in.branchState[m->indent] == static_cast<int32_t>(m->c))
        in.branchState[m->indent] = -100;
    else
        ln = static_cast<int32_t>(m->b) - 1;
    MNEXT();
M_FastLoopBack:
    ln = static_cast<int32_t>(m->a);
    MNEXT();
M_FastLoopEnd:
    if (!in.loopCounters.empty() && in.loopCounters.back() > 0) {
        --in.loopCounters.back();
        ln = static_cast<int32_t>(m->a);
    } else if (!in.loopIndents.empty()) {
        in.loopIndents.pop_back();
        in.loopCounters.pop_back();
    }
    MNEXT();

#define MICRO_IF(C, EXPR)                                        \
M_FastIf##C: {                                                   \
        in.branchState[m->indent] = -100;                        \
        const int32_t l = slotValue(m->a, m->literal & 1u);      \
        const int32_t r = slotValue(m->b, m->literal & 2u);      \
        if (EXPR) {                                              \
            INTERP_TAKE_BRANCH();                                       \
            ln = static_cast<int32_t>(m->c);                     \
        } else {                                                 \
            ln = static_cast<int32_t>(m->d);                     \
        }                                                        \
    }                                                            \
    MNEXT();
    FAST_IF_COMPARISONS(MICRO_IF)
    FAST_IF_NEVER(MICRO_IF)
#undef MICRO_IF

#define MICRO_VAR(OPNAME, EXPR)                                  \
M_##OPNAME: {                                                    \
        const int skip = m->skip;                                \
        const int32_t l = slotValue(m->b, m->literal & 2u);      \
        const int32_t r = slotValue(m->c, m->literal & 4u);      \
        int32_t* t = slotTarget(m->a);                           \
        *t = (EXPR);                                             \
        NEXT_SKIP(skip);                                         \
    }
    FAST_VAR_OPS(MICRO_VAR)
#undef MICRO_VAR

#define MICRO_ASSIGN(OPNAME, EXPR)                   \
M_##OPNAME: {                                        \
        const int skip = m->skip;                    \
        const int32_t v = slotValue(m->b, m->literal & 2u); \
        int32_t* t = slotTarget(m->a);               \
        *t = (EXPR);                                 \
        NEXT_SKIP(skip);                             \
    }
    FAST_ASSIGN_OPS(MICRO_ASSIGN)
#undef MICRO_ASSIGN

    // ---- fused blocks (kMicroUnchecked only) ----
M_Block:
    // The whole block runs only when the frame's budget outlasts it; otherwise
    // its first line runs alone, in its own pre-decoded form.
    if (kMode != kMicroUnchecked || steps + static_cast<int>(m->c) >= MAX_STEPS_PER_FRAME) {
        m = &heads[m->a];
        goto *table[m->op];
    }
    steps += static_cast<int>(m->c);
    {
        const BlocksEnd e = RunBlocks(&in, slotCells, bops, &bops[m->b], slotCells[m->d], steps);
        ln = e.line;
        steps = e.steps;
    }
    MDISPATCH();

L_CallEvent: {
    // A call of a straight leaf runs here; every other goes out of line.
    bool noLeaf = false;
    if (const interp::CallSite* site = list.CallSiteAt(ln); site && quick.state != 2) {
        if ((quick.state == 1 && site->binding.gen == quick.gen) || BindStraightLeafCall(in, quick, *site, noLeaf)) {
            if (steps <= site->binding.maxSteps) {
                steps = RunBoundCall(in, quick, *site, ln, steps);
                if (steps >= MAX_STEPS_PER_FRAME) goto spent;
                DISPATCH();
            }
        }
    }
    quick.state = 0;
    const CallResume r = RunCallFromLoop(in, list, ln, steps, noLeaf);
    if (r.how == CallResume::kOut) goto out;
    ln = r.ln;
    steps = r.steps;
    if (r.how == CallResume::kSpent) goto spent;
    DISPATCH();
}
out:
    lnInOut = ln;
    stepsInOut = steps;
    return interp::OpOf(*c);
spent:
    lnInOut = ln;
    stepsInOut = steps;
    return Op::Count;
#undef NEXT_SKIP
#undef MNEXT
#undef MDISPATCH
#undef NEXT
#undef DISPATCH
}

}  // namespace


int interp::RunLeafLines(Game_Interpreter& scratch, const interp::CommandList& list, int steps) {
    int ln = -1;
    MicroSlots slots;
    Op op;
    if (FillMicroSlots(list, slots)) {
        if (list.LeafIsStraight()) {
            // Every line counts its step once.
            RunStraightLeaf(list, slots.cells);
            return steps + list.Size() - 1;
        }
        // What the inline loop does at a first line that starts a fused
        // block, without its entry: most leaves are a block or a few linked
        // ones that end at the list's last line.
        const interp::Micro& first = list.MicroData()[0];
        if (first.op == interp::kMicroBlock && steps + static_cast<int>(first.c) < MAX_STEPS_PER_FRAME) {
            const interp::BlockOp* const bops = list.BlockOps();
            const BlocksEnd e = RunBlocks(&scratch, slots.cells, bops, &bops[first.b], slots.cells[first.d],
                                          steps + static_cast<int>(first.c));
            if (e.line == list.Size() - 2) return e.steps;
            ln = e.line;
            steps = e.steps;
        }
        op = RunInlineCodes<kMicroUnchecked>(scratch, list, ln, steps, slots);
    } else {
        op = RunInlineCodes<kMicroChecked>(scratch, list, ln, steps, slots);
    }
    (void)op;
    assert(op == Op::EndOfList && ln == list.Size() - 1);
    return steps;
}

const void* const* interp::FusedHandlers() {
    static const void* const* handlers = [] {
        const void* const* out = nullptr;
        RunBlocks(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out);
        return out;
    }();
    return handlers;
}

bool Game_Interpreter::ExecuteCommands() {
    Game_RunState& rs = RunState();
    if (!commands) return true;
    // The list stays alive while this interpreter holds it; a handler that
    // may end or replace the run is called with a reference of its own held
    // (see CONTINUE_HANDLER), so that `list` is still the same list after it.
    const interp::CommandList& list = *commands;
    int ln, steps;
    boxMark_ = ErrorBoxesShown();

#define SYNC_OUT()                 \
    do {                           \
        line = ln;                 \
        rs.stepsThisFrame = steps; \
        ErrorLocationLine = ln;    \
    } while (0)
#define SYNC_IN()                  \
    do {                           \
        ln = line;                 \
        steps = rs.stepsThisFrame; \
    } while (0)
    // After anything out of line (a continue handler, an error box): a handler
    // that ended or replaced the run stops the dispatch; then the step is
    // counted and the budget, the rebuild request and a box the line raised
    // again in this frame are checked (only out-of-line code can set the
    // request or raise a box, so the inline codes skip the test).
#define AFTER_OUT_OF_LINE()                                                             \
    do {                                                                                \
        SYNC_IN();                                                                      \
        if (commands.get() != &list) return true;                                       \
        if (++steps >= MAX_STEPS_PER_FRAME || rs.rebuildRequested ||                    \
            (ErrorBoxesShown() != boxMark_ && BoxRepeats(ln))) {                        \
            SYNC_OUT();                                                                 \
            return true;                                                                \
        }                                                                               \
    } while (0)
    // A continue handler: its result is ignored. A database access failure is
    // reported right after the command that caused it, while `line` still names
    // that command.
#define CONTINUE_HANDLER(call)                                   \
    do {                                                         \
        const interp::CommandListPtr hold = commands;            \
        SYNC_OUT();                                              \
        call;                                                    \
        if (DbAccessErrorFlag != 0) ReportDbAccessError();       \
        AFTER_OUT_OF_LINE();                                     \
    } while (0)
#define YIELD_HANDLER(call) \
    do {                    \
        SYNC_OUT();         \
        return call;        \
    } while (0)

    // Entered at `line`; a call that ran here comes back to this point too.
enter:
    ln = line - 1;
    steps = rs.stepsThisFrame;
    if (FrameStops(*this, rs, steps)) {
        SYNC_OUT();
        return true;
    }
    for (;;) {
        Op op;
        MicroSlots slots;
        if (!list.MicroData())
            op = RunInlineCodes<kPlain>(*this, list, ln, steps, slots);
        else if (FillMicroSlots(list, slots))
            op = RunInlineCodes<kMicroUnchecked>(*this, list, ln, steps, slots);
        else
            op = RunInlineCodes<kMicroChecked>(*this, list, ln, steps, slots);
        // Lines of the general path run from their decoded form while they can.
        if (interp::IsGeneralEntry(op) && interp::RunGeneralLines(*this, list, ln, steps)) {
            if (steps >= MAX_STEPS_PER_FRAME) {
                SYNC_OUT();
                return true;
            }
            continue;
        }
        switch (op) {
        case Op::Count:  // the step budget is spent
            SYNC_OUT();
            return true;
        case Op::EndOfList:
            SYNC_OUT();
            EndRun();
            return true;
        case Op::Yield: SYNC_OUT(); return true;

        // ---- yield codes ----
        case Op::Message: YIELD_HANDLER(CommandMessage());
        case Op::Choices: YIELD_HANDLER(CommandChoices());
        case Op::CloseChoices: YIELD_HANDLER(CommandCloseChoices());
        case Op::CloseMessage: YIELD_HANDLER(CommandCloseMessage());
        case Op::EventEnd: YIELD_HANDLER(CommandEventEnd());
        case Op::EraseEvent: YIELD_HANDLER(CommandEraseEvent());
        case Op::ToTitle: YIELD_HANDLER(CommandToTitle());
        case Op::GameEnd: YIELD_HANDLER(CommandGameEnd());
        case Op::MapViewFreeze: YIELD_HANDLER(CommandMapViewFreeze());
        case Op::MapViewResume: YIELD_HANDLER(CommandMapViewResume());
        case Op::Wait: YIELD_HANDLER(CommandWait());
        case Op::MoveRoute: YIELD_HANDLER(CommandMoveRoute());
        case Op::WaitMoveRoutes: YIELD_HANDLER(CommandWaitMoveRoutes());
        case Op::CallEvent: {
            // The inline loop runs call lines itself and hands back here what
            // it could not go on from.
            // (The line, steps and error location are then as the call left them.)
            CallOutcome outcome = inlineCallOutcome_;
            inlineCallOutcome_ = CallOutcome::kNone;
            if (outcome == CallOutcome::kNone) {
                SYNC_OUT();
                outcome = RunCallLine(rs);
            }
            if (outcome == CallOutcome::kStop) return false;
            if (outcome == CallOutcome::kYield) return true;
            // The called child ran here; these commands go on at once, as
            // Update would run them next.
            if (commands.get() != &list) {
                afterCall_ = AfterCall::kAtWaits;
                return true;
            }
            goto enter;
        }
        case Op::ReserveEvent: YIELD_HANDLER(CommandReserveEvent());
        case Op::ImportCommon: YIELD_HANDLER(CommandImportCommon());
        case Op::SaveLoad: YIELD_HANDLER(CommandSaveLoad());
        case Op::SaveRead: YIELD_HANDLER(CommandSaveRead());
        case Op::SaveWrite: YIELD_HANDLER(CommandSaveWrite());
        case Op::Transfer: YIELD_HANDLER(CommandTransfer());
        case Op::Party: YIELD_HANDLER(CommandParty());
        // strings
        case Op::String: YIELD_HANDLER(CommandString());
        // key input
        case Op::KeyInput: YIELD_HANDLER(CommandKeyInput());
        // screen colour, transitions, shake and scroll
        case Op::ScreenColor: YIELD_HANDLER(CommandScreenColor());
        case Op::TransitionSet: YIELD_HANDLER(CommandTransitionSet());
        case Op::TransitionPrepare: YIELD_HANDLER(CommandTransitionPrepare());
        case Op::TransitionRun: YIELD_HANDLER(CommandTransitionRun());
        case Op::ShakeScreen: YIELD_HANDLER(CommandShakeScreen());
        case Op::ScrollScreen: YIELD_HANDLER(CommandScrollScreen());
        case Op::Effect: YIELD_HANDLER(CommandEffect());
        // map chips and movement during events
        case Op::MoveDuringEventOn: YIELD_HANDLER(CommandMoveDuringEvent(true));
        case Op::MoveDuringEventOff: YIELD_HANDLER(CommandMoveDuringEvent(false));
        case Op::ChipSetting: YIELD_HANDLER(CommandChipSetting());
        case Op::ChangeTileset: YIELD_HANDLER(CommandChangeTileset());
        case Op::SetMapChips: YIELD_HANDLER(CommandSetMapChips());
        // download
        case Op::Download: YIELD_HANDLER(CommandDownload());
        // system
        case Op::System: YIELD_HANDLER(CommandSystem());
        case Op::OtherYield: SYNC_OUT(); return true;

        // ---- continue codes ----
        case Op::DebugText: CONTINUE_HANDLER(CommandDebugText()); break;
        case Op::DebugClear: CONTINUE_HANDLER(CommandDebugClear()); break;
        case Op::CondNumber: CONTINUE_HANDLER(CommandConditionNumber()); break;
        case Op::CondString: CONTINUE_HANDLER(CommandConditionString()); break;
        case Op::Variable: CONTINUE_HANDLER(CommandVariable()); break;
        case Op::Loop: CONTINUE_HANDLER(CommandLoop()); break;
        case Op::LoopBreak: CONTINUE_HANDLER(CommandLoopBreak()); break;
        case Op::LoopContinue: CONTINUE_HANDLER(CommandLoopContinue()); break;
        case Op::LoopCount: CONTINUE_HANDLER(CommandLoopCount()); break;
        case Op::JumpLabel: CONTINUE_HANDLER(CommandJumpLabel()); break;
        case Op::Case: CONTINUE_HANDLER(CommandCase()); break;
        case Op::CaseAlt: CONTINUE_HANDLER(CommandCaseAlt()); break;
        case Op::LoopEnd: CONTINUE_HANDLER(CommandLoopEnd()); break;
        case Op::Picture: CONTINUE_HANDLER(CommandPicture()); break;
        case Op::XyArray: CONTINUE_HANDLER(CommandXyArray()); break;
        case Op::XyArrayFile: CONTINUE_HANDLER(CommandXyArrayFile()); break;
        case Op::XyArrayEdit: CONTINUE_HANDLER(CommandXyArrayEdit()); break;
        // A fast XY code without its array name runs as the command it was made from.
        case Op::FastXySet: case Op::FastXynSet: case Op::FastXyGet: case Op::FastXynGet:
            CONTINUE_HANDLER(CommandXyArray());
            break;
        case Op::Sound: CONTINUE_HANDLER(CommandSound()); break;
        case Op::Speech: CONTINUE_HANDLER(CommandSpeech()); break;
        // variable operation plus
        case Op::VariablePlus: CONTINUE_HANDLER(CommandVariablePlus()); break;
        // input commands
        case Op::AutoInput: CONTINUE_HANDLER(CommandAutoInput()); break;
        case Op::InputEnable: CONTINUE_HANDLER(CommandInputEnable()); break;
        // database commands
        case Op::Db: CONTINUE_HANDLER(CommandDb()); break;
        case Op::DbCsv: CONTINUE_HANDLER(CommandDbCsv()); break;
        case Op::DbInsert: CONTINUE_HANDLER(CommandDbInsert()); break;
        case Op::FastDbWrite: case Op::FastDbRead: {
            // Only a negative data number comes back here.
            const interp::Operand* o = list.Operands(list.At(ln));
            const int32_t d = interp::OperandValue(o[1]);
            const interp::CommandListPtr hold = commands;
            SYNC_OUT();
            ShowErrorBox(true, TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {d}),
                         EventLocationText(), "");
            AFTER_OUT_OF_LINE();
            break;
        }
        default:
            // Every other opcode runs inline; none comes back here. Count it
            // as a no-op should that ever change.
            if (++steps >= MAX_STEPS_PER_FRAME) {
                SYNC_OUT();
                return true;
            }
            break;
        }
    }
#undef SYNC_OUT
#undef SYNC_IN
#undef AFTER_OUT_OF_LINE
#undef CONTINUE_HANDLER
#undef YIELD_HANDLER
}
