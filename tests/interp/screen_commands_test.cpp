// Screen colour, transition, shake and scroll commands: what each leaves in
// the game state, the run state and the map, and how the map's shake and
// scroll runs move over frames (the offsets and scroll the scene draws with).
#include "interp_fixture.h"

#include "base/screen.h"
#include "data/gamedat.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/player.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

class ScreenCommandTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        if (HasFatalFailure()) return;
        RunState().ResetScreens();
    }
    void TearDown() override {
        ScreenWidth = 640;
        ScreenHeight = 480;
        ScreenScale = 1;
        ResetGameDat();
        InterpTest::TearDown();
    }
    void Run(std::vector<Data_EventCommand> list) { Start(std::move(list)); }
    static Data_EventCommand Set(int var, int value) { return C(121, {V(var), value, 0, 0}); }
    // A map of w x h tiles without layers: enough for the scroll bounds.
    static void UseMap(int w, int h, int tileSize, int screenW, int screenH) {
        GameDat().SetByte(0, static_cast<uint8_t>(tileSize));
        ScreenWidth = screenW;
        ScreenHeight = screenH;
        ScreenScale = 1;
        Game_Map& m = GameMap();
        m.MapData.header.width = w;
        m.MapData.header.height = h;
        m.ScrollX = m.ScrollY = 0;
        m.LoopX = m.LoopY = 0;
    }
};

TEST_F(ScreenCommandTest, ToneAndFlashTargetsFromPercentages) {
    struct Case {
        int percent, tone, flash;
    };
    // (p - 100) x 255 / 100 truncated toward zero; the flash adds 255.
    const Case cases[] = {{100, 0, 255}, {0, -255, 0}, {200, 255, 510}, {150, 127, 382}, {50, -127, 128}};
    for (const Case& c : cases) {
        const int bytes = c.percent | (c.percent << 8) | (c.percent << 16);
        Run({C(151, {bytes, 9})});
        Game_State& gs = LiveGameState();
        EXPECT_EQ(gs.toneTarget[0], c.tone) << c.percent;
        EXPECT_EQ(gs.toneTarget[2], c.tone) << c.percent;
        EXPECT_EQ(gs.toneFrames, 10);
        EXPECT_EQ(gs.toneFramesLeft, 10);
        Run({C(151, {bytes | (1 << 24), 4})});
        EXPECT_EQ(gs.flashColor[1], c.flash) << c.percent;
        EXPECT_EQ(gs.flashFrames, 5);
    }
    // Colours read from args 3..5 (variables) replace the bytes; the frames are read too.
    SetVar(1, 0);
    SetVar(2, 200);
    SetVar(3, 3);
    Run({C(151, {0x646464, V(3), V(1), 100, V(2)})});
    Game_State& gs = LiveGameState();
    EXPECT_EQ(gs.toneTarget[0], -255);
    EXPECT_EQ(gs.toneTarget[1], 0);
    EXPECT_EQ(gs.toneTarget[2], 255);
    EXPECT_EQ(gs.toneFrames, 4);
    // Out-of-range reads stay inside the tone's range and the int16 counters.
    SetVar(5, 2000000000);
    Run({C(151, {0, V(5), 100000, -100000, 100})});
    EXPECT_EQ(gs.toneTarget[0], 255);
    EXPECT_EQ(gs.toneTarget[1], -255);
    EXPECT_EQ(gs.toneFrames, INT16_MAX);
}

TEST_F(ScreenCommandTest, ToneChangesFromTheCurrentToneAndNegativeFramesApplyAtOnce) {
    Game_State& gs = LiveGameState();
    // n = 0: one frame of change; the frame of the command still shows the
    // origin, the next one the target.
    Run({C(151, {0x000000, 0})});
    gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.toneCurrent[0], 0);
    gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.toneCurrent[0], -255);
    // A change starts from where the tone is.
    Run({C(151, {0x646464, 3})});
    EXPECT_EQ(gs.toneOrigin[0], -255);
    gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.toneCurrent[0], -255);
    for (int i = 0; i < 4; ++i) gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.toneCurrent[0], 0);
    // A negative frame count would leave the counter below 0 (no change at
    // all): it changes at once instead.
    Run({C(151, {0x000000, -5})});
    gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.toneCurrent[0], -255);
}

TEST_F(ScreenCommandTest, TransitionSetChoosesKindDurationAndWaitFlag) {
    Game_RunState& rs = RunState();
    Game_State& gs = LiveGameState();
    // Duration in the low 16 bits of arg 2, the wait flag in bit 16.
    Run({C(160, {-1, 30 | (1 << 16)})});
    EXPECT_EQ(rs.transitionIsFade, 1);
    EXPECT_EQ(rs.transitionDuration, 30);
    EXPECT_EQ(rs.transitionFlag, 1);
    EXPECT_EQ(gs.transitionIndex, -1);
    EXPECT_EQ(gs.transitionDuration, 30);
    EXPECT_EQ(gs.transitionFlag, 1);
    // arg 3 (read) replaces the low bits; no wait flag.
    SetVar(4, 12);
    Run({C(160, {-7, 99, V(4)})});
    EXPECT_EQ(rs.transitionDuration, 12);
    EXPECT_EQ(rs.transitionFlag, 0);
    EXPECT_EQ(gs.transitionIndex, -7);
    // -2 with no current name keeps no image.
    Run({C(160, {-2, 5})});
    EXPECT_LE(rs.transitionImage, 0);
}

TEST_F(ScreenCommandTest, PrepareWaitsForTheWindowAndRunCapturesStartsAndWaits) {
    Game_RunState& rs = RunState();
    Run({C(160, {-1, 20})});
    rs.messageWindowBusy = 1;
    auto in = Start({C(161), Set(1, 1)});
    EXPECT_EQ(Var(1), 0);
    EXPECT_EQ(rs.screenFrozen, 0);
    Frame(*in);
    EXPECT_EQ(Var(1), 0);
    rs.messageWindowBusy = 0;
    Frame(*in);
    EXPECT_EQ(Var(1), 1);
    EXPECT_EQ(rs.screenFrozen, 1);
    // Run: starts from the prepared set.
    Run({C(162)});
    EXPECT_EQ(rs.screenFrozen, 0);
    EXPECT_EQ(rs.transitionRunning, 1);
    EXPECT_EQ(rs.transitionKind, 1);
    EXPECT_EQ(rs.transitionCountdown, 20);
    EXPECT_EQ(rs.transitionDrawCount, 20);
    EXPECT_EQ(rs.transitionTotal, 20);
    // A second run while one runs waits on its line.
    auto second = Start({C(162), Set(2, 1)});
    EXPECT_EQ(Var(2), 0);
    rs.transitionRunning = 0;
    Frame(*second);
    EXPECT_EQ(Var(2), 1);
    EXPECT_EQ(rs.transitionRunning, 1);
}

TEST_F(ScreenCommandTest, ShakeOffsetsSwingOverFramesAndStopAtTheCentre) {
    Game_Map& m = GameMap();
    // Strength 2^3, speed 2^2, vertical, 10 frames: the value moves by
    // 4 x 8 x 64 / 10 = 204 a frame, turns past 8 x 128 and ends on the centre;
    // the drawn offset is 32 x value / 2048.
    Run({C(280, {3 | (2 << 4) | (0 << 8), 10})});
    EXPECT_EQ(m.ShakeFramesY, 11);
    const int expected[] = {3, 6, 9, 12, 15, 19, 15, 12, 9, 6, 3, 0, 0};
    for (int f = 0; f < 13; ++f) {
        m.Update();
        EXPECT_EQ(m.ShakeOffsetY, expected[f]) << "frame " << f;
        EXPECT_EQ(m.ShakeOffsetX, 0);
    }
    // Horizontal, then stopped while displaced: it swings on back to the
    // centre line instead of jumping there.
    Run({C(280, {3 | (2 << 4) | (1 << 8), 99999})});
    EXPECT_EQ(m.ShakeFramesX, 100000);
    for (int f = 0; f < 3; ++f) m.Update();
    EXPECT_EQ(m.ShakeOffsetX, 9);
    Run({C(280, {2 << 8})});
    EXPECT_EQ(m.ShakeFramesX, 0);
    m.Update();
    EXPECT_EQ(m.ShakeOffsetX, 12);
    int frames = 0;
    while (m.ShakeValueX != 0 && frames < 50) {
        m.Update();
        ++frames;
    }
    EXPECT_EQ(m.ShakeOffsetX, 0);
    EXPECT_LT(frames, 20);
    m.Update();
    EXPECT_EQ(m.ShakeValueX, 0);
    // Modes 3..15 change nothing.
    Run({C(280, {3 | (7 << 8), 10})});
    EXPECT_EQ(m.ShakeFramesX, 0);
    EXPECT_EQ(m.ShakeFramesY, 0);
}

TEST_F(ScreenCommandTest, ScrollByTilesOrPixelsWaitsAndReturnsToThePlayer) {
    UseMap(40, 30, 16, 320, 240);
    Game_Map& m = GameMap();
    GamePlayer().X = 2;
    GamePlayer().Y = 2;
    // 3 tiles right at speed 4 (32 quarter pixels a frame), waiting.
    auto in = Start({C(281, {0 | (4 << 4) | (1 << 8), 3, 0}), Set(1, 1)});
    EXPECT_EQ(m.ScrollRemainX, 192);
    EXPECT_EQ(m.ScrollStepX, 32);
    int frames = 0;
    while (Var(1) == 0 && frames < 20) {
        m.Update();
        Frame(*in);
        ++frames;
        if (Var(1) == 0) {
            EXPECT_TRUE(m.ScrollRunning()) << frames;
        }
    }
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(m.ScrollX, 192);
    // Pixels instead of tiles: 3 pixels are 12 quarter pixels.
    Run({C(281, {0 | (1 << 9), 0, 3})});
    EXPECT_EQ(m.ScrollRemainY, 12);
    EXPECT_EQ(m.ScrollDirY, 2);
    for (int f = 0; f < 10; ++f) m.Update();
    EXPECT_EQ(m.ScrollY, 12);
    // Back to the player at half-tile (2, 2): its tile centre cannot reach the
    // middle of the screen, so the target is the map's corner.
    Run({C(281, {1 | (8 << 4)})});
    EXPECT_EQ(m.ScrollRemainX, 192);
    EXPECT_EQ(m.ScrollDirX, 4);
    EXPECT_EQ(m.ScrollRemainY, 12);
    EXPECT_EQ(m.ScrollDirY, 8);
    m.Update();
    EXPECT_EQ(m.ScrollX, 0);
    EXPECT_EQ(m.ScrollY, 0);
    // Player at (38, 28) on the same map: tx = (39 x 16 - 320) x 2 = 608,
    // ty = (29 x 16 - 240) x 2 = 448.
    GamePlayer().X = 38;
    GamePlayer().Y = 28;
    Run({C(281, {1 | (8 << 4)})});
    m.Update();
    EXPECT_EQ(m.ScrollX, 608);
    EXPECT_EQ(m.ScrollY, 448);
    // A zero distance with the wait bit ends the wait at the first check: the
    // next command runs in the same frame.
    Run({C(281, {0 | (1 << 8), 0, 0}), Set(2, 1)});
    EXPECT_EQ(Var(2), 1);
}

TEST_F(ScreenCommandTest, ScrollBackToThePlayerOnSmallAndLoopingMaps) {
    // 20 x 15 tiles of 16 pixels on a 320 x 240 screen, the player at
    // half-tile (38, 28): x is bounded to 0, y to one pixel past the last screen.
    UseMap(20, 15, 16, 320, 240);
    Game_Map& m = GameMap();
    GamePlayer().X = 38;
    GamePlayer().Y = 28;
    Run({C(281, {1})});
    EXPECT_EQ(m.ScrollRemainX, 0);
    EXPECT_EQ(m.ScrollRemainY, 4);
    EXPECT_EQ(m.ScrollDirY, 2);
    // A looping map takes the target unbounded, negative too; the camera
    // offset shifts it by twice its pixels in quarter pixels.
    UseMap(20, 15, 16, 320, 240);
    m.LoopX = 1;
    GamePlayer().X = 0;
    LiveVariables().SetSystemVariable(131, 10);
    Run({C(281, {1})});
    // tx = (16 - 20 - 320) x 2 = -648.
    EXPECT_EQ(m.ScrollRemainX, 648);
    EXPECT_EQ(m.ScrollDirX, 4);
    LiveVariables().SetSystemVariable(131, 0);
}

// What a save writes of a scroll under way: where the updates take it once it
// has run out, at any moment of the run, against the map's edges and across
// the wrap of a looping map (20 x 15 tiles of 16 pixels on a 320 x 240
// screen; positions in quarter pixels).
TEST_F(ScreenCommandTest, AScrollUnderWaySettlesWhereItsUpdatesEnd) {
    struct Case {
        const char* name;
        int startX, startY;
        int dx, dy;  // tiles
        int speed;
        bool loopX, loopY;
    };
    const Case cases[] = {
        {"right and down within the map", 0, 0, 4, 3, 3, false, false},
        {"past the right and lower edges", 0, 0, 30, 20, 4, false, false},
        {"left and up past the map's start", 200, 40, -9, -7, 2, false, false},
        {"left across the wrap of a looping map", 64, 0, -13, 0, 5, true, false},
        {"up across the wrap, right unbounded on a map looping both ways", 0, 32, 25, -6, 6, true, true},
        {"at speed 8", 0, 0, 3, 2, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseMap(20, 15, 16, 320, 240);
        Game_Map& m = GameMap();
        m.LoopX = c.loopX ? 1 : 0;
        m.LoopY = c.loopY ? 1 : 0;
        m.ScrollX = c.startX;
        m.ScrollY = c.startY;
        Run({C(281, {0 | (c.speed << 4), c.dx, c.dy})});
        ASSERT_TRUE(m.ScrollRunning());
        std::vector<std::pair<int32_t, int32_t>> settled;
        int frames = 0;
        while (m.ScrollRunning() && frames < 10000) {
            int32_t x = 0, y = 0;
            m.SettledScroll(&x, &y);
            settled.emplace_back(x, y);
            m.Update();
            ++frames;
        }
        ASSERT_FALSE(m.ScrollRunning());
        for (size_t f = 0; f < settled.size(); ++f) {
            EXPECT_EQ(settled[f].first, m.ScrollX) << "x, " << f << " frames into the scroll";
            EXPECT_EQ(settled[f].second, m.ScrollY) << "y, " << f << " frames into the scroll";
        }
        int32_t x = 0, y = 0;
        m.SettledScroll(&x, &y);
        EXPECT_EQ(x, m.ScrollX) << "no scroll runs";
        EXPECT_EQ(y, m.ScrollY);
    }
}

TEST_F(ScreenCommandTest, CameraLockOperations) {
    struct Case {
        int before, op, after;
    };
    const Case cases[] = {{0, 4, 1}, {1, 5, 3}, {0, 2, 3}, {3, 3, 0}, {2, 4, 3}, {1, 6, 1}, {3, 15, 3}};
    for (const Case& c : cases) {
        MapCamera().lockBits = c.before;
        Run({C(281, {c.op})});
        EXPECT_EQ(MapCamera().lockBits, c.after) << c.before << " op " << c.op;
    }
    MapCamera().lockBits = 0;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
