// Sound manager: playing, stopping and the per-frame fades.
#include <algorithm>
#include <cmath>

#include "base/intmath.h"
#include "base/call_trace.h"
#include "data/run_state.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "media/midi_player.h"
#include "media/sound_internal.h"
#include "media/sound_manager.h"
#include "media/speech.h"
#include "platform/kit_handles.h"
#include "platform/kit_sound.h"

using namespace soundimpl;

namespace {

int Trunc(double x) { return static_cast<int>(std::clamp(std::trunc(x), -2147483648.0, 2147483647.0)); }

// R / T of a fade's start level, truncated as integers divide; in 64 bits, as
// levels and frame counts may each be any number a game wrote.
int64_t Share(int R, int level, int T) { return static_cast<int64_t>(R) * level / T; }
int KitVolume(double percent, double factor) { return std::clamp(Trunc(percent * factor), 0, 255); }
// The frames a fade of `fade` frames counts down: one more, held at the int's
// end (a variable may ask for 2^31-1 frames).
int FadeCount(int fade) { return zm::ClampToInt(int64_t{fade} + 1); }

// The value (a pan) of a fade with R of its T frames left, from `start`
// toward `target` (a background sound sums the two shares before the
// truncation, the music after it).
int FadeMix(int R, int T, int start, int target, bool backgroundSound) {
    if (backgroundSound) return Trunc(Share(R, start, T) + static_cast<double>(T - R) / T * target);
    return zm::ClampToInt(Trunc(static_cast<double>(T - R) / T * target) + Share(R, start, T));
}
// The volume level of such a fade. A fade that keeps the level (only the pan
// moves) holds it exactly: the two truncated shares of one level came out a
// step or two under.
int FadeLevel(int R, int T, int start, int target, bool backgroundSound) {
    return start == target ? target : FadeMix(R, T, start, target, backgroundSound);
}

// The frames a track's fade had left at the last update (the whole fade when
// no update has run since the request), of `T`.
int FramesLeftAtLastUpdate(const SoundTrackState& t, int T) {
    return static_cast<int>(std::min<int64_t>(int64_t{t.fadeRemaining} + std::max(FrameMultiplier, 1), T));
}

int MasterBgm() { return LiveGameState().musicMasterVolume; }
int MasterBgs() { return LiveGameState().bgsMasterVolume; }
int MasterSe() { return LiveGameState().seMasterVolume; }

int AdjustMidiLevel(int level) {
    if (GameDataVersion() > 210) {
        if (level < -110) level -= Trunc((level + 110) / 2.0);
    } else if (level <= 0) {
        level = Trunc(level / 2.0);
    }
    return level;
}

int OrHundred(int v) { return v == 0 ? 100 : v; }

}  // namespace

// The music's own volume (system variable 95) and its run-state copy move
// together: the master volume (100) retargets the music from 95, so a volume
// kept only in the copy left music started by an event muted by a master write.
void soundimpl::KeepMusicVolume(int percent) {
    RunState().soundValue = percent;
    LiveGameState().musicVolume = percent;
}

// The same for a background-sound channel (97 per channel, the master 101).
void soundimpl::KeepBgsVolume(int channel, int percent) {
    RunState().bgsChannelValues[channel] = percent;
    LiveGameState().bgsVolumes[channel] = percent;
}

int Game_SoundManager::LevelReached(const SoundTrackState& t, bool backgroundSound) const {
    if (t.fadeRemaining < 0) return t.targetVolume;
    const int T = std::max(t.fadeTotal, 1);
    return FadeLevel(FramesLeftAtLastUpdate(t, T), T, t.startVolume, t.targetVolume, backgroundSound);
}

int Game_SoundManager::PanReached(const SoundTrackState& t, bool backgroundSound) const {
    if (t.fadeRemaining < 0) return t.targetPan;
    const int T = std::max(t.fadeTotal, 1);
    return FadeMix(FramesLeftAtLastUpdate(t, T), T, t.startPan, t.targetPan, backgroundSound);
}

void Game_SoundManager::Play(SoundPlayRequest r) {
    TraceCall("Game_SoundManager::Play");
    if (r.id == 0xFFFF) r.id = -1;
    if (r.kind == SOUND_BGM || r.kind == SOUND_BGS) {
        if (!MusicEnabled()) {
            if (r.id >= -1) KeepSilentSound(r);
            return;
        }
    } else if (r.kind == SOUND_SE) {
        if (!EffectsEnabled()) return;
    } else {
        return;
    }
    if (!midiListReady) PreloadMidiList();
    if (r.kind == SOUND_BGM) PlayBgm(r);
    else if (r.kind == SOUND_BGS) PlayBgs(r);
    else PlaySe(r);
}

// Music and background sound switched off in Game.ini play nothing, but what
// the game asked for is kept as a play would keep it: its row's name, volume,
// tempo, loop item and pan. A save holds the name of a sound named by file
// only through that record, so a game saved while the player has music off
// plays it again when it is loaded with music on (and system strings 33 and
// 34 name it, as they do with music on).
void Game_SoundManager::KeepSilentSound(const SoundPlayRequest& r) {
    const int id = r.id;
    const bool music = r.kind == SOUND_BGM;
    if (music && id == CurrentBgmId) {
        // The music already current asked for again keeps its record (the
        // tempo and volume the game set stay), as a play of it does; a pan
        // given without a fade is the pan it plays at, one given with a fade
        // waits for the next fade, as with music on (the track holds it and
        // a fade's end records it).
        if (id >= 0) {
            bgm.startPan = bgm.targetPan;
            bgm.targetPan = r.pan;
            if (r.fadeFrames <= 0 || bgm.fadeRemaining >= 0) CurrentBgmInfo.pan = r.pan;
        }
        return;
    }
    if (!music && id >= 0) {
        auto listed = BgsChannelIds.find(r.channel);
        if (listed != BgsChannelIds.end() && listed->second == id) {
            // The same on a background-sound channel.
            SoundTrackState& t = bgsChannels[r.channel];
            t.startPan = t.targetPan;
            t.targetPan = r.pan;
            if (r.fadeFrames <= 0 || t.fadeRemaining >= 0) BgsChannelInfo[r.channel].pan = r.pan;
            return;
        }
    }
    if (music) CurrentBgmId = id;
    if (!music && id == -1 && r.channel == -1) {
        // Every channel stops, as a play's stop of them all leaves them.
        for (auto it = BgsChannelIds.begin(); it != BgsChannelIds.end();)
            it = it->first == 0 ? (it->second = -1, std::next(it)) : BgsChannelIds.erase(it);
        for (auto& [channel, info] : BgsChannelInfo) info.name.clear();
        return;
    }
    if (!music) BgsChannelIds[r.channel] = id;
    SoundInfo& info = music ? CurrentBgmInfo : BgsChannelInfo[r.channel];
    if (id == -1) {
        info.name.clear();
        return;
    }
    const int tempoItem = SysNumber(r.kind, id, 2);
    const int volume = OrHundred(SysNumber(r.kind, id, 1));
    info = SoundInfo{SysString(r.kind, id, 0), volume, tempoItem > 0 ? tempoItem : 100, SysNumber(r.kind, id, 3), r.pan};
    SoundTrackState& track = music ? bgm : bgsChannels[r.channel];
    track.startPan = track.targetPan = r.pan;
    if (music) KeepMusicVolume(volume);
    else KeepBgsVolume(r.channel, volume);
}

void Game_SoundManager::PlayBgm(const SoundPlayRequest& r) {
    Game_RunState& rs = RunState();
    const int id = r.id;
    Game_MidiPlayer& midi = GetMidiPlayer();
    if (id == CurrentBgmId) {
        if (id >= 0 && r.startMs != 0) {
            if (bgmIsMidi) {
                midi.Stop();
                midi.Play(midiSong, r.startMs, 0);
            } else {
                KitSetSoundPositionMs(bgm.currentHandle, r.startMs);
            }
        }
        // The volume stays as it plays (95 keeps what the game set), and
        // so does the record: a repeated request changes nothing heard.
        bgm.startPan = bgm.targetPan;
        bgm.targetPan = r.pan;
        if (r.fadeFrames <= 0) KitSetSoundPan(r.pan, bgm.currentHandle);
        // The save keeps the pan the music plays at: the new one at once
        // without a fade, over a fade under way (the fade's end records it),
        // else only once a later fade moves it there.
        if (id >= 0 && (r.fadeFrames <= 0 || bgm.fadeRemaining >= 0)) CurrentBgmInfo.pan = r.pan;
        return;
    }
    if (bgm.previousHandle != 0 && bgm.previousHandle != HandleOf(SOUND_BGM, id)) {
        const int older = bgm.previousHandle;
        KitSetSoundVolume(0, older);
        // No longer the music's: a file's sound that no row holds goes too.
        bgm.previousHandle = 0;
        DeleteHandle(SOUND_BGM, older);
    }
    if (previousBgmIsMidi == 1 && bgmIsMidi == 0) {
        midi.Stop();
        // (a 1 ms wait of the MIDI library is not needed by our synthesizer)
    }
    previousBgmIsMidi = midiSongCurrent;
    bgm.previousHandle = bgm.currentHandle;
    const int fade = std::max(r.fadeFrames, 0);
    // The sound that now fades out starts from the level it had reached (also
    // when its own fade-in was still running), not from its target.
    const int reached = LevelReached(bgm, false);
    if (id == -1) {
        bgm.previousVolume = reached;
        bgmIsMidi = 0;
        midiSongCurrent = 0;
        bgm.targetVolume = 0;
        if (fade == 0) {
            const int h = bgm.currentHandle;
            if (CurrentBgmId >= 0) handleById[SOUND_BGM][CurrentBgmId] = 0;
            if (h != 0) {
                // Stopped at once: the sound goes now, also a file BGM's (whose
                // rows and cache entry would otherwise keep it until the title).
                DeleteSound(h);
                for (auto& [row, held] : handleById[SOUND_BGM])
                    if (held == h) held = 0;
                for (auto c = SoundNameCache.music.begin(); c != SoundNameCache.music.end();)
                    c = c->second == h ? SoundNameCache.music.erase(c) : std::next(c);
                bgm.previousHandle = 0;
            }
        }
        CurrentBgmId = -1;
        bgm.currentHandle = 0;
        bgm.StartFade(FadeCount(fade));
        bgm.startVolume = 0;
        CurrentBgmInfo.name.clear();
        return;
    }
    CurrentBgmId = id;
    // What played fades out over the request's fade and nothing new plays
    // (an id that names no row, a row that holds nothing, a MIDI row that
    // cannot play).
    auto fadeOutWhatPlayed = [&] {
        bgmIsMidi = 0;
        midiSongCurrent = 0;
        bgm.previousVolume = reached;
        bgm.targetVolume = 0;
        bgm.currentHandle = 0;
        bgm.startVolume = 0;
        bgm.StartFade(FadeCount(fade));
        // A file's sound that fades out is not handed out again.
        if (bgm.previousHandle != 0) DeleteHandle(SOUND_BGS, bgm.previousHandle);
        CurrentBgmInfo.name.clear();
    };
    if (id < -1) {
        // An id below -1 (one read from a variable) plays nothing: the music
        // fades out, as a background sound does for such an id, and nothing
        // is current. It played on while system string 33 named nothing, a
        // later stop cut it at once and a save kept the id.
        fadeOutWhatPlayed();
        CurrentBgmId = -1;
        return;
    }
    if (MidiFlag(id) != 0) {
        // A MIDI row without a synthesizer, whose file was missing, or whose
        // song the synthesizer refused: the id is current and nothing plays,
        // so the music before it (a song or audio) fades out as for a row
        // that holds nothing. It played on at its full volume.
        if (MidiFlag(id) != 1 || !MidiAvailable || !midi.HasSong(id + 1)) {
            fadeOutWhatPlayed();
            return;
        }
        bgmIsMidi = 1;
        midiSongCurrent = 1;
        bgm.currentHandle = 0;
        bgm.previousVolume = reached;
        midi.SetMasterVolume(-127);
        const int tempo = OrHundred(SysNumber(SOUND_BGM, id, 2));
        bgm.tempo = tempo;
        midi.SetMasterTempo(static_cast<float>(tempo * 0.01));
        const int volume = OrHundred(SysNumber(SOUND_BGM, id, 1));
        bgm.targetVolume = zm::ScalePercent(volume, MasterBgm());
        KeepMusicVolume(volume);
        bgm.startVolume = 0;
        bgm.StartFade(FadeCount(fade));
        const int key = std::clamp(SysNumber(SOUND_BGM, id, 3), -24, 24);
        midiSong = id + 1;
        rs.midiSong = midiSong;
        if (midi.Play(id + 1, r.startMs, key) != 0) {
            // The synthesizer could not start it (its soundfont failed just now).
            fadeOutWhatPlayed();
            return;
        }
        if (bgm.targetVolume != 0) {
            rs.midiPaused = 0;
        } else {
            midi.Pause();
            rs.midiPaused = 1;
        }
        CurrentBgmInfo = SoundInfo{SysString(SOUND_BGM, id, 0), volume, tempo, 0, 0};
        return;
    }
    bgmIsMidi = 0;
    midiSongCurrent = 0;
    if (!LoadDbSound(SOUND_BGM, id)) {
        // The music that plays goes on toward the new target from where it
        // is (and keeps its file's cache entry: it is still the current sound).
        bgm.startVolume = reached;
        bgm.StartFade(FadeCount(fade));
        bgm.targetVolume = SysNumber(SOUND_BGM, id, 1);
        CurrentBgmInfo.volume = bgm.targetVolume;
        CurrentBgmInfo.tempo = bgm.tempo;
        CurrentBgmInfo.loopItem = SysNumber(SOUND_BGM, id, 3);
        CurrentBgmInfo.pan = r.pan;
        return;
    }
    const int handle = HandleOf(SOUND_BGM, id);
    if (handle == 0) {
        // Nothing to play: what played fades out and is unloaded like any
        // replaced music (without a fade it played on, no longer current, and
        // no stop reached it).
        fadeOutWhatPlayed();
        CurrentBgmId = -1;
        KeepMusicVolume(0);
        return;
    }
    // Drops the fading sound's cache entry, so a file BGM fading out is not
    // handed out again; a sound that plays on as the current one (the same
    // file's row played again, as the restart after a test-play reload does)
    // keeps its entry, so naming the file again lets it play on.
    if (bgm.previousHandle != 0 && bgm.previousHandle != handle) DeleteHandle(SOUND_BGS, bgm.previousHandle);
    bgm.currentHandle = handle;
    bgm.previousVolume = reached;
    const int volume = OrHundred(SysNumber(SOUND_BGM, id, 1));
    bgm.targetVolume = zm::ScalePercent(volume, MasterBgm());
    KeepMusicVolume(volume);
    bgm.startVolume = 0;
    bgm.StartFade(FadeCount(fade));
    const int loopItem = SysNumber(SOUND_BGM, id, 3);
    if (loopItem != 0) KitSetSoundLoopStartMs(handle, loopItem);
    else if (loopStartSamples.count(handle) && loopStartSamples[handle] != 0)
        KitSetSoundLoopStartSamples(handle, loopStartSamples[handle]);
    else KitSetSoundLoopStartMs(handle, 0);
    const int tempoItem = SysNumber(SOUND_BGM, id, 2);
    int rate = -1;
    if (tempoItem > 0) {
        rate = Trunc(static_cast<double>(baseFrequency[handle]) * tempoItem / 100);
        bgm.tempo = tempoItem;
    } else {
        bgm.tempo = 100;
    }
    KitSetSoundFrequency(rate, handle);
    if (bgm.previousHandle != bgm.currentHandle) KitSetSoundVolume(0, handle);
    if (r.startMs >= 1) {
        KitSetSoundPositionMs(handle, r.startMs);
        KitPlaySound(handle, 3, 0);
    } else if (bgm.previousHandle != bgm.currentHandle) {
        KitPlaySound(handle, 3, 1);
    }
    bgm.startPan = bgm.targetPan;
    bgm.targetPan = r.pan;
    if (r.fadeFrames <= 0) KitSetSoundPan(r.pan, handle);
    CurrentBgmInfo = SoundInfo{SysString(SOUND_BGM, id, 0), volume, bgm.tempo, loopItem, r.pan};
}

void Game_SoundManager::PlayBgs(const SoundPlayRequest& r) {
    const int id = r.id;
    const int ch = r.channel;
    const int fade = std::max(r.fadeFrames, 0);
    auto listed = BgsChannelIds.find(ch);
    if (id != -1 && listed != BgsChannelIds.end() && listed->second == id) {
        SoundTrackState& t = bgsChannels[ch];
        if (id >= 0 && r.startMs != 0) KitSetSoundPositionMs(t.currentHandle, r.startMs);
        t.startPan = t.targetPan;
        t.targetPan = r.pan;
        if (r.fadeFrames <= 0) KitSetSoundPan(r.pan, t.currentHandle);
        if (id >= 0 && (r.fadeFrames <= 0 || t.fadeRemaining >= 0)) BgsChannelInfo[ch].pan = r.pan;
        return;
    }
    // A stop of a channel that plays nothing changes nothing: a fade-out
    // under way there (a stop asked for again on every frame) runs on.
    if (id == -1 && ch != -1 && listed == BgsChannelIds.end()) return;
    if (id == -1 && listed != BgsChannelIds.end() && listed->second == -1 && ch != -1) {
        SoundTrackState& t = bgsChannels[ch];
        if (r.startMs >= 1) KitSetSoundPositionMs(t.currentHandle, r.startMs);
        KitSetSoundFrequency(-1, t.currentHandle);
        t.startPan = t.targetPan;
        t.targetPan = r.pan;
        if (r.fadeFrames <= 0) KitSetSoundPan(r.pan, t.currentHandle);
        return;
    }
    auto cutPrevious = [&](SoundTrackState& t) {
        if (t.previousHandle == 0) return;
        if (id == -1 || (id >= 0 && t.previousHandle != HandleOf(SOUND_BGS, id))) {
            KitSetSoundVolume(0, t.previousHandle);
            const int h = t.previousHandle;
            t.previousHandle = 0;
            DeleteHandle(SOUND_BGS, h);
        }
    };
    if (id == -1) {
        // The channels with a sound to stop: of every channel, those already
        // stopped (their fade-out may still run) are left as they are.
        std::vector<int> channels;
        if (ch == -1) {
            for (const auto& [k, v] : BgsChannelIds)
                if (v != -1) channels.push_back(k);
            for (auto it = BgsChannelIds.begin(); it != BgsChannelIds.end();)
                it = it->first != 0 && it->second == -1 ? BgsChannelIds.erase(it) : std::next(it);
        } else {
            channels.push_back(ch);
        }
        for (int k : channels) {
            SoundTrackState& t = bgsChannels[k];
            cutPrevious(t);
            t.previousVolume = LevelReached(t, true);
            t.previousHandle = t.currentHandle;
        }
        if (fade == 0) {
            for (int k : channels) {
                SoundTrackState& t = bgsChannels[k];
                t.targetVolume = 0;
                const int h = t.previousHandle;
                t.previousHandle = 0;
                t.currentHandle = 0;
                if (h != 0) {
                    DeleteSound(h);
                    // The rows that held it let it go; a row whose sound
                    // another channel plays keeps it.
                    for (auto& [row, held] : handleById[SOUND_BGS])
                        if (held == h) held = 0;
                    for (auto c = SoundNameCache.music.begin(); c != SoundNameCache.music.end();)
                        c = c->second == h ? SoundNameCache.music.erase(c) : std::next(c);
                }
                if (k == 0) BgsChannelIds[0] = -1;
                else BgsChannelIds.erase(k);
            }
        }
        for (int k : channels) {
            if (k == 0) BgsChannelIds[0] = -1;
            else BgsChannelIds.erase(k);
            SoundTrackState& t = bgsChannels[k];
            t.currentHandle = 0;
            t.StartFade(FadeCount(fade));
            t.startVolume = 0;
            BgsChannelInfo[k].name.clear();
        }
        return;
    }
    SoundTrackState& t = bgsChannels[ch];
    cutPrevious(t);
    // Nothing to play on the channel: what played there fades out and is
    // unloaded like a replaced sound (forgotten while it played, it looped on
    // and no stop reached it). A sound still fading out from before goes now.
    auto noSound = [&]() {
        const int reached = LevelReached(t, true);
        if (t.currentHandle != 0 && t.previousHandle != t.currentHandle) {
            if (t.previousHandle != 0) {
                const int older = t.previousHandle;
                KitSetSoundVolume(0, older);
                t.previousHandle = 0;
                DeleteHandle(SOUND_BGS, older);
            }
            t.previousHandle = t.currentHandle;
        }
        BgsChannelIds[ch] = -1;
        t.previousVolume = reached;
        t.targetVolume = 0;
        t.currentHandle = 0;
        t.StartFade(FadeCount(fade));
        t.startVolume = 0;
        KeepBgsVolume(ch, BgsChannelInfo[ch].volume);
        BgsChannelInfo[ch].name.clear();
    };
    if (id < -1) {
        noSound();
        return;
    }
    const int reached = LevelReached(t, true);
    t.previousHandle = t.currentHandle;
    if (!LoadDbSound(SOUND_BGS, id)) {
        // The sound that plays goes on toward the new target from where it is.
        t.startVolume = reached;
        t.StartFade(FadeCount(fade));
        t.targetVolume = OrHundred(SysNumber(SOUND_BGS, id, 1));
        SoundInfo& info = BgsChannelInfo[ch];
        info.volume = t.targetVolume;
        info.tempo = t.tempo;
        info.loopItem = SysNumber(SOUND_BGS, id, 3);
        info.pan = r.pan;
        return;
    }
    if (HandleOf(SOUND_BGS, id) == 0) {
        noSound();
        return;
    }
    const int handle = BgsVoiceFor(ch, id);
    BgsChannelIds[ch] = id;
    t.currentHandle = handle;
    t.previousVolume = reached;
    const int volume = OrHundred(SysNumber(SOUND_BGS, id, 1));
    t.targetVolume = std::max(zm::ScalePercent(volume, MasterBgs()), 1);
    t.startVolume = 0;
    t.StartFade(FadeCount(fade));
    KeepBgsVolume(ch, volume);
    const int loopItem = SysNumber(SOUND_BGS, id, 3);
    if (loopItem != 0) KitSetSoundLoopStartMs(handle, loopItem);
    else if (loopStartSamples.count(handle) && loopStartSamples[handle] != 0)
        KitSetSoundLoopStartSamples(handle, loopStartSamples[handle]);
    else KitSetSoundLoopStartMs(handle, 0);
    const int tempoItem = SysNumber(SOUND_BGS, id, 2);
    int rate = -1;
    if (tempoItem != 0) {
        rate = Trunc(static_cast<double>(baseFrequency[handle]) * tempoItem / 100);
        t.tempo = tempoItem;
    } else {
        t.tempo = 100;
    }
    KitSetSoundFrequency(rate, handle);
    // Silent and panned before it starts: the device may mix between two calls.
    KitSetSoundVolume(0, handle);
    t.startPan = t.targetPan = r.pan;
    KitSetSoundPan(r.pan, handle);
    if (r.startMs >= 1) {
        KitSetSoundPositionMs(handle, r.startMs);
        KitPlaySound(handle, 3, 0);
    } else {
        KitPlaySound(handle, 3, 1);
    }
    // The record keeps the row's own volume, before the master volume (as the
    // music's does): the restart after a test-play reload writes it back into
    // a kept row, and the master volume was applied once more on every reload.
    BgsChannelInfo[ch] = SoundInfo{SysString(SOUND_BGS, id, 0), volume, t.tempo, loopItem, r.pan};
}

int Game_SoundManager::BgsVoiceFor(int channel, int id) {
    const int loaded = HandleOf(SOUND_BGS, id);
    bool taken = false;
    for (const auto& [k, other] : bgsChannels)
        if (k != channel && loaded != 0 && (other.currentHandle == loaded || other.previousHandle == loaded)) taken = true;
    if (!taken) return loaded;
    const int voice = Own(KitDuplicateSound(loaded));
    if (voice == -1) return loaded;
    bgsChannelVoices.insert(voice);
    baseFrequency[voice] = baseFrequency[loaded];
    auto loop = loopStartSamples.find(loaded);
    if (loop != loopStartSamples.end()) loopStartSamples[voice] = loop->second;
    else loopStartSamples.erase(voice);
    return voice;
}

void Game_SoundManager::CutBgsFadeOuts() {
    for (auto& [channel, t] : bgsChannels) {
        if (t.previousHandle == 0 || t.previousHandle == t.currentHandle) continue;
        const int h = t.previousHandle;
        KitSetSoundVolume(0, h);
        t.previousHandle = 0;
        t.outRemaining = t.outTotal = -1;
        DeleteHandle(SOUND_BGS, h);
    }
}

void Game_SoundManager::PlaySe(const SoundPlayRequest& r) {
    const int id = r.id;
    if (id <= -1) {
        if (r.fadeFrames == 0) StopSe(r.channel);
        else seCopies.push_back(SoundEffectCopy{-1, r.fadeFrames, r.channel, r.pan});
        return;
    }
    const int master = MasterSe();
    if (master <= 0) return;
    LoadDbSound(SOUND_SE, id);
    const int loaded = HandleOf(SOUND_SE, id);
    const int handle = r.channel != 0 ? Own(KitDuplicateSound(loaded)) : loaded;
    seCopies.push_back(SoundEffectCopy{handle, r.fadeFrames, r.channel, r.pan});
    const int item1 = SysNumber(SOUND_SE, id, 1);
    const int v = item1 != 0 ? std::max(zm::ScalePercent(item1, master), 1) : master;
    KitSetSoundVolume(KitVolume(v, volumeFactor), handle);
    const int item2 = SysNumber(SOUND_SE, id, 2);
    if (item2 != 0) {
        auto it = baseFrequency.find(loaded);
        const int base = it == baseFrequency.end() ? 0 : it->second;
        KitSetSoundFrequency(Trunc(static_cast<double>(base) * item2 / 100), handle);
    } else {
        KitSetSoundFrequency(-1, handle);
    }
}

void Game_SoundManager::StopSe(int channel) {
    for (auto it = seCopies.begin(); it != seCopies.end();) {
        if (channel == -1 || it->channel == channel) {
            KitStopSound(it->handle);
            if (it->channel != 0) DeleteSound(it->handle);
            it = seCopies.erase(it);
        } else {
            ++it;
        }
    }
    if (channel == 0 || channel == -1) {
        const int count = DataCount(SOUND_SE);
        for (const auto& [id, h] : handleById[SOUND_SE])
            if (id >= 0 && id < count && h != 0) KitStopSound(h);
        // Effects kept aside belong to no row: stopped, they go (the list
        // was emptied and they stayed loaded until the title).
        std::vector<int32_t> displaced;
        displaced.swap(displacedFileSe);
        for (int h : displaced) {
            if (KitIsSoundPlaying(h) != 0) KitStopSound(h);
            LetGo(h);
        }
    }
}

void Game_SoundManager::UpdateFades() {
    TraceCall("Game_SoundManager::UpdateFades");
    Game_RunState& rs = RunState();
    volumeFactor = SoundVolumeFactor(GameDataVersion());
    if (++updates % 60 == 0) ReleaseIdleSounds();
    // Speech synthesised since the last frame starts now.
    PollSpeech();
    Game_MidiPlayer& midi = GetMidiPlayer();
    const int step = std::max(FrameMultiplier, 1);
    // BGM. The sound fading out follows the current sound's fade, or its own
    // course once that fade was started afresh under it (`outRemaining`).
    if (bgm.fadeRemaining != -1 || bgm.outRemaining != -1) {
        const int R = bgm.fadeRemaining;
        const int T = std::max(bgm.fadeTotal, 1);
        const int oR = bgm.OutLeft(), oT = bgm.OutLength();
        const bool current = CurrentBgmId != -1;
        const bool fading = R != -1;
        if (previousBgmIsMidi == 1) {
            if (!(current && bgmIsMidi) && oR != -1) {
                int level = Trunc((bgm.previousVolume - 110.0) * 1.27 - (oT - oR) * 127.0 / oT);
                midi.SetMasterVolume(AdjustMidiLevel(level));
                if (oR == 0) midi.Stop();
            }
        } else {
            if (current && bgm.previousHandle == bgm.currentHandle) bgm.previousHandle = 0;
            if (bgm.previousHandle != 0 && oR != -1) {
                KitSetSoundVolume(KitVolume(Trunc(static_cast<double>(oR) / oT * bgm.previousVolume), volumeFactor),
                                  bgm.previousHandle);
                if (!current && oR == 0) KitStopSound(bgm.previousHandle);
            }
        }
        if (current && fading) {
            if (bgmIsMidi) {
                if (R == 0 && (bgm.targetVolume == 0 || MasterBgm() == 0)) {
                    if (!rs.midiPaused) {
                        midi.Pause();
                        rs.midiPaused = 1;
                    }
                } else {
                    if (rs.midiPaused && bgm.targetVolume != 0) {
                        rs.midiPaused = 0;
                        midi.Restart();
                    }
                    const double v = bgm.startVolume == bgm.targetVolume
                                         ? bgm.targetVolume
                                         : static_cast<double>(T - R) / T * bgm.targetVolume + Share(R, bgm.startVolume, T);
                    midi.SetMasterVolume(AdjustMidiLevel(Trunc((v - 110) * 1.27)));
                }
            } else if (bgm.currentHandle != 0) {
                const int volume = FadeLevel(R, T, bgm.startVolume, bgm.targetVolume, false);
                KitSetSoundVolume(KitVolume(volume, volumeFactor), bgm.currentHandle);
                const int pan = FadeMix(R, T, bgm.startPan, bgm.targetPan, false);
                KitSetSoundPan(pan, bgm.currentHandle);
            }
            // The fade's end leaves the music at its target pan (with music
            // off too: the record is what a played sound would keep).
            if (R == 0 && CurrentBgmId >= 0) CurrentBgmInfo.pan = bgm.targetPan;
        }
        if (oR == 0 && bgm.previousHandle != 0) {
            const int faded = bgm.previousHandle;
            bgm.previousHandle = 0;
            DeleteHandle(SOUND_BGM, faded);
        }
        bgm.CountDown(step);
    }
    // BGS channels.
    for (auto& [ch, t] : bgsChannels) {
        if (t.fadeRemaining == -1 && t.outRemaining == -1) continue;
        const int R = t.fadeRemaining;
        const int T = std::max(t.fadeTotal, 1);
        const int oR = t.OutLeft(), oT = t.OutLength();
        const bool fading = R != -1;
        if (t.previousHandle == t.currentHandle) t.previousHandle = 0;
        if (t.previousHandle != 0 && oR != -1)
            KitSetSoundVolume(KitVolume(Trunc(t.previousVolume * (static_cast<double>(oR) / oT)), volumeFactor),
                              t.previousHandle);
        if (t.currentHandle != 0 && fading) {
            const int volume = FadeLevel(R, T, t.startVolume, t.targetVolume, true);
            const int pan = FadeMix(R, T, t.startPan, t.targetPan, true);
            KitSetSoundVolume(KitVolume(volume, volumeFactor), t.currentHandle);
            KitSetSoundPan(pan, t.currentHandle);
        }
        if (R == 0 && (t.currentHandle != 0 || !MusicEnabled())) {
            auto record = BgsChannelInfo.find(ch);
            if (record != BgsChannelInfo.end() && !record->second.name.empty()) record->second.pan = t.targetPan;
        }
        if (oR == 0) {
            const int h = t.previousHandle;
            t.previousHandle = 0;
            DeleteHandle(SOUND_BGS, h);
        }
        t.CountDown(step);
    }
    // Sound-effect copies: first the starts. A delayed stop stops its channel
    // (itself with it) and the pass goes on with the copies after it: an
    // effect of another channel due in the same frame still starts (the
    // pass used to end there, and the effect was then counted as started).
    for (size_t i = 0; i < seCopies.size();) {
        SoundEffectCopy& c = seCopies[i];
        if (c.handle != -1 && KitIsSoundPlaying(c.handle) <= 0) KitStopSound(c.handle);
        if (c.delayFrames == 0) {
            if (c.handle == -1) {
                const int channel = c.channel;
                // The copies before this one that the stop removes.
                const auto stopped = [channel](const SoundEffectCopy& e) { return channel == -1 || e.channel == channel; };
                const size_t before = static_cast<size_t>(
                    std::count_if(seCopies.begin(), seCopies.begin() + static_cast<std::ptrdiff_t>(i), stopped));
                StopSe(channel);
                i -= before;
                continue;
            }
            KitSetSoundNextPan(c.pan, c.handle);
            KitPlaySound(c.handle, 1, 1);
        }
        ++i;
    }
    // Then the ends and the countdowns.
    for (size_t i = 0; i < seCopies.size();) {
        SoundEffectCopy& c = seCopies[i];
        if (c.delayFrames < 0 && KitIsSoundPlaying(c.handle) <= 0) {
            const SoundEffectCopy done = c;
            if (done.channel != 0) {
                KitStopSound(done.handle);
                DeleteSound(done.handle);
            }
            seCopies.erase(seCopies.begin() + static_cast<std::ptrdiff_t>(i));
            DeleteHandle(SOUND_SE, done.handle);
            continue;
        }
        c.delayFrames = c.delayFrames > 0 ? std::max(c.delayFrames - step, 0) : -1;
        ++i;
    }
}

// ---- system-variable writes -------------------------------------------------------------------

void Game_SoundManager::SetBgmVolume(int volume, int masterVolume, bool immediate) {
    // The music's record follows its volume (95), as what the restart after
    // a test-play reload plays a file's music with.
    CurrentBgmInfo.volume = volume;
    const int old = bgm.targetVolume;
    bgm.targetVolume = zm::ScalePercent(volume, std::max(masterVolume, 0));
    // The volume it already has written again (a parallel event keeping
    // it) starts no fade: the integer steps of one would dip the level.
    if (bgm.fadeRemaining == -1 && bgm.targetVolume != old) {
        bgm.startVolume = old;
        // (A sound still fading out on its own course fades from its own level.)
        if (bgm.outRemaining == -1) bgm.previousVolume = old;
        bgm.fadeTotal = immediate ? 1 : 3;
        bgm.fadeRemaining = immediate ? 0 : 3;
    }
}

void Game_SoundManager::SetBgsVolume(int channel, int volume, int masterVolume, bool immediate) {
    auto it = bgsChannels.find(channel);
    if (it == bgsChannels.end()) return;
    SoundTrackState& t = it->second;
    BgsChannelInfo[channel].volume = volume;
    const int old = t.targetVolume;
    t.targetVolume = zm::ScalePercent(volume, std::max(masterVolume, 0));
    // The volume it already has written again (a parallel event keeping
    // it) starts no fade: the integer steps of one would dip the level.
    if (t.fadeRemaining == -1 && t.targetVolume != old) {
        t.startVolume = old;
        if (t.outRemaining == -1) t.previousVolume = old;
        t.fadeTotal = immediate ? 1 : 3;
        t.fadeRemaining = immediate ? 0 : 3;
    }
}

void Game_SoundManager::TakeRowVolume(int kind, int channel) {
    const bool music = kind == SOUND_BGM;
    int id = CurrentBgmId;
    if (!music) {
        auto listed = BgsChannelIds.find(channel);
        id = listed == BgsChannelIds.end() ? -1 : listed->second;
    }
    if (id < 0) return;
    const int volume = OrHundred(SysNumber(kind, id, 1));
    if (music) {
        KeepMusicVolume(volume);
        CurrentBgmInfo.volume = volume;
    } else {
        KeepBgsVolume(channel, volume);
        if (auto record = BgsChannelInfo.find(channel); record != BgsChannelInfo.end()) record->second.volume = volume;
    }
}

void Game_SoundManager::RestoreBgmVolume(int percent) {
    if (percent <= 0) return;
    if (CurrentBgmId < 0 || (bgm.currentHandle == 0 && !bgmIsMidi)) {
        // Nothing plays (the saved music's file is gone): 95 reads what the
        // game saved, not the 0 of an empty row; so does the record (music
        // off).
        KeepMusicVolume(percent);
        if (CurrentBgmId >= 0) CurrentBgmInfo.volume = percent;
        return;
    }
    bgm.targetVolume = zm::ScalePercent(percent, MasterBgm());
    KeepMusicVolume(percent);
    CurrentBgmInfo.volume = percent;
}

void Game_SoundManager::RestoreBgsVolume(int channel, int percent) {
    auto listed = BgsChannelIds.find(channel);
    if (percent <= 0 || listed == BgsChannelIds.end() || listed->second < 0) return;
    auto it = bgsChannels.find(channel);
    if (it == bgsChannels.end() || it->second.currentHandle == 0) {
        // Nothing plays (music off, or the saved sound's file is gone): 97
        // and the record keep what the game saved, not the row's volume.
        KeepBgsVolume(channel, percent);
        BgsChannelInfo[channel].volume = percent;
        return;
    }
    it->second.targetVolume = std::max(zm::ScalePercent(percent, MasterBgs()), 1);
    KeepBgsVolume(channel, percent);
    BgsChannelInfo[channel].volume = percent;
}

void Game_SoundManager::RestoreBgmTempo(int percent) {
    if (!MusicEnabled()) {
        // Nothing plays: the record of what the game asked for keeps the
        // saved tempo (96 reads it, the next save holds it).
        if (percent > 0 && CurrentBgmId >= 0 && !CurrentBgmInfo.name.empty()) CurrentBgmInfo.tempo = percent;
        return;
    }
    if (percent <= 0 || CurrentBgmId < 0 || (bgm.currentHandle == 0 && !bgmIsMidi) || percent == bgm.tempo) return;
    SetBgmTempo(percent);
}

void Game_SoundManager::RestoreBgsTempo(int channel, int percent) {
    auto listed = BgsChannelIds.find(channel);
    if (percent <= 0 || listed == BgsChannelIds.end() || listed->second < 0 || percent == BgsTempo(channel)) return;
    SetBgsTempo(channel, percent);
}

void Game_SoundManager::SetBgmPan(int pan) {
    bgm.startPan = bgm.targetPan = pan;
    CurrentBgmInfo.pan = pan;
    KitSetSoundPan(pan, bgm.currentHandle);
}

void Game_SoundManager::SetBgsPan(int channel, int pan) {
    // The record takes it also where nothing plays (music off): a save holds
    // what the game set.
    if (auto record = BgsChannelInfo.find(channel); record != BgsChannelInfo.end()) record->second.pan = pan;
    auto it = bgsChannels.find(channel);
    if (it == bgsChannels.end()) return;
    it->second.startPan = it->second.targetPan = pan;
    BgsChannelInfo[channel].pan = pan;
    KitSetSoundPan(pan, it->second.currentHandle);
}

void Game_SoundManager::SetBgmTempo(int percent) {
    bgm.tempo = percent;
    CurrentBgmInfo.tempo = percent;
    if (bgmIsMidi) {
        GetMidiPlayer().SetMasterTempo(static_cast<float>(percent * 0.01));
    } else if (bgm.currentHandle != 0) {
        KitSetSoundFrequency(Trunc(static_cast<double>(baseFrequency[bgm.currentHandle]) * percent / 100),
                             bgm.currentHandle);
    }
}

void Game_SoundManager::SetBgsTempo(int channel, int percent) {
    if (!MusicEnabled()) {
        // Nothing plays: the record of what the game asked for takes it, as
        // the tempo of the sound that would play (98 reads it).
        auto record = BgsChannelInfo.find(channel);
        if (record != BgsChannelInfo.end() && !record->second.name.empty()) record->second.tempo = percent;
        return;
    }
    auto it = bgsChannels.find(channel);
    if (it == bgsChannels.end() || it->second.currentHandle == 0) return;
    it->second.tempo = percent;
    BgsChannelInfo[channel].tempo = percent;
    const int h = it->second.currentHandle;
    KitSetSoundFrequency(Trunc(static_cast<double>(baseFrequency[h]) * percent / 100), h);
}
