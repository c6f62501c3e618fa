// End to end: map events and the map's running state played headless on small
// game folders from the game-folder writer, checked on the state dump and the
// pixels of the last frame: events showing a tile of the map's tile set, and
// what a load brings back or resets (pages, shake, parallel common events,
// camera and follower settings).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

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
    // A 10 x 8 map of base tile 0 (tile set images named as the map loader
    // keeps them: relative to Data/) with `events`; the player starts at
    // tile (1, 1). Common events and the three databases come along so saves
    // work.
    fs::path Build(const json& events, const json& commonEvents = json::array(), const json& bytes = json::object()) {
        json ground = json::array();
        for (int y = 0; y < 8; ++y) ground.push_back(std::vector<int>(10, 0));
        json flags = json::array();
        for (int i = 0; i < 48; ++i) flags.push_back(0);
        json maps = json::array({{{"id", 0}, {"width", 10}, {"height", 8}, {"tileset", 0}, {"layerCount", 3},
                                  {"layers", json::array({ground})}, {"events", events}}});
        json images = json::array(
            {{{"file", "Data/MapChip/chips.png"}, {"style", "chips"}, {"columns", 8}, {"rows", 2},
              {"cellWidth", T}, {"cellHeight", T}, {"colors", json::array({{0, 0, 10}})}},
             {{"file", "Data/CharaChip/a.png"}, {"style", "character"}, {"sheetKind", 0}, {"cellWidth", T},
              {"cellHeight", T}}});
        json allBytes = {{"36", 3}};
        for (auto it = bytes.begin(); it != bytes.end(); ++it) allBytes[it.key()] = it.value();
        json d = {{"basic", {{"title", "World"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", allBytes}, {"start", {{"map", 0}, {"x", 1}, {"y", 1}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4},
                                {"sets", json::array({{{"name", "A"}, {"images", {"MapChip/chips.png"}},
                                                       {"flags", flags}}})}}},
                  {"maps", maps},
                  {"images", images},
                  {"commonEvents", commonEvents},
                  {"databases", {{"system", {{"types", e2e::SystemDbTypes({"MapData/Map000.mps"}, 60)}}},
                                 {"user", {{"types", json::array({{{"name", "U"}}})}}},
                                 {"variable", {{"types", json::array({{{"name", "V"}}})}}}}}};
        return WriteGame(d);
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

}  // namespace
