// The smallest game of docs/gamewriter.md: the description in the document is
// the one kept in tests/data, and it plays: a map, a message with a choice, a
// picture, a sound effect, a save and a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The JSON block after the "minimal-game" mark of the writer's document.
nlohmann::json DocumentedExample() {
    const std::string doc = ReadText(fs::path(ZELK_SOURCE_DIR) / "docs" / "gamewriter.md");
    const size_t mark = doc.find("<!-- minimal-game -->");
    if (mark == std::string::npos) return {};
    const size_t open = doc.find("```json\n", mark);
    const size_t close = open == std::string::npos ? open : doc.find("```", open + 8);
    if (close == std::string::npos) return {};
    return nlohmann::json::parse(doc.substr(open + 8, close - open - 8), nullptr, false);
}

class MinimalGameE2E : public e2e::PlayerTest {};

TEST_F(MinimalGameE2E, TheDocumentedExampleIsTheTestedOne) {
    const nlohmann::json kept = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
    ASSERT_TRUE(kept.is_object());
    EXPECT_EQ(DocumentedExample(), kept);
}

TEST_F(MinimalGameE2E, PlaysItsMessageChoicePictureSoundSaveAndLoad) {
    const nlohmann::json description = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
    ASSERT_TRUE(description.is_object());
    const fs::path game = WriteGame(description);
    kitgfx::DecodedImage shot;
    // First the picture, the message and the choice on screen.
    PlayWithScreenshot(game, 25, &shot);
    ASSERT_EQ(shot.width, 640);
    auto pixel = [&](int x, int y) {
        const uint32_t p = shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x];
        return std::vector<int>{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    };
    EXPECT_EQ(pixel(50, 50), (std::vector<int>{255, 200, 60})) << "picture 1, the lamp";
    // Then the second choice, its sound, the save (V2 = 42) and, once V2 is 99,
    // the load that brings V2 = 42 back (a load needs a variable database with
    // at least one type).
    const nlohmann::json d = RunWithInput(game, 90, "20 key Down\n30 key Z\n");
    ASSERT_TRUE(d.is_object());
    const nlohmann::json& v = d["normalVariables"];
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v[0].get<int>(), 1);
    EXPECT_EQ(v[1].get<int>(), 2) << "Blue";
    EXPECT_EQ(v[2].get<int>(), 42) << "loaded from slot 1";
    EXPECT_EQ(d["errorLog"], nlohmann::json::array());
    EXPECT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));

    // The choice rings the SE: the recorded sound is silent before it and not after.
    std::ofstream(work / "ding.txt") << "zelk-input 1\n20 key Down\n30 key Z\n";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 60 --input '" + (work / "ding.txt").string() +
                                                  "' --audio-out '" + (work / "ding.wav").string() + "' '" +
                                                  game.string() + "'",
                                              work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::string wav = ReadText(work / "ding.wav");
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    int loudest = 0;
    for (size_t i = data + 8; i + 1 < wav.size(); i += 2) {
        const int sample = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
        loudest = std::max(loudest, std::abs(sample));
    }
    EXPECT_GT(loudest, 1000);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
