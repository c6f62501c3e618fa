// Compression of a save body into one LZ4 block while the body is still being
// written. The body is cut into chunks; as soon as the writer has passed a
// chunk, a worker thread compresses it on its own. The chunks' sequences are
// then joined into a single block (each chunk's closing literal run is carried
// into the next chunk's first sequence), which any LZ4 block decoder reads as
// one block: the file format does not change.
//
// Pure byte work: the workers read only the body bytes the writer has finished
// with and write only their own outputs; nothing of the game is shared, and
// every worker has ended when Finish (or the destructor) returns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SaveFileSealer;
class SaveStream;

class SaveBodyCompressor {
public:
    // Compresses body[from .. size). The bytes must stay in place until Finish
    // or the destructor has returned. chunkBytes 0 chooses the usual size.
    SaveBodyCompressor(const uint8_t* body, size_t from, size_t size, size_t chunkBytes = 0);
    ~SaveBodyCompressor();
    SaveBodyCompressor(const SaveBodyCompressor&) = delete;
    SaveBodyCompressor& operator=(const SaveBodyCompressor&) = delete;

    // The writer has written every byte before `end`: the chunks it covers can
    // be compressed now (workers start with the first whole chunk).
    void Advance(size_t end);
    // Compresses what is left (the caller's thread helps), waits for the
    // workers and appends the joined block to `out`. `bodyXor` receives the XOR
    // of every compressed byte (the check value's base). False when memory ran
    // short; `out` then holds what it held before.
    bool Finish(std::vector<uint8_t>* out, uint8_t* bodyXor);

    // The next cursor at which Advance has work to hand out.
    size_t NextChunkEnd() const;
    // Worker threads this compressor may start (0: all on the caller).
    static void SetWorkerLimitForTests(int limit);

    struct Shared;

private:
    std::unique_ptr<Shared> shared_;
};

// Joins independently compressed LZ4 blocks of consecutive pieces of `source`
// into one block. pieces[i] is the compressed form of source[starts[i] ..
// starts[i + 1]) (the last piece ends at sourceEnd). False when a piece is not
// a well-formed block. Exposed for tests.
bool JoinLz4Blocks(const uint8_t* source, const std::vector<size_t>& starts, size_t sourceEnd,
                   const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>* out);

// Compresses a save body while it is written and hands the finished file bytes
// on, so that a save needs neither the whole body in memory nor a pass of its
// own to size it. The body passes through small windows of the stream
// (SaveStream's windowed writing); each full window is compressed by LZ4 with
// the previous 64 KiB as its history, joined into the one block the file
// holds (as JoinLz4Blocks joins), scrambled by the sealer and given to the
// sink a few hundred KiB at a time.
//
// The compressing (XOR for the check value, LZ4, joining) runs on a worker
// thread beside the saving thread, one window after another in the order
// written, while the saving thread fills the next window and scrambles and
// hands on what the worker finished: the worker touches only the windows
// handed to it and its own outputs. The sealer and the sink are used on the
// saving thread only, in order. The file is byte for byte the one the saving
// thread makes alone (when no thread can be started it does so). The object
// itself belongs to the saving thread; the worker has ended when Finish or the
// destructor returns.
class SaveBodyStreamer {
public:
    // Takes the next bytes of the file (from offset 28); false stops the save.
    using Sink = std::function<bool(const uint8_t* bytes, size_t n)>;
    // chunkBytes 0 chooses the usual size (tests pass small ones).
    SaveBodyStreamer(SaveFileSealer* sealer, Sink sink, size_t chunkBytes = 0);
    // Ends the stream's windowed mode.
    ~SaveBodyStreamer();
    SaveBodyStreamer(const SaveBodyStreamer&) = delete;
    SaveBodyStreamer& operator=(const SaveBodyStreamer&) = delete;

    // Puts `s` into windowed writing with the cursor at body offset `from`.
    bool Start(SaveStream& s, int32_t from);
    // After the body's last byte: compresses the rest, closes the block and
    // hands everything to the sink. compressedBytes: the block's size; bodyXor:
    // the XOR of every body byte written. False when memory ran short
    // (MemoryShort) or the sink failed.
    bool Finish(uint64_t* compressedBytes, uint8_t* bodyXor);
    bool MemoryShort() const;
    // Off: every step runs on the saving thread (tests compare the two).
    static void SetWorkerForTests(bool on);

    struct State;

private:
    std::unique_ptr<State> state_;
};
