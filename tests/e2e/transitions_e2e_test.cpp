// End to end: what each transition keeps and what it resets (docs/design/transitions.md,
// "What a transition keeps and what it resets"), as one table: one game sets
// every state once (state A), saves it, changes every state (state B) and then
// takes one transition (the return-to-title command, F12, a replay's start and
// end, a live load of state A, the test-play reload, a transfer to another
// map, the erase of an event); each row reads one state from the run and names
// what every transition leaves of it. The test-play reload and the erase run
// on a quiet map (nothing but the observed parallel common event, or nothing
// at all, runs a command), where only a refresh the transition asks for
// decides the outcome. Two images (an autotile of the tile set, a map event's
// graphic) are missing at start and put in place by the game once they have
// failed: a transition that releases the graphic caches shows them.
//
// Beside the table, the cases that failed before their mends: a text picture
// loaded with a save against the same text shown after the load (text colours
// changed at run time, the text thickness across the load), and the choices of
// a message after a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "platform/image_codec.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int Sys(int n) { return 9000000 + n; }
constexpr int S(int n) { return 3000000 + n; }
constexpr int kAdd = 0x108;                 // += a plain number
constexpr int kUserCell = 1000000000;       // user database type 0, data 0, item 0
constexpr int kVariableCell = 1100000000;   // variable database type 0, data 0, item 0
constexpr int kHiddenCode = 5 << 8;         // string operation: run the text as a hidden code
constexpr int kFrames = 100;                // every run of the table
constexpr int kFrameCounterA = 100000;      // the game state's frame counter (system value 28) in state A
constexpr int kFrameCounterB = 500000;      // ... and in state B
constexpr int kPlayTimeA = 1000;            // the play time in seconds (system value 29) in state A
constexpr int kPlayTimeB = 5000;            // ... and in state B

using e2e::Cmd;
json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }
json ShowFile(int number, int x, const std::string& file) {
    return Cmd(150, {0, number, 0, 1, 1, 1, 255, x, 0, 100, 0, 0, 6579300, 0}, {file});
}
// A row of the effect command's mask kind (1: pictures through the mask,
// 3 and 4: fill with 0 and 1, 6: OR a mask image in).
json Mask(int type, std::vector<int> rest, std::vector<std::string> strings = {}) {
    std::vector<int> args{3 | (type << 4)};
    args.insert(args.end(), rest.begin(), rest.end());
    return Cmd(290, args, strings);
}
// The masked picture: a white 32 x 32 square at (272, 160), and where the
// mask stamp of state A covers it, (272, 160) to (279, 167).
constexpr int kMaskedX = 272, kMaskedY = 160;

// ---- the transitions ---------------------------------------------------------------------------

// What the game runs to take a transition once state B is set (after 40
// frames), the input that takes it, and the options of the run.
struct Transition {
    const char* name;
    json commands;
    std::string input;
    std::string options;
    bool quiet;  // state B stops the parallel common event: nothing runs every frame
};

// Every run holds cancel (X) and sub (C) from input update 70 on, for the
// input enables' row.
const std::string kHeldAtTheEnd = "70-400 key X C\n";
Transition TitleCommand() { return {"174 (to title)", json::array({Cmd(174, json::array())}), "", "", false}; }
Transition F12Key() { return {"F12", json::array(), "45 key F12\n", "", false}; }
// The save of state A holds no recorded input: the replay ends at its first
// frame, so its start and its end both come.
Transition ReplayStartAndEnd() { return {"replay start, end", json::array({Cmd(220, {2, 5})}), "", "", false}; }
Transition LiveLoad() { return {"live load", json::array({Cmd(220, {1, 5})}), "", "", false}; }
Transition TestPlayReload() { return {"F11 (test play)", json::array(), "45 key F11\n", "--test-play", false}; }
Transition MapTransfer() { return {"transfer", json::array({Cmd(130, {-1, 2, 2, 1, 0, 0})}), "", "", false}; }
Transition EraseOfAnEvent() { return {"erase", json::array({Cmd(173, {1, 10})}), "", "", true}; }

const std::array<Transition, 7>& Transitions() {
    static const std::array<Transition, 7> all = {TitleCommand(),  F12Key(),         ReplayStartAndEnd(),
                                                  LiveLoad(),      TestPlayReload(), MapTransfer(),
                                                  EraseOfAnEvent()};
    return all;
}

// ---- the game ----------------------------------------------------------------------------------

// The script of the auto-run common event: the first run of the game (counted
// in save-file variable V30 of slot 9) sets state A, saves it in slot 5 (with
// V0 = 0, so that the script runs again after a load of it), sets state B and
// takes the transition.
json Script(const Transition& t) {
    const json stateA = json::array({
        Set(V(1), 11),
        Cmd(255, {1, 0, 0, 0, 77}),                         // XY array 1 (0, 0) = 77
        Set(kVariableCell, 8),
        Set(Sys(28), kFrameCounterA),
        Set(Sys(29), kPlayTimeA),
        ShowFile(1, 200, "Picture/a.png"),
        ShowFile(2, 240, "Movie/tone_loop.ogv"),            // a looping movie with a sound track
        Cmd(140, {0, 0}),                                   // music row 0 (BGM/low.wav)
        Cmd(122, {S(1), kHiddenCode}, {"<<MAKE_EVENT_X=7/Y=5/ID=9/COPY=1>>"}),
        Set(Sys(55), 130),                                  // decide on the key A
        Cmd(126, {0x200 | 0x4}),                            // the sub button off
        Mask(3, {0, 0, 0}),                                 // a clear mask, the stamp OR'ed in
        Mask(6, {0, 0, 0, kMaskedX, kMaskedY, 0}, {"Picture/stamp.png"}),
        Set(V(0), 0), Cmd(220, {0, 5}), Set(V(0), 1),
    });
    json stateB = json::array({
        Set(V(1), 12),
        Cmd(255, {1, 0, 0, 0, 78}),
        Set(kVariableCell, 9),
        Set(kUserCell, 5),                                  // never saved
        Set(Sys(28), kFrameCounterB),
        Set(Sys(29), kPlayTimeB),
        Cmd(150, {2, 1, 0}),                                // picture 1 erased
        ShowFile(3, 200, "Picture/b.png"),
        Cmd(151, {0x323232, 0}),                            // the screen toned down to half
        Cmd(140, {0x2000000, 0, 0, 0, 100, 100, 0, 0}, {"BGM/high.wav"}),  // music by file
        Set(Sys(55), 131),                                  // decide on the key S
        Cmd(126, {0x4}),                                    // the sub button on again,
        Cmd(126, {0x200 | 0x2}),                            // the cancel button off
        Mask(4, {0, 0, 0}),                                 // the mask filled: the masked picture hidden
        Set(V(32), 1),                                      // the Asker's parallel page opens a text entry
    });
    if (t.quiet) stateB.push_back(Set(V(21), 1));
    stateB.push_back(Cmd(180, {40}));
    // The two images that failed at the first frame are put in place.
    stateB.push_back(Cmd(10001, {18}, {"Data/Spare/auto.png>>Data/MapChip/late.png"}));
    stateB.push_back(Cmd(10001, {18}, {"Data/Spare/statue.png>>Data/CharaChip/late.png"}));
    stateB.push_back(Cmd(125, {0x1}));                      // decide pressed for the next update
    for (const json& c : t.commands) stateB.push_back(c);
    stateB.push_back(Cmd(180, {600}));

    json script = json::array({Set(V(0), 1), Cmd(221, {V(30), 9, V(30)}), Cmd(121, {V(30), 1, 0, kAdd}),
                               Cmd(222, {V(30), 9, V(30)}), Cmd(111, {1, V(30), 1, 0x12}), Cmd(401, {1})});
    for (json c : stateA) {
        c["indent"] = 1;
        script.push_back(c);
    }
    for (json c : stateB) {
        c["indent"] = 1;
        script.push_back(c);
    }
    script.push_back(Cmd(0, json::array(), json::array(), 1));
    script.push_back(Cmd(499, json::array()));
    return script;
}

json Game(const Transition& t) {
    e2e::OneMapGame game;
    game.title = "Transitions";
    // The Asker's page 1 (while V32 == 1) waits in a text entry from its first line on.
    const json asker = {{"id", 3}, {"name", "Asker"}, {"x", 8}, {"y", 1},
                        {"pages", json::array({json::object(),
                                               {{"start", 2},
                                                {"conditions", {{{"op", 2}, {"var", V(32)}, {"value", 1}, {"used", 1}}}},
                                                {"commands", json::array({Cmd(122, {S(6), 3, 20})})}}})}};
    const json statue = {{"id", 2}, {"name", "Statue"}, {"x", 6}, {"y", 5},
                         {"pages", json::array({{{"graphicName", "CharaChip/late.png"}}})}};
    game.events = json::array({{{"id", 1}, {"name", "Door"}, {"x", 5}, {"y", 3}, {"pages", json::array({json::object()})}},
                               statue, asker});
    game.commonEvents = json::array({
        {{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
         {"commands", Script(t)}},
        // The parallel common event under observation: it notes the game
        // state's frame counter in every frame it runs, whether cancel (V23
        // 11) and sub (V24 12) are held, and counts the decide presses (V26);
        // it counts the frames it runs in save slot 8 (read, plus one, written
        // back: a write that waits for its second in almost every frame) and
        // in V28.
        {{"name", "Counter"}, {"startKind", 2}, {"conditionVar", V(21)}, {"comparison", 5}, {"conditionValue", 1},
         {"commands", json::array({Cmd(121, {V(22), Sys(28), 0, 0}), Cmd(221, {V(27), 8, V(27)}),
                                   Cmd(121, {V(27), 1, 0, kAdd}), Cmd(222, {V(27), 8, V(27)}),
                                   Cmd(121, {V(28), 1, 0, kAdd}), Cmd(123, {V(23), 0x20}), Cmd(123, {V(24), 0x40}),
                                   Cmd(123, {V(25), 0x10 | (2 << 16)}), Cmd(111, {1, V(25), 10, 0x12}),
                                   Cmd(401, {1}), Cmd(121, {V(26), 1, 0, kAdd}, json::array(), 1),
                                   Cmd(499, json::array())})}},
        // Once in every game: the masked picture (a shape, which the image
        // cache does not hold), drawn through the mask screen.
        {{"name", "Masked"}, {"startKind", 2}, {"conditionVar", V(31)}, {"comparison", 2}, {"conditionValue", 0},
         {"commands", json::array({Set(V(31), 1),
                                   Cmd(150, {0x30, 4, 0, 32, 32, 1, 255, kMaskedX, kMaskedY, 100, 0, 0, 6579300, 0},
                                       {"<SQUARE>"}),
                                   Mask(1, {0, 4, 4})})}},
    });
    game.moreImages = json::array({
        {{"file", "Data/Picture/a.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 1}, {"cellWidth", 32},
         {"cellHeight", 32}, {"colors", json::array({json::array({250, 0, 0})})}},
        {{"file", "Data/Picture/b.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 1}, {"cellWidth", 32},
         {"cellHeight", 32}, {"colors", json::array({json::array({0, 250, 0})})}},
        // Put in place by the game: the tile set's autotile 1 and the statue's sheet.
        {{"file", "Data/Spare/auto.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 5}, {"cellWidth", 32},
         {"cellHeight", 32}, {"colors", json::array({json::array({250, 0, 250})})}},
        {{"file", "Data/Spare/statue.png"}, {"style", "solid"}, {"columns", 6}, {"rows", 4}, {"cellWidth", 32},
         {"cellHeight", 32}, {"colors", json::array({json::array({250, 0, 250})})}},
        {{"file", "Data/Picture/stamp.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 1}, {"cellWidth", 8},
         {"cellHeight", 8}, {"colors", json::array({json::array({255, 255, 255})})}},
    });
    json d = e2e::Describe(game);
    d["tilesets"]["sets"][0]["images"].push_back("MapChip/late.png");
    // Layer 2 holds autotile 1 at tile (3, 6).
    json upper = json::array();
    for (int y = 0; y < game.height; ++y) upper.push_back(std::vector<int>(static_cast<size_t>(game.width), 100000));
    upper[6][3] = 204444;
    d["maps"][0]["layers"].push_back(upper);
    // A second map to go to, with the statue; both maps stop the music as they are entered.
    json second = d["maps"][0];
    second["id"] = 1;
    second["events"] = json::array({statue});
    d["maps"].push_back(second);
    json& types = d["databases"]["system"]["types"];
    types[0] = {{"name", "Maps"},
                {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}, {"default", -1}},
                           {{"name", "BGS"}, {"default", -1}}}},
                {"data", {{{"name", "A"}, {"values", json::array({"MapData/Map000.mps"})}},
                          {{"name", "B"}, {"values", json::array({"MapData/Map001.mps"})}}}}};
    types[1] = e2e::SoundDbType("BGM/low.wav");
    for (const char* db : {"user", "variable"}) {
        json& type = d["databases"][db]["types"][0];
        type["items"] = json::array({{{"name", "n"}}});
        type["data"] = json::array({{{"name", "d"}, {"values", json::array({0})}}});
    }
    d["sounds"] = {{{"file", "Data/BGM/low.wav"}, {"frequency", 220}, {"ms", 4000}},
                   {{"file", "Data/BGM/high.wav"}, {"frequency", 660}, {"ms", 4000}}};
    json colours = json::array();
    for (int i = 0; i < 40; ++i) colours.push_back(i % 2 ? json::array({0, 0, 255}) : json::array({0, 255, 255}));
    d["movies"] = json::array({{{"file", "Data/Movie/tone_loop.ogv"}, {"width", 32}, {"height", 16}, {"fps", 10},
                    {"colors", colours},
                    {"sound", {{"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 4000}}}}});
    return d;
}

// ---- what a run leaves -------------------------------------------------------------------------

struct Seen {
    json dump;
    kitgfx::DecodedImage shot;
    double lastRms = 0;  // the sound of the last 0.3 s
};

int Var(const Seen& s, int n) { return s.dump["normalVariables"].at(static_cast<size_t>(n)).get<int>(); }

// The value of cell (0, 0, 0) of a database as the dump lists it, "files"
// when it holds what the files hold.
std::string Cell(const Seen& s, const char* db) {
    for (const json& c : s.dump["databases"][db])
        if (c["type"] == 0 && c["data"] == 0 && c["item"] == 0) return c["value"].dump();
    return "files";
}

// Whether the magenta of the images put in place shows at (x, y) (toned down
// or not) over the floor (red 16).
std::string ImageAt(const Seen& s, int x, int y) {
    const uint32_t p = s.shot.pixels.at(static_cast<size_t>(y * s.shot.width + x));
    const int red = static_cast<int>((p >> 16) & 0xFF);
    return std::string(red >= 100 ? "drawn" : red <= 20 ? "missing" : "?");
}

// ---- the table ---------------------------------------------------------------------------------

// One state: how it is read from a run, and what each transition leaves of it,
// in the order of Transitions() ("" where the erase does not show it; null
// where the table's game cannot show it for that transition).
struct Row {
    const char* state;
    std::function<std::string(const Seen&)> read;
    std::array<const char*, 7> expected;
};

const std::vector<Row>& Rows() {
    //                                    174      F12      replay   load     F11      transfer erase
    static const std::vector<Row> rows = {
        {"variables", [](const Seen& s) { return std::to_string(Var(s, 1)); },
         {"0", "0", "0", "11", "12", "12", "12"}},
        {"game state (frame counter)",
         [](const Seen& s) {
             const int n = s.dump["systemVariables"].at(28).get<int>();
             return std::string(n >= kFrameCounterB ? "B" : n >= kFrameCounterA ? "A" : "new");
         },
         {"new", "new", "new", "A", "B", "B", "B"}},
        {"play time",
         [](const Seen& s) {
             const int n = s.dump["systemVariables"].at(29).get<int>();
             return std::string(n >= kPlayTimeB ? "B" : n >= kPlayTimeA ? "A" : n < 10 ? "new" : "?");
         },
         {"new", "new", "new", "A", "B", "B", "B"}},
        {"XY arrays",
         [](const Seen& s) {
             const json& n = s.dump["xyArrays"]["numbered"];
             return n.contains("1") ? n["1"].dump() : std::string("none");
         },
         {"none", "none", "none", "[[77]]", "[[78]]", "[[78]]", "[[78]]"}},
        {"user database, written at run time", [](const Seen& s) { return Cell(s, "user"); },
         {"5", "5", "5", "files", "files", "5", "5"}},
        {"variable database", [](const Seen& s) { return Cell(s, "variable"); },
         {"files", "files", "files", "8", "9", "9", "9"}},
        {"pictures and their cached images",
         [](const Seen& s) {
             std::vector<std::string> names;
             for (const json& n : s.dump["pictureImageCache"]) names.push_back(n.get<std::string>());
             std::sort(names.begin(), names.end());
             std::string out;
             for (const std::string& n : names) out += n + " ";
             return out;
         },
         {"", "", "", "Movie/tone_loop.ogv Picture/a.png ", "Movie/tone_loop.ogv Picture/b.png ",
          "Movie/tone_loop.ogv Picture/b.png ", "Movie/tone_loop.ogv Picture/b.png "}},
        {"sound (the movie's, the music)", [](const Seen& s) { return std::string(s.lastRms > 100 ? "plays" : "silent"); },
         {"silent", "silent", "silent", "plays", "plays", "plays", "plays"}},
        {"music (system string 33)",
         [](const Seen& s) {
             const json& st = s.dump["systemStrings"];
             return st.contains("33") ? st["33"].get<std::string>() : std::string();
         },
         {"", "", "", "BGM/low.wav", "", "", "BGM/high.wav"}},
        {"tone",
         [](const Seen& s) {
             // A floor tile of red 16 at (16, 200), away from the pictures and the player.
             const uint32_t p = s.shot.pixels.at(static_cast<size_t>(200 * s.shot.width + 16));
             const int red = static_cast<int>((p >> 16) & 0xFF);
             return std::string(red >= 14 ? "none" : red <= 10 ? "toned" : "?");
         },
         {"none", "none", "none", "none", "toned", "toned", "toned"}},
        {"mask screen (the masked picture under state A's stamp, and beside it)",
         [](const Seen& s) {
             auto shows = [&](int x, int y) {
                 return ((s.shot.pixels.at(static_cast<size_t>(y * s.shot.width + x)) >> 16) & 0xFF) > 100;
             };
             const bool stamp = shows(kMaskedX + 3, kMaskedY + 3), beside = shows(kMaskedX + 24, kMaskedY + 24);
             return std::string(stamp && beside ? "none" : beside ? "A" : !stamp ? "B" : "?");
         },
         {"none", "none", "none", "A", "B", "B", "B"}},
        {"map", [](const Seen& s) { return s.dump["mapId"].dump(); }, {"0", "0", "0", "0", "0", "1", "0"}},
        {"made event",
         [](const Seen& s) {
             for (const json& e : s.dump["events"])
                 if (e["id"] == 9) return std::string("made");
             return std::string("none");
         },
         {"none", "none", "none", "made", "none", "none", "made"}},
        {"map event's page (quiet map for the erase)",
         [](const Seen& s) {
             for (const json& e : s.dump["events"])
                 if (e["id"] == 1) return e["page"].dump();
             return std::string("none");
         },
         {"0", "0", "0", "0", "0", "none", "-1"}},
        // The count of the save file against the game's own count: the same
        // while the game keeps its variables, ahead where the game's count
        // starts again (a new game) or goes back (a load); behind would be a
        // write lost or a stale snapshot read across the transition.
        {"save cache (a save written every frame: its count against the game's)",
         [](const Seen& s) {
             const int d = Var(s, 27) - Var(s, 28);
             return std::string(d == 0 ? "same" : d > 0 ? "ahead" : "behind");
         },
         {"ahead", "ahead", "ahead", "ahead", "same", "same", "same"}},
        {"parallel common event ran in the last frame (quiet map for F11)",
         [](const Seen& s) {
             return std::string(Var(s, 22) == s.dump["systemVariables"].at(28).get<int>() ? "runs" : "stopped");
         },
         {"runs", "runs", "runs", "runs", "runs", "runs", ""}},
        {"map image put in place after it failed (an autotile at tile (3, 6))",
         [](const Seen& s) { return ImageAt(s, 3 * 32 + 16, 6 * 32 + 16); },
         {"drawn", "drawn", "drawn", "drawn", "drawn", "drawn", "missing"}},
        {"character image put in place after it failed (the statue at tile (6, 5))",
         [](const Seen& s) { return ImageAt(s, 6 * 32 + 16, 5 * 32 + 16); },
         {"drawn", "drawn", "drawn", "drawn", "drawn", "drawn", "missing"}},
        {"key configuration (the decide key, system value 55)",
         [](const Seen& s) {
             const int code = s.dump["systemVariables"].at(55).get<int>();
             return std::string(code == 144 ? "new" : code == 130 ? "A" : code == 131 ? "B" : "?");
         },
         {"new", "new", "new", "A", "B", "B", "B"}},
        // After F11 the Asker's page opens its text entry again, and the entry
        // takes the keyboard: neither held key reaches the game there.
        {"input enables (what cancel and sub, both held, reach)",
         [](const Seen& s) {
             return std::string(Var(s, 23) == 11 ? "cancel" : "") + (Var(s, 24) == 12 ? " sub" : "");
         },
         {"cancel sub", "cancel sub", "cancel sub", "cancel", "", " sub", ""}},
        // The auto-input command's decide, given in the frame that takes the
        // transition (F12 and F11 come from keys in other frames).
        {"simulated keys (a decide press for the next update)",
         [](const Seen& s) { return std::string(Var(s, 26) == 0 ? "dropped" : "kept"); },
         {"dropped", nullptr, "dropped", "dropped", nullptr, "kept", ""}},
        {"replay (the save's record plays and ends)",
         [](const Seen& s) {
             for (const json& line : s.dump["errorLog"])
                 if (line == "The replay data has ended") return std::string("ended");
             return std::string("none");
         },
         {"none", "none", "ended", "none", "none", "none", "none"}},
        {"open text entry (the kit's entries; the Asker's page asks again after F11)",
         [](const Seen& s) {
             const int open = s.dump["textEntries"]["open"].get<int>();
             const bool active = s.dump["textEntries"]["active"].get<bool>();
             if (open == 0 && !active) return std::string("none");
             if (open == 1 && active) return std::string("open");
             return std::to_string(open) + (active ? " open, one active" : " open, none active");
         },
         {"none", "none", "none", "none", "open", "none", "open"}},
    };
    return rows;
}

class TransitionsE2E : public e2e::PlayerTest {
protected:
    Seen Take(const Transition& t, const std::string& folder) {
        const fs::path game = WriteGame(Game(t), folder);
        const fs::path dump = work / "state.json", png = work / "shot.png", wav = work / "out.wav",
                       in = work / "input.txt";
        fs::remove(dump);
        fs::remove(png);
        std::ofstream(in) << "zelk-input 1\n" << t.input << kHeldAtTheEnd;
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames " + std::to_string(kFrames) + " " + t.options + " --input '" + in.string() +
                "' --audio-out '" + wav.string() + "' --screenshot '" + png.string() + "' --dump-state '" +
                dump.string() + "' '" + game.string() + "'",
            work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        Seen s;
        s.dump = e2e::ReadJsonFile(dump);
        if (s.dump.is_discarded()) s.dump = json::object();
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &s.shot));
        const std::vector<int16_t> left = e2e::ReadCapturedAudio(wav).left;
        const double end = static_cast<double>(left.size()) / 44100;
        s.lastRms = e2e::Rms(left, end - 0.3, end);
        return s;
    }
};

TEST_F(TransitionsE2E, EveryTransitionKeepsAndResetsWhatTheTableSays) {
    int folder = 0;
    for (size_t t = 0; t < Transitions().size(); ++t) {
        const Transition& transition = Transitions()[t];
        SCOPED_TRACE(transition.name);
        const Seen seen = Take(transition, "game" + std::to_string(++folder));
        ASSERT_TRUE(seen.dump.contains("normalVariables")) << seen.dump.dump();
        ASSERT_EQ(seen.shot.width, 320);
        // The first game took the transition once; a new game and the loaded
        // game ran the script again.
        EXPECT_EQ(Var(seen, 30), t < 4 ? 2 : 1);
        for (const Row& row : Rows()) {
            if (row.expected[t] == nullptr) continue;  // the transition cannot show it
            const std::string expected = row.expected[t];
            if (t == 6 && expected.empty()) continue;
            EXPECT_EQ(row.read(seen), expected) << row.state;
        }
    }
}

// A live load reads the databases from the files before the map block, so the
// map a save stands on is the one the files' map table names, and the check
// made before the load looks in the same table: a game that renamed its map's
// file at run time (a name no file has) still loads its save, on the map of
// the files.
TEST_F(TransitionsE2E, ALiveLoadStandsOnTheMapTableOfTheFiles) {
    e2e::OneMapGame game;
    game.commonEvents = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                      {"comparison", 2}, {"conditionValue", 0},
                                      {"commands",
                                       {Set(V(0), 1), Set(V(2), 2), Cmd(220, {0, 1}), Set(V(2), 3),
                                        Cmd(122, {1300000000, 0, 0}, {"MapData/Renamed.mps"}),  // type 0, data 0, item 0
                                        Cmd(220, {1, 1})}}}});
    const json d = RunWithInput(WriteGame(e2e::Describe(game)), 30, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    EXPECT_EQ(d["normalVariables"].at(2), 2) << "the save was loaded";
    EXPECT_EQ(d["mapId"], 0);
    EXPECT_EQ(d["errorLog"], json::array());
}

// A panorama named before the game writes its image fails; F12 releases the
// graphic caches, and the new game's request shows the image the first game
// wrote (a 1 x 1 image of red 250 at the screen's top left, over a map of
// empty tiles).
TEST_F(TransitionsE2E, APanoramaTheGameWroteAfterItFailedShowsAfterF12) {
    e2e::OneMapGame game;
    const json name = json::array({"Pano/p.png"});
    game.commonEvents = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                      {"comparison", 2}, {"conditionValue", 0},
                                      {"commands",
                                       {Set(V(0), 1),
                                        Cmd(122, {9900030, 0, 0}, name),  // the panorama by file name
                                        Cmd(180, {5}),
                                        Cmd(255, {1, 0, 0, 0, 250}),
                                        Cmd(122, {S(1), kHiddenCode}, {"<<SAVE_PNG_FROM_XY/R=1>>Pano/p.png"}),
                                        Cmd(122, {9900030, 0, 0}, name)}}}});
    json d = e2e::Describe(game);
    json empty = json::array();
    for (int y = 0; y < game.height; ++y) empty.push_back(std::vector<int>(static_cast<size_t>(game.width), 100000));
    d["maps"][0]["layers"] = json::array({empty});
    const fs::path folder = WriteGame(d);
    const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
    std::ofstream(in) << "zelk-input 1\n30 key F12\n";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 50 --input '" + in.string() + "' --screenshot '" +
                                                  png.string() + "' --dump-state '" + dump.string() + "' '" +
                                                  folder.string() + "'",
                                              work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const json state = e2e::ReadJsonFile(dump);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_EQ(state["systemVariables"].at(120), 1) << "a new game after F12";
    EXPECT_TRUE(fs::exists(folder / "Data" / "Pano" / "p.png"));
    kitgfx::DecodedImage shot;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
    ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
    EXPECT_EQ(shot.pixels.at(0) & 0xFFFFFF, 0xFA0000u) << "the panorama shows";
    EXPECT_EQ(shot.pixels.at(static_cast<size_t>(shot.width) + 1) & 0xFFFFFF, 0u) << "one pixel of it";
}

// F11 (the test-play reload) ends every run; what those runs asked for and had
// not had yet goes with them, as at a load: the common event the main run
// reserved (it starts only when the main run is idle) and the decide key the
// auto-input command pressed for the next frame. The script (auto-run, once)
// reserves common event 2 (which would set V5), then presses the decide key
// in every frame. Common event 1 (parallel, always) notes at its first line
// whether the decide key is down (V6: 10 when it is) and how often it started
// (V8), then waits for good; F11 at update 10 starts it again from its first
// line in the first frame of the reloaded game.
TEST_F(TransitionsE2E, F11DropsWhatTheEndedRunsAskedFor) {
    e2e::OneMapGame game;
    game.commonEvents = json::array({
        {{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
         {"commands",
          {Set(V(0), 1), Cmd(211, {500002}), Cmd(170, json::array()), Cmd(125, {1}, json::array(), 1),
           Cmd(180, {1}, json::array(), 1), Cmd(498, json::array())}}},
        {{"name", "Watcher"}, {"startKind", 3},
         {"commands", {Cmd(123, {V(6), 0x10}), Cmd(121, {V(8), 1, 0, kAdd}), Cmd(180, {100000})}}},
        {{"name", "Reserved"}, {"commands", {Set(V(5), 1)}}},
    });
    const fs::path dump = work / "state.json", in = work / "input.txt";
    std::ofstream(in) << "zelk-input 1\n10 key F11\n";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --test-play --frames 20 --input '" + in.string() +
                                                  "' --dump-state '" + dump.string() + "' '" +
                                                  WriteGame(e2e::Describe(game)).string() + "'",
                                              work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const json d = e2e::ReadJsonFile(dump);
    ASSERT_TRUE(d.is_object() && d.contains("normalVariables")) << run.stderrText;
    EXPECT_EQ(d["normalVariables"].at(8), 2) << "the parallel common event started again after F11";
    EXPECT_EQ(d["normalVariables"].at(6), 0) << "the reloaded game had the key pressed before F11";
    EXPECT_EQ(d["normalVariables"].at(5), 0) << "the reloaded game ran the common event reserved before F11";
    EXPECT_EQ(d["errorLog"], json::array());
}

// Within one game: the panorama and the fog named before the game writes
// their images fail with one box each; named again once the images are
// written, both show. The panorama is red 250 at the screen's top left, the
// fog green 250 added over it, on a map of empty tiles.
TEST_F(TransitionsE2E, APanoramaAndAFogTheGameWroteShowWhenNamedAgain) {
    e2e::OneMapGame game;
    const json pano = json::array({"Pano/p.png"}), fog = json::array({"Fog/f.png"});
    game.commonEvents = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                      {"comparison", 2}, {"conditionValue", 0},
                                      {"commands",
                                       {Set(V(0), 1),
                                        Set(Sys(64), 1),  // the fog adds
                                        Cmd(122, {9900030, 0, 0}, pano),
                                        Cmd(122, {9900031, 0, 0}, fog),
                                        Cmd(180, {5}),
                                        Cmd(255, {1, 0, 0, 0, 250}),
                                        Cmd(255, {2, 0, 0, 0, 250}),
                                        Cmd(122, {S(1), kHiddenCode}, {"<<SAVE_PNG_FROM_XY/R=1>>Pano/p.png"}),
                                        Cmd(122, {S(2), kHiddenCode}, {"<<SAVE_PNG_FROM_XY/G=2>>Fog/f.png"}),
                                        Cmd(122, {9900030, 0, 0}, pano),
                                        Cmd(122, {9900031, 0, 0}, fog)}}}});
    json d = e2e::Describe(game);
    json empty = json::array();
    for (int y = 0; y < game.height; ++y) empty.push_back(std::vector<int>(static_cast<size_t>(game.width), 100000));
    d["maps"][0]["layers"] = json::array({empty});
    const fs::path folder = WriteGame(d);
    const fs::path dump = work / "state.json", png = work / "shot.png";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 20 --screenshot '" + png.string() +
                                                  "' --dump-state '" + dump.string() + "' '" + folder.string() + "'",
                                              work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const json state = e2e::ReadJsonFile(dump);
    ASSERT_FALSE(state.is_discarded());
    ASSERT_TRUE(fs::exists(folder / "Data" / "Pano" / "p.png"));
    ASSERT_TRUE(fs::exists(folder / "Data" / "Fog" / "f.png"));
    kitgfx::DecodedImage shot;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
    ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
    EXPECT_EQ(shot.pixels.at(0) & 0xFFFFFF, 0xFAFA00u) << "the panorama and the fog show";
    EXPECT_EQ(shot.pixels.at(static_cast<size_t>(shot.width) + 1) & 0xFFFFFF, 0u) << "one pixel of them";
    int missing = 0;
    for (const json& line : state.value("errorLog", json::array()))
        if (line.is_string() && line.get<std::string>().find("does not exist") != std::string::npos) ++missing;
    EXPECT_EQ(missing, 2) << "one box for each naming before the images were written: "
                          << state.value("errorLog", json::array()).dump();
}

// ---- the cases of the mends --------------------------------------------------------------------

class LoadedTextE2E : public e2e::PlayerTest {
protected:
    // A game that shows `text` as text picture 1 at (8, 8), runs `beforeSave`,
    // saves, runs `afterSave` and loads the save; the loaded game shows the
    // same text as picture 2 at (8, 128). The text colours: 0 white, 1 red,
    // 2 green.
    fs::path Build(const std::string& text, const json& beforeSave, const json& afterSave, const json& shown) {
        auto show = [&](int number, int y) {
            return Cmd(150, {2 << 4, number, 0, 1, 1, 1, 255, 8, y, 100, 0, 0, 6579300, 0}, {text});
        };
        json first = json::array({Set(V(0), 1), Set(V(2), 1)});
        for (const json& c : beforeSave) first.push_back(c);
        if (!text.empty()) first.push_back(show(1, 8));
        first.push_back(Cmd(180, {5}));
        first.push_back(Set(V(2), 2));  // the loaded game runs "Again"
        first.push_back(Cmd(220, {0, 1}));
        first.push_back(Set(V(2), 3));
        for (const json& c : afterSave) first.push_back(c);
        first.push_back(Cmd(220, {1, 1}));
        json again = json::array({Set(V(2), 4)});
        for (const json& c : shown) again.push_back(c);
        if (!text.empty()) again.push_back(show(2, 128));
        json types = e2e::SystemDbTypes({}, 10);
        types[12] = e2e::TextColourType({{255, 255, 255}, {255, 0, 0}, {0, 255, 0}});
        const json desc = {
            {"basic", {{"title", "Loaded text"}, {"screenWidth", 320}, {"screenHeight", 240}}},
            {"commonEvents",
             {{{"name", "First"}, {"startKind", 1}, {"conditionVar", V(0)}, {"conditionValue", 0},
               {"commands", first}},
              {{"name", "Again"}, {"startKind", 1}, {"conditionVar", V(2)}, {"conditionValue", 2},
               {"commands", again}}}},
            {"variables", {{"normal", 10}}},
            {"databases",
             {{"system", {{"types", types}}}, {"variable", {{"types", {{{"name", "V"}}}}}}}},
        };
        return WriteGame(desc);
    }

    // Plays the game for 90 frames and returns its last frame.
    kitgfx::DecodedImage Shot(const fs::path& game, const std::string& input = "") {
        const fs::path png = work / "shot.png", dump = work / "state.json", in = work / "input.txt";
        fs::remove(png);
        std::ofstream(in) << "zelk-input 1\n" << input;
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames 90 --input '" + in.string() + "' --screenshot '" + png.string() +
                               "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json d = e2e::ReadJsonFile(dump);
        EXPECT_FALSE(d.is_discarded());
        if (!d.is_discarded()) {
            EXPECT_EQ(d["normalVariables"].at(2), 4) << "the save was loaded";
        }
        kitgfx::DecodedImage shot;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
        EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
        return shot;
    }
};

// A text picture that comes back with a save is laid out as the same text
// shown after the load: in the text colours of the files (not a colour the
// game changed before it loaded) and measured with the fonts it is drawn with
// (the text thickness of the save, not the one of the game before the load).
// The two pictures are compared pixel for pixel.
TEST_F(LoadedTextE2E, ALoadedTextPictureIsTheSameTextShownAfterTheLoad) {
    constexpr int kColour0 = 1312000000;  // system database type 12, data 0 (colour 0), item 0
    struct Case {
        const char* name;
        std::string text;
        json beforeSave, afterSave;
    } cases[] = {
        // Colour 0 turned red at run time, before the show and the save.
        {"a text colour changed at run time", "WWWW\\c[2]MM",
         {Set(kColour0 + 1, 0), Set(kColour0 + 2, 0)}, json::array()},
        // Saved at the normal thickness, loaded from a game gone bold (whose
        // pictures have been drawn bold since).
        {"the thickness across the load", "<R>W\nWWWWWWWWWWWW", json::array(), {Set(Sys(125), 9), Cmd(180, {3})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kitgfx::DecodedImage shot = Shot(Build(c.text, c.beforeSave, c.afterSave, json::array()));
        ASSERT_EQ(shot.width, 320);
        long lit = 0, differ = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 312; ++x) {
                const uint32_t loaded = shot.pixels[static_cast<size_t>((8 + y) * 320 + x)] & 0xFFFFFF;
                const uint32_t again = shot.pixels[static_cast<size_t>((128 + y) * 320 + x)] & 0xFFFFFF;
                lit += loaded != 0;
                differ += loaded != again;
            }
        EXPECT_GT(lit, 100);
        EXPECT_EQ(differ, 0);
    }
}

// After a load the choices of a message are drawn in the text colours of the
// files, as their message is: the game turns colour 1 green and shows a choice
// (so the choice window has built its colours), saves and loads; the loaded
// game asks again, message and choices in colour 1 (red in the files).
TEST_F(LoadedTextE2E, AfterALoadTheChoicesTakeTheReloadedColoursAsTheirMessage) {
    constexpr int kColour1 = 1312000100;  // system database type 12, data 1 (colour 1), item 0
    const json ask = json::array({
        Cmd(101, json::array(), {"\\c[1]MSGMSG"}),
        Cmd(102, {2}, {"\\c[1]WWWW", "\\c[1]MMMM"}),
        Cmd(401, {2}), Cmd(0, json::array(), json::array(), 1),
        Cmd(401, {3}), Cmd(0, json::array(), json::array(), 1),
        Cmd(499, json::array()),
    });
    json green = json::array({Set(kColour1, 0), Set(kColour1 + 1, 200), Set(kColour1 + 2, 0)});
    for (const json& c : ask) green.push_back(c);
    // The first question is answered at update 20; the loaded game's stands open.
    const fs::path game = Build("", green, json::array(), ask);
    const kitgfx::DecodedImage shot = Shot(game, "20 key Z\n");
    ASSERT_EQ(shot.width, 320);
    long red = 0, greenPixels = 0;
    for (uint32_t p : shot.pixels) {
        const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                  b = static_cast<int>(p & 0xFF);
        red += r > 200 && g < 60 && b < 60;
        greenPixels += g > 150 && r < 60 && b < 60;
    }
    EXPECT_GT(red, 80) << "the message and its choices in the files' red";
    EXPECT_EQ(greenPixels, 0) << "the choices kept the colours of the game before the load";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
