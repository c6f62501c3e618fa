// End to end: the bundled sample game after a scripted walk draws the player
// and the non-player characters from their chip sheets where the state dump
// places them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

class SampleSpritesE2E : public e2e::PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        if (!IsSkipped()) CopySample();
    }
    static Rgb At(const kitgfx::DecodedImage& im, int x, int y) {
        const uint32_t p = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
        return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }
    static testing::AssertionResult Is(Rgb a, Rgb e) {
        if (a.r == e.r && a.g == e.g && a.b == e.b) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "(" << a.r << "," << a.g << "," << a.b << ") vs (" << e.r << "," << e.g
                                           << "," << e.b << ")";
    }

};

TEST_F(SampleSpritesE2E, PlayerAndNpcAreDrawnWhereTheStateDumpPlacesThem) {
    // Confirm the intro's messages, type a name, confirm the greeting, then
    // walk left for a few steps.
    std::ofstream(work / "walk.txt") << "zelk-input 1\n60 key Z\n100 key Z\n140 key Z\n180 key Z\n200 key Z\n"
                                        "215 text \"Alice\"\n220 key Enter\n245 key Z\n260-276 key Left\n";
    const fs::path png = work / "shot.png", dump = work / "state.json";
    const std::string cmd = "'" + player + "' --headless --frames 360 --input '" + (work / "walk.txt").string() +
                            "' --screenshot '" + png.string() + "' --dump-state '" + dump.string() + "' '" +
                            (work / "game").string() + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(dump);
    const nlohmann::json d = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(d.is_object());
    ASSERT_EQ(d["mapId"], 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
    kitgfx::DecodedImage shot;
    ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
    ASSERT_EQ(shot.width, 640);
    // The sample's map fits the screen (no scroll) with 32-pixel tiles: a
    // character at half-tile (x, y) has its feet at (16x + 16, 16y + 32). The
    // sheets are four-direction, one row per direction (2, 4, 6, 8), and each
    // figure's body is its row's colour eight pixels above the feet.
    const int px = d["player"]["x"], py = d["player"]["y"], pd = d["player"]["direction"];
    EXPECT_NE(px, 18) << "the walk moved the player";
    EXPECT_EQ(pd, 4);
    // hero.png's rows have their own colours: row 1 (facing left).
    EXPECT_TRUE(Is(At(shot, 16 * px + 16, 16 * py + 32 - 8), {230, 210, 80}));
    EXPECT_FALSE(Is(At(shot, 16 * px + 16, 16 * py + 32 + 2), {230, 210, 80})) << "nothing below the feet";
    // The tiles: the wall border (field.png cell 1) and the middle of the sand
    // patch (an autotile of two frames, both sand coloured).
    EXPECT_TRUE(Is(At(shot, 16, 16), {120, 120, 130}));
    const Rgb sand = At(shot, 16 * 32 + 16, 7 * 32 + 16);
    EXPECT_TRUE(Is(sand, {214, 190, 120}) || Is(sand, {224, 200, 130}));
    // The greeter (event 1) uses npc.png, whose rows are given colours.
    const Rgb npcRows[4] = {{200, 80, 80}, {180, 70, 70}, {160, 60, 60}, {140, 50, 50}};
    bool found = false;
    for (const auto& e : d["events"]) {
        if (e["id"] != 1) continue;
        found = true;
        const int ex = e["x"], ey = e["y"], ed = e["direction"];
        ASSERT_TRUE(ed == 2 || ed == 4 || ed == 6 || ed == 8);
        EXPECT_TRUE(Is(At(shot, 16 * ex + 16, 16 * ey + 32 - 8), npcRows[(ed - 2) / 2]));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(d["errorLog"], nlohmann::json::array());
}

}  // namespace

}  // namespace ZELK_TEST_FILE
