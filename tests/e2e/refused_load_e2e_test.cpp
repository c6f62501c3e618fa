// End to end: a live load refused once its apply began puts the running game
// back as it stood. The same game is played twice: once its load is refused
// in its apply (the system refuses an allocation once the loaded map is in
// place, or the first one past a limit on what the apply holds: at its start,
// or while it sets the running game aside), once it loads a slot that holds
// no file (a load that changes nothing). At each look the two must be the same game: positions, facings,
// input enables (the player held by them), variables, system values, the
// open question window and every pixel (the tile mask, the map's shake, the
// characters' animation).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "data/save_cache.h"
#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int Sys(int n) { return 9000000 + n; }

json Is(int var, int value) { return {{"op", 2}, {"var", var}, {"value", value}, {"used", 1}}; }
json Set(int target, int value) { return Cmd(121, {target, value, 0, 0}); }

// The game: the player stands at (1, 1); the talker at (2, 1) to his right.
// The player turns to it and presses decide: the talker saves slot 1 (all
// input allowed, no tile mask, system value 25 = 1 there), forbids the player
// to walk down, fills the mask screen and draws the tiles through it (the
// floor goes black), shakes the map sideways for good, sets system value 25
// to 7, starts the asker (a parallel page: a message with a Yes/No choice that
// cannot be cancelled; Yes sets V1 = 1, No V1 = 2) and waits; then it adds 5
// to the user database's first value (50: no save holds it), reserves a
// common event (which sets V6 once the talker's run is over),
// runs a common event imported from a file (V7), loads `slot`, sets V2, reads
// the imported event's name into S1, waits 60 frames (still facing the
// player) and sets V3. The talker steps in place: its pattern shows where its animation is.
json Game(int slot) {
    e2e::OneMapGame g;
    const json ask = json::array({Cmd(101, json::array(), {"Sure?"}), Cmd(102, {18}, {"Yes", "No"}), Cmd(401, {2}),
                                  Cmd(121, {V(1), 1, 0, 0}, json::array(), 1), Cmd(0, json::array(), json::array(), 1),
                                  Cmd(401, {3}), Cmd(121, {V(1), 2, 0, 0}, json::array(), 1),
                                  Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array()),
                                  Set(V(5), 2)});
    const json talk = json::array({Cmd(220, {0, 1}), Cmd(126, {0x110}), Cmd(290, {3 | (4 << 4)}),
                                   Cmd(290, {3 | (9 << 4)}), Cmd(280, {3 | (4 << 4) | (1 << 8), 99999}),
                                   Set(Sys(25), 7), Set(V(5), 1), Cmd(180, {10}),
                                   Cmd(250, {0, 0, 0, 1 << 4 | 2 << 8, 5}), Cmd(211, {500000}),
                                   Cmd(300, {0, 0}, {"Data/Extra.common"}), Cmd(220, {1, slot}),
                                   Set(V(2), 1),
                                   Cmd(122, {3000001, 5 << 8}, {"<<GET_COMMONEVENT_NAME_FROM_ID>>1"}),
                                   Cmd(180, {60}), Set(V(3), 1)});
    g.events = json::array({
        {{"id", 1}, {"name", "Talker"}, {"x", 2}, {"y", 1},
         {"pages", {{{"start", 0}, {"graphicName", "CharaChip/t.png"}, {"display", {2, 1, 255, 0}},
                     {"commands", talk}}}}},
        {{"id", 2}, {"name", "Asker"}, {"x", 8}, {"y", 6},
         {"pages", {{{"start", 2}, {"conditions", {Is(V(5), 1)}}, {"commands", ask}}}}},
    });
    // One colour a facing: the talker's facing shows in its pixels. The
    // choice window's frame and cursor and the text colour: the question
    // shows.
    g.moreImages = json::array(
        {{{"file", "Data/CharaChip/t.png"}, {"style", "chips"}, {"sheetKind", 0}, {"directions", 4},
          {"cellWidth", 32}, {"cellHeight", 32}, {"colors", json::array({{0, 0, 150}})}},
         {{"file", "Data/SystemFile/frame.png"}, {"style", "solid"}, {"columns", 3}, {"rows", 3},
          {"cellWidth", 4}, {"cellHeight", 4}, {"colors", {{250, 0, 250}}}},
         {{"file", "Data/SystemFile/cursor.png"}, {"style", "solid"}, {"columns", 3}, {"rows", 3},
          {"cellWidth", 2}, {"cellHeight", 2}, {"colors", {{0, 255, 0}}}},
         {{"file", "Data/SystemFile/pause.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 2},
          {"cellWidth", 8}, {"cellHeight", 4}, {"colors", {{255, 255, 255}}}}});
    g.commonEvents = json::array({{{"name", "Reserved"}, {"startKind", 0}, {"commands", {Set(V(6), 1)}}}});
    json desc = e2e::Describe(g);
    desc["commonFiles"] = json::array(
        {{{"file", "Data/Extra.common"}, {"events", json::array({{{"name", "Extra"}, {"commands", {Set(V(7), 1)}}}})}}});
    json& types = desc["databases"]["system"]["types"];
    types[10] = {{"name", "Window images"},
                 {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Frames"}, {"default", 1}}}},
                 {"data",
                  {{{"name", "Waiting cursor"}, {"values", {"SystemFile/pause.png", 2}}},
                   {{"name", "Choice frame"}, {"values", {"SystemFile/frame.png"}}},
                   {{"name", "Choice cursor"}, {"values", {"SystemFile/cursor.png"}}}}}};
    types[12] = e2e::TextColourType({{255, 255, 255}});
    desc["databases"]["user"]["types"] = json::array(
        {{{"name", "Items"}, {"items", {{{"name", "HP"}, {"kind", "number"}}}}, {"data", {{{"name", "a"}, {"values", {50}}}}}}});
    return desc;
}

struct Look {
    json state;
    kitgfx::DecodedImage shot;
};

// Where the apply of a live load is refused: once the loaded map is in place
// (`afterTheMap`), or at the first allocation that takes what the apply holds
// past `limit` bytes (what it held at its start, less what it let go of
// since). The apply begins with the scratch game state let go of (about 4.8
// kB), then sets the running game aside (a few hundred bytes a shown picture)
// and makes the new work screens: limit 0 refuses it at the screens, with
// the running game just set aside; a game with many pictures shown is refused
// with limit 4000 while their runs are set aside (the points were found by
// printing what the apply held after each step).
struct Refusal {
    const char* name;
    bool afterTheMap;
    int64_t limit;  // -1: none
};
constexpr Refusal kNoRefusal{"none", false, -1};
constexpr Refusal kAfterTheMap{"once the loaded map is in place", true, -1};
constexpr Refusal kAtTheStart{"at the apply's start", false, 0};
constexpr Refusal kWhilePicturesAreSetAside{"while the pictures' runs are set aside", false, 4000};
constexpr Refusal kRefusals[] = {kAfterTheMap, kAtTheStart};

// A refusal with the game it is refused in and the game that loads a missing
// slot in its place.
struct RefusalCase {
    fs::path refused, missing;
    Refusal refusal;
};

// The three refusals of a game's apply: once the loaded map is in place and at
// the apply's start in `refused`, and while the pictures' runs are set aside
// in `refused40` (the same game with 40 pictures more); each against its game
// that loads a missing slot.
std::vector<RefusalCase> RefusalCases(const fs::path& refused, const fs::path& missing, const fs::path& refused40,
                                      const fs::path& missing40) {
    return {{refused, missing, kAfterTheMap},
            {refused, missing, kAtTheStart},
            {refused40, missing40, kWhilePicturesAreSetAside}};
}

// Plays `game` for `frames` frames with `input` in a child process, with the
// system refusing an allocation in the apply of the first live load as
// `refusal` says.
Look Play(const fs::path& game, const fs::path& work, int frames, const std::string& input, const Refusal& refusal) {
    const fs::path dump = work / "state.json", png = work / "shot.png", in = work / "input.txt";
    fs::remove(dump);
    fs::remove(png);
    std::ofstream(in) << "zelk-input 1\n" << input;
    std::vector<std::string> args = {"zelkplayer",   "--headless",   "--error-box",  "confirm",
                                     "--frames",     std::to_string(frames),         "--input",
                                     in.string(),    "--screenshot", png.string(),   "--dump-state",
                                     dump.string(),  game.string()};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (refusal.afterTheMap) SetSaveApplyFailureForTests(true);
        if (refusal.limit >= 0) SetSaveApplyLimitForTests(refusal.limit);
        const int status = RunPlayer(static_cast<int>(args.size()), argv.data());
        std::fflush(nullptr);
        _exit(status);
    }
    Look look;
    EXPECT_GT(child, 0);
    if (child <= 0) return look;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    look.state = e2e::ReadJsonFile(dump);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
    EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &look.shot));
    return look;
}

// Refused once the loaded map is in place, or not refused.
Look Play(const fs::path& game, const fs::path& work, int frames, const std::string& input, bool refuse) {
    return Play(game, work, frames, input, refuse ? kAfterTheMap : kNoRefusal);
}

// The choice cursor's pulse (green): the frame of a refused load ends after
// the loading run, so the windows' update skips that one frame, as at any
// live load, and the pulse runs one frame behind.
bool CursorGreen(uint32_t p) {
    const int r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
    return g > r + 40 && g > b + 40;
}

// Pixels apart outside the box (grown by 2) of the cursor's pixels in either.
int PixelsApart(const kitgfx::DecodedImage& a, const kitgfx::DecodedImage& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x);
            if (!CursorGreen(a.pixels[i]) && !CursorGreen(b.pixels[i])) continue;
            x0 = std::min(x0, x - 2), y0 = std::min(y0, y - 2), x1 = std::max(x1, x + 2), y1 = std::max(y1, y + 2);
        }
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x);
            if ((a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF) && !(x >= x0 && x <= x1 && y >= y0 && y <= y1))
                ++n;
        }
    return n;
}

// Pixels of the choice window's frame (magenta): the question is on screen.
int FramePixels(const kitgfx::DecodedImage& a) {
    int n = 0;
    for (uint32_t p : a.pixels)
        if ((p & 0xFFFFFF) == 0xFA00FA) ++n;
    return n;
}


// The pictures' game: an autorun common event shows a text picture that
// pauses (\.) and then waits for a key (\!) for good (1), a plain text
// picture (3) and a white square (2) with an endless shake, a long flash
// (cyan) and a pulse flash (magenta), waits 29 frames, saves slot 1, and a
// frame later loads `slot` (the text is typed by then, the effects run on). A
// parallel common event reads picture 3's "typing finished" into V10 every
// frame. `hidden` more squares (from picture 20 on) stand off the screen.
json PicturesGame(int slot, int hidden = 0) {
    e2e::OneMapGame g;
    constexpr int kPictureValue = 4 << 12;
    json run = json::array(
        {Set(V(0), 1), Set(Sys(11), 30),
         Cmd(150, {0 | (2 << 4), 1, 0, 1, 1, 1, 255, 10, 10, 100, 0, 0, 6579300, 0}, {"AB\\.CDEF\\!GHIJ"}),
         Cmd(150, {0 | (2 << 4), 3, 0, 1, 1, 1, 255, 10, 40, 100, 0, 0, 6579300, 0}, {"KLMNOPQRSTUV"}),
         Cmd(150, {0, 2, 0, 1, 1, 1, 255, 200, 120, 100, 0, 0, 6579300, 0}, {"Picture/grey.png"})});
    for (int i = 0; i < hidden; ++i)
        run.push_back(Cmd(150, {0, 20 + i, 0, 1, 1, 1, 255, 1000, 1000, 100, 0, 0, 6579300, 0}, {"Picture/grey.png"}));
    for (json c : {Cmd(290, {0 | (0 << 4), 100000, 2, 2, 0, 100, 100}), Cmd(290, {0 | (3 << 4), 3, 2, 2, 20, 0, 100000}),
                   Cmd(290, {0 | (17 << 4), 200, 2, 2, 100, 0, 100}), Cmd(180, {29}), Cmd(220, {0, 1}), Cmd(180, {1}),
                   Cmd(220, {1, slot}), Set(V(2), 1), Cmd(180, {600})})
        run.push_back(c);
    g.commonEvents = json::array(
        {{{"name", "Run"}, {"startKind", 1}, {"conditionVar", V(0)}, {"conditionValue", 0}, {"commands", run}},
         {{"name", "Reader"}, {"startKind", 3}, {"commands", {Cmd(124, {V(10), kPictureValue, 3, 10})}}}});
    g.moreImages = json::array({{{"file", "Data/Picture/grey.png"}, {"style", "solid"}, {"columns", 1}, {"rows", 1},
                                 {"cellWidth", 40}, {"cellHeight", 40}, {"colors", {{128, 128, 128}}}}});
    json desc = e2e::Describe(g);
    desc["databases"]["system"]["types"][12] = e2e::TextColourType({{255, 255, 255}});
    return desc;
}

// Pixels apart in the rows [y0, y1).
int PixelsApartIn(const kitgfx::DecodedImage& a, const kitgfx::DecodedImage& b, int y0, int y1) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, a.height); ++y)
        for (int x = 0; x < a.width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x);
            if ((a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF)) ++n;
        }
    return n;
}

// The game whose load is refused, looked at after each of `frames`, against
// the game that loads a missing slot one frame earlier (the refused load's
// frame ends after the loading run: the windows, pictures and layers run one
// frame behind): the loading run went on, and every pixel is the same,
// wherever the apply was refused.
void ExpectTheScreensOfTheGameThatLoadedNothing(const fs::path& refusedGame, const fs::path& missingGame,
                                                const fs::path& work, const std::vector<int>& frames) {
    for (int n : frames) {
        SCOPED_TRACE(n);
        const Look missing = Play(missingGame, work, n - 1, "", false);
        ASSERT_TRUE(missing.state.is_object());
        for (const Refusal& refusal : kRefusals) {
            SCOPED_TRACE(refusal.name);
            const Look refused = Play(refusedGame, work, n, "", refusal);
            ASSERT_TRUE(refused.state.is_object());
            EXPECT_EQ(refused.state["normalVariables"][2], 1) << "the load was asked for";
            EXPECT_EQ(PixelsApart(refused.shot, missing.shot), 0) << "the screens differ";
        }
    }
}

class RefusedLoadE2E : public e2e::PlayerTest {};

}  // namespace

// Each row is a look at the game: its frame count and its input. The game
// whose load is refused must be the game that loaded nothing.
TEST_F(RefusedLoadE2E, ARefusedLoadPutsBackTheRunningGameAsItStood) {
    struct Row {
        const char* name;
        int frames;
        std::string input;
        // What both games show there (the refused load must not change it).
        int answer, loadedOn, talkerDone;
        int talkerFacing;
        bool questionShown;
    };
    const std::string talk = "2-3 key Right\n6 key Z\n";
    const Row rows[] = {
        // The talker's run goes on after its load, facing the player; the
        // question stays open, unanswered.
        {"the talker's run after the load, the question open", 50, talk, 0, 1, 0, 4, true},
        // The question is answered after the load; the player, forbidden to
        // walk down before the load, holds Down and stays.
        {"the question answered, Down held", 130, talk + "95 key Z\n100-120 key Down\n", 1, 1, 1, -1, false},
    };
    const fs::path refusedGame = WriteGame(Game(1), "refused");
    const fs::path missingGame = WriteGame(Game(5), "missing");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Look missing = Play(missingGame, work, row.frames, row.input, false);
        ASSERT_TRUE(missing.state.is_object());
        const json& m = missing.state;
        EXPECT_TRUE(m["errorLog"].empty()) << m["errorLog"].dump();
        // The game without the load, as the row says.
        EXPECT_EQ(m["normalVariables"][1], row.answer);
        EXPECT_EQ(m["normalVariables"][2], row.loadedOn);
        EXPECT_EQ(m["normalVariables"][3], row.talkerDone);
        if (row.talkerFacing >= 0) EXPECT_EQ(m["events"][0]["direction"], row.talkerFacing);
        EXPECT_EQ(FramePixels(missing.shot) > 0, row.questionShown);
        EXPECT_EQ(missing.shot.pixels[150 * 320 + 200] & 0xFFFFFF, 0u) << "the floor is not masked";
        EXPECT_EQ(m["player"]["y"], 2) << "the player walked down";
        EXPECT_EQ(m["normalVariables"][6], row.talkerDone) << "the reserved common event";
        EXPECT_EQ(m["normalVariables"][7], 1) << "the imported common event";
        EXPECT_EQ(m["stringVariables"][1], "Extra");
        EXPECT_EQ(m["systemVariables"][25], 7);
        const json added = {{"type", 0}, {"data", 0}, {"item", 0}, {"value", 55}};
        EXPECT_EQ(m["databases"]["user"], json::array({added})) << "the user database as the game changed it";
        // The game with the refused load, against it, wherever the apply was refused.
        for (const Refusal& refusal : kRefusals) {
            SCOPED_TRACE(refusal.name);
            const Look refused = Play(refusedGame, work, row.frames, row.input, refusal);
            ASSERT_TRUE(refused.state.is_object());
            const json& r = refused.state;
            EXPECT_EQ(r["player"], m["player"]) << "the player's place or facing";
            EXPECT_EQ(r["followers"], m["followers"]);
            EXPECT_EQ(r["events"], m["events"]) << "the events' places or facings";
            EXPECT_EQ(r["normalVariables"], m["normalVariables"]) << "V6: the reserved common event";
            EXPECT_EQ(r["stringVariables"], m["stringVariables"]) << "S1: the name of the imported common event";
            EXPECT_EQ(r["systemVariables"], m["systemVariables"]) << "system values (25: the last save slot)";
            EXPECT_EQ(r["databases"], m["databases"]) << "the databases as the game changed them";
            EXPECT_EQ(r["mapId"], m["mapId"]);
            EXPECT_EQ(PixelsApart(refused.shot, missing.shot), 0) << "the screens differ";
        }
    }
}


// A parallel common event waits in a text entry (into S1, drawn at (20, 100))
// while the main run loads: the refused load leaves the entry open as the load
// of a missing slot does. The text typed before and after the load lands in
// S1, system string 68 reads what is typed meanwhile, and a second entry (into
// S3) waits until the first is closed. Before, the put-back closed the entry's
// state under the waiting run: the second entry opened over it and the first
// never ended. The entry draws its text and caret in its own font, wherever
// the apply was refused (before, in the font the apply's fonts step and the
// refusal's box left: smaller, in another face). With `hidden` pictures off
// the screen (40: a limit of 4000 refuses the apply while their runs are set
// aside).
TEST_F(RefusedLoadE2E, ARefusedLoadLeavesAnOpenTextEntryOpen) {
    auto game = [](int slot, int hidden) {
        e2e::OneMapGame g;
        json script = json::array({Set(V(0), 1)});
        for (int i = 0; i < hidden; ++i)
            script.push_back(
                Cmd(150, {0, 20 + i, 0, 1, 1, 1, 255, 1000, 1000, 100, 0, 0, 6579300, 0}, {"Picture/grey.png"}));
        g.moreImages = json::array({{{"file", "Data/Picture/grey.png"}, {"style", "solid"}, {"columns", 1},
                                     {"rows", 1}, {"cellWidth", 40}, {"cellHeight", 40},
                                     {"colors", {{128, 128, 128}}}}});
        for (json c : {Cmd(220, {0, 1}), Set(V(5), 1), Cmd(180, {20}), Cmd(220, {1, slot}), Set(V(2), 1),
                       Cmd(180, {20}), Cmd(122, {3000002, 1, 9900068}), Set(V(3), 1), Set(V(6), 1)})
            script.push_back(c);
        g.commonEvents = json::array(
            {{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
              {"conditionValue", 0}, {"commands", script}},
             {{"name", "Entry"}, {"startKind", 2}, {"conditionVar", V(5)}, {"comparison", 2},
              {"conditionValue", 1},
              {"commands", {Set(Sys(40), 20), Set(Sys(41), 100), Cmd(122, {3000001, 3, 12}), Set(V(5), 2),
                            Set(V(7), 1)}}},
             {{"name", "Entry2"}, {"startKind", 2}, {"conditionVar", V(6)}, {"comparison", 2},
              {"conditionValue", 1},
              {"commands", {Set(V(8), 1), Cmd(122, {3000003, 3, 12}), Set(V(6), 2), Set(V(9), 1)}}}});
        return e2e::Describe(g);
    };
    const fs::path refusedGame = WriteGame(game(1, 0), "refused");
    const fs::path missingGame = WriteGame(game(5, 0), "missing");
    const std::string input = "12 text \"abc\"\n80 text \"xyz\"\n90 key Enter\n110 key Enter\n";
    for (int frames : {70, 100, 130}) {
        SCOPED_TRACE(frames);
        const Look missing = Play(missingGame, work, frames, input, false);
        ASSERT_TRUE(missing.state.is_object());
        const json& m = missing.state;
        EXPECT_EQ(m["stringVariables"][2], "abc") << "system string 68 while the entry is open";
        if (frames >= 100) EXPECT_EQ(m["stringVariables"][1], "abcxyz");
        for (const Refusal& refusal : kRefusals) {
            SCOPED_TRACE(refusal.name);
            const Look refused = Play(refusedGame, work, frames, input, refusal);
            ASSERT_TRUE(refused.state.is_object());
            const json& r = refused.state;
            EXPECT_EQ(r["normalVariables"], m["normalVariables"]);
            EXPECT_EQ(r["stringVariables"], m["stringVariables"]);
            EXPECT_EQ(r["textEntries"], m["textEntries"]);
        }
    }
    // The entry on the screen, "abc" typed before the load and "xyz" after
    // it: the game whose load is refused against the game that loaded
    // nothing one frame earlier.
    const fs::path refusedGame40 = WriteGame(game(1, 40), "refused40");
    const fs::path missingGame40 = WriteGame(game(5, 40), "missing40");
    const std::vector<RefusalCase> cases = RefusalCases(refusedGame, missingGame, refusedGame40, missingGame40);
    for (int frames : {70, 85}) {
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE("frame " + std::to_string(frames) + ", refused " + c.refusal.name);
            const Look missing = Play(c.missing, work, frames - 1, input, false);
            ASSERT_TRUE(missing.state.is_object());
            int typed = 0;  // the text's white pixels right of (20, 100)
            for (int y = 100; y < 130; ++y)
                for (int x = 20; x < 120; ++x)
                    if ((missing.shot.pixels[static_cast<size_t>(y * missing.shot.width + x)] & 0xFFFFFF) == 0xFFFFFF)
                        ++typed;
            EXPECT_GT(typed, 20) << "the entry is not drawn";
            const Look refused = Play(c.refused, work, frames, input, c.refusal);
            ASSERT_TRUE(refused.state.is_object());
            ASSERT_FALSE(refused.state["errorLog"].empty()) << "the load was not refused";
            EXPECT_EQ(refused.state["textEntries"]["open"], 1);
            EXPECT_EQ(PixelsApart(refused.shot, missing.shot), 0) << "the entry's text or caret differs";
        }
    }
}


// A map event's parallel page opens a text entry into S1 while the main run
// loads; after the load S1 is set to "new" and the page's condition fails,
// which ends the page's run with the entry still open: the entry gives S1 what
// it held at its start (nothing, for an entry that sets its text). A refused
// load leaves that so: the game put back is the game the entry was opened in
// (before, the entry's end stored nothing and S1 kept "new", as for a load
// that stays).
TEST_F(RefusedLoadE2E, AnEntryEndedAfterARefusedLoadStoresIntoTheGameItWasOpenedIn) {
    auto game = [](int slot) {
        e2e::OneMapGame g;
        const json script = json::array({Set(V(0), 1), Cmd(220, {0, 1}), Set(V(5), 1), Cmd(180, {10}),
                                         Cmd(220, {1, slot}), Set(V(2), 1), Cmd(180, {40}),
                                         Cmd(122, {3000001, 0, 0}, {"new"}), Set(V(5), 0), Set(V(3), 1)});
        g.commonEvents = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                       {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        g.events = json::array(
            {{{"id", 1}, {"name", "Asker"}, {"x", 8}, {"y", 6},
              {"pages", {{{"start", 2}, {"conditions", {Is(V(5), 1)}},
                          {"commands", {Cmd(122, {3000001, 3, 12}), Set(V(5), 2)}}}}}}});
        return e2e::Describe(g);
    };
    const fs::path refusedGame = WriteGame(game(1), "refused");
    const fs::path missingGame = WriteGame(game(5), "missing");
    const Look missing = Play(missingGame, work, 80, "", false);
    ASSERT_TRUE(missing.state.is_object());
    EXPECT_EQ(missing.state["normalVariables"][3], 1) << "the page was switched off";
    EXPECT_EQ(missing.state["stringVariables"][1], "");
    EXPECT_EQ(missing.state["textEntries"]["open"], 0);
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        const Look refused = Play(refusedGame, work, 80, "", refusal);
        ASSERT_TRUE(refused.state.is_object());
        EXPECT_EQ(refused.state["textEntries"], missing.state["textEntries"]);
        EXPECT_EQ(refused.state["stringVariables"], missing.state["stringVariables"]);
        EXPECT_EQ(refused.state["normalVariables"], missing.state["normalVariables"]);
    }
}

// The picture records hold no text picture's typing and no picture's flash,
// pulse flash or shake under way: a refused load hands them back to the
// pictures it put back. The game whose load is refused shows at each look the
// pictures of the game without the load one frame earlier (the frame of the
// refused load ends after the loading run, so the pictures' update skips it),
// and the rest of its screen is still. A load that stays starts the pictures
// as the save holds them: typing afresh, without the effects.
TEST_F(RefusedLoadE2E, ARefusedLoadKeepsThePicturesTypingAndEffects) {
    const fs::path refusedGame = WriteGame(PicturesGame(1), "refused");
    const fs::path missingGame = WriteGame(PicturesGame(5), "missing");
    // With 40 squares more, the apply is refused while the pictures' runs are set aside.
    const fs::path refusedGame40 = WriteGame(PicturesGame(1, 40), "refused40");
    const fs::path missingGame40 = WriteGame(PicturesGame(5, 40), "missing40");
    const std::vector<RefusalCase> cases = RefusalCases(refusedGame, missingGame, refusedGame40, missingGame40);
    // The load runs in about frame 32; 36 is while picture 3 would type afresh, 40
    // while picture 1 would be in its pause, 70 once both would be typed again.
    for (int frames : {36, 40, 41, 70}) {
        for (const RefusalCase& c : cases) {
            SCOPED_TRACE("frame " + std::to_string(frames) + ", refused " + c.refusal.name);
            const Look refused = Play(c.refused, work, frames, "", c.refusal);
            const Look missing = Play(c.missing, work, frames - 1, "", false);
            ASSERT_TRUE(refused.state.is_object() && missing.state.is_object());
            ASSERT_FALSE(refused.state["errorLog"].empty()) << "the load was not refused";
            EXPECT_TRUE(missing.state["errorLog"].empty()) << missing.state["errorLog"].dump();
            EXPECT_EQ(refused.state["normalVariables"][2], 1) << "the loading run did not go on";
            EXPECT_EQ(missing.state["normalVariables"][10], 1) << "picture 3 is typed";
            EXPECT_EQ(refused.state["normalVariables"][10], 1) << "picture 3 types afresh";
            EXPECT_EQ(PixelsApartIn(refused.shot, missing.shot, 0, 70), 0) << "the text pictures differ";
            EXPECT_EQ(PixelsApartIn(refused.shot, missing.shot, 70, 100000), 0) << "the square differs";
        }
    }
    // The same game with its load let through: the loaded picture 3 types
    // afresh, and the square stands at its place (x 200 to 239 on row 140)
    // without the shake, and in other colours than with the flashes.
    const Look withEffects = Play(missingGame, work, 36, "", false);
    for (int frames : {36, 37}) {
        SCOPED_TRACE("the load stays, frame " + std::to_string(frames));
        const Look stays = Play(refusedGame, work, frames, "", false);
        ASSERT_TRUE(stays.state.is_object());
        EXPECT_TRUE(stays.state["errorLog"].empty()) << stays.state["errorLog"].dump();
        EXPECT_EQ(stays.state["normalVariables"][10], 0) << "a loaded text picture kept its typing";
        const auto at = [](const Look& l, int x) { return l.shot.pixels[140 * l.shot.width + x] & 0xFFFFFF; };
        EXPECT_EQ(at(stays, 199), at(stays, 0)) << "the loaded square shakes";
        EXPECT_EQ(at(stays, 240), at(stays, 0)) << "the loaded square shakes";
        EXPECT_NE(at(stays, 200), at(stays, 0));
        EXPECT_NE(at(stays, 239), at(stays, 0));
        EXPECT_NE(at(stays, 220), at(withEffects, 220)) << "the loaded square kept its flash or pulse";
    }
}

// Pictures made from XY arrays: picture 1 from XY[1] (two white pixels),
// picture 2 from the named arrays "tint" (three pixels) and "gone", which no
// command made (the show's box names it; the picture is yellow). After the
// show the game sets XY[1] to 0 and empties "tint", saves slot 1 and loads
// `slot`. The refused load leaves both pictures as shown, and raises no box
// of its own but the refusal, against the game that loads a missing slot
// (before, the put-back made both again from the arrays as they were then:
// picture 1 went clear, picture 2 was dropped after a second box). A load
// that stays makes them from the loaded arrays.
json XyPicturesGame(int slot, int hidden = 0) {
    const auto set = [](int x, int value) { return Cmd(255, {1, x, 0, 0, value}); };
    const auto setNamed = [](const char* name, int x, int value) {
        return Cmd(255, {0, x, 0, 0x10000, value}, {"", name, "", ""});
    };
    json run = json::array(
        {Set(V(0), 1), set(0, 255), set(1, 255), setNamed("tint", 0, 255), setNamed("tint", 1, 255),
         setNamed("tint", 2, 255),
         Cmd(150, {0, 1, 0, 1, 1, 1, 255, 40, 10, 100, 0, 0, 6579300, 0}, {"<XY_IMAGE/A=1/R=1/G=1/B=1>"}),
         Cmd(150, {0, 2, 0, 1, 1, 1, 255, 60, 10, 100, 0, 0, 6579300, 0},
             {"<XYN_IMAGE/A=tint/R=tint/G=tint/B=gone>"})});
    // Pictures of XY[1] off the screen, after the two.
    for (int i = 0; i < hidden; ++i)
        run.push_back(Cmd(150, {0, 20 + i, 0, 1, 1, 1, 255, 1000, 1000, 100, 0, 0, 6579300, 0},
                          {"<XY_IMAGE/A=1/R=1/G=1/B=1>"}));
    for (json c : {Cmd(180, {2}), set(0, 0), set(1, 0), Cmd(255, {0, -2, 0, 0x10000, 0}, {"", "tint", "", ""}),
                   Cmd(220, {0, 1}), Cmd(180, {2}), Cmd(220, {1, slot}), Set(V(2), 1), Cmd(180, {600})})
        run.push_back(c);
    e2e::OneMapGame g;
    g.commonEvents = json::array(
        {{{"name", "Run"}, {"startKind", 1}, {"conditionVar", V(0)}, {"conditionValue", 0}, {"commands", run}}});
    return e2e::Describe(g);
}

TEST_F(RefusedLoadE2E, ARefusedLoadKeepsTheImagesOfPicturesMadeFromXyArrays) {
    const fs::path refusedGame = WriteGame(XyPicturesGame(1), "refused");
    const fs::path missingGame = WriteGame(XyPicturesGame(5), "missing");
    // With 40 more of XY[1] (off the screen), the apply is refused while the
    // pictures' runs are set aside, past the two pictures.
    const fs::path refusedGame40 = WriteGame(XyPicturesGame(1, 40), "refused40");
    const fs::path missingGame40 = WriteGame(XyPicturesGame(5, 40), "missing40");
    const std::vector<RefusalCase> cases = RefusalCases(refusedGame, missingGame, refusedGame40, missingGame40);
    const auto pixel = [](const Look& l, int x) { return l.shot.pixels[10 * l.shot.width + x] & 0xFFFFFF; };
    const auto boxes = [](const std::string& log) {
        size_t n = 0;
        for (size_t at = log.find("[Show Picture]"); at != std::string::npos; at = log.find("[Show Picture]", at + 1))
            ++n;
        return n;
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.refusal.name);
        const Look refused = Play(c.refused, work, 30, "", c.refusal);
        const Look missing = Play(c.missing, work, 30, "", false);
        ASSERT_TRUE(refused.state.is_object() && missing.state.is_object());
        EXPECT_EQ(refused.state["normalVariables"][2], 1) << "the loading run did not go on";
        // The game without the load: the pictures as shown, one box (the show's).
        for (int x : {40, 41}) EXPECT_EQ(pixel(missing, x), 0xFFFFFFu) << x;
        for (int x : {60, 61, 62}) EXPECT_EQ(pixel(missing, x), 0xFFFF00u) << x;
        const std::string missingLog = missing.state["errorLog"].dump();
        EXPECT_EQ(boxes(missingLog), 1u) << missingLog;
        // The refused load's game: the same screen, and its log is the show's box
        // and then the refusal's.
        EXPECT_EQ(PixelsApartIn(refused.shot, missing.shot, 0, 100000), 0) << "the screens differ";
        const std::string refusedLog = refused.state["errorLog"].dump();
        ASSERT_GT(refusedLog.size(), missingLog.size()) << "the load was not refused";
        EXPECT_EQ(refusedLog.substr(0, missingLog.size() - 1), missingLog.substr(0, missingLog.size() - 1));
        EXPECT_EQ(boxes(refusedLog), 1u) << refusedLog;
    }
    // The load that stays (the loaded game goes on after its save and loads
    // again): the loaded arrays make the pictures (XY[1] clear, "tint" empty
    // and "gone" missing: no picture 2).
    const Look stays = Play(refusedGame, work, 30, "", false);
    ASSERT_TRUE(stays.state.is_object());
    for (int x : {40, 41, 60, 61, 62}) EXPECT_EQ(pixel(stays, x), pixel(stays, 0)) << x;
}

// What waits for a later update of a map event when a load is refused comes
// back with the running game: a gate fading out (erase over 100 frames) fades
// on to its end, as does a copy of it made at run time (over 40 frames), and
// a door whose page the script has just switched (before the map's next page
// refresh) takes its new page's looks. Looked at while the gates fade and
// after their fades have ended, against the game that loads a missing slot.
TEST_F(RefusedLoadE2E, ARefusedLoadLeavesAnEraseFadeAndAPageChangeAsTheyRun) {
    auto game = [](int slot) {
        e2e::OneMapGame g;
        g.events = json::array({
            {{"id", 1}, {"name", "Door"}, {"x", 3}, {"y", 3},
             {"pages", {{{"start", 0}, {"graphicName", "CharaChip/k.png"}},
                        {{"start", 0}, {"conditions", {Is(V(3), 1)}}, {"graphicName", "CharaChip/g.png"}}}}},
            {{"id", 2}, {"name", "Gate"}, {"x", 5}, {"y", 3},
             {"pages", {{{"start", 0}, {"graphicName", "CharaChip/k.png"}}}}},
        });
        g.moreImages = json::array({{{"file", "Data/CharaChip/g.png"}, {"style", "chips"}, {"sheetKind", 0},
                                     {"directions", 4}, {"cellWidth", 32}, {"cellHeight", 32},
                                     {"colors", json::array({{0, 0, 100}})}}});
        g.commonEvents = json::array({e2e::RunOnceScript(json::array(
            {Set(V(0), 1), Cmd(122, {3000001, 5 << 8}, {"<<MAKE_EVENT_X=7/Y=3/ID=7/COPY=2>>"}), Cmd(220, {0, 1}),
             Cmd(173, {2, 100}), Cmd(173, {7, 40}), Cmd(180, {10}), Set(V(3), 1),
             Cmd(220, {1, slot}), Set(V(2), 1), Cmd(180, {1000})}))});
        return e2e::Describe(g);
    };
    const fs::path refusedGame = WriteGame(game(1), "refused");
    const fs::path missingGame = WriteGame(game(5), "missing");
    // A pixel of a tile (the sheets' cells tell apart by their blue).
    auto at = [](const kitgfx::DecodedImage& shot, int tileX, int tileY) {
        return shot.pixels[static_cast<size_t>(tileY * 32 + 16) * 320 + static_cast<size_t>(tileX * 32 + 16)] &
               0xFFFFFF;
    };
    for (int frames : {30, 60, 130}) {
        SCOPED_TRACE(frames);
        const Look refused = Play(refusedGame, work, frames, "", true);
        const Look missing = Play(missingGame, work, frames, "", false);
        ASSERT_TRUE(refused.state.is_object() && missing.state.is_object());
        ASSERT_EQ(missing.shot.width, 320);
        EXPECT_EQ(missing.state["normalVariables"][2], 1) << "the load was asked for";
        EXPECT_EQ(refused.state["normalVariables"][2], 1) << "the load was asked for";
        // The game without the load: the door on its second page; the gate
        // part faded while its fade runs, gone once it has ended.
        EXPECT_EQ(at(missing.shot, 3, 3) & 255, 100u) << "the door's second page";
        const uint32_t gate = at(missing.shot, 5, 3);
        if (frames < 100) {
            EXPECT_GT(gate & 255, 10u) << "the gate fades";
            EXPECT_LT(gate & 255, 200u) << "the gate fades";
        } else {
            EXPECT_EQ(gate & 255, 10u) << "the gate is gone";
        }
        // The game whose load was refused, against it.
        EXPECT_EQ(refused.state["events"], missing.state["events"]);
        const uint32_t made = at(missing.shot, 7, 3);
        if (frames < 40) {
            EXPECT_LT(made & 255, gate & 255) << "the made gate fades faster";
            EXPECT_GT(made & 255, 10u) << "the made gate fades";
        }
        EXPECT_EQ(at(refused.shot, 5, 3), gate) << "the gate";
        EXPECT_EQ(at(refused.shot, 7, 3), made) << "the made gate";
        EXPECT_EQ(PixelsApart(refused.shot, missing.shot), 0) << "the screens differ";
    }
}


// A message still typing (a parallel event's, at typing speed 4) and a fog
// scrolling when the load is refused: both go on where they were, as in the
// game that loads a missing slot (one frame behind it, as every window and
// picture after a refused load). Before, the rebuild after the put-back typed
// the message again from its first letter and started the fog's scroll over.
TEST_F(RefusedLoadE2E, ARefusedLoadLeavesATypingMessageAndAScrollingFogAsTheyWere) {
    auto game = [](int slot) {
        e2e::OneMapGame g;
        const json script = json::array({Set(V(0), 1), Cmd(122, {9900031, 0}, {"Picture/fog.png"}),
                                         Set(Sys(62), 24), Set(Sys(63), 16), Set(Sys(61), -2), Cmd(220, {0, 1}),
                                         Set(V(5), 1), Cmd(180, {20}), Cmd(220, {1, slot}), Set(V(2), 1)});
        g.commonEvents = json::array(
            {{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
              {"conditionValue", 0}, {"commands", script}},
             {{"name", "Talker"}, {"startKind", 2}, {"conditionVar", V(5)}, {"comparison", 2},
              {"conditionValue", 1},
              {"commands", {Cmd(101, json::array(), {"\\sp[4]A long line typed letter by letter, on and on"}),
                            Set(V(5), 2)}}}});
        // The fog: a 160 x 120 image of bordered cells, drawn at the top left
        // (no green: the comparison leaves out what lies round green pixels).
        g.moreImages = json::array({{{"file", "Data/Picture/fog.png"}, {"style", "tiles"}, {"columns", 4},
                                     {"rows", 2}, {"cellWidth", 40}, {"cellHeight", 60},
                                     {"colors", json::array({{200, 0, 0}, {200, 200, 200}, {0, 0, 200}})}}});
        json desc = e2e::Describe(g);
        desc["databases"]["system"]["types"][12] = e2e::TextColourType({{255, 255, 255}});
        return desc;
    };
    const fs::path refusedGame = WriteGame(game(1), "refused");
    const fs::path missingGame = WriteGame(game(5), "missing");
    ExpectTheScreensOfTheGameThatLoadedNothing(refusedGame, missingGame, work, {30, 45, 70});
}

// The player moves by pixels with one follower shown, and his last move (4
// down) is followed at once by the load, before his next update hands it to
// the follower and turns him down. The refused load puts that step back once:
// the game then looks as the one that loads a missing slot, the follower one
// step on (not two) and the player facing down. Rows: the follower walking his
// trail and copying his steps (270 operation 52).
TEST_F(RefusedLoadE2E, ARefusedLoadInTheFrameOfAPixelMoveHandsTheStepOnOnce) {
    auto game = [](int slot, bool copying) {
        auto move = [](int dx, int dy) { return Cmd(290, {1 | (7 << 4), 0, -2, 0, dx, dy}); };
        json script = json::array({Set(V(0), 1), Cmd(270, {2, 2}, {"CharaChip/k.png"})});
        if (copying) script.push_back(Cmd(270, {52}));
        script.push_back(Cmd(220, {0, 1}));
        script.push_back(Cmd(180, {3}));
        for (int i = 0; i < 10; ++i) {
            script.push_back(move(4, 0));
            script.push_back(Cmd(180, {1}));
        }
        script.push_back(move(0, 4));
        script.push_back(Cmd(220, {1, slot}));
        script.push_back(Set(V(2), 1));
        script.push_back(Cmd(180, {1000}));
        e2e::OneMapGame g;
        g.width = 20;
        g.commonEvents = json::array({e2e::RunOnceScript(script)});
        return e2e::Describe(g);
    };
    for (bool copying : {false, true}) {
        SCOPED_TRACE(copying ? "copying his steps" : "walking his trail");
        const fs::path refusedGame = WriteGame(game(1, copying), "refused");
        const fs::path missingGame = WriteGame(game(5, copying), "missing");
        const Look refused = Play(refusedGame, work, 60, "", true);
        const Look missing = Play(missingGame, work, 60, "", false);
        ASSERT_TRUE(refused.state.is_object() && missing.state.is_object());
        ASSERT_FALSE(refused.state["errorLog"].empty()) << "the load was not refused";
        EXPECT_EQ(refused.state["normalVariables"][2], 1) << "the loading run did not go on";
        EXPECT_EQ(missing.state["player"]["direction"], 2) << "the move down turned him";
        EXPECT_EQ(refused.state["player"], missing.state["player"]);
        EXPECT_EQ(refused.state["followers"], missing.state["followers"]);
        EXPECT_EQ(PixelsApart(refused.shot, missing.shot), 0) << "the screens differ";
    }
}


// No fog shows when the load is refused; the game then sets one by its row
// of the system database: it scrolls from its start, as in the game that
// loads a missing slot (one frame behind it). Before, the put-back's note to
// keep the scroll of a layer that showed nothing stayed, and the first fog
// set afterwards skipped its first step for good.
TEST_F(RefusedLoadE2E, AFogFirstShownAfterARefusedLoadScrollsFromItsStart) {
    auto game = [](int slot) {
        e2e::OneMapGame g;
        g.commonEvents = json::array({e2e::RunOnceScript(json::array(
            {Set(V(0), 1), Cmd(220, {0, 1}), Cmd(180, {10}), Cmd(220, {1, slot}), Set(V(2), 1), Set(Sys(61), 0)}))});
        g.moreImages = json::array({{{"file", "Data/Picture/fog.png"}, {"style", "tiles"}, {"columns", 4},
                                     {"rows", 2}, {"cellWidth", 40}, {"cellHeight", 60},
                                     {"colors", json::array({{200, 0, 0}, {200, 200, 200}, {0, 0, 200}})}}});
        json desc = e2e::Describe(g);
        desc["databases"]["system"]["types"][13] = {
            {"name", "Fogs"},
            {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "X"}}, {{"name", "Y"}}, {{"name", "Parallax"}}}},
            {"data", {{{"name", "fog"}, {"values", {"Picture/fog.png", 24, 16, 0}}}}}};
        return desc;
    };
    const fs::path refusedGame = WriteGame(game(1), "refused");
    const fs::path missingGame = WriteGame(game(5), "missing");
    ExpectTheScreensOfTheGameThatLoadedNothing(refusedGame, missingGame, work, {20, 30, 60});
}


// A short message waits for its key with an animated waiting cursor (two
// frames) when the load is refused: the cursor goes on flipping as it did, as
// in the game that loads a missing slot (one frame behind it). Before, the
// skin loaded again under the window started the cursor's animation over.
TEST_F(RefusedLoadE2E, ARefusedLoadLeavesTheWaitingCursorsAnimationAsItWas) {
    auto game = [](int slot) {
        e2e::OneMapGame g;
        g.commonEvents = json::array(
            {{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
              {"conditionValue", 0},
              {"commands", {Set(V(0), 1), Cmd(220, {0, 1}), Set(V(5), 1), Cmd(180, {23}), Cmd(220, {1, slot}),
                            Set(V(2), 1)}}},
             {{"name", "Talker"}, {"startKind", 2}, {"conditionVar", V(5)}, {"comparison", 2},
              {"conditionValue", 1}, {"commands", {Cmd(101, json::array(), {"Hi"}), Set(V(5), 2)}}}});
        g.moreImages = json::array({{{"file", "Data/SystemFile/pause.png"}, {"style", "tiles"}, {"columns", 1},
                                     {"rows", 2}, {"cellWidth", 8}, {"cellHeight", 4},
                                     {"colors", json::array({{255, 0, 0}, {0, 0, 255}})}}});
        json desc = e2e::Describe(g);
        json& types = desc["databases"]["system"]["types"];
        types[10] = {{"name", "Window images"},
                     {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Frames"}, {"default", 1}}}},
                     {"data", {{{"name", "Waiting cursor"}, {"values", {"SystemFile/pause.png", 2}}}}}};
        types[12] = e2e::TextColourType({{255, 255, 255}});
        return desc;
    };
    const fs::path refusedGame = WriteGame(game(1), "refused");
    const fs::path missingGame = WriteGame(game(5), "missing");
    ExpectTheScreensOfTheGameThatLoadedNothing(refusedGame, missingGame, work, {30, 32, 34, 36, 38, 40});
}

// Characters made from XY arrays: event 1's second page shows a 32 x 32 image
// of XY[1], whose top four rows the game fills with 255 before it turns the
// page; a copy of the event is made at (5, 3) while they are; then it sets
// them back to 0, saves slot 1 and loads `slot`. The refused load leaves both
// characters as they showed, against the game that loads a missing slot
// (before, the put-back's rebuild made both images again from the arrays as
// they were then: the white rows went). A load that stays makes them from the
// loaded arrays (no white).
TEST_F(RefusedLoadE2E, ARefusedLoadKeepsTheImagesOfCharactersMadeFromXyArrays) {
    auto game = [](int slot) {
        e2e::OneMapGame g;
        g.events = json::array({{{"id", 1}, {"name", "Xy"}, {"x", 3}, {"y", 3},
                                 {"pages", {{{"start", 0}},
                                            {{"start", 0},
                                             {"conditions", {Is(V(3), 1)}},
                                             {"graphicName", "<XY_IMAGE/A=1/R=1/G=1/B=1/XSIZE=32/YSIZE=32>$.png"}}}}}});
        const auto fill = [](json& run, int value) {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 32; ++x) run.push_back(Cmd(255, {1, x, y, 0, value}));
        };
        json run = json::array({Set(V(0), 1)});
        fill(run, 255);
        for (json c : {Set(V(3), 1), Cmd(180, {1}),
                       Cmd(122, {3000001, 5 << 8}, {"<<MAKE_EVENT_X=5/Y=3/ID=7/COPY=1>>"}), Cmd(180, {2})})
            run.push_back(c);
        fill(run, 0);
        for (json c : {Cmd(220, {0, 1}), Cmd(180, {2}), Cmd(220, {1, slot}), Set(V(2), 1), Cmd(180, {600})})
            run.push_back(c);
        g.commonEvents = json::array({e2e::RunOnceScript(run)});
        return e2e::Describe(g);
    };
    const fs::path refusedGame = WriteGame(game(1), "refused");
    const fs::path missingGame = WriteGame(game(5), "missing");
    // A pixel of a white row of the character on a tile.
    const auto white = [](const Look& l, int tileX) {
        return (l.shot.pixels[97 * static_cast<size_t>(l.shot.width) + static_cast<size_t>(tileX * 32 + 4)] &
                0xFFFFFF) == 0xFFFFFFu;
    };
    const Look missing = Play(missingGame, work, 40, "", false);
    ASSERT_TRUE(missing.state.is_object());
    EXPECT_TRUE(white(missing, 3)) << "the event as shown";
    EXPECT_TRUE(white(missing, 5)) << "the made event as shown";
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        const Look refused = Play(refusedGame, work, 40, "", refusal);
        ASSERT_TRUE(refused.state.is_object());
        ASSERT_FALSE(refused.state["errorLog"].empty()) << "the load was not refused";
        EXPECT_EQ(refused.state["normalVariables"][2], 1) << "the loading run did not go on";
        EXPECT_TRUE(white(refused, 3)) << "the event";
        EXPECT_TRUE(white(refused, 5)) << "the made event";
        EXPECT_EQ(PixelsApart(refused.shot, missing.shot), 0) << "the screens differ";
    }
    const Look stays = Play(refusedGame, work, 40, "", false);
    ASSERT_TRUE(stays.state.is_object());
    EXPECT_FALSE(white(stays, 3)) << "the loaded event";
    EXPECT_FALSE(white(stays, 5)) << "the loaded made event";
}

// A copy made with a trigger of its own (TR=1, the decide key, over its
// template's parallel page), or whose start 211 asked for just before the
// load, after its template went to its second page (the template's self
// variable 0 opens it; the copy's own stays 0): a refused load puts the copy
// back with its trigger and its waiting start, as the load of a missing slot
// leaves them. The copy stands below the player, who presses the decide key
// after the load; either way the copy runs its first page once (its self
// variable 1).
TEST_F(RefusedLoadE2E, ARefusedLoadKeepsACopysTriggerAndWaitingStartWhenItsTemplateMoved) {
    constexpr int kSelf0 = 1100000, kTemplateSelf0 = 1000010;
    for (bool waitingStart : {false, true}) {
        SCOPED_TRACE(waitingStart ? "a start asked for before the load" : "the copy's own trigger");
        auto game = [&](int slot) {
            e2e::OneMapGame g;
            g.bytes = {{"8", 1}};  // steps of a whole tile: the copy is in front of the player
            g.events = json::array({{{"id", 1}, {"name", "T"}, {"x", 3}, {"y", 3},
                                     {"pages", {{{"start", waitingStart ? 0 : 2}, {"graphicName", "CharaChip/k.png"},
                                                 {"commands", {Cmd(121, {kSelf0 + 1, 1, 0, 0x100})}}},
                                                {{"start", 0}, {"graphicName", "CharaChip/k.png"},
                                                 {"conditions", {Is(kSelf0, 1)}},
                                                 {"commands", {Cmd(121, {V(7), 1, 0, 0x100})}}}}}}});
            json run = json::array({Set(V(0), 1), Cmd(180, {5}),
                                    Cmd(122, {3000001, 5 << 8},
                                        {waitingStart ? "<<MAKE_EVENT_X=1/Y=2/ID=9/COPY=1>>"
                                                      : "<<MAKE_EVENT_X=1/Y=2/ID=9/COPY=1/TR=1>>"}),
                                    Cmd(180, {3}), Set(kTemplateSelf0, 1), Cmd(180, {3}), Cmd(220, {0, 1})});
            if (waitingStart) run.push_back(Cmd(211, {9}));
            run.push_back(Cmd(220, {1, slot}));
            run.push_back(Set(V(2), 1));
            g.commonEvents = json::array({e2e::RunOnceScript(run)});
            return e2e::Describe(g);
        };
        const fs::path refusedGame = WriteGame(game(1), waitingStart ? "refused-start" : "refused-trigger");
        const fs::path missingGame = WriteGame(game(5), waitingStart ? "missing-start" : "missing-trigger");
        const std::string input = waitingStart ? "" : "40-41 key Z\n";
        const Look refused = Play(refusedGame, work, 90, input, true);
        const Look missing = Play(missingGame, work, 90, input, false);
        ASSERT_TRUE(refused.state.is_object() && missing.state.is_object());
        ASSERT_FALSE(refused.state["errorLog"].empty()) << "the load was not refused";
        EXPECT_EQ(refused.state["normalVariables"][2], 1) << "the loading run went on";
        const json* copy = nullptr;
        for (const json& e : refused.state["events"])
            if (e["id"] == 9) copy = &e;
        ASSERT_NE(copy, nullptr) << refused.state["events"].dump();
        EXPECT_EQ((*copy)["page"], 0);
        EXPECT_EQ((*copy)["self"][1], 1) << "the copy ran its first page once";
        EXPECT_EQ(refused.state["events"], missing.state["events"]);
        EXPECT_EQ(PixelsApart(refused.shot, missing.shot), 0) << "the screens differ";
    }
}

}  // namespace ZELK_TEST_FILE
