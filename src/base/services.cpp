/*
 * Steps a shared random seed, encodes bytes as Base64 and queries as form text, and answers small
 * questions about clipboard, processor, sound and memory. The groups do not depend on one another,
 * and the system requests end in calls to the platform layer. What lasts between calls is the
 * random state, the cached AVX flag and the sound latch. Of these, the random state alone has a
 * mutex, which its two users hold from their first access to the end of the call.
 */
#include "base/services.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

// ---- random generator ------------------------------------------------------------

namespace {

struct RandomState {
    std::mutex mutex;
    bool seeded = false;
    uint32_t seed = 0;
};

// Built on first use, so a caller that runs during static initialisation still finds a constructed
// mutex.
RandomState& Random() {
    static RandomState state;
    return state;
}

// The millisecond tick as a seed; never 0.
uint32_t TickSeed() {
    uint32_t tick = static_cast<uint32_t>(KitGetTickMs());
    return tick == 0 ? 1 : tick;
}

}  // namespace

uint32_t GameRandom(int32_t mode, uint32_t value) {
    constexpr uint64_t kModulus = 2147483647;
    constexpr uint64_t kMultiplier = 16807;
    constexpr uint32_t kLargest = 2000000000;
    RandomState& r = Random();
    // Held across seeding, stepping and the zero check, so two callers cannot step from the same
    // seed.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.seeded) {
        r.seed = TickSeed();
        r.seeded = true;
    }
    uint32_t result;
    if (mode == 0) {
        // The product needs 64 bits: a seed of 2,000,000,000 times 16807 is far above the 32-bit
        // range.
        uint64_t s = r.seed;
        // Values above kLargest are stepped over, not clamped. A seed of 1 gives 16807 on the
        // first pass.
        do {
            s = s * kMultiplier % kModulus;
        } while (s > kLargest);
        r.seed = static_cast<uint32_t>(s);
        result = r.seed;
    } else if (mode == 2) {
        r.seed = value;
        result = value;
    } else {
        result = r.seed;
    }
    // Reached by mode 2 with value 0, and by mode 0 when the seed is a multiple of the modulus:
    // 2147483647 steps to 0. Zero times the multiplier stays 0, so the sequence could not leave it
    // without a new seed.
    if (result == 0) {
        r.seed = TickSeed();
        result = r.seed;
    }
    return result;
}

void ResetGameRandom() {
    RandomState& r = Random();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.seeded = false;
    r.seed = 0;
}

// ---- Base64 and form encoding ------------------------------------------------------

std::string Base64Encode(const void* bytes, size_t count) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A null pointer with a count of 0 passes on and also yields an empty text.
    if (!bytes && count > 0) return {};
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indices: "Man" is 0x4D616E, indices 19, 22,
        // 5, 46, so "TWFu".
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // The missing low bits are zero and "=" fills the group to four: "M" gives "TQ==", "Ma" gives
    // "TWE=".
    if (count - i == 1) {
        uint32_t v = uint32_t{p[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (count - i == 2) {
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) { return Base64Encode(bytes.data(), bytes.size()); }

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // A signed char of 0x80 or above would shift to a negative index into kHex; unsigned, 0xE3
        // becomes "%E3".
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || c == '&' || c == '*' || c == '-' || c == '.' || c == '=' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// ---- clipboard -------------------------------------------------------------------------

bool SetClipboardText(std::string_view utf8) {
    // Without a NUL, find gives npos and the whole text stays. Cutting before the empty test makes
    // a text that starts with NUL count as empty.
    utf8 = utf8.substr(0, utf8.find('\0'));
    if (utf8.empty()) return false;
    return KitSetClipboardText(utf8);
}

std::u16string GetClipboardText() { return Utf8ToWide(KitGetClipboardText()); }

// ---- processor and sound device ------------------------------------------------------------

int CpuHasAvx() {
    static const int avx = __builtin_cpu_supports("avx") ? 1 : 0;
    return avx;
}

namespace {
bool g_soundProbeLatched = false;
}

int ProbeHardwareSoundBuffers() {
    if (g_soundProbeLatched) return 0;
    // Our own mixer mixes every voice in software with no fixed voice limit,
    // so the device always offers "hardware" mixing; the answer is a fixed
    // positive count until the audio backend reports its own.
    constexpr int kMixerVoices = 64;
    const int buffers = kMixerVoices;
    if (buffers < 1) g_soundProbeLatched = true;
    return buffers;
}

void ResetSoundProbe() { g_soundProbeLatched = false; }

// ---- memory --------------------------------------------------------------------------------

uint32_t UsableMemoryFromAvailable(uint64_t availableBytes) {
    // A 64-bit process has far more free address space than any 32-bit count,
    // so the system's available memory is the limit, saturated instead of
    // wrapped (8 GiB free must not read as 0).
    return static_cast<uint32_t>(std::min<uint64_t>(availableBytes, 0xFFFFFFFFu));
}

uint32_t UsableMemoryBytes() { return UsableMemoryFromAvailable(KitGetAvailableMemory()); }
