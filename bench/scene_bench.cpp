// One full map-scene frame (Game_MapScene::Draw) at 640x480 and 1280x720:
// three tile layers (plain tiles, autotile patches, scattered upper tiles),
// a panorama and an add-blended fog, 50 walking characters with shadows, and
// a darkening screen tone. Beside it in the same run: one memcpy of the frame
// ("Memcpy") and the same tile blits made as raw pixman composites
// ("RawTiles"), as the baselines.
//
//   build/bench/scene_bench [--benchmark_filter=Scene]
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "base/screen.h"
#include "map/game_map.h"
#include "map/map_chips.h"
#include "map/player.h"
#include "map/scene.h"
#include "map/tile_renderer.h"
#include "platform/gfx_internal.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace {

constexpr int T = 32;
constexpr int kMapW = 60, kMapH = 45;

// A PNG of cells (columns x rows of w x h), colour by cell; `disc` draws a
// soft figure per cell instead of a filled cell.
void WriteCells(const std::string& path, int columns, int rows, int w, int h, bool disc, int alpha = 255) {
    const int W = columns * w, H = rows * h;
    const int soft = KitMakeSoftImage(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int c = x / w, r = y / h;
            int a = alpha;
            if (disc) {
                const double dx = (x % w + 0.5) / w - 0.5, dy = (y % h + 0.5) / h - 0.55;
                a = dx * dx + dy * dy < 0.12 ? 255 : 0;
            }
            KitPutSoftImagePixel(soft, x, y, (40 + 37 * c) & 255, (60 + 23 * r) & 255, (90 + 11 * (c + r)) & 255, a);
        }
    KitSaveSoftImagePng(soft, path);
    KitDeleteSoftImage(soft);
}

struct Setup {
    std::filesystem::path dir;
    Setup() {
        dir = std::filesystem::temp_directory_path() / "zelk-scene-bench";
        for (const char* sub : {"MapChip", "CharaChip", "Picture"}) std::filesystem::create_directories(dir / "Data" / sub);
        kitgfx::InitGraphics(1280, 720);
        SetGameFolder(dir.string());
        WriteCells("Data/MapChip/base.png", 8, 16, T, T, false);
        WriteCells("Data/MapChip/auto.png", 6, 10, T / 2, T / 2, false);  // 3 frames
        WriteCells("Data/CharaChip/walker.png", 3, 4, T, T, true);
        WriteCells("Data/CharaChip/shadow.png", 3, 4, T, T / 2, true);
        WriteCells("Data/Picture/pano.png", 4, 4, 160, 120, false);
        WriteCells("Data/Picture/fog.png", 2, 2, 128, 128, false, 160);
        InitGlobals();
        RunState().runState = RUN_STATE_RUNNING;
    }
};
Setup& Once() {
    static Setup s;
    return s;
}

void BuildScene(int w, int h) {
    Once();
    kitgfx::ResizeBackBuffer(w, h);
    ScreenWidth = w;
    ScreenHeight = h;
    ScreenScale = 1;
    GameDat().SetByte(0, T);
    GameDat().SetByte(1, 4);
    GameDat().SetByte(5, 1);
    GameDat().SetByte(35, 1);
    GameDat().SetByte(36, 3);
    Game_Database& db = SystemDatabase();
    if (db.TypeCount() < 10) db.SetTypeCount(10);
    db.SetItemKinds(9, {2}, 1, {0});
    db.SetDataCount(9, 1);
    db.WriteString(9, 0, 0, "CharaChip/shadow.png");
    Game_Map& map = GameMap();
    map.Events.clear();
    map.MapId = 0;
    map.MapData.header.width = kMapW;
    map.MapData.header.height = kMapH;
    map.MapData.layerCount = 3;
    map.MapData.ResizeLayers();
    map.BaseTileImage = "MapChip/base.png";
    map.AutotileImages[0] = "MapChip/auto.png";
    map.PassageFlags.assign(32 + 128, 0);
    map.LoadedPassageFlags = map.PassageFlags;
    for (int x = 0; x < kMapW; ++x)
        for (int y = 0; y < kMapH; ++y) {
            map.MapData.layers[0][static_cast<size_t>(x)][static_cast<size_t>(y)] = (x * 7 + y * 3) % 64;
            if ((x * 13 + y * 5) % 11 == 0)
                map.MapData.layers[2][static_cast<size_t>(x)][static_cast<size_t>(y)] = 64 + (x + y) % 32;
        }
    // Autotile patches on layer 2 (1-based) with their patterns.
    for (int py = 1; py < kMapH - 4; py += 7)
        for (int px = (py % 3); px < kMapW - 4; px += 9) SetMapChips(2, px, py, 4, 3, 1);
    map.ScrollX = map.ScrollY = 0;
    Game_Player& player = GamePlayer();
    player.SetGraphic("CharaChip/walker.png");
    player.MoveTo(2 * (w / T / 2), 2 * (h / T / 2), 1);
    for (int i = 0; i < 49; ++i) {
        Data_MapEvent rec(i);
        rec.x = (i * 7) % (w / T);
        rec.y = (i * 5) % (h / T);
        map.Events.push_back(std::make_unique<Game_Event>(0, rec));
        Game_Event& e = *map.Events.back();
        e.MoveTo(2 * rec.x, 2 * rec.y, 1);
        e.SetGraphic("CharaChip/walker.png");
        e.Direction = static_cast<int16_t>(2 + 2 * (i % 4));
        if (e.ExtraBytes.empty()) e.ExtraBytes.resize(1);
        e.ExtraBytes[0] = 0;
    }
    if (player.ExtraBytes.empty()) player.ExtraBytes.resize(1);
    player.ExtraBytes[0] = 0;
    map.RebuildEventIndex();
    Game_State& gs = LiveGameState();
    gs.panoramaImage = -2;
    gs.panoramaName = "Picture/pano.png";
    gs.panoramaValue67 = 4;
    gs.fogImage = -2;
    gs.fogName = "Picture/fog.png";
    gs.fogValue62 = 8;
    gs.fogValue63 = 3;
    gs.fogValue64 = 1;
    gs.fogValue65 = 120;
    gs.toneCurrent = {-40, -20, -60};
    MapScene().Init();
}

void BM_Scene(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    BuildScene(w, h);
    for (auto _ : state) {
        ++GameMap().AnimationCounter;
        MapScene().UpdateLayers();
        KitSetDrawTarget(kKitBackBuffer);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
        KitSetDrawBrightness(255, 255, 255);
        KitClearDrawScreen();
        MapScene().Draw();
        KitSetDrawBrightness(255, 255, 255);
        benchmark::ClobberMemory();
    }
    state.counters["characters"] = 50;
    // ZELK_SCENE_SHOT=FILE.png keeps the last frame for a look.
    if (const char* shot = std::getenv("ZELK_SCENE_SHOT"))
        KitSaveScreenPngToHostFile(0, 0, w, h, std::string(shot) + "-" + std::to_string(w) + ".png");
}
BENCHMARK(BM_Scene)->Name("Scene")->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Once();
    kitgfx::ResizeBackBuffer(w, h);
    kitgfx::Surface back = kitgfx::BackBuffer();
    std::vector<uint32_t> copy(static_cast<size_t>(back.stride) * back.height);
    for (auto _ : state) {
        std::memcpy(copy.data(), back.pixels, copy.size() * 4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy)->Name("Memcpy")->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The blits of the three tile layers (a full tile per base cell, four
// quarters per autotile) as plain pixman OVER composites from the same images.
void BM_RawTiles(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    BuildScene(w, h);
    kitgfx::Surface back = kitgfx::BackBuffer();
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, back.width, back.height, back.pixels, back.stride * 4);
    const int gb = KitLoadGraph((Once().dir / "Data" / "MapChip" / "base.png").string());
    const int ga = KitLoadGraph((Once().dir / "Data" / "MapChip" / "auto.png").string());
    kitgfx::Surface sb, sa;
    kitgfx::GetGraphSurface(gb, &sb);
    kitgfx::GetGraphSurface(ga, &sa);
    pixman_image_t* base = pixman_image_create_bits(PIXMAN_a8r8g8b8, sb.width, sb.height, sb.pixels, sb.stride * 4);
    pixman_image_t* autos = pixman_image_create_bits(PIXMAN_a8r8g8b8, sa.width, sa.height, sa.pixels, sa.stride * 4);
    const auto& layers = GameMap().MapData.layers;
    const int cols = w / T + 2, rows = h / T + 2;
    for (auto _ : state) {
        for (size_t L = 0; L < 3; ++L)
            for (int v = 0; v < rows && v < kMapH; ++v)
                for (int u = 0; u < cols && u < kMapW; ++u) {
                    const int32_t V = layers[L][static_cast<size_t>(u)][static_cast<size_t>(v)];
                    if (V < 100000) {
                        pixman_image_composite32(PIXMAN_OP_OVER, base, nullptr, dst, (V % 8) * T, (V / 8) * T, 0, 0,
                                                 u * T, v * T, T, T);
                    } else if (V >= 200000) {
                        const int p = V % 10000;
                        const int d[4] = {p / 1000, p / 100 % 10, p / 10 % 10, p % 10};
                        for (int q = 0; q < 4; ++q)
                            pixman_image_composite32(PIXMAN_OP_OVER, autos, nullptr, dst, (q % 2) * T / 2,
                                                     (2 * d[q] + q / 2) * T / 2, 0, 0, u * T + (q % 2) * T / 2,
                                                     v * T + (q / 2) * T / 2, T / 2, T / 2);
                    }
                }
        benchmark::ClobberMemory();
    }
    pixman_image_unref(base);
    pixman_image_unref(autos);
    pixman_image_unref(dst);
    KitDeleteHandle(gb);
    KitDeleteHandle(ga);
}
BENCHMARK(BM_RawTiles)->Name("RawTiles")->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
