// libFuzzer target: a sound file as the sound loader hands it to the mixer
// (WAV, Ogg Vorbis, Ogg Opus, with loop tags), loaded decoded or kept as its
// image, then played, looped, seeked and mixed for a bounded number of frames.
// The first byte chooses the load settings; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio_internal.h"
#include "platform/kit_sound.h"
#include "platform/sound_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (kitaudio::Start(true, "", nullptr), true);
    if (!ready || size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    static std::vector<float> out(2 * 2048);
    KitSetSoundDataType(mode & 1 ? 0 : 2);
    KitSetSoundIgnoreLoopInfo(mode & 2 ? 1 : 0);
    const int h = KitLoadSoundFromMemory(data, size);
    if (h > 0) {
        KitGetSoundLengthMs(h);
        if (mode & 4) KitSetSoundFrequency(static_cast<int>(std::min<int64_t>(int64_t{KitGetSoundFrequency(h)} * 4, 1 << 30)), h);
        if (mode & 8) KitSetSoundLoopStartMs(h, 5);
        KitPlaySound(h, mode & 16 ? 3 : 1, 1);
        kitaudio::MixFrames(out.data(), 2048);
        KitSetSoundPositionMs(h, (mode >> 5) * 7);
        KitGetSoundPositionMs(h);
        const int copy = KitDuplicateSound(h);
        if (copy > 0) KitPlaySound(copy, 3, 1);
        kitaudio::MixFrames(out.data(), 1024);
        KitDeleteAllSounds();
    }
    if (mode & 32) {
        const int m = KitLoadMovieSoundFromMemory(data, size);
        if (m > 0) {
            KitPlaySound(m, 1, 1);
            kitaudio::MixFrames(out.data(), 512);
            KitDeleteAllSounds();
        }
    }
    // The whole-file decoder, capped at 32,768 frames.
    kitaudio::Pcm pcm;
    kitaudio::DecodeAll(std::make_shared<const std::vector<uint8_t>>(data, data + size), &pcm, 32768);
    return 0;
}
