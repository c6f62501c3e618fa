/*
 * Encodes and decodes the archive's byte formats: an escape-based LZ stream, a Huffman stream
 * (decoding only), and bytes packed as text in 7-bit or 6-bit groups, plus a CRC-32. The LZ
 * encoder and decoder agree through a small header (decoded size, encoded size, escape byte) and
 * one item layout, so a change to either must be made in both. LZ decoding can stop and resume,
 * with the caller holding both positions between calls; the whole-stream decoder is one such call
 * run to the end. Both text formats share the same grouping templates and differ only in group
 * width and alphabet. Decoders report damaged input by a negative result, not by an exception.
 */
#include "data/archive_codecs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace {

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// ---- LZ encoder state ----

constexpr int kChainDepth = 256;  // candidates examined per position

// Hashes three bytes into 17 bits (a 32-bit product shifted right by 15), so a key is always below
// kHeadCount. The two constants must change together. Callers must have three readable bytes at p.
uint32_t Key3(const uint8_t* p) { return (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u >> 15; }
constexpr uint32_t kHeadCount = 1u << 17;

}  // namespace

// Only checks that the header is present and that encodedSize can cover it. Whether encodedSize
// equals the real stream length is left to the decoders, which compare it themselves.
bool ArchiveLzReadHeader(std::span<const uint8_t> stream, LzHeader* header) {
    if (stream.size() < kLzHeaderSize) return false;
    header->decodedSize = Le32(stream.data());
    header->encodedSize = Le32(stream.data() + 4);
    header->escape = stream[8];
    return header->encodedSize >= kLzHeaderSize;
}

// Greedy encoder: at each position it takes the match that saves the most bytes, or else a
// literal. Returns the stream's size, or 0 with out empty when the input or the result does not
// fit the header's 32-bit sizes. Empty input still gives a valid stream, the header alone.
size_t ArchiveLzEncode(const uint8_t* src, size_t n, std::vector<uint8_t>* out) {
    out->clear();
    if (n > std::numeric_limits<uint32_t>::max()) return 0;
    // Escape: the least frequent byte value, the highest among equals.
    std::array<uint64_t, 256> counts{};
    for (size_t i = 0; i < n; ++i) ++counts[src[i]];
    int escape = 255;
    for (int v = 255; v >= 0; --v)
        if (counts[v] < counts[escape]) escape = v;
    const uint8_t E = uint8_t(escape);

    // The escape is the rarest value, so it occurs at most n / 256 times, and doubling it in
    // literals adds no more than that: at most 100 bytes for an input of 25600.
    out->reserve(n + n / 64 + 16);
    out->resize(kLzHeaderSize);
    PutLe32(out->data(), uint32_t(n));
    (*out)[8] = E;

    // Hash chains over a ring of R slots (R a power of two).
    size_t ring = 512;
    while (ring <= n && ring < (size_t{1} << 20)) ring <<= 1;
    std::vector<int64_t> head(kHeadCount, -1);
    std::vector<int64_t> prev(ring, -1);
    // head holds the newest position for a key and prev links each position to the one before it
    // with the same key. Slots are shared by positions a whole ring apart, so a link is only good
    // while its position is within the ring.
    auto insert = [&](size_t pos) {
        uint32_t k = Key3(src + pos);
        prev[pos & (ring - 1)] = head[k];
        head[k] = int64_t(pos);
    };
    // A literal equal to the escape is written twice; the decoder reads the pair as one plain
    // byte.
    auto literal = [&](uint8_t b) {
        out->push_back(b);
        if (b == E) out->push_back(E);
    };

    size_t pos = 0;
    while (pos < n) {
        // The last four bytes are left to literals unless a match already covers them. This also
        // keeps Key3 below from reading past the end of src.
        if (n - pos <= 4) {
            literal(src[pos++]);
            continue;
        }
        int bestLen = 0;
        int bestGain = 0;
        size_t bestDist = 0;
        const size_t maxLen = std::min<size_t>(kLzMaxLength, n - pos);
        int64_t cand = head[Key3(src + pos)];
        for (int depth = 0; cand >= 0 && depth < kChainDepth; ++depth) {
            const size_t dist = pos - size_t(cand);
            // A distance equal to ring is still usable: pos shares that candidate's slot, but is
            // inserted only after the search.
            if (dist >= kLzMaxDistance || dist > ring) break;  // older entries dropped out of the ring
            const uint8_t* a = src + cand;
            const uint8_t* b = src + pos;
            size_t len = 0;
            // Walked from the nearest, so only a longer match can gain more.
            if (a[bestLen] == b[bestLen])
                while (len < maxLen && a[len] == b[len]) ++len;
            if (len >= size_t(kLzMinLength)) {
                const int t = dist <= 256 ? 0 : dist <= 65536 ? 1 : 2;
                const int x = len >= 36 ? 1 : 0;
                // Bytes saved: the match costs an escape, a key byte and one distance byte, plus t
                // more distance bytes and x length bytes. A 10-byte match at distance 300 costs 4
                // and gains 6. A gain of zero is not taken.
                const int gain = int(len) - (3 + t + x);
                if (gain > bestGain) {
                    bestGain = gain;
                    bestLen = int(len);
                    bestDist = dist;
                    // Nothing can beat a match of maxLen. Stopping here also keeps bestLen below
                    // maxLen, so the a[bestLen] probe above stays inside the input.
                    if (len == maxLen) break;
                }
            }
            const int64_t next = prev[size_t(cand) & (ring - 1)];
            if (next >= cand) break;  // the slot was reused by a newer position
            cand = next;
        }
        insert(pos);
        if (bestLen == 0) {
            literal(src[pos++]);
            continue;
        }
        const uint32_t d = uint32_t(bestDist - 1);
        const int t = d < 256 ? 0 : d < 65536 ? 1 : 2;
        const int lenCode = bestLen - kLzMinLength;
        const int x = lenCode >= 32 ? 1 : 0;
        // Key byte: bits 0-1 are the extra distance bytes (0 to 2, never 3), bit 2 tells that a
        // second length byte follows, bits 3-7 are the low five bits of lenCode. A lenCode of 100
        // gives 4 here and 3 in the extra byte.
        int k = t | x << 2 | (lenCode & 31) << 3;
        out->push_back(E);
        // Key values from E upward move up by one, so the byte after an escape equals E only for a
        // doubled literal. With E = 5, key 5 is written as 6. The largest key is 254, so the sum
        // still fits a byte.
        out->push_back(uint8_t(k >= E ? k + 1 : k));
        if (x) out->push_back(uint8_t(lenCode >> 5));
        // Distance minus one, low byte first: distance 300 is stored as 299, the bytes 0x2B 0x01.
        for (int i = 0; i <= t; ++i) out->push_back(uint8_t(d >> (8 * i)));
        const size_t end = pos + size_t(bestLen);
        // Positions inside the match are indexed too, so later matches can start there. The last
        // two positions of the input have no three bytes to hash.
        for (++pos; pos < end; ++pos)
            if (pos + 2 < n) insert(pos);
    }
    PutLe32(out->data() + 4, uint32_t(out->size()));
    if (out->size() > std::numeric_limits<uint32_t>::max()) {
        out->clear();
        return 0;
    }
    return out->size();
}

// With a null dst only the header is read and its decoded size returned, so a caller can allocate
// first. The stream itself is not checked by that call.
int64_t ArchiveLzDecode(std::span<const uint8_t> stream, uint8_t* dst, size_t capacity) {
    LzHeader h;
    if (!ArchiveLzReadHeader(stream, &h)) return -1;
    if (!dst) return h.decodedSize;
    if (h.encodedSize != stream.size() || h.decodedSize > capacity) return -1;
    size_t in = kLzHeaderSize, out = 0;
    return ArchiveLzDecodeSome(stream, dst, h.decodedSize, &in, &out, h.decodedSize) == 1 ? int64_t(h.decodedSize)
                                                                                          : -1;
}

// Decodes whole items until outPos reaches until. Returns 1 when the stream is finished and
// complete, 0 when it stopped early, -1 on damage; the positions are stored back only in the first
// two cases. dst is the start of the whole output, not the resume point, because matches copy from
// earlier output. An item may run past until, so capacity must leave room for that or equal the
// decoded size.
int ArchiveLzDecodeSome(std::span<const uint8_t> stream, uint8_t* dst, size_t capacity, size_t* inPos,
                        size_t* outAt, size_t until) {
    LzHeader h;
    if (!ArchiveLzReadHeader(stream, &h) || h.encodedSize != stream.size() || *inPos < kLzHeaderSize ||
        *inPos > stream.size() || *outAt > h.decodedSize)
        return -1;
    const uint8_t E = h.escape;
    const uint8_t* in = stream.data() + *inPos;
    const uint8_t* const inEnd = stream.data() + stream.size();
    size_t outPos = *outAt;
    // Items are checked against the decoded size and against the room given.
    const size_t outEnd = std::min<size_t>(h.decodedSize, capacity);
    int result = 0;
    // Once every byte is out, whatever input remains is damage.
    while (outPos < until || outPos == h.decodedSize) {
        if (in >= inEnd) break;
        const uint8_t b = *in++;
        if (b != E) {
            if (outPos >= outEnd) return -1;
            dst[outPos++] = b;
            continue;
        }
        if (in >= inEnd) return -1;
        const uint8_t c = *in++;
        if (c == E) {
            if (outPos >= outEnd) return -1;
            dst[outPos++] = E;
            continue;
        }
        // Undoes the encoder's step over E, giving back the key it built.
        const int k = c < E ? c : c - 1;
        const int distBytes = (k & 3) + 1;
        if (distBytes == 4) return -1;
        size_t len = size_t(k >> 3);
        if (k & 4) {
            if (in >= inEnd) return -1;
            len |= size_t(*in++) << 5;
        }
        len += kLzMinLength;
        if (inEnd - in < distBytes) return -1;
        size_t dist = 0;
        for (int i = 0; i < distBytes; ++i) dist |= size_t(*in++) << (8 * i);
        dist += 1;
        // The first test stops a match from reaching before the start of the output, the second
        // from writing past the room or the stated size.
        if (dist > outPos || len > outEnd - outPos) return -1;
        uint8_t* to = dst + outPos;
        const uint8_t* from = to - dist;
        if (dist >= len) {
            std::memcpy(to, from, len);
        } else {
            // Overlapping: the pattern repeats every dist bytes, so each copy
            // can take everything written so far; the span doubles each step.
            size_t done = 0;
            while (done < len) {
                // With dist 3 and len 20 the copies are 3, 6 and 11 bytes. n never exceeds done +
                // dist, the gap between source and target, so memcpy never gets overlapping
                // ranges.
                const size_t n = std::min(done + dist, len - done);
                std::memcpy(to + done, from, n);
                done += n;
            }
        }
        outPos += len;
    }
    // Input may run out only when the full decoded size has been produced; ending sooner is damage
    // even if until was reached.
    if (in >= inEnd) {
        if (outPos != h.decodedSize) return -1;
        result = 1;
    }
    *inPos = size_t(in - stream.data());
    *outAt = outPos;
    return result;
}

// ---- Huffman --------------------------------------------------------------------------

uint64_t ArchiveBitReader::Read(int bits) {
    // Most significant bit first. Past the end it delivers zero bits, sets overrun and keeps
    // advancing, so a caller can read a whole header and test overrun once.
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) {
        const uint64_t byte = bitPos >> 3;
        int bit = 0;
        if (byte < data.size())
            bit = (data[byte] >> (7 - (bitPos & 7))) & 1;
        else
            overrun = true;
        ++bitPos;
        v = v << 1 | uint64_t(bit);
    }
    return v;
}

uint64_t BitReaderBytesUsed(const ArchiveBitReader& reader) { return (reader.bitPos + 7) / 8; }

namespace {

struct HuffNode {
    uint64_t weight = 0;
    int parent = -1;
    int child[2] = {-1, -1};
    int length = 0;     // code length
    uint64_t code = 0;  // first bit from the root in bit 0 (valid up to 64 bits)
};

}  // namespace

// Rebuilds the code tree from the 256 weights in the header, then decodes size symbols. A null dst
// returns the size once the header has been read. On failure dst may already hold part of the
// output.
int64_t ArchiveHuffmanDecode(std::span<const uint8_t> stream, uint8_t* dst, size_t capacity) {
    ArchiveBitReader r{stream};
    const int w1 = int(r.Read(6));
    const uint64_t size = r.Read(w1 + 1);
    const int w2 = int(r.Read(6));
    // Read only to get past this field; its own width must be decoded to find where the weights
    // begin.
    r.Read(w2 + 1);
    uint16_t weights[256];
    {
        const int v = int(r.Read(3));
        r.Read(1);
        weights[0] = uint16_t(r.Read((v + 1) * 2));
        // Each weight is a signed step from the one before, in 2 to 16 bits, with 16-bit
        // wraparound. After a weight of 10, a negative step of 3 gives 7.
        for (int i = 1; i < 256; ++i) {
            const int vi = int(r.Read(3));
            const bool negative = r.Read(1) != 0;
            const uint16_t d = uint16_t(r.Read((vi + 1) * 2));
            weights[i] = negative ? uint16_t(weights[i - 1] - d) : uint16_t(weights[i - 1] + d);
        }
    }
    if (r.overrun || size > uint64_t(std::numeric_limits<int64_t>::max())) return -1;
    if (!dst) return int64_t(size);
    // The coded data starts on the next whole byte. No overrun happened, so dataStart cannot
    // exceed the stream's size and the subtraction below cannot wrap.
    const uint64_t dataStart = BitReaderBytesUsed(r);
    const uint64_t dataBits = (stream.size() - dataStart) * 8;
    // Every symbol takes at least one bit.
    if (size > capacity || size > dataBits) return -1;

    std::array<HuffNode, 511> nodes{};
    for (int i = 0; i < 256; ++i) nodes[i].weight = weights[i];
    // Joins the two lightest nodes without a parent until one root, node 510, remains. Equal
    // weights go to the lower index; another tie rule would give different codes for the same
    // weights. At least two such nodes are left at every step, so a and b are always set.
    for (int made = 256; made < 511; ++made) {
        int a = -1, b = -1;
        for (int i = 0; i < made; ++i) {
            if (nodes[i].parent >= 0) continue;
            if (a < 0 || nodes[i].weight < nodes[a].weight) {
                b = a;
                a = i;
            } else if (b < 0 || nodes[i].weight < nodes[b].weight) {
                b = i;
            }
        }
        nodes[made].weight = nodes[a].weight + nodes[b].weight;
        nodes[made].child[0] = a;
        nodes[made].child[1] = b;
        nodes[a].parent = made;
        nodes[b].parent = made;
    }
    // Codes from the root down (parents always have higher indices).
    for (int i = 509; i >= 0; --i) {
        const HuffNode& p = nodes[nodes[i].parent];
        const int bit = p.child[1] == i ? 1 : 0;
        nodes[i].length = p.length + 1;
        nodes[i].code = p.code | (p.length < 64 ? uint64_t(bit) << p.length : 0);
    }
    // 9-bit lookahead: the first node in index order whose code (9 bits at most)
    // matches the low bits.
    std::array<int16_t, 512> table{};
    // Going down in index lets lower nodes overwrite higher ones, and children are always below
    // their parent. So a slot ends as a leaf if its code has at most 9 bits, else as the inner
    // node at depth 9. A leaf with a 3-bit code fills 64 slots.
    for (int i = 510; i >= 0; --i) {
        if (nodes[i].length > 9) continue;
        const int len = nodes[i].length;
        for (uint32_t hi = 0; hi < (1u << (9 - len)); ++hi) table[(hi << len) | uint32_t(nodes[i].code)] = int16_t(i);
    }

    const uint8_t* data = stream.data() + dataStart;
    const uint64_t dataBytes = stream.size() - dataStart;
    uint64_t bit = 0;
    // The data bits are taken from the least significant bit up, unlike the header's. Bits past
    // the end read as zero, so the lookahead may run over the end near the last symbols.
    auto peek9 = [&]() {
        uint32_t v = 0;
        for (int i = 0; i < 9; ++i) {
            const uint64_t p = bit + uint64_t(i);
            if ((p >> 3) < dataBytes) v |= uint32_t((data[p >> 3] >> (p & 7)) & 1) << i;
        }
        return v;
    };
    for (uint64_t outPos = 0; outPos < size; ++outPos) {
        int node = table[peek9()];
        bit += uint64_t(nodes[node].length);
        // Codes longer than 9 bits are finished one bit at a time, from the inner node the table
        // gave.
        while (node >= 256) {
            if (bit >= dataBits) return -1;
            const int b = (data[bit >> 3] >> (bit & 7)) & 1;
            ++bit;
            node = nodes[node].child[b];
        }
        // Catches a symbol that was completed only with the zero bits peek9 supplied past the end.
        if (bit > dataBits) return -1;
        dst[outPos] = uint8_t(node);
    }
    return int64_t(size);
}

// ---- packed text ----------------------------------------------------------------------

namespace {

// The 128 characters for 7-bit groups: 0x21 to 0x7E, then 0xA1 to 0xC2. reverse gives -1 for bytes
// outside them. The casts to uint8_t matter where char is signed.
struct PackAlphabet {
    char chars[128];
    int16_t reverse[256];
    PackAlphabet() {
        for (int i = 0; i < 94; ++i) chars[i] = char(0x21 + i);
        for (int i = 94; i < 128; ++i) chars[i] = char(0xA1 + (i - 94));
        std::fill(std::begin(reverse), std::end(reverse), int16_t(-1));
        for (int i = 0; i < 128; ++i) reverse[uint8_t(chars[i])] = int16_t(i);
    }
};
const PackAlphabet& Alphabet() {
    static const PackAlphabet a;
    return a;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
struct Base64Reverse {
    int8_t v[256];
    Base64Reverse() {
        std::fill(std::begin(v), std::end(v), int8_t(-1));
        for (int i = 0; i < 64; ++i) v[uint8_t(kBase64[i])] = int8_t(i);
    }
};
const Base64Reverse& B64Reverse() {
    static const Base64Reverse r;
    return r;
}

// Cuts bytes (most significant bit first) into groups of `bits` bits, the last
// group filled with zero bits, and maps each group through map.
template <typename Map>
void EmitGroups(const uint8_t* bytes, size_t n, int bits, std::string* out, Map map) {
    // acc keeps only the bits not yet sent, fewer than one group after each byte. With 7-bit
    // groups, the single byte 0xFF gives 127 and then 64, the leftover bit followed by six zeros.
    uint32_t acc = 0;
    int have = 0;
    for (size_t i = 0; i < n; ++i) {
        acc = acc << 8 | bytes[i];
        have += 8;
        while (have >= bits) {
            out->push_back(map((acc >> (have - bits)) & ((1u << bits) - 1)));
            have -= bits;
        }
        acc &= (1u << have) - 1;
    }
    if (have > 0) out->push_back(map((acc << (bits - have)) & ((1u << bits) - 1)));
}

// The inverse: reads groups of `bits` bits from text until `count` bytes are
// produced. False on a character outside the alphabet or too few characters.
template <typename Rev>
bool TakeGroups(std::string_view text, size_t* at, size_t count, int bits, std::vector<uint8_t>* out, Rev rev) {
    uint32_t acc = 0;
    int have = 0;
    size_t made = 0;
    while (made < count) {
        if (*at >= text.size()) return false;
        const int v = rev(uint8_t(text[(*at)++]));
        if (v < 0) return false;
        acc = acc << bits | uint32_t(v);
        have += bits;
        // At most 7 bits are left over and a group adds 6 or 7, so one group completes at most one
        // byte and no loop is needed.
        if (have >= 8) {
            // A null out still checks the characters and counts the bytes.
            if (out) out->push_back(uint8_t(acc >> (have - 8)));
            have -= 8;
            acc &= (1u << have) - 1;
            ++made;
        }
    }
    // The last group's fill bits are part of the group already taken.
    return true;
}

// Rounds up: four bytes take 5 groups of 7 bits or 6 groups of 6 bits.
size_t GroupsFor(size_t n, int bits) { return (n * 8 + size_t(bits) - 1) / size_t(bits); }

template <typename Map>
size_t EncodeWithLength(const uint8_t* bytes, size_t n, int bits, std::string* out, Map map) {
    // The length prefix is grouped separately from the data, so each part ends with its own fill
    // bits. Three bytes in 7-bit groups take 5 + 4 = 9 characters. With a null out only this total
    // is returned.
    const size_t total = GroupsFor(4, bits) + GroupsFor(n, bits);
    if (!out) return total;
    out->clear();
    out->reserve(total);
    uint8_t len[4];
    PutLe32(len, uint32_t(n));
    EmitGroups(len, 4, bits, out, map);
    EmitGroups(bytes, n, bits, out, map);
    return total;
}

template <typename Rev>
int64_t DecodeWithLength(std::string_view text, int bits, std::vector<uint8_t>* out, Rev rev) {
    size_t at = 0;
    std::vector<uint8_t> len;
    if (!TakeGroups(text, &at, 4, bits, &len, rev)) return -1;
    at = GroupsFor(4, bits);  // the header's own fill bits end its last group
    const uint32_t n = Le32(len.data());
    // Checked before the reserve below, so a damaged length cannot ask for more memory than the
    // text could fill. Characters after the last needed group are ignored.
    if (text.size() - at < GroupsFor(n, bits)) return -1;
    if (out) {
        out->clear();
        out->reserve(n);
    }
    if (!TakeGroups(text, &at, n, bits, out, rev)) return -1;
    return int64_t(n);
}

}  // namespace

size_t ArchivePackText(const uint8_t* bytes, size_t n, std::string* out) {
    const PackAlphabet& a = Alphabet();
    return EncodeWithLength(bytes, n, 7, out, [&a](uint32_t v) { return a.chars[v]; });
}

int64_t ArchiveUnpackText(std::string_view text, std::vector<uint8_t>* out) {
    const PackAlphabet& a = Alphabet();
    return DecodeWithLength(text, 7, out, [&a](uint8_t c) { return int(a.reverse[c]); });
}

// Uses the usual Base64 alphabet, but behind a length prefix and without \"=\" padding, so the
// text is not interchangeable with plain Base64.
size_t Base64EncodeWithLength(const uint8_t* bytes, size_t n, std::string* out) {
    return EncodeWithLength(bytes, n, 6, out, [](uint32_t v) { return kBase64[v]; });
}

int64_t Base64DecodeWithLength(std::string_view text, std::vector<uint8_t>* out) {
    const Base64Reverse& r = B64Reverse();
    return DecodeWithLength(text, 6, out, [&r](uint8_t c) { return int(r.v[c]); });
}

// ---- CRC-32 ---------------------------------------------------------------------------

uint32_t Crc32(const uint8_t* bytes, size_t n, uint32_t seed) {
    // zlib's own (table-driven, several bytes per step); the same polynomial,
    // initial value and final exclusive-or.
    uLong c = seed;
    // zlib takes its length as uInt, so large buffers go in pieces of at most 1 << 30 bytes, each
    // continuing from the last result. A caller can do the same by passing an earlier result as
    // seed. With n 0 the seed comes back unchanged.
    while (n > 0) {
        const uInt chunk = uInt(std::min<size_t>(n, 1u << 30));
        c = crc32(c, bytes, chunk);
        bytes += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}
