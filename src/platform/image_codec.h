// Internal to src/platform/: image decoding (PNG, JPEG, TIFF, BMP chosen by
// their magic bytes) and encoding (PNG, JPEG), plus the small file helpers the
// graphics module needs. No codec header leaks out of image_codec.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kitgfx {

// Decoded images larger than this are refused before any pixel buffer is made.
constexpr int kMaxImageSide = 32767;
constexpr int64_t kMaxImagePixels = int64_t{1} << 26;  // 64 Mi pixels (256 MiB)

// ARGB8888 pixels, 0xAARRGGBB per uint32, rows packed (stride = width).
struct DecodedImage {
    int width = 0;
    int height = 0;
    bool premultiplied = false;  // colour already multiplied by alpha
    std::vector<uint32_t> pixels;
};

// Decodes PNG, JPEG, TIFF or BMP from memory. False (and an empty image) for
// unknown, damaged, truncated or oversized data; never reads past size.
bool DecodeImage(const uint8_t* data, size_t size, DecodedImage* out);

// The width and height DecodeImage would give an image, read from its header
// alone (PNG IHDR, the JPEG frame header found by walking the segments, the
// first TIFF directory, the BMP info header) without decoding a pixel.
// `readAt` reads exactly n bytes at an offset (false past the end or on an
// error); `size` is the file's size. It is called for whole blocks
// (kImageHeaderFirstBlockBytes at the start, kImageHeaderBlockBytes after,
// less at the end of the file), each block once while the walk stays inside
// it: a header at the start of the file takes one call,
// and a JPEG whose frame header lies further on one call per block its
// segments cross (a segment's body is skipped unread). Result: what the
// header says, or why it says nothing.
enum class ImageHeader {
    Size,       // *width and *height set (they may pass kMaxImageSide: DecodeImage then refuses)
    NotImage,   // no signature DecodeImage knows
    Unreadable, // a known signature whose header is cut short or damaged
};
inline constexpr size_t kImageHeaderFirstBlockBytes = size_t{4} << 10;
inline constexpr size_t kImageHeaderBlockBytes = size_t{64} << 10;
using ImageReadAt = std::function<bool(uint64_t offset, void* buffer, size_t n)>;
ImageHeader ReadImageHeader(const ImageReadAt& readAt, uint64_t size, int64_t* width, int64_t* height);
// The same over bytes in memory.
ImageHeader ReadImageHeader(const uint8_t* data, size_t size, int64_t* width, int64_t* height);
// What DecodeImage holds for an image of that size: width x height x 4 bytes
// when it would decode it, 0 when it refuses the size.
int64_t DecodedImageBytes(int64_t width, int64_t height);

// Encoders take straight (not premultiplied) ARGB rows; stride in pixels.
bool EncodePng(const uint32_t* pixels, int width, int height, int stride, bool withAlpha,
               std::vector<uint8_t>* out);
bool EncodeJpeg(const uint32_t* pixels, int width, int height, int stride, int quality,
                std::vector<uint8_t>* out);

// Reads a whole host file (at most maxBytes) named on the command line or by a
// test; game files go through the path guard (KitReadWholeFile). False when
// missing, unreadable, not a regular file or too big.
bool ReadWholeFile(std::string_view path, std::vector<uint8_t>* out, size_t maxBytes = size_t{1} << 29);
// Writes a file named on the command line (not a game file: those go through
// KitWriteFileAtomic) as KitHostOutput does (platform/kit_host.h): a regular
// file through a temporary file renamed over it, a device or pipe straight.
// False (errno set to the system's reason) on any failure; the old file stays.
bool WriteFileAtomically(std::string_view path, const std::vector<uint8_t>& data);

// Premultiply / un-premultiply one ARGB pixel.
inline uint32_t Premultiply(uint32_t p) {
    uint32_t a = p >> 24;
    if (a == 255) return p;
    if (a == 0) return 0;
    auto mul = [a](uint32_t c) {
        uint32_t t = c * a + 128;
        return (t + (t >> 8)) >> 8;
    };
    return (a << 24) | (mul((p >> 16) & 255) << 16) | (mul((p >> 8) & 255) << 8) | mul(p & 255);
}
inline uint32_t Unpremultiply(uint32_t p) {
    uint32_t a = p >> 24;
    if (a == 255 || a == 0) return a == 0 ? 0 : p;
    auto div = [a](uint32_t c) {
        uint32_t v = (c * 255 + a / 2) / a;
        return v > 255 ? 255u : v;
    };
    return (a << 24) | (div((p >> 16) & 255) << 16) | (div((p >> 8) & 255) << 8) | div(p & 255);
}

}  // namespace kitgfx
