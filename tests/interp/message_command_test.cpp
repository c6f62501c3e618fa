// The message command's hand-over to the message window: the expanded text with
// its lead line and wrap texts, the open delay taken from system variable 10
// as the command runs, the clipboard copy, and the error location of the
// window's renderer.
#include "interp_fixture.h"

#include "base/game_ini.h"
#include "platform/kit_system.h"
#include "text/windows.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;
namespace {

TEST_F(InterpTest, MessageCommandHandsItsTextAndSettingsToTheWindow) {
    Game_Variables& v = LiveVariables();
    v.SetSystemVariable(10, 7);
    v.SetString(9900026, "[");
    v.SetString(9900027, "]");
    SetVar(3, 42);
    const int clipUse = ClipBoard_Use, mainText = MainText_to_ClipBoard;
    ClipBoard_Use = 1;
    MainText_to_ClipBoard = 1;
    KitSetClipboardText("");
    Game_Interpreter in;
    in.Setup({C(121, {V(0), 1, 0, Op(0, 0)}), C(101, {}, 0, {"@5\n\\c[1]HP \\v[3]"}), End()}, -1, -1, -1, -1);
    Frame(in);
    ClipBoard_Use = clipUse;
    MainText_to_ClipBoard = mainText;
    const Game_RunState& rs = RunState();
    EXPECT_EQ(rs.messageText, "[" + std::string("\x01\x06\x02\x0E\x0E\x0F\x01", 7) + "HP 42]");
    EXPECT_EQ(v.GetSystemVariable(0), 5);
    EXPECT_EQ(rs.messageOpenDelay, 7);
    EXPECT_EQ(KitGetClipboardText(), "[HP 42]");
    EXPECT_EQ(MessageWindow().Text.LineNumber, 1);
    EXPECT_EQ(MessageWindow().Text.MapEventId, -1);
    // Changing system variable 10 later does not change this message's delay.
    v.SetSystemVariable(10, 1);
    MessageWindow().Update();
    EXPECT_EQ(MessageWindow().OpenDelay, 7);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
