// Error locations inside called events: the running interpreter's own ids and
// the chain of its callers.
#include "interp_fixture.h"
#include "catalogue/catalogue.h"
#include "base/format.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

TEST_F(InterpTest, ErrorInACalledCommonEventNamesItsCallers) {
    // Map event 7 calls common event 1 at line 1; common event 1 calls common
    // event 2 at line 2; common event 2 reads a missing database type at line 1
    // (the empty user database), which the database reports with the location.
    auto& ce = CommonEventTable().records;
    ce[1].commands = {C(0), C(121, {V(0), 1, 0, Op(0, 0)}), C(210, {500002, 0}), End()};
    ce[2].commands = {C(0), C(121, {V(2), 1003000000, 0, Op(0, 0)}), C(121, {V(1), 1, 0, Op(0, 0)}), End()};
    OptimizeCommonEvents();
    Game_Interpreter in;
    in.Setup({C(0), C(210, {500001, 0}), End()}, 7, -1, 7, 0);
    Frame(in);
    ASSERT_EQ(Var(1), 1) << "the called event ran to its end";
    const std::string log = ErrorLog();
    SCOPED_TRACE(log);
    // The database's box, then the run loop's report of the failed access.
    ASSERT_EQ(ErrorCount(), 2);
    // The callee's own ids and line, then its callers from the nearest, on one
    // line. A caller shows the line of its call; a part whose id is -1 leaves
    // its blank.
    EXPECT_NE(log.find("[MapEv 7 CommonEv 2 Line 1]        <=[ Ev7 Common1 line2 <- Ev7  line1 ]"),
              std::string::npos);
}

TEST_F(InterpTest, CallTraceListsTheChainBothWays) {
    Game_Interpreter top;
    top.Setup({End()}, 3, -1, 3, 0);
    top.line = 4;
    top.children.push_back(std::make_unique<Game_Interpreter>());
    Game_Interpreter& mid = *top.children.front();
    mid.Setup({End()}, -1, 2, 500002, -1);
    mid.parent = &top;
    mid.line = 9;
    mid.children.push_back(std::make_unique<Game_Interpreter>());
    Game_Interpreter& leaf = *mid.children.front();
    leaf.Setup({End()}, 5, 1, 500001, -1);
    leaf.parent = &mid;
    leaf.line = 2;
    // Interpreters waiting for a child show the line of the call (one back).
    EXPECT_EQ(BuildCallTrace(&leaf, true), "Ev5 Common1 line2 <- \r\nCommon2 line8 <- \r\nEv3  line3");
    EXPECT_EQ(BuildCallTrace(&mid, false), "Ev3  line3 -> \r\nCommon2 line8 -> \r\nEv5 Common1 line2");
    EXPECT_EQ(BuildCallTrace(&top, true), "Ev3  line3");
    EXPECT_EQ(BuildCallTrace(nullptr, true), "");
    // With the global location asked for, no interpreter's ids are used.
    RunState().currentInterpreter = &leaf;
    ErrorLocationMapEvent = -1;
    ErrorLocationCommonEvent = 9;
    ErrorLocationLine = 6;
    const std::string own = EventLocationText();
    const std::string global = EventLocationText(true);
    EXPECT_EQ(own, Translate("処理地点:【") + TranslateFormat("マップEv %d ", {5}) +
                       TranslateFormat("コモンEv %d ", {1}) + TranslateFormat("行 %d 】", {2}) +
                       "       <=[ Common2 line8 <- Ev3  line3 ]");
    EXPECT_EQ(global, Translate("処理地点:【") + TranslateFormat("コモンEv %d ", {9}) +
                          TranslateFormat("行 %d 】", {6}));
    ErrorLocationLine = -1;
    EXPECT_EQ(EventLocationText(true), Translate("処理地点:【") + TranslateFormat("コモンEv %d ", {9}) +
                                           Translate(" イベント処理[外]で問題が起きました 】"));
    RunState().currentInterpreter = nullptr;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
