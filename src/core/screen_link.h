// Kept for older includes; the screen calls live in core/window.h.
#pragma once
#include "core/window.h"
