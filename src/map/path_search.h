// PathSearch: shortest paths on a grid of eight-direction exit masks (A* with
// a binary heap that keeps stale entries, so the expansion count and the order
// of equal keys are those of a standard two-child heap), and cost maps.
//
// Per-search data lives in flat arrays stamped with a search epoch instead of
// hash maps: a cell whose stamp is not the current epoch is unreached.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "map/game_map.h"

class PathSearch {
public:
    struct Entry {
        int32_t x, y;
        int64_t key;
    };

    PathSearch() { Init(); }
    void Init();
    void SetDirectionMode(int mode);
    // Throws std::invalid_argument for an empty or ragged grid.
    void SetGrid(const std::vector<std::vector<uint8_t>>& grid, bool wrapX, bool wrapY, bool rebuild);
    void SetCellCosts(const std::vector<std::vector<int32_t>>& costs, int32_t maxCost);
    void Start(bool goalMayBeOutside, int sx, int sy, int gx, int gy);
    bool Step(int32_t maxExpansions, bool avoidOccupied, const OccupancyMap* occupancy);
    bool StepCostMap(int32_t maxExpansions);
    bool IsExhausted() const { return !found_ && heap_.empty(); }
    std::vector<std::pair<int, int>> GetPath() const;
    std::vector<std::vector<int32_t>> GetCostMap() const;
    std::string PathToText(int format, int maxSteps, int* stepCount) const;
    int32_t GetExpandedCount() const { return expanded_; }
    // The most entries the heap held since the last Start (stale ones included).
    size_t PeakHeapSize() const { return peakHeap_; }
    bool Found() const { return found_; }
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    static bool BuildDirectionMasks(int cornerRule, const std::vector<std::vector<int32_t>>& grid,
                                    std::vector<std::vector<uint8_t>>& out);

    // The heap alone (tests pin its order of equal keys).
    void HeapPush(const Entry& e);
    Entry HeapPop();
    bool HeapEmpty() const { return heap_.empty(); }
    void HeapClear() { heap_.clear(); }

private:
    int64_t Heuristic(int x, int y) const;
    int64_t Best(int cell) const { return stamp_[static_cast<size_t>(cell)] == epoch_ ? best_[static_cast<size_t>(cell)] : INT64_MAX; }
    void SetBest(int cell, int64_t v, int from);
    void NewEpoch();
    // Wraps a neighbour position on the looping axes; false when it lies off the grid.
    bool Wrap(int& x, int& y) const;
    // Pops and expands up to maxExpansions entries, stopping at the goal; relax
    // is called with (entry, its cell, its best cost, dx, dy) for each open exit.
    template <class Relax>
    bool Expand(int32_t maxExpansions, Relax relax);

    std::vector<uint8_t> cells_;
    int columns_ = 0, rows_ = 0;
    bool wrapX_ = false, wrapY_ = false;
    int directionMode_ = 1;
    std::vector<std::pair<int, int>> neighbours_;
    std::vector<uint8_t> neighbourBits_;
    int startX_ = -1, startY_ = -1, goalX_ = -1, goalY_ = -1;
    int startCell_ = -1, goalCell_ = -1;
    std::vector<Entry> heap_;
    std::vector<int64_t> best_;
    std::vector<int32_t> from_;
    std::vector<uint32_t> stamp_;
    uint32_t epoch_ = 1;
    bool found_ = false;
    int32_t expanded_ = 0;
    size_t peakHeap_ = 0;
    std::vector<uint32_t> occupiedStamp_;  // cells occupied in this Step call
    uint32_t occupiedEpoch_ = 0;
    bool costMode_ = false;
    std::vector<int32_t> cellCosts_;
    int32_t maxCost_ = 0;
};

PathSearch& GlobalPathSearch();
