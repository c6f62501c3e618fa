/*
 * Pins down FormatText as a printf-like formatter that takes typed arguments: conversions it knows
 * are filled in order, sequences it does not know stay in the output, and mismatched or missing
 * arguments give defined results.
 */
#include <gtest/gtest.h>

#include "base/format.h"

namespace ZELK_TEST_FILE {

TEST(FormatText, KnownConversions) {
    struct Case {
        const char* format;
        std::string expected;
        // The arrays behind these braced lists live as long as `cases`, so the loop can still read
        // them.
        std::initializer_list<FormatArg> args;
    };
    // A sign counts towards the width, so -12 in %05d gives -0012. Text precision counts bytes but
    // keeps whole characters: with three-byte characters, 3 keeps one and 2 keeps none.
    const Case cases[] = {
        {"%d", "-42", {-42}},
        {"%i", "7", {7}},
        {"[%2d]", "[ 5]", {5}},
        {"[%5d]", "[  -12]", {-12}},
        {"[%-5d]", "[12   ]", {12}},
        {"%02d:%02d", "03:45", {3, 45}},
        {"icon%03d.png", "icon007.png", {7}},
        {"%05d", "-0012", {-12}},
        {"Save%.2i.sav", "Save03.sav", {3}},
        {"%.2i", "123", {123}},
        {"%.2f", "3.14", {3.14159}},
        {"%.2f", "2.00", {2}},  // an integer argument for a real conversion
        {"%f", "0.500000", {0.5}},
        {"%I64d", "8589934592", {8589934592LL}},
        {"%lld", "-8589934592", {-8589934592LL}},
        {"%u", "4294967295", {-1}},
        {"%x/%X", "ff/FF", {255, 255}},
        {"%s", "abc", {"abc"}},
        {"[%5s]", "[   ab]", {"ab"}},
        {"%s=%d", "HP=10", {"HP", 10}},
        {"%s", "12", {12}},  // a number for a text conversion
        {"%c", "A", {65}},
        {"100%%", "100%", {}},
        {"%.3s", "\xE3\x81\x82", {"\xE3\x81\x82\xE3\x81\x84"}},  // never cuts a character
        {"%.2s", "", {"\xE3\x81\x82"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatText(c.format, c.args), c.expected);
    }
}

TEST(FormatText, UnknownSequencesAreCopied) {
    EXPECT_EQ(FormatText("%q %y %", {1}), "%q %y %");
    EXPECT_EQ(FormatText("50% off, % i", {1}), "50% off, % i");
    EXPECT_EQ(FormatText("%n%p", {1, 2}), "%n%p");
    EXPECT_EQ(FormatText("%5%", {}), "%5%");
    // Unknown sequences take no argument: the next known one gets the first.
    EXPECT_EQ(FormatText("%z %d", {9}), "%z 9");
}

TEST(FormatText, GameTextIsNeverAFormat) {
    const std::string gameText = "100%s %d %n %%";
    // Inserted text is not scanned again, so its own percent signs come out unchanged.
    EXPECT_EQ(FormatText("Name: %s!", {gameText}), "Name: 100%s %d %n %%!");
    EXPECT_EQ(FormatText("%s|%s", {gameText, "x"}), gameText + "|x");
}

TEST(FormatText, MissingArgumentsAreZeroOrEmpty) {
    // Width and precision still apply to a missing argument: %5d pads the zero with four spaces.
    EXPECT_EQ(FormatText("[%s][%d][%.2f][%5d]", {}), "[][0][0.00][    0]");
    EXPECT_EQ(FormatText("%d %d %d", {1}), "1 0 0");
    EXPECT_EQ(FormatText("%d", {1, 2, 3}), "1");  // extra arguments are ignored
    EXPECT_EQ(FormatText("%d", {"text"}), "0");
}

TEST(FormatText, HugeFieldsAreCapped) {
    // The width stops at 1024, padding included. A precision stops at 1024 digits too, and "1." in
    // front makes 1026.
    EXPECT_EQ(FormatText("%999999999d", {1}).size(), 1024u);
    EXPECT_EQ(FormatText("%.999999999f", {1.0}).size(), 1026u);
}

TEST(FormatText, TranslateFormatFormatsTheTranslation) {
    // The arguments fill the translation's conversions and never act as a format.
    std::string s = TranslateFormat("%sの書き込み成功\n", {"%d.txt"});
    EXPECT_EQ(s, "%d.txt written\n");
}

}  // namespace ZELK_TEST_FILE
