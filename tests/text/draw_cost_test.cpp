// What drawing a text costs (Game_TextRenderer::MeasureDrawCost), as a load
// charges its text pictures: every code that sets a size or places a graph
// weighs the cells its layout draws, ruby annotations included, and a load
// lays out no more of it than its budget pays for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/gamedat.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "core/picture_link.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/player.h"
#include "media/picture_host.h"
#include "media/picture.h"
#include "media/picture_fixture.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "text/expand.h"
#include "text/font_cache.h"
#include "text/text_renderer.h"
#include "text_fixture.h"

namespace ZELK_TEST_FILE {

namespace {

using text_test::TextTest;

class DrawCostTest : public TextTest {
protected:
    static int64_t Charge(const std::string& coded) {
        Game_TextRenderer r;
        r.SourceText = ExpandSpecialCharacters(coded, -1, -1, -1);
        const Game_TextRenderer::DrawCost cost = r.MeasureDrawCost(INT64_MAX / 2);
        EXPECT_TRUE(cost.complete) << coded;
        return cost.charge;
    }
    static int Base() { return ClampFontSize(LiveVariables().GetSystemVariable(8)); }
    // Icon 1 of `fc` made a blank 40 x 40 graph; its handle, for the test to delete.
    static int MakeIconOne(Game_FontCache& fc) {
        const int icon = KitMakeGraph(40, 40);
        fc.IconHandles = {0, icon};
        fc.IconWidths = {0, 40};
        fc.IconHeights = {0, 40};
        return icon;
    }
};

// Each code that changes what is drawn is charged as the same cells written
// with the font size code: a ruby annotation as its string at the annotation
// size (ruby is drawn with no clip test: four times), a size step as the size
// it reaches, a shadow as the text twice, an outline as the cells it widens,
// an inline icon as its scaled box, an outline as the cells it widens drawn
// twice (the outline's coverage, then the glyph's).
TEST_F(DrawCostTest, EveryCodeIsChargedAtTheCellsItsLayoutDraws) {
    const int base = Base();
    Game_FontCache& fc = FontCache();
    const int icon = MakeIconOne(fc);
    const std::string w40(40, 'W');
    // One character's cell at the game's font size, by the same font.
    const int font = fc.GetFontHandle(0, base, -1, 0, 1);
    auto cells = [&](const std::string& s, int size) {
        const int f = fc.GetFontHandle(0, size, -1, 0, 1);
        const double unit = static_cast<double>(base) * base / 2;
        return static_cast<double>(KitGetStringWidthToHandle(s, f)) * KitGetFontSize(f) / unit;
    };
    ASSERT_GT(KitGetStringWidthToHandle("W", font), 0);
    // One character drawn with an outline `edge` wide at the game's font size.
    auto edged = [&](const std::string& ch, int edge) {
        const int f = fc.GetFontHandle(0, base, -1, edge, 1);
        const double unit = static_cast<double>(base) * base / 2;
        return (KitGetStringWidthToHandle(ch, f) + 2.0 * edge) * (KitGetFontSize(f) + 2.0 * edge) / unit;
    };
    struct Case {
        const char* what;
        std::string coded;
        double expected;  // cells
    } cases[] = {
        {"ruby annotation at 128", "\\fR[128]\\r[W," + w40 + "]", 4 * (cells("W", base) + cells(w40, 128))},
        {"ruby annotation at 64", "\\fR[64]\\r[W," + w40 + "]", 4 * (cells("W", base) + cells(w40, 64))},
        {"ruby annotation past the size clamp", "\\fR[9999]\\r[W," + w40 + "]",
         4 * (cells("W", base) + cells(w40, 9999))},
        {"font size", "\\f[96]" + w40, cells(w40, 96)},
        {"size step", "\\f+[60]" + w40, cells(w40, ClampFontSize(base + 60))},
        {"ruby base at a size", "\\f[80]\\r[" + w40 + ",W]", 4 * (cells(w40, 80) + cells("W", 0))},
        {"shadow", "\\sh+" + w40 + "\\f[64]" + w40, 2 * (cells(w40, base) + cells(w40, 64))},
        {"icon scaled", "\\isize[500]\\i[1]\\i[1]", 2.0 * 200 * 200 / (static_cast<double>(base) * base / 2)},
        // The outline's raster and the glyph's over it: two blends of the
        // widened cell.
        {"outline", "\\wE[5]WWWWWWWWWW", 2 * 10 * edged("W", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double charged = static_cast<double>(Charge(c.coded));
        EXPECT_GE(charged, c.expected);
        EXPECT_LE(charged, c.expected + 2);
    }
    // A raw icon-size mark (as a save's text can hold) whose digits give -500:
    // the icon is drawn mirrored at five times its size, and weighs so.
    std::string mirrored = ExpandSpecialCharacters("\\isize[500]\\i[1]", -1, -1, -1);
    const size_t mark = mirrored.find('\x01');
    ASSERT_NE(mark, std::string::npos);
    mirrored.replace(mark + 3, 3, {'\x0D', '\x46', '\x1A'});
    Game_TextRenderer r;
    r.SourceText = mirrored;
    EXPECT_GE(static_cast<double>(r.MeasureDrawCost(INT64_MAX / 2).charge),
              200.0 * 200 / (static_cast<double>(base) * base / 2));
    KitDeleteHandle(icon);
    fc.IconHandles.clear();
    fc.IconWidths.clear();
    fc.IconHeights.clear();
}

// The charge of a ruby text grows with its annotation size as the area its
// annotation covers; a text of small glyphs costs its bytes.
TEST_F(DrawCostTest, ARubyTextCostsMoreTheLargerItsAnnotation) {
    const std::string annotation(400, 'W');
    std::vector<int64_t> charges;
    for (int size : {40, 64, 128}) charges.push_back(Charge("\\fR[" + std::to_string(size) + "]\\r[W," + annotation + "]"));
    for (size_t i = 1; i < charges.size(); ++i) {
        EXPECT_GT(charges[i], 2 * charges[i - 1]) << i;
        EXPECT_LT(charges[i], 5 * charges[i - 1]) << i;
    }
    const std::string plain = std::string(300, 'a') + "\n" + std::string(300, '.');
    EXPECT_EQ(Charge(plain), static_cast<int64_t>(plain.size()));
}

// The charge is counted in cells of the font a game starts with, whatever size
// the game (or a save) has set since: text drawn at a larger game font costs
// its larger cells, and plain text at the starting size costs its bytes.
TEST_F(DrawCostTest, TheChargesUnitDoesNotFollowTheGamesFontSize) {
    const std::string plain(600, 'W'), ruby = "\\fR[128]\\r[W," + std::string(400, 'W') + "]";
    const int64_t plainAtStart = Charge(plain), rubyAtStart = Charge(ruby);
    const int start = Base();
    LiveVariables().SetSystemVariable(8, 128);
    const double ratio = 128.0 * 128 / (static_cast<double>(start) * start);
    EXPECT_GT(static_cast<double>(Charge(plain)), 0.8 * ratio * static_cast<double>(plainAtStart));
    EXPECT_GE(Charge(ruby), rubyAtStart);
    LiveVariables().SetSystemVariable(8, start);
    EXPECT_EQ(Charge(std::string(600, 'a')), 600);
}

// A measure past its limit stops there and says so.
TEST_F(DrawCostTest, AMeasureStopsPastItsLimit) {
    Game_TextRenderer r;
    r.SourceText = ExpandSpecialCharacters("\\f[128]" + std::string(20000, 'W'), -1, -1, -1);
    const Game_TextRenderer::DrawCost cost = r.MeasureDrawCost(1000);
    EXPECT_FALSE(cost.complete);
    EXPECT_GT(cost.charge, 1000);
    EXPECT_LT(cost.walked, 200);
}

// A text drawn zoomed covers each glyph's cell times the zoom, each side no
// longer than the screen's, and goes through the kit's scaled drawing (five
// times a plain cell): a text drawn smaller weighs its own cells so. Glyphs
// stacked in one place weigh the pixels they draw over, at any zoom, each
// through the scaled drawing (five times) when the zoom is not 100%, and
// through the rotated drawing (twice) when turned at 100%.
TEST_F(DrawCostTest, AZoomedTextIsChargedAtTheAreaItsGlyphsCover) {
    const int base = Base();
    Game_FontCache& fc = FontCache();
    const int font = fc.GetFontHandle(0, 64, -1, 0, 1);
    const double w = KitGetStringWidthToHandle("W", font), h = KitGetFontSize(font);
    ASSERT_GT(w, 0);
    const double unit = static_cast<double>(base) * base / 2;
    const double screenW = varenv::ScreenW(), screenH = varenv::ScreenH();
    // Glyphs stacked in one place: every one passes the clip test.
    std::string stacked = "\\f[64]";
    for (int i = 0; i < 300; ++i) stacked += "\\ax[0]W";
    const std::string coded = ExpandSpecialCharacters(stacked, -1, -1, -1);
    auto charge = [&](double sx, double sy, bool turned) {
        Game_TextRenderer r;
        r.SourceText = coded;
        return static_cast<double>(r.MeasureDrawCost(INT64_MAX / 2, nullptr, sx, sy, turned).charge);
    };
    auto cells = [&](double gw, double gh, double weight) { return 300 * weight * gw * gh / unit; };
    // The glyphs lie over each other: past the first layer each pixel weighs
    // on top of the bytes (the first layer fills the tiles under the cell).
    const double bytes = static_cast<double>(coded.size());
    auto over = [&](double gw, double gh, bool most, double pixelWeight) {
        const double side = Game_TextRenderer::kTileSide;
        const double tiles = (std::ceil(gw / side) + 1) * (std::ceil(gh / side) + 1);
        const double pixels = most ? 299 * gw * gh : 300 * gw * gh - tiles * side * side;
        return bytes + pixelWeight * pixels / Game_TextRenderer::kPixelsPerCell;
    };
    // A turned glyph is drawn over the box its cell covers turned by 45
    // degrees, through the rotated drawing.
    const double turned = (w + h) / std::sqrt(2.0), turned2 = 2 * turned;
    const double tw = Game_TextRenderer::kTurnedPixelWeight;
    struct Case {
        const char* what;
        double sx, sy;
        double gw, gh;  // a glyph's cell as drawn
        double weight;
        bool turned = false;
        double pixelWeight = 1;
    } cases[] = {
        {"not zoomed", 1, 1, w, h, 1},
        {"twice as large", 2, 2, 2 * w, 2 * h, 5, false, 5},
        {"three times as wide", 3, 1, 3 * w, h, 5, false, 5},
        {"mirrored", -2, 2, 2 * w, 2 * h, 5, false, 5},
        {"smaller", 0.5, 0.5, w, h, 5, false, 5},
        {"as large as the screen", 1000, 1000, screenW, screenH, 5, false, 5},
        {"wider than the screen", 1000, 2, screenW, 2 * h, 5, false, 5},
        {"not a number", std::nan(""), 1, screenW, h, 5, false, 5},
        {"turned", 1, 1, turned, turned, 5, true, tw},
        {"turned and twice as large", 2, 2, turned2, turned2, 5, true, 5},
        {"turned and as large as the screen", 1000, 1000, screenW, screenH, 5, true, 5},
    };
    ASSERT_GT(cells(w, h, 1), static_cast<double>(coded.size())) << "the glyphs outweigh the bytes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each turned glyph also pays for its graph and the affine set-up.
        const double drawn = cells(c.gw, c.gh, c.weight) + (c.turned ? 300 * Game_TextRenderer::kTurnedGlyphCells : 0);
        const double least = std::max({drawn, c.weight * bytes, over(c.gw, c.gh, false, c.pixelWeight)});
        const double most = std::max({drawn, c.weight * bytes, over(c.gw, c.gh, true, c.pixelWeight)});
        EXPECT_GE(charge(c.sx, c.sy, c.turned), least);
        EXPECT_LE(charge(c.sx, c.sy, c.turned), most + 2);
    }
    // A text of small glyphs costs its bytes, drawn zoomed five times them.
    Game_TextRenderer plain;
    plain.SourceText = std::string(600, 'a');
    EXPECT_EQ(plain.MeasureDrawCost(INT64_MAX / 2, nullptr, 0.5, 0.5).charge, 5 * 600);
    // Turned, each small glyph pays for its own rotated drawing.
    EXPECT_GE(static_cast<double>(plain.MeasureDrawCost(INT64_MAX / 2, nullptr, 1, 1, true).charge),
              600 * Game_TextRenderer::kTurnedGlyphCells);
}

// Font style 2 keeps its fonts at half size and draws every glyph twice as
// large through the scaled drawing: a text is charged at that rate (its cells
// and the pixels it draws at their drawn size, weighed as the scaled drawing),
// however small its picture's zoom keeps it; at half zoom it draws its
// half-size glyphs unscaled and is charged as style 0 charges those.
TEST_F(DrawCostTest, AFontKeptAtHalfSizeIsChargedAtItsScaledDrawing) {
    std::string coded = "\\f[64]";
    for (int i = 0; i < 300; ++i) coded += "\\ax[0]W";
    const std::string stacked = ExpandSpecialCharacters(coded, -1, -1, -1), plain(600, 'a');
    std::string half = coded;
    half.replace(half.find("64"), 2, "32");
    const std::string stackedHalf = ExpandSpecialCharacters(half, -1, -1, -1);
    auto charge = [](const std::string& text, double zoom) {
        Game_TextRenderer r;
        r.SourceText = text;
        const Game_TextRenderer::DrawCost cost = r.MeasureDrawCost(INT64_MAX / 2, nullptr, zoom, zoom);
        EXPECT_TRUE(cost.complete);
        return static_cast<double>(cost.charge);
    };
    Data_GameDat& gd = GameDat();
    auto style = [&](int byte14) {
        gd.SetByte(14, static_cast<uint8_t>(byte14));
        ChooseFontFace();
    };
    style(0);
    const double plain0 = charge(plain, 1), stacked0 = charge(stacked, 1), stackedZoomed0 = charge(stacked, 2),
                 stackedHalf0 = charge(stackedHalf, 1);
    EXPECT_EQ(plain0, 600);
    style(2);
    ASSERT_EQ(FontCache().ResolutionPercent, 200);
    const double plain2 = charge(plain, 1), stacked2 = charge(stacked, 1), stackedHalf2 = charge(stacked, 0.5);
    style(0);
    EXPECT_EQ(charge(plain, 1), plain0) << "style 0 keeps its charge";
    EXPECT_EQ(charge(stacked, 1), stacked0);
    // Small glyphs: their bytes through the scaled drawing (their cells, a
    // little more for the rounding of the half-size glyphs).
    EXPECT_GE(plain2, 5 * plain0);
    EXPECT_LE(plain2, 1.2 * 5 * plain0);
    // Large glyphs stacked: the pixels style 0 draws at 100%, each through the
    // scaled drawing, far past style 0's charge.
    EXPECT_GE(stacked2, 4 * stacked0);
    EXPECT_LE(stacked2, 6 * stacked0);
    // Style 0 at 200% draws the same way glyphs of four times the area.
    EXPECT_GE(stackedZoomed0, 3 * stacked2);
    EXPECT_LE(stackedZoomed0, 5 * stacked2);
    // At half zoom the pass draws the half-size glyphs unscaled.
    EXPECT_GE(stackedHalf2, 0.8 * stackedHalf0);
    EXPECT_LE(stackedHalf2, 1.25 * stackedHalf0);
}

// Glyphs laid over each other (`\ax[0]` before each: all pass the clip test
// in one place) each make and blend their raster: past the first layer every
// pixel they draw weighs on top of the bytes walked, at any size, so a text
// of large glyphs stacked pays for them as it pays for small ones. Glyphs
// side by side, ordinary text, are charged their cells or bytes as before.
TEST_F(DrawCostTest, GlyphsLaidOverEachOtherAreChargedThePixelsTheyDraw) {
    const int base = Base();
    Game_FontCache& fc = FontCache();
    const int icon = MakeIconOne(fc);
    const double unit = static_cast<double>(base) * base / 2;
    struct Box {
        double w, h;
        double Pixels() const { return w * h; }
    };
    // One W's cell at a size.
    auto cell = [&](int size) {
        const int f = fc.GetFontHandle(0, size, -1, 0, 1);
        return Box{static_cast<double>(KitGetStringWidthToHandle("W", f)), static_cast<double>(KitGetFontSize(f))};
    };
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const Box large = cell(128), mid = cell(48), small = cell(base), iconBox{200, 200};
    struct Case {
        const char* what;
        std::string coded;
        int count;  // cells laid over each other (0: side by side)
        Box box;    // one cell
        double cells;  // the charge by cells, as before
    } cases[] = {
        {"large glyphs stacked", "\\f[128]" + repeat("\\ax[0]W", 100), 100, large, 100 * large.Pixels() / unit},
        {"glyphs past the largest size stacked", "\\f[220]" + repeat("\\ax[0]W", 100), 100, large,
         100 * large.Pixels() / unit},
        {"mid-size glyphs stacked", "\\f[48]" + repeat("\\ax[0]W", 300), 300, mid, 300 * mid.Pixels() / unit},
        {"icons stacked", "\\isize[500]" + repeat("\\ax[0]\\i[1]", 30), 30, iconBox, 30 * iconBox.Pixels() / unit},
        {"large glyphs side by side", "\\f[128]" + std::string(100, 'W'), 0, large, 100 * large.Pixels() / unit},
        {"lines of glyphs at the game's size", repeat(std::string(60, 'W') + "\n", 20), 0, small,
         1200 * small.Pixels() / unit},
    };
    ASSERT_GT(large.w, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expanded = ExpandSpecialCharacters(c.coded, -1, -1, -1);
        const double bytes = static_cast<double>(expanded.size()), charged = static_cast<double>(Charge(c.coded));
        if (c.count == 0) {
            EXPECT_GE(charged, std::max(c.cells, bytes));
            EXPECT_LE(charged, std::max(c.cells, bytes) + 2);
            continue;
        }
        // The first layer fills the tiles under the cell; every layer after
        // it is drawn over.
        const double side = Game_TextRenderer::kTileSide;
        const double firstLayer = (std::ceil(c.box.w / side) + 1) * (std::ceil(c.box.h / side) + 1) * side * side;
        const double least = bytes + (c.count * c.box.Pixels() - firstLayer) / Game_TextRenderer::kPixelsPerCell;
        const double most = bytes + (c.count - 1) * c.box.Pixels() / Game_TextRenderer::kPixelsPerCell;
        EXPECT_GE(charged, least);
        EXPECT_LE(charged, most + 2);
        EXPECT_GT(charged, 2 * c.cells) << "the pixels outweigh the cells";
    }
    KitDeleteHandle(icon);
    fc.IconHandles.clear();
    fc.IconWidths.clear();
    fc.IconHeights.clear();
}

// `\f[12]a\f[13]a...`: one character at each size, cycling through `sizes`
// sizes, about `bytes` long.
std::string SizeCycle(int sizes, size_t bytes, int first = 12) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += "\\f[" + std::to_string(first + i % sizes) + "]a";
    return ExpandSpecialCharacters(text, -1, -1, -1);
}

// A text that cycles through more sizes than the font cache holds makes a
// handle again at each size change: it is charged each one, far above the
// same text through fewer sizes, whose cells alone are charged (one frame of
// 30 KB of it took 1.1 s through 110 sizes, 3 ms through 95).
TEST_F(DrawCostTest, ATextThroughMoreSizesThanTheFontCacheHoldsPaysForEachHandle) {
    auto measure = [](int sizes) {
        Game_TextRenderer r;
        r.SourceText = SizeCycle(sizes, 10000);
        return r.MeasureDrawCost(INT64_MAX / 2);
    };
    const Game_TextRenderer::DrawCost few = measure(95), many = measure(110);
    EXPECT_EQ(few.fontHandles, 0);
    EXPECT_LT(few.charge, 60000);
    EXPECT_GT(many.fontHandles, 1000);
    EXPECT_GT(many.charge, 100 * few.charge);
    // The measure makes those handles too: a load counts them against what
    // its measures may read, as the bytes they weigh.
    int64_t walked = 0;
    LoadTextCharge(SizeCycle(110, 10000), INT64_MAX / 2, &walked);
    EXPECT_GT(walked, many.fontHandles * 1000);
}

class DrawCostLoadTest : public pictest::PictureTest {
protected:
    void TearDown() override {
        LoadTextBytesLimit = kLoadTextBytes;
        PictureTest::TearDown();
    }
};

// Ruby text at a large annotation size is charged at what it draws: a save of
// such texts loads only what its budget pays for, as the same glyphs written
// with a font size code do; a plain text of the same bytes loads whole.
TEST_F(DrawCostLoadTest, ALoadChargesRubyTextAtItsAnnotationSize) {
    const std::string ws(2000, 'W');
    const std::string texts[] = {
        ExpandSpecialCharacters("\\fR[128]\\r[W," + ws + "]", -1, -1, -1),
        ExpandSpecialCharacters("\\fR[128]\\r[W," + ws + "]", -1, -1, -1) + "!",
        ExpandSpecialCharacters("\\f[128]" + ws, -1, -1, -1),
        std::string(2010, 'a'),
    };
    int number = 1;
    for (const std::string& t : texts) {
        ShowTextPictureRange(number, number, t, 8, 8 * number, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        ++number;
    }
    // Every text's bytes twice over.
    LoadTextBytesLimit = 4 * 2 * 2020;
    pictest::SaveAndLoad();
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const Game_Picture* p = Pictures().Find(n);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->textRenderer.sourceText.str() == (n == 4 ? texts[n - 1] : std::string()));
    }
}

// Ruby at annotation size 128: few bytes, large glyphs.
std::string HeavyText(char last) {
    return ExpandSpecialCharacters("\\fR[128]\\r[W," + std::string(2000, 'W') + "]", -1, -1, -1) + last;
}

std::string TextOf(int n) {
    const Game_Picture* p = Pictures().Find(n);
    return p ? p->textRenderer.sourceText.str() : "<none>";
}

// Once the measures have read what they may (four budgets), the texts left
// are not weighed: they come back empty, a heavy one as a short one.
TEST_F(DrawCostLoadTest, TextsPastWhatTheMeasuresMayReadComeBackEmpty) {
    // Four texts too long for the budget: each measure reads a budget of text.
    for (int n = 1; n <= 4; ++n)
        ShowTextPictureRange(n, n, std::string(2000, static_cast<char>('a' + n)), 0, 8 * n, 1, 255, 0, 0, 100, 100,
                             0, 0, 0x646464, 0, 0);
    ShowTextPictureRange(5, 5, HeavyText('!'), 0, 40, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    ShowTextPictureRange(6, 6, "short", 0, 48, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    LoadTextBytesLimit = 1000;
    pictest::SaveAndLoad();
    for (int n = 1; n <= 6; ++n) EXPECT_TRUE(TextOf(n) == "") << n;
}

// A text show waiting on its delay lays its text out in the first frames
// after the load: it pays from the same budget as the text pictures, and one
// the budget refuses shows its picture empty.
TEST_F(DrawCostLoadTest, DelayedTextShowsPayFromTheLoadsBudget) {
    const std::string plain(2010, 'a'), plain2 = std::string(2010, 'b'), heavy = HeavyText('?');
    ShowTextPictureRange(1, 1, plain, 0, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    ShowTextPictureRange(2, 2, heavy, 0, 16, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 3, 0);
    ShowTextPictureRange(3, 3, plain2, 0, 24, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 3, 0);
    // The same text once more: each show lays it out again, and pays again.
    ShowTextPictureRange(4, 4, plain2, 0, 32, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 3, 0);
    // Two plain texts and a little more.
    LoadTextBytesLimit = 2 * 2010 + 100;
    LiveGameState().frameCounter = 77;
    GameMap().SavedPictureQueues = PictureQueuesForSave();
    ASSERT_FALSE(GameMap().SavedPictureQueues.empty());
    pictest::SaveAndLoad();
    for (int i = 0; i < 8; ++i) Frame();
    EXPECT_TRUE(TextOf(1) == plain);
    EXPECT_TRUE(TextOf(2) == "");
    EXPECT_TRUE(TextOf(3) == plain2);
    EXPECT_TRUE(TextOf(4) == "") << "a neighbour's text is charged again";
}

// A text picture's glyphs are drawn at its zoom: a load charges each text at
// the largest zoom its picture reaches from what the save holds (its zoom, a
// move under way, the extra zoom and focus effects, the delayed moves and
// effects and text shows that wait on it). Glyphs stacked in one place (all
// pass the clip test) at 1000% are refused; at 100%, drawn smaller, or with
// a delayed move that keeps the zoom, the same text loads. At 100% glyphs of
// the largest size stacked are refused too (they pay for the pixels they
// draw over each other), a title of them side by side loads.
TEST_F(DrawCostLoadTest, ALoadChargesATextAtTheLargestZoomItsPictureReaches) {
    std::string coded;
    for (int i = 0; i < 200; ++i) coded += "\\ax[0]W";
    const std::string stacked = ExpandSpecialCharacters(coded, -1, -1, -1);
    const int32_t keep = Game_Picture::kKeep;
    // Glyphs past the largest size (128) stacked at 100%: each draws its
    // pixels over the last; a title of large glyphs side by side.
    std::string large = "\\f[220]";
    for (int i = 0; i < 100; ++i) large += "\\ax[0]W";
    const std::string largeStacked = ExpandSpecialCharacters(large, -1, -1, -1);
    const std::string title = ExpandSpecialCharacters("\\f[128]GAME OVER\n\\f[24]Press a key", -1, -1, -1);
    struct Case {
        const char* what;
        int32_t zoom;
        std::function<void(Game_Picture&)> then;
        bool loads;
        const std::string* text = nullptr;  // null: the stacked text
    } cases[] = {
        {"at 100%", 100, nullptr, true},
        {"at 1000%", 1000, nullptr, false},
        {"moving to 1000%", 100, [&](Game_Picture& p) { p.Move(8, 8, keep, keep, 15, 60, 1000, 1000, keep, Game_Picture::kKeepColour, 0, 0); }, false},
        {"a delayed move to 1000%", 100, [&](Game_Picture& p) { p.Move(8, 8, keep, keep, 15, 60, 1000, 1000, keep, Game_Picture::kKeepColour, 30, 0); }, false},
        {"extra zoom to 1000%", 100, [](Game_Picture& p) { p.ApplyEffect(12, 1000, 1000, 0, 60, 0); }, false},
        {"a delayed extra zoom", 100, [](Game_Picture& p) { p.ApplyEffect(12, 1000, 1000, 0, 60, 30); }, false},
        {"focus at 1000%", 100, [](Game_Picture& p) { p.ApplyEffect(4, 0, 0, 1000, 60, 0); }, false},
        {"a delayed move that keeps the zoom", 100, [&](Game_Picture& p) { p.Move(8, 8, keep, keep, 15, 60, keep, keep, keep, Game_Picture::kKeepColour, 30, 0); }, true},
        {"at 50%", 50, nullptr, true},
        {"a delayed text show at 1000%", 100, [&](Game_Picture& p) { ShowTextPictureRange(p.number, p.number, "x", 8, 8, 1, 255, 0, 0, 1000, 1000, 0, 0, 0x646464, 30, 0); }, false},
        {"large glyphs stacked at 100%", 100, nullptr, false, &largeStacked},
        {"a title of large glyphs at 100%", 100, nullptr, true, &title},
    };
    int32_t number = 1;
    for (const Case& c : cases) {
        ShowTextPictureRange(number, number, c.text ? *c.text : stacked, 8, 8, 1, 255, 0, 0, c.zoom, c.zoom, 0, 0,
                             0x646464, 0, 0);
        if (c.then) c.then(*Pictures().Find(number));
        ++number;
    }
    // Every text that loads, drawn at its own size through the scaled
    // drawing, and more.
    LoadTextBytesLimit = 20000;
    LiveGameState().frameCounter = 77;
    GameMap().SavedPictureQueues = PictureQueuesForSave();
    pictest::SaveAndLoad();
    number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(TextOf(number++) == (c.loads ? (c.text ? *c.text : stacked) : std::string()));
    }
}

// A picture a character draws at the map's zoom (linked with the value 0)
// draws its text at that zoom too: a load charges it at the largest zoom the
// loaded map draws at, now or at the end of its zoom under way. A picture
// linked to keep its own size, or under a map at 100%, loads. A text drawn
// turned at some frame (its angle, a move or extra angle effect under way or
// delayed) goes through the rotated drawing and is charged at its cost: the
// same stacked text loads unturned and is refused turned.
TEST_F(DrawCostLoadTest, ALoadChargesALinkedTextAtTheMapZoomAndATurnedTextAtTheRotatedDrawing) {
    std::string coded;
    for (int i = 0; i < 200; ++i) coded += "\\ax[0]W";
    const std::string stacked = ExpandSpecialCharacters(coded, -1, -1, -1);
    const int32_t keep = Game_Picture::kKeep;
    // The runtime's own answer for the characters' links and the map's zoom.
    const PictureHost before = PictureHooks();
    InstallPictureHooks();
    const auto linkZoom = PictureHooks().loadedLinkZoom;
    PictureHooks() = before;
    PictureHooks().loadedLinkZoom = linkZoom;
    ASSERT_NE(linkZoom, nullptr);
    Game_Map& map = GameMap();
    struct Case {
        const char* what;
        int32_t mapZoom, mapZoomTarget;
        int linkValue;  // -1: not linked
        std::function<void(Game_Picture&)> then;
        bool loads;
    } cases[] = {
        {"linked, the map at 100%", 100, 100, 0, nullptr, true},
        {"linked, the map at 1000%", 1000, 1000, 0, nullptr, false},
        {"linked, the map zooming to 1000%", 100, 1000, 0, nullptr, false},
        {"linked at its own size, the map at 1000%", 1000, 1000, 1, nullptr, true},
        {"not linked, the map at 1000%", 1000, 1000, -1, nullptr, true},
        {"not turned", 100, 100, -1, nullptr, true},
        {"turned by 45 degrees", 100, 100, -1,
         [&](Game_Picture& p) { p.Move(8, 8, keep, keep, 15, 0, keep, keep, 450, Game_Picture::kKeepColour, 0, 0); },
         false},
        {"turning by a delayed move", 100, 100, -1,
         [&](Game_Picture& p) { p.Move(8, 8, keep, keep, 15, 60, keep, keep, 3600, Game_Picture::kKeepColour, 30, 0); },
         false},
        {"turning by the extra angle effect", 100, 100, -1,
         [](Game_Picture& p) { p.ApplyEffect(13, 900, 0, 0, 60, 0); }, false},
        {"a delayed extra angle effect", 100, 100, -1,
         [](Game_Picture& p) { p.ApplyEffect(13, 900, 0, 0, 60, 30); }, false},
    };
    // The stacked text at 100%, and more; far below it drawn turned or at
    // ten times its size.
    const int64_t plain = LoadTextCharge(stacked, INT64_MAX / 2);
    EXPECT_GT(LoadTextCharge(stacked, INT64_MAX / 2, nullptr, nullptr, 1, 1, true), 2 * plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowTextPictureRange(1, 1, stacked, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        if (c.then) c.then(*Pictures().Find(1));
        GamePlayer().LinkedPictures = {};
        if (c.linkValue >= 0) GamePlayer().LinkPicture(1, 0, c.linkValue);
        map.ZoomPercent = map.ZoomStartPercent = c.mapZoom;
        map.ZoomTargetPercent = c.mapZoomTarget;
        LoadTextBytesLimit = 2 * plain;
        LiveGameState().frameCounter = 77;
        map.SavedPictureQueues = PictureQueuesForSave();
        pictest::SaveAndLoad();
        EXPECT_TRUE(TextOf(1) == (c.loads ? stacked : std::string()));
        map.SavedPictureQueues.clear();
    }
    GamePlayer().LinkedPictures = {};
    map.ZoomPercent = map.ZoomStartPercent = map.ZoomTargetPercent = 100;
    PictureHooks() = before;
}

// A text picture linked to characters is drawn once for each character
// table that links it, every frame: the load charges its text as many times.
// The same text linked to one character loads, linked to five (at the map's
// zoom or at its own size) it is refused; an unlinked one is charged once.
TEST_F(DrawCostLoadTest, ALoadChargesALinkedTextOnceForEachCharacterThatLinksIt) {
    std::string coded;
    for (int i = 0; i < 200; ++i) coded += "\\ax[0]W";
    const std::string stacked = ExpandSpecialCharacters(coded, -1, -1, -1);
    const PictureHost before = PictureHooks();
    InstallPictureHooks();
    const auto linkZoom = PictureHooks().loadedLinkZoom;
    PictureHooks() = before;
    PictureHooks().loadedLinkZoom = linkZoom;
    ASSERT_NE(linkZoom, nullptr);
    Game_Map& map = GameMap();
    const size_t eventsBefore = map.Events.size();
    for (int id = 901; id <= 904; ++id) map.Events.push_back(std::make_unique<Game_Event>(map.MapId, Data_MapEvent(id)));
    struct Case {
        const char* what;
        int characters;  // the player, then map events
        int linkValue;
        bool bothTables;  // the player links it in a second table too
        bool loads;
    } cases[] = {
        {"not linked", 0, 0, false, true},
        {"linked to one character", 1, 0, false, true},
        {"linked to one character at its own size", 1, 1, false, true},
        {"linked to five characters", 5, 0, false, false},
        {"linked to five characters at their own size", 5, 1, false, false},
        {"linked to two characters", 2, 0, false, true},
        {"linked to two characters, one of them in two tables", 2, 0, true, false},
    };
    // Twice and a half the text's charge at 100%.
    const int64_t plain = LoadTextCharge(stacked, INT64_MAX / 2);
    ASSERT_GT(plain, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowTextPictureRange(1, 1, stacked, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        GamePlayer().LinkedPictures = {};
        for (size_t k = eventsBefore; k < map.Events.size(); ++k) map.Events[k]->LinkedPictures = {};
        if (c.characters > 0) GamePlayer().LinkPicture(1, 0, c.linkValue);
        if (c.bothTables) GamePlayer().LinkedPictures[2][1] = c.linkValue;  // as a save may hold it
        for (int k = 1; k < c.characters; ++k)
            map.Events[eventsBefore + static_cast<size_t>(k - 1)]->LinkPicture(1, 0, c.linkValue);
        LoadTextBytesLimit = 2 * plain + plain / 2;
        pictest::SaveAndLoad();
        EXPECT_TRUE(TextOf(1) == (c.loads ? stacked : std::string()));
    }
    GamePlayer().LinkedPictures = {};
    map.Events.resize(eventsBefore);
    PictureHooks() = before;
}

// A save that sets the game's font to 128 draws its texts at that size after
// the load: they pay for the larger cells (a budget that keeps them at the
// starting size refuses them).
TEST_F(DrawCostLoadTest, ASaveThatSetsALargeGameFontPaysForItsLargerCells) {
    const std::string plain(2000, 'W');
    LiveVariables().SetSystemVariable(8, 128);
    ShowTextPictureRange(1, 1, plain, 0, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    ShowTextPictureRange(2, 2, HeavyText('!'), 0, 16, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    LoadTextBytesLimit = 4 * 2 * 2020;
    pictest::SaveAndLoad();
    EXPECT_TRUE(TextOf(1) == "");
    EXPECT_TRUE(TextOf(2) == "");
    // At the starting size the same plain text loads.
    LiveVariables().SetSystemVariable(8, 22);
    ShowTextPictureRange(1, 1, plain, 0, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    pictest::SaveAndLoad();
    EXPECT_TRUE(TextOf(1) == plain);
}

// A save of text pictures that cycle through more font sizes than the font
// cache holds, alone or together (each through 60 sizes, 12-71 or 70-128:
// 117 in all), loads them empty, as far as the budget does not pay for the
// handles; a text through a few sizes loads, and so do texts that share
// their sizes.
TEST_F(DrawCostLoadTest, ALoadRefusesTextsThatMakeFontHandlesAgainInEveryFrame) {
    const std::string few = SizeCycle(4, 2000);
    ShowTextPictureRange(1, 2, SizeCycle(110, 10000), 0, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    ShowTextPictureRange(3, 3, few, 0, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    for (int n = 4; n <= 23; ++n)
        ShowTextPictureRange(n, n, SizeCycle(60, 600 + n, 12), 0, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    for (int n = 24; n <= 43; ++n)
        ShowTextPictureRange(n, n, SizeCycle(60, 600, n % 2 == 0 ? 12 : 70), 0, 8, 1, 255, 0, 0, 100, 100, 0, 0,
                             0x646464, 0, 0);
    pictest::SaveAndLoad();
    EXPECT_TRUE(TextOf(1) == "");
    EXPECT_TRUE(TextOf(2) == "");
    EXPECT_TRUE(TextOf(3) == few);
    for (int n = 4; n <= 23; ++n) EXPECT_FALSE(TextOf(n).empty()) << n;
    int kept = 0;
    for (int n = 24; n <= 43; ++n) kept += TextOf(n).empty() ? 0 : 1;
    EXPECT_LT(kept, 20) << "texts through 60 sizes each, 120 in all";
}

// A save under font style 2 draws its texts twice as large through the
// scaled drawing: glyphs stacked in one place (all pass the clip test) that
// load under style 0 are refused, and a plain text of small glyphs loads.
TEST_F(DrawCostLoadTest, ALoadChargesTextsOfAFontKeptAtHalfSizeAtTheirScaledDrawing) {
    std::string coded = "\\f[64]";
    for (int i = 0; i < 200; ++i) coded += "\\ax[0]W";
    const std::string stacked = ExpandSpecialCharacters(coded, -1, -1, -1), plain(2000, 'a');
    Data_GameDat& gd = GameDat();
    for (int byte14 : {0, 2}) {
        SCOPED_TRACE(byte14);
        gd.SetByte(14, static_cast<uint8_t>(byte14));
        ChooseFontFace();
        ShowTextPictureRange(1, 1, stacked, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        ShowTextPictureRange(2, 2, plain, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        // The stacked text at style 0's charge, the plain one through the
        // scaled drawing, and a little more.
        Game_TextRenderer r;
        r.SourceText = stacked;
        gd.SetByte(14, 0);
        ChooseFontFace();
        const int64_t stacked0 = r.MeasureDrawCost(INT64_MAX / 2).charge;
        gd.SetByte(14, static_cast<uint8_t>(byte14));
        ChooseFontFace();
        LoadTextBytesLimit = 2 * stacked0 + 5 * 2000;
        pictest::SaveAndLoad();
        EXPECT_TRUE(TextOf(1) == (byte14 == 0 ? stacked : std::string()));
        EXPECT_TRUE(TextOf(2) == plain);
    }
    gd.SetByte(14, 0);
    ChooseFontFace();
}

}  // namespace

}  // namespace ZELK_TEST_FILE
