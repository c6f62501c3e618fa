// Image loading and saving: PNG, JPEG, TIFF and BMP round trips through
// files written by the test, and damaged data refused without a crash.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "graph_test_util.h"
#include "platform/image_codec.h"
#include "platform/kit_file.h"

namespace ZELK_TEST_FILE {

using namespace gfxtest;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector rather
// than an error, so the size is worth checking before bytes are indexed.
std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class Images : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("zelk_gfx_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // Image files are game files: the folder is the game folder.
        ASSERT_TRUE(SetGameFolder(dir_.string()));
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, so a failed clean-up cannot keep the graphics
        // from being shut down on the next line.
        fs::remove_all(dir_, ec);
        GraphicsTest::TearDown();
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// A soft image with a colour ramp and graded alpha.
int PatternSoft(int w, int h) {
    int s = KitMakeSoftImage(w, h);
    // Red rises with x and green with y, each ending at 255; in a 9 pixel wide image x 4 gives 4 *
    // 255 / 8 = 127. Both sides must be at least 2, as the ramps divide by w - 1 and h - 1. Alpha
    // is 90 where x + y is even and 255 where it is odd.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) KitPutSoftImagePixel(s, x, y, x * 255 / (w - 1), y * 255 / (h - 1), 77, (x + y) % 2 ? 255 : 90);
    return s;
}

TEST_F(Images, PngRoundTripKeepsStraightPixelsExactly) {
    int soft = PatternSoft(9, 7);
    ASSERT_EQ(KitSaveSoftImagePng(soft, Path("a.png")), 0);
    std::vector<uint8_t> bytes = ReadAll(dir_ / "a.png");
    ASSERT_GT(bytes.size(), 8u);
    // Soft images hold straight pixels, so this path involves no premultiply rounding and the loop
    // below can demand exact equality.
    int back = KitLoadSoftImageFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(back, -1);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            int r1, g1, b1, a1, r2, g2, b2, a2;
            KitGetSoftImagePixel(soft, x, y, &r1, &g1, &b1, &a1);
            KitGetSoftImagePixel(back, x, y, &r2, &g2, &b2, &a2);
            ASSERT_EQ(std::tie(r1, g1, b1, a1), std::tie(r2, g2, b2, a2)) << x << "," << y;
        }
    // As a graph the pixels come premultiplied.
    int g = KitCreateGraphFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(g, -1);
    // Pixel (0, 0) has alpha 90 and blue 77, which premultiplies to about 77 * 90 / 255 = 27.
    EXPECT_TRUE(Near(GraphPixel(g, 0, 0), kitgfx::Premultiply(Argb(90, 0, 0, 77))));
    // Saving the graph gives the same picture again (within premultiply rounding).
    ASSERT_EQ(KitSaveGraphPng(g, Path("b.png")), 0);
    std::vector<uint8_t> again = ReadAll(dir_ / "b.png");
    int g2 = KitCreateGraphFromMemory(again.data(), again.size());
    int w, h;
    KitGetGraphSize(g2, &w, &h);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 7);
    // The graph's pixels were turned back to straight for the file and premultiplied again on
    // loading, so each channel may be off by one.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_TRUE(Near(GraphPixel(g2, x, y), GraphPixel(g, x, y)));
    // KitLoadGraph reads the file itself.
    EXPECT_NE(KitLoadGraph(Path("a.png")), -1);
    EXPECT_EQ(KitLoadGraph(Path("missing.png")), -1);
}

TEST_F(Images, ScreenSavesAsPngAndJpeg) {
    // The two boxes fill exactly the 64 x 24 area that is saved, one colour for each half.
    KitDrawBox(0, 0, 32, 24, KitMakeColor(200, 30, 60), 1);
    KitDrawBox(32, 0, 64, 24, KitMakeColor(20, 220, 90), 1);
    ASSERT_EQ(KitSaveScreenPng(0, 0, 64, 24, Path("s.png")), 0);
    ASSERT_EQ(KitSaveScreenJpeg(0, 0, 64, 24, Path("s.jpg")), 0);
    std::vector<uint8_t> png = ReadAll(dir_ / "s.png"), jpg = ReadAll(dir_ / "s.jpg");
    ASSERT_GE(jpg.size(), 2u);
    // FF D8 is the marker that opens every JPEG stream.
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    int gp = KitCreateGraphFromMemory(png.data(), png.size());
    int gj = KitCreateGraphFromMemory(jpg.data(), jpg.size());
    ASSERT_NE(gp, -1);
    ASSERT_NE(gj, -1);
    int w, h;
    KitGetGraphSize(gj, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(GraphPixel(gp, 5, 5), Argb(255, 200, 30, 60));
    EXPECT_EQ(GraphPixel(gp, 40, 5), Argb(255, 20, 220, 90));
    // Quality 95 keeps flat areas within a few levels.
    EXPECT_TRUE(Near(GraphPixel(gj, 10, 10), Argb(255, 200, 30, 60), 4));
    // The colour edge at x 32 falls on a border of both 8 and 16 pixel blocks, and the samples lie
    // well away from it, so the tolerance of 4 only has to cover flat-area loss.
    EXPECT_TRUE(Near(GraphPixel(gj, 50, 10), Argb(255, 20, 220, 90), 4));
    // A region partly off-screen is cut to the screen.
    ASSERT_EQ(KitSaveScreenPng(60, 20, 100, 100, Path("edge.png")), 0);
    std::vector<uint8_t> edge = ReadAll(dir_ / "edge.png");
    int ge = KitCreateGraphFromMemory(edge.data(), edge.size());
    KitGetGraphSize(ge, &w, &h);
    // The screen is 64 x 48, so from (60, 20) only 64 - 60 = 4 columns and 48 - 20 = 28 rows
    // remain.
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 28);
}

TEST_F(Images, FailedWritesLeaveTheOldFileAndNoTemporary) {
    std::string target = Path("keep.png");
    { std::ofstream(target) << "old"; }
    EXPECT_EQ(KitSaveScreenPng(0, 0, 0, 0, target), -1);  // empty region
    EXPECT_EQ(KitSaveScreenPng(0, 0, 4, 4, Path("no/such/folder/x.png")), -1);
    // The old content is three bytes long, so the size shows that the refused save neither emptied
    // nor replaced the file.
    EXPECT_EQ(ReadAll(target).size(), 3u);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_)) (void)e, ++files;
    // Only keep.png may remain. A leftover temporary file would raise the count, and so would a
    // folder created for the save into a missing path.
    EXPECT_EQ(files, 1);
}

TEST_F(Images, TiffFilesLoadAndCompressedKindsTheKitLacksAreRefused) {
    // Writes a 3 x 2 RGBA file that differs between calls only in its compression. An ASSERT in
    // here leaves just the lambda, not the test.
    auto write = [&](const std::string& path, uint16_t compression) {
        // The libtiff handlers are process-wide; null ones silence its messages for whatever runs
        // afterwards too.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        const int w = 3, h = 2;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        // Declares the fourth sample as straight alpha, so the loader has to premultiply it when
        // it makes a graph.
        uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        for (int y = 0; y < h; ++y) {
            uint8_t row[w * 4];
            for (int x = 0; x < w; ++x) {
                // With x up to 2 and y up to 1 neither product exceeds 200, so both fit a byte.
                // Pixel (1, 1) becomes 100, 200, 50, and only the column x 2 is half transparent.
                row[x * 4 + 0] = static_cast<uint8_t>(x * 100);
                row[x * 4 + 1] = static_cast<uint8_t>(y * 200);
                row[x * 4 + 2] = 50;
                row[x * 4 + 3] = x == 2 ? 128 : 255;
            }
            TIFFWriteScanline(t, row, y, 0);
        }
        // Closing writes the image directory; read any earlier, the file would be incomplete.
        TIFFClose(t);
    };
    write(Path("a.tif"), COMPRESSION_LZW);
    std::vector<uint8_t> bytes = ReadAll(dir_ / "a.tif");
    int g = KitCreateGraphFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(g, -1);
    EXPECT_EQ(GraphPixel(g, 1, 1), Argb(255, 100, 200, 50));
    // Red 200 at alpha 128 premultiplies to about 200 * 128 / 255 = 100.
    EXPECT_TRUE(Near(GraphPixel(g, 2, 0), kitgfx::Premultiply(Argb(128, 200, 0, 50))));
    int soft = KitLoadSoftImageFromMemory(bytes.data(), bytes.size());
    int r, gg, b, a;
    KitGetSoftImagePixel(soft, 2, 0, &r, &gg, &b, &a);
    EXPECT_EQ(a, 128);
    // The margin allows for a trip through premultiplied values: 200 becomes 100 at alpha 128, and
    // 100 * 255 / 128 comes back as 199.
    EXPECT_NEAR(r, 200, 2);

    write(Path("d.tif"), COMPRESSION_ADOBE_DEFLATE);
    std::vector<uint8_t> deflated = ReadAll(dir_ / "d.tif");
    // The pixels and tags match the LZW file that loaded above, so the refusal can only come from
    // the compression.
    EXPECT_EQ(KitCreateGraphFromMemory(deflated.data(), deflated.size()), -1);
}

// A BMP file assembled byte by byte.
struct BmpWriter {
    std::vector<uint8_t> b;
    // BMP numbers are little-endian, so the low byte goes first. Bits above the lower 16 are
    // dropped.
    void U16(uint32_t v) { b.push_back(v & 255), b.push_back((v >> 8) & 255); }
    void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
    // Appends the 14 byte file header and the first 40 bytes of the info header, 54 in all. When
    // infoSize is larger the caller has to append the remaining fields itself, and palette and
    // pixels are always the caller's part.
    void Header(uint32_t infoSize, int32_t w, int32_t h, int bpp, uint32_t compression, uint32_t dataOffset) {
        b.push_back('B'), b.push_back('M');
        U32(0), U32(0), U32(dataOffset);
        // A negative height marks rows stored top-down; the cast keeps its two's complement bits.
        U32(infoSize), U32(static_cast<uint32_t>(w)), U32(static_cast<uint32_t>(h)), U16(1), U16(bpp), U32(compression);
        // The zeros include the count of palette colours used, where 0 stands for the full palette
        // of the bit depth, such as 256 entries for 8 bits.
        U32(0), U32(0), U32(0), U32(0), U32(0);
    }
};

TEST_F(Images, BmpVariantsDecode) {
    {  // 8-bit palette, top-down, 3x1: indices 2, 0, 1
        BmpWriter w;
        w.Header(40, 3, -1, 8, 0, 14 + 40 + 256 * 4);
        // A palette entry is stored as blue, green, red and a spare byte. 0x000000FF is written as
        // FF 00 00 00 and is therefore blue; entry 1 is green and entry 2 red, so indices 2, 0, 1
        // read red, blue, green.
        for (int i = 0; i < 256; ++i) w.U32(i == 0 ? 0x000000FFu : i == 1 ? 0x0000FF00u : i == 2 ? 0x00FF0000u : 0);
        // The fourth byte is padding, since BMP rows are filled up to a multiple of 4 bytes.
        w.b.insert(w.b.end(), {2, 0, 1, 0});
        int g = KitCreateGraphFromMemory(w.b.data(), w.b.size());
        ASSERT_NE(g, -1);
        EXPECT_EQ(GraphPixel(g, 0, 0), Argb(255, 255, 0, 0));
        EXPECT_EQ(GraphPixel(g, 1, 0), Argb(255, 0, 0, 255));
        EXPECT_EQ(GraphPixel(g, 2, 0), Argb(255, 0, 255, 0));
    }
    {  // 32-bit with an alpha bitfield (V4-sized header), bottom-up 1x2
        BmpWriter w;
        w.Header(108, 1, 2, 32, 3, 14 + 108);
        // Compression 3 means bitfields: the masks for red, green, blue and alpha follow directly
        // after the first 40 header bytes. Zeros then fill the header up to its declared 108
        // bytes, where the pixels start.
        w.U32(0x00FF0000), w.U32(0x0000FF00), w.U32(0x000000FF), w.U32(0xFF000000);
        while (w.b.size() < 14 + 108) w.b.push_back(0);
        // A positive height stores the bottom row first, so this pixel ends up at y 1.
        w.U32(0x80102030);  // bottom row
        w.U32(0xFF405060);  // top row
        int g = KitCreateGraphFromMemory(w.b.data(), w.b.size());
        ASSERT_NE(g, -1);
        EXPECT_EQ(GraphPixel(g, 0, 0), Argb(255, 0x40, 0x50, 0x60));
        EXPECT_TRUE(Near(GraphPixel(g, 0, 1), kitgfx::Premultiply(Argb(0x80, 0x10, 0x20, 0x30))));
    }
    {  // 16-bit 5-5-5, 1x1 white
        BmpWriter w;
        w.Header(40, 1, 1, 16, 0, 54);
        // All three 5-bit fields are 31, which must widen to a full 255 and not to 31 * 8 = 248.
        // The upper two bytes written here are the row padding.
        w.U32(0x7FFF);
        int g = KitCreateGraphFromMemory(w.b.data(), w.b.size());
        ASSERT_NE(g, -1);
        EXPECT_EQ(GraphPixel(g, 0, 0), Argb(255, 255, 255, 255));
    }
}

TEST_F(Images, DamagedDataIsRefusedWithoutACrash) {
    int soft = PatternSoft(16, 16);
    ASSERT_EQ(KitSaveSoftImagePng(soft, Path("p.png")), 0);
    KitDrawBox(0, 0, 64, 48, KitMakeColor(1, 2, 3), 1);
    ASSERT_EQ(KitSaveScreenJpeg(0, 0, 64, 48, Path("p.jpg"), 80), 0);
    std::vector<std::vector<uint8_t>> goods = {ReadAll(dir_ / "p.png"), ReadAll(dir_ / "p.jpg")};
    for (const auto& good : goods) {
        // The damage loop below takes a remainder by size - 8, so the files must be longer than 8
        // bytes.
        ASSERT_GT(good.size(), 40u);
        // Every truncation is refused or decodes to something; none may crash or overrun.
        for (size_t n = 0; n < good.size(); n += std::max<size_t>(1, good.size() / 97)) {
            // The cut moves on by a 97th of the file, at least one byte, and begins with an empty
            // buffer.
            int g = KitCreateGraphFromMemory(good.data(), n);
            if (g != -1) KitDeleteHandle(g);
        }
        // Random damage after the magic bytes.
        std::mt19937 rng(1234);
        // The generator starts from a fixed seed for each file, so a failing round can be
        // repeated.
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> bad = good;
            // Offsets start at 8 because a PNG signature is 8 bytes long; keeping it intact lets
            // the damaged data get past format detection and into the decoder.
            for (int k = 0; k < 8; ++k) bad[8 + rng() % (bad.size() - 8)] = static_cast<uint8_t>(rng());
            int g = KitCreateGraphFromMemory(bad.data(), bad.size());
            if (g != -1) KitDeleteHandle(g);
        }
    }
    // A truncated PNG cannot decode.
    EXPECT_EQ(KitCreateGraphFromMemory(goods[0].data(), goods[0].size() / 2), -1);
    // Sizes far too large are refused before any allocation.
    BmpWriter huge;
    // 60000 x 60000 pixels of 3 bytes need 10.8 billion bytes, more than 32 bits can count, while
    // the buffer holds only the 54 header bytes.
    huge.Header(40, 60000, 60000, 24, 0, 54);
    EXPECT_EQ(KitCreateGraphFromMemory(huge.b.data(), huge.b.size()), -1);
    BmpWriter shortData;  // claims 4x4 pixels but holds none
    // Each row takes 12 bytes, so 48 bytes of pixels are due after the header.
    shortData.Header(40, 4, 4, 24, 0, 54);
    EXPECT_EQ(KitCreateGraphFromMemory(shortData.b.data(), shortData.b.size()), -1);
    BmpWriter rle;
    // Compression 1 is run-length coding for 8-bit images.
    rle.Header(40, 1, 1, 8, 1, 54);
    EXPECT_EQ(KitCreateGraphFromMemory(rle.b.data(), rle.b.size()), -1);
    // A little-endian TIFF header whose first directory offset is 0x7FFFFFFF, far past the end of
    // these 12 bytes.
    const uint8_t tiffJunk[] = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4};
    EXPECT_EQ(KitCreateGraphFromMemory(tiffJunk, sizeof tiffJunk), -1);
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(KitCreateGraphFromMemory(junk, sizeof junk), -1);
    // A null pointer must be refused even when a size comes with it, and the next call checks a
    // valid pointer with size 0.
    EXPECT_EQ(KitCreateGraphFromMemory(nullptr, 100), -1);
    EXPECT_EQ(KitCreateGraphFromMemory(junk, 0), -1);
    EXPECT_EQ(KitLoadSoftImageFromMemory(junk, sizeof junk), -1);
    EXPECT_EQ(KitLoadMaskFromMemory(junk, sizeof junk), -1);
}

}  // namespace

TEST_F(Images, LoadsGoThroughThePathGuard) {
    // game/Data/evil leads to outside/inner; outside/secret.png lies beside it.
    fs::create_directories(dir_ / "game" / "Data");
    fs::create_directories(dir_ / "outside" / "inner");
    int soft = PatternSoft(4, 4);
    // Saved while the whole test folder is still the game folder. Once it is narrowed below, this
    // path would lie outside, which is why the copies are made beforehand too.
    ASSERT_EQ(KitSaveSoftImagePng(soft, Path("inside.png")), 0);
    fs::copy_file(dir_ / "inside.png", dir_ / "outside" / "secret.png");
    fs::copy_file(dir_ / "inside.png", dir_ / "outside" / "inner" / "secret.png");
    fs::copy_file(dir_ / "inside.png", dir_ / "game" / "Data" / "ok.png");
    fs::create_symlink(dir_ / "outside" / "inner", dir_ / "game" / "Data" / "evil");
    // From here on only game/ counts as inside, and "outside" becomes its sibling.
    ASSERT_TRUE(SetGameFolder((dir_ / "game").string()));
    const std::string game = GameFolder();
    EXPECT_NE(KitLoadGraph("Data/ok.png"), -1);
    // The file on disk is named ok.png, so this load depends on names being matched without regard
    // to case. GameFolder() has to end in a separator for the joined path to work.
    EXPECT_NE(KitLoadGraph(game + "Data/OK.PNG"), -1);
    // Followed through the link, "evil/../secret.png" would reach outside/secret.png, which
    // exists; read as text it is Data/secret.png, which does not. A load that succeeds would thus
    // show that the link was followed.
    for (const std::string& path : {game + "Data/evil/../secret.png", std::string("Data/evil/../secret.png"),
                                    std::string("Data/evil/secret.png"), std::string("../outside/secret.png"),
                                    (dir_ / "outside" / "secret.png").string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(KitLoadGraph(path), -1);
        EXPECT_EQ(KitLoadRuleGraph(path), -1);
    }
    // Saves: through the link or out of the folder nothing is written.
    const auto before = fs::file_size(dir_ / "outside" / "secret.png");
    KitDrawBox(0, 0, 64, 48, KitMakeColor(1, 2, 3), 1);
    for (const std::string& path : {std::string("Data/evil/secret.png"), std::string("Data/evil/new.png"),
                                    std::string("../outside/secret.png"), (dir_ / "outside" / "new.png").string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(KitSaveScreenPng(0, 0, 4, 4, path), -1);
        EXPECT_EQ(KitSaveScreenJpeg(0, 0, 4, 4, path), -1);
        EXPECT_EQ(KitSaveSoftImagePng(soft, path), -1);
    }
    // The screen saves are 4 x 4 like the picture already there, but differ in content, so an
    // overwrite would be expected to change the size.
    EXPECT_EQ(fs::file_size(dir_ / "outside" / "secret.png"), before);
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "new.png"));
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "inner" / "new.png"));
    // "Data/evil/../x" is Data/x inside the game folder, as the guard reads it.
    EXPECT_EQ(KitSaveScreenPng(0, 0, 4, 4, "Data/evil/../made.png"), 0);
    // Had the link been followed before the "..", the file would have landed in outside/ instead.
    EXPECT_TRUE(fs::exists(dir_ / "game" / "Data" / "made.png"));
}

TEST_F(Images, PaletteCountsPastTheBitDepthStayInsideThePalette) {
    // A 1-bit BMP whose header claims 256 palette colours.
    const char* b64 =
        "Qk3fHQC7Onby///+/wAoAAAAogAAACcAAAC4uAEAAAAAABgAAAAAAAAAAAAAAAkAAAAAAAAAvQAAAP//////XFxcXFxcXFxcXAAAAAxcXFx"
        "cXFxcXFxcXFxcXFxcXFxdXFxcXFxcXFxcXFxcXFxcXFxcXFxcXFxcXFxcXFxcXFxc//8=";
    const std::string text = b64;
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        // The padding sign is not in the alphabet, so it ends the decoding.
        if (v == std::string::npos) break;
        // Each character adds 6 bits, and a byte is taken off once 8 are waiting. "TW" gives 19
        // and 22, so acc is 19 * 64 + 22 = 1238 with 12 bits; shifted right by 4 that yields 77,
        // and 4 bits stay for the next byte. Older bits drift out at the top of the unsigned
        // value, and the cast removes the rest.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    kitgfx::DecodedImage img;
    // The result is ignored on purpose, as both a decoded image and a refusal are acceptable. Only
    // a crash or a memory checker's report can fail this test.
    kitgfx::DecodeImage(bytes.data(), bytes.size(), &img);  // must not write past the palette
    SUCCEED();
}

}  // namespace ZELK_TEST_FILE
