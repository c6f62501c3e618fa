// The databases: cell access and its messages, data names across the three
// databases, growth, the entry stream form, the files written by the writer,
// the variable-database save block, the name index, CSV files and the row
// operations of the variable database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/database.h"
#include "data/database_io.h"
#include "data/datafile_stream.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/save_stream.h"
#include "core/state_dump.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "gamewriter/database_writer.h"
#include "platform/kit_file.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Lines = std::array<std::string, 3>;
std::vector<Lines>* gBoxes = nullptr;
std::vector<std::string>* gMessageBoxes = nullptr;

// A type of a database: items as (name, 'n' or 's', default), rows of values
// ("" for a number means its default) with optional names.
using ItemList = std::vector<std::tuple<std::string, char, int>>;
using RowList = std::vector<std::pair<std::string, std::vector<std::string>>>;
struct TypeSpec {
    TypeSpec(std::string n, ItemList i, RowList r, int s = 0, std::string st = {})
        : name(std::move(n)), items(std::move(i)), rows(std::move(r)), source(s), sourceTypeName(std::move(st)) {}
    std::string name;
    ItemList items;
    RowList rows;
    int source = 0;
    std::string sourceTypeName;
};

void AddType(Game_Database& db, const TypeSpec& spec) {
    Data_DbTypeData t;
    Data_DbType def;
    def.typeName = spec.name;
    def.itemDefaults.clear();
    def.dataNames.clear();
    std::vector<Data_DbDataEntry> entries;
    t.dataNameSource = spec.source;
    t.sourceTypeName = spec.sourceTypeName;
    int num = 1000, str = 2000;
    for (const auto& [name, kind, dflt] : spec.items) {
        def.itemNames.push_back(name);
        def.itemDefaults.push_back(dflt);
        t.itemCodes.push_back(kind == 'n' ? num++ : str++);
    }
    for (const auto& [name, values] : spec.rows) {
        Data_DbDataEntry e;
        e.numbers.assign(static_cast<size_t>(num - 1000), 0);
        e.strings.assign(static_cast<size_t>(str - 2000), "");
        for (size_t i = 0; i < values.size() && i < t.itemCodes.size(); ++i) {
            const int c = t.itemCodes[i];
            if (c < 2000)
                e.numbers[static_cast<size_t>(c - 1000)] = values[i].empty() ? def.itemDefaults[i] : std::stoi(values[i]);
            else
                e.strings[static_cast<size_t>(c - 2000)] = values[i];
        }
        entries.push_back(e);
        def.dataNames.push_back(name);
    }
    t.SetEntries(entries);
    db.typeData.push_back(t);
    db.typeDefs.push_back(def);
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        gBoxes = &boxes;
        gMessageBoxes = &messageBoxes;
        varenv::SetErrorHook([](const std::string& a, const std::string& b, const std::string& c) {
            gBoxes->push_back({a, b, c});
        });
        SetDataMessageBoxHook([](const std::string&, const std::string& text) { gMessageBoxes->push_back(text); });
        CreateDatabases();
        ResetSaveStream();
        DataStream().Reset();
        DbAccessErrorFlag = 0;
        keptFolder = GameFolder();
    }
    void TearDown() override {
        varenv::SetErrorHook(nullptr);
        SetDataMessageBoxHook(nullptr);
        DestroyDatabases();
        ResetSaveStream();
        DataStream().Reset();
        ResetGameDat();
        if (!root.empty()) fs::remove_all(root);
        if (!keptFolder.empty()) SetGameFolder(keptFolder);
        gBoxes = nullptr;
        gMessageBoxes = nullptr;
    }
    // A temporary game folder with Data/BasicData.
    void MakeFolder() {
        root = fs::temp_directory_path() /
               ("zelk-db-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Data" / "BasicData");
        ASSERT_TRUE(SetGameFolder(root.string()));
    }
    std::string Basic(const std::string& name) const { return (root / "Data" / "BasicData" / name).string(); }

    // The user database of the mixed-item fixture: type 0 with codes [1000, 2000, 1001].
    void ThreeItemUserType() {
        Game_Database& u = UserDatabase();
        AddType(u, {"Mixed", {{"A", 'n', 7}, {"B", 's', 0}, {"C", 'n', 9}}, {{"d0", {"1", "x", "2"}}, {"d1", {"3", "y", "4"}}}});
    }

    std::vector<Lines> boxes;
    std::vector<std::string> messageBoxes;
    std::string keptFolder;
    fs::path root;
};

std::vector<uint8_t> Bytes(const std::string& path) {
    std::string text;
    EXPECT_TRUE(KitReadWholeFile(path, &text));
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// Cell access

TEST_F(DatabaseTest, ItemCodesAddressNumbersAndStrings) {
    ThreeItemUserType();
    Game_Database& u = UserDatabase();
    EXPECT_EQ(u.ReadNumber(0, 1, 0), 3);
    EXPECT_EQ(u.ReadString(0, 1, 1), "y");
    EXPECT_EQ(u.ReadNumber(0, 1, 2), 4);
    EXPECT_TRUE(u.WriteNumber(0, 0, 2, -5));
    EXPECT_EQ(u.typeData[0].Entry(0).numbers[1], -5);
    EXPECT_TRUE(u.WriteString(0, 0, 1, "z"));
    EXPECT_EQ(u.typeData[0].Entry(0).strings[0], "z");
    // The other kind of item: no message, no flag, nothing stored.
    EXPECT_EQ(u.ReadNumber(0, 0, 1), 0);
    EXPECT_EQ(u.ReadString(0, 0, 0), "<<ERROR>>");
    EXPECT_FALSE(u.WriteNumber(0, 0, 1, 1));
    EXPECT_FALSE(u.WriteString(0, 0, 0, "q"));
    // Writes never reach outside the type (callers' growth may have failed).
    EXPECT_FALSE(u.WriteNumber(5, 0, 0, 1));
    EXPECT_FALSE(u.WriteNumber(0, 2, 0, 1));
    EXPECT_FALSE(u.WriteNumber(0, 0, 3, 1));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(DbAccessErrorFlag, 0);
    std::string into;
    EXPECT_EQ(u.ReadString(0, 1, 1, &into), "y");
    EXPECT_EQ(into, "y");
    EXPECT_EQ(u.NumberCellPointer(0, 1, 2), u.typeData[0].cells.NumberPlace(1, 1));
    EXPECT_EQ(u.NumberCellPointer(0, 1, 1), nullptr);
    EXPECT_EQ(u.NumberCellPointer(0, 2, 0), nullptr);
}

TEST_F(DatabaseTest, FailedReadsReportTheirMessages) {
    struct Case {
        int kind, type, data, item;
        bool string;
        std::string result;
        Lines box;  // empty line1: no box
    };
    const std::string user = Translate("ユーザDB"), var = Translate("可変DB"), sys = Translate("システムDB");
    const std::string loc = EventLocationText();
    const std::vector<Case> cases = {
        {0, 3, 0, 0, false, "0", {TranslateFormat("【%s】エラー：存在しないタイプ番号 %d を読みに行っています", {user, 3}), loc, ""}},
        {2, -1, 0, 0, true, "<<ERROR>>", {TranslateFormat("【%s】エラー：存在しないタイプ番号 %d を読みに行っています", {sys, -1}), loc, ""}},
        // Missing data: the user and system databases report, then give the default.
        {0, 0, 2, 2, false, "9", {TranslateFormat("【%s】エラー：タイプ %d に存在しないデータ番号 %d を読みに行っています", {user, 0, 2}), loc, ""}},
        {2, 0, 2, 1, true, "<<ERROR>>", {TranslateFormat("【%s】エラー：タイプ %d に存在しないデータ番号 %d を読みに行っています", {sys, 0, 2}), loc, ""}},
        // The variable database reads missing data silently.
        {1, 0, 2, 0, false, "7", {}},
        {1, 0, 2, 1, true, "", {}},
        {1, 0, 2, 0, true, "<<ERROR>>", {}},
        {1, 0, 2, 5, true, "<<ERROR>>", {}},
        {1, 0, -1, 99, false, "0", {}},
        // Missing item.
        {0, 0, 1, 3, false, "0", {Translate("エラー：存在しない項目番号を読みに行っています"),
                                  TranslateFormat("【%s】タイプ %d データ番号%d 項目%d(Max%d種)", {user, 0, 1, 3, 3}), loc}},
        {1, 0, 0, -1, true, "<<ERROR>>", {Translate("エラー：存在しない項目番号を読みに行っています"),
                                         TranslateFormat("【%s】タイプ %d データ番号%d 項目%d(Max%d種)", {var, 0, 0, -1, 3}), loc}},
    };
    for (int kind = 0; kind < 3; ++kind)
        AddType(*DatabaseOfKind(kind), {"Mixed", {{"A", 'n', 7}, {"B", 's', 0}, {"C", 'n', 9}}, {{"d0", {"1", "x", "2"}}, {"d1", {"3", "y", "4"}}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.type) + "/" + std::to_string(c.data) + "/" +
                     std::to_string(c.item));
        boxes.clear();
        DbAccessErrorFlag = 0;
        Game_Database& db = *DatabaseOfKind(c.kind);
        const std::string got = c.string ? db.ReadString(c.type, c.data, c.item) : std::to_string(db.ReadNumber(c.type, c.data, c.item));
        EXPECT_EQ(got, c.result);
        if (c.box[0].empty()) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(DbAccessErrorFlag, 0);
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.box);
            EXPECT_EQ(DbAccessErrorFlag, 1);
        }
    }
}

TEST_F(DatabaseTest, VariableDatabaseWithoutTypesReportsTheSaveMessage) {
    Game_Database& v = VariableDatabase();
    const Lines box = {Translate("【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！"),
                       Translate("※Tips:「セーブデータへの書き込み」機能で無から作成したセーブデータには可変DBが保存されません"),
                       EventLocationText()};
    EXPECT_EQ(v.ReadNumber(0, 0, 0), 0);
    EXPECT_EQ(v.ReadString(0, 0, 0), "<<ERROR>>");
    EXPECT_TRUE(v.WriteNumber(0, 0, 0, 4));  // reported, "stored"
    EXPECT_TRUE(v.WriteString(0, 0, 0, "x"));
    ASSERT_EQ(boxes.size(), 4u);
    for (const Lines& b : boxes) EXPECT_EQ(b, box);
    EXPECT_EQ(v.TypeCount(), 0);
    EXPECT_EQ(DbAccessErrorFlag, 1);
}

// ---------------------------------------------------------------------------
// Data names

TEST_F(DatabaseTest, DataNamesFollowTheirSources) {
    Game_Database& u = UserDatabase();
    Game_Database& s = SystemDatabase();
    Game_Database& v = VariableDatabase();
    AddType(u, {"Own", {{"Name", 's', 0}}, {{"alpha", {"first0"}}, {"beta", {"first1"}}}});          // 0
    AddType(u, {"First", {{"Name", 's', 0}}, {{"", {"Slime"}}, {"", {"Bat"}}}, 1});                 // 1
    AddType(u, {"Inherit", {{"N", 'n', 0}}, {{"", {}}, {"", {}}}, 2});                              // 2: from type 1
    AddType(u, {"Self", {{"N", 'n', 0}}, {{"", {}}}, 20003});                                       // 3: itself
    AddType(u, {"FromSys", {{"N", 'n', 0}}, {{"", {}}, {"", {}}}, 10000});                          // 4
    AddType(u, {"ByName", {{"N", 'n', 0}}, {{"", {}}, {"", {}}}, 130000, "Places"});               // 5
    AddType(u, {"Loop", {{"N", 'n', 0}}, {{"", {}}}, 30000});                                       // 6
    AddType(u, {"Other", {{"N", 'n', 0}}, {{"", {}}}, 77});                                         // 7
    AddType(s, {"Sys", {{"N", 'n', 0}}, {{"sysA", {}}, {"sysB", {}}}});                             // sys 0
    AddType(v, {"Places", {{"N", 'n', 0}}, {{"here", {}}, {"there", {}}}});                         // var 0 for 100000 + 30000
    v.typeData[0].dataNameSource = 0;
    AddType(v, {"LoopBack", {{"N", 'n', 0}}, {{"", {}}}, 20006});                                   // var 1 -> user 6
    v.typeData[0].dataNameSource = 0;
    u.typeData[6].dataNameSource = 30001;  // user 6 -> var 1 -> user 6 ...

    // Before linking, sources naming another database give the empty text.
    EXPECT_EQ(u.DataName(4, 0), "");
    IndexDatabases();

    const std::string noData = Translate("×NoData"), loop = Translate("×LoopError");
    struct Case {
        int type, data;
        std::string name;
        int mode;
    };
    const std::vector<Case> cases = {
        {0, 1, "beta", 0},   {1, 1, "Bat", 1},    {2, 0, "Slime", 1}, {3, 0, noData, -1}, {4, 1, "sysB", 0},
        {5, 1, "there", 0},  {6, 0, loop, -1},    {7, 0, "", -1},     {0, 2, noData, 0},  {-1, 0, noData, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(u.DataName(c.type, c.data), c.name);
        if (c.data == 0 || c.data == 1) {
            EXPECT_EQ(u.DataNameSourceType(c.type), c.mode);
        }
    }
    // A chain of inheriting types back to type 0 has no source.
    Game_Database chain;
    AddType(chain, {"a", {}, {{"", {}}}, 2});
    AddType(chain, {"b", {}, {{"", {}}}, 2});
    EXPECT_EQ(chain.DataName(1, 0), noData);
    EXPECT_EQ(chain.DataNameSourceType(1), -1);
    EXPECT_EQ(u.TypeName(1), "First");
    EXPECT_EQ(u.TypeName(99), noData);
    EXPECT_EQ(u.ItemName(0, 0), "Name");
    EXPECT_EQ(u.ItemName(0, 1), noData);
    EXPECT_TRUE(u.SetDataName(0, 1, "gamma"));
    EXPECT_FALSE(u.SetDataName(0, 2, "x"));
    EXPECT_EQ(u.DataName(0, 1), "gamma");
}

// ---------------------------------------------------------------------------
// Growth

TEST_F(DatabaseTest, GrowthKeepsDefinitionsAndDefaults) {
    Game_Database& v = VariableDatabase();
    AddType(v, {"T", {{"Lv", 'n', 5}, {"Nick", 's', 0}, {"Hp", 'n', 30}}, {{"a", {"1", "x", "2"}}, {"b", {}}, {"c", {}}}});
    v.SetDataCount(0, 5);
    ASSERT_EQ(v.DataCount(0), 5);
    EXPECT_EQ(v.ReadNumber(0, 3, 0), 5);
    EXPECT_EQ(v.ReadNumber(0, 4, 2), 30);
    EXPECT_EQ(v.ReadString(0, 4, 1), "");
    EXPECT_EQ(v.typeDefs[0].dataNames, (std::vector<std::string>{"a", "b", "c", "", ""}));
    v.SetDataCount(0, 1);
    EXPECT_EQ(v.DataCount(0), 1);
    EXPECT_EQ(v.ReadNumber(0, 0, 2), 2);
    EXPECT_EQ(v.typeDefs[0].dataNames.size(), 1u);
    // Growth stops at the per-type limit.
    v.SetDataCount(0, 50000);
    EXPECT_EQ(v.DataCount(0), kDbMaxDataPerType);
    // A missing type is reported and nothing changes.
    v.SetDataCount(4, 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][0], TranslateFormat("このDBにタイプ%dは存在しません、対象DBを間違えていないかご確認下さい", {4}));
    Game_Database empty;
    empty.SetDataCount(0, 1);
    EXPECT_EQ(boxes.back()[0], TranslateFormat("このDBにタイプ%dは存在しません。そもそもDB情報そのものが見つかりません！\r\n ※「セーブデータへの書き込み」機能で新規作成されたデータにはDB情報は書き込まれません", {0}));

    v.SetTypeCount(2);
    EXPECT_EQ(v.TypeCount(), 2);
    EXPECT_EQ(v.DataCount(1), 1);
    EXPECT_EQ(v.ItemCount(1), 0);
    EXPECT_EQ(v.typeDefs.size(), 2u);

    // Items added after the data: appended with their defaults.
    v.SetDataCount(0, 2);
    v.SetItemKinds(0, {1, 2, 1, 1, 2}, 5, {0, 0, 0, 7, 0});
    EXPECT_EQ(v.typeData[0].itemCodes, (std::vector<int32_t>{1000, 2000, 1001, 1002, 2001}));
    EXPECT_EQ(v.ReadNumber(0, 1, 3), 7);
    EXPECT_EQ(v.ReadString(0, 1, 4), "");
    EXPECT_EQ(v.ReadNumber(0, 0, 0), 1);
}

// ---------------------------------------------------------------------------
// The entry stream form

TEST_F(DatabaseTest, EntryStreamFormFromBothStreams) {
    const std::vector<uint8_t> bytes = {0x05, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0, 0, 0, 'a', 'b', 'c', 0};
    DataFileStream f;
    f.Assign(bytes);
    f.utf8Strings = 1;
    Data_DbDataEntry e;
    ASSERT_TRUE(e.Read(f, 2, 1));
    EXPECT_EQ(e.numbers, (std::vector<int32_t>{5, -1}));
    EXPECT_EQ(e.strings, (std::vector<std::string>{"abc"}));

    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(std::vector<uint8_t>(bytes.begin(), bytes.end() - 2), 0);
    s.dbRecordMode = 1;
    Data_DbDataEntry cut;
    EXPECT_FALSE(cut.Read(2, 1));
    EXPECT_EQ(s.overrun, 1);
    EXPECT_EQ(cut.numbers, (std::vector<int32_t>{5, -1}));
}

// ---------------------------------------------------------------------------
// Files

namespace {

json SampleDatabases() {
    return json::parse(R"({
      "user": {"types": [
        {"name": "Items", "memo": "things", "items": [{"name": "Heal", "kind": "number", "default": 3}, {"name": "Label", "kind": "string"}],
         "data": [{"name": "Herb", "values": [10, "Herb"]}, {"name": "Potion", "values": [50, "ポーション"]}, {"name": "Herb", "values": [1]}]},
        {"name": "Monsters", "nameSource": 1, "items": [{"name": "Name", "kind": "string"}, {"name": "Attack", "kind": "number"}],
         "data": [{"values": ["Slime", 3]}, {"values": ["Bat", 5]}]},
        {"name": "Drops", "nameSource": 130000, "sourceTypeName": "Party", "items": [{"name": "Rate", "kind": "number"}],
         "data": [{"values": [1]}]}
      ]},
      "variable": {"scramble": {"mode": 2, "seed": 90}, "types": [
        {"name": "Party", "items": [{"name": "Level", "kind": "number", "default": 1}, {"name": "Nick", "kind": "string"}],
         "data": [{"name": "Hero", "values": [4, "Hero"]}, {"name": "Mage", "values": [2, "Mage"]}]}
      ]},
      "system": {"utf8": false, "types": [
        {"name": "Maps", "items": [{"name": "File", "kind": "string"}], "data": [{"name": "Meadow", "values": ["MapData/マップ.mps"]}]},
        {"name": "BGM", "items": [{"name": "File", "kind": "string"}, {"name": "Volume", "kind": "number", "default": 100}],
         "data": [{"name": "Town", "values": ["town.ogg", 80]}]},
        {"name": "BGS", "items": [], "data": []},
        {"name": "SE", "items": [], "data": []}
      ]}
    })");
}

}  // namespace

TEST_F(DatabaseTest, WrittenFilesLoadBackEveryField) {
    MakeFolder();
    std::string error;
    ASSERT_TRUE(gamewriter::WriteDatabaseFiles(SampleDatabases(), (root / "Data" / "BasicData").string(), &error)) << error;
    ASSERT_EQ(ReloadDatabases(false), Game_Database::LoadResult::Ok);
    IndexDatabases();
    EXPECT_TRUE(messageBoxes.empty());

    Game_Database& u = UserDatabase();
    Game_Database& v = VariableDatabase();
    Game_Database& s = SystemDatabase();
    EXPECT_EQ(u.kind, kDbKindUser);
    EXPECT_EQ(v.kind, kDbKindVariable);
    EXPECT_EQ(s.kind, kDbKindSystem);
    ASSERT_EQ(u.TypeCount(), 3);
    EXPECT_EQ(u.typeDefs[0].memo, "things");
    EXPECT_EQ(u.typeDefs[0].itemDefaults, (std::vector<int32_t>{3, 0}));
    EXPECT_EQ(u.ReadNumber(0, 1, 0), 50);
    EXPECT_EQ(u.ReadString(0, 1, 1), "ポーション");
    EXPECT_EQ(u.ReadNumber(0, 2, 0), 1);
    EXPECT_EQ(u.DataName(1, 1), "Bat");
    EXPECT_EQ(u.DataName(2, 0), "Hero");  // by type name in the variable database
    EXPECT_EQ(u.typeData[2].sourceTypeName, "Party");
    // The scrambled project and the code-page files read like the plain ones.
    EXPECT_EQ(v.projectScrambleMode, 2);
    EXPECT_EQ(v.projectSeed, 90);
    EXPECT_EQ(VariableDbSeed, 90);
    EXPECT_EQ(v.DataName(0, 1), "Mage");
    EXPECT_FALSE(s.projectUtf8);
    EXPECT_EQ(s.ReadString(0, 0, 0), "MapData/マップ.mps");
    EXPECT_EQ(s.DataName(0, 0), "Meadow");
    // System types 1..3 end with 10 empty reserved data.
    EXPECT_EQ(s.DataCount(1), 11);
    EXPECT_EQ(s.DataCount(2), 10);
    EXPECT_EQ(s.ReadNumber(1, 10, 1), 100);
    EXPECT_EQ(s.ReadString(1, 10, 0), "");
    EXPECT_EQ(VariableDbLoadedDataCounts, (std::vector<int32_t>{2}));
    EXPECT_EQ(VariableDbItemKinds, (std::vector<std::vector<int32_t>>{{1, 2}}));
    EXPECT_EQ(VariableDbItemDefaults, (std::vector<std::vector<int32_t>>{{1, 0}}));

    // By name, through the three slots of the index.
    const DbNameIndexTable& index = DbNameIndex();
    EXPECT_EQ(index.slots[kDbSlotUser].typeByName.at("Monsters"), 1);
    EXPECT_EQ(index.slots[kDbSlotUser].dataByName[0].at("Herb"), 0);  // the smaller of two
    EXPECT_EQ(index.slots[kDbSlotUser].dataByName[1].at("Slime"), 0);
    EXPECT_EQ(index.slots[kDbSlotUser].itemByName[0].at("Label"), 1);
    EXPECT_EQ(index.slots[kDbSlotUser].nameMode.at(1), 1);
    EXPECT_EQ(index.slots[kDbSlotVariable].dataByName[0].at("Mage"), 1);
    EXPECT_EQ(index.slots[kDbSlotSystem].typeByName.at("BGM"), 1);
    EXPECT_EQ(index.slots[kDbSlotSystem].dataByName[1].at(""), 1);  // the reserved data
    EXPECT_EQ(u.FindType("Drops"), 2);

    // And by number, through the three address ranges of the variable store.
    CreateLiveVariables();
    Game_Variables& vars = LiveVariables();
    EXPECT_EQ(vars.GetNumber(1000000100), 50);
    EXPECT_EQ(vars.GetString(1000000101), "ポーション");
    EXPECT_EQ(vars.GetNumber(1100000100), 2);
    EXPECT_EQ(vars.GetString(1300000000), "MapData/マップ.mps");
    EXPECT_TRUE(IsNumberVariable(1000000100));
    EXPECT_FALSE(IsNumberVariable(1000000101));
    EXPECT_FALSE(IsNumberVariable(1000000102));
    // Stores grow the type to the data they name.
    vars.SetNumber(1100000500, 9);
    EXPECT_EQ(v.DataCount(0), 6);
    EXPECT_EQ(v.ReadNumber(0, 5, 0), 9);
    EXPECT_EQ(v.ReadNumber(0, 4, 0), 1);
    vars.SetString(1100000101, "Sage");
    EXPECT_EQ(v.ReadString(0, 1, 1), "Sage");
    vars.SetNumber(1100000101, 3);  // a string item takes no number
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back()[0], Translate("可変DBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました"));

    // The state dump lists what changed since loading.
    std::vector<DumpDbCell> cells;
    ChangedDatabaseCells(kDbKindVariable, &cells);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].data, 1);
    EXPECT_EQ(cells[0].text, "Sage");
    EXPECT_EQ(cells[1].data, 5);
    EXPECT_EQ(cells[1].number, 9);
    ChangedDatabaseCells(kDbKindUser, &cells);
    EXPECT_TRUE(cells.empty());
    // The cells as loaded are shared with the live ones, not copied: a change
    // after the dump's copy leaves that copy as loaded.
    u.WriteNumber(0, 0, 0, 51);
    ChangedDatabaseCells(kDbKindUser, &cells);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].number, 51);
    // Without a state dump the player keeps no cells as loaded.
    KeepLoadedDatabaseCells(false);
    ChangedDatabaseCells(kDbKindVariable, &cells);
    EXPECT_TRUE(cells.empty());
    ASSERT_EQ(ReloadDatabases(false), Game_Database::LoadResult::Ok);
    u.WriteNumber(0, 0, 0, 52);
    ChangedDatabaseCells(kDbKindUser, &cells);
    EXPECT_TRUE(cells.empty());
    KeepLoadedDatabaseCells(true);
    DestroyLiveVariables();
}

TEST_F(DatabaseTest, EveryTruncatedFileIsRefusedCleanly) {
    MakeFolder();
    std::string error;
    ASSERT_TRUE(gamewriter::WriteDatabaseFiles(SampleDatabases(), (root / "Data" / "BasicData").string(), &error)) << error;
    for (const char* base : {"DataBase", "CDataBase", "SysDataBase"}) {
        const std::vector<uint8_t> project = Bytes(Basic(std::string(base) + ".project"));
        const std::vector<uint8_t> dat = Bytes(Basic(std::string(base) + ".dat"));
        Game_Database whole;
        ASSERT_TRUE(ParseDatabaseFiles(project, dat, whole)) << base;
        for (size_t cut = 0; cut < project.size(); ++cut) {
            Game_Database db;
            ASSERT_FALSE(ParseDatabaseFiles(std::vector<uint8_t>(project.begin(), project.begin() + cut), dat, db)) << base << cut;
            EXPECT_EQ(db.TypeCount(), 0);
        }
        for (size_t cut = 0; cut < dat.size(); ++cut)
            ASSERT_FALSE(ParseDatabaseFiles(project, std::vector<uint8_t>(dat.begin(), dat.begin() + cut), whole)) << base << cut;
        EXPECT_EQ(whole.TypeCount(), static_cast<int>(SampleDatabases().at(base == std::string("DataBase") ? "user" : base == std::string("CDataBase") ? "variable" : "system").at("types").size()));
    }
    // A damaged file stops the load with its message box; missing files leave an empty database.
    std::vector<uint8_t> dat = Bytes(Basic("DataBase.dat"));
    dat.resize(dat.size() - 1);
    ASSERT_TRUE(KitWriteFileAtomic(Basic("DataBase.dat"), std::string(dat.begin(), dat.end())));
    fs::remove(Basic("SysDataBase.project"));
    EXPECT_EQ(ReloadDatabases(false), Game_Database::LoadResult::Damaged);
    ASSERT_EQ(messageBoxes.size(), 1u);
    EXPECT_EQ(messageBoxes[0], TranslateFormat("データベースファイル\n%sが\n破損しているか、バージョンが古い可能性があります。", {std::string("Data/BasicData/DataBase")}));
    EXPECT_EQ(SystemDatabase().TypeCount(), 0);
    EXPECT_EQ(VariableDatabase().TypeCount(), 1);
}

TEST_F(DatabaseTest, ADatabaseFilePastTheLimitIsRefusedAsTooLarge) {
    // A file one byte past the limit (sparse: nothing is written or read) is
    // named as too large and stops the load, not taken for a missing database.
    constexpr uint64_t kLimit = uint64_t{128} << 20;
    for (const char* name : {"DataBase.project", "DataBase.dat"}) {
        MakeFolder();
        std::string error;
        ASSERT_TRUE(gamewriter::WriteDatabaseFiles(SampleDatabases(), (root / "Data" / "BasicData").string(), &error)) << error;
        fs::resize_file(Basic(name), kLimit + 1);
        messageBoxes.clear();
        EXPECT_EQ(ReloadDatabases(false), Game_Database::LoadResult::Damaged) << name;
        ASSERT_EQ(messageBoxes.size(), 1u) << name;
        EXPECT_EQ(messageBoxes[0], KitFileTooLargeText(std::string("Data/BasicData/") + name, kLimit + 1, kLimit));
        EXPECT_EQ(UserDatabase().TypeCount(), 0) << name;
        fs::remove_all(root);
    }
}

TEST_F(DatabaseTest, ItemCodesOutOfOrderAreDamage) {
    Game_Database db;
    AddType(db, {"T", {{"a", 'n', 0}, {"b", 'n', 0}}, {{"x", {"1", "2"}}}});
    db.typeData[0].itemCodes = {1001, 1000};
    EXPECT_FALSE(ParseDatabaseFiles(BuildDatabaseProjectFile(db), BuildDatabaseDatFile(db), db));
    db.typeData[0].itemCodes = {1000, 0};  // an item of neither kind is kept
    Game_Database back;
    ASSERT_TRUE(ParseDatabaseFiles(BuildDatabaseProjectFile(db), BuildDatabaseDatFile(db), back));
    EXPECT_EQ(back.typeData[0].itemCodes, (std::vector<int32_t>{1000, 0}));
}

// ---------------------------------------------------------------------------
// The save block

namespace {

// Runs a block writer through both passes and leaves the body ready to read.
template <class Fn>
std::vector<uint8_t> WriteBody(Fn write) {
    SaveStream& s = GetSaveStream();
    s.measureOnly = 1;
    s.Open(0);
    write();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    EXPECT_TRUE(s.Open(size));
    write();
    EXPECT_EQ(s.cursor, size);
    return s.Buffer();
}

}  // namespace

TEST_F(DatabaseTest, VariableDatabaseSaveBlockRoundTrips) {
    MakeFolder();
    json d = SampleDatabases();
    std::string error;
    ASSERT_TRUE(gamewriter::WriteDatabaseFiles(d, (root / "Data" / "BasicData").string(), &error)) << error;
    ASSERT_EQ(ReloadDatabases(false), Game_Database::LoadResult::Ok);
    IndexDatabases();
    Game_Database& v = VariableDatabase();
    v.SetDataCount(0, 4);
    v.WriteNumber(0, 3, 0, 77);
    v.WriteString(0, 3, 1, "Rogue");
    const std::vector<uint8_t> body = WriteBody([&] { WriteVariableDbSaveBlock(v); });
    EXPECT_EQ(body[0], 111);
    EXPECT_EQ(GetSaveStream().dbRecordMode, 0);

    // The game gained a numeric item with default 7 after the save was made.
    d["variable"]["types"][0]["items"].push_back({{"name", "Luck"}, {"kind", "number"}, {"default", 7}});
    d["variable"]["types"].push_back({{"name", "Later"}, {"items", json::array()}, {"data", json::array()}});
    ASSERT_TRUE(gamewriter::WriteDatabaseFiles(d, (root / "Data" / "BasicData").string(), &error)) << error;
    ASSERT_EQ(ReloadDatabases(false), Game_Database::LoadResult::Ok);

    Game_Database snapshot = VariableDatabase();
    GetSaveStream().AdoptBuffer(body, 0);
    ASSERT_TRUE(snapshot.ReadVariableDbFromSave(false));
    EXPECT_EQ(GetSaveStream().cursor, static_cast<int32_t>(body.size()));
    ASSERT_EQ(snapshot.TypeCount(), 2);
    EXPECT_EQ(snapshot.DataCount(0), 4);
    EXPECT_EQ(snapshot.ReadNumber(0, 3, 0), 77);
    EXPECT_EQ(snapshot.ReadString(0, 3, 1), "Rogue");
    EXPECT_EQ(snapshot.ReadNumber(0, 0, 2), 7);
    EXPECT_EQ(snapshot.ReadNumber(0, 3, 2), 7);
    // The data grown at run time have empty names (not stored: the project
    // file names two).
    EXPECT_EQ(snapshot.typeDefs[0].dataNames, (std::vector<std::string>{"Hero", "Mage"}));
    for (int d = 0; d < 4; ++d) EXPECT_EQ(snapshot.DataName(0, d), (std::vector<std::string>{"Hero", "Mage", "", ""})[d]);
    EXPECT_EQ(snapshot.DataName(0, 4), Translate("×NoData"));
    EXPECT_EQ(snapshot.DataCount(1), 1);

    // Every truncation is refused without reading past the body or changing the database.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        Game_Database target = VariableDatabase();
        GetSaveStream().AdoptBuffer(std::vector<uint8_t>(body.begin(), body.begin() + cut), 0);
        ASSERT_FALSE(target.ReadVariableDbFromSave(true)) << cut;
        EXPECT_EQ(target.DataCount(0), 2);
        EXPECT_EQ(GetSaveStream().dbRecordMode, 0);
    }
    EXPECT_TRUE(boxes.empty());

    // A block without types: a message with reportMissing, else no types at all.
    const std::vector<uint8_t> none = {111, 0, 0, 0, 0};
    Game_Database live = VariableDatabase();
    GetSaveStream().AdoptBuffer(none, 0);
    EXPECT_FALSE(live.ReadVariableDbFromSave(true));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][0], Translate("セーブデータにDB情報が存在しません！\r\n ※「セーブデータへの書き込み」機能で新規作成されたデータにはDB情報は書き込まれません"));
    EXPECT_EQ(live.TypeCount(), 2);
    GetSaveStream().AdoptBuffer(none, 0);
    EXPECT_TRUE(live.ReadVariableDbFromSave(false));
    EXPECT_EQ(live.TypeCount(), 0);
    boxes.clear();
    EXPECT_EQ(live.ReadNumber(0, 0, 0), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][0], Translate("【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！"));

    // Without the project file the read fails after its message box.
    fs::remove(Basic("CDataBase.project"));
    GetSaveStream().AdoptBuffer(body, 0);
    EXPECT_FALSE(live.ReadVariableDbFromSave(true));
    ASSERT_EQ(messageBoxes.size(), 1u);
    EXPECT_EQ(live.TypeCount(), 0);
}

// ---------------------------------------------------------------------------
// The name index and the row operations

TEST_F(DatabaseTest, IndexShiftsWithInsertAndRemove) {
    Game_Database& v = VariableDatabase();
    AddType(v, {"T", {{"n", 'n', 4}}, {{"n0", {"0"}}, {"n1", {"1"}}, {"n2", {"2"}}, {"n3", {"3"}}, {"n4", {"4"}}, {"n5", {"5"}}}});
    IndexDatabases();
    auto names = [] () -> std::unordered_map<std::string, int32_t>& { return DbNameIndex().slots[kDbSlotVariable].dataByName[0]; };
    ShiftDbDataNameIndex(0, 0, 3, -2);
    EXPECT_EQ(names().at("n2"), 2);
    EXPECT_EQ(names().at("n3"), -1);
    EXPECT_EQ(names().at("n4"), -1);
    EXPECT_EQ(names().at("n5"), 3);
    IndexDatabases();
    ShiftDbDataNameIndex(0, 0, 3, 2);
    EXPECT_EQ(names().at("n3"), 5);
    EXPECT_EQ(names().at("n5"), 7);
    ShiftDbDataNameIndex(0, 9, 0, 1);  // a type the slot does not hold

    // After each operation the shifted index equals a full rebuild (for names
    // still present; removed names stay behind as -1).
    IndexDatabases();
    // New data have empty names, which the shift does not add; names that are
    // gone stay behind as -1.
    auto check = [&] {
        const auto shifted = names();
        IndexDatabases();
        for (const auto& [name, d] : names()) {
            if (name.empty()) continue;
            ASSERT_TRUE(shifted.count(name)) << name;
            EXPECT_EQ(shifted.at(name), d) << name;
        }
        for (const auto& [name, d] : shifted)
            if (!names().count(name)) {
                EXPECT_EQ(d, -1) << name;
            }
    };
    ASSERT_TRUE(InsertVariableDbData(0, 2, 3));
    ShiftDbDataNameIndex(0, 0, 2, 3);
    check();
    ASSERT_TRUE(RemoveVariableDbData(0, 1, 4));
    ShiftDbDataNameIndex(0, 0, 1, -4);
    check();
    EXPECT_EQ(v.typeDefs[0].dataNames, (std::vector<std::string>{"n0", "n2", "n3", "n4", "n5"}));
    SortVariableDbData(1, 0, 0, 4, 0);
    EXPECT_EQ(v.typeDefs[0].dataNames[0], "n0");  // names stay at their positions
    EXPECT_EQ(v.ReadNumber(0, 0, 0), 4);
    EXPECT_EQ(v.ReadNumber(0, 4, 0), 5);
}

TEST_F(DatabaseTest, InsertRemoveSortAndReset) {
    Game_Database& v = VariableDatabase();
    AddType(v, {"T", {{"k", 'n', 8}, {"s", 's', 0}}, {{"a", {"3", "b"}}, {"b", {"-1", "a"}}, {"c", {"2", "ab"}}}});
    // Insert past the end first grows the type to the position.
    ASSERT_TRUE(InsertVariableDbData(0, 5, 2));
    EXPECT_EQ(v.DataCount(0), 7);
    EXPECT_EQ(v.ReadNumber(0, 5, 0), 8);
    EXPECT_EQ(v.ReadNumber(0, 6, 0), 8);
    EXPECT_EQ(v.typeDefs[0].dataNames.size(), 7u);
    ASSERT_TRUE(RemoveVariableDbData(0, 3, 100));  // clamped to the end
    EXPECT_EQ(v.DataCount(0), 3);
    EXPECT_FALSE(RemoveVariableDbData(0, 3, 1));
    EXPECT_FALSE(RemoveVariableDbData(-1, 0, 1));

    SortVariableDbData(0, 0, 0, 3, 1);
    EXPECT_EQ(v.ReadString(0, 0, 1), "a");
    EXPECT_EQ(v.ReadString(0, 1, 1), "ab");
    EXPECT_EQ(v.ReadString(0, 2, 1), "b");
    SortVariableDbData(1, 0, 0, 3, 0);
    EXPECT_EQ(v.ReadNumber(0, 0, 0), 3);
    EXPECT_EQ(v.ReadNumber(0, 1, 0), 2);
    EXPECT_EQ(v.ReadNumber(0, 2, 0), -1);
    EXPECT_EQ(v.typeDefs[0].dataNames, (std::vector<std::string>{"a", "b", "c"}));
    SortVariableDbData(0, 0, 2, 3, 0);  // grows the type to the range
    EXPECT_EQ(v.DataCount(0), 5);
    EXPECT_TRUE(boxes.empty());
    SortVariableDbData(0, 0, 0, 2, 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][0], Translate("エラー：存在しない項目番号を読みに行っています"));

    // The 10,000 data limit, also for a far position.
    v.SetDataCount(0, 9999);
    EXPECT_FALSE(InsertVariableDbData(0, 0, 2));
    EXPECT_TRUE(InsertVariableDbData(0, 0, 1));
    EXPECT_EQ(v.DataCount(0), 10000);
    v.SetDataCount(0, 3);
    EXPECT_FALSE(InsertVariableDbData(0, 50000, 1));
    EXPECT_EQ(v.DataCount(0), 3);

    v.WriteNumber(0, 1, 0, 99);
    v.WriteString(0, 1, 1, "zz");
    ResetVariableDbData(0, 1);
    EXPECT_EQ(v.ReadNumber(0, 1, 0), 8);
    EXPECT_EQ(v.ReadString(0, 1, 1), "");
    boxes.clear();
    ResetVariableDbData(4, -1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0][0], TranslateFormat("DB初期化:初期化しようとしたタイプ番号%dがありません", {4}));
    EXPECT_EQ(boxes[1][0], TranslateFormat("DB初期化:初期化しようとしたデータ番号 %d はマイナスです", {-1}));
    boxes.clear();
    ResetVariableDbData(0, -1);
    EXPECT_EQ(boxes.size(), 1u);

    // A copy takes numbers and strings, never the data name; both data must exist.
    v.WriteNumber(0, 2, 0, 41);
    v.WriteString(0, 2, 1, "copied");
    v.typeDefs[0].dataNames[0] = "kept";
    ASSERT_TRUE(CopyVariableDbData(0, 0, 2));
    EXPECT_EQ(v.ReadNumber(0, 0, 0), 41);
    EXPECT_EQ(v.ReadString(0, 0, 1), "copied");
    EXPECT_EQ(v.typeDefs[0].dataNames[0], "kept");
    EXPECT_FALSE(CopyVariableDbData(0, 3, 0));
    EXPECT_FALSE(CopyVariableDbData(0, 0, -1));
    EXPECT_FALSE(CopyVariableDbData(5, 0, 0));
    EXPECT_EQ(v.DataCount(0), 3);
}

// ---------------------------------------------------------------------------
// CSV

TEST_F(DatabaseTest, CsvExportAndImportRoundTrip) {
    MakeFolder();
    Game_Database& u = UserDatabase();
    AddType(u, {"T", {{"HP", 'n', 0}, {"Name", 's', 0}}, {{"A,B", {"10", "Tom"}}, {"C", {"-4", "say \"hi\""}}}});
    const std::string text = u.BuildCsvText(0, 0, 1, 358);
    EXPECT_EQ(text, "\xEF\xBB\xBF\"HP\",\"Name\",\r\n10,\"Tom\",<<!--DATANAME--!>>A<<COMMA>>B,\r\n");
    EXPECT_EQ(u.BuildCsvText(0, 1, 1, 339), "\xEF\xBB\xBF\"HP\",\"Name\",\r\n-4,\"say \"\"hi\"\"\",<<!--DATANAME--!>>C,\r\n");
    EXPECT_EQ(u.BuildCsvText(0, 1, 1, 338), "\xEF\xBB\xBF\"HP\",\"Name\",\r\n-4,\"say \"hi\"\",<<!--DATANAME--!>>C,\r\n");

    ASSERT_TRUE(u.ExportCsvFile("out/t.csv", 0, 0, 2, 358) == false);  // no folder: refused, no message
    fs::create_directories(root / "out");
    ASSERT_TRUE(u.ExportCsvFile("out/t.csv", 0, 0, 2, 358));
    EXPECT_TRUE(boxes.empty());

    // Into a second type of the same shape, with the caller's count-grow-apply protocol.
    AddType(u, {"U", {{"HP", 'n', 0}, {"Name", 's', 0}}, {{"", {"0", ""}}}});
    const int rows = u.ImportCsvFile("out/t.csv", 1, 0, 100, false);
    EXPECT_EQ(rows, 2);
    u.SetDataCount(1, rows);
    EXPECT_EQ(u.ImportCsvFile("out/t.csv", 1, 0, 100, true), 2);
    EXPECT_EQ(u.ReadNumber(1, 0, 0), 10);
    EXPECT_EQ(u.ReadString(1, 0, 1), "Tom");
    EXPECT_EQ(u.DataName(1, 0), "A,B");
    EXPECT_EQ(u.ReadNumber(1, 1, 0), -4);
    EXPECT_EQ(u.ReadString(1, 1, 1), "say \"hi\"");

    EXPECT_EQ(u.ImportCsvFile("out/none.csv", 1, 0, 1, true), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0][1], TranslateFormat("データファイル %s がないか、アクセスできませんでした", {std::string("out/none.csv")}));
}

TEST_F(DatabaseTest, CsvParserCases) {
    struct Case {
        std::string text;
        int count;
        int rows;
        std::vector<std::pair<int, std::string>> cells;  // (data * 10 + item, value)
    };
    const std::vector<Case> cases = {
        {"h\n1,\"x\",3,\r\n4,\"y\",6", 10, 2, {{0, "1"}, {1, "x"}, {2, "3"}, {10, "4"}, {11, "y"}, {12, "0"}}},  // last field unstored
        {"h\n1,,3,\n", 10, 1, {{0, "1"}, {1, ""}, {2, "3"}}},
        {"h\n1,\"a\nb\",3,\n", 10, 1, {{1, "a\r\nb"}}},
        {"header only", 10, 1, {{0, "0"}}},
        {"h\n7\t\"t\"\t8\t\n", 10, 1, {{0, "7"}, {1, "t"}, {2, "8"}}},
        {"h\n1,\"q\"\"q\",2,\n", 10, 1, {{1, "q\"q"}}},
        {"h\n1,\"ab\"cd,2,\n", 10, 1, {{1, "ab"}, {2, "2"}}},
        {"h\n1,\"\x01\x02\x41z\",2,\n", 10, 1, {{1, "\x01\x02\x41z"}}},
        {"\xEF\xBB\xBFh\n1,\"\x01\xFFq\",2,\n", 10, 1, {{1, "\x01\xFFq"}}},  // an impossible mark is plain bytes
        {"h\n1,2,3,\n4,5,6,\n7,8,9,\n", 2, 2, {{10, "4"}, {20, "0"}}},
        {"h\n5", 10, 1, {{0, "0"}}},  // counted, but an open last field is not stored
        {"h\n\"\x01\x7F", 10, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Game_Database db;
        AddType(db, {"T", {{"a", 'n', 0}, {"b", 's', 0}, {"c", 'n', 0}}, {{"", {}}, {"", {}}, {"", {}}}});
        EXPECT_EQ(db.ParseCsv(c.text, 0, 0, c.count, false), c.rows);
        EXPECT_EQ(db.ParseCsv(c.text, 0, 0, c.count, true), c.rows);
        for (const auto& [where, value] : c.cells) {
            const int d = where / 10, i = where % 10;
            EXPECT_EQ(i == 1 ? db.ReadString(0, d, i) : std::to_string(db.ReadNumber(0, d, i)), value) << where;
        }
    }
    // Without a byte-order mark, text that is not UTF-8 is the game's code page.
    Game_Database db;
    AddType(db, {"T", {{"s", 's', 0}}, {{"", {}}}});
    ASSERT_EQ(db.ParseCsv("h\n\"\x83\x65\x83\x58\x83\x67\",\n", 0, 0, 1, true), 1);
    EXPECT_EQ(db.ReadString(0, 0, 0), "テスト");
}

TEST_F(DatabaseTest, EmptyDatabaseAnswersWithoutCrashing) {
    Game_Database& s = SystemDatabase();
    EXPECT_EQ(s.TypeCount(), 0);
    EXPECT_EQ(s.DataCount(0), -1);
    EXPECT_EQ(s.ItemCount(0), 0);
    EXPECT_EQ(s.BuildCsvText(3, 0, 5, 358), "\xEF\xBB\xBF\r\n");
    EXPECT_EQ(s.ParseCsv("h\n1,2,\n", 3, 0, 5, true), 1);
    Game_Database other;
    other.kind = 9;
    EXPECT_EQ(other.DisplayName(), "Error DB");
}

namespace {

// FNV-1a over bytes: a short fingerprint of a whole written block.
uint64_t Fingerprint(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// A variable database that went through every kind of change the cells know:
// texts growing past their place and shrinking in it, many rewrites of one
// cell, growth, insert, remove, both sorts (with equal keys), reset, new items.
void BuildChangedVariableDb(Game_Database& v) {
    AddType(v, {"Party",
                {{"HP", 'n', 10}, {"Name", 's', 0}, {"MP", 'n', 5}, {"Note", 's', 0}},
                {{"a", {"100", "Alice", "20", "short"}},
                 {"b", {"80", "Bob", "", "a note longer than fifteen bytes"}},
                 {"c", {"", "", "", ""}}}});
    AddType(v, {"Empty", {}, {}});
    AddType(v, {"Texts", {{"T", 's', 0}}, {{"x", {"zzz"}}, {"y", {"aaa"}}, {"z", {"mmm"}}}});
    RowList many;
    for (int i = 0; i < 40; ++i)
        many.push_back({"m" + std::to_string(i), {std::to_string(i % 5), std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 3)), std::to_string(i)}});
    AddType(v, {"Many", {{"K", 'n', 0}, {"S", 's', 0}, {"I", 'n', 0}}, many});
    v.WriteString(0, 0, 1, "Alicia the Brave of the Northern Hills");
    v.WriteString(0, 1, 1, "B");
    v.WriteString(0, 1, 3, "");
    v.WriteNumber(0, 2, 2, -7);
    for (int i = 0; i < 300; ++i)
        v.WriteString(2, i % 3, 0, std::string(static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26)));
    v.SetDataCount(0, 6);
    v.WriteString(0, 5, 3, "last");
    EXPECT_TRUE(InsertVariableDbData(0, 1, 2));
    EXPECT_TRUE(RemoveVariableDbData(0, 4, 1));
    SortVariableDbData(1, 0, 0, 5, 0);
    SortVariableDbData(0, 2, 0, 3, 0);
    SortVariableDbData(1, 3, 0, 40, 0);
    SortVariableDbData(0, 3, 2, 30, 1);
    ResetVariableDbData(0, 2);
    v.SetItemKinds(0, {1, 2, 1, 2, 1, 2}, 6, {0, 0, 0, 0, 42, 0});
    v.SetDataCount(3, 45);
    v.WriteString(3, 44, 1, "the very last data of the many");
}

}  // namespace

// The bytes below were written by the cells before they were packed: saves and
// data files must not change with the way the cells are held.
TEST_F(DatabaseTest, SaveBlockAndDataFileBytesStayTheSameAfterEveryKindOfChange) {
    Game_Database& v = VariableDatabase();
    BuildChangedVariableDb(v);
    const std::vector<uint8_t> body = WriteBody([&] { WriteVariableDbSaveBlock(v); });
    const std::vector<uint8_t> dat = BuildDatabaseDatFile(v);
    EXPECT_EQ(body.size(), 1149u);
    EXPECT_EQ(Fingerprint(body), 3854380819622869734ull);
    EXPECT_EQ(dat.size(), 1164u);
    EXPECT_EQ(Fingerprint(dat), 5462948053998131201ull);

    // Read back and written again: the same bytes.
    Game_Database back;
    back.kind = kDbKindVariable;
    ASSERT_TRUE(ParseDatabaseFiles(BuildDatabaseProjectFile(v), dat, back));
    EXPECT_EQ(WriteBody([&] { WriteVariableDbSaveBlock(back); }), body);
    EXPECT_EQ(back.ReadString(3, 44, 1), "the very last data of the many");
    EXPECT_EQ(back.ReadString(0, 0, 1), v.ReadString(0, 0, 1));
}

// A copy shares the cells until one side changes; neither side sees the
// other's changes, whichever changes first.
TEST_F(DatabaseTest, CopiesOfADatabaseKeepTheirOwnCells) {
    ThreeItemUserType();
    Game_Database& u = UserDatabase();
    Game_Database copy = u;
    EXPECT_TRUE(u.WriteNumber(0, 0, 0, 50));
    EXPECT_TRUE(u.WriteString(0, 1, 1, "a text longer than its old place"));
    EXPECT_EQ(copy.ReadNumber(0, 0, 0), 1);
    EXPECT_EQ(copy.ReadString(0, 1, 1), "y");
    EXPECT_TRUE(copy.WriteString(0, 0, 1, "copy"));
    *copy.NumberCellPointer(0, 1, 2) = 99;
    EXPECT_EQ(u.ReadString(0, 0, 1), "x");
    EXPECT_EQ(u.ReadNumber(0, 1, 2), 4);
    EXPECT_EQ(copy.ReadNumber(0, 1, 2), 99);
    EXPECT_EQ(u.ReadString(0, 1, 1), "a text longer than its old place");
    copy.SetDataCount(0, 5);
    EXPECT_EQ(u.DataCount(0), 2);
    EXPECT_EQ(copy.ReadNumber(0, 4, 0), 7);
}

// Thousands of rewrites of texts that grow and shrink keep every cell right
// and the store bounded (it is compacted as it goes).
TEST_F(DatabaseTest, TextCellsSurviveManyRewrites) {
    Data_DbCells cells;
    cells.Resize(20, 1, 3);
    std::vector<std::string> expect(60);
    uint32_t r = 1;
    for (int step = 0; step < 20000; ++step) {
        r = r * 1103515245u + 12345u;
        const size_t cell = (r >> 8) % 60;
        const std::string text(static_cast<size_t>((r >> 16) % 300), static_cast<char>('a' + step % 26));
        ASSERT_TRUE(cells.SetText(static_cast<int>(cell / 3), cell % 3, text));
        expect[cell] = text;
        if (step % 1000 == 0) {
            // A text given from another cell of the same store.
            const std::string_view from = cells.Text(static_cast<int>(cell / 3), cell % 3);
            ASSERT_TRUE(cells.SetText(0, 0, from));
            expect[0] = text;
        }
    }
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(cells.Text(static_cast<int>(i / 3), i % 3), expect[i]) << i;
    EXPECT_FALSE(cells.SetText(20, 0, "x"));
    EXPECT_FALSE(cells.SetText(0, 3, "x"));
    EXPECT_EQ(cells.Text(-1, 0), "");
    EXPECT_EQ(cells.Number(0, 1), 0);
}

}  // namespace ZELK_TEST_FILE
