// Move routes on a small loaded map: forced routes (the move-route command)
// against page routes on the same map event, per data version: whom the
// "towards character" step can aim at, and which steps start touch events.
#include <gtest/gtest.h>

#include <string>

#include "map/event.h"
#include "map/game_map.h"
#include "map/player.h"
#include "support/map_world.h"

using namespace mapworld;

namespace {

class RouteTest : public testing::Test {
protected:
    void Open(int version) {
        Options o;
        o.width = 20;
        o.version = version;
        ASSERT_TRUE(world.Open(testing::UnitTest::GetInstance()->current_test_info()->name(), o));
    }
    void TearDown() override { world.Close(); }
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
    World world;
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
