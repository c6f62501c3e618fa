// Fuzzes the XY-array text reader of command 256: arbitrary file text is read
// into a numbered or named array from a small first row, with a small row
// limit (rows past X 9999 would only add error boxes, each a log write). The read must end inside the text, count
// at most the rows it was allowed, and never make a row or an array longer
// than the index rules allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_game.h"
#include "data/run_state.h"
#include "data/xy_arrays.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace {

void SetUpOnce() { StartHeadlessFuzzGame("xytext", true); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (SetUpOnce(), true);
    (void)ready;
    if (size < 2) return 0;
    // First byte: the first row and numbered or named; second: the row limit.
    const int32_t x0 = data[0] & 15;
    const int32_t limit = 1 + data[1] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    LiveXyArrays().Clear();
    XyArrayRef a;
    if (data[0] & 0x80) {
        a.named = true;
        a.name = "t";
    } else {
        a.number = 1;
    }
    const int32_t rows = ParseXyArrayText(text, a, x0, limit);
    if (rows < 0 || rows > limit) std::abort();
    if (const XyArray* arr = a.Find()) {
        if (arr->size() > 10000) std::abort();
        for (const auto& row : *arr)
            if (row.size() > 10000 || row.size() > text.size() + 1) std::abort();
    }
    return 0;
}
