// End to end: the system strings the runtime answers (the playing music's name,
// the last message texts, newest first) read back through --dump-state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An auto-run common event starts the music and shows two messages, scripted Z presses read them
// on, and the dump written by the run is checked by string number.
TEST(SystemStringsE2E, MusicNameAndMessageHistoryAreReadable) {
    if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
    const fs::path work = fs::temp_directory_path() / "zelk-e2e-system-strings";
    // A failed ASSERT returns before the cleanup at the end, so a folder from an earlier run may
    // still be here.
    fs::remove_all(work);
    // The closing wait of 600 outlasts the 120 frames run; without it the event, whose condition
    // stays true, would start again and put "first" back on top of the history.
    json commands = json::array({
        {{"code", 140}, {"args", {0, 0}}},  // BGM 0
        {{"code", 101}, {"args", json::array()}, {"strings", {"first"}}},
        {{"code", 101}, {"args", json::array()}, {"strings", {"second"}}},
        {{"code", 180}, {"args", {600}}},
    });
    // The sound entry names its file relative to Data, and that same text is expected back as
    // string 33.
    json desc = {
        {"basic", {{"title", "System strings"}}},
        {"commonEvents", {{{"name", "Talk"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"sounds", {{{"file", "Data/BGM/tone.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.3}, {"ms", 500}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType("BGM/tone.wav"), e2e::SoundDbType(""),
                                               e2e::SoundDbType("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    // One press for each message, both before frame 120.
    std::ofstream(work / "input.txt") << "zelk-input 1\n40 key Z\n80 key Z\n";
    const fs::path dump = work / "state.json";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 120 --input '" + (work / "input.txt").string() +
                                                  "' --dump-state '" + dump.string() + "' '" + (work / "game").string() + "'",
                                              work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const json d = e2e::ReadJsonFile(dump);
    // Indexing a const json with an absent key is undefined, so this check must come first.
    ASSERT_TRUE(d.contains("systemStrings")) << d.dump();
    const json& s = d["systemStrings"];
    EXPECT_EQ(s.value("33", ""), "BGM/tone.wav");
    EXPECT_EQ(s.value("40", ""), "second");
    EXPECT_EQ(s.value("41", ""), "first");
    // With two messages shown, a third history entry must be absent, not empty.
    EXPECT_FALSE(s.contains("42"));
    fs::remove_all(work);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
