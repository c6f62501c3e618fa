// Kept for older includes: this header moved to base/screen.h.
#pragma once
#include "base/screen.h"
