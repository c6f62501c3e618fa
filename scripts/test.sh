#!/usr/bin/env bash
# Installs what is missing, builds the player and runs every test: the normal
# (Release) build and its tests, then a clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer that runs the same tests and each libFuzzer target
# for a fixed number of runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ZELK_JOBS sets the number of parallel build and test jobs (default: every core).
jobs="${ZELK_JOBS:-$(nproc)}"
export ZELK_JOBS="$jobs"
bash "$here/scripts/install-deps.sh"
start=$(date +%s)

# A fresh build folder has no record of how long each test takes, and ctest
# then starts them in the order they are listed, so a long test listed late
# runs alone at the end while the other cores wait. The recorded seconds of
# the slowest tests (tests/ctest-costs/) make it start those first.
seed_costs() {
  local dir="$1" costs="$2" data="$1/Testing/Temporary/CTestCostData.txt"
  [ -e "$data" ] && return 0
  mkdir -p "$(dirname "$data")"
  { grep -v '^#' "$costs"; echo '---'; } > "$data"
}

echo "== build (Release)"
BUILD_DIR="$here/build" bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release
echo "== tests"
seed_costs "$here/build" "$here/tests/ctest-costs/release.txt"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs" --timeout 300

echo "== build (clang, ASan + UBSan, fuzz targets)"
BUILD_DIR="$here/build-asan" bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DZELK_SANITIZE=ON -DZELK_FUZZ=ON -DZELK_BENCH=OFF
echo "== tests (ASan + UBSan)"
seed_costs "$here/build-asan" "$here/tests/ctest-costs/asan.txt"
# A quarantine of freed memory of 32 MB (256 by default) still holds what the
# tests free within a frame or a command; the larger one made every process
# touch up to 256 MB of fresh pages, which took a fifth of the end-to-end
# tests' time on a machine where a first touch is dear.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs" --timeout 600

echo "== fuzz targets (90,000 runs each; fewer for the slowest; $jobs at a time)"
# Each target is one process on one core, so the targets run side by side, as
# many at once as there are jobs; their results are printed in a fixed order.
fuzz_one() {
  local f="$1" name log runs corpus
  name="$(basename "$f")"
  log="$here/build-asan/$name.log"
  runs=150000
  # The archive target reads every member in pieces too: about three times
  # the cost of an average run, so it takes fewer runs of the shared time.
  case "$name" in fuzz_archive) runs=60000 ;; esac
  # The save reader's seeds are whole bodies: most of its runs make and read
  # a snapshot of every block, about two and a half times an average run, so
  # it takes fewer runs of the shared time as well. It gave 17,000 of its
  # runs to the live-load target, whose runs load a save into the running
  # sample game and play its frames, about 4.2 of the reader's runs each
  # (37 ms against 8.7 ms side by side): 4,000 runs, the same time.
  # It gave 800 more to the error-log target, whose runs write a few log
  # entries and check every text's cut (about 0.5 ms a run: 12,000 runs, the
  # time of 800 of the reader's).
  # It gave 1,100 more to the picture-image target, whose seeds are small
  # images of each format, so most of its runs decode one (about 0.67 ms a
  # run against 0.02 ms when it ran from nothing): 30,000 runs, the time of
  # those 1,100 and of its 150,000 before.
  case "$name" in fuzz_save_reader) runs=41100 ;; fuzz_save_apply) runs=4000 ;; fuzz_error_log) runs=12000 ;; esac
  case "$name" in fuzz_picture_image) runs=30000 ;; esac
  # The hidden-codes target plays a whole text through the interpreter for
  # each input, about forty times an average run: at 150,000 runs it took
  # longer alone than all the other targets together. It gave 5,000 runs to
  # the mask-history, Game.ini and input-script targets when they came, so
  # the fuzz stage takes no longer than before them.
  case "$name" in fuzz_hidden_codes) runs=45000 ;; esac
  # The mask-history target replays every block it reads on the mask screen
  # and again from what it kept, about three times an average run: 50,000
  # runs took about what 150,000 of the map target take. Its edges level off
  # by about 9,000 runs: it gave half its runs to the mask-replay target,
  # which grows histories of up to 2,047 draws from each input and draws
  # them all in turn beside the replay (about 30 times a mask-history run
  # under the sanitizers, its edges level off within 200 runs), so the stage
  # takes no longer.
  case "$name" in fuzz_mask_history) runs=25000 ;; fuzz_mask_replay) runs=500 ;; esac
  # Game.ini and the input script are small text readers whose coverage levels
  # off early (Game.ini by about 8,000 runs, the script by about 30,000): they
  # take about 5 s of the shared time between them.
  case "$name" in fuzz_game_ini) runs=10000 ;; fuzz_input_script) runs=30000 ;; esac
  # The text renderer also types each input in kept passes, as text pictures
  # type (stretches kept and passed over): about two and a half times its
  # runs before them, so it takes fewer runs of the shared time. It gave
  # 8,000 of its runs to the text-charge target, whose runs measure and draw
  # each text five times, turned, a little less than one of the renderer's
  # runs each (2.6 ms against 3.3 ms over their saved inputs): 8,000 runs,
  # no more time.
  case "$name" in fuzz_text_renderer) runs=52000 ;; fuzz_text_charge) runs=8000 ;; esac
  # CI runs on two cores within 45 minutes: the fuzz stage takes three fifths
  # of the runs above (about three minutes there), in the same shares; the two
  # small text readers keep theirs, where their coverage levels off.
  case "$name" in fuzz_game_ini | fuzz_input_script) ;; *) runs=$(( runs * 3 / 5 )) ;; esac
  # Each target first runs its saved finds (tests/fuzz/corpus/<target>/), from
  # a copy: the run adds the inputs it finds to its corpus folder. An input
  # that fails is written beside the log.
  # A target's runs also stop after five minutes: what a run costs depends on
  # the inputs the target finds, and the save reader's runs, finding saves
  # that declare large arrays, slowed from 341 to 18 a second within one
  # stage (22 minutes on two cores for its share), so the share in runs alone
  # does not bound the stage.
  corpus="$(mktemp -d)"
  if [ -d "$here/tests/fuzz/corpus/$name" ]; then cp -R "$here/tests/fuzz/corpus/$name/." "$corpus/"; fi
  if "$f" -runs="$runs" -max_total_time=300 -seed=1 -max_len=4096 -artifact_prefix="$here/build-asan/$name-" "$corpus" >"$log" 2>&1; then
    rm -f "$log.failed"
  else
    touch "$log.failed"
  fi
  rm -rf "$corpus"
}
targets=()
for f in "$here"/build-asan/fuzz/fuzz_*; do
  [ -x "$f" ] && targets+=("$f")
done
# The longest targets start first, so that none runs alone at the end while
# the other jobs wait (the save reader's later runs, on the larger inputs it
# has found, take about 19 ms each on two busy cores: some eight minutes).
first=(fuzz_save_reader fuzz_hidden_codes fuzz_text_renderer fuzz_save_apply)
ordered=()
for name in "${first[@]}"; do
  for f in "${targets[@]}"; do [ "$(basename "$f")" = "$name" ] && ordered+=("$f"); done
done
for f in "${targets[@]}"; do
  case " ${first[*]} " in *" $(basename "$f") "*) ;; *) ordered+=("$f") ;; esac
done
for f in "${ordered[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$f" &
done
wait
fuzz_failed=0
for f in "${targets[@]}"; do
  name="$(basename "$f")"
  log="$here/build-asan/$name.log"
  if [ -e "$log.failed" ]; then
    tail -40 "$log"
    echo "fuzz target $name failed"
    fuzz_failed=1
  else
    echo "-- $name: $(grep -o 'Done [0-9]* runs' "$log" || echo done)"
  fi
done
[ "$fuzz_failed" -eq 0 ] || exit 1
echo "== all tests passed in $(( $(date +%s) - start )) s"
