// The variable store: address decoding at every range boundary, growth,
// refusals with their error texts, the classifier and the cell resolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "variables_fixture.h"

namespace ZELK_TEST_FILE {

namespace {

using varstest::VarsFixture;

// Checks how the variable store turns one integer address into a literal, a table cell, a string,
// a self variable or a character field, and what it does when the address has no such place. Most
// tests write through SetNumber or SetString, then read back through the getters or look straight
// at the containers. Refusals are checked through the fixture's error list, which grows with each
// report, so tests clear it between steps. One test drives the block container for map self
// variables directly, against a simple model.
class VariablesTest : public VarsFixture {};

TEST_F(VariablesTest, LiteralsReadThemselvesAndIgnoreStores) {
    // Numbers below the variable ranges stand for themselves, negative ones included, so a store
    // to them has nowhere to go and must leave no trace or error. As strings they give the error
    // text.
    for (int id : {-5, 0, 5, 999999, INT_MIN}) {
        EXPECT_EQ(vars().GetNumber(id), id);
        vars().SetNumber(id, 77);
        EXPECT_EQ(vars().GetNumber(id), id);
        EXPECT_EQ(vars().GetString(id), "<<ERROR>>");
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(VariablesTest, NumberAddressTableAtRangeBoundaries) {
    // address, GetNumber result, expected error count after the read
    struct Case {
        int id;
        int value;
        int errors;
    };
    // There are three outcomes: a silent 0, a 0 with one error (1500000 to 1599999), and -1 with
    // one error (3000000 to 3999999, which hold strings). Both ends of a refused range are listed,
    // so a boundary moved by one shows up.
    const Case cases[] = {
        {1499999, 0, 0},  {1500000, 0, 1},   {1599999, 0, 1},  {1600000, 0, 0},  {1999999, 0, 0},
        {2000000, 0, 0},  {2999999, 0, 0},   {3000000, -1, 1}, {3999999, -1, 1}, {4000000, 0, 0},
        {7999999, 0, 0},  {8000000, 0, 0},   {9190000, 0, 0},  {9899999, 0, 0},  {9900000, 0, 0},
        {9999999, 0, 0},  {10000000, 0, 0},  {14999999, 0, 0}, {16000000, 0, 0}, {999999999, 0, 0},
        {1200000000, 0, 0}, {1400000000, 0, 0}, {INT_MAX, 0, 0},
    };
    for (const Case& c : cases) {
        errors.clear();
        EXPECT_EQ(vars().GetNumber(c.id), c.value) << c.id;
        EXPECT_EQ(static_cast<int>(errors.size()), c.errors) << c.id;
    }
}

TEST_F(VariablesTest, RefusedAndMisdirectedAccessesReportTheirTexts) {
    vars().GetNumber(1500000);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][0], Translate("読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"));
    errors.clear();

    EXPECT_EQ(vars().GetString(1550000), "<<ERROR>>");
    ASSERT_EQ(errors.size(), 1u);
    errors.clear();

    vars().SetString(1500001, "x");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][0], Translate("格納先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数指定]です､格納できません"));
    errors.clear();

    vars().SetNumber(1500001, 3);  // number stores there are silent
    EXPECT_TRUE(errors.empty());

    EXPECT_EQ(vars().GetNumber(3000000), -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][0], TranslateFormat("「変数」呼び出し時の呼び出しIDが不適切です => ID %d", {3000000}));
    errors.clear();

    // Reading these two addresses gives a silent 0, but a number store to either is reported, once
    // for each store.
    vars().SetNumber(1200000000, 9);
    vars().SetNumber(1400000000, 9);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0][0], TranslateFormat("格納先 %d 代入値 %d  変数処理:エラー、代入できません", {1200000000, 9}));
    errors.clear();

    // String stores into places that hold no string.
    for (int id : {5, 1000000, 1600000, 2000000, 4000000, 8000000, 9000000, 9190000, 10000000, 16000000,
                   1200000000, 1400000000}) {
        errors.clear();
        vars().SetString(id, "abc");
        ASSERT_EQ(errors.size(), 1u) << id;
        EXPECT_EQ(errors[0][0],
                  TranslateFormat("格納先 %d 代入値「%s」  文字列操作：「文字列」を格納すべき場所に「変数」を代入しようとしました",
                                  {id, "abc"}))
            << id;
    }
}

TEST_F(VariablesTest, MapSelfVariablesGrowAndAlias) {
    map.mapId = 3;
    // The address splits into event and slot: 1000123 less 1000000 is 123, so event 12, slot 3, on
    // the current map 3. Hence at least 4 maps, 13 events and 4 slots after the store.
    vars().SetNumber(1000123, 42);
    ASSERT_GE(vars().mapSelfValues.size(), 4u);
    EXPECT_EQ(vars().mapSelfValues[3].size(), 13u);
    EXPECT_EQ(vars().mapSelfValues[3].Slots(12).size(), 4u);
    // The address 100000 higher reaches the same cell, so the value stored through one is read
    // through the other.
    EXPECT_EQ(vars().GetNumber(1100123), 42);
    EXPECT_EQ(vars().GetNumber(1000124), 0);  // absent slot

    // A one-shot map id replaces the current map for a single access and then falls back to -1,
    // which is why the next read finds map 3's value again.
    vars().oneShotMapId = 7;
    EXPECT_EQ(vars().GetNumber(1000123), 0);  // map 7 has nothing
    EXPECT_EQ(vars().oneShotMapId, -1);
    EXPECT_EQ(vars().GetNumber(1000123), 42);

    // Any number access below the database ranges spends the one-shot map id.
    vars().oneShotMapId = 7;
    vars().GetNumber(5);
    EXPECT_EQ(vars().oneShotMapId, -1);
    // Database addresses and string reads leave it alone; string stores spend it.
    vars().oneShotMapId = 7;
    vars().GetNumber(1000000000);
    vars().GetString(3000000);
    EXPECT_EQ(vars().oneShotMapId, 7);
    vars().SetString(3000000, "x");
    EXPECT_EQ(vars().oneShotMapId, -1);

    map.mapId = -1;  // no map: reads 0, stores nothing
    vars().SetNumber(1000005, 9);
    EXPECT_EQ(vars().GetNumber(1000005), 0);
}

// The self variables kept in blocks of events behave as a list of events each
// with its own slots: stores in any order (a new event before others, slots
// added to an event in the middle of a block), events emptied, the list cut
// inside a block and past it, empty events at the end dropped, copies.
TEST_F(VariablesTest, MapSelfVariablesInBlocksActAsOneListPerEvent) {
    MapSelfVariables m;
    // The model keeps a slot list for each event that was stored to. The size is kept apart from
    // it, because the list may be longer than its last event with slots, as after Resize(9000).
    std::map<size_t, std::vector<int>> model;
    size_t modelSize = 0;
    // Compares both ways of reading, Slots and Cell, for every event and slot up to the
    // container's limits, so a cell reachable beyond an event's slots is caught too. A failing
    // ASSERT leaves only this lambda, and the step name tells which call it was.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(m.size(), modelSize);
        for (size_t e = 0; e < MapSelfVariables::kMaxEvents; ++e) {
            const auto it = model.find(e);
            const std::vector<int> want = it == model.end() || e >= modelSize ? std::vector<int>() : it->second;
            const std::span<const int> got = m.Slots(e);
            ASSERT_EQ(std::vector<int>(got.begin(), got.end()), want) << "event " << e;
            for (size_t k = 0; k < MapSelfVariables::kMaxSlots; ++k) {
                int* cell = m.Cell(e, k);
                ASSERT_EQ(cell != nullptr, k < want.size()) << "event " << e << " slot " << k;
                if (cell) {
                    ASSERT_EQ(*cell, want[k]);
                }
            }
        }
    };
    // Grow must give slots up to the one stored, with the newly added ones at 0, because the model
    // fills its gaps with 0 as well.
    auto store = [&](size_t e, size_t slot, int value) {
        m.Grow(e, slot + 1)[slot] = value;
        auto& v = model[e];
        if (v.size() < slot + 1) v.resize(slot + 1, 0);
        v[slot] = value;
        modelSize = std::max(modelSize, e + 1);
    };
    // Backwards and across blocks, slots growing in the middle of a block.
    uint32_t x = 7;
    for (int i = 0; i < 3000; ++i) {
        // A fixed seed gives the same stores on each run. The first x is 3429651764, so x >> 8 is
        // 13397077, whose remainder by 9999 is 8416, and the store goes to event 8416, slot 0.
        // Remainders below 600 are mapped into events 1 to 600, which keeps event 0 untouched.
        x = x * 1103515245u + 12345u;
        const size_t e = (x >> 8) % 9999 < 600 ? 600 - (x >> 8) % 600 : (x >> 8) % 9999;
        store(e, (x >> 20) % 10, static_cast<int>(x));
    }
    check("stores");
    // Events emptied: their slots go; a block left without slots keeps nothing.
    for (size_t e = 256; e < 512; ++e) {
        m.Assign(e, 0);
        model.erase(e);
    }
    // Assign replaces the slots instead of growing them: event 3 must end with exactly two zeros,
    // whatever the random stores left there.
    m.Assign(3, 2);
    model[3] = {0, 0};
    check("emptied");
    const MapSelfVariables copy = m;
    EXPECT_TRUE(copy == m);
    // Cut inside a block, then past the last block that holds slots.
    m.Resize(700);
    modelSize = 700;
    for (auto it = model.begin(); it != model.end();) it = it->first >= 700 ? model.erase(it) : std::next(it);
    check("cut");
    EXPECT_FALSE(copy == m);
    m.Resize(9000);
    modelSize = 9000;
    check("grown");
    m.TrimEmptyEnd();
    // After trimming, the size must be one more than the last event that still has slots. An entry
    // present in the model but without slots does not count, so the loop steps back over it.
    modelSize = model.empty() ? 0 : model.rbegin()->first + 1;
    while (modelSize > 0 && model.count(modelSize - 1) && model[modelSize - 1].empty()) --modelSize;
    check("trimmed");
    for (size_t e = 0; e < 700; ++e) m.Assign(e, 0);
    m.TrimEmptyEnd();
    EXPECT_TRUE(m.empty());
}


TEST_F(VariablesTest, TablesNeverGrowAndReportTheSizeNeeded) {
    vars().variableTables[0].assign(100, 0);
    vars().variableTables[3].assign(5, 0);
    int* cell = vars().NumberPointer(2000050, -1);
    ASSERT_NE(cell, nullptr);

    vars().SetNumber(2000099, 11);
    EXPECT_EQ(vars().GetNumber(2000099), 11);
    EXPECT_TRUE(errors.empty());

    // Index 100 is one past a table of 100, so the text asks for 101. The store is dropped and the
    // table keeps its size.
    vars().SetNumber(2000100, 12);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][0], EventLocationText());  // the location comes first
    EXPECT_EQ(errors[0][1],
              TranslateFormat("エラー：以下の変数の保存領域が確保されていません、通常変数のサイズを%d個に増やしてください", {101}));
    EXPECT_EQ(errors[0][2], "2000100");
    EXPECT_EQ(vars().variableTables[0].size(), 100u);
    errors.clear();

    // 2300007 less 2000000 is 300007: table 3, index 7. That table has 5 cells, so the size asked
    // for is 8.
    vars().SetNumber(2300007, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][1],
              TranslateFormat("エラー：以下の変数の保存領域が確保されていません、予備変数%dのサイズを%d個に増やしてください", {3, 8}));
    errors.clear();

    // Unlike a store, a read past the end of a table is silent and gives 0.
    EXPECT_EQ(vars().GetNumber(2000100), 0);
    EXPECT_TRUE(errors.empty());

    // Pointers taken before stores still point at the cell.
    vars().SetNumber(2000050, 5);
    EXPECT_EQ(*cell, 5);
}

TEST_F(VariablesTest, StoresWrapNothingAndKeepTheExactValue) {
    vars().variableTables[0].assign(3, 0);
    vars().SetNumber(2000000, INT_MIN);
    vars().SetNumber(2000001, INT_MAX);
    EXPECT_EQ(vars().GetNumber(2000000), INT_MIN);
    EXPECT_EQ(vars().GetNumber(2000001), INT_MAX);
    // Tile positions are stored doubled, wrapping instead of overflowing.
    vars().SetNumber(9180000, INT_MAX);
    // Doubling INT_MAX as unsigned gives 4294967294, which is -2 as an int. Signed doubling would
    // be undefined behaviour.
    EXPECT_EQ(map.player.hx, static_cast<int>(static_cast<uint32_t>(INT_MAX) * 2u));
}

TEST_F(VariablesTest, StringVariables) {
    vars().SetString(3000010, "hello");
    // Strings grow on demand, unlike the number tables: index 10 needs 11 entries. Reads past the
    // end give an empty text and no error.
    EXPECT_EQ(vars().stringVariables.size(), 11u);
    EXPECT_EQ(vars().GetString(3000010), "hello");
    EXPECT_EQ(vars().GetString(3000011), "");
    EXPECT_EQ(vars().GetString(3999999), "");
    vars().SetNumber(3000010, 4);  // number stores to strings do nothing
    EXPECT_EQ(vars().GetString(3000010), "hello");
    EXPECT_TRUE(errors.empty());
}

TEST_F(VariablesTest, RandomRange) {
    for (int i = 0; i < 50; ++i) {
        // The digits after 8000000 are the upper bound, inclusive: bound 0 can only give 0, and
        // 8000099 gives 0 to 99.
        EXPECT_EQ(vars().GetNumber(8000000), 0);
        int v = vars().GetNumber(8000099);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 99);
    }
}

TEST_F(VariablesTest, CommonEventSelfVariables) {
    // 10 common events (fixture).
    vars().SetNumber(15000105, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][0], Translate("整数をコモンセルフの文字列域に代入しようとしました"));
    EXPECT_EQ(errors[0][2], "15000105");
    errors.clear();

    vars().SetNumber(15000110, 8);
    EXPECT_EQ(vars().GetNumber(15000110), 8);
    EXPECT_EQ(vars().commonSelfNumbers[1][10], 8);

    vars().SetString(15000110, "x");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][0], Translate("文字列をコモンセルフの整数域に代入しようとしました"));
    EXPECT_EQ(errors[0][2], TranslateFormat("格納先 %d", {15000110}));
    errors.clear();

    // The string side grows even past the ten common events: 15999905 is event 9999, slot 5, so
    // 10000 entries are needed. The number side does not grow this way.
    vars().SetString(15999905, "far");
    EXPECT_EQ(vars().commonSelfStrings.size(), 10000u);
    EXPECT_EQ(vars().GetString(15999905), "far");
    vars().SetNumber(15999900, 3);  // beyond the common events: nothing
    EXPECT_EQ(vars().GetNumber(15999900), 0);
    EXPECT_EQ(vars().GetNumber(15000105), 0);  // string slot read as number
    EXPECT_EQ(vars().GetString(15000106), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(VariablesTest, Classifier) {
    // The answer rests on the address alone. For common events the slot decides (1600004 is a
    // number, 1600005 a string), and for characters the last digit does: 9 is the graphic name, so
    // 9100008 is a number and 9100009 is not.
    const std::map<int, bool> cases = {
        {-1, true},        {999999, true},     {1600004, true},     {1600005, false},   {1600007, false},
        {1600009, false},  {1600010, true},    {2999999, true},     {3000000, false},   {3999999, false},
        {4000000, true},   {9100009, false},   {9100008, true},     {9180009, false},   {9199999, false},
        {9200009, true},   {9900000, false},   {9999999, false},    {15000005, false},  {15000010, true},
        {15999909, false}, {1000000000, false}, {1200000000, true}, {1400000000, true},
    };
    for (const auto& [id, number] : cases) EXPECT_EQ(IsNumberVariable(id), number) << id;
}

TEST_F(VariablesTest, NumberPointer) {
    vars().variableTables[0].assign(10, 0);
    EXPECT_EQ(vars().NumberPointer(2000005, -1), &vars().variableTables[0][5]);
    EXPECT_EQ(vars().NumberPointer(2000010, -1), nullptr);
    EXPECT_EQ(vars().NumberPointer(1600003, -1), nullptr);
    // The second argument names the common event for addresses from 1600000; with -1 there is
    // none, and the result is null. Addresses from 15000000 carry their own event, so 15000210
    // reaches event 2 although 0 is passed.
    EXPECT_EQ(vars().NumberPointer(1600003, 2), &vars().commonSelfNumbers[2][3]);
    EXPECT_EQ(vars().NumberPointer(1600005, 2), nullptr);
    EXPECT_EQ(vars().NumberPointer(15000210, 0), &vars().commonSelfNumbers[2][10]);
    EXPECT_EQ(vars().NumberPointer(15000206, 0), nullptr);
    EXPECT_EQ(vars().NumberPointer(15999910, 0), nullptr);
    EXPECT_EQ(vars().NumberPointer(1000000, 0), nullptr);
    EXPECT_EQ(vars().NumberPointer(3000000, 0), nullptr);
}

TEST_F(VariablesTest, CharacterFieldsAndDirectionAdjustment) {
    map.player.hx = 7;
    map.player.hy = -3;
    EXPECT_EQ(vars().GetNumber(9180000), 3);
    // Half tiles are divided by two: 7 gives 3, and -3 gives -1 where rounding down would give -2.
    EXPECT_EQ(vars().GetNumber(9180001), -1);  // truncated toward zero
    EXPECT_EQ(vars().GetNumber(9180002), 7);
    // The tens digit selects the party member. The fake map has member 0 only, and a missing
    // member reads as -1, while a missing map event reads as 0.
    EXPECT_EQ(vars().GetNumber(9180010), -1);  // no follower 1
    EXPECT_EQ(vars().GetNumber(9100050), 0);   // no event 5

    // direction written, eight-direction flag, expected on party / on event
    struct Case {
        int value;
        bool eight;
        int party;
        int event;
    };
    // Without the flag a diagonal is turned into a straight direction, and the party differs from
    // events: 7 becomes 8 for the player but 2 for the event. With the flag the value is held
    // within 1 to 9, so 12 becomes 9 and -3 becomes 1. In both modes 5 becomes 2.
    const Case cases[] = {
        {7, false, 8, 2}, {9, false, 8, 2}, {1, false, 2, 2}, {3, false, 2, 2}, {5, false, 2, 2},
        {5, true, 2, 2},  {12, true, 9, 9}, {-3, true, 1, 1}, {4, false, 4, 4}, {8, false, 8, 8},
    };
    for (const Case& c : cases) {
        map.player.eight = c.eight;
        map.event.eight = c.eight;
        vars().SetNumber(9180006, c.value);
        vars().SetNumber(9100016, c.value);
        EXPECT_EQ(map.player.dir, c.party) << c.value << " eight " << c.eight;
        EXPECT_EQ(map.event.dir, c.event) << c.value << " eight " << c.eight;
    }

    // Field 5 of the player also writes the game state's option value.
    vars().SetNumber(9180005, 300);
    // The character keeps just the low byte, 44, while the game state keeps the full 300.
    EXPECT_EQ(map.player.option, 300 & 0xFF);
    EXPECT_EQ(LiveGameState().playerOption, 300);

    // Pixel offsets move by the difference.
    map.player.px = 3;
    // The fake adds whatever it is told to move by, so ending at 10 from 3 shows that 7 was
    // passed; passing 10 would give 13.
    vars().SetNumber(9180007, 10);
    EXPECT_EQ(map.player.px, 10);

    // Field 9: the graphic name; the event is refreshed first.
    int refreshes = map.event.refreshes;
    vars().SetString(9100019, "chara/a.png");
    EXPECT_EQ(map.event.graphic, "chara/a.png");
    EXPECT_EQ(map.event.refreshes, refreshes + 1);
    EXPECT_EQ(vars().GetString(9100019), "chara/a.png");
    EXPECT_EQ(vars().GetString(9100018), "<<ERROR>>");
    EXPECT_EQ(vars().GetString(9100059), "<<ERROR>>");
}

TEST_F(VariablesTest, ResetKeepsDeferredIdsAndSizesCommonEvents) {
    // Deferred ids are the one thing set here that must survive Reset; the strings go, and the
    // tables are rebuilt at their starting sizes.
    vars().deferredIds[3000001] = 1;
    vars().stringVariables.assign(3, "x");
    vars().Reset();
    EXPECT_EQ(vars().deferredIds.size(), 1u);
    EXPECT_TRUE(vars().stringVariables.empty());
    EXPECT_EQ(vars().variableTables.size(), 10u);
    ASSERT_EQ(vars().commonSelfNumbers.size(), 10u);
    EXPECT_EQ(vars().commonSelfNumbers[9].size(), 100u);
    EXPECT_EQ(vars().commonSelfStrings[9].size(), 5u);
}

TEST_F(VariablesTest, AssignmentKeepsEqualSizedStorageInPlace) {
    vars().variableTables[0].assign(10, 0);
    int* cell = vars().NumberPointer(2000004, -1);
    int* ceCell = vars().NumberPointer(15000004, 0);
    ASSERT_NE(ceCell, nullptr);
    Game_Variables copy = vars();
    copy.variableTables[0][4] = 99;
    copy.commonSelfNumbers[0][4] = 98;
    // Callers may hold pointers into the store, so assigning one of equal size must write into the
    // existing vectors. The copy has separate storage, and the changed values 99 and 98 reach the
    // old cells only through this assignment.
    vars() = copy;
    EXPECT_EQ(vars().NumberPointer(2000004, -1), cell);
    EXPECT_EQ(*cell, 99);
    EXPECT_EQ(*ceCell, 98);
}

TEST_F(VariablesTest, ValWatchLinesForNumberAndStringStores) {
    std::vector<std::string> lines;
    // The sink lambda captures nothing. It can use this pointer because a static local needs no
    // capture.
    static std::vector<std::string>* sink = nullptr;
    sink = &lines;
    ValWatchSink = [](const std::string& line) { sink->push_back(line); };
    ValWatchList = {3000002, 2000001};
    vars().variableTables[0].assign(5, 0);
    vars().SetNumber(2000001, 17);
    vars().SetString(3000002, "abc");
    vars().SetNumber(2000002, 1);  // not watched
    // The sink and the list are global and would outlive the test, so they are cleared before the
    // first ASSERT that could end it early. Otherwise a later store could write into a vector that
    // is gone.
    ValWatchSink = nullptr;
    ValWatchList.clear();
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 finds the text only at the very start, so a result of 0
    // means the line begins with it.
    EXPECT_EQ(lines[0].rfind(TranslateFormat("# ValWatch=>  %d = %s", {2000001, "17"}), 0), 0u);
    EXPECT_NE(lines[0].find(" -->["), std::string::npos);
    EXPECT_NE(lines[1].find("3000002 = abc"), std::string::npos);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
