// Character movement frame by frame on a small loaded map: the drawn position
// and pattern of every frame for each speed of the party and of events, page
// routes at each move frequency, half-tile and whole-tile steps, diagonals with
// and without sliding along a wall, jumps and pixel moves. Each table is the
// per-frame record "X,Y,DrawnX,DrawnY,Pattern" of one run.
#include <gtest/gtest.h>

#include <cstdint>

#include <string>

#include "base/services.h"
#include "map/game_map.h"
#include "map/player.h"
#include "support/map_world_test.h"

namespace ZELK_TEST_FILE {

using namespace mapworld;

namespace {

std::string Row(const Game_Character& c) {
    return std::to_string(c.X) + "," + std::to_string(c.Y) + "," + std::to_string(c.DrawnX) + "," +
           std::to_string(c.DrawnY) + "," + std::to_string(c.Pattern) + " ";
}
// A frame's row with the pixel offsets after it.
std::string PixelRow(const Game_Character& c) {
    return Row(c) + std::to_string(c.PixelX) + "/" + std::to_string(c.PixelY);
}

class MovementTest : public WorldTest {
protected:
    // A 6 x 4 room with one wall at tile (3, 2); the player in it.
    Game_Player& OpenRoomWithOneWall() {
        Options o;
        o.rows = {
            "......",
            "......",
            "...#..",
            "......",
        };
        o.width = 6;
        o.height = 4;
        Open(o);
        return GamePlayer();
    }
    // Frames of the whole map update, recording `c` after each.
    static std::string Run(const Game_Character& c, int frames) {
        std::string out;
        for (int i = 0; i < frames; ++i) {
            World::Frame();
            out += Row(c);
        }
        return out;
    }
};

}  // namespace

// One half-tile step right at each speed: 32 quarter pixels at 1, 2, 4 ... 64
// a frame (the default speed table), the walk pattern turning every 16 frames
// of speed 3's animation.
TEST_F(MovementTest, OneStepAtEachSpeedForThePartyAndForEvents) {
    Open({});
    Game_Player& p = GamePlayer();
    Game_Event& e = world.AddEvent(EventRecord(1, 2, 5));
    World::Frame();
    const char* expected[7][2] = {
        {"5,4,129,128,1 5,4,130,128,1 5,4,131,128,1 5,4,132,128,1 5,4,133,128,1 5,4,134,128,1 5,4,135,128,1 5,4,136,128,1 5,4,137,128,1 5,4,138,128,1 5,4,139,128,2 5,4,140,128,2 5,4,141,128,2 5,4,142,128,2 5,4,143,128,2 5,4,144,128,2 5,4,145,128,2 5,4,146,128,2 5,4,147,128,2 5,4,148,128,2 5,4,149,128,2 5,4,150,128,1 5,4,151,128,1 5,4,152,128,1 5,4,153,128,1 5,4,154,128,1 5,4,155,128,1 5,4,156,128,1 5,4,157,128,1 5,4,158,128,1 5,4,159,128,1 5,4,160,128,1 ", "5,10,129,320,1 5,10,130,320,1 5,10,131,320,1 5,10,132,320,1 5,10,133,320,1 5,10,134,320,1 5,10,135,320,1 5,10,136,320,1 5,10,137,320,1 5,10,138,320,1 5,10,139,320,1 5,10,140,320,1 5,10,141,320,1 5,10,142,320,1 5,10,143,320,1 5,10,144,320,1 5,10,145,320,2 5,10,146,320,2 5,10,147,320,2 5,10,148,320,2 5,10,149,320,2 5,10,150,320,2 5,10,151,320,2 5,10,152,320,2 5,10,153,320,2 5,10,154,320,2 5,10,155,320,2 5,10,156,320,2 5,10,157,320,2 5,10,158,320,2 5,10,159,320,2 5,10,160,320,2 "}, {"5,4,130,128,1 5,4,132,128,1 5,4,134,128,1 5,4,136,128,1 5,4,138,128,1 5,4,140,128,1 5,4,142,128,1 5,4,144,128,1 5,4,146,128,1 5,4,148,128,1 5,4,150,128,0 5,4,152,128,0 5,4,154,128,0 5,4,156,128,0 5,4,158,128,0 5,4,160,128,0 ", "5,10,130,320,1 5,10,132,320,1 5,10,134,320,1 5,10,136,320,1 5,10,138,320,1 5,10,140,320,1 5,10,142,320,1 5,10,144,320,1 5,10,146,320,1 5,10,148,320,1 5,10,150,320,1 5,10,152,320,1 5,10,154,320,1 5,10,156,320,1 5,10,158,320,1 5,10,160,320,1 "}, {"5,4,132,128,1 5,4,136,128,1 5,4,140,128,1 5,4,144,128,1 5,4,148,128,1 5,4,152,128,1 5,4,156,128,1 5,4,160,128,1 ", "5,10,132,320,1 5,10,136,320,1 5,10,140,320,1 5,10,144,320,1 5,10,148,320,1 5,10,152,320,1 5,10,156,320,1 5,10,160,320,1 "}, {"5,4,136,128,1 5,4,144,128,1 5,4,152,128,1 5,4,160,128,1 ", "5,10,136,320,1 5,10,144,320,1 5,10,152,320,1 5,10,160,320,1 "}, {"5,4,144,128,1 5,4,160,128,1 ", "5,10,144,320,1 5,10,160,320,1 "}, {"5,4,160,128,1 ", "5,10,160,320,1 "}, {"5,4,160,128,1 ", "5,10,160,320,1 "},
    };
    for (int s = 0; s <= 6; ++s) {
        p.MoveTo(2, 2, 0);
        e.MoveTo(2, 5, 0);
        p.MoveSpeed = e.MoveSpeed = static_cast<int16_t>(s);
        p.Pattern = e.Pattern = 1;
        p.AnimationClock = e.AnimationClock = 0;
        ASSERT_TRUE(p.MoveRight(true));
        ASSERT_TRUE(e.MoveRight(true));
        std::string tp, te;
        for (int i = 0; i < 40; ++i) {
            World::Frame();
            tp += Row(p);
            te += Row(e);
            if (!p.IsMoving() && !e.IsMoving()) break;
        }
        EXPECT_EQ(tp, expected[s][0]) << "party speed " << s;
        EXPECT_EQ(te, expected[s][1]) << "event speed " << s;
    }
}

// A page route that steps right and left for ever: the next step waits until
// the event has stood for more than frequency² x 20 frames.
TEST_F(MovementTest, PageRoutesStepAtTheirMoveFrequency) {
    Open({});
    Data_MoveRoute route;
    route.options = {1, 3, 4, 0, 2, 1};  // page route, speed 4, walk animation, repeat
    route.SetSteps({Step(2), Step(1)});  // right, left
    const char* expected[3] = {"5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 5m 5m 4m 4m 4 ", "4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 5m 5m 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 4m 4m 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 5m 5m 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 4m 4m 4 4 4 4 4 4 4 4 4 4 4 ", "4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 5m 5m 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 "};
    for (int f = 0; f <= 2; ++f) {
        route.options[3] = static_cast<uint8_t>(f);
        Game_Event& e = world.AddEvent(EventRecord(10 + f, 2, 2 + 2 * f, route));
        std::string xs;
        for (int i = 0; i < 100; ++i) {
            World::Frame();
            xs += std::to_string(e.X) + (e.IsMoving() ? "m " : " ");
        }
        EXPECT_EQ(xs, expected[f]) << "frequency " << f;
    }
}

// A step index below 0, as a damaged save can leave it, starts the route
// again instead of reading before its first step; an empty route just ends.
TEST_F(MovementTest, AStepIndexBelowZeroStartsTheRouteAgain) {
    Open({});
    Data_MoveRoute route;
    route.options = {1, 3, 4, 0, 2, 0};  // page route, speed 4, once
    Game_Event& empty = world.AddEvent(EventRecord(10, 2, 2, route));
    route.SetSteps({Step(2)});  // right
    Game_Event& e = world.AddEvent(EventRecord(11, 2, 4, route));
    empty.RouteStep = -3;
    e.RouteStep = -5;
    for (int i = 0; i < 60; ++i) World::Frame();
    EXPECT_EQ(empty.X, 4);
    EXPECT_EQ(e.X, 5);
    EXPECT_EQ(e.RouteStep, 1);
}

// Whole-tile steps move two half tiles (64 quarter pixels at 16-pixel tiles)
// in one glide; half-tile steps one.
TEST_F(MovementTest, HalfTileAndWholeTileSteps) {
    const char* expected[2] = {"5,4,144,128,1 5,4,160,128,1 | 5,5,160,144,1 5,5,160,160,1 | 4,5,144,160,1 4,5,128,160,1 | 4,4,128,144,1 4,4,128,128,1 | ", "6,4,144,128,1 6,4,160,128,1 6,4,176,128,1 6,4,192,128,1 | 6,6,192,144,1 6,6,192,160,1 6,6,192,176,1 6,6,192,192,1 | 4,6,176,192,1 4,6,160,192,1 4,6,144,192,2 4,6,128,192,2 | 4,4,128,176,2 4,4,128,160,2 4,4,128,144,2 4,4,128,128,2 | "};
    for (int full = 0; full <= 1; ++full) {
        Options o;
        o.fullTileSteps = full;
        Open(o);
        Game_Player& p = GamePlayer();
        p.MoveTo(2, 2, 0);
        p.MoveSpeed = 4;
        std::string t;
        for (int d : {6, 2, 4, 8}) {
            ASSERT_TRUE(p.MoveDir(d, true)) << d;
            for (int i = 0; i < 8 && (i == 0 || p.IsMoving()); ++i) {
                World::Frame();
                t += Row(p);
            }
            t += "| ";
        }
        EXPECT_EQ(t, expected[full]) << "whole tiles " << full;
        world.Close();
    }
    Open({});
}

// Diagonal steps glide on both axes; against a wall on the right a diagonal
// step fails unless the character slides along the wall.
TEST_F(MovementTest, DiagonalStepsAndSlidingAlongAWall) {
    Options o;
    o.rows = {
        "..........",
        "..........",
        "....#.....",
        "....#.....",
        "....#.....",
        "..........",
    };
    Open(o);
    Game_Player& p = GamePlayer();
    const char* expected[4] = {"moved 3,3,80,80,1 3,3,96,96,1 dir 3", "blocked 6,4,192,128,1 dir 3", "moved 6,5,192,144,1 6,5,192,160,1 dir 3", "moved 10,5,320,176,1 10,5,320,160,1 dir 7"};
    struct Case { int x, y, d, slide; };
    const Case cases[4] = {{1, 1, 3, 0}, {3, 2, 3, 0}, {3, 2, 3, 1}, {5, 3, 7, 1}};
    for (int k = 0; k < 4; ++k) {
        const Case c = cases[k];
        p.MoveTo(c.x, c.y, 0);
        p.MoveSpeed = 4;
        p.SlideAlongWalls = static_cast<uint8_t>(c.slide);
        p.LastMoveDirection = 0;
        std::string t = p.MoveDir(c.d, true) ? "moved " : "blocked ";
        for (int i = 0; i < 8 && (i == 0 || p.IsMoving()); ++i) {
            World::Frame();
            t += Row(p);
        }
        t += "dir " + std::to_string(p.Direction);
        EXPECT_EQ(t, expected[k]) << "case " << k;
    }
}

// A jump of two half tiles right and one down at speed 3: the drawn position
// closes in on the target over twice the jump's peak frames.
TEST_F(MovementTest, JumpsGlideOverTheirFrames) {
    Open({});
    Game_Player& p = GamePlayer();
    const char* expected[2] = {"peak 7 8,7,196,194,1 8,7,200,196,1 8,7,204,198,1 8,7,208,200,1 8,7,212,202,1 8,7,216,204,1 8,7,221,206,1 8,7,226,208,1 8,7,231,210,1 8,7,236,212,1 8,7,241,215,1 8,7,246,218,1 8,7,251,221,1 8,7,256,224,1 ", "peak 8 6,2,192,184,1 6,2,192,176,1 6,2,192,168,1 6,2,192,160,1 6,2,192,152,1 6,2,192,144,1 6,2,192,136,1 6,2,192,128,1 6,2,192,120,1 6,2,192,112,1 6,2,192,104,1 6,2,192,96,1 6,2,192,88,1 6,2,192,80,1 6,2,192,72,1 6,2,192,64,1 "};
    struct Case { int dx, dy; };
    const Case cases[2] = {{2, 1}, {0, -4}};
    for (int k = 0; k < 2; ++k) {
        p.MoveTo(3, 3, 0);
        p.MoveSpeed = 3;
        ASSERT_TRUE(p.JumpByHalfTiles(cases[k].dx, cases[k].dy));
        std::string t = "peak " + std::to_string(p.JumpPeak) + " ";
        for (int i = 0; i < 40 && (i == 0 || p.JumpFramesLeft > 0); ++i) {
            World::Frame();
            t += Row(p);
        }
        EXPECT_EQ(t, expected[k]) << "case " << k;
    }
}

// The arc of a jump is drawn above its field all the way, however long the
// jump (a jump far across a looping map): its square of the frames passed
// 32 bits past a peak of 46,340 frames and turned the arc downward.
TEST_F(MovementTest, ALongJumpIsDrawnAboveItsField) {
    Open({});
    Game_Player& p = GamePlayer();
    p.MoveTo(3, 3, 0);
    const int standing = p.GetScreenY(false);
    for (int peak : {8, 46341, 60000, 1 << 30, INT32_MAX}) {
        SCOPED_TRACE(peak);
        p.JumpPeak = peak;
        p.JumpFramesLeft = peak;  // at the top of the arc
        EXPECT_LT(p.GetScreenY(false), standing);
        p.JumpFramesLeft = 1;  // about to land
        EXPECT_LE(p.GetScreenY(false), standing);
    }
    p.JumpPeak = p.JumpFramesLeft = 0;
}

// Pixel moves in each direction: the pixel offset grows until it crosses half
// a tile (the character's cell changes) and stops short of a wall.
TEST_F(MovementTest, PixelMovesInEachDirectionStopAtWalls) {
    Game_Player& p = OpenRoomWithOneWall();
    const char* expected[4] = {"2,4,76,128,1 3/0 2,4,88,128,1 6/0 3,4,100,128,1 1/0 3,4,112,128,1 4/0 3,4,124,128,1 7/0 4,4,128,128,1 0/0 4,4,128,128,1 0/0 4,4,128,128,1 0/0 4,4,128,128,1 0/0 4,4,128,128,1 0/0 ", "9,4,308,128,1 5/0 9,4,296,128,1 2/0 8,4,284,128,1 7/0 8,4,272,128,1 4/0 8,4,260,128,1 1/0 8,4,256,128,1 0/0 8,4,256,128,1 0/0 8,4,256,128,1 0/0 8,4,256,128,1 0/0 8,4,256,128,1 0/0 ", "6,0,192,12,1 0/3 6,0,192,24,2 0/6 6,1,192,36,2 0/1 6,1,192,48,2 0/4 6,1,192,60,2 0/7 6,2,192,64,2 0/0 6,2,192,64,2 0/0 6,2,192,64,2 0/0 6,2,192,64,2 0/0 6,2,192,64,2 0/0 ", "6,5,192,180,2 0/5 6,5,192,168,1 0/2 6,5,192,160,1 0/0 6,5,192,160,1 0/0 6,5,192,160,1 0/0 6,5,192,160,1 0/0 6,5,192,160,1 0/0 6,5,192,160,1 0/0 6,5,192,160,1 0/0 6,5,192,160,1 0/0 "};
    struct Case { int x, y, dx, dy; };
    const Case cases[4] = {{1, 2, 3, 0}, {5, 2, -3, 0}, {3, 0, 0, 3}, {3, 3, 0, -3}};
    for (int k = 0; k < 4; ++k) {
        const Case c = cases[k];
        p.MoveTo(c.x, c.y, 0);
        p.PixelX = p.PixelY = 0;
        World::Frame();
        std::string t;
        for (int i = 0; i < 10; ++i) {
            p.MoveByPixels(c.dx, c.dy);
            World::Frame();
            t += PixelRow(p) + " ";
        }
        EXPECT_EQ(t, expected[k]) << "case " << k;
    }
}

// Pixel moves with an offset across the move: the side the offset reaches into
// must be open as well (the wall at tile (3, 2) lies below-right and
// above-left of the starts).
TEST_F(MovementTest, PixelMovesWithACrossOffsetCheckTheSideTheyReachInto) {
    Game_Player& p = OpenRoomWithOneWall();
    const char* expected[4] = {"2,2,64,84,1 0/5 | 2,2,76,84,1 3/5 2,2,88,84,1 6/5 3,2,100,84,1 1/5 3,2,112,84,1 4/5 3,2,124,84,1 7/5 4,2,128,84,1 0/5 4,2,128,84,1 0/5 4,2,128,84,1 0/5 ", "10,5,320,172,1 0/3 | 9,5,308,172,2 5/3 9,5,296,172,2 2/3 8,5,284,172,2 7/3 8,5,272,172,2 4/3 8,5,260,172,2 1/3 7,5,248,172,2 6/3 7,5,236,172,2 3/3 7,5,224,172,2 0/3 ", "4,0,148,0,2 5/0 | 4,0,148,12,2 5/3 4,0,148,24,1 5/6 4,1,148,36,1 5/1 4,1,148,48,1 5/4 4,1,148,60,1 5/7 4,2,148,64,1 5/0 4,2,148,64,1 5/0 4,2,148,64,1 5/0 ", "7,6,236,192,1 3/0 | 7,5,236,180,1 3/5 7,5,236,168,1 3/2 7,5,236,160,1 3/0 7,5,236,160,0 3/0 7,5,236,160,0 3/0 7,5,236,160,0 3/0 7,5,236,160,0 3/0 7,5,236,160,0 3/0 "};
    struct Case { int x, y, dx, dy, px, py; };
    const Case cases[4] = {{1, 1, 3, 0, 0, 5}, {5, 3, -3, 0, 0, -5}, {2, 0, 0, 3, 5, 0}, {4, 3, 0, -3, -5, 0}};
    for (int k = 0; k < 4; ++k) {
        const Case c = cases[k];
        p.MoveTo(c.x, c.y, 0);
        p.PixelX = p.PixelY = 0;
        World::Frame();
        p.MoveByPixels(c.px, c.py);
        World::Frame();
        std::string t = PixelRow(p) + " | ";
        for (int i = 0; i < 8; ++i) {
            p.MoveByPixels(c.dx, c.dy);
            World::Frame();
            t += PixelRow(p) + " ";
        }
        EXPECT_EQ(t, expected[k]) << "case " << k;
    }
}

// Turns and facings of an event on a 12 x 12 map by the chip rows (eight or
// four), the game's movement directions and data version, and where the
// player stands (tile (5, 5), half-tile position (10, 10)).
TEST_F(MovementTest, TurnsAndFacingsByChipRowsAndThePlayersPlace) {
    // The turn cycles: each row is the facings after 0, 1, 2, ... turns.
    {
        Options o;
        o.width = o.height = 12;
        Open(o);
        Game_Event& e = world.AddEvent(EventRecord(1, 2, 2));
        const struct {
            bool eight, right;
            int start;
            std::vector<int> facings;
        } cycles[] = {
            {true, true, 2, {1, 4, 7, 8, 9, 6, 3, 2}},  {true, false, 2, {3, 6, 9, 8, 7, 4, 1, 2}},
            {false, true, 2, {4, 8, 6, 2}},             {false, false, 2, {6, 8, 4, 2}},
            {false, true, 1, {1}},                      {false, false, 9, {9}},
            {true, true, 5, {5}},
        };
        for (const auto& c : cycles) {
            SCOPED_TRACE(std::string(c.eight ? "eight" : "four") + (c.right ? " right from " : " left from ") +
                         std::to_string(c.start));
            e.EightDirectionChips = c.eight ? 1 : 0;
            e.DirectionFix = 0;
            e.Direction = static_cast<int16_t>(c.start);
            std::vector<int> got;
            for (size_t i = 0; i < c.facings.size(); ++i) {
                if (c.right) e.TurnRight();
                else e.TurnLeft();
                got.push_back(e.Direction);
            }
            EXPECT_EQ(got, c.facings);
        }
        // A fixed direction never turns.
        e.DirectionFix = 1;
        e.Direction = 2;
        e.TurnRight();
        e.FaceMovement(1, 0);
        EXPECT_EQ(e.Direction, 2);
        world.Close();
    }
    // Facing the player or away from it, and facing a movement.
    struct Case {
        const char* what;
        int directions, version;
        bool eight;
        int x, y;          // the event's half-tile position
        int before;        // its facing before the turn
        int playerPixelX;  // the player's pixel offset (4 or more counts one half tile on 16-pixel tiles)
        int toward, away;
    };
    const Case cases[] = {
        {"above", 8, 358, true, 10, 4, 6, 0, 2, 8},
        {"right", 8, 358, true, 16, 10, 2, 0, 4, 6},
        {"up-left", 8, 358, true, 4, 4, 2, 0, 3, 7},
        {"up-right", 8, 358, true, 16, 4, 2, 0, 1, 9},
        {"down-left", 8, 358, true, 4, 16, 2, 0, 9, 1},
        {"down-right", 8, 358, true, 16, 16, 2, 0, 7, 3},
        {"near diagonal, 3 to 1", 8, 358, true, 4, 8, 2, 0, 3, 7},
        {"past the diagonal band", 8, 358, true, 4, 9, 2, 0, 6, 4},
        {"player between tiles", 8, 358, true, 11, 8, 2, 8, 2, 8},
        {"player on its tile", 8, 358, true, 11, 8, 2, 0, 1, 9},
        {"four rows, up-left, facing left", 8, 358, false, 4, 4, 4, 0, 6, 8},
        {"four rows, up-left, facing down", 8, 358, false, 4, 4, 2, 0, 2, 8},
        {"four rows, up-right, facing right", 8, 358, false, 16, 4, 6, 0, 4, 8},
        {"four rows, down-left, facing up", 8, 358, false, 4, 16, 8, 0, 8, 2},
        {"four rows, down-left, facing right", 8, 358, false, 4, 16, 6, 0, 8, 4},
        {"four rows, down-left, facing left", 8, 358, false, 4, 16, 4, 0, 6, 2},
        {"four directions: no diagonal away", 4, 358, true, 4, 4, 2, 0, 3, 8},
        {"eight directions before 220", 8, 219, true, 16, 4, 2, 0, 1, 8},
        {"on the player", 8, 358, true, 10, 10, 6, 0, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.width = o.height = 12;
        o.directions = c.directions;
        o.version = c.version;
        Open(o);
        GamePlayer().MoveTo(10, 10, 1);
        GamePlayer().PixelX = c.playerPixelX;
        Game_Event& e = world.AddEvent(EventRecord(1, 0, 0));
        e.MoveTo(c.x, c.y, 1);
        e.EightDirectionChips = c.eight ? 1 : 0;
        e.DirectionFix = 0;
        e.Direction = static_cast<int16_t>(c.before);
        e.TurnTowardPlayer();
        EXPECT_EQ(e.Direction, c.toward) << "toward";
        e.Direction = static_cast<int16_t>(c.before);
        e.TurnAwayFromPlayer();
        EXPECT_EQ(e.Direction, c.away) << "away";
        world.Close();
    }
    // Facing a movement by its angle: eight sectors with eight rows; four rows
    // take the nearest of four from data version 331 and keep the facing before.
    const struct {
        int dx, dy;
        int eight, four331, four330;
    } moves[] = {
        {0, -1, 8, 8, 5}, {1, -1, 9, 8, 5}, {1, 0, 6, 6, 5},  {1, 1, 3, 2, 5},  {0, 1, 2, 2, 5},
        {-1, 1, 1, 2, 5}, {-1, 0, 4, 4, 5}, {-1, -1, 7, 8, 5}, {2, -1, 9, 8, 5}, {5, -1, 6, 6, 5},
    };
    for (int pass = 0; pass < 3; ++pass) {
        Options o;
        o.version = pass == 2 ? 330 : 358;
        Open(o);
        Game_Event& e = world.AddEvent(EventRecord(1, 2, 2));
        e.EightDirectionChips = pass == 0 ? 1 : 0;
        for (const auto& m : moves) {
            e.DirectionFix = 0;
            e.Direction = 5;
            e.FaceMovement(m.dx, m.dy);
            const int want = pass == 0 ? m.eight : (pass == 1 ? m.four331 : m.four330);
            EXPECT_EQ(e.Direction, want) << "pass " << pass << " move " << m.dx << "," << m.dy;
        }
        world.Close();
    }
}

// One step of an event towards or away from the player (half-tile (10, 10))
// on a 12 x 12 map, by the game's movement directions and data version. A
// tie of the two distances is broken by the next random number: even adds to
// the horizontal distance, odd to the vertical one (seed 2 gives 33614, seed 1
// gives 16807). A wall at tile (1, 4) blocks the first choice of one case, and
// the other axis is taken.
TEST_F(MovementTest, StepsTowardsAndAwayFromThePlayer) {
    struct Case {
        const char* what;
        int directions, version;
        bool away;
        int x, y;  // the event's half-tile position before the step
        int seed;
        bool wall;
        int toX, toY;
    };
    const Case cases[] = {
        {"away, straight up", 8, 358, true, 10, 4, 1, false, 10, 3},
        {"away, diagonal", 8, 358, true, 4, 4, 1, false, 3, 3},
        {"away, near diagonal", 8, 358, true, 4, 8, 1, false, 3, 7},
        {"away, past the band: sideways", 8, 358, true, 4, 9, 1, false, 3, 9},
        {"away, past the band: upwards", 8, 358, true, 9, 4, 1, false, 9, 3},
        {"away, eight directions before 220", 8, 219, true, 4, 8, 1, false, 3, 8},
        {"away, four: the longer axis", 4, 358, true, 4, 8, 1, false, 3, 8},
        {"away, four: tie, even", 4, 358, true, 4, 4, 2, false, 3, 4},
        {"away, four: tie, odd", 4, 358, true, 4, 4, 1, false, 4, 3},
        {"away, four: blocked, the other axis", 4, 358, true, 4, 8, 1, true, 4, 7},
        {"towards, diagonal", 8, 358, false, 4, 4, 1, false, 5, 5},
        {"towards, straight down", 8, 358, false, 10, 4, 1, false, 10, 5},
        {"towards, straight left", 8, 358, false, 16, 10, 1, false, 15, 10},
        {"towards, four: tie, even", 4, 358, false, 4, 4, 2, false, 5, 4},
        {"towards, four: tie, odd", 4, 358, false, 4, 4, 1, false, 4, 5},
        {"towards, on the player", 8, 358, false, 10, 10, 1, false, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.width = o.height = 12;
        o.directions = c.directions;
        o.version = c.version;
        if (c.wall) o.rows = {"", "", "", "", ".#"};
        Open(o);
        GamePlayer().MoveTo(10, 10, 1);
        Game_Event& e = world.AddEvent(EventRecord(1, 0, 0));
        e.MoveTo(c.x, c.y, 1);
        e.StepSize = 1;
        GameRandom(2, static_cast<uint32_t>(c.seed));
        if (c.away) e.MoveAwayFromPlayer();
        else e.MoveTowardPlayerStep();
        EXPECT_EQ(e.X, c.toX);
        EXPECT_EQ(e.Y, c.toY);
        world.Close();
    }
}

}  // namespace ZELK_TEST_FILE
