// Fuzzes the .zelk reader and the LZ and Huffman decoders with arbitrary bytes:
// every archive is refused or opened, and every member of an opened one reads
// or is refused, without reading past the buffer or allocating beyond what the
// bytes can describe. Members are also opened the way the player's file
// handles open them and read in pieces (a seek and partial read, a read
// across the end, the rest), with the bytes read per input bounded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "data/archive.h"
#include "data/archive_codecs.h"

namespace {

constexpr uint64_t kMaxPiece = 4096;       // bytes per piece read
constexpr uint64_t kMaxReach = 16384;      // furthest offset asked (an LZ member decodes up to it)
constexpr uint64_t kMaxPerInput = 1 << 16;  // bytes read in pieces per input
constexpr size_t kMaxMembers = 16;
// Bytes of whole-member reads per input. An LZ member of a 4 KB input can
// announce megabytes, and a whole read allocates and fills all of it before
// the stream is decoded; past this budget members are read in pieces only
// (the decoder's branches are the same for a large member as for a small one).
constexpr uint64_t kMaxWholePerInput = 1 << 16;
constexpr size_t kMaxHuffmanOut = 256;

// Reads a member in pieces chosen from the input's own bytes, checking that
// a piece read twice and the whole read agree.
void ReadInPieces(const ZelkArchive& archive, int index, std::span<const uint8_t> steer, uint64_t* budget) {
    ZelkError error = ZelkError::None;
    auto member = archive.OpenMember(index, &error);
    if (!member) return;
    const uint64_t size = member->Size();
    // Made once: every input reads into the same buffers.
    static std::vector<uint8_t> piece(kMaxPiece), again(kMaxPiece);
    size_t s = size_t(index);
    auto next = [&]() -> uint64_t {
        if (steer.empty()) return 0;
        const uint64_t v = steer[s % steer.size()] | uint64_t(steer[(s + 1) % steer.size()]) << 8;
        s += 2;
        return v;
    };
    for (int step = 0; step < 6 && *budget > 0; ++step) {
        const uint64_t offset = next() % (std::min(size, kMaxReach) + 1);
        const uint64_t n = std::min<uint64_t>({next() % (kMaxPiece + 1), *budget});
        *budget -= n;
        const ZelkError e = member->ReadAt(offset, piece.data(), n);
        if (offset + n > size) {
            if (e == ZelkError::None) std::abort();  // past the end must be refused
            continue;
        }
        if (e != ZelkError::None) continue;
        if (member->ReadAt(offset, again.data(), n) != ZelkError::None) std::abort();
        if (!std::equal(piece.begin(), piece.begin() + ptrdiff_t(n), again.begin())) std::abort();
    }
    // The whole member, from a fresh handle, when it is small enough.
    if (size <= kMaxPiece && size <= *budget) {
        *budget -= size;
        auto whole = archive.OpenMember(index, &error);
        std::vector<uint8_t> bytes;
        const ZelkError e1 = whole ? whole->ReadAt(0, piece.data(), size) : error;
        const ZelkError e2 = archive.Read(index, &bytes);
        if ((e1 == ZelkError::None) != (e2 == ZelkError::None)) std::abort();
        if (e1 == ZelkError::None &&
            (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), piece.begin())))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    ZelkError error = ZelkError::None;
    auto archive = ZelkArchive::OpenMemory(std::vector<uint8_t>(data, data + size), &error);
    if (archive) {
        std::vector<uint8_t> out;
        const size_t members = std::min(archive->Entries().size(), kMaxMembers);
        uint64_t whole = kMaxWholePerInput;
        for (size_t i = 0; i < archive->Entries().size(); ++i) {
            const uint64_t size = archive->Entries()[i].size;
            if (size > whole) continue;
            whole -= size;
            archive->Read(int(i), &out);
        }
        archive->Find("Data/BasicData/Game.dat");
        uint64_t budget = kMaxPerInput;
        for (size_t i = 0; i < members; ++i) ReadInPieces(*archive, int(i), bytes, &budget);
    }
    static std::vector<uint8_t> out(4096);
    ArchiveLzDecode(bytes, out.data(), out.size());
    // A Huffman symbol can take up to 255 bits, each a step of the bit reader:
    // a small output bounds the walk (the decoder's branches are the same for
    // 256 bytes out as for 4096).
    ArchiveHuffmanDecode(bytes, out.data(), kMaxHuffmanOut);
    return 0;
}
