#!/usr/bin/env bash
# Counts the instructions of one field update with callgrind, for the field and its yardsticks,
# early and late in a run. Instruction counts repeat exactly from run to run, where wall time
# does not. Usage: bench/count_instructions.sh BUILD_DIR
set -euo pipefail

driver=$(realpath "${1:?usage: $0 BUILD_DIR}")/bench/field_instructions
command -v valgrind >/dev/null || { echo "valgrind is missing (Debian: valgrind)" >&2; exit 1; }
[ -x "$driver" ] || { echo "build the benchmarks first: $driver is missing" >&2; exit 1; }
frames=20
out=$(mktemp)
trap 'rm -f "$out"' EXIT

count() {
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=measuredFrames \
    "$driver" "$1" "$2" $frames 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-8s %-14s %16s %12s\n' frame variant instructions 'vs floor'
for first in 0 5000 20000000; do
  floor=$(( $(count floor $first) / frames ))
  for variant in floor field three-passes naive; do
    n=$(( $(count $variant $first) / frames ))
    awk -v f=$first -v v=$variant -v n=$n -v fl=$floor \
      'BEGIN { printf "%-8s %-14s %16d %11.3fx\n", f, v, n, n / fl }'
  done
done
