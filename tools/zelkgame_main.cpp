// zelkgame: builds a game folder from a JSON description, or packs a folder
// into a `.zelk` archive.
//   zelkgame DESCRIPTION.json OUTPUT_FOLDER
//   zelkgame --pack [--store] FOLDER ARCHIVE.zelk
// A game's "Data/" folder packed into "Data.zelk" beside it plays the same
// (loose files left in the folder win over archived ones).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "data/archive.h"
#include "gamewriter/gamewriter.h"

namespace {
constexpr const char* kUsage =
    "usage: zelkgame DESCRIPTION.json OUTPUT_FOLDER\n"
    "       zelkgame --pack [--store] FOLDER ARCHIVE.zelk\n"
    "Builds a game folder from a JSON description (docs/gamewriter.md), or packs\n"
    "a folder into a .zelk archive (--store: without compression).\n"
    "Exit status: 0 written (warnings, if any, on standard error), 1 refused or\n"
    "not written, 2 a wrong command line.\n";

// A wrong command line: the usage on standard error.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Run(int argc, char** argv);
}  // namespace

int main(int argc, char** argv) {
    // Files handed around may ask for more than there is: a failed allocation
    // is reported, never an abort.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelkgame: %s\n", e.what());
        return 1;
    }
}

namespace {
int Run(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--pack") == 0) {
        bool compress = true;
        int at = 2;
        if (at < argc && std::strcmp(argv[at], "--store") == 0) {
            compress = false;
            ++at;
        }
        if (argc - at != 2) return Usage();
        std::string error;
        if (!PackFolderToZelk(argv[at], argv[at + 1], compress, &error)) {
            std::fprintf(stderr, "zelkgame: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (argc != 3) return Usage();
    std::string error;
    std::vector<std::string> warnings;
    const bool written = gamewriter::WriteGameFolderFromFile(argv[1], argv[2], &error, &warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "zelkgame: warning: %s\n", w.c_str());
    if (!written) {
        std::fprintf(stderr, "zelkgame: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
}  // namespace
