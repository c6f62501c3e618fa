// Reading a save through a window: the LZ4 block decoded a piece at a time,
// the stream's windowed reading, and whole saves read back through them.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/file_access.h"
#include "data/save_decode.h"
#include "data/save_file.h"
#include "data/save_stream.h"
#include "save_fixture.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::SampleGame;

namespace {

// Bytes of a kind that LZ4 compresses in its different ways.
std::vector<uint8_t> Sample(const std::string& kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    if (kind == "random") {
        for (auto& b : v) b = static_cast<uint8_t>(rng());
    } else if (kind == "zeros") {
        // memset-like runs: offset 1
    } else if (kind == "short period") {
        const size_t period = 2 + rng() % 6;  // overlapping matches, offsets 2..7
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % period * 37);
    } else if (kind == "cells") {
        // Little-endian ints as XY rows and variables hold them.
        for (size_t i = 0; i + 4 <= n; i += 4) {
            const uint32_t x = static_cast<uint32_t>((i / 4) % 1000 * 31 + (i / 4000) * 17);
            std::memcpy(v.data() + i, &x, 4);
        }
    } else {  // "mixed": runs of text, random stretches and far repeats
        const std::string words = "a string variable of moderate length; ";
        for (size_t i = 0; i < n;) {
            const int what = static_cast<int>(rng() % 3);
            const size_t len = std::min<size_t>(n - i, 1 + rng() % 3000);
            for (size_t k = 0; k < len; ++k)
                v[i + k] = what == 0   ? static_cast<uint8_t>(words[(i + k) % words.size()])
                           : what == 1 ? static_cast<uint8_t>(rng())
                           : i + k >= 40000 ? v[i + k - 40000]
                                            : 0;
            i += len;
        }
    }
    return v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))) + 1);
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(in.size()), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Decodes a block through the reader, asking for `piece` bytes at a time.
// False when the reader refuses it.
bool ReadInPieces(const std::vector<uint8_t>& block, size_t outSize, size_t piece, std::vector<uint8_t>* out) {
    Lz4BlockReader r(block.data(), block.size(), outSize);
    out->clear();
    std::vector<uint8_t> buf(piece);
    for (;;) {
        const size_t n = r.Read(buf.data(), piece);
        if (n == 0) break;
        out->insert(out->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (out->size() > outSize) return false;
    }
    return r.Finished() && !r.Failed() && out->size() == outSize && r.Produced() == outSize;
}

// LZ4's own safe decoder of a whole block: the bytes, or false.
bool Lz4Whole(const std::vector<uint8_t>& block, size_t outSize, std::vector<uint8_t>* out) {
    out->assign(outSize + 1, 0);  // room for one byte more: an over-long block is seen
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out->data()),
                                      static_cast<int>(block.size()), static_cast<int>(outSize));
    if (n < 0 || static_cast<size_t>(n) != outSize) return false;
    out->resize(outSize);
    return true;
}

}  // namespace

TEST(Lz4BlockReader, DecodesEveryKindOfBlockInAnyPieces) {
    const std::vector<std::string> kinds = {"random", "zeros", "short period", "cells", "mixed"};
    // Around the 64 KiB history and the reader's 256 KiB buffer, and well past
    // both; closing literal runs of every length near 15 (one length byte).
    const std::vector<size_t> sizes = {1,     5,     12,    13,    14,         15,             16,     17,   19,
                                       30,    100,   270,   65535, 65536,      65537,          262144, 262145, 1000003};
    const std::vector<size_t> pieces = {1, 7, 4096, 1 << 20};
    for (const std::string& kind : kinds) {
        for (size_t size : sizes) {
            SCOPED_TRACE(kind + " " + std::to_string(size));
            const std::vector<uint8_t> data = Sample(kind, size, static_cast<uint32_t>(size));
            const std::vector<uint8_t> block = Compress(data);
            for (size_t piece : pieces) {
                if (piece == 1 && size > 100000) continue;  // slow, and nothing new
                std::vector<uint8_t> out;
                ASSERT_TRUE(ReadInPieces(block, size, piece, &out)) << piece;
                ASSERT_TRUE(out == data) << piece;
            }
            // The size must match exactly, either way.
            std::vector<uint8_t> out;
            EXPECT_FALSE(ReadInPieces(block, size + 1, 4096, &out));
            EXPECT_FALSE(ReadInPieces(block, size - 1, 4096, &out));
        }
    }
}

TEST(Lz4BlockReader, TheEmptyBlockAndBlocksWithoutData) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(ReadInPieces({0}, 0, 16, &out));
    EXPECT_FALSE(ReadInPieces({0x0F}, 0, 16, &out));
    EXPECT_FALSE(ReadInPieces({0x10, 'a'}, 0, 16, &out));
    EXPECT_FALSE(ReadInPieces({}, 1, 16, &out));
    EXPECT_FALSE(ReadInPieces({0x10}, 1, 16, &out));  // a literal the block lacks
    EXPECT_TRUE(ReadInPieces({0x10, 'a'}, 1, 16, &out));
    // An offset of 0, or one reaching before the first byte.
    // "abcd", a match of 4 at offset 4, then 12 closing literals.
    std::vector<uint8_t> good = {0x40, 'a', 'b', 'c', 'd', 0x04, 0x00, 0xC0};
    for (char c = 'e'; c <= 'p'; ++c) good.push_back(static_cast<uint8_t>(c));
    ASSERT_TRUE(ReadInPieces(good, 20, 16, &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcdabcdefghijklmnop");
    std::vector<uint8_t> theirs;
    EXPECT_TRUE(Lz4Whole(good, 20, &theirs));
    std::vector<uint8_t> zeroOffset = good;
    zeroOffset[5] = 0;
    EXPECT_FALSE(ReadInPieces(zeroOffset, 20, 16, &out));
    std::vector<uint8_t> farOffset = good;
    farOffset[5] = 5;
    EXPECT_FALSE(ReadInPieces(farOffset, 20, 16, &out));
    EXPECT_FALSE(Lz4Whole(farOffset, 20, &theirs));
    // A match that ends within the last 5 bytes.
    std::vector<uint8_t> lateMatch = {0x40, 'a', 'b', 'c', 'd', 0x04, 0x00, 0x50, 'e', 'f', 'g', 'h', 'i'};
    EXPECT_FALSE(ReadInPieces(lateMatch, 13, 16, &out));
    EXPECT_FALSE(Lz4Whole(lateMatch, 13, &theirs));
}

TEST(Lz4BlockReader, DamagedBlocksAreRefusedOrReadAsLz4ReadsThem) {
    // Flipped bytes and cuts of sound blocks: the reader accepts the blocks
    // LZ4's own safe decoder accepts, with the same bytes, and no others, and
    // never reads or writes out of bounds (the sanitizer build checks).
    std::mt19937 rng(7);
    int accepted = 0, refused = 0, onlyLz4 = 0;
    for (const std::string kind : {"mixed", "cells", "short period", "zeros"}) {
        const std::vector<uint8_t> data = Sample(kind, 200000 + rng() % 1000, rng());
        const std::vector<uint8_t> block = Compress(data);
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> bad = block;
            switch (round % 3) {
            case 0: bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
            case 1: bad.resize(rng() % bad.size()); break;
            default:
                // Near the block's end, where its closing rules are.
                bad[bad.size() - 1 - rng() % std::min<size_t>(bad.size(), 24)] ^= static_cast<uint8_t>(1 + rng() % 255);
            }
            std::vector<uint8_t> mine, theirs;
            const bool ok = ReadInPieces(bad, data.size(), 1 + rng() % 70000, &mine);
            const bool lz4ok = Lz4Whole(bad, data.size(), &theirs);
            if (ok) {
                ASSERT_TRUE(lz4ok) << kind << " round " << round;
                ASSERT_TRUE(mine == theirs) << kind << " round " << round;
                ++accepted;
            } else {
                ++refused;
                if (lz4ok) ++onlyLz4;
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);  // literal bytes flipped: still well-formed
    EXPECT_EQ(onlyLz4, 0);  // and it refuses nothing LZ4 reads
}

namespace {
// Hands out a body's bytes `piece` at a time (the decoder's part in a real read).
struct PieceSource {
    const std::vector<uint8_t>* bytes;
    size_t at;
    size_t piece;
    static size_t Fill(void* self, uint8_t* dst, size_t room) {
        auto* s = static_cast<PieceSource*>(self);
        const size_t n = std::min({room, s->piece, s->bytes->size() - s->at});
        std::memcpy(dst, s->bytes->data() + s->at, n);
        s->at += n;
        return n;
    }
};
}  // namespace

namespace {
int32_t Spread(int i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 1000003u); }
}  // namespace

TEST(SaveStreamWindow, ReadsWhatAPlainBufferReadsAcrossEveryBoundary) {
    // A body of values of every width and texts long and short, written once.
    SaveStream w;
    auto writeAll = [&] {
        for (int i = 0; i < 3000; ++i) {
            w.WriteU8(static_cast<uint8_t>(i));
            w.WriteI16(static_cast<int16_t>(i * 7));
            w.WriteI32(Spread(i));
            w.WriteText16(std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)));
            if (i % 500 == 0) w.WriteText32(std::string(300000 + static_cast<size_t>(i), 'x'));
        }
    };
    w.measureOnly = 1;
    w.Open(0);
    writeAll();
    const int32_t size = w.cursor;
    w.measureOnly = 0;
    ASSERT_TRUE(w.Open(size));
    writeAll();
    const std::vector<uint8_t> body = w.Buffer();

    for (size_t piece : {size_t{1}, size_t{3}, size_t{4093}, size_t{65537}, size_t{1} << 22}) {
        SCOPED_TRACE(piece);
        PieceSource src{&body, 0, piece};
        SaveStream r;
        ASSERT_TRUE(r.OpenReader({}, 0, size, &PieceSource::Fill, &src));
        for (int i = 0; i < 3000; ++i) {
            uint8_t u8 = 0;
            int16_t i16 = 0;
            int32_t i32 = 0;
            std::string text;
            ASSERT_TRUE(r.ReadU8(&u8));
            ASSERT_EQ(u8, static_cast<uint8_t>(i));
            ASSERT_TRUE(r.ReadI16(&i16));
            ASSERT_EQ(i16, static_cast<int16_t>(i * 7));
            // Held from here: the bytes of the int32 and the text stay readable.
            const int32_t start = r.cursor;
            r.holdFrom = start;
            ASSERT_TRUE(r.ReadI32(&i32));
            ASSERT_EQ(i32, Spread(i));
            // A reader may step back over what it just read.
            r.cursor -= 4;
            ASSERT_TRUE(r.ReadI32(&i32));
            ASSERT_EQ(i32, Spread(i));
            ASSERT_TRUE(r.ReadText16(&text));
            ASSERT_EQ(text, std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)));
            std::vector<uint8_t> held;
            ASSERT_TRUE(r.CopyHeld(start, r.cursor, &held));
            ASSERT_TRUE(std::equal(held.begin(), held.end(), body.begin() + start));
            r.holdFrom = -1;
            if (i % 500 == 0) {
                ASSERT_TRUE(r.ReadText32(&text));
                ASSERT_EQ(text.size(), 300000u + static_cast<size_t>(i));
            }
        }
        EXPECT_EQ(r.Remaining(), 0);
        uint8_t more = 0;
        EXPECT_FALSE(r.ReadU8(&more));
        EXPECT_EQ(r.overrun, 1);
    }
}

TEST(SaveStreamWindow, ASourceThatStopsEarlyFailsTheReadAndMovesNothing) {
    std::vector<uint8_t> body(1000, 0xAB);
    PieceSource src{&body, 0, 100};
    SaveStream r;
    // The stream expects more than the source gives (a body cut short or damaged).
    ASSERT_TRUE(r.OpenReader({}, 0, 2000, &PieceSource::Fill, &src));
    std::vector<uint8_t> got(998);
    ASSERT_TRUE(r.Read(got.data(), 998));
    EXPECT_EQ(r.Remaining(), 1002);
    int32_t v = 0;
    EXPECT_FALSE(r.ReadI32(&v));
    EXPECT_EQ(r.overrun, 1);
    EXPECT_EQ(r.cursor, 998);
    // Bytes the stream does not hold any more are not handed out.
    std::vector<uint8_t> held;
    EXPECT_FALSE(r.CopyHeld(0, 10, &held));
}

// ---- whole saves ---------------------------------------------------------------------

namespace {

bool HasBox(const std::string& text) {
    for (const auto& b : Boxes())
        if (b.l1.find(text) != std::string::npos || b.l2.find(text) != std::string::npos) return true;
    return false;
}

// An XY array of rows × columns cells of values drawn from `seed`.
void FillVaried(int key, int rows, int columns, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int x = 0; x < rows; ++x)
        for (int y = 0; y < columns; ++y)
            SetXyArrayValue(key, x, y, static_cast<int32_t>(rng() % (x % 3 == 0 ? 4u : 100000u)));
}

// The file `body` makes (28 bytes of header and size fields, then the body),
// sealed as format 3 with every check holding except, when `xorFlip` is not
// 0, the check value (the file check still holds).
std::vector<uint8_t> SealBody(const std::vector<uint8_t>& body, uint8_t xorFlip) {
    std::vector<uint8_t> packed(kSaveBodyStart, 0);
    const std::vector<uint8_t> rest(body.begin() + kSaveBodyStart, body.end());
    const std::vector<uint8_t> block = Compress(rest);
    packed.insert(packed.end(), block.begin(), block.end());
    const uint8_t x = SaveXorBytes(rest.data(), rest.size()) ^ xorFlip;
    return SealSaveFile(packed, static_cast<int32_t>(rest.size()), x, 3, 4242);
}

}  // namespace

TEST_F(SampleGame, SavesOfManySizesReadBackThroughTheWindow) {
    // From a small game to bodies of many windows; texts of every length
    // straddle the window's edges somewhere.
    struct Size {
        int rows, columns, texts;
    };
    for (const Size& z : {Size{0, 0, 0}, Size{1, 1, 3}, Size{100, 100, 50}, Size{300, 1000, 400}, Size{1000, 900, 2000}}) {
        SCOPED_TRACE(std::to_string(z.rows) + "x" + std::to_string(z.columns));
        SetState(5);
        if (z.rows > 0) FillVaried(9, z.rows, z.columns, static_cast<uint32_t>(z.rows));
        for (int i = 0; i < z.texts; ++i) LiveVariables().SetString(3000010 + i, std::string(static_cast<size_t>(i * 13 % 700), 'q'));
        const Game_XyArrays saved = LiveXyArrays();
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        ASSERT_TRUE(fs::exists(SavePath(1))) << (Boxes().empty() ? "no box" : Boxes()[0].l1);
        SetState(6);
        SaveCache().Clear();
        // A read that keeps the file's snapshot, then a live load.
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 5) << (Boxes().empty() ? "" : Boxes()[0].l1);
        EXPECT_EQ(ReadSaveFileString(1, 3000010 + z.texts - 1, "Save/SaveData"),
                  z.texts ? std::string(static_cast<size_t>((z.texts - 1) * 13 % 700), 'q') : "");
        ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
        ExpectState(5);
        EXPECT_TRUE(LiveXyArrays().numberedArrays == saved.numberedArrays);
        for (int i = 0; i < z.texts; ++i)
            ASSERT_EQ(LiveVariables().GetString(3000010 + i), std::string(static_cast<size_t>(i * 13 % 700), 'q'));
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(SampleGame, DamageAnywhereInALargeSaveIsRefusedWithNothingApplied) {
    // A body of about 3.5 MB: many windows.
    SetState(5);
    FillVaried(9, 1000, 900, 1);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const std::vector<uint8_t> good = ReadBytes(SavePath(1));
    DecodedSave d;
    ASSERT_EQ(DecodeSaveFile(good, &d), SaveDecodeStatus::Ok);
    std::vector<uint8_t> body = d.body;
    std::fill(body.begin(), body.begin() + kSaveBodyStart, 0);
    ASSERT_GT(body.size(), 3000000u);

    // The title's place: marker, int16 length, text, version.
    const size_t titleAt = kSaveBodyStart + 1;
    const size_t titleLen = static_cast<size_t>(body[titleAt] | body[titleAt + 1] << 8);
    std::vector<uint8_t> foreign = body;
    foreign[titleAt + 2] ^= 0x01;  // another game's title of the same length

    struct Case {
        std::string name;
        std::vector<uint8_t> file;
        const char* suffix;  // "": the file stays
        const char* box;
    };
    std::vector<Case> cases;
    for (double at : {0.0001, 0.1, 0.5, 0.9, 0.999}) {
        const size_t i = static_cast<size_t>(at * static_cast<double>(good.size() - kSaveBodyStart - 1)) + kSaveBodyStart;
        std::vector<uint8_t> f = good;
        f[i] ^= 0x24;
        cases.push_back({"stored byte " + std::to_string(i), f, ".broken", "破損"});
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(i));
        cases.push_back({"file cut at " + std::to_string(i), cut, ".broken", "破損"});
    }
    for (int i : {0, 8, 9, 12, 20, 23, 26}) {
        std::vector<uint8_t> f = good;
        f[static_cast<size_t>(i)] ^= 0x40;
        // Byte 8 is the format: a value this player does not know, but the
        // file check proves the file one of this player's, damaged.
        cases.push_back({"header byte " + std::to_string(i), f, ".broken", "破損"});
    }
    // The file check holds but the check value does not: found while the
    // body is read, before the title is judged and after the last block.
    cases.push_back({"check value", SealBody(body, 0x01), ".broken", "破損"});
    cases.push_back({"check value, another game's title", SealBody(foreign, 0x01), ".broken", "破損"});
    cases.push_back({"another game's title", SealBody(foreign, 0), ".anotherGame", "【セーブエラー】"});
    {
        // The body cut inside its title, sealed with a wrong check value.
        std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(titleAt + 2 + titleLen / 2));
        cases.push_back({"cut in the title, check value", SealBody(cut, 0x01), ".broken", "破損"});
    }
    {
        // Without the file check (its tag damaged), the check value alone
        // guards the body: it is proven before anything is judged.
        std::vector<uint8_t> f = good;
        f[15] ^= 0x01;
        std::vector<uint8_t> g = f;
        cases.push_back({"no file check, sound", f, "", nullptr});
        g[g.size() / 2] ^= 0x24;
        cases.push_back({"no file check, stored byte", g, ".broken", "破損"});
        std::vector<uint8_t> h = SealBody(foreign, 0x01);
        h[15] ^= 0x01;
        cases.push_back({"no file check, check value, another game's title", h, ".broken", "破損"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "Save");
        fs::create_directories(root / "Save");
        WriteBytes(SavePath(1), c.file);
        SetState(6);
        Boxes().clear();
        SaveCache().Clear();
        SaveHooks().endGame = [] {};
        const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
        if (!c.box) {
            // The sound file loads.
            EXPECT_EQ(result, 1);
            ExpectState(5);
            EXPECT_TRUE(Boxes().empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        ExpectState(6);
        EXPECT_EQ(XyArrayXSize(9), 0);
        EXPECT_TRUE(HasBox(c.box)) << (Boxes().empty() ? "no box" : Boxes()[0].l1);
        const fs::path moved = SavePath(1).string() + c.suffix;
        EXPECT_TRUE(fs::exists(moved));
        if (*c.suffix) {
            EXPECT_FALSE(fs::exists(SavePath(1)));
        }
        // A read that keeps the snapshot finds nothing either.
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 0);
    }
}

TEST_F(SampleGame, ASaveWithoutTheFileCheckIsProvenBeforeItsBlocksAreRead) {
    // Reading the variable database's block consults the game's project file
    // and reports when it is gone: a damaged body must be refused before that.
    SetState(5);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    DecodedSave d;
    ASSERT_EQ(DecodeSaveFile(ReadBytes(SavePath(1)), &d), SaveDecodeStatus::Ok);
    std::vector<uint8_t> body = d.body;
    std::fill(body.begin(), body.begin() + kSaveBodyStart, 0);
    std::vector<uint8_t> file = SealBody(body, 0x01);  // the check value does not hold
    file[15] ^= 0x01;                                   // and the file check's tag is gone
    WriteBytes(SavePath(1), file);
    fs::remove(root / "Data" / "BasicData" / "CDataBase.project");
    static std::vector<std::string> messages;
    messages.clear();
    SetDataMessageBoxHook([](const std::string&, const std::string& text) { messages.push_back(text); });
    SetState(6);
    Boxes().clear();
    SaveCache().Clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
    SetDataMessageBoxHook(nullptr);
    ExpectState(6);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(HasBox("破損"));
    EXPECT_TRUE(fs::exists(SavePath(1).string() + ".broken"));
}

}  // namespace ZELK_TEST_FILE
