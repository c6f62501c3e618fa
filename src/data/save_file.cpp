#include "data/save_file.h"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "data/save_compress.h"
#include "platform/kit_file.h"
#include "platform/kit_memory.h"

int32_t SaveVariantValue = 0;

namespace {

// A small deterministic generator for header bytes and key streams.
struct Rng {
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed ? seed : 0x6D2B79F5u) {}
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

uint32_t KeyStreamSeed(uint8_t a, uint8_t b, uint8_t c, uint32_t mode) {
    return (uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16) * 0x9E3779B1u ^ (mode * 0x85EBCA6Bu) ^ 0xA511E9B3u;
}

// The body transforms: an XOR key stream drawn from three seed bytes and a
// mode (SaveKeyStream), so applying one twice restores the bytes. They never
// depend on the file's path (moving a game folder or renaming a save keeps it
// readable). Returns the first byte of the key number after the run (stored
// in the header by the writer; informational only).
uint8_t KeyStream(uint8_t* data, size_t n, uint8_t a, uint8_t b, uint8_t c, uint32_t mode) {
    SaveKeyStream keys(a, b, c, mode);
    keys.Apply(data, n);
    return static_cast<uint8_t>(keys.Next());
}

// ScrambleFileData: modes 1 (format 0) and 2 (formats 1..3).
uint8_t ScrambleFileData(uint8_t* file, size_t from, size_t to, uint8_t a, uint8_t b, uint8_t c, int mode) {
    if (to <= from) return 0;
    return KeyStream(file + from, to - from, a, b, c, static_cast<uint32_t>(mode));
}

// ScrambleSaveDataAlt (format 255). The variant value is not used, so the
// reader's fixed value and the writer's read back alike.
void ScrambleSaveDataAlt(uint8_t* file, size_t from, size_t to, uint8_t a, uint8_t b, uint8_t c) {
    if (to > from) KeyStream(file + from, to - from, a, b, c, 255);
}

// ScrambleSaveHeader: an involution over the header that leaves byte 8 (the
// format, read before the header is undone) and byte 6 (the text flag, written
// after it) alone.
void ScrambleSaveHeader(uint8_t* header) {
    static constexpr uint8_t kPattern[kSaveHeaderSize] = {0x3C, 0xA7, 0x19, 0x5E, 0xD2, 0x81, 0x00, 0x4B, 0x00, 0xE6,
                                                          0x2F, 0x93, 0x70, 0xC4, 0x0D, 0xB8, 0x65, 0x1A, 0xF9, 0x57};
    for (int i = 0; i < kSaveHeaderSize; ++i) header[i] ^= kPattern[i];
}

void PutI32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}
int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

// zlib's crc32 takes at most 4 GiB - 1 a call.
uint32_t CrcOf(uint32_t crc, const uint8_t* d, size_t n) {
    while (n > 0) {
        const uInt take = static_cast<uInt>(std::min<size_t>(n, size_t{1} << 30));
        crc = static_cast<uint32_t>(crc32(crc, d, take));
        d += take;
        n -= take;
    }
    return crc;
}

// The CRC-32 of the header part of the file check, continuing `crc`.
uint32_t HeaderCrc(uint32_t crc, const uint8_t* header) {
    crc = CrcOf(crc, header, 10);
    return CrcOf(crc, header + 14, 6);
}

}  // namespace

uint32_t SaveFileCrc(const uint8_t* header, const uint8_t* file, size_t size) {
    uint32_t crc = 0;
    if (size > static_cast<size_t>(kSaveBodyStart)) crc = CrcOf(crc, file + kSaveBodyStart, size - kSaveBodyStart);
    if (size >= static_cast<size_t>(kSaveBodyStart)) crc = CrcOf(crc, file + kSaveHeaderSize, kSaveBodyStart - kSaveHeaderSize);
    return HeaderCrc(crc, header);
}

std::string BuildSavePath(int32_t slot, std::string_view baseName) {
    std::string name(baseName);
    if (slot != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%.2i", static_cast<int>(slot));
        return GameFolder() + name + digits + ".sav";
    }
    if (name.find(":\\") != std::string::npos) return name;
    return GameFolder() + name;
}

std::string SaveCacheKey(std::string_view path) {
    // Every spelling the file layer takes to one file gets one key: "\" and
    // "/" both separate, empty and "." steps are nothing, ".." steps back
    // (lexically, as the path guard takes them), and the letters are folded
    // as the guard's lookups fold them. A snapshot per spelling let a write
    // through one name revert a save made through another.
    std::string unified(path);
    std::replace(unified.begin(), unified.end(), '\\', '/');
    std::vector<std::string_view> steps;
    const std::string_view text(unified);
    for (size_t i = 0; i <= text.size();) {
        size_t end = text.find('/', i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view step = text.substr(i, end - i);
        if (step == "..") {
            if (!steps.empty() && steps.back() != "..") steps.pop_back();
            else steps.push_back(step);
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        i = end + 1;
    }
    std::string key = !unified.empty() && unified[0] == '/' ? "/" : "";
    for (size_t k = 0; k < steps.size(); ++k) {
        if (k) key += '/';
        key += steps[k];
    }
    return KitFoldFileName(key);
}

uint8_t SaveXorBytes(const uint8_t* bytes, size_t n) {
    uint64_t wide = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // 64 bytes at a time into four independent registers.
    if (n >= 64) {
        __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
        for (; i + 64 <= n; i += 64) {
            a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
            b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16)));
            c = _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 32)));
            d = _mm_xor_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 48)));
        }
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)));
        wide = lanes[0] ^ lanes[1];
    }
#endif
    // Eight bytes at a time.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        wide ^= w;
    }
    uint8_t x = 0;
    for (int k = 0; k < 8; ++k) x ^= static_cast<uint8_t>(wide >> (8 * k));
    for (; i < n; ++i) x ^= bytes[i];
    return x;
}

uint16_t MixSaveCheck(uint8_t x, uint8_t selector) {
    switch (selector % 3) {
    case 0: return static_cast<uint16_t>(x * 257u ^ 0x5A3Cu);
    case 1: return static_cast<uint16_t>((uint16_t{static_cast<uint8_t>(x * 37u + 11u)} << 8) | (x ^ 0xC3u));
    default: return static_cast<uint16_t>((uint16_t{static_cast<uint8_t>(~x)} << 8) | static_cast<uint8_t>(x * 5u + 0x71u));
    }
}

uint16_t SaveChecksum(const uint8_t* bytes, size_t n, uint8_t selector) {
    return MixSaveCheck(SaveXorBytes(bytes, n), selector);
}

std::vector<uint8_t> EncodeSaveFile(const std::vector<uint8_t>& buffer, int format, uint32_t randomSeed) {
    if (buffer.size() < static_cast<size_t>(kSaveBodyStart)) return {};
    std::vector<uint8_t> compressed(kSaveBodyStart, 0);
    uint8_t x = 0;
    {
        SaveBodyCompressor packer(buffer.data(), kSaveBodyStart, buffer.size());
        if (!packer.Finish(&compressed, &x)) return {};
    }
    x ^= SaveXorBytes(buffer.data() + kSaveHeaderSize, kSaveBodyStart - kSaveHeaderSize);
    return SealSaveFile(std::move(compressed), static_cast<int32_t>(buffer.size() - kSaveBodyStart), x, format,
                        randomSeed);
}

std::vector<uint8_t> SealSaveFile(std::vector<uint8_t> out, int32_t bodyBytes, uint8_t bodyXor, int format,
                                  uint32_t randomSeed) {
    SaveFileSealer sealer(format, randomSeed);
    sealer.Scramble(out.data() + kSaveBodyStart, out.size() - kSaveBodyStart);
    sealer.Header(bodyBytes, static_cast<int32_t>(out.size() - kSaveBodyStart), bodyXor, out.data());
    return out;
}

SaveFileSealer::SaveFileSealer(int format, uint32_t randomSeed) : format_(format == 255 ? 255 : 3) {
    Rng rng(randomSeed);
    auto rand8 = [&] { return static_cast<uint8_t>(rng.Next() >> 8); };
    if (format_ == 255) {
        for (int i : {0, 1, 5, 3, 4, 7}) header_[i] = rand8();
        keys_ = SaveKeyStream(header_[0], header_[5], header_[3], 255);
    } else {
        for (auto& b : seeds_) b = rand8();
        if (!seeds_[0] && !seeds_[1] && !seeds_[2]) seeds_[0] = 1;
        for (auto& b : header_) b = rand8();
        keys_ = SaveKeyStream(seeds_[0], seeds_[1], seeds_[2], 2);
    }
    // The size fields (file offsets 20..27) take the key stream's first bytes.
    std::memset(sizeKey_, 0, sizeof sizeKey_);
    keys_.Apply(sizeKey_, sizeof sizeKey_);
}

SaveKeyStream::SaveKeyStream(uint8_t a, uint8_t b, uint8_t c, uint32_t mode)
    : rng_(Rng(KeyStreamSeed(a, b, c, mode)).s) {}

uint32_t SaveKeyStream::Next() {
    Rng r(0);
    r.s = rng_;
    const uint32_t k = r.Next();
    rng_ = r.s;
    return k;
}

void SaveKeyStream::Apply(uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i < n && position_ % 4 != 0; ++i, ++position_) d[i] ^= static_cast<uint8_t>(word_ >> (8 * (position_ % 4)));
    uint32_t r = rng_;
    auto next = [&r] {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return r;
    };
    const size_t blocksFrom = i;
    for (; i + 8 <= n; i += 8) {
        const uint32_t k0 = next();
        const uint32_t k1 = next();
        uint32_t w[2];
        std::memcpy(w, d + i, 8);
        // Byte j of a key number goes to byte j of its four (little-endian order).
        if constexpr (std::endian::native == std::endian::little) {
            w[0] ^= k0;
            w[1] ^= k1;
        } else {
            w[0] ^= __builtin_bswap32(k0);
            w[1] ^= __builtin_bswap32(k1);
        }
        std::memcpy(d + i, w, 8);
    }
    position_ += i - blocksFrom;
    rng_ = r;
    for (; i < n; ++i, ++position_) {
        if (position_ % 4 == 0) word_ = Next();
        d[i] ^= static_cast<uint8_t>(word_ >> (8 * (position_ % 4)));
    }
}

void SaveFileSealer::Scramble(uint8_t* d, size_t n) {
    keys_.Apply(d, n);
    crc_ = CrcOf(crc_, d, n);
}

void SaveFileSealer::Header(int32_t bodyBytes, int32_t compressedBytes, uint8_t bodyXor, uint8_t out[kSaveBodyStart]) {
    uint8_t* h = out;
    std::memcpy(h, header_, kSaveHeaderSize);
    PutI32(h + 20, bodyBytes);
    PutI32(h + 24, compressedBytes);
    for (int i = 0; i < 8; ++i) h[20 + i] ^= sizeKey_[i];
    // The file check covers every stored byte and the header as read.
    auto seal = [&] {
        h[6] = 0x55;
        std::memcpy(h + 14, kSaveFileCheckTag, sizeof kSaveFileCheckTag);
        const uint32_t crc = HeaderCrc(CrcOf(crc_, h + 20, 8), h);
        PutI32(h + 10, static_cast<int32_t>(crc));
    };
    if (format_ == 255) {
        h[8] = 255;
        seal();
    } else {
        const uint8_t selector = header_[9];
        const uint16_t check = MixSaveCheck(bodyXor, selector);
        h[0] = seeds_[0];
        h[1] = seeds_[1];
        h[5] = seeds_[2];
        h[3] = static_cast<uint8_t>(keys_.Next());  // the key stream's next number after the file
        h[4] = static_cast<uint8_t>(check >> 8);
        h[7] = static_cast<uint8_t>(check & 0xFF);
        h[8] = 3;
        seal();
        ScrambleSaveHeader(h);
    }
    h[6] = 0x55;
}

namespace {
// A format byte of 4..254 in a file of this player's formats 3 or 255 whose
// file check holds with the byte put back: the byte was damaged, the file is
// no newer program's.
bool FormatByteDamaged(const uint8_t* file, size_t size) {
    if (size < static_cast<size_t>(kSaveBodyStart) + 1) return false;
    for (const uint8_t format : {uint8_t{3}, uint8_t{255}}) {
        uint8_t h[kSaveHeaderSize];
        std::memcpy(h, file, kSaveHeaderSize);
        if (format == 3) ScrambleSaveHeader(h);
        h[8] = format;
        if (std::memcmp(h + 14, kSaveFileCheckTag, sizeof kSaveFileCheckTag) == 0 &&
            SaveFileCrc(h, file, size) == static_cast<uint32_t>(GetI32(h + 10)))
            return true;
    }
    return false;
}
}  // namespace

SaveDecodeStatus PrepareSaveFile(std::vector<uint8_t>& file, DecodedSave* out) {
    const size_t size = file.size();
    out->fileChecked = false;
    // The format byte is looked at first, in a file too short for the rest
    // of the header too (a short text written over a save reads as a newer
    // program's, as a long one does); a file without it is too short.
    if (size < 9) return SaveDecodeStatus::TooShort;
    uint8_t* h = file.data();
    const uint8_t format = h[8];
    if (format >= 4 && format <= 254)
        return FormatByteDamaged(h, size) ? SaveDecodeStatus::Damaged : SaveDecodeStatus::NewerProgram;
    if (size < static_cast<size_t>(kSaveHeaderSize) + 1) return SaveDecodeStatus::TooShort;
    out->format = format;
    out->utf8 = h[6] == 0x55;
    bool compressed = true;
    if (format == 3) ScrambleSaveHeader(h);
    // The file check of formats 3 and 255, when the file carries it, before
    // any stored byte is transformed.
    if ((format == 3 || format == 255) &&
        std::memcmp(h + 14, kSaveFileCheckTag, sizeof kSaveFileCheckTag) == 0) {
        if (size < static_cast<size_t>(kSaveBodyStart) + 1) return SaveDecodeStatus::TooShort;
        if (SaveFileCrc(h, h, size) != static_cast<uint32_t>(GetI32(h + 10))) return SaveDecodeStatus::Damaged;
        out->fileChecked = true;
    }
    if (format == 255) {
        out->hasCheck = false;
        ScrambleSaveDataAlt(h, kSaveHeaderSize, size, h[0], h[5], h[3]);
    } else if (format == 0) {
        out->hasCheck = false;
        ScrambleFileData(h, kSaveHeaderSize, size, h[0], h[3], h[9], 1);
        compressed = false;
    } else {
        out->hasCheck = true;
        out->storedCheck = static_cast<uint16_t>(h[4] * 256 + h[7]);
        out->selector = h[9];
        ScrambleFileData(h, kSaveHeaderSize, size, h[0], h[1], h[5], 2);
        compressed = format != 1;
    }
    out->compressed = compressed;
    if (!compressed) {
        out->bodyStart = kSaveOldBodyStart;
        out->bodyBytes = static_cast<int64_t>(size) - kSaveOldBodyStart;
        out->compressedBytes = 0;
        return SaveDecodeStatus::Ok;
    }
    if (size < static_cast<size_t>(kSaveBodyStart) + 1) return SaveDecodeStatus::TooShort;
    const int64_t b = GetI32(h + 20), c = GetI32(h + 24);
    // Sizes that do not fit the file, or a body larger than c bytes of LZ4 can
    // ever expand to, mark the file damaged before anything is allocated.
    if (c < 0 || c > static_cast<int64_t>(size) - kSaveBodyStart || b < 0 || b > kSaveMaxBodyBytes ||
        b > c * 255 + 64)
        return SaveDecodeStatus::Damaged;
    if (out->canAllocate && !out->canAllocate(kSaveBodyStart + b)) return SaveDecodeStatus::MemoryShort;
    out->bodyStart = kSaveBodyStart;
    out->bodyBytes = b;
    out->compressedBytes = c;
    return SaveDecodeStatus::Ok;
}

SaveDecodeStatus DecodeSaveFile(std::vector<uint8_t> file, DecodedSave* out) {
    const SaveDecodeStatus prepared = PrepareSaveFile(file, out);
    if (prepared != SaveDecodeStatus::Ok) return prepared;
    if (!out->compressed) {
        out->body = std::move(file);
        return SaveDecodeStatus::Ok;
    }
    const uint8_t* h = file.data();
    const int64_t b = out->bodyBytes, c = out->compressedBytes;
    // Every byte is written below (header, zeroed size fields, the decoded
    // body, whose length is checked), so memory kept from an earlier read
    // needs no clearing.
    std::vector<uint8_t> body = std::move(out->body);
    try {
        const size_t need = static_cast<size_t>(kSaveBodyStart + b);
        if (body.capacity() < need) {
            // Fresh memory, nothing worth keeping: taken in 2 MiB pages where
            // the system allows (a large body touches thousands of pages).
            body = std::vector<uint8_t>();
            body.reserve(need);
            KitAdviseHugePages(body.data(), need);
        }
        body.resize(need);
    } catch (const std::bad_alloc&) {
        return SaveDecodeStatus::MemoryShort;
    }
    std::memcpy(body.data(), h, kSaveHeaderSize);
    std::memset(body.data() + kSaveHeaderSize, 0, kSaveBodyStart - kSaveHeaderSize);
    int n = b == 0 && c == 0 ? 0
                             : LZ4_decompress_safe(reinterpret_cast<const char*>(h + kSaveBodyStart),
                                                   reinterpret_cast<char*>(body.data() + kSaveBodyStart),
                                                   static_cast<int>(c), static_cast<int>(b));
    if (n < 0 || n != b) return SaveDecodeStatus::Damaged;
    out->bodyStart = kSaveBodyStart;
    out->body = std::move(body);
    out->fileMemory = std::move(file);
    return SaveDecodeStatus::Ok;
}
