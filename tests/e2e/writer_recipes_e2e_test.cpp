// The recipes of docs/gamewriter.md played as written (tests/data/lantern_game.json):
// a choice whose cancel key has a case of its own, a sound effect started
// after a delay, a picture that frames the message text, a save and a load,
// and the player's half-tile and whole-tile steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/player_run.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

json Lantern() { return e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "lantern_game.json"); }

// Seconds from the start of the recorded sound to its first loud sample; -1 when silent.
double FirstSound(const fs::path& wavPath) {
    std::ifstream in(wavPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string wav = s.str();
    const size_t data = wav.find("data");
    if (data == std::string::npos || wav.size() < 36) return -2;
    const int channels = static_cast<uint8_t>(wav[22]);
    const int rate = static_cast<uint8_t>(wav[24]) | static_cast<uint8_t>(wav[25]) << 8 |
                     static_cast<uint8_t>(wav[26]) << 16;
    for (size_t i = data + 8; i + 1 < wav.size(); i += 2) {
        const int sample = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
        if (std::abs(sample) > 1000) return static_cast<double>((i - data - 8) / 2 / channels) / rate;
    }
    return -1;
}

class WriterRecipesE2E : public e2e::PlayerTest {};

TEST_F(WriterRecipesE2E, TheChoiceCancelCaseTheDelayedSoundAndTheLoad) {
    const json description = Lantern();
    ASSERT_TRUE(description.is_object());
    const fs::path game = WriteGame(description);
    struct Case {
        const char* input;  // at update 35 the choices are open
        int choice;         // V1: 1 Yes, 2 No, 3 cancelled
        bool rings;         // Yes rings the SE 30 frames later
    };
    const Case cases[] = {
        {"35 key Z\n", 1, true},
        {"33 key Down\n35 key Z\n", 2, false},
        {"35 key X\n", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        fs::remove_all(game / "Save");
        const fs::path in = work / "input.txt", dump = work / "state.json", wav = work / "sound.wav";
        std::ofstream(in) << "zelk-input 1\n" << c.input;
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --error-box end --frames 150 --input '" + in.string() +
                                                      "' --dump-state '" + dump.string() + "' --audio-out '" +
                                                      wav.string() + "' '" + game.string() + "'",
                                                  work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json d = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][1], c.choice);
        EXPECT_EQ(d["normalVariables"][2], 42) << "saved with 42, set to 99, loaded";
        EXPECT_EQ(d["errorLog"], json::array());
        EXPECT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));
        const double ring = FirstSound(wav);
        if (c.rings) {
            // Chosen in update 35; the sound waits 30 frames (65 / 60 s).
            EXPECT_GT(ring, 1.0);
            EXPECT_LT(ring, 1.3);
        } else {
            EXPECT_EQ(ring, -1);
        }
    }
}

TEST_F(WriterRecipesE2E, APictureFramesTheMessageText) {
    const fs::path game = WriteGame(Lantern());
    kitgfx::DecodedImage shot;
    PlayWithScreenshot(game, 30, &shot);
    ASSERT_EQ(shot.width, 640);
    auto rgb = [&](int x, int y) {
        const uint32_t p = shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x];
        return std::array<int, 3>{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    };
    // The panel (0, 0, 60 at alpha 200 over black) from (8, 290), 624 x 90.
    EXPECT_EQ(rgb(8, 290), (std::array<int, 3>{0, 0, 47}));
    EXPECT_EQ(rgb(631, 379), (std::array<int, 3>{0, 0, 47}));
    EXPECT_EQ(rgb(7, 290), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(632, 380), (std::array<int, 3>{0, 0, 0}));
    // The text on it.
    bool white = false;
    for (int y = 300; y < 330; ++y)
        for (int x = 16; x < 120; ++x) {
            const auto c = rgb(x, y);
            white = white || (c[0] > 240 && c[1] > 240 && c[2] > 240);
        }
    EXPECT_TRUE(white);
}

TEST_F(WriterRecipesE2E, ATapMovesHalfATileAndAWholeTileStepIsAHoldOrASetting) {
    json description = Lantern();
    ASSERT_TRUE(description.is_object());
    const fs::path halfSteps = WriteGame(description, "half");
    description["basic"]["bytes"] = {{"8", 1}};
    const fs::path wholeSteps = WriteGame(description, "whole");
    struct Case {
        const fs::path* game;
        const char* keys;
        int x;  // half tiles; the player starts on tile (2, 2)
    };
    const Case cases[] = {
        {&halfSteps, "120 key Right\n", 5},       {&halfSteps, "120-127 key Right\n", 5},
        {&halfSteps, "120-128 key Right\n", 6},   {&halfSteps, "120-135 key Right\n", 6},
        {&wholeSteps, "120 key Right\n", 6},      {&wholeSteps, "120-135 key Right\n", 6},
        {&wholeSteps, "120-136 key Right\n", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game->filename().string() + ": " + c.keys);
        const json d = RunWithInput(*c.game, 200, std::string("35 key X\n") + c.keys);
        ASSERT_TRUE(d.contains("player")) << d.dump();
        EXPECT_EQ(d["player"]["x"], c.x);
        EXPECT_EQ(d["player"]["y"], 4);
    }
}

}  // namespace
