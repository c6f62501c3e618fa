// The picture layer per frame at 640x480: N numbered pictures (N = 100, 500) of
// a mix of plain alpha images, rotated and zoomed images, add and multiply
// blends and one text picture, every one gliding, updated (UpdatePictures) and
// drawn (DrawPictureBand) each frame. "RawPixman" draws the same images at the
// same places with plain pixman composites (OVER, ADD, MULTIPLY; bilinear
// transforms for the rotated ones) in the same run, as the baseline.
//
//   build/bench/picture_bench [--benchmark_filter=Layer]
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/picture_link.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "media/picture.h"
#include "platform/gfx_internal.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_system.h"
#include "text/expand.h"
#include "text/font_cache.h"
#include "text/text_renderer.h"

#include "headless_kit.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr double kPi = 3.14159265358979323846;

// A 64x64 soft disc in a colour, saved under the game folder (path relative to it).
void WriteSprite(const std::string& path, int r, int g, int b) {
    const int soft = KitMakeSoftImage(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double dx = (x + 0.5) / 64 - 0.5, dy = (y + 0.5) / 64 - 0.5;
            const double d = std::sqrt(dx * dx + dy * dy) * 2;
            const int a = d >= 1 ? 0 : d < 0.8 ? 255 : static_cast<int>((1 - d) / 0.2 * 255);
            KitPutSoftImagePixel(soft, x, y, r, g, b ^ (x * 2), a);
        }
    const int saved = KitSaveSoftImagePng(soft, path);
    KitDeleteSoftImage(soft);
    if (saved != 0) {
        std::fprintf(stderr, "picture_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

struct Setup {
    std::filesystem::path dir;
    Setup() {
        dir = std::filesystem::temp_directory_path() / "zelk-picture-bench";
        std::filesystem::create_directories(dir / "Data" / "Picture");
        kitgfx::InitGraphics(kW, kH);
        // Files are written through the path guard: the game folder comes first.
        SetGameFolder(dir.string());
        WriteSprite("Data/Picture/a.png", 230, 90, 40);
        WriteSprite("Data/Picture/b.png", 40, 120, 230);
        InitGlobals();
        RunState().runState = RUN_STATE_RUNNING;
    }
};
Setup& Once() {
    static Setup s;
    return s;
}

// Picture i of n: kind 0 plain, 1 rotated and zoomed, 2 add, 3 multiply.
int KindOf(int i) { return i % 20 < 8 ? 0 : i % 20 < 14 ? 1 : i % 20 < 17 ? 2 : 3; }

void ShowScene(int n) {
    ResetPictureLayer();
    for (int i = 0; i < n; ++i) {
        const int kind = KindOf(i);
        const int x = (i * 97) % (kW - 64), y = (i * 61) % (kH - 64);
        const int blend = kind == 2 ? 1 : kind == 3 ? 3 : 0;
        const int zoom = kind == 1 ? 150 : 100;
        const int angle = kind == 1 ? (i * 130) % 3600 + 1 : 0;
        ShowPictureRange(i + 1, i + 1, i % 2 ? "Picture/a.png" : "Picture/b.png", 1, 1, x, y, 1, 255, blend, 0, zoom,
                         zoom, angle, kind == 1 ? 1 : 0, 0x646464, 0, 0, 0);
        // Every picture glides for a long time: a move per frame's worth of work.
        Pictures().Find(i + 1)->Move(x + 40, y + 30, 1, 255, 15, 100000, zoom, zoom, angle + 900,
                                     Game_Picture::kKeepColour, 0, 0);
    }
    ShowTextPictureRange(n + 1, n + 1, "Picture benchmark", 20, 20, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
}

void DrawFrame() {
    UpdatePictures();
    KitSetDrawTarget(kKitBackBuffer);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitDrawBox(0, 0, kW, kH, KitMakeColor(30, 30, 30), 1);
    KitSetDrawFilterMode(KIT_FILTER_BILINEAR);
    DrawPictureBand(0);
}

// Pixels of the back buffer that are not the background.
int DrawnPixels() {
    const kitgfx::Surface s = kitgfx::BackBuffer();
    int n = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) n += (s.pixels[static_cast<size_t>(y) * s.stride + x] & 0xFFFFFF) != 0x1E1E1E;
    return n;
}

void BM_PictureLayer(benchmark::State& state) {
    Once();
    const int n = static_cast<int>(state.range(0));
    ShowScene(n);
    DrawFrame();
    if (DrawnPixels() < kW * kH / 4) {
        state.SkipWithError("the pictures were not drawn");
        return;
    }
    for (auto _ : state) {
        DrawFrame();
        benchmark::ClobberMemory();
    }
    state.counters["pictures"] = n;
    ResetPictureLayer();
}
BENCHMARK(BM_PictureLayer)->Name("Layer")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_RawPixman(benchmark::State& state) {
    Once();
    const int n = static_cast<int>(state.range(0));
    kitgfx::Surface back = kitgfx::BackBuffer();
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, back.width, back.height, back.pixels,
                                                   back.stride * 4);
    // The same two sprites, decoded the same way.
    const int ga = KitLoadGraph("Data/Picture/a.png");
    const int gb = KitLoadGraph("Data/Picture/b.png");
    if (ga < 0 || gb < 0) {
        state.SkipWithError("sprites not loaded");
        return;
    }
    kitgfx::Surface sa, sb;
    kitgfx::GetGraphSurface(ga, &sa);
    kitgfx::GetGraphSurface(gb, &sb);
    pixman_image_t* srcA = pixman_image_create_bits(PIXMAN_a8r8g8b8, 64, 64, sa.pixels, sa.stride * 4);
    pixman_image_t* srcB = pixman_image_create_bits(PIXMAN_a8r8g8b8, 64, 64, sb.pixels, sb.stride * 4);
    pixman_color_t grey{30 * 257, 30 * 257, 30 * 257, 0xFFFF};
    pixman_image_t* fill = pixman_image_create_solid_fill(&grey);
    int frame = 0;
    for (auto _ : state) {
        ++frame;
        pixman_image_composite32(PIXMAN_OP_SRC, fill, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        for (int i = 0; i < n; ++i) {
            pixman_image_t* src = i % 2 ? srcA : srcB;
            const int kind = KindOf(i);
            const double t = frame / 100000.0;
            const int x = static_cast<int>((i * 97) % (kW - 64) + 40 * t), y = static_cast<int>((i * 61) % (kH - 64) + 30 * t);
            if (kind == 1) {
                const double a = ((i * 130) % 3600 + 1 + 900 * t) * kPi / 1800.0, z = 1.5;
                pixman_transform_t tr;
                // Destination -> source: about the picture's centre (x, y).
                pixman_transform_init_identity(&tr);
                pixman_transform_translate(&tr, nullptr, pixman_double_to_fixed(-x), pixman_double_to_fixed(-y));
                pixman_transform_rotate(&tr, nullptr, pixman_double_to_fixed(std::cos(-a)),
                                        pixman_double_to_fixed(std::sin(-a)));
                pixman_transform_scale(&tr, nullptr, pixman_double_to_fixed(1 / z), pixman_double_to_fixed(1 / z));
                pixman_transform_translate(&tr, nullptr, pixman_double_to_fixed(32), pixman_double_to_fixed(32));
                pixman_image_set_transform(src, &tr);
                pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
                const int r = static_cast<int>(32 * z * 1.42) + 1;
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, x - r, y - r, 0, 0, x - r, y - r, 2 * r,
                                         2 * r);
                pixman_image_set_transform(src, nullptr);
                pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
            } else {
                const pixman_op_t op = kind == 2 ? PIXMAN_OP_ADD : kind == 3 ? PIXMAN_OP_MULTIPLY : PIXMAN_OP_OVER;
                pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, x, y, 64, 64);
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["pictures"] = n;
    pixman_image_unref(fill);
    pixman_image_unref(srcA);
    pixman_image_unref(srcB);
    pixman_image_unref(dst);
    KitDeleteHandle(ga);
    KitDeleteHandle(gb);
}
BENCHMARK(BM_RawPixman)->Name("RawPixman")->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Letters in lines of 40 until the text holds `length` bytes.
void AppendLetters(std::string& text, int length) {
    for (int i = 0; static_cast<int>(text.size()) < length; ++i)
        text += (i + 1) % 41 == 0 ? '\n' : static_cast<char>('A' + i % 26);
}

// Pictures 1..n show the text, spread over the screen, on an empty layer.
void ShowSpreadTextPictures(int n, const std::string& text) {
    ResetPictureLayer();
    ShowTextPictureRange(1, n, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    for (int i = 0; i < n; ++i) {
        Game_Picture* p = Pictures().Find(i + 1);
        p->xTarget = p->xStart = (i * 97) % (kW - 64);
        p->yTarget = p->yStart = (i * 61) % (kH - 64);
    }
}

// N text pictures of L characters each (lines of 40), shown at once and
// standing still: a frame updates and draws them. Their frame cost should not
// grow with L beyond the characters drawn (the rest lies off the screen). With
// a third argument of 1 each text starts with an inline icon, which a kept
// frame draws from its kept draws as well.
void BM_TextPictures(benchmark::State& state) {
    Once();
    if (!HeadlessKitStarted(state)) return;  // the kit's fonts, for the text pictures
    const int n = static_cast<int>(state.range(0)), length = static_cast<int>(state.range(1));
    const bool icon = state.range(2) != 0;
    LiveVariables().SetSystemVariable(11, 1000000);  // shown at once
    std::string text;
    if (icon) {
        Game_FontCache& fc = FontCache();
        static const int graph = [] {
            const int g = KitMakeGraph(24, 24);
            KitSetDrawTarget(g);
            KitDrawBox(0, 0, 24, 24, KitMakeColor(220, 40, 40), 1);
            KitSetDrawTarget(kKitBackBuffer);
            return g;
        }();
        fc.IconHandles = {0, graph};
        fc.IconWidths.assign(2, 24);
        fc.IconHeights.assign(2, 24);
        text = ExpandSpecialCharacters("\\i[1]", -1, -1, -1);
    }
    AppendLetters(text, length);
    ShowSpreadTextPictures(n, text);
    // Until every text has typed out (a megabyte takes 30 frames at this speed).
    for (int i = 0; i < 40; ++i) DrawFrame();
    if (DrawnPixels() < 2000) {
        state.SkipWithError("the text pictures were not drawn");
        return;
    }
    for (auto _ : state) {
        DrawFrame();
        benchmark::ClobberMemory();
    }
    state.counters["pictures"] = n;
    state.counters["characters"] = length;
    state.counters["drawnPixels"] = DrawnPixels();
    ResetPictureLayer();
}
BENCHMARK(BM_TextPictures)
    ->Name("TextPictures")
    ->Args({200, 200, 0})
    ->Args({200, 20000, 0})
    ->Args({1, 1000000, 0})
    ->Args({1, 1000000, 1})
    ->Unit(benchmark::kMillisecond);

// N text pictures of one text of L characters (lines of 40), shown by one
// command at places over the screen, typing out at the default speed (a
// megabyte takes 30 frames): one iteration is the show (one measure) and the
// 40 frames until every picture has typed its text. The passes share the walk
// of the text (kept stretches of plain text, passed over off the screen), so
// the time grows with L, and with N only by what each picture draws. With a
// third argument of 0 every pass reads every character (as before the
// stretches), for comparison.
void BM_TextPicturesTyping(benchmark::State& state) {
    Once();
    if (!HeadlessKitStarted(state)) return;  // the kit's fonts, for the text pictures
    const int n = static_cast<int>(state.range(0)), length = static_cast<int>(state.range(1));
    Game_TextRenderer::PassOverStretches = state.range(2) != 0;
    LiveVariables().SetSystemVariable(11, 1000000);  // the default typing speed
    std::string text;
    AppendLetters(text, length);
    uint64_t walked = 0;
    int drawn = 0;
    for (auto _ : state) {
        ShowSpreadTextPictures(n, text);
        for (int i = 0; i < 40; ++i) DrawFrame();
        benchmark::ClobberMemory();
        walked = 0;
        for (const Game_Picture& p : Pictures().pictures) walked += TextPictureWalkedBytes(p);
        drawn = DrawnPixels();
    }
    // What the pictures cost a frame once typed out (their drawing), for comparison.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) DrawFrame();
    state.counters["typedFrameMs"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 10;
    Game_TextRenderer::PassOverStretches = true;
    if (drawn < 2000) {
        state.SkipWithError("the text pictures were not drawn");
        return;
    }
    state.counters["pictures"] = n;
    state.counters["characters"] = length;
    state.counters["walkedBytes"] = static_cast<double>(walked);
    ResetPictureLayer();
}
BENCHMARK(BM_TextPicturesTyping)
    ->Name("TextPicturesTyping")
    ->Args({1, 1000000, 1})
    ->Args({10, 1000000, 1})
    ->Args({100, 1000000, 1})
    ->Args({1, 250000, 1})
    ->Args({100, 250000, 1})
    ->Args({1, 1000000, 0})
    ->Args({10, 1000000, 0})
    ->Args({100, 250000, 0})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
