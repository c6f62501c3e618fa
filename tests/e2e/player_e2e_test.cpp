// End to end: the zelkplayer binary on the smallest game folder and on a
// folder that is not a game.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/containers.h"
#include "data/gamedat.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int exitCode;
    std::string stderrText;
};

std::string Player() {
    const char* dir = std::getenv("ZELK_BINARY_DIR");
    return std::string(dir ? dir : ZELK_BINARY_DIR) + "/zelkplayer";
}

Result RunPlayerBinary(const std::string& args, const fs::path& work) {
    const fs::path err = work / "stderr.txt";
    const std::string cmd = Player() + " " + args + " 2>'" + err.string() + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class PlayerE2E : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Player())) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() /
               ("zelk-e2e-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(work); }
    fs::path work;
};

TEST_F(PlayerE2E, SmallestGameRunsHeadlessAndWritesTheScreenshot) {
    const fs::path game = work / "game";
    fs::create_directories(game / "Data" / "BasicData");
    {
        const std::vector<uint8_t> bytes = SerializeGameDat(Data_GameDat());
        std::ofstream out(game / "Data" / "BasicData" / "Game.dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path png = work / "out.png";
    const Result r = RunPlayerBinary("--headless --frames 300 --screenshot '" + png.string() + "' '" + game.string() + "'", work);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(fs::exists(png));
    std::ifstream in(png, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST_F(PlayerE2E, NonGameFolderGivesOneLineAndAFailure) {
    const fs::path empty = work / "empty";
    fs::create_directories(empty);
    for (const fs::path& folder : {empty, work / "missing"}) {
        const Result r = RunPlayerBinary("--headless --frames 10 '" + folder.string() + "'", work);
        EXPECT_NE(r.exitCode, 0) << folder;
        EXPECT_NE(r.exitCode, -1) << "crashed: " << folder;
        ASSERT_FALSE(r.stderrText.empty());
        EXPECT_EQ(r.stderrText.find('\n'), r.stderrText.size() - 1) << r.stderrText;
    }
}

}  // namespace
