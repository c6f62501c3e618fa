#!/usr/bin/env bash
# Installs what is missing, builds the player and runs every test: the normal
# build, then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a short fixed number of runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$here/scripts/install-deps.sh"

echo "== build (RelWithDebInfo)"
BUILD_DIR="$here/build" bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs"

echo "== build (ASan + UBSan)"
BUILD_DIR="$here/build-asan" bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug \
  -DZELK_SANITIZE=ON -DZELK_BENCH=OFF
echo "== tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"

if [ -d "$here/tests/fuzz" ] && ls "$here"/tests/fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (clang, fixed run count)"
  BUILD_DIR="$here/build-fuzz" bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZELK_FUZZ=ON -DZELK_TESTS=OFF -DZELK_BENCH=OFF
  for f in "$here"/build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    echo "-- $(basename "$f")"
    "$f" -runs=20000 -seed=1 -max_len=4096 >/dev/null 2>"$here/build-fuzz/$(basename "$f").log" \
      || { tail -40 "$here/build-fuzz/$(basename "$f").log"; exit 1; }
  done
fi
echo "== all tests passed"
