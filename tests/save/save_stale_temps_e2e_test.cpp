// End to end: a player ended by a signal it does not catch (SIGQUIT,
// SIGUSR1) while it saves leaves the save's temporary file behind
// ("Save/.zelk-write-XXXXXX"; the saves themselves stay whole). The next start
// removes it, and only plain files of that pattern: another name, a folder
// and a link of that pattern stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

// The atomic writer's temporary files in a folder (".zelk-write-" and six
// characters, plain files).
int TempsIn(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        n += name.size() == 18 && name.rfind(".zelk-write-", 0) == 0 && e.is_regular_file() && !e.is_symlink();
    }
    return n;
}

TEST(SaveStaleTempsE2E, ASaveCutOffByASignalLeavesNoTemporaryFileAfterTheNextStart) {
    const std::string player = e2e::BinaryDir() + "/zelkplayer";
    if (!fs::exists(player)) GTEST_SKIP() << "zelkplayer is not built";
    const fs::path work = fs::temp_directory_path() / ("zelk-stale-temps-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    json desc = json::parse(in, nullptr, true, true);
    // Five strings of 30,000 bytes, then three saves every frame.
    json init = json::array({Cmd(121, {2000005, 1, 0, 0})});
    for (int i = 0; i < 5; ++i) init.push_back(Cmd(122, {3000000 + i, 0, 0}, {std::string(30000, 'x')}));
    desc["commonEvents"] = json::array(
        {{{"name", "Init"}, {"startKind", 1}, {"conditionVar", 2000005}, {"comparison", 2}, {"conditionValue", 0},
          {"commands", init}},
         {{"name", "Saves"}, {"startKind", 3}, {"commands", json::array({Cmd(220, {0, 1}), Cmd(220, {0, 2}), Cmd(220, {0, 3})})}}});
    const fs::path game = work / "game";
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, game.string(), &error)) << error;
    const fs::path save = game / "Save";

    for (const int sig : {SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(sig == SIGQUIT ? "SIGQUIT" : "SIGUSR1");
        // Cut off while it saves, a few times: a signal that lands between two
        // saves leaves nothing, one inside a save leaves its temporary file.
        int left = 0;
        for (int attempt = 0; attempt < 8 && left == 0; ++attempt) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const struct rlimit noCore {0, 0};
                setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would dump a core
                signal(SIGQUIT, SIG_DFL);
                signal(SIGUSR1, SIG_DFL);
                execl(player.c_str(), player.c_str(), "--headless", "--frames", "1000000", game.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            // Until the saves are being written.
            for (int wait = 0; wait < 500 && !fs::exists(save / "SaveData03.sav"); ++wait) usleep(10000);
            usleep(static_cast<useconds_t>(20000 + attempt * 7000));
            kill(pid, sig);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
            left = TempsIn(save);
        }
        // Planted besides what the signal left: an abandoned file of the
        // pattern, and what must stay.
        std::ofstream(save / ".zelk-write-k1ll3d") << "cut off";
        std::ofstream(save / ".zelk-write-toolong") << "not the pattern";
        std::ofstream(work / "outside.txt") << "outside";
        fs::create_directories(save / ".zelk-write-folder");
        fs::remove(save / ".zelk-write-lnk000");
        fs::create_symlink(work / "outside.txt", save / ".zelk-write-lnk000");
        EXPECT_GE(TempsIn(save), 1);
        const std::string cmd = "'" + player + "' --headless --frames 1 '" + game.string() + "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string names;
        for (const auto& e : fs::directory_iterator(save)) names += e.path().filename().string() + " ";
        EXPECT_EQ(TempsIn(save), 0) << "the next start removes them: " << names;
        EXPECT_TRUE(fs::exists(save / ".zelk-write-toolong"));
        EXPECT_TRUE(fs::is_directory(save / ".zelk-write-folder"));
        EXPECT_TRUE(fs::is_symlink(save / ".zelk-write-lnk000"));
        EXPECT_TRUE(fs::exists(work / "outside.txt"));
        fs::remove(save / ".zelk-write-toolong");
        fs::remove(save / ".zelk-write-folder");
        fs::remove(save / ".zelk-write-lnk000");
    }
    fs::remove_all(work);
}

}  // namespace ZELK_TEST_FILE
