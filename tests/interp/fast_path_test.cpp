// The inline loop's pre-decoded lines: a frame's step budget that runs out
// inside a run of no-op lines or inside a fused block stops at the same line
// and count as the plain or line-at-a-time form; operand places past a table that shrank read 0 and swallow writes; a
// reused called child starts as a new interpreter; calls run in place or as a
// whole leaf leave every frame as a child run through Update does.
#include <functional>

#include "interp_fixture.h"
#include "interp/command_list.h"
#include "support/sanitizer_build.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// FNV-1a over the eight bytes of each value given: the digest of a run of
// frames that the tests below compare with the one the usual way gave.
struct FrameDigest {
    uint64_t h = 1469598103934665603ull;
    void operator()(int64_t x) {
        for (int b = 0; b < 8; ++b) {
            h ^= static_cast<uint64_t>(x >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    // The watch log's lines and the boxes of the error log, leaving out the
    // frame's time in the step-limit box.
    void WatchedAndBoxes(const std::vector<std::string>& watched, const std::string& log) {
        (*this)(static_cast<int64_t>(watched.size()));
        for (const std::string& line : watched)
            for (char ch : line) (*this)(ch);
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find(" ms") == std::string::npos)
                for (char ch : line) (*this)(ch);
    }
};

struct FrameEnd {
    int line;
    int steps;
    std::vector<int> vars;
    std::vector<int> selfVars;
    std::vector<int> branchStates;
    size_t loops;
    bool operator==(const FrameEnd&) const = default;
};

// Runs list as common event 0 from a frame whose budget has `left` steps, and
// what that frame leaves.
FrameEnd RunWithBudget(interp::CommandListPtr list, int left) {
    auto& t = LiveVariables().variableTables[0];
    auto& self = LiveVariables().commonSelfNumbers[0];
    std::fill(t.begin(), t.begin() + 10, 0);
    std::fill(self.begin(), self.begin() + 10, 0);
    Game_Interpreter in;
    in.Setup(std::move(list), -1, 0, 500000, -1);
    RunState().stepsThisFrame = MAX_STEPS_PER_FRAME - left;
    in.Update();
    return {in.line,
            RunState().stepsThisFrame,
            std::vector<int>(t.begin(), t.begin() + 10),
            std::vector<int>(self.begin(), self.begin() + 10),
            std::vector<int>(in.branchState, in.branchState + 4),
            in.loopCounters.size()};
}

// Common event 0 prepared as the player prepares it, with its fused blocks, and
// the same prepared lines one at a time.
std::pair<interp::CommandListPtr, interp::CommandListPtr> FusedAndLineAtATime(
    const std::vector<Data_EventCommand>& script) {
    CommonEventTable().records[0].commands = script;
    OptimizeCommonEvents();
    interp::CommandListPtr fused = interp::PreparedCommonEvent(0);
    auto lines = std::make_shared<const interp::CommandList>(CommonEventTable().records[0].commands, false);
    return {fused, lines};
}

// Both forms end every frame alike, whatever the budget left.
void ExpectSameAtEveryBudget(const std::vector<Data_EventCommand>& script, int maxLeft) {
    auto [fused, lines] = FusedAndLineAtATime(script);
    ASSERT_GT(fused->BlockCount(), 0);
    ASSERT_EQ(lines->BlockCount(), 0);
    ASSERT_NE(lines->MicroData(), nullptr);
    for (int left = 0; left <= maxLeft; ++left) {
        const FrameEnd a = RunWithBudget(fused, left);
        const FrameEnd b = RunWithBudget(lines, left);
        EXPECT_EQ(a.line, b.line) << "left " << left;
        EXPECT_EQ(a.steps, b.steps) << "left " << left;
        EXPECT_EQ(a.vars, b.vars) << "left " << left;
        EXPECT_EQ(a.selfVars, b.selfVars) << "left " << left;
        EXPECT_EQ(a.branchStates, b.branchStates) << "left " << left;
        EXPECT_EQ(a.loops, b.loops) << "left " << left;
    }
    // A whole run in one frame.
    const FrameEnd a = RunWithBudget(fused, 1000000);
    const FrameEnd b = RunWithBudget(lines, 1000000);
    EXPECT_EQ(a, b);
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

TEST_F(InterpTest, FusedBlocksEndEveryFrameWhereTheLineAtATimeFormEnds) {
    // A counted loop: operations of every fused form (cells and constants,
    // literal pairs folded, a commutative pair swapped, self variables and a
    // literal left side run as they are), a comment run, conditions on a
    // constant and on a cell with their case lines and branch ends.
    ExpectSameAtEveryBudget(
        {C(179, {4}),
         C(121, {V(0), 1, 0, Op(1, 0)}, 1),                 // v0 += 1
         C(121, {V(1), V(0), 3, Op(0, 2)}, 1),              // v1 = v0 * 3
         C(121, {V(2), V(1), V(0), Op(0, 8)}, 1),           // v2 = v1 xor v0
         C(103, {}, 1, {"a"}), C(103, {}, 1, {"b"}),
         C(111, {1, V(2), 6, 0x10 | 0}, 1),                 // if v2 > 6
         C(401, {1}, 1),
         C(121, {V(3), 1600001, 0, Op(1, 0)}, 2),           // v3 += self 1
         C(121, {1600001, V(0), 0, Op(0, 0)}, 2),           // self 1 = v0
         C(0, {}, 2),
         C(420, {0}, 1),
         C(121, {V(4), 7, 2, Op(4, 0)}, 2),                 // v4 /= 7 + 2
         C(121, {V(5), V(0), 1, Op(0, 9)}, 2),              // v5 = v0 << 1
         C(499, {}, 1),
         C(111, {1, V(0), V(1), 0}, 1),                     // if v0 > v1
         C(401, {1}, 1), C(121, {V(6), 5, 0, Op(0, 0)}, 2), C(499, {}, 1),
         C(121, {V(7), 2, V(0), Op(0, 1)}, 1),              // v7 = 2 - v0
         C(121, {V(8), 3, V(0), Op(0, 2)}, 1),              // v8 = 3 * v0
         C(121, {V(9), V(8), 0, Op(3, 0)}, 1),              // v9 *= v8
         C(121, {V(9), V(1), 5, Op(2, 2)}, 1),              // v9 -= v1 * 5
         C(121, {V(6), V(0), 0, Op(0, 5)}, 1),              // v6 = v0 and 0
         C(0, {}, 1), C(498), End()},
        60);
    // An endless loop left by a break, a condition the pre-scan leaves to the
    // handler (its case lines test the branch state) and operations after the loop.
    ExpectSameAtEveryBudget(
        {C(170),
         C(121, {V(0), 1, 0, Op(1, 0)}, 1),                 // v0 += 1
         C(111, {1, 5, V(0), 1}, 1),                        // if 5 >= v0 (handler)
         C(401, {1}, 1), C(121, {V(1), 1, 0, Op(1, 0)}, 2), C(0, {}, 2),
         C(420, {0}, 1), C(121, {V(2), 1, 0, Op(1, 0)}, 2),
         C(499, {}, 1),
         C(111, {1, V(0), 8, 0x10 | 1}, 1),                 // if v0 >= 8
         C(401, {1}, 1), C(171, {}, 2), C(499, {}, 1),
         C(0, {}, 1), C(498),
         C(121, {V(3), 9, 0, Op(0, 0)}),                    // v3 = 9
         C(121, {V(4), V(3), 0, Op(0, 0)}),                 // v4 = v3
         End()},
        60);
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

// A caller that calls common event 1 in a loop (v1 = call(v0, 1), v2 += v1)
// and a callee body: self 2 = arg 0 + arg 1, doubled when above 5 (a
// condition, its case line and branch end), self 3 += 1. `tail` follows the
// body before the list's end.
void SetCallScripts(const std::vector<Data_EventCommand>& tail) {
    std::vector<Data_EventCommand> callee = {
        C(121, {1600002, 1600000, 1600001, Op(0, 0)}),
        C(111, {1, 1600002, 5, 0x10 | 0}),
        C(401, {1}), C(121, {1600002, 1600002, 2, Op(0, 2)}, 1), C(0, {}, 1),
        C(499),
        C(121, {1600003, 1600003, 1, Op(0, 0)}),
    };
    callee.insert(callee.end(), tail.begin(), tail.end());
    callee.push_back(End());
    CommonEventTable().records[1].commands = callee;
    CommonEventTable().records[1].returnSlot = 2;
    CommonEventTable().records[0].commands = {
        C(179, {6}),
        C(121, {V(0), V(0), 1, Op(0, 0)}, 1),
        C(210, {500001, 2 | (1 << 24), V(0), 1, V(1)}, 1),
        C(121, {V(2), V(2), V(1), Op(0, 0)}, 1),
        C(0, {}, 1), C(498), End()};
    OptimizeCommonEvents();
}

// What a frame leaves of that caller.
struct CallFrameEnd {
    int line;
    int steps;
    std::vector<int> vars;
    std::vector<int> calleeSelf;
    bool childRuns;
    int childLine;
    int childWait;
    int errorLine, errorMapEvent, errorCommonEvent;
    bool callerIsCurrent;
    bool operator==(const CallFrameEnd&) const = default;
};

// Runs the caller for `frames` frames, each with `left` steps of budget.
CallFrameEnd RunCallsWithBudget(int left, int frames) {
    auto& t = LiveVariables().variableTables[0];
    auto& self = LiveVariables().commonSelfNumbers[1];
    std::fill(t.begin(), t.begin() + 10, 0);
    std::fill(self.begin(), self.begin() + 10, 0);
    Game_Interpreter in;
    in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
    for (int f = 0; f < frames; ++f) {
        RunState().stepsThisFrame = MAX_STEPS_PER_FRAME - left;
        in.Update();
    }
    const bool childRuns = !in.children.empty() && in.children.front()->IsRunning();
    return {in.line,
            RunState().stepsThisFrame,
            std::vector<int>(t.begin(), t.begin() + 4),
            std::vector<int>(self.begin(), self.begin() + 4),
            childRuns,
            childRuns ? in.children.front()->line : -2,
            childRuns ? in.children.front()->waitFrames : -2,
            ErrorLocationLine,
            ErrorLocationMapEvent,
            ErrorLocationCommonEvent,
            RunState().currentInterpreter == &in};
}

// Every budget left from 0 to 70 steps over one, two and five frames, then
// whole runs in one and in three frames.
std::vector<CallFrameEnd> CallFrames() {
    std::vector<CallFrameEnd> out;
    for (int left = 0; left <= 70; ++left)
        for (int frames : {1, 2, 5}) out.push_back(RunCallsWithBudget(left, frames));
    out.push_back(RunCallsWithBudget(1000000, 1));
    out.push_back(RunCallsWithBudget(1000000, 3));
    return out;
}

TEST_F(InterpTest, ALeafCallEndsEveryFrameWhereTheChildsOwnTurnsEnd) {
    // The callee (a leaf) runs inside the call; the same lines followed by an
    // event end (the same steps, but no leaf) run as a child through Update's
    // turns. Both must leave every frame alike, with the budget running out
    // before, inside and after the calls.
    SetCallScripts({});
    ASSERT_TRUE(interp::PreparedCommonEvent(1)->IsLeaf());
    const std::vector<CallFrameEnd> leaf = CallFrames();
    SetCallScripts({C(172)});
    ASSERT_FALSE(interp::PreparedCommonEvent(1)->IsLeaf());
    const std::vector<CallFrameEnd> child = CallFrames();
    ASSERT_EQ(leaf.size(), child.size());
    for (size_t i = 0; i < leaf.size(); ++i) EXPECT_EQ(leaf[i], child[i]) << "case " << i;
    EXPECT_EQ(leaf.back().vars[0], 6);
    EXPECT_FALSE(leaf.back().childRuns);
}

TEST_F(InterpTest, CallsLeaveEveryFrameAsTheyDidWhenTheyRanThroughUpdate) {
    // The digest of the frames of a leaf callee, the same callee ending with an
    // event end and the same callee with a wait of one frame was taken from the
    // interpreter in which every called child ran through its own Update from
    // the caller's loop: running a leaf call inside the call, or a child in
    // place from the dispatcher, must leave every frame alike.
    FrameDigest mix;
    for (const auto& tail : {std::vector<Data_EventCommand>{}, {C(172)}, {C(180, {1})}}) {
        SetCallScripts(tail);
        for (const CallFrameEnd& e : CallFrames()) {
            mix(e.line);
            mix(e.steps);
            for (int v : e.vars) mix(v);
            for (int v : e.calleeSelf) mix(v);
            mix(e.childRuns);
            if (e.childRuns) {
                mix(e.childLine);
                mix(e.childWait);
            }
            mix(e.errorLine);
            mix(e.errorMapEvent);
            mix(e.errorCommonEvent);
            mix(e.callerIsCurrent);
        }
    }
    EXPECT_EQ(mix.h, 2131387042089378789ull);
}

}  // namespace

namespace {

// Calls that are not leaves, and leaf calls whose places the quick ways do not
// all cover. Common event 0 runs v0 += 1, v1 = call 1(v0, 1), v2 += v1 six
// times; `callees` are the lists of common events 1..5 (an end is added), each
// with its result slot.
struct Callee {
    std::vector<Data_EventCommand> commands;
    int returnSlot = 2;
};

void SetChainScripts(const std::vector<Callee>& callees) {
    for (size_t i = 0; i < callees.size(); ++i) {
        auto& ce = CommonEventTable().records[i + 1];
        ce.commands = callees[i].commands;
        ce.commands.push_back(End());
        ce.returnSlot = callees[i].returnSlot;
    }
    CommonEventTable().records[0].commands = {
        C(179, {6}),
        C(121, {V(0), V(0), 1, Op(0, 0)}, 1),
        C(210, {500001, 2 | (1 << 24), V(0), 1, V(1)}, 1),
        C(121, {V(2), V(2), V(1), Op(0, 0)}, 1),
        C(0, {}, 1), C(498), End()};
    OptimizeCommonEvents();
}

// Lines of the test-play watch log.
std::vector<std::string> gWatched;
void CollectWatched(const std::string& line) { gWatched.push_back(line); }

// Self numbers a call writes: 1600000 + k.
int S(int k) { return 1600000 + k; }
// The call word: n number arguments, a result wanted.
int32_t CallWord(int n) { return n | (1 << 24); }

// Everything a frame leaves of the caller and its chain of children, folded
// into `mix`.
template <typename Mix>
void MixChainFrames(int left, int frames, Mix& mix) {
    auto& vars = LiveVariables();
    std::fill(vars.variableTables[0].begin(), vars.variableTables[0].begin() + 10, 0);
    for (auto& self : vars.commonSelfNumbers) std::fill(self.begin(), self.begin() + 10, 0);
    Game_Interpreter in;
    in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
    for (int f = 0; f < frames; ++f) {
        RunState().stepsThisFrame = MAX_STEPS_PER_FRAME - left;
        in.Update();
        mix(in.line);
        mix(RunState().stepsThisFrame);
        for (int i = 0; i < 10; ++i) mix(vars.variableTables[0][i]);
        for (size_t c = 0; c < 6 && c < vars.commonSelfNumbers.size(); ++c)
            for (int s = 0; s < 5; ++s) mix(vars.commonSelfNumbers[c][s]);
        int depth = 0;
        for (const Game_Interpreter* p = &in; p; p = p->children.empty() ? nullptr : p->children.front().get()) {
            mix(p->line);
            mix(p->waitFrames);
            mix(p->lastCalledCommon);
            mix(p->pendingResultTarget);
            mix(p->pendingResultSource);
            mix(p->IsRunning());
            mix(RunState().currentInterpreter == p);
            ++depth;
        }
        mix(depth);
        mix(ErrorLocationLine);
        mix(ErrorLocationMapEvent);
        mix(ErrorLocationCommonEvent);
        mix(vars.oneShotMapId);
    }
}

// Chains three deep (a leaf at the bottom, or a callee that waits a
// frame), a callee that calls again, a callee called relative to its
// caller, arguments from literals, table cells past the table and the
// caller's own self numbers, results into table cells in and past the
// table and a callee without a result slot, and the same under the
// test-play watch log: the digest of every frame at each of the step budgets
// `budgets` over one, two and five frames and of whole runs, with the watch
// log and the boxes of the error log (`errorLog` reads it). Needs six common
// events.
uint64_t CallChainDigest(const std::vector<int>& budgets, const std::function<std::string()>& errorLog) {
    const Data_EventCommand leafBody[] = {
        C(121, {S(2), S(0), S(1), Op(0, 0)}),
        C(111, {1, S(2), 5, 0x10 | 0}),
        C(401, {1}), C(121, {S(2), S(2), 2, Op(0, 2)}, 1), C(0, {}, 1),
        C(499),
        C(121, {S(3), S(3), 1, Op(0, 0)}),
    };
    const std::vector<Data_EventCommand> leaf(std::begin(leafBody), std::end(leafBody));
    std::vector<Data_EventCommand> waiting = leaf;
    waiting.push_back(C(180, {1}));
    const auto call = [](int callee, int n, std::vector<int32_t> args, int target) {
        std::vector<int32_t> a = {callee, CallWord(n)};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back(target);
        return C(210, a);
    };
    // 1 -> 2 -> 3 (each passing its two arguments on and returning the result).
    const Callee pass1 = {{call(500002, 2, {S(0), S(1)}, S(2))}};
    const Callee pass2 = {{call(500003, 2, {S(0), S(1)}, S(2))}};
    const std::vector<std::vector<Callee>> shapes = {
        {pass1, pass2, {leaf}},
        {pass1, pass2, {waiting}},
        // 2 calls 3 twice, the second time relative to itself, feeding the
        // first result back; 1 adds a line after its call.
        {{{call(500002, 2, {S(0), S(1)}, S(2)), C(121, {S(2), S(2), 1, Op(0, 1)})}},
         {{call(500003, 2, {S(0), S(1)}, S(2)), call(600101, 2, {S(2), 3}, S(2))}},
         {leaf}},
        // 1 calls leaves with five arguments of every kind (a literal, table
        // cells in and past the table, its own self numbers), results into a
        // table cell, past the table, its own self number, and from a callee
        // without a result slot.
        {{{call(500003, 5, {7, V(0), 2000000 + 5000, S(0), S(1)}, V(5)),
           call(500004, 2, {S(1), V(5)}, 2000000 + 5000),
           call(500004, 2, {S(0), 4}, S(4)),
           call(500005, 1, {S(0)}, V(6)),
           C(121, {S(2), V(5), S(4), Op(0, 0)})}},
         {{}},
         {leaf},
         {leaf},
         {{C(121, {S(1), S(0), 1, Op(0, 0)})}, -1}},
    };
    FrameDigest mix;
    std::vector<std::string>& watched = gWatched;
    watched.clear();
    for (bool watch : {false, true}) {
        if (watch) {
            ValWatchSink = CollectWatched;
            ValWatchList = {15000302, 2000005};
        }
        for (const auto& shape : shapes) {
            SetChainScripts(shape);
            for (int left : budgets)
                for (int frames : {1, 2, 5}) MixChainFrames(left, frames, mix);
            MixChainFrames(1000000, 1, mix);
            MixChainFrames(1000000, 3, mix);
        }
    }
    ValWatchSink = nullptr;
    ValWatchList.clear();
    // The boxes shown (the step limit, a result stored past the table), with
    // their places; the frame's time in the step-limit box is left out.
    const std::string log = errorLog();
    mix.WatchedAndBoxes(watched, log);
    EXPECT_FALSE(watched.empty());
    EXPECT_NE(log.find("<=[ Common1 line1 <- Common0 line2 ]"), std::string::npos);
    return mix.h;
}

// Every budget 0..90, the digest taken from the interpreter before calls took
// their quicker ways. Under the sanitizers the sample below stands in for it
// (each exhausted budget draws the step-limit box).
TEST_F(InterpTest, CallChainsLeaveEveryFrameAsTheyDidWhenTheyRanThroughUpdate) {
    if (zelktest::kSanitizerBuild) GTEST_SKIP() << "the plain build runs every budget; this build the sample";
    SetCommonEvents(6);
    std::vector<int> budgets;
    for (int left = 0; left <= 90; ++left) budgets.push_back(left);
    EXPECT_EQ(CallChainDigest(budgets, [this] { return ErrorLog(); }), 16764952611013141349ull);
}

// A fixed sample of the budgets (the first few closely, then wider apart), in
// every build: the same frames as in the whole set, fewer of them.
TEST_F(InterpTest, CallChainsLeaveASampleOfFramesAsTheyDidWhenTheyRanThroughUpdate) {
    SetCommonEvents(6);
    const std::vector<int> budgets = {0, 1, 2, 3, 4, 6, 9, 13, 19, 27, 38, 52, 71, 90};
    EXPECT_EQ(CallChainDigest(budgets, [this] { return ErrorLog(); }), 16083093501895522786ull);
}

// Callers that call leaves of variable operations only from their inline
// loop (pre-decoded and plain callers), and callees that are no leaves,
// with arguments and results of every place kind, relative and missing callees, callees whose places
// lie past their tables, result slots in the string range or none,
// another common event's self numbers, and under the watch log: the digest
// of every frame at each of the step budgets `budgets` over one, two and five
// frames and of whole runs, with the watch log and the boxes of the error log
// (`errorLog` reads it). Needs six common events.
uint64_t StraightLeafCallDigest(const std::vector<int>& budgets, const std::function<std::string()>& errorLog) {
    const int testPlay = TestPlayMode;
    TestPlayMode = 1;
    const auto call = [](int callee, int n, std::vector<int32_t> args, int target, int indent = 1) {
        std::vector<int32_t> a = {callee, CallWord(n)};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back(target);
        return C(210, a, indent);
    };
    const auto loop = [](std::vector<Data_EventCommand> body) {
        std::vector<Data_EventCommand> out = {C(179, {6})};
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), {C(0, {}, 1), C(498), End()});
        return out;
    };
    const auto add = [](int t, int l, int r) { return C(121, {t, l, r, Op(0, 0)}); };
    struct Shape {
        std::vector<Data_EventCommand> caller;
        std::vector<Callee> callees;  // common events 1..
    };
    const Callee sum = {{add(S(2), S(0), S(1))}};
    const std::vector<Shape> shapes = {
        // v1 = 1(v0, 1), v0 = v1: the call of the benchmark.
        {loop({call(500001, 2, {V(0), 1}, V(1)), C(121, {V(0), V(1), 0, Op(0, 0)}, 1)}), {sum}},
        // Arguments of every kind, a relative callee, results into a table
        // cell, past the table, the caller's own self number; a leaf with
        // no-op lines and table cells; a callee past the table.
        {loop({C(121, {V(0), V(0), 1, Op(0, 0)}, 1),
               call(500001, 5, {7, V(0), 2000000 + 5000, S(0), S(1)}, S(2)),
               call(600101, 2, {S(2), V(0)}, V(3)),
               call(500002, 2, {V(3), 4}, 2000000 + 5000),
               call(500002, 1, {S(2)}, S(4)),
               call(500009, 1, {1}, V(5)),
               C(121, {S(0), S(0), 1, Op(0, 0)}, 1)}),
         {sum, {{add(S(3), S(3), S(0)), C(0), C(121, {V(4), S(1), S(0), Op(0, 2)}), C(103, {}, 0, {"x"})}}}},
        // Leaves that reach past their tables, a result slot among the string
        // slots, none, an empty leaf, and another common event's self numbers.
        {loop({C(121, {V(0), V(0), 1, Op(0, 0)}, 1),
               call(500001, 2, {V(0), 2}, V(1)),
               call(500002, 2, {V(0), 3}, V(2)),
               call(500003, 1, {V(0)}, V(6)),
               call(500004, 0, {}, V(7)),
               call(500005, 2, {V(1), V(2)}, V(8))}),
         {{{add(2000000 + 5000, S(0), S(1)), add(S(2), S(0), 1)}},
          {{add(S(7), S(0), S(1))}, 7},
          {{add(S(2), S(0), 5)}, -1},
          {{}},
          {{add(15000301, S(0), S(1)), C(121, {15000302, 15000301, 2, Op(0, 2)})}}}},
        // Callees that are no leaves (they call again, or wait) with arguments
        // of every kind: a literal, table cells in and past the table, the
        // caller's own self numbers.
        {loop({C(121, {V(0), V(0), 1, Op(0, 0)}, 1),
               call(500001, 5, {7, V(0), 2000000 + 5000, S(0), S(1)}, V(1)),
               call(500003, 3, {S(1), 2000000 + 5000, V(0)}, S(1)),
               C(121, {S(0), S(0), 1, Op(0, 0)}, 1)}),
         {{{call(500002, 5, {S(0), S(1), S(2), S(3), S(4)}, S(2), 0), add(S(2), S(2), S(3))}},
          {{add(S(2), S(0), S(1)), add(S(2), S(2), S(4))}},
          {{add(S(2), S(0), S(1)), add(S(2), S(2), S(2)), C(180, {0})}}}},
        // A caller without pre-decoded lines: three calls in a row.
        {{call(500001, 2, {V(0), 1}, V(0), 0), call(500001, 2, {V(0), 2}, V(0), 0),
          call(500002, 2, {V(0), 3}, V(9), 0), End()},
         {sum, {{add(S(2), S(0), S(1)), add(S(2), S(2), S(2))}}}},
    };
    FrameDigest mix;
    std::vector<std::string>& watched = gWatched;
    watched.clear();
    for (bool watch : {false, true}) {
        if (watch) {
            ValWatchSink = CollectWatched;
            ValWatchList = {15000102, 2000001};
        }
        for (const Shape& shape : shapes) {
            SetChainScripts(shape.callees);
            CommonEventTable().records[0].commands = shape.caller;
            OptimizeCommonEvents();
            if (&shape == &shapes.front()) {
                EXPECT_TRUE(interp::PreparedCommonEvent(1)->LeafIsStraight());
            }
            if (&shape == &shapes.back()) {
                EXPECT_EQ(interp::PreparedCommonEvent(0)->MicroData(), nullptr);
            }
            for (int left : budgets)
                for (int frames : {1, 2, 5}) MixChainFrames(left, frames, mix);
            MixChainFrames(1000000, 1, mix);
            MixChainFrames(1000000, 3, mix);
        }
    }
    ValWatchSink = nullptr;
    ValWatchList.clear();
    TestPlayMode = testPlay;
    const std::string log = errorLog();
    mix.WatchedAndBoxes(watched, log);
    EXPECT_FALSE(watched.empty());
    EXPECT_NE(log.find("Common0"), std::string::npos);
    return mix.h;
}

// Every budget 0..100, the digest taken before such calls ran inside the
// inline loop (and again once a caller waited three frames after the box of
// its call of a common event past the table came the second time in a
// frame, and once the test-play box of a call of a missing common event
// named the calling line). Each exhausted budget raises the step-limit box, whose drawing
// makes the whole set take minutes under the sanitizers: there the sample
// below stands in for it.
TEST_F(InterpTest, StraightLeafCallsFromTheInlineLoopLeaveEveryFrameAsBefore) {
    if (zelktest::kSanitizerBuild) GTEST_SKIP() << "the plain build runs every budget; this build the sample";
    SetCommonEvents(6);
    std::vector<int> budgets;
    for (int left = 0; left <= 100; ++left) budgets.push_back(left);
    EXPECT_EQ(StraightLeafCallDigest(budgets, [this] { return ErrorLog(); }), 16730233571292980587ull);
}

// A fixed sample of the budgets (the first few closely, then wider apart), in
// every build: the same frames as in the whole set, fewer of them.
TEST_F(InterpTest, StraightLeafCallsFromTheInlineLoopLeaveASampleOfFramesAsBefore) {
    SetCommonEvents(6);
    const std::vector<int> budgets = {0, 1, 2, 3, 4, 6, 9, 13, 19, 27, 38, 52, 71, 100};
    EXPECT_EQ(StraightLeafCallDigest(budgets, [this] { return ErrorLog(); }), 2287934512885821580ull);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
