// The game-folder writer: the bundled sample builds and loads; invalid
// descriptions are refused with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "data/file_access.h"
#include "core/loader.h"
#include "gamewriter/gamewriter.h"

namespace fs = std::filesystem;

TEST(Writer, SampleGameBuildsAndLoads) {
    const fs::path out = fs::temp_directory_path() / ("zelk-writer-" + std::to_string(::getpid()));
    fs::remove_all(out);
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolderFromFile(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json",
                                                    out.string(), &error))
        << error;
    const std::string keptFolder = GameFolder();
    ASSERT_TRUE(SetGameFolder(out.string()));
    ResetGameDat();
    ResetCommonEventTables();
    ResetGlobalTilesetTable();
    EXPECT_TRUE(LoadStartupData());
    EXPECT_EQ(GameDataVersion(), kNewestGatedDataVersion);
    EXPECT_GE(CommonEventTable().Size(), 3);
    EXPECT_EQ(CommonEventTable().records[0].returnSlot, 1);
    Data_Map m;
    EXPECT_TRUE(m.LoadFile("MapData/Map000.mps"));
    EXPECT_EQ(m.events.size(), 5u);
    EXPECT_TRUE(fs::exists(out / "Data" / "MapChip" / "field.png"));
    EXPECT_EQ(ImportCommonEventFile("Data/Extra.common", CommonEventTable().Size()), 1);
    if (!keptFolder.empty()) SetGameFolder(keptFolder);
    ResetGameDat();
    ResetCommonEventTables();
    ResetGlobalTilesetTable();
    fs::remove_all(out);
}

TEST(Writer, InvalidDescriptionsAreRefused) {
    const fs::path out = fs::temp_directory_path() / ("zelk-writer-bad-" + std::to_string(::getpid()));
    const char* bad[] = {
        R"({"commonEvents": [{"commands": [{"code": "x"}]}]})",
        R"({"maps": [{"width": -1}]})",
        R"({"tilesets": {"format": 9}})",
        R"({"commonEvents": [{"returnSlot": 100}]})",
    };
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(gamewriter::WriteGameFolder(nlohmann::json::parse(text), out.string(), &error)) << text;
        EXPECT_FALSE(error.empty());
    }
    fs::remove_all(out);
}
