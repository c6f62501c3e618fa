// End to end: the zelkgame command. A description that cannot work is refused
// with its place and leaves no output folder behind; one that a game may mean
// is written with a warning naming its place; --help succeeds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Result {
    int exitCode = -1;
    std::string out, err;
};

class ZelkgameE2E : public testing::Test {
protected:
    void SetUp() override {
        zelkgame = e2e::BinaryDir() + "/zelkgame";
        if (!fs::exists(zelkgame)) GTEST_SKIP() << "zelkgame is not built";
        work = fs::temp_directory_path() /
               ("zelk-e2e-zelkgame-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    Result Run(const std::string& args) {
        const fs::path out = work / "stdout.txt", err = work / "stderr.txt";
        const int status =
            std::system(("'" + zelkgame + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    }
    Result Write(const json& description, const fs::path& folder) {
        const fs::path file = work / "game.json";
        std::ofstream(file, std::ios::trunc) << description.dump(1);
        return Run("'" + file.string() + "' '" + folder.string() + "'");
    }
    std::string zelkgame;
    fs::path work;
};

// Two maps, a tile set whose sheet holds cells 0..15, a talking event, an SE
// row, a common event, and the player's graphic (any image the game has will
// do here): written without a word.
json SmallGame() {
    return json::parse(R"({
      "basic": {"start": {"map": 0, "x": 2, "y": 2}},
      "tilesets": {"sets": [{"name": "Room", "images": ["MapChip/room.png"]}]},
      "maps": [
        {"id": 0, "width": 6, "height": 5, "layers": [[[1, 1, 1], [1, 0, 0]]],
         "events": [{"id": 1, "x": 3, "y": 2, "pages": [{"start": 0, "commands": [
            {"code": 101, "strings": ["Hello"]},
            {"code": 121, "args": [2000001, 1, 0, 0]},
            {"code": 140, "args": [32, 0]}]}]},
           {"id": 2, "x": 1, "y": 1}]},
        {"id": 1, "width": 4, "height": 4, "events": [{"id": 1, "x": 0, "y": 0, "pages": [{"start": 1, "commands": [
            {"code": 270, "args": [2, 1], "strings": ["MapChip/room.png"]}]}]}]}],
      "commonEvents": [{"commands": [{"code": 130, "args": [-1, 1, 1, 1, 0, 0]}]}],
      "images": [{"file": "Data/MapChip/room.png", "style": "tiles", "columns": 8, "rows": 2}],
      "sounds": [{"file": "Data/SE/a.wav", "ms": 50}],
      "databases": {"system": {"types": [{}, {}, {},
        {"name": "SE", "items": [{"name": "File", "kind": "string"}, {"name": "Volume", "default": 100},
                                 {"name": "Tempo", "default": 100}, {"name": "Loop"}],
         "data": [{"name": "A", "values": ["SE/a.wav", 100, 100, 0]}]}]}}
    })");
}

TEST_F(ZelkgameE2E, DescriptionsThatCannotWorkAreRefusedWithTheirPlaceAndWriteNothing) {
    struct Case {
        const char* pointer;  // the change to the small game
        const char* value;
        const char* refusal;  // the start of the line after "zelkgame: "
        const char* pointer2 = nullptr;  // a second change, where one is needed
        const char* value2 = nullptr;
    };
    const Case cases[] = {
        {"/maps/0/tileset", "3", "maps[0].tileset: there is no tile set 3"},
        {"/maps/1/id", "0", "maps[1].id: map 0 is given twice (maps[0] has it too)"},
        {"/maps/0/events/1/id", "1", "maps[0].events[1].id: event 1 is given twice on this map"},
        {"/maps/0/events/0/pages/0/commands/1", R"({"args": [2000001, 1, 0, 0]})",
         "maps[0].events[0].pages[0].commands[1]: a command needs \"code\""},
        {"/maps/0/events/0/pages/0/commands/1", R"({"code": 999})",
         "maps[0].events[0].pages[0].commands[1]: 999 is not a command code the player knows"},
        {"/maps/0/events/0/pages/0/start", "9", "maps[0].events[0].pages[0].start: 9 is not a start kind"},
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 102, "args": [67], "strings": ["Yes", "No"]})",
         "maps[0].events[0].pages[0].commands[0]: 3 choices, but 2 texts"},
        {"/basic/start/map", "5", "basic.start.map: map 5 is not among \"maps\""},
        {"/tilesets", "{}",
         "maps[0].tileset: there is no tile set 3 (the description gives no \"tilesets\", so the game has only the "
         "writer's own tile set 0, which has no images)\n",
         "/maps/0/tileset", "3"},
        {"/commonEvents/0/commands/0", R"({"code": 130, "args": [-1, 1, 1, 7, 0, 0]})",
         "commonEvents[0].commands[0]: a transfer to map 7, which is not among \"maps\""},
        {"/basic/start/x", "40", "basic.start: (40, 2) lies outside maps[0], which is 6 x 5 tiles"},
        {"/maps/0/events/0/x", "50", "maps[0].events[0]: (50, 2) lies outside maps[0], which is 6 x 5 tiles"},
        {"/maps/0/events/1/y", "-1", "maps[0].events[1]: (1, -1) lies outside maps[0]"},
        // Found only while the files are made: still nothing is written.
        {"/images/1", R"({"file": "../escaped.png"})", "image \"../escaped.png\": a \"..\" step"},
        {"/sounds/1", R"({"file": "Data/SE/b.wav", "channels": 3})", "a sound needs a rate of 1000..192000, 1 or 2 channels"},
        {"/images/1", R"({"file": "Data/Picture/big.png", "columns": 0})", "image size out of range"},
        // A map whose row of the Maps type names no written map file cannot be entered.
        {"/databases/system/types/0", R"({"name": "Maps", "items": [{"name": "File", "kind": "string"}, {"name": "BGM"},
           {"name": "BGS"}], "data": [{"values": ["MapData/Map000.mps", -2, -2]}, {"values": ["", -2, -2]}]})",
         "databases.system.types[0].data[1]: map 1 (maps[1]) has no file in its row of the Maps type"},
        {"/databases/system/types/0", R"({"name": "Maps", "items": [{"name": "File", "kind": "string"}],
           "data": [{"values": ["MapData/Map000.mps"]}]})",
         "databases.system.types[0].data[1]: map 1 (maps[1]) has no file"},
        {"/databases/system/types/0", R"({"name": "Maps", "items": [{"name": "File", "kind": "string"}],
           "data": [{"values": ["MapData/Map000.mps"]}, {"values": ["MapData/Map01.mps"]}]})",
         "databases.system.types[0].data[1].values[0]: \"MapData/Map01.mps\" is not among the map files \"maps\" "
         "writes (maps[1] writes \"MapData/Map001.mps\")"},
        // A map's music fills the Maps row the writer makes, not one the description gives.
        {"/databases/system/types/0", R"({"name": "Maps", "items": [{"name": "File", "kind": "string"}],
           "data": [{"values": ["MapData/Map000.mps"]}, {"values": ["MapData/Map001.mps"]}]})",
         "maps[1].music: the description gives its own Maps type", "/maps/1/music", "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + c.value + (c.pointer2 ? std::string(", ") + c.pointer2 : ""));
        json d = SmallGame();
        d[json::json_pointer(c.pointer)] = json::parse(c.value);
        if (c.pointer2) d[json::json_pointer(c.pointer2)] = json::parse(c.value2);
        const fs::path out = work / "out";
        fs::remove_all(out);
        const Result r = Write(d, out);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("zelkgame: ") + c.refusal, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(out)) << "a refused description leaves no output folder";
        EXPECT_FALSE(fs::exists(work / "escaped.png"));
    }
}

TEST_F(ZelkgameE2E, WhatAGameMayMeanIsWrittenWithAWarning) {
    struct Case {
        const char* pointer;
        const char* value;
        const char* warning;  // empty: no warning at all
    };
    const Case cases[] = {
        {"/maps/0/name", R"("Room")", ""},
        {"/maps/0/events/0/pages/0/commands/2", R"({"code": 140, "args": [1312, 0]})",
         "maps[0].events[0].pages[0].commands[2]: sound effect row 5 does not exist (system database type 3 has 1 "
         "row)"},
        {"/maps/0/events/0/pages/0/commands/2", R"({"code": 140, "args": [256, 30]})",
         "maps[0].events[0].pages[0].commands[2]: music row 1 does not exist (system database type 1 has 0 rows)"},
        {"/maps/0/events/0/pages/0/commands/2", R"({"code": 140, "args": [16776960, 60]})", ""},  // stops the music
        // A transfer of an event: its map argument means nothing.
        {"/commonEvents/0/commands/0", R"({"code": 130, "args": [1, 1, 1, 7, 0, 0]})", ""},
        {"/maps/0/layers", "[[[0, 15, 40]]]",
         "maps[0].layers[0][0][2]: tile 40 lies past its sheet, which holds cells 0..15"},
        {"/maps/0/layers", "[[[0, 100000, 200000]]]", ""},  // the empty tile and an autotile
        // Nothing gives the player a graphic: it is not drawn.
        {"/maps/1/events", "[]", "maps: nothing gives the player a graphic (the party graphic command"},
        // The player's graphic name written as a string (its party information, field 9).
        {"/maps/1/events/0/pages/0/commands/0", R"({"code": 122, "args": [9180009, 0, 0], "strings": ["MapChip/room.png"]})",
         ""},
        // A computed member counts: the writer cannot tell who it is.
        {"/maps/1/events/0/pages/0/commands/0", R"({"code": 270, "args": [2, 2000001], "strings": ["MapChip/room.png"]})",
         ""},
        {"/images/1", R"({"file": "Picture/star.png", "style": "solid"})",
         "images[1].file: \"Picture/star.png\" is written outside Data/, where the player does not look for it"},
        {"/sounds/1", R"({"file": "SE/b.wav"})", "sounds[1].file: \"SE/b.wav\" is written outside Data/"},
        // Map files are named from Data/; the Maps row names the same file, so the map still works.
        {"/maps/1/file", R"("Data/MapData/Cave.mps")",
         "maps[1].file: \"Data/MapData/Cave.mps\" is written to Data/Data/MapData/Cave.mps (map files are named "
         "from Data/: \"MapData/Cave.mps\")"},
        {"/maps/1/file", R"("MapData/Cave.mps")", ""},
        {"/maps/1/music", "-2", ""},
        // Two maps of one file: the row names a written file.
        {"/databases/system/types/0", R"({"name": "Maps", "items": [{"name": "File", "kind": "string"}],
           "data": [{"values": ["MapData/Map000.mps"]}, {"values": ["MapData\\Map000.mps"]}]})", ""},
        // Codes of shown texts the player does not know, or whose number is none.
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 101, "strings": ["Hi \\zz[3] there"]})",
         "maps[0].events[0].pages[0].commands[0].strings[0]: \"\\zz[3]\" is not a message code the player knows; it "
         "is shown as written"},
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 101, "strings": ["\\cX and \\v[1]"]})",
         "maps[0].events[0].pages[0].commands[0].strings[0]: \"\\cX\" is not a message code"},
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 101, "strings": ["Gold: \\v[abc]"]})",
         "maps[0].events[0].pages[0].commands[0].strings[0]: \"\\v[abc]\" holds no number where its number belongs; "
         "the player reads 0 there"},
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 102, "args": [2], "strings": ["Yes", "\\c[red]No"]})",
         "maps[0].events[0].pages[0].commands[0].strings[1]: \"\\c[red]\" holds no number"},
        {"/maps/0/events/0/pages/0/commands/0",
         R"({"code": 150, "args": [32, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0], "strings": ["C:\\"]})",
         "maps[0].events[0].pages[0].commands[0].strings[0]: a backslash ends the text"},
        // Known codes, a written backslash, numbers with blanks and signs, and
        // the backslashes of file names inside an image code are all fine; a
        // picture's file name is no shown text (its warning is that nothing
        // writes the file).
        {"/maps/0/events/0/pages/0/commands/0",
         R"({"code": 101, "strings": ["\\c[ 2]\\f+[-4]C:\\\\ \\img[Data\\MapChip\\room.png]\\udb[0:1:2]<C>\\sp[0]\\E\\sh+\\A-"]})",
         ""},
        {"/maps/0/events/0/pages/0/commands/0",
         R"({"code": 150, "args": [0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0], "strings": ["Picture\\a.png"]})",
         "maps[0].events[0].pages[0].commands[0].strings[0]: the picture file \"Picture\\a.png\" is not in the game"},
        // Calls of common events the game does not have do nothing.
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 210, "args": [500001, 0]})",
         "maps[0].events[0].pages[0].commands[0]: a call of common event 1, which the game does not have "
         "(\"commonEvents\" holds 1); the call does nothing"},
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 210, "args": [500000, 0]})", ""},
        {"/maps/0/events/0/pages/0/commands/0", R"({"code": 300, "args": [0, 0], "strings": ["Nobody"]})",
         "maps[0].events[0].pages[0].commands[0]: a call of the common event named \"Nobody\", which no common "
         "event of the game is named; the call does nothing"},
        {"/commonEvents", R"([{"name": "Door", "commands": [{"code": 300, "args": [0, 0], "strings": ["Door"]}]}])", ""},
        // A map drawn on a tile set without images: the writer's own one, or one that names none.
        {"/tilesets", "{}",
         "maps[0].layers[0][0][0]: tile 1 is drawn from tile set 0, the writer's own (the description gives no "
         "\"tilesets\"), which has no images: the map's tiles are drawn empty"},
        {"/tilesets/sets/0/images", "[]",
         "maps[0].layers[0][0][0]: tile 1 is drawn from tile set 0, which names no images "
         "(tilesets.sets[0].images): the map's tiles are drawn empty"},
        {"/maps/0/layers", "[[[100000, 100000]]]", ""},
        // A parallel event cannot load: the player refuses the load. A save
        // there, and a load elsewhere, are fine.
        {"/maps/0/events/0/pages/0", R"({"start": 2, "commands": [{"code": 220, "args": [1, 1]}]})",
         "maps[0].events[0].pages[0].commands[0]: a load (220 with args[0] 1) in a parallel page: a parallel event "
         "cannot load, so the player refuses it"},
        {"/maps/0/events/0/pages/0", R"({"start": 2, "commands": [{"code": 220, "args": [0, 1]}]})", ""},
        {"/maps/0/events/0/pages/0", R"({"start": 0, "commands": [{"code": 220, "args": [1, 1]}]})", ""},
        {"/commonEvents/0", R"({"startKind": 3, "commands": [{"code": 0}, {"code": 220, "args": [1, 2]}]})",
         "commonEvents[0].commands[1]: a load (220 with args[0] 1) in a parallel common event"},
        {"/commonEvents/0", R"({"startKind": 2, "commands": [{"code": 220, "args": [1, 1]}]})",
         "commonEvents[0].commands[0]: a load (220 with args[0] 1) in a parallel common event"},
        {"/commonEvents/0", R"({"startKind": 1, "commands": [{"code": 220, "args": [1, 1]}]})", ""},
        // A common event that a parallel event calls loads in the parallel
        // event's run: refused too, so it is no way out.
        {"/commonEvents/0", R"({"startKind": 2, "commands": [{"code": 220, "args": [1, 1]}]})",
         "commonEvents[0].commands[0]: a load (220 with args[0] 1) in a parallel common event: a parallel event "
         "cannot load, so the player refuses it (and reports it once); load from an event the player starts (a "
         "decide-key or touch page) or an auto-run event instead (a common event that a parallel event calls loads "
         "in the parallel event's run, and is refused too)"},
        {"/commonEvents", R"([{"startKind": 3, "commands": [{"code": 210, "args": [500001, 0]}]},
           {"name": "Loader", "commands": [{"code": 0}, {"code": 220, "args": [1, 1]}]}])",
         "commonEvents[0].commands[0]: a call of common event 1 in a parallel common event, whose commands[1] is a "
         "load (220 with args[0] 1): the load runs in the parallel event's run, so the player refuses it"},
        {"/commonEvents", R"([{"startKind": 2, "commands": [{"code": 300, "args": [0, 0], "strings": ["Loader"]}]},
           {"name": "Loader", "commands": [{"code": 220, "args": [1, 1]}]}])",
         "commonEvents[0].commands[0]: a call of common event 1 in a parallel common event, whose commands[0] is a "
         "load"},
        {"/commonEvents", R"([{"startKind": 1, "commands": [{"code": 300, "args": [0, 0], "strings": ["Loader"]}]},
           {"name": "Loader", "commands": [{"code": 220, "args": [1, 1]}]}])", ""},  // an auto-run caller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + c.value);
        json d = SmallGame();
        d[json::json_pointer(c.pointer)] = json::parse(c.value);
        const fs::path out = work / "out";
        fs::remove_all(out);
        const Result r = Write(d, out);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(out / "Data" / "BasicData" / "Game.dat"));
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind(std::string("zelkgame: warning: ") + c.warning, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

// A description without maps is written (its maps may come from elsewhere:
// rows of the map list naming files it does not write); with no map list
// either, the game has no map to enter and shows a black screen: told.
TEST_F(ZelkgameE2E, ADescriptionWithNoMapToEnterIsWrittenWithAWarning) {
    struct Case {
        const char* description;
        const char* warning;  // empty: no warning at all
    };
    const Case cases[] = {
        {"{}",
         "maps: the description has no maps, and the map list (databases.system.types[0]) has no rows: the game has "
         "no map to enter and shows a black screen"},
        {R"({"maps": []})", "maps: the description has no maps"},
        {R"({"databases": {"system": {"types": [{"name": "Maps", "items": [{"name": "File", "kind": "string"}],
             "data": [{"values": ["MapData/Elsewhere.mps"]}]}]}}})",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const fs::path out = work / "out";
        fs::remove_all(out);
        const Result r = Write(json::parse(c.description), out);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(out / "Data" / "BasicData" / "Game.dat"));
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind(std::string("zelkgame: warning: ") + c.warning, 0), 0u) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

// A code where a number belongs is replaced before the code around it reads
// its number (the player replaces the codes of a text from the last to the
// first), so a code that gives a value is a number there; a code that steers
// the drawing, a word and an unknown code are not, and a nested code is
// checked itself.
TEST_F(ZelkgameE2E, ACodeThatGivesAValueStandsForANumber) {
    struct Case {
        int code;            // 101 message, 102 choice, 150 text picture
        const char* text;
        const char* warning;  // empty: no warning at all
        size_t lines = 1;     // warnings in all, the first one `warning`
    };
    const Case cases[] = {
        {101, R"(\v[\v[1]])", ""},
        {101, R"(\c[\v[1]]RED \v[\v[1]] \c[0]plain)", ""},
        {101, R"(\udb[\v[1]:0:0])", ""},
        {101, R"(\f[\v[3]]Big)", ""},
        {101, R"(\s[\cself[0]])", ""},
        {101, R"(\v[ -\v[1]] \v2[\sys[5]] \sp[\self[1]] \cE[\sdb[0:0:1]] \v[\s[0]])", ""},
        {101, R"(\v[\v[\v[1]]] \i[\xy[0:1:2]] \m[\cdb[1:\v[2]:0]])", ""},
        {102, R"(\c[\v[1]]Yes)", ""},
        {150, R"(\f[\v[3]]Text)", ""},
        {101, R"(\v[abc])", "\"\\v[abc]\" holds no number where its number belongs; the player reads 0 there"},
        {101, R"(\v[\c[2]])", "\"\\v[\\c[2]]\" holds no number where its number belongs"},
        {101, R"(\c[\E])", "\"\\c[\\E]\" holds no number where its number belongs"},
        // Both codes are told: the outer one has no number, the inner one is unknown.
        {101, R"(\v[\zz[1]])", "\"\\v[\\zz[1]]\" holds no number where its number belongs", 2},
        {101, R"(\v[\v[abc]])", "\"\\v[abc]\" holds no number where its number belongs"},
        {102, R"(\c[\v[red]]Yes)", "\"\\v[red]\" holds no number"},
        {150, R"(\f[\c[1]]Text)", "\"\\f[\\c[1]]\" holds no number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        json command = {{"code", c.code}, {"strings", {c.text}}};
        if (c.code == 102) command["args"] = {1};
        if (c.code == 150) command["args"] = {32, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0};
        json d = SmallGame();
        d[json::json_pointer("/maps/0/events/0/pages/0/commands/0")] = command;
        const fs::path out = work / "out";
        fs::remove_all(out);
        const Result r = Write(d, out);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (*c.warning == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind("zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: " +
                                      std::string(c.warning),
                                  0),
                      0u)
                << r.err;
            EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), c.lines) << r.err;
        }
    }
}

// Each doubt the writer has is told with its place: a negative tile is
// refused (nothing written), an image a page, a picture command, the party
// command or a used tile set names is warned about unless the game has it
// (written by "images", copied into the output folder beforehand, or packed in
// an archive there), and every doubtful code of a text is told once.
TEST_F(ZelkgameE2E, EveryDoubtIsToldWithItsPlace) {
    const std::string page = "/maps/0/events/0/pages/0";
    const std::string first = page + "/commands/0";
    auto text = [](const char* t) { return json{{"code", 101}, {"strings", {t}}}.dump(); };
    enum class Before { Nothing, CopyFile, PackFile };
    struct Case {
        std::vector<std::pair<std::string, std::string>> changes;  // pointer, value
        Before before;
        int exitCode;
        std::vector<std::string> lines;  // the start of each line of standard error, in order
    };
    const Case cases[] = {
        {{{"/maps/0/layers", "[[[0, 0], [0, 0], [0, 0], [0, 0, 0, -5]]]"}}, Before::Nothing, 1,
         {"zelkgame: maps[0].layers[0][3][3]: tile -5 is no tile number"}},
        {{{page + "/graphicName", R"("CharaChip/nosuch.png")"}}, Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].graphicName: the character graphic "
          "\"CharaChip/nosuch.png\" is not in the game: nothing in the description writes "
          "Data/CharaChip/nosuch.png and the output folder does not hold it"}},
        // Written by "images" (named with another case and the other slash), copied, packed.
        {{{page + "/graphicName", R"("charachip\\Hero.PNG")"},
          {"/images/1", R"({"file": "Data/CharaChip/hero.png", "style": "character"})"}},
         Before::Nothing, 0, {}},
        {{{page + "/graphicName", R"("CharaChip/copied.png")"}}, Before::CopyFile, 0, {}},
        {{{page + "/graphicName", R"("CharaChip/packed.png")"}}, Before::PackFile, 0, {}},
        {{{first, R"({"code": 150, "args": [0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0],
                      "strings": ["Picture/none.png"]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: the picture file "
          "\"Picture/none.png\" is not in the game"}},
        {{{"/commonEvents/0/commands/0", R"({"code": 270, "args": [2, 1], "strings": ["CharaChip/hero.png"]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: commonEvents[0].commands[0].strings[0]: the party graphic \"CharaChip/hero.png\" is "
          "not in the game"}},
        {{{"/tilesets/sets/0/images/0", R"("MapChip/other.png")"}}, Before::Nothing, 0,
         {"zelkgame: warning: tilesets.sets[0].images[0]: the base sheet \"MapChip/other.png\" is not in the game"}},
        // Every doubtful code of a text, once each, whole.
        {{{first, text(R"(\zz[3] \q \v[abc] \q and \zz[3])")}}, Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: \"\\zz[3]\" is not a message code",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: \"\\q\" is not a message code",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: \"\\v[abc]\" holds no number"}},
        // Files that icon, image and sound codes of a shown text name: each
        // missing one once, with the code whole; those the game has (written
        // by "images" or "sounds" under another letter case, copied, packed)
        // and names another code gives are not told.
        {{{first, text(R"(\i[7] \img[Data/Picture/none.png] \se[SE/none.wav] \i[ 7])")}}, Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: the icon \"\\i[7]\" is not in the "
          "game: nothing in the description writes Data/SystemFile/Icon/icon007.png and the output folder does not "
          "hold it; the player reports it missing when it shows the text\n",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: the image "
          "\"\\img[Data/Picture/none.png]\" is not in the game: nothing in the description writes "
          "Data/Picture/none.png",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: the sound \"\\se[SE/none.wav]\" is "
          "not in the game: nothing in the description writes Data/SE/none.wav and the output folder does not hold "
          "it; the player reports it missing when typing reaches it\n"}},
        {{{first, R"({"code": 102, "args": [2], "strings": ["\\iS[1002]Yes",
                      "\\imgS[<DIV/X2/Y1/1>Data/Picture/none.png]\\se[<VOL=50 FREQ=120>SE/b.wav]No"]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: the icon \"\\iS[1002]\" is not in "
          "the game: nothing in the description writes Data/SystemFile/Icon/icon1002.png",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[1]: the image "
          "\"\\imgS[<DIV/X2/Y1/1>Data/Picture/none.png]\" is not in the game: nothing in the description writes "
          "Data/Picture/none.png",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[1]: the sound "
          "\"\\se[<VOL=50 FREQ=120>SE/b.wav]\" is not in the game: nothing in the description writes "
          "Data/SE/b.wav"}},
        {{{first, R"({"code": 150, "args": [32, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0, 6579300, 0],
                      "strings": ["\\se[<VOL=50 FREQ=120>se/A.WAV]\\img[<CUT/X0-4/Y0-4>Data/MapChip/Room.PNG]\\i[\\v[1]]\\img[\\s[0]]"]})"}},
         Before::Nothing, 0, {}},
        {{{first, text(R"(\img[data/charachip/COPIED.png] \img[<ANIME/X2/Y1/8>Data/CharaChip/copied.png])")}},
         Before::CopyFile, 0, {}},
        {{{first, text(R"(\img[Data/CharaChip/packed.png])")}}, Before::PackFile, 0, {}},
        // Sound files: a row of the music, background sound or sound effect
        // type, a Maps row whose music or background sound is -3 (the files
        // of items 5 and 6), and a sound command (140) by file name (source
        // bits 24-27 = 2, the file on the first line of strings[0]).
        {{{"/databases/system/types/3/data/0/values/0", R"("SE/none.wav")"},
          {"/databases/system/types/1", R"({"name": "BGM", "items": [{"name": "File", "kind": "string"}],
             "data": [{"values": ["BGM/none.ogg"]}, {"values": ["se\\A.WAV"]}, {"values": [""]}]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: databases.system.types[1].data[0].values[0]: the music file \"BGM/none.ogg\" is not in "
          "the game: nothing in the description writes Data/BGM/none.ogg and the output folder does not hold it; the "
          "player reports it missing when the row plays\n",
          "zelkgame: warning: databases.system.types[3].data[0].values[0]: the sound effect file \"SE/none.wav\" is "
          "not in the game: nothing in the description writes Data/SE/none.wav"}},
        {{{"/databases/system/types/0", R"({"name": "Maps", "items": [{"name": "File", "kind": "string"},
             {"name": "BGM"}, {"name": "BGS", "default": -3}, {"name": "Loop"}, {"name": "Panorama"},
             {"name": "BGM file", "kind": "string"}, {"name": "BGS file", "kind": "string"},
             {"name": "Panorama text", "kind": "string"}],
           "data": [{"values": ["MapData/Map000.mps", -3, -1, 0, -1, "BGM/none.ogg", "BGS/none.ogg", ""]},
                    {"values": ["MapData/Map001.mps", 0, -3, 0, -1, "BGM/none.ogg", "BGS/gone.ogg", ""]},
                    {"values": ["MapData/Map001.mps", -3, -2, 0, -1, "se/A.wav"]}]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: databases.system.types[0].data[0].values[5]: the music file \"BGM/none.ogg\" is not in "
          "the game: nothing in the description writes Data/BGM/none.ogg and the output folder does not hold it; the "
          "player reports it missing when it enters the map\n",
          "zelkgame: warning: databases.system.types[0].data[1].values[6]: the background sound file "
          "\"BGS/gone.ogg\" is not in the game"}},
        {{{"/maps/0/events/0/pages/0/commands/2",
           R"({"code": 140, "args": [33554432, 0, 0, 0, 100, 100, 0], "strings": ["BGM/nofile.ogg"]})"},
          {"/maps/0/events/0/pages/0/commands/3",
           R"({"code": 140, "args": [33554466, 0, 0, 0, 100, 100, 0], "strings": ["se/a.WAV\n80\n100"]})"},
          {"/maps/0/events/0/pages/0/commands/4", R"({"code": 140, "args": [33554432, 0], "strings": ["INITIALIZE"]})"},
          {"/maps/0/events/0/pages/0/commands/5", R"({"code": 140, "args": [33554448, 0], "strings": ["BGS/\\s[0]"]})"},
          {"/commonEvents/0/commands/0", R"({"code": 140, "args": [33554433, 0], "strings": ["Data/BGM/a.ogg"]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[2].strings[0]: the music file \"BGM/nofile.ogg\" is "
          "not in the game: nothing in the description writes Data/BGM/nofile.ogg and the output folder does not "
          "hold it; the player reports it missing when the command runs\n",
          "zelkgame: warning: commonEvents[0].commands[0].strings[0]: the music file \"Data/BGM/a.ogg\" is not in the "
          "game: nothing in the description writes Data/Data/BGM/a.ogg and the output folder does not hold it; the "
          "player reports it missing when the command runs (names here count from Data/: write \"BGM/a.ogg\")\n"}},
        // A choice whose count (bits 0-3 of args[0]) is smaller than its
        // texts: none at all (no args) or fewer are told; as many are not.
        {{{first, R"({"code": 102, "strings": ["Yes", "No"]})"},
          {page + "/commands/1", R"({"code": 102, "args": [1], "strings": ["Yes", "No"]})"},
          {page + "/commands/2", R"({"code": 102, "args": [18], "strings": ["Yes", "No"]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[0]: 0 choices in args[0] (bits 0-3), but 2 texts "
          "in \"strings\"; the player shows no choice to pick (its cursor is drawn flat)\n",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[1]: 1 choice in args[0] (bits 0-3), but 2 texts in "
          "\"strings\"; the player shows only the first 1\n"}},
        // Case and loop bodies belong one indent deeper than their header: a
        // body written at the header's indent is told (the first case and the
        // loop here), one at indent + 1 is not (the second case).
        {{{page + "/commands", R"([{"code": 102, "args": [2], "strings": ["Yes", "No"]},
             {"code": 401, "args": [2]}, {"code": 121, "args": [2000001, 1, 0, 0]}, {"code": 0},
             {"code": 401, "args": [3]}, {"code": 121, "args": [2000001, 2, 0, 0], "indent": 1},
             {"code": 0, "indent": 1}, {"code": 499},
             {"code": 170}, {"code": 498},
             {"code": 170}, {"code": 180, "args": [1]}, {"code": 498}])"}},
         Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[2]: code 121 is at indent 0, the indent of the "
          "case header before it (code 401), whose body belongs at indent 1 (\"indent\": 1); read at this indent, "
          "the line is not in the case's body and runs whichever case is taken (more than one case's lines may "
          "run)\n",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[11]: code 180 is at indent 0, the indent of the "
          "loop header before it (code 170), whose body belongs at indent 1"}},
        // Rule images of transitions (system type 11, item 0, named from the
        // game folder): a file the game lacks is told; one it writes, and an
        // empty name, are not.
        {{{"/databases/system/types/4", "{}"}, {"/databases/system/types/5", "{}"},
          {"/databases/system/types/6", "{}"}, {"/databases/system/types/7", "{}"},
          {"/databases/system/types/8", "{}"}, {"/databases/system/types/9", "{}"},
          {"/databases/system/types/10", "{}"},
          {"/databases/system/types/11", R"({"name": "Rules", "items": [{"name": "File", "kind": "string"}],
             "data": [{"values": ["Data/MapChip/room.png"]}, {"values": ["Data/Picture/norule.png"]},
                      {"values": [""]}]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: databases.system.types[11].data[1].values[0]: the rule image "
          "\"Data/Picture/norule.png\" is not in the game: nothing in the description writes Data/Picture/norule.png "
          "and the output folder does not hold it; the player reports it missing when a transition-set command (160) "
          "chooses the row\n"}},
        // A name that counts from Data/ written with "Data/" in front: the fix is told.
        {{{page + "/graphicName", R"("Data/CharaChip/hero.png")"},
          {"/tilesets/sets/0/images/0", R"("data\\MapChip\\room.png")"},
          {first, text(R"(\se[Data/SE/a.wav])")}},
         Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].graphicName: the character graphic "
          "\"Data/CharaChip/hero.png\" is not in the game: nothing in the description writes "
          "Data/Data/CharaChip/hero.png and the output folder does not hold it; the player reports it missing when it "
          "draws the event (names here count from Data/: write \"CharaChip/hero.png\")\n",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: the sound \"\\se[Data/SE/a.wav]\" is "
          "not in the game: nothing in the description writes Data/Data/SE/a.wav and the output folder does not hold "
          "it; the player reports it missing when typing reaches it (names here count from Data/: write "
          "\"SE/a.wav\")\n",
          "zelkgame: warning: tilesets.sets[0].images[0]: the base sheet \"data\\MapChip\\room.png\" is not in the "
          "game: nothing in the description writes Data/data\\MapChip\\room.png and the output folder does not "
          "hold it; the player reports it missing when it draws a map of it (names here count from Data/: write "
          "\"MapChip\\room.png\")\n"}},
        // A code written with one backslash in the JSON that JSON reads as a
        // control character: a form feed, a carriage return, a backspace that
        // start a code when read as their letters, in any text of a command.
        // A tab, a line end and a character that starts no code are meant.
        {{{first, R"({"code": 101, "strings": ["\f[30]Big \r[Kanji,kan-ji] \bx[4]x \b[1] \t[2]y\r\n\f[30]"]})"},
          {"/commonEvents/0/commands/0", R"({"code": 122, "args": [3000000, 0, 0], "strings": ["\font[1]Name\tx"]})"}},
         Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: a form feed stands where \"\\f[30]\" "
          "was meant: JSON reads one backslash before \"f\" as that character; write the code with two backslashes "
          "in JSON (\"\\\\f[30]\")\n",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: a carriage return stands where "
          "\"\\r[Kanji,kan-ji]\" was meant",
          "zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: a backspace stands where "
          "\"\\bx[4]\" was meant",
          "zelkgame: warning: commonEvents[0].commands[0].strings[0]: a form feed stands where \"\\font[1]\" was "
          "meant"}},
        {{{first, text(R"(\v[\c[2]])")}}, Before::Nothing, 0,
         {"zelkgame: warning: maps[0].events[0].pages[0].commands[0].strings[0]: \"\\v[\\c[2]]\" holds no number"}},
        {{{first, R"({"code": 102, "args": [2], "strings": ["Yes"]})"}}, Before::Nothing, 1,
         {"zelkgame: maps[0].events[0].pages[0].commands[0]: 2 choices, but 1 text in \"strings\"\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes.front().first + " = " + c.changes.front().second);
        json d = SmallGame();
        for (const auto& [pointer, value] : c.changes) d[json::json_pointer(pointer)] = json::parse(value);
        const fs::path out = work / "out";
        fs::remove_all(out);
        if (c.before == Before::CopyFile) {
            fs::create_directories(out / "Data" / "CharaChip");
            std::ofstream(out / "Data" / "CharaChip" / "copied.png") << "png";
        } else if (c.before == Before::PackFile) {
            const fs::path loose = work / "loose";
            fs::remove_all(loose);
            fs::create_directories(loose / "CharaChip");
            std::ofstream(loose / "CharaChip" / "packed.png") << "png";
            fs::create_directories(out);
            ASSERT_EQ(Run("--pack '" + loose.string() + "' '" + (out / "Data.zelk").string() + "'").exitCode, 0);
        }
        const Result r = Write(d, out);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(fs::exists(out / "Data" / "BasicData" / "Game.dat"), c.exitCode == 0) << "a refusal writes nothing";
        std::vector<std::string> lines;
        for (size_t at = 0; at < r.err.size();) {
            const size_t end = r.err.find('\n', at);
            lines.push_back(r.err.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
            at = end == std::string::npos ? r.err.size() : end + 1;
        }
        EXPECT_EQ(lines.size(), c.lines.size()) << r.err;
        for (size_t i = 0; i < std::min(lines.size(), c.lines.size()); ++i)
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
    }
}

// The bundled descriptions pass the checks without a word.
TEST_F(ZelkgameE2E, TheBundledDescriptionsWriteWithoutAWarning) {
    std::vector<fs::path> files = {fs::path(ZELK_TEST_DATA_DIR) / ".." / ".." / "samples" / "sample.json"};
    for (const auto& e : fs::directory_iterator(ZELK_TEST_DATA_DIR))
        if (e.path().extension() == ".json") files.push_back(e.path());
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        const fs::path out = work / "out";
        fs::remove_all(out);
        const Result r = Run("'" + f.string() + "' '" + out.string() + "'");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
}

// A description that cannot be read, or an output the disk does not take,
// fails with the full path and the system's reason.
TEST_F(ZelkgameE2E, FilesThatCannotBeReadOrWrittenAreNamedWithTheReason) {
    const fs::path description = work / "game.json";
    std::ofstream(description) << SmallGame().dump();
    const fs::path out = work / "out", basic = out / "Data" / "BasicData";
    struct Case {
        std::string args;
        std::string line;  // after "zelkgame: "
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"'" + (work / "nonexist.json").string() + "' '" + out.string() + "'",
         "cannot read " + (work / "nonexist.json").string() + ": No such file or directory", [] {}},
        {"'" + work.string() + "' '" + out.string() + "'",
         "cannot read " + work.string() + ": Is a directory", [] {}},
        {"'" + description.string() + "' '" + out.string() + "'",
         "cannot create the folder " + basic.string() + ": Not a directory",
         [&] { std::ofstream(out / "Data") << "a file"; }},
        // The folder named is the first that could not be made, not the deepest.
        {"'" + description.string() + "' '" + (work / "afile" / "out").string() + "'",
         "cannot create the folder " + (work / "afile" / "out").string() + ": Not a directory",
         [&] { std::ofstream(work / "afile") << "a file"; }},
        {"'" + description.string() + "' '" + out.string() + "'",
         "cannot write " + (basic / "Game.dat").string() + ": Is a directory",
         [&] { fs::create_directories(basic / "Game.dat"); }},
        {"'" + description.string() + "' '" + out.string() + "'",
         "cannot write " + (basic / "Game.dat").string() + ": No space left on device",
         [&] {
             fs::create_directories(basic);
             fs::create_symlink("/dev/full", basic / "Game.dat");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove_all(out);
        fs::create_directories(out);
        c.prepare();
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "zelkgame: " + c.line + "\n");
    }
}

TEST_F(ZelkgameE2E, HelpPrintsTheUsageAndSucceeds) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Result r = Run(option);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out.rfind("usage: zelkgame DESCRIPTION.json OUTPUT_FOLDER\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A wrong command line gets one line naming what was not understood and the
// status zelkplayer gives one (1); nothing is written. Before, the whole
// usage came with status 2, and a stray option was read as a file name.
TEST_F(ZelkgameE2E, AWrongCommandLineNamesWhatWasNotUnderstood) {
    const std::string out = (work / "out").string();
    const struct {
        std::string args, line;
    } cases[] = {
        {"--bogus", "unknown option --bogus"},
        {"--version", "unknown option --version"},
        {"--bogus '" + out + "'", "unknown option --bogus"},
        {"a.json '" + out + "' third", "one argument too many: third"},
        {"", "give DESCRIPTION.json and OUTPUT_FOLDER"},
        {"only-one.json", "give OUTPUT_FOLDER"},
        {"--store a.json '" + out + "'", "--store works only with --pack"},
        {"--pack", "--pack needs FOLDER and ARCHIVE.zelk"},
        {"--pack --store folder", "--pack needs ARCHIVE.zelk"},
        {"--pack folder a.zelk b.zelk", "one argument too many: b.zelk"},
        {"--pack -x folder a.zelk", "unknown option -x"},
        {"a.json --pack folder", "--pack must come first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zelkgame: " + c.line + " (see --help)\n");
        EXPECT_FALSE(fs::exists(out));
    }
    // The player answers an unknown option with the same status.
    const std::string player = e2e::PlayerPath();
    if (fs::exists(player)) {
        const int status = std::system(("'" + player + "' --bogus 2>/dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), Run("--bogus").exitCode);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
