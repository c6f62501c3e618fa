// What a run tells the one who started it (a CI job, a script): the exit
// status after errors, the state dump's error list, the end of a headless run
// on SIGTERM or SIGINT, and the one line of a bad input script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"
#include "support/xvfb_session.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

class RunStatusE2E : public e2e::PlayerTest {
protected:
    // Plays the copied sample for 120 frames with `options`; the dump lands in work/state.json.
    e2e::PlayerRun Play(const std::string& options) {
        fs::remove(work / "state.json");
        return e2e::RunPlayer("--headless --frames 120 " + options + " --dump-state '" +
                                  (work / "state.json").string() + "' '" + (work / "game").string() + "'",
                              work);
    }
    std::string ErrorLogText() {
        const nlohmann::json d = e2e::ReadJsonFile(work / "state.json");
        if (!d.is_object() || !d.contains("errorLog")) return "<no dump>";
        std::string all;
        for (const auto& line : d["errorLog"]) all += line.get<std::string>() + "\n";
        return all;
    }
};

TEST_F(RunStatusE2E, ExitStatusTellsWhetherTheRunEndedOnOrReportedAnError) {
    CopySample();
    if (IsSkipped()) return;
    struct Case {
        bool pictureMissing;
        std::string options;
        int status;
    };
    const Case cases[] = {
        {false, "", 0},
        {false, "--fail-on-error", 0},
        {true, "", 0},                                  // the box is confirmed and the game goes on
        {true, "--error-box end", 2},                   // the box ended the run
        {true, "--fail-on-error", 2},                   // confirmed, but errors fail the run
        {true, "--error-box end --fail-on-error", 2},
    };
    for (const Case& c : cases) {
        if (c.pictureMissing) fs::remove(work / "game" / "Data" / "Picture" / "block.png");
        const e2e::PlayerRun run = Play(c.options);
        EXPECT_EQ(run.exitCode, c.status) << c.pictureMissing << " " << c.options << "\n" << run.stderrText;
        if (c.pictureMissing) {
            EXPECT_NE(ErrorLogText().find("block.png"), std::string::npos) << c.options << ErrorLogText();
        } else {
            EXPECT_EQ(ErrorLogText(), "") << c.options;
        }
        if (c.status == 2) {
            EXPECT_NE(run.stderrText.find("zelkplayer: the run "), std::string::npos);
        }
        // The box that ended the run is named in the last line.
        if (c.options.find("--error-box end") != std::string::npos) {
            const size_t at = run.stderrText.find("zelkplayer: the run ended on an error: ");
            ASSERT_NE(at, std::string::npos) << run.stderrText;
            const std::string line = run.stderrText.substr(at, run.stderrText.find('\n', at) - at);
            EXPECT_NE(line.find("block.png"), std::string::npos) << line;
        }
    }
}

TEST_F(RunStatusE2E, ErrorsReachTheDumpWhenTheLogFileCannotBeWritten) {
    CopySample();
    if (IsSkipped()) return;
    fs::remove(work / "game" / "Data" / "Picture" / "block.png");
    // Folders in the places of the log and the settings: neither can be written
    // (as in a read-only game folder, also for a user who may write anywhere).
    // (A sample played before, as by play-sample.sh, leaves files there.)
    for (const char* name : {"Game_ErrorLog.txt", "Game.ini"}) {
        fs::remove(work / "game" / name);
        fs::create_directories(work / "game" / name);
    }
    const e2e::PlayerRun run = Play("--error-box end");
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    EXPECT_NE(ErrorLogText().find("block.png"), std::string::npos) << ErrorLogText();
    // The settings are the player's, not the game's: they are no error of the run.
    EXPECT_EQ(ErrorLogText().find("Game.ini"), std::string::npos) << ErrorLogText();
}

// An asked-for output that cannot be written fails the run and says why.
TEST_F(RunStatusE2E, AnOutputFileThatCannotBeWrittenNamesTheReason) {
    CopySample();
    if (IsSkipped()) return;
    // A folder where the dump should go.
    const std::string dump = (work / "state-folder.json").string();
    fs::create_directories(dump);
    const e2e::PlayerRun run =
        e2e::RunPlayer("--headless --frames 5 --dump-state '" + dump + "' '" + (work / "game").string() + "'", work);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_NE(run.stderrText.find("could not write the state dump " + dump + ": Is a directory"),
              std::string::npos)
        << run.stderrText;
}

// Each asked-for output on a disk that takes nothing (a link to /dev/full)
// fails the run with the system's reason; the link and the device stay as
// they were (a device is written, never replaced by a file). The sound
// capture's file that cannot be opened at all ends the start at once.
TEST_F(RunStatusE2E, AnOutputTheDiskCannotTakeFailsTheRun) {
    CopySample();
    if (IsSkipped()) return;
    struct Case {
        std::string option, name, what;
    };
    // The capture's header is written at the start, so the capture stops it.
    const Case cases[] = {{"--audio-out", "full.wav", "cannot write the audio output"},
                          {"--screenshot", "full.png", "could not write the screenshot"},
                          {"--dump-state", "full.json", "could not write the state dump"},
                          {"--dump-debug", "full.txt", "could not write the debug dump"}};
    for (const Case& c : cases) {
        const fs::path link = work / c.name;
        fs::create_symlink("/dev/full", link);
        const e2e::PlayerRun run = e2e::RunPlayer(
            "--headless --frames 30 " + c.option + " '" + link.string() + "' '" + (work / "game").string() + "'", work);
        EXPECT_EQ(run.exitCode, 1) << c.option << "\n" << run.stderrText;
        EXPECT_NE(run.stderrText.find(c.what + " " + link.string() + ": No space left on device"),
                  std::string::npos)
            << c.option << "\n" << run.stderrText;
        EXPECT_TRUE(fs::is_symlink(link)) << c.option << ": the link was replaced";
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    const fs::path folder = work / "folder.wav";
    fs::create_directories(folder);
    const e2e::PlayerRun run = e2e::RunPlayer(
        "--headless --frames 30 --audio-out '" + folder.string() + "' '" + (work / "game").string() + "'", work);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_NE(run.stderrText.find("cannot write the audio output " + folder.string() + ": Is a directory"),
              std::string::npos)
        << run.stderrText;
}

// A dump named by a pipe (`--dump-state /dev/stdout | jq`, a FIFO) goes into
// the pipe; it used to be replaced by a regular file of that name.
TEST_F(RunStatusE2E, ADumpGoesIntoAPipe) {
    CopySample();
    if (IsSkipped()) return;
    const fs::path fifo = work / "dump.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string text;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool writerSeen = false;
        while (std::chrono::steady_clock::now() < deadline) {
            char buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                writerSeen = true;
                text.append(buf, static_cast<size_t>(n));
            } else if (n == 0 && writerSeen) {
                break;  // the writer closed the pipe
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        close(fd);
    });
    const e2e::PlayerRun run = e2e::RunPlayer(
        "--headless --frames 30 --dump-state '" + fifo.string() + "' '" + (work / "game").string() + "'", work);
    reader.join();
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const nlohmann::json d = nlohmann::json::parse(text, nullptr, false);
    EXPECT_TRUE(d.is_object() && d.contains("mapId")) << text.substr(0, 200);
    struct stat st {};
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}

// The player's exit status and stderr when run by `sh -c` with `shellTail`
// after its arguments (a redirection, a pipe); the player's status, not the pipe's.
static e2e::PlayerRun RunInShell(const std::string& args, const std::string& shellTail, const fs::path& work) {
    const fs::path script = work / "run.sh", err = work / "stderr.txt";
    std::ofstream(script) << "'" << e2e::PlayerPath() << "' " << args << " 2>'" << err.string() << "' " << shellTail
                          << "\nexit ${PIPESTATUS[0]}\n";
    const std::string cmd = "cd '" + work.string() + "' && timeout -k 5 60 bash '" + script.string() + "'";
    const int status = std::system(cmd.c_str());
    e2e::PlayerRun run;
    std::ifstream in(err);
    run.stderrText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// An output named by a link is written into what the link names and the link
// stays: a link to stdout sent to a file (`--dump-state /dev/stdout > out.json`,
// here a link of the test's own to /proc/self/fd/1, so that the real /dev/stdout
// is never at stake) and a link to a regular file. Before, the link was
// replaced by a regular file holding the dump. New files take the umask.
TEST_F(RunStatusE2E, AnOutputNamedByALinkIsWrittenThroughIt) {
    CopySample();
    if (IsSkipped()) return;
    const std::string game = " '" + (work / "game").string() + "'";
    const fs::path toStdout = work / "mystdout";
    fs::create_symlink("/proc/self/fd/1", toStdout);
    e2e::PlayerRun run = RunInShell("--headless --frames 30 --dump-state '" + toStdout.string() + "'" + game,
                                    "> '" + (work / "out.json").string() + "'", work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    nlohmann::json d = e2e::ReadJsonFile(work / "out.json");
    EXPECT_TRUE(d.is_object() && d.contains("mapId")) << "the redirected stdout holds no dump";
    EXPECT_TRUE(fs::is_symlink(toStdout)) << "the link to stdout was replaced";

    const fs::path target = work / "kept.json", link = work / "results.json";
    std::ofstream(target) << "an older dump, longer than nothing";
    fs::create_symlink(target, link);
    run = RunInShell("--headless --frames 30 --dump-state '" + link.string() + "'" + game, "", work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
    d = e2e::ReadJsonFile(target);
    EXPECT_TRUE(d.is_object() && d.contains("mapId")) << "the link's target holds no dump";

    // 0666 less the umask, as any program's new file (they were always 0644).
    for (const auto& [mask, mode] : {std::pair{"027", 0640}, std::pair{"002", 0664}}) {
        const fs::path out = work / (std::string("mask") + mask + ".json");
        const fs::path script = work / "umask.sh";
        std::ofstream(script) << "umask " << mask << "\n'" << e2e::PlayerPath()
                              << "' --headless --frames 5 --dump-state '" << out.string() << "'" << game
                              << " 2>/dev/null >/dev/null\n";
        ASSERT_EQ(std::system(("bash '" + script.string() + "'").c_str()), 0);
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0) << mask;
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << "umask " << mask;
    }
}

// A sound capture the disk cannot hold (the file size limit of the run stands
// in for a full disk: writes past it fail, as on a full file system) fails
// the run with the reason and leaves what the name held before: nothing for
// a new name, the old capture for an old one, and no temporary file. It
// fails when the header cannot be written (a limit of 0) or later, as the
// capture grows past 64 KB. Before, the capture was written into the name
// itself: an empty or cut-off file stood there after the failure, and the
// old capture was lost.
TEST_F(RunStatusE2E, ACaptureTheDiskCannotHoldLeavesWhatWasThere) {
    CopySample();
    if (IsSkipped()) return;
    struct Case {
        const char* name;
        int limitKb;
        const char* before;  // the file's text before the run, nullptr: none
        const char* said;
    };
    const Case cases[] = {
        {"header.wav", 0, nullptr, "cannot write the audio output"},
        {"grown.wav", 64, nullptr, "could not write the audio output"},
        {"old.wav", 64, "the old capture", "could not write the audio output"},
    };
    for (const Case& c : cases) {
        const fs::path wav = work / "out" / c.name, err = work / "stderr.txt", script = work / "limited.sh";
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        if (c.before) std::ofstream(wav) << c.before;
        // Writes past the limit fail (EFBIG) instead of ending the process.
        std::ofstream(script) << "(trap '' XFSZ; ulimit -f " << c.limitKb << "; exec '" << e2e::PlayerPath()
                              << "' --headless --frames 60 --audio-out '" << wav.string() << "' '"
                              << (work / "game").string() << "') 2>&1 | cat > '" << err.string()
                              << "'\nexit ${PIPESTATUS[0]}\n";
        const int status = std::system(("timeout -k 5 60 bash '" + script.string() + "'").c_str());
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": " << status << "\n" << text;
        EXPECT_NE(text.find(std::string(c.said) + " " + wav.string() + ": File too large"), std::string::npos)
            << c.name << "\n" << text;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(work / "out")) left.push_back(e.path().filename().string());
        if (c.before) {
            ASSERT_EQ(left, std::vector<std::string>{c.name}) << c.name;
            std::ifstream old(wav);
            const std::string kept((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(kept == c.before) << c.name << ": the old capture was replaced (" << kept.size() << " bytes)";
        } else {
            EXPECT_TRUE(left.empty()) << c.name << ": " << left.size() << " files left, " << (left.empty() ? "" : left[0]);
        }
    }
}

// A pipe whose reader has gone fails the write, with the file and the reason
// and exit 1, and the rest of the end of the run still happens (the WAV
// header is finished). Before, the run was killed by SIGPIPE (status 141).
TEST_F(RunStatusE2E, APipeClosedEarlyFailsTheWriteNotTheRun) {
    CopySample();
    if (IsSkipped()) return;
    const fs::path toStdout = work / "mystdout", wav = work / "a.wav";
    fs::create_symlink("/proc/self/fd/1", toStdout);
    const e2e::PlayerRun run =
        RunInShell("--headless --frames 60 --audio-out '" + wav.string() + "' --dump-state '" + toStdout.string() +
                       "' '" + (work / "game").string() + "'",
                   "| true", work);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_NE(run.stderrText.find("could not write the state dump " + toStdout.string() + ": Broken pipe"),
              std::string::npos)
        << run.stderrText;
    std::ifstream in(wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u);
    uint32_t dataSize = 0;
    std::memcpy(&dataSize, bytes.data() + 40, 4);
    EXPECT_EQ(dataSize, bytes.size() - 44) << "the WAV header was not finished";
}

// A read-only game folder: the save names the Save folder that could not be
// made and the system's reason (it said "No such file or directory" for the
// file), a text file the game writes names the file (or the folder that could
// not be made) and the reason, and a PrintScreen screenshot names its file
// with the folder and the reason, on stderr and in the window, whose notice
// waits for a key as after a screenshot. Run as nobody when the test runs as
// root (root writes anywhere).
TEST_F(RunStatusE2E, WritesIntoAReadOnlyGameFolderNameTheFolderAndTheReason) {
    nlohmann::json description = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
    ASSERT_TRUE(description.is_object());
    description["maps"][0]["events"].erase(1);  // the Loader: no load of the save afterwards
    // The intro first writes S0's text into player.txt and into notes/player.txt.
    nlohmann::json& intro = description["commonEvents"][0]["commands"];
    for (const char* file : {"notes/player.txt", "player.txt"}) {
        const nlohmann::json write = {{"code", 122}, {"args", {3000000, 6 << 8}}, {"strings", {file}}};
        intro.insert(intro.begin(), write);
    }
    const fs::path game = WriteGame(description);
    const bool root = geteuid() == 0;
    if (root && std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    const fs::path out = work / "out";
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // A checkout or temporary folder inside a folder only root may enter (such
    // as /root) keeps the player or its output folder out of nobody's reach.
    if (root && std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"test -x '" +
                             e2e::PlayerPath() + "' && test -w '" + out.string() + "'\"").c_str()) != 0)
        GTEST_SKIP() << "nobody cannot run the player or write its output where this test runs";
    fs::permissions(game, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // Plays with the input script; returns stderr.
    auto play = [&](const std::string& input, int frames, const std::string& more) {
        std::ofstream(out / "input.txt", std::ios::trunc) << "zelk-input 1\n" << input;
        const std::string cmd = "timeout -k 5 60 " + as + "'" + e2e::PlayerPath() + "' --headless --frames " +
                                std::to_string(frames) + " --input '" + (out / "input.txt").string() + "' " + more +
                                " '" + game.string() + "' 2>'" + (work / "stderr.txt").string() + "' >/dev/null";
        std::system(cmd.c_str());
        std::ifstream errIn(work / "stderr.txt");
        return std::string((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
    };
    // Esc ends the screenshot's notice; Down and Z choose, and the game saves.
    const std::string err =
        play("10 key PrintScreen\n15 key Esc\n20 key Down\n30 key Z\n", 90,
             "--dump-state '" + (out / "state.json").string() + "'");
    // The run ends while the notice of a second screenshot waits: the end-of-run picture shows it.
    play("10 key PrintScreen\n", 20, "--screenshot '" + (out / "notice.png").string() + "'");
    fs::permissions(game, fs::perms::owner_write, fs::perm_options::add);
    const nlohmann::json d = e2e::ReadJsonFile(out / "state.json");
    ASSERT_TRUE(d.is_object() && d.contains("errorLog")) << err;
    const std::string log = d["errorLog"].dump();
    EXPECT_NE(log.find("Save: Permission denied"), std::string::npos) << log;
    EXPECT_NE(log.find("\"player.txt: Permission denied\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"notes: Permission denied\""), std::string::npos) << log;
    EXPECT_NE(err.find("the screenshot " + fs::canonical(game).string() + "/ScreenShot_"), std::string::npos) << err;
    EXPECT_NE(err.find(".png could not be written: Permission denied"), std::string::npos) << err;
    EXPECT_EQ(d["normalVariables"][1], 2) << "the key that ended the notice reached the game";
    // The notice: a green band across the middle of the screen (black there
    // under it), its lines in white.
    std::vector<uint8_t> bytes;
    kitgfx::DecodedImage shot;
    ASSERT_TRUE(kitgfx::ReadWholeFile((out / "notice.png").string(), &bytes));
    ASSERT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot));
    ASSERT_EQ(shot.width, 640);
    auto channel = [&](int x, int y, int shift) {
        return static_cast<int>((shot.pixels[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] >> shift) & 0xFF);
    };
    EXPECT_NEAR(channel(620, 240, 8), 90 * 180 / 255, 3);
    EXPECT_LE(channel(620, 240, 16), 3);
    int white = 0;
    for (int y = 220; y < 288; ++y)
        for (int x = 100; x < 540; ++x) white += channel(x, y, 16) > 200 && channel(x, y, 8) > 200;
    EXPECT_GT(white, 0) << "no text in the notice";
}

// A damaged archive in place of Data/ is refused in English lines, and a box
// without a caption prints no empty brackets.
TEST_F(RunStatusE2E, ADamagedArchiveIsRefusedInPlainEnglish) {
    const fs::path game = work / "badzelk";
    fs::create_directories(game);
    {
        std::ofstream out(game / "Data.zelk", std::ios::binary);
        uint32_t x = 12345;
        for (int i = 0; i < 5000; ++i) {
            x = x * 1103515245u + 12345u;
            out.put(static_cast<char>(x >> 24));
        }
    }
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 5 '" + game.string() + "'", work);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_NE(run.stderrText.find("Data.zelk"), std::string::npos) << run.stderrText;
    EXPECT_EQ(run.stderrText.find("[]"), std::string::npos) << run.stderrText;
    for (const char c : run.stderrText) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << run.stderrText;
}

// A game folder that cannot take Game.ini (read-only, as a CI checkout may be)
// plays a clean game to a clean end under --fail-on-error; the settings file
// is reported once, with its path and the system's reason.
TEST_F(RunStatusE2E, ASettingsFileThatCannotBeWrittenIsNoErrorOfTheGame) {
    CopySample();
    if (IsSkipped()) return;
    fs::remove(work / "game" / "Game.ini");
    fs::create_directories(work / "game" / "Game.ini");
    const e2e::PlayerRun run = Play("--fail-on-error");
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(ErrorLogText(), "");
    const std::string path = (fs::canonical(work / "game") / "Game.ini").string() + ": Is a directory";
    const size_t at = run.stderrText.find(path);
    EXPECT_NE(at, std::string::npos) << run.stderrText;
    EXPECT_EQ(run.stderrText.find(path, at + 1), std::string::npos) << "reported twice:\n" << run.stderrText;
    // One line, with the prefix every other message of the player has.
    ASSERT_NE(at, std::string::npos);
    const size_t lineStart = run.stderrText.rfind('\n', at);
    const std::string line = run.stderrText.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                                   at - (lineStart == std::string::npos ? 0 : lineStart + 1));
    EXPECT_EQ(line.rfind("zelkplayer: [Writing Error] Could not write Game.ini. Check the access permissions. ", 0), 0u)
        << run.stderrText;
}

// A save that cannot be written is reported once, as one error with the file
// and the reason: the system's (a file stands where the Save folder should
// be; a read-only folder is the same), or the path guard's (the Save folder is
// a link out of the game folder).
TEST_F(RunStatusE2E, AFailedSaveIsReportedOnceWithTheFileAndTheReason) {
    nlohmann::json description = e2e::ReadJsonFile(fs::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
    ASSERT_TRUE(description.is_object());
    description["maps"][0]["events"].erase(1);  // the Loader: no load of the save afterwards
    const fs::path outside = work / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::function<void(const fs::path& game)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a file for the folder", [](const fs::path& game) { std::ofstream(game / "Save") << "not a folder"; },
         "Save/SaveData01.sav: Not a directory"},
        {"a link out of the game folder", [&](const fs::path& game) { fs::create_directory_symlink(outside, game / "Save"); },
         "Save/SaveData01.sav: a symbolic link on the way leads out of the game folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = WriteGame(description, std::string("game-") + (&c == cases ? "file" : "link"));
        fs::remove_all(game / "Save");
        c.make(game);
        const nlohmann::json d = RunWithInput(game, 90, "20 key Down\n30 key Z\n");
        ASSERT_TRUE(d.is_object() && d.contains("errorLog"));
        const nlohmann::json expected = {
            "Error: the save data could not be written. Please check the file's access permissions", c.reason,
            "Process mark:[CommonEv 0 Line 15] ", "--------------------"};
        EXPECT_EQ(d["errorLog"], expected);
        EXPECT_EQ(d["normalVariables"][2], 99) << "the game went on after the save";
        EXPECT_TRUE(fs::is_empty(outside)) << "a file was written outside the game folder";
    }
}

TEST_F(RunStatusE2E, AMissingCommonEventFileIsAnErrorOfTheRun) {
    CopySample();
    if (IsSkipped()) return;
    fs::remove(work / "game" / "Data" / "BasicData" / "CommonEvent.dat");
    EXPECT_EQ(Play("").exitCode, 0);
    EXPECT_NE(ErrorLogText().find("CommonEvent.dat"), std::string::npos) << ErrorLogText();
    EXPECT_EQ(Play("--fail-on-error").exitCode, 2);
}

TEST_F(RunStatusE2E, AStopSignalEndsAHeadlessRunWithItsDumpAndScreenshot) {
    CopySample();
    if (IsSkipped()) return;
    for (const int sig : {SIGTERM, SIGINT}) {
        const fs::path dump = work / "state.json", png = work / "shot.png";
        fs::remove(dump);
        fs::remove(png);
        fs::remove(work / "game" / "Game.ini");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string d = dump.string(), p = png.string(), g = (work / "game").string();
            execl(player.c_str(), player.c_str(), "--headless", "--dump-state", d.c_str(), "--screenshot", p.c_str(),
                  g.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Start-up writes Game.ini; a few frames later the game runs.
        for (int i = 0; i < 600 && !fs::exists(work / "game" / "Game.ini"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, sig);
        int status = 0;
        bool exited = false;
        for (int i = 0; i < 400 && !exited; ++i) {
            exited = waitpid(pid, &status, WNOHANG) == pid;
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(exited) << "signal " << sig << " did not end the run";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << " status " << status;
        const nlohmann::json d = e2e::ReadJsonFile(dump);
        EXPECT_TRUE(d.is_object() && d.contains("mapId")) << "signal " << sig;
        EXPECT_TRUE(fs::exists(png)) << "signal " << sig;
    }
}

TEST_F(RunStatusE2E, ABadInputScriptIsNamedWithoutBlamingTheWindow) {
    CopySample();
    if (IsSkipped()) return;
    std::ofstream(work / "keys.txt") << "zelk-input 1\n10 key Zed\n";
    const e2e::PlayerRun run = Play("--input '" + (work / "keys.txt").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.stderrText.find("window"), std::string::npos) << run.stderrText;
    EXPECT_NE(run.stderrText.find("keys.txt:2: unknown key name"), std::string::npos) << run.stderrText;
    // A script that cannot be opened or read says why, as every other file does.
    fs::create_directories(work / "folder.txt");
    const struct {
        std::string name, said;
    } unreadable[] = {
        {"nosuch.txt", "nosuch.txt: cannot open the input script: No such file or directory"},
        {"folder.txt", "folder.txt: cannot read the input script: Is a directory"},
    };
    for (const auto& u : unreadable) {
        const e2e::PlayerRun r = Play("--input '" + (work / u.name).string() + "'");
        EXPECT_EQ(r.exitCode, 1) << r.stderrText;
        EXPECT_NE(r.stderrText.find(u.said), std::string::npos) << r.stderrText;
    }
}

// The options that answer for the person at the window are refused in a
// windowed run with one line and the status of a wrong command line, before
// any window opens. Before, --error-box end was taken and ignored there: the
// box waited for a hand and the run ended with 0.
TEST_F(RunStatusE2E, HeadlessOnlyOptionsAreRefusedInAWindowedRun) {
    CopySample();
    if (IsSkipped()) return;
    const std::string game = " '" + (work / "game").string() + "'";
    std::ofstream(work / "keys.txt") << "zelk-input 1\n";
    const struct {
        std::string options, option;
    } cases[] = {
        {"--input '" + (work / "keys.txt").string() + "'", "--input"},
        {"--audio-out '" + (work / "out.wav").string() + "'", "--audio-out"},
        {"--error-box end", "--error-box"},
        {"--error-box confirm", "--error-box"},
        {"--frames 60 --fail-on-error --error-box end", "--error-box"},
    };
    for (const auto& c : cases) {
        const e2e::PlayerRun run = e2e::RunPlayer(c.options + game, work);
        EXPECT_EQ(run.exitCode, 1) << c.options << "\n" << run.stderrText;
        EXPECT_EQ(run.stderrText, "zelkplayer: " + c.option + " works only with --headless\n") << c.options;
        // ... and taken in a headless run.
        const e2e::PlayerRun headless = e2e::RunPlayer("--headless --frames 5 " + c.options + game, work);
        EXPECT_EQ(headless.exitCode, 0) << c.options << "\n" << headless.stderrText;
    }
}

// What the player prints on request goes to stdout; a stdout that takes
// nothing (a full disk) fails the run with the reason (it ended with 0).
TEST_F(RunStatusE2E, HelpAndVersionFailWhenStdoutTakesNothing) {
    for (const char* option : {"--help", "--version"}) {
        e2e::PlayerRun run = RunInShell(option, "> /dev/full", work);
        EXPECT_EQ(run.exitCode, 1) << option << "\n" << run.stderrText;
        EXPECT_NE(run.stderrText.find("to the standard output: No space left on device"), std::string::npos)
            << option << "\n" << run.stderrText;
        run = RunInShell(option, "> /dev/null", work);
        EXPECT_EQ(run.exitCode, 0) << option << "\n" << run.stderrText;
    }
}

// The same file named for two outputs is refused before the run, whichever
// way it is spelled.
TEST_F(RunStatusE2E, OneFileForTwoOutputsIsRefusedBeforeTheRun) {
    CopySample();
    if (IsSkipped()) return;
    const std::string shot = (work / "x.png").string(), same = (work / "game" / ".." / "x.png").string();
    const e2e::PlayerRun run = e2e::RunPlayer(
        "--headless --frames 5 --dump-state '" + shot + "' --screenshot '" + same + "' '" + (work / "game").string() + "'",
        work);
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_NE(run.stderrText.find("--screenshot and --dump-state name the same file"), std::string::npos)
        << run.stderrText;
    EXPECT_FALSE(fs::exists(shot));
}

// A windowed run that ends on an error box (here a SIGTERM while the box
// waits) names the error in its last line, as a headless run does.
TEST_F(RunStatusE2E, AWindowedRunEndedOnAnErrorBoxNamesTheError) {
    if (!xvfbtest::ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    CopySample();
    if (IsSkipped()) return;
    fs::remove(work / "game" / "Data" / "Picture" / "block.png");
    const fs::path err = work / "stderr.txt", log = work / "game" / "Game_ErrorLog.txt";
    const std::string cmd = "exec '" + player + "' '" + (work / "game").string() + "' 2>'" + err.string() + "'";
    const int status = xvfbtest::RunOnVirtualDisplay([&] {
        xvfbtest::SkipLeakCheckAtExit();
        const pid_t pid = xvfbtest::Spawn({"sh", "-c", cmd});
        if (pid < 0) return 21;
        // The box is up once its error is logged: the log is written as it is raised.
        if (!xvfbtest::WaitUntil([&] { return fs::exists(log); })) {
            kill(pid, SIGKILL);
            xvfbtest::WaitFor(pid, 5000);
            return 22;
        }
        kill(pid, SIGTERM);
        return xvfbtest::WaitFor(pid, xvfbtest::kStepDeadlineMs);
    });
    if (status == xvfbtest::kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 2) << "21 no player, 22 no box\n" << text;
    const size_t at = text.find("zelkplayer: the run ended on an error: ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("block.png", at), std::string::npos) << text;
}

// What the sound server's client library writes to stderr as the sound
// starts and stops reaches the user under the player's prefix, like every
// other line: here PulseAudio's, in a home nobody can write (where it says it
// cannot make its folder) and with its own log turned up so that it speaks
// without a server. A CI job that keeps only "zelkplayer:" lines loses
// nothing. Before, its lines came bare ("Failed to create secure directory
// (/nonexistent/.config/pulse)").
TEST_F(RunStatusE2E, TheSoundLibrarysLinesCarryThePlayersPrefix) {
    if (!xvfbtest::ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    CopySample();
    if (IsSkipped()) return;
    const fs::path err = work / "stderr.txt";
    for (const bool headless : {false, true}) {
        const std::string cmd = "'" + player + "' " + (headless ? "--headless " : "") + "--frames 30 '" +
                                (work / "game").string() + "' 2>'" + err.string() + "'";
        const int status = xvfbtest::RunOnVirtualDisplay([&] {
            xvfbtest::SkipLeakCheckAtExit();
            setenv("HOME", "/nonexistent", 1);
            unsetenv("XDG_CONFIG_HOME");
            setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
            setenv("PULSE_LOG", "4", 1);
            return WEXITSTATUS(std::system(cmd.c_str()));
        });
        if (status == xvfbtest::kSkipCode) GTEST_SKIP() << "Xvfb did not start";
        EXPECT_EQ(status, 0) << (headless ? "headless" : "windowed");
        std::ifstream in(err);
        std::string line;
        while (std::getline(in, line))
            EXPECT_EQ(line.rfind("zelkplayer: ", 0), 0u) << (headless ? "headless: " : "windowed: ") << line;
    }
}

TEST_F(RunStatusE2E, WithoutASoundDeviceTheWindowedPlayerSaysSoInOneLine) {
    if (!xvfbtest::ToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    CopySample();
    if (IsSkipped()) return;
    const fs::path err = work / "stderr.txt";
    const std::string cmd = "'" + player + "' --frames 30 '" + (work / "game").string() + "' 2>'" + err.string() + "'";
    const int status = xvfbtest::RunOnVirtualDisplay([&] {
        // ALSA with a card that does not exist: every device it probes fails.
        xvfbtest::SkipLeakCheckAtExit();
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        setenv("ALSA_CARD", "zelk_no_such_card", 1);
        return WEXITSTATUS(std::system(cmd.c_str()));
    });
    if (status == xvfbtest::kSkipCode) GTEST_SKIP() << "Xvfb did not start";
    EXPECT_EQ(status, 0);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
    size_t lines = 0;
    for (size_t at = text.find("playing without sound"); at != std::string::npos;
         at = text.find("playing without sound", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
}

}  // namespace

}  // namespace ZELK_TEST_FILE
