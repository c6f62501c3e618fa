// End to end: what the string operation (122) stores into a number variable
// and into a string variable, from each source: its own text, a string
// variable, a text the player types and a typed text of digits only. A number
// variable takes the number the text starts with, whatever the source; before,
// a typed text into one stored nothing (V5 stayed 0) and raised a box about a
// "variable" stored where a "string" belongs, so asking the player for a
// number did not work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using e2e::Cmd;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }

struct Case {
    const char* name;
    bool numberTarget;  // V5, else S5
    int flags;          // args[1] of the command: the source, and bits 12 and 13
    const char* text;   // strings[0] (source 0)
    const char* input;  // the input script's lines
    int number;         // V5 at the end (number targets)
    const char* str;    // S5 at the end (string targets)
};

const int kTyped = 3, kDigits = 3 | 0x1000, kStartsWithTarget = 0x2000;

const Case kCases[] = {
    {"text into a number", true, 0, "42abc", "", 42, nullptr},
    {"text into a string", false, 0, "42abc", "", 0, "42abc"},
    {"string variable into a number", true, 1, "", "", 77, nullptr},
    {"string variable into a string", false, 1, "", "", 0, "77x"},
    {"typed text into a number", true, kTyped, "", "5 text \"42x\"\n8 key Enter\n", 42, nullptr},
    {"typed text into a string", false, kTyped, "", "5 text \"42x\"\n8 key Enter\n", 0, "42x"},
    {"digits only into a number", true, kDigits, "", "5 text \"31\"\n8 key Enter\n", 31, nullptr},
    {"digits only into a string", false, kDigits, "", "5 text \"31\"\n8 key Enter\n", 0, "31"},
    // Cancelled: a number target keeps what the operation stored, as a
    // string target keeps the empty text of "=".
    {"typed text into a number, cancelled", true, kTyped, "", "5 text \"42\"\n8 key Esc\n", 0, nullptr},
    // The box starts with the number's value (9): typing 3 makes 93.
    {"digits only into a number starting with its value", true, kDigits | kStartsWithTarget, "",
     "5 text \"3\"\n8 key Enter\n", 93, nullptr},
};

class StringTargetsE2E : public e2e::PlayerTest {};

TEST_F(StringTargetsE2E, ANumberVariableTakesTheNumberTheTextStartsWithFromEverySource) {
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int target = c.numberTarget ? V(5) : S(5);
        e2e::OneMapGame g;
        g.commonEvents = json::array({e2e::RunOnceScript({
            Cmd(121, {V(0), 1, 0, 0}),
            Cmd(122, {S(2), 0, 0}, {"77x"}),
            Cmd(121, {V(5), 9, 0, 0}),
            Cmd(122, {target, c.flags, (c.flags & 15) == 1 ? S(2) : 6}, {c.text}),
            Cmd(121, {V(9), 1, 0, 0}),
        })});
        const fs::path game = WriteGame(e2e::Describe(g), "game" + std::to_string(n++));
        const json d = RunWithInput(game, 20, c.input);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][9], 1) << "the script ran past the string operation";
        if (c.numberTarget)
            EXPECT_EQ(d["normalVariables"][5], c.number);
        else
            EXPECT_EQ(d["stringVariables"][5], c.str);
        EXPECT_TRUE(!d.contains("errorLog") || d["errorLog"].empty()) << d["errorLog"].dump(1);
    }
}

// Three entries in a row, each opened as the one before ends: one Esc answers
// the entry that was open when it was pressed, not the next ones opened in
// the same frame (before, one Esc closed all three at once, each storing 0).
TEST_F(StringTargetsE2E, OneEscAnswersOnlyTheEntryOpenWhenItWasPressed) {
    struct Run {
        const char* name;
        const char* input;
        int v5, v6, v7;  // what the three entries store
    };
    const Run kRuns[] = {
        // The second starts with its value (9): typing 5 makes 95.
        {"one Esc, then two typed numbers", "10 key Esc\n14 text \"5\"\n16 key Enter\n20 text \"7\"\n22 key Enter\n",
         0, 95, 7},
        // A later Esc still answers the entry open then (a cancelled number
        // entry stores 0, even one that started with its value).
        {"an Esc for each", "10 key Esc\n14 key Esc\n18 key Esc\n", 0, 0, 0},
    };
    int n = 0;
    for (const Run& r : kRuns) {
        SCOPED_TRACE(r.name);
        e2e::OneMapGame g;
        g.commonEvents = json::array({e2e::RunOnceScript({
            Cmd(121, {V(0), 1, 0, 0}),
            Cmd(121, {V(5), 9, 0, 0}),
            Cmd(121, {V(6), 9, 0, 0}),
            Cmd(121, {V(7), 9, 0, 0}),
            Cmd(122, {V(5), kDigits, 6}, {""}),
            Cmd(122, {V(6), kDigits | kStartsWithTarget, 6}, {""}),
            Cmd(122, {V(7), kDigits, 2}, {""}),
            Cmd(121, {V(9), 1, 0, 0}),
        })});
        const fs::path game = WriteGame(e2e::Describe(g), "three" + std::to_string(n++));
        const json d = RunWithInput(game, 40, r.input);
        ASSERT_TRUE(d.contains("normalVariables")) << d.dump();
        EXPECT_EQ(d["normalVariables"][9], 1) << "the script ran past the three entries";
        EXPECT_EQ(d["normalVariables"][5], r.v5);
        EXPECT_EQ(d["normalVariables"][6], r.v6);
        EXPECT_EQ(d["normalVariables"][7], r.v7);
        EXPECT_TRUE(!d.contains("errorLog") || d["errorLog"].empty()) << d["errorLog"].dump(1);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
