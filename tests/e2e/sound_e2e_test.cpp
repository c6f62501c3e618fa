// End to end: a headless run plays music and a sound effect from the event
// commands and writes the mix with --audio-out; the test reads the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "gamewriter/sound_writer.h"
#include "media/speech.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using e2e::Crossings;
using e2e::MaxStep;
using e2e::Rms;

class SoundE2E : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
        work = fs::temp_directory_path() /
               ("zelk-sound-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(work);
        fs::create_directories(work);
    }
    void TearDown() override {
        if (!std::getenv("ZELK_KEEP_WORK")) fs::remove_all(work);
    }
    fs::path work;
};

// Music at 440 Hz looping every second, stopped with a 30-frame fade, then a
// sound effect panned fully right.
TEST_F(SoundE2E, MusicPitchLoopSeamFadeAndPanAreInTheOutput) {
    json commands = json::array({
        {{"code", 140}, {"args", {0, 0}}},                                   // BGM 0, no fade
        {{"code", 180}, {"args", {60}}},
        {{"code", 140}, {"args", {1 << 24, 30, -1}}},                        // BGM stop (id -1 read), fade 30
        {{"code", 180}, {"args", {45}}},
        {{"code", 140}, {"args", {32, 0, 0, 0, 0, 0, 0, 255}}},              // SE 0, pan 255
        {{"code", 180}, {"args", {600}}},
    });
    json desc = {
        {"basic", {{"title", "Sound"}}},
        {"commonEvents", {{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"sounds", {{{"file", "Data/BGM/a440.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 1000}},
                    {{"file", "Data/SE/beep.wav"}, {"rate", 44100}, {"frequency", 1000}, {"amplitude", 0.5}, {"ms", 400}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType("BGM/a440.wav"), e2e::SoundDbType(""),
                                               e2e::SoundDbType("SE/beep.wav")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const fs::path wav = work / "out.wav";
    const e2e::PlayerRun run =
        e2e::RunPlayer("--headless --frames 150 --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'", work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const e2e::CapturedAudio s = e2e::ReadCapturedAudio(wav);
    ASSERT_GT(s.left.size(), 44100u * 2);  // 150 frames of 1/60 s

    // The tone plays at its own pitch (880 crossings a second) at full volume.
    EXPECT_NEAR(Crossings(s.left, 0.2, 0.7), 440, 6);
    EXPECT_NEAR(Rms(s.left, 0.2, 0.7), 0.5 * 32767 / std::sqrt(2.0), 300);
    // The loop seam at 1 s has no step larger than the tone's own slope.
    const int slope = static_cast<int>(0.5 * 32767 * 2 * M_PI * 440 / 44100) + 40;
    EXPECT_LE(MaxStep(s.left, 0.9, 1.0), slope);
    // The fade ends in silence before the sound effect starts.
    EXPECT_LT(Rms(s.left, 1.58, 1.72), 5);
    EXPECT_GT(Rms(s.left, 1.05, 1.2), 1000);
    // The effect is on the right channel only.
    EXPECT_GT(Rms(s.right, 1.85, 2.0), 5000);
    EXPECT_LT(Rms(s.left, 1.85, 2.0), 5);
}


// Music whose Ogg file tags a loop (LOOPSTART=22050, LOOPLENGTH=44100): a
// 300 Hz intro, a 600 Hz loop body and a 1200 Hz tail after the loop end.
// Once past the intro only the body is heard, pass after pass.
TEST_F(SoundE2E, OggLoopTagsBoundTheLoopOfTheMusic) {
    json desc = {
        {"basic", {{"title", "Loop tags"}}},
        {"commonEvents", {{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", json::array({{{"code", 140}, {"args", {0, 0}}}, {{"code", 180}, {"args", {900}}}})}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType("BGM/tagged.ogg"), e2e::SoundDbType(""),
                                               e2e::SoundDbType("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    std::vector<float> samples;
    for (auto [frames, hz] : {std::pair{22050, 300.0}, {44100, 600.0}, {22050, 1200.0}})
        for (int i = 0; i < frames; ++i)
            samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(samples.size()) / 44100)));
    gamewriter::ToneSpec spec;
    spec.rate = 44100;
    spec.frames = static_cast<int>(samples.size());
    spec.loopStart = 22050;
    spec.loopLength = 44100;
    const std::vector<uint8_t> ogg = gamewriter::EncodeOggVorbis(spec, samples);
    ASSERT_FALSE(ogg.empty());
    fs::create_directories(work / "game" / "Data" / "BGM");
    std::ofstream(work / "game" / "Data" / "BGM" / "tagged.ogg", std::ios::binary)
        .write(reinterpret_cast<const char*>(ogg.data()), static_cast<std::streamsize>(ogg.size()));
    const fs::path wav = work / "out.wav";
    const e2e::PlayerRun run =
        e2e::RunPlayer("--headless --frames 220 --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'", work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const e2e::CapturedAudio s = e2e::ReadCapturedAudio(wav);
    ASSERT_GT(s.left.size(), 44100u * 3);
    EXPECT_NEAR(Crossings(s.left, 0.1, 0.4), 180, 8);  // 300 Hz: 600 crossings a second
    for (double from : {0.6, 1.6, 2.6}) EXPECT_NEAR(Crossings(s.left, from, from + 0.8), 960, 12) << from;  // 600 Hz
}

// A "\se[" code in a message plays its file once, when the typing reaches it;
// a missing file is reported in the error log and the message goes on.
TEST_F(SoundE2E, SoundCodeInAMessagePlaysWhenTheTypingReachesIt) {
    json commands = json::array({
        {{"code", 180}, {"args", {30}}},
        {{"code", 101}, {"args", json::array()}, {"strings", {"Hello there\\se[SE/beep.wav]!\\se[SE/none.wav]"}}},
        {{"code", 180}, {"args", {600}}},
    });
    json desc = {
        {"basic", {{"title", "Sound code"}}},
        {"commonEvents", {{{"name", "Talk"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"sounds", {{{"file", "Data/SE/beep.wav"}, {"rate", 44100}, {"frequency", 1000}, {"amplitude", 0.5}, {"ms", 400}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType(""), e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const fs::path wav = work / "out.wav";
    const e2e::PlayerRun run = e2e::RunPlayer(
        "--headless --frames 120 --error-box confirm --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'",
        work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const e2e::CapturedAudio s = e2e::ReadCapturedAudio(wav);
    ASSERT_GT(s.left.size(), 44100u);
    // Silence before the message opens, the effect once typing has gone past it.
    EXPECT_LT(Rms(s.left, 0.0, 0.45), 5);
    double loudest = 0;
    for (double t = 0.5; t < 1.6; t += 0.1) loudest = std::max(loudest, Rms(s.left, t, t + 0.1));
    EXPECT_GT(loudest, 5000);
    std::ifstream log(work / "game" / "Game_ErrorLog.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SE/none.wav"), std::string::npos) << text;
}


// A map's music or background sound named by file (-3 with the file in the
// map's row) starts with the map.
TEST_F(SoundE2E, MapMusicAndBackgroundSoundByFileNameStartWithTheMap) {
    struct Case {
        int bgm, bgs;
    };
    for (Case c : {Case{-3, -1}, Case{-1, -3}}) {
        json flags = json::array(), tags = json::array();
        for (int i = 0; i < 8; ++i) {
            flags.push_back(0);
            tags.push_back(0);
        }
        json row = json::array();
        for (int y = 0; y < 8; ++y) row.push_back(json::array({0, 0, 0, 0, 0, 0, 0, 0}));
        json mapType = {{"name", "Maps"},
                        {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "BGM"}}, {{"name", "BGS"}},
                                   {{"name", "Loop"}}, {{"name", "Panorama"}}, {{"name", "BGM file"}, {"kind", "string"}},
                                   {{"name", "BGS file"}, {"kind", "string"}}}},
                        {"data", {{{"name", "m"},
                                   {"values", {"MapData/Map000.mps", c.bgm, c.bgs, 0, -1, "BGM/a440.wav", "BGS/wind.wav"}}}}}};
        json desc = {
            {"basic", {{"title", "Map sound"}, {"start", {{"map", 0}, {"x", 2}, {"y", 2}, {"direction", 2}}}}},
            {"tilesets", {{"format", 4}, {"sets", {{{"name", "T"}, {"flags", flags}, {"tags", tags}}}}}},
            {"maps", {{{"id", 0}, {"width", 8}, {"height", 8}, {"layers", json::array({row})}}}},
            {"sounds", {{{"file", "Data/BGM/a440.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 1000}},
                        {{"file", "Data/BGS/wind.wav"}, {"rate", 44100}, {"frequency", 220}, {"amplitude", 0.5}, {"ms", 1000}}}},
            {"databases", {{"system", {{"types", {mapType, e2e::SoundDbType(""), e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
        };
        fs::remove_all(work / "game");
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
        const fs::path wav = work / "out.wav";
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames 60 --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'", work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const e2e::CapturedAudio out = e2e::ReadCapturedAudio(wav);
        ASSERT_GT(out.left.size(), 44100u / 2);
        // After the 5-frame fade-in the tone plays at its own pitch.
        EXPECT_GT(Rms(out.left, 0.3, 0.8), 5000) << c.bgm << " " << c.bgs;
        EXPECT_NEAR(Crossings(out.left, 0.3, 0.8), c.bgm == -3 ? 440 : 220, 6) << c.bgm << " " << c.bgs;
    }
}

// A save holds the music and background sound playing: music stopped after
// the save starts again when the save is loaded, and the background sound's
// channel is playing its file again.
TEST_F(SoundE2E, ALoadedSaveStartsItsMusicAgain) {
    auto cmd = [](int code, json args) { return json{{"code", code}, {"args", args}}; };
    json saver = json::array({
        cmd(140, {0, 0}),                          // BGM 0
        cmd(140, {16, 0, 0}),                      // BGS 0 on channel 0
        cmd(180, {30}),
        cmd(121, {2000000, 1, 0, 0}),              // the save holds V0 = 1 and V1 = 0
        cmd(220, {0, 1}),
        cmd(121, {2000001, 1, 0, 0}),
    });
    json loader = json::array({
        cmd(140, {1 << 24, 0, -1}),                // BGM stop at once
        cmd(140, {(1 << 24) | 16, 0, -1}),         // BGS stop at once
        cmd(180, {30}),
        cmd(220, {1, 1}),
    });
    auto event = [](const char* name, int var, const json& commands) {
        return json{{"name", name}, {"startKind", 1}, {"conditionVar", var}, {"conditionValue", var == 2000000 ? 0 : 1},
                    {"commands", commands}};
    };
    json desc = {
        {"basic", {{"title", "Sound save"}}},
        {"commonEvents", {event("Save", 2000000, saver), event("Load", 2000001, loader)}},
        {"sounds", {{{"file", "Data/BGM/a440.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 1000}},
                    {{"file", "Data/BGS/hum.wav"}, {"rate", 44100}, {"frequency", 110}, {"amplitude", 0.05}, {"ms", 1000}}}},
    };
    // Types up to 15, type 14 sizing ten normal variables.
    json types = json::array({{{"name", "Maps"}}, e2e::SoundDbType("BGM/a440.wav"), e2e::SoundDbType("BGS/hum.wav"),
                              e2e::SoundDbType("")});
    for (int t = 4; t < 16; ++t) types.push_back({{"name", "T" + std::to_string(t)}});
    types[14]["data"] = json::array();
    for (int i = 0; i < 10; ++i) types[14]["data"].push_back(json::object());
    desc["databases"]["system"] = {{"types", types}};
    desc["databases"]["user"] = {{"types", json::array({{{"name", "U"}}})}};
    desc["databases"]["variable"] = {{"types", json::array({{{"name", "V"}}})}};
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const fs::path wav = work / "out.wav", dump = work / "dump.json";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 150 --error-box confirm --audio-out '" + wav.string() +
                                                  "' --dump-state '" + dump.string() + "' '" +
                                                  (work / "game").string() + "'",
                                              work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const json d = e2e::ReadJsonFile(dump);
    ASSERT_TRUE(d.contains("systemStrings"));
    ASSERT_GE(d["normalVariables"].size(), 2u);
    EXPECT_EQ(d["normalVariables"][1], 0);  // the load happened
    EXPECT_EQ(d["systemStrings"].value("33", ""), "BGM/a440.wav");
    EXPECT_EQ(d["systemStrings"].value("34", ""), "BGS/hum.wav");
    const e2e::CapturedAudio s = e2e::ReadCapturedAudio(wav);
    ASSERT_GT(s.left.size(), 44100u * 2);
    EXPECT_GT(Rms(s.left, 0.1, 0.45), 5000);  // before the save
    EXPECT_LT(Rms(s.left, 0.65, 0.95), 5);    // stopped, not yet loaded
    // After the load's rebuild fades it in over 20 frames, the music plays at
    // its own pitch again.
    EXPECT_GT(Rms(s.left, 1.6, 2.3), 5000);
    EXPECT_NEAR(Crossings(s.left, 1.6, 2.1), 440, 10);
}

}  // namespace

// Speech is synthesised beside the main thread, and a headless run waits for
// it at the next frame: two runs give the same audio, byte for byte.
TEST_F(SoundE2E, SpeechIsTheSameInTwoHeadlessRuns) {
    const std::string text = "<<MS_VOICE_PLAY/SPEED=2>>The quick brown fox jumps over the lazy dog, and "
                             "the slow grey cat watches it from the garden wall.";
    json commands = json::array({
        {{"code", 180}, {"args", {5}}},
        {{"code", 122}, {"args", {3000001, 5 << 8}}, {"strings", {text}}},
        {{"code", 180}, {"args", {600}}},
    });
    json desc = {
        {"basic", {{"title", "Speech"}}},
        {"commonEvents", {{{"name", "Speak"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType(""), e2e::SoundDbType(""),
                                               e2e::SoundDbType("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    std::vector<std::string> outputs;
    for (int run = 0; run < 2; ++run) {
        const fs::path wav = work / ("out" + std::to_string(run) + ".wav");
        const e2e::PlayerRun r = e2e::RunPlayer(
            "--headless --frames 90 --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'", work);
        ASSERT_EQ(r.exitCode, 0) << r.stderrText;
        std::ifstream in(wav, std::ios::binary);
        outputs.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    const bool synthesiser = EnsureSpeechVoice();
    ReleaseSpeech();
    if (!synthesiser) GTEST_SKIP() << "no speech synthesiser";
    const e2e::CapturedAudio s = e2e::ReadCapturedAudio(work / "out0.wav");
    ASSERT_GT(s.left.size(), 44100u);
    EXPECT_GT(Rms(s.left, 0.1, 1.4), 100) << "the text is spoken";
    // Silent until the request, speaking from the frame after it.
    EXPECT_LT(Rms(s.left, 0.0, 0.08), 5);
    EXPECT_EQ(outputs[0].size(), outputs[1].size());
    EXPECT_TRUE(outputs[0] == outputs[1]) << "the two runs differ";
}

// The sound command's forms, one after another in one run: a background sound
// by file name on channel 3 panned left and its stop by a channel; a sound
// effect by file name on channel 2 and its stop; music kept by an id of -2 and
// by releasing what does not play; "INITIALIZE" stopping everything at once.
TEST_F(SoundE2E, SoundCommandFormsPlayAndStopWhatTheyName) {
    auto cmd = [](int code, json args, json strings = json::array()) {
        return json{{"code", code}, {"args", args}, {"strings", strings}};
    };
    const int bgs = 1 << 4, se = 2 << 4, byFile = 2 << 24, byNone = 3 << 24, byRead = 1 << 24;
    json commands = json::array({
        cmd(140, {bgs | byFile, 0, 0, 0, 0, 0, 0, -255, 3}, {"BGS/b330.wav"}),  // 0.0 s BGS by file, ch 3, left
        cmd(180, {30}),
        cmd(140, {bgs | byNone, 0, 0, 0, 0, 0, 0, 0, 3}),                   // 0.5 s stop channel 3 at once
        cmd(180, {30}),
        cmd(140, {se | byFile, 0, 0, 0, 0, 0, 2}, {"SE/s1000.wav"}),         // 1.0 s SE by file on channel 2
        cmd(180, {15}),
        cmd(140, {se | byNone, 0, 0, 0, 0, 0, 2}),                           // 1.25 s stop channel 2
        cmd(180, {30}),
        cmd(140, {0, 0}),                                                    // 1.75 s BGM 0
        cmd(180, {15}),
        cmd(140, {byRead, 0, -2}),                                           // 2.0 s id -2: nothing
        cmd(180, {15}),
        cmd(140, {3, 0}),                                                    // 2.25 s release what does not play
        cmd(180, {15}),
        cmd(140, {byFile, 0, 0, 0, 0, 0, 0, 0}, {"INITIALIZE"}),             // 2.5 s everything stops
        cmd(180, {600}),
    });
    json desc = {
        {"basic", {{"title", "Sound command"}}},
        {"commonEvents", {{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"sounds", {{{"file", "Data/BGM/a440.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.5}, {"ms", 1000}},
                    {{"file", "Data/BGS/b330.wav"}, {"rate", 44100}, {"frequency", 330}, {"amplitude", 0.5}, {"ms", 1000}},
                    {{"file", "Data/SE/s1000.wav"}, {"rate", 44100}, {"frequency", 1000}, {"amplitude", 0.5}, {"ms", 2000}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType("BGM/a440.wav"), e2e::SoundDbType(""),
                                               e2e::SoundDbType("")}}}}}},
    };
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
    const fs::path wav = work / "out.wav";
    const e2e::PlayerRun run =
        e2e::RunPlayer("--headless --frames 190 --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'", work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const e2e::CapturedAudio s = e2e::ReadCapturedAudio(wav);
    ASSERT_GT(s.left.size(), 44100u * 3);
    struct Window {
        double from, to;
        bool left, right;
        int frequency;  // of the left side, 0: not checked
        const char* what;
    };
    const Window windows[] = {
        {0.1, 0.45, true, false, 330, "BGS by file on channel 3, left only"},
        {0.6, 0.95, false, false, 0, "channel 3 stopped"},
        {1.05, 1.2, true, true, 1000, "SE by file on channel 2"},
        {1.35, 1.7, false, false, 0, "channel 2 stopped"},
        {1.85, 1.98, true, true, 440, "BGM 0"},
        {2.1, 2.23, true, true, 440, "id -2 keeps the music"},
        {2.35, 2.48, true, true, 440, "releasing what does not play keeps the music"},
        {2.6, 3.0, false, false, 0, "INITIALIZE stopped it"},
    };
    for (const Window& w : windows) {
        EXPECT_EQ(Rms(s.left, w.from, w.to) > 1000, w.left) << w.what << ": " << Rms(s.left, w.from, w.to);
        EXPECT_EQ(Rms(s.right, w.from, w.to) > 1000, w.right) << w.what << ": " << Rms(s.right, w.from, w.to);
        if (w.frequency) {
            EXPECT_NEAR(Crossings(s.left, w.from, w.to) / (w.to - w.from) / 2, w.frequency, 20) << w.what;
        }
    }
}

// After a return to the start phase (F12, or the return-to-title command) the
// game's first requests play again, also when they name the music and the
// background sound that were playing before.
TEST_F(SoundE2E, MusicAndBackgroundSoundPlayAgainAfterAReturnToTheStart) {
    struct Case {
        const char* what;
        const char* input;  // "" for none
        bool toTitleCommand;
    };
    const Case cases[] = {{"F12", "zelk-input 1\n60 key F12\n", false}, {"return-to-title command", "", true}};
    for (const Case& c : cases) {
        json commands = json::array({
            {{"code", 140}, {"args", {0, 0}}},       // BGM 0
            {{"code", 140}, {"args", {16, 0, 0}}},   // BGS 0 on channel 0
            {{"code", 180}, {"args", {c.toTitleCommand ? 60 : 6000}}},
        });
        if (c.toTitleCommand) commands.push_back({{"code", 174}, {"args", json::array({0})}});
        json desc = {
            {"basic", {{"title", "Restart"}}},
            {"commonEvents", {{{"name", "Play"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
            {"sounds", {{{"file", "Data/BGM/a440.wav"}, {"rate", 44100}, {"frequency", 440}, {"amplitude", 0.3}, {"ms", 1000}},
                        {{"file", "Data/BGS/b220.wav"}, {"rate", 44100}, {"frequency", 220}, {"amplitude", 0.2}, {"ms", 1000}}}},
            {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType("BGM/a440.wav"),
                                                   e2e::SoundDbType("BGS/b220.wav"), e2e::SoundDbType("")}}}}}},
        };
        fs::remove_all(work / "game");
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
        std::string input;
        if (*c.input) {
            std::ofstream(work / "in.txt") << c.input;
            input = " --input '" + (work / "in.txt").string() + "'";
        }
        const fs::path wav = work / "out.wav";
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames 120" + input + " --audio-out '" + wav.string() + "' '" + (work / "game").string() + "'",
            work);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const e2e::CapturedAudio s = e2e::ReadCapturedAudio(wav);
        ASSERT_GT(s.left.size(), 44100u * 19 / 10);
        // Music and background sound together before and after the return.
        const double before = Rms(s.left, 0.3, 0.9), after = Rms(s.left, 1.3, 1.9);
        const double both = std::sqrt(0.3 * 0.3 + 0.2 * 0.2) * 32767 / std::sqrt(2.0);
        EXPECT_NEAR(before, both, both * 0.05) << c.what;
        EXPECT_NEAR(after, both, both * 0.05) << c.what;
    }
}

}  // namespace ZELK_TEST_FILE
