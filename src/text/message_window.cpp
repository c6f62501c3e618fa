/*
 * Runs the message window as a small state machine driven by Update, with Draw showing the result.
 * When idle, a text in the run state's messageText opens the window; an optional delay follows,
 * then the text is typed out, with pauses and key waits, until a key, a request or the text itself
 * closes it. Close empties messageText, or the next update would open the same text again. Update
 * relies on Draw: on a visible screen a text counts as finished once it has been drawn to its end.
 * LoadSkin and ReloadSkin supply the image of the waiting cursor.
 */
#include "text/message_window.h"

#include <algorithm>
#include <cmath>

#include "base/call_trace.h"
#include "base/game_ini.h"
#include "input/input.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "text/window_owner.h"

namespace {

int Sys(int n) { return LiveVariables().GetSystemVariable(n); }
bool Extended() { return GameDat().Byte(35) == 1; }

bool ConfirmInput() {
    const Game_Input& in = GameInput();
    return in.decidePressed || in.cancelPressed || (in.mouseLeftPressed && Sys(73) == 1);
}

}  // namespace

Game_MessageWindow::~Game_MessageWindow() {
    if (CursorImage > 0) KitDeleteHandle(CursorImage);
}

// Marks the window closed without clearing messageText, so a text still held there opens afresh at
// the next update.
void Game_MessageWindow::LoadSkin() {
    TraceCall("Game_MessageWindow::LoadSkin");
    if (SystemDatabase().TypeCount() <= 0) return;
    IsOpen = AwaitingConfirm = 0;
    TextShown = OpenDelay = 0;
    ReloadSkin();
    CursorCounter = 0;
}

void Game_MessageWindow::ReloadSkin() {
    Game_Database& sys = SystemDatabase();
    if (sys.TypeCount() <= 0) return;
    if (CursorImage > 0) KitDeleteHandle(CursorImage);
    CursorImage = -1;
    std::string file;
    int frames = 1;
    if (sys.DataCount(10) > 0) {
        if (sys.ItemCount(10) > 0) file = sys.ReadString(10, 0, 0);
        if (const int32_t* f = sys.NumberCellPointer(10, 0, 1)) frames = *f;
    }
    if (file == "<<ERROR>>") file.clear();
    CursorFrames = std::max(frames, 1);
    CursorImage = file.empty() ? -1 : LoadGraphicUncached(nullptr, false, SoftModeFlag == 0, "Data/" + file, 1, 1);
    if (CursorImage == 0) CursorImage = -1;
    CursorLoaded = CursorImage != -1 ? 1 : 0;
    Text.ColoursDirty = 1;
    CursorWidth = CursorHeight = 0;
    if (CursorImage > 0) KitGetGraphSize(CursorImage, &CursorWidth, &CursorHeight);
    // A count past the image's height gives frames 0 high (nothing drawn),
    // whatever the count: such a count is cut to the first of them, which keeps
    // the animation counter's cycle (5 updates a frame) within an int.
    CursorFrames = std::min(CursorFrames, std::max(CursorHeight, 0) + 1);
    // The counter may come from an image with more frames; without this, Draw could pick a row
    // below the new image.
    CursorCounter %= CursorFrames * 5;
}

void Game_MessageWindow::Layout() {
    const int S = std::max(1, varenv::ScreenS());
    const int div = Extended() ? S : 1;
    const int W = varenv::ScreenW(), H = varenv::ScreenH();
    const int sx = Sys(1), sy = Sys(2);
    // -1 asks for a default position: with W 640 and div 1, x is 320 / 20 = 16, and with H 480, y
    // is 480 * 9.5 / 15 = 304. Other values are scaled by S.
    Text.OriginX = static_cast<float>(sx == -1 ? ((W / 2) / 20) / div : sx * S);
    Text.OriginY = static_cast<float>(sy == -1 ? static_cast<int>(std::trunc(H * 9.5 / 15 / div)) : sy * S);
    TextShown = 1;
}

void Game_MessageWindow::Update() {
    TraceCall("Game_MessageWindow::Update");
    Game_RunState& rs = RunState();
    rs.messageWindowByte = 0;
    rs.messageWindowValue = IsOpen ? 1 : 0;
    CursorCounter = (CursorCounter + 1) % std::max(1, CursorFrames * 5);
    if (OpenDelay > 0) {
        // Typing has not begun during the delay. Layout runs again at its end, so a change to the
        // position variables in between takes effect.
        if (--OpenDelay == 0) Layout();
        return;
    }
    const int fm = varenv::FrameMultiplier();
    Text.PreviousProgress = Text.Progress;
    if (!Text.WaitingForKey && Text.PauseFrames <= 0)
        Text.Progress = std::min(50000000.0, Text.Progress + fm * Text.Speed / 30);
    // Counting down after the typing step means that the update using up the last pause frame
    // types nothing. With a step of 2 the count can pass from 1 to -1, hence the <= 0 test above.
    if (Text.PauseFrames >= 1) Text.PauseFrames -= fm;
    if (IsOpen) {
        if (!rs.messageWithChoice && rs.closeMessageRequested) {
            Close();
            return;
        }
        if (Text.WaitingForKey) {
            AwaitingConfirm = 1;
            // Returning after this keeps the key press that ends the wait from also closing the
            // window in the same update.
            if (ConfirmInput()) Text.WaitingForKey = 0;
            return;
        }
        // A pause takes no key (the cursor stays hidden), and the text is
        // drawn to its end before a key can close the window. While the
        // screen is frozen (a transition being prepared) the window is not
        // drawn, so no pause or key wait can come: the typing alone completes
        // the text, as a text without them.
        const bool drawn = !rs.screenFrozen && !rs.transitionOnly;
        if (drawn ? !Text.IsCompleteOnScreen() : !Text.IsComplete()) {
            // A text whose typing ended under a frozen screen, shown again
            // before it is drawn to its end: its pauses come now, without
            // the cursor.
            if (drawn && Text.IsComplete()) AwaitingConfirm = 0;
            return;
        }
        rs.messageWindowByte = 1;
        AwaitingConfirm = 1;
        if (rs.messageWithChoice) {
            AwaitingConfirm = 0;
            if (rs.choiceWithMessage) Close();
            return;
        }
        if (ConfirmInput()) Close();
        // After a key press this may be a second Close in one update; the first has set
        // messageOwnerKind to -1, so the owner is not released twice.
        if (Text.AutoClose) Close();
        return;
    }
    if (!rs.messageText.empty()) {
        IsOpen = 1;
        rs.messageWindowBusy = 1;
        Text.Speed = Text.BaseSpeed = Sys(9);
        Text.LaidOutText.clear();
        Text.SourceText = rs.messageText;
        OpenDelay = GameDataVersion() >= 315 ? rs.messageOpenDelay : Sys(10);
        Text.Draw(1.0, 1.0, false, 0.0);
        Layout();
        TextShown = 1;
        return;
    }
    if (TextShown) {
        TextShown = 0;
        rs.messageWindowBusy = 0;
    }
}

void Game_MessageWindow::Close() {
    TraceCall("Game_MessageWindow::Close");
    Game_RunState& rs = RunState();
    AwaitingConfirm = 0;
    Text.SourceText.clear();
    IsOpen = 0;
    if (rs.messageOwnerKind == 1 && rs.messageOwner)
        if (Game_WindowOwner* owner = WindowOwner()) owner->ReleaseMessageWait();
    rs.closeMessageRequested = 0;
    rs.messageText.clear();
    rs.messageOwnerKind = -1;
    rs.messageOwner = nullptr;
    rs.messageWindowBusy = 0;
    rs.messageWithChoice = 0;
    rs.choiceWithMessage = 0;
}

void Game_MessageWindow::Draw() {
    TraceCall("Game_MessageWindow::Draw");
    if (CursorLoaded && AwaitingConfirm && CursorImage > 0) {
        if (SoftModeFlag != 0) KitSetDrawBlendMode(1, 254);
        else KitSetDrawBlendMode(17, 255);
        const int frames = std::max(1, CursorFrames);
        const int fh = CursorHeight / frames;
        // Each frame lasts five updates: with frames 32 high, counter 7 gives row 32, the second
        // frame.
        const int sy = (CursorCounter / 5) * fh;
        const int cx = static_cast<int16_t>(Sys(5));
        const int lx = cx - CursorWidth / 2;
        const int rx = cx + (CursorWidth - CursorWidth / 2);
        const int S = std::max(1, varenv::ScreenS());
        const int H = varenv::ScreenH();
        auto stretched = [&](int x1, int y1, int x2, int y2) {
            // The derived piece is a handle of its own and is deleted after drawing, or one would
            // be left behind at each draw.
            const int piece = KitDeriveGraph(0, sy, CursorWidth, fh, CursorImage);
            KitDrawGraphStretched(x1, y1, x2, y2, piece, 1);
            KitDeleteHandle(piece);
        };
        if (Sys(2) == -1) {
            const int y = static_cast<int>(std::trunc(H * 14.2 / 15));
            if (S == 1) KitDrawGraphPart(lx, y, 0, sy, CursorWidth, fh, CursorImage, 1);
            else stretched(lx * S, y, rx * S, (fh + static_cast<int>(std::trunc(varenv::TileSize() * 14.2))) * S);
        } else {
            const double k = GameDataVersion() >= 340 ? 14.5 / S : 14.5;
            // The cursor is held no lower than 14.5 / 15 of the height: H 480 with S 1 gives 464.
            int y = std::min(static_cast<int>(std::trunc(H * k / 15)), Sys(2) + static_cast<int16_t>(Sys(6)));
            if (y < 0) y = 0;
            if (S == 1) KitDrawGraphPart(lx, y, 0, sy, CursorWidth, fh, CursorImage, 1);
            else stretched(lx * S, y * S, rx * S, y * S + (CursorHeight * S) / frames);
        }
    }
    if (OpenDelay <= 0) {
        // Undoes the blend mode set for the cursor, so that it does not carry over to the text.
        KitSetDrawBlendMode(0, 255);
        Text.Draw(1.0, 1.0, true, 0.0);
    }
}
