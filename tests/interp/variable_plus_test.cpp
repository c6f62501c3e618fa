// The variable operation plus: assignment operators and targets, character
// values, map-position and screen-point values on a small map held in memory,
// picture values and system values; the tile index conversion.
#include "interp_fixture.h"

#include <memory>

#include "data/gamedat.h"
#include "data/variables_env.h"
#include "interp/tile_index.h"
#include "interp/variable_plus.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/player.h"
#include "media/picture.h"
#include "media/sound_manager.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Operator in bits 8 to 11, category from bit 12, extra flags ORed in unshifted: Plus(3, 1, 0x10)
// is 0x3110. An operator above 15 would spill into the category.
constexpr int32_t Plus(int category, int op = 0, int extra = 0) { return (op << 8) | (category << 12) | extra; }
// Category 2 with operator 0, so the value read replaces V1. The code sits from bit 16 up and 0x20
// switches X and Y to half-tiles: Position(1, true) is 0x12020.
constexpr int32_t Position(int code, bool half = false) { return Plus(2, 0, (code << 16) | (half ? 0x20 : 0)); }

// Tile values: a plain tile t is stored as t - 32.
constexpr int32_t Plain(int index) { return index - 32; }
// Stored as 1, 2 and 3. All three are 32 or more, the range the old-format numbering shifts, which
// the last check of MapPositionValues relies on.
constexpr int kFloor = 33, kWall = 34, kCounter = 35;

// Builds a 20 by 15 map of floor with three layers and two events. The expected numbers in the
// tests below come from these sizes, places and flags, so a change here moves many of them.
class VariablePlusTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        GameDat().SetByte(36, 3);
        // The number of directions the open-direction values report; CharacterValues raises it to
        // 8 to get the diagonals.
        GameDat().SetByte(2, 4);
        // Keeps tile indexes as they are. With 0 here, reading the floor would give 17 instead of
        // 33.
        GameDat().optionFlag = 1;
        Game_Map& m = GameMap();
        m.MapId = 0;
        m.MapData.header.width = 20;
        m.MapData.header.height = 15;
        m.MapData.header.tilesetIndex = 2;
        m.MapData.layerCount = 3;
        m.MapData.ResizeLayers();
        for (auto& column : m.MapData.layers[0])
            for (auto& cell : column) cell = Plain(kFloor);
        m.PassageFlags.assign(64, 0);
        // One bit for each of the four sides, all closed. The tests read the right side as bit 4.
        m.PassageFlags[kWall] = 0x0F;
        m.PassageFlags[kCounter] = 0x10 | 0x80;
        m.LoadedPassageFlags = m.PassageFlags;
        m.TerrainTags.assign(64, 0);
        m.TerrainTags[kWall] = 7;
        // The ids 5 and 9 differ from the places 0 and 1 in the list, so a lookup by place instead
        // of id would show up in the results.
        Data_MapEvent rec(5);
        rec.x = 3;
        rec.y = 4;
        m.Events.push_back(std::make_unique<Game_Event>(0, rec));
        Data_MapEvent rec2(9);
        rec2.x = 10;
        rec2.y = 10;
        m.Events.push_back(std::make_unique<Game_Event>(0, rec2));
        m.RebuildEventIndex();
        // Characters count in half-tiles, so (2, 2) is tile (1, 1), away from both events.
        GamePlayer().X = 2;
        GamePlayer().Y = 2;
    }
    // Layers are indexed column first, [x][y]. The cell is overwritten on that layer alone, so a
    // tile put on layer 1 lies over the floor.
    void SetTile(int layer, int x, int y, int index) { GameMap().MapData.layers[layer][x][y] = Plain(index); }
    // The result of the lookup is dereferenced unchecked, so the id must be one that SetUp
    // created.
    Game_Event& Event(int id) { return *GameMap().FindEvent(id); }
    // Runs one command 124 and returns V1 (which starts at `start`).
    int Run(int32_t flags, int32_t a3, int32_t a4 = 0, int start = -12345, int mapEventId = -1) {
        // The default start, -12345, is a value no test expects, so a command that stores nothing
        // fails the check instead of passing by chance. V1 is overwritten on each call; operands
        // held in variables must use others, such as V7.
        SetVar(1, start);
        Game_Interpreter in;
        in.Setup({C(124, {V(1), flags, a3, a4}), End()}, mapEventId, -1, -1, -1);
        Frame(in);
        return Var(1);
    }
};

TEST_F(VariablePlusTest, AssignmentOperatorsTargetsAndClamp) {
    // System kind 14 (the calling map event's id) is the value.
    struct Case { int op, extra, start, value, expected; };
    // Sums and products are cut to 2,000,000,000 either way: 50000 * 100000 is 5,000,000,000,
    // which already exceeds 32 bits before the cut. Division truncates toward zero (-701 / 100 is
    // -7) and the remainder keeps the sign of the start (-701 % 100 is -1). Operators 6 and 7 take
    // the larger and the smaller, 8 stores the absolute value and ignores the start. Extra bit 1
    // narrows the limit to 999,999.
    const Case cases[] = {
        {0, 0, 7, 100, 100},
        {1, 0, 1999999990, 100, 2000000000},
        {2, 0, -1999999990, 100, -2000000000},
        {3, 0, 50000, 100000, 2000000000},
        {4, 0, 700, 0, 700},      // division by 0 counts as 1
        {4, 0, -701, 100, -7},
        {5, 0, 701, 0, 0},
        {5, 0, -701, 100, -1},
        {6, 0, 5, 100, 100},
        {7, 0, 5, 100, 5},
        {8, 0, 5, -100, 100},
        {9, 0, 5, 100, 5},         // stores nothing
        {15, 0, 5, 100, 5},
        {0, 1, 0, 2000000, 999999},
        {2, 1, 0, 2000000, -999999},
    };
    // The value travels as the interpreter's map event id, so it can be any number, negative ones
    // included, without such an event being on the map.
    for (const Case& c : cases)
        EXPECT_EQ(Run(Plus(3, c.op, c.extra), 14, 0, c.start, c.value), c.expected) << c.op << " " << c.start;

    // Indirect target: a held 5 names normal variable 5.
    SetVar(1, 5);
    // V5 starts at 1 and gains the event id 40, giving 41, while V1 keeps the 5 that names the
    // target.
    SetVar(5, 1);
    Game_Interpreter in;
    in.Setup({C(124, {V(1), Plus(3, 1, 0x10), 14}), End()}, 40, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(5), 41);
    EXPECT_EQ(Var(1), 5);
    // Categories outside 1..4 store nothing.
    EXPECT_EQ(Run(Plus(0), 14, 0, 3, 9), 3);
    EXPECT_EQ(Run(Plus(5), 14, 0, 3, 9), 3);
}

TEST_F(VariablePlusTest, CharacterValues) {
    Game_Player& p = GamePlayer();
    p.Direction = 4;
    p.MoveSpeed = 5;
    p.Opacity = 128;
    Event(5).PassThrough = 0;
    struct Case { const char* what; int x; int character, property, expected; };
    // The tile is halved first, truncating toward zero, and wrapped after: -1 gives tile 0, and -3
    // gives -1, which wraps to 19. Wrapping first would give 37 / 2 = 18. The half-tile value
    // wraps on 40, so -3 is 37. Character -2 is the player.
    const Case cases[] = {
        {"tile x of half-tile -1", -1, -2, 0, 0},
        {"tile x of half-tile -3", -3, -2, 0, 19},
        {"half-tile x", -3, -2, 2, 37},
        {"tile x", 9, -2, 0, 4},
        {"direction", 9, -2, 5, 4},
        {"id of the player", 9, -2, 10, -2},
        {"id of an event", 9, 5, 10, 5},
        {"event tile y", 9, 5, 1, 4},
        {"page of the player", 9, -2, 12, 0},
        {"page of an event", 9, 5, 12, 1},
        {"start kind of the player", 9, -2, 13, 0},
        {"move speed", 9, -2, 23, 5},
        {"opacity", 9, -2, 26, 128},
        {"pass-through (an event)", 9, 5, 27, 0},
        {"shadow number", 9, -2, 8, 0},
        {"no such character", 9, 77, 10, -1},
        {"property 31", 9, -2, 31, 0},
        {"open directions on the floor", 9, 5, 30, 15},
    };
    for (const Case& c : cases) {
        // Places the player anew for each case; the cases that ask about event 5 don't depend on
        // it.
        p.X = c.x;
        EXPECT_EQ(Run(Plus(1), c.character, c.property), c.expected) << c.what;
    }
    // Eight-direction games add the diagonals.
    GameDat().SetByte(2, 8);
    // The four sides make 15 and the diagonals add 16, 32, 64 and 128.
    EXPECT_EQ(Run(Plus(1), 5, 30), 255);
    // A wall to the right of event 5 (tile 4, 4) closes that side and both
    // diagonals through it.
    SetTile(1, 4, 4, kWall);
    // From 255 the right side (4) and its two diagonals (32 and 128) drop out, leaving 91. The
    // wall is on layer 1, so an upper tile closes the way although the floor below it is open.
    EXPECT_EQ(Run(Plus(1), 5, 30), 1 + 2 + 8 + 16 + 64);
    GameDat().SetByte(2, 4);
    EXPECT_EQ(Run(Plus(1), 5, 30), 15 - 4);
    // An erased event gives -1 for its page.
    Event(5).Erased = 1;
    // Erasing changes the page value but the event is still found: its id, read next, is still 5.
    EXPECT_EQ(Run(Plus(1), 5, 12), -1);
    EXPECT_EQ(Run(Plus(1), 5, 10), 5);
    // The character operand may come from a variable.
    SetVar(7, 9);
    // The operand is the address of V7, not a character number, and is replaced by the 9 held
    // there.
    EXPECT_EQ(Run(Plus(1), V(7), 10), 9);
}

TEST_F(VariablePlusTest, MapPositionValues) {
    const int T = varenv::TileSize();
    // Replaces the floor itself, so the terrain tag 7 is found on layer 0 and the tag of layer 1
    // stays 0. The counter below goes on layer 1 instead, over floor, which makes it the topmost
    // tile.
    SetTile(0, 6, 6, kWall);
    SetTile(1, 7, 7, kCounter);
    Event(5).X = 7;  // half-tile (7, 9) lies in tile (3, 4)
    Event(5).Y = 9;
    struct Case { const char* what; int x, y; int32_t flags; int expected; };
    // X and Y are tiles, half-tiles with the 0x20 flag, or screen pixels for the codes from 150 up
    // used here. Screen values name the middle of a cell: 3 * T + T / 2 for tile 3. The pixel row
    // 4 * T + T - 1 is in the lower half of tile row 4, hence half-tile 9. A missing layer gives 0
    // as a tile index but -1 as attributes, where an empty cell gives 0.
    const Case cases[] = {
        {"event at a tile", 3, 4, Position(1), 5},
        {"event at its half-tile", 7, 9, Position(1, true), 5},
        {"no event", 4, 4, Position(1), -1},
        {"empty layer 1", 2, 2, Position(6), 0},
        {"layer 0", 2, 2, Position(5), kFloor},
        {"topmost tile", 7, 7, Position(4), kCounter},
        {"topmost tile is layer 0", 2, 2, Position(4), kFloor},
        {"layer 3 missing", 2, 2, Position(24), 0},
        {"floor passes", 2, 2, Position(2), 0},
        {"wall blocks", 6, 6, Position(2), 1},
        {"an event blocks", 10, 10, Position(3), 0},
        {"terrain tag", 6, 6, Position(0), 7},
        {"terrain tag of layer 0", 6, 6, Position(8), 7},
        {"terrain tag of layer 1", 6, 6, Position(9), 0},
        {"attributes", 7, 7, Position(18), 1 | 16},
        {"attributes of an empty cell", 7, 7, Position(19), 0},
        {"attributes, layer 3 missing", 7, 7, Position(28), -1},
        {"counter", 7, 7, Position(21), 1},
        {"no counter", 2, 2, Position(21), 0},
        {"open floor", 2, 2, Position(20), 15},
        {"wall", 6, 6, Position(20), 0},
        {"beside the wall", 5, 6, Position(20), 15 - 4},
        {"stack of the floor", 2, 2, Position(30), 15},
        {"stack of the wall", 6, 6, Position(30), 0},
        {"autotile without a renderer", 2, 2, Position(11), -1},
        {"screen x", 3, 4, Position(22), 3 * T + T / 2},
        {"screen y", 3, 4, Position(23), 4 * T + T / 2},
        {"screen x of a half-tile", 3, 4, Position(22, true), 3 * T / 2 + T / 4},
        {"tile under a point", 3 * T + 2, 4 * T + 5, Position(152), 3},
        {"tile row under a point", 3 * T + 2, 4 * T + 5, Position(153), 4},
        {"half-tile under a point", 3 * T + 2, 4 * T + T - 1, Position(155), 9},
        {"map pixel", 3 * T + 2, 4 * T + 5, Position(161), 3 * T + 2},
        {"code 31", 2, 2, Position(31), 0},
        {"code 200", 2, 2, Position(200), 0},
        {"no picture under a point", 5, 5, Position(156), -2000000000},
        {"no picture under a point, list order", 5, 5, Position(157), -2000000000},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.flags, c.x, c.y), c.expected) << c.what;

    // The point search: event 9 stands at tile (10, 10); only the lower half
    // of its cell counts unless it is tall.
    const int ex = Event(9).DrawnX / 4, ey = Event(9).DrawnY / 4;
    EXPECT_EQ(Run(Position(150), ex + 1, ey + T - 1), 9);
    EXPECT_EQ(Run(Position(150), ex + 1, ey + 1), -1);
    Event(9).Tall = 1;
    EXPECT_EQ(Run(Position(150), ex + 1, ey + 1), 9);
    // One pixel left of the cell misses even a tall event.
    EXPECT_EQ(Run(Position(151), ex - 1, ey + 1), -1);
    Event(9).Erased = 1;
    // Tall is still set and the same point hit just before, so the miss comes from the erasing
    // alone.
    EXPECT_EQ(Run(Position(150), ex + 1, ey + 1), -1);

    // Old-format numbering: tile indexes of 32 and up lose 16.
    GameDat().optionFlag = 0;
    EXPECT_EQ(Run(Position(5), 2, 2), kFloor - 16);
}

TEST_F(VariablePlusTest, PositionOutsideTheMapIsReportedOnceInTestPlay) {
    // The report is held back after the first one, and that state outlives a test, so it is
    // cleared before counting.
    interp::ResetPositionRangeReport();
    TestPlayMode = 1;
    const int before = ErrorCount();
    // The last tile of the 20 by 15 map, still inside.
    EXPECT_EQ(Run(Position(5), 19, 14), kFloor);
    EXPECT_EQ(ErrorCount(), before);
    EXPECT_EQ(Run(Position(5), 20, 3), kFloor);  // wraps, still read
    EXPECT_EQ(ErrorCount(), before + 1);
    EXPECT_NE(ErrorLog().find("X 20 Y 3"), std::string::npos) << ErrorLog();
    EXPECT_NE(ErrorLog().find("X 19"), std::string::npos);
    // A different bad position adds no box: the report is once for all positions, not once for
    // each.
    Run(Position(5), -1, 3);
    EXPECT_EQ(ErrorCount(), before + 1);
    // With half-tiles the limit doubles; screen points are never reported.
    interp::ResetPositionRangeReport();
    // (39, 29) is the last half-tile of the map. The reset before it matters: without it the
    // silence would only show that the report had been used up.
    Run(Position(5, true), 39, 29);
    Run(Position(152), 5000, 5000);
    EXPECT_EQ(ErrorCount(), before + 1);
    TestPlayMode = 0;
    interp::ResetPositionRangeReport();
}

TEST_F(VariablePlusTest, PictureValues) {
    Game_PictureList& list = Pictures();
    // Gaps between the numbers leave something to find for the neighbour searches of properties 36
    // and 37.
    for (int n : {3, 7, 12}) {
        Game_Picture p;
        p.number = n;
        list.pictures.push_back(p);
    }
    list.RebuildIndex();
    struct Case { int number, property, expected; };
    // Property 36 gives the nearest lower picture number in the list and 37 the nearest higher,
    // whether or not the given number exists: 50 gives 12 and 8 gives 12. Where there is no
    // neighbour the given number comes back, as with 1 for 36. Other properties of a missing
    // picture have their own defaults, -1 for 4 and 0 for 9.
    const Case cases[] = {
        {7, 36, 3}, {3, 36, 3}, {1, 36, 1}, {50, 36, 12},
        {7, 37, 12}, {12, 37, 12}, {8, 37, 12}, {50, 37, 50}, {1, 37, 3},
        {5, 9, 0}, {5, 4, -1}, {50, 9, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(Plus(4), c.number, c.property), c.expected) << c.number << "/" << c.property;
    EXPECT_EQ(Run(Plus(4), 7, 4), list.Find(7)->GetProperty(4));
    list.pictures.clear();
    // With no pictures left both searches fall back to the given number.
    list.RebuildIndex();
    EXPECT_EQ(Run(Plus(4), 7, 36), 7);
    EXPECT_EQ(Run(Plus(4), 7, 37), 7);
    EXPECT_EQ(Run(Plus(4), 7, 5), -1);
}

TEST_F(VariablePlusTest, SystemValues) {
    // Sound ids from 100 up stand for sounds played by file name and read as -1, while 4 below
    // reads as itself.
    RunState().reservedSoundRows[SOUND_BGS] = 100;
    LiveGameState().selectedBgsChannel = 2;
    GameDat().SetByte(17, 105);
    GameMap().ZoomPercent = 150;
    struct Case { const char* what; int kind, expected; };
    // The case of the unused channel needs channel 2 to have no id yet, so it has to run before
    // the assignments further down.
    const Case cases[] = {
        {"map id", 0, 0},
        {"no music", 1, -1},
        {"background sound channel never used", 2, 0},
        {"map width", 15, 20},
        {"map height", 16, 15},
        {"common event id", 17, -1},
        {"main interpreter idle", 18, -1},
        {"main interpreter idle, line", 19, -1},
        {"language of code-page slot 5", 24, 2},
        {"tile set", 25, 2},
        {"event count", 26, 2},
        {"zoom", 31, 150},
        {"no event under the mouse", 13, -1},
        {"kind 36", 36, 0},
        {"kind -1", -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(Plus(3), c.kind), c.expected) << c.what;
    BgsChannelIds[2] = -1;
    EXPECT_EQ(Run(Plus(3), 2), -1);
    BgsChannelIds[2] = 4;
    EXPECT_EQ(Run(Plus(3), 2), 4);
    BgsChannelIds[2] = 100;  // a sound played by file name
    EXPECT_EQ(Run(Plus(3), 2), -1);
    BgsChannelIds.clear();
    // The kind is literal, never read through a variable.
    SetVar(3, 15);
    // V3 holds 15, the kind for the map width; reading through it would give 20 instead of 0.
    EXPECT_EQ(Run(Plus(3), V(3)), 0);
}

TEST_F(VariablePlusTest, NoMapAndZeroZoomNeverDivideByZero) {
    // A zoom of 0 would be the divisor when a screen point is turned into a map point. The
    // searches then find no event (-1) and the tile is 0.
    GameMap().ZoomPercent = 0;
    EXPECT_EQ(Run(Position(150), 5, 5), -1);
    EXPECT_EQ(Run(Position(152), 5, 5), 0);
    EXPECT_EQ(Run(Plus(3), 13), -1);  // the event under the mouse
    EXPECT_EQ(Run(Plus(3), 30), -1);
    // Back to a normal zoom, so the checks below test the empty map size alone.
    GameMap().ZoomPercent = 100;
    GameMap().MapData.header.width = 0;
    GameMap().MapData.header.height = 0;
    GamePlayer().X = 5;
    // With a width of 0 there is nothing to wrap on: half-tile 5 is simply halved to tile 2, and
    // the half-tile value stays 5.
    EXPECT_EQ(Run(Plus(1), -2, 0), 2);
    EXPECT_EQ(Run(Plus(1), -2, 2), 5);
    EXPECT_EQ(Run(Plus(1), -2, 30), 0);
    EXPECT_EQ(Run(Position(1), 3, 4), -1);
    EXPECT_EQ(Run(Position(150), 3, 4), -1);
    EXPECT_EQ(Run(Position(5), 3, 4), 0);
    EXPECT_EQ(Run(Plus(3), 15), 0);
    EXPECT_EQ(Run(Plus(3), 13), -1);
    // |v| of the smallest value saturates.
    EXPECT_EQ(Run(Plus(3, 8), 14, 0, 0, INT32_MIN), INT32_MAX);
}

// Runs without the fixture, so it resets the game data itself, before and after.
TEST(TileIndexConversion, OldAndNewNumbering) {
    ResetGameDat();
    GameDat().optionFlag = 0;
    struct Case { int index, direction, expected; };
    // Direction 1 adds 16 to indexes from 16 up; -1 takes 16 off those from 32 up and gives -1 for
    // 16 to 31, which have no old counterpart; 0 changes nothing. The addition wraps at the top:
    // INT32_MAX + 16 is INT32_MIN + 15.
    const Case oldFormat[] = {{15, 1, 15}, {16, 1, 32}, {40, -1, 24}, {20, -1, -1}, {5, -1, 5}, {40, 0, 40}, {31, -1, -1}, {32, -1, 16},
                              {INT32_MAX, 1, INT32_MIN + 15}, {INT32_MIN, -1, INT32_MIN}};
    for (const Case& c : oldFormat)
        EXPECT_EQ(interp::ConvertTileIndex(c.index, c.direction), c.expected) << c.index << "," << c.direction;
    GameDat().SetInt16(15, 230);
    EXPECT_EQ(interp::ConvertTileIndex(16, 1), 32);  // version 230 but not UTF-8 data: still converts
    GameDat().optionFlag = 1;
    for (const Case& c : oldFormat) EXPECT_EQ(interp::ConvertTileIndex(c.index, c.direction), c.index);
    // The flag alone isn't enough either: at 229 the index 40 is converted to 24 again. Indexes
    // pass unchanged when both conditions hold.
    GameDat().SetInt16(15, 229);
    EXPECT_EQ(interp::ConvertTileIndex(40, -1), 24);
    ResetGameDat();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
