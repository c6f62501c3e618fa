// Save files through the cache: round trip into the running game, damaged and
// foreign files refused with the game unchanged, interrupted writes, and the
// cache's own rules.
#include <lz4.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>

#include <climits>

#include "base/errors.h"
#include "core/save_link.h"
#include "data/save_file.h"
#include "input/replay.h"
#include "map/game_map.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::HasBox;
using savetest::SampleGame;

namespace {

// The decoded body of a save file and the offsets where its blocks end.
struct Anatomy {
    DecodedSave decoded;
    std::vector<int32_t> boundaries;  // after the marker, title+version, and each block
};

Anatomy Dissect(const std::vector<uint8_t>& file) {
    Anatomy a;
    EXPECT_EQ(DecodeSaveFile(file, &a.decoded), SaveDecodeStatus::Ok);
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(a.decoded.body, a.decoded.bodyStart);
    uint8_t marker = 0;
    std::string title;
    int16_t version = 0;
    s.ReadU8(&marker);
    a.boundaries.push_back(s.cursor);
    s.ReadText16(&title);
    s.ReadI16(&version);
    s.saveVersion = version;
    a.boundaries.push_back(s.cursor);
    Game_Snapshot snap;
    EXPECT_TRUE(snap.ReadSave(&a.boundaries));
    EXPECT_EQ(s.overrun, 0);
    s.Release();
    return a;
}

// A file holding `body` (header, size fields, body), encoded with a valid check value.
std::vector<uint8_t> Reencode(std::vector<uint8_t> body) {
    std::fill(body.begin(), body.begin() + kSaveBodyStart, 0);
    return EncodeSaveFile(body, 3, 12345);
}

}  // namespace

TEST_F(SampleGame, SaveAndLiveLoadRestoreTheRunningGame) {
    SetState(11);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    ASSERT_TRUE(fs::exists(SavePath(1)));
    const std::vector<uint8_t> file = ReadBytes(SavePath(1));
    ASSERT_GT(file.size(), 28u);
    EXPECT_EQ(file[6], 0x55);
    EXPECT_EQ(file[8], 3);
    EXPECT_EQ(LiveGameState().lastSaveSlot, 1);

    SetState(22);
    SetXyArrayValue(9, 0, 0, 5);
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    ExpectState(11);
    EXPECT_FALSE(XyArrayExists(9));
    EXPECT_EQ(LiveGameState().lastSaveSlot, 1);
    EXPECT_TRUE(SaveCache().byPath.empty());  // an applied load empties the cache
    EXPECT_TRUE(Boxes().empty());
}

// Memory that runs out once a live load has begun to replace the running game
// (the runtime's steps before and after the blocks are handed over stand for
// it here): the game cannot go back to what it was, so the load is not
// reported as one that left it alone: the memory box shows and the game ends.
TEST_F(SampleGame, AMemoryShortageOnceALoadAppliesEndsTheGame) {
    struct Case {
        const char* name;
        bool before;  // the shortage hits before the blocks are handed over, else after
    };
    for (const Case c : {Case{"before the blocks", true}, Case{"after the blocks", false}}) {
        SCOPED_TRACE(c.name);
        SetState(11);
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        ASSERT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 11);  // cached
        SetState(22);
        bool ended = false;
        SaveHooks().endGame = [&] { ended = true; };
        SaveHooks().beforeApply = [&] {
            if (c.before) throw std::bad_alloc();
        };
        SaveHooks().afterApply = [&](int16_t) {
            if (!c.before) throw std::bad_alloc();
        };
        Boxes().clear();
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
        EXPECT_TRUE(ended);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_NE(Boxes()[0].l1.find("読み込みに必要なメモリが不足"), std::string::npos) << Boxes()[0].l1;
        EXPECT_NE(Boxes()[0].l3.find("  Error 80"), std::string::npos) << Boxes()[0].l3;
        // Nothing cached stays to answer for a game that is gone.
        EXPECT_TRUE(SaveCache().byPath.empty());
        SaveHooks().beforeApply = nullptr;
        SaveHooks().afterApply = nullptr;
        SaveHooks().endGame = nullptr;
    }
}

TEST_F(SampleGame, Format255WritesAndReadsBack) {
    SaveVariantValue = kSaveVariantFirst + 5;
    SetState(3);
    const bool saved = SaveGame(2, "Save/SaveData");
    SaveVariantValue = 0;
    ASSERT_TRUE(saved);
    EXPECT_EQ(ReadBytes(SavePath(2))[8], 255);
    SetState(4);
    EXPECT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
    ExpectState(3);
}

TEST_F(SampleGame, DamagedAndForeignSavesAreRefusedWithTheGameUnchanged) {
    SetState(5);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> good = ReadBytes(SavePath(1));
    const Anatomy an = Dissect(good);
    const std::vector<uint8_t>& body = an.decoded.body;

    struct Case {
        std::string name;
        std::vector<uint8_t> file;
        const char* suffix;  // the name the file must end up with ("" stays)
        const char* box;     // a text the box holds, or null for no box
    };
    std::vector<Case> cases;
    // Cut at every block boundary (and one byte either side), re-encoded so that
    // only the parse can notice.
    for (int32_t b : an.boundaries) {
        for (int32_t at : {b - 1, b, b + 1}) {
            if (at <= kSaveBodyStart || at >= static_cast<int32_t>(body.size())) continue;
            // A title that cannot be read is refused without a box or a rename.
            const bool inTitle = at < an.boundaries[1];
            cases.push_back({"cut at " + std::to_string(at),
                             Reencode(std::vector<uint8_t>(body.begin(), body.begin() + at)),
                             inTitle ? "" : ".broken", inTitle ? nullptr : "破損"});
        }
    }
    {
        std::vector<uint8_t> f = good;
        f[4] ^= 0x10;  // the stored check value
        cases.push_back({"check value", f, ".broken", "破損"});
    }
    {
        std::vector<uint8_t> f = good;
        f[f.size() / 2] ^= 0x5A;
        cases.push_back({"body byte", f, ".broken", "破損"});
    }
    {
        std::vector<uint8_t> f = good;
        f.resize(f.size() - 7);
        cases.push_back({"file cut", f, ".broken", "破損"});
    }
    {
        // A huge XY-array count: refused before anything is sized by it.
        std::vector<uint8_t> b = body;
        const int32_t at = an.boundaries[1];
        const int32_t huge = 0x7FFFFFF0;
        std::memcpy(b.data() + at, &huge, 4);
        cases.push_back({"huge count", Reencode(b), ".broken", "破損"});
    }
    {
        // Size fields claiming a body far larger than the data can expand to:
        // the size fields sit under an XOR key stream, so flipping the same bits
        // in the file flips them in the decoded value.
        std::vector<uint8_t> f = EncodeSaveFile(body, 255, 7);
        const uint32_t realB = static_cast<uint32_t>(body.size() - kSaveBodyStart), bigB = 0x7000000;
        const uint32_t flip = realB ^ bigB;
        for (int i = 0; i < 4; ++i) f[20 + i] ^= static_cast<uint8_t>(flip >> (8 * i));
        cases.push_back({"huge size field", f, ".broken", "破損"});
    }
    {
        std::vector<uint8_t> b = body;
        b.push_back(0);
        cases.push_back({"trailing byte", Reencode(b), ".broken", "破損"});
    }
    {
        // Another game's title: the int16 length and the text are replaced.
        std::vector<uint8_t> b(body.begin(), body.begin() + an.boundaries[0]);
        const std::string other = "Another Game";
        const int16_t len = static_cast<int16_t>(other.size() + 1);
        b.push_back(static_cast<uint8_t>(len));
        b.push_back(static_cast<uint8_t>(len >> 8));
        b.insert(b.end(), other.begin(), other.end());
        b.push_back(0);
        b.push_back(155);
        b.push_back(0);
        b.insert(b.end(), body.begin() + an.boundaries[1], body.end());
        cases.push_back({"another game", Reencode(b), ".anotherGame", "【セーブエラー】"});
    }
    {
        std::vector<uint8_t> b = body;
        const int16_t newer = 156;
        std::memcpy(b.data() + an.boundaries[1] - 2, &newer, 2);
        cases.push_back({"newer version", Reencode(b), ".anotherGame", "【セーブエラー】"});
    }
    {
        // A newer program's format: nothing proves it a file of this player.
        std::vector<uint8_t> f = good;
        f[8] = 7;
        f[14] ^= 0xFF;  // no file check
        cases.push_back({"newer format", f, "", "Game.exe"});
    }
    {
        // A file of this player whose format byte alone flipped (3 to 7): its
        // file check proves the damage, and the game goes on.
        std::vector<uint8_t> f = good;
        f[8] = 7;
        cases.push_back({"format byte flipped", f, ".broken", "破損"});
    }
    cases.push_back({"too short", std::vector<uint8_t>(good.begin(), good.begin() + 12), "", nullptr});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "Save");
        fs::create_directories(root / "Save");
        WriteBytes(SavePath(1), c.file);
        SetState(6);
        Boxes().clear();
        SaveCache().Clear();
        bool ended = false;
        SaveHooks().endGame = [&] { ended = true; };
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
        ExpectState(6);
        if (c.box) {
            EXPECT_TRUE(HasBox(c.box)) << (Boxes().empty() ? "no box" : Boxes()[0].l1);
        } else {
            EXPECT_TRUE(Boxes().empty());
        }
        EXPECT_EQ(ended, c.name == "newer format");
        const fs::path moved = SavePath(1).string() + c.suffix;
        EXPECT_TRUE(fs::exists(moved));
        if (*c.suffix) {
            EXPECT_FALSE(fs::exists(SavePath(1)));
        }
        if (fs::exists(moved)) {
            EXPECT_EQ(ReadBytes(moved), c.file);
        }
        // The variable of the damaged save reads as a new game's.
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 0);
    }
}

TEST_F(SampleGame, RenamesAsideNeverReplaceAFile) {
    fs::create_directories(root / "Save");
    std::vector<uint8_t> junk(64, 0);
    junk[8] = 2;  // format 2 with sizes that cannot hold
    WriteBytes(SavePath(1), junk);
    const std::vector<uint8_t> older = {1, 2, 3};
    WriteBytes(SavePath(1).string() + ".broken", older);
    EXPECT_EQ(SaveCache().LoadSaveFile(1, false, false, "Save/SaveData"), 0);
    EXPECT_EQ(ReadBytes(SavePath(1).string() + ".broken"), older);
    EXPECT_EQ(ReadBytes(SavePath(1).string() + ".brokenx"), junk);
    EXPECT_FALSE(fs::exists(SavePath(1)));
}

TEST_F(SampleGame, AnInterruptedWriteKeepsTheOldSave) {
    SetState(8);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> before = ReadBytes(SavePath(1));
    for (KitFileFault f : {KitFileFault::Open, KitFileFault::Write, KitFileFault::Sync, KitFileFault::Rename}) {
        SCOPED_TRACE(static_cast<int>(f));
        SetState(9);
        Boxes().clear();
        KitInjectFileFault(f);
        EXPECT_FALSE(SaveGame(1, "Save/SaveData"));
        KitInjectFileFault(KitFileFault::None);
        EXPECT_TRUE(HasBox("保存できませんでした"));
        EXPECT_EQ(ReadBytes(SavePath(1)), before);
        for (const auto& e : fs::directory_iterator(root / "Save"))
            EXPECT_EQ(e.path().filename(), SavePath(1).filename()) << "left behind";
        // The cache does not pretend the failed state was saved.
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 8);
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
        ExpectState(8);
    }
}

TEST_F(SampleGame, ASaveInterruptedAtEveryWriteStepKeepsTheOldSave) {
    // A body that compresses badly (an XY array whose every other row is
    // noise), so the file goes out in several writes: the header's place, the
    // body in pieces, the header.
    auto setNoisyState = [](int v) {
        SetState(v);
        XyArray& noise = LiveXyArrays().numberedArrays[90];
        noise.assign(600, std::vector<int32_t>(600));
        uint32_t r = static_cast<uint32_t>(v) * 2654435761u + 1;
        for (size_t x = 0; x < noise.size(); x += 2)
            for (int32_t& cell : noise[x]) cell = static_cast<int32_t>(r = r * 1664525u + 1013904223u);
    };
    setNoisyState(8);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> before = ReadBytes(SavePath(1));
    ASSERT_GT(before.size(), 700000u);
    int writeSteps = 0;
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE(skip);
        setNoisyState(9);
        Boxes().clear();
        KitInjectFileFault(KitFileFault::Write, skip);
        const bool saved = SaveGame(1, "Save/SaveData");
        if (KitFileFaultPending()) {
            // Fewer write steps than skip + 1: the save went through.
            KitInjectFileFault(KitFileFault::None);
            EXPECT_TRUE(saved);
            break;
        }
        ++writeSteps;
        EXPECT_FALSE(saved);
        EXPECT_TRUE(HasBox("保存できませんでした"));
        EXPECT_EQ(ReadBytes(SavePath(1)), before);
        for (const auto& e : fs::directory_iterator(root / "Save"))
            EXPECT_EQ(e.path().filename(), SavePath(1).filename()) << "left behind";
        ASSERT_LT(skip, 50);
    }
    EXPECT_GE(writeSteps, 4);
    // The save that went through holds state 9.
    setNoisyState(1);
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    ExpectState(9);
    EXPECT_EQ(LiveXyArrays().numberedArrays[90].size(), 600u);
}

TEST_F(SampleGame, CacheAnswersAndPendingWritesFlushOnce) {
    // A missing save reads as a new game: system variable 24 is 0.
    EXPECT_EQ(ReadSaveFileNumber(3, 9000024, "Save/SaveData"), 0);
    EXPECT_FALSE(fs::exists(SavePath(3)));
    SetState(1);
    ASSERT_TRUE(SaveGame(3, "Save/SaveData"));
    EXPECT_EQ(ReadSaveFileNumber(3, 9000024, "Save/SaveData"), 1);
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 1);

    // Writes into a save that mirrors its file wait for the end of the frame.
    const auto time0 = fs::last_write_time(SavePath(3));
    WriteSaveFileNumber(3, 2000010, 70, "Save/SaveData");
    WriteSaveFileString(3, 3000001, "note", "Save/SaveData");
    EXPECT_EQ(fs::last_write_time(SavePath(3)), time0);
    EXPECT_EQ(SaveCache().EvictSnapshots(), 0);  // the pending one stays
    FlushPendingSaves();
    EXPECT_TRUE(SaveCache().pendingWrites.empty());
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 70);
    EXPECT_EQ(ReadSaveFileString(3, 3000001, "Save/SaveData"), "note");
    EXPECT_EQ(ReadSaveFileNumber(3, 2100003, "Save/SaveData"), 2);
    // The running game is untouched by all of it.
    ExpectState(1);

    // A write into a slot without a file makes the file at once.
    WriteSaveFileNumber(4, 2000011, 5, "Save/SaveData");
    EXPECT_TRUE(fs::exists(SavePath(4)));
    FlushPendingSaves();
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(4, 2000011, "Save/SaveData"), 5);

    // Caller-relative ranges are refused; a negative slot reads 0.
    EXPECT_EQ(ReadSaveFileNumber(3, 1600000, "Save/SaveData"), 0);
    EXPECT_EQ(ReadSaveFileNumber(-1, 2000010, "Save/SaveData"), 0);
    EXPECT_EQ(SaveCache().EvictSnapshots(), 1);  // slot 4 (slot 3 went with the Clear)
}

// A game that writes a variable into a save every frame: the end of a frame
// writes the file at most once a second; what waits is written by the next
// frame end that is due, before a load, and at the end of the run, so nothing
// is lost, and every read meanwhile answers with the newest value.
TEST_F(SampleGame, VariablesWrittenIntoASaveEveryFrameAreWrittenOnceASecond) {
    SetState(1);
    ASSERT_TRUE(SaveGame(3, "Save/SaveData"));
    int32_t now = 5000;
    SaveHooks().clockMs = [&] { return now; };
    const int64_t before = SaveCache().filesWritten;
    // Two seconds at 60 frames a second, one write a frame.
    for (int frame = 0; frame < 120; ++frame) {
        WriteSaveFileNumber(3, 2000010, frame, "Save/SaveData");
        EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), frame);
        FlushDueSaves();
        now += 17;
    }
    // The first write, which read the file, writes it at once (a snapshot
    // read just now is written before it changes); then the ends of frames
    // 0, 59 and 118.
    EXPECT_EQ(SaveCache().filesWritten - before, 4);
    EXPECT_EQ(SaveCache().pendingWrites.size(), 1u);  // frame 119 waits
    // A frame end that is due writes it.
    now += 1000;
    FlushDueSaves();
    EXPECT_EQ(SaveCache().filesWritten - before, 5);
    EXPECT_TRUE(SaveCache().pendingWrites.empty());
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 119);
    // A write a second after the last goes at the end of its frame.
    now += 1000;
    WriteSaveFileNumber(3, 2000010, 500, "Save/SaveData");
    FlushDueSaves();
    EXPECT_EQ(SaveCache().filesWritten - before, 6);

    // What waits is written by the flush of a load, a box or the end of the run.
    WriteSaveFileNumber(3, 2000010, 501, "Save/SaveData");
    FlushDueSaves();
    EXPECT_EQ(SaveCache().filesWritten - before, 6);
    FlushPendingSaves();
    EXPECT_EQ(SaveCache().filesWritten - before, 7);
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 501);
    ExpectState(1);
    SaveHooks().clockMs = nullptr;
}

// "<<DELETE_SAVE_CACHE>>" (and an eviction for memory) drops and counts the
// snapshot of a save whose variables are written every frame: its write, which
// waits for its second, is made first, as the end of its frame would have
// made it. It stayed, uncounted, through every eviction. A write of the
// frame of the eviction keeps its snapshot.
TEST_F(SampleGame, AnEvictionMakesTheWritesThatWaitForTheirSecond) {
    SetState(1);
    ASSERT_TRUE(SaveGame(3, "Save/SaveData"));
    ASSERT_TRUE(SaveGame(4, "Save/SaveData"));
    int32_t now = 5000;
    SaveHooks().clockMs = [&] { return now; };
    // Frames 0 and 1 write slot 3; the end of frame 1 passes the write by.
    for (int frame = 0; frame < 2; ++frame) {
        WriteSaveFileNumber(3, 2000010, 10 + frame, "Save/SaveData");
        FlushDueSaves();
        now += 17;
    }
    ASSERT_EQ(SaveCache().pendingWrites.size(), 1u);
    EXPECT_EQ(ReadSaveFileNumber(4, 2000010, "Save/SaveData"), 1);
    EXPECT_EQ(SaveCache().EvictSnapshots(), 2);
    EXPECT_TRUE(SaveCache().byPath.empty());
    EXPECT_TRUE(SaveCache().pendingWrites.empty());
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 11) << "read from the file";
    WriteSaveFileNumber(3, 2000010, 12, "Save/SaveData");
    EXPECT_EQ(SaveCache().EvictSnapshots(), 0) << "a write of this frame stays";
    FlushPendingSaves();
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 12);
    ExpectState(1);
    SaveHooks().clockMs = nullptr;
}

// A variable write that waits for its second when the game has ended the run
// itself: the end of the run writes it, and a write that fails is reported in
// the error log (and on standard error), since no box shows any more. It was
// reported nowhere.
TEST_F(SampleGame, AWriteThatFailsAtTheEndOfARunTheGameEndedIsLogged) {
    SetState(1);
    ASSERT_TRUE(SaveGame(3, "Save/SaveData"));
    WriteSaveFileNumber(3, 2000010, 70, "Save/SaveData");
    ASSERT_EQ(SaveCache().pendingWrites.size(), 1u);
    SaveHooks().box = nullptr;
    ClearReportedErrors();
    const int kept = RunState().runState;
    RunState().runState = RUN_STATE_END;
    KitInjectFileFault(KitFileFault::Open);
    FlushSavesAtRunEnd();
    RunState().runState = kept;
    EXPECT_TRUE(SaveCache().pendingWrites.empty());
    bool logged = false;
    for (const std::string& line : ReportedErrors()) logged = logged || line.find("Save/SaveData03.sav") != std::string::npos;
    EXPECT_TRUE(logged) << testing::PrintToString(ReportedErrors());
}

// Something other than a file under a save's name (a pipe, a folder) is not a
// missing save: a load or a read of it says that it could not be read, and a
// write into it or a save under its name writes nothing over it.
TEST_F(SampleGame, ASaveNameHoldingAPipeOrAFolderCouldNotBeRead) {
    fs::create_directories(root / "Save");
    ASSERT_EQ(mkfifo(SavePath(2).c_str(), 0644), 0);
    fs::create_directories(SavePath(4));
    SetState(1);
    const std::string why = "ファイルはありますが、通常のファイルではありません";
    for (int slot : {2, 4}) {
        SCOPED_TRACE(slot);
        const std::string couldNot = "SaveData0" + std::to_string(slot) + ".sav を読み込めませんでした。";
        Boxes().clear();
        EXPECT_EQ(SaveCache().LoadSaveFile(slot, true, false, "Save/SaveData"), 0);
        EXPECT_TRUE(HasBox(couldNot));
        EXPECT_TRUE(HasBox(why));
        ExpectState(1);
        Boxes().clear();
        WriteSaveFileNumber(slot, 2000010, 5, "Save/SaveData");
        FlushPendingSaves();
        EXPECT_TRUE(HasBox(couldNot));
        // The write reported it: a read of the same thing right after is quiet.
        Boxes().clear();
        EXPECT_EQ(ReadSaveFileNumber(slot, 9000024, "Save/SaveData"), 0);
        EXPECT_FALSE(HasBox(couldNot));
        Boxes().clear();
        EXPECT_FALSE(SaveGame(slot, "Save/SaveData"));
        EXPECT_TRUE(HasBox(couldNot));
        EXPECT_TRUE(HasBox(why));
    }
    struct stat st {};
    ASSERT_EQ(stat(SavePath(2).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fs::is_directory(SavePath(4)));
    EXPECT_TRUE(fs::is_empty(SavePath(4)));
}

// A save menu reads a slot's variables every frame (and a game may keep a
// counter in a save, written every frame): a slot that cannot be read (a pipe
// or a folder under its name) reports it at the first read or write only,
// and the reads after it answer as a missing save, quietly, while the name
// holds the same thing. A load of it still says why nothing was loaded, and
// once the name has held a save, the next unreadable thing is reported again.
TEST_F(SampleGame, VariableReadsOfAnUnreadableSaveReportItOnce) {
    fs::create_directories(root / "Save");
    ASSERT_EQ(mkfifo(SavePath(2).c_str(), 0644), 0);
    fs::create_directories(SavePath(4));
    SetState(1);
    for (int slot : {2, 4}) {
        SCOPED_TRACE(slot);
        const std::string couldNot = "SaveData0" + std::to_string(slot) + ".sav を読み込めませんでした。";
        auto count = [&] {
            int n = 0;
            for (const auto& b : Boxes()) n += b.l1.find(couldNot) != std::string::npos ? 1 : 0;
            return n;
        };
        Boxes().clear();
        for (int frame = 0; frame < 20; ++frame) {
            EXPECT_EQ(ReadSaveFileNumber(slot, 9000024, "Save/SaveData"), 0);
            EXPECT_EQ(ReadSaveFileNumber(slot, 2000010, "Save/SaveData"), 0);
            EXPECT_EQ(ReadSaveFileString(slot, 3000002, "Save/SaveData"), "");
            // A counter kept in the save every frame (222) is quiet too.
            WriteSaveFileNumber(slot, 2000011, frame, "Save/SaveData");
            WriteSaveFileString(slot, 3000003, "x", "Save/SaveData");
        }
        EXPECT_EQ(count(), 1) << "one box for a hundred reads and writes";
        Boxes().clear();
        EXPECT_EQ(SaveCache().LoadSaveFile(slot, true, false, "Save/SaveData"), 0);
        EXPECT_EQ(count(), 1) << "the load says why";
        ExpectState(1);
        // The name cleared and saved to, then unreadable again.
        fs::remove(SavePath(slot));
        ASSERT_TRUE(SaveGame(slot, "Save/SaveData"));
        EXPECT_EQ(ReadSaveFileNumber(slot, 2000010, "Save/SaveData"), 1);
        fs::remove(SavePath(slot));
        SaveCache().Clear();
        fs::create_directories(SavePath(slot));
        Boxes().clear();
        EXPECT_EQ(ReadSaveFileNumber(slot, 2000010, "Save/SaveData"), 0);
        EXPECT_EQ(ReadSaveFileNumber(slot, 2000010, "Save/SaveData"), 0);
        EXPECT_EQ(count(), 1) << "reported again, once";
    }
}

TEST_F(SampleGame, ASaveAnswersLaterReadsWithWhatItWrote) {
    // The slot is in the cache, mirroring its file, within the same second.
    SetState(1);
    ASSERT_TRUE(SaveGame(3, "Save/SaveData"));
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 1);
    // A write into it waits for the end of the frame; a save of the running
    // game comes first: the file holds the running game, and the flush does
    // not write the older snapshot (with its one change) over it.
    WriteSaveFileNumber(3, 2100003, 77, "Save/SaveData");
    SetState(4);
    ASSERT_TRUE(SaveGame(3, "Save/SaveData"));
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 4);
    EXPECT_EQ(ReadSaveFileNumber(3, 2100003, "Save/SaveData"), 5);
    FlushPendingSaves();
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(3, 2000010, "Save/SaveData"), 4);
    EXPECT_EQ(ReadSaveFileNumber(3, 2100003, "Save/SaveData"), 5);
    EXPECT_EQ(ReadSaveFileString(3, 3000002, "Save/SaveData"), "text4");
    EXPECT_TRUE(Boxes().empty());
}

// A save-file variable write writes the save from its snapshot: what the save
// held of the running system's values beside its blocks' members (the raw-text
// switch of system variable 150, the full-screen scaling mode of 140, the
// global text map and the random seed) stays the save's own, as the mask
// history does; only the variable written changes.
TEST_F(SampleGame, AVariableWrittenIntoASaveKeepsTheSavesOwnSystemValues) {
    struct Globals {
        int raw = RawTextMode, scaling = FullScreenScalingMode;
        std::map<std::string, std::string> texts = GlobalTextMap;
        ~Globals() {
            RawTextMode = raw;
            FullScreenScalingMode = scaling;
            GlobalTextMap = texts;
        }
    } kept;
    SetState(3);
    RawTextMode = 1;
    FullScreenScalingMode = 1;
    GlobalTextMap = {{"key", "saved"}};
    varenv::Random(2, 4242);
    ASSERT_TRUE(SaveGame(5, "Save/SaveData"));
    SetState(6);
    RawTextMode = 0;
    FullScreenScalingMode = 0;
    GlobalTextMap = {{"key", "running"}};
    varenv::Random(2, 777);
    // The file is read into the cache (and written again at once), then the
    // write waits for the end of the frame.
    WriteSaveFileNumber(5, 2000011, 99, "Save/SaveData");
    FlushPendingSaves();
    EXPECT_EQ(RawTextMode, 0);
    EXPECT_EQ(GlobalTextMap.at("key"), "running");

    ASSERT_EQ(SaveCache().LoadSaveFile(5, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(LiveVariables().GetNumber(2000011), 99);
    EXPECT_EQ(LiveVariables().GetNumber(2000010), 3);
    EXPECT_EQ(RawTextMode, 1);
    EXPECT_EQ(FullScreenScalingMode, 1);
    EXPECT_EQ(GlobalTextMap.at("key"), "saved");
    EXPECT_EQ(varenv::Random(1), 4242);
    EXPECT_TRUE(Boxes().empty());
}

// A live load refused after its parse (as the runtime refuses one whose map
// file is gone) leaves the running game's full-screen scaling mode, which
// system variable 140 reads, as it was; a save-file variable read takes the
// save's mode, and a load that goes ahead applies it.
TEST_F(SampleGame, ALoadRefusedAfterItsParseLeavesTheScalingModeAsItWas) {
    struct Kept {
        int scaling = FullScreenScalingMode;
        ~Kept() {
            FullScreenScalingMode = scaling;
            SaveHooks().checkApply = nullptr;
        }
    } kept;
    SetState(3);
    FullScreenScalingMode = 1;
    ASSERT_TRUE(SaveGame(2, "Save/SaveData"));
    SetState(6);
    FullScreenScalingMode = 0;
    SaveCache().Clear();

    // The map file the save stands on is gone.
    bool mapThere = false;
    SaveHooks().checkApply = [&](const Game_Snapshot&, int16_t, bool, int64_t*) {
        if (!mapThere) SaveHooks().box(true, "map file missing", "", "");
        return mapThere;
    };
    Boxes().clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 0);
    EXPECT_TRUE(HasBox("map file missing"));
    ExpectState(6);
    EXPECT_EQ(FullScreenScalingMode, 0);

    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(2, 2000010, "Save/SaveData"), 3);
    EXPECT_EQ(FullScreenScalingMode, 1);

    FullScreenScalingMode = 0;
    mapThere = true;
    SaveCache().Clear();
    Boxes().clear();
    ASSERT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
    ExpectState(3);
    EXPECT_EQ(FullScreenScalingMode, 1);
    EXPECT_EQ(LiveVariables().GetSystemVariable(140), 1);
}

TEST_F(SampleGame, AWriteIntoADamagedSaveIsRefusedAndTheFileKept) {
    int second = 1;
    SaveHooks().playSecond = [&] { return second; };
    SetState(2);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    std::vector<uint8_t> damaged = ReadBytes(SavePath(1));
    damaged[damaged.size() / 2] ^= 0x5A;
    const fs::path broken = SavePath(1).string() + ".broken";

    struct Case {
        const char* name;
        bool pending;  // a write into the slot waits for the end of the frame when the damage is found
    };
    for (const Case c : {Case{"not in the cache", false}, Case{"a write pending", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(broken);
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        SaveCache().Clear();
        Boxes().clear();
        if (c.pending) {
            WriteSaveFileNumber(1, 2000011, 33, "Save/SaveData");
            ASSERT_EQ(SaveCache().pendingWrites.size(), 1u);
            // Another program damages the file; the cache sees it by its time
            // in a later second of play.
            ++second;
        }
        WriteBytes(SavePath(1), damaged);
        fs::last_write_time(SavePath(1), fs::last_write_time(SavePath(1)) + std::chrono::seconds(5));
        WriteSaveFileNumber(1, 2000012, 44, "Save/SaveData");
        EXPECT_TRUE(HasBox("破損")) << (Boxes().empty() ? "no box" : Boxes()[0].l1);
        FlushPendingSaves();
        // Nothing was written in the slot's place; the damaged file is kept aside.
        EXPECT_FALSE(fs::exists(SavePath(1)));
        ASSERT_TRUE(fs::exists(broken));
        EXPECT_EQ(ReadBytes(broken), damaged);
        EXPECT_TRUE(SaveCache().pendingWrites.empty());
        EXPECT_EQ(ReadSaveFileNumber(1, 9000024, "Save/SaveData"), 0);
    }
    ExpectState(2);
}

// A refused address inside a save raises a box, and a box first writes the
// pending saves. When that write fails (a save folder the game cannot write)
// the save's snapshot leaves the cache while the command still reads or
// writes it: the command ends there, the file keeps what it held, and nothing
// is left pending.
TEST_F(SampleGame, ABoxDuringAnAccessToACachedSaveWhoseFlushFailsLeavesTheCacheSound) {
    struct Case {
        const char* name;
        std::function<void()> access;
    } cases[] = {
        {"refused string write", [] { WriteSaveFileString(1, 1500000, "x", "Save/SaveData"); }},
        {"refused number write", [] { WriteSaveFileNumber(1, 15000005, 5, "Save/SaveData"); }},
        {"refused number read", [] { EXPECT_EQ(ReadSaveFileNumber(1, 1500000, "Save/SaveData"), 0); }},
        {"refused string read", [] { ReadSaveFileString(1, 1500000, "Save/SaveData"); }},
    };
    // The box of the store, as the runtime shows it: pending saves are written first.
    varenv::SetErrorHook([](const std::string& a, const std::string& b, const std::string& c) {
        FlushPendingSaves();
        Boxes().push_back({a, b, c});
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetState(2);
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        WriteSaveFileNumber(1, 2000011, 55, "Save/SaveData");  // read into the cache, written at once
        const std::vector<uint8_t> written = ReadBytes(SavePath(1));
        WriteSaveFileNumber(1, 2000012, 66, "Save/SaveData");  // pending for the end of the frame
        ASSERT_EQ(SaveCache().pendingWrites.size(), 1u);
        Boxes().clear();
        KitInjectFileFault(KitFileFault::Open);
        c.access();
        KitInjectFileFault(KitFileFault::None);
        EXPECT_TRUE(HasBox("セーブデータが保存できませんでした")) << Boxes().size();
        EXPECT_TRUE(SaveCache().byPath.empty());
        EXPECT_TRUE(SaveCache().pendingWrites.empty());
        FlushPendingSaves();
        // The file holds what its last good write put there (the save as read,
        // before the two values went in).
        EXPECT_EQ(ReadBytes(SavePath(1)), written);
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 2);
        EXPECT_EQ(ReadSaveFileNumber(1, 2000011, "Save/SaveData"), 0);
        EXPECT_EQ(ReadSaveFileNumber(1, 2000012, "Save/SaveData"), 0);
        SaveCache().Clear();
    }
    ExpectState(2);
}

TEST_F(SampleGame, SaveNamesOutsideTheGameFolderAreRefused) {
    EXPECT_FALSE(SaveGame(0, "../outside.sav"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "outside.sav"));
    EXPECT_TRUE(SaveGame(0, "sub/named.sav"));
    EXPECT_TRUE(fs::exists(root / "sub" / "named.sav"));
}

TEST(SaveFile, PathsAndKeys) {
    const std::string g = GameFolder();
    EXPECT_EQ(BuildSavePath(1, "Save/SaveData"), g + "Save/SaveData01.sav");
    EXPECT_EQ(BuildSavePath(100, "Save/SaveData"), g + "Save/SaveData100.sav");
    EXPECT_EQ(BuildSavePath(-1, "Save/SaveData"), g + "Save/SaveData-01.sav");
    EXPECT_EQ(BuildSavePath(0, "sub/y.sav"), g + "sub/y.sav");
    EXPECT_EQ(BuildSavePath(0, "C:\\x\\y.sav"), "C:\\x\\y.sav");
    EXPECT_EQ(SaveCacheKey("Save/SaveData01.SAV"), "save/savedata01.sav");
    // Every spelling the file layer takes to one file has one key (separators
    // either way and repeated, "." and ".." steps, letters in either case,
    // full-width ones too); other files keep keys of their own.
    const std::string slot1 = SaveCacheKey(BuildSavePath(1, "Save/SaveData"));
    for (const char* name : {"Save/SaveData01.sav", "save\\savedata01.sav", "Save//SaveData01.sav", "Save\\/SaveData01.sav",
                             "./Save/SaveData01.sav", "Save/./SaveData01.sav", "Other/../Save/SaveData01.sav"})
        EXPECT_EQ(SaveCacheKey(BuildSavePath(0, name)), slot1) << name;
    for (const char* name : {"Save/SaveData02.sav", "SaveData01.sav", "Save/Sub/SaveData01.sav", "Save/SaveData01.sav.bak",
                             "Other/Save/SaveData01.sav"})
        EXPECT_NE(SaveCacheKey(BuildSavePath(0, name)), slot1) << name;
    EXPECT_EQ(SaveCacheKey("Ｄata/A.SAV"), SaveCacheKey("ｄata/a.sav"));
}

TEST(SaveFile, EncodeDecodeRoundTripsAndChecks) {
    std::vector<uint8_t> buffer(kSaveBodyStart, 0);
    for (int i = 0; i < 5000; ++i) buffer.push_back(static_cast<uint8_t>(i * 7 / 13));
    for (int format : {3, 255}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> file = EncodeSaveFile(buffer, format, 99);
        EXPECT_EQ(file[6], 0x55);
        EXPECT_EQ(file[8], format);
        DecodedSave d;
        ASSERT_EQ(DecodeSaveFile(file, &d), SaveDecodeStatus::Ok);
        ASSERT_EQ(d.body.size(), buffer.size());
        EXPECT_TRUE(std::equal(buffer.begin() + kSaveBodyStart, buffer.end(), d.body.begin() + kSaveBodyStart));
        EXPECT_EQ(d.hasCheck, format == 3);
        if (format == 3) {
            EXPECT_EQ(SaveChecksum(d.body.data() + 20, d.body.size() - 20, d.selector), d.storedCheck);
        }
    }
    // The three mixing formulas are one-to-one on the 8-bit XOR.
    for (uint8_t sel : {0, 1, 2}) {
        std::vector<bool> seen(65536, false);
        for (int x = 0; x < 256; ++x) {
            uint8_t b = static_cast<uint8_t>(x);
            uint16_t v = SaveChecksum(&b, 1, sel);
            EXPECT_FALSE(seen[v]);
            seen[v] = true;
        }
    }
}

TEST_F(SampleGame, SavedMapScrollAtTheIntLimitsIsClampedOnRead) {
    SetState(5);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const Anatomy an = Dissect(ReadBytes(SavePath(1)));
    // The map block follows the XY arrays: map id, then scroll x and y.
    const int32_t mapAt = an.boundaries[2];
    struct Case {
        int32_t x, y;
    };
    for (const Case& c : {Case{INT32_MAX, INT32_MIN}, Case{INT32_MIN, INT32_MAX}}) {
        SCOPED_TRACE(c.x);
        std::vector<uint8_t> body = an.decoded.body;
        for (int k = 0; k < 4; ++k) {
            body[static_cast<size_t>(mapAt + 4 + k)] = static_cast<uint8_t>(static_cast<uint32_t>(c.x) >> (8 * k));
            body[static_cast<size_t>(mapAt + 8 + k)] = static_cast<uint8_t>(static_cast<uint32_t>(c.y) >> (8 * k));
        }
        WriteBytes(SavePath(1), Reencode(body));
        ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
        const int32_t limit = 1 << 26;
        EXPECT_EQ(GameMap().ScrollX, c.x > 0 ? limit : -limit);
        EXPECT_EQ(GameMap().ScrollY, c.y > 0 ? limit : -limit);
    }
}

TEST_F(SampleGame, AReplayLoadStartsPlaybackAndLeavesTheRunningGameAlone) {
    SetState(3);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> before = ReadBytes(SavePath(1));
    SetState(4);
    ASSERT_EQ(SaveCache().LoadSaveFile(1, false, true, "Save/SaveData"), 1);
    EXPECT_TRUE(ReplayPlaying);
    EXPECT_FALSE(ReplayFinished);
    EXPECT_EQ(RunState().runState, RUN_STATE_START);
    ExpectState(4);
    // While a replay plays, saving does nothing (and says it did).
    SetState(5);
    EXPECT_TRUE(SaveGame(1, "Save/SaveData"));
    EXPECT_EQ(ReadBytes(SavePath(1)), before);
    // A replay of a missing save starts nothing.
    ReplayPlaying = false;
    EXPECT_EQ(SaveCache().LoadSaveFile(9, false, true, "Save/SaveData"), 2);
    EXPECT_FALSE(ReplayPlaying);
}

}  // namespace ZELK_TEST_FILE
