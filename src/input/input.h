// Game_Input: the one input state of the player, read by every other part to
// learn what the keyboard, the first game pad and the mouse do this frame.
//
// Game_Input::Update runs once per frame before the frame update (and once per
// wait turn of the blocking boxes). It reads the devices through the kit,
// applies the per-input enable switches and the one-update simulated inputs,
// resolves the four directions into latched 4-way and 8-way directions with
// key repeat, derives held, first-press and release edges and hold counters,
// and either records the eight basic inputs for the replay or takes them from
// a replay being played back (core/replay.h).
//
// Key indices are the kit's key codes (DirectInput scan codes 0..255). Every
// direction digit is a numpad digit: 8 up, 2 down, 4 left, 6 right, 7/9/1/3
// the diagonals, 0 none. An edge ("pressed") is true only in the update in
// which the input changed as named.
#pragma once
#include <cstdint>

#include "input/replay.h"
#include "platform/kit_system.h"

class Game_State;
struct Game_StateValues;

// Scan codes the input state reads by name.
namespace keycode {
constexpr int ESCAPE = 1;
constexpr int BACKSPACE = 14;
constexpr int ENTER = 28;
constexpr int LCTRL = 29;
constexpr int LSHIFT = 42;
constexpr int Z = 44;
constexpr int X = 45;
constexpr int C = 46;
constexpr int RSHIFT = 54;
constexpr int LALT = 56;
constexpr int SPACE = 57;
constexpr int F2 = 60;          // F2..F10 are 60..68
constexpr int F10 = 68;
constexpr int SCROLL_LOCK = 70;
constexpr int NUMPAD8 = 72;
constexpr int NUMPAD4 = 75;
constexpr int NUMPAD6 = 77;
constexpr int NUMPAD2 = 80;
constexpr int NUMPAD0 = 82;
constexpr int F11 = 87;
constexpr int F12 = 88;
constexpr int KANJI = 148;
constexpr int NUMPAD_ENTER = 156;
constexpr int RCTRL = 157;
constexpr int PRINT_SCREEN = 183;
constexpr int RALT = 184;
constexpr int PAUSE = 197;
constexpr int UP = 200;
constexpr int LEFT = 203;
constexpr int RIGHT = 205;
constexpr int DOWN = 208;
constexpr int INSERT = 210;
constexpr int LWIN = 219;
constexpr int RWIN = 220;
}  // namespace keycode

// The pad the input state reads (the kit's first pad).
constexpr int kInputPad = 1;
// Simulated mouse position and wheel value meaning "none".
constexpr int kNoForcedValue = -1000;

class Game_Input {
public:
    // Everything zero, then ResetInputState.
    Game_Input();

    // Clears the per-frame inputs, counters, edges, latches, the key states
    // and axes; hats to -1 and povTrusted on; the overrides cleared; every
    // enable switch on. The mouse position, the pad records and rawKeyState
    // keep their values.
    void ResetInputState();
    // Clears the simulated inputs; they act for exactly one update.
    void ClearOverrides();
    // Once when the frame loop starts: a pad whose hat rests off-centre is
    // ignored (povTrusted off) until its hat is seen centred.
    void CheckJoypadPov();
    // The per-frame update. Does nothing while a finished replay waits for the
    // frame loop to end it (ReplayPlaying and ReplayFinished both set). Inside
    // a wait of the player's own (PlayerWaitInput) every enable switch counts
    // as on.
    void Update();
    // The press edges of the function keys (F2..F12) and of the Windows key are
    // used up: a wait that ran the keys on this update clears them, so the
    // frame loop's own run of the keys does not act on the same press again.
    void UseUpFunctionKeyPresses();

    // Where the mouse is for the game (a wait keeps it while the game has the mouse off).
    struct MouseSpot {
        int32_t x = 0, y = 0, prevX = 0, prevY = 0, rawX = 0, rawY = 0;
    };
    MouseSpot TakeMouseSpot() const;

    // The enable switches travel with the saved game: 14 bytes (decide,
    // cancel, sub, up, down, left, right, then the same seven for the
    // player's own movement), the 256 key bytes, and mouse, pad.
    void CopyEnablesTo(Game_StateValues& state) const;
    void CopyEnablesFrom(const Game_StateValues& state);

    // Key by scan code held now / newly held this update (out of range: false).
    bool KeyHeld(int scanCode) const {
        return scanCode >= 0 && scanCode < 256 && keyState[scanCode] != 0;
    }
    bool KeyPressed(int scanCode) const {
        return KeyHeld(scanCode) && prevKeyState[scanCode] == 0;
    }

    // ---- directions (live or replayed) -----------------------------------------
    bool up = false, down = false, left = false, right = false;
    bool ctrlHeld = false, shiftHeld = false;         // either Ctrl (29, 157) / Shift (42, 54)
    bool ctrlPressed = false, shiftPressed = false;
    bool altHeld = false;                             // either Alt (56, 184)
    bool upPressed = false, downPressed = false, leftPressed = false, rightPressed = false;
    bool latchUp = false, latchDown = false;          // vertical direction in force (at most one)
    bool latchLeft = false, latchRight = false;       // horizontal direction in force
    bool fourWayUp = false, fourWayDown = false, fourWayLeft = false, fourWayRight = false;
    // ---- mouse -----------------------------------------------------------------------
    bool mouseLeft = false, mouseRight = false, mouseMiddle = false;
    bool mouseLeftPressed = false, mouseRightPressed = false, mouseMiddlePressed = false;
    int32_t mouseX = 0, mouseY = 0;                   // game pixels, clamped to the screen
    // ---- direction digits --------------------------------------------------------------
    int32_t direction8 = 0;                           // from the two latches
    int32_t direction4 = 0;                           // from the 4-way latch
    int32_t newDirection = 0;                         // 8/2/4/6 newly held this update
    int32_t newDirectionRepeat = 0;                   // newDirection, or direction4 on a repeat
    int32_t changedDirection8 = 0;                    // direction8 when it changed, else 0
    int32_t changedDirection8Repeat = 0;              // ... or direction8 on a repeat
    int32_t wheel = 0;                                // wheel notches this update, up positive
    int32_t mouseMoveX = 0, mouseMoveY = 0;           // change of mouseX/Y since the last update
    int32_t verticalDigit = 0;                        // 8 / 2 / 0
    int32_t newVerticalDigit = 0;
    int32_t newVerticalDigitRepeat = 0;
    int32_t horizontalDigit = 0;                      // 4 / 6 / 0
    int32_t newHorizontalDigit = 0;
    int32_t newHorizontalDigitRepeat = 0;
    // ---- the four buttons ---------------------------------------------------------------
    // Raw: as read from the devices (live even during a replay).
    bool decideRaw = false, cancelRaw = false, subRaw = false, extraRaw = false;
    bool decideRawPressed = false, cancelRawPressed = false, subRawPressed = false,
         extraRawPressed = false;                     // against the last live update
    // In force: live, or replayed.
    bool decide = false, cancel = false, sub = false, extra = false;
    bool decidePressed = false, cancelPressed = false, subPressed = false, extraPressed = false;
    // ---- function keys ------------------------------------------------------------------
    bool f2Held = false, f2Pressed = false, f3Held = false, f3Pressed = false;
    bool f4Held = false, f4Pressed = false, f5Held = false, f5Pressed = false;
    bool f6Held = false, f6Pressed = false, f7Held = false, f7Pressed = false;
    bool f9Held = false, f9Pressed = false, f8Held = false, f8Pressed = false;
    bool f10Held = false, f10Pressed = false, f10Released = false;
    bool f11Held = false, f11Pressed = false, f12Held = false, f12Pressed = false;
    bool screenshotHeld = false, screenshotPressed = false;  // PrintScreen, ScrollLock or Pause
    int32_t prevMouseX = 0, prevMouseY = 0;           // mouseX/Y of the previous update
    int32_t rawMouseX = 0, rawMouseY = 0;             // before clamping and scaling
    // ---- keyboard ---------------------------------------------------------------------
    uint8_t keyState[256] = {};                       // 0/1 after enables and simulated keys
    uint8_t rawKeyState[256] = {};                    // as the kit reports it
    uint8_t prevKeyState[256] = {};                   // keyState of the previous update
    int32_t decideRepeatPulse = 0, cancelRepeatPulse = 0;    // 1 on key-repeat updates
    int32_t decideRepeatFrames = 0, cancelRepeatFrames = 0;  // 1 in the first update held
    bool enterHeld = false, enterPressed = false;
    int32_t padBits = 0;                              // button n at 16 << (n-1); +0x4000/0x8000 triggers
    // ---- simulated inputs (one update) --------------------------------------------------
    bool forceDecide = false, forceCancel = false, forceSub = false;
    bool forceUp = false, forceDown = false, forceLeft = false, forceRight = false;
    uint8_t forceKey[256] = {};
    bool forceMouseLeft = false, forceMouseMiddle = false, forceMouseRight = false;
    bool forceWheel = false;
    int32_t forcedMouseX = kNoForcedValue, forcedMouseY = kNoForcedValue;
    int32_t forcedWheelValue = kNoForcedValue;
    bool anyForced = false;                           // set by the auto-input command
    // ---- enable switches ----------------------------------------------------------------
    uint8_t keyEnabled[256] = {};
    bool decideEnabled = true, cancelEnabled = true, subEnabled = true;
    bool upEnabled = true, downEnabled = true, leftEnabled = true, rightEnabled = true;
    // For the player's own movement and checks.
    bool playerDecideEnabled = true, playerCancelEnabled = true, playerSubEnabled = true;
    bool playerUpEnabled = true, playerDownEnabled = true, playerLeftEnabled = true,
         playerRightEnabled = true;
    bool mouseEnabled = true, padEnabled = true;
    bool escapeHeld = false, escapePressed = false;
    bool povTrusted = true;
    bool windowsKeyHeld = false, windowsKeyPressed = false;  // from rawKeyState
    // ---- pad ---------------------------------------------------------------------------
    KitPadState padState;
    KitPadXInputState padXInputState;
    bool simulatedEnter = false;                      // forceKey[Enter] of this update
    int32_t hatRaw = -1;                              // hundredths of a degree, -1 centred
    int32_t hatLastCardinal = -1;                     // last straight hat value seen
    int32_t hatCardinal = -1;                         // the hat as one straight direction
    int32_t stickX = 0, stickY = 0;                   // -1000..1000, Y down positive
    int32_t rightStickX = 0, rightStickY = 0;
    int32_t leftTrigger = -1, rightTrigger = -1;      // 0..1000, -1 when the pad gives none
    int32_t axisZ = 0;
    int32_t rawAxes[5] = {};                          // X, Y, Rx, Ry, Rz
    // ---- previous update ----------------------------------------------------------------
    bool prevDecide = false, prevCancel = false, prevSub = false, prevExtra = false;
    bool prevMouseLeft = false, prevMouseRight = false, prevMouseMiddle = false;
    int32_t prevPadBits = 0;
    int32_t prevDirection4 = 0, prevDirection8 = 0;
    int32_t prevVerticalDigit = 0, prevHorizontalDigit = 0;
    bool prevUp = false, prevDown = false, prevLeft = false, prevRight = false;
    // ---- hold counters (updates held, 0 when up) ---------------------------------------
    int32_t keyHoldFrames[256] = {};
    int32_t decideHoldFrames = 0, cancelHoldFrames = 0, subHoldFrames = 0, extraHoldFrames = 0;
    int32_t mouseLeftHoldFrames = 0, mouseRightHoldFrames = 0, mouseMiddleHoldFrames = 0;
    int32_t padButtonHoldFrames[20] = {};
    int32_t direction4HoldFrames = 0, direction8HoldFrames = 0;
    int32_t verticalHoldFrames = 0, horizontalHoldFrames = 0;
    int32_t upHoldFrames = 0, downHoldFrames = 0, leftHoldFrames = 0, rightHoldFrames = 0;

private:
    // State kept between updates: values of the last live update.
    struct LiveEdges {
        bool decideRaw = false, cancelRaw = false, subRaw = false, extraRaw = false;
        bool ctrl = false, shift = false, screenshot = false, enter = false, escape = false;
        bool windowsKey = false;
    };

    friend class PlayerWaitInput;
    friend class BoxAnswerInput;
    // The enable switches Update applies (the player's waits swap in all-on ones).
    struct Enables {
        uint8_t keys[256];
        bool decide, cancel, sub, up, down, left, right, mouse, pad;
    };
    Enables TakeEnables() const;
    void PutEnables(const Enables& e);
    // The simulated inputs (auto-input) set for the game's next update; a
    // player wait's update sets them aside.
    struct Overrides {
        bool decide, cancel, sub, up, down, left, right;
        uint8_t keys[256];
        bool mouseLeft, mouseMiddle, mouseRight, wheel;
        int32_t mouseX, mouseY, wheelValue;
        bool any;
    };
    Overrides TakeOverrides() const;
    void PutOverrides(const Overrides& o);
    // The end of the outermost player wait: the game's enables apply again to
    // what is held; a mouse switched off stays where it was for the game.
    void ApplyGameEnablesAfterWait(const MouseSpot& before);
    // Every press edge but those of the function keys is cleared.
    void UseUpPresses();
    // The sources of the four directions (keys, stick, hat) and of the three
    // buttons (pad bits, keys), before the enables and simulated inputs.
    void DirectionSources(bool active, const Game_State& gs, bool held[4]) const;
    bool DecideSources(const Game_State& gs) const;
    bool CancelSources(const Game_State& gs) const;
    // The same over given key states and pad bits (a box's fresh presses).
    bool DecideSourcesOf(const uint8_t keys[256], int32_t pad, const Game_State& gs) const;
    bool CancelSourcesOf(const uint8_t keys[256], int32_t pad, const Game_State& gs) const;
    bool SubSources(const Game_State& gs) const;
    void DigitsFromLatches();
    void UpdateDevices();
    void ReadPad(bool active, bool* xinputRead);
    void ReadSticksAndTriggers(bool active, bool xinputRead, const Game_State& gs);
    void ResolveHat();
    void LiveBranch(bool active, const Game_State& gs, bool record);
    void PlaybackBranch(bool active, const Game_State& gs);
    void ResolveDirections(const Game_State& gs);
    void UpdateFunctionKeys(bool active);
    void CountHolds();
    bool ConfiguredKey(int32_t keyCode) const;
    void ShowReplayNotices();
    // The devices' side of `o` (keys, function keys, modifiers, the raw
    // buttons, mouse buttons, pad buttons and their edges' history), its
    // presses used up; the buttons and directions in force stay.
    void TakeDevicesFrom(const Game_Input& o);

    LiveEdges live_;
    bool fHeldBefore_[11] = {};        // F2..F12 held at the previous update
    int mouseButtonsTaken_ = 0;        // the kit's buttons at the last live update, read or not
    bool activeBefore_[2] = {};        // window active at the last two updates
    int32_t directionRepeatFrames_ = 0;
    bool deadZoneSet_ = false;
    bool showingReplayNotice_ = false;  // a replay notice's box is waiting
    bool replayNoticesDue_ = false;     // the update took replay notices to show
};

// Held by a wait of the player's own that reads the devices: the error box,
// the screenshot notice, the test-play views. Meanwhile Game_Input::Update
// reads the devices without the game's enable switches, so the player can
// always answer the wait, also after the game has switched the keys, the mouse
// or the pad off (as games do in cut-scenes). When the outermost one ends, the
// input state becomes the game's again: its enables apply to what is held, and
// the press edges of the wait's last update are used up, so the press that
// answered the wait does not also close a message or take a choice in the
// game. Function-key edges are left to HandleFunctionKeys (a wait that ran the
// keys on that update has cleared them; otherwise the frame loop acts on them).
class PlayerWaitInput {
public:
    PlayerWaitInput();
    ~PlayerWaitInput();
    PlayerWaitInput(const PlayerWaitInput&) = delete;
    PlayerWaitInput& operator=(const PlayerWaitInput&) = delete;
};
// True while a PlayerWaitInput is held.
bool InPlayerWait();

// What answers a box of the player's own (the error box, the screenshot
// notice): a press made after the box appeared. A key, pad button or mouse
// button held when it appeared (at the last update before it) counts as up
// until it has been let go, so a key held across the box's coming (F11 still
// down from the reload whose report the box shows, the decide key or the
// click that started the failing event) neither answers the box nor leaves
// it, as keys held across other transitions make no new press. Made when the
// box appears; Update after each Game_Input::Update of its wait. The kit is
// told while such a key is still down (KitNoteBoxAnswerHeldOver).
class BoxAnswerInput {
public:
    BoxAnswerInput();
    ~BoxAnswerInput();
    BoxAnswerInput(const BoxAnswerInput&) = delete;
    BoxAnswerInput& operator=(const BoxAnswerInput&) = delete;
    void Update();
    // Held and newly held among the presses made since the box appeared.
    bool decide = false, cancel = false, escape = false, mouseLeft = false, mouseRight = false;
    bool f11 = false, f12 = false;
    bool decidePressed = false, cancelPressed = false, escapePressed = false;
    bool mouseLeftPressed = false, mouseRightPressed = false;

private:
    void NoteHeldOver();
    uint8_t heldOverKeys_[256] = {};
    int32_t heldOverPad_ = 0;
    int heldOverMouse_ = 0;
    bool heldOverBefore_ = false;  // what the box around this one had told the kit
};

// The global instance (built by InitGlobals; created on first use otherwise).
Game_Input& GameInput();
void ResetGameInput();
void DestroyGameInput();
// Fills the system-variable services the input state answers: the key
// configuration (52..57, names 1..6), the mouse position (71, 72) and the
// cursor display (74). ResetGameInput installs them.
void InstallInputSystemVarServices();
