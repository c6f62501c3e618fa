#include "data/save_compress.h"

#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "data/save_file.h"
#include "data/save_stream.h"

namespace {

// A chunk large enough that the lost back-references at its start (LZ4 looks
// back at most 64 KiB) cost a fraction of a percent of the size, small enough
// that the last chunk left after the writer ends is quick.
constexpr size_t kDefaultChunk = size_t{1} << 20;
// LZ4's speed-for-size trade (1: the default). Save bodies are large and very
// regular (tables of small numbers): 4 keeps files within a few percent of the
// default size at about twice the speed. Any setting writes the same format.
constexpr int kAcceleration = 4;
constexpr int kMaxWorkers = 3;

// This chunked compressor serves EncodeSaveFile (tests, tools); the player's
// saves go through SaveBodyStreamer below. Its workers are off unless a test
// allows them (-1: one per spare core, at most kMaxWorkers).
constexpr int kPlayerWorkers = 0;
std::atomic<int> g_workerLimit{kPlayerWorkers};

// Where a compressed piece's first and last sequences lie.
struct PieceInfo {
    uint8_t firstMatchNibble = 0;  // low half of the first token
    size_t firstLiterals = 0;      // literal length of the first sequence
    size_t firstLiteralsAt = 0;    // offset of those literals in the piece
    bool literalOnly = false;      // the piece is one literal run
    size_t middleFrom = 0;         // the first sequence's match part starts here
    size_t lastToken = 0;          // the closing literal-only sequence starts here
    size_t lastLiterals = 0;       // its literal length
};

bool ReadLength(const uint8_t* b, size_t n, size_t* p, size_t* len) {
    for (;;) {
        if (*p >= n) return false;
        const uint8_t v = b[(*p)++];
        *len += v;
        if (*len > (size_t{1} << 31)) return false;
        if (v != 255) return true;
    }
}

// Walks the sequences of one compressed piece that decodes to sourceLength
// bytes, its matches reaching back at most `history` bytes before the piece.
// False for anything that is not such a block.
bool ParsePiece(const uint8_t* b, size_t n, size_t sourceLength, PieceInfo* info, size_t history = 0) {
    size_t p = 0, decoded = 0;
    bool first = true;
    while (p < n) {
        const size_t tokenAt = p;
        const uint8_t token = b[p++];
        size_t lit = token >> 4;
        if (lit == 15 && !ReadLength(b, n, &p, &lit)) return false;
        const size_t litAt = p;
        if (lit > n - p) return false;
        p += lit;
        decoded += lit;
        if (first) {
            info->firstMatchNibble = token & 15;
            info->firstLiterals = lit;
            info->firstLiteralsAt = litAt;
            info->middleFrom = p;
        }
        if (p == n) {
            // The closing sequence: literals only.
            info->literalOnly = first;
            info->lastToken = tokenAt;
            info->lastLiterals = lit;
            return decoded == sourceLength && lit > 0;
        }
        first = false;
        if (n - p < 2) return false;
        const size_t offset = size_t{b[p]} | size_t{b[p + 1]} << 8;
        p += 2;
        size_t match = token & 15;
        if (match == 15 && !ReadLength(b, n, &p, &match)) return false;
        match += 4;
        if (offset == 0 || offset > decoded + history) return false;
        decoded += match;
        if (decoded > sourceLength) return false;
    }
    return false;
}

void AppendBytes(std::vector<uint8_t>* out, const uint8_t* p, size_t n) {
    if (n == 0) return;
    const size_t at = out->size();
    out->resize(at + n);
    std::memcpy(out->data() + at, p, n);
}

void AppendToken(std::vector<uint8_t>* out, size_t literals, uint8_t matchNibble) {
    out->push_back(static_cast<uint8_t>((std::min<size_t>(literals, 15) << 4) | matchNibble));
    if (literals >= 15) {
        size_t rest = literals - 15;
        while (rest >= 255) {
            out->push_back(255);
            rest -= 255;
        }
        out->push_back(static_cast<uint8_t>(rest));
    }
}

// Joins parsed pieces (see JoinLz4Blocks). Literal runs that end a piece are
// kept as a range of the source and emitted with the next sequence that has a
// match, or as the block's closing sequence.
// Appends one parsed piece to a joined block: its first sequence takes the
// `carried` literals before it (the closing literal run of what came before);
// its own closing literal run is left for what follows.
void AppendPiece(std::vector<uint8_t>* out, const uint8_t* carried, size_t carriedBytes, const uint8_t* b,
                 const PieceInfo& info) {
    AppendToken(out, carriedBytes + info.firstLiterals, info.firstMatchNibble);
    AppendBytes(out, carried, carriedBytes);
    AppendBytes(out, b + info.firstLiteralsAt, info.firstLiterals);
    AppendBytes(out, b + info.middleFrom, info.lastToken - info.middleFrom);
}

// Closes a joined block with its last literal run.
void CloseBlock(std::vector<uint8_t>* out, const uint8_t* literals, size_t n) {
    AppendToken(out, n, 0);
    AppendBytes(out, literals, n);
}

void JoinParsed(const uint8_t* source, const std::vector<size_t>& starts, size_t sourceEnd,
                const std::vector<const std::vector<uint8_t>*>& pieces, const std::vector<PieceInfo>& infos,
                std::vector<uint8_t>* out) {
    size_t total = 0;
    for (const auto* piece : pieces) total += piece->size();
    out->reserve(out->size() + total + pieces.size() * 8 + (sourceEnd - (starts.empty() ? 0 : starts[0])) / 255 + 16);
    size_t pendFrom = 0, pendTo = 0;
    bool pending = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const uint8_t* b = pieces[i]->data();
        const PieceInfo& info = infos[i];
        const size_t start = starts[i];
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : sourceEnd;
        if (!pending) pendFrom = pendTo = start;
        if (info.literalOnly) {
            pendTo = end;
            pending = true;
            continue;
        }
        AppendPiece(out, source + pendFrom, pendTo - pendFrom, b, info);
        pendFrom = end - info.lastLiterals;
        pendTo = end;
        pending = true;
    }
    if (pending) CloseBlock(out, source + pendFrom, pendTo - pendFrom);
}

struct Piece {
    std::vector<uint8_t> bytes;
    PieceInfo info;
    uint8_t x = 0;
};

}  // namespace

bool JoinLz4Blocks(const uint8_t* source, const std::vector<size_t>& starts, size_t sourceEnd,
                   const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>* out) {
    if (starts.size() != pieces.size()) return false;
    std::vector<PieceInfo> infos(pieces.size());
    std::vector<const std::vector<uint8_t>*> ptrs;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : sourceEnd;
        if (end <= starts[i] || !ParsePiece(pieces[i].data(), pieces[i].size(), end - starts[i], &infos[i]))
            return false;
        ptrs.push_back(&pieces[i]);
    }
    JoinParsed(source, starts, sourceEnd, ptrs, infos, out);
    return true;
}

struct SaveBodyCompressor::Shared {
    const uint8_t* body = nullptr;
    size_t from = 0, size = 0, chunk = kDefaultChunk, count = 0;
    std::vector<Piece> pieces;
    std::mutex m;
    std::condition_variable work, done;
    size_t ready = 0;     // chunks whose bytes are final
    size_t next = 0;      // the next chunk to hand out
    size_t finished = 0;  // chunks compressed (or failed)
    bool stop = false, failed = false, started = false;
    std::vector<std::thread> workers;

    size_t ChunkStart(size_t i) const { return from + i * chunk; }
    size_t ChunkEnd(size_t i) const { return std::min(size, from + (i + 1) * chunk); }

    // Compresses chunk i into its piece (any thread).
    bool Compress(size_t i) {
        thread_local std::vector<uint8_t> scratch;
        try {
            const uint8_t* src = body + ChunkStart(i);
            const int n = static_cast<int>(ChunkEnd(i) - ChunkStart(i));
            const int bound = LZ4_compressBound(n);
            if (scratch.size() < static_cast<size_t>(bound)) scratch.resize(static_cast<size_t>(bound));
            const int c = LZ4_compress_fast(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(scratch.data()),
                                            n, bound, kAcceleration);
            if (c <= 0) return false;
            Piece& piece = pieces[i];
            piece.bytes.assign(scratch.data(), scratch.data() + c);
            piece.x = SaveXorBytes(src, static_cast<size_t>(n));
            return ParsePiece(piece.bytes.data(), piece.bytes.size(), static_cast<size_t>(n), &piece.info);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Takes chunks while there are any; with `untilStop` waits for more.
    void Run(bool untilStop) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            if (untilStop) work.wait(lock, [&] { return stop || next < ready; });
            if (stop || next >= ready) return;
            const size_t i = next++;
            lock.unlock();
            const bool ok = Compress(i);
            lock.lock();
            if (!ok) failed = true;
            ++finished;
            done.notify_all();
        }
    }

    void StartWorkers() {
        started = true;
        int limit = g_workerLimit.load();
        if (limit < 0) {
            const unsigned hw = std::thread::hardware_concurrency();
            limit = hw > 1 ? static_cast<int>(std::min<unsigned>(hw - 1, kMaxWorkers)) : 0;
        }
        const size_t want = std::min(static_cast<size_t>(limit), count > 1 ? count - 1 : 0);
        for (size_t k = 0; k < want; ++k) {
            try {
                workers.emplace_back([this] { Run(true); });
            } catch (const std::system_error&) {
                break;  // fewer workers: the caller compresses the rest in Finish
            }
        }
    }

    void StopWorkers() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        work.notify_all();
        for (auto& t : workers) t.join();
        workers.clear();
    }
};

void SaveBodyCompressor::SetWorkerLimitForTests(int limit) { g_workerLimit.store(limit); }

SaveBodyCompressor::SaveBodyCompressor(const uint8_t* body, size_t from, size_t size, size_t chunkBytes)
    : shared_(std::make_unique<Shared>()) {
    Shared& s = *shared_;
    s.body = body;
    s.from = from;
    s.size = std::max(size, from);
    if (chunkBytes > 0) s.chunk = chunkBytes;
    s.count = (s.size - s.from + s.chunk - 1) / s.chunk;
    s.pieces.resize(s.count);
}

SaveBodyCompressor::~SaveBodyCompressor() { shared_->StopWorkers(); }

size_t SaveBodyCompressor::NextChunkEnd() const {
    const Shared& s = *shared_;
    const bool whole = s.ready < s.count && s.ChunkEnd(s.ready) - s.ChunkStart(s.ready) == s.chunk;
    return whole ? s.ChunkEnd(s.ready) : static_cast<size_t>(-1);
}

void SaveBodyCompressor::Advance(size_t end) {
    Shared& s = *shared_;
    size_t ready = s.ready;
    while (ready < s.count && s.ChunkEnd(ready) <= end && s.ChunkEnd(ready) - s.ChunkStart(ready) == s.chunk) ++ready;
    if (ready == s.ready) return;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.ready = ready;
    }
    if (!s.started) s.StartWorkers();
    s.work.notify_all();
}

bool SaveBodyCompressor::Finish(std::vector<uint8_t>* out, uint8_t* bodyXor) {
    Shared& s = *shared_;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.ready = s.count;
    }
    s.work.notify_all();
    s.Run(false);  // the caller takes what no worker has taken yet
    {
        std::unique_lock<std::mutex> lock(s.m);
        s.done.wait(lock, [&] { return s.finished == s.next; });
    }
    s.StopWorkers();
    if (s.failed) return false;
    std::vector<size_t> starts(s.count);
    std::vector<const std::vector<uint8_t>*> ptrs(s.count);
    std::vector<PieceInfo> infos(s.count);
    uint8_t x = 0;
    for (size_t i = 0; i < s.count; ++i) {
        starts[i] = s.ChunkStart(i);
        ptrs[i] = &s.pieces[i].bytes;
        infos[i] = s.pieces[i].info;
        x ^= s.pieces[i].x;
    }
    const size_t before = out->size();
    try {
        JoinParsed(s.body, starts, s.size, ptrs, infos, out);
    } catch (const std::bad_alloc&) {
        out->resize(before);
        return false;
    }
    for (auto& piece : s.pieces) piece.bytes = std::vector<uint8_t>();
    *bodyXor = x;
    return true;
}

// ---- SaveBodyStreamer ------------------------------------------------------------------

namespace {

// A window: the LZ4 history the chunk may reach back into, then the chunk
// itself. Small enough to stay in the processor's cache while the body passes
// through it. The stream writes into one window while the worker compresses
// the ones before it; kWindows of them let the writer run up to two windows
// ahead.
constexpr size_t kHistoryBytes = 64 * 1024;
constexpr size_t kStreamChunkBytes = 448 * 1024;
constexpr size_t kWindows = 3;
// Output handed to the sink at a time.
constexpr size_t kSinkBytes = 256 * 1024;

// The player compresses beside the saving thread; tests also run the same
// steps on the saving thread alone (the file is the same, byte for byte).
std::atomic<bool> g_streamWorker{true};

// Memory a streamer keeps for the next save (a save every few seconds would
// otherwise map and fault in the same buffers each time).
struct StreamerSpare {
    std::vector<uint8_t> windows, scratch, out;
    std::vector<std::vector<uint8_t>> outputs;
    std::unique_ptr<LZ4_stream_t> lz4;
};
StreamerSpare g_spare;

// One window's chunk, in the order the body was written.
struct StreamJob {
    size_t window = 0;      // which window
    size_t history = 0;     // bytes of history at its front
    size_t n = 0;           // bytes of the chunk after them
    size_t nextWindow = 0;  // where the history of the next chunk goes
    size_t nextHistory = 0; // how much of it there is (0: the last chunk)
};

}  // namespace

// The compressing side (the worker, or the saving thread when it runs alone)
// owns the LZ4 stream, the joined output, the pending literals and the XOR
// while the body is written; the saving thread owns the stream's window, the
// sealer (scrambling and its CRC) and the sink. They meet only under `m`: the
// queue of jobs, the finished outputs, and the flags.
struct SaveBodyStreamer::State {
    SaveFileSealer* sealer = nullptr;
    Sink sink;
    size_t chunkBytes = kStreamChunkBytes;
    size_t windowBytes = 0;
    SaveStream* stream = nullptr;
    uint8_t* windows = nullptr;  // the stream's storage: kWindows windows

    // ---- the saving thread's -------------------------------------------------
    size_t current = 0;          // the window the stream writes into
    size_t historyInWindow = 0;  // its history bytes
    uint64_t submitted = 0;      // jobs handed over
    uint64_t emitted = 0;        // bytes handed to the sink
    bool sinkFailed = false;

    // ---- the compressing side's ----------------------------------------------
    std::unique_ptr<LZ4_stream_t> lz4;
    std::vector<uint8_t> scratch;  // one chunk's compressed form
    std::vector<uint8_t> out;      // joined output not yet scrambled
    std::vector<uint8_t> pending;  // literals that close the block so far
    uint8_t x = 0;

    // ---- shared, under m -----------------------------------------------------
    std::mutex m;
    std::condition_variable wake, progress;
    std::vector<StreamJob> jobs;                    // waiting, oldest first
    std::vector<std::vector<uint8_t>> finished;     // scrambled, for the sink, in order
    std::vector<std::vector<uint8_t>> emptyOutputs;  // buffers to use again
    uint64_t done = 0;  // jobs completed
    bool stop = false, failed = false, memoryShort = false;
    std::thread worker;
    bool threaded = false;

    // Compresses one chunk into `out` and puts the next chunk's history in
    // place; scrambles and queues `out` once it has grown. Compressing side.
    bool Compress(const StreamJob& job) {
        uint8_t* window = windows + job.window * windowBytes;
        const uint8_t* src = window + job.history;
        const size_t n = job.n;
        x ^= SaveXorBytes(src, n);
        const int bound = LZ4_compressBound(static_cast<int>(n));
        if (scratch.size() < static_cast<size_t>(bound)) scratch.resize(static_cast<size_t>(bound));
        const int c = LZ4_compress_fast_continue(lz4.get(), reinterpret_cast<const char*>(src),
                                                 reinterpret_cast<char*>(scratch.data()), static_cast<int>(n), bound,
                                                 kAcceleration);
        PieceInfo info;
        if (c <= 0 || !ParsePiece(scratch.data(), static_cast<size_t>(c), n, &info, job.history)) return false;
        if (info.literalOnly) {
            pending.insert(pending.end(), src, src + n);
        } else {
            AppendPiece(&out, pending.data(), pending.size(), scratch.data(), info);
            pending.assign(src + n - info.lastLiterals, src + n);
        }
        if (job.nextHistory > 0) {
            // The last 64 KiB go to the front of the next window: the next
            // chunk follows them directly, so LZ4 reads them as the prefix it
            // may match against. Its size was worked out in advance (the
            // writer fills that window meanwhile); LZ4 keeps as much.
            const int kept = LZ4_saveDict(lz4.get(), reinterpret_cast<char*>(windows + job.nextWindow * windowBytes),
                                          static_cast<int>(kHistoryBytes));
            if (static_cast<size_t>(kept) != job.nextHistory) return false;
        }
        if (out.size() >= kSinkBytes) Queue();
        return true;
    }

    // Queues `out` for the saving thread. Compressing side.
    void Queue() {
        if (out.empty()) return;
        std::vector<uint8_t> next;
        {
            std::lock_guard<std::mutex> lock(m);
            finished.push_back(std::move(out));
            if (!emptyOutputs.empty()) {
                next = std::move(emptyOutputs.back());
                emptyOutputs.pop_back();
            }
        }
        next.clear();
        out = std::move(next);
    }

    // Runs one job and records the result. Compressing side.
    void Run(const StreamJob& job) {
        bool ok = false;
        try {
            ok = Compress(job);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        std::lock_guard<std::mutex> lock(m);
        // A piece LZ4 could not make is reported as a shortage of memory too.
        if (!ok) failed = memoryShort = true;
        ++done;
        progress.notify_all();
    }

    void WorkerLoop() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            wake.wait(lock, [&] { return stop || !jobs.empty(); });
            if (jobs.empty()) return;  // stopped, nothing left
            const StreamJob job = jobs.front();
            jobs.erase(jobs.begin());
            if (failed || stop) {
                ++done;
                progress.notify_all();
                continue;
            }
            lock.unlock();
            Run(job);
            lock.lock();
        }
    }

    // Hands a job over (or runs it here when there is no worker).
    void Submit(const StreamJob& job) {
        ++submitted;
        if (!threaded) {
            if (!Failed()) {
                Run(job);
            } else {
                std::lock_guard<std::mutex> lock(m);
                ++done;
            }
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m);
            jobs.push_back(job);
        }
        wake.notify_one();
    }

    // Waits until at most `left` submitted jobs are not done yet.
    void WaitUntilLeft(uint64_t left) {
        std::unique_lock<std::mutex> lock(m);
        progress.wait(lock, [&] { return submitted - done <= left; });
    }

    // Scrambles the finished outputs and hands them to the sink, in order.
    // Saving thread (it has the time: the worker's compressing is the longer
    // part).
    bool Drain() {
        std::vector<std::vector<uint8_t>> ready;
        {
            std::lock_guard<std::mutex> lock(m);
            ready.swap(finished);
        }
        for (auto& bytes : ready) {
            if (!sinkFailed) {
                sealer->Scramble(bytes.data(), bytes.size());
                if (sink(bytes.data(), bytes.size())) emitted += bytes.size();
                else sinkFailed = true;
            }
        }
        std::lock_guard<std::mutex> lock(m);
        for (auto& bytes : ready) emptyOutputs.push_back(std::move(bytes));
        if (sinkFailed) failed = true;
        return !failed;
    }

    bool Failed() {
        std::lock_guard<std::mutex> lock(m);
        return failed;
    }

    // The stream's window is full: its chunk goes to the compressing side and
    // the stream moves on to the next window. Saving thread.
    bool Consume(bool last) {
        if (!Drain()) return false;
        SaveStream& s = *stream;
        const size_t filled = static_cast<size_t>(static_cast<int64_t>(s.cursor) - s.windowStart);
        if (filled <= historyInWindow) return true;
        StreamJob job;
        job.window = current;
        job.history = historyInWindow;
        job.n = filled - historyInWindow;
        job.nextWindow = (current + 1) % kWindows;
        // What LZ4_saveDict will keep: the stream's history so far and this
        // chunk, at most 64 KiB (a history below 4 bytes is dropped by LZ4).
        const size_t before = historyInWindow < 4 ? 0 : historyInWindow;
        job.nextHistory = last ? 0 : std::min(kHistoryBytes, before + job.n);
        // The next window was last written two chunks ago: its chunk must be
        // compressed before the writer fills it again.
        if (!last) WaitUntilLeft(kWindows - 2);
        Submit(job);
        if (last) return true;
        current = job.nextWindow;
        historyInWindow = job.nextHistory;
        s.MoveWindow(current * windowBytes, s.cursor - static_cast<int32_t>(historyInWindow));
        return !Failed();
    }

    // Ends the worker (after the jobs handed over). Saving thread.
    void StopWorker() {
        if (!worker.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        wake.notify_all();
        worker.join();
    }
};

void SaveBodyStreamer::SetWorkerForTests(bool on) { g_streamWorker.store(on); }

SaveBodyStreamer::SaveBodyStreamer(SaveFileSealer* sealer, Sink sink, size_t chunkBytes)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.sealer = sealer;
    st.sink = std::move(sink);
    if (chunkBytes > 0) st.chunkBytes = chunkBytes;
    st.windowBytes = kHistoryBytes + st.chunkBytes;
}

SaveBodyStreamer::~SaveBodyStreamer() {
    State& st = *state_;
    st.StopWorker();
    if (st.stream) {
        // The windows' memory serves the next save.
        g_spare.windows = st.stream->TakeBuffer();
        st.stream = nullptr;
    }
    st.scratch.clear();
    st.out.clear();
    g_spare.scratch = std::move(st.scratch);
    g_spare.out = std::move(st.out);
    g_spare.outputs = std::move(st.emptyOutputs);
    for (auto& bytes : st.finished) g_spare.outputs.push_back(std::move(bytes));
    g_spare.lz4 = std::move(st.lz4);
}

bool SaveBodyStreamer::Start(SaveStream& s, int32_t from) {
    State& st = *state_;
    try {
        st.lz4 = g_spare.lz4 ? std::move(g_spare.lz4) : std::make_unique<LZ4_stream_t>();
        LZ4_initStream(st.lz4.get(), sizeof(LZ4_stream_t));
        st.scratch = std::move(g_spare.scratch);
        st.out = std::move(g_spare.out);
        st.out.clear();
        st.out.reserve(kSinkBytes + st.chunkBytes + st.chunkBytes / 255 + 64);
        st.emptyOutputs = std::move(g_spare.outputs);
        std::vector<uint8_t> windows = std::move(g_spare.windows);
        windows.resize(kWindows * st.windowBytes);
        st.windows = windows.data();
        st.stream = &s;
        if (!s.OpenWindow(std::move(windows), from, [](void* c) { return static_cast<State*>(c)->Consume(false); },
                          &st, st.windowBytes))
            return false;
    } catch (const std::bad_alloc&) {
        st.memoryShort = true;
        return false;
    }
    if (g_streamWorker.load()) {
        try {
            st.worker = std::thread([&st] { st.WorkerLoop(); });
            st.threaded = true;
        } catch (const std::system_error&) {
            st.threaded = false;  // no thread to be had: the saving thread compresses
        }
    }
    return true;
}

bool SaveBodyStreamer::Finish(uint64_t* compressedBytes, uint8_t* bodyXor) {
    State& st = *state_;
    if (!st.stream) return false;
    const bool handed = st.Consume(true);
    st.WaitUntilLeft(0);
    st.StopWorker();
    // The compressing side is done: everything is this thread's now.
    if (!handed || !st.Drain()) return false;
    try {
        if (!st.pending.empty()) {
            CloseBlock(&st.out, st.pending.data(), st.pending.size());
            st.pending.clear();
        }
    } catch (const std::bad_alloc&) {
        st.failed = st.memoryShort = true;
        return false;
    }
    st.Queue();
    if (!st.Drain()) return false;
    *compressedBytes = st.emitted;
    *bodyXor = st.x;
    return true;
}

bool SaveBodyStreamer::MemoryShort() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->memoryShort;
}
