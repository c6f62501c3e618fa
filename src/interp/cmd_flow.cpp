// Flow, wait and move-route commands (172, 173, 174, 175, 177, 178, 180, 201,
// 202). All are yield codes.
#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "interp/map_link.h"
#include "base/screen.h"
#include "platform/kit_graph.h"

// Ends runs, erases events, switches the run state, freezes the map view, and sets up waits and
// move routes. The wait commands only store a count, a character or a flag in the interpreter and
// return at once. A move route is looked up, its arguments are resolved for the character that
// will move, and the finished copy goes to the map.
bool Game_Interpreter::CommandEventEnd() {
    EndRun();
    return true;
}

// Always returns false: the handler either ends the run or moves the line
// itself, and the run goes on in the next frame.
bool Game_Interpreter::CommandEraseEvent() {
    interp::InterpMapLink& map = interp::MapLink();
    int fade = ReadNumber(Arg(2));
    if (fade < 0) fade = 0;
    // A target of -1 or below means the running event itself; other values name a map event.
    if (Arg(1) <= -1) {
        if (mapEventId < 0) {
            if (commonEventId >= 0)
                ShowErrorBox(true,
                             Translate("【エラー】イベントの一時消去：コモンイベントを一時消去することはできません。"),
                             EventLocationText(), "");
            // Go on with the next command so the error is shown once.
            line += 1;
            return false;
        }
        // If the map has changed or the event is gone, there is nothing to erase and only the run
        // ends.
        if (mapId != map.CurrentMapId() || !map.EventExists(mapEventId)) {
            EndRun();
            return false;
        }
        map.EraseEvent(mapEventId, fade);
        EndRun();
        // Comes after EndRun, and only at the outermost level of the main interpreter, so a nested
        // call starts no other event.
        if (isMain && callDepth == 0) StartNextEvent();
        return false;
    }
    map.EraseEvent(ReadNumber(Arg(1)), fade);
    line += 1;
    return false;
}

bool Game_Interpreter::CommandToTitle() {
    RunState().runState = RUN_STATE_START;
    interp::ResetKind() = 2;
    EndRun();
    return true;
}

bool Game_Interpreter::CommandGameEnd() {
    RunState().runState = RUN_STATE_END;
    EndRun();
    return true;
}

bool Game_Interpreter::CommandMapViewFreeze() {
    Game_RunState& rs = RunState();
    // The screen is copied before the map view stops, and only when workScreen2 holds a valid
    // handle.
    if (rs.workScreen2 > 0) KitCopyScreenToGraph(0, 0, ScreenWidth, ScreenHeight, rs.workScreen2);
    LiveGameState().mapViewRunning = 0;
    return true;
}

bool Game_Interpreter::CommandMapViewResume() {
    LiveGameState().mapViewRunning = 1;
    return true;
}

bool Game_Interpreter::CommandWait() {
    int n = ReadNumber(Arg(1));
    // Negative counts become 0.
    waitFrames = n < 0 ? 0 : n;
    return true;
}

bool Game_Interpreter::CommandMoveRoute() {
    interp::InterpMapLink& map = interp::MapLink();
    const Data_MoveRoute* src = CurrentRoute();
    const int id = FindCharacter(Arg(1));
    if (id == kNoCharacter || !src) return true;
    if (id >= 0 && GameDataVersion() >= 317) map.RefreshEvent(id);
    const Data_MoveRoute& route = *src;
    // Keeps the raw argument, not the id found above.
    if (route.options[5] & 4) waitCharacterId = Arg(1);
    Data_MoveRoute copy = GameDataVersion() >= 230 ? ResolveMoveRoute(route, id) : route;
    map.SetMoveRoute(id, copy, interp::RunRoutesAtOnce());
    return true;
}

// Returns a copy whose arguments are worked out as if the moving character were the running event.
// For that, mapEventId is swapped during the loop and must be restored before returning, or later
// commands would act for the wrong event.
Data_MoveRoute Game_Interpreter::ResolveMoveRoute(const Data_MoveRoute& route, int characterId) {
    Data_MoveRoute out = route;
    const int saved = mapEventId;
    mapEventId = characterId;
    const bool old = GameDataVersion() < 325;
    // Only a step whose argument changes copies the route's steps.
    for (int k = 0; k < route.Size(); ++k) {
        const Data_RouteStepHead& h = route.Head(k);
        for (int j = 0; j < h.argCount; ++j) {
            // The first argument of codes 28 and 55 is kept exactly as written.
            if (j == 0 && (h.code == 28 || h.code == 55)) continue;
            const int32_t was = route.ArgOf(h, j);
            int32_t a = was;
            // Before 325 every other argument is read at once. From 325 on, 1100000 to 1199999 is
            // turned into the character's own address: 1100003 for character 7 gives 1100003 + 70
            // - 100000 = 1000073. A negative id leaves it unchanged.
            if (old) {
                a = ReadNumber(a);
            } else if (a >= 1100000 && a <= 1199999) {
                // Worked out in 64 bits: a made event's id may be past 214 million.
                if (characterId >= 0)
                    a = static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + int64_t{characterId} * 10 - 100000,
                                                                 INT32_MIN, INT32_MAX));
            } else if ((a >= 1000000 && a <= 1099999) || (a >= 2000000 && a <= 2999999)) {
                // stays an address, read when the step runs
            } else {
                // Fixed now, so later changes to the source value don't reach the route.
                a = ReadNumber(a);
            }
            if (a != was) out.SetArg(k, j, a);
        }
    }
    mapEventId = saved;
    return out;
}

bool Game_Interpreter::CommandWaitMoveRoutes() {
    waitMoveRoutes = 1;
    return true;
}
