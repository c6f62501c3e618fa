// The headless state dump: valid JSON holding the values of the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/state_dump.h"
#include "data/variables_fixture.h"
#include "data/xy_arrays.h"
#include "support/memory_limit.h"

namespace ZELK_TEST_FILE {

namespace {

// Checks the JSON state dump through its three ways out: a file, a whole string, and pieces handed
// to a sink. The tests fill the fixture's variables and map, the live XY arrays or a database
// source, then parse the text or watch the pieces pass. The database source and the XY arrays are
// set through global access, so TearDown removes the source and the tests that fill the arrays
// clear them again.
class StateDumpTest : public varstest::VarsFixture {
protected:
    void TearDown() override {
        SetDumpDatabaseSource(nullptr);
        VarsFixture::TearDown();
    }
};

TEST_F(StateDumpTest, DumpParsesAndHoldsTheValues) {
    // The tables get their size before the numbers are set. 2000001 is entry 1 of table 0, and
    // 2200000 is entry 0 of table 2.
    vars().variableTables[0].assign(3, 0);
    vars().variableTables[2].assign(1, 0);
    vars().SetNumber(2000001, -7);
    vars().SetNumber(2200000, 5);
    vars().SetString(3000001, "quote \" back\\slash\nline \xff");
    map.mapId = 4;
    map.width = 20;
    map.height = 15;
    map.player.hx = 10;
    map.player.hy = 6;
    // Only kind 1 delivers a cell, so the dump must show it under "variable" and leave "user" an
    // empty list.
    SetDumpDatabaseSource([](int kind, std::vector<DumpDbCell>* cells) {
        if (kind == 1) cells->push_back(DumpDbCell{2, 3, 4, true, 0, "cell"});
    });

    std::string path = ::testing::TempDir() + "state_dump_test.json";
    ASSERT_TRUE(WriteStateDump(path));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json j = nlohmann::json::parse(text.str());
    std::remove(path.c_str());

    EXPECT_EQ(j["normalVariables"], nlohmann::json({0, -7, 0}));
    // Table 0 is written as normalVariables, so the spare tables start at table 1 and table 2
    // appears at index 1.
    EXPECT_EQ(j["spareVariables"][1][0], 5);
    // A lone 0xFF byte is not valid UTF-8, which JSON text requires. The dump puts U+FFFD (EF BF
    // BD) in its place, and the quote, backslash and newline survive their escaping.
    EXPECT_EQ(j["stringVariables"][1], "quote \" back\\slash\nline \xEF\xBF\xBD");
    EXPECT_EQ(j["systemVariables"].size(), 160u);
    EXPECT_EQ(j["systemVariables"][15], 16);
    EXPECT_EQ(j["mapId"], 4);
    EXPECT_EQ(j["player"]["x"], 10);
    EXPECT_EQ(j["player"]["y"], 6);
    EXPECT_TRUE(j["databases"]["user"].empty());
    EXPECT_EQ(j["databases"]["variable"][0]["value"], "cell");
    EXPECT_TRUE(j["errorLog"].is_array());

    // A map id with no map data (a game without a map table): no map is loaded.
    map.width = map.height = 0;
    ASSERT_TRUE(WriteStateDump(path));
    std::ifstream again(path);
    std::stringstream noMap;
    noMap << again.rdbuf();
    // The map's own mapId is still 4; the zero size alone makes the dump report -1.
    EXPECT_EQ(nlohmann::json::parse(noMap.str())["mapId"], -1);
    std::remove(path.c_str());
}

TEST_F(StateDumpTest, StreamedDumpHasTheLayoutOfAWholeJsonDump) {
    vars().variableTables[0].assign(3, 0);
    vars().SetNumber(2000001, -7);
    vars().SetString(3000001, "a \xff");
    LiveXyArrays().numberedArrays[5] = {{1, 2}, {3}};
    // Keys 5 and 10 differ in order as numbers and as text: a JSON object sorted by key puts "10"
    // before "5", and the streamed dump has to do the same.
    LiveXyArrays().numberedArrays[10] = {{}, {-4}};
    LiveXyArrays().namedArrays["table"] = {{7}};
    LiveXyArrays().namedArrays["empty"] = {};
    // Common events' self variables: numbers and strings, one without strings.
    vars().commonSelfNumbers.assign(3, std::vector<int>(100, 0));
    vars().commonSelfStrings.assign(2, std::vector<std::string>(5));
    vars().commonSelfNumbers[1][7] = 42;
    vars().commonSelfNumbers[2][99] = -3;
    vars().commonSelfStrings[1][0] = "self \xff";
    const std::string text = BuildStateDumpJson();
    const nlohmann::json j = nlohmann::json::parse(text);
    // Parsing and dumping again with an indent of 2 must give the same bytes. As nlohmann::json
    // sorts object keys, this fixes the key order as well as the spacing, the form of empty arrays
    // and the final newline.
    EXPECT_EQ(text, j.dump(2) + "\n");
    EXPECT_EQ(j["xyArrays"]["numbered"]["10"][1][0], -4);
    EXPECT_EQ(j["xyArrays"]["named"]["table"][0][0], 7);
    ASSERT_EQ(j["commonSelfVariables"].size(), 3u);
    EXPECT_EQ(j["commonSelfVariables"][1]["numbers"][7], 42);
    EXPECT_EQ(j["commonSelfVariables"][2]["numbers"][99], -3);
    EXPECT_EQ(j["commonSelfVariables"][1]["strings"][0], "self \xEF\xBF\xBD");
    // The string table has two rows for three number rows, so event 2 lies past its end and must
    // come out as an empty array.
    EXPECT_EQ(j["commonSelfVariables"][2]["strings"], nlohmann::json::array());
    LiveXyArrays().numberedArrays.clear();
    LiveXyArrays().namedArrays.clear();
}

TEST_F(StateDumpTest, LargeTablesReachTheFileInBoundedPieces) {
    // About 12 MB of JSON: a 1000 x 1000 XY array.
    LiveXyArrays().numberedArrays[1] = XyArray(1000, std::vector<int32_t>(1000, 123456));
    size_t total = 0, largest = 0;
    ASSERT_TRUE(StreamStateDump([&](std::string_view piece) {
        total += piece.size();
        largest = std::max(largest, piece.size());
        return true;
    }));
    LiveXyArrays().numberedArrays.clear();
    EXPECT_GT(total, size_t{10} << 20);
    // More than 10 MiB in pieces of at most 2 MiB means at least six pieces, so the text cannot
    // have been gathered whole and passed on at once.
    EXPECT_LE(largest, size_t{2} << 20);
    // A sink that fails stops the dump with false.
    EXPECT_FALSE(StreamStateDump([](std::string_view) { return false; }));
}

// A game of 100,000 common events has ten million self numbers: the dump
// writes them as it goes, within a few megabytes, and keeps their values.
TEST_F(StateDumpTest, TheSelfVariablesOfManyCommonEventsAreStreamed) {
    constexpr size_t kCommonEvents = 100000;
    vars().commonSelfNumbers.assign(kCommonEvents, std::vector<int>(100, 0));
    vars().commonSelfStrings.assign(kCommonEvents, std::vector<std::string>(5));
    // The marks sit in the last number and last string of the last event, so finding them shows
    // that the dump got through the whole table.
    vars().commonSelfNumbers.back()[99] = 123456789;
    vars().commonSelfStrings.back()[4] = "the last common event";
    auto dump = [] {
        // The last common event's entry, found in the pieces as they pass.
        const std::string wanted = "123456789\n      ],\n      \"strings\": [\n        \"\",\n        \"\",\n"
                                   "        \"\",\n        \"\",\n        \"the last common event\"";
        std::string carry;
        bool found = false;
        size_t total = 0;
        const bool ok = StreamStateDump([&](std::string_view piece) {
            total += piece.size();
            carry.append(piece);
            if (carry.find(wanted) != std::string::npos) found = true;
            // The search comes first, then the text is cut to its last wanted.size() characters. A
            // match split between two pieces is still found, while the carry never grows beyond
            // that tail plus one piece.
            carry.erase(0, carry.size() > wanted.size() ? carry.size() - wanted.size() : 0);
            return true;
        });
        // Ten million numbers take about 11 bytes each (eight spaces, the digit, a comma and a
        // newline), some 110 million bytes, which is above the 100 MiB asked for here.
        return ok && found && total > (size_t{100} << 20);
    };
#ifndef ZELK_TEST_ASAN
    // The limit is set in a child process, so it does not bind the tests that follow. The child
    // already holds the filled tables at that point, and its exit code carries the result of the
    // dump back.
    EXPECT_EXIT(
        {
            zelktest::LimitMemoryTo(64ull << 20);
            std::_Exit(dump() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
#else
    // In this build the dump runs in the test process without a memory limit, so only its contents
    // and size are checked.
    EXPECT_TRUE(dump());
#endif
}

TEST_F(StateDumpTest, UnwritablePathFails) {
    // A missing parent folder is not created, and an empty path is refused too; both are reported
    // by the return value.
    EXPECT_FALSE(WriteStateDump("/nonexistent-folder/x/dump.json"));
    EXPECT_FALSE(WriteStateDump(""));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
