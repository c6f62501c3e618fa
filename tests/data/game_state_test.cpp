// Game_State: tone and flash countdowns, screen defaults, copies.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "data/run_state.h"
#include "base/screen.h"
#include "data/game_state.h"
#include "data/save_stream.h"
#include "interp/interpreter.h"
#include "variables_fixture.h"

namespace ZELK_TEST_FILE {

namespace {

// The screen size, scale and frame multiplier are globals that these tests overwrite. The fixture
// puts them back before the base class tears down, so a test may change them freely without
// affecting the next one.
class GameStateTest : public varstest::VarsFixture {
protected:
    void TearDown() override {
        FrameMultiplier = 1;
        ScreenWidth = savedW;
        ScreenHeight = savedH;
        ScreenScale = savedS;
        VarsFixture::TearDown();
    }
    // These initialisers run when the fixture object is built, which googletest does anew for each
    // test, so they capture the values from before the test body.
    int savedW = ScreenWidth, savedH = ScreenHeight, savedS = ScreenScale;
};

TEST_F(GameStateTest, ToneRunsFromOriginToTargetThenStops) {
    Game_State& gs = LiveGameState();
    gs.toneOrigin = {0, 0, 0};
    gs.toneTarget = {-100, 0, 0};
    gs.toneFrames = 10;
    gs.toneFramesLeft = 10;
    std::vector<int> reds;
    // Eleven calls are needed for a 10-frame change, because the first one still shows the origin.
    // Call i, counted from 0, gives -100 * i / 10, so call 3 gives -30 and call 10 reaches -100.
    // The counter drops by one per call, from 10 to -1.
    for (int i = 0; i < 11; ++i) {
        gs.UpdateToneAndFlash();
        reds.push_back(gs.toneCurrent[0]);
    }
    EXPECT_EQ(reds, (std::vector<int>{0, -10, -20, -30, -40, -50, -60, -70, -80, -90, -100}));
    EXPECT_EQ(gs.toneFramesLeft, -1);
    // At -1 the change is over, and further updates leave the tone where it is.
    gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.toneCurrent[0], -100);

    // A zero-length change takes the target at once.
    gs.toneTarget = {30, 40, 50};
    gs.toneFrames = 0;
    gs.toneFramesLeft = 0;
    gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.toneCurrent, (std::array<int16_t, 3>{30, 40, 50}));
}

TEST_F(GameStateTest, FlashCountsByFrameMultiplier) {
    FrameMultiplier = 2;
    Game_State& gs = LiveGameState();
    gs.flashFramesLeft = 5;
    std::vector<int> left;
    for (int i = 0; i < 4; ++i) {
        gs.UpdateToneAndFlash();
        left.push_back(gs.flashFramesLeft);
    }
    // Each update takes off the multiplier: 5, 3, 1, then -1. An odd count skips zero, so code
    // that waits for the end must not test for exactly 0.
    EXPECT_EQ(left, (std::vector<int>{3, 1, -1, -1}));
}

TEST_F(GameStateTest, EffectCountdownsStopAtZero) {
    Game_State& gs = LiveGameState();
    gs.effectSwitch = 1;
    // Slots 4 and 11 are countdowns and stop at 0 although three updates exceed both counts. Slot
    // 0 is not one and keeps its 5.
    gs.effectBlock[0][4] = 2;
    gs.effectBlock[0][11] = 1;
    gs.effectBlock[0][0] = 5;
    for (int i = 0; i < 3; ++i) gs.UpdateToneAndFlash();
    EXPECT_EQ(gs.effectBlock[0][4], 0);
    EXPECT_EQ(gs.effectBlock[0][11], 0);
    EXPECT_EQ(gs.effectBlock[0][0], 5);
}

TEST_F(GameStateTest, ScreenDefaultsFollowTheScreenSize) {
    struct Case {
        int w, h, font, v23;
    };
    for (const Case& c : {Case{320, 240, 12, 5}, Case{640, 480, 22, 10}, Case{800, 600, 28, 10}}) {
        ScreenWidth = c.w;
        ScreenHeight = c.h;
        ScreenScale = 1;
        // The state is built after the globals are set, since its constructor derives these
        // defaults from them.
        Game_State gs;
        EXPECT_EQ(gs.baseFontSize, c.font) << c.w;
        EXPECT_EQ(gs.value23, c.v23) << c.w;
    }
}

TEST_F(GameStateTest, CopiesCarryValuesButNoKitHandles) {
    InstallGameStateInterpreter();  // what the runtime installs before building a game state
    Game_State& gs = LiveGameState();
    gs.playTimeSeconds = 9;
    gs.captureScreen = 12345;  // a handle the live state owns
    Game_State copy(gs);
    EXPECT_EQ(copy.playTimeSeconds, 9);
    // A copy-constructed state starts with no handle, so two states never claim the same screen.
    EXPECT_EQ(copy.captureScreen, -1);
    ASSERT_NE(copy.MainInterpreter(), nullptr);
    Game_State other;
    other.playTimeSeconds = 3;
    // Assignment brings the values over but leaves the target's own handle in place.
    gs = other;
    EXPECT_EQ(gs.playTimeSeconds, 3);
    EXPECT_EQ(gs.captureScreen, 12345);
    // 12345 was never a real handle, so it is cleared before other code can use or free it through
    // the live state.
    gs.captureScreen = -1;
}

// A damaged save can hold what no script could write: the diagonal speeds and
// the camera offsets come back in the ranges a write keeps (a camera offset
// near the 32-bit limit overflowed the player's follow arithmetic).
TEST_F(GameStateTest, ALoadKeepsSystemValuesInTheRangesAWriteKeeps) {
    InstallGameStateInterpreter();
    // The pointer to member lets one table drive both the writing and the checking of different
    // fields.
    struct Row {
        int32_t Game_State::*field;
        int32_t written, loaded;
    };
    const Row rows[] = {
        {&Game_State::value131, INT32_MAX, Game_State::kCameraOffsetLimit},
        {&Game_State::value132, INT32_MIN, -Game_State::kCameraOffsetLimit},
        {&Game_State::value129, INT32_MAX, Game_State::kDiagonalPercentMax},
        {&Game_State::value130, -7, 0},
        {&Game_State::value125, 0, 1},
        {&Game_State::value122, 9, 1},
    };
    Game_State written;
    // The fields are set directly, so the out-of-range values reach the saved bytes and the limits
    // have to come from the load. For example, -7 comes back as 0 and INT32_MAX as the upper limit
    // of its field.
    for (const Row& row : rows) written.*row.field = row.written;
    Game_State loaded;
    ASSERT_TRUE(varstest::ReadBackGameState(written, loaded));
    for (const Row& row : rows) EXPECT_EQ(loaded.*row.field, row.loaded) << row.written;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
