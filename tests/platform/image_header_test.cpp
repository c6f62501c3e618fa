// The size of an image read from its header alone, over the formats the
// decoders take, against what their decode gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/image_codec.h"

namespace ZELK_TEST_FILE {

// The header read over the formats the decoders take: the size each decode
// gives, without decoding; a cut-short header and a file of no image say so.
TEST(ImageHeaders, GiveTheSizeTheDecoderGives) {
    std::vector<uint32_t> pixels(size_t{37} * 23, 0xFF336699u);
    std::vector<uint8_t> png, jpeg;
    ASSERT_TRUE(kitgfx::EncodePng(pixels.data(), 37, 23, 37, true, &png));
    ASSERT_TRUE(kitgfx::EncodeJpeg(pixels.data(), 37, 23, 37, 90, &jpeg));
    // A JPEG whose frame header follows a large application segment.
    std::vector<uint8_t> jpegApp = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0};
    jpegApp.resize(jpegApp.size() + 0xFFF0 - 2, 0);
    jpegApp.insert(jpegApp.end(), jpeg.begin() + 2, jpeg.end());
    // BMP: 24 bits, 5 x 3 bottom-up; the same top-down (negative height);
    // an OS/2 header of 12 bytes.
    auto bmp = [](int32_t w, int32_t h, uint32_t header) {
        const uint32_t stride = (static_cast<uint32_t>(w) * 3 + 3) / 4 * 4;
        const uint32_t rows = static_cast<uint32_t>(h < 0 ? -h : h);
        std::vector<uint8_t> b(14 + header + stride * rows, 0);
        auto le = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        b[0] = 'B';
        b[1] = 'M';
        le(2, static_cast<uint32_t>(b.size()), 4);
        le(10, 14 + header, 4);
        le(14, header, 4);
        if (header == 12) {
            le(18, static_cast<uint32_t>(w), 2);
            le(20, static_cast<uint32_t>(h), 2);
            le(22, 1, 2);
            le(24, 24, 2);
        } else {
            le(18, static_cast<uint32_t>(w), 4);
            le(22, static_cast<uint32_t>(h), 4);
            le(26, 1, 2);
            le(28, 24, 2);
        }
        return b;
    };
    // TIFF, little- and big-endian: one 7 x 4 strip of 8-bit grey.
    auto tiff = [](bool little) {
        std::vector<uint8_t> t;
        auto u16 = [&](uint16_t v) {
            if (little) t.insert(t.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
            else t.insert(t.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        };
        auto u32 = [&](uint32_t v) {
            if (little) u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16));
            else u16(static_cast<uint16_t>(v >> 16)), u16(static_cast<uint16_t>(v));
        };
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
            u16(tag);
            u16(type);
            u32(1);
            if (type == 3) u16(static_cast<uint16_t>(value)), u16(0);
            else u32(value);
        };
        t.insert(t.end(), little ? std::initializer_list<uint8_t>{'I', 'I', 42, 0}
                                 : std::initializer_list<uint8_t>{'M', 'M', 0, 42});
        u32(8);
        const uint16_t count = 8;
        const uint32_t data = 8 + 2 + 12 * count + 4;
        u16(count);
        entry(256, 3, 7);
        entry(257, 4, 4);
        entry(258, 3, 8);
        entry(259, 3, 1);
        entry(262, 3, 1);
        entry(273, 4, data);
        entry(278, 3, 4);
        entry(279, 4, 28);
        u32(0);
        t.resize(data + 28, 0x80);
        return t;
    };
    const std::vector<uint8_t> bmpUp = bmp(5, 3, 40), bmpDown = bmp(5, -3, 40), bmpOs2 = bmp(6, 2, 12);
    const std::vector<uint8_t> tiffLe = tiff(true), tiffBe = tiff(false);
    const std::vector<uint8_t> text = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e', ' ', 'h', 'e', 'r', 'e'};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        kitgfx::ImageHeader expect;
        int64_t w, h;
    };
    auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + n); };
    std::vector<uint8_t> jpegNoFrame = {0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 1, 2, 3, 4, 5, 6, 0xFF, 0xD9};
    const Case cases[] = {
        {"PNG", png, kitgfx::ImageHeader::Size, 37, 23},
        {"JPEG", jpeg, kitgfx::ImageHeader::Size, 37, 23},
        {"JPEG after a 64 KiB segment", jpegApp, kitgfx::ImageHeader::Size, 37, 23},
        {"BMP", bmpUp, kitgfx::ImageHeader::Size, 5, 3},
        {"BMP top-down", bmpDown, kitgfx::ImageHeader::Size, 5, 3},
        {"BMP OS/2", bmpOs2, kitgfx::ImageHeader::Size, 6, 2},
        {"TIFF little-endian", tiffLe, kitgfx::ImageHeader::Size, 7, 4},
        {"TIFF big-endian", tiffBe, kitgfx::ImageHeader::Size, 7, 4},
        {"PNG cut in its header", cut(png, 20), kitgfx::ImageHeader::Unreadable, 0, 0},
        {"JPEG cut before its frame", cut(jpeg, 12), kitgfx::ImageHeader::Unreadable, 0, 0},
        {"JPEG scan without a frame", jpegNoFrame, kitgfx::ImageHeader::Unreadable, 0, 0},
        {"BMP cut in its header", cut(bmpUp, 20), kitgfx::ImageHeader::Unreadable, 0, 0},
        {"TIFF cut in its directory", cut(tiffLe, 30), kitgfx::ImageHeader::Unreadable, 0, 0},
        {"no image", text, kitgfx::ImageHeader::NotImage, 0, 0},
        {"empty", {}, kitgfx::ImageHeader::NotImage, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t w = -1, h = -1;
        EXPECT_EQ(static_cast<int>(kitgfx::ReadImageHeader(c.bytes.data(), c.bytes.size(), &w, &h)),
                  static_cast<int>(c.expect));
        if (c.expect != kitgfx::ImageHeader::Size) continue;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // The decoder gives the same size.
        kitgfx::DecodedImage img;
        ASSERT_TRUE(kitgfx::DecodeImage(c.bytes.data(), c.bytes.size(), &img));
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
    }
    // Sizes the decoders refuse decode to nothing.
    EXPECT_EQ(kitgfx::DecodedImageBytes(512, 512), int64_t{1} << 20);
    EXPECT_EQ(kitgfx::DecodedImageBytes(40000, 10), 0);
    EXPECT_EQ(kitgfx::DecodedImageBytes(0, 10), 0);
}

// The header walk reads the file in blocks: a JPEG whose frame header follows
// a long run of small segments, and a TIFF whose size tags end a long
// directory, take a handful of reads of the file however many fields the
// walk passes; a PNG takes one.
TEST(ImageHeaders, AreReadInAHandfulOfFileReads) {
    std::vector<uint32_t> pixels(size_t{37} * 23, 0xFF336699u);
    std::vector<uint8_t> png, jpeg;
    ASSERT_TRUE(kitgfx::EncodePng(pixels.data(), 37, 23, 37, true, &png));
    ASSERT_TRUE(kitgfx::EncodeJpeg(pixels.data(), 37, 23, 37, 90, &jpeg));
    // 40,000 comment segments of 6 bytes (240,000 bytes) before the frame.
    std::vector<uint8_t> jpegRun = {0xFF, 0xD8};
    for (int i = 0; i < 40000; ++i) jpegRun.insert(jpegRun.end(), {0xFF, 0xFE, 0x00, 0x04, 0x20, 0x20});
    jpegRun.insert(jpegRun.end(), jpeg.begin() + 2, jpeg.end());
    // A little-endian TIFF of 11 x 9 whose directory holds 20,000 other tags
    // before its width and height.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) { tiff.insert(tiff.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
    auto entry = [&](uint16_t tag, uint16_t value) {
        u16(tag);
        u16(3);
        u16(1);
        u16(0);
        u16(value);
        u16(0);
    };
    u16(20002);
    for (int i = 0; i < 20000; ++i) entry(300, 1);
    entry(256, 11);
    entry(257, 9);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        int64_t w, h;
        int mostReads;
    };
    const Case cases[] = {
        {"PNG", png, 37, 23, 1},
        {"JPEG after 40,000 segments", jpegRun, 37, 23, 6},
        {"TIFF with 20,000 tags first", tiff, 11, 9, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const kitgfx::ImageReadAt readAt = [&](uint64_t offset, void* buffer, size_t n) {
            ++reads;
            if (offset > c.bytes.size() || n > c.bytes.size() - offset) return false;
            std::memcpy(buffer, c.bytes.data() + offset, n);
            return true;
        };
        int64_t w = -1, h = -1;
        EXPECT_EQ(static_cast<int>(kitgfx::ReadImageHeader(readAt, c.bytes.size(), &w, &h)),
                  static_cast<int>(kitgfx::ImageHeader::Size));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_LE(reads, c.mostReads);
    }
}

// JPEGs the decoder reads though bytes lie between their segments: stray
// bytes before a marker, fill bytes, a stuffed zero, a comment whose length
// is under 2. The header walk passes over them as the decoder does: the
// size it gives is the decoded one, not "unreadable" (which would weigh a
// large picture as its file's size).
TEST(ImageHeaders, PassOverWhatTheJpegDecoderPassesOver) {
    std::vector<uint32_t> pixels(size_t{300} * 41, 0xFF336699u);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(kitgfx::EncodeJpeg(pixels.data(), 300, 41, 300, 90, &jpeg));
    // Everything after the start of the image, after `extra`.
    auto after = [&](std::initializer_list<uint8_t> extra) {
        std::vector<uint8_t> b = {0xFF, 0xD8};
        b.insert(b.end(), extra);
        b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
        return b;
    };
    std::vector<uint8_t> stray(5000, 0x28);  // a run past the first block
    stray.insert(stray.begin(), {0xFF, 0xD8});
    stray.insert(stray.end(), jpeg.begin() + 2, jpeg.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"stray bytes", after({0x28, 0x00, 0x28})},
        {"a run of stray bytes", stray},
        {"fill bytes", after({0xFF, 0xFF, 0xFF})},
        {"a stuffed zero", after({0xFF, 0x00})},
        {"a comment of length 0", after({0xFF, 0xFE, 0x00, 0x00})},
        {"a comment of length 1", after({0xFF, 0xFE, 0x00, 0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kitgfx::DecodedImage image;
        ASSERT_TRUE(kitgfx::DecodeImage(c.bytes.data(), c.bytes.size(), &image));
        ASSERT_EQ(image.width, 300);
        ASSERT_EQ(image.height, 41);
        int64_t w = -1, h = -1;
        EXPECT_EQ(static_cast<int>(kitgfx::ReadImageHeader(c.bytes.data(), c.bytes.size(), &w, &h)),
                  static_cast<int>(kitgfx::ImageHeader::Size));
        EXPECT_EQ(w, 300);
        EXPECT_EQ(h, 41);
    }
}

}  // namespace ZELK_TEST_FILE
