#!/usr/bin/env bash
# Installs what is missing, builds only what playing needs (the player, the
# game-folder writer and the sample game; no tests or benchmarks), and plays the
# bundled sample game: in a window where a display exists, otherwise headless
# for 300 frames with a screenshot whose path is printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
dir="$here/build"
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${ZELK_JOBS:-$(nproc)}" --target zelkplayer sample_game
game="$here/build/samples/sample"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$here/build/zelkplayer" "$game"
fi
shot="$here/build/sample-screenshot.png"
"$here/build/zelkplayer" --headless --frames 300 --screenshot "$shot" "$game"
echo "Screenshot: $shot"
