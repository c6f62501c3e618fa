// Save files of a large game: 10,000 variables in every table, three full
// databases' worth of variable-database data, 100 XY arrays of 256 x 256.
// Reports the time per megabyte of writing (build, compress, encode, atomic
// write with fsync) and reading (read, decode, check, parse) a save, beside a
// plain write + fsync of the same bytes in the same run. WriteSave/1 compresses
// on the worker beside the saving thread (as the player does), WriteSave/0 on
// the saving thread alone (the same file); pin the run to two cores or more
// for the worker to count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <lz4.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/globals.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "data/save_compress.h"
#include "data/save_cache.h"
#include "data/save_decode.h"
#include "data/save_file.h"
#include "data/variables.h"
#include "data/xy_arrays.h"
#include "gamewriter/gamewriter.h"
#include "platform/kit_file.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    g_root = fs::temp_directory_path() / ("zelk-save-bench-" + std::to_string(::getpid()));
    fs::remove_all(g_root);
    std::string error;
    if (!gamewriter::WriteGameFolder(nlohmann::json::parse(R"({"databases": {"variable": {"types": []}}})"),
                                     g_root.string(), &error)) {
        std::fprintf(stderr, "game folder: %s\n", error.c_str());
        std::exit(1);
    }
    SetGameFolder(g_root.string());
    InitGlobals();
    SaveHooks().box = [](bool, const std::string& a, const std::string&, const std::string&) {
        std::fprintf(stderr, "box: %s\n", a.c_str());
    };
    Game_Variables& v = LiveVariables();
    v.variableTables.assign(10, std::vector<int>(10000));
    for (auto& t : v.variableTables)
        for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<int>(i * 2654435761u >> 7);
    v.stringVariables.assign(10000, "a string variable of moderate length");
    // Three databases' worth of data in the variable database: 300 types of
    // 100 data with 20 numbers and 5 texts.
    Game_Database& db = VariableDatabase();
    db.SetTypeCount(300);
    std::vector<int32_t> kinds(25, 1);
    for (int i = 20; i < 25; ++i) kinds[i] = 2;
    for (int t = 0; t < 300; ++t) {
        db.SetItemKinds(t, kinds, 25, std::vector<int32_t>(25, 0));
        db.SetDataCount(t, 100);
        for (int d = 0; d < 100; ++d)
            for (int i = 0; i < 20; ++i)
                if (int* p = db.NumberCellPointer(t, d, i)) *p = t * d + i;
    }
    for (int a = 0; a < 100; ++a) {
        XyArray& arr = LiveXyArrays().numberedArrays[a];
        arr.assign(256, std::vector<int32_t>(256));
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 256; ++y) arr[x][y] = (x * 31 + y * 17 + a) % 1000;
    }
}

int64_t SaveSize() { return static_cast<int64_t>(fs::file_size(g_root / "Save" / "SaveData01.sav")); }

// Milliseconds for one plain open + write + fsync + close of `bytes` (the mean
// of 20 runs, as the benchmark's own time is a mean).
double PlainWriteMs(const std::string& bytes) {
    const std::string path = (g_root / "plain.bin").string();
    double total = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return -1;
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return -1;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    return total / 20;
}

void WriteSave(benchmark::State& state) {
    Setup();
    SaveBodyStreamer::SetWorkerForTests(state.range(0) != 0);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!SaveGame(1, "Save/SaveData")) state.SkipWithError("save failed");
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    SaveBodyStreamer::SetWorkerForTests(true);
    const double mean = state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0;
    // Side by side in the same run: the save against a plain write of its own bytes.
    std::ifstream in(g_root / "Save" / "SaveData01.sav", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double plain = PlainWriteMs(file);
    state.counters["save_ms"] = mean;
    state.counters["plain_ms"] = plain;
    state.counters["ratio"] = plain > 0 ? mean / plain : 0;
    state.counters["MB"] = static_cast<double>(SaveSize()) / 1048576.0;
    state.counters["ms_per_MB"] = benchmark::Counter(
        static_cast<double>(SaveSize()) / 1048576.0 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(WriteSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

long MinorFaults() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The first read of a process touches fresh memory for everything it builds
// (on this machine a page fault costs tens of microseconds): `first_ms` is
// that read and `first_faults` its page faults, the benchmark's own time the
// reads after it.
void ReadSave(benchmark::State& state) {
    Setup();
    SaveGame(1, "Save/SaveData");
    SaveCache().Clear();
    const long faults = MinorFaults();
    const auto t0 = std::chrono::steady_clock::now();
    if (SaveCache().LoadSaveFile(1, false, false, "Save/SaveData") != 1) state.SkipWithError("load failed");
    state.counters["first_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["first_faults"] = static_cast<double>(MinorFaults() - faults);
    for (auto _ : state) {
        SaveCache().Clear();
        if (SaveCache().LoadSaveFile(1, false, false, "Save/SaveData") != 1) state.SkipWithError("load failed");
    }
    state.counters["ms_per_MB"] = benchmark::Counter(
        static_cast<double>(SaveSize()) / 1048576.0 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ReadSave)->Unit(benchmark::kMillisecond)->Iterations(10);

// The body's decoding alone (descrambled file in memory, nothing parsed):
// through the reader's window (as a read does), and by LZ4 into one buffer of
// the whole body, touched before (its pages' first touch not counted).
void DecodeBody(benchmark::State& state) {
    Setup();
    SaveGame(1, "Save/SaveData");
    std::ifstream in(g_root / "Save" / "SaveData01.sav", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedSave info;
    if (PrepareSaveFile(file, &info) != SaveDecodeStatus::Ok || !info.compressed) {
        state.SkipWithError("no compressed save");
        return;
    }
    std::vector<uint8_t> whole(static_cast<size_t>(info.bodyBytes), 1);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            SaveBodyReader reader(file, info);
            if (!reader.Sound()) state.SkipWithError("damaged");
        } else {
            const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(file.data() + kSaveBodyStart),
                                              reinterpret_cast<char*>(whole.data()),
                                              static_cast<int>(info.compressedBytes), static_cast<int>(whole.size()));
            if (n != static_cast<int>(whole.size())) state.SkipWithError("damaged");
            benchmark::DoNotOptimize(whole.data());
        }
    }
    state.counters["body_MB"] = static_cast<double>(info.bodyBytes) / 1048576.0;
}
BENCHMARK(DecodeBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The yardstick: the same number of bytes written and fsynced, no more.
void PlainWriteFsync(benchmark::State& state) {
    Setup();
    SaveGame(1, "Save/SaveData");
    const std::string bytes(static_cast<size_t>(SaveSize()), 'x');
    const std::string path = (g_root / "plain.bin").string();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0)
            state.SkipWithError("plain write failed");
        if (fd >= 0) ::close(fd);
    }
    state.counters["ms_per_MB"] = benchmark::Counter(
        static_cast<double>(bytes.size()) / 1048576.0 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PlainWriteFsync)->Unit(benchmark::kMillisecond);

// A save menu reading an empty slot (221, system variable 24): each read of a
// slot whose folder has not changed since the last read (settled: its time an
// hour back). Counters: the full path lookups and the folder looks per read.
void ReadMissingSlot(benchmark::State& state) {
    Setup();
    fs::remove(g_root / "Save" / "SaveData99.sav");
    fs::create_directories(g_root / "Save");
    fs::last_write_time(g_root / "Save", fs::file_time_type::clock::now() - std::chrono::hours(1));
    Game_SaveCache& cache = SaveCache();
    cache.Clear();
    cache.pathLookups = cache.folderLooks = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ReadSaveFileNumber(99, 9000024, "Save/SaveData"));
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["lookups_per_read"] = static_cast<double>(cache.pathLookups) / n;
    state.counters["folder_looks_per_read"] = static_cast<double>(cache.folderLooks) / n;
}
BENCHMARK(ReadMissingSlot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
