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
//   LoadScreenDraws/N: a fill and N draws of a 640 x 480 mask of light and
//     dark squares, each at a place of its own (right and down by one pixel
//     from the one before, row after row).
//   LoadDitherDraws/N: the same with a mask of single light and dark pixels
//     at even places only: half the pixels are never set, and every draw
//     looks at all of them again (the places repeat after 307,200 draws:
//     the repeats are not looked at).
//   LoadWideDither/307200: the slowest history the replay takes at this
//     screen: as many draws as the screen has pixels, of a 1280 x 960 mask of
//     single light pixels at even places, each at an even place that reaches
//     over the whole screen (every draw looks at every row).
//   LoadDitherKept/1000000: what a game that made the 1,000,000 draws of
//     LoadDitherDraws keeps of them (and saves) loaded.
//
// A load reads the block, works the replay out (refused past its bound:
// "replayed" 0) and applies it.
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
        for (const char* name : {"screen.png", "dither.png", "wide.png"}) {
            const bool dither = name[0] != 's';
            const int mw = name[0] == 'w' ? 2 * kW : kW, mh = name[0] == 'w' ? 2 * kH : kH;
            const int big = KitMakeSoftImage(mw, mh);
            for (int y = 0; y < mh; ++y)
                for (int x = 0; x < mw; ++x) {
                    const int v = (dither ? (x + y) % 2 == 0 : (x / 8 + y / 8) % 3 != 0) ? 255 : 0;
                    KitPutSoftImagePixel(big, x, y, v, v, v, 255);
                }
            if (KitSaveSoftImagePng(big, (std::string("Data/") + name).c_str()) != 0) std::exit(1);
            KitDeleteSoftImage(big);
        }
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

// Reads a block, works its replay out and applies it, as a load does; the
// milliseconds of the read and of the replay, and whether the replay was
// taken (false: the reader or the replay's bound refused it).
bool Load(const std::vector<uint8_t>& bytes, double* readMs, double* applyMs) {
    SaveStream r;
    r.AdoptBuffer(bytes, 0);
    r.utf8Strings = 1;  // as the player writes its saves
    Game_MaskHistory h;
    const auto t0 = std::chrono::steady_clock::now();
    const bool read = ReadMaskHistoryInto(r, h);
    const auto t1 = std::chrono::steady_clock::now();
    bool replayed = false;
    if (read) {
        MaskReplay replay;
        replayed = PrepareMaskReplay(h, replay, true);
        if (replayed) ApplyMaskReplay(replay);
    }
    const auto t2 = std::chrono::steady_clock::now();
    *readMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    *applyMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
    return replayed;
}

enum class Places { One, Spread, Screen, Dither, Wide };

Game_MaskHistory History(int draws, Places places, int fills = 1) {
    Game_MaskHistory h;
    for (int i = 0; i < fills; ++i) {
        h.entries.push_back({Game_MaskHistory::kFillMarker, -1, 0});
        h.names.emplace_back();
    }
    for (int i = 0; i < draws; ++i) {
        int x = 0, y = 0, mode = 1;
        const char* name = "chip.png";
        switch (places) {
        case Places::One: break;
        case Places::Spread: Place(i, &x, &y, &mode); break;
        case Places::Screen:
            // 1280 x 960 places, each once (the mask reaches the screen from all of them).
            x = i % (2 * kW) - kW;
            y = (i / (2 * kW)) % (2 * kH) - kH;
            name = "screen.png";
            break;
        case Places::Dither:
            x = 2 * (i % kW) - kW;
            y = 2 * ((i / kW) % kH) - kH;
            name = "dither.png";
            break;
        case Places::Wide:
            x = -2 * (i % (kW / 2));
            y = -2 * ((i / (kW / 2)) % (kH / 2));
            name = "wide.png";
            break;
        }
        h.entries.push_back({x, y, mode});
        h.names.emplace_back(name);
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
    state.counters["replayed"] = read ? 1 : 0;
    state.counters["readMs"] = readMs;
    state.counters["replayMs"] = applyMs;
    state.counters["kept"] = static_cast<double>(MaskHistory().entries.size());
    state.counters["fileBytes"] = static_cast<double>(bytes.size());
}

void LoadSameDraw(benchmark::State& state) {
    LoadBlock(state, Block(History(static_cast<int>(state.range(0)), Places::One)));
}
void LoadSpreadDraws(benchmark::State& state) {
    LoadBlock(state, Block(History(static_cast<int>(state.range(0)), Places::Spread)));
}
void LoadFills(benchmark::State& state) {
    LoadBlock(state, Block(History(0, Places::One, static_cast<int>(state.range(0)))));
}
void LoadScreenDraws(benchmark::State& state) {
    LoadBlock(state, Block(History(static_cast<int>(state.range(0)), Places::Screen)));
}
void LoadDitherDraws(benchmark::State& state) {
    LoadBlock(state, Block(History(static_cast<int>(state.range(0)), Places::Dither)));
}
void LoadWideDither(benchmark::State& state) {
    LoadBlock(state, Block(History(static_cast<int>(state.range(0)), Places::Wide)));
}
void LoadDitherKept(benchmark::State& state) {
    Once();
    MaskReplay all;
    PrepareMaskReplay(History(static_cast<int>(state.range(0)), Places::Dither), all, false);
    LoadBlock(state, Block(all.kept));
}

}  // namespace

BENCHMARK(Record)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSameDraw)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadSpreadDraws)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadFills)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadScreenDraws)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadDitherDraws)->Arg(100000)->Arg(307200)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadWideDither)->Arg(307200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadDitherKept)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
