// End to end: hidden string codes and event calls that act on the running map,
// played headless on small game folders: events made at run time (copies of a
// parallel page, graphics named by Windows-style paths), calls of an event's
// current page, and timed path searches. Checked on the state dump and the
// pixels of the last frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int T = 32;
constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }
constexpr int kSelf0 = 1100000;  // self variable 0 of the running map event
constexpr int kHiddenCode = 5 << 8;  // string operation: run the text as a hidden code

using e2e::Cmd;

// A hidden code whose answer goes to string variable `target`.
json Code(int target, const std::string& text) { return Cmd(122, {S(target), kHiddenCode}, {text}); }

// An auto-run common event that runs `commands` once (it ends by setting V0).
json Once(json commands) {
    commands.push_back(Cmd(121, {V(0), 1, 0, 0}));
    return json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                         {"conditionValue", 0}, {"commands", commands}}});
}

class EventCodesE2E : public e2e::PlayerTest {
protected:
    // A `width` x `height` map of base tile 0 (tile 1 a wall) with `events`;
    // the player starts at tile (1, 1). The character sheet "CharaChip/k.png"
    // has cells of blue 200 over a floor of blue 10.
    json Describe(const json& events, const json& commonEvents, int width = 10, int height = 8) {
        json flags = json::array();
        for (int i = 0; i < 48; ++i) flags.push_back(i == 33 ? 15 : 0);
        e2e::OneMapGame game;
        game.title = "Codes";
        game.width = width;
        game.height = height;
        game.events = events;
        game.commonEvents = commonEvents;
        game.tileFlags = flags;
        return e2e::Describe(game);
    }

    // Plays `game` headless for `frames` frames with `more` on the command
    // line; decodes the last frame into `shot` when given and returns the
    // state dump.
    json Play(const fs::path& game, int frames, const std::string& more = "", kitgfx::DecodedImage* shot = nullptr) {
        const fs::path dump = work / "state.json", png = work / "shot.png";
        fs::remove(dump);
        fs::remove(png);
        const e2e::PlayerRun run =
            e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " " + more + " --screenshot '" +
                               png.string() + "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                           work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        if (shot) {
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
            EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
        }
        const json d = e2e::ReadJsonFile(dump);
        return d.is_discarded() ? json::object() : d;
    }

    static int RedAt(const kitgfx::DecodedImage& im, int x, int y) {
        return static_cast<int>((im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)] >> 16) & 255);
    }

    // Commands that save to slot 1 with V5 at 1 (a game that loads the save
    // does not run the script again).
    static void SaveOnce(json& commands) {
        commands.push_back(Cmd(121, {V(0), 1, 0, 0}));
        commands.push_back(Cmd(121, {V(5), 1, 0, 0}));
        commands.push_back(Cmd(220, {0, 1}));
    }

    // Commands that save to slot 1 and load it back; the loaded game has V5
    // at 1 and does not run the script again.
    static void SaveAndLoad(json& commands) {
        SaveOnce(commands);
        commands.push_back(Cmd(121, {V(5), 2, 0, 0}));
        commands.push_back(Cmd(180, {5}));
        commands.push_back(Cmd(220, {1, 1}));
    }

    static int BlueAt(const kitgfx::DecodedImage& im, int x, int y) {
        return static_cast<int>(im.pixels[static_cast<size_t>(y) * static_cast<size_t>(im.width) + static_cast<size_t>(x)] & 255);
    }

    static const json* EventById(const json& d, int id) {
        for (const auto& e : d["events"])
            if (e["id"] == id) return &e;
        return nullptr;
    }
};

// Event 1's parallel page counts its self variable 0 once a frame. Ten frames
// in, a copy of it is made as event 9: from then on each event counts its
// own, and the template is not counted twice.
TEST_F(EventCodesE2E, ACopyOfAParallelPageRunsItAsItself) {
    const json counter = {{"id", 1}, {"name", "Counter"}, {"x", 3}, {"y", 3},
                          {"pages", {{{"start", 2},
                                      {"commands", {Cmd(170, json::array()), Cmd(121, {kSelf0, 1, 0, 0x100}, json::array(), 1),
                                                    Cmd(180, {1}, json::array(), 1), Cmd(498, json::array())}}}}}};
    const json script = Once({Cmd(180, {10}), Code(1, "<<MAKE_EVENT_X=5/Y=5/ID=9/COPY=1>>")});
    const int frames = 60;
    const json d = Play(WriteGame(Describe(json::array({counter}), script)), frames);
    ASSERT_TRUE(d.contains("events")) << d.dump();
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    EXPECT_EQ(d["stringVariables"][1], "9");
    const json* tmpl = EventById(d, 1);
    const json* copy = EventById(d, 9);
    ASSERT_TRUE(tmpl && copy) << d["events"].dump();
    const int counted = (*tmpl)["self"][0], copied = (*copy)["self"][0];
    EXPECT_GE(counted, frames - 5) << "the template counts once a frame";
    EXPECT_LE(counted, frames + 2) << "the template is counted once a frame, not also by its copy";
    EXPECT_GE(copied, frames - 20) << "the copy counts from its making on";
    EXPECT_LT(copied, counted) << "the copy started later than its template";
    EXPECT_EQ((*copy)["x"], 10);
    EXPECT_EQ((*copy)["y"], 10);
}

// Events made with a graphic named by a Windows-style path and by a plain
// one draw it, without a "not found" box; the names are kept as written, and
// a save and load makes both again with their graphics.
TEST_F(EventCodesE2E, MadeEventsTakeWindowsStyleGraphicPaths) {
    const struct {
        const char* code;
        int x, y;
        const char* name;
    } cases[] = {
        {"<<MAKE_EVENT_X=3/Y=2>>CharaChip\\k.png", 3, 2, "CharaChip\\k.png"},
        {"<<MAKE_EVENT_X=6/Y=2>>CharaChip/k.png", 6, 2, "CharaChip/k.png"},
    };
    for (bool load : {false, true}) {
        SCOPED_TRACE(load ? "after a load" : "as made");
        json commands = json::array();
        int n = 1;
        for (const auto& c : cases) commands.push_back(Code(n++, c.code));
        if (load) {
            commands.push_back(Cmd(121, {V(0), 1, 0, 0}));  // the saved game does not run this again
            commands.push_back(Cmd(121, {V(5), 1, 0, 0}));
            commands.push_back(Cmd(220, {0, 1}));  // save to slot 1
            commands.push_back(Cmd(121, {V(5), 2, 0, 0}));
            commands.push_back(Cmd(180, {5}));
            commands.push_back(Cmd(220, {1, 1}));  // load slot 1
        }
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(Describe(json::array(), Once(commands)), load ? "saved" : "made"), 30, "",
                            &shot);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][5], load ? 1 : 0);
        ASSERT_EQ(d["events"].size(), 2u) << d["events"].dump();
        ASSERT_EQ(shot.width, 320);
        int id = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            EXPECT_EQ(d["stringVariables"][static_cast<size_t>(id + 1)], std::to_string(id));
            EXPECT_EQ(d["events"][static_cast<size_t>(id)]["graphic"], std::string(c.name));
            EXPECT_EQ(BlueAt(shot, c.x * T + T / 2, c.y * T + T / 2), 200) << "the event's graphic is drawn";
            ++id;
        }
    }
}

// Copies of an event drawn from a character file and of one drawn from a
// tile show their template's looks in the frames after they are made, with
// and without the graphic named again in the code, and again after a save
// and load. Tile cell 3 of the chip sheet is red 88; the floor is red 16.
TEST_F(EventCodesE2E, CopiesShowTheirTemplatesGraphicAtOnce) {
    const json file = {{"id", 1}, {"name", "File"}, {"x", 2}, {"y", 3},
                       {"pages", {{{"start", 0}, {"graphicName", "CharaChip/k.png"}, {"commands", json::array()}}}}};
    const json tile = {{"id", 2}, {"name", "Tile"}, {"x", 6}, {"y", 3},
                       {"pages", {{{"start", 0}, {"graphic", 3}, {"commands", json::array()}}}}};
    const struct {
        const char* code;
        int x, y;
        bool tileGraphic;
    } cases[] = {
        {"<<MAKE_EVENT_X=2/Y=5/COPY=1>>", 2, 5, false},
        {"<<MAKE_EVENT_X=4/Y=5/COPY=1>>CharaChip/k.png", 4, 5, false},
        {"<<MAKE_EVENT_X=6/Y=5/COPY=2>>", 6, 5, true},
        {"<<MAKE_EVENT_X=8/Y=5/COPY=2>><TILE>35", 8, 5, true},
    };
    for (bool load : {false, true}) {
        SCOPED_TRACE(load ? "after a load" : "as made");
        json commands = json::array({Cmd(180, {3})});
        int n = 1;
        for (const auto& c : cases) commands.push_back(Code(n++, c.code));
        if (load) SaveAndLoad(commands);
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(Describe(json::array({file, tile}), Once(commands)), load ? "saved" : "made"),
                            load ? 30 : 8, "", &shot);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][5], load ? 1 : 0);
        ASSERT_EQ(shot.width, 320);
        EXPECT_EQ(BlueAt(shot, 2 * T + T / 2, 3 * T + T / 2), 200) << "the file template is drawn";
        EXPECT_EQ(RedAt(shot, 6 * T + T / 2, 3 * T + T / 2), 88) << "the tile template is drawn";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            const int px = c.x * T + T / 2, py = c.y * T + T / 2;
            if (c.tileGraphic) {
                EXPECT_EQ(RedAt(shot, px, py), 88) << "the copy shows the template's tile";
            } else {
                EXPECT_EQ(BlueAt(shot, px, py), 200) << "the copy shows the template's graphic";
            }
        }
    }
}

// A save and load keeps what became of each made copy and of its template:
// an erased copy stays erased and still, a copy of a template erased later
// goes on running, and a copy on another page than its template keeps that
// page. The template counts its self variable 1 on its first page and 2 on
// its second, which is active while self variable 0 is 1. An erased event
// comes back without a graphic.
TEST_F(EventCodesE2E, SavedCopiesKeepTheirOwnStateOverTheirTemplates) {
    constexpr int kCopySelf0 = 1000090;  // self variable 0 of event 9
    const json tmpl = {
        {"id", 1}, {"name", "T"}, {"x", 3}, {"y", 3},
        {"pages", {{{"start", 2}, {"graphicName", "CharaChip/k.png"}, {"commands", {Cmd(121, {kSelf0 + 1, 1, 0, 0x100})}}},
                   {{"start", 2}, {"graphicName", "CharaChip/k.png"},
                    {"conditions", {{{"op", 2}, {"var", kSelf0}, {"value", 1}, {"used", 1}}}},
                    {"commands", {Cmd(121, {kSelf0 + 2, 1, 0, 0x100})}}}}}};
    const struct {
        const char* name;
        int erase;       // event erased before the save, 0 none
        bool copyPage2;  // the copy is moved to the second page
    } cases[] = {
        {"an erased copy", 9, false},
        {"a copy of an erased template", 1, false},
        {"a copy on another page", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json commands = json::array({Cmd(180, {5}), Code(1, "<<MAKE_EVENT_X=5/Y=5/ID=9/COPY=1>>")});
        if (c.copyPage2) commands.push_back(Cmd(121, {kCopySelf0, 1, 0, 0}));
        commands.push_back(Cmd(180, {5}));
        if (c.erase) commands.push_back(Cmd(173, {c.erase, 0}));
        commands.push_back(Cmd(180, {5}));
        commands.push_back(Code(3, "<<GET_MAPEV_FILENAME>>1"));
        SaveAndLoad(commands);
        kitgfx::DecodedImage shot;
        const json d = Play(WriteGame(Describe(json::array({tmpl}), Once(commands))), 60, "", &shot);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(d["normalVariables"][5], 1);
        const json* t = EventById(d, 1);
        const json* copy = EventById(d, 9);
        ASSERT_TRUE(t && copy) << d["events"].dump();
        ASSERT_EQ(shot.width, 320);
        for (const auto& [ev, id] : {std::pair{t, 1}, std::pair{copy, 9}}) {
            SCOPED_TRACE("event " + std::to_string(id));
            const json& e = *ev;
            const bool erased = c.erase == id;
            const int at = id == 1 ? 3 : 5;  // the template stands on (3, 3), the copy on (5, 5)
            const int page = erased ? -1 : (id == 9 && c.copyPage2 ? 1 : 0);
            EXPECT_EQ(e["page"], page);
            EXPECT_EQ(e["graphic"], erased ? "" : "CharaChip/k.png");
            EXPECT_EQ(BlueAt(shot, at * T + T / 2, at * T + T / 2), erased ? 10 : 200) << "drawn only when live";
            const int counted = e["self"][page == 1 ? 2 : 1];
            if (erased) {
                EXPECT_LE(counted, 20) << "an erased event stays still";
            } else {
                EXPECT_GE(counted, 35) << "a live event runs on after the load";
            }
        }
        if (c.erase == 1) {
            EXPECT_EQ(d["stringVariables"][3], "") << "the erased template's name before the save";
        }
    }
}

// A copy made with a trigger of its own (TR=1, the decide key, over its
// template's parallel page) and a copy whose start 211 asked for just before
// the save keep that trigger and that start across a save and a live or a
// fresh load, also when the template has gone to another page since the copy
// was made (the template's self variable 0 opens its second page; the copy's
// own stays 0). The copy stands below the player, who presses the decide key
// once the load is over; either way the copy runs its first page once: it
// counts its self variable 1 and shows a green picture. Each row is judged
// against the same game played without the load.
TEST_F(EventCodesE2E, ALoadedCopyKeepsItsTriggerAndItsWaitingStartWhereverItsTemplateWent) {
    constexpr int kTemplateSelf0 = 1000010;  // self variable 0 of event 1
    enum class Way { kNoLoad, kLiveLoad, kFreshLoad };
    const json showGreen = Cmd(150, {0, 2, 0, 1, 1, 1, 255, 0, 200, 100, 0, 0, 6579300, 0}, {"Picture/g.png"});
    for (bool waitingStart : {false, true}) {
        for (bool templateMoved : {false, true}) {
            SCOPED_TRACE(std::string(waitingStart ? "a start asked for before the save" : "the copy's own trigger") +
                         (templateMoved ? ", the template on its second page" : ", the template on its first page"));
            const auto describe = [&](Way way) {
                // The template's first page runs in parallel when the copy
                // takes a trigger of its own; with a waiting start it is a
                // decide-key page nobody presses.
                const json tmpl = {
                    {"id", 1}, {"name", "T"}, {"x", 3}, {"y", 3},
                    {"pages", {{{"start", waitingStart ? 0 : 2}, {"graphicName", "CharaChip/k.png"},
                                {"commands", {Cmd(121, {kSelf0 + 1, 1, 0, 0x100}), showGreen}}},
                               {{"start", 0}, {"graphicName", "CharaChip/k.png"},
                                {"conditions", {{{"op", 2}, {"var", kSelf0}, {"value", 1}, {"used", 1}}}},
                                {"commands", {Cmd(121, {V(7), 1, 0, 0x100})}}}}}};
                json commands = json::array();
                if (way == Way::kFreshLoad) {
                    commands.push_back(Cmd(220, {1, 1}));
                } else {
                    commands.push_back(Cmd(180, {5}));
                    commands.push_back(Code(1, waitingStart ? "<<MAKE_EVENT_X=1/Y=2/ID=9/COPY=1>>"
                                                            : "<<MAKE_EVENT_X=1/Y=2/ID=9/COPY=1/TR=1>>"));
                    commands.push_back(Cmd(180, {3}));
                    if (templateMoved) commands.push_back(Cmd(121, {kTemplateSelf0, 1, 0, 0}));
                    commands.push_back(Cmd(180, {3}));
                    if (waitingStart) commands.push_back(Cmd(211, {9}));
                    if (way == Way::kLiveLoad) SaveAndLoad(commands);
                    else SaveOnce(commands);
                }
                e2e::OneMapGame g;
                g.title = "Codes";
                g.bytes = {{"8", 1}};  // steps of a whole tile: the copy is in front of the player
                g.events = json::array({tmpl});
                g.commonEvents = Once(commands);
                g.moreImages = json::array({e2e::SolidImage("Data/Picture/g.png", {0, 200, 0})});
                return e2e::Describe(g);
            };
            const std::string name = std::string(waitingStart ? "start" : "trigger") + (templateMoved ? "-moved" : "-stayed");
            json noLoad;
            fs::path noLoadGame;
            for (Way way : {Way::kNoLoad, Way::kLiveLoad, Way::kFreshLoad}) {
                SCOPED_TRACE(way == Way::kNoLoad ? "no load" : way == Way::kLiveLoad ? "live load" : "fresh load");
                const fs::path game =
                    WriteGame(describe(way), name + (way == Way::kNoLoad ? "" : way == Way::kLiveLoad ? "-live" : "-fresh"));
                if (way == Way::kNoLoad) noLoadGame = game;
                if (way == Way::kFreshLoad) fs::copy(noLoadGame / "Save", game / "Save", fs::copy_options::recursive);
                const fs::path in = work / "input.txt";
                std::ofstream(in) << "zelk-input 1\n" << (waitingStart ? "" : "40-41 key Z\n");
                kitgfx::DecodedImage shot;
                const json d = Play(game, 90, "--input '" + in.string() + "'", &shot);
                ASSERT_TRUE(d.contains("events")) << d.dump();
                EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
                EXPECT_EQ(d["normalVariables"][5], 1) << "saved (and loaded) once";
                const json* t = EventById(d, 1);
                const json* copy = EventById(d, 9);
                ASSERT_TRUE(t && copy) << d["events"].dump();
                EXPECT_EQ((*t)["page"], templateMoved ? 1 : 0);
                EXPECT_EQ((*copy)["page"], 0);
                EXPECT_EQ((*copy)["self"][1], 1) << "the copy ran its first page once";
                ASSERT_EQ(shot.width, 320);
                // (The template's parallel page shows the picture too.)
                if (waitingStart) {
                    EXPECT_EQ(RedAt(shot, 10, 210), 0);
                    EXPECT_EQ((shot.pixels[210 * 320 + 10] >> 8) & 255, 200u) << "the copy's picture";
                }
                if (way == Way::kNoLoad) {
                    noLoad = d;
                } else {
                    EXPECT_EQ(*copy, *EventById(noLoad, 9)) << "as without the load";
                    EXPECT_EQ(d["player"], noLoad["player"]);
                }
            }
        }
    }
}

// A copy of a copy takes its template's trigger (here the first copy's
// decide key); once its own page is shown again (a switch to its second page
// and back) it starts as that page does, in parallel. A load (live or fresh)
// keeps it so: it was made again with the first copy's trigger on the same
// page and stayed a decide-key event that nobody pressed.
TEST_F(EventCodesE2E, ALoadedCopyOfACopyKeepsTheStartItsOwnPageGaveIt) {
    constexpr int kCopySelf0 = 1000090;  // self variable 0 of event 9
    enum class Way { kNoLoad, kLiveLoad, kFreshLoad };
    const auto describe = [&](Way way) {
        const json tmpl = {
            {"id", 1}, {"name", "T"}, {"x", 3}, {"y", 3},
            {"pages", {{{"start", 2}, {"graphicName", "CharaChip/k.png"},
                        {"commands", {Cmd(121, {kSelf0 + 1, 1, 0, 0x100})}}},
                       {{"start", 0}, {"graphicName", "CharaChip/k.png"},
                        {"conditions", {{{"op", 2}, {"var", kSelf0}, {"value", 1}, {"used", 1}}}},
                        {"commands", {Cmd(121, {V(7), 1, 0, 0x100})}}}}}};
        json commands = json::array();
        if (way == Way::kFreshLoad) {
            commands.push_back(Cmd(220, {1, 1}));
        } else {
            commands.push_back(Cmd(180, {5}));
            commands.push_back(Code(1, "<<MAKE_EVENT_X=5/Y=5/ID=8/COPY=1/TR=1>>"));
            commands.push_back(Code(1, "<<MAKE_EVENT_X=6/Y=5/ID=9/COPY=8>>"));
            commands.push_back(Cmd(180, {3}));
            commands.push_back(Cmd(121, {kCopySelf0, 1, 0, 0}));
            commands.push_back(Cmd(180, {3}));
            commands.push_back(Cmd(121, {kCopySelf0, 0, 0, 0}));
            commands.push_back(Cmd(180, {3}));
            if (way == Way::kLiveLoad) SaveAndLoad(commands);
            else SaveOnce(commands);
        }
        e2e::OneMapGame g;
        g.title = "Codes";
        g.events = json::array({tmpl});
        g.commonEvents = Once(commands);
        return e2e::Describe(g);
    };
    fs::path noLoadGame;
    for (Way way : {Way::kNoLoad, Way::kLiveLoad, Way::kFreshLoad}) {
        SCOPED_TRACE(way == Way::kNoLoad ? "no load" : way == Way::kLiveLoad ? "live load" : "fresh load");
        const fs::path game = WriteGame(
            describe(way), way == Way::kNoLoad ? "copy2" : way == Way::kLiveLoad ? "copy2-live" : "copy2-fresh");
        if (way == Way::kNoLoad) noLoadGame = game;
        if (way == Way::kFreshLoad) fs::copy(noLoadGame / "Save", game / "Save", fs::copy_options::recursive);
        kitgfx::DecodedImage shot;
        const json d = Play(game, 90, "", &shot);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        const json* first = EventById(d, 8);
        const json* copy = EventById(d, 9);
        ASSERT_TRUE(first && copy) << d["events"].dump();
        EXPECT_EQ((*copy)["page"], 0);
        // Running in parallel every frame since its page was shown again
        // (well past the load in the live game); the first copy, a decide-key
        // event nobody pressed, never ran.
        EXPECT_GE((*copy)["self"][1], 30) << "the copy of the copy runs in parallel";
        EXPECT_EQ((*first)["self"][1], 0) << "the first copy waits for its key";
    }
}

// Calls of a map event's current page (page -1) in test play: an event with
// an active page runs it; an event that never had one runs an empty list
// quietly; a missing event gets the test-play box.
TEST_F(EventCodesE2E, CallingTheCurrentPageOfAnEventWithoutAPageRunsNothing) {
    const json active = {{"id", 0}, {"name", "Active"}, {"x", 3}, {"y", 3},
                         {"pages", {{{"start", 0}, {"commands", {Cmd(121, {V(2), 1, 0, 0x100})}}}}}};
    const json never = {{"id", 1}, {"name", "Never"}, {"x", 5}, {"y", 3},
                        {"pages", {{{"start", 0},
                                    {"conditions", {{{"op", 2}, {"var", V(9)}, {"value", 1}}}},
                                    {"commands", {Cmd(121, {V(2), 100, 0, 0x100})}}}}}};
    const json script = Once({Cmd(210, {0, -1}), Cmd(210, {1, -1}), Cmd(210, {5, -1}), Cmd(121, {V(3), 1, 0, 0})});
    const json d = Play(WriteGame(Describe(json::array({active, never}), script)), 20, "--test-play");
    ASSERT_TRUE(d.contains("errorLog")) << d.dump();
    EXPECT_EQ(d["normalVariables"][2], 1) << "only the active page ran";
    EXPECT_EQ(d["normalVariables"][3], 1) << "the script went on after the calls";
    std::string boxes;
    for (const auto& line : d["errorLog"]) boxes += line.get<std::string>() + "\n";
    EXPECT_EQ(boxes.find("map Ev1,"), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("Tried to call map Ev5, page -1, which does not exist"), std::string::npos) << boxes;
}

// A timed path search over a map cut in two by a wall answers the same text
// in two headless runs: the time comes from the run's clock, which stands
// still within a headless frame.
TEST_F(EventCodesE2E, TimedPathSearchesAnswerTheSameInEveryHeadlessRun) {
    const int w = 300, h = 300;
    const std::string search = "<<FIND_PATH_DIR4/SX=10/SY=10/EX=250/EY=100/EXE=200000/TIME>>";
    json d = Describe(json::array(), Once({Cmd(180, {5}), Code(1, search), Code(2, search), Code(3, search)}), w, h);
    for (int y = 0; y < h; ++y) d["maps"][0]["layers"][0][static_cast<size_t>(y)][150] = 1;
    const fs::path game = WriteGame(d);
    std::vector<std::string> answers;
    for (int run = 0; run < 2; ++run) {
        const json dump = Play(game, 12);
        ASSERT_TRUE(dump.contains("stringVariables")) << dump.dump();
        EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"].dump();
        for (int k = 1; k <= 3; ++k) answers.push_back(dump["stringVariables"][static_cast<size_t>(k)]);
    }
    const std::string want = "<<NoPath>>\nTIME=0ms/EXE=";
    for (const std::string& a : answers) {
        EXPECT_EQ(a.rfind(want, 0), 0u) << a;
        EXPECT_EQ(a, answers.front());
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
