// The tile attribute queries (bush, counter, terrain tag), the exit masks and
// slice budget of the passage grid, and the occupancy map of characters, on
// small loaded maps.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "data/gamedat.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/player.h"
#include "support/map_world_test.h"

namespace ZELK_TEST_FILE {

using namespace mapworld;

namespace {

class TileQueriesTest : public WorldTest {};

// Cell values of tiles 4..7 (tile indexes 36..39); 100000 is the empty tile.
constexpr int32_t kBush = 4, kCounter = 5, kTagged = 6, kUpperTagged = 7, kEmptyCell = 100000;

int32_t OccupantAt(const OccupancyMap& m, int tx, int ty) {
    auto c = m.find(tx);
    if (c == m.end()) return 0;
    auto it = c->second.find(ty);
    return it == c->second.end() ? 0 : it->second;
}

}  // namespace

// Bush (both feet columns on a bush tile of one layer), counter (the six tiles
// around the position in half-tile mode, the tile itself in whole-tile mode)
// and the terrain tag (the larger of the two feet tiles of the topmost layer
// that has one).
TEST_F(TileQueriesTest, BushCounterAndTerrainTagByPosition) {
    Options o;
    o.width = 6;
    o.height = 5;
    Open(o);
    Game_Map& map = GameMap();
    map.MapData.layerCount = 2;
    map.MapData.ResizeLayers();
    for (auto& col : map.MapData.layers[1]) std::fill(col.begin(), col.end(), kEmptyCell);
    map.PassageFlags[32 + kBush] = 0x40;
    map.PassageFlags[32 + kCounter] = 0x80;
    map.TerrainTags[32 + kTagged] = 3;
    map.TerrainTags[32 + kUpperTagged] = 5;
    map.MapData.layers[0][1][1] = kBush;     // half-tiles x 2..3, y 2..3
    map.MapData.layers[0][3][1] = kCounter;  // half-tiles x 6..7, y 2..3
    map.MapData.layers[0][1][3] = kTagged;   // half-tiles x 2..3, y 6..7
    map.MapData.layers[0][2][3] = kTagged;
    map.MapData.layers[1][2][3] = kUpperTagged;

    struct Bush {
        int x, y;
        bool bush;
    };
    for (const Bush& c : {Bush{2, 1, true}, Bush{2, 2, true}, Bush{1, 1, false}, Bush{3, 1, false},
                          Bush{2, 3, false}, Bush{2, 0, false}}) {
        SCOPED_TRACE("bush at " + std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(map.IsBushAt(c.x, c.y), c.bush);
    }

    struct Counter {
        int fullTileSteps, x, y;
        bool counter, attribute;
    };
    for (const Counter& c : {Counter{0, 5, 2, true, false}, Counter{0, 8, 1, true, false},
                             Counter{0, 4, 2, false, false}, Counter{0, 9, 2, false, false},
                             Counter{0, 6, 0, false, false}, Counter{0, 6, 2, true, true},
                             Counter{1, 6, 2, true, true}, Counter{1, 5, 2, false, false},
                             Counter{1, 7, 3, true, true}}) {
        SCOPED_TRACE("counter at " + std::to_string(c.x) + "," + std::to_string(c.y) + " full tiles " +
                     std::to_string(c.fullTileSteps));
        GameDat().SetByte(8, static_cast<uint8_t>(c.fullTileSteps));
        EXPECT_EQ(map.IsCounterAt(c.x, c.y), c.counter);
        EXPECT_EQ(map.HasCounterAttribute(c.x, c.y), c.attribute);
    }
    GameDat().SetByte(8, 0);

    struct Tag {
        int x, y, tag;
    };
    for (const Tag& c : {Tag{2, 5, 3}, Tag{3, 5, 5}, Tag{4, 5, 5}, Tag{1, 5, 3}, Tag{0, 5, 0}, Tag{2, 3, 0}}) {
        SCOPED_TRACE("tag at " + std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(map.GetTerrainTag(c.x, c.y), c.tag);
    }
}

// The eight exits of grid cells beside a tile that may not be left downwards,
// and at the map's corner, where the diagonals need a step off the map.
TEST_F(TileQueriesTest, PassageGridDiagonalExits) {
    Options o;
    o.width = 5;
    o.height = 5;
    Open(o);
    Game_Map& map = GameMap();
    GameDat().SetByte(36, 1);
    map.PassageFlags[32 + kBush] = 0x01;  // blocked downwards
    map.MapData.layers[0][2][1] = kBush;
    map.BuildPassageGrid(false, 0, 0, 100000, 100000);
    struct Case {
        int tx, ty, mask;
    };
    for (const Case& c : {Case{1, 1, 255 & ~8}, Case{2, 1, 255 & ~(16 | 8 | 32)}, Case{3, 1, 255 & ~32},
                          Case{2, 2, 255}, Case{0, 0, 1 | 4 | 16 | 64 | 8}}) {
        SCOPED_TRACE("cell " + std::to_string(c.tx) + "," + std::to_string(c.ty));
        EXPECT_EQ(map.PassageGrid[static_cast<size_t>(c.tx)][static_cast<size_t>(c.ty)], c.mask);
    }
}

// A queued rectangle of 100,000 cells or more is built in slices of 100,000
// cells; a smaller one in one go.
TEST_F(TileQueriesTest, PartialGridBuildBudget) {
    Options o;
    o.width = 400;
    o.height = 271;
    Open(o);
    Game_Map& map = GameMap();
    ASSERT_TRUE(map.BuildPassageGrid(false, 0, 0, 100000, 100000));
    EXPECT_EQ(map.PassageGridComplete, 1);
    EXPECT_FALSE(map.BuildPassageGrid(true, 0, 0, 400, 250));  // exactly 100,000 cells
    EXPECT_EQ(map.PassageGridComplete, 0);
    EXPECT_EQ(map.PassageGridNextColumn, 400);
    EXPECT_TRUE(map.BuildPassageGrid(true, 0, 0, 369, 271));  // 99,999 cells
    EXPECT_EQ(map.PassageGridComplete, 1);
}

// Owner codes of the occupancy map: the player 8, events 10 + index, a tile
// held by two characters the largest int32, which removing one never clears.
TEST_F(TileQueriesTest, OccupancyCodesAndRemoval) {
    Options o;
    o.width = 10;
    o.height = 8;
    Open(o);
    Game_Map& map = GameMap();
    Data_MapEvent shared = EventRecord(1, 1, 1);
    shared.pages.front().graphicName = "Shared.png";
    Data_MapEvent odd = EventRecord(2, 4, 4);
    odd.pages.front().graphicName = "Odd.png";
    Data_MapEvent bare = EventRecord(3, 6, 6);  // shows nothing
    world.AddEvent(shared);
    world.AddEvent(odd);
    world.AddEvent(bare);
    World::Frame();
    Game_Player& p = GamePlayer();
    p.MoveTo(2, 2, 1);
    map.Events[1]->MoveTo(9, 9, 1);  // odd column and row: tiles (4,5) and (5,5)
    MarkOccupancyMapStale();

    OccupancyMap without;
    CopyOccupancyMapWithout(kPlayerId, without);  // skips events showing nothing
    EXPECT_EQ(OccupantAt(without, 1, 1), INT32_MAX);
    EXPECT_EQ(OccupantAt(without, 4, 5), 11);
    EXPECT_EQ(OccupantAt(without, 5, 5), 11);
    EXPECT_EQ(OccupantAt(without, 4, 4), 0);
    EXPECT_EQ(OccupantAt(without, 6, 6), 0);

    CopyOccupancyMapWithout(2, without);  // the map of this frame is kept
    EXPECT_EQ(OccupantAt(without, 4, 5), 0);
    EXPECT_EQ(OccupantAt(without, 5, 5), 0);
    EXPECT_EQ(OccupantAt(without, 1, 1), INT32_MAX);

    MarkOccupancyMapStale();
    CopyOccupancyMapWithout(2, without);  // events showing nothing count now
    EXPECT_EQ(OccupantAt(without, 6, 6), 12);
    p.MoveTo(4, 2, 1);
    MarkOccupancyMapStale();
    CopyOccupancyMapWithout(1, without);
    EXPECT_EQ(OccupantAt(without, 1, 1), 0);
    EXPECT_EQ(OccupantAt(without, 2, 1), 8);
}

}  // namespace ZELK_TEST_FILE
