// Kept for older includes: this header moved to input/key_scan.h.
#pragma once
#include "input/key_scan.h"
