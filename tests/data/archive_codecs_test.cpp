// The archive codecs (LZ, Huffman, packed text, Base64 with length, CRC-32) and
// the hash and block cipher, against published vectors where the algorithms
// are standard.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "data/archive_codecs.h"
#include "data/cipher.h"

namespace ZELK_TEST_FILE {

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Takes two digits per byte; an odd digit at the end is ignored. The piece is copied into a
// std::string because stoi does not accept a string_view.
std::vector<uint8_t> Unhex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
// Writes the high half of each byte first, in lower case, to match the published vectors.
std::string Hex(const uint8_t* p, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(k[p[i] >> 4]);
        s.push_back(k[p[i] & 15]);
    }
    return s;
}

// Encodes and decodes src, and hands back the encoded bytes on request so that a test can check
// the exact format.
std::vector<uint8_t> LzRoundTrip(const std::vector<uint8_t>& src, std::vector<uint8_t>* encoded = nullptr) {
    std::vector<uint8_t> enc;
    const size_t n = ArchiveLzEncode(src.data(), src.size(), &enc);
    EXPECT_EQ(n, enc.size());
    std::vector<uint8_t> out(src.size());
    // With a null destination the decoder reports the decoded size without writing, so a caller
    // can size its buffer first.
    EXPECT_EQ(ArchiveLzDecode(enc, nullptr, 0), int64_t(src.size()));
    EXPECT_EQ(ArchiveLzDecode(enc, out.data(), out.size()), int64_t(src.size()));
    if (encoded) *encoded = enc;
    return out;
}

}  // namespace

TEST(ArchiveLz, EdgeCasesOfTheEncoder) {
    // Empty: only the header.
    std::vector<uint8_t> enc;
    EXPECT_EQ(ArchiveLzEncode(nullptr, 0, &enc), 9u);
    // The header is nine bytes: decoded size and encoded size, each four bytes with the low byte
    // first, then the escape byte. The encoded size counts the header itself.
    EXPECT_EQ(enc, (std::vector<uint8_t>{0, 0, 0, 0, 9, 0, 0, 0, 255}));

    // 100 equal bytes: one literal and one back reference (distance 1, length 99,
    // with the extra length byte).
    std::vector<uint8_t> run(100, 'a');
    EXPECT_EQ(LzRoundTrip(run, &enc), run);
    // After the literal comes the escape, then the code byte. Lengths are stored less 4: 99 - 4 =
    // 95, whose low five bits (31) sit above bit 3 and whose rest (95 >> 5 = 2) fills the extra
    // byte that bit 2 announces. Distance 1 is stored as 0. Header and data make 9 + 5 = 14 bytes.
    EXPECT_EQ(enc, (std::vector<uint8_t>{100, 0, 0, 0, 14, 0, 0, 0, 255, 'a', 255, (4 | 31 << 3), 95 >> 5, 0}));

    // Every byte value present, 121 only once: it is the escape, its literal
    // written as E, E.
    std::vector<uint8_t> all;
    // Multiplying by 7, an odd number, visits each byte value once per round. The second round
    // leaves out 121, so it occurs once and the others twice, which makes it the rarest byte.
    for (int r = 0; r < 2; ++r)
        for (int v = 0; v < 256; ++v)
            if (uint8_t(v * 7 + r) != 121 || r == 0) all.push_back(uint8_t(v * 7 + r));
    EXPECT_EQ(LzRoundTrip(all, &enc), all);
    EXPECT_EQ(enc[8], 121);
    // A literal equal to the escape is doubled so the decoder can tell it from the start of a
    // reference.
    EXPECT_NE(std::search_n(enc.begin() + 9, enc.end(), 2, uint8_t(121)), enc.end());

    // Length 35 has no extra length byte, 36 has one.
    for (int len : {35, 36}) {
        SCOPED_TRACE(len);
        std::mt19937 rng(7);
        std::vector<uint8_t> p(static_cast<size_t>(len));
        // Values stay within 0x10 to 0x73, so the separators 0x01 and 0x02 cannot occur inside p
        // and the match ends exactly at its length.
        for (auto& b : p) b = uint8_t(0x10 + rng() % 100);
        std::vector<uint8_t> src = p;
        src.push_back(0x01);
        src.insert(src.end(), p.begin(), p.end());
        src.push_back(0x02);
        EXPECT_EQ(LzRoundTrip(src, &enc), src);
        const size_t refBytes = len == 35 ? 3 : 4;
        // Header, p as literals, the separator, the reference, the last separator. The distance is
        // len + 1, small enough for one byte, so the reference takes escape, code and distance,
        // plus the length byte for 36.
        EXPECT_EQ(enc.size(), 9 + size_t(len) + 1 + refBytes + 1);
        // The escape sits right after the first separator, and the code byte follows it.
        const uint8_t code = enc[9 + size_t(len) + 2];
        EXPECT_EQ((code >> 2) & 1, len == 36 ? 1 : 0);
    }
}

TEST(ArchiveLz, RoundTripsOfManyShapes) {
    std::mt19937 rng(42);
    std::string text;
    while (text.size() < 300000) text += "The player walks to the well and draws water " + std::to_string(rng() % 1000) + ". ";
    // The short inputs cover nothing at all, inputs of one and four bytes, and a run of five.
    std::vector<std::vector<uint8_t>> inputs = {{}, {1}, {1, 2, 3, 4}, {9, 9, 9, 9, 9}, Bytes(text)};
    std::vector<uint8_t> random(1100000);
    for (auto& b : random) b = uint8_t(rng());
    inputs.push_back(random);
    std::vector<uint8_t> blocks(1 << 21);  // 2 MiB: far references and long runs
    // Every third stretch of 5000 bytes is noise over four values; the others repeat with a period
    // of 251 and give long matches.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t((i / 5000) % 3 == 0 ? rng() % 4 : i % 251);
    inputs.push_back(blocks);
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        std::vector<uint8_t> enc;
        EXPECT_EQ(LzRoundTrip(in, &enc), in);
        // Random bytes cannot shrink and are left out; the other large inputs must at least halve,
        // which shows that references are really used.
        if (in.size() > 100000 && in != random) {
            EXPECT_LT(enc.size(), in.size() / 2);
        }
    }
}

TEST(ArchiveLz, DamagedStreamsAreRefused) {
    // A valid stream: "abcd" then a reference (distance 4, length 8).
    // E = 255, code K = 0 | (8 - 4) << 3 = 32, distance byte 3.
    const std::vector<uint8_t> good = {12, 0, 0, 0, 17, 0, 0, 0, 255, 'a', 'b', 'c', 'd', 255, 32, 3};
    std::vector<uint8_t> fixed = good;
    // The size field must equal the stream's real length, here 9 header bytes, 4 literals and 3
    // for the reference, which is 16.
    fixed[4] = uint8_t(fixed.size());
    std::vector<uint8_t> out(64);
    ASSERT_EQ(ArchiveLzDecode(fixed, out.data(), out.size()), 12);
    // The reference is longer than its distance, so the copy reads bytes it has just written.
    // Copying must go byte by byte from the front.
    EXPECT_EQ(std::string(out.begin(), out.begin() + 12), "abcdabcdabcd");

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        size_t capacity;
    };
    // Cases that change the length on purpose also repair the size at index 4, so the refusal
    // comes from the fault named and not from a size mismatch. A distance byte of 9 means 10 back
    // with just 4 bytes written; 35 is the valid code 32 with its low two bits set to 3.
    const Case cases[] = {
        {"header only partly there", [](auto& s) { s.resize(5); }, 64},
        {"encoded size differs from the stream", [](auto& s) { s[4] = 40; }, 64},
        {"reference cut off", [](auto& s) { s.pop_back(); s[4] = uint8_t(s.size()); }, 64},
        {"distance before the start", [](auto& s) { s.back() = 9; }, 64},
        {"expands past the stated size", [](auto& s) { s[0] = 10; }, 64},
        {"stops short of the stated size", [](auto& s) { s[0] = 13; }, 64},
        {"distance-size code 3", [](auto& s) { s[14] = 35; s.insert(s.end(), {0, 0}); s[4] = uint8_t(s.size()); }, 64},
        {"stated size above the capacity", [](auto&) {}, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so faults do not add up.
        std::vector<uint8_t> s = fixed;
        c.damage(s);
        std::vector<uint8_t> dst(c.capacity);
        EXPECT_EQ(ArchiveLzDecode(s, dst.data(), dst.size()), -1);
    }
}

namespace {

// A Huffman encoder for the tests: the tree rule (lightest two parentless
// nodes, strictly lighter replaces, lower index first) built independently.
struct TestTree {
    // 256 leaves and 255 joins make 511 nodes, with the root at 510. Symbols of weight 0 take part
    // too, so each symbol has a code.
    std::vector<uint64_t> weight = std::vector<uint64_t>(511);
    std::vector<int> parent = std::vector<int>(511, -1);
    std::vector<int> left = std::vector<int>(511, -1), right = std::vector<int>(511, -1);
    explicit TestTree(const std::array<uint16_t, 256>& w) {
        for (int i = 0; i < 256; ++i) weight[size_t(i)] = w[size_t(i)];
        // Each new node joins the two lightest nodes that have no parent yet. The free list is
        // built in index order and the sort is stable, so on equal weights the lower index comes
        // first.
        for (int n = 256; n < 511; ++n) {
            std::vector<int> free;
            for (int i = 0; i < n; ++i)
                if (parent[size_t(i)] < 0) free.push_back(i);
            std::stable_sort(free.begin(), free.end(), [&](int a, int b) { return weight[size_t(a)] < weight[size_t(b)]; });
            left[size_t(n)] = free[0];
            right[size_t(n)] = free[1];
            parent[size_t(free[0])] = parent[size_t(free[1])] = n;
            weight[size_t(n)] = weight[size_t(free[0])] + weight[size_t(free[1])];
        }
    }
    // Bits from the root down.
    std::vector<int> Code(int sym) const {
        std::vector<int> bits;
        // Climbs from the leaf to the root, noting 1 for a right child and 0 for a left one. That
        // yields the bits last to first, hence the reversal.
        for (int n = sym; parent[size_t(n)] >= 0; n = parent[size_t(n)]) bits.push_back(right[size_t(parent[size_t(n)])] == n);
        std::reverse(bits.begin(), bits.end());
        return bits;
    }
};

struct MsbWriter {
    std::vector<uint8_t> out;
    int bit = 0;
    // Writes the low n bits of v, highest first, and opens a zero byte whenever the last is full.
    // Put(5, 3) on an empty writer gives 0xA0.
    void Put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bit % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> (bit % 8));
            ++bit;
        }
    }
};

// Builds a stream in three parts: the data size, the 256 weights as differences, and the coded
// body. The decoder rebuilds the tree from the weights, so both sides must follow the same joining
// rule.
std::vector<uint8_t> HuffmanEncode(const std::vector<uint8_t>& data, const std::array<uint16_t, 256>& w) {
    MsbWriter h;
    // Counts the bits a value needs, at least 1 even for 0. The limit of 64 keeps the shift
    // defined.
    auto width = [](uint64_t v) {
        int n = 1;
        while (n < 64 && (v >> n)) ++n;
        return n;
    };
    // A number is written as its width less one in six bits, then its digits: size 5 becomes
    // 000010 101.
    h.Put(uint64_t(width(data.size()) - 1), 6);
    h.Put(data.size(), width(data.size()));
    // A second number in the same form, with width 1 and value 0.
    h.Put(0, 6);
    h.Put(0, 1);
    auto putValue = [&](uint16_t v, int sign) {
        // Picks the fewest bit pairs that hold v. For 5, one pair is too small and two suffice, so
        // groups is 1 and four bits follow. At 7 the width is 16 bits, enough for any weight.
        int groups = 0;  // (groups + 1) * 2 bits
        while (groups < 7 && (uint32_t(v) >> ((groups + 1) * 2))) ++groups;
        h.Put(uint64_t(groups), 3);
        h.Put(uint64_t(sign), 1);
        h.Put(v, (groups + 1) * 2);
    };
    putValue(w[0], 0);
    for (int i = 1; i < 256; ++i) {
        // Neighbouring weights are often close, so the difference takes fewer bits. Its size can
        // reach 65535, hence the separate sign bit.
        const int d = int(w[size_t(i)]) - int(w[size_t(i - 1)]);
        putValue(uint16_t(d < 0 ? -d : d), d < 0 ? 1 : 0);
    }
    TestTree tree(w);
    std::vector<uint8_t> out = h.out;
    int bit = 0;
    // The body starts on a fresh byte and fills each byte from its lowest bit, the opposite of the
    // header's order.
    std::vector<uint8_t> body;
    for (uint8_t c : data)
        for (int b : tree.Code(c)) {
            if (bit % 8 == 0) body.push_back(0);
            if (b) body.back() |= uint8_t(1 << (bit % 8));
            ++bit;
        }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

TEST(ArchiveHuffman, DecodesStreamsOfTheTreeRule) {
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < 20000) text += "zelk archive huffman " + std::to_string(rng() % 97) + "\n";
    // With one symbol in use, 'a' is joined last, to the subtree of zero weights, and gets a
    // one-bit code. The stream still has a body.
    std::vector<std::vector<uint8_t>> inputs = {Bytes("a"), Bytes(text)};
    std::vector<uint8_t> skewed(5000);
    for (auto& b : skewed) b = uint8_t(rng() % 1000 < 990 ? 'x' : rng());  // codes far longer than 9 bits
    inputs.push_back(skewed);
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        std::array<uint16_t, 256> w{};
        // Weights are 16 bits wide, so counting stops at 65535 instead of wrapping to 0.
        for (uint8_t c : in) w[c] = uint16_t(std::min(65535, w[c] + 1));
        const std::vector<uint8_t> stream = HuffmanEncode(in, w);
        EXPECT_EQ(ArchiveHuffmanDecode(stream, nullptr, 0), int64_t(in.size()));
        std::vector<uint8_t> out(in.size());
        ASSERT_EQ(ArchiveHuffmanDecode(stream, out.data(), out.size()), int64_t(in.size()));
        EXPECT_EQ(out, in);
        // Damage: too small a destination, and coded bits cut off.
        EXPECT_EQ(ArchiveHuffmanDecode(stream, out.data(), out.size() - 1), -1);
        // Removes a quarter of the stream, at most 300 bytes. For the one-byte input this reaches
        // into the weights, for the longer ones just the body.
        std::vector<uint8_t> cut(stream.begin(), stream.end() - std::min<size_t>(stream.size() / 4, 300));
        EXPECT_EQ(ArchiveHuffmanDecode(cut, out.data(), out.size()), -1);
    }
    // Two symbols of equal lowest weight: the lower one is child A (bit 0).
    std::array<uint16_t, 256> w;
    // These weights are not the counts of the text; any table works as long as both sides use the
    // same one. If the tie were broken the other way, "xyyx" would decode as "yxxy".
    w.fill(50);
    w['x'] = w['y'] = 1;
    TestTree tree(w);
    EXPECT_EQ(tree.left[256], 'x');
    const std::vector<uint8_t> in = Bytes("xyyx");
    const std::vector<uint8_t> stream = HuffmanEncode(in, w);
    std::vector<uint8_t> out(4);
    ASSERT_EQ(ArchiveHuffmanDecode(stream, out.data(), 4), 4);
    EXPECT_EQ(out, in);
}

TEST(ArchiveText, PackedTextAndBase64WithLength) {
    std::string s;
    // The packed form is five header characters and then seven bits per character: 7 bytes are 56
    // bits and take 8 more, which makes 13; 8 bytes are 64 bits and take 10, which makes 15.
    for (auto [n, chars] : {std::pair{0, 5}, {7, 13}, {8, 15}, {1, 7}}) {
        std::vector<uint8_t> in(static_cast<size_t>(n), 0xAB);
        // A null output measures the length without writing, and it must agree with the real call
        // below.
        EXPECT_EQ(ArchivePackText(in.data(), in.size(), nullptr), size_t(chars));
        EXPECT_EQ(ArchivePackText(in.data(), in.size(), &s), size_t(chars));
        EXPECT_EQ(s.size(), size_t(chars));
        std::vector<uint8_t> back;
        EXPECT_EQ(ArchiveUnpackText(s, &back), n);
        EXPECT_EQ(back, in);
    }
    // Six characters of length, then Base64 without padding: 1, 2 and 3 bytes add 2, 3 and 4
    // characters.
    for (auto [n, chars] : {std::pair{0, 6}, {1, 8}, {2, 9}, {3, 10}}) {
        std::vector<uint8_t> in(static_cast<size_t>(n), 7);
        EXPECT_EQ(Base64EncodeWithLength(in.data(), in.size(), nullptr), size_t(chars));
    }
    // RFC 4648 vectors after the length header.
    for (auto [plain, coded] : {std::pair{"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}}) {
        const std::vector<uint8_t> in = Bytes(plain);
        Base64EncodeWithLength(in.data(), in.size(), &s);
        EXPECT_EQ(s.substr(6), coded);
        std::vector<uint8_t> back;
        EXPECT_EQ(Base64DecodeWithLength(s, &back), int64_t(in.size()));
        EXPECT_EQ(back, in);
    }
    Base64EncodeWithLength(nullptr, 6, nullptr);
    const std::vector<uint8_t> six = Bytes("foobar");
    Base64EncodeWithLength(six.data(), 6, &s);
    // BgAAAA is the bytes 6, 0, 0, 0: the length as 32 bits, low byte first.
    EXPECT_EQ(s, "BgAAAAZm9vYmFy");

    // Round trip of every byte value, then damage: a cut text, a stranger character.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
    ArchivePackText(all.data(), all.size(), &s);
    std::vector<uint8_t> back;
    ASSERT_EQ(ArchiveUnpackText(s, &back), 256);
    EXPECT_EQ(back, all);
    // Dropping one character leaves too few bits for the 256 bytes announced.
    EXPECT_EQ(ArchiveUnpackText(s.substr(0, s.size() - 1), &back), -1);
    EXPECT_EQ(ArchiveUnpackText(std::string(" ") + s.substr(1), &back), -1);
    // An empty text lacks even the header, so it is an error, unlike the five characters that
    // stand for zero bytes.
    EXPECT_EQ(ArchiveUnpackText("", &back), -1);
    Base64EncodeWithLength(all.data(), all.size(), &s);
    EXPECT_EQ(Base64DecodeWithLength(s.substr(0, s.size() - 2), &back), -1);
    EXPECT_EQ(Base64DecodeWithLength("/////w", &back), -1);  // 4 GiB announced, nothing there
}

TEST(ArchiveCrc, PublishedValues) {
    const std::vector<uint8_t> digits = Bytes("123456789");
    EXPECT_EQ(Crc32(digits.data(), digits.size()), 0xCBF43926u);
    const std::vector<uint8_t> fox = Bytes("The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(Crc32(fox.data(), fox.size()), 0x414FA339u);
    // The CRC of the first ten bytes serves as the start value for the rest, so data can be summed
    // in pieces with the same result.
    EXPECT_EQ(Crc32(fox.data() + 10, fox.size() - 10, Crc32(fox.data(), 10)), 0x414FA339u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(Sha512Variant, StandardConstantsGiveSha512) {
    const Sha512VariantHash standard(Sha512Variant::Standard());
    EXPECT_EQ(standard.HexDigest("abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(standard.HexDigest(""),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    // This message is 112 bytes long. With the end mark and the 16-byte length it no longer fits
    // one 128-byte block, so the padding spills into a second.
    EXPECT_EQ(standard.HexDigest("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
              "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

TEST(Sha512Variant, OwnConstantsSuffixAndZeroByte) {
    const Sha512VariantHash own;
    const std::string abc = own.HexDigest("abc");
    EXPECT_EQ(abc.size(), 128u);
    EXPECT_EQ(abc.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(abc, Sha512VariantHash(Sha512Variant::Standard()).HexDigest("abc"));
    EXPECT_EQ(own.HexDigest("abc"), abc);  // the object keeps no state
    // Hashing stops at the first zero byte. The explicit length 7 is needed to get the zero and
    // what follows into the string at all.
    EXPECT_EQ(own.HexDigest(std::string("abc\0def", 7)), abc);
    const std::string abcdef = own.HexDigest("abcdef");
    // The suffix is appended to the message before hashing, so "abc" now hashes as "abcdef". It is
    // global and affects an object built earlier, so the test must clear it again.
    SetHashSuffix("def");
    EXPECT_EQ(own.HexDigest("abc"), abcdef);
    SetHashSuffix("");
}

TEST(AesVariant, StandardExpansionGivesFips197) {
    // FIPS-197 appendix A.1: the last round key; appendix C.1: one block.
    uint8_t rk[176];
    // 176 bytes hold eleven round keys of 16; the last begins at 160.
    const std::vector<uint8_t> keyA = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
    AesKeyExpansion(rk, keyA.data(), kAesStandardAlteration);
    EXPECT_EQ(Hex(rk + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
    const std::vector<uint8_t> key = Unhex("000102030405060708090a0b0c0d0e0f");
    std::vector<uint8_t> block = Unhex("00112233445566778899aabbccddeeff");
    AesKeyExpansion(rk, key.data(), kAesStandardAlteration);
    // The block is encrypted in place.
    AesEncryptBlock(rk, block.data());
    EXPECT_EQ(Hex(block.data(), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // The own expansion differs from round key 1 on.
    uint8_t own[176];
    AesKeyExpansion(own, key.data());
    // Round key 0 is the key itself in both expansions, so a difference can first appear at byte
    // 16.
    EXPECT_EQ(std::memcmp(own, rk, 16), 0);
    EXPECT_NE(std::memcmp(own + 16, rk + 16, 16), 0);
}

TEST(AesVariant, CounterMode) {
    // NIST SP 800-38A F.5.1 (CTR-AES128), first two blocks, with the standard expansion.
    const std::vector<uint8_t> key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::vector<uint8_t> iv = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::vector<uint8_t> data = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    AesCtrContext ctx;
    AesCtrInit(&ctx, key.data(), iv.data(), kAesStandardAlteration);
    AesCtrCrypt(&ctx, data.data(), data.size());
    EXPECT_EQ(Hex(data.data(), 32), "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
    // The all-0xFF counter wrapped to zero after its block, then counted on.
    EXPECT_EQ(Hex(ctx.counter, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff01");

    // Twice with the same key and counter restores the bytes.
    std::vector<uint8_t> text = Bytes("a message that is not a multiple of sixteen");
    const std::vector<uint8_t> original = text;
    // Encrypting moves the counter on, so undoing it takes a second context that starts from the
    // same counter.
    AesCtrContext a, b;
    AesCtrInit(&a, key.data(), iv.data());
    AesCtrInit(&b, key.data(), iv.data());
    // The text is 43 bytes, two full blocks and 11 more. Counter mode needs no padding, so the
    // length stays the same.
    AesCtrCrypt(&a, text.data(), text.size());
    EXPECT_NE(text, original);
    AesCtrCrypt(&b, text.data(), text.size());
    EXPECT_EQ(text, original);

    // Carries: ...FF FF -> ...00 00 with a carry; all 0xFF wraps to zero.
    std::vector<uint8_t> c1 = Unhex("000000000000000000000000000affff");
    AesCtrInit(&a, key.data(), c1.data());
    uint8_t one = 0;
    // Even a single byte uses up a whole counter value, which is enough to see the carry.
    AesCtrCrypt(&a, &one, 1);
    EXPECT_EQ(Hex(a.counter, 16), "000000000000000000000000000b0000");
    std::vector<uint8_t> c2(16, 0xFF);
    AesCtrInit(&a, key.data(), c2.data());
    AesCtrCrypt(&a, &one, 1);
    EXPECT_EQ(Hex(a.counter, 16), std::string(32, '0'));

    // 20 then 12 bytes use three counter values; 32 at once use two.
    std::vector<uint8_t> zero(16, 0), buf(32, 0);
    AesCtrInit(&a, key.data(), zero.data());
    // The 20 bytes take two counter values, and the 12 unused key stream bytes of the second block
    // are dropped; the next call starts on a new block. Data split at anything but a multiple of
    // 16 must therefore be decrypted with the same split.
    AesCtrCrypt(&a, buf.data(), 20);
    AesCtrCrypt(&a, buf.data() + 20, 12);
    EXPECT_EQ(a.counter[15], 3);
    AesCtrInit(&b, key.data(), zero.data());
    AesCtrCrypt(&b, buf.data(), 32);
    EXPECT_EQ(b.counter[15], 2);
}

}  // namespace ZELK_TEST_FILE
