// The command line of zelkplayer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cli.h"

namespace {

TEST(CliTest, OptionsAreParsed) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--headless", "--frames", "300", "--error-box", "end", "--test-play",
                                  "--fail-on-error", "--input", "keys.txt", "--audio-out", "out.wav",
                                  "--window-scale", "2", "--fullscreen", "--screenshot", "/tmp/out.png",
                                  "game"},
                                 &o, &error))
        << error;
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.frames, 300);
    EXPECT_TRUE(o.errorBoxEnd);
    EXPECT_TRUE(o.failOnError);
    EXPECT_FALSE(o.inputScript.empty());
    EXPECT_FALSE(o.audioOut.empty());
    EXPECT_TRUE(o.testPlay);
    EXPECT_EQ(o.windowScale, 2);
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(o.screenshot, "/tmp/out.png");
    EXPECT_EQ(o.gameFolder, "game");
}

TEST(CliTest, BadCommandLinesGiveOneLine) {
    const std::vector<std::vector<std::string>> bad = {
        {"--frames"}, {"--frames", "x"}, {"--frames", "-1"}, {"--error-box", "maybe"},
        {"--window-scale", "0"}, {"--bogus"}, {"a", "b"},
        // An empty game folder names no game; the default one must not be played instead.
        {""}, {"--headless", ""},
        // A windowed run reads the real devices: a script or a WAV capture would be ignored.
        {"--input", "keys.txt", "game"}, {"--audio-out", "out.wav"},
        // Outputs are checked before the run, not after it.
        {"--screenshot", "shot.jpg"}, {"--screenshot", "no-such-folder/shot.png"},
        {"--headless", "--audio-out", "no-such-folder/a.wav"}, {"--dump-state", "no-such-folder/s.json"},
        {"--dump-debug", "no-such-folder/d.txt"},
        // An empty file name would read or write nothing while the run still ends with 0.
        {"--headless", "--dump-state", ""}, {"--headless", "--screenshot", ""}, {"--headless", "--audio-out", ""},
        {"--headless", "--dump-debug", ""}, {"--headless", "--input", ""}, {"--headless", "--restart-record", ""},
    };
    for (const auto& args : bad) {
        CliOptions o;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, &o, &error)) << args[0] << " " << args.back();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(CliTest, RelativeOutputPathsBecomeAbsolute) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--screenshot", "out.png", "--dump-state", "s.json"}, &o, &error));
    EXPECT_EQ(o.screenshot.front(), '/');
    EXPECT_EQ(o.dumpState.front(), '/');
}

}  // namespace
