// The variable operation's arithmetic on the general path and on the prepared
// (pre-scanned) path: clamping versus wrapping, division by zero, INT_MIN / -1,
// real mode, angles and fixed-point functions, ranges, indirection errors.
#include <algorithm>
#include <climits>

#include "interp_fixture.h"
#include "base/format.h"
#include "interp/variable_math.h"
#include "data/variables_env.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Runs one variable command on v0 (holding `target`) with operands v1 = l and
// v2 = r, as a map-event page (general path) or as a pre-scanned common event.
class VariableTest : public InterpTest {
protected:
    int RunOne(bool prepared, int word, int target, int l, int r) {
        SetVar(0, target);
        SetVar(1, l);
        SetVar(2, r);
        std::vector<Data_EventCommand> list{C(121, {V(0), V(1), V(2), word}), End()};
        Game_Interpreter in;
        if (prepared) {
            CommonEventTable().records[0].commands = list;
            OptimizeCommonEvents();
            in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        } else {
            in.Setup(list, -1, -1, -1, -1);
        }
        Frame(in);
        return Var(0);
    }
};

TEST_F(VariableTest, IntegerTableOnBothPaths) {
    struct Row { int a, c, target, l, r, general, prepared; };
    const Row rows[] = {
        {0, 0, 0, 1000000000, 1500000000, 2000000000, -1794967296},  // clamp vs wrap
        {1, 0, 1500000000, 1000000000, 0, 2000000000, -1794967296},
        {0, 2, 0, 100000, 100000, 2000000000, 1410065408},
        {4, 0, 7, 0, 0, 7, 7},          // 7 /= 0 leaves 7
        {5, 0, 7, 0, 0, 0, 0},          // 7 %= 0 stores 0
        {0, 3, 0, 7, 0, 7, 7},          // 7 / 0 gives 7
        {0, 4, 0, 7, 0, 0, 0},          // 7 mod 0 gives 0
        {0, 3, 0, INT_MIN, -1, INT_MIN, INT_MIN},
        {0, 4, 0, INT_MIN, -1, 0, 0},
        {4, 0, INT_MIN, -1, 0, INT_MIN, INT_MIN},
        {0, 9, 0, 1, 32, 1, 1},         // shift by 32 is a shift by 0
        {0, 9, 0, 8, -33, 4, 4},        // -33 shifts right by 1
        {0, 8, 0, 6, 3, 5, 5},
        {6, 0, 3, 5, 0, 5, 5},
        {7, 0, 3, 5, 0, 3, 3},
        {8, 1, 0, 3, 10, 7, 7},
        {8, 0, 0, INT_MIN, 0, 2000000000, INT_MIN},  // the general sum clamps first
        {8, 5, 0, INT_MIN, -1, INT_MIN, INT_MIN},    // abs keeps INT_MIN
        {9, 0, 0, 1, 1, 450, 450},
        {9, 0, 0, 0, 10, 900, 900},
        {9, 0, 0, -10, 0, 1800, 1800},
        {9, 0, 0, 0, -10, 2700, 2700},
        {10, 0, 0, 900, 0, 1000, 1000},
        {11, 0, 0, 900, 0, 0, 0},
        {12, 0, 0, 2, 0, 1414, 1414},
        {12, 0, 0, -1, 0, 0, 0},
    };
    for (const Row& k : rows) {
        const int word = Op(k.a, k.c);
        EXPECT_EQ(RunOne(false, word, k.target, k.l, k.r), k.general)
            << "general a=" << k.a << " c=" << k.c << " l=" << k.l << " r=" << k.r;
        EXPECT_EQ(RunOne(true, word, k.target, k.l, k.r), k.prepared)
            << "prepared a=" << k.a << " c=" << k.c << " l=" << k.l << " r=" << k.r;
    }
}

TEST_F(VariableTest, RealModeClampAndRanges) {
    EXPECT_EQ(RunOne(false, Op(0, 3, 2), 0, 7, 2), 3);   // real 7 / 2 stored as 3
    EXPECT_EQ(RunOne(false, Op(3, 3, 2), 2, 7, 2), 7);   // 2 *= 3.5
    EXPECT_EQ(RunOne(false, Op(3, 3, 0), 2, 7, 2), 6);   // integer mode
    EXPECT_EQ(RunOne(false, Op(0, 0, 1), 0, 1234567, 0), 999999);
    EXPECT_EQ(RunOne(false, Op(0, 0, 1), 0, -1234567, 0), -999999);
    // Range: v10..v13 += 1; a negative range changes only the first.
    Game_Interpreter in;
    in.Setup({C(121, {V(10), 1, 0, Op(1, 0, 0x10000), 3}), C(121, {V(20), 1, 0, Op(1, 0, 0x10000), -5}), End()},
             -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(10) + Var(11) + Var(12) + Var(13) + Var(14), 4);
    EXPECT_EQ(Var(20) + Var(21), 1);
}

TEST_F(VariableTest, RandomStaysInItsBounds) {
    varenv::Random(2, 12345);
    for (int i = 0; i < 200; ++i) {
        int v = RunOne(false, Op(0, 6), 0, -10, -1);
        EXPECT_GE(v, -10);
        EXPECT_LE(v, -1);
        EXPECT_EQ(RunOne(false, Op(0, 6, 2), 0, 5, 5), 5);
    }
}

TEST_F(VariableTest, IndirectionErrorsShowTheValueAndStoreNothing) {
    // An indirect place whose variable holds an address below 1,000,000: the
    // box names that value, and nothing is stored.
    struct Case { int flags; CatalogueKey key; int value; };
    const Case cases[] = {
        {0x10, "変数操作エラーD：999999以下の場所に格納しようとしました > %d", 5},
        {0x20, "変数操作エラー：右辺１に999999以下の場所を読み込もうとしました > %d", 7},
        {0x40, "変数操作エラー：右辺２に999999以下の場所を読み込もうとしました > %d", 8},
    };
    int boxes = 0;
    for (const Case& k : cases) {
        SetVar(5, 5);
        SetVar(6, 7);
        SetVar(7, 8);
        SetVar(9, 123);
        Game_Interpreter in;
        // target v9 (or [v5] indirect), left [v6] or v6, right [v7] or v7
        in.Setup({C(121, {k.flags == 0x10 ? V(5) : V(9), V(6), V(7), Op(0, 0, k.flags)}), End()}, -1, -1,
                 -1, -1);
        Frame(in);
        EXPECT_EQ(ErrorCount(), ++boxes) << k.flags;
        EXPECT_NE(ErrorLog().find(TranslateFormat(k.key, {k.value})), std::string::npos)
            << k.flags << "\n" << ErrorLog();
        EXPECT_EQ(Var(5), 5);
        EXPECT_EQ(Var(9), 123);
    }
    Game_Interpreter in;
    // Indirect operands through a variable holding an address.
    SetVar(30, V(31));
    SetVar(31, 44);
    in.Setup({C(121, {V(32), V(30), 0, Op(0, 0, 0x20)}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(32), 44);
}

TEST_F(VariableTest, StringTargetsConcatenate) {
    Game_Variables& v = LiveVariables();
    v.SetString(3000001, "ab");
    v.SetString(3000002, "cd");
    v.SetString(3000003, "x");
    Game_Interpreter in;
    in.Setup({C(121, {3000004, 3000001, 3000002, Op(0, 0)}), C(121, {3000003, 3000001, 3000002, Op(1, 0)}),
              C(121, {3000005, V(1), 0, Op(0, 0)}), End()},
             -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(v.GetString(3000004), "abcd");
    EXPECT_EQ(v.GetString(3000003), "xabcd");
    EXPECT_EQ(v.GetString(3000005), "");
    EXPECT_EQ(ErrorCount(), 1);  // a number operand into a string target
}

// A ranged operation skips its string targets in every pass, also a range
// that starts on the last string variable (cut to that one target, with the
// range's report) and one that runs into the string area's end.
TEST_F(VariableTest, RangesSkipStringTargets) {
    constexpr int kS = 3000000, kLastS = 3099999;
    struct Case {
        const char* name;
        int target, count;
        int reports;
    };
    const Case cases[] = {
        {"inside the area", kS + 5, 3, 0},
        {"on the last string variable", kLastS, 5, 1},
        {"running past the last", kLastS - 2, 5, 1},
        {"the last one alone", kLastS, 0, -1},  // no range: stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Game_Variables& v = LiveVariables();
        v.SetString(kS, "ab");
        for (int i = 0; i <= std::max(c.count, 0); ++i) v.SetString(c.target + i > kLastS ? kLastS : c.target + i, "x");
        Game_Interpreter in;
        in.Setup({C(121, {c.target, kS, 0, Op(0, 0, c.count > 0 ? 0x10000 : 0), c.count}), End()}, -1, -1, -1, -1);
        Frame(in);
        if (c.reports < 0) {
            EXPECT_EQ(v.GetString(c.target), "ab");
            EXPECT_EQ(ErrorCount(), 0);
            continue;
        }
        for (int i = 0; i <= c.count && c.target + i <= kLastS; ++i) EXPECT_EQ(v.GetString(c.target + i), "x") << i;
        EXPECT_EQ(ErrorCount(), c.reports) << ErrorLog();
    }
}

TEST_F(VariableTest, FastConditionSetsTheBranchStateEitherWay) {
    // (v0 AND 3) == 3 in its fast form. The indent's state is left stale (1, as
    // an earlier branch could leave it) before the condition runs; the condition
    // must replace it with -100 whichever way it goes, so that a later case line
    // of that indent cannot be entered by it. Each body waits, so the state can
    // be seen while the body runs.
    CommonEventTable().records[0].commands = {
        C(111, {1, V(0), 3, 0x10 | 6}), C(401, {1}), C(121, {V(1), 1, 0, Op(1, 0)}, 1), C(180, {5}, 1),
        C(420, {0}), C(121, {V(2), 1, 0, Op(1, 0)}, 1), C(180, {5}, 1), C(499), End()};
    OptimizeCommonEvents();
    ASSERT_EQ(interp::PreparedCommonEvent(0)->At(0).code, 111006);
    for (int l : {7, 4}) {
        SetVar(0, l);
        SetVar(1, 0);
        SetVar(2, 0);
        Game_Interpreter in;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        in.branchState[0] = 1;  // stale
        Frame(in);
        EXPECT_EQ(in.branchState[0], -100) << l;
        EXPECT_EQ(Var(1), l == 7 ? 1 : 0) << l;  // 7 has both bits of 3, 4 has neither
        EXPECT_EQ(Var(2), l == 7 ? 0 : 1) << l;
        for (int i = 0; i < 6; ++i) Frame(in);
        EXPECT_FALSE(in.IsRunning()) << l;
        EXPECT_EQ(Var(1) + Var(2), 1) << l;  // one body only
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
