// The text renderer per frame: a full message window of four lines of mixed
// Japanese text with colour and size codes, drawn while it types (the pass
// repeats the whole text every frame), and the measuring layout of a
// 10,000-character text.
//
//   build/bench/text_bench [--benchmark_filter=Typing]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/globals.h"
#include "data/run_state.h"
#include "platform/gfx_internal.h"
#include "platform/kit_file.h"
#include "text/expand.h"
#include "text/text_renderer.h"

namespace {

struct Setup {
    Setup() {
        const auto dir = std::filesystem::temp_directory_path() / "zelk-text-bench";
        std::filesystem::create_directories(dir / "Data");
        kitgfx::InitGraphics(640, 480);
        SetGameFolder(dir.string());
        InitGlobals();
        RunState().runState = RUN_STATE_RUNNING;
    }
};
Setup& Once() {
    static Setup s;
    return s;
}

const char* const kWindow =
    "\\c[1]勇者\\c[0]は森の奥で\\f[28]古い剣\\f[24]を見つけた。Level 12!\n"
    "「この剣は\\c[2]伝説\\c[0]の鍛冶屋が打ったものだ」と老人は言った。\n"
    "\\f+[4]しかし\\f+[-4]、その力を使うには条件がある。HP 120/150\n"
    "\\c[3]北の塔\\c[0]へ向かい、三つの鍵を集めよ。Go north, hero.";

// One typing frame: the owner advances the progress, then one drawing pass.
void BM_TypingFrame(benchmark::State& state) {
    Once();
    Game_TextRenderer r;
    r.SourceText = ExpandSpecialCharacters(kWindow, -1, -1, -1);
    r.OriginX = 16;
    r.OriginY = 304;
    r.Speed = 120;
    r.Draw(1.0, 1.0, false, 0.0);
    for (int i = 0; i < 3; ++i) r.Draw(1.0, 1.0, true, 0.0);  // glyphs cached
    for (auto _ : state) {
        r.Progress += 4.0;
        if (r.IsComplete()) r.Progress = 60.0;  // keep typing the last lines
        r.Draw(1.0, 1.0, true, 0.0);
    }
}
BENCHMARK(BM_TypingFrame)->Unit(benchmark::kMicrosecond);

void BM_Layout10k(benchmark::State& state) {
    Once();
    std::string text;
    while (text.size() < 10000 * 2)
        text += "日本語のテキストとEnglish words\\c[1]混在\\c[0]する行です。\n";
    const std::string expanded = ExpandSpecialCharacters(text, -1, -1, -1);
    for (auto _ : state) {
        Game_TextRenderer r;
        r.SourceText = expanded;
        int w = 0, h = 0;
        r.MeasureText(w, h);
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(BM_Layout10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
