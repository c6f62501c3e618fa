// zelkplayer entry point; the command line and start-up live in core/.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/runtime.h"

int main(int argc, char** argv) {
    // Memory the player could not get where it has no refusal of its own ends
    // the run with one line, not with an abort. The game objects were left
    // half-way through a frame, so the process ends without running their
    // destructors.
    try {
        return RunPlayer(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("zelkplayer: there is not enough memory to go on (the run ends)\n", stderr);
        std::fflush(nullptr);
        std::_Exit(1);
    }
}
