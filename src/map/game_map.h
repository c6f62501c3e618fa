// Game_Map: the loaded map (tile layers, tile set tables, scroll, shake and
// zoom, the map events) and its tile queries, the passage grid of the path
// search and the per-frame occupancy map of characters.
//
// game_map.cpp: load, update, scroll, shake, zoom, event table. passage.cpp:
// tile queries, passage grid, occupancy. map_save.cpp: the save block.
//
// Events are held as unique_ptr records, so a pointer to an event stays valid
// while the table grows; code that keeps an event across frames keeps its id
// or index, never its address.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/records.h"
#include "data/tileset.h"
#include "map/event.h"

class Game_Database;

struct GridRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // tiles, end exclusive
};

// tile x -> tile y -> owner code (8 player, 10 + index event, INT32_MAX shared).
using OccupancyMap = std::unordered_map<int32_t, std::unordered_map<int32_t, int32_t>>;

class Game_Map {
public:
    Game_Map();
    Game_Map(const Game_Map& other);
    Game_Map& operator=(const Game_Map& other);

    // Back to no map; also ends the parallel common-event runners, which the
    // map keeps (a map built fresh owns none, so construction leaves them).
    void Reset();
    // Loads map `mapId` (system-database type 0 names its file). False (and the
    // game ended through the host) when the file cannot be read or is empty.
    bool Load(int mapId);
    void ReloadTileLayers(int mapId);
    void RebuildEventIndex();
    int FindEventIndex(int id) const;
    Game_Event* FindEvent(int id);
    int GetWidth() const { return MapData.header.width; }
    int GetHeight() const { return MapData.header.height; }
    bool HasMap() const { return MapId >= 0 && GetWidth() >= 1 && GetHeight() >= 1; }
    void PlayMapSound();
    void RefreshEvents();
    void ScrollLeft(int d);
    void ScrollRight(int d);
    void ScrollUp(int d);
    void ScrollDown(int d);
    void StartScroll(int dx, int dy, int speed);
    void StartShake(int strength, int speed, int axis, int duration);
    void StartZoom(int cx, int cy, int percent, int frames);
    void Update();
    void UpdateShake();
    bool ScrollRunning() const { return ScrollRemainX > 0 || ScrollRemainY > 0; }
    // Where a scroll under way ends: ScrollX/Y with the rest of the run
    // applied as Update applies it step by step (the view's edges and the
    // wrap of a looping map included). The plain position when none runs.
    void SettledScroll(int32_t* x, int32_t* y) const;

    // ---- tiles and passage (passage.cpp) ----
    int GetTileIndex(int x, int y, int layer) const;
    bool IsValidPosition(int x, int y, bool allowAbove) const;
    bool CanPass(int x, int y, int direction, int stepMode, bool allowAbove) const;
    bool IsTilePassable(int x, int y) const;
    bool IsBushAt(int x, int y) const;
    bool IsCounterAt(int x, int y) const;
    bool HasCounterAttribute(int x, int y) const;
    int GetTerrainTag(int x, int y) const;
    bool BuildPassageGrid(bool continueOnly, int x1, int y1, int x2, int y2);
    void FlushPassageGrid();
    // Queues a changed rectangle (tiles, end exclusive) for the next flush.
    void QueueGridRect(int x1, int y1, int x2, int y2);

    // ---- save block (map_save.cpp) ----
    // An event's block as the page refresh it awaits would leave it
    // (Game_Event::SettledForSave): the event at `index` of Events.
    struct SettledEvent {
        size_t index = 0;
        Game_Character character;
        int32_t startKind = 0;
        bool erased = false;
        int32_t page = -1;  // the page whose looks the block holds (-1 none)
    };
    // The events that await a page refresh changing their block, in table
    // order (a save of the running map writes those so).
    std::vector<SettledEvent> SettledEvents() const;
    // `settled` (from SettledEvents, in table order): those events' blocks.
    // `pictureQueues` (a save of the running game): the pictures' delayed
    // commands (PictureQueuesForSave), written in place of SavedPictureQueues.
    bool WriteSave(const std::vector<SettledEvent>* settled = nullptr,
                   const std::vector<int32_t>* pictureQueues = nullptr) const;
    bool ReadSave(bool apply);
    // A map read from a save without applying it (a block of another layout
    // written again in this one): whether that block held its tiles (0) or
    // left them out (1), which the block written again keeps; -1 for the
    // running game's map, whose saves follow the game's option.
    int8_t SavedTilesLeftOut = -1;

    // ---- fields ----
    std::unordered_map<int32_t, int32_t> EventIndexById;
    Data_Tileset Tileset;
    // The table index of the tile set the tile-set command switched this map
    // to since its file was loaded; -1 while it shows the map file's set.
    int32_t SwitchedTileset = -1;
    Data_Map MapData;
    int32_t MapId = -1;
    int32_t ScrollX = 0, ScrollY = 0;
    int32_t ScrollDirX = 4, ScrollDirY = 8, ScrollRemainX = 0, ScrollRemainY = 0;
    int32_t ScrollStepX = 4, ScrollStepY = 4;
    std::string BaseTileImage;
    std::array<std::string, 32> AutotileImages;
    uint8_t RefreshRequested = 0;
    std::vector<uint8_t> TerrainTags;
    std::vector<int32_t> PassageFlags;
    std::vector<int32_t> LoadedPassageFlags;
    std::vector<std::unique_ptr<Game_Event>> Events;
    int32_t AnimationCounter = 0;
    uint8_t LoopX = 0, LoopY = 0;
    int32_t ShakeOffsetX = 0, ShakeOffsetY = 0;
    int32_t ShakeStrengthX = 0, ShakeSpeedX = 0, ShakeStrengthY = 0, ShakeSpeedY = 0;
    int32_t ShakeFramesX = 0, ShakeFramesY = 0, ShakeValueX = 0, ShakeValueY = 0;
    int32_t ShakeSignX = 0, ShakeSignY = 0;
    std::vector<int32_t> SavedIntList;
    // A map block read from a save of this player: for each event in table
    // order, the page whose looks its block holds (-1 none); none for a block
    // without the list. Written back as read when the block is written again
    // from what was read; a save of the running map names the pages afresh.
    std::optional<std::vector<int32_t>> SavedEventPages;
    // A map block read from a save of this player: the pictures' delayed
    // commands it carries (the tagged part of the list of saved ints, tag
    // included; empty for none), checked as it was read. The pictures' load
    // takes them (and empties this); written back as read otherwise.
    std::vector<int32_t> SavedPictureQueues;
    // A map block read from a save of this player: the events whose start was
    // asked for and not yet taken when it was written (the tagged part of the
    // list of saved ints, tag included; empty for none). A live load sets
    // their start requests once the game state is read
    // (TakeSavedStartRequests, which empties this); written back as read
    // otherwise.
    std::vector<int32_t> SavedStartRequests;
    void TakeSavedStartRequests();
    int32_t ZoomTargetX = 0, ZoomStartX = 0, ZoomTargetY = 0, ZoomStartY = 0;
    int32_t ZoomTargetPercent = 100, ZoomStartPercent = 100, ZoomTotalFrames = 0, ZoomFramesLeft = 0;
    int32_t ZoomX = 0, ZoomY = 0, ZoomPercent = 100;
    std::unordered_map<std::string, int32_t> EventIdByName;
    uint8_t PassageGridDirty = 0;
    int32_t PendingGridArea = 0;
    std::vector<GridRect> PendingGridRects;
    std::vector<std::vector<uint8_t>> PassageGrid;  // [x][y]
    int32_t PassageGridComplete = 0;
    int32_t PassageGridNextColumn = 0;
    // The table index of the event the event loop of Update is updating, -1
    // outside it; removing an event at or below it steps it back, so the event
    // that moves down into the place is not passed over.
    int32_t EventUpdateIndex = -1;

private:
    void ResetFields();
    void CopyFrom(const Game_Map& other);
    void BuildGridCell(int tx, int ty);
};

Game_Map& GameMap();
// The file name of map mapId in the map table (type 0 of the system database),
// or "" after an error box that says why there is none: no such row, or a row
// without a file name.
std::string MapFileOrReport(int mapId);
// The same in the map table of sys (a live load looks in the table it will load).
std::string MapFileOrReport(int mapId, Game_Database& sys);
// Rebuilds the global map, player and scene (InitGlobals, tests).
void ResetMapGlobals();
// Plugs the map block and the player block into the save files (start-up).
void RegisterMapSaveBlocks();
class SavePart;
// A map block read from a file (a part of a snapshot): the map id it stands
// on and how many events of the map file it holds (those before the events
// made at run time, which a load makes again), as taken when it was read.
// False for a part not read from a file.
bool SavedMapSummary(const SavePart& part, int32_t* mapId, size_t* fileEvents);
// A map block read from a file: one past the last event made at run time at
// an index of kMaxRuntimeMapEvents or more (0: none, or not read from a file).
// New events never reach that far, so such an event is one remade in place
// over an event of the map file, and the file must hold that many.
size_t SavedMapMadeReach(const SavePart& part);
// The events of a map block read from a file that were made at run time, each
// as its id and the id of the event it was made from (its template; -1 none),
// in the block's order. Null when the part holds no summary.
const std::vector<std::pair<int32_t, int32_t>>* SavedMapMadeTemplates(const SavePart& part);

// The grid-changed flag the path-search callers pass as SetGrid's rebuild flag.
extern uint8_t PassageGridChanged;

// Occupancy of characters, built at most once per frame.
void BuildOccupancyMap(bool skipEventsWithoutGraphic);
void CopyOccupancyMapWithout(int characterId, OccupancyMap& out);
void MarkOccupancyMapStale();
const OccupancyMap& CurrentOccupancyMap();

// True when no blocking map event covers the half-tile position.
bool IsPositionFreeOfEvents(int x, int y, bool lowerRow);

// Floor modulo for wrapping positions (m > 0).
inline int WrapMod(int v, int m) {
    int r = v % m;
    return r < 0 ? r + m : r;
}
