// End to end: the bundled sample game's picture event, run headless, leaves
// its pictures in the screenshot: an image, a bar that turns once in 360
// frames, a text picture on a light strip and a square fading in over 120 frames.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

class SamplePicturesE2E : public e2e::PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        if (!IsSkipped()) CopySample();
    }

    // Runs `frames` frames (with an input script when given) and decodes the screenshot.
    bool Shoot(int frames, kitgfx::DecodedImage* image, const std::string& inputScript = std::string()) {
        const fs::path png = work / ("shot" + std::to_string(frames) + ".png");
        const std::string input = inputScript.empty() ? std::string() : " --input '" + inputScript + "'";
        const std::string cmd = "'" + player + "' --headless --frames " + std::to_string(frames) + input +
                                " --screenshot '" + png.string() + "' '" + (work / "game").string() +
                                "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return false;
        std::vector<uint8_t> bytes;
        if (!kitgfx::ReadWholeFile(png.string(), &bytes)) return false;
        return kitgfx::DecodeImage(bytes.data(), bytes.size(), image);
    }
    static Rgb At(const kitgfx::DecodedImage& im, int x, int y) {
        const uint32_t p = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)];
        return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }
    static testing::AssertionResult Near(Rgb a, Rgb e, int tol) {
        if (std::abs(a.r - e.r) <= tol && std::abs(a.g - e.g) <= tol && std::abs(a.b - e.b) <= tol)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "(" << a.r << "," << a.g << "," << a.b << ") vs (" << e.r << "," << e.g
                                           << "," << e.b << ")";
    }

};

TEST_F(SamplePicturesE2E, EventCommandsDrawImageRotatingBarTextAndFade) {
    kitgfx::DecodedImage at30, at90;
    ASSERT_TRUE(Shoot(30, &at30));
    ASSERT_TRUE(Shoot(90, &at90));
    ASSERT_EQ(at90.width, 640);
    // The 64x64 image at (40, 40), top-left anchor: edges exact.
    EXPECT_TRUE(Near(At(at90, 40, 40), {230, 40, 40}, 1));
    EXPECT_TRUE(Near(At(at90, 103, 103), {230, 40, 40}, 1));
    EXPECT_FALSE(Near(At(at90, 104, 72), {230, 40, 40}, 1));
    EXPECT_FALSE(Near(At(at90, 39, 72), {230, 40, 40}, 1));
    // The 80x16 bar turns about its centre (480, 120): lying at 30 frames (about
    // 29 degrees), upright at 90 frames (89 degrees).
    const Rgb bar{240, 200, 40};
    EXPECT_TRUE(Near(At(at90, 480, 120), bar, 1));
    EXPECT_TRUE(Near(At(at90, 480, 85), bar, 1));
    EXPECT_TRUE(Near(At(at90, 480, 155), bar, 1));
    EXPECT_FALSE(Near(At(at90, 515, 120), bar, 1));
    EXPECT_TRUE(Near(At(at30, 510, 137), bar, 1));
    EXPECT_FALSE(Near(At(at30, 480, 85), bar, 1));
    // The text picture types its glyphs out on the grey strip at (190, 32):
    // more of them at 90 frames than at 30.
    auto ink = [&](const kitgfx::DecodedImage& im) {
        int n = 0;
        for (int y = 36; y < 70; ++y)
            for (int x = 194; x < 426; ++x)
                if (std::abs(At(im, x, y).r - 127) > 60) ++n;
        return n;
    };
    EXPECT_GT(ink(at90), 30);
    EXPECT_GE(ink(at90), ink(at30));
    EXPECT_TRUE(Near(At(at90, 428, 70), {127, 127, 127}, 1));
    // The panel itself, below the line of the message window.
    EXPECT_TRUE(Near(At(at90, 500, 440), {0, 0, 0}, 1));
    // The square fades in over 120 frames from the frame of the command: the
    // opacity shown is 255 - 255 x (120 - n) / 120 (truncated) in frame n.
    // It sits in the panel's lower right corner, clear of the name box.
    EXPECT_TRUE(Near(At(at30, 590, 420), {0, 0, 255 - 255 * 90 / 120}, 3));
    EXPECT_TRUE(Near(At(at90, 590, 420), {0, 0, 255 - 255 * 30 / 120}, 3));
}

TEST_F(SamplePicturesE2E, ThePanelShowsOnlyWithAMessageAndPicturesComeBackAfterF12) {
    const Rgb black{0, 0, 0}, red{230, 40, 40};
    // The walk: the intro's messages are answered by update 230, then the hero
    // walks down across the lower third of the meadow, where the panel stood.
    kitgfx::DecodedImage walking;
    ASSERT_TRUE(Shoot(250, &walking, std::string(ZELK_SOURCE_DIR) + "/samples/sample-walk.txt"));
    EXPECT_FALSE(Near(At(walking, 500, 400), black, 8)) << "the panel stays without a message";
    // F12 starts the game over: the picture event runs again, and the panel
    // comes back with the welcome message.
    std::ofstream(work / "f12.txt") << "zelk-input 1\n100 key F12\n";
    kitgfx::DecodedImage reset;
    ASSERT_TRUE(Shoot(260, &reset, (work / "f12.txt").string()));
    EXPECT_TRUE(Near(At(reset, 40, 40), red, 1));
    EXPECT_TRUE(Near(At(reset, 500, 440), black, 1));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
