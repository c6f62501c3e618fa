// Internal to src/platform/: the mixer's lifecycle, driven by kit_system.cpp.
#pragma once
#include <string>

namespace kitaudio {

// Starts the mixer. headless: no device, the mix follows the kit clock and
// goes to wavPath when it is not empty. Otherwise an SDL2 audio device is
// opened; when none opens the mix follows the clock silently.
void Start(bool headless, const std::string& wavPath);
// Catches the clock-driven mix up to now; notices a lost device.
void Pump();
// Renders up to now, finishes the WAV file, deletes every sound, closes the device.
void Shutdown();

}  // namespace kitaudio
