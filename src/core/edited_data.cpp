#include "core/edited_data.h"

#include <string>

#include "base/call_trace.h"
#include "core/loader.h"
#include "core/save_link.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/tileset.h"
#include "data/variables.h"
#include "input/input.h"
#include "interp/common_runner.h"
#include "interp/interp_standin.h"
#include "interp/prescan.h"
#include "map/game_map.h"
#include "media/sound_manager.h"

namespace {

// The rows kept for sounds played by file name follow the reloaded data
// counts, so a sound row the author added in the editor is an ordinary row
// (it was taken for a kept row: it played nothing, and a file sound could
// write its name into it). A music or background sound playing from a kept
// row is marked as played by file (-3, as a save marks it), so the rebuild
// registers it again in the new kept rows. What plays is left as it is.
void FollowNewSoundRowCounts() {
    Game_RunState& rs = RunState();
    const int musicRows = rs.reservedSoundRows[SOUND_BGM], bgsRows = rs.reservedSoundRows[SOUND_BGS];
    if (musicRows >= 0 && CurrentBgmId >= musicRows) CurrentBgmId = -3;
    for (auto& [channel, id] : BgsChannelIds)
        if (bgsRows >= 0 && id >= bgsRows) id = -3;
    rs.StoreSystemDbCounts();
}

}  // namespace

void ReloadEditedData() {
    TraceCall("ReloadEditedData");
    Game_Map& map = GameMap();
    const int32_t scrollX = map.ScrollX, scrollY = map.ScrollY;

    // Common events: read again, named again. Events imported from ".common"
    // files are gone (also from a table kept because the file cannot be read),
    // and so is their file index.
    DropImportedCommonEvents();
    CommonEventIdByName().clear();
    Data_CommonEventTable& table = CommonEventTable();
    if (table.records.empty()) table.Resize(1);
    table.LoadFile(std::string(kBasicDataFolder) + kCommonEventName, kDataFolder, 0);
    RebuildCommonEventNameIndex();
    Game_Variables& vars = LiveVariables();
    const size_t count = static_cast<size_t>(table.Size());
    if (vars.commonSelfNumbers.size() < count) vars.commonSelfNumbers.resize(count, std::vector<int>(100, 0));
    if (vars.commonSelfStrings.size() < count) vars.commonSelfStrings.resize(count, std::vector<std::string>(5));

    // Databases (the variable database keeps what the game wrote into it),
    // then the pre-scan over the new common events and databases.
    if (gGameState) gGameState->panoramaImage = -1;
    ReloadDatabases(true);
    IndexDatabases();
    OptimizeCommonEvents();
    FollowNewSoundRowCounts();

    GlobalTilesetTable().LoadFile(std::string(kBasicDataFolder) + kTilesetName, kDataFolder);

    // Sounds stop; the parallel common events start afresh from the new table.
    SoundManager().Reset();
    CommonEventRunners().clear();
    // The runs a refused load kept for its rebuild ran the old data: the
    // reload starts every run afresh.
    DropKeptInterpreters();
    StartMainInterpreter();
    // What the runs ended here had asked for and not had yet goes with them,
    // as at a load: a reserved common event (it would start by its index in
    // the reloaded table) and the keys the auto-input command simulates for
    // the next frame (which would act in the reloaded game).
    RunState().reservedCommonEvent = -1;
    GameInput().ClearOverrides();

    if (map.MapId >= 0 && map.Load(map.MapId)) {
        map.PlayMapSound();
        map.ScrollX = scrollX;
        map.ScrollY = scrollY;
        // The load made the parallel common events' runners anew, without an
        // interpreter, and took back any refresh asked for: the refresh that
        // starts them (and chooses the pages of the reloaded events) is asked
        // for here, as a transfer and a load ask for it, so that they run on
        // the next update also on a map where nothing else runs a command.
        map.RefreshRequested = 1;
    }
}
