// A live load of a save whose 9,999 events made at run time copy a map event
// of 400 pages (each copy some 115 KB, 1.1 GB in all, from a save of some
// 50 KB): the load is refused for memory before its apply. Reports the load's
// time, its processor time, the peak resident set it added and the counts
// (what the load's count and the apply's count held at most).
//
//   made_events_bench [--benchmark_...]
//
// The save is made by a game whose template has one page; the map file is
// then written again with 400 pages, as a crafted save would name it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/frame_update.h"
#include "core/globals.h"
#include "core/loader.h"
#include "data/file_access.h"
#include "data/run_state.h"
#include "data/save_cache.h"
#include "gamewriter/gamewriter.h"
#include "map/game_map.h"
#include "map/scene.h"
#include "platform/kit_system.h"
#include "support/memory_limit.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void WriteGame(int pages) {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
    desc["commonEvents"] = nlohmann::json::array();
    nlohmann::json& event = desc["maps"][0]["events"][0];
    const nlohmann::json page = event["pages"][0];
    event["pages"] = nlohmann::json::array();
    for (int i = 0; i < pages; ++i) event["pages"].push_back(page);
    std::string error;
    if (!gamewriter::WriteGameFolder(desc, g_root.string(), &error)) {
        std::fprintf(stderr, "game folder: %s\n", error.c_str());
        std::exit(1);
    }
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    g_root = fs::temp_directory_path() / ("zelk-made-events-bench-" + std::to_string(::getpid()));
    fs::remove_all(g_root);
    WriteGame(1);
    if (!SetGameFolder(g_root.string())) std::exit(1);
    InitGlobals();
    if (!LoadStartupData()) std::exit(1);
    SaveHooks().box = [](bool, const std::string& a, const std::string& b, const std::string&) {
        std::fprintf(stderr, "    box: %s | %s\n", a.c_str(), b.c_str());
    };
    kit::KitOptions options;
    options.headless = true;
    options.errorBox = kit::ErrorBoxPolicy::Confirm;
    if (!KitInit(options)) std::exit(1);
    RunState().runState = RUN_STATE_RUNNING;
    for (int i = 0; i < 3; ++i) UpdateFrame();
    if (!SaveGame(2, "Save/SaveData")) std::exit(1);
    const int32_t templateId = GameMap().Events.front()->Id;
    for (int i = 0; i < 9999 && GameMap().Events.size() < 10000; ++i) {
        RuntimeEventRequest rq;
        rq.mapId = GameMap().MapId;
        rq.x = i % 20;
        rq.y = i / 20 % 15;
        rq.templateId = templateId;
        CreateRuntimeMapEvent(rq);
    }
    if (!SaveGame(1, "Save/SaveData")) std::exit(1);
    std::fprintf(stderr, "    save of %zu events: %lld bytes\n", GameMap().Events.size(),
                 static_cast<long long>(fs::file_size(g_root / "Save" / "SaveData01.sav")));
    if (SaveCache().LoadSaveFile(2, true, false, "Save/SaveData") != 1) std::exit(1);
    UpdateFrame();
    WriteGame(400);
}

void LoadMadeEventsOf400Pages(benchmark::State& state) {
    Setup();
    double cpu = 0;
    int32_t result = -1;
    const long rssBefore = zelktest::StatusKb("VmRSS");
    for (auto _ : state) {
        SaveCache().refusedReads.clear();
        const double c0 = CpuSeconds();
        result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
        cpu += CpuSeconds() - c0;
        state.PauseTiming();
        if (result == 1 && SaveCache().LoadSaveFile(2, true, false, "Save/SaveData") != 1) std::exit(1);
        state.ResumeTiming();
    }
    const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1;
    state.counters["cpu_s"] = cpu / n;
    state.counters["loaded"] = result == 1 ? 1 : 0;
    state.counters["rss_peak_added_MB"] = static_cast<double>(zelktest::StatusKb("VmHWM") - rssBefore) / 1024.0;
    state.counters["count_peak_MB"] = static_cast<double>(SaveCache().lastReadPeak) / (1 << 20);
    state.counters["apply_peak_MB"] = static_cast<double>(SaveCache().lastApplyPeak) / (1 << 20);
}
BENCHMARK(LoadMadeEventsOf400Pages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
