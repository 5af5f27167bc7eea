#!/usr/bin/env bash
# private_x_test.sh: the private X server the scripts start (scripts/private-x.sh) serves forty
# short runs of the program in a row, alternately on each SDL 1.2 implementation, and refuses
# none. Each run is ended with SIGTERM as soon as it has presented a frame, so that the next one
# connects just as the server's last client has left.
# Which implementation a library directory holds is asked of the library there (SDL_PROBE).
# Usage: tests/private_x_test.sh PROGRAM SWAP_COUNTER_LIBRARY SDL_PROBE LIBRARY_DIR...
set -euo pipefail
usage="usage: $0 PROGRAM SWAP_COUNTER_LIBRARY SDL_PROBE LIBRARY_DIR..."
program=${1:?$usage}
counter=${2:?$usage}
probe=${3:?$usage}
shift 3
runs=40
start_timeout=20

work=$(mktemp -d)
cleanup() { kill ${demo:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
source "$(dirname "$0")/../scripts/private-x.sh"
start_private_x "$work"

source "$(dirname "$0")/../scripts/sdl-implementations.sh"
find_sdl_implementations "$probe" "$@"

# The counter's first eight bytes are the number of frames presented.
swaps() { local count; count=$(od -An -t d8 -N 8 "$work/swaps" 2>/dev/null | tr -d ' '); echo "${count:-0}"; }
# A refused run prints its message and ends; a served one presents frames.
answered() { [ "$(swaps)" -gt 0 ] || [ -s "$work/output" ]; }

failed=0
for run in $(seq $runs); do
  sdl="classic SDL 1.2" libs=$classic_sdl_libs
  [ $((run % 2)) -eq 0 ] && sdl="SDL2-based SDL 1.2" libs=$sdl2_based_libs
  rm -f "$work/swaps" "$work/output"
  began=$(date +%s.%N)
  SWAP_COUNTER_FILE=$work/swaps LD_PRELOAD=$counter LD_LIBRARY_PATH=$libs \
    "$program" >"$work/output" 2>/dev/null &
  demo=$!
  for _ in $(seq $((start_timeout * 100))); do answered && break; sleep 0.01; done
  kill -TERM $demo 2>/dev/null || true
  status=0
  wait $demo || status=$?
  unset demo
  seconds=$(awk -v t0="$began" -v t1="$(date +%s.%N)" 'BEGIN { printf "%.2f", t1 - t0 }')
  if [ $status -ne 0 ] || [ -s "$work/output" ]; then
    echo "run $run ($sdl): status $status after $seconds s: $(cat "$work/output")"
    failed=$((failed + 1))
  else
    echo "run $run ($sdl): served, ended after $seconds s"
  fi
done
echo "$failed of $runs short runs in a row were not served"
[ $failed -eq 0 ]
