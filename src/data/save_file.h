// The save file container: header, size fields, compression, scrambling and the
// check value (docs/formats.md, "Save files"). Pure byte work: no files, no
// cache, no game objects. The body itself is the blocks of save_blocks.h,
// written and read through SaveStream by save_cache.cpp.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr int32_t kSaveHeaderSize = 20;
constexpr int32_t kSaveBodyStart = 28;   // formats 2, 3 and 255
constexpr int32_t kSaveOldBodyStart = 20;  // formats 0 and 1
// The largest body a save may hold once decompressed (LZ4's input limit).
constexpr int64_t kSaveMaxBodyBytes = 0x7E000000;
// The largest file a save can be: the header and size fields and the largest
// body at LZ4's worst-case size (bytes + bytes / 255 + 16). A larger file is
// refused as damaged without being read.
constexpr int64_t kSaveMaxFileBytes = kSaveBodyStart + kSaveMaxBodyBytes + kSaveMaxBodyBytes / 255 + 16;
// The largest body this player writes and loads (docs/design/data.md, "What a save
// body may build"): a larger body (a save of an earlier build, or made by
// hand) is refused as too large, with the file kept; the writer refuses to
// write one.
constexpr int64_t kSaveMaxLoadBodyBytes = int64_t{768} << 20;
// The largest file such a body makes.
constexpr int64_t kSaveMaxLoadFileBytes =
    kSaveBodyStart + kSaveMaxLoadBodyBytes + kSaveMaxLoadBodyBytes / 255 + 16;

// Start-up value that selects the format written: a value in
// kSaveVariantFirst .. kSaveVariantFirst + 199 writes format 255, any other
// format 3 (the default).
extern int32_t SaveVariantValue;
constexpr int32_t kSaveVariantFirst = 0x5A000;

// The file path of a save: game folder + "%s%.2i.sav" (baseName, slot) for a
// slot other than 0 (a negative slot keeps its sign: "-01"); slot 0: the
// game folder + baseName, or baseName alone when it holds ":\".
std::string BuildSavePath(int32_t slot, std::string_view baseName);
// The cache key of a path: ASCII A-Z lower-cased.
std::string SaveCacheKey(std::string_view path);

// The strings a save holds at most: longer string variables (and common-event
// texts) are cut at a character boundary when a save is written.
constexpr size_t kMaxSavedTextBytes = 32000;
// The strings the writes of variables blocks cut since the last call (how
// many, and the longest one's bytes), and starts the count again.
struct SavedTextCuts {
    int64_t count = 0;
    size_t longest = 0;
    bool operator==(const SavedTextCuts&) const = default;
};
SavedTextCuts TakeSavedTextCuts();

// The 16-bit check value of body bytes (from file offset 20 to the end of the
// body, with the size fields zero): their XOR, mixed by one of three one-to-one
// formulas chosen by selector % 3.
uint16_t SaveChecksum(const uint8_t* bytes, size_t n, uint8_t selector);
// The XOR of n bytes, and its 16-bit check value for a selector.
uint8_t SaveXorBytes(const uint8_t* bytes, size_t n);
uint16_t MixSaveCheck(uint8_t x, uint8_t selector);

// Turns a body into a file. `buffer` holds 28 zero bytes followed by the body
// (SaveStream's buffer after a write pass, cut to its cursor). format 3 or 255.
// `random` supplies the header's random bytes (tests pass a fixed generator).
// Empty when memory ran short.
std::vector<uint8_t> EncodeSaveFile(const std::vector<uint8_t>& buffer, int format, uint32_t randomSeed);
// The same for a body compressed already (SaveBodyCompressor): `compressed`
// holds 28 bytes for the header and size fields, then the LZ4 block of the
// body's bodyBytes bytes; bodyXor is the XOR of the body from file offset 20
// (the size fields zero). Returns the finished file.
std::vector<uint8_t> SealSaveFile(std::vector<uint8_t> compressed, int32_t bodyBytes, uint8_t bodyXor, int format,
                                  uint32_t randomSeed);

// The XOR key stream of the save body transforms, applied in pieces in order:
// byte i of the stream takes byte i % 4 of the (i / 4)-th key number, lowest
// byte first, so applying it twice restores the bytes.
class SaveKeyStream {
public:
    SaveKeyStream() = default;
    // The stream of three seed bytes and a mode.
    SaveKeyStream(uint8_t a, uint8_t b, uint8_t c, uint32_t mode);
    void Apply(uint8_t* bytes, size_t n);
    // The key number after every one the bytes applied so far used.
    uint32_t Next();

private:
    uint32_t rng_ = 0;       // the generator's state
    uint32_t word_ = 0;      // the key number of the current four bytes
    uint64_t position_ = 0;  // stream bytes used
};

// The file-level steps of a save written piece by piece (the same bytes as
// SealSaveFile): the header's random bytes and the scrambling seeds are drawn
// when it is made, the compressed body is scrambled as it comes (file offset
// 28 on, in order), and Header gives the file's first 28 bytes once the sizes
// and the body's XOR are known.
class SaveFileSealer {
public:
    SaveFileSealer(int format, uint32_t randomSeed);
    void Scramble(uint8_t* bytes, size_t n);
    // Call once, after every compressed byte has been through Scramble.
    void Header(int32_t bodyBytes, int32_t compressedBytes, uint8_t bodyXor, uint8_t out[kSaveBodyStart]);

private:
    int format_;
    SaveKeyStream keys_;  // from file offset 20
    uint32_t crc_ = 0;    // CRC-32 of the scrambled bytes from file offset 28 so far
    uint8_t sizeKey_[8] = {};
    uint8_t header_[kSaveHeaderSize] = {};
    uint8_t seeds_[3] = {};
};

// The file check: header bytes 14..19 hold kSaveFileCheckTag and bytes
// 10..13 the CRC-32 (little-endian) of the stored bytes from offset 28 to the
// end, then the stored bytes 20..27, then the header bytes 0..9 and 14..19 as
// they read once the header transform is undone. Files without the tag (from
// before the check was added) are read without it.
constexpr uint8_t kSaveFileCheckTag[6] = {0xC3, 0x52, 0x43, 0x33, 0x32, 0x5A};
// The CRC-32 of a file's header (the transform undone) and stored bytes.
uint32_t SaveFileCrc(const uint8_t* header, const uint8_t* file, size_t size);

enum class SaveDecodeStatus {
    Ok,
    TooShort,      // shorter than a header and its size fields: refused without a report
    NewerProgram,  // format byte 4..254
    Damaged,       // size fields, compression or scrambling do not hold together
    MemoryShort,   // the body's memory was refused (by the caller's check, or an allocation)
};
struct DecodedSave {
    // Header (20 bytes), the size fields zeroed, then the body. Memory the
    // caller leaves here is used again for the body (no fresh pages to touch).
    std::vector<uint8_t> body;
    // The file's memory once a compressed body has been taken out of it (for
    // the caller's next read).
    std::vector<uint8_t> fileMemory;
    int32_t bodyStart = kSaveBodyStart;
    int format = 3;
    bool utf8 = true;
    bool hasCheck = false;
    uint16_t storedCheck = 0;
    uint8_t selector = 0;
    // Asked with the bytes the decoded body needs, before they are allocated;
    // false stops the decoding (MemoryShort). Empty: always granted.
    std::function<bool(int64_t bytes)> canAllocate;
    // Set by PrepareSaveFile: whether the body is an LZ4 block, its decoded
    // size (after the 28 bytes of header and size fields) and the block's size.
    bool compressed = true;
    // The file carries the file check (verified: every stored byte is as written).
    bool fileChecked = false;
    int64_t bodyBytes = 0;
    int64_t compressedBytes = 0;
};
// Undoes EncodeSaveFile (and reads the older formats 0..2). Never reads or
// allocates past what the file's own sizes allow.
SaveDecodeStatus DecodeSaveFile(std::vector<uint8_t> file, DecodedSave* out);
// DecodeSaveFile's steps short of decoding the body: the header, the file
// check, the descrambling of `file` in place, the size fields and the memory
// question (canAllocate, with the decoded size). Ok: the body is ready for a
// SaveBodyReader over `file` (out->body is left alone).
SaveDecodeStatus PrepareSaveFile(std::vector<uint8_t>& file, DecodedSave* out);
