// End to end: event commands played headless in small game folders written by
// the game-folder writer; the state dump shows the variables, the map and the
// player the commands changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kFrame = 9000028;  // the frame counter (system variable 28)
// Flag word of the variable operation plus: category 1 reads a character.
constexpr int kCharacterValue = 1 << 12;
constexpr int kSystemValue = 3 << 12;  // category 3: a value of the system (kind 0 the map id)

json Cmd(int code, std::vector<int> args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}
json Set(int var, int value) { return Cmd(121, {var, value, 0, 0}); }
// A common event that runs while `var` is 0: start kind 1 auto-run, 2 parallel.
json WhileZero(const std::string& name, int kind, int var, const json& commands) {
    return {{"name", name}, {"startKind", kind}, {"conditionVar", var}, {"comparison", 2},
            {"conditionValue", 0}, {"commands", commands}};
}

class CommandsE2E : public e2e::PlayerTest {
protected:
    // Map 0 (10 x 8) and map 1 (8 x 6), both open floor inside a wall border;
    // the player starts on map 0 at (2, 2) facing down. `positions` are the
    // rows of system-database type 7 (map, X, Y), as a game's position list
    // holds them.
    fs::path Build(const json& commonEvents, const json& positions = json::array(),
                   const json& mapEvents = json::array(), const json& textColours = json::array(),
                   const json& images = json::array()) {
        json flags = json::array(), tags = json::array();
        for (int i = 0; i < 40; ++i) {
            flags.push_back(i == 33 ? 15 : 0);
            tags.push_back(0);
        }
        json maps = json::array({{{"id", 0}, {"width", 10}, {"height", 8}, {"layers", e2e::WalledRoomLayers(10, 8)},
                                  {"events", mapEvents}},
                                 {{"id", 1}, {"width", 8}, {"height", 6}, {"layers", e2e::WalledRoomLayers(8, 6)}}});
        json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps", "MapData/Map001.mps"}, 20);
        json rows = json::array();
        for (const auto& p : positions) rows.push_back({{"name", "place"}, {"values", p}});
        systemTypes[7] = {{"name", "Positions"},
                          {"items", {{{"name", "Map"}}, {{"name", "X"}}, {{"name", "Y"}}}},
                          {"data", rows}};
        if (!textColours.empty()) systemTypes[12] = e2e::TextColourType(textColours);
        json d = {{"basic", {{"title", "Commands"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", {{"2", 4}, {"36", 3}}},
                             {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}, {"tags", tags}}}}}},
                  {"variables", {{"normal", 100}}},
                  {"maps", maps},
                  {"commonEvents", commonEvents},
                  {"images", images},
                  {"databases", {{"system", {{"types", systemTypes}}},
                                 {"user", {{"types", json::array({{{"name", "U"}}})}}},
                                 {"variable", {{"types", json::array({{{"name", "V"}}})}}}}}};
        return WriteGame(d);
    }
};

TEST_F(CommandsE2E, ATransferToAStoredPositionReadsTheSystemDatabasesPositionList) {
    // Row 1: map 1 at (3, 4). Row 2: map 0, X from V20, Y 2 (a stored value
    // may be a variable address).
    const json positions = json::array({json::array({0, 1, 1}), json::array({1, 3, 4}),
                                        json::array({0, V(20), 2})});
    const json script = json::array({
        Set(V(20), 5),
        Set(V(21), 2),
        Cmd(130, {-10001, 1, 0, 0, 0, 6}),        // row 1, facing right
        Cmd(124, {V(1), kCharacterValue, -2, 0}),  // the player's tile x and y on arrival
        Cmd(124, {V(2), kCharacterValue, -2, 1}),
        Cmd(124, {V(3), kSystemValue, 0}),          // the map id
        Cmd(130, {-10001, V(21), 0, 0}),           // the row read from V21, no direction
        Set(V(5), 1),
    });
    const fs::path game = Build(json::array({WhileZero("Go", 1, V(5), script)}), positions);
    const json d = RunWithInput(game, 30, "");
    ASSERT_TRUE(d.contains("player")) << d.dump();
    EXPECT_EQ(d["normalVariables"][5], 1);
    EXPECT_EQ(d["normalVariables"][1], 3);
    EXPECT_EQ(d["normalVariables"][2], 4);
    EXPECT_EQ(d["normalVariables"][3], 1);
    EXPECT_EQ(d["mapId"], 0);
    EXPECT_EQ(d["player"]["x"], 10);  // half-tiles: (5, 2)
    EXPECT_EQ(d["player"]["y"], 4);
    EXPECT_EQ(d["player"]["direction"], 6);  // kept from the first transfer
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
}

TEST_F(CommandsE2E, ASecondTransferInTheSameFrameWaitsForTheFirst) {
    // Two parallel common events ask for the player's transfer in the same
    // frame: the first request is carried out, the second command runs again
    // in the next frame and is carried out after it. On another map the
    // events also stop for the pending transfer; on the same map only the
    // command's own wait keeps the first request.
    for (const int map : {1, -1}) {
        SCOPED_TRACE(map);
        const json first = json::array({
            Cmd(130, {-1, 3, 4, map, 0, 2}),
            Cmd(121, {V(11), kFrame, 0, 0}),
            Cmd(124, {V(13), kCharacterValue, -2, 0}),  // where the first transfer put the player
            Cmd(124, {V(14), kCharacterValue, -2, 1}),
            Set(V(5), 1),
        });
        const json second = json::array({
            Cmd(130, {-1, 5, 2, map, 0, 8}),
            Cmd(121, {V(12), kFrame, 0, 0}),
            Set(V(6), 1),
        });
        const fs::path game =
            Build(json::array({WhileZero("First", 2, V(5), first), WhileZero("Second", 2, V(6), second)}));
        const json d = RunWithInput(game, 30, "");
        ASSERT_TRUE(d.contains("player")) << d.dump();
        ASSERT_EQ(d["normalVariables"][5], 1);
        ASSERT_EQ(d["normalVariables"][6], 1);
        EXPECT_EQ(d["normalVariables"][12].get<int>(), d["normalVariables"][11].get<int>() + 1);
        EXPECT_EQ(d["normalVariables"][13], 3);
        EXPECT_EQ(d["normalVariables"][14], 4);
        EXPECT_EQ(d["mapId"], map == 1 ? 1 : 0);
        EXPECT_EQ(d["player"]["x"], 10);
        EXPECT_EQ(d["player"]["y"], 4);
        EXPECT_EQ(d["player"]["direction"], 8);
    }
}

TEST_F(CommandsE2E, TransferTargetsReadFromVariablesAndTheirEdgeCases) {
    // A map event at (7, 5) runs once: its targets as the transfer reads them.
    const json script = json::array({
        Set(V(30), -2),
        Cmd(130, {V(30), 4, 3, 1, 0, 5}),          // read -2: the player, on this map whatever arg 4 says; 5 keeps the direction
        Set(V(31), -1),
        Cmd(130, {V(31), 6, 6}),                   // read -1: the calling event, not the player
        Cmd(124, {V(20), kCharacterValue, -1, 0}),
        Cmd(124, {V(21), kCharacterValue, -1, 1}),
        Cmd(130, {-2, 3, 13, 0, 1, 8}),            // literal -2: the calling event, in half-tiles, facing up
        Set(V(32), -1000),
        Cmd(130, {V(32), 1, 1, -1}),               // -1000 and below: nothing
        Cmd(124, {V(22), kCharacterValue, -2, 0}),
        Cmd(124, {V(23), kCharacterValue, -1, 5}),  // the event's direction (its next page sets its own)
        Set(V(5), 1),
    });
    const json caller = {{"id", 0}, {"name", "Caller"}, {"x", 7}, {"y", 5},
                         {"pages", {{{"start", 1}, {"commands", script}},
                                    {{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(5)}, {"value", 1}}}}}}}};
    const fs::path game = Build(json::array(), json::array(), json::array({caller}));
    const json d = RunWithInput(game, 30, "");
    ASSERT_TRUE(d.contains("events")) << d.dump();
    EXPECT_EQ(d["normalVariables"][5], 1);
    EXPECT_EQ(d["mapId"], 0);
    EXPECT_EQ(d["player"]["x"], 8);
    EXPECT_EQ(d["player"]["y"], 6);
    EXPECT_EQ(d["player"]["direction"], 2);
    EXPECT_EQ(d["normalVariables"][20], 6);
    EXPECT_EQ(d["normalVariables"][21], 6);
    EXPECT_EQ(d["normalVariables"][22], 4);
    EXPECT_EQ(d["events"][0]["x"], 3);
    EXPECT_EQ(d["events"][0]["y"], 13);
    EXPECT_EQ(d["normalVariables"][23], 8);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
}

TEST_F(CommandsE2E, ATextEntryIsDrawnWhicheverInterpreterWaitsForIt) {
    // Text colour 10 (red) draws the entry's cursor at the position of system
    // variables 40 and 41; the entry waits in an auto-run map event (the main
    // interpreter), a parallel map event, or a parallel common event.
    json colours = json::array();
    for (int i = 0; i < 13; ++i) colours.push_back(i == 10 ? json::array({200, 40, 40}) : json::array({255, 255, 255}));
    const json entryScript = json::array({
        Cmd(121, {9000040, 100, 0, 0}),
        Cmd(121, {9000041, 60, 0, 0}),
        Cmd(122, {3000001, 3, 20}),  // text entry of at most 20 characters
    });
    struct Case {
        const char* what;
        int mapEventStart;  // -1: the common event runs it
        bool entry;         // false: the script stops before the entry
    };
    for (const Case c : {Case{"auto-run map event", 1, true}, Case{"parallel map event", 2, true},
                         Case{"parallel common event", -1, true}, Case{"no entry", 2, false}}) {
        SCOPED_TRACE(c.what);
        json mapEvents = json::array(), commonEvents = json::array();
        json script = entryScript;
        if (!c.entry) script.erase(script.size() - 1);
        if (c.mapEventStart >= 0)
            mapEvents.push_back({{"id", 0}, {"name", "Entry"}, {"x", 7}, {"y", 5},
                                 {"pages", {{{"start", c.mapEventStart}, {"commands", script}}}}});
        else
            commonEvents.push_back(WhileZero("Entry", 2, V(5), script));
        const fs::path game = Build(commonEvents, json::array(), mapEvents, colours);
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(game, 20, &shot);
        ASSERT_GT(shot.width, 101);
        const uint32_t p = shot.pixels[61 * static_cast<size_t>(shot.width) + 101];
        EXPECT_EQ(p & 0xFFFFFF, c.entry ? 0xC82828u : 0u) << std::hex << p;
    }
}

TEST_F(CommandsE2E, APictureNamedByAStringVariableTakesAWindowsStylePath) {
    // The string operation keeps a written backslash as the store's backslash
    // mark; the picture command turns it back into a path.
    const json images = json::array({{{"file", "Data/Picture/red.png"}, {"style", "solid"}, {"columns", 1},
                                      {"rows", 1}, {"cellWidth", 320}, {"cellHeight", 240},
                                      {"colors", json::array({json::array({220, 30, 10})})}}});
    struct Case {
        const char* what;
        json commands;
    };
    const Case cases[] = {
        {"file name written in the command", json::array({Cmd(150, {0x00, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 0x646464, 0},
                                                          {"Picture/red.png"})})},
        {"file name from a string variable",
         json::array({Cmd(122, {3000001, 0, 0}, {"Picture\\red.png"}),
                      Cmd(150, {0x10, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 3000001, 0x646464, 0})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json script = c.commands;
        script.push_back(Set(V(5), 1));
        const fs::path game = Build(json::array({WhileZero("Show", 1, V(5), script)}), json::array(), json::array(),
                                    json::array(), images);
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(game, 10, &shot);
        ASSERT_GT(shot.width, 160);
        EXPECT_EQ(d["normalVariables"][5], 1);
        const uint32_t p = shot.pixels[120 * static_cast<size_t>(shot.width) + 160];
        EXPECT_EQ(p & 0xFFFFFF, 0xDC1E0Au) << std::hex << p << " " << d["errorLog"].dump() << " "
                                           << d["stringVariables"].dump();
    }
}

TEST_F(CommandsE2E, ATextPictureShowsItsCodesAsWrittenInRawTextMode) {
    constexpr int kPictureValue = 4 << 12;
    auto text = [](int number) {
        return Cmd(150, {0x20, number, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 0x646464, 0}, {"\\v[1]"});
    };
    const json script = json::array({
        Set(V(1), 7),
        text(1),
        Cmd(124, {V(10), kPictureValue, 1, 2}),  // its width
        Cmd(121, {9000150, 1, 0, 0}),            // raw-text mode
        text(2),
        Cmd(124, {V(11), kPictureValue, 2, 2}),
        Set(V(5), 1),
    });
    const fs::path game = Build(json::array({WhileZero("Show", 1, V(5), script)}));
    const json d = RunWithInput(game, 10, "");
    ASSERT_EQ(d["normalVariables"][5], 1) << d.dump();
    const int digit = d["normalVariables"][10].get<int>(), written = d["normalVariables"][11].get<int>();
    EXPECT_GT(digit, 0);
    // "\v[1]" is five characters where "7" is one.
    EXPECT_GT(written, 3 * digit) << digit << " " << written;
}

TEST_F(CommandsE2E, FileNamesFromStringVariablesKeepTheirBackslashes) {
    // The string operation keeps each written backslash as the store's
    // backslash mark; a name or path put together from such a variable ("\\s[n]")
    // is a path again when the command uses it.
    const json images = json::array({{{"file", "Data/CharaChip/hero.png"}, {"style", "character"}, {"columns", 3},
                                      {"rows", 4}, {"cellWidth", 32}, {"cellHeight", 32}},
                                     {{"file", "Data/Picture/mask.png"}, {"style", "solid"}, {"columns", 1},
                                      {"rows", 1}, {"cellWidth", 16}, {"cellHeight", 16}}});
    const json script = json::array({
        Cmd(122, {3000001, 0, 0}, {"CharaChip\\hero.png"}),
        Cmd(122, {3000002, 0, 0}, {"sub\\shot.jpg"}),
        Cmd(122, {3000003, 0, 0}, {"sub\\copy.jpg"}),
        Cmd(290, {1 | (50 << 4), 0, -3}, {"\\s[1]"}),  // the first follower's graphic
        Cmd(122, {3000004, 0, 0}, {"Picture\\mask.png"}),
        Cmd(290, {3 | (4 << 4)}),                           // the mask screen, filled
        Cmd(290, {3 | (5 << 4), 0, 0, 0, 10, 10, 0}, {"\\s[4]"}),  // a mask image drawn into it
        Cmd(10001, {16}, {"sub"}),
        Cmd(10001, {17}, {"\\s[2]"}),                  // a screenshot
        Cmd(10001, {18}, {"\\s[2]>>\\s[3]"}),         // and its copy
        Set(V(5), 1),
    });
    const fs::path game = Build(json::array({WhileZero("Names", 1, V(5), script)}), json::array(), json::array(),
                                json::array(), images);
    const json d = RunWithInput(game, 10, "");
    ASSERT_EQ(d["normalVariables"][5], 1) << d.dump();
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    const std::string graphic = d["followers"][0]["graphic"].get<std::string>();
    EXPECT_EQ(graphic.find('\x01'), std::string::npos) << graphic;
    EXPECT_NE(graphic.find("hero.png"), std::string::npos) << graphic;
    EXPECT_TRUE(fs::exists(game / "sub" / "shot.jpg"));
    EXPECT_TRUE(fs::exists(game / "sub" / "copy.jpg"));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
