// A GoogleTest fixture over mapworld::World: each test opens its own map,
// named after the test, and closes it at the end.
#pragma once
#include <gtest/gtest.h>

#include "support/map_world.h"

namespace mapworld {

class WorldTest : public testing::Test {
protected:
    void Open(const Options& o) {
        ASSERT_TRUE(world.Open(testing::UnitTest::GetInstance()->current_test_info()->name(), o));
    }
    void TearDown() override { world.Close(); }
    World world;
};

}  // namespace mapworld
