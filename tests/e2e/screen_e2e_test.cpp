// End to end: the screen tone, flash and transition commands seen in headless
// screenshots. An auto-run common event shows full-screen pictures, captures
// the screen and runs the transition; the frame of the run is read back from
// the state dump, so each check knows how far the transition has gone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"
#include "platform/image_codec.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }

struct Rgb {
    int r, g, b;
};

class ScreenE2E : public e2e::PlayerTest {
protected:

    // A 320 x 240 game on a 10 x 8 map of two tiles, the player with a chip
    // at tile (2, 2), full-screen red and
    // blue pictures and a rule image whose left half is black and right half
    // white (system-database type 11, data 0). `commands` run once in an
    // auto-run common event (until it sets V0).
    // With `saves`, a variable database of one type (a save needs one to load).
    fs::path Build(const json& commands, const std::string& name = "game", bool saves = false) {
        json rows = json::array();
        for (int y = 0; y < 8; ++y) {
            json row = json::array();
            for (int x = 0; x < 10; ++x) row.push_back((x + y) % 2);
            rows.push_back(row);
        }
        json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps"}, 20);
        systemTypes[11] = {{"name", "Rules"},
                           {"items", {{{"name", "File"}, {"kind", "string"}}}},
                           {"data", {{{"name", "r"}, {"values", {"Data/Picture/rule.png"}}}}}};
        // The player shows a chip, so that characters are toned too.
        json list = json::array({Cmd(270, {2, 1}, {"CharaChip/hero.png"})});
        for (const auto& c : commands) list.push_back(c);
        list.push_back({{"code", 121}, {"args", {V(0), 1, 0, 0}}});
        auto image = [](const std::string& file, const std::string& style, int columns, int rows, int w, int h,
                        json colors) {
            return json{{"file", file}, {"style", style}, {"columns", columns}, {"rows", rows},
                        {"cellWidth", w}, {"cellHeight", h}, {"colors", colors}};
        };
        json images = json::array();
        images.push_back(image("Data/Picture/red.png", "solid", 1, 1, 320, 240, json::array({{220, 30, 10}})));
        images.push_back(image("Data/Picture/blue.png", "solid", 1, 1, 320, 240, json::array({{20, 40, 230}})));
        images.push_back(image("Data/Picture/rule.png", "cells", 2, 1, 160, 240,
                               json::array({json::array({0, 0, 0}), json::array({255, 255, 255})})));
        images.push_back(image("Data/CharaChip/hero.png", "character", 3, 4, 32, 32,
                               json::array({json::array({250, 240, 230}), json::array({240, 230, 220}),
                                            json::array({230, 220, 210}), json::array({220, 210, 200})})));
        images.push_back(image("Data/MapChip/tiles.png", "tiles", 8, 2, 32, 32,
                               json::array({json::array({200, 180, 60}), json::array({60, 140, 200})})));
        json tileset = {{"name", "T"}, {"images", json::array({"MapChip/tiles.png"})}};
        json map = {{"id", 0}, {"width", 10}, {"height", 8}, {"layers", json::array({rows})}};
        json common = {{"name", "Show"}, {"startKind", 1}, {"commands", list}};
        json d;
        d["basic"] = {{"title", "Screen"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                      {"bytes", {{"36", 1}}},  // one tile layer shown
                      {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}};
        d["tilesets"] = {{"format", 4}, {"sets", json::array({tileset})}};
        d["maps"] = json::array({map});
        d["commonEvents"] = json::array({common});
        d["images"] = images;
        d["databases"]["system"]["types"] = systemTypes;
        if (saves) d["databases"]["variable"] = {{"types", json::array({{{"name", "V"}}})}};
        return WriteGame(d, name);
    }

    // Plays `frames` frames; fills the screenshot and returns the state dump.
    json Play(const fs::path& game, int frames, kitgfx::DecodedImage* shot) { return PlayWithScreenshot(game, frames, shot); }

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

    static json Cmd(int code, std::vector<int> args = {}, std::vector<std::string> strings = {}) {
        return {{"code", code}, {"args", args}, {"strings", strings}};
    }
    static json ShowPicture(const std::string& file) {
        return Cmd(150, {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 0x646464, 0}, {file});
    }
    // The frame counter (system variable 28) into V1 as the transition starts.
    static json StampFrame() { return Cmd(121, {V(1), 9000028, 0, 0}); }

};

const Rgb kRed{220, 30, 10}, kBlue{20, 40, 230};

// The captured picture drawn over the live one with alpha a.
Rgb Mix(Rgb captured, Rgb live, int a) {
    auto ch = [&](int c, int l) { return (c * a + l * (255 - a) + 127) / 255; };
    return {ch(captured.r, live.r), ch(captured.g, live.g), ch(captured.b, live.b)};
}

TEST_F(ScreenE2E, CrossFadeAndRuleTransitionHalfWay) {
    // Transition frames 20; the run starts in frame F (V1) and draws
    // countdown (20 - 2 - k) x 255 / 20 of the capture in frame F + k.
    for (const int index : {-1, 0}) {
        const fs::path game =
            Build(json::array({ShowPicture("Picture/red.png"), Cmd(180, {2}), Cmd(160, {index, 20}), Cmd(161),
                               ShowPicture("Picture/blue.png"), Cmd(162), StampFrame()}),
                  index < 0 ? "fade" : "rule");
        kitgfx::DecodedImage early, half, done;
        const json d = Play(game, 8, &early);
        ASSERT_TRUE(d.contains("normalVariables"));
        const int start = d["normalVariables"][1].get<int>();
        ASSERT_GT(start, 0);
        ASSERT_LT(start, 8);
        Play(game, start + 8, &half);
        Play(game, start + 25, &done);
        const int levelHalf = (20 - 2 - 8) * 255 / 20;
        if (index < 0) {
            // The capture fades out evenly over the whole screen.
            for (const auto& [x, y] : {std::pair{10, 10}, std::pair{200, 120}, std::pair{310, 230}})
                EXPECT_TRUE(Near(At(half, x, y), Mix(kRed, kBlue, levelHalf), 1)) << x << "," << y;
            const int levelEarly = (20 - 2 - (8 - start)) * 255 / 20;
            EXPECT_TRUE(Near(At(early, 100, 100), Mix(kRed, kBlue, levelEarly), 1));
        } else {
            // The rule's dark half shows the live screen first; half-way the
            // bright half still shows the capture, each exactly.
            EXPECT_TRUE(Near(At(half, 40, 120), kBlue, 0));
            EXPECT_TRUE(Near(At(half, 280, 120), kRed, 0));
            // Late in the run the bright half crosses the soft edge of the rule
            // (edge width 64): a partial blend of the capture.
            kitgfx::DecodedImage late;
            Play(game, start + 15, &late);
            const int threshold = 255 - (20 - 2 - 15) * 255 / 20;
            const int coverage = std::clamp(((255 + 64) * 255 - threshold * (255 + 64)) / 64, 0, 255);
            ASSERT_GT(coverage, 0);
            ASSERT_LT(coverage, 255);
            EXPECT_TRUE(Near(At(late, 280, 120), Mix(kRed, kBlue, coverage), 1)) << coverage;
            EXPECT_TRUE(Near(At(late, 40, 120), kBlue, 0));
        }
        EXPECT_TRUE(Near(At(done, 40, 120), kBlue, 0));
        EXPECT_TRUE(Near(At(done, 280, 120), kBlue, 0));
    }
}

// A rule image the game does not hold is reported, naming the file, as a
// picture's missing file is; the transition still ends on the new screen.
TEST_F(ScreenE2E, AMissingRuleImageIsReported) {
    const fs::path game = Build(json::array({ShowPicture("Picture/red.png"), Cmd(180, {2}), Cmd(160, {0, 10}),
                                             Cmd(161), ShowPicture("Picture/blue.png"), Cmd(162)}));
    fs::remove(game / "Data" / "Picture" / "rule.png");
    kitgfx::DecodedImage shot;
    const json d = Play(game, 40, &shot);
    const std::string log = d.value("errorLog", json::array()).dump();
    EXPECT_NE(log.find("Data/Picture/rule.png"), std::string::npos) << log;
    EXPECT_TRUE(Near(At(shot, 280, 120), kBlue, 0));
}

TEST_F(ScreenE2E, ToneDarkensAndBrightensTheMapSceneAndFlashCoversIt) {
    kitgfx::DecodedImage plain, toned, flashed;
    Play(Build(json::array(), "plain"), 10, &plain);
    // Red 50 % (-127: brightness 128), green 150 % (+127 added), blue 100 %, at once.
    Play(Build(json::array({Cmd(151, {50 | (150 << 8) | (100 << 16), 0})}), "tone"), 10, &toned);
    int lit = 0;
    for (int y = 5; y < 240; y += 23)
        for (int x = 5; x < 320; x += 29) {
            const Rgb p = At(plain, x, y), t = At(toned, x, y);
            lit += p.r >= 20 && p.r + p.g + p.b > 100 ? 1 : 0;
            const Rgb e{(p.r * 128 + 127) / 255, std::min(255, p.g + 127), p.b};
            EXPECT_TRUE(Near(t, e, 1)) << x << "," << y;
        }
    EXPECT_GT(lit, 10) << "the map scene drew nothing to tone";
    // A change to black (0 %) over n = 19 (20 frames), seen part-way: the tone
    // of frame F + j is -255 + (20 - j) x 255 / 20, drawn as brightness 255 + tone.
    {
        kitgfx::DecodedImage fading;
        const json d = Play(Build(json::array({Cmd(151, {0, 19}), StampFrame()}), "fade"), 14, &fading);
        const int j = 14 - d["normalVariables"][1].get<int>();
        ASSERT_GT(j, 2);
        ASSERT_LT(j, 18);
        const int brightness = 255 + (-255 + (20 - j) * 255 / 20);
        for (int y = 5; y < 240; y += 47)
            for (int x = 5; x < 320; x += 53) {
                const Rgb p = At(plain, x, y);
                const Rgb e{(p.r * brightness + 127) / 255, (p.g * brightness + 127) / 255,
                            (p.b * brightness + 127) / 255};
                EXPECT_TRUE(Near(At(fading, x, y), e, 1)) << x << "," << y << " j " << j;
            }
    }
    // A white flash (200 %: 510, drawn as 255) over 40 frames, seen 3 frames
    // after its command: alpha = frames left x 255 / 40.
    const json d = Play(Build(json::array({Cmd(151, {200 | (200 << 8) | (200 << 16) | (1 << 24), 39}), StampFrame()}), "flash"),
                        12, &flashed);
    const int started = d["normalVariables"][1].get<int>();
    const int left = 40 - (12 - started) - 1;
    const int a = left * 255 / 40;
    const Rgb p = At(plain, 100, 100);
    EXPECT_TRUE(Near(At(flashed, 100, 100), Mix({255, 255, 255}, p, a), 1)) << "left " << left;
}

// A cross-fade of ten million frames starts from the captured screen: its
// level, the frames left times 255 over the frames in all, passes the int
// range in its product and is worked out in 64 bits.
TEST_F(ScreenE2E, ATransitionOfTenMillionFramesStartsFromTheCapturedScreen) {
    const fs::path game = Build(json::array({ShowPicture("Picture/red.png"), Cmd(180, {2}),
                                             Cmd(121, {V(5), 10000000, 0, 4 | 8}), Cmd(160, {-1, 0, V(5), 0}),
                                             Cmd(161), ShowPicture("Picture/blue.png"), Cmd(162), StampFrame()}));
    kitgfx::DecodedImage shot;
    const json d = Play(game, 14, &shot);
    ASSERT_TRUE(d.contains("normalVariables"));
    ASSERT_GT(d["normalVariables"][1].get<int>(), 0);  // the transition runs
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{160, 120}, std::pair{310, 230}})
        EXPECT_TRUE(Near(At(shot, x, y), kRed, 1)) << x << "," << y;
}

TEST_F(ScreenE2E, ALoadFadesFromThePictureBeforeItToTheLoadedScene) {
    // The save holds the blue picture, V0 = 1 (the event does not start again
    // after the load) and the frame of the save in V1. Then the red picture is
    // drawn for two frames and the save is loaded with a 20-frame fade.
    const fs::path game = Build(json::array({Cmd(160, {-1, 20}), ShowPicture("Picture/blue.png"),
                                             Cmd(121, {V(0), 1, 0, 0}), StampFrame(), Cmd(220, {0, 1}),
                                             ShowPicture("Picture/red.png"), Cmd(180, {2}), Cmd(220, {1, 1})}),
                                "load", true);
    kitgfx::DecodedImage done;
    const json d = Play(game, 45, &done);
    ASSERT_TRUE(d.contains("normalVariables"));
    const int saved = d["normalVariables"][1].get<int>();
    ASSERT_GT(saved, 0);
    ASSERT_LT(saved, 10);
    // The loaded scene in the end, everywhere.
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{200, 120}, std::pair{310, 230}})
        EXPECT_TRUE(Near(At(done, x, y), kBlue, 0)) << x << "," << y;
    // How much of the red picture is left: the same over the whole screen, and
    // each frame an exact cross-fade of red over blue.
    std::vector<int> levels;
    for (const int k : {3, 6, 10, 14, 18}) {
        kitgfx::DecodedImage shot;
        Play(game, saved + k, &shot);
        const Rgb p = At(shot, 160, 120);
        const int a = std::clamp(((p.r - kBlue.r) * 255 + (kRed.r - kBlue.r) / 2) / (kRed.r - kBlue.r), 0, 255);
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{160, 120}, std::pair{310, 230}})
            EXPECT_TRUE(Near(At(shot, x, y), Mix(kRed, kBlue, a), 2)) << "frame +" << k << " at " << x << "," << y;
        levels.push_back(a);
    }
    // Just after the load the picture from before it fills the screen; it then
    // fades steadily into the loaded scene.
    EXPECT_GE(levels.front(), 200);
    for (size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << i;
    EXPECT_GT(levels[2], 30);
    EXPECT_LT(levels[2], 225);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
