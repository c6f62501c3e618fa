// The mixer on its own: the volume and pan curves, the clamp to 16 bits when
// voices add up past full scale, pitch through the playback rate, and which
// voice gives way when the voice limit is reached.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio_internal.h"
#include "platform/kit_handles.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

// A mono 16-bit WAV of a constant level (or a square wave when period > 0).
std::vector<uint8_t> Wav(int frames, int16_t level, int period = 0, int rate = 44100) {
    std::vector<uint8_t> w(44 + static_cast<size_t>(frames) * 2);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
    std::memcpy(&w[0], "RIFF", 4);
    put32(4, static_cast<uint32_t>(w.size() - 8));
    std::memcpy(&w[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, static_cast<uint32_t>(rate));
    put32(28, static_cast<uint32_t>(rate * 2));
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&w[36], "data", 4);
    put32(40, static_cast<uint32_t>(frames * 2));
    for (int i = 0; i < frames; ++i) {
        const int16_t v = period > 0 && (i / (period / 2)) % 2 ? static_cast<int16_t>(-level) : level;
        std::memcpy(&w[44 + static_cast<size_t>(i) * 2], &v, 2);
    }
    return w;
}

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::KitOptions options;
        options.headless = true;
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    }
    void TearDown() override { KitShutdown(); }
    static int Load(const std::vector<uint8_t>& wav) { return KitLoadSoundFromMemory(wav.data(), wav.size()); }
};

TEST(MixerCurves, VolumeAndPanTables) {
    struct VolumeCase {
        int volume;
        double gain;
    };
    for (VolumeCase c : {VolumeCase{0, 0.0}, VolumeCase{250, 1.0}, VolumeCase{255, 1.0},
                         VolumeCase{125, std::pow(10.0, -12.0411998 / 20)}, VolumeCase{25, std::pow(10.0, -2.0)}})
        EXPECT_NEAR(KitVolumeGain(c.volume), c.gain, 1e-3) << c.volume;
    struct PanCase {
        int pan;
        double left, right;
    };
    for (PanCase c : {PanCase{0, 1.0, 1.0}, PanCase{255, 0.0, 1.0}, PanCase{-255, 1.0, 0.0}}) {
        double l = -1, r = -1;
        KitPanGains(c.pan, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-3) << c.pan;
        EXPECT_NEAR(r, c.right, 1e-3) << c.pan;
    }
    // Between, the far side follows the equal-power curve (scaled so that the
    // centre is full on both sides) while the near side stays full.
    double l = 0, r = 0;
    KitPanGains(128, &l, &r);
    EXPECT_NEAR(r, 1.0, 1e-9);
    EXPECT_NEAR(l, std::sqrt(2.0) * std::cos(383.0 / 510.0 * M_PI / 2), 1e-9);
}

TEST_F(MixerTest, VoicesThatAddUpPastFullScaleAreClamped) {
    const int a = Load(Wav(4410, 24000)), b = Load(Wav(4410, 24000));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    KitSetSoundVolume(250, a);
    KitSetSoundVolume(250, b);
    ASSERT_EQ(KitPlaySound(a, 1, 1), 0);
    ASSERT_EQ(KitPlaySound(b, 1, 1), 0);
    std::vector<int16_t> pcm(2 * 1000);
    kitaudio::MixFramesPcm16(pcm.data(), 1000);
    for (int i = 10; i < 1000; ++i) {
        ASSERT_EQ(pcm[2 * i], 32767) << i;
        ASSERT_EQ(pcm[2 * i + 1], 32767) << i;
    }
    // One voice alone passes its level through unchanged (within rounding).
    KitStopSound(b);
    kitaudio::MixFramesPcm16(pcm.data(), 1000);
    EXPECT_NEAR(pcm[1000], 24000, 2);
}

TEST_F(MixerTest, ThePlaybackRateChangesThePitch) {
    // A square wave of period 100 frames: 441 Hz at the file's rate.
    const int h = Load(Wav(44100, 10000, 100));
    ASSERT_GT(h, 0);
    EXPECT_EQ(KitGetSoundFrequency(h), 44100);
    auto crossings = [&] {
        std::vector<float> out(2 * 22050);
        kitaudio::MixFrames(out.data(), 22050);
        int n = 0;
        for (size_t i = 1; i < 22050; ++i)
            if ((out[2 * (i - 1)] < 0) != (out[2 * i] < 0)) ++n;
        return n;
    };
    ASSERT_EQ(KitPlaySound(h, 3, 1), 0);
    EXPECT_NEAR(crossings(), 441, 3);  // half a second: 441 crossings at 441 Hz
    KitSetSoundFrequency(88200, h);
    EXPECT_NEAR(crossings(), 882, 4);
}

TEST_F(MixerTest, AtTheVoiceLimitTheOldestNonLoopingVoiceGivesWay) {
    const std::vector<uint8_t> wav = Wav(44100, 1000);
    const int looping = Load(wav), first = Load(wav), second = Load(wav), third = Load(wav);
    const int previous = KitSetMaxVoices(3);
    ASSERT_EQ(KitPlaySound(looping, 3, 1), 0);  // the oldest, but it loops
    ASSERT_EQ(KitPlaySound(first, 1, 1), 0);
    ASSERT_EQ(KitPlaySound(second, 1, 1), 0);
    ASSERT_EQ(KitPlaySound(third, 1, 1), 0);
    EXPECT_EQ(KitCountPlayingVoices(), 3);
    EXPECT_EQ(KitIsSoundPlaying(looping), 1);
    EXPECT_EQ(KitIsSoundPlaying(first), 0);
    EXPECT_EQ(KitIsSoundPlaying(second), 1);
    EXPECT_EQ(KitIsSoundPlaying(third), 1);
    // With only looping voices left to choose from, the oldest of them goes.
    KitSetMaxVoices(1);
    KitStopSound(second);
    KitStopSound(third);
    const int other = Load(wav);
    ASSERT_EQ(KitPlaySound(other, 3, 1), 0);
    EXPECT_EQ(KitIsSoundPlaying(looping), 0);
    EXPECT_EQ(KitIsSoundPlaying(other), 1);
    KitSetMaxVoices(previous);
}

// A handle with three play buffers played again while it sounds: the volume,
// rate and pan set for the new play act on the new play only, and the play
// still sounding keeps its own (heard on the left, where the new play is
// panned away or silent).
TEST_F(MixerTest, ANewPlayOfABufferedHandleLeavesTheSoundingPlayAlone) {
    // A square wave of period 100 frames (441 Hz), one second.
    const std::vector<uint8_t> wav = Wav(44100, 10000, 100);
    struct Case {
        const char* what;
        int volume, hz, nextPan;
    };
    for (Case c : {Case{"volume", 0, -1, 0}, Case{"rate", 250, 88200, 255}, Case{"rate and volume", 40, 22050, 255}}) {
        const int h = KitLoadSoundFromMemoryN(wav.data(), wav.size(), 3);
        ASSERT_GT(h, 0) << c.what;
        KitSetSoundVolume(250, h);
        KitSetSoundNextPan(-255, h);  // the first play: left only
        ASSERT_EQ(KitPlaySound(h, 1, 1), 0);
        auto leftOf = [](int frames, int* crossings) {
            std::vector<float> out(2 * static_cast<size_t>(frames));
            kitaudio::MixFrames(out.data(), frames);
            double sum = 0;
            *crossings = 0;
            for (int i = 0; i < frames; ++i) {
                sum += double(out[2 * i]) * out[2 * i];
                if (i > 0 && (out[2 * (i - 1)] < 0) != (out[2 * i] < 0)) ++*crossings;
            }
            return std::sqrt(sum / frames);
        };
        int crossings = 0;
        const double before = leftOf(4410, &crossings);
        EXPECT_NEAR(crossings, 88, 2) << c.what;
        // The second play: set up as the sound manager does, then started.
        KitSetSoundVolume(c.volume, h);
        KitSetSoundFrequency(c.hz, h);
        KitSetSoundNextPan(c.nextPan, h);
        ASSERT_EQ(KitPlaySound(h, 1, 1), 0);
        const double after = leftOf(4410, &crossings);
        EXPECT_NEAR(after, before, before * 0.02) << c.what;
        EXPECT_NEAR(crossings, 88, 2) << c.what;
        KitStopSound(h);
        KitDeleteHandle(h);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
