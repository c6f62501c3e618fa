// The save body compressor: chunks compressed apart (on workers or not) and
// joined into one LZ4 block that a plain block decoder reads back, and files of
// the earlier single-block writer that still load.
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/save_compress.h"
#include "data/save_file.h"
#include "data/save_stream.h"

namespace ZELK_TEST_FILE {

namespace {

// Bodies of the shapes a save holds: tables of small numbers, texts, zeros,
// and stretches that do not compress at all, in sizes around the chunk edges.
std::vector<uint8_t> MakeBody(const std::string& kind, size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n, 0);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) {
        if (kind == "random") b[i] = static_cast<uint8_t>(rng());
        else if (kind == "table") b[i] = (i % 4 == 0) ? static_cast<uint8_t>((i / 4 * 31) % 251) : 0;
        else if (kind == "text") b[i] = static_cast<uint8_t>("a string variable of moderate length"[i % 36]);
        else if (kind == "mixed") b[i] = ((i / 97) % 3 == 0) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i % 7);
    }
    return b;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& block, size_t n) {
    std::vector<uint8_t> out(n + 1, 0xEE);
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                        static_cast<int>(block.size()), static_cast<int>(n));
    if (got < 0) return {0xBA, 0xD0};
    out.resize(static_cast<size_t>(got));
    return out;
}

struct WorkerLimit {
    explicit WorkerLimit(int n) { SaveBodyCompressor::SetWorkerLimitForTests(n); }
    ~WorkerLimit() { SaveBodyCompressor::SetWorkerLimitForTests(0); }
};

}  // namespace

TEST(SaveCompress, JoinedChunksDecodeToTheBodyForEveryShapeChunkSizeAndWorkerCount) {
    const char* kinds[] = {"zeros", "table", "text", "random", "mixed"};
    const size_t sizes[] = {1, 5, 12, 13, 64, 65, 300, 4097, 70000};
    const size_t chunks[] = {16, 64, 1000, 4096, 0};
    for (int workers : {0, 3}) {
        WorkerLimit limit(workers);
        for (const char* kind : kinds)
            for (size_t n : sizes)
                for (size_t chunk : chunks) {
                    SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n) + " chunk=" + std::to_string(chunk) +
                                 " workers=" + std::to_string(workers));
                    const std::vector<uint8_t> body = MakeBody(kind, n, static_cast<uint32_t>(n * 7 + chunk));
                    std::vector<uint8_t> out{1, 2, 3};  // what the caller put first stays
                    uint8_t x = 0;
                    {
                        SaveBodyCompressor packer(body.data(), 0, body.size(), chunk);
                        // The writer's pace: advances of odd sizes, as a save body grows.
                        for (size_t at = 0; at < n; at += 37) packer.Advance(at);
                        ASSERT_TRUE(packer.Finish(&out, &x));
                    }
                    ASSERT_GE(out.size(), 3u);
                    EXPECT_EQ(out[0], 1);
                    EXPECT_EQ(x, SaveXorBytes(body.data(), body.size()));
                    const std::vector<uint8_t> block(out.begin() + 3, out.end());
                    EXPECT_EQ(Decode(block, n), body);
                    // Never much above LZ4's own bound.
                    EXPECT_LE(block.size(), static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))) + n / 255 + 16);
                }
    }
}

TEST(SaveCompress, TheOutputIsTheSameWithAndWithoutWorkersAndStaysSmall) {
    const std::vector<uint8_t> body = MakeBody("table", 5u << 20, 1);
    std::vector<uint8_t> results[2];
    int i = 0;
    for (int workers : {0, 3}) {
        WorkerLimit limit(workers);
        SaveBodyCompressor packer(body.data(), 0, body.size());
        for (size_t at = 0; at <= body.size(); at += 65536) packer.Advance(at);
        uint8_t x = 0;
        ASSERT_TRUE(packer.Finish(&results[i++], &x));
    }
    EXPECT_EQ(results[0], results[1]);
    // Against one LZ4 call over the whole body: the chunk edges cost almost nothing.
    std::vector<char> whole(static_cast<size_t>(LZ4_compressBound(static_cast<int>(body.size()))));
    const int one = LZ4_compress_fast(reinterpret_cast<const char*>(body.data()), whole.data(),
                                      static_cast<int>(body.size()), static_cast<int>(whole.size()), 4);
    EXPECT_LE(results[0].size(), static_cast<size_t>(one) * 101 / 100 + 4096);
    EXPECT_EQ(Decode(results[0], body.size()), body);
}

TEST(SaveCompress, MalformedPiecesAreRefused) {
    const std::vector<uint8_t> body = MakeBody("text", 200, 0);
    std::vector<char> tmp(static_cast<size_t>(LZ4_compressBound(100)));
    auto piece = [&](size_t from, int n = 100) {
        const int c = LZ4_compress_default(reinterpret_cast<const char*>(body.data() + from), tmp.data(), n,
                                           static_cast<int>(tmp.size()));
        return std::vector<uint8_t>(tmp.begin(), tmp.begin() + c);
    };
    std::vector<uint8_t> out;
    ASSERT_TRUE(JoinLz4Blocks(body.data(), {0, 100}, 200, {piece(0), piece(100)}, &out));
    EXPECT_EQ(Decode(out, 200), body);
    std::vector<uint8_t> cut = piece(0);
    cut.pop_back();
    // A piece of 99 bytes where 100 belong, and a first match reaching before the piece.
    std::vector<uint8_t> shortPiece = piece(0, 99);
    std::vector<uint8_t> farMatch = piece(0);
    size_t at = 1, literals = farMatch[0] >> 4;
    if (literals == 15)
        for (uint8_t v = 255; v == 255; literals += v) v = farMatch[at++];
    ASSERT_LT(at + literals + 1, farMatch.size());
    farMatch[at + literals] = 0xFF;
    farMatch[at + literals + 1] = 0x7F;
    for (const auto& bad : {cut, shortPiece, farMatch, std::vector<uint8_t>{}, std::vector<uint8_t>{0xF0, 0xFF}}) {
        std::vector<uint8_t> o;
        EXPECT_FALSE(JoinLz4Blocks(body.data(), {0, 100}, 200, {bad, piece(100)}, &o));
    }
}

TEST(SaveCompress, FilesOfTheSingleBlockWriterStillLoad) {
    // A body compressed in one LZ4 call at the default setting, as saves were
    // written before the body was compressed in chunks.
    std::vector<uint8_t> buffer(kSaveBodyStart, 0);
    const std::vector<uint8_t> body = MakeBody("mixed", 300000, 5);
    buffer.insert(buffer.end(), body.begin(), body.end());
    std::vector<uint8_t> file(kSaveBodyStart + static_cast<size_t>(LZ4_compressBound(static_cast<int>(body.size()))));
    const int c = LZ4_compress_default(reinterpret_cast<const char*>(body.data()),
                                       reinterpret_cast<char*>(file.data() + kSaveBodyStart),
                                       static_cast<int>(body.size()), static_cast<int>(file.size() - kSaveBodyStart));
    ASSERT_GT(c, 0);
    file.resize(kSaveBodyStart + static_cast<size_t>(c));
    const uint8_t x = SaveXorBytes(buffer.data() + kSaveHeaderSize, buffer.size() - kSaveHeaderSize);
    for (int format : {3, 255}) {
        DecodedSave d;
        ASSERT_EQ(DecodeSaveFile(SealSaveFile(file, static_cast<int32_t>(body.size()), x, format, 77), &d),
                  SaveDecodeStatus::Ok);
        ASSERT_EQ(d.body.size(), buffer.size());
        EXPECT_TRUE(std::equal(body.begin(), body.end(), d.body.begin() + kSaveBodyStart));
        if (format == 3) {
            EXPECT_EQ(SaveChecksum(d.body.data() + kSaveHeaderSize, d.body.size() - kSaveHeaderSize, d.selector),
                      d.storedCheck);
        }
    }
    // And the chunked writer's file of the same body reads back the same.
    DecodedSave d;
    ASSERT_EQ(DecodeSaveFile(EncodeSaveFile(buffer, 3, 77), &d), SaveDecodeStatus::Ok);
    EXPECT_EQ(d.body.size(), buffer.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), d.body.begin() + kSaveBodyStart));
    EXPECT_EQ(SaveChecksum(d.body.data() + kSaveHeaderSize, d.body.size() - kSaveHeaderSize, d.selector), d.storedCheck);
}

namespace {

// A body written through the stream in odd-sized fields, consumed by the
// streamer with the given chunk size and handed to the sink in pieces; the
// file is the placeholder header, the sink's bytes, then the sealer's header.
struct Streamed {
    std::vector<uint8_t> file;
    uint8_t x = 0;
    bool ok = false;
};
Streamed StreamBody(const std::vector<uint8_t>& body, size_t chunk, int format, uint32_t seed) {
    Streamed r;
    r.file.assign(kSaveBodyStart, 0);
    SaveFileSealer sealer(format, seed);
    SaveStream s;
    uint64_t compressed = 0;
    {
        SaveBodyStreamer streamer(&sealer, [&](const uint8_t* b, size_t n) {
            r.file.insert(r.file.end(), b, b + n);
            return true;
        }, chunk);
        if (!streamer.Start(s, kSaveBodyStart)) return r;
        // Fields of 1 to 700 bytes, as writers append them.
        for (size_t at = 0, step = 1; at < body.size(); at += step, step = step * 7 % 701 + 1)
            s.Write(body.data() + at, static_cast<int32_t>(std::min(step, body.size() - at)));
        if (s.cursor != static_cast<int32_t>(kSaveBodyStart + body.size())) return r;
        if (!streamer.Finish(&compressed, &r.x)) return r;
    }
    if (compressed != r.file.size() - kSaveBodyStart) return r;
    sealer.Header(static_cast<int32_t>(body.size()), static_cast<int32_t>(compressed), r.x, r.file.data());
    r.ok = true;
    return r;
}

}  // namespace

TEST(SaveStreamer, StreamedFilesDecodeToTheBodyForEveryShapeSizeAndChunk) {
    const char* kinds[] = {"zeros", "table", "text", "random", "mixed"};
    const size_t sizes[] = {1, 5, 12, 13, 64, 65, 300, 4097, 70000, 300000};
    const size_t chunks[] = {16, 1000, 4096, 0};
    for (const char* kind : kinds)
        for (size_t n : sizes)
            for (size_t chunk : chunks)
                for (int format : {3, 255}) {
                    SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n) + " chunk=" + std::to_string(chunk) +
                                 " format=" + std::to_string(format));
                    const std::vector<uint8_t> body = MakeBody(kind, n, static_cast<uint32_t>(n * 3 + chunk));
                    const Streamed st = StreamBody(body, chunk, format, static_cast<uint32_t>(n + 1));
                    ASSERT_TRUE(st.ok);
                    EXPECT_EQ(st.x, SaveXorBytes(body.data(), body.size()));
                    // The unchanged reader takes it: one LZ4 block, sizes, scrambling, check value.
                    DecodedSave d;
                    ASSERT_EQ(DecodeSaveFile(st.file, &d), SaveDecodeStatus::Ok);
                    EXPECT_EQ(d.format, format);
                    EXPECT_TRUE(d.utf8);
                    ASSERT_EQ(d.body.size(), kSaveBodyStart + n);
                    EXPECT_TRUE(std::equal(body.begin(), body.end(), d.body.begin() + kSaveBodyStart));
                    if (format == 3) {
                        EXPECT_EQ(SaveChecksum(d.body.data() + kSaveHeaderSize, d.body.size() - kSaveHeaderSize,
                                               d.selector),
                                  d.storedCheck);
                    }
                }
}

TEST(SaveStreamer, TheWholeBodyIsOneBlockWhoseMatchesReachAcrossChunks) {
    // A table repeating every 3000 bytes, streamed in 4 KiB chunks: matches
    // into the previous chunk keep the file near one LZ4 call's size (each
    // chunk still closes with a few literals), far below chunks compressed apart.
    std::vector<uint8_t> body(1u << 20);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>((i % 3000) * 2654435761u >> 13);
    const Streamed st = StreamBody(body, 4096, 3, 9);
    ASSERT_TRUE(st.ok);
    std::vector<char> whole(static_cast<size_t>(LZ4_compressBound(static_cast<int>(body.size()))));
    const int one = LZ4_compress_fast(reinterpret_cast<const char*>(body.data()), whole.data(),
                                      static_cast<int>(body.size()), static_cast<int>(whole.size()), 4);
    const size_t chunks = body.size() / 4096;
    EXPECT_LE(st.file.size() - kSaveBodyStart, static_cast<size_t>(one) + chunks * 100);
    size_t apart = 0;
    for (size_t at = 0; at < body.size(); at += 4096)
        apart += static_cast<size_t>(LZ4_compress_fast(reinterpret_cast<const char*>(body.data() + at), whole.data(),
                                                       4096, static_cast<int>(whole.size()), 4));
    EXPECT_LT(st.file.size() - kSaveBodyStart, apart / 4);
    DecodedSave d;
    ASSERT_EQ(DecodeSaveFile(st.file, &d), SaveDecodeStatus::Ok);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), d.body.begin() + kSaveBodyStart));
}

TEST(SaveStreamer, ScramblingInPiecesGivesTheFileOfOneCall) {
    // The same compressed bytes sealed at once and through the sealer in
    // pieces of every small size: the same file, byte for byte.
    std::vector<uint8_t> file(kSaveBodyStart, 0);
    const std::vector<uint8_t> block = MakeBody("random", 1001, 4);
    file.insert(file.end(), block.begin(), block.end());
    for (int format : {3, 255})
        for (size_t piece : {1, 3, 4, 5, 8, 13, 64, 1001}) {
            SCOPED_TRACE(std::to_string(format) + " piece " + std::to_string(piece));
            const std::vector<uint8_t> once = SealSaveFile(file, 5000, 0x5A, format, 31);
            std::vector<uint8_t> pieces = file;
            SaveFileSealer sealer(format, 31);
            for (size_t at = kSaveBodyStart; at < pieces.size(); at += piece)
                sealer.Scramble(pieces.data() + at, std::min(piece, pieces.size() - at));
            sealer.Header(5000, static_cast<int32_t>(block.size()), 0x5A, pieces.data());
            EXPECT_EQ(pieces, once);
        }
}

TEST(SaveStreamer, AFailingSinkStopsTheStreamAndTheStreamLeavesWindowedMode) {
    const std::vector<uint8_t> body = MakeBody("mixed", 3000000, 8);
    SaveFileSealer sealer(3, 1);
    SaveStream s;
    int calls = 0;
    uint64_t compressed = 0;
    uint8_t x = 0;
    {
        SaveBodyStreamer streamer(&sealer, [&](const uint8_t*, size_t) { return ++calls < 2; }, 4096);
        ASSERT_TRUE(streamer.Start(s, kSaveBodyStart));
        s.Write(body.data(), static_cast<int32_t>(body.size()));
        // Every byte is counted even after the sink failed.
        EXPECT_EQ(s.cursor, static_cast<int32_t>(kSaveBodyStart + body.size()));
        EXPECT_FALSE(streamer.Finish(&compressed, &x));
        EXPECT_FALSE(streamer.MemoryShort());
    }
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(s.HasBuffer());
    // The stream works as before for an ordinary buffer.
    ASSERT_TRUE(s.Open(4));
    s.WriteI32(0x01020304);
    EXPECT_EQ(s.Buffer()[0], 4);
}

TEST(SaveStreamer, TheWorkerMakesTheFileOfTheSavingThreadAloneForEverySeedSizeAndChunk) {
    // Bodies from one byte to many windows (small chunks give thousands), both
    // formats, several seeds: the worker's file is the one-thread file.
    const char* kinds[] = {"table", "random", "mixed"};
    const size_t sizes[] = {1, 300, 70000, 300000, 2500000};
    const size_t chunks[] = {16, 1000, 4096, 0};
    for (const char* kind : kinds)
        for (size_t n : sizes)
            for (size_t chunk : chunks)
                for (uint32_t seed : {1u, 0xC0FFEEu}) {
                    const int format = seed == 1 ? 3 : 255;
                    SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n) + " chunk=" + std::to_string(chunk) +
                                 " seed=" + std::to_string(seed));
                    // Tens of thousands of tiny windows: slow, and nothing new.
                    if ((chunk == 16 && n > 70000) || (chunk == 1000 && n > 300000)) continue;
                    const std::vector<uint8_t> body = MakeBody(kind, n, seed + static_cast<uint32_t>(n));
                    SaveBodyStreamer::SetWorkerForTests(false);
                    const Streamed alone = StreamBody(body, chunk, format, seed);
                    SaveBodyStreamer::SetWorkerForTests(true);
                    const Streamed beside = StreamBody(body, chunk, format, seed);
                    ASSERT_TRUE(alone.ok);
                    ASSERT_TRUE(beside.ok);
                    EXPECT_TRUE(alone.file == beside.file);
                    EXPECT_EQ(alone.x, beside.x);
                }
}

TEST(SaveStreamer, ADecodeIntoMemoryKeptFromAnEarlierReadGivesTheSameBody) {
    // The reader hands the last read's body memory back in: smaller, exactly
    // as large or larger than the next body, full of another save's bytes.
    const std::vector<uint8_t> body = MakeBody("mixed", 3000000, 6);
    const Streamed st = StreamBody(body, 0, 3, 12);
    ASSERT_TRUE(st.ok);
    const size_t need = kSaveBodyStart + body.size();
    for (size_t kept : {size_t{0}, size_t{10}, need - 1, need, need + 5000}) {
        SCOPED_TRACE(kept);
        DecodedSave d;
        d.body.assign(kept, 0xAB);
        ASSERT_EQ(DecodeSaveFile(st.file, &d), SaveDecodeStatus::Ok);
        ASSERT_EQ(d.body.size(), need);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), d.body.begin() + kSaveBodyStart));
        EXPECT_TRUE(std::all_of(d.body.begin() + kSaveHeaderSize, d.body.begin() + kSaveBodyStart,
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(SaveChecksum(d.body.data() + kSaveHeaderSize, d.body.size() - kSaveHeaderSize, d.selector),
                  d.storedCheck);
    }
}

}  // namespace ZELK_TEST_FILE
