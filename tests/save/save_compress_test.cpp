// The save body compressor: chunks compressed apart (on workers or not) and
// joined into one LZ4 block that a plain block decoder reads back, and files of
// the earlier single-block writer that still load.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/save_compress.h"
#include "data/save_file.h"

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
