// End to end: the sample game's intro shows its messages in the real message
// window (a face image, a coloured word, an expanded variable) and asks a
// question in the choice window; scripted input confirms the messages and picks
// the second choice, and the state dump shows the branch taken.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class MessagesE2E : public e2e::PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        if (!IsSkipped()) CopySample();
    }
    // Runs the game; returns the dump and fills `shot` with the screenshot.
    nlohmann::json Run(int frames, const std::string& input, kitgfx::DecodedImage* shot) {
        const fs::path script = work / "input.txt", dump = work / "state.json", png = work / "shot.png";
        std::ofstream(script) << "zelk-input 1\n" << input;
        const std::string cmd = "'" + player + "' --headless --frames " + std::to_string(frames) + " --input '" +
                                script.string() + "' --screenshot '" + png.string() + "' --dump-state '" +
                                dump.string() + "' '" + (work / "game").string() + "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<uint8_t> bytes;
        if (shot) {
            EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes) &&
                        kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
        }
        std::ifstream in(dump);
        if (!in) return nlohmann::json::object();
        return nlohmann::json::parse(in, nullptr, false);
    }
    static uint32_t At(const kitgfx::DecodedImage& img, int x, int y) {
        return img.pixels[static_cast<size_t>(y) * img.width + x] & 0xFFFFFF;
    }
    static bool Near(uint32_t a, uint32_t b, int tolerance = 2) {
        for (int s = 0; s < 24; s += 8) {
            const int d = static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255);
            if (d > tolerance || d < -tolerance) return false;
        }
        return true;
    }
    static int Count(const kitgfx::DecodedImage& img, int x1, int y1, int x2, int y2, uint32_t colour) {
        int n = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x)
                if (Near(At(img, x, y), colour, 8)) ++n;
        return n;
    }
};

TEST_F(MessagesE2E, FirstMessageShowsItsFaceAndColouredText) {
    kitgfx::DecodedImage shot;
    Run(40, "", &shot);
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    // The face image sits at the text origin (16, 304), 48 pixels square.
    EXPECT_TRUE(Near(At(shot, 20, 308), 0xF0B478)) << std::hex << At(shot, 20, 308);
    EXPECT_TRUE(Near(At(shot, 60, 348), 0xF0B478));
    EXPECT_FALSE(Near(At(shot, 66, 300), 0xF0B478));
    // The guide's face recipe: "Welcome" in yellow (colour 1), the rest in
    // white (colour 0), beside the face from x 72 and at its top, not on its
    // bottom edge; the second line beside the face too, not under it.
    EXPECT_GT(Count(shot, 72, 304, 200, 330, 0xFFDC28), 20);
    EXPECT_EQ(Count(shot, 0, 330, 640, 480, 0xFFDC28), 0);
    EXPECT_GT(Count(shot, 150, 304, 560, 330, 0xFFFFFF), 50);
    EXPECT_GT(Count(shot, 72, 332, 400, 360, 0xFFFFFF), 50);
    EXPECT_EQ(Count(shot, 0, 290, 71, 480, 0xFFFFFF), 0);
    // Nothing above the message.
    EXPECT_EQ(Count(shot, 0, 0, 640, 290, 0xFFDC28), 0);
}

TEST_F(MessagesE2E, ScriptedInputAnswersTheMessagesAndPicksTheSecondChoice) {
    // Decide after each message has typed out, then down and decide on the choices.
    const std::string input = "40 key Z\n80 key Z\n120 key Z\n170 key Down\n190 key Z\n";
    kitgfx::DecodedImage shot;
    nlohmann::json d = Run(175, input, &shot);
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"][4].get<int>(), 0) << "the choice is still open";
    // The choice window's frame is drawn around the choices in the upper part.
    EXPECT_GT(Count(shot, 0, 40, 640, 160, 0x142878), 100);
    d = Run(230, input, nullptr);
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"][4].get<int>(), 2) << "the second choice's branch";
    EXPECT_EQ(d["normalVariables"][3].get<int>(), 1);
    EXPECT_EQ(d["errorLog"], nlohmann::json::array());
}

TEST_F(MessagesE2E, WithoutInputTheMessageStaysOpen) {
    const nlohmann::json d = Run(400, "", nullptr);
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"][4].get<int>(), 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
