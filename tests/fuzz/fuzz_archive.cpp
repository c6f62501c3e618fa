// Fuzzes the .zelk reader and the LZ and Huffman decoders with arbitrary bytes:
// every archive is refused or opened, and every member of an opened one reads
// or is refused, without reading past the buffer or allocating beyond what the
// bytes can describe.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "data/archive.h"
#include "data/archive_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZelkError error = ZelkError::None;
    auto archive = ZelkArchive::OpenMemory(std::vector<uint8_t>(data, data + size), &error);
    if (archive) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < archive->Entries().size(); ++i) archive->Read(int(i), &out);
        archive->Find("Data/BasicData/Game.dat");
    }
    const std::span<const uint8_t> bytes(data, size);
    std::vector<uint8_t> out(4096);
    ArchiveLzDecode(bytes, out.data(), out.size());
    ArchiveHuffmanDecode(bytes, out.data(), out.size());
    return 0;
}
