// Speech through espeak-ng: synthesized at once into memory, then played as
// one sound of the mixer (so it follows the mixer's output, headless too).
#include "media/speech.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/text.h"
#include "platform/kit_handles.h"
#include "platform/kit_sound.h"

#ifdef HAVE_ESPEAK_NG
#include <espeak-ng/speak_lib.h>
#endif

namespace {

struct SpeechState {
    bool tried = false;
    bool ready = false;
    int rate = 22050;
    int handle = 0;                 // the sound being spoken
    std::vector<int16_t> samples;   // filled by the synthesis callback
};
SpeechState g_speech;

#ifdef HAVE_ESPEAK_NG
int Collect(short* wav, int count, espeak_EVENT*) {
    constexpr size_t kMaxSamples = size_t{22050} * 60 * 10;  // ten minutes of speech at most
    if (wav && count > 0 && g_speech.samples.size() < kMaxSamples)
        g_speech.samples.insert(g_speech.samples.end(), wav, wav + count);
    return 0;
}
#endif

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A mono 16-bit WAV image of the collected samples.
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

}  // namespace

bool EnsureSpeechVoice() {
    if (g_speech.tried) return g_speech.ready;
    g_speech.tried = true;
#ifdef HAVE_ESPEAK_NG
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate > 0) {
        g_speech.rate = rate;
        espeak_SetSynthCallback(Collect);
        g_speech.ready = true;
    }
#endif
    return g_speech.ready;
}

std::vector<std::u16string> ListSpeechVoices() {
    std::vector<std::u16string> names;
    if (!EnsureSpeechVoice()) return names;
#ifdef HAVE_ESPEAK_NG
    const espeak_VOICE** voices = espeak_ListVoices(nullptr);
    for (int i = 0; voices && voices[i]; ++i)
        if (voices[i]->name) names.push_back(Utf8ToWide(voices[i]->name));
#endif
    return names;
}

void SpeakText(const std::u16string& text, int32_t rate, uint16_t volume, const std::u16string* voicePart) {
    if (!EnsureSpeechVoice()) return;
    KitStopSound(g_speech.handle);
    KitDeleteHandle(g_speech.handle);
    g_speech.handle = 0;
#ifdef HAVE_ESPEAK_NG
    const double factor = std::pow(3.0, std::clamp(rate, -10, 10) / 10.0);
    espeak_SetParameter(espeakRATE, std::clamp(static_cast<int>(espeakRATE_NORMAL * factor), espeakRATE_MINIMUM,
                                               espeakRATE_MAXIMUM), 0);
    if (voicePart) {
        const std::string part = WideToUtf8(*voicePart);
        const espeak_VOICE** voices = espeak_ListVoices(nullptr);
        for (int i = 0; voices && voices[i]; ++i) {
            if (voices[i]->name && std::strstr(voices[i]->name, part.c_str())) {
                espeak_SetVoiceByName(voices[i]->name);
                break;
            }
        }
    }
    const std::string utf8 = WideToUtf8(text);
    if (utf8.empty()) return;
    g_speech.samples.clear();
    espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    if (g_speech.samples.empty()) return;
    const std::vector<uint8_t> image = WavImage(g_speech.samples, g_speech.rate);
    g_speech.samples.clear();
    g_speech.samples.shrink_to_fit();
    const int h = KitLoadSoundFromMemory(image.data(), image.size());
    if (h == -1) return;
    g_speech.handle = h;
    KitSetSoundVolume(std::clamp(static_cast<int>(volume) * 5 / 2, 0, 255), h);
    KitPlaySound(h, 1, 1);
#else
    (void)text, (void)rate, (void)volume, (void)voicePart;
#endif
}

bool IsSpeaking() {
    if (!EnsureSpeechVoice()) return false;
    return g_speech.handle != 0 && KitIsSoundPlaying(g_speech.handle) == 1;
}

void ReleaseSpeech() {
    KitDeleteHandle(g_speech.handle);
    g_speech.handle = 0;
#ifdef HAVE_ESPEAK_NG
    if (g_speech.ready) espeak_Terminate();
#endif
    g_speech = SpeechState{};
}
