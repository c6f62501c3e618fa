/*
 * Turns the feet positions of the map's characters into one drawing sequence with the tile rows
 * placed between them. Build computes a row key for each character and appends its code under that
 * key, so the order of the appends settles who covers whom within a row. Next walks the keys list
 * after list with a cursor kept in the object, and only a new Build rewinds that cursor. Both take
 * their measures from Frame, so rowUnit and the tile size have to stay the same between the two.
 */
#include "map/row_sorter.h"

#include <algorithm>

#include "data/gamedat.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"
#include "map/scene_settings.h"
#include "map/tile_renderer.h"

int RowUnitForTileByte(int b) {
    if (b == 16 || b == 32 || b == 40) return b / 8;
    if (b == 48) return 4;
    return 0;
}

namespace {
struct SorterFrame {
    int T, U, Q, M, S;
};

SorterFrame Frame(const Game_RowSorter& s, int screenRows) {
    SorterFrame f{};
    f.T = mapu::Tile();
    // The unit and the quotient are raised to at least 1 because both serve as divisors. Tiles of
    // 32 with a unit of 4 give Q = 8 rows per tile.
    f.U = std::max(1, s.rowUnit);
    f.Q = std::max(1, f.T / f.U);
    const int H = GameMap().GetHeight();
    // The modulus is one tile longer than the map: 20 tiles at Q = 8 give 168 rows. A map no
    // taller than the view gets two tiles more.
    f.M = f.Q * (H + 1);
    if (H <= mapu::ViewH() / f.T) f.M += 2 * (f.T / f.U);
    f.S = screenRows;
    return f;
}
}  // namespace

void Game_RowSorter::Build() {
    cursorRow = cursorPosition = listIndex = 0;
    behind.clear();
    far.clear();
    rowOffset = 0;
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int h = mapu::ViewH();
    int S = h / T + 2;
    const int zoom = map.ZoomPercent;
    const SceneDrawState& st = SceneDrawSettings();
    if (st.TileImageMode() == 1) {
        // The tile image mode's window reaches above the screen.
        const Game_TileRenderer* r = CurrentTileRenderer();
        const int top = std::min(r ? r->firstRow : -1, -1);
        const int z = std::max(zoom, 1);
        // top is at most -1, so the offset shifts keys upward and rows above the screen can still
        // be sorted: top -2, tiles of 32 and a unit of 4 give 16.
        rowOffset = -(top * T / std::max(1, rowUnit));
        S = (h * 100 / z) / T + 200 / z;
    } else if (st.zoomedWindow == 1) {
        const Game_TileRenderer* r = CurrentTileRenderer();
        int top = r ? r->firstRow : -1;
        top = std::min(top, -1);
        rowOffset = std::max(-(top * T / std::max(1, rowUnit)), 0);
        S = std::max(S, (h * 100 / std::max(zoom, 1)) / T + 200 / std::max(zoom, 1));
    }
    screenRows = S;
    for (auto& l : lists) l.clear();
    rowLimit = S + 1;
    const SorterFrame f = Frame(*this, S);
    const int tileByte = T;
    const bool farExempt = st.zoomedWindow == 1 && zoom != 100 && !map.LoopY;

    auto place = [&](int code, const Game_Character& c, int list, bool party) {
        const int y = c.GetBaseScreenY();
        int r;
        // The party is clamped to row 0 and so cannot land in behind. An event keeps its sign,
        // since the C++ remainder of a negative row is negative or 0.
        if (party) r = std::max(y / f.U, 0) % f.M;
        else r = (y / f.U) % f.M;
        const int key = rowOffset + r;
        if (key < 0 && code != -10) {
            behind[key].push_back(code);
            return;
        }
        // The limit is compared with the row before the offset is added: S = 9, Q = 8 and a cell
        // one tile high give 80, so row 81 goes to far.
        if (!farExempt && code != -10 && r > (c.CellHeight / std::max(1, tileByte) + S) * f.Q) {
            far[r].push_back(code);
            return;
        }
        lists[static_cast<size_t>(list)][key].push_back(code);
    };

    const auto& events = map.Events;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i]->PassThrough && !events[i]->DrawAboveAll) place(static_cast<int>(i), *events[i], 0, false);
    for (size_t i = 0; i < events.size(); ++i)
        if (!events[i]->PassThrough && !events[i]->DrawAboveAll) place(static_cast<int>(i), *events[i], 1, false);
    const Game_Player& player = GamePlayer();
    // The followers share the player's list whatever their own flags say. They are appended last
    // to first and the player after them, so in a shared row the player is drawn over them.
    const int partyList = player.DrawAboveAll ? 2 : (player.PassThrough ? 0 : 1);
    const int followers = static_cast<int>(std::min<size_t>(player.Followers.size(), 5));
    for (int k = 4; k >= 0; --k)
        if (k < followers) place(-11 - k, player.Followers[static_cast<size_t>(k)], partyList, true);
    place(-10, player, partyList, true);
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i]->DrawAboveAll) place(static_cast<int>(i), *events[i], 2, false);
}

int Game_RowSorter::Next(int scrollY) {
    const Game_Map& map = GameMap();
    const SorterFrame f = Frame(*this, screenRows);
    const int h = mapu::ViewH();
    int L = h / f.T + 30;
    if (SceneDrawSettings().zoomedWindow == 1) {
        const int zoom = std::max(map.ZoomPercent, 1);
        L = std::max(L, (h * 100 / zoom) / f.T + 3000 / zoom);
    }
    const int R = L * f.T / f.U;
    // The row within a tile at which a tile boundary falls: scrollY 12 with a unit of 4 has passed
    // 3 rows, which leaves phase 5 of 8.
    const int phase = (f.Q - (scrollY / f.U) % f.Q) % f.Q;
    while (true) {
        if (cursorRow >= R) {
            // The cursor stays at the end, so further calls keep returning -1 until the next
            // Build.
            if (listIndex == 2) return -1;
            ++listIndex;
            cursorRow = cursorPosition = 0;
            continue;
        }
        Rows& list = lists[static_cast<size_t>(listIndex)];
        const bool empty = list.empty();
        if (!empty) {
            const std::vector<int>& entries = list[cursorRow];
            if (cursorPosition < static_cast<int>(entries.size())) return entries[static_cast<size_t>(cursorPosition++)];
        }
        const int old = cursorRow;
        ++cursorRow;
        cursorPosition = 0;
        if (listIndex != 1) return -19;
        // The tile rows are handed out for list 1 even when it holds no
        // character: otherwise the upper tiles of pass 1 would wait for pass 2
        // and cover the characters of list 2 only on maps without a character
        // in list 1. (A list that holds one walks every row up to R anyway: each
        // row visited is added to it.)
        if (!empty && cursorRow > std::min(static_cast<int>(list.size()), R)) return -19;
        if (((old % f.Q) + f.Q) % f.Q != phase) return -19;
        const int o = rowOffset;
        int u;
        if (scrollY >= 0 && scrollY < f.U) {
            u = (old - o) / f.Q - 1 + (scrollY - f.U) / f.T;
        } else {
            const int q = (old - o) / f.Q;
            // Division rounds toward zero, so rows before the offset need one less: old 13 with
            // offset 16 gives -3 / 8 = 0, and at scrollY 12 u becomes -1.
            u = old < o ? q - 1 + scrollY / f.T : q + (scrollY - f.U) / f.T;
        }
        const int H = map.GetHeight();
        if (map.LoopY && H > 0)
            if (u < 0) u = WrapMod(u, H);
        // Draw passes -1 as the row of its whole passes 0 and 2, so a row above the map becomes -2
        // instead, which is code -998.
        if (u <= -1) u = -2;
        return -1000 - u;
    }
}
