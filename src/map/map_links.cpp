// The map's side of the interpreter's and the variable store's links.
#include "map/map_links.h"

#include <array>

#include "data/variables.h"
#include "interp/map_link.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/player.h"

namespace {

class InterpLink final : public interp::InterpMapLink {
public:
    int CurrentMapId() override { return GameMap().MapId; }
    void RequestRefresh() override { GameMap().RefreshRequested = 1; }
    void RefreshEventsIfRequested() override {
        if (GameMap().RefreshRequested) GameMap().RefreshEvents();
    }
    bool TakeStartRequestedEvent(interp::MapEventStart& out) override {
        Game_Map& map = GameMap();
        for (size_t i = 0; i < map.Events.size(); ++i) {
            Game_Event& e = *map.Events[i];
            if (!e.StartRequested || e.EraseFramesLeft != -1) continue;
            if (e.StartKind != kStartAuto) {
                e.StartRequested = 0;
                if (!e.DirectionSaved) {
                    e.DirectionBeforeEvent = e.Direction;
                    e.TurnTowardPlayer();
                    e.DirectionSaved = 1;
                }
            }
            out.id = e.Id;
            out.index = static_cast<int>(i);
            out.startKind = e.StartKind;
            out.page = e.PageIndex;
            out.commands = e.Commands;
            return true;
        }
        return false;
    }
    void CancelPlayerStarts() override {
        for (auto& e : GameMap().Events)
            if (e->StartKind == kStartDecide || e->StartKind == kStartArrival || e->StartKind == kStartTouch)
                e->StartRequested = 0;
    }
    void RestoreDirectionAfterRun(int eventId) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        if (!e || !e->DirectionSaved) return;
        e->DirectionSaved = 0;
        if (!e->DirectionFix && e->DirectionBeforeEvent != 0)
            e->Direction = static_cast<int16_t>(e->DirectionBeforeEvent);
    }
    bool EventPageCommands(int eventId, int page, bool refresh, interp::CommandListPtr& list,
                           std::string& name) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        if (!e) return false;
        name = e->Data.name;
        if (page < 0) {
            if (refresh) e->Refresh(0);
            if (!e->Commands) return false;
            list = e->Commands;
            return true;
        }
        if (static_cast<size_t>(page) >= e->Data.pages.size()) return false;
        list = interp::MakeCommandList(e->Data.pages[static_cast<size_t>(page)].commands);
        return true;
    }
    void RequestEventStart(int eventId) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        if (e && e->HasCommands() && e->EraseFramesLeft == -1) e->StartRequested = 1;
    }
    bool EraseEvent(int eventId, int frames) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        if (!e) return false;
        e->EraseFramesLeft = frames;
        e->EraseTotalFrames = frames;
        e->EraseStartOpacity = e->Opacity;
        if (frames <= 0) e->Opacity = 0;
        return true;
    }
    bool EventExists(int eventId) override { return GameMap().FindEvent(eventId) != nullptr; }
    bool CharacterExists(int id) override { return FindMapCharacter(id) != nullptr; }
    bool CharacterRouteRunning(int id) override {
        const Game_Character* c = FindMapCharacter(id);
        return c && c->ForcedRouteRunning;
    }
    bool AnyForcedRouteRunning() override {
        const Game_Player& p = GamePlayer();
        if (p.ForcedRouteRunning) return true;
        for (const auto& f : p.Followers)
            if (f.ForcedRouteRunning) return true;
        for (const auto& e : GameMap().Events)
            if (e->ForcedRouteRunning) return true;
        return false;
    }
    void ClearForcedRoutes() override {
        auto clear = [](Game_Character& c) {
            if (!c.ForcedRouteRunning) return;
            c.ForcedRouteRunning = 0;
            c.Route = c.SavedPageRoute;
            c.RouteStep = c.SavedRouteStep;
            c.SavedPageRoute.steps.clear();
        };
        clear(GamePlayer());
        for (auto& f : GamePlayer().Followers) clear(f);
        for (auto& e : GameMap().Events) clear(*e);
    }
    void RefreshEvent(int eventId) override {
        if (Game_Event* e = GameMap().FindEvent(eventId)) e->Refresh(1);
    }
    void SetMoveRoute(int id, const Data_MoveRoute& route, bool runAtOnce) override {
        Game_Character* c = FindMapCharacter(id);
        if (!c) return;
        c->SetMoveRoute(route);
        if (runAtOnce) c->RunMoveRoute();
    }
    bool ScrollRunning() override { return GameMap().ScrollRunning(); }
    bool TransferToOtherMapPending() override {
        const MapHost& h = GetMapHost();
        return h.transferToOtherMapPending && h.transferToOtherMapPending(GameMap().MapId);
    }
};

// The variable store's view of one character, looked up by id at every call.
class CharacterView final : public VarCharacter {
public:
    void Bind(int id) { id_ = id; }
    Game_Character* C() const { return FindMapCharacter(id_); }
    int HalfTileX() const override { return C() ? C()->X : 0; }
    int HalfTileY() const override { return C() ? C()->Y : 0; }
    void SetHalfTileX(int v) override {
        if (Game_Character* c = C()) c->MoveTo(v, c->Y, 1);
    }
    void SetHalfTileY(int v) override {
        if (Game_Character* c = C()) c->MoveTo(c->X, v, 1);
    }
    int Height() const override { return C() ? C()->Height : 0; }
    void SetHeight(int v) override {
        if (Game_Character* c = C()) c->Height = v;
    }
    bool HasOptionByte() const override { return C() && !C()->ExtraBytes.empty(); }
    int OptionByte() const override { return HasOptionByte() ? C()->ExtraBytes[0] : 0; }
    void SetOptionByte(uint8_t v) override {
        if (Game_Character* c = C()) {
            if (c->ExtraBytes.empty()) c->ExtraBytes.resize(1);
            c->ExtraBytes[0] = v;
        }
    }
    int Direction() const override { return C() ? C()->Direction : 0; }
    void SetDirection(int d) override {
        if (Game_Character* c = C()) c->Direction = static_cast<int16_t>(d);
    }
    bool EightDirections() const override { return C() && C()->EightDirectionChips; }
    int PixelOffsetX() const override { return C() ? C()->PixelX : 0; }
    int PixelOffsetY() const override { return C() ? C()->PixelY : 0; }
    void MoveByPixels(int dx, int dy) override {
        if (Game_Character* c = C()) c->MoveByPixels(dx, dy);
    }
    std::string GraphicName() const override { return C() ? C()->Graphic : std::string(); }
    void SetGraphic(const std::string& name) override {
        if (Game_Character* c = C()) c->SetGraphic(name);
    }
    void Refresh(int mode) override {
        if (Game_Character* c = C()) c->Refresh(mode);
    }

private:
    int id_ = -1;
};

class VarLink final : public VarMapLink {
public:
    int CurrentMapId() override { return GameMap().MapId; }
    VarCharacter* MapEvent(int eventId) override {
        if (!GameMap().FindEvent(eventId)) return nullptr;
        return Next(eventId);
    }
    VarCharacter* PartyMember(int member) override {
        if (member < 0 || member > kFollowerCount) return nullptr;
        return Next(member == 0 ? kPlayerId : kFirstFollowerId - (member - 1));
    }
    int MapWidth() override { return GameMap().HasMap() ? GameMap().GetWidth() : 0; }
    int MapHeight() override { return GameMap().HasMap() ? GameMap().GetHeight() : 0; }
    bool LoopsHorizontally() override { return GameMap().LoopX != 0; }
    bool LoopsVertically() override { return GameMap().LoopY != 0; }
    int ScrollX() override { return GameMap().ScrollX; }
    int ScrollY() override { return GameMap().ScrollY; }
    void SetScrollX(int v) override { GameMap().ScrollX = v; }
    void SetScrollY(int v) override { GameMap().ScrollY = v; }
    bool PlayerIsMoving() override { return GamePlayer().IsMoving(); }

private:
    // A small ring: callers use a view at once and hold at most a few.
    VarCharacter* Next(int id) {
        CharacterView& v = views_[next_++ % views_.size()];
        v.Bind(id);
        return &v;
    }
    std::array<CharacterView, 8> views_;
    size_t next_ = 0;
};

InterpLink gInterpLink;
VarLink gVarLink;

}  // namespace

void InstallMapLinks() {
    interp::SetInterpMapLink(&gInterpLink);
    SetVariableMapLink(&gVarLink);
}

void RemoveMapLinks() {
    interp::SetInterpMapLink(nullptr);
    SetVariableMapLink(nullptr);
}
