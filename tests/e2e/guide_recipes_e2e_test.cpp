// Recipes of docs/gamewriter.md played as the guide writes them: a movie
// shown as a picture (its frames, its sound, its volume, its end, its erase;
// "Movies") and a game over that returns to the title with 174, the decide key
// tapped and held across the return ("Game over and the title").
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

using e2e::Cmd;
using nlohmann::json;

class GuideRecipesE2E : public e2e::PlayerTest {
protected:
    // Plays `game` for `frames` frames; the last frame into `shot`, the sound
    // into `sound` when given.
    void Play(const fs::path& game, int frames, kitgfx::DecodedImage* shot, e2e::CapturedAudio* sound) {
        const fs::path png = work / "shot.png", wav = work / "sound.wav";
        std::string args = "--headless --error-box end --frames " + std::to_string(frames) + " --screenshot '" +
                           png.string() + "'";
        if (sound) args += " --audio-out '" + wav.string() + "'";
        const e2e::PlayerRun run = e2e::RunPlayer(args + " '" + game.string() + "'", work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes) &&
                    kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
        if (sound) *sound = e2e::ReadCapturedAudio(wav);
    }
};

std::array<int, 3> Rgb(const kitgfx::DecodedImage& img, int x, int y) {
    const uint32_t p = img.pixels[static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)];
    return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
}

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 12) return false;
    return true;
}

// "Movies": a 10 fps clip of ten colours (one second) with a three-second
// 440 Hz track, shown as picture 1 at four times its size from (0, 0).
json MovieGame(const json& after) {
    json commands = json::array({Cmd(121, {2000000, 1, 0, 0}),
                                 Cmd(150, {0, 1, 0, 1, 1, 1, 255, 0, 0, 400, 0, 0, 6579300, 0}, {"Movie/clip.ogv"})});
    for (const json& c : after) commands.push_back(c);
    return {{"basic", {{"title", "Movie"}, {"start", {{"map", 0}, {"x", 1}, {"y", 1}}}}},
            {"maps", {{{"id", 0}, {"width", 20}, {"height", 15}}}},
            {"commonEvents", {e2e::RunOnceScript(commands)}},
            {"movies",
             {{{"file", "Data/Movie/clip.ogv"},
               {"width", 32},
               {"height", 16},
               {"fps", 10},
               {"colors",
                {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255},
                 {0, 255, 255}, {255, 255, 255}, {128, 0, 0}, {0, 128, 0}, {0, 0, 128}}},
               {"sound", {{"rate", 44100}, {"frequency", 440}, {"ms", 3000}}}}}}};
}

TEST_F(GuideRecipesE2E, AMovieShownAsAPicturePlaysItsFramesAndSoundAndStopsOnItsLastFrame) {
    const fs::path game = WriteGame(MovieGame(json::array()));
    // A colour every 6 frames (10 fps); from the tenth on, the last colour stays.
    struct Frame {
        int frame;
        std::array<int, 3> colour;
    };
    const Frame frames[] = {{4, {255, 0, 0}}, {16, {0, 0, 255}}, {40, {255, 255, 255}},
                            {58, {0, 0, 128}}, {100, {0, 0, 128}}};
    for (const Frame& f : frames) {
        SCOPED_TRACE("frame " + std::to_string(f.frame));
        kitgfx::DecodedImage shot;
        Play(game, f.frame, &shot, nullptr);
        ASSERT_EQ(shot.width, 640);
        EXPECT_TRUE(Near(Rgb(shot, 64, 32), f.colour));
        EXPECT_TRUE(Near(Rgb(shot, 127, 63), f.colour)) << "4 x (32 x 16) from (0, 0)";
        EXPECT_EQ(Rgb(shot, 129, 32), (std::array<int, 3>{0, 0, 0}));
    }
    // The track plays with the pictures and ends with them, though it is longer.
    kitgfx::DecodedImage shot;
    e2e::CapturedAudio sound;
    Play(game, 150, &shot, &sound);
    EXPECT_GT(e2e::Rms(sound.left, 0.1, 0.9), 8000);
    EXPECT_NEAR(e2e::Crossings(sound.left, 0.1, 0.9), 0.8 * 880, 16);
    EXPECT_LT(e2e::Rms(sound.left, 1.2, 2.4), 50);
}

// The volume effect (290, type 20) at 50 % keeps 0.875 of the amplitude
// (1 - (1 - 0.5)^3), 0 % silences it and 100 % brings it back; erasing the
// picture stops the sound at once. A six-second clip with a six-second track.
TEST_F(GuideRecipesE2E, AMoviesVolumeAndItsErase) {
    json description = MovieGame({Cmd(180, {60}), Cmd(290, {320, 0, 1, 1, 50}), Cmd(180, {60}),
                                  Cmd(290, {320, 0, 1, 1, 0}), Cmd(180, {30}), Cmd(290, {320, 0, 1, 1, 100}),
                                  Cmd(180, {30}), Cmd(150, {2, 1, 0})});
    json colours = json::array();
    for (int i = 0; i < 60; ++i) colours.push_back(i % 2 ? json::array({0, 0, 255}) : json::array({255, 0, 0}));
    description["movies"][0]["colors"] = colours;
    description["movies"][0]["sound"]["ms"] = 6000;
    const fs::path game = WriteGame(description);
    kitgfx::DecodedImage shot;
    e2e::CapturedAudio sound;
    Play(game, 300, &shot, &sound);
    // Frame f is at f / 60 s: full to 1.0 s, half volume to 2.0 s, silent to
    // 2.5 s, full to 3.0 s, then erased.
    const double full = e2e::Rms(sound.left, 0.2, 0.9);
    EXPECT_GT(full, 8000);
    EXPECT_NEAR(e2e::Rms(sound.left, 1.2, 1.9) / full, 0.875, 0.03);
    EXPECT_LT(e2e::Rms(sound.left, 2.1, 2.4), 50);
    EXPECT_NEAR(e2e::Rms(sound.left, 2.6, 2.9) / full, 1.0, 0.03);
    EXPECT_LT(e2e::Rms(sound.left, 3.2, 4.5), 50);
    EXPECT_EQ(Rgb(shot, 64, 32), (std::array<int, 3>{0, 0, 0})) << "the picture is gone";
}

// "Game over and the title": the guide's Title event, a message, V1 = 1, the
// game over message and 174. V1 tells whether a title was answered since the
// last (re)start, system variable 120 whether 174 ran.
TEST_F(GuideRecipesE2E, AGameOverReturnsToTheTitleWhichAKeyHeldAcrossDoesNotAnswer) {
    json title = e2e::RunOnceScript({Cmd(121, {2000000, 1, 0, 0}), Cmd(101, json::array(), {"TITLE\nPress Z to start"}),
                                     Cmd(121, {2000001, 1, 0, 0}), Cmd(101, json::array(), {"GAME OVER"}),
                                     Cmd(174, json::array())},
                                    "Title");
    const fs::path game = WriteGame({{"basic", {{"title", "Over"}, {"start", {{"map", 0}, {"x", 1}, {"y", 1}}}}},
                                     {"maps", {{{"id", 0}, {"width", 20}, {"height", 15}}}},
                                     {"commonEvents", {title}}});
    struct Case {
        const char* keys;
        int frames;
        int answered;  // V1
        int resetKind;  // system variable 120
    };
    const Case cases[] = {
        {"30 key Z\n", 100, 1, 0},                               // at the game over
        {"30 key Z\n60 key Z\n", 100, 0, 2},                     // back at the title
        {"30 key Z\n60 key Z\n90 key Z\n", 120, 1, 2},           // the new title answered
        {"30 key Z\n60-140 key Z\n", 150, 0, 2},                 // held across: the title waits
        {"30 key Z\n60-140 key Z\n160 key Z\n", 180, 1, 2},      // let go and pressed again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        fs::remove(game / "Game.ini");
        const json d = RunWithInput(game, c.frames, c.keys);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][0], 1);
        EXPECT_EQ(d["normalVariables"][1], c.answered);
        EXPECT_EQ(d["systemVariables"][120], c.resetKind);
        EXPECT_EQ(d["errorLog"], json::array());
    }
}

// "Message codes", sizes on one line: an icon or image is a letter as tall as
// itself. In the 22-pixel text "HH<icon>HH" the letters after a 24-pixel icon
// stand 2 pixels lower than those before it, after a 48-pixel one (\isize[200])
// 26 lower, on its bottom; \m[48] first stands both on one bottom; an image
// (\img) of the icon's file does as the icon. The face
// recipe's \ay[0] starts the line afresh: its text stands at the top.
TEST_F(GuideRecipesE2E, AnIconLowersTheLettersAfterItAsATallerLetterDoes) {
    struct Case {
        const char* text;
        int lower;  // how much lower the letters after the icon stand
    };
    const Case cases[] = {
        {"HH\\i[3]HH", 2},
        {"HH\\isize[200]\\i[3]HH", 26},
        {"\\m[48]HH\\isize[200]\\i[3]HH", 0},
        {"HH\\img[Data/SystemFile/Icon/icon003.png]HH", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const json game = {
            {"basic", {{"title", "Icons"}, {"start", {{"map", 0}, {"x", 1}, {"y", 1}}}}},
            {"maps", {{{"id", 0}, {"width", 20}, {"height", 15}}}},
            {"commonEvents", {e2e::RunOnceScript({Cmd(121, {2000000, 1, 0, 0}), Cmd(101, json::array(), {c.text})})}},
            {"images", {{{"file", "Data/SystemFile/Icon/icon003.png"}, {"style", "solid"}, {"cellWidth", 24},
                         {"cellHeight", 24}, {"colors", {{255, 0, 255}}}}}}};
        kitgfx::DecodedImage shot;
        Play(WriteGame(game), 30, &shot, nullptr);
        ASSERT_EQ(shot.width, 640);
        // The icon's columns, then the lowest white row left and right of them.
        int iconLeft = 640, iconRight = -1;
        for (int y = 290; y < 400; ++y)
            for (int x = 0; x < 300; ++x)
                if (Near(Rgb(shot, x, y), {255, 0, 255})) iconLeft = std::min(iconLeft, x), iconRight = std::max(iconRight, x);
        ASSERT_LT(iconLeft, iconRight);
        int before = -1, after = -1;
        for (int y = 290; y < 400; ++y)
            for (int x = 0; x < 300; ++x) {
                if (!Near(Rgb(shot, x, y), {255, 255, 255})) continue;
                if (x < iconLeft) before = std::max(before, y);
                if (x > iconRight) after = std::max(after, y);
            }
        ASSERT_GT(before, 304);
        EXPECT_EQ(after - before, c.lower);
    }
}

TEST_F(GuideRecipesE2E, TheFaceRecipeStandsItsTextAtTheFacesTopAndItsLinesBesideIt) {
    const char* text = "\\img[Data/Picture/face.png]\\ax[56]\\ay[0]\\bx[56]HH\nHH";
    const json game = {
        {"basic", {{"title", "Face"}, {"start", {{"map", 0}, {"x", 1}, {"y", 1}}}}},
        {"maps", {{{"id", 0}, {"width", 20}, {"height", 15}}}},
        {"commonEvents", {e2e::RunOnceScript({Cmd(121, {2000000, 1, 0, 0}), Cmd(101, json::array(), {text})})}},
        {"images", {{{"file", "Data/Picture/face.png"}, {"style", "solid"}, {"cellWidth", 48}, {"cellHeight", 48},
                     {"colors", {{255, 0, 255}}}}}}};
    kitgfx::DecodedImage shot;
    Play(WriteGame(game), 30, &shot, nullptr);
    ASSERT_EQ(shot.width, 640);
    // The face at the text origin (16, 304); white only right of x 72, in two
    // lines: the first within the face's top half, the second below it.
    EXPECT_TRUE(Near(Rgb(shot, 16, 304), {255, 0, 255}));
    EXPECT_TRUE(Near(Rgb(shot, 63, 351), {255, 0, 255}));
    int left = 640, top = 480, bottom = -1;
    for (int y = 280; y < 440; ++y)
        for (int x = 0; x < 300; ++x)
            if (Near(Rgb(shot, x, y), {255, 255, 255})) {
                left = std::min(left, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GE(left, 72);
    EXPECT_GE(top, 304);
    EXPECT_LT(top, 304 + 10) << "the first line at the face's top, not on its bottom";
    EXPECT_GT(bottom, 304 + 28) << "a second line";
    EXPECT_LT(bottom, 304 + 60);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
