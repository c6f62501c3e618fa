// Generated scripts with nested branches, loops, breaks, continues and label
// jumps run once in their pre-scanned form and once as they are: the trace of
// executed blocks (recorded into variables) and every variable must agree.
#include <random>

#include "interp_fixture.h"
#include "interp/command_list.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

constexpr int kTraceCount = 199;  // v199 counts trace entries, v200.. hold them

class Gen {
public:
    explicit Gen(uint32_t seed) : rng_(seed) {}
    std::vector<Data_EventCommand> Script() {
        out_.clear();
        Block(0, 0);
        out_.push_back(End());
        return out_;
    }

private:
    int R(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
    void Trace(int ind) {
        // v198 := 2,000,200 + count; [v198] := id; count += 1
        out_.push_back(C(121, {V(198), V(kTraceCount), V(200), Op(0, 0, 8)}, ind));
        out_.push_back(C(121, {V(198), ++id_, 0, Op(0, 0, 0x10 | 4)}, ind));
        out_.push_back(C(121, {V(kTraceCount), 1, 0, Op(1, 0)}, ind));
    }
    void Arith(int ind) {
        int a = R(8), b = R(8);
        switch (R(4)) {
        case 0: out_.push_back(C(121, {V(a), V(b), R(7) - 3, Op(0, 0)}, ind)); break;
        case 1: out_.push_back(C(121, {V(a), 1, 0, Op(1, 0)}, ind)); break;
        case 2: out_.push_back(C(121, {V(a), V(b), R(5), Op(0, 8)}, ind)); break;
        default: out_.push_back(C(121, {V(a), V(b), R(3) + 1, Op(0, 1)}, ind)); break;
        }
    }
    void Cond(int ind, int depth) {
        int n = 1 + R(3);
        std::vector<int32_t> args{n};
        for (int k = 0; k < n; ++k) {
            args.push_back(V(R(8)));
            bool literal = R(2) == 0;
            args.push_back(literal ? R(9) - 2 : V(R(8)));
            args.push_back(R(8) | (literal ? 0x10 : 0));  // operator 7 never holds
        }
        out_.push_back(C(111, args, ind));
        for (int k = 1; k <= n; ++k) {
            out_.push_back(C(401, {k}, ind));
            Block(ind + 1, depth + 1);
            out_.push_back(C(0, {}, ind + 1));
        }
        if (R(2)) {
            out_.push_back(C(420, {0}, ind));
            Block(ind + 1, depth + 1);
            out_.push_back(C(0, {}, ind + 1));
        }
        out_.push_back(C(499, {}, ind));
    }
    void Loop(int ind, int depth) {
        bool endless = R(3) == 0;
        if (endless) {
            // Each nesting level counts its passes in its own variable.
            const int counter = V(20 + ind);
            out_.push_back(C(121, {counter, 0, 0, Op(0, 0)}, ind));
            out_.push_back(C(170, {}, ind));
            out_.push_back(C(121, {counter, 1, 0, Op(1, 0)}, ind + 1));
            out_.push_back(C(111, {1, counter, 3, 0x10 | 0}, ind + 1));  // > 3: break
            out_.push_back(C(401, {1}, ind + 1));
            out_.push_back(C(171, {}, ind + 2));
            out_.push_back(C(0, {}, ind + 2));
            out_.push_back(C(499, {}, ind + 1));
        } else {
            out_.push_back(C(179, {R(4)}, ind));
        }
        Block(ind + 1, depth + 1);
        if (R(3) == 0) {  // a conditional break or continue
            out_.push_back(C(111, {1, V(R(8)), R(5), 0x10 | R(7)}, ind + 1));
            out_.push_back(C(401, {1}, ind + 1));
            out_.push_back(C(R(2) ? 171 : 176, {}, ind + 2));
            out_.push_back(C(0, {}, ind + 2));
            out_.push_back(C(499, {}, ind + 1));
        }
        if (R(4) == 0) {  // jump out of the loop to a label after it
            std::string name = "L" + std::to_string(++label_);
            out_.push_back(C(111, {1, V(R(8)), R(5), 0x10 | R(7)}, ind + 1));
            out_.push_back(C(401, {1}, ind + 1));
            out_.push_back(C(213, {}, ind + 2, {name}));
            out_.push_back(C(0, {}, ind + 2));
            out_.push_back(C(499, {}, ind + 1));
            Block(ind + 1, depth + 1);
            out_.push_back(C(0, {}, ind + 1));
            out_.push_back(C(498, {}, ind));
            out_.push_back(C(212, {}, ind, {name}));
            Trace(ind);
            return;
        }
        out_.push_back(C(0, {}, ind + 1));
        out_.push_back(C(498, {}, ind));
    }
    void Block(int ind, int depth) {
        int n = 1 + R(3);
        for (int i = 0; i < n; ++i) {
            Trace(ind);
            int kind = depth >= 2 ? R(2) : R(5);
            if (kind <= 1) Arith(ind);
            else if (kind <= 3) Cond(ind, depth);
            else Loop(ind, depth);
            if (R(8) == 0) out_.push_back(C(103, {}, ind, {"comment"}));
        }
    }
    std::mt19937 rng_;
    std::vector<Data_EventCommand> out_;
    int id_ = 0, label_ = 0;
};

class EquivalenceTest : public InterpTest {
protected:
    // Every table has room, so long traces that run past the normal variables
    // into the spare sets are stored rather than reported; all ten are compared.
    // The cells of all ten tables, back to back, into `all` (whose storage is
    // kept from run to run: a new megabyte-sized vector per run made this
    // test spend most of its time copying and faulting pages in).
    void Run(interp::CommandListPtr list, std::vector<int>& all) {
        auto& tables = LiveVariables().variableTables;
        tables.resize(10);
        for (auto& table : tables) table.assign(100000, 0);
        for (int i = 0; i < 8; ++i) tables[0][i] = i * 3 - 5;
        Game_Interpreter in;
        in.Setup(std::move(list), -1, 0, 500000, -1);
        for (int f = 0; f < 5 && in.IsRunning(); ++f) Frame(in);
        EXPECT_FALSE(in.IsRunning());
        all.clear();
        for (const auto& table : tables) all.insert(all.end(), table.begin(), table.end());
    }
};

TEST_F(EquivalenceTest, PrescannedAndUnscannedScriptsAgree) {
    int prepared = 0;
    std::vector<int> a, b;
    a.reserve(10 * 100000);
    b.reserve(10 * 100000);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::vector<Data_EventCommand> script = Gen(seed).Script();
        CommonEventTable().records[0].commands = script;
        OptimizeCommonEvents();
        interp::CommandListPtr fast = interp::PreparedCommonEvent(0);
        for (int i = 0; i < fast->Size(); ++i)
            if (fast->At(i).code >= 100000) ++prepared;
        Run(fast, a);
        Run(interp::MakeCommandList(script), b);
        ASSERT_EQ(a, b) << "seed " << seed;
        ASSERT_GT(a[kTraceCount], 0);
    }
    EXPECT_GT(prepared, 1000);  // the scripts really ran in fast forms
}

TEST_F(EquivalenceTest, RescanStartsFromTheOriginalCodes) {
    std::vector<Data_EventCommand> script = Gen(77).Script();
    CommonEventTable().records[0].commands = script;
    OptimizeCommonEvents();
    std::vector<Data_EventCommand> once = CommonEventTable().records[0].commands;
    OptimizeCommonEvents();
    const auto& twice = CommonEventTable().records[0].commands;
    ASSERT_EQ(once.size(), twice.size());
    for (size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(once[i].args, twice[i].args) << i;
        EXPECT_EQ(once[i].jumpData, twice[i].jumpData) << i;
        EXPECT_EQ(once[i].operands, twice[i].operands) << i;
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
