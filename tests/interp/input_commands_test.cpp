// The key-input command against scripted devices (every device kind, once and
// waiting), and the automatic-input and input-enable commands through the input
// state's next update.
#include "interp_fixture.h"

#include "base/screen.h"
#include "data/game_state.h"
#include "input/input.h"

#include <iterator>
#include <sstream>

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

// Flag word of the key-input command.
constexpr int32_t Key(int kind, int mode, int sub = 0, int buttons = 0, bool wait = false, bool single = false) {
    // The parts are ORed without masks, so each must stay in its own bits: sub in 0-3, buttons in
    // 4-6, wait in 7, kind in 8-11, single in 12, mode from 16 up. Key(0, 2, 1, kDecide) gives 0x1
    // | 0x10 | 0x20000 = 0x20011. A buttons value above 7 would run into the wait bit.
    return sub | (buttons << 4) | (wait ? 0x80 : 0) | (kind << 8) | (single ? 0x1000 : 0) | (mode << 16);
}
// One bit each, so they can be ORed to accept several buttons. In the mouse cases below the same
// three bits select the left, right and middle button, read as 20, 21 and 22.
constexpr int kDecide = 1, kCancel = 2, kSub = 4;

// Adds scripted devices to the interpreter fixture. A test calls Script once for each device
// history, steps it with InputUpdate, and runs an interpreter between the steps to see what the
// commands read or change.
class InputCommandTest : public InterpTest {
protected:
    void TearDown() override {
        // The path stays empty in a test that never calls Script. The file goes first because the
        // base TearDown then shuts the kit down and removes the whole folder.
        if (!scriptPath.empty()) std::filesystem::remove(scriptPath);
        InterpTest::TearDown();
    }
    // Restarts the headless kit reading `body` as its input script.
    void Script(const std::string& body) {
        // SetUp has already started a kit without a script, and the script is an option of
        // KitInit, so the kit has to be shut down and started again. Tests call this in loops,
        // once per case.
        KitShutdown();
        ResetGameInput();
        scriptPath = (dir / "input.txt").string();
        // The unnamed stream is destroyed at the end of this statement, so the file is written and
        // closed before KitInit gets its path. Opening it truncates the file, so a second call
        // replaces the earlier script.
        std::ofstream(scriptPath, std::ios::binary) << "zelk-input 1\n" << body;
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = kit::ErrorBoxPolicy::Confirm;
        options.inputScript = scriptPath;
        // A failed ASSERT returns from this helper only, and such macros need a function that
        // returns void.
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
        // The pointer cases depend on the screen size: a touch at x 900 is expected to read as
        // 640.
        ASSERT_EQ(KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60), 0);
    }
    // One input update (script update n is the n-th call).
    void InputUpdate() {
        // Messages are handled before the input state updates. Updates count from 0, so a script
        // line "0 ..." belongs to the first call after Script.
        KitProcessMessages();
        GameInput().Update();
    }
    // The script lines with their update numbers moved by `by`.
    static std::string Shifted(const std::string& lines, int by) {
        // Moves "1-2 key Z" by 10 to "11-12 key Z"; an empty string stays empty. Each line must
        // start with a number and hold a space after its range, otherwise std::stoi or substr
        // throws.
        std::istringstream in(lines);
        std::string out, line;
        while (std::getline(in, line)) {
            const size_t end = line.find(' ');
            const std::string range = line.substr(0, end);
            // The dash is looked for in the range alone, so a negative value later in the line, as
            // in "0-2 stick -1000 0", is left as it is.
            const size_t dash = range.find('-');
            out += std::to_string(std::stoi(range.substr(0, dash)) + by);
            if (dash != std::string::npos) out += "-" + std::to_string(std::stoi(range.substr(dash + 1)) + by);
            // The rest keeps its leading space, and every line gets a newline even if the last one
            // had none, so the scripts of several cases can be joined without running together.
            out += line.substr(end) + "\n";
        }
        return out;
    }
    // Also tells TearDown whether a script file was written.
    std::string scriptPath;
};

TEST_F(InputCommandTest, ReadOnceForEveryDeviceKind) {
    struct Case {
        const char* what;
        // Update numbers count from the start of the case; the loop below moves them to the case's
        // own stretch of the script.
        const char* script;
        // arg3 is the command's last argument: the key or button code where the single flag is
        // set, and the index of the touch for kind 6.
        int32_t flags, arg3, expected;
    };
    // Every read happens in update 2 of its case, which gives the ranges their meaning: "0-2" is
    // held for three updates, "2" is newly pressed, and "1" has just been released. So "1-2 key Z"
    // with "0-2 key Down" has counts 2 and 3, and the larger one, 3, is expected.
    const Case cases[] = {
        // Standard buttons and directions (kind 0).
        {"nothing pressed", "", Key(0, 0, 1, kDecide | kCancel | kSub), 0, 0},
        {"decide held", "0-2 key Z", Key(0, 0, 0, kDecide), 0, 10},
        {"cancel held", "0-2 key X", Key(0, 1, 0, kDecide | kCancel), 0, 11},
        {"sub held", "0-2 key C", Key(0, 0, 0, kSub), 0, 12},
        {"unselected button", "0-2 key Z", Key(0, 0, 0, kCancel), 0, 0},
        {"decide pressed this update", "2 key Z", Key(0, 2, 0, kDecide), 0, 10},
        {"decide held, not new", "0-2 key Z", Key(0, 2, 0, kDecide), 0, 0},
        {"decide released", "1 key Z", Key(0, 3, 0, kDecide), 0, 10},
        {"decide and a direction released together", "1 key Z Left", Key(0, 3, 1, kDecide), 0, 10},
        {"decide frames held", "0-2 key Z", Key(0, 4, 0, kDecide), 0, 3},
        {"frames held, direction longer", "1-2 key Z\n0-2 key Down", Key(0, 4, 4, kDecide), 0, 3},
        {"4-way direction", "0-2 key Left", Key(0, 0, 1), 0, 4},
        {"8-way direction", "0-2 key Up Right", Key(0, 0, 2), 0, 9},
        {"up held", "0-2 key Up", Key(0, 0, 3), 0, 8},
        {"down is not up", "0-2 key Down", Key(0, 0, 3), 0, 0},
        {"right held", "0-2 key Right", Key(0, 0, 6), 0, 6},
        {"vertical code", "0-2 key Down Left", Key(0, 0, 7), 0, 2},
        {"horizontal code", "0-2 key Down Left", Key(0, 0, 8), 0, 4},
        {"new 4-way direction", "2 key Down", Key(0, 2, 1), 0, 2},
        {"4-way direction released", "1 key Left", Key(0, 3, 1), 0, 4},
        {"down frames held", "1-2 key Down", Key(0, 4, 4), 0, 2},
        {"mode 5 reads nothing", "0-2 key Z Left", Key(0, 5, 1, kDecide), 0, 0},
        // Keyboard (kind 1).
        {"any key", "0-2 key A", Key(1, 0), 0, 130},
        {"any key passes over Enter", "0-2 key Enter", Key(1, 0), 0, 0},
        {"one key held", "0-2 key Z", Key(1, 0, 0, 0, false, true), 144, 144},
        {"one key not held", "0-2 key A", Key(1, 0, 0, 0, false, true), 144, 0},
        {"one key new", "2 key Z", Key(1, 2, 0, 0, false, true), 144, 144},
        {"one key released", "1 key Z", Key(1, 3, 0, 0, false, true), 144, 144},
        {"one key frames held", "1-2 key Z", Key(1, 4, 0, 0, false, true), 144, 2},
        // Pad buttons (kind 2).
        {"any pad button", "0-2 pad 3", Key(2, 0), 0, 303},
        {"one pad button", "0-2 pad 2 3", Key(2, 0, 0, 0, false, true), 302, 302},
        {"one pad button new", "2 pad 2", Key(2, 2, 0, 0, false, true), 302, 302},
        {"pad frames held", "0-2 pad 1", Key(2, 4), 0, 3},
        // Mouse (kind 3).
        {"mouse x", "0 mouse 100 50", Key(3, 0, 1), 0, 100},
        {"mouse y", "0 mouse 100 50", Key(3, 0, 2), 0, 50},
        {"wheel", "2 wheel 2", Key(3, 0, 3), 0, 2},
        {"left button", "0-2 button left", Key(3, 0, 0, kDecide | kCancel), 0, 20},
        {"right button", "0-2 button right", Key(3, 0, 0, kDecide | kCancel), 0, 21},
        {"middle button", "0-2 button middle", Key(3, 0, 0, kSub), 0, 22},
        {"left button new", "2 button left", Key(3, 2, 0, kDecide), 0, 20},
        {"left button released", "1 button left", Key(3, 3, 0, kDecide), 0, 20},
        {"button frames held", "1-2 button middle\n0-2 button left", Key(3, 4, 0, kDecide | kSub), 0, 3},
        // Pad axes (kind 4).
        {"stick right: angle", "0-2 stick 1000 0", Key(4, 0, 3), 0, 0},
        {"stick down: angle", "0-2 stick 0 1000", Key(4, 0, 3), 0, 900},
        {"stick left: angle", "0-2 stick -1000 0", Key(4, 0, 3), 0, 1800},
        {"stick up: angle", "0-2 stick 0 -1000", Key(4, 0, 3), 0, 2700},
        {"stick centred: angle", "0-2 stick 0 0", Key(4, 0, 3), 0, 0},
        {"stick horizontal", "0-2 stick 1000 0", Key(4, 0, 2), 0, 1000},
        {"stick vertical", "0-2 stick 0 -1000", Key(4, 0, 1), 0, -1000},
        {"stick distance", "0-2 stick 0 -1000", Key(4, 0, 4), 0, 1000},
        {"second stick angle", "0-2 rstick 0 1000", Key(4, 0, 7), 0, 900},
        {"first trigger", "0-2 trigger 255 0", Key(4, 0, 9), 0, 1000},
        {"second trigger", "0-2 trigger 0 255", Key(4, 0, 10), 0, 1000},
        {"raw Z", "0-2 axis z 1000", Key(4, 0, 11), 0, 1000},
        {"raw Rz", "0-2 axis rz -1000", Key(4, 0, 14), 0, -1000},
        {"axis sub 0", "0-2 stick 1000 0", Key(4, 0, 0), 0, 0},
        // Hat switch (kind 5).
        {"hat up-right, 8-way", "0-2 hat 4500", Key(5, 0, 2), 0, 9},
        {"hat up-right, up", "0-2 hat 4500", Key(5, 0, 3), 0, 8},
        {"hat up-right, right", "0-2 hat 4500", Key(5, 0, 6), 0, 6},
        {"hat up-right, down", "0-2 hat 4500", Key(5, 0, 4), 0, 0},
        {"hat up-right, left", "0-2 hat 4500", Key(5, 0, 5), 0, 0},
        {"hat down, 4-way", "0-2 hat 18000", Key(5, 0, 1), 0, 2},
        {"hat between steps, 8-way", "0-2 hat 1000", Key(5, 0, 2), 0, 0},
        {"hat down-left, vertical", "0-2 hat 22500", Key(5, 0, 7), 0, 2},
        {"hat down-left, horizontal", "0-2 hat 22500", Key(5, 0, 8), 0, 4},
        {"hat centred", "0-2 pad 1", Key(5, 0, 2), 0, 0},
        // Touch (kind 6).
        {"touch x", "0-2 touch 40 30 7", Key(6, 0, 1), 0, 40},
        {"touch y", "0-2 touch 40 30 7", Key(6, 0, 2), 0, 30},
        {"touch id", "0-2 touch 40 30 -7", Key(6, 0, 3), 0, 7},
        {"second touch", "0-2 touch 40 30 7 touch 5 6 8", Key(6, 0, 1), 1, 5},
        {"touch beyond the screen", "0-2 touch 900 30", Key(6, 0, 1), 0, 640},
        {"no such touch", "0-2 touch 40 30", Key(6, 0, 1), 1, -1},
        {"touch other sub", "0-2 touch 40 30", Key(6, 0, 4), 0, -1},
        // Kinds 7 and up read nothing.
        {"kind 7", "0-2 key Z", Key(7, 0, 0, kDecide), 0, 0},
    };
    // One script for every case: case k plays its lines in updates 10k ..
    // 10k + 2 and reads in update 10k + 2; the gap releases everything.
    std::string script;
    // Case 3, "0-2 key C", becomes "30-32 key C" and is read after update 32. Updates 33 to 39
    // then have no input, so the next case starts with nothing held or just released.
    for (size_t k = 0; k < std::size(cases); ++k) script += Shifted(cases[k].script, static_cast<int>(10 * k));
    Script(script);
    // Runs on across the cases and must not restart, because the script is one continuous
    // timeline. Case 0 steps updates 0 to 2, case 1 steps 3 to 12.
    int update = 0;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        while (update <= static_cast<int>(10 * k) + 2) {
            InputUpdate();
            ++update;
        }
        // No case expects -77, so a command that stored nothing is told apart from one that stored
        // 0 or -1.
        SetVar(1, -77);
        Game_Interpreter in;
        in.Setup({C(123, {V(1), c.flags, c.arg3}), End()}, -1, -1, -1, -1);
        // No input update comes between the loop above and this frame, so the command sees exactly
        // the state of update 10k + 2.
        Frame(in);
        EXPECT_EQ(Var(1), c.expected) << c.what;
    }
}

TEST_F(InputCommandTest, WaitingEndsOnTheRightUpdate) {
    struct Case {
        const char* what;
        const char* script;
        int32_t flags, arg3;
        int startUpdate;  // the update in which the command first runs
        int endUpdate;    // the update in which the value arrives (-1: never within 30)
        int value;
    };
    // A button or key already down when the wait starts does not end it: A held in updates 2 to 4
    // with the start in 2 needs the new press in update 8. Mouse and touch positions do not wait
    // for a change, so their value is there in the start update, even the -1 of a missing touch.
    const Case cases[] = {
        {"decide pressed in the start update", "3 key Z", Key(0, 0, 0, kDecide, true), 0, 3, 3, 10},
        {"decide later", "5 key Z", Key(0, 0, 0, kDecide, true), 0, 2, 5, 10},
        {"decide held before the wait", "0-29 key Z", Key(0, 0, 0, kDecide, true), 0, 2, -1, 0},
        {"any key held as the wait starts", "2-4 key A\n8 key A", Key(1, 0, 0, 0, true), 0, 2, 8, 130},
        {"one key", "6 key Z", Key(1, 0, 0, 0, true, true), 144, 2, 6, 144},
        {"pad button", "4 pad 5", Key(2, 0, 0, 0, true), 0, 1, 4, 305},
        {"mouse position", "0 mouse 12 3", Key(3, 0, 1, 0, true), 0, 2, 2, 12},
        {"mouse button", "4 button right", Key(3, 0, 0, kCancel, true), 0, 1, 4, 21},
        {"stick", "7 stick -1000 0", Key(4, 0, 3, 0, true), 0, 1, 7, 1800},
        {"hat", "5 hat 27000", Key(5, 0, 1, 0, true), 0, 1, 5, 4},
        {"touch missing ends at once", "", Key(6, 0, 1, 0, true), 0, 1, 1, -1},
        {"direction", "6 key Up", Key(0, 0, 1, 0, true), 0, 1, 6, 8},
    };
    for (const Case& c : cases) {
        Script(c.script);
        // Zero stands for "no value yet" in the loop below, so every case that is expected to end
        // needs a value other than 0.
        SetVar(1, 0);
        SetVar(2, 0);
        Game_Interpreter in;
        int key = 0, after = 0, endSeen = -1;
        for (int u = 0; u < 30; ++u) {
            InputUpdate();
            // Set up after the input update and run in the same pass, so the command's first look
            // is at the input of startUpdate itself.
            if (u == c.startUpdate)
                in.Setup({C(123, {V(1), c.flags, c.arg3}), C(121, {V(2), 1, 0, 12}), End()}, -1, -1, -1, -1);
            if (u >= c.startUpdate) Frame(in);
            // Caught once, in the first update with a value. The second variable is taken at the
            // same moment to show whether the following command has already run.
            if (Var(1) != 0 && endSeen < 0) {
                endSeen = u;
                key = Var(1);
                after = Var(2);
            }
            // One update later the following command must have stored its 1. The latest expected
            // end is update 8, so this pass is well inside the 30.
            if (endSeen >= 0 && u == endSeen + 1) {
                EXPECT_EQ(Var(2), 1) << c.what << ": next command runs next update";
            }
        }
        EXPECT_EQ(endSeen, c.endUpdate) << c.what;
        // For a wait that never ends there is no value to compare; the interpreter must still be
        // marked as waiting after the 30 updates.
        if (c.endUpdate >= 0) {
            EXPECT_EQ(key, c.value) << c.what;
            EXPECT_EQ(after, 0) << c.what << ": the command after waits for the next update";
        } else {
            EXPECT_EQ(in.waitKeyInput, 1) << c.what;
        }
    }
}

TEST_F(InputCommandTest, WaitingWithKeyRepeat) {
    // Decide and Down held from update 0; the wait (decide and the 4-way
    // direction) starts in update 5. With decide's repeat on (game-state value
    // 59) it ends on decide's first repeat update with 10; with it off, decide
    // no longer holds the direction back and its repeat gives 2.
    for (bool repeat : {false, true}) {
        // The keys are held through update 40, past the last pass of the loop, so a release never
        // plays a part. Each round restarts the kit, so the hold counts begin again at update 0.
        Script("0-40 key Z Down\n");
        LiveGameState().value59 = repeat ? 1 : 0;
        // The loop runs the command only in updates 5 to 39, so both expected ends, delay - 1 and
        // delay, are seen only if the delay lies between 6 and 39.
        const int delay = LiveGameState().keyRepeatDelay;
        SetVar(1, 0);
        Game_Interpreter in;
        int endSeen = -1;
        for (int u = 0; u < 40; ++u) {
            InputUpdate();
            if (u == 5) in.Setup({C(123, {V(1), Key(0, 0, 1, kDecide, true)}), End()}, -1, -1, -1, -1);
            if (u >= 5) Frame(in);
            if (Var(1) != 0 && endSeen < 0) endSeen = u;
        }
        if (repeat) {
            // A key down since update 0 has count 1 there and count u + 1 in update u.
            EXPECT_EQ(endSeen, delay - 1);  // the hold count reaches the delay in update delay - 1
            EXPECT_EQ(Var(1), 10);
        } else {
            EXPECT_EQ(endSeen, delay);  // a held direction repeats one update after a button
            EXPECT_EQ(Var(1), 2);
        }
    }
}

TEST_F(InputCommandTest, TextEntryAndLoadGateStoreZero) {
    struct Case {
        int devices;  // game-state value 38
        int32_t flags;
        const char* script;
        int expected;
    };
    // All cases run with a text entry open. Value 0 stops the mouse; 1 lets mouse and touch
    // through but stops pads; 2 lets pads through as well. The keyboard gives 0 even at 3. Pad
    // button 1, for instance, reads 0 with value 1 and 301 with value 2.
    const Case cases[] = {
        {0, Key(3, 0, 1), "0 mouse 33 4", 0},
        {1, Key(3, 0, 1), "0 mouse 33 4", 33},
        {1, Key(6, 0, 1), "0-2 touch 9 9", 9},
        {1, Key(0, 0, 0, kDecide), "0-2 key Z", 0},
        {1, Key(2, 0), "0-2 pad 1", 0},
        {2, Key(2, 0), "0-2 pad 1", 301},
        {2, Key(4, 0, 2), "0-2 stick 1000 0", 1000},
        {3, Key(1, 0), "0-2 key A", 0},
    };
    for (const Case& c : cases) {
        Script(c.script);
        // Plays updates 0 to 2, so whatever a "0-2" line holds is still down when the command
        // reads.
        for (int i = 0; i < 3; ++i) InputUpdate();
        LiveGameState().value38 = c.devices;
        // Set only after the input updates and put back to 0 below, so the updates of the next
        // case run without an open text entry.
        RunState().textInputResult = 1;
        // A value no case expects, so a stored 0 differs from no store at all.
        SetVar(1, -5);
        Game_Interpreter in;
        in.Setup({C(123, {V(1), c.flags}), End()}, -1, -1, -1, -1);
        Frame(in);
        EXPECT_EQ(Var(1), c.expected) << c.script << " devices " << c.devices;
        RunState().textInputResult = 0;
    }
    // A wait blocked by an open text entry stores 0 and keeps waiting.
    Script("0-5 key Z");
    // Z is new in this update, so with no text entry open the mode 2 wait would end at once with
    // 10. The 0 that replaces the 9 therefore comes from the block.
    InputUpdate();
    RunState().textInputResult = 1;
    Game_Interpreter in;
    in.Setup({C(123, {V(1), Key(0, 2, 0, kDecide, true)}), End()}, -1, -1, -1, -1);
    SetVar(1, 9);
    Frame(in);
    EXPECT_EQ(Var(1), 0);
    EXPECT_EQ(in.waitKeyInput, 1);
    RunState().textInputResult = 0;
}

TEST_F(InputCommandTest, AutomaticInputActsForOneUpdate) {
    Script("0-9 mouse 50 60\n");
    // Lets the real mouse position 50, 60 arrive first; the "none" position is later checked
    // against it.
    InputUpdate();
    Game_Interpreter in;
    // Down and up together (0x90), key code 50 (clamped to 100: scan code 0)
    // and 400 (355), the left button, a wheel value and the "none" position.
    in.Setup({C(125, {0x90}), C(125, {0x10000000, 50}), C(125, {0x10000000, 400}),
              C(125, {0x20000000 | 1 | 8 | 16, -1000, -1000}), End()},
             -1, -1, -1, -1);
    // The commands only record what to force. The buttons, wheel and position change in the next
    // input update, which is why the force fields are checked before it.
    Frame(in);
    Game_Input& input = GameInput();
    EXPECT_TRUE(input.anyForced);
    // The scan code is the clamped key code less 100: 50 becomes 100 and then 0, while 400 becomes
    // 355 and then 255, the two ends of the array.
    EXPECT_EQ(input.forceKey[0], 1);
    EXPECT_EQ(input.forceKey[255], 1);
    InputUpdate();
    EXPECT_TRUE(input.up);
    EXPECT_TRUE(input.down);
    EXPECT_TRUE(input.mouseLeft);
    // For the wheel -1000 is an ordinary amount; only as a position pair does it mean "none".
    EXPECT_EQ(input.wheel, -1000);
    EXPECT_EQ(input.mouseX, 50);  // (-1000, -1000) leaves the real position
    EXPECT_EQ(input.mouseY, 60);
    // Nothing is forced again before this update, so the earlier forcing must have lapsed.
    InputUpdate();
    EXPECT_FALSE(input.up);
    EXPECT_FALSE(input.mouseLeft);
    EXPECT_FALSE(input.anyForced);

    // A forced position and a forced key by variable.
    SetVar(3, 144);
    in.Setup({C(125, {0x20000000 | 8, 7, 9}), C(125, {0x10000000, V(3)}), End()}, -1, -1, -1, -1);
    Frame(in);
    InputUpdate();
    EXPECT_EQ(input.mouseX, 7);
    EXPECT_EQ(input.mouseY, 9);
    // Key code 144 came from variable 3 and means scan code 44.
    EXPECT_TRUE(input.KeyHeld(44));
}

TEST_F(InputCommandTest, InputEnablesSwitchSourcesAndForcedInputsStillAct) {
    // Z (scan code 44) and A (30) stay down through the whole test, so a key that reads as up can
    // only have been switched off.
    Script("0-20 key Z A\n");
    Game_Input& input = GameInput();
    Game_Interpreter in;
    // Disable decide (bit 9): the key no longer gives decide ...
    in.Setup({C(126, {0x201}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_FALSE(input.decideEnabled);
    EXPECT_FALSE(input.playerDecideEnabled);
    InputUpdate();
    EXPECT_FALSE(input.decide);
    // ... but a forced decide in the same update does.
    in.Setup({C(125, {0x01}), End()}, -1, -1, -1, -1);
    // Decide is still disabled from the first command here; the forced press gets past the switch.
    Frame(in);
    InputUpdate();
    EXPECT_TRUE(input.decide);
    // Bit 8 alone: the key stays on, its second flag goes off.
    in.Setup({C(126, {0x101}), End()}, -1, -1, -1, -1);
    // Both flags were off before, so this also shows that the command sets both each time: bit 8
    // turns the first one back on and leaves the second off.
    Frame(in);
    EXPECT_TRUE(input.decideEnabled);
    EXPECT_FALSE(input.playerDecideEnabled);
    in.Setup({C(126, {0x01}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_TRUE(input.playerDecideEnabled);

    // Keyboard keys: the literal -1 switches all 256, a variable holding -1
    // only the clamped code 100.
    in.Setup({C(126, {0x10000100, -1}), End()}, -1, -1, -1, -1);
    Frame(in);
    // ASSERT stops at the first wrong key and prints its index, instead of reporting up to 256
    // failures.
    for (int k = 0; k < 256; ++k) ASSERT_EQ(input.keyEnabled[k], 0) << k;
    InputUpdate();
    EXPECT_FALSE(input.KeyHeld(30));
    SetVar(4, -1);
    // The first command switches all keys back on, so the second one's effect stands out: -1 from
    // the variable is clamped to code 100, and only scan code 0 goes off.
    in.Setup({C(126, {0x10000000, -1}), C(126, {0x10000100, V(4)}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(input.keyEnabled[0], 0);
    EXPECT_EQ(input.keyEnabled[30], 1);
    InputUpdate();
    EXPECT_TRUE(input.KeyHeld(30));
    // Mouse, pads, and everything at once.
    in.Setup({C(126, {0x10000101}), C(126, {0x10000102}), End()}, -1, -1, -1, -1);
    // The low bits choose the target: 1 for the mouse, 2 for the pads and 3 for everything, with
    // bit 8 switching off.
    Frame(in);
    EXPECT_FALSE(input.mouseEnabled);
    EXPECT_FALSE(input.padEnabled);
    in.Setup({C(126, {0x10000003}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_TRUE(input.mouseEnabled);
    EXPECT_TRUE(input.padEnabled);
    // Key 0 was still off from the variable step, so this shows that target 3 reaches the keyboard
    // too.
    EXPECT_EQ(input.keyEnabled[0], 1);
    // Kinds 3 and up change nothing.
    in.Setup({C(126, {0x30000101}), End()}, -1, -1, -1, -1);
    // The low bits are those of the command that switched the mouse off above; only the kind in
    // the top bits differs, so the mouse must stay on.
    Frame(in);
    EXPECT_TRUE(input.mouseEnabled);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
