// The per-frame input state driven by the headless scripted device: direction
// latches, key repeat, buttons held and pressed, enables and simulated inputs,
// the key configuration, the pad (dead zone, sticks, triggers, hat), the mouse
// through the scaled present, and a whole headless run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/globals.h"
#include "input/input.h"
#include "input/key_config.h"
#include "input/key_scan.h"
#include "core/main_loop.h"
#include "data/run_state.h"
#include "base/screen.h"
#include "data/game_state.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class ScriptedInputTest : public testing::Test {
protected:
    void SetUp() override {
        InitGlobals();
        ResetGameReplay();
        ResetScreenState();
    }
    void TearDown() override {
        KitShutdown();
        ResetScreenState();
        ShutdownGlobals();
        DestroyGameReplay();
        if (!scriptPath.empty()) fs::remove(scriptPath);
    }
    // Starts the headless kit reading `body` (after the header) as its script.
    void Start(const std::string& body, int desktopW = 1920, int desktopH = 1080) {
        scriptPath = (fs::temp_directory_path() /
                      ("zelk-input-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                       ".txt"))
                         .string();
        std::ofstream(scriptPath, std::ios::binary) << "zelk-input 1\n" << body;
        kit::KitOptions options;
        options.headless = true;
        options.inputScript = scriptPath;
        options.desktopWidth = desktopW;
        options.desktopHeight = desktopH;
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
        ASSERT_EQ(KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60), 0);
    }
    // One frame: the pump, then the input update (script update n in frame n).
    Game_Input& Frame() {
        KitProcessMessages();
        GameInput().Update();
        return GameInput();
    }
    std::string scriptPath;
};

TEST_F(ScriptedInputTest, DirectionLatchesFollowTheScript) {
    Start("0 key Up Right\n"
          "1 key Up\n"
          "3 key Down\n"
          "4 key Down Up\n"
          "5 key Down\n"
          "7 key Left Right Up Down\n"
          "9 key Num8 Num4\n"
          "10 key Num8\n");
    struct Expect { int d8, d4, newDir, changed8, vertical, horizontal; };
    const Expect frames[] = {
        {9, 6, 6, 9, 8, 6},  // up and right together: the later of the order wins 4-way
        {8, 8, 0, 8, 8, 0},  // right released: the 4-way latch falls back to up
        {0, 0, 0, 0, 0, 0},
        {2, 2, 2, 2, 2, 0},
        {8, 8, 8, 8, 8, 0},  // up added to a held down: the newest wins
        {2, 2, 0, 2, 2, 0},  // up released: back to down
        {0, 0, 0, 0, 0, 0},
        {3, 6, 6, 3, 2, 6},  // four new presses: down over up, right over left
        {0, 0, 0, 0, 0, 0},
        {7, 4, 4, 7, 8, 4},  // the numpad keys count as directions
        {8, 8, 0, 8, 8, 0},
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
        const Game_Input& in = Frame();
        const Expect& e = frames[f];
        EXPECT_EQ(in.direction8, e.d8) << "frame " << f;
        EXPECT_EQ(in.direction4, e.d4) << "frame " << f;
        EXPECT_EQ(in.newDirection, e.newDir) << "frame " << f;
        EXPECT_EQ(in.changedDirection8, e.changed8) << "frame " << f;
        EXPECT_EQ(in.verticalDigit, e.vertical) << "frame " << f;
        EXPECT_EQ(in.horizontalDigit, e.horizontal) << "frame " << f;
    }
}

TEST_F(ScriptedInputTest, KeyRepeatUnderTheRepeatSettingsAndTheFrameMultiplier) {
    struct Case { int delay, interval, multiplier; std::vector<int> decide, direction; };
    // Frames of holding (1 = the first) on which decide pulses and on which the
    // direction's repeat form is set (the first frame is the new press itself).
    const Case cases[] = {
        {20, 5, 1, {20, 25, 30, 35, 40}, {1, 21, 26, 31, 36}},
        {16, 5, 2, {8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40},
         {1, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39}},
        {3, 10, 4, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39},
         {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40}},
    };
    for (const Case& c : cases) {
        KitShutdown();
        InitGlobals();
        Start("0-39 key Z Right\n");
        LiveGameState().keyRepeatDelay = c.delay;
        LiveGameState().keyRepeatInterval = c.interval;
        FrameMultiplier = c.multiplier;
        std::vector<int> decide, direction;
        for (int f = 1; f <= 40; ++f) {
            const Game_Input& in = Frame();
            if (in.decideRepeatPulse) decide.push_back(f);
            if (in.newDirectionRepeat) {
                direction.push_back(f);
                EXPECT_EQ(in.newDirectionRepeat, 6);
                EXPECT_EQ(in.changedDirection8Repeat, 6);
                EXPECT_EQ(in.newHorizontalDigitRepeat, 6);
            }
        }
        EXPECT_EQ(decide, c.decide) << c.delay << "/" << c.interval << " x" << c.multiplier;
        EXPECT_EQ(direction, c.direction) << c.delay << "/" << c.interval << " x" << c.multiplier;
    }
    FrameMultiplier = 1;
}

TEST_F(ScriptedInputTest, ButtonsHeldVersusNewlyPressedAndHoldCounts) {
    Start("1-3 key Z\n"
          "3-4 key Enter\n"
          "6 key Esc\n"
          "7 key Backspace LShift\n"
          "8 key C\n");
    struct Expect { bool decide, decidePressed, cancel, cancelPressed, sub, escapePressed; int zHold, decideHold; };
    const Expect frames[] = {
        {false, false, false, false, false, false, 0, 0},
        {true, true, false, false, false, false, 1, 1},
        {true, false, false, false, false, false, 2, 2},
        {true, false, false, false, false, false, 3, 3},  // Enter joins a held decide: no new edge
        {true, false, false, false, false, false, 0, 4},
        {false, false, false, false, false, false, 0, 0},
        {false, false, true, true, false, true, 0, 0},
        {false, false, true, false, true, false, 0, 0},   // Backspace keeps cancel held
        {false, false, false, false, true, false, 0, 0},
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
        const Game_Input& in = Frame();
        const Expect& e = frames[f];
        EXPECT_EQ(in.decide, e.decide) << "frame " << f;
        EXPECT_EQ(in.decidePressed, e.decidePressed) << "frame " << f;
        EXPECT_EQ(in.cancel, e.cancel) << "frame " << f;
        EXPECT_EQ(in.cancelPressed, e.cancelPressed) << "frame " << f;
        EXPECT_EQ(in.sub, e.sub) << "frame " << f;
        EXPECT_EQ(in.escapePressed, e.escapePressed) << "frame " << f;
        EXPECT_EQ(in.keyHoldFrames[keycode::Z], e.zHold) << "frame " << f;
        EXPECT_EQ(in.decideHoldFrames, e.decideHold) << "frame " << f;
        EXPECT_EQ(in.decideRaw, in.decide) << "frame " << f;
    }
}

TEST_F(ScriptedInputTest, EnableSwitchesAndOneUpdateSimulatedInputs) {
    Start("0-9 key Up Z\n"
          "0-9 pad 4 stick 0 -1000 hat 0\n"
          "0-9 mouse 200 150\n");
    Game_Input& in = GameInput();
    in.upEnabled = false;
    in.keyEnabled[keycode::Z] = 0;
    Frame();
    // Up is blocked for its keys, the stick and the hat; Z is ignored entirely.
    EXPECT_FALSE(in.up);
    EXPECT_EQ(in.direction8, 0);
    EXPECT_FALSE(in.decide);
    EXPECT_EQ(in.keyState[keycode::Z], 0);
    EXPECT_EQ(in.rawKeyState[keycode::Z], 1);
    EXPECT_EQ(in.keyState[keycode::UP], 1);  // the key itself still reads

    // Simulated inputs act for exactly one update, whatever the enables say.
    in.forceUp = true;
    in.forceKey[keycode::Z] = 1;
    in.forceKey[keycode::ENTER] = 1;
    in.forceKey[keycode::F12] = 1;
    in.forcedMouseX = 10;
    in.forcedMouseY = 20;
    in.forceWheel = true;
    in.forcedWheelValue = -3;
    in.forceMouseMiddle = true;
    Frame();
    EXPECT_TRUE(in.up);
    EXPECT_EQ(in.direction4, 8);
    EXPECT_TRUE(in.decide);
    EXPECT_TRUE(in.decidePressed);
    EXPECT_TRUE(in.simulatedEnter);
    EXPECT_TRUE(in.f12Pressed);
    EXPECT_EQ(in.keyState[keycode::Z], 1);
    EXPECT_EQ(in.mouseX, 10);
    EXPECT_EQ(in.mouseY, 20);
    EXPECT_EQ(in.wheel, -3);
    EXPECT_TRUE(in.mouseMiddlePressed);
    EXPECT_EQ(in.forcedMouseX, kNoForcedValue);  // cleared at the end of the update
    EXPECT_EQ(in.forceKey[keycode::Z], 0);

    Frame();
    EXPECT_FALSE(in.up);
    EXPECT_FALSE(in.decide);
    EXPECT_FALSE(in.simulatedEnter);
    EXPECT_FALSE(in.f12Held);
    EXPECT_FALSE(in.mouseMiddle);
    EXPECT_EQ(in.mouseX, 200);  // the real position again
    EXPECT_EQ(in.mouseY, 150);
    EXPECT_EQ(in.wheel, 0);

    // A disabled decide still takes a simulated press.
    in.decideEnabled = false;
    in.keyEnabled[keycode::Z] = 1;
    Frame();
    EXPECT_FALSE(in.decide);  // Z and pad button... none reach decide
    in.forceDecide = true;
    Frame();
    EXPECT_TRUE(in.decidePressed);

    // The mouse and the pad switched off are not read at all.
    in.mouseEnabled = false;
    in.padEnabled = false;
    in.upEnabled = true;
    Frame();
    EXPECT_EQ(in.padBits, 0);
    EXPECT_EQ(in.stickY, 0);
    EXPECT_EQ(in.hatRaw, -1);
    EXPECT_EQ(in.mouseX, 200);  // keeps the last position
    EXPECT_TRUE(in.up);         // the key alone
    EXPECT_EQ(in.upHoldFrames, 1);
}

// A wait of the player's own (an error box) reads the devices whatever the
// game switched off. When it ends, the game's switches apply again to what is
// held, a mouse switched off stays where it was for the game, and the press
// that answered the wait is used up, with enables off and on alike; the
// function keys' presses are left to the frame loop.
TEST_F(ScriptedInputTest, PlayerWaitsReadPastTheEnablesAndUseUpTheirPress) {
    Start("0-1 mouse 200 150\n"
          "2-9 mouse 300 250\n"
          "2-3 key Z F5\n"
          "2-3 button left\n"
          "6-7 key X\n");
    Game_Input& in = GameInput();
    Frame();  // 0
    ASSERT_EQ(in.mouseX, 200);
    std::fill(std::begin(in.keyEnabled), std::end(in.keyEnabled), 0);
    in.mouseEnabled = in.padEnabled = false;
    {
        PlayerWaitInput wait;
        Frame();  // 1
        Frame();  // 2: Z, F5 and the left button
        EXPECT_TRUE(in.decidePressed);
        EXPECT_TRUE(in.mouseLeftPressed);
        EXPECT_TRUE(in.f5Pressed);
        EXPECT_EQ(in.mouseX, 300);
    }
    EXPECT_FALSE(in.decide);
    EXPECT_FALSE(in.decidePressed);
    EXPECT_FALSE(in.mouseLeft);
    EXPECT_FALSE(in.mouseLeftPressed);
    EXPECT_FALSE(in.KeyHeld(keycode::Z));
    EXPECT_EQ(in.mouseX, 200);
    EXPECT_EQ(in.mouseY, 150);
    EXPECT_TRUE(in.f5Pressed);  // the frame loop's keys act on it
    EXPECT_EQ(in.keyEnabled[keycode::Z], 0);  // the game's switches are untouched
    EXPECT_FALSE(in.mouseEnabled);
    Frame();  // 3: still held, never a press for the game
    EXPECT_FALSE(in.decide);
    EXPECT_FALSE(in.decidePressed);
    EXPECT_FALSE(in.f5Pressed);
    EXPECT_EQ(in.mouseX, 200);

    std::fill(std::begin(in.keyEnabled), std::end(in.keyEnabled), 1);
    in.mouseEnabled = in.padEnabled = true;
    Frame();  // 4
    Frame();  // 5
    {
        PlayerWaitInput wait;
        Frame();  // 6: X
        EXPECT_TRUE(in.cancelPressed);
        EXPECT_TRUE(in.KeyPressed(keycode::X));
    }
    EXPECT_TRUE(in.cancel);  // still held, and the game may read it held
    EXPECT_FALSE(in.cancelPressed);
    EXPECT_FALSE(in.KeyPressed(keycode::X));
    Frame();  // 7
    EXPECT_TRUE(in.cancel);
    EXPECT_FALSE(in.cancelPressed);
}

// The press that answered a player wait is no new press to any reader later in
// the same frame: the key-input command's pad scan (it compared the pad with
// the update before the wait's last), its keyboard scan, the mouse buttons,
// the three buttons and the directions. The release edges come at the update
// that sees the release.
TEST_F(ScriptedInputTest, APressThatAnsweredAWaitIsNoNewPressLaterInTheFrame) {
    Start("0-9 mouse 100 100\n"
          "2-3 button left\n"
          "2-3 key Z Up\n"
          "2-3 pad 1\n");
    Game_Input& in = Frame();  // 0
    Frame();                   // 1
    int padCode = 0;
    {
        PlayerWaitInput wait;
        Frame();  // 2: everything pressed at once
        ASSERT_TRUE(in.decidePressed);
        padCode = ReadPadKeyInput(false, false, nullptr, -1, 2);
        ASSERT_GE(padCode, 301);
        ASSERT_TRUE(in.mouseLeft && !in.prevMouseLeft);
    }
    const struct {
        const char* reader;
        bool newPress;
    } after[] = {
        {"pad scan, any button", ReadPadKeyInput(false, false, nullptr, -1, 2) != 0},
        {"pad scan, that button", ReadPadKeyInput(false, false, nullptr, padCode, 2) != 0},
        {"pad scan, waiting for a new press", ReadPadKeyInput(false, true, nullptr, padCode, 0) != 0},
        {"keyboard scan", ReadKeyboardKeyInput(false, false, nullptr, -1, 2) != 0},
        {"left button", in.mouseLeft && !in.prevMouseLeft},
        {"decide", in.decide && !in.prevDecide},
        {"up", in.up && !in.prevUp},
        {"4-way direction", in.direction4 != in.prevDirection4},
        {"8-way direction", in.direction8 != in.prevDirection8},
    };
    for (const auto& a : after) EXPECT_FALSE(a.newPress) << a.reader;
    EXPECT_TRUE(in.decide && in.up && in.mouseLeft);  // still held, as the game may read them
    Frame();  // 3: held on, nothing new
    EXPECT_EQ(ReadPadKeyInput(false, false, nullptr, -1, 2), 0);
    Frame();  // 4: let go
    EXPECT_EQ(ReadPadKeyInput(false, false, nullptr, padCode, 3), padCode);
    EXPECT_TRUE(!in.mouseLeft && in.prevMouseLeft);
}

TEST_F(ScriptedInputTest, EnablesTravelThroughTheGameState) {
    Game_Input& in = GameInput();
    in.leftEnabled = false;
    in.playerSubEnabled = false;
    in.keyEnabled[30] = 0;
    in.padEnabled = false;
    Game_State& gs = LiveGameState();
    in.CopyEnablesTo(gs);
    ResetGameInput();
    EXPECT_TRUE(GameInput().leftEnabled);
    GameInput().CopyEnablesFrom(gs);
    EXPECT_FALSE(GameInput().leftEnabled);
    EXPECT_FALSE(GameInput().playerSubEnabled);
    EXPECT_TRUE(GameInput().playerLeftEnabled);
    EXPECT_EQ(GameInput().keyEnabled[30], 0);
    EXPECT_EQ(GameInput().keyEnabled[31], 1);
    EXPECT_FALSE(GameInput().padEnabled);
    EXPECT_TRUE(GameInput().mouseEnabled);
}

TEST_F(ScriptedInputTest, KeyConfigurationSwapsMoveTheButtons) {
    Start("1 key Z\n"
          "2 key X\n"
          "3 key A\n"
          "4 key Enter\n"
          "5 pad 1\n"
          "6 pad 3\n");
    SetKeyConfig(145, 0, true);  // decide on X: cancel takes Z
    SetKeyConfig(301, 2, false); // sub on pad button 1: decide takes button 3
    struct Expect { bool decide, cancel, sub; };
    const Expect frames[] = {
        {false, false, false},
        {false, true, false},   // Z now cancels
        {true, false, false},   // X now decides
        {false, false, false},  // A is nobody's key
        {true, false, false},   // Enter decides whatever the configuration
        {false, false, true},   // pad button 1 is sub
        {true, false, false},   // pad button 3 is decide
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
        const Game_Input& in = Frame();
        EXPECT_EQ(in.decide, frames[f].decide) << "frame " << f;
        EXPECT_EQ(in.cancel, frames[f].cancel) << "frame " << f;
        EXPECT_EQ(in.sub, frames[f].sub) << "frame " << f;
    }
}

TEST_F(ScriptedInputTest, DamagedKeyCodesFromASaveReadAsNoKey) {
    Start("0-9 key Z Enter\n");
    for (int32_t code : {-5, 99, 356, 100000, std::numeric_limits<int32_t>::min()}) {
        LiveGameState().decideKeyCode = code;
        LiveGameState().cancelKeyCode = code;
        LiveGameState().subKeyCode = code;
        const Game_Input& in = Frame();
        EXPECT_TRUE(in.decide) << code;  // Enter still decides
        EXPECT_FALSE(in.cancel) << code;
        EXPECT_FALSE(in.sub) << code;
    }
}

TEST_F(ScriptedInputTest, PadDeadZoneSticksAndTriggers) {
    Start("0 stick 0 -140\n"
          "1 stick 0 -160\n"
          "2 stick 0 -40\n"
          "3 stick 0 -50\n"
          "4 stick 50 -50\n"
          "5 stick 1000 0\n"
          "6 trigger 9 10\n"
          "7 trigger 255 0\n"
          "8 rstick 300 -400\n"
          "9 pad 2 5\n"
          "10 stick 0 -1000\n");
    Game_Input& in = GameInput();
    // The kit's dead zone (0.15 of the full deflection) is set on the first update.
    Frame();
    EXPECT_EQ(in.stickY, 0);
    EXPECT_FALSE(in.up);
    Frame();
    EXPECT_EQ(in.stickY, -160);
    EXPECT_TRUE(in.up);
    // Without the dead zone the deflection of 50 is what counts.
    ASSERT_EQ(KitSetJoypadDeadZone(kInputPad, 0.0), 0);
    Frame();
    EXPECT_EQ(in.stickY, -40);
    EXPECT_FALSE(in.up);
    Frame();
    EXPECT_TRUE(in.up);
    EXPECT_FALSE(in.right);
    Frame();
    EXPECT_TRUE(in.up);
    EXPECT_TRUE(in.right);
    EXPECT_EQ(in.direction8, 9);
    Frame();
    EXPECT_TRUE(in.right);
    EXPECT_FALSE(in.up);
    // An XInput-like pad: triggers 0..1000, and buttons 11 / 12 from a reading of 10.
    Frame();
    EXPECT_EQ(in.leftTrigger, 9 * 1000 / 255);
    EXPECT_EQ(in.rightTrigger, 10 * 1000 / 255);
    EXPECT_EQ(in.padBits & 0x4000, 0);
    EXPECT_EQ(in.padBits & 0x8000, 0x8000);
    EXPECT_FALSE(in.extra);
    Frame();
    EXPECT_EQ(in.leftTrigger, 1000);
    EXPECT_EQ(in.rightTrigger, 0);
    EXPECT_TRUE(in.extra);
    EXPECT_TRUE(in.extraPressed);
    Frame();
    EXPECT_EQ(in.rightStickX, 300);
    EXPECT_EQ(in.rightStickY, -400);
    EXPECT_EQ(in.rawAxes[2], 300);
    Frame();
    EXPECT_EQ(in.padBits & 0x1F0, 0x20 | 0x100);
    EXPECT_TRUE(in.cancel);  // button 2
    EXPECT_EQ(in.padButtonHoldFrames[1], 1);
    EXPECT_EQ(in.padButtonHoldFrames[4], 1);
    EXPECT_EQ(in.padButtonHoldFrames[0], 0);

    // The stick switched off by the game gives no direction.
    LiveGameState().padStickEnabled = 0;
    Frame();
    EXPECT_EQ(in.stickY, -1000);
    EXPECT_FALSE(in.up);
}

TEST_F(ScriptedInputTest, HatResolvesDiagonalsAndAnOffCentreHatIsDistrusted) {
    Start("0-1 hat 4500\n"
          "3 hat 0\n"
          "4 hat 4500\n"
          "5 hat -1\n"
          "6 hat 9000\n"
          "7 hat 4500\n"
          "8 hat 22500\n"
          "9 hat 0\n");
    Game_Input& in = GameInput();
    // The hat rests off-centre when the loop starts: it is ignored until centred.
    in.CheckJoypadPov();
    EXPECT_FALSE(in.povTrusted);
    Frame();
    EXPECT_EQ(in.hatRaw, 4500);
    EXPECT_FALSE(in.up);
    EXPECT_FALSE(in.right);
    Frame();
    EXPECT_FALSE(in.povTrusted);
    Frame();  // centred
    EXPECT_TRUE(in.povTrusted);
    struct Expect { int raw, cardinal; bool up, right, down, left; };
    const Expect frames[] = {
        {0, 0, true, false, false, false},
        {4500, 9000, true, true, false, false},       // after 0: the other direction
        {-1, 9000, false, false, false, false},       // centred keeps the last value
        {9000, 9000, false, true, false, false},
        {4500, 0, true, true, false, false},          // after 9000: up
        {22500, 18000, false, false, true, true},
    };
    for (size_t f = 0; f < std::size(frames); ++f) {
        Frame();
        const Expect& e = frames[f];
        EXPECT_EQ(in.hatRaw, e.raw) << "frame " << f;
        EXPECT_EQ(in.hatCardinal, e.cardinal) << "frame " << f;
        EXPECT_EQ(in.up, e.up) << "frame " << f;
        EXPECT_EQ(in.right, e.right) << "frame " << f;
        EXPECT_EQ(in.down, e.down) << "frame " << f;
        EXPECT_EQ(in.left, e.left) << "frame " << f;
    }
    // The hat switched off by the game gives no direction.
    LiveGameState().padPovEnabled = 0;
    Frame();
    EXPECT_EQ(in.hatRaw, 0);
    EXPECT_FALSE(in.up);
}

TEST_F(ScriptedInputTest, MousePressesClampingAndWheel) {
    Start("0 mouse 100 100 button left wheel 2\n"
          "1 mouse 700 -20 button left wheel 2\n"
          "2 mouse 700 100\n"
          "3 button left wheel 2\n"
          "4 mouse 320 240 button left right\n"
          "5 mouse 321 238\n");
    Game_Input& in = GameInput();
    LiveGameState().mouseCursorAlwaysShown = 0;  // the game hides the cursor over the screen
    Frame();
    EXPECT_TRUE(in.mouseLeft);
    EXPECT_TRUE(in.mouseLeftPressed);
    EXPECT_EQ(in.mouseX, 100);
    EXPECT_EQ(in.wheel, 0);  // dropped until the window was active at two updates
    EXPECT_EQ(KitIsMouseCursorShown(), 0);
    Frame();
    EXPECT_EQ(KitIsMouseCursorShown(), 1);  // above the screen: shown
    // A press that began inside continues outside; the position is clamped.
    EXPECT_TRUE(in.mouseLeft);
    EXPECT_FALSE(in.mouseLeftPressed);
    EXPECT_EQ(in.mouseX, 640);
    EXPECT_EQ(in.mouseY, 0);
    EXPECT_EQ(in.rawMouseX, 700);
    EXPECT_EQ(in.rawMouseY, -20);
    EXPECT_EQ(in.wheel, 0);
    Frame();
    EXPECT_FALSE(in.mouseLeft);
    Frame();
    // A press that begins outside the screen is not reported.
    EXPECT_FALSE(in.mouseLeft);
    EXPECT_EQ(in.mouseLeftHoldFrames, 0);
    EXPECT_EQ(in.wheel, 2);
    Frame();
    EXPECT_TRUE(in.mouseLeftPressed);
    EXPECT_TRUE(in.mouseRightPressed);
    EXPECT_EQ(in.mouseMoveX, 320 - 640);
    Frame();
    EXPECT_EQ(in.mouseMoveX, 1);
    EXPECT_EQ(in.mouseMoveY, -2);
    EXPECT_EQ(in.mouseLeftHoldFrames, 0);
}

TEST_F(ScriptedInputTest, MousePositionInGamePixelsUnderTheScreenScale) {
    ScreenScale = 2;
    ScreenWidth = 1280;
    ScreenHeight = 960;
    Start("0 mouse 1300 500\n"
          "1 mouse 641 3\n");
    Game_Input& in = GameInput();
    Frame();
    EXPECT_EQ(in.mouseX, 640);
    EXPECT_EQ(in.mouseY, 250);
    Frame();
    EXPECT_EQ(in.mouseX, 320);
    EXPECT_EQ(in.mouseY, 1);
    // Frames that do not read the mouse keep the game position (no repeated scaling).
    in.mouseEnabled = false;
    Frame();
    Frame();
    EXPECT_EQ(in.mouseX, 320);
    EXPECT_EQ(in.mouseY, 1);
    EXPECT_EQ(in.mouseMoveX, 0);
}

TEST_F(ScriptedInputTest, MouseMappedThroughTheScaledPresent) {
    // A 640 × 480 game stretched over a 1920 × 1080 desktop: 240-pixel bars
    // left and right, three desktop pixels per game pixel.
    Start("0 mouse 960 540 button left\n"
          "1 mouse 100 540 button right\n"
          "2 mouse 1679 1079\n",
          1920, 1080);
    SetScaledScreenMode(true, false);
    ASSERT_TRUE(Screen().scaledMode);
    Game_Input& in = GameInput();
    Frame();
    EXPECT_EQ(in.mouseX, 320);
    EXPECT_EQ(in.mouseY, 240);
    EXPECT_TRUE(in.mouseLeftPressed);
    Frame();
    EXPECT_EQ(in.mouseX, 0);            // inside the left bar
    EXPECT_LT(in.rawMouseX, 0);
    EXPECT_FALSE(in.mouseRight);        // a press in the bar is outside the screen
    Frame();
    EXPECT_EQ(in.mouseX, 639);
    EXPECT_EQ(in.mouseY, 479);
}

TEST_F(ScriptedInputTest, KeyScanWaitsForANewPressAcrossFrames) {
    // A key-input command begins in the frame Z goes down, waiting for any key
    // (keyboard) and any button (pad).
    Start("0-2 key Z\n"
          "0-2 pad 2\n"
          "4 key Z\n"
          "5 pad 2\n");
    int keyCell = 0, padCell = 0;
    Frame();
    ReadKeyboardKeyInput(true, false, &keyCell, -1, 0);
    ReadPadKeyInput(true, false, &padCell, -1, 0);
    std::vector<int> keys, pads;
    for (int f = 0; f < 6; ++f) {
        if (f > 0) Frame();
        keys.push_back(ReadKeyboardKeyInput(false, true, &keyCell, -1, 0));
        pads.push_back(ReadPadKeyInput(false, true, &padCell, -1, 0));
    }
    EXPECT_EQ(keys, (std::vector<int>{0, 0, 0, 0, 144, 0}));
    EXPECT_EQ(pads, (std::vector<int>{0, 0, 0, 0, 0, 302}));
}

TEST(InputWithoutKit, OnlySimulatedInputsActAndThePadReadsAsAbsent) {
    InitGlobals();
    Game_Input& in = GameInput();
    in.forceKey[keycode::F11] = 1;
    in.forceRight = true;
    in.Update();
    EXPECT_TRUE(in.f11Pressed);
    EXPECT_TRUE(in.right);
    EXPECT_EQ(in.direction8, 6);
    EXPECT_EQ(in.leftTrigger, -1);
    EXPECT_EQ(in.rightTrigger, -1);
    EXPECT_EQ(in.hatRaw, -1);
    EXPECT_EQ(in.hatCardinal, -1);
    in.Update();
    EXPECT_FALSE(in.f11Held);
    EXPECT_FALSE(in.right);
    ShutdownGlobals();
}

// A headless run of the player's frame loop with the example script of
// docs/input-script.md moves the directions and presses decide as scripted.
TEST_F(ScriptedInputTest, HeadlessRunFollowsTheDocumentedExample) {
    scriptPath = (fs::temp_directory_path() / "zelk-input-example.txt").string();
    std::ofstream(scriptPath, std::ios::binary)
        << "zelk-input 1\n"
           "# walk right for half a second, then talk to whoever stands there\n"
           "10-39  key Right\n"
           "45     key Z\n";
    kit::KitOptions options;
    options.headless = true;
    options.frames = 60;
    options.inputScript = scriptPath;
    ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    std::vector<int> direction4;
    std::vector<int> decidePressed;
    AfterFrameUpdateHook = [&] {
        direction4.push_back(GameInput().direction4);
        if (GameInput().decidePressed) decidePressed.push_back(static_cast<int>(direction4.size()) - 1);
    };
    RunState().runState = RUN_STATE_START;
    RunPhases();
    AfterFrameUpdateHook = nullptr;
    ASSERT_EQ(direction4.size(), 60u);
    for (int f = 0; f < 60; ++f) EXPECT_EQ(direction4[static_cast<size_t>(f)], f >= 10 && f <= 39 ? 6 : 0) << f;
    EXPECT_EQ(decidePressed, std::vector<int>{45});
}

}  // namespace

}  // namespace ZELK_TEST_FILE
