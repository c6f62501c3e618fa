// End to end: numbers at the ends of the int range where the player doubles
// tiles into half tiles or multiplies counts: the position values of the
// variable operation plus, the player's transfer (in tiles and by the
// position list), an erase fade of ten million frames and a map zoom over a
// million frames. Each answers as the furthest place or count that fits
// would, and the run goes on (the sanitizer build stops at any overflow).
// The table at the end plays one command each with a number at an end of the
// range (picture frames, sound fades, screen places under a shake, route
// jumps, route steps on variables) and checks what it answers.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kCharacterValue = 1 << 12;
constexpr int kPositionValue = 2 << 12;
constexpr int kSystemValue = 3 << 12;
constexpr int kPictureValue = 4 << 12;

json Cmd(int code, std::vector<int> args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}
// var = value, the value taken as a number whatever its size (not as an address).
json Set(int var, int value) { return Cmd(121, {var, value, 0, 4 | 8}); }
// var = value exactly: the variable operation holds its results to ±2e9, a
// number variable set from a text takes any int.
json SetExact(int var, int value) { return Cmd(122, {var, 0, 0}, {std::to_string(value)}); }
// The position value `code` at (V(xVar), V(yVar)) into `target`.
json PositionValue(int target, int code, bool half, int xVar, int yVar) {
    return Cmd(124, {target, kPositionValue | (code << 16) | (half ? 0x20 : 0), V(xVar), V(yVar)});
}

class IntEndsE2E : public e2e::PlayerTest {
protected:
    // Map 0 (10 x 8): a wall border (tile 1, terrain tag 7, closed) round open
    // floor (tile 0, terrain tag 3); event 0 at (7, 5). The player starts at
    // (2, 2). `positions` are the rows of the position list (type 7). The
    // event shows "CharaChip/k.png"; the game also holds "Picture/p.png", music
    // row 0 ("BGM/a.wav") and background-sound row 0 ("BGS/b.wav"). `loop` is
    // the map's loop setting (1 across, 2 up and down, 3 both); `bytes` go into
    // the basic data beside bytes 2 and 36; `extraEvents` onto the map beside event 0.
    fs::path Build(const json& commands, const json& positions = json::array(), int loop = 0,
                   const json& bytes = json::object(), const json& extraEvents = json::array()) {
        json flags = json::array(), tags = json::array();
        for (int i = 0; i < 40; ++i) {
            flags.push_back(i == 33 ? 15 : 0);
            tags.push_back(i == 33 ? 7 : 3);
        }
        json events = json::array({{{"id", 0}, {"name", "Box"}, {"x", 7}, {"y", 5},
                                     {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0},
                                                 {"commands", json::array()}}}}}});
        for (const json& e : extraEvents) events.push_back(e);
        json maps = json::array(
            {{{"id", 0}, {"width", 10}, {"height", 8}, {"layers", e2e::WalledRoomLayers(10, 8)}, {"events", events}}});
        json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps"}, 20);
        json rows = json::array();
        for (const auto& p : positions) rows.push_back({{"name", "place"}, {"values", p}});
        if (loop != 0)
            systemTypes[0] = {{"name", "Maps"},
                              {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}}, {{"name", "BGS"}},
                                         {{"name", "Loop"}}}},
                              {"data", {{{"name", "m"}, {"values", {"MapData/Map000.mps", -1, -1, loop}}}}}};
        systemTypes[1] = e2e::SoundDbType("BGM/a.wav");
        systemTypes[2] = e2e::SoundDbType("BGS/b.wav");
        systemTypes[7] = {{"name", "Positions"},
                          {"items", {{{"name", "Map"}}, {{"name", "X"}}, {{"name", "Y"}}}},
                          {"data", rows}};
        json list = commands;
        list.push_back(Set(V(0), 1));
        json basicBytes = {{"2", 4}, {"36", 3}};
        for (auto it = bytes.begin(); it != bytes.end(); ++it) basicBytes[it.key()] = it.value();
        json d = {{"basic", {{"title", "Ends"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", basicBytes},
                             {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}, {"tags", tags}}}}}},
                  {"variables", {{"normal", 2000}}},
                  {"maps", maps},
                  {"images", json::array({{{"file", "Data/CharaChip/k.png"}, {"style", "chips"}, {"sheetKind", 0},
                                           {"directions", 4}, {"cellWidth", 16}, {"cellHeight", 16}},
                                          {{"file", "Data/Picture/p.png"}, {"style", "solid"}, {"columns", 1},
                                           {"rows", 1}, {"cellWidth", 16}, {"cellHeight", 16}}})},
                  {"sounds", json::array({{{"file", "Data/BGM/a.wav"}, {"ms", 500}},
                                          {{"file", "Data/BGS/b.wav"}, {"ms", 500}}})},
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

// One command with a number at an end of the int range: the script (run
// once, V0 set after it), the frames played, and what it answers (each
// variable within its bounds), on a map of that loop setting.
struct EndRow {
    const char* what;
    json script;
    int frames;
    std::vector<std::array<int, 3>> bounds;  // variable, least, most
    int loop = 0;
    json bytes = json::object();  // of the basic data
    json events = json::array();  // beside event 0
};

json Wait(int frames) { return Cmd(180, {frames}); }
// Picture 1 as a 16 x 16 square (or the image "Picture/p.png") at (x, y) over `frames`.
json ShowSquare(int frames, int x, int y, bool image = false) {
    return Cmd(150, {image ? 0 : 3 << 4, 1, frames, 16, 16, 1, 255, x, y, 100, 0, 0, 6579300, 0},
               {image ? "Picture/p.png" : "<SQUARE>"});
}
json MovePicture(int frames, int x, int y) {
    return Cmd(150, {1, 1, frames, 16, 16, 1, 255, x, y, 100, 0, 0, 6579300, 0});
}
// Picture 1's four corners moved to the 16 x 16 square at (x, y) over `frames`.
json MoveCorners(int frames, int x, int y) {
    std::vector<int> a = {1 | 1 << 26, 1, frames, 16, 16, 1, 255, x, y, 100, 0, 0, 6579300, 0};
    a.resize(19, 0);
    for (int v : {x + 16, y, x, y + 16, x + 16, y + 16}) a.push_back(v);
    return Cmd(150, a);
}
json PictureValue(int target, int property) { return Cmd(124, {target, kPictureValue, 1, property}); }
// Sound command flags (the kind in bits 4-7, where the id comes from in bits 24-27).
constexpr int kBgs = 1 << 4, kByRead = 1 << 24, kByFile = 2 << 24, kStop = 3 << 24;
json Sound(int flags, int fade, int read = 0) { return Cmd(140, {flags, fade, read, 0, 0, 0, 0, 0, 0}); }
json SoundFile(int flags, int fade, const char* file) {
    return Cmd(140, {flags | kByFile, fade, 0, 0, 0, 0, 0, 0, 0}, {file});
}
// Event 0's property (290 kind 1, the character rows) to `value`.
json EventEffect(int row, int value) { return Cmd(290, {1 | row << 4, 0, 0, 0, value}); }
json EventValue(int target, int code) { return Cmd(124, {target, kCharacterValue, 0, code}); }
// Event 0 walks `steps` (a jump that cannot be made is passed over).
json Route(const json& steps) {
    json r = Cmd(201, {0});
    r["route"] = {{"options", {0, 3, 3, 0, 0, 2}}, {"steps", steps}};
    return r;
}
json Step(int code, std::vector<int> args) { return {{"code", code}, {"args", args}}; }

std::vector<EndRow> EndRows() {
    std::vector<EndRow> rows;
    // Frames of -2^31 move the picture at once, as -1 frames do: the move's
    // place at once and no frames left, also when a move meets a show or a
    // move of such frames under way.
    rows.push_back({"picture shown and moved over -2^31 frames",
                    {SetExact(V(40), INT_MIN), ShowSquare(V(40), 0, 0), MovePicture(V(40), 100, 100), Wait(3),
                     PictureValue(V(41), 0), PictureValue(V(42), 33), MovePicture(V(40), 50, 60),
                     PictureValue(V(43), 1), Wait(2), PictureValue(V(44), 33)},
                    10,
                    {{V(41), 100, 100}, {V(42), -1, -1}, {V(43), 60, 60}, {V(44), -1, -1}}});
    rows.push_back({"picture corners moved over -2^31 frames",
                    {SetExact(V(40), INT_MIN), ShowSquare(V(40), 0, 0, true), MoveCorners(V(40), 100, 100),
                     Wait(3), PictureValue(V(41), 13), PictureValue(V(42), 33)},
                    10,
                    {{V(41), 100, 100}, {V(42), -1, -1}}});
    rows.push_back({"picture erased over -2^31 frames",
                    {SetExact(V(40), INT_MIN), ShowSquare(0, 0, 0), Cmd(150, {2, 1, V(40)}), Wait(3),
                     PictureValue(V(41), 9)},
                    10,
                    {{V(41), 0, 0}}});
    // A show over -2^31 frames met by another show of the same picture in the
    // same frame: the first ends at once, and the second glides from it,
    // seen all the way (a shape, an image by its corners, a text).
    {
        auto show = [](int kind, int n, int frames, int x) {
            std::vector<int> a = {kind, n, frames, 16, 16, 1, 255, x, 0, 100, 0, 0, 6579300, 0};
            if (kind & 1 << 26) {
                a.resize(20, 0);
                for (int v : {x + 16, 0, x, 16, x + 16, 16}) a.push_back(v);
            }
            const int source = kind >> 4 & 15;
            return Cmd(150, a, {source == 2 ? "text" : source == 3 ? "<SQUARE>" : "Picture/p.png"});
        };
        json script = json::array({SetExact(V(40), INT_MIN)});
        const int kinds[] = {3 << 4, 1 << 26, 2 << 4};
        for (int n = 1; n <= 3; ++n) {
            script.push_back(show(kinds[n - 1], n, V(40), 0));
            script.push_back(show(kinds[n - 1], n, 600, 300));
        }
        script.push_back(Wait(3));
        for (int n = 1; n <= 3; ++n) {
            script.push_back(Cmd(124, {V(40 + n), kPictureValue, n, 5}));
            script.push_back(Cmd(124, {V(43 + n), kPictureValue, n, 33}));
        }
        rows.push_back({"picture shown twice in a frame, first over -2^31 frames",
                        script,
                        10,
                        {{V(41), 255, 255}, {V(42), 255, 255}, {V(43), 255, 255},
                         {V(44), 590, 600}, {V(45), 590, 600}, {V(46), 590, 600}},
                        0,
                        {{"35", 1}}});
    }
    // Fades of 2^31-1 frames: music and background sounds by row, by a row
    // that holds nothing, by an id below -1 and by file, stopped and started
    // again while such a fade runs.
    rows.push_back({"music and background sounds faded over 2^31-1 frames",
                    {SetExact(V(50), INT_MAX), SetExact(V(51), INT_MIN), Sound(0, V(50)), Wait(2),
                     Sound(kStop, V(50)), Sound(0, V(50)), Sound(5 << 8, V(50)), Sound(100 << 8, V(50)),
                     Sound(kByRead, V(50), V(51)), Wait(2), SoundFile(0, V(50), "BGM/a.wav"),
                     SoundFile(0, V(50), "BGM/a.wav"), Wait(2),
                     Sound(kBgs, V(50)), Wait(2), Sound(kBgs | kStop, V(50)), Sound(kBgs, V(50)),
                     Sound(kBgs | 5 << 8, V(50)), Sound(kBgs | 100 << 8, V(50)),
                     Sound(kBgs | kByRead, V(50), V(51)), Wait(2), SoundFile(kBgs, V(50), "BGS/b.wav"),
                     SoundFile(kBgs, V(50), "BGS/b.wav"), Wait(2)},
                    30,
                    {}});
    // The event's screen place at the int ends (its height at -2^31 and
    // 2^31-1) under the strongest shake of the map: properties 28 and 29 stay
    // at that end, and the event is drawn (off the screen) every frame.
    {
        json script = {Cmd(280, {15 | 15 << 4, 99999}), SetExact(V(60), INT_MIN), EventEffect(6, V(60))};
        for (int i = 0; i < 4; ++i) {
            script.push_back(Wait(1));
            script.push_back(EventValue(V(61 + i), 29));
        }
        script.push_back(SetExact(V(60), INT_MAX));
        script.push_back(EventEffect(6, V(60)));
        for (int i = 0; i < 4; ++i) {
            script.push_back(Wait(1));
            script.push_back(EventValue(V(65 + i), 29));
        }
        script.push_back(EventValue(V(69), 28));
        std::vector<std::array<int, 3>> bounds;
        for (int i = 0; i < 4; ++i) {
            bounds.push_back({V(61 + i), 1 << 30, INT_MAX});
            bounds.push_back({V(65 + i), INT_MIN, -(1 << 30)});
        }
        bounds.push_back({V(69), -(1 << 20), 1 << 20});
        // Byte 0 (the tile size, 32 also when 0) scales the shake's offset.
        rows.push_back({"screen place of an event at the int ends under a shake", script, 20, bounds, 0,
                        {{"0", 32}}});
    }
    // Route jumps by steps (code 21, half tiles of two) and to a tile (code
    // 62) past the int range. On a map that does not loop the place lies off
    // the map: the jump is not made. On a looping map, passing through, the
    // event lands where the place wraps to on the map (20 x 16 half tiles).
    // Steps toward such a tile then go as toward any tile that way.
    for (bool looping : {false, true}) {
        // Each jump ends (within 40 frames) before the next route starts.
        auto route = [](int code, int a, int b) { return Route(json::array({Step(code, {a, b})})); };
        json script = {Set(V(70), 1500000001), SetExact(V(71), INT_MAX), SetExact(V(72), INT_MIN),
                       EventEffect(18, 1), EventEffect(13, 1), route(21, V(70), V(70)), Wait(60), EventValue(V(73), 2),
                       EventValue(V(74), 3), route(62, V(71), V(72)), Wait(60), EventValue(V(75), 2),
                       EventValue(V(76), 3), route(21, V(72), V(71)), Wait(60), EventValue(V(77), 2),
                       EventValue(V(78), 3),
                       // Steps toward that tile and toward a character of that id.
                       Route(json::array({Step(54, {V(71), V(72)}), Step(53, {V(71)})})), Wait(30)};
        // From (14, 10): 3,000,000,002 half tiles on each axis wrap to (16, 12);
        // tile (2^31-1, -2^31) is half tile (4294967294, -4294967296): (14, 0);
        // -2^32 and 2^32-2 half tiles from there: (18, 14).
        const std::vector<std::array<int, 3>> bounds =
            looping ? std::vector<std::array<int, 3>>{{V(73), 16, 16}, {V(74), 12, 12}, {V(75), 14, 14},
                                                      {V(76), 0, 0},   {V(77), 18, 18}, {V(78), 14, 14}}
                    : std::vector<std::array<int, 3>>{{V(73), 14, 14}, {V(74), 10, 10}, {V(75), 14, 14},
                                                      {V(76), 10, 10}, {V(77), 14, 14}, {V(78), 10, 10}};
        rows.push_back({looping ? "route jumps past the int range on a looping map"
                                : "route jumps past the int range off a map",
                        script, 260, bounds, looping ? 3 : 0});
    }
    // Path steps (codes 59-61) to tiles past the int range in half tiles:
    // no path leads there, so the event stays where it stands.
    rows.push_back({"path steps to tiles past the int range",
                    {SetExact(V(82), INT_MAX), SetExact(V(83), INT_MIN), EventEffect(18, 1),
                     Route(json::array({Step(59, {V(82), V(83)}), Step(60, {V(83), V(82)}),
                                        Step(61, {V(82), V(82)})})),
                     Wait(30), EventValue(V(84), 2), EventValue(V(85), 3)},
                    40,
                    {{V(84), 14, 14}, {V(85), 10, 10}}});
    // Route steps on variables at the int ends: the sum of step 55 is held to
    // ±2,000,000,000, as the variable operation's sum is; step 28 copies any
    // int as it stands.
    rows.push_back({"route steps adding and copying variables at the int ends",
                    {Set(V(90), 1500000000), Set(V(91), 1500000000), Set(V(92), -1500000000),
                     Set(V(93), -1500000000), SetExact(V(94), INT_MAX), SetExact(V(95), INT_MIN),
                     SetExact(V(96), INT_MIN), SetExact(V(98), INT_MAX),
                     Route(json::array({Step(55, {V(90), V(91)}), Step(55, {V(92), V(93)}), Step(55, {V(94), V(95)}),
                                        Step(55, {V(96), V(96)}), Step(28, {V(97), V(98)})})),
                     Wait(30)},
                    40,
                    {{V(90), 2000000000, 2000000000},
                     {V(92), -2000000000, -2000000000},
                     {V(94), -1, -1},
                     {V(96), -2000000000, -2000000000},
                     {V(97), INT_MAX, INT_MAX}}});
    // A jump of 16 million half tiles across a map that loops across: from
    // its 220th frame or so its arc lifts the event past the top of the int
    // range above its field, which stays on the screen; it is drawn nowhere
    // while it is up there.
    rows.push_back({"a jump whose arc passes the int range on a looping map",
                    {Set(V(80), 8000000), EventEffect(18, 1), EventEffect(13, 1),
                     Route(json::array({Step(21, {V(80), 0})})), Wait(240), EventValue(V(81), 29)},
                    250,
                    {{V(81), INT_MIN, -(1 << 30)}},
                    1});
    // Events made at run time with ids whose own variables (1,000,000 + 10 x
    // id + slot, and the info places from 9,100,000) lie past the int range,
    // as copies of a parallel event whose page tests its own variables and
    // whose commands read them (numbers and a string): the page is chosen and
    // the commands run without overflow. Such places read 0, so the page
    // holds.
    {
        json conditions = json::array({{{"op", 2}, {"var", 1100000}, {"value", 1100001}, {"used", 1}},
                                       {{"op", 2}, {"var", 9190001}, {"value", 9190002}, {"used", 1}}});
        json commands = json::array({Cmd(121, {V(91), 1100000, 9190001, 0}), Cmd(122, {3000002, 1, 9190009})});
        json page = {{"graphicName", "CharaChip/k.png"}, {"start", 2}, {"conditions", conditions},
                     {"commands", commands}};
        json tested = {{"id", 1}, {"name", "Tested"}, {"x", 3}, {"y", 3}, {"pages", json::array({page})}};
        auto make = [](const std::string& id) {
            return Cmd(122, {3000001, 5 << 8}, {"<<MAKE_EVENT_X=4/Y=3/ID=" + id + "/COPY=1>>"});
        };
        // A move route given to one of them writes and reads its own
        // variables and information places (the route's and the command's
        // rewrites of those places).
        json route = Cmd(201, {V(95)});
        route["route"] = {{"options", {0, 3, 3, 0, 0, 0}},
                          {"steps", json::array({{{"code", 28}, {"args", {1100000, 77}}},
                                                 {{"code", 28}, {"args", {9190000, 0}}},
                                                 {{"code", 28}, {"args", {V(96), 1100000}}}})}};
        rows.push_back({"events made with ids whose own variables lie past the int range",
                        {make("300000000"), make("2147483647"), Cmd(121, {V(95), 300000, 1000, 0x2000}), route, Wait(3)},
                        10,
                        {{V(96), 0, 0}},
                        0,
                        json::object(),
                        json::array({tested})});
    }
    return rows;
}

TEST_F(IntEndsE2E, CommandsWithNumbersAtTheIntEndsAnswerAndPlayOn) {
    for (const EndRow& row : EndRows()) {
        SCOPED_TRACE(row.what);
        const json d =
            RunWithInput(Build(row.script, json::array(), row.loop, row.bytes, row.events), row.frames, "");
        if (!d.contains("normalVariables")) {  // the run stopped; the other rows still run
            ADD_FAILURE() << "no state dump";
            continue;
        }
        EXPECT_EQ(Var(d, 0), 1);  // the script ran to its end
        for (const auto& [var, least, most] : row.bounds) {
            EXPECT_GE(Var(d, var - 2000000), least) << "V" << var - 2000000;
            EXPECT_LE(Var(d, var - 2000000), most) << "V" << var - 2000000;
        }
    }
}

// Music by row and by file faded in over 2^31-1 frames stays all but silent
// for its first second, as a fade of a million frames does; without a fade
// it sounds at once.
TEST_F(IntEndsE2E, MusicFadedInOverTheLongestFadeStaysQuiet) {
    const struct {
        const char* what;
        json play;
        bool loud;
    } cases[] = {
        {"row, no fade", Sound(0, 0), true},
        {"row, a million frames", Sound(0, V(51)), false},
        {"row, 2^31-1 frames", Sound(0, V(50)), false},
        {"file, 2^31-1 frames", SoundFile(0, V(50), "BGM/a.wav"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path game =
            Build(json::array({SetExact(V(50), INT_MAX), Set(V(51), 1000000), c.play, Wait(600)}));
        const fs::path wav = work / "out.wav";
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames 60 --audio-out '" + wav.string() + "' '" + game.string() + "'", work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const e2e::CapturedAudio s = e2e::ReadCapturedAudio(wav);
        if (s.left.size() <= 22050u) {
            ADD_FAILURE() << "half a second of sound was not captured";
            continue;
        }
        // A tone of amplitude 0.5 at full volume is about 11,600.
        if (c.loud) EXPECT_GT(e2e::Rms(s.left, 0.1, 0.5), 3000);
        else EXPECT_LT(e2e::Rms(s.left, 0.1, 0.5), 100);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
