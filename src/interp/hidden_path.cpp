// Path-finding codes: a path over the current map's passage grid, a path over
// a grid the game builds in XY arrays (obstacles, exit directions, cell
// costs), and a cost map spread from one cell of such a grid. All of them run
// the shared grid search with an expansion budget, so a long search answers
// instead of stalling the frame.
#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/textutil.h"
#include "data/xy_arrays.h"
#include "interp/hidden_internal.h"
#include "interp/interpreter.h"
#include "map/game_map.h"
#include "map/path_search.h"
#include "platform/kit_system.h"

namespace hidden {
namespace {

using Grid = std::vector<std::vector<uint8_t>>;
using IntGrid = std::vector<std::vector<int32_t>>;

// The run's clock: the virtual one in a headless run, so a timed answer is the
// same from run to run.
int64_t NowUs() { return KitGetTickUs(); }

// The four coordinates of the path codes, each searched from where the
// previous one was found. False (with the answer) when one is missing.
struct Coordinates {
    int32_t sx = 0, sy = 0, ex = 0, ey = 0;
};
// The keys must come in the order SX, SY, EX, EY, since a key that stands before the previous one
// is reported as missing. The comma expressions store the message and then yield false. The
// numbers are read after the last check, so a failure leaves c unchanged.
bool ReadCoordinates(const std::string& t, size_t from, Coordinates& c, std::string& answer) {
    const size_t sxAt = Find(t, "SX=", from);
    if (sxAt == npos) return answer = "<<Error>> Missing SX=\"", false;
    const size_t syAt = Find(t, "/SY=", sxAt);
    if (syAt == npos) return answer = "<<Error>> Missing SY=\"", false;
    const size_t exAt = Find(t, "/EX=", syAt);
    if (exAt == npos) return answer = "<<Error>> Missing EX=\"", false;
    const size_t eyAt = Find(t, "/EY=", exAt);
    if (eyAt == npos) return answer = "<<Error>> Missing EY=\"", false;
    c.sx = NumberAt(t, sxAt + 3);
    c.sy = NumberAt(t, syAt + 4);
    c.ex = NumberAt(t, exAt + 4);
    c.ey = NumberAt(t, eyAt + 4);
    return true;
}

// The XY array named by a number option or a name option (the name wins when
// both occur).
struct ArrayName {
    bool given = false, named = false;
    int32_t number = 0;
    std::string name;
};
// namedWins settles the case where both options occur. The output options pass true and take the
// name, while the grid inputs of BuildXyGrid pass false and take the number. With neither option
// present, given stays false and callers treat the array as not asked for.
ArrayName ReadArrayName(const std::string& t, std::string_view numbered, std::string_view namedOption,
                        bool namedWins) {
    ArrayName a;
    const size_t n = Find(t, numbered), m = Find(t, namedOption);
    if (m != npos && (namedWins || n == npos)) {
        a.given = a.named = true;
        a.name = NameAt(t, m + namedOption.size());
    } else if (n != npos) {
        a.given = true;
        a.number = NumberAt(t, n + numbered.size());
    }
    return a;
}

// The target array emptied (created when missing).
XyArray& EmptyTarget(const ArrayName& a) {
    // Indexing the store with [] creates a missing entry, so this belongs after the last point
    // where a code can still refuse. The callers' input arrays were copied into search grids
    // before, so the output may name one of the inputs.
    Game_XyArrays& store = LiveXyArrays();
    XyArray& out = a.named ? store.namedArrays[a.name] : store.numberedArrays[a.number];
    out.clear();
    return out;
}

// budget is the number of cell expansions allowed before the answer becomes TooFar.
struct PathOptions {
    bool pos = false, time = false, step = false;
    int32_t len = 0, budget = 10000;
    ArrayName output;
};

// Runs the prepared search and builds the answer; writes the path to the
// output array when one was found.
std::string SearchAndAnswer(PathSearch& ps, const PathOptions& o, bool avoid, const OccupancyMap* occupancy) {
    const int64_t t0 = NowUs();
    // SetGrid and Start must have run on ps before this point, as the step continues from the
    // state they prepared.
    ps.Step(o.budget, avoid, occupancy);
    // The tick is in microseconds and the division truncates, so 2999 us is reported as 2 ms.
    const int64_t ms = (NowUs() - t0) / 1000;
    const int32_t expanded = ps.GetExpandedCount();
    // Exhaustion is tested before the budget, so a search that ran out of cells exactly at its
    // limit answers NoPath and not TooFar. The budget is tested before Found, so spending it
    // answers TooFar even when the goal was met. With /EXE=0 a search that is not exhausted
    // therefore answers TooFar.
    if (ps.IsExhausted()) return AppendPathSearchStats("<<NoPath>>", o.time, o.step, ms, expanded, 0);
    if (expanded >= o.budget) return AppendPathSearchStats("<<NoPath/TooFar>>", o.time, o.step, ms, expanded, 0);
    if (!ps.Found()) return AppendPathSearchStats("<<NoPath>>", o.time, o.step, ms, expanded, 0);
    int steps = 0;
    std::string text = ps.PathToText(o.pos ? 1 : 0, o.len, &steps);
    if (o.output.given) {
        // The target is emptied here and not earlier, so a failed search leaves the output array
        // as it was.
        const auto path = ps.GetPath();
        XyArray& out = EmptyTarget(o.output);
        // The loop starts at 1 because path[0] is the start, which is no step. Each step becomes
        // one column of two values. For the path (2,3), (3,3), (3,4) the columns are {3,3} and
        // {3,4} with /POS, and {1,0} and {0,1} without it.
        for (size_t i = 1; i < path.size(); ++i) {
            if (o.pos) out.push_back({path[i].first, path[i].second});
            else out.push_back({path[i].first - path[i - 1].first, path[i].second - path[i - 1].second});
        }
    }
    return AppendPathSearchStats(std::move(text), o.time, o.step, ms, expanded, steps);
}

// Shared by the map search and the XY search, which differ in the names of their output options.
PathOptions ReadPathOptions(const std::string& t, std::string_view outNumbered, std::string_view outNamed) {
    PathOptions o;
    o.pos = HasOption(t, "/POS");
    o.time = HasOption(t, "/TIME");
    o.step = HasOption(t, "/STEP");
    o.len = OptionNumber(t, "/LEN=", 0);
    const int32_t exe = OptionNumber(t, "/EXE=", -1);
    // A missing or negative /EXE= gives the default of 10000, while an explicit 0 is kept as a
    // budget of 0.
    o.budget = exe < 0 ? 10000 : exe;
    o.output = ReadArrayName(t, outNumbered, outNamed, true);
    return o;
}

// The guard keeps a map size of 0 from reaching WrapMod as a modulus, and v then stays as it is.
void WrapInto(int32_t& v, int size) {
    if (size > 0) v = WrapMod(v, size);
}

// ---- grids from XY arrays ----------------------------------------------------------------

// Direction token after the keyword: "4", "8", "8+" or "8++"; -1 otherwise.
int CornerRule(const std::string& t, size_t end) {
    // The token runs up to the next slash or to the end of the text, and must match exactly:
    // "8+/SX=1" gives "8+" and so rule 2, while "8 /SX=1" gives -1. Callers use rule 0 as four
    // directions and rules 1 to 3 as eight.
    const size_t slash = Find(t, "/", end);
    const std::string token = slash == npos ? Rest(t, end) : t.substr(end, slash - end);
    if (token == "4") return 0;
    if (token == "8") return 1;
    if (token == "8+") return 2;
    if (token == "8++") return 3;
    return -1;
}

// Moves direction bits from the order used in the input arrays to the order of the search grid.
// The low four input bits land on 1, 64, 4 and 16, and the high four on 128, 2, 32 and 8. The high
// four are dropped under rule 0, so 255 becomes 85 there and stays 255 under the other rules. An
// input of 3 becomes 1 + 64 = 65.
int32_t RemapDirectionBits(int32_t v, int cornerRule) {
    int32_t m = 0;
    if (v & 1) m |= 1;
    if (v & 2) m |= 64;
    if (v & 4) m |= 4;
    if (v & 8) m |= 16;
    if (cornerRule >= 1) {
        if (v & 16) m |= 128;
        if (v & 32) m |= 2;
        if (v & 64) m |= 32;
        if (v & 128) m |= 8;
    }
    return m;
}

// Builds the search grid (and the cost array) from the input arrays. False
// with the answer when an array is missing or there is nothing to build from.
bool BuildXyGrid(const std::string& t, int cornerRule, Grid& grid, IntGrid& costs, bool& haveCosts,
                 std::string& answer) {
    // One optional input array. label appears in the error answer, and missing fills the cells
    // that this array lacks but a larger input has.
    struct Input {
        const char* label;
        ArrayName name;
        int32_t missing;
        IntGrid data;
    };
    // Absent direction cells count as 0, which is no exit, and absent cost cells count as 1, the
    // same cost used when no cost array is given.
    Input inputs[3] = {{"OX_XY", ReadArrayName(t, "/OX_XY=", "/OX_XYN=", false), 0, {}},
                       {"DIR_XY", ReadArrayName(t, "/DIR_XY=", "/DIR_XYN=", false), 0, {}},
                       {"COST_XY", ReadArrayName(t, "/COST_XY=", "/COST_XYN=", false), 1, {}}};
    // The first pass finds one size that holds the given arrays, and reports a missing one before
    // anything is allocated. A 10 by 8 obstacle array with a 12 by 5 cost array gives a 12 by 8
    // grid.
    size_t columns = 0, rows = 0;
    for (Input& in : inputs) {
        if (!in.name.given) continue;
        const XyArray* a = in.name.named ? FindNamedXyArray(in.name.name) : FindXyArray(in.name.number);
        if (!a) {
            answer = std::string("<<NoXYarray>>\n\n") + in.label + " = XY[" +
                     (in.name.named ? "\"" + in.name.name + "\"" : IntToText(in.name.number)) + "] does not exist.";
            return false;
        }
        columns = std::max(columns, a->size());
        // Columns of an XY array may differ in length, so the longest one sets the row count.
        for (const auto& col : *a) rows = std::max(rows, col.size());
    }
    // The product is taken in 64 bits and checked before the second pass allocates the padded
    // copies.
    if (static_cast<int64_t>(columns) * static_cast<int64_t>(rows) > kMaxCodeCells) {
        answer = "<<Error>> XY size too large";
        return false;
    }
    for (Input& in : inputs) {
        if (!in.name.given) continue;
        const XyArray* a = in.name.named ? FindNamedXyArray(in.name.name) : FindXyArray(in.name.number);
        // The whole rectangle is filled with the missing value first, and the copy below
        // overwrites what the array really has. A column of 3 values in a grid of 8 rows keeps 5
        // filler cells at its end.
        in.data.assign(columns, std::vector<int32_t>(rows, in.missing));
        for (size_t x = 0; x < a->size(); ++x) {
            const auto& col = (*a)[x];
            std::copy(col.begin(), col.begin() + static_cast<std::ptrdiff_t>(std::min(col.size(), rows)),
                      in.data[x].begin());
        }
    }
    bool made = false;
    const Input& ox = inputs[0];
    const Input& dir = inputs[1];
    const Input& cost = inputs[2];
    if (ox.name.given && rows >= 1) made = PathSearch::BuildDirectionMasks(cornerRule, ox.data, grid);
    if (dir.name.given) {
        IntGrid d = dir.data;
        // The clamp comes before the remapping, so -5 counts as 0 (no exits) and 300 as 255 (all
        // eight bits) instead of being cut to their low bits.
        for (auto& col : d)
            for (int32_t& v : col) v = RemapDirectionBits(std::clamp(v, 0, 255), cornerRule);
        // With both arrays given, an exit stays open where both allow it: a mask of 85 from the
        // obstacles and 5 from the directions leaves 5.
        if (made) {
            for (size_t x = 0; x < columns; ++x)
                for (size_t y = 0; y < rows; ++y)
                    grid[x][y] = static_cast<uint8_t>(grid[x][y] & (d[x][y] & 0xFF));
        } else if (rows > 0) {
            grid.assign(columns, std::vector<uint8_t>(rows, 0));
            for (size_t x = 0; x < columns; ++x)
                for (size_t y = 0; y < rows; ++y) grid[x][y] = static_cast<uint8_t>(d[x][y] & 0xFF);
            made = true;
        }
    }
    // A cost array alone still makes a searchable grid: 255 sets all eight direction bits in every
    // cell, so costs are the sole difference between cells.
    if (cost.name.given && rows >= 1 && !made) {
        grid.assign(columns, std::vector<uint8_t>(rows, 255));
        made = true;
    }
    // Reached when none of the three options is given or the given arrays hold no cells.
    if (!made) {
        answer = "<<NoMap>> Map Size = 0";
        return false;
    }
    haveCosts = cost.name.given;
    // The uniform cost of 1 serves the cost map code, which hands costs over in either case. The
    // path code checks haveCosts first.
    if (haveCosts) costs = cost.data;
    else costs.assign(columns, std::vector<int32_t>(rows, 1));
    return true;
}

}  // namespace

// The step line goes in front of the answer and the time line behind it. For "<<NoPath>>" with
// both options, 3 ms, 40 expansions and 0 steps, the lines are "0(=STEP)", "<<NoPath>>" and
// "TIME=3ms/EXE=40/STEP=0".
std::string AppendPathSearchStats(std::string answer, bool time, bool step, int64_t ms, int32_t expanded,
                                  int32_t steps) {
    if (step) answer = IntToText(steps) + "(=STEP)\n" + answer;
    if (time)
        answer += "\nTIME=" + std::to_string(ms) + "ms/EXE=" + IntToText(expanded) + "/STEP=" + IntToText(steps);
    return answer;
}

std::string FindPathDir(Game_Interpreter& in, const std::string& t, size_t end) {
    const int32_t directions = NumberAt(t, end);
    if (directions != 4 && directions != 8) return "<<Error>> DIR => 4 or 8";
    Coordinates c;
    std::string answer;
    if (!ReadCoordinates(t, end, c, answer)) return answer;
    const PathOptions o = ReadPathOptions(t, "/XY=", "/XYN=");
    // The default of -999 lies below both limits tested later, so without /MOVE_EV= occupancy
    // plays no part. Values from -7 up pass an occupancy map to the search, and values from -2 up
    // also turn its avoid flag on.
    const int32_t moveEv = OptionNumber(t, "/MOVE_EV=", -999);

    Game_Map& map = GameMap();
    map.FlushPassageGrid();
    map.BuildPassageGrid(true, 0, 0, 100000, 100000);
    // An unfinished grid ends the call before any search starts, and the code has to be run again
    // to get a path.
    if (!map.PassageGridComplete) return "<<CONTINUE>> Making Path Data";
    // Half-tile position of the goal; one past the int32 range is never enterable.
    const int64_t gx = int64_t{2} * c.ex, gy = int64_t{2} * c.ey;
    // The doubling is done in 64 bits because a goal of 1500000000 becomes 3000000000, past the
    // int32 limit. The range tests stand first so that the casts in the CanPass call see values
    // that fit. The goal is checked here as it was written, before the wrapping below.
    if (gx < INT32_MIN || gx > INT32_MAX || gy < INT32_MIN || gy > INT32_MAX ||
        !map.CanPass(static_cast<int>(gx), static_cast<int>(gy), 10, 0, false))
        return AppendPathSearchStats("<<NoPath>>", o.time, o.step, 0, 0, 0);
    WrapInto(c.sx, map.GetWidth());
    WrapInto(c.ex, map.GetWidth());
    WrapInto(c.sy, map.GetHeight());
    WrapInto(c.ey, map.GetHeight());

    OccupancyMap occupancy;
    if (moveEv >= -7) {
        // The moving event is left out of the copy so that it does not block its own path. -1
        // stands for the event that runs this code.
        CopyOccupancyMapWithout(moveEv == -1 ? in.mapEventId : moveEv, occupancy);
        // The goal never counts as occupied: its occupant leaves every tile it
        // covers from there.
        auto at = [&](int x, int y) -> int32_t* {
            // Lookups go through find, since indexing would add empty columns and cells to the
            // map.
            auto cit = occupancy.find(x);
            if (cit == occupancy.end()) return nullptr;
            auto it = cit->second.find(y);
            return it == cit->second.end() ? nullptr : &it->second;
        };
        if (int32_t* goal = at(c.ex, c.ey); goal && *goal != 0) {
            // The owner is copied first because the loop clears the goal cell itself on its first
            // round. For a goal at (5,5) the loop looks at x 5 to 6 and y 5 to 6, and leaves cells
            // of other owners occupied.
            const int32_t owner = *goal;
            for (int dx = 0; dx <= 1; ++dx)
                for (int dy = 0; dy <= 1; ++dy)
                    if (int32_t* cell = at(c.ex + dx, c.ey + dy); cell && *cell == owner) *cell = 0;
        }
    }

    // The search object is shared with the XY codes, so direction mode, grid and start are set
    // again on each call.
    PathSearch& ps = GlobalPathSearch();
    ps.SetDirectionMode(directions == 8 ? 1 : 0);
    try {
        // The last argument tells the search whether the passage grid differs from the one it was
        // last given. The XY codes raise the same flag after putting their own grid in.
        ps.SetGrid(map.PassageGrid, map.LoopX != 0, map.LoopY != 0, PassageGridChanged != 0);
    } catch (const std::invalid_argument&) {
        // This return leaves PassageGridChanged as it was, so a pending change is still announced
        // by the next map search.
        return AppendPathSearchStats("<<NoPath>>", o.time, o.step, 0, 0, 0);
    }
    PassageGridChanged = 0;
    ps.Start(false, c.sx, c.sy, c.ex, c.ey);
    return SearchAndAnswer(ps, o, moveEv >= -2, moveEv >= -7 ? &occupancy : nullptr);
}

std::string XyFindPathDir(Game_Interpreter&, const std::string& t, size_t end) {
    const int corner = CornerRule(t, end);
    if (corner < 0) return "<<Error>> DIR => not 4, 8, 8+, 8++";
    Coordinates c;
    std::string answer;
    if (!ReadCoordinates(t, end, c, answer)) return answer;
    const PathOptions o = ReadPathOptions(t, "/OUTPUT_XY=", "/OUTPUT_XYN=");
    Grid grid;
    IntGrid costs;
    bool haveCosts = false;
    if (!BuildXyGrid(t, corner, grid, costs, haveCosts, answer)) return answer;
    // The negative tests come before the casts to size_t, and the bounds before the cell is read.
    // A goal cell with mask 0 is answered at once, without spending budget on a search.
    if (c.ex < 0 || static_cast<size_t>(c.ex) >= grid.size() || c.ey < 0 ||
        static_cast<size_t>(c.ey) >= grid[static_cast<size_t>(c.ex)].size() ||
        grid[static_cast<size_t>(c.ex)][static_cast<size_t>(c.ey)] == 0)
        return AppendPathSearchStats("<<NoPath>>", o.time, o.step, 0, 0, 0);
    const Game_Map& map = GameMap();
    WrapInto(c.sx, map.GetWidth());
    WrapInto(c.ex, map.GetWidth());
    WrapInto(c.sy, map.GetHeight());
    WrapInto(c.ey, map.GetHeight());

    PathSearch& ps = GlobalPathSearch();
    ps.SetDirectionMode(corner == 0 ? 0 : 1);
    // The grid is new on every call; the next map search must rebuild its own.
    ps.SetGrid(grid, false, false, true);
    PassageGridChanged = 1;
    if (haveCosts) ps.SetCellCosts(costs, -1);
    ps.Start(false, c.sx, c.sy, c.ex, c.ey);
    // Events on the map play no part here: no occupancy map is passed and avoid is off.
    return SearchAndAnswer(ps, o, false, nullptr);
}

// Spreads costs from one start cell and returns them as text, one line per row. The keys must come
// in the order /MAX_COST=, SX=, /SY=, because each is searched from where the previous one was
// found.
std::string XyMakeCostMapDir(Game_Interpreter&, const std::string& t, size_t end) {
    const int corner = CornerRule(t, end);
    if (corner < 0) return "<<Error>> DIR => not 4, 8, 8+, 8++";
    const size_t maxAt = Find(t, "/MAX_COST=", end);
    if (maxAt == npos) return "<<Error>> Missing /MAX_COST=\"";
    const size_t sxAt = Find(t, "SX=", maxAt);
    if (sxAt == npos) return "<<Error>> Missing /SX=\"";
    const size_t syAt = Find(t, "/SY=", sxAt);
    if (syAt == npos) return "<<Error>> Missing /SY=\"";
    const int32_t maxCost = NumberAt(t, maxAt + 10);
    const int32_t sx = NumberAt(t, sxAt + 3), sy = NumberAt(t, syAt + 4);
    const bool time = HasOption(t, "/TIME");
    const int32_t exe = OptionNumber(t, "/EXE=", -1);
    // The default budget is 2500 here, against 10000 for the path codes, and an explicit 0 is
    // kept.
    const int32_t budget = exe < 0 ? 2500 : exe;
    const ArrayName output = ReadArrayName(t, "/OUTPUT_XY=", "/OUTPUT_XYN=", true);

    Grid grid;
    IntGrid costs;
    bool haveCosts = false;
    std::string answer;
    if (!BuildXyGrid(t, corner, grid, costs, haveCosts, answer)) return answer;
    auto stats = [&](std::string text, int64_t ms, int32_t expanded) {
        if (time) text += "\nTIME=" + std::to_string(ms) + "ms/EXE=" + IntToText(expanded);
        return text;
    };
    // Tested after the grid is built, so a missing input array is reported in preference to a
    // missing start.
    if (sx == -1 && sy == -1) return stats("<<NoStartXY>>", 0, 0);

    PathSearch& ps = GlobalPathSearch();
    ps.SetDirectionMode(corner == 0 ? 0 : 1);
    ps.SetGrid(grid, false, false, true);
    PassageGridChanged = 1;
    // A limit of 0 or below reaches no cell but the start.
    ps.SetCellCosts(costs, maxCost > 0 ? maxCost : 1);
    // There is no goal in this mode, so a position outside the grid is passed in its place.
    ps.Start(true, sx, sy, -99, -99);
    const int64_t t0 = NowUs();
    // With a limit of 0 or below the budget is 0 too, so nothing is expanded and the start cell
    // gets its 0 by hand further down.
    ps.StepCostMap(maxCost > 0 ? budget : 0);
    const int64_t ms = (NowUs() - t0) / 1000;
    const int32_t expanded = ps.GetExpandedCount();

    IntGrid map = ps.GetCostMap();
    if (maxCost <= 0 && sx >= 0 && sy >= 0 && static_cast<size_t>(sx) < map.size() &&
        static_cast<size_t>(sy) < map[static_cast<size_t>(sx)].size())
        map[static_cast<size_t>(sx)][static_cast<size_t>(sy)] = 0;
    std::string out;
    // The row count comes from the first column, which holds for the others because BuildXyGrid
    // makes a rectangle. The test on columns keeps front() from being called on an empty map.
    const size_t columns = map.size(), rows = columns ? map.front().size() : 0;
    out.reserve(columns * rows * 3 + rows);
    // The map is stored by column but written by row, so y is the outer loop. Columns {0,1} and
    // {2,3} give the lines "0,2," and "1,3,", with a comma after the last number too.
    for (size_t y = 0; y < rows; ++y) {
        for (size_t x = 0; x < columns; ++x) {
            out += IntToText(map[x][y]);
            out += ',';
        }
        out += '\n';
    }
    // This has to follow the text loop, since the move takes the cells out of map.
    if (output.given) EmptyTarget(output) = std::move(map);
    return stats(std::move(out), ms, expanded);
}

}  // namespace hidden
