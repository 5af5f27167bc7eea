#!/usr/bin/env bash
# Installs the Debian packages Lumevra needs for one purpose, only those not yet installed.
# Usage: scripts/install-deps.sh demo|test|bench|windows|package|web
set -euo pipefail

build=(cmake make g++ libsdl1.2-dev libgl-dev libopengl-dev libglu1-mesa-dev
       libgl1-mesa-dri libglx-mesa0 libx11-dev)
demo=(xvfb x11-utils xdotool imagemagick)
# The displays tests: Xorg that switches modes, a window manager, weston with Xwayland.
test=(libgtest-dev libosmesa6-dev libsdl1.2-compat xvfb libx11-dev libxtst-dev
      libbenchmark-dev xserver-xorg-core xserver-xorg-video-dummy openbox weston xwayland
      libxxf86vm-dev)
bench=(valgrind)
# The cross build and its tests under Wine; Wine only recommends the X and GL libraries it needs.
windows=(g++-mingw-w64-x86-64 dpkg-dev make wine64 wine xvfb libgl1 libgl1-mesa-dri
         libglx-mesa0 libosmesa6 libxcursor1 libxi6 libxrandr2 libxrender1 libxinerama1
         libxcomposite1 libxfixes3 libxxf86vm1)
# CPack runs file on what it packages; the package is checked with Debian's own checkers.
package=(dpkg-dev file desktop-file-utils xvfb xdotool lintian devscripts appstream man-db)
# The browser build and its tests: emscripten (its JavaScript parser, node-acorn, comes with it),
# headless chromium, and the offscreen Mesa that draws the frames the page must match.
web=(emscripten node-acorn chromium libosmesa6-dev)

case "${1:-}" in
  demo) wanted=("${build[@]}" "${demo[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  bench) wanted=("${build[@]}" "${test[@]}" "${bench[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  package) wanted=("${build[@]}" "${package[@]}") ;;
  web) wanted=("${build[@]}" "${web[@]}") ;;
  *) echo "usage: $0 demo|test|bench|windows|package|web" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "These packages are missing and installing them needs root or sudo: ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
# Another install running at the same time (a parallel build, a second script) holds dpkg's lock;
# wait for it rather than fail.
wait_for_lock=(-o DPkg::Lock::Timeout=900)
"${as_root[@]}" apt-get "${wait_for_lock[@]}" update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get "${wait_for_lock[@]}" install -y --no-install-recommends "${missing[@]}"
