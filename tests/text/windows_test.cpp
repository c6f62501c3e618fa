// The renderer's layout and typing, and the message and choice windows driven
// frame by frame through the run state, as the interpreter leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "data/database.h"
#include "data/gamedat.h"
#include "gamewriter/gamewriter.h"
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

namespace ZELK_TEST_FILE {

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

// A key during a pause (\.) is lost, at any typing speed: the waiting cursor
// shows in exactly the frames in which a key closes the message, and the
// message is drawn to its last letter before it closes. Each text is played
// once without a key (the frames as drawn), then once with a key in each of
// its frames.
TEST_F(WindowTest, PausesTakeNoKeyAndTheWholeTextShowsBeforeTheClose) {
    FrameMultiplier = 1;
    SetSys(9, 120);
    SetSys(10, 0);
    SetSys(11, 1000000);  // what \sp[0] types at: everything at once
    Game_Interpreter owner;
    // The pen after the last letter, "B" included or not.
    auto penAfter = [&](const std::string& text) {
        OpenMessage(text, owner);
        Frame();
        const int pen = MessageWindow().Text.PenX;
        MessageWindow().Close();
        Frame();
        return pen;
    };
    const int penA = penAfter("\\>A"), penAB = penAfter("\\>AB");
    ASSERT_GT(penAB, penA);
    constexpr int kFrames = 90;
    struct Seen {
        bool open = false, cursor = false, paused = false, drewB = false;
    };
    // The frames of `text` with a key in frame `key` (0: none), until the window closes.
    auto play = [&](const std::string& text, int key) {
        std::vector<Seen> frames;
        OpenMessage(text, owner);
        for (int f = 1; f <= kFrames && MessageWindow().IsOpen; ++f) {
            if (f == key) GameInput().decidePressed = true;
            Frame();
            const Game_MessageWindow& w = MessageWindow();
            frames.push_back({w.IsOpen != 0, w.AwaitingConfirm != 0, w.Text.PauseFrames > 0, w.Text.PenX >= penAB});
        }
        MessageWindow().Close();
        Frame();
        return frames;
    };
    for (const char* text : {"\\sp[0]A\\.\\.B", "\\>A\\.\\.B", "A\\.\\.B", "\\sp[5]A\\.\\.B"}) {
        SCOPED_TRACE(text);
        const std::vector<Seen> drawn = play(text, 0);
        ASSERT_EQ(drawn.size(), static_cast<size_t>(kFrames));
        EXPECT_TRUE(drawn.back().open && drawn.back().cursor && drawn.back().drewB) << "waits for a key at the end";
        int pauses = 0, taken = 0;
        for (int key = 1; key <= kFrames; ++key) {
            SCOPED_TRACE(testing::Message() << "key in frame " << key);
            const Seen& at = drawn[static_cast<size_t>(key - 1)];
            EXPECT_FALSE(at.cursor && at.paused) << "the cursor shows during a pause";
            if (at.paused) ++pauses;
            const std::vector<Seen> run = play(text, key);
            const bool closed = !run.back().open;
            EXPECT_EQ(closed, at.cursor) << "a key closes the message exactly where the cursor shows";
            EXPECT_EQ(closed, run.size() == static_cast<size_t>(key));
            if (!closed) continue;
            ++taken;
            const bool drewB = std::any_of(run.begin(), run.end() - 1, [](const Seen& s) { return s.drewB; });
            EXPECT_TRUE(drewB) << "closed before \"B\" was drawn";
        }
        EXPECT_GE(pauses, 30) << "two pauses of 16 frames";
        EXPECT_GT(taken, 0);
    }
    EXPECT_EQ(penA, penAfter("\\>A\\.\\.B"));  // the first frame stops at the pause, before "B"
}

// A frozen screen draws no window, so its pauses never come: a text with
// pauses is complete once typed, as one without them, and a key closes it.
TEST_F(WindowTest, AFrozenScreenLeavesTheTypingAloneToCompleteAText) {
    SetSys(9, 120);
    SetSys(10, 0);
    Game_Interpreter owner;
    Game_RunState& rs = RunState();
    rs.screenFrozen = 1;
    OpenMessage("A\\.\\.B\\!C", owner);
    for (int i = 0; i < 5; ++i) MessageWindow().Update();
    EXPECT_TRUE(MessageWindow().AwaitingConfirm);
    GameInput().decidePressed = true;
    MessageWindow().Update();
    GameInput().decidePressed = false;
    EXPECT_FALSE(MessageWindow().IsOpen);
    EXPECT_FALSE(owner.waitWindow);
    rs.screenFrozen = 0;
}

// A message whose typing ended while the screen was frozen, drawn once the
// screen shows again: its pauses still come, with no cursor and no key taken,
// and it closes only once drawn to its end.
TEST_F(WindowTest, AMessageTypedUnderAFrozenScreenKeepsItsPausesOnceShown) {
    SetSys(9, 120);
    SetSys(10, 0);
    Game_Interpreter owner;
    Game_RunState& rs = RunState();
    rs.screenFrozen = 1;
    OpenMessage("A\\.\\.\\.\\.B", owner);
    for (int i = 0; i < 5; ++i) MessageWindow().Update();
    ASSERT_TRUE(MessageWindow().AwaitingConfirm);
    rs.screenFrozen = 0;
    Frame();
    EXPECT_FALSE(MessageWindow().AwaitingConfirm) << "the cursor shows in a pause";
    GameInput().decidePressed = true;
    Frame();
    EXPECT_TRUE(MessageWindow().IsOpen) << "a key in a pause closed the message";
    for (int i = 0; i < 300 && !MessageWindow().AwaitingConfirm; ++i) Frame();
    EXPECT_TRUE(MessageWindow().AwaitingConfirm);
    GameInput().decidePressed = true;
    Frame();
    EXPECT_FALSE(MessageWindow().IsOpen);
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

namespace {

// Numbers in the prefixes of image and sound codes are read as the expansion
// reads its numbers: saturated at the largest int, not wrapped (the sanitizer
// build stops at an overflow). A cut to a height past 2^32 therefore takes the
// whole height of the image, where a wrapped one took 16 pixels of it, and a
// volume or frequency of 2^32 + 100 is the largest int, not 100.
TEST_F(WindowTest, HugeNumbersInImageAndSoundPrefixesSaturate) {
    // 16 x 32: red above, green below.
    std::vector<uint8_t> rgba(16 * 32 * 4, 255);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* px = &rgba[static_cast<size_t>(y * 16 + x) * 4];
            px[0] = y < 16 ? 255 : 0;
            px[1] = y < 16 ? 0 : 255;
            px[2] = 0;
        }
    std::filesystem::create_directories(dir / "Data" / "Picture");
    ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "two.png").string(),
                                           gamewriter::EncodePng(16, 32, rgba)));
    static std::vector<std::pair<int, int>> sounds;
    sounds.clear();
    TextHooks().registerSoundFile = [](const std::string&, int volume, int tempo) {
        sounds.push_back({volume, tempo});
        return 1;
    };
    const int screen = KitMakeScreenGraph(200, 100, 0);
    ASSERT_NE(screen, -1);
    struct Case {
        const char* text;
        int red, green;  // rows of the image drawn (of 16 each)
        std::pair<int, int> sound;
    } cases[] = {
        {"\\img[<CUT/X0-16/Y0-4294967312>Data/Picture/two.png]", 16, 16, {}},
        // The cut's part beyond the image is stretched over, as for any cut.
        {"\\img[<CUT/X0-16/Y16-99999999999999>Data/Picture/two.png]", 0, 32, {}},
        {"\\img[<CUT/X4000000000-1/Y0-1>Data/Picture/two.png]", 0, 0, {}},
        {"\\img[<CUT/X9999999999-9999999999/Y0-9999999999>Data/Picture/two.png]", 0, 0, {}},
        {"\\se[<VOL=4294967396 FREQ=4294967396>SE/a.wav]", 0, 0, {INT_MAX, INT_MAX}},
        {"\\se[<VOL=99999999999999999999 FREQ=50>SE/a.wav]", 0, 0, {INT_MAX, 50}},
        {"\\se[<FREQ=2147483648>SE/a.wav]", 0, 0, {100, INT_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sounds.clear();
        KitSetDrawTarget(screen);
        KitDrawBox(0, 0, 200, 100, KitMakeColor(0, 0, 0), 1);
        Game_TextRenderer r;
        r.SourceText = ExpandSpecialCharacters(c.text, -1, -1, -1);
        r.OriginX = r.OriginY = 10;
        int w = 0, h = 0;
        r.MeasureText(w, h);
        r.Progress = 1000;
        r.Draw(1.0, 1.0, true, 0.0);
        int red = 0, green = 0;
        for (int y = 0; y < 100; ++y) {
            bool r1 = false, g1 = false;
            for (int x = 0; x < 200; ++x) {
                const uint32_t p = KitGetScreenPixel(x, y) & 0xFFFFFF;
                r1 = r1 || p == 0xFF0000;
                g1 = g1 || p == 0x00FF00;
            }
            red += r1;
            green += g1;
        }
        EXPECT_EQ(red, c.red);
        EXPECT_EQ(green, c.green);
        if (c.sound.first != 0) {
            ASSERT_FALSE(sounds.empty());
            EXPECT_EQ(sounds[0], c.sound);
        }
    }
    KitSetDrawTarget(kKitBackBuffer);
}

// Choices whose last line is empty take back the gap below it: setting byte 12
// in spacing mode 1, the tile-scaled byte 11 in mode 0, and nothing in other
// modes (before, every mode but 1 took the mode-0 gap).
TEST_F(WindowTest, AnEmptyLastChoiceTakesBackTheGapOfItsSpacingMode) {
    Game_RunState& rs = RunState();
    Data_GameDat& gd = GameDat();
    gd.SetByte(0, 16);   // tile size: the mode-0 gap is 16 x 6 / 32 = 3
    gd.SetByte(11, 6);
    gd.SetByte(12, 10);  // the mode-1 gap
    struct Case {
        int mode, gap;
    } cases[] = {{1, 10}, {0, 3}, {2, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        gd.SetByte(35, static_cast<uint8_t>(c.mode));
        Game_Interpreter owner;
        // The second choice lays out nothing but a position: a line of height 0.
        rs.choiceText = ExpandSpecialCharacters("one\n\\ax[0]", -1, -1, -1);
        rs.choiceCount = 2;
        rs.choiceCancelValue = -1;
        rs.choiceIndent = 0;
        rs.choiceOwner = &owner;
        owner.waitWindow = 1;
        Frame();
        const Game_TextRenderer& t = ChoiceWindow().Text;
        ASSERT_EQ(t.LineTops.size(), 2u);
        ASSERT_EQ(t.LineHeights[1], 0);
        EXPECT_EQ(ChoiceWindow().Height, t.LineTops[1] - c.gap);
        ChoiceWindow().Close();
        for (int i = 0; i < 6; ++i) Frame();  // its open delay runs out
    }
}

}  // namespace

namespace {

// The window cursors' frame counts come from the system database (type 10,
// item 1 of data 0 and 2). A count past what the image's height holds gives
// frames 0 pixels high, whatever the count (the choice window's box says so):
// such a count is cut to the first of them when the image is loaded. Before,
// the choice cursor was cut into 9 x count pieces (a minute at 100,000,000)
// and 3 x count and 5 x count overflowed an int.
TEST_F(WindowTest, HugeCursorFrameCountsAreCutToTheImage) {
    std::filesystem::create_directories(dir / "Data" / "Picture");
    ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "cursor.png").string(),
                                           gamewriter::EncodePng(30, 48, std::vector<uint8_t>(30 * 48 * 4, 255))));
    Game_Database& db = SystemDatabase();
    if (db.TypeCount() < 11) db.SetTypeCount(11);
    db.SetItemKinds(10, {2, 1}, 2, {0, 0});
    db.SetDataCount(10, 3);
    db.WriteString(10, 0, 0, "Picture/cursor.png");
    db.WriteString(10, 2, 0, "Picture/cursor.png");
    struct Case {
        int count;
        int choiceFrames, pieceHeight, boxes, messageFrames;
    } cases[] = {
        {2, 2, 8, 0, 2},
        {16, 16, 1, 0, 16},
        {17, 17, 0, 1, 17},  // 3 x 17 rows do not fit in 48: the first count that gives pieces 0 high
        {48, 17, 0, 1, 48},
        {49, 17, 0, 1, 49},  // the first count that gives the message cursor frames 0 high
        {100000000, 17, 0, 1, 49},
        {800000000, 17, 0, 1, 49},
        {INT_MAX, 17, 0, 1, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        db.WriteNumber(10, 0, 1, c.count);
        db.WriteNumber(10, 2, 1, c.count);
        const int before = ErrorCount();
        ChoiceWindow().LoadSkin();
        MessageWindow().LoadSkin();
        EXPECT_EQ(ErrorCount() - before, c.boxes) << ErrorLog();
        const Game_ChoiceWindow& choice = ChoiceWindow();
        EXPECT_EQ(choice.CursorFrames, c.choiceFrames);
        EXPECT_EQ(choice.CursorPieceWidth, 10);
        EXPECT_EQ(choice.CursorPieceHeight, c.pieceHeight);
        EXPECT_EQ(choice.CursorImages.size(), 1 + 9 * static_cast<size_t>(c.choiceFrames));
        EXPECT_EQ(MessageWindow().CursorFrames, c.messageFrames);
        // The animation counters cycle within their frames.
        for (int i = 0; i < 10; ++i) Frame();
        EXPECT_LT(choice.CursorCounter, 5 * c.choiceFrames);
        EXPECT_LT(MessageWindow().CursorCounter, 5 * c.messageFrames);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
