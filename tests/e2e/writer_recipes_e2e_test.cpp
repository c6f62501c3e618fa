// The recipes of docs/gamewriter.md played as written (tests/data/lantern_game.json):
// a choice whose cancel key has a case of its own, a sound effect started
// after a delay, a picture that frames the message text, a save and a load,
// and the player's half-tile and whole-tile steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

json Lantern() { return e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "lantern_game.json"); }

// Seconds from the start of the recorded sound to its first loud sample; -1 when silent.
double FirstSound(const fs::path& wavPath) {
    std::ifstream in(wavPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string wav = s.str();
    const size_t data = wav.find("data");
    if (data == std::string::npos || wav.size() < 36) return -2;
    const int channels = static_cast<uint8_t>(wav[22]);
    const int rate = static_cast<uint8_t>(wav[24]) | static_cast<uint8_t>(wav[25]) << 8 |
                     static_cast<uint8_t>(wav[26]) << 16;
    for (size_t i = data + 8; i + 1 < wav.size(); i += 2) {
        const int sample = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
        if (std::abs(sample) > 1000) return static_cast<double>((i - data - 8) / 2 / channels) / rate;
    }
    return -1;
}

// Root mean square of the recorded samples from `from` to `to` seconds (0..32767).
double Loudness(const fs::path& wavPath, double from, double to) {
    std::ifstream in(wavPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string wav = s.str();
    const size_t data = wav.find("data");
    if (data == std::string::npos || wav.size() < 36) return -1;
    const int channels = static_cast<uint8_t>(wav[22]);
    const int rate = static_cast<uint8_t>(wav[24]) | static_cast<uint8_t>(wav[25]) << 8 |
                     static_cast<uint8_t>(wav[26]) << 16;
    const size_t begin = data + 8 + static_cast<size_t>(from * rate) * channels * 2;
    const size_t end = std::min(wav.size(), data + 8 + static_cast<size_t>(to * rate) * channels * 2);
    double sum = 0;
    size_t n = 0;
    for (size_t i = begin; i + 1 < end; i += 2, ++n) {
        const double sample = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | static_cast<uint8_t>(wav[i + 1]) << 8);
        sum += sample * sample;
    }
    return n == 0 ? -1 : std::sqrt(sum / static_cast<double>(n));
}

class WriterRecipesE2E : public e2e::PlayerTest {};

TEST_F(WriterRecipesE2E, TheChoiceCancelCaseTheDelayedSoundAndTheLoad) {
    const json description = Lantern();
    ASSERT_TRUE(description.is_object());
    const fs::path game = WriteGame(description);
    struct Case {
        const char* input;  // at update 35 the choices are open
        int choice;         // V1: 1 Yes, 2 No, 3 cancelled
        bool rings;         // Yes rings the SE 30 frames later
    };
    const Case cases[] = {
        {"35 key Z\n", 1, true},
        {"33 key Down\n35 key Z\n", 2, false},
        {"35 key X\n", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        fs::remove_all(game / "Save");
        const fs::path in = work / "input.txt", dump = work / "state.json", wav = work / "sound.wav";
        std::ofstream(in) << "zelk-input 1\n" << c.input;
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --error-box end --frames 150 --input '" + in.string() +
                                                      "' --dump-state '" + dump.string() + "' --audio-out '" +
                                                      wav.string() + "' '" + game.string() + "'",
                                                  work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json d = e2e::ReadJsonFile(dump);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][1], c.choice);
        EXPECT_EQ(d["normalVariables"][2], 42) << "saved with 42, set to 99, loaded";
        EXPECT_EQ(d["errorLog"], json::array());
        EXPECT_TRUE(fs::exists(game / "Save" / "SaveData01.sav"));
        const double ring = FirstSound(wav);
        if (c.rings) {
            // Chosen in update 35; the sound waits 30 frames (65 / 60 s).
            EXPECT_GT(ring, 1.0);
            EXPECT_LT(ring, 1.3);
        } else {
            EXPECT_EQ(ring, -1);
        }
    }
}

TEST_F(WriterRecipesE2E, APictureFramesTheMessageText) {
    const fs::path game = WriteGame(Lantern());
    kitgfx::DecodedImage shot;
    PlayWithScreenshot(game, 30, &shot);
    ASSERT_EQ(shot.width, 640);
    auto rgb = [&](int x, int y) {
        const uint32_t p = shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + x];
        return std::array<int, 3>{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    };
    // The panel (0, 0, 60 at alpha 200 over black) from (8, 290), 624 x 90.
    EXPECT_EQ(rgb(8, 290), (std::array<int, 3>{0, 0, 47}));
    EXPECT_EQ(rgb(631, 379), (std::array<int, 3>{0, 0, 47}));
    EXPECT_EQ(rgb(7, 290), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb(632, 380), (std::array<int, 3>{0, 0, 0}));
    // The text on it.
    bool white = false;
    for (int y = 300; y < 330; ++y)
        for (int x = 16; x < 120; ++x) {
            const auto c = rgb(x, y);
            white = white || (c[0] > 240 && c[1] > 240 && c[2] > 240);
        }
    EXPECT_TRUE(white);
}

TEST_F(WriterRecipesE2E, ATapMovesHalfATileAndAWholeTileStepIsAHoldOrASetting) {
    json description = Lantern();
    ASSERT_TRUE(description.is_object());
    const fs::path halfSteps = WriteGame(description, "half");
    description["basic"]["bytes"] = {{"8", 1}};
    const fs::path wholeSteps = WriteGame(description, "whole");
    struct Case {
        const fs::path* game;
        const char* keys;
        int x;  // half tiles; the player starts on tile (2, 2)
    };
    const Case cases[] = {
        {&halfSteps, "120 key Right\n", 5},       {&halfSteps, "120-127 key Right\n", 5},
        {&halfSteps, "120-128 key Right\n", 6},   {&halfSteps, "120-135 key Right\n", 6},
        {&wholeSteps, "120 key Right\n", 6},      {&wholeSteps, "120-135 key Right\n", 6},
        {&wholeSteps, "120-136 key Right\n", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game->filename().string() + ": " + c.keys);
        const json d = RunWithInput(*c.game, 200, std::string("35 key X\n") + c.keys);
        ASSERT_TRUE(d.contains("player")) << d.dump();
        EXPECT_EQ(d["player"]["x"], c.x);
        EXPECT_EQ(d["player"]["y"], 4);
    }
}

// "Movement": a character with a graphic blocks the player on its own
// half-tile row (columns within half a tile); half a row off, the player walks
// past it, unless one of them is tall and so covers the half row above it:
// the player with setting byte 9 = 1, an event by bit 5 (32) of its page's
// route option byte 4. The player starts at half tiles (2, 2) and walks
// right; the event stands at tile (4, 1), half tiles (8, 2), or with bit 6
// (64) at tile (4, 2) half a tile higher, half tiles (8, 3).
TEST_F(WriterRecipesE2E, CharactersBlockOnTheirRowAndTallOnesHalfARowMore) {
    struct Case {
        const char* what;
        bool tallPlayer;
        int eventBits;      // route option byte 4 of the event's page
        const char* down;   // taps of Down before the walk
        int x, y;           // where the walk ends, half tiles
    };
    const Case cases[] = {
        {"same row", false, 0, "", 6, 2},
        {"half a row below", false, 0, "20 key Down\n", 13, 3},
        {"half a row below, tall player", true, 0, "20 key Down\n", 6, 3},
        {"a row below, tall player", true, 0, "20 key Down\n30 key Down\n", 13, 4},
        {"passing through", false, 8, "", 13, 2},
        {"event half a row lower", false, 64, "", 13, 2},
        {"tall event half a row lower", false, 64 | 32, "", 6, 2},
        {"tall event half a row higher", false, 32, "20 key Down\n", 13, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::OneMapGame g;
        g.events = json::array({{{"id", 1},
                                 {"x", 4},
                                 {"y", (c.eventBits & 64) ? 2 : 1},
                                 {"pages",
                                  {{{"graphicName", "CharaChip/k.png"},
                                    {"route", {{"options", {0, 3, 3, 3, c.eventBits, 0}}, {"steps", json::array()}}}}}}}});
        if (c.tallPlayer) g.bytes = {{"9", 1}};
        const fs::path game = WriteGame(e2e::Describe(g), "blocked");
        const json d = RunWithInput(game, 140, std::string(c.down) + "40-120 key Right\n");
        ASSERT_TRUE(d.contains("player")) << d.dump();
        EXPECT_EQ(d["player"]["x"], c.x);
        EXPECT_EQ(d["player"]["y"], c.y);
        fs::remove_all(game);
    }
}

// "Movement" with an event as the one that moves: event 1 walks right along
// half row 4 from half tile 2 (a route of steps Right, repeated) on a map 20
// half tiles wide, so it stops at 8 before something that stands at half
// column 10, and at 18 (the map's edge) when nothing stops it. The other
// character is put in place first by a transfer in half tiles: event 2, or
// the player. Events block one another whether they show a graphic or not;
// the player blocks only an event that shows one.
TEST_F(WriterRecipesE2E, AnEventsStepIsBlockedByEventsOfEveryKindAndByThePlayerOnlyWhenItShows) {
    struct Case {
        const char* what;
        bool moverShows;    // event 1 has a graphic
        int moverBits;      // route option byte 4 of event 1's page
        int other;          // the character put in the way: 2 event 2 (no graphic), -1 the player
        int otherBits;      // route option byte 4 of event 2's page
        int otherY;         // its half row; its half column is 10
        bool tallPlayer;    // setting byte 9
        bool wholeSteps;    // setting byte 8
        int x;              // where event 1 ends, half tiles
    };
    const Case cases[] = {
        {"an event with no graphic on the row", true, 0, 2, 0, 4, false, false, 8},
        {"an event with no graphic half a row lower", true, 0, 2, 0, 5, false, false, 18},
        {"an event with no graphic half a row higher", true, 0, 2, 0, 3, false, false, 18},
        {"a mover with no graphic, an event with no graphic on the row", false, 0, 2, 0, 4, false, false, 8},
        {"a passing-through event on the row", true, 0, 2, 8, 4, false, false, 18},
        {"a tall event half a row lower", true, 0, 2, 32, 5, false, false, 8},
        {"a tall mover, an event half a row higher", true, 32, 2, 0, 3, false, false, 8},
        {"whole-tile steps, an event half a row higher", true, 0, 2, 0, 3, false, true, 18},
        {"whole-tile steps, a tall mover, an event half a row higher", true, 32, 2, 0, 3, false, true, 8},
        {"the player on the row", true, 0, -1, 0, 4, false, false, 8},
        {"the player on the row, a mover with no graphic", false, 0, -1, 0, 4, false, false, 18},
        {"the player on the row, a passing-through mover", true, 8, -1, 0, 4, false, false, 18},
        {"the player half a row lower", true, 0, -1, 0, 5, false, false, 18},
        {"the player half a row higher", true, 0, -1, 0, 3, false, false, 18},
        {"a tall player half a row lower", true, 0, -1, 0, 5, true, false, 8},
        {"a tall player half a row higher", true, 0, -1, 0, 3, true, false, 18},
        {"a tall mover, the player half a row higher", true, 32, -1, 0, 3, false, false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto page = [](bool shows, int bits, const json& steps) {
            json p = {{"route", {{"options", {steps.empty() ? 0 : 1, 3, 3, 0, bits, 3}}, {"steps", steps}}}};
            if (shows) p["graphicName"] = "CharaChip/k.png";
            return p;
        };
        e2e::OneMapGame g;
        g.events = json::array(
            {{{"id", 1}, {"x", 1}, {"y", 2}, {"pages", {page(c.moverShows, c.moverBits, {{{"code", 2}, {"args", json::array()}}})}}},
             {{"id", 2}, {"x", 8}, {"y", 7}, {"pages", {page(false, c.otherBits, json::array())}}}});
        g.commonEvents = json::array(
            {{{"name", "Place"},
              {"startKind", 1},
              {"commands",
               {{{"code", 121}, {"args", {2000000, 1, 0, 0}}},
                {{"code", 130}, {"args", {c.other == 2 ? 2 : -1, 10, c.otherY, -1, 1, 0}}}}}}});
        g.bytes = json::object();
        if (c.tallPlayer) g.bytes["9"] = 1;
        if (c.wholeSteps) g.bytes["8"] = 1;
        const fs::path game = WriteGame(e2e::Describe(g), "walker");
        const json d = RunWithInput(game, 220, "");
        ASSERT_TRUE(d.contains("events")) << d.dump();
        std::map<int, std::pair<int, int>> at;
        for (const json& e : d["events"]) at[e["id"].get<int>()] = {e["x"].get<int>(), e["y"].get<int>()};
        const std::pair<int, int> placed{10, c.otherY};
        if (c.other == 2) {
            EXPECT_EQ(at[2], placed);
        } else {
            EXPECT_EQ(std::make_pair(d["player"]["x"].get<int>(), d["player"]["y"].get<int>()), placed);
        }
        EXPECT_EQ(at[1], std::make_pair(c.x, 4));
        fs::remove_all(game);
    }
}

// "Map music": a map's "music" fills its row of the writer's Maps type. Music
// started on map 0 goes on through a door to map 1 with -2 or its own row,
// and stops with -1 (the value without the key).
TEST_F(WriterRecipesE2E, AMapsMusicValueKeepsOrStopsTheMusicThroughADoor) {
    const json base = json::parse(R"({
      "basic": {"start": {"map": 0, "x": 1, "y": 1}},
      "maps": [
        {"id": 0, "width": 4, "height": 4, "events": [{"id": 1, "x": 0, "y": 0, "pages": [{"start": 1, "commands": [
          {"code": 140, "args": [0, 0]},
          {"code": 180, "args": [30]},
          {"code": 130, "args": [-1, 1, 1, 1, 0, 0]}]}]}]},
        {"id": 1, "file": "MapData/Cave.mps", "width": 4, "height": 4}],
      "sounds": [{"file": "Data/BGM/tune.wav", "frequency": 440, "ms": 4000}],
      "databases": {"system": {"types": [{},
        {"name": "BGM", "items": [{"name": "File", "kind": "string"}, {"name": "Volume", "default": 100},
                                  {"name": "Tempo", "default": 100}, {"name": "Loop"}],
         "data": [{"name": "Tune", "values": ["BGM/tune.wav", 100, 100, 0]}]}]}}
    })");
    struct Case {
        const char* keys;  // given to map 1
        bool goesOn;
    };
    const Case cases[] = {
        {R"({"music": -2})", true},
        {R"({"music": 0})", true},
        {R"({})", false},
        {R"({"backgroundSound": -2})", false},
        {R"({"music": -1, "backgroundSound": -2})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        json description = base;
        description["maps"][1].update(json::parse(c.keys));
        const fs::path game = WriteGame(description);
        const fs::path dump = work / "state.json", wav = work / "sound.wav";
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --error-box end --frames 120 --dump-state '" +
                                                      dump.string() + "' --audio-out '" + wav.string() + "' '" +
                                                      game.string() + "'",
                                                  work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const json d = e2e::ReadJsonFile(dump);
        EXPECT_EQ(d["errorLog"], json::array());
        EXPECT_EQ(d["mapId"], 1) << d.dump();
        // Frame f is at f / 60 seconds; the door opens at frame 31.
        EXPECT_GT(Loudness(wav, 0.1, 0.5), 3000) << "the music plays on map 0";
        if (c.goesOn) {
            EXPECT_GT(Loudness(wav, 1.2, 1.9), 3000);
        } else {
            EXPECT_LT(Loudness(wav, 1.2, 1.9), 50);
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
