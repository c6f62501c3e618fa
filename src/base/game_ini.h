// The settings file "Game.ini" in the game folder (platform/kit_file.h): a key=value text with one
// section line. Reading looks each key up anywhere in the text (first
// occurrence, case-sensitive); writing formats the whole file again from the
// catalogue's template and replaces the old file atomically.
#pragma once
#include <string>
#include <string_view>

// The settings (defaults apply when a key is missing).
extern int SoftModeFlag;          // non-zero: plain blend modes instead of premultiplied; -1: WriteGameIni reads it back
extern int WindowModeFlag;        // 0 full screen, non-zero window (default 1)
// Set when the display mode was switched during the run (F4, F11 or the game's
// own screen-mode command): the mode a run started with by --fullscreen is
// kept for that run only, while a switch is remembered.
extern bool WindowModeSwitched;
// The file's mode that a run started in full screen by --fullscreen keeps
// writing until a switch is made; -2 when the run started in the file's mode.
extern int WindowModeKeptInFile;
extern int SEandBGM;              // 0 none, 1 SE only, 2 music only, 3 both (default 3)
extern std::string Proxy;         // proxy host of the download command
extern std::string ProxyPort;
extern int ScreenShotFlag;        // default 1
extern int F12_Reset;             // default 1
extern int Display_Number;
extern int Old_DirectX_Use;
extern int ClipBoard_Use;         // default 1
extern int MainText_to_ClipBoard;
extern int SelectedText_to_ClipBoard_F2;
extern int DebugWindow_Width;     // -1 not set
extern int DebugWindow_Height;    // -1 not set
extern int DebugWindow_ShowBootText;  // 0..1, default 1

// Reads Game.ini into the settings. A null pointer skips that key; every other
// key goes to its global. A missing or unreadable file gives every default.
// Always true.
bool ReadGameIni(int* start, int* softMode, int* windowMode, int* seAndBgm, int* frameSkip);
// The same over a text already in memory (the file's bytes up to the first NUL).
void ParseGameIniText(std::string_view text, int* start, int* softMode, int* windowMode,
                      int* seAndBgm, int* frameSkip);
// The file's bytes as WriteGameIni writes them (CR LF line ends).
std::string FormatGameIniText(int start, int frameSkip);
// Writes Game.ini from the settings. On failure the old file stays unchanged,
// a message box says so (naming the file and the system's reason) when
// `showBox`, and the result is false.
bool WriteGameIni(int start, int frameSkip, bool showBox = true);
