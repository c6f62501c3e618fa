/*
 * Keeps a map figure's drawn position, animation and graphics in step with its logical state.
 * Positions are half tiles and drawn positions and the map scroll are quarter pixels, so a figure
 * rests where DrawnX equals X * T * 2 + 4 * PixelX, T being the tile size in pixels. Other code
 * sets the position, Update then moves the drawn position towards it frame by frame, and the
 * screen getters turn the result into pixels. MoveTo and PlaceOnField set both at once, so nothing
 * glides. The animation table, the pending error location and the camera settings are shared by
 * all characters.
 */
#include "map/character.h"

#include <algorithm>
#include <cstdlib>

#include "base/errors.h"
#include "base/format.h"
#include "base/intmath.h"
#include "catalogue/catalogue.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/variables_env.h"
#include "map/character_sprite.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"

namespace {
std::array<int, 7> gAnimationTable{0, 6, 10, 16, 24, 60, 84};
bool gAnimationTableAdjusted = false;
MoveToRequester gRequester;
MapCameraSettings gCamera;

// The flag matters because the scaling is not repeatable: a second pass would shrink the values
// again. With five patterns 6, 10, 16, 24 become 3, 5, 8, 12, then 60 becomes 40 and 84 becomes
// 63. Only Update calls this, so AnimationFrames gives the unscaled values before the first
// Update.
void AdjustAnimationTableOnce() {
    if (gAnimationTableAdjusted) return;
    gAnimationTableAdjusted = true;
    if (GameDat().Byte(7) == 5) {
        for (int i = 1; i <= 4; ++i) gAnimationTable[i] /= 2;
        gAnimationTable[5] = gAnimationTable[5] * 2 / 3;
        gAnimationTable[6] = gAnimationTable[6] * 3 / 4;
    }
}

// Division by 4 rounding up, for negative values too.
int64_t CeilDiv4(int64_t v) { return v >= 0 ? (v + 3) / 4 : -((-v) / 4); }
}  // namespace

MoveToRequester& MoveToRequesterLocation() { return gRequester; }
MapCameraSettings& MapCamera() {
    // The offsets (values 131 and 132), the player's shadow number (36) and
    // the follower spacing (37) are the game state's, so a script's write or a
    // loaded save takes effect at once.
    if (gGameState) {
        // Each call overwrites these four fields, so a value written to them through the returned
        // reference does not last while a game state exists. lockBits and followingOn are left
        // alone.
        gCamera.offsetX = gGameState->value131;
        gCamera.offsetY = gGameState->value132;
        gCamera.playerShadow = gGameState->playerOption;
        gCamera.followerSpacing = gGameState->value37;
    }
    return gCamera;
}

// Table and flag go back together: clearing the flag alone would make the next Update scale values
// that are already scaled.
void ResetCharacterTables() {
    gAnimationTable = {0, 6, 10, 16, 24, 60, 84};
    gAnimationTableAdjusted = false;
    gRequester = MoveToRequester();
    gCamera = MapCameraSettings();
}

// The speeds lie interleaved as 16-bit values: the party uses indices 1, 3 up to 13, events 2, 4
// up to 14. An entry of zero or less falls back to a power of two, so speed 3 gives 8 quarter
// pixels and the result is at least 1.
int CharacterSpeed(int moveSpeed, bool party) {
    const int s = std::clamp(moveSpeed, 0, 6);
    const int v = GameDat().Int16(party ? 2 * s + 1 : 2 * s + 2);
    return v > 0 ? v : (1 << s);
}

// A position at this limit gives a drawn position of about a quarter of INT32_MAX, which leaves
// room for the pixel offset and the scroll. With 16-pixel tiles the limit is 16777215.
int32_t Game_Character::PositionLimit() { return INT32_MAX / (8 * std::max(mapu::Tile(), 1)); }

int AnimationFrames(int animationSpeed) { return gAnimationTable[std::clamp(animationSpeed, 0, 6)]; }

Game_Character::Game_Character() {
    // A new character shows nothing yet: that is no graphic change to reload for.
    const int changed = CharacterGraphicsChanged;
    SetGraphic("");
    CharacterGraphicsChanged = changed;
    ExtraBytes.assign(1, 0);
    ApplyGameSettings();
    // Below version 340 SetGraphic leaves an empty name under layer 0; a new character starts with
    // no layer entries.
    LayerGraphics.clear();
    LayerReload.clear();
}

// The resting pattern is the middle one, 2 of 0..4 or 1 of 0..2. The current pattern is reset as
// well, so a call in mid-walk returns the figure to its rest pose.
void Game_Character::ApplyGameSettings() {
    Tall = GameDat().Byte(9) == 1 ? 1 : 0;
    StepSize = GameDat().Byte(8) == 1 ? 2 : 1;
    EightDirectionChips = GameDat().Byte(1) == 8 ? 1 : 0;
    if (GameDat().Byte(7) == 5) {
        BasePattern = 2;
        StopPattern = 2;
        Pattern = 2;
    } else {
        BasePattern = 1;
        StopPattern = 1;
        Pattern = 1;
    }
}

// More than a query: it also stores the result in Moving, which Update copies into the movement
// history. The pixel offset counts four times because it is in whole pixels: with X 3, PixelX 1
// and 16-pixel tiles the rest position is 100.
bool Game_Character::IsMoving() {
    const int T = mapu::Tile();
    const bool rest = DrawnX - 4 * PixelX == X * T * 2 && DrawnY - 4 * PixelY == Y * T * 2;
    Moving = rest ? 0 : 1;
    return !rest;
}

// Each axis moves at full speed once the other has arrived, and at a percentage of it while both
// are under way: 8 quarter pixels at 75 percent are 6. The tests run in sequence on updated
// values, so an axis that arrives in one test gives the next its full speed in the same frame. The
// min and max stop at the target, and the lower bound of 1 keeps a small percentage from stalling
// the glide.
void Game_Character::GlideStep(int m) {
    const int T = mapu::Tile();
    const int v = CharacterSpeed(MoveSpeed, IsPartyMember());
    const int d = v * m;
    const int tx = X * T * 2 + 4 * PixelX, ty = Y * T * 2 + 4 * PixelY;
    const int px = mapu::DiagonalPercentX(), py = mapu::DiagonalPercentY();
    auto diag = [&](int p) { return std::max(1, static_cast<int>(static_cast<int64_t>(d) * p / 100)); };
    if (DrawnY < ty) DrawnY = DrawnX == tx ? std::min(DrawnY + d, ty) : std::min(DrawnY + diag(py), ty);
    if (tx < DrawnX) DrawnX = DrawnY == ty ? std::max(DrawnX - d, tx) : std::max(DrawnX - diag(px), tx);
    if (DrawnX < tx) DrawnX = DrawnY == ty ? std::min(DrawnX + d, tx) : std::min(DrawnX + diag(px), tx);
    if (ty < DrawnY) DrawnY = DrawnX == tx ? std::max(DrawnY - d, ty) : std::max(DrawnY - diag(py), ty);
    if (X * T * 2 < DrawnX - 4 * PixelX && Y * T * 2 == DrawnY - 4 * PixelY) SlideThisMove = 0;
    // The frame of arrival already counts as standing. On the way, version 335 and later restart
    // the count, while earlier versions keep it.
    if (DrawnX == tx && DrawnY == ty) StopCounter += m;
    else if (mapu::Version() >= 335) StopCounter = 0;
    if (WalkAnimation) AnimationClock += m;
    else if (StepAnimation) AnimationClock += 0.75 * m;
}

// In animation mode 0 walking alone does not drive the clock here; it runs on only until Update
// has put the pattern back to StopPattern, unless step animation keeps it going.
void Game_Character::StandingStep(int m) {
    if (AnimationMode == 1 && WalkAnimation) AnimationClock += m;
    else if (StepAnimation) AnimationClock += 0.75 * m;
    else if (Pattern != StopPattern) AnimationClock += m;
    StopCounter += m;
}

void Game_Character::Update() {
    AdjustAnimationTableOnce();
    const int m = mapu::FM();
    const int T = mapu::Tile();
    // 1. Jump or glide.
    if (JumpFramesLeft >= 1) {
        // Each frame covers an equal share of what remains, and the last lands exactly on the
        // target. From 0 to 100 with four frames left and m 1, the drawn position goes 25, 50, 75,
        // 100.
        JumpFramesLeft = std::max(0, JumpFramesLeft - m);
        const int d = JumpFramesLeft;
        DrawnX = static_cast<int>((static_cast<int64_t>(DrawnX) * d + (X * T + 2 * PixelX) * 2) / (d + 1));
        DrawnY = static_cast<int>((static_cast<int64_t>(DrawnY) * d + (Y * T + 2 * PixelY) * 2) / (d + 1));
    } else if (IsMoving() || PixelMovePending) {
        GlideStep(m);
    } else {
        StandingStep(m);
    }
    // 2. Flash.
    if (FlashFramesLeft > 0) --FlashFramesLeft;
    // 3. Colour cycle.
    if (CycleLength > 0) {
        // Mode 0 counts through twice the length, mode 1 through the length once; in other modes
        // the counter stands still.
        if (CycleMode == 0) CycleCounter = (CycleCounter + 1) % (2 * CycleLength);
        else if (CycleMode == 1) CycleCounter = (CycleCounter + 1) % CycleLength;
    }
    // 4. Shake.
    if (ShakeCount < 1) {
        OffsetX = OffsetY = 0;
    } else {
        // The counter runs down from 2h, and the offset climbs from 0 to the amplitude at h and
        // falls back. With amplitude 8 and h 4 it goes 0, 2, 4, 6, 8, 6, 4, 2. The parity of
        // ShakeCount gives the side, so successive swings alternate.
        const int c = ShakeCounter, h = std::max(1, ShakeHalfPeriod);
        // The counter times the amplitude can pass 32 bits on a long shake.
        const int64_t ax = ShakeAmplitudeX, ay = ShakeAmplitudeY;
        int a, b;
        if (c < h) {
            a = static_cast<int>(c * ax / h);
            b = static_cast<int>(c * ay / h);
        } else {
            a = static_cast<int>(ax - (c - h) * ax / h);
            b = static_cast<int>(ay - (c - h) * ay / h);
        }
        const int s = (ShakeCount & 1) ? 1 : -1;
        OffsetX = s * a;
        OffsetY = s * b;
        if (--ShakeCounter <= 0) {
            // A count of 100000 or more never runs out: 100000 goes to 100001 and back, which
            // still alternates the side. Smaller counts fall to 0 and end the shake.
            if (ShakeCount % 2 == 0 && ShakeCount >= 100000) ++ShakeCount;
            else --ShakeCount;
            ShakeCounter = 2 * h;
        }
    }
    // 5. Fade.
    if (FadeFramesLeft > 0) --FadeFramesLeft;
    // 6. Pattern.
    if (AnimationClock > AnimationFrames(AnimationSpeed)) {
        // A figure returns to its rest pattern only after standing longer than the hold left by
        // pixel moves, so the short stops between them do not break the walk.
        if (StepAnimation == 0 && StopCounter > PixelMoveHold + m && AnimationMode == 0) {
            Pattern = StopPattern;
            AnimationStep = 0;
        } else {
            const int p = GameDat().Byte(7) == 5 ? 5 : 3;
            const int b = BasePattern;
            // With this setting the patterns run round in one direction: for three patterns and
            // base 1 they go 1, 2, 0.
            if (GameDat().Byte(34) != 0) {
                AnimationStep = static_cast<int16_t>((AnimationStep + 1) % p);
                Pattern = static_cast<int16_t>((b + AnimationStep) % p);
            } else if (p == 3) {
                // Back and forth over four steps: with base 1 the patterns are 1, 2, 1, 0.
                AnimationStep = static_cast<int16_t>((AnimationStep + 1) % 4);
                Pattern = static_cast<int16_t>(AnimationStep <= 1 ? b + AnimationStep : b - AnimationStep + 2);
            } else {
                // Back and forth over eight steps: with base 2 the patterns are 2, 3, 4, 3, 2, 1,
                // 0, 1.
                AnimationStep = static_cast<int16_t>((AnimationStep + 1) % 8);
                const int st = AnimationStep;
                Pattern = static_cast<int16_t>(st <= 4 ? b + 2 - std::abs(2 - st) : b - 2 + std::abs(6 - st));
            }
        }
        // Any excess is dropped. As the test above is strict, a table value of 6 at one unit per
        // frame changes the pattern every seventh frame.
        AnimationClock = 0;
    }
    // 7. Route wait, forced routes of characters other than the player.
    if (RouteWait > 0) RouteWait -= m;
    else if (!IsPlayer && ForcedRouteRunning) RunMoveRoute();
    // 8. History.
    MovingTwoFramesAgo = MovingLastFrame;
    // The older value is copied first, or both would hold the current frame. The pixel deltas
    // below follow the same order.
    MovingLastFrame = Moving;
    PixelDeltaXBefore = PixelDeltaXLast;
    PixelDeltaYBefore = PixelDeltaYLast;
    PixelDeltaXLast = PixelDeltaX;
    PixelDeltaYLast = PixelDeltaY;
    // 9. Walk animation hold after pixel moves.
    if (mapu::Version() >= 331) {
        // Counting down comes before the restart, so a frame with a pixel move leaves the full
        // hold of 4.
        PixelMoveHold = std::max(0, PixelMoveHold - 1);
        if (PixelDeltaX != 0 || PixelDeltaY != 0) PixelMoveHold = 4;
    }
}

// Only positions past the right or bottom edge are reported and clamped; negative ones wrap round
// without a message. On a map 20 tiles wide, tile -1 wraps to 39, becomes half tile 78 and ends at
// 38, the last column.
void Game_Character::MoveTo(int x, int y, int unit) {
    Game_Map& map = GameMap();
    const int w = map.GetWidth(), h = map.GetHeight();
    const int T = mapu::Tile();
    unit = unit ? 1 : 0;
    if (map.MapId >= 0 && w >= 1 && h >= 1) {
        if (x / (unit + 1) >= w || y / (unit + 1) >= h) {
            const int savedEvent = ErrorLocationMapEvent, savedCommon = ErrorLocationCommonEvent,
                      savedLine = ErrorLocationLine;
            MoveToRequester& r = gRequester;
            // The error location is swapped for the box only, so that it names the command that
            // asked for the placement, and is put back afterwards.
            if (r.set) {
                ErrorLocationMapEvent = r.mapEvent;
                ErrorLocationCommonEvent = r.commonEvent;
                ErrorLocationLine = r.line;
            }
            ShowErrorBox(true,
                         TranslateFormat("エラー：キャラクター%dをマップ外[X%d Y%d](Map%d)に場所移動させようとしました",
                                         {Id, x, y, map.MapId}),
                         TranslateFormat("強制的にマップ内におさめます、このマップ最大位置は[%d,%d]です",
                                         {w - 1, h - 1}),
                         EventLocationText(true));
            ErrorLocationMapEvent = savedEvent;
            ErrorLocationCommonEvent = savedCommon;
            ErrorLocationLine = savedLine;
            // To the farthest place the box names, its last tile, in either
            // unit (w - 1 half tiles would be the map's middle).
            if (x / (unit + 1) >= w) x = (w - 1) * (unit + 1);
            if (y / (unit + 1) >= h) y = (h - 1) * (unit + 1);
        }
        X = WrapMod(x, 2 * w) * (2 - unit);
        Y = WrapMod(y, 2 * h) * (2 - unit);
        // A wrapped value of 2w..4w-1 (tile units) lies outside; keep it on the map.
        if (X >= 2 * w) X = WrapMod(X, 2 * w);
        if (Y >= 2 * h) Y = WrapMod(Y, 2 * h);
    } else {
        // No map: keep the position as given.
        X = zm::ClampToInt(int64_t{x} * (2 - unit));
        Y = zm::ClampToInt(int64_t{y} * (2 - unit));
    }
    // Consumed even when nothing was reported, so a later move cannot be blamed on this command.
    gRequester.set = false;
    PixelX = PixelY = 0;
    DirectionBeforeEvent = 0;
    DrawnX = zm::ClampToInt(int64_t{X} * T * 2);
    DrawnY = zm::ClampToInt(int64_t{Y} * T * 2);
}

void Game_Character::PlaceOnField(bool alongX, int value) {
    const int T = mapu::Tile();
    // Only the written axis: its pixel offset goes and the drawn position
    // stands on the field; a step or a pixel offset on the other axis stays.
    int& field = alongX ? X : Y;
    field = value;
    (alongX ? PixelX : PixelY) = 0;
    (alongX ? DrawnX : DrawnY) = zm::ClampToInt(int64_t{field} * T * 2);
    // A path planned from the old place leads nowhere from here.
    ClearPathTarget();
}

int Game_Character::GetScreenX(bool wrap) const {
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int V = mapu::ViewW();
    // A drawn position far off the map and the scroll may be 32 bits apart.
    int x = zm::ClampToInt(CeilDiv4(int64_t{DrawnX} - map.ScrollX) + T / 2);
    const int wT = map.GetWidth() * T;
    if (map.LoopX && wT > 0) {
        if (wrap)
            if (x < 0) x = WrapMod(x, wT);  // a loaded position may lie millions of maps off
        // Positions past half of the map's unseen part are drawn left of the view. With a view of
        // 320 and a map of 640 pixels the limit is 480, so 600 becomes -40 and a wide figure can
        // enter across the left seam.
        if (x > V + std::max(0, (wT - V) / 2)) x -= wT;
    }
    return zm::ClampToInt(int64_t{x} + OffsetX);
}

int Game_Character::GetScreenY(bool wrap, int* topBound) const {
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    // The arc squares the jump's frames: in 64 bits, each held to 2^30 (a
    // jump that long on a looping map is drawn far off the screen either way).
    constexpr int64_t kArcFrames = int64_t{1} << 30;
    // The arc is a parabola over the frames left, negative meaning upwards. With a peak of 10 and
    // 16-pixel tiles it is 0 at 20 frames left, -30 pixels at 10 and back near 0 at the end.
    const int64_t j = std::min<int64_t>(std::abs(int64_t{JumpPeak}), kArcFrames);
    const int64_t k = std::min<int64_t>(std::abs(int64_t{JumpFramesLeft} - JumpPeak), kArcFrames);
    const int div = std::max(1, 160 / T);
    const int64_t arc = JumpFramesLeft > 0 ? (k * k - j * j) * 3 / div : 0;
    int y = zm::ClampToInt(arc + CeilDiv4(int64_t{DrawnY} - map.ScrollY) - Height + T);
    const int t = 0;
    const int hT = map.GetHeight() * T;
    if (map.LoopY && hT > 0) {
        if (wrap)
            if (y < t) y = WrapMod(y, hT);
        // The value is the figure's lower edge, so 0 means wholly above the view and is moved to
        // the bottom of the map.
        if (y > hT) y -= hT;
        if (y <= t) y += hT;
    }
    if (topBound) *topBound = t;
    return zm::ClampToInt(int64_t{y} + OffsetY);
}

// The ground line under the figure: jump arc and Height are left out, so it stays put while the
// figure is in the air, but the shake offset is included.
int Game_Character::GetBaseScreenY() const {
    const Game_Map& map = GameMap();
    const int T = mapu::Tile();
    int y = zm::ClampToInt(T + CeilDiv4(int64_t{DrawnY} - map.ScrollY));
    const int t = 0;
    const int hT = map.GetHeight() * T;
    if (map.LoopY && hT > 0) {
        if (y < t) y = WrapMod(y, hT);
        if (y > hT - map.ScrollY / 4) y -= hT;
        if (y <= t) y += hT;
        if (y > hT) y -= hT;
    }
    return y + OffsetY;
}

// Moves the position in place by a whole map size, 2 * w or 2 * h half tiles. False means nothing
// was changed; mode 0 returns true without a change.
bool ShiftPositionForLoop(int mode, int& x, int& y) {
    const Game_Map& map = GameMap();
    const int w = map.GetWidth(), h = map.GetHeight();
    auto shiftX = [&]() {
        if (x <= 1) { x += 2 * w; return true; }
        if (x >= w - 2) { x -= 2 * w; return true; }
        return false;
    };
    auto shiftY = [&]() {
        if (y <= 1) { y += 2 * h; return true; }
        if (y >= h - 2) { y -= 2 * h; return true; }
        return false;
    };
    switch (mode) {
    case 0: return true;
    case 1: return shiftX();
    case 2: return shiftY();
    case 3:
        // The corner case depends on the horizontal shift alone; whether the vertical one applied
        // is not reported.
        if (!shiftX()) return false;
        shiftY();
        return true;
    default: return false;
    }
}

void CentreScrollOn(int x, int y) {
    Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int V = mapu::ViewW(), H = mapu::ViewH();
    const int w = map.GetWidth(), h = map.GetHeight();
    const MapCameraSettings& cam = MapCamera();
    // Puts the middle of the tile in the middle of the view, in quarter pixels. For x 20, 16-pixel
    // tiles, a view of 320 and no offset this is 42 * 16 - 640 = 32, a scroll of 8 pixels.
    int sx = (2 * x + 2) * T - 2 * V - 4 * cam.offsetX;
    int sy = (2 * y + 2) * T - 2 * H - 4 * cam.offsetY;
    const int W4 = 4 * w * T, H4 = 4 * h * T;
    // The lower bound is applied last, so a map narrower than the view gets scroll 0 and not a
    // negative one.
    if (!map.LoopX || W4 <= 0) sx = std::max(0, std::min(sx, W4 - 4 * V));
    else sx = WrapMod(sx + W4, W4);
    if (!map.LoopY || H4 <= 0) sy = std::max(0, std::min(sy, H4 - 4 * H));
    else sy = WrapMod(sy + H4, H4);
    map.ScrollX = sx;
    map.ScrollY = sy;
}

// ---------------------------------------------------------------------------
// Graphics and picture links
// ---------------------------------------------------------------------------

namespace {
// The marks are looked for anywhere in the name, and a later match overrides an earlier one, so
// the order of the tests counts.
int ChipKindOf(const std::string& name) {
    int kind = 0;
    if (name.find("T.png") != std::string::npos || name.find("T.PNG") != std::string::npos) kind = 1;
    if (name.find("TX.png") != std::string::npos || name.find("TX.PNG") != std::string::npos) kind = 2;
    if (name.find("$.png") != std::string::npos || name.find("$.PNG") != std::string::npos) kind = -1;
    return kind;
}
}  // namespace

int CharacterGraphicsChanged = 0;

// Erased events ignore the call, but party members do not. The changed flag is raised even for the
// same name, while the layer is marked for reload only when the name differs or holds an <XY tag.
void Game_Character::SetGraphic(std::string name) {
    if (Erased && !IsPartyMember()) return;
    std::string old = LayerGraphics[0];
    Graphic = name;
    LayerGraphics[0] = name;
    // From version 340 on, an empty base name removes the other layers too.
    if (mapu::Version() >= 340 && name.empty()) LayerGraphics.clear();
    ChipKind = static_cast<int16_t>(ChipKindOf(name));
    CharacterGraphicsChanged = 1;
    if (old != name || name.find("<XY") != std::string::npos) LayerReload[0] = 1;
}

void Game_Character::SetLayerGraphic(int layer, std::string name) {
    if (Erased && !IsPartyMember()) return;
    if (name == "<CLEAR>") {
        // The base name is saved before the clear and put back only if it is not empty; Graphic
        // itself stays as it was.
        std::string base;
        auto it = LayerGraphics.find(0);
        if (it != LayerGraphics.end()) base = it->second;
        LayerGraphics.clear();
        if (!base.empty()) LayerGraphics[0] = base;
        GraphicsChanged = 1;
        return;
    }
    if (layer != 0) {
        std::string& slot = LayerGraphics[layer];
        // Decided before the assignment, which overwrites the old name and moves the new one away.
        const bool reload = slot != name || name.find("<XY") != std::string::npos;
        slot = std::move(name);
        GraphicsChanged = 1;
        if (reload) LayerReload[layer] = 1;
        return;
    }
    SetGraphic(std::move(name));
}

void Game_Character::ReloadAllGraphics() {
    // The base layer always counts: a character that shows a tile may have no
    // layer names at all.
    LayerReload[0] = 1;
    for (const auto& [k, v] : LayerGraphics) LayerReload[k] = 1;
    GraphicsChanged = 1;
}

// A picture is first removed from every kind, so it is linked in at most one of the four maps;
// kinds -1 to 2 use slots 0 to 3. Kind -99 unlinks one picture and -100 all of them, and both also
// tell the picture side if its hook is set.
void Game_Character::LinkPicture(int picture, int kind, int value) {
    auto slot = [](int k) { return k == -1 ? 0 : k + 1; };
    switch (kind) {
    case -1: case 0: case 1: case 2:
        for (auto& m : LinkedPictures) m.erase(picture);
        LinkedPictures[static_cast<size_t>(slot(kind))][picture] = value;
        break;
    case -99:
        for (auto& m : LinkedPictures) m.erase(picture);
        if (SpriteHooks().unlinkCharacterFromPictures) SpriteHooks().unlinkCharacterFromPictures(picture, false, Id);
        break;
    case -100:
        for (auto& m : LinkedPictures) m.clear();
        if (SpriteHooks().unlinkCharacterFromPictures) SpriteHooks().unlinkCharacterFromPictures(0, true, Id);
        break;
    default: break;
    }
    // Worked out afresh from the maps, since an erase may or may not have removed the last link.
    HasLinkedPictures = 0;
    for (const auto& m : LinkedPictures)
        if (!m.empty()) HasLinkedPictures = 1;
}
