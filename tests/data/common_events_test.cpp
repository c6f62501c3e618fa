// Common-event records: start conditions, defaults and the record layout.
#include <gtest/gtest.h>

#include "data/common_events.h"

namespace ZELK_TEST_FILE {

// The start condition packs two values into one byte: the comparison in the upper four bits and
// the start kind in the lower ones. Operator 6 with kind 2 is 0x62.
TEST(CommonEvents, StartConditionComparisons) {
    struct Case {
        int op;
        int32_t value, c;
        bool holds;
    };
    // Operators 0 to 5 behave as >, >=, ==, <=, < and !=. Operator 6 fits a bit test: 7 & 5 is 5
    // and holds, 6 & 5 is 4 and does not. 7 and 15 fail even for equal values.
    const Case cases[] = {
        {0, 6, 5, true},  {0, 5, 5, false}, {1, 5, 5, true},  {2, 5, 5, true},  {2, 4, 5, false},
        {3, 5, 5, true},  {4, 5, 5, false}, {5, 4, 5, true},  {6, 7, 5, true},  {6, 6, 5, false},
        {7, 5, 5, false}, {15, 5, 5, false},
    };
    for (const auto& c : cases) {
        Data_CommonEvent e;
        e.startCondition = static_cast<uint8_t>((c.op << 4) | 2);
        e.conditionValue = c.c;
        EXPECT_EQ(e.ConditionHolds(c.value), c.holds) << c.op << " " << c.value;
        EXPECT_EQ(e.StartKind(), 2);
    }
}

TEST(CommonEvents, DefaultsAndRecordRoundTrip) {
    Data_CommonEvent e;
    EXPECT_EQ(e.startCondition, 0x20);
    EXPECT_EQ(e.conditionVar, 2000000);
    EXPECT_EQ(e.returnSlot, -1);
    ASSERT_EQ(e.commands.size(), 1u);

    // These values differ from the defaults, so a field lost on the way would show.
    e.name = "Calc";
    e.startCondition = 0x13;
    e.conditionVar = 1600003;
    e.conditionValue = -4;
    e.heldByte1 = 7;
    e.returnSlot = 99;
    e.memo = "m";
    std::vector<Data_EventCommand> commands(2);
    commands[0].args = {121, 1, 2, 3, 4};
    commands[0].strings = {"a", "b"};
    e.commands = commands;
    for (bool extra : {false, true}) {
        DataFileWriter w;
        e.Write(w, extra);
        DataFileStream s;
        s.Assign(w.bytes);
        s.utf8Strings = 1;
        // Must match the flag given to Write, since the reader is told the layout here.
        s.extraCommandBytes = extra ? 1 : 0;
        Data_CommonEvent back;
        ASSERT_TRUE(back.Read(s));
        // Reading must use up exactly what was written, in both layouts.
        EXPECT_TRUE(s.AtEnd());
        EXPECT_EQ(back.name, "Calc");
        EXPECT_EQ(back.startCondition, 0x13);
        EXPECT_EQ(back.conditionVar, 1600003);
        EXPECT_EQ(back.conditionValue, -4);
        EXPECT_EQ(back.heldByte1, 7);
        EXPECT_EQ(back.returnSlot, 99);
        EXPECT_EQ(back.memo, "m");
        // The list is replaced, not prefixed by the reset's default command.
        ASSERT_EQ(back.commands.size(), 2u);
        EXPECT_EQ(back.commands[0].strings, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(back.commands[1].Code(), kEndOfListCode);
    }
}

// Callers may hold a pointer to a record across Resize, so growing must not move existing records.
// New ones get their index as id.
TEST(CommonEvents, TableRecordsStayPutWhileTheTableGrows) {
    Data_CommonEventTable t;
    t.Resize(3);
    const Data_CommonEvent* first = &t.records[0];
    t.Resize(5000);
    EXPECT_EQ(first, &t.records[0]);
    EXPECT_EQ(t.records[4999].id, 4999);
}

}  // namespace ZELK_TEST_FILE
