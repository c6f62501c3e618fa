// The frame update's call order by data version, the stop after a load and the
// next frame's rebuild, traced through the subsystem stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/call_trace.h"
#include "core/errors.h"
#include "core/frame_update.h"
#include "core/globals.h"
#include "core/main_loop.h"
#include "core/run_state.h"
#include "data/gamedat.h"
#include "interp/interp_standin.h"
#include "map/map_standin.h"

namespace {

using Trace = std::vector<std::string>;

class FrameUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        InitGlobals();
        GameMap().mapId = 1;  // a map is loaded: no first transfer
        RunState().runState = RUN_STATE_RUNNING;
        SetCallTrace(&trace);
    }
    void TearDown() override {
        SetCallTrace(nullptr);
        ShutdownGlobals();
    }
    void SetVersion(int version) { GameDat().SetInt16(15, static_cast<int16_t>(version)); }
    // The trace without the drawing stage.
    Trace LogicPart() const {
        Trace out;
        for (const auto& name : trace) {
            if (name == "DrawFrame") break;
            out.push_back(name);
        }
        return out;
    }
    Trace trace;
};

const Trace kHead = {"Game_Map::FlushPassageGrid", "ClearPictureFrameLookups", "UpdateAllLinkedPictures",
                     "Game_Map::Update"};
const Trace kTail = {"MarkOccupancyMapStale", "UpdateAllLinkedPictures", "FinishPictureFrame",
                     "FlushPendingSaves"};

Trace Join(std::initializer_list<Trace> parts) {
    Trace out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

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
    EXPECT_EQ(LogicPart(), expected);
}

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
    bool inDraw = false;
    for (const auto& name : trace) {
        if (name == "DrawFrame") inDraw = true;
        if (inDraw && name != "UnloadPictureImage") drawing.push_back(name);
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
    GetFrameTimer().drawFlag = true;
    MainInterpreterHook = [] {
        LoadedThisFrame = true;
        RunState().rebuildRequested = 1;
    };
    UpdateFrame();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "Game_CommonEventRunner::Update");
    EXPECT_FALSE(GetFrameTimer().framePending);
    EXPECT_FALSE(GetFrameTimer().firstFrameDrawn);

    MainInterpreterHook = nullptr;
    trace.clear();
    UpdateFrame();
    const Trace rebuild = {"RebuildAfterLoad", "ClearTextInputState", "Game_ChoiceWindow::Close",
                           "Game_MapScene::Rebuild", "Game_ChoiceWindow::LoadSkin",
                           "Game_MessageWindow::Close", "Game_MessageWindow::LoadSkin",
                           "Game_SoundManager::Play", "Game_Interpreter::Start", "Game_Map::Update",
                           "Game_Map::FlushPassageGrid"};
    ASSERT_GE(trace.size(), rebuild.size());
    EXPECT_EQ(Trace(trace.begin(), trace.begin() + static_cast<long>(rebuild.size())), rebuild);
    EXPECT_FALSE(LoadedThisFrame);
    EXPECT_EQ(RunState().rebuildRequested, 0);
    EXPECT_EQ(trace.back(), "DrawTextInputBox");  // this frame runs and draws to its end
}

TEST_F(FrameUpdateTest, EndStateStopsAtTheSamePointAndFirstFrameTransfers) {
    SetVersion(231);
    GameMap().mapId = -1;
    RunState().transferMapId = 7;
    MainInterpreterHook = [] { RunState().runState = RUN_STATE_END; };
    UpdateFrame();
    EXPECT_EQ(trace.front(), "PerformMapTransfer");
    EXPECT_EQ(GameMap().mapId, 7);
    EXPECT_EQ(trace.back(), "Game_CommonEventRunner::Update");
    EXPECT_EQ(ErrorLocationLine, -1);
}

TEST_F(FrameUpdateTest, FrozenScreenDrawsNothingAndMarksFirstFrameFrom331) {
    struct Case { int version; bool firstFrameDrawn; };
    for (const Case c : {Case{330, false}, Case{331, true}}) {
        InitGlobals();
        GameMap().mapId = 1;
        RunState().runState = RUN_STATE_RUNNING;
        SetVersion(c.version);
        RunState().screenFrozen = 1;
        GetFrameTimer().drawFlag = true;
        trace.clear();
        UpdateFrame();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "DrawFrame"), 0) << c.version;
        EXPECT_FALSE(GetFrameTimer().framePending) << c.version;
        EXPECT_EQ(GetFrameTimer().firstFrameDrawn, c.firstFrameDrawn) << c.version;
    }
}

TEST_F(FrameUpdateTest, TransitionCountdownFloorsAtMinusTen) {
    SetVersion(231);
    Game_RunState& rs = RunState();
    rs.transitionCountdown = 2;
    const int expected[][2] = {{1, 0}, {0, -1}, {-1, -2}};
    for (const auto& e : expected) {
        UpdateFrame();
        EXPECT_EQ(rs.transitionCountdown, e[0]);
        EXPECT_EQ(rs.transitionDrawCount, e[1]);
    }
    for (int i = 0; i < 20; ++i) UpdateFrame();
    EXPECT_EQ(rs.transitionCountdown, -10);
    EXPECT_EQ(rs.transitionDrawCount, -10);
}

}  // namespace
