// Fuzzes the database file parser and the variable-database save block with
// arbitrary bytes: the input is split into a .project and a .dat part (the
// first byte picks where), and the whole input is also read as a save block.
// Nothing may read past the buffers or allocate beyond what the bytes can hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/database.h"
#include "data/database_io.h"
#include "data/save_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t split = 1 + (static_cast<size_t>(data[0]) * (size - 1)) / 255;
    std::vector<uint8_t> project(data + 1, data + split);
    std::vector<uint8_t> dat(data + split, data + size);
    Game_Database db;
    if (ParseDatabaseFiles(project, dat, db)) {
        for (int t = 0; t < db.TypeCount(); ++t) {
            db.DataName(t, 0);
            db.DataNameSourceType(t);
        }
    }

    // The save block: types and data through the record reader. The project
    // merge needs a game folder; without one the read stops after the block.
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(std::vector<uint8_t>(data, data + size), 0);
    Game_Database fromSave;
    fromSave.ReadVariableDbFromSave(false);
    ResetSaveStream();
    return 0;
}
