// The start shared by the fuzz targets that run game code: a temporary game
// folder, the globals and a headless kit, with the game running.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/globals.h"
#include "data/run_state.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

// fontconfig may load its configuration again in the middle of a long run (a
// font added from the game folder, or its periodic rescan), and its
// configuration parser keeps a few small blocks the leak checker cannot see.
// Each target is one file, so this is defined once per program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

inline std::string& FuzzGameFolder() {
    static std::string folder;
    return folder;
}

inline void RemoveFuzzGameFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FuzzGameFolder(), ec);
}

// With removeAtExit the folder goes when the process ends, after everything
// made later (the kit's tables) has gone; a target with its own tear-down
// removes it there instead.
inline void StartHeadlessFuzzGame(const char* name, bool removeAtExit) {
    std::string folder = std::string("/tmp/zelk-fuzz-") + name + "-XXXXXX";
    if (!mkdtemp(folder.data()) || !SetGameFolder(folder.c_str())) std::abort();
    FuzzGameFolder() = folder;
    if (removeAtExit) std::atexit(RemoveFuzzGameFolder);
    InitGlobals();
    kit::KitOptions options;
    options.headless = true;
    options.errorBox = kit::ErrorBoxPolicy::Confirm;
    if (!KitInit(options)) std::abort();
    RunState().runState = RUN_STATE_RUNNING;
}
