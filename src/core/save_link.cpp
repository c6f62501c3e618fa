#include "core/save_link.h"

#include <memory>

#include "input/input.h"
#include "core/main_loop.h"
#include "input/replay.h"
#include "data/run_state.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/save_blocks.h"
#include "data/save_cache.h"
#include "data/save_stream.h"
#include "data/variables_env.h"
#include "platform/kit_file.h"

namespace {

// The replay of a save (never copied from the running game: a save carries the
// flag 0; a replay file made elsewhere may carry one).
class ReplaySavePart : public SavePart {
public:
    ReplaySavePart() {
        replay.ReleaseReplayBuffers();
    }
    void WriteSave() const override { Game_Replay::WriteReplayBlock(); }
    bool ReadSave() override {
        const int32_t before = GetSaveStream().cursor;
        if (!replay.ReadReplayBlock()) return false;
        present = GetSaveStream().cursor - before > 1;
        return true;
    }
    Game_Replay replay;
    bool present = false;
};

}  // namespace

void InstallSaveRuntime() {
    RegisterSaveBlock(SaveBlockId::Replay,
                      {[] { return std::make_unique<ReplaySavePart>(); },
                       [] { return std::make_unique<ReplaySavePart>(); },
                       [](SavePart& p) {
                           auto& part = static_cast<ReplaySavePart&>(p);
                           if (part.present) GameReplay() = part.replay;
                       }});

    SaveRuntimeHooks h;
    h.replayPlaying = [] { return ReplayPlaying; };
    h.playSecond = [] { return RunState().playSecondStartMs; };
    h.swapRebuildRequested = [](uint8_t v) {
        uint8_t old = RunState().rebuildRequested;
        RunState().rebuildRequested = v;
        return old;
    };
    h.endGame = [] { RunState().runState = RUN_STATE_END; };
    h.exitGame = [] { RunState().runState = RUN_STATE_END; };
    h.beforeSave = [] { GameInput().CopyEnablesTo(LiveGameState()); };
    h.beforeApply = [] {
        ReleaseCachedGraphics();
        RunState().ResetScreens();
        // Every interpreter stops at once; the next frame rebuilds the game.
        RunState().rebuildRequested = 1;
    };
    h.afterApply = [] {
        Game_State& gs = LiveGameState();
        SetDrawRateMode(gs.drawRateMode);
        GameInput().CopyEnablesFrom(gs);
        if (!varenv::TestPlay()) RunState().infoDisplayMode = -10;
    };
    h.startReplay = [](SavePart* p) {
        auto* part = static_cast<ReplaySavePart*>(p);
        StartReplayPlayback(part && part->present ? part->replay : Game_Replay());
        RunState().runState = RUN_STATE_START;
    };
    h.usableMemory = [] { return KitGetAvailableMemory(); };
    SetSaveRuntimeHooks(std::move(h));
}
