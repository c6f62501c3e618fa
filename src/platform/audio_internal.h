// Internal to src/platform/: the mixer's lifecycle, driven by kit_system.cpp.
#pragma once
#include <cstdint>
#include <string>

namespace kitaudio {

// Starts the mixer. headless: no device, the mix follows the kit clock and
// goes to wavPath when it is not empty; false (with the one-line reason in
// error) when that file cannot be written. Otherwise an SDL2 audio device is
// opened; when none opens the mix follows the clock silently.
bool Start(bool headless, const std::string& wavPath, std::string* error);
// Ends the WAV capture: renders up to now, writes the header with the length
// and closes the file. True when every byte was written (or nothing was
// captured); else false with errno set to the first failure's reason.
bool FinishCapture();
// Catches the clock-driven mix up to now; notices a lost device.
void Pump();
// Renders up to now, finishes the WAV file (FinishCapture, when not done yet),
// deletes every sound, closes the device.
void Shutdown();

// Mixes the next `frames` frames of every playing voice (and the extra source)
// as the output does: floats (frames × 2, interleaved) or the clamped 16-bit
// samples the device and the WAV file get. For tests and benchmarks: the
// clock-driven mix does not move. Nothing is written before Start.
void MixFrames(float* out, int frames);
void MixFramesPcm16(int16_t* out, int frames);
// Bytes of decoded samples that loaded sounds keep in memory.
int64_t DecodedBytesHeld();

}  // namespace kitaudio
