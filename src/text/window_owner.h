// What the message and choice windows ask of whoever waits on them: the
// waiting script is released when the window closes, and the choice window
// hands the chosen branch back. The interpreter side implements it and
// registers one instance; without one, closing a window releases nothing.
#pragma once

class Game_WindowOwner {
public:
    // Releases the script waiting on the shown message, if one owns it.
    virtual void ReleaseMessageWait() = 0;
    // Gives the script that showed the choices the branch state `branch`
    // at the choice command's indent and releases its wait.
    virtual void ReleaseChoiceWait(int branch) = 0;

protected:
    ~Game_WindowOwner() = default;
};

// The registered owner, or nullptr.
Game_WindowOwner* WindowOwner();
void SetWindowOwner(Game_WindowOwner* owner);
