// Stand-in for the message and choice windows, until the real ones exist.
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
};

class Game_ChoiceWindow {
public:
    void LoadSkin();
    void Update();
    void Draw();
    // Closes the choices: releases the owner, empties the pending choices.
    void Close();
    bool open = false;
};

Game_MessageWindow& MessageWindow();
Game_ChoiceWindow& ChoiceWindow();
void ResetWindowStandins();
