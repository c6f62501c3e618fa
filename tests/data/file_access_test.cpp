// The light path test for names from game data.
#include <gtest/gtest.h>

#include "data/file_access.h"

// Pins the path rule at its edges: how far a name may climb out of the game folder, and which
// absolute forms are refused. The rule works on the text alone here, since this test creates no
// folder and no files.
TEST(FileAccess, SafeRelativePathTable) {
    struct Case {
        const char* path;
        bool safe;
    };
    // One climb passes with either separator and two are refused, even with the separators mixed.
    // "a/../../x" passes because the first ".." cancels "a", leaving a net climb of one. A drive
    // is refused once a path follows it, while a bare "C:" is accepted.
    const Case cases[] = {
        {"Data/a.png", true},       {"../a.png", true},        {"..\\a.png", true},
        {"../../a.png", false},     {"..\\..\\a.png", false},  {"../..\\a.png", false},
        {"C:/a.png", false},        {"/C:/a", false},          {"\\\\host\\a", false},
        {"ab", true},               {"C:", true},              {"a/../../x", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

// An empty name fails in each entry point's own way: false from the cached load and -1 from the
// uncached one, which otherwise returns a handle.
TEST(FileAccess, RefusedNamesAreNotLoaded) {
    EXPECT_FALSE(LoadGraphicCached("", 1, 1, 0, false));
    EXPECT_EQ(LoadGraphicUncached(nullptr, true, false, "", 1, 1), -1);
    // Find answers 0 for an unknown name, which works because slot 0 of a cache is a placeholder
    // and a real image starts at slot 1.
    EXPECT_EQ(GraphicCache(false).Find("nothing.png"), 0);
}

#include <unistd.h>

#include <filesystem>

#include "gamewriter/gamewriter.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

// A headless kit over a temporary game folder holding one 96 x 128 image.
class GraphicCacheTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps parallel runs apart, and the first removal clears
    // what an aborted run left. When an assertion or the skip leaves this method early, the test
    // body does not run but TearDown still does.
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("zelk-graphics-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::vector<uint8_t> px(96 * 128 * 4, 200);
        ASSERT_TRUE(gamewriter::WriteFileBytes((root_ / "Data" / "chara.png").string(),
                                               gamewriter::EncodePng(96, 128, px)));
        // Three bytes are shorter than a PNG signature, so this file can be read but not decoded.
        ASSERT_TRUE(gamewriter::WriteFileBytes((root_ / "Data" / "broken.png").string(), {1, 2, 3}));
        // Must be read before SetGameFolder replaces it, so that TearDown can put it back.
        keptFolder_ = GameFolder();
        ASSERT_TRUE(SetGameFolder(root_.string()));
        if (!KitIsInitialized()) {
            kit::KitOptions options;
            options.headless = true;
            if (!KitInit(options)) GTEST_SKIP() << "no headless kit";
            startedKit_ = true;
        }
        ReleaseCachedGraphics();
    }
    // Graphics are released while the kit still runs. The kit is shut down only if this fixture
    // started it, so one started elsewhere survives.
    void TearDown() override {
        ReleaseCachedGraphics();
        if (startedKit_) KitShutdown();
        if (!keptFolder_.empty()) SetGameFolder(keptFolder_);
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
    std::string keptFolder_;
    bool startedKit_ = false;
};

}  // namespace

TEST_F(GraphicCacheTest, CellSizesSplitTheImageAndHitsReadNothing) {
    ASSERT_TRUE(LoadGraphicCached("Data/chara.png", 32, 32, 1, false));
    const Game_GraphicCache& cache = GraphicCache(false);
    const int32_t entry = cache.Find("Data/chara.png");
    ASSERT_EQ(entry, 1);
    // With cells of 32 x 32, 96 / 32 gives 3 columns and 128 / 32 gives 4 rows. The entry holds 13
    // handles: one ahead of the cells, then the 12 cells at 1 to 12.
    EXPECT_EQ(cache.columns[1], 3);
    EXPECT_EQ(cache.rows[1], 4);
    ASSERT_EQ(cache.entries[1].size(), 13u);
    EXPECT_EQ(cache.entries[0], std::vector<int32_t>{0});
    int w = 0, h = 0;
    KitGetGraphSize(cache.entries[1][12], &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);

    // A hit does not read the file again, even with other split counts.
    std::filesystem::remove(root_ / "Data" / "chara.png");
    EXPECT_TRUE(LoadGraphicCached("Data/chara.png", 1, 1, 0, false));
    // Still the placeholder and one image: the hit added no second entry for the new split.
    EXPECT_EQ(GraphicCache(false).entries.size(), 2u);
    // The other cache is separate.
    EXPECT_FALSE(LoadGraphicCached("Data/chara.png", 1, 1, 0, true));

    ReleaseCachedGraphics();
    EXPECT_TRUE(GraphicCache(false).entries.empty());
}

TEST_F(GraphicCacheTest, RefusedMissingAndUndecodableFiles) {
    for (const char* name : {"../../x.png", "..\\..\\x.png", "C:/x.png", "Data/none.png", "Data/broken.png"})
        EXPECT_FALSE(LoadGraphicCached(name, 1, 1, 0, false)) << name;
    // Failed loads leave no trace, not even the placeholder slot.
    EXPECT_TRUE(GraphicCache(false).entries.empty());
    EXPECT_EQ(LoadGraphicUncached(nullptr, true, false, "Data/none.png", 1, 1), -1);
    // A split larger than the image still gives one cell.
    std::vector<int32_t> cells;
    // 96 / 500 and 128 / 500 are both 0 in whole numbers, so the counts have to be raised to 1:
    // one cell plus the leading handle makes 2.
    ASSERT_TRUE(LoadGraphicCached("Data/chara.png", 500, 500, 1, false));
    EXPECT_EQ(GraphicCache(false).entries[1].size(), 2u);
    // Here the last two arguments are counts and not cell sizes: 3 x 4 cells plus the leading
    // handle give 13.
    int32_t g = LoadGraphicUncached(&cells, true, false, "Data/chara.png", 3, 4);
    EXPECT_GT(g, 0);
    EXPECT_EQ(cells.size(), 13u);
}

}  // namespace ZELK_TEST_FILE
