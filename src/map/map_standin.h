// Stand-in for the maps and characters subsystem, until the real one exists.
// The runtime core calls only these:
//   GameMap(): mapId, scrollX/scrollY (quarter pixels), passageGridDirty,
//              Update(), FlushPassageGrid(), ReloadTileLayers(mapId), Reset()
//   GamePlayer(): Update(checkTriggers, move)
//   MapScene(): Init(), Rebuild(), UpdateLayers(), Draw(), ReloadGraphics(),
//               drawScrollX/drawScrollY (pixels)
//   TileRenderer(): Reset(), LoadTilesetImages(); TileDrawingMode
//   PerformMapTransfer(), UpdateAllLinkedPictures(), MarkOccupancyMapStale(),
//   ReloadEventGraphics(), RestoringSwitch
//   ResetMapStandins(): rebuilds the objects above (InitGlobals, tests).
#pragma once

class Game_Map {
public:
    // Per-frame update of the map and its events. Resets the interpreter step
    // counter of the run state for the new frame.
    void Update();
    void FlushPassageGrid();
    void ReloadTileLayers(int mapId);
    void Reset();

    int mapId = -1;          // -1 before the first map is loaded
    int scrollX = 0;         // quarter pixels
    int scrollY = 0;
    int width = 20, height = 15;  // tiles
    bool passageGridDirty = false;
};

class Game_Player {
public:
    void Update(bool checkTriggers, bool move);
    int x = 0, y = 0;        // half-tiles
    int direction = 2;
};

class Game_MapScene {
public:
    void Init();
    void Rebuild();
    void UpdateLayers();
    // Draws a fixed pattern that depends on the map id and the scroll, so that
    // frames of different scenes differ.
    void Draw();
    void ReloadGraphics();
    int drawScrollX = 0;     // pixels
    int drawScrollY = 0;
};

class Game_TileRenderer {
public:
    void Reset();
    void LoadTilesetImages();
};

Game_Map& GameMap();
Game_Player& GamePlayer();
Game_MapScene& MapScene();
Game_TileRenderer& TileRenderer();
void ResetMapStandins();

// 0 or 1: whether the tile-set images are loaded after a tile renderer reset.
extern int TileDrawingMode;
// Set to 1 by the rebuild around one map update (page changes keep graphics).
extern int RestoringSwitch;

// Carries out the pending transfer of the run state: loads the target map
// (here: takes its id, 1 when none was given), places the player, clears the
// request and rebuilds the scene.
void PerformMapTransfer();
void UpdateAllLinkedPictures();
void MarkOccupancyMapStale();
// Reloads the graphics of map events with a tile graphic and of their sprites.
void ReloadEventGraphics();
