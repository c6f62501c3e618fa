// Temporary entry until the runtime core lands.
#include "core/runtime.h"
int RunPlayer(int, char**) { return 0; }
