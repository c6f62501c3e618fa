#include "core/frame_update.h"
#include "core/save_link.h"
#include "data/save_cache.h"
#include "core/debug_window.h"
#include "core/window_title.h"

#include "base/call_trace.h"
#include "base/errors.h"
#include "base/game_ini.h"
#include "base/intmath.h"
#include "core/main_loop.h"
#include "data/run_state.h"
#include "base/screen.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "core/loader.h"
#include "data/variables.h"
#include "interp/interp_standin.h"
#include "interp/prescan.h"
#include "media/masks.h"
#include "map/event.h"
#include "map/game_map.h"
#include "map/character.h"
#include "map/player.h"
#include "map/scene.h"
#include "map/scene_draw.h"
#include "map/scene_settings.h"
#include "core/map_glue.h"
#include "media/picture.h"
#include "media/sound_manager.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"
#include "text/windows.h"

int DefaultDrawFilter = KIT_FILTER_BILINEAR;

namespace {

bool StopRequested() {
    const Game_RunState& rs = RunState();
    return LoadedThisFrame || rs.rebuildRequested || rs.runState == RUN_STATE_END;
}

// Turns the newest frame stamp (the logic start tick) into the update's duration.
void FinishUpdateStamp() {
    Game_RunState& rs = RunState();
    rs.frameStampsUs[0] = KitGetTickUs() - rs.frameStampsUs[0];
}

void ClearErrorLocation() {
    ErrorLocationMapEvent = -1;
    ErrorLocationCommonEvent = -1;
    ErrorLocationLine = -1;
}

// Music and background sounds played by file name live in the ten rows
// reserved at the end of system-database types 1 and 2; a load plays them
// from there again. Each takes a kept row through the ring, as a file named
// by the game does, so the next file named takes another row (one written
// at the ring's first row was taken again by the tenth file named since the
// title, where the restored sound played on as "the same sound").
void RestartSoundsAfterLoad() {
    Game_RunState& rs = RunState();
    Game_SoundManager& sm = SoundManager();
    // After a load the sounds take the volumes the save holds (95 and 97, in
    // their records); after a test-play reload a database row's volume comes
    // from the reloaded row.
    const bool afterLoad = !rs.editedDataReloaded;
    if (afterLoad) {
        // The run-state copies of 95 and 97 are not saved: they take the
        // loaded values, as a map start's volume step writes them back
        // (the restores below keep them only for sounds that play).
        const Game_State& gs = LiveGameState();
        rs.soundValue = gs.musicVolume;
        rs.bgsChannelValues = gs.bgsVolumes;
    }

    int id = CurrentBgmId;
    CurrentBgmId = -100;
    const int bgmRow = rs.reservedSoundRows[0];
    if (bgmRow >= 0 && (id == -3 || id >= bgmRow))
        id = CurrentBgmInfo.name.empty() ? -1 : sm.RegisterRestoredFileSound(SOUND_BGM, 0, CurrentBgmInfo);
    SoundPlayRequest music;
    music.kind = SOUND_BGM;
    music.id = id;
    music.fadeFrames = 20;
    music.pan = CurrentBgmInfo.pan;
    const int musicVolume = CurrentBgmInfo.volume;
    const int musicTempo = CurrentBgmInfo.tempo;
    sm.Play(music);
    if (afterLoad) {
        sm.RestoreBgmVolume(musicVolume);
        // A row's music starts at its row's tempo: the game's own write (96)
        // comes back as its volume does.
        sm.RestoreBgmTempo(musicTempo);
    }

    const int bgsRow = rs.reservedSoundRows[1];
    const std::map<int32_t, int32_t> channels = BgsChannelIds;
    // The listed ids are what is to be started again, not rows held: a
    // loaded save's ids name rows of the game that saved it.
    for (auto& [channel, listed] : BgsChannelIds) listed = -100;
    for (const auto& [channel, listedId] : channels) {
        int channelId = listedId;
        const SoundInfo info = BgsChannelInfo[channel];
        if (bgsRow >= 0 && (channelId == -3 || channelId >= bgsRow))
            channelId = info.name.empty() ? -1 : sm.RegisterRestoredFileSound(SOUND_BGS, channel, info);
        BgsChannelIds[channel] = -100;
        SoundPlayRequest bgs;
        bgs.kind = SOUND_BGS;
        bgs.id = channelId;
        bgs.fadeFrames = 20;
        bgs.channel = channel;
        bgs.pan = info.pan;
        sm.Play(bgs);
        if (afterLoad) {
            sm.RestoreBgsVolume(channel, info.volume);
            sm.RestoreBgsTempo(channel, info.tempo);
        }
    }
}

// Loads CommonEvent.dat into the common-event table again and pre-scans it, so
// that every common event runs in its pre-scanned form from the next command
// on. A missing or damaged file shows its message and keeps the table.
// Events imported from ".common" files are gone, with the old table or (when
// the file cannot be read) cut from the kept one, and so is their file index:
// the next import of such a file reads it again.
void ReloadCommonEvents() {
    TraceCall("ReloadCommonEvents");
    DropImportedCommonEvents();
    Data_CommonEventTable& table = CommonEventTable();
    if (table.records.empty()) table.Resize(1);
    table.format = 0;
    table.counter2 = 0;
    table.counter3 = 0;
    table.LoadFile(std::string(kBasicDataFolder) + kCommonEventName, kDataFolder, 0);
    // Every common event has its self variables before the pre-scan resolves
    // operands into them; the loaded values stay.
    Game_Variables& vars = LiveVariables();
    const size_t count = static_cast<size_t>(table.Size());
    if (vars.commonSelfNumbers.size() < count) vars.commonSelfNumbers.resize(count, std::vector<int>(100, 0));
    if (vars.commonSelfStrings.size() < count) vars.commonSelfStrings.resize(count, std::vector<std::string>(5));
    OptimizeCommonEvents();
}

}  // namespace

void RebuildAfterLoad() {
    TraceCall("RebuildAfterLoad");
    Game_RunState& rs = RunState();
    // After a live load refused in its apply the game before it was put back,
    // and its interpreters go on where they were (the loading one after its
    // load command), as after a load that found no file: the message and
    // choice windows they wait on stay open.
    const bool keptInterpreters = InterpretersKeptForRebuild();
    // A text entry a kept run waits in stays open with it.
    if (!keptInterpreters) {
        rs.textInputResult = 0;
        ClearTextInputState();
        ChoiceWindow().Close();
    }
    TraceCall("ReleaseCachedGraphics");
    ReleaseCachedGraphics();
    // A game put back keeps the scroll of its panorama and fog (the rebuild
    // loads their images again) and its message window where it stood
    // (typing, or waiting for its key): the skin is loaded again under it.
    const Game_ScrollLayer panorama = SceneLayers().panorama, fog = SceneLayers().fog;
    MapScene().Rebuild();
    DropCharacterXyImagesAside();
    if (keptInterpreters) {
        SceneLayers().panorama.KeepScrollForReload(panorama);
        SceneLayers().fog.KeepScrollForReload(fog);
    }
    ChoiceWindow().LoadSkin();
    if (!keptInterpreters) {
        MessageWindow().Close();
        MessageWindow().LoadSkin();
    } else {
        MessageWindow().ReloadSkin();
    }
    if (WindowModeFlag == 0) {
        KitSetDrawTarget(kKitBackBuffer);
        SetScaledScreenMode(true, true);
        SelectDrawScreen(0, true);
    }
    rs.rebuildRequested = 0;
    LoadedThisFrame = false;
    // A game put back after a refused load still plays its sounds as they
    // were, and its common events are the ones it ran (its imports too): its
    // kept runs go on in them.
    if (!keptInterpreters) {
        RestartSoundsAfterLoad();
        ReloadCommonEvents();
    }
    if (rs.tileLayersReloadRequested) {
        rs.tileLayersReloadRequested = 0;
        GameMap().ReloadTileLayers(GameMap().MapId);
    }
    if (keptInterpreters) HandBackKeptRunners();
    else StartMainInterpreter();
    // The refresh that starts the first map update keeps the looks the load
    // (or the reload) put on each event's page. Only that pass: the update
    // also runs the first stretch of every parallel page, and a page that
    // stretch switches (a call of a page, a move route, a made event) takes
    // its looks and blocking as any switch does.
    RestoringSwitch = 1;
    if (GameMap().RefreshRequested) GameMap().RefreshEvents();
    RestoringSwitch = 0;
    if (keptInterpreters) HandBackKeptEventInterpreters();
    // A put-back game's map already had this frame's update before the refused
    // load: a second one would step every character and parallel event one
    // frame ahead of the game without the load.
    if (!keptInterpreters) GameMap().Update();
    // A save is written by a command, before its frame's picture update; the
    // load's frame stops after the interpreters. The loaded pictures take
    // that update here, as the frame that saved them did (else they ran a
    // frame behind the frame counter, the map and the game without a load).
    if (TakeLoadedGameToRebuild()) UpdatePictures();
    if (rs.editedDataReloaded) {
        KitClearDrawScreen();
        PresentScaledScreen();
        rs.editedDataReloaded = 0;
    }
}

void UpdateFrame() {
    Game_RunState& rs = RunState();
    FrameTimer& timer = GetFrameTimer();

    // 1-3. A first transfer, the end state, the rebuild.
    if (GameMap().MapId == -1) CarryOutTransfer();
    if (rs.runState == RUN_STATE_END) {
        FinishUpdateStamp();
        return;
    }
    if (rs.rebuildRequested) RebuildAfterLoad();
    // What start-up, a new game's start phase, a load or a reload reported
    // while boxes could not show.
    MakeHeldReports();
    Game_State& gs = LiveGameState();
    // 4. Frame counter.
    gs.frameCounter = (gs.frameCounter + 1) % 10000000;
    // 5-7. Tile and passage upkeep, sprite graphics.
    if (rs.tileRendererResetRequested) {
        rs.tileRendererResetRequested = 0;
        TileRenderer().Reset();
        if (SceneDrawSettings().TileImageMode() == 1) TileRenderer().LoadTilesetImages();
        GameMap().PassageGridDirty = 1;
    }
    GameMap().FlushPassageGrid();
    if (rs.sceneGraphicsReloadRequested) {
        MapScene().ReloadGraphics();
        rs.sceneGraphicsReloadRequested = 0;
    }
    // 8. Pictures.
    ClearPictureFrameLookups();
    UpdateAllLinkedPictures();

    // 9. Logic, in the order of the game's data version.
    const bool newOrder = GameDataVersion() > 230;
    GameMap().Update();
    if (newOrder) {
        GamePlayer().Update(false, true);
        MapScene().UpdateLayers();
        PollDownload();
    }
    rs.startedMapEventId = -1;
    UpdateMainInterpreter();
    UpdateParallelCommonEvents();
    ClearErrorLocation();
    if (StopRequested()) {
        FinishUpdateStamp();
        return;
    }
    if (newOrder) GamePlayer().Update(true, false);
    else GamePlayer().Update(true, true);
    if (rs.transferPending) CarryOutTransfer();
    ChoiceWindow().Update();
    MessageWindow().Update();
    UpdatePictures();
    SoundManager().UpdateFades();
    rs.transitionCountdown = zm::ClampToInt(int64_t{rs.transitionCountdown} - FrameMultiplier);
    if (rs.transitionCountdown < -10) rs.transitionCountdown = -10;
    rs.transitionDrawCount = zm::ClampToInt(int64_t{rs.transitionCountdown} - FrameMultiplier);
    if (rs.transitionDrawCount < -10) rs.transitionDrawCount = -10;
    if (KitIsWindowActive()) rs.UpdateCursorClip(-1);
    TraceCall("Game_State::UpdateToneAndFlash");
    gs.UpdateToneAndFlash();
    if (!newOrder) {
        MapScene().UpdateLayers();
        PollDownload();
    }

    // 10-16. Bookkeeping.
    MarkOccupancyMapStale();
    UpdateAllLinkedPictures();
    FinishPictureFrame();
    TraceCall("FlushDueSaves");
    FlushDueSaves();
    FinishUpdateStamp();
    MapScene().drawScrollX = GameMap().ScrollX / 4;
    MapScene().drawScrollY = GameMap().ScrollY / 4;
    if (rs.eventGraphicsReloadRequested || CharacterGraphicsChanged) ReloadEventGraphics();
    if (StopRequested()) return;

    // 18-20. Drawing.
    timer.framePending = false;
    if (timer.drawFlag && !(GameDataVersion() < 331 && rs.screenFrozen)) {
        timer.firstFrameDrawn = true;
        ClearErrorLocation();
        Game_Interpreter* const running = rs.currentInterpreter;
        rs.currentInterpreter = nullptr;
        if (!rs.screenFrozen) DrawFrame();
        RunState().currentInterpreter = running;
    }
    // 21. The debug window shows the log's newest text.
    if (debugwin::LogEnabled()) debugwin::RefreshDebugLog();
}

void DrawFrame() {
    TraceCall("DrawFrame");
    Game_RunState& rs = RunState();
    FrameTimer& timer = GetFrameTimer();
    Game_State& gs = LiveGameState();
    timer.framePending = true;
    const int64_t startUs = KitGetTickUs();
    const bool transitionOnlyAtStart = rs.transitionOnly != 0;

    if (!transitionOnlyAtStart) SelectDrawScreen(0, false);
    KitClearDrawScreen();
    timer.accumulator = 0.0f;
    KitSetDrawFilterMode(KIT_FILTER_NEAREST);

    if (!transitionOnlyAtStart) {
        // Tone, darkening part.
        gs.DrawScreenTone(false, false, nullptr);
        if (gs.mapViewRunning) {
            MapScene().Draw();
        } else {
            KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
            KitDrawGraph(0, 0, rs.workScreen2, 0);
        }
        if (StopRequested()) {
            // Nothing of this frame is presented.
            timer.framePending = false;
            return;
        }
        // Tone, brightening part.
        gs.DrawScreenTone(true, false, nullptr);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
        KitSetDrawBrightness(255, 255, 255);
        KitSetDrawFilterMode(DefaultDrawFilter);
        KitSetDrawBlendMode(KIT_BLEND_ADD, 255);
        KitDrawBox(0, 0, 1, 1, KitMakeColor(0, 0, 0), 1);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
        SelectDrawScreen(0, false);
        if (gs.CaptureScreen(1) == 1) UnloadPictureImage("<MAP_SCREENSHOT>");
        DrawPictureBand(0);
        KitSetDrawBrightness(255, 255, 255);
        MessageWindow().Draw();
        ChoiceWindow().Draw();
        DrawPicturesAboveWindows();
        if (MaskScreenActive) KitUseMaskScreen(0);
        KitSetDrawFilterMode(KIT_FILTER_NEAREST);
        if (gs.flashFramesLeft > 0 && gs.flashFrames > 0) {
            auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
            KitSetDrawBlendMode(KIT_BLEND_ALPHA, gs.flashFramesLeft * 255 / gs.flashFrames);
            KitDrawBox(0, 0, ScreenWidth, ScreenHeight,
                       KitMakeColor(clamp(gs.flashColor[0]), clamp(gs.flashColor[1]),
                                    clamp(gs.flashColor[2])),
                       1);
            KitSetDrawBlendMode(KIT_BLEND_NONE, 0);
        }
        TraceCall("Game_RunState::DrawTransition");
        rs.DrawTransition();
        DrawTextInputBoxes();
        for (const auto& e : GameMap().Events) {
            if (!e) continue;
            interp::DrawTextInputBox(e->ParallelInterpreter());
        }
    } else {
        TraceCall("Game_RunState::DrawTransition");
        rs.DrawTransition();
    }
    UpdateWindowTitle();
    if (!transitionOnlyAtStart) SelectDrawScreen(0, false);
    RunState().drawTimeUs = KitGetTickUs() - startUs;
    RunState().eventGraphicsReloadRequested = 0;
    CharacterGraphicsChanged = 0;
}
