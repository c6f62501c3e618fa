// libFuzzer target: the bounded WAV reader.
#include <cstddef>
#include <cstdint>

#include "platform/sound_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kitaudio::Pcm pcm;
    kitaudio::ReadWav(data, size, &pcm);
    return 0;
}
