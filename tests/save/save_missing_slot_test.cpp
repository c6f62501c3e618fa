// A save menu reads an empty slot every frame: while the slot's folder stays
// the same, each read after the first is one look (one stat of the folder),
// not a lookup of every step of the path; anything made in the folder (the
// save written by this game or by anything else, the folder itself made)
// is seen by the next read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "save_fixture.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::SampleGame;

// The folder's time stamp set an hour back: a folder changed just now is not
// trusted to show the next change (coarse time stamps).
void Settle(const fs::path& folder) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST_F(SampleGame, ReadsOfAMissingSlotCostOneLookWhileItsFolderStaysTheSame) {
    struct Case {
        const char* what;
        bool saveFolder;  // Save/ exists (else its parent, the game folder, is looked at)
    } cases[] = {{"the save folder exists", true}, {"no save folder yet", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "Save");
        SaveCache().Clear();
        if (c.saveFolder) fs::create_directories(root / "Save");
        Settle(root);
        if (c.saveFolder) Settle(root / "Save");
        Game_SaveCache& cache = SaveCache();
        cache.pathLookups = cache.folderLooks = 0;
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(ReadSaveFileNumber(5, 9000024, "Save/SaveData"), 0);
            EXPECT_EQ(ReadSaveFileNumber(5, 2000010, "Save/SaveData"), 0);
        }
        EXPECT_EQ(cache.pathLookups, 1) << "the first read looks the path up";
        EXPECT_EQ(cache.folderLooks, 1999) << "every read after it looks at the folder once";
        EXPECT_TRUE(cache.byPath.empty()) << "nothing kept for a missing save but the look";

        // Another program writes the save: the next read finds it.
        SetState(6);
        ASSERT_TRUE(SaveGame(7, "Save/SaveData"));
        Settle(root);
        Settle(root / "Save");
        fs::copy_file(SavePath(7), SavePath(5));
        EXPECT_EQ(ReadSaveFileNumber(5, 2000010, "Save/SaveData"), 6);
        EXPECT_EQ(ReadSaveFileNumber(5, 9000024, "Save/SaveData"), 1);
        // Gone again (another program), then written by this game.
        fs::remove(SavePath(5));
        SaveCache().Clear();
        Settle(root / "Save");
        EXPECT_EQ(ReadSaveFileNumber(5, 9000024, "Save/SaveData"), 0);
        EXPECT_EQ(ReadSaveFileNumber(5, 9000024, "Save/SaveData"), 0);
        SetState(8);
        ASSERT_TRUE(SaveGame(5, "Save/SaveData"));
        EXPECT_EQ(ReadSaveFileNumber(5, 2000010, "Save/SaveData"), 8);
        // A 222 write into a missing slot makes it.
        fs::remove(SavePath(5));
        SaveCache().Clear();
        Settle(root / "Save");
        EXPECT_EQ(ReadSaveFileNumber(5, 9000024, "Save/SaveData"), 0);
        WriteSaveFileNumber(5, 2000011, 44, "Save/SaveData");
        FlushPendingSaves();
        SaveCache().Clear();
        EXPECT_EQ(ReadSaveFileNumber(5, 2000011, "Save/SaveData"), 44);
        EXPECT_TRUE(Boxes().empty());
    }
}

// A folder changed within the last seconds is looked up in full each time: a
// file made in the same tick of its time stamp would not change it.
TEST_F(SampleGame, AFolderChangedJustNowIsNotTrustedToShowTheNextChange) {
    fs::create_directories(root / "Save");
    SaveCache().Clear();
    Game_SaveCache& cache = SaveCache();
    cache.pathLookups = cache.folderLooks = 0;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ReadSaveFileNumber(5, 9000024, "Save/SaveData"), 0);
    EXPECT_EQ(cache.pathLookups, 10);
    EXPECT_EQ(cache.folderLooks, 0);
}

}  // namespace ZELK_TEST_FILE
