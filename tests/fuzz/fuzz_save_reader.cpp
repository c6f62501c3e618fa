// Fuzzes the save reader: the container (sizes, decompression, transforms)
// and whole bodies, every block in order (XY arrays, map, game state,
// variables, player, pictures, mask history, variable database, replay),
// read into a snapshot as a load reads them, in any save version from 140 to
// the current one. Nothing may be read past the bytes, a parse runs in a
// count of what it holds (zm::CountedMemory) that refuses it at its budget,
// and what the sanitizer sees the parse keep may not pass what the count
// says it holds.
//
// The first byte picks the mode (bits 0-1), the save version (bits 2-5: 140 +
// n), a second read through a window (bit 6) and code-page texts (bit 7); the
// second byte is the window's piece size. Modes:
//   0  the rest is a body;
//   1  the rest is a file: decoded whole and through the reader's window (the
//      two must agree), and a body decoded whole is read as a load reads it;
//   2  the rest is an XY-array text file;
//   3  the rest describes a body that may be far larger than any input (a
//      claim of a hundred million entries backed by repeated records): a list
//      of pieces, each a byte n then, for n < 128, n + 1 literal bytes, or for
//      n >= 128 a 16-bit p and a 16-bit count c (little-endian): the last
//      p + 1 bytes written, repeated c << (n & 15) bytes long. The body is
//      made while it is read, 128 MiB at most.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/counted_memory.h"
#include "data/database.h"
#include "data/database_io.h"
#include "data/save_cache.h"
#include "data/save_decode.h"
#include "data/save_file.h"
#include "data/save_stream.h"
#include "data/xy_arrays.h"
#include "fuzz_game.h"

// A run builds and frees a snapshot or two: a smaller quarantine than the
// sanitizer's 256 MB lets freed memory be used again sooner (fresh pages cost
// more than the run), and still holds everything one run frees.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

namespace {

// What one parse may build (the load's budget is the memory left): small, so
// that a run costs little whatever its claims (the budget stops a parse long
// before a large claim is built, which is what the claims test).
constexpr int64_t kBuildBudget = int64_t{256} << 10;
// The largest body mode 3 makes.
constexpr uint64_t kMaxMadeBody = uint64_t{128} << 20;

// A game folder with a variable database, as every block reader needs it.
void StartGame() {
    StartHeadlessFuzzGame("save-reader", true);
    Game_Database db;
    db.SetTypeCount(2);
    db.SetItemKinds(0, {1, 2, 1}, 3, {5, 0, 7});
    db.SetDataCount(0, 3);
    const std::vector<uint8_t> project = BuildDatabaseProjectFile(db, DbFileOptions{});
    const std::filesystem::path folder = std::filesystem::path(FuzzGameFolder()) / "Data" / "BasicData";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "CDataBase.project", std::ios::binary);
    out.write(reinterpret_cast<const char*>(project.data()), static_cast<std::streamsize>(project.size()));
}

// Mode 3's body, made piece by piece as the reader asks for it.
class MadeBody {
public:
    MadeBody(const uint8_t* program, size_t size) : p_(program), size_(size) {
        // The body's size: the sum of the pieces, within the limit.
        MadeBody copy = *this;
        while (copy.made_ < kMaxMadeBody && copy.NextPiece()) copy.made_ += copy.left_;
        total_ = std::min(copy.made_, kMaxMadeBody);
    }
    uint64_t Size() const { return total_; }
    // A few kilobytes at a time: a parse that stops early makes little.
    static size_t Fill(void* self, uint8_t* dst, size_t room) {
        return static_cast<MadeBody*>(self)->Make(dst, std::min<size_t>(room, 4096));
    }

private:
    size_t Make(uint8_t* dst, size_t room) {
        size_t n = 0;
        while (n < room && made_ < kMaxMadeBody) {
            if (left_ == 0 && !NextPiece()) break;
            const uint8_t b = period_ == 0 ? p_[literalAt_++] : ring_[(made_ - period_) % sizeof ring_];
            ring_[made_ % sizeof ring_] = b;
            dst[n++] = b;
            ++made_;
            --left_;
        }
        return n;
    }
    bool NextPiece() {
        while (at_ < size_) {
            const uint8_t op = p_[at_++];
            if (op < 128) {
                const size_t len = std::min<size_t>(op + 1u, size_ - at_);
                if (len == 0) return false;
                period_ = 0;
                left_ = len;
                literalAt_ = at_;
                at_ += len;
                return true;
            }
            if (at_ + 4 > size_) return false;
            const uint64_t period = (uint64_t{p_[at_]} | uint64_t{p_[at_ + 1]} << 8) + 1u;
            const uint64_t count = (uint64_t{p_[at_ + 2]} | uint64_t{p_[at_ + 3]} << 8) << (op & 15);
            at_ += 4;
            // A copy reaches only bytes already made.
            if (count == 0 || period > made_) continue;
            period_ = period;
            left_ = count;
            return true;
        }
        return false;
    }

    const uint8_t* p_;
    size_t size_;
    size_t at_ = 0, literalAt_ = 0;
    uint64_t made_ = 0, left_ = 0, period_ = 0, total_ = 0;
    uint8_t ring_[65536] = {};
};

// Reads a body into a snapshot with the budget, in a count that refuses the
// parse past it; checks that what the snapshot keeps is what the count says
// it holds. Returns the stream's state after the read.
struct ReadResult {
    bool ok;
    int32_t cursor;
    uint8_t overrun, refused;
};
ReadResult ReadBody(int16_t version, int32_t utf8) {
    SaveStream& s = GetSaveStream();
    s.saveVersion = version;
    s.utf8Strings = utf8;
    s.buildBudget = kBuildBudget;
    ReadResult r{};
    Game_Snapshot snap;
    const size_t before = __sanitizer_get_current_allocated_bytes();
    {
        zm::CountedMemory count(kBuildBudget);
        try {
            r.ok = snap.ReadSave();
        } catch (const zm::AllocationRefused&) {
            r.ok = false;
            s.buildRefused = 1;
        }
        count.Lift();
        r.cursor = s.cursor;
        r.overrun = s.overrun;
        r.refused = s.buildRefused;
        if (count.Peak() > kBuildBudget) __builtin_trap();
        // What the snapshot holds is what the count says it holds (the
        // sanitizer counts the bytes asked for, the count the blocks given).
        const size_t after = __sanitizer_get_current_allocated_bytes();
        const int64_t held = std::max<int64_t>(count.Held(), 0);
        if (after > before && after - before > static_cast<size_t>(held) + (size_t{64} << 10)) __builtin_trap();
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (StartGame(), true);
    (void)started;
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t piece = size_t{1} + data[1];
    const int16_t version = static_cast<int16_t>(140 + ((mode >> 2) & 15));
    const int32_t utf8 = (mode & 0x80) ? 0 : 1;
    std::vector<uint8_t> bytes(data + 2, data + size);
    std::vector<uint8_t> body;
    SaveStream& s = GetSaveStream();
    switch (mode & 3) {
    case 0: body = std::move(bytes); break;
    case 1: {
        // The body's memory is that of the last decode, as the save cache
        // passes it: nothing of an earlier file may show through.
        static std::vector<uint8_t> spare;
        DecodedSave d;
        d.body = std::move(spare);
        if (!d.body.empty()) std::fill(d.body.begin(), d.body.end(), uint8_t{0xA5});
        const SaveDecodeStatus status = DecodeSaveFile(bytes, &d);
        DecodedSave fresh;
        if (DecodeSaveFile(bytes, &fresh) != status || (status == SaveDecodeStatus::Ok && fresh.body != d.body))
            __builtin_trap();
        // The same file through the windowed decoder.
        std::vector<uint8_t> file = bytes;
        DecodedSave info;
        const SaveDecodeStatus prepared = PrepareSaveFile(file, &info);
        if (prepared != SaveDecodeStatus::Ok) {
            if (prepared != status) __builtin_trap();
        } else {
            SaveBodyReader reader(file, info);
            uint8_t part[777];
            size_t at = kSaveBodyStart;
            bool same = true;
            for (size_t k; (k = reader.Read(part, sizeof part)) > 0; at += k)
                same = same && at + k <= d.body.size() && std::memcmp(part, d.body.data() + at, k) == 0;
            // The windowed decoder may refuse more than LZ4 does (a match
            // offset of 0, a match into the block's last bytes), never less,
            // and what it accepts decodes alike.
            const bool whole = reader.Sound();
            if (info.compressed && whole && (status != SaveDecodeStatus::Ok || !same)) __builtin_trap();
        }
        if (status != SaveDecodeStatus::Ok) return 0;
        // The body as a load reads it: the marker, title and version, then
        // the blocks in the version the file gives.
        s.AdoptBuffer(d.body, d.bodyStart);
        uint8_t marker = 0;
        std::string title;
        int16_t fileVersion = 0;
        if (s.ReadU8(&marker) && s.ReadText16(&title) && s.ReadI16(&fileVersion) && fileVersion <= SaveFormatVersion)
            ReadBody(fileVersion, d.utf8 ? 1 : 0);
        s.Release();
        spare = std::move(d.body);
        return 0;
    }
    case 2: {
        XyArrayRef r;
        r.number = 1;
        ResetLiveXyArrays();
        ParseXyArrayText(std::string(bytes.begin(), bytes.end()), r, 0, 100);
        return 0;
    }
    case 3: {
        MadeBody made(bytes.data(), bytes.size());
        static std::vector<uint8_t> window;  // kept, as the save cache keeps it
        s.OpenReader(std::move(window), 0, static_cast<int32_t>(made.Size()), &MadeBody::Fill, &made);
        ReadBody(version, utf8);
        window = s.TakeBuffer();
        s.Release();
        return 0;
    }
    }

    s.AdoptBuffer(body, 0);
    const ReadResult whole = ReadBody(version, utf8);
    if (mode & 0x40) {
        // The same body through a window, a few bytes at a time: the parse
        // stops at the same place with the same result (unless the budget
        // stopped either: the window's growth is charged, a whole buffer's not).
        struct Source {
            const std::vector<uint8_t>* bytes;
            size_t at = 0, piece;
            static size_t Fill(void* self, uint8_t* dst, size_t room) {
                auto* src = static_cast<Source*>(self);
                const size_t n = std::min({room, src->piece, src->bytes->size() - src->at});
                std::copy_n(src->bytes->data() + src->at, n, dst);
                src->at += n;
                return n;
            }
        } source{&body, 0, piece};
        static std::vector<uint8_t> window;
        s.OpenReader(std::move(window), 0, static_cast<int32_t>(body.size()), &Source::Fill, &source);
        const ReadResult windowed = ReadBody(version, utf8);
        if (!whole.refused && !windowed.refused &&
            (windowed.ok != whole.ok || windowed.cursor != whole.cursor || windowed.overrun != whole.overrun))
            __builtin_trap();
        window = s.TakeBuffer();
    }
    s.Release();
    return 0;
}
