// A game that writes a variable into a save every frame (a parallel common
// event keeping a counter in a save of its own) loses none of it: what the
// last frame wrote is in the file after the run, whether it ends after its
// frames or on a stop signal, though the file is written far less often than
// once a frame.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/player_run.h"

namespace fs = std::filesystem;

namespace {

class SaveFileWritesE2E : public e2e::PlayerTest {
protected:
    // The minimal game without its loader; its first frame reads V3 of slot 5
    // into V7, then a parallel common event counts V3 up each frame and writes
    // it into slot 5.
    fs::path Game() {
        nlohmann::json d = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
        d["maps"][0]["events"].erase(1);
        d["commonEvents"] = nlohmann::json::parse(R"([
          {"name": "Read", "startKind": 1, "conditionVar": 2000000, "comparison": 2, "conditionValue": 0,
           "commands": [{"code": 221, "args": [2000007, 5, 2000003]}, {"code": 121, "args": [2000000, 1, 0, 0]}]},
          {"name": "Count", "startKind": 2, "conditionVar": 2000000, "comparison": 2, "conditionValue": 1,
           "commands": [{"code": 121, "args": [2000003, 1, 0, 264]}, {"code": 222, "args": [2000003, 5, 2000003]}]}
        ])");
        return WriteGame(d);
    }
    // V7 of a short run: what slot 5's V3 held when the run began.
    int ReadBack(const fs::path& game) {
        const nlohmann::json d = RunWithInput(game, 5, "");
        return d.is_object() && d.contains("normalVariables") ? d["normalVariables"][7].get<int>() : -1;
    }
};

}  // namespace

TEST_F(SaveFileWritesE2E, EveryFrameWritesValueIsInTheFileAfterTheRun) {
    const fs::path game = Game();
    const nlohmann::json d = RunWithInput(game, 300, "");
    ASSERT_TRUE(d.is_object() && d.contains("normalVariables"));
    const int counted = d["normalVariables"][3].get<int>();
    EXPECT_GT(counted, 250);
    EXPECT_EQ(d["errorLog"].size(), 0u) << d["errorLog"].dump();
    EXPECT_EQ(ReadBack(game), counted);
}

TEST_F(SaveFileWritesE2E, EveryFrameWritesValueIsInTheFileAfterAStopSignal) {
    const fs::path game = Game();
    const fs::path dump = work / "stopped.json";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string d = dump.string(), g = game.string();
        execl(player.c_str(), player.c_str(), "--headless", "--dump-state", d.c_str(), g.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Let it count for a while (the save file appears with the first write).
    for (int i = 0; i < 600 && !fs::exists(game / "Save" / "SaveData05.sav"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const nlohmann::json d = e2e::ReadJsonFile(dump);
    ASSERT_TRUE(d.is_object() && d.contains("normalVariables"));
    const int counted = d["normalVariables"][3].get<int>();
    EXPECT_GT(counted, 0);
    EXPECT_EQ(ReadBack(game), counted);
}
