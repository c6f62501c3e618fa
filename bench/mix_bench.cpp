// The mixer's cost against real time: 32 voices of Ogg Vorbis with pitch
// changes mixed for 10 s of 44.1 kHz stereo (decoded at load, and kept
// compressed and decoded while playing), and one MIDI song rendered by the
// synthesizer. The "of_real_time" counter is the share of one core that the
// mix takes while it plays in real time (goals: 32 voices under 2 %, MIDI
// under 5 %).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "gamewriter/sound_writer.h"
#include "media/midi_player.h"
#include "platform/audio_internal.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"

namespace {

constexpr int kSeconds = 10;

void StartKit() {
    static bool started = false;
    if (started) return;
    started = true;
    kit::KitOptions options;
    options.headless = true;
    if (!KitInit(options)) {
        std::fprintf(stderr, "kit: %s\n", KitGetInitError().c_str());
        std::exit(1);
    }
    KitSetMaxVoices(64);
}

const std::vector<uint8_t>& VorbisTone() {
    static std::vector<uint8_t> bytes = [] {
        gamewriter::ToneSpec spec;
        spec.rate = 44100;
        spec.channels = 2;
        spec.frequency = 330;
        spec.frames = 44100 * 3;
        return gamewriter::EncodeOggVorbis(spec, gamewriter::ToneSamples(spec));
    }();
    return bytes;
}

double Mix(int seconds) {
    std::vector<float> out(2 * 4410);
    const auto start = std::chrono::steady_clock::now();
    for (int block = 0; block < seconds * 10; ++block) kitaudio::MixFrames(out.data(), 4410);
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Vorbis32Voices(benchmark::State& state) {
    StartKit();
    KitSetSoundDataType(static_cast<int>(state.range(0)));
    std::vector<int> voices;
    for (int i = 0; i < 32; ++i) {
        const int h = KitLoadSoundFromMemory(VorbisTone().data(), VorbisTone().size());
        if (h <= 0) {
            state.SkipWithError("the Vorbis tone did not load");
            return;
        }
        KitSetSoundFrequency(44100 * (80 + i * 2) / 100, h);  // 80 % .. 142 %
        KitSetSoundVolume(128, h);
        KitPlaySound(h, 3, 1);
        voices.push_back(h);
    }
    double seconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Pitch changes while playing, as fades and tempo commands make them.
        for (size_t i = 0; i < voices.size(); ++i)
            KitSetSoundFrequency(44100 * (90 + static_cast<int>((i * 7 + rounds) % 40)) / 100, voices[i]);
        seconds += Mix(kSeconds);
        ++rounds;
    }
    state.counters["of_real_time_pct"] = 100.0 * seconds / (rounds * kSeconds);
    KitDeleteAllSounds();
    KitSetSoundDataType(0);
}
BENCHMARK(BM_Vorbis32Voices)->Arg(0)->Arg(2)->ArgNames({"streamed"})->Unit(benchmark::kMillisecond)->Iterations(3);

// A song of chords on three channels, 120 bpm, about 10 s long.
std::vector<uint8_t> Song() {
    std::vector<uint8_t> track;
    auto ev = [&](std::initializer_list<uint8_t> bytes) { track.insert(track.end(), bytes); };
    ev({0x00, 0xC0, 0x00, 0x00, 0xC1, 0x30, 0x00, 0xC2, 0x21});
    const uint8_t roots[] = {48, 53, 55, 50};
    for (int bar = 0; bar < 5; ++bar) {
        const uint8_t r = roots[bar % 4];
        for (int beat = 0; beat < 4; ++beat) {
            ev({0x00, 0x90, static_cast<uint8_t>(r + 12), 90, 0x00, 0x91, r, 70, 0x00, 0x92,
                static_cast<uint8_t>(r - 12), 80});
            ev({0x00, 0x90, static_cast<uint8_t>(r + 16), 90, 0x00, 0x90, static_cast<uint8_t>(r + 19), 90});
            // 480 ticks later (variable length 0x83 0x60): everything off.
            ev({0x83, 0x60, 0x80, static_cast<uint8_t>(r + 12), 0, 0x00, 0x80, static_cast<uint8_t>(r + 16), 0,
                0x00, 0x80, static_cast<uint8_t>(r + 19), 0, 0x00, 0x81, r, 0, 0x00, 0x82,
                static_cast<uint8_t>(r - 12), 0});
        }
    }
    return gamewriter::EncodeSmf(480, track);
}

void BM_MidiSong(benchmark::State& state) {
    StartKit();
    if (LoadMidiLibrary() != 0) {
        state.SkipWithError("no synthesizer or soundfont");
        return;
    }
    Game_MidiPlayer& midi = GetMidiPlayer();
    midi.OpenDevice(0);
    // The soundfont loads on the first play: outside the measured rounds.
    if (!LoadMidiSoundFont()) {
        state.SkipWithError("the soundfont did not load");
        return;
    }
    const std::vector<uint8_t> song = Song();
    if (midi.AddListFromMemory(song.data(), song.size(), 1) != 0) {
        state.SkipWithError("the song was refused");
        return;
    }
    double seconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        midi.Play(1, 0, 0);
        seconds += Mix(kSeconds);
        midi.Stop();
        ++rounds;
    }
    state.counters["of_real_time_pct"] = 100.0 * seconds / (rounds * kSeconds);
}
BENCHMARK(BM_MidiSong)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
