// End to end: the system strings the runtime answers (the playing music's name,
// the last message texts, newest first) read back through --dump-state.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gamewriter/gamewriter.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string Player() {
    const char* dir = std::getenv("ZELK_BINARY_DIR");
    return std::string(dir ? dir : ZELK_BINARY_DIR) + "/zelkplayer";
}

json SoundRows(const std::string& first) {
    json data = json::array();
    if (!first.empty()) data.push_back({{"name", "a"}, {"values", {first, 100, 100, 0}}});
    for (int i = 0; i < 10; ++i) data.push_back({{"name", ""}, {"values", {"", 0, 0, 0}}});
    return {{"name", "Sounds"},
            {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Volume"}}, {{"name", "Tempo"}}, {{"name", "Loop"}}}},
            {"data", data}};
}

TEST(SystemStringsE2E, MusicNameAndMessageHistoryAreReadable) {
    if (!fs::exists(Player())) GTEST_SKIP() << "zelkplayer is not built";
    const fs::path work = fs::temp_directory_path() / "zelk-e2e-system-strings";
    fs::remove_all(work);
    json commands = json::array({
        {{"code", 140}, {"args", {0, 0}}},  // BGM 0
        {{"code", 101}, {"args", json::array()}, {"strings", {"first"}}},
        {{"code", 101}, {"args", json::array()}, {"strings", {"second"}}},
        {{"code", 180}, {"args", {600}}},
    });
    json desc = {
        {"basic", {{"title", "System strings"}}},
        {"commonEvents", {{{"name", "Talk"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"sounds", {{{"file", "Data/BGM/tone.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.3}, {"ms", 500}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, SoundRows("BGM/tone.wav"), SoundRows(""),
                                               SoundRows("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    std::ofstream(work / "input.txt") << "zelk-input 1\n40 key Z\n80 key Z\n";
    const fs::path dump = work / "state.json";
    const std::string cmd = Player() + " --headless --frames 120 --input '" + (work / "input.txt").string() +
                            "' --dump-state '" + dump.string() + "' '" + (work / "game").string() + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(dump);
    const json d = json::parse(in, nullptr, false);
    ASSERT_TRUE(d.contains("systemStrings")) << d.dump();
    const json& s = d["systemStrings"];
    EXPECT_EQ(s.value("33", ""), "BGM/tone.wav");
    EXPECT_EQ(s.value("40", ""), "second");
    EXPECT_EQ(s.value("41", ""), "first");
    EXPECT_FALSE(s.contains("42"));
    fs::remove_all(work);
}

}  // namespace
