/*
 * Checks the integer helpers where plain arithmetic would overflow, divide by zero or leave the
 * int range.
 */
#include <climits>

#include <gtest/gtest.h>

#include "base/intmath.h"

namespace ZELK_TEST_FILE {

TEST(IntMath, WrapsAndDivides) {
    EXPECT_EQ(zm::WrapAdd(INT_MAX, 1), INT_MIN);
    // The product is 2^32, whose low 32 bits are zero.
    EXPECT_EQ(zm::WrapMul(65536, 65536), 0);
    EXPECT_EQ(zm::SafeDiv(INT_MIN, -1), INT_MIN);
    EXPECT_EQ(zm::SafeMod(INT_MIN, -1), 0);
    // The third argument is the result for a zero divisor.
    EXPECT_EQ(zm::SafeDiv(7, 0, 42), 42);
    EXPECT_EQ(zm::SafeDiv(-7, 2), -3);
    EXPECT_EQ(zm::SafeMod(-7, 2), -1);
    EXPECT_EQ(zm::ParseIntSaturating("  -99999999999x"), INT_MIN);
    EXPECT_EQ(zm::ParseIntSaturating("+12ab"), 12);
    EXPECT_EQ(zm::ClampToInt(1e300), INT_MAX);
    EXPECT_EQ(zm::ClampToInt(-2.9), -2);
}

}  // namespace ZELK_TEST_FILE
