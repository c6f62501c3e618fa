// Variable writes into a save that change nothing write no file (a parallel
// event writing the same value every frame wrote the save once a second
// forever, and a same-name graphic wrote its block again each time), while
// every write the file does not hold yet still reaches it; and the XY-array
// text command (256) meets a cached save as the other file commands do: its
// load writes a waiting variable write first, its write over a save lets the
// cached snapshot go.
#include <functional>
#include <string>
#include <vector>

#include "data/records.h"
#include "data/run_state.h"
#include "interp/interpreter.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::SampleGame;

constexpr const char* kBase = "Save/SaveData";
constexpr int kNumber = 2000010, kText = 3000002;
constexpr int kHeroX = 9180000, kHeroGraphic = 9180009, kEventOption = 9100015;

// Runs one command of the game for a frame.
void RunCommand(int code, std::vector<int32_t> args, std::vector<std::string> strings) {
    Data_EventCommand c;
    c.args = {code};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.strings = std::move(strings);
    Data_EventCommand end;
    end.args = {-1};
    Game_Interpreter in;
    in.Setup({c, end}, -1, -1, -1, -1);
    RunState().runState = RUN_STATE_RUNNING;
    RunState().stepsThisFrame = 0;
    in.Update();
}

// The XY-array text command on array 7 (rows from 0, mode 0 load, 1 write).
void XyFile(int mode, const std::string& path) { RunCommand(256, {7, 0, 0, mode << 12, 3}, {path}); }

// Slot 3 saved and then written once (so that the cache holds it as it
// wrote it, the hero's graphic set); then each write of a value the save
// already holds, every frame for two seconds, writes nothing.
TEST_F(SampleGame, AWriteOfWhatTheSaveHoldsWritesNoFile) {
    SetState(1);
    ASSERT_TRUE(SaveGame(3, kBase));
    int32_t now = 5000;
    SaveHooks().clockMs = [&] { return now; };
    WriteSaveFileNumber(3, kNumber, 40, kBase);
    WriteSaveFileString(3, kText, "held", kBase);
    WriteSaveFileString(3, kHeroGraphic, "CharaChip/hero.png", kBase);
    WriteSaveFileNumber(3, kHeroX, 6, kBase);
    FlushPendingSaves();
    ASSERT_EQ(ReadSaveFileString(3, kHeroGraphic, kBase), "CharaChip/hero.png");
    const int32_t heroX = ReadSaveFileNumber(3, kHeroX, kBase);
    const int32_t eventOption = ReadSaveFileNumber(3, kEventOption, kBase);

    struct Row {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Row> rows = {
        {"number", [] { WriteSaveFileNumber(3, kNumber, 40, kBase); }},
        {"string", [] { WriteSaveFileString(3, kText, "held", kBase); }},
        {"hero's graphic", [] { WriteSaveFileString(3, kHeroGraphic, "CharaChip/hero.png", kBase); }},
        {"hero's X", [&] { WriteSaveFileNumber(3, kHeroX, heroX, kBase); }},
        {"a map event's option byte", [&] { WriteSaveFileNumber(3, kEventOption, eventOption, kBase); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int64_t before = SaveCache().filesWritten;
        const std::vector<uint8_t> bytes = ReadBytes(SavePath(3));
        for (int frame = 0; frame < 120; ++frame) {
            row.write();
            FlushDueSaves();
            now += 17;
        }
        EXPECT_TRUE(SaveCache().pendingWrites.empty());
        FlushPendingSaves();
        EXPECT_EQ(SaveCache().filesWritten, before);
        EXPECT_TRUE(ReadBytes(SavePath(3)) == bytes) << "the file was written again";
    }

    // A write the file does not hold yet is written, whatever the same-value
    // writes after it.
    WriteSaveFileNumber(3, kNumber, 41, kBase);
    WriteSaveFileNumber(3, kNumber, 41, kBase);
    WriteSaveFileString(3, kHeroGraphic, "CharaChip/npc.png", kBase);
    WriteSaveFileString(3, kHeroGraphic, "CharaChip/npc.png", kBase);
    EXPECT_EQ(SaveCache().pendingWrites.size(), 1u);
    FlushPendingSaves();
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(3, kNumber, kBase), 41);
    EXPECT_EQ(ReadSaveFileString(3, kHeroGraphic, kBase), "CharaChip/npc.png");

    // A slot without a file is made by a write of the value a new game holds.
    WriteSaveFileNumber(4, kNumber, 0, kBase);
    EXPECT_TRUE(fs::exists(SavePath(4)));
    SaveHooks().clockMs = nullptr;
}

// A load of the save by the XY-array command in the frame of a variable
// write into it writes the save first; its write over a save lets the
// cached save go (a read then takes the file, a waiting write is dropped).
TEST_F(SampleGame, TheXyArrayTextCommandMeetsACachedSaveAsAFile) {
    SetState(1);
    ASSERT_TRUE(SaveGame(1, kBase));
    WriteSaveFileNumber(1, kNumber, 7, kBase);
    FlushPendingSaves();
    WriteSaveFileNumber(1, kNumber, 8, kBase);
    ASSERT_EQ(SaveCache().pendingWrites.size(), 1u);
    const int64_t before = SaveCache().filesWritten;
    XyFile(0, "Save/SaveData01.sav");
    EXPECT_TRUE(SaveCache().pendingWrites.empty()) << "the load read the save without the write";
    EXPECT_EQ(SaveCache().filesWritten, before + 1);

    // The write over the save, read at once and with a write waiting.
    SetState(3);
    ASSERT_TRUE(SaveGame(2, kBase));
    ASSERT_EQ(ReadSaveFileNumber(2, kNumber, kBase), 3);
    XyFile(1, "Save/SaveData02.sav");
    EXPECT_EQ(ReadSaveFileNumber(2, kNumber, kBase), 0) << "the read answered the cached save";
    SetState(3);
    ASSERT_TRUE(SaveGame(2, kBase));
    WriteSaveFileNumber(2, kNumber, 7, kBase);
    FlushPendingSaves();
    WriteSaveFileNumber(2, kNumber, 9, kBase);
    XyFile(1, "Save/SaveData02.sav");
    FlushPendingSaves();
    const std::vector<uint8_t> file = ReadBytes(SavePath(2));
    const std::string head = "\xEF\xBB\xBF" "Array Data,";
    EXPECT_EQ(std::string(file.begin(), file.begin() + std::min(file.size(), head.size())), head)
        << "the waiting write went over the array's file";
}

}  // namespace ZELK_TEST_FILE
