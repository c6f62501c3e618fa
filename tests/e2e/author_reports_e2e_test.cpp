// End to end: what the player's reports tell an author. A command's process
// mark names the map of a map event (two maps both have an event 1); the
// test-play report of a call of a missing common event names the calling
// event and line; a load in a parallel event is reported once, not every
// frame; the state dump of a game without maps says no map is loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }

class AuthorReportsE2E : public e2e::PlayerTest {
protected:
    // Plays `game` headless for `frames` frames (as a test play when asked),
    // boxes answered at once; returns the state dump.
    json Play(const fs::path& game, int frames, bool testPlay) {
        const fs::path dump = work / "state.json";
        fs::remove(dump);
        const e2e::PlayerRun run = e2e::RunPlayer(std::string("--headless ") + (testPlay ? "--test-play " : "") +
                                                      "--error-box confirm --frames " + std::to_string(frames) +
                                                      " --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        stderrText = run.stderrText;
        const json d = e2e::ReadJsonFile(dump);
        return d.is_discarded() ? json::object() : d;
    }
    std::string stderrText;
};

// The reports of the error log: the lines between two rules, joined by " | ".
std::vector<std::string> Reports(const json& log) {
    std::vector<std::string> out;
    std::string current;
    for (const json& line : log) {
        const std::string s = line.is_string() ? line.get<std::string>() : "";
        if (s.rfind("----", 0) == 0) {
            out.push_back(current);
            current.clear();
        } else {
            current += (current.empty() ? "" : " | ") + s;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// Maps 0 and 1, 6 x 5 tiles, each with an event 1 at (4, 3): on map `on` its
// page is `page`, on the other map a decide-key page that does nothing. The
// player starts on map `on`.
json TwoMaps(int on, const json& page, const json& commonEvents) {
    e2e::OneMapGame g;
    g.width = 6;
    g.height = 5;
    g.commonEvents = commonEvents;
    json d = e2e::Describe(g);
    json ground = json::array();
    for (int y = 0; y < 5; ++y) ground.push_back(std::vector<int>(6, 0));
    const json quiet = {{"start", 0}, {"commands", json::array({Cmd(121, {V(8), 1, 0, 0})})}};
    for (int m = 0; m < 2; ++m) {
        json map = {{"id", m},          {"width", 6},          {"height", 5},
                    {"tileset", 0},     {"layerCount", 3},     {"layers", json::array({ground})},
                    {"events", json::array({{{"id", 1}, {"x", 4}, {"y", 3}, {"pages", {m == on ? page : quiet}}}})}};
        if (m == 0)
            d["maps"][0] = map;
        else
            d["maps"].push_back(map);
    }
    d["basic"]["start"]["map"] = on;
    d["databases"]["system"]["types"] = e2e::SystemDbTypes({"MapData/Map000.mps", "MapData/Map001.mps"}, 60);
    return d;
}

TEST_F(AuthorReportsE2E, AProcessMarkNamesTheMapAndTheCallingLine) {
    const json hold = Cmd(180, {100000});
    const json callNine = Cmd(210, {500009, 0});
    struct Case {
        const char* name;
        int start;          // the page's start kind: 1 auto-run, 2 parallel
        json commands;      // the page's
        json common;        // common event 0 (called by the page), or null
        bool testPlay;
        const char* report;  // a piece of the report
        const char* place;   // its process mark, with "%d" for the map
    };
    const Case cases[] = {
        {"a map event's command line", 1, json::array({Cmd(121, {V(1), 1, 0, 0}), e2e::BadShape(), hold}), nullptr,
         false, "<TRI-BAD>", "Process mark:[MapEv 1 Map %d Line 1] "},
        {"a parallel page", 2, json::array({Cmd(121, {V(1), 1, 0, 0}), e2e::BadShape(), hold}), nullptr, false,
         "<TRI-BAD>", "Process mark:[MapEv 1 Map %d Line 1] "},
        // The called common event names the map event that called it, and the
        // call chain its call line.
        {"a common event called from a map event", 1, json::array({Cmd(210, {500000, 0}), hold}),
         {{"name", "Called"}, {"commands", json::array({Cmd(121, {V(1), 1, 0, 0}), e2e::BadShape()})}}, false,
         "<TRI-BAD>", "Process mark:[MapEv 1 Map %d CommonEv 0 Line 1]        <=[ Ev1  line0 ]"},
        {"a test-play call of a missing common event", 1, json::array({Cmd(121, {V(1), 1, 0, 0}), callNine, hold}),
         nullptr, true, "Tried to call common Ev9, which does not exist", "Process mark:[MapEv 1 Map %d Line 1] "},
        // A report of the text a message draws (an icon that is not there).
        {"a message's missing icon", 1, json::array({Cmd(121, {V(1), 1, 0, 0}), Cmd(101, json::array(), {"Hi \\i[99]"})}),
         nullptr, false, "icon099.png", "Process mark:[MapEv 1 Map %d Line 1] "},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (int on = 0; on < 2; ++on) {
            SCOPED_TRACE(std::string(c.name) + " on map " + std::to_string(on));
            const json page = {{"start", c.start}, {"commands", c.commands}};
            const json common = c.common.is_null() ? json::array({{{"name", "Unused"}}}) : json::array({c.common});
            const fs::path game = WriteGame(TwoMaps(on, page, common), "game" + std::to_string(n++));
            const json d = Play(game, 20, c.testPlay);
            ASSERT_TRUE(d.contains("errorLog")) << d.dump();
            EXPECT_EQ(d["normalVariables"][1], 1) << "the event ran";
            char place[160];
            std::snprintf(place, sizeof place, c.place, on);
            std::vector<std::string> matching;
            for (const std::string& r : Reports(d["errorLog"]))
                if (r.find(c.report) != std::string::npos) matching.push_back(r);
            ASSERT_EQ(matching.size(), 1u) << d["errorLog"].dump(1);
            EXPECT_NE(matching[0].find(place), std::string::npos) << matching[0] << "\nshould hold: " << place;
            // The line a headless run writes for the box holds the place too.
            EXPECT_NE(stderrText.find(place), std::string::npos) << stderrText;
        }
    }
}

// A parallel event comes back to its load every frame: the refusal is
// reported once for each load line, not 60 times in 60 frames; an event that
// is not parallel still loads (the slot is empty here: nothing is reported).
// The test-play report of a call of a common event that does not exist, from
// a parallel event, is told once for each line the same way.
TEST_F(AuthorReportsE2E, ALoadInAParallelEventIsReportedOncePerLoadLine) {
    const json load = Cmd(220, {1, 1});
    const json count = Cmd(121, {V(2), 1, 0, 0x100});  // V2 += 1: the event ran again
    struct Case {
        const char* name;
        bool page;   // a parallel map page, else a parallel common event
        json commands;
        int reports;
        const char* report = "Loading inside a parallel event is not allowed";
        bool testPlay = false;
    };
    const json callNine = Cmd(210, {500009, 0});
    const char* const missing = "Tried to call common Ev9, which does not exist";
    const Case cases[] = {
        {"a parallel page", true, json::array({count, load}), 1},
        {"a parallel common event", false, json::array({count, load}), 1},
        {"a parallel common event with two load lines", false, json::array({count, load, Cmd(0, json::array()), load}),
         2},
        {"a test-play call of a missing common event from a parallel page", true, json::array({count, callNine}), 1,
         missing, true},
        {"two such calls from a parallel common event", false, json::array({count, callNine, callNine}), 2, missing,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::OneMapGame g;
        if (c.page)
            g.events = json::array({{{"id", 1}, {"x", 4}, {"y", 3}, {"pages", {{{"start", 2}, {"commands", c.commands}}}}}});
        g.commonEvents = json::array({c.page ? json{{"name", "Unused"}}
                                             : json{{"name", "Parallel"}, {"startKind", 3}, {"commands", c.commands}}});
        const fs::path game = WriteGame(e2e::Describe(g), "game" + std::to_string(n++));
        const json d = Play(game, 60, c.testPlay);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_GE(d["normalVariables"][2].get<int>(), 50) << "the parallel event ran every frame";
        int reports = 0;
        for (const std::string& r : Reports(d.value("errorLog", json::array())))
            if (r.find(c.report) != std::string::npos) ++reports;
        EXPECT_EQ(reports, c.reports) << d["errorLog"].dump(1);
    }
}

// A game without maps runs its common events on no map: the dump gives -1
// for the map, as for any run where no map is loaded.
TEST_F(AuthorReportsE2E, TheDumpOfAGameWithoutMapsSaysNoMapIsLoaded) {
    const json empty = json::object();
    const json d = Play(WriteGame(empty, "empty"), 10, false);
    ASSERT_TRUE(d.contains("mapId")) << d.dump();
    EXPECT_EQ(d["mapId"], -1);
    // A game with a map is on it.
    e2e::OneMapGame g;
    const json one = Play(WriteGame(e2e::Describe(g), "one"), 10, false);
    EXPECT_EQ(one["mapId"], 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
