// Hostile and damaged game folders run by the zelkplayer binary: each run ends
// in time, with the game still running where it can, and says once what went
// wrong; start-up failures and failed output files give a non-zero exit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/common_events.h"
#include "data/containers.h"
#include "data/gamedat.h"
#include "data/records.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

// Resumes one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Creates the missing parent folders first, because opening a stream does not, and replaces a file
// already there. Callers can therefore overwrite a good data file with damaged bytes.
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own folder under the system's temporary one. A test builds a game there,
// calls Run, and then checks the returned stderr text together with the exit code in last.
class HostileE2E : public testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but googletest still calls TearDown,
        // then with an empty work path.
        if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() /
               ("zelk-hostile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, so that an old error log cannot
        // satisfy a check.
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override { fs::remove_all(work); }

    // A game folder with the given basic settings and, when given, one auto-run
    // common event with these commands.
    fs::path MakeGame(const std::string& name, const Data_GameDat& dat,
                      const std::vector<Data_EventCommand>& script = {}) {
        // Without a script only Game.dat is written. The named pipe test needs that, since mkfifo
        // fails when CommonEvent.dat already exists.
        const fs::path game = work / name;
        WriteBytes(game / "Data" / "BasicData" / "Game.dat", SerializeGameDat(dat));
        if (!script.empty()) {
            Data_CommonEventTable table;
            Data_CommonEvent& ce = table.records[0];
            ce.startCondition = 0x21;  // auto-run while V0 == 0
            ce.commands = script;
            Data_EventCommand end;
            end.args = {-1};
            ce.commands.push_back(end);
            WriteBytes(game / "Data" / "BasicData" / "CommonEvent.dat", SerializeCommonEvents(table));
        }
        return game;
    }
    // Each call replaces last, so check the exit code before the next run. The extra options go in
    // front of the game path, and paths stand in single quotes, so they must not contain one.
    std::string Run(const fs::path& game, int frames = 30, const std::string& more = "") {
        last = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " " + more + " '" + game.string() + "'",
                         work);
        return last.stderrText;
    }
    fs::path work;
    e2e::PlayerRun last{};
};

TEST_F(HostileE2E, ScreenSizesBeyondTheLargestAreRefused) {
    struct Case {
        int w, h;
        bool refused;
    };
    // The cases separate two limits. 4097 x 100 is only 409700 pixels yet refused, so a side may
    // not pass 4096. 4096 x 4096 keeps both sides within that and is still refused, so the area
    // counts too: 2160 x 3840, 8294400 pixels, is accepted and 16777216 is not.
    for (const Case& c : {Case{4096, 2000, false}, Case{2160, 3840, false}, Case{4097, 100, true},
                          Case{100, 4097, true}, Case{4096, 4096, true}, Case{16384, 16384, true},
                          Case{32767, 32767, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Data_GameDat dat;
        // The settings are 16 bits wide and signed, so 32767 is the largest size a case can ask
        // for without wrapping to a negative number.
        dat.SetInt16(16, static_cast<int16_t>(c.w));
        dat.SetInt16(17, static_cast<int16_t>(c.h));
        // The size is part of the folder name, so each case reads its own log and not one left by
        // the case before.
        const fs::path game = MakeGame("screen" + std::to_string(c.w) + "x" + std::to_string(c.h), dat);
        const std::string err = Run(game, 2);
        if (c.refused) {
            EXPECT_EQ(last.exitCode, 1) << err;
            EXPECT_NE(err.find("screen of " + std::to_string(c.w) + " x " + std::to_string(c.h)), std::string::npos)
                << err;
            std::ifstream log(game / "Game_ErrorLog.txt");
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("beyond the largest"), std::string::npos);
        } else {
            EXPECT_EQ(last.exitCode, 0) << err;
        }
    }
}

// Opening a pipe for reading normally waits until something opens it for writing, and nothing does
// here. A player that simply opened its data files would hang.
TEST_F(HostileE2E, NamedPipeInPlaceOfADataFileDoesNotBlockStartUp) {
    const fs::path game = MakeGame("pipe", Data_GameDat());
    ASSERT_EQ(mkfifo((game / "Data" / "BasicData" / "CommonEvent.dat").c_str(), 0644), 0);
    const std::string err = Run(game, 5);
    // 124 is taken as the exit code of a run stopped for taking too long. Other codes pass,
    // because this half asks only that the player ends and names the file.
    EXPECT_NE(last.exitCode, 124) << "the player blocked";
    EXPECT_NE(err.find("CommonEvent.dat"), std::string::npos) << err;
    // Game.dat itself a pipe: start-up stops with its message.
    const fs::path game2 = work / "pipe2";
    // Built by hand because MakeGame would put a regular Game.dat where the pipe has to go.
    fs::create_directories(game2 / "Data" / "BasicData");
    ASSERT_EQ(mkfifo((game2 / "Data" / "BasicData" / "Game.dat").c_str(), 0644), 0);
    Run(game2, 5);
    EXPECT_EQ(last.exitCode, 1);
}

TEST_F(HostileE2E, ErrorsSayWhereTheReportWent) {
    // A log that cannot be written (a folder in its place) and a damaged Game.dat.
    const fs::path game = work / "nolog";
    WriteBytes(game / "Data" / "BasicData" / "Game.dat", {1, 2, 3});
    // A folder under the log's name cannot be opened as a file for writing, whatever the user's
    // permissions.
    fs::create_directories(game / "Game_ErrorLog.txt");
    std::string err = Run(game, 5);
    EXPECT_EQ(last.exitCode, 1);
    // With no log written, stderr must not point the reader to one.
    EXPECT_EQ(err.find("see "), std::string::npos) << err;
    EXPECT_NE(err.find("could not be written"), std::string::npos) << err;
    EXPECT_NE(err.find("could not be removed"), std::string::npos) << err;
    // With a writable log the line names it.
    fs::remove_all(game / "Game_ErrorLog.txt");
    // Game.dat is still damaged, so the run fails as before and only the report's destination
    // differs.
    err = Run(game, 5);
    EXPECT_EQ(last.exitCode, 1);
    // The expected path is the canonical one, which differs from the path passed to the player
    // when the temporary folder is reached through a symbolic link.
    EXPECT_NE(err.find("see " + fs::canonical(game).string() + "/Game_ErrorLog.txt"), std::string::npos) << err;
}

// A start-up refused for its data keeps the reason in the log, not only on
// stderr: the file, its size and the limit, or what is damaged.
TEST_F(HostileE2E, StartUpRefusalsLogTheirReason) {
    struct Case {
        const char* what;
        const char* file;
        uintmax_t size;  // a sparse file of this size; 0: three bytes of damage
        std::vector<std::string> logged;
    };
    // The sizes lie just past the limits: 64 << 20 is 67108864, and one byte more gives the
    // 67108865 in the message; 128 << 20 is 134217728, and five more give 134217733.
    const Case cases[] = {
        {"Game.dat too large", "Game.dat", (uintmax_t{64} << 20) + 1,
         {"Game.dat is too large to load.", "The file holds 67108865 bytes; at most 67108864 bytes are read."}},
        {"CommonEvent.dat too large", "CommonEvent.dat", (uintmax_t{128} << 20) + 5,
         {"CommonEvent.dat is too large to load.", "The file holds 134217733 bytes; at most 134217728 bytes are read."}},
        {"Game.dat damaged", "Game.dat", 0, {"Game.dat"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a valid Game.dat, so the file replaced below is the only thing wrong with
        // the game.
        const fs::path game = MakeGame("refused" + std::to_string(++n), Data_GameDat());
        const fs::path file = game / "Data" / "BasicData" / c.file;
        if (c.size == 0) {
            WriteBytes(file, {1, 2, 3});
        } else {
            // resize_file needs an existing file, and MakeGame wrote no CommonEvent.dat.
            // Truncating also drops the valid Game.dat contents before the file is extended with
            // zeros.
            std::ofstream(file, std::ios::binary | std::ios::trunc).close();
            fs::resize_file(file, c.size);
        }
        const std::string err = Run(game, 5);
        EXPECT_EQ(last.exitCode, 1) << err;
        std::ifstream log(game / "Game_ErrorLog.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        std::string plain;
        // Carriage returns are dropped so that the comparison does not depend on the log's line
        // endings.
        for (char ch : text)
            if (ch != '\r') plain += ch;
        EXPECT_NE(plain.find("could not be loaded"), std::string::npos) << plain;
        for (const std::string& line : c.logged) EXPECT_NE(plain.find(line), std::string::npos) << line << "\n" << plain;
    }
}

TEST_F(HostileE2E, FailedOutputFilesExitNonZero) {
    const fs::path game = MakeGame("out", Data_GameDat());
    const std::string missing = (work / "no" / "such" / "folder").string();
    std::string err = Run(game, 3, "--screenshot '" + missing + "/s.png'");
    EXPECT_EQ(last.exitCode, 1);
    // Refused before the run, naming the folder that is not there.
    EXPECT_EQ(Count(err, missing), 1) << err;
    err = Run(game, 3, "--dump-state '" + missing + "/d.json'");
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_EQ(Count(err, missing), 1) << err;
    // The counterpart with a folder that exists: both options together succeed, so the failures
    // above come from the missing folder and not from the options.
    err = Run(game, 3, "--screenshot '" + (work / "s.png").string() + "' --dump-state '" + (work / "d.json").string() + "'");
    EXPECT_EQ(last.exitCode, 0) << err;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
