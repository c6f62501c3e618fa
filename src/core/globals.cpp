#include "core/globals.h"

#include "core/input.h"
#include "core/main_loop.h"
#include "core/replay.h"
#include "core/run_state.h"
#include "base/services.h"
#include "core/window.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/save_stream.h"
#include "data/tileset.h"
#include "data/variables.h"
#include "interp/interp_standin.h"
#include "core/picture_link.h"
#include "map/game_map.h"
#include "map/map_links.h"
#include "core/map_glue.h"
#include "media/media_standin.h"
#include "media/picture.h"
#include "text/window_standin.h"

// Objects of later subsystems (XY arrays, font cache, mask history, save cache)
// join this list, in their place, as they are written.
void InitGlobals() {
    ResetScreenState();
    ResetSaveStream();
    CreateLiveVariables();
    ResetGameDat();
    ReplayPlaying = false;
    ReplayFinished = false;
    ResetGameRandom();  // the record below takes the first seed
    ResetGameReplay();
    ResetGameInput();
    CreateDatabases();
    ResetCommonEventTables();
    // The variable store gives every common event of the table its self variables.
    SetCommonEventCountSource([] { return CommonEventTable().Size(); });
    ResetGlobalTilesetTable();
    ResetMapGlobals();
    InstallMapLinks();
    InstallMapHost();
    CreateLiveGameState();
    ResetRunState();
    LoadedThisFrame = false;
    FrameMultiplier = 1;
    ResetMediaStandins();
    ResetPictureLayer();
    InstallPictureHooks();
    RegisterPictureSaveBlocks();
    ResetInterpStandins();
    ResetWindowStandins();
    InitSceneGlobals();
}

void ShutdownGlobals() {
    ResetWindowStandins();
    ResetInterpStandins();
    ResetPictureLayer();
    ResetMediaStandins();
    DestroyRunState();
    DestroyLiveGameState();
    RemoveMapLinks();
    ResetMapGlobals();
    ResetGlobalTilesetTable();
    SetCommonEventCountSource(nullptr);
    ResetCommonEventTables();
    DestroyDatabases();
    DestroyGameInput();
    DestroyGameReplay();
    DestroyLiveVariables();
}
