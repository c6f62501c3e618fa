// Kept for older includes: this header moved to input/input.h.
#pragma once
#include "input/input.h"
