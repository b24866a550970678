#!/usr/bin/env bash
# Large archives: listing, testing and packing must take time linear in the
# number of entries.  Builds archives of 10,000 and 20,000 small entries
# (seeded, deterministic contents), times qob l, qob xN and qob P on each
# (best of three), and prints the times and the ratio 20,000 / 10,000, which
# should stay near 2.
#
# Usage: bench/large_archive_bench.sh [QOB_BINARY]   (default build/release/qob)
set -euo pipefail
cd "$(dirname "$0")/.."
qob=$(realpath "${1:-build/release/qob}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best_of_three() {  # prints the shortest wall time of three runs, in seconds
  local best=
  for _ in 1 2 3; do
    cp "$work/$1.qob" "$work/run.qob"
    local start end
    start=$(date +%s.%N)
    (cd "$work" && "$qob" "$2" run >/dev/null 2>&1) || true
    end=$(date +%s.%N)
    rm -f "$work/run.bak"
    best=$(echo "$end - $start" | bc -l | awk -v b="$best" '{ if (b == "" || $1 < b) print $1; else print b }')
  done
  echo "$best"
}

declare -A t
for n in 10000 20000; do
  dir="$work/files$n"
  mkdir -p "$dir"
  (cd "$dir" && for i in $(seq 1 "$n"); do echo "entry $i of $n, seeded text $((i * 7919 % 10007))" > "f$i.txt"; done)
  (cd "$dir" && ls | "$qob" aI "../a$n" >/dev/null)
  # Half the entries deleted, so that the pack has work to leave out.
  (cd "$work" && "$qob" D "a$n" "f*1.txt" "f*3.txt" "f*5.txt" "f*7.txt" "f*9.txt" >/dev/null)
  rm -rf "$dir"
  for cmd in l xN P; do
    t[$cmd,$n]=$(best_of_three "a$n" "$cmd")
  done
done
printf '%-4s %12s %12s %8s\n' cmd "10000 (s)" "20000 (s)" ratio
for cmd in l xN P; do
  a=${t[$cmd,10000]}
  b=${t[$cmd,20000]}
  printf '%-4s %12.4f %12.4f %8.2f\n' "$cmd" "$a" "$b" "$(echo "$b / $a" | bc -l)"
done
