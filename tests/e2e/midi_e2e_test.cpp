// MIDI: the tempo map reader against small hand-built files, and a headless run
// that plays a MIDI song as music through the synthesizer into --audio-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "gamewriter/sound_writer.h"
#include "media/midi_player.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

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
    const std::vector<int16_t> left = e2e::ReadCapturedAudio(wav).left;
    EXPECT_GT(e2e::Rms(left, 0.2, 0.9), 100);
    EXPECT_LT(e2e::Rms(left, 1.5, 1.95), 20);
    EXPECT_GT(e2e::Rms(left, 2.2, 2.9), 100);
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

// Runs `desc` with the two songs below as music rows 0 and 1 for `frames`
// frames and gives the left channel of the mix (empty when the run failed).
std::vector<int16_t> PlayTwoSongs(json desc, const fs::path& work, int frames) {
    // Two held organ chords of four seconds, one an octave above the other.
    auto chord = [](uint8_t root) {
        return Smf({{0, {0xC0, 19}}, NoteOn(0, root), {0, {0x90, static_cast<uint8_t>(root + 4), 100}},
                    {0, {0x90, static_cast<uint8_t>(root + 7), 100}}, NoteOff(4 * 480 * 2, root),
                    {0, {0x80, static_cast<uint8_t>(root + 4), 0}}, {0, {0x80, static_cast<uint8_t>(root + 7), 0}}});
    };
    json bgm = e2e::SoundDbType("BGM/low.mid");
    const json high = {{"name", "b"}, {"values", {"BGM/high.mid", 100, 100, 0}}};
    bgm["data"].insert(bgm["data"].begin() + 1, high);
    desc["databases"]["system"]["types"][1] = bgm;
    std::string error;
    if (!gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    fs::create_directories(work / "game" / "Data" / "BGM");
    for (const auto& [name, root] : {std::pair<const char*, uint8_t>{"low.mid", 48}, {"high.mid", 60}}) {
        const std::vector<uint8_t> song = chord(root);
        std::ofstream(work / "game" / "Data" / "BGM" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    const fs::path wav = work / "out.wav";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --audio-out '" +
                                                  wav.string() + "' '" + (work / "game").string() + "'",
                                              work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    return e2e::ReadCapturedAudio(wav).left;
}

using e2e::Rms;

// A song that starts again soon after another one stopped or changed plays:
// the synthesizer reads a new song a little after it is asked to play it, and
// that moment must not count as the song's end. The delays cover the moments
// in a frame at which the request can fall.
TEST(MidiE2E, ASongStartedAgainPlaysAfterEveryDelay) {
    if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
    if (LoadMidiLibrary() != 0) GTEST_SKIP() << "no synthesizer or soundfont";
    auto cmd = [](int code, std::vector<int> args) { return json{{"code", code}, {"args", args}}; };
    const int kStopMusic = 0xFFFF << 8;
    for (int delay : {30, 45, 60}) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        // Play, stop at once, play again 30 frames later.
        const fs::path work = fs::temp_directory_path() / "zelk-e2e-midi-again";
        fs::remove_all(work);
        json desc = {
            {"basic", {{"title", "MIDI again"}}},
            {"commonEvents",
             {{{"name", "Music"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
               {"commands", json::array({cmd(140, {0, 0}), cmd(180, {delay}), cmd(140, {kStopMusic, 0}),
                                         cmd(180, {30}), cmd(140, {0, 0}), cmd(180, {900})})}}}},
            {"databases", {{"system", {{"types", {{{"name", "Maps"}}, json::object(), e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
        };
        const int second = delay + 30;
        const std::vector<int16_t> pcm = PlayTwoSongs(desc, work, second + 60);
        EXPECT_GT(Rms(pcm, (delay - 15) / 60.0, delay / 60.0), 100) << "the first song";
        EXPECT_LT(Rms(pcm, (delay + 20) / 60.0, (delay + 29) / 60.0), 20) << "stopped";
        EXPECT_GT(Rms(pcm, (second + 15) / 60.0, (second + 55) / 60.0), 100) << "the song played again";
        fs::remove_all(work);
    }
}

// Walking from a map with one song to a map with another: the new map's song
// plays, whenever the walk happens.
TEST(MidiE2E, AMapChangeStartsTheNewMapsSong) {
    if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
    if (LoadMidiLibrary() != 0) GTEST_SKIP() << "no synthesizer or soundfont";
    auto room = [](int w, int h) {
        json rows = json::array();
        for (int y = 0; y < h; ++y) {
            json row = json::array();
            for (int x = 0; x < w; ++x) row.push_back(x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 1 : 0);
            rows.push_back(row);
        }
        return json::array({rows});
    };
    json flags = json::array();
    for (int i = 0; i < 40; ++i) flags.push_back(i == 33 ? 15 : 0);
    auto item = [](const char* name, const char* kind) { return json{{"name", name}, {"kind", kind}}; };
    // Map 0 plays music row 0, map 1 music row 1.
    json mapList = {{"name", "Maps"},
                    {"items", {item("File", "string"), item("BGM", "number"), item("BGS", "number"), item("Loop", "number"),
                               item("Panorama", "number"), item("BGM file", "string"), item("BGS file", "string"),
                               item("Panorama text", "string")}},
                    {"data", {{{"name", "a"}, {"values", {"MapData/A.mps", 0, -1, 0, -1, "", "", ""}}},
                              {{"name", "b"}, {"values", {"MapData/B.mps", 1, -1, 0, -1, "", "", ""}}}}}};
    for (int delay : {45, 75, 90}) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        const fs::path work = fs::temp_directory_path() / "zelk-e2e-midi-maps";
        fs::remove_all(work);
        json desc = {
            {"basic", {{"title", "MIDI maps"}, {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
            {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}}}}}},
            {"maps", {{{"id", 0}, {"file", "MapData/A.mps"}, {"width", 6}, {"height", 5}, {"layers", room(6, 5)}},
                      {{"id", 1}, {"file", "MapData/B.mps"}, {"width", 6}, {"height", 5}, {"layers", room(6, 5)}}}},
            {"commonEvents",
             {{{"name", "Walk"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
               {"commands", json::array({{{"code", 180}, {"args", {delay}}},
                                         {{"code", 130}, {"args", {-1, 2, 2, 1, 0, 2}}},
                                         {{"code", 180}, {"args", {900}}}})}}}},
            {"databases", {{"system", {{"types", {mapList, json::object(), e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
        };
        const std::vector<int16_t> pcm = PlayTwoSongs(desc, work, delay + 90);
        EXPECT_GT(Rms(pcm, (delay - 15) / 60.0, delay / 60.0), 100) << "the first map's song";
        EXPECT_GT(Rms(pcm, (delay + 40) / 60.0, (delay + 85) / 60.0), 100) << "the second map's song";
        fs::remove_all(work);
    }
}

// A soundfont that is there but does not load (a damaged file) is said once,
// as a soundfont that could not be loaded (not as one never found), however
// often the game plays MIDI; the game goes on without MIDI.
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
    EXPECT_NE(run.stderrText.find("could not be loaded (it is damaged"), std::string::npos) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("No General MIDI soundfont"), std::string::npos) << run.stderrText;
    // Only the player's own notice: no line of the libraries that read the file.
    EXPECT_EQ(run.stderrText.find("CRITICAL"), std::string::npos) << run.stderrText;
    fs::remove_all(work);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
