// Saves compressed beside the saving thread: the file is the one the saving
// thread makes alone, byte for byte, and a save that fails at any step keeps
// the old file and leaves no temporary file, with the worker or without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/save_compress.h"
#include "data/save_file.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::SampleGame;

namespace {

struct WorkerMode {
    explicit WorkerMode(bool on) { SaveBodyStreamer::SetWorkerForTests(on); }
    ~WorkerMode() {
        SaveBodyStreamer::SetWorkerForTests(true);
        SetSaveSeedForTests(0);
        SaveVariantValue = 0;
    }
};

// The running game with an XY array of `rows` rows of 1000 values: a table
// (compresses well) or noise (every other row; compresses badly), so bodies
// run from one window to many.
void SetSizedState(int v, int rows, bool noise) {
    Game_Variables& vars = LiveVariables();
    vars.SetNumber(2000010, v);
    vars.SetString(3000002, "text" + std::to_string(v));
    LiveXyArrays().Clear();
    XyArray& a = LiveXyArrays().numberedArrays[90];
    a.assign(static_cast<size_t>(rows), std::vector<int32_t>(1000));
    uint32_t r = static_cast<uint32_t>(v) * 2654435761u + 1;
    for (size_t x = 0; x < a.size(); ++x)
        for (size_t y = 0; y < a[x].size(); ++y)
            a[x][y] = noise && x % 2 == 0 ? static_cast<int32_t>(r = r * 1664525u + 1013904223u)
                                          : static_cast<int32_t>((x * 31 + y * 17 + static_cast<size_t>(v)) % 1000);
}

bool OnlyTheSaveIsThere(const fs::path& folder, const fs::path& save) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != save.filename()) return false;
    return true;
}

}  // namespace

TEST_F(SampleGame, SavesWithTheWorkerAreTheFilesOfTheSavingThreadAlone) {
    struct Case {
        int rows;
        bool noise;
        uint32_t seed;
        int32_t variant;
    };
    // From a body inside the first window to one of about 40 windows.
    const Case cases[] = {
        {0, false, 1, 0},      {1, false, 77, 0},           {200, false, 0xDEADBEEF, 0},
        {600, true, 5, 0},     {5000, false, 12345, 0},     {2500, true, 9, 0},
        {600, true, 31, kSaveVariantFirst + 3}, {5000, false, 2, kSaveVariantFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + (c.noise ? " noise" : " table") + " seed " +
                     std::to_string(c.seed) + " variant " + std::to_string(c.variant));
        std::vector<uint8_t> files[2];
        for (bool worker : {false, true}) {
            WorkerMode mode(worker);
            SetSaveSeedForTests(c.seed);
            SaveVariantValue = c.variant;
            SetSizedState(4, c.rows, c.noise);
            ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
            files[worker] = ReadBytes(SavePath(1));
        }
        ASSERT_GT(files[0].size(), 28u);
        EXPECT_EQ(files[0][8], c.variant ? 255 : 3);
        EXPECT_TRUE(files[0] == files[1]) << "sizes " << files[0].size() << " and " << files[1].size();
        // And it reads back.
        SetSizedState(1, 1, false);
        ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
        EXPECT_EQ(LiveVariables().GetNumber(2000010), 4);
        EXPECT_EQ(LiveXyArrays().numberedArrays[90].size(), static_cast<size_t>(c.rows));
        SaveCache().Clear();
    }
}

TEST_F(SampleGame, ASaveThatFailsAtAnyStepKeepsTheOldFileWithOrWithoutTheWorker) {
    for (bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "worker" : "saving thread alone");
        WorkerMode mode(worker);
        // A body of many windows that compresses badly: many writes.
        SetSizedState(8, 1200, true);
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        const std::vector<uint8_t> before = ReadBytes(SavePath(1));
        ASSERT_GT(before.size(), 2000000u);

        struct Fault {
            KitFileFault fault;
            const char* box;
        };
        const Fault faults[] = {{KitFileFault::Open, "保存できませんでした"},
                                {KitFileFault::Write, "保存できませんでした"},
                                {KitFileFault::NoSpace, "ハードディスク容量が足りませんでした"},
                                {KitFileFault::Sync, "保存できませんでした"},
                                {KitFileFault::Rename, "保存できませんでした"}};
        for (const Fault& f : faults) {
            int steps = 0;
            for (int skip = 0;; ++skip) {
                SCOPED_TRACE("fault " + std::to_string(static_cast<int>(f.fault)) + " after " + std::to_string(skip));
                SetSizedState(9, 1200, true);
                Boxes().clear();
                KitInjectFileFault(f.fault, skip);
                const bool saved = SaveGame(1, "Save/SaveData");
                if (KitFileFaultPending()) {
                    // Fewer such steps than skip + 1: the save went through.
                    KitInjectFileFault(KitFileFault::None);
                    EXPECT_TRUE(saved);
                    // Put the old file back for the next fault.
                    WriteBytes(SavePath(1), before);
                    break;
                }
                ++steps;
                EXPECT_FALSE(saved);
                bool boxed = false;
                for (const auto& b : Boxes()) boxed = boxed || b.l1.find(f.box) != std::string::npos;
                EXPECT_TRUE(boxed);
                EXPECT_TRUE(ReadBytes(SavePath(1)) == before);
                EXPECT_TRUE(OnlyTheSaveIsThere(root / "Save", SavePath(1))) << "left behind";
                ASSERT_LT(skip, 100);
            }
            // Writes and disk-full: the header's place, the body in many
            // pieces, the header; the other steps happen once.
            if (f.fault == KitFileFault::Write || f.fault == KitFileFault::NoSpace) EXPECT_GE(steps, 8);
            else EXPECT_EQ(steps, 1);
        }
        // The old state is still what the file holds.
        SetSizedState(1, 1, false);
        SaveCache().Clear();
        ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
        EXPECT_EQ(LiveVariables().GetNumber(2000010), 8);
        SaveCache().Clear();
    }
}

}  // namespace ZELK_TEST_FILE
