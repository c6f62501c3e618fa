// A game that writes a variable into a save every frame (a parallel common
// event keeping a counter in a save of its own) loses none of it: what the
// last frame wrote is in the file after the run, whether it ends after its
// frames or on a stop signal, though the file is written far less often than
// once a frame. One save named in two ways (a slot number and a string, with
// its separators spelt otherwise) is one file to every command, and the
// commands that read and write a save's variables count ten steps each.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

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
    // The minimal game with one auto-run common event of `commands` (V0 set
    // to 1 first, so that it runs once) and 60 normal variables.
    fs::path GameRunning(const nlohmann::json& commands) {
        nlohmann::json d = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
        d["maps"][0]["events"].erase(1);
        d["variables"]["normal"] = 60;
        nlohmann::json list = nlohmann::json::array({e2e::Cmd(121, {2000000, 1, 0, 0})});
        for (const nlohmann::json& c : commands) list.push_back(c);
        d["commonEvents"] = nlohmann::json::array({{{"name", "Once"}, {"startKind", 1}, {"conditionVar", 2000000},
                                                    {"comparison", 2}, {"conditionValue", 0}, {"commands", list}}});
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

namespace {
using e2e::Cmd;
constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }
}  // namespace

// One save file named by its slot and by a string spelt otherwise (another
// letter case, a backslash, a doubled slash): a save through one name is not
// reverted by a variable write through the other, and two writes through the
// two names in one frame both reach the file. Each spelling had a snapshot of
// its own, and the second one written replaced the first.
TEST_F(SaveFileWritesE2E, OneSaveNamedInTwoWaysKeepsEveryWrite) {
    for (const std::string spelling : {"Save/SaveData0%.sav", "save\\\\savedata0%.sav", "Save//SaveData0%.sav"}) {
        SCOPED_TRACE(spelling);
        auto name = [&](char slot) {
            std::string n = spelling;
            n[n.find('%')] = slot;
            return n;
        };
        fs::remove_all(work / "game");
        const fs::path game = GameRunning(nlohmann::json::array({
            Cmd(122, {S(1), 0}, {name('1')}), Cmd(122, {S(2), 0}, {name('2')}),
            // Slot 1 saved with V20 = 1 and read through the string (cached
            // there); saved again with V20 = 2; then V22 := 9 through the string.
            Cmd(121, {V(20), 1, 0, 0}), Cmd(220, {0, 1}), Cmd(221, {V(21), S(1), V(20), 0}),
            Cmd(121, {V(20), 2, 0, 0}), Cmd(220, {0, 1}),
            Cmd(121, {V(22), 9, 0, 0}), Cmd(222, {V(22), S(1), V(22), 0}),
            // Slot 2 (no file yet): V30 := 5 by the slot, V31 := 6 by the string.
            Cmd(121, {V(30), 5, 0, 0}), Cmd(222, {V(30), 2, V(30), 0}),
            Cmd(121, {V(31), 6, 0, 0}), Cmd(222, {V(31), S(2), V(31), 0}),
        }));
        const nlohmann::json wrote = RunWithInput(game, 5, "");
        ASSERT_TRUE(wrote.contains("normalVariables"));
        EXPECT_EQ(wrote["errorLog"].size(), 0u) << wrote["errorLog"].dump();
        // The same game reads the two files.
        GameRunning(nlohmann::json::array({Cmd(221, {V(40), 1, V(20), 0}), Cmd(221, {V(41), 1, V(22), 0}),
                                           Cmd(221, {V(42), 2, V(30), 0}), Cmd(221, {V(43), 2, V(31), 0})}));
        const nlohmann::json read = RunWithInput(game, 3, "");
        ASSERT_TRUE(read.contains("normalVariables"));
        const nlohmann::json& v = read["normalVariables"];
        EXPECT_EQ(v[40], 2) << "the second save";
        EXPECT_EQ(v[41], 9);
        EXPECT_EQ(v[42], 5);
        EXPECT_EQ(v[43], 6);
    }
}

// A save file the game copies over keeps the copy: a variable written into
// that save less than a second before (its write waiting for its second) does
// not put the save's older contents back, neither at its time nor when the
// cache is dropped right after the copy. Slot 1 holds V40 = 1, slot 2 V40 = 5
// and V50 = 9 from two writes ten frames apart; then slot 1 is copied onto
// slot 2, in the frame of the second write or two frames later, and the game
// plays on past the second (or ends, which writes what waits). The file is
// the copy, and a new run reads the copy's values from it.
TEST_F(SaveFileWritesE2E, ASaveCopiedOverKeepsTheCopyAfterAWaitingWrite) {
    for (int gap : {0, 2})
        for (bool drop : {false, true}) {
            SCOPED_TRACE("copy " + std::to_string(gap) + " frames after the write" +
                         (drop ? ", cache dropped" : ""));
            fs::remove_all(work / "game");
            nlohmann::json commands = nlohmann::json::array({
                Cmd(121, {V(40), 1, 0, 0}), Cmd(220, {0, 1}), Cmd(121, {V(40), 5, 0, 0}), Cmd(220, {0, 2}),
                Cmd(121, {V(41), 8, 0, 0}), Cmd(222, {V(41), 2, V(50), 0}), Cmd(180, {10}),
                Cmd(121, {V(41), 9, 0, 0}), Cmd(222, {V(41), 2, V(50), 0})});
            if (gap > 0) commands.push_back(Cmd(180, {gap}));
            commands.push_back(Cmd(10001, {18}, {"Save/SaveData01.sav>>Save/SaveData02.sav"}));
            if (drop) commands.push_back(Cmd(122, {S(1), 5 << 8}, {"<<DELETE_SAVE_CACHE>>"}));
            commands.push_back(Cmd(180, {90}));
            const fs::path game = GameRunning(commands);
            const nlohmann::json d = RunWithInput(game, 150, "");
            ASSERT_TRUE(d.contains("normalVariables"));
            EXPECT_EQ(d["errorLog"].size(), 0u) << d["errorLog"].dump();
            std::ifstream a(game / "Save" / "SaveData01.sav", std::ios::binary),
                b(game / "Save" / "SaveData02.sav", std::ios::binary);
            const std::string one((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>()),
                two((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
            EXPECT_FALSE(one.empty());
            EXPECT_TRUE(one == two) << "slot 2 holds the copy of slot 1 after the run";
            // The same game reads slot 2.
            GameRunning(nlohmann::json::array({Cmd(221, {V(42), 2, V(40), 0}), Cmd(221, {V(43), 2, V(50), 0})}));
            const nlohmann::json read = RunWithInput(game, 3, "");
            ASSERT_TRUE(read.contains("normalVariables"));
            EXPECT_EQ(read["normalVariables"][42], 1) << "slot 2 is slot 1's copy";
            EXPECT_EQ(read["normalVariables"][43], 0);
        }
}

// Reading or writing a save's variable counts ten steps of the frame's budget
// besides the command's own: a thousand reads take 10,000 more steps than a
// thousand plain commands. System value 108 tells the steps of the frame so far.
TEST_F(SaveFileWritesE2E, SaveVariableCommandsCountTenStepsEach) {
    const fs::path game = GameRunning(nlohmann::json::array({
        Cmd(121, {V(1), 9000108, 0, 0}), Cmd(121, {V(9), 0, 0, 0}),
        Cmd(121, {V(2), 9000108, 0, 0}), Cmd(221, {V(9), 3, V(9), 0}),
        Cmd(121, {V(3), 9000108, 0, 0}), Cmd(222, {V(9), 3, V(9), 0}),
        Cmd(121, {V(4), 9000108, 0, 0}),
    }));
    const nlohmann::json d = RunWithInput(game, 3, "");
    ASSERT_TRUE(d.contains("normalVariables"));
    const nlohmann::json& v = d["normalVariables"];
    const int plain = v[2].get<int>() - v[1].get<int>();
    EXPECT_GT(plain, 0);
    EXPECT_EQ(v[3].get<int>() - v[2].get<int>(), plain + 10) << "221";
    EXPECT_EQ(v[4].get<int>() - v[3].get<int>(), plain + 10) << "222";
}

}  // namespace ZELK_TEST_FILE
