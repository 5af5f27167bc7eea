#!/usr/bin/env bash
# Captures the README's pictures and the desktop icon from the real program on a private
# virtual X server: a still screenshot, an animation of the first seconds, and the desktop icon
# in the three sizes the package installs, cut from the centre of the screenshot, and the same
# three in one .ico for the Windows program (icotool, from icoutils).
# Usage: scripts/make-media.sh BUILD_DIR   (writes docs/ and packaging/icons/)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:?usage: $0 BUILD_DIR}")/lumevra
frames=40
interval=0.1
for tool in Xvfb import convert xdotool; do
  command -v $tool >/dev/null || { echo "$tool is missing (bash scripts/install-deps.sh demo)" >&2; exit 1; }
done
command -v icotool >/dev/null || { echo "icotool is missing (Debian: icoutils)" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill ${demo:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$work"' EXIT
source scripts/private-x.sh
start_private_x "$work"

"$program" &
demo=$!
xdotool search --sync --name Lumevra >/dev/null
for n in $(seq -w 1 $frames); do
  import -window root "$work/frame-$n.png"
  sleep $interval
done
xdotool key a
wait $demo

mkdir -p docs
cp "$work/frame-$frames.png" docs/screenshot.png
convert -delay 10 -loop 0 "$work"/frame-*.png -resize 256x192 -layers Optimize docs/animation.gif
mkdir -p packaging/icons
for size in 48 128 256; do
  convert "$work/frame-$frames.png" -gravity center -crop 320x320+0+0 +repage \
    -resize ${size}x${size} -strip "packaging/icons/lumevra-$size.png"
done
# The largest kept as PNG inside the .ico, as Windows expects of a 256 x 256 icon.
(cd packaging/icons &&
  icotool -c -o lumevra.ico lumevra-48.png lumevra-128.png --raw=lumevra-256.png)
echo "Wrote docs/screenshot.png, docs/animation.gif and packaging/icons/lumevra-{48,128,256}.png, lumevra.ico"
