// Special-character expansion over variables, strings, system values and the
// databases; display codes into marks; reports of malformed codes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "data/database.h"
#include "data/variables.h"
#include "data/xy_arrays.h"
#include "text/expand.h"
#include "text/text_codes.h"
#include "text_fixture.h"

namespace ZELK_TEST_FILE {

using text_test::Hex;
using text_test::TextTest;

namespace {

std::string Expand(const std::string& text, bool substituteOnly = false) {
    return ExpandSpecialCharacters(text, -1, 1, -1, substituteOnly);
}

class ExpandTest : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        Game_Variables& v = LiveVariables();
        v.commonSelfNumbers.assign(3, std::vector<int>(100, 0));
        v.commonSelfStrings.assign(3, std::vector<std::string>(5));
    }
    void SetVar(int i, int value) { LiveVariables().variableTables[0][i] = value; }
    void SetString(int i, const std::string& s) { LiveVariables().stringVariables[i] = s; }
};

TEST_F(ExpandTest, ValuesAndMarks) {
    SetVar(10, 35);
    SetVar(5, -3);
    SetVar(0, 77);
    SetString(3, "three");
    LiveVariables().commonSelfNumbers[1][4] = 44;
    LiveVariables().commonSelfStrings[1][2] = "seven";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\c[2]HP \\v[10]", Hex("01 06 02 0E 0E 10 01") + "HP 35"},
        {"\\v[5]", "-3"},
        {"\\v[ 5]", "-3"},
        {"\\v[+5]", "-3"},
        {"\\v[]", "77"},
        {"[\\s[3]]", "[three]"},
        {"\\cself[7]/\\cself[4]", "seven/44"},
        {"\\mx[5000]", Hex("01 05 18 AA 1E 01")},
        {"\\mx[-5000]", Hex("01 05 18 0E 0E 01")},
        {"\\c[300]", Hex("01 06 02 0E 12 3A 01")},
        {"\\c[-5]", Hex("01 06 02 0E 0E 0E 01")},
        {"\\sp[0]", Hex("01 06 0C 1D 4D 4D 01")},
        {"\\space[-3]\\i[2]\\cE[-1]", Hex("01 04 12 1D 33 01 05 16 0E 0E 10 01 05 21 0E 0E 0E")},
        {"\\r[漢字,かんじ]", Hex("01 02 09") + "漢字,かんじ]"},
        {"\\img[a.png]x", Hex("01 02 17") + "a.png]x"},
        {"<L><C><R>\\E\\N\\>\\<\\.\\!\\^", Hex("01 02 13 01 02 14 01 02 15 01 02 05 01 02 06 01 02 20 01 02 0B 01 02 0E 01 02 0F 01 02 10")},
        {"\\q", Hex("01 02 01") + "q"},
        {"a\\\\b", "a" + Hex("01 02 01") + "b"},
        {"x\r\ny", "x\ny"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(Expand(in), out);
    }
    EXPECT_EQ(ErrorCount(), 0);
}

// Codes are replaced from the last to the first, so a code written where a
// number belongs has given its value when the code around it reads it; a
// display code there leaves a mark, which reads as 0.
TEST_F(ExpandTest, ACodeWhereANumberBelongsGivesItsValueFirst) {
    SetVar(0, 77);
    SetVar(1, 10);
    SetVar(2, 1);
    SetVar(5, -3);
    SetVar(10, 35);
    SetString(6, "5");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\v[\\v[1]]", "35"},
        {"\\v[\\v[\\v[2]]]", "35"},
        {"\\v[ +\\v[2]]", "10"},
        {"\\c[\\v[1]]x", Hex("01 06 02 0E 0E 18 01") + "x"},
        {"\\v[\\s[6]]", "-3"},
        {"\\v[\\c[2]]", "77"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(Expand(in), out);
    }
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(ExpandTest, InsertedStringsAreExpandedInLaterPasses) {
    SetVar(2, 9);
    SetString(1, "\\v[2]");
    EXPECT_EQ(Expand("\\s[1]"), "9");
    // A string that names itself stops after 100 passes and shows as written.
    SetString(1, "\\s[1]");
    EXPECT_EQ(Expand("\\s[1]"), Hex("01 02 01") + "s[1]");
    // Processed text inserted from a string keeps its marks.
    SetString(4, Hex("01 06 02 0E 0E 10 01") + "x" + Hex("01 02 01"));
    EXPECT_EQ(Expand("\\s[4]"), Hex("01 06 02 0E 0E 10 01") + "x" + Hex("01 02 01"));
}

TEST_F(ExpandTest, SubstituteOnlyAndCodesOff) {
    SetVar(1, 4);
    EXPECT_EQ(Expand("Data\\a\\v[1].png", true), "Data" + Hex("01 02 01") + "a4.png");
    EXPECT_EQ(Expand("\\c[2]x", true), Hex("01 02 01") + "c[2]x");
    LiveVariables().SetSystemVariable(150, 1);
    EXPECT_EQ(Expand("\\v[1]\r"), "\\v[1]");
}

TEST_F(ExpandTest, LeadNumberLine) {
    auto lead = [](const std::string& t) { return ExpandSpecialCharacters(t, -1, -1, -1, false, false, nullptr, nullptr, true); };
    EXPECT_EQ(lead("@12\r\nHello"), "Hello");
    EXPECT_EQ(LiveVariables().GetSystemVariable(0), 12);
    LiveVariables().SetSystemVariable(0, 5);
    EXPECT_EQ(lead("@12"), "");
    EXPECT_EQ(LiveVariables().GetSystemVariable(0), 5);
    EXPECT_EQ(lead("@1234567890\nx"), "x");
    EXPECT_EQ(LiveVariables().GetSystemVariable(0), 0);
    EXPECT_EQ(ErrorCount(), 1);
    // The message command's prefix and suffix wrap the text after the lead line.
    const std::string pre = "<", post = ">";
    EXPECT_EQ(ExpandSpecialCharacters("@3\nhi", -1, -1, -1, false, true, &pre, &post, true), "<hi>");
}

TEST_F(ExpandTest, ReportsAndClamps) {
    SetVar(3, 8);
    // A missing bracket: reported; the value replaces the backslash and the next character.
    EXPECT_EQ(Expand("\\v[3"), "8[3");
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_EQ(Expand("\\c[12000]"), Hex("01 06 02 10 2A 1D 01"));
    EXPECT_EQ(ErrorCount(), 2);
    EXPECT_NE(ErrorLog().find("12000"), std::string::npos);
    EXPECT_EQ(Expand("\\font[7]"), Hex("01 04 11 15 01"));
    EXPECT_EQ(ErrorCount(), 3);
    // A database code without its bracket stays as written.
    EXPECT_EQ(Expand("\\udb[1:2"), Hex("01 02 01") + "udb[1:2");
    EXPECT_EQ(ErrorCount(), 4);
    // Game text is never a format.
    EXPECT_EQ(Expand("%s%d%n \\v[3]"), "%s%d%n 8");
}

TEST_F(ExpandTest, AngleTokens) {
    SetVar(1, 6);
    EXPECT_EQ(ExpandAngleTokens("a<<\\v[1]>>b<<x>", -1, -1, -1), "a6b<<x>");
    EXPECT_EQ(ExpandAngleTokens("<<<\\v[1]>>", -1, -1, -1), "<6");
}

TEST_F(ExpandTest, DatabaseCodes) {
    Game_Database& db = UserDatabase();
    db.SetTypeCount(3);
    db.SetItemKinds(2, {1, 2, 1}, 3, {0, 0, 0});
    db.SetDataCount(2, 3);
    db.WriteNumber(2, 1, 0, 15);
    db.WriteString(2, 1, 1, "Potion");
    db.WriteNumber(2, 1, 2, -4);
    db.SetDataName(2, 1, "Item1");
    EXPECT_EQ(Expand("\\udb[2:1:0]/\\udb[2:1:1]/\\udb[2:1]"), "15/Potion/Item1");
    EXPECT_EQ(Expand("\\udbALL[2:1]"), "15 Potion -4\n");
    const std::string all = Expand("\\udbALL[2]");
    EXPECT_EQ(all.rfind("Data 0: ", 0), 0u);
    EXPECT_NE(all.find("\nData 1: 15 Potion -4\n"), std::string::npos);
    EXPECT_NE(all.find("\nData 2: "), std::string::npos);
}

TEST_F(ExpandTest, XyArrayCodes) {
    LiveXyArrays().numberedArrays[3] = {{1, 3}, {2}};
    LiveXyArrays().namedArrays["Name"] = {{5}};
    EXPECT_EQ(Expand("\\xy[3]"), "1 2 \n3 0 \n");
    EXPECT_EQ(Expand("\\xy[3:1]"), "2\n0\n");
    EXPECT_EQ(Expand("\\xy[3:0:1]/\\xy[3:1:1]/\\xy[9:0:0]"), "3/0/0");
    EXPECT_EQ(Expand("\\xy[9]|\\xy[9:0]"), "|");
    EXPECT_EQ(Expand("\\xyN[Name]text:more"), "5 \ntext:more");
    EXPECT_EQ(ErrorCount(), 0);
    EXPECT_EQ(Expand("\\xy[abc]"), Hex("01 02 01") + "xy[abc]");
    EXPECT_EQ(ErrorCount(), 1);
    // Reading never creates an array.
    EXPECT_EQ(LiveXyArrays().numberedArrays.count(9), 0u);
    LiveXyArrays().Clear();
}

TEST_F(ExpandTest, HugeTextsExpandInLinearTime) {
    SetVar(1, 7);
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "ab\\v[1]";
    text += "\\v[1";  // and one code whose bracket never comes
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = Expand(text);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(out.size(), 200000u * 3 + 3);
    EXPECT_EQ(out.substr(0, 6), "ab7ab7");
    // Generous: a quadratic pass would take minutes here.
    EXPECT_LT(ms, 20000);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
