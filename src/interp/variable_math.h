// The arithmetic of the variable operation, shared by the general path, the
// prepared forms and the tests.
#pragma once
#include <cstdint>

namespace interp {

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
// Calculation operators 0..9 of the general path (10..15 give 0).
int32_t CalcInt(int calc, int32_t l, int32_t r);
double CalcReal(int calc, int32_t l, int32_t r);
// Assignment operators 0..12; false for 13..15 (nothing is stored).
bool AssignInt(int assign, int32_t cur, int32_t x, int32_t l, int32_t r, int32_t& out);
bool AssignReal(int assign, int32_t cur, double x, int32_t l, int32_t r, int32_t& out);
// The prepared forms (1 calculation, 2 simple) on a target cell, wrapping.
void RunPreparedVariable(int form, int assign, int calc, int32_t* target, int32_t l, int32_t r);

}  // namespace interp
