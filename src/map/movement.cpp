// Passage tests, steps, jumps, turns and pixel moves of characters.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "data/game_state.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"

namespace mapu {
// Without a game state both percentages read as 100.
int DiagonalPercentX() { return gGameState ? gGameState->value129 : 100; }
int DiagonalPercentY() { return gGameState ? gGameState->value130 : 100; }
int Random() { return varenv::Random(0); }
}  // namespace mapu

namespace {
// Directions follow the numeric keypad: 2 down, 4 left, 6 right, 8 up, odd numbers diagonal, with
// y growing downwards. Direction 0 would give 1 here, so callers that use 0 for "no direction"
// must handle it first.
int DirDx(int d) { return d % 3 == 0 ? 1 : ((d + 2) % 3 == 0 ? -1 : 0); }
int DirDy(int d) { return (d >= 1 && d <= 3) ? 1 : ((d >= 7 && d <= 9) ? -1 : 0); }
}  // namespace

void Game_Character::Face(int d) {
    // A fixed direction leaves StopCounter alone too, not just the facing.
    if (DirectionFix) return;
    Direction = static_cast<int16_t>(d);
    StopCounter = 0;
}

// Without eight-direction images a diagonal shows its vertical part, unless the character faces
// straight against the horizontal part; then it turns to that. For down-left (1), a character
// facing 6 turns to 4 and one facing anything else to 2. The result depends on the current
// Direction, so call this before turning.
int Game_Character::DiagonalFacing(int d) const {
    if (EightDirectionChips) return d;
    switch (d) {
    case 1: return Direction == 6 ? 4 : 2;
    case 3: return Direction == 4 ? 6 : 2;
    case 7: return Direction == 6 ? 4 : 8;
    case 9: return Direction == 4 ? 6 : 8;
    default: return d;
    }
}

// Tests one step of StepSize half tiles from (x, y). Direction 0 tests standing at the place
// itself, which is how jumps check their landing. Map edges, tile passage, events and the player
// are checked in that order, and PassThrough skips all but the edges.
bool Game_Character::CanMove(int x, int y, int d) {
    Game_Map& map = GameMap();
    const int w = map.GetWidth(), h = map.GetHeight();
    if (!map.HasMap()) return false;
    const int s = StepSize;
    const int W2 = 2 * w, H2 = 2 * h;
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass repeats the whole test one row higher, for the upper half of a tall
        // character.
        const int yy = pass == 0 ? y : y - 1;
        int nx = x + (d == 0 ? 0 : DirDx(d) * s);
        int ny = yy + (d == 0 ? 0 : DirDy(d) * s);
        if (!map.LoopX) {
            // A character is two half tiles wide, so on a 20-tile map (40 half tiles) the last
            // column allowed is 38.
            if (nx < 0 || nx >= W2 - 1) return false;
        } else {
            nx = WrapMod(nx, W2);
        }
        if (!map.LoopY) {
            // A tall character may have its tested row one half tile above the top edge.
            if (ny < -(Tall ? 1 : 0) || ny >= H2 - 1) return false;
        } else {
            ny = WrapMod(ny, H2);
        }
        if (!PassThrough) {
            // The way must be open on both sides: leaving the old place in direction d and
            // entering the new one from the opposite side. 10 - d gives the opposite, as in 4 and
            // 6 or 1 and 9.
            if (!map.CanPass(x, yy, d, s, Tall) || !map.CanPass(nx, ny, d == 0 ? 0 : 10 - d, s, Tall))
                return false;
            const int nyw = WrapMod(ny, H2), nxw = WrapMod(nx, W2);
            for (const auto& up : map.Events) {
                const Game_Event& e = *up;
                if (&e == this || e.Id == Id) continue;
                const int er = WrapMod(e.Y, H2), ec = WrapMod(e.X, W2);
                // An event is met in the target row, in the row below when it is tall and reaches
                // up, or in the row above when a tall character takes a full step. With half steps
                // the second pass covers that upper row.
                bool rows = er == nyw || (e.Tall && er == WrapMod(ny + 1, H2)) ||
                            (s == 2 && Tall && er == WrapMod(ny - 1, H2));
                if (!rows) continue;
                // Both are two half tiles wide, so columns one apart still overlap: target column
                // 10 meets events at 9, 10 and 11.
                bool cols = ec == WrapMod(nx - 1, W2) || ec == nxw || ec == WrapMod(nx + 1, W2);
                if (!cols || e.PassThrough) continue;
                // Party members walk through events that show nothing; other characters are
                // stopped by them.
                if (!IsPartyMember() || e.ShowsSomething()) return false;
            }
            // Events live in the map's list but the player does not, so the player needs a check
            // of its own. A character that shows nothing is not held up by the player.
            if (!IsPlayer) {
                const Game_Player& p = GamePlayer();
                bool rows = ny == WrapMod(p.Y, H2) || (p.Tall && ny == WrapMod(p.Y - 1, H2));
                const int pc = WrapMod(p.X, W2);
                bool cols = pc == WrapMod(nx + 1, W2) || pc == nxw || pc == WrapMod(nx - 1, W2);
                if (rows && cols && !p.PassThrough && ShowsSomething()) return false;
            }
        }
        // Other sizes and step lengths are settled by one pass.
        if (!(s == 1 && Tall)) break;
    }
    return true;
}

// Tells whether no visible, solid event covers the half tile (x, y). Without a map the place
// counts as free.
bool IsPositionFreeOfEvents(int x, int y, bool lowerRow) {
    Game_Map& map = GameMap();
    if (!map.HasMap()) return true;
    const int W2 = 2 * map.GetWidth(), H2 = 2 * map.GetHeight();
    const int yw = WrapMod(y, H2);
    for (const auto& up : map.Events) {
        const Game_Event& e = *up;
        const int ec = WrapMod(e.X, W2);
        // An event covers its own column and the next, so it is hit when it stands at x or x - 1.
        if (!(ec == WrapMod(x - 1, W2) || ec == WrapMod(x, W2))) continue;
        const int er = WrapMod(e.Y, H2);
        bool hit;
        if (mapu::Version() < 340) {
            hit = e.Tall ? (er == WrapMod(y - 1, H2) || er == yw) : er == yw;
        } else if (e.Tall) {
            hit = er == yw || WrapMod(er + 1, H2) == yw;
        } else if (lowerRow) {
            hit = WrapMod(er + 1, H2) == yw;
        } else {
            // Both rows are compared as whole tiles, the event's rounded up to an even row: an
            // event at row 5 counts as 6 and is hit by y 6 and 7.
            hit = WrapMod((e.Y + 1) / 2 * 2, H2) == (yw / 2) * 2;
        }
        if (hit && !e.PassThrough && e.ShowsSomething()) return false;
    }
    return true;
}

// Followers skip every check. For others the wrapped target must be a valid position, while
// CanMove gets the unwrapped start, since it applies the edge and loop rules itself.
bool Game_Character::CanMoveToValidCell(int x, int y, int d) {
    if (IsFollower) return true;
    Game_Map& map = GameMap();
    if (!map.HasMap()) return false;
    const int tx = WrapMod(x + DirDx(d) * StepSize, 2 * map.GetWidth());
    const int ty = WrapMod(y + DirDy(d) * StepSize, 2 * map.GetHeight());
    return map.IsValidPosition(tx, ty, false) && CanMove(x, y, d);
}

void Game_Character::RecordStepIfPlayer(int d) {
    // The cast relies on IsPlayer being set on Game_Player objects alone.
    if (IsPlayer) static_cast<Game_Player*>(this)->RecordStep(d);
}

// With turnFirst the character turns even if the way is closed; without it, the facing changes
// only when the step succeeds.
bool Game_Character::OrthogonalStep(int d, bool turnFirst) {
    if (turnFirst) Face(d);
    if (!CanMove(X, Y, d)) {
        // Pixel offsets point right and down from the cell, so a blocked step left or up still
        // pulls the character back flush with its cell.
        if (d == 4) PixelX = 0;
        if (d == 8) PixelY = 0;
        return false;
    }
    Face(d);
    // The position is not wrapped on a looping map; the code that compares positions wraps them.
    X += DirDx(d) * StepSize;
    Y += DirDy(d) * StepSize;
    StopCounter = 0;
    RecordStepIfPlayer(d);
    LastMoveDirection = d;
    // After the step, an offset reaching further down or right would stick into the next cell, so
    // it is dropped if that cell is closed. The test needs the new X and Y.
    if (d == 2 && PixelY > 0 && !CanMove(X, Y, 2)) PixelY = 0;
    if (d == 6 && PixelX > 0 && !CanMove(X, Y, 6)) PixelX = 0;
    return true;
}

// Tries the true diagonal first, then, if sliding is allowed, one of its two straight parts. Both
// LastMoveDirection and the recorded step hold the direction really taken.
bool Game_Character::DiagonalStep(int d, bool turnFirst) {
    const int v = DirDy(d) > 0 ? 2 : 8, hz = DirDx(d) > 0 ? 6 : 4;
    const int vy = DirDy(d), hx = DirDx(d), s = StepSize;
    // Worked out once, before any turn: for direction 1 a character facing 6 gets 4, but asking
    // again after that turn would give 2.
    const int F = DiagonalFacing(d);
    if (turnFirst) Face(F);
    // These two checks drop an offset that reaches into a closed cell, so they must run after X
    // and Y have changed.
    auto yCheck = [&] { if (PixelY >= 1 && !CanMove(X, Y, 2)) PixelY = 0; };
    auto xCheck = [&] { if (PixelX >= 1 && !CanMove(X, Y, 6)) PixelX = 0; };
    const bool slide = SlideAlongWalls || SlideThisMove;
    // Both ways round the corner must be open, vertical then horizontal and horizontal then
    // vertical, so a diagonal never cuts past a blocked corner.
    if (CanMove(X, Y, v) && CanMove(X, Y + vy * s, hz) && CanMove(X, Y, hz) && CanMove(X + hx * s, Y, v)) {
        LastMoveDirection = d;
        Face(F);
        X += hx * s;
        Y += vy * s;
        StopCounter = 0;
        RecordStepIfPlayer(d);
        // Only parts of the move going down or right can push an offset into a new cell; direction
        // 7 has neither and needs no check.
        switch (d) {
        case 1: yCheck(); break;
        case 3: xCheck(); yCheck(); break;
        case 9: xCheck(); break;
        default: break;
        }
        return true;
    }
    auto verticalSlide = [&] {
        LastMoveDirection = v;
        Face(F);
        Y += vy * s;
        StopCounter = 0;
        RecordStepIfPlayer(v);
        switch (d) {
        case 1: PixelX = 0; yCheck(); break;
        case 3: yCheck(); break;
        default: PixelX = 0; break;
        }
        return true;
    };
    // When both straight parts are open but the corner is not, the slides alternate: going 3 after
    // a step of 2 slides to 6, and the next slide goes to 2 again.
    if (LastMoveDirection != v && slide && CanMove(X, Y, v)) return verticalSlide();
    if (slide && CanMove(X, Y, hz)) {
        LastMoveDirection = hz;
        Face(F);
        X += hx * s;
        StopCounter = 0;
        RecordStepIfPlayer(hz);
        switch (d) {
        case 1: case 7: PixelY = 0; break;
        case 3: xCheck(); break;
        case 9: PixelY = 0; xCheck(); break;
        default: break;
        }
        return true;
    }
    // Reached when the last move was vertical and the horizontal way is closed, so the vertical
    // slide is repeated after all.
    if (slide && CanMove(X, Y, v)) return verticalSlide();
    return false;
}

// Returns whether the character changed its cell; 5 and values outside 1 to 9 do nothing.
bool Game_Character::MoveDir(int d, bool turnFirst) {
    switch (d) {
    case 2: case 4: case 6: case 8: return OrthogonalStep(d, turnFirst);
    case 1: case 3: case 7: case 9: return DiagonalStep(d, turnFirst);
    default: return false;
    }
}

void Game_Character::MoveRandomStep() {
    // The straight directions come first, so the four-direction case can draw from the front half
    // of the same table.
    static const int k8[8] = {2, 4, 6, 8, 1, 3, 7, 9};
    const int n = mapu::MoveDirections();
    if (n == 8) MoveDir(k8[mapu::Random() % 8], false);
    else if (n == 4) MoveDir(k8[mapu::Random() % 4], false);
}

// Gives the character's position minus the player's in half tiles, so a positive dx means the
// player is to the left. Pixel offsets are not counted.
void Game_Character::DistanceToPlayer(int* outDx, int* outDy) const {
    const Game_Player& p = GamePlayer();
    const Game_Map& map = GameMap();
    int dx = X - p.X, dy = Y - p.Y;
    const int W2 = 2 * map.GetWidth(), H2 = 2 * map.GetHeight();
    if (map.LoopX) {
        // On a looping axis the shorter way round wins: with 40 half tiles, 38 becomes -2. A tie
        // keeps the direct distance.
        if (std::abs(dx - W2) < std::abs(dx)) dx -= W2;
        else if (std::abs(dx + W2) < std::abs(dx)) dx += W2;
    }
    if (map.LoopY) {
        if (std::abs(dy - H2) < std::abs(dy)) dy -= H2;
        else if (std::abs(dy + H2) < std::abs(dy)) dy += H2;
    }
    *outDx = dx;
    *outDy = dy;
}

namespace {
// The approach choice shared by the player-directed and target steps. `step`
// makes one step in a direction (with turnFirst true).
template <class Step>
void ApproachSteps(Game_Character& c, int64_t dx, int64_t dy, Step step) {
    // Distances are the character's minus the target's, so zero or less means the target lies
    // right or down. A setting other than 8 or 4 makes no step.
    const int n = mapu::MoveDirections();
    if (n == 8) {
        // Lets DiagonalStep slide along a wall even if the character does not normally do so.
        c.SlideThisMove = 1;
        if (dx == 0) step(dy <= 0 ? 2 : 8);
        else if (dy != 0) step(dx <= 0 ? (dy <= 0 ? 3 : 9) : (dy <= 0 ? 1 : 7));
        else step(dx > 0 ? 4 : 6);
    } else if (n == 4) {
        int64_t a = std::abs(dx), b = std::abs(dy);
        // Equal distances are settled by a random draw; no number is drawn otherwise, so the
        // random sequence depends on the positions.
        if (a == b) {
            if (mapu::Random() % 2 == 0) ++a;
            else ++b;
        }
        if (a > b) {
            step(dx <= 0 ? 6 : 4);
            // The other axis is tried only if the first step set nothing in motion and there is
            // distance left to cover on it.
            if (!c.IsMoving() && dy != 0) step(dy <= 0 ? 2 : 8);
        } else {
            step(dy <= 0 ? 2 : 8);
            if (!c.IsMoving() && dx != 0) step(dx <= 0 ? 6 : 4);
        }
    }
}
}  // namespace

void Game_Character::MoveTowardPlayerStep() {
    int dx, dy;
    DistanceToPlayer(&dx, &dy);
    if (dx == 0 && dy == 0) return;
    ApproachSteps(*this, dx, dy, [this](int d) { MoveDir(d, true); });
}

void Game_Character::MoveAwayFromPlayer() {
    int dx, dy;
    DistanceToPlayer(&dx, &dy);
    if (dx == 0 && dy == 0) return;
    // Older versions flee in four directions even with the setting at 8.
    if (mapu::MoveDirections() == 8 && mapu::Version() >= 220) {
        SlideThisMove = 1;
        // A diagonal is taken when neither distance exceeds three times the other. With dx -2 and
        // dy -6 the character goes 7; with dy -7 it goes straight up.
        const int ax = std::abs(dx), ay = std::abs(dy);
        if (dx == 0) MoveDir(dy <= 0 ? 8 : 2, true);
        else if (dy != 0 && 3 * ax >= ay && 3 * ay >= ax)
            MoveDir(dx <= 0 ? (dy <= 0 ? 7 : 1) : (dy <= 0 ? 9 : 3), true);
        else if (ax <= ay) MoveDir(dy <= 0 ? 8 : 2, true);
        else MoveDir(dx > 0 ? 6 : 4, true);
        return;
    }
    // Any setting other than 8 also ends up here, unlike the approach, which then stands still.
    int a = std::abs(dx), b = std::abs(dy);
    if (a == b) {
        if (mapu::Random() % 2 == 0) ++a;
        else ++b;
    }
    if (b < a) {
        MoveDir(dx <= 0 ? 4 : 6, true);
        if (!IsMoving() && dy != 0) MoveDir(dy <= 0 ? 8 : 2, true);
    } else {
        MoveDir(dy <= 0 ? 8 : 2, true);
        if (!IsMoving() && dx != 0) MoveDir(dx > 0 ? 6 : 4, true);
    }
}

void Game_Character::MoveForward() {
    if (Direction >= 1 && Direction <= 9 && Direction != 5) MoveDir(Direction, false);
}

// Steps opposite to the facing. DirectionFix is forced on so that the turns inside MoveDir have no
// effect, and its old value is put back afterwards.
void Game_Character::MoveBackward() {
    const uint8_t fix = DirectionFix;
    DirectionFix = 1;
    if (Direction >= 1 && Direction <= 9 && Direction != 5) MoveDir(10 - Direction, false);
    DirectionFix = fix;
}

// Steps towards character a, or towards tile (a, b). True means a step was tried, not that the
// character moved; false means no usable target, the target already reached, or a direction
// setting other than 8 or 4.
bool Game_Character::MoveTowardTarget(bool byCharacter, int a, int b) {
    Game_Map& map = GameMap();
    // In 64 bits: a tile from a variable may lie past the int range in half tiles.
    int64_t tx, ty;
    if (byCharacter) {
        if (a == -1) return false;
        if (a >= 0 && map.Events.empty()) return false;
        const Game_Character* t = FindMapCharacter(a);
        if (!t) return false;
        // A target whose offset is at least half of a half tile counts as one cell further: with
        // 32-pixel tiles, from 8 pixels on.
        const int q = mapu::Tile() / 4;
        tx = int64_t{t->X} + (t->PixelX >= q ? 1 : 0);
        ty = int64_t{t->Y} + (t->PixelY >= q ? 1 : 0);
    } else {
        tx = 2 * int64_t{a};
        ty = 2 * int64_t{b};
    }
    int64_t dx = X - tx, dy = Y - ty;
    const int W2 = 2 * map.GetWidth(), H2 = 2 * map.GetHeight();
    if (map.LoopX) {
        if (std::abs(dx - W2) < std::abs(dx)) dx -= W2;
        else if (std::abs(dx + W2) < std::abs(dx)) dx += W2;
    }
    if (map.LoopY) {
        if (std::abs(dy - H2) < std::abs(dy)) dy -= H2;
        else if (std::abs(dy + H2) < std::abs(dy)) dy += H2;
    }
    if (dx == 0 && dy == 0) return false;
    // From this version on, the offset is dropped on each axis that still has distance to cover.
    if (mapu::Version() >= 358) {
        if (dx != 0) PixelX = 0;
        if (dy != 0) PixelY = 0;
    }
    const int n = mapu::MoveDirections();
    if (n != 8 && n != 4) return false;
    const bool touch = IsPlayer && mapu::Version() >= 340;
    auto step = [&](int d) {
        // The player's blocked steps touch events in the cell ahead. This comes before MoveDir,
        // which may change X and Y, for instance by sliding.
        if (touch && !CanMoveToValidCell(X, Y, d)) {
            const int ddx = d % 3 == 0 ? 1 : ((d + 2) % 3 == 0 ? -1 : 0);
            const int ddy = d <= 3 ? 1 : (d >= 7 ? -1 : 0);
            static_cast<Game_Player*>(this)->TouchEventsAt(X + ddx * StepSize, Y + ddy * StepSize, 0);
        }
        MoveDir(d, true);
    };
    ApproachSteps(*this, dx, dy, step);
    return true;
}

// The distance counts steps, so its length on the map depends on StepSize.
bool Game_Character::JumpBySteps(int64_t dx, int64_t dy) { return JumpByHalfTiles(dx * StepSize, dy * StepSize); }

namespace {
// Where a jump from `from` by `by` half tiles lands on one axis. The distance
// may be any a variable gives (2^32 half tiles and more): a place whose drawn
// position would not fit an int lands, on an axis that loops, where it wraps
// to on the map; on one that does not, it is held at the furthest such place,
// off the map, where no jump goes.
int64_t JumpLanding(int from, int64_t by, bool loops, int size) {
    // With 32-pixel tiles this is 16777215 half tiles. A landing within it is returned as it is,
    // not wrapped.
    const int64_t most = INT32_MAX / (4 * int64_t{mapu::Tile()});
    const int64_t to = int64_t{from} + by;
    if (to >= -most && to <= most) return to;
    // Adding size before the second modulo brings negative places onto the map: -3 on 40 half
    // tiles becomes 37.
    if (loops && size > 0) return (to % size + size) % size;
    return std::clamp(to, -most, most);
}
}  // namespace

// A jump on the spot skips the turn and the landing test, so it always succeeds.
bool Game_Character::JumpByHalfTiles(int64_t dx, int64_t dy) {
    if (dx != 0 || dy != 0) {
        // The vertical direction wins a tie. The turn stays even if the landing is then refused.
        if (std::abs(dy) >= std::abs(dx)) Face(dy < 0 ? 8 : 2);
        else Face(dx < 0 ? 4 : 6);
        const Game_Map& map = GameMap();
        // The distances are taken again from the landing places, so the arc below matches the jump
        // really made.
        dx = JumpLanding(X, dx, map.LoopX != 0, 2 * map.GetWidth()) - X;
        dy = JumpLanding(Y, dy, map.LoopY != 0, 2 * map.GetHeight()) - Y;
        // Direction 0 tests the landing alone; whatever lies between is jumped over.
        if (!CanMove(static_cast<int>(X + dx), static_cast<int>(Y + dy), 0)) return false;
    }
    if (WalkAnimation || StepAnimation) Pattern = StopPattern;
    AnimationClock = 0;
    DirectionBeforeEvent = 0;
    X = static_cast<int32_t>(X + dx);
    Y = static_cast<int32_t>(Y + dy);
    StopCounter = 0;
    // The arc's frames, held where twice them fits an int (a jump that long is
    // drawn far off the screen either way).
    const int64_t n = static_cast<int64_t>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    // Longer jumps get more frames and a higher MoveSpeed fewer. A jump of 3 by 4 half tiles has
    // length 5; at MoveSpeed 4 that gives 8 here and 16 frames in all.
    const int g = static_cast<int>(std::clamp<int64_t>((n - MoveSpeed + 15) / 2, -(1 << 29), 1 << 29));
    JumpPeak = g;
    JumpFramesLeft = 2 * g;
    return true;
}

// Turns clockwise as seen on the screen, by an eighth with eight-direction images and otherwise by
// a quarter. From facing down that is 1 or 4. In the four-direction case a diagonal facing stays
// as it is.
void Game_Character::TurnRight() {
    if (EightDirectionChips) {
        static const int next[10] = {4, 4, 1, 2, 7, 5, 3, 8, 9, 6};
        if (Direction >= 1 && Direction <= 9 && Direction != 5) Face(next[Direction]);
    } else {
        switch (Direction) {
        case 2: Face(4); break;
        case 4: Face(8); break;
        case 8: Face(6); break;
        case 6: Face(2); break;
        default: break;
        }
    }
}

void Game_Character::TurnLeft() {
    if (EightDirectionChips) {
        // The reverse of the table in TurnRight. Entries 0 and 5 are never read, because of the
        // test below.
        static const int next[10] = {2, 2, 3, 6, 1, 5, 9, 4, 7, 8};
        if (Direction >= 1 && Direction <= 9 && Direction != 5) Face(next[Direction]);
    } else {
        switch (Direction) {
        case 2: Face(6); break;
        case 6: Face(8); break;
        case 8: Face(4); break;
        case 4: Face(2); break;
        default: break;
        }
    }
}

void Game_Character::TurnRandom() {
    const int n = mapu::MoveDirections();
    if (n == 8) {
        static const int k[8] = {8, 6, 4, 2, 1, 3, 7, 9};
        const int r = mapu::Random() % 8;
        // The last four entries are diagonals and go through DiagonalFacing, so four-direction
        // images still get a straight facing.
        Face(r < 4 ? k[r] : DiagonalFacing(k[r]));
    } else if (n == 4) {
        static const int k[4] = {8, 6, 4, 2};
        Face(k[mapu::Random() % 4]);
    }
}

namespace {
// Unlike DistanceToPlayer, this counts the player's pixel offset: a quarter tile or more puts the
// player one half tile further on.
void TurnDistances(const Game_Character& c, int* outDx, int* outDy) {
    const Game_Player& p = GamePlayer();
    const Game_Map& map = GameMap();
    const int q = mapu::Tile() / 4;
    int dx = c.X - p.X - (p.PixelX >= q ? 1 : 0);
    int dy = c.Y - p.Y - (p.PixelY >= q ? 1 : 0);
    const int W2 = 2 * map.GetWidth(), H2 = 2 * map.GetHeight();
    if (map.LoopX) {
        const int base = std::abs(c.X - p.X);
        // The way round replaces the direct one only when strictly shorter: on 40 half tiles, a
        // character at 39 and a player at 1 are -2 apart, not 38.
        if (std::abs(c.X - W2 - p.X) < base) dx = c.X - W2 - p.X;
        else if (std::abs(c.X + W2 - p.X) < base) dx = c.X + W2 - p.X;
    }
    if (map.LoopY) {
        const int base = std::abs(c.Y - p.Y);
        if (std::abs(c.Y - H2 - p.Y) < base) dy = c.Y - H2 - p.Y;
        else if (std::abs(c.Y + H2 - p.Y) < base) dy = c.Y + H2 - p.Y;
    }
    *outDx = dx;
    *outDy = dy;
}
}  // namespace

void Game_Character::TurnTowardPlayer() {
    int dx, dy;
    TurnDistances(*this, &dx, &dy);
    if (dx == 0 && dy == 0) return;
    const int ax = std::abs(dx), ay = std::abs(dy);
    const bool e8 = EightDirectionChips;
    // Within a ratio of three to one the player counts as diagonal. Four-direction images then
    // follow the same rule as DiagonalFacing.
    if (ax > 0 && ay > 0 && 3 * ax >= ay && 3 * ay >= ax) {
        if (dx <= 0 && dy <= 0) Face(e8 ? 3 : (Direction == 4 ? 6 : 2));
        else if (dx <= 0) Face(e8 ? 9 : (Direction == 4 ? 6 : 8));
        else if (dy <= 0) Face(e8 ? 1 : (Direction == 6 ? 4 : 2));
        else Face(e8 ? 7 : (Direction == 6 ? 4 : 8));
    } else if (ay < ax) {
        Face(dx <= 0 ? 6 : 4);
    } else {
        // Equal distances were caught by the diagonal case, so here the vertical distance is the
        // larger one.
        Face(dy > 0 ? 8 : 2);
    }
}

void Game_Character::TurnAwayFromPlayer() {
    int dx, dy;
    TurnDistances(*this, &dx, &dy);
    const int ax = std::abs(dx), ay = std::abs(dy);
    const bool e8 = EightDirectionChips;
    // Diagonal flight needs the eight-direction setting and version 220, conditions that
    // TurnTowardPlayer does not have.
    if (mapu::MoveDirections() == 8 && mapu::Version() >= 220 && ax > 0 && ay > 0 && 3 * ax >= ay &&
        3 * ay >= ax) {
        if (dx <= 0 && dy > 0) Face(e8 ? 1 : (Direction == 6 ? 4 : 2));
        else if (dx <= 0) Face(e8 ? 7 : (Direction == 6 ? 4 : 8));
        else if (dy > 0) Face(e8 ? 3 : (Direction == 4 ? 6 : 2));
        else Face(e8 ? 9 : (Direction == 4 ? 6 : 8));
        return;
    }
    if (dx == 0 && dy == 0) return;
    // Without the diagonal case, equal distances turn the character vertically.
    if (ay < ax) Face(dx <= 0 ? 4 : 6);
    else Face(dy > 0 ? 2 : 8);
}

void Game_Character::FaceMovement(int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    // The angle runs clockwise from straight up, in tenths of a degree. Adding 225 centres the
    // 45-degree sectors on the directions: a move right gives 900, then 1125, and so sector 2.
    const double a = std::atan2(static_cast<double>(dx), static_cast<double>(-dy));
    const int c = (static_cast<int>(a / 3.1415926535 * 1800 + 3600) % 3600) + 225;
    const int sector = c / 450;
    if (EightDirectionChips) {
        // Angles just short of a full turn fall into sector 8, so up appears at both ends of the
        // table.
        static const int k[9] = {8, 9, 6, 3, 2, 1, 4, 7, 8};
        Face(k[std::clamp(sector, 0, 8)]);
    } else if (mapu::Version() >= 331) {
        // Left and right take one sector each, so diagonal movement shows up or down. Versions
        // before 331 do not turn here with four-direction images.
        if (sector == 2) Face(6);
        else if (sector >= 3 && sector <= 5) Face(2);
        else if (sector == 6) Face(4);
        else Face(8);
    }
}

namespace {
// One axis of a pixel move by d pixels (horizontal: X, PixelX, DrawnX;
// otherwise the Y fields). The offset grows within the half tile and carries
// into the next cell at `half` pixels. A closed way ends the move: backwards
// the offset runs down to 0 at most, forwards it drops to 0. With an offset
// across the move, the cell the offset reaches into must be open to the side
// as well.
void PixelMoveAlong(Game_Character& c, bool horizontal, int d, int half) {
    // References let one body serve both axes, and CanMove sees each carried cell at once. The
    // drawn position is in quarter pixels, hence the factor 4. The caller must have set StepSize
    // to 1, so that the tests look one half tile ahead.
    int32_t& cell = horizontal ? c.X : c.Y;
    int32_t& pixel = horizontal ? c.PixelX : c.PixelY;
    int32_t& drawn = horizontal ? c.DrawnX : c.DrawnY;
    const int32_t across = horizontal ? c.PixelY : c.PixelX;
    // The way is fixed at the start: the remainder changes sign after a carry.
    const bool back = d < 0;
    const int step = back ? -1 : 1;
    const int way = horizontal ? (back ? 4 : 6) : (back ? 8 : 2);
    // An offset across the move is positive and so reaches down or right.
    const int side = horizontal ? 2 : 6;
    for (;;) {
        const bool closed = !c.CanMove(c.X, c.Y, way) ||
                            (across > 0 && !(horizontal ? c.CanMove(c.X + step, c.Y, side)
                                                        : c.CanMove(c.X, c.Y + step, side)));
        if (closed) {
            if (back) {
                // Moving back 5 pixels from an offset of 3 against a closed cell stops after 3.
                const int mv = std::max(d, -pixel);
                pixel += mv;
                drawn += 4 * mv;
            } else {
                drawn -= 4 * pixel;
                pixel = 0;
            }
            return;
        }
        if (back ? pixel + d >= 0 : pixel + d < half) {
            pixel += d;
            drawn += 4 * d;
            return;
        }
        // With half at 16, an offset of 12 and a move of 6 give the next cell and a remainder of
        // -10, so the offset ends at 2. If that cell proves closed ahead, the next round drops the
        // offset to 0.
        cell += step;
        c.PixelCellChanged = 1;
        drawn += 4 * half * step;
        d -= half * step;
    }
}
}  // namespace

// PixelDirX and PixelDirY sum the movement asked for, PixelDeltaX and PixelDeltaY what was really
// covered. The horizontal part is finished first, so the vertical part tests from the new column
// and offset.
void Game_Character::MoveByPixels(int dx, int dy) {
    PixelDirX += dx;
    PixelDirY += dy;
    const int savedStep = StepSize;
    // Pixel moves go by half tiles whatever the character's own step length; the old value returns
    // before the camera part.
    StepSize = 1;
    const int half = mapu::Tile() / 2;
    const int oldDX = DrawnX, oldDY = DrawnY;
    if (dx != 0) {
        PixelMovePending = 1;
        PixelMoveAlong(*this, true, dx, half);
    }
    if (dy != 0) {
        PixelMovePending = 1;
        PixelMoveAlong(*this, false, dy, half);
    }
    StepSize = savedStep;
    PixelDeltaX += (DrawnX - oldDX) / 4;
    PixelDeltaY += (DrawnY - oldDY) / 4;
    if (IsPlayer) {
        Game_Map& map = GameMap();
        const MapCameraSettings& cam = MapCamera();
        const int T = mapu::Tile();
        if (!(cam.lockBits & 1)) {
            // The player's distance from the left edge of the view, in pixels. Across the seam of
            // a looping map it turns negative and is wrapped.
            int e = DrawnX / 4 - map.ScrollX / 4;
            if (map.LoopX && map.GetWidth() > 0)
                if (e < 0) e = WrapMod(e, map.GetWidth() * T);
            // The centred position in quarter pixels: a view of 320 with 32-pixel tiles and no
            // offset gives 576, or 144 pixels.
            const int L = (mapu::ViewW() + 2 * cam.offsetX - T) * 2;
            // The view follows only when the player moves away from the centre on that side, and
            // by exactly the distance moved.
            const int moved = DrawnX - oldDX;
            if (moved < 0 && 4 * e < L) map.ScrollLeft(-moved);
            else if (moved > 0 && 4 * e > L) map.ScrollRight(moved);
        }
        // The second lock bit holds the vertical scroll, by the same rules as above.
        if (!(cam.lockBits & 2)) {
            int e = DrawnY / 4 - map.ScrollY / 4;
            if (map.LoopY && map.GetHeight() > 0)
                if (e < 0) e = WrapMod(e, map.GetHeight() * T);
            const int L = (mapu::ViewH() + 2 * cam.offsetY - T) * 2;
            const int moved = DrawnY - oldDY;
            if (moved < 0 && 4 * e < L) map.ScrollUp(-moved);
            else if (moved > 0 && 4 * e > L) map.ScrollDown(moved);
        }
    }
}
