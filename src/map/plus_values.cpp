// Values of the map and its characters for the variable operation plus.
#include "map/plus_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/intmath.h"
#include "data/gamedat.h"
#include "interp/tile_index.h"
#include "map/character_sprite.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"
#include "map/scene.h"
#include "map/tile_renderer.h"

namespace mapvalues {
namespace {

// Reads the settings byte as signed, so 255 gives -1; Pattern adds it as an offset that may lower
// the value.
int SignedByte(int n) { return static_cast<int8_t>(GameDat().Byte(n)); }

// x mod m with the sign of x (the map arithmetic of these values); m <= 0 gives x.
int CMod(int64_t x, int64_t m) { return m > 0 ? static_cast<int>(x % m) : static_cast<int>(x); }

// Also true while either of the two previous frames' flags is set, so the value does not drop to
// rest in the short gap between two steps.
bool Stepping(const Game_Character& c) {
    return c.Moving || c.MovingLastFrame || c.MovingTwoFramesAgo || c.PixelMoveHold >= 1;
}

// For kind 1 a resting character gives 0 and a stepping one Pattern + 1, so a step on pattern 0
// still reads as 1. Kind 2 gives its pattern at rest and adds the signed settings byte while
// stepping. An event with no page gives 0 whatever its kind.
int Pattern(const Game_Character& c, const Game_Event* ev) {
    if (ev && ev->PageIndex < 0) return 0;
    switch (c.ChipKind) {
    case 0: return c.Pattern;
    case 1: return Stepping(c) ? c.Pattern + 1 : 0;
    case 2: return Stepping(c) ? c.Pattern + SignedByte(7) : c.Pattern;
    default: return 0;
    }
}

// Events and party members are tested differently: an event looks at IsMoving and the last pixel
// move only, while the player and followers also count the recent moving flags and the pixel move
// before the last. Merging the two branches would change the frame on which one of them reads as
// stopped.
int MovingValue(Game_Character& c, const Game_Event* ev) {
    if (ev) {
        if (ev->PageIndex < 0) return 0;
        return c.IsMoving() || c.PixelDeltaXLast != 0 || c.PixelDeltaYLast != 0 ? 1 : 0;
    }
    return Stepping(c) || c.PixelDeltaXLast != 0 || c.PixelDeltaYLast != 0 || c.PixelDeltaXBefore != 0 ||
                   c.PixelDeltaYBefore != 0
               ? 1
               : 0;
}

// Builds a bit sum: up 1, left 2, right 4, down 8, then the diagonals 16 to 128 when the settings
// byte is 8. With up, left and their diagonal open the result is 1 + 2 + 16 = 19.
int OpenDirections(Game_Character& c, int W, int H) {
    // One full map length in half tiles is added before the remainder, because CMod keeps the
    // sign: on a map 20 tiles wide, X = -1 becomes 39. The 64-bit sum cannot overflow.
    const int x = CMod(int64_t{2} * W + c.X, int64_t{2} * W), y = CMod(int64_t{2} * H + c.Y, int64_t{2} * H);
    const bool up = c.CanMove(x, y, 8), left = c.CanMove(x, y, 4), right = c.CanMove(x, y, 6),
               down = c.CanMove(x, y, 2);
    int v = (up ? 1 : 0) + (left ? 2 : 0) + (right ? 4 : 0) + (down ? 8 : 0);
    if (GameDat().Byte(2) == 8) {
        const int s = c.StepSize;
        // A diagonal counts only when both ways round the corner are open: left then up, and up
        // then left. One blocked neighbour closes it even if the straight moves are free.
        if (up && left && c.CanMove(x - s, y, 8) && c.CanMove(x, y - s, 4)) v += 16;
        if (up && right && c.CanMove(x + s, y, 8) && c.CanMove(x, y - s, 6)) v += 32;
        if (down && left && c.CanMove(x - s, y, 2) && c.CanMove(x, y + s, 4)) v += 64;
        if (down && right && c.CanMove(x + s, y, 2) && c.CanMove(x, y + s, 6)) v += 128;
    }
    return v;
}

// Moves a coordinate away from the zoom centre: 200 with centre 160 at 150 percent gives 200 + 40
// * 50 / 100 = 220. At 100 percent it is unchanged, and the division drops fractions toward zero.
int Zoomed(int s, int centre, int percent) {
    const int64_t v = s + (int64_t{s} - centre) * (int64_t{percent} - 100) / 100;
    return zm::ClampToInt(v);
}

// Pattern columns (18), direction rows (19) and the drawn cell (20) of the
// character's sprite, its graphics loaded first; 0 without a sprite.
int SpriteValue(const Game_Character& c, int property) {
    Game_CharacterSprite* sprite = MapScene().SpriteOf(c);
    if (!sprite) return 0;
    sprite->LoadGraphics(false);
    const bool tile = sprite->TileGraphic >= 0;
    const int columns = tile ? 1 : sprite->Columns, rows = tile ? 1 : 4;
    if (property == 18) return columns;
    if (property == 19) return rows;
    // The frame is brought up to date before Cell is read; columns and rows have already returned,
    // as they need only the loaded graphics.
    sprite->UpdateFrame();
    // A forced cell wins only inside the sheet. A tile graphic has 1 column and 1 row, so there
    // only a forced cell of 1 counts; other values fall back to the sprite's own cell.
    if (GameDataVersion() >= 340 && c.ForcedCell >= 1 && c.ForcedCell <= columns * rows) return c.ForcedCell;
    return sprite->Cell;
}

// ---- map positions ----

int TagOf(const Game_Map& map, int index) {
    // An index outside the tag table counts as tag 0, which the layer searches below treat as "no
    // tag, look further down".
    return index >= 0 && static_cast<size_t>(index) < map.TerrainTags.size()
               ? map.TerrainTags[static_cast<size_t>(index)]
               : 0;
}

// A tile position leaves the choice to the map at the doubled coordinates; the version rules apply
// to half-tile positions only.
int TerrainValue(const Game_Map& map, int x, int y, bool half) {
    if (!half) return map.GetTerrainTag(2 * x, 2 * y);
    const int L = map.MapData.layerCount;
    const int version = GameDataVersion();
    if (version >= 318) {
        // From the top layer down, the first tag that is not 0 wins, so an untagged upper tile
        // does not hide the tag beneath it.
        for (int l = L - 1; l >= 0; --l)
            if (const int t = TagOf(map, map.GetTileIndex(x, y, l))) return t;
        return 0;
    }
    if (version >= 203) return map.GetTerrainTag(x, y);
    int t = TagOf(map, map.GetTileIndex(x, y, 2));
    for (int l = L - 2; l >= 0 && t == 0; --l) t = TagOf(map, map.GetTileIndex(x, y, l));
    return t;
}

// A tile takes the larger tag of its two lower half cells: tile (3, 4) reads half cells (6, 9) and
// (7, 9).
int LayerTag(const Game_Map& map, int x, int y, bool half, int layer) {
    if (half) return TagOf(map, map.GetTileIndex(x, y, layer));
    return std::max(TagOf(map, map.GetTileIndex(2 * x, 2 * y + 1, layer)),
                    TagOf(map, map.GetTileIndex(2 * x + 1, 2 * y + 1, layer)));
}

bool TileFree(const Game_Map& map, int x, int y, bool half) {
    if (half) return map.IsTilePassable(x, y);
    // With settings byte 1 the half row above the position must be passable too; with 0 the
    // position alone decides. For other values the tile is never free, which PositionValue reports
    // as 1.
    switch (GameDat().Byte(9)) {
    case 1: return map.CanPass(2 * x, 2 * y, 0, 0, true) && map.CanPass(2 * x, 2 * y - 1, 0, 0, true);
    case 0: return map.CanPass(2 * x, 2 * y, 0, 0, false);
    default: return false;
    }
}

// Repacks five flag bits into 1, 2, 4, 8 and 16: flags 0x210 give 1 + 4 = 5. It reads the flags as
// loaded, whereas StackSides reads the live ones, so the two can differ. An index outside the
// table gives -1, distinct from 0 for a tile with none of these bits.
int Attributes(const Game_Map& map, int index) {
    const std::vector<int32_t>& flags = map.LoadedPassageFlags;
    if (index < 0 || static_cast<size_t>(index) >= flags.size()) return -1;
    const int f = flags[static_cast<size_t>(index)];
    return ((f & 0x10) ? 1 : 0) | ((f & 0x100) ? 2 : 0) | ((f & 0x200) ? 4 : 0) | ((f & 0x40) ? 8 : 0) |
           ((f & 0x80) ? 16 : 0);
}

// A side is open only if the cell can be left that way and the neighbour entered from the opposite
// direction. The bits are up 1, left 2, right 4, down 8, as in OpenDirections, but no character is
// involved.
int OpenSides(const Game_Map& map, int x, int y, bool half) {
    auto pass = [&](int px, int py, int d, int mode, bool above) { return map.CanPass(px, py, d, mode, above); };
    int v = 0;
    if (!half) {
        // Neighbouring tiles lie two half tiles apart, hence the steps of 2 here and of 1 in the
        // half-tile branch.
        const int X = 2 * x, Y = 2 * y;
        if (pass(X, Y, 8, 2, true) && pass(X, Y - 2, 2, 2, true)) v |= 1;
        if (pass(X, Y, 4, 2, true) && pass(X - 2, Y, 6, 2, true)) v |= 2;
        if (pass(X, Y, 6, 2, true) && pass(X + 2, Y, 4, 2, true)) v |= 4;
        if (pass(X, Y, 2, 2, true) && pass(X, Y + 2, 8, 2, true)) v |= 8;
        return v;
    }
    // When tall, the upward test starts one half row higher, going from y - 1 to y - 2. The other
    // three sides start at the position itself and pass the setting on as the last argument.
    const bool tall = GameDat().Byte(9) == 1;
    if (tall ? pass(x, y - 1, 8, 1, true) && pass(x, y - 2, 2, 1, true)
             : pass(x, y, 8, 1, false) && pass(x, y - 1, 2, 1, false))
        v |= 1;
    if (pass(x, y, 4, 1, tall) && pass(x - 1, y, 6, 1, tall)) v |= 2;
    if (pass(x, y, 6, 1, tall) && pass(x + 1, y, 4, 1, tall)) v |= 4;
    if (pass(x, y, 2, 1, tall) && pass(x, y + 1, 8, 1, tall)) v |= 8;
    return v;
}

// Lists the tiles that count at a cell from the top layer down, then starts with all four sides
// open (15) and takes away what each listed tile closes.
int StackSides(const Game_Map& map, int x, int y, int hx, int hy, bool half) {
    const int L = map.MapData.layerCount;
    int listed[Data_Map::kMaxLayers + 1];
    int count = 0;
    int last = map.GetTileIndex(hx, hy, L - 1);
    if (last != 0) listed[count++] = last;
    auto liveFlags = [&](int index) {
        return index >= 0 && static_cast<size_t>(index) < map.PassageFlags.size()
                   ? map.PassageFlags[static_cast<size_t>(index)]
                   : 0;
    };
    for (int l = L - 2; l >= 0; --l) {
        // The search goes deeper only past an empty tile or one with flag 0x200; the first other
        // tile hides everything below it.
        if (!(last == 0 || (liveFlags(last) & 0x200))) break;
        const int i = map.GetTileIndex(hx, hy, l);
        last = i;
        // A tile equal to the one listed just before is not added again, and the bound on count
        // keeps the writes inside the array.
        if (i != 0 && (count == 0 || listed[count - 1] != i) && count < Data_Map::kMaxLayers) listed[count++] = i;
    }
    // If every layer was empty, the tile of layer 0 is still judged, so the flags of the empty
    // tile decide the result.
    if (count == 0) listed[count++] = map.GetTileIndex(hx, hy, 0);
    int v = 15;
    for (int k = 0; k < count; ++k) {
        const int f = liveFlags(interp::ConvertTileIndex(listed[k], -1));
        // The flag bits run in another order than the result: 1 closes down (8), 2 left (2), 4
        // right (4) and 8 up (1). Flags 9 therefore leave 15 - 8 - 1 = 6.
        if (!(f & 0x20)) {
            if (f & 1) v &= ~8;
            if (f & 2) v &= ~2;
            if (f & 4) v &= ~4;
            if (f & 8) v &= ~1;
        } else if (!half) {
            // With flag 0x20 the low four bits mark quarters of the tile instead of sides. Asked
            // for a whole tile, such a tile closes everything, whichever quarters are set.
            v = 0;
        } else {
            // The remainders pick the quarter: bit 8 is upper left, 4 upper right, 2 lower left, 1
            // lower right. Only a set bit for this very quarter closes the position.
            const int rx = x % 2, ry = y % 2;
            if ((rx == 0 && ry == 1 && (f & 2)) || (rx == 0 && ry == 0 && (f & 8)) ||
                (rx == 1 && ry == 0 && (f & 4)) || (rx == 1 && ry == 1 && (f & 1)))
                v = 0;
        }
    }
    return v;
}

int AutotileValue(const Game_Map& map, int hx, int hy, bool half, int code) {
    const int L = map.MapData.layerCount;
    if (L < 2) return -1;
    // Outside the map there is no autotile: -1, as for any other cell without
    // one. On an axis the map loops, the position stands for the cell the loop
    // shows there. The tile lookup wraps every position, so the index and the
    // renderer's answer are both taken from the wrapped cell.
    const int w2 = 2 * map.GetWidth(), h2 = 2 * map.GetHeight();
    if (w2 < 1 || h2 < 1) return -1;
    if (!map.LoopX && (hx < 0 || hx >= w2)) return -1;
    if (!map.LoopY && (hy < 0 || hy >= h2)) return -1;
    hx = WrapMod(hx, w2);
    hy = WrapMod(hy, h2);
    int layer = 0;
    // The topmost layer from 1 up holding an index of 1 to 31 is chosen. If none does, layer stays
    // 0 and the test below decides whether layer 0 has an autotile.
    for (int l = L - 1; l >= 1; --l) {
        const int i = map.GetTileIndex(hx, hy, l);
        if (i >= 1 && i <= 31) {
            layer = l;
            break;
        }
    }
    const int index = map.GetTileIndex(hx, hy, layer);
    const Game_TileRenderer* renderer = CurrentTileRenderer();
    if (!renderer || index < 1 || index > 31) return -1;
    // Codes 11 to 16 become the renderer's kinds 0 to 5. The answer to code 16 is itself a tile
    // index, so it alone is converted before it is returned.
    const int v = renderer->GetTileInfo(code - 11, index, hx, hy, layer, half);
    return code == 16 ? interp::ConvertTileIndex(v, -1) : v;
}

double ZoomFactor(const Game_Map& map) { return map.ZoomPercent / 100.0; }

// Gives the screen place of the middle of a cell, scroll being in quarter pixels. With 32-pixel
// tiles, tile 5, no scroll and centre 160, p is 160 - 160 + 16 = 16: 176 at 100 percent, 192 at
// 200 percent. For half tiles u is halved, so both the step and the offset to the middle shrink
// with it.
int ScreenOfPosition(const Game_Map& map, int v, bool half, int scroll, int centre) {
    const int T = mapu::Tile();
    const int64_t u = half ? T : 2 * T;
    const int64_t p = (u * v) / 2 - scroll / 4 - centre + u / 4;
    return zm::ClampToInt(std::trunc(static_cast<double>(p) * ZoomFactor(map) + centre));
}

// A screen coordinate to a map pixel along one axis; false when the map has no
// size on that axis or the zoom cannot be inverted.
bool MapPixel(const Game_Map& map, int p, int centre, int span, int scroll, int* out) {
    const double z = ZoomFactor(map);
    if (span <= 0 || !(z > 0)) return false;
    // Undoes the zoom about the centre: 192 with centre 160 at 200 percent gives 176. The clamp
    // keeps a tiny zoom from producing a number too large to convert. The scroll is added
    // afterwards and the sum wrapped to the map, with one span added for points left of or above
    // its start.
    const int64_t q =
        static_cast<int64_t>(zm::ClampToInt(std::trunc((static_cast<double>(p) - centre) / z + centre)));
    *out = static_cast<int>((q + span + scroll / 4) % span);
    return true;
}

}  // namespace

int CharacterValue(int id, int property) {
    Game_Character* c = FindMapCharacter(id);
    if (!c) return -1;
    Game_Map& map = GameMap();
    // Ids from 0 up are map events, so the cast holds for them; for the player and followers ev
    // stays null and the event-only properties give 0.
    Game_Event* ev = id >= 0 ? static_cast<Game_Event*>(c) : nullptr;
    if (ev && ev->Erased && GameDataVersion() >= 321 &&
        (property == 12 || property == 13 || property == 16 || property == 20))
        return -1;
    const int W = map.GetWidth(), H = map.GetHeight(), T = mapu::Tile();
    switch (property) {
    // Positions are kept in half tiles, so X = 7 is tile 3; properties 2 and 3 give the half-tile
    // position itself.
    case 0: return CMod(int64_t{c->X / 2} + W, W);
    case 1: return CMod(int64_t{c->Y / 2} + H, H);
    case 2: return CMod(int64_t{2} * W + c->X, int64_t{2} * W);
    case 3: return CMod(int64_t{2} * H + c->Y, int64_t{2} * H);
    case 4: return c->Height;
    case 5: return c->Direction;
    case 6: return c->GetScreenX(map.LoopX != 0);
    case 7: return c->GetScreenY(map.LoopY != 0);
    case 8: return c->ExtraBytes.empty() ? -1 : c->ExtraBytes[0];
    case 9: return map.GetTerrainTag(c->X, c->Y) & 0xFF;
    case 10: return c->Id;
    case 11: {
        // The remainder keeps its sign, so a character just off the left or top edge stays
        // slightly negative and passes the test against -T instead of jumping to the far side.
        const int sx = CMod(c->GetScreenX(true), int64_t{W} * T), sy = CMod(c->GetScreenY(true), int64_t{H} * T);
        return -T < sx && sx < mapu::ViewW() + T && -T < sy && sy < mapu::ViewH() + 2 * T ? 1 : 0;
    }
    case 12:
        if (!ev) return 0;
        // The page is chosen anew before it is read, so the answer fits the present state.
        // AppliedPage counts from 0: the first page gives 1, and no page gives 0.
        ev->Refresh(1);
        return ev->AppliedPage + 1 > 0 ? ev->AppliedPage + 1 : 0;
    case 13:
        if (!ev) return 0;
        if (ev->PageIndex == -1 && GameDataVersion() >= 230) return -1;
        return ev->StartKind;
    case 14: return ev && ev->PageIndex >= 0 ? ev->PageByte(1) : 0;
    case 15: return ev && ev->PageIndex >= 0 ? ev->PageByte(2) : 0;
    case 16: return Pattern(*c, ev);
    case 17: return MovingValue(*c, ev);
    case 18: case 19: case 20: return SpriteValue(*c, property);
    // Without a sprite the pixel offsets read as 0, even if the character holds others.
    case 21: return MapScene().SpriteOf(*c) ? c->PixelX : 0;
    case 22: return MapScene().SpriteOf(*c) ? c->PixelY : 0;
    case 23: return c->MoveSpeed;
    case 24: return c->MoveFrequency;
    case 25: return c->AnimationSpeed;
    case 26: return c->Opacity;
    case 27: return c->PassThrough ? 1 : 0;
    // A screen place at an end of the int range (a height of -2^31 puts it
    // there) stays at that end when the shake moves it.
    case 28:
        // Unlike properties 6 and 7, this place includes the shake and the zoom; the shake is
        // added first and so is zoomed too.
        return Zoomed(zm::ClampToInt(int64_t{c->GetScreenX(map.LoopX != 0)} + map.ShakeOffsetX), map.ZoomX,
                      map.ZoomPercent);
    case 29:
        return Zoomed(zm::ClampToInt(int64_t{c->GetScreenY(map.LoopY != 0)} + map.ShakeOffsetY), map.ZoomY,
                      map.ZoomPercent);
    case 30: return W > 0 && H > 0 ? OpenDirections(*c, W, H) : 0;
    default: return 0;
    }
}

int EventAtMapPixel(int mx, int my, bool touchForm, int copies, bool skipErased) {
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int Wp = map.GetWidth() * T, Hp = map.GetHeight() * T;
    int best = -1;
    for (const auto& up : map.Events) {
        const Game_Event& e = *up;
        if (skipErased && e.Erased) continue;
        // Events with a larger id than the best hit are skipped, so the smallest id wins whatever
        // the order of the list.
        if (best != -1 && e.Id >= best) continue;
        // Drawn positions are in quarter pixels. An event that is not tall is hit only from the
        // lower half of its tile downward.
        const int ex = e.DrawnX / 4, ey = e.DrawnY / 4;
        const int low = e.Tall ? 0 : T / 2;
        int wx = 0, wy = 0;
        if (touchForm) {
            // The page's touch range counts half tiles and widens the box on both sides: a range
            // of 3 with 32-pixel tiles adds 48 pixels left and right.
            wx = e.PageByte(1) * T / 2;
            wy = e.PageByte(2) * T / 2;
        }
        // The point is shifted, not the event. On a map 640 pixels wide, an event at 630 and a
        // point at 5 give 5 - 630 + 640 = 15, so the part of the event that runs over the right
        // edge is found at the left one.
        for (int k = 0; k < 4; ++k) {
            if (!(copies & (1 << k))) continue;
            const int64_t dx = int64_t{mx} - ex + ((k & 1) ? Wp : 0);
            const int64_t dy = int64_t{my} - ey + ((k & 2) ? Hp : 0);
            if (-wx <= dx && dx < T + wx && low - wy <= dy && dy < T + wy) {
                best = e.Id;
                break;
            }
        }
    }
    return best;
}

int EventUnderMouse(int mouseX, int mouseY, bool touchForm) {
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int Wp = map.GetWidth() * T, Hp = map.GetHeight() * T;
    // Must come before the remainders below, which divide by these sizes.
    if (Wp <= 0 || Hp <= 0) return -1;
    if (GameDataVersion() >= 340) {
        int mx = 0, my = 0;
        if (!MapPixel(map, mouseX, map.ZoomX, Wp, map.ScrollX, &mx) ||
            !MapPixel(map, mouseY, map.ZoomY, Hp, map.ScrollY, &my))
            return -1;
        int copies = 1;
        // The basic box tests all four copies whether or not the map loops; the touch form adds
        // only those of looping axes, so a map looping sideways alone gives 1 + 2 = 3.
        if (!touchForm) copies = 15;
        else copies |= (map.LoopX ? 2 : 0) | (map.LoopY ? 4 : 0) | (map.LoopX && map.LoopY ? 8 : 0);
        return EventAtMapPixel(mx, my, touchForm, copies, true);
    }
    // Before version 340 the zoom is ignored, only the unshifted copy is tested, and erased events
    // can still be hit.
    const int mx = static_cast<int>((int64_t{map.ScrollX / 4} + mouseX + Wp) % Wp);
    const int my = static_cast<int>((int64_t{map.ScrollY / 4} + Hp + mouseY) % Hp);
    return EventAtMapPixel(mx, my, touchForm, 1, false);
}

int PositionValue(int x, int y, bool half, int code) {
    const Game_Map& map = GameMap();
    // Without a map, the codes that look for an event, an autotile or attributes give -1 for
    // "none"; the rest give 0.
    if (!map.HasMap())
        return code == 1 || code == 150 || code == 151 || (code >= 11 && code <= 19) || code == 28 || code == 29 ? -1 : 0;
    const int L = map.MapData.layerCount;
    const int T = mapu::Tile();
    // A tile position is doubled into half tiles and looked at with its
    // neighbours (a few half tiles either way): one whose half-tile form would
    // not fit is taken at the furthest that does, which lies outside every
    // map (a looping map shows some cell of its loop there). The screen
    // codes take their own numbers as they are.
    if (code != 1 && code != 22 && code != 23 && code < 150) {
        constexpr int64_t kFurthestHalf = int64_t{INT32_MAX} - 8;
        // A tile bound is half the half-tile bound: 1073741819, which doubles to 2147483638 and
        // still fits an int.
        const int64_t most = half ? kFurthestHalf : kFurthestHalf / 2;
        x = static_cast<int>(std::clamp<int64_t>(x, -most, most));
        y = static_cast<int>(std::clamp<int64_t>(y, -most, most));
    }
    // hx and hy are always half tiles, for the tile lookups; x and y stay in the caller's unit,
    // and the helpers that take half convert them themselves.
    const int hx = half ? x : zm::WrapMul(x, 2), hy = half ? y : zm::WrapMul(y, 2);
    auto tile = [&](int layer) { return map.GetTileIndex(hx, hy, layer); };
    if (code >= 150) {
        const int Wp = map.GetWidth() * T, Hp = map.GetHeight() * T;
        int mx = 0, my = 0;
        const bool ok = MapPixel(map, x, map.ZoomX, Wp, map.ScrollX, &mx) &&
                        MapPixel(map, y, map.ZoomY, Hp, map.ScrollY, &my);
        // Only the event codes check ok. The coordinate codes return what was worked out, and an
        // axis that was not keeps its 0.
        switch (code) {
        case 150: return ok ? EventAtMapPixel(mx, my, false, 15, true) : -1;
        case 151: return ok ? EventAtMapPixel(mx, my, true, 15, true) : -1;
        case 152: return mx / T;
        case 153: return my / T;
        case 154: return mx / std::max(1, T / 2);
        case 155: return my / std::max(1, T / 2);
        case 161: return mx;
        case 162: return my;
        default: return 0;
        }
    }
    switch (code) {
    case 0: return TerrainValue(map, x, y, half);
    case 1:
        // Here the first match in list order is returned, not the smallest id as in
        // EventAtMapPixel, and only events whose EraseTotalFrames is -1 count.
        for (const auto& up : map.Events) {
            const Game_Event& e = *up;
            if (e.EraseTotalFrames != -1) continue;
            if (half ? (e.X == x && e.Y == y) : (e.X / 2 == x && e.Y / 2 == y)) return e.Id;
        }
        return -1;
    // The sense is turned round: 0 means free and 1 blocked, here and in code 3, which also asks
    // that no event stands there.
    case 2: return TileFree(map, x, y, half) ? 0 : 1;
    case 3:
        if (half) return IsPositionFreeOfEvents(x, y, true) && map.IsTilePassable(x, y) ? 0 : 1;
        return TileFree(map, x, y, false) && IsPositionFreeOfEvents(2 * x, 2 * y, false) ? 0 : 1;
    case 4: {
        int t = tile(L - 1);
        for (int l = L - 2; l >= 0 && t == 0; --l) t = tile(l);
        return interp::ConvertTileIndex(t, -1);
    }
    case 5: case 6: case 7: return interp::ConvertTileIndex(tile(code - 5), -1);
    // Codes 24 and 25 carry codes 5 to 7 on to layers 3 and 4, so they need at least 4 and 5
    // layers; a map with fewer gives 0. Codes 26 to 29 follow the same pattern, with -1 as the
    // answer for attributes.
    case 24: case 25: return L >= code - 20 ? interp::ConvertTileIndex(tile(code - 21), -1) : 0;
    case 8: case 9: case 10: return LayerTag(map, x, y, half, code - 8);
    case 26: case 27: return L >= code - 22 ? LayerTag(map, x, y, half, code - 23) : 0;
    case 11: case 12: case 13: case 14: case 15: case 16: return AutotileValue(map, hx, hy, half, code);
    case 17: case 18: case 19: return Attributes(map, tile(code - 17));
    case 28: case 29: return L >= code - 24 ? Attributes(map, tile(code - 25)) : -1;
    case 20: return OpenSides(map, x, y, half);
    case 21: return map.HasCounterAttribute(hx, hy) ? 1 : 0;
    case 22: return ScreenOfPosition(map, x, half, map.ScrollX, map.ZoomX);
    case 23: return ScreenOfPosition(map, y, half, map.ScrollY, map.ZoomY);
    case 30: return StackSides(map, x, y, hx, hy, half);
    default: return 0;
    }
}

}  // namespace mapvalues
