// Move routes on a small loaded map: forced routes (the move-route command)
// against page routes on the same map event, per data version: whom the
// "towards character" step can aim at, and which steps start touch events.
#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/player.h"
#include "support/map_world_test.h"

namespace ZELK_TEST_FILE {

using namespace mapworld;

namespace {

class RouteTest : public WorldTest {
protected:
    void Open(int version) {
        Options o;
        o.width = 20;
        o.version = version;
        WorldTest::Open(o);
    }
    // A route of `count` copies of `step`, run once; as a page route (move
    // type 1, frequency 0) or as the options a forced route carries.
    static Data_MoveRoute Repeat(const Data_MoveStep& step, int count, bool page) {
        Data_MoveRoute route;
        route.options = {static_cast<uint8_t>(page ? 1 : 0), 3, 4, 0, 0, 0};
        std::vector<Data_MoveStep> steps(static_cast<size_t>(count), step);
        route.SetSteps(steps);
        return route;
    }
    static void Frames(int n) {
        for (int i = 0; i < n; ++i) World::Frame();
    }
};

}  // namespace

// Step 53 "towards character" with -2 (the player): a forced route uses the
// character's own step, which knows the player and the followers in every
// version; a page route uses the event's step, which from data version 340
// aims at map events only.
TEST_F(RouteTest, TowardsThePlayerFromForcedAndPageRoutes) {
    const struct {
        int version;
        bool page;
        bool moves;
    } cases[] = {
        {330, false, true},
        {330, true, true},
        {358, false, true},
        {358, true, false},
    };
    for (const auto& c : cases) {
        Open(c.version);
        GamePlayer().MoveTo(2, 2, 0);
        const Data_MoveRoute route = Repeat(Step(53, {-2}), 4, c.page);
        Game_Event& e = world.AddEvent(EventRecord(1, 10, 2, c.page ? route : Data_MoveRoute{}));
        World::Frame();
        if (!c.page) e.SetMoveRoute(route);
        Frames(80);
        EXPECT_EQ(e.X, c.moves ? 16 : 20) << "version " << c.version << (c.page ? " page" : " forced");
        EXPECT_EQ(e.Y, 4);
        world.Close();
    }
}

// With the run-routes-at-once flag (game state value 50) a forced route does
// not wait for the step under way: it takes its next step every frame.
TEST_F(RouteTest, ForcedRoutesRunAtOnceWhileTheFlagIsSet) {
    const struct {
        int flag;
        int x;
    } cases[] = {{0, 5}, {1, 8}};
    for (const auto& c : cases) {
        Open(358);
        GamePlayer().MoveTo(2, 8, 0);
        Game_Event& e = world.AddEvent(EventRecord(1, 2, 2));
        World::Frame();
        LiveGameState().value50 = c.flag;
        e.SetMoveRoute(Repeat(Step(2), 6, false));
        Frames(3);
        EXPECT_EQ(e.X, c.x) << "flag " << c.flag;
        world.Close();
    }
}

// An event with a touch start walks right into the player, who blocks it two
// half tiles away: the page route's blocked step starts the event (from data
// version 340 the event's steps test the touch), a forced route's does not.
TEST_F(RouteTest, BlockedStepsStartTouchEventsOnlyOnPageRoutes) {
    const struct {
        bool page;
        int started;
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        Open(358);
        Game_Player& p = GamePlayer();
        p.MoveTo(4, 2, 0);
        p.Graphic = "CharaChip/a.png";  // a player that shows something blocks events
        const Data_MoveRoute route = Repeat(Step(2), 3, c.page);
        Data_MapEvent record = EventRecord(1, 2, 2, c.page ? route : Data_MoveRoute{});
        record.pages.front().conditionHead = kStartTouch;
        record.pages.front().graphic = 0;
        Game_Event& e = world.AddEvent(record);
        World::Frame();
        if (!c.page) e.SetMoveRoute(route);
        Frames(60);
        EXPECT_EQ(e.X, 6) << (c.page ? "page" : "forced");
        EXPECT_EQ(e.StartRequested, c.started) << (c.page ? "page" : "forced");
        world.Close();
    }
}

namespace {

// Who walks the route in the touch table.
enum class Walker { PageRoute, ForcedOnEvent, ForcedOnPlayer };

const char* WalkerName(Walker w) {
    switch (w) {
    case Walker::PageRoute: return "page route";
    case Walker::ForcedOnEvent: return "forced route on the event";
    default: return "forced route on the player";
    }
}

}  // namespace

// The walker stands on tile (2, 2), walled in above, left and below; the other
// party (the player, or a touch event when the player walks) stands right next
// to it on tile (3, 2). Each route step below can only try the blocked step to
// the right. Steps that use the event's own variants test the touch of a map
// event with a touch start; the player's forced route tests the events it
// touches from data version 340; every other step starts nothing.
TEST_F(RouteTest, BlockedRouteStepsStartTouchEventsByRouteKindAndVersion) {
    struct Case {
        int code;
        std::vector<int32_t> args;
        Walker walker;
        int version;
        int started;
    };
    const Case cases[] = {
        // directional steps: the event's variant on page routes in every version
        {2, {}, Walker::PageRoute, 330, 1},
        {2, {}, Walker::PageRoute, 358, 1},
        {2, {}, Walker::ForcedOnEvent, 330, 0},
        {2, {}, Walker::ForcedOnEvent, 358, 0},
        {5, {}, Walker::PageRoute, 358, 0},  // down-right: the player is not in the touched cell's row
        // random step, towards the player, forward: the event's variants on page routes
        {16, {}, Walker::PageRoute, 358, 1},
        {16, {}, Walker::ForcedOnEvent, 358, 0},
        {17, {}, Walker::PageRoute, 358, 1},
        {17, {}, Walker::PageRoute, 330, 1},
        {17, {}, Walker::ForcedOnEvent, 358, 0},
        {19, {}, Walker::PageRoute, 358, 1},
        {19, {}, Walker::ForcedOnEvent, 358, 0},
        // backward is the character's own step on either route
        {20, {}, Walker::PageRoute, 358, 0},
        {20, {}, Walker::ForcedOnEvent, 358, 0},
        // towards a tile: the event's step from data version 340 on page routes only
        {54, {3, 2}, Walker::PageRoute, 358, 1},
        {54, {3, 2}, Walker::PageRoute, 339, 0},
        {54, {3, 2}, Walker::ForcedOnEvent, 358, 0},
        // walks along a planned path: the event's step on page routes as well
        {59, {3, 2}, Walker::PageRoute, 358, 1},
        {59, {3, 2}, Walker::PageRoute, 339, 0},
        {59, {3, 2}, Walker::ForcedOnEvent, 358, 0},
        {161, {3, 2}, Walker::PageRoute, 358, 1},
        {161, {3, 2}, Walker::ForcedOnEvent, 358, 0},
        // the player's forced route touches from data version 340
        {2, {}, Walker::ForcedOnPlayer, 340, 1},
        {2, {}, Walker::ForcedOnPlayer, 339, 0},
        {54, {3, 2}, Walker::ForcedOnPlayer, 358, 1},
        {54, {3, 2}, Walker::ForcedOnPlayer, 330, 0},
        {19, {}, Walker::ForcedOnPlayer, 358, 0},
        {59, {3, 2}, Walker::ForcedOnPlayer, 358, 1},
        {59, {3, 2}, Walker::ForcedOnPlayer, 339, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + ", " + WalkerName(c.walker) + ", version " +
                     std::to_string(c.version));
        Options o;
        o.width = 8;
        o.height = 5;
        o.directions = 4;
        o.fullTileSteps = 1;
        o.version = c.version;
        o.rows = {"", "..#", ".#", "..#"};
        ASSERT_TRUE(world.Open("touch-table", o));
        Game_Player& p = GamePlayer();
        p.Graphic = "CharaChip/a.png";  // a player that shows something blocks events
        p.StepSize = 2;
        const bool page = c.walker == Walker::PageRoute;
        const Data_MoveRoute route = Repeat(Step(c.code, c.args), 6, page);
        Data_MapEvent record = EventRecord(1, c.walker == Walker::ForcedOnPlayer ? 3 : 2, 2,
                                           page ? route : Data_MoveRoute{});
        record.pages.front().conditionHead = kStartTouch;
        record.pages.front().graphic = 0;
        record.pages.front().display[0] = 6;  // facing the other party
        Game_Event& e = world.AddEvent(record);
        p.MoveTo(c.walker == Walker::ForcedOnPlayer ? 2 : 3, 2, 0);
        p.Direction = 6;
        World::Frame();
        if (c.walker == Walker::ForcedOnEvent) e.SetMoveRoute(route);
        if (c.walker == Walker::ForcedOnPlayer) p.SetMoveRoute(route);
        int started = e.StartRequested;
        for (int i = 0; i < 60 && !started; ++i) {
            World::Frame();
            started = e.StartRequested;
        }
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(p.X, c.walker == Walker::ForcedOnPlayer ? 4 : 6);
        EXPECT_EQ(e.X, c.walker == Walker::ForcedOnPlayer ? 6 : 4);
        world.Close();
    }
}

// Steps whose effect depends on the data version, given as a forced route to
// a standing map event with pixel offsets (3, 2): the stop pattern codes set
// the shown pattern too from 306; the jump to a tile and the steps towards a
// tile drop the pixel offsets on the moving axis from 358, on forced and page
// routes alike.
TEST_F(RouteTest, RouteStepsGatedByTheDataVersion) {
    struct Case {
        int code;
        std::vector<int32_t> args;
        bool page;
        int version;
        int pattern, stopPattern, pixelX, pixelY;
    };
    const Case cases[] = {
        {52, {}, false, 305, 1, 2, 3, 2},
        {52, {}, false, 306, 2, 2, 3, 2},
        {57, {}, false, 305, 1, 4, 3, 2},
        {57, {}, false, 306, 4, 4, 3, 2},
        {50, {}, false, 306, 0, 0, 3, 2},
        {62, {2, 2}, false, 357, 1, 1, 3, 2},
        {62, {2, 2}, false, 358, 1, 1, 0, 0},
        {54, {5, 2}, false, 357, 1, 1, 3, 2},
        {54, {5, 2}, false, 358, 1, 1, 0, 2},
        {54, {2, 4}, false, 358, 1, 1, 3, 0},
        {54, {5, 2}, true, 357, 1, 1, 3, 2},
        {54, {5, 2}, true, 358, 1, 1, 0, 2},
        {54, {2, 4}, true, 358, 1, 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + (c.page ? " page" : " forced") + ", version " +
                     std::to_string(c.version));
        Open(c.version);
        GamePlayer().MoveTo(8, 6, 0);
        const Data_MoveRoute route = Repeat(Step(c.code, c.args), 1, c.page);
        Data_MapEvent record = EventRecord(1, 2, 2, c.page ? route : Data_MoveRoute{});
        record.pages.front().route.options[3] = 1;  // the page route waits a frame after its set-up
        Game_Event& e = world.AddEvent(record);
        World::Frame();
        e.PixelX = 3;  // resting at the offset (drawn there)
        e.PixelY = 2;
        e.DrawnX += 4 * 3;
        e.DrawnY += 4 * 2;
        ASSERT_EQ(e.Pattern, 1);
        if (c.page) {
            for (int i = 0; i < 30 && e.RouteStep == 0; ++i) World::Frame();
            EXPECT_EQ(e.RouteStep, 1);
        } else {
            e.SetMoveRoute(route);
        }
        EXPECT_EQ(e.Pattern, c.pattern);
        EXPECT_EQ(e.StopPattern, c.stopPattern);
        EXPECT_EQ(e.PixelX, c.pixelX);
        EXPECT_EQ(e.PixelY, c.pixelY);
        world.Close();
    }
}

namespace {
int gRouteBoxes = 0;
}  // namespace

// The variable arguments of a route step, rewritten by route kind: the calling
// event's self variable (1,100,000 + n) names the walking event's own on page
// routes and forced routes of map events and nothing on the player's; a common
// event's self variable (1,600,000 + n) reads 0 everywhere and is reported when
// the route is set or the page applied, and again each time a page route runs
// the step. The step is "variable := value" (code 28) over event 1 of map 0.
TEST_F(RouteTest, RouteArgumentsByRouteKind) {
    constexpr int kOwnSelf5 = varaddr::kMapSelf + 15;
    constexpr int kVar = varaddr::kTables + 3;
    struct Case {
        int32_t target, value;
        Walker walker;
        int self5, var, boxes;
    };
    const Case cases[] = {
        {varaddr::kCallerMapSelf + 5, 7, Walker::PageRoute, 7, 9, 0},
        {varaddr::kCallerMapSelf + 5, 7, Walker::ForcedOnEvent, 7, 9, 0},
        {varaddr::kCallerMapSelf + 5, 7, Walker::ForcedOnPlayer, 0, 9, 1},
        {kVar, varaddr::kCallerMapSelf + 6, Walker::PageRoute, 0, 4, 0},
        {kVar, varaddr::kCallerMapSelf + 6, Walker::ForcedOnEvent, 0, 4, 0},
        {kVar, varaddr::kCallerCommonSelf + 5, Walker::PageRoute, 0, 0, 2},
        {kVar, varaddr::kCallerCommonSelf + 5, Walker::ForcedOnEvent, 0, 0, 1},
        {kVar, varaddr::kCallerCommonSelf + 5, Walker::ForcedOnPlayer, 0, 0, 1},
        {kVar, varaddr::kCallerInfo + 0, Walker::PageRoute, 0, 2, 0},  // the event's tile x
        {kVar, varaddr::kCallerInfo + 0, Walker::ForcedOnEvent, 0, 2, 0},
    };
    ErrorBoxHooks hooks;
    hooks.showBox = [](bool, std::string_view, std::string_view, std::string_view) { ++gRouteBoxes; };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " := " + std::to_string(c.value) + ", " + WalkerName(c.walker));
        Open(358);
        SetErrorBoxHooks(hooks);
        gRouteBoxes = 0;
        Game_Variables& v = LiveVariables();
        v.SetNumber(kVar, 9);
        v.SetNumber(kOwnSelf5 + 1, 4);
        const bool page = c.walker == Walker::PageRoute;
        const Data_MoveRoute route = Repeat(Step(28, {c.target, c.value}), 1, page);
        GamePlayer().MoveTo(8, 6, 0);
        Game_Event& e = world.AddEvent(EventRecord(1, 2, 2, page ? route : Data_MoveRoute{}));
        if (c.walker == Walker::ForcedOnEvent) e.SetMoveRoute(route);
        if (c.walker == Walker::ForcedOnPlayer) GamePlayer().SetMoveRoute(route);
        for (int i = 0; i < 5; ++i) World::Frame();
        EXPECT_EQ(e.RouteStep, page ? 1 : 0);
        EXPECT_EQ(v.GetNumber(kOwnSelf5), c.self5);
        EXPECT_EQ(v.GetNumber(kVar), c.var);
        EXPECT_EQ(gRouteBoxes, c.boxes);
        SetErrorBoxHooks(ErrorBoxHooks{});
        world.Close();
    }
}

// A page route [V3 += 1, walk to tile (6, 2) along a path] whose first move
// along the path is blocked by the player standing right next to the walker.
// The route stays on the path step while it waits, so a forced route given
// meanwhile (its saved page step) returns to the walk, not to the step before
// it; once the player steps aside the walker arrives. With the skip bit the
// blocked walk is passed over in the next frame instead.
TEST_F(RouteTest, AWalkAlongAPathWaitsOnItsOwnStepWhileItsFirstMoveIsBlocked) {
    constexpr int kVar = varaddr::kTables + 3;
    const struct {
        bool skip;
        int stepWhileBlocked, x;
    } cases[] = {{false, 1, 12}, {true, 2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skip ? "skip bit" : "no skip bit");
        Open(358);
        Data_MoveRoute route;
        route.options = {1, 3, 4, 0, 0, static_cast<uint8_t>(c.skip ? 2 : 0)};
        route.SetSteps({Step(55, {kVar, 1}), Step(59, {6, 2})});
        Data_MapEvent record = EventRecord(1, 2, 2, route);
        record.pages.front().graphic = 0;  // shows a tile: the player blocks it
        Game_Player& p = GamePlayer();
        p.MoveTo(3, 2, 0);
        Game_Event& e = world.AddEvent(record);
        Frames(10);
        EXPECT_EQ(LiveVariables().GetNumber(kVar), 1);
        EXPECT_EQ(e.RouteStep, c.stepWhileBlocked);
        EXPECT_EQ(e.X, 4);
        e.SetMoveRoute(Repeat(Step(22), 1, false));  // a turn, then the page route again
        Frames(10);
        EXPECT_EQ(e.ForcedRouteRunning, 0);
        EXPECT_EQ(LiveVariables().GetNumber(kVar), 1) << "the step before the walk ran again";
        p.MoveTo(3, 5, 0);
        Frames(80);
        EXPECT_EQ(e.X, c.x);
        EXPECT_EQ(e.Y, 4);
        EXPECT_EQ(LiveVariables().GetNumber(kVar), 1);
        world.Close();
    }
}

}  // namespace ZELK_TEST_FILE
