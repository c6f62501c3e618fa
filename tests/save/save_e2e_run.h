// Playing a game folder with the built zelkplayer from the save tests that run
// it end to end.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace save_e2e {

// The sample game's description (samples/sample.json of the source tree).
inline nlohmann::json SampleGame() {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    return nlohmann::json::parse(in, nullptr, true, true);
}

// Plays `game` headless with `player` for `frames` frames, error boxes
// confirmed, and returns the state dump written to `dump` (an empty object
// when none was written). A player that does not exit with 0 fails the test.
inline nlohmann::json PlayHeadless(const std::string& player, const std::filesystem::path& game, int frames,
                                   const std::filesystem::path& dump) {
    const std::string cmd = "'" + player + "' --headless --error-box confirm --frames " + std::to_string(frames) +
                            " --dump-state '" + dump.string() + "' '" + game.string() + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(dump);
    if (!in) return nlohmann::json::object();
    return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace save_e2e
