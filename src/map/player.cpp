/*
 * Moves the player one update at a time, starts events the player stands on, faces or touches, and
 * keeps the camera and followers in line. An update runs in a fixed order: direction input, base
 * movement, followers, camera, loop wrap, event checks and move routes, then the decide key.
 * Starting an event here only sets its StartRequested flag. Steps reach the followers through
 * trails that each movement update trims. X and Y count half tiles, while drawn positions count
 * quarter pixels.
 */
#include "map/player.h"

#include <algorithm>
#include <cstdlib>

#include "base/call_trace.h"
#include "base/intmath.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "interp/interpreter.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/map_util.h"

namespace {
// Directions follow the number pad: 3, 6 and 9 go right, 1 to 3 go down. Callers must filter out 0
// first, because 0 % 3 makes DirDx(0) return 1.
int DirDx(int d) { return d % 3 == 0 ? 1 : ((d + 2) % 3 == 0 ? -1 : 0); }
int DirDy(int d) { return (d >= 1 && d <= 3) ? 1 : ((d >= 7 && d <= 9) ? -1 : 0); }

using Kinds = std::array<uint8_t, 11>;
Kinds KindsOf(std::initializer_list<int> ks) {
    Kinds k{};
    for (int i : ks) k[static_cast<size_t>(i)] = 1;
    return k;
}

bool CanBeStarted(const Game_Event& e) {
    return e.JumpFramesLeft < 1 && e.HasCommands() && e.EraseTotalFrames == -1;
}

// Visits the events for up to four loop copies; f(event, ex, ey, copy) returns
// true to stop.
template <class F>
void ForEventCopies(F f) {
    // Copy 0 is the event's own position, 1 is shifted for the X loop, 2 for Y and 3 for both, so
    // events across a seam are found too. The same event may be visited more than once.
    Game_Map& map = GameMap();
    for (int i = 0; i < 4; ++i) {
        if (i == 1 && !map.LoopX) continue;
        if (i == 2 && !map.LoopY) continue;
        if (i == 3 && !(map.LoopX && map.LoopY)) break;
        for (size_t k = 0; k < map.Events.size(); ++k) {
            Game_Event& e = *map.Events[k];
            int ex = e.X, ey = e.Y;
            if (i > 0 && !ShiftPositionForLoop(i, ex, ey)) continue;
            if (f(e, ex, ey, i)) return;
        }
    }
}
}  // namespace

bool MainInterpreterBusy() {
    return gGameState && gGameState->mainInterpreter && gGameState->mainInterpreter->commands != nullptr;
}

Game_Player::Game_Player() {
    ApplyGameSettings();
    Graphic.clear();
    IsPlayer = 1;
    SlideAlongWalls = 1;
    ExtraBytes.assign(1, static_cast<uint8_t>(MapCamera().playerShadow));
    ShadowShown = -1;
    Stepped = 0;
    CopiedSteps.clear();
    Trail.clear();
    Route.ClearSteps();
    MovedByInput = CopySteps = 0;
    CopiedStep = 0;
    Followers.resize(kFollowerCount);
    for (int i = 0; i < kFollowerCount; ++i) {
        Game_Character& f = Followers[static_cast<size_t>(i)];
        f.PassThrough = 1;
        f.IsFollower = 1;
        f.Id = kFirstFollowerId - i;
    }
    PixelTrailX.clear();
    PixelTrailY.clear();
}

// Trail keeps the newest step first, CopiedSteps the oldest first, and UpdateFollowers relies on
// both orders. Stepped tells it how many steps to replay.
void Game_Player::RecordStep(int direction) {
    if (CopySteps) {
        CopiedStep = direction;
        CopiedSteps.push_back(direction);
    } else {
        Trail.insert(Trail.begin(), direction);
    }
    // A route run at once takes a step in the move-route command and more in
    // the same frame: the followers take each of them.
    if (Stepped < 255) ++Stepped;
}

void Game_Player::RecordPixelStep(int dx, int dy) {
    PixelMoved = 0;
    if (dx != 0 || dy != 0) {
        PixelTrailX.insert(PixelTrailX.begin(), dx);
        PixelTrailY.insert(PixelTrailY.begin(), dy);
        PixelMoved = 1;
    }
}

void Game_Player::GatherFollowers() {
    for (auto& f : Followers) {
        // A path a follower planned from where it stood leads nowhere from here.
        f.ClearPathTarget();
        f.X = X;
        f.Y = Y;
        f.DrawnX = DrawnX;
        f.DrawnY = DrawnY;
        f.PixelX = PixelX;
        f.PixelY = PixelY;
    }
    // This gives the trail its length. UpdateFollowers drops one old entry per new step, so a
    // trail that began empty would hold only the current update's steps. Zero means no step, so
    // followers wait until real steps reach their index.
    Trail.assign(100, 0);
    PixelTrailX.clear();
    PixelTrailY.clear();
}

bool Game_Player::FreeToAct() {
    if (IsMoving() || MainInterpreterBusy() || ForcedRouteRunning) return false;
    const MapHost& host = GetMapHost();
    if (host.uiBlocksPlayer && host.uiBlocksPlayer()) return false;
    return true;
}

// Flags every matching event, not just the first. PageByte(1) and PageByte(2) widen the area in X
// and Y, and a tall player or event adds a row. Kinds up to 3 must lie within that width, while
// kind 4 may lie one position further out: at X 10 with no widening, kind 3 needs 10 and kind 4
// accepts 9 to 11.
bool Game_Player::CheckTriggersHere(const Kinds& kinds) {
    if (MainInterpreterBusy()) return false;
    const int px = X, py = Y, P = Tall ? 1 : 0;
    bool started = false;
    ForEventCopies([&](Game_Event& e, int ex, int ey, int) {
        const int k = e.StartKind;
        if (k < 0 || k > 10 || !kinds[static_cast<size_t>(k)]) return false;
        const int rx = e.PageByte(1), ry = e.PageByte(2);
        if (!(py - ry - P <= ey && ey <= py + ry + (e.Tall ? 1 : 0))) return false;
        bool cols;
        if (k <= 3) cols = px - rx <= ex && ex <= px + rx;
        else if (k == 4) cols = px - rx - 1 <= ex && ex <= px + rx + 1;
        else return false;
        if (cols && CanBeStarted(e)) {
            e.StartRequested = 1;
            started = true;
        }
        return false;
    });
    return started;
}

// Searches ahead in two passes. The first flags one event that isn't passable and stops; the
// second runs only if that found none and a counter lies ahead. Facing right from X 10 with
// StepSize 2, fx is 12, and without widening an event at 11 to 13 matches.
bool Game_Player::CheckTriggersThere(const Kinds& kinds) {
    if (MainInterpreterBusy()) return false;
    const int d = Direction, s = StepSize, P = Tall ? 1 : 0;
    int fx = X, fy = Y;
    if (d == 3 || d == 6 || d == 9) fx += s;
    if (d == 1 || d == 4 || d == 7) fx -= s;
    if (d == 1 || d == 2 || d == 3) fy += s;
    if (d == 7 || d == 8 || d == 9) fy -= P ? 2 : s;
    if ((d == 1 || d == 4 || d == 7) && PixelX >= 1) fx += 1;
    if ((d == 7 || d == 8 || d == 9) && PixelY > 0) fy += 1;
    const int D = (d == 4 || d == 5 || d == 6) ? P : 0;
    // A player partway between two positions overlaps one more row or column across the facing
    // direction, so the range grows by one there.
    const int ay = ((d == 4 || d == 6) && PixelY > 0) ? 1 : 0;
    const int ax = ((d == 2 || d == 8) && PixelX > 0) ? 1 : 0;
    bool started = false;
    ForEventCopies([&](Game_Event& e, int ex, int ey, int) {
        const int k = e.StartKind;
        if (k < 0 || k > 10 || !kinds[static_cast<size_t>(k)]) return false;
        const int rx = e.PageByte(1), ry = e.PageByte(2);
        if (!(fy - ry - D <= ey && ey <= fy + ry + ay + (e.Tall ? 1 : 0))) return false;
        if (!(fx - rx - 1 <= ex && ex <= fx + rx + 1 + ax)) return false;
        if (e.IsPassableHere() || !CanBeStarted(e)) return false;
        e.StartRequested = 1;
        started = true;
        return true;
    });
    if (started) return true;
    if (!GameMap().IsCounterAt(fx, fy)) return false;
    const int hx = DirDx(d), vy = DirDy(d);
    // Two positions are one whole tile, so this looks beyond the counter. Passability isn't tested
    // in this pass.
    const int fx2 = fx + 2 * hx, fy2 = fy + 2 * vy;
    int lastCopy = -1;
    ForEventCopies([&](Game_Event& e, int ex, int ey, int copy) {
        // At most one event is flagged per loop copy: the rest of that copy is skipped, but later
        // copies are still searched.
        if (copy == lastCopy) return false;
        const int k = e.StartKind;
        if (k < 0 || k > 10 || !kinds[static_cast<size_t>(k)]) return false;
        const int rx = e.PageByte(1), ry = e.PageByte(2);
        if (!(fy2 - ry <= ey && ey <= fy2 + ry + (e.Tall ? 1 : 0))) return false;
        if (!(fx2 - rx - 1 <= ex && ex <= fx2 + rx + 1)) return false;
        if (!CanBeStarted(e)) return false;
        e.StartRequested = 1;
        started = true;
        lastCopy = copy;
        return false;
    });
    return started;
}

// x and y are the position to be entered, not the player's own. Direction 0, which the key input
// passes, leaves out the extra row or column for pixel offsets.
bool Game_Player::TouchEventsAt(int x, int y, int direction) {
    if (MainInterpreterBusy()) return false;
    const int P = Tall ? 1 : 0;
    const int ay = ((direction == 4 || direction == 6) && PixelY > 0) ? 1 : 0;
    const int ax = ((direction == 2 || direction == 8) && PixelX > 0) ? 1 : 0;
    bool started = false;
    ForEventCopies([&](Game_Event& e, int ex, int ey, int) {
        if (e.StartKind != kStartArrival && e.StartKind != kStartTouch) return false;
        const int rx = e.PageByte(1), ry = e.PageByte(2);
        if (!(y - ry - P <= ey && ey <= y + ry + ay + (e.Tall ? 1 : 0))) return false;
        if (!(x - rx - 1 <= ex && ex <= x + rx + 1 + ax)) return false;
        if (e.IsPassableHere() || !CanBeStarted(e)) return false;
        e.StartRequested = 1;
        started = true;
        return false;
    });
    return started;
}

// Scrolls by exactly the distance the drawn player moved, and only when moving away from the
// view's centre line on that side. Lock bit 1 stops X and bit 2 stops Y.
void Game_Player::FollowCamera(int oldDrawnX, int oldDrawnY) {
    Game_Map& map = GameMap();
    const MapCameraSettings& cam = MapCamera();
    const int T = mapu::Tile();
    if (!(cam.lockBits & 1)) {
        int e = DrawnX - map.ScrollX;
        const int wT = map.GetWidth() * T;
        if (map.LoopX && wT > 0) {
            // As many map widths as bring the position onto the map (a
            // loaded position may lie millions of maps off).
            const int64_t v = int64_t{DrawnX} / 4 - map.ScrollX / 4;
            // Rounds up to whole map widths: with wT 640, v -10 gives (10 + 639) / 640 = 1 and
            // adds 2560 quarter pixels. The 64-bit sum is clamped because far-off positions would
            // overflow an int.
            if (v < 0) e = zm::ClampToInt(e + 4 * int64_t{wT} * ((-v + wT - 1) / wT));
        }
        // The centre line in quarter pixels: a 640-pixel view, 32-pixel tiles and no offset give
        // 1216, or 304 pixels.
        const int L = (mapu::ViewW() + 2 * cam.offsetX - T) * 2;
        if (DrawnX < oldDrawnX && e < L) map.ScrollLeft(oldDrawnX - DrawnX);
        else if (DrawnX > oldDrawnX && e > L) map.ScrollRight(DrawnX - oldDrawnX);
    }
    if (!(cam.lockBits & 2)) {
        int e = DrawnY - map.ScrollY;
        const int hT = map.GetHeight() * T;
        if (map.LoopY && hT > 0) {
            const int64_t v = int64_t{DrawnY} / 4 - map.ScrollY / 4;
            if (v < 0) e = zm::ClampToInt(e + 4 * int64_t{hT} * ((-v + hT - 1) / hT));
        }
        const int L = (mapu::ViewH() + 2 * cam.offsetY - T) * 2;
        if (DrawnY < oldDrawnY && e < L) map.ScrollUp(oldDrawnY - DrawnY);
        else if (DrawnY > oldDrawnY && e > L) map.ScrollDown(DrawnY - oldDrawnY);
    }
}

void Game_Player::WrapLoop() {
    Game_Map& map = GameMap();
    const int T = mapu::Tile();
    const int w = map.GetWidth(), h = map.GetHeight();
    const bool lockX = MapCamera().lockBits & 1, lockY = MapCamera().lockBits & 2;
    // Waits until the drawn position has caught up with X, so no wrap falls inside a step. Without
    // the lock, X, DrawnX and ScrollX shift together and the picture doesn't jump: with w 20 and T
    // 32, X -1 becomes 39, DrawnX goes from -64 to 2496 and ScrollX gains 2560. With the lock the
    // scroll stays put.
    if (map.LoopX && w > 0 && (X < 0 || X >= 2 * w) && DrawnX == X * T * 2) {
        if (lockX) {
            X = WrapMod(X + 4 * w, 2 * w);
            DrawnX = X * T * 2;
        } else {
            while (X < 0) { X += 2 * w; DrawnX += 4 * w * T; map.ScrollX += 4 * w * T; }
            while (X >= 2 * w) { X -= 2 * w; DrawnX -= 4 * w * T; map.ScrollX -= 4 * w * T; }
        }
    }
    if (map.LoopY && h > 0 && (Y < 0 || Y >= 2 * h) && DrawnY == Y * T * 2) {
        if (lockY) {
            Y = WrapMod(Y + 4 * h, 2 * h);
            DrawnY = Y * T * 2;
        } else {
            while (Y < 0) { Y += 2 * h; DrawnY += 4 * h * T; map.ScrollY += 4 * h * T; }
            while (Y >= 2 * h) { Y -= 2 * h; DrawnY -= 4 * h * T; map.ScrollY -= 4 * h * T; }
        }
    }
}

void Game_Player::Update(bool input, bool movement) {
    if (movement && input) TraceCall("Game_Player::Update(true,true)");
    else if (movement) TraceCall("Game_Player::Update(false,true)");
    else if (input) TraceCall("Game_Player::Update(true,false)");
    else TraceCall("Game_Player::Update(false,false)");
    // Saved before any input is handled, because the kind 3 check below must know whether the
    // player was already moving when the update began.
    const bool wasMoving = IsMoving();
    const int oldX = X, oldY = Y;
    const MapHost& host = GetMapHost();
    const bool moveDuringEvents = gGameState && gGameState->moveDuringEvents;
    MapPlayerInput in;
    if (input && host.input) in = host.input();
    // 2. Input steps.
    if (input && FreeToAct()) {
        int d = 0;
        if (mapu::MoveDirections() == 8) {
            const int c = in.direction8;
            switch (c) {
            // A diagonal with one of its directions disabled falls back to the other: with left
            // disabled, 1 becomes 2. With both disabled no step is taken.
            case 1: d = (in.downEnabled && in.leftEnabled) ? 1 : (!in.downEnabled && in.leftEnabled ? 4 : (in.downEnabled && !in.leftEnabled ? 2 : 0)); break;
            case 3: d = (in.downEnabled && in.rightEnabled) ? 3 : (!in.downEnabled && in.rightEnabled ? 6 : (in.downEnabled && !in.rightEnabled ? 2 : 0)); break;
            case 7: d = (in.upEnabled && in.leftEnabled) ? 7 : (!in.upEnabled && in.leftEnabled ? 4 : (in.upEnabled && !in.leftEnabled ? 8 : 0)); break;
            case 9: d = (in.upEnabled && in.rightEnabled) ? 9 : (!in.upEnabled && in.rightEnabled ? 6 : (in.upEnabled && !in.rightEnabled ? 8 : 0)); break;
            case 2: d = in.downEnabled ? 2 : 0; break;
            case 4: d = in.leftEnabled ? 4 : 0; break;
            case 6: d = in.rightEnabled ? 6 : 0; break;
            case 8: d = in.upEnabled ? 8 : 0; break;
            default: break;
            }
        } else if (mapu::MoveDirections() == 4) {
            const int c = in.direction4;
            if ((c == 2 && in.downEnabled) || (c == 4 && in.leftEnabled) || (c == 6 && in.rightEnabled) ||
                (c == 8 && in.upEnabled))
                d = c;
        }
        if (d != 0) {
            // From version 326 on, events ahead are touched here only when CanMoveToValidCell
            // fails; earlier versions touch them on each attempt. This must precede MoveDir, which
            // may change X and Y.
            if (mapu::Version() < 326 || !CanMoveToValidCell(X, Y, d))
                TouchEventsAt(X + DirDx(d) * StepSize, Y + DirDy(d) * StepSize, 0);
            MoveDir(d, true);
            if (X != oldX || Y != oldY) MovedByInput = 1;
        }
    }
    // 3. Movement part.
    if (movement) {
        const int shadow = MapCamera().playerShadow;
        if (ShadowShown != shadow) {
            if (ExtraBytes.empty()) ExtraBytes.resize(1);
            ExtraBytes[0] = static_cast<uint8_t>(shadow);
        }
        // FollowCamera measures the move from these. The order below matters: the pixel step is
        // recorded before the followers read it, and WrapLoop follows the camera because its shift
        // by a whole map would look like a huge move.
        const int odx = DrawnX, ody = DrawnY;
        Game_Character::Update();
        RecordPixelStep(PixelDeltaX, PixelDeltaY);
        UpdateFollowers();
        FollowCamera(odx, ody);
        WrapLoop();
        const int T = mapu::Tile();
        const int grid = StepSize * T * 2;
        // True while the drawn position, less its pixel offset, lies between steps. With StepSize
        // 2 and T 32, grid is 128, so 192 is off the grid and 256 is on it.
        auto offGrid = [&] {
            return grid != 0 && (((DrawnX - 4 * PixelX) % grid) != 0 || ((DrawnY - 4 * PixelY) % grid) != 0);
        };
        bool skipRoutes = false;
        if (mapu::Version() >= 340) {
            const bool moving = IsMoving();
            // From version 340 on, kind 3 is checked before the routes, and a started event holds
            // them back for this update. Skipping the check in mid-step and while the player just
            // stands keeps such an event from starting again on each update.
            const bool skip = (moving && offGrid() && !PixelCellChanged) ||
                              (!wasMoving && !MovedByInput && !PixelCellChanged);
            if (!skip) {
                MovedByInput = 0;
                if (CheckTriggersHere(KindsOf({3}))) skipRoutes = true;
            }
        }
        if (!skipRoutes) {
            if (moveDuringEvents || !MainInterpreterBusy()) {
                const int64_t f = MoveFrequency;
                // The wait grows with the square of the frequency: a value of 3 needs StopCounter
                // above 180.
                if (f * f * 20 < StopCounter && MoveType == 1) RunMoveRoute();
            }
            // A forced route runs even while the main interpreter is busy.
            if (ForcedRouteRunning) RunMoveRoute();
        }
        if (mapu::Version() < 340) {
            if (!IsMoving() || PixelCellChanged) {
                // Before version 340 both kinds are checked together, after the routes. Kind 4 is
                // tested on each update while standing, kind 3 only after a move.
                Kinds k{};
                if (wasMoving || MovedByInput || PixelCellChanged) {
                    k[3] = 1;
                    MovedByInput = 0;
                }
                k[4] = 1;
                CheckTriggersHere(k);
            }
        } else if (!IsMoving() || !offGrid() || PixelCellChanged) {
            CheckTriggersHere(KindsOf({4}));
        }
        if (PixelDirX != 0 || PixelDirY != 0) {
            // Going left or up with a pixel offset left, the player hasn't fully crossed into the
            // current position, so the target is X itself, not X - 1.
            const int tx = PixelDirX > 0 ? X + 1 : (PixelDirX < 0 ? X - 1 + (PixelX > 0 ? 1 : 0) : X);
            const int ty = PixelDirY > 0 ? Y + 1 : (PixelDirY < 0 ? Y - 1 + (PixelY > 0 ? 1 : 0) : Y);
            int dir = 0;
            if (PixelDirX > 0) dir = PixelDirY > 0 ? 3 : (PixelDirY < 0 ? 9 : 6);
            else if (PixelDirX < 0) dir = PixelDirY > 0 ? 1 : (PixelDirY < 0 ? 7 : 4);
            else dir = PixelDirY > 0 ? 2 : 8;
            TouchEventsAt(tx, ty, dir);
            FaceMovement(PixelDirX, PixelDirY);
        }
        // Cleared last, since the checks above read these; a direction left set would repeat the
        // touch on the next update.
        PixelMovePending = PixelCellChanged = PixelDirX = PixelDirY = PixelDeltaX = PixelDeltaY = 0;
    }
    // 4. Decide key.
    if (input && FreeToAct() && in.decideEnabled && in.decidePressed) {
        CheckTriggersHere(KindsOf({0}));
        CheckTriggersThere(KindsOf({0}));
    }
}

// Needs the player's steps for this update to be recorded already. Each follower replays an older
// step, further back the later it stands in line, or the newest ones while CopySteps is set, and
// then does its own update and wrap.
void Game_Player::UpdateFollowers() {
    const MapCameraSettings& cam = MapCamera();
    const int spacing = cam.followerSpacing;
    const int g = std::max(1, spacing);
    const int gp = std::max(1, 3 * spacing);
    for (int i = 0; i < kFollowerCount; ++i) {
        Game_Character& f = Followers[static_cast<size_t>(i)];
        const int k = i + 1;
        if (cam.followingOn) f.MoveSpeed = MoveSpeed;
        int sh = gGameState && static_cast<size_t>(i) < gGameState->followerOptions.size()
                     ? gGameState->followerOptions[static_cast<size_t>(i)]
                     : -1;
        // -1 takes the player's shadow setting and lower values give 255; a follower with no
        // stored option counts as -1.
        if (sh == -1) sh = cam.playerShadow;
        else if (sh < -1) sh = 255;
        if (f.ExtraBytes.empty()) f.ExtraBytes.resize(1);
        f.ExtraBytes[0] = static_cast<uint8_t>(sh);
        if (cam.followingOn) {
            // The steps since the last update, oldest first: step s back
            // from the newest is the entry the follower would have read had
            // the player taken one step a frame.
            for (int s = Stepped - 1; s >= 0; --s) {
                int d = 0;
                if (CopySteps) {
                    const size_t n = CopiedSteps.size();
                    // When the list's length doesn't match Stepped, its entries can't be paired
                    // with s, so the last CopiedStep is used.
                    d = n == static_cast<size_t>(Stepped) ? CopiedSteps[n - 1 - static_cast<size_t>(s)] : CopiedStep;
                } else if (static_cast<size_t>(k * g + s) < Trail.size()) {
                    // With spacing 2 the first follower reads index 2, two steps behind the
                    // newest. If the player took two steps, it takes index 3 and then 2.
                    d = Trail[static_cast<size_t>(k * g + s)];
                }
                // Filler zeros and the centre direction 5 mean no step.
                if (d >= 1 && d <= 9 && d != 5) f.MoveDir(d, true);
            }
            if (PixelMoved) {
                int dx = 0, dy = 0;
                if (CopySteps && PixelTrailX.size() > 1) {
                    dx = PixelTrailX[0];
                    dy = PixelTrailY[0];
                } else if (static_cast<size_t>(k * gp) < PixelTrailX.size()) {
                    dx = PixelTrailX[static_cast<size_t>(k * gp)];
                    dy = PixelTrailY[static_cast<size_t>(k * gp)];
                }
                f.MoveByPixels(dx, dy);
                f.FaceMovement(dx, dy);
            }
        }
        f.Update();
        Game_Map& map = GameMap();
        const int w = map.GetWidth(), h = map.GetHeight(), T = mapu::Tile();
        // Followers wrap without touching the scroll, which WrapLoop shifts for the player alone.
        if (map.LoopX && w > 0 && (f.X < 0 || f.X >= 2 * w) && f.DrawnX == f.X * T * 2) {
            f.X = WrapMod(f.X + 4 * w, 2 * w);
            f.DrawnX = f.X * T * 2;
        }
        if (map.LoopY && h > 0 && (f.Y < 0 || f.Y >= 2 * h) && f.DrawnY == f.Y * T * 2) {
            f.Y = WrapMod(f.Y + 4 * h, 2 * h);
            f.DrawnY = f.Y * T * 2;
        }
        f.PixelMovePending = f.PixelCellChanged = f.PixelDirX = f.PixelDirY = f.PixelDeltaX = f.PixelDeltaY = 0;
    }
    // Drops as many old entries as were added, so the trail keeps its length. This must wait until
    // all followers have read it, as must the reset of Stepped.
    if (!CopySteps)
        for (int s = 0; s < Stepped && !Trail.empty(); ++s) Trail.pop_back();
    CopiedSteps.clear();
    if (PixelMoved && !CopySteps) {
        Stepped = PixelMoved = 0;
        if (static_cast<int>(PixelTrailX.size()) > 18 * spacing && !PixelTrailX.empty()) {
            PixelTrailX.pop_back();
            PixelTrailY.pop_back();
        }
    } else {
        // While the followers copy the player's steps they read only the
        // newest pixel step; the trail keeps no more than any follower reads
        // once copying ends, so it does not grow with play time.
        if (PixelMoved && CopySteps) {
            // The last follower reads index kFollowerCount * gp, so one entry more than that is
            // kept.
            const size_t keep = static_cast<size_t>(kFollowerCount) * static_cast<size_t>(gp) + 1;
            if (PixelTrailX.size() > keep) PixelTrailX.resize(keep);
            if (PixelTrailY.size() > keep) PixelTrailY.resize(keep);
        }
        Stepped = PixelMoved = 0;
    }
}

// k counts from 0. The pointer leads into the Followers vector, so don't hold it across a resize.
Game_Character* GameFollower(int k) {
    if (k < 0 || k >= kFollowerCount) return nullptr;
    auto& f = GamePlayer().Followers;
    return static_cast<size_t>(k) < f.size() ? &f[static_cast<size_t>(k)] : nullptr;
}

// Follower ids run down from kFirstFollowerId, as the constructor sets them, so subtracting gives
// the index. Any other id of zero or more is looked up as an event.
Game_Character* FindMapCharacter(int id) {
    if (id == kPlayerId) return &GamePlayer();
    if (id <= kFirstFollowerId && id >= kFirstFollowerId - kFollowerCount + 1)
        return GameFollower(kFirstFollowerId - id);
    if (id >= 0) return GameMap().FindEvent(id);
    return nullptr;
}

// Copies a freshly built player over the existing object, so references to GamePlayer() stay
// valid. The constructor calls ApplyGameSettings only for the player itself, so the followers get
// theirs here.
void ResetPartyForNewGame() {
    MapCamera().lockBits = 0;
    MapCamera().followingOn = 1;
    Game_Player fresh;
    GamePlayer() = fresh;
    for (auto& f : GamePlayer().Followers) f.ApplyGameSettings();
}
