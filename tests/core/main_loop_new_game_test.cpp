// The start phase after the first game (return to the title, F12, a replay):
// the saved parts of the game go back to what start-up loaded, the session's
// data stays; a replay starts from its recorded seed; the game's random
// generator is the Park-Miller generator and is deterministic on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/main_loop.h"
#include "input/replay.h"
#include "data/run_state.h"
#include "base/services.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "core/loader.h"
#include "data/system_vars.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "data/save_cache.h"
#include "data/xy_arrays.h"
#include "gamewriter/gamewriter.h"
#include "interp/interp_standin.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/masks.h"
#include "media/picture.h"
#include "media/sound_manager.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kVar0 = 2000000;         // normal variable 0
constexpr int kString0 = 3000000;      // string variable 0
constexpr int kVarDbHp = 1100000000;   // variable database type 0, data 0, item 0

class NewGameTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("zelk-newgame-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        keptFolder_ = GameFolder();
        SetDataMessageBoxHook([](const std::string&, const std::string&) {});
        json description = json::parse(R"({
          "basic": {"title": "New game", "dataVersion": 358, "screenWidth": 320, "screenHeight": 240,
                    "start": {"map": 3, "x": 4, "y": 5, "direction": 8}},
          "commonEvents": [{"name": "A"}, {"name": "B"}],
          "databases": {
            "variable": {"types": [{"name": "Party",
              "items": [{"name": "hp", "default": 1}, {"name": "who", "kind": "string"}],
              "data": [{"name": "hero", "values": [30, "Al"]}]}]},
            "user": {"types": [{"name": "Items", "items": [{"name": "price"}],
              "data": [{"name": "herb", "values": [10]}]}]}
          }
        })");
        // Sixteen or more system types size the variable tables: type 14 the
        // normal variables.
        json systemTypes = json::array();
        for (int t = 0; t < 24; ++t) systemTypes.push_back({{"name", "T" + std::to_string(t)}});
        systemTypes[14]["data"] = json::array({json::object(), json::object(), json::object()});
        description["databases"]["system"] = {{"types", systemTypes}};
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(description, root_.string(), &error)) << error;
        InitGlobals();
        ASSERT_TRUE(SetGameFolder(root_.string()));
        ASSERT_TRUE(LoadStartupData());
    }
    void TearDown() override {
        MainInterpreterHook = nullptr;
        AfterFrameUpdateHook = nullptr;
        ReplayPlaying = ReplayFinished = false;
        SystemResetKind = 0;
        ShutdownGlobals();
        SetDataMessageBoxHook(nullptr);
        if (!keptFolder_.empty()) SetGameFolder(keptFolder_);
        fs::remove_all(root_);
    }
    static bool StartHeadless(int frames) {
        kit::KitOptions options;
        options.headless = true;
        options.frames = frames;
        return KitInit(options);
    }

    fs::path root_;
    std::string keptFolder_;
};

TEST_F(NewGameTest, ReturnToTitleResetsTheSavedPartsAndKeepsTheSessionData) {
    ASSERT_TRUE(StartHeadless(4));
    struct Seen {
        int var0, hp, userPrice, musicPan, mapId, playerX, playerY, resetKind;
        std::string string0, who;
        bool textMapEmpty;
        size_t selfCount;
    };
    std::vector<Seen> seen;
    int frame = 0;
    MainInterpreterHook = [&] {
        Game_Variables& v = LiveVariables();
        seen.push_back({v.GetNumber(kVar0), v.GetNumber(kVarDbHp), UserDatabase().ReadNumber(0, 0, 0),
                        LiveGameState().musicPan, GameMap().MapId, GamePlayer().X, GamePlayer().Y,
                        SystemResetKind, v.GetString(kString0), VariableDatabase().ReadString(0, 0, 1),
                        GlobalTextMap.empty(), v.commonSelfNumbers.size()});
        if (++frame != 2) return;
        // The first game changes what a save would carry, moves away, writes a
        // user-database cell (not saved), then returns to the title.
        v.SetNumber(kVar0, 55);
        v.SetString(kString0, "kept?");
        v.SetNumber(kVarDbHp, 99);
        VariableDatabase().WriteString(0, 0, 1, "Bo");
        UserDatabase().WriteNumber(0, 0, 0, 77);
        LiveGameState().musicPan = 40;
        GlobalTextMap["k"] = "v";
        v.commonSelfNumbers[1][3] = 8;
        Game_RunState& rs = RunState();
        rs.transferPending = 1;
        rs.transferMapId = 9;
        rs.transferX = 1;
        rs.transferY = 1;
        rs.cursorClipMode = 0;  // the player's F9 choice
        SystemResetKind = 2;
        rs.runState = RUN_STATE_START;
    };
    RunState().runState = RUN_STATE_START;
    RunPhases();
    KitShutdown();

    ASSERT_EQ(seen.size(), 4u);
    // First game, first frame: what start-up loaded, at the start position.
    EXPECT_EQ(seen[0].var0, 0);
    EXPECT_EQ(seen[0].hp, 30);
    EXPECT_EQ(seen[0].mapId, 3);
    EXPECT_EQ(seen[0].playerX, 8);  // half-tiles: the start is given in tiles
    EXPECT_EQ(seen[0].playerY, 10);
    // The second game starts afresh at the start position ...
    const Seen& again = seen[2];
    EXPECT_EQ(again.var0, 0);
    EXPECT_EQ(again.string0, "");
    EXPECT_EQ(again.hp, 30);
    EXPECT_EQ(again.who, "Al");
    EXPECT_EQ(again.musicPan, 0);
    EXPECT_TRUE(again.textMapEmpty);
    EXPECT_EQ(again.mapId, 3);
    EXPECT_EQ(again.playerX, 8);
    EXPECT_EQ(again.playerY, 10);
    EXPECT_EQ(again.selfCount, 2u);
    EXPECT_EQ(LiveVariables().GetNumber(15000103), 0);  // common event 1, self 3
    // ... and keeps the session: the user database, the reset kind the game
    // reads, the player's function-key choice.
    EXPECT_EQ(again.userPrice, 77);
    EXPECT_EQ(again.resetKind, 2);
    EXPECT_EQ(RunState().cursorClipMode, 0);
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
}

// A replay's end returns to the start phase before the loop's own end lets go
// of the sounds; the new game still starts as every other does: without the
// old game's pictures, XY arrays, masks and sounds.
TEST_F(NewGameTest, AReplayEndStartsTheNewGameWithoutWhatTheOldOneHad) {
    ASSERT_TRUE(StartHeadless(4));
    struct Seen {
        size_t pictures;
        bool xyArray;
        int music;
        size_t maskEntries;
    };
    std::vector<Seen> seen;
    MainInterpreterHook = [&] {
        seen.push_back({Pictures().pictures.size(), XyArrayExists(1), CurrentBgmId, MaskHistory().entries.size()});
        if (seen.size() != 2) return;
        Game_Picture shown;
        shown.number = 1;
        shown.erased = 0;
        shown.notShown = 0;
        Pictures().pictures.push_back(shown);
        SetXyArrayValue(1, 0, 0, 77);
        RecordMaskCommand(1, 0, 0, 1, "Mask/m.png");
        CurrentBgmId = 3;  // as if row 3 played
        // The record has run out: the next turn of the loop ends the replay.
        ReplayPlaying = true;
        ReplayFinished = true;
    };
    RunState().runState = RUN_STATE_START;
    RunPhases();
    KitShutdown();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(ReplayPlaying);
    EXPECT_EQ(seen[2].pictures, 0u);
    EXPECT_FALSE(seen[2].xyArray);
    EXPECT_EQ(seen[2].music, -1);
    EXPECT_EQ(seen[2].maskEntries, 0u);
}

// A live load lets go of the screen captures of the game it replaces, as a new
// game does with the old game state.
TEST_F(NewGameTest, ALiveLoadLetsGoOfTheOldGamesScreenCaptures) {
    ASSERT_TRUE(StartHeadless(1));
    RunPhaseTable table;
    RunState().runState = RUN_STATE_START;
    table.Dispatch();
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    ASSERT_EQ(LiveGameState().CaptureScreen(1), 1);
    ASSERT_NE(LiveGameState().captures[0].graph, -1);
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(LiveGameState().captures[0].graph, -1);
    EXPECT_EQ(LiveGameState().captures[0].softImage, -1);
    KitShutdown();
}

TEST_F(NewGameTest, FirstEntryKeepsWhatStartUpPrepared) {
    LiveVariables().SetNumber(kVar0, 12);  // as if start-up had set it
    LiveGameState().musicPan = 7;
    RunPhaseTable table;
    RunState().runState = RUN_STATE_START;
    table.Dispatch();
    EXPECT_EQ(LiveVariables().GetNumber(kVar0), 12);
    EXPECT_EQ(LiveGameState().musicPan, 7);
    RunState().runState = RUN_STATE_START;
    table.Dispatch();
    EXPECT_EQ(LiveVariables().GetNumber(kVar0), 0);
    EXPECT_EQ(LiveGameState().musicPan, 0);
}

TEST_F(NewGameTest, DamagedVariableDatabaseOnReturnKeepsTheRunningOne) {
    RunPhaseTable table;
    RunState().runState = RUN_STATE_START;
    table.Dispatch();
    LiveVariables().SetNumber(kVarDbHp, 44);
    {
        std::FILE* f = std::fopen((root_ / "Data/BasicData/CDataBase.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("garbage", f);
        std::fclose(f);
    }
    RunState().runState = RUN_STATE_START;
    table.Dispatch();
    EXPECT_EQ(VariableDatabase().TypeCount(), 1);
    EXPECT_EQ(LiveVariables().GetNumber(kVarDbHp), 44);
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
}

TEST_F(NewGameTest, ReplayStartsFromItsRecordedSeed) {
    Game_Replay record;
    record.ReleaseReplayBuffers();
    record.Append(250, 123456);
    record.Append(10, 0);
    StartReplayPlayback(record);
    RunPhaseTable table;
    RunState().runState = RUN_STATE_START;
    table.Dispatch();
    EXPECT_EQ(GameRandom(1, 0), 123456u);
    EXPECT_EQ(varenv::Random(1), 123456);
}

// The random variables of a headless run: the generator's first seed is the
// virtual clock's tick, so two runs draw the same numbers.
std::vector<int> HeadlessRandomDraws() {
    InitGlobals();
    kit::KitOptions options;
    options.headless = true;
    options.frames = 3;
    EXPECT_TRUE(KitInit(options));
    ResetGameRandom();  // as start-up does once the clock runs
    std::vector<int> draws;
    MainInterpreterHook = [&draws] {
        draws.push_back(varenv::Random(1));
        for (int i = 0; i < 4; ++i) draws.push_back(LiveVariables().GetNumber(8000099));
    };
    RunState().runState = RUN_STATE_START;
    RunPhases();
    MainInterpreterHook = nullptr;
    KitShutdown();
    return draws;
}

TEST_F(NewGameTest, RandomVariablesAreDeterministicOnTheVirtualClock) {
    const std::vector<int> a = HeadlessRandomDraws();
    const std::vector<int> b = HeadlessRandomDraws();
    ASSERT_EQ(a.size(), 15u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], 0);
    for (int v : a) EXPECT_GE(v, 0);
}

TEST_F(NewGameTest, RandomBindingFollowsTheGameGenerator) {
    // Mode 2 seeds and answers the seed, mode 1 reads it, mode 0 steps the
    // Park-Miller sequence (16807 modulo 2^31 - 1), as GameRandom does.
    EXPECT_EQ(varenv::Random(2, 1), 1);
    EXPECT_EQ(GameRandom(1, 0), 1u);
    EXPECT_EQ(varenv::Random(0), 16807);
    EXPECT_EQ(varenv::Random(0), 282475249);
    EXPECT_EQ(varenv::Random(1), 282475249);
    EXPECT_EQ(GameRandom(0, 0), 1622650073u);
    EXPECT_EQ(varenv::Random(1), 1622650073);
    // The seed travels as an int: a saved negative value is the same bit pattern.
    EXPECT_EQ(varenv::Random(2, -5), -5);
    EXPECT_EQ(GameRandom(1, 0), 0xFFFFFFFBu);
    // System variable 110 reads and sets the same seed.
    LiveVariables().SetSystemVariable(110, 777);
    EXPECT_EQ(GameRandom(1, 0), 777u);
    EXPECT_EQ(LiveVariables().GetSystemVariable(110), 777);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
