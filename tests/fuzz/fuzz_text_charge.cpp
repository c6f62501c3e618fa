// Fuzzes the draw cost a load charges a text picture's text (its layout's
// measuring pass, Game_TextRenderer::MeasureDrawCost) against what the
// renderer's drawing passes really draw: the kit's string and graph draws are
// wrapped at link time (tests/fuzz/CMakeLists.txt) and their cells summed (a
// string's advance by its font's size, a graph's drawn box). Checks, for every
// input (expanded, and raw where it holds control marks):
//   - the charge's area is never below the cells a turned drawing pass draws
//     (no clip test: every cell drawn), with a shadow or not;
//   - the charge is never below the bytes of the text;
//   - a measure limited below the charge stops and says so, one limited at
//     the charge comes out whole and the same.
// Bounded: at most 256 input bytes and 1,024 bytes of expanded text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "core/globals.h"
#include "data/variables.h"
#include "fuzz_game.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"
#include "text/expand.h"
#include "text/font_cache.h"
#include "text/text_renderer.h"

namespace {

int gScreen = -1;
bool gCounting = false;
double gRate = 1;  // the pass's rates: a turned graph's box is counted unscaled
bool gInString = false;  // a turned string is drawn as a graph of its raster: counted as the string
double gDrawn = 0;  // pixels^2 of the cells drawn while counting
double gSlack = 0;  // a graph's drawn box may be up to a pixel wider and higher than the layout's

void String(std::string_view s, int font) {
    if (!gCounting) return;
    const int w = KitGetStringWidthToHandle(s, font), size = KitGetFontSize(font);
    if (w > 0 && size > 0) gDrawn += static_cast<double>(w) * size;
}

}  // namespace

extern "C" {
int __real__Z21KitDrawStringToHandleiiSt17basic_string_viewIcSt11char_traitsIcEEjij(int x, int y, std::string_view s,
                                                                                     KitColor c, int font, KitColor e);
int __real__Z27KitDrawStringScaledToHandleffddSt17basic_string_viewIcSt11char_traitsIcEEjij(
    float x, float y, double rx, double ry, std::string_view s, KitColor c, int font, KitColor e);
int __real__Z28KitDrawStringRotatedToHandleffdddddSt17basic_string_viewIcSt11char_traitsIcEEjij(
    float x, float y, double rx, double ry, double cx, double cy, double a, std::string_view s, KitColor c, int font,
    KitColor e);
int __real__Z21KitDrawGraphStretchediiiiii(int x1, int y1, int x2, int y2, int graph, int trans);
int __real__Z25KitDrawGraphScaledRotateddddddddiii(double x, double y, double ox, double oy, double sx, double sy,
                                                   double a, int graph, int trans);

int __wrap__Z21KitDrawStringToHandleiiSt17basic_string_viewIcSt11char_traitsIcEEjij(int x, int y, std::string_view s,
                                                                                     KitColor c, int font, KitColor e) {
    String(s, font);
    return __real__Z21KitDrawStringToHandleiiSt17basic_string_viewIcSt11char_traitsIcEEjij(x, y, s, c, font, e);
}
int __wrap__Z27KitDrawStringScaledToHandleffddSt17basic_string_viewIcSt11char_traitsIcEEjij(
    float x, float y, double rx, double ry, std::string_view s, KitColor c, int font, KitColor e) {
    String(s, font);
    gInString = true;
    const int result = __real__Z27KitDrawStringScaledToHandleffddSt17basic_string_viewIcSt11char_traitsIcEEjij(
        x, y, rx, ry, s, c, font, e);
    gInString = false;
    return result;
}
int __wrap__Z28KitDrawStringRotatedToHandleffdddddSt17basic_string_viewIcSt11char_traitsIcEEjij(
    float x, float y, double rx, double ry, double cx, double cy, double a, std::string_view s, KitColor c, int font,
    KitColor e) {
    String(s, font);
    gInString = true;
    const int result = __real__Z28KitDrawStringRotatedToHandleffdddddSt17basic_string_viewIcSt11char_traitsIcEEjij(
        x, y, rx, ry, cx, cy, a, s, c, font, e);
    gInString = false;
    return result;
}
int __wrap__Z21KitDrawGraphStretchediiiiii(int x1, int y1, int x2, int y2, int graph, int trans) {
    if (gCounting && !gInString) {
        const double w = std::abs(static_cast<double>(x2) - x1), h = std::abs(static_cast<double>(y2) - y1);
        gDrawn += w * h;
        gSlack += w + h + 1;
    }
    return __real__Z21KitDrawGraphStretchediiiiii(x1, y1, x2, y2, graph, trans);
}
int __wrap__Z25KitDrawGraphScaledRotateddddddddiii(double x, double y, double ox, double oy, double sx, double sy,
                                                   double a, int graph, int trans) {
    if (gCounting && !gInString) {
        int w = 0, h = 0;
        KitGetGraphSize(graph, &w, &h);
        const double dw = std::abs(w * sx / gRate), dh = std::abs(h * sy / gRate);
        gDrawn += dw * dh;
        gSlack += dw + dh + 1;  // the scale is exact where the layout's box is whole pixels
    }
    return __real__Z25KitDrawGraphScaledRotateddddddddiii(x, y, ox, oy, sx, sy, a, graph, trans);
}
}

namespace {

void TearDown() {
    KitShutdown();
    ShutdownGlobals();
    std::error_code ec;
    std::filesystem::remove_all(FuzzGameFolder(), ec);
}

void SetUpOnce() {
    StartHeadlessFuzzGame("charge", false);
    ErrorBoxHooks hooks;
    hooks.showBox = [](bool, std::string_view, std::string_view, std::string_view) {};
    SetErrorBoxHooks(hooks);
    Game_Variables& v = LiveVariables();
    if (v.variableTables.size() < 10) v.variableTables.resize(10);
    v.variableTables[0].assign(100, 7);
    v.stringVariables.assign(20, "s\\fR[90]\\r[a,bc]");
    v.SetSystemVariable(21, 0);
    gScreen = KitMakeScreenGraph(64, 48, 0);
    Game_FontCache& fc = FontCache();
    const int icon = KitMakeGraph(6, 5);
    fc.IconHandles = {0, icon};
    fc.IconWidths = {0, 6};
    fc.IconHeights = {0, 5};
    fc.GetFontHandle(0, 24, -1, 0, 1);
    std::atexit(TearDown);
}

// The cells one drawing pass draws, every character typed (at a small rate:
// what a pass draws does not depend on it, and the blits stay cheap).
double Drawn(const std::string& text, double angle, int shadow) {
    LiveVariables().SetSystemVariable(21, shadow);
    Game_TextRenderer r;
    r.ShowAll = 1;
    r.SourceText = text;
    int w = 0, h = 0;
    r.MeasureText(w, h);
    KitSetDrawTarget(gScreen);
    gDrawn = gSlack = 0;
    gRate = 1.0 / 16;
    gCounting = true;
    r.Draw(gRate, gRate, true, angle);
    gCounting = false;
    return gDrawn;
}

// `shadow`: system variable 21, the shadow every text starts with (0 none).
void Check(const std::string& text, int shadow) {
    LiveVariables().SetSystemVariable(21, shadow);
    Game_TextRenderer m;
    m.SourceText = text;
    const Game_TextRenderer::DrawCost cost = m.MeasureDrawCost(INT64_MAX / 4);
    if (!cost.complete || cost.charge < static_cast<int64_t>(text.size())) abort();
    // A turned pass has no clip test: it draws every cell an unturned one can.
    const double base = ClampFontSize(LiveVariables().GetSystemVariable(8));
    const double drawn = Drawn(text, 0.6, shadow);
    if (drawn > static_cast<double>(cost.charge) * base * base / 2 + gSlack + 1e-6) abort();
    if (cost.charge > 0) {
        Game_TextRenderer cut;
        cut.SourceText = text;
        const Game_TextRenderer::DrawCost under = cut.MeasureDrawCost(cost.charge - 1);
        if (under.complete || under.charge <= cost.charge - 1) abort();
    }
    Game_TextRenderer at;
    at.SourceText = text;
    const Game_TextRenderer::DrawCost whole = at.MeasureDrawCost(cost.charge);
    if (!whole.complete || whole.charge != cost.charge) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    if (size > 256) return 0;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::string expanded = ExpandSpecialCharacters(raw, -1, -1, -1);
    if (expanded.size() > 1024) expanded.resize(1024);
    // The input's length picks the shadow: half the inputs start shadowed.
    const int shadow = 2 * static_cast<int>(size % 2);
    Check(expanded, shadow);
    if (raw.find('\x01') != std::string::npos) Check(raw, shadow);
    return 0;
}
