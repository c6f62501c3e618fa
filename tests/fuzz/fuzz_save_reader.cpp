// Fuzzes the save reader with arbitrary bytes: the container (sizes,
// decompression, transforms) and, for the bytes taken as a body, every block
// reader of a snapshot (the map and player blocks included). Nothing may be read past the buffer or sized beyond
// what the bytes can hold. The body decoded through the reader's window must
// be the body decoded whole, and a snapshot read through a window (fed a few
// bytes at a time) must stop where the one read from the whole body stops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/save_cache.h"
#include "data/save_decode.h"
#include "data/save_file.h"
#include "data/save_stream.h"
#include "data/xy_arrays.h"
#include "map/game_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (RegisterMapSaveBlocks(), true);
    (void)registered;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::vector<uint8_t> body;
    if (mode & 1) {
        // The body's memory is that of the last decode, as the save cache
        // passes it: nothing of an earlier file may show through.
        static std::vector<uint8_t> spare;
        DecodedSave d;
        d.body = std::move(spare);
        if (!d.body.empty()) std::fill(d.body.begin(), d.body.end(), uint8_t{0xA5});
        const SaveDecodeStatus status = DecodeSaveFile(bytes, &d);
        DecodedSave fresh;
        if (DecodeSaveFile(bytes, &fresh) != status || (status == SaveDecodeStatus::Ok && fresh.body != d.body))
            __builtin_trap();
        // The same file through the windowed decoder.
        std::vector<uint8_t> file = bytes;
        DecodedSave info;
        const SaveDecodeStatus prepared = PrepareSaveFile(file, &info);
        if (prepared != SaveDecodeStatus::Ok) {
            if (prepared != status) __builtin_trap();
        } else {
            SaveBodyReader reader(file, info);
            uint8_t piece[777];
            size_t at = kSaveBodyStart;
            bool same = true;
            for (size_t k; (k = reader.Read(piece, sizeof piece)) > 0; at += k)
                same = same && at + k <= d.body.size() && std::memcmp(piece, d.body.data() + at, k) == 0;
            // The windowed decoder may refuse more than LZ4 does (a match
            // offset of 0, a match into the block's last bytes), never less,
            // and what it accepts decodes alike.
            const bool whole = reader.Sound();
            if (info.compressed && whole && (status != SaveDecodeStatus::Ok || !same)) __builtin_trap();
        }
        if (status != SaveDecodeStatus::Ok) return 0;
        body = d.body;
        spare = std::move(d.body);
    } else {
        body = std::move(bytes);
    }
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(body, 0);
    s.saveVersion = static_cast<int16_t>(140 + (mode >> 1) % 16);
    if (mode & 2) {
        XyArrayRef r;
        r.number = 1;
        ResetLiveXyArrays();
        ParseXyArrayText(std::string(body.begin(), body.end()), r, 0, 100);
    } else {
        Game_Snapshot snap;
        const bool ok = snap.ReadSave();
        const int32_t cursor = s.cursor;
        const uint8_t overrun = s.overrun;
        if (mode & 4) {
            // The same body through a window, a few bytes at a time.
            struct Source {
                const std::vector<uint8_t>* bytes;
                size_t at = 0, piece;
                static size_t Fill(void* self, uint8_t* dst, size_t room) {
                    auto* src = static_cast<Source*>(self);
                    const size_t n = std::min({room, src->piece, src->bytes->size() - src->at});
                    std::copy_n(src->bytes->data() + src->at, n, dst);
                    src->at += n;
                    return n;
                }
            } source{&body, 0, size_t{1} + (mode >> 5)};
            const int16_t version = s.saveVersion;
            static std::vector<uint8_t> window;  // kept, as the save cache keeps it
            s.OpenReader(std::move(window), 0, static_cast<int32_t>(body.size()), &Source::Fill, &source);
            s.saveVersion = version;
            Game_Snapshot windowed;
            if (windowed.ReadSave() != ok || s.cursor != cursor || s.overrun != overrun) __builtin_trap();
            window = s.TakeBuffer();
        }
    }
    s.Release();
    return 0;
}
