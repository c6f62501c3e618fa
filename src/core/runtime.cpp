#include "core/runtime.h"
#include "platform/kit_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/font_cache.h"
#include "catalogue/catalogue.h"
#include "core/cli.h"
#include "core/debug_window.h"
#include "core/errors.h"
#include "core/function_keys.h"
#include "data/file_access.h"
#include "core/restart.h"
#include "core/window_title.h"
#include "interp/interp_internal.h"
#include "data/system_vars.h"
#include "interp/downloader.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/game_ini.h"
#include "core/game_fonts.h"
#include "core/globals.h"
#include "core/main_loop.h"
#include "input/replay.h"
#include "data/archive.h"
#include "data/database_io.h"
#include "data/run_state.h"
#include "base/services.h"
#include "base/screen.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "core/save_link.h"
#include "data/save_cache.h"
#include "core/loader.h"
#include "core/state_dump.h"
#include "media/midi_player.h"
#include "media/speech.h"
#include "core/system_strings.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"

namespace {

// Stale temporary files are looked for this many folder levels below the game folder.
constexpr int kStaleTempDepth = 6;

// Start-up values of Game.ini that only start-up and shutdown use.
int g_iniStart = 0;
int g_iniFrameSkip = 0;

// Game.ini is written at start-up (a missing file appears with the defaults, a
// hand-edited one takes its written form) and at shutdown (settings changed
// during the run). A write that would leave the file as it is, is skipped.
void SaveGameIniIfChanged() {
    const std::string bytes = FormatGameIniText(g_iniStart, g_iniFrameSkip);
    std::string old;
    // A file longer than the new text differs from it: no more than that is read.
    if (KitReadWholeFile("Game.ini", &old, bytes.size()) && old == bytes) return;
    // The writer's box names the file and the reason, once a run: a folder that
    // could not take the file at start-up is tried again at the end silently.
    // Settings that cannot be kept are no error of the game (--fail-on-error).
    static bool reported = false;
    if (!WriteGameIni(g_iniStart, g_iniFrameSkip, !reported)) reported = true;
}

// The data layer's error boxes (a missing CommonEvent.dat, a damaged database)
// are errors of the run: kept for the state dump and --fail-on-error.
void DataErrorBox(const std::string& caption, const std::string& text) {
    NoteReportedError(caption.empty() ? text : caption + ": " + text);
    KitShowMessageBox(caption, text);
}

int Fail(const std::string& line) {
    std::fprintf(stderr, "zelkplayer: %s\n", line.c_str());
    return 1;
}

// Why a windowed run found no display: the variables it looked at, with the
// values that did not answer.
std::string NoDisplayText() {
    std::string tried;
    std::vector<std::string> unset, empty;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (!value) {
            unset.push_back(name);
            continue;
        }
        if (!*value) {
            empty.push_back(name);
            continue;
        }
        if (!tried.empty()) tried += " nor ";
        tried += std::string(name) + "=" + value;
    }
    if (tried.empty()) {
        // "DISPLAY and WAYLAND_DISPLAY are unset", "DISPLAY is empty and WAYLAND_DISPLAY is unset" ...
        auto state = [](const std::vector<std::string>& names, const char* word) {
            if (names.empty()) return std::string();
            return (names.size() == 2 ? names[0] + " and " + names[1] + " are " : names[0] + " is ") + word;
        };
        const std::string isEmpty = state(empty, "empty"), isUnset = state(unset, "unset");
        return "no display found (" + isEmpty + (!isEmpty.empty() && !isUnset.empty() ? " and " : "") + isUnset +
               "); run with --headless to play without a window";
    }
    return "no display could be opened at " + tried + "; run with --headless to play without a window";
}

// The largest game screen: 4096 pixels a side and 3840 x 2160 pixels in all
// (every screen-sized work image costs w x h x 4 bytes, and there are several).
constexpr int kMaxScreenSide = 4096;
constexpr int64_t kMaxScreenPixels = int64_t{3840} * 2160;

// The screen size of the basic settings (a size below 1 falls back to 640 x 480);
// false when it is beyond the largest the player draws.
bool ScreenSizeFromSettings(int* w, int* h) {
    const Data_GameDat& dat = GameDat();
    *w = dat.Int16(16);
    *h = dat.Int16(17);
    if (*w < 1) *w = 640;
    if (*h < 1) *h = 480;
    return *w <= kMaxScreenSide && *h <= kMaxScreenSide && int64_t{*w} * *h <= kMaxScreenPixels;
}

// Sets the game screen from the basic settings (checked by ScreenSizeFromSettings).
void SetUpScreen() {
    const Data_GameDat& dat = GameDat();
    int w, h;
    ScreenSizeFromSettings(&w, &h);
    ScreenScale = 1;
    ScreenWidth = w * ScreenScale;
    ScreenHeight = h * ScreenScale;
    KitSetScreenMode(ScreenWidth, ScreenHeight, 32, 60);
    // The same switch as the function keys': a frameless, desktop-sized window
    // (the forced form keeps the window's frame and style).
    if (WindowModeFlag == 0) SetScaledScreenMode(true, false);
    SelectDrawScreen(0, true);
    KitSetMainWindowTitle(dat.String(0));
}

// --window-scale beyond the desktop: the largest whole scale it holds with
// 1 % to spare (F4's rule, so the window's frame stays on the screen), said once.
void FitAskedWindowScale(const CliOptions& options) {
    if (options.headless || options.windowScale <= 1 || WindowModeFlag == 0) return;
    int dw = 0, dh = 0, rate = 0;
    KitGetDesktopState(&dw, &dh, &rate);
    if (dw <= 0 || dh <= 0) return;
    const int fit = fkeys_detail::LargestWindowScale(ScreenWidth, ScreenHeight, dw, dh);
    if (options.windowScale <= fit) return;
    std::fprintf(stderr, "zelkplayer: --window-scale %d does not fit the desktop (%d x %d) with 1 %% to spare; using %d\n",
                 options.windowScale, dw, dh, fit);
    KitSetWindowScale(fit, -1);
    // The window was placed for its asked size: centre the fitted one.
    KitSetWindowPosition(std::max(0, (dw - ScreenWidth * fit) / 2), std::max(0, (dh - ScreenHeight * fit) / 2));
}

// Test play opens the debug window; the interpreter's debug texts go to its
// log. System values 69 and 70 read the frame rates of the title line.
void StartDebugLog(bool testPlay) {
    debugwin::Reset();
    ResetWindowTitle();
    interp::SetDebugLogSink({[](const std::string& line) { debugwin::Append(line); },
                             [] { debugwin::ClearLog(); }, [] { return debugwin::LogEnabled(); }});
    SysVarServices().runtimeValue = [](int n) {
        return n == 69 ? UpdateFrameCounters(false) : DrawnFramesPerSecond();
    };
    if (testPlay) debugwin::EnableLog();
}

// Writes the debug dump: the title line, whether the debug window is open, the
// window's text and the whole log. False (errno set to the system's reason) on
// any failure.
bool WriteDebugDump(const std::string& path) {
    std::string out = "title: " + KitGetMainWindowTitle() + "\n";
    out += std::string("window: ") + (debugwin::IsOpen() ? "open" : "closed") + "\n";
    const KitSubWindowRecord sub = KitGetSubWindowRecord();
    if (sub.opens > 0) {
        out += FormatText("second window: %s \"%s\" at %d,%d size %dx%d, opened %d, shown %d\n",
                          {sub.open ? "open" : "closed", sub.title, sub.x, sub.y, sub.width, sub.height, sub.opens,
                           sub.presents});
    }
    out += "--- shown\n" + debugwin::ShownText() + "\n--- log\n" + debugwin::WholeLog();
    bool ok = false;
    int error = 0;
    {
        KitHostOutput file(path);
        ok = file.Write(out.data(), out.size()) && file.Finish();
        error = file.Error();
    }
    if (!ok) errno = error;
    return ok;
}

// ": the system's reason" for a failed write, or nothing when none was left.
std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

// Writes the files the command line asks for at the end of a run; false (after
// one line on stderr per file) when one could not be written.
bool WriteEndOfRunFiles(const CliOptions& options) {
    bool ok = true;
    if (!options.screenshot.empty()) {
        SelectDrawScreen(0, false);
        errno = 0;
        if (KitSaveScreenPngToHostFile(0, 0, ScreenWidth, ScreenHeight, options.screenshot) != 0) {
            std::fprintf(stderr, "zelkplayer: could not write the screenshot %s%s\n", options.screenshot.c_str(),
                         Reason(errno).c_str());
            ok = false;
        }
    }
    errno = 0;
    if (!options.dumpDebug.empty() && !WriteDebugDump(options.dumpDebug)) {
        std::fprintf(stderr, "zelkplayer: could not write the debug dump %s%s\n", options.dumpDebug.c_str(),
                     Reason(errno).c_str());
        ok = false;
    }
    if (!options.dumpState.empty()) {
        errno = 0;
        if (!WriteStateDump(options.dumpState)) {
            std::fprintf(stderr, "zelkplayer: could not write the state dump %s%s\n", options.dumpState.c_str(),
                         Reason(errno).c_str());
            ok = false;
        }
    }
    return ok;
}

// Prints what was asked for (--help, --version) on stdout: 0, or 1 with the
// system's reason when stdout could not take it (a full disk, a closed stdout).
int PrintAsked(const std::string& text, const char* what) {
    errno = 0;
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    const int error = errno;
    return Fail(std::string("could not write ") + what + " to the standard output" + Reason(error));
}

// Where a start-up failure's report went, for the line on stderr.
std::string ReportPlace(bool logged) {
    if (logged) return "see " + GameFolder() + "Game_ErrorLog.txt";
    return "the error log " + GameFolder() + "Game_ErrorLog.txt could not be written; the report is above";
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

// SIGINT and SIGTERM end the run normally (with its end-of-run files) from the
// first moment on: one that comes during start-up is taken at the first pump.
struct StopSignalsCaught {
    StopSignalsCaught() { KitCatchStopSignals(); }
    ~StopSignalsCaught() { KitReleaseStopSignals(); }
    StopSignalsCaught(const StopSignalsCaught&) = delete;
    StopSignalsCaught& operator=(const StopSignalsCaught&) = delete;
};

}  // namespace

int RunPlayer(int argc, char** argv) {
    const StopSignalsCaught stopSignals;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    SetCommandLineArguments(args);
    CliOptions options;
    std::string error;
    if (!ParseCommandLine(args, &options, &error)) return Fail(error);
    if (options.help) return PrintAsked(UsageText(), "the help text");
    if (options.version) return PrintAsked(std::string("zelkplayer ") + ZELK_VERSION + "\n", "the version");

    const std::string folder = options.gameFolder.empty() ? DefaultGameFolder() : options.gameFolder;
    switch (KitHostPathKindOf(folder)) {
    case KitHostPathKind::Missing: return Fail(folder + ": no such folder");
    case KitHostPathKind::File:
        return Fail(folder + ": is a file, not a game folder (give the folder that holds Data/)");
    case KitHostPathKind::Other: return Fail(folder + ": not a folder");
    case KitHostPathKind::Folder: break;
    }
    if (!SetGameFolder(folder)) return Fail(folder + ": cannot be opened as the game folder");
    if (!KitIsFolder("Data") && !KitFileExists("Data.zelk"))
        return Fail(folder + ": not a game folder (it has no Data/ folder and no Data.zelk)");

    TestPlayMode = options.testPlay ? 1 : 0;
    ClearReportedErrors();
    ResetRunEndedOnErrorBox();
    SetDataMessageBoxHook(&DataErrorBox);
    SetRestartCommand(std::vector<std::string>(argv, argv + argc), options.restartRecord);
    InstallRestart();
    InitGlobals();
    // Games do not ask for the mouse lock themselves: the player does, for this run.
    RunState().cursorClipAllowed = options.cursorLock ? 1 : 0;
    // The database cells as loaded are kept only for the state dump.
    KeepLoadedDatabaseCells(!options.dumpState.empty());
    StartDebugLog(options.testPlay);
    if (!DeleteErrorLog())
        std::fprintf(stderr, "zelkplayer: the old error log %sGame_ErrorLog.txt could not be removed; "
                     "errors of this run go to stderr\n", GameFolder().c_str());
    // Temporary files of writes that an earlier run could not finish (a kill, a power cut).
    KitRemoveStaleWriteTemps(kStaleTempDepth);
    interp::DeleteDownloadTempFolder();
    ReadGameIni(&g_iniStart, &SoftModeFlag, &WindowModeFlag, &SEandBGM, &g_iniFrameSkip);
    // --fullscreen, and --window-scale over a saved full screen, are this
    // run's choice: the file keeps its mode unless the mode is switched during
    // the run (then the mode at the end is kept). With both, full screen wins
    // and the scale is said to be unused.
    WindowModeSwitched = false;
    const bool windowAsked = options.windowScale > 0 && !options.fullscreen;
    WindowModeKeptInFile = (options.fullscreen || (windowAsked && WindowModeFlag == 0)) ? WindowModeFlag : -2;
    if (options.fullscreen) WindowModeFlag = 0;
    if (windowAsked && WindowModeFlag == 0) WindowModeFlag = 1;
    if (options.fullscreen && options.windowScale > 0 && !options.headless)
        std::fprintf(stderr, "zelkplayer: --window-scale %d is not used: --fullscreen starts this run in full screen\n",
                     options.windowScale);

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
            return Fail(NoDisplayText());
        const std::string why = KitGetInitError();
        // A headless start has no window or device to fail: what failed is named
        // by the kit (the input script's line, a buffer).
        if (options.headless && !why.empty()) return Fail(why);
        return Fail("the window and sound system could not be started" + (why.empty() ? "" : ": " + why));
    }
    KitHookWindowProc(MainWindowHook);
    // The game's archives serve every file the folder does not hold (a damaged
    // one is refused with a box, so the kit runs first).
    MountGameArchives();
    // The clock runs only now: the generator takes its first seed from it, and
    // the input record starts over with that seed.
    ResetGameRandom();
    GameReplay().ReleaseReplayBuffers();
    GameReplay().ResetReplay();

    if (!LoadStartupData()) {
        // The loader has said what failed; the log keeps it for the author.
        std::string line =
            TranslateFormat("以下のゲームデータの読み込みに失敗しました。起動を中止します。\r\n\r\n %s",
                            {GameFolder() + "Data/"});
        // Then the loader's own reports: which file, and why (its size and the limit, the damage).
        for (const std::string& report : ReportedErrors()) {
            std::string reason = report;
            reason.erase(std::remove(reason.begin(), reason.end(), '\r'), reason.end());
            line += "\r\n" + reason;
        }
        const bool logged = AppendErrorLog(line);
        KitShutdown();
        ShutdownGlobals();
        return Fail("the game data in " + folder + " could not be loaded (" + ReportPlace(logged) + ")");
    }
    // Written once the game's interface language is known (the file's comment
    // follows it): a current file is left as it is.
    SaveGameIniIfChanged();
    {
        int w, h;
        if (!ScreenSizeFromSettings(&w, &h)) {
            const std::string line = "The screen size " + std::to_string(w) + " x " + std::to_string(h) +
                                     " of Game.dat is beyond the largest the player supports (" +
                                     std::to_string(kMaxScreenSide) + " pixels a side, 3840 x 2160 pixels in all).";
            KitShowMessageBox("", line);
            const bool logged = AppendErrorLog(line);
            KitShutdown();
            ShutdownGlobals();
            return Fail("the game in " + folder + " asks for a screen of " + std::to_string(w) + " x " +
                        std::to_string(h) + " pixels, beyond the largest supported (" + ReportPlace(logged) + ")");
        }
    }
    {
        // The game does not run yet: what the loads below report is held and
        // shown in the first frame.
        const ReportsHeldHere held;
        RunState().StoreSystemDbCounts();
        StartSound();
        SetUpScreen();
        FitAskedWindowScale(options);
        // Test play shows the debug window beside the game's window.
        if (options.testPlay) debugwin::OpenDebugWindowAtStartUp();
        // FrameSkip is the drawing rate a restart (the system command) carries
        // into the new run; the game state's screen defaults take it from here.
        SetDrawRateMode(g_iniFrameSkip);
        LiveGameState().ResetScreenDefaults();
        SetDrawRateMode(LiveGameState().drawRateMode);
        RegisterGameFonts();
        ChooseFontFace();
        LoadFontsAndIcons();
        ResetMessageWindows();
    }

    RunState().runState = RUN_STATE_START;
    RunPhases();
    // Reports still held when the run ends (it ended before the game's next
    // frame) are logged without a box.
    LogHeldReports();

    // Before the end-of-run files, so that the state dump lists a write that failed.
    FlushSavesAtRunEnd();
    bool written = WriteEndOfRunFiles(options);
    StopSound();
    SaveGameIniIfChanged();
    // The sound capture ends with the run; a file that could not take all of
    // it fails the run like the other asked-for files.
    errno = 0;
    if (!KitFinishAudioCapture()) {
        std::fprintf(stderr, "zelkplayer: could not write the audio output %s%s\n", options.audioOut.c_str(),
                     Reason(errno).c_str());
        written = false;
    }
    UnregisterGameFonts();
    KitShutdown();
    ShutdownGlobals();
    UnmountGameArchives();
    SetDataMessageBoxHook(nullptr);
    if (!written) return 1;
    if (RunEndedOnErrorBox()) {
        // The error itself, windowed as headless (where the box's text also went to stderr as it came).
        std::fprintf(stderr, "zelkplayer: the run ended on an error: %s\n", RunEndingErrorText().c_str());
        return 2;
    }
    if (options.failOnError && !ReportedErrors().empty()) {
        std::fprintf(stderr, "zelkplayer: the run reported errors (--fail-on-error)\n");
        return 2;
    }
    return 0;
}
