// Fuzzes the map events of a map file: the bytes follow a valid map header and
// tile layer (text encoding and command extra bytes chosen by the first byte),
// starting at the event count, so every input reaches the event, page, route
// and command readers. Whatever the reader accepts must be written back into a
// file that reads again with the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "data/containers.h"

namespace {
std::vector<uint8_t> Prefix(bool utf8, bool extraBytes) {
    Data_Map m;
    m.header.width = 2;
    m.header.height = 2;
    m.layerCount = 1;
    m.layers.clear();
    m.ResizeLayers();
    std::vector<uint8_t> bytes = SerializeMap(m, utf8, extraBytes);
    bytes.resize(bytes.size() - 4);  // the event count comes from the input
    return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool utf8 = (data[0] & 1) != 0, extraBytes = (data[0] & 2) != 0;
    static const std::vector<uint8_t> prefixes[4] = {Prefix(false, false), Prefix(true, false), Prefix(false, true),
                                                     Prefix(true, true)};
    std::vector<uint8_t> bytes = prefixes[data[0] & 3];
    bytes.insert(bytes.end(), data + 1, data + size);
    DataFileStream s;
    s.Assign(std::move(bytes));
    Data_Map m;
    if (!ParseMap(s, m)) return 0;
    DataFileStream again;
    again.Assign(SerializeMap(m, utf8, extraBytes));
    Data_Map back;
    if (!ParseMap(again, back) || back.events.size() != m.events.size()) std::abort();
    for (size_t i = 0; i < m.events.size(); ++i)
        if (back.events[i].id != m.events[i].id || back.events[i].pages.size() != m.events[i].pages.size())
            std::abort();
    return 0;
}
