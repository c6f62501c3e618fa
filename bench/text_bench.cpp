// The text renderer per frame: a full message window of four lines of mixed
// Japanese text with colour and size codes, drawn while it types (the pass
// repeats the whole text every frame), and the measuring layout of a
// 10,000-character text. And a load of a hostile save's text pictures: ruby
// text whose annotation is drawn at the largest size, then 20 frames.
//
//   build/bench/text_bench [--benchmark_filter=Typing]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>
#include <string>

#include "core/globals.h"
#include "data/run_state.h"
#include "data/save_blocks.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "media/picture.h"
#include "platform/kit_system.h"
#include "platform/gfx_internal.h"
#include "platform/kit_file.h"
#include "text/expand.h"
#include "text/text_renderer.h"

#include "headless_kit.h"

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

// The picture block written as a save writes it, read back and applied as a
// load applies it (the live layer dropped in between).
bool SaveAndLoadPictures() {
    const SaveBlockHandlers* h = FindSaveBlock(SaveBlockId::Pictures);
    if (!h) return false;
    std::unique_ptr<SavePart> captured = h->capture();
    SaveStream& s = GetSaveStream();
    s.measureOnly = 1;
    s.cursor = 0;
    captured->WriteSave();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    if (!s.Open(size)) return false;
    captured->WriteSave();
    std::vector<uint8_t> bytes = s.Buffer();
    s.Release();
    ResetPictureLayer();
    s.AdoptBuffer(bytes, 0);
    std::unique_ptr<SavePart> loaded = h->makeEmpty();
    if (!loaded->ReadSave()) return false;
    h->apply(*loaded);
    return true;
}

// The picture block saved and loaded, then `frames` frames drawn: how many of
// pictures 1 to `n` came back with their text, or -1 when the block did not load.
int LoadAndDrawTextPictures(int n, int frames) {
    if (!SaveAndLoadPictures()) return -1;
    for (int frame = 0; frame < frames; ++frame) {
        UpdatePictures();
        KitSetDrawTarget(kKitBackBuffer);
        DrawPictureBand(0);
    }
    int texts = 0;
    for (int i = 1; i <= n; ++i)
        if (const Game_Picture* p = Pictures().Find(i); p && !p->textRenderer.sourceText.str().empty()) ++texts;
    return texts;
}


// Each iteration: pictures 1 to `n` shown by `show(i)` (not timed), saved and
// loaded, then `frames` frames drawn; counter `texts`: how many came back
// with their text.
template <class Show>
void PlayTextPictureSave(benchmark::State& state, int n, int frames, Show show) {
    LiveVariables().SetSystemVariable(11, 1000000);  // shown at once
    int texts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPictureLayer();
        for (int i = 1; i <= n; ++i) show(i);
        state.ResumeTiming();
        texts = LoadAndDrawTextPictures(n, frames);
        if (texts < 0) {
            state.SkipWithError("the picture block did not load");
            return;
        }
    }
    state.counters["texts"] = texts;
    ResetPictureLayer();
}

// A save of N text pictures, each L bytes of ruby text whose annotation is
// drawn at 128 (`\fR[128]\r[W,WWW...]`, a distinct text each): the load and
// the 20 frames after it. The load's text charge weighs the annotation's
// cells, so it lays out the few that its budget pays for (counter `texts`).
// Charged by bytes, all came back and each frame of the 32 KB texts took
// seconds.
void BM_LoadRubyTextPictures(benchmark::State& state) {
    Once();
    if (!HeadlessKitStarted(state)) return;
    const int n = static_cast<int>(state.range(0)), length = static_cast<int>(state.range(1));
    PlayTextPictureSave(state, n, 20, [length](int i) {
        std::string text = "\\fR[128]\\r[W," + std::to_string(i);
        text.resize(static_cast<size_t>(length), 'W');
        ShowTextPictureRange(i, i, ExpandSpecialCharacters(text + "]", -1, -1, -1), (i * 37) % 600, (i * 23) % 440,
                             1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    });
}
BENCHMARK(BM_LoadRubyTextPictures)->Args({128, 32700})->Args({128, 8000})->Iterations(1)->Unit(benchmark::kSecond);

// One text picture of about 30 KB that changes its font size at each
// character, cycling through N sizes (`\f[12]a\f[13]a...`), drawn for 12
// frames; N = 0 is the same bytes of plain text. Past the handles the font
// cache holds (about 100) each size change makes a font handle again, in
// every frame: the counters give the load's charge of the text and the
// handles it counts, to weigh a handle against a cell
// (Game_TextRenderer::kFontHandleCells).
void BM_FontSizeCycleFrames(benchmark::State& state) {
    Once();
    if (!HeadlessKitStarted(state)) return;
    const int sizes = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; text.size() < 30000; ++i)
        text += sizes > 0 ? "\\f[" + std::to_string(12 + i % sizes) + "]a" : std::string("aaaaaaa");
    text = ExpandSpecialCharacters(text, -1, -1, -1);
    LiveVariables().SetSystemVariable(11, 1000000);  // shown at once
    Game_TextRenderer measure;
    measure.SourceText = text;
    const Game_TextRenderer::DrawCost cost = measure.MeasureDrawCost(INT64_MAX / 2);
    for (auto _ : state) {
        state.PauseTiming();
        ResetPictureLayer();
        ShowTextPictureRange(1, 1, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        state.ResumeTiming();
        for (int frame = 0; frame < 12; ++frame) {
            UpdatePictures();
            KitSetDrawTarget(kKitBackBuffer);
            DrawPictureBand(0);
        }
    }
    state.counters["charge"] = static_cast<double>(cost.charge);
    state.counters["handles"] = static_cast<double>(cost.fontHandles);
    ResetPictureLayer();
}
BENCHMARK(BM_FontSizeCycleFrames)->Arg(0)->Arg(95)->Arg(110)->Iterations(1)->Unit(benchmark::kMillisecond);

// The stacked-text benches' run: `n` pictures of `text` at `zoom`% turned by
// `angle`, saved and loaded, then 12 frames drawn; counters `texts` (how many
// came back laid out) and `charge` (one text's, as the caller measured it).
void PlayStackedTextSave(benchmark::State& state, const std::string& text, int n, int zoom, int angle,
                         int64_t charge) {
    PlayTextPictureSave(state, n, 12, [&](int i) {
        ShowTextPictureRange(i, i, text, 100, 100, 1, 255, 0, 0, zoom, zoom, angle, 0, 0x646464, 0, 0);
    });
    state.counters["charge"] = static_cast<double>(charge);
}

// A save of N text pictures, each 4,600 W glyphs stacked in one place
// (`\>\ax[0]W\ax[0]W...`: every glyph passes the clip test) at a zoom of Z%
// (a third value S > 0: the glyphs written at font size S at 100% instead),
// loaded, then 12 frames. The load charges each text at the area its zoomed
// glyphs cover, five times a plain cell (the kit's scaled drawing), so at
// 1000% it lays out none or one (counter `texts`; `charge`: one text's). At
// 100% all 40 load. Charged by bytes at every zoom, 40 loaded at 1000% and
// each frame took some 11 s. At 100% and sizes 12 to 128 (220 asks for more
// than the largest, 128) each glyph costs its walk and some 1.3 ns a pixel:
// the load charges the pixels past a screen's area
// (Game_TextRenderer::kPixelsPerCell), so as many texts load as the budget
// pays for and the load and frames keep within the bar at every size.
void BM_ZoomedStackedTextFrames(benchmark::State& state) {
    Once();
    if (!HeadlessKitStarted(state)) return;
    const int zoom = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const int size = static_cast<int>(state.range(2));
    std::string text = size > 0 ? "\\f[" + std::to_string(size) + "]\\>" : std::string("\\>");
    for (int i = 0; i < 4600; ++i) text += "\\ax[0]W";
    text = ExpandSpecialCharacters(text, -1, -1, -1);
    const double scale = zoom / 100.0;
    const int64_t charge = LoadTextCharge(text, INT64_MAX / 2, nullptr, nullptr, scale, scale);
    PlayStackedTextSave(state, text, n, zoom, 0, charge);
}
BENCHMARK(BM_ZoomedStackedTextFrames)
    ->Args({100, 40, 0})
    ->Args({101, 40, 0})
    ->Args({1000, 40, 0})
    ->Args({3000, 40, 0})
    ->Args({100, 40, 220})
    ->Args({100, 160, 12})
    ->Args({100, 160, 28})
    ->Args({100, 80, 64})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Text pictures of stacked glyphs (`\ax[0]` before each) turned by `angle`
// tenths of a degree, `n` of them, at font size `size` (0: the game's), with
// an outline `edge` wide (0: none), saved and loaded, then 12 frames drawn.
// A turned glyph goes through the rotated drawing: its raster made into a
// graph and drawn by the affine path over the box its turned cell covers.
// Before the load weighed the turn, 40 pictures of 2,000 glyphs at 64 pixels
// turned by 45 degrees took 29 s to load and draw 22 frames against 7 s
// unturned (the same charge); an outline's two blends cost some 1.5 times a
// plain glyph's one. Charged at the rotated drawing (the load and 12 frames,
// Release): 64 pixels unturned 29 of 40 load, 3.1 s; at 45 degrees 7, 2.7 s;
// at 90 degrees 7, 2.5 s; the game's size at 45 degrees all 40, 3.0 s; an
// outline of 9 at 64 pixels 10, 2.4 s, turned 2, 1.2 s.
void BM_TurnedStackedTextFrames(benchmark::State& state) {
    Once();
    if (!HeadlessKitStarted(state)) return;
    const int angle = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const int size = static_cast<int>(state.range(2)), edge = static_cast<int>(state.range(3));
    std::string text = size > 0 ? "\\f[" + std::to_string(size) + "]\\>" : std::string("\\>");
    if (edge > 0) text += "\\wE[" + std::to_string(edge) + "]";
    for (int i = 0; i < 2000; ++i) text += "\\ax[0]W";
    text = ExpandSpecialCharacters(text, -1, -1, -1);
    const int64_t charge = LoadTextCharge(text, INT64_MAX / 2, nullptr, nullptr, 1, 1, angle != 0);
    PlayStackedTextSave(state, text, n, 100, angle, charge);
}
BENCHMARK(BM_TurnedStackedTextFrames)
    ->Args({0, 40, 64, 0})
    ->Args({450, 40, 64, 0})
    ->Args({900, 40, 64, 0})
    ->Args({450, 40, 0, 0})
    ->Args({0, 40, 64, 9})
    ->Args({450, 40, 64, 9})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
