// The archive layer's codecs: the LZ stream, the Huffman stream, the packed
// text and Base64 encodings that carry their length, and CRC-32.
//
// Every decoder takes the whole input as a sized span and an output capacity,
// checks each item against both, and answers -1 for a damaged stream: it never
// reads past its input, never writes past its output and never reads before
// the start of what it produced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// ---- LZ stream ------------------------------------------------------------------
// Header (little-endian): u32 decoded size, u32 encoded size (header included),
// u8 escape byte E; then the body of literals, "E E" for a literal E, and back
// references "E C [X] D..." (see ArchiveLzDecode).

inline constexpr size_t kLzHeaderSize = 9;
inline constexpr int kLzMinLength = 4;
inline constexpr int kLzMaxLength = 8195;
inline constexpr uint32_t kLzMaxDistance = 1u << 24;
// A back reference takes at least three bytes and yields at most kLzMaxLength,
// so no stream decodes to more than this many bytes per body byte.
inline constexpr uint64_t kLzMaxExpansion = kLzMaxLength / 3 + 1;

struct LzHeader {
    uint32_t decodedSize = 0;
    uint32_t encodedSize = 0;
    uint8_t escape = 0;
};
// Reads the header; false when fewer than 9 bytes are given or the encoded size
// is below 9.
bool ArchiveLzReadHeader(std::span<const uint8_t> stream, LzHeader* header);

// Encodes n bytes into *out (replaced). Returns the encoded size, header included.
// Sources of 4 GiB or more cannot be described by the header and give 0.
size_t ArchiveLzEncode(const uint8_t* source, size_t n, std::vector<uint8_t>* out);

// Decodes a stream whose encoded size must equal stream.size(). With a null
// destination only the header is read and the decoded size returned. Otherwise
// the decoded size must fit in capacity and the body must produce exactly that
// many bytes; -1 when anything does not hold.
int64_t ArchiveLzDecode(std::span<const uint8_t> stream, uint8_t* destination, size_t capacity);
// Decodes a stream in steps, so that a reader can take the start of a large
// member without producing all of it. Continues at *inPos / *outPos (start with
// kLzHeaderSize and 0; the header must have been checked: its encoded size equals
// stream.size()) and decodes whole items until at least `until` bytes are out
// or the stream ends. destination holds the bytes produced so far; capacity
// must be at least min(decoded size, until + kLzMaxLength). Returns 1 when the
// whole stream was decoded to exactly its decoded size, 0 when there is more,
// -1 when the stream is damaged.
int ArchiveLzDecodeSome(std::span<const uint8_t> stream, uint8_t* destination, size_t capacity, size_t* inPos,
                        size_t* outPos, size_t until);

// ---- Huffman stream ---------------------------------------------------------------
// Header bits are read most significant bit first within each byte; the coded
// data that follow from the next whole byte are read least significant bit first.

struct ArchiveBitReader {
    std::span<const uint8_t> data;
    uint64_t bitPos = 0;
    bool overrun = false;
    // The next `bits` bits (at most 64), most significant first; 0 past the end
    // (and overrun is set).
    uint64_t Read(int bits);
};
// Bytes consumed, a started byte counted whole.
uint64_t BitReaderBytesUsed(const ArchiveBitReader& reader);

// Decodes a Huffman stream. With a null destination only the header is read and
// the decoded size returned. -1 for a damaged stream or a decoded size above
// capacity (or above what the coded bytes can hold).
int64_t ArchiveHuffmanDecode(std::span<const uint8_t> stream, uint8_t* destination, size_t capacity);

// ---- printable encodings -------------------------------------------------------------

// 7-bit groups over the module's 128-character alphabet (the 94 visible ASCII
// characters, then the single bytes 0xA1..0xC2). Returns the character count;
// the text is written only when out is given.
size_t ArchivePackText(const uint8_t* bytes, size_t n, std::string* out);
// The data length from the header, or -1 when the text is shorter than its
// header or than the length it announces, or holds a character outside the
// alphabet. The data is written when out is given.
int64_t ArchiveUnpackText(std::string_view text, std::vector<uint8_t>* out);

// Six characters of the 32-bit length, then RFC 4648 Base64 without "=".
size_t Base64EncodeWithLength(const uint8_t* bytes, size_t n, std::string* out);
int64_t Base64DecodeWithLength(std::string_view text, std::vector<uint8_t>* out);

// ---- CRC-32 ---------------------------------------------------------------------------

// The zlib CRC-32 of the bytes; pass the previous result as seed to continue.
uint32_t Crc32(const uint8_t* bytes, size_t n, uint32_t seed = 0);
