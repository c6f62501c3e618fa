// Tables of the map's rules on a small loaded map: which moves the tile flags
// allow by direction, step mode and layer; the page conditions of events; the
// start kinds with their touch ranges; and the path follower's answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "data/variables.h"
#include "interp/map_link.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/path_search.h"
#include "map/player.h"
#include "map/scene.h"
#include "support/map_world_test.h"

namespace ZELK_TEST_FILE {

using namespace mapworld;

namespace {

class MapRulesTest : public WorldTest {};

// Tile values 2 and 3 carry the flags under test; 100000 is the empty tile.
constexpr int32_t kLower = 2, kUpper = 3, kEmptyCell = 100000;
constexpr int kNone = -1;  // no tile of its own on that layer (the empty tile)

}  // namespace

// A tile with the given flags on tile (1, 1) of a 4 x 4 map; the character's
// feet are on row y + 1 and cover half-tile columns x and x + 1.
TEST_F(MapRulesTest, PassageByDirectionStepModeAndLayer) {
    struct Case {
        int lowerFlags;  // layer 0 of tile (1, 1)
        int upperFlags;  // layer 1 of tile (1, 1), kNone for the empty tile
        int layerSetting;
        int x, y, d, stepMode;
        bool pass;
    };
    const Case cases[] = {
        // walls block every way, and only where the feet stand on them
        {0x0F, kNone, 2, 2, 1, 2, 2, false},
        {0x0F, kNone, 2, 2, 1, 0, 0, false},
        {0x0F, kNone, 2, 0, 1, 6, 2, true},
        {0x0F, kNone, 2, 2, 3, 2, 2, true},
        // whole-tile steps test the side bit of the direction only
        {0x01, kNone, 2, 2, 1, 2, 2, false},
        {0x01, kNone, 2, 2, 1, 8, 2, true},
        {0x01, kNone, 2, 2, 1, 4, 2, true},
        {0x08, kNone, 2, 2, 1, 8, 2, false},
        {0x02, kNone, 2, 2, 1, 4, 2, false},
        {0x04, kNone, 2, 2, 1, 6, 2, false},
        {0x04, kNone, 2, 2, 1, 4, 2, true},
        {0x01, kNone, 2, 2, 1, 3, 2, true},  // diagonals have no side bit
        // half-tile steps: down only from an even row, up only from an odd one
        {0x01, kNone, 2, 2, 2, 2, 1, false},
        {0x01, kNone, 2, 2, 1, 2, 1, true},
        {0x08, kNone, 2, 2, 1, 8, 1, false},
        {0x08, kNone, 2, 2, 2, 8, 1, true},
        // sideways half-tile steps: from an even column by the left column,
        // from an odd column in every step mode
        {0x04, kNone, 2, 2, 1, 6, 1, false},
        {0x04, kNone, 2, 2, 1, 6, 0, true},
        {0x04, kNone, 2, 3, 1, 6, 0, false},
        {0x02, kNone, 2, 2, 1, 4, 1, false},
        {0x02, kNone, 2, 2, 1, 4, 0, true},
        {0x02, kNone, 2, 1, 1, 4, 0, false},
        // quarter mode: the quarter under each foot column
        {0x28, kNone, 2, 1, 1, 0, 0, false},
        {0x28, kNone, 2, 3, 1, 0, 0, true},
        {0x28, kNone, 2, 2, 2, 0, 0, true},
        {0x21, kNone, 2, 2, 2, 0, 0, false},
        {0x21, kNone, 2, 2, 1, 0, 0, true},
        {0x21, kNone, 2, 2, 1, 0, 2, false},  // whole-tile steps refuse any blocked quarter
        // layers: the top tile decides unless it is see-through or empty
        {0x0F, 0x00, 2, 2, 1, 2, 2, true},
        {0x0F, 0x200, 2, 2, 1, 2, 2, false},
        {0x00, 0x0F, 2, 2, 1, 2, 2, false},
        {0x0F, kNone, 2, 2, 1, 2, 2, false},
        {0x0F, 0x10, 2, 2, 1, 2, 2, true},
        // the layer setting: one layer scans layer 0 only; a negative one none
        {0x00, 0x0F, 1, 2, 1, 2, 2, true},
        {0x0F, 0x0F, -1, 2, 1, 2, 2, true},
        {0x0F, 0x0F, 0, 2, 1, 2, 2, true},
        // outside the map nothing passes
        {0x00, kNone, 2, 7, 1, 2, 2, false},
        {0x00, kNone, 2, 2, -1, 2, 2, false},
    };
    Options o;
    o.width = 4;
    o.height = 4;
    Open(o);
    Game_Map& map = GameMap();
    map.MapData.layerCount = 2;
    map.MapData.ResizeLayers();
    for (const Case& c : cases) {
        SCOPED_TRACE("lower " + std::to_string(c.lowerFlags) + " upper " + std::to_string(c.upperFlags) +
                     " layers " + std::to_string(c.layerSetting) + " at " + std::to_string(c.x) + "," +
                     std::to_string(c.y) + " d " + std::to_string(c.d) + " step " + std::to_string(c.stepMode));
        GameDat().SetByte(36, static_cast<uint8_t>(static_cast<int8_t>(c.layerSetting)));
        map.PassageFlags[32 + kLower] = c.lowerFlags;
        map.PassageFlags[32 + kUpper] = c.upperFlags == kNone ? 0 : c.upperFlags;
        map.MapData.layers[0][1][1] = kLower;
        map.MapData.layers[1][1][1] = c.upperFlags == kNone ? kEmptyCell : kUpper;
        EXPECT_EQ(map.CanPass(c.x, c.y, c.d, c.stepMode, false), c.pass);
    }
}

// The tile at (x, y) itself; a tile drawn above characters is looked through.
TEST_F(MapRulesTest, TilePassableLooksThroughAboveAndSeeThroughTiles) {
    struct Case {
        int lowerFlags, upperFlags, x, y;
        bool pass;
    };
    const Case cases[] = {
        {0x0F, kNone, 2, 2, false}, {0x0F, 0x10, 2, 2, false}, {0x0F, 0x200, 2, 2, false},
        {0x0F, 0x00, 2, 2, true},   {0x00, 0x0F, 2, 2, false}, {0x0F, kNone, 0, 0, true},
        {0x28, kNone, 2, 2, false}, {0x28, kNone, 3, 2, true}, {0x00, kNone, 8, 0, false},
    };
    Options o;
    o.width = 4;
    o.height = 4;
    Open(o);
    Game_Map& map = GameMap();
    map.MapData.layerCount = 2;
    map.MapData.ResizeLayers();
    GameDat().SetByte(36, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE("lower " + std::to_string(c.lowerFlags) + " upper " + std::to_string(c.upperFlags) + " at " +
                     std::to_string(c.x) + "," + std::to_string(c.y));
        map.PassageFlags[32 + kLower] = c.lowerFlags;
        map.PassageFlags[32 + kUpper] = c.upperFlags == kNone ? 0 : c.upperFlags;
        map.MapData.layers[0][1][1] = kLower;
        map.MapData.layers[1][1][1] = c.upperFlags == kNone ? kEmptyCell : kUpper;
        EXPECT_EQ(map.IsTilePassable(c.x, c.y), c.pass);
    }
}

// Conditions of a page on event 7: up to four, each an operator byte (bit 0 in
// use, high nibble the comparison), a left address and a right operand.
TEST_F(MapRulesTest, PageConditionsByComparisonAndSelfVariable) {
    constexpr int kVar = varaddr::kTables + 3;  // a plain variable
    constexpr int kSelfOwn = varaddr::kMapSelf + 75;
    constexpr int kSelfFive = varaddr::kMapSelf + 5;
    struct Case {
        uint8_t op0;
        int left0, right0;
        uint8_t op1;
        int left1, right1;
        int var;
        bool holds;
    };
    const Case cases[] = {
        {0x01, kVar, 6, 0, 0, 0, 7, true},    // >
        {0x01, kVar, 7, 0, 0, 0, 7, false},
        {0x11, kVar, 7, 0, 0, 0, 7, true},    // >=
        {0x11, kVar, 8, 0, 0, 0, 7, false},
        {0x21, kVar, 7, 0, 0, 0, 7, true},    // =
        {0x21, kVar, 8, 0, 0, 0, 7, false},
        {0x31, kVar, 7, 0, 0, 0, 7, true},    // <=
        {0x31, kVar, 6, 0, 0, 0, 7, false},
        {0x41, kVar, 8, 0, 0, 0, 7, true},    // <
        {0x41, kVar, 7, 0, 0, 0, 7, false},
        {0x51, kVar, 8, 0, 0, 0, 7, true},    // !=
        {0x51, kVar, 7, 0, 0, 0, 7, false},
        {0x61, kVar, 5, 0, 0, 0, 5, true},    // every bit of the right operand
        {0x61, kVar, 5, 0, 0, 0, 7, true},
        {0x61, kVar, 5, 0, 0, 0, 13, true},
        {0x61, kVar, 5, 0, 0, 0, 15, true},
        {0x61, kVar, 5, 0, 0, 0, 4, false},
        {0x61, kVar, 5, 0, 0, 0, 1, false},
        {0x71, kVar, 7, 0, 0, 0, 7, false},   // no such comparison
        {0xF1, kVar, 7, 0, 0, 0, 7, false},
        // a condition not in use ends the test with success
        {0x20, kVar, 8, 0x21, kVar, 9, 7, true},
        {0x21, kVar, 7, 0x20, kVar, 9, 7, true},
        {0x21, kVar, 7, 0x21, kVar, 8, 7, false},
        {0x21, kVar, 7, 0x21, kVar, 7, 7, true},
        // the left side always names the event's own self variable
        {0x21, kSelfFive, 9, 0, 0, 0, 0, true},
        {0x21, varaddr::kMapSelf + 1005, 9, 0, 0, 0, 0, true},
        // the right side reads 1,000,005 as it is, 1,100,005 as its own
        {0x21, kVar, kSelfFive, 0, 0, 0, 3, true},
        {0x21, kVar, varaddr::kCallerMapSelf + 5, 0, 0, 0, 9, true},
        {0x21, kVar, varaddr::kCallerMapSelf + 5, 0, 0, 0, 3, false},
    };
    Options o;
    o.width = 4;
    o.height = 4;
    Open(o);
    Data_MapEvent record = EventRecord(7, 1, 1);
    world.AddEvent(record);
    Game_Variables& v = LiveVariables();
    v.SetNumber(kSelfOwn, 9);
    v.SetNumber(kSelfFive, 3);
    ASSERT_EQ(v.GetNumber(kSelfOwn), 9);
    ASSERT_EQ(v.GetNumber(kSelfFive), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op0) + " left " + std::to_string(c.left0) + " right " +
                     std::to_string(c.right0) + " var " + std::to_string(c.var));
        v.SetNumber(kVar, c.var);
        ASSERT_EQ(v.GetNumber(kVar), c.var);
        Data_EventPage page;
        page.conditionOps = {c.op0, c.op1, 0x21, 0x21};
        page.conditionVars = {c.left0, c.left1, 0, 0};
        page.conditionValues = {c.right0, c.right1, 0, 0};
        EXPECT_EQ(CheckEventPageConditions(page, 7), c.holds);
    }
}

// An event with a graphic at half-tile (4, 4); the player stands at (px, py).
// Only the touch kind is started by the touch test, within its range; the
// auto-run kind is started when its page is applied.
TEST_F(MapRulesTest, StartKindsAndTouchRanges) {
    struct Case {
        int kind, rx, ry, px, py;
        bool started;
    };
    const Case cases[] = {
        {4, 0, 0, 4, 4, true},   {4, 0, 0, 5, 4, true},   {4, 0, 0, 3, 4, true},
        {4, 0, 0, 6, 4, false},  {4, 0, 0, 2, 4, false},  {4, 0, 0, 4, 5, false},
        {4, 0, 0, 4, 3, false},  {4, 2, 0, 7, 4, true},   {4, 2, 0, 8, 4, false},
        {4, 0, 2, 4, 6, true},   {4, 0, 2, 4, 2, true},   {4, 0, 2, 4, 7, false},
        {4, 0, 2, 4, 1, false},  {4, 1, 1, 6, 5, true},   {0, 0, 0, 4, 4, false},
        {2, 0, 0, 4, 4, false},  {3, 0, 0, 4, 4, false},  {1, 0, 0, 10, 10, true},
    };
    Options o;
    o.width = 8;
    o.height = 8;
    Open(o);
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " range " + std::to_string(c.rx) + "," +
                     std::to_string(c.ry) + " player " + std::to_string(c.px) + "," + std::to_string(c.py));
        Game_Player& player = GamePlayer();
        player.MoveTo(c.px, c.py, 1);
        Data_MapEvent record = EventRecord(id++, 2, 2);
        record.pages.front().conditionHead = static_cast<uint8_t>(c.kind);
        record.pages.front().graphicName = "hero";
        record.pages.front().extra = {0, static_cast<uint8_t>(c.rx), static_cast<uint8_t>(c.ry)};
        Game_Event& ev = world.AddEvent(record);
        ASSERT_EQ(ev.StartKind, c.kind);
        ASSERT_EQ(ev.X, 4);
        ASSERT_EQ(ev.Y, 4);
        ev.StartRequested = 0;
        if (c.kind == 1) ev.CheckAutoStart();
        else ev.CheckTouchStart(ev.X, ev.Y);
        EXPECT_EQ(ev.StartRequested != 0, c.started);
    }
}

// The path follower on a 10 x 8 room with a walled pocket at (7..9, 0..2)
// around the open tile (8, 1); the player starts at tile (1, 1).
TEST_F(MapRulesTest, NextPathStepAnswers) {
    struct Case {
        const char* what;
        int mode, tx, ty, options;
        int result;
        int outX, outY;  // the tile handed out; -2: any neighbour of the start tile
        bool targetKept;
    };
    const Case cases[] = {
        {"adjacent", 1, 2, 1, 0, 1, 2, 1, true},
        {"diagonal neighbour", 1, 2, 2, 0, 1, 2, 2, true},
        {"on a wall", 1, 5, 1, 0, -1, -1, -1, false},
        {"own tile", 1, 1, 1, 0, 0, -1, -1, false},
        {"far, plain", 1, 4, 5, 0, 1, -2, -2, true},
        {"far, smoothed", 1, 4, 5, 1, 1, -2, -2, true},
        {"far, re-planned", 1, 4, 5, 17, 1, -2, -2, true},
        {"walled in", 1, 8, 1, 0, -1, -1, -1, false},
        {"nothing set", 0, -1, -1, -1, 0, -1, -1, false},
    };
    Options o;
    o.rows = {
        ".....#.###",
        ".....#.#.#",
        ".......###",
    };
    Open(o);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game_Player& player = GamePlayer();
        player.MoveTo(1, 1, 0);
        player.ClearPathTarget();
        int ox = -9, oy = -9;
        EXPECT_EQ(player.NextPathStep(c.mode, c.tx, c.ty, c.options, &ox, &oy), c.result);
        if (c.outX == -2) {
            EXPECT_LE(std::abs(ox - 1), 1);
            EXPECT_LE(std::abs(oy - 1), 1);
            EXPECT_FALSE(ox == 1 && oy == 1);
        } else {
            EXPECT_EQ(ox, c.outX);
            EXPECT_EQ(oy, c.outY);
        }
        EXPECT_EQ(player.HasPathTarget(), c.targetKept);
        if (c.targetKept) {
            EXPECT_EQ(player.PathTargetX, c.tx);
            EXPECT_EQ(player.PathTargetY, c.ty);
        }
    }
    // Standing on the target ends the path and empties both queues.
    Game_Player& player = GamePlayer();
    player.MoveTo(1, 1, 0);
    player.ClearPathTarget();
    int ox = 0, oy = 0;
    ASSERT_EQ(player.NextPathStep(1, 3, 1, 0, &ox, &oy), 1);
    player.MoveTo(3, 1, 0);
    EXPECT_EQ(player.NextPathStep(0, -1, -1, -1, &ox, &oy), 0);
    EXPECT_FALSE(player.HasPathTarget());
    EXPECT_TRUE(player.PathPoints.empty());
    EXPECT_TRUE(player.PathLookahead.empty());
}

// The search budget of a plan counts from the tile the character stands on:
// 2 x (squared tile distance) + 500 expansions. On a 16 x 30 map a wall at
// column 9 (rows 0..18) hides the target (10, 0) from the start tile (0, 0);
// the search needs 693 expansions, inside the budget of 700 whether the
// character stands on the tile or half a step to its right (X = 1: still tile 0).
TEST_F(MapRulesTest, APlanFromBetweenTwoTilesHasTheBudgetOfItsTile) {
    Options o;
    o.width = 16;
    o.height = 30;
    for (int y = 0; y < 30; ++y) o.rows.push_back(y < 19 ? ".........#......" : "................");
    Open(o);
    for (int x : {0, 1}) {
        SCOPED_TRACE("X = " + std::to_string(x));
        Game_Player& player = GamePlayer();
        player.MoveTo(x, 0, 1);
        player.ClearPathTarget();
        ASSERT_EQ(player.X, x);
        int ox = -9, oy = -9;
        EXPECT_EQ(player.NextPathStep(1, 10, 0, 0, &ox, &oy), 1);
        ASSERT_FALSE(player.PathPoints.empty());
        EXPECT_EQ(player.PathPoints.back(), std::make_pair(10, 0));
        EXPECT_EQ(GlobalPathSearch().GetExpandedCount(), 693);
    }
}

// Which half-tile positions an event at half-tile (6, 4) covers for the
// map-position values: columns 6 and 7; the rows by data version, tall
// events and the lower-row question. Events passing through or showing
// nothing cover nothing.
TEST_F(MapRulesTest, PositionsAnEventCoversForThePositionValues) {
    struct Case {
        const char* what;
        int version;
        bool tall, passThrough, shows;
        bool lowerRow;
        std::vector<int> rowsHit;  // of rows 2..6 at column 6
    };
    const Case cases[] = {
        {"340, plain", 358, false, false, true, false, {4, 5}},
        {"340, plain, lower row", 358, false, false, true, true, {5}},
        {"340, tall", 358, true, false, true, false, {4, 5}},
        {"340, tall, lower row", 358, true, false, true, true, {4, 5}},
        {"before 340, plain", 339, false, false, true, false, {4}},
        {"before 340, tall", 339, true, false, true, true, {4, 5}},
        {"passing through", 358, false, true, true, false, {}},
        {"showing nothing", 358, false, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.version = c.version;
        Open(o);
        Game_Event& e = world.AddEvent(EventRecord(1, 0, 0));
        e.MoveTo(6, 4, 1);
        e.Tall = c.tall ? 1 : 0;
        e.PassThrough = c.passThrough ? 1 : 0;
        e.Graphic = c.shows ? "CharaChip/e.png" : "";
        std::vector<int> hit;
        for (int y = 2; y <= 6; ++y)
            if (!IsPositionFreeOfEvents(6, y, c.lowerRow)) hit.push_back(y);
        EXPECT_EQ(hit, c.rowsHit);
        // The columns: the event's own and the one right of it.
        const int row = c.rowsHit.empty() ? 4 : c.rowsHit.front();
        EXPECT_TRUE(IsPositionFreeOfEvents(5, row, c.lowerRow));
        EXPECT_EQ(IsPositionFreeOfEvents(7, row, c.lowerRow), c.rowsHit.empty());
        EXPECT_TRUE(IsPositionFreeOfEvents(8, row, c.lowerRow));
        world.Close();
    }
}

// A plan with re-planning (options 17) along a one-tile corridor that an
// event blocks far ahead: the plan that avoids characters fails, the plain
// one is taken and the same call re-plans at once; while the corridor stays
// blocked every 120th call re-plans again, and once the way is free the plan
// that avoids characters is found and the next one waits 300 calls.
TEST_F(MapRulesTest, RePlanningWaitsLongerOnceTheWayIsFree) {
    Options o;
    o.width = 20;
    o.height = 3;
    o.rows = {"####################", "....................", "####################"};
    Open(o);
    Game_Event& blocker = world.AddEvent(EventRecord(1, 15, 1));
    blocker.Graphic = "CharaChip/block.png";
    MarkOccupancyMapStale();
    Game_Player& player = GamePlayer();
    player.MoveTo(0, 1, 0);
    player.ClearPathTarget();
    int ox = -9, oy = -9;
    ASSERT_EQ(player.NextPathStep(1, 19, 1, 17, &ox, &oy), 1);
    EXPECT_EQ(std::make_pair(ox, oy), std::make_pair(1, 1));
    EXPECT_EQ(player.PathReplanCountdown, 120);
    EXPECT_EQ(player.PathFlags, 17);
    // The route runner's calls: the countdown runs down and re-plans at 0.
    auto calls = [&](int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(player.NextPathStep(0, -1, -1, -1, &ox, &oy), 1) << "call " << i;
    };
    calls(119);
    EXPECT_EQ(player.PathReplanCountdown, 1);
    calls(1);
    EXPECT_EQ(player.PathReplanCountdown, 120) << "still blocked";
    blocker.PassThrough = 1;
    MarkOccupancyMapStale();
    calls(119);
    EXPECT_EQ(player.PathReplanCountdown, 1);
    calls(1);
    EXPECT_EQ(player.PathReplanCountdown, 300) << "the way is free";
    ASSERT_FALSE(player.PathPoints.empty());
    EXPECT_EQ(player.PathPoints.back(), std::make_pair(19, 1));
    EXPECT_TRUE(player.HasPathTarget());
}

// Event 1 turns to face right (6), then a variable selects its second page
// (facing up, pattern 2). The second page's keep-facing byte keeps the
// event's facing only when it had a page before; a running erase fade holds
// the page from data version 323; before that the page switch ends the fade.
// The update that ends an erase fade leaves the event without a page (no
// graphic, passed through, still) on a map where nothing else refreshes the
// pages; the fade holds the page until then and never reads as "no fade" (-1)
// on the way, at a frame multiplier of 2 with an odd fade too. An erase of the
// erased event changes nothing.
TEST_F(MapRulesTest, AnEraseFadeEndsWithTheEventWithoutAPage) {
    struct Case {
        int version, multiplier, fade;
    };
    const Case cases[] = {{358, 1, 0}, {358, 1, 20}, {358, 2, 21}, {358, 2, 20}, {323, 1, 5}, {322, 2, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", multiplier " + std::to_string(c.multiplier) +
                     ", fade " + std::to_string(c.fade));
        Options o;
        o.width = 6;
        o.height = 6;
        o.version = c.version;
        ASSERT_TRUE(world.Open("erase-fade", o));
        Data_MapEvent record = EventRecord(1, 2, 2);
        record.pages.front().graphic = 0;
        record.pages.front().route.options = {2, 3, 3, 0, 0, 0};  // random steps
        Game_Event& e = world.AddEvent(record);
        World::Frame();
        ASSERT_EQ(e.PageIndex, 0);
        ASSERT_EQ(e.PassThrough, 0);
        FrameMultiplier = c.multiplier;
        ASSERT_TRUE(interp::MapLink().EraseEvent(1, c.fade));
        const int updates = (c.fade + c.multiplier - 1) / c.multiplier + 1;  // the last one erases
        for (int u = 1; u < updates; ++u) {
            World::Frame();
            EXPECT_FALSE(e.Erased) << "update " << u;
            EXPECT_NE(e.EraseFramesLeft, -1) << "update " << u;
            if (c.version >= 323) EXPECT_EQ(e.PageIndex, 0) << "update " << u;
        }
        World::Frame();
        EXPECT_TRUE(e.Erased);
        EXPECT_EQ(e.PageIndex, -1);
        EXPECT_EQ(e.TileGraphic, -1);
        EXPECT_EQ(e.PassThrough, 1);
        EXPECT_EQ(e.MoveType, 0);
        EXPECT_EQ(e.StartKind, kStartNone);
        const int x = e.X, y = e.Y;
        ASSERT_TRUE(interp::MapLink().EraseEvent(1, c.fade));
        for (int u = 0; u < 30; ++u) World::Frame();
        EXPECT_EQ(e.PageIndex, -1);
        EXPECT_EQ(e.EraseFramesLeft < 0, true) << "no fade runs on the erased event";
        EXPECT_EQ(std::make_pair(e.X, e.Y), std::make_pair(x, y));
        FrameMultiplier = 1;
        world.Close();
    }
}

// What a save written by an earlier build may hold for an event none of whose
// pages holds under the saved variables, or for an erased one: the looks,
// pass-through and movement of the page it had. The first refresh after a
// load leaves it none of them, also when the event was built without a page
// (so that refresh finds no page change). Outside a load a refresh leaves a
// pageless event what a route gave it.
TEST_F(MapRulesTest, TheFirstRefreshAfterALoadLeavesAPagelessEventNoLooks) {
    constexpr int kVar = varaddr::kTables + 4;
    for (const bool erased : {false, true}) {
        for (const bool afterLoad : {true, false}) {
            SCOPED_TRACE(std::string(erased ? "erased" : "no page holds") + (afterLoad ? ", after a load" : ""));
            if (erased && !afterLoad) continue;
            Options o;
            o.width = 6;
            o.height = 6;
            ASSERT_TRUE(world.Open("pageless-load", o));
            Data_MapEvent record = EventRecord(1, 2, 2);
            record.pages.front().graphic = 0;
            record.pages.front().conditionOps[0] = 0x21;  // kVar == 5: never
            record.pages.front().conditionVars[0] = kVar;
            record.pages.front().conditionValues[0] = 5;
            Game_Event& e = world.AddEvent(record);
            World::Frame();
            ASSERT_EQ(e.PageIndex, -1);
            // The block as read.
            e.TileGraphic = 3;
            e.SetGraphic("CharaChip/k.png");
            e.PassThrough = 0;
            e.MoveType = 2;
            e.Erased = erased ? 1 : 0;
            RestoringSwitch = afterLoad ? 1 : 0;
            e.Refresh(0);
            RestoringSwitch = 0;
            EXPECT_EQ(e.PageIndex, -1);
            EXPECT_EQ(e.TileGraphic, afterLoad ? -1 : 3);
            EXPECT_EQ(e.Graphic, afterLoad ? "" : "CharaChip/k.png");
            EXPECT_EQ(e.PassThrough, afterLoad ? 1 : 0);
            EXPECT_EQ(e.MoveType, afterLoad ? 0 : 2);
            EXPECT_EQ(e.IsPassableHere(), afterLoad) << "the event stops nobody";
            world.Close();
        }
    }
}

TEST_F(MapRulesTest, PageSwitchFacingAndEraseFadeByVersion) {
    constexpr int kVar = varaddr::kTables + 4;
    struct Case {
        int version;
        bool firstPage;  // page 0 has no condition (otherwise it never holds)
        bool keepFacing;
        bool erasing;
        int page, direction, pattern;
        bool fadeRunning;
    };
    const Case cases[] = {
        {358, true, false, false, 1, 8, 2, false},
        {358, true, true, false, 1, 6, 1, false},
        {316, true, true, false, 1, 6, 2, false},   // the pattern follows the page below 317
        {316, true, false, false, 1, 8, 2, false},
        {358, false, true, false, 1, 8, 2, false},  // no page before: the page's facing
        {358, true, false, true, 0, 6, 1, true},    // the fade holds the page
        {323, true, false, true, 0, 6, 1, true},
        {322, true, false, true, 1, 8, 2, false},   // the switch ends the fade
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + (c.firstPage ? "" : ", no first page") +
                     (c.keepFacing ? ", keep facing" : "") + (c.erasing ? ", erasing" : ""));
        Options o;
        o.width = 6;
        o.height = 6;
        o.version = c.version;
        ASSERT_TRUE(world.Open("page-switch", o));
        Data_MapEvent record = EventRecord(1, 2, 2);
        record.pages.front().graphic = 0;
        if (!c.firstPage) record.pages.front().conditionOps[0] = 0x21;  // kVar == 5, never
        record.pages.front().conditionVars[0] = kVar;
        record.pages.front().conditionValues[0] = 5;
        Data_EventPage second = record.pages.front();
        second.display = {8, 2, 255, 0};
        second.conditionOps[0] = 0x21;  // kVar == 1
        second.conditionValues[0] = 1;
        second.extra = {0, 0, 0, static_cast<uint8_t>(c.keepFacing ? 1 : 0)};
        record.pages.push_back(second);
        Game_Event& e = world.AddEvent(record);
        World::Frame();
        ASSERT_EQ(e.PageIndex, c.firstPage ? 0 : -1);
        e.Direction = 6;
        if (c.erasing) {
            e.EraseFramesLeft = e.EraseTotalFrames = 30;
            e.EraseStartOpacity = 255;
        }
        LiveVariables().SetNumber(kVar, 1);
        GameMap().RefreshRequested = 1;
        for (int i = 0; i < 3; ++i) World::Frame();
        EXPECT_EQ(e.PageIndex, c.page);
        EXPECT_EQ(e.Direction, c.direction);
        EXPECT_EQ(e.Pattern, c.pattern);
        EXPECT_EQ(e.EraseTotalFrames != -1, c.fadeRunning);
        world.Close();
    }
}

}  // namespace ZELK_TEST_FILE
