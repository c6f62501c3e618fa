// End to end: the bundled sample game, run headless, leaves the results of its
// intro common event in the state dump.
//
// The intro starts while V0 is 0, sets V0 to 1 and counts its runs in V3, so a
// run of many frames shows it ran once. V1 holds 1 + ... + 10, computed by the
// SumTo common event (a loop with a condition and a loop break) and returned
// through the call's result; V2 holds the Potion's "Heal" value read from the
// user database.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string BinaryDir() {
    const char* dir = std::getenv("ZELK_BINARY_DIR");
    return std::string(dir ? dir : ZELK_BINARY_DIR);
}

class SampleGameE2E : public testing::Test {
protected:
    void SetUp() override {
        player = BinaryDir() + "/zelkplayer";
        sample = fs::path(BinaryDir()) / "samples" / "sample";
        if (!fs::exists(player)) GTEST_SKIP() << "zelkplayer is not built";
        if (!fs::exists(sample / "Data")) GTEST_SKIP() << "the sample game is not built";
        work = fs::temp_directory_path() /
               ("zelk-e2e-sample-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(work);
        fs::create_directories(work);
        // The run may write logs or saves into the game folder: use a copy.
        fs::copy(sample, work / "game", fs::copy_options::recursive);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }

    // Runs the copy for `frames` frames (with an input script when given) and
    // returns the parsed dump.
    nlohmann::json RunAndDump(int frames, const std::string& input = std::string()) {
        const fs::path dump = work / "state.json";
        const fs::path err = work / "stderr.txt";
        std::string inputOption;
        if (!input.empty()) {
            std::ofstream(work / "input.txt") << "zelk-input 1\n" << input;
            inputOption = " --input '" + (work / "input.txt").string() + "'";
        }
        const std::string cmd = "'" + player + "' --headless --frames " + std::to_string(frames) + inputOption +
                                " --dump-state '" + dump.string() + "' '" + (work / "game").string() +
                                "' >/dev/null 2>'" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        std::ifstream errIn(err);
        const std::string errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errText;
        std::ifstream in(dump);
        if (!in) {
            ADD_FAILURE() << "no state dump; stderr: " << errText;
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(in, nullptr, false);
    }

    std::string player;
    fs::path sample;
    fs::path work;
};

TEST_F(SampleGameE2E, IntroRunsOnceAndStoresItsResults) {
    // 60 frames: the intro's computations come before its first message; 240
    // frames: all three messages have closed and the auto-run condition has been
    // checked again on many frames.
    for (int frames : {60, 240}) {
        SCOPED_TRACE(frames);
        const nlohmann::json d = RunAndDump(frames);
        ASSERT_TRUE(d.is_object());
        ASSERT_TRUE(d.contains("normalVariables"));
        const nlohmann::json& v = d["normalVariables"];
        ASSERT_TRUE(v.is_array());
        ASSERT_GE(v.size(), 4u) << "the system database gives the normal variables storage";
        EXPECT_EQ(v[0].get<int>(), 1) << "the intro's once flag";
        EXPECT_EQ(v[1].get<int>(), 55) << "SumTo(10) through the call's result";
        EXPECT_EQ(v[2].get<int>(), 50) << "user database: Items / Potion / Heal";
        EXPECT_EQ(v[3].get<int>(), 1) << "the intro ran exactly once";
        // V12 counts the rounds of the guard's route (map 0); the others stay 0.
        for (size_t i = 4; i < v.size(); ++i) {
            if (i != 12) {
                EXPECT_EQ(v[i].get<int>(), 0) << "V" << i;
            }
        }
        // Two spare sets have storage, untouched.
        ASSERT_EQ(d["spareVariables"].size(), 9u);
        EXPECT_EQ(d["spareVariables"][0], nlohmann::json(std::vector<int>(10, 0)));
        EXPECT_EQ(d["spareVariables"][1], nlohmann::json(std::vector<int>(10, 0)));
        EXPECT_TRUE(d["spareVariables"][2].empty());
        EXPECT_EQ(d["errorLog"], nlohmann::json::array());
    }
}

TEST_F(SampleGameE2E, AsksTheNameGreetsAndWritesIt) {
    // The intro's four messages (the last with the choice, answered Yes), the
    // name question, the typed name with Enter, then the greeting.
    const nlohmann::json d = RunAndDump(300,
                                        "60 key Z\n100 key Z\n140 key Z\n180 key Z\n200 key Z\n"
                                        "215 text \"Alice\"\n216 text \"#1\"\n218 key Backspace\n"
                                        "220 key Enter\n245 key Z\n");
    ASSERT_TRUE(d.contains("stringVariables"));
    ASSERT_GE(d["stringVariables"].size(), 1u);
    EXPECT_EQ(d["stringVariables"][0], "Alice#");
    // The name went into the variable database (Party / Hero / Nickname) and
    // the greeting read it back from that cell through a hidden code.
    const nlohmann::json cell = {{"type", 0}, {"data", 0}, {"item", 1}, {"value", "Alice#"}};
    EXPECT_NE(std::find(d["databases"]["variable"].begin(), d["databases"]["variable"].end(), cell),
              d["databases"]["variable"].end())
        << d["databases"]["variable"].dump();
    ASSERT_GE(d["stringVariables"].size(), 2u);
    EXPECT_EQ(d["stringVariables"][1], "Alice#");
    EXPECT_EQ(d["normalVariables"][4].get<int>(), 1) << "the choice was answered Yes";
    std::ifstream in(work / "game" / "player.txt", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "Alice#");
    EXPECT_EQ(d["errorLog"], nlohmann::json::array());
}

}  // namespace
