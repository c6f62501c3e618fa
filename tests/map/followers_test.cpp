// Followers on a small loaded map: each trails the player by its place in the
// line (times the spacing), gliding at the player's speed, and gathering puts
// them all on the player.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "map/player.h"
#include "support/map_world.h"

using namespace mapworld;

namespace {

class FollowersTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.Open(testing::UnitTest::GetInstance()->current_test_info()->name(), Options{}));
    }
    void TearDown() override { world.Close(); }
    // Steps the player in `d` and runs frames until everyone stands still.
    static void StepAndSettle(int d) {
        Game_Player& p = GamePlayer();
        ASSERT_TRUE(p.MoveDir(d, true)) << d;
        for (int i = 0; i < 60; ++i) {
            World::Frame();
            bool moving = p.IsMoving();
            for (auto& f : p.Followers) moving = moving || f.IsMoving();
            if (!moving) return;
        }
        FAIL() << "the party never came to rest";
    }
    World world;
};

TEST_F(FollowersTest, EachFollowerStandsWhereThePlayerStoodItsPlaceInTheLineStepsAgo) {
    for (int spacing : {1, 2}) {
        MapCamera().followerSpacing = spacing;
        Game_Player& p = GamePlayer();
        p.MoveTo(1, 1, 0);
        p.MoveSpeed = 5;
        p.GatherFollowers();
        for (const auto& f : p.Followers) {
            EXPECT_EQ(std::make_pair(f.X, f.Y), std::make_pair(p.X, p.Y));
            EXPECT_EQ(std::make_pair(f.DrawnX, f.DrawnY), std::make_pair(p.DrawnX, p.DrawnY));
        }
        // Positions of the player, newest last.
        std::vector<std::pair<int, int>> history{{p.X, p.Y}};
        for (int d : {6, 6, 6, 3, 2, 2, 4, 4, 4, 4, 8, 9}) {
            StepAndSettle(d);
            history.emplace_back(p.X, p.Y);
            for (int k = 1; k <= kFollowerCount; ++k) {
                const Game_Character& f = p.Followers[static_cast<size_t>(k - 1)];
                const int back = static_cast<int>(history.size()) - 1 - k * spacing;
                const auto want = history[static_cast<size_t>(std::max(back, 0))];
                EXPECT_EQ(std::make_pair(f.X, f.Y), want)
                    << "follower " << k << " after " << history.size() - 1 << " steps, spacing " << spacing;
                EXPECT_EQ(f.MoveSpeed, p.MoveSpeed);
            }
        }
    }
}

// The first follower glides in step with the player: both move the same
// distance on every frame of a step.
TEST_F(FollowersTest, AFollowerGlidesAtThePlayersSpeed) {
    Game_Player& p = GamePlayer();
    p.MoveTo(2, 2, 0);
    p.MoveSpeed = 3;
    p.GatherFollowers();
    StepAndSettle(6);
    Game_Character& f = p.Followers[0];
    ASSERT_TRUE(p.MoveDir(6, true));
    int lastP = p.DrawnX, lastF = f.DrawnX, frames = 0;
    for (; frames < 20 && (p.IsMoving() || f.IsMoving()); ++frames) {
        World::Frame();
        EXPECT_EQ(p.DrawnX - lastP, f.DrawnX - lastF) << "frame " << frames;
        lastP = p.DrawnX;
        lastF = f.DrawnX;
    }
    EXPECT_EQ(frames, 4);  // 32 quarter pixels at 8 a frame
    EXPECT_EQ(f.X, p.X - 1);
}

// Turned off, the followers stay where they are.
TEST_F(FollowersTest, FollowingOffLeavesTheFollowersBehind) {
    Game_Player& p = GamePlayer();
    p.MoveTo(2, 2, 0);
    p.GatherFollowers();
    MapCamera().followingOn = 0;
    StepAndSettle(2);
    StepAndSettle(2);
    for (const auto& f : p.Followers) EXPECT_EQ(std::make_pair(f.X, f.Y), std::make_pair(4, 4));
    EXPECT_EQ(p.Y, 6);
}

}  // namespace
