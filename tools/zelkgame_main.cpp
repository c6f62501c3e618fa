// zelkgame: builds a game folder from a JSON description.
//   zelkgame DESCRIPTION.json OUTPUT_FOLDER
#include <cstdio>
#include <string>

#include "gamewriter/gamewriter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelkgame DESCRIPTION.json OUTPUT_FOLDER\n");
        return 2;
    }
    std::string error;
    if (!gamewriter::WriteGameFolderFromFile(argv[1], argv[2], &error)) {
        std::fprintf(stderr, "zelkgame: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
