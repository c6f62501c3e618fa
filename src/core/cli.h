// The command line of zelkplayer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CliOptions {
    bool help = false;
    bool version = false;
    bool headless = false;
    int64_t frames = -1;          // stop after N frame updates (-1: no limit)
    std::string inputScript;      // --input FILE
    std::string screenshot;       // --screenshot FILE.png (absolute after parsing)
    std::string audioOut;         // --audio-out FILE.wav
    bool errorBoxEnd = false;     // --error-box end (default confirm)
    bool failOnError = false;     // --fail-on-error: any reported error fails the run
    std::string dumpState;        // --dump-state FILE.json (absolute after parsing)
    std::string dumpDebug;        // --dump-debug FILE.txt: title line, debug window and log
    std::string restartRecord;    // --restart-record FILE: a restart writes its command line there and ends
    bool testPlay = false;
    int windowScale = 0;          // --window-scale N (0: the game's choice)
    bool fullscreen = false;
    bool cursorLock = false;      // --cursor-lock: F9 may keep the mouse inside the window
    std::string gameFolder;       // empty: the default folder
};

// Parses argv[1..]. False with a one-line message for a bad command line.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions* out, std::string* error);
std::string UsageText();
// The folder to play when none is given: the current folder when it holds
// "Data/", else the bundled sample next to the executable.
std::string DefaultGameFolder();
