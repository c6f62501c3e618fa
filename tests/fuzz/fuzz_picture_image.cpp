// Fuzzes the image loaders that picture and mask files reach (PNG, JPEG, TIFF,
// BMP): damaged, huge or foreign bytes are refused before any pixel buffer is
// sized by them; whatever decodes is drawn once and released.
//
// The same bytes go through the header read that weighs a load's first frame
// (ReadImageHeader over memory, and over a file read in blocks): both reads
// agree, the block reads keep their contract (whole blocks inside the file,
// a handful of them), a read that fails part way never invents a size, and
// whatever decodes has the size the header gave. A header that weighs an
// image as its file size while the decoder makes a large picture of it is the
// fault this looks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gfx_internal.h"
#include "platform/image_codec.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace {

[[noreturn]] void Fail() { std::abort(); }

// Reads the bytes as a file of `size` bytes, checking every call against the
// block contract; with failAfter >= 0 the calls after that many fail.
struct BlockFile {
    const uint8_t* data;
    size_t size;
    int failAfter;
    int calls = 0;
    bool operator()(uint64_t offset, void* buffer, size_t n) {
        if (offset > size || n > size - offset || n == 0) Fail();
        const size_t want = calls == 0 ? kitgfx::kImageHeaderFirstBlockBytes : kitgfx::kImageHeaderBlockBytes;
        if (n != std::min<uint64_t>(want, size - offset)) Fail();
        if (failAfter >= 0 && calls >= failAfter) {
            ++calls;
            return false;
        }
        ++calls;
        std::memcpy(buffer, data + offset, n);
        return true;
    }
};

// Reads the header of `size` bytes over memory and in blocks, checks that the
// reads agree and keep their contract, and gives what the header says.
kitgfx::ImageHeader CheckHeaderReads(const uint8_t* data, size_t size, uint8_t choice, int64_t* w, int64_t* h) {
    using kitgfx::ImageHeader;
    const ImageHeader header = kitgfx::ReadImageHeader(data, size, w, h);
    BlockFile file{data, size, -1};
    int64_t bw = -1, bh = -1;
    const ImageHeader blocks =
        kitgfx::ReadImageHeader([&](uint64_t o, void* b, size_t n) { return file(o, b, n); }, size, &bw, &bh);
    if (blocks != header || bw != *w || bh != *h) Fail();
    // One read for the head, then one per block a segment run crosses.
    if (static_cast<uint64_t>(file.calls) > 2 + size / (kitgfx::kImageHeaderBlockBytes / 2)) Fail();
    // The same walk with its reads failing from a chosen one on.
    BlockFile cut{data, size, choice % 4};
    int64_t cw = -1, ch = -1;
    const ImageHeader part =
        kitgfx::ReadImageHeader([&](uint64_t o, void* b, size_t n) { return cut(o, b, n); }, size, &cw, &ch);
    if (part == ImageHeader::Size && (header != ImageHeader::Size || cw != *w || ch != *h)) Fail();
    return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = kitgfx::InitGraphics(32, 32);
    if (!ready) return 0;
    using kitgfx::ImageHeader;
    const uint8_t choice = size ? data[size - 1] : 0;
    int64_t w = -1, h = -1;
    const ImageHeader header = CheckHeaderReads(data, size, choice, &w, &h);
    // The inputs fit the first block: a JPEG or TIFF walk reaches the later
    // blocks over the input repeated through a file of three blocks and more,
    // where a segment length or a directory offset lands in a later copy.
    if (size >= 8 && ((data[0] == 0xFF && data[1] == 0xD8) || data[0] == 'I' || data[0] == 'M')) {
        static std::vector<uint8_t> tiled;
        tiled.resize(3 * kitgfx::kImageHeaderBlockBytes + size * 7);
        for (size_t at = 0; at < tiled.size(); at += size)
            std::memcpy(tiled.data() + at, data, std::min(size, tiled.size() - at));
        int64_t tw = -1, th = -1;
        CheckHeaderReads(tiled.data(), tiled.size(), choice, &tw, &th);
    }
    const int g = KitCreateGraphFromMemory(data, size);
    if (g != -1) {
        int gw = 0, gh = 0;
        KitGetGraphSize(g, &gw, &gh);
        if (header != ImageHeader::Size || gw != w || gh != h) Fail();
        KitSetDrawBlendMode(KIT_BLEND_PMA_ALPHA, 200);
        KitDrawGraphStretched(0, 0, 32, 32, g, 1);
        KitDeleteHandle(g);
    }
    const int m = KitLoadMaskFromMemory(data, size);
    if (m != -1) KitDeleteHandle(m);
    return 0;
}
