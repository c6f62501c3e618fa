// Loading every file of a 200 MB archive of images and sounds against reading
// the same bytes from loose files, in one run. The game folder is generated in
// a temporary folder at start (incompressible bytes, as packed images and
// sounds are, so the writer stores them).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/archive.h"
#include "platform/kit_file.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root;
    std::vector<std::string> names;  // "Data/Picture/p0001.png", ...
    Fixture() {
        root = fs::temp_directory_path() / ("zelk-archive-bench-" + std::to_string(getpid()));
        fs::remove_all(root);
        const fs::path loose = root / "loose" / "Data";
        // 200 MB: 400 images of 300 KB and 100 sounds of 800 KB.
        std::mt19937_64 rng(1);
        std::vector<uint64_t> buffer;
        auto write = [&](const std::string& rel, size_t bytes) {
            fs::create_directories((loose / rel).parent_path());
            buffer.resize(bytes / 8);
            for (auto& w : buffer) w = rng();
            std::ofstream(loose / rel, std::ios::binary)
                .write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size() * 8));
            names.push_back("Data/" + rel);
        };
        for (int i = 0; i < 400; ++i) write("Picture/p" + std::to_string(i) + ".png", 300 * 1000);
        for (int i = 0; i < 100; ++i) write("Sound/s" + std::to_string(i) + ".ogg", 800 * 1000);
        fs::create_directories(root / "packed");
        std::string error;
        if (!PackFolderToZelk(loose.string(), (root / "packed" / "Data.zelk").string(), true, &error))
            fs::remove_all(root);
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& Game() {
    static Fixture f;
    return f;
}

void ReadAll(benchmark::State& state, bool packed) {
    Fixture& f = Game();
    SetGameFolder((f.root / (packed ? "packed" : "loose")).string());
    if (packed) MountGameArchives();
    std::vector<uint8_t> bytes;
    int64_t total = 0;
    for (auto _ : state) {
        for (const std::string& name : f.names) {
            if (!KitReadWholeFile(name, &bytes)) {
                state.SkipWithError("a file could not be read");
                break;
            }
            total += int64_t(bytes.size());
        }
    }
    state.SetBytesProcessed(total);
    UnmountGameArchives();
}

void BM_LooseFiles(benchmark::State& state) { ReadAll(state, false); }
void BM_ArchiveMembers(benchmark::State& state) { ReadAll(state, true); }
BENCHMARK(BM_LooseFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ArchiveMembers)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
