#!/usr/bin/env bash
# build_dependencies_test.sh: a plain configure on a system without one of the program's own
# build dependencies stops with one line naming the Debian package to install. The system
# without it is this one's headers and libraries, linked into a folder with that package's files
# left out, where CMake is told to look instead of /.
# Usage: build_dependencies_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
command -v dpkg-query >/dev/null || { echo "not a Debian system: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

multiarch=$(gcc -print-multiarch)
folders=(/usr/include "/usr/lib/$multiarch")

# a file of the dependency | the package the line must name
cases=(
  "/usr/include/X11/Xlib.h|libx11-dev"
  "/usr/include/xcb/randr.h|libxcb-randr0-dev"
  "/usr/include/SDL/SDL.h|libsdl1.2-dev"
  "/usr/include/GL/gl.h|libgl-dev"
  "/usr/include/GL/glu.h|libglu1-mesa-dev"
  "/usr/include/wayland-client.h|libwayland-dev"
  "/usr/include/xf86drmMode.h|libdrm-dev"
  "/usr/include/dbus-1.0/dbus/dbus.h|libdbus-1-dev"
)
for case in "${cases[@]}"; do
  IFS='|' read -r file expected <<<"$case"
  owner=$(dpkg-query -S "$file" | cut -d: -f1)
  root=$work/root
  rm -rf "$root" "$work/build"
  for folder in "${folders[@]}"; do
    mkdir -p "$root$(dirname "$folder")"
    cp -as "$folder" "$root$folder"
  done
  dpkg-query -L "$owner" | while read -r path; do
    [ -d "$path" ] || rm -f "$root$path"
  done
  [ ! -e "$root$file" ] || { fail "$file: still there without $owner"; continue; }

  status=0
  cmake -S "$source_dir" -B "$work/build" -DCMAKE_FIND_ROOT_PATH="$root" \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY >"$work/out" 2>"$work/err" || status=$?
  [ $status -ne 0 ] || { fail "$owner left out: the configure went on"; continue; }
  [ "$(grep -c '^CMake Error' "$work/err")" -eq 1 ] ||
    fail "$owner left out: not one error: $(cat "$work/err")"
  grep -qxE " +Lumevra cannot be built: install $expected" "$work/err" ||
    fail "$owner left out: the line does not name $expected alone: $(cat "$work/err")"
done
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases passed"
exit $((failures > 0))
