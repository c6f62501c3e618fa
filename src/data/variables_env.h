// The few runtime services the variable store, the system variables and the
// game state reach, gathered in one place (variables_env.cpp) so that each is
// bound to its owner's code once, and so that tests can catch the store's errors.
#pragma once
#include <string>
#include <string_view>

namespace varenv {
// GameDataVersion (10000 when no Game.dat is loaded).
int DataVersion();
// The game's random generator: mode 0 next value (1..2,000,000,000),
// mode 1 the current seed, mode 2 sets the seed to `seed` (returns it).
int Random(int mode, int seed = 0);
bool TestPlay();
int FrameMultiplier();
// Basic-settings byte setting n as a signed byte (0 when absent).
int ByteSetting(int n);
// Game screen size in device pixels, its integer scale, the tile size.
int ScreenW();
int ScreenH();
int ScreenS();
int TileSize();
// Upgrades the internal control marks of texts in old saves (below version
// 125) to today's form, through the decoder the text layer provides
// (DecodeInternalCodes; the runtime installs it). Without one, unchanged.
std::string DecodeInternalCodes(const std::string& text);
using TextDecoder = std::string (*)(std::string text);
void SetInternalCodesDecoder(TextDecoder decoder);

// Every error of the store goes through here: ShowErrorBox with pending saves
// flushed, or the hook when one is set.
void ReportError(std::string_view line1, std::string_view line2, std::string_view line3);
// How many errors ReportError has reported so far (a command can tell whether
// one of its stores failed).
int ErrorCount();
using ErrorHook = void (*)(const std::string& l1, const std::string& l2, const std::string& l3);
void SetErrorHook(ErrorHook hook);  // null: ShowErrorBox
}  // namespace varenv

// The test-play watch log: receives each finished watch line (before
// backslash unescaping). Installed by the debug window while it is open in
// test play; null otherwise (then nothing is logged).
using ValWatchSinkFn = void (*)(const std::string& line);
extern ValWatchSinkFn ValWatchSink;
