// zelkplayer entry point; the command line and start-up live in core/.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/runtime.h"
#include "data/save_cache.h"

int main(int argc, char** argv) {
    // Memory the player could not get where it has no refusal of its own ends
    // the run with one line, not with an abort. The game objects were left
    // half-way through a frame, so the process ends without running their
    // destructors; only the writes into save files that wait for the end of
    // the frame are made first, as far as memory allows (a second failure
    // there gives them up, not the one line).
    try {
        return RunPlayer(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("zelkplayer: there is not enough memory to go on (the run ends)\n", stderr);
        std::fflush(nullptr);
        try {
            FlushPendingSaves();
        } catch (...) {
        }
        std::fflush(nullptr);
        std::_Exit(1);
    }
}
