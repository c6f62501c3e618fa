// Followers on a small loaded map: each trails the player by its place in the
// line (times the spacing), gliding at the player's speed, and gathering puts
// them all on the player.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "data/game_state.h"
#include "data/save_stream.h"
#include "interp/map_link.h"
#include "map/map_util.h"
#include "map/player.h"
#include "support/map_world_test.h"

namespace ZELK_TEST_FILE {

using namespace mapworld;

namespace {

// A player block through the global stream: as the player writes it (`ints`
// null), or with the list of saved ints `ints` and `followers` followers as
// they stand new, without steps or trails.
std::vector<uint8_t> PlayerBlock(const std::vector<int32_t>* ints, int followers = 5) {
    SaveStream& s = GetSaveStream();
    auto write = [&] {
        if (!ints) {
            GamePlayer().WriteSave();
            return;
        }
        GamePlayer().Game_Character::WriteSave(*ints);
        s.WriteI32(followers);
        const Game_Character f;
        for (int i = 0; i < followers; ++i) f.WriteSave();
        s.WriteU8(0);
        s.WriteU8(0);
        s.WriteI32(0);
        s.WriteI32(0);
    };
    s.measureOnly = 1;
    s.Open(0);
    write();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    s.Open(size);
    write();
    return s.Buffer();
}

// Reads a player block into `into` as a load (`apply`) or a parse does.
bool ReadPlayerBlock(const std::vector<uint8_t>& bytes, Game_Player& into, bool apply = true) {
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(bytes, 0);
    s.saveVersion = SaveFormatVersion;
    s.utf8Strings = 1;
    s.overrun = 0;
    return into.ReadSave(apply);
}

class FollowersTest : public WorldTest {
protected:
    void SetUp() override { Open(Options{}); }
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
};

TEST_F(FollowersTest, EachFollowerStandsWhereThePlayerStoodItsPlaceInTheLineStepsAgo) {
    for (int spacing : {1, 2}) {
        ASSERT_TRUE(gGameState);
        gGameState->value37 = static_cast<int16_t>(spacing);  // system variable 37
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
    ASSERT_TRUE(gGameState);
    gGameState->value37 = 1;  // the follower spacing: one step behind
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

// While the followers copy the player's steps, a long walk by pixels keeps
// the player's pixel trail as short as what a follower can read, and every
// follower still repeats each pixel step of the player (gathered on the
// player, they stay on it). Once copying ends, they trail by their place in
// the line again.
TEST_F(FollowersTest, ALongPixelWalkWhileCopyingStepsKeepsTheTrailShortAndThePartyTogether) {
    for (int spacing : {1, 3}) {
        SCOPED_TRACE(spacing);
        ASSERT_TRUE(gGameState);
        gGameState->value37 = static_cast<int16_t>(spacing);
        Game_Player& p = GamePlayer();
        p.MoveTo(4, 4, 0);
        p.GatherFollowers();
        p.CopySteps = 1;
        const size_t bound = static_cast<size_t>(kFollowerCount * 3 * spacing + 1);
        static constexpr int kDx[] = {3, -3, 2, -2};
        static constexpr int kDy[] = {1, -1, 0};
        constexpr int kFrames = 3000;
        std::vector<std::pair<int, int>> behind;  // each follower's offset after the first frame
        for (int frame = 0; frame < kFrames; ++frame) {
            p.MoveByPixels(kDx[frame % 4], kDy[frame % 3]);
            World::Frame();
            ASSERT_LE(p.PixelTrailX.size(), bound) << "frame " << frame;
            ASSERT_LE(p.PixelTrailY.size(), bound) << "frame " << frame;
            if (frame == 0)
                for (const auto& f : p.Followers) behind.emplace_back(p.DrawnX - f.DrawnX, p.DrawnY - f.DrawnY);
        }
        EXPECT_GT(p.PixelTrailX.size(), 1u) << "the player moved by pixels";
        // Every later pixel step is repeated: the party keeps its shape.
        for (size_t k = 0; k < p.Followers.size(); ++k)
            EXPECT_EQ(std::make_pair(p.DrawnX - p.Followers[k].DrawnX, p.DrawnY - p.Followers[k].DrawnY), behind[k])
                << "follower " << k + 1;
    }
}

// A move route on the player run at once (game-state value 50) takes a step
// in the command and more in the same frame; the followers take each of them,
// so the line ends as it does when the route runs a step at a time: after a
// walk left and a route down, in the line of the player's last steps, or, while
// the followers copy the player's steps, each moved as the player was.
TEST_F(FollowersTest, AMoveRouteRunAtOnceLeavesThePartyInLine) {
    for (bool copying : {false, true}) {
        std::vector<std::pair<int, int>> want;
        for (int atOnce : {0, 1}) {
            SCOPED_TRACE(std::string(copying ? "copying" : "trailing") + (atOnce ? ", at once" : ", a step a frame"));
            ASSERT_TRUE(gGameState);
            gGameState->value37 = 1;
            Game_Player& p = GamePlayer();
            p.MoveTo(8, 2, 0);
            p.GatherFollowers();
            p.CopySteps = 0;
            auto route = [&](int code, int steps, int flag) {
                gGameState->value50 = flag;
                Data_MoveRoute r;
                r.options = {0, 3, 4, 0, 0, 0};
                r.SetSteps(std::vector<Data_MoveStep>(static_cast<size_t>(steps), Step(code)));
                // As the move-route command does: a second run when run at once.
                p.SetMoveRoute(r);
                if (flag) p.RunMoveRoute();
                for (int i = 0; i < 60; ++i) World::Frame();
            };
            route(1, 6, 0);  // left
            p.CopySteps = copying ? 1 : 0;
            route(0, 4, atOnce);  // down
            EXPECT_EQ(std::make_pair(p.X, p.Y), std::make_pair(10, 8));
            std::vector<std::pair<int, int>> got;
            for (const auto& f : p.Followers) got.emplace_back(f.X, f.Y);
            if (atOnce == 0) {
                want = got;
                if (!copying) EXPECT_EQ(got.front(), std::make_pair(10, 7)) << "the first follower right behind";
            } else {
                EXPECT_EQ(got, want);
            }
            gGameState->value50 = 0;
        }
    }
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

// The player's shadow number is system variable 36; followers whose own
// number is -1 take it too.
TEST_F(FollowersTest, ThePlayersShadowNumberIsSystemVariable36) {
    ASSERT_TRUE(gGameState);
    gGameState->playerOption = 7;
    gGameState->followerOptions.assign(5, -1);
    gGameState->followerOptions[1] = 3;
    World::Frame();
    Game_Player& p = GamePlayer();
    ASSERT_FALSE(p.ExtraBytes.empty());
    EXPECT_EQ(p.ExtraBytes[0], 7);
    EXPECT_EQ(p.Followers[0].ExtraBytes.at(0), 7);
    EXPECT_EQ(p.Followers[1].ExtraBytes.at(0), 3);
}

// A new game starts with the camera free and the followers following.
TEST_F(FollowersTest, ANewGameFreesTheCameraAndTurnsFollowingOn) {
    MapCamera().lockBits = 3;
    MapCamera().followingOn = 0;
    ResetPartyForNewGame();
    EXPECT_EQ(MapCamera().lockBits, 0);
    EXPECT_EQ(MapCamera().followingOn, 1);
}

// The player block: the camera lock and following-on flag come back with it;
// a block with fewer than five followers is refused as damaged (before
// anything is applied), one with more keeps five.
TEST_F(FollowersTest, ThePlayerBlockCarriesThePartySettingsAndFiveFollowers) {
    const std::vector<int32_t> settings{0x5A4D4331, 2, 0};
    auto block = [&settings](int followers) { return PlayerBlock(&settings, followers); };
    // As written by the player: the settings come back.
    MapCamera().lockBits = 1;
    MapCamera().followingOn = 0;
    {
        const std::vector<uint8_t> bytes = PlayerBlock(nullptr);
        MapCamera().lockBits = 0;
        MapCamera().followingOn = 1;
        ASSERT_TRUE(ReadPlayerBlock(bytes, GamePlayer(), true));
        EXPECT_EQ(MapCamera().lockBits, 1);
        EXPECT_EQ(MapCamera().followingOn, 0);
    }
    const struct {
        int followers;
        bool ok;
    } cases[] = {{0, false}, {2, false}, {4, false}, {5, true}, {7, true}};
    for (const auto& c : cases) {
        Game_Player scratch;
        EXPECT_EQ(ReadPlayerBlock(block(c.followers), scratch, false), c.ok) << c.followers << " followers";
        if (c.ok) {
            Game_Player& live = GamePlayer();
            ASSERT_TRUE(ReadPlayerBlock(block(c.followers), live, true));
            EXPECT_EQ(live.Followers.size(), 5u);
            EXPECT_EQ(MapCamera().lockBits, 2);
            World::Frame();  // the followers' update reads all five
        }
    }
}

// A step the save caught under way comes back with the player block: the
// loaded player is drawn where he was, short of his field, and walks the rest.
// A block without the step's rest (an older save) or with one longer than a
// step (a jump, damage) stands him on his field.
TEST_F(FollowersTest, ThePlayerBlockCarriesTheRestOfAStepUnderWay) {
    Game_Player& p = GamePlayer();
    const int T = mapu::Tile();
    const struct {
        const char* name;
        std::vector<int32_t> ints;  // empty: as he writes himself, drawn 20 left of his field and 12 below
        int stepSize;               // his step size when the save was written
        int leftX, leftY;           // what the loaded player has still to walk
        int jumpLeft = 0;           // and the frames left of his jump
    } cases[] = {
        {"written mid-step", {}, 2, -20, 12},
        {"an older block", {0x5A4D4331, 0, 1}, 2, 0, 0},
        {"a rest longer than a step", {0x5A4D4331, 0, 1, 3 * T * 2, 0}, 2, 0, 0},
        // A step of two fields begun before the step size went down to one.
        {"the rest of a longer step than the size says", {0x5A4D4331, 0, 1, 0, -2 * T * 2}, 1, 0, -2 * T * 2},
        {"a jump in the air", {0x5A4D4331, 0, 1, 3 * T * 2, 0, 10, 8}, 2, 3 * T * 2, 0, 10},
        {"a jump's rest without its frames", {0x5A4D4331, 0, 1, 3 * T * 2, 0, 0, 0}, 2, 0, 0},
        {"a jump of more frames than any", {0x5A4D4331, 0, 1, 3 * T * 2, 0, 1 << 30, 8}, 2, 0, 0},
        // Corner to corner across the largest map that does not loop (10,000
        // tiles a side), at a slow speed, caught a few frames after it began.
        {"a jump across the largest map",
         {0x5A4D4331, 0, 1, -19990 * T * 2, -19990 * T * 2, 30000, 16000}, 2, -19990 * T * 2, -19990 * T * 2, 30000},
        {"a jump longer than the largest map allows", {0x5A4D4331, 0, 1, -20001 * T * 2, 0, 30000, 16000}, 2, 0, 0},
        {"a jump of a negative peak", {0x5A4D4331, 0, 1, 3 * T * 2, 0, 10, -1}, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p.StepSize = c.stepSize;
        p.X = 6;
        p.Y = 4;
        p.PixelX = p.PixelY = 0;
        p.DrawnX = 6 * T * 2 - 20;
        p.DrawnY = 4 * T * 2 + 12;
        const std::vector<uint8_t> bytes = PlayerBlock(c.ints.empty() ? nullptr : &c.ints);
        p.DrawnX = p.DrawnY = 0;
        ASSERT_TRUE(ReadPlayerBlock(bytes, p));
        EXPECT_EQ(p.X, 6);
        EXPECT_EQ(p.DrawnX, 6 * T * 2 + c.leftX);
        EXPECT_EQ(p.DrawnY, 4 * T * 2 + c.leftY);
        EXPECT_EQ(p.IsMoving(), c.leftX != 0 || c.leftY != 0);
        EXPECT_EQ(p.JumpFramesLeft, c.jumpLeft);
    }
}

class WideWorldTest : public WorldTest {
protected:
    void SetUp() override {
        Options o;
        o.width = 80;
        o.height = 60;
        Open(o);
    }
};

// A jump the save caught in the air goes on after the load with its frames
// left and its arc: the player lands when and where he would have, the camera
// following him frame by frame (stood on his field at once, he left the
// camera behind him for good, and a two-field jump walked on the ground
// passed its middle field).
TEST_F(WideWorldTest, AJumpSavedInTheAirGoesOnAfterTheLoad) {
    Game_Player& p = GamePlayer();
    Game_Map& map = GameMap();
    const int T = mapu::Tile();
    p.X = 60;
    p.Y = 60;
    p.DrawnX = p.X * T * 2;
    p.DrawnY = p.Y * T * 2;
    map.ScrollX = p.DrawnX - (mapu::ViewW() + 2 * MapCamera().offsetX - T) * 2;
    ASSERT_TRUE(p.JumpByHalfTiles(6, 0));
    for (int i = 0; i < 4; ++i) World::Frame();
    ASSERT_GT(p.JumpFramesLeft, 0);
    const std::vector<uint8_t> bytes = PlayerBlock(nullptr);
    const int scrollAtSave = map.ScrollX, scrollYAtSave = map.ScrollY;
    const auto land = [&] {
        std::vector<int> path;
        for (int i = 0; i < 40; ++i) {
            World::Frame();
            path.push_back(p.DrawnX);
            path.push_back(map.ScrollX);
        }
        return path;
    };
    const std::vector<int> withoutLoad = land();
    EXPECT_EQ(p.JumpFramesLeft, 0);
    EXPECT_EQ(p.DrawnX, 66 * T * 2);
    EXPECT_GT(withoutLoad.back(), scrollAtSave) << "the camera followed the jump";

    // The save loaded: the map block gives back the camera as it was.
    map.ScrollX = scrollAtSave;
    map.ScrollY = scrollYAtSave;
    p.DrawnX = p.DrawnY = 0;
    ASSERT_TRUE(ReadPlayerBlock(bytes, p));
    EXPECT_EQ(land(), withoutLoad);
}

// Loading the player block replaces the party's overlay layers with the saved
// ones: a layer put on after the save is gone once the save is loaded.
TEST_F(FollowersTest, LoadingThePlayerBlockDropsOverlayLayersAddedSinceTheSave) {
    Game_Player& p = GamePlayer();
    p.SetGraphic("Hero.png");
    p.SetLayerGraphic(2, "Hat.png");
    const std::vector<uint8_t> bytes = PlayerBlock(nullptr);
    p.SetLayerGraphic(3, "Cape.png");
    p.Followers[1].SetLayerGraphic(4, "Wings.png");
    ASSERT_TRUE(ReadPlayerBlock(bytes, p));
    EXPECT_EQ(p.LayerGraphics.count(3), 0u);
    EXPECT_EQ(p.LayerGraphics[2], "Hat.png");
    EXPECT_EQ(p.LayerGraphics[0], "Hero.png");
    EXPECT_EQ(p.Followers[1].LayerGraphics.count(4), 0u);
}

// Removing by graphic also empties the members' overlay layers that show it.
TEST_F(FollowersTest, RemovingByGraphicClearsTheLayersNamedAfterIt) {
    Game_Player& p = GamePlayer();
    p.Followers[0].LayerGraphics[2] = "C.png";
    p.Followers[0].LayerGraphics[3] = "D.png";
    p.Followers[1].LayerGraphics[1] = "C.png";
    interp::MapLink().PartyCommand(3, 0, "C.png");
    EXPECT_EQ(p.Followers[0].LayerGraphics[2], "");
    EXPECT_EQ(p.Followers[0].LayerGraphics[3], "D.png");
    EXPECT_EQ(p.Followers[1].LayerGraphics[1], "");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
