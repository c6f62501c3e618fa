// End to end: the effect command's character rows, map zoom and the mask
// rows for characters and tiles, checked on the pixels of a headless frame.
// One 10 x 8 map of plain floor tiles with a solid 32 x 32 box character
// sheet (map event 0) at tile (4, 3); its auto-run page runs the commands once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gamewriter/gamewriter.h"
#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Rgb {
    int r, g, b;
};
constexpr Rgb kFloor{86, 156, 70};
constexpr Rgb kBox{200, 40, 200};
constexpr Rgb kBlack{0, 0, 0};

bool Near(Rgb a, Rgb e) {
    return std::abs(a.r - e.r) <= 1 && std::abs(a.g - e.g) <= 1 && std::abs(a.b - e.b) <= 1;
}
std::ostream& operator<<(std::ostream& o, Rgb c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

json Effect(int kind, int type, std::vector<int> rest, std::vector<std::string> strings = {}) {
    std::vector<int> args{kind | (type << 4)};
    args.insert(args.end(), rest.begin(), rest.end());
    return {{"code", 290}, {"args", args}, {"strings", strings}};
}

class CharacterEffectsE2E : public e2e::PlayerTest {
protected:
    // Plays the game for 20 frames after the event ran `commands` and returns
    // the screenshot.
    kitgfx::DecodedImage Play(const json& commands) {
        json rows = json::array();
        for (int y = 0; y < 8; ++y) rows.push_back(json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        json cmds = commands.is_array() ? commands : json::array({commands});
        cmds.push_back({{"code", 121}, {"args", {2000001, 1, 0, 12}}});  // V1 = 1: page 1 takes over
        json events = json::array({{{"id", 0}, {"name", "Box"}, {"x", 4}, {"y", 3},
                                    {"pages", {{{"graphicName", "CharaChip/box.png"}, {"start", 1}, {"commands", cmds}},
                                               {{"graphicName", "CharaChip/box.png"}, {"start", 0},
                                                {"conditions", {{{"op", 2}, {"var", 2000001}, {"value", 1}}}}}}}}});
        json flags = json::array(), tags = json::array();
        for (int i = 0; i < 48; ++i) {
            flags.push_back(0);
            tags.push_back(0);
        }
        const json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps"}, 20);
        const json d = {
            {"basic", {{"title", "Effects"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                       {"bytes", {{"1", 4}, {"2", 4}, {"36", 3}}},
                       {"start", {{"map", 0}, {"x", 8}, {"y", 6}, {"direction", 2}}}}},
            {"images", {{{"file", "Data/MapChip/floor.png"}, {"style", "solid"}, {"columns", 8}, {"rows", 2},
                         {"cellWidth", 32}, {"cellHeight", 32}, {"colors", {{86, 156, 70}}}},
                        {{"file", "Data/CharaChip/box.png"}, {"style", "solid"}, {"columns", 3}, {"rows", 4},
                         {"cellWidth", 32}, {"cellHeight", 32}, {"colors", {{200, 40, 200}}}}}},
            {"tilesets", {{"format", 4},
                          {"sets", {{{"name", "T"}, {"images", {"MapChip/floor.png"}}, {"flags", flags}, {"tags", tags}}}}}},
            {"maps", {{{"id", 0}, {"width", 10}, {"height", 8}, {"layers", {rows}}, {"events", events}}}},
            {"databases", {{"system", {{"types", systemTypes}}}}}};
        const fs::path game = work / "game";
        fs::remove_all(game);
        std::string error;
        EXPECT_TRUE(gamewriter::WriteGameFolder(d, game.string(), &error)) << error;
        const fs::path png = work / "shot.png";
        fs::remove(png);
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames 20 --screenshot '" + png.string() + "' '" + game.string() + "'", work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<uint8_t> bytes;
        kitgfx::DecodedImage shot;
        if (kitgfx::ReadWholeFile(png.string(), &bytes)) kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot);
        return shot;
    }
    static Rgb At(const kitgfx::DecodedImage& im, int x, int y) {
        if (x < 0 || y < 0 || x >= im.width || y >= im.height) return {-1, -1, -1};
        const uint32_t p = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
        return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }
};

// The box stands on tile (4, 3) and is drawn at pixels 128..159 across,
// 80..111 down (a character cell sits half a tile above its tile).
constexpr int kBoxX = 144, kBoxY = 96;

TEST_F(CharacterEffectsE2E, MaskRowsHideCharactersAndTilesThroughAFilledMask) {
    struct Case {
        const char* name;
        json commands;
        Rgb box, floor;
    };
    const std::vector<Case> cases = {
        {"no mask", json::array(), kBox, kFloor},
        // A mask filled with 1 stops every draw made through it.
        {"event through the mask", {Effect(3, 4, {0}), Effect(3, 7, {0, 0, 0})}, kFloor, kFloor},
        {"event range from the caller", {Effect(3, 4, {0}), Effect(3, 7, {0, 3, -1})}, kFloor, kFloor},
        {"range without the event", {Effect(3, 4, {0}), Effect(3, 7, {0, -7, -2})}, kBox, kFloor},
        {"event masked then released", {Effect(3, 4, {0}), Effect(3, 7, {0, 0, 0}), Effect(3, 8, {0, 0, 0})}, kBox,
         kFloor},
        {"tiles through the mask", {Effect(3, 4, {0}), Effect(3, 9, {0})}, kBox, kBlack},
        {"tiles masked then released", {Effect(3, 4, {0}), Effect(3, 9, {0}), Effect(3, 10, {0})}, kBox, kFloor},
        // A mask filled with 0 lets everything through.
        {"open mask", {Effect(3, 3, {0}), Effect(3, 9, {0}), Effect(3, 7, {0, 0, 0})}, kBox, kFloor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kitgfx::DecodedImage shot = Play(c.commands);
        ASSERT_EQ(shot.width, 320);
        EXPECT_TRUE(Near(At(shot, kBoxX, kBoxY), c.box)) << At(shot, kBoxX, kBoxY);
        EXPECT_TRUE(Near(At(shot, 48, 48), c.floor)) << At(shot, 48, 48);
    }
}

TEST_F(CharacterEffectsE2E, CharacterRowsAndMapZoomChangeTheDrawnFrame) {
    // Height: the box is drawn 16 pixels higher.
    {
        const kitgfx::DecodedImage shot = Play({Effect(1, 6, {0, 0, 0, 16, 0, 0})});
        ASSERT_EQ(shot.width, 320);
        EXPECT_TRUE(Near(At(shot, kBoxX, 66), kBox)) << At(shot, kBoxX, 66);
        EXPECT_TRUE(Near(At(shot, kBoxX, 104), kFloor)) << At(shot, kBoxX, 104);
    }
    // Pixel move of (8, -4) through the calling-event operand -1.
    {
        const kitgfx::DecodedImage shot = Play({Effect(1, 7, {0, -1, 0, 8, -4, 0})});
        ASSERT_EQ(shot.width, 320);
        EXPECT_TRUE(Near(At(shot, 166, 77), kBox)) << At(shot, 166, 77);
        EXPECT_TRUE(Near(At(shot, 129, kBoxY), kFloor)) << At(shot, 129, kBoxY);
    }
    // Flash of red (+100, -100, -100 around 100) over 1000 frames, 20 frames in:
    // nearly full strength, so the box turns red.
    {
        const kitgfx::DecodedImage shot = Play({Effect(1, 0, {1000, 0, 0, 150, -120, -120})});
        ASSERT_EQ(shot.width, 320);
        const Rgb p = At(shot, kBoxX, kBoxY);
        EXPECT_GE(p.r, 250) << p;
        EXPECT_LE(p.g, 5) << p;
        EXPECT_LE(p.b, 5) << p;
    }
    // Opacity fade to -255 at once: the box is gone.
    {
        const kitgfx::DecodedImage shot = Play({Effect(1, 4, {0, 0, 0, -255, 0, 0})});
        ASSERT_EQ(shot.width, 320);
        EXPECT_TRUE(Near(At(shot, kBoxX, kBoxY), kFloor)) << At(shot, kBoxX, kBoxY);
    }
    // A character that does not exist (event 9) changes nothing.
    {
        const kitgfx::DecodedImage shot = Play({Effect(1, 6, {0, 9, 0, 16, 0, 0})});
        EXPECT_TRUE(Near(At(shot, kBoxX, kBoxY), kBox)) << At(shot, kBoxX, kBoxY);
    }
    // Map zoom to 200 % about the top-left corner at once: the box doubles and
    // moves away from the corner (128..159 becomes 256..319).
    {
        const kitgfx::DecodedImage shot = Play({Effect(2, 0, {0, 0, 0, 0, 0, 200})});
        ASSERT_EQ(shot.width, 320);
        EXPECT_TRUE(Near(At(shot, 300, 215), kBox)) << At(shot, 300, 215);
        EXPECT_TRUE(Near(At(shot, kBoxX, kBoxY), kFloor)) << At(shot, kBoxX, kBoxY);
        // A type other than 0 does nothing.
        const kitgfx::DecodedImage same = Play({Effect(2, 1, {0, 0, 0, 0, 0, 200})});
        EXPECT_TRUE(Near(At(same, kBoxX, kBoxY), kBox)) << At(same, kBoxX, kBoxY);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
