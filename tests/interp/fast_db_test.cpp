// The database command in prepared common events: which commands the pre-scan
// turns into the fast database codes, and what those codes do to cells and
// variables.
#include <climits>

#include "data/database.h"
#include "interp/command_list.h"
#include "interp_fixture.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Operation word of the database command: database slot (0 variable, 1 system,
// 2 user), operator, direction (0 write into the cell, 1 read into the variable).
int32_t DbWord(int slot, int op, int direction, int flags = 0) {
    return (slot << 8) | (op << 4) | (direction << 12) | flags;
}

class FastDbTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Type 0 "Items" of the user and the variable database: items 0 and 2
        // numeric (defaults 7 and 9), item 1 a string; three data.
        for (Game_Database* db : {&UserDatabase(), &VariableDatabase()}) {
            db->SetTypeCount(1);
            db->typeDefs[0].typeName = "Items";
            db->SetItemKinds(0, {1, 2, 1}, 3, {7, 0, 9});
            db->typeDefs[0].itemNames = {"Heal", "Label", "Price"};
            db->typeDefs[0].itemDefaults = {7, 0, 9};
            db->SetDataCount(0, 3);
            for (int d = 0; d < 3; ++d) {
                ASSERT_TRUE(db->WriteNumber(0, d, 0, 10 * (d + 1)));
                ASSERT_TRUE(db->WriteNumber(0, d, 2, 100 * (d + 1)));
            }
        }
        IndexDatabases();
    }
    // Puts `list` into common event 0, pre-scans and runs it for one frame.
    Data_EventCommand Prepare(std::vector<Data_EventCommand> list) {
        list.push_back(End());
        CommonEventTable().records[0].commands = list;
        OptimizeCommonEvents();
        return CommonEventTable().records[0].commands[0];
    }
    void Run() {
        Game_Interpreter in;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        Frame(in);
    }
    int Cell(Game_Database& db, int data, int item) {
        int32_t* p = db.NumberCellPointer(0, data, item);
        return p ? *p : INT_MIN;
    }
};

TEST_F(FastDbTest, PrescanPreparesNumericCellReadsAndWrites) {
    struct Case {
        const char* what;
        std::vector<int32_t> args;
        std::vector<std::string> strings;
        int32_t code;  // expected code after the pre-scan
    };
    const std::vector<Case> cases = {
        {"user write", {0, 1, 2, DbWord(2, 0, 0), V(5)}, {}, 250100},
        {"user read", {0, 1, 0, DbWord(2, 1, 1), V(5)}, {}, 250101},
        {"variable read, data from a variable", {0, V(3), 0, DbWord(0, 0, 1), V(5)}, {}, 250101},
        {"string item", {0, 1, 1, DbWord(2, 0, 1), V(5)}, {}, 250},
        {"missing item", {0, 1, 3, DbWord(2, 0, 1), V(5)}, {}, 250},
        {"missing type", {4, 1, 0, DbWord(2, 0, 1), V(5)}, {}, 250},
        {"direction 2", {0, 1, 0, DbWord(2, 0, 2), V(5)}, {}, 250},
        {"low nibble set", {0, 1, 0, DbWord(2, 0, 1, 1), V(5)}, {}, 250},
        {"negative data", {0, -1, 0, DbWord(2, 0, 1), V(5)}, {}, 250},
        {"database slot 3", {0, 1, 0, DbWord(3, 0, 1), V(5)}, {}, 250},
        {"string variable target", {0, 1, 0, DbWord(2, 0, 1), 3000000}, {}, 250},
        {"too few arguments", {0, 1, 0, DbWord(2, 0, 1)}, {}, 250},
        {"type named", {99, 1, 2, DbWord(2, 0, 1, 0x10000), V(5)}, {"", "Items"}, 250101},
        {"type and item named", {99, 1, 99, DbWord(2, 0, 1, 0x50000), V(5)}, {"", "Items", "", "Price"}, 250101},
        {"item name unknown", {99, 1, 99, DbWord(2, 0, 1, 0x50000), V(5)}, {"", "Items", "", "Cost"}, 250},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Data_EventCommand& c = Prepare({C(250, k.args, 0, k.strings)});
        EXPECT_EQ(c.Code(), k.code);
        if (k.code != 250) {
            ASSERT_EQ(c.jumpData.size(), 5u);
            EXPECT_EQ(c.jumpData[0], 1);
            EXPECT_EQ(c.operands.size(), 4u);
            EXPECT_EQ(c.args[1], 0) << "a type name becomes its number for good";
        } else {
            EXPECT_TRUE(c.jumpData.empty());
        }
    }
    // The item's column among the numeric items, the operator, the direction,
    // and whether the data lies inside a fixed database.
    const Data_EventCommand& w = Prepare({C(250, {0, 1, 2, DbWord(2, 3, 0), V(5)})});
    EXPECT_EQ(w.jumpData, (std::vector<int32_t>{1, 1, 3, 0, 1}));
    const Data_EventCommand& r = Prepare({C(250, {0, 5, 0, DbWord(0, 0, 1), V(5)})});
    EXPECT_EQ(r.jumpData, (std::vector<int32_t>{1, 0, 0, 1, 0}));
    // A second pre-scan starts from the base code and gives the same result.
    std::vector<Data_EventCommand> once = CommonEventTable().records[0].commands;
    OptimizeCommonEvents();
    EXPECT_EQ(CommonEventTable().records[0].commands[0].jumpData, once[0].jumpData);
    EXPECT_EQ(CommonEventTable().records[0].commands[0].Code(), 250101);
}

TEST_F(FastDbTest, WriteOperatorsOnTheCell) {
    struct Case { int op; int32_t old, v, expected; };
    for (Case k : {Case{0, 5, -3, -3}, Case{1, 5, 3, 8}, Case{2, 5, 3, 2}, Case{3, 5, -3, -15},
                   Case{4, 7, 2, 3}, Case{4, 7, 0, 7}, Case{4, INT_MIN, -1, INT_MIN}, Case{5, -7, 3, -1},
                   Case{5, 7, 0, 1}, Case{5, INT_MIN, -1, 0}, Case{6, 3, -5, 3}, Case{7, 3, -5, -5},
                   Case{8, 3, 4, 3}, Case{1, INT_MAX, 1, INT_MIN}}) {
        SCOPED_TRACE(testing::Message() << "op " << k.op << " old " << k.old << " v " << k.v);
        ASSERT_TRUE(UserDatabase().WriteNumber(0, 1, 2, k.old));
        SetVar(5, k.v);
        ASSERT_EQ(Prepare({C(250, {0, 1, 2, DbWord(2, k.op, 0), V(5)})}).Code(), 250100);
        Run();
        EXPECT_EQ(Cell(UserDatabase(), 1, 2), k.expected);
        EXPECT_EQ(Cell(UserDatabase(), 1, 0), 20) << "other items unchanged";
    }
}

TEST_F(FastDbTest, ReadOperatorsIntoTheVariable) {
    struct Case { int op; int32_t target, cell, expected; };
    for (Case k : {Case{0, 1, 30, 30}, Case{1, 1, 30, 31}, Case{2, 1, 30, -29}, Case{3, 2, 30, 60},
                   Case{4, 61, 30, 2}, Case{4, 61, 0, 61}, Case{5, 61, 0, 1}, Case{6, 1, 30, 30},
                   Case{7, 1, 30, 1}, Case{9, 1, 30, 1}}) {
        SCOPED_TRACE(testing::Message() << "op " << k.op);
        ASSERT_TRUE(UserDatabase().WriteNumber(0, 2, 0, k.cell));
        SetVar(5, k.target);
        ASSERT_EQ(Prepare({C(250, {0, 2, 0, DbWord(2, k.op, 1), V(5)})}).Code(), 250101);
        Run();
        EXPECT_EQ(Var(5), k.expected);
    }
}

TEST_F(FastDbTest, DataOutsideTheTypeGrowsOnWriteAndReadsTheDefault) {
    // Data number from V3 = 6: the variable database's type holds 3 data.
    SetVar(3, 6);
    SetVar(5, 44);
    Prepare({C(250, {0, V(3), 2, DbWord(0, 0, 1), V(5)}),   // read the default 9
             C(121, {V(6), V(5), 0, Op(0, 0)}),
             C(250, {0, V(3), 2, DbWord(0, 1, 0), V(5)}),   // grow, then += 9
             C(250, {0, V(3), 2, DbWord(0, 0, 1), V(7)})}); // read it back
    Run();
    EXPECT_EQ(Var(6), 9);
    EXPECT_EQ(VariableDatabase().DataCount(0), 7);
    EXPECT_EQ(Cell(VariableDatabase(), 6, 2), 18) << "a new data starts at the item default";
    EXPECT_EQ(Var(7), 18);
    // Past the per-type limit nothing grows and nothing is written.
    SetVar(3, kDbMaxDataPerType + 5);
    Run();
    EXPECT_EQ(VariableDatabase().DataCount(0), 7);
    EXPECT_EQ(Var(6), 9);
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(FastDbTest, NegativeDataNumberShowsOneBoxAndChangesNothing) {
    SetVar(3, -4);
    SetVar(5, 77);
    Prepare({C(250, {0, V(3), 0, DbWord(2, 0, 0), V(5)}), C(250, {0, V(3), 0, DbWord(2, 0, 1), V(6)}),
             C(121, {V(8), 1, 0, Op(0, 0)})});
    Run();
    EXPECT_EQ(ErrorCount(), 2);
    EXPECT_NE(ErrorLog().find("-4"), std::string::npos);
    EXPECT_EQ(Var(6), 0);
    EXPECT_EQ(Var(8), 1) << "the run goes on";
    for (int d = 0; d < 3; ++d) EXPECT_EQ(Cell(UserDatabase(), d, 0), 10 * (d + 1));
    EXPECT_EQ(UserDatabase().DataCount(0), 3);
}

TEST_F(FastDbTest, ReplacedDatabaseIsReachedByIndexNotByOldStorage) {
    ASSERT_EQ(Prepare({C(250, {0, 1, 0, DbWord(0, 0, 1), V(5)})}).Code(), 250101);
    // The database is rebuilt after the pre-scan (as a load does).
    VariableDatabase() = Game_Database();
    VariableDatabase().SetTypeCount(1);
    VariableDatabase().SetItemKinds(0, {1}, 1, {0});
    VariableDatabase().SetDataCount(0, 2);
    ASSERT_TRUE(VariableDatabase().WriteNumber(0, 1, 0, 123));
    Run();
    EXPECT_EQ(Var(5), 123);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
