// Fuzzes the save reader with arbitrary bytes: the container (sizes,
// decompression, transforms) and, for the bytes taken as a body, every block
// reader of a snapshot (the map and player blocks included). Nothing may be read past the buffer or sized beyond
// what the bytes can hold.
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
        DecodedSave d;
        if (DecodeSaveFile(bytes, &d) != SaveDecodeStatus::Ok) return 0;
        body = std::move(d.body);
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
