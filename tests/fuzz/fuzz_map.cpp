// Fuzzes the map-file parser with arbitrary bytes: it must refuse or accept without
// reading past the buffer or allocating beyond what the bytes can hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/containers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DataFileStream s;
    s.Assign(std::vector<uint8_t>(data, data + size));
    Data_Map m;
    ParseMap(s, m);
    return 0;
}
