// MIDI: the tempo map reader against small hand-built files, and a headless run
// that plays a MIDI song as music through the synthesizer into --audio-out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "gamewriter/sound_writer.h"
#include "media/midi_player.h"
#include "support/player_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void PutVarLen(std::vector<uint8_t>& t, uint32_t v) {
    uint8_t b[5];
    int n = 0;
    b[n++] = v & 0x7F;
    while ((v >>= 7) != 0) b[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n > 0) t.push_back(b[--n]);
}

struct Event {
    uint32_t delta;
    std::vector<uint8_t> bytes;
};

// A format-0 file with division 480 and the given events.
std::vector<uint8_t> Smf(const std::vector<Event>& events) {
    std::vector<uint8_t> track;
    for (const Event& e : events) {
        PutVarLen(track, e.delta);
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    return gamewriter::EncodeSmf(480, track);
}

Event Tempo(uint32_t delta, uint32_t usPerQuarter) {
    return {delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(usPerQuarter >> 16),
                    static_cast<uint8_t>(usPerQuarter >> 8), static_cast<uint8_t>(usPerQuarter)}};
}
Event NoteOn(uint32_t delta, uint8_t key) { return {delta, {0x90, key, 100}}; }
Event NoteOff(uint32_t delta, uint8_t key) { return {delta, {0x80, key, 0}}; }

TEST(MidiTiming, LengthsFollowTheTempoMap) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        int64_t lengthMs;
    };
    const std::vector<Case> cases = {
        {"no tempo event: 120 bpm", {NoteOn(0, 60), NoteOff(960, 60)}, 1000},
        {"one tempo", {Tempo(0, 1000000), NoteOn(0, 60), NoteOff(960, 60)}, 2000},
        {"a change half-way", {Tempo(0, 500000), NoteOn(0, 60), Tempo(960, 250000), NoteOff(960, 60)}, 1500},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> f = Smf(c.events);
        const SmfTiming t = ReadSmfTiming(f.data(), f.size());
        ASSERT_TRUE(t.ok) << c.what;
        EXPECT_EQ(t.division, 480) << c.what;
        EXPECT_NEAR(static_cast<double>(t.lengthMs), static_cast<double>(c.lengthMs), 2) << c.what;
        EXPECT_NEAR(static_cast<double>(t.TickAtMs(t.MsAtTick(700))), 700, 1) << c.what;
    }
    // Damaged files are refused, never read past their end.
    std::vector<uint8_t> f = Smf({NoteOn(0, 60), NoteOff(960, 60)});
    for (size_t cut : {size_t(0), size_t(10), size_t(20), f.size() - 3}) {
        const SmfTiming t = ReadSmfTiming(f.data(), cut);
        EXPECT_TRUE(!t.ok || t.lengthMs <= 1000) << cut;
    }
}

// A one-second chord and a one-second rest played as music, which loops: sound,
// then silence before the song's end, then the chord again.
TEST(MidiE2E, ASongPlaysThroughTheSynthesizer) {
    if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
    if (LoadMidiLibrary() != 0) GTEST_SKIP() << "no synthesizer or soundfont";
    const fs::path work = fs::temp_directory_path() / "zelk-e2e-midi";
    fs::remove_all(work);
    json desc = {
        {"basic", {{"title", "MIDI"}}},
        {"commonEvents", {{{"name", "Music"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", json::array({{{"code", 140}, {"args", {0, 0}}}, {{"code", 180}, {"args", {900}}}})}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType("BGM/song.mid"), e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const std::vector<uint8_t> song = Smf({NoteOn(0, 60), {0, {0x90, 64, 100}}, {0, {0x90, 67, 100}},
                                           NoteOff(960, 60), {0, {0x80, 64, 0}}, {0, {0x80, 67, 0}},
                                           {960, {0xFF, 0x01, 0x01, 'x'}}});
    fs::create_directories(work / "game" / "Data" / "BGM");
    std::ofstream(work / "game" / "Data" / "BGM" / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    const fs::path wav = work / "out.wav";
    const e2e::PlayerRun run =
        e2e::RunPlayer("--headless --frames 300 --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'", work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(d.size(), 44u + 4u * 44100u * 4u);
    const auto* pcm = reinterpret_cast<const int16_t*>(d.data() + 44);
    auto rms = [&](double from, double to) {
        double sum = 0;
        const size_t a = static_cast<size_t>(from * 44100), b = static_cast<size_t>(to * 44100);
        for (size_t i = a; i < b; ++i) sum += double(pcm[2 * i]) * pcm[2 * i];
        return std::sqrt(sum / double(b - a));
    };
    EXPECT_GT(rms(0.2, 0.9), 100);
    EXPECT_LT(rms(1.5, 1.95), 20);
    EXPECT_GT(rms(2.2, 2.9), 100);
    // The soundfont loads where the song first plays, so a second run writes
    // the same bytes.
    const fs::path again = work / "again.wav";
    const e2e::PlayerRun second =
        e2e::RunPlayer("--headless --frames 300 --audio-out '" + again.string() + "' '" + (work / "game").string() + "'", work);
    ASSERT_EQ(second.exitCode, 0) << second.stderrText;
    std::ifstream in2(again, std::ios::binary);
    const std::vector<char> d2((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(d == d2);
    fs::remove_all(work);
}

// A soundfont that is there but does not load (a damaged file) is said once,
// with the notice of a missing soundfont, however often the game plays MIDI;
// the game goes on without MIDI.
TEST(MidiE2E, ASoundFontThatDoesNotLoadIsSaidOnce) {
    if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
    const fs::path work = fs::temp_directory_path() / "zelk-e2e-midi-badfont";
    fs::remove_all(work);
    json play = {{"code", 140}, {"args", {0, 0}}};
    json stop = {{"code", 140}, {"args", {0, 0xFFFF}}};
    json wait = {{"code", 180}, {"args", {20}}};
    json desc = {
        {"basic", {{"title", "MIDI without a soundfont"}}},
        {"commonEvents", {{{"name", "Music"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", json::array({play, wait, stop, wait, play, wait, {{"code", 180}, {"args", {900}}}})}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType("BGM/song.mid"), e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const std::vector<uint8_t> song = Smf({NoteOn(0, 60), NoteOff(960, 60)});
    fs::create_directories(work / "game" / "Data" / "BGM");
    std::ofstream(work / "game" / "Data" / "BGM" / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    const fs::path font = work / "damaged.sf2";
    std::ofstream(font, std::ios::binary) << "RIFF\x10\0\0\0sfbkLIST nothing useful here";
    ::setenv("ZELK_SOUNDFONT", font.c_str(), 1);
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 120 '" + (work / "game").string() + "'", work);
    ::unsetenv("ZELK_SOUNDFONT");
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    size_t notices = 0;
    for (size_t at = run.stderrText.find("[MIDI]"); at != std::string::npos; at = run.stderrText.find("[MIDI]", at + 1))
        ++notices;
    EXPECT_EQ(notices, 1u) << run.stderrText;
    fs::remove_all(work);
}

}  // namespace
