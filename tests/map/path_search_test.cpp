// Path search on small hand-made grids: shortest paths around walls in four
// and eight directions, unreachable goals, and the expansion limit.
#include <gtest/gtest.h>

#include <cstdlib>

#include "map/path_search.h"

namespace {

// Rows written top to bottom, '#' a wall; the grid is indexed [x][y].
std::vector<std::vector<uint8_t>> Masks(const std::vector<std::string>& rows, int cornerRule) {
    const size_t w = rows.front().size(), h = rows.size();
    std::vector<std::vector<int32_t>> g(w, std::vector<int32_t>(h, 0));
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) g[x][y] = rows[y][x] == '#' ? 1 : 0;
    std::vector<std::vector<uint8_t>> out;
    EXPECT_TRUE(PathSearch::BuildDirectionMasks(cornerRule, g, out));
    return out;
}

// Runs the search to its end; the number of steps of the path found, -1 when
// none.
int Search(PathSearch& ps, int sx, int sy, int gx, int gy, int budget = 100000) {
    ps.Start(false, sx, sy, gx, gy);
    for (int i = 0; i < 1000 && !ps.Found() && !ps.IsExhausted(); ++i) ps.Step(budget, false, nullptr);
    if (!ps.Found()) return -1;
    auto path = ps.GetPath();
    EXPECT_FALSE(path.empty());
    if (path.empty()) return -1;
    EXPECT_EQ(path.back(), std::make_pair(gx, gy));
    // Every step moves to a neighbouring cell.
    for (size_t i = 1; i < path.size(); ++i) {
        EXPECT_LE(std::abs(path[i].first - path[i - 1].first), 1);
        EXPECT_LE(std::abs(path[i].second - path[i - 1].second), 1);
    }
    const bool hasStart = path.front() == std::make_pair(sx, sy);
    return static_cast<int>(path.size()) - (hasStart ? 1 : 0);
}

const std::vector<std::string> kWall = {
    "..#..",
    "..#..",
    "..#..",
    "..#..",
    ".....",
};

TEST(PathSearchGrid, ShortestPathsAroundAWallInFourAndEightDirections) {
    PathSearch ps;
    ps.SetDirectionMode(0);
    ps.SetGrid(Masks(kWall, 0), false, false, true);
    EXPECT_EQ(Search(ps, 0, 0, 4, 0), 12);  // down, across under the wall, up
    EXPECT_EQ(Search(ps, 0, 4, 4, 4), 4);
    // Eight directions with corners cut only between two open sides.
    ps.SetDirectionMode(1);
    ps.SetGrid(Masks(kWall, 1), false, false, true);
    // No diagonal squeezes past the wall's end (2, 3): down to (1, 4), along
    // the bottom, then diagonally up on the open side.
    EXPECT_EQ(Search(ps, 0, 0, 4, 0), 10);
    EXPECT_EQ(Search(ps, 0, 0, 4, 4), 7);
    // Any corner may be cut: round the wall's end diagonally.
    ps.SetGrid(Masks(kWall, 3), false, false, true);
    EXPECT_EQ(Search(ps, 0, 0, 4, 0), 8);
    EXPECT_EQ(Search(ps, 0, 0, 4, 4), 6);
}

TEST(PathSearchGrid, UnreachableGoalsExhaustAndTheBudgetStopsEarly) {
    const std::vector<std::string> walled = {
        ".....",
        ".###.",
        ".#.#.",
        ".###.",
        ".....",
    };
    PathSearch ps;
    ps.SetDirectionMode(0);
    ps.SetGrid(Masks(walled, 0), false, false, true);
    EXPECT_EQ(Search(ps, 0, 0, 2, 2), -1);
    EXPECT_TRUE(ps.IsExhausted());
    // One expansion a call: far from done after the first call.
    ps.SetGrid(Masks(kWall, 0), false, false, true);
    ps.Start(false, 0, 0, 4, 0);
    ps.Step(1, false, nullptr);
    EXPECT_FALSE(ps.Found());
    EXPECT_FALSE(ps.IsExhausted());
    EXPECT_LE(ps.GetExpandedCount(), 2);
}

}  // namespace
