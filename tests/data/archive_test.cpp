// `.zelk` archives: packing and reading back, damaged archives refused before
// they allocate, and the mount that serves a game's files (loose files win).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "catalogue/catalogue.h"
#include "data/archive.h"
#include "data/archive_codecs.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/variables_env.h"
#include "data/xy_arrays.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "support/memory_limit.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, so tests can name nested paths freely. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before the
// caller packs or mounts it.
void WriteHost(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// Binary mode and stream-buffer iterators keep every byte, whitespace included. A file that can't
// be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Gives each test its own folder, and puts back the process-wide state the tests change: the game
// folder and the mounted archives.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                ("zelk-archive-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run may still carry this name.
        fs::remove_all(root_);
        fs::create_directories(root_);
        keptFolder_ = GameFolder();
    }
    void TearDown() override {
        // Mounts outlive a test body, also one that an ASSERT left early, so they are dropped
        // before the files behind them are deleted.
        UnmountGameArchives();
        if (!keptFolder_.empty()) SetGameFolder(keptFolder_);
        fs::remove_all(root_);
    }
    fs::path root_;
    std::string keptFolder_;
};

// A folder of members of every kind: compressible text, random bytes, an empty
// file, nested folders, mixed letter case.
std::map<std::string, std::vector<uint8_t>> SampleMembers() {
    // The fixed seed gives the same members on every run. The text draws on only 50 different
    // lines and so compresses well, while the 70000 random bytes give a compressor nothing to
    // gain.
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < 50000) text += "BasicData line " + std::to_string(rng() % 50) + "\n";
    std::vector<uint8_t> random(70000);
    for (auto& b : random) b = uint8_t(rng());
    return {{"BasicData/Game.dat", Bytes(text)},
            {"Picture/Title.PNG", random},
            {"Sound/empty.ogg", {}},
            {"a/b/c/Deep File.txt", Bytes("deep")}};
}

}  // namespace

// Packs the same tree compressed and then stored, reads every member back, and then gives the
// writer names it has to refuse. The second pass writes over the first out.zelk, which lies
// outside src and so is not packed into itself.
TEST_F(ArchiveTest, PackedFolderReadsBackWithCaseInsensitiveNames) {
    const auto members = SampleMembers();
    for (const auto& [name, bytes] : members) WriteHost(root_ / "src" / name, bytes);
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        std::string error;
        ASSERT_TRUE(PackFolderToZelk((root_ / "src").string(), (root_ / "out.zelk").string(), compress, &error)) << error;
        // Starts at an error value, so the check for None below proves that a successful open sets
        // it.
        ZelkError e = ZelkError::BadMagic;
        auto a = ZelkArchive::OpenMemory(ReadHost(root_ / "out.zelk"), &e);
        ASSERT_TRUE(a) << ZelkErrorName(e);
        EXPECT_EQ(e, ZelkError::None);
        ASSERT_EQ(a->Entries().size(), members.size());
        for (const auto& [name, bytes] : members) {
            const int i = a->Find(name);
            ASSERT_GE(i, 0) << name;
            std::vector<uint8_t> out;
            EXPECT_EQ(a->Read(i, &out), ZelkError::None);
            EXPECT_EQ(out, bytes) << name;
        }
        const int game = a->Find("basicdata/GAME.DAT");
        ASSERT_GE(game, 0);
        // Method 1 is an LZ stream and method 0 holds the plain bytes. With compression on, the
        // choice is still made for each member, as the picture shows on the next line.
        EXPECT_EQ(a->Entries()[size_t(game)].method, compress ? 1u : 0u);
        EXPECT_EQ(a->Entries()[size_t(a->Find("Picture/Title.PNG"))].method, 0u);  // random bytes stay stored
        // Only a full member name matches. A parent step, a leading slash and the bare name of a
        // folder in the archive all give -1.
        for (const char* absent : {"../BasicData/Game.dat", "/BasicData/Game.dat", "BasicData", "x"})
            EXPECT_EQ(a->Find(absent), -1) << absent;
    }
    // The writer refuses names that could leave the archive or clash.
    std::string error;
    for (const char* bad : {"../x", "/abs", "a\\b", "C:x", "a//b", "./a"})
        EXPECT_FALSE(WriteZelkArchive((root_ / "bad.zelk").string(), {{bad, "", Bytes("x")}}, true, &error)) << bad;
    // Lookup ignores letter case, so these two names would stand for the same member.
    EXPECT_FALSE(WriteZelkArchive((root_ / "bad.zelk").string(), {{"A.txt", "", Bytes("x")}, {"a.TXT", "", Bytes("y")}},
                                  true, &error));
    // Covers all seven refusals above: none of them may leave a file behind, not even a partial
    // one.
    EXPECT_FALSE(fs::exists(root_ / "bad.zelk"));
}

namespace {

// Builds archive bytes by hand so that each field can be damaged.
struct RawMember {
    std::string name;
    // The bytes as they lie in the data area; for method 1 that is the LZ stream, not the decoded
    // content.
    std::vector<uint8_t> stored;
    // The decoded size the directory states. It is written as given, so a case can make it
    // disagree with the stored bytes.
    uint64_t size;
    uint32_t method = 0;
    // The addition wraps at 64 bits, so uint64_t(-4) moves the member back by 4 bytes.
    uint64_t offsetShift = 0;  // added to the honest offset
    bool badCrc = false;
};
// Low byte first: 0x01020304 is appended as 04 03 02 01.
void P32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void P64(std::vector<uint8_t>& v, uint64_t x) {
    P32(v, uint32_t(x));
    P32(v, uint32_t(x >> 32));
}
// Lays out a 32-byte header, one 40-byte record per member, the name table and then the data.
// decodedForCrc supplies the plain bytes for the CRC-32 of every method 1 member. If it is empty,
// their CRC-32 covers the LZ stream instead and has to be set afterwards.
std::vector<uint8_t> BuildRaw(const std::vector<RawMember>& members, std::vector<uint8_t> decodedForCrc = {}) {
    std::vector<uint8_t> dir, names, data;
    size_t nameBytes = 0;
    for (const auto& m : members) nameBytes += m.name.size();
    // Member offsets count from the start of the file, so the length of the whole directory must
    // be known before the first record is written. One member "a.txt" gives 32 + 40 + 5 = 77.
    const uint64_t dataStart = 32 + members.size() * 40 + nameBytes;
    for (size_t i = 0; i < members.size(); ++i) {
        const RawMember& m = members[i];
        // Within a record the offset is at byte 0, the stored size at 8, the size at 16, the
        // CRC-32 at 24, the name's offset at 28, its length at 32 and the method at 36. The damage
        // cases poke at these positions.
        P64(dir, dataStart + data.size() + m.offsetShift);
        P64(dir, m.stored.size());
        P64(dir, m.size);
        const std::vector<uint8_t>& plain = m.method == 1 && !decodedForCrc.empty() ? decodedForCrc : m.stored;
        // Flipping the lowest bit is enough to make the checksum wrong while the directory around
        // it stays valid.
        P32(dir, Crc32(plain.data(), plain.size()) ^ (m.badCrc ? 1u : 0u));
        P32(dir, uint32_t(names.size()));
        P32(dir, uint32_t(m.name.size()));
        P32(dir, m.method);
        names.insert(names.end(), m.name.begin(), m.name.end());
        data.insert(data.end(), m.stored.begin(), m.stored.end());
    }
    // The names join the records before the checksum is taken, so one CRC-32 covers both.
    dir.insert(dir.end(), names.begin(), names.end());
    std::vector<uint8_t> out = {'Z', 'E', 'L', 'K'};
    // The layout version at byte 4, followed by the flags at byte 8. The directory CRC-32 leaves
    // the header out, so a case can change these bytes without sealing anything again.
    P32(out, 1);
    P32(out, 1);
    P32(out, 0);
    P32(out, uint32_t(members.size()));
    P32(out, uint32_t(names.size()));
    P32(out, Crc32(dir.data(), dir.size()));
    P32(out, 0);
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
// Recomputes the directory CRC-32 after a deliberate change, so that the open gets past the
// checksum and reaches the check under test. Only the low 16 bits of the member count and of the
// name table size are read, which limits it to small archives.
void FixDirCrc(std::vector<uint8_t>& a) {
    const uint32_t count = uint32_t(a[16]) | uint32_t(a[17]) << 8;
    const uint32_t names = uint32_t(a[20]) | uint32_t(a[21]) << 8;
    const uint32_t crc = Crc32(a.data() + 32, count * 40 + names);
    for (int i = 0; i < 4; ++i) a[size_t(24 + i)] = uint8_t(crc >> (8 * i));
}

}  // namespace

// Runs a table of broken archives through OpenMemory and expects the exact error for each. Damage
// that shows only when a member is decoded must let the archive open and then fail in Read.
TEST_F(ArchiveTest, DamagedArchivesAreRefusedCleanly) {
    const std::vector<uint8_t> hello = Bytes("hello, archive");
    std::vector<uint8_t> run(4000, 'z');
    std::vector<uint8_t> lz;
    ArchiveLzEncode(run.data(), run.size(), &lz);
    // The undamaged archive has to open, otherwise the refusals below would prove nothing about
    // the damage.
    ASSERT_TRUE(ZelkArchive::OpenMemory(BuildRaw({{"a.txt", hello, hello.size()}}), nullptr));

    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        ZelkError open;  // None: opens, and reading member 0 gives BadMember
    };
    // The usual base is one 14-byte member "a.txt", 91 bytes in all: header 0 to 31, record 32 to
    // 71, name 72 to 76, data 77 to 90. A cut to 20 bytes ends inside the header and one to 60
    // inside the record, while dropping the last byte leaves the directory whole but the member
    // reaching past the end.
    const Case cases[] = {
        {"empty file", [&] { return std::vector<uint8_t>{}; }, ZelkError::Truncated},
        {"cut inside the header",
         [&] { auto a = BuildRaw({{"a.txt", hello, hello.size()}}); a.resize(20); return a; }, ZelkError::Truncated},
        {"cut inside the directory",
         [&] { auto a = BuildRaw({{"a.txt", hello, hello.size()}}); a.resize(60); return a; }, ZelkError::Truncated},
        {"cut inside the data",
         [&] { auto a = BuildRaw({{"a.txt", hello, hello.size()}}); a.pop_back(); return a; }, ZelkError::BadRange},
        {"not an archive", [&] { auto a = BuildRaw({}); a[0] = 'P'; return a; }, ZelkError::BadMagic},
        {"newer layout", [&] { auto a = BuildRaw({}); a[4] = 2; return a; }, ZelkError::NewerVersion},
        {"unknown flag", [&] { auto a = BuildRaw({}); a[8] = 3; return a; }, ZelkError::BadFlags},
        {"directory changed", [&] { auto a = BuildRaw({{"a.txt", hello, hello.size()}}); a[32 + 40] = 'b'; return a; },
         ZelkError::BadDirectory},
        {"four billion members announced",
         [&] { auto a = BuildRaw({}); a[16] = a[17] = a[18] = a[19] = 0xFF; return a; }, ZelkError::Truncated},
        {"name table larger than the file",
         [&] { auto a = BuildRaw({}); a[22] = 0x10; return a; }, ZelkError::Truncated},
        {"name outside the name table",
         [&] { auto a = BuildRaw({{"a.txt", hello, hello.size()}}); a[32 + 32] = 9; FixDirCrc(a); return a; },
         ZelkError::BadDirectory},
        {"parent step", [&] { return BuildRaw({{"../Game.ini", hello, hello.size()}}); }, ZelkError::BadName},
        {"inner parent step", [&] { return BuildRaw({{"Data/../../x", hello, hello.size()}}); }, ZelkError::BadName},
        {"absolute name", [&] { return BuildRaw({{"/etc/passwd", hello, hello.size()}}); }, ZelkError::BadName},
        {"backslash", [&] { return BuildRaw({{"..\\x", hello, hello.size()}}); }, ZelkError::BadName},
        {"drive", [&] { return BuildRaw({{"C:/x", hello, hello.size()}}); }, ZelkError::BadName},
        {"empty name", [&] { return BuildRaw({{"", hello, hello.size()}}); }, ZelkError::BadName},
        {"same name in another case",
         [&] { return BuildRaw({{"a.txt", hello, hello.size()}, {"A.TXT", hello, hello.size()}}); },
         ZelkError::DuplicateName},
        {"overlapping members",
         [&] {
             // The data starts at 32 + 80 + 10 = 122. The first member takes 122 to 135, and the
             // second moves from 136 back to 132. It still ends within the file, so only the
             // overlap check can object.
             return BuildRaw({{"a.txt", hello, hello.size()}, {"b.txt", hello, hello.size(), 0, uint64_t(-4) /* back 4 */}});
         },
         ZelkError::Overlap},
        {"overlapping members with an empty member between them",
         [&] {
             // The data starts at 167 and "a.txt" fills 167 to 180. The empty member moves to 169
             // and "b.txt" to 171, both inside it. Comparing "b.txt" only with the empty member
             // before it would find no clash, so the check has to remember the furthest end so
             // far.
             return BuildRaw({{"a.txt", hello, hello.size()},
                              {"e.txt", {}, 0, 0, uint64_t(-12)},
                              {"b.txt", Bytes("hi"), 2, 0, uint64_t(-10)}});
         },
         ZelkError::Overlap},
        {"offset before the data area",
         [&] { return BuildRaw({{"a.txt", hello, hello.size(), 0, uint64_t(-10)}}); }, ZelkError::BadRange},
        {"offset far past the end",
         [&] { return BuildRaw({{"a.txt", hello, hello.size(), 0, uint64_t(1) << 62}}); }, ZelkError::BadRange},
        {"stored size differs from the size",
         [&] { return BuildRaw({{"a.txt", hello, hello.size() + 1}}); }, ZelkError::BadSize},
        {"absurd size", [&] { return BuildRaw({{"a.txt", lz, uint64_t(1) << 40, 1}}, run); }, ZelkError::BadSize},
        {"more than LZ can expand to",
         [&] { return BuildRaw({{"a.txt", lz, lz.size() * 3000, 1}}, run); }, ZelkError::BadSize},
        {"unknown method", [&] { return BuildRaw({{"a.txt", hello, hello.size(), 7}}); }, ZelkError::BadMethod},
        {"compressed member expands past its stated size",
         [&] { return BuildRaw({{"a.txt", lz, run.size() - 1, 1}}, run); }, ZelkError::None},
        {"compressed member with a damaged stream",
         [&] { auto l = lz; l.back() ^= 0x55; return BuildRaw({{"a.txt", l, run.size(), 1}}, run); }, ZelkError::None},
        {"member bytes changed", [&] { return BuildRaw({{"a.txt", hello, hello.size(), 0, 0, true}}); },
         ZelkError::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at None, so a refusal that forgot to report its reason would fail the comparison
        // below.
        ZelkError e = ZelkError::None;
        auto a = ZelkArchive::OpenMemory(c.make(), &e);
        EXPECT_EQ(e, c.open) << ZelkErrorName(e);
        if (c.open != ZelkError::None) {
            EXPECT_FALSE(a);
            // A refused archive gives a null pointer, so there is no member to read.
            continue;
        }
        ASSERT_TRUE(a);
        std::vector<uint8_t> out;
        // Sizes and ranges were already accepted at the open; a bad stream or a wrong CRC-32 comes
        // to light only here.
        EXPECT_EQ(a->Read(0, &out), ZelkError::BadMember);
    }
    // The honest LZ member reads back.
    auto a = ZelkArchive::OpenMemory(BuildRaw({{"a.txt", lz, run.size(), 1}}, run), nullptr);
    ASSERT_TRUE(a);
    std::vector<uint8_t> out;
    EXPECT_EQ(a->Read(0, &out), ZelkError::None);
    EXPECT_EQ(out, run);
}

namespace {
// The hook is a plain function without a context argument, so what it catches goes into a global.
// Each test that uses it clears the list first.
std::vector<std::string> g_boxes;
void CatchBox(const std::string& caption, const std::string& text) { g_boxes.push_back(caption + "|" + text); }
}  // namespace

// Data.zelk beside a Data folder answers paths that begin with "Data/". The test mixes packed and
// loose files and checks which of them is served, under relative, absolute and differently cased
// paths.
TEST_F(ArchiveTest, MountedArchivesServeWhatTheFolderDoesNotHold) {
    const fs::path game = root_ / "game";
    const fs::path pack = root_ / "pack";
    WriteHost(pack / "BasicData" / "Game.dat", Bytes("packed game"));
    WriteHost(pack / "Picture" / "Only.png", Bytes("packed picture"));
    // Packed with the old content; a loose file of the same name is written later, once the
    // archive exists, so the two differ.
    WriteHost(pack / "Picture" / "Patched.png", Bytes("old picture"));
    std::string error;
    fs::create_directories(game / "Data" / "Picture");
    ASSERT_TRUE(PackFolderToZelk(pack.string(), (game / "Data.zelk").string(), true, &error)) << error;
    WriteHost(game / "Data" / "Picture" / "Patched.png", Bytes("new picture"));
    // A damaged archive beside it is refused with a box and not mounted.
    std::vector<uint8_t> broken = ReadHost(game / "Data.zelk");
    // Byte 40 lies in the first directory record, so the directory CRC-32 no longer matches and
    // the open fails.
    broken[40] ^= 1;
    WriteHost(game / "Other.zelk", broken);
    // The folder must be set before mounting, because the mount looks for archives in the game
    // folder.
    ASSERT_TRUE(SetGameFolder(game.string()));
    g_boxes.clear();
    SetDataMessageBoxHook(CatchBox);
    // Two archives are present but only the intact one counts. The bad one costs a message box and
    // does not stop the other from being mounted.
    EXPECT_EQ(MountGameArchives(), 1);
    SetDataMessageBoxHook(nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("Other.zelk"), std::string::npos);

    std::string text;
    ASSERT_TRUE(KitReadWholeFile("Data/BasicData/Game.dat", &text));
    EXPECT_EQ(text, "packed game");
    ASSERT_TRUE(KitReadWholeFile(GameFolder() + "data/picture/ONLY.png", &text));
    EXPECT_EQ(text, "packed picture");
    ASSERT_TRUE(KitReadWholeFile("Data/Picture/Patched.png", &text));
    EXPECT_EQ(text, "new picture");  // the loose file wins
    // The unpacked size: "packed game" has 11 characters.
    EXPECT_EQ(KitGetFileSizeByPath("Data/BasicData/Game.dat"), 11);
    EXPECT_TRUE(KitFileExists("Data/Picture/Only.png"));
    EXPECT_FALSE(KitFileExists("Data/Picture/None.png"));
    // Other.zelk was refused, so nothing answers under its name.
    EXPECT_FALSE(KitReadWholeFile("Other/BasicData/Game.dat", &text));
    // The opener's read sequence and its refusals.
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadGameFile(GameFolder() + "Data/Picture/Only.png", bytes));
    EXPECT_EQ(bytes, Bytes("packed picture"));
    EXPECT_FALSE(ReadGameFile(GameFolder() + "Data/../Data.zelk/../x", bytes));
    UnmountGameArchives();
    // The Data folder itself holds no Game.dat, so the file disappears together with the archive.
    EXPECT_FALSE(KitReadWholeFile("Data/BasicData/Game.dat", &text));
}

TEST_F(ArchiveTest, RandomDamageIsRefusedOrReadWithinBounds) {
    // Every single-byte change, cut and growth of a small archive either is
    // refused or opens with members that read back or are refused; nothing
    // reads past the bytes (the sanitizer build checks that).
    std::vector<ZelkInput> inputs;
    std::string text;
    // Only seven different lines, so the member compresses and the damage can also land in an LZ
    // stream.
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i % 7) + "\n";
    inputs.push_back({"BasicData/Game.dat", "", Bytes(text)});
    inputs.push_back({"Picture/a.png", "", Bytes("not really a picture, but bytes")});
    std::string error;
    ASSERT_TRUE(WriteZelkArchive((root_ / "small.zelk").string(), inputs, true, &error)) << error;
    const std::vector<uint8_t> good = ReadHost(root_ / "small.zelk");
    // A fixed seed, so a round that fails can be repeated.
    std::mt19937 rng(11);
    int opened = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes = good;
        // The four kinds take turns, 1000 rounds each: one changed byte, a cut, one inserted byte,
        // and four overwritten bytes.
        switch (round % 4) {
        // The mask is between 1 and 255, never 0, so the byte really changes.
        case 0: bytes[rng() % bytes.size()] ^= uint8_t(1 + rng() % 255); break;
        // The new length is below the full one, so each of these rounds loses at least one byte;
        // it may be cut down to nothing.
        case 1: bytes.resize(rng() % bytes.size()); break;
        case 2: bytes.insert(bytes.begin() + long(rng() % bytes.size()), uint8_t(rng())); break;
        default:
            for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = uint8_t(rng());
        }
        auto a = ZelkArchive::OpenMemory(std::move(bytes), nullptr);
        if (!a) continue;
        ++opened;
        std::vector<uint8_t> out;
        for (size_t i = 0; i < a->Entries().size(); ++i) {
            // A refusal by Read is as good as a success here. What must not happen is a success
            // with a length other than the one in the directory.
            if (a->Read(int(i), &out) == ZelkError::None) {
                EXPECT_EQ(out.size(), a->Entries()[i].size);
            }
        }
    }
    // At least one round must be refused, or the damage would not be reaching the checks.
    EXPECT_LT(opened, 4000);
}

namespace {

// An LZ stream by hand: one literal 'a', then `repeats` back references of the
// longest length at distance 1, then `tail` (bytes after the good part). The
// header announces `announced` bytes.
std::vector<uint8_t> RunOfA(uint32_t announced, int repeats, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> s;
    P32(s, announced);
    // A placeholder for the stream's own length, filled in once everything has been appended.
    P32(s, 0);
    // Each back reference below opens with this same byte.
    s.push_back(0xFF);  // the escape
    s.push_back('a');
    // Four bytes stand for 8195, so 4000 repeats take 16000 bytes and decode to 32,780,000.
    for (int i = 0; i < repeats; ++i) s.insert(s.end(), {0xFF, 0xFC, 0xFF, 0x00});  // length 8195, distance 1
    s.insert(s.end(), tail.begin(), tail.end());
    // Counts the 8 header bytes and the tail as well. Four repeats without a tail give 8 + 2 + 16
    // = 26.
    const uint32_t n = uint32_t(s.size());
    for (int i = 0; i < 4; ++i) s[size_t(4 + i)] = uint8_t(n >> (8 * i));
    return s;
}

}  // namespace

// Follows one member through size queries, limited reads, partial reads and a whole read, to show
// that decoding goes no further than the reader asks and that errors appear only where they lie.
TEST_F(ArchiveTest, MembersAreDecodedOnlyAsFarAsTheyAreRead) {
    // 16 KB of archive announce 33 MB; the stream is damaged at its very end,
    // so a reader that decoded whole members at the open would find nothing.
    const int repeats = 4000;
    // The literal plus the repeats make 32,780,001 good bytes. The header announces 8 more, which
    // the damaged tail can't deliver.
    const uint64_t good = 1 + uint64_t(repeats) * 8195;
    const uint32_t announced = uint32_t(good + 8);
    const std::vector<uint8_t> lz = RunOfA(announced, repeats, {0xFF, 0x03, 0x00, 0x00, 0x00, 0x00});
    // And an honest member whose CRC-32 is wrong: its start reads, its end does not.
    std::vector<uint8_t> honest = RunOfA(uint32_t(1 + 8195 * 4), 4, {});
    const fs::path game = root_ / "game";
    // The last argument is the decoded content of the small member, 32,781 times 'a', and its
    // CRC-32 goes into both records. For Crc.txt the flag then spoils it. For Big.dat the value
    // doesn't matter, as its stream breaks before the end.
    WriteHost(game / "Data.zelk", BuildRaw({{"BasicData/Big.dat", lz, announced, 1},
                                            {"Text/Crc.txt", honest, 1 + 8195 * 4, 1, 0, true}},
                                           std::vector<uint8_t>(1 + 8195 * 4, 'a')));
    fs::create_directories(game / "Data");
    ASSERT_TRUE(SetGameFolder(game.string()));
    ASSERT_EQ(MountGameArchives(), 1);

    // The size is known without decoding, and a limit refuses the member before it is decoded.
    EXPECT_EQ(KitGetFileSizeByPath("Data/BasicData/Big.dat"), int64_t(announced));
    std::vector<uint8_t> bytes;
    int64_t size = 0;
    // The limit is 1 MiB. The stated size is still handed back, so a caller can name it in its
    // message.
    EXPECT_EQ(ReadGameFileStatus(GameFolder() + "Data/BasicData/Big.dat", bytes, 1 << 20, &size),
              GameFileRead::TooLarge);
    EXPECT_EQ(size, int64_t(announced));

    // The start of the member reads without the rest being decoded.
    const int h = OpenGameFile(0, GameFolder() + "Data/BasicData/Big.dat");
    ASSERT_GT(h, 0);
    EXPECT_EQ(KitGetFileSize(h), int64_t(announced));
    // 4 MiB out of some 33 MB, far away from the damage.
    std::vector<uint8_t> start(4 << 20);
    ASSERT_EQ(KitReadFile(start.data(), int64_t(start.size()), h), int64_t(start.size()));
    EXPECT_EQ(std::count(start.begin(), start.end(), 'a'), int64_t(start.size()));
    // Further on, in steps, then the damage at the end.
    uint8_t piece[8];
    // The last eight good bytes, just before the damage. Reaching them means decoding everything
    // that comes before.
    ASSERT_TRUE(KitReadFileAt(h, good - 8, piece, 8));
    EXPECT_EQ(std::count(piece, piece + 8, 'a'), 8);
    EXPECT_FALSE(KitReadFileAt(h, good, piece, 8));
    EXPECT_EQ(KitReadFile(piece, 8, h), -1);  // once damage is found, every read fails
    KitDeleteHandle(h);
    // A whole read of it fails as it always did.
    EXPECT_EQ(ReadGameFileStatus(GameFolder() + "Data/BasicData/Big.dat", bytes, size_t{1} << 30),
              GameFileRead::Unreadable);

    // The CRC-32 is checked once the whole member has been produced.
    const int c = OpenGameFile(0, GameFolder() + "Data/Text/Crc.txt");
    ASSERT_GT(c, 0);
    std::vector<uint8_t> part(8000);
    // Two reads of 8000 bytes leave 32,781 - 16,000 = 16,781. Both succeed, although the checksum
    // in the directory is wrong.
    EXPECT_EQ(KitReadFile(part.data(), int64_t(part.size()), c), int64_t(part.size()));
    EXPECT_EQ(KitReadFile(part.data(), int64_t(part.size()), c), int64_t(part.size()));
    std::vector<uint8_t> rest(1 + 8195 * 4 - 16000);
    // This read produces the last byte of the member, which is when the CRC-32 is compared. It
    // fails although the stream itself decodes without error.
    EXPECT_EQ(KitReadFile(rest.data(), int64_t(rest.size()), c), -1);
    KitDeleteHandle(c);
    std::vector<uint8_t> text;
    EXPECT_FALSE(ReadGameFile(GameFolder() + "Data/Text/Crc.txt", text));

    // A handle opened before the archives are unmounted still reads its member.
    const int kept = OpenGameFile(0, GameFolder() + "Data/BasicData/Big.dat");
    ASSERT_GT(kept, 0);
    UnmountGameArchives();
    std::vector<uint8_t> after(4096);
    EXPECT_EQ(KitReadFile(after.data(), int64_t(after.size()), kept), int64_t(after.size()));
    EXPECT_EQ(std::count(after.begin(), after.end(), 'a'), int64_t(after.size()));
    KitDeleteHandle(kept);
}

// Mounts 120 archives with room for about 40 more open files and then reads from each. Keeping a
// file open per archive would run out of descriptors in the mount or in the reads.
TEST_F(ArchiveTest, ManyArchivesHoldNoFileOpen) {
    // More archives than the open-file limit leaves room for: each is opened
    // only while it is read.
    int open = 0;
    // Linux lists the open descriptors of the process here. The count includes the one that the
    // directory iterator itself uses.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open;
    struct rlimit kept {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &kept), 0);
    const fs::path game = root_ / "game";
    fs::create_directories(game);
    const int count = 120;
    for (int i = 0; i < count; ++i) {
        const std::string text = "member " + std::to_string(i);
        WriteHost(game / ("Pack" + std::to_string(i) + ".zelk"),
                  BuildRaw({{"a.txt", Bytes(text), text.size()}}));
    }
    ASSERT_TRUE(SetGameFolder(game.string()));
    struct rlimit low = kept;
    // Only the soft limit goes down. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    low.rlim_cur = rlim_t(open + 40);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    g_boxes.clear();
    SetDataMessageBoxHook(CatchBox);
    // Results are only collected while the limit is low. An ASSERT in this stretch could leave the
    // test early, with the limit still lowered for the tests that follow.
    const int mounted = MountGameArchives();
    std::vector<std::string> read;
    for (int i = 0; i < count; ++i) {
        std::string text;
        // No Pack folders exist on disk, so the text can come only from the archives. A failed
        // read still adds an entry, which keeps index i in step with archive i.
        read.push_back(KitReadWholeFile("Pack" + std::to_string(i) + "/a.txt", &text) ? text : "(failed)");
    }
    setrlimit(RLIMIT_NOFILE, &kept);
    SetDataMessageBoxHook(nullptr);
    EXPECT_EQ(mounted, count);
    EXPECT_TRUE(g_boxes.empty()) << (g_boxes.empty() ? "" : g_boxes[0]);
    for (int i = 0; i < count; ++i) EXPECT_EQ(read[size_t(i)], "member " + std::to_string(i));
}

// Each case adds one unpackable item to an otherwise plain folder. The packer must refuse it, name
// it and its problem, and leave no output behind.
TEST_F(ArchiveTest, PackingRefusesLinksAndHugeFilesWithAClearMessage) {
    const fs::path folder = root_ / "pack";
    WriteHost(folder / "Data" / "A.txt", Bytes("plain"));
    struct Case {
        const char* what;
        std::function<void()> make;
        // A part of the error text, not the whole of it.
        const char* message;
    };
    const Case cases[] = {
        {"a link to a file inside", [&] { fs::create_symlink("A.txt", folder / "Data" / "a-link.txt"); },
         "a-link.txt: a symbolic link"},
        {"a link to a folder outside", [&] { fs::create_directory_symlink("/etc", folder / "etc"); },
         "etc: a symbolic link"},
        // A sparse file: its size is refused before any byte is read.
        {"a 30 GB file", [&] {
             // The file is created empty and then stretched, so on file systems with sparse files
             // it takes almost no disk space. 30 << 30 is the 32212254720 in the message.
             std::ofstream(folder / "Huge.bin").close();
             fs::resize_file(folder / "Huge.bin", uint64_t(30) << 30);
         },
         "Huge.bin: 32212254720 bytes, larger than the 1073741824 bytes"},
        {"a file just over the member limit", [&] {
             std::ofstream(folder / "Big.bin").close();
             // One byte past the limit of 1073741824, to pin the boundary itself.
             fs::resize_file(folder / "Big.bin", kZelkMaxMemberSize + 1);
         },
         "Big.bin: 1073741825 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts afresh, so that a link or file from the previous case can't be what gets refused.
        // The removal deletes a link itself and doesn't follow it into /etc.
        fs::remove_all(folder);
        WriteHost(folder / "Data" / "A.txt", Bytes("plain"));
        c.make();
        std::string error;
        EXPECT_FALSE(PackFolderToZelk(folder.string(), (root_ / "out.zelk").string(), true, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // The refusal must not be put down to letter case, which would send the user after the
        // wrong problem.
        EXPECT_EQ(error.find("letter case"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(root_ / "out.zelk"));
        for (const auto& e : fs::directory_iterator(root_))
            EXPECT_EQ(e.path().filename().string().find(".zelk-pack-"), std::string::npos) << e.path();
    }
}

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through a macro of its own. The nested
// #if keeps the call away from compilers that don't know __has_feature. The flag leaves out the
// bounded-memory check, as address sanitizer reserves a great deal of address space for itself.
#define ZELK_ARCHIVE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_ARCHIVE_TEST_ASAN 1
#endif

// An archive member of `size` bytes of 'a' as an LZ stream: a few hundred KB of
// archive for hundreds of MB of member, its CRC-32 right.
RawMember LargeMember(const std::string& name, uint64_t atLeast, uint32_t* crc) {
    // Rounds up to whole back references. For 128 MiB + 1 the division gives 16379 repeats, hence
    // 134,225,906 bytes from a stream of 10 + 4 * 16379 = 65,526.
    const int repeats = int((atLeast - 1 + 8194) / 8195);
    const uint64_t size = 1 + uint64_t(repeats) * 8195;
    // The CRC-32 is carried on from one 1 MiB block to the next, with a shorter last block, so the
    // full member is at no time held in memory.
    std::vector<uint8_t> step(1 << 20, 'a');
    uint32_t c = 0;
    for (uint64_t done = 0; done < size; done += step.size())
        c = Crc32(step.data(), size_t(std::min<uint64_t>(step.size(), size - done)), c);
    *crc = c;
    return {name, RunOfA(uint32_t(size), repeats, {}), size, 1};
}

// Puts the CRC-32 of member i into a built archive and seals its directory again.
void SetMemberCrc(std::vector<uint8_t>& a, size_t i, uint32_t crc) {
    // The CRC-32 field is at byte 24 of the record; for member 1 that is 32 + 40 + 24 = 96. It
    // lies under the directory checksum, hence the new seal afterwards.
    for (int k = 0; k < 4; ++k) a[32 + i * 40 + 24 + size_t(k)] = uint8_t(crc >> (8 * k));
    FixDirCrc(a);
}

std::vector<std::string> g_errors;
void CatchError(const std::string& l1, const std::string& l2, const std::string&) { g_errors.push_back(l1 + "|" + l2); }
std::vector<std::string> g_errorBoxes;
// The views are copied into strings, because the text behind them need not outlive the call.
void CatchErrorBox(bool, std::string_view l1, std::string_view l2, std::string_view) {
    g_errorBoxes.push_back(std::string(l1) + "|" + std::string(l2));
}

// True if at least one line contains the text anywhere within it.
bool Holds(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

}  // namespace

// Gives five loaders and openers members that are tiny in the archive but too large once decoded,
// first in this process and then in a child with little memory.
TEST_F(ArchiveTest, MembersPastTheirReadersLimitAreRefusedBeforeTheyAreDecoded) {
    // An XY-array text and a CSV file past their 128 MiB, an image past its
    // 256 MiB: each unpacks from a few hundred KB of archive.
    uint32_t textCrc = 0, imageCrc = 0;
    std::vector<uint8_t> archive = BuildRaw({LargeMember("Tables/big.txt", kXyTextMaxFileBytes + 1, &textCrc),
                                             LargeMember("Picture/huge.png", kKitMaxImageFileBytes + 1, &imageCrc),
                                             {"Tables/small.txt", Bytes("Array Data,\r\n7,8,\r\n"), 19}});
    ASSERT_EQ(kDbMaxCsvFileBytes, kXyTextMaxFileBytes);  // one member serves both
    // BuildRaw got no decoded bytes, so its CRC-32 values cover the LZ streams. With the right
    // ones in place, the size is the only thing left to object to.
    SetMemberCrc(archive, 0, textCrc);
    SetMemberCrc(archive, 1, imageCrc);
    // The two streams take about 65 KB and 131 KB, which brings the whole archive to roughly 197
    // KB.
    EXPECT_LT(archive.size(), size_t{300} << 10);
    const fs::path game = root_ / "game";
    WriteHost(game / "Data.zelk", archive);
    fs::create_directories(game / "Data");
    ASSERT_TRUE(SetGameFolder(game.string()));
    ASSERT_EQ(MountGameArchives(), 1);
    const std::string big = "Data/Tables/big.txt", huge = "Data/Picture/huge.png";
    ASSERT_GT(KitGetFileSizeByPath(big), int64_t(kXyTextMaxFileBytes));

    // Each reader refuses by the size, names the file and says it is too large;
    // the next read of a file within the limit goes on as usual.
    auto check = [&](bool quietBoxes) {
        g_errors.clear();
        g_errorBoxes.clear();
        ClearReportedErrors();
        varenv::SetErrorHook(CatchError);
        ErrorBoxHooks hooks;
        hooks.showBox = CatchErrorBox;
        SetErrorBoxHooks(hooks);
        XyArrayRef xy;
        xy.named = true;
        xy.name = "big";
        // Refusals come back differently: 0 from the two table loaders, 0 or -1 from the opener
        // depending on its first argument. After a first mismatch the && skips the remaining
        // calls, so the counts below may then be off too.
        bool ok = LoadXyArrayText(big, xy, 0, 10) == 0;
        ok = ok && UserDatabase().ImportCsvFile(big, 0, 0, 10, false) == 0;
        ok = ok && OpenGameFile(10, GameFolder() + huge) == 0 && OpenGameFile(20, GameFolder() + huge) == -1;
        ok = ok && !LoadGraphicCached(huge, 1, 1, 0, false);
        ok = ok && LoadGraphicUncached(nullptr, false, false, huge, 1, 1) == -1;
        // The hooks are still in place here, so an error raised by this good file would show up in
        // the counts.
        ok = ok && LoadXyArrayText("Data/Tables/small.txt", xy, 0, 10) == 1;
        varenv::SetErrorHook(nullptr);
        SetErrorBoxHooks(ErrorBoxHooks());
        const std::string textSays = big + " is too large to load.\nThe file holds " +
                                     std::to_string(KitGetFileSizeByPath(big)) + " bytes; at most " +
                                     std::to_string(kXyTextMaxFileBytes) + " bytes are read.";
        const std::string imageSays = huge + " is too large to load.";
        if (!quietBoxes) {
            // One from the XY array loader and one from the CSV import.
            EXPECT_EQ(g_errors.size(), 2u);
            for (const std::string& e : g_errors) EXPECT_EQ(e, Translate("読み込みエラー") + "|" + textSays);
            // One from each of the two graphic loaders.
            EXPECT_EQ(g_errorBoxes.size(), 2u);
            for (const std::string& e : g_errorBoxes) EXPECT_EQ(e.find(imageSays), 0u) << e;
            EXPECT_EQ(std::count_if(ReportedErrors().begin(), ReportedErrors().end(),
                                    [&](const std::string& l) { return l.find(imageSays) == 0; }),
                      2);  // the two opens log it; their callers show their own boxes
        }
        return ok && g_errors.size() == 2 && g_errorBoxes.size() == 2 && Holds(g_errors, textSays);
    };
    // The plain run comes first, as its EXPECT output tells more than an exit code. The second
    // runs in a child process, so the 64 MiB cap ends with it. That is half of the smaller member,
    // so decoding either one whole would not fit.
    EXPECT_TRUE(check(false));
    // Within bounded memory: nothing of the hundreds of MB is decoded.
#ifndef ZELK_ARCHIVE_TEST_ASAN
    EXPECT_EXIT(
        {
            zelktest::LimitMemoryTo(64ull << 20);
            std::_Exit(check(true) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
#endif
}

}  // namespace ZELK_TEST_FILE
