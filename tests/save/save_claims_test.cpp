// Saves whose counts and lengths claim far more than their bytes can hold.
// A body may claim up to 255 times its file, so a small file can promise a
// body of many megabytes; every such save here is sound as a file (its sizes,
// LZ4 block and checks all hold) and holds one count or length that makes
// the parse build more than the body holds. Each is refused as damaged,
// within a memory limit far below what it claims, and the running game stays
// as it was.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "data/save_file.h"
#include "map/game_map.h"
#include "save_body_maker.h"
#include "save_fixture.h"
#include "support/memory_limit.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Boxes;
using savetest::HasBox;
using savetest::SampleGame;

namespace {

using namespace savetest;

// A save file: the body's bytes before `at`, then `claim`, then zero bytes
// up to a body of bodyBytes (zeros are sound fields of every kind: counts and
// lengths of 0), sealed so that every check holds. The LZ4 block is made by
// hand, quickly: every long run of zeros is one match of the zero before it.
std::vector<uint8_t> SaveClaiming(const Body& b, int32_t at, const std::vector<uint8_t>& claim, size_t bodyBytes) {
    // The bytes given; the zeros after them are never made.
    std::vector<uint8_t> head(b.bytes.begin() + kSaveBodyStart, b.bytes.begin() + at);
    head.insert(head.end(), claim.begin(), claim.end());
    const size_t total = std::max(head.size(), bodyBytes);
    auto byteAt = [&](size_t i) { return i < head.size() ? head[i] : uint8_t{0}; };
    std::vector<uint8_t> packed(kSaveBodyStart, 0);
    auto length = [&packed](size_t n) {
        for (; n >= 255; n -= 255) packed.push_back(255);
        packed.push_back(static_cast<uint8_t>(n));
    };
    auto sequence = [&](size_t from, size_t to, size_t match) {
        const size_t n = to - from;
        const size_t field = match ? match - 4 : 0;
        packed.push_back(static_cast<uint8_t>(std::min<size_t>(n, 15) << 4 | std::min<size_t>(field, 15)));
        if (n >= 15) length(n - 15);
        for (size_t k = from; k < to; ++k) packed.push_back(byteAt(k));
        if (!match) return;
        packed.push_back(1);  // offset 1: the zero before
        packed.push_back(0);
        if (field >= 15) length(field - 15);
    };
    size_t literalsFrom = 0;
    for (size_t i = 0; i < total;) {
        if (byteAt(i) != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < head.size() && head[j] == 0) ++j;
        if (j >= head.size()) j = total;
        // A match starts at least 12 bytes before the end and leaves the last 5 to literals.
        const size_t matchEnd = std::min(j, total - 5);
        if (i + 1 + 12 <= total && matchEnd >= i + 1 + 64) {
            sequence(literalsFrom, i + 1, matchEnd - i - 1);
            literalsFrom = matchEnd;
        }
        i = j;
    }
    sequence(literalsFrom, total, 0);
    uint8_t x = 0;  // the body's XOR (the size fields before it are zero; so are the zeros after the head)
    for (uint8_t v : head) x ^= v;
    return SealSaveFile(std::move(packed), static_cast<int32_t>(total), x, 3, 99);
}

struct ClaimCase {
    const char* name;
    // The claim and where it goes; bodyBytes: the body it is given.
    std::function<std::vector<uint8_t>(const Body&, int32_t* at)> claim;
    size_t bodyBytes;
    // The XY total limit in force while the save is read (0: as it is).
    int64_t xyLimit = 0;
};

constexpr size_t kMiB = size_t{1} << 20;
// What the reading child may take beyond what it holds already: each claim
// asks for several times this.
[[maybe_unused]] constexpr unsigned long long kHeadroom = 40ull << 20;

}  // namespace

TEST_F(SampleGame, CountsAndLengthsBeyondWhatASaveHoldsAreRefusedAsDamageWithinBoundedMemory) {
    // A running map without events or saved list, so that the map block's
    // event count is the int32 before its 11 zoom values and an empty list.
    ASSERT_TRUE(GameMap().Load(0));
    GameMap().Events.clear();
    GameMap().SavedIntList.clear();
    SetState(3);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const Body body = TakeBody(ReadBytes(SavePath(1)));
    ASSERT_FALSE(body.bytes.empty());
    const int32_t eventCountAt = body.starts[kGameState] - 4 - 44 - 4;
    {
        int32_t stored = -1;
        std::memcpy(&stored, body.bytes.data() + eventCountAt, 4);
        ASSERT_EQ(stored, 0) << "the map block's event count is not where it was looked for";
    }

    const ClaimCase cases[] = {
        {"numbered XY arrays of 65,535 empty rows each (24 bytes a row once read)",
         [](const Body& b, int32_t* at) {
             *at = b.starts[kXy];
             std::vector<uint8_t> c;
             const int arrays = 100;
             PutI32(c, arrays);
             for (int i = 0; i < arrays; ++i) {
                 PutI32(c, i);
                 PutI16(c, -1);  // 65,535 rows
                 c.resize(c.size() + 2 * 65535, 0);
             }
             return c;
         },
         0, int64_t{16} << 20},
        {"an XY array name of 60 MiB",
         [](const Body& b, int32_t* at) {
             *at = b.starts[kXy];
             std::vector<uint8_t> c;
             PutI32(c, 0);  // no numbered arrays
             PutI32(c, 1);  // one named
             PutI32(c, 60 << 20);
             return c;
         },
         64 * kMiB},
        {"a string variable of 60 MiB",
         [](const Body& b, int32_t* at) {
             *at = b.starts[kVariables];
             std::vector<uint8_t> c;
             PutI32(c, 0);  // seed
             PutI32(c, 0);  // no map self variables
             PutI32(c, 0);  // no variable tables
             PutI32(c, 1);  // one string
             PutI32(c, 60 << 20);
             return c;
         },
         64 * kMiB},
        {"60 million self-variable events of one map (one byte each, 24 once read)",
         [](const Body& b, int32_t* at) {
             *at = b.starts[kVariables];
             std::vector<uint8_t> c;
             PutI32(c, 0);  // seed
             PutI32(c, 1);  // one map
             PutI32(c, 60000000);
             return c;
         },
         64 * kMiB},
        {"200,000 map events",
         [eventCountAt](const Body&, int32_t* at) {
             *at = eventCountAt;
             std::vector<uint8_t> c;
             PutI32(c, 200000);
             return c;
         },
         24 * kMiB},
        {"a mask name of 60 MiB",
         [](const Body& b, int32_t* at) {
             *at = b.starts[kMasks];
             std::vector<uint8_t> c;
             PutI32(c, 1);
             PutI32(c, 60 << 20);
             return c;
         },
         64 * kMiB},
        {"10,000 variable-database types of 10,000 data without items, one of them 10,001 (no bytes each)",
         [](const Body& b, int32_t* at) {
             *at = b.starts[kVariableDb];
             std::vector<uint8_t> c;
             c.push_back(111);
             PutI32(c, 10000);
             for (int t = 0; t < 10000; ++t) {
                 PutI32(c, 0);      // no items
                 PutI32(c, 0);      // data-name source
                 PutI32(c, 0);      // empty source name
                 PutI32(c, t == 9999 ? 10001 : 10000);  // data: one past what a type holds
             }
             return c;
         },
         0},
    };

    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t at = 0;
        const std::vector<uint8_t> claim = c.claim(body, &at);
        const std::vector<uint8_t> file = SaveClaiming(body, at, claim, c.bodyBytes);

        ASSERT_FALSE(file.empty());
        ASSERT_LT(file.size(), 2 * kMiB);  // a small file
        fs::remove(SavePath(1).string() + ".broken");
        WriteBytes(SavePath(1), file);
        SaveCache().Clear();
        SaveCache().EvictSnapshots();  // and the memory kept from the last read
        SetState(6);
        Boxes().clear();

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
#ifndef ZELK_TEST_ASAN
            // (The sanitizer reserves its shadow memory: no address-space limit there.)
            zelktest::LimitMemoryTo(kHeadroom);
#endif
            if (c.xyLimit > 0) SetXyTotalLimit(c.xyLimit);
            const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
            Game_Variables& vars = LiveVariables();
            const bool untouched = vars.GetNumber(2000010) == 6 && vars.GetString(3000002) == "text6" &&
                                   GetXyArrayValue(7, 2, 3) == 6 && GetNamedXyArrayValue("table", 0, 1) == 12 &&
                                   LiveGameState().value9 == 18;
            int code = 0;
            if (result != 0) code |= 1;
            if (!HasBox("破損")) code |= 2;
            if (HasBox("メモリが不足")) code |= 4;
            if (!untouched) code |= 8;
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        const int code = WEXITSTATUS(status);
        EXPECT_EQ(code & 1, 0) << "the load did not fail";
        EXPECT_EQ(code & 2, 0) << "no damaged-save box";
        EXPECT_EQ(code & 4, 0) << "taken for a shortage of memory";
        EXPECT_EQ(code & 8, 0) << "the running game changed";
        // Moved aside: a later load does not meet it again.
        EXPECT_FALSE(fs::exists(SavePath(1)));
        EXPECT_TRUE(fs::exists(SavePath(1).string() + ".broken"));
    }
}

}  // namespace ZELK_TEST_FILE
