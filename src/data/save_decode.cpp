#include "data/save_decode.h"

#include <algorithm>
#include <cstring>

namespace {
// The farthest an LZ4 match reaches back, and the bytes decoded beyond it at a time.
constexpr size_t kHistoryBytes = 64 * 1024;
constexpr size_t kChunkBytes = 192 * 1024;

// The decoding memory of the last reader of this thread, for the next one (a
// fresh buffer would be fresh pages again).
thread_local std::vector<uint8_t> t_spareOut;

// a > b - c for unsigned a, b and small c, without wrapping.
bool PastLimit(uint64_t a, uint64_t b, uint64_t c) { return a + c > b; }
}  // namespace

Lz4BlockReader::Lz4BlockReader(const uint8_t* src, size_t srcSize, uint64_t outSize)
    : src_(src), srcSize_(srcSize), outSize_(outSize) {
    if (srcSize == 0) {
        phase_ = outSize == 0 ? Phase::Done : Phase::Failed;
        return;
    }
    if (outSize == 0) {
        // Only the empty block's single zero token decodes to nothing.
        phase_ = srcSize == 1 && src[0] == 0 ? Phase::Done : Phase::Failed;
        return;
    }
    out_ = std::move(t_spareOut);
    t_spareOut = std::vector<uint8_t>();
    if (out_.size() != kHistoryBytes + kChunkBytes) out_.resize(kHistoryBytes + kChunkBytes);
}

bool Lz4BlockReader::Fail() {
    phase_ = Phase::Failed;
    return false;
}

size_t Lz4BlockReader::Read(uint8_t* dst, size_t room) {
    size_t done = 0;
    while (done < room) {
        if (delivered_ < op_) {
            const size_t n = std::min(op_ - delivered_, room - done);
            std::memcpy(dst + done, out_.data() + delivered_, n);
            delivered_ += n;
            done += n;
            continue;
        }
        if (phase_ == Phase::Done || phase_ == Phase::Failed) break;
        if (op_ == out_.size()) {
            // Everything decoded is handed out: keep the history a match may
            // still reach and decode behind it.
            const size_t keep = std::min(op_, kHistoryBytes);
            std::memmove(out_.data(), out_.data() + op_ - keep, keep);
            base_ += op_ - keep;
            op_ = delivered_ = keep;
        }
        Decode();
    }
    if ((phase_ == Phase::Done || phase_ == Phase::Failed) && delivered_ == op_ && !out_.empty() &&
        t_spareOut.empty()) {
        t_spareOut = std::move(out_);
        out_ = std::vector<uint8_t>();
        base_ += op_;
        op_ = delivered_ = 0;
    }
    return done;
}

void Lz4BlockReader::Decode() {
    const size_t limit = out_.size();
    uint8_t* out = out_.data();
    while (op_ < limit) {
        switch (phase_) {
        case Phase::Token: {
            if (ip_ >= srcSize_) {
                Fail();  // a block ends with literals
                return;
            }
            token_ = src_[ip_++];
            uint64_t literals = token_ >> 4;
            if (literals == 15) {
                // More length bytes follow; the first is before the last 15 input bytes.
                if (PastLimit(ip_ + 1, srcSize_, 15)) {
                    Fail();
                    return;
                }
                // The bytes stop (as LZ4 stops them) where the last 15 input
                // bytes begin: a longer length would run past the input anyway.
                uint8_t s = 0;
                do {
                    s = src_[ip_++];
                    literals += s;
                } while (s == 255 && !PastLimit(ip_ + 1, srcSize_, 15));
            }
            const uint64_t at = base_ + op_;
            // Literals near either end close the block: exactly at the input's end,
            // not past the output's.
            if (PastLimit(at + literals, outSize_, 12) || PastLimit(ip_ + literals, srcSize_, 8)) {
                if (ip_ + literals != srcSize_ || at + literals > outSize_) {
                    Fail();
                    return;
                }
                left_ = literals | (uint64_t{1} << 63);
            } else {
                left_ = literals;
            }
            phase_ = Phase::Literals;
            break;
        }
        case Phase::Literals: {
            const bool last = (left_ >> 63) != 0;
            const uint64_t want = left_ & ~(uint64_t{1} << 63);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(want, limit - op_));
            std::memcpy(out + op_, src_ + ip_, n);
            ip_ += n;
            op_ += n;
            left_ -= n;
            if (want > n) break;
            if (last) {
                if (base_ + op_ == outSize_) {
                    phase_ = Phase::Done;
                } else {
                    Fail();
                }
                return;
            }
            // At least 8 input bytes follow literals that do not close the block.
            const size_t offset = size_t{src_[ip_]} | size_t{src_[ip_ + 1]} << 8;
            ip_ += 2;
            uint64_t length = token_ & 15;
            if (length == 15) {
                uint8_t s = 0;
                do {
                    s = src_[ip_++];
                    length += s;
                    if (PastLimit(ip_ + 1, srcSize_, 4)) {
                        Fail();
                        return;
                    }
                } while (s == 255);
            }
            length += 4;
            const uint64_t at = base_ + op_;
            // A match copies bytes already decoded and leaves the last 5 to literals.
            if (offset == 0 || offset > at || PastLimit(at + length, outSize_, 5)) {
                Fail();
                return;
            }
            offset_ = offset;
            left_ = length;
            phase_ = Phase::Match;
            break;
        }
        case Phase::Match: {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left_, limit - op_));
            left_ -= n;
            uint8_t* d = out + op_;
            op_ += n;
            const uint8_t* m = d - offset_;
            if (offset_ == 1) {
                std::memset(d, *m, n);
            } else {
                // The bytes from m repeat every offset_ bytes, so each copy may
                // take everything between m and d: the step doubles.
                while (n > 0) {
                    const size_t step = std::min(n, static_cast<size_t>(d - m));
                    std::memcpy(d, m, step);
                    d += step;
                    n -= step;
                }
            }
            if (left_ == 0) phase_ = Phase::Token;
            break;
        }
        case Phase::Done:
        case Phase::Failed: return;
        }
    }
}

SaveBodyReader::SaveBodyReader(const std::vector<uint8_t>& file, const DecodedSave& info)
    : compressed_(info.compressed),
      lz4_(file.data() + std::min<size_t>(file.size(), kSaveBodyStart),
           info.compressed ? static_cast<size_t>(info.compressedBytes) : 0,
           info.compressed ? static_cast<uint64_t>(info.bodyBytes) : 0),
      bodyBytes_(static_cast<uint64_t>(info.bodyBytes)),
      hasCheck_(info.hasCheck),
      storedCheck_(info.storedCheck),
      selector_(info.selector) {
    if (!compressed_) {
        const size_t from = std::min<size_t>(file.size(), static_cast<size_t>(info.bodyStart));
        plain_ = file.data() + from;
        plainSize_ = file.size() - from;
        bodyBytes_ = plainSize_;
    }
}

size_t SaveBodyReader::Read(uint8_t* dst, size_t room) {
    size_t n = 0;
    if (compressed_) {
        n = lz4_.Read(dst, room);
    } else {
        n = std::min(room, plainSize_ - plainAt_);
        std::memcpy(dst, plain_ + plainAt_, n);
        plainAt_ += n;
    }
    xor_ ^= SaveXorBytes(dst, n);
    read_ += n;
    return n;
}

size_t SaveBodyReader::Fill(void* reader, uint8_t* dst, size_t room) {
    return static_cast<SaveBodyReader*>(reader)->Read(dst, room);
}

bool SaveBodyReader::Sound() {
    uint8_t scratch[16 * 1024];
    while (Read(scratch, sizeof scratch) > 0) {
    }
    if (read_ != bodyBytes_ || (compressed_ && !lz4_.Finished())) return false;
    return !hasCheck_ || MixSaveCheck(xor_, selector_) == storedCheck_;
}
