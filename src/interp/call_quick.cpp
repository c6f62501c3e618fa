// The quick leaf call: a call line whose decoded form (interp::CallSite) names
// a common event whose list is a leaf, run whole from the inline loop.
//
// It does what CommandCallEvent, CallCommonEvent and RunLeafCall do for such a
// line, in the same order and with the same counts, but with every check made
// before anything changes: the callee's index, the call depth, the leaf, the
// turns that the call would take (CallTurnsClear), the result's place. When
// one of them does not hold, nothing has changed and the call takes the usual
// way, which then shows its box or sets up a child as before.
#include <algorithm>

#include "base/errors.h"
#include "data/common_events.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/prescan.h"

bool Game_Interpreter::RunQuickLeafCall(Game_RunState& rs, const interp::CallSite& site) {
    const Data_CommonEventTable& table = CommonEventTable();
    const int count = table.Size();
    int c = site.callee;
    if (site.relative) {
        // 600,000 and up: relative to the caller's common event, clamped.
        if (count <= 0) return false;
        const int64_t r = static_cast<int64_t>(commonEventId) + c;
        c = r < 0 ? 0 : r > count - 1 ? count - 1 : static_cast<int>(r);
    }
    // Past the table (a box), too deep (a box), or self numbers past the
    // plain range: the usual way.
    if (c < 0 || c >= count || c >= 10000 || callDepth > kMaxCallDepth) return false;
    const interp::CommandListPtr& list = interp::PreparedCommonEventQuick(c, count);
    if (!list || !list->IsLeaf()) return false;
    // A leaf that writes branch states runs them in the spare child's.
    const bool scratchNeeded = list->LeafWritesBranches();
    if ((scratchNeeded && !spareChild_) || !children.empty() || rs.rebuildRequested || HasWait() ||
        !CallTurnsClear(rs, isMain, 4 + list->Size()))
        return false;
    // The watch log sees every store through the variable store.
    if (ValWatchOn()) return false;
    // The caller's own self numbers are those of a common event in the plain range.
    const int self = commonEventId;
    if (site.ownSelf && (self < 0 || self >= 10000)) return false;

    Game_Variables& v = LiveVariables();
    // The callee's self numbers and the caller's own (null when the store
    // has none: reads give 0, stores are dropped, as through the store).
    std::vector<int>* const calleeSelf =
        static_cast<size_t>(c) < v.commonSelfNumbers.size() ? &v.commonSelfNumbers[static_cast<size_t>(c)] : nullptr;
    std::vector<int>* const ownSelf = site.ownSelf && static_cast<size_t>(self) < v.commonSelfNumbers.size()
                                          ? &v.commonSelfNumbers[static_cast<size_t>(self)]
                                          : nullptr;
    const auto selfCell = [](std::vector<int>* numbers, int s) -> int* {
        return numbers && static_cast<size_t>(s) < numbers->size() ? numbers->data() + s : nullptr;
    };
    // The result: a number self variable of the callee into a place that
    // takes it without a report, as PlainNumberStoreCell decides (the cell
    // stays valid over the leaf's lines, which never resize a table).
    int slot = -1;
    int* target = nullptr;
    if (site.result) {
        slot = table.records[static_cast<size_t>(c)].returnSlot;
        if (slot != -1) {
            if (slot < 0 || slot > 99 || (slot >= 5 && slot <= 9)) return false;
            const interp::CallPlace& t = site.target;
            if (t.kind == interp::CallPlace::kTable) {
                const size_t i = static_cast<size_t>(t.value);
                if (t.table >= v.variableTables.size() || i >= v.variableTables[t.table].size()) return false;
                target = &v.variableTables[t.table][i];
            } else {
                target = selfCell(ownSelf, t.value);
            }
        }
    }

    // The arguments, each read and stored in turn (an argument may read a
    // self number that the one before it wrote). Every read of a place and
    // every store uses up the map id left for the next map-event self access.
    for (int k = 0; k < site.argCount; ++k) {
        const interp::CallPlace& a = site.args[k];
        int value = a.value;
        if (a.kind == interp::CallPlace::kTable) {
            const size_t t = a.table, i = static_cast<size_t>(a.value);
            value = t < v.variableTables.size() && i < v.variableTables[t].size() ? v.variableTables[t][i] : 0;
        } else if (a.kind == interp::CallPlace::kOwnSelf) {
            const int* cell = selfCell(ownSelf, a.value);
            value = cell ? *cell : 0;
        }
        if (int* cell = selfCell(calleeSelf, k)) *cell = value;
    }
    if (site.argCount > 0) v.oneShotMapId = -1;
    lastCalledCommon = c;

    // The call line and the child's first turn count a step each, the lines
    // run, the child's last turn counts one.
    ++line;
    interp::MapLink().RequestRefresh();
    if (scratchNeeded) {
        Game_Interpreter& scratch = *spareChild_;
        rs.stepsThisFrame = interp::RunLeafLines(scratch, *list, rs.stepsThisFrame + 2) + 1;
        for (int i = 0, n = std::min(list->MaxIndent() + 1, kBranchStates); i < n; ++i) scratch.branchState[i] = 0;
    } else {
        // No branch state and no loop stack is touched: this interpreter
        // lends its own.
        rs.stepsThisFrame = interp::RunLeafLines(*this, *list, rs.stepsThisFrame + 2) + 1;
    }

    pendingResultTarget = pendingResultSource = 0;
    interp::FinishLeafCall(*this, rs, v, line, slot != -1, slot != -1 ? selfCell(calleeSelf, slot) : nullptr, target);
    return true;
}

bool Game_Interpreter::QuickCallsOpen(const Game_RunState& rs) const {
    return children.empty() && !rs.rebuildRequested && !HasWait() && callDepth <= kMaxCallDepth && !ValWatchOn() &&
           CallTurnsOpen(rs, isMain);
}
