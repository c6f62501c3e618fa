// End to end: maps and characters played headless with scripted input. Game
// folders come from the game-folder writer; the state dump shows the map, the
// player and the variables the map events set.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class MapE2E : public e2e::PlayerTest {
protected:


    // A 10 x 8 map with a wall border (tile 1) and the given events; a second
    // empty 8 x 6 map for transfers. The system database names both files.
    fs::path Build(const json& events, const json& extraMaps = json::array(), int byte2 = 4, int counterX = -1,
                   int counterY = -1, int byte8 = 0) {
        auto room = [&](int w, int h) {
            json rows = json::array();
            for (int y = 0; y < h; ++y) {
                json row = json::array();
                for (int x = 0; x < w; ++x) row.push_back(x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 1 : (x == counterX && y == counterY ? 2 : 0));
                rows.push_back(row);
            }
            if (w == 10) {
                for (const auto& c : cells) rows[c[1]][c[0]] = c[2];
            }
            return json::array({rows});
        };
        json flags = json::array(), tags = json::array();
        for (int i = 0; i < 40; ++i) {
            flags.push_back(i == 33 ? 15 : (i == 34 ? 0x8F : 0));
            tags.push_back(0);
        }
        json maps = json::array({{{"id", 0}, {"width", 10}, {"height", 8}, {"layers", room(10, 8)}, {"events", events}},
                                 {{"id", 1}, {"width", 8}, {"height", 6}, {"layers", room(8, 6)}}});
        for (const auto& m : extraMaps) maps.push_back(m);
        std::vector<std::string> mapFiles;
        for (const auto& m : maps) {
            char name[64];
            std::snprintf(name, sizeof name, "MapData/Map%03d.mps", m["id"].get<int>());
            mapFiles.push_back(name);
        }
        lastMaps = maps;
        const json systemTypes = e2e::SystemDbTypes(mapFiles, 20);
        json d = {{"basic", {{"title", "Maps"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", {{"2", byte2}, {"8", byte8}, {"36", 3}}},
                             {"start", {{"map", startMap}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}, {"tags", tags}}}}}},
                  {"maps", maps},
                  {"databases", {{"system", {{"types", systemTypes}}}}}};
        if (!commonEvents.empty()) {
            // Saves carry the variable database: give the game all three.
            d["commonEvents"] = commonEvents;
            d["databases"]["user"] = {{"types", json::array({{{"name", "U"}}})}};
            d["databases"]["variable"] = {{"types", json::array({{{"name", "V"}}})}};
        }
        return WriteGame(d);
    }

    static json Set(int var, int value) { return {{"code", 121}, {"args", {var, value, 0, 12}}}; }
    static json SetFromFrame(int var) { return {{"code", 121}, {"args", {var, 9000028, 0, 0}}}; }

    json lastMaps;                      // the "maps" of the last Build
    json commonEvents = json::array();  // CommonEvent.dat of the next Build
    std::vector<std::array<int, 3>> cells;  // (x, y, tile value) of layer 0 of map 0 for the next Build
    int startMap = 0;                       // the start map of the next Build
};

constexpr int V(int n) { return 2000000 + n; }

TEST_F(MapE2E, SampleWalkEndsInTheCaveWithTheEventsResults) {
    CopySample("sample");
    if (IsSkipped()) return;
    if (IsSkipped()) return;
    std::ifstream walk(fs::path(ZELK_TEST_DATA_DIR).parent_path().parent_path() / "samples" / "sample-walk.txt");
    std::string script((std::istreambuf_iterator<char>(walk)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty());
    script = script.substr(script.find('\n', script.find("zelk-input")) + 1);
    const json d = RunWithInput(work / "sample", 400, script);
    ASSERT_TRUE(d.contains("player"));
    EXPECT_EQ(d["mapId"], 1);
    EXPECT_EQ(d["player"]["x"], 10);
    EXPECT_EQ(d["player"]["y"], 10);
    EXPECT_EQ(d["player"]["direction"], 8);
    EXPECT_EQ(d["normalVariables"][10], 1);  // the cave door ran
    EXPECT_EQ(d["normalVariables"][11], 7);  // the cave's auto-run page ran once, then its page switched
    EXPECT_GE(d["normalVariables"][12], 1);  // the guard finished a round of its route
}

TEST_F(MapE2E, WalkingIntoATouchEventStartsItOnTheFrameTheStepIsBlocked) {
    // The player at half-tile (4, 4) walks right; a touch event with a graphic
    // stands at tile (4, 2), half-tile 8, and covers columns 7 to 9 for a
    // stepping character. Steps 4 -> 5 -> 6 are free, the third is blocked and
    // touches the event.
    // Page 1 (V2 == 1) has no start, so only the first touch runs page 0.
    json ev = {{"id", 0}, {"name", "Touch"}, {"x", 4}, {"y", 2},
               {"pages", {{{"graphicName", "Data/CharaChip/a.png"}, {"start", 4},
                           {"commands", {SetFromFrame(V(1)), Set(V(2), 1)}}},
                          {{"graphicName", "Data/CharaChip/a.png"}, {"start", 0},
                           {"conditions", {{{"op", 2}, {"var", V(2)}, {"value", 1}}}}}}}};
    const fs::path game = Build(json::array({ev}));
    const json d = RunWithInput(game, 60, "10-59 key Right\n");
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"][2], 1);
    EXPECT_EQ(d["player"]["x"], 6);
    // Input update 10 starts the first step; each half-tile step takes 8
    // frames at speed 3 (64 quarter pixels at 8 per frame), so the blocked
    // third step comes 16 frames later.
    const int startFrame = d["normalVariables"][1].get<int>();
    EXPECT_GE(startFrame, 26);
    EXPECT_LE(startFrame, 29);
}

TEST_F(MapE2E, DecideAcrossACounterStartsTheEventBeyond) {
    // Tile (2, 3) is a counter (flags 0x8F on tile value 2); the clerk stands
    // beyond it at (2, 4); the player at (2, 2) faces down and steps whole tiles.
    json ev = {{"id", 0}, {"name", "Clerk"}, {"x", 2}, {"y", 4},
               {"pages", {{{"graphicName", "Data/CharaChip/a.png"}, {"start", 0}, {"commands", {Set(V(3), 1)}}}}}};
    const fs::path game = Build(json::array({ev}), json::array(), 4, 2, 3, 1);
    const json d = RunWithInput(game, 40, "20-21 key Z\n");
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"][3], 1);
    // Without the decide key nothing starts.
    const json none = RunWithInput(game, 40, "");
    EXPECT_EQ(none["normalVariables"][3], 0);
}

TEST_F(MapE2E, APageSwitchesWhenItsVariableChangesAndARouteReachesItsTarget) {
    // Event 0: page 0 is a parallel page that sets V4 := 1 once V5 is 0 ...
    // simply: page 1 (V4 == 1) is an auto-run page that records the switch.
    json pager = {{"id", 0}, {"name", "Pager"}, {"x", 7}, {"y", 1},
                  {"pages", {{{"start", 2}, {"commands", {Set(V(4), 1)}}},
                             {{"start", 1}, {"conditions", {{{"op", 2}, {"var", V(4)}, {"value", 1}}}},
                              {"commands", {Set(V(4), 2), Set(V(5), 1)}}}}}};
    // Event 1 walks a planned path around a wall to tile (7, 5), then sets V6.
    json route = {{"options", {0, 3, 3, 3, 3, 0}},
                  {"steps", {{{"code", 59}, {"args", {7, 5}}}, {{"code", 28}, {"args", {V(6), 1}}}}}};
    json walker = {{"id", 1}, {"name", "Walker"}, {"x", 2}, {"y", 5},
                   {"pages", {{{"graphicName", "Data/CharaChip/a.png"}, {"start", 2}}}}};
    walker["pages"][0]["commands"] = json::array({{{"code", 201}, {"args", {-1}}, {"route", route}},
                                                  {{"code", 202}},
                                                  Set(V(7), 1),
                                                  {{"code", 173}, {"args", {-1, 0}}}});
    const fs::path game = Build(json::array({pager, walker}));
    const json d = RunWithInput(game, 240, "");
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"][4], 2);
    EXPECT_EQ(d["normalVariables"][5], 1);
    EXPECT_EQ(d["normalVariables"][6], 1);  // the route went on past the path step
    EXPECT_EQ(d["normalVariables"][7], 1);  // the command waited for the route's end
}

TEST_F(MapE2E, ATransferLandsOnTheRightMapPositionAndDirection) {
    json door = {{"id", 0}, {"name", "Door"}, {"x", 2}, {"y", 3},
                 {"pages", {{{"start", 3}, {"commands", {Set(V(8), 1), {{"code", 130}, {"args", {-1, 3, 4, 1, 0, 4}}}}}}}}};
    const fs::path game = Build(json::array({door}));
    const json d = RunWithInput(game, 60, "5-20 key Down\n");
    ASSERT_TRUE(d.contains("player"));
    EXPECT_EQ(d["normalVariables"][8], 1);
    EXPECT_EQ(d["mapId"], 1);
    EXPECT_EQ(d["player"]["x"], 6);
    EXPECT_EQ(d["player"]["y"], 8);
    EXPECT_EQ(d["player"]["direction"], 4);
}

// A map that cannot be loaded is named with what is wrong (no row in the map
// table, or no file), and the dump's map id stays the map that is loaded.
TEST_F(MapE2E, AMapThatCannotBeLoadedIsNamedAndTheMapBeforeStays) {
    struct Case {
        const char* what;
        int startMap;
        int doorMap;        // the door's transfer target; -2 no door
        bool removeMap1;    // Map001.mps deleted after writing
        const char* says;
        int mapId;          // in the dump
    };
    const Case cases[] = {
        // (The writer refuses a start map that is not among its maps.)
        {"start map whose file is gone", 1, -2, true, "Map file MapData/Map001.mps does not exist", -1},
        {"transfer to a map without a row", 0, 7, false, "There is no map 7: the map table (system database type 0) has 2 rows", 0},
        {"transfer to a map whose file is gone", 0, 1, true, "Map file MapData/Map001.mps does not exist", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json events = json::array();
        if (c.doorMap != -2)
            // The target through V0 (the writer refuses a literal map that is not among its maps).
            events.push_back({{"id", 0}, {"name", "Door"}, {"x", 2}, {"y", 3},
                              {"pages", {{{"start", 3},
                                          {"commands", {{{"code", 121}, {"args", {2000000, c.doorMap, 0, 0}}},
                                                        {{"code", 130}, {"args", {-1, 3, 4, 2000000, 0, 4}}}}}}}}});
        startMap = c.startMap;
        const fs::path game = Build(events);
        if (c.removeMap1) fs::remove(game / "Data" / "MapData" / "Map001.mps");
        const json d = RunWithInput(game, 60, "5-20 key Down\n");
        ASSERT_TRUE(d.contains("errorLog"));
        std::string log;
        for (const auto& line : d["errorLog"]) log += line.get<std::string>() + "\n";
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_EQ(log.find("Editor.exe"), std::string::npos) << log;
        EXPECT_EQ(d["mapId"], c.mapId);
    }
}

}  // namespace

namespace {

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

// Map 2: a pager (page 1 while V4 == 1, facing up) and a plain event.
json SaveMap() {
    json pager = {{"id", 0}, {"name", "Pager"}, {"x", 6}, {"y", 5},
                  {"pages", {{{"graphicName", "Data/CharaChip/a.png"}, {"start", 0}},
                             {{"graphicName", "Data/CharaChip/b.png"}, {"start", 0}, {"display", {8, 1, 255, 0}},
                              {"conditions", {{{"op", 2}, {"var", V(4)}, {"value", 1}}}}}}}};
    json plain = {{"id", 1}, {"name", "Plain"}, {"x", 3}, {"y", 5},
                  {"pages", {{{"graphicName", "Data/CharaChip/a.png"}, {"start", 0}}}}};
    return json::array({{{"id", 2}, {"width", 10}, {"height", 8}, {"layers", e2e::WalledRoomLayers(10, 8)},
                         {"events", json::array({pager, plain})}}});
}

// A parallel common event (while V5 == 0): onto map 2, walk (by input),
// change events, followers and self variables, then V5 := 1 and a save to
// slot 1 (so a load does not start it again), then V6 := 1. `after` runs as
// an auto-run common event while V6 == 1 (the save holds V6 = 0, so a load
// ends it; loads are refused in parallel events).
json SavingEvents(const json& after) {
    json saver = json::array({
        Cmd(130, {-1, 2, 2, 2, 0, 2}),               // the player onto map 2 at (2, 2)
        Cmd(180, {40}),                              // the input walks meanwhile
        Cmd(121, {1000013, 42, 0, 0}),               // event 1's self variable 3
        Cmd(130, {1, 5, 3, 0, 0, 6}),                // event 1 to (5, 3), facing right
        Cmd(270, {2, 2}, {"Data/CharaChip/c.png"}),  // the first follower's looks
        Cmd(180, {2}),
        Cmd(121, {V(5), 1, 0, 0}),
        Cmd(220, {0, 1}),                            // save to slot 1
        Cmd(121, {V(6), 1, 0, 0}),
    });
    auto conditional = [](const char* name, int kind, int var, int value, const json& cmds) {
        return json{{"name", name}, {"startKind", kind}, {"conditionVar", var}, {"comparison", 2},
                    {"conditionValue", value}, {"commands", cmds}};
    };
    json events = json::array({conditional("Saver", 2, V(5), 0, saver)});
    if (!after.empty()) events.push_back(conditional("After", 1, V(6), 1, after));
    return events;
}

}  // namespace

TEST_F(MapE2E, ASaveBringsBackTheMapThePlayerTheEventsAndTheFollowers) {
    const std::string walk = "20-35 key Right\n";
    auto world = [](const json& d) {
        json w;
        for (const char* k : {"mapId", "player", "followers", "events", "normalVariables"}) w[k] = d[k];
        w["normalVariables"][6] = 0;  // set after the save
        return w;
    };
    // The state at the save: the run stops changing things there.
    commonEvents = SavingEvents(json::array());
    fs::path game = Build(json::array(), SaveMap());
    const json atSave = RunWithInput(game, 100, walk);
    ASSERT_TRUE(atSave.contains("events"));
    ASSERT_EQ(atSave["mapId"], 2) << atSave.dump();
    ASSERT_NE(atSave["player"]["x"], 4);  // the player walked
    ASSERT_EQ(atSave["events"][1]["x"], 10) << atSave.dump();
    ASSERT_EQ(atSave["events"][1]["self"][3], 42);
    ASSERT_EQ(atSave["followers"][0]["graphic"], "Data/CharaChip/c.png");
    ASSERT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));

    // The same run goes on (page switch, self variable, event moved, the player
    // moved, other looks), then loads the save: everything comes back.
    commonEvents = SavingEvents(json::array({
        Cmd(121, {V(4), 1, 0, 0}),
        Cmd(121, {1000013, 99, 0, 0}),
        Cmd(130, {1, 7, 6, 0, 0, 2}),
        Cmd(270, {2, 2}, {"Data/CharaChip/d.png"}),
        Cmd(130, {-1, 7, 2, -1, 0, 4}),              // the player to (7, 2) facing left
        Cmd(180, {10}),
        Cmd(220, {1, 1}),
    }));
    game = Build(json::array(), SaveMap());
    const json reloaded = RunWithInput(game, 120, walk);
    EXPECT_EQ(world(reloaded), world(atSave));

    // A fresh run that starts on map 0 loads the save made on map 2.
    commonEvents = json::array({{{"name", "Loader"}, {"startKind", 1}, {"conditionVar", V(5)}, {"comparison", 2},
                                 {"conditionValue", 0}, {"commands", json::array({Cmd(180, {5}),
                                                                                  Cmd(220, {1, 1})})}}});
    game = Build(json::array(), SaveMap());
    const json fresh = RunWithInput(game, 40, "");
    EXPECT_EQ(world(fresh), world(atSave)) << fresh["errorLog"].dump();
}

TEST_F(MapE2E, ACellWithoutATileIsNotPassable) {
    // Layer 0 of tile (3, 3) holds -33 (tile index -1: no tile), tile (4, 3)
    // -40 (below every index), tile (5, 3) the open tile 0 and tile (6, 3) an
    // open autotile; the upper layers are empty. The map-position value "tile
    // free" of each half-tile there reads 0 when passable and 1 when not.
    // The game-folder writer refuses negative tiles, so the map file is
    // written again with them by the player's own map writer.
    cells = {{3, 3, 0}, {4, 3, 0}, {5, 3, 0}, {6, 3, 200000}};
    auto withNegativeCells = [&](const fs::path& game) {
        json map = lastMaps[0];
        map["layers"][0][3][3] = -33;
        map["layers"][0][3][4] = -40;
        std::string why;
        EXPECT_TRUE(gamewriter::WriteFileBytes((game / "Data" / "MapData" / "Map000.mps").string(),
                                               SerializeMap(gamewriter::MapFromJson(map)), &why))
            << why;
        return game;
    };
    struct Case {
        int x, y;  // half-tiles
        int blocked;
    };
    const Case cases[] = {{6, 6, 1}, {7, 7, 1}, {8, 6, 1}, {9, 7, 1}, {10, 6, 0}, {11, 7, 0}, {12, 6, 0}, {2, 0, 1}};
    json commands = json::array();
    int var = 10;
    for (const Case& c : cases) {
        commands.push_back(Set(V(var), 5));
        commands.push_back({{"code", 124}, {"args", {V(var), (2 << 16) | (2 << 12) | 0x20, c.x, c.y}}});
        ++var;
    }
    commands.push_back(Set(V(9), 1));
    const json running = {{"start", 1}, {"commands", commands}};
    const json done = {{"conditions", {{{"op", 2}, {"var", V(9)}, {"value", 1}}}}};
    const json probe = {{"id", 0}, {"name", "Probe"}, {"x", 1}, {"y", 1}, {"pages", {running, done}}};
    // The probe runs in the first frame, before the first drawing reports the
    // negative cells and ends the game.
    const json d = RunWithInput(withNegativeCells(Build(json::array({probe}))), 20, "");
    ASSERT_TRUE(d.contains("normalVariables"));
    ASSERT_EQ(d["normalVariables"][9], 1);
    ASSERT_FALSE(d["errorLog"].empty());
    EXPECT_NE(d["errorLog"].dump().find("-33"), std::string::npos) << d["errorLog"].dump();
    var = 10;
    for (const Case& c : cases) {
        EXPECT_EQ(d["normalVariables"][var], c.blocked) << "half-tile " << c.x << "," << c.y;
        ++var;
    }
}

}  // namespace ZELK_TEST_FILE
