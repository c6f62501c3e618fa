// The run loop: waits under the frame multiplier, the step cap, children and
// results, the main interpreter's event starts.
#include "interp_fixture.h"

#include "data/database.h"
#include "input/input.h"
#include "interp/common_runner.h"
#include "interp/interp_standin.h"
#include "text/windows.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

TEST_F(InterpTest, WaitsCountDownByTheFrameMultiplier) {
    struct Case { int multiplier, wait, updatesHeld; };
    for (Case k : {Case{1, 0, 0}, Case{1, -5, 0}, Case{1, 1, 1}, Case{1, 10, 10}, Case{2, 10, 5},
                   Case{2, 1, 1}, Case{3, 10, 4}}) {
        FrameMultiplier = k.multiplier;
        SetVar(0, 0);
        Game_Interpreter in;
        in.Setup({C(180, {k.wait}), C(121, {V(0), 1, 0, Op(0, 0)}), End()}, -1, -1, -1, -1);
        int frames = 0;
        while (Var(0) == 0 && frames < 50) {
            Frame(in);
            ++frames;
        }
        EXPECT_EQ(frames - 1, k.updatesHeld) << "multiplier " << k.multiplier << " wait " << k.wait;
    }
    FrameMultiplier = 1;
}

TEST_F(InterpTest, StepCapShowsOneBoxPausesThreeFramesAndResumes) {
    // An endless loop of additions without waits.
    Game_Interpreter in;
    in.Setup({C(170), C(121, {V(0), 1, 0, Op(1, 0)}, 1), C(498), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(ErrorCount(), 1);
    const int afterFirst = Var(0);
    EXPECT_GT(afterFirst, 1000000);
    // Three frames of pause: the rest of this frame and the next two.
    for (int i = 0; i < 2; ++i) Frame(in);
    EXPECT_EQ(Var(0), afterFirst);
    Frame(in);
    EXPECT_GT(Var(0), afterFirst);
    EXPECT_EQ(ErrorCount(), 2);  // the loop is still endless
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
}

TEST_F(InterpTest, TenAdditionsAndAWaitRunInOneDispatch) {
    std::vector<Data_EventCommand> list;
    for (int i = 0; i < 10; ++i) list.push_back(C(121, {V(0), 1, 0, Op(1, 0)}));
    list.push_back(C(180, {5}));
    list.push_back(C(121, {V(1), 1, 0, Op(1, 0)}));
    list.push_back(End());
    Game_Interpreter in;
    in.Setup(list, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(0), 10);
    EXPECT_EQ(Var(1), 0);
    EXPECT_EQ(in.waitFrames, 4);  // the wait already counts this frame
}

TEST_F(InterpTest, NoOpCodesCostOneStepAndYieldCodeDoesNotEndTheFrame) {
    Game_Interpreter in;
    in.Setup({C(0), C(103), C(212), C(1000), C(1001), C(99999), C(1002),
              C(121, {V(0), 7, 0, Op(0, 0)}), C(180, {1}), End()},
             -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(0), 7);
    // Update's pass (1) + six no-ops and the variable (7) + 1002's pass + the wait.
    EXPECT_GE(RunState().stepsThisFrame, 9);
}

// The effect command hands back to the run loop like the yield code does: the
// same steps, and the frame goes on.
TEST_F(InterpTest, EffectCommandYieldsToTheRunLoop) {
    auto steps = [&](const Data_EventCommand& c) {
        Game_Interpreter in;
        in.Setup({c, c, c, C(121, {V(0), 5, 0, Op(0, 0)}), End()}, -1, -1, -1, -1);
        SetVar(0, 0);
        Frame(in);
        EXPECT_EQ(Var(0), 5);
        return RunState().stepsThisFrame;
    };
    // A picture effect on pictures 900..900 (none shown).
    EXPECT_EQ(steps(C(290, {0, 0, 900, 900, 0, 0, 0})), steps(C(1002)));
}

TEST_F(InterpTest, CalledCommonEventWithArgumentsReturnsItsResult) {
    // Common event 2: self 2 := self 0 * self 1 + 1; returns slot 2.
    auto& ce = CommonEventTable().records[2];
    ce.returnSlot = 2;
    ce.commands = {C(121, {1600002, 1600000, 1600001, Op(0, 2)}),
                   C(121, {1600002, 1, 0, Op(1, 0)}), End()};
    OptimizeCommonEvents();
    Game_Interpreter in;
    // 210: callee 500002, two numbers (v0 and literal 8), result wanted into v5.
    SetVar(0, 7);
    in.Setup({C(210, {500002, 2 | (1 << 24), V(0), 8, V(5)}), C(121, {V(6), V(5), 0, Op(0, 0)}), End()},
             -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(5), 57);
    EXPECT_EQ(Var(6), 57);  // the result was copied before the caller's next command
    EXPECT_FALSE(in.IsRunning());
}

// Two common events with one name: a call by name reaches the later one.
TEST_F(InterpTest, CallByANameTwoCommonEventsShareReachesTheLaterOne) {
    auto& ce = CommonEventTable().records;
    ce[1].name = ce[3].name = "Twin";
    ce[1].commands = {C(121, {V(0), 1, 0, Op(0, 0)}), End()};
    ce[3].commands = {C(121, {V(0), 3, 0, Op(0, 0)}), End()};
    RebuildCommonEventNameIndex();
    OptimizeCommonEvents();
    Game_Interpreter in;
    in.Setup({C(300, {0, 0}, 0, {"Twin"}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(0), 3);
}

TEST_F(InterpTest, ACallAfterAChildThatWaitedOrFailedRunsAsNew) {
    // Common event 1 stores the sum of its two arguments and waits a frame
    // before it returns it; common event 2 reads a missing database type.
    auto& ce = CommonEventTable().records;
    ce[1].returnSlot = 2;
    ce[1].commands = {C(121, {1600002, 1600000, 1600001, Op(0, 0)}), C(180, {1}), End()};
    ce[2].commands = {C(121, {V(2), 1003000000, 0, Op(0, 0)}), End()};
    OptimizeCommonEvents();
    Game_Interpreter in;
    in.Setup({C(210, {500001, 2 | (1 << 24), 3, 4, V(5)}), C(210, {500002, 0}),
              C(210, {500001, 2 | (1 << 24), 10, 20, V(6)}), C(210, {500002, 0}), End()},
             -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(5), 0) << "the result is copied when the waiting child ends";
    for (int f = 0; f < 10 && in.IsRunning(); ++f) Frame(in);
    EXPECT_FALSE(in.IsRunning());
    EXPECT_EQ(Var(5), 7);
    EXPECT_EQ(Var(6), 30);
    // Each failed read reports from common event 2 at its line 0, reused child or not.
    const std::string log = ErrorLog();
    SCOPED_TRACE(log);
    EXPECT_EQ(ErrorCount(), 4);
    size_t n = 0;
    for (size_t at = log.find("Common2 Line0"); at != std::string::npos; at = log.find("Common2 Line0", at + 1)) ++n;
    EXPECT_EQ(n, 2u);
    // The caller chain names the line of each call.
    EXPECT_NE(log.find("[CommonEv 2 Line 0]        <=[  line1 ]"), std::string::npos);
    EXPECT_NE(log.find("[CommonEv 2 Line 0]        <=[  line3 ]"), std::string::npos);
}

TEST_F(InterpTest, StringResultSlotIsCopiedAsText) {
    auto& ce = CommonEventTable().records[1];
    ce.returnSlot = 7;
    ce.commands = {C(121, {1600007, 1600005, 0, Op(0, 0)}), End()};
    OptimizeCommonEvents();
    LiveVariables().SetString(3000001, "hello");
    Game_Interpreter in;
    // One string argument (not literal) read from string variable 1; result to string variable 2.
    in.Setup({C(210, {500001, (1 << 4) | (1 << 24), 3000001, 3000002}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(LiveVariables().GetString(3000002), "hello");
}

TEST_F(InterpTest, SelfRecursionStopsPastDepth500WithOneBox) {
    auto& ce = CommonEventTable().records[0];
    ce.commands = {C(121, {V(0), 1, 0, Op(1, 0)}), C(210, {600100, 0}), End()};
    OptimizeCommonEvents();
    Game_Interpreter in;
    in.Setup({C(210, {500000, 0}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_EQ(Var(0), 501);  // depths 1..501 ran; the call from depth 501 was refused
    EXPECT_FALSE(in.IsRunning());
}

TEST_F(InterpTest, RelativeCallClampsToTheTable) {
    auto& target = CommonEventTable().records[0];
    target.commands = {C(121, {V(9), 42, 0, Op(0, 0)}), End()};
    OptimizeCommonEvents();
    Game_Interpreter in;
    in.Setup({C(210, {600000, 0}), End()}, -1, 2, 500002, -1);
    Frame(in);
    EXPECT_EQ(Var(9), 42);
}

TEST_F(InterpTest, MainInterpreterStartsReservedThenAutoRunCommonEvents) {
    auto& table = CommonEventTable();
    table.records[1].startCondition = 0x21;  // auto-run while v3 == 1
    table.records[1].conditionVar = V(3);
    table.records[1].conditionValue = 1;
    table.records[1].commands = {C(121, {V(4), 1, 0, Op(1, 0)}), C(121, {V(3), 0, 0, Op(0, 0)}), End()};
    table.records[3].commands = {C(121, {V(5), 1, 0, Op(1, 0)}), End()};
    OptimizeCommonEvents();
    StartMainInterpreter();
    SetVar(3, 1);
    RunState().reservedCommonEvent = 3;
    RunState().stepsThisFrame = 0;
    UpdateMainInterpreter();
    EXPECT_EQ(Var(5), 1);  // reserved first
    EXPECT_EQ(Var(4), 1);  // then the auto-run one, in the same frame
    RunState().stepsThisFrame = 0;
    UpdateMainInterpreter();
    EXPECT_EQ(Var(4), 1);  // its condition no longer holds
}

TEST_F(InterpTest, ParallelCommonEventStartsStopsAndRestartsWithItsCondition) {
    auto& table = CommonEventTable();
    table.records[2].startCondition = 0x02;  // parallel while v1 > 0
    table.records[2].conditionVar = V(1);
    table.records[2].conditionValue = 0;
    table.records[2].commands = {C(121, {V(2), 1, 0, Op(1, 0)}), C(180, {1}), End()};
    OptimizeCommonEvents();
    // The map makes the runners at its load and refreshes them at its event
    // refresh (after a variable changes).
    CreateCommonEventRunners();
    RefreshCommonEventRunners();
    for (int i = 0; i < 3; ++i) UpdateParallelCommonEvents();
    EXPECT_EQ(Var(2), 0);
    SetVar(1, 1);
    RefreshCommonEventRunners();
    for (int i = 0; i < 4; ++i) {
        RunState().stepsThisFrame = 0;
        UpdateParallelCommonEvents();
    }
    EXPECT_EQ(Var(2), 2);
    // The condition fails: the runner stops and does not start again.
    SetVar(1, 0);
    RefreshCommonEventRunners();
    for (int i = 0; i < 4; ++i) {
        RunState().stepsThisFrame = 0;
        UpdateParallelCommonEvents();
    }
    EXPECT_LE(Var(2), 3);
    const int stopped = Var(2);
    for (int i = 0; i < 4; ++i) {
        RunState().stepsThisFrame = 0;
        UpdateParallelCommonEvents();
    }
    EXPECT_EQ(Var(2), stopped);
    // It holds again: the runner restarts from its first line.
    SetVar(1, 1);
    RefreshCommonEventRunners();
    for (int i = 0; i < 2; ++i) {
        RunState().stepsThisFrame = 0;
        UpdateParallelCommonEvents();
    }
    EXPECT_GT(Var(2), stopped);
}

// A parallel common event stopped in the middle of its script starts again
// from its first line when its condition holds again, not where it stopped:
// its first line counts the starts (V2), its last line comes only after a
// wait longer than the whole test (V3).
TEST_F(InterpTest, AStoppedParallelCommonEventStartsAgainFromItsFirstLine) {
    auto& table = CommonEventTable();
    table.records[2].startCondition = 0x02;  // parallel while v1 > 0
    table.records[2].conditionVar = V(1);
    table.records[2].conditionValue = 0;
    table.records[2].commands = {C(121, {V(2), 1, 0, Op(1, 0)}), C(180, {1000}), C(121, {V(3), 1, 0, Op(1, 0)}), End()};
    OptimizeCommonEvents();
    CreateCommonEventRunners();
    auto frames = [](int n) {
        for (int i = 0; i < n; ++i) {
            RunState().stepsThisFrame = 0;
            UpdateParallelCommonEvents();
        }
    };
    SetVar(1, 1);
    RefreshCommonEventRunners();
    frames(10);
    EXPECT_EQ(Var(2), 1);
    SetVar(1, 0);
    RefreshCommonEventRunners();
    frames(10);
    SetVar(1, 1);
    RefreshCommonEventRunners();
    frames(10);
    EXPECT_EQ(Var(2), 2) << "the second start began at the first line";
    EXPECT_EQ(Var(3), 0);
}

TEST_F(InterpTest, MessageWaitsUntilTheWindowCloses) {
    Game_Interpreter in;
    in.Setup({C(101, {}, 0, {"Hello"}), C(121, {V(0), 1, 0, Op(0, 0)}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(RunState().messageText, "Hello");
    EXPECT_TRUE(in.waitWindow);
    // Without a confirm input the window stays open however long it waits.
    for (int i = 0; i < 60; ++i) {
        MessageWindow().Update();
        Frame(in);
    }
    EXPECT_EQ(Var(0), 0);
    EXPECT_TRUE(in.waitWindow);
    GameInput().decidePressed = true;
    MessageWindow().Update();
    GameInput().decidePressed = false;
    Frame(in);
    EXPECT_EQ(Var(0), 1);
    EXPECT_TRUE(RunState().messageText.empty());
}

TEST_F(InterpTest, ChoiceBranchesOnTheSelectedIndex) {
    // Choices a/b/c (cancel nibble 0), then case lines for 2 (first) and 3 (second).
    auto script = std::vector<Data_EventCommand>{
        C(102, {3}, 0, {"a", "b", "c"}),
        C(401, {2}), C(121, {V(0), 10, 0, Op(0, 0)}, 1), C(0, {}, 1),
        C(401, {3}), C(121, {V(0), 20, 0, Op(0, 0)}, 1), C(0, {}, 1),
        C(499), End()};
    Game_Interpreter in;
    in.Setup(script, -1, -1, -1, -1);
    Frame(in);
    EXPECT_TRUE(in.waitWindow);
    EXPECT_EQ(RunState().choiceText, "a\nb\nc\n");
    ChoiceWindow().Update();
    ChoiceWindow().Selected = 1;
    ChoiceWindow().Close();
    Frame(in);
    EXPECT_EQ(Var(0), 20);
}

TEST_F(InterpTest, EmptyChoicesTakeTheCancelCaseWithoutWaiting) {
    Game_Interpreter in;
    in.Setup({C(102, {2 | (3 << 4)}, 0, {"", ""}), C(401, {3}), C(121, {V(0), 5, 0, Op(0, 0)}, 1),
              C(0, {}, 1), C(499), End()},
             -1, -1, -1, -1);
    Frame(in);
    EXPECT_FALSE(in.waitWindow);
    EXPECT_EQ(Var(0), 5);
}

TEST_F(InterpTest, CopiedInterpreterRunsOnAfterTheSourceIsGone) {
    auto& ce = CommonEventTable().records[1];
    ce.commands = {C(180, {1}), C(121, {V(0), 1, 0, Op(1, 0)}), End()};
    OptimizeCommonEvents();
    auto src = std::make_unique<Game_Interpreter>();
    src->Setup({C(210, {500001, 0}), End()}, -1, -1, -1, -1);
    Frame(*src);
    ASSERT_EQ(src->children.size(), 1u);
    Game_Interpreter copy(*src);
    src.reset();
    EXPECT_EQ(copy.children.front()->parent, &copy);
    Frame(copy);
    Frame(copy);
    EXPECT_EQ(Var(0), 1);
}

}  // namespace

namespace {

TEST_F(InterpTest, DatabaseAccessFailureIsReportedAfterItsCommandAndCleared) {
    // The user database is empty here: reading type 3 fails (its own box) and
    // raises the access flag; the run loop then names the command's line.
    struct Case { const char* what; std::vector<Data_EventCommand> list; int failingLine; };
    const int missingCell = 1000000000 + 3 * 1000000;
    const std::vector<Case> cases = {
        // continue code: reported by the dispatcher before the next command runs
        {"variable read", {C(121, {V(0), 1, 0, Op(1, 0)}), C(121, {V(1), missingCell, 0, Op(0, 0)}),
                           C(121, {V(2), 5, 0, Op(0, 0)}), C(180, {1}), End()}, 1},
        // yield code that reads its argument from a missing cell
        {"wait", {C(121, {V(0), 1, 0, Op(1, 0)}), C(180, {missingCell}), C(121, {V(2), 5, 0, Op(0, 0)}), End()}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove(dir / "Game_ErrorLog.txt");
        DbAccessErrorFlag = 0;
        SetVar(0, 0);
        SetVar(2, 0);
        Game_Interpreter in;
        in.Setup(k.list, -1, -1, -1, -1);
        Frame(in);
        EXPECT_EQ(DbAccessErrorFlag, 0);
        EXPECT_EQ(Var(2), 5) << "the run goes on after the report";
        const std::string log = ErrorLog();
        const std::string report = "Ev-1 Common-1 Line" + std::to_string(k.failingLine) + " ";
        EXPECT_NE(log.find(report), std::string::npos) << log;
        EXPECT_EQ(ErrorCount(), 2) << "the database's own box, then the run loop's; " << log;
        // A later frame without failures reports nothing more.
        Frame(in);
        Frame(in);
        EXPECT_EQ(ErrorCount(), 2);
    }
}
}  // namespace

namespace {

TEST_F(InterpTest, PreparedEndlessLoopSpendsExactlyTheFrameBudget) {
    // loop { v0 += 1; v1 = v0 * 3 }: fast codes only (3 steps per pass).
    CommonEventTable().records[0].commands = {C(170), C(121, {V(0), 1, 0, Op(1, 0)}, 1),
                                              C(121, {V(1), V(0), 3, Op(0, 2)}, 1), C(498), End()};
    OptimizeCommonEvents();
    ASSERT_EQ(CommonEventTable().records[0].commands[1].Code(), 210010);
    ASSERT_EQ(CommonEventTable().records[0].commands[3].Code(), 498000);
    Game_Interpreter in;
    in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
    RunState().stepsThisFrame = 0;
    ASSERT_TRUE(in.ExecuteCommands());
    EXPECT_EQ(RunState().stepsThisFrame, MAX_STEPS_PER_FRAME);
    // The loop line, then three steps per pass; the budget ends after the
    // first operation of a pass.
    EXPECT_EQ(Var(0), (MAX_STEPS_PER_FRAME + 2) / 3);
    EXPECT_EQ(Var(1), 3 * ((MAX_STEPS_PER_FRAME - 1) / 3));
    EXPECT_EQ(ErrorLocationLine, in.line);
    // Through the run loop: one box, a pause, then the loop goes on.
    Frame(in);
    EXPECT_EQ(ErrorCount(), 1);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
