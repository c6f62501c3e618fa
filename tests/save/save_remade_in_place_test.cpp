// A game on a map whose file holds more events than can be made at run time
// remakes every one of them in place, saves and loads its save: the save is
// its own and loads, while a save holding events made where no new event and
// no event of the map file could stand is refused as damaged.
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/frame_update.h"
#include "data/save_file.h"
#include "map/game_map.h"
#include "map/scene.h"
#include "save_fixture.h"
#include "support/headless_game.h"

namespace ZELK_TEST_FILE {

using savetest::Boxes;
using savetest::SampleGame;

namespace {

// Writes the sample game again with `events` plain events on its first map.
void RewriteWithEvents(const std::filesystem::path& root, int events) {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
    desc["commonEvents"] = nlohmann::json::array();
    nlohmann::json list = nlohmann::json::array();
    for (int id = 0; id < events; ++id)
        list.push_back({{"id", id}, {"name", "E" + std::to_string(id)}, {"x", id % 20}, {"y", id / 20 % 15},
                        {"pages", nlohmann::json::array({{{"start", 0}, {"commands", nlohmann::json::array()}}})}});
    desc["maps"][0]["events"] = list;
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, root.string(), &error)) << error;
}

}  // namespace

struct RemadeCase {
    const char* name;
    int fileEvents;      // events of the map file when the save is made
    int fileEventsLoad;  // events of the map file when it is loaded
    bool loads;
    bool dropSystemDatabase = false;  // the system database's files are gone when it is loaded
    friend void PrintTo(const RemadeCase& c, std::ostream* os) { *os << c.name; }
};

class RemadeInPlace : public SampleGame, public testing::WithParamInterface<RemadeCase> {};

TEST_P(RemadeInPlace, SaveLoadsWhereItsMapFileHoldsItsEvents) {
    const RemadeCase& c = GetParam();
    ShutdownGlobals();
    RewriteWithEvents(root, c.fileEvents);
    InitGlobals();
    ASSERT_TRUE(LoadStartupData());
    SaveHooks().box = [](bool, const std::string& a, const std::string& b, const std::string& d) {
        Boxes().push_back({a, b, d});
    };
    SaveHooks().usableMemory = [] { return uint64_t{0}; };
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    for (int i = 0; i < 3; ++i) UpdateFrame();
    ASSERT_EQ(GameMap().Events.size(), static_cast<size_t>(c.fileEvents));
    // Every event of the map file remade in place over itself.
    for (int id = 0; id < c.fileEvents; ++id) {
        RuntimeEventRequest rq;
        rq.mapId = GameMap().MapId;
        rq.id = id;
        rq.x = id % 20;
        rq.y = id / 20 % 15;
        ASSERT_EQ(CreateRuntimeMapEvent(rq).rfind("<<Error>>", 0), std::string::npos) << id;
    }
    ASSERT_EQ(GameMap().Events.size(), static_cast<size_t>(c.fileEvents));
    ASSERT_EQ(GameMap().Events.back()->EventExtraSaved, 1);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::string path = BuildSavePath(1, "Save/SaveData");
    if (c.fileEventsLoad != c.fileEvents) {
        ShutdownGlobals();
        RewriteWithEvents(root, c.fileEventsLoad);
        InitGlobals();
        ASSERT_TRUE(LoadStartupData());
        SaveHooks().box = [](bool, const std::string& a, const std::string& b, const std::string& d) {
            Boxes().push_back({a, b, d});
        };
        SaveHooks().usableMemory = [] { return uint64_t{0}; };
        for (int i = 0; i < 3; ++i) UpdateFrame();
    }
    if (c.dropSystemDatabase)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.path().filename().string().rfind("SysDataBase", 0) == 0) std::filesystem::remove(entry.path());
    const size_t eventsBefore = GameMap().Events.size();
    const int runStateBefore = RunState().runState;
    Boxes().clear();
    const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
    if (c.loads) {
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(std::filesystem::exists(path)) << "the save was put aside";
        EXPECT_EQ(GameMap().Events.size(), static_cast<size_t>(c.fileEvents));
        EXPECT_EQ(GameMap().Events.back()->EventExtraSaved, 1);
        UpdateFrame();
        EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(std::filesystem::exists(path)) << "the damaged save stayed under its name";
        // Refused before anything changed: the game plays on as it stood.
        EXPECT_EQ(GameMap().Events.size(), eventsBefore);
        UpdateFrame();
        EXPECT_EQ(RunState().runState, runStateBefore);
        EXPECT_EQ(GameMap().Events.size(), eventsBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, RemadeInPlace,
    testing::Values(RemadeCase{"TenThousandAndFive", 10005, 10005, true},
                    RemadeCase{"FewerThanTheLimit", 200, 200, true},
                    // The file lost its last events: the events remade past the
                    // limit stand on nothing the file holds.
                    RemadeCase{"FileShrankBelowThem", 10005, 10002, false},
                    // The game's map table is gone with its file: the loaded
                    // game would stand on no map file at all.
                    RemadeCase{"NoMapTableToStandOn", 10005, 10005, false, true}),
    [](const testing::TestParamInfo<RemadeCase>& info) { return std::string(info.param.name); });

}  // namespace ZELK_TEST_FILE
