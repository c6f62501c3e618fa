// The player under an address-space limit (as on a small machine or in a
// container): it plays or refuses with a message, and never dies by a signal.
// The MIDI soundfont is loaded only when a song first plays; one that does not
// fit is said once and the game plays on without MIDI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamewriter/sound_writer.h"
#include "media/midi_player.h"
#include "support/player_run.h"

extern char** environ;

namespace ZELK_TEST_FILE {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_E2E_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_E2E_ASAN 1
#endif


namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct LimitedRun {
    int exitCode = -1;  // -1 when it did not exit
    int signal = 0;     // the signal that ended it, 0 none
    std::string err;
};

constexpr uint64_t kMiB = uint64_t{1} << 20;

class AddressSpaceE2E : public e2e::PlayerTest {
protected:
    void SetUp() override {
#ifdef ZELK_E2E_ASAN
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
        e2e::PlayerTest::SetUp();
    }

    // Plays `game` headless for 30 frames in a child whose address space is
    // capped at `limit` bytes; `soundFont` (when not empty) is the one to use.
    LimitedRun PlayUnderLimit(const fs::path& game, uint64_t limit, const std::string& soundFont = "") {
        const fs::path errPath = work / "limited-stderr.txt";
        const std::string player = e2e::PlayerPath();
        const std::string dump = (work / "limited-state.json").string();
        fs::remove(dump);
        std::vector<std::string> args = {player, "--headless", "--frames", "30", "--dump-state", dump, game.string()};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("ZELK_SOUNDFONT=", 0) != 0) env.emplace_back(*e);
        if (!soundFont.empty()) env.push_back("ZELK_SOUNDFONT=" + soundFont);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_WRONLY);
            if (err < 0 || null < 0) _exit(126);
            dup2(err, 2);
            dup2(null, 1);
            struct rlimit cap {};
            cap.rlim_cur = cap.rlim_max = limit;
            setrlimit(RLIMIT_AS, &cap);
            alarm(60);  // a hang ends by SIGALRM, which fails the test as a signal
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        LimitedRun run;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        std::ifstream in(errPath);
        run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return run;
    }

    json LastDump() { return e2e::ReadJsonFile(work / "limited-state.json"); }

    // A game whose auto-run common event plays music 0 (`music`, written as
    // Data/BGM/<name> when not empty), then sets V1 := 1 and waits.
    fs::path MusicGame(const std::string& musicName, const std::vector<uint8_t>& music) {
        json commands = json::array();
        if (!musicName.empty()) commands.push_back({{"code", 140}, {"args", {0, 0}}});
        commands.push_back({{"code", 121}, {"args", {2000001, 1, 0, 0}}});
        commands.push_back({{"code", 180}, {"args", {600}}});
        json desc = {
            {"basic", {{"title", "Limited"}}},
            {"commonEvents", {{{"name", "Music"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
            {"databases",
             {{"system",
               {{"types", {{{"name", "Maps"}}, e2e::SoundDbType(musicName.empty() ? "" : "BGM/" + musicName),
                           e2e::SoundDbType(""), e2e::SoundDbType("")}}}}}},
        };
        const fs::path game = WriteGame(desc, musicName.empty() ? "plain" : "music");
        if (!musicName.empty()) {
            fs::create_directories(game / "Data" / "BGM");
            std::ofstream(game / "Data" / "BGM" / musicName, std::ios::binary)
                .write(reinterpret_cast<const char*>(music.data()), static_cast<std::streamsize>(music.size()));
        }
        return game;
    }

    static std::vector<uint8_t> OneNoteSong() {
        return gamewriter::EncodeSmf(480, {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0});
    }
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Limits around what a start-up needs: the smaller ones cannot start at all,
// the larger ones play. None may end by a signal.
TEST_F(AddressSpaceE2E, AGameWithoutMidiPlaysOrRefusesButNeverCrashes) {
    const fs::path game = MusicGame("", {});
    for (const uint64_t mib : {100, 110, 150, 200, 250}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const LimitedRun run = PlayUnderLimit(game, mib * kMiB);
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_NE(run.exitCode, -1) << run.err;
        // A refusal says why.
        if (run.exitCode != 0) {
            EXPECT_FALSE(run.err.empty());
        }
        if (run.exitCode == 0) {
            const json d = LastDump();
            ASSERT_TRUE(d.contains("normalVariables")) << run.err;
            EXPECT_EQ(d["normalVariables"][1], 1);
        }
    }
    // With room enough the game plays.
    const LimitedRun roomy = PlayUnderLimit(game, 1024 * kMiB);
    ASSERT_EQ(roomy.exitCode, 0) << roomy.err;
    EXPECT_EQ(LastDump()["normalVariables"][1], 1);
}

// A soundfont larger than the address space left: the song is refused with
// one notice that says why, and the game goes on (its variable is set).
TEST_F(AddressSpaceE2E, ASoundFontThatDoesNotFitIsSaidOnceAndTheGamePlaysOn) {
    const fs::path game = MusicGame("song.mid", OneNoteSong());
    const fs::path font = work / "huge.sf2";
    std::ofstream(font, std::ios::binary) << "RIFF";
    fs::resize_file(font, 2048 * kMiB);
    const LimitedRun run = PlayUnderLimit(game, 1024 * kMiB, font.string());
    EXPECT_EQ(run.signal, 0) << run.err;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Count(run.err, "[MIDI]"), 1) << run.err;
    EXPECT_NE(run.err.find("not enough memory"), std::string::npos) << run.err;
    const json d = LastDump();
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"][1], 1);
}

// The installed soundfont under the same limits as above: it loads where it
// fits and is refused where it does not, but never ends the run by a signal.
TEST_F(AddressSpaceE2E, AMidiGameUnderALimitNeverCrashes) {
    if (LoadMidiLibrary() != 0) GTEST_SKIP() << "no synthesizer or soundfont";
    const fs::path game = MusicGame("song.mid", OneNoteSong());
    for (const uint64_t mib : {150, 200, 250}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const LimitedRun run = PlayUnderLimit(game, mib * kMiB);
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_NE(run.exitCode, -1) << run.err;
        EXPECT_LE(Count(run.err, "[MIDI]"), 1) << run.err;
    }
}

// A save whose XY array (4,000 rows of 10,000 values: a file under 1 MB, a
// body of some 150 MB) does not fit beside the game's own array of the same
// size is refused for memory; once the game deletes its array (as the memory
// box advises), the same read loads.
TEST_F(AddressSpaceE2E, ASaveRefusedForMemoryLoadsOnceTheGameDeletesItsArray) {
    auto C = [](int code, std::vector<int> args, int indent = 0) {
        json c = {{"code", code}, {"args", args}};
        if (indent) c["indent"] = indent;
        return c;
    };
    // Fills XY array `arr` with 4,000 rows of 10,000 ones.
    auto fill = [&](int arr) {
        return std::vector<json>{C(255, {arr, 0, 9999, 0, 1}), C(121, {2000030, 0, 0, 0}), C(179, {4000}),
                                 C(121, {2000030, 1, 0, 0x108}, 1), C(257, {arr, 2000030, 0, 0x2000, 0}, 1),
                                 C(0, {}, 1), C(498, {})};
    };
    auto describe = [&](std::vector<json> commands) {
        json layers = json::array({json::array()});
        for (int y = 0; y < 6; ++y) {
            json row = json::array();
            for (int x = 0; x < 8; ++x) row.push_back(y == 0 || y == 5 || x == 0 || x == 7 ? 1 : 0);
            layers[0].push_back(row);
        }
        commands.insert(commands.begin(), C(121, {2000005, 1, 0, 0}));
        return json{
            {"basic", {{"title", "Arrays"}, {"start", {{"map", 0}, {"x", 2}, {"y", 1}, {"direction", 2}}}}},
            {"tilesets", {{"sets", {{{"name", "Room"}, {"images", {"MapChip/room.png"}}}}}}},
            {"maps", {{{"id", 0}, {"name", "Room"}, {"width", 8}, {"height", 6}, {"layers", layers},
                       {"events", json::array()}}}},
            {"commonEvents", {{{"name", "Main"}, {"startKind", 1}, {"conditionVar", 2000005}, {"comparison", 2},
                               {"conditionValue", 0}, {"commands", commands}}}},
            {"images", {{{"file", "Data/MapChip/room.png"}, {"style", "tiles"}, {"columns", 8}, {"rows", 2},
                         {"colors", {{90, 160, 90}, {150, 110, 70}}}}}},
        };
    };
    // The saving game: V10 := 123, array 7 filled, saved to slot 2.
    std::vector<json> save = {C(121, {2000010, 123, 0, 0})};
    for (json& c : fill(7)) save.push_back(c);
    save.push_back(C(220, {0, 2}));
    const fs::path saver = WriteGame(describe(save), "saver");
    ASSERT_EQ(e2e::RunPlayer("--headless --frames 10 '" + saver.string() + "'", work).exitCode, 0);
    ASSERT_TRUE(fs::exists(saver / "Save" / "SaveData02.sav"));
    ASSERT_LT(fs::file_size(saver / "Save" / "SaveData02.sav"), 2u * kMiB);

    // The reading game fills its array 8, reads V10 of slot 2 into V20,
    // deletes every row of array 8, reads it again into V21, then V22 := 1.
    std::vector<json> read = {C(121, {2000001, 2, 0, 0})};
    for (json& c : fill(8)) read.push_back(c);
    read.push_back(C(221, {2000020, 2000001, 2000010, 0}));
    read.push_back(C(257, {8, 0, 0, 0x1000, 5000}));
    read.push_back(C(221, {2000021, 2000001, 2000010, 0}));
    read.push_back(C(121, {2000022, 1, 0, 0}));
    const fs::path reader = WriteGame(describe(read), "reader");
    fs::create_directories(reader / "Save");
    fs::copy_file(saver / "Save" / "SaveData02.sav", reader / "Save" / "SaveData02.sav",
                  fs::copy_options::overwrite_existing);

    const LimitedRun run = PlayUnderLimit(reader, 400000ull * 1024);
    EXPECT_EQ(run.signal, 0) << run.err;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json d = LastDump();
    ASSERT_TRUE(d.contains("normalVariables")) << run.err;
    EXPECT_EQ(d["normalVariables"][22], 1);
    // With the game's array kept, the read is refused for memory.
    EXPECT_EQ(d["normalVariables"][20], 0);
    bool refused = false;
    for (const auto& line : d.value("errorLog", json::array()))
        if (line.is_string() && line.get<std::string>().find("Not enough memory to load") != std::string::npos) refused = true;
    EXPECT_TRUE(refused) << d.value("errorLog", json::array()).dump();
    // Without it, the same read loads.
    EXPECT_EQ(d["normalVariables"][21], 123);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
