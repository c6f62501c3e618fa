// The message window: shows the message that the message command leaves in
// the run state (messageText), types it out at the message speed with its own
// renderer, honours pauses and key waits, shows the animated waiting cursor
// (system database type 10, data 0) while it waits for a confirm input, and
// closes, which releases the waiting interpreter. It draws no frame of its own.
//
// States: idle; delay (open, OpenDelay frames before the text shows); typing;
// paused on a key-wait code; complete (a confirm input closes); attached
// (complete with choices shown: the choice window's close closes it). A
// confirm input never completes a text that is still typing.
#pragma once
#include <cstdint>

#include "text/text_renderer.h"

class Game_MessageWindow {
public:
    Game_MessageWindow() = default;
    ~Game_MessageWindow();
    Game_MessageWindow(const Game_MessageWindow&) = delete;
    Game_MessageWindow& operator=(const Game_MessageWindow&) = delete;

    // Loads the waiting cursor and resets the window's state (it does not
    // release an owner: Close does); no-op without a system database.
    void LoadSkin();
    // The skin loaded again under the window as it stands (typing, waiting
    // for its key, its cursor's animation).
    void ReloadSkin();
    // Ends the message: releases the owner and empties the pending text.
    void Close();
    // Places the text origin.
    void Layout();
    void Update();
    void Draw();

    Game_TextRenderer Text;
    uint8_t IsOpen = 0;
    uint8_t AwaitingConfirm = 0;
    int CursorImage = -1;
    int TextShown = 0;
    int OpenDelay = 0;
    int CursorCounter = 0;
    int CursorFrames = 1;
    int CursorWidth = 0, CursorHeight = 0;
    uint8_t CursorLoaded = 0;
};
