// End to end: a --test-play run keeps the debug window and its log (debug
// texts, the clear command, errors) and sets the title line; a normal run has
// no window and logs no debug texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TestPlayE2E : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() / "zelk-e2e-test-play";
        fs::remove_all(work);
        json commands = json::array({
            {{"code", 106}, {"args", json::array()}, {"strings", {"dropped line"}}},
            {{"code", 107}, {"args", json::array()}},
            {{"code", 106}, {"args", json::array()}, {"strings", {"hello log"}}},
            {{"code", 106}, {"args", json::array()}, {"strings", {"second line"}}},
            {{"code", 180}, {"args", {600}}},
        });
        json desc = {
            {"basic", {{"title", "Tools"}}},
            {"commonEvents", {{{"name", "Log"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
        };
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    }
    void TearDown() override { fs::remove_all(work); }

    std::string Run(const std::string& more) {
        const fs::path dump = work / "debug.txt";
        fs::remove(dump);
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames 30 " + more + " --dump-debug '" + dump.string() + "' '" + (work / "game").string() + "'",
            work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        return ReadText(dump);
    }

    fs::path work;
};

TEST_F(TestPlayE2E, DebugWindowShowsTheLogAndTheTitleLineHasTheKeyHints) {
    const std::string d = Run("--test-play");
    EXPECT_NE(d.find("title: Tools"), std::string::npos) << d;
    EXPECT_NE(d.find("F4:"), std::string::npos) << d;
    EXPECT_NE(d.find("F8:"), std::string::npos) << d;
    EXPECT_NE(d.find("window: open\n"), std::string::npos) << d;
    const size_t shown = d.find("--- shown\n");
    const size_t log = d.find("--- log\n");
    ASSERT_NE(shown, std::string::npos);
    ASSERT_NE(log, std::string::npos);
    const std::string shownText = d.substr(shown, log - shown);
    const std::string logText = d.substr(log);
    for (const std::string& s : {shownText, logText}) {
        EXPECT_NE(s.find("hello log"), std::string::npos) << s;
        EXPECT_LT(s.find("hello log"), s.find("second line")) << s;
        EXPECT_EQ(s.find("dropped line"), std::string::npos) << s;  // cleared by the clear command
    }
}

TEST_F(TestPlayE2E, NormalRunHasNoDebugWindowAndNoDebugTexts) {
    const std::string d = Run("");
    EXPECT_NE(d.find("title: Tools"), std::string::npos) << d;
    EXPECT_NE(d.find("window: closed\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("hello log"), std::string::npos) << d;
}

}  // namespace
