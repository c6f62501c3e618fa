/*
 * Draws the map's tile layers in passes, so that a caller can place other drawing between them.
 * The normal mode cuts a base image and autotile images into cells; the tile image mode draws
 * whole animated frames from a list in the game state. Reset loads the images through the graphic
 * cache and turns passage flags into priorities, which decide the pass a tile waits for. Pass 0 of
 * DrawLayers has to open a frame: it adjusts the scroll, renews a stale window and clears the
 * marks that later passes continue from. GetTileInfo answers queries about a cell without drawing.
 */
#include "map/tile_renderer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/call_trace.h"
#include "base/errors.h"
#include "base/game_ini.h"
#include "base/format.h"
#include "catalogue/catalogue.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/map_util.h"
#include "map/scene_settings.h"
#include "platform/kit_graph.h"

namespace {
Game_TileRenderer* gCurrent = nullptr;

// The cache, the load flag in LoadMapImage and the blend mode of the draw calls all follow
// SoftModeFlag and have to agree, since they describe the same images.
Game_GraphicCache& Cache() { return GraphicCache(SoftModeFlag == 0); }

const std::vector<int32_t>* ImageSet(int32_t set) { return MapImageSet(set); }

// Read as signed: a byte of 255 becomes -1, which DrawLayers clamps to no layers.
int LayerCountSetting() { return static_cast<int8_t>(GameDat().Byte(36)); }

// A cell a layer does not reach (its column or row is short).
constexpr int32_t kNoCell = INT32_MIN;
}  // namespace

// Null until DrawLayers has run once; after that the renderer that drew last.
Game_TileRenderer* CurrentTileRenderer() { return gCurrent; }

// The graphs of one image set, or null when the set is gone (the caches were
// released since it was loaded).
const std::vector<int32_t>* MapImageSet(int32_t set) {
    const Game_GraphicCache& c = Cache();
    // Set 0 is refused like -1. The renderer keeps set numbers and looks the vector up at each
    // use, so a released set shows up as null and not as a stale pointer.
    if (set < 1 || static_cast<size_t>(set) >= c.entries.size()) return nullptr;
    return &c.entries[static_cast<size_t>(set)];
}

int32_t LoadMapImage(const std::string& name, int columns, int rows, int mode, bool remember) {
    if (name.empty()) return -1;
    const std::string key = "Data/" + name;
    const bool pm = SoftModeFlag == 0;
    // A cached image wins over a remembered failure, and both tests precede the path check, so
    // with remember on a refused path shows its error box once. With remember off the failure list
    // is neither read nor filled.
    if (const int32_t hit = Cache().Find(key); hit > 0) return hit;
    if (remember && Cache().failed.count(key)) return -1;
    if (!IsSafeRelativePath(name)) {
        if (remember) Cache().failed.insert(key);
        ShowErrorBox(true, Translate("上位フォルダ(../)のファイルにはアクセスできません。"), name, EventLocationText());
        return -1;
    }
    if (!LoadGraphicCached(key, columns, rows, mode, pm)) {
        if (remember) Cache().failed.insert(key);
        return -1;
    }
    // The load reports only success, so the set number is looked up afterwards.
    const int32_t set = Cache().Find(key);
    return set > 0 ? set : -1;
}

// Lets the next remembered load try the name again. The key has to be built as in LoadMapImage,
// with the same prefix.
void ForgetFailedMapImage(const std::string& name) {
    if (!name.empty()) Cache().failed.erase("Data/" + name);
}

Game_TileRenderer::Game_TileRenderer() {
    // These defaults come before Reset, because the load leaves the set and frame count untouched
    // for an autotile without a name or image. Marks start at -1 (no layer drawn yet), skips at
    // kGrid (nothing further in the row).
    autotileSets.fill(-1);
    autotileFrames.fill(0);
    autotileLoaded.fill(false);
    priorities.assign(GameMap().PassageFlags.size(), 0);
    drawnLayer.assign(static_cast<size_t>(kGrid) * kGrid, -1);
    imageMarks.assign(static_cast<size_t>(kGrid) * kGrid, -1);
    imageSkips.assign(static_cast<size_t>(kGrid) * kGrid, kGrid);
    Reset();
    scrollX = scrollY = 0;
}

// Autotile values use index V / 100000 - 1, base tiles V + 32. An index outside the table counts
// as priority 0, so the tile is drawn as early as pass 0.
int Game_TileRenderer::Priority(int tileIndex) const {
    if (tileIndex < 0 || static_cast<size_t>(tileIndex) >= priorities.size()) return 0;
    return priorities[static_cast<size_t>(tileIndex)];
}

void Game_TileRenderer::Reset() {
    TraceCall("Game_TileRenderer::Reset");
    // The default speed is set before the load, which replaces it for names that carry _FRAME=.
    autotileSpeeds.fill(20);
    LoadTilesetImages();
    // Read after the load, since that may lengthen PassageFlags to fit the base image.
    const std::vector<int32_t>& flags = GameMap().PassageFlags;
    priorities.assign(flags.size(), 0);
    // Bit 0x10 outranks 0x100, so flags of 0x110 give 2. A tile becomes drawable once the pass
    // reaches its priority.
    for (size_t i = 0; i < flags.size(); ++i)
        priorities[i] = (flags[i] & 0x10) ? 2 : ((flags[i] & 0x100) ? 1 : 0);
}

void Game_TileRenderer::LoadTilesetImages() {
    TraceCall("Game_TileRenderer::LoadTilesetImages");
    if (SceneDrawSettings().TileImageMode() == 1) {
        LoadTileImages();
        return;
    }
    Game_Map& map = GameMap();
    const int T = mapu::Tile();
    // Stored even if the load below fails: DrawLayers compares this name with the map's and would
    // otherwise call Reset again at each pass.
    baseImageName = map.BaseTileImage;
    for (int i = 0; i < kAutotiles; ++i) autotileNames[static_cast<size_t>(i)] = map.AutotileImages[static_cast<size_t>(i)];

    if (!baseImageName.empty()) {
        const int32_t set = LoadMapImage(baseImageName, T, T, 1);
        if (set > 0) {
            baseImageSet = set;
            int w = 0, h = 0;
            // Graph 0 of a set is the whole image and the cells follow from 1. The width has to be
            // 8 tiles, 256 pixels for T = 32; another width is reported and loading goes on.
            if (const auto* set = ImageSet(baseImageSet)) KitGetGraphSize((*set)[0], &w, &h);
            if (w != 8 * T) {
                ShowErrorBox(true, TranslateFormat("基本タイルセットの横サイズが%dピクセルになっていません！ => 横%dピクセル", {8 * T, w}),
                             Translate("「タイルセット設定」で適切なタイル用ファイルを選択してください"),
                             Translate("このままでは強制終了の可能性があります。"));
            }
            // One passage entry per tile of the image.
            const size_t need = static_cast<size_t>(8) * static_cast<size_t>(std::max(0, h / T)) + 32;
            // The first 32 entries belong to the autotiles. With T = 32 an image 320 pixels high
            // has 80 tiles and needs 112 entries, the last for tile 79. The list only grows, and
            // flags already there are kept.
            if (map.PassageFlags.size() < need) map.PassageFlags.resize(need, 0);
        } else {
            baseImageSet = -1;
        }
    }
    for (int i = 0; i < kAutotiles; ++i) {
        const size_t k = static_cast<size_t>(i);
        const std::string& name = autotileNames[k];
        if (name.empty()) {
            // The set number of an earlier image may stay behind, so autotileLoaded has to be
            // tested before the set is used.
            autotileLoaded[k] = false;
            continue;
        }
        // Autotiles are cut into quarter cells of half a tile, because each corner of a map cell
        // picks its own pattern.
        const int32_t set = LoadMapImage(name, T / 2, T / 2, 1);
        autotileLoaded[k] = set > 0;
        if (!autotileLoaded[k]) continue;
        autotileSets[k] = set;
        int w = 0, h = 0;
        if (const auto* set = ImageSet(autotileSets[k])) KitGetGraphSize((*set)[0], &w, &h);
        // A frame is one tile wide: 96 pixels at T = 32 make 3 frames. An image narrower than a
        // tile gives 0, which AutotileQuarters turns into null.
        autotileFrames[k] = w / T;
        if (w < T || h < 5 * T) {
            ShowErrorBox(true,
                         TranslateFormat("オートタイル「%s」が既定値より小さいサイズです！ => 横%d x 縦%dピクセル(既定 %d x %d)",
                                         {name, w, h, T, 5 * T}),
                         Translate("「タイルセット設定」で適切なタイル用ファイルを選択してください"),
                         Translate("このままでは強制終了の可能性があります。"));
        }
        // The number after the tag is how many animation counts a frame lasts: _FRAME=8 gives 8.
        // Zero, a negative number or no digits give 1. The digit loop stops once the value reaches
        // 100000000, which keeps it within int.
        const size_t f = name.find("_FRAME=");
        if (f != std::string::npos) {
            size_t p = f + 7;
            int v = 0;
            bool neg = false;
            if (p < name.size() && (name[p] == '-' || name[p] == '+')) neg = name[p++] == '-';
            while (p < name.size() && name[p] >= '0' && name[p] <= '9' && v < 100000000) v = v * 10 + (name[p++] - '0');
            if (neg) v = -v;
            autotileSpeeds[k] = v < 1 ? 1 : v;
        }
    }
}

void Game_TileRenderer::ComputeWindow() {
    const int T = mapu::Tile();
    auto span = [T](int w) {
        // Whole tiles rounded up, plus one for a partly scrolled tile, plus another if the margin
        // is still short. For 320 pixels, T = 32 gives 11; T = 16 gives 21, then 320 - 336 + 32 =
        // 16 raises it to 22.
        int c = w / T + (w % T > 0 ? 1 : 0) + 1;
        if (w - c * T + 32 >= 1) ++c;
        return c;
    };
    firstColumn = -1;
    firstRow = -1;
    // The caps keep column and row plus their grid offsets inside the kGrid by kGrid mark table.
    endColumn = std::min(span(mapu::ViewW()), kGrid - 2);
    endRow = std::min(span(mapu::ViewH()), kGrid - 3);
    gridColumnOffset = 1;
    gridRowOffset = 2;
    windowStale = false;
}

// A map-pixel coordinate on the screen under the screen scale and the zoom
// about its centre coordinate.
double Game_TileRenderer::ScreenCoordinate(double c, double centre) const {
    // The centre coordinate stays fixed and others move away from it. At scale 1, zoom 200 and
    // centre 160, a coordinate of 100 becomes 100 + (100 - 160) = 40.
    const double s = drawScale, z = (drawZoom - 100) / 100.0;
    return c * s + (c * s - centre * s) * z;
}

void Game_TileRenderer::DrawCell(int graph, int x, int y, int size) const {
    if (drawScale == 1 && drawZoom == 100) {
        KitDrawGraph(x, y, graph, 1);
        return;
    }
    auto mapX = [&](double c) { return ScreenCoordinate(c, zoomCentreX); };
    auto mapY = [&](double c) { return ScreenCoordinate(c, zoomCentreY); };
    const double x1 = mapX(x), y1 = mapY(y), x2 = mapX(x + size), y2 = mapY(y + size);
    if (smooth) {
        // Half a map pixel in screen units, 1 pixel at scale 1 and zoom 200. It widens the cell to
        // the right and below, so neighbours overlap slightly.
        const double ext = static_cast<double>(drawScale) * drawZoom / 100.0 * 0.5;
        KitDrawGraphStretchedF(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2 + ext),
                               static_cast<float>(y2 + ext), graph, 1);
    } else {
        // A cell's right edge is computed from the same coordinate as its neighbour's left edge,
        // so both truncate to the same pixel and leave no gap.
        KitDrawGraphStretched(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2),
                              graph, 1);
    }
}

// A damaged map: reported once, then the game ends.
bool Game_TileRenderer::ReportNegative(int32_t value, int layer, int x, int y) {
    // Latched per renderer, because the same bad cell would be met again in each frame. The layer
    // is shown counted from 1.
    if (negativeReported) return false;
    negativeReported = true;
    ShowErrorBox(true, Translate("【エラー】"),
                 Translate("存在しないタイル番号でマップを表示しています、指定箇所を今使用中のチップで上書きしてください"),
                 TranslateFormat("　=>　タイルID %d 　座標(レイヤー%d X:%d Y:%d)", {value, layer + 1, x, y}));
    if (GetMapHost().endGame) GetMapHost().endGame();
    return true;
}

// Tells whether a cell's graph fills its square with opaque pixels. The answer is kept per cell
// and worked out again only when the cell holds another graph handle, so the pixel scan is not
// repeated for each map cell.
bool Game_TileRenderer::OpacityCache::Covers(size_t cell, int32_t graph, int size) {
    if (cell >= graphs.size()) {
        graphs.resize(cell + 1, -1);
        opaque.resize(cell + 1, 0);
    }
    if (graphs[cell] != graph) {
        graphs[cell] = graph;
        int w = 0, h = 0, stride = 0;
        const uint32_t* p = KitLockGraphPixels(graph, &w, &h, &stride);
        // Pixels that can't be read, or a graph of another size, count as not covering; the layers
        // below are then still drawn.
        bool all = p && w == size && h == size;
        for (int y = 0; all && y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((p[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)] >> 24) != 255) {
                    // The break leaves only this pixel row; the outer loop ends through its own
                    // test of the flag.
                    all = false;
                    break;
                }
        opaque[cell] = all ? 1 : 0;
    }
    return opaque[cell] != 0;
}

// Finds the four quarter cells of an autotile value, ordered top left, top right, bottom left,
// bottom right. The null returns mean there is nothing to draw and leave cells unset.
const std::vector<int32_t>* Game_TileRenderer::AutotileQuarters(int32_t V, size_t k, int cells[4]) const {
    if (!autotileLoaded[k]) return nullptr;
    const auto* set = ImageSet(autotileSets[k]);
    const int F = autotileFrames[k];
    if (!set || F < 1) return nullptr;
    // With speed 20 and 3 frames, a counter of 50 gives 50 / 20 = 2, the last frame; at 60 it
    // starts over.
    const int f = (GameMap().AnimationCounter / std::max(1, autotileSpeeds[k])) % F;
    const int p = V % 10000;
    const int d0 = p / 1000, d1 = p / 100 % 10, d2 = p / 10 % 10, d3 = p % 10;
    // A cell row holds 2 * F quarters and a pattern takes two rows, hence 4 * F per pattern. For V
    // = 200412, F = 3 and f = 1 the digits 0, 4, 1, 2 give cells 3, 52, 21 and 34.
    cells[0] = 2 * f + 4 * F * d0 + 1;
    cells[1] = 2 * f + 4 * F * d1 + 2;
    cells[2] = 2 * f + 4 * F * d2 + 2 * F + 1;
    cells[3] = 2 * f + 4 * F * d3 + 2 * F + 2;
    return set;
}

// Follows the drawing loop's own tests: a layer counts only when the loop
// would draw it in this call. Nothing is skipped under zoom or the screen
// scale, where the cells are stretched.
int Game_TileRenderer::FirstVisibleLayer(int pass, int from, int layerCount, const int32_t* values) {
    // With fewer than two layers left nothing can be hidden, so the pixel test is spared.
    if (drawScale != 1 || drawZoom != 100 || layerCount - from < 2) return from;
    const int T = mapu::Tile();
    const auto* base = ImageSet(baseImageSet);
    int first = from;
    for (int L = from; L < layerCount; ++L) {
        const int32_t V = values[L - from];
        if (V == kNoCell) continue;
        if (V < 0) break;  // the drawing loop reports it
        if (V < 100000) {
            if (!base || static_cast<size_t>(V) + 1 >= base->size()) continue;
            // A layer held back to a later pass ends the scan: whatever lies above it is not drawn
            // in this call and hides nothing yet. The tests and their order have to stay in step
            // with DrawRow.
            if (pass < Priority(V + 32)) break;
            const size_t cell = static_cast<size_t>(V) + 1;
            // The topmost covering layer wins. If layers 0 to 2 are drawable and only layer 1 is
            // opaque, drawing starts at 1 and layer 0 is left out.
            if (baseOpacity.Covers(cell, (*base)[cell], T)) first = L;
            continue;
        }
        const int e = V / 100000;
        if (e - 1 >= static_cast<int>(priorities.size())) continue;
        if (pass < Priority(e - 1)) break;
        if (e == 1 || e > kAutotiles + 1) continue;  // autotile images 0 .. 30 only
        const size_t k = static_cast<size_t>(e - 2);
        int cells[4];
        const auto* set = AutotileQuarters(V, k, cells);
        if (!set) continue;
        bool covers = true;
        for (int q = 0; q < 4 && covers; ++q) {
            const size_t c = static_cast<size_t>(cells[q]);
            // All four quarters have to be opaque; a quarter missing from the set leaves a hole
            // and counts as not covering.
            covers = c < set->size() && autotileOpacity[k].Covers(c, (*set)[c], T / 2);
        }
        if (covers) first = L;
    }
    return first;
}

void Game_TileRenderer::DrawRow(int pass, int v, int layerCount) {
    Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int W = map.GetWidth(), H = map.GetHeight();
    const int gy = v + gridRowOffset;
    if (gy < 0 || gy >= kGrid || W <= 0) return;
    const int mapRowRaw = scrollY / T + v;
    if (!map.LoopY && (mapRowRaw < 0 || mapRowRaw >= H)) return;
    // Adding 100 map heights keeps small negative rows positive before the remainder: with H = 20,
    // scroll 0 and v = -1 the row is 1999 % 20 = 19. The next line catches scrolls further out.
    const int my = static_cast<int>((static_cast<int64_t>(scrollY / T) + 100LL * H + v) % H);
    const int my2 = my < 0 ? my + H : my;
    // Quotient and remainder both truncate toward zero, so they stay matched for a negative
    // scroll. With T = 32 and scrollY = 40, v = 0 is map row 1 at y = -8; with scrollY = -5 it is
    // row 0 at y = 5.
    const int y0 = T * v - scrollY % T;
    const auto* base = ImageSet(baseImageSet);
    const auto& layers = map.MapData.layers;
    const int half = T / 2;
    // The map column of the first window column; the next ones step by one with the wrap.
    int mx = static_cast<int>((static_cast<int64_t>(scrollX / T) + 100LL * W + firstColumn) % W);
    if (mx < 0) mx += W;
    auto cellValue = [&layers, my2](int L, int column) {
        const auto& layer = layers[static_cast<size_t>(L)];
        if (static_cast<size_t>(column) >= layer.size() ||
            static_cast<size_t>(my2) >= layer[static_cast<size_t>(column)].size())
            return kNoCell;
        return layer[static_cast<size_t>(column)][static_cast<size_t>(my2)];
    };
    for (int u = firstColumn; u < endColumn; ++u, mx = mx + 1 == W ? 0 : mx + 1) {
        const int gx = u + gridColumnOffset;
        if (gx < 0 || gx >= kGrid) continue;
        const int mapColRaw = scrollX / T + u;
        if (!map.LoopX && (mapColRaw < 0 || mapColRaw >= W)) continue;
        const int x0 = T * u - scrollX % T;
        // The highest layer drawn in this window cell so far in the frame. It is a reference, so
        // the next pass resumes at the layer above it.
        int32_t& mark = drawnLayer[static_cast<size_t>(gy) * kGrid + static_cast<size_t>(gx)];
        // Each layer's value read once for the scan and the drawing.
        const int from = mark + 1;
        int32_t values[Data_Map::kMaxLayers];
        // If the remaining layers would not fit the buffer, each value is read as it is drawn and
        // no hidden layer is skipped.
        const bool held = layerCount - from <= Data_Map::kMaxLayers;
        int start = from;
        if (held) {
            for (int L = from; L < layerCount; ++L) values[L - from] = cellValue(L, mx);
            start = FirstVisibleLayer(pass, from, layerCount, values);
        }
        for (int L = start; L < layerCount; ++L) {
            const int32_t V = held ? values[L - from] : cellValue(L, mx);
            if (V == kNoCell) continue;
            if (V < 0) {
                // Gives up the rest of this row; the caller still goes on with its other rows.
                ReportNegative(V, L, mx, my2);
                return;
            }
            if (V < 100000) {
                if (!base || static_cast<size_t>(V) + 1 >= base->size()) continue;
                // Stops the whole cell, not just this layer, to keep the stacking order. With
                // priorities 0, 2, 0 from the bottom, pass 0 draws layer 0 only; a pass of 2 then
                // draws layers 1 and 2.
                if (pass < Priority(V + 32)) break;
                mark = L;
                DrawCell((*base)[static_cast<size_t>(V) + 1], x0, y0, T);
                continue;
            }
            const int e = V / 100000;
            if (e - 1 >= static_cast<int>(priorities.size())) continue;
            // Tested before the empty autotile is passed over, so even an empty one with a high
            // enough priority holds back the layers above it.
            if (pass < Priority(e - 1)) break;
            if (e == 1 || e > kAutotiles + 1) continue;  // autotile images 0 .. 30 only
            const size_t k = static_cast<size_t>(e - 2);
            int cells[4];
            const auto* set = AutotileQuarters(V, k, cells);
            if (!set) continue;
            // Set once the quarters are known. Layers skipped as hidden lie below this mark and so
            // do not come back in a later pass.
            mark = L;
            const int qx[4] = {x0, x0 + half, x0, x0 + half};
            const int qy[4] = {y0, y0, y0 + half, y0 + half};
            for (int q = 0; q < 4; ++q)
                if (static_cast<size_t>(cells[q]) < set->size())
                    DrawCell((*set)[static_cast<size_t>(cells[q])], qx[q], qy[q], half);
        }
    }
}

// Pass 0 and passes other than 1 draw the whole window, while pass 1 draws the single map row
// given, which lets the caller draw between rows. Passes have to run in rising order within a
// frame, as they share the scroll and the marks.
void Game_TileRenderer::DrawLayers(int pass, int row) {
    gCurrent = this;
    Game_Map& map = GameMap();
    if (!map.HasMap()) return;
    const SpriteHost& host = SpriteHooks();
    if (host.maskScreenActive && host.maskScreenActive()) {
        // Modes other than -1, 0 and 1 leave the mask screen as it is.
        const int mask = SceneDrawSettings().TileMaskMode();
        if (mask == -1 || mask == 0) KitUseMaskScreen(0);
        else if (mask == 1) KitUseMaskScreen(1);
    }
    if (SceneDrawSettings().TileImageMode() == 1) {
        DrawImageTiles(pass, row);
        return;
    }
    // Only the base image name is compared, so a change of autotile names or passage flags alone
    // takes effect with an explicit Reset.
    if (baseImageName != map.BaseTileImage) Reset();
    if (map.ZoomPercent <= 0) return;
    SceneDrawSettings().zoomedWindow = 0;
    const int T = mapu::Tile();
    const int H = map.GetHeight();
    const int hT = H * T;
    drawScale = std::max(1, varenv::ScreenS());
    drawZoom = map.ZoomPercent;
    zoomCentreX = map.ZoomX;
    zoomCentreY = map.ZoomY;
    smooth = SceneDrawSettings().SmoothTileMode() == 1;
    const int pmAlpha = SoftModeFlag == 0 ? KIT_BLEND_PMA_ALPHA : KIT_BLEND_ALPHA;
    if (pass == 0) {
        if (windowStale) ComputeWindow();
        // The wrap comes before the shake, so a shake may still leave scrollY below 0 or past the
        // map; DrawRow wraps or skips such rows.
        if (scrollY < 0) scrollY += hT;
        scrollY %= hT;
        // The shake is taken off the stored scroll so that later passes use the same position. The
        // scroll needs a fresh value before the next pass 0, or the shakes would add up.
        scrollX -= map.ShakeOffsetX;
        scrollY -= map.ShakeOffsetY;
        std::fill(drawnLayer.begin(), drawnLayer.end(), -1);
    } else {
        scrollY %= hT;
    }
    KitSetDrawBlendMode(pmAlpha, 255);
    // Bounded by the map's own count, the setting and the layers actually held, so DrawRow can
    // index layers without a further check.
    const int layerCount = std::clamp(std::min(map.MapData.layerCount, LayerCountSetting()), 0,
                                      static_cast<int>(map.MapData.layers.size()));
    if (pass == 1) {
        int s = scrollY;
        if (scrollY < 0 && scrollY + map.ShakeOffsetY < 0) s += hT;
        // Turns the map row into a window row: with T = 32 and scrollY = 100, row 12 is v = 12 - 3
        // = 9. Rows too far above are turned away by the grid test in DrawRow.
        const int v = row - s / T;
        if (v >= endRow) return;
        DrawRow(1, v, layerCount);
        return;
    }
    for (int v = firstRow; v < endRow; ++v) DrawRow(pass, v, layerCount);
}

// ---- tile image mode ----------------------------------------------------------------

// Each entry of the list with a file name: its image split into frames
// stacked top to bottom. An image the cache already holds under another split
// keeps that split; the entry then shows the frames the image holds.
void Game_TileRenderer::LoadTileImages() {
    const TileImageList* list = gGameState ? &gGameState->tileImages : nullptr;
    // Without a game state the list counts as empty, and the three tables are emptied with it.
    const size_t n = list ? list->Size() : 0;
    imageSets.assign(n, -1);
    imageSizes.assign(n, 0);
    imageFrames.assign(n, 0);
    for (size_t j = 0; j < n; ++j) {
        const std::string& name = list->files[j];
        if (name.empty()) continue;
        const int frames = std::max(1, list->frames[j]);
        const int32_t set = LoadMapImage(name, 1, frames, 0);
        const auto* cells = ImageSet(set);
        if (!cells || cells->size() < 2) continue;
        int w = 0, h = 0;
        KitGetGraphSize((*cells)[1], &w, &h);
        imageSets[j] = set;
        // Width and height share one number, 96 x 64 as 960064; DrawImageRow splits it again,
        // which needs a height below 10000.
        imageSizes[j] = w * 10000 + h;
        // Cell 0 is the whole image, so the set holds one frame fewer than its size.
        imageFrames[j] = std::min(frames, static_cast<int>(cells->size()) - 1);
    }
    runsBuilt = false;
}

void Game_TileRenderer::ComputeImageWindow() {
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    // The zoom is a divisor here, so it has to be above 0; DrawImageTiles returns early otherwise.
    const int z = map.ZoomPercent, zMin = std::min(z, 100);
    const int A = 100 / zMin;
    const int scale = std::max(1, varenv::ScreenS());
    auto span = [&](int centre, int screen, int extraAbove, int minOffset, int* first, int* end, int* offset) {
        // The first and last visible tile under the zoom, with a margin that grows as the zoom
        // shrinks. With zoom 200, centre 160, screen 320 and T = 32, f = 500 / 200 - 1 = 1 and e =
        // 240 / 32 + 3 = 10. The rows take 10 more above, since a tall image reaches down from its
        // cell.
        int f = ((z - 100) * centre / T) / z - A - extraAbove;
        int e = ((screen / scale - centre) * 100 / z + centre) / T + 300 / zMin;
        if (screen - static_cast<int64_t>(T) * z * e / 100 + 32 >= 1) e += A + 1;
        // A very wide window is cut to its middle part. The offset is worked out after this, so
        // the first column or row lands on grid index 0 when it lies far enough left or above.
        if (e - f > 149) {
            const int mid = f + (e - f) / 2;
            f = mid - 75;
            e = mid + 75;
        }
        *offset = std::max(-f, minOffset);
        *first = f;
        *end = std::min(f + 149, e);
    };
    span(map.ZoomX, varenv::ScreenW(), 0, 1, &firstColumn, &endColumn, &gridColumnOffset);
    span(map.ZoomY, varenv::ScreenH(), 10, 2, &firstRow, &endRow, &gridRowOffset);
    imageWindowStale = false;
    windowStale = true;  // the normal mode's window differs
    // The run table is laid out by grid column, so new offsets make it invalid.
    runsBuilt = false;
}

// The run table: per window cell, the grid column of the next cell from it on
// that holds anything. A cell is empty past the map's right edge, outside the
// map without a loop, and where every layer holds only the empty autotile
// (100000 .. 199999).
void Game_TileRenderer::BuildImageRuns() {
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int W = map.GetWidth(), H = map.GetHeight();
    const auto& layers = map.MapData.layers;
    const int sc = scrollX / T, sr = scrollY / T;
    for (int v = firstRow; v < endRow; ++v) {
        const int gy = v + gridRowOffset;
        if (gy < 0 || gy >= kGrid) continue;
        int32_t* skips = &imageSkips[static_cast<size_t>(gy) * kGrid];
        int next = kGrid;
        const int rawRow = sr + v;
        const bool rowInside = map.LoopY || (rawRow >= 0 && rawRow < H);
        const int my = ((rawRow % H) + H) % H;
        // Going right to left carries the nearest filled column along. If only columns 2 and 5 of
        // 0 to 5 are filled, the entries read 2, 2, 2, 5, 5, 5; kGrid means nothing more in the
        // row.
        for (int u = endColumn - 1; u >= firstColumn; --u) {
            const int gx = u + gridColumnOffset;
            if (gx < 0 || gx >= kGrid) continue;
            const int rawCol = sc + u;
            bool filled = rowInside && rawCol < W && (rawCol >= 0 || map.LoopX);
            if (filled) {
                const int mx = ((rawCol % W) + W) % W;
                filled = false;
                for (const auto& layer : layers) {
                    if (static_cast<size_t>(mx) >= layer.size() || static_cast<size_t>(my) >= layer[static_cast<size_t>(mx)].size())
                        continue;
                    const int32_t V = layer[static_cast<size_t>(mx)][static_cast<size_t>(my)];
                    // Negative values count as filled too, so that DrawImageRow reaches them and
                    // reports them.
                    if (V < 100000 || V > 199999) {
                        filled = true;
                        break;
                    }
                }
            }
            if (filled) next = gx;
            skips[gx] = next;
        }
    }
    // DrawImageTiles compares this tile position with the current scroll; scrolling within a tile
    // keeps the table valid.
    runColumn = sc;
    runRow = sr;
    runsBuilt = true;
    RunState().mapChipsChanged = 0;
}

// Float corners are used whatever the smooth setting, without the overlap DrawCell adds. The
// frame's width and height matter only when it is stretched.
void Game_TileRenderer::DrawImageFrame(int graph, int x, int y, int w, int h) const {
    if (drawScale == 1 && drawZoom == 100) {
        KitDrawGraph(x, y, graph, 1);
        return;
    }
    auto mapX = [&](double c) { return ScreenCoordinate(c, zoomCentreX); };
    auto mapY = [&](double c) { return ScreenCoordinate(c, zoomCentreY); };
    KitDrawGraphStretchedF(static_cast<float>(mapX(x)), static_cast<float>(mapY(y)), static_cast<float>(mapX(x + w)),
                           static_cast<float>(mapY(y + h)), graph, 1);
}

void Game_TileRenderer::DrawImageRow(int pass, int v) {
    Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int W = map.GetWidth(), H = map.GetHeight();
    const int gy = v + gridRowOffset;
    if (gy < 0 || gy >= kGrid) return;
    const int rawRow = scrollY / T + v;
    if (!map.LoopY && (rawRow < 0 || rawRow >= H)) return;
    const int my = ((rawRow % H) + H) % H;
    const int y0 = T * v - scrollY % T;
    const TileImageList& list = gGameState->tileImages;
    // The list may have changed length since the images were loaded, so both sizes bound the entry
    // number.
    const size_t entries = std::min(imageSets.size(), list.Size());
    const auto& layers = map.MapData.layers;
    const int32_t* skips = &imageSkips[static_cast<size_t>(gy) * kGrid];
    int gx = std::max(0, firstColumn + gridColumnOffset);
    const int gxEnd = std::min(kGrid, endColumn + gridColumnOffset);
    // Jumps from one filled column to the next. The test of gx + 1 keeps the read inside the
    // window, and an entry of kGrid ends the loop. Columns outside the map need no test here, as
    // the table marks them empty.
    for (gx = gx < gxEnd ? skips[gx] : gxEnd; gx < gxEnd; gx = gx + 1 < gxEnd ? skips[gx + 1] : gxEnd) {
        const int u = gx - gridColumnOffset;
        const int rawCol = scrollX / T + u;
        const int mx = ((rawCol % W) + W) % W;
        const int x0 = T * u - scrollX % T;
        int32_t& mark = imageMarks[static_cast<size_t>(gy) * kGrid + static_cast<size_t>(gx)];
        for (int L = mark + 1; L < static_cast<int>(layers.size()); ++L) {
            const auto& layer = layers[static_cast<size_t>(L)];
            if (static_cast<size_t>(mx) >= layer.size() || static_cast<size_t>(my) >= layer[static_cast<size_t>(mx)].size())
                continue;
            const int32_t V = layer[static_cast<size_t>(mx)][static_cast<size_t>(my)];
            if (V < 0) {
                ReportNegative(V, L, mx, my);
                return;
            }
            // These two values are passed over before the priority test, so they do not hold back
            // the layers above.
            if (V == 100000 || V == 104444) continue;
            // Base tiles start at list entry 33 and other values use their hundred-thousands: V =
            // 5 is entry 38, V = 300000 entry 3. The same number then indexes the priorities.
            const int64_t j64 = V < 100000 ? static_cast<int64_t>(V) + 33 : V / 100000;
            if (j64 >= static_cast<int64_t>(entries)) continue;
            const size_t j = static_cast<size_t>(j64);
            const auto* cells = ImageSet(imageSets[j]);
            if (!cells || imageFrames[j] < 1) continue;
            if (pass < Priority(static_cast<int>(j))) break;
            mark = L;
            const int f = (map.AnimationCounter / std::max(1, list.durations[j])) % imageFrames[j];
            const size_t cell = static_cast<size_t>(f) + 1;
            if (cell >= cells->size()) continue;
            DrawImageFrame((*cells)[cell], list.xOffsets[j] + x0, list.yOffsets[j] + y0, imageSizes[j] / 10000,
                           imageSizes[j] % 10000);
        }
    }
}

void Game_TileRenderer::DrawImageTiles(int pass, int row) {
    Game_Map& map = GameMap();
    // DrawImageRow reads the list through this pointer without testing it.
    if (!gGameState) return;
    // A zoom of 0 or less draws nothing, as in the normal mode (the window
    // would divide by it).
    if (map.ZoomPercent <= 0) return;
    const int T = mapu::Tile();
    const int hT = map.GetHeight() * T;
    drawScale = std::max(1, varenv::ScreenS());
    drawZoom = map.ZoomPercent;
    zoomCentreX = map.ZoomX;
    zoomCentreY = map.ZoomY;
    const int pmAlpha = SoftModeFlag == 0 ? KIT_BLEND_PMA_ALPHA : KIT_BLEND_ALPHA;
    if (pass == 0) {
        if (imageWindowStale) ComputeImageWindow();
        scrollX -= map.ShakeOffsetX;
        scrollY -= map.ShakeOffsetY;
        std::fill(imageMarks.begin(), imageMarks.end(), -1);
        // Checked after the shake has moved the scroll, because the table has to match the
        // position drawn. Later passes of the frame reuse it.
        if (!runsBuilt || RunState().mapChipsChanged || scrollX / T != runColumn || scrollY / T != runRow)
            BuildImageRuns();
    } else {
        scrollY %= hT;
    }
    KitSetDrawBlendMode(pmAlpha, 255);
    if (pass == 1) {
        int s = scrollY;
        if (scrollY < 0 && scrollY + map.ShakeOffsetY < 0) s += hT;
        const int v = row - s / T;
        if (v >= endRow) return;
        DrawImageRow(1, v);
        return;
    }
    for (int v = firstRow; v < endRow; ++v) DrawImageRow(pass, v);
}

// x and y count half tiles, so a tile has four positions. Cells outside the layer give -1 for any
// kind, even those that only echo an argument.
int Game_TileRenderer::GetTileInfo(int kind, int tileIndex, int x, int y, int layer, bool quarter) const {
    const Game_Map& map = GameMap();
    const auto& layers = map.MapData.layers;
    // A position with no cell of the layer (outside the map) has no autotile.
    if (x < 0 || y < 0 || layer < 0 || static_cast<size_t>(layer) >= layers.size()) return -1;
    const int tx = x / 2, ty = y / 2;
    const auto& columns = layers[static_cast<size_t>(layer)];
    if (static_cast<size_t>(tx) >= columns.size() || static_cast<size_t>(ty) >= columns[static_cast<size_t>(tx)].size())
        return -1;
    const int32_t V = columns[static_cast<size_t>(tx)][static_cast<size_t>(ty)];
    const int e = V / 100000;
    // Quarter number in the order of AutotileQuarters: x = 5, y = 3 lies in tile (2, 1) with q = 1
    // + 2 = 3, the bottom right.
    const int q = x % 2 + 2 * (y % 2);
    const int k = e - 2;
    const bool have = k >= 0 && k < kAutotiles;
    const int F = have ? autotileFrames[static_cast<size_t>(k)] : 0;
    const int speed = have ? std::max(1, autotileSpeeds[static_cast<size_t>(k)]) : 20;
    // Without a matching autotile F is 0; the lower bound of 1 avoids a division by zero and gives
    // frame 0.
    const int P = (map.AnimationCounter / speed) % std::max(F, 1);
    const int p = V % 10000;
    const int digits[4] = {p / 1000, p / 100 % 10, p / 10 % 10, p % 10};
    switch (kind) {
    // Pattern digits are given counted from 1. Adding 1111 raises all four at once: 0412 becomes
    // 1523.
    case 0: return quarter ? digits[q] + 1 : (V % 10000) + 1111;
    case 1: return P + 1;
    case 2: return F;
    case 3: {
        if (!quarter) return -1;
        // The same cell formula as in AutotileQuarters; a change to the image layout has to be
        // made in both.
        const int cells[4] = {2 * P + 4 * F * digits[0] + 1, 2 * P + 4 * F * digits[1] + 2,
                              2 * P + 4 * F * digits[2] + 2 * F + 1, 2 * P + 4 * F * digits[3] + 2 * F + 2};
        return cells[q];
    }
    case 4: return F * 20;
    case 5: return tileIndex;
    default: return kind;
    }
}
