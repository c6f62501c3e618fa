// End to end: one event script that uses the database command (names, counts,
// a name query, a write), the database CSV command (export, then import into
// another database) and the variable-database row command (sort, copy,
// insert, remove), played headless and checked through the state dump and the
// written CSV file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "gamewriter/gamewriter.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }
// Operation word of 250 / 251 / 252: database slot (0 variable, 2 user),
// operator, direction or operation, value mode, name flags.
constexpr int W(int slot, int op, int direction, int flags = 0) {
    return (op << 4) | (slot << 8) | (direction << 12) | flags;
}

// Flag words of the key-input command and the variable operation plus.
constexpr int Key(int kind, int mode, int sub = 0, int buttons = 0, bool wait = false, bool single = false) {
    return sub | (buttons << 4) | (wait ? 0x80 : 0) | (kind << 8) | (single ? 0x1000 : 0) | (mode << 16);
}
constexpr int Plus(int category, int extra = 0) { return (category << 12) | extra; }

json Cmd(int code, std::vector<int> args, std::vector<std::string> strings = {}) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

class DatabaseE2E : public e2e::PlayerTest {
protected:
    fs::path Build(const json& commands, const json& commonEvents = json::array(),
                   const json& variableTypes = nullptr) {
        json rows = json::array();
        for (int y = 0; y < 6; ++y) rows.push_back(json::array({0, 0, 0, 0, 0, 0}));
        json ev = {{"id", 0}, {"name", "Script"}, {"x", 1}, {"y", 1},
                   {"pages", {{{"start", 1}, {"commands", commands}},
                              {{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(40)}, {"value", 1}}}}}}}};
        json maps = json::array({{{"id", 0}, {"width", 6}, {"height", 6}, {"tileset", 0},
                                  {"layers", json::array({rows})}, {"events", json::array({ev})}}});
        const json systemTypes = e2e::SystemDbTypes({"MapData/Map000.mps"}, 60);
        const json items = {{"name", "Items"},
                            {"items", {{{"name", "HP"}, {"kind", "number"}, {"default", 7}},
                                       {{"name", "Name"}, {"kind", "string"}}}},
                            {"data", {{{"name", "Potion"}, {"values", {50, "Potion"}}},
                                      {{"name", "Ether"}, {"values", {30, "Ether"}}},
                                      {{"name", "Elixir"}, {"values", {90, "日本語, \"q\""}}}}}};
        const json bag = {{"name", "Bag"},
                          {"items", {{{"name", "Count"}, {"kind", "number"}, {"default", 1}},
                                     {{"name", "Label"}, {"kind", "string"}}}},
                          {"data", {{{"name", "a"}, {"values", {3, "c"}}},
                                    {{"name", "b"}, {"values", {1, "a"}}},
                                    {{"name", "c"}, {"values", {2, "b"}}}}}};
        json d = {{"basic", {{"title", "Databases"}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                             {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
                  {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}}}}}},
                  {"maps", maps},
                  {"databases", {{"system", {{"types", systemTypes}}},
                                 {"user", {{"types", json::array({items})}}},
                                 {"variable", {{"types", variableTypes.is_null() ? json::array({bag})
                                                                                  : variableTypes}}}}}};
        d["commonEvents"] = commonEvents;
        return WriteGame(d);
    }
};

TEST_F(DatabaseE2E, OneScriptUsesEveryDatabaseCommand) {
    const json commands = json::array({
        // 250: a read by names, a write (+= 5), a count, a type name.
        Cmd(250, {0, 0, 0, W(2, 0, 1, 0x70000), V(1)}, {"", "Items", "Ether", "HP"}),
        Cmd(250, {0, 1, 0, W(2, 1, 0), 5}),
        Cmd(250, {0, -1, 0, W(2, 0, 1), V(2)}),
        Cmd(250, {0, -3, -3, W(0, 0, 1), S(0)}),
        // 251: the user type out to a CSV file, then into the variable type from data 3.
        Cmd(251, {0, 0, 0, W(2, 0, 1), 3}, {"Export/items.csv"}),
        Cmd(251, {0, 3, 0, W(0, 0, 0), 3}, {"Export/items.csv"}),
        // 252: sort data 0-5 by Count, copy data 5 onto 7, insert 2 at 0, remove 1 at 9.
        Cmd(252, {0, 0, 0, W(0, 0, 3), 6}),
        Cmd(252, {0, 7, 0, W(0, 0, 2), 5}),
        Cmd(252, {0, 0, 0, W(0, 0, 0), 2}),
        Cmd(252, {0, 9, 0, W(0, 0, 1), 1}),
        // Read back.
        Cmd(250, {0, 5, 0, W(0, 0, 1), V(3)}),
        Cmd(250, {0, 7, 1, W(0, 0, 1), S(1)}),
        Cmd(250, {0, -1, 0, W(0, 0, 1), V(4)}),
        Cmd(121, {V(40), 1, 0, 0}),
    });
    const fs::path game = Build(commands);
    const json d = RunWithInput(game, 10, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    const json& v = d["normalVariables"];
    EXPECT_EQ(v[40], 1) << "the script did not finish";
    EXPECT_EQ(v[1], 30);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 35) << "Ether's HP after the write, imported, sorted and moved by the insert";
    EXPECT_EQ(v[4], 9);
    EXPECT_EQ(d["stringVariables"][0], "Bag");
    EXPECT_EQ(d["stringVariables"][1], "日本語, \"q\"");
    EXPECT_EQ(d["databaseDataCounts"]["variable"][0], 9);
    EXPECT_EQ(d["databaseDataCounts"]["user"][0], 3);
    const json written = {{"type", 0}, {"data", 1}, {"item", 0}, {"value", 35}};
    bool found = false;
    for (const json& cell : d["databases"]["user"]) found = found || cell == written;
    EXPECT_TRUE(found) << d["databases"]["user"].dump();
    std::ifstream in(game / "Export" / "items.csv", std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(csv,
              "\xEF\xBB\xBF\"HP\",\"Name\",\r\n"
              "50,\"Potion\",<<!--DATANAME--!>>Potion,\r\n"
              "35,\"Ether\",<<!--DATANAME--!>>Ether,\r\n"
              "90,\"日本語, \"\"q\"\"\",<<!--DATANAME--!>>Elixir,\r\n");
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
}

// One script through each family of the remaining commands: automatic input
// and key input, input enables, the variable operation plus, the database, CSV
// and row commands, and the system command's folder and file copy (one copy
// aimed outside the game folder, refused).
TEST_F(DatabaseE2E, OneScriptUsesEachCommandFamily) {
    const json commands = json::array({
        Cmd(125, {0x10000000, 130}),
        Cmd(123, {V(1), Key(1, 0, 0, 0, true, true), 130}),
        Cmd(126, {0x201}),
        Cmd(126, {0x1}),
        Cmd(124, {V(2), Plus(1), -2, 0}),
        Cmd(250, {0, 1, 0, W(2, 1, 0), 5}),
        Cmd(250, {0, 1, 0, W(2, 0, 1), V(3)}),
        Cmd(251, {0, 0, 0, W(2, 0, 1), 3}, {"Export/items.csv"}),
        Cmd(252, {0, 0, 0, W(0, 0, 0), 2}),
        Cmd(250, {0, -1, 0, W(0, 0, 1), V(4)}),
        Cmd(10001, {16}, {"Made"}),
        Cmd(10001, {18}, {"Export/items.csv>>Made/copy.csv"}),
        Cmd(10001, {18}, {"Export/items.csv>>../outside.csv"}),
        Cmd(121, {V(40), 1, 0, 0}),
    });
    const fs::path game = Build(commands);
    const json d = RunWithInput(game, 20, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    const json& v = d["normalVariables"];
    EXPECT_EQ(v[40], 1) << "the script did not finish";
    EXPECT_EQ(v[1], 130) << "the key wait ends on the automatic input";
    EXPECT_EQ(v[2], 2) << "the player's tile x";
    EXPECT_EQ(v[3], 35);
    EXPECT_EQ(v[4], 5) << "three data and two inserted";
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string csv = read(game / "Export" / "items.csv");
    EXPECT_FALSE(csv.empty());
    EXPECT_EQ(read(game / "Made" / "copy.csv"), csv);
    EXPECT_FALSE(fs::exists(game.parent_path() / "outside.csv"));
    // One box, for the outside copy: message, path, location, rule.
    ASSERT_EQ(d["errorLog"].size(), 4u) << d["errorLog"].dump();
    EXPECT_EQ(d["errorLog"][1], "../outside.csv");
}


// The CSV command and the row sort on a type the database lacks (type 5 of
// the variable database, which holds one type; type 3 of the user database)
// say so with the missing type's box, and touch nothing: a CSV file the game
// wrote earlier keeps its bytes, an import makes no type and no data. A count
// of 0 or less still does nothing without a word.
TEST_F(DatabaseE2E, TheCsvCommandAndTheSortOnAMissingTypeSaySoAndKeepTheFile) {
    const std::string box = "[Variant DB] Error: reading type number 5, which does not exist";
    const std::string userBox = "[User DB] Error: reading type number 3, which does not exist";
    struct Case {
        const char* name;
        json command;
        std::string report;  // empty: none
    };
    const Case cases[] = {
        {"export of a missing variable type", Cmd(251, {5, 0, 0, W(0, 0, 1), 3}, {"Export/items.csv"}), box},
        {"export of a missing user type", Cmd(251, {3, 0, 0, W(2, 0, 1), 3}, {"Export/items.csv"}), userBox},
        {"import into a missing type", Cmd(251, {5, 0, 0, W(0, 0, 0), 3}, {"Export/items.csv"}), box},
        {"sort of a missing type", Cmd(252, {5, 0, 0, W(0, 0, 3), 3}), box},
        {"export of none", Cmd(251, {5, 0, 0, W(0, 0, 1), 0}, {"Export/items.csv"}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json commands = json::array({
            Cmd(251, {0, 0, 0, W(2, 0, 1), 3}, {"Export/items.csv"}),  // the user type written earlier
            c.command,
            Cmd(121, {V(40), 1, 0, 0}),
        });
        const fs::path game = Build(commands);
        fs::remove_all(game / "Export");
        const json d = RunWithInput(game, 10, "");
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][40], 1) << "the script did not finish";
        EXPECT_EQ(d["databaseDataCounts"]["variable"], json::array({3})) << "no type made, no data moved";
        std::ifstream in(game / "Export" / "items.csv", std::ios::binary);
        const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(csv,
                  "\xEF\xBB\xBF\"HP\",\"Name\",\r\n"
                  "50,\"Potion\",<<!--DATANAME--!>>Potion,\r\n"
                  "30,\"Ether\",<<!--DATANAME--!>>Ether,\r\n"
                  "90,\"日本語, \"\"q\"\"\",<<!--DATANAME--!>>Elixir,\r\n");
        const json& log = d["errorLog"];
        EXPECT_EQ(log.empty() ? std::string() : log[0].get<std::string>(), c.report) << log.dump();
    }
}

// The game saves, its user database file is damaged meanwhile (the game
// copies a text over DataBase.dat, as an edit in test play or a broken copy
// would),
// and the game loads the save: the load reads the database files again and
// stops at the damage as a start-up does, with the reader's message, and the
// game ends there (a parallel common event counts the frames it ran) instead
// of going on with the part of the database that was read.
TEST_F(DatabaseE2E, ALoadOfADamagedDatabaseFileEndsTheGameAsAStartUpWould) {
    const json commands = json::array({
        Cmd(121, {V(40), 1, 0, 0}),
        Cmd(220, {0, 1}),  // save to slot 1
        Cmd(122, {S(1), 0}, {"damaged"}),
        Cmd(122, {S(1), 6 << 8}, {"junk.txt"}),
        Cmd(10001, {18}, {"junk.txt>>Data/BasicData/DataBase.dat"}),  // the system command's copy
        Cmd(220, {1, 1}),  // load slot 1
    });
    const json counter = {{"name", "Counter"}, {"startKind", 3}, {"commands", json::array({Cmd(121, {V(9), 1, 0, 0x100})})}};
    const fs::path game = Build(commands, json::array({counter}));
    const json d = RunWithInput(game, 60, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    std::string log;
    for (const json& line : d["errorLog"]) log += line.get<std::string>() + "\n";
    EXPECT_NE(log.find("DataBase"), std::string::npos) << log;
    EXPECT_LT(d["normalVariables"][9].get<int>(), 10) << "the game went on after the load";
}

}  // namespace

// A remove (252) takes data away under commands the common events were
// prepared with: their writes to the removed data and reads of it go where the
// unprepared commands of a map event go (the write makes the data again, the
// read answers the item's default), so both kinds of event agree.
TEST_F(DatabaseE2E, PreparedCommandsReachRemovedDataAsUnpreparedOnesDo) {
    constexpr int kDb = 1100000000;
    auto cell = [](int type, int data) { return kDb + type * 1000000 + data * 100; };
    // Type t with 5 data; V(b)..V(b + 4) receive the results.
    auto script = [&](int t, int b) {
        return json::array({
            Cmd(121, {V(b + 3), 5, 0, 0}),
            Cmd(121, {V(b + 4), 2, 0, 0}),
            Cmd(252, {t, 3, 0, W(0, 0, 1), 2}),        // remove data 3 and 4
            Cmd(111, {1, V(b + 3), cell(t, 4), 2}),    // data 4 reads the default 5
            Cmd(401, {1}),
            {{"code", 121}, {"args", {V(b + 4), 1, 0, 0}}, {"indent", 1}},
            {{"code", 0}, {"indent", 1}},
            Cmd(499, {}),
            Cmd(121, {cell(t, 4), 77, 0, 0}),          // makes data 3 and 4 again
            Cmd(121, {V(b), cell(t, 4), 0, 0}),
            Cmd(121, {V(b + 1), cell(t, 3), 0, 0}),
        });
    };
    json types = json::array();
    for (const char* name : {"Prepared", "Plain"}) {
        json data = json::array();
        for (int i = 0; i < 5; ++i) data.push_back({{"name", "d" + std::to_string(i)}, {"values", {10 + i}}});
        types.push_back({{"name", name},
                         {"items", {{{"name", "Count"}, {"kind", "number"}, {"default", 5}}}},
                         {"data", data}});
    }
    json common = script(0, 10);
    common.push_back(Cmd(121, {V(41), 1, 0, 0}));
    const json commonEvents = json::array({{{"name", "Prepared"},
                                            {"startKind", 1},
                                            {"conditionVar", V(41)},
                                            {"comparison", 2},
                                            {"conditionValue", 0},
                                            {"commands", common}}});
    json plain = script(1, 20);
    plain.push_back(Cmd(121, {V(40), 1, 0, 0}));
    const fs::path game = Build(plain, commonEvents, types);
    const json d = RunWithInput(game, 10, "");
    ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
    const json& v = d["normalVariables"];
    ASSERT_EQ(v[40], 1) << "the map event did not finish";
    ASSERT_EQ(v[41], 1) << "the common event did not finish";
    for (const int b : {10, 20}) {
        SCOPED_TRACE(b == 10 ? "common event (prepared)" : "map event (unprepared)");
        EXPECT_EQ(v[b + 4], 1) << "the condition did not see the default";
        EXPECT_EQ(v[b], 77);
        EXPECT_EQ(v[b + 1], 5);
    }
    EXPECT_EQ(d["databaseDataCounts"]["variable"], json::array({5, 5}));
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
}

}  // namespace ZELK_TEST_FILE
