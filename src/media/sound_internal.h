// Internal to the sound manager's files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace soundimpl {

bool MusicEnabled();    // SEandBGM 2 or 3
bool EffectsEnabled();  // SEandBGM 1 or 3
// Items of system-database type kind + 1; 0 / "" for a row that does not exist.
int SysNumber(int kind, int id, int item);
std::string SysString(int kind, int id, int item);
// The last five characters hold ".mid" or ".MID" (so "x.midi" counts).
bool LastFiveHaveMid(const std::string& name);
// Reads a game file by its name inside the game folder ("Data/...").
bool ReadSoundFile(const std::string& nameInGame, std::vector<uint8_t>* bytes);
// Says that a file was read but cannot be played (a sound the kit refused, or
// a MIDI song the synthesizer refused), as a load failure is reported.
void ReportUnplayable(const std::string& path, bool midi, bool withLocation);
// The volume of the music (system variable 95) or of a background-sound
// channel (97) with its run-state copy, written wherever a sound starts with
// a volume of its own.
void KeepMusicVolume(int percent);
void KeepBgsVolume(int channel, int percent);

}  // namespace soundimpl
