// Our mixer: sound handles (voices over shared data), per-voice resampling
// with sample-exact loops, volume and pan, voice limit, and the two outputs
// (an SDL2 device pulling the mix, or the kit clock driving it, optionally
// into a WAV file).
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_internal.h"
#include "platform/handle_table.h"
#include "platform/kit_host.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"
#include "platform/sound_decode.h"

namespace {

using kitaudio::Bytes;
using kitaudio::Decoder;
using kitaudio::Pcm;

constexpr int kChunk = 1024;              // frames mixed per step
constexpr int kFetchBlock = 1024;         // frames decoded per refill
// Sounds loaded "decoded in memory" are decoded at load only up to this many
// seconds; longer ones (and every WAV, and every sound kept compressed) are
// decoded from the file image as they play.
constexpr int kDecodeAtLoadSeconds = 10;
constexpr uint64_t kOne = uint64_t{1} << 32;

std::atomic<int64_t> g_decodedBytes{0};

struct SoundData {
    Bytes bytes;                      // file image (decoded while playing)
    std::shared_ptr<const Pcm> pcm;   // decoded samples (short sounds decoded at load)
    int rate = kKitMixRate;
    int channels = 2;
    int64_t frames = 0;
    int64_t loopStart = 0;            // the file's loop tags (0 / 0: none)
    int64_t loopEnd = 0;              // a loop ends here, else at the end of the file
    int64_t tagLoopStart = -1;        // the file's own tags as read (-1: none)
    int64_t tagLoopLength = -1;
    ~SoundData() {
        if (pcm) g_decodedBytes -= static_cast<int64_t>(pcm->samples.size() * sizeof(float));
    }
};

struct Voice {
    std::shared_ptr<const SoundData> data;
    std::unique_ptr<Decoder> dec;
    bool playing = false;
    bool loop = false;
    int volume = 255;
    int pan = 0;
    int hz = -1;
    int64_t loopStart = 0;
    uint64_t serial = 0;              // start order, for voice stealing
    // Resampler: output lies between prev and cur at frac / 2^32.
    float prev[2] = {0, 0}, cur[2] = {0, 0};
    int64_t prevIndex = 0, curIndex = 0;
    bool haveCur = false;
    uint32_t frac = 0;
    // Decoded block.
    std::vector<float> buf;
    int bufLen = 0, bufPos = 0;
    int64_t decPos = 0;               // frame index of the next decoder read

    // Where a looping pass ends: the tagged loop end when it lies after the
    // loop start, else the end of the file.
    int64_t LoopEnd() const { return data->loopEnd > loopStart ? data->loopEnd : data->frames; }
    bool Refill() {
        if (buf.empty()) buf.resize(kFetchBlock * 2);
        const int64_t total = loop ? LoopEnd() : data->frames;
        for (int attempt = 0; attempt < 2; ++attempt) {
            int want = kFetchBlock;
            if (loop && total > 0) {
                if (decPos >= total) {
                    if (!dec->Seek(loopStart)) return false;
                    decPos = loopStart;
                }
                want = static_cast<int>(std::min<int64_t>(want, total - decPos));
            }
            const int n = want > 0 ? dec->Read(buf.data(), want) : 0;
            if (n > 0) {
                bufLen = n;
                bufPos = 0;
                decPos += n;
                return true;
            }
            if (!loop) return false;
            // The end came early (or the length is unknown): back to the loop start.
            if (!dec->Seek(loopStart)) return false;
            decPos = loopStart;
        }
        return false;
    }
    bool Fetch(float out[2], int64_t* index) {
        if (bufPos >= bufLen && !Refill()) return false;
        const int ch = data->channels;
        const float* s = buf.data() + bufPos * ch;
        out[0] = s[0];
        out[1] = ch > 1 ? s[1] : s[0];
        *index = decPos - bufLen + bufPos;
        ++bufPos;
        return true;
    }
    // Starts reading at a frame: prev is that frame, cur the next one.
    void Prime(int64_t frame) {
        if (data->frames > 0) frame = std::clamp<int64_t>(frame, 0, std::max<int64_t>(data->frames - 1, 0));
        dec->Seek(frame);
        decPos = std::max<int64_t>(frame, 0);
        bufLen = bufPos = 0;
        frac = 0;
        if (!Fetch(prev, &prevIndex)) {
            prev[0] = prev[1] = 0;
            haveCur = false;
            playing = false;
            return;
        }
        haveCur = Fetch(cur, &curIndex);
    }
    int Rate() const { return hz > 0 ? hz : data->rate; }
};

// The settings a handle was given: each play takes them. On a handle with one
// play buffer they act at once on what plays. On a handle with several, a
// setting made while its newest play still sounds waits for the next play, so
// a play that goes on keeps the volume, rate and pan it started with.
struct PlaySettings {
    int volume = 255;
    int pan = 0;
    int nextPan = INT_MIN;  // taken by the next play only
    int hz = -1;
};

class SoundObject final : public kithandle::Object {
public:
    std::shared_ptr<Voice> voice;                // the play buffer the calls act on
    std::vector<std::shared_ptr<Voice>> spares;  // further play buffers (KitLoadSoundFromMemoryN)
    PlaySettings settings;
    ~SoundObject() override;
    // Whether a setting acts on the current play buffer now.
    bool SettingsActNow() const { return spares.empty() || !voice->playing; }
};

struct Mixer {
    std::mutex mutex;
    std::vector<std::shared_ptr<Voice>> playing;
    std::vector<float> accum;
    KitMixSource source = nullptr;
    void* sourceUser = nullptr;
    int maxVoices = 64;
    uint64_t serial = 0;
    int dataType = 0;
    bool ignoreLoopInfo = false;
    // Output.
    bool headless = false;
    SDL_AudioDeviceID device = 0;
    bool sdlAudio = false;
    int64_t clockStartUs = 0;
    int64_t framesRendered = 0;
    // The capture file (--audio-out): a file is written beside its name and
    // put in place at the end, so a capture that fails (a full disk) leaves
    // what the name held before; a pipe or a device is written straight.
    std::unique_ptr<KitHostOutput> wav;
    int64_t wavFrames = 0;
    // The system's error number of the first failed write of the WAV file (0:
    // none); after it nothing more is written.
    int wavError = 0;
    std::vector<int16_t> pcmOut;
};

Mixer* g_mixer = nullptr;

SoundObject::~SoundObject() {
    if (!g_mixer || !voice) return;
    std::lock_guard<std::mutex> lock(g_mixer->mutex);
    auto& list = g_mixer->playing;
    list.erase(std::remove(list.begin(), list.end(), voice), list.end());
    for (const auto& s : spares) list.erase(std::remove(list.begin(), list.end(), s), list.end());
}

// Mixes frames of every playing voice (and the extra source) into out
// (frames × 2 floats, zeroed here). Called under the lock.
void MixLocked(float* out, int frames) {
    std::fill(out, out + frames * 2, 0.0f);
    auto& list = g_mixer->playing;
    for (size_t vi = 0; vi < list.size();) {
        Voice& v = *list[vi];
        double gl = 0, gr = 0;
        KitPanGains(v.pan, &gl, &gr);
        const double g = KitVolumeGain(v.volume);
        const float fl = static_cast<float>(gl * g), fr = static_cast<float>(gr * g);
        const uint64_t step = static_cast<uint64_t>(
            std::llround(static_cast<double>(std::clamp(v.Rate(), 100, kKitMixRate * 16)) * kOne / kKitMixRate));
        bool alive = v.playing;
        for (int i = 0; i < frames && alive; ++i) {
            const float t = static_cast<float>(v.frac * (1.0 / 4294967296.0));
            const float l = v.prev[0] + (v.cur[0] - v.prev[0]) * t;
            const float r = v.prev[1] + (v.cur[1] - v.prev[1]) * t;
            out[2 * i] += l * fl;
            out[2 * i + 1] += r * fr;
            uint64_t pos = v.frac + step;
            uint64_t whole = pos >> 32;
            v.frac = static_cast<uint32_t>(pos);
            while (whole-- > 0) {
                if (!v.haveCur) {
                    alive = false;
                    break;
                }
                v.prev[0] = v.cur[0];
                v.prev[1] = v.cur[1];
                v.prevIndex = v.curIndex;
                if (!v.Fetch(v.cur, &v.curIndex)) {
                    // The end of a sound that does not loop: hold the last frame.
                    v.haveCur = false;
                }
            }
        }
        if (!alive) {
            v.playing = false;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(vi));
            continue;
        }
        ++vi;
    }
    if (g_mixer->source) g_mixer->source(out, frames, g_mixer->sourceUser);
}

void ToPcm16(const float* in, int16_t* out, int samples) {
    for (int i = 0; i < samples; ++i) {
        const float s = std::clamp(in[i], -1.0f, 1.0f);
        out[i] = static_cast<int16_t>(std::lrint(s * 32767.0f));
    }
}

void Put32(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}
void Put16(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// The 44-byte header of a WAV file of `frames` frames, written at the start
// (`again`: over the one written first); false when not all of it was written.
bool WriteWavHeader(KitHostOutput& out, int64_t frames, bool again = false) {
    const uint32_t dataBytes = static_cast<uint32_t>(std::min<int64_t>(frames * 4, UINT32_MAX - 36));
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, 2);
    Put32(h + 24, kKitMixRate);
    Put32(h + 28, kKitMixRate * 4);
    Put16(h + 32, 4);
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
    return again ? out.WriteAt(0, h, sizeof h) : out.Write(h, sizeof h);
}

// Notes the first failed write of the WAV file.
void NoteWavError(Mixer& m) {
    if (m.wavError == 0) m.wavError = m.wav && m.wav->Error() != 0 ? m.wav->Error() : EIO;
}

// The clock-driven mix (headless, or no device): renders up to the kit clock.
void CatchUpLocked() {
    Mixer& m = *g_mixer;
    if (m.device != 0) return;
    const int64_t now = KitGetTickUs();
    if (now < 0) return;
    const int64_t due = (now - m.clockStartUs) * kKitMixRate / 1'000'000;
    while (m.framesRendered < due) {
        const int n = static_cast<int>(std::min<int64_t>(kChunk, due - m.framesRendered));
        MixLocked(m.accum.data(), n);
        if (m.wav && m.wavError == 0) {
            ToPcm16(m.accum.data(), m.pcmOut.data(), n * 2);
            const size_t samples = static_cast<size_t>(n) * 2;
            if (!m.wav->Write(m.pcmOut.data(), samples * sizeof(int16_t))) NoteWavError(m);
            m.wavFrames += n;
        }
        m.framesRendered += n;
    }
}

// Mixes frames into 16-bit samples, in steps of the mix buffer. Under the lock.
void MixPcm16Locked(int16_t* out, int frames) {
    while (frames > 0) {
        const int n = std::min(frames, kChunk);
        MixLocked(g_mixer->accum.data(), n);
        ToPcm16(g_mixer->accum.data(), out, n * 2);
        out += n * 2;
        frames -= n;
    }
}

void SdlCallback(void*, Uint8* stream, int len) {
    if (!g_mixer) {
        std::memset(stream, 0, static_cast<size_t>(len));
        return;
    }
    std::lock_guard<std::mutex> lock(g_mixer->mutex);
    MixPcm16Locked(reinterpret_cast<int16_t*>(stream), len / 4);
}

// Locks the mixer for a main-thread call after catching the clock-driven mix up.
struct Locked {
    std::unique_lock<std::mutex> lock;
    Locked() : lock(g_mixer->mutex) { CatchUpLocked(); }
};

Voice* FindVoice(int handle) {
    auto* obj = kithandle::FindAs<SoundObject>(handle, KitHandleKind::Sound);
    return obj ? obj->voice.get() : nullptr;
}

SoundObject* FindObject(int handle) { return kithandle::FindAs<SoundObject>(handle, KitHandleKind::Sound); }

std::unique_ptr<Decoder> MakeDecoder(const SoundData& d) {
    if (d.pcm) return kitaudio::OpenPcmDecoder(d.pcm);
    return kitaudio::OpenDecoder(d.bytes);
}

int AddVoice(std::shared_ptr<const SoundData> data) {
    auto voice = std::make_shared<Voice>();
    voice->loopStart = data->loopStart;
    voice->data = std::move(data);
    voice->dec = MakeDecoder(*voice->data);
    if (!voice->dec) return -1;
    auto obj = std::make_unique<SoundObject>();
    obj->voice = std::move(voice);
    return kithandle::Add(KitHandleKind::Sound, std::move(obj));
}

void StopVoiceLocked(const std::shared_ptr<Voice>& v) {
    v->playing = false;
    auto& list = g_mixer->playing;
    list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

}  // namespace

// ---- lifecycle -----------------------------------------------------------------------

namespace {

// ALSA's library prints its own lines for every device it probes and cannot
// open (eight of them on a machine without sound). The player says it once in
// its own words instead: the library, when present, gets a silent error handler
// before SDL opens it (the same loaded copy serves both).
extern "C" void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsaErrors() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&SilentAlsaError);
    // The library stays loaded: SDL uses it for the rest of the run.
}

// The sound server's client library writes its own lines to standard error
// (PulseAudio: "Failed to create secure directory (...)" when the home
// folder cannot be written), which a user or a CI job grepping for the
// player's lines cannot place. While SDL starts and stops the sound system,
// standard error goes to a memory file; what came is then passed on, each
// line under the player's prefix (the player's own lines as they are).
class LibraryLinesPrefixed {
public:
    LibraryLinesPrefixed() {
        std::fflush(stderr);
        file_ = memfd_create("zelk-sound-library-lines", MFD_CLOEXEC);
        if (file_ < 0) return;
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0 || dup2(file_, 2) < 0) {
            Close();
            return;
        }
    }
    ~LibraryLinesPrefixed() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        std::string text;
        char buffer[4096];
        // A library that says more than this is cut short: the start goes on.
        constexpr size_t kMost = 64 * 1024;
        for (off_t at = 0; text.size() < kMost;) {
            const ssize_t n = pread(file_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        Close();
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(from, end - from);
            from = end + 1;
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            if (line.rfind("zelkplayer:", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
            else std::fprintf(stderr, "zelkplayer: sound library: %s\n", line.c_str());
        }
    }
    LibraryLinesPrefixed(const LibraryLinesPrefixed&) = delete;
    LibraryLinesPrefixed& operator=(const LibraryLinesPrefixed&) = delete;

private:
    void Close() {
        if (saved_ >= 0) close(saved_);
        if (file_ >= 0) close(file_);
        saved_ = file_ = -1;
    }
    int file_ = -1, saved_ = -1;
};

}  // namespace

namespace kitaudio {

bool Start(bool headless, const std::string& wavPath, std::string* error) {
    if (g_mixer) return true;
    if (headless && !wavPath.empty()) {
        // The capture is asked for: a file that cannot be opened or take its
        // header ends the start (and leaves nothing behind).
        auto wav = std::make_unique<KitHostOutput>(wavPath);
        if (wav->Error() != 0 || !WriteWavHeader(*wav, 0)) {
            const int why = wav->Error() != 0 ? wav->Error() : EIO;
            if (error) *error = "cannot write the audio output " + wavPath + ": " + std::strerror(why);
            return false;
        }
        g_mixer = new Mixer();
        g_mixer->wav = std::move(wav);
    } else {
        g_mixer = new Mixer();
    }
    Mixer& m = *g_mixer;
    m.accum.resize(kChunk * 2);
    m.pcmOut.resize(kChunk * 2);
    m.headless = headless;
    m.clockStartUs = KitGetTickUs();
    if (headless) return true;
    QuietAlsaErrors();
    const LibraryLinesPrefixed libraryLines;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "zelkplayer: no sound system (%s); playing without sound\n", SDL_GetError());
        return true;
    }
    m.sdlAudio = true;
    SDL_AudioSpec want{}, have{};
    want.freq = kKitMixRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = SdlCallback;
    m.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m.device != 0) SDL_PauseAudioDevice(m.device, 0);
    else std::fprintf(stderr, "zelkplayer: no sound device could be opened (%s); playing without sound\n", SDL_GetError());
    return true;
}

void Pump() {
    if (!g_mixer) return;
    Mixer& m = *g_mixer;
    if (m.device != 0 && SDL_GetAudioDeviceStatus(m.device) == SDL_AUDIO_STOPPED) {
        // The device went away: go on silently on the clock.
        SDL_CloseAudioDevice(m.device);
        std::lock_guard<std::mutex> lock(m.mutex);
        m.device = 0;
        m.clockStartUs = KitGetTickUs();
        m.framesRendered = 0;
    }
    std::lock_guard<std::mutex> lock(m.mutex);
    CatchUpLocked();
}

bool FinishCapture() {
    if (!g_mixer || !g_mixer->wav) return true;
    Mixer& m = *g_mixer;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        CatchUpLocked();
    }
    // The header now gives the length. A pipe cannot go back to it: there the
    // stream keeps the header it began with.
    if (m.wavError == 0 && m.wav->Seekable() && !WriteWavHeader(*m.wav, m.wavFrames, true)) NoteWavError(m);
    // In place only when all of it was written; else the name keeps what it had.
    if (m.wavError == 0 && !m.wav->Finish()) NoteWavError(m);
    m.wav.reset();
    if (m.wavError == 0) return true;
    errno = m.wavError;
    return false;
}

void Shutdown() {
    if (!g_mixer) return;
    Pump();
    Mixer* m = g_mixer;
    std::optional<LibraryLinesPrefixed> libraryLines;
    if (m->sdlAudio) libraryLines.emplace();
    if (m->device != 0) SDL_CloseAudioDevice(m->device);
    m->device = 0;
    kithandle::ReleaseAll(KitHandleKind::Sound);
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        m->playing.clear();
        m->source = nullptr;
    }
    FinishCapture();
    if (m->sdlAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_mixer = nullptr;
    delete m;
}

void MixFrames(float* out, int frames) {
    if (!g_mixer || frames <= 0) return;
    std::lock_guard<std::mutex> lock(g_mixer->mutex);
    while (frames > 0) {
        const int n = std::min(frames, kChunk);
        MixLocked(out, n);
        out += n * 2;
        frames -= n;
    }
}

int64_t DecodedBytesHeld() { return g_decodedBytes.load(); }

void MixFramesPcm16(int16_t* out, int frames) {
    if (!g_mixer || frames <= 0) return;
    std::lock_guard<std::mutex> lock(g_mixer->mutex);
    MixPcm16Locked(out, frames);
}

}  // namespace kitaudio

// ---- curves --------------------------------------------------------------------------------

double KitVolumeGain(int volume) {
    if (volume <= 0) return 0.0;
    if (volume >= 250) return 1.0;
    const double x = volume / 250.0;
    return x * x;  // 40·log10(x) dB
}

void KitPanGains(int pan, double* left, double* right) {
    pan = std::clamp(pan, -255, 255);
    const double theta = (pan + 255) / 510.0 * (M_PI / 2);
    *left = std::min(1.0, std::sqrt(2.0) * std::cos(theta));
    *right = std::min(1.0, std::sqrt(2.0) * std::sin(theta));
    if (pan == -255) *right = 0.0;
    if (pan == 255) *left = 0.0;
}

// ---- loading -------------------------------------------------------------------------------

void KitSetSoundDataType(int type) {
    if (g_mixer) g_mixer->dataType = type;
}
void KitSetSoundIgnoreLoopInfo(int ignore) {
    if (g_mixer) g_mixer->ignoreLoopInfo = ignore != 0;
}

namespace {
// Opens the image for its layout: a first block must decode (a file that
// gives none is damaged or empty). The bytes stay with the data, which
// decodes them while playing.
bool ProbeStreaming(std::shared_ptr<std::vector<uint8_t>> bytes, SoundData* sd, bool loopTags) {
    std::unique_ptr<Decoder> probe = kitaudio::OpenDecoder(bytes);
    if (!probe) return false;
    float first[2 * 16];
    if (probe->Read(first, 16) <= 0) return false;
    sd->rate = probe->rate;
    sd->channels = probe->channels;
    sd->frames = probe->frames;
    sd->bytes = std::move(bytes);
    sd->tagLoopStart = probe->tagLoopStart;
    sd->tagLoopLength = probe->tagLoopLength;
    if (loopTags) {
        const int64_t start = std::max<int64_t>(probe->tagLoopStart, 0);
        if (sd->frames <= 0 || start < sd->frames) sd->loopStart = start;
        if (probe->tagLoopLength > 0) {
            const int64_t end = sd->loopStart + probe->tagLoopLength;
            if (sd->frames <= 0 || end < sd->frames) sd->loopEnd = end;
        }
    }
    return true;
}
}  // namespace

int KitLoadSoundFromMemory(const void* data, size_t size) {
    if (!g_mixer || !data || size == 0) return -1;
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                        static_cast<const uint8_t*>(data) + size);
    auto sd = std::make_shared<SoundData>();
    const kitaudio::Format format = kitaudio::Sniff(bytes->data(), bytes->size());
    if (format == kitaudio::Format::Unknown) return -1;
    if (!ProbeStreaming(bytes, sd.get(), !g_mixer->ignoreLoopInfo) || sd->rate < 1) return -1;
    // A short compressed sound loaded decoded is decoded now, once.
    const int64_t decodeLimit = int64_t{std::min(sd->rate, 192000)} * kDecodeAtLoadSeconds;
    if (format != kitaudio::Format::Wav && g_mixer->dataType != 2 && sd->frames <= decodeLimit) {
        auto pcm = std::make_shared<Pcm>();
        if (kitaudio::DecodeAll(sd->bytes, pcm.get(), decodeLimit) && pcm->Frames() >= 1) {
            sd->frames = pcm->Frames();
            sd->channels = pcm->channels;
            g_decodedBytes += static_cast<int64_t>(pcm->samples.size() * sizeof(float));
            sd->pcm = std::move(pcm);
            sd->bytes.reset();
        }
    }
    return AddVoice(std::move(sd));
}

int KitLoadMovieSoundFromMemory(const void* data, size_t size) {
    if (!g_mixer || !data || size == 0) return -1;
    // The sound stream's own pages are decoded, not the whole multiplexed
    // file: the Vorbis reader finds no samples in a track whose one page
    // comes after the picture stream's last.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!kitaudio::OggVorbisStreamPages(static_cast<const uint8_t*>(data), size, bytes.get())) return -1;
    auto sd = std::make_shared<SoundData>();
    if (!ProbeStreaming(std::move(bytes), sd.get(), false) || sd->rate < 1) return -1;
    return AddVoice(std::move(sd));
}

int KitLoadSoundFromMemoryN(const void* data, size_t size, int bufferCount) {
    const int handle = KitLoadSoundFromMemory(data, size);
    SoundObject* obj = handle > 0 ? FindObject(handle) : nullptr;
    if (!obj) return handle;
    for (int i = 1; i < std::clamp(bufferCount, 1, 16); ++i) {
        auto spare = std::make_shared<Voice>();
        spare->data = obj->voice->data;
        spare->dec = MakeDecoder(*spare->data);
        if (spare->dec) obj->spares.push_back(std::move(spare));
    }
    return handle;
}

int KitDuplicateSound(int handle) {
    if (!g_mixer) return -1;
    Voice* v = FindVoice(handle);
    if (!v) return -1;
    return AddVoice(v->data);
}

int KitDeleteAllSounds() {
    if (!g_mixer) return -1;
    kithandle::ReleaseAll(KitHandleKind::Sound);
    return 0;
}

// ---- playing ----------------------------------------------------------------------------------

int KitPlaySound(int handle, int playType, int topPosition) {
    if (!g_mixer) return -1;
    SoundObject* obj = FindObject(handle);
    if (!obj) return -1;
    Locked lock;
    Mixer& m = *g_mixer;
    if (topPosition != 0 && obj->voice->playing && !obj->spares.empty()) {
        // A handle with several play buffers starts from the top on a free
        // one (or the one started longest ago), so its plays overlap; the
        // play still sounding keeps its own settings.
        std::shared_ptr<Voice>* pick = nullptr;
        for (auto& s : obj->spares)
            if (!s->playing) {
                pick = &s;
                break;
            }
        if (!pick)
            for (auto& s : obj->spares)
                if (!pick || s->serial < (*pick)->serial) pick = &s;
        (*pick)->loopStart = obj->voice->loopStart;
        std::swap(obj->voice, *pick);
    }
    std::shared_ptr<Voice> v = obj->voice;
    PlaySettings& set = obj->settings;
    if (set.nextPan != INT_MIN) {
        set.pan = set.nextPan;
        set.nextPan = INT_MIN;
    }
    v->volume = set.volume;
    v->pan = set.pan;
    v->hz = set.hz;
    v->loop = playType == 3;
    if (topPosition != 0 || !v->playing) {
        // A voice never started or played to its end starts from the top.
        const bool fromTop = topPosition != 0 || !v->haveCur;
        v->Prime(fromTop ? 0 : v->prevIndex);
    }
    v->playing = true;
    if (std::find(m.playing.begin(), m.playing.end(), v) == m.playing.end()) {
        if (static_cast<int>(m.playing.size()) >= m.maxVoices) {
            // Steal: the oldest voice that does not loop, else the oldest.
            std::shared_ptr<Voice> victim;
            for (const auto& p : m.playing)
                if (!p->loop && (!victim || p->serial < victim->serial)) victim = p;
            if (!victim)
                for (const auto& p : m.playing)
                    if (!victim || p->serial < victim->serial) victim = p;
            if (victim) StopVoiceLocked(victim);
        }
        m.playing.push_back(v);
    }
    v->serial = ++m.serial;
    return 0;
}

int KitStopSound(int handle) {
    if (!g_mixer) return -1;
    SoundObject* obj = FindObject(handle);
    if (!obj) return -1;
    Locked lock;
    StopVoiceLocked(obj->voice);
    for (const auto& s : obj->spares) StopVoiceLocked(s);
    return 0;
}

int KitIsSoundPlaying(int handle) {
    if (!g_mixer) return -1;
    SoundObject* obj = FindObject(handle);
    if (!obj) return -1;
    Locked lock;
    bool any = obj->voice->playing;
    for (const auto& s : obj->spares) any = any || s->playing;
    return any ? 1 : 0;
}

int KitSetSoundVolume(int volume, int handle) {
    if (!g_mixer) return -1;
    SoundObject* obj = FindObject(handle);
    if (!obj) return -1;
    Locked lock;
    obj->settings.volume = std::clamp(volume, 0, 255);
    if (obj->SettingsActNow()) obj->voice->volume = obj->settings.volume;
    return 0;
}

int KitSetSoundPan(int pan, int handle) {
    if (!g_mixer) return -1;
    SoundObject* obj = FindObject(handle);
    if (!obj) return -1;
    Locked lock;
    obj->settings.pan = std::clamp(pan, -255, 255);
    if (obj->SettingsActNow()) obj->voice->pan = obj->settings.pan;
    return 0;
}

int KitSetSoundNextPan(int pan, int handle) {
    if (!g_mixer) return -1;
    SoundObject* obj = FindObject(handle);
    if (!obj) return -1;
    Locked lock;
    obj->settings.nextPan = std::clamp(pan, -255, 255);
    return 0;
}

int KitSetSoundFrequency(int hz, int handle) {
    if (!g_mixer) return -1;
    SoundObject* obj = FindObject(handle);
    if (!obj) return -1;
    Locked lock;
    obj->settings.hz = hz > 0 ? std::min(hz, kKitMixRate * 16) : -1;
    if (obj->SettingsActNow()) obj->voice->hz = obj->settings.hz;
    return 0;
}

int KitGetSoundFrequency(int handle) {
    if (!g_mixer) return -1;
    Voice* v = FindVoice(handle);
    return v ? v->data->rate : -1;
}

int KitSetSoundPositionMs(int handle, int ms) {
    if (!g_mixer) return -1;
    Voice* v = FindVoice(handle);
    if (!v) return -1;
    Locked lock;
    v->Prime(int64_t{std::max(ms, 0)} * v->data->rate / 1000);
    return 0;
}

int KitGetSoundPositionMs(int handle) {
    if (!g_mixer) return -1;
    Voice* v = FindVoice(handle);
    if (!v) return -1;
    Locked lock;
    return static_cast<int>(v->prevIndex * 1000 / v->data->rate);
}

int KitGetSoundLengthMs(int handle) {
    if (!g_mixer) return -1;
    Voice* v = FindVoice(handle);
    if (!v) return -1;
    return static_cast<int>(v->data->frames * 1000 / v->data->rate);
}

int KitSetSoundLoopStartSamples(int handle, int samples) {
    if (!g_mixer) return -1;
    Voice* v = FindVoice(handle);
    if (!v) return -1;
    Locked lock;
    int64_t start = std::max(samples, 0);
    if (v->data->frames > 0 && start >= v->data->frames) start = 0;
    v->loopStart = start;
    return 0;
}

int KitGetSoundLoopStartTag(int handle) {
    if (!g_mixer) return -1;
    Voice* v = FindVoice(handle);
    if (!v || v->data->tagLoopStart < 0) return -1;
    return static_cast<int>(std::min<int64_t>(v->data->tagLoopStart, INT_MAX));
}

int KitSetSoundLoopStartMs(int handle, int ms) {
    Voice* v = g_mixer ? FindVoice(handle) : nullptr;
    if (!v) return -1;
    const int64_t samples = int64_t{std::max(ms, 0)} * v->data->rate / 1000;
    return KitSetSoundLoopStartSamples(handle, static_cast<int>(std::min<int64_t>(samples, INT_MAX)));
}

void KitSetMixSource(KitMixSource fn, void* user) {
    if (!g_mixer) return;
    Locked lock;
    g_mixer->source = fn;
    g_mixer->sourceUser = user;
}

int KitSetMaxVoices(int count) {
    if (!g_mixer) return -1;
    Locked lock;
    const int old = g_mixer->maxVoices;
    g_mixer->maxVoices = std::max(count, 1);
    return old;
}

int KitCountPlayingVoices() {
    if (!g_mixer) return -1;
    Locked lock;
    return static_cast<int>(g_mixer->playing.size());
}
