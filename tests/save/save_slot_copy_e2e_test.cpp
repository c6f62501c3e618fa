// End to end: a save menu copies a slot onto another with the system
// command's copy (18) while a parallel event reads the target slot every
// other frame, then writes the target's metadata with 222. The write lands in
// the copied save whatever the time between the copy and the write, and reads
// right after the copy answer the copied save.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "gamewriter/gamewriter.h"
#include "save_e2e_run.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

json Common(const std::string& name, int startKind, int conditionVar, int value, json commands) {
    return {{"name", name},           {"startKind", startKind}, {"conditionVar", conditionVar},
            {"comparison", 2},        {"conditionValue", value}, {"commands", commands}};
}

// The sample game (20 variables) whose auto-run event makes slots 1 (V10
// 111) and 2 (V10 222), starts the menu's reader of slot 1 (into V14),
// copies slot 2 onto slot 1, waits `gap` frames and writes slot 1's V12 := 5;
// later it reads slot 1 back.
json Game(int gap) {
    json desc = save_e2e::SampleGame();
    json main = json::array({
        Cmd(121, {2000005, 1, 0, 0}),
        Cmd(121, {2000010, 111, 0, 0}),
        Cmd(220, {0, 1}),
        Cmd(121, {2000010, 222, 0, 0}),
        Cmd(220, {0, 2}),
        Cmd(121, {2000015, 1, 0, 0}),  // the menu reads slot 1 from now on
        Cmd(180, {6}),
        Cmd(10001, {18}, {"Save/SaveData02.sav>>Save/SaveData01.sav"}),
        Cmd(221, {2000016, 1, 2000010, 0}),  // V16 := slot 1's V10, at once
    });
    if (gap > 0) main.push_back(Cmd(180, {gap}));
    for (const json& c : {
             Cmd(121, {2000002, 5, 0, 0}),
             Cmd(222, {2000002, 1, 2000012, 0}),  // slot 1's V12 := 5
             Cmd(180, {90}),
             Cmd(221, {2000017, 1, 2000010, 0}),  // V17 := slot 1's V10
             Cmd(221, {2000018, 1, 2000012, 0}),  // V18 := slot 1's V12
             Cmd(121, {2000019, 1, 0, 0}),
         })
        main.push_back(c);
    desc["commonEvents"] = json::array({
        Common("Menu", 1, 2000005, 0, main),
        Common("SlotReader", 2, 2000015, 1,
               json::array({Cmd(221, {2000014, 1, 2000010, 0}), Cmd(180, {2})})),
    });
    return desc;
}

class SaveSlotCopyE2E : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        player = e2e::BinaryDir() + "/zelkplayer";
        if (!fs::exists(player)) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() / ("zelk-slot-copy-e2e-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(GetParam()));
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    json Run(int frames) {
        return save_e2e::PlayHeadless(player, work / "game", frames, work / "dump.json");
    }
    std::string player;
    fs::path work;
};

TEST_P(SaveSlotCopyE2E, AWriteAfterTheGamesOwnCopyLandsInTheCopiedSave) {
    const int gap = GetParam();
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(Game(gap), (work / "game").string(), &error)) << error;
    const json after = Run(gap + 160);
    ASSERT_TRUE(after.contains("normalVariables"));
    const json& v = after["normalVariables"];
    ASSERT_EQ(v[19], 1) << "the menu ran to its end";
    EXPECT_EQ(v[16], 222) << "a read right after the copy answers the copied save";
    EXPECT_EQ(v[17], 222) << "slot 1 holds the copy";
    EXPECT_EQ(v[18], 5) << "the write after the copy was kept";
    EXPECT_EQ(v[14], 222) << "the menu's reads answer the copy";
    EXPECT_TRUE(after["errorLog"].empty()) << after["errorLog"].dump();
}

// 0, 10 and 30 frames: within the second the cache trusts its snapshot; 70:
// past it.
INSTANTIATE_TEST_SUITE_P(Gaps, SaveSlotCopyE2E, testing::Values(0, 10, 30, 70));

}  // namespace ZELK_TEST_FILE
