// What the interpreter needs of the map and its characters. The map subsystem
// installs an implementation with SetInterpMapLink; until it does, a stand-in
// answers: no map events, no forced routes, no scrolling, and move routes set by
// commands are only recorded (RecordedMoveRoutes) so that tests can see them.
#pragma once
#include <string>
#include <vector>

#include "data/records.h"
#include "interp/command_list.h"

namespace interp {

// A map event that the main interpreter starts (StartNextEvent).
struct MapEventStart {
    int id = -1;           // map-event id
    int index = -1;        // its position in the map's event table
    int startKind = 0;     // 0 decide key, 1 auto-run, 3 and 4 touch kinds, ...
    int page = -1;
    CommandListPtr commands;  // its active page's commands
};

class InterpMapLink {
public:
    virtual ~InterpMapLink() = default;
    virtual int CurrentMapId() { return 0; }
    // Asks the map update to re-evaluate the event pages (RefreshRequested).
    virtual void RequestRefresh() {}
    // Re-evaluates the pages now when a refresh was requested.
    virtual void RefreshEventsIfRequested() {}
    // The first event in table order whose start was requested and that is not
    // fading out; for kinds other than auto-run the map clears its request and
    // turns it toward the player (saving its direction). False when none.
    virtual bool TakeStartRequestedEvent(MapEventStart&) { return false; }
    // From data version 340: clear the start requests of kinds 0, 3 and 4.
    virtual void CancelPlayerStarts() {}
    // Direction restore at the end of a main run started by that event.
    virtual void RestoreDirectionAfterRun(int /*eventId*/) {}
    // The commands of an event's page (page < 0: its current page, re-chosen
    // first when `refresh` is set) and its name. False when the event or page
    // does not exist.
    virtual bool EventPageCommands(int /*eventId*/, int /*page*/, bool /*refresh*/,
                                   CommandListPtr&, std::string& /*name*/) { return false; }
    // Sets the start request of an event whose current list is not empty and
    // that is not fading out.
    virtual void RequestEventStart(int /*eventId*/) {}
    // Erase with a fade of `frames`; false when the event does not exist.
    virtual bool EraseEvent(int /*eventId*/, int /*frames*/) { return false; }
    virtual bool EventExists(int /*eventId*/) { return false; }
    // Character ids: -2 the player, -3..-7 followers 0..4, 0 and up map events
    // of the current map. Game_Interpreter::FindCharacter resolves a command's
    // operand (-1 the calling event) to such an id and asks here whether that
    // character exists; every character query below takes the same ids.
    virtual bool CharacterExists(int id) {
        return (id >= -7 && id <= -2) || (id >= 0 && EventExists(id));
    }
    virtual bool CharacterRouteRunning(int /*id*/) { return false; }
    virtual bool AnyForcedRouteRunning() { return false; }
    virtual void ClearForcedRoutes() {}
    // Re-chooses a map event's page before a route is set (data version 317 on).
    virtual void RefreshEvent(int /*eventId*/) {}
    virtual void SetMoveRoute(int id, const Data_MoveRoute& route, bool runAtOnce);
    virtual bool ScrollRunning() { return false; }
    // A transfer is pending to a map other than the current one.
    virtual bool TransferToOtherMapPending() { return false; }
    // Places a character on the current map (MoveTo; off-map positions are
    // reported and clamped); direction 0 keeps it. False when it does not exist.
    virtual bool PlaceCharacter(int /*id*/, int /*x*/, int /*y*/, bool /*halfTiles*/, int /*direction*/) {
        return false;
    }
    // The location of the running command becomes the one an off-map error of
    // the next placement reports.
    virtual void NoteRequester() {}
    virtual int PlayerDirection() { return 2; }
    virtual void SetPlayerDirection(int /*direction*/) {}
    // The party: member 1 the player, 2..6 the followers.
    virtual void PartyCommand(int /*operation*/, int /*member*/, const std::string& /*graphic*/) {}
    // The followers take the player's shadow number and draw their shadow
    // anew (every party command does this first, whatever it then does).
    virtual void RefreshFollowerShadows() {}

    // ---- view shake and scroll (screen commands) ----
    // What the scroll back to the player needs of the map, the player and the camera.
    struct ViewState {
        int widthTiles = 0, heightTiles = 0;
        bool loopX = false, loopY = false;
        int scrollX = 0, scrollY = 0;    // quarter pixels
        int playerX = 0, playerY = 0;    // half-tiles
        int cameraX = 0, cameraY = 0;    // camera offsets in pixels
    };
    virtual ViewState View() { return {}; }
    // Shake of the map: axis 0 vertical, 1 horizontal (strength and speed are
    // exponents of two; duration + 1 frames, 99,999 and more without end).
    virtual void StartShake(int /*strength*/, int /*speed*/, int /*axis*/, int /*duration*/) {}
    // Ends both shakes: the screen swings back to the centre line and stops.
    virtual void StopShake() {}
    // A scroll run by (dx, dy) quarter pixels at speed 0..15.
    virtual void StartScroll(int /*dx*/, int /*dy*/, int /*speed*/) {}
    // Camera lock bits: 1 horizontal, 2 vertical.
    virtual int CameraLock() { return 0; }
    virtual void SetCameraLock(int /*bits*/) {}

    // ---- values of the variable operation plus (cmd_variable_plus.cpp) ----
    // Property 0..30 of a character (ids as above); -1 when it does not exist.
    virtual int CharacterValue(int /*id*/, int /*property*/) { return -1; }
    // Map-position value `code` at (x, y) (half-tiles when `half`, else tiles;
    // screen points in game pixels for the codes from 150 on).
    virtual int PositionValue(int /*x*/, int /*y*/, bool /*half*/, int code) {
        return code == 1 || code == 150 || code == 151 ? -1 : 0;
    }
    // The map event under the mouse (game pixels): touchForm includes each
    // event's touch range. -1 when none.
    virtual int EventUnderMouse(int /*x*/, int /*y*/, bool /*touchForm*/) { return -1; }
    // The map's size in tiles, its tile-set index, its event count and its
    // zoom (percent and centre); zeros (zoom 100) without a map.
    struct MapFacts {
        int width = 0, height = 0, tileset = 0, events = 0;
        int zoomPercent = 100, zoomX = 0, zoomY = 0;
    };
    virtual MapFacts Facts() { return {}; }
    // Map chips (chips in the program's numbering: 0..31 autotile slots, 32
    // and up plain tiles). restoreAll puts back every chip setting.
    virtual void SetChipSetting(bool /*restoreAll*/, int /*chip*/, int /*value*/) {}
    virtual void ChangeTileset(int /*index*/) {}
    virtual void SetMapChips(int /*layer*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/, int /*chip*/) {}

    // ---- the effect command's character, map-zoom and mask rows ----
    // One character operation (types 0..18 and 50..52) on an existing
    // character. The values are decoded by the interpreter: v5 holds the packed
    // colour for the colour rows, otherwise v5..v7 are the row's values (read or
    // literal as the row takes them); name is the expanded graphic name.
    struct CharacterEffect {
        int type = 0;
        int frames = 0;
        int v5 = 0, v6 = 0, v7 = 0;
        std::string name;
    };
    virtual void ApplyCharacterEffect(int /*id*/, const CharacterEffect&) {}
    // Zooms the map view about (cx, cy) screen pixels to percent over frames.
    virtual void StartMapZoom(int /*cx*/, int /*cy*/, int /*percent*/, int /*frames*/) {}
    // Mask mode of the characters whose ids lie in lo..hi (followers -7..-3,
    // the player -2, -1 the calling map event when callerEventId is not -1,
    // map events by id).
    virtual void SetCharacterMaskModes(int /*lo*/, int /*hi*/, int /*callerEventId*/, int /*value*/) {}
};

// The installed link (never null: the stand-in when nothing is installed).
InterpMapLink& MapLink();
// Installs a link (not owned); null restores the stand-in.
void SetInterpMapLink(InterpMapLink* link);

// Routes given to the stand-in, oldest first.
struct RecordedMoveRoute {
    int characterId;
    Data_MoveRoute route;
    bool runAtOnce;
};
std::vector<RecordedMoveRoute>& RecordedMoveRoutes();

}  // namespace interp
