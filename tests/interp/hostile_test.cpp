// Hostile scripts: strings grown in loops, ranges over billions of targets and
// map ids at every boundary. Each must end its frame with the game still
// running, memory bounded, and the fault reported once.
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "data/limits.h"
#include "interp/map_link.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// The current map as the maps would report it.
class MapOf : public interp::InterpMapLink {
public:
    explicit MapOf(int id) : id_(id) {}
    int CurrentMapId() override { return id_; }

private:
    int id_;
};

constexpr int kS0 = 3000000, kS1 = 3000001, kS2 = 3000002;
constexpr int kRangeBit = 0x10000;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character past each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class HostileTest : public InterpTest {
protected:
    // Runs the list as a map-event page for `frames` frames.
    void Run(const std::vector<Data_EventCommand>& list, int frames = 1) {
        // Each call gets a fresh interpreter, but the variables outlive it, so a test can call Run
        // twice and build on what the first list stored.
        Game_Interpreter in;
        in.Setup(list, -1, -1, -1, -1);
        for (int f = 0; f < frames; ++f) Frame(in);
        EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    }
    size_t Len(int address) { return LiveVariables().GetString(address).size(); }
};

// An endless loop around one command.
std::vector<Data_EventCommand> Forever(Data_EventCommand body) {
    // Indent 1 places the command inside the loop that 170 opens and 498 closes. Nothing in the
    // list leaves that loop, so Run only returns if the interpreter cuts the frame short itself.
    body.indent = 1;
    return {C(170), body, C(498), End()};
}

TEST_F(HostileTest, StringsGrownInALoopStopAtTheLongestString) {
    struct Case {
        const char* name;
        Data_EventCommand command;
        int target;
    };
    const Case cases[] = {
        {"s += s", C(121, {kS0, kS0, 0, Op(1, 0)}), kS0},
        {"s = s + s", C(121, {kS0, kS0, kS0, Op(0, 0)}), kS0},
        {"s += s + s", C(121, {kS0, kS0, kS0, Op(1, 0)}), kS0},
        {"s = t + s (prepend)", C(121, {kS0, kS1, kS0, Op(0, 0)}), kS0},
        {"s = s + t, other operator", C(121, {kS0, kS0, kS0, Op(5, 0)}), kS0},
        {"common self string slot", C(121, {15000105, 15000105, 15000105, Op(0, 0)}), 15000105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per case. Tearing down first keeps the
        // calls paired and gives each case empty variables and an empty error log.
        TearDown();
        SetUp();
        Game_Variables& v = LiveVariables();
        v.SetString(kS0, "ab");
        v.SetString(kS1, std::string(262144, 't'));
        v.SetString(15000105, "cd");
        Run(Forever(c.command));
        EXPECT_LE(Len(c.target), limits::kMaxStringBytes);
        // Together with the check above, this pins the length to the last 8 values up to the
        // limit. Tripling from "ab" gives 2, 6, 18 and so on, so merely refusing the oversized
        // store could leave a much shorter string.
        EXPECT_GT(Len(c.target), limits::kMaxStringBytes - 8);
        // The loop keeps hitting the limit for the rest of the frame, yet only one report may be
        // logged.
        EXPECT_EQ(Count(ErrorLog(), "[Limit] A text longer than"), 1);
    }
}

TEST_F(HostileTest, AppendingInALoopCostsWhatItAdds) {
    // A million appends of one character in one frame: in place, no report.
    Game_Variables& v = LiveVariables();
    v.SetString(kS1, "x");
    v.SetString(kS2, "y");
    SetVar(5, 1000000);
    Data_EventCommand plus = C(121, {kS0, kS1, 0, Op(1, 0)}, 1);
    Data_EventCommand self = C(121, {kS0, kS0, kS2, Op(0, 0)}, 1);
    Run({C(179, {V(5)}), plus, C(498), End()});
    EXPECT_EQ(Len(kS0), 1000000u);
    // The second form spells the append as s = s + y and continues on the million characters left
    // by the first run.
    Run({C(179, {V(5)}), self, C(498), End()});
    EXPECT_EQ(Len(kS0), 2000000u);
    // The x's fill 0 to 999999 and the y's start at 1000000, so these four characters straddle the
    // join and show that the new text went to the end.
    EXPECT_EQ(v.GetString(kS0).substr(999998, 4), "xxyy");
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(HostileTest, RangesStopAtTheEndOfTheirArea) {
    struct Case {
        const char* name;
        // Counts the targets after the first, so the range is inclusive: 990 with 9 ends on entry
        // 999, while 990 with 20 would reach 1010.
        int target, last;  // last: args[5]
        int reports;
        int filledFirst, filledLast;  // normal-variable entries set to 7 (-1: none)
    };
    const Case cases[] = {
        {"two billion targets in the normal table", V(0), 2000000000, 1, 0, 999},
        {"crossing the table's end", V(990), 20, 1, 990, 999},
        {"ending on the last entry", V(990), 9, 0, 990, 999},
        {"starting past the end", V(1000), 2000000000, 1, -1, -1},
        {"spare set without a table", 2100000, 2000000000, 1, -1, -1},
        {"last spare set", 2999990, 2000000000, 1, -1, -1},
        {"common self numbers", 15000000, 2000000000, 1, -1, -1},
        {"nothing range", 16000000, 2000000000, 1, -1, -1},
        {"map self variables", 1000000, 2000000000, 1, -1, -1},
        {"old common self", 1500000, 2000000000, 1, -1, -1},
        {"user database without types", 1000000000, 2000000000, 1, -1, -1},
        {"system variables past the last", 9000200, 2000000000, 1, -1, -1},
        {"largest address", 2147483000, 2000000000, 1, -1, -1},
        {"variable-database form", 1100000000, 2000000000, 1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Run({C(121, {c.target, 7, 0, Op(0, 0, kRangeBit | 4), c.last}), End()});
        EXPECT_EQ(ErrorCount(), c.reports);
        // The whole normal table is compared even when nothing should be filled, so a range aimed
        // at another area that spills into it is caught.
        for (int i = 0; i < 1000; ++i) {
            const bool filled = c.filledFirst >= 0 && i >= c.filledFirst && i <= c.filledLast;
            ASSERT_EQ(Var(i), filled ? 7 : 0) << i;
        }
    }
}

TEST_F(HostileTest, EveryRangeOfTheSpareTablesStopsAtItsEnd) {
    Game_Variables& v = LiveVariables();
    // Every table gets a different length, 10 entries for the first up to 90 for the ninth, so
    // stopping at another table's end would show.
    for (int t = 1; t < 10; ++t) v.variableTables[t].assign(static_cast<size_t>(t) * 10, 0);
    for (int t = 1; t < 10; ++t) {
        SCOPED_TRACE(t);
        // State carries over between tables here, so the single new report is measured against the
        // count before the run.
        const int before = ErrorCount();
        // For t = 3 the first target is 2300005, entry 5 of a 30-entry table: entries 5 to 29
        // become 3 and 0 to 4 stay 0.
        Run({C(121, {2000000 + t * 100000 + 5, 3, 0, Op(0, 0, kRangeBit | 4), 2000000000}), End()});
        EXPECT_EQ(ErrorCount(), before + 1);
        for (int i = 0; i < t * 10; ++i) EXPECT_EQ(v.variableTables[t][i], i >= 5 ? 3 : 0);
        EXPECT_EQ(v.variableTables[t].size(), static_cast<size_t>(t) * 10);
    }
}

TEST_F(HostileTest, MapIdsAtEveryBoundaryNeverSizeTheTables) {
    struct Case {
        int mapId;
        bool kept;
    };
    const Case cases[] = {{0, true},          {9999, true},         {10000, false},        {40518561, false},
                          {100000000, false}, {2000000000, false},  {2147483647, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapId);
        TearDown();
        SetUp();
        MapOf link(c.mapId);
        // The link is registered by address and lives only for this iteration, so it has to be
        // unregistered before the loop body ends. The checks in between use EXPECT, which doesn't
        // return early and skip that.
        interp::SetInterpMapLink(&link);
        // A store to event 99,999's slot 9 and a read back.
        Run({C(121, {1099999, 5, 0, Op(0, 0, 4)}), C(121, {V(1), 1099999, 0, Op(0, 0)}), End()});
        EXPECT_EQ(Var(1), c.kept ? 5 : 0);
        EXPECT_LE(LiveVariables().mapSelfValues.size(), static_cast<size_t>(limits::kMaxMapId) + 1);
        // Both the store and the read back use the rejected id, but it is reported once.
        EXPECT_EQ(Count(ErrorLog(), "[Limit] Map id"), c.kept ? 0 : 1);
        interp::SetInterpMapLink(nullptr);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
