// The mask history at 640x480: what a game that draws masks for a long time
// without a fill costs to record, and what a load of a long history costs to
// restore. The mask is a 256 x 64 image of light and dark squares (a map
// chip image's size).
//
//   Record/100000: 100,000 draws of the mask all over the screen, in both
//     modes, through the draw command's path; "kept" is the history's length
//     afterwards, "bytes" its size in a save.
//   LoadSameDraw/1000000: a history of one fill and 1,000,000 draws of the
//     mask at one place (a save of 1,000,000 draws), read and applied.
//   LoadSpreadDraws/100000: one fill and 100,000 draws all over the screen,
//     read and applied (a history as saves without the reduction held it).
//   LoadFills/1000000: 1,000,000 fills (no game makes more than one): read,
//     and applied when the reader takes it.
//
//   build/bench/mask_bench [--benchmark_filter=Load]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "data/run_state.h"
#include "data/save_stream.h"
#include "media/masks.h"
#include "platform/gfx_internal.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Setup {
    std::filesystem::path dir;
    Setup() {
        dir = std::filesystem::temp_directory_path() / "zelk-mask-bench";
        std::filesystem::create_directories(dir / "Data");
        kitgfx::InitGraphics(kW, kH);
        SetGameFolder(dir.string());
        const int soft = KitMakeSoftImage(256, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 256; ++x) {
                const int v = (x / 8 + y / 8) % 3 != 0 ? 255 : 0;
                KitPutSoftImagePixel(soft, x, y, v, v, v, 255);
            }
        if (KitSaveSoftImagePng(soft, "Data/chip.png") != 0) {
            std::fprintf(stderr, "mask_bench: cannot write the mask\n");
            std::exit(1);
        }
        KitDeleteSoftImage(soft);
        InitGlobals();
        RunState().runState = RUN_STATE_RUNNING;
    }
};
Setup& Once() {
    static Setup s;
    return s;
}

// Draw i of a long game: all over the screen, the mode changing every 7 draws.
void Place(int i, int* x, int* y, int* mode) {
    *x = (i * 37) % (kW + 256) - 256;
    *y = (i * 53) % (kH + 64) - 64;
    *mode = (i / 7) % 2;
}

std::vector<uint8_t> Block(const Game_MaskHistory& h) {
    SaveStream w;
    w.measureOnly = 1;
    WriteMaskHistory(w, h);
    const int32_t size = w.cursor;
    w.measureOnly = 0;
    if (!w.Open(size)) std::abort();
    WriteMaskHistory(w, h);
    return w.Buffer();
}

// Reads and applies a block as a load does; false when the reader refused
// it. The milliseconds of the read and of the replay.
bool Load(const std::vector<uint8_t>& bytes, double* readMs, double* applyMs) {
    SaveStream r;
    r.AdoptBuffer(bytes, 0);
    r.utf8Strings = 1;  // as the player writes its saves
    Game_MaskHistory h;
    const auto t0 = std::chrono::steady_clock::now();
    const bool read = ReadMaskHistoryInto(r, h);
    const auto t1 = std::chrono::steady_clock::now();
    if (read) ApplyMaskHistory(h);
    const auto t2 = std::chrono::steady_clock::now();
    *readMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    *applyMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
    return read;
}

Game_MaskHistory History(int draws, bool spread, int fills = 1) {
    Game_MaskHistory h;
    for (int i = 0; i < fills; ++i) {
        h.entries.push_back({Game_MaskHistory::kFillMarker, -1, 0});
        h.names.emplace_back();
    }
    for (int i = 0; i < draws; ++i) {
        int x = 0, y = 0, mode = 1;
        if (spread) Place(i, &x, &y, &mode);
        h.entries.push_back({x, y, mode});
        h.names.emplace_back("chip.png");
    }
    return h;
}

void Record(benchmark::State& state) {
    Once();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ResetMasks();
        FillMaskScreen(0);
        for (int i = 0; i < n; ++i) {
            int x = 0, y = 0, mode = 0;
            Place(i, &x, &y, &mode);
            DrawMaskImage(x, y, mode, 0, "chip.png");
        }
    }
    state.counters["kept"] = static_cast<double>(MaskHistory().entries.size());
    state.counters["bytes"] = static_cast<double>(Block(MaskHistory()).size());
}

void LoadBlock(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    Once();
    bool read = false;
    double readMs = 0, applyMs = 0;
    for (auto _ : state) {
        ResetMasks();
        read = Load(bytes, &readMs, &applyMs);
    }
    state.counters["read"] = read ? 1 : 0;
    state.counters["readMs"] = readMs;
    state.counters["replayMs"] = applyMs;
    state.counters["kept"] = static_cast<double>(MaskHistory().entries.size());
    state.counters["fileBytes"] = static_cast<double>(bytes.size());
}

void LoadSameDraw(benchmark::State& state) {
    LoadBlock(state, Block(History(static_cast<int>(state.range(0)), false)));
}
void LoadSpreadDraws(benchmark::State& state) {
    LoadBlock(state, Block(History(static_cast<int>(state.range(0)), true)));
}
void LoadFills(benchmark::State& state) {
    LoadBlock(state, Block(History(0, false, static_cast<int>(state.range(0)))));
}

}  // namespace

BENCHMARK(Record)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSameDraw)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSpreadDraws)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadFills)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
