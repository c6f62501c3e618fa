#include "map/scene.h"

#include <memory>

#include "base/call_trace.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

int TileDrawingMode = 0;
int RestoringSwitch = 0;

namespace {
struct SceneGlobals {
    Game_MapScene scene;
    Game_TileRenderer tiles;
};
std::unique_ptr<SceneGlobals> gScene;
SceneGlobals& Scene() {
    if (!gScene) gScene = std::make_unique<SceneGlobals>();
    return *gScene;
}
}  // namespace

Game_MapScene& MapScene() { return Scene().scene; }
Game_TileRenderer& TileRenderer() { return Scene().tiles; }
void ResetMapScene() { gScene = std::make_unique<SceneGlobals>(); }

void Game_MapScene::Init() {
    TraceCall("Game_MapScene::Init");
    Rebuild();
}

void Game_MapScene::Rebuild() {
    TraceCall("Game_MapScene::Rebuild");
    Game_Player& p = GamePlayer();
    p.ReloadAllGraphics();
    for (auto& f : p.Followers) {
        f.ReloadAllGraphics();
        f.GraphicsChanged = 1;
    }
    eventSprites.clear();
    const Game_Map& map = GameMap();
    for (size_t i = 0; i < map.Events.size(); ++i) {
        map.Events[i]->ReloadAllGraphics();
        eventSprites.push_back(static_cast<int>(i));
    }
}

void Game_MapScene::UpdateLayers() { TraceCall("Game_MapScene::UpdateLayers"); }

void Game_MapScene::ReloadGraphics() {
    TraceCall("Game_MapScene::ReloadGraphics");
    GamePlayer().ReloadAllGraphics();
    for (auto& f : GamePlayer().Followers) f.ReloadAllGraphics();
    for (auto& e : GameMap().Events) e->ReloadAllGraphics();
}

void Game_MapScene::AddEventSprite(int eventIndex) {
    eventSprites.push_back(eventIndex);
    for (size_t i = 0; i < eventSprites.size(); ++i) eventSprites[i] = static_cast<int>(i);
}

void Game_MapScene::RemoveEventSprite(int index) {
    if (index < 0 || static_cast<size_t>(index) >= eventSprites.size()) return;
    eventSprites.erase(eventSprites.begin() + index);
    for (size_t i = 0; i < eventSprites.size(); ++i) eventSprites[i] = static_cast<int>(i);
}

void Game_MapScene::Draw() {
    TraceCall("Game_MapScene::Draw");
    // Placeholder until the map drawing exists: a checkerboard of 32-pixel
    // cells whose colours depend on the map id and follow the scroll, and a
    // square per character.
    const Game_Map& map = GameMap();
    if (map.MapId < 0 || map.GetHeight() < 1) return;
    int w = 0, h = 0;
    KitGetScreenSize(&w, &h);
    const int target = KitGetDrawTarget();
    if (target > 0) KitGetGraphSize(target, &w, &h);
    if (w <= 0 || h <= 0) return;
    const int id = map.MapId % 1000;
    const KitColor a = KitMakeColor(40 + (id * 53) % 160, 90, 140);
    const KitColor b = KitMakeColor(20, 50 + (id * 29) % 120, 80);
    const int ox = ((drawScrollX % 32) + 32) % 32, oy = ((drawScrollY % 32) + 32) % 32;
    for (int cy = -1; cy * 32 - oy < h; ++cy) {
        for (int cx = -1; cx * 32 - ox < w; ++cx) {
            const int x1 = cx * 32 - ox, y1 = cy * 32 - oy;
            const int parity = ((cx + drawScrollX / 32) + (cy + drawScrollY / 32)) & 1;
            KitDrawBox(x1, y1, x1 + 32, y1 + 32, parity ? a : b, 1);
        }
    }
    const int T = mapu::Tile();
    auto mark = [&](const Game_Character& c, KitColor col) {
        if (!c.ShowsSomething() && !c.IsPlayer) return;
        const int sx = c.GetScreenX(true) - T / 2, sy = c.GetScreenY(true) - T;
        KitDrawBox(sx + 4, sy + 4, sx + T - 4, sy + T - 4, col, 1);
    };
    for (const auto& e : map.Events) mark(*e, KitMakeColor(230, 200, 40));
    mark(GamePlayer(), KitMakeColor(240, 240, 240));
}

void Game_TileRenderer::Reset() { TraceCall("Game_TileRenderer::Reset"); }
void Game_TileRenderer::LoadTilesetImages() { TraceCall("Game_TileRenderer::LoadTilesetImages"); }

bool PerformMapTransfer(const MapTransferRequest& req) {
    TraceCall("PerformMapTransfer");
    Game_Map& map = GameMap();
    Game_Player& player = GamePlayer();
    bool changed = false;
    if (req.mapId != map.MapId) {
        if (!map.Load(req.mapId)) return false;
        map.PlayMapSound();
        changed = true;
    }
    player.MoveTo(req.x, req.y, 1);
    if (req.direction >= 1 && req.direction <= 9 && req.direction != 5)
        player.Direction = static_cast<int16_t>(req.direction);
    CentreScrollOn(player.X, player.Y);
    if (player.WalkAnimation || player.StepAnimation) player.Pattern = player.StopPattern;
    player.DirectionBeforeEvent = 0;
    player.AnimationClock = 0;
    player.ShadowShown = -1;
    map.RefreshRequested = 1;
    map.Update();
    if (changed) MapScene().Rebuild();
    player.GatherFollowers();
    return true;
}

void UpdateAllLinkedPictures() { TraceCall("UpdateAllLinkedPictures"); }

void ReloadEventGraphics() {
    TraceCall("ReloadEventGraphics");
    for (auto& e : GameMap().Events)
        if (e->TileGraphic != -1) e->ReloadAllGraphics();
}
