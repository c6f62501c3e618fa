// End to end: the place an error box names when the error is raised outside
// any event's run, by a transfer to another map (the script's 130 on line 2 of
// common event 0): a route error of a page the new map's event is built on, a
// place off the new map, a tile-set image the new map lacks. The new map runs a
// parallel event whose last run the reports must not name.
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

// The "Process mark" line of the log entry whose first lines hold `text`.
std::string PlaceOf(const json& log, const std::string& text) {
    bool found = false;
    for (const json& line : log) {
        const std::string s = line.is_string() ? line.get<std::string>() : "";
        if (!found && s.find(text) != std::string::npos) found = true;
        if (found && s.rfind("----", 0) == 0) return "";
        if (found && s.find("Process mark") != std::string::npos) return s;
    }
    return "";
}

struct Case {
    const char* name;
    const char* reportHas;  // a piece of the report's text
    const char* placeHas;   // a piece of the place it must name
    int targetX = 2, targetY = 2;
    bool routeError = false;
    bool missingTiles = false;
};

json Describe(const Case& c) {
    e2e::OneMapGame g;
    g.commonEvents = json::array({e2e::RunOnceScript({Cmd(121, {V(0), 1, 0, 0}), Cmd(180, {3}),
                                                     Cmd(130, {-1, c.targetX, c.targetY, 1}), Cmd(180, {5})})});
    json d = e2e::Describe(g);
    // Map 1, 6 x 5 tiles: a parallel event that runs every frame, and a
    // statue whose page route names a common-event self variable.
    json ground = json::array();
    for (int y = 0; y < 5; ++y) ground.push_back(std::vector<int>(6, 0));
    json statuePage = {{"start", 0}};
    if (c.routeError)
        statuePage["route"] = {{"options", {0, 3, 3, 3, 0, 0}},
                               {"steps", {{{"code", 28}, {"args", {1600005}}}}}};
    json map1 = {{"id", 1},
                 {"width", 6},
                 {"height", 5},
                 {"tileset", c.missingTiles ? 1 : 0},
                 {"layerCount", 3},
                 {"layers", json::array({ground})},
                 {"events",
                  {{{"id", 1}, {"name", "Busy"}, {"x", 5}, {"y", 4},
                    {"pages", {{{"start", 2}, {"commands", {Cmd(121, {V(7), 1, 0, 0x100})}}}}}},
                   {{"id", 3}, {"name", "Statue"}, {"x", 4}, {"y", 1}, {"pages", {statuePage}}}}}};
    d["maps"].push_back(map1);
    if (c.missingTiles) {
        json set = d["tilesets"]["sets"][0];
        set["name"] = "Gone";
        set["images"] = {"MapChip/gone.png"};
        d["tilesets"]["sets"].push_back(set);
    }
    d["databases"]["system"]["types"] = e2e::SystemDbTypes({"MapData/Map000.mps", "MapData/Map001.mps"}, 60);
    return d;
}

class ErrorPlacesE2E : public e2e::PlayerTest {};

TEST_F(ErrorPlacesE2E, ATransfersReportsNameTheTransferOrTheEventNotTheLastRun) {
    const Case cases[] = {
        // The route names a common-event self variable: the event's own place.
        {"route error of the page the new map's event is built on", "Common self variables", "MapEv 3", 2, 2, true, false},
        // A place off map 1: the transfer command.
        {"a place off the new map", "Map1", "CommonEv 0 Line 2", 50, 3, false, false},
        // Map 1's tile set names an image the game lacks: the transfer command.
        {"a tile-set image the new map lacks", "gone.png", "CommonEv 0 Line 2", 2, 2, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = WriteGame(Describe(c), "game" + std::to_string(n++));
        const json d = RunWithInput(game, 40, "");
        ASSERT_TRUE(d.contains("errorLog")) << d.dump();
        EXPECT_EQ(d["mapId"], 1);
        EXPECT_GT(d["normalVariables"].at(7).get<int>(), 0) << "the parallel event ran";
        const std::string place = PlaceOf(d["errorLog"], c.reportHas);
        EXPECT_FALSE(place.empty()) << d["errorLog"].dump();
        EXPECT_NE(place.find(c.placeHas), std::string::npos) << place;
        EXPECT_EQ(place.find("MapEv 1 "), std::string::npos) << place;
    }
}

}  // namespace
}  // namespace ZELK_TEST_FILE
