#!/usr/bin/env bash
# Installs the Debian packages Lumevra needs for one purpose, only those not yet installed.
# Usage: scripts/install-deps.sh demo|test|bench
set -euo pipefail

build=(cmake make g++ libsdl1.2-dev libgl-dev libopengl-dev libglu1-mesa-dev
       libgl1-mesa-dri libglx-mesa0)
demo=(xvfb x11-utils xdotool imagemagick)
test=(libgtest-dev libosmesa6-dev libsdl1.2-compat xvfb libx11-dev libxtst-dev
      libbenchmark-dev)
bench=(valgrind)

case "${1:-}" in
  demo) wanted=("${build[@]}" "${demo[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  bench) wanted=("${build[@]}" "${test[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 demo|test|bench" >&2; exit 2 ;;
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
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
