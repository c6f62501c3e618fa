// Fuzzes the mask-history save block as a load applies it: the first two bytes
// choose the save version, the string encoding and the screen size, the rest
// is the block. A block the reader takes is replayed on the mask screen; the
// history kept afterwards holds one fill at most, first, and only draws that
// still set a pixel, so that replaying it again keeps it as it is. A few live
// draws after the load go through the same bookkeeping.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save_stream.h"
#include "fuzz_game.h"
#include "media/masks.h"
#include "platform/kit_graph.h"

namespace {

// Two masks in the game folder: a 12 x 6 spot with a hole and a 20 x 2 bar.
void WriteMasks() {
    std::filesystem::create_directories(FuzzGameFolder() + "/Data");
    for (int which = 0; which < 2; ++which) {
        const int w = which == 0 ? 12 : 20, h = which == 0 ? 6 : 2;
        const int soft = KitMakeSoftImage(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = which == 0 && x >= 4 && x < 8 && y >= 2 && y < 4 ? 0 : 255;
                KitPutSoftImagePixel(soft, x, y, v, v, v, 255);
            }
        if (KitSaveSoftImagePng(soft, which == 0 ? "Data/a.png" : "Data/b.png") != 0) std::abort();
        KitDeleteSoftImage(soft);
    }
}

void CheckKept() {
    const Game_MaskHistory& h = MaskHistory();
    if (h.entries.size() != h.names.size()) __builtin_trap();
    for (size_t i = 0; i < h.entries.size(); ++i) {
        const bool fill = h.entries[i][0] == Game_MaskHistory::kFillMarker;
        if (fill && i > 0) __builtin_trap();
        if (!fill && h.entries[i][2] != 0 && h.entries[i][2] != 1) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        StartHeadlessFuzzGame("mask_history", true);
        WriteMasks();
        return true;
    }();
    (void)started;
    if (size < 2) return 0;
    const int16_t version = static_cast<int16_t>(140 + (data[0] & 15));
    const bool utf8 = (data[0] & 0x10) != 0;
    // A small screen, and now and then another size (the mask screen follows it).
    static int screen = -1;
    if ((data[0] >> 5) != screen) {
        screen = data[0] >> 5;
        KitSetScreenMode(64 + 16 * screen, 48 + 8 * (screen & 3), 32, 60);
    }
    ResetMasks();
    SaveStream r;
    r.AdoptBuffer(std::vector<uint8_t>(data + 2, data + size), 0);
    r.saveVersion = version;
    r.utf8Strings = utf8 ? 1 : 0;
    Game_MaskHistory h;
    if (ReadMaskHistoryInto(r, h)) {
        // As in a live load, the game is rebuilt in the next frame: the
        // reports of missing masks are not shown meanwhile.
        RunState().rebuildRequested = 1;
        ApplyMaskHistory(h);
        CheckKept();
        // Replayed again, the kept history is kept whole.
        const Game_MaskHistory kept = MaskHistory();
        ApplyMaskHistory(kept);
        RunState().rebuildRequested = 0;
        if (MaskHistory().entries != kept.entries || MaskHistory().names != kept.names) __builtin_trap();
        // Live draws after the load, placed by the second byte.
        for (int i = 0; i < 4; ++i)
            DrawMaskImage((data[1] * (i + 3)) % 90 - 10, (data[1] >> 2) % 60 - 5, (data[1] >> i) & 1, i & 1,
                          (i & 2) ? "a.png" : "b.png");
        CheckKept();
        SaveStream w;
        w.measureOnly = 1;
        WriteMaskHistory(w);
    }
    return 0;
}
