// A live load whose apply passes the load's memory ceiling, after the running
// game was partly replaced, puts the running game back as it stood and is
// refused for memory: variables, map, player, pictures as before, and the game
// plays on.
#include <fstream>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/frame_update.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "core/save_link.h"
#include "core/main_loop.h"
#include "core/function_keys.h"
#include "data/save_blocks.h"
#include "data/save_file.h"
#include "interp/interp_standin.h"
#include "map/game_map.h"
#include "map/map_chips.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/picture.h"
#include "media/sound_manager.h"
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

// The sample game with two parallel runs that count their starts and their
// frames (a map event: V6 and V3; a common event: V7 and V5) and an auto-run
// common event "Loader" that, while V4 is 0, adds 1 to V1, loads slot 1, adds
// 1 to V2 and sets V4 := 1. Started, played three frames and saved to slot 1
// (V4 = 1 there).
void StartCountingGame(const std::filesystem::path& root) {
    ShutdownGlobals();
    {
        std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
        nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
        auto cmd = [](int code, std::vector<int32_t> args, int indent = 0) {
            return nlohmann::json{{"code", code}, {"args", args}, {"indent", indent}};
        };
        const int32_t add = 1 << 8;
        // A parallel run that counts its starts in `starts`, then frames in
        // `frames` in a loop with a wait: a run started again counts a start.
        auto counting = [&](int32_t starts, int32_t frames) {
            return nlohmann::json::array({cmd(121, {starts, 1, 0, add}), cmd(170, {}),
                                          cmd(121, {frames, 1, 0, add}, 1), cmd(180, {1}, 1), cmd(498, {})});
        };
        // Runs while V4 is 0, and sets it to 1 at its end.
        desc["commonEvents"] = nlohmann::json::array(
            {{{"name", "Loader"}, {"startKind", 1}, {"conditionVar", 2000004}, {"comparison", 2},
              {"conditionValue", 0},
              {"commands", nlohmann::json::array({cmd(121, {2000001, 1, 0, add}), cmd(220, {1, 1}),
                                                  cmd(121, {2000002, 1, 0, add}), cmd(121, {2000004, 1, 0, 0})})}},
             {{"name", "Ticker"}, {"startKind", 3}, {"commands", counting(2000007, 2000005)}}});
        nlohmann::json events = nlohmann::json::array();
        events.push_back(
            {{"id", 0}, {"name", "Counter"}, {"x", 2}, {"y", 1},
             {"pages", nlohmann::json::array(
                           {{{"start", 2}, {"commands", counting(2000006, 2000003)}}})}});
        desc["maps"][0]["events"] = events;
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, root.string(), &error)) << error;
    }
    InitGlobals();
    ASSERT_TRUE(LoadStartupData());
    UiLanguage = 0;  // boxes in their key texts
    SaveHooks().box = [](bool, const std::string& a, const std::string& b, const std::string& d) {
        Boxes().push_back({a, b, d});
    };
    SaveHooks().usableMemory = [] { return uint64_t{0}; };
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    // As the player's start does: the main interpreter takes the loaded
    // table's auto-run common events.
    StartMainInterpreter();
    // The save to load: V4 = 1 there, so its loader would not run again.
    LiveVariables().SetNumber(2000004, 1);
    for (int i = 0; i < 3; ++i) UpdateFrame();
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
}

// An auto-run common event adds 1 to V1, loads slot 1 and adds 1 to V2; a
// parallel map event counts frames in V3 (its starts in V6), a parallel
// common event in V5 (its starts in V7). The load fails in its apply, once
// past the ceiling and once as an allocation the system refuses. Either way
// the game goes on as after a load that found no file: the loading event after
// its load command (V1 = 1, V2 = 1: its first line did not run again), the
// parallel ones where they were (their counts keep rising from where they
// stood, and neither starts again), one
// memory box, the game running.
TEST_F(SampleGame, ALiveLoadRefusedInItsApplyLetsEveryInterpreterGoOn) {
    struct Refusal {
        const char* name;
        std::function<void(bool)> arm;
    };
    const Refusal refusals[] = {
        {"past the ceiling", [](bool on) { SetSaveApplyLimitForTests(on ? 0 : -1); }},
        {"the system's allocation", [](bool on) { SetSaveApplyFailureForTests(on); }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        StartCountingGame(root);
        // The counter runs on its own for a while, then the loader starts.
        for (int i = 0; i < 5; ++i) UpdateFrame();
        const int32_t counted = LiveVariables().GetNumber(2000003);
        ASSERT_GT(counted, 3);
        LiveVariables().SetNumber(2000001, 0);
        LiveVariables().SetNumber(2000004, 0);
        Boxes().clear();
        refusal.arm(true);
        int32_t last = counted;
        const int32_t firstTick = LiveVariables().GetNumber(2000005);
        int32_t lastTick = firstTick;
        ASSERT_GT(firstTick, 3);
        bool rose = true, ticked = true;
        for (int frame = 0; frame < 8; ++frame) {
            UpdateFrame();
            const int32_t count = LiveVariables().GetNumber(2000003);
            const int32_t tick = LiveVariables().GetNumber(2000005);
            if (count <= last) rose = false;
            // (The frame of the load asks for the rebuild before the runners'
            // turn: they skip that one frame, as at any load.)
            if (tick < lastTick) ticked = false;
            last = count;
            lastTick = tick;
        }
        refusal.arm(false);
        EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
        EXPECT_EQ(LiveVariables().GetNumber(2000001), 1) << "the loading event ran again from its first line";
        EXPECT_EQ(LiveVariables().GetNumber(2000002), 1) << "the loading event did not go on after its load";
        EXPECT_EQ(LiveVariables().GetNumber(2000004), 1);
        size_t memoryBoxes = 0;
        for (const auto& b : Boxes())
            if (b.l1.find("メモリが不足") != std::string::npos) ++memoryBoxes;
        EXPECT_EQ(memoryBoxes, size_t{1});
        EXPECT_TRUE(rose) << "the parallel event's count stopped or started again";
        EXPECT_TRUE(ticked && lastTick >= firstTick + 6) << "the parallel common event's count stopped or started again";
        EXPECT_EQ(LiveVariables().GetNumber(2000006), 1) << "the parallel event started again";
        EXPECT_EQ(LiveVariables().GetNumber(2000007), 1) << "the parallel common event started again";
    }
}

// A test-play reload (F11) or a new game (F12) made while a refused load's
// memory box waits, before the rebuild that hands the kept runs back: the
// reload starts every run afresh from the reloaded data, and the new game
// keeps nothing of the old one's runs (before, the reload's events went on
// with the old runs, and the new game's next refused load was handed them).
TEST_F(SampleGame, AReloadOrANewGameBeforeARefusedLoadsRebuildStartsItsRunsAfresh) {
    for (const bool newGame : {false, true}) {
        SCOPED_TRACE(newGame ? "F12" : "F11");
        StartCountingGame(root);
        for (int i = 0; i < 5; ++i) UpdateFrame();
        LiveVariables().SetNumber(2000004, 0);
        SetSaveApplyLimitForTests(0);
        UpdateFrame();  // the loader's load is refused in its apply
        SetSaveApplyLimitForTests(-1);
        ASSERT_TRUE(InterpretersKeptForRebuild());
        LiveVariables().SetNumber(2000004, 1);
        if (newGame) {
            RunState().runState = RUN_STATE_START;
            RunPhaseTable table;
            RunStartPhase(table);
            EXPECT_FALSE(InterpretersKeptForRebuild()) << "the new game holds the old game's runs";
        } else {
            // As the function keys carry out the reload after the frame.
            ReloadEditedDataHook();
            RunState().rebuildRequested = 1;
            RunState().editedDataReloaded = 1;
            for (int i = 0; i < 4; ++i) UpdateFrame();
            EXPECT_EQ(LiveVariables().GetNumber(2000006), 2) << "the map event's run went on with the old data";
            EXPECT_EQ(LiveVariables().GetNumber(2000007), 2) << "the common event's run went on with the old data";
            EXPECT_FALSE(InterpretersKeptForRebuild());
        }
        EXPECT_NE(RunState().runState, RUN_STATE_END);
    }
}

// A block whose apply stops partway (its bytes, read again into the running
// game, do not hold where the check before the load found them sound) leaves
// the game half replaced: the game before the load is put back, the save is
// refused as damaged (put aside), and the game plays on.
TEST_F(SampleGame, ALiveLoadWhoseBlockStopsInItsApplyPutsTheRunningGameBack) {
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    for (int i = 0; i < 3; ++i) UpdateFrame();
    SetState(6);
    GamePlayer().MoveTo(4, 2, 0);
    UpdateFrame();
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    SetState(3);
    GamePlayer().MoveTo(2, 3, 0);
    UpdateFrame();
    const Seen before = Look();
    // The map block's apply runs, then says it stopped partway (once: the
    // put-back applies the same block).
    const SaveBlockHandlers kept = *FindSaveBlock(SaveBlockId::Map);
    SaveBlockHandlers failing = kept;
    auto once = std::make_shared<bool>(true);
    failing.apply = [apply = kept.apply, once](SavePart& part) {
        apply(part);
        if (*once) MarkSaveApplyFailed();
        *once = false;
    };
    RegisterSaveBlock(SaveBlockId::Map, failing);
    Boxes().clear();
    const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
    RegisterSaveBlock(SaveBlockId::Map, kept);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(*once) << "the block was not applied";
    EXPECT_FALSE(std::filesystem::exists(SavePath(1))) << "the save stayed under its name";
    EXPECT_TRUE(Look() == before) << "the running game changed";
    for (int i = 0; i < 3; ++i) UpdateFrame();
    EXPECT_TRUE(Look() == before) << "the running game changed in its frames";
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
}

}  // namespace ZELK_TEST_FILE

namespace ZELK_TEST_FILE {

namespace {

// The sample game started and saved into slot 1 after three frames.
void StartAndSave() {
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    for (int i = 0; i < 3; ++i) UpdateFrame();
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
}

// Slot 1 loaded live with the system refusing an allocation once the loaded
// map is in: the load is refused in its apply and the running game put back.
// True when it was, with the memory box.
bool RefuseALiveLoad() {
    Boxes().clear();
    SetSaveApplyFailureForTests(true);
    const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
    SetSaveApplyFailureForTests(false);
    return result == 0 && HasBox("メモリが不足");
}

}  // namespace

// The information title the player chose with F8 stays as it is after a live
// load refused in its apply; a load that stays turns it off, as the load of a
// game does outside test play.
TEST_F(SampleGame, ALiveLoadRefusedInItsApplyKeepsTheInformationTitle) {
    ASSERT_NO_FATAL_FAILURE(StartAndSave());
    RunState().infoDisplayMode = 1;
    ASSERT_TRUE(RefuseALiveLoad());
    EXPECT_EQ(RunState().infoDisplayMode, 1);
    SaveCache().refusedReads.clear();
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(RunState().infoDisplayMode, -10);
}

// A live load refused in its apply leaves the music and a background sound
// playing as they were: the same sounds, not faded out and not started again
// with a fade by the rebuild that follows.
TEST_F(SampleGame, ALiveLoadRefusedInItsApplyLeavesTheSoundsPlaying) {
    ASSERT_NO_FATAL_FAILURE(StartAndSave());
    Game_SoundManager& sm = SoundManager();
    const int row = sm.PlayFile(SOUND_BGM, 0, 0, 100, 100, 0, 0, 0, "BGM/theme.ogg");
    if (row != -10) sm.Play({SOUND_BGM, row, 0, 0, 0, 0});
    for (int i = 0; i < 3; ++i) UpdateFrame();
    const int32_t music = sm.bgm.currentHandle;
    const int32_t musicId = CurrentBgmId;
    ASSERT_NE(music, 0) << "no music plays";
    ASSERT_EQ(sm.bgm.fadeRemaining, -1);
    ASSERT_TRUE(RefuseALiveLoad());
    for (int i = 0; i < 3; ++i) {
        UpdateFrame();
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(sm.bgm.currentHandle, music) << "the music was made anew";
        EXPECT_EQ(sm.bgm.previousHandle, 0) << "the music fades out";
        EXPECT_EQ(sm.bgm.fadeRemaining, -1) << "the music fades in";
        EXPECT_EQ(CurrentBgmId, musicId);
    }
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
}

}  // namespace ZELK_TEST_FILE

namespace ZELK_TEST_FILE {

// What a save file cuts (a string past 32,000 bytes) and what no save holds
// (the still of a frozen map view, its rule image) a live load refused in its
// apply puts back as the running game held them: the string whole, the still
// and the rule image the same graphs.
TEST_F(SampleGame, ALiveLoadRefusedInItsApplyKeepsLongStringsAndTheFrozenView) {
    ASSERT_NO_FATAL_FAILURE(StartAndSave());
    RunState().ResetScreens();  // the work screens a start-up makes
    const std::string text = std::string(40000, 'a') + "END";
    LiveVariables().SetString(3000001, text);
    LiveGameState().mapViewRunning = 0;
    const int still = RunState().workScreen2;
    ASSERT_GT(still, 0);
    for (int i = 0; i < 2; ++i) UpdateFrame();
    ASSERT_TRUE(RefuseALiveLoad());
    for (int i = 0; i < 2; ++i) UpdateFrame();
    EXPECT_EQ(LiveVariables().GetString(3000001).size(), text.size());
    EXPECT_TRUE(LiveVariables().GetString(3000001) == text) << "the string is not the one the game held";
    EXPECT_EQ(LiveGameState().mapViewRunning, 0);
    EXPECT_EQ(RunState().workScreen2, still) << "the frozen view's still was made anew (a black screen)";
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    // A load that stays starts from a still of its own.
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    UpdateFrame();
    EXPECT_NE(RunState().workScreen2, still);
    LiveGameState().mapViewRunning = 1;
}

}  // namespace ZELK_TEST_FILE

namespace ZELK_TEST_FILE {

// A screen capture the running game took (what a capture picture shows) is
// the same picture after a live load refused in its apply; a load that stays
// lets it go with the game it replaced.
TEST_F(SampleGame, ALiveLoadRefusedInItsApplyKeepsTheScreenCaptures) {
    ASSERT_NO_FATAL_FAILURE(StartAndSave());
    ASSERT_EQ(LiveGameState().CaptureScreen(1), 1);
    const int graph = LiveGameState().captures[0].graph;
    const int soft = LiveGameState().captures[0].softImage;
    ASSERT_NE(graph, -1);
    ASSERT_TRUE(RefuseALiveLoad());
    for (int i = 0; i < 2; ++i) UpdateFrame();
    EXPECT_EQ(LiveGameState().captures[0].graph, graph) << "the capture shows no picture";
    EXPECT_EQ(LiveGameState().captures[0].softImage, soft);
    EXPECT_TRUE(KitIsHandleValid(graph, KitHandleKind::Graph));
    EXPECT_EQ(LiveGameState().captures[1].graph, -1);
    // A load that stays lets the capture go.
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(LiveGameState().captures[0].graph, -1);
    EXPECT_FALSE(KitIsHandleValid(graph, KitHandleKind::Graph)) << "the capture was kept past the load";
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
}

namespace {

// What a picture of a screen capture shows: its place and looks, its filters
// and its image's pixels.
struct CapturePictureSeen {
    int32_t number = 0;
    bool shown = false;
    std::string fileName;
    int32_t sourceKind = 0;
    double x = 0, y = 0, zoomX = 0, zoomY = 0;
    int32_t angle = 0, opacity = 0, splitX = 0, splitY = 0, pattern = 0, width = 0, height = 0;
    std::vector<std::vector<int32_t>> filters;
    int imageWidth = 0, imageHeight = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const CapturePictureSeen&) const = default;
};

CapturePictureSeen LookAtPicture(int32_t number) {
    CapturePictureSeen seen;
    seen.number = number;
    const Game_Picture* p = Pictures().Find(number);
    if (!p || p->erased) return seen;
    seen.shown = true;
    seen.fileName = p->fileName;
    seen.sourceKind = p->sourceKind;
    seen.x = p->xTarget;
    seen.y = p->yTarget;
    seen.zoomX = p->zoomXTarget;
    seen.zoomY = p->zoomYTarget;
    seen.angle = p->angleTarget;
    seen.opacity = p->opacityTarget;
    seen.splitX = p->splitX;
    seen.splitY = p->splitY;
    seen.pattern = p->pattern;
    seen.width = p->width;
    seen.height = p->height;
    seen.filters = p->graphFilters;
    int stride = 0;
    const uint32_t* px = p->imageHandle > 0
                             ? KitLockGraphPixels(p->imageHandle, &seen.imageWidth, &seen.imageHeight, &stride)
                             : nullptr;
    if (px)
        for (int y = 0; y < seen.imageHeight; ++y)
            seen.pixels.insert(seen.pixels.end(), px + static_cast<size_t>(y) * stride,
                               px + static_cast<size_t>(y) * stride + seen.imageWidth);
    return seen;
}

// Frames played as the main loop plays them when it draws (the map capture
// is taken, and its picture loads it, as a frame draws).
void PlayDrawnFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        GetFrameTimer().drawFlag = true;
        UpdateFrame();
    }
}

}  // namespace

// A picture of a screen capture (the whole screen, the map) is no file: a save
// cannot hold it, and a load erases it. A live load refused in its apply puts
// it back as the game showed it, filters and all: the same as in the game that
// never tried the load, to the image's pixels. A load that stays still erases it.
TEST_F(SampleGame, ALiveLoadRefusedInItsApplyKeepsThePicturesOfTheScreenCaptures) {
    ASSERT_NO_FATAL_FAILURE(StartAndSave());
    ShowPictureRange(3, 3, "<SCREENSHOT>", 1, 1, 40, 30, 1, 200, 0, 0, 50, 60, 10, 0, 0x646464, 0, 0, 0);
    ShowPictureRange(4, 4, "<MAP_SCREENSHOT>", 2, 1, 300, 200, 2, 255, 0, 0, 25, 40, 0, 0, 0x646464, 0, 0, 0);
    // Inverted: the picture over the map is no copy of what lies under it.
    for (int32_t number : {3, 4}) {
        ASSERT_NE(Pictures().Find(number), nullptr);
        Pictures().Find(number)->ApplyEffect(24, 0, 0, 0, 0, 0);
    }
    PlayDrawnFrames(2);
    const CapturePictureSeen screen = LookAtPicture(3), map = LookAtPicture(4);
    ASSERT_TRUE(screen.shown && map.shown);
    ASSERT_FALSE(screen.pixels.empty());
    ASSERT_FALSE(map.pixels.empty());
    ASSERT_EQ(screen.filters.size(), 1u);
    ASSERT_EQ(map.filters.size(), 1u);
    // The game without the load: its pictures stay as they are.
    PlayDrawnFrames(2);
    ASSERT_TRUE(LookAtPicture(3) == screen);
    ASSERT_TRUE(LookAtPicture(4) == map);
    ASSERT_TRUE(RefuseALiveLoad());
    PlayDrawnFrames(2);
    const CapturePictureSeen screenAfter = LookAtPicture(3), mapAfter = LookAtPicture(4);
    EXPECT_TRUE(screenAfter.shown) << "the picture of the screen capture is gone";
    EXPECT_TRUE(mapAfter.shown) << "the picture of the map capture is gone";
    EXPECT_TRUE(screenAfter == screen) << "the picture of the screen capture changed";
    EXPECT_TRUE(mapAfter == map) << "the picture of the map capture changed";
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    // A save holds no capture: loaded, the pictures of captures are erased.
    ASSERT_TRUE(SaveGame(2, "Save/SaveData"));
    ASSERT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
    PlayDrawnFrames(1);
    EXPECT_EQ(Pictures().Find(3), nullptr);
    EXPECT_EQ(Pictures().Find(4), nullptr);
}

// A picture of the map capture shown in the frame of a live load that is
// refused in its apply, before the frame took the capture: the frames after
// the put-back take it, and the picture shows it with its filter, as in the
// game that never tried the load. (The map's characters move between the two
// runs: each picture is held against the capture its own run took.)
TEST_F(SampleGame, ALiveLoadRefusedBeforeAMapCaptureWasTakenLetsItsPictureTakeIt) {
    ASSERT_NO_FATAL_FAILURE(StartAndSave());
    PlayDrawnFrames(2);
    CapturePictureSeen seen[2];
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "the load refused" : "no load");
        // No capture taken yet.
        LiveGameState().ReleaseCaptures();
        ShowPictureRange(5, 5, "<MAP_SCREENSHOT>", 1, 1, 100, 80, 1, 255, 0, 0, 50, 50, 0, 0, 0x646464, 0, 0, 0);
        ASSERT_NE(Pictures().Find(5), nullptr);
        Pictures().Find(5)->ApplyEffect(24, 0, 0, 0, 0, 0);  // inverted
        if (refuse) ASSERT_TRUE(RefuseALiveLoad());
        PlayDrawnFrames(2);
        CapturePictureSeen& shown = seen[refuse];
        shown = LookAtPicture(5);
        ASSERT_TRUE(shown.shown);
        // The capture, inverted.
        const int capture = LiveGameState().captures[0].graph;
        ASSERT_NE(capture, -1);
        int w = 0, h = 0, stride = 0;
        const uint32_t* px = KitLockGraphPixels(capture, &w, &h, &stride);
        ASSERT_NE(px, nullptr);
        ASSERT_EQ(shown.imageWidth, w);
        ASSERT_EQ(shown.imageHeight, h);
        size_t differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (shown.pixels[static_cast<size_t>(y) * w + x] != (px[static_cast<size_t>(y) * stride + x] ^ 0x00FFFFFFu))
                    ++differ;
        EXPECT_EQ(differ, 0u) << "the picture does not show its capture inverted";
        shown.pixels.clear();
        Pictures().Find(5)->Erase(0, 0, 0);
        PlayDrawnFrames(1);
    }
    EXPECT_TRUE(seen[1] == seen[0]) << "the picture of the map capture is not the one the game shows";
}

}  // namespace ZELK_TEST_FILE
