#!/usr/bin/env bash
# interp_bench side by side with Lua: its W1 loop (pre-scanned common event),
# its W6 call (a common event of two arguments with a result, in a loop) and
# its W8 chain (three nested calls with arguments and results per pass), and
# the same loops in Lua 5.4 and in LuaJIT's interpreter (-joff) (bench/w1.lua,
# w6.lua, w8.lua), run interleaved for several rounds on one machine. Prints
# each one's median CPU time per pass and the ratios to Lua 5.4, and beside
# them the goals' other figures from the same rounds: W2 per step against W1
# per step, W6 per call against a W1 pass and W6's allocations per warm call.
#
# With a second interp_bench binary (BEFORE, say a build of the code before a
# change) it takes its turn in the same rounds, and its W1, W6 and W8 figures
# and ratios are printed beside those of the first.
#
#   bench/setup.sh                                  # lua5.4, luajit
#   bench/interp_vs_lua.sh [build/bench/interp_bench] [rounds] [BEFORE]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bench="${1:-build/bench/interp_bench}"
rounds="${2:-7}"
before="${3:-}"
passes=10000000   # Lua passes per round of W1 and W6 (about 0.15-0.3 s each)
chains=3000000    # Lua passes per round of W8
for tool in "$bench" lua5.4 luajit ${before:+"$before"}; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || {
    echo "interp_vs_lua: $tool not found (build interp_bench; run bench/setup.sh)" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The value of counter NAME on the line of benchmark BENCH in a console output.
# The console writes a number with an SI prefix ("1.17k", "720m") and, for a
# rate, its unit: "/s", or "s" for an inverted rate such as ns_per_pass, whose
# value is a count of nanoseconds ("1.17ks" is 1,170 ns, "720ms" 0.72 ns).
counter() {
  awk -v b="$2" -v k="$3" '$1 == b { for (i = 2; i <= NF; i++) { split($i, kv, "=");
        if (kv[1] == k) { v = kv[2]; s = v; sub(/^[-0-9.e+]+/, "", s); sub(/\/?s$/, "", s); v = v + 0;
          if (s == "k") v *= 1e3; else if (s == "M") v *= 1e6; else if (s == "G") v *= 1e9;
          else if (s == "m") v /= 1e3; else if (s == "u") v /= 1e6; else if (s == "n") v /= 1e9;
          else if (s != "") { printf "interp_vs_lua: cannot read %s=%s\n", k, kv[2] > "/dev/stderr"; exit 1 }
          print v } } }' "$1"
}
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

for r in $(seq 1 "$rounds"); do
  # The order changes every round so that no runner always follows another.
  case $((r % 3)) in
    0) order="zelk lua jit" ;;
    1) order="lua jit zelk" ;;
    2) order="jit zelk lua" ;;
  esac
  # BEFORE goes first in odd rounds and last in even ones.
  if [ -n "$before" ]; then
    if [ $((r % 2)) = 1 ]; then order="before $order"; else order="$order before"; fi
  fi
  for who in $order; do
    case $who in
      zelk)
        "$bench" --benchmark_filter='^(W1|W2|W6|W8)_' --benchmark_min_time=0.3 >"$tmp/out" 2>/dev/null
        counter "$tmp/out" W1_PrescannedCommonEvent ns_per_pass >>"$tmp/w1_pass"
        counter "$tmp/out" W1_PrescannedCommonEvent ns_per_step >>"$tmp/w1_step"
        counter "$tmp/out" W2_MapEventPage ns_per_step >>"$tmp/w2_step"
        counter "$tmp/out" W6_CallWithArgumentsAndResult ns_per_call >>"$tmp/w6_call"
        counter "$tmp/out" W6_CallWithArgumentsAndResult allocs_per_call >>"$tmp/w6_alloc"
        counter "$tmp/out" W8_CallChainThreeDeep ns_per_pass >>"$tmp/w8_pass"
        counter "$tmp/out" W8_CallChainThreeDeep allocs_per_pass >>"$tmp/w8_alloc"
        ;;
      before)
        "$before" --benchmark_filter='^(W1|W6|W8)_' --benchmark_min_time=0.3 >"$tmp/out" 2>/dev/null
        counter "$tmp/out" W1_PrescannedCommonEvent ns_per_pass >>"$tmp/b_w1_pass"
        counter "$tmp/out" W6_CallWithArgumentsAndResult ns_per_call >>"$tmp/b_w6_call"
        counter "$tmp/out" W8_CallChainThreeDeep ns_per_pass >>"$tmp/b_w8_pass"
        ;;
      lua)
        lua5.4 "$here/w1.lua" "$passes" | awk '{ print $1 }' >>"$tmp/lua"
        lua5.4 "$here/w6.lua" "$passes" | awk '{ print $1 }' >>"$tmp/lua6"
        lua5.4 "$here/w8.lua" "$chains" | awk '{ print $1 }' >>"$tmp/lua8"
        ;;
      jit)
        luajit -joff "$here/w1.lua" "$passes" | awk '{ print $1 }' >>"$tmp/jit"
        luajit -joff "$here/w6.lua" "$passes" | awk '{ print $1 }' >>"$tmp/jit6"
        luajit -joff "$here/w8.lua" "$chains" | awk '{ print $1 }' >>"$tmp/jit8"
        ;;
    esac
  done
done

w1=$(median <"$tmp/w1_pass"); w1s=$(median <"$tmp/w1_step")
lua=$(median <"$tmp/lua"); jit=$(median <"$tmp/jit")
w2s=$(median <"$tmp/w2_step"); w6=$(median <"$tmp/w6_call"); w6a=$(median <"$tmp/w6_alloc")
w8=$(median <"$tmp/w8_pass"); w8a=$(median <"$tmp/w8_alloc")
lua6=$(median <"$tmp/lua6"); jit6=$(median <"$tmp/jit6"); lua8=$(median <"$tmp/lua8"); jit8=$(median <"$tmp/jit8")
echo "W1 loop, CPU ns per pass, medians of $rounds interleaved rounds:"
awk -v w1="$w1" -v lua="$lua" -v jit="$jit" 'BEGIN {
  printf "  interp_bench W1        %7.2f ns   ratio to Lua 5.4 %.2f (goal <= 1.0, aim 0.5)\n", w1, w1 / lua
  printf "  lua5.4                 %7.2f ns   ratio 1.00\n", lua
  printf "  luajit -joff           %7.2f ns   ratio to Lua 5.4 %.2f\n", jit, jit / lua
  printf "  per pass: W1/Lua %.2f, W1/LuaJIT-interpreter %.2f\n", w1 / lua, w1 / jit }'
echo "W6 call (two arguments, a result), CPU ns per call, same rounds:"
awk -v z="$w6" -v lua="$lua6" -v jit="$jit6" 'BEGIN {
  printf "  interp_bench W6        %7.2f ns   ratio to Lua 5.4 %.2f (goal <= 1.0, aim 0.5)\n", z, z / lua
  printf "  lua5.4                 %7.2f ns   ratio 1.00\n", lua
  printf "  luajit -joff           %7.2f ns   ratio to Lua 5.4 %.2f\n", jit, jit / lua }'
echo "W8 chain of three calls, CPU ns per pass, same rounds:"
awk -v z="$w8" -v lua="$lua8" -v jit="$jit8" -v a="$w8a" 'BEGIN {
  printf "  interp_bench W8        %7.2f ns   ratio to Lua 5.4 %.2f (allocations per pass %g)\n", z, z / lua, a
  printf "  lua5.4                 %7.2f ns   ratio 1.00\n", lua
  printf "  luajit -joff           %7.2f ns   ratio to Lua 5.4 %.2f\n", jit, jit / lua }'
echo "Same rounds:"
awk -v w1="$w1" -v w1s="$w1s" -v w2s="$w2s" -v w6="$w6" -v w6a="$w6a" 'BEGIN {
  printf "  W1 per step %.2f ns; W2 per step %.2f ns = %.2fx W1 (goal <= 3)\n", w1s, w2s, w2s / w1s
  printf "  W6 per call %.1f ns = %.2fx a W1 pass (goal <= 10); allocations per warm call %g (goal 0)\n", w6, w6 / w1, w6a }'
echo "Rounds (W1 / lua5.4 / luajit -joff | W6 / lua5.4 / luajit -joff | W8 / lua5.4 / luajit -joff):"
paste -d' ' "$tmp/w1_pass" "$tmp/lua" "$tmp/jit" "$tmp/w6_call" "$tmp/lua6" "$tmp/jit6" "$tmp/w8_pass" "$tmp/lua8" "$tmp/jit8" |
  awk '{ printf "  %s / %s / %s | %s / %s / %s | %s / %s / %s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
if [ -n "$before" ]; then
  bw1=$(median <"$tmp/b_w1_pass"); bw6=$(median <"$tmp/b_w6_call"); bw8=$(median <"$tmp/b_w8_pass")
  echo "BEFORE ($before), same rounds (ratios to Lua 5.4; after / before):"
  awk -v b1="$bw1" -v b6="$bw6" -v b8="$bw8" -v w1="$w1" -v w6="$w6" -v w8="$w8" -v l1="$lua" -v l6="$lua6" -v l8="$lua8" 'BEGIN {
    printf "  W1 pass %7.2f ns   ratio %.2f   after / before %.2f\n", b1, b1 / l1, w1 / b1
    printf "  W6 call %7.2f ns   ratio %.2f   after / before %.2f\n", b6, b6 / l6, w6 / b6
    printf "  W8 pass %7.2f ns   ratio %.2f   after / before %.2f\n", b8, b8 / l8, w8 / b8 }'
  echo "  rounds (W1 / W6 / W8):"
  paste -d' ' "$tmp/b_w1_pass" "$tmp/b_w6_call" "$tmp/b_w8_pass" | awk '{ printf "  %s / %s / %s\n", $1, $2, $3 }'
fi
