/*
 * Holds the one map in play and its player, loads a map from the map table, and moves its scroll,
 * shake, zoom and events on by one frame at a time. Load builds everything in order: layers, tile
 * set, events, common-event runners, panorama, loop flags, then the indexes and passage grid that
 * rest on them. StartScroll, StartShake and StartZoom just store a goal and a rate, and Update
 * works these off frame by frame before it updates the events. Events are owned by the Events list
 * and found by id through an index of positions, which must be rebuilt when the list changes.
 */
#include "map/game_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/call_trace.h"
#include "base/errors.h"
#include "base/intmath.h"
#include "base/format.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/variables.h"
#include "interp/common_runner.h"
#include "map/map_host.h"
#include "map/map_util.h"
#include "map/player.h"
#include "map/scene.h"

namespace {
// Hooks into the surrounding program. Each is tested before it is called, so an unset one is
// skipped; ResetMapGlobals leaves them in place.
MapHost gHost;

// Map and player are made and dropped as one, so neither outlives the other.
struct MapGlobals {
    Game_Map map;
    Game_Player player;
};
// Made on first use by Globals(). After ResetMapGlobals the next access builds a fresh pair, so a
// reference taken from GameMap() or GamePlayer() must not be kept across a reset.
std::unique_ptr<MapGlobals> gMap;
MapGlobals& Globals() {
    if (!gMap) gMap = std::make_unique<MapGlobals>();
    return *gMap;
}

// Byte setting 36 as a signed byte compared as unsigned with a layer count.
bool LayerLimitBelow(size_t layers, int* limit) {
    const int L = static_cast<int8_t>(GameDat().Byte(36));
    *limit = L;
    // A negative setting turns into a huge unsigned number and so sets no limit: -1 becomes
    // 4294967295. With 5 layers, a setting of 3 gives true and the caller cuts to 3; a setting of
    // 5 or more gives false.
    return static_cast<uint32_t>(L) < layers;
}
}  // namespace

MapHost& GetMapHost() { return gHost; }
Game_Map& GameMap() { return Globals().map; }
Game_Player& GamePlayer() { return Globals().player; }

void ResetMapGlobals() {
    gMap.reset();
    ResetCharacterTables();
    CharacterGraphicsChanged = 0;
    MarkOccupancyMapStale();
    ResetMapScene();
}

Game_Map::Game_Map() { ResetFields(); }

Game_Map::Game_Map(const Game_Map& other) { CopyFrom(other); }

Game_Map& Game_Map::operator=(const Game_Map& other) {
    // CopyFrom clears Events before it reads the other map's list, so copying a map onto itself
    // would lose its events.
    if (this != &other) CopyFrom(other);
    return *this;
}

// Copies field by field because the events are held by unique_ptr. A new field must be added here
// by hand or copies will lack it. EventUpdateIndex is not taken over: it belongs to a running
// Update of one map.
void Game_Map::CopyFrom(const Game_Map& o) {
    EventIndexById = o.EventIndexById;
    Tileset = o.Tileset;
    SwitchedTileset = o.SwitchedTileset;
    MapData = o.MapData;
    MapId = o.MapId;
    ScrollX = o.ScrollX;
    ScrollY = o.ScrollY;
    ScrollDirX = o.ScrollDirX;
    ScrollDirY = o.ScrollDirY;
    ScrollRemainX = o.ScrollRemainX;
    ScrollRemainY = o.ScrollRemainY;
    ScrollStepX = o.ScrollStepX;
    ScrollStepY = o.ScrollStepY;
    BaseTileImage = o.BaseTileImage;
    AutotileImages = o.AutotileImages;
    RefreshRequested = o.RefreshRequested;
    TerrainTags = o.TerrainTags;
    PassageFlags = o.PassageFlags;
    LoadedPassageFlags = o.LoadedPassageFlags;
    // Each event is cloned, so the copy owns its own and pointers into the old list end here. The
    // id index copied above stays right because it stores positions, and the order is kept.
    Events.clear();
    Events.reserve(o.Events.size());
    for (const auto& e : o.Events) Events.push_back(std::make_unique<Game_Event>(*e));
    AnimationCounter = o.AnimationCounter;
    LoopX = o.LoopX;
    LoopY = o.LoopY;
    ShakeOffsetX = o.ShakeOffsetX;
    ShakeOffsetY = o.ShakeOffsetY;
    ShakeStrengthX = o.ShakeStrengthX;
    ShakeSpeedX = o.ShakeSpeedX;
    ShakeStrengthY = o.ShakeStrengthY;
    ShakeSpeedY = o.ShakeSpeedY;
    ShakeFramesX = o.ShakeFramesX;
    ShakeFramesY = o.ShakeFramesY;
    ShakeValueX = o.ShakeValueX;
    ShakeValueY = o.ShakeValueY;
    ShakeSignX = o.ShakeSignX;
    ShakeSignY = o.ShakeSignY;
    SavedIntList = o.SavedIntList;
    SavedEventPages = o.SavedEventPages;
    SavedTilesLeftOut = o.SavedTilesLeftOut;
    SavedPictureQueues = o.SavedPictureQueues;
    SavedStartRequests = o.SavedStartRequests;
    ZoomTargetX = o.ZoomTargetX;
    ZoomStartX = o.ZoomStartX;
    ZoomTargetY = o.ZoomTargetY;
    ZoomStartY = o.ZoomStartY;
    ZoomTargetPercent = o.ZoomTargetPercent;
    ZoomStartPercent = o.ZoomStartPercent;
    ZoomTotalFrames = o.ZoomTotalFrames;
    ZoomFramesLeft = o.ZoomFramesLeft;
    ZoomX = o.ZoomX;
    ZoomY = o.ZoomY;
    ZoomPercent = o.ZoomPercent;
    EventIdByName = o.EventIdByName;
    PassageGridDirty = o.PassageGridDirty;
    PendingGridArea = o.PendingGridArea;
    PendingGridRects = o.PendingGridRects;
    PassageGrid = o.PassageGrid;
    PassageGridComplete = o.PassageGridComplete;
    PassageGridNextColumn = o.PassageGridNextColumn;
}

// Besides the fields this drops the common-event runners, which live outside the map and otherwise
// survive a map change.
void Game_Map::Reset() {
    TraceCall("Game_Map::Reset");
    ResetFields();
    CommonEventRunners().clear();
}

// Shared by the constructor and Reset. Map data, tile set, loop flags and scroll direction are not
// touched here. MapId -1 means no map, which PlayMapSound and RefreshEvents test for.
void Game_Map::ResetFields() {
    MapId = -1;
    ScrollX = ScrollY = 0;
    ZoomStartX = ZoomStartY = ZoomTargetX = ZoomTargetY = ZoomX = ZoomY = 0;
    ZoomStartPercent = ZoomTargetPercent = ZoomPercent = 100;
    ZoomTotalFrames = ZoomFramesLeft = 0;
    RefreshRequested = 0;
    AnimationCounter = 0;
    ShakeStrengthX = ShakeSpeedX = ShakeStrengthY = ShakeSpeedY = 0;
    ShakeFramesX = ShakeFramesY = ShakeValueX = ShakeValueY = ShakeSignX = ShakeSignY = 0;
    Events.clear();
    SavedIntList.clear();
    SavedEventPages.reset();
    SavedStartRequests.clear();
    PassageGrid.clear();
    PassageGridComplete = PassageGridNextColumn = 0;
    PassageGridDirty = 0;
    EventIndexById.clear();
    EventIdByName.clear();
}

std::string MapFileOrReport(int mapId) { return MapFileOrReport(mapId, SystemDatabase()); }

// Gives an empty string for both failures, an id outside the table and an entry without a file
// name, after showing an error box. Callers need only test for empty.
std::string MapFileOrReport(int mapId, Game_Database& sys) {
    // Ids count from 0, so a table of 10 maps takes 0 to 9. The test must come before ReadString
    // uses the id.
    if (mapId < 0 || mapId >= sys.DataCount(0)) {
        ShowErrorBox(true, TranslateFormat("マップ %s はマップ設定にありません（マップ設定は %s 件）",
                                           {std::to_string(mapId), std::to_string(sys.DataCount(0))}));
        return {};
    }
    std::string file = sys.ReadString(0, mapId, 0);
    if (file.empty()) ShowErrorBox(true, Translate("マップファイル名が設定されていないマップに移動しようとしました。"));
    return file;
}

// Returns false after asking the host to end the game, with the former map still whole: nothing of
// this object is changed until the new file has been read and its size checked.
bool Game_Map::Load(int mapId) {
    TraceCall("Game_Map::Load");
    Game_Database& sys = SystemDatabase();
    if (sys.TypeCount() < 1 || sys.DataCount(0) < 1) {
        // A game without a map table runs without a map: nothing to stand on,
        // no events; the common events run as usual.
        MapId = mapId;
        // Cleared before RebuildEventIndex so that the rebuilt index is empty too.
        Events.clear();
        MapData = Data_Map();
        MapData.header.width = MapData.header.height = 0;
        MapData.layers.clear();
        MapData.layerCount = 0;
        RebuildEventIndex();
        PassageGrid.clear();
        CreateCommonEventRunners();
        return true;
    }
    // MapId names the map whose data is loaded: a load that fails keeps the
    // map before it (-1 when there was none), and the game ends.
    const std::string file = MapFileOrReport(mapId);
    // Read into a local first; MapData is replaced once the file has proved usable.
    Data_Map data;
    if (file.empty() || !data.LoadFile(file, 1)) {
        if (gHost.endGame) gHost.endGame();
        return false;
    }
    if (data.header.width < 1 || data.header.height < 1) {
        ShowErrorBox(true, TranslateFormat("エラー：マップデータ %s が読み込めませんでした。以下の可能性が考えられます。\r\n- ファイルが破損している。\r\n- マップファイル形式ではない。\r\n- このEditor.exeが古くて読み込めない(最新のEditor.exeで読み込んでみてください)",
                                           {file}));
        if (gHost.endGame) gHost.endGame();
        return false;
    }
    MapId = mapId;
    MapData = std::move(data);
    int L = 0;
    if (LayerLimitBelow(MapData.layers.size(), &L)) {
        MapData.layers.resize(static_cast<size_t>(L));
        MapData.layerCount = L;
    }
    // Keeps layerCount from exceeding the layers really held, since the count in the data and the
    // size of the list may differ.
    MapData.layerCount = std::min<int>(MapData.layerCount, static_cast<int>(MapData.layers.size()));
    // 5. Tile set.
    const Data_TilesetTable& table = GlobalTilesetTable();
    // An index outside the tile set table gives a default-made tile set instead of reading past
    // the records.
    const int ts = MapData.header.tilesetIndex;
    Tileset = ts >= 0 && static_cast<size_t>(ts) < table.records.size() ? table.records[static_cast<size_t>(ts)]
                                                                            : Data_Tileset();
    SwitchedTileset = -1;
    BaseTileImage = Tileset.images[0];
    // Image 0 is the base image, so the others move down by one: images 1 to 31 fill slots 0 to
    // 30, and slot 31 has no source and is emptied.
    for (int i = 0; i < 31; ++i) AutotileImages[static_cast<size_t>(i)] = Tileset.images[static_cast<size_t>(i + 1)];
    AutotileImages[31].clear();
    PassageFlags = Tileset.tileFlags;
    // A second copy of the flags just as the tile set gave them, apart from the working set in
    // PassageFlags.
    LoadedPassageFlags = PassageFlags;
    TerrainTags = Tileset.tileTags;
    // 6, 7. Scroll and events.
    ScrollX = ScrollY = 0;
    RefreshRequested = 0;
    // Destroys the former map's events; pointers got from FindEvent before this are dead.
    Events.clear();
    Events.reserve(MapData.events.size());
    for (const Data_MapEvent& rec : MapData.events) Events.push_back(std::make_unique<Game_Event>(mapId, rec));
    // 8. The parallel common-event runners, made once and kept across map loads.
    CreateCommonEventRunners();
    // 9. Scroll run.
    ScrollDirX = ScrollDirY = 0;
    ScrollRemainX = ScrollRemainY = 0;
    ScrollStepX = ScrollStepY = 4;
    // 10. Panorama.
    Game_State* gs = gGameState.get();
    // The panorama is item 4 of the map's entry, so at least 5 items must exist. With an older or
    // shorter table the present panorama stays.
    if (gs && sys.TypeCount() > 0 && sys.ItemCount(0) >= 5 && mapId < sys.DataCount(0)) {
        const int n = sys.ReadNumber(0, mapId, 4);
        // From -1 up the number is stored as it is. -3 means the panorama is described by text in
        // item 7; other negative values leave the panorama alone.
        if (n >= -1) {
            gs->panoramaImage = n;
        } else if (n == -3 && sys.ItemCount(0) >= 8) {
            std::string text = sys.ReadString(0, mapId, 7);
            // Without this, lines ending in CR LF would keep a CR at the end of the image name.
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            std::vector<std::string> lines;
            size_t pos = 0;
            // Splits off up to four lines: the image name, then three numbers. Text past the
            // fourth line is ignored, and resize below fills missing lines with empty ones, so
            // "a", "1" gives "a", "1", "", "".
            while (lines.size() < 4) {
                const size_t nl = text.find('\n', pos);
                lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
                if (nl == std::string::npos) break;
                pos = nl + 1;
            }
            lines.resize(4);
            gs->panoramaImage = -2;
            gs->panoramaName = lines[0];
            gs->panoramaValue67 = zm::ParseIntSaturating(lines[1]);
            gs->panoramaValue68 = zm::ParseIntSaturating(lines[2]);
            gs->panoramaValue = zm::ParseIntSaturating(lines[3]);
            // Text without a name in its first line counts as no named image, so the -2 set above
            // is taken back.
            if (lines[0].empty()) gs->panoramaImage = -1;
        }
    }
    // 11. Loop.
    LoopX = LoopY = 0;
    if (sys.TypeCount() > 0 && sys.ItemCount(0) >= 4 && mapId < sys.DataCount(0)) {
        // 1 loops sideways, 2 loops up and down, 3 does both; other values leave both off.
        const int m = sys.ReadNumber(0, mapId, 3);
        if (m == 1 || m == 3) LoopX = 1;
        if (m == 2 || m == 3) LoopY = 1;
    }
    // 12. Indexes and the passage grid.
    RebuildEventIndex();
    BuildPassageGrid(false, 0, 0, 100000, 100000);
    MarkOccupancyMapStale();
    return true;
}

// Swaps in the tile layers and size from the map's file while events, tile set, scroll and loop
// flags stay as they are. Unlike Load it shows no error box itself, and MapId is already set when
// the file fails to load.
void Game_Map::ReloadTileLayers(int mapId) {
    TraceCall("Game_Map::ReloadTileLayers");
    MapId = mapId;
    Game_Database& sys = SystemDatabase();
    std::string file;
    if (sys.TypeCount() > 0 && mapId >= 0 && mapId < sys.DataCount(0)) file = sys.ReadString(0, mapId, 0);
    Data_Map data;
    if (file.empty() || !data.LoadFile(file, 1)) {
        if (gHost.endGame) gHost.endGame();
        return;
    }
    // The map is the size of the layers it now holds: a file changed since the
    // save (a map made smaller or larger) gives its own width and height, not
    // the saved ones, so no command or reader goes past the cells it has.
    MapData.header.width = data.header.width;
    MapData.header.height = data.header.height;
    MapData.layers = std::move(data.layers);
    int L = 0;
    if (LayerLimitBelow(MapData.layers.size(), &L)) {
        MapData.layers.resize(static_cast<size_t>(L));
        MapData.layerCount = L;
    }
    MapData.layerCount = std::min<int>(MapData.layerCount, static_cast<int>(MapData.layers.size()));
    // The grid is only marked here, not rebuilt as Load does, because the cells it was made from
    // have changed.
    PassageGridDirty = 1;
    MarkOccupancyMapStale();
}

// Must run after events are added, removed or reordered, as the index holds positions: ids 1, 4, 5
// map to 0, 1, 2. When two events share a name or an id, the later one in the list wins.
void Game_Map::RebuildEventIndex() {
    EventIdByName.clear();
    EventIndexById.clear();
    for (size_t i = 0; i < Events.size(); ++i) {
        const Game_Event& e = *Events[i];
        EventIdByName[e.Data.name] = e.Data.id;
        EventIndexById[e.Data.id] = static_cast<int32_t>(i);
    }
}

int Game_Map::FindEventIndex(int id) const {
    auto it = EventIndexById.find(id);
    if (it == EventIndexById.end()) return -1;
    // The position is checked against the list as well, so an index left behind by a shortened
    // list gives -1 and not a read past the end.
    return it->second >= 0 && static_cast<size_t>(it->second) < Events.size() ? it->second : -1;
}

// Null when the id is unknown. The event stays owned by the map, so the pointer is good only until
// that event is removed or the list is replaced.
Game_Event* Game_Map::FindEvent(int id) {
    const int i = FindEventIndex(id);
    return i < 0 ? nullptr : Events[static_cast<size_t>(i)].get();
}

void Game_Map::PlayMapSound() {
    if (gHost.playMapSound && MapId >= 0) gHost.playMapSound(MapId);
}

// Runs when a refresh was requested, at the start of Update. Without a map the events are skipped
// but the common events are still refreshed.
void Game_Map::RefreshEvents() {
    if (MapId >= 0) {
        // Set before the loop so the variable store already names this map while the events choose
        // their pages.
        LiveVariables().oneShotMapId = MapId;
        for (size_t i = 0; i < Events.size(); ++i) Events[i]->Refresh(0);
    }
    for (Game_CommonEventRunner& r : CommonEventRunners()) r.Refresh();
    // Cleared last, so a request raised by the refreshes themselves does not bring another pass on
    // the next frame.
    RefreshRequested = 0;
}

// Scroll positions are in quarter pixels, hence the factor 4. A looping map is not wrapped in this
// direction; the position simply grows.
void Game_Map::ScrollRight(int d) {
    const int T = mapu::Tile();
    int x = ScrollX + d;
    if (!LoopX) {
        // The furthest position shows the map's right edge: 20 cells of 32 pixels in a 320 pixel
        // view give (640 - 320) * 4 = 1280. For a map narrower than the view this is negative, so
        // the clamp to 0 must come second.
        x = std::min(x, (GetWidth() * T - mapu::ViewW()) * 4);
        x = std::max(x, 0);
    }
    ScrollX = x;
}

void Game_Map::ScrollLeft(int d) {
    const int W = GetWidth() * mapu::Tile() * 4;
    const int x = ScrollX - d;
    // Looping wraps past the left edge: with W 2560, position 10 moved by 30 gives -20, then 2540.
    // The test of W avoids a modulo by zero on a map without cells.
    ScrollX = LoopX && W > 0 ? WrapMod(x + W, W) : std::max(0, x);
}

void Game_Map::ScrollDown(int d) {
    const int T = mapu::Tile();
    int y = ScrollY + d;
    if (!LoopY) {
        y = std::min(y, (GetHeight() * T - mapu::ViewH()) * 4);
        y = std::max(y, 0);
    }
    ScrollY = y;
}

void Game_Map::ScrollUp(int d) {
    const int H = GetHeight() * mapu::Tile() * 4;
    const int y = ScrollY - d;
    ScrollY = LoopY && H > 0 ? WrapMod(y + H, H) : std::max(0, y);
}

// Tells where the running scroll will end without moving the map. It must keep the same rules as
// the four Scroll methods, including that right and down do not wrap.
void Game_Map::SettledScroll(int32_t* outX, int32_t* outY) const {
    const int64_t T = mapu::Tile();
    auto toInt = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // One axis: the position after `remain` more quarter pixels towards `forward`
    // (right or down) or back. Each step clamps or wraps, and in one direction
    // that comes to the same as clamping or wrapping the sum once.
    auto settle = [&](int64_t pos, int64_t remain, bool forward, bool loop, int64_t cells, int64_t view) {
        // Nothing left to scroll: the position is given back as it is, not clamped.
        if (remain <= 0) return pos;
        if (forward) {
            pos += remain;
            if (!loop) pos = std::max<int64_t>(std::min<int64_t>(pos, (cells * T - view) * 4), 0);
            return pos;
        }
        const int64_t whole = cells * T * 4;
        pos -= remain;
        // C++ keeps the sign of the dividend in %, so a whole is added and the remainder taken
        // again: -50 with a whole of 2560 gives 2510. Without looping, -50 becomes 0.
        if (loop && whole > 0) return ((pos % whole) + whole) % whole;
        return std::max<int64_t>(0, pos);
    };
    // Directions are 4 left, 6 right, 2 down, 8 up. Another value, such as the 0 Load sets, means
    // this axis does not scroll.
    const int64_t x = ScrollDirX == 4 || ScrollDirX == 6
                          ? settle(ScrollX, ScrollRemainX, ScrollDirX == 6, LoopX, GetWidth(), mapu::ViewW())
                          : ScrollX;
    const int64_t y = ScrollDirY == 2 || ScrollDirY == 8
                          ? settle(ScrollY, ScrollRemainY, ScrollDirY == 2, LoopY, GetHeight(), mapu::ViewH())
                          : ScrollY;
    *outX = toInt(x);
    *outY = toInt(y);
}

// Splits the speed over both axes so they arrive nearly together. For 300, 400 at speed 3 the
// length is 500 and the rate 16, giving steps of 9 and 12; both axes need 34 updates. A distance
// of 0 still sets a direction, but nothing remains to be moved.
void Game_Map::StartScroll(int dx, int dy, int speed) {
    ScrollDirX = dx > 0 ? 6 : 4;
    ScrollDirY = dy > 0 ? 2 : 8;
    ScrollRemainX = std::abs(dx);
    ScrollRemainY = std::abs(dy);
    const double len = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    const int T = mapu::Tile();
    auto factor = [&](int remain) -> double {
        // Speed 8 makes the step grow with the distance, so 300, 400 is done in one update. The
        // inner cap keeps the factor within 2000000000. Other speeds are powers of two: 7 gives
        // 256, 9 gives 512.
        if (speed == 8) return 2.0 * T * std::min<double>(2000000000.0 / (2 * T), remain);
        return speed <= 8 ? std::ldexp(1.0, speed + 1) : std::ldexp(1.0, speed);
    };
    auto step = [&](int a, int remain) {
        if (len == 0) return 1;
        const double v = std::trunc(std::abs(a) / len * factor(remain));
        // At least 1, or a slow scroll would never use up its distance.
        return v < 1 ? 1 : (v > 2e9 ? 2000000000 : static_cast<int>(v));
    };
    ScrollStepX = step(dx, ScrollRemainX);
    ScrollStepY = step(dy, ScrollRemainY);
}

// Axis 0 shakes up and down, 1 sideways; other values do nothing. The present shake value is kept,
// so a new shake carries on from where the last one stands.
void Game_Map::StartShake(int strength, int speed, int axis, int duration) {
    // Negative exponents truncate to 0, and the limit of 30 keeps the result inside an int.
    auto pw = [](int e) { return static_cast<int>(std::trunc(std::pow(2.0, std::clamp(e, -30, 30)))); };
    if (axis == 0) {
        ShakeStrengthY = pw(strength);
        ShakeSpeedY = pw(speed);
        // One more than the duration because UpdateShake swings freely only while the count is
        // above 1: duration 10 gives ten such updates, and duration 0 none.
        ShakeFramesY = duration + 1;
        ShakeSignY = 1;
    } else if (axis == 1) {
        ShakeStrengthX = pw(strength);
        ShakeSpeedX = pw(speed);
        ShakeFramesX = duration + 1;
        ShakeSignX = 1;
    }
}

void Game_Map::UpdateShake() {
    const int m = mapu::FM();
    auto axis = [&](int strength, int speed, int& frames, int& value, int& sign) {
        // A shake whose frames have run out goes on until its value is back at 0.
        if (!(frames > 0 || value != 0)) return;
        // 64-bit steps, the product kept below overflow and the new value held
        // in the int range: the largest strengths and speeds (2^15 each and
        // more) step by billions of units.
        constexpr int64_t kMaxProduct = INT64_MAX / 64;
        const int64_t product = std::min(static_cast<int64_t>(speed) * strength, kMaxProduct);
        // With strength 4, speed 8 and m 1 the step is 32 * 64 / 10 = 204. The value runs 204,
        // 408, 612, passes the limit of 4 * 128 = 512, and turns back to 408.
        const int64_t d = product * sign * 64 / m / 10;
        const int64_t next = d + value;
        const bool sameSide = (next > 0 && value > 0) || (next < 0 && value < 0);
        // In its last phase the shake keeps moving while it stays on one side of zero; reaching or
        // crossing zero ends it at exactly 0, so the picture does not jump back.
        if (frames > 1 || sameSide) value = static_cast<int>(std::clamp<int64_t>(next, INT32_MIN, INT32_MAX));
        else value = 0;
        if (value > static_cast<int64_t>(strength) * 128) sign = -1;
        if (value < -static_cast<int64_t>(strength) * 128) sign = 1;
        // A count of 100000 or more is never lowered, so such a shake runs until another one
        // replaces it.
        if (frames > 0 && frames < 100000) --frames;
    };
    axis(ShakeStrengthX, ShakeSpeedX, ShakeFramesX, ShakeValueX, ShakeSignX);
    axis(ShakeStrengthY, ShakeSpeedY, ShakeFramesY, ShakeValueY, ShakeSignY);
}

namespace {
// target - left * (target - start) / total, in 64 bits (every factor is an
// int a save or a command may give), kept within the int range.
int32_t ZoomBetween(int32_t target, int32_t start, int32_t left, int32_t total) {
    // Target 200, start 100 and 3 of 4 frames left give 200 - 3 * 100 / 4 = 125; with none left it
    // is exactly the target. The total must not be 0, which callers ensure by raising it to at
    // least 1.
    return zm::ClampToInt(int64_t{target} - int64_t{left} * (int64_t{target} - start) / total);
}
}  // namespace

// Starts from wherever a running zoom stands now, so it can be interrupted without a jump. The
// present state must be worked out before the target fields are overwritten.
void Game_Map::StartZoom(int cx, int cy, int percent, int frames) {
    const int t = std::max(ZoomTotalFrames, 1);
    const int c = ZoomBetween(ZoomTargetPercent, ZoomStartPercent, ZoomFramesLeft, t);
    // At 100 percent there is no earlier centre to glide from, so the new centre is used from the
    // start.
    if (c == 100) {
        ZoomStartX = cx;
        ZoomStartY = cy;
    } else {
        ZoomStartX = ZoomBetween(ZoomTargetX, ZoomStartX, ZoomFramesLeft, t);
        ZoomStartY = ZoomBetween(ZoomTargetY, ZoomStartY, ZoomFramesLeft, t);
    }
    ZoomStartPercent = c;
    ZoomTargetX = cx;
    ZoomTargetY = cy;
    ZoomTargetPercent = percent;
    ZoomFramesLeft = ZoomTotalFrames = frames;
    // Without a duration the zoom shows at once instead of waiting for the next Update.
    if (frames <= 0) {
        ZoomX = cx;
        ZoomY = cy;
        ZoomPercent = percent;
    }
}

void Game_Map::Update() {
    TraceCall("Game_Map::Update");
    if (gHost.resetStepCounter) gHost.resetStepCounter();
    // Comes first so that the events below update on the pages that now apply.
    if (RefreshRequested) RefreshEvents();
    if (ScrollRemainX > 0) {
        // The last step is cut to what remains: with 300 left and steps of 9, 33 updates cover 297
        // and the next one moves 3.
        const int s = std::clamp(ScrollStepX, -ScrollRemainX, ScrollRemainX);
        if (ScrollDirX == 4) ScrollLeft(s);
        else if (ScrollDirX == 6) ScrollRight(s);
        ScrollRemainX = std::max(0, ScrollRemainX - ScrollStepX);
    }
    if (ScrollRemainY > 0) {
        const int s = std::clamp(ScrollStepY, -ScrollRemainY, ScrollRemainY);
        if (ScrollDirY == 2) ScrollDown(s);
        else if (ScrollDirY == 8) ScrollUp(s);
        ScrollRemainY = std::max(0, ScrollRemainY - ScrollStepY);
    }
    UpdateShake();
    const int s0 = static_cast<int8_t>(GameDat().Byte(0));
    // Turns the shake value into an offset scaled by byte setting 0: with 16 and a value of 612
    // this is 9792 / 2048 = 4. The product is 64-bit because the value may fill the whole int
    // range.
    ShakeOffsetX = static_cast<int>(static_cast<int64_t>(s0) * ShakeValueX / 2048);
    ShakeOffsetY = static_cast<int>(static_cast<int64_t>(s0) * ShakeValueY / 2048);
    if (ZoomFramesLeft < 1) {
        ZoomX = ZoomTargetX;
        ZoomY = ZoomTargetY;
        ZoomPercent = ZoomTargetPercent;
    } else {
        // Counted down before use, so the last frame works with 0 left and lands on the target.
        const int f = --ZoomFramesLeft;
        if (f == 0) ZoomStartPercent = ZoomTargetPercent;
        const int t = std::max(1, ZoomTotalFrames);
        ZoomX = ZoomBetween(ZoomTargetX, ZoomStartX, f, t);
        ZoomY = ZoomBetween(ZoomTargetY, ZoomStartY, f, t);
        ZoomPercent = ZoomBetween(ZoomTargetPercent, ZoomStartPercent, f, t);
    }
    // Puts the index back to -1 on every way out, including the early return in the loop, so it
    // names an event only while this loop runs.
    struct IndexGuard {
        int32_t& index;
        ~IndexGuard() { index = -1; }
    } guard{EventUpdateIndex};
    // The index is a member and the size is read anew each pass, so the list may shrink during an
    // event's update if the index is stepped back with it.
    for (EventUpdateIndex = 0; static_cast<size_t>(EventUpdateIndex) < Events.size(); ++EventUpdateIndex) {
        Game_Event* e = Events[static_cast<size_t>(EventUpdateIndex)].get();
        e->Update();
        // An event removed during its own update is gone (the index stepped back).
        if (EventUpdateIndex >= 0 && static_cast<size_t>(EventUpdateIndex) < Events.size() &&
            Events[static_cast<size_t>(EventUpdateIndex)].get() == e)
            e->PixelMovePending = e->PixelCellChanged = e->PixelDirX = e->PixelDirY = e->PixelDeltaX =
                e->PixelDeltaY = 0;
        // Leaves the remaining events and the animation counter for this frame untouched.
        if (gHost.stopLogic && gHost.stopLogic()) return;
    }
    AnimationCounter = (AnimationCounter + 1) % 2400000;
}
