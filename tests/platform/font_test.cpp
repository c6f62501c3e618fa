// Fonts over the headless kit with the installed Japanese font (IPAGothic from
// fonts-ipafont-gothic): face substitution, widths, outlines, fallback and
// drawing into the back buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::KitOptions options;
        options.headless = true;
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
        KitSetFontLanguage(1);
        KitSetDrawTarget(kKitBackBuffer);
        KitClearDrawScreen();
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
        KitSetDrawBrightness(255, 255, 255);
    }
    void TearDown() override {
        KitDeleteAllFonts();
        KitRemoveAllMemoryFonts();
        KitShutdown();
    }

    static bool IsWhite(KitColor c) { return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200; }
    static bool IsRed(KitColor c) { return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60; }
    static bool IsInk(KitColor c) { return (c & 0xFFFFFF) != 0; }

    // Pixels in [x1, x2) x [y1, y2) for which pred holds.
    template <class Pred>
    static int Count(int x1, int y1, int x2, int y2, Pred pred) {
        int n = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) n += pred(KitGetScreenPixel(x, y)) ? 1 : 0;
        return n;
    }
};

TEST_F(FontTest, WindowsFaceNamesMapToTheInstalledJapaneseFont) {
    for (const char* face : {"MS Gothic", "ＭＳ ゴシック", "ms gothic"}) {
        int font = KitCreateFontToHandle(face, 24, 5, KIT_FONTTYPE_ANTIALIASING);
        ASSERT_GT(font, 0) << face;
        EXPECT_EQ(KitGetFontFaceName(font), "IPAGothic") << face;
    }
    int proportional = KitCreateFontToHandle("MS PGothic", 24, 5, KIT_FONTTYPE_ANTIALIASING);
    EXPECT_EQ(KitGetFontFaceName(proportional), "IPAPGothic");
    // Only real families are "present": substituted names are not, so the
    // fallback lists of face choosers go on to their last entry.
    EXPECT_FALSE(KitCheckFontFace("MS Gothic"));
    EXPECT_FALSE(KitCheckFontFace("Meiryo"));
    EXPECT_FALSE(KitCheckFontFace(""));
    EXPECT_TRUE(KitCheckFontFace("IPAGothic"));
    EXPECT_TRUE(KitCheckFontFace("IPAゴシック"));
}

TEST_F(FontTest, HalfWidthAndFullWidthCharactersHaveTheirWidths) {
    struct Case {
        int type;
        int size;
    };
    for (Case c : {Case{KIT_FONTTYPE_NORMAL, 24}, Case{KIT_FONTTYPE_ANTIALIASING, 24},
                   Case{KIT_FONTTYPE_ANTIALIASING_EDGE, 24}, Case{KIT_FONTTYPE_ANTIALIASING, 16}}) {
        int font = KitCreateFontToHandle("MS Gothic", c.size, 5, c.type, -1, 2);
        ASSERT_GT(font, 0);
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        EXPECT_EQ(KitGetFontSize(font), c.size);
        EXPECT_EQ(KitGetStringWidthToHandle("A", font), c.size / 2);
        EXPECT_EQ(KitGetStringWidthToHandle("ｱ", font), c.size / 2);
        EXPECT_EQ(KitGetStringWidthToHandle("あ", font), c.size);
        EXPECT_EQ(KitGetStringWidthToHandle("漢", font), c.size);
        EXPECT_EQ(KitGetStringWidthToHandle("Aあ漢ｱ", font), 3 * c.size);
        EXPECT_EQ(KitGetStringWidthToHandle("", font), 0);
        // Lines: the widest one counts.
        EXPECT_EQ(KitGetStringWidthToHandle("AA\nあああ", font), 3 * c.size);
    }
    EXPECT_EQ(KitGetStringWidthToHandle("A", 12345), -1);
}

TEST_F(FontTest, OutlinedTextPutsInkInTheExpectedCells) {
    const int size = 24, edge = 2, x0 = 10, y0 = 20;
    int font = KitCreateFontToHandle("MS Gothic", size, 5, KIT_FONTTYPE_ANTIALIASING_EDGE, -1, edge);
    ASSERT_GT(font, 0);
    EXPECT_EQ(KitGetFontEdgeSize(font), edge);
    ASSERT_EQ(KitDrawStringToHandle(x0, y0, "Aあ漢ｱ", KitMakeColor(255, 255, 255), font, KitMakeColor(255, 0, 0)), 0);

    // The glyphs sit edge pixels right and down of the position; the cells are
    // A 12, あ 24, 漢 24, ｱ 12 pixels wide.
    const int cells[][2] = {{0, 12}, {12, 36}, {36, 60}, {60, 72}};
    const char* names[] = {"A", "あ", "漢", "ｱ"};
    for (int i = 0; i < 4; ++i) {
        int left = x0 + edge + cells[i][0], right = x0 + edge + cells[i][1];
        int top = y0 + edge, bottom = y0 + edge + size;
        EXPECT_GE(Count(left, top, right, bottom, IsWhite), 8) << names[i];
        EXPECT_GE(Count(left - edge, top - edge, right + edge, bottom + edge, IsRed), 8) << names[i];
    }
    // Nothing outside the text's box (position to cell end plus two outline widths).
    int boxRight = x0 + 72 + 2 * edge + 1, boxBottom = y0 + size + 2 * edge + 1;
    int inkInside = Count(x0, y0, boxRight, boxBottom, IsInk);
    EXPECT_EQ(Count(0, 0, 120, 80, IsInk), inkInside);
    EXPECT_GT(inkInside, 0);
    // The outline surrounds the text: the row just above the top of "漢"'s ink is red.
    EXPECT_GT(Count(x0 + edge + 36, y0, x0 + edge + 60, y0 + edge + size, IsRed),
              Count(x0 + edge + 36, y0, x0 + edge + 60, y0 + edge + size, IsWhite) / 8);
}

TEST_F(FontTest, OneBitFontsDrawOnlyFullCoverage) {
    int font = KitCreateFontToHandle("MS Gothic", 20, 5, KIT_FONTTYPE_NORMAL);
    ASSERT_GT(font, 0);
    ASSERT_EQ(KitDrawStringToHandle(4, 4, "漢字あA", KitMakeColor(255, 255, 255), font), 0);
    int white = Count(0, 0, 100, 40, [](KitColor c) { return (c & 0xFFFFFF) == 0xFFFFFF; });
    int partial = Count(0, 0, 100, 40, [](KitColor c) { return (c & 0xFFFFFF) != 0 && (c & 0xFFFFFF) != 0xFFFFFF; });
    EXPECT_GT(white, 40);
    EXPECT_EQ(partial, 0);
}

TEST_F(FontTest, BoldThicknessDrawsHeavierStrokes) {
    auto inkOf = [](int thickness) {
        KitClearDrawScreen();
        int font = KitCreateFontToHandle("MS Gothic", 32, thickness, KIT_FONTTYPE_ANTIALIASING);
        EXPECT_GT(font, 0);
        KitDrawStringToHandle(0, 0, "漢字", KitMakeColor(255, 255, 255), font);
        return Count(0, 0, 80, 40, IsWhite);
    };
    int regular = inkOf(1);
    EXPECT_EQ(inkOf(6), regular);
    EXPECT_GT(inkOf(7), regular + regular / 10);
}

TEST_F(FontTest, UnknownFacesAndMissingCharactersStillDraw) {
    // A face name is a value, never a pattern: ":" and "=" change nothing.
    int odd = KitCreateFontToHandle("No Such Face:weight=200", 24, 5, KIT_FONTTYPE_ANTIALIASING);
    ASSERT_GT(odd, 0);
    EXPECT_EQ(KitGetStringWidthToHandle("あ", odd), 24);
    // DejaVu Sans has no kana: the character comes from a Japanese face.
    int latin = KitCreateFontToHandle("DejaVu Sans", 24, 5, KIT_FONTTYPE_ANTIALIASING);
    ASSERT_GT(latin, 0);
    EXPECT_EQ(KitGetFontFaceName(latin), "DejaVu Sans");
    KitDrawStringToHandle(0, 0, "あ", KitMakeColor(255, 255, 255), latin);
    EXPECT_GT(Count(0, 0, 30, 30, IsWhite), 10);
    EXPECT_GT(KitGetStringWidthToHandle("あ", latin), 0);
}

TEST_F(FontTest, ScaledTextCoversTheScaledCell) {
    int font = KitCreateFontToHandle("MS Gothic", 16, 5, KIT_FONTTYPE_ANTIALIASING);
    ASSERT_GT(font, 0);
    ASSERT_EQ(KitDrawStringScaledToHandle(0.0f, 0.0f, 3.0, 3.0, "■", KitMakeColor(255, 255, 255), font), 0);
    // "■" fills most of its 16x16 cell; at rate 3 it reaches well past x 30 and y 30.
    EXPECT_GT(Count(30, 30, 40, 40, IsWhite), 50);
    EXPECT_EQ(Count(50, 0, 100, 60, IsInk), 0);
    // Rotated a quarter turn about the cell's top-left: the square moves left of x 0.
    KitClearDrawScreen();
    ASSERT_EQ(KitDrawStringRotatedToHandle(60.0f, 10.0f, 1.0, 1.0, 0.0, 0.0, M_PI / 2, "■",
                                           KitMakeColor(255, 255, 255), font),
              0);
    EXPECT_GT(Count(46, 12, 58, 24, IsWhite), 60);
    EXPECT_EQ(Count(61, 0, 80, 40, IsInk), 0);
}

TEST_F(FontTest, HandlesAndTheDefaultFont) {
    int a = KitCreateFontToHandle("MS Gothic", 12, 5, KIT_FONTTYPE_ANTIALIASING);
    int b = KitCreateFontToHandle("MS Gothic", 14, 5, KIT_FONTTYPE_ANTIALIASING);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_TRUE(KitIsFontHandleValid(a));
    EXPECT_EQ(KitDeleteFontToHandle(a), 0);
    EXPECT_FALSE(KitIsFontHandleValid(a));
    EXPECT_EQ(KitDeleteFontToHandle(a), -1);
    EXPECT_EQ(KitDrawStringToHandle(0, 0, "A", 0xFFFFFF, a), -1);
    KitDeleteAllFonts();
    EXPECT_FALSE(KitIsFontHandleValid(b));
    EXPECT_EQ(KitCountHandles(KitHandleKind::Font), 0);

    KitSetDefaultFontFace("MS Gothic");
    KitSetDefaultFontSize(20);
    EXPECT_EQ(KitGetStringWidth("ああ"), 40);
    KitSetDefaultFontSize(10);
    EXPECT_EQ(KitGetStringWidth("ああ"), 20);
    EXPECT_EQ(KitCountHandles(KitHandleKind::Font), 1) << "a changed setting replaces the default font";
    EXPECT_EQ(KitDrawFormatString(0, 0, KitMakeColor(255, 255, 255), "100%d"), 0);
    EXPECT_GT(Count(0, 0, 40, 12, IsInk), 0);
    KitDeleteAllFonts();
    EXPECT_EQ(KitGetStringWidth("A"), 5) << "the default font is made again";
}

TEST_F(FontTest, GameFontsRegisterFromMemory) {
    EXPECT_EQ(KitAddFontFromMemory("not a font", 10), 0);
    EXPECT_EQ(KitCountMemoryFonts(), 0);
    std::ifstream in("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf", std::ios::binary);
    ASSERT_TRUE(in) << "fonts-ipafont-gothic is not installed";
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(KitAddFontFromMemory(bytes.data(), bytes.size()), 1);
    bytes.assign(bytes.size(), 0);  // the kit keeps its own copy
    EXPECT_EQ(KitCountMemoryFonts(), 1);
    // Every family name of the file is known, the Japanese one too.
    EXPECT_TRUE(KitCheckFontFace("IPAPGothic"));
    EXPECT_TRUE(KitCheckFontFace("IPA Pゴシック"));
    int font = KitCreateFontToHandle("IPAPGothic", 24, 5, KIT_FONTTYPE_ANTIALIASING);
    ASSERT_GT(font, 0);
    const int width = KitGetStringWidthToHandle("あ", font);
    EXPECT_GT(width, 12);
    EXPECT_EQ(KitDrawStringToHandle(0, 0, "あ", KitMakeColor(255, 255, 255), font), 0);
    EXPECT_GT(Count(0, 0, 30, 30, IsWhite), 10);
    KitRemoveAllMemoryFonts();
    EXPECT_EQ(KitCountMemoryFonts(), 0);
    EXPECT_TRUE(KitIsFontHandleValid(font));
    EXPECT_EQ(KitGetStringWidthToHandle("あ", font), width);
}

// The installed Japanese Gothic faces draw a yen sign at U+005C. A backslash in
// the text is drawn as a backslash, in the face's own advance, for every type
// and size; the yen sign U+00A5 stays a yen sign; a font the game brings keeps
// its own glyph.
TEST_F(FontTest, ABackslashIsDrawnAsABackslash) {
    const KitColor white = KitMakeColor(255, 255, 255);
    // The ink of `text` drawn alone at (8, 8): its columns, and the mean column
    // of the lit pixels of its top and bottom quarters of rows.
    struct Shape {
        int left = 1000, right = -1;
        double top = 0, bottom = 0;
    };
    const auto shapeOf = [&](int font, const char* text) {
        KitClearDrawScreen();
        KitDrawStringToHandle(8, 8, text, white, font);
        std::vector<std::pair<double, int>> rows;  // per lit row: the sum of lit columns and their count
        Shape s;
        for (int y = 0; y < 100; ++y) {
            double sum = 0;
            int n = 0;
            for (int x = 0; x < 100; ++x)
                if (IsInk(KitGetScreenPixel(x, y))) {
                    sum += x;
                    ++n;
                    s.left = std::min(s.left, x);
                    s.right = std::max(s.right, x);
                }
            if (n > 0) rows.emplace_back(sum, n);
        }
        const size_t quarter = std::max<size_t>(1, rows.size() / 4);
        double topSum = 0, bottomSum = 0;
        int topN = 0, bottomN = 0;
        for (size_t i = 0; i < quarter && i < rows.size(); ++i) {
            topSum += rows[i].first;
            topN += rows[i].second;
            bottomSum += rows[rows.size() - 1 - i].first;
            bottomN += rows[rows.size() - 1 - i].second;
        }
        s.top = topN ? topSum / topN : -1;
        s.bottom = bottomN ? bottomSum / bottomN : -1;
        return s;
    };
    struct Case {
        const char* face;
        int type, size;
    };
    for (const Case c : {Case{"MS Gothic", KIT_FONTTYPE_ANTIALIASING, 22}, Case{"MS Gothic", KIT_FONTTYPE_NORMAL, 16},
                         Case{"MS Gothic", KIT_FONTTYPE_ANTIALIASING_EDGE, 32},
                         Case{"MS PGothic", KIT_FONTTYPE_ANTIALIASING, 22}, Case{"Meiryo", KIT_FONTTYPE_NORMAL, 12}}) {
        SCOPED_TRACE(testing::Message() << c.face << " type " << c.type << " size " << c.size);
        const int font = KitCreateFontToHandle(c.face, c.size, 5, c.type);
        ASSERT_GT(font, 0);
        const Shape backslash = shapeOf(font, "\\");
        ASSERT_GT(backslash.right, backslash.left);
        const double width = backslash.right - backslash.left + 1;
        EXPECT_GT(backslash.bottom - backslash.top, width / 3) << "from the top left down to the right";
        const Shape yen = shapeOf(font, "¥");
        EXPECT_LT(std::abs(yen.bottom - yen.top), (yen.right - yen.left + 1) / 4.0) << "a yen sign stands upright";
        // The face's own advance: text after a backslash stands where it stood.
        const int advance = KitGetStringWidthToHandle("\\", font);
        EXPECT_EQ(KitGetStringWidthToHandle("a\\b", font),
                  KitGetStringWidthToHandle("a", font) + advance + KitGetStringWidthToHandle("b", font));
        if (std::string(c.face) == "MS Gothic") {
            EXPECT_EQ(advance, c.size / 2);
        }
        EXPECT_GE(backslash.left, 8 - 1);
        EXPECT_LE(backslash.right, 8 + advance + 2 * KitGetFontEdgeSize(font));
    }
    // A game's own font draws what it holds at U+005C (here the same face's yen sign).
    std::ifstream in("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf", std::ios::binary);
    ASSERT_TRUE(in) << "fonts-ipafont-gothic is not installed";
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(KitAddFontFromMemory(bytes.data(), bytes.size()), 1);
    const int own = KitCreateFontToHandle("IPAPGothic", 22, 5, KIT_FONTTYPE_ANTIALIASING);
    ASSERT_GT(own, 0);
    const Shape kept = shapeOf(own, "\\");
    EXPECT_LT(std::abs(kept.bottom - kept.top), (kept.right - kept.left + 1) / 4.0);
}

// Characters that reach below the baseline keep their ink at the small sizes
// of the error box (11, and 22 bold when the box is scaled) and of the
// test-play views, for the face the error box asks for and for a plain one.
TEST_F(FontTest, UnderscoresAndDescendersDrawAtSmallSizes) {
    struct Case {
        const char* face;
        int size, thickness;
    };
    const auto lit = [](KitColor c) { return ((c >> 8) & 0xFF) >= 48; };
    for (const Case c : {Case{"Meiryo", 11, 5}, Case{"Meiryo", 22, 8}, Case{"Meiryo", 10, 5},
                         Case{"MS Gothic", 11, 5}, Case{"MS Gothic", 12, 5}, Case{"MS Gothic", 16, 5}}) {
        SCOPED_TRACE(testing::Message() << c.face << " " << c.size << " thickness " << c.thickness);
        KitSetDefaultFontFace(c.face);
        KitSetDefaultFontSize(c.size);
        KitSetDefaultFontType(KIT_FONTTYPE_ANTIALIASING);
        KitSetDefaultFontThickness(c.thickness);
        const KitColor white = KitMakeColor(255, 255, 255);
        // The lowest lit row of a text drawn alone at (10, 10); -1 when nothing is lit.
        const auto lowest = [&](const char* text) {
            KitClearDrawScreen();
            KitDrawString(10, 10, text, white);
            for (int y = 10 + 2 * c.size; y >= 0; --y)
                if (Count(0, y, 10 + 8 * c.size, y + 1, lit) > 0) return y;
            return -1;
        };
        const int a = lowest("a");
        ASSERT_GT(a, 10);
        // "_" is lit and lies below the bottom of "a"; "g", "y" and "|" reach below it too.
        for (const char* text : {"_", "g", "y", "|"}) EXPECT_GT(lowest(text), a) << text;
        // Between two letters the underscore is still drawn, in the cell it advances over.
        KitClearDrawScreen();
        KitDrawString(10, 10, "a_b", white);
        const int left = 10 + KitGetStringWidth("a"), right = 10 + KitGetStringWidth("a_");
        EXPECT_GT(Count(left, a + 1, right, 10 + 2 * c.size, lit), 0);
    }
}

TEST(FontText, CharBytesOfUtf8) {
    const std::string s = "Aé漢😀\xE3\x81";  // 1, 2, 3, 4 bytes, then a cut sequence
    struct Case {
        size_t pos;
        int bytes;
    };
    for (Case c : {Case{0, 1}, Case{1, 2}, Case{3, 3}, Case{6, 4}, Case{10, 1}, Case{11, 1}, Case{12, 0},
                   Case{100, 0}, Case{2, 1}})
        EXPECT_EQ(KitGetCharBytes(s, c.pos), c.bytes) << c.pos;
}

TEST(FontText, CallsBeforeStartUpFail) {
    EXPECT_EQ(KitCreateFontToHandle("MS Gothic", 16, 5, 0), -1);
    EXPECT_FALSE(KitIsFontHandleValid(1));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
