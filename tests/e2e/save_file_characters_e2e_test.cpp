// The characters a save holds, read and written through the save's variables
// (221 and 222 with the map-event and party information, and the map-event
// self variables): they are the save's own, never the running game's. A read
// answers where the save left the player and the events; a write changes
// the save (a fresh load of it shows the change) and leaves the running
// hero, his events and the camera where they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using e2e::Cmd;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }
constexpr int kPlayerX = 9180000, kPlayerY = 9180001, kPlayerGraphic = 9180009;
constexpr int kSageX = 9100010;
constexpr int kSageSelf3 = 1000013;  // event 1's self variable 3
constexpr int kScrollX = 9000104, kScrollY = 9000105;
constexpr int kFollower1X = 9180010;

class SaveFileCharactersE2E : public e2e::PlayerTest {
protected:
    // The minimal game on a floor of 40 by 30 tiles (so that the camera has
    // room to move), with a second map, 60 normal variables and one auto-run
    // common event of `commands` (V0 set to 1 first, so that it runs once).
    fs::path GameRunning(const json& commands) {
        json d = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
        d["maps"][0]["events"].erase(1);
        json floor = json::array();
        for (int y = 0; y < 30; ++y) floor.push_back(std::vector<int>(40, 0));
        d["maps"][0]["width"] = 40;
        d["maps"][0]["height"] = 30;
        d["maps"][0]["layers"] = json::array({floor});
        json second = d["maps"][0];
        second["id"] = 1;
        second["file"] = "MapData/Room1.mps";
        second["events"] = json::array();
        d["maps"].push_back(second);
        d["databases"]["system"]["types"][0]["data"].push_back(
            {{"name", "Room1"}, {"values", json::array({"MapData/Room1.mps"})}});
        d["variables"]["normal"] = 60;
        json list = json::array({Cmd(121, {V(0), 1, 0, 0})});
        for (const json& c : commands) list.push_back(c);
        d["commonEvents"] = json::array({{{"name", "Once"}, {"startKind", 1}, {"conditionVar", V(0)},
                                          {"comparison", 2}, {"conditionValue", 0}, {"commands", list}}});
        return WriteGame(d);
    }
    static json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }
    // target := the number at `address` of the running game.
    static json Copy(int target, int address) { return Cmd(121, {target, address, 0, 0}); }
};

}  // namespace

// Slot 1 is saved with the hero on (2, 1), the sage on (3, 2) and the sage's
// self variable 3 at 77; then the running hero goes to (4, 3), the sage to
// x 7 and the self variable to 5. Reads of the save answer the save's places;
// writes of the save's hero Y, sage X and hero graphic read back and load,
// while the running hero, sage, graphic and camera stay as they were; and
// after a transfer to map 1 the save's self variable is still the one of its
// own map 0.
TEST_F(SaveFileCharactersE2E, ReadsAndWritesReachTheSaveNotTheRunningGame) {
    const fs::path game = GameRunning(json::array({
        Set(kSageSelf3, 77), Cmd(220, {0, 1}),
        Set(kPlayerX, 4), Set(kPlayerY, 3), Set(kSageX, 7), Set(kSageSelf3, 5),
        Copy(V(10), kScrollX), Copy(V(11), kScrollY),
        // Reads of the save.
        Cmd(221, {V(3), 1, kPlayerX, 0}), Cmd(221, {V(4), 1, kPlayerY, 0}), Cmd(221, {V(5), 1, kSageX, 0}),
        // Writes into the save, each read back.
        Set(V(20), 20), Cmd(222, {V(20), 1, kPlayerY, 0}), Cmd(221, {V(6), 1, kPlayerY, 0}),
        Set(V(21), 9), Cmd(222, {V(21), 1, kSageX, 0}), Cmd(221, {V(7), 1, kSageX, 0}),
        Cmd(122, {S(1), 0}, {"CharaChip/sage.png"}), Cmd(222, {S(1), 1, kPlayerGraphic, 0}),
        Cmd(221, {S(2), 1, kPlayerGraphic, 0}),
        // The running game as the writes left it.
        Copy(V(12), kScrollX), Copy(V(13), kScrollY), Copy(V(14), kPlayerX), Copy(V(15), kPlayerY),
        Copy(V(16), kSageX),
        // The save's own map's self variable, read on map 0 and on map 1.
        Cmd(221, {V(8), 1, kSageSelf3, 0}), Cmd(130, {-1, 2, 2, 1, 0, 0}), Cmd(180, {3}),
        Cmd(221, {V(9), 1, kSageSelf3, 0}),
    }));
    const json d = RunWithInput(game, 12, "");
    ASSERT_TRUE(d.is_object() && d.contains("normalVariables"));
    EXPECT_EQ(d["errorLog"].size(), 0u) << d["errorLog"].dump();
    const json& v = d["normalVariables"];
    struct Row {
        const char* what;
        int index;
        int expected;
    };
    for (const Row& row : {Row{"save's hero X", 3, 2}, Row{"save's hero Y", 4, 1}, Row{"save's sage X", 5, 3},
                           Row{"save's hero Y as written", 6, 20}, Row{"save's sage X as written", 7, 9},
                           Row{"running hero X after the writes", 14, 4},
                           Row{"running hero Y after the writes", 15, 3},
                           Row{"running sage X after the writes", 16, 7},
                           Row{"save's self variable read on map 0", 8, 77},
                           Row{"save's self variable read on map 1", 9, 77}}) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(v[row.index].get<int>(), row.expected);
    }
    // The camera did not follow a hero moved in the save.
    EXPECT_EQ(v[12], v[10]);
    EXPECT_EQ(v[13], v[11]);
    EXPECT_EQ(d["stringVariables"][2], "CharaChip/sage.png");
    EXPECT_FALSE(d["systemStrings"].contains("10") && d["systemStrings"]["10"] == "CharaChip/sage.png")
        << "the running hero took the graphic written into the save";
    EXPECT_EQ(d["mapId"], 1);

    // A fresh run loads slot 1: the hero, the sage and the graphic as written.
    GameRunning(json::array({Cmd(220, {1, 1})}));
    const json loaded = RunWithInput(game, 5, "");
    ASSERT_TRUE(loaded.is_object() && loaded.contains("player"));
    EXPECT_EQ(loaded["errorLog"].size(), 0u) << loaded["errorLog"].dump();
    EXPECT_EQ(loaded["mapId"], 0);
    EXPECT_EQ(loaded["player"]["x"], 4);  // half-tiles
    EXPECT_EQ(loaded["player"]["y"], 40);
    bool sageFound = false;
    for (const json& e : loaded["events"]) {
        if (e["id"] != 1) continue;
        sageFound = true;
        EXPECT_EQ(e["x"], 18);
        EXPECT_EQ(e["self"][3], 77);
    }
    EXPECT_TRUE(sageFound);
    EXPECT_EQ(loaded["systemStrings"].value("10", std::string()), "CharaChip/sage.png");
}


// A position written into a save taken while the hero walks (half a tile a
// step, the save in the middle of one) loads as the same write made in the
// running game and then saved: the step under way on the written axis is
// over, so the loaded hero stands on the written tile from the first frame,
// his two followers gathered under him, and the camera stays where the save
// left it; a step on the other axis goes on to its end (the camera following
// it) in both. The map (20 by 15 tiles) is larger than the screen, so the
// camera can follow a step; the sprites are compared where they stand on the
// map (on the screen plus the scroll), and the camera by how far it moved
// from the place the save holds (a write in the running game centres it on
// the hero, a write into the save leaves it).
TEST_F(SaveFileCharactersE2E, PositionWrittenIntoASaveTakenMidStepLoadsAsTheLiveWrite) {
    struct Case {
        const char* what;
        const char* key;
        int address;
        int value;
        const char* field;  // the written field in the state dump (half tiles)
        int mapX;  // where the party's sprites start across on the map, -1 unchecked
        bool walker = false;  // event 1 walks right along row 5 from tile 2
    };
    const Case cases[] = {
        {"walking right, X written", "Right", kPlayerX, 8, "/player/x", 8 * 32},
        {"walking down, Y written", "Down", kPlayerY, 5, "/player/y", 32},
        {"walking right, Y written: the step across goes on", "Right", kPlayerY, 6, "/player/y", -1},
        {"walking down, X written: the step down goes on", "Down", kPlayerX, 6, "/player/x", 6 * 32},
        {"walking right, the first follower's X written", "Right", kFollower1X, 7, "/followers/0/x", -1},
        {"an event walking right on its route, its X written", "Right", kSageX, 9, "/events/0/x", -1, true},
    };
    const json route = {{"options", {1, 3, 3, 0, 0, 1}}, {"steps", {{{"code", 2}, {"args", json::array()}}}}};
    const json walker = {{"id", 1}, {"name", "Walker"}, {"x", 2}, {"y", 5},
                         {"pages", {{{"graphicName", "CharaChip/k.png"}, {"start", 0}, {"route", route}}}}};
    const auto describe = [&](const json& commands, bool withWalker) {
        e2e::OneMapGame g;
        g.width = 20;
        g.height = 15;
        g.commonEvents = commands;
        if (withWalker) g.events = json::array({walker});
        return e2e::Describe(g);
    };
    // Walks while the input holds a key; `atSave` runs 12 frames in.
    const auto walking = [&](const json& atSave, bool withWalker) {
        json walk = json::array({Set(V(0), 1), Cmd(180, {12})});
        for (const json& c : atSave) walk.push_back(c);
        walk.push_back(Cmd(180, {600}));
        json party = json::array({Set(V(9), 1)});
        for (const json& who : {json::array({2, 1}), json::array({1, 2}), json::array({1, 3})})
            party.push_back(Cmd(270, who, {"CharaChip/k.png"}));
        json once = e2e::RunOnceScript(party, "Party");
        once["conditionVar"] = V(9);
        return describe(json::array({{{"name", "Walk"}, {"startKind", 3}, {"commands", walk}}, once}), withWalker);
    };
    const json loading =
        json::array({e2e::RunOnceScript(json::array({Set(V(0), 1), Cmd(220, {1, 1}), Cmd(180, {600})}))});
    const json noteCamera = json::array({Copy(V(10), kScrollX), Copy(V(11), kScrollY)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Saved, then written into the save; or written, then saved. V10 and
        // V11 note the camera the save holds.
        json intoSave = json::array({Cmd(220, {0, 1})});
        json live = json::array({Set(V(5), c.value), Copy(c.address, V(5))});
        for (json* list : {&intoSave, &live})
            for (const json& n : noteCamera) list->push_back(n);
        for (const json& n : {Cmd(180, {3}), Set(V(5), c.value), Cmd(222, {V(5), 1, c.address, 0})})
            intoSave.push_back(n);
        live.push_back(Cmd(220, {0, 1}));
        const std::string input = std::string("2-60 key ") + c.key + "\n";
        struct Loaded {
            json dump;
            int left = 0, right = -1, top = 0, bottom = -1;  // the sprites on the map
            int cameraMovedX = 0, cameraMovedY = 0;
        } loaded[2];
        for (int k = 0; k < 2; ++k) {
            const fs::path folder = WriteGame(walking(k == 0 ? intoSave : live, c.walker), k == 0 ? "save" : "live");
            const json ran = RunWithInput(folder, 40, input);
            ASSERT_TRUE(ran.is_object() && ran.contains("normalVariables"));
            EXPECT_EQ(ran["errorLog"].size(), 0u) << ran["errorLog"].dump();
            WriteGame(describe(loading, c.walker), k == 0 ? "save" : "live");
            kitgfx::DecodedImage shot;
            Loaded& l = loaded[k];
            l.dump = PlayWithScreenshot(folder, 4, &shot);
            ASSERT_TRUE(l.dump.is_object() && l.dump.contains("player") && l.dump.contains("systemVariables"));
            EXPECT_EQ(l.dump["errorLog"].size(), 0u) << l.dump["errorLog"].dump();
            ASSERT_FALSE(shot.pixels.empty());
            const int scrollX = l.dump["systemVariables"][kScrollX % 1000].get<int>();
            const int scrollY = l.dump["systemVariables"][kScrollY % 1000].get<int>();
            l.cameraMovedX = scrollX - ran["normalVariables"][10].get<int>();
            l.cameraMovedY = scrollY - ran["normalVariables"][11].get<int>();
            const uint32_t ground = shot.pixels[0];
            l.left = shot.width;
            l.top = shot.height;
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x)
                    if (shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)] !=
                        ground) {
                        l.left = std::min(l.left, x + scrollX);
                        l.right = std::max(l.right, x + scrollX);
                        l.top = std::min(l.top, y + scrollY);
                        l.bottom = std::max(l.bottom, y + scrollY);
                    }
        }
        // As written (the walker may have begun its next half-tile step).
        const int field = loaded[0].dump.value(json::json_pointer(c.field), -1);
        EXPECT_TRUE(field == 2 * c.value || (c.walker && field == 2 * c.value + 1)) << field;
        EXPECT_EQ(loaded[0].dump["player"], loaded[1].dump["player"]);
        EXPECT_EQ(loaded[0].dump["followers"], loaded[1].dump["followers"]);
        EXPECT_EQ(loaded[0].dump["events"], loaded[1].dump["events"]);
        EXPECT_EQ(loaded[0].left, loaded[1].left);
        EXPECT_EQ(loaded[0].right, loaded[1].right);
        EXPECT_EQ(loaded[0].top, loaded[1].top);
        EXPECT_EQ(loaded[0].bottom, loaded[1].bottom);
        EXPECT_EQ(loaded[0].cameraMovedX, loaded[1].cameraMovedX);
        EXPECT_EQ(loaded[0].cameraMovedY, loaded[1].cameraMovedY);
        if (c.mapX >= 0) {
            EXPECT_EQ(loaded[0].left, c.mapX);
            EXPECT_EQ(loaded[0].right, c.mapX + 31);
        }
    }
}

}  // namespace ZELK_TEST_FILE
