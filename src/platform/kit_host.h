// What start-up asks of the host before a game runs: what a path names, and
// whether the window could not be opened for want of a display.
#pragma once
#include <string_view>

// What a host path (not a game path) names: nothing, a folder, a file, or
// something else (a device, a socket, a path that cannot be read).
enum class KitHostPathKind { Missing, Folder, File, Other };
KitHostPathKind KitHostPathKindOf(std::string_view path);

// True when the last KitInit failed because no display was found: a window was
// asked for and SDL had only its off-screen drivers (unless SDL_VIDEODRIVER
// named one).
bool KitInitFoundNoDisplay();
