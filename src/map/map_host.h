// What the map subsystem needs of the runtime above it, installed by the
// runtime (InitGlobals) as plain function pointers. Every hook may be null:
// then the map behaves as in a headless test with no windows, no input and
// nothing blocking.
#pragma once

// The player's view of the input devices for one frame.
struct MapPlayerInput {
    int direction8 = 0;   // numpad digit, 0 none
    int direction4 = 0;
    bool upEnabled = true, downEnabled = true, leftEnabled = true, rightEnabled = true;
    bool decideEnabled = true;
    bool decidePressed = false;  // pressed this frame
};

struct MapHost {
    MapPlayerInput (*input)() = nullptr;
    // A message or choice window is open, or a transition holds events.
    bool (*uiBlocksPlayer)() = nullptr;
    // The stop-logic-this-frame flag of the run state.
    bool (*stopLogic)() = nullptr;
    // The interpreters' per-frame step counter := 0.
    void (*resetStepCounter)() = nullptr;
    // Ends the game (game state -1) after a map could not be loaded.
    void (*endGame)() = nullptr;
    // The game state (1 running); a map load failure makes it -1.
    int (*gameState)() = nullptr;
    // A transfer to another map: the loaded sounds that are not playing go.
    void (*releaseLoadedSounds)() = nullptr;
    // Starts the map's music and background sound (the sound manager's side).
    void (*playMapSound)(int mapId) = nullptr;
    // Sound effect of move-route code 46.
    void (*playSoundEffect)(int soundId) = nullptr;
    // The first map update after a save was loaded keeps the saved looks.
    bool (*postLoadRefresh)() = nullptr;
    // A player transfer to a map other than the current one is pending.
    bool (*transferToOtherMapPending)() = nullptr;
};

MapHost& GetMapHost();
