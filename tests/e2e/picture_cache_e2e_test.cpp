// End to end: pictures that share one image. Two pictures show the same image
// (the whole file, a cut part of it, the file through a name built from a
// variable code, a screenshot or a map screenshot); one of them is erased,
// changes image or is followed by a newer screenshot, and the other must go
// on drawing. The second picture is shown many times over, and the image
// cache (listed in the state dump) must hold one entry per image in use, no
// more. Every case runs in both settings of the extended mode (byte 35), which
// decides whether the picture command expands variable codes in a file name
// itself or leaves them to the file search. Cases share a game where they
// cannot touch each other's images.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/player_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }

json Set(int target, int value) { return {{"code", 121}, {"args", {target, value, 0, 0}}}; }
json Wait(int frames) { return {{"code", 180}, {"args", {frames}}}; }
json Show(int number, const std::string& source, int x, int y) {
    return {{"code", 150}, {"args", {0, number, 0, 1, 1, 1, 255, x, y, 100, 0, 0, 6579300, 0}}, {"strings", {source}}};
}
// A shape-mode show of an image file: a w x h frame of its nine pieces.
json ShowFrame(int number, const std::string& source, int x, int y, int w, int h) {
    return {{"code", 150}, {"args", {3 << 4, number, 0, w, h, 1, 255, x, y, 100, 0, 0, 6579300, 0}}, {"strings", {source}}};
}
json Erase(int number) {
    return {{"code", 150}, {"args", {2, number, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}}, {"strings", {""}}};
}
json FileNameOf(int number, int stringVar) {
    return {{"code", 122},
            {"args", {S(stringVar), 5 << 8, 0}},
            {"strings", {"<<GET_FILENAME_FROM_PICTURE>>" + std::to_string(number)}}};
}

constexpr uint32_t kRed = 0xFA0000, kGreen = 0x00FA00, kBlue = 0x0000FA, kBlack = 0;
// Picture 2 shows the screen's top-left corner: the colour at (5, 5) of the last frame.
constexpr uint32_t kScreenCorner = 1;

enum class Then { Erase, ShowOther, NewScreenshot };

// One case: picture 1 shows `first`, picture 2 shows `second` 40 times over;
// then picture 1 is erased, shows another file, or a third picture takes a
// newer screenshot in a later frame. Names may hold "{sheet}" (a 20 x 10 file,
// red left half and green right half, named ".../k<case>_2.png"), "{code}"
// (the same file through "\v[5]", V5 being 2) and "{other}" (a blue 10 x 10
// file); each case has files of its own.
struct Case {
    const char* what;
    const char* first;
    const char* second;
    Then then;
    uint32_t seen;                   // picture 2's colour 5 pixels into it, over a black backdrop
    const char* fileName;            // picture 2's file name as the string operation reads it
    std::vector<std::string> cache;  // the cache names this case leaves
    bool secondIsFrame = false;      // picture 2 is a 40 x 40 frame cut from its file in 3 x 3 pieces
};

std::string Fill(std::string text, int k) {
    const std::string sheet = "Picture/k" + std::to_string(k) + "_2.png";
    const std::pair<std::string, std::string> keys[] = {
        {"{sheet}", sheet}, {"{code}", "Picture/k" + std::to_string(k) + "_\\v[5].png"},
        {"{other}", "Picture/o" + std::to_string(k) + ".png"}};
    for (const auto& [key, value] : keys)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
    return text;
}

class PictureCacheE2E : public e2e::PlayerTest, public testing::WithParamInterface<int> {
protected:
    // The minimal game's room in extended mode `GetParam()` whose intro plays
    // the cases side by side: case k's picture 2 (number 10k + 12) at
    // (20 + 50k, 100) over a black backdrop (10k + 10), its picture 1
    // (10k + 11) at (20 + 50k, 300), a newer screenshot (10k + 13) at
    // (0, 420). Returns the state dump and the last frame in `shot`.
    json Play(const std::vector<Case>& cases, kitgfx::DecodedImage* shot) {
        json desc = e2e::MinimalGameWithItsLoaderOnly();
        EXPECT_FALSE(desc.is_discarded());
        desc["basic"]["bytes"]["35"] = GetParam();
        desc["images"].push_back({{"file", "Data/Picture/black.png"}, {"style", "solid"}, {"cellWidth", 40},
                                  {"cellHeight", 40}, {"colors", {{0, 0, 0}}}});
        json shows = json::array(), thens = json::array(), queries = json::array();
        for (int k = 0; k < static_cast<int>(cases.size()); ++k) {
            const Case& c = cases[static_cast<size_t>(k)];
            desc["images"].push_back({{"file", "Data/" + Fill("{sheet}", k)},
                                      {"style", "cells"},
                                      {"columns", 2},
                                      {"rows", 1},
                                      {"cellWidth", 10},
                                      {"cellHeight", 10},
                                      {"colors", {{250, 0, 0}, {0, 250, 0}}}});
            desc["images"].push_back({{"file", "Data/" + Fill("{other}", k)}, {"style", "solid"}, {"cellWidth", 10},
                                      {"cellHeight", 10}, {"colors", {{0, 0, 250}}}});
            const int x = 20 + 50 * k;
            shows.push_back(Show(10 * k + 10, "Picture/black.png", x, 100));
            shows.push_back(Show(10 * k + 11, Fill(c.first, k), x, 300));
            for (int i = 0; i < 40; ++i)
                shows.push_back(c.secondIsFrame ? ShowFrame(10 * k + 12, Fill(c.second, k), x, 100, 40, 40)
                                                : Show(10 * k + 12, Fill(c.second, k), x, 100));
            if (c.then == Then::Erase) thens.push_back(Erase(10 * k + 11));
            else if (c.then == Then::ShowOther) thens.push_back(Show(10 * k + 11, Fill("{other}", k), x, 300));
            else thens.push_back(Show(10 * k + 13, "<SCREENSHOT>", 0, 420));
            queries.push_back(FileNameOf(10 * k + 12, k));
        }
        // The first frames go by before the shows, so that screenshots hold the map.
        json script = json::array({Set(V(0), 1), Set(V(5), 2), Wait(3)});
        for (const json* part : {&shows, &thens, &queries}) {
            for (const json& command : *part) script.push_back(command);
            script.push_back(Wait(2));
        }
        script.push_back(Wait(600));
        desc["commonEvents"][0]["commands"] = script;
        const fs::path game = WriteGame(desc);
        return PlayWithScreenshot(game, 20, shot);
    }
    void Check(const std::vector<Case>& cases) {
        kitgfx::DecodedImage shot;
        const json d = Play(cases, &shot);
        ASSERT_EQ(shot.width, 640);
        ASSERT_TRUE(d.contains("stringVariables"));
        const uint32_t corner = At(shot, 5, 5);
        EXPECT_NE(corner, kBlack);
        std::vector<std::string> cache{"Picture/black.png"};
        for (int k = 0; k < static_cast<int>(cases.size()); ++k) {
            const Case& c = cases[static_cast<size_t>(k)];
            SCOPED_TRACE(testing::Message() << c.what << ", extended mode " << GetParam());
            const uint32_t got = At(shot, 25 + 50 * k, 105);
            EXPECT_EQ(got, c.seen == kScreenCorner ? corner : c.seen) << std::hex << got;
            EXPECT_EQ(d["stringVariables"].at(static_cast<size_t>(k)), Fill(c.fileName, k));
            for (const std::string& name : c.cache) cache.push_back(Fill(name, k));
        }
        // The cache holds each image in use once, and nothing that no picture uses.
        std::vector<std::string> held = d["pictureImageCache"];
        std::sort(held.begin(), held.end());
        std::sort(cache.begin(), cache.end());
        EXPECT_EQ(held, cache);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    }
    static uint32_t At(const kitgfx::DecodedImage& s, int x, int y) {
        return s.pixels[static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)] & 0xFFFFFF;
    }
};

INSTANTIATE_TEST_SUITE_P(ExtendedMode, PictureCacheE2E, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) { return "Mode" + std::to_string(i.param); });

TEST_P(PictureCacheE2E, AFilePictureKeepsDrawingWhenAnotherPictureOfItsFileLetsGo) {
    Check({
        {"whole and whole", "{sheet}", "{sheet}", Then::Erase, kRed, "{sheet}", {"{sheet}"}},
        {"whole erased, cut stays", "{sheet}", "<CUT/X10-20/Y0-10>{sheet}", Then::Erase, kGreen, "{sheet}",
         {"{sheet}"}},
        {"whole changes image, cut stays", "{sheet}", "<CUT/X10-20/Y0-10>{sheet}", Then::ShowOther, kGreen,
         "{sheet}", {"{sheet}", "{other}"}},
        {"cut erased, whole stays", "<CUT/X10-20/Y0-10>{sheet}", "{sheet}", Then::Erase, kRed, "{sheet}",
         {"{sheet}"}},
        {"erased cut lets its image go", "<CUT/X10-20/Y0-10>{sheet}", "{other}", Then::Erase, kBlue, "{other}",
         {"{other}"}},
        {"plain name erased, code name stays", "{sheet}", "{code}", Then::Erase, kRed, "{sheet}", {"{sheet}"}},
        {"plain name changes image, code name stays", "{sheet}", "{code}", Then::ShowOther, kRed, "{sheet}",
         {"{sheet}", "{other}"}},
        {"code name erased, plain name stays", "{code}", "{sheet}", Then::Erase, kRed, "{sheet}", {"{sheet}"}},
        {"cut code name", "{sheet}", "<CUT/X10-20/Y0-10>{code}", Then::Erase, kGreen, "{sheet}", {"{sheet}"}},
        {"code name shown over and over", "{other}", "{code}", Then::Erase, kRed, "{sheet}", {"{sheet}"}},
        // The frame's left edge piece (red) at 5, 5; the file has an entry per split.
        {"frame of a code name stays", "{sheet}", "{code}", Then::Erase, kRed, "{sheet}", {"{sheet}", "{sheet}"},
         true},
        // A newer screenshot in another case of the same game touches no file picture.
        {"cut screenshot after a newer screenshot", "<SCREENSHOT>", "<CUT/X0-40/Y0-40><SCREENSHOT>",
         Then::NewScreenshot, kScreenCorner, "<SCREENSHOT>", {"<SCREENSHOT>"}},
    });
}

TEST_P(PictureCacheE2E, ACutScreenshotKeepsDrawingWhenTheWholeScreenshotIsErased) {
    Check({
        {"screenshot erased, cut screenshot stays", "<SCREENSHOT>", "<CUT/X0-40/Y0-40><SCREENSHOT>", Then::Erase,
         kScreenCorner, "<SCREENSHOT>", {"<SCREENSHOT>"}},
        {"map screenshot erased, cut map screenshot stays", "<MAP_SCREENSHOT>", "<CUT/X0-40/Y0-40><MAP_SCREENSHOT>",
         Then::Erase, kScreenCorner, "<MAP_SCREENSHOT>", {"<MAP_SCREENSHOT>"}},
    });
}

}  // namespace
