// Small self-contained services: the game's random generator, Base64 text of
// bytes, form encoding for web requests, the clipboard, the processor's AVX
// flag, the sound hardware-mixing probe and the usable-memory estimate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The game's random generator (Park-Miller, multiplier 16807 modulo
// 2147483647), seeded from the millisecond tick on its first call.
//   mode 0: the next value, 1..2,000,000,000 (steps past larger values);
//   mode 2: sets the seed to value and returns it;
//   other modes (1): returns the current seed.
// A result of 0 means a dead generator: the seed becomes the tick count (1
// when the tick is 0), which is returned instead. So the result is never 0.
// Main thread only (the seed is saved with the variables and by the replay).
uint32_t GameRandom(int32_t mode, uint32_t value);
// Forgets the seed: the next call seeds from the tick again (tests, restarts).
void ResetGameRandom();

// Standard Base64 (RFC 4648 alphabet, "=" padding, one line).
std::string Base64Encode(const void* bytes, size_t count);
std::string Base64Encode(std::string_view bytes);

// Form encoding of a whole query: letters, digits and "&*-.=_" stay, a space
// becomes "+", every other byte "%XX" (upper-case hex). "&" and "=" stay so
// that a whole query of name=value pairs keeps its separators (a "&" or "="
// inside a value therefore passes unescaped too).
std::string UrlEncode(std::string_view text);

// Puts Unicode text (up to its first NUL) on the clipboard. An empty text
// returns false and leaves the clipboard alone; otherwise true only when the
// clipboard now holds the text.
bool SetClipboardText(std::string_view utf8);
// The clipboard's text, empty when there is none.
std::u16string GetClipboardText();

// 1 when the processor has AVX, else 0 (asked once).
int CpuHasAvx();

// The number of hardware-mixed sound buffers the sound device offers: 0 or
// less means file sounds are not loaded. Once it answered 0 or less, every
// later probe answers 0 without asking again.
int ProbeHardwareSoundBuffers();
// Clears the probe's latch (tests).
void ResetSoundProbe();

// Bytes of memory this program can still allocate, saturated at 0xFFFFFFFF:
// the system's available memory.
uint32_t UsableMemoryBytes();
// The estimate for a given number of available bytes.
uint32_t UsableMemoryFromAvailable(uint64_t availableBytes);
