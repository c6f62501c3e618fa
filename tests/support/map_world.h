// A small loaded map held in memory, for the map tests and the path benchmark:
// fresh globals over an empty game folder, a headless kit, a map of w x h tiles
// whose walls come from a picture ('#' a wall, anything else open), map events
// made from records, the party placed. Frame() runs the map's share of a frame
// update in the order the runtime runs it.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/globals.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/variables.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/player.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace mapworld {

// Plain tile 1 of the map's tile set is blocked on every side; tile 0 and the
// empty cell are open.
inline constexpr int32_t kWallTile = 1;

struct Options {
    int width = 10, height = 8;
    std::vector<std::string> rows;  // top to bottom; shorter rows and missing rows are open
    int directions = 8;             // the game's movement directions (4 or 8)
    int fullTileSteps = 0;          // 1: characters step whole tiles
    int tileSize = 16;
    int version = 358;              // the game's data version
};

class World {
public:
    // False when the globals or the kit could not be set up.
    bool Open(const std::string& tag, const Options& o) {
        dir_ = std::filesystem::temp_directory_path() / ("zelk-mapworld-" + tag);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "Data");
        if (!SetGameFolder(dir_.string())) return false;
        InitGlobals();
        kit::KitOptions options;
        options.headless = true;
        options.errorBox = kit::ErrorBoxPolicy::Confirm;
        if (!KitInit(options)) return false;
        kitUp_ = true;
        RunState().runState = RUN_STATE_RUNNING;
        Game_Variables& v = LiveVariables();
        if (v.variableTables.size() < 10) v.variableTables.resize(10);
        v.variableTables[0].assign(1000, 0);
        GameDat().SetByte(0, static_cast<uint8_t>(o.tileSize));
        GameDat().SetByte(2, static_cast<uint8_t>(o.directions));
        GameDat().SetByte(8, static_cast<uint8_t>(o.fullTileSteps));
        GameDat().SetByte(36, 1);
        GameDat().SetInt16(15, static_cast<int16_t>(o.version));
        ResetCharacterTables();
        Game_Map& map = GameMap();
        map.MapId = 0;
        map.MapData.header.width = o.width;
        map.MapData.header.height = o.height;
        map.MapData.layerCount = 1;
        map.MapData.layers.clear();
        map.MapData.ResizeLayers();
        for (size_t y = 0; y < o.rows.size() && y < static_cast<size_t>(o.height); ++y)
            for (size_t x = 0; x < o.rows[y].size() && x < static_cast<size_t>(o.width); ++x)
                if (o.rows[y][x] == '#') map.MapData.layers[0][x][y] = kWallTile;
        map.PassageFlags.assign(64, 0);
        map.PassageFlags[32 + kWallTile] = 0x0F;
        map.LoadedPassageFlags = map.PassageFlags;
        map.TerrainTags.assign(64, 0);
        map.BuildPassageGrid(false, 0, 0, 100000, 100000);
        ResetPartyForNewGame();
        return true;
    }
    void Close() {
        GameMap().Reset();
        if (kitUp_) KitShutdown();
        kitUp_ = false;
        ShutdownGlobals();
        std::filesystem::remove_all(dir_);
    }

    // Appends a map event made from `record` and indexes it.
    Game_Event& AddEvent(const Data_MapEvent& record) {
        Game_Map& map = GameMap();
        map.MapData.events.push_back(record);
        map.Events.push_back(std::make_unique<Game_Event>(map.MapId, record));
        map.RebuildEventIndex();
        map.RefreshRequested = 1;
        return *map.Events.back();
    }

    // The map update, the player's movement and input parts, and the
    // occupancy bookkeeping of one frame.
    static void Frame() {
        Game_Map& map = GameMap();
        map.FlushPassageGrid();
        map.Update();
        GamePlayer().Update(false, true);
        GamePlayer().Update(true, false);
        MarkOccupancyMapStale();
    }

private:
    std::filesystem::path dir_;
    bool kitUp_ = false;
};

// A one-page event at tile (x, y) with the given move route on its page.
inline Data_MapEvent EventRecord(int id, int x, int y, Data_MoveRoute route = {}) {
    Data_MapEvent e(id);
    e.name = "E" + std::to_string(id);
    e.x = x;
    e.y = y;
    e.pages.front().route = std::move(route);
    return e;
}

inline Data_MoveStep Step(int code, std::vector<int32_t> args = {}) {
    Data_MoveStep s;
    s.code = code;
    s.args = std::move(args);
    return s;
}

}  // namespace mapworld
