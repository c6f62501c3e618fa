// Path search and map update workloads, seeded through the game's random
// generator so every run searches the same grids:
//   B1  open 256 x 256, 8 directions, corner to corner, no budget
//   B2  256 x 256 with 35 % walls (corners cut between two open sides), 200
//       random pairs, 8 and 4 directions, budget 10,000 and none
//   B3  201 x 201 serpentine maze, 4 directions, one query: every cell expanded
//   B4  cost map on 500 x 500 with costs 1..9 and limit 5,000, spread 2,500
//       expansions a call until done (one call a frame)
//   B5  100 x 100 map with walls, 50 events walking planned paths to random
//       targets, 600 frames: the map update per frame (planning included)
//   B6  passage grid of a 500 x 500 map with 3 layers: a full build, then
//       streams of changed rectangles, and a change large enough to rebuild
//   MAP 100 x 100 map, 200 events on move routes with parallel pages, 600
//       frames: the map update per frame
// Each reports time, expansions where a search runs, the heap's peak entries
// and the peak of heap memory in use above the start of the workload; B5 and
// MAP also report the thread's CPU time per frame.
//
//   path_bench [B1 B2 ... MAP]     (default: all)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/counted_memory.h"
#include "base/services.h"
#include "map/game_map.h"
#include "map/path_search.h"
#include "map/player.h"
#include "support/map_world.h"

// ---- heap memory in use ------------------------------------------------------------
// The program's own operator new counts what the thread holds while a
// zm::CountedMemory is open (src/base/counted_memory.h).

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
// CPU time of this thread, in ms.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Peak heap memory in use since the last call, above what was in use then.
std::optional<zm::CountedMemory> gCount;
void ResetPeak() {
    gCount.reset();
    gCount.emplace();
}
double PeakMb() { return gCount ? static_cast<double>(gCount->Peak()) / (1024.0 * 1024.0) : 0.0; }

int Rand(int n) { return static_cast<int>(GameRandom(0, 0) % static_cast<uint32_t>(n)); }

using Walls = std::vector<std::vector<int32_t>>;  // [x][y], non-zero a wall
using Masks = std::vector<std::vector<uint8_t>>;

Masks MasksOf(const Walls& walls, int cornerRule) {
    Masks out;
    PathSearch::BuildDirectionMasks(cornerRule, walls, out);
    return out;
}

Walls RandomWalls(int w, int h, int percent) {
    Walls g(static_cast<size_t>(w), std::vector<int32_t>(static_cast<size_t>(h), 0));
    for (auto& col : g)
        for (auto& c : col) c = Rand(100) < percent ? 1 : 0;
    return g;
}

struct Stats {
    std::vector<double> ms;
    void Add(double v) { ms.push_back(v); }
    double Mean() const {
        double s = 0;
        for (double v : ms) s += v;
        return ms.empty() ? 0 : s / static_cast<double>(ms.size());
    }
    double Quantile(double q) const {
        if (ms.empty()) return 0;
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    }
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void B1() {
    ResetPeak();
    const Masks masks = MasksOf(Walls(256, std::vector<int32_t>(256, 0)), 1);
    PathSearch ps;
    ps.SetDirectionMode(1);
    ps.SetGrid(masks, false, false, true);
    Stats t;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        ps.Start(false, 0, 0, 255, 255);
        ps.Step(INT32_MAX, false, nullptr);
        t.Add(MsSince(start));
    }
    std::printf("B1  open 256x256, 8 dirs, corner to corner   %8.2f ms  expansions %7d  heap peak %7zu  found %d  mem %.1f MB\n",
                t.Mean(), ps.GetExpandedCount(), ps.PeakHeapSize(), ps.Found() ? 1 : 0, PeakMb());
}

void B2() {
    GameRandom(2, 2002);
    const Walls walls = RandomWalls(256, 256, 35);
    const Masks masks = MasksOf(walls, 1);
    std::vector<std::pair<int, int>> open;
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y)
            if (!walls[static_cast<size_t>(x)][static_cast<size_t>(y)]) open.emplace_back(x, y);
    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> pairs;
    for (int i = 0; i < 200; ++i)
        pairs.push_back({open[static_cast<size_t>(Rand(static_cast<int>(open.size())))],
                         open[static_cast<size_t>(Rand(static_cast<int>(open.size())))]});
    for (int mode : {1, 0})
        for (int32_t budget : {10000, INT32_MAX}) {
            ResetPeak();
            PathSearch ps;
            ps.SetDirectionMode(mode);
            ps.SetGrid(masks, false, false, true);
            Stats t;
            int found = 0;
            int64_t expansions = 0;
            size_t heap = 0;
            for (const auto& [s, g] : pairs) {
                const auto start = Clock::now();
                ps.Start(false, s.first, s.second, g.first, g.second);
                if (ps.Step(budget, false, nullptr)) ++found;
                t.Add(MsSince(start));
                expansions += ps.GetExpandedCount();
                heap = std::max(heap, ps.PeakHeapSize());
            }
            std::printf("B2  35%% walls, %d dirs, budget %-9s       %8.3f ms/query (max %.2f)  expansions %7lld/query  heap peak %6zu  found %3d/200  mem %.1f MB\n",
                        mode == 1 ? 8 : 4, budget == INT32_MAX ? "none" : "10,000", t.Mean(), t.Max(),
                        static_cast<long long>(expansions / 200), heap, found, PeakMb());
        }
}

void B3() {
    ResetPeak();
    const int n = 201;
    // Even rows are corridors; each odd row is a wall with one gap at the end
    // the corridor above leads to.
    Walls walls(n, std::vector<int32_t>(n, 0));
    for (int y = 1; y < n; y += 2) {
        const int gap = (y / 2) % 2 == 0 ? n - 1 : 0;
        for (int x = 0; x < n; ++x) walls[static_cast<size_t>(x)][static_cast<size_t>(y)] = x == gap ? 0 : 1;
    }
    PathSearch ps;
    ps.SetDirectionMode(0);
    ps.SetGrid(MasksOf(walls, 0), false, false, true);
    Stats t;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        ps.Start(false, 0, 0, n - 1, n - 1);
        ps.Step(INT32_MAX, false, nullptr);
        t.Add(MsSince(start));
    }
    int steps = 0;
    ps.PathToText(0, 0, &steps);
    std::printf("B3  serpentine 201x201, 4 dirs               %8.2f ms  expansions %7d  heap peak %7zu  path %d steps  mem %.1f MB\n",
                t.Mean(), ps.GetExpandedCount(), ps.PeakHeapSize(), steps, PeakMb());
}

void B4() {
    GameRandom(2, 4004);
    const int n = 500;
    std::vector<std::vector<int32_t>> costs(n, std::vector<int32_t>(n));
    for (auto& col : costs)
        for (auto& c : col) c = 1 + Rand(9);
    const Masks masks = MasksOf(Walls(n, std::vector<int32_t>(n, 0)), 0);
    ResetPeak();
    PathSearch ps;
    ps.SetDirectionMode(0);
    ps.SetGrid(masks, false, false, true);
    ps.SetCellCosts(costs, 5000);
    const auto whole = Clock::now();
    ps.Start(true, n / 2, n / 2, -99, -99);
    Stats t;
    while (!ps.IsExhausted()) {
        const auto start = Clock::now();
        ps.StepCostMap(2500);
        t.Add(MsSince(start));
    }
    const double total = MsSince(whole);
    int reached = 0;
    for (const auto& col : ps.GetCostMap())
        for (int32_t c : col) reached += c >= 0 ? 1 : 0;
    std::printf("B4  cost map 500x500, limit 5,000, 2,500/call %8.3f ms/call (max %.2f), %zu calls, %.1f ms in all  expansions %7d  heap peak %6zu  reached %d  mem %.1f MB\n",
                t.Mean(), t.Max(), t.ms.size(), total, ps.GetExpandedCount(), ps.PeakHeapSize(), reached, PeakMb());
}

// A 100 x 100 map with seeded wall blocks; the open tiles are returned.
std::vector<std::pair<int, int>> OpenMap(mapworld::World& world, const char* tag, uint32_t seed) {
    GameRandom(2, seed);
    mapworld::Options o;
    o.width = o.height = 100;
    o.rows.assign(100, std::string(100, '.'));
    for (int b = 0; b < 260; ++b) {
        const int x = Rand(100), y = Rand(100), w = 1 + Rand(6), h = 1 + Rand(3);
        for (int i = 0; i < w; ++i)
            for (int j = 0; j < h; ++j)
                if (x + i < 100 && y + j < 100) o.rows[static_cast<size_t>(y + j)][static_cast<size_t>(x + i)] = '#';
    }
    o.rows[50][50] = '.';
    if (!world.Open(tag, o)) {
        std::fprintf(stderr, "cannot set up the map\n");
        std::exit(1);
    }
    std::vector<std::pair<int, int>> open;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (o.rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '.') open.emplace_back(x, y);
    return open;
}

// Runs the frames; the first (where every event starts its route at once) is
// reported on its own.
void RunFrames(const char* label, int frames) {
    Stats t;
    double first = 0;
    int slowest = 0;
    double cpu = 0;
    for (int f = 0; f < frames; ++f) {
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        mapworld::World::Frame();
        const double ms = MsSince(start);
        if (f > 0) cpu += ThreadCpuMs() - cpuStart;
        if (f == 0) {
            first = ms;
            continue;
        }
        if (ms > t.Max()) slowest = f;
        t.Add(ms);
    }
    std::printf("%s %8.3f ms/frame  p95 %.3f  max %.3f (frame %d)  first frame %.2f  mem %.1f MB  cpu %.3f ms/frame\n",
                label, t.Mean(), t.Quantile(0.95), t.Max(), slowest, first, PeakMb(),
                frames > 1 ? cpu / (frames - 1) : 0.0);
}

void B5() {
    mapworld::World world;
    const auto open = OpenMap(world, "bench-b5", 5005);
    std::set<std::pair<int, int>> used;
    for (int i = 0; i < 50; ++i) {
        std::pair<int, int> at;
        do at = open[static_cast<size_t>(Rand(static_cast<int>(open.size())))];
        while (!used.insert(at).second);
        Data_MoveRoute route;
        route.options = {1, 3, 4, 0, 2, 3};  // page route, speed 4, repeat, skip what cannot be done
        for (int k = 0; k < 4; ++k) {
            const auto target = open[static_cast<size_t>(Rand(static_cast<int>(open.size())))];
            route.push_back(mapworld::Step(61, {target.first, target.second}));
        }
        world.AddEvent(mapworld::EventRecord(i, at.first, at.second, route));
    }
    GamePlayer().MoveTo(50, 50, 0);
    ResetPeak();
    RunFrames("B5  100x100, 50 events on planned paths, 600 frames  ", 600);
    world.Close();
}

void B6() {
    mapworld::World world;
    mapworld::Options o;
    o.width = o.height = 500;
    if (!world.Open("bench-b6", o)) return;
    GameRandom(2, 6006);
    GameDat().SetByte(36, 3);
    Game_Map& map = GameMap();
    map.MapData.layerCount = 3;
    map.MapData.layers.clear();
    map.MapData.ResizeLayers();
    for (auto& layer : map.MapData.layers)
        for (auto& col : layer)
            for (auto& c : col) c = Rand(100) < 10 ? mapworld::kWallTile : (Rand(100) < 50 ? 0 : Data_Map::kClearedCell);
    ResetPeak();
    auto start = Clock::now();
    map.BuildPassageGrid(false, 0, 0, 100000, 100000);
    const double full = MsSince(start);
    Stats small, big;
    for (int i = 0; i < 200; ++i) {
        const int x = Rand(490), y = Rand(490), w = 1 + Rand(10), h = 1 + Rand(10);
        start = Clock::now();
        map.QueueGridRect(x, y, x + w, y + h);
        map.FlushPassageGrid();
        small.Add(MsSince(start));
    }
    for (int i = 0; i < 20; ++i) {
        const int x = Rand(300), y = Rand(300);
        start = Clock::now();
        map.QueueGridRect(x, y, x + 200, y + 200);
        map.FlushPassageGrid();
        big.Add(MsSince(start));
    }
    start = Clock::now();
    map.QueueGridRect(0, 0, 500, 450);  // 90 %: the whole grid is built again
    map.FlushPassageGrid();
    const double fallback = MsSince(start);
    std::printf("B6  passage grid 500x500x3: full %.1f ms, rect <=10x10 %.3f ms (max %.3f), rect 200x200 %.2f ms (max %.2f), 90%% change %.1f ms  mem %.1f MB\n",
                full, small.Mean(), small.Max(), big.Mean(), big.Max(), fallback, PeakMb());
    world.Close();
}

void MapUpdate() {
    mapworld::World world;
    const auto open = OpenMap(world, "bench-map", 7007);
    std::set<std::pair<int, int>> used;
    for (int i = 0; i < 200; ++i) {
        std::pair<int, int> at;
        do at = open[static_cast<size_t>(Rand(static_cast<int>(open.size())))];
        while (!used.insert(at).second);
        Data_MoveRoute route;
        switch (i % 4) {
        case 0:  // a patrol: right, right, left, left
            route.options = {1, 3, 3, 1, 2, 3};
            route.SetSteps({mapworld::Step(2), mapworld::Step(2), mapworld::Step(1), mapworld::Step(1)});
            break;
        case 1:  // random steps
            route.options = {2, 3, 3, 1, 2, 0};
            break;
        case 2:  // towards the player
            route.options = {3, 3, 3, 2, 2, 0};
            break;
        default:  // turns, waits and a step forward
            route.options = {1, 3, 3, 0, 2, 3};
            route.SetSteps({mapworld::Step(22), mapworld::Step(47, {5}), mapworld::Step(26), mapworld::Step(19)});
            break;
        }
        Data_MapEvent e = mapworld::EventRecord(i, at.first, at.second, route);
        if (i % 2 == 0) {
            // A parallel page that counts in a variable of its own.
            Data_EventPage& page = e.pages.front();
            page.conditionHead = kStartParallel;
            Data_EventCommand count, end;
            count.args = {121, 2000000 + i % 100, 1, 0, 0x100};
            end.args = {kEndOfListCode};
            page.commands = std::vector<Data_EventCommand>{count, end};
        }
        world.AddEvent(e);
    }
    GamePlayer().MoveTo(50, 50, 0);
    std::vector<std::pair<int, int>> before;
    for (const auto& e : GameMap().Events) before.emplace_back(e->X, e->Y);
    ResetPeak();
    RunFrames("MAP 100x100, 200 events on routes and parallel pages ", 600);
    // What the workload did: events that ended away from their start, and the
    // parallel pages' counts.
    int moved = 0;
    for (size_t i = 0; i < before.size(); ++i)
        moved += before[i] != std::make_pair(GameMap().Events[i]->X, GameMap().Events[i]->Y) ? 1 : 0;
    int64_t counted = 0;
    for (int v = 0; v < 100; ++v) counted += LiveVariables().GetNumber(2000000 + v);
    std::printf("    %d of 200 events away from their start, %lld parallel page runs\n", moved,
                static_cast<long long>(counted));
    world.Close();
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> want;
    for (int i = 1; i < argc; ++i) want.insert(argv[i]);
    auto on = [&](const char* name) { return want.empty() || want.count(name); };
    if (on("B1")) B1();
    if (on("B2")) B2();
    if (on("B3")) B3();
    if (on("B4")) B4();
    if (on("B5")) B5();
    if (on("B6")) B6();
    if (on("MAP")) MapUpdate();
    return 0;
}
