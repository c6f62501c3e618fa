// The image-file commands: size, pixel, load into and save from XY arrays,
// their failure texts, the five-entry cache and the path rule.
#include "media/image_files.h"
#include "picture_fixture.h"

namespace ZELK_TEST_FILE {

using namespace pictest;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// cache.
class ImageFilesTest : public PictureTest {
protected:
    void TearDown() override {
        // The cached images go first, while what the base fixture set up still stands; the base
        // teardown must stay last.
        ClearSoftImageCache(cache);
        PictureTest::TearDown();
    }
    SoftImageCache cache;
};

TEST_F(ImageFilesTest, SizePixelAndLoadAnswerFromTheFile) {
    Image("Pic/a.png", 3, 2, {10, 20, 30}, 200);
    EXPECT_EQ(GetImageFileSize(cache, "Pic/a.png"), "3\n2");
    // The answer lists alpha first, then red, green and blue: opacity 200 and colour 10, 20, 30
    // from the file made above.
    EXPECT_EQ(GetImageFilePixel(cache, "PIC/A.PNG", 2, 1), "200\n10\n20\n30");
    EXPECT_EQ(cache.size(), 1u);  // one entry for both spellings
    // x = 3 is one past the last column of a 3-wide image; the text names the width and height,
    // not the highest valid indices.
    EXPECT_EQ(GetImageFilePixel(cache, "Pic/a.png", 3, 0), "<<X_Y_Over>> maxX=3/maxY=2");
    EXPECT_EQ(GetImageFilePixel(cache, "Pic/a.png", 0, -1), "<<X_Y_Over>> maxX=3/maxY=2");
    // The first three arrays start empty and must grow to 3 columns of 2 rows; b starts as 5
    // columns of one row holding 7, so it has columns to spare but rows to gain.
    ImageXyArray a, r, g, b(5, std::vector<int32_t>(1, 7));
    EXPECT_EQ(LoadImageFileToXyArrays(cache, a, r, g, b, "Pic/a.png"), "1");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2][1], 10);
    EXPECT_EQ(a[0][0], 200);
    EXPECT_EQ(b.size(), 5u);  // larger arrays keep their extra columns
    EXPECT_EQ(b[4][0], 7);
    EXPECT_EQ(b[1][1], 30);
}

TEST_F(ImageFilesTest, FailureTextsAndTheCacheLimit) {
    EXPECT_EQ(GetImageFileSize(cache, "missing.png"), "<NotFound>");
    EXPECT_EQ(GetImageFileSize(cache, ""), "<NotFound>");
    EXPECT_EQ(GetImageFilePixel(cache, "missing.png", 0, 0), "<<NotFound>>");
    EXPECT_EQ(GetImageFileSize(cache, "../../a.png"), "<InvalidFileName>");
    EXPECT_EQ(GetImageFilePixel(cache, "Pic/../a.png", 0, 0), "<<InvalidFileName>>");
    // This file exists but does not decode, and it gets the same answer as a missing one.
    std::ofstream(dir / "Data" / "junk.png") << "no image here";
    EXPECT_EQ(GetImageFileSize(cache, "junk.png"), "<NotFound>");
    for (int i = 0; i < 6; ++i) Image("n" + std::to_string(i) + ".png", 1, 1, {i, 0, 0});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(GetImageFileSize(cache, "n" + std::to_string(i) + ".png"), "1\n1");
    // Six files were read in order n0 to n5, so the sixth pushed out n0 and the oldest entry left,
    // n1, stands at the front.
    ASSERT_EQ(cache.size(), 5u);
    EXPECT_EQ(cache.front().first, "n1.png");
    EXPECT_TRUE(cache.empty() == false);
}

TEST_F(ImageFilesTest, SaveWritesAPngUnderTheGameFolder) {
    // Arrays are indexed [x][y]: red 255 lands at (0, 0) and blue 200 at (1, 1). A null alpha
    // array gives 255, a null green array 0.
    ImageXyArray r{{255, 0}, {0, 0}}, b{{0, 0}, {0, 200}};
    EXPECT_EQ(SaveXyArraysAsPng(2, 2, nullptr, &r, nullptr, &b, "../New/out.png"), "1");
    ASSERT_TRUE(std::filesystem::exists(dir / "New" / "out.png"));
    EXPECT_EQ(GetImageFilePixel(cache, "../New/out.png", 0, 0), "255\n255\n0\n0");
    EXPECT_EQ(GetImageFilePixel(cache, "../New/out.png", 1, 1), "255\n0\n0\n200");
    EXPECT_EQ(SaveXyArraysAsPng(0, 2, nullptr, &r, nullptr, nullptr, "x.png"), "<<SizeError>>");
    EXPECT_EQ(SaveXyArraysAsPng(2, 2, nullptr, &r, nullptr, nullptr, "../../x.png"), "<<InvalidFileName>>");
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.png"));
    // A refused name makes no folder, neither under Data nor where its parent
    // steps lead inside the game folder.
    for (const char* refused : {"x/../b.png", "y/../../evil/b.png", "../z/../b.png"}) {
        // Even "x/../b.png", which would end inside Data, is refused: a parent step after a folder
        // name is not accepted, unlike the single leading one in "../New/out.png".
        EXPECT_EQ(SaveXyArraysAsPng(2, 2, nullptr, &r, nullptr, nullptr, refused), "<<InvalidFileName>>") << refused;
    }
    for (const char* folder : {"Data/x", "Data/y", "evil", "z", "Data/evil"})
        EXPECT_FALSE(std::filesystem::exists(dir / folder)) << folder;
    // 65535 x 65535 is 4,294,836,225 pixels, more than a signed 32-bit count holds; the save must
    // fail with a text and leave the caller's array at its 2 columns.
    EXPECT_EQ(SaveXyArraysAsPng(65535, 65535, nullptr, &r, nullptr, nullptr, "big.png"), "<<CantCreateMemoryImage>>");
    EXPECT_EQ(r.size(), 2u);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
