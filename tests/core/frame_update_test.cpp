// The frame update's call order by data version, the stop after a load and the
// next frame's rebuild, traced through the subsystem stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/call_trace.h"
#include "base/errors.h"
#include "core/frame_update.h"
#include "core/globals.h"
#include "core/main_loop.h"
#include "data/run_state.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/variables.h"
#include "gamewriter/gamewriter.h"
#include "interp/interp_standin.h"
#include "interp/prescan.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/sound_manager.h"

namespace ZELK_TEST_FILE {

namespace {

using Trace = std::vector<std::string>;

// Fixture for tests that call UpdateFrame and then read the names the subsystems noted in the
// shared trace. The trace grows over several frames unless a test clears it, so a test of a later
// frame has to empty it first.
class FrameUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        InitGlobals();
        GameMap().MapId = 1;  // a map is loaded: no first transfer
        RunState().runState = RUN_STATE_RUNNING;
        // Tracing starts last, so nothing that InitGlobals does ends up in the trace the tests
        // compare.
        SetCallTrace(&trace);
    }
    void TearDown() override {
        // The tracer holds a pointer to this fixture's member, so it has to let go before the
        // fixture is destroyed, and before the shutdown could add names.
        SetCallTrace(nullptr);
        ShutdownGlobals();
    }
    // The version lives in 16-bit setting 15 of the game's basic data. Call this after InitGlobals
    // and before UpdateFrame, whose call order depends on it.
    void SetVersion(int version) { GameDat().SetInt16(15, static_cast<int16_t>(version)); }
    // The trace without the drawing stage.
    Trace LogicPart() const {
        Trace out;
        for (const auto& name : trace) {
            // Cuts at the first DrawFrame; a trace without one comes back whole.
            if (name == "DrawFrame") break;
            out.push_back(name);
        }
        return out;
    }
    Trace trace;
};

// The calls expected before the order splits by data version; both version tests share them, so a
// change here affects both.
const Trace kHead = {"Game_Map::FlushPassageGrid", "ClearPictureFrameLookups", "UpdateAllLinkedPictures",
                     "Game_Map::Update"};
// The closing calls common to both versions. Linked pictures are updated a second time here, after
// the calls that may have moved what they follow.
const Trace kTail = {"MarkOccupancyMapStale", "UpdateAllLinkedPictures", "FinishPictureFrame",
                     "FlushDueSaves"};

// Puts the parts end to end, keeping order and repeats, so that a call expected twice has to
// appear twice.
Trace Join(std::initializer_list<Trace> parts) {
    Trace out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 231 is the lowest version with the newer order; the next test takes 230, the other side of the
// limit. The player is updated twice, with (false,true) before the interpreters and (true,false)
// after the common events, where older games make one (true,true) call.
TEST_F(FrameUpdateTest, NewerGamesMovePlayerBeforeInterpretersAndTriggerAfter) {
    SetVersion(231);
    GetFrameTimer().drawFlag = false;
    UpdateFrame();
    const Trace expected = Join({kHead,
                                 {"Game_Player::Update(false,true)", "Game_MapScene::UpdateLayers",
                                  "Game_Downloader::Poll", "Game_Interpreter::Update",
                                  "Game_Interpreter::ClearAutoRunCounts", "Game_CommonEventRunner::Update",
                                  "Game_Player::Update(true,false)", "Game_ChoiceWindow::Update",
                                  "Game_MessageWindow::Update", "UpdatePictures",
                                  "Game_SoundManager::UpdateFades", "Game_State::UpdateToneAndFlash"},
                                 kTail});
    // The whole list is compared, so an extra or a missing traced call fails just as a swapped one
    // does.
    EXPECT_EQ(LogicPart(), expected);
}

// Compared with 231, the layer scroll and the downloader poll move from before the interpreters to
// after the tone and flash, and the player's two updates become one.
TEST_F(FrameUpdateTest, OlderGamesMoveAndTriggerAfterInterpretersAndScrollLayersLast) {
    SetVersion(230);
    GetFrameTimer().drawFlag = false;
    UpdateFrame();
    const Trace expected = Join({kHead,
                                 {"Game_Interpreter::Update", "Game_Interpreter::ClearAutoRunCounts",
                                  "Game_CommonEventRunner::Update", "Game_Player::Update(true,true)",
                                  "Game_ChoiceWindow::Update", "Game_MessageWindow::Update", "UpdatePictures",
                                  "Game_SoundManager::UpdateFades", "Game_State::UpdateToneAndFlash",
                                  "Game_MapScene::UpdateLayers", "Game_Downloader::Poll"},
                                 kTail});
    EXPECT_EQ(LogicPart(), expected);
}

TEST_F(FrameUpdateTest, DrawnFrameLayersWindowsBetweenPictureBands) {
    SetVersion(231);
    GetFrameTimer().drawFlag = true;
    UpdateFrame();
    Trace drawing;
    // Two switches filter the trace: inDraw drops the logic stage before DrawFrame, inScene drops
    // what the map scene does inside its own draw.
    bool inDraw = false, inScene = false;
    for (const auto& name : trace) {
        if (name == "DrawFrame") inDraw = true;
        // The map scene's own steps (panorama to fog) are checked by the scene's tests.
        if (inScene) {
            // The fog's entry ends the skipped stretch and is skipped itself. Were it missing, the
            // rest of the trace would be swallowed and the comparison would fail.
            if (name == "Game_Fog::Draw") inScene = false;
            continue;
        }
        if (inDraw && name != "UnloadPictureImage") drawing.push_back(name);
        // Set after the push above, so the scene's own entry stays in the list and the skipping
        // begins with the entry after it.
        if (name == "Game_MapScene::Draw") inScene = true;
    }
    const Trace expected = {"DrawFrame", "Game_MapScene::Draw", "DrawPictureBand",
                            "Game_MessageWindow::Draw", "Game_ChoiceWindow::Draw", "DrawPicturesAboveWindows",
                            "Game_RunState::DrawTransition", "DrawTextInputBox"};
    EXPECT_EQ(drawing, expected);
    EXPECT_TRUE(GetFrameTimer().framePending);
    EXPECT_TRUE(GetFrameTimer().firstFrameDrawn);
    EXPECT_EQ(GetFrameTimer().accumulator, 0.0f);
}

TEST_F(FrameUpdateTest, LoadStopsTheFrameAfterTheInterpretersAndTheNextFrameRebuilds) {
    SetVersion(231);
    // Drawing is asked for, so the missing draw below comes from the stop and not from a frame
    // that had nothing to draw.
    GetFrameTimer().drawFlag = true;
    // Stands in for a load command: it sets the two flags the frame update looks at, without
    // reading a save.
    MainInterpreterHook = [] {
        LoadedThisFrame = true;
        RunState().rebuildRequested = 1;
    };
    UpdateFrame();
    ASSERT_FALSE(trace.empty());
    // The stop comes after the common events have run too, not straight after the interpreter that
    // loaded.
    EXPECT_EQ(trace.back(), "Game_CommonEventRunner::Update");
    EXPECT_FALSE(GetFrameTimer().framePending);
    EXPECT_FALSE(GetFrameTimer().firstFrameDrawn);

    // Left in place, the hook would report another load in the second frame, which would then stop
    // before drawing.
    MainInterpreterHook = nullptr;
    trace.clear();
    UpdateFrame();
    const Trace rebuild = {"RebuildAfterLoad", "ClearTextInputState", "Game_ChoiceWindow::Close",
                           "ReleaseCachedGraphics", "Game_MapScene::Rebuild", "Game_TileRenderer::Reset",
                           "Game_TileRenderer::LoadTilesetImages", "Game_ChoiceWindow::LoadSkin",
                           "Game_MessageWindow::Close", "Game_MessageWindow::LoadSkin",
                           "Game_SoundManager::Play", "Game_SoundManager::Play",  // music, BGS channel 0
                           "ReloadCommonEvents", "Game_Interpreter::Start",
                           "Game_Map::Update", "Game_Map::FlushPassageGrid"};
    // Guards the next line, whose iterator range would run past the end of a shorter trace.
    ASSERT_GE(trace.size(), rebuild.size());
    EXPECT_EQ(Trace(trace.begin(), trace.begin() + static_cast<long>(rebuild.size())), rebuild);
    EXPECT_FALSE(LoadedThisFrame);
    // The request is used up, so the frame after this one does not rebuild again.
    EXPECT_EQ(RunState().rebuildRequested, 0);
    EXPECT_EQ(trace.back(), "DrawTextInputBox");  // this frame runs and draws to its end
}

TEST_F(FrameUpdateTest, EndStateStopsAtTheSamePointAndFirstFrameTransfers) {
    SetVersion(231);
    // No map is loaded yet, so the frame has to carry out the waiting transfer to map 7 before its
    // usual first calls.
    GameMap().MapId = -1;
    RunState().transferMapId = 7;
    MainInterpreterHook = [] { RunState().runState = RUN_STATE_END; };
    UpdateFrame();
    EXPECT_EQ(trace.front(), "PerformMapTransfer");
    EXPECT_EQ(GameMap().MapId, 7);
    EXPECT_EQ(trace.back(), "Game_CommonEventRunner::Update");
    EXPECT_EQ(ErrorLocationLine, -1);
}

TEST_F(FrameUpdateTest, FrozenScreenDrawsNothingAndMarksFirstFrameFrom331) {
    struct Case { int version; bool firstFrameDrawn; };
    for (const Case c : {Case{330, false}, Case{331, true}}) {
        // Both versions start from fresh globals, so the first case's frame flags cannot decide
        // the second. The settings below have to follow this call, and the trace is cleared after
        // them.
        InitGlobals();
        GameMap().MapId = 1;
        RunState().runState = RUN_STATE_RUNNING;
        SetVersion(c.version);
        RunState().screenFrozen = 1;
        GetFrameTimer().drawFlag = true;
        trace.clear();
        UpdateFrame();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "DrawFrame"), 0) << c.version;
        EXPECT_FALSE(GetFrameTimer().framePending) << c.version;
        // Nothing is drawn in either case, yet from 331 on the first frame counts as drawn.
        EXPECT_EQ(GetFrameTimer().firstFrameDrawn, c.firstFrameDrawn) << c.version;
    }
}

TEST_F(FrameUpdateTest, TransitionCountdownFloorsAtMinusTen) {
    SetVersion(231);
    Game_RunState& rs = RunState();
    rs.transitionCountdown = 2;
    // Pairs of countdown and draw count after one, two and three frames from a countdown of 2; the
    // draw count runs one lower.
    const int expected[][2] = {{1, 0}, {0, -1}, {-1, -2}};
    for (const auto& e : expected) {
        UpdateFrame();
        EXPECT_EQ(rs.transitionCountdown, e[0]);
        EXPECT_EQ(rs.transitionDrawCount, e[1]);
    }
    // From -1 and -2, twenty more steps would reach -21 and -22 without a floor; both have to stop
    // at -10.
    for (int i = 0; i < 20; ++i) UpdateFrame();
    EXPECT_EQ(rs.transitionCountdown, -10);
    EXPECT_EQ(rs.transitionDrawCount, -10);
}

// The rebuild's data side over a game folder: CommonEvent.dat is read again and
// pre-scanned, and sounds played by file name are registered again in their
// reserved system-database rows.
class RebuildDataTest : public FrameUpdateTest {
protected:
    // Static, so the hook's lambda can reach the list without capturing the fixture. It outlives a
    // single test, which is why SetUp empties it.
    static std::vector<std::string>& Boxes() {
        static std::vector<std::string> texts;
        return texts;
    }
    void SetUp() override {
        FrameUpdateTest::SetUp();
        Boxes().clear();
        SetDataMessageBoxHook([](const std::string&, const std::string& text) { Boxes().push_back(text); });
        // Process id and test name keep test processes running side by side out of each other's
        // folders.
        root_ = std::filesystem::temp_directory_path() /
                ("zelk-rebuild-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        // Has to be read before SetGameFolder below replaces it; TearDown puts it back.
        keptFolder_ = GameFolder();
        const auto description = nlohmann::json::parse(R"({
          "basic": {"dataVersion": 358},
          "commonEvents": [
            {"name": "Notes", "commands": [{"code": 103, "strings": ["a"]}, {"code": 103, "strings": ["b"]},
                                           {"code": 101, "strings": ["hi"]}]},
            {"name": "Second"}
          ]
        })");
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(description, root_.string(), &error)) << error;
        ASSERT_TRUE(SetGameFolder(root_.string()));
    }
    void TearDown() override {
        SetDataMessageBoxHook(nullptr);
        // An empty name means no folder was set before the test, so there is nothing to go back
        // to.
        if (!keptFolder_.empty()) SetGameFolder(keptFolder_);
        std::filesystem::remove_all(root_);
        FrameUpdateTest::TearDown();
    }
    std::filesystem::path root_;
    std::string keptFolder_;
};

TEST_F(RebuildDataTest, CommonEventsAreReadAgainAndPreScannedKeepingSelfVariables) {
    // What a running game may have changed since start-up: the table, and the
    // common-event self variables a loaded save brought.
    Data_CommonEventTable& table = CommonEventTable();
    // The table in memory differs from the file in size, name and format, so the values checked
    // below can come only from reading the file again.
    table.Resize(1);
    table.records[0].name = "changed";
    table.format = 7;
    LiveVariables().commonSelfNumbers.assign(1, std::vector<int>(100, 0));
    // Cell 4 of event 0 plays the value a save brought; growing the list from one event to two
    // must not clear it.
    LiveVariables().commonSelfNumbers[0][4] = 42;
    RunState().rebuildRequested = 1;
    UpdateFrame();

    ASSERT_EQ(table.Size(), 2);
    EXPECT_EQ(table.records[0].name, "Notes");
    EXPECT_EQ(table.records[1].name, "Second");
    EXPECT_EQ(CommonEventIdByName().at("Second"), 1);
    // The pre-scan folded the run of comments into one jump.
    const auto& commands = table.records[0].commands;
    // The file's two comment commands in a row, code 103, become a command of code 103000 with
    // jump data.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const Data_EventCommand& c) { return c.Code() == 103000 && !c.jumpData.empty(); }));
    // Both events have self variables; the loaded value stays.
    ASSERT_EQ(LiveVariables().commonSelfNumbers.size(), 2u);
    EXPECT_EQ(LiveVariables().commonSelfNumbers[0][4], 42);
    // 15000104 is 15000000 + 1 * 100 + 4: cell 4 of event 1, which the rebuild added and which
    // starts at 0.
    EXPECT_EQ(LiveVariables().GetNumber(15000104), 0);
    EXPECT_NE(interp::PreparedCommonEvent(1), nullptr);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(RebuildDataTest, MissingCommonEventFileKeepsTheTable) {
    std::filesystem::remove(root_ / "Data/BasicData/CommonEvent.dat");
    Data_CommonEventTable& table = CommonEventTable();
    // Three records, where the written file had two, so a table left over from the file could not
    // pass for the kept one.
    table.Resize(3);
    table.records[2].name = "kept";
    RunState().rebuildRequested = 1;
    UpdateFrame();
    ASSERT_EQ(table.Size(), 3);
    EXPECT_EQ(table.records[2].name, "kept");
    EXPECT_EQ(Boxes().size(), 1u);  // the missing file is reported once
    // The self variables still have to cover the kept records, although no file was read.
    EXPECT_GE(LiveVariables().commonSelfNumbers.size(), 3u);
}

TEST_F(RebuildDataTest, SoundsPlayedByFileNameAreWrittenIntoTheirReservedRows) {
    // Types 1 (music) and 2 (background sounds): file name, volume, tempo, loop;
    // two data of the game's own, then the ten reserved rows.
    Game_Database& sys = SystemDatabase();
    sys.kind = kDbKindSystem;
    sys.SetTypeCount(4);
    for (int type = 1; type <= 2; ++type) {
        // Item 0 is a string and items 1 to 3 are numbers, as the reads at the end of the test
        // expect.
        sys.SetItemKinds(type, {2, 1, 1, 1}, 4, {0, 0, 0, 0});
        sys.SetDataCount(type, 12);
    }
    Game_RunState& rs = RunState();
    // Has to follow the row counts above: 12 rows less the ten reserved ones make row 2 the first
    // reserved row, which the expected rows below rely on.
    rs.StoreSystemDbCounts();
    ASSERT_EQ(rs.reservedSoundRows[0], 2);
    CurrentBgmId = -3;
    CurrentBgmInfo = {"BGM/town.ogg", 80, 120, 3000, 0};
    // Rows are filled in channel order, not by channel number: channel 0 takes row 2 and channel
    // 3, the second sound, takes row 2 + 1 = 3.
    BgsChannelIds = {{0, 5}, {3, -3}, {4, -3}};
    BgsChannelInfo[0] = {"BGS/rain.ogg", 60, 100, 0, 0};
    BgsChannelInfo[3] = {"BGS/wind.ogg", 90, 110, 500, 0};
    BgsChannelInfo[4] = {"", 100, 100, 0, 0};  // nothing to play again: stopped
    rs.rebuildRequested = 1;
    UpdateFrame();

    struct Row { int type, data; const char* name; int volume, tempo, loop; };
    const Row rows[] = {{1, 2, "BGM/town.ogg", 80, 120, 3000},
                        {2, 2, "BGS/rain.ogg", 60, 100, 0},
                        {2, 3, "BGS/wind.ogg", 90, 110, 500}};
    for (const Row& r : rows) {
        EXPECT_EQ(sys.ReadString(r.type, r.data, 0), r.name);
        EXPECT_EQ(sys.ReadNumber(r.type, r.data, 1), r.volume) << r.name;
        EXPECT_EQ(sys.ReadNumber(r.type, r.data, 2), r.tempo) << r.name;
        EXPECT_EQ(sys.ReadNumber(r.type, r.data, 3), r.loop) << r.name;
    }
    // Channel 4 has no file name, so it takes no row and the third reserved one stays empty.
    EXPECT_EQ(sys.ReadString(2, 4, 0), "");
    // Index 0 counts the music and index 1 the background sounds, one less than their database
    // types.
    EXPECT_EQ(rs.fileSoundCounts[0], 1);
    EXPECT_EQ(rs.fileSoundCounts[1], 2);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
