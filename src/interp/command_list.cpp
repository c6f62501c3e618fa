/*
 * Turns a packed command list into the form an interpreter executes, in passes that each build on
 * the one before. Command codes become dense opcodes stored in the shared command records, then
 * lists with fast codes get one pre-decoded `Micro` per line, and runs of those lines are fused
 * into blocks of `BlockOp`s. A last look decides whether the list is a leaf and decodes the simple
 * call lines. The passes meet in `micro_` and `slotNeeds_`: fusing reads the first and may raise
 * the second, so the slot mask and the leaf test come after it.
 */
#include "interp/command_list.h"

#include <algorithm>
#include <limits>

#include "base/intmath.h"
#include "interp/interp_internal.h"

namespace interp {

// Maps by code alone, without looking at the command's data; `PrepareRunForm` makes that second
// check. Several codes can share an opcode, such as 401 and 420 for `Case`, so a caller that must
// tell them apart has to read the code kept in the record. Codes without a mapping end as `Nop`:
// the line does nothing but still exists as a line, so jump targets keep their meaning.
Op OpForCode(int32_t code) {
    switch (code) {
    case -1: return Op::EndOfList;
    case 1002: return Op::Yield;
    case 101: return Op::Message;
    case 102: return Op::Choices;
    case 104: return Op::CloseChoices;
    case 105: return Op::CloseMessage;
    case 106: return Op::DebugText;
    case 107: return Op::DebugClear;
    case 111: return Op::CondNumber;
    case 112: return Op::CondString;
    case 121: return Op::Variable;
    case 170: return Op::Loop;
    case 171: return Op::LoopBreak;
    case 172: return Op::EventEnd;
    case 173: return Op::EraseEvent;
    case 174: return Op::ToTitle;
    case 175: return Op::GameEnd;
    case 176: return Op::LoopContinue;
    case 177: return Op::MapViewFreeze;
    case 178: return Op::MapViewResume;
    case 179: return Op::LoopCount;
    case 180: return Op::Wait;
    case 201: return Op::MoveRoute;
    case 202: return Op::WaitMoveRoutes;
    case 210: return Op::CallEvent;
    case 211: return Op::ReserveEvent;
    case 213: return Op::JumpLabel;
    case 300: return Op::ImportCommon;
    case 130: return Op::Transfer;
    case 270: return Op::Party;
    case 401: case 420: return Op::Case;
    case 402: case 421: return Op::CaseAlt;
    case 498: return Op::LoopEnd;
    case 150: return Op::Picture;
    case 290: return Op::Effect;
    case 499: return Op::BranchEnd;
    // Yield codes handled outside the kernel.
    case 122: return Op::String;
    case 123: return Op::KeyInput;
    case 151: return Op::ScreenColor;
    case 160: return Op::TransitionSet;
    case 161: return Op::TransitionPrepare;
    case 162: return Op::TransitionRun;
    case 220: return Op::SaveLoad;
    case 221: return Op::SaveRead;
    case 222: return Op::SaveWrite;
    case 255: return Op::XyArray;
    case 256: return Op::XyArrayFile;
    case 257: return Op::XyArrayEdit;
    case 230: return Op::MoveDuringEventOn;
    case 231: return Op::MoveDuringEventOff;
    case 240: return Op::ChipSetting;
    case 241: return Op::ChangeTileset;
    case 242: return Op::SetMapChips;
    case 260: return Op::Download;
    case 280: return Op::ShakeScreen;
    case 281: return Op::ScrollScreen;
    case 10001: return Op::System;
    // Continue codes handled outside the kernel.
    case 140: return Op::Sound;
    case 141: return Op::Speech;
    case 124: return Op::VariablePlus;
    case 125: return Op::AutoInput;
    case 126: return Op::InputEnable;
    case 250: return Op::Db;
    case 251: return Op::DbCsv;
    case 252: return Op::DbInsert;
    // Fast codes.
    case 103000: return Op::FastSkipComments;
    case 171000: return Op::FastLoopBreak;
    case 176000: return Op::FastLoopContinue;
    case 179000: return Op::FastLoopSkip;
    case 210000: return Op::FastSetAdd;
    case 210001: return Op::FastSetSub;
    case 210002: return Op::FastSetMul;
    case 210005: return Op::FastSetAnd;
    case 210007: return Op::FastSetOr;
    case 210008: return Op::FastSetXor;
    case 210009: return Op::FastSetShift;
    case 210010: return Op::FastAddAdd;
    case 210011: return Op::FastAddSub;
    case 210012: return Op::FastAddMul;
    case 210020: return Op::FastSubAdd;
    case 210021: return Op::FastSubSub;
    case 210022: return Op::FastSubMul;
    case 210030: return Op::FastMulAdd;
    case 210031: return Op::FastMulSub;
    case 210032: return Op::FastMulMul;
    case 210040: return Op::FastDivAdd;
    case 210041: return Op::FastDivSub;
    case 250000: return Op::FastAssign;
    case 250001: return Op::FastAssignAdd;
    case 250002: return Op::FastAssignSub;
    case 250003: return Op::FastAssignMul;
    case 250100: return Op::FastDbWrite;
    case 250101: return Op::FastDbRead;
    case 420000: return Op::FastCaseElse;
    case 498000: return Op::FastLoopBack;
    case 498001: return Op::FastLoopEnd;
    default: break;
    }
    // The offset is added straight to `FastIfGt`, so the seven comparison opcodes must stay
    // adjacent and in operator order in `Op`. 111002 gives `FastIfGt` + 2, which is `FastIfEq`;
    // 111007 to 111015 give `FastIfNever`.
    if (code >= 111000 && code <= 111015) {
        // A comparison that can never hold takes the else branch.
        return code <= 111006 ? static_cast<Op>(static_cast<int>(Op::FastIfGt) + (code - 111000))
                              : Op::FastIfNever;
    }
    // Fast XY codes: operator 0..4 in the last digit; other codes of the range do nothing.
    if (code >= 255000 && code <= 255304 && code % 100 <= 4) {
        // The hundreds choose the access form and the last digit is the operator, which the opcode
        // drops: 255203 gives 203 / 100 = 2, so `FastXyGet`, and operator 3 can be read only from
        // the command's code.
        switch ((code - 255000) / 100) {
        case 0: return Op::FastXySet;
        case 1: return Op::FastXynSet;
        case 2: return Op::FastXyGet;
        default: return Op::FastXynGet;
        }
    }
    return Op::Nop;
}

bool IsYieldOp(Op op) {
    // A range test on enum order: a yield opcode must be declared between `Message` and
    // `OtherYield`. `EndOfList` and `Yield` itself stand before the range and give false.
    return op >= Op::Message && op <= Op::OtherYield;
}

namespace {
// A fast code needs the jump data and operand places its form defines; a
// command without them (damaged data) does nothing instead of reading past them.
bool HasFastData(Op op, const Cmd& c) {
    // The minimum counts are what lets `BuildMicro` index the pools without checks of its own. A
    // condition reads jump entries 6 and 10, hence at least 11 entries, and a three-operand
    // operation reads operand 2, hence at least 3. `Case` is not tested here, so `BuildMicro`
    // checks its jump count itself. Raise the count here when a decoder starts to read a higher
    // index.
    switch (op) {
    case Op::FastSkipComments: case Op::FastLoopBreak: case Op::FastLoopSkip:
    case Op::FastLoopBack: case Op::FastLoopEnd:
        return c.jumpCount >= 1;
    case Op::FastLoopContinue: return c.jumpCount >= 2;
    case Op::FastCaseElse: return c.jumpCount >= 2 && c.argCount >= 2;
    case Op::FastIfGt: case Op::FastIfGe: case Op::FastIfEq: case Op::FastIfLe:
    case Op::FastIfLt: case Op::FastIfNe: case Op::FastIfBits: case Op::FastIfNever:
        return c.jumpCount >= 11 && c.opCount >= 2;
    case Op::FastAssign: case Op::FastAssignAdd: case Op::FastAssignSub: case Op::FastAssignMul:
        return c.opCount >= 2;
    case Op::FastDbWrite: case Op::FastDbRead:
        return c.jumpCount >= 5 && c.opCount >= 4 && c.argCount >= 2;
    case Op::FastXySet: case Op::FastXynSet: case Op::FastXyGet: case Op::FastXynGet:
        return c.opCount >= 4;
    default:
        if (op >= Op::FastSetAdd && op <= Op::FastDivSub) return c.opCount >= 3;
        return true;
    }
}
}  // namespace

// The end command has to be in place before the loop, so that it gets its opcode along with the
// other commands. `runReady` is set last and tells later run forms that the opcodes in these pools
// can be used as they are.
void PrepareRunForm(Data_CommandList& commands) {
    commands.EnsureEnd();
    Data_CommandList::Pools& p = commands.MutablePools();
    for (auto& h : p.heads) {
        Op op = OpForCode(h.code);
        if (!HasFastData(op, h)) op = Op::Nop;
        h.op = static_cast<uint8_t>(op);
    }
    p.runReady = true;
}

CommandList::CommandList(const Data_CommandList& commands, bool fuse) : list_(commands) {
    // Works on the member copy, not on the caller's list. The empty test stands before the look at
    // the last line because `Size() - 1` would be -1 there; an empty list is prepared too and so
    // gets its end command.
    if (!list_.SharedPools()->runReady || list_.empty() || list_.Code(list_.Size() - 1) != kEndOfListCode)
        PrepareRunForm(list_);
    // The raw pointers may be taken only now, since preparing the list can replace its pools.
    // `list_` keeps the pools alive for as long as the pointers are used.
    const auto pools = list_.SharedPools();
    cmds_ = pools->heads.data();
    args_ = pools->ints.data();
    jump_ = pools->jump.data();
    operands_ = pools->operands.data();
    size_ = list_.Size();
    for (int i = 0; i < size_; ++i) maxIndent_ = std::max<int>(maxIndent_, cmds_[i].indent);
    BuildMicro();
    if (fuse && !micro_.empty()) BuildBlocks();
    // Runs after `BuildBlocks`, which can still raise the need of the discard slot. Needs in slots
    // 0 and 12, for example, give the mask 1 + 4096 = 4097.
    for (uint32_t k = 0; k < kMicroSlots; ++k)
        if (slotNeeds_[k] != 0) slotMask_ |= 1u << k;
    FindLeaf();
    BuildCallSites();
}

// Decodes what it can and skips the rest: a call line that fails a test gets no entry, and
// `CallSiteAt` then returns null for it, so a caller has to be ready for null at a call line.
void CommandList::BuildCallSites() {
    // A number place: a literal (not for the target), a table cell or an own
    // self number.
    const auto place = [](int32_t a, bool target, CallPlace& out) {
        // Anything below 1,000,000, negative numbers included, is a plain value and therefore no
        // place to write a result to.
        if (a < 1000000) {
            out = {CallPlace::kLiteral, 0, a};
            return !target;
        }
        // The hundred-thousands digit is the table and the rest the entry: 2,300,045 is table 3,
        // entry 45.
        if (a >= 2000000 && a < 3000000) {
            out = {CallPlace::kTable, static_cast<uint8_t>((a - 2000000) / 100000), a % 100000};
            return true;
        }
        // Only the last two digits name the slot, so 1,600,012 and 1,600,112 both mean slot 12.
        // Slots 5 to 9 are refused, which leaves the whole call line undecoded.
        if (a >= 1600000 && a <= 1699999 && !(a % 100 >= 5 && a % 100 <= 9)) {
            out = {CallPlace::kOwnSelf, 0, a % 100};
            return true;
        }
        return false;
    };
    for (int i = 0; i < size_; ++i) {
        const Cmd& c = cmds_[i];
        if (OpOf(c) != Op::CallEvent) continue;
        const auto arg = [&](int k) { return ArgAt(c, k); };
        CallSite s;
        const int32_t value = arg(1);
        // Two numberings of the callee: 500,012 is common event 12, while values from 600,000 are
        // offsets around 600,100, so 600,100 is the caller's own event and 600,097 is three before
        // it. The offset stays unresolved here because the list does not know which event will run
        // it.
        if (value >= 500000 && value < 600000) {
            s.callee = value - 500000;
        } else if (value >= 600000 && value < 1000000) {
            s.callee = value - 600100;
            s.relative = true;
        } else {
            continue;
        }
        // The low four bits count the number arguments, the next four must be zero, and bit 24
        // asks for a result. With option 0x01000002 the two arguments are at positions 3 and 4 and
        // the result's place follows directly at 5.
        const uint32_t opt = static_cast<uint32_t>(arg(2));
        const int n = opt & 15, m = (opt >> 4) & 15;
        if (n > CallSite::kMaxArgs || m != 0) continue;
        s.argCount = static_cast<uint8_t>(n);
        bool ok = true;
        // An argument missing from the data reads as 0 and is accepted as the literal 0. A missing
        // result place reads as 0 too, but is refused, because a literal cannot be a target.
        for (int k = 0; k < n && ok; ++k) ok = place(arg(3 + k), false, s.args[k]);
        s.result = (opt & (1u << 24)) != 0;
        if (ok && s.result) ok = place(arg(3 + n), true, s.target);
        if (!ok) continue;
        for (int k = 0; k < n; ++k) s.ownSelf |= s.args[k].kind == CallPlace::kOwnSelf;
        s.ownSelf |= s.result && s.target.kind == CallPlace::kOwnSelf;
        // The line table is allocated with the first decoded call, so lists without one carry no
        // table and `CallSiteAt` answers from the empty size.
        if (callSiteOfLine_.empty()) callSiteOfLine_.assign(static_cast<size_t>(size_), -1);
        callSiteOfLine_[static_cast<size_t>(i)] = static_cast<int32_t>(callSites_.size());
        callSites_.push_back(s);
    }
}

// Gives each line a `Micro`, converted or not, so that line numbers index `micro_` directly. A
// list without fast codes leaves `micro_` empty, which also rules out blocks and the leaf form.
// The first test relies on the fast opcodes being the last group in `Op`.
void CommandList::BuildMicro() {
    bool fast = false;
    for (int i = 0; i < size_ && !fast; ++i) fast = cmds_[i].op >= static_cast<uint8_t>(Op::FastSkipComments);
    if (!fast) return;
    micro_.resize(static_cast<size_t>(size_));
    // Encodes operand k of a line; false when the place has no slot.
    auto encode = [&](const Operand& o, bool target, Micro& m, int k, uint32_t& out) {
        // Packs a place into one word, slot in the top four bits and index in the lower 28: table
        // 3, entry 45 becomes (3 << 28) | 45. A literal used as a target becomes cell 0 of the
        // discard slot. Places of other kinds, such as database cells, return false and keep the
        // line in its packed form.
        uint32_t slot = 0, index = 0;
        switch (o.kind) {
        case OPERAND_LITERAL:
            if (!target) {
                out = static_cast<uint32_t>(o.a);
                m.literal = static_cast<uint8_t>(m.literal | (1u << k));
                return true;
            }
            slot = kSlotDiscard;
            break;
        case OPERAND_TABLE:
            if (o.a < 0 || o.a > 9 || o.b < 0 || static_cast<uint32_t>(o.b) >= kMicroIndexMask) return false;
            slot = static_cast<uint32_t>(o.a);
            index = static_cast<uint32_t>(o.b);
            break;
        case OPERAND_COMMON_SELF:
            if (o.a < 0 || o.b < 0 || static_cast<uint32_t>(o.b) >= kMicroIndexMask) return false;
            // There is one self slot per list, so the first common event named by an operand
            // claims it. An operand that names another event's self variables cannot be encoded,
            // and its line stays unconverted.
            if (selfEvent_ < 0) selfEvent_ = o.a;
            if (o.a != selfEvent_) return false;
            slot = kSlotSelf;
            index = static_cast<uint32_t>(o.b);
            break;
        default:
            return false;
        }
        out = (slot << kMicroIndexBits) | index;
        // Stores a size, not the highest index: using entry 45 asks for at least 46 cells.
        slotNeeds_[slot] = std::max(slotNeeds_[slot], index + 1);
        return true;
    };
    for (int i = 0; i < size_; ++i) {
        const Cmd& c = cmds_[i];
        const Op op = OpOf(c);
        Micro& m = micro_[static_cast<size_t>(i)];
        m.op = c.op;
        m.indent = c.indent;
        const Operand* o = operands_ + c.opOff;
        const int32_t* j = jump_ + c.jumpOff;
        bool micro = false, jumps = false;
        if (op >= Op::FastSetAdd && op <= Op::FastDivSub) {
            micro = encode(o[0], true, m, 0, m.a) && encode(o[1], false, m, 1, m.b) &&
                    encode(o[2], false, m, 2, m.c);
        } else if (op >= Op::FastAssign && op <= Op::FastAssignMul) {
            micro = encode(o[0], true, m, 0, m.a) && encode(o[1], false, m, 1, m.b);
        } else if (op >= Op::FastIfGt && op <= Op::FastIfNever) {
            // `c` and `d` hold the line before the one to go on at, for a condition that holds and
            // one that does not. The next line is always that value plus one.
            micro = encode(o[0], false, m, 0, m.a) && encode(o[1], false, m, 1, m.b);
            m.c = static_cast<uint32_t>(j[6]);
            m.d = static_cast<uint32_t>(j[10]);
            jumps = true;
        } else if (op == Op::Case && c.jumpCount >= 2) {
            // kind (2: never entered), the line after the case body, the value
            m.a = static_cast<uint32_t>(j[0]);
            // Unlike the other jumps, `b` is the very line to go on at, not the one before it.
            // Code that treats all jumps alike must subtract one here, as the range check below
            // does.
            m.b = static_cast<uint32_t>(j[1]);
            m.c = static_cast<uint32_t>(c.argCount >= 2 ? args_[c.argOff + 1] : 0);
            micro = jumps = true;
        } else if (op == Op::FastCaseElse) {
            m.op = static_cast<uint8_t>(Op::Case);  // the same test with kind 0
            m.a = 0;
            m.b = static_cast<uint32_t>(j[1]);
            m.c = static_cast<uint32_t>(args_[c.argOff + 1]);
            micro = jumps = true;
        } else if (op == Op::FastLoopEnd || op == Op::FastLoopBack || op == Op::FastLoopSkip) {
            m.a = static_cast<uint32_t>(j[0]);
            micro = jumps = true;
        } else if (op == Op::Nop || op == Op::BranchEnd) {
            micro = true;
        }
        // Jumps of the pre-decoded form land inside the list (the line after
        // a jump target is 0..size-1), so its dispatch skips the range check.
        auto inside = [&](uint32_t target, int32_t adjust) {
            const int64_t t = static_cast<int64_t>(static_cast<int32_t>(target)) + adjust;
            return t >= -1 && t <= size_ - 2;
        };
        if (micro && (op >= Op::FastIfGt && op <= Op::FastIfNever)) micro = inside(m.c, 0) && inside(m.d, 0);
        if (micro && (op == Op::Case || op == Op::FastCaseElse)) micro = inside(m.b, -1);
        if (micro && (op == Op::FastLoopEnd || op == Op::FastLoopBack || op == Op::FastLoopSkip))
            micro = inside(m.a, 0);
        if (!micro) {
            // Restores the line's own opcode, which matters for `FastCaseElse`, renamed to `Case`
            // above. Literal bits that were set before an operand failed are cleared as well.
            m.op = c.op;
            m.literal = 0;
            continue;
        }
        m.op = static_cast<uint8_t>(kMicroBase + m.op);
        if (jumps) continue;
        // Lines that jump have left the loop body already, since they need not go on at the next
        // line. The count must fit one byte: with 300 no-ops after a line, it takes 255 and the
        // next no-op line takes the remaining 44. Folded no-ops keep their own `Micro`, so a jump
        // into the middle of them still works.
        int skip = 0;
        while (skip < 255 && i + 1 + skip < size_ && OpOf(cmds_[i + 1 + skip]) == Op::Nop) ++skip;
        m.skip = static_cast<uint8_t>(skip);
    }
}

namespace {

// Depends on the variable opcodes forming one unbroken range in `Op`; the `Gen` kinds of
// `BuildBlocks` count along the same range.
bool IsVarOp(Op op) { return op >= Op::FastSetAdd && op <= Op::FastAssignMul; }
bool IsIfOp(Op op) { return op >= Op::FastIfGt && op <= Op::FastIfNever; }

// The value of `l OP r` for the operation of a three-operand fast code
// (FastSet*), or of the inner operation of a compound one (FastAdd*, ...).
int32_t Combine(int inner, int32_t l, int32_t r) {
    // The callers pass only 0, 1 or 2, so the default case is multiplication. Bit operations and
    // shifts are worked out before a call gets here.
    switch (inner) {
    case 0: return zm::WrapAdd(l, r);
    case 1: return zm::WrapSub(l, r);
    default: return zm::WrapMul(l, r);
    }
}

}  // namespace

// A leaf list: every line but the last is in pre-decoded form and is a
// variable operation, a condition, a case line with jump data, a no-op or a
// branch end, every jump goes forward, and the last line ends the list; so
// each line runs at most once.
void CommandList::FindLeaf() {
    leaf_ = false;
    if (micro_.empty() || size_ < 1 || size_ > kMaxLeafLines) return;
    if (OpOf(cmds_[size_ - 1]) != Op::EndOfList) return;
    bool writes = false, straight = true;
    for (int i = 0; i + 1 < size_; ++i) {
        const Micro* m = &micro_[static_cast<size_t>(i)];
        // A line that starts a block no longer holds its own operation in `micro_`; the saved copy
        // in `blockHeads_` does, and the tests below need that one.
        if (m->op == kMicroBlock) m = &blockHeads_[m->a];
        if (m->op < kMicroBase || m->op >= kMicroBlock) return;
        const Op o = static_cast<Op>(m->op - kMicroBase);
        const uint32_t here = static_cast<uint32_t>(i);
        if (IsIfOp(o)) {
            // goes on after line c or line d
            if (m->c < here || m->d < here) return;
        } else if (o == Op::Case) {
            // goes on at line b when it skips the case
            if (m->b <= here) return;
        } else if (!IsVarOp(o) && o != Op::Nop && o != Op::BranchEnd) {
            return;
        }
        if (IsIfOp(o) || o == Op::Case || o == Op::BranchEnd) writes = true;
        if (!IsVarOp(o) && o != Op::Nop) straight = false;
    }
    leaf_ = true;
    leafWritesBranches_ = writes;
    leafStraight_ = straight;
}

// First marks the lines where execution can enter, then follows the run from each such line and
// writes its ops, and finally connects the blocks. Lines that start no block keep their own
// `Micro`, so the inline loop can still run them one at a time.
void CommandList::BuildBlocks() {
    // Start lines in `micro_` are overwritten as blocks are made, yet a run may pass through a
    // line that also starts a block of its own. Reading from this copy keeps the result
    // independent of the order in which blocks are built.
    const std::vector<Micro> orig = micro_;
    const auto isMicro = [&](int i) { return orig[static_cast<size_t>(i)].op >= kMicroBase; };
    const auto microOp = [&](int i) { return static_cast<Op>(orig[static_cast<size_t>(i)].op - kMicroBase); };
    // Lines that run their own operation or only count steps, and fall through.
    const auto isBody = [&](int i) {
        if (!isMicro(i)) return false;
        const Op op = microOp(i);
        return IsVarOp(op) || op == Op::Nop || op == Op::BranchEnd;
    };
    // The landing line of a comment skip; -1 when it does not land inside the list.
    const auto commentSkip = [&](int i) {
        const Cmd& c = cmds_[i];
        if (OpOf(c) != Op::FastSkipComments || c.jumpCount < 1) return -1;
        const int32_t t = jump_[c.jumpOff];
        return t >= -1 && t <= size_ - 2 ? t + 1 : -1;
    };

    // Lines where execution enters from elsewhere than the line before.
    std::vector<uint8_t> leader(static_cast<size_t>(size_), 0);
    const auto land = [&](int64_t line) {
        if (line >= 0 && line < size_) leader[static_cast<size_t>(line)] = 1;
    };
    for (int i = 0; i < size_; ++i) {
        if (i == 0 || !isBody(i - 1)) land(i);
        const Micro& m = orig[static_cast<size_t>(i)];
        if (!isMicro(i)) {
            land(commentSkip(i));
            continue;
        }
        const Op op = microOp(i);
        if (IsIfOp(op)) {
            land(int64_t{static_cast<int32_t>(m.c)} + 1);
            land(int64_t{static_cast<int32_t>(m.d)} + 1);
        } else if (op == Op::Case) {
            land(static_cast<int32_t>(m.b));
            land(i + 1);
        } else if (op == Op::FastLoopEnd || op == Op::FastLoopBack || op == Op::FastLoopSkip) {
            land(int64_t{static_cast<int32_t>(m.a)} + 1);
            land(i + 1);
        }
    }

    constexpr int kMaxLines = 64;  // lines a block runs (each with its no-op lines)
    std::vector<int> lines;
    for (int start = 0; start < size_; ++start) {
        if (!leader[static_cast<size_t>(start)] || !isBody(start)) continue;
        // Follow the run: `lines` gets the lines whose work the block does.
        lines.clear();
        uint32_t steps = 0;
        int cur = start, units = 0;
        int last = -1;  // the line that ends the block, -1 for none (leaves at cur)
        // The limit also ends runs that would go round for good, such as a loop back with no
        // condition on its way: after 64 units the block leaves at `cur`. `cur` stays inside the
        // list because the final end-of-list command is neither a body line nor a jump.
        while (units < kMaxLines) {
            const Micro& m = orig[static_cast<size_t>(cur)];
            ++units;
            if (isBody(cur)) {
                const Op op = microOp(cur);
                if (op != Op::Nop) lines.push_back(cur);
                // Steps must come out as if the lines ran singly: an assignment followed by three
                // no-ops adds 4 steps and moves 4 lines on, though it yields only one op.
                steps += 1u + m.skip;
                cur += 1 + m.skip;
                continue;
            }
            if (isMicro(cur)) {
                const Op op = microOp(cur);
                // Kind 2 is never entered, so the case line acts as a plain jump to `b` and leaves
                // only its step.
                if (op == Op::Case && m.a == 2) {
                    ++steps;
                    cur = static_cast<int32_t>(m.b);
                    continue;
                }
                if (op == Op::FastLoopBack || op == Op::FastLoopSkip) {
                    ++steps;
                    cur = static_cast<int32_t>(m.a) + 1;
                    continue;
                }
                if (IsIfOp(op) || op == Op::FastLoopEnd || op == Op::Case) {
                    ++steps;
                    last = cur;
                    break;
                }
            } else if (const int t = commentSkip(cur); t >= 0) {
                ++steps;
                cur = t;
                continue;
            }
            --units;
            break;
        }
        // A run of a single unit makes no block, and the line keeps its own `Micro`. A block
        // therefore counts at least two steps.
        if (units < 2) continue;

        // The main slot: the one most operands of the block's lines name.
        uint32_t uses[kMicroSlots] = {};
        const auto countUse = [&](uint32_t e, bool literal) {
            if (!literal) ++uses[e >> kMicroIndexBits];
        };
        for (int l : lines) {
            const Micro& m = orig[static_cast<size_t>(l)];
            if (!IsVarOp(microOp(l))) continue;
            countUse(m.a, false);
            countUse(m.b, m.literal & 2u);
            // Assignments have no third operand, so their `c` must not be counted as a use of slot
            // 0.
            if (microOp(l) < Op::FastAssign) countUse(m.c, m.literal & 4u);
        }
        if (last >= 0 && IsIfOp(microOp(last))) {
            const Micro& m = orig[static_cast<size_t>(last)];
            countUse(m.a, m.literal & 1u);
            countUse(m.b, m.literal & 2u);
        }
        // A block whose ops name no cell takes the discard cell's slot, so that
        // every slot a block names is one the slot table fills.
        uint32_t main = kSlotDiscard;
        // Takes the slot with the highest count, and on a tie the lower number, because the
        // comparison is strict. With 2 uses of slot 0 and 5 of slot 12 the main slot is 12.
        for (uint32_t s = 0; s < kMicroSlots; ++s)
            if (s != kSlotDiscard && uses[s] > (main == kSlotDiscard ? 0u : uses[main])) main = s;
        if (main == kSlotDiscard) slotNeeds_[kSlotDiscard] = std::max(slotNeeds_[kSlotDiscard], 1u);
        const auto inMain = [&](uint32_t e) { return (e >> kMicroIndexBits) == main; };
        const auto index = [](uint32_t e) { return e & kMicroIndexMask; };

        const uint32_t first = static_cast<uint32_t>(blockOps_.size());
        for (int l : lines) {
            const Micro& m = orig[static_cast<size_t>(l)];
            const Op op = microOp(l);
            BlockOp b;
            b.x = m.indent;
            if (op == Op::BranchEnd) {
                b.kind = Fused::BranchEnd;
                blockOps_.push_back(b);
                continue;
            }
            const bool lLit = m.literal & 2u, rLit = m.literal & 4u;
            const int32_t lv = static_cast<int32_t>(m.b), rv = static_cast<int32_t>(m.c);
            // `fast` means that the op can name its cells by index alone, which needs the target
            // in the main slot. Later tests can only withdraw it, and then the general form
            // further down replaces everything set up so far.
            bool fast = inMain(m.a);
            b.a = index(m.a);
            // t := t OP v: v a constant or a main-slot cell.
            const auto update = [&](int kindK, int kindC, bool literal, uint32_t v) {
                if (literal) {
                    b.kind = static_cast<Fused>(kindK);
                    b.b = v;
                } else if (inMain(v)) {
                    b.kind = static_cast<Fused>(kindC);
                    b.b = index(v);
                } else {
                    fast = false;
                }
            };
            const int K = static_cast<int>(Fused::SetK), C = static_cast<int>(Fused::SetC);
            if (op >= Op::FastAssign) {
                // The offsets run in parallel: `FastAssignSub` gives 2, hence `DecK` for a
                // constant and `DecC` for a cell. Changing the order of one enum means changing
                // the other.
                const int o = static_cast<int>(op) - static_cast<int>(Op::FastAssign);  // = + - *
                if (fast) update(K + o, C + o, lLit, m.b);
            } else if (op <= Op::FastSetShift) {
                // t := l OP r
                const int o = static_cast<int>(op) - static_cast<int>(Op::FastSetAdd);
                const bool commutes = op != Op::FastSetSub && op != Op::FastSetShift;
                if (!fast) {
                } else if (lLit && rLit) {
                    // Two constants are worked out now: 6 * 7 is stored as `SetK` with 42, and
                    // nothing is left to compute at run time.
                    b.kind = Fused::SetK;
                    int32_t v;
                    switch (op) {
                    case Op::FastSetAnd: v = lv & rv; break;
                    case Op::FastSetOr: v = lv | rv; break;
                    case Op::FastSetXor: v = lv ^ rv; break;
                    case Op::FastSetShift: v = ShiftValue(lv, rv); break;
                    default: v = Combine(o, lv, rv); break;
                    }
                    b.b = static_cast<uint32_t>(v);
                } else if (!lLit && inMain(m.b) && (rLit || inMain(m.c))) {
                    b.kind = static_cast<Fused>(static_cast<int>(rLit ? Fused::AddCK : Fused::AddCC) + o);
                    b.b = index(m.b);
                    b.c = rLit ? m.c : index(m.c);
                } else if (lLit && commutes && !rLit && inMain(m.c)) {
                    // A constant on the left is moved to the right, so 5 + cell runs as cell + 5.
                    // For 5 - cell or a shift that would change the result, so those take the
                    // general form.
                    b.kind = static_cast<Fused>(static_cast<int>(Fused::AddCK) + o);
                    b.b = index(m.c);
                    b.c = m.b;
                } else {
                    fast = false;
                }
            } else {
                // t := t OUTER (l INNER r): Add*, Sub*, Mul*, Div*.
                const int rel = static_cast<int>(op) - static_cast<int>(Op::FastAddAdd);
                // The opcodes come in groups of three by inner operation: `FastSubMul` is 5, so
                // outer 1 (minus) and inner 2 (times). With constants 3 and 4 it becomes `DecK`
                // with 12. Division has only the constant kind, which is why the cell case below
                // asks for `outer` < 3.
                const int outer = rel / 3, inner = rel % 3;  // outer 0 + 1 - 2 * 3 /
                const int kindK = outer == 3 ? static_cast<int>(Fused::DivK) : K + 1 + outer;
                if (!fast) {
                } else if (lLit && rLit) {
                    b.kind = static_cast<Fused>(kindK);
                    b.b = static_cast<uint32_t>(Combine(inner, lv, rv));
                } else if (outer < 3 && !lLit && rLit &&
                           ((inner <= 1 && rv == 0) || (inner == 2 && rv == 1))) {
                    // The inner operation changes nothing when it adds or subtracts 0 or
                    // multiplies by 1, so t += (l + 0) becomes a plain `IncC`, provided that l is
                    // in the main slot.
                    update(K + 1 + outer, C + 1 + outer, false, m.b);  // t OUTER= l
                } else {
                    fast = false;
                }
            }
            if (!fast) {
                // Keeps the full slot and index words, since at least one operand does not fit the
                // short kinds. The 22 variable opcodes fill `GenFirst` to `GenLast` exactly, so a
                // new one also needs `GenLast` moved.
                b.kind = static_cast<Fused>(static_cast<int>(Fused::GenFirst) + static_cast<int>(op) -
                                            static_cast<int>(Op::FastSetAdd));
                b.literal = m.literal;
                b.a = m.a;
                b.b = m.b;
                b.c = m.c;
            }
            blockOps_.push_back(b);
        }
        // The last op and its links (their lines for now).
        BlockOp end, link1, link2;
        link1.kind = link2.kind = Fused::Link;
        int links = 1;
        if (last < 0) {
            end.kind = Fused::Exit;
            link1.a = static_cast<uint32_t>(cur - 1);
        } else {
            const Micro& m = orig[static_cast<size_t>(last)];
            const Op op = microOp(last);
            end.x = m.indent;
            links = 2;
            if (IsIfOp(op)) {
                end.kind = static_cast<Fused>(static_cast<int>(Fused::IfGt) + static_cast<int>(op) -
                                              static_cast<int>(Op::FastIfGt));
                end.literal = m.literal;
                end.a = m.a;
                end.b = m.b;
                // The order of the links carries meaning: the first is taken when the condition
                // holds, the second when it does not.
                link1.a = m.c;
                link2.a = m.d;
                // A main-slot cell against a constant or another main-slot cell.
                if (op != Op::FastIfNever && !(m.literal & 1u) && inMain(m.a) &&
                    ((m.literal & 2u) || inMain(m.b))) {
                    // A constant on the left is not swapped over, so such a condition keeps its
                    // full operands. `FastIfNever` has no short kinds and must not reach this
                    // offset.
                    const int o = static_cast<int>(op) - static_cast<int>(Op::FastIfGt);
                    end.kind = static_cast<Fused>(static_cast<int>((m.literal & 2u) ? Fused::IfGtCK : Fused::IfGtCC) + o);
                    end.a = index(m.a);
                    if (!(m.literal & 2u)) end.b = index(m.b);
                    end.literal = 0;
                }
            } else if (op == Op::FastLoopEnd) {
                end.kind = Fused::LoopEnd;
                link1.a = m.a;
                link2.a = static_cast<uint32_t>(last);
            } else {
                end.kind = Fused::Case;
                end.a = m.a;
                end.c = m.c;
                link1.a = static_cast<uint32_t>(last);
                link2.a = m.b - 1;
            }
        }
        blockOps_.push_back(end);
        blockOps_.push_back(link1);
        if (links == 2) blockOps_.push_back(link2);

        Micro& head = micro_[static_cast<size_t>(start)];
        // The start line's own operation is saved before its `Micro` is reused as the block head,
        // and the head's `a` leads back to it. `first` is an index, not a pointer, because
        // `blockOps_` may still move as it grows.
        blockHeads_.push_back(orig[static_cast<size_t>(start)]);
        head = Micro{};
        head.op = static_cast<uint8_t>(kMicroBlock);
        head.a = static_cast<uint32_t>(blockHeads_.size() - 1);
        head.b = first;
        head.c = steps;
        head.d = main;
    }

    // Links into the block their next line starts; every op gets its code address.
    const void* const* handlers = FusedHandlers();
    // Links are resolved only after all blocks exist, since one may lead to a block made later.
    // Handlers are looked up by the number of the kind, so the table has to follow the order of
    // `Fused`.
    for (BlockOp& b : blockOps_) {
        b.handler = handlers[static_cast<int>(b.kind)];
        if (b.kind != Fused::Link) continue;
        b.handler = nullptr;
        const Micro& next = micro_[static_cast<size_t>(static_cast<int32_t>(b.a) + 1)];
        if (next.op == kMicroBlock) {
            b.b = next.c;
            b.c = next.b;
            b.d = next.d;
        }
    }
    // A separate pass, because the first op of a block further on had no handler yet when the loop
    // above met the link to it. Links that reach no block keep a null handler.
    for (BlockOp& b : blockOps_)
        if (b.kind == Fused::Link && b.b != 0) b.handler = blockOps_[b.c].handler;
}

}  // namespace interp
