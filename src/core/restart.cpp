#include "core/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/game_ini.h"
#include "core/debug_window.h"
#include "core/game_fonts.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/save_cache.h"
#include "interp/system_command.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"

namespace {
std::vector<std::string> gArgv;
std::string gRecordFile;

// A stop signal noted since the last pump, a closed window or a box that
// ended the run asked this run to end: it ends normally at its next pump
// instead of starting again (the new process would never hear of it).
bool RunAskedToEnd() {
    return KitStopSignalPending() || KitHasRequestedClose() || RunState().runState == RUN_STATE_END;
}

// The run ends where the restart would have started it again: no command
// after the restart runs in this frame (one that saves or writes a file
// right after it would do so once more on the way out).
void EndRunInstead() {
    Game_RunState& rs = RunState();
    rs.runState = RUN_STATE_END;
    rs.stepsThisFrame = MAX_STEPS_PER_FRAME;
}

void Restart() {
    if (RunAskedToEnd()) return EndRunInstead();
    if (debugwin::IsOpen()) debugwin::CloseDebugWindow();
    // Saves still waiting in the save cache would be lost with the process.
    // A write that fails raises its box here, while the stop signals and the
    // window still reach it; its answer may end the run.
    FlushPendingSaves();
    // From here on the stop signals are held back: one that comes during the
    // restart stays pending across the exec, and the new process takes it as
    // soon as it catches them.
    KitBlockStopSignals(true);
    if (RunAskedToEnd()) {
        KitBlockStopSignals(false);
        return EndRunInstead();
    }
    KitDeleteAllGraphs();
    KitDeleteAllSounds();
    KitDeleteAllFonts();
    KitShutdown();
    WriteGameIni(0, DrawRateModeCopy);
    UnregisterGameFonts();
    std::fflush(nullptr);
    if (!gRecordFile.empty()) {
        std::ofstream out(gRecordFile, std::ios::binary | std::ios::trunc);
        for (const std::string& a : gArgv) out << a << '\n';
        out.close();
        _exit(out ? 0 : 1);
    }
    std::vector<char*> argv;
    for (std::string& a : gArgv) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    const int why = errno;
    KitBlockStopSignals(false);
    std::fprintf(stderr, "zelkplayer: the restart could not start the player again: %s\n", std::strerror(why));
    _exit(1);
}
}  // namespace

void SetRestartCommand(std::vector<std::string> argv, std::string recordFile) {
    gArgv = std::move(argv);
    if (gArgv.empty()) gArgv.emplace_back("zelkplayer");
    gRecordFile = std::move(recordFile);
}

void InstallRestart() { SystemCommandHooks().restart = Restart; }
