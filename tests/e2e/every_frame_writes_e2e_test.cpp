// End to end: values a parallel event reads and writes back on every frame
// (keeping them as they are) change nothing the player sees: the map's scroll
// while the camera follows a slow walk, and an empty move route sent to an
// event walking its page's route (with waits, a path step, and a talk it
// turns back from). Each game is played with and without the writer and
// compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json Cmd(int code, json args) { return {{"code", code}, {"args", args}, {"strings", json::array()}}; }
json Step(int code, json args = json::array()) { return {{"code", code}, {"args", args}}; }
// A move route of `steps` for the character `who` (-2 the player), not waited for.
json Route(int who, json steps) {
    json r = Cmd(201, {who});
    r["route"] = {{"options", {0, 3, 3, 0, 0, 0}}, {"steps", steps}};
    return r;
}

// A map of `width` x 8 tiles of 32 pixels on a 320 x 240 screen; the player
// (blue 200) at (1, 1); the script runs once at the start, the writer (when
// given) on every frame.
json Game(int width, const json& script, const json& writer, const json& events) {
    json ground = json::array();
    for (int y = 0; y < 8; ++y) ground.push_back(std::vector<int>(static_cast<size_t>(width), 0));
    json commons = json::array({{{"name", "Script"},
                                 {"startKind", 1},
                                 {"conditionVar", 2000000},
                                 {"comparison", 2},
                                 {"conditionValue", 0},
                                 {"commands", json::array()}}});
    json& list = commons[0]["commands"];
    list.push_back(Cmd(121, {2000000, 1, 0, 0}));
    list.push_back({{"code", 270}, {"args", {2, 1}}, {"strings", {"CharaChip/k.png"}}});
    for (const json& c : script) list.push_back(c);
    if (!writer.empty()) commons.push_back({{"name", "Writer"}, {"startKind", 3}, {"commands", writer}});
    const auto chips = [](const char* file, int blue) {
        return json{{"file", file},           {"style", "chips"},     {"sheetKind", 0},
                    {"directions", 4},        {"cellWidth", 32},      {"cellHeight", 32},
                    {"colors", json::array({{0, 0, blue}})}};
    };
    return {{"basic",
             {{"title", "Writes"},
              {"dataVersion", 358},
              {"screenWidth", 320},
              {"screenHeight", 240},
              {"bytes", {{"36", 3}}},
              {"start", {{"map", 0}, {"x", 1}, {"y", 1}, {"direction", 2}}}}},
            {"commonEvents", commons},
            {"tilesets", {{"format", 4}, {"sets", {{{"name", "A"}, {"images", {"MapChip/chips.png"}}, {"flags", std::vector<int>(48, 0)}}}}}},
            {"maps",
             {{{"id", 0}, {"width", width}, {"height", 8}, {"tileset", 0}, {"layerCount", 3},
               {"layers", json::array({ground})}, {"events", events}}}},
            {"images",
             {{{"file", "Data/MapChip/chips.png"}, {"style", "chips"}, {"columns", 8}, {"rows", 2},
               {"cellWidth", 32}, {"cellHeight", 32}, {"colors", json::array({{0, 0, 10}})}},
              chips("Data/CharaChip/k.png", 200), chips("Data/CharaChip/w.png", 120)}}};
}

class EveryFrameWritesE2E : public e2e::PlayerTest {
protected:
    // The game's state dump after `frames` frames with the input script lines `input`.
    json Play(const json& description, const std::string& name, int frames, const std::string& input) {
        const fs::path game = WriteGame(description, name);
        std::ofstream(work / "input.txt") << "zelk-input 1\n" << input;
        const fs::path dump = work / (name + ".json");
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --input '" +
                               (work / "input.txt").string() + "' --dump-state '" + dump.string() + "' '" +
                               game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        return e2e::ReadJsonFile(dump);
    }
};

}  // namespace

TEST_F(EveryFrameWritesE2E, AValueWrittenBackOnEveryFrameChangesNothing) {
    // The player walks 12 half tiles right at speed 1 (under a pixel a frame);
    // the camera follows him across a map wider than the screen.
    json walk = json::array({Step(29, {1})});
    for (int i = 0; i < 12; ++i) walk.push_back(Step(2));
    // An event walks its page's route: right, right, left, left, for ever.
    const json walker = json::array(
        {{{"id", 1},
          {"name", "Walker"},
          {"x", 4},
          {"y", 5},
          {"pages",
           {{{"graphicName", "CharaChip/w.png"},
             {"start", 0},
             {"route", {{"options", {1, 3, 3, 3, 0, 1}}, {"steps", {Step(2), Step(2), Step(1), Step(1)}}}}}}}}});
    // An event walks right, waits, walks back, waits, then takes paths to two
    // tiles with a wait between, for ever.
    json paced = walker;
    paced[0]["pages"][0]["route"]["steps"] = {Step(2), Step(47, {30}), Step(1), Step(47, {30}), Step(59, {12, 3}),
                                               Step(47, {20}), Step(59, {4, 5})};
    // A character to the player's right whom he talks to: it faces him while
    // its message shows and turns back once it closes.
    const json talker = json::array(
        {{{"id", 2},
          {"name", "Talker"},
          {"x", 2},
          {"y", 1},
          {"pages",
           {{{"graphicName", "CharaChip/w.png"},
             {"start", 0},
             {"commands", {{{"code", 101}, {"args", json::array()}, {"strings", {"Hi"}}}}}}}}}});
    struct Case {
        const char* what;
        int width;
        json script, writer, events;
        int frames;
        std::string input;
    };
    const Case cases[] = {
        {"the map's scroll across (104)", 60, json::array({Route(-2, walk)}),
         json::array({Cmd(121, {9000104, 9000104, 0, 0})}), json::array(), 450, ""},
        {"an empty move route sent to the walking event", 20, json::array(), json::array({Route(1, json::array())}),
         walker, 200, ""},
        {"an empty move route sent to an event that waits and takes paths", 20, json::array(),
         json::array({Route(1, json::array())}), paced, 400, ""},
        {"an empty move route sent to the character talked to", 20, json::array(),
         json::array({Route(2, json::array())}), talker, 90, "5 key Right\n20 key Z\n60 key Z\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json plain =
            Play(Game(c.width, c.script, json::array(), c.events), "plain" + std::to_string(n), c.frames, c.input);
        const json written =
            Play(Game(c.width, c.script, c.writer, c.events), "written" + std::to_string(n), c.frames, c.input);
        ++n;
        ASSERT_TRUE(plain.contains("systemVariables") && written.contains("systemVariables"));
        EXPECT_EQ(written["player"], plain["player"]);
        EXPECT_EQ(written["events"], plain["events"]);
        for (int v : {104, 105})
            EXPECT_EQ(written["systemVariables"][v], plain["systemVariables"][v]) << "system variable " << v;
    }
}

}  // namespace ZELK_TEST_FILE
