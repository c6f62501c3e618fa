// The sound manager in-process over a written game folder, on the headless
// mixer: each frame runs the manager's update and mixes one frame of sound, so
// the tests read what would be heard (levels) and how many sound handles stay
// loaded. Music by database number and by file name, switching between MIDI
// and audio music, stops with and without a fade, releases, and sound effects
// that overlap through the three play buffers.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/game_ini.h"
#include "catalogue/catalogue.h"
#include "data/run_state.h"
#include "gamewriter/gamewriter.h"
#include "gamewriter/sound_writer.h"
#include "platform/kit_sound.h"
#include "media/midi_player.h"
#include "media/sound_manager.h"
#include "platform/audio_internal.h"
#include "platform/handle_table.h"
#include "support/headless_game.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kFrameSamples = 735;  // 1/60 s at 44,100 Hz

// One long note (C4 for 20 s) as a standard MIDI file.
std::vector<uint8_t> LongNoteSmf() {
    // Program change, note on, then a delta of 19,200 ticks (20 s at 120 bpm
    // and 480 per quarter) as a variable-length number and the note off.
    const std::vector<uint8_t> t = {0x00, 0xC0, 80, 0x00, 0x90, 60, 110, 0x81, 0x96, 0x00, 0x80, 60, 0};
    return gamewriter::EncodeSmf(480, t);
}

// A mono Ogg Opus file (48 kHz) of a sine tone.
std::vector<uint8_t> OggOpusTone(double hz, int ms) {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    if (!enc) return {};
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    std::vector<uint8_t> out;
    auto pages = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    auto packet = [&](std::vector<uint8_t> bytes, int64_t number, int64_t granule, bool first, bool last) {
        ogg_packet p{};
        p.packet = bytes.data();
        p.bytes = static_cast<long>(bytes.size());
        p.b_o_s = first;
        p.e_o_s = last;
        p.granulepos = granule;
        p.packetno = number;
        ogg_stream_packetin(&os, &p);
    };
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1,
                                 static_cast<uint8_t>(lookahead), static_cast<uint8_t>(lookahead >> 8),
                                 0x80, 0xBB, 0, 0, 0, 0, 0};
    packet(head, 0, 0, true, false);
    pages(true);
    packet({'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 'z', 'e', 'l', 'k', 0, 0, 0, 0}, 1, 0, false, false);
    pages(true);
    const int frames = ms * 48 / 960 + 1;
    std::vector<float> pcm(960);
    std::vector<uint8_t> buf(4000);
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < 960; ++i) pcm[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * (f * 960 + i) / 48000.0));
        const int n = opus_encode_float(enc, pcm.data(), 960, buf.data(), static_cast<opus_int32>(buf.size()));
        if (n <= 0) break;
        const bool last = f + 1 == frames;
        const int64_t granule = last ? int64_t{ms} * 48 + lookahead : int64_t{f + 1} * 960;
        packet(std::vector<uint8_t>(buf.begin(), buf.begin() + n), f + 2, granule, false, last);
        pages(false);
    }
    pages(true);
    ogg_stream_clear(&os);
    opus_encoder_destroy(enc);
    return out;
}

json SoundType(const std::vector<std::string>& files) {
    json data = json::array();
    for (const std::string& f : files) data.push_back({{"name", "s"}, {"values", {f, 100, 100, 0}}});
    for (int i = 0; i < 10; ++i) data.push_back({{"name", ""}, {"values", {"", 0, 0, 0}}});
    return {{"name", "Sounds"},
            {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Volume"}}, {{"name", "Tempo"}}, {{"name", "Loop"}}}},
            {"data", data}};
}

class SoundManagerTest : public testing::Test {
public:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zelk-soundmgr-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        json types = json::array();
        types.push_back({{"name", "Maps"}});
        types.push_back(SoundType({"BGM/song.mid", "BGM/a440.wav", "BGM/lower.ogg"}));  // BGM 0 MIDI, 1 audio, 2 tagged
        types.push_back(SoundType({"BGS/wind.wav", "BGS/lower.ogg"}));
        types.push_back(SoundType({"SE/beep.wav"}));
        for (int t = 4; t < 16; ++t) types.push_back({{"name", "T" + std::to_string(t)}});
        auto tone = [](const char* file, double hz, double amp, int ms) {
            return json{{"file", file}, {"rate", 44100}, {"frequency", hz}, {"amplitude", amp}, {"ms", ms}};
        };
        json d = {{"basic", {{"title", "Sound manager"}, {"dataVersion", 358}}},
                  {"sounds", {tone("Data/BGM/a440.wav", 440, 0.5, 1000), tone("Data/BGM/b660.wav", 660, 0.5, 1000),
                              tone("Data/BGS/wind.wav", 220, 0.5, 1000), tone("Data/SE/beep.wav", 1000, 0.25, 400)}},
                  {"databases", {{"system", {{"types", types}}}}}};
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(d, root.string(), &error)) << error;
        ASSERT_TRUE(gamewriter::WriteFileBytes((root / "Data" / "BGM" / "song.mid").string(), LongNoteSmf()));
        const std::vector<uint8_t> opus = OggOpusTone(440, 1000);
        ASSERT_FALSE(opus.empty());
        ASSERT_TRUE(gamewriter::WriteFileBytes((root / "Data" / "BGM" / "tone.opus").string(), opus));
        ASSERT_TRUE(game.Open(root));
        SEandBGM = 3;
        RunState().StoreSystemDbCounts();
        midi = LoadMidiLibrary() == 0;
        if (midi) {
            GetMidiPlayer().OpenDevice(0);
            MidiAvailable = 1;
        }
        baseline = kithandle::Count(KitHandleKind::Sound);
    }
    void TearDown() override {
        GetMidiPlayer().Stop();
        MidiAvailable = 0;
        game.Close();
        fs::remove_all(root);
    }

    // Runs frames of the manager's update and mixing; the RMS of the left
    // channel over the last frame.
    double Frames(int n, int* crossings = nullptr) {
        std::vector<float> out(kFrameSamples * 2);
        double rms = 0;
        for (int i = 0; i < n; ++i) {
            SoundManager().UpdateFades();
            kitaudio::MixFrames(out.data(), kFrameSamples);
            double sum = 0;
            for (int k = 0; k < kFrameSamples; ++k) {
                sum += double(out[2 * k]) * out[2 * k];
                if (crossings && (out[2 * k] < 0) != (last < 0)) ++*crossings;
                last = out[2 * k];
            }
            rms = std::sqrt(sum / kFrameSamples) * 32767;
        }
        return rms;
    }
    float last = 0;
    // As the sound command does: a file sound is registered and then played
    // by its row, unless the manager has handled it fully.
    void PlayFile(int kind, const std::string& name, int fade, int channel = 0) {
        Game_SoundManager& sm = SoundManager();
        const int row = sm.PlayFile(kind, fade, 0, 100, 100, 0, 0, channel, name);
        if (row != -10) sm.Play({kind, row, fade, 0, channel, 0});
    }
    void Play(int kind, int id, int fade, int channel = 0) { SoundManager().Play({kind, id, fade, 0, channel, 0}); }
    int Handles() const { return kithandle::Count(KitHandleKind::Sound) - baseline; }
    // A WAV tone of the game (`name` under Data/).
    void WriteTone(const std::string& name, double hz, int ms) {
        gamewriter::ToneSpec spec;
        spec.rate = 44100;
        spec.frequency = hz;
        spec.frames = 44100 * ms / 1000;
        ASSERT_TRUE(gamewriter::WriteFileBytes((root / "Data" / name).string(),
                                               gamewriter::EncodeWav(spec, gamewriter::ToneSamples(spec))));
    }

    fs::path root;
    testsupport::LoadedGame game;
    bool midi = false;
    int baseline = 0;
};

// Each script ends with the music stopped: afterwards nothing is heard and no
// sound stays loaded, whichever way the music was started and switched.
TEST_F(SoundManagerTest, MusicStoppedAfterAnySwitchIsSilentAndUnloaded) {
    struct Step {
        std::function<void(SoundManagerTest&)> run;
        int frames;
    };
    struct Case {
        const char* what;
        bool needsMidi;
        std::vector<Step> steps;
    };
    auto file = [](const char* name, int fade) {
        return [=](SoundManagerTest& t) { t.PlayFile(SOUND_BGM, name, fade); };
    };
    auto db = [](int id, int fade) { return [=](SoundManagerTest& t) { t.Play(SOUND_BGM, id, fade); }; };
    auto stop = [](int fade) { return [=](SoundManagerTest& t) { t.Play(SOUND_BGM, -1, fade); }; };
    const std::vector<Case> cases = {
        {"MIDI by number, then audio by file name, stop at once", true,
         {{db(0, 0), 60}, {file("BGM/b660.wav", 30), 60}, {stop(0), 40}}},
        {"MIDI by number, then audio by file name at once, stop with a fade", true,
         {{db(0, 0), 30}, {file("BGM/b660.wav", 0), 30}, {stop(20), 40}}},
        {"audio by number, then MIDI by file name, stop at once", true,
         {{db(1, 0), 30}, {file("BGM/song.mid", 20), 40}, {stop(0), 40}}},
        {"audio by file name, then audio by number, stop with a fade", false,
         {{file("BGM/b660.wav", 0), 30}, {db(1, 10), 30}, {stop(10), 40}}},
        {"audio by number, stop at once", false, {{db(1, 0), 30}, {stop(0), 10}}},
        {"audio by file name, stop at once", false, {{file("BGM/a440.wav", 0), 30}, {stop(0), 10}}},
        {"audio by file name, stop with a fade", false, {{file("BGM/a440.wav", 0), 30}, {stop(15), 40}}},
        {"two file names, stop at once", false,
         {{file("BGM/a440.wav", 0), 20}, {file("BGM/b660.wav", 10), 30}, {stop(0), 10}}},
    };
    for (const Case& c : cases) {
        if (c.needsMidi && !midi) continue;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i].run(*this);
            const double level = Frames(c.steps[i].frames);
            if (i + 1 < c.steps.size()) {
                EXPECT_GT(level, 500) << c.what << ": step " << i << " is not heard";
            }
        }
        EXPECT_LT(Frames(5), 1) << c.what << ": heard after the stop";
        EXPECT_EQ(Handles(), 0) << c.what << ": sounds left loaded";
        EXPECT_EQ(SoundNameCache.music.size(), 0u) << c.what;
    }
    if (!midi) GTEST_SKIP() << "no MIDI synthesizer or soundfont: the MIDI rows did not run";
}

// Music of each file kind by file name plays at its own pitch: WAV at 44.1 kHz
// and Ogg Opus at 48 kHz (resampled to the mix rate).
TEST_F(SoundManagerTest, FileMusicPlaysAtItsPitch) {
    for (const char* name : {"BGM/a440.wav", "BGM/tone.opus"}) {
        PlayFile(SOUND_BGM, name, 0);
        Frames(10);
        int crossings = 0;
        const double level = Frames(60, &crossings);  // one second
        EXPECT_NEAR(crossings, 880, 12) << name;
        EXPECT_GT(level, 8000) << name;
        Play(SOUND_BGM, -1, 0);
        EXPECT_LT(Frames(2), 1) << name;
    }
    EXPECT_EQ(Handles(), 0);
}

// Playing and stopping a file BGM many times keeps no more than the one sound loaded.
TEST_F(SoundManagerTest, RepeatedFileMusicDoesNotPileUpSounds) {
    for (int fade : {0, 1}) {
        for (int i = 0; i < 20; ++i) {
            PlayFile(SOUND_BGM, i % 2 ? "BGM/a440.wav" : "BGM/b660.wav", 0);
            Frames(3);
            Play(SOUND_BGM, -1, fade);
            Frames(4);
            EXPECT_LE(Handles(), 1) << "fade " << fade << " cycle " << i;
        }
        EXPECT_EQ(Handles(), 0) << "fade " << fade;
    }
}

// A sound effect repeated on channel 0 before it ends overlaps its earlier
// play (three play buffers), as one on its own channel does, whether it comes
// from the database or by file name; released afterwards, nothing stays loaded.
TEST_F(SoundManagerTest, RepeatedSoundEffectsOverlap) {
    struct Case {
        const char* what;
        int channel;
        bool byFile;
    };
    for (Case c : {Case{"database, channel 0", 0, false}, Case{"database, channel 3", 3, false},
                   Case{"file name, channel 0", 0, true}}) {
        auto play = [&] {
            if (c.byFile) PlayFile(SOUND_SE, "SE/beep.wav", 0, c.channel);
            else Play(SOUND_SE, 0, 0, c.channel);
        };
        play();
        const double single = Frames(6);
        play();
        // 6 frames are 100 whole periods of the 1000 Hz tone: the two plays add up in phase.
        Frames(6);
        const double both = Frames(6);
        EXPECT_GT(single, 3000) << c.what;
        EXPECT_GT(both, 1.8 * single) << c.what;
        // The first ends at 400 ms (frame 24); the second goes on alone until 500 ms.
        Frames(7);
        EXPECT_NEAR(Frames(1), single, single * 0.1) << c.what;
        Frames(20);
        EXPECT_LT(Frames(1), 1) << c.what;
        EXPECT_TRUE(SoundManager().seCopies.empty()) << c.what;
        SoundManager().ReleaseLoadedSounds(false);
        for (const auto& [k, h] : SoundManager().handleById[SOUND_SE])
            if (k < 1) {
                EXPECT_EQ(h, 0) << c.what;
            }
    }
    // A stop ends every overlapping play of the channel at once.
    Play(SOUND_SE, 0, 0);
    Frames(6);
    Play(SOUND_SE, 0, 0);
    Frames(2);
    Play(SOUND_SE, -1, 0);
    EXPECT_LT(Frames(1), 1);
}

// A background sound per channel and the release rules: a sound that plays is
// never released, one that has stopped is, and the release of everything
// leaves nothing loaded.
TEST_F(SoundManagerTest, ReleasesKeepWhatPlaysAndFreeTheRest) {
    Game_SoundManager& sm = SoundManager();
    Play(SOUND_BGS, 0, 0, 0);
    Play(SOUND_BGM, 1, 0);
    EXPECT_GT(Frames(10), 1000);
    EXPECT_FALSE(sm.ReleaseSound(SOUND_BGM, 1)) << "the current BGM";
    EXPECT_FALSE(sm.ReleaseSound(SOUND_BGS, 0)) << "a playing BGS channel";
    sm.ReleaseLoadedSounds(false);
    EXPECT_EQ(Handles(), 2);
    EXPECT_GT(Frames(1), 1000);
    Play(SOUND_SE, 0, 0);
    Frames(40);  // the effect has ended
    EXPECT_EQ(Handles(), 2) << "a channel-0 effect is unloaded once it ends";
    Play(SOUND_BGS, -1, 0, -1);
    Play(SOUND_BGM, -1, 0);
    EXPECT_LT(Frames(3), 1);
    EXPECT_EQ(Handles(), 0);
    Play(SOUND_BGM, 1, 0);
    Frames(2);
    sm.ReleaseLoadedSounds(true);
    EXPECT_EQ(Handles(), 0);
}

// A sound effect played again on channel 0 while it still sounds, with another
// volume, tempo and pan: the first play goes on as it began (heard alone on
// the left, the second play being panned right).
TEST_F(SoundManagerTest, ARepeatedSoundEffectLeavesTheSoundingPlayAsItWas) {
    Game_SoundManager& sm = SoundManager();
    auto play = [&](const std::string& name, int pan) {
        const int row = sm.PlayFile(SOUND_SE, 0, 0, 100, 100, 0, pan, 0, name);
        ASSERT_GE(row, 0) << name;
        sm.Play({SOUND_SE, row, 0, 0, 0, pan});
    };
    for (const char* second : {"SE/beep.wav\n30\n100", "SE/beep.wav\n100\n200", "SE/beep.wav\n10\n50"}) {
        play("SE/beep.wav", -255);
        Frames(1);
        int crossings = 0;
        const double first = Frames(6, &crossings);  // 100 ms of the 1000 Hz tone
        EXPECT_NEAR(crossings, 200, 4) << second;
        EXPECT_GT(first, 3000) << second;
        play(second, 255);
        crossings = 0;
        const double after = Frames(6, &crossings);
        EXPECT_NEAR(crossings, 200, 4) << second;
        EXPECT_NEAR(after, first, first * 0.05) << second;
        Play(SOUND_SE, -1, 0);
        Frames(1);
    }
}

// Music and background sounds whose Ogg files tag a loop (a 300 Hz intro of
// 0.5 s, a 600 Hz body of 1 s from LOOPSTART=22050 for LOOPLENGTH=44100, a
// 1200 Hz tail): by number or by file name, with the tags in capitals or in
// lower case behind a long comment, only the body is heard after the intro.
TEST_F(SoundManagerTest, LoopTagsBoundTheLoopOfMusicAndBackgroundSounds) {
    std::vector<float> tones;
    for (auto [frames, hz] : {std::pair{22050, 300.0}, {44100, 600.0}, {22050, 1200.0}})
        for (int i = 0; i < frames; ++i)
            tones.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(tones.size()) / 44100)));
    gamewriter::ToneSpec upper;
    upper.rate = 44100;
    upper.frames = static_cast<int>(tones.size());
    upper.loopStart = 22050;
    upper.loopLength = 44100;
    gamewriter::ToneSpec lower = upper;
    lower.loopStart = lower.loopLength = -1;
    lower.comments = {"DESCRIPTION=" + std::string(3000, 'x'), "loopstart=22050", "LoopLength=44100"};
    for (const char* folder : {"BGM", "BGS"}) {
        for (auto [file, spec] : {std::pair{"upper.ogg", upper}, {"lower.ogg", lower}}) {
            const std::vector<uint8_t> ogg = gamewriter::EncodeOggVorbis(spec, tones);
            ASSERT_FALSE(ogg.empty());
            ASSERT_TRUE(gamewriter::WriteFileBytes((root / "Data" / folder / file).string(), ogg));
        }
    }
    struct Case {
        const char* what;
        int kind;
        const char* file;  // by file name, else by number
        int id;
    };
    const std::vector<Case> cases = {
        {"background sound by file name", SOUND_BGS, "BGS/upper.ogg", 0},
        {"background sound by file name, lower-case tags", SOUND_BGS, "BGS/lower.ogg", 0},
        {"background sound by number, lower-case tags", SOUND_BGS, nullptr, 1},
        {"music by file name", SOUND_BGM, "BGM/upper.ogg", 0},
        {"music by number, lower-case tags", SOUND_BGM, nullptr, 2},
    };
    // A loop start left under a handle number by an earlier sound is not
    // taken by a sound without tags that gets the same number.
    PlayFile(SOUND_BGM, "BGM/a440.wav", 0);
    Game_SoundManager& sm = SoundManager();
    sm.loopStartSamples[sm.bgm.currentHandle] = 30000;
    sm.ReadLoopTags(sm.bgm.currentHandle);
    EXPECT_EQ(sm.loopStartSamples.count(sm.bgm.currentHandle), 0u);
    Play(SOUND_BGM, -1, 0);
    for (const Case& c : cases) {
        if (c.file) PlayFile(c.kind, c.file, 0, 2);
        else Play(c.kind, c.id, 0, 2);
        int crossings = 0;
        Frames(36, &crossings);
        EXPECT_NEAR(crossings, 2 * 0.5 * 300 + 2 * 0.1 * 600, 12) << c.what;
        for (int pass = 0; pass < 3; ++pass) {
            crossings = 0;
            Frames(48, &crossings);  // 0.6 .. 1.4 s of each pass: 600 Hz only
            EXPECT_NEAR(crossings, 960, 12) << c.what << ", pass " << pass;
            Frames(12);
        }
        Play(c.kind, -1, 0, 2);
        EXPECT_LT(Frames(2), 1) << c.what;
    }
}

// A sound effect named by file twice fills two of the rows kept for file
// sounds with the one cached sound. Whichever way that sound goes (the end of
// a play from the second row, its release through the first row, the release
// of what does not play), no row keeps its number: the kit hands numbers out
// again, and a row holding an old one would later play, or release, another
// sound.
TEST_F(SoundManagerTest, NoRowKeepsTheNumberOfADeletedFileSound) {
    struct Case {
        const char* what;
        std::function<void(SoundManagerTest&, int first, int second)> release;
    };
    const std::vector<Case> cases = {
        {"the end of a play from the second row",
         [](SoundManagerTest& t, int, int second) {
             t.Play(SOUND_SE, second, 0);
             EXPECT_GT(t.Frames(6), 1000);
             t.Frames(30);
         }},
        {"released through the first row",
         [](SoundManagerTest&, int first, int) { EXPECT_TRUE(SoundManager().ReleaseSound(SOUND_SE, first)); }},
        {"release of what does not play", [](SoundManagerTest&, int, int) { SoundManager().ReleaseLoadedSounds(false); }},
    };
    Game_SoundManager& sm = SoundManager();
    for (const Case& c : cases) {
        const int first = sm.PlayFile(SOUND_SE, 0, 0, 100, 100, 0, 0, 0, "SE/beep.wav");
        const int second = sm.PlayFile(SOUND_SE, 0, 0, 100, 100, 0, 0, 0, "SE/beep.wav");
        ASSERT_GE(first, 0) << c.what;
        ASSERT_EQ(second, first + 1) << c.what;
        ASSERT_NE(sm.HandleOf(SOUND_SE, first), 0) << c.what;
        ASSERT_EQ(sm.HandleOf(SOUND_SE, second), sm.HandleOf(SOUND_SE, first)) << c.what;
        c.release(*this, first, second);
        EXPECT_EQ(Handles(), 0) << c.what;
        for (const auto& [row, handle] : sm.handleById[SOUND_SE]) EXPECT_EQ(handle, 0) << c.what << ": row " << row;
    }
}

// Background sounds named by file on ten channels hold the ten kept rows:
// the ring never takes one of them, so a file for an eleventh channel is
// refused (said in a box that reads no file) and the ten play on. A channel
// among them still takes its own files: the file it plays (no row needed),
// and a file that replaces its sound (on that sound's row; the sound fades
// out and is unloaded at the end of its fade, each time), also while its sound
// fades out after a stop (the new sound cuts that fade). Once one of them
// stops, its row is free again.
TEST_F(SoundManagerTest, AFileFindsNoRowWhileAllTenKeptRowsHoldSoundsThatPlay) {
    Game_SoundManager& sm = SoundManager();
    for (int channel = 0; channel < 10; ++channel) PlayFile(SOUND_BGS, "BGS/wind.wav", 0, channel);
    Frames(3);
    std::set<int> rows;
    for (const auto& [channel, id] : BgsChannelIds) rows.insert(id);
    EXPECT_EQ(rows.size(), 10u);
    const std::string before = RunState().lastErrorText;
    EXPECT_EQ(sm.PlayFile(SOUND_BGS, 0, 0, 100, 100, 0, 0, 10, "BGM/a440.wav"), -1);
    EXPECT_NE(RunState().lastErrorText, before) << "the refusal is said";
    EXPECT_EQ(RunState().lastErrorText.rfind(Translate("音声ファイル登録エラー"), 0), 0u) << RunState().lastErrorText;
    for (int channel = 0; channel < 10; ++channel) EXPECT_NE(sm.BgsChannelHandle(channel), 0) << channel;

    // Channel 3 named again with its own file: it plays on at the new volume.
    const int row3 = BgsChannelIds[3];
    const int sound3 = sm.BgsChannelHandle(3);
    RunState().lastErrorText.clear();
    EXPECT_EQ(sm.PlayFile(SOUND_BGS, 0, 0, 50, 100, 0, 0, 3, "BGS/wind.wav"), -10);
    EXPECT_EQ(sm.BgsChannelHandle(3), sound3);
    EXPECT_EQ(BgsChannelIds[3], row3);
    // Other files for channel 3 take the row of the sound they replace.
    for (const char* file : {"BGM/a440.wav", "BGM/b660.wav", "BGM/a440.wav"}) {
        const int replaced = sm.BgsChannelHandle(3);
        const int taken = sm.PlayFile(SOUND_BGS, 10, 0, 100, 100, 0, 0, 3, file);
        EXPECT_EQ(taken, row3) << file;
        sm.Play({SOUND_BGS, taken, 10, 0, 3, 0});
        EXPECT_NE(sm.BgsChannelHandle(3), replaced) << file;
        EXPECT_EQ(BgsChannelIds[3], row3) << file;
        Frames(5);
        EXPECT_EQ(Handles(), 11) << file << ": the replaced sound fades out";
        Frames(10);
        EXPECT_EQ(Handles(), 10) << file << ": the replaced sound is unloaded at the end of its fade";
    }
    EXPECT_TRUE(RunState().lastErrorText.empty()) << RunState().lastErrorText;
    for (int channel = 0; channel < 10; ++channel) EXPECT_NE(sm.BgsChannelHandle(channel), 0) << channel;
    // Channels 5 and 6 stopped with a fade: during the fade, another file
    // (channel 5) or the same one (channel 6) takes the fading sound's row
    // and plays; the fading sound is cut and unloaded at once.
    for (const auto& [channel, file] : {std::pair{5, "BGM/b660.wav"}, std::pair{6, "BGS/wind.wav"}}) {
        const int own = BgsChannelIds[channel];
        Play(SOUND_BGS, -1, 30, channel);
        Frames(3);
        EXPECT_EQ(sm.BgsChannelHandle(channel), 0) << channel;
        const int taken = sm.PlayFile(SOUND_BGS, 0, 0, 100, 100, 0, 0, channel, file);
        EXPECT_EQ(taken, own) << channel;
        if (taken >= 0) sm.Play({SOUND_BGS, taken, 0, 0, channel, 0});
        EXPECT_NE(sm.BgsChannelHandle(channel), 0) << channel;
        EXPECT_EQ(BgsChannelIds[channel], own) << channel;
        EXPECT_TRUE(RunState().lastErrorText.empty()) << channel << ": " << RunState().lastErrorText;
        Frames(2);
        EXPECT_EQ(Handles(), 10) << channel;
    }
    Play(SOUND_BGS, -1, 0, 4);
    const int row = sm.PlayFile(SOUND_BGS, 0, 0, 100, 100, 0, 0, 10, "BGM/a440.wav");
    EXPECT_GE(row, 0);
    EXPECT_EQ(rows.count(row), 1u) << "the row channel 4 let go";
}

// A sound effect named by file whose row the ring takes while it still plays
// is kept aside, so that a stop of every effect still reaches it. When it has
// played to its end it is unloaded and its number forgotten: the kit hands
// numbers out again, and a later stop would have stopped whatever sound had
// the number then.
TEST_F(SoundManagerTest, ASoundEffectDisplacedFromItsRowIsForgottenWhenItEnds) {
    Game_SoundManager& sm = SoundManager();
    const int first = sm.PlayFile(SOUND_SE, 0, 0, 100, 100, 0, 0, 0, "SE/beep.wav");
    ASSERT_GE(first, 0);
    Play(SOUND_SE, first, 0);
    EXPECT_GT(Frames(3), 1000);
    // Ten more files: the tenth takes the row of the effect that plays.
    for (int i = 0; i < 10; ++i) ASSERT_GE(sm.PlayFile(SOUND_SE, 0, 0, 100, 100, 0, 0, 0, "BGM/a440.wav"), 0) << i;
    ASSERT_EQ(sm.displacedFileSe.size(), 1u);
    EXPECT_EQ(Handles(), 2);
    Frames(40);  // the effect (0.4 s) ends
    EXPECT_TRUE(sm.displacedFileSe.empty());
    EXPECT_EQ(Handles(), 1) << "only the file that the rows hold stays loaded";
}

// A sound named by file stays loaded while a row, the music, a background-sound
// channel or an effect holds it, and no longer: when the ring of kept rows
// takes a file's row for a newer file, a sound that nothing else holds is
// unloaded, and one that plays or waits to play goes when it ends or is
// stopped; a map change (the release of what does not play) leaves nothing
// else behind. Each of these sounds stayed loaded, held only by the file-name
// cache, until the return to the title.
TEST_F(SoundManagerTest, FileSoundsThatNoRowHoldsAreUnloaded) {
    for (int i = 0; i < 14; ++i) {
        WriteTone("SE/t" + std::to_string(i) + ".wav", 300 + 50 * i, 100);
        WriteTone("BGM/t" + std::to_string(i) + ".wav", 300 + 50 * i, 300);
    }
    Game_SoundManager& sm = SoundManager();
    auto effect = [&](const std::string& name, int delay, int channel) {
        const int row = sm.PlayFile(SOUND_SE, 0, 0, 100, 100, 0, 0, 0, name);
        ASSERT_GE(row, 0) << name;
        sm.Play({SOUND_SE, row, delay, 0, channel, 0});
    };
    auto registerOnly = [&](const std::string& name) {
        ASSERT_GE(sm.PlayFile(SOUND_SE, 0, 0, 100, 100, 0, 0, 0, name), 0) << name;
    };
    struct Case {
        const char* what;
        std::function<void()> run;
        int afterwards;  // sounds loaded once everything has ended, before the map change
    };
    const std::vector<Case> cases = {
        {"fourteen effects, a file each, on channel 1",
         [&] {
             for (int i = 0; i < 14; ++i) {
                 effect("SE/t" + std::to_string(i) + ".wav", 0, 1);
                 EXPECT_GT(Frames(3), 1000) << "effect " << i;
             }
             Frames(10);
         },
         10},
        {"an effect waiting out its delay when the ring takes its row",
         [&] {
             effect("SE/beep.wav", 10, 0);
             for (int i = 0; i < 10; ++i) registerOnly("BGM/a440.wav");
             Frames(4);
             EXPECT_GT(Frames(10), 1000) << "the effect plays after its delay";
             Frames(30);
         },
         1},
        {"an effect kept aside, then a stop of every effect",
         [&] {
             effect("SE/beep.wav", 0, 0);
             EXPECT_GT(Frames(3), 1000);
             for (int i = 0; i < 10; ++i) registerOnly("BGM/a440.wav");
             Play(SOUND_SE, -1, 0);
             EXPECT_LT(Frames(2), 1);
         },
         1},
        {"fourteen music files preloaded by name",
         [&] {
             for (int i = 0; i < 14; ++i)
                 ASSERT_GE(sm.PlayFile(SOUND_BGM, 0, 0, 100, 100, 0, 0, 0, "BGM/t" + std::to_string(i) + ".wav",
                                       nullptr, false),
                           0);
         },
         10},
    };
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(Handles(), c.afterwards) << c.what;
        EXPECT_TRUE(sm.displacedFileSe.empty()) << c.what;
        sm.ReleaseLoadedSounds(false);
        EXPECT_EQ(Handles(), 0) << c.what << ": after the map change";
        EXPECT_TRUE(SoundNameCache.se.empty() && SoundNameCache.music.empty()) << c.what;
    }
}

// A database row's sound that nothing plays and no request has used for a
// minute is unloaded, as a map change unloads it: an effect played on a
// channel other than 0 (its row keeps the sound the copies were made of) and
// a preloaded music row. A game that stays on one map kept them until the
// title. The effect's next play loads it again.
TEST_F(SoundManagerTest, ARowsSoundUnusedForAMinuteIsUnloaded) {
    Game_SoundManager& sm = SoundManager();
    Play(SOUND_SE, 0, 0, 3);
    EXPECT_GT(Frames(3), 1000);
    ASSERT_TRUE(sm.LoadDbSound(SOUND_BGM, 1));
    Frames(60 * 50);
    EXPECT_EQ(Handles(), 2) << "used within the minute";
    Frames(60 * 12);
    EXPECT_EQ(Handles(), 0);
    EXPECT_EQ(sm.HandleOf(SOUND_SE, 0), 0);
    EXPECT_EQ(sm.HandleOf(SOUND_BGM, 1), 0);
    Play(SOUND_SE, 0, 0, 3);
    EXPECT_GT(Frames(3), 1000) << "loaded again";
    // Music that plays is never idle.
    Play(SOUND_BGM, 1, 0);
    Frames(60 * 65);
    EXPECT_NE(sm.HandleOf(SOUND_BGM, 1), 0);
    EXPECT_GT(Frames(1), 1000);
    EXPECT_EQ(sm.HandleOf(SOUND_SE, 0), 0) << "the effect's row went idle meanwhile";
}

// The file name "INITIALIZE" ends all music and background sound at once,
// MIDI songs too: afterwards nothing is heard and nothing stays loaded.
TEST_F(SoundManagerTest, InitializeLeavesNothingPlaying) {
    struct Case {
        const char* what;
        bool needsMidi;
        std::function<void(SoundManagerTest&)> start;
    };
    const std::vector<Case> cases = {
        {"MIDI music by number", true, [](SoundManagerTest& t) { t.Play(SOUND_BGM, 0, 0); }},
        {"MIDI music by file name", true, [](SoundManagerTest& t) { t.PlayFile(SOUND_BGM, "BGM/song.mid", 0); }},
        {"MIDI music fading in, a background sound on two channels", true,
         [](SoundManagerTest& t) {
             t.Play(SOUND_BGM, 0, 30);
             t.Play(SOUND_BGS, 0, 0, 0);
             t.PlayFile(SOUND_BGS, "BGS/wind.wav", 0, 3);
         }},
        {"audio music and a background sound", false,
         [](SoundManagerTest& t) {
             t.PlayFile(SOUND_BGM, "BGM/a440.wav", 0);
             t.Play(SOUND_BGS, 0, 0, 1);
         }},
    };
    for (const Case& c : cases) {
        if (c.needsMidi && !midi) continue;
        c.start(*this);
        EXPECT_GT(Frames(40), 500) << c.what;
        EXPECT_EQ(SoundManager().PlayFile(SOUND_BGM, 0, 0, 100, 100, 0, 0, 0, "INITIALIZE"), -10) << c.what;
        double loudest = 0;
        for (int frame = 0; frame < 30; ++frame) loudest = std::max(loudest, Frames(1));
        EXPECT_LT(loudest, 1) << c.what;
        EXPECT_EQ(Handles(), 0) << c.what;
    }
    if (!midi) GTEST_SKIP() << "no MIDI synthesizer or soundfont: the MIDI rows did not run";
}

// With music switched off in Game.ini nothing plays, but what the game asked
// for is kept as a play keeps it (what a save writes): the names of music and
// background sound by row and by file, their volumes, and a stop of every
// background sound, which leaves only channel 0, stopped.
TEST_F(SoundManagerTest, RequestsWithMusicOffKeepWhatAPlayKeeps) {
    SEandBGM = 1;
    Play(SOUND_BGM, 1, 0);
    EXPECT_EQ(CurrentBgmId, 1);
    EXPECT_EQ(CurrentBgmInfo.name, "BGM/a440.wav");
    PlayFile(SOUND_BGM, "BGM/b660.wav", 0);
    EXPECT_EQ(CurrentBgmInfo.name, "BGM/b660.wav");
    EXPECT_EQ(CurrentBgmInfo.volume, 100);
    PlayFile(SOUND_BGS, "BGS/wind.wav", 0, 3);
    EXPECT_EQ(BgsChannelInfo[3].name, "BGS/wind.wav");
    Play(SOUND_BGS, 1, 0, 0);
    EXPECT_EQ(BgsChannelInfo[0].name, "BGS/lower.ogg");
    EXPECT_LT(Frames(10), 1) << "nothing plays";
    Play(SOUND_BGS, -1, 0, -1);
    EXPECT_EQ(BgsChannelIds, (std::map<int32_t, int32_t>{{0, -1}}));
    for (const auto& [channel, info] : BgsChannelInfo) EXPECT_EQ(info.name, "") << channel;
    Play(SOUND_BGM, -1, 0);
    EXPECT_EQ(CurrentBgmId, -1);
    EXPECT_EQ(CurrentBgmInfo.name, "");
    SEandBGM = 3;
}

// The music already current asked for again keeps the tempo the game set (96)
// whether music is on or off in Game.ini: a save made with music off brings
// the same tempo back with music on, and the volume the game set (95) stays.
TEST_F(SoundManagerTest, CurrentMusicAskedForAgainKeepsItsTempoWithMusicOnOrOff) {
    for (const int setting : {3, 1}) {
        SCOPED_TRACE(setting == 3 ? "music on" : "music off");
        SEandBGM = setting;
        Play(SOUND_BGM, 1, 0);
        SoundManager().SetBgmTempo(150);
        RunState().soundValue = 40;
        Play(SOUND_BGM, 1, 0);
        EXPECT_EQ(CurrentBgmId, 1);
        EXPECT_EQ(CurrentBgmInfo.name, "BGM/a440.wav");
        EXPECT_EQ(CurrentBgmInfo.tempo, 150);
        EXPECT_EQ(RunState().soundValue, 40) << "the volume the game set";
        Play(SOUND_BGM, -1, 0);
    }
    SEandBGM = 3;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
