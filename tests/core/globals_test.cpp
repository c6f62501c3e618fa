// The global build order's wiring between subsystems.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "data/common_events.h"
#include "data/variables.h"

namespace ZELK_TEST_FILE {

namespace {

TEST(GlobalsTest, VariableResetGivesEveryCommonEventItsSelfVariables) {
    InitGlobals();
    CommonEventTable().Resize(4);
    Game_Variables& vars = LiveVariables();
    vars.Reset();
    ASSERT_EQ(vars.commonSelfNumbers.size(), 4u);
    ASSERT_EQ(vars.commonSelfStrings.size(), 4u);
    vars.SetNumber(15000302, 9);  // common event 3, self 2
    EXPECT_EQ(vars.GetNumber(15000302), 9);
    ShutdownGlobals();
    EXPECT_EQ(VarCommonEventCount(), 0);  // the source goes with the table
}

}  // namespace

}  // namespace ZELK_TEST_FILE
