// One full map-scene frame (Game_MapScene::Draw) at 640x480 and 1280x720:
// three tile layers (plain tiles, autotile patches, scattered upper tiles),
// a panorama and an add-blended fog, 50 walking characters with shadows, and
// a darkening screen tone (the last argument: 1 with the tone, 0 without).
//
// Beside it in the same run, the baselines:
//   Memcpy     one memcpy of the frame;
//   RawScene   the same draws made as raw pixman composites: one scene frame
//              is recorded (every KitDrawGraph / Part / Stretched call the
//              scene makes, through the linker's --wrap) and replayed from
//              pixman images made once: the clear as pixman_fill, opaque
//              draws as OVER from x8r8g8b8 (pixman turns them into SRC),
//              alpha draws as OVER, the fog as ADD through a solid mask of its
//              opacity, stretched draws (the shadows) with a nearest
//              transform, and the tone as one IN_REVERSE of the frame through
//              a component-alpha mask of the tone's brightness (the scene
//              instead darkens every draw by the draw brightness);
//   Tiles      the tile renderer's own draws of that frame (its three passes,
//              the rows the scene asked for), under the same tone;
//   RawTiles   the tile blits of the recorded frame as raw pixman OVER.
//
//   build/bench/scene_bench [--benchmark_filter=Scene]
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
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
#include "map/scene_draw.h"
#include "map/tile_renderer.h"
#include "platform/gfx_internal.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

// ---- the draw recorder -----------------------------------------------------------------
// The bench is linked with --wrap for the three draw calls the scene makes;
// outside a recorded frame the wrappers only pass the call on.
namespace {
struct DrawRecord {
    enum Kind { Plain, Part, Stretched } kind = Plain;
    int graph = -1, trans = 1;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // target point, or the stretched rectangle
    int sx = 0, sy = 0, w = 0, h = 0;    // source part
    int mode = 0, param = 255;
    bool tile = false;                   // drawn by the tile renderer
};
bool gRecording = false;
bool gInTiles = false;
std::vector<DrawRecord> gRecords;

void Record(DrawRecord r) {
    if (!gRecording) return;
    KitGetDrawBlendMode(&r.mode, &r.param);
    r.tile = gInTiles;
    gRecords.push_back(r);
}
}  // namespace

extern "C" {
int __real__Z12KitDrawGraphiiii(int x, int y, int graph, int trans);
int __real__Z16KitDrawGraphPartiiiiiiii(int dx, int dy, int sx, int sy, int w, int h, int graph, int trans);
int __real__Z21KitDrawGraphStretchediiiiii(int x1, int y1, int x2, int y2, int graph, int trans);

int __wrap__Z12KitDrawGraphiiii(int x, int y, int graph, int trans) {
    if (gRecording) {
        DrawRecord r;
        r.kind = DrawRecord::Plain;
        r.graph = graph;
        r.trans = trans;
        r.x1 = x;
        r.y1 = y;
        Record(r);
    }
    return __real__Z12KitDrawGraphiiii(x, y, graph, trans);
}
int __wrap__Z16KitDrawGraphPartiiiiiiii(int dx, int dy, int sx, int sy, int w, int h, int graph, int trans) {
    if (gRecording) {
        DrawRecord r;
        r.kind = DrawRecord::Part;
        r.graph = graph;
        r.trans = trans;
        r.x1 = dx;
        r.y1 = dy;
        r.sx = sx;
        r.sy = sy;
        r.w = w;
        r.h = h;
        Record(r);
    }
    return __real__Z16KitDrawGraphPartiiiiiiii(dx, dy, sx, sy, w, h, graph, trans);
}
int __wrap__Z21KitDrawGraphStretchediiiiii(int x1, int y1, int x2, int y2, int graph, int trans) {
    if (gRecording) {
        DrawRecord r;
        r.kind = DrawRecord::Stretched;
        r.graph = graph;
        r.trans = trans;
        r.x1 = x1;
        r.y1 = y1;
        r.x2 = x2;
        r.y2 = y2;
        Record(r);
    }
    return __real__Z21KitDrawGraphStretchediiiiii(x1, y1, x2, y2, graph, trans);
}
}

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

void BuildScene(int w, int h, bool tone) {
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
    map.AnimationCounter = 0;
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
    if (tone) gs.toneCurrent = {-40, -20, -60};
    else gs.toneCurrent = {0, 0, 0};
    MapScene().Init();
}

// One frame as the frame update draws it: clear, the tone's darkening part, the scene.
void SceneFrame() {
    ++GameMap().AnimationCounter;
    MapScene().UpdateLayers();
    KitSetDrawTarget(kKitBackBuffer);
    KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
    KitSetDrawBrightness(255, 255, 255);
    KitClearDrawScreen();
    LiveGameState().DrawScreenTone(false, false, nullptr);
    MapScene().Draw();
    KitSetDrawBrightness(255, 255, 255);
}

void BM_Scene(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    BuildScene(w, h, state.range(2) != 0);
    for (auto _ : state) {
        SceneFrame();
        benchmark::ClobberMemory();
    }
    state.counters["characters"] = 50;
    // ZELK_SCENE_SHOT=FILE keeps the last frame for a look.
    if (const char* shot = std::getenv("ZELK_SCENE_SHOT"))
        KitSaveScreenPngToHostFile(0, 0, w, h,
                                   std::string(shot) + "-" + std::to_string(w) + "-" + std::to_string(state.range(2)) + ".png");
}

// ---- the recorded frame and its raw pixman replay --------------------------------------

struct Recorded {
    std::vector<DrawRecord> draws;
    std::vector<std::pair<int, int>> tilePasses;  // the tile renderer's (pass, row) calls
    int br = 255, bg = 255, bb = 255;             // the tone's draw brightness
};

// Draws made while the scene's last step is a tile pass are the tile renderer's.
std::vector<std::pair<int, int>>* gPasses = nullptr;
void NoteStep(SceneStep step, int a, int b) {
    gInTiles = step == SceneStep::Tiles;
    if (gInTiles && gPasses) gPasses->emplace_back(a, b);
}

Recorded RecordFrame(int w, int h, bool tone) {
    BuildScene(w, h, tone);
    SceneFrame();  // the first frame loads the images
    Recorded out;
    gRecords.clear();
    gPasses = &out.tilePasses;
    SetSceneStepObserver(NoteStep);
    gRecording = true;
    SceneFrame();
    gRecording = false;
    gInTiles = false;
    SetSceneStepObserver(nullptr);
    gPasses = nullptr;
    out.draws = std::move(gRecords);
    gRecords.clear();
    const auto& t = LiveGameState().toneCurrent;
    if (!(t[0] > 0 && t[1] > 0 && t[2] > 0)) {
        out.br = t[0] <= 0 ? 255 + t[0] : 255;
        out.bg = t[1] <= 0 ? 255 + t[1] : 255;
        out.bb = t[2] <= 0 ? 255 + t[2] : 255;
    }
    return out;
}

// pixman images of the recorded graphs (made once, as a hand-written pixman
// renderer would keep them) and the replay.
struct RawReplay {
    std::map<std::pair<int, int>, pixman_image_t*> images;  // (graph, trans)
    std::vector<pixman_image_t*> masks;                      // solid masks by parameter
    pixman_image_t* dst = nullptr;
    pixman_image_t* white = nullptr;
    pixman_image_t* toneMask = nullptr;
    kitgfx::Surface back;

    explicit RawReplay(const Recorded& rec) {
        back = kitgfx::BackBuffer();
        dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, back.width, back.height, back.pixels, back.stride * 4);
        masks.assign(256, nullptr);
        for (const DrawRecord& d : rec.draws) {
            const auto key = std::make_pair(d.graph, d.trans);
            if (!images.count(key)) {
                kitgfx::Surface s;
                kitgfx::GetGraphSurface(d.graph, &s);
                images[key] = pixman_image_create_bits(d.trans ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, s.width, s.height,
                                                       s.pixels, s.stride * 4);
            }
            const int p = d.mode == KIT_BLEND_NONE ? 255 : d.param;
            if (p != 255 && !masks[static_cast<size_t>(p)]) {
                pixman_color_t c{0, 0, 0, static_cast<uint16_t>(p * 257)};
                masks[static_cast<size_t>(p)] = pixman_image_create_solid_fill(&c);
            }
        }
        pixman_color_t wc{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        white = pixman_image_create_solid_fill(&wc);
        pixman_color_t tc{static_cast<uint16_t>(rec.br * 257), static_cast<uint16_t>(rec.bg * 257),
                          static_cast<uint16_t>(rec.bb * 257), 0xFFFF};
        toneMask = pixman_image_create_solid_fill(&tc);
        pixman_image_set_component_alpha(toneMask, 1);
    }
    ~RawReplay() {
        for (auto& [k, img] : images) pixman_image_unref(img);
        for (pixman_image_t* m : masks)
            if (m) pixman_image_unref(m);
        pixman_image_unref(white);
        pixman_image_unref(toneMask);
        pixman_image_unref(dst);
    }
    void Draw(const DrawRecord& d) {
        pixman_image_t* src = images[std::make_pair(d.graph, d.trans)];
        const bool add = d.mode == KIT_BLEND_ADD || d.mode == KIT_BLEND_PMA_ADD;
        const pixman_op_t op = add ? PIXMAN_OP_ADD : PIXMAN_OP_OVER;
        const int p = d.mode == KIT_BLEND_NONE ? 255 : d.param;
        pixman_image_t* mask = p == 255 ? nullptr : masks[static_cast<size_t>(p)];
        switch (d.kind) {
        case DrawRecord::Plain:
            pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, d.x1, d.y1, pixman_image_get_width(src),
                                     pixman_image_get_height(src));
            break;
        case DrawRecord::Part:
            pixman_image_composite32(op, src, mask, dst, d.sx, d.sy, 0, 0, d.x1, d.y1, d.w, d.h);
            break;
        case DrawRecord::Stretched: {
            const int sw = pixman_image_get_width(src), sh = pixman_image_get_height(src);
            const int tw = d.x2 - d.x1, th = d.y2 - d.y1;
            if (tw <= 0 || th <= 0) break;
            pixman_transform_t m;
            pixman_transform_init_scale(&m, pixman_int_to_fixed(sw) / tw, pixman_int_to_fixed(sh) / th);
            pixman_image_set_transform(src, &m);
            pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
            pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, d.x1, d.y1, tw, th);
            pixman_image_set_transform(src, nullptr);
            break;
        }
        }
    }
    void Clear() { pixman_fill(back.pixels, back.stride, 32, 0, 0, back.width, back.height, 0xFF000000u); }
    // The darkening tone over the finished frame: d = d * brightness per channel.
    void Tone() {
        pixman_image_composite32(PIXMAN_OP_IN_REVERSE, white, toneMask, dst, 0, 0, 0, 0, 0, 0, back.width,
                                 back.height);
    }
};

void BM_RawScene(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const bool tone = state.range(2) != 0;
    const Recorded rec = RecordFrame(w, h, tone);
    RawReplay raw(rec);
    // The replay draws the frame the scene drew: compare once (the tone is
    // applied once instead of per draw, so channels may differ by a level or
    // two, more where the add-blended fog saturates).
    const kitgfx::Surface back = kitgfx::BackBuffer();
    const std::vector<uint32_t> sceneFrame(back.pixels, back.pixels + static_cast<size_t>(back.stride) * back.height);
    raw.Clear();
    for (const DrawRecord& d : rec.draws) raw.Draw(d);
    if (tone) raw.Tone();
    int maxDiff = 0;
    size_t far = 0;
    for (size_t i = 0; i < sceneFrame.size(); ++i) {
        int m = 0;
        for (int sh = 0; sh < 32; sh += 8)
            m = std::max(m, std::abs(static_cast<int>((sceneFrame[i] >> sh) & 255) - static_cast<int>((back.pixels[i] >> sh) & 255)));
        maxDiff = std::max(maxDiff, m);
        far += m > 2 ? 1 : 0;
    }
    for (auto _ : state) {
        raw.Clear();
        for (const DrawRecord& d : rec.draws) raw.Draw(d);
        if (tone) raw.Tone();
        benchmark::ClobberMemory();
    }
    state.counters["draws"] = static_cast<double>(rec.draws.size());
    state.counters["max_diff"] = maxDiff;
    state.counters["px_off_by_3+"] = static_cast<double>(far);
}

// The tile renderer's part of the frame: the passes the scene made, as it makes them.
void BM_Tiles(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Recorded rec = RecordFrame(w, h, state.range(2) != 0);
    Game_Map& map = GameMap();
    Game_TileRenderer& tiles = TileRenderer();
    size_t blits = 0;
    for (const DrawRecord& d : rec.draws) blits += d.tile ? 1 : 0;
    for (auto _ : state) {
        ++map.AnimationCounter;
        KitSetDrawTarget(kKitBackBuffer);
        KitSetDrawBrightness(rec.br, rec.bg, rec.bb);
        KitSetDrawFilterMode(KIT_FILTER_NEAREST);
        tiles.MarkWindowStale();
        tiles.scrollX = map.ScrollX / 4;
        tiles.scrollY = map.ScrollY / 4;
        for (const auto& [pass, row] : rec.tilePasses) tiles.DrawLayers(pass, row);
        benchmark::ClobberMemory();
    }
    KitSetDrawBrightness(255, 255, 255);
    state.counters["blits"] = static_cast<double>(blits);
}

// The tile blits of the recorded frame as raw pixman composites.
void BM_RawTiles(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Recorded rec = RecordFrame(w, h, state.range(2) != 0);
    RawReplay raw(rec);
    std::vector<DrawRecord> tileDraws;
    for (const DrawRecord& d : rec.draws)
        if (d.tile) tileDraws.push_back(d);
    for (auto _ : state) {
        for (const DrawRecord& d : tileDraws) raw.Draw(d);
        benchmark::ClobberMemory();
    }
    state.counters["blits"] = static_cast<double>(tileDraws.size());
}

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

void Sizes(benchmark::internal::Benchmark* b) {
    for (int tone : {1, 0}) {
        b->Args({640, 480, tone});
        b->Args({1280, 720, tone});
    }
    b->ArgNames({"w", "h", "tone"});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Scene)->Name("Scene")->Apply(Sizes);
BENCHMARK(BM_RawScene)->Name("RawScene")->Apply(Sizes);
BENCHMARK(BM_Tiles)->Name("Tiles")->Apply(Sizes);
BENCHMARK(BM_RawTiles)->Name("RawTiles")->Apply(Sizes);
BENCHMARK(BM_Memcpy)->Name("Memcpy")->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
