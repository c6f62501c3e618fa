#include <gtest/gtest.h>

#include "base/textutil.h"

namespace ZELK_TEST_FILE {

namespace {
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}
}  // namespace

TEST(TextUtil, FindSkippingControlMarks) {
    // A mark of four bytes whose payload holds "A": 01 04 05 'A' ... then "A".
    const std::string text = "x" + Bytes({1, 4, 5, 'A', 'B'}) + "A";
    EXPECT_EQ(FindSkippingControlMarks("A", text, 0), 6);
    EXPECT_EQ(FindSkippingControlMarks("AB", text, 0), -1);
    EXPECT_EQ(FindSkippingControlMarks(Bytes({1, 4}), text, 0), 1);  // marks can be found themselves
    EXPECT_EQ(FindSkippingControlMarks("", text, 0), -1);
    EXPECT_EQ(FindSkippingControlMarks("", "", 0), -1);
    EXPECT_EQ(FindSkippingControlMarks("x", text, -5), 0);
    EXPECT_EQ(FindSkippingControlMarks("x", text, 1), -1);
    // Longer patterns are searched plainly, also inside marks.
    EXPECT_EQ(FindSkippingControlMarks(Bytes({4, 5, 'A', 'B'}), text, 0), 2);
    EXPECT_EQ(FindSkippingControlMarks("long", "abc", 10), -1);
    // A mark cut off by the end is never read past.
    EXPECT_EQ(FindSkippingControlMarks("z", "ab" + Bytes({1}), 0), -1);
    EXPECT_EQ(FindSkippingControlMarks("z", "ab" + Bytes({1, 200}) + "z", 0), -1);
}

TEST(TextUtil, StripControlMarks) {
    const std::string annotated = "a" + Bytes({1, 2, 9}) + "base,note]tail";
    EXPECT_EQ(StripControlMarks(annotated), "abasetail");
    EXPECT_EQ(StripControlMarks(Bytes({1, 2, 23}) + "pic.png]tail"), "tail");
    EXPECT_EQ(StripControlMarks(Bytes({1, 2, 34}) + "pic.png"), "");
    EXPECT_EQ(StripControlMarks("C:" + Bytes({1, 2, 1}) + "x"), "C:\\x");
    EXPECT_EQ(StripControlMarks("a" + Bytes({1, 4, 5, 9, 9}) + "b"), "ab");
    EXPECT_EQ(StripControlMarks(Bytes({1, 2, 9}) + "no comma"), "no comma");
    EXPECT_EQ(StripControlMarks(Bytes({1, 2, 9}) + "base,no close"), "base");
    EXPECT_EQ(StripControlMarks(Bytes({1, 2, 0xE9}) + "x"), "x");  // negative code: any other mark
    // Marks cut off by the end.
    EXPECT_EQ(StripControlMarks("ab" + Bytes({1})), "ab");
    EXPECT_EQ(StripControlMarks("ab" + Bytes({1, 2})), "ab");
    EXPECT_EQ(StripControlMarks("ab" + Bytes({1, 200, 5})), "ab");
}

TEST(TextUtil, IntToTextAndReplaceAll) {
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("a.b.c", ".", ""), "abc");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("ab", "abc", "x"), "ab");
    EXPECT_EQ(ReplaceAll("C:/Game/Save/x", "C:/Game/", ""), "Save/x");
    EXPECT_EQ(ReplaceAllWide(u"\u3042\u3042", u"\u3042", u"\u3044\u3042"), u"\u3044\u3042\u3044\u3042");
    EXPECT_EQ(ReplaceAllWide(u"x", u"", u""), u"x");
}

TEST(TextUtil, DisplayWidth) {
    struct Case { std::string text; int width; };
    const Case cases[] = {
        {"ab", 2},
        {"a\nb", 2},
        {"あ", 2},
        {"\xEF\xBD\xB1", 1},          // ｱ U+FF71
        {"\xEF\xBD\xA1", 2},          // ｡ U+FF61 counts wide here
        {"\xEF\xBF\x9F", 1},          // U+FFDF
        {"\xF0\x9F\x98\x80", 2},
        {"a\xE3", 3},                  // cut-off lead byte
        {std::string("a\xE3\0zz", 5), 3},  // stops at the NUL
        {"\x80\xC1\xF5" "a", 1},       // invalid leads count nothing
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TextDisplayWidth(c.text), c.width) << c.text;
}

TEST(TextUtil, CutTextToWidth) {
    EXPECT_EQ(CutTextToWidth("abcdef", 3, true), "abc..");
    EXPECT_EQ(CutTextToWidth("abcdef", 3, false), "abc");
    EXPECT_EQ(CutTextToWidth("abcdef", 6, true), "abcdef");
    EXPECT_EQ(CutTextToWidth("abcあ", 4, true), "abc");     // last full-width does not fit: no dots
    EXPECT_EQ(CutTextToWidth("abあc", 3, true), "ab..");
    EXPECT_EQ(CutTextToWidth("\xEF\xBD\xA1\xEF\xBD\xA1", 2, true), "\xEF\xBD\xA1\xEF\xBD\xA1");  // ｡ counts 1
    EXPECT_EQ(CutTextToWidth("a\r\nb", 2, true), "a\r\nb");
    EXPECT_EQ(CutTextToWidth("abc", 0, true), "..");
    EXPECT_EQ(CutTextToWidth("", 0, true), "");
    EXPECT_EQ(CutTextToWidth("", 5, true), "");
    EXPECT_EQ(CutTextToWidth("a\xE3", 10, false), "a\xE3");  // a cut-off character never reads past the end
}

TEST(TextUtil, Utf8SubstrAndExtractLines) {
    const std::string t = "aあb";  // a E3 81 82 b
    EXPECT_EQ(Utf8Substr(t, 2, 5), "b");    // start inside a character: the next one
    EXPECT_EQ(Utf8Substr(t, 0, 2), "aあ");  // end inside a character: after it
    EXPECT_EQ(Utf8Substr(t, -3, 1), "a");
    EXPECT_EQ(Utf8Substr(t, 3, 1), "");
    EXPECT_EQ(Utf8Substr(t, 2, 3), "");     // both ends inside one character: never a fragment
    EXPECT_EQ(Utf8Substr(t, 10, 20), "");
    EXPECT_EQ(Utf8Substr(t, 0, 100), t);

    const std::string lines = "a\nb\r\nc";
    EXPECT_EQ(ExtractLines(lines, 1, 1), "b\r");
    EXPECT_EQ(ExtractLines(lines, 0, 5), lines);
    EXPECT_EQ(ExtractLines(lines, 3, 3), "");
    EXPECT_EQ(ExtractLines(lines, 2, 0), "c");
    EXPECT_EQ(ExtractLines(lines, -4, 0), "a");
    EXPECT_EQ(ExtractLines(lines, 0, 2147483647), lines);
    EXPECT_EQ(ExtractLines("a\n", 1, 1), "");
}

}  // namespace ZELK_TEST_FILE
