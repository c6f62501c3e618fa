#include "map/scene.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/call_trace.h"
#include "base/errors.h"
#include "base/intmath.h"
#include "base/paths.h"
#include "data/file_access.h"
#include "data/run_state.h"
#include "catalogue/catalogue.h"
#include "data/variables_env.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/map_util.h"
#include "map/player.h"
#include "map/scene_draw.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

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
void ResetMapScene() {
    gScene = std::make_unique<SceneGlobals>();
    SceneLayers() = MapSceneLayers();
}

void Game_MapScene::Init() {
    TraceCall("Game_MapScene::Init");
    const int unit = RowUnitForTileByte(GameDat().Byte(0));
    if (unit > 0) SceneLayers().sorter.rowUnit = unit;
    SceneLayers().sorter.rowOffset = 0;
    Rebuild();
}

void Game_MapScene::Rebuild() {
    TraceCall("Game_MapScene::Rebuild");
    const bool pending = RunState().transferPending != 0;
    Game_Player& p = GamePlayer();
    PlayerSprite = std::make_unique<Game_CharacterSprite>(kPlayerSpriteCode);
    p.ReloadAllGraphics();
    PlayerSprite->Draw(-1, false);
    if (!pending) PlayerSprite->Draw(-1, true);
    FollowerSprites.clear();
    for (int k = 0; k < kFollowerCount; ++k) {
        FollowerSprites.push_back(std::make_unique<Game_CharacterSprite>(kFirstFollowerSpriteCode - k));
        if (static_cast<size_t>(k) < p.Followers.size()) {
            p.Followers[static_cast<size_t>(k)].ReloadAllGraphics();
            FollowerSprites.back()->Draw(-1, false);
            if (!pending) FollowerSprites.back()->Draw(-1, true);
            p.Followers[static_cast<size_t>(k)].GraphicsChanged = 1;
        }
    }
    EventSprites.clear();
    const Game_Map& map = GameMap();
    for (size_t i = 0; i < map.Events.size(); ++i) {
        EventSprites.push_back(std::make_unique<Game_CharacterSprite>(static_cast<int>(i)));
        map.Events[i]->ReloadAllGraphics();
    }
    if (!pending)
        for (size_t j = 0; j < EventSprites.size(); ++j) EventSprites[j]->Draw(static_cast<int>(j), true);
    Scene().tiles = Game_TileRenderer();
    MapSceneLayers& layers = SceneLayers();
    layers.panorama.Clear();
    layers.fog.Clear();
    RunState().panorama = &layers.panorama;
    RunState().fog = &layers.fog;
}

void Game_MapScene::UpdateLayers() {
    TraceCall("Game_MapScene::UpdateLayers");
    SceneLayers().panorama.UpdateScroll();
    SceneLayers().fog.UpdateScroll();
}

void Game_MapScene::ReloadGraphics() {
    TraceCall("Game_MapScene::ReloadGraphics");
    if (PlayerSprite) PlayerSprite->LoadGraphics(true);
    for (auto& s : FollowerSprites) s->LoadGraphics(true);
    for (auto& s : EventSprites) s->LoadGraphics(true);
}

void Game_MapScene::AddEventSprite(int eventIndex) {
    EventSprites.push_back(std::make_unique<Game_CharacterSprite>(eventIndex));
    EventSprites.back()->LoadGraphics(false);
    for (size_t i = 0; i < EventSprites.size(); ++i) EventSprites[i]->Bind(static_cast<int>(i));
}

void Game_MapScene::RemoveEventSprite(int index) {
    if (index < 0 || static_cast<size_t>(index) >= EventSprites.size()) return;
    EventSprites.erase(EventSprites.begin() + index);
    for (size_t i = 0; i < EventSprites.size(); ++i) EventSprites[i]->Bind(static_cast<int>(i));
}

Game_CharacterSprite* Game_MapScene::SpriteForCode(int code) {
    if (code == kPlayerSpriteCode) return PlayerSprite.get();
    if (code <= kFirstFollowerSpriteCode && code > kFirstFollowerSpriteCode - kFollowerCount) {
        const size_t k = static_cast<size_t>(kFirstFollowerSpriteCode - code);
        return k < FollowerSprites.size() ? FollowerSprites[k].get() : nullptr;
    }
    if (code >= 0 && static_cast<size_t>(code) < EventSprites.size()) return EventSprites[static_cast<size_t>(code)].get();
    return nullptr;
}

Game_CharacterSprite* Game_MapScene::SpriteOf(const Game_Character& c) {
    if (c.IsPlayer) return PlayerSprite.get();
    if (c.IsFollower) {
        const auto& f = GamePlayer().Followers;
        for (size_t i = 0; i < f.size(); ++i)
            if (&f[i] == &c) return SpriteForCode(kFirstFollowerSpriteCode - static_cast<int>(i));
        return nullptr;
    }
    const int index = GameMap().FindEventIndex(c.Id);
    return index >= 0 ? SpriteForCode(index) : nullptr;
}

void Game_MapScene::UpdateLinkedPicture(int characterId, int picture, bool render) {
    if (characterId == -1) return;
    const int code = SpriteCodeOfCharacterId(characterId);
    if (characterId >= 0 && code < 0) return;
    if (Game_CharacterSprite* s = SpriteForCode(code)) s->DrawLinkedPictures(2, picture, false, render);
}

bool PerformMapTransfer(const MapTransferRequest& req) {
    TraceCall("PerformMapTransfer");
    Game_Map& map = GameMap();
    Game_Player& player = GamePlayer();
    // The transfer's own reports (a place off the new map, the new map's
    // tile-set images) name the command that asked for it: the new map's
    // events, built and updated on the way, placed themselves (which let go
    // of the recorded command) and ran their parallel pages (whose last run
    // the reports named).
    const MoveToRequester requester = MoveToRequesterLocation();
    bool changed = false;
    if (req.mapId != map.MapId) {
        if (GetMapHost().releaseLoadedSounds) GetMapHost().releaseLoadedSounds();
        if (!map.Load(req.mapId)) return false;
        map.PlayMapSound();
        changed = true;
    }
    MoveToRequesterLocation() = requester;
    player.MoveTo(req.x, req.y, 1);
    // A path planned before the transfer leads nowhere from here: a route
    // standing on a path step plans again from the new place.
    player.ClearPathTarget();
    for (Game_Character& f : player.Followers) f.ClearPathTarget();
    if (req.direction >= 1 && req.direction <= 9 && req.direction != 5)
        player.Direction = static_cast<int16_t>(req.direction);
    CentreScrollOn(player.X, player.Y);
    if (player.WalkAnimation || player.StepAnimation) player.Pattern = player.StopPattern;
    player.DirectionBeforeEvent = 0;
    player.AnimationClock = 0;
    player.ShadowShown = -1;
    map.RefreshRequested = 1;
    map.Update();
    if (changed) {
        // The images of the map left behind go; the rebuild loads the new
        // map's (character images would otherwise pile up map after map).
        ReleaseCachedGraphics();
        const int se = ErrorLocationMapEvent, sc = ErrorLocationCommonEvent, sl = ErrorLocationLine;
        Game_Interpreter* const running = RunState().currentInterpreter;
        if (requester.set) {
            ErrorLocationMapEvent = requester.mapEvent;
            ErrorLocationCommonEvent = requester.commonEvent;
            ErrorLocationLine = requester.line;
        } else {
            ErrorLocationMapEvent = ErrorLocationCommonEvent = ErrorLocationLine = -1;
        }
        RunState().currentInterpreter = nullptr;
        MapScene().Rebuild();
        RunState().currentInterpreter = running;
        ErrorLocationMapEvent = se;
        ErrorLocationCommonEvent = sc;
        ErrorLocationLine = sl;
    }
    player.GatherFollowers();
    return true;
}

namespace {
// Links the pictures a character lists to it again (link types 0..3 for the
// kinds -1..2); the links themselves persist in the character.
void RelinkPictures(Game_Character& c) {
    c.HasLinkedPictures = 0;
    const SpriteHost& host = SpriteHooks();
    for (size_t k = 0; k < c.LinkedPictures.size(); ++k) {
        if (c.LinkedPictures[k].empty()) continue;
        c.HasLinkedPictures = 1;
        if (host.linkPictureToCharacter)
            for (const auto& [picture, value] : c.LinkedPictures[k])
                host.linkPictureToCharacter(picture, c.Id, static_cast<int>(k));
    }
}
}  // namespace

void UpdateAllLinkedPictures() {
    TraceCall("UpdateAllLinkedPictures");
    Game_Player& p = GamePlayer();
    RelinkPictures(p);
    for (auto& f : p.Followers) RelinkPictures(f);
    for (auto& e : GameMap().Events) RelinkPictures(*e);
}

void ReloadEventGraphics() {
    TraceCall("ReloadEventGraphics");
    for (auto& e : GameMap().Events)
        if (e->TileGraphic != -1) e->ReloadAllGraphics();
    for (auto& s : MapScene().EventSprites) s->LoadGraphics(false);
}

std::string CreateRuntimeMapEvent(const RuntimeEventRequest& rq) {
    Game_Map& map = GameMap();
    // The limit holds for a new event: one rebuilt in place (a load makes
    // each made event again over the one it read) adds none.
    if (map.Events.size() >= static_cast<size_t>(kMaxRuntimeMapEvents) && (rq.id < 0 || map.FindEventIndex(rq.id) < 0))
        return "<<Error>> Events Limit 10000";
    int id = rq.id;
    if (id < 0) {
        std::vector<int> ids;
        ids.reserve(map.Events.size());
        for (const auto& e : map.Events) ids.push_back(e->Id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        id = 0;
        for (int v : ids) {
            if (v < 0) continue;
            if (v != id) break;
            ++id;
        }
    }
    if (!rq.graphic.empty() && !IsSafeRelativePath(rq.graphic)) {
        if (varenv::TestPlay())
            ShowErrorBox(true, Translate("[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                         rq.graphic, EventLocationText());
        return "<<Error>> Invalid File Path";
    }
    int tile = -1;
    const size_t tp = rq.graphic.find("<TILE>");
    if (tp != std::string::npos) {
        tile = zm::ParseIntSaturating(std::string_view(rq.graphic).substr(std::min(rq.graphic.size(), size_t{6})));
        if (tile < 32) return "<<Error>>  <TILE> must be >= 32";
    }
    const Game_Event* tmpl = rq.templateId >= 0 ? map.FindEvent(rq.templateId) : nullptr;
    Game_Event* target = map.FindEvent(id);
    int index = map.FindEventIndex(id);
    const bool appended = !target;
    if (appended) {
        map.Events.push_back(std::make_unique<Game_Event>(rq.mapId, Data_MapEvent(id)));
        target = map.Events.back().get();
        index = static_cast<int>(map.Events.size()) - 1;
    }
    if (tmpl && tmpl != target) {
        const Game_Event copy = *tmpl;
        *target = copy;
        for (const auto& [layer, name] : copy.LayerGraphics) target->SetLayerGraphic(layer, name);
        // The copy holds the template's names and not yet its images: the new
        // sprite loads every layer (and a tile graphic) afresh.
        target->ReloadAllGraphics();
        target->SavedStartData[0] = rq.templateId;
        target->TemplateId = rq.templateId;
        // The pictures linked to the template stay with it: a picture follows
        // one character, and the copy, later in the table, would take it over
        // (or draw a kind-2 link a second time).
        for (auto& links : target->LinkedPictures) links.clear();
        target->HasLinkedPictures = 0;
        // A planned path was planned from the template's place: the copy
        // plans its own when its route comes to the path step.
        target->ClearPathTarget();
        // A template being talked to is turned toward the player until its
        // run ends, which turns back the template alone: the copy faces as the
        // template did before the run, and is turned toward the player when
        // it is talked to in its turn.
        if (target->DirectionSaved) {
            if (!target->DirectionFix && target->DirectionBeforeEvent != 0)
                target->Direction = static_cast<int16_t>(target->DirectionBeforeEvent);
            target->DirectionSaved = 0;
        }
    }
    target->Id = id;
    target->Data.id = id;
    target->EventExtraSaved = 1;
    if (tile >= 0) target->TileGraphic = tile - 32;
    else if (!rq.graphic.empty()) target->SetGraphic(rq.graphic);
    if (rq.trigger != 0) target->StartKind = rq.trigger == 2 ? kStartArrival : (rq.trigger == 3 ? kStartTouch : kStartDecide);
    // A copy runs its own parallel process: the template's interpreter, in the
    // middle of its run and bound to the template's id, stays with the template.
    if (tmpl && tmpl != target) target->RenewParallel();
    {
        MoveToRequester& r = MoveToRequesterLocation();
        r.mapId = map.MapId;
        r.mapEvent = ErrorLocationMapEvent;
        r.commonEvent = ErrorLocationCommonEvent;
        r.line = ErrorLocationLine;
        r.set = true;
    }
    target->MoveTo(rq.x, rq.y, rq.halfUnits ? 1 : 0);
    // The map data's event records are read only by the map's load, which
    // replaces them from the file: a made event adds none (a record for every
    // creation would grow without bound in a game that makes and deletes
    // events all the time, and ride along in every snapshot of the map).
    Data_EventPage& first = target->Data.pages.front();
    if (!tmpl) {
        Data_EventCommand end;
        end.args = {kEndOfListCode};
        first.commands = {end};
        target->Commands = interp::MakeCommandList(first.commands);
    }
    if (rq.extendX >= 0 || rq.extendY >= 0) {
        if (first.extra.size() < 3) first.extra.resize(3, 0);
        first.extra[1] = static_cast<uint8_t>(rq.extendX < 0 ? 0 : rq.extendX & 0xFF);
        first.extra[2] = static_cast<uint8_t>(rq.extendY < 0 ? 0 : rq.extendY & 0xFF);
        // The range is written into the first page: the active page takes it
        // only when it is that page.
        if (target->PageIndex == 0) target->Page.extra = first.extra;
    }
    if (rq.shade >= 0 && rq.shade <= 255) {
        if (target->ExtraBytes.empty()) target->ExtraBytes.resize(1);
        target->ExtraBytes[0] = static_cast<uint8_t>(rq.shade);
        if (first.extra.size() < 3) first.extra.resize(3, 0);
        first.extra[0] = static_cast<uint8_t>(rq.shade);
    }
    if (rq.oneByOne == 1) {
        first.route.options[4] |= 0x20;
        target->Tall = 1;
    }
    // An event rebuilt in place (a load makes each made event again over the
    // one it read) keeps its sprite: one sprite per event.
    if (appended) MapScene().AddEventSprite(index);
    map.EventIdByName[target->Data.name] = id;
    map.EventIndexById[id] = index;
    return std::to_string(id);
}

bool RemoveRuntimeMapEvent(int index) {
    Game_Map& map = GameMap();
    if (index < 0 || static_cast<size_t>(index) >= map.Events.size()) return false;
    map.Events.erase(map.Events.begin() + index);
    if (map.EventUpdateIndex >= index) --map.EventUpdateIndex;
    MapScene().RemoveEventSprite(index);
    map.RebuildEventIndex();
    MarkOccupancyMapStale();
    return true;
}
