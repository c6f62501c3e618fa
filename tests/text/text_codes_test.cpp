// Text codes: the scanner's tokens, the byte form of the marks, and the
// conversions between marks and written codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/text_codes.h"
#include "text_fixture.h"

namespace ZELK_TEST_FILE {

using text_test::Hex;

namespace {

// One scan and its expected result. The two vectors run in parallel: tokens[i] starts at byte
// positions[i] of the text, at its backslash or "<".
struct ScanCase {
    std::string text;
    // When set, some codes are passed over: \pic[1] gives 150 without it and nothing with it,
    // while \v, \se and \xy are still reported.
    bool substituteOnly;
    std::vector<int> tokens;
    std::vector<int> positions;
};

TEST(TextCodes, ScannerTokensAndPositions) {
    // A double backslash is one token that uses up both characters, so in \\v[1] the v[1] after it
    // is plain text. A backslash before an unknown letter or at the end of the text gives 2, but a
    // known code with a missing or malformed bracket gives no token at all.
    const std::vector<ScanCase> cases = {
        {"a\\\\b", false, {1}, {1}},
        {"\\\\v[1]", false, {1}, {0}},
        {"\\q", false, {2}, {0}},
        {"\\cX", false, {}, {}},
        {"ab\\", false, {2}, {2}},
        {"\\v[", false, {}, {}},
        {"\\v[[5]", false, {}, {}},
        {"\\v[5]", false, {10}, {0}},
        {"\\v3[1]", false, {13}, {0}},
        {"\\cselfALL", false, {54}, {0}},
        {"\\selfALL", false, {53}, {0}},
        {"\\self[3]", false, {30}, {0}},
        {"\\se[x]", true, {153}, {0}},
        {"<X>", false, {}, {}},
        {"<C>a", false, {124}, {0}},
        {"\\c[3]\\v[2]", true, {10}, {5}},
        {"\\udbALL[1]", false, {55}, {0}},
        {"\\cdbALL[1]", false, {56}, {0}},
        {"\\sdbALL[1]", false, {57}, {0}},
        {"\\pic[1]", true, {}, {}},
        {"\\pic[1]", false, {150}, {0}},
        {"\\E\\N\\>\\<\\.\\!\\^", false, {105, 106, 112, 113, 116, 117, 120}, {0, 2, 4, 6, 8, 10, 12}},
        {"\\A+\\A-\\sh+\\sh-\\-[3]", false, {132, 133, 148, 149, 107}, {0, 3, 6, 10, 14}},
        {"\\f[1]\\fR[2]\\font[1]\\f+[3]", false, {103, 155, 102, 147}, {0, 5, 11, 19}},
        {"\\i[1]\\img[a]\\iS[1]\\imgS[a]\\isize[5]", false, {126, 127, 137, 142, 145}, {0, 5, 12, 18, 26}},
        {"\\xy[1]\\xyN[a]", true, {151, 152}, {0, 6}},
        // A multi-byte character is stepped over whole; a mark is skipped whole.
        {"あ\\v[1]", false, {10}, {3}},
        {Hex("01 05 18 AA 1E 01") + "\\v[1]", false, {10}, {6}},
        {Hex("01 02 13") + "<C>", false, {124}, {3}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> tokens, positions;
        ScanTextCodes(c.text, tokens, positions, c.substituteOnly);
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(positions, c.positions);
    }
}

// Encoding and decoding are checked against each other, not against fixed bytes, so a change made
// alike in both would still pass here.
TEST(TextCodes, DigitsRoundTrip) {
    for (int v : {0, 1, 63, 64, 300, 4095, 4096, 9999, 10000, 60000, 65535}) {
        for (int digits : {2, 3}) {
            // Values above 10000 are tried with three digits only.
            if (digits == 2 && v > 10000) continue;
            SCOPED_TRACE(v);
            EXPECT_EQ(textcode::DecodeDigits(textcode::EncodeDigits(v, digits), 0, digits), v);
        }
    }
    // A mark cut off by the end of the text reads its missing digits as 0.
    EXPECT_EQ(textcode::DecodeDigits(Hex("0E"), 0, 2), 0);
}

TEST(TextCodes, ConvertControlCodesGivesTheWrittenCodes) {
    // The byte after 01 counts the bytes that follow 01, so 01 06 starts a mark of seven bytes.
    // Digits start at 0E: in the first case 0E 0E 1A reads 0, 0 and 1A - 0E = 12, giving \c[12].
    // Marks without a written form vanish whole, and one cut off by the end stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Hex("01 06 02 0E 0E 1A 01") + "Hi" + Hex("01 02 01") + "x", "\\c[12]Hi\\x"},
        {Hex("01 05 18 5B 42 01"), "\\mx[-20]"},
        {Hex("01 04 12 0E 0E"), "\\space[-1000]"},
        {Hex("01 05 21 0E 0E 0E"), "\\cE[-1]"},
        {Hex("01 03 07 7D"), "\\-[5]"},
        {Hex("01 04 11 0F 01"), "\\font[1]"},
        {Hex("01 05 16 0E 0E 13"), "\\i[5]"},
        {Hex("01 06 0C 0E 0E 2C 01"), "\\sp[30]"},
        {Hex("01 02 14 01 02 09") + "a,b]", "<C>\\r[a,b]"},
        {Hex("01 02 08") + "a", "a"},
        {Hex("01 05 07 0E 0E 0E") + "b", "b"},
        {"ab" + Hex("01 02"), "ab" + Hex("01 02")},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(out);
        EXPECT_EQ(ConvertControlCodes(in), out);
    }
}

// Old marks have no length byte: the code follows 01 directly. The upgrade inserts the length, so
// 01 03 0E 13 01 gains 05, the count of bytes now after its 01.
TEST(TextCodes, OldMarksAreUpgraded) {
    EXPECT_EQ(DecodeInternalCodes(Hex("01 03 0E 13 01")), Hex("01 05 03 0E 13 01"));
    // The old code 1F also changes its number, becoming the 01 02 01 mark that stands for a
    // backslash.
    EXPECT_EQ(DecodeInternalCodes(Hex("01 1F") + "a"), Hex("01 02 01") + "a");
    EXPECT_EQ(DecodeInternalCodes("no marks"), "no marks");
    EXPECT_EQ(DecodeInternalCodes("x" + Hex("01 02 0E 0E 10 01") + "y"), "x" + Hex("01 06 02 0E 0E 10 01") + "y");
    // A payload cut off by the end of the text is copied as far as it goes.
    EXPECT_EQ(DecodeInternalCodes(Hex("01 02 0E")), Hex("01 06 02 0E"));
}

TEST(TextCodes, Escapes) {
    EXPECT_EQ(EscapeNewlines("a\nb"), "a\\nb");
    EXPECT_EQ(UnescapeBackslashes("x\\y"), "x\\y");
    // Only the mark turns into a backslash; a plain one, as above, passes through unchanged.
    EXPECT_EQ(UnescapeBackslashes("x" + Hex("01 02 01") + "y"), "x\\y");
    EXPECT_EQ(EscapeBackslashes("a\\b"), "a" + Hex("01 02 01") + "b");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
