#include "core/picture_link.h"

#include "core/frame_update.h"
#include "core/game_ini.h"
#include "core/input.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "map/game_map.h"
#include "media/picture_host.h"
#include "data/variables_env.h"

void InstallPictureHooks() {
    PictureHost& h = PictureHooks();
    h.mapScrollX = [] { return GameMap().ScrollX; };
    h.mapScrollY = [] { return GameMap().ScrollY; };
    h.mapWidthTiles = [] { return GameMap().GetWidth(); };
    h.mapHeightTiles = [] { return GameMap().GetHeight(); };
    h.mapId = [] { return GameMap().MapId; };
    h.drawFilterSetting = [] { return PictureFilterMode; };
    h.softMode = [] { return SoftModeFlag > 0 ? 1 : 0; };
    h.mousePosition = [](int* x, int* y) {
        *x = GameInput().mouseX;
        *y = GameInput().mouseY;
    };
    // The debug window's log is the test-play log of the interpreter.
    h.debugWindowOn = [] { return varenv::TestPlay(); };
    h.pictureWatched = [](int number) { return interp::WatchedPictures().count(number) != 0; };
    h.debugLog = [](const std::string& line) { interp::DebugLog(line); };
    h.expandName = [](const std::string& name) {
        Game_Interpreter* in = CurrentInterpreter();
        return in ? ExpandEventText(name, in->mapEventId, in->commonEventId, in->mapId)
                  : ExpandEventText(name, -1, -1, GameMap().MapId);
    };
}
