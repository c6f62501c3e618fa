// End to end: map events and the map's running state played headless on small
// game folders from the game-folder writer, checked on the state dump and the
// pixels of the last frame: events showing a tile of the map's tile set, and
// what a load brings back or resets (pages, shake, parallel common events,
// camera and follower settings).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int T = 32;
constexpr int V(int n) { return 2000000 + n; }

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb PixelOf(const kitgfx::DecodedImage& im, int x, int y) {
    const uint32_t p = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
}

// The "chips" image style: cell (column c, row r) is red 16 + 24c, green 16 + 48r.
Rgb Chip(int tile, int blue) { return {16 + 24 * (tile % 8), 16 + 48 * (tile / 8), blue}; }

class MapWorldE2E : public e2e::PlayerTest {
protected:
    // A `width` x 8 map of base tile 0 (tile set images named as the map loader
    // keeps them: relative to Data/) with `events`; the player starts at
    // tile (1, 1). Common events and the three databases come along so saves
    // work.
    fs::path Build(const json& events, const json& commonEvents = json::array(), const json& bytes = json::object(),
                   int width = 10) {
        return WriteGame(Describe(events, commonEvents, bytes, width));
    }

    // The description Build writes. Beside the sheet "CharaChip/k.png" (a
    // four-row sheet of 3 x 4 cells, each one colour that names it) there is
    // the character sheet "CharaChip/a.png".
    json Describe(const json& events, const json& commonEvents = json::array(), const json& bytes = json::object(),
                  int width = 10) {
        e2e::OneMapGame game;
        game.width = width;
        game.events = events;
        game.commonEvents = commonEvents;
        game.bytes = bytes;
        game.moreImages = json::array({{{"file", "Data/CharaChip/a.png"}, {"style", "character"}, {"sheetKind", 0},
                                        {"cellWidth", T}, {"cellHeight", T}}});
        return e2e::Describe(game);
    }

    // Plays `game` headless with the input script lines `input`; decodes the
    // last frame into `shot` and returns the state dump.
    json PlayWithInputAndScreenshot(const fs::path& game, int frames, const std::string& input,
                                    kitgfx::DecodedImage* shot) {
        const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
        std::ofstream(in) << "zelk-input 1\n" << input;
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --input '" +
                                                      in.string() + "' --screenshot '" + png.string() +
                                                      "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
        const json d = e2e::ReadJsonFile(dump);
        return d.is_discarded() ? json::object() : d;
    }
};

TEST_F(MapWorldE2E, EventsShowingATileDrawItFromTheMapsTileSet) {
    // Page graphic 3 on an event at tile (4, 3); a second event shows tile 9
    // (row 1) through a page that a variable selects at run time.
    json shown = {{"id", 0}, {"name", "Tile"}, {"x", 4}, {"y", 3}, {"pages", {{{"graphic", 3}, {"start", 0}}}}};
    json later = {{"id", 1}, {"name", "Later"}, {"x", 6}, {"y", 5},
                  {"pages", {{{"start", 1}, {"commands", {Cmd(121, {V(1), 1, 0, 0})}}},
                             {{"graphic", 9}, {"start", 0},
                              {"conditions", {{{"op", 2}, {"var", V(1)}, {"value", 1}}}}}}}};
    const fs::path game = Build(json::array({shown, later}));
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(game, 20, &shot);
    ASSERT_TRUE(d.contains("errorLog"));
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    ASSERT_EQ(shot.width, 320);
    const struct {
        int x, y;
        Rgb want;
        const char* what;
    } cases[] = {
        {4 * T + 2, 3 * T + 2, Chip(3, 10), "tile 3, top left"},
        {4 * T + T - 3, 3 * T + T - 3, Chip(3, 10), "tile 3, bottom right"},
        {6 * T + T / 2, 5 * T + T / 2, Chip(9, 10), "tile 9 from the page selected at run time"},
        {5 * T + T / 2, 3 * T + T / 2, Chip(0, 10), "the ground beside it"},
    };
    for (const auto& c : cases) EXPECT_EQ(PixelOf(shot, c.x, c.y), c.want) << c.what;
}

// A game of four-row chip sheets that moves in eight directions: events whose
// page faces a diagonal draw the row of the direction (1 and 3 the downward
// row, 7 the right, 9 the upward), in the column of their pattern, from the
// first frame on; the orthogonal facings draw their own rows.
TEST_F(MapWorldE2E, FourRowSheetsDrawDiagonalFacingsInTheirDirectionsRow) {
    const struct {
        int direction, row;
    } cases[] = {{2, 0}, {1, 0}, {3, 0}, {7, 2}, {9, 3}, {4, 1}, {8, 3}};
    json events = json::array();
    int id = 0;
    for (const auto& c : cases) {
        events.push_back({{"id", id}, {"name", "Face" + std::to_string(c.direction)}, {"x", 1 + id}, {"y", 4},
                          {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0},
                                      {"display", {c.direction, 1, 255, 0}}}}}});
        ++id;
    }
    const fs::path game = Build(events, json::array(), {{"1", 4}, {"2", 8}});
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(game, 10, &shot);
    ASSERT_TRUE(d.contains("events"));
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    ASSERT_EQ(shot.width, 320);
    id = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(d["events"][static_cast<size_t>(id)]["direction"], c.direction);
        const Rgb want{16 + 24 * 1, 16 + 48 * c.row, 200};  // column 1: pattern 1
        EXPECT_EQ(PixelOf(shot, (1 + id) * T + T / 2, 4 * T + T / 2), want) << "direction " << c.direction;
        ++id;
    }
}

// Tile 2 of the tile set has priority 1 (flag 0x100) and lies on layer 1 at
// tile (3, 2). The player stands at tile (3, 3) with a 32 x 64 graphic that
// reaches into that tile and is made to draw above everything (and to pass
// through). It stays above the priority-1 tile both on a map where no
// character sorts into the middle list and on one where a solid event does.
TEST_F(MapWorldE2E, ADrawAboveAllPlayerStaysOverPriorityOneTilesOnEveryMap) {
    const json route = {{"options", {0, 0, 0, 0, 0, 0}},
                        {"steps", {{{"code", 40}, {"args", json::array()}}, {{"code", 38}, {"args", json::array()}}}}};
    const json start = json::array({{{"name", "Start"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                                     {"conditionValue", 0},
                                     {"commands", {Cmd(270, {2, 1}, {"CharaChip/tall$.png"}),
                                                   {{"code", 201}, {"args", {-2}}, {"route", route}},
                                                   Cmd(121, {V(0), 1, 0, 0})}}}});
    const json solid = {{"id", 0}, {"name", "Solid"}, {"x", 8}, {"y", 6}, {"pages", {{{"start", 0}}}}};
    const struct {
        const char* what;
        json events;
    } cases[] = {{"no event", json::array()}, {"a solid event", json::array({solid})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json d = Describe(c.events, start, {{"1", 4}, {"2", 4}});
        d["tilesets"]["sets"][0]["flags"][32 + 2] = 0x100;
        json upper = json::array();
        for (int y = 0; y < 8; ++y) upper.push_back(std::vector<int>(10, 100000));
        upper[2][3] = 2;
        d["maps"][0]["layers"].push_back(upper);
        d["basic"]["start"] = {{"map", 0}, {"x", 3}, {"y", 3}, {"direction", 2}};
        d["images"].push_back({{"file", "Data/CharaChip/tall$.png"}, {"style", "chips"}, {"sheetKind", -1},
                               {"cellWidth", T}, {"cellHeight", 2 * T}, {"colors", json::array({{0, 0, 200}})}});
        const fs::path game = WriteGame(d, std::string("game") + (c.events.empty() ? "0" : "1"));
        kitgfx::DecodedImage shot;
        const json dump = PlayWithScreenshot(game, 20, &shot);
        ASSERT_TRUE(dump.contains("player"));
        EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"].dump();
        EXPECT_EQ(dump["player"]["x"], 6);
        EXPECT_EQ(dump["player"]["y"], 6);
        ASSERT_EQ(shot.width, 320);
        const Rgb player{16, 16, 200};
        EXPECT_EQ(PixelOf(shot, 3 * T + T / 2, 2 * T + T / 2), player) << "the upper half, over the tile";
        EXPECT_EQ(PixelOf(shot, 3 * T + T / 2, 3 * T + T / 2), player) << "the lower half";
        EXPECT_EQ(PixelOf(shot, 4 * T + T / 2, 2 * T + T / 2), Chip(0, 10)) << "the ground beside the tile";
    }
}

// The blend modes of characters (page display byte 3: 0 alpha, 1 add,
// 2 subtract, 3 multiply) at full and at half opacity, over a grey floor of
// (200, 200, 200); the figure's cell is (40, 16, 200).
TEST_F(MapWorldE2E, CharacterBlendModesOverTheFloor) {
    const struct {
        int blend, opacity;
        Rgb want;
    } cases[] = {
        {0, 255, {40, 16, 200}},   {1, 255, {240, 216, 255}}, {2, 255, {160, 184, 0}},  {3, 255, {31, 13, 157}},
        {0, 128, {120, 108, 200}}, {1, 128, {220, 208, 255}}, {2, 128, {180, 192, 100}}, {3, 128, {116, 106, 178}},
    };
    json events = json::array();
    int id = 0;
    for (const auto& c : cases) {
        events.push_back({{"id", id}, {"name", "Blend" + std::to_string(id)}, {"x", 1 + 2 * (id % 4)},
                          {"y", 2 + 2 * (id / 4)},
                          {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0},
                                      {"display", {2, 1, c.opacity, c.blend}}}}}});
        ++id;
    }
    json d = Describe(events);
    d["images"][0] = {{"file", "Data/MapChip/chips.png"}, {"style", "solid"}, {"cellWidth", 8 * T},
                      {"cellHeight", 2 * T}, {"colors", json::array({{200, 200, 200}})}};
    kitgfx::DecodedImage shot;
    const json dump = PlayWithScreenshot(WriteGame(d), 10, &shot);
    ASSERT_TRUE(dump.contains("events"));
    EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"].dump();
    ASSERT_EQ(shot.width, 320);
    EXPECT_EQ(PixelOf(shot, T / 2, T / 2), (Rgb{200, 200, 200})) << "the floor";
    id = 0;
    for (const auto& c : cases) {
        const Rgb got = PixelOf(shot, (1 + 2 * (id % 4)) * T + T / 2, (2 + 2 * (id / 4)) * T + T / 2);
        EXPECT_NEAR(got.r, c.want.r, 1) << "blend " << c.blend << " opacity " << c.opacity << " " << got;
        EXPECT_NEAR(got.g, c.want.g, 1) << "blend " << c.blend << " opacity " << c.opacity << " " << got;
        EXPECT_NEAR(got.b, c.want.b, 1) << "blend " << c.blend << " opacity " << c.opacity << " " << got;
        ++id;
    }
}

// Characters on one row overlap where their 2-tile-wide figures meet (pixel
// columns 80..111 between tiles 2 and 3 of row r): the one drawn later shows.
// Within a list events go in table order; pass-through characters (list 0)
// go before all others and draw-above-all ones (list 2) after them; the player
// goes after the events of its list.
TEST_F(MapWorldE2E, CharactersOfOneRowOverlapInTheSortersOrder) {
    constexpr int kPassThrough = 8, kAboveAll = 16;
    const struct {
        const char* what;
        int firstBits, secondBits;  // page option bits of events 0 (tile 2) and 1 (tile 3)
        int shown;                  // 0, 1, or -2 for the player (at tile 3 instead of event 1)
    } cases[] = {
        {"the player after the events of its list", 0, -1, -2},
        {"table order", 0, 0, 1},
        {"a pass-through event goes first", 0, kPassThrough, 0},
        {"a draw-above-all event goes last", kAboveAll, 0, 0},
        {"both above all: table order", kAboveAll, kAboveAll, 1},
    };
    int row = 1;
    json events = json::array();
    auto figure = [&](int id, int x, int y, int bits, const char* file) {
        return json{{"id", id},
                    {"name", "F" + std::to_string(id)},
                    {"x", x},
                    {"y", y},
                    {"pages", {{{"graphicName", file},
                                {"start", 0},
                                {"route", {{"options", {0, 3, 3, 3, bits, 0}}, {"steps", json::array()}}}}}}};
    };
    int id = 0;
    for (const auto& c : cases) {
        events.push_back(figure(id++, 2, row, c.firstBits, "CharaChip/w0$.png"));
        if (c.secondBits >= 0) events.push_back(figure(id++, 3, row, c.secondBits, "CharaChip/w1$.png"));
        ++row;
    }
    const int playerRow = 1;  // the camera stays at the top
    const json start = json::array({{{"name", "Start"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                                     {"conditionValue", 0},
                                     {"commands", {Cmd(270, {2, 1}, {"CharaChip/pl$.png"}), Cmd(121, {V(0), 1, 0, 0})}}}});
    json d = Describe(events, start);
    d["basic"]["start"] = {{"map", 0}, {"x", 3}, {"y", playerRow}, {"direction", 2}};
    for (const auto& [file, blue] : {std::pair<const char*, int>{"Data/CharaChip/w0$.png", 60},
                                     {"Data/CharaChip/w1$.png", 120}, {"Data/CharaChip/pl$.png", 180}})
        d["images"].push_back({{"file", file}, {"style", "chips"}, {"sheetKind", -1}, {"cellWidth", 2 * T},
                               {"cellHeight", T}, {"colors", json::array({{0, 0, blue}})}});
    kitgfx::DecodedImage shot;
    const json dump = PlayWithScreenshot(WriteGame(d), 10, &shot);
    ASSERT_TRUE(dump.contains("player"));
    EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"].dump();
    ASSERT_EQ(shot.width, 320);
    row = 1;
    for (const auto& c : cases) {
        const int blue = c.shown == 0 ? 60 : (c.shown == 1 ? 120 : 180);
        EXPECT_EQ(PixelOf(shot, 3 * T, row * T + T / 2), (Rgb{16, 16, blue})) << c.what;
        EXPECT_EQ(PixelOf(shot, 2 * T, row * T + T / 2), (Rgb{16, 16, 60})) << c.what << ": the first alone";
        ++row;
    }
}

// Upper tiles between the rows of characters at each tile size the row
// sorter knows (16, 32 and 40: rows of size / 8 pixels; 48: rows of 4). A
// 6 x 16 map: priority-1 tiles at (1, r - 1) and (4, r - 1); the player (a
// 1 x 2 tile figure) stands at (1, r), so its head reaches into the tile above
// and stays in front of it; an event of the same size stands at (4, r - 1),
// on the tile's own row, whose lower half the tile covers. With r = 12 the
// camera follows the player down to a scroll that is not a whole number of
// tiles. On a map that loops vertically the player stands on row 0, so the
// tiles and the event are on the last row, drawn above the map's top.
// Columns are scanned top to bottom, so the scroll need not be known.
TEST_F(MapWorldE2E, UpperTilesCoverTheirOwnRowAndNotTheRowBelowAtEveryTileSize) {
    const struct {
        int size, r;
        bool loop;
    } cases[] = {{16, 3, false},  {16, 12, false}, {32, 3, false}, {32, 12, false}, {40, 3, false},
                 {40, 12, false}, {48, 3, false},  {48, 12, false}, {32, 0, true},  {48, 0, true}};
    for (const auto& c : cases) {
        const int size = c.size, r = c.r, tileRow = (r + 15) % 16;
        {
            SCOPED_TRACE("tile size " + std::to_string(size) + ", player row " + std::to_string(r) +
                         (c.loop ? ", looping" : ""));
            json ground = json::array(), upper = json::array();
            for (int y = 0; y < 16; ++y) {
                ground.push_back(std::vector<int>(6, 0));
                upper.push_back(std::vector<int>(6, 100000));
            }
            upper[static_cast<size_t>(tileRow)][1] = 2;
            upper[static_cast<size_t>(tileRow)][4] = 2;
            json flags = json::array();
            for (int i = 0; i < 48; ++i) flags.push_back(i == 32 + 2 ? 0x100 : 0);
            const json event = {{"id", 0}, {"name", "Behind"}, {"x", 4}, {"y", tileRow},
                                {"pages", {{{"graphicName", "CharaChip/ev$.png"}, {"start", 0}}}}};
            const json start = json::array(
                {{{"name", "Start"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
                  {"commands", {Cmd(270, {2, 1}, {"CharaChip/pl$.png"}), Cmd(121, {V(0), 1, 0, 0})}}}});
            auto figure = [&](const char* file, int blue) {
                return json{{"file", file},       {"style", "chips"},      {"sheetKind", -1},
                            {"cellWidth", size}, {"cellHeight", 2 * size}, {"colors", json::array({{0, 0, blue}})}};
            };
            json d = {
                {"basic", {{"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                           {"bytes", {{"0", size}, {"1", 4}, {"2", 4}, {"36", 3}}},
                           {"start", {{"map", 0}, {"x", 1}, {"y", r}, {"direction", 2}}}}},
                {"tilesets", {{"format", 4},
                              {"sets", json::array({{{"name", "A"}, {"images", {"MapChip/chips.png"}}, {"flags", flags}}})}}},
                {"maps", json::array({{{"id", 0}, {"width", 6}, {"height", 16}, {"tileset", 0}, {"layerCount", 3},
                                       {"layers", json::array({ground, upper})}, {"events", json::array({event})}}})},
                {"images", json::array({{{"file", "Data/MapChip/chips.png"}, {"style", "chips"}, {"columns", 8},
                                         {"rows", 1}, {"cellWidth", size}, {"cellHeight", size},
                                         {"colors", json::array({{0, 0, 10}})}},
                                        figure("Data/CharaChip/pl$.png", 200), figure("Data/CharaChip/ev$.png", 100)})},
                {"commonEvents", start},
                {"databases", {{"system", {{"types", e2e::SystemDbTypes({"MapData/Map000.mps"}, 20)}}}}}};
            if (c.loop)  // the map table's Loop item: 2 loops vertically
                d["databases"]["system"]["types"][0] = {
                    {"name", "Maps"},
                    {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}}, {{"name", "BGS"}}, {{"name", "Loop"}}}},
                    {"data", {{{"name", "m"}, {"values", {"MapData/Map000.mps", -1, -1, 2}}}}}};
            const fs::path game = WriteGame(d, "game" + std::to_string(size) + "_" + std::to_string(r));
            kitgfx::DecodedImage shot;
            const json dump = PlayWithScreenshot(game, 10, &shot);
            ASSERT_TRUE(dump.contains("player"));
            EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"].dump();
            ASSERT_EQ(shot.width, 320);
            auto count = [&](int column, const Rgb& colour) {
                int n = 0;
                for (int y = 0; y < shot.height; ++y) n += PixelOf(shot, column * size + size / 2, y) == colour ? 1 : 0;
                return n;
            };
            const Rgb player{16, 16, 200}, behind{16, 16, 100}, tile{16 + 24 * 2, 16, 10};
            EXPECT_EQ(count(1, player), 2 * size) << "the player in front of the tile above it";
            EXPECT_EQ(count(1, tile), 0);
            EXPECT_EQ(count(4, behind), size) << "the event's upper half";
            EXPECT_EQ(count(4, tile), size) << "the tile over the event's lower half";
        }
    }
}

}  // namespace

namespace {

// A wide map (30 x 8) for the load tests: the player at tile (1, 1), a solid
// event "Block" at tile (4, 1) with a second page while V4 == 1, and a marker
// event showing tile 3 at tile (8, 5).
json LoadTestEvents() {
    json block = {{"id", 0}, {"name", "Block"}, {"x", 4}, {"y", 1},
                  {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}},
                             {{"graphicName", "CharaChip/a.png"}, {"start", 0},
                              {"conditions", {{{"op", 2}, {"var", V(4)}, {"value", 1}}}}}}}};
    json marker = {{"id", 1}, {"name", "Marker"}, {"x", 8}, {"y", 5}, {"pages", {{{"graphic", 3}, {"start", 0}}}}};
    return json::array({block, marker});
}

}  // namespace

// The running game changes after a save (the block's page, the camera lock,
// an endless shake, a parallel common event in the middle of a wait), then
// loads it: the load brings back the saved game and nothing of the running
// one. Checked by walking right, on the variables and on the pixels.
TEST_F(MapWorldE2E, ALoadBringsBackTheSavedGameAndNothingOfTheRunningOne) {
    const json passThrough = {{"options", {0, 3, 3, 3, 0, 4}}, {"steps", {{{"code", 38}}}}};
    const json script = json::array({
        {{"code", 201}, {"args", {0}}, {"route", passThrough}},  // the block lets the player through
        Cmd(281, {2}),                                           // the camera locked
        Cmd(180, {3}),
        Cmd(121, {V(5), 1, 0, 0}),
        Cmd(220, {0, 1}),                                        // save to slot 1
        Cmd(121, {V(4), 1, 0, 0}),                               // the block's second page: solid again
        Cmd(281, {3}),                                           // the camera free
        Cmd(280, {5 | (5 << 4) | (1 << 8), 99999}),              // an endless horizontal shake
        Cmd(180, {20}),
        Cmd(220, {1, 1}),                                        // load slot 1
    });
    // Ticker: counts once, then waits long; a load restarts it from its first line.
    const json ticker = json::array({Cmd(121, {V(9), 1, 0, 1 << 8}), Cmd(180, {400})});
    json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(5)}, {"comparison", 2},
                                 {"conditionValue", 0}, {"commands", script}},
                                {{"name", "Ticker"}, {"startKind", 3}, {"commands", ticker}}});
    const fs::path game = Build(LoadTestEvents(), commons, json::object(), 30);
    kitgfx::DecodedImage shot;
    const json d = PlayWithInputAndScreenshot(game, 150, "60-149 key Right\n", &shot);
    ASSERT_TRUE(d.contains("player")) << d.dump();
    ASSERT_EQ(shot.width, 320);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    EXPECT_EQ(d["normalVariables"][4], 0);
    EXPECT_GT(d["player"]["x"].get<int>(), 8) << "the saved pass-through of the block";
    EXPECT_EQ(d["systemVariables"][104], 0) << "the saved camera lock";
    EXPECT_EQ(d["normalVariables"][9], 2) << "the ticker ran from its first line after the load";
    // No shake (the save had none): the marker's tile stands where it belongs.
    EXPECT_EQ(PixelOf(shot, 8 * T + 1, 5 * T + T / 2), Chip(3, 10)) << "marker, left edge";
    EXPECT_EQ(PixelOf(shot, 8 * T + T - 2, 5 * T + T / 2), Chip(3, 10)) << "marker, right edge";
}

// A parallel common event starts in the frame after the one in which an
// interpreter makes its condition hold and goes on waiting (the map's event
// refresh starts it).
TEST_F(MapWorldE2E, AParallelCommonEventStartsTheFrameAfterItsConditionHolds) {
    const json script = json::array({Cmd(180, {5}), Cmd(121, {V(2), 9000028, 0, 0}), Cmd(121, {V(1), 1, 0, 0}),
                                      Cmd(180, {10})});
    const json watcher = json::array({Cmd(121, {V(3), 9000028, 0, 0}), Cmd(121, {V(1), 2, 0, 0})});
    json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(1)}, {"comparison", 2},
                                 {"conditionValue", 0}, {"commands", script}},
                                {{"name", "Watcher"}, {"startKind", 2}, {"conditionVar", V(1)}, {"comparison", 2},
                                 {"conditionValue", 1}, {"commands", watcher}}});
    const json d = RunWithInput(Build(json::array(), commons), 30, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    ASSERT_GT(d["normalVariables"][2].get<int>(), 0);
    EXPECT_EQ(d["normalVariables"][3].get<int>(), d["normalVariables"][2].get<int>() + 1);
}

// The start condition of a common event, as the running game reads it: a
// parallel common event (start kind 2) runs while its condition holds (the
// map's event refresh starts and stops it), an auto-run one (kind 1) is
// started by the idle main run. Each comparison (0 >, 1 >=, 2 ==, 3 <=, 4 <,
// 5 !=, 6 every bit of the value, 7 and above never) of one variable with the
// condition value 5, both ways; and a condition on the common event's own
// variable 3 (1,600,003): its own, not another common event's. The setter
// (auto-run, first) gives every condition variable its value, lets the
// refresh of the next frame start and stop the parallel ones, and then opens
// their gate (V1): a parallel one notes only behind the gate, since those
// that hold for a variable still 0 start before the setter. An auto-run one
// notes that it ran and then makes its condition fail.
TEST_F(MapWorldE2E, CommonEventsStartAsTheirConditionsSay) {
    struct Case {
        int op, value;
        bool holds;
        int fails;  // a value for which the comparison does not hold
    };
    const Case cases[] = {
        {0, 6, true, 5},  {0, 5, false, 5}, {1, 5, true, 4},  {2, 5, true, 4},   {2, 4, false, 4},
        {3, 5, true, 6},  {4, 5, false, 5}, {4, 4, true, 5},  {5, 4, true, 5},   {6, 7, true, 0},
        {6, 6, false, 6}, {7, 5, false, 5}, {15, 5, false, 5},
    };
    constexpr int n = static_cast<int>(std::size(cases));
    // Variables: the parallel one's condition V(100 + i) and its note V(120 + i);
    // the auto-run one's condition V(140 + i) and its note V(160 + i).
    json setter = json::array({e2e::Cmd(121, {V(0), 1, 0, 0})});
    json commons = json::array({{{"name", "Setter"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                                 {"conditionValue", 0}, {"commands", setter}}});
    auto gatedNote = [](int note) {
        return json::array({e2e::Cmd(111, {1, V(1), 1, 0x12}), e2e::Cmd(401, {1}),
                            e2e::Cmd(121, {note, 1, 0, 0}, json::array(), 1),
                            e2e::Cmd(0, json::array(), json::array(), 1), e2e::Cmd(499, json::array())});
    };
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        setter.push_back(e2e::Cmd(121, {V(100 + i), c.value, 0, 0}));
        setter.push_back(e2e::Cmd(121, {V(140 + i), c.value, 0, 0}));
        commons.push_back({{"name", "Parallel"}, {"startKind", 2}, {"conditionVar", V(100 + i)},
                           {"comparison", c.op}, {"conditionValue", 5}, {"commands", gatedNote(V(120 + i))}});
        commons.push_back({{"name", "AutoRun"}, {"startKind", 1}, {"conditionVar", V(140 + i)},
                           {"comparison", c.op}, {"conditionValue", 5},
                           {"commands", {e2e::Cmd(121, {V(160 + i), 1, 0, 0}),
                                         e2e::Cmd(121, {V(140 + i), c.fails, 0, 0})}}});
    }
    // Own variables: common events a and b (parallel) and c and d (auto-run)
    // test their variable 3 == 5; the setter sets it for a and c only.
    const int a = static_cast<int>(commons.size());
    commons.push_back({{"name", "OwnA"}, {"startKind", 2}, {"conditionVar", 1600003}, {"comparison", 2},
                       {"conditionValue", 5}, {"commands", gatedNote(V(180))}});
    commons.push_back({{"name", "OwnB"}, {"startKind", 2}, {"conditionVar", 1600003}, {"comparison", 2},
                       {"conditionValue", 5}, {"commands", gatedNote(V(181))}});
    const int cIndex = a + 2;
    for (int k = 0; k < 2; ++k)
        commons.push_back({{"name", "Own"}, {"startKind", 1}, {"conditionVar", 1600003}, {"comparison", 2},
                           {"conditionValue", 5},
                           {"commands", {e2e::Cmd(121, {V(182 + k), 1, 0, 0}), e2e::Cmd(121, {1600003, 0, 0, 0})}}});
    setter.push_back(e2e::Cmd(121, {15000000 + a * 100 + 3, 5, 0, 0}));
    setter.push_back(e2e::Cmd(121, {15000000 + cIndex * 100 + 3, 5, 0, 0}));
    setter.push_back(e2e::Cmd(180, {2}));
    setter.push_back(e2e::Cmd(121, {V(1), 1, 0, 0}));
    commons[0]["commands"] = setter;
    e2e::OneMapGame g;
    g.commonEvents = commons;
    json d = e2e::Describe(g);
    d["variables"] = {{"normal", 200}};
    const json s = RunWithInput(WriteGame(d), 12, "");
    ASSERT_TRUE(s.contains("normalVariables")) << s.dump();
    EXPECT_EQ(s["errorLog"], json::array());
    EXPECT_EQ(s["normalVariables"][1], 1) << "the setter ran to its end";
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("comparison " + std::to_string(c.op) + ", value " + std::to_string(c.value));
        EXPECT_EQ(s["normalVariables"][120 + i], c.holds ? 1 : 0) << "parallel";
        EXPECT_EQ(s["normalVariables"][160 + i], c.holds ? 1 : 0) << "auto-run";
    }
    EXPECT_EQ(s["normalVariables"][180], 1) << "a parallel one's own variable";
    EXPECT_EQ(s["normalVariables"][181], 0) << "a parallel one's own variable, set for another";
    EXPECT_EQ(s["normalVariables"][182], 1) << "an auto-run one's own variable";
    EXPECT_EQ(s["normalVariables"][183], 0) << "an auto-run one's own variable, set for another";
}

// Followers stand the follower spacing (system variable 37, 2 unless a script
// sets it) of the player's steps behind each other.
TEST_F(MapWorldE2E, FollowersKeepTheSpacingOfSystemVariable37) {
    for (int spacing : {0, 3}) {
        json commons = json::array();
        if (spacing != 0)
            commons.push_back({{"name", "Spacing"}, {"startKind", 1}, {"conditionVar", V(1)}, {"comparison", 2},
                               {"conditionValue", 0},
                               {"commands", json::array({Cmd(121, {9000037, spacing, 0, 0}), Cmd(121, {V(1), 1, 0, 0})})}});
        const json d = RunWithInput(Build(json::array(), commons, json::object(), 30), 200, "10-169 key Right\n");
        ASSERT_TRUE(d.contains("followers")) << d.dump();
        const int g = spacing == 0 ? 2 : spacing;
        const int px = d["player"]["x"].get<int>();
        ASSERT_GE(px, 2 + 5 * g) << "the player walked far enough";
        for (int k = 1; k <= 5; ++k)
            EXPECT_EQ(d["followers"][k - 1]["x"].get<int>(), px - k * g) << "follower " << k << ", spacing " << g;
    }
}

// While the followers copy the player's steps, a parallel event saves in
// every frame of his route of six steps right until the script says stop:
// the last save is written in the frame of a step, before the followers'
// update copies it. A new run that loads it ends with the follower in line,
// as the game that saved does. Rows: the saves stop after 1 and after 9
// frames of the route.
TEST_F(MapWorldE2E, ALoadInTheFrameOfAStepKeepsTheFollowersCopyingIt) {
    const json route = {{"options", {0, 3, 3, 0, 0, 2}},
                        {"steps", json::array({{{"code", 2}}, {{"code", 2}}, {{"code", 2}}, {{"code", 2}},
                                               {{"code", 2}}, {{"code", 2}}})}};
    const json saver = json::array({Cmd(111, {1, V(5), 0, 0x12}), Cmd(401, {1}),
                                    {{"code", 220}, {"args", {0, 1}}, {"strings", json::array()}, {"indent", 1}},
                                    {{"code", 0}, {"args", json::array()}, {"strings", json::array()}, {"indent", 1}},
                                    Cmd(499, json::array())});
    auto commons = [&](const json& script, bool saving) {
        json list = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                                  {"conditionValue", 0}, {"commands", script}}});
        if (saving) list.push_back({{"name", "Saver"}, {"startKind", 3}, {"commands", saver}});
        return list;
    };
    for (int stopAfter : {1, 9}) {
        SCOPED_TRACE(stopAfter);
        const json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/k.png"}),
                                          Cmd(270, {2, 2}, {"CharaChip/k.png"}), Cmd(270, {52}),
                                          {{"code", 201}, {"args", {-2}}, {"route", route}}, Cmd(180, {stopAfter}),
                                          Cmd(121, {V(5), 1, 0, 0}), Cmd(180, {300})});
        const fs::path saved = WriteGame(Describe(json::array(), commons(script, true), json::object(), 20), "saved");
        const json none = RunWithInput(saved, 120, "");
        ASSERT_TRUE(none.contains("followers")) << none.dump();
        ASSERT_TRUE(fs::exists(saved / "Save" / "SaveData01.sav"));
        const fs::path fresh = WriteGame(
            Describe(json::array(), commons(json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(220, {1, 1})}), false),
                     json::object(), 20),
            "fresh");
        fs::create_directories(fresh / "Save");
        fs::copy_file(saved / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                      fs::copy_options::overwrite_existing);
        const json loaded = RunWithInput(fresh, 120, "");
        ASSERT_TRUE(loaded.contains("followers")) << loaded.dump();
        EXPECT_TRUE(loaded["errorLog"].empty()) << loaded["errorLog"].dump();
        EXPECT_EQ(none["player"]["x"], 2 + 6) << "the route went to its end";
        EXPECT_EQ(none["followers"][0]["x"], none["player"]["x"]) << "copying, the follower walks beside him";
        EXPECT_EQ(loaded["player"], none["player"]);
        EXPECT_EQ(loaded["followers"][0]["x"], none["followers"][0]["x"]) << "the follower in line";
        EXPECT_EQ(loaded["followers"][0]["y"], none["followers"][0]["y"]);
    }
}

// The player moves by pixels (4 across each frame, then 4 down) with one
// follower shown; the down move is followed at once by a save, before his
// next update hands it to the follower and turns him to face down. After the
// save an auto-run waits and moves him on by pixels. A new run that loads the
// save at its start, and the game itself after another move of its own (a
// live load), go on as the game without the load: the player faces down and
// the follower stands where it stood there while the auto-run waits, and both
// end where they end there. Rows: the follower walking his trail and copying
// his steps (270 operation 52).
TEST_F(MapWorldE2E, ALoadInTheFrameOfAPixelMoveFinishesTheStep) {
    auto move = [](int dx, int dy) { return Cmd(290, {1 | (7 << 4), 0, -2, 0, dx, dy}); };
    // The top left corner of the follower (the only sheet drawn in blue 200).
    auto follower = [](const kitgfx::DecodedImage& shot) {
        std::pair<int, int> corner{shot.width, shot.height};
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (PixelOf(shot, x, y).b == 200) corner = {std::min(corner.first, x), std::min(corner.second, y)};
        return corner;
    };
    json after = json::array({Cmd(180, {60})});
    for (int i = 0; i < 10; ++i) {
        after.push_back(move(4, 0));
        after.push_back(Cmd(180, {1}));
    }
    after.push_back(Cmd(180, {30}));
    after.push_back(Cmd(121, {V(1), 2, 0, 0}));
    auto commonsOf = [&](const json& script) {
        return json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                             {"conditionValue", 0}, {"commands", script}},
                            {{"name", "After"}, {"startKind", 1}, {"conditionVar", V(1)}, {"comparison", 2},
                             {"conditionValue", 1}, {"commands", after}}});
    };
    for (bool copying : {false, true}) {
        SCOPED_TRACE(copying ? "copying his steps" : "walking his trail");
        json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 2}, {"CharaChip/k.png"})});
        if (copying) script.push_back(Cmd(270, {52}));
        script.push_back(Cmd(180, {3}));
        for (int i = 0; i < 10; ++i) {
            script.push_back(move(4, 0));
            script.push_back(Cmd(180, {1}));
        }
        script.push_back(move(0, 4));
        script.push_back(Cmd(121, {V(1), 1, 0, 0}));
        script.push_back(Cmd(220, {0, 1}));  // save to slot 1 in the frame of the move
        const fs::path none = WriteGame(Describe(json::array(), commonsOf(script), json::object(), 20), "none");
        // The live load: the game moves him up and loads in that frame.
        script.push_back(Cmd(121, {V(2), 1, 0, 0}));
        script.push_back(Cmd(180, {5}));
        script.push_back(move(0, -8));
        script.push_back(Cmd(220, {1, 1}));
        const fs::path live = WriteGame(Describe(json::array(), commonsOf(script), json::object(), 20), "live");
        const fs::path fresh = WriteGame(
            Describe(json::array(), commonsOf(json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(220, {1, 1})})),
                     json::object(), 20),
            "fresh");
        kitgfx::DecodedImage shot;
        // The waiting frames of the auto-run and its end: about 25 and 30
        // frames after the save in the game without the load and the live
        // one, and from the start of the new run.
        struct Run {
            const char* name;
            fs::path game;
            int waiting, end;
        };
        const Run runs[] = {{"no load", none, 55, 180}, {"the new run's load", fresh, 30, 150},
                            {"the live load", live, 60, 200}};
        json states[3][2];
        std::pair<int, int> corners[3][2];
        for (int r = 0; r < 3; ++r) {
            for (int at = 0; at < 2; ++at) {
                states[r][at] = PlayWithInputAndScreenshot(runs[r].game, at == 0 ? runs[r].waiting : runs[r].end, "", &shot);
                corners[r][at] = follower(shot);
                EXPECT_TRUE(states[r][at]["errorLog"].empty()) << runs[r].name << states[r][at]["errorLog"].dump();
            }
            if (r == 0) {
                ASSERT_TRUE(fs::exists(none / "Save" / "SaveData01.sav"));
                fs::create_directories(fresh / "Save");
                fs::copy_file(none / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                              fs::copy_options::overwrite_existing);
            }
        }
        EXPECT_EQ(states[0][0]["player"]["direction"], 2) << "the move down turned him";
        EXPECT_EQ(states[0][1]["player"]["x"], 2 + 5) << "the auto-run moved him on";
        EXPECT_EQ(states[2][1]["normalVariables"][2], 0) << "the live load was made";
        EXPECT_LT(corners[0][0].first, 320) << "the follower is drawn";
        EXPECT_NE(corners[0][1], corners[0][0]) << "the follower walked on";
        for (int r = 1; r < 3; ++r) {
            SCOPED_TRACE(runs[r].name);
            for (int at = 0; at < 2; ++at) {
                SCOPED_TRACE(at == 0 ? "while the auto-run waits" : "at its end");
                EXPECT_EQ(states[r][at]["player"], states[0][at]["player"]);
                EXPECT_EQ(corners[r][at], corners[0][at]) << "the follower's top left corner";
                EXPECT_EQ(states[r][at]["followers"][0], states[0][at]["followers"][0]);
            }
        }
    }
}

// A map event with a touch page (range one half tile down) is moved by pixels
// down and to the right next to the player by a parallel event, which saves
// in that frame. The event's next update tests the touch where the diagonal
// move leads and starts the page; where it stands, the player's own tests do
// not reach it. A new run that loads the save at its start, and the game
// itself a few frames later (a live load, after the page has run once), run
// the page once more, as the game without the load runs it once.
TEST_F(MapWorldE2E, ALoadInTheFrameOfAnEventsDiagonalPixelMoveKeepsItsTouch) {
    const json toucher = {{"id", 1}, {"name", "Toucher"}, {"x", 1}, {"y", 0},
                          {"pages", {{{"start", 4}, {"graphicName", "CharaChip/k.png"}, {"extra", {0, 0, 1}},
                                      {"commands", {Cmd(121, {V(8), 1, 0, 0x100})}}}}}};
    auto commonsOf = [](bool live) {
        json body = json::array({Cmd(121, {V(3), 1, 0, 0}), Cmd(290, {1 | (7 << 4), 0, 1, 0, 4, 4}),
                                 Cmd(220, {0, 1})});
        if (live) body.push_back(Cmd(121, {V(9), 1, 0, 0}));
        json saver = json::array({Cmd(180, {5}), Cmd(111, {1, V(3), 0, 0x12}), Cmd(401, {1})});
        for (json c : body) {
            c["indent"] = 1;
            saver.push_back(c);
        }
        saver.push_back({{"code", 0}, {"args", json::array()}, {"strings", json::array()}, {"indent", 1}});
        saver.push_back(Cmd(499, json::array()));
        json list = json::array({{{"name", "Saver"}, {"startKind", 3}, {"commands", saver}}});
        if (live)
            list.push_back({{"name", "Loader"}, {"startKind", 1}, {"conditionVar", V(9)}, {"comparison", 2},
                            {"conditionValue", 1}, {"commands", {Cmd(180, {10}), Cmd(220, {1, 1})}}});
        return list;
    };
    const fs::path none = WriteGame(Describe(json::array({toucher}), commonsOf(false)), "none");
    const fs::path live = WriteGame(Describe(json::array({toucher}), commonsOf(true)), "live");
    const fs::path fresh = WriteGame(
        Describe(json::array({toucher}), json::array({{{"name", "Loader"}, {"startKind", 1}, {"conditionVar", V(3)},
                                                       {"comparison", 2}, {"conditionValue", 0},
                                                       {"commands", {Cmd(220, {1, 1})}}}})),
        "fresh");
    const json without = RunWithInput(none, 60, "");
    ASSERT_TRUE(without.contains("events")) << without.dump();
    ASSERT_TRUE(fs::exists(none / "Save" / "SaveData01.sav"));
    EXPECT_EQ(without["normalVariables"][8], 1) << "the touch page ran once";
    fs::create_directories(fresh / "Save");
    fs::copy_file(none / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                  fs::copy_options::overwrite_existing);
    for (const fs::path& game : {fresh, live}) {
        SCOPED_TRACE(game.filename().string());
        const json d = RunWithInput(game, 60, "");
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][3], 1) << "the save was loaded";
        EXPECT_EQ(d["normalVariables"][9], 0) << "the save was loaded";
        EXPECT_EQ(d["normalVariables"][8], 1) << "the touch page ran after the load";
        EXPECT_EQ(d["events"], without["events"]);
    }
}

// The party command: each case runs its commands from an auto-run event and
// checks the followers' graphics (members 2 to 6) and the error boxes.
TEST_F(MapWorldE2E, PartyCommandOperations) {
    auto party = [](int a1, int n, const std::string& s = "", int a3 = 0) {
        return Cmd(270, {a1, n, a3}, s.empty() ? json::array() : json::array({s}));
    };
    const json fill = json::array({party(2, 1, "P.png"), party(2, 2, "B.png"), party(2, 3, "C.png"),
                                   party(2, 4, "C.png"), party(2, 6, "F.png")});
    const struct {
        const char* what;
        json commands;
        std::vector<std::string> followers;
        int errors;
    } cases[] = {
        {"change", json::array(), {"B.png", "C.png", "C.png", "", "F.png"}, 0},
        {"remove member 3", json::array({party(0, 3)}), {"B.png", "", "C.png", "", "F.png"}, 0},
        {"insert at 2", json::array({party(1, 2, "X.png")}), {"X.png", "B.png", "C.png", "C.png", ""}, 0},
        {"remove by graphic", json::array({party(3, 0, "C.png")}), {"B.png", "", "", "", "F.png"}, 0},
        {"remove by graphic through a variable holding the string variable's address",
         json::array({Cmd(122, {3000001, 0}, {"C.png"}), Cmd(121, {V(10), 1000, 0, 0}),
                      Cmd(121, {V(10), 3000, 0, 3 << 8}), Cmd(121, {V(10), 1, 0, 1 << 8}),
                      party(3 | 0x100, 0, "", V(10))}),
         {"B.png", "", "", "", "F.png"}, 0},
        {"close gaps", json::array({party(0, 3), party(4, 0)}), {"B.png", "C.png", "F.png", "", ""}, 0},
        {"clear all", json::array({party(4 | (1 << 4), 0)}), {"", "", "", "", ""}, 0},
        {"remember, change, restore",
         json::array({party(4 | (7 << 4), 0), party(2, 2, "Z.png"), party(0, 6), party(4 | (8 << 4), 0)}),
         {"B.png", "C.png", "C.png", "", "F.png"}, 0},
        {"member numbers 0 and 7 are refused", json::array({party(2, 0, "Q.png"), party(0, 7)}),
         {"B.png", "C.png", "C.png", "", "F.png"}, 2},
        {"backslashes collapse", json::array({party(2, 5, "a\\\\\\\\b.png")}),
         {"B.png", "C.png", "C.png", "a\\b.png", "F.png"}, 0},
    };
    for (const auto& c : cases) {
        json commands = fill;
        for (const auto& cmd : c.commands) commands.push_back(cmd);
        commands.push_back(Cmd(121, {V(1), 1, 0, 0}));
        json runner = {{"id", 0}, {"name", "Run"}, {"x", 9}, {"y", 7},
                       {"pages", {{{"start", 1}, {"commands", commands}},
                                  {{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(1)}, {"value", 1}}}}}}}};
        const json d = RunWithInput(Build(json::array({runner})), 10, "");
        ASSERT_TRUE(d.contains("followers")) << c.what;
        std::vector<std::string> got;
        for (const auto& f : d["followers"]) got.push_back(f["graphic"].get<std::string>());
        EXPECT_EQ(got, c.followers) << c.what;
        int boxes = 0;
        for (const auto& line : d["errorLog"])
            if (line.get<std::string>().find("Character operation error") != std::string::npos ||
                line.get<std::string>().find("キャラ操作エラー") != std::string::npos)
                ++boxes;
        EXPECT_EQ(boxes, c.errors) << c.what << " " << d["errorLog"].dump();
    }
}

// The transfer command from an auto-run event (event 0 at tile (9, 7)): the
// literal targets, targets read from a variable, tiles against half-tiles,
// the direction, and a second player transfer right after the first.
TEST_F(MapWorldE2E, TransferCommandTargets) {
    auto transfer = [](json args) { return Cmd(130, args); };
    auto set5 = [](int v) { return Cmd(121, {V(5), v, 0, 0}); };
    const struct {
        const char* what;
        json commands;
        int px, py, pdir, ex, ey;
    } cases[] = {
        {"literal -1 on the current map, tiles", json::array({transfer({-1, 3, 2, -1})}), 6, 4, 2, 18, 14},
        {"half-tiles and a direction", json::array({transfer({-1, 3, 2, -1, 1, 4})}), 3, 2, 4, 18, 14},
        {"direction 5 is ignored", json::array({transfer({-1, 3, 2, -1, 0, 5})}), 6, 4, 2, 18, 14},
        {"a variable yielding -2 stays on the current map whatever arg 4 holds",
         json::array({set5(-2), transfer({V(5), 4, 5, 7})}), 8, 10, 2, 18, 14},
        {"a variable yielding -1 moves the calling event", json::array({set5(-1), transfer({V(5), 4, 5, -1})}), 2, 2,
         2, 8, 10},
        {"literal -2 moves the calling event", json::array({transfer({-2, 4, 5, -1})}), 2, 2, 2, 8, 10},
        {"a variable yielding -1000 does nothing", json::array({set5(-1000), transfer({V(5), 4, 5, -1})}), 2, 2, 2, 18,
         14},
        {"a second transfer waits for the first and then runs",
         json::array({transfer({-1, 3, 2, -1}), transfer({-1, 5, 5, -1, 0, 8})}), 10, 10, 8, 18, 14},
    };
    for (const auto& c : cases) {
        json commands = c.commands;
        commands.push_back(Cmd(121, {V(1), 1, 0, 0}));
        json runner = {{"id", 0}, {"name", "Run"}, {"x", 9}, {"y", 7},
                       {"pages", {{{"start", 1}, {"commands", commands}},
                                  {{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(1)}, {"value", 1}}}}}}}};
        const json d = RunWithInput(Build(json::array({runner})), 20, "");
        ASSERT_TRUE(d.contains("player")) << c.what << " " << d.dump();
        EXPECT_EQ(d["normalVariables"][1].get<int>(), 1) << c.what;
        EXPECT_EQ(d["player"]["x"].get<int>(), c.px) << c.what;
        EXPECT_EQ(d["player"]["y"].get<int>(), c.py) << c.what;
        EXPECT_EQ(d["player"]["direction"].get<int>(), c.pdir) << c.what;
        ASSERT_FALSE(d["events"].empty()) << c.what;
        EXPECT_EQ(d["events"][0]["x"].get<int>(), c.ex) << c.what;
        EXPECT_EQ(d["events"][0]["y"].get<int>(), c.ey) << c.what;
    }
}

// A map event made at run time (a copy of the marker) is saved with the game;
// loading the save makes it again where it stood, without the warning about
// a map that lost events since the save.
TEST_F(MapWorldE2E, ALoadMakesTheRuntimeEventsOfTheSaveAgain) {
    const json make = {{"code", 122}, {"args", {3000001, 5 << 8}},
                       {"strings", {"<<MAKE_EVENT_X=6/Y=2/ID=7/COPY=1>>"}}};
    const json script = json::array({
        make,
        Cmd(121, {V(5), 1, 0, 0}),
        Cmd(220, {0, 1}),  // save to slot 1
        Cmd(121, {V(5), 2, 0, 0}),
        Cmd(180, {5}),
        Cmd(220, {1, 1}),  // load slot 1
    });
    json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(5)}, {"comparison", 2},
                                 {"conditionValue", 0}, {"commands", script}}});
    const fs::path game = Build(LoadTestEvents(), commons);
    kitgfx::DecodedImage shot;
    const json d = PlayWithInputAndScreenshot(game, 40, "", &shot);
    ASSERT_TRUE(d.contains("events")) << d.dump();
    EXPECT_EQ(d["normalVariables"][5], 1) << "the save was loaded";
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    ASSERT_EQ(d["events"].size(), 3u) << d["events"].dump();
    EXPECT_EQ(d["events"][2]["id"], 7);
    EXPECT_EQ(d["events"][2]["x"], 12);
    EXPECT_EQ(d["events"][2]["y"], 4);
    ASSERT_EQ(shot.width, 320);
    EXPECT_EQ(PixelOf(shot, 6 * T + T / 2, 2 * T + T / 2), Chip(3, 10)) << "the copy shows the marker's tile";

    // The map file since lost the marker (event 1): loading the same save now
    // warns, and still makes the runtime event again.
    const json loader = json::array({Cmd(220, {1, 1})});
    commons = json::array({{{"name", "Loader"}, {"startKind", 1}, {"conditionVar", V(5)}, {"comparison", 2},
                            {"conditionValue", 0}, {"commands", loader}}});
    const json lost = RunWithInput(Build(json::array({LoadTestEvents()[0]}), commons), 20, "");
    ASSERT_TRUE(lost.contains("events")) << lost.dump();
    EXPECT_EQ(lost["normalVariables"][5], 1) << "the save was loaded";
    ASSERT_FALSE(lost["errorLog"].empty());
    EXPECT_NE(lost["errorLog"][0].get<std::string>().find("fewer events"), std::string::npos)
        << lost["errorLog"].dump();
    ASSERT_EQ(lost["events"].size(), 3u) << lost["events"].dump();
    EXPECT_EQ(lost["events"][2]["id"], 7);
}

// The player's route and a map event's route are waiting (step 47, 40
// frames) when the game is saved about 20 frames in; the running game then
// gives the player a long wait and loads the save (live), or a new run loads
// it at its start (fresh). The loaded routes wait out the rest of their own
// wait (about 20 frames), not the running game's, not nothing and not the
// whole wait again: both still stand about 8 frames after the load, have
// taken two of their four steps about 30 frames after it (a wait started
// again at the load would still hold them), and have taken all four later.
TEST_F(MapWorldE2E, ALoadDropsThePlayersRunningRouteWait) {
    const json walk = {{"options", {0, 3, 3, 3, 0, 2}},
                       {"steps", {{{"code", 47}, {"args", {40}}}, {{"code", 2}}, {{"code", 2}}, {{"code", 2}},
                                  {{"code", 2}}}}};
    const json stall = {{"options", {0, 3, 3, 3, 0, 2}},
                        {"steps", {{{"code", 47}, {"args", {1000}}}}}};
    const json walker = {{"id", 0}, {"name", "Walker"}, {"x", 1}, {"y", 4},
                         {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}}}}};
    const json script = json::array({
        {{"code", 201}, {"args", {-2}}, {"route", walk}},
        {{"code", 201}, {"args", {0}}, {"route", walk}},
        Cmd(180, {20}),
        Cmd(121, {V(5), 1, 0, 0}),
        Cmd(220, {0, 1}),  // save to slot 1: the routes wait
        {{"code", 201}, {"args", {-2}}, {"route", stall}},
        Cmd(180, {1}),
        Cmd(220, {1, 1}),  // load slot 1 in the middle of a long wait
    });
    auto commonsOf = [&](const json& commands) {
        return json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(5)}, {"comparison", 2},
                             {"conditionValue", 0}, {"commands", commands}}});
    };
    const fs::path live = WriteGame(Describe(json::array({walker}), commonsOf(script), json::object(), 30), "live");
    // The save, for a new run that loads it at its start.
    RunWithInput(live, 40, "");
    ASSERT_TRUE(fs::exists(live / "Save" / "SaveData01.sav"));
    const fs::path fresh = WriteGame(
        Describe(json::array({walker}), commonsOf(json::array({Cmd(220, {1, 1})})), json::object(), 30), "fresh");
    fs::create_directories(fresh / "Save");
    fs::copy_file(live / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                  fs::copy_options::overwrite_existing);
    for (const fs::path& game : {live, fresh}) {
        SCOPED_TRACE(game.filename().string());
        // The live load comes about 22 frames in, the fresh one at the first.
        const bool isLive = game == live;
        const std::pair<int, int> checks[] = {{isLive ? 30 : 10, 0}, {isLive ? 54 : 33, 2}, {120, 4}};
        for (const auto& [frames, steps] : checks) {
            SCOPED_TRACE(frames);
            const json d = RunWithInput(game, frames, "");
            ASSERT_TRUE(d.contains("player")) << d.dump();
            EXPECT_EQ(d["normalVariables"][5], 1) << "the save was loaded";
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            EXPECT_EQ(d["player"]["x"], 2 + steps) << d["player"].dump();
            EXPECT_EQ(d["player"]["y"], 2);
            ASSERT_EQ(d["events"].size(), 1u);
            EXPECT_EQ(d["events"][0]["x"], 2 + steps) << d["events"][0].dump();
        }
    }
}

// After the save the running game flashes and shakes the player without end,
// then loads the save: the loaded player stands still and unflashed, drawn as
// in a run that never flashed or shook it.
TEST_F(MapWorldE2E, ALoadDropsThePlayersFlashAndShake) {
    auto play = [&](bool effects) {
        json script = json::array({
            Cmd(270, {2, 1}, {"CharaChip/a.png"}),  // the player's graphic
            Cmd(180, {2}),
            Cmd(121, {V(5), 1, 0, 0}),
            Cmd(220, {0, 1}),  // save to slot 1
        });
        if (effects) {
            script.push_back({{"code", 290}, {"args", {1 | (1 << 4), 1000, -2, 0, 400, 0, 100000}}});
            script.push_back({{"code", 290}, {"args", {1 | (0 << 4), 1000, -2, 0, 150, -120, -120}}});
        }
        script.push_back(Cmd(180, {30}));
        script.push_back(Cmd(220, {1, 1}));  // load slot 1
        json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(5)},
                                     {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        kitgfx::DecodedImage shot;
        const json d = PlayWithInputAndScreenshot(Build(json::array(), commons), 60, "", &shot);
        EXPECT_EQ(d["normalVariables"][5], 1) << "the save was loaded";
        return shot;
    };
    const kitgfx::DecodedImage plain = play(false), affected = play(true);
    ASSERT_EQ(plain.width, 320);
    ASSERT_EQ(affected.width, 320);
    int differing = 0;
    for (int y = 0; y < 4 * T; ++y)
        for (int x = 0; x < 4 * T; ++x)
            if (!(PixelOf(plain, x, y) == PixelOf(affected, x, y))) ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_FALSE(PixelOf(plain, T + T / 2, T + T / 2) == PixelOf(plain, 3 * T + T / 2, T + T / 2))
        << "the player is drawn";
}

// A fade-in after a fade-out runs from the fade-out's offset. A save written
// half-way through it loads with the character half faded in, fading on from
// there: in a live load (whose running game has since started another fade
// from another offset) and in a new run that loads the save at its start, as
// in the game that saved. Rows: a map event and the player.
TEST_F(MapWorldE2E, ALoadGoesOnWithAnOpacityFadeFromTheOffsetItStartedAt) {
    struct Row {
        const char* name;
        int who;      // the character of the fade commands
        int px, py;   // a pixel of it
    };
    const Row rows[] = {{"a map event", 1, 3 * T + T / 2, 3 * T + T / 2}, {"the player", -2, T + T / 2, T + T / 2}};
    const json box = {{"id", 1}, {"name", "Box"}, {"x", 3}, {"y", 3},
                      {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0}}}}};
    auto fade = [](int who, int frames, int offset) { return Cmd(290, {1 | (4 << 4), frames, who, 0, offset}); };
    auto commonsOf = [](const json& commands) {
        return json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(5)}, {"comparison", 2},
                             {"conditionValue", 0}, {"commands", commands}}});
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Faded out at once, then faded in over 1000 frames; saved 500 frames
        // in (the offset about -128, climbing by 1 every 4 frames).
        json script = json::array({Cmd(121, {V(5), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/k.png"}),
                                   fade(row.who, 1, -255), Cmd(180, {5}), fade(row.who, 1000, 0), Cmd(180, {500}),
                                   Cmd(220, {0, 1})});
        const fs::path none = WriteGame(Describe(json::array({box}), commonsOf(script)), "none");
        // The live load: after the save a fade out from the offset reached.
        script.push_back(fade(row.who, 1, -255));
        script.push_back(Cmd(180, {3}));
        script.push_back(Cmd(220, {1, 1}));
        const fs::path live = WriteGame(Describe(json::array({box}), commonsOf(script)), "live");
        const fs::path fresh = WriteGame(
            Describe(json::array({box}), commonsOf(json::array({Cmd(121, {V(5), 1, 0, 0}), Cmd(220, {1, 1})}))),
            "fresh");
        kitgfx::DecodedImage shot;
        // The blue of the character's pixel `after` frames after the save
        // (or after the loaded game goes on from it).
        auto blueAt = [&](const fs::path& game, int frames) {
            const json d = PlayWithInputAndScreenshot(game, frames, "", &shot);
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            return shot.width == 320 ? PixelOf(shot, row.px, row.py).b : -1;
        };
        const int saveFrame = 510;
        const int before = blueAt(none, saveFrame - 20);
        for (int after : {20, 200}) {
            SCOPED_TRACE(after);
            const int expected = blueAt(none, saveFrame + after);
            ASSERT_TRUE(fs::exists(none / "Save" / "SaveData01.sav"));
            fs::create_directories(fresh / "Save");
            fs::copy_file(none / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                          fs::copy_options::overwrite_existing);
            EXPECT_GT(expected, before) << "the fade in goes on";
            EXPECT_LT(expected, 200) << "the fade in has not ended";
            // Each load lands a few frames from the save's frame: the fade
            // moves the blue by less than 1 a frame.
            EXPECT_NEAR(blueAt(live, saveFrame + 4 + after), expected, 4) << "the live load";
            EXPECT_NEAR(blueAt(fresh, 2 + after), expected, 4) << "the new run's load";
        }
    }
}

// A walker's page route sets V5 from V6 and then walks along a path to tile
// (5, 1); the player, standing right of it, blocks the first move. The game
// sets V6 and saves while the route waits on the walk; one run goes on, the
// other loads the save. Both leave V5 as the route's first step set it (the
// loaded route goes on with the walk, not with the step before it) and the
// walker at the end of the path once the player steps aside.
TEST_F(MapWorldE2E, ALoadResumesARouteWaitingOnAPathAtThePath) {
    const json route = {{"options", {1, 3, 3, 0, 0, 0}},
                        {"steps", {{{"code", 28}, {"args", {V(5), V(6)}}}, {{"code", 59}, {"args", {5, 1}}}}}};
    const json walker = {{"id", 0}, {"name", "Walker"}, {"x", 0}, {"y", 1},
                         {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"route", route}}}}};
    for (bool load : {false, true}) {
        SCOPED_TRACE(load ? "loaded" : "not loaded");
        json script = json::array({
            Cmd(180, {30}),
            Cmd(121, {V(6), 1, 0, 0}),
            Cmd(121, {V(8), 1, 0, 0}),
            Cmd(220, {0, 1}),  // save to slot 1 while the walk waits
            Cmd(121, {V(8), 2, 0, 0}),
            Cmd(180, {2}),
        });
        if (load) script.push_back(Cmd(220, {1, 1}));
        json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(8)},
                                     {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        // The player steps down, out of the walker's way, after the load.
        const json d = RunWithInput(Build(json::array({walker}), commons, json::object(), 12), 150,
                                    "50-53 key Down\n");
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][8], load ? 1 : 2) << "the save was loaded";
        EXPECT_EQ(d["normalVariables"][5], 0) << "the step before the walk ran again";
        EXPECT_GT(d["player"]["y"].get<int>(), 2) << "the player stepped aside";
        ASSERT_FALSE(d["events"].empty());
        EXPECT_EQ(d["events"][0]["x"], 10) << d["events"].dump();
        EXPECT_EQ(d["events"][0]["y"], 2);
    }
}

// A walk along a planned path (code 59, which never plans again) is cut off
// mid-way, on a 12 x 8 map walled along row 3 but for column 11:
// - the walker's page changes to one whose route only sets V7: the walker
//   stops and the new route's first step runs (the old path went on to its
//   target and the step was passed);
// - the player, walking to (9, 1) by a forced route, is transferred below the
//   wall, and an event on such a walk to (9, 2) is moved there by 130: each
//   plans again from its new place, goes round through the gap and arrives
//   (the old path's points led into the wall for ever).
TEST_F(MapWorldE2E, AWalkAlongAPathEndsWithTheRouteOrThePlaceItWasPlannedFor) {
    const json walkTo9 = {{"options", {0, 3, 3, 3, 3, 0}},
                          {"steps", {{{"code", 59}, {"args", {9, 1}}}, {{"code", 28}, {"args", {V(7), 1}}}}}};
    json walkTo9Row2 = walkTo9;
    walkTo9Row2["steps"][0]["args"] = {9, 2};
    const json pageWalk = {{"options", {1, 3, 3, 0, 0, 0}}, {"steps", {{{"code", 59}, {"args", {9, 2}}}}}};
    const json pageSet = {{"options", {1, 3, 3, 0, 0, 0}}, {"steps", {{{"code", 28}, {"args", {V(7), 1}}}}}};
    const json v1is1 = {{{"op", 2}, {"var", V(1)}, {"value", 1}, {"used", 1}}};
    const struct {
        const char* name;
        json walkerPages;  // none: no walker
        json script;       // after the walk started
        int x, y;          // where the walker (or the player) ends, in half tiles
        bool player;
    } cases[] = {
        {"page change",
         {{{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"route", pageWalk}},
          {{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"route", pageSet}, {"conditions", v1is1}}},
         {Cmd(180, {10}), Cmd(121, {V(1), 1, 0, 0})}, -1, 4, false},
        {"transfer of the player",
         json::array(),
         {{{"code", 201}, {"args", {-2}}, {"strings", json::array()}, {"route", walkTo9}}, Cmd(180, {10}),
          Cmd(130, {-1, 1, 5, -1, 0, 0})},
         18, 2, true},
        {"event moved by 130",
         {{{"graphicName", "CharaChip/a.png"}, {"start", 0}}},
         {{{"code", 201}, {"args", {0}}, {"strings", json::array()}, {"route", walkTo9Row2}}, Cmd(180, {10}),
          Cmd(130, {0, 1, 5, -1, 0})},
         18, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json events = json::array();
        if (!c.walkerPages.empty())
            events.push_back({{"id", 0}, {"name", "Walker"}, {"x", 0}, {"y", 2}, {"pages", c.walkerPages}});
        json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/a.png"})});
        for (const json& cmd : c.script) script.push_back(cmd);
        const json commons = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                           {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        json game = Describe(events, commons, json::object(), 12);
        json wall = json::array();
        for (int y = 0; y < 8; ++y) {
            json row = json::array();
            for (int x = 0; x < 12; ++x) row.push_back(y == 3 && x != 11 ? 1 : 0);
            wall.push_back(row);
        }
        game["maps"][0]["layers"] = json::array({wall});
        game["tilesets"]["sets"][0]["flags"][33] = 15;  // tile 1 lets no one pass
        const json d = RunWithInput(WriteGame(game), 300, "");
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][7], 1) << "the step after the walk ran";
        const json& who = c.player ? d["player"] : d["events"][0];
        if (c.x < 0) {
            EXPECT_LT(who["x"].get<int>(), 12) << "the walker stopped: " << who.dump();
        } else {
            EXPECT_EQ(who["x"], c.x) << who.dump();
        }
        EXPECT_EQ(who["y"], c.y);
    }
}

}  // namespace ZELK_TEST_FILE
