// The data side's hash and block cipher: a 512-bit hash built like SHA-512
// with constants of its own, and a 128-bit block cipher built like AES-128
// with a key expansion of its own, used in counter mode.
//
// Neither holds a key: the keys, counters and hash inputs belong to the
// callers, which take them from settings.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The constants that make the hash this program's own. Standard() gives the
// plain SHA-512 values (no shift term, no mask), which tests use to check the
// structure against published digests.
struct Sha512Variant {
    std::array<uint64_t, 8> initial;
    int chShift;      // Ch' = Ch(e, f, g) ^ (e >> chShift); 0 leaves Ch unchanged
    uint64_t mask;    // every working word ^ mask before the feed-forward
    static Sha512Variant Own();
    static Sha512Variant Standard();
};

// The process-wide suffix appended to every hashed text (empty at start).
void SetHashSuffix(std::string suffix);
const std::string& HashSuffix();

class Sha512VariantHash {
public:
    Sha512VariantHash();
    explicit Sha512VariantHash(const Sha512Variant& variant);
    // 128 lower-case hexadecimal digits of text + the hash suffix (up to the
    // first zero byte).
    std::string HexDigest(std::string text) const;

private:
    Sha512Variant variant_;
};

// The alteration of bytes 1..3 of the transformed word in the key expansion
// (exclusive or). kAesStandardAlteration gives the FIPS-197 expansion.
using AesAlteration = std::array<uint8_t, 3>;
extern const AesAlteration kAesOwnAlteration;
extern const AesAlteration kAesStandardAlteration;

void AesKeyExpansion(uint8_t roundKeys[176], const uint8_t key[16],
                     const AesAlteration& alteration = kAesOwnAlteration);
// Encrypts one 16-byte block in place with the eleven round keys.
void AesEncryptBlock(const uint8_t roundKeys[176], uint8_t block[16]);

// Counter mode. A call starts with a fresh keystream block from the current
// counter, so the rest of a last partial block is dropped: pass a whole stream
// in one call, or pieces whose lengths are multiples of 16 bytes.
struct AesCtrContext {
    uint8_t roundKeys[176];
    uint8_t counter[16];  // 128-bit big-endian number
};
static_assert(sizeof(AesCtrContext) == 192);
void AesCtrInit(AesCtrContext* ctx, const uint8_t key[16], const uint8_t counter[16],
                const AesAlteration& alteration = kAesOwnAlteration);
void AesCtrCrypt(AesCtrContext* ctx, uint8_t* buffer, size_t length);
