// The renderer's line spacing (by the game's spacing mode, its setting bytes
// and the \space code) and the alignment of short lines against the widest
// line (<L>, <C>, <R>), measured and drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/gamedat.h"
#include "platform/kit_graph.h"
#include "text/expand.h"
#include "text/text_renderer.h"
#include "text_fixture.h"

namespace ZELK_TEST_FILE {

namespace {

using text_test::TextTest;

class LayoutTest : public TextTest {};

TEST_F(LayoutTest, LineSpacingFollowsTheSpacingModeTheSettingAndTheCode) {
    Data_GameDat& gd = GameDat();
    // mode: setting byte 35; tile: setting byte 0; setting: byte 11 (system
    // value 158, the spacing of messages); the gap added below line 0.
    struct Case {
        const char* text;
        int mode, tile, setting, gap;
    } cases[] = {
        {"A\nB", 1, 32, 6, 6},
        {"A\nB", 1, 32, 0, 0},
        {"A\\space[10]\nB", 1, 32, 6, 10},
        {"A\\space[-3]\nB", 1, 32, 6, -3},
        // Mode 0 scales by min(tile size, 32) / 32.
        {"A\nB", 0, 16, 6, 3},
        {"A\nB", 0, 48, 6, 6},
        {"A\\space[10]\nB", 0, 16, 6, 5},
        {"A\\space[10]\nB", 0, 32, 6, 10},
        // A negative mode adds nothing.
        {"A\\space[10]\nB", -1, 32, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " mode " << c.mode << " tile " << c.tile << " setting "
                                        << c.setting);
        gd.SetByte(35, static_cast<uint8_t>(c.mode));
        gd.SetByte(0, static_cast<uint8_t>(c.tile));
        gd.SetByte(11, static_cast<uint8_t>(c.setting));
        Game_TextRenderer r;
        r.SourceText = ExpandSpecialCharacters(c.text, -1, -1, -1);
        int w = 0, h = 0;
        r.MeasureText(w, h);
        ASSERT_EQ(r.LineTops.size(), 2u);
        EXPECT_EQ(r.LineTops[0], 0);
        EXPECT_EQ(r.LineTops[1], r.FontSize + c.gap);
        EXPECT_EQ(h, r.LineTops[1] + r.LineHeights[1]);
    }
}

TEST_F(LayoutTest, ShortLinesAlignAgainstTheWidestLine) {
    const int screen = KitMakeScreenGraph(320, 200, 0);
    ASSERT_NE(screen, -1);
    struct Span {
        int minX = 10000, maxX = -1;
    };
    // The dark columns of each of the two lines, drawn black on white.
    auto draw = [&](const std::string& text, double rate) {
        KitSetDrawTarget(screen);
        KitDrawBox(0, 0, 320, 200, KitMakeColor(255, 255, 255), 1);
        Game_TextRenderer r;
        r.ColoursDirty = 0;  // no colour table: the text draws black
        r.SourceText = ExpandSpecialCharacters(text, -1, -1, -1);
        r.OriginX = 10;
        r.OriginY = 10;
        int w = 0, h = 0;
        r.MeasureText(w, h);
        r.Progress = 1000;
        r.Draw(rate, rate, true, 0.0);
        std::vector<Span> lines(2);
        const int split = 10 + static_cast<int>(r.LineTops[1] * rate);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                if (((KitGetScreenPixel(x, y) >> 16) & 255) < 128) {
                    Span& s = lines[y < split ? 0 : 1];
                    s.minX = std::min(s.minX, x);
                    s.maxX = std::max(s.maxX, x);
                }
        return lines;
    };
    for (double rate : {1.0, 2.0}) {
        SCOPED_TRACE(rate);
        const std::vector<Span> left = draw("<L>WWWW\nW", rate);
        const std::vector<Span> centre = draw("<C>WWWW\nW", rate);
        const std::vector<Span> right = draw("<R>WWWW\nW", rate);
        ASSERT_GE(left[1].maxX, 0);
        // The widest line stays where it is.
        EXPECT_EQ(centre[0].minX, left[0].minX);
        EXPECT_EQ(right[0].minX, left[0].minX);
        EXPECT_EQ(left[1].minX, left[0].minX);
        // Centred: half the difference; right-aligned: all of it.
        EXPECT_NEAR(centre[1].minX + centre[1].maxX, centre[0].minX + centre[0].maxX, 2 * rate);
        EXPECT_EQ(right[1].maxX, right[0].maxX);
        EXPECT_GT(centre[1].minX, left[1].minX);
        EXPECT_GT(right[1].minX, centre[1].minX);
    }
    KitSetDrawTarget(kKitBackBuffer);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
