// Stand-in for sound, until the real subsystem exists (pictures and masks are
// media/picture.h and media/masks.h). The runtime core calls only these:
//   SoundManager(): UpdateFades(), StopSe(channel), ReleaseLoadedSounds(all),
//                   Play(request), LoadFile(kind, id, channel, name),
//                   the remembered music and background-sound state
//   GetMidiPlayer().Stop()
//   ResetMediaStandins(): rebuilds the objects above (InitGlobals, tests).
#pragma once
#include <map>
#include <string>

// kind (0 music, 1 background sound, 2 sound effect), id (-1 stops), fade
// frames, start in ms, channel, pan.
struct SoundPlayRequest {
    int kind = 0, id = -1, fadeFrames = 0, startMs = 0, channel = 0, pan = 0;
};

struct RememberedSound {
    int id = -100;                // -100: nothing playing
    std::string fileName;         // set when played by file name
    int volume = 100, tempo = 100, loop = 0, pan = 0;
};

class Game_SoundManager {
public:
    void UpdateFades();
    void StopSe(int channel);
    void ReleaseLoadedSounds(bool all);
    void Play(const SoundPlayRequest& request);
    void LoadFile(int kind, int id, int channel, const std::string& fileName);

    RememberedSound bgm;
    std::map<int, RememberedSound> bgsChannels;  // channel -> remembered state
    std::map<int, int> bgmHandles;               // id -> sound handle
    std::map<int, int> bgsHandles;
};

class Game_MidiPlayer {
public:
    void Stop();
};

Game_SoundManager& SoundManager();
Game_MidiPlayer& GetMidiPlayer();
void ResetMediaStandins();
