#!/usr/bin/env bash
# Installs what is missing, builds Lumevra and runs it on your display; any key ends it.
# Without a reachable display (or with --headless) it runs the demo on a private virtual X
# server for a few seconds instead, saves a screenshot and ends it with a key press.
# Usage: scripts/demo.sh [--headless] [SCREENSHOT.png]
set -euo pipefail
cd "$(dirname "$0")/.."

headless=no
if [ "${1:-}" = --headless ]; then headless=yes; shift; fi
screenshot=$(realpath -m "${1:-out/lumevra-screenshot.png}")
seconds=${DEMO_SECONDS:-3}

bash scripts/install-deps.sh demo
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_BUILD_TESTS=OFF \
  -DLUMEVRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-demo --parallel "$(nproc)" --target lumevra
program=build-demo/lumevra

if [ $headless = no ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Running Lumevra on $DISPLAY; press any key to end it."
  status=0
  "$program" || status=$?
  echo "Lumevra ended with exit status $status."
  exit $status
fi

echo "No display reachable: running Lumevra on a private virtual X server for ${seconds} s."
workdir=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$workdir"' EXIT
source scripts/private-x.sh
start_private_x "$workdir"

"$program" &
demo=$!
sleep "$seconds"
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
echo "Screenshot saved to $screenshot"
xdotool key a
status=0
wait $demo || status=$?
echo "Lumevra ended with exit status $status after the key press."
exit $status
