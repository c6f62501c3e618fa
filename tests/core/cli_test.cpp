// The command line of zelkplayer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cli.h"

namespace ZELK_TEST_FILE {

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
        // ... and its error boxes wait for the person at the window: a box that
        // should end the run would be answered by hand, and the run end with 0.
        {"--error-box", "end", "game"}, {"--error-box", "confirm"}, {"--fail-on-error", "--error-box", "end"},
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

// The line names what was wrong and what is taken instead.
TEST(CliTest, BadCommandLinesNameWhatWasWrong) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> said;
    } cases[] = {
        {{"out1", "extra"}, {"only one game folder", "'extra'", "(see --help)"}},
        {{"--frames", "-5"}, {"0 or more", "'-5'"}},
        {{"--frames", "1234567890123"}, {"at most 12 digits", "'1234567890123'"}},
    };
    for (const auto& c : cases) {
        CliOptions o;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.args, &o, &error)) << c.args.back();
        for (const std::string& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << error;
    }
    CliOptions o;
    std::string error;
    EXPECT_TRUE(ParseCommandLine({"--headless", "--frames", "0", "game"}, &o, &error)) << error;
    EXPECT_EQ(o.frames, 0);
}

// Two outputs named by one file would leave only the one written last: the
// same name in other spellings, through a link to its folder or to the file,
// or a second hard link is refused. Devices take one write after the other
// and may be named twice; different files are fine.
TEST(CliTest, TheSameFileNamedForTwoOutputsIsRefused) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "zelk-cli-same-output";
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "linked");
    std::ofstream(dir / "old.png") << "an older file";
    fs::create_hard_link(dir / "old.png", dir / "hard.png");
    fs::create_symlink(dir / "old.png", dir / "soft.png");
    const std::string d = dir.string() + "/";
    const struct {
        std::vector<std::string> args;
        bool refused;
    } cases[] = {
        {{"--dump-state", d + "x.png", "--screenshot", d + "x.png"}, true},
        {{"--dump-state", d + "sub/x.png", "--screenshot", d + "sub/../sub/./x.png"}, true},
        {{"--dump-debug", d + "linked/x.txt", "--dump-state", d + "sub/x.txt"}, true},
        {{"--screenshot", d + "old.png", "--dump-state", d + "hard.png"}, true},
        {{"--screenshot", d + "soft.png", "--dump-debug", d + "old.png"}, true},
        {{"--headless", "--audio-out", d + "a.wav", "--restart-record", d + "sub/../a.wav"}, true},
        {{"--dump-state", "/dev/null", "--dump-debug", "/dev/null"}, false},
        {{"--dump-state", d + "x.json", "--screenshot", d + "x.png"}, false},
        {{"--dump-state", d + "sub/x.json", "--dump-debug", d + "x.json"}, false},
    };
    for (const auto& c : cases) {
        CliOptions o;
        std::string error;
        const bool parsed = ParseCommandLine(c.args, &o, &error);
        EXPECT_EQ(parsed, !c.refused) << c.args[1] << " / " << c.args[3] << ": " << error;
        if (c.refused) {
            EXPECT_NE(error.find("name the same file"), std::string::npos) << error;
        }
    }
    fs::remove_all(dir);
}

TEST(CliTest, RelativeOutputPathsBecomeAbsolute) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"--screenshot", "out.png", "--dump-state", "s.json"}, &o, &error));
    EXPECT_EQ(o.screenshot.front(), '/');
    EXPECT_EQ(o.dumpState.front(), '/');
}

}  // namespace

}  // namespace ZELK_TEST_FILE
