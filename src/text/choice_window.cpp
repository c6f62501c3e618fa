/*
 * Runs the window in which the player picks one of several lines. While a choice text is waiting
 * in the run state, Update opens the window: Open measures the text and finds the first selection,
 * then Layout places the window from that size. Later updates move the selection by keys or mouse
 * and publish it in the run state, and Close hands the result to the waiting owner and clears the
 * request. Draw changes none of the window's selection or layout; it needs the images and piece
 * sizes that LoadSkin prepared. Positions and sizes are kept in unscaled units and multiplied by
 * the screen scale only for output.
 */
#include "text/choice_window.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/call_trace.h"
#include "base/errors.h"
#include "catalogue/catalogue.h"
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
#include "text/text_services.h"
#include "text/window_owner.h"
#include "text/windows.h"

namespace {

int Sys(int n) { return LiveVariables().GetSystemVariable(n); }
bool Extended() { return GameDat().Byte(35) == 1; }

// Draws a box from nine pieces numbered row by row, with piece 1 at index first. Corners keep the
// size w x h, edges stretch one way and the middle both ways. A vector too short for all nine
// draws nothing, which covers a skin that failed to load.
void NineSlice(const std::vector<int>& pieces, size_t first, int L, int T, int R, int B, int w, int h) {
    if (pieces.size() < first + 9) return;
    const int s = std::max(1, varenv::ScreenS());
    auto put = [&](size_t k, int x1, int y1, int x2, int y2) {
        KitDrawGraphStretched(x1 * s, y1 * s, x2 * s, y2 * s, pieces[first + k - 1], 1);
    };
    put(1, L, T, L + w, T + h);
    put(3, R - w, T, R, T + h);
    put(2, L + w, T, R - w, T + h);
    put(4, L, T + h, L + w, B - h);
    put(6, R - w, T + h, R, B - h);
    put(5, L + w, T + h, R - w, B - h);
    put(7, L, B - h, L + w, B);
    put(9, R - w, B - h, R, B);
    put(8, L + w, B - h, R - w, B);
}

// The steps that the boxes of versions before 230 are adjusted by; a tile size not named here
// counts as the smallest class.
int TileClass() {
    switch (varenv::TileSize()) {
        case 48: return 3;
        case 40: return 2;
        case 32: return 1;
        default: return 0;
    }
}

}  // namespace

Game_ChoiceWindow::Game_ChoiceWindow() { Text.ChoiceMode = 1; }

Game_ChoiceWindow::~Game_ChoiceWindow() { ReleaseImages(); }

void Game_ChoiceWindow::ReleaseImages() {
    // Cells first: they are views of the whole image, deleted with it.
    for (auto it = FrameImages.rbegin(); it != FrameImages.rend(); ++it)
        if (*it > 0) KitDeleteHandle(*it);
    for (auto it = CursorImages.rbegin(); it != CursorImages.rend(); ++it)
        if (*it > 0) KitDeleteHandle(*it);
    FrameImages.clear();
    CursorImages.clear();
    // The same handle as CursorImages[0], which the loop has already deleted, so it is only
    // forgotten here.
    CursorImage = -1;
    CursorLoaded = 0;
}

// Reads the file names from type 10 of the system database: data 1 is the frame, data 2 the
// cursor, whose first number is its count of animation frames. Without a database the present
// images stay; otherwise they are released before their handles are overwritten.
void Game_ChoiceWindow::LoadSkin() {
    TraceCall("Game_ChoiceWindow::LoadSkin");
    Game_Database& sys = SystemDatabase();
    if (sys.TypeCount() <= 0) return;
    ReleaseImages();
    // The colour table is built again from the system database as it is now
    // (after a load or a reload of the data), like the message window's.
    Text.ColoursDirty = 1;
    // A missing entry and the database's error text both become an empty name, and an empty name
    // skips the load below.
    auto name = [&](int data) {
        if (sys.DataCount(10) <= data || sys.ItemCount(10) <= 0) return std::string();
        std::string s = sys.ReadString(10, data, 0);
        return s == "<<ERROR>>" ? std::string() : s;
    };
    const std::string frameFile = name(1), cursorFile = name(2);
    const int32_t* frames = sys.DataCount(10) > 2 ? sys.NumberCellPointer(10, 2, 1) : nullptr;
    // At most what the piece counts can hold; cut to the image's height below.
    CursorFrames = std::clamp(frames ? *frames : 1, 1, INT_MAX / 9);
    // Must agree with Draw, which takes blend modes 17 and 18 for these images and 1 and 2 in soft
    // mode.
    const bool premultiplied = SoftModeFlag == 0;
    int g = frameFile.empty() ? -1 : LoadGraphicUncached(&FrameImages, false, premultiplied, "Data/" + frameFile, 3, 3);
    if (g <= 0) {
        FrameLoaded = 0;
        FramePieceWidth = FramePieceHeight = 0;
        FrameImages.clear();
    } else {
        FrameLoaded = 1;
        int w = 0, h = 0;
        KitGetGraphSize(g, &w, &h);
        FramePieceWidth = w / 3;
        FramePieceHeight = h / 3;
    }
    // The whole image first: its height bounds the frame count. A count past
    // a third of it leaves every piece 0 high (the box below), whatever the
    // count, so such a count is cut to the first of them; before, the image
    // was cut into 9 x count pieces (a count of 100,000,000 took a minute).
    g = cursorFile.empty() ? -1
                           : LoadGraphicUncached(nullptr, false, premultiplied, "Data/" + cursorFile, 3,
                                                 3 * CursorFrames);
    if (g <= 0) {
        CursorLoaded = 0;
        CursorPieceWidth = CursorPieceHeight = 0;
        CursorImages.clear();
    } else {
        CursorImage = g;
        CursorLoaded = 1;
        int w = 0, h = 0;
        KitGetGraphSize(g, &w, &h);
        // For a height of 96 the largest usable count is 32, with pieces 1 high. A count of 1000
        // becomes 33, and 96 / 99 gives the height 0 that the box below reports.
        CursorFrames = std::min(CursorFrames, std::max(h, 0) / 3 + 1);
        // The whole image takes index 0, so the nine cells of frame f begin at 9 * f + 1, as Draw
        // expects, and ReleaseImages can delete backwards to reach it last.
        CursorImages.assign(1, g);
        const int rows = 3 * CursorFrames, cw = w / 3, ch = h / rows;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 3; ++c) CursorImages.push_back(KitDeriveGraph(c * cw, r * ch, cw, ch, g));
        CursorPieceWidth = w / 3;
        CursorPieceHeight = h / (3 * CursorFrames);
        if (CursorPieceHeight == 0)
            ShowErrorBox(true, Translate("システムデータベース タイプ10「ウィンドウ画像」、データ2の"),
                         Translate("選択肢カーソル指定の「縦分割数」が[画像サイズ/3]を超えています！"),
                         Translate("「縦分割数」を減らしてください。一部環境でゲームが強制終了する可能性があります。"));
    }
}

// A line of height 0 is passed over by keys and mouse alike. The range check also covers a choice
// count larger than the number of measured lines.
bool Game_ChoiceWindow::Selectable(int i) const {
    return i >= 0 && i < static_cast<int>(Text.LineHeights.size()) && Text.LineHeights[i] != 0;
}

// Needs the choice text and count in the run state. System variable 7 gives the starting line and
// is reset to 0, so it serves for one opening only.
void Game_ChoiceWindow::Open() {
    Game_RunState& rs = RunState();
    Game_Variables& vars = LiveVariables();
    Selected = vars.GetSystemVariable(7);
    vars.SetSystemVariable(7, 0);
    Selected = std::max(0, std::min(Selected, rs.choiceCount - 1));
    // Replaces the delay of 4 that Update sets just before calling Open.
    if (rs.messageWithChoice) OpenDelay = Sys(10);
    if (!rs.choiceText.empty()) {
        Text.LaidOutText.clear();
        Text.SourceText = rs.choiceText;
    }
    // The tops, widths and heights used below are read from Text after this call. ShowAll is
    // raised for it so that the measure covers the whole text, then put back for the normal
    // display.
    const uint8_t showAll = Text.ShowAll;
    Text.ShowAll = 1;
    Text.Draw(1.0, 1.0, false, 0.0);
    Text.ShowAll = showAll;
    // Nothing to choose from: the choice ends at once with the cancel value. Close reads Selected,
    // so that is set first.
    if (Text.LineTops.empty()) {
        Selected = rs.choiceCancelValue;
        Close();
        rs.selectedChoice = Selected;
        return;
    }
    const int count = rs.choiceCount;
    // Tries the wanted line, then those after it, wrapping round: from 2 of 4 the order is 2, 3,
    // 0, 1. If none can be selected, the wanted line stays.
    for (int k = 0; k < count; ++k) {
        const int i = (Selected + k) % count;
        if (Selectable(i)) {
            Selected = i;
            break;
        }
    }
    int maxW = -1;
    for (int w : Text.LineWidths) maxW = std::max(maxW, w);
    const size_t last = Text.LineTops.size() - 1;
    const int t = Text.LineTops[last];
    // A choice holding a line feed gives more lines than heights: such a
    // last line takes the last height there is.
    const int h = Text.LineHeights.empty() ? 0 : Text.LineHeights[std::min(last, Text.LineHeights.size() - 1)];
    if (GameDataVersion() >= 230) {
        Width = maxW;
        Height = t + h;
        // An empty last line takes back the gap below it: setting byte 12 in
        // spacing mode 1, the tile-scaled byte 11 in mode 0, nothing in others.
        const int mode = static_cast<int8_t>(GameDat().Byte(35));
        // The byte counts as signed: 254 is -2 and makes the window 2 higher.
        if (h <= 0 && mode == 1) Height -= static_cast<int8_t>(GameDat().Byte(12));
        else if (h <= 0 && mode == 0)
            Height -= (std::min<int>(GameDat().Byte(0), 32) * GameDat().Byte(11) / 32) * std::max(1, varenv::ScreenS());
    } else {
        // Older versions hold the margin in the size itself; from 230 on FrameBox adds it from
        // system variables 26 and 27.
        Width = maxW + 26;
        Height = t + h + 26;
    }
    rs.choiceWindowValueA = GameInput().mouseX;
    rs.choiceWindowValueB = GameInput().mouseY;
}

// Needs the Width and Height that Open has just set. System variable 14 switches the frame off
// with 0 and on with 1; other values leave it as it was.
void Game_ChoiceWindow::Layout() {
    const int S = std::max(1, varenv::ScreenS());
    const int v14 = Sys(14);
    if (v14 == 0) {
        FrameEnabled = 0;
        FrameAlpha = 0;
    } else if (v14 == 1) {
        FrameEnabled = 1;
    }
    // System variable 3 is the centre of the window, while 4 below is its top edge; -1 in either
    // asks for the default. With a width of 120, a 3 of 160 puts the left edge at 100.
    const int c = Sys(3) != -1 ? Sys(3) : Extended() ? (varenv::ScreenW() / 2) / S : 10 * varenv::TileSize();
    X = c - Width / 2;
    if (Sys(4) != -1) {
        Y = Sys(4);
    } else {
        const int c2 = Extended() ? (varenv::ScreenH() / 5) / S : 170 / S;
        Y = c2 - Height / 2;
    }
    if (GameDataVersion() >= 230) {
        Text.OriginX = static_cast<float>(X * S);
        Text.OriginY = static_cast<float>((Y + Sys(27)) * S);
    } else {
        // With tiles of 32, a is 12 and the text begins 14 units inside the window both ways.
        const int a = (2 * varenv::TileSize()) / 5;
        Text.OriginX = static_cast<float>((X + a + 2) * S);
        Text.OriginY = static_cast<float>((Y + a + 2) * S);
    }
    IsShown = 1;
}

// False for a line that has no top or no height, which a line feed inside a choice can cause; box
// is then left untouched.
bool Game_ChoiceWindow::CursorBox(int i, Box* box) const {
    if (i < 0 || i >= static_cast<int>(Text.LineTops.size()) || i >= static_cast<int>(Text.LineHeights.size()))
        return false;
    const int top = Text.LineTops[i], h = Text.LineHeights[i];
    if (GameDataVersion() >= 230) {
        const int S = std::max(1, varenv::ScreenS());
        // The cursor reaches past the text by at most 4 at the sides and 3 above and below,
        // divided by the scale: at scale 2 these become 2 and 1.
        const int m = std::min(Sys(26), 4) / S, t = 3 / S;
        *box = {X - m, Y + top + Sys(27) - t, X + Width + m, Y + top + h + Sys(27) + t};
    } else {
        const int tile = varenv::TileSize();
        // For tiles of 32 (class 1) this gives left X + 10, right X + Width - 9, top Y + top + 12
        // and bottom Y + top + h + 15.
        const int a = (2 * tile) / 5, b = tile / 5, k = TileClass();
        *box = {X + a + b + (k < 1 ? -4 : -9) + (k < 3 ? 1 : -4), Y + top + a + (k < 1 ? 1 : 0),
                X + Width - a + (k < 1 ? -9 : 3) + (k < 2 ? 0 : 10) + (k < 3 ? 0 : 8), Y + top + h + a + 3};
    }
    return true;
}

Game_ChoiceWindow::Box Game_ChoiceWindow::FrameBox() const {
    const int version = GameDataVersion();
    // The text starts system variable 27 below Y, so twice that value is added at the bottom to
    // leave the same margin under it.
    if (version >= 230) return {X - Sys(26), Y, X + Width + Sys(26), Y + Height + 2 * Sys(27)};
    const int k = TileClass();
    const int right = X + Width + 10 + (k < 2 ? -10 : 0) + (k < 1 ? -8 : 3) + (k < 3 ? 0 : 3);
    int bottom;
    // The two formulas differ only for tiles of 40: 8 below the height from version 228 on, 2
    // before.
    if (version >= 228) bottom = Y + Height + 10 + (k < 3 ? -10 : 0) + (k < 1 ? -10 : 2) + (k == 2 ? 6 : 0);
    else bottom = Y + Height + (k < 1 ? -10 : 2) + (k < 3 ? 0 : 10);
    return {X - (k < 1 ? 1 : 0), Y, right, bottom};
}

// Takes the number of the system variable that holds the sound, not the sound itself: 17 for
// deciding, 18 for moving, 19 for cancelling. A negative id, one outside type 3 or an entry
// without a file stays silent.
void Game_ChoiceWindow::PlaySound(int systemVariable) const {
    const int id = Sys(systemVariable);
    if (id < 0) return;
    Game_Database& sys = SystemDatabase();
    if (id >= sys.DataCount(3) || sys.ItemCount(3) <= 0) return;
    const std::string file = sys.ReadString(3, id, 0);
    if (file.empty() || file == "<<ERROR>>") return;
    if (TextHooks().playSystemSoundEffect) TextHooks().playSystemSoundEffect(id);
}

void Game_ChoiceWindow::Update() {
    TraceCall("Game_ChoiceWindow::Update");
    Game_RunState& rs = RunState();
    BlinkPhase = (BlinkPhase + 3) % 140;
    // Swings between 255 at phase 0 and 185 at phase 70, so the cursor never fades out wholly.
    BlinkAlpha = std::abs(BlinkPhase - 70) + 185;
    // Each animation frame lasts five updates: 3 frames count 0 to 14, and Draw divides by 5.
    CursorCounter = (CursorCounter + 1) % std::max(1, CursorFrames * 5);
    // While the two flags differ, no choice opens, moves or closes, and an opening delay stands
    // still too.
    if (rs.messageWithChoice != rs.messageWindowByte) {
        rs.selectedChoice = -1;
        return;
    }
    if (OpenDelay > 0) {
        --OpenDelay;
        return;
    }
    const int fm = varenv::FrameMultiplier();
    // The pause is counted down after it has been tested, so the update that uses up its last
    // frame still adds no progress.
    Text.PreviousProgress = Text.Progress;
    if (!Text.WaitingForKey && Text.PauseFrames <= 0)
        Text.Progress = std::min(50000000.0, Text.Progress + fm * Text.Speed / 30);
    if (Text.PauseFrames >= 1) Text.PauseFrames -= fm;
    // Fades in over four updates (64, 128, 192, 255); Draw holds the cursor back until the frame
    // is full.
    if (IsShown && FrameEnabled) FrameAlpha = std::min(FrameAlpha + 64, 255);
    else FrameAlpha = std::max(FrameAlpha - 60, 0);
    if (IsOpen) {
        if (!Text.IsComplete()) return;
        if (rs.closeChoiceRequested) {
            // 100 tells a forced close from a picked line; without this flag the present selection
            // is handed on.
            if (rs.choiceFlags & 4) Selected = 100;
            Close();
            return;
        }
        const Game_Input& in = GameInput();
        const int count = rs.choiceCount;
        // Adding count before the second remainder keeps the result from going negative: from 0 of
        // 4, -1 becomes 3. The loop then skips lines that cannot be selected, and its limit of
        // count steps ends it when there are none.
        if (in.newDirectionRepeat == 8 && count > 0) {
            Selected = ((Selected - 1) % count + count) % count;
            for (int k = 0; k < count && !Selectable(Selected); ++k) Selected = (Selected - 1 + count) % count;
            PlaySound(18);
        }
        if (in.newDirectionRepeat == 2 && count > 0) {
            Selected = ((Selected + 1) % count + count) % count;
            for (int k = 0; k < count && !Selectable(Selected); ++k) Selected = (Selected + 1) % count;
            PlaySound(18);
        }
        if (in.decidePressed) {
            Close();
            PlaySound(17);
        }
        // Here and below Selected is set before Close, which passes it to the owner. A cancel
        // value of -1 means the choice cannot be cancelled.
        if (rs.choiceCancelValue != -1 && in.cancelPressed) {
            Selected = rs.choiceCancelValue;
            Close();
            PlaySound(19);
        }
        // Left and right leave the list with 98 and 99 when their flag bits are set.
        if ((rs.choiceFlags & 1) && in.leftPressed) {
            Selected = 98;
            Close();
            PlaySound(19);
        }
        if ((rs.choiceFlags & 2) && in.rightPressed) {
            Selected = 99;
            Close();
            PlaySound(19);
        }
        // A pointer resting on a line sets the selection at each update, over what the keys chose.
        // A left press decides even when the pointer is on no line, with the selection as it
        // stands.
        if (Sys(73) == 1) {
            const int i = ChoiceAtMouse();
            if (i != -1) Selected = i;
            if (in.mouseLeftPressed) {
                Close();
                PlaySound(17);
            }
            if (rs.choiceCancelValue != -1 && in.mouseRightPressed) {
                Selected = rs.choiceCancelValue;
                Close();
                PlaySound(19);
            }
        }
        if (rs.selectedChoice != Selected) {
            rs.choiceWindowValueA = in.mouseX;
            rs.choiceWindowValueB = in.mouseY;
        }
        // Also reached after a Close above, so the result stays readable until the next update,
        // which sets -1 if no new choice waits.
        rs.selectedChoice = Selected;
        return;
    }
    if (!rs.choiceText.empty()) {
        IsOpen = 1;
        rs.messageWindowBusy = 1;
        IsShown = 1;
        // Set before Open, which may put its own delay in place; Layout comes last because it
        // centres the window by the measured size.
        OpenDelay = 4;
        Open();
        Layout();
        return;
    }
    if (IsShown) {
        IsShown = 0;
        rs.messageWindowBusy = 0;
    }
    rs.selectedChoice = -1;
}

void Game_ChoiceWindow::Close() {
    TraceCall("Game_ChoiceWindow::Close");
    Game_RunState& rs = RunState();
    Text.SourceText.clear();
    IsOpen = 0;
    IsShown = 0;
    if (rs.choiceIndent != -1 && !rs.rebuildRequested && rs.choiceOwner) {
        if (Game_WindowOwner* owner = WindowOwner()) owner->ReleaseChoiceWait(Selected + 2);
    }
    // An emptied text is what keeps Update from opening the same choice again.
    rs.choiceText.clear();
    rs.choiceIndent = -1;
    rs.choiceOwner = nullptr;
    rs.messageWindowBusy = 0;
    rs.closeChoiceRequested = 0;
    rs.closeMessageRequested = 0;
    FrameAlpha = 0;
    rs.choiceWindowValueA = rs.choiceWindowValueB = -1;
    rs.choiceWithMessage = rs.messageWithChoice ? 1 : 0;
}

void Game_ChoiceWindow::Draw() {
    TraceCall("Game_ChoiceWindow::Draw");
    if (!IsShown) return;
    const bool soft = SoftModeFlag != 0;
    if (FrameAlpha != 0 && FrameLoaded) {
        KitSetDrawBlendMode(soft ? 1 : 17, FrameAlpha);
        const Box b = FrameBox();
        NineSlice(FrameImages, 1, b.left, b.top, b.right, b.bottom, FramePieceWidth, FramePieceHeight);
    }
    Box cb{};
    // With the frame switched off there is no fade to wait for. A selection beyond the lines, such
    // as 98, has no box and draws no cursor.
    if ((FrameEnabled == 0 || FrameAlpha == 255) && Selected >= 0 && CursorLoaded && CursorBox(Selected, &cb)) {
        if (Sys(22) == 0) KitSetDrawBlendMode(soft ? 1 : 17, BlinkAlpha);
        else KitSetDrawBlendMode(soft ? 2 : 18, BlinkAlpha);
        const int f = CursorCounter / 5;
        NineSlice(CursorImages, static_cast<size_t>(9 * f + 1), cb.left, cb.top, cb.right, cb.bottom, CursorPieceWidth,
                  CursorPieceHeight);
    }
    // Puts the plain blend back so that the text, drawn last and over the cursor, does not take on
    // the blinking alpha.
    KitSetDrawBlendMode(0, 255);
    if (OpenDelay <= 0) Text.Draw(1.0, 1.0, true, 0.0);
}

// Boxes can overlap, since from version 230 on each reaches above and below its line; the upper
// line then wins. The borders themselves do not count as inside.
int Game_ChoiceWindow::ChoiceAtMouse() const {
    const int count = RunState().choiceCount;
    if (count <= 0) return -1;
    const Game_Input& in = GameInput();
    for (int i = 0; i < count; ++i) {
        if (i >= static_cast<int>(Text.LineTops.size()) || !Selectable(i)) continue;
        Box b{};
        if (!CursorBox(i, &b)) continue;
        if (b.left < in.mouseX && in.mouseX < b.right && b.top < in.mouseY && in.mouseY < b.bottom) return i;
    }
    return -1;
}
