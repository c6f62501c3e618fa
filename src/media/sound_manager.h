// The sound manager: music (BGM, one track), background sounds (BGS, numbered
// channels) and sound effects (SE, overlapping copies) from the system
// database (types 1, 2, 3) or from files named by the game, which take one of
// ten rows reserved at the end of the matching type. Loading, releasing and
// loop tags (sound_manager.cpp), playing, stopping and the per-frame fades
// (sound_play.cpp), sounds by file name (sound_file.cpp). Main thread only.
//
// Kit handles are sound handles of the platform mixer; 0 means no handle.
// Volumes are percentages, sent to the kit as percent × volumeFactor (0..255);
// pans run -255..255; fades and SE delays count frames by FrameMultiplier.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

enum SoundKind { SOUND_BGM = 0, SOUND_BGS = 1, SOUND_SE = 2 };

// kind (0 BGM, 1 BGS, 2 SE), id (-1 stops; 0xFFFF is taken as -1), fade frames
// (SE: frames before the start), start in ms, channel, pan.
struct SoundPlayRequest {
    int kind = 0, id = -1, fadeFrames = 0, startMs = 0, channel = 0, pan = 0;
};

// What a BGM or BGS channel was started with (restarted after a load).
struct SoundInfo {
    std::string name;
    int volume = 0, tempo = 0, loopItem = 0, pan = 0;
};

struct SoundTrackState {
    int32_t previousHandle = 0;   // the sound fading out; 0 none
    int32_t currentHandle = 0;    // the sound playing now; 0 none (also while MIDI plays)
    int32_t fadeRemaining = -1;   // frames left; -1 no fade
    int32_t fadeTotal = -1;
    int32_t targetVolume = 100;   // percent after the master volume
    int32_t targetPan = 0;
    int32_t tempo = 100;
    int32_t previousVolume = 0;   // the level the sound fading out fades from
    int32_t startVolume = 0;
    int32_t startPan = 0;
    // The fading-out sound's own frames left and fade length, once the
    // current sound's fade was started afresh under it (the file that plays
    // named again with a new volume); -1: it follows fadeRemaining/fadeTotal.
    int32_t outRemaining = -1;
    int32_t outTotal = -1;

    // A new fade of the current sound over `frames` updates (-1: none); the
    // sound fading out, if any, follows it.
    void StartFade(int32_t frames) {
        fadeRemaining = fadeTotal = frames;
        outRemaining = outTotal = -1;
    }
    // The sound fading out: its frames left (-1: no fade) and its fade's
    // length (at least 1), on its own course or the current sound's fade.
    int32_t OutLeft() const { return outRemaining != -1 ? outRemaining : fadeRemaining; }
    int32_t OutLength() const { return std::max(outRemaining != -1 ? outTotal : fadeTotal, 1); }
    // An update's `step` frames counted off both courses (a course at 0 ends).
    void CountDown(int step) {
        auto next = [step](int32_t left) { return left > 0 ? std::max(left - step, 0) : -1; };
        if (fadeRemaining != -1) fadeRemaining = next(fadeRemaining);
        if (outRemaining != -1) outRemaining = next(outRemaining);
    }
};

struct SoundEffectCopy {
    int32_t handle = 0;      // -1: a delayed stop of its channel
    int32_t delayFrames = 0; // > 0 waiting, 0 starts this frame, -1 started
    int32_t channel = 0;
    int32_t pan = 0;
};

class Game_SoundManager {
public:
    Game_SoundManager();
    ~Game_SoundManager();
    Game_SoundManager(const Game_SoundManager&) = delete;
    Game_SoundManager& operator=(const Game_SoundManager&) = delete;

    // Tables and loading.
    int ResizeIdTables();
    void Reset();
    void PreloadMidiList();
    bool LoadDbSound(int kind, int id);
    // Loads a sound named by file into the file-name cache (a MIDI music file:
    // registers it as the row's song). True when the name is a MIDI music
    // file; what plays is left alone (Play decides that).
    // `missing`: as for PlayFile.
    bool LoadFile(int kind, int id, int channel, std::string name, bool* missing = nullptr);
    void ReadLoopTags(int handle);
    void DeleteHandle(int kind, int handle);
    bool ReleaseSound(int kind, int id);
    bool ReleaseLoadedSounds(bool all);
    // The return to the start phase: every sound is gone, and nothing counts
    // as playing any more (no current music or background sound, no record of
    // them), so the game's first request plays whatever it names.
    void ForgetPlayingSounds();
    // Every background sound still fading out after a stop goes at once (a
    // load leaves nothing of the game before it fading over the loaded one).
    void CutBgsFadeOuts();

    // Playing.
    void Play(SoundPlayRequest r);
    void StopSe(int channel);
    void UpdateFades();
    // A database row's sound that nothing plays or holds (no track, no copy)
    // and that no request has used for this many updates is let go, as a map
    // change lets it go; its next play loads it again. Checked once a second.
    static constexpr int64_t kIdleSoundUpdates = 60 * 60;
    void ReleaseIdleSounds();
    // Sounds by file name: a row id to play, -10 fully handled, -1 nothing to play.
    // With `missing` given, a file found nowhere is not reported: *missing says
    // so, for a caller that reports it with more to say. `toPlay` false: the
    // file is only named (a preload or a release by name), so the music or
    // background sound that plays it already is left exactly as it is (-10).
    int PlayFile(int kind, int fadeFrames, int loopItem, int volume, int tempo, int startMs, int pan,
                 int channel, std::string name, bool* missing = nullptr, bool toPlay = true);
    // The restart after a load or a test-play reload: a music or background
    // sound named by file (its record) takes a kept row through the ring, as
    // PlayFile registers one, without being played. The row, or -1 when the
    // type keeps no rows or every kept row is held.
    int RegisterRestoredFileSound(int kind, int channel, const SoundInfo& sound);

    // System-variable writes: volume (95, 97) fades over 3 frames when no fade
    // runs; a master volume (100, 101) retargets at the next update.
    void SetBgmVolume(int volume, int masterVolume, bool immediate);
    void SetBgsVolume(int channel, int volume, int masterVolume, bool immediate);
    // After a load: the music, or the sound of a background-sound channel,
    // that the restart has just started takes the volume the save holds
    // (95, 97) in place of its row's, before the master volume, and keeps it
    // in 95 / 97 and its record. 0 or less (none recorded) keeps the row's.
    // When nothing plays after the restart (the music's file is gone, or
    // music is off), 95 / 97 keep the saved value.
    void RestoreBgmVolume(int percent);
    void RestoreBgsVolume(int channel, int percent);
    // After a load, likewise the tempo the save holds (96, 98: what the game
    // wrote, or what the sound was started with). 0 or less keeps the row's.
    // With music off the record of what the game asked for takes it.
    void RestoreBgmTempo(int percent);
    void RestoreBgsTempo(int channel, int percent);
    // The music's pan forgotten (a load): the next music glides in from the
    // centre, as in a game that has played none.
    void ForgetMusicPan() { bgm.startPan = bgm.targetPan = 0; }
    void SetBgmPan(int pan);
    void SetBgsPan(int channel, int pan);
    void SetBgmTempo(int percent);
    void SetBgsTempo(int channel, int percent);
    int BgmTempo() const;
    int BgsTempo(int channel) const;
    // A map start's request of the music, or of channel 0's background
    // sound, that is already current: the volume percentage its row holds
    // becomes the one the map's volume step applies (95 / 97, the record).
    void TakeRowVolume(int kind, int channel);

    // The handle playing for a kind's id (0 none), for the variable reads.
    int HandleOf(int kind, int id) const;
    // The sound a background-sound channel plays (its own voice; 0 none).
    int BgsChannelHandle(int channel) const;

    std::map<int32_t, int32_t> handleById[3];
    std::unordered_map<int32_t, int32_t> baseFrequency;
    std::unordered_map<int32_t, int32_t> loopStartSamples;
    SoundTrackState bgm;
    std::map<int32_t, SoundTrackState> bgsChannels;
    std::vector<SoundEffectCopy> seCopies;
    std::vector<int32_t> midiFlags;
    // The current music is a MIDI song: written where Play starts a song or
    // audio music or stops the music (and by Reset), never from a file name
    // that is only being loaded, so the fades, tempo and position writes act
    // on what plays.
    uint8_t bgmIsMidi = 0;
    uint8_t previousBgmIsMidi = 0;
    // Whether the BGM that Play started last is a MIDI song; unlike bgmIsMidi
    // it outlives Reset (a song still sounds after the test-play reload), so
    // the song that is really sounding is faded out or stopped on a change.
    uint8_t midiSongCurrent = 0;
    uint8_t midiListReady = 0;
    int32_t midiSong = 0;
    std::vector<int32_t> displacedFileSe;
    double volumeFactor = 2.5;
    // Every kit sound this manager has loaded or duplicated and not deleted
    // since. Its resets and its release of everything delete these and
    // nothing else: the sounds of other owners (a movie picture's sound
    // track, speech) play on.
    std::unordered_set<int32_t> ownedSounds;
    // Voices of a database background sound made for a channel while another
    // channel plays (or fades out) the row's loaded sound: each channel plays
    // its own voice over the shared data, so its stop, fade and pan leave the
    // other channel alone. Deleted when their channel lets them go.
    std::unordered_set<int32_t> bgsChannelVoices;
    // Updates run (UpdateFades), and the update in which a request last used
    // each loaded sound of a database row.
    int64_t updates = 0;
    std::unordered_map<int32_t, int64_t> lastUse;

private:
    void PlayBgm(const SoundPlayRequest& r);
    void KeepSilentSound(const SoundPlayRequest& r);
    void PlayBgs(const SoundPlayRequest& r);
    void PlaySe(const SoundPlayRequest& r);
    // A handle the manager has just loaded or duplicated (-1 is passed through).
    int Own(int handle);
    // Deletes one of the manager's sounds (also a stale or foreign number,
    // which the kit ignores) and forgets it (its rate and loop start too).
    void DeleteSound(int handle);
    // Whether anything still holds a sound: a row of any kind, the music or a
    // background-sound channel (playing or fading out), or a sound-effect copy.
    bool SoundHeld(int handle) const;
    // Stops and deletes one of the manager's sounds that nothing holds any
    // more, with its entries in the file-name caches; anything else is left.
    void LetGo(int handle);
    // The volume (percent) a track's current sound was last given: the level
    // its fade had reached at the last update, its target once no fade runs.
    int LevelReached(const SoundTrackState& t, bool backgroundSound) const;
    // The pan a track's current sound was last given, as LevelReached.
    int PanReached(const SoundTrackState& t, bool backgroundSound) const;
    // A track's sound given the volume `target` and `pan` again: the volume
    // and pan it has or fades toward change nothing (a fade under way goes on
    // as it runs); another pan alone moves over the fade under way; anything
    // else fades over `fadeCount` updates from the level and pan reached.
    void Retarget(SoundTrackState& t, bool backgroundSound, int target, int pan, int fadeCount) const;
    // The handle that channel `channel` is to play for BGS row `id`: the
    // row's loaded sound, or a voice of its own when another channel plays or
    // fades out the loaded sound.
    int BgsVoiceFor(int channel, int id);
    int RowStart(int kind) const;
    // Whether a kept row of the kind holds a sound that the ring must not
    // take: the music's row or a channel's (also while its sound fades
    // out), or the row of a MIDI song that sounds. Sound-effect rows are never
    // held (an effect that still plays is kept aside, displacedFileSe).
    bool FileRowHeld(int kind, int row) const;
    // The kept row the ring takes next: the first from the cursor on that is
    // not held; -1 when all ten are held or the type keeps none.
    int NextFileRow(int kind) const;
    // The kept row of the background sound that channel `channel` plays by
    // file, or else of the one it fades out after a stop, when nothing else
    // holds it; -1 otherwise.
    int ChannelFileRow(int channel) const;
    // Registers a file in a kept row: its handle and items 0..3, the cursor
    // moved past it, and (emptyRowBefore) the name of the row before it in
    // the ring emptied.
    void RegisterFileRow(int kind, int row, int handle, const std::string& file, int volume, int tempo, int loopItem,
                         bool emptyRowBefore);
    int DataCount(int kind) const;
    int MidiFlag(int id) const;
    void SetMidiFlag(int id, int value);
};

// Module state beside the manager.
extern int32_t CurrentBgmId;                 // -1 none
extern std::map<int32_t, int32_t> BgsChannelIds;  // channel -> id (-1 stopped)
extern SoundInfo CurrentBgmInfo;
extern std::map<int32_t, SoundInfo> BgsChannelInfo;
struct SoundNameCaches {
    std::unordered_map<std::string, int32_t> music;  // BGM and BGS ("/ch" + channel for BGS)
    std::unordered_map<std::string, int32_t> se;
};
extern SoundNameCaches SoundNameCache;

Game_SoundManager& SoundManager();
// Rebuilds the manager and its module state (InitGlobals, tests), deleting
// every loaded sound, and installs the sound-volume system-variable services.
void ResetSoundManager();
// The volume multiplier of a data version: 2.5 above 210, else 1.0.
double SoundVolumeFactor(int dataVersion);
// The music-part cache key of a file sound ("Data/" + name, "/ch" + channel for BGS).
std::string SoundCacheKey(int kind, const std::string& name, int channel);
