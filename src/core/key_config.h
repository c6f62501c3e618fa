// Kept for older includes: this header moved to input/key_config.h.
#pragma once
#include "input/key_config.h"
