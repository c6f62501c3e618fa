// Internal to src/platform/: sound decoders over an in-memory file image.
// WAV (own bounded reader), Ogg Vorbis (vorbisfile) and Ogg Opus (opusfile).
// Every decoder gives interleaved float frames of 1 or 2 channels at the
// file's own rate, a frame count when the file knows it, and sample-exact
// seeking.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kitaudio {

// The file image shared by every voice and decoder made from one load.
using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

class Decoder {
public:
    virtual ~Decoder() = default;
    int rate = 44100;     // frames per second
    int channels = 2;     // 1 or 2 (files with more give their first two)
    int64_t frames = 0;   // total frames (0: unknown)
    // The file's "LOOPSTART=" and "LOOPLENGTH=" tags in frames (-1: no such
    // tag), names in any letter case: Vorbis and Opus comments, and the texts
    // of a WAV file's LIST INFO chunk.
    int64_t tagLoopStart = -1;
    int64_t tagLoopLength = -1;
    // Reads up to count frames into out (count * channels floats); returns
    // the frames read, 0 at the end or on a decoding error.
    virtual int Read(float* out, int count) = 0;
    // Moves to a frame (clamped into the file); false when the file cannot seek.
    virtual bool Seek(int64_t frame) = 0;
};

// Fully decoded PCM (also what a WAV file becomes).
struct Pcm {
    int rate = 44100;
    int channels = 2;
    std::vector<float> samples;  // interleaved
    int64_t Frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

enum class Format { Unknown, Wav, Vorbis, Opus };
Format Sniff(const uint8_t* data, size_t size);
// Whether one of the streams that begin an Ogg file (its first pages marked
// as beginnings) is Vorbis: a movie's sound beside its picture stream.
bool OggHasVorbisStream(const uint8_t* data, size_t size);
// The pages of an Ogg file's first Vorbis stream, picked out by its serial
// number from among the other streams' pages (a movie's sound without its
// picture), as a plain Ogg Vorbis image. False when the file has none.
bool OggVorbisStreamPages(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

// Reads a RIFF WAVE image: PCM 8/16/24/32-bit, IEEE float 32/64, 1..n
// channels (the first two kept). Every length is checked against the bytes
// that remain; false for anything damaged or unsupported.
bool ReadWav(const uint8_t* data, size_t size, Pcm* out);

// Where a WAV image keeps its samples, checked as ReadWav checks it.
struct WavLayout {
    size_t offset = 0;     // first byte of the samples
    int64_t frames = 0;
    int rate = 0;
    int channels = 0;      // in the file (1..32)
    int bits = 0;
    bool isFloat = false;
    int align = 0;         // bytes per frame
};
bool ParseWav(const uint8_t* data, size_t size, WavLayout* out);

// A streaming decoder over the shared image (Vorbis, Opus, and WAV read from
// the image as it plays); nullptr when the image is not a sound we read.
std::unique_ptr<Decoder> OpenDecoder(const Bytes& bytes);
std::unique_ptr<Decoder> OpenPcmDecoder(std::shared_ptr<const Pcm> pcm);
// Decodes a whole image to PCM, refusing results above maxFrames.
bool DecodeAll(const Bytes& bytes, Pcm* out, int64_t maxFrames);

}  // namespace kitaudio
