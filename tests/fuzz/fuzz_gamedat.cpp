// Fuzzes the Game.dat parser with arbitrary bytes: it must refuse or accept without
// reading past the buffer or allocating beyond what the bytes can hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "data/containers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DataFileStream s;
    s.Assign(std::vector<uint8_t>(data, data + size));
    Data_GameDat g;
    const int keptCodePage = CodePageIndex;
    ParseGameDat(s, g);
    CodePageIndex = keptCodePage;
    return 0;
}
