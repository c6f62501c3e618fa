// Images made from XY arrays: pixel (x, y) from each channel's [x][y], the
// arrays' growth, and the sizes refused before anything is allocated.
#include "data/xy_arrays.h"
#include "platform/graph_test_util.h"

namespace ZELK_TEST_FILE {

using gfxtest::Argb;
using gfxtest::GraphPixel;

namespace {
class XyImage : public gfxtest::GraphicsTest {};

XyArray Filled(size_t w, size_t h, int32_t (*f)(int, int)) {
    XyArray a(w, std::vector<int32_t>(h));
    for (size_t x = 0; x < w; ++x)
        for (size_t y = 0; y < h; ++y) a[x][y] = f(static_cast<int>(x), static_cast<int>(y));
    return a;
}
}  // namespace

TEST_F(XyImage, EachPixelTakesItsChannelsFromColumnXRowY) {
    XyArray alpha = Filled(3, 2, [](int, int) { return 255; });
    XyArray red = Filled(3, 2, [](int x, int y) { return x * 100 + y; });
    XyArray green = Filled(3, 2, [](int, int y) { return y == 1 ? 300 : -5; });  // kept to 0..255
    XyArray blue = Filled(3, 2, [](int x, int) { return 7 * x; });
    const int g = MakeSoftImageFromXyArrays(3, 2, alpha, red, green, blue);
    ASSERT_NE(g, -1);
    int w = 0, h = 0;
    KitGetGraphSize(g, &w, &h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(GraphPixel(g, x, y), Argb(255, x * 100 + y, y == 1 ? 255 : 0, 7 * x));
        }
    KitDeleteHandle(g);
}

TEST_F(XyImage, ShortArraysGrowWithZerosAndKeepTheGrowth) {
    // Red is one column of one value; alpha covers only the first column; green and blue are empty.
    XyArray alpha = {{255, 128}};
    XyArray red = {{200}};
    XyArray green, blue;
    XyArray tall = {{1, 2, 3, 4, 5}};  // longer than the image: never shortened
    const int g = MakeSoftImageFromXyArrays(2, 2, alpha, red, green, tall);
    ASSERT_NE(g, -1);
    EXPECT_EQ(GraphPixel(g, 0, 0), Argb(255, 200, 0, 1));
    // Alpha 128 is stored premultiplied: red 0, blue 2 at half strength.
    EXPECT_TRUE(gfxtest::Near(GraphPixel(g, 0, 1), Argb(128, 0, 0, 1)));
    EXPECT_EQ(GraphPixel(g, 1, 0), 0u);  // new cells are 0, alpha included
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(red[1], std::vector<int32_t>(2, 0));
    EXPECT_EQ(red[0], (std::vector<int32_t>{200, 0}));
    EXPECT_EQ(green.size(), 2u);
    EXPECT_EQ(tall[0].size(), 5u);
    EXPECT_EQ(tall[1].size(), 2u);
    KitDeleteHandle(g);
}

TEST_F(XyImage, SizesOutsideTheLimitsMakeNothingAndLeaveTheArraysAlone) {
    struct Case {
        int32_t w, h;
    };
    const Case cases[] = {{0, 4}, {4, 0}, {-1, 4}, {kMaxXyImageSide + 1, 1}, {1, kMaxXyImageSide + 1},
                          {kMaxXyImageSide, kMaxXyImageSide}, {INT32_MAX, INT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        XyArray a, r = {{1}}, g, b;
        EXPECT_EQ(MakeSoftImageFromXyArrays(c.w, c.h, a, r, g, b), -1);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(r.size(), 1u);
    }
}

}  // namespace ZELK_TEST_FILE
