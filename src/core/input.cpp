/*
 * Samples keyboard and mouse once per Update into one shared object, built on first use, and
 * derives held flags and presses that last a single update.
 */
#include "core/input.h"

#include <cstring>
#include <memory>

#include "platform/kit_system.h"

bool ReplayPlaying = false;
bool ReplayFinished = false;

namespace {
std::unique_ptr<Game_Input> g_input;
}

Game_Input& GameInput() {
    if (!g_input) g_input = std::make_unique<Game_Input>();
    return *g_input;
}

// Replaces the object, so references taken from GameInput() earlier no longer hold.
void ResetGameInput() { g_input = std::make_unique<Game_Input>(); }

void DestroyGameInput() { g_input.reset(); }

void Game_Input::Update() {
    std::memcpy(previousKeys, keys, sizeof keys);
    // A failed read counts as no key held.
    if (KitGetAllKeyStates(keys) != 0) std::memset(keys, 0, sizeof keys);
    const bool wasDecide = decideHeld, wasCancel = cancelHeld, wasSub = subHeld;
    const bool wasLeft = mouseLeftHeld, wasRight = mouseRightHeld;
    const bool wasF11 = f11Held, wasF12 = f12Held;

    decideHeld = KeyHeld(keycode::Z) || KeyHeld(keycode::ENTER) || KeyHeld(keycode::SPACE) ||
                 KeyHeld(keycode::NUMPAD_ENTER);
    cancelHeld = KeyHeld(keycode::X) || KeyHeld(keycode::ESCAPE);
    subHeld = KeyHeld(keycode::C);
    escapePressed = KeyPressed(keycode::ESCAPE);
    f11Held = KeyHeld(keycode::F11);
    f12Held = KeyHeld(keycode::F12);

    int buttons = KitGetMouseButtons();
    // A negative result must not reach the bit tests: -1 has both bits set and would hold both
    // buttons.
    if (buttons < 0) buttons = 0;
    mouseLeftHeld = (buttons & 1) != 0;
    mouseRightHeld = (buttons & 2) != 0;
    int x = 0, y = 0;
    if (KitGetMousePosition(&x, &y) == 0) {
        mouseX = x;
        mouseY = y;
    }
    mouseWheel = KitIsInitialized() ? KitGetMouseWheel() : 0;

    // The keys of one action share its press: with Z held, adding Enter leaves decideHeld true and
    // gives no second press.
    decidePressed = decideHeld && !wasDecide;
    cancelPressed = cancelHeld && !wasCancel;
    subPressed = subHeld && !wasSub;
    mouseLeftPressed = mouseLeftHeld && !wasLeft;
    mouseRightPressed = mouseRightHeld && !wasRight;
    f11Pressed = f11Held && !wasF11;
    f12Pressed = f12Held && !wasF12;
    ++updateCount;
}

void HandleFunctionKeys(bool) {}
