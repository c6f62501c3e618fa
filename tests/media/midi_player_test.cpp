// The MIDI binding inside the mixer: the soundfont loads beside the main
// thread, songs the synthesizer cannot play are refused when registered, and
// a song too short to loop plays once.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "gamewriter/sound_writer.h"
#include "media/midi_player.h"
#include "platform/audio_internal.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace {

class MidiPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::KitOptions options;
        options.headless = true;
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
        if (LoadMidiLibrary() != 0) GTEST_SKIP() << "no synthesizer or soundfont";
        GetMidiPlayer().OpenDevice(0);
    }
    void TearDown() override {
        ResetMidiPlayer();
        KitShutdown();
    }
    // RMS of the left channel over `seconds` of the mix.
    static double MixRms(double seconds) {
        const int frames = static_cast<int>(seconds * 44100);
        std::vector<float> out(2 * static_cast<size_t>(frames));
        kitaudio::MixFrames(out.data(), frames);
        double sum = 0;
        for (int i = 0; i < frames; ++i) sum += double(out[2 * static_cast<size_t>(i)]) * out[2 * static_cast<size_t>(i)];
        return std::sqrt(sum / frames);
    }
};

std::vector<uint8_t> Song(int tracks, int division, const std::vector<uint8_t>& events) {
    std::vector<uint8_t> f = gamewriter::EncodeSmf(division, events);
    f[10] = static_cast<uint8_t>(tracks >> 8);
    f[11] = static_cast<uint8_t>(tracks);
    return f;
}

TEST_F(MidiPlayerTest, TheSoundFontLoadsWithoutAPlay) { EXPECT_TRUE(LoadMidiSoundFont()); }

TEST_F(MidiPlayerTest, SongsTheSynthesizerCannotPlayAreRefused) {
    const std::vector<uint8_t> note = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int result;
    };
    const std::vector<Case> cases = {
        {"a song of one note", Song(1, 480, note), 0},
        {"no length (22 bytes)", Song(1, 480, {}), 1},
        {"tracks named that are not there", Song(3, 480, note), 1},
        {"SMPTE time division", Song(1, 0xE728, note), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMidiPlayer().AddListFromMemory(c.file.data(), c.file.size(), 5), c.result) << c.what;
        // A refused song is not registered: playing it does nothing.
        EXPECT_EQ(GetMidiPlayer().Play(5, 0, 0), c.result) << c.what;
        GetMidiPlayer().Stop();
        GetMidiPlayer().DeleteListItem(5);
    }
}

TEST_F(MidiPlayerTest, ASongShorterThanAFewFramesPlaysOnce) {
    // One note of 19 ticks: about 20 ms at 120 beats a minute.
    const std::vector<uint8_t> file = Song(1, 480, {0x00, 0x90, 60, 127, 0x13, 0x80, 60, 0});
    ASSERT_EQ(GetMidiPlayer().AddListFromMemory(file.data(), file.size(), 1), 0);
    GetMidiPlayer().SetMasterVolume(0);
    ASSERT_EQ(GetMidiPlayer().Play(1, 0, 0), 0);
    EXPECT_GT(MixRms(0.2), 0.001);  // the note
    MixRms(2.0);                    // its release
    EXPECT_LT(MixRms(1.0), 1e-4);   // then nothing: it is not started again
}

TEST_F(MidiPlayerTest, ASongTheSynthesizerReadsAsEmptyEndsInsteadOfSpinning) {
    // Our reader finds a length in this track (a data byte above 127 that it
    // skips); the synthesizer's reader finds none. Looping it used to start
    // the song again without end inside one block.
    const std::vector<uint8_t> file = {
        0x4d, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x57, 0x59, 0x4d, 0x54, 0x72, 0x6b,
        0x00, 0x00, 0x00, 0x2a, 0x57, 0xa8, 0x21, 0x99, 0xa8, 0xa8, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x27, 0x6f, 0x6f,
        0x70, 0x2d, 0x65, 0x6e, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6f, 0x00, 0x80, 0x00, 0x00, 0x00,
        0xff, 0xff, 0x00, 0x00, 0x00, 0x2f, 0x00, 0xff, 0x2f, 0x00};
    ASSERT_EQ(GetMidiPlayer().AddListFromMemory(file.data(), file.size(), 2), 0);
    ASSERT_EQ(GetMidiPlayer().Play(2, 0, 0), 0);
    EXPECT_LT(MixRms(1.0), 1e-3);
    int32_t status[5] = {0, 0, -1, 0, 0};
    GetMidiPlayer().GetPlayerStatus(status);
    EXPECT_GE(status[2], 0);
}

// A pause holds the song where it is: a note held across Pause and Restart
// sounds on afterwards (the song does not start it again), and nothing is
// heard while paused.
TEST_F(MidiPlayerTest, ANoteHeldAcrossAPauseSoundsOnAfterRestart) {
    // C4 held for 20 s (19,200 ticks at 480 a quarter and 120 beats a minute).
    const std::vector<uint8_t> file = Song(1, 480, {0x00, 0xC0, 80, 0x00, 0x90, 60, 110, 0x81, 0x96, 0x00, 0x80, 60, 0});
    ASSERT_EQ(GetMidiPlayer().AddListFromMemory(file.data(), file.size(), 3), 0);
    GetMidiPlayer().SetMasterVolume(0);
    ASSERT_EQ(GetMidiPlayer().Play(3, 0, 0), 0);
    const double playing = MixRms(0.5);
    EXPECT_GT(playing, 0.001);
    GetMidiPlayer().Pause();
    EXPECT_LT(MixRms(1.0), 1e-6);
    GetMidiPlayer().Restart();
    MixRms(0.5);
    EXPECT_GT(MixRms(0.5), playing * 0.3);
    GetMidiPlayer().Stop();
}

// A soundfont found at start-up that does not load when MIDI first plays
// (gone by then, or damaged) is said once, in words that fit what happened,
// and MIDI is then as without a soundfont: the wrappers return 15 or do
// nothing, no song is kept, and no length is reported for a song that never
// plays. The words are the message catalogue's, in the interface language
// (`language`): `said` is the part naming the file (after its folder) and the
// reason, `closing` the end. Each case runs in a process of its own, whose
// binding starts fresh.
[[noreturn]] void FailTheSoundFont(bool removeIt, int language, const std::string& said,
                                   const std::string& closing) {
    std::string folder = (std::filesystem::temp_directory_path() / "zelk-midifont-XXXXXX").string();
    if (!mkdtemp(folder.data())) std::_Exit(3);
    // What the binding says goes to a file, read back at the end.
    const std::string saidFile = folder + "/stderr.txt";
    std::fflush(stderr);
    const int realErr = dup(2);
    if (!std::freopen(saidFile.c_str(), "w", stderr)) std::_Exit(3);
    const std::string font = folder + "/font.sf2";
    std::ofstream(font, std::ios::binary) << "RIFF\x10\0\0\0sfbkLIST nothing useful here";
    ::setenv("ZELK_SOUNDFONT", font.c_str(), 1);
    kit::KitOptions options;
    options.headless = true;
    if (!KitInit(options)) std::_Exit(4);
    UiLanguage = language;
    if (LoadMidiLibrary() != 0) std::_Exit(5);
    const std::vector<uint8_t> note = Song(1, 480, {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0});
    if (GetMidiPlayer().AddListFromMemory(note.data(), note.size(), 1) != 0) std::_Exit(6);
    if (removeIt) std::filesystem::remove(font);
    if (LoadMidiSoundFont()) std::_Exit(7);
    int32_t info[9] = {0, -1, 0, 0, 0, 0, 0, 0, 0};
    if (GetMidiPlayer().GetSmfInformation(info, 1) != 15 || info[1] != -1) std::_Exit(8);
    if (GetMidiPlayer().AddListFromMemory(note.data(), note.size(), 2) != 15) std::_Exit(9);
    if (GetMidiPlayer().Play(1, 0, 0) != 15) std::_Exit(10);
    if (LoadMidiLibrary() != 1 || MidiAvailable != 0) std::_Exit(11);
    // A second play does not say it again.
    if (LoadMidiSoundFont()) std::_Exit(12);
    std::fflush(stderr);
    std::ifstream in(saidFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    size_t notices = 0;
    for (size_t at = text.find("[MIDI]"); at != std::string::npos; at = text.find("[MIDI]", at + 1)) ++notices;
    // One box, naming the file and the reason; not followed by the notice of a
    // soundfont never found.
    if (notices != 1 || text.find("font.sf2" + said) == std::string::npos || text.find(closing) == std::string::npos ||
        text.find("No General MIDI") != std::string::npos || text.find("GuruGuru") != std::string::npos) {
        const std::string report = "what was said:\n" + text;
        if (write(realErr, report.data(), report.size()) < 0) std::_Exit(14);
        std::_Exit(13);
    }
    std::_Exit(0);
}

TEST(MidiFontFailureDeathTest, AFailedSoundFontIsSaidOnceAndMidiStopsActing) {
#ifndef HAVE_FLUIDSYNTH
    GTEST_SKIP() << "built without the synthesizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FailTheSoundFont(true, 1, " could not be loaded (the file is no longer there)", "without MIDI playback"),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(FailTheSoundFont(false, 1, " could not be loaded (it is damaged or not a soundfont)",
                                 "without MIDI playback"),
                testing::ExitedWithCode(0), "");
    // A game whose interface is Japanese says it in Japanese.
    EXPECT_EXIT(FailTheSoundFont(true, 0, " を読み込めませんでした（ファイルがもうありません）", "MIDI再生なしで"),
                testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace ZELK_TEST_FILE
