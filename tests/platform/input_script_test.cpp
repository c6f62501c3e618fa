// The input-script reader: states by input update, merging of lines, and the
// refusal of damaged scripts with a message that names the line.
#include <gtest/gtest.h>

#include <string>

#include "platform/input_script.h"

namespace ZELK_TEST_FILE {

namespace {

using kitsys::InputScript;
using kitsys::ScriptedState;

// Parses a script the test expects to be good. A function that returns a value can't use
// ASSERT_TRUE, which returns nothing, so a failed parse is recorded with the parser's message and
// the test goes on with whatever the script then holds. The name "t.txt" is what error messages
// start with.
InputScript MustParse(const std::string& text) {
    InputScript s;
    std::string error;
    EXPECT_TRUE(InputScript::Parse(text, "t.txt", &s, &error)) << error;
    return s;
}

TEST(InputScript, DocumentedExampleHoldsRightThenPressesZ) {
    const InputScript s = MustParse(
        "zelk-input 1\n"
        "# hold the Right arrow for 30 updates, then press Z once\n"
        "10-39  key Right\n"
        "45     key Z\n");
    // A range includes both its ends: 10-39 is 30 updates, so the key is down at 10 and 39 and up
    // at 9 and 40. The index into keys is the key's code, 205 for Right and 44 for Z.
    EXPECT_EQ(s.StateAt(9).keys[205], 0);
    EXPECT_EQ(s.StateAt(10).keys[205], 1);
    EXPECT_EQ(s.StateAt(39).keys[205], 1);
    EXPECT_EQ(s.StateAt(40).keys[205], 0);
    EXPECT_EQ(s.StateAt(44).keys[44], 0);
    EXPECT_EQ(s.StateAt(45).keys[44], 1);
    EXPECT_EQ(s.StateAt(46).keys[44], 0);
    EXPECT_FALSE(s.UsesPad());
}

// A script saved by an editor that writes a UTF-8 byte-order mark reads as
// the same script; a mark anywhere else is still a stray byte.
TEST(InputScript, ALeadingByteOrderMarkIsSkipped) {
    const InputScript s = MustParse("\xEF\xBB\xBFzelk-input 1\r\n45 key Z\r\n");
    EXPECT_EQ(s.StateAt(45).keys[44], 1);
    InputScript t;
    std::string error;
    // The literal is split after \xBF because a hex escape takes every hex digit that follows:
    // joined, the 4 and 5 of "45" would become part of the escape.
    EXPECT_FALSE(InputScript::Parse("zelk-input 1\n\xEF\xBB\xBF" "45 key Z\n", "t.txt", &t, &error));
    // Searching backwards from position 0 can match only there, so this tests how the message
    // starts and leaves its ending free.
    EXPECT_EQ(error.rfind("t.txt:2: unexpected byte", 0), 0u) << error;
}

TEST(InputScript, LinesMergeAndTheMousePositionStays) {
    const InputScript s = MustParse(
        "zelk-input 1\r\n"
        "0-9 key z X 205   # names, any case, or codes\r\n"
        "5-6 key Enter mouse 100 -20 button left middle wheel -2\r\n"
        "6   wheel 1 button right\r\n"
        "20  mouse 7 8\r\n"
        "30-40 pad 1 3 stick -1000 500 hat 9000 trigger 255 0\r\n"
        "35 stick 0 0\r\n");
    // Update 6 lies in three lines at once, 0-9, 5-6 and 6, and their keys are held together.
    ScriptedState a = s.StateAt(6);
    EXPECT_EQ(a.keys[44], 1);
    EXPECT_EQ(a.keys[45], 1);
    EXPECT_EQ(a.keys[205], 1);
    EXPECT_EQ(a.keys[28], 1);
    EXPECT_TRUE(a.hasMouse);
    EXPECT_EQ(a.mouseX, 100);
    EXPECT_EQ(a.mouseY, -20);
    EXPECT_EQ(a.mouseButtons, 1 | 2 | 4);
    // Wheel amounts of overlapping lines add up: -2 + 1 = -1.
    EXPECT_EQ(a.wheel, -1);
    // Until the first mouse line begins, at update 5, the script gives no position at all.
    EXPECT_FALSE(s.StateAt(4).hasMouse);
    const ScriptedState b = s.StateAt(12);  // the position stays after its lines end
    EXPECT_TRUE(b.hasMouse);
    EXPECT_EQ(b.mouseX, 100);
    // Unlike the position, buttons and wheel last only as long as their line, and no line covers
    // update 12.
    EXPECT_EQ(b.mouseButtons, 0);
    EXPECT_EQ(b.wheel, 0);
    EXPECT_EQ(s.StateAt(25).mouseX, 7);
    const ScriptedState p = s.StateAt(30);
    EXPECT_TRUE(s.UsesPad());
    // Pad buttons count from 1 in the script and from bit 0 in the mask, so buttons 1 and 3 set
    // bits 0 and 2.
    EXPECT_EQ(p.padButtons, 0b101u);
    EXPECT_EQ(p.stickX, -1000);
    EXPECT_EQ(p.stickY, 500);
    EXPECT_EQ(p.hat, 9000);
    EXPECT_EQ(p.leftTrigger, 255);
    EXPECT_EQ(s.StateAt(35).stickX, 0);  // a later line replaces the stick
    // The hat doesn't stay as the mouse position does: past update 40 it is back to -1, since 0 to
    // 9000 and on are directions.
    EXPECT_EQ(s.StateAt(41).hat, -1);
}

TEST(InputScript, RefusesDamagedScriptsNamingTheLine) {
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        {"", "t.txt:1: empty file"},
        {"key Z\n", "t.txt:1: the first line must be \"zelk-input 1\""},
        {"zelk-input 2\n", "t.txt:1: unsupported script version"},
        {"zelk-input 1\n5 key Foo\n", "t.txt:2: unknown key name \"Foo\""},
        {"zelk-input 1\n\n9-3 key Z\n", "t.txt:3: the range \"9-3\" ends before it starts"},
        {"zelk-input 1\nx key Z\n", "t.txt:2: expected an update number or range"},
        {"zelk-input 1\n-4 key Z\n", "t.txt:2: expected an update number or range"},
        {"zelk-input 1\n4\n", "t.txt:2: no device state"},
        {"zelk-input 1\n4 key\n", "t.txt:2: \"key\" needs at least one key name"},
        {"zelk-input 1\n4 jump Z\n", "t.txt:2: unknown word \"jump\""},
        {"zelk-input 1\n4 mouse 10\n", "t.txt:2: mouse is missing a number (from -100000 to 100000)"},
        {"zelk-input 1\n4 mouse 10 key Z\n", "t.txt:2: mouse is missing a number"},
        {"zelk-input 1\n4 mouse 10 y\n", "t.txt:2: mouse needs a number from -100000 to 100000"},
        {"zelk-input 1\n4 stick 2000 0\n", "t.txt:2: stick needs a number from -1000 to 1000"},
        {"zelk-input 1\n4 pad 33\n", "t.txt:2: pad needs a number from 1 to 32"},
        {"zelk-input 1\n4 key 256\n", "t.txt:2: unknown key name \"256\""},
        {"zelk-input 1\n4 button up\n", "t.txt:2: unknown mouse button \"up\""},
        {"zelk-input 1\n99999999999999999999 key Z\n", "t.txt:2: expected an update number"},
        {"zelk-input 1\n4 key Z\x01\x89\n", "t.txt:2: unexpected byte"},
    };
    for (const Case& c : cases) {
        InputScript s;
        std::string error;
        EXPECT_FALSE(InputScript::Parse(c.text, "t.txt", &s, &error)) << c.text;
        // Only the start is compared, so an entry may stop before the part that lists the allowed
        // range, as the second "mouse is missing a number" does.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
    }
}

TEST(InputScript, MissingFileIsReported) {
    InputScript s;
    std::string error;
    EXPECT_FALSE(InputScript::Load("/nonexistent/input.txt", &s, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(InputScript, KeyNames) {
    EXPECT_EQ(kitsys::KitKeyCodeFromName("z"), 44);
    EXPECT_EQ(kitsys::KitKeyCodeFromName("RIGHT"), 205);
    EXPECT_EQ(kitsys::KitKeyCodeFromName("Esc"), 1);
    EXPECT_EQ(kitsys::KitKeyCodeFromName("F12"), 88);
    EXPECT_EQ(kitsys::KitKeyCodeFromName("Num0"), 82);
    // A number that isn't itself a key's name is taken as the code. Names come first, which is why
    // "0" below gives 11.
    EXPECT_EQ(kitsys::KitKeyCodeFromName("183"), 183);
    EXPECT_EQ(kitsys::KitKeyCodeFromName("0"), 11);  // the digit key, not code 0
    // An unknown name gives 0, so 0 can't stand for a key.
    EXPECT_EQ(kitsys::KitKeyCodeFromName("Nope"), 0);
}

}  // namespace

namespace {

TEST(InputScript, TextItemsTypeOnceAtTheFirstUpdateOfTheirLine) {
    const InputScript s = MustParse(
        "zelk-input 1\n"
        "10 text \"Alice #1\"   # a # inside quotes is text\n"
        "10-12 text \"\\\"\\\\\" key Enter\n"
        "20 text \"名前\\n\" text \"!\"\n");
    EXPECT_EQ(s.TextAt(9), "");
    // Both lines begin at update 10, so their texts join in script order: Alice #1 from the first,
    // then the escaped quote and backslash from the second.
    EXPECT_EQ(s.TextAt(10), "Alice #1\"\\");
    EXPECT_EQ(s.TextAt(11), "") << "typed once, at the first update";
    EXPECT_EQ(s.StateAt(11).keys[28], 1) << "the line's keys are held for its range";
    // The script holds a backslash and an n, which become one line break; two texts on the same
    // line are joined without a gap.
    EXPECT_EQ(s.TextAt(20), "名前\n!");
    struct Bad { const char* text; const char* message; };
    const Bad bad[] = {
        {"zelk-input 1\n5 text \"open\n", "t.txt:2: a text is missing its closing quote"},
        {"zelk-input 1\n5 text Alice\n", "t.txt:2: \"text\" needs a quoted text, like text \"Alice\""},
        {"zelk-input 1\n5 key Z \"x\"\n", "t.txt:2: a quoted text belongs after \"text\""},
        {"zelk-input 1\n5 text \"a\\qb\"\n", "t.txt:2: unknown escape \"\\q\" in a text (\\\", \\\\, \\n)"},
    };
    for (const Bad& b : bad) {
        InputScript s2;
        std::string error;
        EXPECT_FALSE(InputScript::Parse(b.text, "t.txt", &s2, &error)) << b.text;
        // Here the whole message must match, not just its start.
        EXPECT_EQ(error, b.message);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
