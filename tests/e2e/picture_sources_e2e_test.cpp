// End to end: the special picture sources in a small map game. A screenshot
// picture keeps the frame it captured (the pictures moved later stay where
// they were in it), a map screenshot holds the map without the pictures, and
// a cut picture shows its part of the image, moves, and comes back from a
// save at its moved place while the screenshot pictures are gone. A filter
// waiting for a map screenshot's first draw goes when the picture is shown
// with a file or has its filters removed before that draw.
#include <gtest/gtest.h>

#include <string>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }

json Set(int target, int value) { return {{"code", 121}, {"args", {target, value, 0, 0}}}; }
json Wait(int frames) { return {{"code", 180}, {"args", {frames}}}; }
json Show(int number, const std::string& source, int x, int y, int zoom) {
    return {{"code", 150}, {"args", {0, number, 0, 1, 1, 1, 255, x, y, zoom, 0, 0, 6579300, 0}}, {"strings", {source}}};
}
json Move(int number, int x, int y, int frames) {
    return {{"code", 150}, {"args", {1, number, frames, 1, 1, 1, 255, x, y, 100, 0, 0, 6579300, 0}}, {"strings", {""}}};
}
json Erase(int number) {
    return {{"code", 150}, {"args", {2, number, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}}, {"strings", {""}}};
}

class PictureSourcesE2E : public e2e::PlayerTest {
protected:
    // The minimal game's room (640 x 480) with its own intro: pictures, a
    // save (V2 = 42), then V2 = 99, which lets the map's loader load the save
    // 30 frames later.
    fs::path Build() {
        json desc = e2e::MinimalGameWithItsLoaderOnly();
        EXPECT_FALSE(desc.is_discarded());
        desc["images"].push_back({{"file", "Data/Picture/quad.png"},
                                  {"style", "cells"},
                                  {"columns", 2},
                                  {"rows", 2},
                                  {"cellWidth", 10},
                                  {"cellHeight", 10},
                                  {"colors", {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 0}}}});
        desc["commonEvents"][0]["commands"] = json::array({
            Set(V(0), 1),
            Show(1, "Picture/quad.png", 400, 10, 100),
            Wait(2),
            // The whole frame at half size, right and below the middle.
            Show(2, "<SCREENSHOT>", 320, 240, 50),
            // The green quarter only.
            Show(3, "<CUT/X10-20/Y0-10>Picture/quad.png", 300, 10, 100),
            // The map without the pictures, at half size, bottom left.
            Show(4, "<MAP_SCREENSHOT>", 0, 300, 50),
            Move(3, 300, 100, 10),
            Move(1, 400, 60, 0),
            Wait(40),
            Set(V(2), 42),
            {{"code", 220}, {"args", {0, 1}}},
            Set(V(2), 99),
            Erase(3),
        });
        return WriteGame(desc);
    }
    static uint32_t At(const kitgfx::DecodedImage& s, int x, int y) {
        return s.pixels[static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)] & 0xFFFFFF;
    }
};

TEST_F(PictureSourcesE2E, ScreenshotsMapScreenshotsAndCutsShownMovedSavedAndLoaded) {
    const fs::path game = Build();
    constexpr uint32_t red = 0xFA0000, green = 0x00FA00, black = 0;
    struct Probe {
        const char* what;
        int x, y;
        uint32_t before, afterLoad;  // 1: any colour but black
    } probes[] = {
        {"picture 1 moved", 402, 62, red, red},
        {"picture 1 left its first place", 402, 12, black, black},
        {"the cut moved: green", 305, 105, green, green},
        {"the cut is one quarter wide", 315, 105, black, black},
        {"the cut left its first place", 305, 15, black, black},
        // The screenshot holds picture 1 where it was at the capture.
        {"screenshot: red quarter", 521, 246, red, black},
        {"screenshot: green quarter", 526, 246, green, black},
        {"screenshot: the map", 330, 250, 1, black},
        {"map screenshot: the map", 10, 310, 1, black},
        {"map screenshot: no pictures", 201, 306, black, black},
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "before the save" : "after the load");
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(game, run == 0 ? 30 : 120, &shot);
        ASSERT_EQ(shot.width, 640);
        ASSERT_TRUE(d.contains("normalVariables"));
        EXPECT_EQ(d["normalVariables"].at(2), run == 0 ? 0 : 42);
        for (const Probe& p : probes) {
            SCOPED_TRACE(p.what);
            const uint32_t want = run == 0 ? p.before : p.afterLoad, got = At(shot, p.x, p.y);
            if (want == 1) EXPECT_NE(got, black);
            else EXPECT_EQ(got, want) << std::hex << got;
        }
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    }
}

// A filter given to a map screenshot before its first draw waits for the
// capture. Shown with a file in the same frame (picture 5; picture 6 then has
// its filters removed), the picture draws the file unfiltered, before the save
// and after the load; with its filters removed before that draw (picture 7),
// the map screenshot is drawn as the unfiltered one of picture 8.
TEST_F(PictureSourcesE2E, AFilterWaitingForAMapScreenshotGoesWithItsFileAndWithRemovedFilters) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    desc["images"].push_back({{"file", "Data/Picture/red.png"}, {"style", "solid"}, {"cellWidth", 20},
                              {"cellHeight", 20}, {"colors", {{250, 0, 0}}}});
    auto effect = [](int number, int type) {
        return json{{"code", 290}, {"args", {type << 4, 0, number, number, 0, 0, 0}}};
    };
    constexpr int kInvert = 24, kRemoveFilters = 27;
    desc["commonEvents"][0]["commands"] = json::array({
        Set(V(0), 1),
        Wait(3),
        Show(5, "<MAP_SCREENSHOT>", 10, 10, 10),
        effect(5, kInvert),
        Show(5, "Picture/red.png", 10, 10, 100),
        Show(6, "<MAP_SCREENSHOT>", 40, 10, 10),
        effect(6, kInvert),
        Show(6, "Picture/red.png", 40, 10, 100),
        effect(6, kRemoveFilters),
        Show(7, "<MAP_SCREENSHOT>", 100, 10, 10),
        effect(7, kInvert),
        effect(7, kRemoveFilters),
        Show(8, "<MAP_SCREENSHOT>", 200, 10, 10),
        Wait(5),
        Set(V(2), 42),
        {{"code", 220}, {"args", {0, 1}}},
        Set(V(2), 99),
    });
    const fs::path game = WriteGame(desc);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "before the save" : "after the load");
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(game, run == 0 ? 20 : 80, &shot);
        ASSERT_EQ(shot.width, 640);
        EXPECT_EQ(d["normalVariables"].at(2), run == 0 ? 99 : 42);  // saved, then loaded
        EXPECT_EQ(At(shot, 15, 15), 0xFA0000u) << std::hex << At(shot, 15, 15);
        EXPECT_EQ(At(shot, 45, 15), 0xFA0000u) << std::hex << At(shot, 45, 15);
        if (run == 0) EXPECT_EQ(At(shot, 101, 11), At(shot, 201, 11)) << std::hex << At(shot, 101, 11);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    }
}

// On a looping map a picture that scrolls with the map is moved by whole map
// widths (heights) until it lies on the screen; on a map that does not loop it
// stays where it was placed, off the screen.
TEST_F(PictureSourcesE2E, PicturesScrollingWithALoopingMapWrapOntoTheScreen) {
    struct Case {
        int loop;  // the map list's loop item: 1 across, 2 down, 3 both
        int x, y;
        bool seen;
    } cases[] = {
        {0, 700, 10, false}, {1, 700, 10, true}, {2, 700, 10, false},
        {0, 10, 600, false}, {2, 10, 600, true}, {3, 700, 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loop << " at " << c.x << "," << c.y);
        json desc = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
        ASSERT_FALSE(desc.is_discarded());
        desc["maps"][0]["events"] = json::array();
        json& maps = desc["databases"]["system"]["types"][0];
        maps["items"] = {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}}, {{"name", "BGS"}}, {{"name", "Loop"}}};
        maps["data"][0]["values"] = {"MapData/Room.mps", 0, 0, c.loop};
        desc["images"].push_back({{"file", "Data/Picture/red.png"}, {"style", "solid"}, {"cellWidth", 20},
                                  {"cellHeight", 20}, {"colors", {{250, 0, 0}}}});
        // Option bit 25: the picture scrolls with the map.
        desc["commonEvents"][0]["commands"] = json::array({
            Set(V(0), 1),
            {{"code", 150},
             {"args", {1 << 25, 1, 0, 1, 1, 1, 255, c.x, c.y, 100, 0, 0, 6579300, 0}},
             {"strings", {"Picture/red.png"}}},
            Wait(600),
        });
        const fs::path game = WriteGame(desc);
        kitgfx::DecodedImage shot;
        PlayWithScreenshot(game, 10, &shot);
        ASSERT_EQ(shot.width, 640);
        int reds = 0;
        for (uint32_t p : shot.pixels)
            if ((p & 0xFFFFFF) == 0xFA0000) ++reds;
        EXPECT_EQ(reds > 0, c.seen) << reds;
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
