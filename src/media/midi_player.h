// The MIDI binding: standard MIDI files registered as numbered songs, played
// by FluidSynth inside the platform mixer with a General MIDI soundfont. The
// song position and length in milliseconds come from our own reading of the
// file's tempo map. Without FluidSynth or a soundfont the binding behaves as
// a missing library: the wrappers with a status return 15, the others do
// nothing, and MidiAvailable stays 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern int32_t MidiAvailable;

class Game_MidiPlayer {
public:
    int OpenDevice(int device);
    int Play(int song, int startMs, int key);
    void Stop();
    void Pause();
    void Restart();
    void SetMasterTempo(float rate);     // 1.0 = normal speed
    void SetMasterVolume(int level);     // -127 mute .. 0 full
    void GetPlayerStatus(int32_t record[5]);       // [2]: position in ms
    int AddListFromMemory(const void* bytes, size_t size, int song);
    // Whether a song is registered under that number (false without a synthesizer).
    bool HasSong(int song);
    void DeleteListItem(int song);
    void ClearList();
    int GetSmfInformation(int32_t record[9], int song);  // [1]: length in ms
};

Game_MidiPlayer& GetMidiPlayer();
// 0 when the synthesizer is built in and a soundfont was found (also when
// called before), 1 when either is missing. The soundfont itself loads when
// MIDI first plays.
int LoadMidiLibrary();
// Stops and forgets everything (InitGlobals, tests); the synthesizer is kept.
void ResetMidiPlayer();
// Where the soundfont was found ("" none).
std::string MidiSoundFontPath();
// The synthesizer and its soundfont are made when MIDI first plays; this makes
// them now (at once when tried before): true when the soundfont loaded. A
// failure is said once and MIDI stays silent.
bool LoadMidiSoundFont();

// The tempo map of a standard MIDI file: its length and the time of a tick.
struct SmfTiming {
    bool ok = false;
    // The synthesizer can play it: every track the header names is present,
    // the division counts ticks per quarter note (not SMPTE time) and the
    // song has a length.
    bool playable = false;
    int division = 480;        // ticks per quarter note (SMPTE divisions are converted)
    int64_t lengthTicks = 0;
    int64_t lengthMs = 0;
    std::vector<std::pair<int64_t, int32_t>> tempos;  // tick -> µs per quarter note
    int64_t MsAtTick(int64_t tick) const;
    int64_t TickAtMs(int64_t ms) const;
};
// Reads the header and every track's events (bounded: damaged files give ok
// false; no more than 1,000,000 tempo changes are kept).
SmfTiming ReadSmfTiming(const uint8_t* data, size_t size);
