// Tile queries, the passage grid of the path search and the occupancy map.
#include <algorithm>
#include <climits>

#include "base/call_trace.h"
#include "data/gamedat.h"
#include "map/game_map.h"
#include "map/player.h"

// Answers tile questions in half-tile coordinates (tile 3 spans 6 and 7) and derives two tables
// for path planning. Layer cells become tile indexes, which select bits in PassageFlags or values
// in TerrainTags. CanPass feeds BuildGridCell, whose direction masks fill PassageGrid;
// QueueGridRect collects changed areas, and FlushPassageGrid has to run before the grid is read.
// The occupancy map is built once and kept until MarkOccupancyMapStale drops it.
// PassageGridChanged is raised by a rebuild and stays set until the path planner has handed the
// grid on.
uint8_t PassageGridChanged = 0;

namespace {
// Two cell encodings share one index space: 5 gives 37, while 250000 gives 1. Index 0, which the
// scans treat as an empty cell, comes from 100000 to 199999.
int TileIndexOf(int32_t v) { return v < 100000 ? v + 32 : v / 100000 - 1; }

// Signed byte setting 36, the number of layers the game uses.
int LayerSetting() { return static_cast<int8_t>(GameDat().Byte(36)); }

// Tile column, then row, to a code: 8 for the player, 10 plus the event's index for an event,
// INT32_MAX where two characters share the tile. A missing entry or 0 means free.
OccupancyMap gOccupancy;
bool gOccupancyBuilt = false;
}  // namespace

// Takes half tiles and returns -1 when there is no such layer, column or row. Callers must test
// for negative results before indexing a table.
int Game_Map::GetTileIndex(int x, int y, int layer) const {
    const int w = GetWidth(), h = GetHeight();
    if (w < 1 || h < 1 || layer < 0 || static_cast<size_t>(layer) >= MapData.layers.size()) return -1;
    const int tx = WrapMod(x, 2 * w) / 2, ty = WrapMod(y, 2 * h) / 2;
    const auto& L = MapData.layers[static_cast<size_t>(layer)];
    if (static_cast<size_t>(tx) >= L.size() || static_cast<size_t>(ty) >= L[static_cast<size_t>(tx)].size())
        return -1;
    return TileIndexOf(L[static_cast<size_t>(tx)][static_cast<size_t>(ty)]);
}

// The last allowed x is 2 * w - 2, because a character also covers x + 1. allowAbove admits y =
// -1, where the feet row y + 1 is still row 0.
bool Game_Map::IsValidPosition(int x, int y, bool allowAbove) const {
    const int w = GetWidth(), h = GetHeight();
    const bool xOk = LoopX || (x >= 0 && x < 2 * w - 1);
    const bool yOk = LoopY || (y >= (allowAbove ? -1 : 0) && y < 2 * h - 1);
    return xOk && yOk;
}

// Tests the two half tiles under the feet, (x, y + 1) and (x + 1, y + 1); both have to pass.
// stepMode 1 adds the edge bits that matter at the present half-tile position, and stepMode 2
// applies them wherever the character stands in the tile. With d = 0 no edge bit is tested, which
// leaves the quarter bits and the fully closed tile.
bool Game_Map::CanPass(int x, int y, int d, int stepMode, bool allowAbove) const {
    if (!HasMap()) return false;
    if (!IsValidPosition(x, y, allowAbove)) return false;
    const int top = std::min(MapData.layerCount, LayerSetting()) - 1;
    if (top < 0) return true;
    const int fy = y + 1;
    // Maps a direction to its edge bit: 2 (down) to 1, 4 (left) to 2, 6 (right) to 4, 8 (up) to 8.
    const int side = (d == 2 || d == 4 || d == 6 || d == 8) ? 1 << (d / 2 - 1) : 0;
    for (int i = 0; i < 2; ++i) {
        const int m = x + i;
        // The tile scan from the top layer down.
        int layer = top;
        for (;;) {
            int idx = -1;
            int l = layer;
            for (; l >= 0; --l) {
                idx = GetTileIndex(m, fy, l);
                if (idx != 0) break;
            }
            // With all layers empty, the flags of tile 0 decide.
            if (l < 0) {
                idx = 0;
                l = 0;
            }
            if (idx < 0 || static_cast<size_t>(idx) >= PassageFlags.size()) return false;
            const int f = PassageFlags[static_cast<size_t>(idx)];
            // Flag 0x20 turns the low four bits from edges into closed quarters: 0x02 lower left,
            // 0x08 upper left, 0x01 lower right, 0x04 upper right. For stepMode 2 one closed
            // quarter closes the whole tile.
            if (f & 0x20) {
                if (stepMode == 2 && (f & 0x0F)) return false;
                const bool mEven = (m % 2) == 0, mOdd = (m % 2) == 1;
                const bool yOdd = (fy % 2 != 0), yEven = (fy % 2 == 0);
                if (mEven && yOdd && (f & 0x02)) return false;
                if (mEven && yEven && (f & 0x08)) return false;
                if (mOdd && yOdd && (f & 0x01)) return false;
                if (mOdd && yEven && (f & 0x04)) return false;
            } else {
                const bool xOdd = (x % 2) != 0;
                // At an odd x the character straddles two tiles, so the shared edge can be closed
                // by the left tile's right bit or the right tile's left bit. This holds in all
                // step modes.
                if (d == 6 && i == 0 && (f & 0x04) && xOdd) return false;
                if (d == 4 && i == 1 && (f & 0x02) && xOdd) return false;
                if (side && (f & side) && stepMode == 1) {
                    if (d == 6 && i == 0 && (f & 0x04) && !xOdd) return false;
                    if (d == 4 && i == 0 && (f & 0x02) && !xOdd) return false;
                    // An even y puts the feet in the lower half of the tile, so a step down
                    // crosses its bottom edge; an odd y puts them in the upper half, next to the
                    // top edge.
                    if (d == 2 && (y % 2 == 0) && (f & 0x01)) return false;
                    if (d == 8 && (y % 2 != 0) && (f & 0x08)) return false;
                } else if (stepMode == 2) {
                    if ((d == 2 && (f & 0x01)) || (d == 8 && (f & 0x08)) || (d == 4 && (f & 0x02)) ||
                        (d == 6 && (f & 0x04)))
                        return false;
                }
                if ((f & 0x0F) == 0x0F) return false;
            }
            // A 0x200 tile that did not block hands the decision to the layers beneath it. On
            // layer 0 there is nothing further down and the scan ends.
            if ((f & 0x200) && l > 0) {
                layer = l - 1;
                continue;
            }
            break;
        }
    }
    return true;
}

namespace {
// An index outside the table reads as 0, so such a tile has no flags here, whereas CanPass refuses
// it.
int FlagsAt(const Game_Map& map, int idx) {
    return idx >= 0 && static_cast<size_t>(idx) < map.PassageFlags.size() ? map.PassageFlags[static_cast<size_t>(idx)]
                                                                           : 0;
}
}  // namespace

// Judges the single half tile (x, y) itself, not the feet row below it. The topmost layer that
// neither is empty nor carries 0x200 or 0x10 decides; if none does, the point is passable.
bool Game_Map::IsTilePassable(int x, int y) const {
    if (!HasMap()) return false;
    const int w = GetWidth(), h = GetHeight();
    if (!LoopX && (x < 0 || x >= 2 * w)) return false;
    if (!LoopY && (y < 0 || y >= 2 * h)) return false;
    for (int l = MapData.layerCount - 1; l >= 0; --l) {
        const int idx = GetTileIndex(x, y, l);
        if (idx == 0 && l > 0) continue;  // an empty cell shows the layer below
        if (idx < 0) return false;        // no tile there (a negative cell value)
        const int f = FlagsAt(*this, idx);
        if ((f & 0x0F) == 0x0F) return false;
        if (f & 0x200) continue;
        if (f & 0x20) {
            const bool mEven = WrapMod(x, 2) == 0, yOdd = WrapMod(y, 2) == 1;
            if (mEven && yOdd && (f & 0x02)) return false;
            if (mEven && !yOdd && (f & 0x08)) return false;
            if (!mEven && yOdd && (f & 0x01)) return false;
            if (!mEven && !yOdd && (f & 0x04)) return false;
            return true;
        }
        if (f & 0x10) continue;
        return true;
    }
    return true;
}

// Both half tiles under the feet need flag 0x40 on the same layer. For x = 5 these are half tiles
// 5 and 6, in tiles 2 and 3.
bool Game_Map::IsBushAt(int x, int y) const {
    if (!HasMap() || PassageFlags.empty()) return false;
    const int last = static_cast<int>(PassageFlags.size()) - 1;
    for (int l = MapData.layerCount - 1; l >= 0; --l) {
        // The clamp turns a missing tile (-1) into tile 0, which keeps the lookup inside the
        // table.
        const int a = std::clamp(GetTileIndex(x, y + 1, l), 0, last);
        const int b = std::clamp(GetTileIndex(x + 1, y + 1, l), 0, last);
        if ((PassageFlags[static_cast<size_t>(a)] & 0x40) && (PassageFlags[static_cast<size_t>(b)] & 0x40))
            return true;
    }
    return false;
}

bool Game_Map::IsCounterAt(int x, int y) const {
    if (!HasMap()) return false;
    if (GameDat().Byte(8) != 0) return HasCounterAttribute(x, y);
    // Searches three half tiles across and two down: x = 5, y = 4 covers columns 4 to 6 and rows 4
    // to 5. One missing tile rules out the whole layer, even if another of its tiles has the flag.
    for (int l = 0; l < MapData.layerCount; ++l) {
        bool any = false, bad = false;
        for (int dy = 0; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int idx = GetTileIndex(x + dx, y + dy, l);
                if (idx == -1) bad = true;
                if (FlagsAt(*this, idx) & 0x80) any = true;
            }
        if (!bad && any) return true;
    }
    return false;
}

bool Game_Map::HasCounterAttribute(int x, int y) const {
    if (!HasMap()) return false;
    for (int l = 0; l < MapData.layerCount; ++l)
        if (FlagsAt(*this, GetTileIndex(x, y, l)) & 0x80) return true;
    return false;
}

// The highest layer with a nonzero tag under either foot wins, and the larger tag counts when the
// feet differ. A tag of 0 lets lower layers show through.
int Game_Map::GetTerrainTag(int x, int y) const {
    if (!HasMap()) return 0;
    auto tag = [&](int idx) {
        return idx >= 0 && static_cast<size_t>(idx) < TerrainTags.size() ? TerrainTags[static_cast<size_t>(idx)] : 0;
    };
    for (int l = MapData.layerCount - 1; l >= 0; --l) {
        const int a = tag(GetTileIndex(x, y + 1, l)), b = tag(GetTileIndex(x + 1, y + 1, l));
        if (a != 0 || b != 0) return std::max(a, b);
    }
    return 0;
}

// Packs eight directions clockwise from up: 1 up, 2 up-right, 4 right, 8 down-right, 16 down, 32
// down-left, 64 left, 128 up-left. The straight bits read this tile's own flags; a diagonal also
// needs both ways round the corner open. An open tile with open neighbours gives 255, and closing
// just its right edge leaves 1 + 16 + 32 + 64 + 128 = 241.
void Game_Map::BuildGridCell(int tx, int ty) {
    const int X = 2 * tx, Y = 2 * ty;
    auto pass = [&](int x, int y, int d) { return CanPass(x, y, d, 2, true); };
    const bool up = pass(X, Y, 8), left = pass(X, Y, 4), right = pass(X, Y, 6), down = pass(X, Y, 2);
    uint8_t mask = static_cast<uint8_t>((up ? 1 : 0) | (right ? 4 : 0) | (down ? 16 : 0) | (left ? 64 : 0));
    if (up && left && pass(X - 2, Y, 8) && pass(X, Y - 2, 4)) mask |= 128;
    if (up && right && pass(X + 2, Y, 8) && pass(X, Y - 2, 6)) mask |= 2;
    if (down && left && pass(X - 2, Y, 2) && pass(X, Y + 2, 4)) mask |= 32;
    if (down && right && pass(X + 2, Y, 2) && pass(X, Y + 2, 6)) mask |= 8;
    PassageGrid[static_cast<size_t>(tx)][static_cast<size_t>(ty)] = mask;
}

// Rebuilds a tile rectangle with exclusive ends; 0, 0, 100000, 100000 stands for the whole map.
// continueOnly = false wipes the grid first, so a partial rebuild needs true to keep the other
// cells. Returns false if the cell budget ran out.
bool Game_Map::BuildPassageGrid(bool continueOnly, int x1, int y1, int x2, int y2) {
    const int w = GetWidth(), h = GetHeight();
    if (!continueOnly) {
        PassageGridNextColumn = 0;
        PassageGridComplete = 0;
        PassageGrid.assign(static_cast<size_t>(std::max(0, w)), std::vector<uint8_t>(static_cast<size_t>(std::max(0, h)), 0));
    }
    // The map's width may differ from that of the stored grid; writing cells without this reset
    // could index past its columns.
    if (PassageGrid.size() != static_cast<size_t>(std::max(0, w))) {
        PassageGrid.assign(static_cast<size_t>(std::max(0, w)), std::vector<uint8_t>(static_cast<size_t>(std::max(0, h)), 0));
        PassageGridNextColumn = 0;
    }
    const bool whole = x1 == 0 && y1 == 0 && x2 == 100000 && y2 == 100000;
    int cx1, cx2, cy1, cy2;
    int64_t budget = INT64_MAX;
    if (whole) {
        cx1 = PassageGridNextColumn;
        cx2 = w;
        cy1 = 0;
        cy2 = h;
    } else {
        cx1 = std::clamp(x1, 0, w);
        cx2 = std::clamp(x2, 0, w);
        cy1 = std::clamp(y1, 0, h);
        cy2 = std::clamp(y2, 0, h);
        PassageGridComplete = 0;
        const int64_t area = static_cast<int64_t>(cx2 - cx1) * (cy2 - cy1);
        // A rectangle of 400 by 300 tiles has 120000 cells, so it gets the budget. It stops after
        // 334 columns, at 100200 cells, since the count is checked between columns.
        if (area >= 100000) budget = 100000;
    }
    // Reached with the mark set just for a whole-map continuation, as the other cases clear it
    // above. Returning before the next line avoids reporting a change.
    if (PassageGridComplete) return true;
    PassageGridChanged = 1;
    if (cx1 >= cx2 || cy1 >= cy2) {
        if (whole) {
            PassageGridNextColumn = w;
            PassageGridComplete = 1;
            if (!continueOnly) PassageGridDirty = 0;
        }
        return true;
    }
    int64_t used = 0;
    for (int c = cx1; c < cx2; ++c) {
        used += cy2 - cy1;
        for (int r = cy1; r < cy2; ++r) BuildGridCell(c, r);
        if (used >= budget) {
            PassageGridNextColumn = whole ? c + 1 : std::min(PassageGridNextColumn, c + 1);
            return false;
        }
    }
    if (whole) {
        PassageGridNextColumn = w;
        PassageGridComplete = 1;
    } else if (PassageGridNextColumn == w) {
        PassageGridComplete = 1;
    }
    if (!continueOnly) PassageGridDirty = 0;
    return true;
}

void Game_Map::FlushPassageGrid() {
    TraceCall("Game_Map::FlushPassageGrid");
    if (PassageGridDirty) {
        BuildPassageGrid(false, 0, 0, 100000, 100000);
        PendingGridRects.clear();
    }
    // Passing true preserves the cells outside each rectangle. After a full build the list is
    // already empty.
    for (const GridRect& r : PendingGridRects)
        BuildPassageGrid(true, r.x1, r.y1, std::min(r.x2, GetWidth()), std::min(r.y2, GetHeight()));
    PassageGridDirty = 0;
    PendingGridArea = 0;
    PendingGridRects.clear();
}

// Once the queued area reaches 80 percent of the map, one full build replaces the list. On a 20 by
// 15 map that is 240 tiles, with overlaps counted twice. The sum stays until the flush, so later
// calls also end in a full build.
void Game_Map::QueueGridRect(int x1, int y1, int x2, int y2) {
    const int64_t area = static_cast<int64_t>(std::max(0, x2 - x1)) * std::max(0, y2 - y1);
    const int64_t sum = PendingGridArea + area;
    PendingGridArea = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    if (static_cast<double>(PendingGridArea) >= 0.8 * GetWidth() * GetHeight()) {
        PassageGridDirty = 1;
        PendingGridRects.clear();
        return;
    }
    PendingGridRects.push_back(GridRect{x1, y1, x2, y2});
}

// ---------------------------------------------------------------------------
// Occupancy
// ---------------------------------------------------------------------------

void MarkOccupancyMapStale() {
    TraceCall("MarkOccupancyMapStale");
    // Clearing and resetting the flag belong together: the build adds to what is there, and
    // leftover codes would turn into INT32_MAX.
    gOccupancy.clear();
    gOccupancyBuilt = false;
}

// Does not build anything, so the map is empty after MarkOccupancyMapStale until the next build.
const OccupancyMap& CurrentOccupancyMap() { return gOccupancy; }

namespace {
void Cover(const Game_Character& c, int code) {
    const int x = c.X, y = c.Y;
    auto put = [&](int tx, int ty) {
        int32_t& v = gOccupancy[tx][ty];
        v = v == 0 ? code : INT32_MAX;
    };
    // Rounds down for negative x as well: -1 gives column -1, where a plain division would give 0.
    // An odd x adds the next column.
    std::vector<int> cols{x >= 0 ? x / 2 : -((-x + 1) / 2)};
    if (x % 2 != 0) cols.push_back(cols[0] + 1);
    std::vector<int> rows;
    if (y % 2 == 0) {
        rows.push_back(y / 2);
    } else if (c.Tall) {
        // At y = 5 a Tall character covers rows 2 and 3, any other just row 3.
        rows.push_back(y / 2);
        rows.push_back(y / 2 + 1);
    } else {
        rows.push_back((y + 1) / 2);
    }
    for (int tx : cols)
        for (int ty : rows) put(tx, ty);
}
}  // namespace

// The argument matters on the call that does the building; later calls return at once and keep
// that selection until the map is marked stale.
void BuildOccupancyMap(bool skipEventsWithoutGraphic) {
    if (gOccupancyBuilt) return;
    gOccupancyBuilt = true;
    const Game_Player& p = GamePlayer();
    if (!p.PassThrough) Cover(p, 8);
    const Game_Map& map = GameMap();
    for (size_t i = 0; i < map.Events.size(); ++i) {
        const Game_Event& e = *map.Events[i];
        if (e.PassThrough) continue;
        if (skipEventsWithoutGraphic && e.Graphic.empty()) continue;
        Cover(e, 10 + static_cast<int>(i));
    }
}

// Gives a planner the map without its own character, which would otherwise block itself. Tiles
// shared with someone else hold INT32_MAX, not the character's code, and so stay occupied. An
// unknown event id leaves the copy complete.
void CopyOccupancyMapWithout(int id, OccupancyMap& out) {
    BuildOccupancyMap(id == kPlayerId);
    out = gOccupancy;
    int x = 0, y = 0, code = 9;
    if (id == kPlayerId) {
        x = GamePlayer().X;
        y = GamePlayer().Y;
        code = 8;
    } else if (id >= 0) {
        const int idx = GameMap().FindEventIndex(id);
        if (idx < 0) return;
        x = GameMap().Events[static_cast<size_t>(idx)]->X;
        y = GameMap().Events[static_cast<size_t>(idx)]->Y;
        code = 10 + idx;
    }
    // Cover marks at most two columns and two rows starting from x / 2 and y / 2, so this block of
    // four tiles is enough for coordinates from 0 up.
    for (int dx = 0; dx <= 1; ++dx)
        for (int dy = 0; dy <= 1; ++dy) {
            auto cit = out.find(x / 2 + dx);
            if (cit == out.end()) continue;
            auto it = cit->second.find(y / 2 + dy);
            if (it != cit->second.end() && it->second == code) it->second = 0;
        }
}
