// Walking to a tile along planned paths.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "map/character.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/path_search.h"

// Plans tile paths and turns them into one next tile per call, for a character whose position
// counts half tiles. NextPathStep sets or continues a target, and FindPathTo fills PathPoints for
// the whole way or PathLookahead for a short smoothed stretch. Planning first flushes the passage
// grid, then hands it to the shared PathSearch with an optional occupancy copy. PathFlags keeps
// the options given with the target, and PathReplanCountdown spaces out new plans.
void Game_Character::ClearPathTarget() {
    PathTargetX = PathTargetY = -1;
    PathPoints.clear();
    PathLookahead.clear();
    PathFlags = 0;
    PathReplanCountdown = 0;
}

// Fills `out` with the tiles after the path's first entry. `out` is cleared first, so a failure
// leaves it empty and loses the former path; success with an empty `out` means there is no further
// tile to walk to.
bool Game_Character::FindPathTo(int tx, int ty, bool avoid, std::deque<std::pair<int, int>>& out,
                                bool shortPlan) {
    out.clear();
    Game_Map& map = GameMap();
    map.FlushPassageGrid();
    if (!map.HasMap() || map.PassageGrid.empty() || map.PassageGrid.front().empty()) return false;
    int sx = X / 2;
    // Same row rule as the occupancy map: at Y = 5 a character that is not Tall starts from row 3,
    // a Tall one from row 2.
    int sy = (!Tall && (Y % 2 != 0)) ? Y / 2 + 1 : Y / 2;
    OccupancyMap occ;
    if (avoid) {
        CopyOccupancyMapWithout(Id, occ);
        auto at = [&](int x, int y) -> int32_t {
            auto c = occ.find(x);
            if (c == occ.end()) return 0;
            auto r = c->second.find(y);
            return r == c->second.end() ? 0 : r->second;
        };
        // Whoever stands on the target must not make it unreachable, so their code is cleared
        // there and on the tiles right and below. The code is read beforehand because the first
        // pass zeroes the target's own entry.
        const int owner = at(tx, ty);
        if (owner != 0)
            for (int i = 0; i <= 1; ++i)
                for (int j = 0; j <= 1; ++j)
                    if (at(tx + i, ty + j) == owner) occ[tx + i][ty + j] = 0;
        if ((X % 2 != 0 || Y % 2 != 0) && at(X / 2, Y / 2) != Id + 10) {
            if (X % 2 != 0 && at(X / 2 + 1, Y / 2) == 0) {
                sx = X / 2 + 1;
            } else if (Y % 2 != 0 && at(X / 2, Y / 2 + 1) == 0) {
                sx = X / 2;
                sy = Y / 2 + 1;
            } else {
                sx = X / 2 + 1;
                sy = Y / 2 + 1;
            }
        }
    }
    PathSearch& ps = GlobalPathSearch();
    ps.SetDirectionMode(mapu::MoveDirections() == 4 ? 0 : 1);
    try {
        // If the grid is rejected, PassageGridChanged stays set and the next attempt still reports
        // the change.
        ps.SetGrid(map.PassageGrid, map.LoopX, map.LoopY, PassageGridChanged != 0);
    } catch (const std::invalid_argument&) {
        return false;
    }
    PassageGridChanged = 0;
    ps.Start(false, sx, sy, tx, ty);
    // The budget counts from the tile the character stands on (X / 2, Y / 2),
    // in 64 bits: far targets on a huge map cannot overflow it.
    const int64_t ddx = static_cast<int64_t>(tx) - X / 2, ddy = static_cast<int64_t>(ty) - Y / 2;
    // A target 3 tiles across and 4 down gets 2 * 25 + 500 = 550 steps, or 250 for a short plan.
    // Flag 16 adds 15000.
    int64_t budget = 2 * (ddx * ddx + ddy * ddy) + 500;
    if (shortPlan) budget -= 300;
    if (PathFlags & 16) budget += 15000;
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(budget, 0, INT32_MAX));
    if (!ps.Step(n, true, avoid ? &occ : nullptr)) return false;
    const auto path = ps.GetPath();
    for (size_t i = 1; i < path.size(); ++i) out.emplace_back(path[i].first, path[i].second);
    return true;
}

// Returns 1 while the walk goes on, with the next tile in outX and outY, 0 when it has arrived or
// stopped, and -1 when the path is refused or given up. Mode 1 sets a new target, mode 0 continues
// the present one. Option 16 plans around characters and option 1 smooths the walk.
int Game_Character::NextPathStep(int mode, int tx, int ty, int options, int* outX, int* outY) {
    auto out = [&](int x, int y) {
        if (outX) *outX = x;
        if (outY) *outY = y;
    };
    // Preset for the exits below that return 1 without choosing a tile: the caller then heads
    // straight for the target.
    if (outX && outY) out(PathTargetX, PathTargetY);
    auto clearTarget = [&] {
        PathTargetX = PathTargetY = -1;
        PathPoints.clear();
        PathLookahead.clear();
    };
    if (!GameMap().HasMap()) {
        clearTarget();
        return -1;
    }
    if (HasPathTarget() && 2 * PathTargetX == X && 2 * PathTargetY == Y) {
        clearTarget();
        return 0;
    }
    auto nearTo = [&](int px, int py) { return std::abs(2 * px - X) < 2 && std::abs(2 * py - Y) < 2; };
    if (mode == 1) {
        // A tile whose half tile lies past the int range is no place on any
        // map: the path is refused as one to a closed tile is.
        constexpr int kFarthestTile = (1 << 30) - 1;
        if (std::abs(int64_t{tx}) > kFarthestTile || std::abs(int64_t{ty}) > kFarthestTile) {
            PathTargetX = PathTargetY = -1;
            PathPoints.clear();
            PathLookahead.clear();
            return -1;
        }
        PathTargetX = tx;
        PathTargetY = ty;
        PathFlags = options;
        PathPoints.clear();
        PathLookahead.clear();
        // Direction 0 with step mode 0 asks whether the tile can be stood on, ignoring its edges.
        if (!GameMap().CanPass(2 * tx, 2 * ty, 0, 0, false)) {
            PathTargetX = PathTargetY = -1;
            return -1;
        }
        if (2 * tx == X && 2 * ty == Y) {
            PathTargetX = PathTargetY = -1;
            return 0;
        }
        // Within one half tile no plan is needed. The target stays set and the path empty, so
        // following calls still lead to it.
        if (nearTo(tx, ty)) {
            out(tx, ty);
            return 1;
        }
        if (!FindPathTo(tx, ty, (options & 16) != 0, PathPoints, false)) {
            // With all ways round blocked by characters, a path through them is accepted. The zero
            // countdown makes the block below try again in this same call.
            if ((options & 16) && FindPathTo(tx, ty, false, PathPoints, false)) {
                PathReplanCountdown = 0;
            } else {
                PathTargetX = PathTargetY = -1;
                return -1;
            }
        }
    } else if (mode != 0) {
        return 1;
    }
    if (!CanMove(X, Y, 0) || !HasPathTarget()) {
        PathTargetX = PathTargetY = -1;
        return 0;
    }
    if (!PathPoints.empty() && 2 * PathPoints.back().first == X && 2 * PathPoints.back().second == Y) {
        PathTargetX = PathTargetY = -1;
        return 0;
    }
    const bool replan = (options & 16) != 0;
    const bool smooth = (options & 1) != 0;
    if (PathFlags & 16) {
        // Counts calls, not time. A plan found with the requested avoidance lasts 300 calls; the
        // fallback that ignores characters lasts 120, so that a cleared way is noticed sooner.
        if (--PathReplanCountdown < 1) {
            if (nearTo(PathTargetX, PathTargetY)) {
                out(PathTargetX, PathTargetY);
                return 1;
            }
            if (FindPathTo(PathTargetX, PathTargetY, replan, PathPoints, false)) {
                PathReplanCountdown = 300;
            } else if (FindPathTo(PathTargetX, PathTargetY, false, PathPoints, false) && !PathPoints.empty()) {
                out(PathPoints.front().first, PathPoints.front().second);
                PathReplanCountdown = 120;
                return 1;
            } else {
                PathTargetX = PathTargetY = -1;
                return -1;
            }
        }
    }
    if (PathPoints.empty()) return 1;
    auto onCell = [&](const std::pair<int, int>& p) { return 2 * p.first == X && 2 * p.second == Y; };
    // Unsmoothed walking goes from tile to tile: a point is dropped once the character stands
    // exactly on it.
    if (!(PathFlags & 1)) {
        if (onCell(PathPoints.front())) PathPoints.pop_front();
        if (PathPoints.empty()) return 1;
        out(PathPoints.front().first, PathPoints.front().second);
        return 1;
    }
    // Smoothed.
    if (PathPoints.size() > 1) {
        // Drops everything up to the last point within a half tile, looking at no more than ten.
        // The final point is excluded, so the path cannot become empty here.
        const int limit = std::min<int>(10, static_cast<int>(PathPoints.size()));
        int k = -1;
        for (int i = 0; i < limit && i <= static_cast<int>(PathPoints.size()) - 2; ++i) {
            const auto& p = PathPoints[static_cast<size_t>(i)];
            if (std::max(std::abs(2 * p.first - X), std::abs(2 * p.second - Y)) < 2) k = i;
        }
        if (k >= 0) PathPoints.erase(PathPoints.begin(), PathPoints.begin() + k + 1);
    }
    // Aims at the sixth point, or the last one of a shorter path: 12 points give index 5, 3 points
    // give index 2.
    const auto q = PathPoints[static_cast<size_t>(std::min<int>(static_cast<int>(PathPoints.size()) - 1, 5))];
    if (!FindPathTo(q.first, q.second, smooth, PathLookahead, true)) {
        // A blocked stretch brings the next full plan forward to at most 10 calls away, and until
        // then the stored path is followed.
        PathReplanCountdown = std::min(PathReplanCountdown, 10);
        if (outX || outY) {
            if (onCell(PathPoints.front()) && PathPoints.size() > 1) PathPoints.pop_front();
            out(PathPoints.front().first, PathPoints.front().second);
        }
        return 1;
    }
    if (PathLookahead.empty()) {
        if (PathPoints.size() > 1 && nearTo(PathPoints[1].first, PathPoints[1].second)) PathPoints.pop_front();
        out(PathPoints.front().first, PathPoints.front().second);
    } else {
        // Skipping to the second tile when it is already within a half tile cuts the corner.
        if (PathLookahead.size() > 1 && nearTo(PathLookahead[1].first, PathLookahead[1].second))
            PathLookahead.pop_front();
        out(PathLookahead.front().first, PathLookahead.front().second);
        PathLookahead.clear();
    }
    // The size check keeps the last point, which the arrival test near the top compares with the
    // position on the next call.
    if (!PathPoints.empty() && onCell(PathPoints.front()) && PathPoints.size() > 1) PathPoints.pop_front();
    return 1;
}
