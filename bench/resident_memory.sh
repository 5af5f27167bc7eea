#!/usr/bin/env bash
# Runs the real program on a private Xvfb and prints its resident memory every few seconds,
# split into anonymous memory (the heap and other private allocations) and file-backed pages
# (the code and data of the libraries it has touched), as /proc/PID/smaps_rollup counts them.
# Usage: bench/resident_memory.sh PROGRAM [SECONDS] [STEP] [SDL_LIBRARY_DIR]
# With SDL_LIBRARY_DIR, the program loads the SDL 1.2 found there (LD_LIBRARY_PATH).
set -euo pipefail

program=$(realpath "${1:?usage: $0 PROGRAM [SECONDS] [STEP] [SDL_LIBRARY_DIR]}")
seconds=${2:-260}
step=${3:-10}
libraries=${4:-}
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian: xvfb)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() { kill "${xvfb:-}" "${demo:-}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
source "$(dirname "$0")/../scripts/private-x.sh"
start_private_x "$work"

LD_LIBRARY_PATH=$libraries "$program" >/dev/null 2>&1 &
demo=$!
field() { awk -v name="$1:" '$1 == name {print $2}' "/proc/$demo/smaps_rollup"; }
printf '%8s %12s %12s %12s\n' seconds rss_kib anon_kib file_kib
for ((elapsed = step; elapsed <= seconds; elapsed += step)); do
  sleep "$step"
  [ -e "/proc/$demo/smaps_rollup" ] || { echo "the program ended after $elapsed s" >&2; exit 1; }
  rss=$(field Rss) anon=$(field Anonymous)
  printf '%8d %12d %12d %12d\n' "$elapsed" "$rss" "$anon" $((rss - anon))
done
