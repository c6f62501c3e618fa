// The MIDI binding over FluidSynth, rendered inside the platform mixer, and
// our own reader of a standard MIDI file's tempo map.
#include "media/midi_player.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "base/format.h"
#include "catalogue/catalogue.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"

#ifdef HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

int32_t MidiAvailable = 0;

namespace {

constexpr int kMissing = 15;
constexpr size_t kMaxSongBytes = size_t{16} << 20;
constexpr size_t kMaxTempos = 100000;
// Songs loop by starting a new pass when the synthesizer's player has passed
// the song's last tick (it never loops on its own: a song it reads as empty
// would loop forever inside one block). The check runs after every block of this many frames
// (the synthesizer's own block), and a pass that lasted less than
// kMinPassFrames ends the song instead of starting again.
constexpr int kRenderBlock = 64;
constexpr int64_t kMinPassFrames = kKitMixRate / 10;

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool FileExists(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FindSoundFont() {
    if (const char* env = std::getenv("ZELK_SOUNDFONT"); env && FileExists(env)) return env;
    static const char* const kPaths[] = {
        "/usr/share/sounds/sf2/default-GM.sf2",  "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",    "/usr/share/soundfonts/default.sf2",
        "/usr/share/soundfonts/FluidR3_GM.sf2",  "/usr/share/sounds/sf3/default-GM.sf3",
    };
    for (const char* p : kPaths)
        if (FileExists(p)) return p;
    return {};
}

struct Song {
    std::vector<uint8_t> bytes;
    SmfTiming timing;
};

struct MidiState {
    std::mutex mutex;  // taken by the mixing thread while it renders
    std::map<int, Song> songs;
    std::string soundFont;
    bool ready = false;       // a soundfont was found, and it has not failed to load
    // The synthesizer and its soundfont are made when MIDI first plays, on the
    // calling thread; until then `synth` is null and nothing renders, and a
    // game without MIDI never pays for them. A load that fails is said once
    // and not tried again.
    bool fontTried = false;
    bool fontFailureReported = false;
    int current = 0;          // song playing (0 none)
    int64_t passFrames = 0;   // frames rendered since the current pass began
    bool passFromTop = true;  // the pass began at the song's start (not a play from a position)
    bool paused = false;
    int key = 0;
    double tempo = 1.0;
    float gain = 0.0f;        // from the master volume
    std::vector<float> left, right;
#ifdef HAVE_FLUIDSYNTH
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
#endif
    ~MidiState();
};

std::unique_ptr<MidiState> g_midi;
std::unique_ptr<Game_MidiPlayer> g_player;

#ifdef HAVE_FLUIDSYNTH
void DeletePlayerLocked(MidiState& m) {
    if (m.player) {
        fluid_player_stop(m.player);
        delete_fluid_player(m.player);
        m.player = nullptr;
    }
    if (m.synth) fluid_synth_all_sounds_off(m.synth, -1);
    m.current = 0;
}

int Transpose(void* data, fluid_midi_event_t* event);

// A player for one pass of the current song from its start (true), or none.
bool StartPassLocked(MidiState& m) {
    auto it = m.songs.find(m.current);
    if (it == m.songs.end()) return false;
    if (m.player) {
        fluid_player_stop(m.player);
        delete_fluid_player(m.player);
    }
    m.player = new_fluid_player(m.synth);
    if (!m.player) return false;
    fluid_player_set_playback_callback(m.player, Transpose, &m);
    if (fluid_player_add_mem(m.player, it->second.bytes.data(), it->second.bytes.size()) != FLUID_OK) return false;
    fluid_player_set_loop(m.player, 1);
    fluid_player_set_tempo(m.player, FLUID_PLAYER_TEMPO_INTERNAL, m.tempo);
    fluid_player_play(m.player);
    m.passFrames = 0;
    m.passFromTop = true;
    return true;
}

int Transpose(void* data, fluid_midi_event_t* event) {
    auto* m = static_cast<MidiState*>(data);
    const int type = fluid_midi_event_get_type(event);
    if ((type == 0x80 || type == 0x90 || type == 0xA0) && fluid_midi_event_get_channel(event) != 9 && m->key != 0)
        fluid_midi_event_set_key(event, std::clamp(fluid_midi_event_get_key(event) + m->key, 0, 127));
    return fluid_synth_handle_midi_event(m->synth, event);
}

bool PassEnded(fluid_player_t* player) {
    if (fluid_player_get_status(player) == FLUID_PLAYER_DONE) return true;
    const int total = fluid_player_get_total_ticks(player);
    return total > 0 && fluid_player_get_current_tick(player) >= total;
}

void Render(float* out, int frames, void* user) {
    auto* m = static_cast<MidiState*>(user);
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!m->synth || m->paused || m->current == 0) return;
    if (static_cast<int>(m->left.size()) < frames) return;
    for (int done = 0; done < frames;) {
        const int n = std::min(kRenderBlock, frames - done);
        fluid_synth_write_float(m->synth, n, m->left.data() + done, 0, 1, m->right.data() + done, 0, 1);
        done += n;
        m->passFrames += n;
        // The song has ended when the player has passed its last tick (its own
        // reading of the file) or says it is done. A new player reads its song
        // only when the synthesizer next runs it, which can be some blocks
        // later; until then it counts no ticks at all, which is not an end.
        if (m->player && PassEnded(m->player)) {
            // The song's end: the next pass, unless the song is too short to loop.
            if ((m->passFromTop && m->passFrames < kMinPassFrames) || !StartPassLocked(*m)) {
                if (m->player) delete_fluid_player(m->player);
                m->player = nullptr;
            }
        }
        if (!m->player) {
            // Release tails of the last pass still sound; nothing starts again.
            if (done < frames)
                fluid_synth_write_float(m->synth, frames - done, m->left.data() + done, 0, 1, m->right.data() + done, 0, 1);
            break;
        }
    }
    const float g = m->gain;
    for (int i = 0; i < frames; ++i) {
        out[2 * i] += m->left[static_cast<size_t>(i)] * g;
        out[2 * i + 1] += m->right[static_cast<size_t>(i)] * g;
    }
}

void SilentLog(int, const char*, void*) {}

// A soundfont loader under the synthesizer (the DLS one, libinstpatch) reports
// through GLib's log, which prints lines such as "** (process:N): CRITICAL **:
// ..." on standard error for a damaged file; the player says itself that the
// soundfont did not load. GLib's default log handler is replaced when the
// synthesizer's library brought GLib in (looked up, not linked: nothing else
// of the player uses it).
void SilentGlibLog(const char*, int, const char*, void*) {}
void SilenceGlibLog() {
    using LogFunc = void (*)(const char*, int, const char*, void*);
    using SetDefaultHandler = LogFunc (*)(LogFunc, void*);
    if (auto set = reinterpret_cast<SetDefaultHandler>(dlsym(RTLD_DEFAULT, "g_log_set_default_handler")))
        set(SilentGlibLog, nullptr);
}
#endif

MidiState::~MidiState() {
#ifdef HAVE_FLUIDSYNTH
    KitSetMixSource(nullptr, nullptr);
    if (player) delete_fluid_player(player);
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
#endif
}

MidiState* Midi() { return g_midi && g_midi->ready ? g_midi.get() : nullptr; }

// A soundfont that was found but does not load is said once, in one box that
// names the file and the reason. From then on MIDI is as without a soundfont:
// every wrapper returns 15 or does nothing, and the songs already registered
// are let go.
void ReportFontFailure(MidiState& m, const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.ready = false;
        m.songs.clear();
        m.current = 0;
    }
    MidiAvailable = 0;
    if (m.fontFailureReported) return;
    m.fontFailureReported = true;
    KitShowMessageBox("MIDI", TranslateFormat("MIDI音源ファイル %s を読み込めませんでした（%s）。MIDIの曲は再生されません。\r\nMIDI再生なしでゲームを続けます。",
                                              {m.soundFont, why}));
}

#ifdef HAVE_FLUIDSYNTH
// Address space the synthesizer takes for a soundfont file: its samples as
// they are in memory (compressed SF3 samples unpack to about ten times their
// size) and the synthesizer's own tables and voices.
uint64_t SoundFontNeed(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return 0;
    const bool compressed = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".sf3") == 0 ||
                                                 path.compare(path.size() - 4, 4, ".SF3") == 0);
    return static_cast<uint64_t>(st.st_size) * (compressed ? 12 : 2) + (uint64_t{48} << 20);
}

// Whether `bytes` of address space can still be had (under the process's
// limit and what the system grants). The synthesizer's loader does not
// survive every failed allocation, so a load that would run short is not started.
bool AddressSpaceFor(uint64_t bytes) {
    if (bytes == 0 || bytes > (uint64_t{1} << 46)) return false;
    void* p = mmap(nullptr, static_cast<size_t>(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, static_cast<size_t>(bytes));
    return true;
}

// The synthesizer loads a soundfont's samples on a team of threads when its
// library was built with OpenMP; that runtime ends the whole process from a
// worker when it cannot start one. The team is held to the calling thread.
void LoadOnThisThreadOnly() {
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

// A synthesizer with the soundfont loaded, or null with the reason.
fluid_synth_t* MakeSynthesizer(MidiState& m, std::string* why) {
    // It was there at start-up; it may have gone since.
    if (!FileExists(m.soundFont)) {
        *why = Translate("ファイルがもうありません");
        return nullptr;
    }
    if (!AddressSpaceFor(SoundFontNeed(m.soundFont))) {
        *why = Translate("読み込むためのメモリが足りません");
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.left.resize(8192);
        m.right.resize(8192);
    } catch (const std::bad_alloc&) {
        *why = Translate("読み込むためのメモリが足りません");
        return nullptr;
    }
    if (!m.settings) m.settings = new_fluid_settings();
    if (!m.settings) {
        *why = Translate("シンセサイザーのためのメモリが足りません");
        return nullptr;
    }
    fluid_settings_setnum(m.settings, "synth.sample-rate", kKitMixRate);
    fluid_settings_setstr(m.settings, "player.timing-source", "sample");
    fluid_settings_setint(m.settings, "synth.lock-memory", 0);
    fluid_settings_setint(m.settings, "synth.cpu-cores", 1);
    fluid_settings_setnum(m.settings, "synth.gain", 0.5);
    fluid_synth_t* fresh = new_fluid_synth(m.settings);
    if (!fresh) {
        *why = Translate("シンセサイザーを作れませんでした");
        return nullptr;
    }
    LoadOnThisThreadOnly();
    if (fluid_synth_sfload(fresh, m.soundFont.c_str(), 1) == FLUID_FAILED) {
        delete_fluid_synth(fresh);
        *why = Translate("ファイルが壊れているか、音源ファイルではありません");
        return nullptr;
    }
    return fresh;
}
#endif

// Makes the synthesizer with its soundfont the first time MIDI plays (at once
// after that); false when it could not be loaded.
bool FontReady(MidiState& m) {
#ifdef HAVE_FLUIDSYNTH
    if (m.synth) return true;
    if (m.fontTried) return false;
    m.fontTried = true;
    std::string why;
    fluid_synth_t* fresh = MakeSynthesizer(m, &why);
    if (!fresh) {
        ReportFontFailure(m, why);
        return false;
    }
    std::lock_guard<std::mutex> lock(m.mutex);
    m.synth = fresh;
    return true;
#else
    (void)m;
    return false;
#endif
}

}  // namespace

// ---- tempo map ---------------------------------------------------------------------------------

int64_t SmfTiming::MsAtTick(int64_t tick) const {
    if (division <= 0 || tick <= 0) return 0;
    double us = 0;
    int64_t lastTick = 0;
    int32_t tempo = 500000;
    for (const auto& [t, value] : tempos) {
        if (t >= tick) break;
        us += static_cast<double>(t - lastTick) * tempo / division;
        lastTick = t;
        tempo = value;
    }
    us += static_cast<double>(tick - lastTick) * tempo / division;
    return static_cast<int64_t>(std::min(us / 1000.0, 9.0e15));
}

int64_t SmfTiming::TickAtMs(int64_t ms) const {
    if (division <= 0 || ms <= 0) return 0;
    const double target = ms * 1000.0;
    double us = 0;
    int64_t lastTick = 0;
    int32_t tempo = 500000;
    for (const auto& [t, value] : tempos) {
        const double segment = static_cast<double>(t - lastTick) * tempo / division;
        if (us + segment >= target) break;
        us += segment;
        lastTick = t;
        tempo = value;
    }
    return lastTick + static_cast<int64_t>((target - us) * division / std::max(tempo, 1));
}

SmfTiming ReadSmfTiming(const uint8_t* data, size_t size) {
    SmfTiming out;
    if (!data || size < 14 || std::memcmp(data, "MThd", 4) != 0) return out;
    const uint32_t headerLen = Be32(data + 4);
    if (headerLen < 6 || headerLen > size - 8) return out;
    const int tracks = Be16(data + 10);
    const uint16_t division = Be16(data + 12);
    if (division & 0x8000) {
        const int fps = -static_cast<int8_t>(division >> 8);
        const int perFrame = division & 0xFF;
        if (fps <= 0 || perFrame <= 0) return out;
        // SMPTE time: one "quarter" of 1,000,000 µs holds fps × ticks per frame.
        out.division = fps * perFrame;
        out.tempos.emplace_back(0, 1000000);
    } else {
        if (division == 0) return out;
        out.division = division;
    }
    size_t pos = 8 + headerLen;
    int seen = 0;
    while (seen < tracks && pos + 8 <= size) {
        const uint32_t len = Be32(data + pos + 4);
        const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        if (len > size - pos - 8) return out;
        const uint8_t* p = data + pos + 8;
        const uint8_t* end = p + len;
        pos += 8 + static_cast<size_t>(len);
        if (!isTrack) continue;
        ++seen;
        int64_t tick = 0;
        uint8_t running = 0;
        auto vlq = [&](uint32_t* v) {
            *v = 0;
            for (int i = 0; i < 4; ++i) {
                if (p >= end) return false;
                const uint8_t b = *p++;
                *v = (*v << 7) | (b & 0x7F);
                if (!(b & 0x80)) return true;
            }
            return false;
        };
        while (p < end) {
            uint32_t delta = 0;
            if (!vlq(&delta)) return out;
            tick += delta;
            if (p >= end) return out;
            uint8_t status = *p;
            if (status & 0x80) {
                ++p;
            } else {
                if (!running) return out;
                status = running;
            }
            if (status == 0xFF) {
                if (p >= end) return out;
                const uint8_t type = *p++;
                uint32_t metaLen = 0;
                if (!vlq(&metaLen) || metaLen > static_cast<size_t>(end - p)) return out;
                if (type == 0x51 && metaLen == 3 && out.tempos.size() < kMaxTempos && !(division & 0x8000)) {
                    const int32_t us = std::max<int32_t>((p[0] << 16) | (p[1] << 8) | p[2], 1);
                    out.tempos.emplace_back(tick, us);
                }
                p += metaLen;
                if (type == 0x2F) break;
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t sysLen = 0;
                if (!vlq(&sysLen) || sysLen > static_cast<size_t>(end - p)) return out;
                p += sysLen;
            } else if (status >= 0xF0) {
                return out;
            } else {
                running = status;
                const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (end - p < dataBytes) return out;
                p += dataBytes;
            }
        }
        out.lengthTicks = std::max(out.lengthTicks, tick);
    }
    if (seen == 0) return out;
    out.playable = seen == tracks && !(division & 0x8000) && out.lengthTicks > 0;
    std::stable_sort(out.tempos.begin(), out.tempos.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.lengthMs = std::min<int64_t>(out.MsAtTick(out.lengthTicks), INT32_MAX);
    out.ok = true;
    return out;
}

// ---- binding ------------------------------------------------------------------------------------

Game_MidiPlayer& GetMidiPlayer() {
    if (!g_player) g_player = std::make_unique<Game_MidiPlayer>();
    return *g_player;
}

std::string MidiSoundFontPath() { return g_midi ? g_midi->soundFont : std::string(); }

bool LoadMidiSoundFont() { return g_midi && g_midi->ready && FontReady(*g_midi); }

int LoadMidiLibrary() {
    // Once made, the state answers for good: a soundfont that failed to load
    // is not looked for again.
    if (g_midi) return Midi() ? 0 : 1;
#ifdef HAVE_FLUIDSYNTH
    auto m = std::make_unique<MidiState>();
    m->soundFont = FindSoundFont();
    if (m->soundFont.empty()) return 1;
    fluid_set_log_function(FLUID_PANIC, SilentLog, nullptr);
    fluid_set_log_function(FLUID_ERR, SilentLog, nullptr);
    fluid_set_log_function(FLUID_WARN, SilentLog, nullptr);
    fluid_set_log_function(FLUID_INFO, SilentLog, nullptr);
    fluid_set_log_function(FLUID_DBG, SilentLog, nullptr);
    SilenceGlibLog();
    m->ready = true;
    g_midi = std::move(m);
    KitSetMixSource(Render, g_midi.get());
    return 0;
#else
    return 1;
#endif
}

void ResetMidiPlayer() {
    if (MidiState* m = Midi()) {
        std::lock_guard<std::mutex> lock(m->mutex);
#ifdef HAVE_FLUIDSYNTH
        DeletePlayerLocked(*m);
#endif
        m->songs.clear();
        m->paused = false;
    }
}

int Game_MidiPlayer::OpenDevice(int) {
    MidiState* m = Midi();
    if (!m) return kMissing;
    // The device is the mixer; the mix source is installed again in case the
    // mixer started after the synthesizer.
    KitSetMixSource(
#ifdef HAVE_FLUIDSYNTH
        Render,
#else
        nullptr,
#endif
        m);
    return 0;
}

int Game_MidiPlayer::Play(int song, int startMs, int key) {
    MidiState* m = Midi();
    if (!m) return kMissing;
#ifdef HAVE_FLUIDSYNTH
    if (!FontReady(*m)) return 1;
    std::lock_guard<std::mutex> lock(m->mutex);
    auto it = m->songs.find(song);
    if (it == m->songs.end()) return 1;
    DeletePlayerLocked(*m);
    fluid_synth_system_reset(m->synth);
    m->key = key;
    m->current = song;
    if (!StartPassLocked(*m)) {
        DeletePlayerLocked(*m);
        return 1;
    }
    if (startMs > 0) {
        const int64_t tick = it->second.timing.TickAtMs(startMs);
        fluid_player_seek(m->player, static_cast<int>(std::min<int64_t>(tick, INT32_MAX)));
        m->passFromTop = false;
    }
    m->paused = false;
    return 0;
#else
    (void)song, (void)startMs, (void)key;
    return kMissing;
#endif
}

void Game_MidiPlayer::Stop() {
    MidiState* m = Midi();
    if (!m) return;
    std::lock_guard<std::mutex> lock(m->mutex);
#ifdef HAVE_FLUIDSYNTH
    DeletePlayerLocked(*m);
#endif
}

// A pause holds the synthesizer where it is (nothing renders, the song's
// clock stands still): held notes sound on after Restart.
void Game_MidiPlayer::Pause() {
    if (MidiState* m = Midi()) {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->paused = true;
    }
}

void Game_MidiPlayer::Restart() {
    if (MidiState* m = Midi()) {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->paused = false;
    }
}

void Game_MidiPlayer::SetMasterTempo(float rate) {
    MidiState* m = Midi();
    if (!m) return;
    std::lock_guard<std::mutex> lock(m->mutex);
    m->tempo = std::clamp(static_cast<double>(rate), 0.001, 1000.0);
#ifdef HAVE_FLUIDSYNTH
    if (m->player) fluid_player_set_tempo(m->player, FLUID_PLAYER_TEMPO_INTERNAL, m->tempo);
#endif
}

void Game_MidiPlayer::SetMasterVolume(int level) {
    MidiState* m = Midi();
    if (!m) return;
    std::lock_guard<std::mutex> lock(m->mutex);
    // Levels are half decibels below full volume; -127 and below are silent.
    m->gain = level <= -127 ? 0.0f : static_cast<float>(std::pow(10.0, std::min(level, 0) / 40.0));
}

void Game_MidiPlayer::GetPlayerStatus(int32_t record[5]) {
    MidiState* m = Midi();
    if (!m) return;
    std::lock_guard<std::mutex> lock(m->mutex);
    record[2] = 0;
#ifdef HAVE_FLUIDSYNTH
    auto it = m->songs.find(m->current);
    if (m->player && it != m->songs.end()) {
        const SmfTiming& t = it->second.timing;
        int64_t tick = fluid_player_get_current_tick(m->player);
        if (t.lengthTicks > 0) tick %= t.lengthTicks + 1;
        record[2] = static_cast<int32_t>(std::min<int64_t>(t.MsAtTick(tick), INT32_MAX));
    }
#endif
}

int Game_MidiPlayer::AddListFromMemory(const void* bytes, size_t size, int song) {
    MidiState* m = Midi();
    if (!m) return kMissing;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (!p || size == 0 || size > kMaxSongBytes) return 1;
    SmfTiming timing = ReadSmfTiming(p, size);
    if (!timing.ok || !timing.playable) return 1;
    std::lock_guard<std::mutex> lock(m->mutex);
    if (song == m->current) {
#ifdef HAVE_FLUIDSYNTH
        DeletePlayerLocked(*m);
#endif
    }
    Song& s = m->songs[song];
    s.bytes.assign(p, p + size);
    s.timing = std::move(timing);
    return 0;
}

bool Game_MidiPlayer::HasSong(int song) {
    MidiState* m = Midi();
    if (!m) return false;
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->songs.count(song) != 0;
}

void Game_MidiPlayer::DeleteListItem(int song) {
    MidiState* m = Midi();
    if (!m) return;
    std::lock_guard<std::mutex> lock(m->mutex);
    if (song == m->current) {
#ifdef HAVE_FLUIDSYNTH
        DeletePlayerLocked(*m);
#endif
    }
    m->songs.erase(song);
}

void Game_MidiPlayer::ClearList() {
    MidiState* m = Midi();
    if (!m) return;
    std::lock_guard<std::mutex> lock(m->mutex);
#ifdef HAVE_FLUIDSYNTH
    DeletePlayerLocked(*m);
#endif
    m->songs.clear();
}

int Game_MidiPlayer::GetSmfInformation(int32_t record[9], int song) {
    MidiState* m = Midi();
    if (!m) return kMissing;
    std::lock_guard<std::mutex> lock(m->mutex);
    auto it = m->songs.find(song);
    if (it == m->songs.end()) return 1;
    record[1] = static_cast<int32_t>(it->second.timing.lengthMs);
    return 0;
}
