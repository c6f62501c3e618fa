// Speech through espeak-ng: a worker thread synthesises the text into memory,
// the main thread then plays the samples as one sound of the mixer (so speech
// follows the mixer's output, headless too).
#include "media/speech.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/kit_handles.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"

#ifdef HAVE_ESPEAK_NG
#include <espeak-ng/speak_lib.h>
#endif

namespace {

constexpr int kRateMinimum = 80, kRateMaximum = 450, kRateNormal = 175;  // espeak-ng's words per minute
constexpr size_t kMaxSeconds = 60 * 10;                                   // ten minutes of speech at most

#ifdef HAVE_ESPEAK_NG
// espeak-ng in synchronous mode: started on the main thread, synthesising on
// the worker (one call at a time), stopped on the main thread after the
// worker has ended.
class EspeakEngine final : public SpeechEngine {
public:
    bool Start(int* sampleRate) override {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (rate <= 0) return false;
        rate_ = rate;
        *sampleRate = rate;
        espeak_SetSynthCallback(Collect);
        started_ = true;
        return true;
    }
    std::vector<std::string> Voices() override {
        std::vector<std::string> names;
        const espeak_VOICE** voices = espeak_ListVoices(nullptr);
        for (int i = 0; voices && voices[i]; ++i)
            if (voices[i]->name) names.emplace_back(voices[i]->name);
        return names;
    }
    void Synthesize(const SpeechRequest& r, std::vector<int16_t>* out,
                    const std::function<bool()>& cancelled) override {
        espeak_SetParameter(espeakRATE, r.wordsPerMinute, 0);
        if (!r.voice.empty()) espeak_SetVoiceByName(r.voice.c_str());
        if (r.text.empty()) return;
        sink_ = out;
        cancelled_ = &cancelled;
        limit_ = static_cast<size_t>(rate_) * kMaxSeconds;
        // Synchronous mode: the call returns when the text is done (or stopped by the callback).
        espeak_Synth(r.text.c_str(), r.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        sink_ = nullptr;
        cancelled_ = nullptr;
    }
    void Stop() override {
        if (started_) espeak_Terminate();
        started_ = false;
    }

private:
    // The synthesis callback, on the worker: 1 stops the synthesis.
    static int Collect(short* wav, int count, espeak_EVENT*) {
        if (!sink_ || (cancelled_ && (*cancelled_)())) return 1;
        if (wav && count > 0 && sink_->size() < limit_) sink_->insert(sink_->end(), wav, wav + count);
        return 0;
    }
    static inline std::vector<int16_t>* sink_ = nullptr;
    static inline const std::function<bool()>* cancelled_ = nullptr;
    static inline size_t limit_ = 0;
    int rate_ = 22050;
    bool started_ = false;
};
#endif

struct SpeechState {
    std::unique_ptr<SpeechEngine> engine;
    bool tried = false;
    bool ready = false;
    int sampleRate = 22050;
    std::vector<std::string> voices;
    int handle = 0;               // the sound being spoken
    bool pending = false;         // a request whose sound has not started yet
    int pendingVolume = 100;
    // Shared with the worker, under the mutex.
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;  // the worker: a request or the end
    std::condition_variable done;  // the main thread: a result
    bool quit = false;
    bool hasJob = false;
    SpeechRequest job;
    uint64_t latest = 0;           // serial of the newest request
    uint64_t resultSerial = 0;     // serial of the finished result (0 none)
    std::vector<int16_t> result;

    // The worker ends with the program when nothing released the speech before.
    ~SpeechState() {
        if (!worker.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        worker.join();
    }
};
SpeechState g_speech;
std::unique_ptr<SpeechEngine> g_nextEngine;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A mono 16-bit WAV image of the samples.
std::vector<uint8_t> WavImage(const std::vector<int16_t>& s, int rate) {
    std::vector<uint8_t> b;
    const uint32_t dataBytes = static_cast<uint32_t>(s.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    Put32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 1);
    Put32(b, static_cast<uint32_t>(rate));
    Put32(b, static_cast<uint32_t>(rate * 2));
    Put16(b, 2);
    Put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, dataBytes);
    const size_t at = b.size();
    b.resize(at + dataBytes);
    std::memcpy(b.data() + at, s.data(), dataBytes);
    return b;
}

// The worker: takes the newest request, synthesises it, hands the samples back.
void WorkerLoop() {
    SpeechState& s = g_speech;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.quit || s.hasJob; });
        if (s.quit) return;
        const SpeechRequest request = std::move(s.job);
        const uint64_t serial = s.latest;
        s.hasJob = false;
        lock.unlock();
        std::vector<int16_t> samples;
        const std::function<bool()> cancelled = [serial] {
            std::lock_guard<std::mutex> guard(g_speech.mutex);
            return g_speech.quit || g_speech.latest != serial;
        };
        s.engine->Synthesize(request, &samples, cancelled);
        lock.lock();
        if (s.latest == serial) {
            s.result = std::move(samples);
            s.resultSerial = serial;
        }
        s.done.notify_all();
    }
}

void StopSound() {
    KitStopSound(g_speech.handle);
    KitDeleteHandle(g_speech.handle);
    g_speech.handle = 0;
}

}  // namespace

int SpeechWordsPerMinute(int32_t rate) {
    const double factor = std::pow(3.0, std::clamp(rate, -10, 10) / 10.0);
    return std::clamp(static_cast<int>(kRateNormal * factor), kRateMinimum, kRateMaximum);
}

bool EnsureSpeechVoice() {
    SpeechState& s = g_speech;
    if (s.tried) return s.ready;
    s.tried = true;
    s.engine = std::move(g_nextEngine);
#ifdef HAVE_ESPEAK_NG
    if (!s.engine) s.engine = std::make_unique<EspeakEngine>();
#endif
    if (!s.engine) return false;
    int rate = 0;
    if (!s.engine->Start(&rate) || rate < 1) {
        s.engine.reset();
        return false;
    }
    s.sampleRate = rate;
    s.voices = s.engine->Voices();
    s.quit = false;
    s.worker = std::thread(WorkerLoop);
    s.ready = true;
    return true;
}

std::vector<std::u16string> ListSpeechVoices() {
    std::vector<std::u16string> names;
    if (!EnsureSpeechVoice()) return names;
    for (const std::string& v : g_speech.voices) names.push_back(Utf8ToWide(v));
    return names;
}

void SpeakText(const std::u16string& text, int32_t rate, uint16_t volume, const std::u16string* voicePart) {
    if (!EnsureSpeechVoice()) return;
    SpeechState& s = g_speech;
    StopSound();
    SpeechRequest request;
    request.text = WideToUtf8(text);
    request.wordsPerMinute = SpeechWordsPerMinute(rate);
    request.volume = std::min<int>(volume, 100);
    if (voicePart && !voicePart->empty()) {
        // The first voice whose name holds the part (case-sensitive); none, or
        // an empty part (which every name would hold), keeps the voice.
        const std::string part = WideToUtf8(*voicePart);
        for (const std::string& v : s.voices)
            if (v.find(part) != std::string::npos) {
                request.voice = v;
                break;
            }
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.job = std::move(request);
    s.hasJob = true;
    ++s.latest;
    s.pending = true;
    s.pendingVolume = std::min<int>(volume, 100);
    s.wake.notify_all();
}

void PollSpeech() {
    SpeechState& s = g_speech;
    if (!s.pending) return;
    std::vector<int16_t> samples;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (KitIsHeadless()) s.done.wait(lock, [&] { return s.resultSerial == s.latest; });
        if (s.resultSerial != s.latest) return;
        samples = std::move(s.result);
        s.result.clear();
    }
    s.pending = false;
    if (samples.empty()) return;
    const std::vector<uint8_t> image = WavImage(samples, s.sampleRate);
    const int h = KitLoadSoundFromMemory(image.data(), image.size());
    if (h == -1) return;
    s.handle = h;
    KitSetSoundVolume(std::clamp(s.pendingVolume * 5 / 2, 0, 255), h);
    KitPlaySound(h, 1, 1);
}

bool IsSpeaking() {
    if (!EnsureSpeechVoice()) return false;
    return g_speech.pending || (g_speech.handle != 0 && KitIsSoundPlaying(g_speech.handle) == 1);
}

void ReleaseSpeech() {
    SpeechState& s = g_speech;
    if (s.worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.quit = true;
        }
        s.wake.notify_all();
        s.worker.join();
    }
    StopSound();
    if (s.engine) s.engine->Stop();
    s.engine.reset();
    s.tried = s.ready = s.pending = s.quit = s.hasJob = false;
    s.voices.clear();
    s.result.clear();
    s.job = SpeechRequest{};
    s.latest = s.resultSerial = 0;
}

void SetSpeechEngine(std::unique_ptr<SpeechEngine> engine) {
    ReleaseSpeech();
    g_nextEngine = std::move(engine);
}
