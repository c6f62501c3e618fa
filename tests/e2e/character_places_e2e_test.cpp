// End to end: where characters stand and how they face after a game moves
// them outside their routes, played headless on small game folders from the
// game-folder writer and checked on the state dump and the last frame's
// pixels: positions written through the character variables, copies made of
// an event in the middle of its walk or of its run, and a route that changes
// its own event's page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using e2e::Cmd;
using nlohmann::json;

namespace {

constexpr int T = 32;
constexpr int V(int n) { return 2000000 + n; }

json Save() { return Cmd(220, {0, 1}); }
json Load() { return Cmd(220, {1, 1}); }

// The hidden code's answer goes to string variable 1.
json Hidden(const std::string& code) { return Cmd(122, {3000001, 5 << 8}, {code}); }

// Pixels of the player's sheet "CharaChip/k.png" (cells of blue 200) in the frame.
int PlayerPixels(const kitgfx::DecodedImage& im) {
    int n = 0;
    for (uint32_t p : im.pixels)
        if ((p & 255) == 200) ++n;
    return n;
}

const json* EventOf(const json& d, int id) {
    if (!d.contains("events")) return nullptr;
    for (const json& e : d["events"])
        if (e.value("id", -1) == id) return &e;
    return nullptr;
}

class CharacterPlacesE2E : public e2e::PlayerTest {
protected:
    // A `width` x 8 map of tile 0 with `events`; the common event "Script"
    // runs `script` once from the first frame.
    json Describe(const json& events, const json& script, int width) {
        e2e::OneMapGame game;
        game.width = width;
        game.events = events;
        // The player shows the sheet "CharaChip/k.png".
        json commands = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(270, {2, 1}, {"CharaChip/k.png"})});
        for (const json& c : script) commands.push_back(c);
        game.commonEvents = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                          {"comparison", 2}, {"conditionValue", 0}, {"commands", commands}}});
        game.moreImages = json::array({{{"file", "Data/CharaChip/a.png"}, {"style", "character"}, {"sheetKind", 0},
                                        {"cellWidth", T}, {"cellHeight", T}},
                                       {{"file", "Data/CharaChip/m.png"}, {"style", "chips"}, {"sheetKind", 0},
                                        {"directions", 4}, {"cellWidth", T}, {"cellHeight", T},
                                        {"colors", json::array({{0, 0, 150}})}}});
        return e2e::Describe(game);
    }
    // A game on a 40-wide map with `events` whose parallel common event runs
    // `body` once (V3 gates it; a load starts it again from its top), then
    // sets V2; with `reload`, 25 frames later an auto-run event loads the
    // save `body` wrote (a parallel event may not load).
    json RunOnceThenLoad(const json& events, json body, bool reload) {
        body.push_back(Cmd(121, {V(2), 1, 0, 0}));
        if (reload) body.push_back(Cmd(180, {25})), body.push_back(Cmd(121, {V(4), 1, 0, 0}));
        json list = json::array({Cmd(111, {1, V(3), 0, 0x12}), Cmd(401, {1}), Cmd(121, {V(3), 1, 0, 0})});
        list.back()["indent"] = 1;
        for (json c : body) {
            c["indent"] = 1;
            list.push_back(c);
        }
        list.push_back(Cmd(0, json::array(), json::array(), 1));
        list.push_back(Cmd(499, json::array()));
        json game = Describe(events, list, 40);
        game["commonEvents"][0]["startKind"] = 3;
        game["commonEvents"].push_back({{"name", "Loader"}, {"startKind", 1}, {"conditionVar", V(4)},
                                        {"comparison", 2}, {"conditionValue", 1}, {"commands", {Load()}}});
        return game;
    }
    json Play(const fs::path& game, int frames, const std::string& input, kitgfx::DecodedImage* shot) {
        const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
        std::ofstream(in) << "zelk-input 1\n" << input;
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --input '" +
                                                      in.string() + "' --screenshot '" + png.string() +
                                                      "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
        const json d = e2e::ReadJsonFile(dump);
        return d.is_discarded() ? json::object() : d;
    }
};

// Where the player and the post (the sheet "CharaChip/m.png", blue 150) are
// drawn across the frame: the first and last columns of each.
struct Columns {
    int playerLeft = 320, playerRight = -1, postLeft = 320, postRight = -1;
};
Columns ColumnsOf(const kitgfx::DecodedImage& im) {
    Columns c;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const uint32_t b = im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)] & 255;
            if (b == 200) c.playerLeft = std::min(c.playerLeft, x), c.playerRight = std::max(c.playerRight, x);
            if (b == 150) c.postLeft = std::min(c.postLeft, x), c.postRight = std::max(c.postRight, x);
        }
    return c;
}

// The 12 x 8 map walled along row 3 but for column 11 (tile 1 lets no one pass).
void WallAlongRow3(json& game) {
    json wall = json::array();
    for (int y = 0; y < 8; ++y) {
        json row = json::array();
        for (int x = 0; x < 12; ++x) row.push_back(y == 3 && x != 11 ? 1 : 0);
        wall.push_back(row);
    }
    game["maps"][0]["layers"] = json::array({wall});
    game["tilesets"]["sets"][0]["flags"][33] = 15;
}

enum class Reload { No, Live, Fresh };

// A position written through a character's variables (fields 0-3 of the map
// event and party information) places the character there at once, and the
// camera comes to the player: in the frame after the write the player stands
// under a post set on the tile above its destination, drawn on the screen, and
// stays there. This holds on a looping map for a value just past the seam (the
// short way, not round the map), and across a save made in the frame of the
// write and loaded (live, and by a new run). A value off a map that does not
// loop brings the character to the map's edge, with no error.
TEST_F(CharacterPlacesE2E, APositionWrittenThroughTheVariablesPlacesTheCharacterAndTheCameraComesToThePlayer) {
    const json walker = {{"id", 0}, {"name", "Walker"}, {"x", 3}, {"y", 5},
                         {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}}}}};
    const struct {
        const char* name;
        int address, value, width;
        int loop;  // the map loops: 1 across, 0 not
        Reload reload;
        bool player;
        int x, y;  // where the character stands, in half tiles
    } cases[] = {
        {"player's tile X", 9180000, 30, 40, 0, Reload::No, true, 60, 2},
        {"player's precise X past the edge", 9180002, 200, 40, 0, Reload::No, true, 78, 2},
        {"player's tile Y", 9180001, 6, 40, 0, Reload::No, true, 2, 12},
        {"event's precise X past the edge", 9100002, 45, 20, 0, Reload::No, false, 38, 10},
        {"event's tile X", 9100000, 6, 20, 0, Reload::No, false, 12, 10},
        {"player's tile X just past the seam of a looping map", 9180000, -1, 12, 1, Reload::No, true, 22, 2},
        {"player's precise X a map and a tile on", 9180002, 28, 12, 1, Reload::No, true, 4, 2},
        {"player's tile X saved in the frame, a live load", 9180000, 30, 40, 0, Reload::Live, true, 60, 2},
        {"player's tile X saved in the frame, a fresh load", 9180000, 30, 40, 0, Reload::Fresh, true, 60, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The post stands on the tile above the player's destination.
        const json post = {{"id", 1}, {"name", "Post"}, {"x", c.x / 2}, {"y", c.y / 2 - 1},
                           {"pages", {{{"graphicName", "CharaChip/m.png"}, {"start", 0}}}}};
        const json events = c.player ? json::array({walker, post}) : json::array({walker});
        json script = json::array({Cmd(121, {c.address, c.value, 0, 0})});
        if (c.reload != Reload::No) script.push_back(Save());
        // After the save: a loaded game holds 0.
        script.push_back(Cmd(121, {V(2), 1, 0, 0}));
        if (c.reload == Reload::Live) script.push_back(Cmd(180, {25})), script.push_back(Load());
        auto describe = [&](const json& commands) {
            json game = Describe(events, commands, c.width);
            game["databases"]["system"]["types"][0] = {
                {"name", "Maps"},
                {"items",
                 {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}}, {{"name", "BGS"}}, {{"name", "Loop"}}}},
                {"data", {{{"name", "m"}, {"values", {"MapData/Map000.mps", -1, -1, c.loop}}}}}};
            return game;
        };
        const std::string name = std::string("game") + std::to_string(&c - cases);
        fs::path game = WriteGame(describe(script), name);
        std::vector<int> frames = {2, 30, 400};
        if (c.reload != Reload::No) frames = {30, 60, 400};
        if (c.reload == Reload::Fresh) {
            kitgfx::DecodedImage shot;
            Play(game, 10, "", &shot);
            ASSERT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));
            const fs::path fresh = WriteGame(describe(json::array({Load()})), name + "fresh");
            fs::create_directories(fresh / "Save");
            fs::copy_file(game / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                          fs::copy_options::overwrite_existing);
            game = fresh;
        }
        for (int f : frames) {
            SCOPED_TRACE(f);
            kitgfx::DecodedImage shot;
            const json d = Play(game, f, "", &shot);
            ASSERT_TRUE(d.contains("player")) << d.dump();
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            if (c.reload != Reload::No) EXPECT_EQ(d["normalVariables"][2], 0) << "the save was loaded";
            const Columns at = ColumnsOf(shot);
            EXPECT_GT(PlayerPixels(shot), 0) << "the player is on the screen";
            if (c.player) {
                EXPECT_EQ(d["player"]["x"], c.x);
                EXPECT_EQ(d["player"]["y"], c.y);
                EXPECT_GE(at.postRight, 0) << "the post is drawn";
                EXPECT_EQ(at.playerLeft, at.postLeft) << "the player stands under the post";
                EXPECT_EQ(at.playerRight, at.postRight);
            } else {
                const json* e = EventOf(d, 0);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ((*e)["x"], c.x);
            }
        }
    }
    // The event written to tile 6 from tile 3 stands there in the frame after
    // the write.
    const fs::path game =
        WriteGame(Describe(json::array({walker}), json::array({Cmd(121, {9100000, 6, 0, 0})}), 20), "event");
    kitgfx::DecodedImage shot;
    Play(game, 2, "", &shot);
    ASSERT_EQ(shot.width, 320);
    auto drawnOn = [&](int tile) {
        int n = 0;
        for (int y = 5 * T; y < 6 * T; ++y)
            for (int x = tile * T; x < (tile + 1) * T; ++x)
                if ((shot.pixels[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)] & 255) != 10) ++n;
        return n;
    };
    EXPECT_GT(drawnOn(6), 0) << "the event is drawn on tile 6";
    EXPECT_EQ(drawnOn(3) + drawnOn(4) + drawnOn(5), 0) << "and nowhere on its way";
}

// An arrival page on the tile a position is written to runs as often as it
// does when the player is transferred there on the same map (at most once):
// the placement is not a walk over the tiles on the way.
TEST_F(CharacterPlacesE2E, AnArrivalPageWhereAPositionIsWrittenRunsAsForATransfer) {
    // V9 counts the runs of the page.
    const json mat = {{"id", 0}, {"name", "Mat"}, {"x", 30}, {"y", 1},
                      {"pages", {{{"start", 3}, {"commands", {Cmd(121, {V(9), 1, 0, 0x100})}}}}}};
    int runs[2] = {-1, -1};
    for (int transfer : {0, 1}) {
        SCOPED_TRACE(transfer ? "transfer" : "written");
        const json move = transfer ? Cmd(130, {-1, 30, 1, -1, 0, 0}) : Cmd(121, {9180000, 30, 0, 0});
        kitgfx::DecodedImage shot;
        const json d =
            Play(WriteGame(Describe(json::array({mat}), json::array({move}), 40), transfer ? "t" : "w"), 400, "", &shot);
        ASSERT_TRUE(d.contains("player")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["player"]["x"], 60);
        EXPECT_GT(PlayerPixels(shot), 0);
        runs[transfer] = d["normalVariables"][9].get<int>();
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_LE(runs[0], 1);
}

// A character walking a planned path (code 59, which never plans again) on a
// 12 x 8 map walled along row 3 but for column 11 is placed below the wall
// through its position variables while it walks: it plans its way again from
// where it stands and arrives (the old path's points led it into the wall for
// ever, and a player on a forced route could not be moved again). The same
// walk moved by the transfer command is the yardstick.
TEST_F(CharacterPlacesE2E, AWalkerPlacedThroughItsVariablesPlansItsPathAgain) {
    struct Case {
        const char* name;
        int target;  // 0: the event, -2: the player
        json move;
    };
    const Case cases[] = {
        {"event written", 0, Cmd(121, {9100001, 5, 0, 0})},
        {"event half tiles written", 0, Cmd(121, {9100003, 10, 0, 0})},
        {"event transferred", 0, Cmd(130, {0, 1, 5, -1, 0, 0})},
        {"player written", -2, Cmd(121, {9180001, 5, 0, 0})},
        {"player transferred", -2, Cmd(130, {-1, 1, 5, -1, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The walk's last step sets V7 once the point is reached.
        const json walk = {{"options", {0, 3, 3, 3, 3, 0}},
                           {"steps", {{{"code", 59}, {"args", {9, c.target == 0 ? 2 : 1}}},
                                      {{"code", 28}, {"args", {V(7), 1}}}}}};
        const json walker = {{"id", 0}, {"name", "Walker"}, {"x", 0}, {"y", 2},
                             {"pages", {{{"graphicName", "CharaChip/m.png"}, {"start", 0}}}}};
        json route = Cmd(201, {c.target});
        route["route"] = walk;
        json game = Describe(json::array({walker}), json::array({route, Cmd(180, {10}), c.move}), 12);
        WallAlongRow3(game);
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(game, std::string("walk") + std::to_string(&c - cases)), 900, "", &shot);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][7], 1) << "the walk ended at its point";
        if (c.target == 0) {
            const json* e = EventOf(d, 0);
            ASSERT_NE(e, nullptr) << d.dump();
            EXPECT_EQ((*e)["x"], 18);
            EXPECT_EQ((*e)["y"], 4);
        } else {
            EXPECT_EQ(d["player"]["x"], 18);
            EXPECT_EQ(d["player"]["y"], 2);
            EXPECT_GT(PlayerPixels(shot), 0);
        }
    }
}

// The player written to tile 30 of a 40-wide map, and a save written in the
// frame of that write while other work waits on him: a path he was walking
// (planned from his old place), a step under way on the other axis, followers
// walking behind him, an arrival page on his new tile about to start, and
// nothing at all for 200 frames between the write and the save. The game
// loaded from that save (live, and by a new run) goes on as the same game
// without the save and the load: he stands where he does there, with his
// followers, the camera on him (the last frame the same to the pixel, he is
// drawn across the middle of the screen) and the arrival page run as often.
TEST_F(CharacterPlacesE2E, ASaveInTheFrameOfAPlacementLoadsAsTheGameGoesOnWithoutIt) {
    auto route = [](const json& steps) {
        json r = Cmd(201, {-2});
        r["route"] = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", steps}};
        return r;
    };
    auto step = [](int code, json args = json::array()) { return json{{"code", code}, {"args", args}}; };
    // V7 is set by a route's last step, V9 counts the mat's runs. A route
    // that walks at speed 1 takes 32 frames a half-tile step: a write 5
    // frames into it meets him mid-step.
    const json slow = step(29, {1});
    const json done = step(28, {V(7), 1});
    const json mat = {{"id", 0}, {"name", "Mat"}, {"x", 31}, {"y", 1},
                      {"pages", {{{"start", 3}, {"commands", {Cmd(121, {V(9), 1, 0, 0x100})}}}}}};
    const json party = json::array({Cmd(270, {1, 2}, {"CharaChip/m.png"}), Cmd(270, {1, 3}, {"CharaChip/m.png"})});
    const struct {
        const char* name;
        json events;
        json before;  // the script up to the write (the route under way)
        json after;   // between the write and the save
        int x, y;     // where the player ends, half tiles
        bool party;
    } cases[] = {
        {"walking a planned path", json::array(),
         json::array({route({step(59, {20, 1}), done}), Cmd(180, {10})}), json::array(), 40, 2, false},
        {"mid-step on the other axis", json::array(),
         json::array({route({slow, step(0), step(0), step(0), done}), Cmd(180, {5})}), json::array(), 60, 5, false},
        {"followers walking behind", json::array(),
         json::array({route({slow, step(2), step(2), step(2), step(2), done}), Cmd(180, {40})}), json::array(),
         62, 2, true},
        {"an arrival page on the new tile", json::array({mat}),
         json::array({route({slow, step(2), step(2), step(2), done}), Cmd(180, {5})}), json::array(), 62, 2, false},
        {"standing still, saved 200 frames later", json::array(), json::array({Cmd(180, {10})}),
         json::array({Cmd(180, {200})}), 60, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("w") + std::to_string(&c - cases);
        auto script = [&](Reload reload) {
            json s = c.party ? party : json::array();
            for (const json& x : c.before) s.push_back(x);
            s.push_back(Cmd(121, {9180000, 30, 0, 0}));
            for (const json& x : c.after) s.push_back(x);
            if (reload != Reload::No) s.push_back(Save());
            // After the save: a loaded game holds 0.
            s.push_back(Cmd(121, {V(2), 1, 0, 0}));
            if (reload == Reload::Live) s.push_back(Cmd(180, {25})), s.push_back(Load());
            return s;
        };
        struct Run {
            json d;
            kitgfx::DecodedImage shot;
        } runs[3];
        for (Reload reload : {Reload::No, Reload::Live, Reload::Fresh}) {
            const int r = static_cast<int>(reload);
            SCOPED_TRACE(r);
            fs::path game = WriteGame(Describe(c.events, script(reload), 40), name + std::to_string(r));
            if (reload == Reload::Fresh) {
                kitgfx::DecodedImage shot;
                Play(game, 300, "", &shot);
                ASSERT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));
                const fs::path fresh = WriteGame(Describe(c.events, json::array({Load()}), 40), name + "fresh");
                fs::create_directories(fresh / "Save");
                fs::copy_file(game / "Save" / "SaveData01.sav", fresh / "Save" / "SaveData01.sav",
                              fs::copy_options::overwrite_existing);
                game = fresh;
            }
            runs[r].d = Play(game, 600, "", &runs[r].shot);
            const json& d = runs[r].d;
            ASSERT_TRUE(d.contains("player")) << d.dump();
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            EXPECT_EQ(d["normalVariables"][2], reload == Reload::No ? 1 : 0) << "the save was loaded";
            EXPECT_EQ(d["player"]["x"], c.x) << d["player"].dump();
            EXPECT_EQ(d["player"]["y"], c.y) << d["player"].dump();
            EXPECT_EQ(d["normalVariables"][9], c.events.empty() ? 0 : 1) << "the arrival page ran once";
            if (!c.before.empty() && c.before[0]["code"] == 201) EXPECT_EQ(d["normalVariables"][7], 1) << "the route ended";
            if (c.party) {
                ASSERT_GE(d["followers"].size(), 2u);
                for (int i = 0; i < 2; ++i) EXPECT_EQ(d["followers"][i]["y"], c.y) << i;
            }
            // The camera is on him: drawn across the middle of the screen.
            const Columns at = ColumnsOf(runs[r].shot);
            EXPECT_TRUE(at.playerLeft < 160 && at.playerRight >= 160) << at.playerLeft << ".." << at.playerRight;
        }
        for (int r : {1, 2}) {
            SCOPED_TRACE(r);
            const json &d = runs[r].d, &base = runs[0].d;
            if (!d.contains("player") || !base.contains("player")) continue;
            EXPECT_EQ(d["player"], base["player"]);
            EXPECT_EQ(d["followers"], base["followers"]);
            EXPECT_EQ(d["normalVariables"][9], base["normalVariables"][9]) << "the arrival page ran as often";
            EXPECT_LE(d["normalVariables"][9].get<int>(), 1);
            const kitgfx::DecodedImage &a = runs[r].shot, &b = runs[0].shot;
            ASSERT_EQ(a.pixels.size(), b.pixels.size());
            size_t differ = 0;
            for (size_t i = 0; i < a.pixels.size(); ++i) differ += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
            EXPECT_EQ(differ, 0u) << "the last frame is the same";
        }
    }
}

// The player steps up and down again by a route while a parallel common
// event writes his tile X (onto the column of a mat, an arrival page at tile
// (30, 1)) and saves in the same frame, 1 to 18 frames after the route began:
// across the frames of both steps, the write meets him mid-step, at a step's
// end, and standing, whichever comes first in the frame. A live load of each
// save ends as the same game without the save and the load: he stands on the
// mat, and the page ran as often (once when a step of his ended on it, never
// twice, and never for the placement alone).
TEST_F(CharacterPlacesE2E, AnArrivalPageAtThePlacementRunsAsWithoutTheSaveWhateverFrameItIsWrittenIn) {
    const json mat = {{"id", 0}, {"name", "Mat"}, {"x", 30}, {"y", 1},
                      {"pages", {{{"start", 3}, {"commands", {Cmd(121, {V(9), 1, 0, 0x100})}}}}}};
    json route = Cmd(201, {-2});
    route["route"] = {{"options", {0, 3, 3, 0, 0, 0}},
                      {"steps", {{{"code", 3}, {"args", json::array()}}, {{"code", 0}, {"args", json::array()}}}}};
    auto script = [&](int wait, bool reload) {
        json body = json::array({route, Cmd(180, {wait}), Cmd(121, {9180000, 30, 0, 0})});
        if (reload) body.push_back(Save());
        return RunOnceThenLoad(json::array({mat}), body, reload);
    };
    int ran = 0;
    for (int wait = 1; wait <= 18; ++wait) {
        SCOPED_TRACE(wait);
        json runs[2];
        kitgfx::DecodedImage shots[2];
        for (int reload : {0, 1}) {
            kitgfx::DecodedImage& shot = shots[reload];
            runs[reload] = Play(WriteGame(script(wait, reload), "a" + std::to_string(wait) + "_" + std::to_string(reload)),
                                150, "", &shot);
            const json& d = runs[reload];
            ASSERT_TRUE(d.contains("player")) << d.dump();
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            EXPECT_EQ(d["normalVariables"][2], reload ? 0 : 1) << "the save was loaded";
            EXPECT_EQ(d["player"]["x"], 60);
            EXPECT_EQ(d["player"]["y"], 2);
            const Columns at = ColumnsOf(shot);
            EXPECT_TRUE(at.playerLeft < 160 && at.playerRight >= 160) << at.playerLeft << ".." << at.playerRight;
        }
        EXPECT_EQ(runs[1]["normalVariables"][9], runs[0]["normalVariables"][9]) << "the page ran as often";
        EXPECT_LE(runs[0]["normalVariables"][9].get<int>(), 1);
        ran += runs[0]["normalVariables"][9].get<int>();
        ASSERT_EQ(shots[0].pixels.size(), shots[1].pixels.size());
        size_t differ = 0;
        for (size_t i = 0; i < shots[0].pixels.size(); ++i)
            differ += (shots[0].pixels[i] & 0xFFFFFF) != (shots[1].pixels[i] & 0xFFFFFF);
        EXPECT_EQ(differ, 0u) << "the last frame is the same";
    }
    EXPECT_GT(ran, 0) << "some writes met him before his step onto the mat ended";
}

// The player jumps left and back onto a mat (an arrival page at tile
// (30, 1)) by a route: a jump of a whole tile, of two half tiles with the
// step size at one half tile, and of three tiles; a parallel common event
// saves 0 to 32 frames after the route began, so across both jumps the save
// catches him in the air, landing, and standing. A live load of each save
// ends as the game without the load: the same last frame (the camera
// following him), and the page ran as often (a jump longer than a step came
// back standing on its field, the page lost and the camera left behind; a
// jump's rest walked on the ground passed the middle half tile and ran the
// page twice).
TEST_F(CharacterPlacesE2E, AJumpSavedInTheAirLandsAfterTheLoadAsWithoutIt) {
    const json mat = {{"id", 0}, {"name", "Mat"}, {"x", 30}, {"y", 1},
                      {"pages", {{{"start", 3}, {"commands", {Cmd(121, {V(9), 1, 0, 0x100})}}}}}};
    const struct {
        const char* name;
        bool halfSteps;
        int far;  // steps
    } jumps[] = {{"a whole tile", false, 1}, {"two half tiles", true, 2}, {"three tiles", false, 3}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.name);
        const bool halfSteps = jump.halfSteps;
        json steps = json::array();
        if (halfSteps) steps.push_back({{"code", 48}, {"args", json::array()}});
        steps.push_back({{"code", 21}, {"args", {-jump.far, 0}}});
        steps.push_back({{"code", 21}, {"args", {jump.far, 0}}});
        json route = Cmd(201, {-2});
        route["route"] = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", steps}};
        auto script = [&](int wait, bool reload) {
            // Placed on the mat first (a placement alone runs no page).
            json body = json::array({Cmd(121, {9180000, 30, 0, 0}), route});
            if (reload) body.push_back(Cmd(180, {wait})), body.push_back(Save());
            return RunOnceThenLoad(json::array({mat}), body, reload);
        };
        const std::string tag = "j" + std::to_string(halfSteps) + std::to_string(jump.far) + "_";
        kitgfx::DecodedImage plain;
        const json base = Play(WriteGame(script(0, false), tag + "plain"), 150, "", &plain);
        ASSERT_TRUE(base.contains("player")) << base.dump();
        ASSERT_EQ(base["normalVariables"][9], 1) << "the landing on the mat ran its page";
        for (int wait = 0; wait <= 32; wait += 4) {
            SCOPED_TRACE(wait);
            kitgfx::DecodedImage shot;
            const json d = Play(WriteGame(script(wait, true), tag + std::to_string(wait)), 150, "", &shot);
            ASSERT_TRUE(d.contains("player")) << d.dump();
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            EXPECT_EQ(d["normalVariables"][2], 0) << "the save was loaded";
            EXPECT_EQ(d["player"], base["player"]);
            EXPECT_EQ(d["normalVariables"][9], base["normalVariables"][9]) << "the page ran as often";
            ASSERT_EQ(shot.pixels.size(), plain.pixels.size());
            size_t differ = 0;
            for (size_t i = 0; i < shot.pixels.size(); ++i)
                differ += (shot.pixels[i] & 0xFFFFFF) != (plain.pixels[i] & 0xFFFFFF);
            EXPECT_EQ(differ, 0u) << "the last frame is the same";
        }
    }
}

// The player written to tile 30 of a 40-wide map 30 frames into the game,
// on a quiet map (nothing runs but the script that writes) and on a busy one
// (a parallel page counting and two walkers pacing along row 6): in the frame
// after the write and later he is drawn across the middle of the screen, at
// the same columns on both maps, and the pixels at his spot are the same.
TEST_F(CharacterPlacesE2E, ThePlayerPlacedOnAQuietMapIsCentredAsOnABusyOne) {
    const json pacing = {{"options", {1, 3, 3, 0, 0, 1}},
                         {"steps", {{{"code", 2}, {"args", json::array()}}, {{"code", 47}, {"args", {3}}},
                                    {{"code", 1}, {"args", json::array()}}, {{"code", 47}, {"args", {3}}}}}};
    const json counter = {{"id", 0}, {"name", "Counter"}, {"x", 0}, {"y", 7},
                          {"pages", {{{"start", 2}, {"commands", {Cmd(121, {V(11), 1, 0, 0x100}), Cmd(180, {1})}}}}}};
    auto walker = [&](int id, int x) {
        return json{{"id", id}, {"name", "Walker"}, {"x", x}, {"y", 6},
                    {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"route", pacing}}}}};
    };
    const json busy = json::array({counter, walker(1, 27), walker(2, 33)});
    const json script = json::array({Cmd(180, {30}), Cmd(121, {9180000, 30, 0, 0})});
    kitgfx::DecodedImage shots[2];
    for (int frames : {33, 34, 40, 120}) {
        SCOPED_TRACE(frames);
        Columns at[2];
        for (int b : {0, 1}) {
            SCOPED_TRACE(b ? "busy" : "quiet");
            const json d = Play(WriteGame(Describe(b ? busy : json::array(), script, 40), b ? "busy" : "quiet"), frames,
                                "", &shots[b]);
            ASSERT_TRUE(d.contains("player")) << d.dump();
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            EXPECT_EQ(d["player"]["x"], 60);
            if (b) EXPECT_GT(d["normalVariables"][11].get<int>(), 0) << "the parallel page runs";
            at[b] = ColumnsOf(shots[b]);
            EXPECT_TRUE(at[b].playerLeft < 160 && at[b].playerRight >= 160)
                << at[b].playerLeft << ".." << at[b].playerRight;
        }
        EXPECT_EQ(at[0].playerLeft, at[1].playerLeft);
        EXPECT_EQ(at[0].playerRight, at[1].playerRight);
        ASSERT_EQ(shots[0].pixels.size(), shots[1].pixels.size());
        // His spot: the columns he is drawn in, on the rows of his tile.
        size_t differ = 0, his = 0;
        for (int y = T; y < 2 * T; ++y)
            for (int x = std::max(at[0].playerLeft, 0); x <= at[0].playerRight && x < 320; ++x) {
                const size_t k = static_cast<size_t>(y) * 320 + static_cast<size_t>(x);
                differ += (shots[0].pixels[k] & 0xFFFFFF) != (shots[1].pixels[k] & 0xFFFFFF);
                his += (shots[0].pixels[k] & 255) == 200;
            }
        EXPECT_GT(his, 0u) << "he is drawn on his row";
        EXPECT_EQ(differ, 0u);
    }
}

// The player written 14 tiles along a 30-wide map with two followers: the
// party stands together where he was placed, as after a
// transfer (the followers stayed 14 tiles behind, off the screen, for good);
// a pixel offset the game gave the other axis stays (a write of X dropped the
// offset of Y too).
TEST_F(CharacterPlacesE2E, ThePlayerPlacedThroughHisVariablesTakesHisPartyAndKeepsTheOtherAxis) {
    json script = json::array({Cmd(270, {1, 2}, {"CharaChip/m.png"}), Cmd(270, {1, 3}, {"CharaChip/m.png"}),
                               Cmd(180, {20}), Cmd(121, {9180008, 10, 0, 0}), Cmd(180, {2}),
                               Cmd(121, {V(4), 9180008, 0, 0}), Cmd(121, {9180000, 15, 0, 0}),
                               Cmd(121, {V(5), 9180008, 0, 0})});
    kitgfx::DecodedImage shot;
    const json d = Play(WriteGame(Describe(json::array(), script, 30), "party"), 120, "", &shot);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    ASSERT_TRUE(d.contains("followers")) << d.dump();
    EXPECT_EQ(d["player"]["x"], 30);
    ASSERT_GE(d["followers"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d["followers"][i]["x"], 30) << i;
        EXPECT_EQ(d["followers"][i]["y"], d["player"]["y"]) << i;
    }
    EXPECT_GT(PlayerPixels(shot), 0);
    EXPECT_NE(d["normalVariables"][4], 0) << "the pixel offset was given";
    EXPECT_EQ(d["normalVariables"][5], d["normalVariables"][4]) << "and kept by the write of X";
}

// A copy made of a template walking a planned path (code 59, which never plans
// again) on a 12 x 8 map walled along row 3 but for column 11: the copy, made
// below the wall, plans its own way from its own place through the gap (the
// template's points led it into the wall for ever).
TEST_F(CharacterPlacesE2E, ACopyOfAWalkingTemplatePlansItsOwnPath) {
    {
        SCOPED_TRACE("a copy of a template walking a path");
        const json walk = {{"options", {1, 3, 3, 0, 0, 0}}, {"steps", {{{"code", 59}, {"args", {6, 1}}}}}};
        const json walker = {{"id", 0}, {"name", "Walker"}, {"x", 0}, {"y", 2},
                             {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"route", walk}}}}};
        json game = Describe(json::array({walker}),
                             json::array({Cmd(180, {12}), Hidden("<<MAKE_EVENT_X=2/Y=5/ID=9/COPY=0>>")}), 12);
        WallAlongRow3(game);
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(game, "path"), 600, "", &shot);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        const json* copy = EventOf(d, 9);
        ASSERT_NE(copy, nullptr) << d.dump();
        EXPECT_LE((*copy)["y"].get<int>(), 4) << "the copy came round above the wall: " << copy->dump();
        EXPECT_GE((*copy)["x"].get<int>(), 10) << copy->dump();
    }
}

// A copy made by its template while the template is talked to (and so turned
// toward the player): the copy faces as the template did before the talk, and
// is turned toward the player when it is talked to in its turn.
TEST_F(CharacterPlacesE2E, ACopyMadeDuringItsTemplatesTalkFacesAsThePageDoes) {
    // The template faces left; the player steps half a tile left and down to
    // stand above it and talks to it (so it turns up), and it makes its copy
    // at tile (4, 4).
    const json page = {{"graphicName", "CharaChip/k.png"},
                       {"start", 0},
                       {"display", {4, 1, 255, 0}},
                       {"commands", {Hidden("<<MAKE_EVENT_X=4/Y=4/ID=9/COPY=-1>>"), Cmd(180, {5})}}};
    const json npc = {{"id", 0}, {"name", "Npc"}, {"x", 1}, {"y", 2}, {"pages", {page}}};
    const fs::path game = WriteGame(Describe(json::array({npc}), json::array(), 10), "talk");
    kitgfx::DecodedImage shot;
    const json d = Play(game, 70, "20 key Left\n30 key Down\n40-42 key Z\n", &shot);
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    const json* copy = EventOf(d, 9);
    ASSERT_NE(copy, nullptr) << d.dump();
    EXPECT_EQ((*copy)["direction"], 4) << "the copy faces as the page does: " << copy->dump();
    // Drawn: the copy shows the same cell of the sheet as its template, which
    // faces left again after its run.
    ASSERT_EQ(shot.width, 320);
    auto at = [&](int tx, int ty) {
        return shot.pixels[static_cast<size_t>(ty * T + T / 2) * 320 + static_cast<size_t>(tx * T + T / 2)] & 0xFFFFFF;
    };
    EXPECT_EQ(at(4, 4), at(1, 2));
    EXPECT_EQ(at(1, 2) & 255, 200u) << "the template is drawn there";
}

// A page route whose step writes its own event's direction or shadow value
// (the event's information through the calling-event addresses) refreshes the
// event; when that applies another page, the new page's route runs from its
// first step.
TEST_F(CharacterPlacesE2E, ARouteThatAppliesItsEventsNextPageStartsThatPagesRouteAtItsFirstStep) {
    for (int field : {6, 5}) {
        SCOPED_TRACE(field);
        const json first = {{"options", {1, 3, 3, 0, 0, 0}},
                            {"steps", {{{"code", 28}, {"args", {V(1), 1}}},
                                       {{"code", 28}, {"args", {9190000 + field, 4}}},
                                       {{"code", 47}, {"args", {1000}}}}}};
        const json second = {{"options", {1, 3, 3, 0, 0, 0}},
                             {"steps", {{{"code", 28}, {"args", {V(2), 1}}},
                                        {{"code", 28}, {"args", {V(3), 1}}},
                                        {{"code", 47}, {"args", {1000}}}}}};
        const json v1is1 = {{{"op", 2}, {"var", V(1)}, {"value", 1}, {"used", 1}}};
        const json walker = {{"id", 0}, {"name", "Walker"}, {"x", 3}, {"y", 5},
                             {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"route", first}},
                                        {{"graphicName", "CharaChip/a.png"},
                                         {"start", 0},
                                         {"route", second},
                                         {"conditions", v1is1}}}}};
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(Describe(json::array({walker}), json::array(), 10),
                                      "route" + std::to_string(field)),
                            30, "", &shot);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][1], 1);
        EXPECT_EQ(d["normalVariables"][2], 1) << "the second page's first step ran";
        EXPECT_EQ(d["normalVariables"][3], 1);
        const json* e = EventOf(d, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ((*e)["page"], 1);
    }
}

// The party on a 12 x 8 map that loops (the map table's Loop item: 1
// across, 2 up and down): the player walks over the seam with the camera
// (drawn in the middle of the screen on the far side), talks to and touches
// events across the seams, and a follower wraps with it; and a forced route
// on an event parks its repeating page route and hands it back when it ends.
TEST_F(CharacterPlacesE2E, ThePartyOnALoopingMapAndAForcedRouteOverAPageRoute) {
    const json setFlag = Cmd(121, {V(1), 1, 0, 0});
    const json counting = {{"options", {1, 3, 3, 0, 0, 1}},
                           {"steps", {{{"code", 55}, {"args", {V(5), 1}}}, {{"code", 47}, {"args", {5}}}}}};
    const struct {
        const char* name;
        int loop;
        json events;
        json script;
        const char* input;
        int frames;
        int flag;       // V1 at the end
        int playerX;    // half tiles, -1: not checked
        int playerY;
        bool follower;  // a follower walks two half steps behind, over the seam
        bool centred;   // the player is drawn across the screen's middle
    } cases[] = {
        {"walking left over the seam", 1, json::array(), json::array(), "20-100 key Left\n", 120, 0, 15, 2, true,
         true},
        {"talking to an event across the seam", 1,
         json::array({{{"id", 0}, {"name", "Far"}, {"x", 11}, {"y", 1},
                       {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"commands", {setFlag}}}}}}}),
         json::array(), "20-50 key Left\n60-62 key Z\n", 90, 1, 0, 2, false, false},
        {"touching an event across the seam up", 2,
         json::array({{{"id", 0}, {"name", "Low"}, {"x", 1}, {"y", 7},
                       {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 4}, {"commands", {setFlag}}}}}}}),
         json::array(), "20-50 key Up\n", 90, 1, 2, 15, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json script = c.script;
        if (c.follower) script.push_back(Cmd(270, {1, 2}, {"CharaChip/a.png"}));
        json game = Describe(c.events, script, 12);
        game["databases"]["system"]["types"][0] = {
            {"name", "Maps"},
            {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}}, {{"name", "BGS"}}, {{"name", "Loop"}}}},
            {"data", {{{"name", "m"}, {"values", {"MapData/Map000.mps", -1, -1, c.loop}}}}}};
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(game, std::string("loop") + std::to_string(&c - cases)), c.frames, c.input, &shot);
        ASSERT_TRUE(d.contains("player")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][1], c.flag);
        if (c.playerX >= 0) EXPECT_EQ(d["player"]["x"], c.playerX) << d["player"].dump();
        EXPECT_EQ(d["player"]["y"], c.playerY) << d["player"].dump();
        ASSERT_EQ(shot.width, 320);
        int left = 320, right = -1;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < 320; ++x)
                if ((shot.pixels[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)] & 255) == 200) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "the player is drawn";
        if (c.centred) EXPECT_TRUE(left < 160 && right >= 160) << left << ".." << right;
        if (c.follower) {
            const json& f = d["followers"][0];
            EXPECT_EQ(f["y"], d["player"]["y"]);
            EXPECT_EQ(f["x"].get<int>(), (d["player"]["x"].get<int>() + 2) % 24) << f.dump();
        }
    }
    {
        SCOPED_TRACE("a forced route over a repeating page route");
        const json forced = {{"options", {0, 3, 3, 0, 0, 0}},
                             {"steps", {{{"code", 28}, {"args", {V(6), 1}}}, {{"code", 47}, {"args", {30}}}}}};
        const json counter = {{"id", 0}, {"name", "Counter"}, {"x", 5}, {"y", 5},
                              {"pages", {{{"graphicName", "CharaChip/a.png"}, {"start", 0}, {"route", counting}}}}};
        // V7 := V5 when the forced route is set, V8 := V5 when it has ended.
        const json script = json::array(
            {Cmd(180, {20}), {{"code", 201}, {"args", {0}}, {"strings", json::array()}, {"route", forced}},
             Cmd(121, {V(7), V(5), 0, 0}), Cmd(180, {36}), Cmd(121, {V(8), V(5), 0, 0})});
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(Describe(json::array({counter}), script, 12), "forced"), 150, "", &shot);
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        const json& v = d["normalVariables"];
        EXPECT_EQ(v[6], 1) << "the forced route ran";
        EXPECT_GT(v[7].get<int>(), 0) << "the page route counted before";
        EXPECT_EQ(v[8], v[7]) << "and was parked while the forced route ran";
        EXPECT_GT(v[5].get<int>(), v[8].get<int>() + 5) << "and counts again once it has ended";
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
