// The title line: the game's title with key hints, or the information title
// (frame rates and timing) while the information display is on; a notice for
// a few seconds after the window scale changes; the replay clock; and, in test
// play while F8 is held, the debug-data overlay. Runs once per drawn frame.
#pragma once
#include <cstdint>
#include <string>

void UpdateWindowTitle();
// Drawn frames per second of the last whole second.
int DrawnFramesPerSecond();
// Back to the start state (the next call sets the title afresh).
void ResetWindowTitle();

namespace title_detail {
// The bar in front of the update time for a logic update of `ms` whole ms.
std::string UpdateBar(int64_t ms);
// The replay clock "hh:mm:ss" for a playback of `frames` frames.
std::string ReplayClock(int64_t frames);
}  // namespace title_detail
