// Map events made and removed at run time while events run: parallel pages
// make events from templates (their own running page included) and delete
// others in the middle of the map's event loop, for many frames. Run under
// AddressSanitizer this catches any pointer kept into the growing and
// shrinking event table, the sprite list or a copied interpreter.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/scene.h"
#include "support/map_world.h"

namespace ZELK_TEST_FILE {

using namespace mapworld;

namespace {

Data_EventCommand Cmd(int code, std::vector<int32_t> args, std::vector<std::string> strings = {}) {
    Data_EventCommand c;
    c.args = {code};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.strings = std::move(strings);
    return c;
}
Data_EventCommand EndOfList() { return Cmd(kEndOfListCode, {}); }
// The hidden code's answer goes to string variable 1.
Data_EventCommand Hidden(const std::string& code) { return Cmd(122, {3000001, 5 << 8}, {code}); }
// Normal variable n += 1.
Data_EventCommand Count(int n) { return Cmd(121, {2000000 + n, 1, 0, 0x100}); }

Data_MapEvent ParallelEvent(int id, int x, int y, std::vector<Data_EventCommand> commands) {
    Data_MoveRoute walk;
    walk.options = {2, 3, 5, 0, 2, 0};  // random steps
    Data_MapEvent e = EventRecord(id, x, y, walk);
    e.pages.front().conditionHead = kStartParallel;
    commands.push_back(EndOfList());
    e.pages.front().commands = commands;
    return e;
}

std::set<int> Ids() {
    std::set<int> ids;
    for (const auto& e : GameMap().Events) ids.insert(e->Id);
    return ids;
}

TEST(RuntimeEvents, EventsMadeAndRemovedWhileTheyRunKeepTheTableSound) {
    World world;
    Options o;
    o.width = 20;
    o.height = 15;
    ASSERT_TRUE(world.Open("runtime-events", o));
    // Event 2: a template without commands that walks at random; its copies
    // may be deleted again.
    Data_MoveRoute walk;
    walk.options = {2, 3, 5, 0, 2, 0};
    world.AddEvent(EventRecord(2, 10, 10, walk));
    // Event 1 makes copies of event 2 under ids 20 and 21 and one copy of
    // itself (a running parallel page) under id 30, every frame it can.
    world.AddEvent(ParallelEvent(1, 3, 3,
                                 {Hidden("<<MAKE_EVENT_X=4/Y=4/ID=20/COPY=2>>"),
                                  Hidden("<<MAKE_EVENT_X=6/Y=4/ID=21/COPY=2>>"),
                                  Hidden("<<MAKE_EVENT_X=8/Y=4/ID=30/COPY=-1>>"), Count(1)}));
    // Event 3 deletes them again; runtime events without a template come and
    // go too.
    world.AddEvent(ParallelEvent(3, 12, 3,
                                 {Hidden("<<DELETE_EVENT_ID>>20"), Hidden("<<MAKE_EVENT_X=1/Y=1/ID=40>>"),
                                  Hidden("<<DELETE_EVENT_ID>>21"), Hidden("<<DELETE_EVENT_ID>>40"), Count(3)}));
    GameMap().RefreshEvents();
    MapScene().Rebuild();
    std::set<int> seen;
    for (int frame = 0; frame < 120; ++frame) {
        World::Frame();
        for (int id : Ids()) seen.insert(id);
        // The table, its indexes and the sprite list agree after every frame.
        const Game_Map& map = GameMap();
        ASSERT_EQ(MapScene().EventSprites.size(), map.Events.size()) << "frame " << frame;
        for (size_t i = 0; i < map.Events.size(); ++i) {
            ASSERT_EQ(map.FindEventIndex(map.Events[i]->Id), static_cast<int>(i)) << "frame " << frame;
        }
    }
    // Every made event existed at the end of some frame (event 40 only ever
    // lives inside one run of event 3); the deleted ones are gone, the copy of
    // the running page stays (it has commands, so it cannot be deleted).
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 20, 21, 30}));
    const std::set<int> now = Ids();
    EXPECT_TRUE(now.count(30));
    EXPECT_FALSE(now.count(40));
    Game_Variables& v = LiveVariables();
    // The makers ran on every frame, and the copy of event 1 counts as well.
    EXPECT_GT(v.GetNumber(2000001), 120);
    EXPECT_GT(v.GetNumber(2000003), 60);
    world.Close();
}

// An event deleted during the map's event loop at or before the event being
// updated does not make the next one miss its update: the counter after the
// deleting event runs on every frame.
TEST(RuntimeEvents, DeletingAnEarlierEventPassesNoEventOver) {
    World world;
    ASSERT_TRUE(world.Open("runtime-delete", Options{}));
    world.AddEvent(EventRecord(2, 1, 1));
    GameMap().RefreshEvents();
    MapScene().Rebuild();
    RuntimeEventRequest made;
    made.mapId = GameMap().MapId;
    made.x = 2;
    made.y = 2;
    made.id = 20;
    made.templateId = 2;
    ASSERT_EQ(CreateRuntimeMapEvent(made), "20");
    // The table becomes [2, 20, 3, 4]: the deleter (3) removes 20, which
    // stands before it, on the first frame; the counter (4) follows it.
    world.AddEvent(ParallelEvent(3, 5, 5, {Hidden("<<DELETE_EVENT_ID>>20"), Cmd(180, {9999})}));
    world.AddEvent(ParallelEvent(4, 7, 5, {Count(4), Cmd(180, {0})}));
    GameMap().RefreshEvents();
    MapScene().Rebuild();
    ASSERT_EQ(Ids(), (std::set<int>{2, 3, 4, 20}));
    for (int frame = 0; frame < 5; ++frame) World::Frame();
    EXPECT_EQ(Ids(), (std::set<int>{2, 3, 4}));
    EXPECT_EQ(LiveVariables().GetNumber(2000004), 5);
    world.Close();
}

// Making and deleting events leaves the map's data as its file gave it: a
// game that makes a projectile and deletes it every frame does not grow.
TEST(RuntimeEvents, MakingAndDeletingEventsLeavesTheMapDataAsLoaded) {
    World world;
    ASSERT_TRUE(world.Open("runtime-records", Options{}));
    world.AddEvent(EventRecord(2, 1, 1));  // its record goes into the map data too
    MapScene().Rebuild();
    RuntimeEventRequest made;
    made.mapId = GameMap().MapId;
    made.x = 3;
    made.y = 3;
    made.id = 20;
    for (int i = 0; i < 1000; ++i) {
        made.templateId = i % 2 == 0 ? 2 : -1;
        ASSERT_EQ(CreateRuntimeMapEvent(made), "20");
        ASSERT_TRUE(RemoveRuntimeMapEvent(GameMap().FindEventIndex(20)));
    }
    EXPECT_EQ(GameMap().MapData.events.size(), 1u);
    EXPECT_EQ(Ids(), (std::set<int>{2}));
    world.Close();
}

// A copy does not take the pictures linked to its template: each frame the
// pictures are linked again to the characters that list them, in table order,
// and a copy listing its template's links would take every picture over.
TEST(RuntimeEvents, ACopyLeavesItsTemplatesPictureLinksWithIt) {
    World world;
    ASSERT_TRUE(world.Open("runtime-links", Options{}));
    Game_Event& tmpl = world.AddEvent(EventRecord(1, 1, 1));
    tmpl.LinkPicture(5, -1, 0);
    tmpl.LinkPicture(6, 0, 0);
    tmpl.LinkPicture(7, 1, 0);
    tmpl.LinkPicture(8, 2, 0);
    MapScene().Rebuild();
    RuntimeEventRequest made;
    made.mapId = GameMap().MapId;
    made.x = 3;
    made.y = 3;
    made.id = 20;
    made.templateId = 1;
    ASSERT_EQ(CreateRuntimeMapEvent(made), "20");
    static std::map<int, std::vector<int>> linkedTo;  // picture -> characters, in link order
    linkedTo.clear();
    SpriteHooks().linkPictureToCharacter = [](int picture, int character, int) {
        linkedTo[picture].push_back(character);
    };
    UpdateAllLinkedPictures();
    SpriteHooks().linkPictureToCharacter = nullptr;
    for (int picture : {5, 6, 7, 8}) EXPECT_EQ(linkedTo[picture], std::vector<int>{1}) << picture;
    EXPECT_EQ(GameMap().FindEvent(20)->HasLinkedPictures, 0);
    world.Close();
}

}  // namespace

// Events made at run time: the free id is the smallest id not taken, a
// "<TILE>" graphic takes the tile number less 32 (below 32 is refused), the
// trigger maps onto the start kinds, and a full map refuses every creation.
TEST(RuntimeEvents, FreeIdTileGraphicTriggerAndLimit) {
    World world;
    Options o;
    o.width = 20;
    o.height = 15;
    ASSERT_TRUE(world.Open("runtime-make", o));
    for (int id : {0, 1, 2, 5}) world.AddEvent(EventRecord(id, id, 1));
    GameMap().Events[2]->StartKind = 2;  // template with its own start kind
    MapScene().Rebuild();
    struct Case {
        int id, trigger, templateId;
        std::string graphic;
        std::string result;
        int startKind, tileGraphic;
    };
    const Case cases[] = {
        {-1, 0, -1, "", "3", 0, -1},                              // first gap
        {-1, 1, -1, "<TILE>40", "4", 0, 8},                       // next gap; trigger 1 -> 0
        {-1, 0, -1, "<TILE>31", "<<Error>>  <TILE> must be >= 32", -1, -1},
        {-1, 2, -1, "", "6", 3, -1},                              // past 5
        {-1, 3, -1, "", "7", 4, -1},
        {-1, 0, 2, "", "8", 2, -1},                               // trigger 0 keeps the template's
        {-1, 1, 2, "", "9", 0, -1},
    };
    for (const Case& c : cases) {
        RuntimeEventRequest r;
        r.mapId = GameMap().MapId;
        r.x = 3;
        r.y = 3;
        r.id = c.id;
        r.trigger = c.trigger;
        r.templateId = c.templateId;
        r.graphic = c.graphic;
        const size_t before = GameMap().Events.size();
        EXPECT_EQ(CreateRuntimeMapEvent(r), c.result) << c.graphic << " " << c.trigger;
        if (c.startKind < 0) {
            EXPECT_EQ(GameMap().Events.size(), before);
            continue;
        }
        const int index = GameMap().FindEventIndex(std::stoi(c.result));
        ASSERT_GE(index, 0);
        const Game_Event& e = *GameMap().Events[static_cast<size_t>(index)];
        EXPECT_EQ(e.StartKind, c.startKind) << c.result;
        EXPECT_EQ(e.TileGraphic, c.tileGraphic) << c.result;
    }
    // Fill the map to 10,000 events; the next creation is refused, with a
    // free id or a given one.
    RuntimeEventRequest fill;
    fill.mapId = GameMap().MapId;
    while (GameMap().Events.size() < 10000) ASSERT_EQ(CreateRuntimeMapEvent(fill).rfind("<<Error>>", 0), std::string::npos);
    EXPECT_EQ(CreateRuntimeMapEvent(fill), "<<Error>> Events Limit 10000");
    fill.id = 20000;
    EXPECT_EQ(CreateRuntimeMapEvent(fill), "<<Error>> Events Limit 10000");
    EXPECT_EQ(GameMap().Events.size(), 10000u);
    world.Close();
}

// A touch range given to a made event goes into its first page. A copy of a
// template showing its second page keeps that page's range until the page
// changes; an event made without a template, showing its first page, takes
// the range at once.
TEST(RuntimeEvents, ATouchRangeGoesIntoTheFirstPage) {
    World world;
    Options o;
    o.width = 20;
    o.height = 15;
    ASSERT_TRUE(world.Open("runtime-range", o));
    Data_MapEvent record = EventRecord(1, 2, 2);
    record.pages.push_back(record.pages.front());
    record.pages[0].extra = {0, 0, 0};
    record.pages[1].extra = {0, 5, 6};
    world.AddEvent(record);
    MapScene().Rebuild();
    Game_Event& tmpl = *GameMap().FindEvent(1);
    tmpl.PageIndex = tmpl.AppliedPage = 1;
    tmpl.Page = tmpl.Data.pages[1];
    struct Case {
        int templateId;
        int activeX, activeY;  // the active page's range afterwards
    };
    const Case cases[] = {{1, 5, 6}, {-1, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateId);
        RuntimeEventRequest r;
        r.mapId = GameMap().MapId;
        r.x = 4;
        r.y = 4;
        r.templateId = c.templateId;
        r.extendX = 1;
        r.extendY = 2;
        const std::string id = CreateRuntimeMapEvent(r);
        const Game_Event* e = GameMap().FindEvent(std::stoi(id));
        ASSERT_NE(e, nullptr) << id;
        const std::vector<uint8_t>& first = e->Data.pages.front().extra;
        ASSERT_GE(first.size(), 3u);
        EXPECT_EQ(first[1], 1);
        EXPECT_EQ(first[2], 2);
        if (c.templateId >= 0) {
            EXPECT_EQ(e->PageIndex, 1);
            EXPECT_EQ(e->Data.pages[1].extra, (std::vector<uint8_t>{0, 5, 6}));
        }
        if (e->PageIndex >= 0) {
            EXPECT_EQ(e->PageByte(1), c.activeX);
            EXPECT_EQ(e->PageByte(2), c.activeY);
        }
    }
    world.Close();
}

}  // namespace ZELK_TEST_FILE
