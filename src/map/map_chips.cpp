/*
 * Changes the running map in place through the GameMap() singleton: setting values, tile set
 * tables and layer cells. The edits do no drawing themselves; they raise flags in RunState() that
 * ask for a tile renderer reset, a graphics reload or a chip update. Writing a rectangle first
 * fills it with one value, then has AutotilePatternAt recompute the pattern digits along its rim,
 * and last queues the touched area for the passage grid. A tile set switch replaces the flag
 * tables and their restore copy together, so a later restore returns to the switched set.
 */
#include "map/map_chips.h"

#include <algorithm>
#include <vector>

#include "base/call_trace.h"
#include "data/run_state.h"
#include "data/tileset.h"
#include "map/game_map.h"
#include "map/scene_settings.h"
#include "map/tile_renderer.h"

namespace {
bool InMap(const Game_Map& map, int x, int y) {
    return x >= 0 && y >= 0 && x < map.GetWidth() && y < map.GetHeight();
}

using Layer = std::vector<std::vector<int32_t>>;

// Looks at the stored columns, not the map header, since the two sizes may differ; x picks the
// column, and each column has its own length.
bool HasCell(const Layer& cells, int x, int y) {
    return x >= 0 && y >= 0 && static_cast<size_t>(x) < cells.size() &&
           static_cast<size_t>(y) < cells[static_cast<size_t>(x)].size();
}

// Does no bounds check, so callers must have clipped layer, x and y to the stored cells first.
int32_t& Cell(Game_Map& map, int layer, int x, int y) {
    return map.MapData.layers[static_cast<size_t>(layer)][static_cast<size_t>(x)][static_cast<size_t>(y)];
}
}  // namespace

int32_t AutotilePatternAt(const Game_Map& map, int layer, int x, int y) {
    if (layer < 0 || static_cast<size_t>(layer) >= map.MapData.layers.size()) return 0;
    const Layer& cells = map.MapData.layers[static_cast<size_t>(layer)];
    if (!HasCell(cells, x, y)) return 0;
    const int32_t v = cells[static_cast<size_t>(x)][static_cast<size_t>(y)];
    if (v < 200000) return v;
    // For 304444 the slot is 2 and its values span 300000 to 399999; the low four digits only hold
    // the pattern, so they don't matter when comparing neighbours.
    const int slot = v / 100000 - 1;
    const int32_t lo = slot * 100000 + 100000, hi = slot * 100000 + 199999;
    bool same[9];
    for (int k = 0; k < 9; ++k) {
        const int nx = x + k % 3 - 1, ny = y + k / 3 - 1;
        if (!InMap(map, nx, ny) || !HasCell(cells, nx, ny)) {
            // Cells beyond the edge count as the same autotile, so no border is formed along the
            // map's rim.
            same[k] = true;
            continue;
        }
        const int32_t n = cells[static_cast<size_t>(nx)][static_cast<size_t>(ny)];
        same[k] = n >= lo && n <= hi;
    }
    // Vertical, horizontal and diagonal neighbour of each quarter.
    static constexpr int kQuarter[4][3] = {{1, 3, 0}, {1, 5, 2}, {7, 3, 6}, {7, 5, 8}};
    int digits[4];
    // Each digit describes one quarter, upper left first. If only the tile above differs, both
    // upper quarters see just their horizontal neighbour and give 2, the lower ones give 4, so
    // slot 2 yields 302244.
    for (int q = 0; q < 4; ++q) {
        const bool vs = same[kQuarter[q][0]], hs = same[kQuarter[q][1]], ds = same[kQuarter[q][2]];
        if (vs && hs) digits[q] = ds ? 4 : 3;
        else if (vs) digits[q] = 1;
        else if (hs) digits[q] = 2;
        else digits[q] = 0;
    }
    return (slot + 1) * 100000 + digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
}

void SetMapChipSetting(bool restoreAll, int chip, int32_t value) {
    TraceCall("SetMapChipSetting");
    Game_Map& map = GameMap();
    if (restoreAll) {
        map.PassageFlags = map.LoadedPassageFlags;
    } else {
        // In image mode 1 a chip's setting sits one entry further on, so chip 5 writes entry 6.
        const int index = SceneDrawSettings().TileImageMode() == 1 ? chip + 1 : chip;
        if (index >= 0 && static_cast<size_t>(index) < map.PassageFlags.size())
            map.PassageFlags[static_cast<size_t>(index)] = value;
    }
    RunState().tileRendererResetRequested = 1;
}

void ChangeMapTileset(int index) {
    TraceCall("ChangeMapTileset");
    const Data_TilesetTable& table = GlobalTilesetTable();
    if (index < 0 || static_cast<size_t>(index) >= table.records.size()) return;
    Game_Map& map = GameMap();
    map.Tileset = table.records[static_cast<size_t>(index)];
    map.SwitchedTileset = index;
    map.BaseTileImage = map.Tileset.images[0];
    for (size_t i = 0; i < 31; ++i) map.AutotileImages[i] = map.Tileset.images[i + 1];
    map.PassageFlags = map.Tileset.tileFlags;
    // The restore copy must follow the switch, or restoring all settings would bring back the
    // previous set's flags.
    map.LoadedPassageFlags = map.PassageFlags;
    map.TerrainTags = map.Tileset.tileTags;
    // Named anew: an image that failed before is tried again (the game may
    // have made it since).
    for (const std::string& name : map.Tileset.images) ForgetFailedMapImage(name);
    Game_RunState& rs = RunState();
    rs.sceneGraphicsReloadRequested = 1;
    rs.tileRendererResetRequested = 1;
    if (SceneDrawSettings().TileImageMode() == 1) rs.mapChipsChanged = 1;
    map.BuildPassageGrid(false, 0, 0, 100000, 100000);
}

void SetMapChips(int layer, int x, int y, int width, int height, int chip) {
    TraceCall("SetMapChips");
    Game_Map& map = GameMap();
    int W = map.GetWidth(), H = map.GetHeight();
    const int layers = std::min<int>(map.MapData.layerCount, static_cast<int>(map.MapData.layers.size()));
    if (layer < 1 || layer > layers) return;
    // Only the cells the layer holds are written, whatever the map's size says.
    const Layer& cells = map.MapData.layers[static_cast<size_t>(layer - 1)];
    W = std::min<int>(W, static_cast<int>(cells.size()));
    // The shortest column limits the height, so every cell of the clipped rectangle exists.
    for (int cx = 0; cx < W; ++cx) H = std::min<int>(H, static_cast<int>(cells[static_cast<size_t>(cx)].size()));
    if (chip < 0 || static_cast<size_t>(chip) >= map.PassageFlags.size()) return;
    if (x < 0 || x >= W || y < 0 || y >= H) return;
    const int L = layer - 1;
    width = std::min(width, W - x);
    height = std::min(height, H - y);
    // Chip 2 becomes 304444, a full autotile with no borders, and chip 34 becomes plain value 2.
    const int32_t value = chip < 32 ? (chip + 1) * 100000 + 4444 : chip - 32;
    for (int cx = x; cx < x + width; ++cx)
        for (int cy = y; cy < y + height; ++cy) Cell(map, L, cx, cy) = value;
    // The area grows by one cell on each side because the neighbours' patterns depend on what was
    // written; x 5 with width 3 covers columns 4 to 8, within the map.
    const int x1 = std::max(0, x - 1), y1 = std::max(0, y - 1);
    const int x2 = std::min(W, x + width + 1), y2 = std::min(H, y + height + 1);
    for (int cx = x1; cx < x2; ++cx)
        for (int cy = y1; cy < y2; ++cy) {
            // Inner cells have eight neighbours of the same chip, so the value written is already
            // right.
            const bool inside = cx > x && cx < x + width - 1 && cy > y && cy < y + height - 1;
            if (inside) continue;
            // Updating in place is sound because only the pattern digits change, never the slot
            // that later neighbours compare.
            Cell(map, L, cx, cy) = AutotilePatternAt(map, L, cx, cy);
        }
    if (x2 > x1 && y2 > y1) map.QueueGridRect(x1, y1, x2, y2);
    if (SceneDrawSettings().TileImageMode() == 1) RunState().mapChipsChanged = 1;
}
