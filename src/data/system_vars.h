// System variables (addresses 9,000,000 + n) and system strings (9,900,000 + n):
// script access to values of the running system. Values held by Game_State are
// read and written here directly; values owned by other subsystems (sound,
// window, input, fonts, download, key configuration, messages) are reached
// through SystemVarServices, which those subsystems fill in. An empty service
// reads as the neutral value given beside it and ignores writes.
#pragma once
#include <functional>
#include <string>

struct SystemVarServices {
    // ---- reads (empty: the value in brackets) ----
    std::function<int()> messageWindowOpen;          // 12 [0]
    std::function<int()> choicePublishedValue;       // 20 [0]
    std::function<int(int n)> downloadValue;         // 43..48, 51 [0]
    std::function<int(int entry, bool pad)> getKeyConfig;  // 52..57 [0]
    std::function<int(int n)> runtimeValue;          // 69, 70 [0]
    std::function<int()> mouseX;                     // 71 logical pixels [0]
    std::function<int()> mouseY;                     // 72 [0]
    std::function<int()> bgmTempo;                   // 96 [100]
    std::function<int(int channel)> bgsTempo;        // 98 [100]
    std::function<int()> screenMode;                 // 138 [0]
    // ---- side effects of writes ----
    std::function<void()> abortDownload;             // 48 := -1
    std::function<void(int entry, bool pad, int value)> setKeyConfig;  // 52..57
    std::function<void()> fogChangeImage;            // 61
    std::function<void()> panoramaChangeImage;       // 66
    std::function<void(int x, int y)> setMouse;      // 71/72: logical pixels
    std::function<void(int shownValue)> applyMouseCursor;  // 74
    std::function<void(int pan)> bgmPan;             // 93
    std::function<void(int channel, int pan)> bgsPan;  // 94
    // 95/97/100/101: volume retargets (the sound manager runs the fades):
    // a volume (95, 97) fades over 3 frames, a master volume (100, 101)
    // retargets at once (immediate).
    std::function<void(int volume, int masterVolume, bool immediate)> bgmVolume;
    std::function<void(int channel, int volume, int masterVolume, bool immediate)> bgsVolume;
    std::function<void(int percent)> setBgmTempo;    // 96
    std::function<void(int channel, int percent)> setBgsTempo;  // 98
    std::function<void()> fontCacheReset;            // 125
    std::function<void(int thousandths)> setWindowScale;  // 136/137; -1 or less: fit the desktop
    std::function<void(int mode)> setScreenMode;     // 138
    // ---- system strings ----
    std::function<std::string(int entry, bool pad)> keyConfigName;  // 1..6
    std::function<std::string(int n)> runtimeString;  // 22, 33, 34, 40..49, 76
    // 20 the proxy host, 21 the proxy port (the Game.ini settings) [""]; writes
    // replace them.
    std::function<std::string(int n)> proxyText;
    std::function<void(int n, const std::string&)> setProxyText;
    std::function<std::string()> callTrace;           // 55: the running interpreter's callers [""]
    std::function<std::string()> commandLineText;     // 75: the player's command-line arguments [""]
    std::function<std::string()> textInput;           // 68 ["<<NoData>>"]
    std::function<void(const std::string&)> setTextInput;  // 68
};

// The installed services (empty at start; tests and subsystems fill them).
SystemVarServices& SysVarServices();

// The game's data folder and its basic-data folder, relative to the game
// folder like every game path (system strings 52 and 73).
inline constexpr const char* kSystemDataFolderPath = "Data/";
inline constexpr const char* kSystemBasicDataFolderPath = "Data/BasicData/";

// Runtime values of the system variables that no other part keeps.
extern int SystemResetKind;     // 120: 1 function-key reset, 2 return-to-title
extern int StartupSetting148;   // 148: -1..5,000
extern int ClockUtcSwitch;      // 75: 0 local time, 1 UTC (not saved)
extern int ClockOffsetSeconds;  // 83: added to the clock values 77..82 (not saved)
