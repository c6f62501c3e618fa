// End to end: the draw filter of zoomed pictures. A 2 x 1 image (black | white)
// zoomed ten times shows a hard edge when drawn nearest-neighbour and a ramp of
// greys when smoothed. Pictures are smoothed by default; system variable 123
// = 1 draws the pictures shown from then on without smoothing, and the filter
// goes back to smoothing after each of them. Inline images of a text picture
// (\imgS sharp, \img smoothed) follow the same default, and inside a picture
// drawn without smoothing every image stays sharp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kZoom = 1000;  // the 2 x 1 image becomes 20 x 10

json SetFilterSetting(int value) { return {{"code", 121}, {"args", {9000123, value, 0, 0}}}; }

// Picture `number` at (x, y), anchor top-left, zoom kZoom: the image file or,
// with `text`, a text picture of that text.
json Show(int number, int x, int y, const std::string& source, bool text = false) {
    return {{"code", 150},
            {"args", {text ? 2 << 4 : 0, number, 0, 1, 1, 1, 255, x, y, kZoom, 0, 0, 6579300, 0}},
            {"strings", {source}}};
}

class PictureFilterE2E : public e2e::PlayerTest {
protected:
    fs::path Build(const json& commands) {
        json list = commands;
        list.push_back({{"code", 180}, {"args", {600}}});
        const json desc = {
            {"basic", {{"title", "Filter"}, {"screenWidth", 320}, {"screenHeight", 240}}},
            {"commonEvents", {{{"name", "Show"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", list}}}},
            {"images", {{{"file", "Data/Picture/bw.png"},
                         {"style", "cells"},
                         {"columns", 2},
                         {"rows", 1},
                         {"cellWidth", 1},
                         {"cellHeight", 1},
                         {"colors", {{0, 0, 0}, {255, 255, 255}}}}}},
        };
        return WriteGame(desc);
    }

    // Pixels strictly between black and white in the 20 x 10 box at (x, y).
    static int Greys(const kitgfx::DecodedImage& shot, int x, int y) {
        int greys = 0;
        for (int j = y; j < y + 10; ++j)
            for (int i = x; i < x + 20; ++i) {
                const uint32_t g = shot.pixels[static_cast<size_t>(j) * static_cast<size_t>(shot.width) +
                                               static_cast<size_t>(i)] &
                                   0xFF;
                if (g != 0 && g != 0xFF) ++greys;
            }
        return greys;
    }
};

TEST_F(PictureFilterE2E, ZoomedPicturesFollowTheNearestNeighbourSettingOfTheirShow) {
    // Picture 1 at (0, 0), picture 2 at (0, 20); each expects a hard edge or greys.
    struct Case {
        const char* name;
        json commands;
        bool sharp1, sharp2;
    } cases[] = {
        {"default: smoothed", json::array({Show(1, 0, 0, "Picture/bw.png"), Show(2, 0, 20, "Picture/bw.png")}),
         false, false},
        {"setting 1: both sharp",
         json::array({SetFilterSetting(1), Show(1, 0, 0, "Picture/bw.png"), Show(2, 0, 20, "Picture/bw.png")}),
         true, true},
        // The setting is taken at the show: picture 1 stays sharp, and the
        // filter after it goes back to smoothing for picture 2.
        {"sharp then smoothed",
         json::array({SetFilterSetting(1), Show(1, 0, 0, "Picture/bw.png"), SetFilterSetting(0),
                      Show(2, 0, 20, "Picture/bw.png")}),
         true, false},
        {"smoothed then sharp",
         json::array({Show(1, 0, 0, "Picture/bw.png"), SetFilterSetting(1), Show(2, 0, 20, "Picture/bw.png")}),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = Build(c.commands);
        kitgfx::DecodedImage shot;
        PlayWithScreenshot(game, 10, &shot);
        ASSERT_EQ(shot.width, 320);
        // Both pictures are there: black on the left, white on the right.
        EXPECT_EQ(shot.pixels[5 * 320 + 1] & 0xFFFFFF, 0u);
        EXPECT_EQ(shot.pixels[5 * 320 + 18] & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(shot.pixels[25 * 320 + 18] & 0xFFFFFF, 0xFFFFFFu);
        if (c.sharp1) EXPECT_EQ(Greys(shot, 0, 0), 0);
        else EXPECT_GT(Greys(shot, 0, 0), 0);
        if (c.sharp2) EXPECT_EQ(Greys(shot, 0, 20), 0);
        else EXPECT_GT(Greys(shot, 0, 20), 0);
    }
}

TEST_F(PictureFilterE2E, InlineImagesOfATextPictureRestoreTheDefaultFilterAfterASharpImage) {
    // "\imgS[...]\img[...]" zoomed: the first image at x 0..19, the second at 20..39.
    const std::string text = "\\imgS[Data/Picture/bw.png]\\img[Data/Picture/bw.png]";
    struct Case {
        const char* name;
        json commands;
        bool sharpSecond;
    } cases[] = {
        {"smoothed picture", json::array({Show(1, 0, 0, text, true)}), false},
        {"picture without smoothing", json::array({SetFilterSetting(1), Show(1, 0, 0, text, true)}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = Build(c.commands);
        kitgfx::DecodedImage shot;
        PlayWithScreenshot(game, 10, &shot);
        ASSERT_EQ(shot.width, 320);
        EXPECT_EQ(shot.pixels[5 * 320 + 38] & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(Greys(shot, 0, 0), 0);
        if (c.sharpSecond) EXPECT_EQ(Greys(shot, 20, 0), 0);
        else EXPECT_GT(Greys(shot, 20, 0), 0);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
