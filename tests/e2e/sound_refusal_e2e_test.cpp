// End to end: music files that are read but cannot be played (a compressed
// WAV encoding, MIDI songs the synthesizer cannot play) are reported in the
// error log like any load failure, and the game goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "gamewriter/sound_writer.h"
#include "media/midi_player.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A mono IMA-ADPCM WAV of one 256-byte block (505 samples).
std::vector<uint8_t> AdpcmWav() {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    Put32(b, 4 + 8 + 20 + 8 + 256);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, 20);
    Put16(b, 0x11);
    Put16(b, 1);
    Put32(b, 22050);
    Put32(b, 11100);
    Put16(b, 256);
    Put16(b, 4);
    Put16(b, 2);
    Put16(b, 505);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, 256);
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i * 37));
    return b;
}

// A standard MIDI file: header naming `tracks` tracks with `division`, then
// one track of the given events (end of track added).
std::vector<uint8_t> Midi(int tracks, int division, const std::vector<uint8_t>& events) {
    std::vector<uint8_t> f = gamewriter::EncodeSmf(division, events);
    f[10] = static_cast<uint8_t>(tracks >> 8);
    f[11] = static_cast<uint8_t>(tracks);
    return f;
}

TEST(SoundRefusalE2E, UnplayableMusicIsReportedAndTheGameGoesOn) {
    if (!fs::exists(e2e::PlayerPath())) GTEST_SKIP() << "zelkplayer is not built";
    const bool midi = LoadMidiLibrary() == 0;
    const std::vector<uint8_t> note = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0};
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        bool needsMidi;
    };
    const std::vector<Case> cases = {
        {"BGM/adpcm.wav", AdpcmWav(), false},
        {"BGM/empty.mid", Midi(1, 480, {}), true},                 // a song of no length
        {"BGM/tracks.mid", Midi(4, 480, note), true},              // names tracks that are not there
        {"BGM/smpte.mid", Midi(1, 0xE728, note), true},            // SMPTE time division
    };
    const fs::path root = fs::temp_directory_path() / "zelk-e2e-sound-refusal";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.needsMidi && !midi) continue;
        const fs::path work = root / fs::path(c.file).stem();
        fs::remove_all(work);
        json desc = {
            {"basic", {{"title", "Refusal"}}},
            {"commonEvents", {{{"name", "Music"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", json::array({{{"code", 140}, {"args", {0, 0}}}, {{"code", 180}, {"args", {900}}}})}}}},
            {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType(c.file), e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
        };
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, (work / "game").string(), &error)) << error;
        const fs::path path = work / "game" / "Data" / c.file;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames 90 --error-box confirm '" + (work / "game").string() + "'", work, 30);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        std::ifstream log(work / "game" / "Game_ErrorLog.txt");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(fs::path(c.file).filename().string()), std::string::npos) << text;
    }
    if (!std::getenv("ZELK_KEEP_WORK")) fs::remove_all(root);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
