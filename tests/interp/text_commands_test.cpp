// String conditions (plain, mark-aware and regular-expression comparisons),
// debug texts and string arguments of calls.
#include "interp_fixture.h"

#include "catalogue/catalogue.h"
#include "base/format.h"
#include "interp/interp_internal.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

constexpr int S(int i) { return 3000000 + i; }

// Condition word: left string address, operator, right from a variable.
int32_t Word(int left, int op, bool rightFromVariable = false) {
    return static_cast<int32_t>(static_cast<uint32_t>(left) | (rightFromVariable ? 1u << 24 : 0u) |
                                (static_cast<uint32_t>(op) << 28));
}

class TextCommandTest : public InterpTest {
protected:
    // Runs one string condition and returns the branch state it left.
    int Condition(const std::vector<int32_t>& args, const std::vector<std::string>& strings) {
        Game_Interpreter in;
        in.Setup({C(112, args, 0, strings), End()}, -1, -1, -1, -1);
        Frame(in);
        return in.branchState[0];
    }
};

TEST_F(TextCommandTest, StringConditionOperators) {
    // A mark of four bytes after 0x01 (length byte 4, code 7, "zz") sits between
    // "a" and "b": searches step over it whole.
    const std::string marked = std::string("a\x01\x04\x07zz", 6) + "b";
    struct Case { std::string left; int op; std::string right; bool holds; };
    const Case cases[] = {
        {"abc", 0, "abc", true},   {"abc", 0, "ab", false},  {"abc", 1, "ab", true},
        {"abc", 1, "abc", false},  {"abc", 2, "b", true},    {"abc", 2, "x", false},
        {"abc", 2, "", true},      {"abc", 3, "ab", true},   {"abc", 3, "bc", false},
        {"abc", 3, "", true},      {"abc", 4, "x", true},    {"abc", 4, "c", false},
        {"abc", 5, "bc", true},    {"abc", 5, "ab", false},  {"abc", 5, "", true},
        {"ab", 5, "abc", false},   {"", 5, "", true},        {"abc", 7, "abc", false},
        {"abc", 15, "abc", false},
        {marked, 2, "zz", false},  {marked, 4, "zz", true},  {marked, 2, "b", true},
        {marked, 5, "b", true},    {marked, 2, "\x01", true},
        // Regular expressions see UTF-16 code units.
        {"あ", 6, "^.$", true},    {"ab", 6, "^.$", false},  {"x12", 6, "[0-9]+$", true},
        {"日本語", 6, "^本", false}, {"日本語", 6, "本.$", true}, {"ABC", 6, "b", false},
        {"tab\there", 6, "\\t", true},
        // A pattern keeps its backslash escapes; its "<<...>>" tokens expand.
        {"x12", 6, "\\d+$", true},      {"a.b", 6, "^a\\.b$", true}, {"axb", 6, "^a\\.b$", false},
        {"42", 6, "^<<\\v[1]>>$", true}, {"v1", 6, "^<<\\v[1]>>$", false},
        // Other operators compare with the expanded text.
        {"42", 0, "\\v[1]", true},
    };
    SetVar(1, 42);
    for (const Case& k : cases) {
        LiveVariables().SetString(S(1), k.left);
        EXPECT_EQ(Condition({1, Word(S(1), k.op)}, {k.right}), k.holds ? 1 : 0)
            << "'" << k.left << "' op " << k.op << " '" << k.right << "'";
    }
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(TextCommandTest, StringConditionTakesTheFirstThatHoldsAndReadsVariables) {
    Game_Variables& v = LiveVariables();
    v.SetString(S(1), "hello");
    v.SetString(S(2), "ell");
    // "hello" == "x" fails, contains [S2] holds, begins with "h" would hold too.
    EXPECT_EQ(Condition({3, Word(S(1), 0), Word(S(1), 2, true), Word(S(1), 3), 0, S(2), 0},
                        {"x", "", "h"}),
              2);
    EXPECT_EQ(Condition({2, Word(S(1), 0), Word(S(1), 1)}, {"x", "hello"}), 0);
}

TEST_F(TextCommandTest, BadPatternShowsItsBoxAndTheScanGoesOn) {
    LiveVariables().SetString(S(1), "abc");
    EXPECT_EQ(Condition({2, Word(S(1), 6), Word(S(1), 2)}, {"(ab", "c"}), 2);
    EXPECT_EQ(ErrorCount(), 1);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find(Translate("【条件(文字列)】[エラー] 不正な正規表現です。")), std::string::npos) << log;
    const size_t pattern = log.find("(ab");
    ASSERT_NE(pattern, std::string::npos) << log;
    EXPECT_NE(log.find(" => ", pattern), std::string::npos) << log;
    std::string fault;
    EXPECT_EQ(interp::RegexSearchUtf16("[", "x", &fault), -1);
    EXPECT_FALSE(fault.empty());
}

TEST_F(TextCommandTest, DebugTextIsLoggedWithoutMarks) {
    interp::DebugLogLines().clear();
    // An escaped backslash, a three-byte mark and a line feed.
    const std::string text = std::string("x\x01\x02\x01y\x01\x03\x05qz\nw", 12);
    Game_Interpreter in;
    in.Setup({C(0), C(106, {}, 0, {text}), End()}, -1, 2, 500002, -1);
    Frame(in);
    ASSERT_EQ(interp::DebugLogLines().size(), 1u);
    const std::string& line = interp::DebugLogLines()[0];
    EXPECT_EQ(line.rfind("x\\yz\r\nw -->[", 0), 0u) << line;
    EXPECT_EQ(line.find('\x01'), std::string::npos);
    EXPECT_NE(line.find(TranslateFormat("ｺﾓﾝ%d/", {2}) + TranslateFormat("%d行]", {1})), std::string::npos)
        << line;
}

TEST_F(TextCommandTest, StringArgumentsPastTheFifthAreReported) {
    // Six literal string arguments into common event 1.
    CommonEventTable().records[1].commands = {End()};
    OptimizeCommonEvents();
    const int32_t options = (6 << 4) | (0x3F << 12);
    Game_Interpreter in;
    in.Setup({C(210, {500001, options}, 0, {"", "s0", "s1", "s2", "s3", "s4", "s5"}), End()}, -1, -1, -1,
             -1);
    Frame(in);
    Game_Variables& v = LiveVariables();
    for (int k = 0; k < 5; ++k) EXPECT_EQ(v.GetString(15000105 + k), "s" + std::to_string(k));
    EXPECT_EQ(v.commonSelfNumbers[1][10], 0);
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find(Translate("文字列をコモンセルフの整数域に代入しようとしました")), std::string::npos)
        << ErrorLog();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
