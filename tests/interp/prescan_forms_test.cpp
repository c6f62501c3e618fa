// The exact codes and jump data the common-event pre-scan writes, form by form.
// (The equivalence test checks that both paths run alike; this one pins the
// forms themselves, so that a fault shared by both paths still shows.)
#include "interp_fixture.h"

#include "data/gamedat.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

using Jumps = std::vector<int32_t>;

// Expected code and jump data of one line after the pre-scan.
struct Line {
    int line;
    int code;
    Jumps jump;
};

struct FormCase {
    const char* name;
    std::vector<Data_EventCommand> list;
    std::vector<Line> expect;
};

Data_EventCommand Filler(int indent = 0) { return C(121, {V(50), 1, 0, Op(1, 0)}, indent); }

std::vector<FormCase> Cases() {
    std::vector<FormCase> cases;
    // Comments 4..6 before a message: one jump at 4 to the run's last line.
    cases.push_back({"comment run",
                     {Filler(), Filler(), Filler(), Filler(), C(103, {}, 0, {"a"}), C(103, {}, 0, {"b"}),
                      C(103, {}, 0, {"c"}), C(101, {}, 0, {"hi"}), End()},
                     {{4, 103000, {6}}, {5, 103, {}}, {6, 103, {}}}});
    // A single comment, and a run that reaches the end of the list, stay.
    cases.push_back({"single comment",
                     {Filler(), C(103), Filler(), C(103), C(103)},
                     {{1, 103, {}}, {3, 103, {}}, {4, 103, {}}}});
    // Outside test play: a debug text becomes a comment unless it is a message box.
    cases.push_back({"debug text",
                     {Filler(), C(106, {}, 0, {"MessageBox:Hello"}), Filler(), C(106, {}, 0, {"log"}), Filler(),
                      End()},
                     {{1, 106, {}}, {3, 103, {}}}});
    // Endless loop 2..9 with a break at 5 and a continue at 6.
    cases.push_back({"endless loop",
                     {Filler(), Filler(), C(170), Filler(1), Filler(1), C(171, {}, 1), C(176, {}, 1), Filler(1),
                      Filler(1), C(498), End()},
                     {{2, 170, {}}, {5, 171000, {9}}, {6, 176000, {2, 9}}, {9, 498000, {2}}}});
    // Counted loops: a literal count of 0 skips to its end; the end links back.
    cases.push_back({"counted loops",
                     {C(179, {0}), Filler(1), C(498), C(179, {V(0)}), C(176, {}, 1), C(498), End()},
                     {{0, 179000, {2}}, {2, 498001, {0}}, {3, 179, {}}, {4, 176000, {3, 5}}, {5, 498001, {3}}}});
    cases.push_back({"continue outside loops",
                     {Filler(), C(176), C(171), End()},
                     {{1, 176, {}}, {2, 171, {}}}});
    // One equality condition at 10: case at 11, else at 13, branch end at 15.
    {
        std::vector<Data_EventCommand> l;
        for (int i = 0; i < 10; ++i) l.push_back(Filler());
        l.push_back(C(111, {1, V(0), 5, 0x10 | 2}));
        l.push_back(C(401, {1}));
        l.push_back(Filler(1));
        l.push_back(C(420, {0}));
        l.push_back(Filler(1));
        l.push_back(C(499));
        l.push_back(End());
        cases.push_back({"one condition", l,
                         {{10, 111002, {1, 1, 2, 0, 0, 0, 11, 0, 0, 0, 13, 0}},
                          {11, 401, {2, 15}},
                          {13, 420, {2, 15}},
                          {15, 499, {}}}});
    }
    // Two conditions keep 111; without an else the miss goes to the branch end.
    cases.push_back({"two conditions",
                     {C(111, {2, V(0), 5, 0x10 | 0, V(1), V(2), 4}), C(401, {1}), Filler(1), C(401, {2}),
                      Filler(1), C(499), End()},
                     {{0, 111, {1, 2, 0, 4, 0, 0, 1, 3, 0, 0, 5, 0}}, {1, 401, {2, 5}}, {3, 401, {2, 5}}}});
    // Five conditions are never prepared; an unclaimed case and else get their
    // next-line jumps.
    cases.push_back({"five conditions",
                     {C(111, {5, V(0), 1, 0x10, V(0), 2, 0x10, V(0), 3, 0x10, V(0), 4, 0x10, V(0), 5, 0x10}),
                      C(401, {1}), Filler(1), C(420, {0}), Filler(1), C(499), End()},
                     {{0, 111, {}}, {1, 401, {1, 3}}, {3, 420000, {1, 5}}}});
    // Variable forms.
    cases.push_back({"variable forms",
                     {C(121, {V(0), V(1), 0, Op(0, 0)}), C(121, {V(0), V(1), V(2), Op(1, 2)}),
                      C(121, {V(0), 3, 3, Op(4, 1)}), C(121, {V(0), 3, 1, Op(4, 1)}),
                      C(121, {V(0), V(1), V(2), Op(0, 7)}), C(121, {V(0), V(1), V(2), Op(0, 3)}), End()},
                     {{0, 210000, {2, 0, 0, 0, 0, 0, 0, 0}},
                      {1, 210012, {1, 1, 2, 0, 0, 0, 0, 0}},
                      {2, 121, {1, 4, 1, 0, 0, 0, 0, 0}},  // 3 / (3 - 3) is never a fast form
                      {3, 210041, {1, 4, 1, 0, 0, 0, 0, 0}},
                      {4, 210007, {1, 0, 7, 0, 0, 0, 0, 0}},
                      {5, 121, {1, 0, 3, 0, 0, 0, 0, 0}}}});
    // Label jumps: back out of one endless loop opened after the label; forward
    // into a counted loop; a label that exists nowhere.
    cases.push_back({"label back out of a loop",
                     {C(212, {}, 0, {"L"}), C(170), C(213, {}, 1, {"L"}), C(498), End()},
                     {{2, 213, {1, 0, 1, -1, -1}}}});
    cases.push_back({"label forward into a loop",
                     {C(213, {}, 0, {"L"}), C(179, {V(0)}), C(212, {}, 1, {"L"}), C(498), End()},
                     {{0, 213, {1, 2, 1, 0, 0}}}});
    cases.push_back({"label back into an endless loop",
                     {C(170), C(212, {}, 1, {"L"}), C(498), C(213, {}, 0, {"L"}), End()},
                     {{3, 213, {1, 1, 1, 0, 2000000000}}}});
    cases.push_back({"missing label",
                     {C(213, {}, 0, {"nowhere"}), C(212, {}, 0, {"elsewhere"}), End()},
                     {{0, 213, {}}}});
    cases.push_back({"label with special characters",
                     {C(212, {}, 0, {"\\v[1]"}), C(213, {}, 0, {"\\v[1]"}), End()},
                     {{1, 213, {}}}});
    return cases;
}

TEST_F(InterpTest, PrescanWritesTheExactFormsOfEachCommand) {
    TestPlayMode = 0;
    for (FormCase& k : Cases()) {
        Data_CommandList list = k.list;
        interp::PrescanCommandList(list, 0);
        for (const Line& e : k.expect) {
            ASSERT_LT(static_cast<size_t>(e.line), list.size()) << k.name;
            EXPECT_EQ(list[e.line].Code(), e.code) << k.name << " line " << e.line;
            EXPECT_EQ(list[e.line].jumpData, e.jump) << k.name << " line " << e.line;
        }
        // A second scan over the prepared list gives the same forms.
        interp::PrescanCommandList(list, 0);
        for (const Line& e : k.expect) {
            EXPECT_EQ(list[e.line].Code(), e.code) << k.name << " rescan line " << e.line;
            EXPECT_EQ(list[e.line].jumpData, e.jump) << k.name << " rescan line " << e.line;
        }
    }
}

TEST_F(InterpTest, ValWatchInTestPlayLeavesTheTableUnprepared) {
    TestPlayMode = 1;
    CommonEventTable().records[1].commands = {C(121, {V(0), V(1), 0, Op(0, 0)}), C(170), C(498), End()};
    CommonEventTable().records[2].commands = {C(106, {}, 0, {"ValWatch:ON=2000005"}), End()};
    const auto before = CommonEventTable().records;
    OptimizeCommonEvents();
    TestPlayMode = 0;
    const auto& after = CommonEventTable().records;
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].commands.size(), before[i].commands.size()) << i;
        for (size_t j = 0; j < after[i].commands.size(); ++j) {
            EXPECT_EQ(after[i].commands[j].args, before[i].commands[j].args) << i << ":" << j;
            EXPECT_TRUE(after[i].commands[j].jumpData.empty()) << i << ":" << j;
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
