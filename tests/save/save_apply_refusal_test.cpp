// A live load whose apply passes the load's memory ceiling, after the running
// game was partly replaced, puts the running game back as it stood and is
// refused for memory: variables, map, player, pictures as before, and the game
// plays on.
#include "core/frame_update.h"
#include "data/save_file.h"
#include "map/game_map.h"
#include "map/map_chips.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/picture.h"
#include "save_fixture.h"
#include "support/headless_game.h"

namespace ZELK_TEST_FILE {

using savetest::Boxes;
using savetest::HasBox;
using savetest::SampleGame;

namespace {

struct Seen {
    int32_t number = 0;
    std::string text;
    int32_t mapId = 0;
    size_t events = 0;
    int x = 0, y = 0;
    double pictureX = 0;
    std::string pictureName;
    bool operator==(const Seen&) const = default;
};

Seen Look() {
    Seen s;
    s.number = LiveVariables().GetNumber(2000010);
    s.text = LiveVariables().GetString(3000002);
    s.mapId = GameMap().MapId;
    s.events = GameMap().Events.size();
    s.x = GamePlayer().X;
    s.y = GamePlayer().Y;
    if (Game_Picture* p = Pictures().Find(5)) {
        s.pictureX = p->xTarget;
        s.pictureName = p->fileName;
    }
    return s;
}

}  // namespace

// A save of a game with 1,000 events made at run time is loaded over a small
// game, with its apply allowed ever more memory, from none to what it takes:
// each load is refused at another point of its apply (the databases, the
// variables, the map and its made events, the game state, the player, the
// pictures) or goes ahead. A refused one leaves the game as it stood (the
// variables, the map and its events, the player's place, a picture), shows
// the memory box, and the game plays on.
TEST_F(SampleGame, ALiveLoadRefusedInItsApplyPutsTheRunningGameBack) {
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    for (int i = 0; i < 3; ++i) UpdateFrame();
    // The small game: other values, another place, a picture.
    SetState(6);
    GamePlayer().MoveTo(4, 2, 0);
    ShowPictureRange(5, 5, "CharaChip/npc.png", 1, 1, 120, 80, 1, 255, 0, 0, 100, 100, 0, 0, 0, 0, 0, 0);
    UpdateFrame();
    ASSERT_TRUE(SaveGame(2, "Save/SaveData"));
    // The large game.
    SetState(3);
    GamePlayer().MoveTo(2, 3, 0);
    for (int i = 0; i < 1000; ++i) {
        RuntimeEventRequest rq;
        rq.mapId = GameMap().MapId;
        rq.x = i % 10;
        rq.y = i / 10 % 10;
        rq.templateId = GameMap().Events.front()->Id;
        CreateRuntimeMapEvent(rq);
    }
    const size_t largeEvents = GameMap().Events.size();
    ASSERT_GE(largeEvents, size_t{1000});
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));

    int refused = 0, loaded = 0;
    for (int64_t limit = 0; limit <= (int64_t{64} << 20) && loaded < 2; limit += std::max<int64_t>(limit / 2, 8192)) {
        SCOPED_TRACE("apply limit " + std::to_string(limit));
        ASSERT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
        UpdateFrame();
        const Seen before = Look();
        ASSERT_EQ(before.number, 6);
        ASSERT_EQ(before.pictureName, "CharaChip/npc.png");
        ASSERT_LT(before.events, size_t{100});
        Boxes().clear();
        SaveCache().refusedReads.clear();
        SetSaveApplyLimitForTests(limit);
        const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
        SetSaveApplyLimitForTests(-1);
        ASSERT_EQ(RunState().runState, RUN_STATE_RUNNING) << "the game ended";
        if (result == 1) {
            ++loaded;
            EXPECT_EQ(LiveVariables().GetNumber(2000010), 3);
            EXPECT_EQ(GameMap().Events.size(), largeEvents);
            continue;
        }
        ++refused;
        EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box";
        EXPECT_TRUE(Look() == before) << "the running game changed";
        // The game plays on from where it stood.
        for (int i = 0; i < 3; ++i) UpdateFrame();
        EXPECT_TRUE(Look() == before) << "the running game changed in its frames";
        EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    }
    EXPECT_GT(refused, 5);
    EXPECT_GT(loaded, 0);
}

// A game whose saves leave the map's tiles out (system value 127 = 1) has
// changed a chip; a live load refused in its apply puts the game back with
// the changed chip, not the map file's.
TEST_F(SampleGame, ARefusedLiveLoadKeepsTheChipsTheGameChangedWhenSavesLeaveTilesOut) {
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    for (int i = 0; i < 3; ++i) UpdateFrame();
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    LiveGameState().value127 = 1;
    const int32_t fileChip = GameMap().MapData.layers[0][3][4];
    // A chip of the tileset's sheet (chip 32 on: cell value chip - 32).
    const int32_t chip = fileChip == 3 ? 2 : 3;
    SetMapChips(1, 3, 4, 1, 1, 32 + chip);
    ASSERT_EQ(GameMap().MapData.layers[0][3][4], chip);
    UpdateFrame();
    Boxes().clear();
    SetSaveApplyLimitForTests(0);
    const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
    SetSaveApplyLimitForTests(-1);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(HasBox("メモリが不足"));
    for (int i = 0; i < 3; ++i) UpdateFrame();
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    EXPECT_EQ(GameMap().MapData.layers[0][3][4], chip) << "the chip the game wrote is gone";
    EXPECT_EQ(LiveGameState().value127, 1);
}

}  // namespace ZELK_TEST_FILE
