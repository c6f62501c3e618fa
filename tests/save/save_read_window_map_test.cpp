// Saves whose map block is larger than the reading window: the block's bytes
// are kept while it is read (through several refills of the window) and
// carried by the snapshot and into a live load unchanged.
#include <gtest/gtest.h>

#include <random>

#include "map/game_map.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

using namespace savetest;
namespace fs = std::filesystem;

namespace {
// Gives the running map w × h cells on three layers, drawn from `seed`.
void FillMap(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Data_Map& m = GameMap().MapData;
    m.header.width = w;
    m.header.height = h;
    m.layerCount = 3;
    m.layers.assign(3, std::vector<std::vector<int32_t>>(static_cast<size_t>(w), std::vector<int32_t>(static_cast<size_t>(h))));
    for (auto& layer : m.layers)
        for (auto& column : layer)
            for (int32_t& cell : column) cell = static_cast<int32_t>(rng() % 5000);
}
}  // namespace

TEST_F(SampleGame, AMapBlockLargerThanTheWindowIsKeptWholeByReadsAndLoads) {
    ASSERT_TRUE(GameMap().Load(0));
    // 3 × 300 × 250 cells: 900 KB of map block, several windows.
    FillMap(300, 250, 3);
    const auto layers = GameMap().MapData.layers;
    SetState(5);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    SaveCache().Clear();

    // A read that keeps the snapshot, then a write into it: the file is
    // written again from the snapshot's map bytes.
    EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 5);
    WriteSaveFileNumber(1, 2000011, 77, "Save/SaveData");
    ASSERT_TRUE(FlushPendingSaves());
    EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? "" : Boxes()[0].l1);

    // The running game moves on, then loads the file written from the snapshot.
    ASSERT_TRUE(GameMap().Load(1));
    SetState(6);
    SaveCache().Clear();
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? "" : Boxes()[0].l1);
    EXPECT_EQ(GameMap().MapId, 0);
    EXPECT_EQ(GameMap().MapData.header.width, 300);
    EXPECT_EQ(GameMap().MapData.header.height, 250);
    EXPECT_TRUE(GameMap().MapData.layers == layers);
    EXPECT_EQ(LiveVariables().GetNumber(2000011), 77);
}

}  // namespace ZELK_TEST_FILE
