// End to end: the game's own file commands meet a save file that the save
// cache holds. A command that reads the save as a file (a copy from it, a
// text, Base64 or XY-array load) in the frame of a variable write into it
// (222, which waits for the end of its frame) finds the write in the file; a
// command that writes over the save (a text file, a screen picture, a CSV
// file, an XY-array text, a copy) makes a read of the save right after it
// take the file, not the cached snapshot of the old save.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "save_e2e_run.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }
constexpr int kTextLoad = 5 << 8, kTextWrite = 6 << 8, kBase64Load = 14 << 8;  // string operations
constexpr const char* kSlot1 = "Save/SaveData01.sav";

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

// The sample game (20 variables) whose auto-run event runs `script`, then
// sets V19 := 1.
json Game(json script) {
    json desc = save_e2e::SampleGame();
    json main = json::array({Cmd(121, {V(0), 1, 0, 0})});
    for (const json& c : script) main.push_back(c);
    main.push_back(Cmd(121, {V(19), 1, 0, 0}));
    desc["commonEvents"] = json::array({e2e::RunOnceScript(main, "Files")});
    return desc;
}

class SaveFileCommandsE2E : public testing::Test {
protected:
    void SetUp() override {
        player = e2e::BinaryDir() + "/zelkplayer";
        if (!fs::exists(player)) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() / ("zelk-save-file-commands-e2e-" + std::to_string(::getpid()));
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    json Play(const json& script, int frames) {
        fs::remove_all(work);
        fs::create_directories(work);
        std::string error;
        EXPECT_TRUE(gamewriter::WriteGameFolder(Game(script), (work / "game").string(), &error)) << error;
        return save_e2e::PlayHeadless(player, work / "game", frames, work / "dump.json");
    }
    std::string player;
    fs::path work;
};

// Slot 1 saved with V5 = 3; past the second the cache trusts its snapshot,
// V5 := 7 is written into it (222) and, in the same frame, the command reads
// the save as a file: a copy to slot 2, or a load (text or Base64) into S2.
// S1 holds the save loaded the same way before the write, S3 after every
// write has reached the file.
TEST_F(SaveFileCommandsE2E, AFileReadOfASaveInTheFrameOfAWriteIntoItFindsTheWrite) {
    struct Row {
        const char* what;
        int load;  // the string operation that loads the save; 0: the copy; kXyLoad
    };
    // The XY-array command's load of the save into array 0 (what it finds
    // there shows nothing: a save's bytes are no table). Its row shows the
    // save written and nothing reported; the in-process save tests show the
    // write made before the load reads.
    constexpr int kXyLoad = -1;
    const std::vector<Row> rows = {
        {"copy from the save", 0},
        {"Base64 load of the save", kBase64Load},
        {"text load of the save", kTextLoad},
        {"XY-array load of the save", kXyLoad},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int load = row.load > 0 ? row.load : kBase64Load;
        const json command = row.load > 0    ? Cmd(122, {S(2), load}, {kSlot1})
                             : row.load == 0 ? Cmd(10001, {18}, {std::string(kSlot1) + ">>Save/SaveData02.sav"})
                                             : Cmd(256, {0, 0, 0, 0 << 12, 100}, {kSlot1});
        const json script = {
            Cmd(121, {V(5), 3, 0, 0}),
            Cmd(220, {0, 1}),
            Cmd(180, {70}),
            Cmd(122, {S(1), load}, {kSlot1}),
            Cmd(121, {V(6), 7, 0, 0}),
            Cmd(222, {V(6), 1, V(5)}),
            command,
            Cmd(180, {70}),
            Cmd(122, {S(3), load}, {kSlot1}),
            Cmd(221, {V(8), 2, V(5)}),
            Cmd(221, {V(9), 1, V(5)}),
        };
        const json d = Play(script, 200);
        ASSERT_TRUE(d.contains("normalVariables")) << "no state dump";
        const json& v = d["normalVariables"];
        const json& s = d["stringVariables"];
        ASSERT_EQ(v[19], 1) << "the script ran to its end";
        EXPECT_EQ(v[9], 7) << "slot 1 holds the write";
        // (A text load stops at the first zero byte, wherever the save's
        // bytes hold one.)
        if (row.load != kTextLoad) EXPECT_NE(s[1], s[3]) << "the write changed what a load finds";
        if (row.load > 0) EXPECT_EQ(s[2], s[3]) << "the load found the write";
        else if (row.load == 0) EXPECT_EQ(v[8], 7) << "the copy holds the write";
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    }
}

// Slot 1 saved with V5 = 3 and read (the cache trusts its snapshot for the
// rest of the second); the command writes over the file, and a read of V5 in
// the same frame answers the file: 9 for slot 2 copied onto it; for a file
// that is no save, what its ninth byte (the save's format byte) says: 4..254
// is a save of a newer program, reported, and the game ends there (a text,
// a JPEG picture, a CSV file or the XY-array text); a file too short to hold
// that byte answers 0 and the game goes on.
TEST_F(SaveFileCommandsE2E, AReadOfASaveRightAfterTheGameWritesOverItTakesTheFile) {
    enum Outcome { Answers, EndsTheGame, Damaged };
    struct Row {
        const char* what;
        json command;
        Outcome outcome;
        int answer;
        const char* text = "not a save";  // S1, for the text write
    };
    const std::vector<Row> rows = {
        {"text file written over the save", Cmd(122, {S(1), kTextWrite}, {kSlot1}), EndsTheGame, 0},
        {"short text file written over the save", Cmd(122, {S(1), kTextWrite}, {kSlot1}), Answers, 0, "short"},
        {"screen picture written over the save", Cmd(10001, {17}, {kSlot1}), EndsTheGame, 0},
        {"CSV file written over the save", Cmd(251, {0, 0, 0, (0 << 8) | (1 << 12), 1}, {kSlot1}), EndsTheGame, 0},
        {"XY array written over the save", Cmd(256, {0, 0, 0, 1 << 12, 1}, {kSlot1}), EndsTheGame, 0},
        // A PNG's ninth byte (its header's length) is 0: read as a damaged save.
        {"PNG of an XY array written over the save",
         Cmd(122, {S(2), 5 << 8}, {"<<SAVE_PNG_FROM_XYN/R=nobody/XSIZE=2/YSIZE=2>>../" + std::string(kSlot1)}), Damaged,
         0},
        {"slot 2 copied over the save", Cmd(10001, {18}, {"Save/SaveData02.sav>>" + std::string(kSlot1)}), Answers,
         9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const json script = {
            Cmd(121, {V(5), 9, 0, 0}),
            Cmd(220, {0, 2}),
            Cmd(121, {V(5), 3, 0, 0}),
            Cmd(220, {0, 1}),
            Cmd(122, {S(1), 0}, {row.text}),
            Cmd(221, {V(7), 1, V(5)}),
            row.command,
            Cmd(221, {V(8), 1, V(5)}),
        };
        const json d = Play(script, 20);
        ASSERT_TRUE(d.contains("normalVariables")) << "no state dump";
        const json& v = d["normalVariables"];
        EXPECT_EQ(v[7], 3) << "the save as it was";
        if (row.outcome != EndsTheGame) {
            EXPECT_EQ(v[19], 1) << "the script ran to its end";
            EXPECT_EQ(v[8], row.answer) << "the read took the file";
            if (row.outcome == Answers)
                EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            else
                EXPECT_TRUE(!d["errorLog"].empty() &&
                            d["errorLog"][0].get<std::string>().find("damaged") != std::string::npos)
                    << d["errorLog"].dump();
        } else {
            EXPECT_EQ(v[19], 0) << "the game went on after the read";
            EXPECT_EQ(v[8], 0) << "the read took the file";
            EXPECT_TRUE(!d["errorLog"].empty() &&
                        d["errorLog"][0].get<std::string>().find("too old") != std::string::npos)
                << d["errorLog"].dump();
        }
    }
}

}  // namespace ZELK_TEST_FILE
