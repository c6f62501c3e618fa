// End to end: one event script that uses the key-input command on every device
// kind, the automatic input and input enables, and the variable operation plus
// on characters, map positions, screen points, pictures and system values,
// played headless with a scripted device and checked through the state dump.
#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }

// Flag word of the key-input command.
constexpr int Key(int kind, int mode, int sub = 0, int buttons = 0, bool wait = false, bool single = false) {
    return sub | (buttons << 4) | (wait ? 0x80 : 0) | (kind << 8) | (single ? 0x1000 : 0) | (mode << 16);
}
// Flag word of the variable operation plus.
constexpr int Plus(int category, int extra = 0) { return (category << 12) | extra; }

json Cmd(int code, std::vector<int> args) { return {{"code", code}, {"args", args}}; }

class InputValuesE2E : public e2e::PlayerTest {
protected:
    // A 10 x 8 room with a wall border (tile value 1, index 33, closed on every
    // side), an autotile at (1, 1) and one auto-run event running `commands`
    // once.
    fs::path Build(const json& commands) {
        json rows = json::array();
        for (int y = 0; y < 8; ++y) {
            json row = json::array();
            for (int x = 0; x < 10; ++x)
                row.push_back(x == 0 || y == 0 || x == 9 || y == 7 ? 1 : (x == 1 && y == 1 ? 200000 : 0));
            rows.push_back(row);
        }
        json flags = json::array(), tags = json::array();
        for (int i = 0; i < 40; ++i) {
            flags.push_back(i == 33 ? 15 : 0);
            tags.push_back(i == 33 ? 4 : 0);
        }
        json ev = {{"id", 0}, {"name", "Script"}, {"x", 5}, {"y", 5},
                   {"pages", {{{"start", 1}, {"commands", commands}},
                              {{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(40)}, {"value", 1}}}}}}}};
        json maps = json::array({{{"id", 0}, {"width", 10}, {"height", 8}, {"tileset", 0},
                                  {"layers", json::array({rows})}, {"events", json::array({ev})}}});
        const json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps"}, 60);
        json d = {{"basic", {{"title", "Input"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"bytes", {{"1", 8}, {"2", 4}, {"36", 3}}},
                             {"start", {{"map", 0}, {"x", 2}, {"y", 3}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}, {"tags", tags}}}}}},
                  {"maps", maps},
                  {"databases", {{"system", {{"types", systemTypes}}},
                                 {"user", {{"types", json::array()}}},
                                 {"variable", {{"types", json::array()}}}}}};
        return WriteGame(d);
    }
};

TEST_F(InputValuesE2E, OneScriptReadsEveryDeviceAndTheGamesValues) {
    const json commands = json::array({
        // Waits for decide (Z in update 20).
        Cmd(123, {V(1), Key(0, 0, 0, 1, true)}),
        // Read once in update 21: any key, a pad button, the mouse, the hat,
        // the stick, a touch point.
        Cmd(123, {V(2), Key(1, 0)}),
        Cmd(123, {V(3), Key(2, 0)}),
        Cmd(123, {V(4), Key(3, 0, 1)}),
        Cmd(123, {V(5), Key(5, 0, 2)}),
        Cmd(123, {V(6), Key(4, 0, 3)}),
        Cmd(123, {V(7), Key(6, 0, 2), 0}),
        // Values: the player's tile x, the wall's tile and blocking at (0, 0),
        // its terrain tag, the event at tile (5, 5), the map width, the picture
        // after number 5 (none), the player's screen y at zoom 100, the
        // open sides of the floor at (2, 2).
        Cmd(124, {V(8), Plus(1), -2, 0}),
        Cmd(124, {V(9), Plus(2, 4 << 16), 0, 0}),
        Cmd(124, {V(10), Plus(2, 2 << 16), 0, 0}),
        Cmd(124, {V(11), Plus(2, 0 << 16), 0, 0}),
        Cmd(124, {V(12), Plus(2, 1 << 16), 5, 5}),
        Cmd(124, {V(13), Plus(3), 15}),
        Cmd(124, {V(14), Plus(4), 5, 37}),
        Cmd(124, {V(15), Plus(2, 20 << 16), 2, 2}),
        Cmd(121, {V(16), 100, 0, 12}),
        Cmd(124, {V(16), Plus(1, 1 << 8), 0, 1}),  // += the event's tile y (5)
        // The autotile at (1, 1) (index 1) as the tile renderer sees it: its
        // tile index and its pattern digits.
        Cmd(124, {V(22), Plus(2, 16 << 16), 1, 1}),
        Cmd(124, {V(23), Plus(2, 11 << 16), 1, 1}),
        Cmd(124, {V(24), Plus(2, 16 << 16), 2, 2}),
        // The player's sprite: pattern columns and direction rows.
        Cmd(124, {V(20), Plus(1), -2, 18}),
        Cmd(124, {V(21), Plus(1), -2, 19}),
        // The automatic input presses A (code 130) for the next update; the
        // key-input wait for A ends there.
        Cmd(125, {0x10000000, 130}),
        Cmd(123, {V(17), Key(1, 0, 0, 0, true, true), 130}),
        // Decide switched off; after pad button 3 (update 30, with Z held)
        // decide reads 0.
        Cmd(121, {V(18), -1, 0, 12}),
        Cmd(126, {0x201}),
        Cmd(123, {V(19), Key(2, 0, 0, 0, true)}),
        Cmd(123, {V(18), Key(0, 0, 0, 1)}),
        Cmd(126, {0x1}),
        Cmd(121, {V(40), 1, 0, 12}),
    });
    const fs::path game = Build(commands);
    const json d = RunWithInput(game, 60,
                       "20 key Z\n"
                       "21 key B pad 2 mouse 100 50 hat 9000 stick -1000 0 touch 40 30\n"
                       "30-40 pad 3 key Z\n");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    const json& v = d["normalVariables"];
    EXPECT_EQ(v[40], 1) << "the script did not finish";
    EXPECT_EQ(v[1], 10);
    EXPECT_EQ(v[2], 148);   // B, scan code 48
    EXPECT_EQ(v[3], 302);
    EXPECT_EQ(v[4], 100);
    EXPECT_EQ(v[5], 6);
    EXPECT_EQ(v[6], 1800);
    EXPECT_EQ(v[7], 30);
    EXPECT_EQ(v[8], 2);
    EXPECT_EQ(v[9], 33);
    EXPECT_EQ(v[10], 1);
    EXPECT_EQ(v[11], 4);
    EXPECT_EQ(v[12], 0);
    EXPECT_EQ(v[13], 10);
    EXPECT_EQ(v[14], 5);
    EXPECT_EQ(v[15], 15);
    EXPECT_EQ(v[16], 105);
    EXPECT_EQ(v[17], 130);
    EXPECT_EQ(v[19], 303);
    EXPECT_EQ(v[18], 0);
    EXPECT_EQ(v[22], 1);
    EXPECT_EQ(v[23], 1111);
    EXPECT_EQ(v[24], -1);  // not an autotile
    EXPECT_EQ(v[20], 6);
    EXPECT_EQ(v[21], 4);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
