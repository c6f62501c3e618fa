#include "core/runtime.h"
#include "platform/kit_host.h"

#include <cstdio>
#include <string>
#include <vector>

#include "text/font_cache.h"
#include "catalogue/catalogue.h"
#include "core/cli.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/game_ini.h"
#include "core/globals.h"
#include "core/main_loop.h"
#include "input/replay.h"
#include "data/run_state.h"
#include "base/services.h"
#include "base/screen.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/save_cache.h"
#include "core/loader.h"
#include "core/state_dump.h"
#include "media/midi_player.h"
#include "media/speech.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace {

// Start-up values of Game.ini that only start-up and shutdown use.
int g_iniStart = 0;
int g_iniFrameSkip = 0;

// Game.ini is written at start-up (a missing file appears with the defaults, a
// hand-edited one takes its written form) and at shutdown (settings changed
// during the run). A write that would leave the file as it is, is skipped.
void SaveGameIniIfChanged() {
    const std::string bytes = FormatGameIniText(g_iniStart, g_iniFrameSkip);
    std::string old;
    if (KitReadWholeFile("Game.ini", &old) && old == bytes) return;
    WriteGameIni(g_iniStart, g_iniFrameSkip);
}

int Fail(const std::string& line) {
    std::fprintf(stderr, "zelkplayer: %s\n", line.c_str());
    return 1;
}

// Sets the game screen from the basic settings (guarded to at least 1 pixel).
void SetUpScreen() {
    const Data_GameDat& dat = GameDat();
    int w = dat.Int16(16), h = dat.Int16(17);
    if (w < 1) w = 640;
    if (h < 1) h = 480;
    ScreenScale = 1;
    ScreenWidth = w * ScreenScale;
    ScreenHeight = h * ScreenScale;
    KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60);
    if (WindowModeFlag == 0) SetScaledScreenMode(true, true);
    SelectDrawScreen(0, true);
    KitSetMainWindowTitle(dat.String(0));
}

void WriteEndOfRunFiles(const CliOptions& options) {
    if (!options.screenshot.empty()) {
        SelectDrawScreen(0, false);
        if (KitSaveScreenPng(0, 0, ScreenWidth, ScreenHeight, options.screenshot) != 0)
            std::fprintf(stderr, "zelkplayer: could not write %s\n", options.screenshot.c_str());
    }
    if (!options.dumpState.empty()) {
        if (!WriteStateDump(options.dumpState))
            std::fprintf(stderr, "zelkplayer: could not write %s\n", options.dumpState.c_str());
    }
}

// MIDI needs the synthesizer and a soundfont; without them the game starts
// without MIDI and says so.
void StartSound() {
    MidiAvailable = 0;
    if (LoadMidiLibrary() == 1) {
        KitShowMessageBox("MIDI", Translate("実行ファイルの場所に「 GuruGuruSMF4.dll 」が見つかりませんでした。\r\nMIDI再生なしで起動します。"));
        return;
    }
    GetMidiPlayer().OpenDevice(0);
    MidiAvailable = 1;
}

void StopSound() {
    GetMidiPlayer().Stop();
    GetMidiPlayer().ClearList();
    ReleaseSpeech();
}

}  // namespace

int RunPlayer(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    CliOptions options;
    std::string error;
    if (!ParseCommandLine(args, &options, &error)) return Fail(error);
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zelkplayer %s\n", ZELK_VERSION);
        return 0;
    }

    const std::string folder = options.gameFolder.empty() ? DefaultGameFolder() : options.gameFolder;
    switch (KitHostPathKindOf(folder)) {
    case KitHostPathKind::Missing: return Fail(folder + ": no such folder");
    case KitHostPathKind::File:
        return Fail(folder + ": is a file, not a game folder (give the folder that holds Data/)");
    case KitHostPathKind::Other: return Fail(folder + ": not a folder");
    case KitHostPathKind::Folder: break;
    }
    if (!SetGameFolder(folder)) return Fail(folder + ": cannot be opened as the game folder");
    if (!KitIsFolder("Data")) return Fail(folder + ": not a game folder (it has no Data/ folder)");

    TestPlayMode = options.testPlay ? 1 : 0;
    InitGlobals();
    DeleteErrorLog();
    ReadGameIni(&g_iniStart, &SoftModeFlag, &WindowModeFlag, &SEandBGM, &g_iniFrameSkip);
    // --fullscreen is this run's choice, never written into the file.
    const int iniWindowMode = WindowModeFlag;
    if (options.fullscreen) WindowModeFlag = 0;

    kit::KitOptions kitOptions;
    kitOptions.headless = options.headless;
    kitOptions.frames = options.frames;
    kitOptions.inputScript = options.inputScript;
    kitOptions.errorBox = options.errorBoxEnd ? kit::ErrorBoxPolicy::End : kit::ErrorBoxPolicy::Confirm;
    kitOptions.audioOut = options.audioOut;
    kitOptions.windowScale = options.windowScale;
    kitOptions.fullscreen = WindowModeFlag == 0;
    if (!KitInit(kitOptions)) {
        ShutdownGlobals();
        if (KitInitFoundNoDisplay())
            return Fail("no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
                        "run with --headless to play without a window");
        const std::string why = KitGetInitError();
        return Fail("the window and sound system could not be started" + (why.empty() ? "" : ": " + why));
    }
    KitHookWindowProc(MainWindowHook);
    {
        const int runWindowMode = WindowModeFlag;
        WindowModeFlag = iniWindowMode;
        SaveGameIniIfChanged();
        WindowModeFlag = runWindowMode;
    }
    // The clock runs only now: the generator takes its first seed from it, and
    // the input record starts over with that seed.
    ResetGameRandom();
    GameReplay().ReleaseReplayBuffers();
    GameReplay().ResetReplay();

    if (!LoadStartupData()) {
        // The loader has said what failed; the log keeps it for the author.
        const std::string line =
            TranslateFormat("以下のゲームデータの読み込みに失敗しました。起動を中止します。\r\n\r\n %s",
                            {GameFolder() + "Data/"});
        AppendErrorLog(line);
        KitShutdown();
        ShutdownGlobals();
        return Fail("the game data in " + folder + " could not be loaded (see Game_ErrorLog.txt)");
    }
    RunState().StoreSystemDbCounts();
    StartSound();
    SetUpScreen();
    LiveGameState().ResetScreenDefaults();
    SetDrawRateMode(LiveGameState().drawRateMode);
    ChooseFontFace();
    LoadFontsAndIcons();
    ResetMessageWindows();

    RunState().runState = RUN_STATE_START;
    RunPhases();

    WriteEndOfRunFiles(options);
    StopSound();
    FlushPendingSaves();
    if (options.fullscreen && WindowModeFlag == 0) WindowModeFlag = iniWindowMode;
    SaveGameIniIfChanged();
    KitShutdown();
    ShutdownGlobals();
    return 0;
}
