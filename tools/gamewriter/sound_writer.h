// Generated sound files for test and sample games: tones, silence and noise
// bursts as WAV (16-bit PCM) or Ogg Vorbis, with an optional loop-start tag.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gamewriter {

struct ToneSpec {
    int rate = 22050;
    int channels = 1;
    double frequency = 440;   // Hz; 0 gives silence
    double amplitude = 0.5;   // of full scale
    int frames = 22050;
    int loopStart = -1;       // "LOOPSTART=" tag in samples (-1 none)
    int loopLength = -1;      // "LOOPLENGTH=" tag in samples (-1 none; Ogg only)
    std::string shape = "sine";  // sine, square, saw, ramp (sample n = n mod 32768 scaled)
    std::vector<std::string> comments;  // further "NAME=value" comments before the loop tags (Ogg only)
};

// Interleaved float samples of a tone.
std::vector<float> ToneSamples(const ToneSpec& spec);
std::vector<uint8_t> EncodeWav(const ToneSpec& spec, const std::vector<float>& samples);
// Empty when the encoder fails.
std::vector<uint8_t> EncodeOggVorbis(const ToneSpec& spec, const std::vector<float>& samples, float quality = 0.4f);
// A format-0 standard MIDI file of one track: `division` ticks per quarter
// note, the track's events (delta times included) closed by an end of track.
std::vector<uint8_t> EncodeSmf(int division, const std::vector<uint8_t>& trackEvents);
// {"file", "format": "wav"|"ogg", "rate", "channels", "frequency", "amplitude",
//  "ms" or "frames", "loopStart", "loopLength", "shape"} -> the file's bytes (throws on bad input).
std::vector<uint8_t> SoundFromJson(const nlohmann::json& sound);

}  // namespace gamewriter
