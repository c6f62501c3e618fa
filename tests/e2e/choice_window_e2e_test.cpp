// End to end: the choice window played with scripted keys and mouse. A game
// asks three choices; the case lines record the branch taken (V2) and the
// value the window handed back (system variable 20, copied to V1). The frame
// and the cursor are nine-piece images whose pieces have colours of their
// own, so the screenshots show where every piece went.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int Sys(int n) { return 9000000 + n; }

// The frame image's nine 4 x 4 pieces, row by row.
const std::vector<std::vector<int>> kPieces = {{250, 0, 0},  {0, 0, 250},   {250, 250, 0}, {0, 250, 250}, {40, 40, 40},
                                               {250, 0, 250}, {120, 60, 0}, {0, 120, 60}, {60, 0, 120}};

json Set(int target, int value) { return {{"code", 121}, {"args", {target, value, 0, 0}}}; }

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive
};

class ChoiceWindowE2E : public e2e::PlayerTest {
protected:
    // The game: `setup` commands, then the choice command with `word` (count
    // 3, cancel nibble, option bits), case lines for every branch value, then
    // V1 := system variable 20 and V0 := 1. The window is centred on x 160
    // with its top at y 100, margins 10 (x) and 6 (y).
    fs::path Build(int word, const json& setup) {
        json list = json::array({Set(Sys(3), 160), Set(Sys(4), 100), Set(Sys(26), 10), Set(Sys(27), 6)});
        for (const json& c : setup) list.push_back(c);
        list.push_back({{"code", 102}, {"args", {word}}, {"strings", {"One", "Two", "Three"}}});
        for (int k : {0, 2, 3, 4, 100, 101, 102}) {
            list.push_back({{"code", 401}, {"args", {k}}});
            list.push_back({{"code", 121}, {"args", {V(2), k, 0, 0}}, {"indent", 1}});
            list.push_back({{"code", 0}, {"indent", 1}});
        }
        list.push_back({{"code", 499}});
        list.push_back({{"code", 121}, {"args", {V(1), Sys(20), 0, 0}}});
        list.push_back(Set(V(0), 1));
        json types = e2e::SystemDbTypes({}, 0);
        types[10] = {{"name", "Window images"},
                     {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Frames"}, {"default", 1}}}},
                     {"data",
                      {{{"name", "Waiting cursor"}, {"values", {"SystemFile/pause.png", 2}}},
                       {{"name", "Choice frame"}, {"values", {"SystemFile/frame.png"}}},
                       {{"name", "Choice cursor"}, {"values", {"SystemFile/cursor.png"}}}}}};
        types[12] = e2e::TextColourType({{255, 255, 255}});
        const json desc = {
            {"basic", {{"title", "Choices"}, {"screenWidth", 320}, {"screenHeight", 240}}},
            {"commonEvents", {{{"name", "Ask"}, {"startKind", 1}, {"conditionVar", V(0)}, {"conditionValue", 0},
                               {"commands", list}}}},
            {"images",
             {{{"file", "Data/SystemFile/frame.png"}, {"style", "cells"}, {"columns", 3}, {"rows", 3},
               {"cellWidth", 4}, {"cellHeight", 4}, {"colors", kPieces}},
              {{"file", "Data/SystemFile/cursor.png"}, {"style", "solid"}, {"columns", 3}, {"rows", 3},
               {"cellWidth", 2}, {"cellHeight", 2}, {"colors", {{0, 255, 0}}}},
              {{"file", "Data/SystemFile/pause.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 2},
               {"cellWidth", 8}, {"cellHeight", 4}, {"colors", {{255, 255, 255}}}}}},
            {"variables", {{"normal", 10}}},
            {"databases", {{"system", {{"types", types}}}}},
        };
        return WriteGame(desc);
    }

    // Plays `game` for `frames` frames with the input lines; fills `shot` when given.
    json Play(const fs::path& game, int frames, const std::string& input, kitgfx::DecodedImage* shot = nullptr,
              const std::string& options = "") {
        const fs::path script = work / "input.txt", dump = work / "state.json", png = work / "shot.png";
        std::ofstream(script) << "zelk-input 1\n" << input;
        fs::remove(dump);
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless " + options + " --frames " + std::to_string(frames) + " --input '" + script.string() +
                               "' --screenshot '" + png.string() + "' --dump-state '" + dump.string() + "' '" +
                               game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        if (shot) {
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes) &&
                        kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
        }
        const json d = e2e::ReadJsonFile(dump);
        return d.is_discarded() ? json::object() : d;
    }

    static std::vector<int> Rgb(const kitgfx::DecodedImage& img, int x, int y) {
        const uint32_t p = img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)];
        return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }

    // The bounding box of the pixels `match` accepts (left -1 when none).
    template <class F>
    static Box Find(const kitgfx::DecodedImage& img, F match) {
        Box b;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                if (!match(Rgb(img, x, y))) continue;
                if (b.left < 0 || x < b.left) b.left = x;
                if (x > b.right) b.right = x;
                if (b.top < 0) b.top = y;
                b.bottom = y;
            }
        return b;
    }
    // The cursor: green well above red and blue (blended over the frame's centre piece).
    static Box CursorBox(const kitgfx::DecodedImage& img) {
        return Find(img, [](const std::vector<int>& c) { return c[1] > 150 && c[0] < 60 && c[2] < 60; });
    }
};

TEST_F(ChoiceWindowE2E, FrameAndCursorAreDrawnFromTheirNinePieces) {
    const fs::path game = Build(3, json::array());
    kitgfx::DecodedImage shot;
    Play(game, 30, "", &shot);
    ASSERT_EQ(shot.width, 320);
    // The frame box: from the top-left piece to the bottom-right one.
    const Box tl = Find(shot, [](const std::vector<int>& c) { return c == kPieces[0]; });
    const Box br = Find(shot, [](const std::vector<int>& c) { return c == kPieces[8]; });
    ASSERT_GE(tl.left, 0);
    ASSERT_GE(br.left, 0);
    // Corners keep their size; the top edge starts at y 100 (system variable 4).
    EXPECT_EQ(tl.top, 100);
    EXPECT_EQ(tl.right - tl.left + 1, 4);
    EXPECT_EQ(tl.bottom - tl.top + 1, 4);
    EXPECT_EQ(br.right - br.left + 1, 4);
    EXPECT_EQ(br.bottom - br.top + 1, 4);
    const int L = tl.left, T = tl.top, R = br.right, B = br.bottom;
    // Centred on x 160 (system variable 3), within a pixel of rounding.
    EXPECT_NEAR((L + R + 1) / 2.0, 160.0, 1.0);
    // Each piece where it belongs: corners, stretched edges and the centre.
    struct Probe {
        int x, y, piece;
    } probes[] = {
        {L + 1, T + 1, 0},     {(L + R) / 2, T + 1, 1}, {R - 1, T + 1, 2},     {L + 1, (T + B) / 2, 3},
        {L + 5, T + 4, 4},     {R - 1, (T + B) / 2, 5}, {L + 1, B - 1, 6},     {(L + R) / 2, B - 1, 7},
        {R - 1, B - 1, 8},     {L + 4, T, 1},           {R - 4, T, 1},          {L, T + 4, 3},
        {L, B - 4, 3},         {R, B - 4, 5},           {L + 4, B, 7},          {R - 4, B, 7},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE("at " + std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(Rgb(shot, p.x, p.y), kPieces[static_cast<size_t>(p.piece)]);
    }
    // Nothing of the frame outside its box.
    for (int x = L - 2; x <= R + 2; ++x) {
        EXPECT_EQ(Rgb(shot, x, T - 1), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(Rgb(shot, x, B + 1), (std::vector<int>{0, 0, 0}));
    }
    // The cursor lies inside the frame, over the first choice's line: its box
    // spans the text width plus min(margin, 4) on each side.
    const Box cursor = CursorBox(shot);
    ASSERT_GE(cursor.left, 0);
    EXPECT_EQ(cursor.left, L + 10 - 4);
    EXPECT_EQ(cursor.right, R - 10 + 4);
    EXPECT_GT(cursor.top, T);
    EXPECT_LT(cursor.bottom, (T + B) / 2);
}

TEST_F(ChoiceWindowE2E, KeysAndMouseChooseCancelAndTakeTheOptionKeys) {
    // Where the first two choices lie: the cursor over choice 0, then over
    // choice 1 after one Down.
    const fs::path probe = Build(3, json::array());
    kitgfx::DecodedImage shot;
    Play(probe, 30, "", &shot);
    const Box first = CursorBox(shot);
    Play(probe, 30, "15 key Down\n", &shot);
    const Box second = CursorBox(shot);
    ASSERT_GE(first.left, 0);
    ASSERT_GT(second.top, first.bottom - 8);
    const std::string onSecond =
        "10-40 mouse " + std::to_string((second.left + second.right) / 2) + " " +
        std::to_string((second.top + second.bottom) / 2) + "\n";
    const json mouseOn = json::array({Set(Sys(73), 1)});
    // word: 3 choices, cancel nibble in bits 4-7 (value - 2: 0 gives -2, 1
    // forbids cancelling, 3 gives choice 1), option bits 8-11 (1 left, 2 right).
    struct Case {
        const char* name;
        int word;
        json setup;
        std::string input;
        int branch, handedBack;
    } cases[] = {
        {"down down decide", 0x03, json::array(), "15 key Down\n18 key Down\n21 key Z\n", 4, 2},
        {"up wraps to the last", 0x03, json::array(), "15 key Up\n18 key Enter\n", 4, 2},
        {"down and decide in one update", 0x03, json::array(), "15 key Down Z\n", 3, 1},
        {"cancel gives -2, branch 0", 0x03, json::array(), "15 key X\n", 0, -2},
        {"cancel forbidden", 0x13, json::array(), "15 key X\n20 key Z\n", 2, 0},
        {"cancel value is choice 1", 0x33, json::array(), "15 key X\n", 3, 1},
        // The decided choice reaches the branch; the highlight ends as the cancel value.
        {"decide and cancel in one update", 0x03, json::array(), "15 key Z X\n", 2, -2},
        {"left option key", 0x103, json::array(), "15 key Left\n", 100, 98},
        {"right option key", 0x203, json::array(), "15 key Right\n", 101, 99},
        {"right key without its option", 0x103, json::array(), "15 key Right\n20 key Z\n", 2, 0},
        {"start beyond the last choice", 0x03, json::array({Set(Sys(7), 5)}), "15 key Z\n", 4, 2},
        {"mouse hover and left click", 0x03, mouseOn, onSecond + "20 button left\n", 3, 1},
        {"mouse right click cancels", 0x03, mouseOn, onSecond + "20 button right\n", 0, -2},
        {"mouse right click without cancel", 0x13, mouseOn, onSecond + "20 button right\n25 key Z\n", 3, 1},
        {"left click outside decides the highlight", 0x03, mouseOn, "10-40 mouse 3 3\n20 button left\n", 2, 0},
        {"the resting mouse wins over the keys", 0x03, mouseOn, onSecond + "15 key Down\n20 key Z\n", 3, 1},
        {"mouse ignored without mouse operation", 0x03, json::array(),
         onSecond + "20 button left\n25 key Z\n", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json d = Play(Build(c.word, c.setup), 40, c.input);
        ASSERT_TRUE(d.contains("normalVariables") && d["normalVariables"].size() >= 3) << d.dump();
        EXPECT_EQ(d["normalVariables"].at(0), 1);
        EXPECT_EQ(d["normalVariables"].at(2), c.branch);
        EXPECT_EQ(d["normalVariables"].at(1), c.handedBack);
    }
}

// The test-play reload (F11) reads the system database again, text colours
// included, while the choices stand open: they are drawn in the reloaded
// colours from the next frame on. The game turns colour 1 of its file (red)
// green before it asks, so the colours the reload brings back differ from
// those the choices were first drawn in.
TEST_F(ChoiceWindowE2E, TheTestPlayReloadDrawsStandingChoicesInTheReloadedColours) {
    auto cell = [](int item, int value) { return Set(1312000100 + item, value); };  // system type 12, data 1
    json types = e2e::SystemDbTypes({}, 0);
    types[12] = e2e::TextColourType({{255, 255, 255}, {255, 0, 0}});
    const json desc = {
        {"basic", {{"title", "Reload"}, {"screenWidth", 320}, {"screenHeight", 240}}},
        {"commonEvents",
         {{{"name", "Tint"}, {"startKind", 1}, {"conditionVar", V(0)}, {"conditionValue", 0},
           {"commands", {cell(0, 0), cell(1, 200), cell(2, 0), Set(V(0), 1)}}},
          {{"name", "Ask"}, {"startKind", 1}, {"conditionVar", V(0)}, {"conditionValue", 1},
           {"commands",
            {{{"code", 102}, {"args", {2}}, {"strings", {"\\c[1]WWWW", "\\c[1]MMMM"}}},
             {{"code", 401}, {"args", {2}}}, {{"code", 0}, {"indent", 1}},
             {{"code", 401}, {"args", {3}}}, {{"code", 0}, {"indent", 1}},
             {{"code", 499}},
             Set(V(0), 2)}}}}},
        {"variables", {{"normal", 10}}},
        {"databases", {{"system", {{"types", types}}}}},
    };
    const fs::path game = WriteGame(desc);
    auto count = [](const kitgfx::DecodedImage& img, bool red) {
        long n = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const std::vector<int> c = Rgb(img, x, y);
                n += red ? (c[0] > 200 && c[1] < 60 && c[2] < 60) : (c[1] > 150 && c[0] < 60 && c[2] < 60);
            }
        return n;
    };
    kitgfx::DecodedImage shot;
    json d = Play(game, 60, "", &shot, "--test-play");
    EXPECT_EQ(d["normalVariables"].at(0), 1) << "the choices stand open";
    EXPECT_GT(count(shot, false), 40);
    EXPECT_EQ(count(shot, true), 0);
    d = Play(game, 60, "30 key F11\n", &shot, "--test-play");
    EXPECT_EQ(d["normalVariables"].at(0), 1) << "the choices stand open";
    EXPECT_EQ(d["errorLog"], json::array());
    EXPECT_GT(count(shot, true), 40);
    EXPECT_EQ(count(shot, false), 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
