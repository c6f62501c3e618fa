// Saves against damage and size: the file check catches every single-bit
// flip, sizes read from a file are checked before anything is allocated, a
// body that outgrows what a save can hold is refused with the old file kept,
// a full disk and a short memory are reported, a missing file leaves nothing
// behind, and a live load restores what the running game keeps beside its
// blocks (the transition, the player's first option byte).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>

#include "data/save_compress.h"
#include "data/save_file.h"
#include "map/game_map.h"
#include "map/panorama.h"
#include "map/player.h"
#include "save_fixture.h"
#include "support/memory_limit.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::HasBox;
using savetest::SampleGame;

namespace {

// A numbered XY array of rows × columns cells, all `value` but the last.
void FillArray(int key, int rows, int columns, int value) {
    for (int x = 0; x < rows; ++x) SetXyArrayValue(key, x, columns - 1, value);
}

// A decoded body with what the reader judges: the text flag and the body bytes.
struct Reading {
    bool accepted = false;
    bool utf8 = true;
    std::vector<uint8_t> body;
};
Reading Read(const std::vector<uint8_t>& file) {
    Reading r;
    DecodedSave d;
    if (DecodeSaveFile(file, &d) != SaveDecodeStatus::Ok) return r;
    if (d.hasCheck &&
        SaveChecksum(d.body.data() + kSaveHeaderSize, d.body.size() - kSaveHeaderSize, d.selector) != d.storedCheck)
        return r;
    r.accepted = true;
    r.utf8 = d.utf8;
    r.body = std::move(d.body);
    std::fill(r.body.begin(), r.body.begin() + kSaveHeaderSize, 0);  // the header's random bytes
    return r;
}

}  // namespace

TEST_F(SampleGame, EverySingleBitFlipOfASaveIsRefusedOrChangesNothing) {
    SetState(5);
    for (int format : {3, 255}) {
        SCOPED_TRACE(format);
        SaveVariantValue = format == 255 ? kSaveVariantFirst : 0;
        const bool saved = SaveGame(1, "Save/SaveData");
        SaveVariantValue = 0;
        ASSERT_TRUE(saved);
        const std::vector<uint8_t> file = ReadBytes(SavePath(1));
        ASSERT_EQ(file[8], format);
        const Reading original = Read(file);
        ASSERT_TRUE(original.accepted);
        // Every bit of the header and size fields, and of the body a stretch
        // at a time (the whole of a small save).
        const size_t step = file.size() > 6000 ? file.size() / 3000 : 1;
        int silentlyChanged = 0, refused = 0;
        for (size_t i = 0; i < file.size(); i += i < 64 ? 1 : step)
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> flipped = file;
                flipped[i] ^= static_cast<uint8_t>(1 << bit);
                const Reading r = Read(flipped);
                if (!r.accepted) ++refused;
                else if (r.utf8 != original.utf8 || r.body != original.body) ++silentlyChanged;
            }
        EXPECT_EQ(silentlyChanged, 0);
        EXPECT_GT(refused, 0);
    }
}

TEST_F(SampleGame, ASaveWithoutTheFileCheckStillLoads) {
    SetState(6);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    std::vector<uint8_t> file = ReadBytes(SavePath(1));
    // A changed tag byte: the file reads as one written before the check was kept.
    file[16] ^= 0x40;
    WriteBytes(SavePath(1), file);
    SetState(7);
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    ExpectState(6);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SampleGame, AFileLargerThanAnySaveIsRefusedUnread) {
    fs::create_directories(root / "Save");
    const fs::path big = SavePath(5);
    {
        std::ofstream out(big, std::ios::binary);
    }
    // Sparse: nothing is written to the disk.
    fs::resize_file(big, static_cast<uintmax_t>(kSaveMaxFileBytes) + 1);
    int asked = 0;
    SaveHooks().usableMemory = [&] {
        ++asked;
        return uint64_t{1};
    };
    SetState(2);
    EXPECT_EQ(SaveCache().LoadSaveFile(5, true, false, "Save/SaveData"), 0);
    EXPECT_EQ(asked, 0);  // refused before its memory was even considered
    EXPECT_FALSE(fs::exists(big));
    EXPECT_TRUE(fs::exists(big.string() + ".broken"));
    EXPECT_TRUE(HasBox("破損"));
    ExpectState(2);
}

TEST_F(SampleGame, ABodyThatExpandsBeyondTheMemoryLeftIsRefusedBeforeDecoding) {
    SetState(3);
    FillArray(9, 1024, 1024, 0);  // 4 MiB of zeros: a small file
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const auto fileSize = fs::file_size(SavePath(1));
    ASSERT_LT(fileSize, 200u * 1024);
    // Enough for the file, not for its body.
    SaveHooks().usableMemory = [] { return uint64_t{1} << 20; };
    SetState(4);
    Boxes().clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
    EXPECT_TRUE(HasBox("読み込みに必要なメモリが不足"));
    // In the words of every refusal of a load for memory: what it needs, the
    // part of the memory left it may use (seven eighths of 1 MB), what is left.
    EXPECT_TRUE(HasBox("    読み込みに 4 MB 以上が必要で、使える 0 MB を超えました（残りのメモリ 1 MB）"));
    EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 0);
    ExpectState(4);
    // The save is sound: it stays where it is and loads once memory is there.
    EXPECT_TRUE(fs::exists(SavePath(1)));
    SaveHooks().usableMemory = [] { return uint64_t{0}; };
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    ExpectState(3);
}

TEST_F(SampleGame, ABodyPromisedLargerThanMemoryIsNeverTakenWhole) {
#ifdef ZELK_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a refused allocation";
#endif
    // A file whose size fields promise a 700 MiB body, sealed so that every
    // check holds; the process may not take that much. The body is decoded
    // while it is read, so its size is never allocated: its bytes (no sound
    // LZ4 block) show the damage.
    std::vector<uint8_t> packed(kSaveBodyStart, 0);
    std::vector<uint8_t> junk(1 << 22, 0x11);  // C × 255 + 64 covers the body
    packed.insert(packed.end(), junk.begin(), junk.end());
    const std::vector<uint8_t> file = SealSaveFile(packed, 700 << 20, 0, 3, 77);
    fs::create_directories(root / "Save");
    WriteBytes(SavePath(1), file);
    EXPECT_EXIT(
        {
            zelktest::LimitMemoryTo(256ull << 20);
            // The memory probe knows nothing: only the allocation can fail.
            SaveHooks().usableMemory = [] { return uint64_t{0}; };
            const int32_t result = SaveCache().LoadSaveFile(1, false, false, "Save/SaveData");
            std::exit(result == 0 && HasBox("破損") && !HasBox("読み込みに必要なメモリが不足") ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SampleGame, AnAllocationThatFailsWhileReadingIsReportedNotFatal) {
#ifdef ZELK_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a refused allocation";
#endif
    // A sound save whose XY array takes 64 MiB once read; the process (which
    // keeps its own copy of the array) has 8 MiB left to allocate.
    SetState(3);
    FillArray(9, 4096, 4096, 1);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    LiveVariables().SetNumber(2000010, 4);
    EXPECT_EXIT(
        {
            zelktest::LimitMemoryTo(16ull << 20);
            // The heap's arenas may hold address space of their own: taken up
            // to the last block, then 8 MiB are given back.
            std::vector<void*> blocks;
            blocks.reserve(1 << 16);
            while (blocks.size() < (1u << 16))
                if (void* p = std::malloc(64 * 1024))
                    blocks.push_back(p);
                else
                    break;
            for (int i = 0; i < 128 && !blocks.empty(); ++i) {
                std::free(blocks.back());
                blocks.pop_back();
            }
            SaveHooks().usableMemory = [] { return uint64_t{0}; };
            const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
            std::exit(result == 0 && HasBox("読み込みに必要なメモリが不足") && !HasBox("破損") &&
                              LiveVariables().GetNumber(2000010) == 4
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "");
    // The save is sound: it loads once memory is there.
    EXPECT_TRUE(fs::exists(SavePath(1)));
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    ExpectState(3);
}

TEST_F(SampleGame, MemoryThatRunsShortWhileABlockIsKeptIsAShortageNotDamage) {
#ifdef ZELK_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator ends the process on a refused allocation";
#endif
    // A sound save whose map block is 48 MB (three layers of 2000 x 2000
    // cells). The reading window grows to hold the block while it is read,
    // and a file of code-page texts also keeps the block in this program's
    // layout. When memory for either is refused the file is not damaged: the
    // read is a memory shortage and the save stays where it is.
    ASSERT_TRUE(GameMap().Load(0));
    Data_Map& map = GameMap().MapData;
    map.header.width = map.header.height = 2000;
    map.layerCount = 3;
    map.layers.assign(3, std::vector<std::vector<int32_t>>(2000, std::vector<int32_t>(2000)));
    for (int l = 0; l < 3; ++l)
        for (int x = 0; x < 2000; ++x)
            for (int y = 0; y < 2000; ++y) map.layers[l][x][y] = (x + 3 * y + l) % 50;
    SetState(3);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> utf8File = ReadBytes(SavePath(1));
    // The same save with code-page texts (the text flag is outside what the
    // check value covers; the file check's tag goes with it).
    std::vector<uint8_t> codePageFile = utf8File;
    codePageFile[6] = 0;
    codePageFile[15] ^= 0x01;
    SetState(6);

    // How much memory a read needs differs a little between machines, so each
    // file is read under a few limits: every read either loads, or stops as a
    // memory shortage with the save kept and the game unchanged, never calls
    // the file damaged; at least one of them runs short.
    enum : int { kLoaded = 0, kWrong = 1, kShort = 2 };
    const struct {
        const char* name;
        const std::vector<uint8_t>* file;
    } cases[] = {{"window", &utf8File}, {"code-page layout", &codePageFile}};
    for (const auto& c : cases) {
        for (const bool apply : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (apply ? ", live load" : ", read for a variable"));
            int shortages = 0;
            for (const unsigned long long headroomMiB : {80ull, 110ull, 140ull}) {
                WriteBytes(SavePath(1), *c.file);
                SaveCache().Clear();
                SaveCache().EvictSnapshots();  // and the memory kept from the last read
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    zelktest::LimitMemoryTo(headroomMiB << 20);
                    SaveHooks().usableMemory = [] { return uint64_t{0}; };
                    const int32_t result = SaveCache().LoadSaveFile(1, apply, false, "Save/SaveData");
                    const bool kept = fs::exists(SavePath(1)) && !HasBox("破損");
                    if (kept && result == 1 && !HasBox("読み込みに必要なメモリが不足")) _exit(kLoaded);
                    if (kept && result == 0 && HasBox("読み込みに必要なメモリが不足") &&
                        LiveVariables().GetNumber(2000010) == 6)
                        _exit(kShort);
                    _exit(kWrong);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status)) << "limit " << headroomMiB << " MiB: status " << status;
                EXPECT_NE(WEXITSTATUS(status), kWrong) << "limit " << headroomMiB << " MiB";
                if (WEXITSTATUS(status) == kShort) ++shortages;
                EXPECT_TRUE(fs::exists(SavePath(1)));
            }
            EXPECT_GT(shortages, 0) << "no limit made the read run short";
        }
        // The save is sound: it loads once memory is there.
        SaveCache().Clear();
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
        ExpectState(3);
        EXPECT_EQ(GameMap().MapData.layers[2][1999][1999], (1999 + 3 * 1999 + 2) % 50);
        SetState(6);
    }
}

TEST_F(SampleGame, ReadingMissingSavesKeepsNothing) {
    for (int slot = 1; slot <= 300; ++slot) {
        EXPECT_EQ(ReadSaveFileNumber(slot, 9000024, "Save/SaveData"), 0);
        EXPECT_EQ(ReadSaveFileString(slot, 3000002, "Save/SaveData"), "");
    }
    EXPECT_TRUE(SaveCache().byPath.empty());
    EXPECT_TRUE(SaveCache().writtenFlags.empty());
    EXPECT_TRUE(SaveCache().pendingWrites.empty());
    // A write into a missing save still makes it, as a new game holding the value.
    WriteSaveFileNumber(7, 2000010, 41, "Save/SaveData");
    FlushPendingSaves();
    EXPECT_TRUE(fs::exists(SavePath(7)));
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(7, 2000010, "Save/SaveData"), 41);
    EXPECT_EQ(ReadSaveFileNumber(7, 9000024, "Save/SaveData"), 1);
    // A file that appears later is read.
    fs::copy_file(SavePath(7), SavePath(8));
    EXPECT_EQ(ReadSaveFileNumber(8, 2000010, "Save/SaveData"), 41);
}

TEST_F(SampleGame, TheWriteStreamNeverPassesItsLimit) {
    // A stream positioned near the largest 32-bit position, as a body of
    // almost 2 GiB leaves it: what would pass the limit is dropped and
    // counted, never written past the window.
    SaveStream& s = GetSaveStream();
    SaveFileSealer sealer(3, 1);
    uint64_t handed = 0;
    {
        SaveBodyStreamer streamer(&sealer, [&](const uint8_t*, size_t n) {
            handed += n;
            return true;
        });
        const int32_t start = INT32_MAX - 300000;
        ASSERT_TRUE(streamer.Start(s, start));
        std::vector<uint8_t> piece(4096, 0x5A);
        for (int i = 0; i < 200; ++i) s.Write(piece.data(), static_cast<int32_t>(piece.size()));
        EXPECT_EQ(s.tooLong, 1);
        EXPECT_GE(s.cursor, start);
        EXPECT_EQ(static_cast<int64_t>(s.cursor) + s.refusedBytes, int64_t{start} + 200 * 4096);
        uint64_t compressed = 0;
        uint8_t x = 0;
        EXPECT_TRUE(streamer.Finish(&compressed, &x));
        EXPECT_EQ(compressed, handed);
    }
    ResetSaveStream();
}

TEST_F(SampleGame, ASaveTooLargeToHoldIsRefusedAndTheOldFileKept) {
    SetState(1);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> before = ReadBytes(SavePath(1));
    SetSaveBodyLimitForTests(256 * 1024);
    FillArray(9, 256, 512, 3);  // 512 KiB of cells
    Boxes().clear();
    const bool saved = SaveGame(1, "Save/SaveData");
    SetSaveBodyLimitForTests(0);
    EXPECT_FALSE(saved);
    // Said to be too large, not taken for a shortage of memory.
    EXPECT_TRUE(HasBox("セーブデータが大きすぎます"));
    EXPECT_FALSE(HasBox("メモリ"));
    EXPECT_EQ(ReadBytes(SavePath(1)), before);
    for (const auto& e : fs::directory_iterator(root / "Save"))
        EXPECT_EQ(e.path().filename(), SavePath(1).filename()) << "left behind";
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    ExpectState(1);
}

TEST_F(SampleGame, AFullDiskIsReportedAndTheOldFileKept) {
    SetState(1);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> before = ReadBytes(SavePath(1));
    struct Case {
        const char* name;
        std::function<bool()> save;
    };
    const Case cases[] = {
        {"save command", [] { return SaveGame(1, "Save/SaveData"); }},
        {"end-of-frame write", [] {
             WriteSaveFileNumber(1, 2000010, 99, "Save/SaveData");
             FlushPendingSaves();
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetState(2);
        SaveCache().Clear();
        ReadSaveFileNumber(1, 2000010, "Save/SaveData");  // the file is cached, so the write waits for the flush
        Boxes().clear();
        KitInjectFileFault(KitFileFault::NoSpace);
        EXPECT_FALSE(c.save());
        KitInjectFileFault(KitFileFault::None);
        EXPECT_TRUE(HasBox("ハードディスク容量が足りません")) << c.name;
        EXPECT_EQ(ReadBytes(SavePath(1)), before);
        for (const auto& e : fs::directory_iterator(root / "Save"))
            EXPECT_EQ(e.path().filename(), SavePath(1).filename()) << "left behind";
        SaveCache().Clear();
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 1);
    }
}

TEST_F(SampleGame, ALiveLoadRestoresTheTransitionAndThePlayersFirstByte) {
    SetState(1);
    Game_State& gs = LiveGameState();
    gs.transitionIndex = -1;
    gs.transitionDuration = 60;
    gs.transitionFlag = 1;
    RunState().SetTransitionImage(-1, 60, true);
    GamePlayer().ExtraBytes.assign(1, 7);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    // The copy the game state keeps goes into the save with the player's byte.
    ASSERT_EQ(SaveCache().LoadSaveFile(1, false, false, "Save/SaveData"), 1);
    EXPECT_EQ(SaveCache().SnapshotFor(SaveCacheKey(BuildSavePath(1, "Save/SaveData"))).gameState->playerByteCopy, 7);

    // A new session's settings, then the load.
    LiveGameState().transitionDuration = 20;
    LiveGameState().transitionFlag = 0;
    RunState().SetTransitionImage(-1, 20, false);
    GamePlayer().ExtraBytes.assign(1, 2);
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(RunState().transitionDuration, 60);
    EXPECT_EQ(RunState().transitionFlag, 1);
    EXPECT_EQ(RunState().transitionIsFade, 1);
    EXPECT_EQ(GamePlayer().ExtraBytes.at(0), 7);
}

TEST_F(SampleGame, WritingTheFogOrPanoramaNumberChangesTheImageAtOnce) {
    Game_Fog fog;
    Game_Panorama panorama;
    RunState().fog = &fog;
    RunState().panorama = &panorama;
    struct Case {
        int32_t variable;
        Game_ScrollLayer* layer;
    };
    for (const Case& c : {Case{9000061, &fog}, Case{9000066, &panorama}}) {
        SCOPED_TRACE(c.variable);
        c.layer->shownNumber = 4;
        LiveVariables().SetNumber(c.variable, 5);
        EXPECT_EQ(c.layer->shownNumber, 5);
    }
    RunState().fog = nullptr;
    RunState().panorama = nullptr;
}

}  // namespace ZELK_TEST_FILE
