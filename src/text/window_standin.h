// Stand-in for the message and choice windows, until the real ones exist.
// The message window opens on the pending text and closes after
// StandInMessageFrames updates or on a decide press, releasing the waiting
// event. The choice window takes the selection from the input: the down and
// up keys move it, decide picks it, cancel picks the cancel value when the
// choices allow one.
// The runtime core calls only these:
//   MessageWindow(): LoadSkin(), Update(), Draw(), Close()
//   ChoiceWindow():  LoadSkin(), Update(), Draw(), Close()
//   ResetWindowStandins(): rebuilds both (InitGlobals, tests).
#pragma once

class Game_MessageWindow {
public:
    void LoadSkin();
    // Opens a pending message of the run state and closes on request.
    void Update();
    void Draw();
    // Closes the message: releases the owner, empties the pending text and
    // the close request.
    void Close();
    bool open = false;
    int framesShown = 0;
};

class Game_ChoiceWindow {
public:
    void LoadSkin();
    void Update();
    void Draw();
    // Closes the choices: writes selected + 2 into the owner's branch state at
    // the choice indent (unless a rebuild is pending), releases the owner and
    // empties the pending choices.
    void Close();
    bool open = false;
    int selected = 0;
};

Game_MessageWindow& MessageWindow();
Game_ChoiceWindow& ChoiceWindow();
void ResetWindowStandins();

// Updates a stand-in message stays open before it closes by itself.
extern int StandInMessageFrames;
