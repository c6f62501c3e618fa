// End to end: work a command leaves for a later frame (a scroll under way, a
// transfer of the player, a reserved common event, a frozen view, a key the
// auto-input command pressed, a panorama named by file, a delayed picture
// command, a page change made in the first update after a load), with a save
// written before that work is done. Each
// row of the table (docs/design/waiting.md, "What waits when a save is written") is
// played four times, and the last frame is judged by what the player sees:
// - no load: the change, then the save in the same list, then the game runs on;
// - live load: the same, and the list loads that save at its end;
// - fresh load: a new run of the game whose script only loads the save the
//   first play wrote;
// - second event: the script makes the change and a parallel common event
//   saves in that same frame; later the script loads that save.
// A row names what the player meets without a load and after one: the same,
// unless the table decides that the load drops the work.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int Sys(int n) { return 9000000 + n; }
constexpr int kFrames = 130;
constexpr int kSlot = 1;

json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }
json Wait(int frames) { return Cmd(180, {frames}); }
json ShowPicture(int number, int x, int y, const std::string& file) {
    return Cmd(150, {0, number, 0, 1, 1, 1, 255, x, y, 100, 0, 0, 6579300, 0}, {file});
}
json SolidImage(const std::string& file, int w, int h, int r, int g, int b) {
    return {{"file", file},  {"style", "solid"}, {"columns", 1},
            {"rows", 1},     {"cellWidth", w},   {"cellHeight", h},
            {"colors", json::array({json::array({r, g, b})})}};
}

// The chips of the map: tile n is drawn red 16 + 24 n, green 16, blue 10
// (n < 8).
constexpr uint32_t Tile(int n) { return (static_cast<uint32_t>(16 + 24 * n) << 16) | (16u << 8) | 10u; }
constexpr uint32_t Rgb(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// The 20 x 15 map (32-pixel tiles, the screen 320 x 240): tile 0, but tile 2
// at (4, 3), where a scroll of 4 and 3 tiles puts the screen's top left;
// tile 3 at (7, 7), at the screen's top left once the view follows the player
// to (12, 12) (it stops at the map's lower edge); no tile at (3, 3), where a
// panorama shows through.
json Layers() {
    json ground = json::array();
    for (int y = 0; y < 15; ++y) {
        std::vector<int> row(20, 0);
        if (y == 3) row[4] = 2, row[3] = 100000;
        if (y == 7) row[7] = 3;
        ground.push_back(row);
    }
    return json::array({ground});
}

struct Point {
    int x, y;
};

// One row: what the script does before the change and the change itself,
// where the parallel common event's save comes for the play "second event",
// the points of the last frame and their colours without a load and after
// one, and variables the last frame's game holds.
struct Row {
    const char* name;
    json setup;   // before the script's first wait
    json change;  // the change; the same-list save follows it
    // The play "second event": its save is asked for before the change
    // (the change ends the script's frame, as a transfer does), else after it.
    bool saveAskedFirst = false;
    std::vector<Point> points;
    std::vector<uint32_t> unloaded;  // the colours at `points` without a load
    std::vector<uint32_t> loaded;    // ... and after any of the three loads
    std::vector<std::pair<int, int>> unloadedVars;  // (n, value of V n)
    std::vector<std::pair<int, int>> loadedVars;
    json events = json::array();      // map events beside the script
    json moreCommon = json::array();  // common events 2.. beside the script (0) and the saver (1)
    json player = nullptr;            // the player's place in the dump when set
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    // A scroll started without its wait bit: the save holds where it ends.
    {
        Row r{"scroll, no wait, saved as it starts"};
        r.change = json::array({Cmd(281, {0 | (5 << 4), 4, 3})});
        r.points = {{0, 0}, {150, 110}};
        r.unloaded = r.loaded = {Tile(2), Tile(0)};
        rows.push_back(r);
    }
    {
        Row r{"scroll, no wait, saved 5 frames into it"};
        r.change = json::array({Cmd(281, {0 | (3 << 4), 4, 3}), Wait(5)});
        r.points = {{0, 0}, {150, 110}};
        r.unloaded = r.loaded = {Tile(2), Tile(0)};
        rows.push_back(r);
    }
    // A transfer of the player on the same map: the save waits for it.
    {
        Row r{"transfer on the same map"};
        r.change = json::array({Cmd(130, {-1, 12, 12, -1})});
        r.saveAskedFirst = true;
        r.points = {{0, 0}};
        r.unloaded = r.loaded = {Tile(3)};
        r.player = {{"x", 24}, {"y", 24}};
        rows.push_back(r);
    }
    // A common event reserved with 211: no save holds the reservation, so a
    // load leaves it out (the reserved event shows a green square and sets V30).
    {
        Row r{"common event reserved with 211"};
        r.change = json::array({Cmd(211, {500002})});
        r.moreCommon = json::array({{{"name", "Reserved"},
                                     {"commands", {ShowPicture(2, 0, 200, "Picture/g.png"), Set(V(30), 1)}}}});
        r.points = {{10, 210}};
        r.unloaded = {Rgb(0, 200, 0)};
        r.loaded = {Tile(0)};
        r.unloadedVars = {{30, 1}};
        r.loadedVars = {{30, 0}};
        rows.push_back(r);
    }
    // A view frozen with 177, a tile written behind it: the save holds the
    // tile (plain tile 2, chip number 10), not the freeze, so the loaded view
    // is live and shows it.
    {
        Row r{"view frozen with 177"};
        r.change = json::array({Cmd(177, json::array()), Cmd(242, {1, 0, 0, 1, 1, 10})});
        r.points = {{10, 10}};
        r.unloaded = {Tile(0)};
        r.loaded = {Tile(2)};
        rows.push_back(r);
    }
    // The decide key pressed for the next frame with 125: no save holds it, so
    // a load leaves it out (a parallel common event shows a green square while
    // it reads the key down).
    {
        Row r{"decide key pressed with 125"};
        r.change = json::array({Cmd(125, {1})});
        r.moreCommon = json::array(
            {{{"name", "Watcher"},
              {"startKind", 3},
              {"commands",
               {Cmd(123, {V(6), 0x10}), Cmd(111, {1, V(6), 10, 0x12}), Cmd(401, {1}),
                Cmd(150, {0, 3, 0, 1, 1, 1, 255, 0, 200, 100, 0, 0, 6579300, 0}, {"Picture/g.png"}, 1),
                Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array())}}}});
        r.points = {{10, 210}};
        r.unloaded = {Rgb(0, 200, 0)};
        r.loaded = {Tile(0)};
        rows.push_back(r);
    }
    // ---- Rows (a), (b) and (c) below follow decisions of the table whose mends
    // ---- are made on other branches: without those mends their three loaded
    // ---- plays fail (the plays without a load pass).
    // (a) A panorama named by file and saved before the next draw.
    {
        Row r{"panorama by file name"};
        r.change = json::array({Cmd(122, {9900030, 0, 0}, {"Picture/p.png"})});
        r.points = {{100, 100}};
        r.unloaded = r.loaded = {Rgb(200, 0, 0)};
        rows.push_back(r);
    }
    // (b) A picture erased with a delay of 10 frames, saved before the erase.
    {
        Row r{"delayed erase of a picture"};
        r.setup = json::array({ShowPicture(1, 256, 160, "Picture/r.png")});
        r.change = json::array({Cmd(150, {2, 1, 0, 10})});
        r.points = {{270, 170}};
        r.unloaded = r.loaded = {Tile(0)};
        rows.push_back(r);
    }
    // (c) A parallel page that starts once V41 is set changes the door's page
    // (210 with page -1) in its first stretch: after a load that stretch runs
    // in the first map update, and the door must look as its new page (none)
    // there too.
    {
        Row r{"210 page -1 in the first update after a load"};
        r.change = json::array({Set(V(41), 1)});
        const json vOne = json::array({{{"op", 1}, {"var", V(40)}, {"value", 1}}});
        const json v41 = json::array({{{"op", 1}, {"var", V(41)}, {"value", 1}}});
        r.events = json::array({
            {{"id", 1}, {"name", "Door"}, {"x", 6}, {"y", 1},
             {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0}},
                        {{"start", 0}, {"conditions", vOne}}}}},
            {{"id", 2}, {"name", "Keeper"}, {"x", 8}, {"y", 5},
             {"pages", {{{"start", 0}},
                        {{"start", 2}, {"conditions", v41},
                         {"commands", {Set(V(40), 1), Cmd(210, {1, -1}), Wait(100000)}}}}}},
        });
        r.points = {{208, 48}};
        r.unloaded = r.loaded = {Tile(0)};
        rows.push_back(r);
    }
    return rows;
}

enum class Play { kNoLoad, kLiveLoad, kFreshLoad, kSecondEvent };
const char* PlayName(Play p) {
    switch (p) {
    case Play::kNoLoad: return "no load";
    case Play::kLiveLoad: return "live load";
    case Play::kFreshLoad: return "fresh load";
    case Play::kSecondEvent: return "second event";
    }
    return "";
}

// The game of one row and play. The script (auto-run common event 0, once:
// V0 == 0) waits 5 frames, makes the change and saves; the saver (parallel
// common event 1) saves when V2 is 1. V10 and V11 hold the frames in which the
// script asked for the save and the saver took it up.
json Describe(const Row& row, Play play) {
    json script = json::array({Set(V(0), 1)});
    for (const json& c : row.setup) script.push_back(c);
    script.push_back(Wait(5));
    const json ask = json::array({Set(V(10), Sys(28)), Set(V(2), 1)});
    if (play == Play::kSecondEvent && row.saveAskedFirst)
        for (const json& c : ask) script.push_back(c);
    for (const json& c : row.change) script.push_back(c);
    if (play == Play::kSecondEvent && !row.saveAskedFirst)
        for (const json& c : ask) script.push_back(c);
    if (play != Play::kSecondEvent) script.push_back(Cmd(220, {0, kSlot}));
    script.push_back(Wait(40));
    if (play == Play::kLiveLoad || play == Play::kSecondEvent) script.push_back(Cmd(220, {1, kSlot}));
    if (play == Play::kFreshLoad) script = json::array({Cmd(220, {1, kSlot})});

    const json saver = json::array({
        Cmd(111, {1, V(2), 1, 0x12}),
        Cmd(401, {1}),
        Cmd(121, {V(2), 2, 0, 0}, json::array(), 1),
        Cmd(121, {V(11), Sys(28), 0, 0}, json::array(), 1),
        Cmd(220, {0, kSlot}, json::array(), 1),
        Cmd(0, json::array(), json::array(), 1),
        Cmd(499, json::array()),
    });
    e2e::OneMapGame g;
    g.width = 20;
    g.height = 15;
    g.events = row.events;
    g.commonEvents = json::array({
        {{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
         {"commands", script}},
        {{"name", "Saver"}, {"startKind", 3}, {"commands", saver}},
    });
    for (const json& c : row.moreCommon) g.commonEvents.push_back(c);
    g.moreImages = json::array({SolidImage("Data/Picture/p.png", 320, 240, 200, 0, 0),
                                SolidImage("Data/Picture/r.png", 32, 32, 220, 0, 0),
                                SolidImage("Data/Picture/g.png", 32, 32, 0, 200, 0)});
    json d = e2e::Describe(g);
    d["maps"][0]["layers"] = Layers();
    return d;
}

class WaitingWorkE2E : public e2e::PlayerTest {};

// Every row in every play: the last frame's points, the variables the row
// names, the player's place, and no error.
TEST_F(WaitingWorkE2E, WorkLeftForLaterComesBackAsTheTableDecides) {
    int n = 0;
    for (const Row& row : Rows()) {
        fs::path noLoadGame;
        for (Play play : {Play::kNoLoad, Play::kLiveLoad, Play::kFreshLoad, Play::kSecondEvent}) {
            SCOPED_TRACE(std::string(row.name) + ", " + PlayName(play));
            const fs::path game = WriteGame(Describe(row, play), "game" + std::to_string(n++));
            if (play == Play::kNoLoad) noLoadGame = game;
            if (play == Play::kFreshLoad) {
                ASSERT_TRUE(fs::exists(noLoadGame / "Save"));
                fs::copy(noLoadGame / "Save", game / "Save", fs::copy_options::recursive);
            }
            kitgfx::DecodedImage shot;
            const json d = PlayWithScreenshot(game, kFrames, &shot);
            ASSERT_TRUE(d.contains("normalVariables"));
            const bool loaded = play != Play::kNoLoad;
            EXPECT_EQ(d["normalVariables"].at(0), 1);
            if (play == Play::kSecondEvent) {
                EXPECT_EQ(d["normalVariables"].at(2), 2) << "the saver saved";
                EXPECT_EQ(d["normalVariables"].at(10), d["normalVariables"].at(11))
                    << "the save was asked for in the frame of the change";
            }
            const std::vector<uint32_t>& colours = loaded ? row.loaded : row.unloaded;
            for (size_t i = 0; i < row.points.size(); ++i) {
                const Point p = row.points[i];
                ASSERT_LT(static_cast<size_t>(p.y * shot.width + p.x), shot.pixels.size());
                EXPECT_EQ(shot.pixels[static_cast<size_t>(p.y * shot.width + p.x)] & 0xFFFFFF, colours[i])
                    << "the pixel at (" << p.x << ", " << p.y << ")";
            }
            for (const auto& [v, value] : loaded ? row.loadedVars : row.unloadedVars)
                EXPECT_EQ(d["normalVariables"].at(v), value) << "V" << v;
            if (!row.player.is_null()) {
                EXPECT_EQ(d["player"]["x"], row.player["x"]);
                EXPECT_EQ(d["player"]["y"], row.player["y"]);
            }
            EXPECT_EQ(d["errorLog"], json::array());
        }
    }
}

}  // namespace
}  // namespace ZELK_TEST_FILE
