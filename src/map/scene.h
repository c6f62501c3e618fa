// The map scene (what the runtime core calls each frame) and the transfer.
//   MapScene(): Init(), Rebuild(), UpdateLayers(), Draw(), ReloadGraphics(),
//               AddEventSprite(index), RemoveEventSprite(index),
//               SpriteForCode(code), SpriteOf(character), UpdateLinkedPicture()
//   TileRenderer(): Reset(), LoadTilesetImages()
//   PerformMapTransfer(request), UpdateAllLinkedPictures(),
//   MarkOccupancyMapStale() (game_map.h), ReloadEventGraphics(), RestoringSwitch
//
// Draw (scene_draw.cpp) draws one frame of the map in its layer order: the
// panorama, the tile passes of the tile renderer, the characters row by row
// from the row sorter, the picture lists and the fog. The scene keeps one
// sprite slot per map event in table order so that sprites bind by index.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "map/character_sprite.h"

class Game_Character;
#include "map/tile_renderer.h"

class Game_MapScene {
public:
    void Init();
    void Rebuild();
    void UpdateLayers();
    void Draw();
    void ReloadGraphics();
    void AddEventSprite(int eventIndex);
    void RemoveEventSprite(int index);
    // Draws (render false: lays out) one picture linked to a character, by
    // character id (-2 the player, -3..-7 followers, an event id).
    void UpdateLinkedPicture(int characterId, int picture, bool render);
    // The sprite of a sprite code (-10 player, -11..-15 followers, event
    // index); null when there is none.
    Game_CharacterSprite* SpriteForCode(int code);
    // The sprite that shows a character; null when there is none.
    Game_CharacterSprite* SpriteOf(const Game_Character& character);

    std::unique_ptr<Game_CharacterSprite> PlayerSprite;
    std::vector<std::unique_ptr<Game_CharacterSprite>> FollowerSprites;  // followers 0..4
    std::vector<std::unique_ptr<Game_CharacterSprite>> EventSprites;     // event table order
    int drawScrollX = 0;  // pixels
    int drawScrollY = 0;
};

Game_MapScene& MapScene();
Game_TileRenderer& TileRenderer();
void ResetMapScene();

// Set to 1 by the rebuild around one map update (page changes keep graphics).
extern int RestoringSwitch;

struct MapTransferRequest {
    int mapId = 0;
    int x = 0, y = 0;      // half-tiles
    int direction = 0;     // numpad digit; others keep the direction
};
// Carries out a transfer: loads the map when it differs, places the player,
// centres the camera, refreshes and updates the map, rebuilds the scene on a
// map change and gathers the followers. False when the map could not be
// loaded (the game then ends).
bool PerformMapTransfer(const MapTransferRequest& request);
void UpdateAllLinkedPictures();
// Reloads the graphics of map events with a tile graphic and of their sprites.
void ReloadEventGraphics();

// Adds a map event to the running map, or rebuilds the one registered under
// `id` (a negative id takes the smallest free one). Returns the id as text or
// an error text. `mapId` is the calling interpreter's map.
struct RuntimeEventRequest {
    int mapId = -1;
    int x = 0, y = 0;
    bool halfUnits = false;
    int id = -1;
    int trigger = 0;
    int extendX = -1, extendY = -1;
    int templateId = -1;
    int shade = -1;
    int oneByOne = 0;
    std::string graphic;
};
std::string CreateRuntimeMapEvent(const RuntimeEventRequest& request);
// No new event is made while the map holds this many: a new event always
// sits below this index. (An event remade in place over an event of the map
// file keeps that event's index, which the file bounds.)
inline constexpr int32_t kMaxRuntimeMapEvents = 10000;
// Removes the event at a table index (and its sprite slot); false when absent.
bool RemoveRuntimeMapEvent(int index);
