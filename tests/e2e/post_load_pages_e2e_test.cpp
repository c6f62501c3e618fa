// End to end: the pages events take in the first map update after a load (a
// live load, a fresh run that loads at its start) and after a test-play reload
// (F11). That update also runs the first stretch of every parallel map-event
// page; a page change made there is a change like any other: the event looks
// and blocks as its new page from then on.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kSelf0 = 1100000;  // self variable 0 of the running map event
constexpr int kAdd = 0x100;      // variable operation: +=
constexpr int kHiddenCode = 5 << 8;

class PostLoadPagesE2E : public e2e::PlayerTest {};

json Is(int var, int value) { return {{"op", 2}, {"var", var}, {"value", value}, {"used", 1}}; }

// What the parallel page that first runs after the load does.
enum class Action {
    kCallPage,   // V1 += 1, then calls the door's page -1 (the door opens at V1 == 1)
    kRoute,      // V1 += 1, then gives the door a move route
    kMake,       // makes an event without a template, drawn, where the door would stand
    kOwnPage,    // the door's own parallel page sets its self variable 0 and calls its own page
};

enum class Play {
    kNone,   // the auto-run sets V9 = 1 and saves in the same list
    kLive,   // the same, then V9 = 2 and a load of that save in the same list
    kFresh,  // a new run of the game whose auto-run only loads that save
    kF11,    // test play: no save, F11 once the parallel page has run
};

// The map, in half tiles: the player starts at (4, 6) facing right and walks
// right; the door stands at (12, 6). A player the door stops ends at x 10,
// one it lets through walks on past it. The door's graphic and a
// made event's are the only blue over 120 on the screen.
TEST_F(PostLoadPagesE2E, APageChangedInTheFirstUpdateAfterALoadLooksAndBlocksAsItsPage) {
    struct Case {
        Action action;
        Play play;
    };
    std::vector<Case> cases;
    for (Action a : {Action::kCallPage, Action::kRoute, Action::kMake})
        for (Play p : {Play::kNone, Play::kLive, Play::kFresh, Play::kF11}) cases.push_back({a, p});
    for (Play p : {Play::kNone, Play::kLive, Play::kFresh}) cases.push_back({Action::kOwnPage, p});
    const json closedRoute = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", json::array()}};
    const json openRoute = {{"options", {0, 3, 3, 0, 8, 0}}, {"steps", json::array()}};
    int n = 0;
    for (const Case& c : cases) {
        const char* action = c.action == Action::kCallPage ? "210 page -1"
                             : c.action == Action::kRoute  ? "a move route"
                             : c.action == Action::kMake   ? "an event made without a template"
                                                           : "set my self variable, call my own page";
        const char* play = c.play == Play::kNone    ? "no load"
                           : c.play == Play::kLive  ? "a live load"
                           : c.play == Play::kFresh ? "a fresh run that loads"
                                                    : "F11";
        SCOPED_TRACE(std::string(action) + ", " + play);
        const auto describe = [&](bool loadOnly) {
            e2e::OneMapGame g;
            g.width = 12;
            g.height = 7;
            json doorPages = json::array();
            if (c.action == Action::kOwnPage) {
                json first = {{"start", 2},
                              {"graphicName", "CharaChip/k.png"},
                              {"route", closedRoute},
                              {"conditions", {Is(V(9), 1), Is(kSelf0, 0)}},
                              {"commands", {Cmd(121, {kSelf0, 1, 0, 0}), Cmd(210, {-1, -1})}}};
                doorPages.push_back(first);
                doorPages.push_back({{"start", 0}, {"route", openRoute}, {"conditions", {Is(kSelf0, 1)}}});
            } else if (c.action != Action::kMake) {
                doorPages.push_back({{"start", 0}, {"graphicName", "CharaChip/k.png"}, {"route", closedRoute}});
                doorPages.push_back({{"start", 0}, {"route", openRoute}, {"conditions", {Is(V(1), 1)}}});
            }
            json act = json::array();
            if (c.action == Action::kCallPage) {
                act.push_back(Cmd(121, {V(1), 1, 0, kAdd}));
                act.push_back(Cmd(210, {1, -1}));
            } else if (c.action == Action::kRoute) {
                act.push_back(Cmd(121, {V(1), 1, 0, kAdd}));
                const json turn = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", {{{"code", 9}}}}};
                act.push_back({{"code", 201}, {"args", {1}}, {"route", turn}});
            } else if (c.action == Action::kMake) {
                act.push_back(Cmd(122, {3000001, kHiddenCode}, {"<<MAKE_EVENT_X=6/Y=3/ID=9>>CharaChip/k.png"}));
            }
            act.push_back(Cmd(180, {1000}));
            json start = json::array();
            if (loadOnly) {
                start.push_back(Cmd(220, {1, 1}));
            } else {
                start.push_back(Cmd(121, {V(9), 1, 0, 0}));
                if (c.play != Play::kF11) start.push_back(Cmd(220, {0, 1}));
                if (c.play == Play::kLive) {
                    start.push_back(Cmd(121, {V(9), 2, 0, 0}));
                    start.push_back(Cmd(220, {1, 1}));
                }
            }
            g.events = json::array({
                {{"id", 2}, {"name", "Starter"}, {"x", 1}, {"y", 5},
                 {"pages", {{{"start", 1}, {"conditions", {Is(V(9), 0)}}, {"commands", start}}}}},
                {{"id", 3}, {"name", "Actor"}, {"x", 1}, {"y", 1},
                 {"pages", {{{"start", 2}, {"conditions", {Is(V(9), 1)}}, {"commands", act}}}}},
            });
            if (!doorPages.empty())
                g.events.push_back({{"id", 1}, {"name", "Door"}, {"x", 6}, {"y", 3}, {"pages", doorPages}});
            json d = e2e::Describe(g);
            d["basic"]["start"] = {{"map", 0}, {"x", 2}, {"y", 3}, {"direction", 6}};
            return d;
        };
        const std::string name = "g" + std::to_string(n++);
        fs::path game = WriteGame(describe(false), name);
        if (c.play == Play::kFresh) {
            // The save a run without the load writes, loaded by a new run.
            const json first = RunWithInput(game, 5, "");
            ASSERT_TRUE(first.contains("events"));
            const fs::path fresh = WriteGame(describe(true), name + "fresh");
            fs::copy(game / "Save", fresh / "Save", fs::copy_options::recursive);
            game = fresh;
        }
        const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
        fs::remove(dump);
        fs::remove(png);
        std::ofstream(in) << "zelk-input 1\n" << (c.play == Play::kF11 ? "10 key F11\n" : "") << "30-120 key Right\n";
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames 120 " + std::string(c.play == Play::kF11 ? "--test-play " : "") +
                               "--input '" + in.string() + "' --screenshot '" + png.string() + "' --dump-state '" +
                               dump.string() + "' '" + game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json s = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(s.is_object() && s.contains("events")) << run.stderrText;
        EXPECT_EQ(s["errorLog"], json::array());
        EXPECT_EQ(s["normalVariables"][9], 1);
        // After F11 the parallel page runs again: V1 = 2 closes the door.
        const bool blocks = c.action == Action::kMake || c.play == Play::kF11;
        if (c.action == Action::kCallPage || c.action == Action::kRoute)
            EXPECT_EQ(s["normalVariables"][1], c.play == Play::kF11 ? 2 : 1);
        if (blocks) {
            EXPECT_EQ(s["player"]["x"], 10) << "stopped";
        } else {
            EXPECT_GE(s["player"]["x"].get<int>(), 16) << "let through";
        }
        kitgfx::DecodedImage shot;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
        bool drawn = false;
        for (uint32_t p : shot.pixels) drawn = drawn || static_cast<int>(p & 0xFF) > 120;
        EXPECT_EQ(drawn, blocks) << "the door or the made event is drawn";
    }
}

// An event whose page condition reads its own position (what the map block
// comes before) is built on another page at a load, and the first refresh
// after it puts it back on its saved page, whose looks its block holds. Its
// height is not in the block: it is its page's. The statue at tile (6, 3) is
// tall on that page ("own X >= 5"), so it stops the walker that steps right
// half a tile above it (half row 5); the walker stops at x 10 before it. The
// starter saves and loads at once (or only saves).
TEST_F(PostLoadPagesE2E, AnEventPutBackOnItsSavedPageAtALoadIsAsTallAsThatPage) {
    for (bool load : {false, true}) {
        SCOPED_TRACE(load ? "after a load" : "no load");
        e2e::OneMapGame g;
        g.width = 12;
        g.height = 7;
        const json low = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", json::array()}};
        const json tall = {{"options", {0, 3, 3, 0, 32, 0}}, {"steps", json::array()}};
        const json statuePages = json::array(
            {{{"start", 0}, {"graphicName", "CharaChip/k.png"}, {"route", low}},
             {{"start", 0}, {"graphicName", "CharaChip/k.png"}, {"route", tall},
              {"conditions", {{{"op", 1}, {"var", 9190000}, {"value", 5}}}}}});
        json start = json::array({Cmd(121, {V(9), 1, 0, 0}), Cmd(220, {0, 1})});
        if (load) start.push_back(Cmd(220, {1, 1}));
        g.events = json::array({
            {{"id", 1}, {"name", "Starter"}, {"x", 1}, {"y", 6},
             {"pages", {{{"start", 1}, {"conditions", {Is(V(9), 0)}}, {"commands", start}}}}},
            {{"id", 2}, {"name", "Walker"}, {"x", 1}, {"y", 3},
             {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0},
                         {"route", {{"options", {1, 3, 3, 0, 64, 1}}, {"steps", {{{"code", 2}}}}}}}}}},
            {{"id", 4}, {"name", "Statue"}, {"x", 6}, {"y", 3}, {"pages", statuePages}},
        });
        json d = e2e::Describe(g);
        d["basic"]["start"] = {{"map", 0}, {"x", 2}, {"y", 6}, {"direction", 2}};
        const fs::path game = WriteGame(d, load ? "tall-load" : "tall");
        const json s = RunWithInput(game, 150, "");
        ASSERT_TRUE(s.contains("events"));
        EXPECT_EQ(s["errorLog"], json::array());
        const json* statue = nullptr;
        const json* walker = nullptr;
        for (const auto& e : s["events"]) {
            if (e["id"] == 4) statue = &e;
            if (e["id"] == 2) walker = &e;
        }
        ASSERT_NE(statue, nullptr);
        ASSERT_NE(walker, nullptr);
        EXPECT_EQ((*statue)["page"], 1);
        EXPECT_EQ((*walker)["y"], 5);
        EXPECT_EQ((*walker)["x"], 10) << "the tall statue stops the walker";
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
