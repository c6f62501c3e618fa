// End to end: the zelkplayer binary on the smallest game folder, on paths that
// are not game folders, without a display, and what a run leaves behind
// (Game.ini, the state dump of a game written with the game-folder writer).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/containers.h"
#include "base/game_ini.h"
#include "data/gamedat.h"
#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class PlayerE2E : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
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
    const e2e::PlayerRun r = e2e::RunPlayer("--headless --frames 300 --screenshot '" + png.string() + "' '" + game.string() + "'", work);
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
    const fs::path file = work / "Game.dat";
    std::ofstream(file) << "not a folder";
    struct Case {
        fs::path path;
        const char* says;
    };
    const Case cases[] = {
        {empty, "not a game folder"},
        {work / "missing", "no such folder"},
        {file, "is a file, not a game folder"},
    };
    for (const Case& c : cases) {
        const e2e::PlayerRun r = e2e::RunPlayer("--headless --frames 10 '" + c.path.string() + "'", work);
        EXPECT_NE(r.exitCode, 0) << c.path;
        EXPECT_NE(r.exitCode, -1) << "crashed: " << c.path;
        ASSERT_FALSE(r.stderrText.empty());
        EXPECT_EQ(r.stderrText.find('\n'), r.stderrText.size() - 1) << r.stderrText;
        EXPECT_NE(r.stderrText.find(c.says), std::string::npos) << r.stderrText;
    }
}

// Writes the smallest game folder (a Game.dat only) to `game`.
void WriteSmallestGame(const fs::path& game) {
    fs::create_directories(game / "Data" / "BasicData");
    const std::vector<uint8_t> bytes = SerializeGameDat(Data_GameDat());
    std::ofstream out(game / "Data" / "BasicData" / "Game.dat", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(PlayerE2E, WithoutADisplayAWindowedRunSaysSoAndStops) {
    const fs::path game = work / "game";
    WriteSmallestGame(game);
    struct Case {
        std::string env;       // for env(1), after every display variable is removed
        const char* expected;  // in the one line the run prints
    };
    const Case cases[] = {
        {"", "no display found (DISPLAY and WAYLAND_DISPLAY are unset)"},
        // Set but empty is not unset.
        {"DISPLAY=", "no display found (DISPLAY is empty and WAYLAND_DISPLAY is unset)"},
        {"DISPLAY= WAYLAND_DISPLAY=", "no display found (DISPLAY and WAYLAND_DISPLAY are empty)"},
        {"DISPLAY=:987", "no display could be opened at DISPLAY=:987;"},
        {"XDG_RUNTIME_DIR='" + work.string() + "' WAYLAND_DISPLAY=zelk-no-such-socket",
         "no display could be opened at WAYLAND_DISPLAY=zelk-no-such-socket;"},
        // Without XDG_RUNTIME_DIR the Wayland library would print a line of its own first.
        {"WAYLAND_DISPLAY=wayland-9", "no display could be opened at WAYLAND_DISPLAY=wayland-9;"},
        {"DISPLAY=:987 WAYLAND_DISPLAY=wayland-9",
         "no display could be opened at DISPLAY=:987 nor WAYLAND_DISPLAY=wayland-9;"},
    };
    const fs::path err = work / "stderr.txt";
    for (const Case& c : cases) {
        // `timeout` ends a run that would go on unseen; it must end by itself.
        // The display libraries keep allocations past exit (D-Bus): not the
        // player's, so a sanitizer build leaves them out of its leak check.
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u XDG_RUNTIME_DIR " + c.env +
                                " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" timeout 20 " + e2e::PlayerPath() +
                                " --frames 5 '" + game.string() + "' 2>'" + err.string() + "' >/dev/null";
        const int status = std::system(cmd.c_str());
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(WIFEXITED(status)) << c.env;
        EXPECT_NE(WEXITSTATUS(status), 124) << c.env << ": still running after 20 s";
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.env;
        // One line, the player's own: nothing of the display libraries before it.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.env << ":\n" << text;
        EXPECT_EQ(text.rfind("zelkplayer: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_NE(text.find("--headless"), std::string::npos) << text;
    }
}

TEST_F(PlayerE2E, GameIniIsWrittenAtStartUpAndShutdown) {
    const fs::path game = work / "game";
    WriteSmallestGame(game);
    auto ini = [&] {
        std::ifstream in(game / "Game.ini", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // A missing file is written with every default.
    e2e::PlayerRun r = e2e::RunPlayer("--headless --frames 5 '" + game.string() + "'", work);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const std::string defaults = ini();
    EXPECT_EQ(defaults.rfind("[DEFAULT]\r\n", 0), 0u) << defaults;
    EXPECT_NE(defaults.find("\r\nWindowModeFlag=1\r\n"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("\r\nSEandBGM=3  # "), std::string::npos) << defaults;
    // A hand-written file keeps its values and takes the written form;
    // --fullscreen is this run's choice and is not stored.
    {
        std::ofstream out(game / "Game.ini", std::ios::binary);
        out << "SEandBGM=1\nProxy=proxy.example\r\nWindowModeFlag=1\n";
    }
    r = e2e::RunPlayer("--headless --fullscreen --frames 5 '" + game.string() + "'", work);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    const std::string written = ini();
    EXPECT_NE(written.find("\r\nSEandBGM=1  # "), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nProxy=proxy.example\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nWindowModeFlag=1\r\n"), std::string::npos) << written;
    EXPECT_EQ(written.find('\n'), written.find("\r\n") + 1);
}

// Game.ini keeps the display mode of the last switch (F11 here); --fullscreen
// starts one run in full screen and, without a switch, leaves the file's mode.
TEST_F(PlayerE2E, GameIniKeepsTheDisplayModeOfTheLastSwitch) {
    const fs::path game = work / "game";
    WriteSmallestGame(game);
    struct Case {
        const char* ini;       // WindowModeFlag in Game.ini before the run, "" for no file
        bool fullscreenOption;
        int f11Presses;
        int written;           // WindowModeFlag after the run
    };
    const Case cases[] = {
        {"", false, 0, 1}, {"", false, 1, 0},  {"", false, 2, 1},  {"0", false, 0, 0},
        {"", true, 0, 1},  {"", true, 1, 1},   {"", true, 2, 0},   {"0", true, 0, 0},
        {"1", true, 0, 1}, {"0", true, 1, 1},  {"1", true, 2, 0},
    };
    const fs::path input = work / "f11.txt";
    for (const Case& c : cases) {
        fs::remove(game / "Game.ini");
        if (*c.ini) std::ofstream(game / "Game.ini", std::ios::binary) << "[DEFAULT]\r\nWindowModeFlag=" << c.ini << "\r\n";
        {
            std::ofstream in(input);
            in << "zelk-input 1\n";
            for (int i = 0; i < c.f11Presses; ++i) in << 5 + 6 * i << " key F11\n";
        }
        const e2e::PlayerRun r = e2e::RunPlayer(std::string("--headless --frames 30 ") +
                                                    (c.fullscreenOption ? "--fullscreen " : "") + "--input '" +
                                                    input.string() + "' '" + game.string() + "'",
                                                work);
        ASSERT_EQ(r.exitCode, 0) << r.stderrText;
        std::ifstream in(game / "Game.ini", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\r\nWindowModeFlag=" + std::to_string(c.written) + "\r\n"), std::string::npos)
            << "Game.ini " << (*c.ini ? c.ini : "missing") << (c.fullscreenOption ? ", --fullscreen" : "") << ", F11 x"
            << c.f11Presses << ":\n" << text;
    }
}

// FrameSkip of Game.ini is the drawing rate a run starts with: the restart
// command writes the rate there (F5 first made it 1 here), so the new process
// keeps it; a hand-written value is held to the three rates. The file keeps it.
TEST_F(PlayerE2E, GameIniFrameSkipIsTheDrawingRateARunStartsWith) {
    nlohmann::json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    auto cmd = [](int code, std::vector<int> args) { return nlohmann::json{{"code", code}, {"args", args}}; };
    desc["commonEvents"] = nlohmann::json::array(
        {{{"name", "Restart"}, {"startKind", 1}, {"conditionVar", 2000009}, {"comparison", 2}, {"conditionValue", 0},
          {"commands", {cmd(180, {20}), cmd(10001, {14}), cmd(180, {100000})}}}});
    const fs::path game = work / "game";
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, game.string(), &error)) << error;
    auto ini = [&] {
        std::ifstream in(game / "Game.ini", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The run ends before its restart at frame 20; the dump tells the rate (system value 33).
    auto startRate = [&] {
        const fs::path dump = work / "state.json";
        fs::remove(dump);
        const e2e::PlayerRun r =
            e2e::RunPlayer("--headless --frames 10 --dump-state '" + dump.string() + "' '" + game.string() + "'", work);
        EXPECT_EQ(r.exitCode, 0) << r.stderrText;
        const nlohmann::json s = e2e::ReadJsonFile(dump);
        return s.contains("systemVariables") ? s["systemVariables"][33].get<int>() : -1;
    };
    const fs::path input = work / "f5.txt", record = work / "restart.txt";
    std::ofstream(input) << "zelk-input 1\n5 key F5\n";
    const e2e::PlayerRun r = e2e::RunPlayer("--headless --frames 40 --input '" + input.string() +
                                                "' --restart-record '" + record.string() + "' '" + game.string() + "'",
                                            work);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(fs::exists(record));
    EXPECT_NE(ini().find("\r\nFrameSkip=1\r\n"), std::string::npos) << ini();
    EXPECT_EQ(startRate(), 1);
    EXPECT_NE(ini().find("\r\nFrameSkip=1\r\n"), std::string::npos) << ini();
    for (const auto& [written, rate] : {std::pair{"0", 0}, std::pair{"2", 2}, std::pair{"9", 2}}) {
        std::ofstream(game / "Game.ini", std::ios::binary) << "[DEFAULT]\r\nFrameSkip=" << written << "\r\n";
        EXPECT_EQ(startRate(), rate) << "FrameSkip=" << written;
    }
}

// A current Game.ini is left as it is, in every interface language (the
// file's comment follows the game's language).
TEST_F(PlayerE2E, ACurrentGameIniIsNotWrittenAgain) {
    for (const int language : {0, 1}) {
        nlohmann::json desc = e2e::MinimalGameWithItsLoaderOnly();
        ASSERT_FALSE(desc.is_discarded());
        desc["basic"]["uiLanguage"] = language;
        const fs::path game = work / ("game" + std::to_string(language));
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, game.string(), &error)) << error;
        for (const char* options : {"", "--fullscreen "}) {
            ASSERT_EQ(e2e::RunPlayer(std::string("--headless --frames 5 ") + options + "'" + game.string() + "'", work)
                          .exitCode,
                      0);
            struct stat before {};
            ASSERT_EQ(stat((game / "Game.ini").c_str(), &before), 0);
            ASSERT_EQ(e2e::RunPlayer(std::string("--headless --frames 5 ") + options + "'" + game.string() + "'", work)
                          .exitCode,
                      0);
            struct stat after {};
            ASSERT_EQ(stat((game / "Game.ini").c_str(), &after), 0);
            EXPECT_EQ(before.st_ino, after.st_ino) << "language " << language << ", " << options << "Game.ini was replaced";
        }
    }
}

TEST_F(PlayerE2E, DumpHoldsDataCountsAndCommonSelfVariablesAndTheWriterSizesTables) {
    const nlohmann::json description = nlohmann::json::parse(R"({
      "basic": {"title": "dump"},
      "variables": {"normal": 7, "spare": [0, 3]},
      "commonEvents": [
        {"name": "idle", "startKind": 0, "commands": []},
        {"name": "auto", "startKind": 1, "commands": [
          {"code": 121, "args": [1600005, 42, 0, 0]},
          {"code": 121, "args": [2000000, 1, 0, 0]}
        ]}
      ],
      "databases": {"user": {"types": [{"name": "Items", "items": [{"name": "Heal"}],
                                        "data": [{"name": "a", "values": [1]}, {"name": "b"}]}]}}
    })");
    const fs::path game = work / "game";
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(description, game.string(), &error)) << error;
    const fs::path dump = work / "dump.json";
    const e2e::PlayerRun r = e2e::RunPlayer("--headless --frames 20 --dump-state '" + dump.string() + "' '" +
                                         game.string() + "'",
                                     work);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    std::ifstream in(dump);
    const nlohmann::json d = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(d.is_object());
    // The writer's variable counts size the tables.
    EXPECT_EQ(d["normalVariables"].size(), 7u);
    EXPECT_EQ(d["spareVariables"][0].size(), 0u);
    EXPECT_EQ(d["spareVariables"][1].size(), 3u);
    // Data counts of every type: user type 0 holds two data; the system database
    // has the types the writer added, 14 with 7 data, 16 with 3.
    EXPECT_EQ(d["databaseDataCounts"]["user"], nlohmann::json({2}));
    const nlohmann::json& sys = d["databaseDataCounts"]["system"];
    ASSERT_GE(sys.size(), 17u);
    EXPECT_EQ(sys[14], 7);
    EXPECT_EQ(sys[15], 0);
    EXPECT_EQ(sys[16], 3);
    // Self variables of every common event, numbers and strings.
    const nlohmann::json& selfs = d["commonSelfVariables"];
    ASSERT_EQ(selfs.size(), 2u);
    EXPECT_EQ(selfs[0]["numbers"].size(), 100u);
    EXPECT_EQ(selfs[1]["numbers"].size(), 100u);
    EXPECT_EQ(selfs[1]["strings"], nlohmann::json({"", "", "", "", ""}));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
