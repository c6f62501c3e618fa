// The screen side of transfers and the map camera: the transition a transfer
// starts (none, one phase, through a blank screen), the shake at its largest
// settings, and the camera offsets read from system variables 131 and 132.
#include "interp_fixture.h"

#include <climits>

#include "data/gamedat.h"
#include "data/game_state.h"
#include "interp/map_link.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/player.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Answers placements of characters 3 and -1 (the running event); others do
// not exist.
class PlacingMap : public interp::InterpMapLink {
public:
    int placed = 0;
    int CurrentMapId() override { return 1; }
    bool PlaceCharacter(int id, int, int, bool, int) override {
        if (id != 3 && id != -1) return false;
        ++placed;
        return true;
    }
};

class TransferScreenTest : public InterpTest {
protected:
    PlacingMap map;
    void SetUp() override {
        InterpTest::SetUp();
        if (HasFatalFailure()) return;
        RunState().ResetScreens();
        interp::SetInterpMapLink(&map);
    }
    void TearDown() override {
        interp::SetInterpMapLink(nullptr);
        ResetGameDat();
        InterpTest::TearDown();
    }
    // Player transfer to (3, 4) on map 2 with the given options word.
    static Data_EventCommand ToMap2(int options) { return C(130, {-1, 3, 4, 2, options}); }
    void Idle() {
        Game_RunState& rs = RunState();
        rs.transferPending = 0;
        rs.transitionRunning = 0;
        rs.transitionOnly = 0;
        rs.screenFrozen = 0;
        rs.messageWindowBusy = 0;
    }
};

TEST_F(TransferScreenTest, TransferModesStartNoneOneOrTwoPhaseTransitions) {
    Game_RunState& rs = RunState();
    Start({C(160, {-1, 24})});  // cross-fade of 24 frames
    struct Case {
        int options;
        bool runs, twoPhase;
    } cases[] = {
        {0, false, false},           // no transition
        {0x10, true, false},         // mode 1
        {0x20 | 1, true, true},      // mode 2, half-tile position
        {0x30, false, false},        // other modes: none
        {0xF0, false, false},
    };
    for (const Case& c : cases) {
        Idle();
        Start({ToMap2(c.options)});
        SCOPED_TRACE(c.options);
        EXPECT_EQ(rs.transferPending, 1);
        EXPECT_EQ(rs.transferMapId, 2);
        EXPECT_EQ(rs.transferX, (c.options & 1) ? 3 : 6);
        EXPECT_EQ(rs.transitionRunning, c.runs ? 1 : 0);
        EXPECT_EQ(rs.transitionOnly, c.twoPhase ? 1 : 0);
        EXPECT_EQ(rs.screenFrozen, 0);
        if (c.runs) {
            EXPECT_EQ(rs.transitionKind, 1);
            EXPECT_EQ(rs.transitionDrawCount, 24);
            EXPECT_EQ(rs.transitionTotal, 24);
        }
    }
    // Without arg 5 there is no transition.
    Idle();
    Start({C(130, {-1, 3, 4, 2})});
    EXPECT_EQ(rs.transferPending, 1);
    EXPECT_EQ(rs.transitionRunning, 0);
}

TEST_F(TransferScreenTest, PlacementsRunTransitionsAndOpenWindowsBlockThem) {
    Game_RunState& rs = RunState();
    Start({C(160, {-1, 10})});
    // A character placement runs the transition too; a missing character ends
    // the command without one.
    Idle();
    Start({C(130, {7, 1, 1, 0, 0x10})});
    EXPECT_EQ(map.placed, 0);
    EXPECT_EQ(rs.transitionRunning, 0);
    Start({C(130, {3, 1, 1, 0, 0x20})});
    EXPECT_EQ(map.placed, 1);
    EXPECT_EQ(rs.transferPending, 0);
    EXPECT_EQ(rs.transitionRunning, 1);
    EXPECT_EQ(rs.transitionOnly, 1);
    // With a message window open the transfer goes ahead without a transition,
    // and no two-phase mark is left to blank the scene.
    Idle();
    rs.messageWindowBusy = 1;
    Start({ToMap2(0x20)});
    EXPECT_EQ(rs.transferPending, 1);
    EXPECT_EQ(rs.transitionRunning, 0);
    EXPECT_EQ(rs.transitionOnly, 0);
    EXPECT_EQ(rs.screenFrozen, 0);
    // A running transition holds a player transfer on its line.
    Idle();
    rs.transitionRunning = 1;
    auto in = Start({ToMap2(0x10), C(121, {V(1), 5, 0, 0})});
    EXPECT_EQ(rs.transferPending, 0);
    EXPECT_EQ(Var(1), 0);
    rs.transitionRunning = 0;
    Frame(*in);
    EXPECT_EQ(rs.transferPending, 1);
    EXPECT_EQ(rs.transitionRunning, 1);
}

TEST_F(TransferScreenTest, LargestShakeStaysInTheIntRangeAndComesBack) {
    Game_Map& m = GameMap();
    m.StartShake(15, 15, 1, 6);
    m.StartShake(15, 15, 0, 7);
    for (int f = 0; f < 40; ++f) m.Update();
    // The swing ends on the centre line once the frames are used up.
    EXPECT_EQ(m.ShakeFramesX, 0);
    EXPECT_EQ(m.ShakeValueX, 0);
    EXPECT_EQ(m.ShakeValueY, 0);
    EXPECT_EQ(m.ShakeOffsetX, 0);
    // The first step of strength and speed 2^15: 2^30 x 64 / 10, held at the
    // int maximum.
    m.StartShake(15, 15, 1, 6);
    m.Update();
    EXPECT_EQ(m.ShakeValueX, INT32_MAX);
    m.Update();
    EXPECT_EQ(m.ShakeValueX, INT32_MIN);
    EXPECT_EQ(m.ShakeOffsetX, -33554432);  // 32 x value / 2048
}

TEST_F(TransferScreenTest, CameraOffsetsFollowSystemVariables131And132) {
    GameDat().SetByte(0, 16);
    Game_Map& m = GameMap();
    m.MapData.header.width = 100;
    m.MapData.header.height = 100;
    m.LoopX = m.LoopY = 0;
    LiveVariables().SetSystemVariable(131, 12);
    LiveVariables().SetSystemVariable(132, -8);
    EXPECT_EQ(MapCamera().offsetX, 12);
    EXPECT_EQ(MapCamera().offsetY, -8);
    // Centring on a half-tile position shifts by four quarter pixels a pixel.
    CentreScrollOn(100, 100);
    const int sx = m.ScrollX, sy = m.ScrollY;
    LiveVariables().SetSystemVariable(131, 0);
    LiveVariables().SetSystemVariable(132, 0);
    CentreScrollOn(100, 100);
    EXPECT_EQ(sx - m.ScrollX, -48);
    EXPECT_EQ(sy - m.ScrollY, 32);
    // A loaded game state brings its offsets along.
    LiveGameState().value131 = 5;
    EXPECT_EQ(MapCamera().offsetX, 5);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
