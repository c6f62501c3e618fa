// The test-play reload of edited data: after the game folder's files change,
// the reload brings in the new common events, system and user databases, tile
// sets and the current map's events, keeps the variable database's cells and
// the scroll, and lets the parallel common events start afresh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/edited_data.h"
#include "core/function_keys.h"
#include "core/globals.h"
#include "core/loader.h"
#include "data/common_events.h"
#include "data/containers.h"
#include "data/file_access.h"
#include "data/run_state.h"
#include "data/tileset.h"
#include "data/variables.h"
#include "gamewriter/gamewriter.h"
#include "support/headless_game.h"
#include "interp/common_runner.h"
#include "map/game_map.h"
#include "map/scene.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kUserCell = 1000000000;      // user database type 0, data 0, item 0
constexpr int kVariableCell = 1100000000;  // variable database type 0, data 0, item 0

// Version v of the game: v common events (the last parallel), a tile-set flag
// of v, v events on map 0 and the user database's cell at 10 v.
json Description(int v) {
    json commons = json::array();
    for (int i = 0; i < v; ++i) commons.push_back({{"name", "C" + std::to_string(i) + "v" + std::to_string(v)}});
    commons.back()["startKind"] = 3;
    json events = json::array();
    for (int i = 0; i < v; ++i) events.push_back({{"id", i}, {"name", "E"}, {"x", 1 + i}, {"y", 1}});
    json flags = json::array();
    for (int i = 0; i < 40; ++i) flags.push_back(i == 33 ? v : 0);
    json systemTypes = json::array();
    systemTypes.push_back({{"name", "Maps"},
                           {"items", {{{"name", "File"}, {"kind", "string"}}}},
                           {"data", {{{"name", "a"}, {"values", {"MapData/Map000.mps"}}}}}});
    for (int t = 1; t < 16; ++t) systemTypes.push_back({{"name", "T" + std::to_string(t)}});
    systemTypes[14]["data"] = json::array({json::object()});
    return {{"basic", {{"title", "Reload"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                       {"bytes", {{"36", 3}}}}},
            {"commonEvents", commons},
            {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}}}}}},
            {"maps", {{{"id", 0}, {"width", 40}, {"height", 30}, {"events", events}}}},
            {"databases",
             {{"system", {{"types", systemTypes}}},
              {"user", {{"types", {{{"name", "U"}, {"items", {{{"name", "n"}}}}, {"data", {{{"name", "d"}, {"values", {10 * v}}}}}}}}}},
              {"variable",
               {{"types", {{{"name", "V"}, {"items", {{{"name", "n"}}}}, {"data", {{{"name", "d"}, {"values", {5}}}}}}}}}}}}};
}

class EditedDataTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zelk-edited-" + std::to_string(::getpid()));
        fs::remove_all(root);
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(Description(1), root.string(), &error)) << error;
        ASSERT_TRUE(game.Open(root));
    }
    void TearDown() override {
        game.Close();
        fs::remove_all(root);
    }
    fs::path root;
    testsupport::LoadedGame game;
};

TEST_F(EditedDataTest, TheReloadTakesTheEditedFilesAndKeepsTheGamesOwnState) {
    ASSERT_TRUE(PerformMapTransfer({0, 40, 30, 2}));
    Game_Map& map = GameMap();
    ASSERT_EQ(map.Events.size(), 1u);
    Game_Variables& vars = LiveVariables();
    EXPECT_EQ(vars.GetNumber(kUserCell), 10);
    vars.SetNumber(kVariableCell, 77);  // written by the game: kept
    CommonEventRunners().emplace_back(0);
    map.ScrollX = 1234;
    map.ScrollY = 567;

    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(Description(3), root.string(), &error)) << error;
    // The runtime installs the reload as the function keys' hook.
    ASSERT_TRUE(ReloadEditedDataHook);
    ReloadEditedDataHook();

    EXPECT_EQ(map.MapId, 0);
    EXPECT_EQ(map.Events.size(), 3u);
    EXPECT_EQ(map.ScrollX, 1234);
    EXPECT_EQ(map.ScrollY, 567);
    EXPECT_EQ(CommonEventTable().Size(), 3);
    EXPECT_EQ(CommonEventIdByName().count("C0v1"), 0u);
    EXPECT_EQ(CommonEventIdByName().at("C2v3"), 2);
    EXPECT_EQ(vars.commonSelfNumbers.size(), 3u);
    ASSERT_FALSE(GlobalTilesetTable().records.empty());
    EXPECT_EQ(GlobalTilesetTable().records[0].tileFlags.at(33), 3);
    EXPECT_EQ(map.PassageFlags.at(33), 3);
    EXPECT_EQ(vars.GetNumber(kUserCell), 30);
    EXPECT_EQ(vars.GetNumber(kVariableCell), 77);
    // The old runners are gone; the map's load made them anew from the new
    // table (its last event is parallel), and the reload asks for the refresh
    // that starts them: the next map update runs it, whether or not anything
    // else on the map runs a command.
    ASSERT_EQ(CommonEventRunners().size(), 1u);
    EXPECT_EQ(CommonEventRunners()[0].index, 2);
    EXPECT_TRUE(CommonEventRunners()[0].interpreters.empty());
    EXPECT_EQ(map.RefreshRequested, 1);
    map.Update();
    EXPECT_EQ(CommonEventRunners()[0].interpreters.size(), 1u) << "the parallel common event runs again";
}

// A reload that cannot read CommonEvent.dat keeps the table, but not the
// events imported from ".common" files: their file index is emptied, so the
// table goes back to what it held before the imports and a later import of
// the file reads it into the same place again.
TEST_F(EditedDataTest, AReloadWithoutACommonEventFileDropsTheImportsWithTheirIndex) {
    ASSERT_TRUE(PerformMapTransfer({0, 40, 30, 2}));
    Data_CommonEvent imported;
    imported.name = "Imported";
    const std::vector<uint8_t> bytes = SerializeCommonFile({imported, imported});
    ASSERT_TRUE(KitWriteFileAtomic("Data/Extra.common", std::string(bytes.begin(), bytes.end())));
    auto import = [] {
        // What the import command does with a file it has not read yet.
        const int k = CommonEventTable().Size();
        ASSERT_EQ(ImportCommonEventFile("Data/Extra.common", k), 2);
        CommonFileTable()[CommonFileKey("Data/Extra.common")] = k;
    };
    import();
    ASSERT_EQ(CommonEventTable().Size(), 3);
    fs::remove(root / "Data" / "BasicData" / "CommonEvent.dat");
    ReloadEditedDataHook();
    EXPECT_EQ(CommonEventTable().Size(), 1);
    EXPECT_TRUE(CommonFileTable().empty());
    EXPECT_EQ(CommonEventIdByName().count("Imported"), 0u);
    EXPECT_EQ(CommonEventIdByName().at("C0v1"), 0);
    import();
    EXPECT_EQ(CommonEventTable().Size(), 3) << "one copy of the file, in the place of the first import";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
