// The seam between the map scene's draw order and what it draws: the
// character calls (sprites) and an observer that sees every step of a frame
// (the draw-order tests record it; the bench leaves it empty).
//
// Character codes: an event's index in the map's event table, -10 the
// player, -11..-15 followers 0..4. `eventIndex` is the index the sprite's
// owner id maps to (-1 for the party). Linked-picture kinds: -1 every link
// kind, 0 below the character, 1 above it.
#pragma once
#include <vector>

enum class SceneStep {
    ToneBrightness,   // a = r, b = g (blue is not recorded)
    PictureList,      // a = map layer list 1..5 (or the layer-key band when not layered)
    Panorama,
    Tiles,            // a = pass, b = row
    LinkedPictures,   // a = code, b = kind
    Character,        // a = code, b = event index
    Shadow,           // a = code
    SorterBuild,
    Fog,
};

struct SceneCharacterOps {
    // Whether a code has a sprite (event codes past the sprite list and the
    // codes -9..-1 have none).
    bool (*hasSprite)(int code) = nullptr;
    void (*draw)(int code, int eventIndex) = nullptr;
    void (*drawShadow)(int code, int eventIndex) = nullptr;
    void (*drawLinkedPictures)(int code, int kind) = nullptr;
    bool (*neverCull)(int code) = nullptr;
};

// The character calls the scene makes. Defaults: the scene's character
// sprites; tests may replace them.
SceneCharacterOps& GetSceneCharacterOps();
void ResetSceneCharacterOps();

// Sees every step of Game_MapScene::Draw in order (null: nothing).
using SceneStepObserver = void (*)(SceneStep step, int a, int b);
void SetSceneStepObserver(SceneStepObserver observer);

#include "map/panorama.h"
#include "map/row_sorter.h"

// The scene's panorama, fog and row sorter (rebuilt with the scene).
struct MapSceneLayers {
    Game_Panorama panorama;
    Game_Fog fog;
    Game_RowSorter sorter;
    std::vector<int> codes;  // this frame's draw codes, reused
};
MapSceneLayers& SceneLayers();
