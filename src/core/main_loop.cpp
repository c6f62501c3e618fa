#include "core/main_loop.h"

#include <memory>

#include "base/call_trace.h"
#include "base/errors.h"
#include "core/frame_update.h"
#include "core/function_keys.h"
#include "core/save_link.h"
#include "input/input.h"
#include "input/replay.h"
#include "data/run_state.h"
#include "base/screen.h"
#include "base/services.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/file_access.h"
#include "data/variables.h"
#include "data/xy_arrays.h"
#include "interp/interp_standin.h"
#include "map/game_map.h"
#include "map/scene.h"
#include "media/masks.h"
#include "media/midi_player.h"
#include "media/picture.h"
#include "media/sound_manager.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"
#include "text/font_cache.h"
#include "text/windows.h"

std::function<void()> AfterFrameUpdateHook;

namespace {

FrameTimer g_timer;
bool g_applicationEnded = false;
// Set by the first start phase after InitGlobals: every later entry replaces
// the game that ran with a new one.
bool g_gameStarted = false;

struct FrameCounters {
    bool started = false;
    int frameCount = 0;
    int slots[2] = {0, 0};
    int slotIndex = 0;
    int slotStartMs = 0;
    int secondStartMs = 0;
};
FrameCounters g_counters;

void ShiftFrameTimes(FrameTimer& t, int newest) {
    t.frameTimes[2] = t.frameTimes[1];
    t.frameTimes[1] = t.frameTimes[0];
    t.frameTimes[0] = newest;
}

// The foreground check of the turn's end (also run by the precise pacing).
void NoteForeground() {
    if (!KitIsWindowActive()) {
        Game_RunState& rs = RunState();
        rs.windowUnfocused = 1;
        rs.unfocusedSinceMs = KitGetTickMs();
    }
}

// The pump starts to rest in the background. The foreground check asks the
// kit, which learns of a lost focus only by pumping: when the focus went
// during the frame, the pump that first reads it is the one that rests, and
// the check before it saw the window active. The rest is noted here as the
// check would have noted it; the next focus accounting (the turn's first
// step, or the input update of the spin or of a wait) takes it out of the
// play time. A mark already set keeps its earlier time.
void NoteBackgroundRest(int sinceMs) {
    Game_RunState& rs = RunState();
    if (rs.windowUnfocused) return;
    rs.windowUnfocused = 1;
    rs.unfocusedSinceMs = sinceMs;
}

bool PumpEnded() {
    if (KitProcessMessages() != 0) {
        g_applicationEnded = true;
        return true;
    }
    return false;
}

void CloseWindowsAndSounds() {
    MessageWindow().Close();
    ChoiceWindow().Close();
    GetMidiPlayer().Stop();
    SoundManager().StopSe(0);
    SoundManager().ReleaseLoadedSounds(true);
    // The sounds are gone: the music and background sounds the game had no
    // longer count as playing, so the start phase's first request plays again
    // even when it names the music that was playing.
    SoundManager().ForgetPlayingSounds();
}

}  // namespace

FrameTimer& GetFrameTimer() { return g_timer; }
bool ApplicationEnded() { return g_applicationEnded; }

RunPhaseTable::RunPhaseTable() : entries{RunStartPhase, RunFramePhase} {}

void RunPhaseTable::Dispatch() {
    const int state = RunState().runState;
    if (state == RUN_STATE_START || state == RUN_STATE_RUNNING) entries[state](*this);
}

void RunFramePhase(RunPhaseTable&) { RunMainLoop(); }

void RunPhases() {
    RunPhaseTable table;
    while (RunState().runState != RUN_STATE_END && !g_applicationEnded && !KitHasRequestedClose())
        table.Dispatch();
}

int UpdateFrameCounters(bool countFrame) {
    FrameCounters& c = g_counters;
    Game_State& gs = LiveGameState();
    Game_RunState& rs = RunState();
    const int now = KitGetTickMs();
    if (!c.started) {
        c.started = true;
        c.slotStartMs = now;
        c.secondStartMs = now;
    }
    if (countFrame) {
        ++c.frameCount;
        if (TickDiffMs(now, c.slotStartMs) >= 500) {
            c.slots[c.slotIndex] = c.frameCount;
            c.slotIndex ^= 1;
            c.frameCount = 0;
            c.slotStartMs = now;
        }
    }
    const int unfocused = GameDataVersion() >= 334 ? rs.unfocusedTotalMs : 0;
    if (TickDiffMs(now, c.secondStartMs) >= 1000) {
        const int s = TickDiffMs(TickDiffMs(now, unfocused), c.secondStartMs) / 1000;
        gs.playTimeSeconds = static_cast<int32_t>(static_cast<uint32_t>(gs.playTimeSeconds) +
                                                  static_cast<uint32_t>(s));
        c.secondStartMs = static_cast<int>(static_cast<uint32_t>(c.secondStartMs) +
                                           static_cast<uint32_t>(s) * 1000u);
    }
    rs.playSecondStartMs = c.secondStartMs;
    gs.playTimeMs = TickDiffMs(TickDiffMs(now, unfocused), c.secondStartMs);
    gs.framesPerSecond = c.slots[0] + c.slots[1];
    return gs.framesPerSecond;
}

void PacePrecise(FrameTimer& t) {
    Game_RunState& rs = RunState();
    ShiftFrameTimes(t, TickDiffMs(KitGetTickMs(), t.frameStartMs));
    const int sleep = 16 - t.frameTimes[0] - rs.sleepDebtMs;
    if (sleep > 0) KitWaitMs(sleep);
    NoteForeground();
    // Spin to just past 16,650 µs after the previous frame start, pumping; an
    // end reported here only stops the spin.
    const int64_t deadline = t.frameStartUs + 16651;
    while (KitGetTickUs() < deadline) {
        if (KitProcessMessages() != 0) break;
        KitSpinUntilUs(deadline);
    }
    rs.sleepDebtMs = 0;
    t.lateTime = 0;
    t.drawFlag = t.accumulator >= 1.0f;
}

void PaceCoarse(FrameTimer& t) {
    Game_RunState& rs = RunState();
    const int now = KitGetTickMs();
    const int late = TickDiffMs(now, t.frameStartMs) - t.framePeriod;
    if (t.firstFrameDrawn) t.lateTime += late > 0 ? late : 0;
    else t.lateTime = late;
    ShiftFrameTimes(t, TickDiffMs(now, t.frameStartMs));
    if (t.lateTime > 0) {
        ++t.lateCount;
        t.drawFlag = false;
        if (t.lateCount > 1) {
            t.drawFlag = t.accumulator >= 1.0f;
            t.lateCount = 0;
            t.lateTime = 0;
        }
        return;
    }
    if (t.firstFrameDrawn) {
        int w = t.budget - (t.frameTimes[0] + t.frameTimes[1] + t.frameTimes[2]);
        if (w < 0) w = 0;
        if (w > 0) KitWaitMs(w);
        t.frameTimes[0] += w;
        rs.sleepDebtMs += w;
    }
    t.lateCount = 0;
    t.drawFlag = t.accumulator >= 1.0f;
}

bool PumpBeforeFirstFrame() {
    if (PumpEnded()) return false;
    // Clicks, wheel turns and key taps made while the game was being made
    // (start-up, a return to the title, F12, a replay's start or end) or in
    // the old game's last frame were read by no frame: they go, and the
    // first frame sees only what is made from here on. A button or key still
    // held stays held.
    if (KitIsWindowActive()) {
        KitGetMouseButtons();
        KitGetMouseWheel();
    }
    KitDropKeyPresses();
    GameInput().CheckJoypadPov();
    return !PumpEnded();
}

void RunMainLoop() {
    FrameTimer& t = g_timer;
    t.accumulator = 0.0f;
    t.frameStartMs = KitGetTickMs();
    MapScene().Rebuild();
    t.basePeriod = static_cast<int>(16.6 * FrameMultiplier + 0.5);
    t.budget = static_cast<int>(16.6 * FrameMultiplier * 3 + 0.5);
    t.framePeriod = t.basePeriod;
    for (int& ft : t.frameTimes) ft = t.basePeriod;
    KitHookBackgroundRest(NoteBackgroundRest);
    if (!PumpBeforeFirstFrame()) return;
    t.lateTime = 0;
    t.lateCount = 0;

    for (;;) {
        Game_RunState& rs = RunState();
        Game_State& gs = LiveGameState();
        // 1. Focus bookkeeping.
        if (KitIsWindowActive() && rs.windowUnfocused) {
            KitGetMouseWheel();
            rs.unfocusedTotalMs += TickDiffMs(KitGetTickMs(), rs.unfocusedSinceMs);
        }
        rs.windowUnfocused = 0;
        // 2. Draw-rate accumulator.
        t.accumulator += gs.DrawRateFactor;
        t.drawFlag = false;
        // 3. Pacing.
        if (gs.framesPerSecond >= 54) PacePrecise(t);
        else PaceCoarse(t);
        // 4. Frame start.
        t.frameStartMs = KitGetTickMs();
        t.frameStartUs = KitGetTickUs();
        // 5. The single present of the running phase.
        if (t.framePending) {
            TraceCall("PresentScaledScreen");
            PresentScaledScreen();
        }
        // 6. Input.
        TraceCall("Game_Input::Update");
        GameInput().Update();
        // 7. End of a replay.
        if (ReplayPlaying && ReplayFinished) {
            // What F12 (or the test-play F11) asked for in the box that said
            // the data had ended is done now, for the game it was pressed in:
            // left for the keys of the next frame, it ran in the new game's
            // first frame and started that game again.
            RunDeferredFunctionKeys();
            ReplayPlaying = false;
            ReplayFinished = false;
            rs.runState = RUN_STATE_START;
            MessageWindow().Close();
            ChoiceWindow().Close();
            return;
        }
        // 8. Stamp the logic start.
        for (int i = 4; i > 0; --i) rs.frameStampsUs[i] = rs.frameStampsUs[i - 1];
        rs.frameStampsUs[0] = KitGetTickUs();
        // 9. The frame update.
        UpdateFrame();
        KitNoteFrameUpdate();
        if (AfterFrameUpdateHook) AfterFrameUpdateHook();
        // 10.
        if (RunState().runState == RUN_STATE_END) return;
        // 11. Function keys.
        TraceCall("HandleFunctionKeys");
        HandleFunctionKeys(false);
        // 12. Counters.
        UpdateFrameCounters(true);
        // 13. Leaving the running phase.
        if (RunState().runState != RUN_STATE_RUNNING) {
            CloseWindowsAndSounds();
            return;
        }
        // 14. Frame period (fast replay).
        t.framePeriod = t.basePeriod;
        if (ReplayPlaying && GameInput().decideRaw) t.framePeriod = GameInput().subRaw ? 1 : 5;
        // 15.
        if (ReplayPlaying && GameInput().cancelRaw) ReplayFinished = true;
        // 16. Foreground check.
        NoteForeground();
        // 17. Pump.
        if (PumpEnded()) return;
    }
}

void ResetMessageWindows() {
    MessageWindow().LoadSkin();
    ChoiceWindow().LoadSkin();
    KitCreateMaskScreen();
    KitUseMaskScreen(0);
}

void InitSceneGlobals() {
    MapScene().Init();
    MessageWindow().LoadSkin();
    ChoiceWindow().LoadSkin();
    g_timer = FrameTimer();
    g_timer.accumulator = LiveGameState().DrawRateFactor;
    g_counters = FrameCounters();
    g_applicationEnded = false;
    g_gameStarted = false;
}

namespace {

// The variable database as its files hold it. A damaged pair keeps the running
// one (the loader has shown its message); missing files give an empty one, as
// at start-up.
void ReloadVariableDatabase() {
    Game_Database fresh;
    fresh.kind = kDbKindVariable;
    if (fresh.LoadFiles("BasicData/CDataBase") != Game_Database::LoadResult::Damaged)
        VariableDatabase() = std::move(fresh);
    IndexDatabases();
}

// Lets go of what the old game showed and played, so that the new one starts
// with the screen and the sound as start-up left them: the windows and every
// sound (the loop's end did this already unless a replay ended), the pictures
// with their cached images and movies, the masks, the cached graphics, and the
// fonts, faces and window skins made again (their colour tables follow).
void ReleaseOldGame() {
    CloseWindowsAndSounds();
    Pictures().Clear(true);
    LayerKeysInUse = 0;
    PictureOrderDirty = 0;
    // The mask screen emptied (it keeps what was drawn into it), then the
    // history a save writes and the mask images gone, the masks off.
    ClearMasks();
    ResetMasks();
    ReleaseCachedGraphics();
    ChooseFontFace();
    LoadFontsAndIcons();
    ResetMessageWindows();
}

// Puts back everything a save carries, as start-up left it: the game state
// (with a new main interpreter) and the values saved with it (tone, flash,
// play time; the screen captures go with the old state), the input enables,
// the XY arrays, the variable database and the variables. The system and user
// databases, the common events and the settings of the session stay.
void ResetForNewGame() {
    ReleaseOldGame();
    // The old main interpreter goes first: its destructor may still store a
    // typed text into the old variables, which are reset afterwards.
    CreateLiveGameState();
    GlobalTextMap.clear();
    RawTextMode = 0;
    if (FullScreenScalingMode != 0) LiveVariables().SetSystemVariable(140, 0);
    GameInput().CopyEnablesFrom(LiveGameState());
    LiveXyArrays().Clear();
    ReloadVariableDatabase();
    LiveVariables().Reset();
}

}  // namespace

void RunStartPhase(RunPhaseTable&) {
    TraceCall("RunStartPhase");
    // A new game: fresh run state (work screens made again), no map, the
    // windows closed, the main interpreter started, and a transfer pending to
    // the start position that Game.dat names. After the first game (return to
    // the title, F12, a replay's start or end: every entry takes this one
    // path) what the old game showed, played and saved is let go of and put
    // back as start-up left it.
    // The play-time clock, the mouse lock this run allows and the player's
    // function-key choices run on.
    // What the old game left pending (a download under way, keys of the
    // auto-input command, a transfer) goes with it, as at a load.
    // Reports the old game's loads held for a box (a load or reload it took
    // just before it ended) go to the log without one; the new game's own
    // loads hold theirs until its first frame.
    if (g_gameStarted) LogHeldReports();
    const ReportsHeldHere held;
    DropPendingRequests();
    const Game_RunState& old = RunState();
    const int windowUnfocused = old.windowUnfocused, unfocusedSinceMs = old.unfocusedSinceMs,
              unfocusedTotalMs = old.unfocusedTotalMs, cursorClipMode = old.cursorClipMode,
              cursorClipAllowed = old.cursorClipAllowed, infoDisplayMode = old.infoDisplayMode;
    ResetRunState();
    Game_RunState& rs = RunState();
    rs.windowUnfocused = windowUnfocused;
    rs.unfocusedSinceMs = unfocusedSinceMs;
    rs.unfocusedTotalMs = unfocusedTotalMs;
    rs.cursorClipMode = cursorClipMode;
    rs.cursorClipAllowed = cursorClipAllowed;
    rs.infoDisplayMode = infoDisplayMode;
    if (g_gameStarted) ResetForNewGame();
    g_gameStarted = true;
    DropKeptInterpreters();
    // A recorded game plays back from the seed it was recorded with.
    if (ReplayPlaying) {
        const uint32_t seed = GameReplay().RecordedSeed();
        if (seed != 0) GameRandom(2, seed);
    }
    rs.ResetScreens();
    rs.StoreSystemDbCounts();
    GameMap().Reset();
    // The reset map keeps its tile data, but the old game's tile images are
    // not the new game's: the first transfer names the start map's. Kept, the
    // scene made before that transfer loaded them between two releases of the
    // caches, and a missing one was reported twice.
    GameMap().BaseTileImage.clear();
    for (std::string& name : GameMap().AutotileImages) name.clear();
    MessageWindow().Close();
    ChoiceWindow().Close();
    LoadedThisFrame = false;
    const Data_GameDat& dat = GameDat();
    rs.transferPending = 1;
    rs.transferMapId = dat.startMapId;
    rs.transferX = dat.startX * 2;  // the request holds half-tiles
    rs.transferY = dat.startY * 2;
    rs.transferDirection = dat.startDirection;
    StartMainInterpreter();
    SetDrawRateMode(LiveGameState().drawRateMode);
    rs.runState = RUN_STATE_RUNNING;
}
