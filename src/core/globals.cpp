#include "core/globals.h"

#include "core/errors.h"
#include "data/variables_env.h"
#include "text/text_codes.h"

#include "input/input.h"
#include "core/main_loop.h"
#include "input/replay.h"
#include "data/run_state.h"
#include "core/system_strings.h"
#include "base/services.h"
#include "base/screen.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/save_cache.h"
#include "data/limits.h"
#include "data/save_stream.h"
#include "data/xy_arrays.h"
#include "core/save_link.h"
#include "data/tileset.h"
#include "data/variables.h"
#include "interp/interp_standin.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "core/picture_link.h"
#include "map/game_map.h"
#include "map/map_links.h"
#include "map/panorama.h"
#include "core/map_glue.h"
#include "data/system_vars.h"
#include "media/picture.h"
#include "media/sound_manager.h"
#include "text/font_cache.h"
#include "text/text_services.h"
#include "core/frame_update.h"
#include "text/windows.h"

// Objects of later subsystems (XY arrays, font cache, mask history, save cache)
// join this list, in their place, as they are written.
void InitGlobals() {
    limits::ResetReports();
    InstallErrorBox();
    varenv::SetInternalCodesDecoder(&DecodeInternalCodes);
    ResetScreenState();
    ResetSaveStream();
    CreateLiveVariables();
    ResetGameDat();
    ReplayPlaying = false;
    ReplayFinished = false;
    ResetGameRandom();  // the record below takes the first seed
    ResetGameReplay();
    ResetGameInput();
    InstallRuntimeSystemStrings();
    CreateDatabases();
    ResetCommonEventTables();
    // The variable store gives every common event of the table its self variables.
    SetCommonEventCountSource([] { return CommonEventTable().Size(); });
    ResetGlobalTilesetTable();
    ResetLiveXyArrays();
    ResetMapGlobals();
    InstallMapLinks();
    InstallMapHost();
    InstallGameStateInterpreter();
    CreateLiveGameState();
    ResetRunState();
    LoadedThisFrame = false;
    FrameMultiplier = 1;
    ResetSoundManager();
    ResetPictureLayer();
    InstallPictureHooks();
    RegisterPictureSaveBlocks();
    RegisterMapSaveBlocks();
    ResetInterpStandins();
    ResetFontCacheObject();
    ResetTextWindows();
    InstallTextServices();
    InitSceneGlobals();
    ResetSaveCache();
    InstallSaveRuntime();
    InstallValWatchLog();
}

// The variable store's watch lines (addresses watched through the debug-text
// command) go to the test-play debug log with the store's backslash marks
// written as backslashes.
void InstallValWatchLog() {
    ValWatchList.clear();
    ValWatchSink = [](const std::string& line) {
        if (TestPlayMode != 0) interp::DebugLog(UnescapeBackslashes(line));
    };
}

void InstallTextServices() {
    SystemVarServices& sv = SysVarServices();
    sv.messageWindowOpen = [] { return RunState().messageWindowValue; };
    sv.choicePublishedValue = [] { return RunState().selectedChoice; };
    TextServices& text = TextHooks();
    text = TextServices{};
    text.playSystemSoundEffect = [](int id) {
        SoundPlayRequest request;
        request.kind = 2;
        request.id = id;
        request.channel = -1;
        SoundManager().Play(request);
    };
    sv.fontCacheReset = [] { FontCache().Reset(); };
    // A new fog or panorama number takes effect at once (offsets and speeds included).
    sv.fogChangeImage = [] {
        if (RunState().fog) RunState().fog->ChangeImage();
    };
    sv.panoramaChangeImage = [] {
        if (RunState().panorama) RunState().panorama->ChangeImage();
    };
    text.defaultDrawFilter = DefaultDrawFilter;
    text.pictureFileName = [](int n) { return Pictures().GetPictureFileName(n); };
    // "\se[file]": the file takes a sound-effect row of its own (channel 0,
    // no fade, no pan); the row is played when the typing reaches the code. A
    // file found nowhere is the text's to report (with the code's place); what
    // else keeps a row from it the sound layer has said, or has nothing to say.
    text.registerSoundFile = [](const std::string& name, int volume, int tempo) {
        bool missing = false;
        const int row = SoundManager().PlayFile(SOUND_SE, 0, 0, volume, tempo, 0, 0, 0, name, &missing);
        return row >= 0 ? row : missing ? -1 : -3;
    };
    text.playSoundRow = [](int id) {
        SoundPlayRequest request;
        request.kind = SOUND_SE;
        request.id = id;
        SoundManager().Play(request);
    };
}

void ShutdownGlobals() {
    ResetSaveCache();
    DestroyTextWindows();
    ResetInterpStandins();
    ResetPictureLayer();
    ResetSoundManager();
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
