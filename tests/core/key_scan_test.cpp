// The key scan of the key-input command over a hand-filled input state.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "input/input.h"
#include "input/key_scan.h"

namespace ZELK_TEST_FILE {

namespace {

class KeyScanTest : public testing::Test {
protected:
    void SetUp() override { ResetGameInput(); }
    void TearDown() override { DestroyGameInput(); }
    // One frame: `held` now; the previous frame's state becomes prevKeyState;
    // hold counts go up for held keys.
    void Keys(std::initializer_list<int> held) {
        Game_Input& in = GameInput();
        std::memcpy(in.prevKeyState, in.keyState, sizeof in.keyState);
        std::memset(in.keyState, 0, sizeof in.keyState);
        for (int s : held) in.keyState[s] = 1;
        for (int i = 0; i < 256; ++i) in.keyHoldFrames[i] = in.keyState[i] ? in.keyHoldFrames[i] + 1 : 0;
    }
    void Pad(std::initializer_list<int> buttons) {
        Game_Input& in = GameInput();
        in.prevPadBits = in.padBits;
        in.padBits = 0;
        for (int b : buttons) in.padBits |= 16 << (b - 1);
        for (int k = 0; k < 20; ++k)
            in.padButtonHoldFrames[k] = (in.padBits & (16 << k)) ? in.padButtonHoldFrames[k] + 1 : 0;
    }
};

TEST_F(KeyScanTest, AnyKeySkipsTheKeysOutsideTheScan) {
    int cell = 0;
    Keys({200, 28, 57, 14, 42, 54, 58, 112, 1, 156, 203});
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, -1, 0), 0);
    Keys({30, 31});
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, -1, 0), 130);  // the lower scan code
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 0, 2), 130);   // newly pressed too
    Keys({146});
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 50, 0), 246);  // the last key scanned
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 400, 3), 130);  // A released this frame
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, -1, 2), 246);
}

TEST_F(KeyScanTest, SingleKeyModes) {
    int cell = 7;
    Keys({44});
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 144, 0), 144);
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 144, 2), 144);
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, 144, 1), 144);
    Keys({44});
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, 144, 0), 0);  // waiting: held before
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 144, 2), 0);
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 144, 4), 2);
    EXPECT_EQ(cell, 7);  // single keys leave the cell alone
    Keys({});
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 144, 3), 144);
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 355, 0), 0);
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, 144, 5), 0);
    EXPECT_EQ(cell, 0);  // other modes clear it
    EXPECT_EQ(ReadKeyboardKeyInput(true, false, nullptr, 144, 0), 0);  // no cell: harmless
}

TEST_F(KeyScanTest, AWaitThatBeganWithAKeyHeldWaitsForItsNextPress) {
    int cell = 0;
    Keys({44});  // Z went down in the frame the command began
    ReadKeyboardKeyInput(true, false, &cell, -1, 0);
    EXPECT_EQ(cell, 44);
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, -1, 0), 0);  // same frame
    Keys({44});
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, -1, 0), 0);
    Keys({44, 45});  // X pressed while Z stays held: X answers
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, -1, 0), 145);
    EXPECT_EQ(cell, 0);
    Keys({});
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, -1, 0), 0);
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, -1, 3), 0);  // releases never answer a wait
    Keys({44});
    EXPECT_EQ(ReadKeyboardKeyInput(false, true, &cell, -1, 0), 144);
}

TEST_F(KeyScanTest, AnyKeyModeFourGivesTheLongestHold) {
    int cell = 0;
    for (int f = 0; f < 10; ++f) Keys(f < 7 ? std::initializer_list<int>{30} : std::initializer_list<int>{30, 31});
    EXPECT_EQ(GameInput().keyHoldFrames[31], 3);
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, -1, 4), 10);
    Keys({28});  // Enter is not scanned
    Keys({28});
    EXPECT_EQ(ReadKeyboardKeyInput(false, false, &cell, -1, 4), 0);
}

TEST_F(KeyScanTest, PadButtons) {
    int cell = 0;
    Pad({2, 5});
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, 0, 0), 302);
    for (int mode = 0; mode <= 5; ++mode) EXPECT_EQ(ReadPadKeyInput(false, false, &cell, 316, mode), 0);
    Pad({16});  // button 16 is outside the scan
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, -1, 0), 0);
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, -1, 3), 302);  // the first released button
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, 305, 3), 305);
    Pad({16, 3});
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, -1, 2), 303);
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, 303, 4), 1);
    Pad({16, 3});
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, -1, 4), 2);  // button 16's count is not scanned
    EXPECT_EQ(ReadPadKeyInput(false, false, &cell, 303, 0), 303);
}

TEST_F(KeyScanTest, PadWaitPassesOverTheButtonsHeldWhenItBegan) {
    int cell = 0;
    Pad({1});
    EXPECT_EQ(ReadPadKeyInput(true, false, &cell, -1, 0), 301);
    EXPECT_EQ(cell, 16);  // the cell holds the bits seen
    Pad({1});
    EXPECT_EQ(ReadPadKeyInput(false, true, &cell, -1, 0), 0);
    EXPECT_EQ(cell, 16);  // still held: still passed over
    Pad({1, 4});
    EXPECT_EQ(ReadPadKeyInput(false, true, &cell, -1, 0), 304);
    EXPECT_EQ(cell, 0);
    Pad({});
    EXPECT_EQ(ReadPadKeyInput(false, true, &cell, -1, 0), 0);
    Pad({1});
    EXPECT_EQ(ReadPadKeyInput(false, true, &cell, -1, 0), 301);

    // One button, begun as the key-input command begins (any button noted).
    cell = 0;
    Pad({2});
    EXPECT_EQ(ReadPadKeyInput(true, false, &cell, -1, 0), 302);
    EXPECT_EQ(cell, 32);
    Pad({2});
    EXPECT_EQ(ReadPadKeyInput(false, true, &cell, 302, 0), 0);  // held before
    Pad({});
    EXPECT_EQ(ReadPadKeyInput(false, true, &cell, 302, 0), 0);
    Pad({2});
    EXPECT_EQ(ReadPadKeyInput(false, true, &cell, 302, 0), 302);
    EXPECT_EQ(cell, 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
