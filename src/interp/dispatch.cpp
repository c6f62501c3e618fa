// The dispatcher: runs commands from the current line until one yields, the
// frame's step budget is spent or a rebuild is requested. Pure computations
// (continue codes, fast codes) run back to back inside one call.
//
// Hot-path rules: the line and the step counter live in locals and are written
// back to the members and the run state only around out-of-line calls and on
// exit; the switch is over the dense opcode; nothing here allocates.
#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/run_state.h"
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

namespace {

constexpr int kOpCount = static_cast<int>(Op::Count);

// Runs the commands after line `ln` that execute inline (fast codes, no-ops,
// branch ends, prepared case lines) back to back. Returns the opcode of the
// first command it does not run itself, with `ln` at that command and its step
// not yet counted, or Op::Count when the frame's step budget is spent. It
// calls nothing on its usual paths, so the whole loop stays in registers.
//
// Threaded dispatch: every inline code ends with its own jump through the label
// table (GCC's labels as values), which the branch predictor learns per code.
[[gnu::noinline]] Op RunInlineCodes(Game_Interpreter& in, const interp::CommandList& list, int& lnInOut,
                                    int& stepsInOut) {
    // Label of every opcode; codes that are not run here leave through `out`.
    static const void* table[kOpCount + 1];
    static bool tableReady = false;
    if (!tableReady) {
        for (auto& t : table) t = &&out;
#define SET(OPNAME) table[static_cast<int>(Op::OPNAME)] = &&L_##OPNAME
        SET(Nop); SET(Case); SET(BranchEnd); SET(OtherContinue);
        SET(FastSkipComments);
        SET(FastIfGt); SET(FastIfGe); SET(FastIfEq); SET(FastIfLe); SET(FastIfLt); SET(FastIfNe);
        SET(FastIfBits); SET(FastIfNever);
        SET(FastLoopBreak); SET(FastLoopContinue); SET(FastLoopSkip);
        SET(FastSetAdd); SET(FastSetSub); SET(FastSetMul); SET(FastSetAnd); SET(FastSetOr); SET(FastSetXor);
        SET(FastSetShift);
        SET(FastAddAdd); SET(FastAddSub); SET(FastAddMul);
        SET(FastSubAdd); SET(FastSubSub); SET(FastSubMul);
        SET(FastMulAdd); SET(FastMulSub); SET(FastMulMul);
        SET(FastDivAdd); SET(FastDivSub);
        SET(FastAssign); SET(FastAssignAdd); SET(FastAssignSub); SET(FastAssignMul);
        SET(FastCaseElse); SET(FastLoopBack); SET(FastLoopEnd);
        SET(FastDbWrite); SET(FastDbRead);
        SET(FastXySet); SET(FastXynSet); SET(FastXyGet); SET(FastXynGet);
#undef SET
        tableReady = true;
    }
    const Cmd* const base = list.Data();
    const int32_t* const argBase = list.ArgData();
    const int32_t* const jumpBase = list.JumpData();
    const interp::Operand* const opBase = list.OperandData();
    const unsigned size = static_cast<unsigned>(list.Size());
    int ln = lnInOut;
    int steps = stepsInOut;
    const Cmd* c;
    interp::OperandView view;
    view.Refresh();

    // Moves to the next line (a line outside the list reads the end-of-list
    // command) and jumps to its code.
#define DISPATCH()                                                             \
    do {                                                                       \
        ++ln;                                                                  \
        if (static_cast<unsigned>(ln) >= size) ln = static_cast<int>(size) - 1; \
        c = &base[ln];                                                         \
        goto *table[static_cast<uint8_t>(c->op)];                              \
    } while (0)
    // Counts the step just run, then dispatches the next one.
#define NEXT()                                          \
    do {                                                \
        if (++steps >= MAX_STEPS_PER_FRAME) goto spent; \
        DISPATCH();                                     \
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

#define FAST_IF(OPNAME, EXPR)                                    \
L_##OPNAME: {                                                    \
        in.branchState[c->indent] = -100;                        \
        const interp::Operand* o = opBase + c->opOff;            \
        const int32_t l = view.Value(o[0]);                      \
        const int32_t r = view.Value(o[1]);                      \
        ln = jumpBase[c->jumpOff + ((EXPR) ? 6 : 10)];           \
    }                                                            \
    NEXT();
    FAST_IF(FastIfGt, l > r)
    FAST_IF(FastIfGe, l >= r)
    FAST_IF(FastIfEq, l == r)
    FAST_IF(FastIfLe, l <= r)
    FAST_IF(FastIfLt, l < r)
    FAST_IF(FastIfNe, l != r)
    FAST_IF(FastIfBits, (l & r) == r)
    FAST_IF(FastIfNever, ((void)l, (void)r, false))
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
    // The pre-scan makes these only for a non-zero literal divisor; a zero one
    // (damaged data) leaves the target unchanged.
    FAST_VAR(FastDivAdd, zm::SafeDiv(*t, zm::WrapAdd(l, r), *t))
    FAST_VAR(FastDivSub, zm::SafeDiv(*t, zm::WrapSub(l, r), *t))
#undef FAST_VAR

#define FAST_ASSIGN(OPNAME, EXPR)                    \
L_##OPNAME: {                                        \
        const interp::Operand* o = opBase + c->opOff; \
        const int32_t v = view.Value(o[1]);          \
        int32_t* t = view.Target(o[0]);              \
        *t = (EXPR);                                 \
    }                                                \
    NEXT();
    FAST_ASSIGN(FastAssign, v)
    FAST_ASSIGN(FastAssignAdd, zm::WrapAdd(*t, v))
    FAST_ASSIGN(FastAssignSub, zm::WrapSub(*t, v))
    FAST_ASSIGN(FastAssignMul, zm::WrapMul(*t, v))
#undef FAST_ASSIGN

L_FastDbWrite:
L_FastDbRead: {
        const interp::Operand* o = opBase + c->opOff;
        const int32_t d = view.Value(o[1]);
        if (d < 0) goto out;  // the error box is the dispatcher's
        interp::FastDatabaseCommand(interp::OpOf(*c) == Op::FastDbRead, o, jumpBase + c->jumpOff, d);
    }
    NEXT();

L_FastXySet:
L_FastXynSet:
L_FastXyGet:
L_FastXynGet: {
        const interp::Operand* o = opBase + c->opOff;
        const int32_t x = view.Value(o[1]);
        const int32_t y = view.Value(o[2]);
        // Indexes that need a box (or the -1 / -2 forms) run the ordinary way.
        if (x < 0 || y < 0 || static_cast<int64_t>(x) + y / 10000 > 9999) goto out;
        if (!interp::FastXyCommand(list, ln, *c, o, x, y, view)) goto out;
    }
    NEXT();

out:
    lnInOut = ln;
    stepsInOut = steps;
    return interp::OpOf(*c);
spent:
    lnInOut = ln;
    stepsInOut = steps;
    return Op::Count;
#undef NEXT
#undef DISPATCH
}

}  // namespace

bool Game_Interpreter::ExecuteCommands() {
    Game_RunState& rs = RunState();
    // Holds the list alive even when a handler ends the run.
    const interp::CommandListPtr keep = commands;
    if (!keep) return true;
    const interp::CommandList& list = *keep;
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
    // After anything out of line (a continue handler, an error box): a handler
    // that ended or replaced the run stops the dispatch; then the step is
    // counted and the budget and the rebuild request are checked (only
    // out-of-line code can set the request, so the inline codes skip the test).
#define AFTER_OUT_OF_LINE()                                              \
    do {                                                                 \
        SYNC_IN();                                                       \
        if (commands.get() != &list) return true;                        \
        if (++steps >= MAX_STEPS_PER_FRAME || rs.rebuildRequested) {     \
            SYNC_OUT();                                                  \
            return true;                                                 \
        }                                                                \
    } while (0)
    // A continue handler: its result is ignored. A database access failure is
    // reported right after the command that caused it, while `line` still names
    // that command.
#define CONTINUE_HANDLER(call)                                   \
    do {                                                         \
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

    if (steps >= MAX_STEPS_PER_FRAME || rs.rebuildRequested) {
        SYNC_OUT();
        return true;
    }
    for (;;) {
        const Op op = RunInlineCodes(*this, list, ln, steps);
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
        case Op::CallEvent: YIELD_HANDLER(CommandCallEvent());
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
        case Op::Effect: CONTINUE_HANDLER(CommandEffect()); break;
        case Op::XyArray: CONTINUE_HANDLER(CommandXyArray()); break;
        case Op::XyArrayFile: CONTINUE_HANDLER(CommandXyArrayFile()); break;
        case Op::XyArrayEdit: CONTINUE_HANDLER(CommandXyArrayEdit()); break;
        // A fast XY code whose index needs a box runs as the command it was made from.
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
