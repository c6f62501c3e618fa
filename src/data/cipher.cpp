/*
 * Computes a 512-bit hash as hex text and encrypts buffers with a 128-bit block cipher in counter
 * mode. The hash joins its input to a suffix shared by the whole process, pads the result, and
 * mixes it block by block with constants taken from a Sha512Variant. The cipher first expands a
 * key into eleven round keys, then encrypts successive counter values and XORs the results into
 * the buffer. AesCtrInit must fill a context before AesCtrCrypt uses it, and the counter kept
 * there carries the position from one call to the next.
 */
#include "data/cipher.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kRound[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// n must stay within 1 to 63: with 0 the left shift would be by 64, which is undefined for a
// 64-bit value.
uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// A function-local static is built on first use, so the suffix exists even when it is set or read
// during the static initialization of another file.
std::string& SuffixStore() {
    static std::string suffix;
    return suffix;
}

constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82,
    0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26,
    0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96,
    0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0,
    0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb,
    0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f,
    0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff,
    0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32,
    0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d,
    0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6,
    0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e,
    0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e,
    0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f,
    0xb0, 0x54, 0xbb, 0x16};
constexpr uint8_t kRcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Doubles a byte in the AES field: a bit shifted out at the top is folded back as 0x1b. For
// example 0x57 gives 0xae, and 0x80 gives 0x1b.
uint8_t Xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

}  // namespace

// The values follow the member order of Sha512Variant: initial state, chShift, mask. Changing any
// of them changes the digests, so stored digests would no longer match.
Sha512Variant Sha512Variant::Own() {
    return {{0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82, 0x679dd514582f9fcf, 0x0f6d2b697bd44da8,
             0x77e36f7304c48942, 0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1},
            11,
            0x5a17c3e2b4d6f809};
}

Sha512Variant Sha512Variant::Standard() {
    return {{0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1, 0x510e527fade682d1,
             0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179},
            0,
            0};
}

// Takes effect on existing hash objects too, because HexDigest reads the suffix at each call and
// not at construction.
void SetHashSuffix(std::string suffix) { SuffixStore() = std::move(suffix); }
const std::string& HashSuffix() { return SuffixStore(); }

Sha512VariantHash::Sha512VariantHash() : variant_(Sha512Variant::Own()) {}
Sha512VariantHash::Sha512VariantHash(const Sha512Variant& variant) : variant_(variant) {}

// All working state is local, so one object can hash many texts and no call affects the next.
std::string Sha512VariantHash::HexDigest(std::string text) const {
    std::string message = text + SuffixStore();
    // The cut comes after the suffix is joined, so a zero byte inside the text drops the suffix as
    // well: "ab", zero, "c" hashes as "ab" alone.
    if (size_t z = message.find('\0'); z != std::string::npos) message.resize(z);
    const uint64_t bits = uint64_t(message.size()) * 8;
    std::vector<uint8_t> m(message.begin(), message.end());
    // Padding fills to 112 modulo 128, leaving 16 bytes for the length. A 111-byte message fits
    // one block; a 112-byte one becomes 113 with the marker, is padded to 240 and takes two
    // blocks.
    m.push_back(0x80);
    while (m.size() % 128 != 112) m.push_back(0);
    // The last word holds the bit count as a 32-bit number; the one before is zero.
    for (int i = 0; i < 8; ++i) m.push_back(0);
    const uint64_t count = bits & 0xFFFFFFFFu;
    for (int i = 7; i >= 0; --i) m.push_back(uint8_t(count >> (8 * i)));
    uint64_t state[8];
    for (int i = 0; i < 8; ++i) state[i] = variant_.initial[size_t(i)];
    for (size_t block = 0; block < m.size(); block += 128) {
        uint64_t w[80];
        for (int t = 0; t < 16; ++t) {
            uint64_t v = 0;
            // Words are read most significant byte first, matching the byte order in which the
            // length was appended.
            for (int b = 0; b < 8; ++b) v = v << 8 | m[block + size_t(t) * 8 + size_t(b)];
            w[t] = v;
        }
        // Each word depends on words up to 16 places back, so the first 16 must be loaded from the
        // block before this loop runs.
        for (int t = 16; t < 80; ++t) {
            const uint64_t s0 = Rotr(w[t - 15], 1) ^ Rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
            const uint64_t s1 = Rotr(w[t - 2], 19) ^ Rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
            w[t] = s1 + w[t - 7] + s0 + w[t - 16];
        }
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 80; ++t) {
            uint64_t ch = (e & f) ^ (~e & g);
            // A shift of 0 has to skip the term, since e >> 0 would XOR in the whole of e and not
            // leave ch unchanged.
            if (variant_.chShift > 0) ch ^= e >> variant_.chShift;
            const uint64_t t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ch + kRound[t] + w[t];
            const uint64_t t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
            // The variables shift down from h to a, so each old value is copied before it is
            // overwritten; t1 and t2 were computed beforehand from the old values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const uint64_t work[8] = {a, b, c, d, e, f, g, h};
        // The mask is applied to the working word only, before the addition, so the previous state
        // enters the sum unmasked.
        for (int i = 0; i < 8; ++i) state[i] += work[i] ^ variant_.mask;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(128);
    // Highest four bits first: 8 words of 16 digits give the 128 characters reserved.
    for (uint64_t s : state)
        for (int i = 15; i >= 0; --i) out.push_back(kHex[(s >> (4 * i)) & 15]);
    return out;
}

const AesAlteration kAesOwnAlteration = {0x5c, 0xa3, 0x1e};
// XOR with zero changes nothing, which leaves the plain expansion.
const AesAlteration kAesStandardAlteration = {0, 0, 0};

void AesKeyExpansion(uint8_t rk[176], const uint8_t key[16], const AesAlteration& alteration) {
    std::memcpy(rk, key, 16);
    // i counts four-byte words: the key supplies words 0 to 3, and words 4 to 43 complete the 176
    // bytes.
    for (int i = 4; i < 44; ++i) {
        uint8_t temp[4];
        std::memcpy(temp, rk + (i - 1) * 4, 4);
        if (i % 4 == 0) {
            // temp[0] is replaced on the next line but is still needed for temp[3], so its old
            // value is saved.
            const uint8_t t0 = temp[0];
            // i / 4 runs from 1 to 10 here, so entry 0 of kRcon is just a placeholder that keeps
            // the index direct.
            temp[0] = uint8_t(kSbox[temp[1]] ^ kRcon[i / 4]);
            temp[1] = uint8_t(kSbox[temp[2]] ^ alteration[0]);
            temp[2] = uint8_t(kSbox[temp[3]] ^ alteration[1]);
            temp[3] = uint8_t(kSbox[t0] ^ alteration[2]);
        }
        for (int b = 0; b < 4; ++b) rk[i * 4 + b] = uint8_t(rk[(i - 4) * 4 + b] ^ temp[b]);
    }
}

void AesEncryptBlock(const uint8_t rk[176], uint8_t s[16]) {
    for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
    for (int round = 1; round <= 10; ++round) {
        for (int i = 0; i < 16; ++i) s[i] = kSbox[s[i]];
        // ShiftRows: row r (bytes r, r+4, r+8, r+12) turns left by r.
        uint8_t t[16];
        // Goes through a second array because source and target overlap: t[1] comes from s[5], and
        // t[13] wraps round to s[1].
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) t[c * 4 + r] = s[((c + r) % 4) * 4 + r];
        std::memcpy(s, t, 16);
        // The tenth round leaves out the column mixing, as AES does.
        if (round < 10) {
            for (int c = 0; c < 4; ++c) {
                uint8_t* col = s + c * 4;
                // The four old bytes are copied first, as each new byte depends on all of them.
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                const uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
                // a0 ^ all leaves a1 ^ a2 ^ a3, and adding the doubled a0 ^ a1 gives 2·a0 ^ 3·a1 ^
                // a2 ^ a3, the AES column product, without a general multiplication.
                col[0] = uint8_t(a0 ^ all ^ Xtime(uint8_t(a0 ^ a1)));
                col[1] = uint8_t(a1 ^ all ^ Xtime(uint8_t(a1 ^ a2)));
                col[2] = uint8_t(a2 ^ all ^ Xtime(uint8_t(a2 ^ a3)));
                col[3] = uint8_t(a3 ^ all ^ Xtime(uint8_t(a3 ^ a0)));
            }
        }
        for (int i = 0; i < 16; ++i) s[i] ^= rk[round * 16 + i];
    }
}

void AesCtrInit(AesCtrContext* ctx, const uint8_t key[16], const uint8_t counter[16],
                const AesAlteration& alteration) {
    AesKeyExpansion(ctx->roundKeys, key, alteration);
    std::memcpy(ctx->counter, counter, 16);
}

// Encrypts and decrypts alike, since XOR with the same keystream undoes itself; to decrypt, start
// again from the same counter. A length of 0 changes neither buffer nor counter.
void AesCtrCrypt(AesCtrContext* ctx, uint8_t* buffer, size_t length) {
    uint8_t stream[16];
    size_t used = 16;  // no block left at the start of a call
    for (size_t i = 0; i < length; ++i) {
        if (used == 16) {
            // The block is encrypted in place, so it works on a copy and the counter itself stays
            // intact for the increment.
            std::memcpy(stream, ctx->counter, 16);
            AesEncryptBlock(ctx->roundKeys, stream);
            // Adds one from the last byte upward, carrying only while a byte wraps to 0: an ending
            // of 00 ff becomes 01 00. A 20-byte call uses two blocks, so the counter rises by 2
            // and 12 keystream bytes go unused.
            for (int b = 15; b >= 0; --b)
                if (++ctx->counter[b] != 0) break;
            used = 0;
        }
        buffer[i] ^= stream[used++];
    }
}
