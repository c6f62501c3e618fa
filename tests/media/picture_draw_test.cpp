// Pictures on the back buffer: placement by anchor and zoom, each blend mode
// against hand-computed pixels, colour tints, rotation (old games' rule for
// top- and bottom-centred pictures included), four-corner pictures, shapes,
// text, the mask screen, the draw order of layer keys and the map scroll.
#include <cmath>

#include "base/screen.h"
#include "data/gamedat.h"
#include "data/xy_arrays.h"
#include "media/picture_host.h"
#include "picture_fixture.h"
#include "platform/kit_handles.h"

namespace ZELK_TEST_FILE {

using namespace pictest;

namespace {

TEST_F(PictureTest, AnchorAndZoomPlaceTheImageExactly) {
    Image("Picture/red.png", 100, 20, {255, 0, 0});
    // Anchor 1 (centre), width 100 at zoom 200 around (320, 240): 220..419.
    ShowImage(1, "Picture/red.png", 320, 240, 1, 200);
    Frame();
    EXPECT_TRUE(Near(At(220, 240), {255, 0, 0}));
    EXPECT_TRUE(Near(At(419, 240), {255, 0, 0}));
    EXPECT_TRUE(Near(At(219, 240), {0, 0, 0}));
    EXPECT_TRUE(Near(At(420, 240), {0, 0, 0}));
    EXPECT_TRUE(Near(At(320, 220), {255, 0, 0}));  // 40 high: 220..259
    EXPECT_TRUE(Near(At(320, 219), {0, 0, 0}));
    EXPECT_TRUE(Near(At(320, 260), {0, 0, 0}));
    // Anchors 0..6 put the anchor point at the same place of a 10 x 10 image.
    Image("Picture/dot.png", 10, 10, {0, 255, 0});
    struct Case {
        int anchor, left, top;
    };
    const Case cases[] = {{0, 50, 50}, {1, 45, 45}, {2, 50, 40}, {3, 40, 50}, {4, 40, 40}, {5, 45, 50}, {6, 45, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        ShowImage(2, "Picture/dot.png", 50, 50, c.anchor);
        Pictures().Find(2)->previousImageHandle = 0;
        Frame();
        EXPECT_TRUE(Near(At(c.left, c.top), {0, 255, 0}));
        EXPECT_TRUE(Near(At(c.left + 9, c.top + 9), {0, 255, 0}));
        EXPECT_TRUE(Near(At(c.left - 1, c.top), {0, 0, 0}));
        EXPECT_TRUE(Near(At(c.left, c.top + 10), {0, 0, 0}));
        ApplyPictureRangeEffect(2, 2, 0, 0, 0, 0, 0, 0);
        Pictures().Find(2)->Erase(0, 0, Game_Picture::kKeepColour);
        Pictures().UpdatePictures();
    }
}

TEST_F(PictureTest, EachBlendModeMatchesItsArithmetic) {
    Image("Picture/src.png", 8, 8, {200, 100, 50});
    const Rgb bg{100, 100, 100};
    struct Case {
        int blend, opacity;
        Rgb expected;
    };
    const Case cases[] = {
        {0, 255, {200, 100, 50}},   // alpha
        {0, 128, {150, 100, 75}},   // alpha at half opacity: bg + (src - bg) x 128 / 255
        {1, 255, {255, 200, 150}},  // add
        {1, 128, {200, 150, 125}},  // add weighted by the opacity
        {2, 255, {0, 0, 50}},       // subtract
        {3, 255, {78, 39, 20}},     // multiply
        {4, 255, {55, 155, 205}},   // inverted source, alpha-blended
        {5, 64, {200, 100, 50}},    // copy: the opacity does not count
        {9, 255, {200, 100, 50}},   // outside the table: the first row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << " opacity " << c.opacity);
        ShowImage(1, "Picture/src.png", 10, 10, 0, 100, 0, c.blend, c.opacity);
        Game_Picture& p = *Pictures().Find(1);
        p.blendMode = c.blend;  // 9 is out of the command's range; the record may still hold it
        p.remainingFrames = -1;
        p.opacityStart = p.opacityTarget;
        Frame(bg);
        EXPECT_TRUE(Near(At(12, 12), c.expected, 2));
        EXPECT_TRUE(Near(At(9, 12), bg, 0));
    }
}

TEST_F(PictureTest, ColourTintsDarkenThroughBrightnessAndBrightenByASecondPass) {
    Image("Picture/grey.png", 8, 8, {100, 100, 100});
    struct Case {
        int colour;
        Rgb expected;
    };
    const Case cases[] = {
        {200 * 65536 + 100 * 256 + 100, {200, 100, 100}},  // red +255: a second, additive pass
        {100 * 65536 + 0 * 256 + 100, {100, 0, 100}},      // green -255: brightness 0
        {0, {0, 0, 0}},                                    // all three -255
        {150 * 65536 + 50 * 256 + 100, {150, 50, 100}},    // +127 adds 100 x 127 / 255; -127 scales by 128 / 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        ShowImage(1, "Picture/grey.png", 10, 10, 0, 100, 0, 0, 255, c.colour);
        Game_Picture& p = *Pictures().Find(1);
        p.remainingFrames = -1;
        p.opacityStart = 255;
        p.colourStart = p.colourTarget;
        Frame();
        EXPECT_TRUE(Near(At(12, 12), c.expected, 2));
    }
}

TEST_F(PictureTest, RotationAndZoomFollowTheReferenceTransform) {
    Image("Picture/bar.png", 40, 10, {255, 255, 0});
    // Turned by 30 degrees and zoomed 150 % about its centre (200, 200).
    ShowImage(1, "Picture/bar.png", 200, 200, 1, 150, 300);
    Frame();
    const double a = 30.0 * 3.1415926535 / 180.0;
    auto mapped = [&](double u, double v) {  // image point (u, v) from its centre, in game pixels
        const double x = u * 1.5, y = v * 1.5;
        return std::pair<int, int>{static_cast<int>(std::lround(200 + x * std::cos(a) - y * std::sin(a))),
                                   static_cast<int>(std::lround(200 + x * std::sin(a) + y * std::cos(a)))};
    };
    for (auto [u, v] : {std::pair{0.0, 0.0}, {17.0, 3.0}, {-17.0, -3.0}, {10.0, -3.5}, {-18.0, 3.5}}) {
        const auto [x, y] = mapped(u, v);
        EXPECT_TRUE(Near(At(x, y), {255, 255, 0})) << u << "," << v;
    }
    for (auto [u, v] : {std::pair{22.0, 0.0}, {0.0, 7.0}, {-22.0, 0.0}, {0.0, -7.0}}) {
        const auto [x, y] = mapped(u, v);
        EXPECT_TRUE(Near(At(x, y), {0, 0, 0})) << u << "," << v;
    }
}

// Turned pictures are drawn about the centre of their rectangle; games made
// before data version 230 put the image centre of a top-centre (5) or
// bottom-centre (6) picture on the rectangle's top-right corner instead.
TEST_F(PictureTest, TurnedTopAndBottomCentredPicturesOfOldGamesTurnAboutTheTopRightCorner) {
    Image("Picture/bar.png", 20, 10, {250, 0, 0});
    struct Case {
        int anchor, version;
        int inX, inY, outX, outY;  // a pixel the image covers and one it does not
    } cases[] = {
        {5, 229, 115, 97, 95, 107},  // image centre (110, 100)
        {5, 230, 95, 107, 115, 97},  // rectangle 90..110 x 100..110
        {6, 229, 115, 88, 95, 97},   // image centre (110, 90)
        {6, 230, 95, 97, 115, 88},   // rectangle 90..110 x 90..100
        {1, 229, 95, 97, 115, 88},   // centred pictures turn about their centre in every version
        {1, 230, 95, 97, 115, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "anchor " << c.anchor << ", version " << c.version);
        GameDat().SetInt16(15, static_cast<int16_t>(c.version));
        ResetPictureLayer();
        ShowImage(1, "Picture/bar.png", 100, 100, c.anchor, 100, 1800);
        Frame();
        EXPECT_TRUE(Near(At(c.inX, c.inY), {250, 0, 0}));
        EXPECT_TRUE(Near(At(c.outX, c.outY), {0, 0, 0}));
    }
}

TEST_F(PictureTest, FourCornerPictureFillsItsQuad) {
    Image("Picture/quad.png", 16, 16, {0, 0, 255});
    const std::array<int32_t, 8> corners{100, 100, 200, 120, 90, 200, 210, 220};  // TL, TR, BL, BR
    ShowPictureRangeTransformed(1, 1, "Picture/quad.png", 1, 1, corners, 1, 255, 0, 0, Game_Picture::kKeep,
                                Game_Picture::kKeep, Game_Picture::kKeep, 0, 0x646464, 0, 0);
    Frame();
    EXPECT_TRUE(Near(At(150, 160), {0, 0, 255}));
    EXPECT_TRUE(Near(At(103, 104), {0, 0, 255}));
    EXPECT_TRUE(Near(At(205, 214), {0, 0, 255}));
    EXPECT_TRUE(Near(At(150, 105), {0, 0, 0}));   // above the top edge (100,100)-(200,120)
    EXPECT_TRUE(Near(At(95, 110), {0, 0, 0}));
    EXPECT_TRUE(Near(At(150, 225), {0, 0, 0}));
    EXPECT_EQ(Pictures().Find(1)->freeTransform, 1);
    EXPECT_EQ(Pictures().Find(1)->GetProperty(0), (100 + 200 + 90 + 210) / 4);
}

TEST_F(PictureTest, ShapesAreWhiteThroughTheirTint) {
    // A filled square in pure blue, an outline square, a line, a gradient.
    ShowPictureRange(1, 1, "<SQUARE>", 40, 30, 10, 10, 1, 255, 0, 0, 100, 100, 0, 0, 100, 0, 0, 1);
    ShowPictureRange(2, 2, "<SQUARE>FRAME", 40, 30, 100, 10, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1);
    ShowPictureRange(3, 3, "<GRADX-900-009>", 100, 10, 10, 100, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1);
    Frame();
    EXPECT_TRUE(Near(At(10, 10), {0, 0, 255}));
    EXPECT_TRUE(Near(At(49, 39), {0, 0, 255}));
    EXPECT_TRUE(Near(At(51, 41), {0, 0, 0}));
    EXPECT_TRUE(Near(At(100, 20), {255, 255, 255}));  // the frame's left edge
    EXPECT_TRUE(Near(At(120, 20), {0, 0, 0}));        // its hollow middle
    EXPECT_TRUE(Near(At(10, 105), {255, 0, 0}, 8));   // gradient from (9,0,0) x 29 ...
    EXPECT_TRUE(Near(At(109, 105), {0, 0, 255}, 8));  // ... to (0,0,9) x 29
    // An unknown shape name erases the picture.
    ShowPictureRange(4, 4, "<HEXAGON>", 10, 10, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1);
    EXPECT_EQ(Pictures().Find(4)->erased, 1);
    Frame();
    EXPECT_EQ(Pictures().Find(4), nullptr);
}

TEST_F(PictureTest, TextPictureDrawsItsTextAndMeasuresIt) {
    // Without a colour table in the system database the text colour is black:
    // drawn over white.
    ShowTextPictureRange(1, 1, "Hello pictures", 20, 20, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    for (int i = 0; i < 30; ++i) Frame({255, 255, 255});
    const Game_Picture& p = *Pictures().Find(1);
    EXPECT_EQ(p.isTextPicture, 1);
    EXPECT_GT(p.width, 40);
    EXPECT_GT(p.height, 8);
    int light = 0;
    for (int y = 20; y < 20 + p.height; ++y)
        for (int x = 20; x < 20 + p.width; ++x)
            if (At(x, y).r < 128) ++light;
    EXPECT_GT(light, 20);
    EXPECT_EQ(Pictures().GetPictureFileName(1), "Hello pictures");
}

TEST_F(PictureTest, MaskScreenHoldsBackOnlyMaskedPictures) {
    Image("Picture/red.png", 20, 20, {255, 0, 0});
    ShowImage(1, "Picture/red.png", 10, 10);
    ShowImage(2, "Picture/red.png", 50, 10);
    ApplyPictureRangeEffect(2, 2, 1001, 0, 0, 0, 0, 0);  // picture 2 through the mask
    FillMaskScreen(1);
    Frame();
    EXPECT_TRUE(Near(At(15, 15), {255, 0, 0}));
    EXPECT_TRUE(Near(At(55, 15), {0, 0, 0}));
    FillMaskScreen(0);
    Frame();
    EXPECT_TRUE(Near(At(55, 15), {255, 0, 0}));
    // The history after a fill holds exactly that fill.
    ASSERT_EQ(MaskHistory().entries.size(), 1u);
    EXPECT_EQ(MaskHistory().entries[0][0], Game_MaskHistory::kFillMarker);
    EXPECT_EQ(MaskHistory().entries[0][2], 0);
    // A file name leaving the game folder is refused and not recorded.
    DrawMaskImage(0, 0, 1, 0, "../../etc/passwd");
    EXPECT_EQ(MaskHistory().entries.size(), 1u);
}

TEST_F(PictureTest, LayerKeysReorderDrawingWithinABand) {
    Image("Picture/red.png", 20, 20, {255, 0, 0});
    Image("Picture/green.png", 20, 20, {0, 255, 0});
    ShowImage(1, "Picture/red.png", 10, 10);
    ShowImage(2, "Picture/green.png", 10, 10);
    Frame();
    EXPECT_TRUE(Near(At(15, 15), {0, 255, 0}));  // number order: 2 over 1
    ApplyPictureRangeEffect(1, 1, 28, 5, 0, 0, 0, 0);
    Frame();
    EXPECT_TRUE(Near(At(15, 15), {255, 0, 0}));  // key 5 after key 0
    EXPECT_EQ(Pictures().GetPictureAtPoint(15, 15, 1), 1);
    EXPECT_EQ(Pictures().GetPictureAtPoint(15, 15, 0), 2);
    EXPECT_EQ(Pictures().GetPictureAtPoint(15, 15, 2), -2000000000);
    // Keys are taken as given, however large: the higher key draws last.
    ApplyPictureRangeEffect(1, 1, 28, 200000000, 0, 0, 0, 0);
    ApplyPictureRangeEffect(2, 2, 28, 150000000, 0, 0, 0, 0);
    Frame();
    EXPECT_TRUE(Near(At(15, 15), {255, 0, 0}));
    EXPECT_EQ(Pictures().Find(1)->layerKey, 200000000);
    ApplyPictureRangeEffect(2, 2, 28, 2147483647, 0, 0, 0, 0);
    Frame();
    EXPECT_TRUE(Near(At(15, 15), {0, 255, 0}));
}

}  // namespace

namespace {

TEST_F(PictureTest, FiltersChangeOnlyTheFilteredPictureUntilRemoved) {
    Image("Picture/c.png", 10, 10, {200, 100, 50});
    ShowImage(1, "Picture/c.png", 0, 0);
    ShowImage(2, "Picture/c.png", 20, 0);
    Pictures().Find(1)->ApplyEffect(24, 0, 0, 0, 0, 0);  // invert
    Frame();
    EXPECT_TRUE(Near(At(5, 5), {55, 155, 205}, 1));
    EXPECT_TRUE(Near(At(25, 5), {200, 100, 50}, 1));  // the shared image is untouched
    // A copy of a filtered picture gets its own filtered image.
    CopyPictureRange(3, 3, 1, false);
    Pictures().Find(3)->Move(40, 0, 1, 255, 15, 0, 100, 100, 0, Game_Picture::kKeepColour, 0, 0);
    Pictures().Find(1)->ApplyEffect(27, 0, 0, 0, 0, 0);  // filters removed from picture 1
    Frame();
    EXPECT_TRUE(Near(At(5, 5), {200, 100, 50}, 1));
    EXPECT_TRUE(Near(At(45, 5), {55, 155, 205}, 1));
    // Filters are ignored on shapes and text pictures.
    ShowPictureRange(4, 4, "<SQUARE>", 5, 5, 60, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1);
    Pictures().Find(4)->ApplyEffect(24, 0, 0, 0, 0, 0);
    EXPECT_TRUE(Pictures().Find(4)->graphFilters.empty());
    // A frame shape (the file in nine cells, drawn 30 x 30) filtered and then
    // unfiltered has the nine cells of its image back, and no graph more.
    ShowPictureRange(5, 5, "Picture/c.png", 30, 30, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1);
    Frame();
    const std::vector<int32_t> cells = Pictures().Find(5)->dividedHandles;
    ASSERT_EQ(cells.size(), 9u);
    const int graphs = KitCountGraphHandles();
    Pictures().Find(5)->ApplyEffect(24, 0, 0, 0, 0, 0);
    Frame();
    EXPECT_TRUE(Near(At(101, 1), {55, 155, 205}, 1));
    Pictures().Find(5)->ApplyEffect(27, 0, 0, 0, 0, 0);
    Frame();
    EXPECT_TRUE(Near(At(101, 1), {200, 100, 50}, 1));
    EXPECT_EQ(Pictures().Find(5)->dividedHandles, cells);
    EXPECT_EQ(KitCountGraphHandles(), graphs);
}

TEST_F(PictureTest, EffectsMoveAndColourTheDrawnPicture) {
    Image("Picture/g.png", 10, 10, {100, 100, 100});
    struct Case {
        int type, p1, p2, p3, frames;
        int x, y;       // a pixel that must show the picture's colour after one frame
        Rgb colour;
    };
    const Case cases[] = {
        {2, 30, 20, 0, 0, 35, 25, {100, 100, 100}},     // shift, at once
        {0, 200, 0, 0, 10, 5, 5, {200, 100, 100}},      // flash red: +459 on red, added by the second pass (at most 255)
        {1, -200, 0, 0, 0, 5, 5, {0, 100, 100}},        // tone: red channel 0
        {12, 200, 100, 0, 0, 15, 5, {100, 100, 100}},   // extra zoom X 200 %
        {14, -255, 0, 0, 0, 5, 5, {0, 0, 0}},           // extra opacity -255: not drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ShowImage(1, "Picture/g.png", 0, 0);
        Pictures().Find(1)->ApplyEffect(25, 0, 0, 0, 0, 0);
        Pictures().Find(1)->ApplyEffect(c.type, c.p1, c.p2, c.p3, c.frames, 0);
        Frame();
        EXPECT_TRUE(Near(At(c.x, c.y), c.colour, 2));
    }
}

TEST_F(PictureTest, PicturesScrollingWithTheMapMoveAgainstTheScroll) {
    Image("Picture/s.png", 10, 10, {0, 255, 0});
    static int scrollX = 0;
    PictureHooks().mapScrollX = [] { return scrollX; };
    // Shown at (10, 20) while the map is scrolled by 128 quarter pixels: stored as 42.
    scrollX = 128;
    ShowPictureRange(1, 1, "Picture/s.png", 1, 1, 10, 20, 1, 255, 256, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    EXPECT_EQ(Pictures().Find(1)->xTarget, 42);
    Frame();
    EXPECT_TRUE(Near(At(10, 25), {0, 255, 0}));
    scrollX = 128 + 40;  // the map moves 10 pixels on: the picture 10 to the left
    Frame();
    EXPECT_TRUE(Near(At(0, 25), {0, 255, 0}));
    EXPECT_TRUE(Near(At(10, 25), {0, 0, 0}));
    EXPECT_EQ(Pictures().Find(1)->GetProperty(0), 0);
    // A text picture's origin is in screen pixels: at scale 2 a scroll of 6
    // quarter pixels moves it by trunc(6 x 2 / 4) = 3 screen pixels.
    struct ScaleTwo {
        ScaleTwo() { ScreenScale = 2; }
        ~ScaleTwo() { ScreenScale = 1; }
    } scale;
    scrollX = 6;
    ShowTextPictureRange(2, 2, "T", 10, 20, 1, 255, 256, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    EXPECT_EQ(Pictures().Find(2)->xTarget, 11);
    Frame();
    EXPECT_EQ(Pictures().Find(2)->textRenderer.originX, 2 * 11 - 3);
    EXPECT_EQ(Pictures().Find(2)->textRenderer.originY, 2 * 20);
    PictureHooks().mapScrollX = nullptr;
}

}  // namespace

TEST_F(PictureTest, XyArrayImagesShowTheArraysAndRefuseAbsurdSizesBeforeFillingThem) {
    // A 4 x 2 image: opaque, red rises along X, blue marks the second row,
    // green is 0 (no array in the numbered form, an empty one in the named).
    ResetLiveXyArrays();
    XyArray& alpha = LiveXyArrays().numberedArrays[1];
    XyArray& red = LiveXyArrays().numberedArrays[2];
    XyArray& blue = LiveXyArrays().namedArrays["blue"];
    alpha.assign(4, std::vector<int32_t>(2, 255));
    red.assign(4, std::vector<int32_t>(2));
    blue.assign(4, std::vector<int32_t>(2));
    for (int x = 0; x < 4; ++x) {
        red[static_cast<size_t>(x)] = {x * 60, x * 60};
        blue[static_cast<size_t>(x)] = {0, 200};
    }
    LiveXyArrays().namedArrays["alpha"] = alpha;
    LiveXyArrays().namedArrays["red"] = red;
    LiveXyArrays().namedArrays["green"] = XyArray(1);
    ShowImage(1, "<XY_IMAGE/A=1/R=2>", 100, 100, 0, 200);
    ShowImage(2, "<XYN_IMAGE/A=alpha/R=red/G=green/B=blue>", 300, 100);
    Frame();
    for (int x = 0; x < 4; ++x) {
        SCOPED_TRACE(x);
        // Zoom 200: each array cell covers 2 x 2 screen pixels.
        EXPECT_TRUE(Near(At(100 + 2 * x, 100), {x * 60, 0, 0}));
        EXPECT_TRUE(Near(At(101 + 2 * x, 103), {x * 60, 0, 0}));
        EXPECT_TRUE(Near(At(300 + x, 100), {x * 60, 0, 0}));
        EXPECT_TRUE(Near(At(300 + x, 101), {x * 60, 0, 200}));
    }
    EXPECT_TRUE(Near(At(100, 104), {0, 0, 0}));
    EXPECT_TRUE(Near(At(300, 102), {0, 0, 0}));
    EXPECT_EQ(ErrorLog(), "");
    // A size past the largest image makes nothing (reported), and the missing
    // channels are not filled to that size first (three channels of 16384 x
    // 16384 would take 3 GiB).
    ShowImage(3, "<XY_IMAGE/A=1/XSIZE=16384/YSIZE=16384>", 0, 0);
    Frame();
    if (const Game_Picture* p = Pictures().Find(3)) {
        EXPECT_LE(p->xyRed.size(), 4u);
    }
    EXPECT_NE(ErrorLog().find("XSIZE=16384"), std::string::npos) << ErrorLog();
    ResetLiveXyArrays();
}

}  // namespace ZELK_TEST_FILE
