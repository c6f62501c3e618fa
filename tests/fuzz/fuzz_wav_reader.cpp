// libFuzzer target: the bounded WAV reader, the format sniffing, the search
// for a movie's Vorbis stream among an Ogg file's beginning pages and the
// picking of that stream's pages out of the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kitaudio::Pcm pcm;
    kitaudio::ReadWav(data, size, &pcm);
    kitaudio::Sniff(data, size);
    kitaudio::OggHasVorbisStream(data, size);
    std::vector<uint8_t> pages;
    kitaudio::OggVorbisStreamPages(data, size, &pages);
    return 0;
}
