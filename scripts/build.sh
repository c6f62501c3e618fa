#!/usr/bin/env bash
# Configures and builds the player into build/ (or $BUILD_DIR) with CMake and Ninja.
# Extra arguments go to CMake's configure step.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "${ZELK_JOBS:-$(nproc)}"
