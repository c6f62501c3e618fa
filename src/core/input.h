// Game_Input: the input state read once per frame.
//
// This is the seed of the full input state (directions with latches and key
// repeat, key configuration, pads, replay, simulated inputs): for now it holds
// what the frame loop and the error box need — the decide, cancel and sub
// buttons, F11 and F12, the mouse buttons and position, and the keyboard state
// by kit key code (DirectInput scan code) with its previous state.
#pragma once
#include <cstdint>

// Kit key codes (DirectInput scan codes) used by the seed.
namespace keycode {
constexpr int ESCAPE = 0x01;
constexpr int ENTER = 0x1C;
constexpr int Z = 0x2C;
constexpr int X = 0x2D;
constexpr int C = 0x2E;
constexpr int SPACE = 0x39;
constexpr int F11 = 0x57;
constexpr int F12 = 0x58;
constexpr int NUMPAD_ENTER = 0x9C;
}  // namespace keycode

class Game_Input {
public:
    // Reads the keyboard and mouse from the kit and derives held and pressed
    // (pressed: held now, not held at the previous update).
    void Update();
    // Checks the pad's point-of-view hat (nothing to do until pads are read).
    void CheckJoypadPov() {}

    bool KeyHeld(int code) const { return code >= 0 && code < 256 && keys[code] != 0; }
    bool KeyPressed(int code) const {
        return code >= 0 && code < 256 && keys[code] != 0 && previousKeys[code] == 0;
    }

    uint8_t keys[256] = {};
    uint8_t previousKeys[256] = {};
    bool decideHeld = false, decidePressed = false;   // Z, Enter, Space
    bool cancelHeld = false, cancelPressed = false;   // X, Esc
    bool subHeld = false, subPressed = false;         // C
    bool escapePressed = false;
    bool f11Held = false, f11Pressed = false;
    bool f12Held = false, f12Pressed = false;
    bool mouseLeftHeld = false, mouseLeftPressed = false;
    bool mouseRightHeld = false, mouseRightPressed = false;
    int mouseX = 0, mouseY = 0;   // window pixels as the kit reports them
    int mouseWheel = 0;           // notches since the previous update
    int64_t updateCount = 0;
};

// The global instance (built by InitGlobals; created on first use otherwise).
Game_Input& GameInput();
void ResetGameInput();
void DestroyGameInput();

// Input replay flags: a replay is playing in place of the live inputs; the
// playback has ended or was cancelled.
extern bool ReplayPlaying;
extern bool ReplayFinished;

// The test-play function keys, run once per frame and while a box waits.
// The seed handles none of them.
void HandleFunctionKeys(bool fromOverlay);
