#include <gtest/gtest.h>

#include "base/text.h"

namespace ZELK_TEST_FILE {

namespace {

struct CodePageFixture {
    int codePage;
    std::string bytes;  // the text in the code page
    std::string utf8;   // the same text in UTF-8
};

// Real texts in each code page; byte values from the code-page tables.
const CodePageFixture kFixtures[] = {
    // "日本語テキスト" + half-width "ｱ" + "ソ表" (trail byte 0x5C) + "\n"
    {932, "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67\xB1\x83\x5C\x95\x5C\\n",
     "日本語テキストｱソ表\\n"},
    // NEC row 13 circled one, IBM extension small roman one, wave dash, full-width minus
    {932, "\x87\x40\xFA\x40\x81\x60\x81\x7C", "\xE2\x91\xA0\xE2\x85\xB0\xEF\xBD\x9E\xEF\xBC\x8D"},
    // "한국어" and the extension syllable 0x8141 (U+AC02)
    {949, "\xC7\xD1\xB1\xB9\xBE\xEE\x81\x41", "한국어\xEA\xB0\x82"},
    // "中文" + the euro sign 0xA3E1
    {950, "\xA4\xA4\xA4\xE5\xA3\xE1", "中文€"},
    // "中文" + GBK extension 0x8140 (U+4E02) + the euro sign 0x80
    {936, "\xD6\xD0\xCE\xC4\x81\x40\x80", "中文\xE4\xB8\x82€"},
    // "Café €" + "Ÿ"
    {1252, "Caf\xE9 \x80\x9F", "Café €Ÿ"},
};

}  // namespace

TEST(Text, CodePageFixturesDecodeAndReencode) {
    for (const auto& f : kFixtures) {
        SCOPED_TRACE(f.codePage);
        EXPECT_EQ(CodePageToUtf8(f.bytes, f.codePage), f.utf8);
        EXPECT_EQ(Utf8ToCodePage(f.utf8, f.codePage), f.bytes);
        EXPECT_EQ(WideToCodePage(Utf8ToWide(f.utf8), f.codePage), f.bytes);
    }
}

TEST(Text, BackslashSurvivesCp932) {
    // 0x5C is a backslash, not a yen sign, both ways; as a trail byte it stays
    // part of its character.
    EXPECT_EQ(CodePageToUtf8("\\f[3]\x83\x5C\\", 932), "\\f[3]ソ\\");
    EXPECT_EQ(Utf8ToCodePage("\\C[2]ソ", 932), "\\C[2]\x83\x5C");
    EXPECT_EQ(Utf8ToCodePage("¥", 932), "\\");  // the Windows best fit for yen
    EXPECT_EQ(CodePageToUtf8("~", 932), "~");
}

TEST(Text, InvalidBytesAndUnmappableCharacters) {
    struct Case { int cp; std::string bytes, utf8; };
    const Case decode[] = {
        {932, "A\x80" "B", "A\uFFFDB"},
        {932, "A\x82", "A\uFFFD"},         // lead byte cut off by the end
        {932, "A\x82 B", "A\uFFFD B"},     // lead byte with an invalid trail
        {949, "\xFF" "a", "\uFFFDa"},
        {936, "\xFF", "\uFFFD"},
        {1252, "\x81\x8D", "\u0081\u008D"},  // undefined bytes keep their value
    };
    for (const auto& c : decode) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.cp), c.utf8);
    }
    EXPECT_EQ(Utf8ToCodePage("a\xF0\x9F\x98\x80" "b", 932), "a?b");  // emoji
    EXPECT_EQ(Utf8ToCodePage("한", 1252), "?");
    EXPECT_EQ(Utf8ToCodePage("x\xFF" "y", 1252), "x?y");  // malformed UTF-8
    EXPECT_EQ(Utf8ToCodePage("\u0081", 1252), "\x81");
    EXPECT_EQ(WideToCodePage(std::u16string(u"a") + char16_t(0xD800) + u"b", 932), "a?b");
}

TEST(Text, LocaleNamesSelectCodePages) {
    EXPECT_EQ(CodePageFromLocaleName("DEU_DEU.1252"), 1252);
    EXPECT_EQ(CodePageFromLocaleName("KOR_KOR.949"), 949);
    EXPECT_EQ(CodePageFromLocaleName("jpn"), 0);
    EXPECT_EQ(CodePageFromLocaleName(""), 0);
    EXPECT_EQ(CodePageOfIndex(2), 949);
    EXPECT_EQ(CodePageOfIndex(8), 932);   // empty slot: default
    EXPECT_EQ(CodePageOfIndex(-1), 932);
    EXPECT_EQ(CodePageOfIndex(99), 932);
    int32_t len = -5;
    EXPECT_EQ(CodePageToUtf8("\xC7\xD1", &len, LocaleNameTable[2]), "한");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(CodePageToUtf8("", &len, LocaleNameTable[1]), "");
    EXPECT_EQ(len, 0);
    EXPECT_EQ(CodePageToUtf8("\x82\xA0", nullptr, ""), "あ");  // empty name: 932
}

TEST(Text, GameCodePageFollowsIndex) {
    int saved = CodePageIndex;
    CodePageIndex = 5;
    EXPECT_EQ(CodePageToUtf8("\x80"), "€");
    EXPECT_EQ(Utf8ToCodePage("é"), "\xE9");
    CodePageIndex = 42;  // outside the table: Japanese
    EXPECT_EQ(CodePageToUtf8("\x82\xA0"), "あ");
    CodePageIndex = saved;
}

TEST(Text, WideToCodePageByteOrderMark) {
    EXPECT_EQ(WideToCodePage(u"\uFEFF", 1252), "?");  // a lone mark is kept (and unmappable)
    EXPECT_EQ(WideToCodePage(u"\uFEFFA", 1252), "A");
    EXPECT_EQ(WideToCodePage(u"\uFFFEA", "ENU_USA.1252"), "A");
}

TEST(Text, KeepMarksPassesMarksByteForByte) {
    const std::string sjis = "\x82\xA0\x01\x02\x01\x82\xA2";  // あ mark い
    EXPECT_EQ(CodePageToUtf8KeepMarks(sjis, "jpn_jpn.932"), "あ\x01\x02\x01い");
    // A mark whose bytes would read as a double-byte character in the code page.
    const std::string inner = std::string("\x01\x03\x09\x82", 4) + "A";
    EXPECT_EQ(CodePageToUtf8KeepMarks(inner, "jpn_jpn.932"), inner);
    // Length 16 or more: the whole text as plain code-page text.
    const std::string longMark = std::string("\x01\x10", 2) + "\x82\xA0";
    EXPECT_EQ(CodePageToUtf8KeepMarks(longMark, "jpn_jpn.932"), std::string("\x01\x10", 2) + "あ");
    // A mark cut off by the end never reads past the text.
    const std::string cut = std::string("\x82\xA0\x01\x05\x01", 5);
    EXPECT_EQ(CodePageToUtf8KeepMarks(cut, "jpn_jpn.932"), std::string("あ\x01\x05\x01", 6));
    EXPECT_EQ(CodePageToUtf8KeepMarks(std::string("\x01", 1), "jpn_jpn.932"), std::string("\x01", 1));
    EXPECT_EQ(CodePageToUtf8KeepMarks("", "jpn_jpn.932"), "");
}

TEST(Text, Utf8AndUtf16NeverThrow) {
    EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"), u"aé\u3042\U0001F600");
    EXPECT_EQ(WideToUtf8(u"aé\u3042\U0001F600"), "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80");
    // Malformed input: U+FFFD, never an exception.
    EXPECT_EQ(Utf8ToWideString("a\x80" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(Utf8ToWide("\xE3\x81"), u"\uFFFD");                  // cut off
    EXPECT_EQ(WideToUtf8String(std::u16string(1, char16_t(0xDC00))), "\uFFFD");
    EXPECT_EQ(Utf16Length("a\xE3\x81\x82\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Text, IsValidUtf8IsLenient) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("abc"));
    EXPECT_TRUE(IsValidUtf8("\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"));
    EXPECT_TRUE(IsValidUtf8("\xC0\xAF"));      // overlong passes
    EXPECT_TRUE(IsValidUtf8("\xED\xA0\x80"));  // surrogate passes
    EXPECT_TRUE(IsValidUtf8(std::string("a\0\xFF", 3)));  // stops at NUL
    EXPECT_FALSE(IsValidUtf8(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(IsValidUtf8("\x80"));
    EXPECT_FALSE(IsValidUtf8("a\xE3"));
    EXPECT_FALSE(IsValidUtf8("\xF8\x80\x80\x80"));
    EXPECT_FALSE(IsValidUtf8("\x82\xA0"));  // Shift-JIS
}

TEST(Text, ToLowerAsciiOnlyChangesAtoZ) {
    EXPECT_EQ(ToLowerAscii("AbZ@[\xC3\x89\xFF"), "abz@[\xC3\x89\xFF");
}

}  // namespace ZELK_TEST_FILE
