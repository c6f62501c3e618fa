// Sounds decoded from their file image while they play: the loop tags of Ogg
// files (start and length) give sample-exact loop seams whether a sound is
// decoded at load or as it plays, long sounds keep no decoded copy, and
// seeking a sound read from its image lands on the exact frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamewriter/sound_writer.h"
#include "platform/audio_internal.h"
#include "platform/kit_sound.h"
#include "platform/kit_system.h"
#include "platform/sound_decode.h"

namespace ZELK_TEST_FILE {

namespace {

constexpr int kRate = 8000;

class SoundStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::KitOptions options;
        options.headless = true;
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    }
    void TearDown() override { KitShutdown(); }
};

// Three tones one after the other (intro, loop body, tail), so a frame from
// the wrong place of the file differs clearly from the expected one.
std::vector<float> ThreeTones(int intro, int body, int tail) {
    std::vector<float> s;
    auto tone = [&](int frames, double hz) {
        for (int i = 0; i < frames; ++i)
            s.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(s.size()) / kRate)));
    };
    tone(intro, 300);
    tone(body, 600);
    tone(tail, 1200);
    return s;
}

std::vector<uint8_t> Ogg(const std::vector<float>& samples, int loopStart, int loopLength) {
    gamewriter::ToneSpec spec;
    spec.rate = kRate;
    spec.channels = 1;
    spec.frames = static_cast<int>(samples.size());
    spec.loopStart = loopStart;
    spec.loopLength = loopLength;
    return gamewriter::EncodeOggVorbis(spec, samples);
}

// What the decoder gives for the whole file, as the reference for the mix.
std::vector<float> Decoded(const std::vector<uint8_t>& file) {
    kitaudio::Pcm pcm;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(file);
    EXPECT_TRUE(kitaudio::DecodeAll(bytes, &pcm, int64_t{1} << 30));
    EXPECT_EQ(pcm.channels, 1);
    return pcm.samples;
}

// Mixes `frames` output frames of a voice played at one source frame per
// output frame (left channel only).
std::vector<float> Mix(int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    kitaudio::MixFrames(out.data(), frames);
    std::vector<float> left(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) left[static_cast<size_t>(i)] = out[2 * static_cast<size_t>(i)];
    return left;
}

// The first output frame that is not the expected source frame (-1: none).
int FirstMismatch(const std::vector<float>& got, const std::vector<float>& ref, int64_t loopStart, int64_t loopEnd) {
    int64_t src = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (src >= loopEnd) src = loopStart;
        if (std::fabs(got[i] - ref[static_cast<size_t>(src)]) > 1e-4f) return static_cast<int>(i);
        ++src;
    }
    return -1;
}

TEST_F(SoundStreamTest, OggLoopTagsGiveSampleExactSeamsDecodedOrStreamed) {
    struct Case {
        const char* what;
        int intro, body, tail;
        int tagStart, tagLength;  // -1: no tag
        int dataType;             // 0 decoded at load (when short), 2 decoded while playing
        bool ignoreTags;
        int64_t loopStart, loopEnd;  // expected, in frames
    };
    const std::vector<Case> cases = {
        {"start and length, kept compressed", 4000, 8000, 4000, 4000, 8000, 2, false, 4000, 12000},
        {"start and length, short sound decoded", 4000, 8000, 4000, 4000, 8000, 0, false, 4000, 12000},
        {"start and length, long sound streamed", 4000, 80000, 4000, 4000, 80000, 0, false, 4000, 84000},
        {"start only: the loop runs to the end", 4000, 8000, 4000, 4000, -1, 2, false, 4000, 16000},
        {"length past the end: the end of the file", 4000, 8000, 4000, 4000, 900000, 2, false, 4000, 16000},
        {"tags ignored (effects)", 4000, 8000, 4000, 4000, 8000, 0, true, 0, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = Ogg(ThreeTones(c.intro, c.body, c.tail), c.tagStart, c.tagLength);
        ASSERT_FALSE(file.empty());
        const std::vector<float> ref = Decoded(file);
        ASSERT_EQ(static_cast<int64_t>(ref.size()), c.intro + c.body + c.tail);
        KitSetSoundDataType(c.dataType);
        KitSetSoundIgnoreLoopInfo(c.ignoreTags ? 1 : 0);
        const int h = KitLoadSoundFromMemory(file.data(), file.size());
        ASSERT_GT(h, 0);
        ASSERT_EQ(KitSetSoundFrequency(kKitMixRate, h), 0);  // one source frame per output frame
        ASSERT_EQ(KitPlaySound(h, 3, 1), 0);
        // Two and a half passes: the seam is crossed twice.
        const int frames = static_cast<int>(c.loopEnd + 2 * (c.loopEnd - c.loopStart) + 500);
        EXPECT_EQ(FirstMismatch(Mix(frames), ref, c.loopStart, c.loopEnd), -1);
        KitDeleteAllSounds();
    }
    KitSetSoundIgnoreLoopInfo(0);
}

TEST_F(SoundStreamTest, LongSoundsKeepNoDecodedCopy) {
    // Two minutes of silence compress to a few kilobytes; decoded they would
    // hold 960,000 floats.
    const std::vector<uint8_t> longOgg = Ogg(std::vector<float>(kRate * 120, 0.0f), -1, -1);
    const std::vector<uint8_t> shortOgg = Ogg(std::vector<float>(kRate, 0.25f), -1, -1);
    gamewriter::ToneSpec wavSpec;
    wavSpec.rate = kRate;
    wavSpec.frames = kRate * 60;
    const std::vector<uint8_t> longWav = gamewriter::EncodeWav(wavSpec, gamewriter::ToneSamples(wavSpec));
    ASSERT_FALSE(longOgg.empty());
    ASSERT_LT(longOgg.size(), 100000u);
    KitSetSoundDataType(0);  // as effects are loaded
    const int64_t before = kitaudio::DecodedBytesHeld();
    std::vector<int> handles;
    for (int i = 0; i < 5; ++i) handles.push_back(KitLoadSoundFromMemory(longOgg.data(), longOgg.size()));
    handles.push_back(KitLoadSoundFromMemory(longWav.data(), longWav.size()));
    for (int h : handles) ASSERT_GT(h, 0);
    EXPECT_EQ(kitaudio::DecodedBytesHeld(), before);
    EXPECT_EQ(KitGetSoundLengthMs(handles[0]), 120000);
    EXPECT_EQ(KitGetSoundLengthMs(handles.back()), 60000);
    // A short effect is still decoded once at load.
    const int shortHandle = KitLoadSoundFromMemory(shortOgg.data(), shortOgg.size());
    ASSERT_GT(shortHandle, 0);
    EXPECT_EQ(kitaudio::DecodedBytesHeld(), before + int64_t{kRate} * 4);
    KitDeleteAllSounds();
    EXPECT_EQ(kitaudio::DecodedBytesHeld(), before);
}

TEST_F(SoundStreamTest, SeekingASoundReadFromItsImageLandsOnTheFrame) {
    const std::vector<float> tones = ThreeTones(40000, 40000, 40000);  // 15 s: streamed
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    gamewriter::ToneSpec wavSpec;
    wavSpec.rate = kRate;
    wavSpec.frames = static_cast<int>(tones.size());
    const std::vector<Case> cases = {{"ogg", Ogg(tones, -1, -1)}, {"wav", gamewriter::EncodeWav(wavSpec, tones)}};
    KitSetSoundDataType(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> ref = Decoded(c.file);
        const int h = KitLoadSoundFromMemory(c.file.data(), c.file.size());
        ASSERT_GT(h, 0);
        ASSERT_EQ(KitSetSoundFrequency(kKitMixRate, h), 0);
        ASSERT_EQ(KitSetSoundLoopStartMs(h, 1000), 0);
        ASSERT_EQ(KitPlaySound(h, 3, 1), 0);
        ASSERT_EQ(KitSetSoundPositionMs(h, 14000), 0);  // frame 112,000
        EXPECT_EQ(KitGetSoundPositionMs(h), 14000);
        const std::vector<float> got = Mix(16000);
        // From frame 112,000 to the end (120,000), then from the loop start (8,000).
        std::vector<float> tail(ref.begin() + 112000, ref.end());
        tail.insert(tail.end(), ref.begin() + 8000, ref.begin() + 16000);
        EXPECT_EQ(FirstMismatch(got, tail, 0, static_cast<int64_t>(tail.size())), -1);
        KitDeleteAllSounds();
    }
}

// The file's loop start as the load read it: Ogg comments in any letter case,
// wherever the comment header puts them (here behind a 3000-byte comment), and
// a WAV file's INFO comment. A WAV loop then runs from its tagged start.
TEST_F(SoundStreamTest, LoopStartTagsAreReadInAnyCaseWhereverTheFileKeepsThem) {
    const std::vector<float> tones = ThreeTones(4000, 8000, 4000);
    auto ogg = [&](std::vector<std::string> comments) {
        gamewriter::ToneSpec spec;
        spec.rate = kRate;
        spec.frames = static_cast<int>(tones.size());
        spec.comments = std::move(comments);
        return gamewriter::EncodeOggVorbis(spec, tones);
    };
    gamewriter::ToneSpec wavSpec;
    wavSpec.rate = kRate;
    wavSpec.frames = static_cast<int>(tones.size());
    const std::vector<uint8_t> plainWav = gamewriter::EncodeWav(wavSpec, tones);
    wavSpec.loopStart = 4000;
    const std::vector<uint8_t> taggedWav = gamewriter::EncodeWav(wavSpec, tones);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int tag;
        int64_t loopEnd;  // where the loop ends when it has a start
    };
    const std::vector<Case> cases = {
        {"Ogg, capitals", ogg({"LOOPSTART=4000"}), 4000, 16000},
        {"Ogg, lower case behind a long comment", ogg({"COMMENT=" + std::string(3000, 'x'), "loopstart=4000"}), 4000, 16000},
        {"Ogg, mixed case", ogg({"LoopStart=4000", "LoopLength=8000"}), 4000, 12000},
        {"Ogg, no digits", ogg({"LOOPSTART=x"}), -1, 0},
        {"Ogg, another name", ogg({"MYLOOPSTART=4000"}), -1, 0},
        {"WAV, INFO comment", taggedWav, 4000, 16000},
        {"WAV, none", plainWav, -1, 0},
    };
    KitSetSoundDataType(2);
    KitSetSoundIgnoreLoopInfo(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.empty());
        const int h = KitLoadSoundFromMemory(c.file.data(), c.file.size());
        ASSERT_GT(h, 0);
        EXPECT_EQ(KitGetSoundLoopStartTag(h), c.tag);
        if (c.tag > 0) {
            ASSERT_EQ(KitSetSoundFrequency(kKitMixRate, h), 0);
            ASSERT_EQ(KitPlaySound(h, 3, 1), 0);
            EXPECT_EQ(FirstMismatch(Mix(40000), Decoded(c.file), 4000, c.loopEnd), -1);
        }
        KitDeleteAllSounds();
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
