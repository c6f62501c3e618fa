// Sound manager: tables, loading of database and file sounds, loop tags, the
// MIDI pre-registration and every way loaded sounds are released.
#include "media/sound_manager.h"

#include <algorithm>
#include <memory>

#include "base/errors.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/services.h"
#include "catalogue/catalogue.h"
#include "base/game_ini.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/system_vars.h"
#include "media/midi_player.h"
#include "media/sound_internal.h"
#include "platform/kit_file.h"
#include "platform/kit_handles.h"
#include "platform/kit_sound.h"

int32_t CurrentBgmId = -1;
std::map<int32_t, int32_t> BgsChannelIds;
SoundInfo CurrentBgmInfo;
std::map<int32_t, SoundInfo> BgsChannelInfo;
SoundNameCaches SoundNameCache;

namespace {

std::unique_ptr<Game_SoundManager> g_sound;

// Sound files above this size are refused as unreadable.
constexpr size_t kMaxSoundFileBytes = size_t{512} << 20;

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

namespace soundimpl {

bool MusicEnabled() { return SEandBGM == 2 || SEandBGM == 3; }
bool EffectsEnabled() { return SEandBGM == 1 || SEandBGM == 3; }

int SysNumber(int kind, int id, int item) {
    Game_Database& sys = SystemDatabase();
    const int type = kind + 1;
    if (id < 0 || id >= sys.DataCount(type)) return 0;
    return sys.ReadNumber(type, id, item);
}

std::string SysString(int kind, int id, int item) {
    Game_Database& sys = SystemDatabase();
    const int type = kind + 1;
    if (id < 0 || id >= sys.DataCount(type)) return {};
    return sys.ReadString(type, id, item);
}

bool LastFiveHaveMid(const std::string& name) {
    const std::string tail = name.size() > 5 ? name.substr(name.size() - 5) : name;
    return Contains(tail, ".mid") || Contains(tail, ".MID");
}

bool ReadSoundFile(const std::string& nameInGame, std::vector<uint8_t>* bytes) {
    return ReadGameFile(GameFolder() + nameInGame, *bytes, kMaxSoundFileBytes);
}

}  // namespace soundimpl

using namespace soundimpl;

double SoundVolumeFactor(int dataVersion) { return dataVersion > 210 ? 2.5 : 1.0; }

std::string SoundCacheKey(int kind, const std::string& name, int channel) {
    std::string key = "Data/" + name;
    if (kind == SOUND_BGS) key += "/ch" + std::to_string(channel);
    return key;
}

Game_SoundManager::Game_SoundManager() {
    bgsChannels[0] = SoundTrackState{};
    volumeFactor = 2.5;
}

Game_SoundManager::~Game_SoundManager() { KitDeleteAllSounds(); }

int Game_SoundManager::Own(int handle) {
    if (handle != -1 && handle != 0) ownedSounds.insert(handle);
    return handle;
}

void Game_SoundManager::DeleteSound(int handle) {
    if (handle == 0 || handle == -1) return;
    KitDeleteHandle(handle);
    ownedSounds.erase(handle);
    bgsChannelVoices.erase(handle);
    // The kit hands the number out again: nothing of this sound stays under it.
    baseFrequency.erase(handle);
    loopStartSamples.erase(handle);
    lastUse.erase(handle);
    // The kit hands the number out again: a stop of every effect must not
    // reach the sound that has it next.
    displacedFileSe.erase(std::remove(displacedFileSe.begin(), displacedFileSe.end(), handle), displacedFileSe.end());
}

bool Game_SoundManager::SoundHeld(int handle) const {
    if (handle == 0) return false;
    for (const auto& table : handleById)
        for (const auto& [id, held] : table)
            if (held == handle) return true;
    if (bgm.currentHandle == handle || bgm.previousHandle == handle) return true;
    for (const auto& [channel, t] : bgsChannels)
        if (t.currentHandle == handle || t.previousHandle == handle) return true;
    for (const SoundEffectCopy& c : seCopies)
        if (c.handle == handle) return true;
    return false;
}

void Game_SoundManager::LetGo(int handle) {
    if (handle == 0 || handle == -1 || !ownedSounds.count(handle) || SoundHeld(handle)) return;
    KitStopSound(handle);
    DeleteSound(handle);
    // A file's sound: the next time the file is named it is read again.
    for (auto* cache : {&SoundNameCache.music, &SoundNameCache.se})
        for (auto it = cache->begin(); it != cache->end();) it = it->second == handle ? cache->erase(it) : std::next(it);
}

int Game_SoundManager::RowStart(int kind) const {
    if (kind < 0 || kind > 2) return -11;
    return RunState().reservedSoundRows[kind];
}

int Game_SoundManager::DataCount(int kind) const { return SystemDatabase().DataCount(kind + 1); }

int Game_SoundManager::MidiFlag(int id) const {
    if (id < 0 || static_cast<size_t>(id) >= midiFlags.size()) return 0;
    return midiFlags[static_cast<size_t>(id)];
}

void Game_SoundManager::SetMidiFlag(int id, int value) {
    if (id < 0 || id >= kDbMaxDataPerType + 20) return;
    if (static_cast<size_t>(id) >= midiFlags.size()) midiFlags.resize(static_cast<size_t>(id) + 1, 0);
    midiFlags[static_cast<size_t>(id)] = value;
}

int Game_SoundManager::HandleOf(int kind, int id) const {
    if (kind < 0 || kind > 2) return 0;
    auto it = handleById[kind].find(id);
    return it == handleById[kind].end() ? 0 : it->second;
}

int Game_SoundManager::BgsChannelHandle(int channel) const {
    auto it = bgsChannels.find(channel);
    return it == bgsChannels.end() ? 0 : it->second.currentHandle;
}

int Game_SoundManager::BgmTempo() const {
    // With music off nothing plays: the tempo of what the game asked for.
    if (!MusicEnabled() && CurrentBgmId >= 0 && !CurrentBgmInfo.name.empty()) return CurrentBgmInfo.tempo;
    return bgm.tempo;
}

int Game_SoundManager::BgsTempo(int channel) const {
    if (!MusicEnabled()) {
        // With music off nothing plays: the tempo of what the game asked for.
        auto record = BgsChannelInfo.find(channel);
        if (record != BgsChannelInfo.end() && !record->second.name.empty()) return record->second.tempo;
    }
    auto it = bgsChannels.find(channel);
    return it == bgsChannels.end() ? 0 : it->second.tempo;
}

int Game_SoundManager::ResizeIdTables() {
    const int count = DataCount(SOUND_BGM);
    midiFlags.assign(static_cast<size_t>(std::max(count + 20, 0)), 0);
    volumeFactor = 2.5;
    return 1;
}

void Game_SoundManager::Reset() {
    ResizeIdTables();
    ReleaseLoadedSounds(true);
    bgm.previousHandle = bgm.currentHandle = 0;
    bgm.StartFade(-1);  // none
    bgm.targetVolume = bgm.tempo = 100;
    bgsChannels.clear();
    SoundTrackState zero;
    zero.targetVolume = 100;
    zero.tempo = 100;
    bgsChannels[0] = zero;
    midiListReady = 0;
    bgmIsMidi = 0;
    SoundNameCache.music.clear();
    SoundNameCache.se.clear();
    seCopies.clear();
    displacedFileSe.clear();
}

void Game_SoundManager::PreloadMidiList() {
    if (midiFlags.empty()) ResizeIdTables();
    const int end = RowStart(SOUND_BGM);
    for (int id = 0; id < end; ++id) {
        const std::string item0 = SysString(SOUND_BGM, id, 0);
        const std::string path = "Data/" + item0;
        if (!LastFiveHaveMid(path)) continue;
        IsPathTooLong(path);
        std::vector<uint8_t> bytes;
        if (!ReadSoundFile(path, &bytes)) {
            ShowErrorBox(true, Translate("MIDI読み込みエラー"),
                         TranslateFormat("[初期化]MIDIファイル Type%d-%d:%s が見つかりません\n", {1, id, item0}));
            SetMidiFlag(id, -1);
            continue;
        }
        if (MidiAvailable && GetMidiPlayer().AddListFromMemory(bytes.data(), bytes.size(), id + 1) == 1)
            ReportUnplayable(path, true, false);
        SetMidiFlag(id, 1);
    }
    midiListReady = 1;
}

bool Game_SoundManager::LoadDbSound(int kind, int id) {
    if (id == -1) return true;
    if (kind < 0 || kind > 2) return true;
    if ((kind == SOUND_BGM || kind == SOUND_BGS) && !MusicEnabled()) return true;
    if (kind == SOUND_SE && !EffectsEnabled()) return true;
    if (kind == SOUND_BGM && MidiFlag(id) == 1) return false;
    if (id >= RowStart(kind)) return true;
    if (id < 0) return false;
    if (kind == SOUND_SE) {
        KitSetSoundIgnoreLoopInfo(1);
        KitSetSoundDataType(0);
    } else {
        KitSetSoundIgnoreLoopInfo(0);
        KitSetSoundDataType(2);
    }
    if (HandleOf(kind, id) != 0) {
        lastUse[HandleOf(kind, id)] = updates;
        return true;
    }
    const std::string name = SysString(kind, id, 0);
    const std::string path = "Data/" + name;
    IsPathTooLong(path);
    std::vector<uint8_t> bytes;
    if (name.empty() || !ReadSoundFile(path, &bytes)) {
        if (name.empty())
            ShowErrorBox(true, Translate("音声ファイル読み込みエラー"),
                         TranslateFormat("ｼｽﾃﾑDBﾀｲﾌﾟ%d-%d のファイル名を読み込もうとしましたが空欄です。ファイル名を設定してください。",
                                         {kind + 1, id}),
                         EventLocationText());
        else
            ShowErrorBox(true, Translate("音声ファイル読み込みエラー"),
                         TranslateFormat("ｼｽﾃﾑDBﾀｲﾌﾟ%d-%d:%s が見つかりません", {kind + 1, id, path}),
                         EventLocationText());
        return false;
    }
    if (kind == SOUND_BGS && (Contains(name, ".mid") || Contains(name, ".MID"))) {
        ShowErrorBox(true, Translate("音声ファイル読み込みエラー  BGSにMIDIが設定されています"), name,
                     EventLocationText());
        return false;
    }
    if (kind == SOUND_SE && (Contains(name, ".mid") || Contains(name, ".MID"))) {
        ShowErrorBox(true, Translate("音声ファイル読み込みエラー　SEにMIDIが設定されています"), name,
                     EventLocationText());
        return false;
    }
    const int handle = Own(kind == SOUND_SE ? KitLoadSoundFromMemoryN(bytes.data(), bytes.size(), 3)
                                            : KitLoadSoundFromMemory(bytes.data(), bytes.size()));
    if (handle == -1) {
        ReportUnplayable(path, false, true);
        return false;
    }
    handleById[kind][id] = handle;
    baseFrequency[handle] = KitGetSoundFrequency(handle);
    lastUse[handle] = updates;
    if (kind != SOUND_SE) ReadLoopTags(handle);
    return true;
}

bool Game_SoundManager::LoadFile(int kind, int id, int channel, std::string name, bool* missing) {
    name = "Data/" + name;
    const bool music = kind == SOUND_BGM || kind == SOUND_BGS;
    // Whether the name is a MIDI music file is the caller's to know; the
    // music that plays is not touched here (a preload or release by file name
    // left the running fade to the other kind of music).
    const bool midi = kind == SOUND_BGM && LastFiveHaveMid(name);
    if (ProbeHardwareSoundBuffers() <= 0) return midi;
    if (music && LastFiveHaveMid(name)) {
        // A MIDI file is read again every time (no cache test).
        if (midi) SetMidiFlag(id, 1);
    } else {
        if (kind == SOUND_BGM) SetMidiFlag(id, 0);
        if (music) {
            std::string key = name;
            if (kind == SOUND_BGS) key += "/ch" + std::to_string(channel);
            if (SoundNameCache.music.count(key)) return midi;
        } else if (kind == SOUND_SE) {
            if (SoundNameCache.se.count(name)) return midi;
        }
    }
    if (Contains(name, ".png") || Contains(name, ".PNG") || Contains(name, ".jpg") || Contains(name, ".JPG"))
        ShowErrorBox(true, Translate("音声ファイル読み込みエラー　強制終了の可能性があります"),
                     TranslateFormat("ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」は画像ファイルの可能性があります", {name}),
                     EventLocationText());
    IsPathTooLong(name);
    std::vector<uint8_t> bytes;
    if (!ReadSoundFile(name, &bytes)) {
        if (missing) *missing = true;
        else
            ShowErrorBox(true, Translate("音声ファイル読み込みエラー"),
                         TranslateFormat("ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」が見つかりません\n", {name}), "");
        // The row holds no song now (not one registered there before).
        if (kind == SOUND_BGM && midi) GetMidiPlayer().DeleteListItem(id + 1);
        return midi;
    }
    if (music) {
        KitSetSoundIgnoreLoopInfo(0);
        KitSetSoundDataType(2);
        if (kind == SOUND_BGM && midi) {
            if (GetMidiPlayer().AddListFromMemory(bytes.data(), bytes.size(), id + 1) == 1) {
                ReportUnplayable(name, true, false);
                GetMidiPlayer().DeleteListItem(id + 1);
            }
            return midi;
        }
        if (kind == SOUND_BGM) GetMidiPlayer().DeleteListItem(id + 1);
        const int handle = Own(KitLoadSoundFromMemory(bytes.data(), bytes.size()));
        if (handle == -1) {
            ReportUnplayable(name, false, false);
            return midi;
        }
        const std::string key = kind == SOUND_BGS ? name + "/ch" + std::to_string(channel) : name;
        SoundNameCache.music[key] = handle;
        baseFrequency[handle] = KitGetSoundFrequency(handle);
        // A background sound takes the file's loop start as music does: the kit
        // ends its loop at the tagged end, so a loop from 0 would replay the intro.
        ReadLoopTags(handle);
    } else if (kind == SOUND_SE) {
        KitSetSoundIgnoreLoopInfo(1);
        KitSetSoundDataType(0);
        // Three play buffers, as for a database sound effect: quick repeats overlap.
        const int handle = Own(KitLoadSoundFromMemoryN(bytes.data(), bytes.size(), 3));
        if (handle == -1) {
            ReportUnplayable(name, false, false);
            return midi;
        }
        SoundNameCache.se[name] = handle;
        baseFrequency[handle] = KitGetSoundFrequency(handle);
    }
    return midi;
}

// The loop start the kit read from the file's tags when it loaded the sound
// (the same reading that sets where its loop ends).
void Game_SoundManager::ReadLoopTags(int handle) {
    const int start = KitGetSoundLoopStartTag(handle);
    // A handle number can come back for another sound: an entry of an
    // earlier sound under it must not give this one a loop start.
    if (start > 0) loopStartSamples[handle] = start;
    else loopStartSamples.erase(handle);
}

void Game_SoundManager::DeleteHandle(int kind, int handle) {
    if (handle == 0) return;
    if (kind == SOUND_BGS) {
        for (const auto& [ch, track] : bgsChannels)
            if (track.currentHandle == handle) return;
        // A channel's own voice of a row belongs to no row: it goes now.
        if (bgsChannelVoices.count(handle)) {
            KitStopSound(handle);
            DeleteSound(handle);
            baseFrequency.erase(handle);
            loopStartSamples.erase(handle);
            return;
        }
    } else if (kind == SOUND_SE) {
        for (const SoundEffectCopy& c : seCopies)
            if (c.handle == handle) return;
    }
    if (kind >= 0 && kind <= 2) {
        const int count = DataCount(kind);
        bool deleted = false;
        for (auto& [id, h] : handleById[kind]) {
            if (id < 0 || id >= count || h != handle) continue;
            // Every row holding the sound lets it go (several file rows can
            // hold the handle of one cached file), not the first one only.
            h = 0;
            if (deleted) continue;
            deleted = true;
            KitStopSound(handle);
            DeleteSound(handle);
        }
        // A sound no row holds (an effect whose row was taken while it
        // played or waited to start, a file's music or background sound
        // whose row a newer file took while it faded out) goes once nothing
        // else holds it either; it stayed loaded until the title.
        if (!deleted) LetGo(handle);
    }
    auto& cache = kind == SOUND_SE ? SoundNameCache.se : SoundNameCache.music;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second == handle) {
            cache.erase(it);
            break;
        }
    }
}

bool Game_SoundManager::ReleaseSound(int kind, int id) {
    if (id < 0 || kind < 0 || kind > 2) return false;
    const int handle = HandleOf(kind, id);
    if (handle == 0 || handle == bgm.currentHandle) return false;
    for (const auto& [ch, track] : bgsChannels)
        if (track.currentHandle == handle) return false;
    KitStopSound(handle);
    DeleteSound(handle);
    // Every row holding the sound lets it go (file rows can share one).
    for (auto& [row, held] : handleById[kind])
        if (held == handle) held = 0;
    if (id >= RowStart(kind)) {
        auto& cache = kind == SOUND_SE ? SoundNameCache.se : SoundNameCache.music;
        for (auto it = cache.begin(); it != cache.end();) it = it->second == handle ? cache.erase(it) : std::next(it);
    }
    return true;
}

bool Game_SoundManager::ReleaseLoadedSounds(bool all) {
    if (all) {
        // Every sound of the manager goes (database and file sounds, effect
        // copies, channel voices, displaced effects); sounds that other owners
        // hold (a movie picture's sound track, speech) are not the manager's.
        for (int h : ownedSounds) KitDeleteHandle(h);
        ownedSounds.clear();
        bgsChannelVoices.clear();
        displacedFileSe.clear();
        for (auto& table : handleById)
            for (auto& [id, handle] : table) handle = 0;
        baseFrequency.clear();
        loopStartSamples.clear();
        lastUse.clear();
        SoundNameCache.music.clear();
        SoundNameCache.se.clear();
        return true;
    }
    for (int kind = 0; kind < 3; ++kind) {
        const int count = DataCount(kind);
        auto& cache = kind == SOUND_SE ? SoundNameCache.se : SoundNameCache.music;
        for (auto& [id, handle] : handleById[kind]) {
            if (handle == 0 || id < 0 || id >= count) continue;
            if (KitIsSoundPlaying(handle) != 0) continue;
            const int current = handle;
            if (kind == SOUND_SE &&
                std::any_of(seCopies.begin(), seCopies.end(), [current](const SoundEffectCopy& c) { return c.handle == current; }))
                continue;
            const int h = handle;
            DeleteSound(h);
            // Every row holding the sound lets it go (file rows can share one).
            for (auto& [row, held] : handleById[kind])
                if (held == h) held = 0;
            for (auto it = cache.begin(); it != cache.end();) it = it->second == h ? cache.erase(it) : std::next(it);
        }
    }
    // Then every other sound of the manager that nothing holds or plays: a
    // sound held only by the file-name cache (its row taken by a newer
    // file) is not playing either, and no row would ever release it.
    std::vector<int> idle;
    for (int h : ownedSounds)
        if (!SoundHeld(h) && KitIsSoundPlaying(h) <= 0) idle.push_back(h);
    for (int h : idle) LetGo(h);
    return true;
}

void Game_SoundManager::ReleaseIdleSounds() {
    auto heldElsewhere = [&](int h) {
        if (bgm.currentHandle == h || bgm.previousHandle == h) return true;
        for (const auto& [channel, t] : bgsChannels)
            if (t.currentHandle == h || t.previousHandle == h) return true;
        return std::any_of(seCopies.begin(), seCopies.end(), [h](const SoundEffectCopy& c) { return c.handle == h; });
    };
    std::vector<int> idle;
    for (int kind = 0; kind < 3; ++kind) {
        // The kept rows' sounds stay: such a row is not loaded again by a play.
        const int start = RowStart(kind);
        for (const auto& [id, h] : handleById[kind]) {
            if (h == 0 || id < 0 || (start >= 0 && id >= start)) continue;
            auto used = lastUse.find(h);
            if (used == lastUse.end()) {
                lastUse[h] = updates;
                continue;
            }
            if (updates - used->second < kIdleSoundUpdates || heldElsewhere(h) || KitIsSoundPlaying(h) > 0) continue;
            idle.push_back(h);
        }
    }
    for (int h : idle) {
        KitStopSound(h);
        DeleteSound(h);
        for (auto& table : handleById)
            for (auto& [row, held] : table)
                if (held == h) held = 0;
        for (auto* cache : {&SoundNameCache.music, &SoundNameCache.se})
            for (auto it = cache->begin(); it != cache->end();) it = it->second == h ? cache->erase(it) : std::next(it);
    }
}

void Game_SoundManager::ForgetPlayingSounds() {
    Reset();
    // A new game's first music glides to its pan from the centre, as the
    // game's very first does, not from the pan of the music just stopped.
    ForgetMusicPan();
    CurrentBgmId = -1;
    BgsChannelIds.clear();
    BgsChannelIds[0] = -1;
    CurrentBgmInfo = SoundInfo{};
    BgsChannelInfo.clear();
    previousBgmIsMidi = 0;
    midiSongCurrent = 0;
    midiSong = 0;
}

// ---- the instance -----------------------------------------------------------------------

Game_SoundManager& SoundManager() {
    if (!g_sound) g_sound = std::make_unique<Game_SoundManager>();
    return *g_sound;
}

void ResetSoundManager() {
    g_sound.reset();
    KitDeleteAllSounds();
    CurrentBgmId = -1;
    BgsChannelIds.clear();
    BgsChannelIds[0] = -1;
    CurrentBgmInfo = SoundInfo{};
    BgsChannelInfo.clear();
    SoundNameCache.music.clear();
    SoundNameCache.se.clear();
    g_sound = std::make_unique<Game_SoundManager>();
    ResetMidiPlayer();

    SystemVarServices& sv = SysVarServices();
    sv.bgmTempo = [] { return SoundManager().BgmTempo(); };
    sv.bgsTempo = [](int ch) { return SoundManager().BgsTempo(ch); };
    sv.bgmPan = [](int pan) { SoundManager().SetBgmPan(pan); };
    sv.bgsPan = [](int ch, int pan) { SoundManager().SetBgsPan(ch, pan); };
    sv.bgmVolume = [](int volume, int master, bool immediate) {
        SoundManager().SetBgmVolume(volume, master, immediate);
    };
    sv.bgsVolume = [](int ch, int volume, int master, bool immediate) {
        SoundManager().SetBgsVolume(ch, volume, master, immediate);
    };
    sv.setBgmTempo = [](int percent) { SoundManager().SetBgmTempo(percent); };
    sv.setBgsTempo = [](int ch, int percent) { SoundManager().SetBgsTempo(ch, percent); };
}
