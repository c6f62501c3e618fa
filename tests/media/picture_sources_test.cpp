// Picture sources that own or share images: moved and copied filtered
// pictures, filters on pictures whose show failed, copies of XY-array
// pictures and XY pictures shown again or saved while erased, cut pictures
// across a save and load and in the four-corner show, screenshots and map
// screenshots (a filter waiting for the first draw of one), splits let go of
// in any order of the frame's shows, failed delayed shows, and the
// typing-finished property of text pictures.
#include <array>
#include <functional>
#include <memory>

#include "base/format.h"
#include "catalogue/catalogue.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/save_blocks.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/xy_arrays.h"
#include "media/picture_host.h"
#include "picture_fixture.h"
#include "platform/kit_handles.h"
#include "text/expand.h"

namespace ZELK_TEST_FILE {

using namespace pictest;

namespace {

void MoveTo(int number, int x, int y) {
    Pictures().Find(number)->Move(x, y, 1, 255, 15, 0, 100, 100, 0, Game_Picture::kKeepColour, 0, 0);
}

TEST_F(PictureTest, MovedAndCopiedFilteredPicturesDrawTheirFilteredImage) {
    Image("Picture/c.png", 10, 10, {200, 100, 50});
    const Rgb inverted{55, 155, 205};
    // Moved to one number, moved to a range, copied to a range.
    struct Case {
        int source, first, last;
        bool move;
    } cases[] = {{1, 2, 2, true}, {10, 11, 12, true}, {20, 21, 22, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ResetPictureLayer();
        ShowImage(c.source, "Picture/c.png", 0, 0);
        Pictures().Find(c.source)->ApplyEffect(24, 0, 0, 0, 0, 0);  // invert
        Frame();
        CopyPictureRange(c.first, c.last, c.source, c.move);
        EXPECT_EQ(Pictures().Find(c.source) != nullptr, !c.move);
        for (int n = c.first; n <= c.last; ++n) MoveTo(n, 20 * (n - c.first + 1), 0);
        if (!c.move) Pictures().Find(c.source)->ApplyEffect(27, 0, 0, 0, 0, 0);  // source unfiltered
        Frame();
        for (int n = c.first; n <= c.last; ++n) {
            SCOPED_TRACE(n);
            const Game_Picture* p = Pictures().Find(n);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->graphFilters.size(), 1u);
            EXPECT_TRUE(Near(At(20 * (n - c.first + 1) + 5, 5), inverted));
        }
        EXPECT_TRUE(Near(At(5, 5), c.move ? Rgb{0, 0, 0} : Rgb{200, 100, 50}));
    }
}

// A picture given a filter every frame (a hue turning, a blur now and then)
// copied or moved: each copy draws what the source drew, and the copy applies
// no filter (the source's filtered pixels are taken, not its list replayed).
TEST_F(PictureTest, CopiesOfAPictureFilteredEveryFrameTakeItsFilteredPixels) {
    constexpr int kW = 40, kH = 10;
    std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4, 255);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* px = &rgba[static_cast<size_t>(y * kW + x) * 4];
            px[0] = static_cast<uint8_t>(6 * x);
            px[1] = static_cast<uint8_t>(20 * y);
            px[2] = static_cast<uint8_t>(250 - 5 * x);
        }
    ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "g.png").string(),
                                           gamewriter::EncodePng(kW, kH, rgba)));
    struct Case {
        const char* what;
        int splitX;
        int first, last;
        bool move;
    } cases[] = {
        {"copied to two numbers", 1, 2, 3, false},
        {"copied, split in two", 2, 2, 2, false},
        {"copied over its own number and the next", 1, 1, 2, false},
        {"moved", 1, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPictureLayer();
        ShowPictureRange(1, 1, "Picture/g.png", c.splitX, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
        for (int k = 0; k < 120; ++k) {
            Pictures().Find(1)->ApplyEffect(21, 7, 0, 0, 0, 0);  // the hue turns
            if (k % 40 == 0) Pictures().Find(1)->ApplyEffect(23, 2, 0, 0, 0, 0);
            Frame();
        }
        const int w = kW / c.splitX;
        std::vector<Rgb> seen;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < w; ++x) seen.push_back(At(x, y));
        const uint64_t filtersBefore = KitGraphFiltersApplied();
        CopyPictureRange(c.first, c.last, 1, c.move);
        EXPECT_EQ(KitGraphFiltersApplied(), filtersBefore);
        for (int n = c.first; n <= c.last; ++n) MoveTo(n, 50 * n, 20);
        Frame();
        for (int n = c.first; n <= c.last; ++n) {
            SCOPED_TRACE(n);
            ASSERT_NE(Pictures().Find(n), nullptr);
            EXPECT_EQ(Pictures().Find(n)->graphFilters.size(), 123u);
            size_t differ = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < w; ++x) differ += !Near(At(50 * n + x, 20 + y), seen[static_cast<size_t>(y * w + x)], 0);
            EXPECT_EQ(differ, 0u);
        }
        if (c.move || c.first > 1) {
            EXPECT_EQ(Pictures().Find(1) != nullptr, !c.move);
        }
    }
}

// Every picture name the path guard refuses gets the box of a name that
// leaves the game folder, shown or loaded from a save: a leading "../../", a
// ".." inside the name that climbs above the folder, a link that leads out. A
// name that stays inside the folder and names no file is reported missing.
TEST_F(PictureTest, EveryNameThatLeavesTheGameFolderGetsOneWordingShownOrLoaded) {
    Image("Picture/a.png", 4, 4, {10, 20, 30});
    std::error_code ec;
    std::filesystem::create_directory_symlink(std::filesystem::temp_directory_path(), dir / "Data" / "Picture" / "out",
                                              ec);
    ASSERT_FALSE(ec) << ec.message();
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {
        {"../../outside.png", true},
        {"Picture/../../../outside.png", true},
        {"Picture/../../Data/../../outside.png", true},
        {"Picture/out/outside.png", true},
        {"Picture/missing.png", false},
        {"Picture/../../missing.png", false},  // the game folder's own
    };
    const std::string refusal = Translate("上位フォルダ(../)のファイルにはアクセスできません。");
    for (const Case& c : cases) {
        for (const bool loaded : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (loaded ? ", loaded" : ", shown"));
            ResetPictureLayer();
            std::filesystem::remove(dir / "Game_ErrorLog.txt");
            if (loaded) {
                ShowImage(1, "Picture/a.png", 0, 0);
                Frame();
                Pictures().Find(1)->fileName = c.name;  // as the save says
                SaveAndLoad();
            } else {
                ShowImage(1, c.name, 0, 0);
            }
            Frame();
            const std::string log = ErrorLog();
            EXPECT_EQ(log.find(refusal) != std::string::npos, c.refused) << log;
            EXPECT_EQ(log.find(TranslateFormat("%s が見つかりません", {std::string(c.name)})) != std::string::npos,
                      !c.refused)
                << log;
            EXPECT_TRUE(Near(At(1, 1), {0, 0, 0}));
        }
    }
}

// A show that fails leaves the picture erased; a filter given to it before
// the update removes it still makes a filtered copy, which goes with the
// picture.
TEST_F(PictureTest, AFilterOnAPictureWhoseShowFailedGoesWithThePicture) {
    Image("Picture/c.png", 10, 10, {200, 100, 50});
    const int before = KitCountGraphHandles();
    for (int round = 0; round < 20; ++round) {
        ShowImage(1, "Picture/c.png", 0, 0);
        Frame();
        ShowImage(1, "Picture/missing.png", 0, 0);
        ASSERT_NE(Pictures().Find(1), nullptr);
        EXPECT_EQ(Pictures().Find(1)->erased, 1);
        Pictures().Find(1)->ApplyEffect(23, 2, 0, 0, 0, 0);  // blur
        Frame();
        EXPECT_EQ(Pictures().Find(1), nullptr);
    }
    EXPECT_EQ(KitCountGraphHandles(), before);
}

// A picture whose map screenshot is loaded before the frame's capture (a hit
// test in the frame it is shown) shares the image the other map-screenshot
// pictures draw; it never deletes their cells under them.
TEST_F(PictureTest, AMapScreenshotLoadedBeforeTheCaptureLeavesOtherPicturesTheirImage) {
    Draw({0, 0, 200});
    ASSERT_EQ(LiveGameState().CaptureScreen(1), 1);  // the map scene: blue
    // Both pictures show the screenshot at a tenth of its size.
    ShowImage(10, "<MAP_SCREENSHOT>", 0, 0, 0, 10);
    Frame();  // picture 10 loads the capture when it is drawn
    ASSERT_NE(Pictures().Find(10), nullptr);
    EXPECT_TRUE(Near(At(5, 5), {0, 0, 200}));
    // A later frame: picture 11 is shown and hit-tested before any capture.
    for (CaptureSlot& slot : LiveGameState().captures) slot.capturedThisFrame = 0;
    ShowImage(11, "<MAP_SCREENSHOT>", 300, 300, 0, 10);
    EXPECT_TRUE(Pictures().Find(11)->ContainsPoint(305, 305));
    const Game_Picture& first = *Pictures().Find(10);
    ASSERT_FALSE(first.dividedHandles.empty());
    EXPECT_EQ(KitGetGraphSize(first.dividedHandles[0], nullptr, nullptr), 0);
    Frame();
    EXPECT_TRUE(Near(At(5, 5), {0, 0, 200}));
    EXPECT_TRUE(Near(At(305, 305), {0, 0, 200}));
    EXPECT_EQ(PictureImageCacheNames(), std::vector<std::string>{"<MAP_SCREENSHOT>"});
}

// A filter given to a map screenshot before its first draw waits for the
// capture. Filters removed, or the picture shown with a file, before that
// draw take the waiting filter with them: it is never applied, stays in no
// record, and does not come back from a load.
TEST_F(PictureTest, AFilterWaitingForAMapScreenshotGoesWhenFiltersAreRemovedOrTheImageChanges) {
    Image("Picture/red.png", 20, 20, {250, 0, 0});
    const struct {
        const char* what;
        bool showFile, removeFilters;
        Rgb seen;
    } cases[] = {
        {"filters removed", false, true, {0, 0, 200}},
        {"shown with a file", true, false, {250, 0, 0}},
        {"shown with a file, then filters removed", true, true, {250, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPictureLayer();
        Draw({0, 0, 200});
        CaptureSlot& slot = LiveGameState().captures[0];
        slot.requested = 1;
        slot.capturedThisFrame = 0;
        ASSERT_EQ(LiveGameState().CaptureScreen(1), 1);  // the map scene: blue
        ShowImage(1, "<MAP_SCREENSHOT>", 10, 10, 0, 10);
        Pictures().Find(1)->ApplyEffect(24, 0, 0, 0, 0, 0);  // invert, waiting for the draw
        ASSERT_EQ(Pictures().Find(1)->pendingFilters.size(), 1u);
        if (c.showFile) ShowImage(1, "Picture/red.png", 10, 10);
        if (c.removeFilters) Pictures().Find(1)->ApplyEffect(27, 0, 0, 0, 0, 0);
        Frame();
        EXPECT_TRUE(Near(At(15, 15), c.seen));
        EXPECT_TRUE(Pictures().Find(1)->graphFilters.empty());
        if (!c.showFile) continue;  // a map screenshot does not outlive a load
        SaveAndLoad();
        Frame();
        EXPECT_TRUE(Near(At(15, 15), c.seen));
    }
}

// One file shown again and again with a new division count: a split that no
// picture shows any more is let go of, so the cache holds the splits the
// pictures show and no more, and the sprite limit is never reached.
TEST_F(PictureTest, ASplitNoPictureShowsAnyMoreIsReleased) {
    Image("Picture/big.png", 640, 480, {0, 120, 0});
    ShowPictureRange(2, 2, "Picture/big.png", 2, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    for (int split = 1; split <= 300; ++split) {
        ShowPictureRange(1, 1, "Picture/big.png", split, 1, 400, 400, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0,
                         0);
        Frame();
        ASSERT_LE(PictureImageCacheSize(), 2) << split;
    }
    EXPECT_EQ(PictureImageCacheSize(), 2);
    EXPECT_EQ(ErrorLog(), "");
    EXPECT_TRUE(Near(At(5, 5), {0, 120, 0}));     // picture 2, split 2 x 1
    EXPECT_TRUE(Near(At(400, 400), {0, 120, 0}));  // picture 1, split 300 x 1
    EXPECT_TRUE(Near(At(403, 400), {0, 0, 0}));
    // Both go with the last picture that shows the file.
    Pictures().Find(1)->Erase(0, 0, 0);
    Frame();
    EXPECT_EQ(PictureImageCacheSize(), 1);
    Pictures().Find(2)->Erase(0, 0, 0);
    Frame();
    EXPECT_EQ(PictureImageCacheSize(), 0);
}

// Pictures that divide one file each their own way (1 .. 60 cells across)
// hold one decoded copy of it, shown and after a load, and each draws its
// first cell as before: the columns of the file up to its cell's width. The
// pictures go on drawing when the first picture that loaded the file is erased.
TEST_F(PictureTest, PicturesDividingOneFileEachTheirOwnWayHoldOneDecodedCopy) {
    constexpr int kW = 600, kH = 6, kPictures = 60;
    std::vector<uint8_t> rgba(static_cast<size_t>(kW) * kH * 4, 255);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* px = &rgba[static_cast<size_t>(y * kW + x) * 4];
            px[0] = static_cast<uint8_t>(40 + x % 200);
            px[1] = static_cast<uint8_t>(20 + x / 4);
            px[2] = 90;
        }
    ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "strip.png").string(),
                                           gamewriter::EncodePng(kW, kH, rgba)));
    const int64_t oneCopy = int64_t{kW} * kH * 4;
    auto expectEachFirstCell = [&](int firstShown) {
        for (int n = firstShown; n <= kPictures; ++n) {
            SCOPED_TRACE(n);
            const int y = 7 * (n - 1) + 2, cell = kW / n;
            for (int x : {0, cell / 2, cell - 1})
                EXPECT_TRUE(Near(At(x, y), {40 + x % 200, 20 + x / 4, 90})) << x;
            if (cell < kW) {
                EXPECT_TRUE(Near(At(cell, y), {0, 0, 0}));
            }
        }
    };
    for (int n = 1; n <= kPictures; ++n)
        ShowPictureRange(n, n, "Picture/strip.png", n, 1, 0, 7 * (n - 1), 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0,
                         0, 0);
    Frame();
    EXPECT_EQ(PictureImageCacheSize(), kPictures);
    EXPECT_EQ(PictureImageCachePixelBytes(), oneCopy);
    expectEachFirstCell(1);
    SaveAndLoad();
    Frame();
    EXPECT_EQ(PictureImageCacheSize(), kPictures);
    EXPECT_EQ(PictureImageCachePixelBytes(), oneCopy);
    expectEachFirstCell(1);
    Pictures().Find(1)->Erase(0, 0, 0);
    Frame();
    EXPECT_EQ(PictureImageCacheSize(), kPictures - 1);
    EXPECT_EQ(PictureImageCachePixelBytes(), oneCopy);
    expectEachFirstCell(2);
    EXPECT_EQ(ErrorLog(), "");
}

// A file the game rewrites after a picture showed it: a picture that then
// shows it with another division count draws the file as it is now, whether
// or not a picture still shows the old one (a split shares the pixels of
// another only when the file is the one they were decoded from). The new
// file is larger, or as large and only newer.
TEST_F(PictureTest, ASplitOfARewrittenFileShowsTheNewFile) {
    struct Case {
        const char* what;
        bool firstStays;
        int newSide;
    };
    const Case cases[] = {
        {"picture 1 stays, a larger file", true, 16},
        {"picture 1 stays, a file as large", true, 8},
        {"picture 1 erased, a larger file", false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPictureLayer();
        Frame();
        Image("Picture/x.png", 8, 8, {200, 0, 0});
        ShowImage(1, "Picture/x.png", 100, 100);
        Frame();
        ASSERT_TRUE(Near(At(104, 104), {200, 0, 0}));
        if (!c.firstStays) {
            Pictures().Find(1)->Erase(0, 0, 0);
            Frame();
        }
        Image("Picture/x.png", c.newSide, c.newSide, {0, 0, 200});
        ShowPictureRange(2, 2, "Picture/x.png", 2, 2, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
        Frame();
        const int cell = c.newSide / 2;
        EXPECT_TRUE(Near(At(0, 0), {0, 0, 200}));
        EXPECT_TRUE(Near(At(cell - 1, cell - 1), {0, 0, 200}));
        EXPECT_TRUE(Near(At(cell, cell), {0, 0, 0}));
        EXPECT_EQ(ErrorLog(), "");
    }
}

// Picture 1 shows a file with a new division count every frame while the
// frame does more with the same file: another picture shows it (split 2 x 1)
// before or after the change, at once or as a show queued for the update;
// picture 1 is erased, fails a show or is copied over after its change. In
// every order the split no picture draws from goes in that frame's release
// pass: the cache holds the entries the pictures draw from, no more.
TEST_F(PictureTest, ASplitNoPictureShowsIsReleasedWhateverOrderTheFrameShowsTheFileIn) {
    Image("Picture/big.png", 48, 24, {0, 120, 0});
    Image("Picture/other.png", 8, 8, {0, 0, 200});
    auto show = [](int number, const char* name, int split, int x, int delay = 0) {
        ShowPictureRange(number, number, name, split, 1, x, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, delay, 0, 0);
    };
    auto showSplit = [&](int split) { show(1, "Picture/big.png", split, 100); };
    auto showSecond = [&] { show(2, "Picture/big.png", 2, 0); };
    struct Case {
        const char* what;
        std::function<void(int split)> frame;  // what one frame's commands do
        int entries;                           // cache entries the pictures draw from
        Rgb second;                            // picture 2 at (5, 5)
    } cases[] = {
        {"picture 2 shown before the change", [&](int s) { showSecond(); showSplit(s); }, 2, {0, 120, 0}},
        {"picture 2 shown after the change", [&](int s) { showSplit(s); showSecond(); }, 2, {0, 120, 0}},
        {"picture 2 shown after the change and erased",
         [&](int s) {
             showSplit(s);
             showSecond();
             Pictures().Find(2)->Erase(0, 0, Game_Picture::kKeepColour);
         },
         1, {0, 0, 0}},
        {"picture 1 erased, then a queued show of picture 2 in the update",
         [&](int s) {
             showSplit(s);
             Pictures().Find(1)->Erase(0, 0, Game_Picture::kKeepColour);
             show(2, "Picture/big.png", 2, 0, 1);
         },
         1, {0, 120, 0}},
        {"picture 1 fails a show after the change, then picture 2 shown",
         [&](int s) {
             showSplit(s);
             show(1, "Picture/missing.png", 1, 100);
             showSecond();
         },
         1, {0, 120, 0}},
        {"picture 1 copied over after the change, then picture 2 shown",
         [&](int s) {
             showSplit(s);
             show(3, "Picture/other.png", 1, 300);
             CopyPictureRange(1, 1, 3, false);
             showSecond();
         },
         2, {0, 120, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPictureLayer();
        for (int split = 1; split <= 40; ++split) {
            c.frame(split);
            Frame();
            if (PictureImageCacheSize() > c.entries) {
                ADD_FAILURE() << PictureImageCacheSize() << " entries after split " << split;
                break;
            }
        }
        EXPECT_EQ(PictureImageCacheSize(), c.entries);
        EXPECT_TRUE(Near(At(5, 5), c.second));
    }
}

TEST_F(PictureTest, BlurStrengthGrowsWithTheParameterPastTheKernelClamp) {
    // A sharp edge blurred with parameters 16 and 20 (the same kernel): the
    // larger parameter blurs further.
    std::vector<uint8_t> rgba(40 * 10 * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4)
        if ((i / 4) % 40 >= 20) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "edge.png").string(),
                                           gamewriter::EncodePng(40, 10, rgba)));
    auto blurredEdge = [&](int p1) {
        ResetPictureLayer();
        ShowImage(1, "Picture/edge.png", 100, 100);
        Pictures().Find(1)->ApplyEffect(23, p1, 0, 0, 0, 0);  // blur
        Frame();
        std::vector<int> row;
        for (int x = 100; x < 140; ++x) row.push_back(At(x, 105).r);
        return row;
    };
    EXPECT_NE(blurredEdge(16), blurredEdge(20));
}

class XyPictureTest : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        ResetLiveXyArrays();
        LiveXyArrays().numberedArrays[1].assign(4, std::vector<int32_t>(4, 255));
        LiveXyArrays().numberedArrays[2].assign(4, std::vector<int32_t>(4, 250));
    }
    void TearDown() override {
        ResetLiveXyArrays();
        PictureTest::TearDown();
    }
};

TEST_F(XyPictureTest, CopiesOfAnXyPictureKeepTheirImageWhenAnotherGoes) {
    const Rgb red{250, 0, 0};
    Image("Picture/g.png", 4, 4, {0, 200, 0});
    for (bool move : {false, true}) {
        SCOPED_TRACE(move);
        ResetPictureLayer();
        ShowImage(1, "<XY_IMAGE/A=1/R=2>", 0, 0);
        Frame();
        CopyPictureRange(2, 4, 1, move);
        for (int n = 2; n <= 4; ++n) MoveTo(n, 10 * n, 0);
        Frame();
        for (int n = 2; n <= 4; ++n) EXPECT_TRUE(Near(At(10 * n + 1, 1), red)) << n;
        // Erase one copy (and the source), show another image on one more.
        Pictures().Find(2)->Erase(0, 0, 0);
        if (!move) Pictures().Find(1)->Erase(0, 0, 0);
        ShowImage(3, "Picture/g.png", 30, 0);
        Frame();
        EXPECT_TRUE(Near(At(31, 1), {0, 200, 0}));
        EXPECT_TRUE(Near(At(41, 1), red));
    }
}

// Shows of the 4 x 4 XY picture (red 250) as picture 1: plain at (x, 0), or
// through four corners as a 4 x 4 square from (x, 0).
void ShowXy(bool fourCorners, int x, int frames) {
    const char* name = "<XY_IMAGE/A=1/R=2>";
    if (fourCorners) {
        const std::array<int32_t, 8> c{x, 0, x + 4, 0, x, 4, x + 4, 4};
        ShowPictureRangeTransformed(1, 1, name, 1, 1, c, 1, 255, 0, frames, 100, 100, 0, 0, 0x646464, 0, 0);
    } else {
        ShowPictureRange(1, 1, name, 1, 1, x, 0, 1, 255, 0, frames, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    }
}

// An XY image that cannot be made leaves the picture erased and owning
// nothing: the file image it showed before belongs to the cache and to the
// other pictures that show the file, and the next show (or the update that
// removes the picture) deletes none of it.
TEST_F(XyPictureTest, AnXyImageThatCannotBeMadeLeavesTheFileImageOfOtherPicturesAlone) {
    Image("Picture/g.png", 4, 4, {0, 200, 0});
    for (bool showAgain : {false, true}) {
        SCOPED_TRACE(showAgain ? "shown again" : "removed");
        ResetPictureLayer();
        ShowImage(1, "Picture/g.png", 0, 0);
        ShowImage(2, "Picture/g.png", 10, 0);
        Frame();
        ShowImage(1, "<XY_IMAGE/A=99>", 0, 0);  // no array 99: no image
        ASSERT_NE(Pictures().Find(1), nullptr);
        EXPECT_EQ(Pictures().Find(1)->erased, 1);
        if (showAgain) ShowImage(1, "Picture/g.png", 0, 0);
        Frame();
        EXPECT_TRUE(Near(At(11, 1), {0, 200, 0}));
        EXPECT_TRUE(Near(At(1, 1), showAgain ? Rgb{0, 200, 0} : Rgb{0, 0, 0}));
    }
}

// A game saved while one XY picture is erased (still in the list until the
// update) and another is shown filtered, then loaded: the erased record comes
// back as nothing and makes no image, the shown one gets its own XY image and
// filtered copy back, and erasing it leaves no graph behind.
TEST_F(XyPictureTest, AnErasedXyPictureSavedAndLoadedLeavesNoImageBehind) {
    const int before = KitCountGraphHandles();
    ShowImage(1, "<XY_IMAGE/A=1/R=2>", 0, 0);
    ShowImage(2, "<XY_IMAGE/A=1/R=2>", 10, 0);
    Pictures().Find(2)->ApplyEffect(24, 0, 0, 0, 0, 0);  // invert
    Frame();
    Pictures().Find(1)->Erase(0, 0, Game_Picture::kKeepColour);
    ASSERT_NE(Pictures().Find(1), nullptr);
    SaveAndLoad();
    EXPECT_EQ(Pictures().Find(1), nullptr);
    ASSERT_NE(Pictures().Find(2), nullptr);
    Frame();
    EXPECT_TRUE(Near(At(1, 1), {0, 0, 0}));
    EXPECT_TRUE(Near(At(11, 1), {5, 255, 255}));
    Pictures().Find(2)->Erase(0, 0, Game_Picture::kKeepColour);
    Frame();
    EXPECT_EQ(KitCountGraphHandles(), before);
}

// An XY picture owns its image: a show lets go of the old image (and of a
// filtered copy of it) and makes a new one, so the picture holds as many
// graphs after fifty shows as after one, filtered or not.
TEST_F(XyPictureTest, AnXyPictureShownAgainHoldsOneImageFilteredOrNot) {
    for (bool fourCorners : {false, true}) {
        for (bool filtered : {false, true}) {
            SCOPED_TRACE(testing::Message() << (fourCorners ? "four corners" : "plain")
                                            << (filtered ? ", filtered" : ""));
            ResetPictureLayer();
            const int before = KitCountGraphHandles();
            auto show = [&] {
                ShowXy(fourCorners, 0, 0);
                if (filtered) Pictures().Find(1)->ApplyEffect(24, 0, 0, 0, 0, 0);  // invert
                Frame();
            };
            show();
            const int once = KitCountGraphHandles();
            for (int i = 0; i < 50; ++i) show();
            EXPECT_EQ(KitCountGraphHandles(), once);
            EXPECT_TRUE(Near(At(1, 1), filtered ? Rgb{5, 255, 255} : Rgb{250, 0, 0}));
            Pictures().Find(1)->Erase(0, 0, 0);
            Frame();
            EXPECT_EQ(KitCountGraphHandles(), before);
        }
    }
}

// Shown again with a frame count, an XY picture glides from where it stands
// at full opacity, as a file picture does, in both settings of the extended
// mode: it is not a fresh picture that jumps there and fades in.
TEST_F(XyPictureTest, AnXyPictureShownAgainGlidesFromWhereItStands) {
    for (int mode : {0, 1}) {
        for (bool fourCorners : {false, true}) {
            SCOPED_TRACE(testing::Message() << "extended mode " << mode << (fourCorners ? ", four corners" : ""));
            GameDat().SetByte(35, static_cast<uint8_t>(mode));
            ResetPictureLayer();
            ShowXy(fourCorners, 0, 0);
            Frame();
            ShowXy(fourCorners, 100, 20);
            Frame();  // one frame of twenty: 5 pixels on
            EXPECT_TRUE(Near(At(6, 1), {250, 0, 0}));
            EXPECT_TRUE(Near(At(101, 1), {0, 0, 0}));
            for (int i = 0; i < 19; ++i) Frame();
            EXPECT_TRUE(Near(At(101, 1), {250, 0, 0}));
        }
    }
}

// Shown again at x 200 over 20 frames, a picture that held an image glides
// there from where it stands at full opacity; without the extended mode a
// picture that held none (a generated shape, a text) is placed there and
// fades in from 0, as a new picture does. With the extended mode every
// picture on screen glides.
TEST_F(XyPictureTest, APictureShownAgainGlidesUnlessItHeldNoImageWithoutTheExtendedMode) {
    Image("Picture/a.png", 4, 4, {250, 0, 0});
    struct Kind {
        const char* what;
        void (*show)(int x, int frames);
        bool holdsImage;
    } kinds[] = {
        {"file", [](int x, int f) { ShowPictureRange(1, 1, "Picture/a.png", 1, 1, x, 0, 1, 255, 0, f, 100, 100, 0, 0, 0x646464, 0, 0, 0); },
         true},
        {"xy", [](int x, int f) { ShowXy(false, x, f); }, true},
        {"shape", [](int x, int f) { ShowPictureRange(1, 1, "<SQUARE>", 4, 4, x, 0, 1, 255, 0, f, 100, 100, 0, 0, 0x646464, 0, 0, 1); },
         false},
        {"text", [](int x, int f) { ShowTextPictureRange(1, 1, "Hi", x, 0, 1, 255, 0, f, 100, 100, 0, 0, 0x646464, 0, 0); },
         false},
    };
    for (int mode : {0, 1}) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(testing::Message() << k.what << ", extended mode " << mode);
            GameDat().SetByte(35, static_cast<uint8_t>(mode));
            ResetPictureLayer();
            k.show(0, 0);
            Frame();
            k.show(200, 20);
            for (int i = 0; i < 10; ++i) Frame();
            const bool glides = mode == 1 || k.holdsImage;
            EXPECT_EQ(Pictures().Find(1)->GetProperty(0), glides ? 100 : 200);
            EXPECT_EQ(Pictures().Find(1)->GetProperty(5), glides ? 255 : 128);
        }
    }
}

TEST_F(PictureTest, CutPicturesComeBackAfterALoadAndShowInFourCorners) {
    Image("Picture/c.png", 20, 20, {200, 100, 50});
    ShowImage(1, "<CUT/X0-10/Y0-10>Picture/c.png", 0, 0);
    const std::array<int32_t, 8> corners{100, 0, 110, 0, 100, 10, 110, 10};
    ShowPictureRangeTransformed(2, 2, "<CUT/X0-10/Y0-10>Picture/c.png", 1, 1, corners, 1, 255, 0, 0, 100, 100, 0, 0,
                                0x646464, 0, 0);
    Frame();
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        const Game_Picture* p = Pictures().Find(n);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->erased);
        EXPECT_EQ(p->cutEnabled, 1);
        EXPECT_EQ(p->width, 10);
    }
    EXPECT_TRUE(Near(At(5, 5), {200, 100, 50}));
    EXPECT_TRUE(Near(At(15, 5), {0, 0, 0}));
    EXPECT_TRUE(Near(At(105, 5), {200, 100, 50}));
    SaveAndLoad();
    Frame();
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        const Game_Picture* p = Pictures().Find(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->notShown, 0);
        EXPECT_EQ(p->width, 10);
    }
    EXPECT_TRUE(Near(At(5, 5), {200, 100, 50}));
    EXPECT_TRUE(Near(At(15, 5), {0, 0, 0}));
    EXPECT_TRUE(Near(At(105, 5), {200, 100, 50}));
}

TEST_F(PictureTest, ScreenshotSourcesInBothShows) {
    const std::array<int32_t, 8> corners{0, 0, 10, 0, 0, 10, 10, 10};
    struct Case {
        const char* name;
        bool fourCorners;
        int sourceKind, reloadPending;
    } cases[] = {
        {"<MAP_SCREENSHOT>", false, 1, 1},
        {"<MAP_SCREENSHOT>", true, 1, 1},
        {"<SCREENSHOT>", false, 2, 0},
        {"<SCREENSHOT>", true, 2, 0},
        {"<CUT/X0-40/Y0-40><SCREENSHOT>", true, 2, 0},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fourCorners ? " four corners" : ""));
        if (c.fourCorners)
            ShowPictureRangeTransformed(n, n, c.name, 1, 1, corners, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        else
            ShowImage(n, c.name, 0, 0);
        const Game_Picture* p = Pictures().Find(n);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->erased);
        EXPECT_EQ(p->sourceKind, c.sourceKind);
        EXPECT_EQ(p->reloadPending, c.reloadPending);
        ++n;
    }
}

// A newer screenshot reloads every picture that shows the screenshot, a cut
// one too, and the cut picture stays the size of its rectangle.
TEST_F(PictureTest, ACutScreenshotTakesTheNewerScreenshotInsideItsRectangle) {
    Draw({0, 0, 200});
    ShowImage(1, "<CUT/X0-10/Y0-10><SCREENSHOT>", 100, 100);
    Frame();
    ASSERT_NE(Pictures().Find(1), nullptr);
    EXPECT_EQ(Pictures().Find(1)->fileName, "<SCREENSHOT>");
    EXPECT_TRUE(Near(At(105, 105), {0, 0, 200}));
    EXPECT_TRUE(Near(At(115, 105), {0, 0, 0}));
    // A later frame: the screen is green when picture 2 takes its screenshot.
    for (CaptureSlot& slot : LiveGameState().captures) slot.capturedThisFrame = 0;
    Draw({0, 200, 0});
    ShowImage(2, "<SCREENSHOT>", 300, 300);
    Frame();
    EXPECT_EQ(Pictures().Find(1)->width, 10);
    EXPECT_TRUE(Near(At(105, 105), {0, 200, 0}));
    EXPECT_TRUE(Near(At(115, 105), {0, 0, 0}));
    EXPECT_EQ(PictureImageCacheNames(), std::vector<std::string>{"<SCREENSHOT>"});
}

// Saves of earlier builds hold a cut picture's file name with its "<CUT/...>"
// prefix: loaded, the picture knows its image by the file's own name, so the
// image stays while it shows it and goes with it.
TEST_F(PictureTest, CutPicturesOfEarlierSavesKeepTheirImageByTheFileName) {
    Image("Picture/c.png", 20, 20, {200, 100, 50});
    ShowImage(1, "<CUT/X0-10/Y0-10>Picture/c.png", 0, 0);
    Pictures().Find(1)->fileName = "<CUT/X0-10/Y0-10>Picture/c.png";
    SaveAndLoad();
    Frame();
    ASSERT_NE(Pictures().Find(1), nullptr);
    EXPECT_EQ(Pictures().GetPictureFileName(1), "Picture/c.png");
    ShowImage(2, "Picture/c.png", 100, 0);
    Frame();
    Pictures().Find(2)->Erase(0, 0, 0);
    Frame();
    EXPECT_TRUE(Near(At(5, 5), {200, 100, 50}));
    EXPECT_TRUE(Near(At(15, 5), {0, 0, 0}));
    EXPECT_EQ(PictureImageCacheSize(), 1);
    Pictures().Find(1)->Erase(0, 0, 0);
    Frame();
    EXPECT_EQ(PictureImageCacheSize(), 0);
}

TEST_F(PictureTest, FailedDelayedShowLeavesNoRecordBehind) {
    Image("Picture/c.png", 4, 4, {200, 100, 50});
    ShowImage(1, "Picture/c.png", 0, 0);
    // Delayed shows of a missing file: on a new number, and on a shown picture.
    ShowPictureRange(1, 2, "Picture/missing.png", 1, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 5, 0, 0);
    Frame();
    EXPECT_EQ(Pictures().Find(2), nullptr);
    ASSERT_NE(Pictures().Find(1), nullptr);
    EXPECT_EQ(Pictures().Find(1)->GetProperty(9), 1);
}

}  // namespace

namespace {

TEST_F(PictureTest, TypingFinishedPropertyTurnsOnWhenTheLastCharacterIsTyped) {
    Game_Variables& v = LiveVariables();
    if (v.variableTables.size() < 10) v.variableTables.resize(10);
    v.SetSystemVariable(11, 30);  // one width unit a frame
    // Eight width units each: colour codes and the third byte of Japanese
    // characters take no typing time, whether or not the picture is drawn (a
    // picture at opacity 0 never is: the property then counts from the
    // measure made at the show).
    const char* texts[] = {"ABCDEFGH", "\\c[2]AB\\c[0]CD\\c[3]EF\\c[1]GH", "あいうえ"};
    for (int opacity : {255, 0}) {
        for (const char* text : texts) {
            SCOPED_TRACE(testing::Message() << text << " at opacity " << opacity);
            ResetPictureLayer();
            ShowTextPictureRange(1, 1, ExpandSpecialCharacters(text, -1, -1, -1), 0, 0, 1, opacity, 0, 0, 100, 100,
                                 0, 0, 0x646464, 0, 0);
            EXPECT_EQ(Pictures().Find(1)->GetProperty(10), 0);  // in the frame of the show
            int frames = 0;
            for (; frames < 60 && Pictures().Find(1)->GetProperty(10) != 1; ++frames) Frame();
            EXPECT_EQ(frames, 8);
        }
    }
}

}  // namespace

namespace {

TEST_F(PictureTest, TextPicturesOfOneShowAndTheirCopiesShareTheirText) {
    const std::string text(1 << 16, 'x');
    ShowTextPictureRange(1, 50, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    CopyPictureRange(100, 120, 1, false);
    CopyPictureRange(200, 200, 2, true);
    const std::string* buffer = Pictures().Find(1)->textRenderer.sourceText.buffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(*buffer, text);
    for (int n : {1, 25, 50, 100, 120, 200}) {
        SCOPED_TRACE(n);
        ASSERT_NE(Pictures().Find(n), nullptr);
        EXPECT_EQ(Pictures().Find(n)->textRenderer.sourceText.buffer(), buffer);
    }
    // A new show on one of them leaves the others' text alone.
    ShowTextPictureRange(25, 25, "other", 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    EXPECT_EQ(Pictures().Find(25)->textRenderer.sourceText, "other");
    EXPECT_EQ(Pictures().Find(24)->textRenderer.sourceText.buffer(), buffer);
    EXPECT_EQ(Pictures().Find(24)->GetProperty(10), 0);
}

}  // namespace

namespace {

TEST_F(PictureTest, NegativeBandDrawsInNumberOrderWithoutTheExtendedMode) {
    Image("Picture/r.png", 10, 10, {255, 0, 0});
    Image("Picture/g.png", 10, 10, {0, 255, 0});
    Image("Picture/b.png", 10, 10, {0, 0, 255});
    GameDat().SetByte(35, 0);
    // The highest number of each pair is drawn last, on top.
    struct Case {
        int low, high;
    } cases[] = {{-200000, -100000}, {-500000, -300000}, {-100000, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low);
        ResetPictureLayer();
        ShowImage(c.high, "Picture/r.png", 0, 0);
        ShowImage(c.low, "Picture/g.png", 0, 0);
        Frame();  // band 0 over black
        DrawPictureBand(-2);
        DrawPictureBand(-1);
        EXPECT_TRUE(Near(At(5, 5), {255, 0, 0}));
    }
}

}  // namespace

namespace {

TEST_F(PictureTest, CutRectanglesAnywhereInTheImageKeepTheirSize) {
    // A 20 x 20 image of four 10 x 10 quarters: red, green / blue, yellow.
    const Rgb red{250, 0, 0}, green{0, 250, 0}, blue{0, 0, 250}, yellow{250, 250, 0};
    {
        std::vector<uint8_t> rgba(20 * 20 * 4);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const Rgb c = y < 10 ? (x < 10 ? red : green) : (x < 10 ? blue : yellow);
                uint8_t* px = &rgba[static_cast<size_t>((y * 20 + x) * 4)];
                px[0] = static_cast<uint8_t>(c.r), px[1] = static_cast<uint8_t>(c.g), px[2] = static_cast<uint8_t>(c.b);
                px[3] = 255;
            }
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "q.png").string(),
                                               gamewriter::EncodePng(20, 20, rgba)));
    }
    struct Case {
        const char* cut;
        int cutX, cutY, width, height;
        Rgb topLeft, bottomRight;
    } cases[] = {
        {"<CUT/X0-10/Y0-10>", 0, 0, 10, 10, red, red},
        {"<CUT/X10-20/Y0-10>", 10, 0, 10, 10, green, green},
        {"<CUT/X0-10/Y10-20>", 0, 10, 10, 10, blue, blue},
        {"<CUT/X10-20/Y10-20>", 10, 10, 10, 10, yellow, yellow},
        {"<CUT/X5-15/Y5-15>", 5, 5, 10, 10, red, yellow},
        // Past the image: the rectangle is clamped to what the image holds.
        {"<CUT/X15-40/Y12-30>", 15, 12, 5, 8, yellow, yellow},
        {"<CUT/X30-40/Y0-10>", 19, 0, 1, 10, green, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        Pictures().Clear(true);
        ShowImage(1, std::string(c.cut) + "Picture/q.png", 100, 100);
        Frame();
        const Game_Picture* p = Pictures().Find(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->cutX, c.cutX);
        EXPECT_EQ(p->cutY, c.cutY);
        EXPECT_EQ(p->width, c.width);
        EXPECT_EQ(p->height, c.height);
        EXPECT_TRUE(Near(At(100, 100), c.topLeft));
        EXPECT_TRUE(Near(At(100 + c.width - 1, 100 + c.height - 1), c.bottomRight));
        EXPECT_TRUE(Near(At(100 + c.width, 100), {0, 0, 0}));
        EXPECT_TRUE(Near(At(100, 100 + c.height), {0, 0, 0}));
    }
}

// The cut's numbers: each read where the one before it ends (a negative
// start keeps its own sign), and numbers past what the reader holds taken
// at its ends, their differences at the cut's limits, then clamped to the
// 20 x 20 image like any cut.
TEST_F(PictureTest, CutNumbersAreReadOneAfterTheOther) {
    Image("Picture/q.png", 20, 20, {250, 0, 0});
    struct Case {
        const char* cut;
        int cutX, cutWidth, cutY, cutHeight, width, height;
    } cases[] = {
        {"<CUT/X2-12/Y3-13>", 2, 10, 3, 10, 10, 10},
        {"<CUT/X2-12/Y-5-6>", 2, 10, -5, 11, 10, 11},
        {"<CUT/X-4-6/Y-5--1>", -4, 10, -5, 4, 10, 4},
        {"<CUT/X-1-9223372036854775807/Y0-10>", -1, 21, 0, 10, 20, 10},
        {"<CUT/X-9223372036854775808-3/Y0-10>", -1000000000, 1000000000, 0, 10, 20, 10},
        {"<CUT/X0-10/Y-99999999999999999999-3>", 0, 10, -1000000000, 1000000000, 10, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        Pictures().Clear(true);
        ShowImage(1, std::string(c.cut) + "Picture/q.png", 100, 100);
        Frame();
        const Game_Picture* p = Pictures().Find(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->erased, 0);
        EXPECT_EQ(p->cutX, c.cutX);
        EXPECT_EQ(p->cutWidth, c.cutWidth);
        EXPECT_EQ(p->cutY, c.cutY);
        EXPECT_EQ(p->cutHeight, c.cutHeight);
        EXPECT_EQ(p->width, c.width);
        EXPECT_EQ(p->height, c.height);
    }
}

TEST_F(PictureTest, LoadedTextPicturesKeepTheirFilterAndShowLocation) {
    // A text picture shown while the nearest-neighbour setting is on.
    PictureHooks().drawFilterSetting = [] { return 1; };
    ShowTextPictureRange(1, 1, "Text", 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    PictureHooks().drawFilterSetting = nullptr;
    Game_Picture* p = Pictures().Find(1);
    ASSERT_NE(p, nullptr);
    p->showContext = {3, 7, -1, 12};
    p->textRenderer.location = p->showContext;
    ASSERT_EQ(p->nearestFilter, 1);
    ASSERT_EQ(p->textRenderer.nearestFilter, 1);
    SaveAndLoad();
    p = Pictures().Find(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nearestFilter, 1);
    EXPECT_EQ(p->textRenderer.nearestFilter, 1);
    EXPECT_EQ(p->textRenderer.location.mapEvent, 7);
    EXPECT_EQ(p->textRenderer.location.line, 12);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
