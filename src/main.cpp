// zelkplayer entry point; the command line and start-up live in core/.
#include "core/runtime.h"

int main(int argc, char** argv) { return RunPlayer(argc, argv); }
