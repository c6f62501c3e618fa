// Peak memory of loading a large CommonEvent.dat (with its pre-scan, as at
// start-up), a large database (alone, and through the start-up load that also
// keeps the cells as loaded for a state dump), a map whose events carry long
// move routes, and a map of routes of nothing but the smallest steps, against
// the size of the files.
//
//   load_memory_bench [MB] [keep]   (default 64: the size of each generated file;
//                                    keep: leave the game folder and print its path)
//
// The files are generated into a temporary game folder; each load then runs in
// a fresh process of this program (so nothing of the generation is counted),
// which reports its peak resident set (VmHWM) above what it held before the
// load (VmRSS), and that peak divided by the file size.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/globals.h"
#include "data/common_events.h"
#include "data/containers.h"
#include "data/database.h"
#include "data/database_io.h"
#include "interp/prescan.h"
#include "platform/kit_file.h"
#include "support/memory_limit.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        std::exit(1);
    }
}

Data_EventCommand Cmd(std::vector<int32_t> args, uint8_t indent = 0, std::vector<std::string> strings = {}) {
    Data_EventCommand c;
    c.args = std::move(args);
    c.indent = indent;
    c.strings = std::move(strings);
    return c;
}

// A common event of a typical mix: variable operations, conditions with their
// case lines, messages, comments, loops, database reads, pictures, waits, calls.
std::vector<Data_EventCommand> TypicalEvent(std::mt19937& rng, int size) {
    std::vector<Data_EventCommand> out;
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const int blocks = size / 2 + r(size);
    for (int b = 0; b < blocks; ++b) {
        switch (r(8)) {
        case 0:
        case 1:
            out.push_back(Cmd({121, 1600000 + r(10), 2000000 + r(100), r(100), (r(4) << 8) | (r(3) << 12)}));
            out.push_back(Cmd({121, 2000000 + r(100), 1600000 + r(10), 1, 1 << 8}));
            break;
        case 2:
            out.push_back(Cmd({111, 1, 2000000 + r(100), r(50), 0x02 | (r(6) << 4)}));
            out.push_back(Cmd({401, 1}, 0));
            out.push_back(Cmd({121, 2000000 + r(100), r(9), 0, 0}, 1));
            out.push_back(Cmd({0}, 1));
            out.push_back(Cmd({499}, 0));
            break;
        case 3:
            out.push_back(Cmd({101}, 0, {"\\f[12]Hello, traveller. The road north is closed until spring."}));
            break;
        case 4:
            out.push_back(Cmd({103}, 0, {"---- shop menu ----"}));
            out.push_back(Cmd({170}));
            out.push_back(Cmd({121, 1600001, 1600001, 1, 1 << 8}, 1));
            out.push_back(Cmd({111, 1, 1600001, 10, 0x02}, 1));
            out.push_back(Cmd({401, 1}, 1));
            out.push_back(Cmd({171}, 2));
            out.push_back(Cmd({0}, 2));
            out.push_back(Cmd({499}, 1));
            out.push_back(Cmd({0}, 1));
            out.push_back(Cmd({498}));
            break;
        case 5:
            out.push_back(Cmd({250, r(20), 1600002, r(10), 0x1000 | (2 << 8), 1600003}, 0, {"", "", "", ""}));
            break;
        case 6:
            out.push_back(Cmd({150, 10 + r(20), 0, 320, 240, 100, 0, 255, 0, 0, 0, 0, 0, 100, 0},
                              0, {"Picture/face_hero.png"}));
            out.push_back(Cmd({180, 2}));
            break;
        default:
            out.push_back(Cmd({210, 500000 + r(200), 2, 1600000, 5}));
            break;
        }
    }
    out.push_back(Cmd({0}));
    out.push_back(Cmd({-1}));
    return out;
}

size_t GenerateCommonEvents(const fs::path& folder, size_t targetBytes) {
    std::mt19937 rng(7);
    Data_CommonEventTable table;
    table.records.clear();
    // 4,000 events of about 75 bytes per block.
    const int size = static_cast<int>(std::max<size_t>(20, targetBytes / (4000 * 75)));
    size_t bytes = 0;
    while (bytes < targetBytes) {
        Data_CommonEvent e;
        e.id = static_cast<int32_t>(table.records.size());
        e.name = "Common " + std::to_string(e.id);
        e.commands = TypicalEvent(rng, size);
        DataFileWriter w;
        e.Write(w, false);
        bytes += w.bytes.size();
        table.records.push_back(std::move(e));
    }
    const std::vector<uint8_t> file = SerializeCommonEvents(table, true, false);
    WriteFile(folder / "Data" / "BasicData" / "CommonEvent.dat", file);
    return file.size();
}

size_t GenerateDatabase(const fs::path& folder, size_t targetBytes) {
    Game_Database db;
    db.kind = kDbKindUser;
    // Types of 20 numbers and 5 short texts; data added until the .dat holds
    // the target size (one data of this shape is about 80 + 4 x 20 bytes).
    const size_t perData = 20 * 4 + 5 * 4 + 60;
    const size_t data = targetBytes / perData;
    const int types = static_cast<int>(std::min<size_t>(9000, data / 1000 + 1));
    const int perType = static_cast<int>(std::min<size_t>(kDbMaxDataPerType, data / static_cast<size_t>(types) + 1));
    db.SetTypeCount(types);
    std::vector<int32_t> kinds(25, 1);
    for (int i = 20; i < 25; ++i) kinds[static_cast<size_t>(i)] = 2;
    for (int t = 0; t < types; ++t) {
        db.typeDefs[static_cast<size_t>(t)].typeName = "Type" + std::to_string(t);
        db.SetItemKinds(t, kinds, 25, std::vector<int32_t>(25, 0));
        db.typeDefs[static_cast<size_t>(t)].itemNames.assign(25, "item");
        db.SetDataCount(t, perType);
        for (int d = 0; d < perType; ++d) {
            for (int i = 0; i < 20; ++i) db.WriteNumber(t, d, i, t * 131 + d * 7 + i);
            db.WriteString(t, d, 20, "Name " + std::to_string(d));
            db.WriteString(t, d, 21, "A short description of it");
            db.WriteString(t, d, 22, "");
        }
    }
    WriteFile(folder / "Data" / "BasicData" / "DataBase.project", BuildDatabaseProjectFile(db));
    const std::vector<uint8_t> dat = BuildDatabaseDatFile(db);
    WriteFile(folder / "Data" / "BasicData" / "DataBase.dat", dat);
    return dat.size();
}

// A map whose events each have one page with a long move route and a few
// move-route commands: steps of a typical mix (moves without arguments, waits
// and jumps with one or two, now and then a text), or with `smallest` steps of
// a code alone (four bytes each as written).
size_t GenerateRouteMap(const fs::path& folder, size_t targetBytes, bool smallest) {
    std::mt19937 rng(11);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    auto route = [&](int steps) {
        std::vector<Data_MoveStep> all(static_cast<size_t>(steps));
        for (Data_MoveStep& st : all) {
            st.code = static_cast<uint8_t>(r(40));
            if (smallest) continue;
            const int kind = r(10);
            if (kind >= 6) st.args.assign(static_cast<size_t>(1 + (kind >= 9)), r(100));
            if (kind == 0 && r(4) == 0) st.text = "se/step.ogg";
        }
        Data_MoveRoute m;
        m.SetSteps(all);
        return m;
    };
    Data_Map map;
    map.header.width = 20;
    map.header.height = 15;
    map.ResizeLayers();
    // About 5 bytes a step in the file.
    const size_t events = std::max<size_t>(1, targetBytes / (5 * 1200));
    for (size_t e = 0; e < events; ++e) {
        Data_MapEvent ev(static_cast<int32_t>(e));
        ev.name = "Walker " + std::to_string(e);
        Data_EventPage& page = ev.pages[0];
        page.route = route(1000);
        std::vector<Data_EventCommand> commands;
        for (int k = 0; k < 2; ++k) {
            Data_EventCommand c = Cmd({201, -1, 0});
            c.routes.push_back(route(100));
            commands.push_back(std::move(c));
        }
        commands.push_back(Cmd({0}));
        page.commands = commands;
        page.commandCount = static_cast<int32_t>(commands.size());
        map.events.push_back(std::move(ev));
    }
    const std::vector<uint8_t> file = SerializeMap(map, true, false);
    fs::create_directories(folder / "Data" / "MapData");
    WriteFile(folder / "Data" / "MapData" / (smallest ? "Steps.mps" : "Routes.mps"), file);
    return file.size();
}

// The child: loads one file and prints its measurement.
int Measure(const std::string& what, const std::string& folder, size_t fileBytes) {
    SetGameFolder(folder);
    InitGlobals();
    const long before = zelktest::StatusKb("VmRSS");
    bool ok = false;
    if (what == "common") {
        ok = CommonEventTable().LoadFile("BasicData/CommonEvent.dat");
        if (ok) OptimizeCommonEvents();
    } else if (what == "database") {
        ok = UserDatabase().LoadFiles("BasicData/DataBase") == Game_Database::LoadResult::Ok;
    } else if (what == "startup") {
        // As the player loads with --dump-state: the three databases, the cells
        // as loaded kept beside them.
        KeepLoadedDatabaseCells(true);
        ok = ReloadDatabases(false) != Game_Database::LoadResult::Damaged && UserDatabase().TypeCount() > 0;
    } else {
        Data_Map map;
        ok = map.LoadFile(what == "map" ? "MapData/Routes.mps" : "MapData/Steps.mps");
        const long peakMap = zelktest::StatusKb("VmHWM");
        const long afterMap = zelktest::StatusKb("VmRSS");
        if (ok) {
            const double mb = static_cast<double>(fileBytes) / 1048576.0;
            std::printf("%-18s file %8.1f MB   peak above start %8.1f MB (%.2fx)   held after load %8.1f MB (%.2fx)\n",
                        what == "map" ? "map with routes" : "map, bare steps", mb, (peakMap - before) / 1024.0, (peakMap - before) / 1024.0 / mb,
                        (afterMap - before) / 1024.0, (afterMap - before) / 1024.0 / mb);
            return 0;
        }
    }
    const long peak = zelktest::StatusKb("VmHWM");
    const long after = zelktest::StatusKb("VmRSS");
    if (!ok) {
        std::fprintf(stderr, "%s: load failed\n", what.c_str());
        return 1;
    }
    const double mb = static_cast<double>(fileBytes) / 1048576.0;
    const double peakMb = static_cast<double>(peak - before) / 1024.0;
    const double keptMb = static_cast<double>(after - before) / 1024.0;
    std::printf("%-18s file %8.1f MB   peak above start %8.1f MB (%.2fx)   held after load %8.1f MB (%.2fx)\n",
                what == "common" ? "CommonEvent.dat" : what == "database" ? "DataBase.dat" : "DataBase.dat+dump",
                mb, peakMb, peakMb / mb, keptMb,
                keptMb / mb);
    return 0;
}

int RunChild(const char* self, const std::string& what, const fs::path& folder, size_t bytes) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string size = std::to_string(bytes);
        execl(self, self, "--measure", what.c_str(), folder.c_str(), size.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--measure")
        return Measure(argv[2], argv[3], static_cast<size_t>(std::strtoull(argv[4], nullptr, 10)));
    const size_t mb = argc >= 2 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 64;
    const fs::path folder = fs::temp_directory_path() / ("zelk-load-memory-" + std::to_string(::getpid()));
    fs::create_directories(folder / "Data" / "BasicData");
    const size_t commonBytes = GenerateCommonEvents(folder, mb << 20);
    const size_t dbBytes = GenerateDatabase(folder, mb << 20);
    const size_t mapBytes = GenerateRouteMap(folder, mb << 20, false);
    const size_t stepsBytes = GenerateRouteMap(folder, mb << 20, true);
    int rc = RunChild("/proc/self/exe", "common", folder, commonBytes);
    rc |= RunChild("/proc/self/exe", "database", folder, dbBytes);
    rc |= RunChild("/proc/self/exe", "startup", folder, dbBytes);
    rc |= RunChild("/proc/self/exe", "map", folder, mapBytes);
    rc |= RunChild("/proc/self/exe", "steps", folder, stepsBytes);
    if (argc >= 3 && std::string(argv[2]) == "keep") std::printf("files kept in %s\n", folder.c_str());
    else fs::remove_all(folder);
    return rc;
}
