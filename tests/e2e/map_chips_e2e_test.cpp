// End to end on a small game, scripts run by an auto-run event: the map chip
// commands (chips set over a rectangle, a plain tile and an autotile block
// whose border patterns are recomputed; a chip's setting changed and undone;
// the tile set switched; moving during events off and on), checked through
// tile queries of the variable operation plus and the pixels of the last
// frame; and the system command's restart through its recording seam.
#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int T = 32;
// Flag word of the variable operation plus: category, position code.
constexpr int Plus(int category, int code = 0) { return (category << 12) | (code << 16); }

json Cmd(int code, std::vector<int> args) { return {{"code", code}, {"args", args}}; }

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb PixelOf(const kitgfx::DecodedImage& im, int x, int y) {
    const uint32_t p = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
    return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
}

class MapChipsE2E : public e2e::PlayerTest {
protected:
    // A `width` x `height` (10 x 8) map (no scroll: the player stands near the top) of base tile 0 with an empty second and third layer, three
    // tile sets (the second with its own base image, base tile 1 closed on
    // every side and a bush, base tile 0 with terrain tag 7; the third with the
    // first one's images, the second one's settings and terrain tag 5), a walker event
    // at (0, 6) whose page route steps right forever, and an auto-run event
    // running `commands` once (a smaller map moves the events, and the
    // player's start, inside it). `loop`: the map loops both ways. `afterLoad`:
    // an auto-run common event that runs while V41 is 2. `flagsOfC`: the
    // length of the third set's passage list (48 fills its image). `tile1At`:
    // cells of the base layer that hold plain tile 1 instead of 0.
    fs::path Build(const json& commands, bool loop = false, const json& afterLoad = json(), int flagsOfC = 48,
                   int width = 10, int height = 8, const std::vector<std::pair<int, int>>& tile1At = {}) {
        json ground = json::array();
        for (int y = 0; y < height; ++y) ground.push_back(std::vector<int>(static_cast<size_t>(width), 0));
        for (const auto& [x, y] : tile1At) ground[static_cast<size_t>(y)][static_cast<size_t>(x)] = 1;
        json flags0 = json::array(), flags1 = json::array(), tags0 = json::array(), tags1 = json::array(),
             tags2 = json::array();
        json flags2 = json::array();
        for (int i = 0; i < 48; ++i) {
            flags0.push_back(0);
            flags1.push_back(i == 33 ? 15 | 0x40 : 0);
            if (i < flagsOfC) flags2.push_back(i == 33 ? 15 | 0x40 : 0);
            tags0.push_back(0);
            tags1.push_back(i == 32 ? 7 : 0);
            tags2.push_back(i == 32 ? 5 : 0);
        }
        json list = commands;
        list.push_back(Cmd(121, {V(40), 1, 0, 0}));
        json script = {{"id", 0}, {"name", "Script"}, {"x", width - 1}, {"y", 0},
                       {"pages", {{{"start", 1}, {"commands", list}},
                                  {{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(40)}, {"value", 1}}}}}}}};
        json walker = {{"id", 1}, {"name", "Walker"}, {"x", 0}, {"y", std::min(6, height - 1)},
                       {"pages", {{{"start", 0},
                                   {"route", {{"options", {1, 3, 5, 0, 0, 1}}, {"steps", {{{"code", 2}}}}}}}}}};
        json maps = json::array({{{"id", 0}, {"width", width}, {"height", height}, {"tileset", 0}, {"layerCount", 3},
                                  {"layers", json::array({ground})}, {"events", json::array({script, walker})}}});
        json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps"}, 60);
        if (loop) {
            // Item 3 of the map's row: 3 loops both ways.
            systemTypes[0]["items"] = json::array({{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}},
                                                   {{"name", "BGS"}}, {{"name", "Loop"}}});
            systemTypes[0]["data"] = json::array({{{"name", "m"}, {"values", {"MapData/Map000.mps", -1, -1, 3}}}});
        }
        auto image = [](const std::string& file, const std::string& style, int columns, int rows, json colors) {
            return json{{"file", file}, {"style", style}, {"columns", columns}, {"rows", rows},
                        {"cellWidth", T}, {"cellHeight", T}, {"colors", colors}};
        };
        json images = json::array({image("Data/MapChip/chips.png", "chips", 8, 2, json::array({{0, 0, 10}})),
                                   image("Data/MapChip/chips2.png", "chips", 8, 2, json::array({{0, 0, 200}})),
                                   image("Data/MapChip/auto.png", "autotile", 1, 5, json::array({{250, 200, 30}}))});
        json sets = json::array({{{"name", "A"}, {"images", {"MapChip/chips.png", "MapChip/auto.png"}},
                                  {"flags", flags0}, {"tags", tags0}},
                                 {{"name", "B"}, {"images", {"MapChip/chips2.png", "MapChip/auto.png"}},
                                  {"flags", flags1}, {"tags", tags1}},
                                 {{"name", "C"}, {"images", {"MapChip/chips.png", "MapChip/auto.png"}},
                                  {"flags", flags2}, {"tags", tags2}}});
        json d = {{"basic", {{"title", "Chips"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", {{"36", 3}}},
                             {"start", {{"map", 0}, {"x", std::min(8, width - 1)}, {"y", 2}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4}, {"sets", sets}}},
                  {"maps", maps},
                  {"images", images},
                  {"databases", {{"system", {{"types", systemTypes}}},
                                 {"user", {{"types", json::array()}}},
                                 {"variable", {{"types", json::array()}}}}}};
        if (!afterLoad.is_null())
            d["commonEvents"] = json::array({{{"name", "After load"}, {"startKind", 1}, {"conditionVar", V(41)},
                                              {"conditionValue", 2}, {"commands", afterLoad}}});
        return WriteGame(d);
    }

    json Play(const fs::path& game, int frames, kitgfx::DecodedImage* shot) { return PlayWithScreenshot(game, frames, shot); }
};

TEST_F(MapChipsE2E, ChipCommandsChangeTilesPassageAndPixels) {
    const json commands = json::array({
        // Moving during events: the walker stays while the event waits with
        // the switch off, and walks with it on.
        Cmd(124, {V(10), Plus(1), 1, 0}),
        Cmd(231, {}),
        Cmd(180, {20}),
        Cmd(124, {V(11), Plus(1), 1, 0}),
        Cmd(230, {}),
        Cmd(180, {20}),
        Cmd(124, {V(12), Plus(1), 1, 0}),
        Cmd(231, {}),
        // Chips: plain tile 1 (command number 9) on layer 2 at (4, 3); a 3 x 3
        // block of autotile 1 on layer 3 at (1, 1).
        Cmd(242, {2, 4, 3, 1, 1, 9}),
        Cmd(242, {3, 1, 1, 3, 3, 1}),
        Cmd(124, {V(1), Plus(2, 2), 4, 3}),  // blocking: open
        Cmd(124, {V(2), Plus(2, 6), 4, 3}),  // layer 2's tile index
        // Chip setting: tile 1 closed on every side, then the tile set's own settings back.
        Cmd(240, {9, 15}),
        Cmd(124, {V(3), Plus(2, 2), 4, 3}),
        Cmd(124, {V(4), Plus(2, 2), 5, 3}),
        Cmd(240, {-1000000, 0}),
        Cmd(124, {V(5), Plus(2, 2), 4, 3}),
        // Tile set B: tile 1 is closed there.
        Cmd(241, {1}),
        Cmd(124, {V(6), Plus(2, 2), 4, 3}),
        Cmd(124, {V(7), Plus(2, 2), 5, 3}),
    });
    const fs::path game = Build(commands);
    kitgfx::DecodedImage shot;
    const json state = Play(game, 80, &shot);
    ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
    const json& nv = state["normalVariables"];
    EXPECT_EQ(nv[40], 1) << "the script ran to its end";
    EXPECT_LE(nv[10], 1) << "at most the step begun before the event started";
    EXPECT_EQ(nv[11], nv[10]) << "no walking while the event runs with the switch off";
    EXPECT_GT(nv[12], nv[11]) << "walking with it on";
    EXPECT_EQ(nv[1], 0);
    EXPECT_EQ(nv[2], 33) << "tile index 33 (plain tile 1)";
    EXPECT_EQ(nv[3], 1);
    EXPECT_EQ(nv[4], 0);
    EXPECT_EQ(nv[5], 0);
    EXPECT_EQ(nv[6], 1);
    EXPECT_EQ(nv[7], 0);

    ASSERT_EQ(shot.width, 320);
    // Tile set B's base image: cell c is (16 + 24 column, 16 + 48 row, 200).
    EXPECT_EQ(PixelOf(shot, 5, 5), (Rgb{16, 16, 200}));
    EXPECT_EQ(PixelOf(shot, 9 * T - 5, 7 * T - 5), (Rgb{16, 16, 200}));
    EXPECT_EQ(PixelOf(shot, 4 * T + 16, 3 * T + 16), (Rgb{40, 16, 200})) << "plain tile 1 set on layer 2";
    // The autotile block: each quarter shows the band of its pattern digit.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kitgfx::ReadWholeFile((game / "Data" / "MapChip" / "auto.png").string(), &bytes));
    kitgfx::DecodedImage autotile;
    ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &autotile));
    struct Quarter {
        int tx, ty, q, digit;
    };
    // Top-left cell: no neighbour above or left (0), right (2), below (1),
    // right, below and diagonal (4). The centre keeps 4444. The bottom-right
    // cell mirrors the top-left.
    const Quarter quarters[] = {{1, 1, 0, 0}, {1, 1, 1, 2}, {1, 1, 2, 1}, {1, 1, 3, 4}, {2, 2, 0, 4},
                                {2, 2, 3, 4}, {3, 3, 0, 4}, {3, 3, 1, 1}, {3, 3, 2, 2}, {3, 3, 3, 0},
                                {2, 1, 0, 2}, {2, 1, 2, 4}};
    for (const Quarter& c : quarters) {
        const int qx = (c.q % 2) * (T / 2), qy = (c.q / 2) * (T / 2);
        for (int o : {1, 8}) {
            const Rgb want = PixelOf(autotile, qx + o, c.digit * T + qy + o);
            EXPECT_EQ(PixelOf(shot, c.tx * T + qx + o, c.ty * T + qy + o), want)
                << "cell (" << c.tx << "," << c.ty << ") quarter " << c.q << " offset " << o;
        }
    }
    EXPECT_EQ(PixelOf(shot, 4 * T + 2, 1 * T + 2), (Rgb{16, 16, 200})) << "the ring outside keeps its empty cells";
}

// The autotile values of the variable operation plus at and past the map's
// edges, in half-tiles. Lone autotiles stand at the middle of each edge; the
// one at (9, 3) shows digit 0 in its top-left quarter and 2 (the outside
// counts as the same autotile) in its top-right one. Outside the map there is
// no autotile (-1); a looping map answers with the cell the loop shows there.
TEST_F(MapChipsE2E, AutotileValuesAtTheMapsEdges) {
    constexpr int kHalf = 0x20;
    struct Probe {
        int x, y, code;
        int plain, looping;
    };
    const Probe probes[] = {
        {18, 6, 11, 1, 1},    // inside, cell (9, 3) top left: digit 0
        {19, 6, 11, 3, 3},    // inside, top right: digit 2
        {-1, 6, 11, -1, 3},   // left of column 0: the loop shows (19, 6)
        {-2, 6, 11, -1, 1},   // (18, 6)
        {-1, 6, 16, -1, 1},   // the tile index there: autotile 1
        {8, -1, 11, -1, 2},   // above row 0: (8, 15), cell (4, 7) bottom left, digit 1
        {20, 6, 11, -1, 3},   // past the right edge: (0, 6), cell (0, 3) top left, digit 2
        {20, 6, 16, -1, 1},
        {8, 16, 11, -1, 2},   // past the bottom: (8, 0), cell (4, 0) top left, digit 1
        {8, -2, 13, -1, 1},   // the frame count of the wrapped cell's image
    };
    json commands = json::array({Cmd(180, {2})});
    for (const auto& [x, y] : {std::pair{9, 3}, {0, 3}, {4, 0}, {4, 7}})
        commands.push_back(Cmd(242, {3, x, y, 1, 1, 1}));
    int n = 50;
    for (const Probe& p : probes) commands.push_back(Cmd(124, {V(n++), Plus(2, p.code) | kHalf, p.x, p.y}));
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping map" : "plain map");
        const fs::path game = Build(commands, loop);
        const json state = RunWithInput(game, 12, "");
        ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
        const json& nv = state["normalVariables"];
        ASSERT_EQ(nv[40], 1) << "the script ran to its end";
        n = 50;
        for (const Probe& p : probes) {
            EXPECT_EQ(nv[n], loop ? p.looping : p.plain) << "code " << p.code << " at (" << p.x << "," << p.y << ")";
            ++n;
        }
    }
}

// A save holds the images and the live chip settings of the tile set the map
// shows, not which set it is: a load after the tile set was switched (the map
// file names set A) takes the switched set's terrain tags and the settings the
// undo of the chip setting puts back from the table, with the images. Set B
// has its own images; set C shares set A's images and differs in its settings
// and tags, which the saved settings tell apart.
// A save and a load on a map, after the tile-set command switched its set or
// after only chip-setting changes, then the settings' undo: the terrain tags,
// the passage, the tile attributes and the image are the set the map showed
// when it was saved, also where another set shares its image sheet.
TEST_F(MapChipsE2E, ALoadAfterATileSetChangeKeepsThatSetsTagsAndSettings) {
    constexpr int kOpen = 0, kClosed = 15 | 0x40, kNone = -1;
    struct Case {
        const char* name;
        int set;          // switched to before the save (kNone: the map file's set A)
        int before;       // tile 1's setting changed before the save (kNone: not changed)
        int flagsOfC;     // length of set C's passage list
        int tag;          // the set's terrain tag of base tile 0
        bool blocked;     // tile 1 as saved
        int attributes;   // the set's attributes of tile 1
        bool undoBlocked; // tile 1 after the set's own settings are put back
        Rgb base;
    };
    const Case cases[] = {
        {"set B, own images, opened", 1, kOpen, 48, 7, false, 8, true, {16, 16, 200}},
        {"set C, set A's images", 2, kNone, 48, 5, true, 8, true, {16, 16, 10}},
        {"set C, set A's images, opened", 2, kOpen, 48, 5, false, 8, true, {16, 16, 10}},
        {"set C with a list shorter than its image", 2, kNone, 40, 5, true, 8, true, {16, 16, 10}},
        {"set A never switched, closed as set C is", kNone, kClosed, 48, 0, true, 0, false, {16, 16, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json commands = json::array();
        if (c.set != kNone) commands.push_back(Cmd(241, {c.set}));
        commands.push_back(Cmd(242, {2, 4, 3, 1, 1, 9}));  // plain tile 1 on layer 2 at (4, 3): closed and a bush in sets B and C
        if (c.before != kNone) commands.push_back(Cmd(240, {9, c.before}));
        for (const json& cmd : json::array({
                 Cmd(180, {3}),  // the renderer has taken the set (and padded its list to the image)
                 Cmd(121, {V(40), 1, 0, 0}),  // the script's page ends: it does not run again after the load
                 Cmd(121, {V(41), 2, 0, 0}),
                 Cmd(220, {0, 1}),
                 Cmd(121, {V(41), 3, 0, 0}),
                 Cmd(241, {c.set == 1 ? 0 : 1}),
                 Cmd(220, {1, 1}),
             }))
            commands.push_back(cmd);
        const json afterLoad = json::array({
            Cmd(121, {V(41), 4, 0, 0}),
            Cmd(124, {V(1), Plus(2, 8), 2, 2}),   // terrain tag of layer 1 at (2, 2): base tile 0
            Cmd(124, {V(2), Plus(2, 2), 4, 3}),   // blocking at (4, 3) as saved
            Cmd(124, {V(5), Plus(2, 18), 4, 3}),  // attributes of layer 2's tile: the set's
            Cmd(240, {-1000000, 0}),              // the tile set's own settings back
            Cmd(124, {V(3), Plus(2, 2), 4, 3}),   // blocking then
            Cmd(124, {V(4), Plus(2, 18), 4, 3}),  // attributes of layer 2's tile then
        });
        const fs::path game = Build(commands, false, afterLoad, c.flagsOfC);
        kitgfx::DecodedImage shot;
        const json state = Play(game, 40, &shot);
        ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
        const json& nv = state["normalVariables"];
        ASSERT_EQ(nv[41], 4) << "the save was loaded";
        EXPECT_EQ(nv[1], c.tag) << "the saved set's terrain tag";
        EXPECT_EQ(nv[2], c.blocked ? 1 : 0) << "passage as saved";
        EXPECT_EQ(nv[5], c.attributes) << "the saved set's attributes";
        EXPECT_EQ(nv[3], c.undoBlocked ? 1 : 0) << "the saved set's settings put back";
        EXPECT_EQ(nv[4], c.attributes);
        ASSERT_EQ(shot.width, 320);
        EXPECT_EQ(PixelOf(shot, 5, 5), c.base) << "the saved set's base image";
    }
}

// A save written without its tile layers (system value 127 = 1) takes the
// tiles from the map file at the load; when the file has since shrunk (10 x 8
// to 6 x 4), the map is the file's size: the chip commands aimed inside the
// saved bounds but outside the file's write nothing (they crashed), a
// rectangle from the corner is cut at the new edge, the tile set's switch
// rebuilds the passage of the smaller map, a looping map wraps at the new
// size, and the frame shows the chips written inside the map only.
TEST_F(MapChipsE2E, ASaveWithoutItsTilesLoadsOntoAMapFileThatShrank) {
    struct Case {
        const char* name;
        bool loop;
        int tilePast, blockedPast;  // layer 2's tile index and blocking at (8, 6), the cell (2, 2) at the new size
    };
    const Case cases[] = {
        {"plain map", false, 33, 1},  // the tile query wraps on any map
        {"looping map", true, 33, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json save = json::array({
            Cmd(121, {9000127, 1, 0, 0}),
            Cmd(121, {V(40), 1, 0, 0}),
            Cmd(121, {V(41), 2, 0, 0}),
            Cmd(220, {0, 1}),
        });
        const fs::path game = Build(save, c.loop);
        fs::remove_all(game / "Save");
        json state = RunWithInput(game, 20, "");
        ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
        ASSERT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));

        const json afterLoad = json::array({
            Cmd(121, {V(41), 4, 0, 0}),
            Cmd(242, {2, 8, 6, 1, 1, 9}),         // inside the saved bounds only
            Cmd(242, {3, 9, 7, 2, 2, 1}),         // the saved corner, an autotile
            Cmd(242, {2, 0, 0, 10, 8, 9}),        // from the corner over the saved size: cut at 6 x 4
            Cmd(242, {3, 5, 0, 1, 1, 1}),         // an autotile at the new right edge
            Cmd(241, {0}),                        // the tile set again: the whole passage grid
            Cmd(240, {9, 15}),                    // plain tile 1 closed
            Cmd(180, {2}),                        // the renderer has taken the chips
            Cmd(124, {V(1), Plus(2, 6), 5, 3}),   // layer 2's tile index at the new corner
            Cmd(124, {V(2), Plus(2, 6), 8, 6}),   // and inside the saved bounds only
            Cmd(124, {V(3), Plus(2, 11), 5, 0}),  // the edge autotile's quarters
            Cmd(124, {V(4), Plus(2, 2), 2, 2}),   // blocking inside: tile 1 is closed
            Cmd(124, {V(5), Plus(2, 2), 8, 6}),
        });
        const fs::path again = Build(json::array({Cmd(220, {1, 1})}), c.loop, afterLoad, 48, 6, 4);
        ASSERT_EQ(again, game);
        kitgfx::DecodedImage shot;
        state = Play(game, 40, &shot);
        ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
        const json& nv = state["normalVariables"];
        ASSERT_EQ(nv[41], 4) << "the save was loaded";
        EXPECT_EQ(nv[1], 33) << "plain tile 1 up to the new corner";
        EXPECT_EQ(nv[2], c.tilePast);
        // Digit + 1 per quarter: open to the left (1), closed up and right where
        // the outside counts as the same autotile (4), open below (0, 2).
        EXPECT_EQ(nv[3], 2513);
        EXPECT_EQ(nv[4], 1);
        EXPECT_EQ(nv[5], c.blockedPast);
        EXPECT_EQ(state.value("errorLog", json::array()), json::array());
        if (c.loop) continue;  // the view follows the player round the loop
        ASSERT_EQ(shot.width, 320);
        EXPECT_EQ(PixelOf(shot, 2 * T + 16, 2 * T + 16), (Rgb{40, 16, 10})) << "plain tile 1 inside the map";
        EXPECT_EQ(PixelOf(shot, 4 * T + 16, 3 * T + 16), (Rgb{40, 16, 10})) << "and at its new bottom row";
        const Rgb past = PixelOf(shot, 8 * T + 16, 6 * T + 16);
        EXPECT_NE(past, (Rgb{40, 16, 10})) << "nothing drawn past the file's size";
        EXPECT_NE(past, (Rgb{16, 16, 10}));
    }
}

// A save written with its tile layers left out (system value 127 = 1) or
// with them stored, then written again by a variable write (222) from a game
// whose option says the other (a file of code-page texts is written again
// whole, in this program's layout), then loaded after the map file changed
// (plain tile 1 now at (2, 4)): the loaded map is the file's where the save
// left its tiles out, and the save's (with the chip the game set at (4, 3))
// where it stored them; its passage (tile 1 closed) and its pixels say the same.
TEST_F(MapChipsE2E, AVariableWrittenIntoASaveKeepsItsTilesFormForALoadOntoAChangedMapFile) {
    const struct {
        const char* name;
        bool leftOut;   // the save left its tiles out
        bool codePage;  // the save's texts are in the code page
    } cases[] = {
        {"tiles left out, UTF-8", true, false},
        {"tiles left out, code page", true, true},
        {"tiles stored, code page", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json save = json::array({
            Cmd(121, {9000127, c.leftOut ? 1 : 0, 0, 0}),
            Cmd(242, {1, 4, 3, 1, 1, 9}),  // plain tile 1 on the base layer at (4, 3)
            Cmd(121, {V(40), 1, 0, 0}),
            Cmd(121, {V(41), 2, 0, 0}),
            Cmd(220, {0, 1}),
        });
        const fs::path game = Build(save);
        fs::remove_all(game / "Save");
        json state = RunWithInput(game, 20, "");
        ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
        const fs::path file = game / "Save" / "SaveData01.sav";
        ASSERT_TRUE(fs::exists(file));
        if (c.codePage) {
            // The text flag is outside what the check value covers; the file
            // check's tag goes with it.
            std::vector<char> bytes(static_cast<size_t>(fs::file_size(file)));
            std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            ASSERT_GT(bytes.size(), 16u);
            bytes[6] = 0;
            bytes[15] = static_cast<char>(bytes[15] ^ 0x01);
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }

        // The game again, its map file changed; it writes V43 = 7 into the save
        // with the other tiles option, then loads it.
        const json afterLoad = json::array({
            Cmd(121, {V(41), 4, 0, 0}),
            Cmd(240, {9, 15}),                  // plain tile 1 closed
            Cmd(180, {2}),                      // the renderer has taken the chips
            Cmd(124, {V(1), Plus(2, 5), 2, 4}),  // the base layer's tile index at the file's new tile
            Cmd(124, {V(2), Plus(2, 5), 4, 3}),  // and at the game's chip
            Cmd(124, {V(3), Plus(2, 2), 2, 4}),  // blocking there
            Cmd(124, {V(4), Plus(2, 2), 4, 3}),
        });
        const json write = json::array({
            Cmd(121, {9000127, c.leftOut ? 0 : 1, 0, 0}),
            Cmd(121, {V(43), 7, 0, 0}),
            Cmd(222, {V(43), 1, V(43)}),
            Cmd(220, {1, 1}),
        });
        ASSERT_EQ(Build(write, false, afterLoad, 48, 10, 8, {{2, 4}}), game);
        kitgfx::DecodedImage shot;
        state = Play(game, 40, &shot);
        ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
        const json& nv = state["normalVariables"];
        ASSERT_EQ(nv[41], 4) << "the save was loaded";
        EXPECT_EQ(nv[43], 7) << "with the variable written into it";
        EXPECT_EQ(state.value("errorLog", json::array()), json::array());
        // Where the tiles were left out, the file's; else the save's.
        const int fileTile = c.leftOut ? 33 : 32, gameTile = c.leftOut ? 32 : 33;  // plain tiles 1 and 0
        EXPECT_EQ(nv[1], fileTile);
        EXPECT_EQ(nv[2], gameTile);
        EXPECT_EQ(nv[3], c.leftOut ? 1 : 0);
        EXPECT_EQ(nv[4], c.leftOut ? 0 : 1);
        ASSERT_EQ(shot.width, 320);
        const Rgb tile0{16, 16, 10}, tile1{40, 16, 10};
        EXPECT_EQ(PixelOf(shot, 2 * T + 16, 4 * T + 16), c.leftOut ? tile1 : tile0);
        EXPECT_EQ(PixelOf(shot, 4 * T + 16, 3 * T + 16), c.leftOut ? tile0 : tile1);
        EXPECT_EQ(PixelOf(shot, 6 * T + 16, 1 * T + 16), tile0) << "the rest of the base layer";
    }
}

// A tile set whose base image is missing when the tile-set command names it
// draws nothing; once the game has copied the image in, naming the set again
// draws it (within the same game, no release of the graphic caches between).
TEST_F(MapChipsE2E, ATileSetImageTheGameCopiedInShowsWhenTheSetIsNamedAgain) {
    json copy = Cmd(10001, {18});
    copy["strings"] = json::array({"Data/Spare/chips2.png>>Data/MapChip/chips2.png"});
    const fs::path game = Build(json::array({Cmd(241, {1}), Cmd(180, {2}), copy, Cmd(241, {1})}));
    fs::create_directories(game / "Data" / "Spare");
    fs::rename(game / "Data" / "MapChip" / "chips2.png", game / "Data" / "Spare" / "chips2.png");
    kitgfx::DecodedImage shot;
    const json state = Play(game, 20, &shot);
    ASSERT_TRUE(state.contains("normalVariables")) << state.dump();
    ASSERT_TRUE(fs::exists(game / "Data" / "MapChip" / "chips2.png"));
    ASSERT_EQ(shot.width, 320);
    EXPECT_EQ(PixelOf(shot, 5, 5), (Rgb{16, 16, 200})) << "set B's base image";
}

// The map file's tile set lacks its base image for the whole game: it is
// reported once when the game starts and once more after each release of the
// graphic caches (F11 in test play, a load, F12), not again at the chip
// setting's reloads in between.
TEST_F(MapChipsE2E, AStillMissingTileImageIsReportedOncePerRelease) {
    struct Case {
        const char* name;
        const char* options;
        const char* input;
        json commands;
        int reports;
    };
    const Case cases[] = {
        {"no release", "", "", json::array(), 1},
        {"F11", "--test-play ", "10 key F11\n", json::array(), 2},
        {"a load", "", "", json::array({Cmd(121, {V(40), 1, 0, 0}), Cmd(220, {0, 1}), Cmd(220, {1, 1})}), 2},
        {"F12", "", "10 key F12\n", json::array(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json commands = c.commands;
        commands.push_back(Cmd(240, {9, 0}));  // the set's images are loaded again
        const fs::path game = Build(commands);
        fs::remove(game / "Data" / "MapChip" / "chips.png");
        const fs::path dump = work / "state.json", in = work / "input.txt";
        fs::remove(dump);
        std::ofstream(in) << "zelk-input 1\n" << c.input;
        const e2e::PlayerRun run = e2e::RunPlayer(std::string("--headless ") + c.options + "--frames 30 --input '" +
                                                      in.string() + "' --dump-state '" + dump.string() + "' '" +
                                                      game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json state = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(state.is_object()) << run.stderrText;
        int reports = 0;
        for (const json& line : state.value("errorLog", json::array()))
            if (line.is_string() && line.get<std::string>().find("Data/MapChip/chips.png") != std::string::npos)
                ++reports;
        EXPECT_EQ(reports, c.reports) << state.value("errorLog", json::array()).dump();
    }
}

TEST_F(MapChipsE2E, RestartWritesGameIniAndStartsTheSameCommandLineAgain) {
    const fs::path game = Build(json::array({Cmd(121, {V(1), 7, 0, 0}), Cmd(10001, {14}), Cmd(121, {V(2), 9, 0, 0})}));
    fs::remove(game / "Game.ini");
    const fs::path record = work / "restart.txt", dump = work / "state.json";
    const std::string args = "--headless --frames 30 --restart-record '" + record.string() + "' --dump-state '" +
                             dump.string() + "' '" + game.string() + "'";
    const e2e::PlayerRun run = e2e::RunPlayer(args, work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> want = {player, "--headless", "--frames", "30", "--restart-record", record.string(),
                                           "--dump-state", dump.string(), game.string()};
    EXPECT_EQ(lines, want);
    EXPECT_TRUE(fs::exists(game / "Game.ini")) << "written before the new start";
    EXPECT_FALSE(fs::exists(dump)) << "the old process ends at the restart";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
