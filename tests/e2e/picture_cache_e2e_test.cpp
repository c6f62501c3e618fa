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

namespace ZELK_TEST_FILE {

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
// A show through four free corners: a size x size square from (x, y).
json ShowCorners(int number, const std::string& source, int x, int y, int size, int splitX = 1, int splitY = 1) {
    return {{"code", 150},
            {"args", {0x4000000, number, 0, splitX, splitY, 1, 255, x, y, 100, 0, 0, 6579300, 0, 0, 0, 0, 0, 100,
                      x + size, y, x, y + size, x + size, y + size}},
            {"strings", {source}}};
}
json ShowSplit(int number, const std::string& source, int x, int y, int splitX, int splitY) {
    json c = Show(number, source, x, y);
    c["args"][3] = splitX;
    c["args"][4] = splitY;
    return c;
}
// Copies (or moves) picture `from` onto picture `to`.
json CopyPicture(int from, int to, bool move) {
    return {{"code", 290}, {"args", {(move ? 16 : 15) << 4, 0, to, to, from, 0, 0, 0}}};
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

enum class Then {
    Erase,
    ShowOther,
    NewScreenshot,
    CopySecondOnto,  // picture 2 copied onto picture 1
    MoveSecondOnto,  // picture 2 moved onto picture 1 (its file name query finds no picture)
    // Shows on picture 1 that fail (each logs an error) and leave it erased:
    ShowMissingFile,
    ShowTooManySplits,
    ShowCornersTooManySplits,
    ShowUnknownShape,
};
bool Fails(Then t) { return t >= Then::ShowMissingFile; }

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
            else if (c.then == Then::NewScreenshot) thens.push_back(Show(10 * k + 13, "<SCREENSHOT>", 0, 420));
            else if (c.then == Then::CopySecondOnto) thens.push_back(CopyPicture(10 * k + 12, 10 * k + 11, false));
            else if (c.then == Then::MoveSecondOnto) thens.push_back(CopyPicture(10 * k + 12, 10 * k + 11, true));
            else if (c.then == Then::ShowMissingFile) thens.push_back(Show(10 * k + 11, "Picture/missing.png", x, 300));
            else if (c.then == Then::ShowTooManySplits)
                thens.push_back(ShowSplit(10 * k + 11, Fill(c.first, k), x, 300, 100, 100));
            else if (c.then == Then::ShowCornersTooManySplits)
                thens.push_back(ShowCorners(10 * k + 11, Fill(c.first, k), x, 300, 10, 100, 100));
            else thens.push_back(ShowFrame(10 * k + 11, "<BOGUS>", x, 300, 40, 40));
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
        bool fails = false;
        for (int k = 0; k < static_cast<int>(cases.size()); ++k) {
            const Case& c = cases[static_cast<size_t>(k)];
            SCOPED_TRACE(testing::Message() << c.what << ", extended mode " << GetParam());
            const uint32_t got = At(shot, 25 + 50 * k, 105);
            EXPECT_EQ(got, c.seen == kScreenCorner ? corner : c.seen) << std::hex << got;
            EXPECT_EQ(d["stringVariables"].at(static_cast<size_t>(k)), Fill(c.fileName, k));
            for (const std::string& name : c.cache) cache.push_back(Fill(name, k));
            fails = fails || Fails(c.then);
        }
        // The cache holds each image in use once, and nothing that no picture uses.
        std::vector<std::string> held = d["pictureImageCache"];
        std::sort(held.begin(), held.end());
        std::sort(cache.begin(), cache.end());
        EXPECT_EQ(held, cache);
        EXPECT_EQ(d["errorLog"].empty(), !fails) << d["errorLog"].dump();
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
        // The frame's left edge piece (red) at 5, 5. The file has an entry per
        // split: the frame's (3 x 3) stays, the whole file's goes with picture 1.
        {"frame of a code name stays", "{sheet}", "{code}", Then::Erase, kRed, "{sheet}", {"{sheet}"}, true},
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

TEST_P(PictureCacheE2E, AnImageGoesWithItsLastPictureWhenACopyOrAFailedShowTakesItsPlace) {
    Check({
        {"copied over", "{sheet}", "{other}", Then::CopySecondOnto, kBlue, "{other}", {"{other}"}},
        {"moved over", "{sheet}", "{other}", Then::MoveSecondOnto, kBlue, "<<NotFound>>", {"{other}"}},
        {"copied over by a cut of the same file", "{sheet}", "<CUT/X10-20/Y0-10>{sheet}", Then::CopySecondOnto,
         kGreen, "{sheet}", {"{sheet}"}},
        {"copied over by a code name", "{other}", "{code}", Then::CopySecondOnto, kRed, "{sheet}", {"{sheet}"}},
    });
}

TEST_P(PictureCacheE2E, AnImageGoesWithItsPictureWhenAShowOnItFails) {
    Check({
        {"missing file", "{sheet}", "{other}", Then::ShowMissingFile, kBlue, "{other}", {"{other}"}},
        {"too many splits", "{sheet}", "{other}", Then::ShowTooManySplits, kBlue, "{other}", {"{other}"}},
        {"cut, too many splits", "<CUT/X10-20/Y0-10>{sheet}", "{other}", Then::ShowTooManySplits, kBlue, "{other}",
         {"{other}"}},
        {"code name, too many splits", "{code}", "{other}", Then::ShowTooManySplits, kBlue, "{other}", {"{other}"}},
        {"four corners, too many splits", "{sheet}", "{other}", Then::ShowCornersTooManySplits, kBlue, "{other}",
         {"{other}"}},
        {"unknown shape", "{sheet}", "{other}", Then::ShowUnknownShape, kBlue, "{other}", {"{other}"}},
        // The image stays while another picture shows it.
        {"missing file, image shown elsewhere", "{sheet}", "{sheet}", Then::ShowMissingFile, kRed, "{sheet}",
         {"{sheet}"}},
    });
}

// One file shown once a frame with a new division count (1 .. 300 across) on
// one picture while another picture shows it split in two: the cache holds
// the two splits in use and no more, and no show reaches the sprite limit.
TEST_P(PictureCacheE2E, AFileShownWithANewSplitEveryFrameKeepsTheSplitsInUse) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    desc["basic"]["bytes"]["35"] = GetParam();
    desc["images"].push_back({{"file", "Data/Picture/big.png"}, {"style", "solid"}, {"cellWidth", 640},
                              {"cellHeight", 480}, {"colors", {{0, 120, 0}}}});
    json script = json::array({Set(V(0), 1), ShowSplit(2, "Picture/big.png", 0, 0, 2, 1)});
    for (int split = 1; split <= 300; ++split) {
        script.push_back(ShowSplit(1, "Picture/big.png", 400, 400, split, 1));
        script.push_back(Wait(1));
    }
    script.push_back(Wait(600));
    desc["commonEvents"][0]["commands"] = script;
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(WriteGame(desc), 320, &shot);
    ASSERT_EQ(shot.width, 640);
    EXPECT_EQ(d["pictureImageCache"], json::array({"Picture/big.png", "Picture/big.png"}));
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    EXPECT_EQ(At(shot, 5, 5), 0x007800u);      // picture 2
    EXPECT_EQ(At(shot, 400, 400), 0x007800u);  // picture 1: one cell 2 pixels wide
    EXPECT_NE(At(shot, 403, 400), 0x007800u);
}

// Picture 1 of each case shows a file of its own with a new division count
// every frame (1 .. 150 across) while the frame does more with that file:
// picture 2 shows it split in two before or after the change, or after it
// and is then erased, or picture 1 is erased and a show of picture 2 queued
// the frame before runs in the update. In every order the cache keeps the
// splits that pictures draw from and no more.
TEST_P(PictureCacheE2E, ASplitNoPictureShowsIsReleasedWhateverOrderTheFrameShowsTheFileIn) {
    enum class Order { SecondBefore, SecondAfter, SecondAfterThenErased, FirstErasedThenQueuedSecond };
    struct OrderCase {
        const char* what;
        Order order;
        int entries;      // entries of the case's file left in the cache
        uint32_t second;  // picture 2 at 5 pixels into it
    } cases[] = {
        {"picture 2 shown before the change", Order::SecondBefore, 2, 0x007800},
        {"picture 2 shown after the change", Order::SecondAfter, 2, 0x007800},
        {"picture 2 shown after the change and erased", Order::SecondAfterThenErased, 1, kBlack},
        {"picture 1 erased, then a queued show of picture 2", Order::FirstErasedThenQueuedSecond, 1, 0x007800},
    };
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    desc["basic"]["bytes"]["35"] = GetParam();
    auto file = [](int k) { return "Picture/s" + std::to_string(k) + ".png"; };
    auto eraseNow = [](int number) {
        json c = Erase(number);
        c["args"][3] = 0;  // no delay
        return c;
    };
    for (int k = 0; k < 4; ++k)
        desc["images"].push_back({{"file", "Data/" + file(k)}, {"style", "solid"}, {"cellWidth", 150},
                                  {"cellHeight", 40}, {"colors", {{0, 120, 0}}}});
    json script = json::array({Set(V(0), 1)});
    for (int split = 1; split <= 150; ++split) {
        for (int k = 0; k < 4; ++k) {
            const int first = 10 * k + 1, second = 10 * k + 2, x = 160 * k;
            const json change = ShowSplit(first, file(k), x, 300, split, 1);
            const json other = ShowSplit(second, file(k), x, 100, 2, 1);
            switch (cases[k].order) {
            case Order::SecondBefore: script.push_back(other); script.push_back(change); break;
            case Order::SecondAfter: script.push_back(change); script.push_back(other); break;
            case Order::SecondAfterThenErased:
                script.push_back(change);
                script.push_back(other);
                script.push_back(eraseNow(second));
                break;
            case Order::FirstErasedThenQueuedSecond: {
                json queued = other;
                queued["args"][13] = 1;  // a delay of one frame: it runs in a later update
                script.push_back(change);
                script.push_back(eraseNow(first));
                script.push_back(queued);
                break;
            }
            }
        }
        script.push_back(Wait(1));
    }
    script.push_back(Wait(600));
    desc["commonEvents"][0]["commands"] = script;
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(WriteGame(desc), 200, &shot);
    ASSERT_EQ(shot.width, 640);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    const std::vector<std::string> held = d["pictureImageCache"];
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << cases[k].what << ", extended mode " << GetParam());
        EXPECT_EQ(std::count(held.begin(), held.end(), file(k)), cases[k].entries);
        EXPECT_EQ(At(shot, 160 * k + 5, 105), cases[k].second) << std::hex << At(shot, 160 * k + 5, 105);
    }
    EXPECT_EQ(held.size(), 6u);
}

// A four-corner picture shown again with a plain show becomes a plain
// rectangle at the new position when its source is written otherwise (a cut
// rectangle added, dropped or changed, another file); with the same written
// source it stays a four-corner picture whose corners move so that their mean
// is the new position. Without the extended mode the written name of a
// variable code stays the same when the variable changes (the file it names
// does not), so the picture stays four-cornered; in the extended mode the
// picture command expands the code itself, and the new file ends it.
struct CornerCase {
    const char* what;
    const char* first;   // the four-corner show's source
    const char* second;  // the plain show's source, after V5 went from 2 to 3
    bool staysFourCornered[2];  // without and with the extended mode
    uint32_t seen;              // the colour the second show draws
};

class PictureFourCornerE2E : public e2e::PlayerTest, public testing::WithParamInterface<int> {
protected:
    // Case k: "{sheet}" is a green 64 x 64 file ".../f<k>_2.png", "{code}" names
    // it through "\v[5]", and ".../f<k>_3.png" (what "{code}" names once V5 is
    // 3) is blue. Its picture (number 20 + k) first stands as a 40 x 40 quad
    // at (x, 20), x = 25 + 90k, then is shown plainly at (x, 300).
    void Check(const std::vector<CornerCase>& cases) {
        json desc = e2e::MinimalGameWithItsLoaderOnly();
        ASSERT_FALSE(desc.is_discarded());
        desc["basic"]["bytes"]["35"] = GetParam();
        json corners = json::array(), plain = json::array();
        auto fill = [](std::string text, int k) {
            const std::string base = "Picture/f" + std::to_string(k) + "_";
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{sheet}", base + "2.png"},
                                             {"{code}", base + "\\v[5].png"}})
                for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                    text.replace(at, key.size(), value);
            return text;
        };
        for (int k = 0; k < static_cast<int>(cases.size()); ++k) {
            const std::string base = "Data/Picture/f" + std::to_string(k) + "_";
            desc["images"].push_back({{"file", base + "2.png"}, {"style", "solid"}, {"cellWidth", 64},
                                      {"cellHeight", 64}, {"colors", {{0, 250, 0}}}});
            desc["images"].push_back({{"file", base + "3.png"}, {"style", "solid"}, {"cellWidth", 64},
                                      {"cellHeight", 64}, {"colors", {{0, 0, 250}}}});
            const int x = 25 + 90 * k;
            corners.push_back(ShowCorners(20 + k, fill(cases[static_cast<size_t>(k)].first, k), x, 20, 40));
            plain.push_back(Show(20 + k, fill(cases[static_cast<size_t>(k)].second, k), x, 300));
        }
        json script = json::array({Set(V(0), 1), Set(V(5), 2)});
        for (const json& command : corners) script.push_back(command);
        script.push_back(Wait(2));
        script.push_back(Set(V(5), 3));
        for (const json& command : plain) script.push_back(command);
        script.push_back(Wait(600));
        desc["commonEvents"][0]["commands"] = script;
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(WriteGame(desc), 12, &shot);
        ASSERT_EQ(shot.width, 640);
        for (int k = 0; k < static_cast<int>(cases.size()); ++k) {
            const CornerCase& c = cases[static_cast<size_t>(k)];
            SCOPED_TRACE(testing::Message() << c.what << ", extended mode " << GetParam());
            const int x = 25 + 90 * k;
            // The quad centred on (x, 300) covers (x - 20 .. x + 20, 280 .. 320);
            // the rectangle from (x, 300) covers at least 32 x 32 pixels.
            const uint32_t quadOnly = At(shot, x - 10, 290), rectOnly = At(shot, x + 10, 325);
            if (c.staysFourCornered[GetParam()]) {
                EXPECT_EQ(quadOnly, c.seen) << std::hex << quadOnly;
                EXPECT_NE(rectOnly, c.seen) << std::hex << rectOnly;
            } else {
                EXPECT_NE(quadOnly, c.seen) << std::hex << quadOnly;
                EXPECT_EQ(rectOnly, c.seen) << std::hex << rectOnly;
            }
            // Nothing is left where the quad stood first.
            EXPECT_NE(At(shot, x + 20, 40), c.seen);
        }
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    }
    static uint32_t At(const kitgfx::DecodedImage& s, int x, int y) {
        return s.pixels[static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)] & 0xFFFFFF;
    }
};

INSTANTIATE_TEST_SUITE_P(ExtendedMode, PictureFourCornerE2E, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& i) { return "Mode" + std::to_string(i.param); });

TEST_P(PictureFourCornerE2E, APlainShowEndsTheQuadOnlyWhenTheWrittenSourceChanges) {
    Check({
        {"whole file, then a cut of it", "{sheet}", "<CUT/X0-32/Y0-32>{sheet}", {false, false}, kGreen},
        {"cut, then the whole file", "<CUT/X0-32/Y0-32>{sheet}", "{sheet}", {false, false}, kGreen},
        {"cut, then another cut", "<CUT/X0-32/Y0-32>{sheet}", "<CUT/X32-64/Y32-64>{sheet}", {false, false},
         kGreen},
        {"code name, variable changed", "{code}", "{code}", {true, false}, kBlue},
        {"same file", "{sheet}", "{sheet}", {true, true}, kGreen},
        {"same cut", "<CUT/X0-32/Y0-32>{sheet}", "<CUT/X0-32/Y0-32>{sheet}", {true, true}, kGreen},
    });
}

}  // namespace

}  // namespace ZELK_TEST_FILE
