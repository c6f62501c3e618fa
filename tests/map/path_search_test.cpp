// Path search on small hand-made grids: shortest paths around walls in four
// and eight directions, unreachable goals, and the expansion limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "map/path_search.h"

namespace ZELK_TEST_FILE {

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

// Equal keys leave the heap in the order of a standard two-child heap: a push
// stops at an equal parent, a pop sinks the hole through the smaller child
// (the right one on ties) before the last entry moves in.
TEST(PathSearchHeap, EqualKeysPopInTheHeapsOwnOrder) {
    struct Case {
        std::vector<int64_t> keys;
        std::string order;
    };
    for (const Case& c : {Case{{7, 7, 7, 7}, "ACBD"}, Case{{7, 7, 7, 7, 7}, "ACEBD"}, Case{{5, 3, 5, 3}, "BDAC"}}) {
        PathSearch ps;
        for (size_t i = 0; i < c.keys.size(); ++i) ps.HeapPush({static_cast<int32_t>(i), 0, c.keys[i]});
        std::string got;
        while (!ps.HeapEmpty()) got += static_cast<char>('A' + ps.HeapPop().x);
        EXPECT_EQ(got, c.order);
    }
}

TEST(PathSearchGrid, PathTextsWrapCutsAndFormats) {
    PathSearch ps;
    ps.SetDirectionMode(1);
    // A wrapping row (every cell open left and right, across the seam too):
    // from x 1 to x 18 the short way is left across the seam.
    ps.SetGrid(std::vector<std::vector<uint8_t>>(20, std::vector<uint8_t>(1, 4 | 64)), true, false, true);
    ps.Start(false, 1, 0, 18, 0);
    ASSERT_TRUE(ps.Step(1000, false, nullptr));
    int steps = 0;
    EXPECT_EQ(ps.PathToText(0, 0, &steps), "444/END");
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(ps.PathToText(1, 0, nullptr), "0,0/19,0/18,0/END");
    EXPECT_EQ(ps.PathToText(0, 2, nullptr), "44");  // cut short: no end mark
    EXPECT_EQ(ps.PathToText(2, 0, nullptr), "");
    // A diagonal (101) beats two straight steps (200).
    ps.SetGrid(Masks({"...", "...", "..."}, 1), false, false, true);
    ps.Start(false, 0, 0, 2, 2);
    ASSERT_TRUE(ps.Step(1000, false, nullptr));
    EXPECT_EQ(ps.PathToText(0, 0, nullptr), "33/END");
    // Start on the goal: no steps.
    ps.Start(false, 1, 1, 1, 1);
    ASSERT_TRUE(ps.Step(1000, false, nullptr));
    EXPECT_EQ(ps.PathToText(0, 0, nullptr), "/END");
    EXPECT_EQ(ps.PathToText(1, 0, nullptr), "END");
    // A goal outside the grid never aliases an inside cell.
    ps.Start(true, 0, 0, 0, 4);
    EXPECT_FALSE(ps.Step(1000, false, nullptr));
    EXPECT_TRUE(ps.IsExhausted());
    // A budget of one expansion on a longer path.
    ps.Start(false, 0, 0, 2, 2);
    EXPECT_FALSE(ps.Step(1, false, nullptr));
    EXPECT_EQ(ps.GetExpandedCount(), 1);
}

TEST(PathSearchGrid, OccupiedCellsBlockTheCellAndTheDiagonalsPastIt) {
    PathSearch ps;
    ps.SetDirectionMode(1);
    ps.SetGrid(Masks({"...", "...", "..."}, 3), false, false, true);
    OccupancyMap occ;
    occ[1][0] = 1;  // right of the start
    ps.Start(false, 0, 0, 2, 1);
    ASSERT_TRUE(ps.Step(1000, true, &occ));
    // Not through (1, 0) and not diagonally past it to (1, 1) either.
    EXPECT_EQ(ps.PathToText(0, 0, nullptr), "266/END");
    ps.Start(false, 0, 0, 2, 1);
    ASSERT_TRUE(ps.Step(1000, false, &occ));
    EXPECT_EQ(ps.PathToText(0, 0, nullptr), "63/END");
}

TEST(PathSearchGrid, CostMapsInSmallBudgetsEqualOneLargeCall) {
    const std::vector<std::string> rows = {"......", "..##..", "......", "......"};
    std::vector<std::vector<int32_t>> costs(6, std::vector<int32_t>(4, 0));
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 4; ++y) costs[x][y] = 1 + (x * 7 + y * 3) % 5;
    auto run = [&](int budget) {
        PathSearch ps;
        ps.SetDirectionMode(0);
        ps.SetGrid(Masks(rows, 0), false, false, true);
        ps.SetCellCosts(costs, 9);
        ps.Start(true, 0, 0, -99, -99);
        int calls = 0;
        while (!ps.IsExhausted() && calls < 1000) {
            ps.StepCostMap(budget);
            ++calls;
        }
        return std::make_pair(ps.GetCostMap(), ps.GetExpandedCount());
    };
    const auto whole = run(100000);
    const auto pieces = run(2);
    EXPECT_EQ(whole.first, pieces.first);
    EXPECT_EQ(whole.second, pieces.second);
    EXPECT_EQ(whole.first[0][0], 0);
    EXPECT_EQ(whole.first[1][0], costs[1][0]);
    EXPECT_EQ(whole.first[2][1], -1);  // a wall
    EXPECT_EQ(whole.first[5][3], -1);  // beyond the cost limit
}

// The searches' results on seeded random grids, kept as a digest per case:
// found, expansions, path length, path text and a sum over the cost map. It
// pins every step of the expansion loops (order, costs, wrap, occupancy).
TEST(PathSearchGrid, SeededGridsGiveTheirKnownResults) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    std::string got;
    for (int k = 0; k < 12; ++k) {
        const int w = 12 + static_cast<int>(next() % 10), h = 9 + static_cast<int>(next() % 10);
        std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
        for (auto& r : rows)
            for (auto& c : r)
                if (next() % 100 < 28) c = '#';
        rows[0][0] = '.';
        rows[static_cast<size_t>(h - 1)][static_cast<size_t>(w - 1)] = '.';
        const int mode = k % 2, rule = k % 4;
        const bool wrapX = k % 3 == 1, wrapY = k % 5 == 2;
        PathSearch ps;
        ps.SetDirectionMode(mode);
        auto masks = Masks(rows, rule);
        // Open across the seams where both sides are open.
        for (int y = 0; wrapX && y < h; ++y)
            if (masks[0][y] && masks[w - 1][y]) {
                masks[0][y] |= 64;
                masks[w - 1][y] |= 4;
            }
        for (int x = 0; wrapY && x < w; ++x)
            if (masks[x][0] && masks[x][h - 1]) {
                masks[x][0] |= 1;
                masks[x][h - 1] |= 16;
            }
        ps.SetGrid(masks, wrapX, wrapY, true);
        OccupancyMap occ;
        for (int i = 0; i < 6; ++i) occ[static_cast<int>(next() % w)][static_cast<int>(next() % h)] = 1;
        occ[0][0] = 0;
        ps.Start(false, 0, 0, w - 1, h - 1);
        const bool found = ps.Step(100000, k % 3 == 0, &occ);
        int steps = -1;
        const std::string text = ps.PathToText(0, 0, &steps);
        got += std::to_string(k) + ":" + (found ? "F" : "-") + std::to_string(ps.GetExpandedCount()) + "/" +
               std::to_string(steps) + "/" + text;
        // Costs: one A* run in cost mode, then the bounded spread.
        std::vector<std::vector<int32_t>> costs(static_cast<size_t>(w), std::vector<int32_t>(static_cast<size_t>(h)));
        for (auto& col : costs)
            for (auto& c : col) c = 1 + static_cast<int32_t>(next() % 9);
        ps.SetCellCosts(costs, 40);
        ps.Start(false, 0, 0, w - 1, h - 1);
        const bool cheapest = ps.Step(100000, false, nullptr);
        got += std::string(cheapest ? "|F" : "|-") + std::to_string(ps.GetExpandedCount()) + "/" +
               ps.PathToText(0, 0, nullptr);
        ps.Start(true, w / 2, h / 2, -99, -99);
        while (!ps.IsExhausted()) ps.StepCostMap(7);
        uint64_t sum = 0;  // wraps; shown as a signed number
        for (const auto& col : ps.GetCostMap())
            for (int32_t c : col) sum = sum * 31 + static_cast<uint64_t>(static_cast<int64_t>(c));
        got += "|" + std::to_string(ps.GetExpandedCount()) + "/" + std::to_string(static_cast<int64_t>(sum)) + "\n";
    }
    EXPECT_EQ(got,
              "0:F228/35/62226226666662226622222266266266666/END|F229/62222626662262662662222266626266666/END|88/-524812395599509617\n"
              "1:-6/-1/|-6/|72/-7337513695453137083\n"
              "2:-1/-1/|-1/|114/7842510620691588882\n"
              "3:F331/21/333332333333323366666/END|F249/3636666333333333232236/END|228/-4943616130951528495\n"
              "4:F117/23/22266226262224424224224/END|F99/22266226622222242242444/END|81/-5969877333783592709\n"
              "5:-2/-1/|-2/|92/915128286041350723\n"
              "6:-9/-1/|-9/|97/6526230110532146030\n"
              "7:F5/2/84/END|F10/84/END|1/-6639898013520199713\n"
              "8:F180/30/222622666666662222622226226626/END|F168/222622666666626222662266222226/END|1/6049473430697678782\n"
              "9:-194/-1/|-183/|112/8715453920498373844\n"
              "10:F145/21/226222222224242242262/END|F147/226222222222442422226/END|102/5814019264934006401\n"
              "11:F182/20/33666666633363666336/END|F137/366393399323633963633/END|122/3516239169130972486\n");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
