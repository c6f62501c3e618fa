// The renderer's layout and typing, and the message and choice windows driven
// frame by frame through the run state, as the interpreter leaves it.
#include <gtest/gtest.h>

#include <string>

#include "input/input.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "interp/interpreter.h"
#include "platform/kit_graph.h"
#include "text/expand.h"
#include "text/font_cache.h"
#include "text/text_renderer.h"
#include "text/text_services.h"
#include "text/windows.h"
#include "text_fixture.h"

using text_test::TextTest;

namespace {

class WindowTest : public TextTest {
protected:
    void SetSys(int n, int v) { LiveVariables().SetSystemVariable(n, v); }
    // Opens a message owned by `owner` and returns after the opening update.
    void OpenMessage(const std::string& text, Game_Interpreter& owner) {
        Game_RunState& rs = RunState();
        rs.messageText = ExpandSpecialCharacters(text, -1, -1, -1);
        rs.messageOwner = &owner;
        rs.messageOwnerKind = 1;
        rs.messageOpenDelay = LiveVariables().GetSystemVariable(10);
        owner.waitWindow = 1;
        Frame();
    }
    void Frame() {
        ChoiceWindow().Update();
        MessageWindow().Update();
        MessageWindow().Draw();
        ChoiceWindow().Draw();
        Game_Input& in = GameInput();
        in.decidePressed = in.cancelPressed = false;
        in.newDirectionRepeat = 0;
    }
};

TEST_F(WindowTest, TypingTakesTheExpectedFramesUnderTheFrameMultiplier) {
    for (int multiplier : {1, 2}) {
        SCOPED_TRACE(multiplier);
        FrameMultiplier = multiplier;
        SetSys(9, 30);  // one width unit per frame
        SetSys(10, 0);
        Game_Interpreter owner;
        OpenMessage("ああああああ", owner);  // six full-width characters: 12 units
        int frames = 0;
        while (!RunState().messageWindowByte && frames < 100) {
            Frame();
            ++frames;
        }
        EXPECT_EQ(frames, 12 / multiplier);
        MessageWindow().Close();
        Frame();
    }
}

TEST_F(WindowTest, OpenDelayAndConfirmRule) {
    SetSys(9, 30);
    SetSys(10, 3);
    Game_Interpreter owner;
    OpenMessage("Hello", owner);
    EXPECT_EQ(LiveVariables().GetSystemVariable(12), 0);  // read before the window's next update
    Frame();
    EXPECT_EQ(LiveVariables().GetSystemVariable(12), 1);
    EXPECT_EQ(MessageWindow().OpenDelay, 2);
    Frame();
    Frame();
    EXPECT_EQ(MessageWindow().OpenDelay, 0);
    EXPECT_DOUBLE_EQ(MessageWindow().Text.Progress, 0.0);
    // A confirm while the text types does not complete it, nor close the window.
    Frame();
    GameInput().decidePressed = true;
    Frame();
    EXPECT_TRUE(MessageWindow().IsOpen);
    EXPECT_TRUE(owner.waitWindow);
    EXPECT_LT(MessageWindow().Text.Progress, 5.0);
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_TRUE(MessageWindow().IsOpen);
    EXPECT_TRUE(MessageWindow().AwaitingConfirm);
    GameInput().decidePressed = true;
    Frame();
    EXPECT_FALSE(MessageWindow().IsOpen);
    EXPECT_FALSE(owner.waitWindow);
    EXPECT_TRUE(RunState().messageText.empty());
}

TEST_F(WindowTest, KeyWaitPauseAndAutoClose) {
    SetSys(9, 30);
    SetSys(10, 0);
    Game_Interpreter owner;
    OpenMessage("ab\\!cd\\^", owner);
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_TRUE(MessageWindow().Text.WaitingForKey);
    EXPECT_TRUE(MessageWindow().AwaitingConfirm);
    GameInput().decidePressed = true;
    Frame();
    EXPECT_FALSE(MessageWindow().Text.WaitingForKey);
    // The auto-close code closes without input once the rest has typed out.
    for (int i = 0; i < 10 && MessageWindow().IsOpen; ++i) Frame();
    EXPECT_FALSE(MessageWindow().IsOpen);
    EXPECT_FALSE(owner.waitWindow);
}

TEST_F(WindowTest, ChoicesTakeTheCursorKeysAndDecide) {
    Game_RunState& rs = RunState();
    Game_Interpreter owner;
    rs.choiceText = "one\ntwo\nthree\n";
    rs.choiceCount = 3;
    rs.choiceCancelValue = -1;
    rs.choiceIndent = 0;
    rs.choiceOwner = &owner;
    owner.waitWindow = 1;
    Frame();
    EXPECT_TRUE(ChoiceWindow().IsOpen);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(LiveVariables().GetSystemVariable(20), 0);
    GameInput().newDirectionRepeat = 2;
    Frame();
    EXPECT_EQ(LiveVariables().GetSystemVariable(20), 1);
    // Cancel is not allowed here; up wraps from the first choice to the last.
    GameInput().cancelPressed = true;
    Frame();
    EXPECT_TRUE(owner.waitWindow);
    GameInput().newDirectionRepeat = 8;
    Frame();
    GameInput().newDirectionRepeat = 8;
    Frame();
    EXPECT_EQ(ChoiceWindow().Selected, 2);
    GameInput().decidePressed = true;
    Frame();
    EXPECT_FALSE(owner.waitWindow);
    EXPECT_EQ(owner.branchState[0], 4);
    EXPECT_TRUE(rs.choiceText.empty());
}

TEST_F(WindowTest, ChoicesWithAMessageWaitForItsText) {
    Game_RunState& rs = RunState();
    SetSys(9, 30);
    SetSys(10, 0);
    Game_Interpreter owner;
    rs.messageWithChoice = 1;
    rs.choiceText = "yes\nno\n";
    rs.choiceCount = 2;
    rs.choiceCancelValue = 1;  // cancel picks "no"
    rs.choiceIndent = 1;
    rs.choiceOwner = &owner;
    OpenMessage("Go?", owner);
    Frame();
    EXPECT_FALSE(ChoiceWindow().IsOpen);
    EXPECT_EQ(LiveVariables().GetSystemVariable(20), -1);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(ChoiceWindow().IsOpen);
    // The confirm goes to the choices; the message never closes on it.
    for (int i = 0; i < 3; ++i) Frame();
    GameInput().cancelPressed = true;
    Frame();
    EXPECT_EQ(owner.branchState[1], 3);
    EXPECT_FALSE(MessageWindow().IsOpen);
    EXPECT_FALSE(owner.waitWindow);
}

TEST_F(WindowTest, RendererLayout) {
    Game_TextRenderer r;
    r.SourceText = ExpandSpecialCharacters("AB\nC\\mx[10]D", -1, -1, -1);
    int w = 0, h = 0;
    r.MeasureText(w, h);
    ASSERT_EQ(r.LineWidths.size(), 2u);
    const int size = r.FontSize;
    EXPECT_GT(r.LineWidths[0], 0);
    EXPECT_EQ(r.LineTops[0], 0);
    EXPECT_GE(r.LineTops[1], size);
    EXPECT_EQ(h, r.LineTops[1] + r.LineHeights[1]);
    EXPECT_EQ(w, std::max(r.LineWidths[0], r.LineWidths[1]));
    // \mx moves the pen: "C" + 10 + "D" against "CD".
    Game_TextRenderer plain;
    plain.SourceText = "AB\nCD";
    plain.MeasureText(w, h);
    EXPECT_EQ(r.LineWidths[1], plain.LineWidths[1] + 10);
    // A line feed at the start still moves the next line down.
    Game_TextRenderer lead;
    lead.SourceText = "\nX";
    lead.MeasureText(w, h);
    ASSERT_EQ(lead.LineTops.size(), 2u);
    EXPECT_GT(lead.LineTops[1], 0);
}

TEST_F(WindowTest, FirstSpeedCodeCapsTheStartSpeed) {
    Game_TextRenderer r;
    r.Speed = 240;
    // The first speed code at byte 2: the start speed is at most (2 + 1) x 30.
    r.SourceText = ExpandSpecialCharacters("01\\sp[5]x", -1, -1, -1);
    r.Draw(1.0, 1.0, false, 0.0);
    EXPECT_DOUBLE_EQ(r.Speed, 90.0);
    Game_TextRenderer none;
    none.Speed = 240;
    none.SourceText = "0123456789x";
    none.Draw(1.0, 1.0, false, 0.0);
    EXPECT_DOUBLE_EQ(none.Speed, 240.0);
}

TEST_F(WindowTest, WrapUnitsCountHalfWidthKatakanaAsOne) {
    Game_TextRenderer r;
    r.WrapUnits = 3;
    r.SourceText = "ｱアAｱア";
    r.Draw(1.0, 1.0, false, 0.0);
    // ｱ(1) ア(2) | A(1) ｱ(1) | ア(2)
    ASSERT_EQ(r.WrapBreaks.size(), 2u);
    EXPECT_EQ(r.WrapBreaks[0], 6);
    EXPECT_EQ(r.WrapBreaks[1], 10);
}

TEST_F(WindowTest, CutOffMarksAndHugeTextsLayOut) {
    Game_TextRenderer r;
    r.SourceText = std::string("ab\x01\x06\x02", 5);  // a colour mark cut off by the end
    int w = 0, h = 0;
    r.MeasureText(w, h);
    EXPECT_GT(w, 0);
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "ab\\c[1]あ\n";
    Game_TextRenderer huge;
    huge.SourceText = ExpandSpecialCharacters(big, -1, -1, -1);
    huge.MeasureText(w, h);
    EXPECT_EQ(huge.LineTops.size(), 20000u);  // the empty last line records nothing
}

}  // namespace

namespace {

// Stray control marks as they reach the renderer from a text file, a download
// or a save string: every digit byte below the digit base decodes to a
// negative number, and huge numbers come from large digit bytes.
TEST_F(WindowTest, HostileMarksLayOutAndDrawWithoutHarm) {
    FontCache().IconHandles = {0};
    FontCache().IconWidths = {0};
    FontCache().IconHeights = {0};
    const std::string cases[] = {
        text_test::Hex("01 05 16 02 02 02") + "A",  // icon with a negative number
        text_test::Hex("01 05 16 00 00 00") + "A",
        text_test::Hex("01 24 16 02 02 02") + "A",  // sharp icon
        text_test::Hex("01 05 16 ff ff ff") + "A",  // icon past every table
        text_test::Hex("01 06 16 02 02 02") + "A",  // colour index below 0
        text_test::Hex("01 05 16 02"),              // cut off by the end
        ExpandSpecialCharacters("\\font[99999999999]x\\i[-5]", -1, -1, -1),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        Game_TextRenderer r;
        r.SourceText = text;
        int w = 0, h = 0;
        r.MeasureText(w, h);
        r.ShowAll = 1;
        r.Draw(1.0, 1.0, true, 0.0);
        EXPECT_GE(w, 0);
    }
}

}  // namespace

namespace {

TEST_F(WindowTest, RefusedSoundNameIsReportedOnceAndNeverRegistered) {
    static int registered = 0;
    registered = 0;
    TextHooks().registerSoundFile = [](const std::string&, int, int) {
        ++registered;
        return 1;
    };
    for (const char* text : {"A\\se[../../etc/x.wav]B"}) {
        SCOPED_TRACE(text);
        const int before = ErrorCount();
        Game_TextRenderer r;
        r.SourceText = ExpandSpecialCharacters(text, -1, -1, -1);
        int w = 0, h = 0;
        r.MeasureText(w, h);
        for (int pass = 0; pass < 3; ++pass) {
            r.Progress = 1000;  // typed to the end
            r.Draw(1.0, 1.0, true, 0.0);
        }
        EXPECT_EQ(ErrorCount() - before, 1) << ErrorLog();
        EXPECT_EQ(registered, 0);
    }
}

}  // namespace

namespace {

// The shadow stays down-right on the screen whatever the text's angle.
TEST_F(WindowTest, ShadowOfRotatedTextIsOffsetOnTheScreen) {
    const int screen = KitMakeScreenGraph(200, 200, 0);
    ASSERT_NE(screen, -1);
    struct Box {
        int minX = 1000, minY = 1000, maxX = -1, maxY = -1;
    };
    // System value 21: the shadow offset every text starts with (0: none).
    auto dark = [&](int shadow, double angle) {
        SetSys(21, shadow);
        KitSetDrawTarget(screen);
        KitDrawBox(0, 0, 200, 200, KitMakeColor(255, 255, 255), 1);
        Game_TextRenderer r;
        r.ColoursDirty = 0;  // no colour table: text and shadow draw black
        r.SourceText = "II";
        r.OriginX = r.OriginY = 100;
        int w = 0, h = 0;
        r.MeasureText(w, h);
        r.Progress = 1000;
        r.Draw(1.0, 1.0, true, angle);
        Box b;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                if (((KitGetScreenPixel(x, y) >> 16) & 255) < 128) {
                    b.minX = std::min(b.minX, x), b.minY = std::min(b.minY, y);
                    b.maxX = std::max(b.maxX, x), b.maxY = std::max(b.maxY, y);
                }
        return b;
    };
    for (double angle : {0.0, 3.14159265358979, 1.5707963267949}) {
        SCOPED_TRACE(angle);
        const Box plain = dark(0, angle), shadowed = dark(3, angle);
        ASSERT_GE(plain.maxX, 0);
        EXPECT_EQ(shadowed.minX, plain.minX);
        EXPECT_EQ(shadowed.minY, plain.minY);
        EXPECT_EQ(shadowed.maxX, plain.maxX + 3);
        EXPECT_EQ(shadowed.maxY, plain.maxY + 3);
    }
    KitSetDrawTarget(kKitBackBuffer);
}

}  // namespace
