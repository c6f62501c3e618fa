// Fuzzes the replay of long mask histories: a few bytes choose the screen's
// size, the fill and how many draws (up to 2,047), and seed the draws
// themselves (five masks of sizes on both sides of 64 pixels, places on and
// around the screen, both modes and a few others, repeats, a missing mask).
// The replay worked out from the last draw back must make the mask screen
// that drawing every entry in turn makes, keep only draws that own a pixel
// (each as many as it is counted), show that mask on the screen once
// applied, be taken whole by the bounded form (a history of more draws than
// the screen's pixels may be refused; its kept history never is), and keep
// itself when the kept history is replayed again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/run_state.h"
#include "fuzz_game.h"
#include "media/masks.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"

namespace {

struct MaskFile {
    const char* name;
    int w, h;
};
constexpr MaskFile kMasks[] = {{"dot.png", 1, 1}, {"stripes.png", 70, 5}, {"checker.png", 13, 9},
                               {"noise.png", 130, 3}, {"big.png", 200, 100}};

bool Lit(int which, int x, int y) {
    switch (which) {
    case 0: return true;
    case 1: return x % 3 != 0;
    case 2: return (x + y) % 2 == 0;
    case 3: return ((x * 7 + y * 13) * 2654435761u >> 7) % 3 == 0;
    default: return (x + 2 * y) % 11 < 5;
    }
}

void WriteMasks() {
    std::filesystem::create_directories(FuzzGameFolder() + "/Data");
    for (int m = 0; m < 5; ++m) {
        const int soft = KitMakeSoftImage(kMasks[m].w, kMasks[m].h);
        for (int y = 0; y < kMasks[m].h; ++y)
            for (int x = 0; x < kMasks[m].w; ++x) {
                const int v = Lit(m, x, y) ? 255 : 0;
                KitPutSoftImagePixel(soft, x, y, v, v, v, 255);
            }
        if (KitSaveSoftImagePng(soft, std::string("Data/") + kMasks[m].name) != 0) std::abort();
        KitDeleteSoftImage(soft);
    }
}

// The mask screen that drawing every entry in turn makes. (The model is not
// what is fuzzed: it is left out of the coverage, which made most of a
// run's time.)
__attribute__((no_sanitize("coverage"))) std::vector<uint8_t> DrawnInTurn(const Game_MaskHistory& h, int W, int H,
                                                                            uint8_t fill) {
    static const std::vector<int> handles = [] {
        std::vector<int> out;
        for (const MaskFile& m : kMasks) {
            std::vector<uint8_t> file;
            if (!KitReadWholeFile(std::string("Data/") + m.name, &file)) std::abort();
            out.push_back(KitLoadMaskFromMemory(file.data(), file.size()));
        }
        return out;
    }();
    std::vector<uint8_t> expected(static_cast<size_t>(W) * static_cast<size_t>(H), fill);
    for (size_t i = 0; i < h.entries.size(); ++i) {
        const auto& e = h.entries[i];
        if (e[0] == Game_MaskHistory::kFillMarker || (e[2] != 0 && e[2] != 1)) continue;
        int m = 0;
        while (m < 5 && h.names[i] != kMasks[m].name) ++m;
        if (m == 5) continue;
        int mw = 0, mh = 0;
        const uint8_t* bytes = KitGetMaskBytes(handles[static_cast<size_t>(m)], &mw, &mh);
        for (int ty = std::max(e[1], 0); ty < std::min(e[1] + mh, H); ++ty)
            for (int tx = std::max(e[0], 0); tx < std::min(e[0] + mw, W); ++tx) {
                uint8_t& p = expected[static_cast<size_t>(ty) * static_cast<size_t>(W) + static_cast<size_t>(tx)];
                const uint8_t v =
                    bytes[static_cast<size_t>(ty - e[1]) * static_cast<size_t>(mw) + static_cast<size_t>(tx - e[0])];
                p = e[2] == 0 ? (p & v) : (p | v);
            }
    }
    return expected;
}

// Which pixels of the screen a box drawn through the mask screen leaves out.
__attribute__((no_sanitize("coverage"))) std::vector<uint8_t> Shown(int w, int h) {
    KitSetDrawTarget(kKitBackBuffer);
    KitUseMaskScreen(0);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitDrawBox(0, 0, w, h, KitMakeColor(0, 0, 0), 1);
    KitUseMaskScreen(1);
    KitDrawBox(0, 0, w, h, KitMakeColor(255, 255, 255), 1);
    KitUseMaskScreen(0);
    std::vector<uint8_t> masked(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int r = 0, g = 0, b = 0;
            KitSplitColor(KitGetScreenPixel(x, y), &r, &g, &b);
            masked[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = r == 0 ? 1 : 0;
        }
    return masked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        StartHeadlessFuzzGame("mask_replay", true);
        WriteMasks();
        return true;
    }();
    (void)started;
    if (size < 5) return 0;
    // The screen: 40..167 x 24..87, so that rows end anywhere in a word.
    const int W = 40 + (data[0] & 127), H = 24 + (data[1] & 63);
    static int screenW = 0, screenH = 0;
    if (W != screenW || H != screenH) {
        KitSetScreenMode(W, H, 32, 60);
        screenW = W;
        screenH = H;
    }
    const int fill = data[1] >> 6;  // 0: none, 1: of 0, 2 and 3: of 1
    const int draws = (data[2] | data[3] << 8) & 2047;
    // The draws from a generator seeded by the input, which the rest of the
    // input keeps steering.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 4; i < size; ++i) state = (state ^ data[i]) * 0x100000001B3ull;
    size_t at = 4;
    auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        state ^= data[at];
        at = at + 1 < size ? at + 1 : 4;
        return static_cast<uint32_t>(state >> 33);
    };
    Game_MaskHistory h;
    if (fill) {
        h.entries.push_back({Game_MaskHistory::kFillMarker, -1, fill - 1});
        h.names.emplace_back();
    }
    for (int i = 0; i < draws; ++i) {
        const uint32_t r = next();
        if (i > 0 && r % 16 == 0) {  // a repeat of an earlier draw
            const size_t j = h.entries.size() - 1 - next() % std::min<size_t>(h.entries.size(), 64);
            if (h.entries[j][0] != Game_MaskHistory::kFillMarker) {
                h.entries.push_back(h.entries[j]);
                h.names.push_back(h.names[j]);
                continue;
            }
        }
        // Mostly the small masks; the one larger than the screen and the
        // missing one now and then.
        static constexpr int kPick[16] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 5};
        const int m = kPick[(r >> 4) & 15];
        const int mw = m < 5 ? kMasks[m].w : 8, mh = m < 5 ? kMasks[m].h : 8;
        const int x = static_cast<int>(next() % static_cast<uint32_t>(W + mw + 16)) - mw - 8;
        const int y = static_cast<int>(next() % static_cast<uint32_t>(H + mh + 16)) - mh - 8;
        const int mode = (r >> 8) % 29 == 0 ? 2 : static_cast<int>((r >> 12) & 1);
        h.entries.push_back({x, y, mode});
        h.names.emplace_back(m < 5 ? kMasks[m].name : "none.png");
    }

    const std::vector<uint8_t> expected = DrawnInTurn(h, W, H, fill >= 2 ? 1 : 0);

    // The masks stay cached from run to run (the first run loads them for
    // the replay); the mask screen and the history are the replay's alone.
    // The bounded form takes any history of no more draws than the screen
    // has pixels (past that it may refuse one: then the unbounded form).
    MaskReplay replay;
    if (!PrepareMaskReplay(h, replay, true)) {
        if (draws <= W * H) __builtin_trap();
        if (!PrepareMaskReplay(h, replay, false)) __builtin_trap();
    }
    if (replay.screen != expected) __builtin_trap();
    // Each kept draw owns the pixels it is counted, and at least one.
    const size_t firstDraw = replay.kept.entries.size() - replay.pixels.size();
    if (firstDraw != (fill ? 1u : 0u) || replay.kept.entries.size() != replay.kept.names.size()) __builtin_trap();
    std::vector<uint32_t> owned(replay.pixels.size(), 0);
    for (uint32_t o : replay.owner) {
        if (o > owned.size()) __builtin_trap();
        if (o) ++owned[o - 1];
    }
    for (size_t k = 0; k < owned.size(); ++k)
        if (owned[k] == 0 || owned[k] != replay.pixels[k]) __builtin_trap();
    const Game_MaskHistory kept = replay.kept;
    // What a running game keeps is always taken by the bounded form.
    {
        MaskReplay again;
        if (!PrepareMaskReplay(kept, again, true)) __builtin_trap();
    }
    // As in a live load, the game is rebuilt in the next frame: the report of
    // the missing mask is not shown meanwhile.
    RunState().rebuildRequested = 1;
    ApplyMaskReplay(replay);
    if (!h.entries.empty() && Shown(W, H) != expected) __builtin_trap();
    // Replayed again, the kept history is kept whole.
    ApplyMaskHistory(kept);
    RunState().rebuildRequested = 0;
    if (MaskHistory().entries != kept.entries || MaskHistory().names != kept.names) __builtin_trap();
    return 0;
}
