#include "core/map_glue.h"

#include "base/intmath.h"

#include "core/edited_data.h"
#include "core/function_keys.h"
#include "input/input.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/game_state.h"
#include "map/game_map.h"
#include "map/map_host.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/sound_manager.h"

namespace {

MapPlayerInput ReadPlayerInput() {
    const Game_Input& in = GameInput();
    MapPlayerInput out;
    out.direction8 = in.direction8;
    out.direction4 = in.direction4;
    out.upEnabled = in.playerUpEnabled;
    out.downEnabled = in.playerDownEnabled;
    out.leftEnabled = in.playerLeftEnabled;
    out.rightEnabled = in.playerRightEnabled;
    out.decideEnabled = in.playerDecideEnabled;
    out.decidePressed = in.decidePressed;
    return out;
}

bool UiBlocksPlayer() {
    const Game_RunState& rs = RunState();
    return rs.messageWindowBusy || (rs.transitionRunning && (rs.transitionFlag || rs.transitionOnly));
}

bool StopLogic() {
    const Game_RunState& rs = RunState();
    return LoadedThisFrame || rs.rebuildRequested || rs.runState == RUN_STATE_END;
}

// The map's music and background sound (system database type 0, data = map id:
// number items 1 and 2 are the sound ids, -3 naming a file in text items 5 and
// 6, -2 keeping what plays), then their volumes applied at once.
void PlayMapSound(int mapId) {
    Game_Database& sys = SystemDatabase();
    if (sys.TypeCount() < 1 || mapId < 0 || mapId >= sys.DataCount(0)) return;
    const int items = sys.ItemCount(0);
    Game_SoundManager& sm = SoundManager();
    Game_RunState& rs = RunState();
    Game_State& gs = LiveGameState();
    auto play = [&](int kind, int id, int channel) {
        SoundPlayRequest r;
        r.kind = kind;
        r.id = id;
        r.fadeFrames = 5;
        r.channel = channel;
        sm.Play(r);
    };
    // The map's volume lands at once and cuts whatever still fades out
    // under the track, also a fade-out that keeps its own count since the
    // file was named again.
    auto applyAtOnce = [](SoundTrackState& t, int target) {
        t.startVolume = t.previousVolume = t.targetVolume;
        t.targetVolume = target;
        t.fadeTotal = 1;
        t.fadeRemaining = 0;
        t.outRemaining = t.outTotal = -1;
    };

    bool musicVolume = true;
    if (items >= 2) {
        const int b = sys.ReadNumber(0, mapId, 1);
        if (b == -3) {
            if (items >= 6) {
                const int r = sm.PlayFile(SOUND_BGM, 5, 0, 100, 100, 0, 0, 0, sys.ReadString(0, mapId, 5));
                if (r != -10) play(SOUND_BGM, r, -1);
                rs.soundValue = rs.mapSoundValue;
                if (r == -2) musicVolume = false;
            }
        } else if (b >= -1) {
            // The map's music row is its setting for the map: entering with
            // the same music playing brings the row's volume back (the
            // volume step below applies it), where an event asking for the
            // music again keeps the volume the game set.
            const bool same = b >= 0 && b == CurrentBgmId;
            play(SOUND_BGM, b, -1);
            if (same) sm.TakeRowVolume(SOUND_BGM, 0);
        } else if (b == -2) {
            musicVolume = false;
        }
    }
    if (musicVolume) {
        const int p = rs.soundValue;
        applyAtOnce(sm.bgm, zm::ScalePercent(gs.musicMasterVolume, p));
        gs.musicVolume = p;
    }

    if (items < 3) return;
    const int s = sys.ReadNumber(0, mapId, 2);
    // Every channel but 0 that plays: also one marked as played by file
    // (-3, until the restart after a test-play reload registers it again),
    // which the same sound from a database row would not outlast.
    auto stopOtherChannels = [&] {
        std::vector<int> channels;
        for (const auto& [channel, id] : BgsChannelIds)
            if (channel != 0 && id != -1) channels.push_back(channel);
        for (int channel : channels) play(SOUND_BGS, -1, channel);
    };
    if (s == -3) {
        if (items >= 7) {
            stopOtherChannels();
            // -10: the file plays on channel 0 already and has been given the
            // map's volume; playing the -10 as an id would drop the sound from
            // the channel while it loops on, past every later stop.
            const int r = sm.PlayFile(SOUND_BGS, 5, 0, 100, 100, 0, 0, 0, sys.ReadString(0, mapId, 6));
            if (r != -10) play(SOUND_BGS, r, 0);
            rs.bgsChannelValues[0] = rs.mapSoundValue;
            if (r == -2) return;
        }
    } else if (s >= -1) {
        stopOtherChannels();
        // The same for channel 0's background sound.
        auto listed = BgsChannelIds.find(0);
        const bool same = s >= 0 && listed != BgsChannelIds.end() && listed->second == s;
        play(SOUND_BGS, s, 0);
        if (same) sm.TakeRowVolume(SOUND_BGS, 0);
    } else if (s == -2) {
        return;
    }
    const int p = rs.bgsChannelValues[0];
    auto channel = sm.bgsChannels.find(0);
    if (channel != sm.bgsChannels.end()) applyAtOnce(channel->second, zm::ScalePercent(gs.bgsMasterVolume, p));
    gs.bgsVolumes[0] = p;
}

void PlaySoundEffect(int id) {
    SoundPlayRequest r;
    r.kind = 2;
    r.id = id;
    r.fadeFrames = 1;
    r.channel = -1;
    SoundManager().Play(r);
}

}  // namespace

void InstallMapHost() {
    ReloadEditedDataHook = ReloadEditedData;
    MapHost& h = GetMapHost();
    h.input = ReadPlayerInput;
    h.uiBlocksPlayer = UiBlocksPlayer;
    h.stopLogic = StopLogic;
    h.resetStepCounter = [] { RunState().stepsThisFrame = 0; };
    h.endGame = [] { RunState().runState = RUN_STATE_END; };
    h.gameState = [] { return RunState().runState; };
    h.releaseLoadedSounds = [] { SoundManager().ReleaseLoadedSounds(false); };
    h.playMapSound = PlayMapSound;
    h.playSoundEffect = PlaySoundEffect;
    h.postLoadRefresh = [] { return RestoringSwitch == 1; };
    h.transferToOtherMapPending = [] {
        const Game_RunState& rs = RunState();
        return rs.transferPending != 0 && rs.transferMapId != GameMap().MapId;
    };
}

void CarryOutTransfer() {
    Game_RunState& rs = RunState();
    // The first transfer of a game starts the party afresh with the settings
    // of the loaded Game.dat.
    if (GameMap().MapId == -1) ResetPartyForNewGame();
    MapTransferRequest req;
    req.mapId = rs.transferMapId >= 0 ? rs.transferMapId : GameMap().MapId;
    req.x = rs.transferX;
    req.y = rs.transferY;
    req.direction = rs.transferDirection;
    PerformMapTransfer(req);
    rs.transferPending = 0;
}
