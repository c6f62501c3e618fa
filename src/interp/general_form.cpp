// The decoded form of general-path lines (general_form.h) and the loop that
// runs it. Every line here does exactly what its handler does (cmd_variable.cpp,
// cmd_branch.cpp) for the places it covers; a line whose run would need anything
// else (a place not covered, an error box, a string, the watch log) is left to
// the handler before it changes anything, so both forms always agree.
#include "interp/general_form.h"

#include <algorithm>
#include <climits>

#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "interp/variable_math.h"

namespace interp {

namespace {

bool gEnabled = true;

bool IsStringSlot(int32_t slot) { return slot >= 5 && slot <= 9; }

}  // namespace

void SetGeneralFormEnabled(bool enabled) { gEnabled = enabled; }

GenPlace PlaceOfAddress(int32_t a) {
    GenPlace p;
    if (a < varaddr::kMapSelf) {
        p.kind = GenPlace::kLiteral;
        p.value = a;
    } else if (a >= varaddr::kCallerMapSelf && a < 1200000) {
        p.kind = GenPlace::kCallerMapSelf;
        p.value = a % 10;
    } else if (a < varaddr::kOldCommonSelf) {
        p.kind = GenPlace::kMapSelf;
        p.value = a % 100000;
    } else if (a >= varaddr::kTables && a < varaddr::kStrings) {
        p.kind = GenPlace::kTable;
        p.table = static_cast<uint8_t>((a - varaddr::kTables) / 100000);
        p.value = a % 100000;
    } else if (a >= varaddr::kCallerCommonSelf && a <= 1699999 && !IsStringSlot(a % 100)) {
        p.kind = GenPlace::kCallerSelf;
        p.value = a % 100;
    } else if (a >= varaddr::kCommonSelf && a < 16000000 && !IsStringSlot(a % 100)) {
        p.kind = GenPlace::kCommonSelf;
        p.value = a % 1000000;
    } else {
        p.kind = GenPlace::kOther;
    }
    return p;
}

namespace {

bool Covered(const GenPlace& p) { return p.kind != GenPlace::kOther; }
bool IsCell(const GenPlace& p) { return p.kind != GenPlace::kOther && p.kind != GenPlace::kLiteral; }

// The same searches as the handlers', done once.
int32_t SameIndentSkip(const CommandList& list, int line) {
    const int ind = list.At(line).indent;
    const int last = list.Size() - 1;
    for (int i = line + 1; i < last; ++i)
        if (list.At(i).indent == ind) return i - 1;
    return last - 1;
}
bool IsLoopEnd(int32_t code) { return code == CMD_LOOP_END || (code >= 498000 && code <= 498999); }
// The first loop end of the given indent after a line (-1: none).
int32_t LoopEndAfter(const CommandList& list, int line, int indent) {
    const int last = list.Size() - 1;
    for (int i = line + 1; i < last; ++i) {
        const Cmd& c = list.At(i);
        if (IsLoopEnd(c.code) && c.indent == indent) return i;
    }
    return -1;
}
int32_t LoopStartBefore(const CommandList& list, int line) {
    const int ind = list.At(line).indent;
    for (int i = line - 1; i >= 0; --i)
        if (list.At(i).indent == ind) return i;
    return -1;
}

void DecodeVariable(const CommandList& list, int line, GenLine& g, std::vector<GenPlace>& places) {
    const Cmd& c = list.At(line);
    if (c.jumpCount >= 3 && c.opCount >= 3) {
        const int32_t j0 = list.Jump(c)[0];
        if (j0 == 1 || j0 == 2) return;  // a prepared form: its own arithmetic
    }
    const int32_t target = list.Arg(line, 1), left = list.Arg(line, 2), right = list.Arg(line, 3);
    const uint32_t w = static_cast<uint32_t>(list.Arg(line, 4));
    if (target == varaddr::kVariableDb) return;
    const int32_t count = (w & 0x10000) ? std::max(list.Arg(line, 5), 0) : 0;
    const GenPlace t = PlaceOfAddress(target);
    GenPlace l = PlaceOfAddress(left), r = PlaceOfAddress(right);
    if (w & 4) l = GenPlace{GenPlace::kLiteral, 0, 0, 0, left};
    if (w & 8) r = GenPlace{GenPlace::kLiteral, 0, 0, 0, right};
    if (!IsCell(t) || !Covered(l) || !Covered(r)) return;
    // A range runs over table cells with operands that do not move.
    if (count > 0 && (t.kind != GenPlace::kTable || (w & (0x10 | 0x20 | 0x40)))) return;
    const auto tableOrLiteral = [](const GenPlace& p) {
        return p.kind == GenPlace::kTable || p.kind == GenPlace::kLiteral;
    };
    const bool simple = count == 0 && !(w & (2 | 0x10 | 0x20 | 0x40)) && t.kind == GenPlace::kTable &&
                        tableOrLiteral(l) && tableOrLiteral(r);
    g.op = simple ? GenOp::VariableTable : GenOp::Variable;
    g.a = static_cast<int32_t>(w);
    g.b = count;
    if (simple && !(w & 1)) {
        const int assign = (w >> 8) & 15, calc = (w >> 12) & 15;
        if (l.kind == GenPlace::kLiteral && r.kind == GenPlace::kLiteral && calc != 6 && assign <= 2) {
            // Two literals: the calculation is folded (random numbers excepted).
            g.b = CalcInt(calc, l.value, r.value);
            g.op = assign == 0 ? GenOp::TableSetConst : assign == 1 ? GenOp::TableAddConst : GenOp::TableSubConst;
        } else if (assign == 0) {
            switch (calc) {
            case 0: g.op = GenOp::TableSetAdd; break;
            case 1: g.op = GenOp::TableSetSub; break;
            case 2: g.op = GenOp::TableSetMul; break;
            case 5: g.op = GenOp::TableSetAnd; break;
            case 7: g.op = GenOp::TableSetOr; break;
            case 8: g.op = GenOp::TableSetXor; break;
            default: break;
            }
        }
    }
    g.place = static_cast<uint32_t>(places.size());
    places.push_back(t);
    places.push_back(l);
    places.push_back(r);
}

void DecodeCondition(const CommandList& list, int line, GenLine& g, std::vector<GenPlace>& places) {
    const Cmd& c = list.At(line);
    if (c.jumpCount >= 11 && list.Jump(c)[0] == 1 && c.opCount >= 2) return;  // prepared
    const int n = list.Arg(line, 1) & 15;
    std::vector<GenPlace> conds;
    for (int k = 0; k < n; ++k) {
        const int32_t word = list.Arg(line, 4 + 3 * k);
        GenPlace l = PlaceOfAddress(list.Arg(line, 2 + 3 * k));
        GenPlace r = (word & 0x10) ? GenPlace{GenPlace::kLiteral, 0, 0, 0, list.Arg(line, 3 + 3 * k)}
                                   : PlaceOfAddress(list.Arg(line, 3 + 3 * k));
        if (!Covered(l) || !Covered(r)) return;
        l.compare = static_cast<uint8_t>(word & 15);
        conds.push_back(l);
        conds.push_back(r);
    }
    const auto tableOrLiteral = [](const GenPlace& p) {
        return p.kind == GenPlace::kTable || p.kind == GenPlace::kLiteral;
    };
    g.op = n == 1 && tableOrLiteral(conds[0]) && tableOrLiteral(conds[1]) ? GenOp::ConditionTable : GenOp::Condition;
    g.a = n;
    g.place = static_cast<uint32_t>(places.size());
    places.insert(places.end(), conds.begin(), conds.end());
}

}  // namespace

std::shared_ptr<const GeneralForm> BuildGeneralForm(const CommandList& list) {
    auto form = std::make_shared<GeneralForm>();
    const int size = list.Size();
    form->lines.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const Cmd& c = list.At(i);
        GenLine& g = form->lines[static_cast<size_t>(i)];
        g.indent = c.indent;
        switch (OpOf(c)) {
        case Op::Nop:
        case Op::OtherContinue: g.op = GenOp::Nop; break;
        case Op::BranchEnd: g.op = GenOp::BranchEnd; break;
        case Op::Case:
            if (c.jumpCount >= 2) break;  // prepared: the inline loop runs it
            [[fallthrough]];
        case Op::CaseAlt:
            g.op = GenOp::Case;
            g.a = list.Arg(i, 1);
            g.b = SameIndentSkip(list, i);
            break;
        case Op::LoopEnd:
            g.op = GenOp::LoopEnd;
            g.a = LoopStartBefore(list, i);
            break;
        case Op::Loop: g.op = GenOp::Loop; break;
        case Op::LoopBreak: g.op = GenOp::LoopBreak; break;
        case Op::LoopContinue: g.op = GenOp::LoopContinue; break;
        case Op::LoopCount: {
            const GenPlace count = PlaceOfAddress(list.Arg(i, 1));
            if (!Covered(count)) break;
            g.op = GenOp::LoopCount;
            g.b = LoopEndAfter(list, i, c.indent);
            g.place = static_cast<uint32_t>(form->places.size());
            form->places.push_back(count);
            break;
        }
        case Op::Variable: DecodeVariable(list, i, g, form->places); break;
        case Op::CondNumber: DecodeCondition(list, i, g, form->places); break;
        default: break;
        }
    }
    form->places.shrink_to_fit();
    return form;
}

const GeneralForm& CommandList::General() const {
    if (!general_) general_ = BuildGeneralForm(*this);
    return *general_;
}

namespace {

// What a place gives at run time.
enum class Cell : uint8_t {
    kLive,        // a cell of the store
    kZero,        // reads 0, writes are dropped
    kZeroRefuse,  // reads 0, a write is the handler's (an error box, or the store grows)
    kFail,        // not covered (the handler runs the line)
};

// The live store's parts the decoded lines use; none of them moves while only
// decoded lines run (they write cells, nothing else).
struct Store {
    Game_Variables* vars;
    std::vector<int>* tables;
    size_t tableCount;
    std::vector<int>* selfs;
    size_t selfCount;
    int32_t commonEventId;
    int32_t mapEventId;
    // The map of map-event self variables: the run's map when the store is
    // told it (map events, old games), else the current map; a map a command
    // left for the next access (a common event of a newer game) is the handler's.
    int32_t runMapId;
    mutable int8_t runMap = -1;  // -1 not known yet (asked of the game data once)
    mutable int32_t currentMap = kUnknownMap;
    static constexpr int32_t kUnknownMap = INT32_MIN;
    // Cells and sizes of tables 0..9 (size 0 for a table the store lacks).
    int32_t* cells[10];
    uint32_t sizes[10];

    void Fill() {
        for (size_t t = 0; t < 10; ++t) {
            if (t < tableCount) {
                cells[t] = tables[t].data();
                sizes[t] = static_cast<uint32_t>(std::min<size_t>(tables[t].size(), UINT32_MAX));
            } else {
                cells[t] = nullptr;
                sizes[t] = 0;
            }
        }
    }
    // A table cell or literal (VariableTable and ConditionTable lines).
    int32_t TableValue(const GenPlace& p) const {
        if (p.kind == GenPlace::kLiteral) return p.value;
        return static_cast<uint32_t>(p.value) < sizes[p.table] ? cells[p.table][p.value] : 0;
    }

    Cell Resolve(const GenPlace& p, int32_t** cell) const {
        switch (p.kind) {
        case GenPlace::kTable: {
            if (p.table < tableCount) {
                std::vector<int>& t = tables[p.table];
                if (static_cast<size_t>(p.value) < t.size()) {
                    *cell = t.data() + p.value;
                    return Cell::kLive;
                }
            }
            return Cell::kZeroRefuse;
        }
        case GenPlace::kCallerSelf:
            // 15,000,000 + event x 100 + slot: outside the self range for an
            // event id outside 0..9999 (the handler reads that address).
            if (commonEventId < 0 || commonEventId > 9999) return Cell::kFail;
            return Self(commonEventId, p.value, cell);
        case GenPlace::kCommonSelf: return Self(p.value / 100, p.value % 100, cell);
        case GenPlace::kCallerMapSelf:
            // No calling map event: reads 0 without asking the store, a store is an error.
            if (mapEventId == -1) return Cell::kZeroRefuse;
            // 1,000,000 + event x 10 + slot stays a map-event self variable below event 50,000.
            if (mapEventId < 0 || mapEventId >= 50000) return Cell::kFail;
            return MapSelf((mapEventId % 10000) * 10 + p.value, cell);
        case GenPlace::kMapSelf: return MapSelf(p.value, cell);
        default: return Cell::kFail;
        }
    }
    [[gnu::noinline]] Cell MapSelf(int32_t eventSlot, int32_t** cell) const {
        if (runMap < 0) runMap = commonEventId == -1 || GameDataVersion() < 317 ? 1 : 0;
        int32_t map;
        if (runMap && runMapId >= 0) {
            map = runMapId;
        } else {
            if (!runMap && vars->oneShotMapId >= 0) return Cell::kFail;
            if (currentMap == kUnknownMap) {
                VarMapLink* link = GetVariableMapLink();
                currentMap = link ? link->CurrentMapId() : -1;
            }
            map = currentMap;
        }
        if (map < 0) return Cell::kZero;
        // A cell that does not exist yet reads 0; storing grows the store (the handler's).
        auto& maps = vars->mapSelfValues;
        const size_t m = static_cast<size_t>(map), ev = static_cast<size_t>(eventSlot / 10);
        const size_t slot = static_cast<size_t>(eventSlot % 10);
        int* found = m < maps.size() ? maps[m].Cell(ev, slot) : nullptr;
        if (!found) return Cell::kZeroRefuse;
        *cell = found;
        return Cell::kLive;
    }
    // True when reading the place goes to the store (which then forgets the
    // map left for the next access).
    bool Touches(const GenPlace& p) const {
        return p.kind != GenPlace::kLiteral && !(p.kind == GenPlace::kCallerMapSelf && mapEventId == -1);
    }
    Cell Self(int32_t event, int32_t slot, int32_t** cell) const {
        if (static_cast<size_t>(event) < selfCount) {
            std::vector<int>& s = selfs[event];
            if (static_cast<size_t>(slot) < s.size()) {
                *cell = s.data() + slot;
                return Cell::kLive;
            }
        }
        return Cell::kZero;
    }
    // The value of a place; false when not covered.
    bool Read(const GenPlace& p, int32_t* value) const {
        if (p.kind == GenPlace::kLiteral) {
            *value = p.value;
            return true;
        }
        int32_t* cell = nullptr;
        switch (Resolve(p, &cell)) {
        case Cell::kLive: *value = *cell; return true;
        case Cell::kZero:
        case Cell::kZeroRefuse: *value = 0; return true;
        default: return false;
        }
    }
};

int32_t gDropped = 0;  // where dropped writes land

// Reads the value of an address an operand holds (the indirect forms); false
// when it is a literal (the handler's error box) or not covered.
bool ReadAddress(const Store& s, int32_t address, int32_t* value) {
    if (address < varaddr::kMapSelf) return false;
    return s.Read(PlaceOfAddress(address), value);
}

// The numeric path of CommandVariable. False, having changed nothing, when the
// handler must run the line.
bool RunVariable(const Store& s, const GenLine& g, const GenPlace* p, bool& refreshed) {
    const uint32_t w = static_cast<uint32_t>(g.a);
    const int assign = (w >> 8) & 15, calc = (w >> 12) & 15;
    const bool real = w & 2;
    const auto commit = [&](int32_t* target, int32_t cur, int32_t l, int32_t r) {
        if (!refreshed) {
            MapLink().RequestRefresh();
            refreshed = true;
        }
        int32_t result;
        const bool stored = real ? AssignReal(assign, cur, CalcReal(calc, l, r), l, r, result)
                                 : AssignInt(assign, cur, CalcInt(calc, l, r), l, r, result);
        if (!stored) return;
        const bool inRange = assign == 9 || (assign == 12 && result == 0);
        if ((w & 1) && !inRange) result = result > 999999 ? 999999 : result < -999999 ? -999999 : result;
        *target = result;
    };
    if (g.b > 0) {
        // A range over one table's cells, every one of them inside the table
        // (a range that reaches the end of its table runs through the handler).
        if (p[0].table >= s.tableCount) return false;
        std::vector<int>& t = s.tables[p[0].table];
        const size_t first = static_cast<size_t>(p[0].value);
        const size_t count = static_cast<size_t>(g.b);
        if (first + count >= std::min<size_t>(t.size(), 100000)) return false;
        int32_t l, r;
        if (!s.Read(p[1], &l) || !s.Read(p[2], &r)) return false;
        for (size_t k = 0; k <= count; ++k) {
            // Each pass reads its operands again: an earlier pass may have written them.
            s.Read(p[1], &l);
            s.Read(p[2], &r);
            int32_t* cell = t.data() + first + k;
            commit(cell, *cell, l, r);
        }
        s.vars->oneShotMapId = -1;
        return true;
    }
    int32_t* target = nullptr;
    Cell kind;
    int32_t cur;
    if (w & 0x10) {
        int32_t address;
        if (!s.Read(p[0], &address) || address < varaddr::kMapSelf) return false;
        const GenPlace at = PlaceOfAddress(address);
        kind = s.Resolve(at, &target);
    } else {
        kind = s.Resolve(p[0], &target);
    }
    if (kind == Cell::kLive) {
        cur = *target;
    } else if (kind == Cell::kZero) {
        cur = 0;
        target = &gDropped;
    } else {
        return false;
    }
    int32_t l, r;
    if (!s.Read(p[1], &l) || !s.Read(p[2], &r)) return false;
    if ((w & 0x20) && !ReadAddress(s, l, &l)) return false;
    if ((w & 0x40) && !ReadAddress(s, r, &r)) return false;
    commit(target, cur, l, r);
    s.vars->oneShotMapId = -1;
    return true;
}

// The general path of CommandConditionNumber.
bool RunCondition(const Store& s, Game_Interpreter& in, const GenLine& g, const GenPlace* p) {
    int result = 0;
    bool touched = false;
    for (int k = 0; k < g.a; ++k) {
        const GenPlace& lp = p[2 * k];
        const GenPlace& rp = p[2 * k + 1];
        int32_t l, r;
        if (!s.Read(lp, &l) || !s.Read(rp, &r)) return false;
        touched |= s.Touches(lp) || s.Touches(rp);
        if (CompareCondition(lp.compare, l, r)) {
            result = k + 1;
            break;
        }
    }
    in.branchState[g.indent] = result;
    if (touched) s.vars->oneShotMapId = -1;
    return true;
}

// Leaves the innermost loop: the line moves to its loop end (nothing happens
// when none follows).
void ExitLoop(Game_Interpreter& in, const CommandList& list, int& ln) {
    if (in.loopIndents.empty()) return;
    const int32_t end = LoopEndAfter(list, ln, in.loopIndents.back());
    if (end < 0) return;
    in.loopIndents.pop_back();
    in.loopCounters.pop_back();
    ln = end;
}

}  // namespace

bool RunGeneralLines(Game_Interpreter& in, const CommandList& list, int& lnInOut, int& stepsInOut) {
    if (!gEnabled) return false;
    // The watch log reports stores: those run through the store itself.
    if (ValWatchSink && !ValWatchList.empty()) return false;
    Game_Variables* vars = gGameVariables.get();
    if (!vars) return false;
    const GeneralForm& form = list.General();
    const GenLine* const lines = form.lines.data();
    const GenPlace* const places = form.places.data();
    Store store{vars,
                vars->variableTables.data(),
                vars->variableTables.size(),
                vars->commonSelfNumbers.data(),
                vars->commonSelfNumbers.size(),
                in.commonEventId,
                in.mapEventId,
                in.mapId,
                -1,
                Store::kUnknownMap,
                {},
                {}};
    store.Fill();
    const unsigned size = static_cast<unsigned>(list.Size());
    int ln = lnInOut;
    int steps = stepsInOut;
    bool refreshed = false;
    const GenLine* g = nullptr;
    // Threaded dispatch (GCC's labels as values): every line ends with its own
    // jump to the next line's code, which the branch predictor learns per code.
    static const void* const kCode[] = {&&L_None,      &&L_Nop,          &&L_BranchEnd,     &&L_Case,
                                        &&L_LoopEnd,   &&L_Variable,     &&L_Condition,     &&L_VariableTable,
                                        &&L_ConditionTable, &&L_Loop,    &&L_LoopCount,     &&L_LoopBreak,
                                        &&L_LoopContinue, &&L_TableSetAdd, &&L_TableSetSub,
                                        &&L_TableSetMul,  &&L_TableSetAnd, &&L_TableSetOr,
                                        &&L_TableSetXor,  &&L_TableSetConst, &&L_TableAddConst,
                                        &&L_TableSubConst};
    static_assert(sizeof(kCode) / sizeof(kCode[0]) == static_cast<size_t>(GenOp::TableSubConst) + 1);
#define GEN_DISPATCH()                                                           \
    do {                                                                         \
        g = &lines[ln];                                                          \
        goto* kCode[static_cast<uint8_t>(g->op)];                                \
    } while (0)
    // Counts the line's step, then moves to the next line (a line outside the
    // list reads the end-of-list command).
#define GEN_NEXT()                                                               \
    do {                                                                         \
        if (++steps >= MAX_STEPS_PER_FRAME) goto spent;                          \
        ++ln;                                                                    \
        if (__builtin_expect(static_cast<unsigned>(ln) >= size, 0)) goto past;   \
        GEN_DISPATCH();                                                          \
    } while (0)
    // The same after a line that never jumps: the next line's decoded form
    // is the one after this line's.
#define GEN_NEXT_SEQ()                                                           \
    do {                                                                         \
        if (++steps >= MAX_STEPS_PER_FRAME) goto spent;                          \
        ++ln;                                                                    \
        if (__builtin_expect(static_cast<unsigned>(ln) >= size, 0)) goto past;   \
        ++g;                                                                     \
        goto* kCode[static_cast<uint8_t>(g->op)];                                \
    } while (0)

    GEN_DISPATCH();

L_None:
    goto stop;
L_Nop:
    GEN_NEXT_SEQ();
L_BranchEnd:
    in.branchState[g->indent] = -100;
    GEN_NEXT_SEQ();
L_Case:
    if (in.branchState[g->indent] == g->a) {
        INTERP_TAKE_BRANCH();
        in.branchState[g->indent] = -100;
    } else {
        INTERP_TAKE_BRANCH();
        ln = g->b;
    }
    GEN_NEXT();
past:
    // A line outside the list reads the end-of-list command.
    ln = static_cast<int>(size) - 1;
    GEN_DISPATCH();
L_LoopEnd:
    if (!in.loopCounters.empty()) {
        if (in.loopCounters.back() <= 0) {
            in.loopIndents.pop_back();
            in.loopCounters.pop_back();
        } else {
            --in.loopCounters.back();
            if (g->a >= 0) {
                INTERP_TAKE_BRANCH();
                ln = g->a;
            }
        }
    }
    GEN_NEXT();
L_Variable:
    if (!RunVariable(store, *g, places + g->place, refreshed)) goto stop;
    GEN_NEXT_SEQ();
L_Condition:
    if (!RunCondition(store, in, *g, places + g->place)) goto stop;
    GEN_NEXT_SEQ();
L_VariableTable: {
        const GenPlace* p = places + g->place;
        // A target past its table shows the store's error box: the handler's.
        if (static_cast<uint32_t>(p[0].value) >= store.sizes[p[0].table]) goto stop;
        int32_t* cell = store.cells[p[0].table] + p[0].value;
        const int32_t l = store.TableValue(p[1]);
        const int32_t r = store.TableValue(p[2]);
        if (!refreshed) {
            MapLink().RequestRefresh();
            refreshed = true;
        }
        const uint32_t w = static_cast<uint32_t>(g->a);
        const int assign = (w >> 8) & 15;
        int32_t result;
        if (AssignInt(assign, *cell, CalcInt((w >> 12) & 15, l, r), l, r, result)) {
            const bool inRange = assign == 9 || (assign == 12 && result == 0);
            if ((w & 1) && !inRange) result = result > 999999 ? 999999 : result < -999999 ? -999999 : result;
            *cell = result;
        }
        vars->oneShotMapId = -1;
    }
    GEN_NEXT_SEQ();
    // The VariableTable forms by operator: the same steps with the operator
    // known (a target past its table is the handler's, as above).
#define GEN_TABLE_OP(label, expr)                                                      \
    label : {                                                                          \
        const GenPlace* p = places + g->place;                                         \
        if (static_cast<uint32_t>(p[0].value) >= store.sizes[p[0].table]) goto stop;   \
        int32_t* cell = store.cells[p[0].table] + p[0].value;                          \
        [[maybe_unused]] const int32_t cur = *cell;                                    \
        [[maybe_unused]] const int32_t k = g->b;                                       \
        [[maybe_unused]] const auto L = [&] { return store.TableValue(p[1]); };        \
        [[maybe_unused]] const auto R = [&] { return store.TableValue(p[2]); };        \
        if (!refreshed) {                                                              \
            MapLink().RequestRefresh();                                                \
            refreshed = true;                                                          \
        }                                                                              \
        *cell = (expr);                                                                \
        vars->oneShotMapId = -1;                                                       \
    }                                                                                  \
    GEN_NEXT_SEQ();
    GEN_TABLE_OP(L_TableSetAdd, Clamp2e9(static_cast<int64_t>(L()) + R()))
    GEN_TABLE_OP(L_TableSetSub, Clamp2e9(static_cast<int64_t>(L()) - R()))
    GEN_TABLE_OP(L_TableSetMul, Clamp2e9(static_cast<int64_t>(L()) * R()))
    GEN_TABLE_OP(L_TableSetAnd, L() & R())
    GEN_TABLE_OP(L_TableSetOr, L() | R())
    GEN_TABLE_OP(L_TableSetXor, L() ^ R())
    GEN_TABLE_OP(L_TableSetConst, k)
    GEN_TABLE_OP(L_TableAddConst, Clamp2e9(static_cast<int64_t>(cur) + k))
    GEN_TABLE_OP(L_TableSubConst, Clamp2e9(static_cast<int64_t>(cur) - k))
#undef GEN_TABLE_OP
L_ConditionTable: {
        const GenPlace* p = places + g->place;
        in.branchState[g->indent] =
            CompareCondition(p[0].compare, store.TableValue(p[0]), store.TableValue(p[1])) ? 1 : 0;
        if (p[0].kind != GenPlace::kLiteral || p[1].kind != GenPlace::kLiteral) vars->oneShotMapId = -1;
    }
    GEN_NEXT_SEQ();
L_Loop:
    in.loopIndents.push_back(g->indent);
    in.loopCounters.push_back(2000000000);
    GEN_NEXT_SEQ();
L_LoopCount: {
        const GenPlace& p = places[g->place];
        int32_t count;
        if (!store.Read(p, &count)) goto stop;
        if (store.Touches(p)) vars->oneShotMapId = -1;
        in.loopIndents.push_back(g->indent);
        in.loopCounters.push_back(zm::WrapSub(count, 1));
        if (count < 1 && g->b >= 0) {
            in.loopIndents.pop_back();
            in.loopCounters.pop_back();
            ln = g->b;
        }
    }
    GEN_NEXT();
L_LoopBreak:
    ExitLoop(in, list, ln);
    GEN_NEXT();
L_LoopContinue:
    if (in.loopCounters.empty() || in.loopCounters.back() > 0) {
        if (!in.loopIndents.empty()) {
            --in.loopCounters.back();
            const int ind = in.loopIndents.back();
            for (int i = ln - 1; i >= 0; --i) {
                if (list.At(i).indent == ind) {
                    ln = i;
                    break;
                }
            }
        }
    } else {
        ExitLoop(in, list, ln);
    }
    GEN_NEXT();
#undef GEN_NEXT
#undef GEN_NEXT_SEQ
#undef GEN_DISPATCH

spent:
    lnInOut = ln;
    stepsInOut = steps;
    return true;
stop:
    // Every line run counted a step: none ran when the count is unchanged.
    if (steps == stepsInOut) return false;
    lnInOut = ln - 1;
    stepsInOut = steps;
    return true;
}

}  // namespace interp
