/*
 * Finds a route between two cells, or floods the grid from one cell to price what lies within a
 * limit. The grid is set first, then optional cell costs, then start and goal; the stepping calls
 * may then be repeated with a small budget until the goal is found or the heap is empty. Both
 * searches share one expansion loop, one heap and flat arrays indexed y + x * rows_, so starting a
 * search discards the former one. Results are read from the stored predecessors or costs.
 */
#include "map/path_search.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

PathSearch& GlobalPathSearch() {
    static PathSearch search;
    return search;
}

void PathSearch::Init() {
    cells_.clear();
    columns_ = rows_ = 0;
    wrapX_ = wrapY_ = false;
    directionMode_ = 0;
    SetDirectionMode(1);
    startX_ = startY_ = goalX_ = goalY_ = -1;
    startCell_ = goalCell_ = -1;
    heap_.clear();
    best_.clear();
    from_.clear();
    stamp_.clear();
    epoch_ = 1;
    found_ = false;
    expanded_ = 0;
    costMode_ = false;
    cellCosts_.clear();
    maxCost_ = 0;
}

// Mode 1 gives eight directions, any other value four. A real change drops the search in progress,
// as its costs and keys belong to the old directions; Init and SetGrid store a different mode
// first to get past the early return.
void PathSearch::SetDirectionMode(int mode) {
    if (mode == directionMode_) return;
    directionMode_ = mode;
    if (mode == 1) {
        neighbours_ = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
        neighbourBits_ = {1, 2, 4, 8, 16, 32, 64, 128};
    } else {
        neighbours_ = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        neighbourBits_ = {1, 4, 16, 64};
    }
    heap_.clear();
    NewEpoch();
    found_ = false;
}

// Advancing the epoch makes all stored costs stale without touching the arrays. On the wrap to 0
// the stamps are cleared, since old ones could otherwise match again.
void PathSearch::NewEpoch() {
    if (++epoch_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0u);
        epoch_ = 1;
    }
}

void PathSearch::SetBest(int cell, int64_t v, int from) {
    const size_t c = static_cast<size_t>(cell);
    stamp_[c] = epoch_;
    best_[c] = v;
    from_[c] = from;
}

// With rebuild false and an unchanged cell count the old exit masks stay in use, so a caller that
// altered a mask must pass true. Either way the costs and any running search are dropped, so
// SetCellCosts and Start must come after this call.
void PathSearch::SetGrid(const std::vector<std::vector<uint8_t>>& grid, bool wrapX, bool wrapY, bool rebuild) {
    if (grid.empty() || grid.front().empty()) throw std::invalid_argument("Map data cannot be empty.");
    wrapX_ = wrapX;
    wrapY_ = wrapY;
    const int cols = static_cast<int>(grid.size()), rows = static_cast<int>(grid.front().size());
    columns_ = cols;
    rows_ = rows;
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    if (rebuild || cells_.size() != n) {
        std::vector<uint8_t> cells;
        cells.reserve(n);
        for (const auto& col : grid) {
            if (col.size() != static_cast<size_t>(rows))
                throw std::invalid_argument("All rows in map data must have the same number of columns.");
            // The outer vector holds columns, so joining them gives the flat index: with 10 rows,
            // column 3, row 7 is cell 37.
            cells.insert(cells.end(), col.begin(), col.end());
        }
        cells_ = std::move(cells);
        best_.assign(n, 0);
        from_.assign(n, -1);
        stamp_.assign(n, 0);
        epoch_ = 1;
    }
    NewEpoch();
    costMode_ = false;
    cellCosts_.clear();
    heap_.clear();
    found_ = false;
    const int mode = directionMode_;
    directionMode_ = -1;
    SetDirectionMode(mode);
}

// A maxCost of zero or less keeps the earlier limit. Columns are simply joined, so each must hold
// rows_ values to line up with cells_; values missing at the end count as 0.
void PathSearch::SetCellCosts(const std::vector<std::vector<int32_t>>& costs, int32_t maxCost) {
    costMode_ = true;
    if (maxCost > 0) maxCost_ = maxCost;
    cellCosts_.clear();
    for (const auto& col : costs) cellCosts_.insert(cellCosts_.end(), col.begin(), col.end());
    cellCosts_.resize(cells_.size(), 0);
}

// On a looping axis the shorter way round counts: with 20 columns, x 1 and goal 18 are 3 apart,
// not 17. Offsets of 3 and 4 give 25 in eight directions and 7 in four.
int64_t PathSearch::Heuristic(int x, int y) const {
    int64_t dx = std::abs(x - goalX_), dy = std::abs(y - goalY_);
    if (wrapX_) dx = std::min<int64_t>(dx, columns_ - dx);
    if (wrapY_) dy = std::min<int64_t>(dy, rows_ - dy);
    return directionMode_ == 1 ? dx * dx + dy * dy : dx + dy;
}

// A start off the grid, or a goal off it without permission, leaves startCell_ at -1 and the heap
// empty, so Step returns false and IsExhausted true. With a permitted outside goal the search can
// only end by emptying the heap.
void PathSearch::Start(bool goalMayBeOutside, int sx, int sy, int gx, int gy) {
    if (cells_.empty()) return;
    startX_ = sx;
    startY_ = sy;
    goalX_ = gx;
    goalY_ = gy;
    expanded_ = 0;
    peakHeap_ = 0;
    auto inside = [&](int x, int y) { return x >= 0 && x < columns_ && y >= 0 && y < rows_; };
    heap_.clear();
    found_ = false;
    NewEpoch();
    if (!inside(sx, sy) || (!goalMayBeOutside && !inside(gx, gy))) {
        startCell_ = goalCell_ = -1;
        return;
    }
    startCell_ = sy + sx * rows_;
    // A goal outside the grid is never reached (its flat index could alias an
    // inside cell).
    goalCell_ = inside(gx, gy) ? gy + gx * rows_ : -1;
    SetBest(startCell_, 0, -1);
    HeapPush(Entry{sx, sy, costMode_ ? 0 : Heuristic(sx, sy)});
}

void PathSearch::HeapPush(const Entry& e) {
    heap_.push_back(e);
    if (heap_.size() > peakHeap_) peakHeap_ = heap_.size();
    size_t hole = heap_.size() - 1;
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(heap_[parent].key > e.key)) break;
        heap_[hole] = heap_[parent];
        hole = parent;
    }
    heap_[hole] = e;
}

// Needs a non-empty heap. The hole at the root first sinks to the bottom, lifting the smaller
// child each time and the right one on a tie; only then is the last entry put in and raised.
// Stopping the descent early would change the order of equal keys.
PathSearch::Entry PathSearch::HeapPop() {
    const Entry top = heap_.front();
    const Entry value = heap_.back();
    heap_.pop_back();
    const size_t len = heap_.size();
    if (len == 0) return top;
    size_t hole = 0, child = 0;
    while (child < (len - 1) / 2) {
        child = 2 * (child + 1);
        if (heap_[child].key > heap_[child - 1].key) --child;
        heap_[hole] = heap_[child];
        hole = child;
    }
    // With an even length the last parent has only a left child, which the loop above doesn't
    // handle: with 4 entries, a hole at 1 is filled from index 3.
    if ((len & 1) == 0 && child == (len - 2) / 2) {
        child = 2 * (child + 1);
        heap_[hole] = heap_[child - 1];
        hole = child - 1;
    }
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(heap_[parent].key > value.key)) break;
        heap_[hole] = heap_[parent];
        hole = parent;
    }
    heap_[hole] = value;
    return top;
}

bool PathSearch::Wrap(int& x, int& y) const {
    if (wrapX_) {
        if (x == -1) x = columns_ - 1;
        else if (x == columns_) x = 0;
    }
    if (wrapY_) {
        if (y == -1) y = rows_ - 1;
        else if (y == rows_) y = 0;
    }
    return x >= 0 && x < columns_ && y >= 0 && y < rows_;
}

// An improved cell is pushed again and its old entry stays, so a cell may be popped more than
// once, each time using up one expansion. False means a spent budget or an empty heap, which
// IsExhausted tells apart; the heap is kept, so the next call carries on.
template <class Relax>
bool PathSearch::Expand(int32_t maxExpansions, Relax relax) {
    for (int32_t n = 0; n < maxExpansions && !heap_.empty(); ++n) {
        const Entry cur = HeapPop();
        ++expanded_;
        const int c = cur.y + cur.x * rows_;
        // The goal counts when popped, not when first reached, so a cheaper way still in the heap
        // can replace the first one.
        if (c == goalCell_) {
            found_ = true;
            break;
        }
        const uint8_t mask = cells_[static_cast<size_t>(c)];
        const int64_t base = Best(c);
        for (size_t i = 0; i < neighbours_.size(); ++i)
            if (mask & neighbourBits_[i]) relax(cur, c, base, neighbours_[i].first, neighbours_[i].second);
    }
    return found_;
}

bool PathSearch::Step(int32_t maxExpansions, bool avoidOccupied, const OccupancyMap* occupancy) {
    if (found_) return true;
    if (startCell_ < 0) return false;
    from_[static_cast<size_t>(startCell_)] = -1;
    auto lookUp = [&](int x, int y) {
        auto cit = occupancy->find(x);
        if (cit == occupancy->end()) return false;
        auto it = cit->second.find(y);
        return it != cit->second.end() && it->second > 0;
    };
    // The occupied cells of the grid are stamped into a flat array once per
    // call; positions off the grid (a neighbour before its wrap) are looked up.
    const bool useOccupancy = avoidOccupied && occupancy;
    if (useOccupancy) {
        if (occupiedStamp_.size() != cells_.size()) {
            occupiedStamp_.assign(cells_.size(), 0);
            occupiedEpoch_ = 0;
        }
        if (++occupiedEpoch_ == 0) {
            std::fill(occupiedStamp_.begin(), occupiedStamp_.end(), 0u);
            occupiedEpoch_ = 1;
        }
        for (const auto& [x, column] : *occupancy) {
            if (x < 0 || x >= columns_) continue;
            for (const auto& [y, owner] : column)
                if (owner > 0 && y >= 0 && y < rows_) occupiedStamp_[static_cast<size_t>(y + x * rows_)] = occupiedEpoch_;
        }
    }
    auto occupied = [&](int x, int y) {
        if (!useOccupancy) return false;
        if (x >= 0 && x < columns_ && y >= 0 && y < rows_)
            return occupiedStamp_[static_cast<size_t>(y + x * rows_)] == occupiedEpoch_;
        return lookUp(x, y);
    };
    return Expand(maxExpansions, [&](const Entry& cur, int c, int64_t base, int dx, int dy) {
        int nx = cur.x + dx, ny = cur.y + dy;
        // Occupancy is looked up before the wrap, as the neighbour lies.
        if (useOccupancy) {
            if (occupied(nx, ny)) return;
            // A diagonal step also needs both cells beside it unoccupied. The goal gets no
            // exemption from the test above.
            if (dx != 0 && dy != 0 && (occupied(cur.x + dx, cur.y) || occupied(cur.x, cur.y + dy))) return;
        }
        if (!Wrap(nx, ny)) return;
        const int nc = ny + nx * rows_;
        // Among routes with equally many steps, the one with fewer diagonals costs less.
        int64_t t = base + ((dx != 0 && dy != 0) ? 101 : 100);
        // One unit of cell cost outweighs 9,999 straight steps. Entering a cell of cost 2
        // diagonally adds 2,000,101.
        if (costMode_) t += static_cast<int64_t>(cellCosts_[static_cast<size_t>(nc)]) * 1000000;
        if (t < Best(nc)) {
            SetBest(nc, t, c);
            HeapPush(Entry{nx, ny, t + (costMode_ ? 0 : Heuristic(nx, ny))});
        }
    });
}

// A cell's price is the sum of the costs of the cells entered, with no charge for the step itself.
// With a limit of 5 and three cells of cost 2 in a row, the first two get 2 and 4; the third would
// be 6 and stays unreached.
bool PathSearch::StepCostMap(int32_t maxExpansions) {
    if (found_) return true;
    if (startCell_ < 0) return false;
    SetBest(startCell_, 0, -1);
    return Expand(maxExpansions, [&](const Entry& cur, int c, int64_t base, int dx, int dy) {
        int nx = cur.x + dx, ny = cur.y + dy;
        if (!Wrap(nx, ny)) return;
        const int nc = ny + nx * rows_;
        const int64_t cost = static_cast<size_t>(nc) < cellCosts_.size() ? cellCosts_[static_cast<size_t>(nc)] : 0;
        const int64_t t = base + cost;
        if (t < Best(nc) && t <= maxCost_) {
            SetBest(nc, t, c);
            HeapPush(Entry{nx, ny, t});
        }
    });
}

std::vector<std::pair<int, int>> PathSearch::GetPath() const {
    std::vector<std::pair<int, int>> out;
    if (!found_ || goalCell_ < 0) return out;
    // Walks from the goal back to the start, whose predecessor is -1. The size test ends the walk
    // even if the links formed a loop.
    for (int c = goalCell_; c != -1 && out.size() <= cells_.size();
         c = stamp_[static_cast<size_t>(c)] == epoch_ ? from_[static_cast<size_t>(c)] : -1)
        out.emplace_back(c / rows_, c % rows_);
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::vector<int32_t>> PathSearch::GetCostMap() const {
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(columns_), std::vector<int32_t>(static_cast<size_t>(rows_), -1));
    for (int x = 0; x < columns_; ++x)
        for (int y = 0; y < rows_; ++y) {
            const int c = y + x * rows_;
            const int64_t b = Best(c);
            if (b != INT64_MAX) out[static_cast<size_t>(x)][static_cast<size_t>(y)] = static_cast<int32_t>(static_cast<uint32_t>(b));
        }
    return out;
}

// Format 0 writes one number-pad digit per step, format 1 the cells entered without the start,
// such as 3,4/3,5/END. stepCount gets the full length even when maxSteps cuts the text, and is
// left alone when no path was found.
std::string PathSearch::PathToText(int format, int maxSteps, int* stepCount) const {
    if (!found_) return {};
    const auto path = GetPath();
    const int steps = path.empty() ? 0 : static_cast<int>(path.size()) - 1;
    if (stepCount) *stepCount = steps;
    if (format != 0 && format != 1) return {};
    std::string out;
    auto delta = [](int a, int b, bool wrap, int s) {
        int d = b - a;
        if (wrap) {
            // A step over the seam looks like a long jump back: from column 19 to 0 of 20, d is
            // -19, below -10, and becomes 1.
            if (d > s / 2) d -= s;
            else if (d < -s / 2) d += s;
        }
        return std::clamp(d, -1, 1);
    };
    for (int j = 0; j < steps; ++j) {
        // A cut text has no END mark; a path of exactly maxSteps still gets it.
        if (maxSteps > 0 && j >= maxSteps) return out;
        const auto& a = path[static_cast<size_t>(j)];
        const auto& b = path[static_cast<size_t>(j + 1)];
        if (format == 0) {
            const int dx = delta(a.first, b.first, wrapX_, columns_);
            const int dy = delta(a.second, b.second, wrapY_, rows_);
            static const char digits[3][3] = {{'7', '8', '9'}, {'4', '5', '6'}, {'1', '2', '3'}};
            out += digits[dy + 1][dx + 1];
        } else {
            out += std::to_string(b.first) + "," + std::to_string(b.second) + "/";
        }
    }
    out += format == 0 ? "/END" : "END";
    return out;
}

// Builds the exit masks SetGrid takes from a grid where 0 means free. Positions outside count as
// blocked, so border cells get no exits over the edge, and blocked cells keep mask 0.
bool PathSearch::BuildDirectionMasks(int cornerRule, const std::vector<std::vector<int32_t>>& grid,
                                     std::vector<std::vector<uint8_t>>& out) {
    if (grid.empty() || grid.front().empty()) return false;
    const int W = static_cast<int>(grid.size()), H = static_cast<int>(grid.front().size());
    auto freeAt = [&](int x, int y) {
        if (x < 0 || x >= W || y < 0 || y >= H) return false;
        const auto& col = grid[static_cast<size_t>(x)];
        return static_cast<size_t>(y) < col.size() && col[static_cast<size_t>(y)] == 0;
    };
    out.assign(static_cast<size_t>(W), std::vector<uint8_t>(static_cast<size_t>(H), 0));
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            if (!freeAt(x, y)) continue;
            uint8_t m = 0;
            if (freeAt(x, y - 1)) m |= 1;
            if (freeAt(x + 1, y)) m |= 4;
            if (freeAt(x, y + 1)) m |= 16;
            if (freeAt(x - 1, y)) m |= 64;
            auto corner = [&](int dx, int dy) {
                if (!freeAt(x + dx, y + dy)) return false;
                const bool a = freeAt(x + dx, y), b = freeAt(x, y + dy);
                // Rule 1 needs both side cells free, rule 2 either one, rule 3 neither. With only
                // right, down and down-right free, each of them adds 8 to 4 and 16, giving 28.
                switch (cornerRule) {
                case 1: return a && b;
                case 2: return a || b;
                case 3: return true;
                default: return false;
                }
            };
            if (cornerRule != 0) {
                if (corner(1, -1)) m |= 2;
                if (corner(1, 1)) m |= 8;
                if (corner(-1, 1)) m |= 32;
                if (corner(-1, -1)) m |= 128;
            }
            out[static_cast<size_t>(x)][static_cast<size_t>(y)] = m;
        }
    return true;
}
