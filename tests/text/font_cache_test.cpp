// The font cache: one kit font per (slot, outline, smoothing index, size),
// reused by later requests and by every pass of the renderer; dropped above
// 100 creations, on a change of the font thickness and by the face choice;
// the font style and the language's fallback face of the game settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/errors.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "platform/kit_font.h"
#include "text/font_cache.h"
#include "text/text_renderer.h"
#include "text_fixture.h"

namespace ZELK_TEST_FILE {

namespace {

using text_test::TextTest;

class FontCacheTest : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        ChooseFontFace();
    }
    static int Entry(int slot, int edge, int index, int size) {
        const std::vector<int>& v = FontCache().FontHandles[slot * 20 + edge * 2 + index];
        return static_cast<size_t>(size) < v.size() ? v[static_cast<size_t>(size)] : 0;
    }
};

TEST_F(FontCacheTest, RequestsFillTheirOwnEntryAndAreReused) {
    Game_FontCache& fc = FontCache();
    fc.SmoothingDefault = 0;
    // smoothing 0 and 1 name their index; any other value takes SmoothingDefault.
    struct Case {
        int slot, size, edge, smoothing, index;
    } cases[] = {
        {0, 16, 0, 0, 0}, {0, 16, 0, 1, 1}, {0, 16, 0, -1, 0}, {1, 20, 3, 1, 1}, {4, 12, 9, 7, 0}, {3, 24, 2, 0, 0},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " size " << c.size << " edge " << c.edge
                                        << " smoothing " << c.smoothing);
        const int before = fc.FontsMade;
        const int h = fc.GetFontHandle(c.slot, c.size, 5, c.edge, c.smoothing);
        ASSERT_GT(h, 0);
        EXPECT_TRUE(KitIsFontHandleValid(h));
        EXPECT_EQ(Entry(c.slot, c.edge, c.index, c.size), h);
        EXPECT_EQ(KitGetFontSize(h), c.size);
        EXPECT_EQ(KitGetFontEdgeSize(h), c.edge);
        // A fresh request makes a font, unless an earlier case shares its entry.
        made += fc.FontsMade - before;
        const int afterFirst = fc.FontsMade;
        // The same request again: the same handle, nothing made.
        EXPECT_EQ(fc.GetFontHandle(c.slot, c.size, 5, c.edge, c.smoothing), h);
        EXPECT_EQ(fc.FontsMade, afterFirst);
    }
    // smoothing -1 with SmoothingDefault 0 shares the entry of smoothing 0.
    EXPECT_EQ(made, 5);
    EXPECT_EQ(fc.FontsMade, 5);
}

TEST_F(FontCacheTest, TheRendererReusesItsFontsFromPassToPass) {
    Game_TextRenderer r;
    r.SourceText = "Abc \\f[20]def \\E\\f[30]ghi";
    r.ShowAll = 1;
    r.ResetLayout();
    int w = 0, h = 0;
    r.MeasureText(w, h);
    r.Draw(1.0, 1.0, true, 0.0);
    const int made = FontCache().FontsMade;
    EXPECT_GT(made, 0);
    for (int pass = 0; pass < 5; ++pass) r.Draw(1.0, 1.0, true, 0.0);
    Game_TextRenderer again;
    again.SourceText = r.SourceText;
    again.ShowAll = 1;
    again.ResetLayout();
    again.Draw(1.0, 1.0, true, 0.0);
    EXPECT_EQ(FontCache().FontsMade, made);
}

TEST_F(FontCacheTest, MoreThanAHundredFontsDropEveryFontFirst) {
    Game_FontCache& fc = FontCache();
    const int first = fc.GetFontHandle(0, 8, 5, 0, 1);
    for (int size = 9; size < 9 + 100; ++size) fc.GetFontHandle(0, size, 5, 0, 1);
    ASSERT_EQ(fc.FontsMade, 101);
    EXPECT_TRUE(KitIsFontHandleValid(first));
    // The next request finds more than 100 made: everything goes, then its own is made.
    const int next = fc.GetFontHandle(1, 10, 5, 0, 1);
    EXPECT_GT(next, 0);
    EXPECT_EQ(fc.FontsMade, 1);
    EXPECT_FALSE(KitIsFontHandleValid(first));
    EXPECT_EQ(Entry(0, 0, 1, 8), 0);
    EXPECT_EQ(Entry(1, 0, 1, 10), next);
    // A dropped entry is made again on demand.
    EXPECT_GT(fc.GetFontHandle(0, 8, 5, 0, 1), 0);
    EXPECT_EQ(fc.FontsMade, 2);
}

TEST_F(FontCacheTest, ANewFontThicknessDropsTheFonts) {
    Game_FontCache& fc = FontCache();
    Game_Variables& v = LiveVariables();
    struct Case {
        int value;
        bool dropped;
    } cases[] = {{v.GetSystemVariable(125), false}, {3, true}, {3, false}, {0, true} /* clamped to 1 */, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const int h = fc.GetFontHandle(0, 16, v.GetSystemVariable(125), 0, 1);
        ASSERT_GT(h, 0);
        v.SetSystemVariable(125, c.value);
        EXPECT_EQ(KitIsFontHandleValid(h), !c.dropped);
        EXPECT_EQ(Entry(0, 0, 1, 16) == 0, c.dropped);
    }
}

TEST_F(FontCacheTest, FontStyleAndFallbackFaceComeFromTheGameSettings) {
    Game_FontCache& fc = FontCache();
    Data_GameDat& gd = GameDat();
    // Setting byte 14: the types, the smoothing default and the resolution.
    struct Style {
        int byte14, normalType, edgeType, smoothingDefault, resolution;
    } styles[] = {{0, 34, 35, 1, 100}, {1, 0, 1, 0, 100}, {2, 0, 1, 0, 200}, {3, 0, 1, 0, 100}};
    for (const Style& s : styles) {
        SCOPED_TRACE(s.byte14);
        gd.SetByte(14, static_cast<uint8_t>(s.byte14));
        const int h = fc.GetFontHandle(0, 16, 5, 0, 1);
        ChooseFontFace();
        EXPECT_FALSE(KitIsFontHandleValid(h));
        EXPECT_EQ(fc.NormalType, s.normalType);
        EXPECT_EQ(fc.EdgeType, s.edgeType);
        EXPECT_EQ(fc.SmoothingDefault, s.smoothingDefault);  // styles 2 and 3 keep the previous one
        EXPECT_EQ(fc.ResolutionPercent, s.resolution);
    }
    // Setting byte 17: the language's list of faces, its last face when none is there.
    struct Language {
        int byte17;
        std::vector<std::string> faces;
    } languages[] = {
        {0, {"Yu Gothic UI", "Meiryo", "MS Gothic"}},
        {2, {"Malgun Gothic", "Batang", "Gulim"}},
        {5, {"Tahoma", "Segoe UI", "Times New Roman", "MS Serif", "System", "Arial"}},
        {7, {"Segoe UI", "Times New Roman", "MS Serif", "Arial"}},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.byte17);
        gd.SetByte(17, static_cast<uint8_t>(l.byte17));
        ChooseFontFace();
        EXPECT_NE(std::find(l.faces.begin(), l.faces.end(), fc.FallbackFace), l.faces.end()) << fc.FallbackFace;
        for (const std::string& face : fc.SlotFaces) EXPECT_EQ(face, fc.FallbackFace);
    }
    // Languages 8-99 keep the face chosen before.
    const std::string before = fc.FallbackFace;
    gd.SetByte(17, 9);
    ChooseFontFace();
    EXPECT_EQ(fc.FallbackFace, before);
}

// The test-play notice about a four-digit icon name below 1000 is given once
// per start. A load of the icons where boxes cannot show (a load waiting for
// its rebuild, start-up) holds it until boxes show; a notice dropped with the
// game left behind (F12 asked for the start phase) is not used up.
TEST_F(FontCacheTest, TheIconNameNoticeIsGivenOncePerStartWheneverItIsMade) {
    std::filesystem::create_directories(dir / "Data" / "SystemFile" / "Icon");
    std::ofstream(dir / "Data" / "SystemFile" / "Icon" / "icon0005.png") << "x";
    TestPlayMode = 1;
    Game_RunState& rs = RunState();
    rs.runState = RUN_STATE_START;
    rs.rebuildRequested = 1;
    LoadFontsAndIcons();
    EXPECT_EQ(HeldReportCount(), 0u);
    rs.runState = RUN_STATE_RUNNING;
    LoadFontsAndIcons();
    EXPECT_EQ(ErrorCount(), 0);
    rs.rebuildRequested = 0;
    MakeHeldReports();
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find("\"icon0005.png\" cannot be used as an icon file"), std::string::npos) << ErrorLog();
    // Given: neither a load that shows boxes nor start-up gives it again.
    LoadFontsAndIcons();
    rs.runState = RUN_STATE_START;
    {
        const ReportsHeldHere held;
        LoadFontsAndIcons();
    }
    EXPECT_EQ(HeldReportCount(), 0u);
    EXPECT_EQ(ErrorCount(), 1);
    rs.runState = RUN_STATE_RUNNING;
    TestPlayMode = 0;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
