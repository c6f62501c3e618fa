// Sound manager: sounds played by file name, registered in the ten rows
// reserved at the end of their system-database type.
#include <algorithm>
#include <cmath>

#include "base/intmath.h"
#include "base/errors.h"
#include "base/format.h"
#include "catalogue/catalogue.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/game_state.h"
#include "media/midi_player.h"
#include "media/sound_internal.h"
#include "media/sound_manager.h"
#include "platform/kit_sound.h"

namespace {

// Leading decimal digits (0 when none), saturating.
int LeadingNumber(const std::string& s) {
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<int>(v);
}

}  // namespace

void Game_SoundManager::Retarget(SoundTrackState& t, bool backgroundSound, int target, int pan, int fadeCount) const {
    // The volume and the pan it has, or fades toward: nothing heard changes
    // (a fade under way runs on; none is started).
    if (target == t.targetVolume && pan == t.targetPan) return;
    if (t.fadeRemaining < 0 || target != t.targetVolume) {
        // A new fade, from where the sound is: the volume and the pan of the
        // last update (not the start pan of an earlier play). It is the
        // current sound's only: a sound fading out under a crossfade keeps
        // its own course (its start level and the frames it had left), where
        // the new fade raised it to the current sound's level and faded it
        // out again.
        if (t.fadeRemaining >= 0 && t.outRemaining < 0) {
            t.outRemaining = t.fadeRemaining;
            t.outTotal = t.fadeTotal;
        }
        t.startPan = PanReached(t, backgroundSound);
        t.startVolume = LevelReached(t, backgroundSound);
        t.fadeRemaining = t.fadeTotal = fadeCount;
    } else {
        // The fade toward this volume goes on; the new pan moves from the
        // pan aimed at.
        t.startPan = t.targetPan;
    }
    t.targetVolume = target;
    t.targetPan = pan;
}

void soundimpl::ReportUnplayable(const std::string& path, bool midi, bool withLocation) {
    ShowErrorBox(true, midi ? Translate("MIDI読み込みエラー") : Translate("音声ファイル読み込みエラー"),
                 TranslateFormat("ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」が音声ファイルとして認識できませんでした\n", {path}),
                 withLocation ? EventLocationText() : std::string());
}

int Game_SoundManager::PlayFile(int kind, int fadeFrames, int loopItem, int volume, int tempo, int startMs,
                                int pan, int channel, std::string name, bool* missing, bool toPlay) {
    if (missing) *missing = false;
    if (name == "INITIALIZE") {
        Play(SoundPlayRequest{0, -1, 0, 0, -1, 0});
        std::vector<int> channels;
        for (const auto& [k, t] : bgsChannels) channels.push_back(k);
        for (int k : channels) Play(SoundPlayRequest{1, -1, 0, 0, k, 0});
        // A MIDI song would end at the close of the one-frame fade that the
        // stop started; the reset cancels that fade, so the song ends here.
        GetMidiPlayer().Stop();
        previousBgmIsMidi = 0;
        Reset();
        return -10;
    }
    if (kind < 0 || kind > 2) return -1;
    Game_RunState& rs = RunState();
    rs.mapSoundValue = volume;
    // A type with fewer than ten data has no reserved rows to use.
    if (RowStart(kind) < 0) return -1;
    // The ring passes over the rows of sounds that play: a file named for a
    // sound on its own row would be taken for the sound already playing.
    int row = NextFileRow(kind);
    Game_Database& sys = SystemDatabase();
    if (row >= 0 && sys.DataCount(kind + 1) >= 0 && sys.DataCount(kind + 1) <= row) sys.SetDataCount(kind + 1, row + 1);
    name.erase(std::remove(name.begin(), name.end(), '\r'), name.end());
    if (name.empty()) return -1;
    const size_t firstBreak = name.find('\n');
    if (firstBreak == 0 || firstBreak == 1) return -1;
    std::string file = name.substr(0, firstBreak);
    if (firstBreak != std::string::npos) {
        // Lines 2..4: volume, tempo, loop item; the last one read takes the rest.
        std::vector<std::string> lines;
        size_t pos = firstBreak + 1;
        for (int k = 0; k < 3; ++k) {
            const size_t next = name.find('\n', pos);
            if (k == 2 || next == std::string::npos) {
                lines.push_back(name.substr(std::min(pos, name.size())));
                break;
            }
            lines.push_back(name.substr(pos, next - pos));
            pos = next + 1;
        }
        if (lines.size() > 0) volume = LeadingNumber(lines[0]);
        if (lines.size() > 1) tempo = LeadingNumber(lines[1]);
        if (lines.size() > 2) loopItem = LeadingNumber(lines[2]);
    }
    rs.mapSoundValue = volume;
    // Every kept row holds a sound that plays (ten background sounds named by
    // file at once, those fading out counted). The file the channel plays
    // needs no row; a file that is to replace the channel's own sound takes
    // that sound's row (the sound, fading out, is let go when its fade ends),
    // also when that sound already fades out after a stop (the new sound cuts
    // the fade, as it would with rows free; the same file starts again).
    bool ownRow = false;
    if (row < 0 && kind == SOUND_BGS) {
        auto it = bgsChannels.find(channel);
        const auto cached = SoundNameCache.music.find(SoundCacheKey(kind, file, channel));
        const bool plays = it != bgsChannels.end() && it->second.currentHandle != 0 &&
                           cached != SoundNameCache.music.end() && cached->second == it->second.currentHandle;
        if (!plays && toPlay) {
            row = ChannelFileRow(channel);
            ownRow = row >= 0;
        }
        if (plays && !toPlay) return -10;
        if (plays) row = -2;
    }
    if (row == -1) {
        // Any other file is refused; nothing was read, so the box says why.
        ShowErrorBox(true, Translate("音声ファイル登録エラー"),
                     TranslateFormat("ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」を登録できません。ファイル名で再生する音の10行がすべて再生中の音に使われています\n",
                                     {"Data/" + file}),
                     EventLocationText());
        return -1;
    }
    // Whether the file is a MIDI song; what plays (bgmIsMidi) is Play's to say.
    const bool midiFile = LoadFile(kind, row, channel, file, missing);
    const std::string key = SoundCacheKey(kind, file, channel);
    const auto& cache = kind == SOUND_SE ? SoundNameCache.se : SoundNameCache.music;
    auto found = cache.find(key);
    const int handle = found == cache.end() ? 0 : found->second;
    if (!midiFile && handle == 0) return -1;
    const int fadeCount = std::max(zm::ClampToInt(int64_t{fadeFrames} + 1), 1);
    if (kind == SOUND_BGM) {
        const bool same = midiFile ? midiSongCurrent && file == CurrentBgmInfo.name : handle == bgm.currentHandle;
        // Only named (a preload or a release): the music is left as it plays.
        if (same && !toPlay) return -10;
        // A MIDI file that could not be read, or that the synthesizer refused,
        // has no song to play: the music stops, as when audio fails to load
        // (the song before it played on while system string 33 named this one).
        if (!same && midiFile && MidiAvailable && !GetMidiPlayer().HasSong(row + 1)) return -1;
        if (same) {
            const int target = zm::ScalePercent(volume, LiveGameState().musicMasterVolume);
            // The volume and pan it has or fades toward change nothing (asked
            // for on every frame, a fade started afresh each time never got
            // past its start, and swung the pan from an earlier play's); a new
            // volume fades from the level and pan reached, also when the music
            // still fades in. A MIDI song has no pan to move.
            Retarget(bgm, false, target, midiFile ? bgm.targetPan : pan, fadeCount);
            bgm.tempo = tempo;
            if (midiFile) {
                GetMidiPlayer().SetMasterTempo(static_cast<float>(bgm.tempo * 0.01));
                if (startMs != 0) {
                    GetMidiPlayer().Stop();
                    GetMidiPlayer().Play(midiSong, startMs, 0);
                }
            } else {
                if (startMs != 0) KitSetSoundPositionMs(bgm.currentHandle, startMs);
                KitSetSoundFrequency(zm::ClampToInt(static_cast<double>(baseFrequency[bgm.currentHandle]) * bgm.tempo / 100),
                                     bgm.currentHandle);
            }
            CurrentBgmInfo.volume = volume;
            CurrentBgmInfo.tempo = tempo;
            CurrentBgmInfo.pan = pan;
            soundimpl::KeepMusicVolume(volume);
            return -10;
        }
    } else if (kind == SOUND_BGS) {
        auto it = bgsChannels.find(channel);
        if (it != bgsChannels.end() && it->second.currentHandle == handle && handle != 0) {
            if (!toPlay) return -10;
            SoundTrackState& t = it->second;
            const int target = zm::ScalePercent(volume, LiveGameState().bgsMasterVolume);
            // As for the music: a fade toward the same volume goes on.
            Retarget(t, true, target, pan, fadeCount);
            t.tempo = tempo;
            if (startMs != 0) KitSetSoundPositionMs(t.currentHandle, startMs);
            KitSetSoundFrequency(zm::ClampToInt(static_cast<double>(baseFrequency[t.currentHandle]) * t.tempo / 100),
                                 t.currentHandle);
            SoundInfo& info = BgsChannelInfo[channel];
            info.volume = volume;
            info.tempo = tempo;
            info.pan = pan;
            soundimpl::KeepBgsVolume(channel, volume);
            return -10;
        }
    }
    if (row < 0) return -1;
    RegisterFileRow(kind, row, handle, file, volume, tempo, loopItem, !ownRow);
    // The channel's own row now holds the new file: the channel no longer
    // counts as playing that row, so the play that follows starts the new
    // file (and fades the old one out) instead of taking it for the same.
    if (ownRow && BgsChannelIds.count(channel) && BgsChannelIds[channel] == row) BgsChannelIds[channel] = -100;
    return row;
}

int Game_SoundManager::ChannelFileRow(int channel) const {
    const int start = RowStart(SOUND_BGS);
    if (start < 0) return -1;
    auto listed = BgsChannelIds.find(channel);
    int row = -1;
    if (listed != BgsChannelIds.end() && listed->second >= start && listed->second < start + 10) {
        row = listed->second;
    } else if (auto track = bgsChannels.find(channel); track != bgsChannels.end() && track->second.previousHandle != 0) {
        // Stopped (or moved to a database row) with a fade: the sound that
        // fades out still holds its row, and the next sound on the channel
        // cuts that fade anyway, so the row is free for it.
        for (int r = start; r < start + 10 && row < 0; ++r)
            if (HandleOf(SOUND_BGS, r) == track->second.previousHandle) row = r;
    }
    if (row < 0) return -1;
    // A row that another channel names too, or whose sound another channel
    // plays or fades out, stays where it is.
    const int held = HandleOf(SOUND_BGS, row);
    for (const auto& [k, id] : BgsChannelIds)
        if (k != channel && id == row) return -1;
    for (const auto& [k, t] : bgsChannels)
        if (k != channel && held != 0 && (t.currentHandle == held || t.previousHandle == held)) return -1;
    return row;
}

bool Game_SoundManager::FileRowHeld(int kind, int row) const {
    const int held = HandleOf(kind, row);
    if (kind == SOUND_BGM) {
        if (row == CurrentBgmId) return true;
        if (held != 0 && (held == bgm.currentHandle || held == bgm.previousHandle)) return true;
        // A MIDI song sounds under its row's song number, also while it fades out.
        return midiSong == row + 1 && (midiSongCurrent || (previousBgmIsMidi && bgm.fadeRemaining != -1));
    }
    if (kind == SOUND_BGS) {
        for (const auto& [channel, id] : BgsChannelIds)
            if (id == row) return true;
        if (held != 0)
            for (const auto& [channel, t] : bgsChannels)
                if (held == t.currentHandle || held == t.previousHandle) return true;
    }
    return false;
}

int Game_SoundManager::NextFileRow(int kind) const {
    const int start = RowStart(kind);
    if (start < 0) return -1;
    const int cursor = ((RunState().fileSoundCounts[kind] % 10) + 10) % 10;
    for (int k = 0; k < 10; ++k) {
        const int row = start + (cursor + k) % 10;
        if (!FileRowHeld(kind, row)) return row;
    }
    return -1;
}

void Game_SoundManager::RegisterFileRow(int kind, int row, int handle, const std::string& file, int volume, int tempo,
                                        int loopItem, bool emptyRowBefore) {
    Game_Database& sys = SystemDatabase();
    const int start = RowStart(kind);
    const int previous = HandleOf(kind, row);
    handleById[kind][row] = handle;
    if (previous != 0 && previous != handle && ownedSounds.count(previous)) {
        const bool inUse = std::any_of(seCopies.begin(), seCopies.end(),
                                       [previous](const SoundEffectCopy& c) { return c.handle == previous; });
        if (kind == SOUND_SE && (KitIsSoundPlaying(previous) > 0 || inUse)) {
            // An effect that still plays, or waits to start, is kept aside:
            // a stop of every effect still reaches it, and it goes when it ends.
            if (std::find(displacedFileSe.begin(), displacedFileSe.end(), previous) == displacedFileSe.end())
                displacedFileSe.push_back(previous);
        } else {
            // The row was the file's last hold (no other row, track or copy
            // has it): it goes, instead of staying in the file-name cache,
            // where nothing released it until the title.
            LetGo(previous);
        }
    }
    sys.WriteString(kind + 1, row, 0, file);
    sys.WriteNumber(kind + 1, row, 1, volume);
    sys.WriteNumber(kind + 1, row, 2, tempo);
    sys.WriteNumber(kind + 1, row, 3, loopItem);
    const int index = row - start;
    const int before = start + (index + 9) % 10;
    if (emptyRowBefore && before >= 0 && before < sys.DataCount(kind + 1)) sys.WriteString(kind + 1, before, 0, "");
    RunState().fileSoundCounts[kind] = (index + 1) % 10;
}

int Game_SoundManager::RegisterRestoredFileSound(int kind, int channel, const SoundInfo& sound) {
    if (kind != SOUND_BGM && kind != SOUND_BGS) return -1;
    const int row = NextFileRow(kind);
    if (row < 0) return -1;
    LoadFile(kind, row, channel, sound.name);
    const auto found = SoundNameCache.music.find(SoundCacheKey(kind, sound.name, channel));
    // Each restored sound keeps its name in its row (several channels are
    // registered one after the other).
    RegisterFileRow(kind, row, found == SoundNameCache.music.end() ? 0 : found->second, sound.name, sound.volume,
                    sound.tempo, sound.loopItem, false);
    return row;
}
