// The choice window: shows the choices that the choice command leaves in the
// run state (choiceText, one line each) with a nine-piece frame and a blinking
// nine-piece cursor (system database type 10, data 1 and 2), moves the cursor
// with the keys and the mouse, and hands the chosen index back to the waiting
// interpreter as its branch state (index + 2) at the choice command's indent.
// Choices shown with a message open only once the message text is complete.
#pragma once
#include <cstdint>
#include <vector>

#include "text/text_renderer.h"

class Game_ChoiceWindow {
public:
    Game_ChoiceWindow();
    ~Game_ChoiceWindow();
    Game_ChoiceWindow(const Game_ChoiceWindow&) = delete;
    Game_ChoiceWindow& operator=(const Game_ChoiceWindow&) = delete;

    void LoadSkin();
    void ReleaseImages();
    void Open();
    void Layout();
    void Update();
    void Draw();
    // Hands Selected back to the owner and empties the pending choices.
    void Close();
    // The selectable choice under the mouse, or -1.
    int ChoiceAtMouse() const;

    Game_TextRenderer Text;
    int FrameEnabled = 1;
    uint8_t IsOpen = 0;
    std::vector<int> FrameImages;
    std::vector<int> CursorImages;
    int FramePieceWidth = 0, FramePieceHeight = 0;
    int CursorPieceWidth = 0, CursorPieceHeight = 0;
    int CursorFrames = 1;
    int CursorCounter = 0;
    int CursorImage = -1;
    int FrameAlpha = 0;
    int BlinkPhase = 0;
    int BlinkAlpha = 255;
    int Selected = 0;
    int IsShown = 0;
    int X = 0, Y = 0;
    int Width = 0, Height = 0;
    int OpenDelay = 0;
    uint8_t FrameLoaded = 0, CursorLoaded = 0;

private:
    struct Box {
        int left, top, right, bottom;
    };
    bool Selectable(int i) const;
    bool CursorBox(int i, Box* box) const;
    Box FrameBox() const;
    void PlaySound(int systemVariable) const;
};
