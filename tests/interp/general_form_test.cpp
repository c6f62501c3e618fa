// The decoded form of general-path lines against the ordinary handlers: the
// same lists (operand kinds, indirect forms, ranges, the clamp, real numbers,
// random numbers, every operator, conditions, case lines, loops, lines that
// show error boxes) run as a map-event page and as a common event, once with
// the decoded form and once through the handlers alone, from frames whose
// step budget runs out at every line. Both must leave the same variables,
// branch and loop state, line, step count, random state and error boxes.
#include "interp_fixture.h"
#include "data/gamedat.h"
#include "data/variables_env.h"
#include "interp/command_list.h"
#include "interp/general_form.h"
#include "interp/interp_internal.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

struct Outcome {
    int line = 0;
    int steps = 0;
    bool running = false;
    std::vector<int> table0, table1, selfs, mapSelfs, branch, loopIndents, loopCounters;
    int oneShotMapId = 0;
    int seed = 0;
    std::string errors;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "line " << o.line << " steps " << o.steps << " running " << o.running << " errors [" << o.errors << "]";
    return os;
}

// The current map for map-event self variables.
class CurrentMapLink : public VarMapLink {
public:
    int CurrentMapId() override { return 2; }
    VarCharacter* MapEvent(int) override { return nullptr; }
    VarCharacter* PartyMember(int) override { return nullptr; }
};

// Who runs the list: map event and common event ids, and the game's version.
struct Runner {
    int mapEvent;
    int commonEvent;
    int version;
};

class GeneralFormTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        SetVariableMapLink(&mapLink);
    }
    void TearDown() override {
        interp::SetGeneralFormEnabled(true);
        SetVariableMapLink(nullptr);
        InterpTest::TearDown();
    }
    CurrentMapLink mapLink;
    // The error log's size, and what was written to it from an offset.
    size_t LogSize() const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(dir / "Game_ErrorLog.txt", ec);
        return ec ? 0 : static_cast<size_t>(n);
    }
    std::string LogFrom(size_t offset) const {
        std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The variables every script starts from.
    void ResetState() {
        Game_Variables& v = LiveVariables();
        v.variableTables[0].assign(1000, 0);
        for (int i = 0; i < 1000; ++i) v.variableTables[0][i] = (i * 7919) % 2001 - 1000;
        v.variableTables[0][10] = V(12);
        v.variableTables[0][11] = 1600002;
        v.variableTables[0][13] = V(14);
        v.variableTables[0][15] = 1600001;
        v.variableTables[0][16] = 5;
        v.variableTables[0][18] = 3000001;
        v.variableTables[0][19] = 15000203;
        v.variableTables[0][60] = 123456;
        v.variableTables[0][61] = -789;
        v.variableTables[0][62] = 0;
        v.variableTables[0][63] = 2000000000;
        v.variableTables[1].assign(10, 4);
        v.variableTables[5].clear();
        for (size_t c = 0; c < v.commonSelfNumbers.size(); ++c)
            for (int s = 0; s < 100; ++s) v.commonSelfNumbers[c][s] = static_cast<int>(c * 100 + s);
        // Maps 0..2 with events 0..19 of ten self variables; map 2's event 5 has none yet.
        v.mapSelfValues.assign(3, MapSelfVariables());
        for (int m = 0; m < 3; ++m)
            for (int e = 0; e < 20; ++e)
                for (int k = 0; k < 10; ++k) v.mapSelfValues[m].Grow(e, 10)[k] = m * 1000 + e * 10 + k;
        v.mapSelfValues[2].Assign(5, 0);
        v.oneShotMapId = 3;  // a pending map for the next map-event self access
        varenv::Random(2, 12345);
        ErrorLocationMapEvent = ErrorLocationCommonEvent = ErrorLocationLine = -1;
    }
    // Runs the list as map event 1 (commonEvent -1) or as the given common
    // event, for `frames` frames, the first with `left` steps of budget.
    Outcome Run(const interp::CommandListPtr& list, Runner who, bool general, int left, int frames = 1) {
        ResetState();
        GameDat().SetInt16(15, static_cast<int16_t>(who.version));
        interp::SetGeneralFormEnabled(general);
        const size_t logBefore = LogSize();
        Game_Interpreter in;
        in.Setup(list, who.mapEvent, who.commonEvent, 1, 0);
        RunState().stepsThisFrame = MAX_STEPS_PER_FRAME - left;
        interp::MarkFrameStart();  // the step-limit box then shows no frame time
        in.Update();
        for (int f = 1; f < frames && in.IsRunning(); ++f) Frame(in);
        Outcome o;
        Game_Variables& v = LiveVariables();
        o.line = in.line;
        o.steps = RunState().stepsThisFrame;
        o.running = in.IsRunning();
        o.table0 = v.variableTables[0];
        o.table1 = v.variableTables[1];
        for (const auto& s : v.commonSelfNumbers) o.selfs.insert(o.selfs.end(), s.begin(), s.end());
        for (const auto& m : v.mapSelfValues)
            for (size_t i = 0; i < m.size(); ++i) {
                const std::span<const int> e = m.Slots(i);
                o.mapSelfs.push_back(static_cast<int>(e.size()));
                o.mapSelfs.insert(o.mapSelfs.end(), e.begin(), e.end());
            }
        o.branch.assign(in.branchState, in.branchState + 12);
        o.loopIndents = in.loopIndents;
        o.loopCounters = in.loopCounters;
        o.oneShotMapId = v.oneShotMapId;
        o.seed = varenv::Random(1);
        o.errors = LogFrom(logBefore);
        interp::SetGeneralFormEnabled(true);
        return o;
    }
    // Both forms from every budget up to `maxLeft` and over whole runs.
    // With `versions`, also as common events of an old and a newer game.
    void ExpectSameRuns(const std::vector<Data_EventCommand>& script, int maxLeft, bool versions = false) {
        std::vector<Data_EventCommand> list = script;
        list.push_back(End());
        const interp::CommandListPtr plain = interp::MakeCommandList(list);
        const int version = GameDataVersion();
        // A newer game (340), and an old one (300) whose common events read
        // map-event self variables of the run's map.
        const Runner runners[] = {{1, -1, 340}, {-1, 1, 340}, {3, 7, 340}, {-1, 1, 300}, {3, 2, 300}};
        for (const Runner& who : runners) {
            if (!versions && who.version != 340) continue;
            const std::string name = "map event " + std::to_string(who.mapEvent) + " common event " +
                                     std::to_string(who.commonEvent) + " version " + std::to_string(who.version);
            for (int left = 0; left <= maxLeft; ++left) {
                const Outcome a = Run(plain, who, true, left);
                const Outcome b = Run(plain, who, false, left);
                ASSERT_EQ(a, b) << name << " left " << left;
            }
            const Outcome a = Run(plain, who, true, MAX_STEPS_PER_FRAME, 20);
            const Outcome b = Run(plain, who, false, MAX_STEPS_PER_FRAME, 20);
            ASSERT_EQ(a, b) << name << " whole run";
            EXPECT_FALSE(a.running) << name;
        }
        GameDat().SetInt16(15, static_cast<int16_t>(version));
    }
};

TEST_F(GeneralFormTest, OperandKindsIndirectFormsRangesAndErrorsMatchTheHandlers) {
    SetCommonEvents(4);
    const std::vector<Data_EventCommand> script = {
        C(121, {V(5), V(6), 7, Op(0, 0)}),                     // table + literal
        C(121, {V(7), 1600003, 2, Op(0, 2)}),                  // the caller's self variable
        C(121, {1600004, V(5), 0, Op(1, 0)}),                  // into the caller's self variable
        C(121, {V(8), 15000203, 3, Op(0, 1)}),                 // a common event's self variable
        C(121, {15000202, V(8), 0, Op(0, 0)}),
        C(121, {15000902, V(8), 0, Op(0, 0)}),                 // an event past the self table
        C(121, {V(20), 15000905, 0, Op(0, 0)}),                // a string slot: the string path
        C(121, {V(9), V(10), V(11), Op(0, 0, 0x20 | 0x40)}),   // v9 = [v10] + [v11]
        C(121, {V(13), 5, 0, Op(0, 0, 0x10)}),                 // [v13] = 5
        C(121, {V(15), 1, 0, Op(1, 0, 0x10)}),                 // [v15] += 1 (a self variable)
        C(121, {V(19), 2, 0, Op(3, 0, 0x10)}),                 // [v19] *= 2 (absolute self variable)
        C(121, {V(16), 1, 0, Op(0, 0, 0x10)}),                 // [v16]: a literal address, error
        C(121, {V(21), V(16), 0, Op(0, 0, 0x20)}),             // [v16] read: error
        C(121, {V(22), V(18), 0, Op(0, 0, 0x20)}),             // [v18] is a string variable
        C(121, {V(23), V(17), 0, Op(0, 0, 4 | 0x20)}),         // a literal that names v17
        C(121, {V(24), 1, 0, Op(1, 0, 0x10000), 3}),           // v24..v27 += 1
        C(121, {V(28), V(28), 1, Op(1, 0, 0x10000), 2}),       // each pass reads v28 again
        C(121, {2100008, 1, 0, Op(1, 0, 0x10000), 5}),         // a range past table 1
        C(121, {2100000, 1, 0, Op(1, 0, 0x10000), 9}),         // a range to its last cell
        C(121, {1600010, 1, 0, Op(1, 0, 0x10000), 2}),         // a range over self variables
        C(121, {V(29), V(5), 1000000, Op(0, 2, 1 | 8)}),       // clamp
        C(121, {V(30), 7, 2, Op(0, 3, 2 | 4 | 8)}),            // real 7 / 2
        C(121, {V(31), 10, 4, Op(1, 3, 2 | 4 | 8)}),           // real += 10 / 4
        C(121, {V(32), V(63), 3, Op(3, 0, 2)}),                // real *= overflow
        C(121, {V(33), 1, 6, Op(0, 6, 4 | 8)}),                // random 1..6
        C(121, {V(34), 1, 100, Op(1, 6, 4 | 8 | 0x10000), 3}), // random over a range
        C(121, {V(35), V(1500), 0, Op(0, 0)}),                 // past the table: reads 0
        C(121, {V(1500), 1, 0, Op(0, 0)}),                     // past the table: error
        C(121, {2500000, 1, 0, Op(0, 0)}),                     // an empty table: error
        C(121, {V(36), 2500003, 0, Op(0, 0)}),                 // an empty table: reads 0
        C(121, {3000001, V(5), 0, Op(0, 0)}),                  // a string target
        C(121, {1100001, 3, 0, Op(0, 0)}),                     // the calling map event's self
        C(121, {V(37), 1100001, 0, Op(0, 0)}),
        C(121, {V(38), 9000010, 0, Op(0, 0)}),                 // a system variable
        C(121, {V(39), 5, 0, Op(13, 0)}),                      // nothing stored
        C(121, {1100000000, 1, 2, Op(0, 0), 0, 0, 0}),         // the variable-database form
        C(121, {V(40), 7, 0, Op(0, 0)}, 1),                    // another indent
        C(0),
    };
    ExpectSameRuns(script, static_cast<int>(script.size()) + 2);
}

TEST_F(GeneralFormTest, MapEventSelfVariablesMatchTheHandlers) {
    SetCommonEvents(4);
    const std::vector<Data_EventCommand> script = {
        // The first access of a run takes the map left for it (a common event of a newer game).
        C(111, {1, 1000023, 2023, 0x10 | 2}), C(401, {1}), C(121, {V(46), 1, 0, Op(0, 0)}, 1), C(499),
        C(121, {V(41), 1000023, 1100002, Op(0, 0)}),
        C(111, {1, 1100001, 0, 0x10 | 5}),
        C(401, {1}), C(0, {}, 1), C(499),
        C(121, {1000053, 7, 0, Op(0, 0)}),            // an event without cells: grows the store
        C(121, {1000043, V(41), 0, Op(0, 0)}),
        C(121, {1100004, V(41), 0, Op(1, 0)}),        // into the calling event's
        C(121, {1200015, 4, 0, Op(0, 0)}),
        C(121, {V(42), 1000012, 0, Op(0, 0, 4)}),
        C(121, {V(43), V(42), 0, Op(1, 0, 0x20)}),    // [v42]: a map-event self variable
        C(121, {V(44), 1099999, 1001999, Op(0, 0)}),  // events past the store read 0
        C(179, {1100003}, 0), C(121, {V(45), 1, 0, Op(1, 0)}, 1), C(498),
    };
    ExpectSameRuns(script, static_cast<int>(script.size()) + 2, true);
}

TEST_F(GeneralFormTest, EveryOperatorMatchesTheHandlers) {
    SetCommonEvents(4);
    std::vector<Data_EventCommand> script;
    for (int a = 0; a < 16; ++a)
        for (int c = 0; c < 16; ++c) {
            const int t = 100 + a * 16 + c;
            script.push_back(C(121, {V(t), V(60 + (a + c) % 4), V(61 + c % 3), Op(a, c, (a + c) % 2)}));
            script.push_back(C(121, {V(t + 300), V(61 + a % 3), c - 3, Op(a, c, 2 | 8)}));
            // Two literals (folded when decoded), large and small
            // (the sign chosen so that += and -= do not saturate the cell).
            script.push_back(C(121, {V(t + 600), (a % 2 ? -1 : 1) * (1999000000 - 7 * c), c + 3, Op(a, c, 4 | 8 | ((a + c) % 2))}));
            script.push_back(C(121, {V(t + 600), 1000 + 13 * c, 7 - c, Op(a, c, 4 | 8)}));
            script.push_back(C(121, {V(t + 600), -5 - c, 3 - a, Op(a, c, 4 | 8)}));
        }
    ExpectSameRuns(script, 12);
}

TEST_F(GeneralFormTest, ConditionsCaseLinesAndLoopsMatchTheHandlers) {
    SetCommonEvents(4);
    // First a condition that reads a variable: it takes the pending map of
    // the next map-event self access (a common event's store clears it).
    std::vector<Data_EventCommand> script = {C(111, {1, V(62), 0, 0x10 | 2}), C(401, {1}), C(0, {}, 1), C(499),
                                             C(179, {3})};
    // Two-way and three-way branches over every comparison, self variables
    // and literal right sides, nested inside a counted loop.
    for (int op = 0; op < 16; ++op) {
        script.push_back(C(121, {V(50), V(50), 1, Op(0, 0)}, 1));
        script.push_back(C(111, {2, V(50), V(60 + op % 4), op, 1600003, 303 + op, 0x10 | (op % 7)}, 1));
        script.push_back(C(401, {1}, 1));
        script.push_back(C(121, {V(51), 1, 0, Op(1, 0)}, 2));
        script.push_back(C(0, {}, 2));
        script.push_back(C(401, {2}, 1));
        script.push_back(C(121, {V(52), 1, 0, Op(1, 0)}, 2));
        script.push_back(C(0, {}, 2));
        script.push_back(C(420, {0}, 1));
        script.push_back(C(121, {V(53), 1, 0, Op(1, 0)}, 2));
        script.push_back(C(0, {}, 2));
        script.push_back(C(499, {}, 1));
        // One condition on a table cell.
        script.push_back(C(111, {1, V(50), V(61 + op % 3), op}, 1));
        script.push_back(C(401, {1}, 1));
        script.push_back(C(121, {V(55), V(50), op, Op(1, 2)}, 2));
        script.push_back(C(499, {}, 1));
    }
    script.push_back(C(111, {1, 3000001, 0, 0x10 | 2}, 1));  // a string variable: the handler's error
    script.push_back(C(402, {1}, 1));
    script.push_back(C(0, {}, 2));
    script.push_back(C(421, {0}, 1));
    script.push_back(C(0, {}, 2));
    script.push_back(C(499, {}, 1));
    script.push_back(C(179, {2}, 1));  // a nested loop
    script.push_back(C(121, {V(54), V(54), 3, Op(0, 0)}, 2));
    script.push_back(C(498, {}, 1));
    const std::vector<Data_EventCommand> loops = {
        C(179, {V(62)}, 1),  // a count of 0 leaves at once
        C(121, {V(56), 1, 0, Op(1, 0)}, 2), C(498, {}, 1),
        C(121, {V(57), 0, 0, Op(0, 0)}, 1),
        C(170, {}, 1),  // an endless loop left by a break, with a continue
        C(121, {V(57), 1, 0, Op(1, 0)}, 2), C(111, {1, V(57), 5, 0x10 | 1}, 2),
        C(401, {1}, 2), C(171, {}, 3), C(0, {}, 3), C(499, {}, 2),
        C(176, {}, 2), C(498, {}, 1),
        C(179, {1600004}, 1),  // counted by a self variable, every pass continued
        C(176, {}, 2), C(121, {V(58), 1, 0, Op(1, 0)}, 2), C(498, {}, 1)};
    script.insert(script.end(), loops.begin(), loops.end());
    script.push_back(C(498));
    script.push_back(C(171));  // a break and a continue outside any loop
    script.push_back(C(176));
    script.push_back(C(498, {}, 0));  // a loop end without a loop
    script.push_back(C(401, {5}, 0));  // a case line with no line of its indent after it
    script.push_back(C(0, {}, 1));
    ExpectSameRuns(script, 60);
}

TEST_F(GeneralFormTest, PreScannedCommonEventsRunTheirGeneralLinesDecoded) {
    // A common event after its pre-scan: fast lines and general lines mixed.
    SetCommonEvents(4);
    CommonEventTable().records[1].commands = {
        C(179, {4}),
        C(121, {V(70), V(10), V(11), Op(0, 0, 0x20 | 0x40)}, 1),  // v70 = [v10] + [v11]
        C(121, {V(71), 1, 0, Op(1, 0, 0x10000), 3}, 1),           // v71..v74 += 1
        C(121, {V(75), V(71), 1000000, Op(0, 2, 1 | 8)}, 1),       // clamp
        C(121, {V(76), 7, 2, Op(0, 3, 2 | 4 | 8)}, 1),             // real 7 / 2
        C(121, {V(77), V(76), 0, Op(1, 0)}, 1),
        C(121, {V(78), 1600003, 2, Op(1, 0)}, 1),                  // += self 3 + 2
        C(0, {}, 1), C(498), End()};
    OptimizeCommonEvents();
    const interp::CommandListPtr list = interp::PreparedCommonEvent(1);
    ASSERT_NE(list->MicroData(), nullptr);
    for (int left = 0; left <= 40; ++left) {
        const Outcome a = Run(list, {-1, 1, GameDataVersion()}, true, left);
        const Outcome b = Run(list, {-1, 1, GameDataVersion()}, false, left);
        ASSERT_EQ(a, b) << "left " << left;
    }
    const Outcome a = Run(list, {-1, 1, GameDataVersion()}, true, MAX_STEPS_PER_FRAME);
    EXPECT_FALSE(a.running);
    const auto start = [](int i) { return (i * 7919) % 2001 - 1000; };
    EXPECT_EQ(a.table0[70], start(12) + 102);
    EXPECT_EQ(a.table0[74], start(74) + 4);
    EXPECT_EQ(a.table0[75], 999999);
    EXPECT_EQ(a.table0[76], 3);
    EXPECT_EQ(a.table0[77], start(77) + 12);
    EXPECT_EQ(a.table0[78], start(78) + 4 * 105);
    EXPECT_TRUE(a.errors.empty()) << a.errors;
}

TEST_F(GeneralFormTest, DecodedLinesCoverTheCommonFormsOnly) {
    const interp::CommandListPtr list = interp::MakeCommandList(std::vector<Data_EventCommand>{
        C(121, {V(1), V(2), 3, Op(1, 2)}), C(121, {3000001, V(2), 0, Op(0, 0)}),
        C(111, {1, V(1), 3, 0x10}), C(111, {1, 9000010, 3, 0x10}), C(401, {1}), C(499), C(498), C(106),
        C(121, {1000053, 1100002, 1600003, Op(0, 0)}), C(121, {V(1), 3000001, 0, Op(0, 0)}), C(179, {V(3)}),
        C(179, {9000010}), End()});
    const interp::GeneralForm& g = list->General();
    using interp::GenOp;
    const GenOp expected[] = {GenOp::VariableTable, GenOp::None,      GenOp::ConditionTable, GenOp::None,
                              GenOp::Case,          GenOp::BranchEnd, GenOp::LoopEnd,        GenOp::None,
                              GenOp::Variable,      GenOp::None,      GenOp::LoopCount,      GenOp::None,
                              GenOp::None};
    ASSERT_EQ(g.lines.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(g.lines[i].op, expected[i]) << "line " << i;
    EXPECT_EQ(&list->General(), &g);  // built once
}

}  // namespace

}  // namespace ZELK_TEST_FILE
