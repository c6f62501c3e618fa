// End to end: a map event's start that was asked for and not yet taken by the
// main interpreter when a save is written (211 with a map event followed by a
// save in the same list or by a parallel map event's save; the decide key, and
// in games of data version 230 or lower an arrival, read after the
// interpreters and saved by a parallel map event in the next frame, before the
// main interpreter takes the start). Each case is played three ways and judged
// against the play without a load: the event runs once, the picture it shows is
// drawn, the player stands where he does without the load.
// - no load: the game runs on after the save;
// - live load: the game loads that save once after the event's run;
// - fresh load: a new run of the game whose first script only loads the save
//   the first play wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int kFrameCounter = 9000028;
constexpr int kSlot = 1;
constexpr int kFrames = 120;

json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }
json Add(int target, int value) { return Cmd(121, {target, value, 0, 0x100}); }
json Wait(int frames) { return Cmd(180, {frames}); }
// The commands of `body` (indent 1) run when V `var` equals `value`.
json IfEqual(int var, int value, const json& body) {
    json out = json::array({Cmd(111, {1, V(var), value, 0x12}), Cmd(401, {1})});
    for (json c : body) {
        c["indent"] = c.value("indent", 0) + 1;
        out.push_back(c);
    }
    out.push_back(Cmd(0, json::array(), json::array(), 1));
    out.push_back(Cmd(499, json::array()));
    return out;
}
json Concat(std::initializer_list<json> parts) {
    json out = json::array();
    for (const json& p : parts)
        for (const json& c : p) out.push_back(c);
    return out;
}

enum class Trigger { kReserveThenSave, kReserveMapSaver, kDecideKey, kArrival };
enum class Way { kNoLoad, kLiveLoad, kFreshLoad };

struct Case {
    const char* name;
    Trigger trigger;
    int dataVersion;
};

// The target (event 5) adds 1 to V30, notes the frame it started in (V31) and
// shows a green square at (0, 200). In the live play it then writes V36 = 1
// into the save (so that the loaded game does not load again) and loads it.
// The saver (parallel map event 6) saves every frame while V3 is 1 and the
// target has not run, noting the frame in V32: its last save is the one of
// the frame the target started in, written before the main interpreter took
// the start.
json Describe(const Case& c, Way play) {
    const bool saverOn = c.trigger != Trigger::kReserveThenSave;
    const json target = Concat({
        json::array({Add(V(30), 1), Cmd(121, {V(31), kFrameCounter, 0, 0}),
                     Cmd(150, {0, 2, 0, 1, 1, 1, 255, 0, 200, 100, 0, 0, 6579300, 0}, {"Picture/g.png"})}),
        IfEqual(36, 0, json::array({Set(V(37), 1), Cmd(222, {V(37), kSlot, V(36)}), Cmd(220, {1, kSlot})})),
    });
    const json saver = Concat({IfEqual(3, 1, IfEqual(30, 0, json::array({Cmd(121, {V(32), kFrameCounter, 0, 0}),
                                                                          Cmd(220, {0, kSlot})})))});
    json script = json::array({Set(V(0), 1)});
    if (saverOn) script.push_back(Set(V(3), 1));
    // The live play loads from the target's own list (the reservation cases
    // from the script's end, after the target has run).
    const bool targetLoads = play == Way::kLiveLoad && (c.trigger == Trigger::kDecideKey || c.trigger == Trigger::kArrival);
    if (!targetLoads) script.push_back(Set(V(36), 1));
    if (c.trigger == Trigger::kReserveThenSave || c.trigger == Trigger::kReserveMapSaver) {
        script.push_back(Wait(5));
        script.push_back(Cmd(211, {5}));
        if (c.trigger == Trigger::kReserveThenSave) script.push_back(Cmd(220, {0, kSlot}));
        script.push_back(Wait(40));
        if (play == Way::kLiveLoad) script.push_back(Cmd(220, {1, kSlot}));
    }
    if (play == Way::kFreshLoad) script = json::array({Set(V(0), 1), Cmd(220, {1, kSlot})});

    const bool arrival = c.trigger == Trigger::kArrival;
    json targetPage = {{"start", arrival ? 3 : 0}, {"commands", target}};
    if (!arrival) targetPage["graphicName"] = "CharaChip/k.png";
    e2e::OneMapGame g;
    g.width = 20;
    g.height = 15;
    g.bytes = {{"8", 1}};  // steps of a whole tile
    g.events = json::array({
        // Below the player (who faces it), or one tile to his right.
        {{"id", 5}, {"name", "Target"}, {"x", arrival ? 2 : 1}, {"y", arrival ? 1 : 2}, {"pages", {targetPage}}},
        {{"id", 6}, {"name", "Saver"}, {"x", 10}, {"y", 10}, {"pages", {{{"start", 2}, {"commands", saver}}}}},
    });
    g.commonEvents = json::array({e2e::RunOnceScript(script)});
    g.moreImages = json::array({e2e::SolidImage("Data/Picture/g.png", {0, 200, 0})});
    json d = e2e::Describe(g);
    d["basic"]["dataVersion"] = c.dataVersion;
    return d;
}

// What the player presses: the decide key while facing the target, or a
// right step onto it; nothing in a run that only loads.
std::string InputOf(const Case& c, Way play) {
    if (play == Way::kFreshLoad) return "";
    if (c.trigger == Trigger::kDecideKey) return "20-21 key Z\n";
    if (c.trigger == Trigger::kArrival) return "20-21 key Right\n";
    return "";
}

class EventStartsSaveE2E : public e2e::PlayerTest {
protected:
    json PlayGame(const fs::path& game, const std::string& input, kitgfx::DecodedImage* shot) {
        const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
        fs::remove(dump);
        fs::remove(png);
        std::ofstream(in) << "zelk-input 1\n" << input;
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames " + std::to_string(kFrames) + " --input '" + in.string() +
                               "' --screenshot '" + png.string() + "' --dump-state '" + dump.string() + "' '" +
                               game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
        const json d = e2e::ReadJsonFile(dump);
        return d.is_discarded() ? json::object() : d;
    }
};

uint32_t PixelAt(const kitgfx::DecodedImage& shot, int x, int y) {
    const size_t i = static_cast<size_t>(y) * shot.width + static_cast<size_t>(x);
    return i < shot.pixels.size() ? shot.pixels[i] & 0xFFFFFF : 0;
}

// A start asked for before the save and taken after it runs once after a
// live load and after a fresh one, as it does without the load.
TEST_F(EventStartsSaveE2E, AStartAskedForBeforeASaveRunsOnceAfterItsLoad) {
    const Case cases[] = {
        {"211, then a save in the same list", Trigger::kReserveThenSave, 358},
        {"211, a parallel map event saving in the frames after it", Trigger::kReserveMapSaver, 358},
        {"decide key, a parallel map event saving in the next frame", Trigger::kDecideKey, 358},
        {"decide key in the old order", Trigger::kDecideKey, 230},
        {"arrival in the old order, a parallel map event saving in the next frame", Trigger::kArrival, 230},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path noLoadGame;
        json noLoad;
        for (Way play : {Way::kNoLoad, Way::kLiveLoad, Way::kFreshLoad}) {
            SCOPED_TRACE(play == Way::kNoLoad ? "no load" : play == Way::kLiveLoad ? "live load" : "fresh load");
            const fs::path game = WriteGame(Describe(c, play), "game" + std::to_string(n++));
            if (play == Way::kNoLoad) noLoadGame = game;
            if (play == Way::kFreshLoad) {
                ASSERT_TRUE(fs::exists(noLoadGame / "Save"));
                fs::copy(noLoadGame / "Save", game / "Save", fs::copy_options::recursive);
            }
            kitgfx::DecodedImage shot;
            const json d = PlayGame(game, InputOf(c, play), &shot);
            ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
            const json& v = d["normalVariables"];
            EXPECT_EQ(v.at(30), 1) << "the target ran once since the game or the load began";
            EXPECT_EQ(v.at(36), 1) << "the live play loaded once";
            EXPECT_EQ(PixelAt(shot, 10, 210), 0x00C800u) << "the target's picture";
            EXPECT_EQ(d["errorLog"], json::array());
            if (play == Way::kNoLoad) {
                noLoad = d;
                if (c.trigger != Trigger::kReserveThenSave) {
                    EXPECT_EQ(v.at(32), v.at(31)) << "the last save was written in the frame the target started in";
                }
            } else {
                EXPECT_EQ(d["player"], noLoad["player"]);
            }
        }
    }
}

}  // namespace
}  // namespace ZELK_TEST_FILE
