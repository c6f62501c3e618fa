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
#include "media/sound_manager.h"
#include "platform/kit_file.h"
#include "text/font_cache.h"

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

// The sound now playing goes into the game state a save holds: the music id
// and what each background-sound channel plays, with the name, tempo, loop item
// and pan they were started with. The volumes are the game state's own values
// (system variables 95 and 97).
void CaptureSoundState() {
    Game_State& gs = LiveGameState();
    gs.musicId = CurrentBgmId;
    gs.musicName = CurrentBgmInfo.name;
    gs.musicValue1 = CurrentBgmInfo.tempo;
    gs.musicValue2 = CurrentBgmInfo.loopItem;
    gs.musicPan = CurrentBgmInfo.pan;
    gs.bgsIds.clear();
    gs.bgsNames.clear();
    gs.bgsValues1.clear();
    gs.bgsValues2.clear();
    for (const auto& [channel, id] : BgsChannelIds) {
        gs.bgsIds[channel] = id;
        auto info = BgsChannelInfo.find(channel);
        if (info == BgsChannelInfo.end()) continue;
        gs.bgsNames[channel] = info->second.name;
        gs.bgsValues1[channel] = info->second.tempo;
        gs.bgsValues2[channel] = info->second.loopItem;
        gs.bgsPans[channel] = info->second.pan;
    }
}

// Before a live load: the music and every background sound stop at once.
void StopSoundsForLoad() {
    Game_SoundManager& sm = SoundManager();
    SoundPlayRequest stop;
    stop.kind = SOUND_BGM;
    stop.id = -1;
    sm.Play(stop);
    stop.kind = SOUND_BGS;
    stop.channel = -1;
    sm.Play(stop);
}

// After a live load: the loaded sounds' data is released and the sound effects
// stop; the sound manager takes the loaded music and channels as its current
// ones, which the next frame's rebuild starts again.
void RestoreSoundState(const Game_State& gs) {
    Game_SoundManager& sm = SoundManager();
    sm.ReleaseSound(SOUND_BGM, gs.musicId);
    for (const auto& [channel, id] : gs.bgsIds) sm.ReleaseSound(SOUND_BGS, id);
    sm.StopSe(-1);
    auto value = [](const std::map<int, int>& m, int key) {
        auto it = m.find(key);
        return it == m.end() ? 0 : it->second;
    };
    CurrentBgmId = gs.musicId;
    CurrentBgmInfo = SoundInfo{gs.musicName, 0, gs.musicValue1, gs.musicValue2, gs.musicPan};
    BgsChannelIds.clear();
    BgsChannelInfo.clear();
    for (const auto& [channel, id] : gs.bgsIds) {
        BgsChannelIds[channel] = id;
        auto name = gs.bgsNames.find(channel);
        BgsChannelInfo[channel] = SoundInfo{name == gs.bgsNames.end() ? std::string() : name->second, 0,
                                            value(gs.bgsValues1, channel), value(gs.bgsValues2, channel),
                                            value(gs.bgsPans, channel)};
    }
    if (BgsChannelIds.find(0) == BgsChannelIds.end()) BgsChannelIds[0] = -1;
}

// After a live load: fonts and icons are made again and the saved faces of the
// font slots applied.
void RestoreFonts() {
    const std::vector<std::string> faces = LiveGameState().fontSlotFaces;
    ChooseFontFace();
    FontCache().Reset();
    LoadFontsAndIcons();
    for (size_t slot = 0; slot < faces.size() && slot < 5; ++slot)
        if (!faces[slot].empty()) SetFontSlotFace(static_cast<int>(slot), faces[slot]);
}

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
    h.beforeCapture = CaptureSoundState;
    h.beforeApply = [] {
        StopSoundsForLoad();
        ReleaseCachedGraphics();
        RunState().ResetScreens();
        // Every interpreter stops at once; the next frame rebuilds the game.
        RunState().rebuildRequested = 1;
    };
    h.afterApply = [] {
        Game_State& gs = LiveGameState();
        RestoreSoundState(gs);
        RestoreFonts();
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
