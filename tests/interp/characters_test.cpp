// Characters named by commands (FindCharacter), move-route waits, the end of a
// main run (the calling event kept or released), erase event and reservations,
// against a small map that answers the interpreter's map queries.
#include "interp_fixture.h"

#include <deque>
#include <map>
#include <set>

#include "catalogue/catalogue.h"
#include "base/format.h"
#include "data/gamedat.h"
#include "interp/interp_internal.h"
#include "interp/map_link.h"
#include "map/game_map.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Map 1 with the map events in `events`. A forced route runs for the frames
// given in routeFrames; Tick counts them down (the map's update).
class FakeMap : public interp::InterpMapLink {
public:
    std::set<int> events;
    std::map<int, int> routeFrames;
    std::vector<int> routed, restored, startRequests;
    std::vector<std::pair<int, int>> erased;
    std::deque<interp::MapEventStart> starts;
    int cancelledStarts = 0;

    int CurrentMapId() override { return 1; }
    bool EventExists(int id) override { return events.count(id) != 0; }
    bool CharacterRouteRunning(int id) override {
        auto it = routeFrames.find(id);
        return it != routeFrames.end() && it->second > 0;
    }
    bool AnyForcedRouteRunning() override {
        for (auto& [id, frames] : routeFrames)
            if (frames > 0) return true;
        return false;
    }
    void ClearForcedRoutes() override { routeFrames.clear(); }
    std::vector<bool> routedAtOnce;
    void SetMoveRoute(int id, const Data_MoveRoute&, bool atOnce) override {
        routed.push_back(id);
        routedAtOnce.push_back(atOnce);
        routeFrames[id] = 3;
    }
    void RestoreDirectionAfterRun(int id) override { restored.push_back(id); }
    bool EraseEvent(int id, int frames) override {
        if (!events.count(id)) return false;
        erased.emplace_back(id, frames);
        return true;
    }
    void RequestEventStart(int id) override { startRequests.push_back(id); }
    bool TakeStartRequestedEvent(interp::MapEventStart& out) override {
        if (starts.empty()) return false;
        out = starts.front();
        starts.pop_front();
        return true;
    }
    void CancelPlayerStarts() override { ++cancelledStarts; }
    int shadowRefreshes = 0;
    std::vector<int> partyOperations;
    void RefreshFollowerShadows() override { ++shadowRefreshes; }
    void PartyCommand(int operation, int, const std::string&) override { partyOperations.push_back(operation); }
    // The current page of every event is one end of list; each look-up notes
    // whether the event re-chose its page first.
    std::vector<bool> pageRefreshes;
    bool EventPageCommands(int id, int, bool refresh, interp::CommandListPtr& list, std::string& name) override {
        if (!events.count(id)) return false;
        pageRefreshes.push_back(refresh);
        list = interp::MakeCommandList(std::vector<Data_EventCommand>{End()});
        name = "E" + std::to_string(id);
        return true;
    }
    void Tick() {
        for (auto& [id, frames] : routeFrames)
            if (frames > 0) --frames;
    }
};

class CharacterTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        interp::SetInterpMapLink(&map);
        GameMap().MapId = 1;
        map.events = {0, 3, 4};
    }
    void TearDown() override {
        interp::SetInterpMapLink(nullptr);
        InterpTest::TearDown();
    }
    // A move route on `character` with the wait option, then v0 += 1.
    static std::vector<Data_EventCommand> RouteThenCount(int character, bool wait) {
        Data_EventCommand route = C(201, {character});
        route.routes.emplace_back();
        route.routes.front().options[5] = wait ? 4 : 0;
        return {route, C(121, {V(0), 1, 0, Op(1, 0)}), End()};
    }
    Game_Interpreter& Main() { return *gGameState->mainInterpreter; }
    FakeMap map;
};

// Every party command first gives the followers the player's shadow anew:
// also one whose member number is refused (with its box) and the operations
// that do nothing (5-15), before it does what it does.
TEST_F(CharacterTest, EveryPartyCommandRefreshesTheFollowersShadowsFirst) {
    struct Case {
        int a1, member;
        bool done;  // the party operation is carried out
    } cases[] = {{2, 1, true}, {0, 0, false}, {1, 7, false}, {3, 0, true}, {4 | (1 << 4), 0, true},
                 {5, 0, false}, {15, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a1);
        map.shadowRefreshes = 0;
        map.partyOperations.clear();
        Game_Interpreter in;
        in.Setup({C(270, {c.a1, c.member, 0}, 0, {"A.png"}), End()}, 4, -1, 4, 0);
        for (int i = 0; i < 3; ++i) Frame(in);
        EXPECT_EQ(map.shadowRefreshes, 1);
        EXPECT_EQ(map.partyOperations.size(), c.done ? 1u : 0u);
    }
}

TEST_F(CharacterTest, FindCharacterResolvesOperands) {
    Game_Interpreter in;
    in.Setup({End()}, 3, -1, 3, 0);
    SetVar(7, -2);
    const int none = Game_Interpreter::kNoCharacter;
    struct Case { int operand, expected; };
    for (Case k : {Case{-8, none}, Case{-1000, none}, Case{-7, -7}, Case{-3, -3}, Case{-2, -2},
                   Case{-1, 3}, Case{0, 0}, Case{4, 4}, Case{5, none}, Case{V(7), -2}}) {
        EXPECT_EQ(in.FindCharacter(k.operand), k.expected) << k.operand;
    }
    // Without a calling map event -1 names nothing; the caller's event must be
    // on the current map.
    Game_Interpreter common;
    common.Setup({End()}, -1, 0, 500000, -1);
    EXPECT_EQ(common.FindCharacter(-1), none);
    Game_Interpreter gone;
    gone.Setup({End()}, 9, -1, 9, 0);
    EXPECT_EQ(gone.FindCharacter(-1), none);
}

TEST_F(CharacterTest, RouteWaitHoldsUntilTheNamedCharactersRouteEnds) {
    struct Case { int operand, routedId; bool wait; int framesHeld; };
    // -1 is the calling event (4); -2 the player; no wait option goes on at once;
    // a character that does not exist gets no route.
    for (Case k : {Case{-1, 4, true, 3}, Case{-2, -2, true, 3}, Case{4, 4, false, 0},
                   Case{7, Game_Interpreter::kNoCharacter, true, 0}}) {
        map.routed.clear();
        map.routeFrames.clear();
        SetVar(0, 0);
        Game_Interpreter in;
        in.Setup(RouteThenCount(k.operand, k.wait), 4, -1, 4, 0);
        int frames = 0;
        for (; frames < 10 && Var(0) == 0; ++frames) {
            Frame(in);
            map.Tick();
        }
        EXPECT_EQ(frames - 1, k.framesHeld) << k.operand;
        if (k.routedId == Game_Interpreter::kNoCharacter)
            EXPECT_TRUE(map.routed.empty()) << k.operand;
        else
            EXPECT_EQ(map.routed, std::vector<int>{k.routedId}) << k.operand;
    }
}

TEST_F(CharacterTest, RouteWaitEndsWhenTheCharacterIsGone) {
    Game_Interpreter in;
    in.Setup(RouteThenCount(3, true), -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(Var(0), 0);
    map.events.erase(3);  // removed while its route still runs
    Frame(in);
    EXPECT_EQ(Var(0), 1);
}

TEST_F(CharacterTest, WaitForAllRoutesAndTheResetThatDropsThem) {
    map.routeFrames = {{-2, 2}, {3, 4}};
    Game_Interpreter in;
    in.Setup({C(202), C(121, {V(0), 1, 0, Op(1, 0)}), End()}, -1, -1, -1, -1);
    int frames = 0;
    for (; frames < 10 && Var(0) == 0; ++frames) {
        Frame(in);
        map.Tick();
    }
    EXPECT_EQ(frames - 1, 4);

    // A reset request during the wait clears every forced route and ends the run.
    map.routeFrames = {{3, 50}};
    Game_Interpreter& m = Main();
    m.Start(true);
    m.Setup({C(202), C(121, {V(1), 1, 0, Op(1, 0)}), End()}, -1, -1, -1, -1);
    Frame(m);
    EXPECT_EQ(m.waitMoveRoutes, 1);
    m.resetRequest = 1;
    Frame(m);
    EXPECT_TRUE(map.routeFrames.empty());
    EXPECT_EQ(m.waitMoveRoutes, 0);
    EXPECT_FALSE(m.IsRunning());
    EXPECT_EQ(Var(1), 0);
}

TEST_F(CharacterTest, ResetReleasesTheRunningTransitionImageOnly) {
    Game_RunState& rs = RunState();
    Game_Interpreter& m = Main();
    for (bool shared : {false, true}) {
        const int prepared = KitMakeGraph(8, 8);
        const int running = shared ? prepared : KitMakeGraph(8, 8);
        rs.transitionImage = prepared;
        rs.ruleImage = running;
        rs.transitionRunning = 1;
        rs.transitionFlag = 1;
        m.Start(true);
        m.Setup({C(180, {100}), End()}, -1, -1, -1, -1);
        m.resetRequest = 1;
        Frame(m);
        EXPECT_EQ(rs.transitionRunning, 0);
        int w = 0, h = 0;
        EXPECT_EQ(KitGetGraphSize(prepared, &w, &h), 0) << "the prepared image stays";
        if (shared) {
            EXPECT_EQ(rs.ruleImage, prepared);
        } else {
            EXPECT_EQ(rs.ruleImage, -1);
            EXPECT_EQ(KitGetGraphSize(running, &w, &h), -1) << "the running image is released";
        }
        KitDeleteHandle(prepared);
        rs.transitionImage = 0;
        rs.ruleImage = -1;
    }
}

// A call of a map event's current page from too deep shows its box before the
// event re-chooses its page; from a normal depth the page is re-chosen.
TEST_F(CharacterTest, TooDeepACallLeavesTheEventsPageAlone) {
    for (const int depth : {501, 0}) {
        SCOPED_TRACE(depth);
        map.pageRefreshes.clear();
        const int boxes = ErrorCount();
        Game_Interpreter caller;
        caller.callDepth = depth;
        caller.Setup({C(210, {3, -1}), End()}, -1, -1, -1, -1);
        Frame(caller);
        ASSERT_EQ(map.pageRefreshes.size(), 1u);
        EXPECT_EQ(map.pageRefreshes[0], depth == 0);
        EXPECT_EQ(ErrorCount() - boxes, depth == 0 ? 0 : 1);
    }
}

// The move-route command runs the new route at once while the game state's
// run-routes-at-once value (50, restored from saves) is set.
TEST_F(CharacterTest, MoveRouteFollowsTheRunAtOnceFlag) {
    for (const int flag : {0, 1}) {
        LiveGameState().value50 = flag;
        map.routedAtOnce.clear();
        Game_Interpreter in;
        in.Setup(RouteThenCount(3, false), -1, -1, -1, -1);
        Frame(in);
        ASSERT_EQ(map.routedAtOnce.size(), 1u);
        EXPECT_EQ(map.routedAtOnce[0], flag != 0);
    }
    LiveGameState().value50 = 0;
}

TEST_F(CharacterTest, EndOfMainRunKeepsACallerThatIsNotOnTheMap) {
    Game_Interpreter& m = Main();
    m.Start(true);
    // Event 3 is on the map: it is turned back and forgotten.
    m.Setup({End()}, 3, -1, 3, 0);
    Frame(m);
    EXPECT_EQ(map.restored, std::vector<int>{3});
    EXPECT_EQ(m.mapEventId, -1);
    // Event 9 is not (the run transferred away): the id stays, nothing turns.
    m.Setup({End()}, 9, -1, 9, 0);
    Frame(m);
    EXPECT_EQ(map.restored, std::vector<int>{3});
    EXPECT_EQ(m.mapEventId, 9);
    // A called child never touches it.
    Game_Interpreter child;
    child.callDepth = 1;
    child.isMain = 1;
    child.Setup({End()}, 3, -1, 3, 0);
    Frame(child);
    EXPECT_EQ(child.mapEventId, 3);
    EXPECT_EQ(map.restored.size(), 1u);
}

TEST_F(CharacterTest, ReservedCommonEventStartsWithTheKeptCallingEvent) {
    SetCommonEvents(4);
    // Common event 2 copies the calling map event's self variable 3.
    CommonEventTable().records[2].commands = {C(121, {V(0), 1100003, 0, Op(0, 0)}), End()};
    OptimizeCommonEvents();
    LiveVariables().SetNumber(1000093, 41);  // map 1, event 9, slot 3
    LiveVariables().SetNumber(1000033, 17);  // map 1, event 3, slot 3
    for (int caller : {9, 3}) {
        SetVar(0, -1);
        map.cancelledStarts = 0;
        Game_Interpreter& m = Main();
        m.Start(true);
        m.Setup({C(211, {500002}), End()}, caller, -1, caller, 0);
        Frame(m);  // reserves, ends, starts common event 2 when idle, runs it
        Frame(m);
        // Event 9 is not on the map, so the common event still knows it; event 3
        // ended its run on the map and was forgotten.
        EXPECT_EQ(Var(0), caller == 9 ? 41 : 0) << caller;
        EXPECT_EQ(map.cancelledStarts, 1) << caller;
        EXPECT_EQ(RunState().reservedCommonEvent, -1);
    }
}

TEST_F(CharacterTest, ReservationsOfMapEventsAndOutOfRangeCommonEvents) {
    CommonEventTable().records[1].commands = {C(121, {V(9), 1, 0, Op(1, 0)}), End()};
    OptimizeCommonEvents();
    Game_Interpreter& m = Main();
    m.Start(true);
    SetVar(3, 4);
    m.Setup({C(211, {V(3)}), C(211, {500099}), C(211, {600100}), End()}, -1, 1, 500001, -1);
    Frame(m);
    EXPECT_EQ(map.startRequests, std::vector<int>{4});
    // 500099 lies past the table and is ignored; 600100 is the calling common
    // event itself (1), started once the run ends.
    EXPECT_EQ(RunState().reservedCommonEvent, -1);
    EXPECT_EQ(Var(9), 1);
}

TEST_F(CharacterTest, EraseEventForms) {
    // Another event with a fade: erased, the run goes on next frame.
    Game_Interpreter in;
    in.Setup({C(173, {3, 30}), C(121, {V(0), 1, 0, Op(1, 0)}), End()}, 4, -1, 4, 0);
    Frame(in);
    EXPECT_EQ(map.erased, (std::vector<std::pair<int, int>>{{3, 30}}));
    EXPECT_EQ(Var(0), 0);
    Frame(in);
    EXPECT_EQ(Var(0), 1);

    // This event, negative fade: erased at once and the run ends.
    map.erased.clear();
    in.Setup({C(173, {-1, -5}), C(121, {V(1), 1, 0, Op(1, 0)}), End()}, 4, -1, 4, 0);
    Frame(in);
    Frame(in);
    EXPECT_EQ(map.erased, (std::vector<std::pair<int, int>>{{4, 0}}));
    EXPECT_FALSE(in.IsRunning());
    EXPECT_EQ(Var(1), 0);

    // This event from a common event without a caller: one box, then on.
    map.erased.clear();
    in.Setup({C(173, {-1, 0}), C(121, {V(2), 1, 0, Op(1, 0)}), End()}, -1, 2, 500002, -1);
    Frame(in);
    Frame(in);
    Frame(in);
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find(Translate("【エラー】イベントの一時消去：コモンイベントを一時消去することはできません。")), std::string::npos)
        << ErrorLog();
    EXPECT_EQ(Var(2), 1);
    EXPECT_TRUE(map.erased.empty());

    // This event when the calling event is not on the current map: the run ends.
    in.Setup({C(173, {-1, 0}), C(121, {V(3), 1, 0, Op(1, 0)}), End()}, 9, -1, 9, 0);
    Frame(in);
    Frame(in);
    EXPECT_TRUE(map.erased.empty());
    EXPECT_FALSE(in.IsRunning());
    EXPECT_EQ(Var(3), 0);
}

TEST_F(CharacterTest, CallingEventAddressRewrites) {
    SetCommonEvents(8);
    Game_Variables& v = LiveVariables();
    v.SetNumber(1000123, 9);   // map 1, event 12, slot 3
    v.SetNumber(1000000, 5);   // map 1, event 0, slot 0
    v.commonSelfNumbers[7][42] = 66;
    Game_Interpreter called;   // common event 7 called from map event 12
    called.Setup({End()}, 12, 7, 500007, -1);
    EXPECT_EQ(called.ReadNumber(999999), 999999);
    EXPECT_EQ(called.ReadNumber(-5), -5);
    EXPECT_EQ(called.ReadNumber(1000000), 5);
    EXPECT_EQ(called.ReadNumber(1100003), 9);
    EXPECT_EQ(called.ReadNumber(1600042), 66);
    called.StoreNumber(1100004, 8);
    EXPECT_EQ(v.GetNumber(1000124), 8);
    called.StoreNumber(1600043, 3);
    EXPECT_EQ(v.commonSelfNumbers[7][43], 3);

    Game_Interpreter alone;    // the same common event started by itself
    alone.Setup({End()}, -1, 7, 500007, -1);
    EXPECT_EQ(alone.ReadNumber(1100003), 0);
    EXPECT_EQ(ErrorCount(), 0);  // a read of the missing caller is silent
    alone.StoreNumber(1100003, 77);
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find(TranslateFormat(
                  "マップEvのセルフ変数に格納しようとしましたが、呼出元マップEvがありませんでした => %d",
                  {1100003})), std::string::npos);
    for (int ev = 0; ev < 20; ++ev) EXPECT_NE(v.GetNumber(1000003 + ev * 10), 77) << ev;
}

TEST_F(CharacterTest, OldGamesReadSelfVariablesOfTheSetUpMap) {
    Game_Variables& v = LiveVariables();
    v.SetNumber(1000123, 9);  // map 1
    GameDat().SetInt16(15, 316);
    Game_Interpreter called;
    called.Setup({End()}, 12, 0, 500000, -1);  // set up on map 1
    GameMap().MapId = 2;                      // the game moved on
    EXPECT_EQ(called.ReadNumber(1100003), 9);
    GameDat().SetInt16(15, 317);
    EXPECT_EQ(called.ReadNumber(1100003), 0);  // newer games use the current map
    GameDat().SetInt16(15, 10000);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
