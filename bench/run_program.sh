#!/usr/bin/env bash
# Runs the real program on a private Xvfb for a few seconds on each SDL 1.2 implementation and
# prints frames per second and minor page faults per frame, counting buffer swaps with the
# test tree's preload counter. Usage: bench/run_program.sh BUILD_DIR [SECONDS] [PROGRAM...]
# Set CPUS (for example CPUS=0,1) to pin the program and its server to those cores.
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [SECONDS] [PROGRAM...]}")
seconds=${2:-5}
shift $(( $# >= 2 ? 2 : 1 ))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$build/lumevra" "$build/bench/lumevra_untuned")
counter=$build/tests/libswap_counter.so
probe=$build/tests/sdl_probe
[ -f "$counter" ] && [ -f "$probe" ] ||
  { echo "build the tests first: $counter or $probe is missing" >&2; exit 1; }
# The second SDL 1.2 lives where the build's tests look for it.
mapfile -t sdl_dirs < <(sed -n 's/^LUMEVRA_\(SDL12_COMPAT\|CLASSIC_SDL\)_DIR:[A-Z]*=\(.\+\)$/\2/p' \
  "$build/CMakeCache.txt" | grep -v NOTFOUND)
source "$(dirname "$0")/../scripts/sdl-implementations.sh"
find_sdl_implementations "$probe" "${sdl_dirs[@]}"
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian: xvfb)" >&2; exit 1; }
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")

work=$(mktemp -d)
cleanup() { kill "${xvfb:-}" "${demo:-}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
source "$(dirname "$0")/../scripts/private-x.sh"
start_private_x "$work" "${pin[@]}"

# The minor page faults of a process that is still running; nothing once it has ended, reaped
# or not (an ended process's figures read as zeros until it is reaped).
minor_faults() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r -a fields <<<"${stat##*) }"  # the fields after the command name, state first
  [[ ${fields[0]} != [ZX] ]] || return 1
  echo "${fields[7]}"
}
swaps() { od -An -t d8 -N 8 "$work/swaps" 2>/dev/null | tr -d ' ' || echo 0; }

printf '%-20s %-12s %10s %16s\n' program sdl fps faults/frame
for program in "${programs[@]}"; do
  for sdl in classic compat; do
    libs=$classic_sdl_libs
    [ $sdl = compat ] && libs=$sdl2_based_libs
    rm -f "$work/swaps"
    SWAP_COUNTER_FILE=$work/swaps LD_PRELOAD=$counter LD_LIBRARY_PATH=$libs \
      "${pin[@]}" "$program" >/dev/null 2>&1 &
    demo=$!
    sleep 2  # start-up and the first frames are left out
    frames0=$(swaps); faults0=$(minor_faults $demo) || faults0=""; start=$(date +%s.%N)
    sleep "$seconds"
    frames1=$(swaps); faults1=$(minor_faults $demo) || faults1=""; end=$(date +%s.%N)
    kill $demo 2>/dev/null || true
    status=0
    wait $demo 2>/dev/null || status=$?
    unset demo
    if [ -z "$faults0" ] || [ -z "$faults1" ]; then
      printf '%-20s %-12s %s\n' "$(basename "$program")" $sdl \
        "ended before the measurement did (exit status $status)"
      continue
    fi
    awk -v p="$(basename "$program")" -v s=$sdl -v f=$((frames1 - frames0)) \
        -v pf=$((faults1 - faults0)) -v t0="$start" -v t1="$end" \
        'BEGIN { printf "%-20s %-12s %10.1f %16.1f\n", p, s, f / (t1 - t0), (f ? pf / f : 0) }'
  done
done
