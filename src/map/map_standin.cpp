/*
 * Answers the core's calls on the map, player, map scene and tile renderer by recording them
 * through TraceCall and doing a little state work. The four objects sit in one bundle built on
 * first use, so the accessors share the same instances until ResetMapStandins swaps the bundle;
 * references taken before that dangle afterwards. PerformMapTransfer copies the target from the
 * run state into the map and player, and Draw derives its picture from that map id and the scene's
 * scroll.
 */
#include "map/map_standin.h"

#include <memory>

#include "base/call_trace.h"
#include "core/run_state.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

int TileDrawingMode = 0;
int RestoringSwitch = 0;

namespace {
struct MapStandins {
    Game_Map map;
    Game_Player player;
    Game_MapScene scene;
    Game_TileRenderer tiles;
};
std::unique_ptr<MapStandins> g_map;
MapStandins& Standins() {
    if (!g_map) g_map = std::make_unique<MapStandins>();
    return *g_map;
}
}  // namespace

Game_Map& GameMap() { return Standins().map; }
Game_Player& GamePlayer() { return Standins().player; }
Game_MapScene& MapScene() { return Standins().scene; }
Game_TileRenderer& TileRenderer() { return Standins().tiles; }
void ResetMapStandins() { g_map = std::make_unique<MapStandins>(); }

void Game_Map::Update() {
    TraceCall("Game_Map::Update");
    RunState().stepsThisFrame = 0;
}

void Game_Map::FlushPassageGrid() {
    TraceCall("Game_Map::FlushPassageGrid");
    passageGridDirty = false;
}

void Game_Map::ReloadTileLayers(int) { TraceCall("Game_Map::ReloadTileLayers"); }

// Assigns a fresh object over the old one, so the map id returns to -1 while references to the map
// stay valid.
void Game_Map::Reset() {
    TraceCall("Game_Map::Reset");
    *this = Game_Map();
}

void Game_Player::Update(bool checkTriggers, bool move) {
    if (move && checkTriggers) TraceCall("Game_Player::Update(true,true)");
    else if (move) TraceCall("Game_Player::Update(false,true)");
    else if (checkTriggers) TraceCall("Game_Player::Update(true,false)");
    else TraceCall("Game_Player::Update(false,false)");
}

void Game_MapScene::Init() { TraceCall("Game_MapScene::Init"); }
void Game_MapScene::Rebuild() { TraceCall("Game_MapScene::Rebuild"); }
void Game_MapScene::UpdateLayers() { TraceCall("Game_MapScene::UpdateLayers"); }
void Game_MapScene::ReloadGraphics() { TraceCall("Game_MapScene::ReloadGraphics"); }

void Game_MapScene::Draw() {
    TraceCall("Game_MapScene::Draw");
    // A checkerboard of 32-pixel cells whose colours depend on the map id and
    // follow the scroll.
    int w = 0, h = 0;
    KitGetScreenSize(&w, &h);
    const int target = KitGetDrawTarget();
    // An offscreen target may differ in size from the screen, so its own size replaces the
    // screen's.
    if (target > 0) KitGetGraphSize(target, &w, &h);
    if (w <= 0 || h <= 0) return;
    // The id of -1 before the first load draws like map 0.
    const int id = GameMap().mapId < 0 ? 0 : GameMap().mapId;
    const KitColor a = KitMakeColor(40 + (id * 53) % 160, 90, 140);
    const KitColor b = KitMakeColor(20, 50 + (id * 29) % 120, 80);
    // The second modulo keeps the offset in 0 to 31 for negative scrolls: -5 becomes 27.
    const int ox = ((drawScrollX % 32) + 32) % 32, oy = ((drawScrollY % 32) + 32) % 32;
    for (int cy = -1; cy * 32 - oy < h; ++cy) {
        for (int cx = -1; cx * 32 - ox < w; ++cx) {
            const int x1 = cx * 32 - ox, y1 = cy * 32 - oy;
            // Adding the whole cells scrolled past lets colours travel with their cells. At scroll
            // 40 the cell drawn at -8 takes the parity of cell 1.
            const int parity = ((cx + drawScrollX / 32) + (cy + drawScrollY / 32)) & 1;
            KitDrawBox(x1, y1, x1 + 32, y1 + 32, parity ? a : b, 1);
        }
    }
}

void Game_TileRenderer::Reset() { TraceCall("Game_TileRenderer::Reset"); }
void Game_TileRenderer::LoadTilesetImages() { TraceCall("Game_TileRenderer::LoadTilesetImages"); }

void PerformMapTransfer() {
    TraceCall("PerformMapTransfer");
    Game_RunState& rs = RunState();
    GameMap().mapId = rs.transferMapId >= 0 ? rs.transferMapId : 0;
    GamePlayer().x = rs.transferX;
    GamePlayer().y = rs.transferY;
    // A direction of 5 or outside 1 to 9 keeps the player's present facing.
    if (rs.transferDirection >= 1 && rs.transferDirection <= 9 && rs.transferDirection != 5)
        GamePlayer().direction = rs.transferDirection;
    rs.transferPending = 0;
}

void UpdateAllLinkedPictures() { TraceCall("UpdateAllLinkedPictures"); }
void MarkOccupancyMapStale() { TraceCall("MarkOccupancyMapStale"); }
void ReloadEventGraphics() { TraceCall("ReloadEventGraphics"); }
