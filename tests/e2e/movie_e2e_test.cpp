// End to end: a movie with a sound track shown as a picture plays its sound
// through the mixer in step with its frames; pausing silences it and a faster
// speed raises its pitch (the mix is read from --audio-out). A paused movie
// comes back from a load paused on its frame, and a movie of a picture and
// its copy at the speed given through either.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using e2e::Crossings;
using e2e::Rms;

json Wait(int frames) { return {{"code", 180}, {"args", {frames}}}; }
json MovieEffect(int type, int p1) { return {{"code", 290}, {"args", {type << 4, 0, 1, 1, p1, 0, 0}}}; }

class MovieE2E : public e2e::PlayerTest {};

TEST_F(MovieE2E, SoundTrackFollowsPlayPauseAndSpeed) {
    // Show the movie as picture 1, play 60 frames, pause 30, play 30 at 200 %.
    json commands = json::array({
        {{"code", 150}, {"args", {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0}}, {"strings", {"Movie/tone.ogv"}}},
        Wait(60), MovieEffect(18, 0), Wait(30), MovieEffect(18, 200), Wait(600),
    });
    json colours = json::array();
    for (int i = 0; i < 40; ++i) colours.push_back(i % 2 ? json::array({0, 0, 255}) : json::array({255, 0, 0}));
    json desc = {
        {"basic", {{"title", "Movie"}}},
        {"commonEvents", {{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"movies", {{{"file", "Data/Movie/tone.ogv"}, {"width", 32}, {"height", 16}, {"fps", 10}, {"colors", colours},
                     {"sound", {{"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 4000}}}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const fs::path wav = work / "out.wav";
    const e2e::PlayerRun run = e2e::RunPlayer(
        "--headless --frames 150 --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'", work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::vector<int16_t> s = e2e::ReadCapturedAudio(wav).left;
    ASSERT_GT(s.size(), 44100u * 2);
    // Playing at its own rate: 440 Hz from the first frame.
    EXPECT_GT(Rms(s, 0.05, 0.9), 5000);
    EXPECT_NEAR(Crossings(s, 0.2, 0.7), 440, 8);
    // Paused (frames 61..90): silent.
    EXPECT_LT(Rms(s, 1.1, 1.45), 5);
    // Resumed at 200 %: the track plays twice as fast, an octave up.
    EXPECT_GT(Rms(s, 1.6, 2.4), 5000);
    EXPECT_NEAR(Crossings(s, 1.6, 2.1), 880, 12);
}

// A movie whose sound track is shorter than its picture, or fits in one Ogg
// page laid after the picture's last page, sounds from its first frame until
// the track ends, then is silent while the picture plays on.
TEST_F(MovieE2E, AShortSoundTrackPlaysToItsEnd) {
    struct Case {
        const char* name;
        int frames;   // picture frames at 10 a second
        int soundMs;  // length of the 440 Hz track
    };
    const Case cases[] = {
        {"one page, shorter than the picture", 40, 1000},
        {"one page, as long as the picture", 20, 2000},
        {"several pages, shorter than the picture", 40, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json colours = json::array();
        for (int i = 0; i < c.frames; ++i) colours.push_back(i % 2 ? json::array({0, 0, 255}) : json::array({255, 0, 0}));
        json desc = {
            {"basic", {{"title", "Movie"}}},
            {"commonEvents",
             {{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
               {"commands", json::array({
                                {{"code", 150}, {"args", {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0}},
                                 {"strings", {"Movie/short.ogv"}}},
                                Wait(600),
                            })}}}},
            {"movies", {{{"file", "Data/Movie/short.ogv"}, {"width", 32}, {"height", 16}, {"fps", 10},
                         {"colors", colours},
                         {"sound", {{"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", c.soundMs}}}}}},
            {"databases", {{"system", {{"types", {{{"name", "Maps"}}}}}}}},
        };
        const std::string dir = "short" + std::to_string(c.frames) + "_" + std::to_string(c.soundMs);
        const fs::path game = work / dir;
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, game.string(), &error)) << error;
        const fs::path wav = work / (dir + ".wav");
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames 300 --audio-out '" + wav.string() + "' '" + game.string() + "'", work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const std::vector<int16_t> s = e2e::ReadCapturedAudio(wav).left;
        ASSERT_GT(s.size(), 44100u * 4);
        const double end = c.soundMs / 1000.0;
        EXPECT_GT(Rms(s, 0.05, end - 0.1), 5000);
        EXPECT_NEAR(Crossings(s, 0.1, 0.6), 440, 8);
        EXPECT_LT(Rms(s, end + 0.15, 4.5), 5);  // the track has ended
    }
}

// A movie sought to its third frame (blue) and paused, saved, then loaded by
// the map's loader 30 frames later: after the load it stands paused on the
// same frame, where it stood at the save; it does not start again from its
// first frame and play on to its end.
TEST_F(MovieE2E, APausedMovieStandsOnItsFrameAfterALoad) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    desc["movies"] = {{{"file", "Data/Movie/clip.ogv"}, {"width", 32}, {"height", 16}, {"fps", 10},
                       {"colors", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}}}};
    desc["commonEvents"][0]["commands"] = json::array({
        {{"code", 121}, {"args", {2000000, 1, 0, 0}}},
        {{"code", 150}, {"args", {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}}, {"strings", {"Movie/clip.ogv"}}},
        Wait(2), MovieEffect(19, 250), MovieEffect(18, 0), Wait(5),
        {{"code", 121}, {"args", {2000002, 42, 0, 0}}},
        {{"code", 220}, {"args", {0, 1}}},
        // The intro ends; the map's loader loads the save 30 frames on.
        {{"code", 121}, {"args", {2000002, 99, 0, 0}}},
    });
    const fs::path game = WriteGame(desc);
    for (int frames : {10, 90, 110}) {
        SCOPED_TRACE(frames);
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(game, frames, &shot);
        ASSERT_EQ(shot.width, 640);
        EXPECT_EQ(d["normalVariables"].at(2), frames == 10 ? 99 : 42);  // loaded by frame 90
        const uint32_t pixel = shot.pixels[8 * 640 + 16] & 0xFFFFFF;
        EXPECT_EQ(pixel & 0xF0F0F0, 0x0000F0u) << std::hex << pixel;  // blue
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    }
}

// A movie shown by picture 1 and by its copy, picture 2, then slowed to 10 %
// through picture 1, saved, and loaded by the map's loader 30 frames later:
// after the load it goes on at 10 %, on its second frame (green) about 85
// frames after the load. It is not sped up to the copy's 100 %, which would
// have run it to its last frame (white) long before.
TEST_F(MovieE2E, AMovieOfAPictureAndItsCopyKeepsItsSpeedAcrossALoad) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    desc["movies"] = {{{"file", "Data/Movie/clip.ogv"}, {"width", 32}, {"height", 16}, {"fps", 10},
                       {"colors", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}}}};
    desc["commonEvents"][0]["commands"] = json::array({
        {{"code", 121}, {"args", {2000000, 1, 0, 0}}},
        {{"code", 150}, {"args", {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}}, {"strings", {"Movie/clip.ogv"}}},
        {{"code", 290}, {"args", {15 << 4, 0, 2, 2, 1, 0, 0, 0}}},  // picture 1 copied onto picture 2
        MovieEffect(18, 10), Wait(2),
        {{"code", 121}, {"args", {2000002, 42, 0, 0}}},
        {{"code", 220}, {"args", {0, 1}}},
        {{"code", 121}, {"args", {2000002, 99, 0, 0}}},
    });
    kitgfx::DecodedImage shot;
    const json d = PlayWithScreenshot(WriteGame(desc), 120, &shot);
    ASSERT_EQ(shot.width, 640);
    EXPECT_EQ(d["normalVariables"].at(2), 42);  // loaded
    const uint32_t pixel = shot.pixels[8 * 640 + 16] & 0xFFFFFF;
    EXPECT_EQ(pixel & 0xF0F0F0, 0x00F000u) << std::hex << pixel;  // green
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
