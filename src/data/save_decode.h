// Reading a save body a piece at a time: the decoded body is never held whole.
// A 2.5 MB save of a large game decodes to some 30 MB; holding it would touch
// that much fresh memory on every first read (tens of microseconds per 4 KiB
// page on a busy machine), only for the parser to copy it out again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/save_file.h"

// Decodes one LZ4 block a piece at a time, keeping only the last 64 KiB of
// output (the farthest a match reaches back) and a chunk beyond it. The block
// is read under the block format's rules as LZ4's own safe decoder reads a
// whole block whose decoded size is known: offsets reach only bytes already
// decoded (offset 0 is refused), the last sequence is literals only, ends
// exactly at the block's end and brings the output exactly to `outSize`; a
// match never ends within the last 5 bytes and literals that reach within 12
// bytes of the output's end (or 8 of the input's) must be the last. Never
// reads past `src + srcSize`.
class Lz4BlockReader {
public:
    Lz4BlockReader(const uint8_t* src, size_t srcSize, uint64_t outSize);
    // Writes the next decoded bytes to dst (at most room) and returns how
    // many; 0 once the block is finished or found damaged.
    size_t Read(uint8_t* dst, size_t room);
    bool Failed() const { return phase_ == Phase::Failed; }
    // Every byte decoded and the input used up exactly.
    bool Finished() const { return phase_ == Phase::Done && delivered_ == op_; }
    uint64_t Produced() const { return base_ + delivered_; }

private:
    enum class Phase { Token, Literals, Match, Done, Failed };
    // Decodes into out_ until it is full, the block ends or fails.
    void Decode();
    bool Fail();

    const uint8_t* src_;
    size_t srcSize_;
    size_t ip_ = 0;
    uint64_t outSize_;
    std::vector<uint8_t> out_;
    uint64_t base_ = 0;      // block position of out_[0]
    size_t op_ = 0;          // decoded bytes in out_
    size_t delivered_ = 0;   // bytes of out_ handed out
    Phase phase_ = Phase::Token;
    uint8_t token_ = 0;
    uint64_t left_ = 0;      // literals or match bytes still to copy
    size_t offset_ = 0;      // the match's offset
};

// The body of a save file prepared by PrepareSaveFile: its bytes from body
// position info.bodyStart on, in order, decoded as they are asked for, with the
// XOR of every byte handed out for the check value. The file's bytes must stay
// in place while it is used.
class SaveBodyReader {
public:
    SaveBodyReader(const std::vector<uint8_t>& file, const DecodedSave& info);
    size_t Read(uint8_t* dst, size_t room);
    // For SaveStream::OpenReader.
    static size_t Fill(void* reader, uint8_t* dst, size_t room);
    // Reads what is left (without keeping it): true when the body is whole
    // and, where the file has one, its check value holds.
    bool Sound();

private:
    const uint8_t* plain_ = nullptr;  // an uncompressed body
    size_t plainSize_ = 0;
    size_t plainAt_ = 0;
    bool compressed_ = false;
    Lz4BlockReader lz4_;
    uint64_t bodyBytes_ = 0;
    bool hasCheck_ = false;
    uint16_t storedCheck_ = 0;
    uint8_t selector_ = 0;
    uint8_t xor_ = 0;
    uint64_t read_ = 0;
};
