// Fuzzes the save reader with arbitrary bytes: the container (sizes,
// decompression, transforms) and, for the bytes taken as a body, every block
// reader of a snapshot (the map and player blocks included). Nothing may be read past the buffer or sized beyond
// what the bytes can hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/save_cache.h"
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
        snap.ReadSave();
    }
    s.Release();
    return 0;
}
