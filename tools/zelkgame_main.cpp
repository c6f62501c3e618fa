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
    "Exit status: 0 written (warnings, if any, on standard error); 1 refused, not\n"
    "written, or a wrong command line (one line names what was not understood).\n";

// A wrong command line: one line naming what was not understood, on standard
// error, and the status zelkplayer gives one.
int Wrong(const std::string& what) {
    std::fprintf(stderr, "zelkgame: %s (see --help)\n", what.c_str());
    return 1;
}

bool IsOption(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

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
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    const bool pack = argc >= 2 && std::strcmp(argv[1], "--pack") == 0;
    bool compress = true;
    // What the command line names, in order; the first thing that does not
    // fit is the one said.
    std::vector<const char*> names;
    for (int i = pack ? 2 : 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--store") == 0) {
            if (!pack) return Wrong("--store works only with --pack");
            compress = false;
            continue;
        }
        if (std::strcmp(argv[i], "--pack") == 0) return Wrong("--pack must come first");
        if (IsOption(argv[i])) return Wrong(std::string("unknown option ") + argv[i]);
        names.push_back(argv[i]);
    }
    if (names.size() > 2) return Wrong(std::string("one argument too many: ") + names[2]);
    if (names.size() < 2) {
        const char* missing = pack ? (names.empty() ? "FOLDER and ARCHIVE.zelk" : "ARCHIVE.zelk")
                                   : (names.empty() ? "DESCRIPTION.json and OUTPUT_FOLDER" : "OUTPUT_FOLDER");
        return Wrong(std::string(pack ? "--pack needs " : "give ") + missing);
    }
    std::string error;
    if (pack) {
        if (!PackFolderToZelk(names[0], names[1], compress, &error)) {
            std::fprintf(stderr, "zelkgame: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    std::vector<std::string> warnings;
    const bool written = gamewriter::WriteGameFolderFromFile(names[0], names[1], &error, &warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "zelkgame: warning: %s\n", w.c_str());
    if (!written) {
        std::fprintf(stderr, "zelkgame: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
}  // namespace
