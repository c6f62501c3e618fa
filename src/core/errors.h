// The runtime's error box: drawn over the game screen, waiting for a confirm,
// and the location text with the running interpreter's call chain. The
// interface every layer calls is base/errors.h.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Installs the box and the location text into base/errors.h (InitGlobals).
void InstallErrorBox();
// True once an error box ended the run instead of being confirmed (the headless
// --error-box end, or the window closed while the box waited).
bool RunEndedOnErrorBox();
// That box's three lines, joined by " | " (empty when none ended the run).
const std::string& RunEndingErrorText();
void ResetRunEndedOnErrorBox();
// A box's three lines as one line of stderr: the lines joined by " | ", and
// a line that holds line feeds cut there and joined by " | " too (the spaces
// around each line feed and empty rows left out).
std::string BoxOnOneLine(std::string_view l1, std::string_view l2, std::string_view l3);

namespace errorbox_detail {
// One row of the box's text, at y (screen pixels).
struct BoxRow {
    int y;
    std::string text;
};
struct BoxLayout {
    int top = 0, bottom = 0;  // the box's green band
    std::vector<BoxRow> rows;
};
// The box's rows at vertical factor fy: line 1 from y 200, line 2 from 234,
// line 3 at 260, the band from 192 to 288. A line wider than the screen
// (widthOf, in the box's font) continues on a second row 10 lower (lines 1
// and 2); a line feed starts a row one font size lower, and the lines below
// and the band's bottom move down to make room.
BoxLayout LayOutErrorBox(const std::string& l1, const std::string& l2, const std::string& l3, double fy,
                         int screenWidth, int fontSize, const std::function<int(std::string_view)>& widthOf);
}  // namespace errorbox_detail
