// Kept for older includes: this header moved to input/replay.h.
#pragma once
#include "input/replay.h"
