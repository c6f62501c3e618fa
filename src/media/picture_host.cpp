/*
 * Answers the picture code's questions about the map, the settings and debugging, and measures and
 * draws its text, through one table of hooks that the rest of the program fills in. The wrappers
 * look in the table on every call, so a hook set or replaced later takes effect at the next call,
 * and an unset hook gives a fixed fallback. For text the fallback is plain white lines in the
 * default font; measuring and drawing strip and split the text by the same helpers, so their rows
 * agree.
 */
#include "media/picture_host.h"

#include <algorithm>
#include <string_view>

#include "base/errors.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"

namespace {
PictureHost gHost;

// Plain text of processed text: control marks dropped, a backslash mark kept
// as one backslash. Used only while no text renderer is installed.
std::string PlainText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The byte after 0x01 counts itself and what follows, so the bytes 01 02 01 give len 3 and
        // become one backslash. A count of 0 still skips two bytes, and a 0x01 that ends the text
        // is copied as it is.
        if (c == 0x01 && i + 1 < text.size()) {
            const size_t len = static_cast<unsigned char>(text[i + 1]) + 1u;
            if (len == 3 && i + 2 < text.size() && text[i + 2] == 0x01) out += '\\';
            i += std::max<size_t>(len, 2);
            continue;
        }
        if (c == '\r') {
            ++i;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// The views passed to f point into text and last only as long as it does. Empty text gives one
// empty row, and "a\n" gives two, the second empty.
template <class F>
void ForEachLine(const std::string& text, F f) {
    size_t start = 0;
    int row = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        f(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start), row++);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

// A negative handle means no font and gives 16 + 2 = 18, the same height as a size that cannot be
// read.
int LineHeight(int font) {
    const int size = font >= 0 ? KitGetFontSize(font) : 16;
    return size > 0 ? size + 2 : 18;
}

// The size is unscaled. With no font the width is 0 but the rows still count: three lines are 54
// high.
void PlainMeasure(PictureText& text, int* width, int* height) {
    const int font = KitGetDefaultFontHandle();
    const std::string plain = PlainText(text.sourceText);
    int w = 0, lines = 0;
    ForEachLine(plain, [&](std::string_view line, int) {
        if (font >= 0) w = std::max(w, KitGetStringWidthToHandle(line, font));
        ++lines;
    });
    *width = w;
    *height = lines * LineHeight(font);
}

void PlainDraw(PictureText& text, double rateX, double rateY, double angle, int, int) {
    const int font = KitGetDefaultFontHandle();
    if (font < 0) return;
    const std::string plain = PlainText(text.sourceText);
    const int lh = LineHeight(font);
    ForEachLine(plain, [&](std::string_view line, int row) {
        // An empty line draws nothing but keeps its row number, so the lines below stay in place.
        if (line.empty()) return;
        if (angle == 0.0) {
            // The row offset is scaled here by hand: row 2 at height 18 and rateY 2 starts 72
            // below the origin.
            KitDrawStringScaledToHandle(static_cast<float>(text.originX),
                                        static_cast<float>(text.originY + row * lh * rateY), rateX, rateY, line,
                                        KitMakeColor(255, 255, 255), font);
        } else {
            // The line's cell turns about the block's top-left (the origin).
            KitDrawStringRotatedToHandle(static_cast<float>(text.originX), static_cast<float>(text.originY),
                                         rateX, rateY, 0.0, -static_cast<double>(row * lh), angle, line,
                                         KitMakeColor(255, 255, 255), font);
        }
    });
}
}  // namespace

PictureHost& PictureHooks() { return gHost; }

namespace pichost {
int MapScrollX() { return gHost.mapScrollX ? gHost.mapScrollX() : 0; }
int MapScrollY() { return gHost.mapScrollY ? gHost.mapScrollY() : 0; }
int MapWidthTiles() { return gHost.mapWidthTiles ? gHost.mapWidthTiles() : 20; }
int MapHeightTiles() { return gHost.mapHeightTiles ? gHost.mapHeightTiles() : 15; }
int MapLoopsH() { return gHost.mapLoopsHorizontally ? gHost.mapLoopsHorizontally() : 0; }
int MapLoopsV() { return gHost.mapLoopsVertically ? gHost.mapLoopsVertically() : 0; }
int DrawFilterSetting() { return gHost.drawFilterSetting ? gHost.drawFilterSetting() : 0; }
int DefaultDrawFilter() { return gHost.defaultDrawFilter ? gHost.defaultDrawFilter() : KIT_FILTER_BILINEAR; }
int DefaultTextSpeed() { return gHost.defaultTextSpeed ? gHost.defaultTextSpeed() : 100; }
int SoftMode() { return gHost.softMode ? gHost.softMode() : 0; }
// Both hooks must be set, and the picture is asked about only while the debug window is on.
bool WatchOn(int number) {
    return gHost.debugWindowOn && gHost.pictureWatched && gHost.debugWindowOn() && gHost.pictureWatched(number);
}
void DebugLog(const std::string& line) {
    if (gHost.debugLog) gHost.debugLog(line);
}
// Copies the event location as it stands at the call, so it must be taken while the command
// concerned is running. The map is -1 without a hook.
PictureEventContext CurrentLocation() {
    PictureEventContext c;
    c.mapId = gHost.mapId ? gHost.mapId() : -1;
    c.mapEvent = ErrorLocationMapEvent;
    c.commonEvent = ErrorLocationCommonEvent;
    c.line = ErrorLocationLine;
    return c;
}
std::string ExpandName(const std::string& name) { return gHost.expandName ? gHost.expandName(name) : name; }
// The measure and draw hooks are tested separately, so setting just one pairs its layout with the
// plain fallback of the other.
void MeasureText(PictureText& text, int* width, int* height) {
    if (gHost.measureText) gHost.measureText(text, width, height);
    else PlainMeasure(text, width, height);
}
void DrawText(PictureText& text, double rateX, double rateY, double angle, int blendMode, int opacity) {
    if (gHost.drawText) gHost.drawText(text, rateX, rateY, angle, blendMode, opacity);
    else PlainDraw(text, rateX, rateY, angle, blendMode, opacity);
}
}  // namespace pichost

