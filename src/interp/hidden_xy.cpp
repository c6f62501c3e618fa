// The data-to-XY transfer code: a rectangle of another XY array, a constant, a
// database type or the current map (tiles, passability, passage directions,
// terrain tags) copied into an XY array, assigned or combined arithmetically.
#include <algorithm>
#include <string>
#include <vector>

#include "base/intmath.h"
#include "base/textutil.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "data/xy_arrays.h"
#include "interp/hidden_internal.h"
#include "interp/interpreter.h"
#include "map/game_map.h"

namespace hidden {
namespace {

enum class Source { None, Array, Constant, Database, Map };
enum class MapKind { Chip, Passable, Direction, Tag, Zero };

// What PickSource found out about the input. The pointers refer to data owned elsewhere. lastX and
// lastY are inclusive indices, and -1 means that the source has no cells on that axis.
struct SourceSpec {
    Source kind = Source::None;
    const XyArray* array = nullptr;
    int32_t constant = 0;
    Game_Database* db = nullptr;
    int32_t type = 0;
    MapKind mapKind = MapKind::Zero;
    int64_t lastX = -1, lastY = -1;
};

// Top layer to look at for the tile scans: the lower of the map's layer count
// and the game's layer setting (a signed byte).
int TopLayer(const Game_Map& map) { return std::min<int>(map.MapData.layerCount, static_cast<int8_t>(GameDat().Byte(36))) - 1; }

// Reads one value for the tile at x, y. The map functions take half-tile positions, which is why
// both are doubled, while PassageGrid is indexed by tile.
int32_t MapValue(const Game_Map& map, MapKind kind, int x, int y, bool gridReady) {
    switch (kind) {
    case MapKind::Chip:
        // The scan goes from the top layer down and the first index of 1 or more wins, so a lower
        // layer shows through where the upper ones hold 0. With no layers the loop does not run
        // and the result is 0.
        for (int l = TopLayer(map); l >= 0; --l) {
            const int idx = map.GetTileIndex(2 * x, 2 * y, l);
            if (idx >= 1) return idx;
        }
        return 0;
    case MapKind::Passable: return map.CanPass(2 * x, 2 * y, 0, 0, true) ? 1 : 0;
    case MapKind::Direction:
        // An unfinished grid reads as 0 for every tile.
        if (!gridReady || static_cast<size_t>(x) >= map.PassageGrid.size()) return 0;
        return static_cast<size_t>(y) < map.PassageGrid[static_cast<size_t>(x)].size()
                   ? map.PassageGrid[static_cast<size_t>(x)][static_cast<size_t>(y)]
                   : 0;
    case MapKind::Tag:
        for (int l = TopLayer(map); l >= 0; --l) {
            const int idx = map.GetTileIndex(2 * x, 2 * y, l);
            // A layer whose tile index has no entry in the tag table is passed over, and so is one
            // whose tag is below 1. The next layer down then decides.
            if (idx < 0 || static_cast<size_t>(idx) >= map.TerrainTags.size()) continue;
            if (map.TerrainTags[static_cast<size_t>(idx)] >= 1) return map.TerrainTags[static_cast<size_t>(idx)];
        }
        return 0;
    case MapKind::Zero: break;
    }
    return 0;
}

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// The longest column sets lastY, so columns of 3 and 5 values give lastX 1 and lastY 4. A null
// array keeps both at -1.
void ArrayExtent(SourceSpec& s) {
    if (!s.array) return;
    int64_t longest = 0;
    for (const auto& col : *s.array) longest = std::max<int64_t>(longest, static_cast<int64_t>(col.size()));
    s.lastX = static_cast<int64_t>(s.array->size()) - 1;
    s.lastY = longest - 1;
}

// False when the data name fits no source.
bool PickSource(const std::string& name, SourceSpec& s) {
    // A missing array is not refused here. Its extent stays at -1, and DataToXy then answers that
    // the input size is 0.
    if (StartsWith(name, "XY=")) {
        s.kind = Source::Array;
        if (name.size() > 3) s.array = FindXyArray(NumberAt(name, 3));
        ArrayExtent(s);
        return true;
    }
    if (StartsWith(name, "XYN=")) {
        s.kind = Source::Array;
        if (name.size() > 4) s.array = FindNamedXyArray(name.substr(4));
        ArrayExtent(s);
        return true;
    }
    if (StartsWith(name, "NUM=")) {
        // Without a number the constant reads nothing and has no extent.
        s.kind = name.size() > 4 ? Source::Constant : Source::None;
        s.constant = NumberAt(name, 4);
        return true;
    }
    // The length test asks for at least one character after the equals sign, so a bare "UDB="
    // matches no source.
    if (name.size() >= 5 && (name[0] == 'U' || name[0] == 'C' || name[0] == 'S') && name.compare(1, 3, "DB=") == 0) {
        s.kind = Source::Database;
        s.db = name[0] == 'U' ? &UserDatabase() : name[0] == 'C' ? &VariableDatabase() : &SystemDatabase();
        s.type = NumberAt(name, 4);
        // Data entries run along x and items along y. A negative count is raised to 0 before the
        // subtraction, so it gives the empty extent -1.
        s.lastX = std::max(s.db->DataCount(s.type), 0) - 1;
        s.lastY = std::max(s.db->ItemCount(s.type), 0) - 1;
        return true;
    }
    if (StartsWith(name, "MAP_")) {
        const std::string kind = name.substr(4);
        s.kind = Source::Map;
        // An unknown name after "MAP_" is accepted and copies zeros over the size of the map.
        s.mapKind = StartsWith(kind, "CHIP") ? MapKind::Chip
                    : StartsWith(kind, "OX")  ? MapKind::Passable
                    : StartsWith(kind, "DIR") ? MapKind::Direction
                    : StartsWith(kind, "TAG") ? MapKind::Tag
                                              : MapKind::Zero;
        s.lastX = GameMap().GetWidth() - 1;
        s.lastY = GameMap().GetHeight() - 1;
        return true;
    }
    return false;
}

// The effective last index of one axis.
int64_t LastIndex(int32_t requested, int64_t first, const SourceSpec& s, int64_t sourceLast) {
    // For a source that ends at 9 and a start of 2, a request of 5 gives 5, while 20 or no request
    // gives 9. A constant has no end of its own, so its request is taken as it is. Without one the
    // start is returned, which DataToXy answers as size 0, so a constant needs both /EX= and /EY=.
    const bool constant = s.kind == Source::Constant;
    int64_t last = -1;
    if (requested >= 0) last = constant ? requested : std::min<int64_t>(requested, sourceLast);
    if (requested < 0 || last < 0) last = constant ? first : std::max(first, sourceLast);
    return last;
}

}  // namespace

std::string DataToXy(Game_Interpreter&, const std::string& t, size_t end) {
    // The source name ends at the next slash, so "UDB=3/SX=0" gives "UDB=3".
    const size_t slash = Find(t, "/", end);
    const std::string name = slash == npos ? Rest(t, end) : t.substr(end, slash - end);
    if (name.empty()) return "<<Error>> DATA_NAME => not found";

    int32_t sx = OptionNumber(t, "SX=", 0);
    int32_t sy = OptionNumber(t, "/SY=", 0);
    const int32_t ex = OptionNumber(t, "/EX=", -1);
    // The position is kept as well as the number because the search for the target corner starts
    // from it.
    const size_t eyAt = Find(t, "/EY=");
    const int32_t ey = eyAt == npos ? -1 : NumberAt(t, eyAt + 4);

    int op = -1;
    const char* arrow = "";
    // "/TO/" is also how "/TO/=/" begins, so the division is tested ahead of the plain copy. op
    // selects the arithmetic at the end, and arrow is the matching piece of the answer.
    if (HasOption(t, "/TO+=/")) op = 1, arrow = "] [+]=> XY[";
    else if (HasOption(t, "/TO-=/")) op = 2, arrow = "] [-]=> XY[";
    else if (HasOption(t, "/TO*=/")) op = 3, arrow = "] [*]=> XY[";
    else if (HasOption(t, "/TO/=/")) op = 4, arrow = "] [/]=> XY[";
    else if (HasOption(t, "/TO/") || HasOption(t, "/TO=/")) op = 0, arrow = "] => XY[";
    if (op < 0) return "<<Error>> Missing \"TO(TO=) or TO+= or TO-= or TO*= or TO/=\"";

    // TX= counts when it stands after /EY=, and /TY= when it stands after TX=. Without /EY= both
    // are ignored and the block goes to 0, 0.
    const size_t txAt = eyAt == npos ? npos : Find(t, "TX=", eyAt);
    const int32_t tx = txAt == npos ? 0 : NumberAt(t, txAt + 3);
    const size_t tyAt = txAt == npos ? npos : Find(t, "/TY=", txAt);
    const int32_t ty = tyAt == npos ? 0 : NumberAt(t, tyAt + 4);
    if (tx < 0) return "<<Error>> \"TARGET_X\" < 0 ";
    if (ty < 0) return "<<Error>> \"TARGET_Y\" < 0 ";

    const size_t targetAt = Find(t, "/TARGET_XY=");
    const size_t namedTargetAt = Find(t, "/TARGET_XYN=");
    if (targetAt == npos && namedTargetAt == npos) return "<<Error>> Missing \"TARGET_XY=\" or \"TARGET_XYN=\"";

    SourceSpec src;
    if (!PickSource(name, src)) return "<<Error>> No Matching Input Data => [" + name + "]";

    // Negative starts are raised to 0, so the source indices below are not negative when they are
    // cast to size_t.
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    const int64_t lastX = LastIndex(ex, sx, src, src.lastX);
    const int64_t lastY = LastIndex(ey, sy, src, src.lastY);
    if (lastX < sx) return "<<Error>> SX > EX";
    if (lastY < sy) return "<<Error>> SY > EY";
    if (lastX == sx) return "<<Error>> input X size = 0";
    if (lastY == sy) return "<<Error>> input Y size = 0";

    // Both ends are included: a start of 2 and a last index of 5 make 4 columns, and with TX=3 the
    // target needs 7.
    const int64_t w = lastX - sx + 1, h = lastY - sy + 1;
    const int64_t columns = int64_t{tx} + w, rows = int64_t{ty} + h;
    // The side tests come first. As the target corner is not negative, w and h are at most columns
    // and rows, so the products are formed from sides already known to be within the limit.
    if (columns > kXyArrayMaxSide || rows > kXyArrayMaxSide || w * h > kMaxCodeCells ||
        columns * rows > kMaxCodeCells)
        return "<<Error>> XY size too large";

    // The whole rectangle is read before the target changes (the source may be
    // the target itself).
    std::vector<int32_t> values(static_cast<size_t>(w * h), 0);
    Game_Map& map = GameMap();
    bool gridReady = false;
    // The passage grid is built just for the direction source, the one kind that reads it.
    if (src.kind == Source::Map && src.mapKind == MapKind::Direction) {
        map.BuildPassageGrid(true, 0, 0, 100000, 100000);
        gridReady = map.PassageGridComplete != 0;
    }
    for (int64_t j = 0; j < h; ++j)
        for (int64_t i = 0; i < w; ++i) {
            const int64_t x = sx + i, y = sy + j;
            int32_t v = 0;
            switch (src.kind) {
            case Source::Array:
                // A cell past the end of a short column, or past the last column, reads as 0.
                if (src.array && static_cast<size_t>(x) < src.array->size()) {
                    const auto& col = (*src.array)[static_cast<size_t>(x)];
                    if (static_cast<size_t>(y) < col.size()) v = col[static_cast<size_t>(y)];
                }
                break;
            case Source::Constant: v = src.constant; break;
            case Source::Database:
                // A null pointer means there is no number cell at that place, and the value stays
                // 0.
                if (const int32_t* cell = src.db->NumberCellPointer(src.type, static_cast<int>(x), static_cast<int>(y)))
                    v = *cell;
                break;
            case Source::Map: v = MapValue(map, src.mapKind, static_cast<int>(x), static_cast<int>(y), gridReady); break;
            case Source::None: break;
            }
            // Values are stored row by row: with w = 4, the cell i = 1, j = 2 sits at 2 * 4 + 1 =
            // 9.
            values[static_cast<size_t>(j * w + i)] = v;
        }

    // The target is made only once its growth is allowed: a refusal leaves no
    // new, empty array behind.
    Game_XyArrays& store = LiveXyArrays();
    // When both target options are present, the numbered one is used.
    const bool numbered = targetAt != npos;
    const int32_t key = numbered ? NumberAt(t, targetAt + 11) : 0;
    const std::string targetName = numbered ? std::string() : NameAt(t, namedTargetAt + 12);
    XyArray* target = nullptr;
    if (numbered) {
        auto it = store.numberedArrays.find(key);
        if (it != store.numberedArrays.end()) target = &it->second;
    } else {
        auto it = store.namedArrays.find(targetName);
        if (it != store.namedArrays.end()) target = &it->second;
    }
    // Stands in for a target that does not exist yet, so its growth is counted from an empty
    // array.
    static const XyArray kNoArray;
    if (!XyGrowthAllowed(XyBlockGrowthBytes(target ? *target : kNoArray, static_cast<size_t>(columns),
                                            static_cast<size_t>(rows))))
        return "<<Error>> XY size too large";
    if (!target) target = numbered ? &store.numberedArrays[key] : &store.namedArrays[targetName];
    // The target grows but does not shrink, and cells outside the block keep their values. Columns
    // beyond the block are not lengthened, so the array may end up with columns of different
    // lengths.
    if (target->size() < static_cast<size_t>(columns)) target->resize(static_cast<size_t>(columns));
    for (size_t c = 0; c < static_cast<size_t>(columns); ++c)
        if ((*target)[c].size() < static_cast<size_t>(rows)) (*target)[c].resize(static_cast<size_t>(rows), 0);

    for (int64_t j = 0; j < h; ++j)
        for (int64_t i = 0; i < w; ++i) {
            int32_t& cell = (*target)[static_cast<size_t>(tx + i)][static_cast<size_t>(ty + j)];
            const int32_t v = values[static_cast<size_t>(j * w + i)];
            // Cells made by the growth above start at 0, so subtracting 5 leaves -5 in a new cell
            // and multiplying leaves 0.
            switch (op) {
            case 0: cell = v; break;
            case 1: cell = zm::WrapAdd(cell, v); break;
            case 2: cell = zm::WrapSub(cell, v); break;
            case 3: cell = zm::WrapMul(cell, v); break;
            default:
                // A source value of 0 leaves the target cell unchanged.
                if (v != 0) cell = zm::SafeDiv(cell, v);
                break;
            }
        }

    // The answer shows the range really read, after clamping. For XY=1 from 0,0 to 3,2 copied to
    // 5,1 its second line is "XY=1[0,0 ~ 3,2] => XY[5,1]".
    return "1 <<OK>>\n" + name + "[" + IntToText(sx) + "," + IntToText(sy) + " ~ " +
           IntToText(static_cast<int32_t>(lastX)) + "," + IntToText(static_cast<int32_t>(lastY)) + arrow +
           IntToText(tx) + "," + IntToText(ty) + "]";
}

}  // namespace hidden
