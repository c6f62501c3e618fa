// The test-play views over the game screen: the picture list (F7) and the
// variable list (F9), each a modal page drawn over a darkened still of the
// screen that waits for keys while the game stands still; and the debug-data
// overlay the title line draws while F8 is held. Outside test play they draw
// nothing.
#pragma once
#include <string>
#include <vector>

struct PictureEventContext;

void DrawPictureListOverlay();
// The flag changes nothing.
void DrawVariableListOverlay(bool);
// A position bar along the bottom edge: lines first..last of total.
void DrawOverlayScrollBar(int first, int last, int total);
// The debug-data overlay (test play, F8 held), drawn on the current target.
void DrawDebugDataOverlay();
// Forgets the remembered page and scroll offset (a new run, tests).
void ResetOverlays();

namespace overlay_detail {

// One line of the variable list.
struct VarLine {
    bool heading = false;
    std::string text;
};
// Every line of the variable list of the running game, in section order.
std::vector<VarLine> VariableListLines();

// Where the lines of the variable list go for a horizontal offset (layout pixels).
struct VarLayout {
    std::vector<int> x, y;     // layout position of each line
    int linesBefore = 0;       // lines in columns left of the offset
    int linesDrawn = 0;        // lines on the page
    bool lastPage = true;      // no column starts past the page's right edge
    int lastColumnDrawnX = 0;  // layout x of the page's last column
    int largestOffset = 0;     // layout x of the last column of all
};
VarLayout LayoutVariableList(const std::vector<VarLine>& lines, int offset, double sx, double sy, int screenW,
                             int screenH);
// The horizontal page step: the screen width cut to a multiple of 320, at least 320.
int VariablePageStep(int screenW);

// Paging of the picture list.
struct PicturePaging {
    int lineHeight = 10;
    int perPage = 1;
    int lastPage = 0;
};
PicturePaging PictureListPaging(int listed, int screenH, double sx, int tileSize, int screenScale);
// The event location of a picture's last show, move or effect command, parts
// whose value is -1 left out; `mapEventWord` is " Ev" or " MapEv".
std::string PictureLocationText(const PictureEventContext& c, const char* mapEventWord);
// A text picture's text as the list shows it: control codes written out (or
// removed while Ctrl is held), at most 150 bytes, line feeds as "\n".
std::string PictureListText(const std::string& text, bool ctrlHeld);

}  // namespace overlay_detail
