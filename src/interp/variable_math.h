// The arithmetic of the variable operation, shared by the general path, the
// prepared forms and the tests.
#pragma once
#include <cstdint>

#include "base/intmath.h"
#include "interp/interp_internal.h"

class Game_Interpreter;

namespace interp {

// The most passes one ranged variable operation makes (the size of the
// largest area a range can run through: one variable table).
inline constexpr int kMaxRangePasses = 100000;

// Angle of the vector (l, r) in tenths of a degree, 0..3599 (l the x component).
int32_t AngleOf(int32_t l, int32_t r);
// sin, cos of x tenths of a degree and sqrt of x, in thousandths, truncated;
// sqrt of a negative number is 0.
int32_t SinOf(double x);
int32_t CosOf(double x);
int32_t SqrtOf(double x);
int32_t ClampToIntTrunc(double v);
// A random integer between l and r inclusive from the game's generator.
int32_t RandomBetween(int32_t l, int32_t r);
// The general path's bound of sums, differences and products.
inline int32_t Clamp2e9(int64_t v) {
    constexpr int64_t kBound = 2000000000;
    return static_cast<int32_t>(v > kBound ? kBound : v < -kBound ? -kBound : v);
}
// Calculation operators 0..9 of the general path (10..15 give 0).
inline int32_t CalcInt(int c, int32_t l, int32_t r) {
    switch (c) {
    case 0: return Clamp2e9(static_cast<int64_t>(l) + r);
    case 1: return Clamp2e9(static_cast<int64_t>(l) - r);
    case 2: return Clamp2e9(static_cast<int64_t>(l) * r);
    case 3: return zm::SafeDiv(l, r == 0 ? 1 : r);
    case 4: return zm::SafeMod(l, r == 0 ? 1 : r);
    case 5: return l & r;
    case 6: return RandomBetween(l, r);
    case 7: return l | r;
    case 8: return l ^ r;
    case 9: return ShiftValue(l, r);
    default: return 0;
    }
}
double CalcReal(int calc, int32_t l, int32_t r);
// Assignment operators 0..12; false for 13..15 (nothing is stored).
inline bool AssignInt(int a, int32_t cur, int32_t x, int32_t l, int32_t r, int32_t& out) {
    switch (a) {
    case 0: out = x; return true;
    case 1: out = Clamp2e9(static_cast<int64_t>(cur) + x); return true;
    case 2: out = Clamp2e9(static_cast<int64_t>(cur) - x); return true;
    case 3: out = Clamp2e9(static_cast<int64_t>(cur) * x); return true;
    case 4: out = zm::SafeDiv(cur, x == 0 ? 1 : x); return true;
    case 5: out = zm::SafeMod(cur, x == 0 ? 1 : x); return true;
    case 6: out = cur > x ? cur : x; return true;
    case 7: out = cur < x ? cur : x; return true;
    case 8: out = x < 0 ? zm::WrapNeg(x) : x; return true;
    case 9: out = AngleOf(l, r); return true;
    case 10: out = SinOf(x); return true;
    case 11: out = CosOf(x); return true;
    case 12: out = SqrtOf(x); return true;
    default: return false;
    }
}
bool AssignReal(int assign, int32_t cur, double x, int32_t l, int32_t r, int32_t& out);
// The prepared forms (1 calculation, 2 simple) on a target cell, wrapping.
void RunPreparedVariable(int form, int assign, int calc, int32_t* target, int32_t l, int32_t r);
// Bounds a range of count + 1 targets from first (-1: the variable-database
// form, which repeats one cell) to the area it starts in: a variable table up
// to the first address past its end (whose store reports the table's size),
// any other area of addresses to its end, and at most kMaxRangePasses passes.
// True when the range was cut by an area's end or the pass limit (the caller
// reports that once); false when it fits or runs into a table's end.
bool LimitRange(int32_t first, int* count);
// The absolute string address of an address of the calling event's ranges.
int32_t StringPlaceOf(const Game_Interpreter& in, int32_t address);
// True when two string addresses name the same place for this interpreter.
bool SameStringPlace(const Game_Interpreter& in, int32_t a, int32_t b);

}  // namespace interp
