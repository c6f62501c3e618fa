// Transfers between two maps of a written game folder: a transfer to another
// map lets go of the images cached for the map it leaves, so character images
// do not pile up map after map; a transfer within the map keeps them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/globals.h"
#include "core/loader.h"
#include "data/file_access.h"
#include "data/run_state.h"
#include "gamewriter/gamewriter.h"
#include "support/headless_game.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "map/map_host.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class TransferTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zelk-transfer-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        auto map = [](int id, const std::string& graphic) {
            json page = {{"graphicName", graphic}};
            return json{{"id", id},
                        {"width", 8},
                        {"height", 6},
                        {"events", {{{"id", 1}, {"name", "N"}, {"x", 3}, {"y", 3}, {"pages", {page}}}}}};
        };
        json systemTypes = json::array();
        systemTypes.push_back({{"name", "Maps"},
                               {"items", {{{"name", "File"}, {"kind", "string"}}}},
                               {"data", {{{"name", "a"}, {"values", {"MapData/Map000.mps"}}},
                                         {{"name", "b"}, {"values", {"MapData/Map001.mps"}}}}}});
        for (int t = 1; t < 16; ++t) systemTypes.push_back({{"name", "T" + std::to_string(t)}});
        json d = {{"basic", {{"title", "Transfer"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", {{"36", 3}}}}},
                  {"maps", {map(0, "CharaChip/first.png"), map(1, "CharaChip/second.png")}},
                  {"databases", {{"system", {{"types", systemTypes}}}}}};
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(d, root.string(), &error)) << error;
        const std::vector<uint8_t> rgba(48 * 64 * 4, 200);
        for (const char* name : {"first", "second"})
            ASSERT_TRUE(gamewriter::WriteFileBytes((root / "Data" / "CharaChip" / (std::string(name) + ".png")).string(),
                                                   gamewriter::EncodePng(48, 64, rgba)));
        ASSERT_TRUE(game.Open(root));
    }
    void TearDown() override {
        game.Close();
        fs::remove_all(root);
    }
    // Whether either image cache holds an entry whose name contains `part`.
    static bool Cached(const std::string& part) {
        for (bool premultiplied : {false, true})
            for (const auto& [name, index] : GraphicCache(premultiplied).index)
                if (name.find(part) != std::string::npos) return true;
        return false;
    }
    fs::path root;
    testsupport::LoadedGame game;
};

TEST_F(TransferTest, ATransferToAnotherMapReleasesTheImagesOfTheMapItLeaves) {
    ASSERT_TRUE(PerformMapTransfer({0, 4, 4, 2}));
    EXPECT_TRUE(Cached("first.png"));
    // Within the map: nothing is reloaded or released.
    ASSERT_TRUE(PerformMapTransfer({0, 6, 4, 2}));
    EXPECT_TRUE(Cached("first.png"));
    ASSERT_TRUE(PerformMapTransfer({1, 4, 4, 2}));
    EXPECT_EQ(GameMap().MapId, 1);
    EXPECT_FALSE(Cached("first.png"));
    EXPECT_TRUE(Cached("second.png"));
    // And back: only the first map's image again.
    ASSERT_TRUE(PerformMapTransfer({0, 4, 4, 2}));
    EXPECT_TRUE(Cached("first.png"));
    EXPECT_FALSE(Cached("second.png"));
}

TEST_F(TransferTest, ATransferToAnotherMapReleasesTheLoadedSoundsFirst) {
    static int releases;
    static int mapWhenReleased;
    releases = 0;
    mapWhenReleased = -2;
    MapHost& host = GetMapHost();
    const MapHost saved = host;
    host.releaseLoadedSounds = [] {
        ++releases;
        mapWhenReleased = GameMap().MapId;
    };
    ASSERT_TRUE(PerformMapTransfer({0, 4, 4, 2}));
    const int first = releases;
    ASSERT_TRUE(PerformMapTransfer({0, 6, 4, 2}));
    EXPECT_EQ(releases, first) << "a move within the map keeps the sounds";
    ASSERT_TRUE(PerformMapTransfer({1, 4, 4, 2}));
    EXPECT_EQ(releases, first + 1);
    EXPECT_EQ(mapWhenReleased, 0) << "released before the next map is loaded";
    host = saved;
}

}  // namespace

// A transfer within the map keeps the scene's sprites and only places the
// player and puts the walking pose back; a transfer to another map builds the
// sprites anew.
TEST_F(TransferTest, ATransferWithinTheMapKeepsTheSprites) {
    ASSERT_TRUE(PerformMapTransfer({0, 1, 1, 2}));
    ASSERT_EQ(MapScene().EventSprites.size(), 1u);
    const Game_CharacterSprite* eventSprite = MapScene().EventSprites[0].get();
    const Game_CharacterSprite* playerSprite = MapScene().PlayerSprite.get();
    Game_Player& p = GamePlayer();
    p.Pattern = static_cast<int16_t>(p.StopPattern + 1);
    p.DirectionBeforeEvent = 6;
    ASSERT_TRUE(PerformMapTransfer({0, 14, 10, 2}));  // half-tiles: tile (7, 5), the far corner
    EXPECT_EQ(p.X, 14);
    EXPECT_EQ(p.Y, 10);
    EXPECT_EQ(p.Pattern, p.StopPattern);
    EXPECT_EQ(p.DirectionBeforeEvent, 0);
    EXPECT_EQ(MapScene().EventSprites[0].get(), eventSprite);
    EXPECT_EQ(MapScene().PlayerSprite.get(), playerSprite);
    ASSERT_TRUE(PerformMapTransfer({1, 2, 2, 2}));
    EXPECT_NE(MapScene().PlayerSprite.get(), playerSprite);
    EXPECT_EQ(MapScene().EventSprites.size(), 1u);
}

}  // namespace ZELK_TEST_FILE
