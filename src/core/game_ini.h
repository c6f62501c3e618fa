// Kept for older includes: this header moved to base/game_ini.h.
#pragma once
#include "base/game_ini.h"
