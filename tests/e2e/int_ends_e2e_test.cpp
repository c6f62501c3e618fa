// End to end: numbers at the ends of the int range where the player doubles
// tiles into half tiles or multiplies counts: the position values of the
// variable operation plus, the player's transfer (in tiles and by the
// position list), an erase fade of ten million frames and a map zoom over a
// million frames. Each answers as the furthest place or count that fits
// would, and the run goes on (the sanitizer build stops at any overflow).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kCharacterValue = 1 << 12;
constexpr int kPositionValue = 2 << 12;
constexpr int kSystemValue = 3 << 12;

json Cmd(int code, std::vector<int> args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}
// var = value, the value taken as a number whatever its size (not as an address).
json Set(int var, int value) { return Cmd(121, {var, value, 0, 4 | 8}); }
// The position value `code` at (V(xVar), V(yVar)) into `target`.
json PositionValue(int target, int code, bool half, int xVar, int yVar) {
    return Cmd(124, {target, kPositionValue | (code << 16) | (half ? 0x20 : 0), V(xVar), V(yVar)});
}

class IntEndsE2E : public e2e::PlayerTest {
protected:
    // Map 0 (10 x 8): a wall border (tile 1, terrain tag 7, closed) round open
    // floor (tile 0, terrain tag 3); event 0 at (7, 5). The player starts at
    // (2, 2). `positions` are the rows of the position list (type 7).
    fs::path Build(const json& commands, const json& positions = json::array()) {
        json flags = json::array(), tags = json::array();
        for (int i = 0; i < 40; ++i) {
            flags.push_back(i == 33 ? 15 : 0);
            tags.push_back(i == 33 ? 7 : 3);
        }
        json events = json::array({{{"id", 0}, {"name", "Box"}, {"x", 7}, {"y", 5},
                                     {"pages", {{{"start", 0}, {"commands", json::array()}}}}}});
        json maps = json::array(
            {{{"id", 0}, {"width", 10}, {"height", 8}, {"layers", e2e::WalledRoomLayers(10, 8)}, {"events", events}}});
        json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps"}, 20);
        json rows = json::array();
        for (const auto& p : positions) rows.push_back({{"name", "place"}, {"values", p}});
        systemTypes[7] = {{"name", "Positions"},
                          {"items", {{{"name", "Map"}}, {{"name", "X"}}, {{"name", "Y"}}}},
                          {"data", rows}};
        json list = commands;
        list.push_back(Set(V(0), 1));
        json d = {{"basic", {{"title", "Ends"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", {{"2", 4}, {"36", 3}}},
                             {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}, {"tags", tags}}}}}},
                  {"variables", {{"normal", 2000}}},
                  {"maps", maps},
                  {"commonEvents", json::array({{{"name", "Go"}, {"startKind", 1}, {"conditionVar", V(0)},
                                                 {"comparison", 2}, {"conditionValue", 0}, {"commands", list}}})},
                  {"databases", {{"system", {{"types", systemTypes}}},
                                 {"user", {{"types", json::array({{{"name", "U"}}})}}},
                                 {"variable", {{"types", json::array({{{"name", "V"}}})}}}}}};
        return WriteGame(d);
    }
    static int Var(const json& d, int n) { return d["normalVariables"][static_cast<size_t>(n)].get<int>(); }
};

// Every map-position value at positions whose half tiles pass the int range
// (both ends, whole and half tiles) answers as the furthest position that
// fits: a place outside the map. The screen-point values take the same
// numbers as screen coordinates and answer without overflow.
TEST_F(IntEndsE2E, PositionValuesPastTheIntRangeAnswerAsTheFurthestPositionThatFits) {
    constexpr int kFurthestHalf = INT_MAX - 8, kFurthestTile = kFurthestHalf / 2;
    struct Place {
        bool half;
        int x, y;        // asked
        int fitX, fitY;  // the furthest that fits
    } places[] = {
        {false, 1 << 30, 2, kFurthestTile, 2},
        {false, INT_MAX, INT_MAX, kFurthestTile, kFurthestTile},
        {false, INT_MIN, INT_MIN, -kFurthestTile, -kFurthestTile},
        {false, 3, -(1 << 30), 3, -kFurthestTile},
        {true, INT_MAX, 4, kFurthestHalf, 4},
        {true, INT_MIN, INT_MAX, -kFurthestHalf, kFurthestHalf},
    };
    const int mapCodes[] = {0, 2, 3, 8, 9, 10, 20};
    const int screenCodes[] = {150, 151, 152, 153, 154, 155, 156, 157, 158, 161, 162};
    json script = json::array();
    int slot = 100;
    for (const Place& p : places) {
        script.push_back(Set(V(10), p.x));
        script.push_back(Set(V(11), p.y));
        script.push_back(Set(V(12), p.fitX));
        script.push_back(Set(V(13), p.fitY));
        for (int code : mapCodes) {
            script.push_back(PositionValue(V(slot), code, p.half, 10, 11));
            script.push_back(PositionValue(V(slot + 1), code, p.half, 12, 13));
            slot += 2;
        }
        for (int code : screenCodes) script.push_back(PositionValue(V(slot++), code, p.half, 10, 11));
    }
    const json d = RunWithInput(Build(script), 10, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    ASSERT_EQ(Var(d, 0), 1);  // the script ran to its end
    slot = 100;
    for (const Place& p : places) {
        for (int code : mapCodes) {
            EXPECT_EQ(Var(d, slot), Var(d, slot + 1))
                << "code " << code << " at " << p.x << ", " << p.y << (p.half ? " (half tiles)" : "");
            slot += 2;
        }
        slot += static_cast<int>(std::size(screenCodes));
    }
}

// A text picture placed at the int ends and drawn at a huge zoom, turned and
// not, centred and not: every glyph's place lies past the int range, and the
// frames go on drawing it (nothing lands on the screen).
TEST_F(IntEndsE2E, ATextPictureAtTheIntEndsIsDrawnWithoutOverflow) {
    struct Row {
        int x, y, zoom, angle, anchor;
    } rows[] = {
        {INT_MAX, INT_MAX, 1 << 30, 450, 0},
        {INT_MAX, INT_MAX, INT_MAX, 1800, 1},
        {INT_MIN, INT_MAX, 1 << 30, 0, 0},
        {INT_MAX, INT_MIN, INT_MAX, 0, 1},
    };
    json script = json::array();
    int number = 1;
    for (const Row& r : rows) {
        script.push_back(Set(V(40), r.x));
        script.push_back(Set(V(41), r.y));
        script.push_back(Set(V(42), r.zoom));
        script.push_back(Set(V(43), r.angle));
        script.push_back(Cmd(150, {0x20 | (r.anchor << 12), number++, 0, 1, 1, 1, 255, V(40), V(41), V(42), V(43), 0,
                                   6579300, 0},
                             {"<C>Ends\\sh+\\r[int,range]\\f[64]W\nof the line"}));
    }
    script.push_back(Cmd(180, {3}));
    const json d = RunWithInput(Build(script), 12, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    EXPECT_EQ(Var(d, 0), 1);
}

// The player's transfer to a tile past the int range in half tiles, and to
// one the position list names, lands where a transfer far past the map's
// edge lands: clamped into the map, with the box that says so.
TEST_F(IntEndsE2E, ATransferPastTheIntRangeIsClampedAsOneFarPastTheMap) {
    struct Case {
        const char* what;
        bool byList;
        int x, y;
    } cases[] = {
        {"in tiles", false, 1 << 30, 2},
        {"in tiles, both", false, INT_MAX, INT_MAX},
        {"by the position list", true, 1 << 30, 1 << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto transfer = [&](int x, int y) {
            json steps = json::array({Set(V(20), x), Set(V(21), y)});
            steps.push_back(c.byList ? Cmd(130, {-10001, 1, 0, 0}) : Cmd(130, {-1, V(20), V(21), -1}));
            return steps;
        };
        json script = json::array();
        for (const json& s : transfer(c.x, c.y)) script.push_back(s);
        script.push_back(Cmd(124, {V(1), kCharacterValue, -2, 2}));  // the player's half-tile x and y
        script.push_back(Cmd(124, {V(2), kCharacterValue, -2, 3}));
        // The same place far past the map's edge on the axes past the int range.
        for (const json& s : transfer(c.x == 1 << 30 || c.x == INT_MAX ? 100000 : c.x,
                                      c.y == 1 << 30 || c.y == INT_MAX ? 100000 : c.y))
            script.push_back(s);
        script.push_back(Cmd(124, {V(3), kCharacterValue, -2, 2}));
        script.push_back(Cmd(124, {V(4), kCharacterValue, -2, 3}));
        const json positions = json::array({json::array({0, 1, 1}), json::array({0, V(20), V(21)})});
        const json d = RunWithInput(Build(script, positions), 20, "");
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        ASSERT_EQ(Var(d, 0), 1);
        EXPECT_EQ(Var(d, 1), Var(d, 3));
        EXPECT_EQ(Var(d, 2), Var(d, 4));
        EXPECT_GE(d["errorLog"].size(), 2u) << d["errorLog"].dump();  // each transfer's clamp box
    }
}

// Counts past what a product with them fits in: an erase fade of ten million
// frames starts at the event's full opacity; a zoom of a million frames whose
// centre moves a million pixels moves it one pixel a frame.
TEST_F(IntEndsE2E, LongFadesAndZoomsMoveByTheirShareOfTheWay) {
    const json script = json::array({
        Set(V(30), 10000000),
        Cmd(173, {0, V(30)}),                             // erase event 0 over ten million frames
        Cmd(290, {2, 0, 0, 0, 0, 0, 200}),                // zoom to 200 % at (0, 0) at once
        Set(V(31), 1000000),
        Cmd(290, {2, V(31), 0, 0, V(31), 0, 200}),        // the centre to (1,000,000, 0) over a million frames
        Cmd(180, {3}),                                    // three frames
        Cmd(124, {V(1), kCharacterValue, 0, 26}),         // event 0's opacity
        Cmd(124, {V(2), kSystemValue, 32}),               // the zoom centre's x
        Cmd(124, {V(3), kSystemValue, 31}),               // the zoom percent
    });
    const json d = RunWithInput(Build(script), 12, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    ASSERT_EQ(Var(d, 0), 1);
    EXPECT_GE(Var(d, 1), 250);
    EXPECT_LE(Var(d, 1), 255);
    EXPECT_GE(Var(d, 2), 1);
    EXPECT_LE(Var(d, 2), 5);
    EXPECT_EQ(Var(d, 3), 200);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
