// The inline loop's pre-decoded lines: a frame's step budget that runs out
// inside a run of no-op lines stops at the same line and count as the plain
// form; operand places past a table that shrank read 0 and swallow writes; a
// reused called child starts as a new interpreter.
#include "interp_fixture.h"
#include "interp/command_list.h"

using namespace interp_test;

namespace {

struct FrameEnd {
    int line;
    int steps;
    std::vector<int> vars;
    bool operator==(const FrameEnd&) const = default;
};

// Runs list as common event 0 from a frame whose budget has `left` steps, and
// what that frame leaves.
FrameEnd RunWithBudget(interp::CommandListPtr list, int left) {
    auto& t = LiveVariables().variableTables[0];
    std::fill(t.begin(), t.begin() + 10, 0);
    Game_Interpreter in;
    in.Setup(std::move(list), -1, 0, 500000, -1);
    RunState().stepsThisFrame = MAX_STEPS_PER_FRAME - left;
    in.Update();
    return {in.line, RunState().stepsThisFrame, std::vector<int>(t.begin(), t.begin() + 10)};
}

TEST_F(InterpTest, StepBudgetRunningOutAmongNoOpLinesStopsWhereThePlainFormStops) {
    // Operations followed by runs of blank lines and comments (which run with
    // the operation before them) inside a counted loop.
    std::vector<Data_EventCommand> script = {
        C(179, {3}),
        C(121, {V(0), 1, 0, Op(1, 0)}, 1), C(0, {}, 1), C(0, {}, 1), C(103, {}, 1, {"note"}),
        C(121, {V(1), V(0), 3, Op(0, 2)}, 1), C(0, {}, 1),
        C(121, {V(2), V(1), V(0), Op(0, 8)}, 1),
        C(0, {}, 1), C(498), End()};
    CommonEventTable().records[0].commands = script;
    OptimizeCommonEvents();
    interp::CommandListPtr fast = interp::PreparedCommonEvent(0);
    ASSERT_NE(fast->MicroData(), nullptr);
    interp::CommandListPtr plain = interp::MakeCommandList(script);
    ASSERT_EQ(plain->MicroData(), nullptr);
    for (int left = 0; left <= 40; ++left) {
        const FrameEnd a = RunWithBudget(fast, left);
        const FrameEnd b = RunWithBudget(plain, left);
        EXPECT_EQ(a.line, b.line) << "left " << left;
        EXPECT_EQ(a.steps, b.steps) << "left " << left;
        EXPECT_EQ(a.vars, b.vars) << "left " << left;
    }
}

TEST_F(InterpTest, PreparedPlacesPastAShrunkTableReadZeroAndSwallowWrites) {
    CommonEventTable().records[0].commands = {
        C(121, {V(5), V(500), 7, Op(0, 0)}),  // v5 = v500 + 7
        C(121, {V(600), 3, 0, Op(0, 0)}),     // v600 = 3
        C(121, {V(6), V(600), 0, Op(0, 0)}),  // v6 = v600
        End()};
    OptimizeCommonEvents();
    interp::CommandListPtr list = interp::PreparedCommonEvent(0);
    ASSERT_NE(list->MicroData(), nullptr);
    SetVar(500, 10);
    Game_Interpreter in;
    in.Setup(list, -1, 0, 500000, -1);
    Frame(in);
    EXPECT_EQ(Var(5), 17);
    EXPECT_EQ(Var(6), 3);
    // The table shrinks below the places the list names.
    LiveVariables().variableTables[0].resize(100);
    SetVar(5, 0);
    SetVar(6, -1);
    in.Setup(list, -1, 0, 500000, -1);
    Frame(in);
    EXPECT_FALSE(in.IsRunning());
    EXPECT_EQ(Var(5), 7);
    EXPECT_EQ(Var(6), 0);
    EXPECT_EQ(LiveVariables().variableTables[0].size(), 100u);
}

TEST_F(InterpTest, ACalledChildIsReusedAsANewInterpreter) {
    // The callee enters an else line at indent 60 only while that indent's
    // branch state is 0 (as in a new interpreter), then leaves the state at
    // -100 through a condition and its branch end.
    CommonEventTable().records[1].commands = {
        C(420, {0}, 60), C(121, {V(8), 1, 0, Op(1, 0)}, 61), C(0, {}, 61), C(499, {}, 60),
        C(111, {1, V(9), 0, 0x10 | 2}, 60), C(401, {1}, 60), C(0, {}, 61), C(499, {}, 60),
        End()};
    CommonEventTable().records[0].commands = {C(179, {2}), C(210, {500001, 0}, 1), C(0, {}, 1), C(498), End()};
    OptimizeCommonEvents();
    Game_Interpreter in;
    in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
    for (int f = 0; f < 10 && in.IsRunning(); ++f) Frame(in);
    EXPECT_FALSE(in.IsRunning());
    EXPECT_EQ(Var(8), 2);  // both calls entered the else line
}

}  // namespace
