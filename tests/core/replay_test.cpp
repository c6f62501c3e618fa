// Input replay: the run-length recorder, playback with seed checks and the end
// of the data, the save block reader against damaged blocks, and a scripted
// session recorded and played back through Game_Input.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "base/errors.h"
#include "catalogue/catalogue.h"
#include "core/globals.h"
#include "input/input.h"
#include "input/replay.h"
#include "data/run_state.h"
#include "base/services.h"
#include "base/screen.h"
#include "data/save_stream.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::pair<int, int32_t>>;

Entries EntriesOf(const Game_Replay& r) {
    Entries e;
    for (size_t i = 0; i < r.codes.size(); ++i) e.emplace_back(r.codes[i], r.Value(i));
    return e;
}

Game_Replay RecordOf(const Entries& entries) {
    Game_Replay r;
    r.ReleaseReplayBuffers();
    for (const auto& [code, value] : entries) r.Append(static_cast<uint8_t>(code), value);
    return r;
}

// The save-block bytes of a record (flag 1).
std::vector<uint8_t> BlockOf(const Entries& entries, int32_t count) {
    std::vector<uint8_t> b{1};
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * k)));
    for (const auto& [code, value] : entries) {
        b.push_back(static_cast<uint8_t>(code));
        if (code < 250) {
            b.push_back(static_cast<uint8_t>(value));
        } else {
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * k)));
        }
    }
    return b;
}

class ReplayTest : public testing::Test {
protected:
    void SetUp() override {
        ResetSaveStream();
        ResetGameRandom();
        ReplayPlaying = ReplayFinished = false;
    }
    void TearDown() override {
        ReplayPlaying = ReplayFinished = false;
        DestroyGameReplay();
        ResetSaveStream();
    }
};

TEST_F(ReplayTest, RecorderWritesRunsWhenTheyEndOrReachTheirLimit) {
    GameRandom(2, 4242);
    Game_Replay r;
    EXPECT_EQ(EntriesOf(r), (Entries{{250, 4242}}));
    EXPECT_EQ(r.RecordedSeed(), 4242u);
    const ReplayKeys idle, decide{false, false, false, false, true, false, false, false};
    for (int f = 0; f < 500; ++f) r.Record(idle);
    EXPECT_EQ(EntriesOf(r), (Entries{{250, 4242}, {240, 0}, {240, 0}}));
    EXPECT_EQ(r.runLength, 20);
    r.Record(decide);
    EXPECT_EQ(EntriesOf(r), (Entries{{250, 4242}, {240, 0}, {240, 0}, {20, 0}}));
    for (int f = 0; f < 3; ++f) r.Record(idle);
    r.Record(ReplayKeys::Unpack(0xFF));
    r.FlushPendingRun();
    EXPECT_EQ(EntriesOf(r), (Entries{{250, 4242}, {240, 0}, {240, 0}, {20, 0}, {1, 16}, {3, 0}, {1, 255}}));
    r.ResetReplay();
    EXPECT_EQ(EntriesOf(r), (Entries{{250, 4242}}));
    r.ReleaseReplayBuffers();
    EXPECT_TRUE(r.codes.empty());
}

TEST_F(ReplayTest, PlaybackCountsRunsDownAndReportsTheEnd) {
    Game_Replay r = RecordOf({{250, 7}, {3, 1}, {0, 99}, {252, 0}, {2, 0}, {1, 0x30}});
    std::vector<uint8_t> played;
    for (int f = 0; f < 6; ++f) {
        played.push_back(r.ReplayNextKeys().Pack());
        EXPECT_FALSE(ReplayFinished) << f;
    }
    EXPECT_EQ(played, (std::vector<uint8_t>{1, 1, 1, 0, 0, 0x30}));
    EXPECT_TRUE(r.TakeNotices().empty());
    EXPECT_EQ(r.playedFrames, 6);
    EXPECT_EQ(r.ReplayNextKeys().Pack(), 0);
    EXPECT_TRUE(ReplayFinished);
    EXPECT_EQ(r.playedFrames, 7);
    UiLanguage = 1;
    EXPECT_EQ(r.TakeNotices(), std::vector<std::string>{"The replay data has ended"});
    EXPECT_EQ(EntriesOf(r)[1].first, 0);  // consumed in place
}

TEST_F(ReplayTest, SeedChecksFromTheTenthEntryOn) {
    UiLanguage = 1;
    GameRandom(2, 555);
    Entries e{{250, 1}};
    for (int i = 0; i < 7; ++i) e.emplace_back(1, 0);
    e.emplace_back(251, 999);  // index 8: never compared
    e.emplace_back(1, 2);
    e.emplace_back(251, 999);  // index 10: compared
    e.emplace_back(251, 555);  // index 11: matches
    e.emplace_back(1, 4);
    Game_Replay r = RecordOf(e);
    for (int f = 0; f < 7; ++f) r.ReplayNextKeys();
    EXPECT_TRUE(r.TakeNotices().empty());
    EXPECT_EQ(r.ReplayNextKeys().Pack(), 2);
    EXPECT_EQ(r.ReplayNextKeys().Pack(), 4);  // playback goes on after a mismatch
    EXPECT_EQ(r.TakeNotices(), std::vector<std::string>{"Random seeds differ: saved=999 current=555"});
}

TEST_F(ReplayTest, BlockReaderRoundTripAndFlagZero) {
    const Entries entries{{250, -123456}, {240, 0}, {17, 0x81}, {251, 2000000000}, {0, 5}};
    std::vector<uint8_t> bytes = BlockOf(entries, static_cast<int32_t>(entries.size()));
    bytes.push_back(0xEE);  // the next block's first byte
    GetSaveStream().AdoptBuffer(bytes, 0);
    Game_Replay r;
    r.playIndex = 3;
    r.playedFrames = 9;
    ASSERT_TRUE(r.ReadReplayBlock());
    EXPECT_EQ(EntriesOf(r), entries);
    EXPECT_EQ(r.playIndex, 3);  // untouched
    EXPECT_EQ(r.playedFrames, 9);
    EXPECT_EQ(GetSaveStream().cursor, static_cast<int32_t>(bytes.size()) - 1);

    for (uint8_t flag : {0, 2, 255}) {
        GetSaveStream().AdoptBuffer({flag, 1, 0, 0, 0}, 0);
        Game_Replay same = r;
        ASSERT_TRUE(same.ReadReplayBlock());
        EXPECT_EQ(GetSaveStream().cursor, 1);
        EXPECT_EQ(EntriesOf(same), entries);
    }
    // The writer stores an empty block.
    ResetSaveStream();
    ASSERT_TRUE(GetSaveStream().Open(1));
    Game_Replay::WriteReplayBlock();
    EXPECT_EQ(GetSaveStream().cursor, 1);
    EXPECT_EQ(GetSaveStream().Buffer()[0], 0);
}

TEST_F(ReplayTest, DamagedBlocksAreRefusedWithoutReadingPastTheEnd) {
    const Entries entries{{250, 1}, {3, 1}, {251, 2}};
    const std::vector<uint8_t> whole = BlockOf(entries, 3);
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    std::vector<Case> cases;
    for (size_t cut = 0; cut < whole.size(); ++cut)
        cases.push_back({"truncated", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut))});
    cases.push_back({"negative count", BlockOf(entries, -1)});
    cases.push_back({"count beyond the bytes", BlockOf(entries, 4)});
    cases.push_back({"huge count", BlockOf(entries, 0x7FFFFFFF)});
    for (const Case& c : cases) {
        GetSaveStream().AdoptBuffer(c.bytes, 0);
        Game_Replay r = RecordOf({{250, 77}});
        EXPECT_FALSE(r.ReadReplayBlock()) << c.what << " " << c.bytes.size();
        EXPECT_EQ(GetSaveStream().overrun, 1) << c.what << " " << c.bytes.size();
        EXPECT_EQ(EntriesOf(r), (Entries{{250, 77}})) << c.what;  // left as it was
    }
}

// A scripted session recorded live and played back gives the same basic
// inputs frame by frame, then ends with one notice box.
class ReplaySessionTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zelk-replay-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(SetGameFolder(dir.string()));
        InitGlobals();
        ResetGameReplay();
        ResetScreenState();
        ReplayPlaying = ReplayFinished = false;
        UiLanguage = 1;
    }
    void TearDown() override {
        ReplayPlaying = ReplayFinished = false;
        KitShutdown();
        ShutdownGlobals();
        DestroyGameReplay();
        fs::remove_all(dir);
    }
    void Start(const std::string& body, int frames = 0) {
        const fs::path script = dir / "input.txt";
        std::ofstream(script, std::ios::binary) << "zelk-input 1\n" << body;
        kit::KitOptions options;
        options.headless = true;
        options.inputScript = script.string();
        options.frames = frames;
        ASSERT_TRUE(KitInit(options)) << KitGetInitError();
    }
    struct FrameInputs {
        ReplayKeys keys;
        int direction8, direction4;
        bool decidePressed;
        bool operator==(const FrameInputs&) const = default;
    };
    FrameInputs Frame() {
        KitProcessMessages();
        Game_Input& in = GameInput();
        in.Update();
        return {{in.up, in.down, in.left, in.right, in.decide, in.cancel, in.sub, in.extra},
                in.direction8, in.direction4, in.decidePressed};
    }
    fs::path dir;
};

TEST_F(ReplaySessionTest, RecordedInputsPlayBackIdentically) {
    constexpr int kFrames = 300;
    Start("5-30 key Right\n"
          "20-25 key Up\n"
          "31 key Z\n"
          "33-34 key Z\n"
          "40-300 key Left\n"
          "50 key X\n"
          "60-61 pad 3 trigger 255 0\n"
          "70-80 stick 0 1000\n"
          "90 key C\n");
    std::vector<FrameInputs> live;
    for (int f = 0; f < kFrames; ++f) live.push_back(Frame());
    GameReplay().FlushPendingRun();
    const Game_Replay record = GameReplay();
    ASSERT_EQ(record.codes.front(), 250);

    // Play it back with different live keys: the basic inputs come from the record.
    KitShutdown();
    InitGlobals();
    Start("0-400 key Down Enter\n");
    RunState().runState = RUN_STATE_RUNNING;
    StartReplayPlayback(record);
    for (int f = 0; f < kFrames; ++f) {
        const FrameInputs played = Frame();
        ASSERT_EQ(played, live[static_cast<size_t>(f)]) << "frame " << f;
        EXPECT_TRUE(GameInput().decideRaw);  // the live Enter still shows in the raw button
    }
    EXPECT_FALSE(ReplayFinished);
    EXPECT_EQ(GameReplay().playedFrames, kFrames);

    // The next frame finds the end: one box (answered by the scripted device),
    // then the finished playback leaves the input state alone.
    Frame();
    EXPECT_TRUE(ReplayFinished);
    EXPECT_EQ(GameReplay().playedFrames, kFrames + 1);
    const int32_t leftHold = GameInput().leftHoldFrames;
    Frame();
    EXPECT_EQ(GameInput().leftHoldFrames, leftHold);
    std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str(), "The replay data has ended\r\r\n\r\r\n\r\r\n--------------------\r\r\n");
}

TEST_F(ReplaySessionTest, ASeedMismatchBoxKeepsTheFramesInputs) {
    Start("0-50 key Esc\n");
    RunState().runState = RUN_STATE_RUNNING;
    GameRandom(2, 1000);
    Entries e{{250, 1}};
    for (int i = 0; i < 9; ++i) e.emplace_back(1, 0);
    e.emplace_back(251, 2000);  // index 10: a mismatch
    e.emplace_back(5, 8);       // right for five frames
    StartReplayPlayback(RecordOf(e));
    for (int f = 0; f < 9; ++f) Frame();
    const FrameInputs shown = Frame();
    EXPECT_TRUE(shown.keys.right);
    EXPECT_EQ(GameInput().direction4, 6);
    EXPECT_EQ(GameInput().rightHoldFrames, 1);
    EXPECT_TRUE(GameInput().cancelRaw);
    EXPECT_FALSE(ReplayFinished);
    for (int f = 0; f < 4; ++f) EXPECT_TRUE(Frame().keys.right);
    EXPECT_EQ(GameInput().rightHoldFrames, 5);
    std::ifstream in(dir / "Game_ErrorLog.txt", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().rfind("Random seeds differ: saved=2000 current=1000\r\r\n", 0), 0u) << log.str();
}

// The box that says the replay data has ended is answered with Z, which stays
// down a few updates more (a press of a tenth of a second). The new game's
// first update, live, does not take the held key for a fresh press; a press
// after it is one. (Putting the replayed frame back after the box made the
// held key new again, and the new game's first wait for decide took it.)
TEST_F(ReplaySessionTest, TheKeyThatAnswersTheEndBoxIsNoFreshPressInTheNextGame) {
    Start("4-8 key Z\n12 key Z\n", 300);
    RunState().runState = RUN_STATE_RUNNING;
    StartReplayPlayback(RecordOf({{250, 1}, {3, 0}}));
    for (int f = 0; f < 3; ++f) Frame();
    ASSERT_FALSE(ReplayFinished);
    ASSERT_EQ(KitGetInputUpdateCount(), 2) << "updates 0-2 read";
    Frame();  // update 3 finds the end: the box's first turn is update 4
    ASSERT_TRUE(ReplayFinished);
    ASSERT_EQ(KitGetInputUpdateCount(), 4) << "the box was answered in its first turn";
    // The main loop ends the replay; the new game's updates are live.
    ReplayPlaying = ReplayFinished = false;
    const Game_Input& in = GameInput();
    for (int update = 5; update <= 8; ++update) {
        SCOPED_TRACE(update);
        Frame();
        EXPECT_TRUE(in.decide);
        EXPECT_FALSE(in.decidePressed);
        EXPECT_FALSE(in.decideRawPressed);
        EXPECT_FALSE(in.KeyPressed(keycode::Z));
    }
    for (int update = 9; update <= 11; ++update) EXPECT_FALSE(Frame().keys.decide);
    Frame();
    EXPECT_TRUE(in.decidePressed) << "a press after the box is one";
    EXPECT_TRUE(in.KeyPressed(keycode::Z));
}

// The mouse and modifiers keep their last live state through a playback, but
// a click, a wheel turn and an Escape of the last live frame are not new again
// in the replayed frames (they were, every frame, when the playback left the
// edges as they stood).
TEST_F(ReplaySessionTest, ThePressesOfTheLastLiveFrameAreNotReplayed) {
    Start("0-9 mouse 10 10\n2-9 button left\n2 wheel 3\n2-9 key Esc\n");
    RunState().runState = RUN_STATE_RUNNING;
    for (int f = 0; f < 3; ++f) Frame();
    const Game_Input& in = GameInput();
    ASSERT_TRUE(in.mouseLeftPressed);
    ASSERT_TRUE(in.escapePressed);
    ASSERT_EQ(in.wheel, 3);
    StartReplayPlayback(RecordOf({{250, 1}, {5, 0}}));
    for (int f = 0; f < 3; ++f) {
        Frame();
        EXPECT_TRUE(in.mouseLeft) << "frame " << f;
        EXPECT_FALSE(in.mouseLeftPressed) << "frame " << f;
        EXPECT_FALSE(in.escapePressed) << "frame " << f;
        EXPECT_EQ(in.wheel, 0) << "frame " << f;
    }
}

// The turns of a box raised while the session records are no game frames: the
// record holds the frames around the box only.
TEST_F(ReplaySessionTest, ABoxRecordsNoFrames) {
    // Z held before the box keeps it up (a key held when a box appears does not answer it).
    Start("0-400 key Left Z\n", 300);
    RunState().runState = RUN_STATE_RUNNING;
    for (int f = 0; f < 5; ++f) Frame();
    const int64_t updatesBefore = KitGetInputUpdateCount();
    ShowErrorBox(false, "an error while the session records");
    EXPECT_GE(KitGetInputUpdateCount() - updatesBefore, 10);
    for (int f = 0; f < 5; ++f) Frame();
    GameReplay().FlushPendingRun();
    int frames = 0;
    for (const auto& [code, value] : EntriesOf(GameReplay()))
        if (code < 250) frames += code;
    EXPECT_EQ(frames, 10);
}

// An ordinary error box raised while a replay plays is the player's: it reads
// the live devices (the headless confirm policy's press answers it at once),
// plays no replay frame, and the replay goes on after it where it was. Before,
// only the replay could answer it: the box ate a replay frame a turn and, once
// the data had run out, never closed (the run spent its frames in it).
struct ReplayBoxCase {
    const char* name;
    int recordedFrames;  // idle frames in the record
};
class ReplayBoxTest : public ReplaySessionTest, public testing::WithParamInterface<ReplayBoxCase> {};

TEST_P(ReplayBoxTest, IsAnsweredLiveAndPlaysNoFrame) {
    // Live: Left held throughout; the record holds only idle frames.
    Start("0-400 key Left\n", 300);
    RunState().runState = RUN_STATE_RUNNING;
    StartReplayPlayback(RecordOf({{250, 1}, {GetParam().recordedFrames, 0}}));
    EXPECT_FALSE(Frame().keys.left);
    const int played = GameReplay().playedFrames;
    const int64_t updatesBefore = KitGetInputUpdateCount();
    ShowErrorBox(false, "an error while the replay plays");
    EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    EXPECT_FALSE(KitReachedFrameLimit());
    EXPECT_LE(KitGetInputUpdateCount() - updatesBefore, 3);
    EXPECT_EQ(GameReplay().playedFrames, played);
    EXPECT_FALSE(ReplayFinished);
    // The next frame is the record's next one, not the live Left.
    EXPECT_FALSE(Frame().keys.left);
    EXPECT_EQ(GameReplay().playedFrames, played + 1);
}

INSTANTIATE_TEST_SUITE_P(Replay, ReplayBoxTest,
                         testing::Values(ReplayBoxCase{"DataRunsOutInTheBox", 3},
                                         ReplayBoxCase{"DataLeftAfterTheBox", 200}),
                         [](const testing::TestParamInfo<ReplayBoxCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace ZELK_TEST_FILE
