// Sound handles and our own mixer. A sound handle is one playable voice over
// loaded sound data (WAV, Ogg Vorbis, Ogg Opus); duplicates share the data.
// Every voice resamples with linear interpolation from a 32.32 fixed-point
// position, so rate changes and loop seams are sample-exact. Volume 0..255
// follows the curve of KitVolumeGain (250 is full volume); pan -255..255 is
// equal-power. The mixed output is 44,100 Hz stereo 16-bit.
//
// Output: in windowed runs an SDL2 audio device pulls the mix on its own
// thread; without a device (none present, or lost) and in headless runs the
// mix advances on the kit's clock, and headless runs can write it to a WAV file
// (--audio-out). A missing device never stops the game: it goes on silent.
//
// All calls are main-thread calls (the device thread only mixes). Calls made
// before KitInit or after KitShutdown, and calls with an invalid handle,
// return -1 (or do nothing).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kKitMixRate = 44100;

// How the next loads keep their data: 0 decoded in memory, 2 kept compressed
// and decoded while playing (WAV is always decoded).
void KitSetSoundDataType(int type);
// Kept for the loaders' calls; loop points are set explicitly on the handle.
void KitSetSoundIgnoreLoopInfo(int ignore);
// Loads a sound from a file image (copied). Returns the handle or -1 for data
// that is not a sound we read (damaged, truncated, other formats).
int KitLoadSoundFromMemory(const void* data, size_t size);
// The same with bufferCount play buffers (1..16): a play from the top while
// the handle plays starts on a free buffer (or the one started longest ago),
// so the plays overlap. Volume, pan and rate set while the newest play still
// sounds wait for the next play (the sounding one keeps its own); a stop stops
// every buffer and the handle counts as playing while any buffer plays.
int KitLoadSoundFromMemoryN(const void* data, size_t size, int bufferCount);
// The Vorbis track of an Ogg file that may carry other streams beside it (a
// movie's sound), kept compressed and decoded while playing whatever the data
// type. -1 when the file holds no Vorbis stream.
int KitLoadMovieSoundFromMemory(const void* data, size_t size);
// A new voice over the same data, with its own position and settings.
int KitDuplicateSound(int handle);
// playType: 1 plays once in the background, 3 loops. topPosition 1 starts
// from the top (or the loop start when looping), 0 from the current position.
int KitPlaySound(int handle, int playType, int topPosition);
int KitStopSound(int handle);
// 1 playing, 0 not, -1 not a sound handle.
int KitIsSoundPlaying(int handle);
int KitSetSoundVolume(int volume, int handle);     // 0..255
int KitSetSoundPan(int pan, int handle);           // -255..255
int KitSetSoundNextPan(int pan, int handle);       // applied by the next KitPlaySound
int KitSetSoundFrequency(int hz, int handle);      // playback rate; -1: the file's own
int KitGetSoundFrequency(int handle);              // the file's own rate
int KitSetSoundPositionMs(int handle, int ms);
int KitGetSoundPositionMs(int handle);
int KitGetSoundLengthMs(int handle);
int KitSetSoundLoopStartMs(int handle, int ms);
int KitSetSoundLoopStartSamples(int handle, int samples);
// The file's own "LOOPSTART=" tag in frames, as the load read it (any letter
// case; Ogg comments or a WAV file's INFO texts); -1 when it has none.
int KitGetSoundLoopStartTag(int handle);
// Deletes every sound handle.
int KitDeleteAllSounds();

// The gain of a kit volume: 0 silent, 250 (and above) 1.0, logarithmic
// between (40·log10(v/250) dB, so half the volume value is -12 dB).
double KitVolumeGain(int volume);
// Left and right gains of a pan (equal-power, centre 1.0 on both sides).
void KitPanGains(int pan, double* left, double* right);

// Extra sources mixed after the voices (the MIDI synthesizer): fn adds
// frames × 2 floats at kKitMixRate into out. Called on the mixing thread
// under the mixer's lock; nullptr removes it.
using KitMixSource = void (*)(float* out, int frames, void* user);
void KitSetMixSource(KitMixSource fn, void* user);

// The most voices that play at once; a start beyond it stops the voice that
// has played longest among those that do not loop (or, failing that, the
// oldest). Returns the previous limit. At least 1.
int KitSetMaxVoices(int count);
int KitCountPlayingVoices();
