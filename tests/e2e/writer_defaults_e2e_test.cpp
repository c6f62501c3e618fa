// A description that names only its map, tile set and events: the writer fills
// in the settings and system-database rows a game needs, so the game draws its
// map, its message text and its choice window, takes the choice, saves and
// loads, all without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

json BareGame() {
    return json::parse(R"({
      "basic": {"title": "Bare", "start": {"map": 0, "x": 2, "y": 1, "direction": 2}},
      "tilesets": {"sets": [{"name": "Room", "images": ["MapChip/room.png"]}]},
      "maps": [{
        "id": 0, "name": "Room", "width": 5, "height": 4,
        "layers": [[[1, 1, 1, 1, 1], [1, 0, 0, 0, 1], [1, 0, 0, 0, 1], [1, 1, 1, 1, 1]]],
        "events": [{"id": 1, "name": "Loader", "x": 1, "y": 2, "pages": [{
          "start": 1, "conditions": [{"op": 2, "var": 2000002, "value": 99}],
          "commands": [{"code": 220, "args": [1, 1]}]}]}]
      }],
      "commonEvents": [{
        "name": "Intro", "startKind": 1, "conditionVar": 2000000, "comparison": 2, "conditionValue": 0,
        "commands": [
          {"code": 121, "args": [2000000, 1, 0, 0]},
          {"code": 101, "strings": ["Hello \\c[1]there"]},
          {"code": 102, "args": [18], "strings": ["Red", "Blue"]},
          {"code": 401, "args": [2]},
          {"code": 121, "args": [2000001, 1, 0, 0], "indent": 1},
          {"code": 0, "indent": 1},
          {"code": 401, "args": [3]},
          {"code": 121, "args": [2000001, 2, 0, 0], "indent": 1},
          {"code": 0, "indent": 1},
          {"code": 499},
          {"code": 121, "args": [2000002, 42, 0, 0]},
          {"code": 220, "args": [0, 1]},
          {"code": 121, "args": [2000002, 99, 0, 0]}
        ]
      }],
      "images": [{"file": "Data/MapChip/room.png", "style": "tiles", "columns": 8, "rows": 2,
                  "colors": [[90, 160, 90], [150, 110, 70]]}]
    })");
}

class WriterDefaultsE2E : public e2e::PlayerTest {};

TEST_F(WriterDefaultsE2E, ABareDescriptionDrawsTakesTheChoiceSavesAndLoads) {
    const fs::path game = WriteGame(BareGame());
    const fs::path png = work / "shot.png", dump = work / "shot.json";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --error-box end --frames 40 --screenshot '" + png.string() +
                                                  "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                              work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("cannot show"), std::string::npos) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("error"), std::string::npos) << run.stderrText;
    EXPECT_EQ(e2e::ReadJsonFile(dump)["errorLog"], json::array());

    std::vector<uint8_t> bytes;
    kitgfx::DecodedImage shot;
    ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
    ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
    ASSERT_EQ(shot.width, 640);
    auto rgb = [&](int x, int y) {
        const uint32_t p = shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x];
        return std::array<int, 3>{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    };
    // The map: a floor tile (base cell 0) inside the wall ring.
    EXPECT_EQ(rgb(48, 48), (std::array<int, 3>{90, 160, 90}));
    // The message text, in white and in colour 1 (yellow), from (16, 304).
    bool white = false, yellow = false;
    for (int y = 300; y < 330; ++y)
        for (int x = 16; x < 160; ++x) {
            const auto c = rgb(x, y);
            white = white || (c[0] > 240 && c[1] > 240 && c[2] > 240);
            yellow = yellow || (c[0] > 240 && c[1] > 200 && c[2] < 80);
        }
    EXPECT_TRUE(white) << "message text";
    EXPECT_TRUE(yellow) << "text colour 1";
    // The choice window's frame, centred at x = 320 above the text.
    const auto frame = rgb(290, 140);
    EXPECT_GT(frame[2], frame[0] + 40) << frame[0] << "," << frame[1] << "," << frame[2];

    // The second choice, the save with V2 = 42, then V2 = 99 and the map
    // event's load, which brings 42 back.
    const json d = RunWithInput(game, 120, "45 key Down\n55 key Z\n");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    const json& v = d["normalVariables"];
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2) << "Blue";
    EXPECT_EQ(v[2], 42) << "loaded from slot 1";
    EXPECT_EQ(d["errorLog"], json::array());
    EXPECT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));
}

// A bare game that asks one choice per text colour 0-9 of the writer's
// palette, each written in its colour, in a window near the top of the screen.
json ColourChoicesGame() {
    json d = BareGame();
    json choices = json::array();
    for (int c = 0; c < 10; ++c) choices.push_back("\\c[" + std::to_string(c) + "]HHHHHHHH");
    d["commonEvents"][0]["commands"] = json::array(
        {{{"code", 121}, {"args", {2000000, 1, 0, 0}}},
         {{"code", 121}, {"args", {9000004, 8, 0, 0}}},
         {{"code", 102}, {"args", {10}}, {"strings", choices}},
         {{"code", 499}}});
    return d;
}

double Luminance(const std::array<int, 3>& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

// The selected choice stays readable on the writer's cursor: for each colour
// of the palette (black aside: it is as dark as the window's frame itself),
// the text's own pixels against the median of the pixels between its letters,
// where the cursor lies under the text.
TEST_F(WriterDefaultsE2E, TheDefaultCursorKeepsEveryTextColourReadable) {
    const fs::path game = WriteGame(ColourChoicesGame());
    // The writer's colours (type 12 of its system database).
    const struct {
        int colour;
        std::array<int, 3> rgb;
    } kColours[] = {{0, {255, 255, 255}}, {1, {255, 220, 40}},  {2, {255, 80, 80}},  {3, {90, 220, 90}},
                    {4, {90, 150, 255}},  {5, {255, 150, 40}}, {6, {200, 120, 255}}, {7, {160, 160, 160}},
                    {9, {130, 220, 255}}};
    for (const auto& k : kColours) {
        SCOPED_TRACE("colour " + std::to_string(k.colour));
        std::string input;
        for (int i = 0; i < k.colour; ++i) input += std::to_string(30 + 4 * i) + " key Down\n";
        const fs::path script = work / "input.txt", png = work / "shot.png";
        std::ofstream(script) << "zelk-input 1\n" << input;
        fs::remove(png);
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 80 --input '" + script.string() +
                                                      "' --screenshot '" + png.string() + "' '" + game.string() + "'",
                                                  work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<uint8_t> bytes;
        kitgfx::DecodedImage shot;
        ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
        auto rgb = [&](int x, int y) {
            const uint32_t p = shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x];
            return std::array<int, 3>{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
        };
        auto isText = [&](const std::array<int, 3>& c) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(c[i] - k.rgb[i]) > 8) return false;
            return true;
        };
        // The text of the colour: its pixels and their bounding box.
        int left = shot.width, right = -1, top = shot.height, bottom = -1, count = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (isText(rgb(x, y))) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                    ++count;
                }
        ASSERT_GT(count, 20) << "no text of the colour";
        // The choice is the selected one: the cursor's edge runs just above it.
        bool edge = false;
        for (int y = std::max(0, top - 8); y < top; ++y) {
            const auto c = rgb((left + right) / 2, y);
            edge = edge || (!isText(c) && Luminance(c) > 100.0);
        }
        ASSERT_TRUE(edge) << "no cursor over the text";
        // What lies between the letters: the cursor over the window's frame.
        std::vector<double> under;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                if (!isText(rgb(x, y))) under.push_back(Luminance(rgb(x, y)));
        ASSERT_FALSE(under.empty());
        std::nth_element(under.begin(), under.begin() + under.size() / 2, under.end());
        const double contrast = std::abs(Luminance(k.rgb) - under[under.size() / 2]);
        EXPECT_GT(contrast, 50.0) << "text luminance " << Luminance(k.rgb) << ", under it "
                                  << under[under.size() / 2];
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
