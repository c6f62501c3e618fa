// The dispatcher: runs commands from the current line until one yields, the
// frame's step budget is spent or a rebuild is requested. Pure computations
// (continue codes, fast codes) run back to back inside one call.
//
// Hot-path rules: the line and the step counter live in locals and are written
// back to the members and the run state only around out-of-line calls and on
// exit; the switch is over the dense opcode; nothing here allocates.
#include "catalogue/catalogue.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/run_state.h"
#include "data/database.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"

using interp::Cmd;
using interp::Op;
using interp::OperandTarget;
using interp::OperandValue;

namespace interp {
int32_t gDiscardCell = 0;
}

bool Game_Interpreter::ExecuteCommands() {
    Game_RunState& rs = RunState();
    // Holds the list alive even when a handler ends the run.
    const interp::CommandListPtr keep = commands;
    if (!keep) return true;
    const interp::CommandList& list = *keep;
    const Cmd* const base = list.Data();
    const int size = list.Size();
    int ln = line - 1;
    int steps = rs.stepsThisFrame;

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
    // A continue handler: its result is ignored; a handler that ended or
    // replaced the run stops the dispatch.
    // A database access failure is reported right after the command that
    // caused it, while `line` still names that command.
#define CONTINUE_HANDLER(call)                                   \
    do {                                                         \
        SYNC_OUT();                                              \
        call;                                                    \
        if (DbAccessErrorFlag != 0) ReportDbAccessError();       \
        SYNC_IN();                                               \
        if (commands.get() != &list) return true;                \
    } while (0)
#define YIELD_HANDLER(call) \
    do {                    \
        SYNC_OUT();         \
        return call;        \
    } while (0)

    for (;;) {
        if (steps >= MAX_STEPS_PER_FRAME || rs.rebuildRequested) {
            SYNC_OUT();
            return true;
        }
        ++ln;
        if (static_cast<unsigned>(ln) >= static_cast<unsigned>(size)) ln = size - 1;
        const Cmd& c = base[ln];
        switch (c.op) {
        case Op::Nop: break;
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
        case Op::CallEvent: YIELD_HANDLER(CommandCallEvent());
        case Op::ReserveEvent: YIELD_HANDLER(CommandReserveEvent());
        case Op::ImportCommon: YIELD_HANDLER(CommandImportCommon());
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
        case Op::BranchEnd: branchState[c.indent] = -100; break;
        case Op::OtherContinue: break;

        // ---- fast codes ----
        case Op::FastSkipComments: ln = list.Jump(c)[0]; break;
        case Op::FastIfGt: case Op::FastIfGe: case Op::FastIfEq: case Op::FastIfLe:
        case Op::FastIfLt: case Op::FastIfNe: case Op::FastIfBits: case Op::FastIfNever: {
            branchState[c.indent] = -100;
            const interp::Operand* o = list.Operands(c);
            const int32_t l = OperandValue(o[0]);
            const int32_t r = OperandValue(o[1]);
            bool holds;
            switch (c.op) {
            case Op::FastIfGt: holds = l > r; break;
            case Op::FastIfGe: holds = l >= r; break;
            case Op::FastIfEq: holds = l == r; break;
            case Op::FastIfLe: holds = l <= r; break;
            case Op::FastIfLt: holds = l < r; break;
            case Op::FastIfNe: holds = l != r; break;
            case Op::FastIfBits: holds = (l & r) == r; break;
            default: holds = false; break;
            }
            ln = list.Jump(c)[holds ? 6 : 10];
            break;
        }
        case Op::FastLoopBreak:
            ln = list.Jump(c)[0];
            if (!loopIndents.empty()) {
                loopIndents.pop_back();
                loopCounters.pop_back();
            }
            break;
        case Op::FastLoopContinue:
            if (!loopCounters.empty() && loopCounters.back() > 0) {
                --loopCounters.back();
                ln = list.Jump(c)[0];
            } else {
                ln = list.Jump(c)[1];
                if (!loopIndents.empty()) {
                    loopIndents.pop_back();
                    loopCounters.pop_back();
                }
            }
            break;
        case Op::FastLoopSkip: ln = list.Jump(c)[0]; break;
        case Op::FastLoopBack: ln = list.Jump(c)[0]; break;
        case Op::FastLoopEnd:
            if (!loopCounters.empty() && loopCounters.back() > 0) {
                --loopCounters.back();
                ln = list.Jump(c)[0];
            } else if (!loopIndents.empty()) {
                loopIndents.pop_back();
                loopCounters.pop_back();
            }
            break;
        case Op::FastCaseElse:
            if (branchState[c.indent] == list.Args(c)[1])
                branchState[c.indent] = -100;
            else
                ln = list.Jump(c)[1] - 1;
            break;

#define FAST_VAR(OPNAME, EXPR)                          \
    case Op::OPNAME: {                                  \
        const interp::Operand* o = list.Operands(c);    \
        const int32_t l = OperandValue(o[1]);           \
        const int32_t r = OperandValue(o[2]);           \
        int32_t* t = OperandTarget(o[0]);               \
        *t = (EXPR);                                    \
        break;                                          \
    }
            FAST_VAR(FastSetAdd, zm::WrapAdd(l, r))
            FAST_VAR(FastSetSub, zm::WrapSub(l, r))
            FAST_VAR(FastSetMul, zm::WrapMul(l, r))
            FAST_VAR(FastSetAnd, l & r)
            FAST_VAR(FastSetOr, l | r)
            FAST_VAR(FastSetXor, l ^ r)
            FAST_VAR(FastSetShift, interp::ShiftValue(l, r))
            FAST_VAR(FastAddAdd, zm::WrapAdd(*t, zm::WrapAdd(l, r)))
            FAST_VAR(FastAddSub, zm::WrapAdd(*t, zm::WrapSub(l, r)))
            FAST_VAR(FastAddMul, zm::WrapAdd(*t, zm::WrapMul(l, r)))
            FAST_VAR(FastSubAdd, zm::WrapSub(*t, zm::WrapAdd(l, r)))
            FAST_VAR(FastSubSub, zm::WrapSub(*t, zm::WrapSub(l, r)))
            FAST_VAR(FastSubMul, zm::WrapSub(*t, zm::WrapMul(l, r)))
            FAST_VAR(FastMulAdd, zm::WrapMul(*t, zm::WrapAdd(l, r)))
            FAST_VAR(FastMulSub, zm::WrapMul(*t, zm::WrapSub(l, r)))
            FAST_VAR(FastMulMul, zm::WrapMul(*t, zm::WrapMul(l, r)))
            // The pre-scan makes these only for a non-zero literal divisor; a zero
            // one (damaged data) leaves the target unchanged.
            FAST_VAR(FastDivAdd, zm::SafeDiv(*t, zm::WrapAdd(l, r), *t))
            FAST_VAR(FastDivSub, zm::SafeDiv(*t, zm::WrapSub(l, r), *t))
#undef FAST_VAR

        case Op::FastAssign: case Op::FastAssignAdd: case Op::FastAssignSub:
        case Op::FastAssignMul: {
            const interp::Operand* o = list.Operands(c);
            const int32_t v = OperandValue(o[1]);
            int32_t* t = OperandTarget(o[0]);
            switch (c.op) {
            case Op::FastAssign: *t = v; break;
            case Op::FastAssignAdd: *t = zm::WrapAdd(*t, v); break;
            case Op::FastAssignSub: *t = zm::WrapSub(*t, v); break;
            default: *t = zm::WrapMul(*t, v); break;
            }
            break;
        }
        case Op::FastDbWrite: case Op::FastDbRead: {
            const interp::Operand* o = list.Operands(c);
            const int32_t d = OperandValue(o[1]);
            if (d < 0) {
                SYNC_OUT();
                ShowErrorBox(true, TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {d}),
                             EventLocationText(), "");
                SYNC_IN();
                if (commands.get() != &list) return true;
                break;
            }
            interp::FastDatabaseCommand(c.op == Op::FastDbRead, o, list.Jump(c), d);
            break;
        }
        case Op::Count: break;
        }
        if (++steps >= MAX_STEPS_PER_FRAME) {
            SYNC_OUT();
            return true;
        }
    }
#undef SYNC_OUT
#undef SYNC_IN
#undef CONTINUE_HANDLER
#undef YIELD_HANDLER
}
