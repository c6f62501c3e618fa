// Save files made by hand for the tests of what a body may claim: a sound
// save's body taken apart at its blocks, and bodies of any size written as
// LZ4 sequences directly (runs of zeros and repeated records become matches),
// so that a file of a few megabytes can hold a body of a gigabyte. Every file
// made here is sound as a file: its sizes, LZ4 block, check value and file
// check all hold.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/save_cache.h"
#include "data/save_file.h"
#include "data/save_stream.h"

namespace savetest {

// The blocks of a body in order (their starts are Body::starts).
enum Block { kXy, kMap, kGameState, kVariables, kPlayer, kPictures, kMasks, kVariableDb, kReplay, kBlocks };

// A sound save's body and where its blocks begin.
struct Body {
    std::vector<uint8_t> bytes;        // 28 zero bytes (header and size fields), then the body
    int32_t starts[kBlocks + 1] = {};  // the last: the end marker
};

inline Body TakeBody(const std::vector<uint8_t>& file) {
    Body b;
    DecodedSave d;
    if (DecodeSaveFile(file, &d) != SaveDecodeStatus::Ok) return b;
    std::fill(d.body.begin(), d.body.begin() + kSaveBodyStart, 0);
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(d.body, kSaveBodyStart);
    s.utf8Strings = 1;
    uint8_t marker = 0;
    std::string title;
    int16_t version = 0;
    s.ReadU8(&marker);
    s.ReadText16(&title);
    s.ReadI16(&version);
    s.saveVersion = version;
    b.starts[0] = s.cursor;
    std::vector<int32_t> ends;
    Game_Snapshot scratch;
    const bool read = scratch.ReadSave(&ends);
    s.Release();
    if (!read || ends.size() != kBlocks) return b;
    for (int i = 0; i < kBlocks; ++i) b.starts[i + 1] = ends[static_cast<size_t>(i)];
    b.bytes = std::move(d.body);
    return b;
}

inline void PutI16(std::vector<uint8_t>& v, int16_t x) {
    const auto u = static_cast<uint16_t>(x);
    v.push_back(static_cast<uint8_t>(u));
    v.push_back(static_cast<uint8_t>(u >> 8));
}
inline void PutI32(std::vector<uint8_t>& v, int32_t x) {
    const auto u = static_cast<uint32_t>(x);
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
// A text with an int32 length (its bytes and a zero byte).
inline void PutText32(std::vector<uint8_t>& v, const std::string& text) {
    PutI32(v, static_cast<int32_t>(text.size() + 1));
    v.insert(v.end(), text.begin(), text.end());
    v.push_back(0);
}

// What a writer of the save stream writes, as bytes.
inline std::vector<uint8_t> Written(const std::function<void()>& write) {
    std::vector<uint8_t> out;
    WriteToBytes(write, &out);
    return out;
}

// A body written as LZ4 sequences: literal bytes, and copies of bytes just
// written (a run of zeros, a record repeated). The decoded bytes are never
// held: only the last 64 KiB, to know what a copy copies.
class LzBody {
public:
    void Literal(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) Put(b);
        literals_.insert(literals_.end(), bytes.begin(), bytes.end());
    }
    // `length` bytes copied from `offset` bytes back (1..65535; the bytes must be there).
    void Copy(size_t offset, uint64_t length) {
        if (length < 4) {
            std::vector<uint8_t> bytes;
            for (uint64_t i = 0; i < length; ++i) bytes.push_back(At(offset));
            Literal(bytes);
            return;
        }
        Flush(offset, length);
        // The copied bytes repeat the `offset` bytes before them: the check
        // value and the history take whole repeats at once, so a copy of a
        // gigabyte costs what a copy of its last 64 KiB does.
        std::vector<uint8_t> period(offset);
        for (size_t j = 0; j < offset; ++j) period[j] = At(offset - j);
        uint8_t all = 0;
        for (uint8_t b : period) all ^= b;
        if ((length / offset) % 2 == 1) xor_ ^= all;
        for (uint64_t j = 0; j < length % offset; ++j) xor_ ^= period[j];
        for (uint64_t i = length > kHistory ? length - kHistory : 0; i < length; ++i)
            history_[(size_ + i) % kHistory] = period[i % offset];
        size_ += length;
    }
    void Zeros(uint64_t n) {
        if (n == 0) return;
        if (n < 8) {
            Literal(std::vector<uint8_t>(n, 0));
            return;
        }
        Literal({0});
        Copy(1, n - 1);
    }
    // The last `size` bytes written, `times` times more.
    void Repeat(size_t size, uint64_t times) { Copy(size, static_cast<uint64_t>(size) * times); }
    uint64_t Size() const { return size_; }

    // The sealed save file (format 3).
    std::vector<uint8_t> File() {
        // The block's last sequence is literals only and at least 12 bytes
        // long: the end of the last copy becomes literals when it is shorter.
        if (literals_.size() < 12 && !sequences_.empty()) {
            Sequence& last = sequences_.back();
            const uint64_t need = std::min<uint64_t>(12 - literals_.size(), last.length);
            std::vector<uint8_t> tail;
            for (uint64_t i = need; i > 0; --i) tail.push_back(history_[(size_ - literals_.size() - i) % kHistory]);
            last.length -= need;
            if (last.length < 4) {
                // Too short a copy: it becomes literals too.
                std::vector<uint8_t> head;
                for (uint64_t i = last.length; i > 0; --i)
                    head.push_back(history_[(size_ - literals_.size() - need - i) % kHistory]);
                last.length = 0;
                tail.insert(tail.begin(), head.begin(), head.end());
            }
            tail.insert(tail.end(), literals_.begin(), literals_.end());
            literals_ = std::move(tail);
        }
        std::vector<uint8_t> packed(kSaveBodyStart, 0);
        auto length = [&packed](uint64_t n) {
            for (; n >= 255; n -= 255) packed.push_back(255);
            packed.push_back(static_cast<uint8_t>(n));
        };
        auto emit = [&](const std::vector<uint8_t>& lits, size_t offset, uint64_t match) {
            const uint64_t n = lits.size();
            const uint64_t field = match ? match - 4 : 0;
            packed.push_back(static_cast<uint8_t>(std::min<uint64_t>(n, 15) << 4 | std::min<uint64_t>(field, 15)));
            if (n >= 15) length(n - 15);
            packed.insert(packed.end(), lits.begin(), lits.end());
            if (!match) return;
            packed.push_back(static_cast<uint8_t>(offset));
            packed.push_back(static_cast<uint8_t>(offset >> 8));
            if (field >= 15) length(field - 15);
        };
        std::vector<uint8_t> carried;
        for (Sequence& q : sequences_) {
            q.literals.insert(q.literals.begin(), carried.begin(), carried.end());
            carried.clear();
            if (q.length == 0) {
                carried = std::move(q.literals);
                continue;
            }
            emit(q.literals, q.offset, q.length);
        }
        carried.insert(carried.end(), literals_.begin(), literals_.end());
        emit(carried, 0, 0);
        return SealSaveFile(std::move(packed), static_cast<int32_t>(size_), xor_, 3, 99);
    }

private:
    static constexpr size_t kHistory = 65536;
    struct Sequence {
        std::vector<uint8_t> literals;
        size_t offset = 0;
        uint64_t length = 0;
    };
    void Put(uint8_t b) {
        history_[size_ % kHistory] = b;
        xor_ ^= b;
        ++size_;
    }
    uint8_t At(size_t offset) const { return history_[(size_ - offset) % kHistory]; }
    void Flush(size_t offset, uint64_t length) {
        sequences_.push_back({std::move(literals_), offset, length});
        literals_.clear();
    }
    std::vector<uint8_t> history_ = std::vector<uint8_t>(kHistory, 0);
    std::vector<uint8_t> literals_;
    std::vector<Sequence> sequences_;
    uint64_t size_ = 0;
    uint8_t xor_ = 0;
};

}  // namespace savetest
