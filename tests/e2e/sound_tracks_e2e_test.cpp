// End to end: what the sound manager keeps track of where its paths meet the
// rest of the game. A sound it plays stays known until it has faded out and
// been unloaded, whatever request comes next (a map naming the same file, an
// id that plays nothing, a stop, a map without sound, a load, F12); one
// background-sound row on two channels is two voices; its resets leave the
// sounds of other owners (a movie's sound track, speech) alone; a sound
// stopped or changed during its own fade-in fades out from the level it had
// reached. Loads and test-play reloads bring sounds back at their own
// volumes; music that plays on is not started again when named again; naming
// a file without playing it, a delayed stop of another effect channel and a
// MIDI row that cannot play each leave what should sound sounding (or end
// it). Each game runs headless and the mix is read from --audio-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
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

using e2e::Rms;

// Sound command flags: the kind (bits 4-7) and where the id comes from (bits
// 24-27: the row in bits 8-23, a value read from argument 3, a file name, none).
constexpr int kBgs = 1 << 4, kSe = 2 << 4, kByRead = 1 << 24, kByFile = 2 << 24, kStop = 3 << 24;

json Cmd(int code, json args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}
json Wait(int frames) { return Cmd(180, {frames}); }
json SetVar(int address, int value) { return Cmd(121, {address, value, 0, 0}); }
json Transfer(int map) { return Cmd(130, {-1, 2, 2, map, 0, 0}); }
// Music row `id` (fade in frames).
json Music(int id, int fade) { return Cmd(140, {id << 8, fade}); }
json StopMusic(int fade) { return Cmd(140, {kStop, fade}); }
// Background-sound row `id` on `channel`, panned.
json Bgs(int id, int fade, int channel, int pan = 0) {
    return Cmd(140, {kBgs | (id << 8), fade, 0, 0, 0, 0, 0, pan, channel});
}
json StopBgs(int fade, int channel) { return Cmd(140, {kBgs | kStop, fade, 0, 0, 0, 0, 0, 0, channel}); }
// Music or a background sound named by file, at `volume` % (0: 100 %), panned.
json FileMusic(const std::string& file, int volume = 0, int fade = 0, int pan = 0) {
    return Cmd(140, {kByFile, fade, 0, 0, volume, 0, 0, pan}, {file});
}
json FileBgs(const std::string& file, int channel, int volume = 0, int fade = 0, int pan = 0) {
    return Cmd(140, {kBgs | kByFile, fade, 0, 0, volume, 0, 0, pan, channel}, {file});
}
// Sound-effect row `id` on `channel` after `delay` frames; a stop of `channel` after `delay` frames.
json Effect(int id, int delay, int channel, int pan = 0) {
    return Cmd(140, {kSe | (id << 8), delay, 0, 0, 0, 0, channel, pan});
}
json StopEffects(int delay, int channel) { return Cmd(140, {kSe | kStop, delay, 0, 0, 0, 0, channel}); }
json Save(int slot) { return Cmd(220, {0, slot}); }
json Load(int slot) { return Cmd(220, {1, slot}); }
json Tone(const std::string& file, double hz, double amplitude = 0.5, int ms = 1000) {
    return {{"file", file}, {"rate", 44100}, {"frequency", hz}, {"amplitude", amplitude}, {"ms", ms}};
}

// A sound type of the system database: the rows {file, volume, tempo, loop}.
// The player adds the ten rows kept for sounds played by file name after them.
json SoundRows(const json& rows) {
    json data = json::array();
    for (const json& r : rows) data.push_back({{"name", "s"}, {"values", r}});
    return {{"name", "Sounds"},
            {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Volume"}}, {{"name", "Tempo"}}, {{"name", "Loop"}}}},
            {"data", data}};
}

// A game of small maps whose rows of the Maps type give their music and
// background sound (-1 none, -2 keep, -3 the file, 0.. a row), one common
// event that runs while V0 is 0, and databases that let it save.
struct Game {
    struct Map {
        int bgm = -1, bgs = -1;
        std::string bgmFile, bgsFile;
    };
    std::vector<Map> maps = {Map{}};
    json music = json::array(), backgroundSounds = json::array(), effects = json::array();
    json commands = json::array();
    json commonEvents = json::array();  // further common events, after "Run"
    json mapEvents = json::array();     // events of map 0
    json sounds = json::array();
    json movies = json::array();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // more files of the game folder
};

json Describe(const Game& g) {
    json flags = json::array(), tags = json::array();
    for (int i = 0; i < 8; ++i) {
        flags.push_back(0);
        tags.push_back(0);
    }
    json row = json::array();
    for (int y = 0; y < 8; ++y) row.push_back(json::array({0, 0, 0, 0, 0, 0, 0, 0}));
    json maps = json::array(), mapRows = json::array();
    for (size_t i = 0; i < g.maps.size(); ++i) {
        const std::string file = "MapData/Map00" + std::to_string(i) + ".mps";
        maps.push_back({{"id", i}, {"file", file}, {"width", 8}, {"height", 8}, {"layers", json::array({row})}});
        if (i == 0) maps.back()["events"] = g.mapEvents;
        const Game::Map& m = g.maps[i];
        mapRows.push_back({{"name", "m"}, {"values", {file, m.bgm, m.bgs, 0, -1, m.bgmFile, m.bgsFile}}});
    }
    json types = json::array();
    types.push_back({{"name", "Maps"},
                     {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}}, {{"name", "BGS"}},
                                {{"name", "Loop"}}, {{"name", "Panorama"}}, {{"name", "BGM file"}, {"kind", "string"}},
                                {{"name", "BGS file"}, {"kind", "string"}}}},
                     {"data", mapRows}});
    types.push_back(SoundRows(g.music));
    types.push_back(SoundRows(g.backgroundSounds));
    types.push_back(SoundRows(g.effects));
    for (int t = 4; t < 16; ++t) types.push_back({{"name", "T" + std::to_string(t)}});
    types[14]["data"] = json::array();
    for (int i = 0; i < 10; ++i) types[14]["data"].push_back(json::object());
    json commons = json::array({{{"name", "Run"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                                 {"commands", g.commands}}});
    for (const json& e : g.commonEvents) commons.push_back(e);
    return {
        {"basic", {{"title", "Sound tracks"}, {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
        {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}, {"tags", tags}}}}}},
        {"maps", maps},
        {"commonEvents", commons},
        {"sounds", g.sounds},
        {"movies", g.movies},
        {"databases",
         {{"system", {{"types", types}}},
          {"user", {{"types", json::array({{{"name", "U"}}})}}},
          {"variable", {{"types", json::array({{{"name", "V"}}})}}}}},
    };
}

class SoundTracksE2E : public e2e::PlayerTest {
protected:
    // The game `saving` that only loads slot 1, as the run of `saving` just
    // wrote it (its other files left out: a Game.ini of the saving run too).
    Game LoadingTheSave(const Game& saving) const {
        std::ifstream in(work / "game" / "Save" / "SaveData01.sav", std::ios::binary);
        Game loading = saving;
        loading.commands = json::array({SetVar(2000000, 1), Load(1), Wait(600)});
        loading.files = {{"Save/SaveData01.sav", std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                                                      std::istreambuf_iterator<char>())}};
        return loading;
    }

    // Plays the game headless for `frames` frames with `options` (and the
    // input script `input` when not empty); the capture, and the state dump in `dump`.
    e2e::CapturedAudio Run(const Game& g, int frames, const std::string& options = "", const std::string& input = "",
                           json* dump = nullptr) {
        fs::remove_all(work / "game");
        const fs::path game = WriteGame(Describe(g));
        for (const auto& [name, bytes] : g.files)
            EXPECT_TRUE(gamewriter::WriteFileBytes((game / name).string(), bytes)) << name;
        std::string args = "--headless --error-box confirm --frames " + std::to_string(frames) + " " + options;
        if (!input.empty()) {
            std::ofstream(work / "input.txt") << "zelk-input 1\n" << input;
            args += " --input '" + (work / "input.txt").string() + "'";
        }
        const fs::path wav = work / "out.wav", state = work / "dump.json";
        fs::remove(wav);
        fs::remove(state);
        const e2e::PlayerRun run = e2e::RunPlayer(
            args + " --audio-out '" + wav.string() + "' --dump-state '" + state.string() + "' '" + game.string() + "'",
            work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        if (dump) *dump = e2e::ReadJsonFile(state);
        return e2e::ReadCapturedAudio(wav);
    }
};

// The loudest left-channel level over windows of 1/30 s between two times.
double Loudest(const std::vector<int16_t>& s, double from, double to) {
    double m = 0;
    for (double t = from; t + 1.0 / 30 <= to + 1e-9; t += 1.0 / 30) m = std::max(m, Rms(s, t, t + 1.0 / 30));
    return m;
}

// A background sound named by file on one map, then on the next map by the
// same file: it goes on (without a restart) and stays the manager's, so every
// way of stopping it still stops it, and system string 34 keeps naming it.
TEST_F(SoundTracksE2E, ABackgroundSoundNamedByTwoMapsInARowStaysStoppable) {
    struct Case {
        const char* what;
        json stopper;       // the command at 1.5 s (null: none)
        const char* input;  // input script lines ("" none)
        bool heardAtTheEnd;
    };
    const Case cases[] = {
        {"nothing stops it", nullptr, "", true},
        {"stop of channel 0", StopBgs(0, 0), "", false},
        {"stop of every channel", StopBgs(0, -1), "", false},
        {"a map whose background sound is -1", Transfer(0), "", false},
        {"a load of a save made before any sound", Cmd(220, {1, 1}), "", false},
        {"F12", nullptr, "100 key F12\n", false},
    };
    for (const Case& c : cases) {
        Game g;
        g.maps = {Game::Map{}, Game::Map{-1, -3, "", "BGS/wind.wav"}, Game::Map{-1, -3, "", "BGS/wind.wav"}};
        g.sounds = json::array({Tone("Data/BGS/wind.wav", 220)});
        g.commands = json::array({SetVar(2000000, 1), Cmd(220, {0, 1}), Wait(30), Transfer(1), Wait(30), Transfer(2),
                                  Wait(30)});
        if (!c.stopper.is_null()) g.commands.push_back(c.stopper);
        g.commands.push_back(Wait(600));
        json dump;
        const e2e::CapturedAudio s = Run(g, 126, "", c.input, &dump);
        ASSERT_GT(s.left.size(), 44100u * 2) << c.what;
        EXPECT_GT(Rms(s.left, 0.65, 0.95), 5000) << c.what << ": the first map's sound";
        EXPECT_GT(Rms(s.left, 1.15, 1.45), 5000) << c.what << ": the second map's sound, the same file";
        const double end = Rms(s.left, 1.75, 2.05);
        if (c.heardAtTheEnd) {
            EXPECT_GT(end, 5000) << c.what;
            EXPECT_EQ(dump["systemStrings"].value("34", ""), "BGS/wind.wav") << c.what;
        } else {
            EXPECT_LT(end, 5) << c.what << ": still heard";
        }
    }
}

// A request whose id plays nothing (a music or background-sound id below -1,
// read from a variable; a music row kept for file sounds that holds none) ends
// what played: it fades out, and later stops find nothing left sounding.
TEST_F(SoundTracksE2E, AnIdThatPlaysNothingEndsWhatPlayed) {
    struct Case {
        const char* what;
        json commands;
    };
    const Case cases[] = {
        {"background sound id -5 read from a variable",
         json::array({Bgs(0, 0, 0), Wait(30), SetVar(2000003, -5), Cmd(140, {kBgs | kByRead, 0, 2000003, 0, 0, 0, 0, 0, 0}),
                      Wait(30), StopBgs(0, 0), Wait(10), StopBgs(0, -1), Wait(600)})},
        {"music id -5 read from a variable",
         json::array({Music(0, 0), Wait(30), SetVar(2000003, -5), Cmd(140, {kByRead, 0, 2000003, 0, 0, 0, 0, 0}),
                      Wait(30), StopMusic(60), Wait(600)})},
        {"music row kept for file sounds, holding none",
         json::array({Music(0, 0), Wait(30), Music(1, 0), Wait(30), StopMusic(0), Wait(600)})},
    };
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/wind.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/wind.wav", 220)});
        g.commands = c.commands;
        const e2e::CapturedAudio s = Run(g, 100);
        ASSERT_GT(s.left.size(), 44100u * 3 / 2) << c.what;
        EXPECT_GT(Rms(s.left, 0.2, 0.45), 5000) << c.what;
        EXPECT_LT(Rms(s.left, 0.7, 0.95), 5) << c.what << ": heard after the request";
        EXPECT_LT(Rms(s.left, 1.25, 1.6), 5) << c.what << ": heard after the stops";
    }
}

// Music id -5 asked for with a fade of one second: the music fades out over
// that second (lower and lower, not cut at once), system string 33 names
// nothing, and a save taken after the fade holds no music, so its load brings
// none back.
TEST_F(SoundTracksE2E, AnIdThatPlaysNothingFadesTheMusicOut) {
    Game g;
    g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
    g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000)});
    g.commands = json::array({SetVar(2000000, 1), Music(0, 0), Wait(30), SetVar(2000003, -5),
                              Cmd(140, {kByRead, 60, 2000003, 0, 0, 0, 0, 0}), Wait(70), Save(1), Wait(5), Load(1),
                              Wait(600)});
    json dump;
    const e2e::CapturedAudio s = Run(g, 150, "", "", &dump);
    ASSERT_GT(s.left.size(), 44100u * 12 / 5);
    const double full = Rms(s.left, 0.2, 0.45);
    EXPECT_GT(full, 5000);
    const double early = Rms(s.left, 0.6, 0.7), middle = Rms(s.left, 0.9, 1.0), late = Rms(s.left, 1.2, 1.3);
    EXPECT_LT(middle, full * 0.8) << "the fade goes down";
    EXPECT_GT(middle, 1000) << "not cut at once";
    EXPECT_GT(early, middle);
    EXPECT_GT(middle, late);
    EXPECT_GT(late, 20);
    EXPECT_LT(Rms(s.left, 1.6, 1.75), 5) << "heard after the fade";
    EXPECT_LT(Rms(s.left, 1.9, 2.4), 5) << "heard after the load";
    EXPECT_EQ(dump["systemStrings"].value("33", ""), "");
    EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"].dump();
}

// One background-sound row of the database on two channels: each channel has
// its own voice (its pan, its stop), so stopping one leaves the other sounding,
// and both can be played again.
TEST_F(SoundTracksE2E, OneBackgroundSoundRowOnTwoChannelsIsTwoVoices) {
    for (int fade : {0, 30}) {
        Game g;
        g.backgroundSounds = json::array({json::array({"BGS/wind.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGS/wind.wav", 220)});
        g.commands = json::array({
            Bgs(0, 0, 0, -255), Wait(30),   // 0.0 s channel 0, left
            Bgs(0, 0, 1, 255), Wait(30),    // 0.5 s channel 1, right
            StopBgs(fade, 1), Wait(45),     // 1.0 s channel 1 stops
            Bgs(0, 0, 0, -255), Wait(15),   // 1.75 s channel 0 again: it plays already
            StopBgs(0, 0), Wait(15),        // 2.0 s channel 0 stops
            Bgs(0, 0, 0, -255), Wait(15),   // 2.25 s channel 0 plays again
            Bgs(0, 0, 1, 255), Wait(600),   // 2.5 s channel 1 plays again
        });
        const e2e::CapturedAudio s = Run(g, 180);
        ASSERT_GT(s.left.size(), 44100u * 29 / 10);
        struct Window {
            double from, to;
            bool left, right;
            const char* what;
        };
        const Window windows[] = {
            {0.15, 0.45, true, false, "channel 0"},
            {0.65, 0.98, true, true, "channels 0 and 1"},
            {1.6, 1.75, true, false, "channel 1 stopped"},
            {1.82, 2.0, true, false, "channel 0 asked again"},
            {2.07, 2.25, false, false, "channel 0 stopped too"},
            {2.32, 2.5, true, false, "channel 0 played again"},
            {2.6, 2.95, true, true, "channel 1 played again"},
        };
        for (const Window& w : windows) {
            EXPECT_EQ(Rms(s.left, w.from, w.to) > 3000, w.left) << "fade " << fade << ", " << w.what << ": left "
                                                                << Rms(s.left, w.from, w.to);
            EXPECT_EQ(Rms(s.right, w.from, w.to) > 3000, w.right) << "fade " << fade << ", " << w.what << ": right "
                                                                  << Rms(s.right, w.from, w.to);
        }
    }
}

// The sound manager's resets ("INITIALIZE" by file name, the test-play reload
// of edited data) delete the manager's own sounds only: a movie shown as a
// picture keeps its sound track, speech goes on.
TEST_F(SoundTracksE2E, TheSoundManagersResetsLeaveOtherOwnersSoundsAlone) {
    struct Case {
        const char* what;
        bool speech;
        bool reload;  // F11 in test play instead of "INITIALIZE"
    };
    const Case cases[] = {
        {"movie, INITIALIZE", false, false},
        {"movie, test-play reload", false, true},
        {"speech, INITIALIZE", true, false},
    };
    // Four seconds of pictures at 10 a second, as long as the sound track.
    json colours = json::array();
    for (int i = 0; i < 40; ++i) colours.push_back(i % 2 ? json::array({0, 0, 255}) : json::array({255, 0, 0}));
    for (const Case& c : cases) {
        Game g;
        g.commands = json::array({SetVar(2000000, 1)});
        if (c.speech) {
            g.commands.push_back(Cmd(122, {3000001, 5 << 8},
                                     {"<<MS_VOICE_PLAY/SPEED=-5>>The quick brown fox jumps over the lazy dog, and the "
                                      "slow grey cat watches it from the garden wall all afternoon long."}));
        } else {
            g.commands.push_back(Cmd(150, {0, 1, 0, 1, 1, 1, 255, 0, 0, 100, 0, 0}, {"Movie/tone.ogv"}));
            g.movies = json::array({{{"file", "Data/Movie/tone.ogv"}, {"width", 32}, {"height", 16}, {"fps", 10},
                                     {"colors", colours},
                                     {"sound", {{"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 4000}}}}});
        }
        g.commands.push_back(Wait(30));
        if (!c.reload) g.commands.push_back(Cmd(140, {kByFile, 0, 0, 0, 0, 0, 0, 0}, {"INITIALIZE"}));
        g.commands.push_back(Wait(600));
        const e2e::CapturedAudio s =
            Run(g, 120, c.reload ? "--test-play" : "", c.reload ? "32 key F11\n" : "");
        ASSERT_GT(s.left.size(), 44100u * 19 / 10) << c.what;
        if (c.speech) {
            // Nothing spoken before the reset: the machine has no speech synthesiser.
            if (Rms(s.left, 0.1, 0.5) < 100) continue;
            EXPECT_GT(Rms(s.left, 0.7, 1.9), 100) << c.what << ": still spoken";
        } else {
            EXPECT_GT(Rms(s.left, 0.1, 0.45), 5000) << c.what;
            EXPECT_GT(Rms(s.left, 0.75, 1.9), 5000) << c.what << ": the track goes on";
        }
    }
}

// Music and background sounds stopped or changed while they still fade in
// fade out from the level they had reached: no burst at full volume. The
// sound fades in over 120 frames; the request comes at about 1/3 s, when it is
// at a sixth of its volume. A change goes to a row at 1 %, the same file named
// again goes to 30 %.
TEST_F(SoundTracksE2E, ASoundStoppedOrChangedWhileFadingInFadesFromTheLevelReached) {
    struct Case {
        const char* what;
        json start, request;
    };
    const json sameFileAgain = Cmd(140, {kBgs | kByFile, 60, 0, 0, 30, 100, 0, 0, 0}, {"BGS/wind.wav"});
    const Case cases[] = {
        {"music stopped", Music(0, 120), StopMusic(60)},
        {"music changed", Music(0, 120), Music(1, 60)},
        {"background sound stopped", Bgs(0, 120, 0), StopBgs(60, 0)},
        {"background sound changed", Bgs(0, 120, 0), Bgs(1, 60, 0)},
        {"background sound by file named again at 30 %",
         Cmd(140, {kBgs | kByFile, 120, 0, 0, 100, 100, 0, 0, 0}, {"BGS/wind.wav"}), sameFileAgain},
    };
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0}), json::array({"BGM/a440.wav", 1, 100, 0})});
        g.backgroundSounds =
            json::array({json::array({"BGS/wind.wav", 100, 100, 0}), json::array({"BGS/wind.wav", 1, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/wind.wav", 220)});
        g.commands = json::array({c.start, Wait(20), c.request, Wait(600)});
        const e2e::CapturedAudio s = Run(g, 130);
        ASSERT_GT(s.left.size(), 44100u * 2) << c.what;
        // Full volume is about 11,600; a sixth of the volume is about 300, 30 % about 1,050.
        EXPECT_GT(Rms(s.left, 0.25, 0.3), 100) << c.what << ": fading in";
        EXPECT_LT(Loudest(s.left, 0.0, 2.1), 1500) << c.what << ": a burst";
    }
}

// Music and background sounds come back from a save at the volume they were
// saved with: the save holds it in system variables 95 and 97 (the game's own
// writes to them included), and they keep it. Full volume is about 11,585; the
// mixer's gain is the square of the volume, so 50 % gives about 2,896 and
// 40 % about 1,854.
TEST_F(SoundTracksE2E, ALoadedSaveKeepsTheVolumesOfItsSounds) {
    struct Case {
        const char* what;
        json start;
        int selectChannel;  // system variable 99 before the save (which channel 97 reads)
        int variable, saved;
        double level;
    };
    const Case cases[] = {
        {"music by file at 50 %", FileMusic("BGM/a440.wav", 50), 0, 95, 50, 2896},
        {"background sound by file at 50 % on channel 0", FileBgs("BGS/b440.wav", 0, 50), 0, 97, 50, 2896},
        {"background sound by file at 50 % on channel 2", FileBgs("BGS/b440.wav", 2, 50), 2, 97, 50, 2896},
        {"music row at 100 %, then 95 := 40", json::array({Music(0, 0), Wait(10), SetVar(9000095, 40)}), 0, 95, 40, 1854},
        {"background sound row at 100 %, then 97 := 40", json::array({Bgs(0, 0, 0), Wait(10), SetVar(9000097, 40)}), 0,
         97, 40, 1854},
        {"music row at 50 %", Music(1, 0), 0, 95, 50, 2896},
    };
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0}), json::array({"BGM/a440.wav", 50, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 2000), Tone("Data/BGS/b440.wav", 440, 0.5, 2000)});
        g.commands = json::array({SetVar(2000000, 1), SetVar(9000099, c.selectChannel)});
        for (const json& command : c.start.is_array() ? c.start : json::array({c.start})) g.commands.push_back(command);
        // Saved after half a second, loaded half a second later.
        for (const json& command : {Wait(30), Save(1), Wait(30), Load(1), Wait(600)}) g.commands.push_back(command);
        json dump;
        const e2e::CapturedAudio s = Run(g, 150, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 12 / 5) << c.what;
        EXPECT_NEAR(Rms(s.left, 0.45, 0.65), c.level, c.level * 0.1) << c.what << ": before the save";
        EXPECT_NEAR(Rms(s.left, 1.7, 2.4), c.level, c.level * 0.1) << c.what << ": after the load";
        EXPECT_EQ(dump["systemVariables"][c.variable], c.saved) << c.what;
        EXPECT_TRUE(dump["errorLog"].empty()) << c.what << ": " << dump["errorLog"].dump();
    }
}

// A held organ note (C3, 20 s) as a standard MIDI file.
std::vector<uint8_t> HeldNoteSmf() {
    // Program change, note on, a delta of 19,200 ticks (20 s at 120 bpm and
    // 480 per quarter) and the note off.
    return gamewriter::EncodeSmf(480, {0x00, 0xC0, 19, 0x00, 0x90, 48, 110, 0x81, 0x96, 0x00, 0x80, 48, 0});
}

bool MidiPlays() { return LoadMidiLibrary() == 0; }

// Music and background sounds started by an event stay audible when the game
// writes their master volume (system variables 100, 101), though no map has
// set their own volume (95, 97); a MIDI song paused by a master volume of 0
// plays again at 100.
TEST_F(SoundTracksE2E, AMasterVolumeWriteKeepsWhatAnEventStartedAudible) {
    struct Case {
        const char* what;
        json start;
        std::vector<std::pair<int, int>> writes;
        double low, high;
        bool midi;
    };
    // Full volume is about 11,600; a master volume of 80 % gives about 7,400.
    const Case cases[] = {
        {"music, master 80", Music(0, 0), {{9000100, 80}}, 5000, 9000, false},
        {"background sound, master 80", Bgs(0, 0, 0), {{9000101, 80}}, 5000, 9000, false},
        {"MIDI music, master 0 and then 100", Music(1, 0), {{9000100, 0}, {9000100, 100}}, 100, 1e9, true},
    };
    for (const Case& c : cases) {
        if (c.midi && !MidiPlays()) continue;
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0}), json::array({"BGM/held.mid", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/wind.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/wind.wav", 220)});
        g.files = {{"Data/BGM/held.mid", HeldNoteSmf()}};
        g.commands = json::array({c.start, Wait(30)});
        for (const auto& [address, value] : c.writes) {
            g.commands.push_back(SetVar(address, value));
            g.commands.push_back(Wait(30));
        }
        g.commands.push_back(Wait(600));
        const double from = 0.5 * static_cast<double>(c.writes.size() + 1) + 0.3;
        const e2e::CapturedAudio s = Run(g, static_cast<int>(from * 60) + 40);
        ASSERT_GT(s.left.size(), static_cast<size_t>((from + 0.5) * 44100)) << c.what;
        EXPECT_GT(Rms(s.left, 0.2, 0.45), c.low) << c.what << ": before the write";
        const double after = Rms(s.left, from, from + 0.5);
        EXPECT_GT(after, c.low) << c.what << ": after the write";
        EXPECT_LT(after, c.high) << c.what << ": after the write";
    }
    if (!MidiPlays()) GTEST_SKIP() << "no synthesizer or soundfont: the MIDI row did not run";
}

// Preloading or releasing a music file by name plays nothing, and leaves the
// music that plays alone: a MIDI file named while audio music fades in (or an
// audio file while a MIDI song fades in) no longer freezes that fade, and a
// later tempo write (system variable 96) still reaches the audio music.
TEST_F(SoundTracksE2E, PreloadingOrReleasingAMusicFileLeavesTheMusicThatPlaysAlone) {
    struct Case {
        const char* what;
        int operation;  // 1 preload, 2 release
        const char* named;
        bool midiPlays;  // the music is the MIDI row (else the audio row)
    };
    const Case cases[] = {
        {"MIDI file preloaded while audio fades in", 1, "BGM/held.mid", false},
        {"MIDI file released while audio fades in", 2, "BGM/held.mid", false},
        {"audio file preloaded while a MIDI song fades in", 1, "BGM/b660.wav", true},
        {"audio file released while a MIDI song fades in", 2, "BGM/b660.wav", true},
    };
    for (const Case& c : cases) {
        if (c.midiPlays && !MidiPlays()) continue;
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0}), json::array({"BGM/held.mid", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGM/b660.wav", 660)});
        g.files = {{"Data/BGM/held.mid", HeldNoteSmf()}};
        // The music fades in over a second; the file is named at 0.1 s, the
        // tempo doubled at 1.5 s.
        g.commands = json::array({Music(c.midiPlays ? 1 : 0, 60), Wait(6),
                                  Cmd(140, {kByFile | c.operation, 0, 0, 0, 0, 0, 0, 0}, {c.named}), Wait(84),
                                  SetVar(9000096, 200), Wait(600)});
        json dump;
        const e2e::CapturedAudio s = Run(g, 130, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 2) << c.what;
        if (c.midiPlays) {
            EXPECT_GT(Rms(s.left, 1.1, 1.45), 100) << c.what << ": the song";
        } else {
            EXPECT_GT(Rms(s.left, 1.1, 1.45), 10000) << c.what << ": the music at its full volume";
            EXPECT_NEAR(e2e::Crossings(s.left, 1.1, 1.45) / 0.35 / 2, 440, 15) << c.what << ": before the tempo write";
            EXPECT_NEAR(e2e::Crossings(s.left, 1.7, 2.1) / 0.4 / 2, 880, 20) << c.what << ": at twice the tempo";
        }
        EXPECT_TRUE(dump["errorLog"].empty()) << c.what << ": " << dump["errorLog"].dump();
    }
    if (!MidiPlays()) GTEST_SKIP() << "no synthesizer or soundfont: the MIDI cases did not run";
}

// Three seconds of music: 440 Hz for the first second, then 880 Hz.
std::vector<uint8_t> TwoPartMusic() {
    gamewriter::ToneSpec spec;
    spec.rate = 44100;
    spec.frames = 44100;
    spec.frequency = 440;
    std::vector<float> samples = gamewriter::ToneSamples(spec);
    spec.frames = 2 * 44100;
    spec.frequency = 880;
    const std::vector<float> rest = gamewriter::ToneSamples(spec);
    samples.insert(samples.end(), rest.begin(), rest.end());
    spec.frames = 3 * 44100;
    return gamewriter::EncodeWav(spec, samples);
}

// Music named by file that plays on as the current music keeps its place in
// the file-name cache, so naming the file again lets it play on instead of
// starting it from the top: after the test-play reload (F11), whose restart
// plays the map's file again, and after a music row that fails to load (the
// music plays on). The file is named again two seconds after it started,
// where it plays 880 Hz; from the top it plays 440 Hz.
TEST_F(SoundTracksE2E, MusicNamedAgainAfterItPlayedOnKeepsPlaying) {
    struct Case {
        const char* what;
        bool reload;    // F11 at update 30 (the event then starts again)
        json request;   // after one second (null: none)
        json naming;    // two seconds after the music started
    };
    const Case cases[] = {
        {"test-play reload, then an event names the file", true, nullptr, FileMusic("BGM/two.wav")},
        {"test-play reload, then a map names the file", true, nullptr, Transfer(1)},
        {"a row that fails to load, then an event names the file", false, Music(0, 0), FileMusic("BGM/two.wav")},
        {"an event names the file (nothing before)", false, nullptr, FileMusic("BGM/two.wav")},
    };
    for (const Case& c : cases) {
        Game g;
        g.maps = {Game::Map{-3, -1, "BGM/two.wav", ""}, Game::Map{-3, -1, "BGM/two.wav", ""}};
        g.music = json::array({json::array({"BGM/missing.wav", 100, 100, 0})});
        g.files = {{"Data/BGM/two.wav", TwoPartMusic()}};
        // "Play" runs once "Run" has ended (and from its top again after F11).
        g.commands = json::array({SetVar(2000000, 1)});
        json play = json::array({Wait(60)});
        if (!c.request.is_null()) play.push_back(c.request);
        for (const json& command : {Wait(60), c.naming, Wait(900)}) play.push_back(command);
        g.commonEvents = json::array({{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000},
                                       {"conditionValue", 1}, {"commands", play}}});
        const double at = c.reload ? 2.5 : 2.0;  // when the file is named again
        json dump;
        const e2e::CapturedAudio s = Run(g, static_cast<int>(at * 60) + 30, c.reload ? "--test-play" : "",
                                         c.reload ? "30 key F11\n" : "", &dump);
        ASSERT_GT(s.left.size(), static_cast<size_t>((at + 0.45) * 44100)) << c.what;
        EXPECT_EQ(dump["errorLog"].empty(), c.request.is_null()) << c.what << ": " << dump["errorLog"].dump();
        EXPECT_GT(Rms(s.left, at + 0.1, at + 0.45), 10000) << c.what;
        EXPECT_NEAR(e2e::Crossings(s.left, at + 0.1, at + 0.45) / 0.35 / 2, 880, 20) << c.what << ": started again";
    }
}

// Music and background sounds named by file keep their volume through the
// test-play reload (F11, twice): the master volume is applied once (it was
// applied again to a background sound on every reload), and the game's own
// volume writes (95, 97) hold. 50 % gives about 2,896, 40 % about 1,854 (the
// mixer's gain is the square of the volume).
TEST_F(SoundTracksE2E, ATestPlayReloadKeepsTheVolumesOfSoundsNamedByFile) {
    struct Case {
        const char* what;
        json start;
        int address, value;  // the write after the start
        int variable, kept;  // the sound's own volume after the reloads
        double level;
    };
    const Case cases[] = {
        {"background sound, master volume 50", FileBgs("BGS/b440.wav", 0), 9000101, 50, 97, 100, 2896},
        {"music, master volume 50", FileMusic("BGM/a440.wav"), 9000100, 50, 95, 100, 2896},
        {"background sound, 97 := 40", FileBgs("BGS/b440.wav", 0), 9000097, 40, 97, 40, 1854},
        {"music, 95 := 40", FileMusic("BGM/a440.wav"), 9000095, 40, 95, 40, 1854},
    };
    for (const Case& c : cases) {
        Game g;
        g.maps = {Game::Map{-2, -2, "", ""}};  // the map keeps what plays
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/b440.wav", 440)});
        g.commands = json::array({SetVar(2000000, 1), c.start, SetVar(c.address, c.value), Wait(600)});
        json dump;
        const e2e::CapturedAudio s = Run(g, 160, "--test-play", "40 key F11\n100 key F11\n", &dump);
        ASSERT_GT(s.left.size(), 44100u * 5 / 2) << c.what;
        EXPECT_NEAR(Rms(s.left, 0.3, 0.6), c.level, c.level * 0.1) << c.what << ": before the reloads";
        EXPECT_NEAR(Rms(s.left, 2.2, 2.5), c.level, c.level * 0.1) << c.what << ": after the reloads";
        EXPECT_EQ(dump["systemVariables"][c.variable], c.kept) << c.what;
    }
}

// A delayed stop of one sound-effect channel does not take an effect of
// another channel with it: the effect asked for in the frame in which the
// stop comes due (or just before or after it) plays, while the stopped
// channel's effect (long, on the right) ends.
TEST_F(SoundTracksE2E, ADelayedStopOfOneEffectChannelLetsAnotherChannelsEffectPlay) {
    for (int channel : {0, 3}) {
        for (int wait : {9, 10, 11}) {
            Game g;
            g.effects = json::array({json::array({"SE/beep.wav", 100, 100, 0}), json::array({"SE/long.wav", 100, 100, 0})});
            g.sounds = json::array({Tone("Data/SE/beep.wav", 440, 0.5, 500), Tone("Data/SE/long.wav", 660, 0.5, 2000)});
            g.commands = json::array(
                {Effect(1, 0, 5, 255), StopEffects(10, 5), Wait(wait), Effect(0, 0, channel, -255), Wait(600)});
            const e2e::CapturedAudio s = Run(g, 60);
            ASSERT_GT(s.left.size(), 44100u * 9 / 10) << channel << " " << wait;
            const double at = wait / 60.0;
            const std::string what = "the effect on channel " + std::to_string(channel) + " asked for " +
                                     std::to_string(wait) + " frames after the delayed stop of channel 5";
            EXPECT_GT(Rms(s.right, 0.02, 0.12), 5000) << what << ": channel 5 before its stop";
            EXPECT_GT(Rms(s.left, at + 0.05, at + 0.4), 5000) << what;
            EXPECT_LT(Rms(s.right, at + 0.05, at + 0.4), 100) << what << ": channel 5 after its stop";
        }
    }
}

// MIDI music named by a file that is missing, or that the synthesizer
// refuses, stops the song that played, as audio music that fails to load
// does; system string 33 then names no song.
TEST_F(SoundTracksE2E, AMidiFileThatCannotPlayStopsTheSongBeforeIt) {
    if (!MidiPlays()) GTEST_SKIP() << "no synthesizer or soundfont";
    for (const char* name : {"BGM/missing.mid", "BGM/empty.mid"}) {
        Game g;
        g.files = {{"Data/BGM/held.mid", HeldNoteSmf()}, {"Data/BGM/empty.mid", gamewriter::EncodeSmf(480, {})}};
        g.commands = json::array({Cmd(140, {kByFile, 0, 0, 0, 0, 0, 0, 0}, {"BGM/held.mid"}), Wait(30),
                                  Cmd(140, {kByFile, 0, 0, 0, 0, 0, 0, 0}, {name}), Wait(600)});
        json dump;
        const e2e::CapturedAudio s = Run(g, 100, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 3 / 2) << name;
        EXPECT_GT(Rms(s.left, 0.2, 0.45), 100) << name << ": the song before";
        EXPECT_LT(Rms(s.left, 0.9, 1.45), 5) << name << ": the song before goes on";
        EXPECT_EQ(dump["systemStrings"].value("33", ""), "") << name;
        EXPECT_FALSE(dump["errorLog"].empty()) << name << ": the failure is said";
    }
}

// A MIDI row of the database that cannot play (its file is missing, the
// synthesizer refuses its song, or there is no usable soundfont) makes its id
// current and plays nothing: the music before it, a song or audio, fades out
// and system string 33 names nothing. It used to play on (audio at its full
// volume).
TEST_F(SoundTracksE2E, AMidiRowThatCannotPlayEndsTheMusicBeforeIt) {
    struct Case {
        const char* what;
        int before, row;
        bool damagedSoundFont;
    };
    const Case cases[] = {
        {"a song, then a row whose file is missing", 1, 2, false},
        {"a song, then a row whose song is refused", 1, 3, false},
        {"audio, then a row whose file is missing", 0, 2, false},
        {"audio, then a song without a usable soundfont", 0, 1, true},
    };
    const fs::path font = work / "damaged.sf2";
    std::ofstream(font, std::ios::binary) << "RIFF\x10\0\0\0sfbkLIST nothing useful here";
    for (const Case& c : cases) {
        if (!c.damagedSoundFont && !MidiPlays()) continue;
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0}), json::array({"BGM/held.mid", 100, 100, 0}),
                               json::array({"BGM/gone.mid", 100, 100, 0}), json::array({"BGM/empty.mid", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440)});
        g.files = {{"Data/BGM/held.mid", HeldNoteSmf()}, {"Data/BGM/empty.mid", gamewriter::EncodeSmf(480, {})}};
        g.commands = json::array();
        // The soundfont fails at the first song: MIDI is off from then on.
        if (c.damagedSoundFont) g.commands.push_back(Music(1, 0));
        for (const json& command : {Music(c.before, 0), Wait(30), Music(c.row, 20), Wait(600)})
            g.commands.push_back(command);
        if (c.damagedSoundFont) ::setenv("ZELK_SOUNDFONT", font.c_str(), 1);
        json dump;
        const e2e::CapturedAudio s = Run(g, 90, "", "", &dump);
        if (c.damagedSoundFont) ::unsetenv("ZELK_SOUNDFONT");
        ASSERT_GT(s.left.size(), 44100u * 29 / 20) << c.what;
        EXPECT_GT(Rms(s.left, 0.2, 0.45), 100) << c.what << ": the music before";
        EXPECT_LT(Rms(s.left, 1.1, 1.45), 5) << c.what << ": the music before goes on";
        EXPECT_EQ(dump["systemStrings"].value("33", ""), "") << c.what;
    }
    if (!MidiPlays()) GTEST_SKIP() << "no synthesizer or soundfont: only the case without one ran";
}

// A music row added in the editor during a test play is an ordinary row after
// the reload of edited data (F11): it plays, and a sound named by file later
// takes a row kept after it, not the new row.
TEST_F(SoundTracksE2E, AMusicRowAddedBeforeATestPlayReloadPlays) {
    Game edited;
    edited.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0}), json::array({"BGM/b660.wav", 100, 100, 0})});
    const fs::path next = WriteGame(Describe(edited), "edited");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const char* ext : {".dat", ".project"}) {
        std::ifstream in(next / "Data" / "BasicData" / (std::string("SysDataBase") + ext), std::ios::binary);
        files.emplace_back(std::string("Data/BasicData/Next") + ext,
                           std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        ASSERT_FALSE(files.back().second.empty()) << ext;
    }
    Game g;
    g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
    g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGM/b660.wav", 660)});
    g.files = files;
    // "Run" puts the edited system database in place; "Play" (while V0 is 1)
    // starts afresh with the reload at update 30 and plays row 1 at 1.5 s.
    g.commands = json::array({SetVar(2000000, 1),
                              Cmd(10001, {18}, {"Data/BasicData/Next.dat>>Data/BasicData/SysDataBase.dat"}),
                              Cmd(10001, {18}, {"Data/BasicData/Next.project>>Data/BasicData/SysDataBase.project"}),
                              Wait(600)});
    g.commonEvents = json::array(
        {{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 1},
          {"commands", json::array({Wait(60), Music(1, 0), Wait(30),
                                    Cmd(140, {kByFile, 0, 0, 0, 0, 0, 0, 0}, {"BGM/a440.wav"}), Wait(30), Music(1, 0),
                                    Wait(600)})}}});
    json dump;
    const e2e::CapturedAudio s = Run(g, 190, "--test-play", "30 key F11\n", &dump);
    ASSERT_GT(s.left.size(), 44100u * 3) << "the run";
    struct Window {
        double from, to;
        int hz;
        const char* what;
    };
    for (const Window& w : {Window{1.65, 1.95, 660, "the new row"}, Window{2.15, 2.45, 440, "a file"},
                            Window{2.65, 3.0, 660, "the new row again"}}) {
        EXPECT_GT(Rms(s.left, w.from, w.to), 5000) << w.what;
        EXPECT_NEAR(e2e::Crossings(s.left, w.from, w.to) / (w.to - w.from) / 2, w.hz, 15) << w.what;
    }
    EXPECT_TRUE(dump["errorLog"].empty()) << dump["errorLog"].dump();
}

// A debug text is expanded only for the debug log: outside test play (no
// log) a code that would report an error when expanded reports nothing.
TEST_F(SoundTracksE2E, ADebugTextIsExpandedOnlyForTheLog) {
    for (bool testPlay : {false, true}) {
        Game g;
        g.mapEvents = json::array({{{"id", 1}, {"name", "Note"}, {"x", 5}, {"y", 5},
                                    {"pages", {{{"start", 1}, {"commands", json::array({Cmd(106, json::array(), {"colour \\c[10000]"}),
                                                                                         Wait(600)})}}}}}});
        json dump;
        Run(g, 20, testPlay ? "--test-play" : "", "", &dump);
        const std::string log = dump["errorLog"].dump();
        EXPECT_EQ(log.find("9999") != std::string::npos, testPlay) << (testPlay ? "test play: " : "normal play: ") << log;
    }
}

// A held organ note of the given key (20 s) as a standard MIDI file.
std::vector<uint8_t> HeldNoteSmf(uint8_t key) {
    return gamewriter::EncodeSmf(480, {0x00, 0xC0, 19, 0x00, 0x90, key, 110, 0x81, 0x96, 0x00, 0x80, key, 0});
}

// The frequency of a tone between two times, from its sign changes.
double Hz(const std::vector<int16_t>& s, double from, double to) {
    return e2e::Crossings(s, from, to) / (to - from) / 2;
}

// Music or a background sound named by file after a load: the load's restart
// registers the restored sound in a row kept for file sounds, and the next
// file named takes another row, however many files were named before the
// save (9 (mod 10) put it on the restored sound's own row, where the old
// sound played on, or, for a MIDI song, fell silent, and system string 33 or
// 34 kept naming it).
TEST_F(SoundTracksE2E, AFileNamedAfterALoadPlaysWhateverTheRingCountWas) {
    struct Case {
        const char* what;
        bool midi, bgs;
    };
    const Case cases[] = {{"music", false, false}, {"MIDI music", true, false}, {"background sound", false, true}};
    for (const Case& c : cases) {
        if (c.midi && !MidiPlays()) continue;
        for (int count : {8, 9}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(count) + " files before the save";
            const std::string folder = c.bgs ? "BGS/" : "BGM/";
            const std::string ext = c.midi ? ".mid" : ".wav";
            const std::string a = folder + "a" + ext, b = folder + "b" + ext, last = folder + "c" + ext;
            auto named = [&](const std::string& file) { return c.bgs ? FileBgs(file, 0) : FileMusic(file); };
            Game g;
            if (c.midi) {
                g.files = {{"Data/" + a, HeldNoteSmf(48)}, {"Data/" + b, HeldNoteSmf(55)}, {"Data/" + last, HeldNoteSmf(60)}};
            } else {
                g.sounds = json::array({Tone("Data/" + a, 440), Tone("Data/" + b, 550), Tone("Data/" + last, 880)});
            }
            // "Run" names the files and saves with V0 = 2, then loads; after
            // the load "After" (V0 = 2) names the last file at about 1 s.
            g.commands = json::array({SetVar(2000000, 1)});
            for (int i = 0; i < count; ++i) g.commands.push_back(named(i % 2 ? b : a));
            for (const json& command : {Wait(10), SetVar(2000000, 2), Save(1), SetVar(2000000, 1), Wait(10), Load(1),
                                        Wait(600)})
                g.commands.push_back(command);
            g.commonEvents = json::array({{{"name", "After"}, {"startKind", 1}, {"conditionVar", 2000000},
                                           {"conditionValue", 2},
                                           {"commands", json::array({SetVar(2000000, 3), Wait(30), named(last), Wait(600)})}}});
            json dump;
            const e2e::CapturedAudio s = Run(g, 110, "", "", &dump);
            ASSERT_GT(s.left.size(), 44100u * 17 / 10) << what;
            EXPECT_EQ(dump["systemStrings"].value(c.bgs ? "34" : "33", ""), last) << what;
            if (c.midi) {
                EXPECT_GT(Rms(s.left, 1.3, 1.7), 100) << what << ": the last song";
            } else {
                EXPECT_GT(Rms(s.left, 1.3, 1.7), 5000) << what;
                EXPECT_NEAR(Hz(s.left, 1.3, 1.7), 880, 15) << what << ": the last file";
            }
            EXPECT_TRUE(dump["errorLog"].empty()) << what << ": " << dump["errorLog"].dump();
        }
    }
    if (!MidiPlays()) GTEST_SKIP() << "no synthesizer or soundfont: the MIDI cases did not run";
}

// The ten rows kept for file sounds are one ring for every background-sound
// channel, and for preloads by file name: the ring passes over the row of a
// sound that plays, so the next file named for that sound plays (it took the
// sound's own row, and nothing new started).
TEST_F(SoundTracksE2E, TheFileSoundRingPassesOverTheRowsOfSoundsThatPlay) {
    struct Case {
        const char* what;
        bool music;
        int between;  // background sound: changes on channel 1; music: preloads
    };
    const Case cases[] = {
        {"channel 0, 8 changes on channel 1, channel 0 again", false, 8},
        {"channel 0, 9 changes on channel 1, channel 0 again", false, 9},
        {"music, 8 preloads by file name, music again", true, 8},
        {"music, 9 preloads by file name, music again", true, 9},
    };
    // Channel 0 on the left, channel 1 on the right.
    auto leftBgs = [](const std::string& file) { return Cmd(140, {kBgs | kByFile, 0, 0, 0, 0, 0, 0, -255, 0}, {file}); };
    auto rightBgs = [](const std::string& file) { return Cmd(140, {kBgs | kByFile, 0, 0, 0, 0, 0, 0, 255, 1}, {file}); };
    for (const Case& c : cases) {
        Game g;
        const std::string folder = c.music ? "BGM/" : "BGS/";
        g.sounds = json::array({Tone("Data/" + folder + "first.wav", 220), Tone("Data/" + folder + "a.wav", 440),
                                Tone("Data/" + folder + "b.wav", 550), Tone("Data/" + folder + "last.wav", 880)});
        g.commands = json::array({c.music ? FileMusic("BGM/first.wav") : leftBgs("BGS/first.wav"), Wait(6)});
        for (int i = 0; i < c.between; ++i) {
            const std::string file = folder + (i % 2 ? "b.wav" : "a.wav");
            g.commands.push_back(c.music ? Cmd(140, {kByFile | 1, 0, 0, 0, 0, 0, 0, 0}, {file}) : rightBgs(file));
        }
        for (const json& command : {Wait(30), c.music ? FileMusic("BGM/last.wav") : leftBgs("BGS/last.wav"), Wait(600)})
            g.commands.push_back(command);
        json dump;
        const e2e::CapturedAudio s = Run(g, 80, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 13 / 10) << c.what;
        EXPECT_NEAR(Hz(s.left, 0.3, 0.55), 220, 15) << c.what << ": the first file";
        EXPECT_GT(Rms(s.left, 0.9, 1.3), 5000) << c.what;
        EXPECT_NEAR(Hz(s.left, 0.9, 1.3), 880, 15) << c.what << ": the last file";
        if (!c.music) EXPECT_GT(Rms(s.right, 0.9, 1.3), 5000) << c.what << ": channel 1 goes on";
        EXPECT_EQ(dump["systemStrings"].value(c.music ? "33" : "34", ""), folder + "last.wav") << c.what;
    }
}

// The test-play reload (F11) treats a background sound named by file like
// the same sound played from a database row: the reloaded map stops every
// playing channel but 0 unless it keeps what plays (-2), which keeps channel
// 0's file too. The map's row is a quiet sound, so only the loud one is heard
// above 5,000.
TEST_F(SoundTracksE2E, ATestPlayReloadStopsFileAndRowBackgroundSoundsAlike) {
    struct Case {
        bool byFile;
        int channel;
        int mapBgs;  // -1 none, 0 the quiet row, -2 keep
        bool heardAfter;
    };
    const Case cases[] = {
        {true, 1, -1, false}, {true, 1, 0, false}, {true, 1, -2, true},
        {false, 1, -1, false}, {false, 1, 0, false}, {false, 1, -2, true},
        {true, 0, -2, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.byFile ? "file" : "row") + " on channel " + std::to_string(c.channel) +
                                 ", map background sound " + std::to_string(c.mapBgs);
        Game g;
        g.maps = {Game::Map{-1, c.mapBgs, "", ""}};
        g.backgroundSounds =
            json::array({json::array({"BGS/quiet.wav", 100, 100, 0}), json::array({"BGS/loud.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGS/quiet.wav", 330, 0.02), Tone("Data/BGS/loud.wav", 440)});
        const json start = c.byFile ? Cmd(140, {kBgs | kByFile, 0, 0, 0, 0, 0, 0, 255, c.channel}, {"BGS/loud.wav"})
                                    : Bgs(1, 0, c.channel, 255);
        g.commands = json::array({SetVar(2000000, 1), start, Wait(600)});
        const e2e::CapturedAudio s = Run(g, 100, "--test-play", "40 key F11\n");
        ASSERT_GT(s.left.size(), 44100u * 3 / 2) << what;
        EXPECT_GT(Rms(s.right, 0.3, 0.6), 5000) << what << ": before the reload";
        EXPECT_EQ(Rms(s.right, 1.1, 1.5) > 5000, c.heardAfter) << what << ": after the reload " << Rms(s.right, 1.1, 1.5);
    }
}

// The game's writes of the music's and background sound's own volumes
// (system variables 95 and 97) hold through a map whose music and background
// sound are none (-1) or kept (-2); a map with a row takes the row's volume.
// The same after a load: the volumes the save holds (40) hold, not the ones the
// game wrote before it loaded (70).
TEST_F(SoundTracksE2E, VolumesWrittenByTheGameHoldThroughAMapWithoutSound) {
    struct Case {
        int first;  // the first map's music and background sound (-1: none, so nothing plays at the load)
        int sound;  // the next map's music and background sound
        bool afterALoad;
        int kept;
    };
    for (const Case& c : {Case{0, -1, false, 40}, Case{0, -2, false, 40}, Case{0, 1, false, 80},
                          Case{0, -1, true, 40}, Case{-1, -1, true, 40}, Case{-1, -2, true, 40},
                          Case{-1, 1, true, 80}}) {
        const std::string what = "a map with sound " + std::to_string(c.sound) + " after one with " +
                                 std::to_string(c.first) + (c.afterALoad ? ", after a load" : "");
        Game g;
        g.maps = {Game::Map{c.first, c.first, "", ""}, Game::Map{c.sound, c.sound, "", ""}};
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0}), json::array({"BGM/a440.wav", 80, 100, 0})});
        g.backgroundSounds =
            json::array({json::array({"BGS/b440.wav", 100, 100, 0}), json::array({"BGS/b440.wav", 80, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/b440.wav", 440)});
        g.commands = json::array({SetVar(2000000, 1), Wait(10), SetVar(9000095, 40), SetVar(9000097, 40), Wait(10)});
        if (c.afterALoad) {
            // The save is taken with V0 = 2, which the common event "Loaded"
            // waits for: the loaded game goes on there.
            for (const json& cmd : {SetVar(2000000, 2), Save(1), SetVar(2000000, 1), SetVar(9000095, 70),
                                    SetVar(9000097, 70), Wait(5), Load(1), Wait(600)})
                g.commands.push_back(cmd);
            g.commonEvents.push_back({{"name", "Loaded"}, {"startKind", 1}, {"conditionVar", 2000000},
                                      {"conditionValue", 2},
                                      {"commands", json::array({SetVar(2000000, 1), Wait(10), Transfer(1), Wait(600)})}});
        } else {
            g.commands.push_back(Transfer(1));
            g.commands.push_back(Wait(600));
        }
        json dump;
        Run(g, 60, "", "", &dump);
        EXPECT_EQ(dump["mapId"], 1) << what;
        EXPECT_EQ(dump["systemVariables"][95], c.kept) << "95 after " << what;
        EXPECT_EQ(dump["systemVariables"][97], c.kept) << "97 after " << what;
    }
}

// A volume and its master volume may each be any number a game wrote (a row,
// a system variable): their product saturates, so the loudest request plays
// at full level, never wrapped to silence. Music, background sound and
// sound effect, with a huge row volume, a huge master volume or a huge own
// volume (95, 97) written while the sound plays. A huge tempo given to a file
// that plays already (named again) is cut to what a frequency can be: the run
// goes on (under the sanitizer build it ended on an out-of-range conversion).
TEST_F(SoundTracksE2E, HugeVolumesPlayAtFullLevel) {
    static constexpr int kHuge = 30000000;
    // 121 with the left side a plain number (a number this large would name a variable).
    const auto setHuge = [](int address) { return Cmd(121, {address, kHuge, 0, 4}); };
    struct Case {
        const char* what;
        int rowVolume;
        json before;  // written before the sound starts
        json play;
        json after;   // written while it plays
        bool heard = true;
    };
    const std::string hugeTempo = "SND/tone.wav\n100\n2000000000";
    const Case cases[] = {
        {"music, row volume", kHuge, nullptr, Music(0, 0), nullptr},
        {"music, master 100", 100, setHuge(9000100), Music(0, 0), nullptr},
        {"music, own volume 95", 100, nullptr, Music(0, 0), setHuge(9000095)},
        {"background sound, row volume", kHuge, nullptr, Bgs(0, 0, 0), nullptr},
        {"background sound, master 101", 100, setHuge(9000101), Bgs(0, 0, 0), nullptr},
        {"background sound, own volume 97", 100, nullptr, Bgs(0, 0, 0), setHuge(9000097)},
        {"sound effect, row volume", kHuge, nullptr, Effect(0, 0, 0), nullptr},
        {"sound effect, master 102", 100, setHuge(9000102), Effect(0, 0, 0), nullptr},
        {"music by file, named again with a huge tempo", 100, nullptr, FileMusic("SND/tone.wav"),
         Cmd(140, {kByFile, 0, 0, 0, 0, 0, 0, 0}, {hugeTempo}), false},
        {"background sound by file, named again with a huge tempo", 100, nullptr, FileBgs("SND/tone.wav", 0),
         Cmd(140, {kBgs | kByFile, 0, 0, 0, 0, 0, 0, 0, 0}, {hugeTempo}), false},
    };
    for (const Case& c : cases) {
        Game g;
        const json rows = json::array({json::array({"SND/tone.wav", c.rowVolume, 100, 0})});
        g.music = g.backgroundSounds = g.effects = rows;
        g.sounds = json::array({Tone("Data/SND/tone.wav", 440, 0.25)});
        g.commands = json::array({SetVar(2000000, 1)});
        if (!c.before.is_null()) g.commands.push_back(c.before);
        g.commands.push_back(c.play);
        g.commands.push_back(Wait(5));
        if (!c.after.is_null()) g.commands.push_back(c.after);
        g.commands.push_back(Wait(600));
        const e2e::CapturedAudio s = Run(g, 40);
        ASSERT_GT(s.left.size(), 44100u / 2) << c.what;
        if (c.heard) EXPECT_GT(Rms(s.left, 0.4, 0.6), 3000) << c.what;
    }
}

// Music and background sounds come back from a save at the tempo the game gave
// them (system variables 96 and 98, 150 %: the 440 Hz tone sounds at 660 Hz),
// from a database row as from a file, and 96 / 98 read it back.
TEST_F(SoundTracksE2E, ALoadedSaveKeepsTheTempoTheGameSet) {
    struct Case {
        const char* what;
        json start;
        int variable;  // the tempo's system variable
    };
    const Case cases[] = {
        {"music row", Music(0, 0), 96},
        {"music by file", FileMusic("BGM/a440.wav"), 96},
        {"background sound row on channel 2", Bgs(0, 0, 2), 98},
        {"background sound by file on channel 2", FileBgs("BGS/b440.wav", 2), 98},
    };
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 2000), Tone("Data/BGS/b440.wav", 440, 0.5, 2000)});
        // Channel 2 selected for 98; saved at 0.5 s, loaded at 1 s.
        g.commands = json::array({SetVar(2000000, 1), SetVar(9000099, 2), c.start, Wait(5),
                                  SetVar(9000000 + c.variable, 150), Wait(25), Save(1), Wait(30), Load(1), Wait(600)});
        json dump;
        const e2e::CapturedAudio s = Run(g, 145, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 23 / 10) << c.what;
        EXPECT_NEAR(Hz(s.left, 0.25, 0.45), 660, 20) << c.what << ": before the save";
        EXPECT_GT(Rms(s.left, 1.7, 2.2), 5000) << c.what << ": after the load";
        EXPECT_NEAR(Hz(s.left, 1.7, 2.2), 660, 20) << c.what << ": after the load";
        EXPECT_EQ(dump["systemVariables"][c.variable], 150) << c.what;
        EXPECT_TRUE(dump["errorLog"].empty()) << c.what << ": " << dump["errorLog"].dump();
    }
}

// A load stops the music and every background sound at once, also one still
// fading out after a stop with a fade: nothing of the game before the load
// goes on fading over the loaded one (a background sound's fade did, for up
// to its whole length, while the music's was cut). The save holds no sound.
TEST_F(SoundTracksE2E, ALoadCutsEveryFadeOut) {
    struct Case {
        const char* what;
        json start, stop;
    };
    const Case cases[] = {
        {"music", Music(0, 0), StopMusic(120)},
        {"background sound on channel 0", Bgs(0, 0, 0), StopBgs(120, 0)},
        {"background sound on channel 1", Bgs(0, 0, 1), StopBgs(120, 1)},
    };
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/b440.wav", 440)});
        g.commands = json::array({SetVar(2000000, 1), Save(1), c.start, Wait(30), c.stop, Wait(2), Load(1), Wait(600)});
        const e2e::CapturedAudio s = Run(g, 70);
        ASSERT_GT(s.left.size(), 44100u * 11 / 10) << c.what;
        EXPECT_GT(Rms(s.left, 0.25, 0.45), 5000) << c.what << ": before the stop";
        EXPECT_LT(Rms(s.left, 0.75, 1.1), 5) << c.what << ": after the load";
    }
}

// Preloading or releasing by name the file that plays as music or as a
// background sound leaves it as it plays: at its own volume (40 %, about
// 1,854) and tempo (150 %, the 440 Hz tone at 660 Hz), and 95 / 97 read 40.
// It went to the command's volume (100 % when none is given) and tempo. A
// MIDI song plays on as loud as before, and 95, 96 and 33 still say 40 %,
// 150 % and its file.
TEST_F(SoundTracksE2E, PreloadingOrReleasingTheFileThatPlaysLeavesItAsItPlays) {
    struct Case {
        const char* what;
        const char* file;
        int operation;  // 1 preload, 2 release
    };
    const Case cases[] = {
        {"music preloaded", "BGM/a440.wav", 1},
        {"music released", "BGM/a440.wav", 2},
        {"background sound preloaded", "BGS/b440.wav", 1},
        {"background sound released", "BGS/b440.wav", 2},
        {"MIDI music preloaded", "BGM/held.mid", 1},
        {"MIDI music released", "BGM/held.mid", 2},
    };
    for (const Case& c : cases) {
        const std::string file = c.file;
        const bool music = file.rfind("BGM/", 0) == 0, midi = file.find(".mid") != std::string::npos;
        if (midi && !MidiPlays()) continue;
        Game g;
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/b440.wav", 440)});
        g.files = {{"Data/BGM/held.mid", HeldNoteSmf()}};
        const int kind = music ? 0 : kBgs;
        g.commands = json::array({Cmd(140, {kind | kByFile, 0, 0, 0, 40, 150, 0, 0, 0}, {file}), Wait(30),
                                  Cmd(140, {kind | kByFile | c.operation, 0, 0, 0, 0, 0, 0, 0, 0}, {file}), Wait(600)});
        json dump;
        const e2e::CapturedAudio s = Run(g, 80, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 5 / 4) << c.what;
        if (midi) {
            // The held note at 40 % is faint (about 8; over 100 at full volume).
            const double before = Rms(s.left, 0.25, 0.45);
            EXPECT_GT(before, 3) << c.what << ": before";
            EXPECT_NEAR(Rms(s.left, 0.8, 1.2), before, before * 0.3) << c.what << ": after the file is named";
            EXPECT_EQ(dump["systemVariables"][96], 150) << c.what;
            EXPECT_EQ(dump["systemStrings"].value("33", ""), file) << c.what;
        } else {
            EXPECT_NEAR(Rms(s.left, 0.25, 0.45), 1854, 190) << c.what << ": before";
            EXPECT_NEAR(Rms(s.left, 0.8, 1.2), 1854, 190) << c.what << ": after the file is named";
            EXPECT_NEAR(Hz(s.left, 0.8, 1.2), 660, 20) << c.what;
        }
        EXPECT_EQ(dump["systemVariables"][music ? 95 : 97], 40) << c.what;
        EXPECT_TRUE(dump["errorLog"].empty()) << c.what << ": " << dump["errorLog"].dump();
    }
    if (!MidiPlays()) GTEST_SKIP() << "no synthesizer or soundfont: the MIDI cases did not run";
}

// Ten background sounds named by file hold every row kept for such sounds
// (channels 0-8 quiet on the left, channel 9 on the right). Channel 9 still
// takes its own files: the file it plays, named again at 40 %, plays on at
// 40 %; another file replaces its sound. A file for an eleventh channel is
// refused by a box that is no read error, and channel 9 plays on. Channel 9's
// sound stopped in the first two, and the box said "Sound file read error".
// Channel 9 stopped with a fade takes the row of the sound that fades out
// (the file named then cuts that fade): the same file starts again, another
// file plays; both were refused by the box, and the fade was cut to silence.
TEST_F(SoundTracksE2E, WithEveryKeptRowHeldAChannelStillTakesItsOwnFiles) {
    struct Case {
        const char* what;
        const char* file;
        int volume, channel;
        double level, hz;
        bool refused;
        bool stoppedFirst;  // channel 9 stopped with a fade of 2 s, the file named 10 frames later
    };
    const Case cases[] = {
        {"the file channel 9 plays, at 40 %", "BGS/a440.wav", 40, 9, 1854, 440, false, false},
        {"another file for channel 9", "BGS/b880.wav", 0, 9, 11585, 880, false, false},
        {"another file for channel 10", "BGS/b880.wav", 0, 10, 11585, 440, true, false},
        {"the file channel 9 fades out", "BGS/a440.wav", 0, 9, 11585, 440, false, true},
        {"another file while channel 9 fades out", "BGS/b880.wav", 0, 9, 11585, 880, false, true},
    };
    for (const Case& c : cases) {
        Game g;
        g.sounds = json::array({Tone("Data/BGS/quiet.wav", 330, 0.02), Tone("Data/BGS/a440.wav", 440),
                                Tone("Data/BGS/b880.wav", 880)});
        g.commands = json::array();
        for (int channel = 0; channel < 9; ++channel)
            g.commands.push_back(Cmd(140, {kBgs | kByFile, 0, 0, 0, 0, 0, 0, -255, channel}, {"BGS/quiet.wav"}));
        g.commands.push_back(Cmd(140, {kBgs | kByFile, 0, 0, 0, 0, 0, 0, 255, 9}, {"BGS/a440.wav"}));
        g.commands.push_back(Wait(30));
        if (c.stoppedFirst) {
            g.commands.push_back(StopBgs(120, 9));
            g.commands.push_back(Wait(10));
        }
        g.commands.push_back(Cmd(140, {kBgs | kByFile, 0, 0, 0, c.volume, 0, 0, 255, c.channel}, {c.file}));
        g.commands.push_back(Wait(600));
        json dump;
        const e2e::CapturedAudio s = Run(g, 80, "", "", &dump);
        ASSERT_GT(s.right.size(), 44100u * 5 / 4) << c.what;
        EXPECT_NEAR(Rms(s.right, 0.25, 0.45), 11585, 1200) << c.what << ": before";
        EXPECT_NEAR(Rms(s.right, 0.8, 1.2), c.level, c.level * 0.1) << c.what << ": after";
        EXPECT_NEAR(Hz(s.right, 0.8, 1.2), c.hz, 15) << c.what;
        if (c.refused) {
            ASSERT_FALSE(dump["errorLog"].empty()) << c.what;
            EXPECT_EQ(dump["errorLog"][0], "Sound file registration error") << c.what;
        } else {
            EXPECT_TRUE(dump["errorLog"].empty()) << c.what << ": " << dump["errorLog"].dump();
        }
    }
}

// A save does not change what the game reads of the pans (system variables 93
// and 94): the pans the sound command gave the music (120) and a background
// sound (-90) go into the save, not into the values the game wrote (none).
TEST_F(SoundTracksE2E, ASaveLeavesThePansTheGameReads) {
    Game g;
    g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
    g.sounds = json::array({Tone("Data/BGM/a440.wav", 440), Tone("Data/BGS/b440.wav", 440)});
    g.commands = json::array({SetVar(2000000, 1), Cmd(140, {kByFile, 0, 0, 0, 0, 0, 0, 120}, {"BGM/a440.wav"}),
                              Bgs(0, 0, 0, -90), Wait(5), Cmd(121, {2000004, 9000093, 0, 0}),
                              Cmd(121, {2000005, 9000094, 0, 0}), Save(1), Cmd(121, {2000006, 9000093, 0, 0}),
                              Cmd(121, {2000007, 9000094, 0, 0}), Wait(600)});
    json dump;
    Run(g, 15, "", "", &dump);
    const json& v = dump["normalVariables"];
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[4], 0) << "93 before the save";
    EXPECT_EQ(v[5], 0) << "94 before the save";
    EXPECT_EQ(v[6], v[4]) << "93 after the save";
    EXPECT_EQ(v[7], v[5]) << "94 after the save";
}

// A save whose music file is gone when it is loaded: the music cannot play
// (the missing file is reported), and system variable 95 reads the volume
// the save holds (70), not the 0 of a row that holds nothing.
TEST_F(SoundTracksE2E, ALoadWhoseMusicFileIsGoneKeepsTheSavedVolume) {
    Game saving;
    saving.sounds = json::array({Tone("Data/BGM/gone.wav", 440)});
    saving.commands = json::array({SetVar(2000000, 1), FileMusic("BGM/gone.wav", 70), Wait(10), Save(1), Wait(600)});
    json dump;
    Run(saving, 20, "", "", &dump);
    ASSERT_EQ(dump["systemVariables"][95], 70);
    std::ifstream in(work / "game" / "Save" / "SaveData01.sav", std::ios::binary);
    const std::vector<uint8_t> save((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(save.empty());
    // The same game without the file, loading the save at once.
    Game loading;
    loading.commands = json::array({SetVar(2000000, 1), Load(1), Wait(600)});
    loading.files = {{"Save/SaveData01.sav", save}};
    Run(loading, 30, "", "", &dump);
    EXPECT_EQ(dump["systemVariables"][95], 70);
    EXPECT_FALSE(dump["errorLog"].empty()) << "the missing file is reported";
    EXPECT_EQ(dump["systemStrings"].value("33", ""), "");
}

// The music or a background sound played again while it plays, at another
// pan: without a fade the pan moves at once, and the save keeps it, so after a
// load the sound stands where it stood before the save (the right side only;
// full volume is about 11,585). With a fade and none under way the new pan
// waits for a later fade: the sound stays centred, and so it comes back.
TEST_F(SoundTracksE2E, APanGivenToTheSoundThatPlaysIsSavedAsItIsHeard) {
    struct Case {
        const char* what;
        json first, again;
        bool right;  // heard on the right only (else centred)
    };
    const Case cases[] = {
        {"music row", Cmd(140, {0, 0, 0, 0, 0, 0, 0, 0}), Cmd(140, {0, 0, 0, 0, 0, 0, 0, 255}), true},
        {"background sound row on channel 0", Bgs(0, 0, 0, 0), Bgs(0, 0, 0, 255), true},
        {"background sound row on channel 2", Bgs(0, 0, 2, 0), Bgs(0, 0, 2, 255), true},
        {"music row, the pan given with a fade", Cmd(140, {0, 0, 0, 0, 0, 0, 0, 0}),
         Cmd(140, {0, 30, 0, 0, 0, 0, 0, 255}), false},
        {"background sound row on channel 1, the pan given with a fade", Bgs(0, 0, 1, 0), Bgs(0, 30, 1, 255), false},
    };
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
        g.commands = json::array({SetVar(2000000, 1), c.first, Wait(10), c.again, Wait(20), Save(1), Wait(10),
                                  Load(1), Wait(600)});
        const e2e::CapturedAudio s = Run(g, 110);
        ASSERT_GT(s.left.size(), 44100u * 9 / 5) << c.what;
        for (const auto& [from, when] : {std::pair{0.35, "before the save"}, std::pair{1.2, "after the load"}}) {
            EXPECT_NEAR(Rms(s.right, from, from + 0.15), 11585, 1200) << c.what << ": " << when;
            if (c.right) EXPECT_LT(Rms(s.left, from, from + 0.15), 300) << c.what << ": " << when;
            else EXPECT_NEAR(Rms(s.left, from, from + 0.15), 11585, 1200) << c.what << ": " << when;
        }
    }
}

// The music or a background sound asked for again while it plays, after the
// game set its volume (95, 97) to 30 %: nothing heard changes, 95 and 97 keep
// 30, and a save and a load bring it back at 30 % (about 1,043), not at its
// row's volume.
TEST_F(SoundTracksE2E, ASoundAskedForAgainKeepsTheVolumeTheGameSet) {
    struct Case {
        const char* what;
        json start;
        int variable;
    };
    const Case cases[] = {
        {"music row", Music(0, 0), 95},
        {"background sound row on channel 1", Bgs(0, 0, 1), 97},
    };
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
        g.commands = json::array({SetVar(2000000, 1), SetVar(9000099, 1), c.start, Wait(5),
                                  SetVar(9000000 + c.variable, 30), Wait(5), c.start, Wait(20), Save(1), Wait(10),
                                  Load(1), Wait(600)});
        json dump;
        const e2e::CapturedAudio s = Run(g, 110, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 9 / 5) << c.what;
        EXPECT_NEAR(Rms(s.left, 0.4, 0.55), 1043, 150) << c.what << ": before the save";
        EXPECT_NEAR(Rms(s.left, 1.2, 1.35), 1043, 150) << c.what << ": after the load";
        EXPECT_EQ(dump["systemVariables"][c.variable], 30) << c.what;
    }
}

// With music off in Game.ini the game's writes to a background sound's pan
// (94) and tempo (98) on a channel other than 0 are read back and saved as
// with music on: loaded with music on, the sound plays on the right at 150 %
// (the 440 Hz tone at 660 Hz), and 94 and 98 read 255 and 150.
TEST_F(SoundTracksE2E, PanAndTempoSetWithMusicOffAreSaved) {
    for (const bool musicOff : {true, false}) {
        SCOPED_TRACE(musicOff ? "saved with music off" : "saved with music on");
        Game saving;
        saving.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
        saving.sounds = json::array({Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
        saving.commands =
            json::array({SetVar(2000000, 1), Bgs(0, 0, 2), SetVar(9000099, 2), SetVar(9000094, 255),
                         SetVar(9000098, 150), Wait(5), Save(1), Wait(600)});
        const std::string ini = musicOff ? "SEandBGM=1\n" : "SEandBGM=3\n";
        saving.files = {{"Game.ini", std::vector<uint8_t>(ini.begin(), ini.end())}};
        json dump;
        Run(saving, 15, "", "", &dump);
        EXPECT_EQ(dump["systemVariables"][94], 255);
        EXPECT_EQ(dump["systemVariables"][98], 150);
        std::ifstream in(work / "game" / "Save" / "SaveData01.sav", std::ios::binary);
        const std::vector<uint8_t> save((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(save.empty());
        Game loading;
        loading.backgroundSounds = saving.backgroundSounds;
        loading.sounds = saving.sounds;
        loading.commands = json::array({SetVar(2000000, 1), SetVar(9000099, 2), Load(1), Wait(600)});
        loading.files = {{"Save/SaveData01.sav", save}};
        const e2e::CapturedAudio s = Run(loading, 60, "", "", &dump);
        ASSERT_GT(s.right.size(), 44100u * 9 / 10);
        EXPECT_NEAR(Rms(s.right, 0.5, 0.9), 11585, 1200);
        EXPECT_LT(Rms(s.left, 0.5, 0.9), 300);
        EXPECT_NEAR(Hz(s.right, 0.5, 0.9), 660, 20);
        EXPECT_EQ(dump["systemVariables"][94], 255);
        EXPECT_EQ(dump["systemVariables"][98], 150);
    }
}

// A stop with a fade asked for again on every frame while its fade runs (a
// parallel event's stop) fades the sound out as the one stop does: the stops
// after the first find nothing playing and change nothing.
TEST_F(SoundTracksE2E, AStopAskedForAgainWhileItsFadeRunsLetsTheFadeRun) {
    struct Case {
        const char* what;
        json start, stop;
    };
    const Case cases[] = {
        {"music", Music(0, 0), StopMusic(120)},
        {"background sound on channel 0", Bgs(0, 0, 0), StopBgs(120, 0)},
        {"background sound on channel 1", Bgs(0, 0, 1), StopBgs(120, 1)},
        {"every background sound channel", Bgs(0, 0, 0), StopBgs(120, -1)},
    };
    for (const Case& c : cases) {
        double levels[2][3] = {};
        for (int repeated = 0; repeated < 2; ++repeated) {
            Game g;
            g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
            g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
            g.sounds =
                json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 4000), Tone("Data/BGS/b440.wav", 440, 0.5, 4000)});
            g.commands = json::array({SetVar(2000000, 1), c.start, Wait(20), c.stop});
            for (int f = 0; f < 100; ++f) {
                g.commands.push_back(Wait(1));
                if (repeated) g.commands.push_back(c.stop);
            }
            g.commands.push_back(Wait(600));
            const e2e::CapturedAudio s = Run(g, 150);
            ASSERT_GT(s.left.size(), 44100u * 12 / 5) << c.what;
            levels[repeated][0] = Rms(s.left, 0.6, 0.7);
            levels[repeated][1] = Rms(s.left, 1.0, 1.1);
            levels[repeated][2] = Rms(s.left, 1.5, 1.6);
        }
        for (int w = 0; w < 3; ++w) {
            EXPECT_GT(levels[0][w], 300) << c.what << ": the fade still sounds (window " << w << ")";
            EXPECT_NEAR(levels[1][w], levels[0][w], levels[0][w] * 0.1 + 50) << c.what << ": window " << w;
        }
    }
}

// With music off in Game.ini a load keeps what the save holds: a game saved
// with music off after it set the music's tempo (96) or a background sound's
// volume (97), loaded with music off and saved again, plays that save with
// music on at the tempo (the 440 Hz tone at 660 Hz) and the volume (30 %,
// about 1,043) the game set, not at its row's.
TEST_F(SoundTracksE2E, ALoadWithMusicOffKeepsTheTempoAndVolumeTheSaveHolds) {
    struct Case {
        const char* what;
        json start, set;
        int variable, value;
    };
    const Case cases[] = {
        {"music tempo", Music(0, 0), SetVar(9000096, 150), 96, 150},
        {"background sound volume on channel 1", Bgs(0, 0, 1), SetVar(9000097, 30), 97, 30},
    };
    const std::string off = "SEandBGM=1\n";
    for (const Case& c : cases) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
        // Saved with V0 = 2; after the load "After" saves again in slot 2.
        g.commands = json::array({SetVar(2000000, 1), SetVar(9000099, 1), c.start, c.set, Wait(5),
                                  SetVar(2000000, 2), Save(1), SetVar(2000000, 1), Wait(5), Load(1), Wait(600)});
        g.commonEvents = json::array({{{"name", "After"}, {"startKind", 1}, {"conditionVar", 2000000},
                                       {"conditionValue", 2},
                                       {"commands", json::array({SetVar(2000000, 3), Wait(5), Save(2), Wait(600)})}}});
        g.files = {{"Game.ini", std::vector<uint8_t>(off.begin(), off.end())}};
        json dump;
        Run(g, 40, "", "", &dump);
        EXPECT_EQ(dump["systemVariables"][c.variable], c.value) << c.what << ": after the load with music off";
        std::ifstream in(work / "game" / "Save" / "SaveData02.sav", std::ios::binary);
        const std::vector<uint8_t> save((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(save.empty()) << c.what;
        Game on;
        on.music = g.music;
        on.backgroundSounds = g.backgroundSounds;
        on.sounds = g.sounds;
        on.commands = json::array({SetVar(2000000, 1), SetVar(9000099, 1), Load(2), Wait(600)});
        on.files = {{"Save/SaveData02.sav", save}};
        const e2e::CapturedAudio s = Run(on, 60, "", "", &dump);
        ASSERT_GT(s.left.size(), 44100u * 9 / 10) << c.what;
        if (c.variable == 96) {
            EXPECT_NEAR(Hz(s.left, 0.5, 0.9), 660, 20) << c.what;
        } else {
            EXPECT_NEAR(Rms(s.left, 0.5, 0.9), 1043, 150) << c.what;
        }
        EXPECT_EQ(dump["systemVariables"][c.variable], c.value) << c.what << ": loaded with music on";
    }
}

// System variable 96 reads the tempo of the music the game asked for with
// music off as with music on: its row's 150.
TEST_F(SoundTracksE2E, TheMusicTempoReadsTheSameWithMusicOff) {
    for (const char* ini : {"SEandBGM=3\n", "SEandBGM=1\n"}) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 150, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000)});
        g.commands = json::array({SetVar(2000000, 1), Music(0, 0), Wait(600)});
        const std::string text = ini;
        g.files = {{"Game.ini", std::vector<uint8_t>(text.begin(), text.end())}};
        json dump;
        Run(g, 10, "", "", &dump);
        EXPECT_EQ(dump["systemVariables"][96], 150) << ini;
    }
}

// A map whose row names the music (or channel 0's background sound) that
// already plays brings the row's volume back when it starts, after the game
// set 95 (97) to 30: the row is the map's own setting. With music off 95
// (97) reads the row's volume too.
TEST_F(SoundTracksE2E, AMapStartedWithTheSoundThatPlaysBringsItsRowsVolumeBack) {
    struct Case {
        const char* what;
        Game::Map map;
        int variable;
    };
    const Case cases[] = {
        {"music", Game::Map{0, -1, "", ""}, 95},
        {"background sound", Game::Map{-1, 0, "", ""}, 97},
    };
    for (const Case& c : cases) {
        for (const bool musicOff : {false, true}) {
            SCOPED_TRACE(musicOff ? "music off" : "music on");
            Game g;
            g.maps = {c.map, c.map};
            g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
            g.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
            g.sounds =
                json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
            g.commands = json::array({SetVar(2000000, 1), Wait(10), SetVar(9000099, 0),
                                      SetVar(9000000 + c.variable, 30), Wait(20), Transfer(1), Wait(600)});
            const std::string ini = musicOff ? "SEandBGM=1\n" : "SEandBGM=3\n";
            g.files = {{"Game.ini", std::vector<uint8_t>(ini.begin(), ini.end())}};
            json dump;
            const e2e::CapturedAudio s = Run(g, 100, "", "", &dump);
            EXPECT_EQ(dump["mapId"], 1) << c.what;
            EXPECT_EQ(dump["systemVariables"][c.variable], 100) << c.what;
            if (musicOff) continue;
            ASSERT_GT(s.left.size(), 44100u * 8 / 5) << c.what;
            EXPECT_NEAR(Rms(s.left, 0.4, 0.5), 1043, 150) << c.what << ": before the map";
            EXPECT_GT(Rms(s.left, 1.2, 1.6), 3000) << c.what << ": on the map";
        }
    }
}

// The music's or a background sound's volume (95, 97) written with the value
// it already has on every frame (a parallel event keeping it) changes nothing
// heard: each write started a fade of three frames whose integer steps dipped
// the level.
TEST_F(SoundTracksE2E, AVolumeWrittenAgainWithItsOwnValueChangesNothingHeard) {
    std::vector<int16_t> heard[2][2];
    for (int written = 0; written < 2; ++written) {
        Game g;
        g.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
        g.backgroundSounds = json::array({json::array({"BGS/b660.wav", 100, 100, 0})});
        g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.3, 3000), Tone("Data/BGS/b660.wav", 660, 0.3, 3000)});
        // The background sound on the left only, the music on both sides.
        g.commands = json::array({SetVar(2000000, 1), Music(0, 30), Bgs(0, 30, 1, -255), Wait(600)});
        if (written)
            g.commonEvents = json::array({{{"name", "Keep"}, {"startKind", 3},
                                           {"commands", json::array({Wait(1), SetVar(9000095, 100), SetVar(9000099, 1),
                                                                     SetVar(9000097, 100), Wait(0)})}}});
        const e2e::CapturedAudio s = Run(g, 90);
        ASSERT_GT(s.left.size(), 44100u * 7 / 5);
        heard[written][0] = s.left;
        heard[written][1] = s.right;
    }
    for (int side = 0; side < 2; ++side)
        for (double t = 0.7; t < 1.35; t += 1.0 / 60) {
            const double without = Rms(heard[0][side], t, t + 1.0 / 60);
            EXPECT_NEAR(Rms(heard[1][side], t, t + 1.0 / 60), without, without * 0.003 + 1)
                << (side ? "right" : "left") << " at " << t << " s";
        }
}

// Music or a background sound named by file and asked for again on every
// frame by a parallel event (with and without a fade) sounds as when it is
// asked for once: each request found its fade-in still at its start and
// began it again, so it was never heard.
TEST_F(SoundTracksE2E, ASoundNamedByFileOnEveryFrameSoundsAsWhenNamedOnce) {
    struct Case {
        const char* what;
        json request;
    };
    const Case cases[] = {
        {"music by file", FileMusic("BGM/a440.wav")},
        {"music by file with a fade", FileMusic("BGM/a440.wav", 0, 30)},
        {"a background sound by file on channel 1", FileBgs("BGS/b440.wav", 1)},
        {"a background sound by file on channel 1 with a fade", FileBgs("BGS/b440.wav", 1, 0, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double levels[2][2] = {};
        for (int every = 0; every < 2; ++every) {
            Game g;
            g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
            g.commands = json::array({SetVar(2000000, 1), c.request, Wait(600)});
            if (every)
                g.commonEvents = json::array({{{"name", "Again"}, {"startKind", 3}, {"commands", {c.request}}}});
            const e2e::CapturedAudio s = Run(g, 90);
            ASSERT_GT(s.left.size(), 44100u * 14 / 10);
            levels[every][0] = Rms(s.left, 0.7, 0.9);
            levels[every][1] = Rms(s.left, 1.2, 1.4);
        }
        for (int w = 0; w < 2; ++w) {
            EXPECT_GT(levels[0][w], 5000) << "window " << w;
            EXPECT_NEAR(levels[1][w], levels[0][w], levels[0][w] * 0.05) << "window " << w;
        }
    }
}

// `again` frame by frame from `first` to before `end` as loud as `once` by
// `level(samples, t0, t1)`, within `relative` of it plus `absolute` (three
// frames apart at most are told, `what` naming what is compared).
template <class Level>
void ExpectFramesAlike(const std::string& what, const std::vector<int16_t>& once, const std::vector<int16_t>& again,
                       int first, int end, double relative, double absolute, Level level) {
    int frames = 0;
    for (int frame = first; frame < end && frames < 3; ++frame) {
        const double t0 = frame / 60.0, t1 = (frame + 1) / 60.0;
        const double want = level(once, t0, t1);
        const double got = level(again, t0, t1);
        if (std::abs(got - want) > want * relative + absolute) {
            ADD_FAILURE() << what << " in frame " << frame << ": " << got << " against " << want;
            ++frames;
        }
    }
}
void ExpectFramesAlike(const std::string& what, const std::vector<int16_t>& once, const std::vector<int16_t>& again,
                       int first, int end) {
    ExpectFramesAlike(what, once, again, first, end, 0.003, 1, e2e::Rms);
}

// The file that plays named again with the volume and pan it has (or fades
// toward) changes nothing heard: asked for on every frame by a parallel
// event, both sides sound frame by frame as when it is asked for once. A
// repeat that found no fade running started one from the pan of an earlier
// play (the pan swung between the centre and its side, frame after frame),
// and its volume dipped by the fade's rounding.
TEST_F(SoundTracksE2E, TheFileThatPlaysNamedAgainAsItPlaysSoundsTheSameOnBothSides) {
    struct Case {
        const char* what;
        bool music;
        int fade, volume, pan;
        bool centredFirst;  // played at pan 0 first, then named at `pan`
    };
    const Case cases[] = {
        {"music, fade 0, pan 255", true, 0, 0, 255, false},
        {"music, fade 10, pan 255", true, 10, 0, 255, false},
        {"music, fade 0, volume 100", true, 0, 100, 0, false},
        {"music, fade 10, volume 100", true, 10, 100, 0, false},
        {"music, fade 0, pan 0 then 255", true, 0, 0, 255, true},
        {"channel 1, fade 0, pan 255", false, 0, 0, 255, false},
        {"channel 1, fade 10, pan 255", false, 10, 0, 255, false},
        {"channel 1, fade 0, volume 100", false, 0, 100, 0, false},
        {"channel 1, fade 10, volume 100", false, 10, 100, 0, false},
        {"channel 1, fade 0, pan 0 then 255", false, 0, 0, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto named = [&](int pan) {
            return c.music ? FileMusic("BGM/a440.wav", c.volume, c.fade, pan)
                           : FileBgs("BGS/b440.wav", 1, c.volume, c.fade, pan);
        };
        const json request = named(c.pan);
        e2e::CapturedAudio heard[2];
        for (int every = 0; every < 2; ++every) {
            Game g;
            g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
            g.commands = c.centredFirst ? json::array({SetVar(2000000, 1), named(0), Wait(5), request, Wait(600)})
                                        : json::array({SetVar(2000000, 1), request, Wait(600)});
            if (every) g.commonEvents = json::array({{{"name", "Again"}, {"startKind", 3}, {"commands", {request}}}});
            heard[every] = Run(g, 90);
            ASSERT_GT(heard[every].left.size(), 44100u * 14 / 10);
        }
        // Played centred first, the runs differ until the file is named at
        // its pan in both (the parallel event names it from the start).
        // (Asked once against asked on every frame.)
        const int first = c.centredFirst ? 12 : 0;
        ExpectFramesAlike("left", heard[0].left, heard[1].left, first, 84);
        ExpectFramesAlike("right", heard[0].right, heard[1].right, first, 84);
        // The pan is heard: all on the right at 255, both sides alike at 0.
        const double left = Rms(heard[1].left, 0.8, 1.3), right = Rms(heard[1].right, 0.8, 1.3);
        EXPECT_GT(right, 5000);
        if (c.pan == 255) EXPECT_LT(left, 10);
        else EXPECT_NEAR(left, right, right * 0.01);
    }
}

// Music loaded from a save glides to its saved pan from the centre, whether
// the game that loads it played music at another pan (a load during play) or
// nothing (a load just after the start): the load leaves no pan of the
// running game behind.
TEST_F(SoundTracksE2E, LoadedMusicGlidesToItsPanAsInAFreshGame) {
    Game saving;
    saving.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
    saving.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000)});
    saving.commands = json::array({SetVar(2000000, 1), Cmd(140, {0, 0, 0, 0, 0, 0, 0, 255}), Wait(5), Save(1),
                                   Cmd(140, {0, 0, 0, 0, 0, 0, 0, -255}), Wait(20), Load(1), Wait(600)});
    const e2e::CapturedAudio live = Run(saving, 90);
    const Game loading = LoadingTheSave(saving);
    ASSERT_FALSE(loading.files.back().second.empty());
    const e2e::CapturedAudio fresh = Run(loading, 60);
    // The frame the loaded music is first heard: after the silence of the
    // load's stop in the live game, from the start in the fresh one.
    auto firstHeard = [](const e2e::CapturedAudio& s, int from) {
        bool silent = from == 0;
        for (int frame = from; (frame + 1) * 735 <= static_cast<int>(s.left.size()); ++frame) {
            const double t0 = frame / 60.0, t1 = (frame + 1) / 60.0;
            if (Rms(s.left, t0, t1) + Rms(s.right, t0, t1) < 1) silent = true;
            else if (silent) return frame;
        }
        return -1;
    };
    // Gliding from the centre to the right, it starts about as loud on both
    // sides and is never louder on the left (from the pan of the music the
    // load stopped, -255, it started on the left). The fade's steps are not
    // compared frame by frame: a fresh run moves its fade in other steps.
    const int starts[2] = {firstHeard(live, 10), firstHeard(fresh, 0)};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run ? "loaded at the start" : "loaded during play");
        const e2e::CapturedAudio& s = run ? fresh : live;
        ASSERT_GE(starts[run], 0);
        for (int k = 0; k < 24; ++k) {
            const double t0 = (starts[run] + k) / 60.0, t1 = t0 + 1 / 60.0;
            const double left = Rms(s.left, t0, t1), right = Rms(s.right, t0, t1);
            EXPECT_LE(left, right * 1.02 + 2) << "frame " << k << " of the loaded music";
            if (k == 0) EXPECT_GE(left, right / 2) << "the first frame of the loaded music";
        }
        EXPECT_LT(Rms(s.left, (starts[run] + 30) / 60.0, (starts[run] + 36) / 60.0), 10) << "at its pan at last";
    }
}

// A pan given with a fade to the sound that plays waits for the next fade (a
// volume write's): saved after that fade, it comes back the same whether the
// game was played with music on or off (with music off the pan was never
// saved, and the sound came back centred).
TEST_F(SoundTracksE2E, APanGivenWithAFadeIsSavedAlikeWithMusicOnOrOff) {
    struct Case {
        const char* what;
        json first, again;
        int volumeVariable;
    };
    const Case cases[] = {
        {"music row", Music(0, 0), Cmd(140, {0, 30, 0, 0, 0, 0, 0, 255}), 95},
        {"background sound row on channel 1", Bgs(0, 0, 1), Bgs(0, 30, 1, 255), 97},
    };
    for (const Case& c : cases) {
        double levels[2][2] = {};
        for (const bool musicOff : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (musicOff ? ", saved with music off" : ", saved with music on"));
            Game saving;
            saving.music = json::array({json::array({"BGM/a440.wav", 100, 100, 0})});
            saving.backgroundSounds = json::array({json::array({"BGS/b440.wav", 100, 100, 0})});
            saving.sounds =
                json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b440.wav", 440, 0.5, 3000)});
            saving.commands = json::array({SetVar(2000000, 1), SetVar(9000099, 1), c.first, Wait(5), c.again, Wait(5),
                                           SetVar(9000000 + c.volumeVariable, 50), Wait(10), Save(1), Wait(600)});
            const std::string ini = musicOff ? "SEandBGM=1\n" : "SEandBGM=3\n";
            saving.files = {{"Game.ini", std::vector<uint8_t>(ini.begin(), ini.end())}};
            Run(saving, 30);
            const Game loading = LoadingTheSave(saving);
            ASSERT_FALSE(loading.files.back().second.empty());
            const e2e::CapturedAudio s = Run(loading, 60);
            ASSERT_GT(s.right.size(), 44100u * 9 / 10);
            levels[musicOff][0] = Rms(s.left, 0.5, 0.9);
            levels[musicOff][1] = Rms(s.right, 0.5, 0.9);
        }
        SCOPED_TRACE(c.what);
        EXPECT_LT(levels[0][0], levels[0][1] / 2) << "saved with music on: the pan to the right";
        EXPECT_NEAR(levels[1][0], levels[0][0], 150) << "left";
        EXPECT_NEAR(levels[1][1], levels[0][1], 150) << "right";
    }
}


// The amplitude of the `hz` part of a channel between two times (a
// Hann-windowed single-bin transform, so a tone an octave away hardly counts).
double ToneLevel(const std::vector<int16_t>& s, double hz, double from, double to) {
    const size_t a = static_cast<size_t>(from * 44100), b = std::min(static_cast<size_t>(to * 44100), s.size());
    if (b <= a + 1) return 0;
    const double n = static_cast<double>(b - a);
    double re = 0, im = 0, weight = 0;
    for (size_t i = a; i < b; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - a) / (n - 1));
        const double phase = 2 * M_PI * hz * static_cast<double>(i) / 44100;
        re += w * s[i] * std::cos(phase);
        im += w * s[i] * std::sin(phase);
        weight += w;
    }
    return 2 * std::hypot(re, im) / weight;
}

// The old and new files of a crossfade, as music and as background sound:
// 440 Hz and 880 Hz, an octave apart.
json CrossfadeTones() {
    return json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGM/b880.wav", 880, 0.5, 3000),
                        Tone("Data/BGS/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/b880.wav", 880, 0.5, 3000)});
}

// The old file's 440 Hz, frame by frame from `first` to before `end`: the same
// whether the new file was named again or not (three frames apart at most
// are told).
void ExpectOldToneAlike(const e2e::CapturedAudio& once, const e2e::CapturedAudio& again, int first, int end) {
    ExpectFramesAlike("440 Hz", once.left, again.left, first, end, 0.01, 40,
                      [](const std::vector<int16_t>& s, double t0, double t1) { return ToneLevel(s, 440, t0, t1); });
}

// A new game (a return to the title, F12) starts its first music from the
// centre as the game's very first start does: a centred music with a fade,
// played where the start map keeps the music, glides in alike on both sides
// (it glided in from the pan of the old game's last music).
TEST_F(SoundTracksE2E, ANewGamesFirstMusicStartsFromTheCentre) {
    for (const bool f12 : {false, true}) {
        SCOPED_TRACE(f12 ? "F12" : "return to the title");
        Game g;
        g.maps = {Game::Map{-2, -1, "", ""}};
        g.sounds = CrossfadeTones();
        g.commands = json::array({SetVar(2000000, 1), FileMusic("BGM/a440.wav", 0, 60, 0), Wait(90),
                                  FileMusic("BGM/b880.wav", 0, 0, -255), Wait(30)});
        if (!f12) g.commands.push_back(Cmd(174, json::array()));
        g.commands.push_back(Wait(900));
        const e2e::CapturedAudio heard = Run(g, 320, "", f12 ? "125 key F12\n" : "");
        ASSERT_GT(heard.left.size(), 44100u * 5);
        // The new game's first frame of the 440 Hz music.
        int start = -1;
        for (int frame = 130; frame < 300 && start < 0; ++frame)
            if (ToneLevel(heard.left, 440, frame / 60.0, (frame + 1) / 60.0) +
                    ToneLevel(heard.right, 440, frame / 60.0, (frame + 1) / 60.0) > 60)
                start = frame;
        ASSERT_GE(start, 0) << "the new game's music was not heard";
        for (int k = 0; k < 40; k += 4) {
            const double t0 = (start + k) / 60.0, t1 = t0 + 1 / 60.0;
            const double left = ToneLevel(heard.left, 440, t0, t1), right = ToneLevel(heard.right, 440, t0, t1);
            EXPECT_NEAR(left, right, std::max(left, right) * 0.05 + 20) << "frame " << k << " of the new game's music";
        }
    }
}

// The music (or a channel's background sound) that fades out under a
// crossfade goes on fading out on its own course when the file that replaces
// it is named again with a new volume while the crossfade runs: only the new
// file's fade starts afresh. (The new fade took the old sound along: it rose
// back to the new file's level and faded out again over the new fade.)
TEST_F(SoundTracksE2E, TheSoundFadingOutKeepsItsCourseWhenTheNewFileIsNamedAgain) {
    struct Case {
        const char* what;
        bool music;
        int again;  // frames after the crossfade's start that the new file is named again
        int fade;   // the fade it is named again with
    };
    const Case cases[] = {
        {"music, again after 50 frames, fade 60", true, 50, 60},
        {"music, again after 20 frames, fade 10", true, 20, 10},
        {"channel 1, again after 50 frames, fade 60", false, 50, 60},
        {"channel 1, again after 20 frames, fade 10", false, 20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto named = [&](const std::string& file, int volume, int fade) {
            return c.music ? FileMusic("BGM/" + file, volume, fade) : FileBgs("BGS/" + file, 1, volume, fade);
        };
        e2e::CapturedAudio heard[2];
        for (int twice = 0; twice < 2; ++twice) {
            Game g;
            g.sounds = CrossfadeTones();
            g.commands = json::array({SetVar(2000000, 1), named("a440.wav", 0, 0), Wait(10), named("b880.wav", 0, 60),
                                      Wait(c.again)});
            if (twice) g.commands.push_back(named("b880.wav", 50, c.fade));
            g.commands.push_back(Wait(600));
            heard[twice] = Run(g, 130);
            ASSERT_GT(heard[twice].left.size(), 44100u * 2);
        }
        // From the crossfade's start to well past its end.
        ExpectOldToneAlike(heard[0], heard[1], 8, 120);
        // The runs are heard: the old file before the crossfade, the new one
        // after it, at half its level where it was named again.
        EXPECT_GT(ToneLevel(heard[0].left, 440, 5 / 60.0, 6 / 60.0), 5000);
        const double full = ToneLevel(heard[0].left, 880, 1.9, 2.0), half = ToneLevel(heard[1].left, 880, 1.9, 2.0);
        EXPECT_GT(full, 5000);
        EXPECT_LT(half, full * 0.8);
    }
}

// A map start that plays the new file of a crossfade cuts the old one at
// once, also where the new file was named again with another volume during
// the crossfade (the old track kept fading on its own course and rose to the
// new file's level instead).
TEST_F(SoundTracksE2E, AMapStartCutsTheSoundFadingOutAlsoWhenTheNewFileWasNamedAgain) {
    for (const bool music : {true, false}) {
        SCOPED_TRACE(music ? "music" : "channel 0");
        auto named = [&](const std::string& file, int volume, int fade) {
            return music ? FileMusic("BGM/" + file, volume, fade) : FileBgs("BGS/" + file, 0, volume, fade);
        };
        e2e::CapturedAudio heard[2];
        for (int twice = 0; twice < 2; ++twice) {
            Game g;
            g.maps.push_back(music ? Game::Map{-3, -1, "BGM/b880.wav", ""} : Game::Map{-1, -3, "", "BGS/b880.wav"});
            g.sounds = CrossfadeTones();
            g.commands = json::array({SetVar(2000000, 1), named("a440.wav", 30, 0), Wait(60), named("b880.wav", 0, 60), Wait(10)});
            if (twice) g.commands.push_back(named("b880.wav", 50, 5));
            g.commands.push_back(Wait(3));
            g.commands.push_back(Transfer(1));
            g.commands.push_back(Wait(600));
            heard[twice] = Run(g, 180);
            ASSERT_GT(heard[twice].left.size(), 44100u * 2);
        }
        // Through the crossfade and the map start.
        ExpectOldToneAlike(heard[0], heard[1], 50, 170);
        // The runs are heard: the old file before the crossfade, the map's
        // file after the map start.
        EXPECT_GT(ToneLevel(heard[0].left, 440, 40 / 60.0, 41 / 60.0), 500);
        EXPECT_GT(ToneLevel(heard[0].left, 880, 2.5, 2.6), 5000);
        EXPECT_GT(ToneLevel(heard[1].left, 880, 2.5, 2.6), 5000);
    }
}

// The file that plays named again at its own volume with only a new pan
// keeps its volume level while the pan moves, with or without a fade (the
// fade of the volume to itself dipped it by a step or two).
TEST_F(SoundTracksE2E, AFileNamedAgainWithOnlyANewPanKeepsItsVolumeLevel) {
    struct Case {
        const char* what;
        bool music;
        int volume, fade;
    };
    const Case cases[] = {
        {"music, 100 %, fade 10", true, 0, 10},
        {"music, 70 %, fade 30", true, 70, 30},
        {"music, 100 %, fade 0", true, 0, 0},
        {"channel 1, 100 %, fade 10", false, 0, 10},
        {"channel 1, 70 %, fade 30", false, 70, 30},
        {"channel 1, 100 %, fade 0", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto named = [&](int fade, int pan) {
            return c.music ? FileMusic("BGM/a440.wav", c.volume, fade, pan) : FileBgs("BGS/a440.wav", 1, c.volume, fade, pan);
        };
        e2e::CapturedAudio heard[2];
        for (int panned = 0; panned < 2; ++panned) {
            Game g;
            g.sounds = json::array({Tone("Data/BGM/a440.wav", 440, 0.5, 3000), Tone("Data/BGS/a440.wav", 440, 0.5, 3000)});
            g.commands = json::array({SetVar(2000000, 1), named(0, 0), Wait(10)});
            if (panned) g.commands.push_back(named(c.fade, 200));
            g.commands.push_back(Wait(600));
            heard[panned] = Run(g, 60);
            ASSERT_GT(heard[panned].left.size(), 44100u * 9 / 10);
        }
        // The side the pan moves toward keeps its full share from the centre
        // on, so it is the volume: frame by frame as loud as the file left
        // centred.
        // (Centred against panned.)
        ExpectFramesAlike("right", heard[0].right, heard[1].right, 8, 54);
        // The pan is heard.
        EXPECT_GT(Rms(heard[1].right, 0.8, 0.9), Rms(heard[1].left, 0.8, 0.9) * 2);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
