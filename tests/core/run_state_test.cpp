// Run-state operations: cursor-clip modes, reserved sound rows, transitions.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/file_access.h"

namespace ZELK_TEST_FILE {

namespace {

// Runs run-state operations on the shared objects that RunState() and SystemDatabase() return,
// between InitGlobals and ShutdownGlobals for each test. The tests write the fields or database
// rows an operation reads, call it, and check the fields it leaves behind. They cover cursor
// clipping, the sound rows derived from the system database, the image and drawing of transitions,
// and the links to an interpreter.
class RunStateTest : public testing::Test {
protected:
    void SetUp() override { InitGlobals(); }
    void TearDown() override { ShutdownGlobals(); }
};

TEST_F(RunStateTest, CursorClipModeIsClampedAndMinusOneKeepsIt) {
    Game_RunState& rs = RunState();
    struct Case { int in; int mode; };
    // The order matters, because -1 keeps whatever the case before it left: after 5 is clamped to
    // 1 it yields 1, and after -3 is clamped to 0 it yields 0.
    for (const Case c : {Case{5, 1}, Case{-1, 1}, Case{-3, 0}, Case{-1, 0}, Case{1, 1}, Case{0, 0}}) {
        rs.UpdateCursorClip(c.in);
        EXPECT_EQ(rs.cursorClipMode, c.mode) << c.in;
    }
}

TEST_F(RunStateTest, MissingSoundTypesReserveRowsMinusEleven) {
    Game_RunState& rs = RunState();
    // A nonzero count is planted so that the zero expected below shows that StoreSystemDbCounts
    // clears it.
    rs.fileSoundCounts[1] = 4;
    rs.StoreSystemDbCounts();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rs.reservedSoundRows[k], -11);
        EXPECT_EQ(rs.fileSoundCounts[k], 0);
    }
}

TEST_F(RunStateTest, ReservedSoundRowsFollowTheSystemDatabaseCounts) {
    // Each row: system types, then the data counts of types 1..3 (-1: missing).
    struct Case { int types; int counts[3]; int rows[3]; };
    // A reserved row is the data count minus 10, with a missing type counted as -1: 25 gives 15, 1
    // gives -9 (there is no floor at zero), and missing gives -11.
    const Case cases[] = {
        {1, {-1, -1, -1}, {-11, -11, -11}},  // only type 0
        {3, {25, 12, -1}, {15, 2, -11}},     // type 3 missing
        {4, {10, 1, 40}, {0, -9, 30}},
    };
    for (const Case& c : cases) {
        Game_Database& sys = SystemDatabase();
        // Starts from an empty database, so that no count of the case before shows through.
        sys = Game_Database();
        sys.kind = kDbKindSystem;
        sys.SetTypeCount(c.types);
        for (int k = 0; k < 3; ++k)
            if (c.counts[k] >= 0) sys.SetDataCount(k + 1, c.counts[k]);
        Game_RunState& rs = RunState();
        rs.fileSoundCounts[0] = 3;
        rs.StoreSystemDbCounts();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(rs.reservedSoundRows[k], c.rows[k]) << c.types << " types, kind " << k;
            EXPECT_EQ(rs.fileSoundCounts[k], 0);
        }
    }
}

TEST_F(RunStateTest, TransitionImageIsNamedByItemZeroOfSystemType11) {
    Game_Database& sys = SystemDatabase();
    sys.kind = kDbKindSystem;
    sys.SetTypeCount(12);
    sys.SetItemKinds(11, {2}, 1, {0});
    sys.SetDataCount(11, 3);
    ASSERT_TRUE(sys.WriteString(11, 2, 0, "Data/Rule/wipe.png"));
    Game_RunState& rs = RunState();
    // The result is false because the image does not load, yet the name, fade flag and duration
    // are stored all the same.
    EXPECT_FALSE(rs.SetTransitionImage(2, 15, false));
    EXPECT_EQ(rs.transitionImageName, GameFolder() + "Data/Rule/wipe.png");
    EXPECT_EQ(rs.transitionIsFade, 0);
    EXPECT_EQ(rs.transitionDuration, 15);
    EXPECT_EQ(rs.transitionImage, -1);  // no such file: the kit's failure value
}

TEST_F(RunStateTest, TransitionWithoutFramesEndsAtItsFirstDrawnFrame) {
    Game_RunState& rs = RunState();
    rs.transitionRunning = 1;
    rs.transitionKind = 1;
    // With a total of zero the first draw ends the transition, even though the draw count still
    // stands at 5.
    rs.transitionTotal = 0;
    rs.transitionDrawCount = 5;
    rs.DrawTransition();
    EXPECT_EQ(rs.transitionRunning, 0);
    EXPECT_EQ(rs.transitionKind, -1);
}

TEST_F(RunStateTest, PreparedTransitionStartsOnTheNextDrawnFrame) {
    Game_RunState& rs = RunState();
    rs.transitionRunning = 1;
    rs.transitionOnly = 1;
    rs.screenFrozen = 1;
    rs.transitionTotal = 20;
    // A draw count of -1 marks a transition that is prepared but not begun. The first draw lifts
    // the freeze and loads both counters from the total, without taking a frame off: they read 20,
    // not 19.
    rs.transitionDrawCount = -1;
    rs.DrawTransition();
    EXPECT_EQ(rs.transitionOnly, 0);
    EXPECT_EQ(rs.screenFrozen, 0);
    EXPECT_EQ(rs.transitionRunning, 1);
    EXPECT_EQ(rs.transitionCountdown, 20);
    EXPECT_EQ(rs.transitionDrawCount, 20);
}

TEST_F(RunStateTest, TransitionImageReloadWithoutANameKeepsDurationAndFlag) {
    Game_RunState& rs = RunState();
    EXPECT_TRUE(rs.SetTransitionImage(-1, 30, true));
    EXPECT_EQ(rs.transitionIsFade, 1);
    EXPECT_EQ(rs.transitionDuration, 30);
    // With no image name to reload, -2 changes nothing here: the 99 and the false are both
    // ignored.
    EXPECT_TRUE(rs.SetTransitionImage(-2, 99, false));
    EXPECT_EQ(rs.transitionDuration, 30);
    EXPECT_EQ(rs.transitionFlag, 1);
}

TEST_F(RunStateTest, InterpreterLinksAreForgotten) {
    Game_RunState& rs = RunState();
    // No interpreter stands behind this pointer. It serves as an address to compare, so
    // ForgetInterpreter must not read through it.
    auto* fake = reinterpret_cast<Game_Interpreter*>(&rs);
    rs.messageOwner = rs.choiceOwner = rs.currentInterpreter = fake;
    rs.ForgetInterpreter(fake);
    EXPECT_EQ(rs.messageOwner, nullptr);
    EXPECT_EQ(rs.choiceOwner, nullptr);
    EXPECT_EQ(rs.currentInterpreter, nullptr);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
