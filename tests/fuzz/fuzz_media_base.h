// Shared by the sound and movie fuzz targets: a small valid file made once,
// damaged by the input (3-byte patches: a 16-bit offset, a byte to XOR in),
// with every Ogg page's checksum set again so that the damage reaches the
// decoders instead of being dropped with the page.
#pragma once
#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzbase {

inline void FixOggChecksums(std::vector<uint8_t>& f) {
    size_t pos = 0;
    while (pos + 27 <= f.size() && std::memcmp(&f[pos], "OggS", 4) == 0) {
        const size_t segments = f[pos + 26];
        const size_t headerLen = 27 + segments;
        if (headerLen > f.size() - pos) break;
        size_t bodyLen = 0;
        for (size_t i = 0; i < segments; ++i) bodyLen += f[pos + 27 + i];
        if (bodyLen > f.size() - pos - headerLen) break;
        ogg_page og{&f[pos], static_cast<long>(headerLen), &f[pos + headerLen], static_cast<long>(bodyLen)};
        ogg_page_checksum_set(&og);
        pos += headerLen + bodyLen;
    }
}

inline std::vector<uint8_t> Patch(const std::vector<uint8_t>& base, const uint8_t* in, size_t n) {
    std::vector<uint8_t> f = base;
    if (f.empty()) return f;
    for (size_t i = 0; i + 3 <= n; i += 3) f[((size_t{in[i]} << 8) | in[i + 1]) % f.size()] ^= in[i + 2];
    FixOggChecksums(f);
    return f;
}

}  // namespace fuzzbase
