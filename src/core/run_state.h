// Kept for older includes: this header moved to data/run_state.h.
#pragma once
#include "data/run_state.h"
