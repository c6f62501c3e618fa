// End to end: the bundled sample game, run headless, leaves the results of its
// intro common event in the state dump.
//
// The intro starts while V0 is 0, sets V0 to 1 and counts its runs in V3, so a
// run of many frames shows it ran once. V1 holds 1 + ... + 10, computed by the
// SumTo common event (a loop with a condition and a loop break) and returned
// through the call's result; V2 holds the Potion's "Heal" value read from the
// user database.
#include <gtest/gtest.h>

#include "support/player_run.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class SampleGameE2E : public testing::Test {
protected:
    void SetUp() override {
        player = e2e::BinaryDir() + "/zelkplayer";
        sample = fs::path(e2e::BinaryDir()) / "samples" / "sample";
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

// The intro starts the music and the wind; the cave's row of the map list keeps
// whatever plays, so both go on after the door.
TEST_F(SampleGameE2E, MusicAndWindGoOnInTheCave) {
    std::ifstream script(fs::path(ZELK_TEST_DATA_DIR) / ".." / ".." / "samples" / "sample-walk.txt");
    std::string input((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
    ASSERT_NE(input.find("zelk-input 1\n"), std::string::npos);
    input.erase(0, input.find("zelk-input 1\n") + 13);
    const fs::path wav = work / "sound.wav";
    const std::string cmd = "'" + player + "' --headless --frames 440 --input '" + (work / "input.txt").string() +
                            "' --audio-out '" + wav.string() + "' --dump-state '" + (work / "walk.json").string() +
                            "' '" + (work / "game").string() + "' >/dev/null 2>&1";
    std::ofstream(work / "input.txt", std::ios::trunc) << "zelk-input 1\n" << input;
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream dumpIn(work / "walk.json");
    const nlohmann::json d = nlohmann::json::parse(dumpIn, nullptr, false);
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["mapId"], 1) << "the walk ends in the cave";

    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
    const unsigned channels = u16(22);
    const unsigned rate = u16(24) | u16(26) << 16;
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    ASSERT_GT(channels, 0u);
    // Root mean square of the frames [from, to) of the 60-frame second.
    auto rms = [&](int from, int to) {
        const size_t first = data + 8 + static_cast<size_t>(from) * rate / 60 * channels * 2;
        const size_t last = std::min(bytes.size(), data + 8 + static_cast<size_t>(to) * rate / 60 * channels * 2);
        double sum = 0;
        size_t n = 0;
        for (size_t i = first; i + 1 < last; i += 2, ++n) {
            const double v = static_cast<int16_t>(u16(i));
            sum += v * v;
        }
        return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
    };
    const double meadow = rms(200, 240), cave = rms(380, 440);
    EXPECT_GT(meadow, 500) << "music and wind on the meadow";
    EXPECT_GT(cave, meadow / 4) << "meadow " << meadow << ", cave " << cave;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
