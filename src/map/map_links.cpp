// The map's side of the interpreter's and the variable store's links.
#include "map/map_links.h"

#include <algorithm>
#include <array>

#include "base/errors.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "interp/map_link.h"
#include "map/character_effects.h"
#include "map/game_map.h"
#include "map/map_chips.h"
#include "map/map_host.h"
#include "map/player.h"
#include "map/plus_values.h"

namespace {

// The party: member 1 the player, 2..6 the followers.
Game_Character* Member(int k) {
    // The player answers for k = 1 and GameFollower for the rest, so member 2 is follower index 0
    // and member 6 is index 4. Commands that take a member number from the caller test the result
    // for null. The loops over 1 to 6 in the whole-party commands use it untested, so they need
    // the party to hold its five followers.
    if (k == 1) return &GamePlayer();
    return GameFollower(k - 2);
}

// Empties a place in the party without removing the character: its position, direction and opacity
// are not touched here, and the member can be given a graphic again later.
void ClearMember(Game_Character& c) {
    c.SetGraphic("");
    c.SetLayerGraphic(0, "<CLEAR>");
    c.LinkPicture(0, -100, 0);
}

// Carries over a member's appearance but not its place, direction or opacity, so a look can move
// along the party while the characters stay where they stand. Layer 0 is skipped in the loop
// because SetGraphic has already set the main graphic.
void CopyLooks(Game_Character& to, const Game_Character& from) {
    to.SetLayerGraphic(0, "<CLEAR>");
    to.SetGraphic(from.Graphic);
    for (const auto& [layer, name] : from.LayerGraphics)
        if (layer != 0) to.SetLayerGraphic(layer, name);
    // The links and the flag that says there are some are copied together, so the flag keeps
    // matching the tables.
    to.LinkedPictures = from.LinkedPictures;
    to.HasLinkedPictures = from.HasLinkedPictures;
}

// Brings a graphic name to single backslashes, so that it can be compared with the names the
// characters hold. The byte triple 1, 2, 1 is turned into a backslash first, because two triples
// side by side make a double backslash that the second loop must still reduce. Each search starts
// from the front again, so a run of four shrinks to three, two and then one; every replacement
// shortens the string, which ends the loops.
std::string NormaliseBackslashes(std::string s) {
    for (size_t p; (p = s.find("\x01\x02\x01")) != std::string::npos;) s.replace(p, 3, "\\");
    for (size_t p; (p = s.find("\\\\")) != std::string::npos;) s.replace(p, 2, "\\");
    return s;
}

// Hands the player's shadow setting to the followers through the first of their extra bytes,
// creating that byte where a follower has none. ShadowShown becomes -1, a value no byte from 0 to
// 255 can equal.
void RefreshFollowerShadows() {
    for (auto& f : GamePlayer().Followers) {
        if (f.ExtraBytes.empty()) f.ExtraBytes.resize(1);
        f.ExtraBytes[0] = static_cast<uint8_t>(MapCamera().playerShadow);
        f.ShadowShown = -1;
    }
}

// The low four bits choose a command on one member or one name (0 to 3) and the high four bits are
// then ignored. With any other low value the high four bits choose a command on the whole party.
// So 0x20 clears member n, while 0x24 gathers the followers.
void RunPartyCommand(int operation, int n, const std::string& rawName) {
    Game_Player& player = GamePlayer();
    const std::string name = NormaliseBackslashes(rawName);
    const int op = operation & 0x0F;
    switch (op) {
    case 0:
        if (Game_Character* c = Member(n)) ClearMember(*c);
        return;
    case 1:
        // Inserting at n moves the looks from n onwards one place back, last first, so each is
        // read before it is overwritten. For n = 3 the copies are 5 to 6, 4 to 5, 3 to 4, and then
        // member 3 takes the new name. The look member 6 had is lost. For n = 6 nothing moves and
        // the sixth is simply replaced.
        for (int k = 5; k >= n; --k)
            if (Game_Character* to = Member(k + 1))
                if (Game_Character* from = Member(k)) CopyLooks(*to, *from);
        if (Game_Character* c = Member(n)) {
            c->SetLayerGraphic(0, "<CLEAR>");
            c->SetGraphic(name);
            // Member n still holds the picture link of the look that has just moved back, so it is
            // dropped here.
            c->LinkPicture(0, -100, 0);
        }
        return;
    case 2:
        // Replaces the graphic in place: no other member moves, and unlike the insertion above no
        // picture is unlinked.
        if (Game_Character* c = Member(n)) {
            c->SetLayerGraphic(0, "<CLEAR>");
            c->SetGraphic(name);
        }
        return;
    case 3:
        // Removal goes by name and does not stop at the first match, so members sharing the
        // graphic all lose it. The gaps stay open; closing them is a command of its own, the first
        // of the whole-party ones below.
        for (int k = 1; k <= 6; ++k)
            if (Game_Character* c = Member(k)) {
                if (c->Graphic == name) {
                    c->SetGraphic("");
                    c->LinkPicture(0, -100, 0);
                }
                // The member's own layers that show the graphic go too.
                std::vector<int32_t> named;
                // The layers are collected before any is changed, because setting a layer may
                // alter the table this loop walks.
                for (const auto& [layer, file] : c->LayerGraphics)
                    if (layer != 0 && file == name) named.push_back(layer);
                for (int32_t layer : named) c->SetLayerGraphic(layer, "");
            }
        return;
    default: break;
    }
    // May be null; the store and restore commands below test it before they use it.
    Game_State* gs = gGameState.get();
    switch ((operation >> 4) & 0x0F) {
    case 0: {
        int count = 0;
        for (int k = 1; k <= 6; ++k)
            if (!Member(k)->Graphic.empty()) ++count;
        // With no graphic in the party there is nothing to close up, and the members' layers and
        // picture links are left as they are.
        if (count == 0) return;
        // d is the next place to fill. It never passes k, so a copy cannot overwrite a look not
        // yet read, and the order of the members is kept. With graphics on members 1, 3 and 4,
        // member 3 moves to 2 and 4 moves to 3, each source being cleared after its copy.
        int d = 1;
        for (int k = 1; k <= 6; ++k) {
            Game_Character* c = Member(k);
            if (c->Graphic.empty()) continue;
            if (k != d) {
                CopyLooks(*Member(d), *c);
                ClearMember(*c);
            }
            ++d;
        }
        // Places behind the last graphic may still carry overlay layers or linked pictures without
        // a graphic of their own, so they are cleared as well.
        for (int k = count + 1; k <= 6; ++k) ClearMember(*Member(k));
        return;
    }
    case 1:
        for (int k = 1; k <= 6; ++k) ClearMember(*Member(k));
        return;
    case 2: player.GatherFollowers(); return;
    // The direction to copy is reset both when copying starts and when it stops, so a step left
    // from before is not repeated.
    case 3: player.CopySteps = 1; player.CopiedStep = 0; return;
    case 4: player.CopySteps = 0; player.CopiedStep = 0; return;
    case 5:
        for (int k = 1; k <= 6; ++k) Member(k)->Opacity = 0;
        return;
    case 6:
        for (int k = 1; k <= 6; ++k) Member(k)->Opacity = 255;
        return;
    case 7:
        // Keeps the six graphics and all their layers, layer 0 included, in the game state,
        // replacing what an earlier store left there. Opacity and picture links are not kept.
        if (!gs) return;
        gs->partyTexts.resize(6);
        gs->partyTextMaps.resize(6);
        for (int k = 1; k <= 6; ++k) {
            gs->partyTexts[static_cast<size_t>(k - 1)] = Member(k)->Graphic;
            std::map<int, std::string> layers(Member(k)->LayerGraphics.begin(), Member(k)->LayerGraphics.end());
            gs->partyTextMaps[static_cast<size_t>(k - 1)] = layers;
        }
        return;
    case 8:
        for (int k = 1; k <= 6; ++k) {
            Game_Character* c = Member(k);
            // A member with no stored entry, or the lack of a game state, ends in the branch that
            // empties the graphic. Restoring without an earlier store therefore hides the party
            // instead of leaving it alone.
            if (gs && static_cast<size_t>(k - 1) < gs->partyTexts.size()) {
                c->SetGraphic(gs->partyTexts[static_cast<size_t>(k - 1)]);
                c->SetLayerGraphic(0, "<CLEAR>");
                if (static_cast<size_t>(k - 1) < gs->partyTextMaps.size())
                    for (const auto& [layer, nm] : gs->partyTextMaps[static_cast<size_t>(k - 1)]) {
                        // The stored table is ordered by layer, so layer 0 is set before the
                        // overlays. It is written here too, unlike in CopyLooks, since the clear
                        // above comes after SetGraphic.
                        c->SetLayerGraphic(layer, nm);
                    }
            } else {
                c->SetGraphic("");
                c->SetLayerGraphic(0, "<CLEAR>");
            }
        }
        return;
    case 9: MapCamera().followingOn = 1; return;
    case 10: MapCamera().followingOn = 0; return;
    default: return;
    }
}

// Holds no state of its own: each call goes to the current map, player or camera, so one object
// serves whatever map is loaded.
class InterpLink final : public interp::InterpMapLink {
public:
    int CurrentMapId() override { return GameMap().MapId; }
    // Only notes the wish. The events are refreshed when RefreshEventsIfRequested is called, so
    // several requests before that cost one refresh.
    void RequestRefresh() override { GameMap().RefreshRequested = 1; }
    void RefreshEventsIfRequested() override {
        if (GameMap().RefreshRequested) GameMap().RefreshEvents();
    }
    bool TakeStartRequestedEvent(interp::MapEventStart& out) override {
        Game_Map& map = GameMap();
        // Events are tried in table order and the first that can start is returned; later ones
        // keep their request for another call. An event whose erase has begun is passed over with
        // its request still set. When none can start, out is left untouched.
        for (size_t i = 0; i < map.Events.size(); ++i) {
            Game_Event& e = *map.Events[i];
            if (!e.StartRequested || e.EraseFramesLeft != -1) continue;
            // Erased since the request (its page not yet switched off).
            if (!e.HasActivePage()) {
                e.StartRequested = 0;
                continue;
            }
            // An automatic event keeps its request, so a later call can return it again, and it
            // does not turn to the player. For the other kinds the request is used up here.
            if (e.StartKind != kStartAuto) {
                e.StartRequested = 0;
                // The facing is noted before the turn, and only when none is held yet: a second
                // start before RestoreDirectionAfterRun must not replace the original facing with
                // the one turned toward the player.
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
    // Drops the waiting starts that come from the player's own actions; automatic and other kinds
    // keep theirs.
    void CancelPlayerStarts() override {
        for (auto& e : GameMap().Events)
            if (e->StartKind == kStartDecide || e->StartKind == kStartArrival || e->StartKind == kStartTouch)
                e->StartRequested = 0;
    }
    void RestoreDirectionAfterRun(int eventId) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        if (!e || !e->DirectionSaved) return;
        // The mark goes even when the facing is not put back, as for an event with a fixed
        // direction, so that the next start notes a fresh one. A noted direction of 0 counts as
        // none.
        e->DirectionSaved = 0;
        if (!e->DirectionFix && e->DirectionBeforeEvent != 0)
            e->Direction = static_cast<int16_t>(e->DirectionBeforeEvent);
    }
    bool EventPageCommands(int eventId, int page, bool refresh, interp::CommandListPtr& list,
                           std::string& name) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        if (!e) return false;
        // The name is filled in as soon as the event is found, so a caller has it even when the
        // page asked for does not exist and false is returned.
        name = e->Data.name;
        // A negative page means the page the event shows now, refreshed first if asked.
        if (page < 0) {
            if (refresh) e->Refresh(0);
            if (e->Commands && e->HasActivePage()) {
                list = e->Commands;
                return true;
            }
            // An event without an active page (never had one, erased, or none
            // of its pages holds) runs an empty list: the list its last page
            // left is not run.
            Data_EventCommand end;
            end.args = {kEndOfListCode};
            list = interp::MakeCommandList(std::vector<Data_EventCommand>{end});
            return true;
        }
        // Pages count from 0, so an event with three pages accepts 0 to 2. A page named this way
        // is taken whether or not its conditions hold.
        if (static_cast<size_t>(page) >= e->Data.pages.size()) return false;
        list = interp::MakeCommandList(e->Data.pages[static_cast<size_t>(page)].commands);
        return true;
    }
    void RequestEventStart(int eventId) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        // The conditions match what TakeStartRequestedEvent accepts, so no request is left on an
        // event that is being erased or has no page to run. A request that cannot be met is
        // dropped silently.
        if (e && e->HasCommands() && e->HasActivePage() && e->EraseFramesLeft == -1) e->StartRequested = 1;
    }
    bool EraseEvent(int eventId, int frames) override {
        Game_Event* e = GameMap().FindEvent(eventId);
        if (!e) return false;
        // An event already erased stays as its erasure left it: a new fade
        // there would hold a page that no update ends.
        if (e->Erased) return true;
        // Any value other than -1 here marks the erase as begun, which keeps the event from being
        // started, also when the erase takes 0 frames.
        e->EraseFramesLeft = frames;
        e->EraseTotalFrames = frames;
        // The opacity the fade starts from has to be read before the next line may set it to 0.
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
    // Puts characters under a forced route back on their page's route at the step where it was
    // interrupted. Those without one are skipped, since their saved route would overwrite the one
    // they follow. The saved steps are emptied last, after the copy has been made.
    void ClearForcedRoutes() override {
        auto clear = [](Game_Character& c) {
            if (!c.ForcedRouteRunning) return;
            c.ForcedRouteRunning = 0;
            c.Route = c.SavedPageRoute;
            c.RouteStep = c.SavedRouteStep;
            c.SavedPageRoute.ClearSteps();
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
    bool PlaceCharacter(int id, int x, int y, bool halfTiles, int direction) override {
        Game_Character* c = FindMapCharacter(id);
        if (!c) return false;
        c->MoveTo(x, y, halfTiles ? 1 : 0);
        // A planned path belongs to the old position; kept, it would set the character walking
        // from its new place.
        c->ClearPathTarget();  // as at the player's transfer
        // Direction 0 means keep the present facing.
        if (direction != 0) c->Direction = static_cast<int16_t>(direction);
        return true;
    }
    void NoteRequester() override {
        // Copies the place of the running command from the error-location globals, so that it can
        // still be named after those have moved on to other commands.
        MoveToRequester& r = MoveToRequesterLocation();
        r.mapId = GameMap().MapId;
        r.mapEvent = ErrorLocationMapEvent;
        r.commonEvent = ErrorLocationCommonEvent;
        r.line = ErrorLocationLine;
        r.set = true;
    }
    int PlayerDirection() override { return GamePlayer().Direction; }
    void SetPlayerDirection(int d) override { GamePlayer().Direction = static_cast<int16_t>(d); }
    // The leading :: reaches the free function; without it the method would call itself without
    // end. The same holds for the other methods here that share a name with a free function.
    void RefreshFollowerShadows() override { ::RefreshFollowerShadows(); }
    void PartyCommand(int operation, int member, const std::string& graphic) override {
        RunPartyCommand(operation, member, graphic);
    }
    void SetChipSetting(bool restoreAll, int chip, int value) override { SetMapChipSetting(restoreAll, chip, value); }
    void ChangeTileset(int index) override { ChangeMapTileset(index); }
    void SetMapChips(int layer, int x, int y, int width, int height, int chip) override {
        ::SetMapChips(layer, x, y, width, height, chip);
    }
    bool ScrollRunning() override { return GameMap().ScrollRunning(); }
    // Returns a copy taken at this moment, not a live view. The units differ: the map's size is in
    // tiles, the player's position in half tiles and the scroll in quarter pixels.
    ViewState View() override {
        const Game_Map& m = GameMap();
        ViewState v;
        v.widthTiles = m.GetWidth();
        v.heightTiles = m.GetHeight();
        v.loopX = m.LoopX != 0;
        v.loopY = m.LoopY != 0;
        v.scrollX = m.ScrollX;
        v.scrollY = m.ScrollY;
        v.playerX = GamePlayer().X;
        v.playerY = GamePlayer().Y;
        v.cameraX = MapCamera().offsetX;
        v.cameraY = MapCamera().offsetY;
        return v;
    }
    void StartShake(int strength, int speed, int axis, int duration) override {
        GameMap().StartShake(strength, speed, axis, duration);
    }
    // Ends the shake by its frame counts alone, on both axes; strength, speed and the present
    // offsets are not touched here.
    void StopShake() override { GameMap().ShakeFramesX = GameMap().ShakeFramesY = 0; }
    void StartScroll(int dx, int dy, int speed) override { GameMap().StartScroll(dx, dy, speed); }
    int CameraLock() override { return MapCamera().lockBits; }
    // Bit 0 locks the horizontal axis and bit 1 the vertical one, as CharacterView::Place reads
    // them. Higher bits are dropped, so 7 is stored as 3.
    void SetCameraLock(int bits) override { MapCamera().lockBits = bits & 3; }
    int CharacterValue(int id, int property) override { return mapvalues::CharacterValue(id, property); }
    int PositionValue(int x, int y, bool half, int code) override {
        return mapvalues::PositionValue(x, y, half, code);
    }
    int EventUnderMouse(int x, int y, bool touchForm) override {
        return mapvalues::EventUnderMouse(x, y, touchForm);
    }
    MapFacts Facts() override {
        const Game_Map& m = GameMap();
        MapFacts f;
        // Without a map these four keep the defaults of MapFacts; the zoom is reported either way.
        if (m.HasMap()) {
            f.width = m.GetWidth();
            f.height = m.GetHeight();
            f.tileset = m.MapData.header.tilesetIndex;
            f.events = static_cast<int>(m.Events.size());
        }
        f.zoomPercent = m.ZoomPercent;
        f.zoomX = m.ZoomX;
        f.zoomY = m.ZoomY;
        return f;
    }
    void ApplyCharacterEffect(int id, const CharacterEffect& e) override {
        if (Game_Character* c = FindMapCharacter(id)) ::ApplyCharacterEffect(*c, e);
    }
    void StartMapZoom(int cx, int cy, int percent, int frames) override {
        GameMap().StartZoom(cx, cy, percent, frames);
    }
    void SetCharacterMaskModes(int lo, int hi, int callerEventId, int value) override {
        ::SetCharacterMaskModes(lo, hi, callerEventId, value);
    }
    bool TransferToOtherMapPending() override {
        const MapHost& h = GetMapHost();
        // The host may leave this callback unset, which counts as no transfer pending.
        return h.transferToOtherMapPending && h.transferToOtherMapPending();
    }
};

// The variable store's view of one character, looked up by id at every call.
class CharacterView final : public VarCharacter {
    // Brings a half-tile position onto an axis of the given number of tiles. With 20 tiles a
    // looping axis turns 41 into 1, while a plain axis holds it at 38, the start of the last whole
    // tile. With no tiles neither rule works, as the wrap would divide by 0 and the upper bound
    // would be -2, so the general position limit is used.
    static int FieldOnMap(int v, int cells, bool loop) {
        if (cells < 1) {
            const int limit = Game_Character::PositionLimit();
            return std::clamp(v, -limit, limit);
        }
        if (loop) return WrapMod(v, 2 * cells);
        return std::clamp(v, 0, 2 * (cells - 1));
    }

public:
    void Bind(int id) { id_ = id; }
    // A kept pointer could outlive its event, so the view keeps the id. When the character is gone
    // the getters answer 0, false or an empty name and the setters do nothing.
    Game_Character* C() const { return FindMapCharacter(id_); }
    int HalfTileX() const override { return C() ? C()->X : 0; }
    int HalfTileY() const override { return C() ? C()->Y : 0; }
    // A position written here places the character on that field at once
    // (that axis's pixel offset dropped), as a transfer does, and brings the
    // camera to the player on each axis its lock leaves free. The value is
    // brought onto the map: onto it by the loop on a looping axis, else to its
    // nearest edge. A value that names the field the character holds (the
    // same place round the loop included) changes nothing: games write
    // positions every frame (limiters, syncs), and a step under way, the
    // camera and the party go on as without the write.
    // The value is compared before it is brought onto the map: a character a
    // transfer in half tiles put on the last half tile (past the edge a write
    // is held to) keeps it when its own position is written back.
    void SetHalfTileX(int v) override {
        Game_Map& map = GameMap();
        const int w = map.GetWidth();
        // On a plain map 20 tiles wide, a character at 39 that has 39 written back stops at this
        // test; brought onto the map first, the value would be 38 and would move it.
        if (Game_Character* c = C(); c && c->X != v) Place(*c, true, FieldOnMap(v, w, map.LoopX), w, map.LoopX);
    }
    void SetHalfTileY(int v) override {
        Game_Map& map = GameMap();
        const int h = map.GetHeight();
        if (Game_Character* c = C(); c && c->Y != v) Place(*c, false, FieldOnMap(v, h, map.LoopY), h, map.LoopY);
    }
    int Height() const override { return C() ? C()->Height : 0; }
    void SetHeight(int v) override {
        if (Game_Character* c = C()) c->Height = v;
    }
    bool HasOptionByte() const override { return C() && !C()->ExtraBytes.empty(); }
    int OptionByte() const override { return HasOptionByte() ? C()->ExtraBytes[0] : 0; }
    // A character without extra bytes gets one here, after which HasOptionByte answers true for
    // it.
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
    static void Place(Game_Character& c, bool alongX, int value, int cells, bool loop) {
        const int field = alongX ? c.X : c.Y;
        // On a looping axis the held field may lie outside the map's range. With 20 tiles, 40 and
        // 0 are the same place, so writing 0 to a character at 40 moves nothing.
        if (field == value || (loop && cells >= 1 && WrapMod(field, 2 * cells) == value)) return;
        c.PlaceOnField(alongX, value);
        Game_Player& player = GamePlayer();
        if (&c != static_cast<Game_Character*>(&player)) return;
        // As a transfer of the player on its map: the camera centred on him
        // and the party gathered where he stands; but only on the axis
        // written (the other goes on with a step under way, as the walk takes
        // it), and a locked camera axis stays where the game put it (a
        // cutscene that moves the hero by his variables keeps its view), as
        // it does when he walks.
        Game_Map& map = GameMap();
        const int lock = MapCamera().lockBits;
        // CentreScrollOn works on both axes at once, so both scrolls are kept and the unwanted
        // ones put back. Writing x with only the vertical lock set changes ScrollX and restores
        // ScrollY; with the horizontal lock set both are restored.
        const int keepX = map.ScrollX, keepY = map.ScrollY;
        CentreScrollOn(c.X, c.Y);
        if (!alongX || (lock & 1)) map.ScrollX = keepX;
        if (alongX || (lock & 2)) map.ScrollY = keepY;
        player.GatherFollowers();
    }
    int id_ = -1;
};

// Gives the variable store borrowed views of characters. The link owns them, so a caller must
// neither delete one nor keep it past a few further requests.
class VarLink final : public VarMapLink {
public:
    int CurrentMapId() override { return GameMap().MapId; }
    VarCharacter* MapEvent(int eventId) override {
        // Tested here so that an unknown event gives null; a view bound to a missing id would
        // answer zeros as if the event existed.
        if (!GameMap().FindEvent(eventId)) return nullptr;
        return Next(eventId);
    }
    VarCharacter* PartyMember(int member) override {
        if (member < 0 || member > kFollowerCount) return nullptr;
        // Follower ids run downwards: member 1 is kFirstFollowerId and member 3 is
        // kFirstFollowerId - 2. Member 0 is the player, unlike in the party commands above, where
        // he is 1.
        return Next(member == 0 ? kPlayerId : kFirstFollowerId - (member - 1));
    }
    int MapWidth() override { return GameMap().HasMap() ? GameMap().GetWidth() : 0; }
    int MapHeight() override { return GameMap().HasMap() ? GameMap().GetHeight() : 0; }
    bool LoopsHorizontally() override { return GameMap().LoopX != 0; }
    bool LoopsVertically() override { return GameMap().LoopY != 0; }
    int ScrollX() override { return GameMap().ScrollX; }
    int ScrollY() override { return GameMap().ScrollY; }
    // Written as given, without regard to the camera lock or the map's edges.
    void SetScrollX(int v) override { GameMap().ScrollX = v; }
    void SetScrollY(int v) override { GameMap().ScrollY = v; }
    bool PlayerIsMoving() override { return GamePlayer().IsMoving(); }

private:
    // A small ring: callers use a view at once and hold at most a few.
    VarCharacter* Next(int id) {
        // The ninth request binds the first view to another character, so a pointer kept that long
        // silently changes its subject. The counter may overflow without harm, since 8 divides its
        // range evenly.
        CharacterView& v = views_[next_++ % views_.size()];
        v.Bind(id);
        return &v;
    }
    std::array<CharacterView, 8> views_;
    size_t next_ = 0;
};

// Both links are static objects, so the pointers registered below stay valid while the game runs
// and nobody has to free them.
InterpLink gInterpLink;
VarLink gVarLink;

}  // namespace

void InstallMapLinks() {
    interp::SetInterpMapLink(&gInterpLink);
    SetVariableMapLink(&gVarLink);
}

void RemoveMapLinks() {
    // Withdraws the pointers but leaves the objects in place, so InstallMapLinks can be called
    // again afterwards.
    interp::SetInterpMapLink(nullptr);
    SetVariableMapLink(nullptr);
}
