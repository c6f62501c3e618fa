/*
 * Rewrites command lists so that they run faster: commands whose operands and jump lines can be
 * worked out in advance get a special code, jump data and resolved operand places. The passes
 * build on each other: codes go back to their base form, comment runs and loops are linked, then
 * single commands are prepared. A command that does not fit stays in its ordinary form.
 * OptimizeCommonEvents applies this to the table of common events and fills gPrepared, from which
 * the lists are handed out; an entry still null is built on first request.
 */
#include "interp/prescan.h"

#include "catalogue/catalogue.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "interp/interp_internal.h"
#include "platform/kit_system.h"

namespace interp {

// Entry i belongs to record i of the common-event table. Null means not built yet.
std::vector<CommandListPtr> gPrepared;

namespace {

// Maps a prepared code back to the command it came from. RevertPrescan relies on it, so a new
// prepared code needs a row here. The ranges cover what the Prepare functions form: 111000 plus a
// comparison 0..15, 210000 + 10 * assignment + calc, and 255000 up to 255304. Other codes come
// back unchanged.
int32_t BaseCode(int32_t code) {
    if (code == 103000) return 103;
    if (code >= 111000 && code <= 111015) return 111;
    if (code == 171000) return 171;
    if (code == 176000) return 176;
    if (code == 179000) return 179;
    if (code >= 210000 && code <= 210099) return 121;
    if (code == 250100 || code == 250101) return 250;
    if (code >= 255000 && code <= 255399) return 255;
    if (code == 420000) return 420;
    if (code == 498000 || code == 498001) return 498;
    return code;
}

// The code is argument 0, so a command without arguments first gets that slot.
void SetCode(Data_EventCommand& c, int32_t code) {
    if (c.args.empty()) c.args.push_back(code);
    else c.args[0] = code;
}

int32_t ArgOf(const Data_EventCommand& c, size_t i) { return i < c.args.size() ? c.args[i] : 0; }

// Writes the arguments, jump data and operand places of an unpacked command
// back into its packed list.
void StoreBack(Data_CommandList& list, int i, const Data_EventCommand& c) {
    // Arguments are overwritten but never added, and SetArg is called just for changed ones.
    // Argument 0 is the code, so a new code travels back this way too.
    const int n = std::min<int>(list.ArgCount(i), static_cast<int>(c.args.size()));
    for (int k = 0; k < n; ++k)
        if (list.Arg(i, k) != c.args[static_cast<size_t>(k)]) list.SetArg(i, k, c.args[static_cast<size_t>(k)]);
    list.SetJump(i, c.jumpData.data(), c.jumpData.size());
    list.SetOperands(i, c.operands.data(), c.operands.size());
}

// The operand place of a value or address; false when it has none.
bool Resolve(int32_t addr, int ce, Data_OperandRef& out) {
    // Numbers below 1000000, negative ones included, are literals; from there on they are
    // addresses.
    if (addr < 1000000) {
        out = Data_OperandRef{OPERAND_LITERAL, addr, 0, 0};
        return true;
    }
    // An address without a number behind it is refused, as is a kind not handled below; the caller
    // then gives up the fast form.
    if (!LiveVariables().NumberPointer(addr, ce)) return false;
    // Example: 2300045 gives table 3, index 45.
    if (addr >= 2000000 && addr <= 2999999) {
        out = Data_OperandRef{OPERAND_TABLE, (addr - 2000000) / 100000, addr % 100000, 0};
        return true;
    }
    if (addr >= 1600000 && addr <= 1600099) {
        out = Data_OperandRef{OPERAND_COMMON_SELF, ce, addr % 100, 0};
        return true;
    }
    // Here the address itself names the common event, whatever ce is: 15001207 gives event 12,
    // self variable 7.
    if (addr >= 15000000 && addr <= 15999999) {
        out = Data_OperandRef{OPERAND_COMMON_SELF, (addr % 1000000) / 100, addr % 100, 0};
        return true;
    }
    if (addr >= 1000000000) {
        // The ranges are open upward, so the highest base is tested first. 1103000205 has base
        // 1100000000 and rel 3000205, which gives 3 and 205.
        int kind, base;
        if (addr >= 1300000000) { kind = vardb::kSystem; base = 1300000000; }
        else if (addr >= 1100000000) { kind = vardb::kVariable; base = 1100000000; }
        else { kind = vardb::kUser; base = 1000000000; }
        int rel = addr - base;
        out = Data_OperandRef{OPERAND_DATABASE, kind, rel / 1000000, rel % 1000000};
        return true;
    }
    return false;
}

bool IsLoopStartCode(int32_t c) { return c == 170 || c == 179 || c == 179000; }
bool IsLoopEndCode(int32_t c) { return c == 498 || c == 498000 || c == 498001; }

void CommentRuns(Data_CommandList& cmds) {
    const bool test = varenv::TestPlay();
    auto commentLike = [&](int i) {
        int32_t k = cmds.Code(i);
        return k == 103 || k == 103000 || (!test && (k == 106 || k == 107));
    };
    const int n = cmds.Size();
    int s = 0;
    while (s < n) {
        if (!commentLike(s)) { ++s; continue; }
        int e = s;
        while (e + 1 < n && commentLike(e + 1)) ++e;
        // A run that reaches the end of the list is left alone, as no line follows it.
        if (e > s && e + 1 < n) {
            cmds.SetJump(s, {static_cast<int32_t>(e)});
            cmds.SetCode(s, 103000);
        }
        s = e + 1;
    }
}

// Walks forward with a stack of loop start lines, so st.back() is the innermost loop around line
// i. The -1 at the bottom is never popped, even by surplus loop ends, and means no loop. A 176
// inside a loop gets the start line in slot 0; slot 1 waits for LoopEnds.
void LoopStarts(Data_CommandList& cmds) {
    std::vector<int> st{-1};
    for (int i = 0; i < cmds.Size(); ++i) {
        int32_t k = cmds.Code(i);
        if (IsLoopStartCode(k)) st.push_back(i);
        else if (IsLoopEndCode(k)) { if (st.size() > 1) st.pop_back(); }
        else if (k == 176 && st.back() != -1) {
            cmds.SetJump(i, {st.back(), 0});
            cmds.SetCode(i, 176000);
        }
    }
}

void LoopEnds(Data_CommandList& cmds) {
    std::vector<int> st{-1};
    auto pop = [&]() {
        int v = st.back();
        if (st.size() > 1) st.pop_back();
        return v;
    };
    for (int i = cmds.Size() - 1; i >= 0; --i) {
        int32_t k = cmds.Code(i);
        if (IsLoopEndCode(k)) {
            st.push_back(i);
        } else if (k == 170) {
            int e = pop();
            if (e != -1) {
                cmds.SetJump(e, {i});
                cmds.SetCode(e, 498000);
            }
        } else if (k == 179 || k == 179000) {
            // Only a 179 whose argument 1 is 0 learns its end line. st.back() has to be read
            // before pop takes that end off the stack.
            if (cmds.Arg(i, 1) == 0 && st.back() != -1) {
                cmds.SetJump(i, {st.back()});
                cmds.SetCode(i, 179000);
            }
            int e = pop();
            if (e != -1) {
                cmds.SetJump(e, {i});
                cmds.SetCode(e, 498001);
            }
        } else if (k == 171) {
            if (st.back() != -1) {
                cmds.SetJump(i, {st.back()});
                cmds.SetCode(i, 171000);
            }
        } else if (k == 176000) {
            // LoopStarts found a start, but without an end the jump is only half known, so the
            // line returns to plain 176.
            if (st.back() == -1 || cmds.JumpCount(i) < 2) {
                cmds.SetCode(i, 176);
                cmds.SetJump(i, {});
            } else {
                cmds.SetJumpAt(i, 1, st.back());
            }
        }
    }
}

void PrepareCondition(Data_CommandList& cmds, int line, int ce, Data_EventCommand& c) {
    SetCode(c, 111);
    c.jumpData.clear();
    c.operands.clear();
    const int n = ArgOf(c, 1) & 15;
    if (n >= 5 || n == 0 || c.args.size() < static_cast<size_t>(2 + 3 * n)) return;
    std::vector<int32_t> jump(12, 0);
    std::vector<Data_OperandRef> ops(2 * n);
    jump[1] = n;
    for (int k = 0; k < n; ++k) {
        // Each condition takes three arguments. Flag 0x10 makes the right side a literal even when
        // the number is large enough to be an address.
        const int32_t left = c.args[2 + 3 * k], right = c.args[3 + 3 * k], flags = c.args[4 + 3 * k];
        if (left >= 1100000000 || left < 1000000 || !Resolve(left, ce, ops[2 * k])) return;
        if ((flags & 0x10) || right < 1000000) ops[2 * k + 1] = Data_OperandRef{OPERAND_LITERAL, right, 0, 0};
        else if (!Resolve(right, ce, ops[2 * k + 1])) return;
        jump[2 + k] = flags & 15;
    }
    const uint8_t ind = c.indent;
    std::vector<size_t> recorded;
    int caseLines = 0;
    size_t end = 0;
    bool ended = false;
    const size_t size = static_cast<size_t>(cmds.Size());
    for (size_t i = static_cast<size_t>(line) + 1; i < size; ++i) {
        // Lines with another indent belong to case bodies or outer commands, so nested branches do
        // not disturb the search.
        if (cmds.Indent(static_cast<int>(i)) != ind) continue;
        int32_t k = cmds.Code(static_cast<int>(i));
        if (k == 401) {
            if (recorded.size() < 5) jump[6 + recorded.size()] = static_cast<int32_t>(i);
            recorded.push_back(i);
            ++caseLines;
        } else if (k == 420 || k == 420000) {
            recorded.push_back(i);
        } else if (k == 499) {
            end = i;
            ended = true;
            break;
        }
        if (recorded.size() >= 6) break;
    }
    // Six case lines, no branch end, or a condition without its case line:
    // the command runs the ordinary way.
    if (!ended || recorded.size() >= 6 || caseLines < n) return;
    // Case and else lines get mark 2 and the branch end. PerCommand walks forward and reaches them
    // after this command; since they then have jump data, it leaves them alone.
    for (size_t r : recorded) {
        cmds.SetJump(static_cast<int>(r), {2, static_cast<int32_t>(end)});
        if (cmds.Code(static_cast<int>(r)) == 420000) cmds.SetCode(static_cast<int>(r), 420);
    }
    for (size_t i = static_cast<size_t>(line) + 1; i < size; ++i) {
        const int li = static_cast<int>(i);
        if (cmds.Indent(li) == ind && (cmds.Code(li) == 420 || cmds.Code(li) == 499)) {
            jump[10] = static_cast<int32_t>(i);
            break;
        }
    }
    jump[0] = 1;
    c.jumpData = std::move(jump);
    c.operands = std::move(ops);
    // A single condition carries its comparison in the code: comparison 2 gives 111002. With two
    // to four conditions the code stays 111, and only slot 0 shows that it is prepared.
    if (n == 1) SetCode(c, 111000 + c.jumpData[2]);
}

void PrepareVariable(Data_EventCommand& c, int ce) {
    SetCode(c, 121);
    c.jumpData.clear();
    c.operands.clear();
    if (c.args.size() < 5) return;
    const int32_t t = c.args[1], l = c.args[2], r = c.args[3], w = c.args[4];
    // A bit set in the low byte or bit 16 of the word keeps the command in its ordinary form.
    if (t == 1100000000 || (w & 0x100FF) != 0) return;
    if (!IsNumberVariable(l) || !IsNumberVariable(r) || l >= 1000000000 || r >= 1000000000) return;
    // A return after this leaves eight zeros, so slot 0 is 0, against 1 or 2 for a prepared
    // command.
    c.jumpData.assign(8, 0);
    std::vector<Data_OperandRef> ops(3);
    if (t < 1000000 || !Resolve(t, ce, ops[0]) || !Resolve(l, ce, ops[1]) || !Resolve(r, ce, ops[2])) return;
    const int a = (w >> 8) & 15, calc = (w >> 12) & 15;
    c.jumpData[1] = a;
    c.jumpData[2] = calc;
    // With calc 0 (sum) or 1 (difference) and a literal 0 on the right, the left operand is
    // already the result; 2 marks that case.
    c.jumpData[0] = (calc <= 1 && r == 0) ? 2 : 1;
    c.operands = std::move(ops);
    const bool literals = l < 1000000 && r < 1000000;
    // The word 0x1200 has a = 2 and calc = 1, which gives 210021. Assignment 4 gets a fast code
    // only for two literals whose sum or difference is known to be nonzero. Other combinations
    // keep 121 but still carry their operands and slot 0, so the code alone does not tell whether
    // a command is prepared.
    if (a <= 3 && calc <= 2) SetCode(c, 210000 + 10 * a + calc);
    else if (a == 4 && literals && calc == 0 && zm::WrapAdd(l, r) != 0) SetCode(c, 210040);
    else if (a == 4 && literals && calc == 1 && l != r) SetCode(c, 210041);
    else if (a == 0 && (calc == 5 || calc == 7 || calc == 8 || calc == 9)) SetCode(c, 210000 + calc);
}

// A name looked up in one of the name maps of the database index; -1 when absent.
int32_t LookUpName(const std::unordered_map<std::string, int32_t>& names, const std::string& name) {
    auto it = names.find(name);
    return it == names.end() ? -1 : it->second;
}

// The database command (250): names given as texts become numbers for good,
// then a read or write of one numeric cell becomes 250100 (write) or 250101
// (read). Only the directions 0 (write) and 1 (read) are prepared; every other
// command stays 250 and runs the ordinary way.
void PrepareDatabase(Data_EventCommand& c, int ce) {
    SetCode(c, 250);
    c.jumpData.clear();
    c.operands.clear();
    if (c.args.size() < 5) return;
    const int slot = (c.args[4] >> 8) & 15;
    if (slot >= 0 && slot <= 2) {
        const DbNameSlot& names = DbNameIndex().slots[static_cast<size_t>(slot)];
        // Strings 1, 2 and 3 name the type, the data and the item, under flags 0x10000, 0x20000
        // and 0x40000. The type comes first because data and item names are looked up per type.
        if ((c.args[4] & 0x10000) && c.strings.size() >= 2) {
            const int32_t t = LookUpName(names.typeByName, c.strings[1]);
            if (t >= 0) {
                c.args[1] = t;
                if (c.args[2] != -3 && c.args[3] != -3) c.args[4] &= ~0x10000;
            }
        }
        if (c.args[1] < 1000000 && c.strings.size() >= 2) {
            const int32_t t = c.args[1];
            const bool table = t >= 0 && static_cast<size_t>(t) < names.dataByName.size();
            if ((c.args[4] & 0x20000) && (slot == 1 || slot == 2) && table) {
                const int32_t d = c.strings.size() >= 3 ? LookUpName(names.dataByName[t], c.strings[2]) : -1;
                // An unknown name ends the work, but numbers already put in for other names stay
                // in the arguments and are stored back.
                if (d < 0) return;
                c.args[2] = d;
                if (c.args[3] != -3) c.args[4] &= ~0x20000;
            }
            if ((c.args[4] & 0x40000) && t >= 0 && static_cast<size_t>(t) < names.itemByName.size()) {
                const int32_t i = c.strings.size() >= 4 ? LookUpName(names.itemByName[t], c.strings[3]) : -1;
                if (i < 0) return;
                c.args[3] = i;
                if (c.args[2] != -3) c.args[4] &= ~0x40000;
            }
        }
    }
    if (slot > 2 || c.args.size() < 6) return;
    const int32_t type = c.args[1], data = c.args[2], item = c.args[3], word = c.args[4], var = c.args[5];
    const int direction = (word >> 12) & 15;
    // Type and item must be plain numbers, while data may also be a variable address, which
    // Resolve turns into a place below. With 0x20000 still set, data goes by name and cannot be
    // fixed.
    if (!IsNumberVariable(var) || var >= 1000000000 || type < 0 || type > 999999 || item < 0 ||
        item > 999999 || data < 0 || (word & 15) != 0 || (word & 0x20000) || direction > 1)
        return;
    const int kind = DbKindOfSlot(slot);
    Game_Database* db = DatabaseOfKind(kind);
    if (!db || type >= db->TypeCount()) return;
    const auto& codes = db->typeData[static_cast<size_t>(type)].itemCodes;
    if (static_cast<size_t>(item) >= codes.size()) return;
    const int32_t code = codes[static_cast<size_t>(item)];
    // Only item codes 1000..1999 are taken, and slot 1 keeps the part above 1000: code 1007 stores
    // 7.
    if (code < 1000 || code > 1999) return;
    std::vector<Data_OperandRef> ops(4);
    ops[0] = Data_OperandRef{OPERAND_DB_OBJECT, kind, type, 0};
    if (!Resolve(data, ce, ops[1]) || !Resolve(var, ce, ops[2])) return;
    ops[3] = Data_OperandRef{OPERAND_DB_DEFAULT, kind, type, item};
    c.jumpData.assign(5, 0);
    c.jumpData[1] = code - 1000;
    c.jumpData[2] = (word >> 4) & 15;
    c.jumpData[3] = direction;
    // The row count is the one at preparation time, not at run time.
    c.jumpData[4] = (data < db->DataCount(type) && (slot == 1 || slot == 2)) ? 1 : 0;
    c.jumpData[0] = 1;
    c.operands = std::move(ops);
    SetCode(c, CMD_FAST_DB_WRITE + direction);
}

void PrepareLabelJump(Data_CommandList& cmds, int line, Data_EventCommand& c) {
    c.jumpData = {0, -1, 0};
    const std::string name = c.strings.empty() ? std::string() : c.strings[0];
    // A name with a backslash is not compared as plain text, so the search is left out.
    if (name.find('\\') != std::string::npos) {
        c.jumpData.clear();
        return;
    }
    // Before looks for the label above the jump, where the first one in the list wins. Back then
    // follows the loops from that label down to the jump. After searches below the jump when
    // nothing was found above.
    enum { Before, After, Back } state = Before;
    std::vector<int> stack, result;
    int target = -1;
    // The loop passes have already run, so a 179 may read 179000 by now, but a 170 keeps its code.
    // A 170 at indent 2 gives 21.
    auto descriptor = [&](int k) { return cmds.Indent(k) * 10 + (cmds.Code(k) == 170 ? 1 : 0); };
    auto isLabel = [&](int k) { return cmds.Code(k) == 212 && cmds.Str(k, 0) == name; };
    for (int i = 0; i < cmds.Size(); ++i) {
        const int k = i;
        if (state == Before && i == line) state = After;
        else if (state == Back && i == line) break;
        const int32_t code = cmds.Code(k);
        if (state == Before) {
            if (IsLoopEndCode(code)) { if (!stack.empty()) stack.pop_back(); }
            else if (IsLoopStartCode(code)) stack.push_back(descriptor(k));
            else if (isLabel(k)) { target = static_cast<int>(i); state = Back; }
        } else if (state == Back) {
            // The walk runs from label to jump, but the jump goes the other way. So steps are
            // reversed and put in front: a loop start met here is a loop to leave, a loop end is
            // one to enter again.
            if (IsLoopStartCode(code)) {
                stack.push_back(descriptor(k));
                result.insert(result.begin(), -1);
            } else if (IsLoopEndCode(code)) {
                result.insert(result.begin(), stack.empty() ? -1 : stack.back());
                if (!stack.empty()) stack.pop_back();
            }
        } else {
            if (IsLoopEndCode(code)) {
                result.push_back(-1);
                if (!stack.empty()) stack.pop_back();
            } else if (IsLoopStartCode(code)) {
                stack.push_back(descriptor(k));
                result.push_back(descriptor(k));
            } else if (isLabel(k)) {
                target = static_cast<int>(i);
                break;
            }
        }
    }
    if (target < 0) {
        c.jumpData.clear();
        return;
    }
    std::vector<int32_t> j{1, target, static_cast<int32_t>(result.size())};
    for (int d : result) {
        if (d == -1) { j.push_back(-1); j.push_back(-1); }
        else { j.push_back(d / 10); j.push_back(d % 10 == 1 ? 2000000000 : 0); }
    }
    c.jumpData = std::move(j);
}

// Next line after `line` with the same indent; -1 when the list ends first.
int NextSameIndent(const Data_CommandList& cmds, int line) {
    for (int i = line + 1; i < cmds.Size(); ++i)
        if (cmds.Indent(i) == cmds.Indent(line)) return i;
    return -1;
}

// 255: a write or read of one value of an XY array with a number, or a numeric
// variable, as value (or target) becomes 255000 + op (write) or 255200 + op
// (read into a variable), +100 for an array named by string 1. The array is
// chosen exactly as the command chooses it, so both forms act alike; indexes
// that need an error box fall back to the command at run time.
void PrepareXyArray(Data_EventCommand& c, int ce) {
    SetCode(c, 255);
    c.jumpData.clear();
    c.operands.clear();
    if (c.args.size() < 6) return;
    const int32_t flags = c.args[4];
    // Flags 0x1020 give mode 1 and op 2: a read that becomes 255202, or 255302 for an array given
    // by name.
    const int32_t mode = (flags >> 12) & 15, op = (flags >> 4) & 15;
    if ((flags & 15) != 0 || op > 4 || (mode != 0 && mode != 1)) return;
    if (c.args[2] < 0 || c.args[3] < 0) return;
    std::vector<Data_OperandRef> ops(4);
    int32_t nameOffset = 0;
    if ((flags & 0x10000) && c.strings.size() >= 4) {
        const std::string& name = c.strings[1];
        if (name.find('\\') != std::string::npos) return;
        if (name.size() > 2 && name.compare(name.size() - 3, 3, "<S>") == 0) return;
        nameOffset = 100;
    } else {
        if (!IsNumberVariable(c.args[1]) || !Resolve(c.args[1], ce, ops[0])) return;
    }
    // The value (write) or the target (read) must be a number place.
    if (!IsNumberVariable(c.args[5])) return;
    if (mode == 1 && c.args[5] < 1000000) return;
    if (!Resolve(c.args[2], ce, ops[1]) || !Resolve(c.args[3], ce, ops[2]) || !Resolve(c.args[5], ce, ops[3])) return;
    // For an array given by name, ops[0] keeps its default value.
    c.operands = std::move(ops);
    SetCode(c, (mode == 1 ? 255200 : 255000) + nameOffset + op);
}

void PerCommand(Data_CommandList& cmds, int ce) {
    const bool test = varenv::TestPlay();
    for (int i = 0; i < cmds.Size(); ++i) {
        switch (cmds.Code(i)) {
        case 106:
            // Outside test play this change is for good, since RevertPrescan leaves a 103 as it
            // is.
            if (!test && cmds.StrCount(i) > 0) {
                const std::string_view s = cmds.Str(i, 0);
                if (!(s.size() >= 11 && s.substr(0, 11) == "MessageBox:")) cmds.SetCode(i, 103);
            }
            break;
        case 111:
        case 121:
        case 250:
        case 255:
        case 213: {
            // These rewrite their own arguments, jump data and operand places:
            // they work on the command unpacked and store it back.
            Data_EventCommand c = cmds.Unpack(i);
            switch (c.Code()) {
            case 111: PrepareCondition(cmds, i, ce, c); break;
            case 121: PrepareVariable(c, ce); break;
            case 250: PrepareDatabase(c, ce); break;
            case 255: PrepareXyArray(c, ce); break;
            default: PrepareLabelJump(cmds, i, c); break;
            }
            StoreBack(cmds, i, c);
            break;
        }
        case 150:
            if (varenv::ByteSetting(35) > 0 && cmds.ArgCount(i) >= 3 && (cmds.Arg(i, 1) & 15) == 0 &&
                ((cmds.Arg(i, 1) & 0xF0) == 0x00 || (cmds.Arg(i, 1) & 0xF0) == 0x30)) {
                // A backslash in the text forces slot 0 to 1; otherwise the value already there is
                // written back.
                int32_t v = cmds.JumpAt(i, 0);
                if (cmds.Str(i, 0).find('\\') != std::string_view::npos) v = 1;
                cmds.SetJump(i, {v});
            }
            break;
        case 401:
        case 420:
            if (cmds.JumpCount(i) == 0) {
                int l = NextSameIndent(cmds, i);
                if (l >= 0) {
                    cmds.SetJump(i, {1, l});
                    if (cmds.Code(i) == 420) cmds.SetCode(i, 420000);
                }
            }
            break;
        default: break;
        }
    }
}

bool UsesValWatch(const Data_CommonEventTable& t) {
    for (const auto& ce : t.records)
        for (int i = 0; i < ce.commands.Size(); ++i)
            if (ce.commands.Code(i) == 106 && ce.commands.Str(i, 0).size() > 8 &&
                ce.commands.Str(i, 0).substr(0, 9) == "ValWatch:")
                return true;
    return false;
}
}  // namespace

// Lets a list be prescanned again from base codes. Database names replaced by numbers and 106
// lines turned into comments are not restored.
void RevertPrescan(Data_CommandList& cmds) {
    for (int i = 0; i < cmds.Size(); ++i) {
        const int32_t base = BaseCode(cmds.Code(i));
        if (base != cmds.Code(i)) cmds.SetCode(i, base);
        cmds.ClearPrepared(i);
    }
    cmds.Compact();
}

// The order matters. The passes test for base codes, so the revert comes first; LoopEnds completes
// the 176000 lines of LoopStarts; PerCommand needs the linked loops behind it. Operand places can
// contain ce, so a list prepared for one common event must not serve another.
void PrescanCommandList(Data_CommandList& cmds, int ce) {
    RevertPrescan(cmds);
    CommentRuns(cmds);
    LoopStarts(cmds);
    LoopEnds(cmds);
    PerCommand(cmds, ce);
    cmds.Compact();
}

// The reference points into gPrepared, and a later clear or resize can invalidate it;
// PreparedCommonEvent returns a copy of the pointer instead. An index out of range gives a null
// pointer.
const CommandListPtr& PreparedCommonEventRef(int index) {
    static const CommandListPtr kNone;
    Data_CommonEventTable& t = CommonEventTable();
    if (index < 0 || index >= t.Size()) return kNone;
    if (gPrepared.size() != static_cast<size_t>(t.Size())) gPrepared.resize(t.Size());
    CommandListPtr& p = gPrepared[index];
    // Built from the record as it stands, prescanned or not.
    if (!p) p = MakeCommandList(t.records[index].commands);
    return p;
}

CommandListPtr PreparedCommonEvent(int index) { return PreparedCommonEventRef(index); }

// The records keep their prepared codes; later requests build the lists from them again.
void ClearPreparedCommonEvents() { gPrepared.clear(); }

int CommonEventCount() { return CommonEventTable().Size(); }
const Data_CommonEvent* CommonEventRecord(int i) {
    Data_CommonEventTable& t = CommonEventTable();
    // Points into the table, so it must not outlive the record.
    return i >= 0 && i < t.Size() ? &t.records[i] : nullptr;
}
// These accessors take a reference, so a null from CommonEventRecord has to be ruled out first.
uint8_t CommonEventStartCondition(const Data_CommonEvent& ce) { return ce.startCondition; }
int32_t CommonEventConditionVar(const Data_CommonEvent& ce) { return ce.conditionVar; }
int32_t CommonEventConditionValue(const Data_CommonEvent& ce) { return ce.conditionValue; }
int32_t CommonEventReturnSlot(const Data_CommonEvent& ce) { return ce.returnSlot; }
const std::string& CommonEventName(const Data_CommonEvent& ce) { return ce.name; }

}  // namespace interp

void OptimizeCommonEvents() {
    Data_CommonEventTable& t = CommonEventTable();
    // Every common event has its self variables (100 numbers, 5 texts) before
    // its operand places are resolved; existing values are kept.
    Game_Variables& vars = LiveVariables();
    if (vars.commonSelfNumbers.size() < static_cast<size_t>(t.Size()))
        vars.commonSelfNumbers.resize(t.Size(), std::vector<int>(100, 0));
    if (vars.commonSelfStrings.size() < static_cast<size_t>(t.Size()))
        vars.commonSelfStrings.resize(t.Size(), std::vector<std::string>(5));
    // Clearing first drops lists built from earlier records; resize alone would keep them.
    interp::gPrepared.clear();
    interp::gPrepared.resize(t.Size());
    // In this case the entries of gPrepared stay null, and PreparedCommonEventRef later builds
    // them from the reverted records.
    if (varenv::TestPlay() && interp::UsesValWatch(t)) {
        // Watching variables needs every store to pass the variable store.
        for (auto& ce : t.records) interp::RevertPrescan(ce.commands);
        KitSetMainWindowTitle(Translate("* ValWatch機能が使われているためコモンイベント高速化「オフ」で起動します。"));
        KitProcessMessages();
        KitWaitMs(400);
        return;
    }
    for (int i = 0; i < t.Size(); ++i) {
        // Window messages are handled at events 0, 40, 80 and so on, so a large table does not
        // block them for the whole loop.
        if (i % 40 == 0) KitProcessMessages();
        Data_CommandList& list = t.records[i].commands;
        interp::PrescanCommandList(list, i);
        // The table and the run form share one packed list.
        if (!list.empty() && list.Code(list.Size() - 1) == kEndOfListCode) interp::PrepareRunForm(list);
        interp::gPrepared[i] = interp::MakeCommandList(list);
    }
}
