// End to end: every picture name that leaves the game folder is refused in
// the path guard's one wording, whether it climbs ("../../x.png") or starts
// at the root ("/tmp/.../x.png", a file that exists outside); a name inside
// the folder that names no file is reported missing, and a leading separator
// before a name inside Data/ still finds it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(PathRefusalWording, EveryPictureNameThatLeavesTheFolderGetsTheGuardsWords) {
    const std::string player = e2e::BinaryDir() + "/zelkplayer";
    if (!fs::exists(player)) GTEST_SKIP() << "zelkplayer is not built";
    const fs::path work = fs::temp_directory_path() / ("zelk-path-wording-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // A picture outside the game folder that exists.
    const fs::path outside = work / "outside.png";
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    const json sample = json::parse(in, nullptr, true, true);
    struct Case {
        std::string name;
        bool refused;  // the guard's words, else "not found" (or shown)
        bool found;
    } cases[] = {
        {"../../outside.png", true, false},
        {outside.string(), true, false},
        {"/Picture/nowhere.png", true, false},
        {"Picture/nowhere.png", false, false},
        {"/Picture/face.png", false, true},  // the sample's own picture
    };
    const std::string guard = "Files in a parent folder (../) cannot be accessed.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json desc = sample;
        desc["basic"]["uiLanguage"] = 1;
        desc["commonEvents"] = json::array({{{"name", "Show"},
                                             {"startKind", 1},
                                             {"conditionVar", 2000005},
                                             {"comparison", 2},
                                             {"conditionValue", 0},
                                             {"commands", json::array({
                                                              {{"code", 121}, {"args", {2000005, 1, 0, 0}}},
                                                              {{"code", 150},
                                                               {"args", {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0}},
                                                               {"strings", {c.name}}},
                                                          })}}});
        const fs::path game = work / "game";
        fs::remove_all(game);
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, game.string(), &error)) << error;
        fs::copy_file(game / "Data" / "Picture" / "face.png", outside, fs::copy_options::overwrite_existing);
        const std::string cmd = "'" + player + "' --headless --error-box confirm --frames 5 '" + game.string() +
                                "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::ifstream logIn(game / "Game_ErrorLog.txt", std::ios::binary);
        std::stringstream log;
        log << logIn.rdbuf();
        EXPECT_EQ(log.str().find(guard) != std::string::npos, c.refused) << log.str();
        EXPECT_EQ(log.str().find("not found") != std::string::npos, !c.refused && !c.found) << log.str();
    }
    fs::remove_all(work);
}

}  // namespace ZELK_TEST_FILE
