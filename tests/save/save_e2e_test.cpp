// End to end: a headless run saves through the event command, a second run
// loads it through the event command, and the state dumps agree; a damaged
// save is refused and the second run goes on unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "gamewriter/gamewriter.h"
#include "save_e2e_run.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

// The sample game with one auto-run common event (while V5 is 0).
json Game(json commands) {
    json desc = save_e2e::SampleGame();
    // The sample's walking guard would keep moving after the save and after the
    // load for a different number of frames: the maps keep their events but
    // none that move or start by themselves.
    for (auto& map : desc["maps"])
        for (auto& event : map["events"])
            for (auto& page : event["pages"]) {
                page.erase("route");
                if (page.value("start", 0) != 0) page["start"] = 0;
            }
    desc["commonEvents"] = json::array({{{"name", "SaveDemo"},
                                         {"startKind", 1},
                                         {"conditionVar", 2000005},
                                         {"comparison", 2},
                                         {"conditionValue", 0},
                                         {"commands", commands}}});
    return desc;
}

class SaveE2E : public testing::Test {
protected:
    void SetUp() override {
        player = e2e::BinaryDir() + "/zelkplayer";
        if (!fs::exists(player)) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() / ("zelk-save-e2e-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override {
        if (!work.empty()) fs::remove_all(work);
    }
    void Write(const json& desc) {
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    }
    json Run(const std::string& name) {
        return save_e2e::PlayHeadless(player, work / "game", 30, work / (name + ".json"));
    }
    std::string player;
    fs::path work;
};

json SavingCommands() {
    return json::array({
        Cmd(121, {2000005, 1, 0, 0}),
        Cmd(121, {2000010, 123, 0, 0}),
        Cmd(121, {1100000000, 77, 0, 0}),
        Cmd(255, {7, 2, 3, 0, 42}),                                   // array 7 (2, 3) = 42
        Cmd(255, {0, 0, 1, 0x10000, 5}, {"", "tbl", "", ""}),         // "tbl" (0, 1) = 5
        Cmd(255, {7, 2, 3, 0x1000, 2000011}),                         // V11 = array 7 (2, 3)
        Cmd(257, {7, 0, 0, 0, 1}),                                    // insert one row at 0
        Cmd(255, {7, 3, 3, 0x1000 | 0x10, 2000011}),                  // V11 += array 7 (3, 3)
        Cmd(256, {7, 0, 0, 0x1000, 100}, {"Tables/a7.txt"}),          // save to a text file
        Cmd(256, {0, 0, 0, 0x10000, 100}, {"Tables/a7.txt", "copy", "", ""}),  // load it as "copy"
        Cmd(256, {7, 0, 0, 0x1000, 100}, {"../escape.txt"}),          // refused
        Cmd(220, {0, 1}),                                             // save to slot 1
    });
}

json LoadingCommands() {
    return json::array({
        Cmd(121, {2000005, 1, 0, 0}),
        Cmd(121, {2000010, 999, 0, 0}),
        Cmd(255, {7, 0, 0, 0, 555}),
        Cmd(220, {1, 1}),  // load slot 1
    });
}

}  // namespace

TEST_F(SaveE2E, ASavedGameLoadsBackInASecondRun) {
    Write(Game(SavingCommands()));
    const json saved = Run("saved");
    ASSERT_TRUE(saved.contains("normalVariables"));
    EXPECT_EQ(saved["normalVariables"][10], 123);
    EXPECT_EQ(saved["normalVariables"][11], 84);
    EXPECT_EQ(saved["xyArrays"]["numbered"]["7"][3], json::array({0, 0, 0, 42}));
    EXPECT_EQ(saved["xyArrays"]["named"]["tbl"], json::array({json::array({0, 5})}));
    EXPECT_EQ(saved["xyArrays"]["named"]["copy"][3], json::array({0, 0, 0, 42}));
    EXPECT_TRUE(fs::exists(work / "game" / "Save" / "SaveData01.sav"));
    EXPECT_FALSE(fs::exists(work / "escape.txt"));
    bool refused = false;
    for (const auto& line : saved["errorLog"])
        if (line.get<std::string>().find("../escape.txt") != std::string::npos) refused = true;
    EXPECT_TRUE(refused) << saved["errorLog"].dump();

    Write(Game(LoadingCommands()));
    const json loaded = Run("loaded");
    // System strings hold run-time texts (the last error) that saves do not carry.
    for (const char* key : {"normalVariables", "spareVariables", "stringVariables", "databases", "xyArrays", "mapId",
                            "player", "followers", "events"})
        EXPECT_EQ(loaded[key], saved[key]) << key;
    EXPECT_EQ(loaded["systemVariables"][25], 1);  // last save slot
}

TEST_F(SaveE2E, ADamagedSaveIsRefusedAndTheGameGoesOn) {
    Write(Game(SavingCommands()));
    Run("saved");
    const fs::path save = work / "game" / "Save" / "SaveData01.sav";
    ASSERT_TRUE(fs::exists(save));
    {
        std::fstream f(save, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        char c = 0;
        f.read(&c, 1);
        f.seekp(40);
        c = static_cast<char>(c ^ 0x3C);
        f.write(&c, 1);
    }
    Write(Game(LoadingCommands()));
    const json after = Run("after");
    EXPECT_EQ(after["normalVariables"][10], 999);
    EXPECT_EQ(after["xyArrays"]["numbered"]["7"], json::array({json::array({555})}));
    EXPECT_FALSE(fs::exists(save));
    EXPECT_TRUE(fs::exists(save.string() + ".broken")) << [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(save.parent_path())) names += e.path().filename().string() + " ";
        return names;
    }();
    EXPECT_FALSE(after["errorLog"].empty());
}

namespace {

// The game of LoadingCommands starting on map 1 (map 0 may be gone).
json LoadingGameOnMap1() {
    json desc = Game(LoadingCommands());
    desc["basic"]["start"] = {{"map", 1}, {"x", 5}, {"y", 5}, {"direction", 2}};
    return desc;
}

bool LogHolds(const json& dump, const std::string& text) {
    for (const auto& line : dump["errorLog"])
        if (line.get<std::string>().find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(SaveE2E, ALoadWhoseMapFileIsGoneIsRefusedWithABoxAndTheGameGoesOn) {
    Write(Game(SavingCommands()));
    const json saved = Run("saved");
    ASSERT_EQ(saved["mapId"], 0);
    Write(LoadingGameOnMap1());
    fs::remove(work / "game" / "Data" / "MapData" / "Map000.mps");
    const json after = Run("after");
    ASSERT_TRUE(after.contains("normalVariables"));
    EXPECT_TRUE(LogHolds(after, "Map000.mps")) << after["errorLog"].dump();
    // Nothing of the save was taken: the game runs on where it was.
    EXPECT_EQ(after["normalVariables"][10], 999);
    EXPECT_EQ(after["mapId"], 1);
    EXPECT_EQ(after["xyArrays"]["numbered"]["7"], json::array({json::array({555})}));
    EXPECT_TRUE(fs::exists(work / "game" / "Save" / "SaveData01.sav"));
}

TEST_F(SaveE2E, ALoadOntoAMapWithFewerEventsWarnsAndLoads) {
    Write(Game(SavingCommands()));
    const json saved = Run("saved");
    ASSERT_EQ(saved["mapId"], 0);
    json desc = Game(LoadingCommands());
    json& events = desc["maps"][0]["events"];
    ASSERT_GT(events.size(), 2u);
    events.erase(events.begin() + 2, events.end());
    Write(desc);
    const json after = Run("after");
    ASSERT_TRUE(after.contains("normalVariables"));
    EXPECT_EQ(after["normalVariables"][10], 123);
    EXPECT_EQ(after["mapId"], 0);
    EXPECT_FALSE(after["errorLog"].empty());
}

TEST_F(SaveE2E, SaveFileVariablesAreReadAndWrittenAndAParallelLoadIsRefused) {
    json desc = Game(json::array({
        Cmd(121, {2000005, 1, 0, 0}),
        Cmd(121, {2000010, 5, 0, 0}),
        Cmd(121, {2000001, 1, 0, 0}),        // V1: the slot
        Cmd(121, {2000002, 77, 0, 0}),       // V2: a value
        // V3: an address inside the save (V11), built from literals below 1,000,000
        Cmd(121, {2000003, 999999, 1, 0}),
        Cmd(121, {2000003, 999999, 0, 0x100}),
        Cmd(121, {2000003, 12, 0, 0x100}),
        Cmd(121, {2000004, 9, 0, 0}),        // V4: a slot never saved
        Cmd(220, {0, 2000001}),              // save slot 1
        Cmd(222, {2000002, 2000001, 2000011, 0}),     // the save's V11 := 77
        Cmd(221, {2000012, 2000001, 2000011, 0}),     // V12 := the save's V11
        Cmd(221, {2000013, 2000001, 2000003, 1}),     // V13 := the save's V(V3), indirect
        Cmd(221, {2000014, 2000001, 2000010, 0}),     // V14 := the save's V10
        Cmd(221, {2000016, 2000004, 9000024, 0}),     // V16 := slot 9 exists
        Cmd(221, {2000017, 2000001, 9000024, 0}),     // V17 := slot 1 exists
        Cmd(121, {2000010, 6, 0, 0}),
        Cmd(121, {2000006, 1, 0, 0}),  // the parallel event starts
    }));
    desc["commonEvents"].push_back({{"name", "ParallelLoad"},
                                    {"startKind", 2},
                                    {"conditionVar", 2000006},
                                    {"comparison", 2},
                                    {"conditionValue", 1},
                                    {"commands", json::array({Cmd(121, {2000006, 2, 0, 0}), Cmd(220, {1, 2000001})})}});
    Write(desc);
    const json after = Run("after");
    ASSERT_TRUE(after.contains("normalVariables"));
    const json& v = after["normalVariables"];
    EXPECT_EQ(v[12], 77);
    EXPECT_EQ(v[13], 77);
    EXPECT_EQ(v[14], 5);
    EXPECT_EQ(v[16], 0);
    EXPECT_EQ(v[17], 1);
    // The parallel event's load is refused: the game keeps its own V10.
    EXPECT_EQ(v[6], 2);
    EXPECT_EQ(v[10], 6);
    EXPECT_FALSE(after["errorLog"].empty());
}

// The end-the-game check of a live load looks for variable-database types the
// game has and the save lacks; a game without any saves none and loads them.
TEST_F(SaveE2E, ALoadWithoutVariableDatabaseTypesEndsTheGameOnlyWhenTheGameHasTypes) {
    const std::string ends = "no map or variable DB";
    struct Case {
        const char* name;
        bool typesWhenLoading;
        int v10;
        bool gameEnds;
    } cases[] = {
        {"game without types", false, 123, false},
        {"game that has types", true, 999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work / "game");
        json saving = Game(SavingCommands());
        saving["databases"]["variable"] = {{"types", json::array()}};
        Write(saving);
        ASSERT_EQ(Run("saved")["normalVariables"][10], 123);
        json loading = Game(LoadingCommands());
        if (!c.typesWhenLoading) loading["databases"]["variable"] = {{"types", json::array()}};
        Write(loading);
        const json after = Run("after");
        ASSERT_TRUE(after.contains("normalVariables"));
        EXPECT_EQ(after["normalVariables"][10], c.v10);
        EXPECT_EQ(LogHolds(after, ends), c.gameEnds) << after["errorLog"].dump();
    }
}

// A save that only a save-file variable write made (a new, empty game: no
// map, no variable-database types) cannot be played on: its live load ends
// the game with the box, whether the game has variable-database types or not.
TEST_F(SaveE2E, ALoadOfASaveOnlyAVariableWriteMadeEndsTheGame) {
    for (const bool types : {true, false}) {
        SCOPED_TRACE(types ? "game with variable-database types" : "game without them");
        fs::remove_all(work / "game");
        json desc = Game(json::array({
            Cmd(121, {2000005, 1, 0, 0}),
            Cmd(121, {2000002, 7, 0, 0}),
            Cmd(222, {2000002, 3, 2000004, 0}),  // slot 3 has no file: made from a new game, V4 := 7
            Cmd(221, {2000003, 3, 9000024, 0}),  // V3 := slot 3 exists
            Cmd(121, {2000010, 999, 0, 0}),
            Cmd(220, {1, 3}),                    // load slot 3
            Cmd(121, {2000011, 1, 0, 0}),
        }));
        if (!types) desc["databases"]["variable"] = {{"types", json::array()}};
        Write(desc);
        const json after = Run("after");
        ASSERT_TRUE(after.contains("normalVariables"));
        EXPECT_TRUE(LogHolds(after, "no map or variable DB")) << after["errorLog"].dump();
        // The running game was not replaced, and nothing ran after the load.
        EXPECT_EQ(after["normalVariables"][3], 1);
        EXPECT_EQ(after["normalVariables"][10], 999);
        EXPECT_EQ(after["normalVariables"][11], 0);
        EXPECT_EQ(after["mapId"], 0);
        EXPECT_TRUE(fs::exists(work / "game" / "Save" / "SaveData03.sav"));
    }
}

// A save named by a string variable: slot 0 and exactly that file (an escaped
// backslash is a folder separator); a number names the two-digit slot file.
// Commands 220, 221 and 222 agree on the file either way.
TEST_F(SaveE2E, ASaveNamedByAStringOrASlotIsTheSameFileForEveryCommand) {
    Write(Game(json::array({
        Cmd(121, {2000005, 1, 0, 0}),
        Cmd(121, {2000010, 321, 0, 0}),
        Cmd(122, {3000001, 0}, json::array({"Sub\\\\a.sav"})),
        Cmd(121, {2000001, 3, 0, 0}),
        Cmd(220, {0, 3000001}),                    // save to Sub/a.sav
        Cmd(220, {0, 2000001}),                    // save to slot 3
        Cmd(121, {2000002, 654, 0, 0}),
        Cmd(222, {2000002, 3000001, 2000011, 0}),  // Sub/a.sav's V11 := 654
        Cmd(221, {2000012, 3000001, 2000011, 0}),  // V12 := Sub/a.sav's V11
        Cmd(221, {2000013, 2000001, 2000010, 0}),  // V13 := slot 3's V10
        Cmd(221, {2000014, 2000001, 2000011, 0}),  // V14 := slot 3's V11 (untouched)
        Cmd(121, {2000010, 5, 0, 0}),
        Cmd(220, {1, 3000001}),                    // load Sub/a.sav
    })));
    const json after = Run("after");
    ASSERT_TRUE(after.contains("normalVariables"));
    const json& v = after["normalVariables"];
    EXPECT_EQ(v[10], 321);  // loaded
    EXPECT_EQ(v[11], 654);  // the value written into that save before the load
    EXPECT_EQ(after["systemVariables"][25], 0);  // a named save is slot 0
    EXPECT_TRUE(fs::exists(work / "game" / "Sub" / "a.sav"));
    EXPECT_TRUE(fs::exists(work / "game" / "Save" / "SaveData03.sav"));
    EXPECT_TRUE(after["errorLog"].empty()) << after["errorLog"].dump();

    // The reads before the load are seen in a run that stops before it.
    json desc = Game(json::array({
        Cmd(121, {2000005, 1, 0, 0}),
        Cmd(122, {3000001, 0}, json::array({"Sub\\\\a.sav"})),
        Cmd(121, {2000001, 3, 0, 0}),
        Cmd(221, {2000012, 3000001, 2000011, 0}),
        Cmd(221, {2000013, 2000001, 2000010, 0}),
        Cmd(221, {2000014, 2000001, 2000011, 0}),
    }));
    Write(desc);
    const json reads = Run("reads");
    ASSERT_TRUE(reads.contains("normalVariables"));
    EXPECT_EQ(reads["normalVariables"][12], 654);
    EXPECT_EQ(reads["normalVariables"][13], 321);
    EXPECT_EQ(reads["normalVariables"][14], 0);
}

// Saves the running game makes at the edges of what a game may hold load back:
// more common events than a save's other tables allow, and variable-database
// types grown at run time to 10,000 data each, with items (the value written
// to data 9,999 grows the type) and without (the data-insert command grows
// them): more than two million item-less data together.
TEST_F(SaveE2E, SavesAtTheLimitsAGameReachesLoadBack) {
    struct Case {
        const char* what;
        int commonEvents;
        int grownTypes;
        bool withoutItems = false;
    };
    for (const Case c : {Case{"10,001 common events", 10001, 0}, Case{"201 types grown to 10,000 data", 1, 201},
                         Case{"201 item-less types grown to 10,000 data by inserts", 1, 201, true}}) {
        fs::remove_all(work / "game");
        json commands = json::array({Cmd(121, {2000005, 1, 0, 0}), Cmd(121, {2000012, 3, 0, 0})});
        for (int t = 0; t < c.grownTypes; ++t)
            commands.push_back(c.withoutItems ? Cmd(252, {t, 1, 0, 0, 9999}) : Cmd(250, {t, 9999, 0, 0, 5}));
        commands.push_back(Cmd(220, {0, 5}));  // save slot 5 (V12 = 3)
        commands.push_back(Cmd(121, {2000012, 4, 0, 0}));
        commands.push_back(Cmd(220, {1, 5}));  // load slot 5
        json desc = Game(commands);
        for (int i = 1; i < c.commonEvents; ++i)
            desc["commonEvents"].push_back({{"name", ""}, {"startKind", 0}, {"commands", json::array()}});
        if (c.grownTypes > 0) {
            json types = json::array();
            for (int t = 0; t < c.grownTypes; ++t)
                types.push_back(c.withoutItems
                                    ? json{{"name", "T" + std::to_string(t)},
                                           {"items", json::array()},
                                           {"data", json::array({{{"name", "d0"}, {"values", json::array()}}})}}
                                    : json{{"name", "T" + std::to_string(t)},
                                           {"items", json::array({{{"name", "a"}}})},
                                           {"data", json::array({{{"name", "d0"}, {"values", json::array({1})}}})}});
            desc["databases"]["variable"]["types"] = types;
        }
        Write(desc);
        const json after = Run("limits");
        ASSERT_TRUE(after.contains("normalVariables")) << c.what;
        EXPECT_EQ(after["normalVariables"][12], 3) << c.what << ": not loaded";
        EXPECT_TRUE(after["errorLog"].empty()) << c.what << ": " << after["errorLog"].dump();
        EXPECT_FALSE(fs::exists(work / "game" / "Save" / "SaveData05.sav.broken")) << c.what;
    }
}

// A load reloads the common events: those imported from a ".common" file
// before it are gone, and importing the file again after the load reads it
// again and runs its event.
TEST_F(SaveE2E, ACommonFileImportedBeforeALoadImportsAgainAfterIt) {
    const json import = Cmd(300, {0, 0}, json::array({"Data/Extra.common"}));
    json desc = Game(json::array({
        Cmd(121, {2000005, 1, 0, 0}),
        Cmd(121, {2000001, 1, 0, 0}),
        Cmd(220, {0, 1}),              // save slot 1 (V1 = 1, V15 = 0)
        Cmd(121, {2000001, 0, 0, 0}),
        import,                        // V15 += 1
        Cmd(121, {2000002, 99, 0, 0}),
        Cmd(220, {1, 1}),              // load slot 1
    }));
    desc["commonEvents"].push_back({{"name", "AfterLoad"},
                                    {"startKind", 1},
                                    {"conditionVar", 2000001},
                                    {"comparison", 2},
                                    {"conditionValue", 1},
                                    {"commands", json::array({Cmd(121, {2000001, 2, 0, 0}), import,
                                                              Cmd(121, {2000003, 1, 0, 0})})}});
    desc["commonFiles"] = json::array(
        {{{"file", "Data/Extra.common"},
          {"events", json::array({{{"name", "Extra"}, {"commands", json::array({Cmd(121, {2000015, 1, 0, 0x100})})}}})}}});
    Write(desc);
    const json after = Run("after");
    ASSERT_TRUE(after.contains("normalVariables"));
    const json& v = after["normalVariables"];
    EXPECT_EQ(v[2], 0);  // loaded: the value set after the save is gone
    EXPECT_EQ(v[3], 1);  // the import after the load was reached
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[15], 1);  // and ran the imported event
    EXPECT_TRUE(after["errorLog"].empty()) << after["errorLog"].dump();
}

// Without a CommonEvent.dat the table a load keeps is the one the game
// started with: the events imported before the load are gone with their file
// index, so importing the file again after the load reads it once more into
// the same places, not into a second copy behind the first.
TEST_F(SaveE2E, WithoutACommonEventFileALoadDropsImportsAndAReimportIsNoDuplicate) {
    const json import = Cmd(300, {0, 0}, json::array({"Data/Extra.common"}));
    json desc = Game(json::array());
    desc["commonEvents"] = json::array();
    // Map events run the scripts: the game has no common events of its own.
    // (The string operation 5 << 8 runs its text as a code.)
    auto autoRun = [](int id, int x, int conditionVar, int value, json commands) {
        return json{{"id", id},
                    {"x", x},
                    {"y", 2},
                    {"pages", json::array({{{"start", 1},
                                            {"conditions", json::array({{{"op", 2}, {"var", conditionVar}, {"value", value}}})},
                                            {"commands", commands}}})}};
    };
    desc["maps"][0]["events"].push_back(autoRun(20, 2, 2000005, 0,
                                                json::array({
                                                    Cmd(121, {2000005, 1, 0, 0}),
                                                    Cmd(121, {2000001, 1, 0, 0}),
                                                    Cmd(220, {0, 1}),  // save slot 1 (V1 = 1, V15 = 0)
                                                    Cmd(121, {2000001, 0, 0, 0}),
                                                    import,            // V15 += 1
                                                    Cmd(220, {1, 1}),  // load slot 1
                                                })));
    desc["maps"][0]["events"].push_back(autoRun(21, 3, 2000001, 1,
                                                json::array({
                                                    Cmd(121, {2000001, 2, 0, 0}),
                                                    import,
                                                    Cmd(122, {3000001, 5 << 8}, json::array({"<<GET_COMMONEVENT_NAME_FROM_ID>>1"})),
                                                    Cmd(122, {3000002, 5 << 8}, json::array({"<<GET_COMMONEVENT_NAME_FROM_ID>>2"})),
                                                    Cmd(121, {2000003, 1, 0, 0}),
                                                })));
    desc["commonFiles"] = json::array(
        {{{"file", "Data/Extra.common"},
          {"events", json::array({{{"name", "Extra"}, {"commands", json::array({Cmd(121, {2000015, 1, 0, 0x100})})}}})}}});
    Write(desc);
    fs::remove(work / "game" / "Data" / "BasicData" / "CommonEvent.dat");
    const json after = Run("after");
    ASSERT_TRUE(after.contains("normalVariables"));
    const json& v = after["normalVariables"];
    EXPECT_EQ(v[3], 1);   // the import after the load was reached
    EXPECT_EQ(v[15], 1);  // and ran the imported event
    EXPECT_EQ(after["stringVariables"][1], "Extra");         // in the place of the first import
    EXPECT_EQ(after["stringVariables"][2], "<<NotFound>>");  // and nothing behind it
    EXPECT_EQ(after["commonSelfVariables"].size(), 2u);
}

}  // namespace ZELK_TEST_FILE
