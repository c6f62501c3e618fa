// The variable operation (code 121): a calculation of two operands combined
// with a target by an assignment operator, over a range of targets, with
// indirect operands, real mode, random numbers and fixed-point angle, sine,
// cosine and square root (angles in tenths of a degree, results in thousandths,
// pi taken as 3.1415926535). A string target concatenates texts instead.
//
// Two arithmetic regimes: the general path clamps sums, differences and
// products to +-2,000,000,000; the forms prepared by the common-event pre-scan
// wrap in 32 bits and write the target cell directly.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/limits.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "interp/variable_math.h"

namespace interp {

namespace {
constexpr double kPi = 3.1415926535;
constexpr int64_t kBound = 2000000000;

int32_t ClampReal2e9(double v) {
    if (std::isnan(v)) return 0;
    double t = std::trunc(v);
    if (t > 2e9) return static_cast<int32_t>(kBound);
    if (t < -2e9) return static_cast<int32_t>(-kBound);
    return static_cast<int32_t>(t);
}
}  // namespace

int32_t AngleOf(int32_t l, int32_t r) {
    double a = std::atan2(static_cast<double>(r), static_cast<double>(l));
    int32_t t = static_cast<int32_t>(std::trunc(a / -kPi * 1800.0));
    return (3600 - t) % 3600;
}
int32_t SinOf(double x) { return ClampToIntTrunc(std::sin(x * kPi / 1800.0) * 1000.0); }
int32_t CosOf(double x) { return ClampToIntTrunc(std::cos(x * kPi / 1800.0) * 1000.0); }
int32_t SqrtOf(double x) { return x < 0 ? 0 : ClampToIntTrunc(std::sqrt(x) * 1000.0); }
int32_t ClampToIntTrunc(double v) { return zm::ClampToInt(std::trunc(v)); }

int32_t RandomBetween(int32_t l, int32_t r) {
    int32_t diff = zm::WrapSub(l, r);
    uint32_t d = diff < 0 ? 0u - static_cast<uint32_t>(diff) : static_cast<uint32_t>(diff);
    uint32_t rnd = static_cast<uint32_t>(varenv::Random(0));
    uint32_t m = d + 1;
    uint32_t off = m == 0 ? rnd : rnd % m;
    return zm::WrapAdd(l < r ? l : r, static_cast<int32_t>(off));
}

double CalcReal(int c, int32_t l, int32_t r) {
    switch (c) {
    case 0: return static_cast<double>(l) + r;
    case 1: return static_cast<double>(l) - r;
    case 2: {
        double p = static_cast<double>(l) * r;
        return p > 2e9 ? 2e9 : p < -2e9 ? -2e9 : p;
    }
    case 3: return static_cast<double>(l) / (r == 0 ? 1.0 : static_cast<double>(r));
    case 4: return zm::SafeMod(l, r == 0 ? 1 : r);
    case 5: return l & r;
    case 6: return RandomBetween(l, r);
    case 7: return l | r;
    case 8: return l ^ r;
    case 9: return ShiftValue(l, r);
    default: return 0.0;
    }
}

bool AssignReal(int a, int32_t cur, double x, int32_t l, int32_t r, int32_t& out) {
    switch (a) {
    case 0: out = ClampReal2e9(x); return true;
    case 1: out = ClampReal2e9(cur + x); return true;
    case 2: out = ClampReal2e9(cur - x); return true;
    case 3: {
        int64_t p = static_cast<int64_t>(ClampReal2e9(x)) * cur;
        if (p >= kBound) out = static_cast<int32_t>(kBound);
        else if (p <= -kBound) out = static_cast<int32_t>(-kBound);
        else out = ClampReal2e9(cur * x);
        return true;
    }
    case 4: out = ClampReal2e9(cur / (x == 0.0 ? 1.0 : x)); return true;
    case 5: {
        int32_t d = ClampReal2e9(x);
        out = zm::SafeMod(cur, d == 0 ? 1 : d);
        return true;
    }
    case 6: out = x > cur ? ClampReal2e9(x) : cur; return true;
    case 7: out = x < cur ? ClampReal2e9(x) : cur; return true;
    case 8: {
        int32_t t = ClampReal2e9(x);
        out = t < 0 ? -t : t;
        return true;
    }
    case 9: out = AngleOf(l, r); return true;
    case 10: out = SinOf(x); return true;
    case 11: out = CosOf(x); return true;
    case 12: out = SqrtOf(x); return true;
    default: return false;
    }
}

namespace {

// The assignment step of a prepared form: x into *t by the assignment operator;
// the angle operator takes its own two operands.
inline void AssignPrepared(int a, int32_t* t, int32_t x, int32_t angleX, int32_t angleY) {
    switch (a) {
    case 0: *t = x; break;
    case 1: *t = zm::WrapAdd(*t, x); break;
    case 2: *t = zm::WrapSub(*t, x); break;
    case 3: *t = zm::WrapMul(*t, x); break;
    case 4: if (x != 0) *t = zm::SafeDiv(*t, x); break;
    case 5: *t = x != 0 ? zm::SafeMod(*t, x) : 0; break;
    case 6: if (x > *t) *t = x; break;
    case 7: if (x < *t) *t = x; break;
    case 8: *t = x < 0 ? zm::WrapNeg(x) : x; break;
    case 9: *t = AngleOf(angleX, angleY); break;
    case 10: *t = SinOf(x); break;
    case 11: *t = CosOf(x); break;
    case 12: *t = SqrtOf(x); break;
    default: break;
    }
}

}  // namespace

// The prepared forms: plain wrapping arithmetic on the cells.
void RunPreparedVariable(int form, int a, int c, int32_t* t, int32_t l, int32_t r) {
    if (form == 2) {
        AssignPrepared(a, t, l, l, 0);
        return;
    }
    int32_t x;
    switch (c) {
    case 0: x = zm::WrapAdd(l, r); break;
    case 1: x = zm::WrapSub(l, r); break;
    case 2: x = zm::WrapMul(l, r); break;
    case 3: x = r == 0 ? l : zm::SafeDiv(l, r); break;
    case 4: x = r == 0 ? 0 : zm::SafeMod(l, r); break;
    default: x = CalcInt(c, l, r); break;
    }
    AssignPrepared(a, t, x, l, r);
}

int32_t StringPlaceOf(const Game_Interpreter& in, int32_t x) {
    if (x >= 1600000 && x <= 1699999) return 15000000 + in.commonEventId * 100 + x % 100;
    if (x >= 9190000 && x <= 9199999) return varaddr::OwnPlace(varaddr::kMapEventInfo, in.mapEventId, x);
    return x;
}

bool SameStringPlace(const Game_Interpreter& in, int32_t a, int32_t b) {
    return StringPlaceOf(in, a) == StringPlaceOf(in, b);
}

bool LimitRange(int32_t first, int* count) {
    int64_t end;  // the last address of the area the range starts in
    if (first < 0) {
        // The variable-database form repeats one cell: only the number of passes is bounded.
        end = int64_t{kMaxRangePasses} - 1;
        first = 0;
    } else if (first >= varaddr::kUserDb) {
        end = int64_t{first} - first % 1000000 + 999999;  // the database type
    } else {
        end = int64_t{first} - first % 100000 + 99999;
        if (first >= varaddr::kTables && first < varaddr::kStrings) {
            // A variable table: its last entry, then the first address past it,
            // whose store reports the table's size and ends the command.
            const auto& tables = LiveVariables().variableTables;
            const size_t t = static_cast<size_t>((first - varaddr::kTables) / 100000);
            const int64_t size = t < tables.size() ? static_cast<int64_t>(tables[t].size()) : 0;
            const int64_t tableEnd = int64_t{first} - first % 100000 + size;  // the first entry past the table
            if (tableEnd >= first && tableEnd < end) end = tableEnd;
        }
    }
    end = std::min<int64_t>({end, int64_t{first} + kMaxRangePasses - 1, INT32_MAX});
    if (int64_t{first} + *count <= end) return false;
    const bool pastTable = first >= varaddr::kTables && first < varaddr::kStrings && end < int64_t{first} - first % 100000 + 99999;
    *count = static_cast<int>(end - first);
    return !pastTable;
}

}  // namespace interp

namespace {
void VariableError(CatalogueKey key, int value) {
    ShowErrorBox(true, TranslateFormat(key, {value}), EventLocationText(), "");
}
}  // namespace

bool Game_Interpreter::CommandVariable() {
    const interp::Cmd& cmd = commands->At(line);
    if (cmd.jumpCount >= 3 && cmd.opCount >= 3) {
        const int32_t* j = commands->Jump(cmd);
        if (j[0] == 1 || j[0] == 2) {
            const interp::Operand* o = commands->Operands(cmd);
            const int32_t l = interp::OperandValue(o[1]);
            const int32_t r = interp::OperandValue(o[2]);
            interp::RunPreparedVariable(j[0], j[1], j[2], interp::OperandTarget(o[0]), l, r);
            return true;
        }
    }
    const int32_t target = Arg(1), left0 = Arg(2), right0 = Arg(3);
    const uint32_t w = static_cast<uint32_t>(Arg(4));
    const bool vdb = target == 1100000000;
    int count = (w & 0x10000) ? std::max(Arg(5), 0) : 0;
    const int assign = (w >> 8) & 15, calc = (w >> 12) & 15;
    const bool real = w & 2;
    bool rangeCut = false;
    // A range skips its string targets in every pass, also one cut to a
    // single pass at the end of its area (the string area's last variable).
    const bool ranged = count > 0;
    if (ranged) rangeCut = interp::LimitRange(vdb ? -1 : target, &count);
    const int errorsBefore = varenv::ErrorCount();
    for (int k = 0; k <= count; ++k) {
        // A store or read that reported an error ends the range (one report, not one per target).
        if (k > 0 && varenv::ErrorCount() != errorsBefore) return true;
        int32_t base;
        if (vdb) {
            base = zm::WrapAdd(1100000000,
                               zm::WrapAdd(zm::WrapMul(ReadNumber(Arg(5)), 1000000),
                                           zm::WrapAdd(zm::WrapMul(ReadNumber(Arg(6)), 100),
                                                       ReadNumber(Arg(7)))));
        } else {
            base = zm::WrapAdd(target, k);
        }
        int32_t T = (w & 0x10) ? ReadNumber(base) : base;
        if (!IsNumberVariable(T)) {
            if (ranged) continue;
            // String path.
            int32_t l = left0, r = right0;
            if (w & 0x20) l = ReadNumber(l);
            if (w & 0x40) r = ReadNumber(r);
            const bool leftNumeric = l != 0 && (IsNumberVariable(l) || (w & 4));
            // In place: "s += a + b" and "s = s + b" append to the stored text
            // (the target's own text is taken as it stands), so a loop that
            // appends costs what it adds, not the whole text each time.
            const bool selfLeft = assign != 1 && l != 0 && !leftNumeric && interp::SameStringPlace(*this, l, T);
            if (!leftNumeric && (assign == 1 || selfLeft) && CanAppendInPlace(T, assign != 1)) {
                if (LiveVariables().deferredIds.empty() &&
                    LiveVariables().StoredLength(interp::StringPlaceOf(*this, T)) >= limits::kMaxStringBytes) {
                    // Full already: nothing can be added.
                    ReportStringCut(T);
                    return true;
                }
                std::string added;
                if (assign == 1 && l != 0) {
                    std::string t = ReadString(l);
                    if (t != "<<ERROR>>") added += t;
                }
                if (calc == 0 && r != 0) {
                    std::string t = ReadString(r);
                    if (t != "<<ERROR>>") added += t;
                }
                AppendString(T, ExpandEventText(added, mapEventId, commonEventId, mapId));
                return true;
            }
            std::string s1 = assign == 1 ? ReadString(T) : std::string();
            std::string s2;
            if (l != 0) {
                if (leftNumeric) {
                    ShowErrorBox(true,
                                 Translate("エラー：[変数操作] 格納先の内容が文字列なのに数値を格納しようとしました"),
                                 Translate("格納したい場合は、「右辺の左」にだけ、数値を格納して下さい"),
                                 EventLocationText());
                    return true;
                }
                std::string t = ReadString(l);
                if (t != "<<ERROR>>") s2 += t;
            }
            if (calc == 0 && r != 0) {
                std::string t = ReadString(r);
                if (t != "<<ERROR>>") s2 += t;
            }
            s2 = ExpandEventText(s2, mapEventId, commonEventId, mapId);
            if (s1.empty()) {
                StoreString(T, s2);
            } else {
                s1 += s2;
                StoreString(T, s1);
            }
            return true;
        }
        int32_t cur = vdb ? ReadNumber(base) : ReadNumber(base);
        auto operand = [&](int32_t v) {
            return IsNumberVariable(v) ? ReadNumber(v) : zm::ParseIntSaturating(ReadString(v));
        };
        int32_t l = (w & 4) ? left0 : operand(left0);
        int32_t r = (w & 8) ? right0 : operand(right0);
        if (w & 0x20) {
            if (l < 1000000) {
                VariableError("変数操作エラー：右辺１に999999以下の場所を読み込もうとしました > %d", l);
                return true;
            }
            l = operand(l);
        }
        if (w & 0x40) {
            if (r < 1000000) {
                VariableError("変数操作エラー：右辺２に999999以下の場所を読み込もうとしました > %d", r);
                return true;
            }
            r = operand(r);
        }
        int32_t store = T;
        if (w & 0x10) {
            if (cur < 1000000) {
                VariableError("変数操作エラーD：999999以下の場所に格納しようとしました > %d", cur);
                return true;
            }
            store = cur;
            cur = ReadNumber(cur);
        }
        interp::MapLink().RequestRefresh();
        int32_t result;
        bool stored;
        if (real)
            stored = interp::AssignReal(assign, cur, interp::CalcReal(calc, l, r), l, r, result);
        else
            stored = interp::AssignInt(assign, cur, interp::CalcInt(calc, l, r), l, r, result);
        if (!stored) continue;
        const bool inRange = assign == 9 || (assign == 12 && result == 0);
        if ((w & 1) && !inRange) result = result > 999999 ? 999999 : result < -999999 ? -999999 : result;
        StoreNumber(store, result);
    }
    if (rangeCut && varenv::ErrorCount() == errorsBefore && limits::FirstReport(limits::Kind::Range))
        ShowErrorBox(true, limits::RangeText(vdb ? count + 1 : zm::WrapAdd(target, count), vdb),
                     EventLocationText(), "");
    return true;
}
