// The database command (250) on its general path, the database CSV command
// (251) and the variable-database data command (252), run as event scripts:
// arguments in; variables, strings and database cells out; error-log lines
// where a command reports.
#include <climits>
#include <filesystem>
#include <fstream>

#include "catalogue/catalogue.h"
#include "base/format.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "interp/command_list.h"
#include "interp_fixture.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Operation word: value mode, operator, database slot (0 variable, 1 system,
// 2 user), direction (0 write, 1 read) and the name flags.
int32_t W(int slot, int op, int direction, int mode = 0, int flags = 0) {
    return mode | (op << 4) | (slot << 8) | (direction << 12) | flags;
}
constexpr int kUser = 2, kVar = 0, kSys = 1;
constexpr int kTypeName = 0x10000, kDataName = 0x20000, kItemName = 0x40000;
int S(int i) { return 3000000 + i; }
int UserCell(int t, int d, int i) { return 1000000000 + t * 1000000 + d * 100 + i; }

class DbCommandTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        BuildDatabases();
    }
    void BuildDatabases() {
        // Each database: type 0 "Items" (items HP, Name, Price, Note, Slot\d[1];
        // numeric defaults 7 and 9), three named data; type 1 "Spells" with
        // one numeric item and two data. The system database also has a type 2
        // of 15 data, the last ten reserved for sounds played by file name.
        for (Game_Database* db : {&UserDatabase(), &VariableDatabase(), &SystemDatabase()}) {
            db->SetTypeCount(2);
            db->typeDefs[0].typeName = "Items";
            db->SetItemKinds(0, {1, 2, 1, 2, 1}, 5, {7, 0, 9, 0, 0});
            db->typeDefs[0].itemNames = {"HP", "Name", "Price", "Note", "Slot\\d[1]"};
            db->typeDefs[0].itemDefaults = {7, 0, 9, 0, 0};
            db->SetDataCount(0, 3);
            db->typeDefs[0].dataNames = {"Potion", "Ether", "Elixir"};
            for (int d = 0; d < 3; ++d) {
                ASSERT_TRUE(db->WriteNumber(0, d, 0, 10 * (d + 1)));
                ASSERT_TRUE(db->WriteString(0, d, 1, "n" + std::to_string(d)));
                ASSERT_TRUE(db->WriteNumber(0, d, 2, 100 * (d + 1)));
            }
            db->typeDefs[1].typeName = "Spells";
            db->SetItemKinds(1, {1}, 1, {0});
            db->typeDefs[1].itemNames = {"Power"};
            db->SetDataCount(1, 2);
        }
        SystemDatabase().SetTypeCount(3);
        SystemDatabase().typeDefs[2].typeName = "Sounds";
        SystemDatabase().SetDataCount(2, 15);
        VariableDbLoadedDataCounts = {3, 2};
        IndexDatabases();
    }
    // Runs a list the general way (as a map-event page: nothing pre-scanned).
    void Run(std::vector<Data_EventCommand> list) {
        list.push_back(End());
        Game_Interpreter in;
        in.Setup(interp::MakeCommandList(list), -1, 0, 500000, -1);
        Frame(in);
        EXPECT_FALSE(in.IsRunning());
    }
    std::string Str(int i) { return LiveVariables().GetString(S(i)); }
    void SetStr(int i, const std::string& t) { LiveVariables().SetString(S(i), t); }
    bool LogHas(const std::string& text) { return ErrorLog().find(text) != std::string::npos; }
    std::string Suffix(const std::string& dbName, int t, int d, int i) {
        return " > " + dbName + TranslateFormat(" [ タイプ:%d　データ:%d　項目:%d ]", {t, d, i});
    }
    std::string CsvFile(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteFile(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
};

// ---------------------------------------------------------------------------
// 250: numbers

TEST_F(DbCommandTest, OperatorsOnCellsAndVariables) {
    struct Case { int op; int32_t old, v, expected; };
    // Division and remainder by 0 divide by 1: the value stays, the remainder is 0.
    for (Case k : {Case{0, 5, -3, -3}, Case{1, 5, 3, 8}, Case{2, 5, 3, 2}, Case{3, 5, -3, -15}, Case{4, 7, 2, 3},
                   Case{4, 7, 0, 7}, Case{4, INT_MIN, -1, INT_MIN}, Case{5, -7, 3, -1}, Case{5, 7, 0, 0},
                   Case{5, INT_MIN, -1, 0}, Case{6, 3, -5, 3}, Case{7, 3, -5, -5}, Case{8, 3, 4, 3},
                   Case{1, INT_MAX, 1, INT_MIN}}) {
        SCOPED_TRACE(testing::Message() << "op " << k.op << " old " << k.old << " v " << k.v);
        ASSERT_TRUE(UserDatabase().WriteNumber(0, 1, 2, k.old));
        SetVar(5, k.v);
        Run({C(250, {0, 1, 2, W(kUser, k.op, 0), V(5)})});
        EXPECT_EQ(UserDatabase().ReadNumber(0, 1, 2), k.expected);
        // The same operator reading the cell into a variable.
        ASSERT_TRUE(VariableDatabase().WriteNumber(0, 2, 0, k.v));
        SetVar(6, k.old);
        Run({C(250, {0, 2, 0, W(kVar, k.op, 1), V(6)})});
        EXPECT_EQ(Var(6), k.expected);
    }
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(DbCommandTest, AddressesCarryAndIndirectOperands) {
    // Item 102 of data 0 is item 2 of data 1; data 10,000 of type 0 is data 0 of type 1.
    SetVar(3, 10000);
    SetVar(9, V(5));  // value mode 1: V9 holds the address of the value
    SetVar(5, 77);
    Run({C(250, {0, 0, 102, W(kUser, 0, 1), V(1)}),
         C(250, {0, V(3), 0, W(kUser, 0, 0, 1), V(9)}),
         C(250, {1, 0, 0, W(kUser, 0, 1, 1), V(9)})});  // read into the variable V9 names
    EXPECT_EQ(Var(1), 200);
    EXPECT_EQ(UserDatabase().ReadNumber(1, 0, 0), 77);
    EXPECT_EQ(Var(5), 77);
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(DbCommandTest, NegativeNumbersShowEveryBoxAndTouchNothing) {
    SetVar(3, -5);
    SetVar(4, -6);
    SetVar(5, 11);
    Run({C(250, {-1, V(3), V(4), W(kUser, 0, 0), V(5)}), C(250, {0, V(3), 0, W(kUser, 0, 1), V(7)}),
         C(121, {V(8), 1, 0, Op(0, 0)})});
    EXPECT_EQ(ErrorCount(), 4);
    const std::string suffix = Suffix(Translate("ユーザDB"), -1, -5, -6);
    EXPECT_TRUE(LogHas(Translate("DB操作：タイプ番号がマイナスです！") + suffix));
    EXPECT_TRUE(LogHas(TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {-5}) + suffix));
    EXPECT_TRUE(LogHas(TranslateFormat("DB操作：項目番号がマイナスです！ => %d", {-6}) + suffix));
    EXPECT_EQ(Var(7), 0);
    EXPECT_EQ(Var(8), 1) << "the run goes on";
}

TEST_F(DbCommandTest, AbsurdNumbersNeverGrowATypePastTheLimit) {
    SetVar(5, 1);
    // Data 9,999 is the last a type can hold; data from variables far past it
    // carry into types that do not exist, or past every database.
    for (int32_t data : {9999, 50000, 999999, INT_MAX}) {
        SetVar(3, data);
        Run({C(250, {0, V(3), 0, W(kUser, 0, 0), V(5)})});
    }
    SetVar(2, INT_MAX);
    Run({C(250, {V(2), 0, 0, W(kVar, 0, 0), V(5)}), C(250, {V(2), 5, 0, W(kSys, 0, 1), V(6)}),
         C(250, {0, 0, V(2), W(kUser, 0, 0), V(5)})});
    EXPECT_EQ(UserDatabase().DataCount(0), 10000);
    EXPECT_EQ(UserDatabase().ReadNumber(0, 9999, 0), 1);
    for (Game_Database* db : {&UserDatabase(), &VariableDatabase(), &SystemDatabase()}) {
        EXPECT_LE(db->TypeCount(), 3);
        for (int t = 0; t < db->TypeCount(); ++t) EXPECT_LE(db->DataCount(t), 10000);
    }
    EXPECT_EQ(Var(6), 0);
    EXPECT_GT(ErrorCount(), 0) << "cells of missing types are reported";
}

// ---------------------------------------------------------------------------
// 250: strings and the two rules

TEST_F(DbCommandTest, StringCellsUnderTheStrictRule) {
    SetVar(5, 42);
    SetStr(1, "say \\v[5]");
    SetVar(6, S(1));
    Run({C(250, {0, 0, 1, W(kUser, 0, 0), S(1)}),                        // store, not expanded
         C(250, {0, 0, 1, W(kUser, 0, 1), S(2)}),                        // read, expanded
         C(250, {0, 1, 3, W(kUser, 0, 0, 2), 0}, 0, {"v=\\v[5]"}),      // mode 2: expanded text
         C(250, {0, 1, 3, W(kUser, 1, 0, 2), 0}, 0, {"!"}),             // append
         C(250, {0, 2, 1, W(kUser, 0, 0, 1), V(6)}),                     // mode 1: the string V6 names
         C(250, {0, 2, 1, W(kUser, 1, 1), S(2)}),                        // append to the variable
         C(250, {0, 2, 1, W(kUser, 3, 1), S(2)})});                      // other operators do nothing
    EXPECT_EQ(UserDatabase().ReadString(0, 0, 1), "say \\v[5]");
    EXPECT_EQ(UserDatabase().ReadString(0, 1, 3), "v=42!");
    EXPECT_EQ(UserDatabase().ReadString(0, 2, 1), "say \\v[5]");
    EXPECT_EQ(Str(2), "say 42say 42");
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(DbCommandTest, StrictRuleMismatchesShowTheirBoxes) {
    SetStr(1, "text");
    SetVar(6, S(1));
    SetVar(7, V(5));
    const std::string suffix = Suffix(Translate("ユーザDB"), 0, 1, 0);
    const std::string stringSuffix = Suffix(Translate("ユーザDB"), 0, 1, 1);
    struct Case {
        const char* what;
        Data_EventCommand command;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"ERROR1", C(250, {0, 1, 0, W(kUser, 0, 0), S(1)}),
         Translate("DB書込 ERROR1：変数を格納すべき場所に文字列を代入しようとしました") + suffix},
        {"ERROR2", C(250, {0, 1, 1, W(kUser, 0, 0), V(5)}),
         Translate("DB書込 ERROR2：文字列を格納すべき場所に変数を代入しようとしました") + stringSuffix},
        {"ERROR3.5", C(250, {0, 1, 0, W(kUser, 0, 0, 1), V(6)}),
         Translate("DB書込 ERROR3.5：変数を格納すべき場所に文字列を代入しようとしました") + suffix},
        {"ERROR4", C(250, {0, 1, 1, W(kUser, 0, 0, 1), V(7)}),
         Translate("DB書込 ERROR4：文字列を格納すべき場所に変数を代入しようとしました") + stringSuffix},
        {"ERROR5", C(250, {0, 1, 0, W(kUser, 0, 0, 2), 0}, 0, {"5"}),
         Translate("DB書込 ERROR5：変数を格納すべき場所に文字列を代入しようとしました") + suffix},
        {"ERROR6", C(250, {0, 1, 0, W(kUser, 0, 1), S(1)}),
         Translate("DB読込 ERROR6：文字列を格納すべき場所に変数を代入しようとしました")},
        {"ERROR7", C(250, {0, 1, 1, W(kUser, 0, 1), V(5)}),
         TranslateFormat("DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (%dを%dに)",
                         {UserCell(0, 1, 1), V(5)})},
    };
    int boxes = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetVar(5, 3);
        Run({k.command});
        EXPECT_EQ(ErrorCount(), ++boxes);
        EXPECT_TRUE(LogHas(k.line)) << k.line;
        EXPECT_EQ(UserDatabase().ReadNumber(0, 1, 0), 20);
        EXPECT_EQ(UserDatabase().ReadString(0, 1, 1), "n1");
        EXPECT_EQ(Str(1), "text");
        EXPECT_EQ(Var(5), 3);
    }
    EXPECT_TRUE(LogHas(TranslateFormat("代入先 %d", {UserCell(0, 1, 0)})));
    EXPECT_TRUE(LogHas(TranslateFormat("代入先 %d 代入元 %d", {S(1), UserCell(0, 1, 0)})));
}

TEST_F(DbCommandTest, ConvertingRuleTurnsNumbersIntoTextAndBack) {
    GameDat().SetByte(37, 1);
    SetStr(1, "12abc");
    SetVar(5, 5);
    ASSERT_TRUE(UserDatabase().WriteString(0, 2, 3, "34x"));
    Run({C(250, {0, 0, 0, W(kUser, 1, 0), S(1)}),                   // 10 + atoi("12abc")
         C(250, {0, 0, 1, W(kUser, 1, 0), V(5)}),                   // "n0" + "5"
         C(250, {0, 1, 0, W(kUser, 0, 0, 2), 0}, 0, {"-8\\v[5]"}),  // expanded text, then its number
         C(250, {0, 2, 3, W(kUser, 0, 1), V(6)}),                   // "34x" read as 34
         C(250, {0, 2, 0, W(kUser, 0, 1), S(2)}),                   // 30 as text
         C(250, {0, 0, 0, W(kUser, 0, 0, 7), V(5)})});              // mode 7 writes nothing
    EXPECT_EQ(UserDatabase().ReadNumber(0, 0, 0), 22);
    EXPECT_EQ(UserDatabase().ReadString(0, 0, 1), "n05");
    EXPECT_EQ(UserDatabase().ReadNumber(0, 1, 0), -85);
    EXPECT_EQ(Var(6), 34);
    EXPECT_EQ(Str(2), "30");
    EXPECT_EQ(ErrorCount(), 0);
    // 128 and above count as negative: the strict rule again.
    GameDat().SetByte(37, 200);
    Run({C(250, {0, 0, 0, W(kUser, 1, 0), S(1)})});
    EXPECT_EQ(UserDatabase().ReadNumber(0, 0, 0), 22);
    EXPECT_EQ(ErrorCount(), 1);
}

// ---------------------------------------------------------------------------
// 250: names, name queries and counts

TEST_F(DbCommandTest, NamesResolveIntoNumbers) {
    SetStr(3, "Spells");
    ASSERT_TRUE(UserDatabase().WriteNumber(1, 0, 0, 66));
    const std::vector<std::string> names = {"", "Items", "Ether", "Price"};
    Run({C(250, {0, 0, 0, W(kUser, 0, 1, 0, kTypeName | kDataName | kItemName), V(1)}, 0, names),
         C(250, {S(3), 0, 0, W(kUser, 0, 1), V(2)}, 0, {"", "", "", ""}),  // type from a string variable
         C(250, {S(3), 0, 0, W(kUser, 0, 1), V(3)}),                        // fewer than four strings: type 0
         C(250, {0, -3, -3, W(kUser, 0, 1, 0, kTypeName), V(4)}, 0, {"", "Spells", "", ""}),
         C(250, {0, 0, -3, W(kUser, 0, 1, 0, kDataName), V(10)}, 0, {"", "", "Elixir", ""}),
         C(250, {0, -3, 0, W(kUser, 0, 1, 0, kItemName), V(11)}, 0, {"", "", "", "Note"}),
         C(250, {0, 1, 0, W(kUser, 0, 1, 0, kItemName), V(12)}, 0, {"", "", "", "Missing"}),
         C(250, {0, 1, 0, W(kUser, 0, 1, 0, kTypeName), V(13)}, 0, {"", "Missing", "", ""}),
         C(250, {0, 1, 0, W(kUser, 0, 1, 0, kDataName), V(14)}, 0, {"", "", "Missing", ""})});
    EXPECT_EQ(Var(1), 200);
    EXPECT_EQ(Var(2), 66);
    EXPECT_EQ(Var(3), 10);
    EXPECT_EQ(Var(4), 1);
    EXPECT_EQ(Var(10), 2);
    EXPECT_EQ(Var(11), 3);
    EXPECT_EQ(ErrorCount(), 3);
    EXPECT_TRUE(LogHas(Translate("【DB操作】 以下のタイプ名は存在しません")));
    EXPECT_TRUE(LogHas(TranslateFormat("【DB操作】 タイプ%d  には以下のデータ名は存在しません", {0})));
    EXPECT_TRUE(LogHas(TranslateFormat("【DB操作】 タイプ%d データ%d には以下の項目名は存在しません", {0, 1}) + " > " +
                       Translate("ユーザDB") + TranslateFormat(" [ タイプ:%d　データ:%d ]", {0, 1})));
    for (int v : {12, 13, 14}) EXPECT_EQ(Var(v), 0);
}

TEST_F(DbCommandTest, MissingNamesInQueriesFollowTheDataVersion) {
    // From version 340 a query for a name that does not exist answers -1.
    const std::vector<std::string> names = {"", "Nope", "Nope", "Nope"};
    Run({C(250, {0, -3, -3, W(kUser, 0, 1, 0, kTypeName), V(1)}, 0, names),
         C(250, {0, 0, -3, W(kUser, 0, 1, 0, kDataName), V(2)}, 0, names),
         C(250, {0, -3, 0, W(kUser, 0, 1, 0, kItemName), V(3)}, 0, names)});
    EXPECT_EQ(Var(1), -1);
    EXPECT_EQ(Var(2), -1);
    EXPECT_EQ(Var(3), -1);
    EXPECT_EQ(ErrorCount(), 0);
    GameDat().SetInt16(15, 339);
    SetVar(1, 5);
    Run({C(250, {0, -3, -3, W(kUser, 0, 1, 0, kTypeName), V(1)}, 0, names)});
    EXPECT_EQ(Var(1), 5);
    EXPECT_EQ(ErrorCount(), 1);
}

TEST_F(DbCommandTest, DataNamesFromTheFirstTextFollowWritesFromVersion356) {
    // A variable-database type whose data are named by their first text item.
    Game_Database& v = VariableDatabase();
    v.SetTypeCount(3);
    v.typeDefs[2].typeName = "Tags";
    v.SetItemKinds(2, {2}, 1, {0});
    v.typeDefs[2].itemNames = {"Label"};
    v.typeData[2].dataNameSource = 1;
    v.SetDataCount(2, 2);
    ASSERT_TRUE(v.WriteString(2, 0, 0, "x"));
    ASSERT_TRUE(v.WriteString(2, 1, 0, "y"));
    IndexDatabases();
    const std::vector<std::string> byData = {"", "", "z", ""};
    Run({C(250, {2, 1, 0, W(kVar, 0, 0, 2), 0}, 0, {"z"}),
         C(250, {2, 0, 0, W(kVar, 0, 1, 0, kDataName), S(1)}, 0, byData)});
    EXPECT_EQ(Str(1), "z");
    EXPECT_EQ(ErrorCount(), 0);
    // Before 356 the index keeps the names it was built with.
    GameDat().SetInt16(15, 355);
    ASSERT_TRUE(v.WriteString(2, 0, 0, "w"));
    Run({C(250, {2, 0, 0, W(kVar, 0, 1, 0, kDataName), S(2)}, 0, {"", "", "w", ""})});
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_EQ(Str(2), "");
}

TEST_F(DbCommandTest, NameQueriesAndCounts) {
    SetStr(4, "<");
    Run({C(250, {1, -3, -3, W(kUser, 0, 1), S(1)}),      // type name
         C(250, {0, 1, -3, W(kUser, 0, 1), S(2)}),       // data name
         C(250, {0, -3, 4, W(kUser, 0, 1), S(3)}),       // item name with "\d[1]" as item 4
         C(250, {0, -3, 2, W(kUser, 1, 1), S(4)}),       // appended
         C(250, {0, -3, -3, W(kUser, 0, 1), V(1)}),      // a name into a number: ERROR7
         C(250, {0, -1, 0, W(kUser, 0, 1), V(2)}),       // data count
         C(250, {2, -1, 0, W(kSys, 0, 1), V(3)}),        // system type 2: 15 less the 10 reserved
         C(250, {2, -1, 0, W(kSys, 0, 1), V(20)}),
         C(250, {0, 0, -1, W(kUser, 0, 1), V(4)}),       // item count
         C(250, {0, -1, -1, W(kUser, 1, 1), V(20)}),     // both -1: the item count wins (5 + 5)
         C(250, {0, -1, 0, W(kVar, 0, 1), S(5)}),        // a count into a string: its text
         C(250, {9, -1, 0, W(kUser, 0, 1), V(6)})});     // missing type: box, -1
    EXPECT_EQ(Str(1), "Spells");
    EXPECT_EQ(Str(2), "Ether");
    EXPECT_EQ(Str(3), "Slot5");
    EXPECT_EQ(Str(4), "<Price");
    EXPECT_EQ(Var(1), 0);
    EXPECT_EQ(Var(2), 3);
    EXPECT_EQ(Var(3), 5);
    EXPECT_EQ(Var(4), 5);
    EXPECT_EQ(Var(20), 10);
    EXPECT_EQ(Str(5), "3");
    EXPECT_EQ(Var(6), -1);
    EXPECT_EQ(ErrorCount(), 2);
    EXPECT_TRUE(LogHas(TranslateFormat("DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (タイプ名を%dに)", {V(1)})));
    EXPECT_TRUE(LogHas(TranslateFormat("ユーザDB タイプ%d", {9})));
    EXPECT_TRUE(LogHas(Translate("DB読込 ERROR：読み込もうとしたタイプ番号が存在しません ") +
                       Suffix(Translate("ユーザDB"), 9, -1, 0)));
}

TEST_F(DbCommandTest, ItemNameNumberMarkers) {
    struct Case { std::string name; int item; std::string expected; };
    for (const Case& k : {Case{"Slot\\d[1]", 4, "Slot5"}, Case{"\\d[10]-\\d[-2]", 1, "11--1"},
                          Case{"open \\d[3", 2, "open 3"}, Case{"\\d[x]", 3, "3"}, Case{"plain", 0, "plain"}}) {
        SCOPED_TRACE(k.name);
        UserDatabase().typeDefs[0].itemNames[static_cast<size_t>(k.item)] = k.name;
        Run({C(250, {0, -3, k.item, W(kUser, 0, 1), S(1)})});
        EXPECT_EQ(Str(1), k.expected);
    }
}

// ---------------------------------------------------------------------------
// 250: resets

TEST_F(DbCommandTest, ResetsRestoreTheVariableDatabase) {
    Game_Database& v = VariableDatabase();
    v.SetDataCount(0, 6);
    ASSERT_TRUE(v.WriteNumber(0, 1, 0, 555));
    ASSERT_TRUE(v.WriteString(0, 1, 1, "changed"));
    ASSERT_TRUE(v.WriteNumber(1, 1, 0, 12));
    ASSERT_TRUE(UserDatabase().WriteNumber(0, 1, 0, 99));
    // -2 as the data resets the whole type to its loaded size, even with the
    // user database selected; -2 as the item resets one data.
    Run({C(250, {0, -2, 0, W(kUser, 0, 0), 0}), C(250, {1, 1, -2, W(kVar, 0, 0), 0}),
         C(250, {7, -2, 0, W(kVar, 0, 0), 0})});
    EXPECT_EQ(v.DataCount(0), 3);
    EXPECT_EQ(v.ReadNumber(0, 1, 0), 7);
    EXPECT_EQ(v.ReadString(0, 1, 1), "");
    EXPECT_EQ(v.ReadNumber(0, 1, 2), 9);
    EXPECT_EQ(v.ReadNumber(1, 1, 0), 0);
    EXPECT_EQ(UserDatabase().ReadNumber(0, 1, 0), 99);
    EXPECT_EQ(ErrorCount(), 0);
}

// ---------------------------------------------------------------------------
// 250: the prepared (fast) form and the general form agree

TEST_F(DbCommandTest, PreparedAndGeneralFormsAgree) {
    // Numeric reads and writes of every operator (remainder by 0 excepted: the
    // two forms answer 1 and 0), data from variables, names, growth.
    std::vector<Data_EventCommand> list;
    for (int op = 0; op < 9; ++op) {
        list.push_back(C(250, {0, V(1), 2, W(kUser, op, 0), V(10 + op)}));
        list.push_back(C(250, {0, 1, 0, W(kVar, op, 1), V(30 + op)}));
        list.push_back(C(250, {1, 1, 0, W(kSys, op, 0), V(10 + op)}));
        list.push_back(C(250, {0, 2, 2, W(kSys, op, 1), V(30 + op)}));
    }
    list.push_back(C(250, {9, V(2), 2, W(kVar, 1, 0, 0, kTypeName), V(12)}, 0, {"", "Items", "", ""}));
    list.push_back(C(250, {0, V(2), 0, W(kVar, 0, 1), V(40)}));
    list.push_back(C(250, {0, 0, 9, W(kUser, 0, 1, 0, kItemName), V(41)}, 0, {"", "", "", "Price"}));
    auto state = [&](bool prepared) {
        BuildDatabases();
        const int boxesBefore = ErrorCount();
        for (int i = 0; i < 50; ++i) SetVar(i, (i * 37) % 11 - 4);
        SetVar(1, 2);
        SetVar(2, 5);
        if (prepared) {
            CommonEventTable().records[0].commands = list;
            CommonEventTable().records[0].commands.push_back(End());
            OptimizeCommonEvents();
            Game_Interpreter in;
            in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
            Frame(in);
        } else {
            Run(list);
        }
        std::vector<int> out;
        for (int i = 0; i < 50; ++i) out.push_back(Var(i));
        for (Game_Database* db : {&UserDatabase(), &VariableDatabase(), &SystemDatabase()})
            for (int t = 0; t < 2; ++t)
                for (int d = 0; d < db->DataCount(t); ++d)
                    for (int i : {0, 2})
                        if (int32_t* p = db->NumberCellPointer(t, d, i)) out.push_back(*p);
        out.push_back(VariableDatabase().DataCount(0));
        out.push_back(ErrorCount() - boxesBefore);
        return out;
    };
    const std::vector<int> general = state(false);
    int fast = 0;
    const std::vector<int> prepared = state(true);
    for (int i = 0; i < interp::PreparedCommonEvent(0)->Size(); ++i)
        if (interp::PreparedCommonEvent(0)->At(i).code >= 250100) ++fast;
    EXPECT_GE(fast, 30) << "most commands ran in their fast form";
    EXPECT_EQ(general, prepared);
}

// ---------------------------------------------------------------------------
// 251

class DbCsvTest : public DbCommandTest {
protected:
    // Export (direction 1) or import (0) of `count` data from `first`.
    Data_EventCommand Csv(int slot, int direction, int type, int first, int count, const std::string& path,
                          int flags = 0, std::vector<std::string> more = {}) {
        std::vector<std::string> strings = {path};
        strings.insert(strings.end(), more.begin(), more.end());
        return C(251, {type, first, 0, (slot << 8) | (direction << 12) | flags, count}, 0, strings);
    }
    static int Lines(const std::string& text) {
        int n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }
};

TEST_F(DbCsvTest, ExportCutsTheRunToTheDataThatExist) {
    UserDatabase().SetDataCount(0, 100);
    ASSERT_TRUE(UserDatabase().WriteNumber(0, 99, 0, 4242));
    Run({Csv(kUser, 1, 0, 95, 10, "out/items.csv"), Csv(kUser, 1, 0, 120, 10, "out/none.csv")});
    const std::string text = CsvFile("out/items.csv");
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(Lines(text), 6) << "the header and data 95-99";
    EXPECT_NE(text.find("4242,"), std::string::npos);
    EXPECT_EQ(Lines(CsvFile("out/none.csv")), 1) << "only the header";
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(DbCsvTest, ImportGrowsTheTypeForTheRowsItReads) {
    Game_Database& u = UserDatabase();
    u.SetDataCount(0, 100);
    std::string csv = "\xEF\xBB\xBF\"HP\",\"Name\",\"Price\",\"Note\",\"Slot\",\r\n";
    for (int r = 0; r < 12; ++r) csv += std::to_string(1000 + r) + ",\"row" + std::to_string(r) + "\",1,\"\",2,\r\n";
    WriteFile("in.csv", csv);
    Run({Csv(kUser, 0, 0, 95, 10, "in.csv")});
    EXPECT_EQ(u.DataCount(0), 105);
    EXPECT_EQ(u.ReadNumber(0, 95, 0), 1000);
    EXPECT_EQ(u.ReadString(0, 104, 1), "row9");
    // A run inside the type does not grow it; a huge count is only what the file holds.
    SetVar(9, INT_MAX);
    Run({Csv(kUser, 0, 0, 0, 2, "in.csv"), Csv(kVar, 0, 1, 0, V(9), "in.csv")});
    EXPECT_EQ(u.DataCount(0), 105);
    EXPECT_EQ(u.ReadString(0, 1, 1), "row1");
    EXPECT_EQ(VariableDatabase().DataCount(1), 12);
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(DbCsvTest, RoundTripKeepsQuotesCommasJapaneseAndDataNames) {
    Game_Database& u = UserDatabase();
    ASSERT_TRUE(u.WriteString(0, 0, 1, "say \"hi\", then go"));
    ASSERT_TRUE(u.WriteString(0, 1, 1, "日本語のテキスト"));
    ASSERT_TRUE(u.WriteNumber(0, 2, 0, -2147483647));
    u.typeDefs[0].dataNames[1] = "名前,カンマ";
    Run({Csv(kUser, 1, 0, 0, 3, "rt.csv")});
    const std::string first = CsvFile("rt.csv");
    // Into other data, then out again: the same bytes.
    u.SetDataCount(0, 10);
    Run({Csv(kUser, 0, 0, 5, 3, "rt.csv"), Csv(kUser, 1, 0, 5, 3, "rt2.csv")});
    EXPECT_EQ(u.ReadString(0, 5, 1), "say \"hi\", then go");
    EXPECT_EQ(u.ReadString(0, 6, 1), "日本語のテキスト");
    EXPECT_EQ(u.ReadNumber(0, 7, 0), -2147483647);
    EXPECT_EQ(u.DataName(0, 6), "名前,カンマ");
    EXPECT_EQ(CsvFile("rt2.csv"), first);
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(DbCsvTest, PathsOutsideTheGameFolderAreRefused) {
    UserDatabase().SetDataCount(0, 3);
    const std::filesystem::path outside = dir.parent_path() / ("zelk-dbcsv-outside-" + dir.filename().string());
    std::filesystem::remove_all(outside);
    int boxes = 0;
    for (const std::string& path :
         {std::string("../x.csv"), std::string("a/../../x.csv"), std::string("C:/x.csv"), std::string("%TEMP%/x.csv"),
          std::string(".\\x.csv"), "../" + outside.filename().string() + "/x.csv"}) {
        SCOPED_TRACE(path);
        Run({Csv(kUser, 1, 0, 0, 3, path), Csv(kUser, 0, 0, 0, 3, path)});
        boxes += 2;
        EXPECT_EQ(ErrorCount(), boxes);
    }
    // A path from a variable is expanded before the check.
    SetStr(0, "../" + outside.filename().string());
    Run({Csv(kUser, 1, 0, 0, 3, "\\s[0]/x.csv")});
    EXPECT_EQ(ErrorCount(), boxes + 1);
    // An absolute name passes the script-facing check but not the path guard.
    Run({Csv(kUser, 1, 0, 0, 3, (outside / "x.csv").string()), Csv(kUser, 0, 0, 0, 3, (outside / "x.csv").string())});
    EXPECT_EQ(ErrorCount(), boxes + 3);
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.csv"));
    EXPECT_EQ(UserDatabase().ReadNumber(0, 0, 0), 10);
}

TEST_F(DbCsvTest, DamagedFilesAndAbsurdRunsStayInBounds) {
    Game_Database& v = VariableDatabase();
    // An unterminated quote, stray bytes, a NUL and numbers past the int range.
    WriteFile("bad.csv", std::string("\"HP\",\r\n99999999999,\"open quote,\x01\x7f,\r\n-99999999999") + '\0' + ",5\r\n");
    Run({Csv(kVar, 0, 0, 0, 5, "bad.csv")});
    EXPECT_EQ(v.ReadNumber(0, 0, 0), INT_MAX);
    EXPECT_LE(v.DataCount(0), 5);
    // 12 rows imported at 9,995 stop at the per-type limit.
    std::string many = "h,\r\n";
    for (int r = 0; r < 12; ++r) many += std::to_string(r) + ",\r\n";
    WriteFile("many.csv", many);
    SetVar(9, INT_MAX);
    Run({Csv(kVar, 0, 1, 9995, V(9), "many.csv")});
    EXPECT_EQ(v.DataCount(1), 10000);
    EXPECT_EQ(v.ReadNumber(1, 9999, 0), 4);
    // A first data at or past the limit: no row can land, the type stays as
    // it is, and the box says so (whatever the count).
    for (const int first : {10000, 20000, 1 << 30, INT_MAX}) {
        SCOPED_TRACE(first);
        SetVar(8, first);
        const int boxes = ErrorCount();
        const int have = v.DataCount(0);
        Run({Csv(kVar, 0, 0, V(8), 5, "many.csv"), Csv(kVar, 0, 0, V(8), V(9), "many.csv")});
        EXPECT_EQ(v.DataCount(0), have) << "the type did not grow";
        EXPECT_EQ(ErrorCount(), boxes + 2);
        EXPECT_TRUE(LogHas(TranslateFormat(
            "DB操作：CSV読込　開始データ番号 %d がタイプ %d に持てるデータ数 %d 以上のため、何も読み込みませんでした",
            {first, 0, 10000})));
    }
    // An empty file, a header alone, a count of 0, a missing file, a bad database.
    WriteFile("empty.csv", "");
    WriteFile("header.csv", "h\r\n");
    const int before = ErrorCount();
    Run({Csv(kVar, 0, 0, 0, 5, "empty.csv"), Csv(kVar, 0, 0, 0, 5, "header.csv"), Csv(kVar, 0, 0, 0, 0, "nope.csv")});
    EXPECT_EQ(ErrorCount(), before);
    Run({Csv(kVar, 0, 0, 0, 5, "nope.csv")});
    EXPECT_EQ(ErrorCount(), before + 1) << "a missing file is reported once";
    EXPECT_TRUE(LogHas(TranslateFormat("データファイル %s がないか、アクセスできませんでした", {"nope.csv"})));
    Run({Csv(3, 1, 0, 0, 5, "x.csv")});
    EXPECT_TRUE(LogHas(Translate("DB操作：CSV読み書き　データベース指定がおかしいです")));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));
}

TEST_F(DbCsvTest, TypesAndDataByName) {
    SystemDatabase().SetDataCount(1, 3);
    ASSERT_TRUE(SystemDatabase().WriteNumber(1, 2, 0, 31));
    SetStr(2, "Spells");
    IndexDatabases();
    Run({Csv(kSys, 1, S(2), 2, 1, "s.csv", 0, {"", "", ""}),
         Csv(kUser, 1, 0, 0, 1, "e.csv", kTypeName | kDataName, {"Items", "Elixir", ""}),
         Csv(kUser, 1, 0, 0, 1, "m.csv", kTypeName, {"Nope", "", ""}),
         Csv(kUser, 1, -1, -2, 1, "n.csv")});
    EXPECT_NE(CsvFile("s.csv").find("31,"), std::string::npos);
    EXPECT_NE(CsvFile("e.csv").find("300,"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "m.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "n.csv"));
    EXPECT_EQ(ErrorCount(), 3);
}

// ---------------------------------------------------------------------------
// 252

class DbRowsTest : public DbCommandTest {
protected:
    Data_EventCommand Rows(int operation, int type, int data, int item, int count, int flags = 0, int slot = 0,
                           std::vector<std::string> strings = {}) {
        return C(252, {type, data, item, (slot << 8) | (operation << 12) | flags, count}, 0, std::move(strings));
    }
};

TEST_F(DbRowsTest, InsertAndRemoveFollowTheLimitAndTheNames) {
    Game_Database& v = VariableDatabase();
    // Inserting 2 before Ether: its name now finds data 3.
    Run({Rows(0, 0, 1, 0, 2), C(250, {0, 0, 0, W(kVar, 0, 1, 0, kDataName), V(1)}, 0, {"", "", "Ether", ""})});
    EXPECT_EQ(v.DataCount(0), 5);
    EXPECT_EQ(Var(1), 20);
    EXPECT_EQ(v.ReadNumber(0, 1, 0), 7) << "inserted data hold the defaults";
    // Removing it: the name is gone.
    Run({Rows(1, 0, 3, 0, 1), C(250, {0, 0, 0, W(kVar, 0, 1, 0, kDataName), V(2)}, 0, {"", "", "Ether", ""})});
    EXPECT_EQ(v.DataCount(0), 4);
    EXPECT_EQ(v.ReadNumber(0, 3, 0), 30);
    EXPECT_EQ(ErrorCount(), 1);
    // Inserting 5 at 2 into 9,998 data inserts 2; an absurd count stops at the limit.
    v.SetDataCount(0, 9998);
    SetVar(9, INT_MAX);
    Run({Rows(0, 0, 2, 0, 5), Rows(0, 0, 0, 0, V(9))});
    EXPECT_EQ(v.DataCount(0), 10000);
    // Removing 10 at 95 of 100 removes 5; a position past the end removes nothing.
    v.SetDataCount(0, 100);
    Run({Rows(1, 0, 95, 0, 10), Rows(1, 0, 500, 0, 10), Rows(1, 0, 0, 0, -3)});
    EXPECT_EQ(v.DataCount(0), 95);
}

TEST_F(DbRowsTest, CopyGrowsTheTypeAndRefusesWhatCannotBe) {
    Game_Database& v = VariableDatabase();
    v.SetDataCount(0, 10);
    ASSERT_TRUE(v.WriteNumber(0, 3, 0, 33));
    ASSERT_TRUE(v.WriteString(0, 3, 1, "three"));
    Run({Rows(2, 0, 50, 0, 3), Rows(2, 0, 1, 0, -4)});
    EXPECT_EQ(v.DataCount(0), 51);
    EXPECT_EQ(v.ReadNumber(0, 50, 0), 33);
    EXPECT_EQ(v.ReadString(0, 50, 1), "three");
    EXPECT_EQ(v.ReadNumber(0, 20, 0), 7) << "the data between are new";
    EXPECT_EQ(v.ReadNumber(0, 1, 0), 10) << "source -4 copies data 0";
    EXPECT_EQ(v.DataName(0, 50), "");
    EXPECT_EQ(ErrorCount(), 0);
    Run({Rows(2, 0, 10000, 0, 3), Rows(2, 0, 5, 0, 51), Rows(2, 7, 0, 0, 0)});
    EXPECT_EQ(ErrorCount(), 3);
    EXPECT_TRUE(LogHas(TranslateFormat("DBのデータコピーに失敗しました[タイプ %d /コピー先データ %d /コピー元データ %d]",
                                       {0, 10000, 3})));
    EXPECT_EQ(v.DataCount(0), 51);
}

TEST_F(DbRowsTest, SortByNumbersAndTexts) {
    Game_Database& v = VariableDatabase();
    v.SetDataCount(0, 5);
    const int hp[] = {5, -2, 9, 0, 3};
    const char* names[] = {"d", "b", "e", "a", "c"};
    for (int d = 0; d < 5; ++d) {
        ASSERT_TRUE(v.WriteNumber(0, d, 0, hp[d]));
        ASSERT_TRUE(v.WriteString(0, d, 1, names[d]));
    }
    // Ascending by HP over data 1..4; the item number counts with or without names.
    Run({Rows(3, 0, 1, 0, 4)});
    std::vector<int> got;
    for (int d = 0; d < 5; ++d) got.push_back(v.ReadNumber(0, d, 0));
    EXPECT_EQ(got, (std::vector<int>{5, -2, 0, 3, 9}));
    // Descending by the text item given as a number, then by name.
    Run({Rows(3, 0, 0, 1, 5, 1 << 20)});
    std::string texts;
    for (int d = 0; d < 5; ++d) texts += v.ReadString(0, d, 1);
    EXPECT_EQ(texts, "edcba");
    Run({Rows(3, 0, 0, 0, 5, kItemName, 0, {"", "", "", "HP"})});
    got.clear();
    for (int d = 0; d < 5; ++d) got.push_back(v.ReadNumber(0, d, 0));
    EXPECT_EQ(got, (std::vector<int>{-2, 0, 3, 5, 9}));
    // One datum, a position past the end, an unknown order: nothing changes.
    Run({Rows(3, 0, 0, 0, 1), Rows(3, 0, 9, 0, 5), Rows(3, 0, 0, 1, 5, 2 << 20)});
    std::vector<int> after;
    for (int d = 0; d < 5; ++d) after.push_back(v.ReadNumber(0, d, 0));
    EXPECT_EQ(after, got);
    EXPECT_EQ(ErrorCount(), 0);
}

// Insert and remove on a type the variable database lacks show the missing
// type's box (a count of 0 or less still does nothing) and change nothing.
TEST_F(DbRowsTest, InsertAndRemoveOnAMissingTypeSaySo) {
    const int types = VariableDatabase().TypeCount();
    Run({Rows(0, types, 0, 0, 2), Rows(1, types + 5, 0, 0, 1), Rows(0, types, 0, 0, 0)});
    EXPECT_EQ(ErrorCount(), 2);
    const std::string name = VariableDatabase().DisplayName();
    EXPECT_TRUE(LogHas(TranslateFormat("【%s】エラー：存在しないタイプ番号 %d を読みに行っています", {name, types})));
    EXPECT_TRUE(LogHas(TranslateFormat("【%s】エラー：存在しないタイプ番号 %d を読みに行っています", {name, types + 5})));
    EXPECT_EQ(VariableDatabase().TypeCount(), types);
    EXPECT_EQ(VariableDatabase().DataCount(0), 3);
}

TEST_F(DbRowsTest, RefusalsShowTheirBoxes) {
    SetVar(3, -1);
    Run({Rows(0, 0, 0, 0, 1, 0, kUser), Rows(0, V(3), V(3), 0, 1),
         Rows(0, 0, 0, 0, 1, kTypeName, 0, {"", "Nope", "", ""}),
         Rows(3, 0, 0, 0, 2, kItemName, 0, {"", "", "", "Nope"})});
    EXPECT_EQ(ErrorCount(), 5);
    EXPECT_TRUE(LogHas(Translate("DB操作：データの挿入/抜き取り　CDB以外のデータベース操作はできません")));
    EXPECT_TRUE(LogHas(TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {-1})));
    EXPECT_EQ(VariableDatabase().DataCount(0), 3);
    EXPECT_EQ(UserDatabase().DataCount(0), 3);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
