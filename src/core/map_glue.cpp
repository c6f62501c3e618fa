#include "core/map_glue.h"

#include "input/input.h"
#include "data/run_state.h"
#include "data/database.h"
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

void PlayMapSound(int mapId) {
    Game_Database& sys = SystemDatabase();
    if (sys.TypeCount() < 1 || mapId >= sys.DataCount(0)) return;
    if (sys.ItemCount(0) >= 2) {
        const int b = sys.ReadNumber(0, mapId, 1);
        if (b >= -1) {
            SoundPlayRequest r;
            r.kind = 0;
            r.id = b;
            r.fadeFrames = 5;
            r.channel = -1;
            SoundManager().Play(r);
        }
    }
    if (sys.ItemCount(0) >= 3) {
        const int s = sys.ReadNumber(0, mapId, 2);
        if (s >= -1) {
            SoundPlayRequest r;
            r.kind = 1;
            r.id = s;
            r.fadeFrames = 5;
            r.channel = 0;
            SoundManager().Play(r);
        }
    }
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
    MapHost& h = GetMapHost();
    h.input = ReadPlayerInput;
    h.uiBlocksPlayer = UiBlocksPlayer;
    h.stopLogic = StopLogic;
    h.resetStepCounter = [] { RunState().stepsThisFrame = 0; };
    h.endGame = [] { RunState().runState = RUN_STATE_END; };
    h.gameState = [] { return RunState().runState; };
    h.playMapSound = PlayMapSound;
    h.playSoundEffect = PlaySoundEffect;
    h.postLoadRefresh = [] { return RestoringSwitch == 1; };
    h.transferToOtherMapPending = [](int current) {
        const Game_RunState& rs = RunState();
        return rs.transferPending != 0 && rs.transferMapId != current;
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
