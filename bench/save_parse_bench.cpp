// What a save's parse builds, against what the running game holds for the
// same state: time, peak memory and bytes per record of the loads of the
// largest claims a save can make of small records (self variables of one slot,
// replay entries, map events, pictures), each in a fresh child process, and
// the memory the running game takes for the same records made the way a game
// makes them.
//
//   save_parse_bench [--cap MB] [case ...]
//
// Cases: self, replay, events, pictures (the loads) and live-self,
// live-replay, live-events, live-pictures (the running game); the hostile
// saves of earlier rounds, each refused or loaded within the load's ceiling:
// layers (map events of overlay layers), followers (follower blocks past the
// fifth), replay-empty (entries without frames in the longest play time),
// values-large (a 2 GB body of self variables) and values (a body of self
// variables at the largest body a save holds); none named: all.
// --cap runs each load under an address-space cap of MB above what the child
// holds, with the memory left under it as the memory the load may use (as the
// save tests do); without it the load sees the machine's free memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/globals.h"
#include "core/loader.h"
#include "data/save_cache.h"
#include "data/variables.h"
#include "gamewriter/gamewriter.h"
#include "input/replay.h"
#include "map/game_map.h"
#include "map/character.h"
#include "map/event.h"
#include "media/picture.h"
#include "platform/kit_file.h"
#include "save/save_body_maker.h"
#include "support/memory_limit.h"

namespace fs = std::filesystem;
using savetest::LzBody;

namespace {

fs::path g_root;
unsigned long long g_capMb = 0;

std::vector<uint8_t> I32(int32_t v) {
    std::vector<uint8_t> out;
    savetest::PutI32(out, v);
    return out;
}
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

fs::path SavePath() { return g_root / "Save" / "SaveData01.sav"; }

void Setup() {
    g_root = fs::temp_directory_path() / ("zelk-save-parse-bench-" + std::to_string(::getpid()));
    fs::remove_all(g_root);
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
    desc["commonEvents"] = nlohmann::json::array();
    std::string error;
    if (!gamewriter::WriteGameFolder(desc, g_root.string(), &error) || !SetGameFolder(g_root.string())) {
        std::fprintf(stderr, "game folder: %s\n", error.c_str());
        std::exit(1);
    }
    InitGlobals();
    if (!LoadStartupData()) {
        std::fprintf(stderr, "the sample game did not load\n");
        std::exit(1);
    }
    UiLanguage = 1;
    SaveHooks().box = [](bool, const std::string& a, const std::string& b, const std::string&) {
        std::printf("    box: %s | %s\n", a.c_str(), b.c_str());
    };
    // A running map without events, so that the map block's event count is
    // the int32 before its 11 zoom values and an empty list.
    GameMap().Load(0);
    GameMap().Events.clear();
    GameMap().SavedIntList.clear();
}

// The sound save's body, taken apart at its blocks.
const savetest::Body& SoundBody() {
    static savetest::Body body;
    if (body.bytes.empty()) {
        if (!SaveGame(1, "Save/SaveData")) std::exit(1);
        std::ifstream in(SavePath(), std::ios::binary);
        body = savetest::TakeBody(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
        if (body.bytes.empty()) std::exit(1);
    }
    return body;
}

// The sound save with one block written by `write` (and the game state
// written with `state` changed, when given).
void WriteSave(savetest::Block which, const std::function<void(LzBody&)>& write,
               const std::function<void(Game_State&)>& state = nullptr) {
    const savetest::Body& b = SoundBody();
    LzBody z;
    z.Literal(Slice(b.bytes, kSaveBodyStart, static_cast<size_t>(b.starts[0])));
    for (int block = 0; block < savetest::kBlocks; ++block) {
        if (block == which) {
            write(z);
        } else if (block == savetest::kGameState && state) {
            Game_State copy = LiveGameState();
            state(copy);
            z.Literal(savetest::Written([&] { copy.WriteSave(); }));
        } else {
            z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[block]), static_cast<size_t>(b.starts[block + 1])));
        }
    }
    z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[savetest::kBlocks]), b.bytes.size()));
    const std::vector<uint8_t> file = z.File();
    std::ofstream out(SavePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::printf("    body %.0f MB, file %.2f MB\n", static_cast<double>(z.Size()) / 1e6, static_cast<double>(file.size()) / 1e6);
}

// The memory left under the child's cap.
uint64_t MemoryLeftUnderCap() {
    return zelktest::AddressSpaceLeft();
}

// Runs `work` in a child and prints its time and the memory it took (its
// peak resident set above what it held before), per record.
void InChild(const char* what, double records, const std::function<bool()>& work, bool capped) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        if (capped && g_capMb > 0) {
            unsigned long long pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max =
                pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (g_capMb << 20);
            setrlimit(RLIMIT_AS, &limit);
            SaveHooks().usableMemory = MemoryLeftUnderCap;
        }
        const long before = zelktest::StatusKb("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        const double peak = static_cast<double>(zelktest::StatusKb("VmHWM") - before) * 1024.0;
        std::printf("  %-58s %-8s %6.2f s (cpu %6.2f s)  peak +%6.0f MB  %6.2f bytes a record\n", what,
                    ok ? "loaded" : "refused", seconds, cpu, peak / 1048576.0, peak / records);
        std::printf("    counted: the read held at most %.0f MB, the live apply %.0f MB\n",
                    static_cast<double>(SaveCache().lastReadPeak) / 1048576.0,
                    static_cast<double>(SaveCache().lastApplyPeak) / 1048576.0);
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

void Load(const char* what, double records) {
    InChild(what, records, [] { return SaveCache().LoadSaveFile(1, true, false, "Save/SaveData") == 1; }, true);
}

bool Wanted(const std::vector<std::string>& cases, const char* name) {
    if (cases.empty()) return true;
    for (const auto& c : cases)
        if (c == name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> cases;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cap" && i + 1 < argc) g_capMb = std::strtoull(argv[++i], nullptr, 10);
        else cases.push_back(a);
    }
    Setup();
    if (g_capMb > 0) std::printf("loads under an address-space cap of %llu MB\n", g_capMb);

    if (Wanted(cases, "self")) {
        std::puts("self variables: 10,000 maps of 10,000 events of one slot");
        WriteSave(savetest::kVariables, [](LzBody& z) {
            z.Literal(I32(0));  // seed
            z.Literal(I32(10000));
            z.Literal(I32(10000));
            z.Literal({1});
            z.Literal(I32(5));
            z.Repeat(5, 9999);
            z.Repeat(4 + 5 * 10000, 9999);
            for (int i = 0; i < 5; ++i) z.Literal(I32(0));  // the other lists of the block, empty
        });
        Load("load: 100,000,000 self variables", 1e8);
    }
    if (Wanted(cases, "live-self")) {
        InChild("running game: 10,000,000 self variables of one slot", 1e7,
                [] {
                    Game_Variables& v = LiveVariables();
                    for (int m = 0; m < 1000; ++m)
                        for (int e = 0; e < 10000; ++e) {
                            v.oneShotMapId = m;
                            v.SetNumber(1000000 + 10 * e, 5);
                        }
                    return true;
                },
                false);
    }
    if (Wanted(cases, "replay")) {
        std::puts("replay: 240,000,000 entries of one frame, in the play time that makes them");
        int32_t seconds = static_cast<int32_t>(240000000 / 62);
        while (Game_Replay::MostRecordedFrames(seconds) < 240000000) ++seconds;
        WriteSave(
            savetest::kReplay,
            [](LzBody& z) {
                z.Literal({1});
                z.Literal(I32(240000000));
                z.Literal({1, 0});
                z.Repeat(2, 240000000 - 1);
            },
            [seconds](Game_State& s) { s.playTimeSeconds = seconds; });
        Load("load: 240,000,000 replay entries", 2.4e8);
    }
    if (Wanted(cases, "live-replay")) {
        InChild("running game: 10,000,000 recorded input changes", 1e7,
                [] {
                    Game_Replay& r = GameReplay();
                    ReplayKeys a, b;
                    b.decide = true;
                    for (int f = 0; f < 10000000; ++f) r.Record(f % 2 ? a : b);
                    return true;
                },
                false);
    }
    if (Wanted(cases, "events")) {
        std::puts("map events: 100,000 events of the smallest record");
        const std::vector<uint8_t> record = savetest::Written([] { Game_Event(-1, Data_MapEvent(-1)).WriteSave(); });
        const savetest::Body& b = SoundBody();
        const int32_t countAt = b.starts[savetest::kGameState] - 4 - 44 - 4;
        WriteSave(savetest::kMap, [&](LzBody& z) {
            z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[savetest::kMap]), static_cast<size_t>(countAt)));
            z.Literal(I32(100000));
            z.Literal(record);
            z.Repeat(record.size(), 99999);
            z.Literal(Slice(b.bytes, static_cast<size_t>(countAt) + 4, static_cast<size_t>(b.starts[savetest::kGameState])));
        });
        std::printf("    %zu bytes a record\n", record.size());
        Load("load: 100,000 map events", 1e5);
    }
    if (Wanted(cases, "made-events")) {
        // The live apply makes each of them again from its template (the
        // first event), in one pass over the table.
        std::puts("made events: a map event and 9,999 events made at run time from it, each under its own id");
        const savetest::Body& b = SoundBody();
        const int32_t countAt = b.starts[savetest::kGameState] - 4 - 44 - 4;
        WriteSave(savetest::kMap, [&](LzBody& z) {
            z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[savetest::kMap]), static_cast<size_t>(countAt)));
            z.Literal(I32(10000));
            for (int32_t id = 0; id < 10000; ++id)
                z.Literal(savetest::Written([id] {
                    Game_Event ev(-1, Data_MapEvent(id));
                    ev.Id = id;
                    ev.EventExtraSaved = id > 0 ? 1 : 0;
                    ev.TemplateId = 0;
                    ev.WriteSave();
                }));
            z.Literal(Slice(b.bytes, static_cast<size_t>(countAt) + 4, static_cast<size_t>(b.starts[savetest::kGameState])));
        });
        Load("load: 9,999 made events", 9999);
    }
    if (Wanted(cases, "live-events")) {
        InChild("running game: 100,000 map events", 1e5,
                [] {
                    auto& events = GameMap().Events;
                    for (int i = 0; i < 100000; ++i) events.push_back(std::make_unique<Game_Event>(-1, Data_MapEvent(-1)));
                    return true;
                },
                false);
    }
    if (Wanted(cases, "pictures")) {
        std::puts("pictures: 32,767 of the smallest record");
        const std::vector<uint8_t> record = savetest::Written([] { Game_Picture().WriteSave(GetSaveStream()); });
        WriteSave(savetest::kPictures, [&](LzBody& z) {
            std::vector<uint8_t> count;
            savetest::PutI16(count, 32767);
            z.Literal(count);
            z.Literal(record);
            z.Repeat(record.size(), 32766);
        });
        std::printf("    %zu bytes a record\n", record.size());
        Load("load: 32,767 pictures", 32767);
    }
    if (Wanted(cases, "live-pictures")) {
        InChild("running game: 32,767 picture records", 32767,
                [] {
                    Pictures().pictures.resize(32767);
                    return true;
                },
                false);
    }
    if (Wanted(cases, "layers")) {
        std::puts("overlay layers: 1,700 map events of 8,000 one-letter layers");
        const std::vector<uint8_t> record = savetest::Written([] {
            Game_Event ev(-1, Data_MapEvent(-1));
            ev.SetGraphic("b");
            for (int i = 0; i < 8000; ++i) ev.LayerGraphics[i + 1] = "a";
            ev.WriteSave();
        });
        const savetest::Body& b = SoundBody();
        const int32_t countAt = b.starts[savetest::kGameState] - 4 - 44 - 4;
        WriteSave(savetest::kMap, [&](LzBody& z) {
            z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[savetest::kMap]), static_cast<size_t>(countAt)));
            z.Literal(I32(1700));
            z.Literal(record);
            z.Repeat(record.size(), 1699);
            z.Literal(Slice(b.bytes, static_cast<size_t>(countAt) + 4, static_cast<size_t>(b.starts[savetest::kGameState])));
        });
        Load("load: 13,600,000 overlay layers", 1.36e7);
    }
    if (Wanted(cases, "followers")) {
        std::puts("followers: 1,000,000 follower blocks past the fifth");
        const std::vector<uint8_t> follower = savetest::Written([] {
            Game_Character c;
            c.IsFollower = 1;
            c.WriteSave();
        });
        WriteSave(savetest::kPlayer, [&](LzBody& z) {
            z.Literal(savetest::Written([] { Game_Character().WriteSave(); }));
            z.Literal(I32(1000000));
            z.Literal(follower);
            z.Repeat(follower.size(), 999999);
            z.Literal({0, 0});  // two flag bytes, then the two empty trails
            z.Literal(I32(0));
            z.Literal(I32(0));
        });
        Load("load: 1,000,000 follower blocks", 1e6);
    }
    if (Wanted(cases, "replay-empty")) {
        std::puts("replay: 1,000,000,000 entries without frames in the longest play time");
        WriteSave(
            savetest::kReplay,
            [](LzBody& z) {
                z.Literal({1});
                z.Literal(I32(1000000000));
                z.Zeros(2000000000);
            },
            [](Game_State& s) { s.playTimeSeconds = INT32_MAX; });
        Load("load: 1,000,000,000 replay entries without frames", 1e9);
    }
    // 10,000 maps of `events` events of ten self variables each.
    auto selfValues = [](int32_t events) {
        WriteSave(savetest::kVariables, [events](LzBody& z) {
            z.Literal(I32(0));  // seed
            z.Literal(I32(10000));
            std::vector<uint8_t> event{10};
            for (int k = 0; k < 10; ++k) savetest::PutI32(event, 1000 + k);
            for (int m = 0; m < 10000; ++m) {
                z.Literal(I32(events));
                z.Literal(event);
                z.Repeat(event.size(), static_cast<uint64_t>(events) - 1);
            }
            for (int i = 0; i < 5; ++i) z.Literal(I32(0));  // the other lists of the block, empty
        });
    };
    if (Wanted(cases, "values-large")) {
        std::puts("self variables: 10,000 maps of 5,150 events of ten slots (2 GB of body)");
        selfValues(5150);
        Load("load: 515,000,000 self variables", 5.15e8);
    }
    if (Wanted(cases, "values")) {
        std::puts("self variables: 10,000 maps of 1,300 events of ten slots (the largest body)");
        selfValues(1300);
        Load("load: 130,000,000 self variables", 1.3e8);
    }
    fs::remove_all(g_root);
    return 0;
}
