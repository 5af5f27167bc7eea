#!/usr/bin/env bash
# Builds the classic SDL 1.2.15 for this system, with X11 video and OpenGL, from Debian 12's
# source package (scripts/sdl12-source.sh), and installs it under DIR (DIR/lib holds
# libSDL-1.2.so.0). Debian 13 packages only the SDL2-based SDL 1.2; the tests run the program
# on this one as the classic implementation. Usage: scripts/build-classic-sdl.sh DIR
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:?usage: $0 DIR}")

bash scripts/install-deps.sh classic-sdl
source scripts/sdl12-source.sh

config=$prefix/include/SDL/SDL_config.h
if [ ! -f "$prefix/lib/libSDL-1.2.so.0" ]; then
  fetch_sdl12_source "$prefix.source"
  # X11 is linked rather than loaded at run time, as in Debian's own build.
  (cd "$sdl12_source" &&
    ./configure --prefix="$prefix" --disable-static --disable-rpath --enable-video-x11 \
      --disable-x11-shared --enable-video-opengl >/dev/null &&
    make -j"$(nproc)" >/dev/null &&
    make install >/dev/null)
  rm -rf "$prefix.source"
fi
# configure leaves out what it finds no headers for, without failing.
if ! grep -q '^#define SDL_VIDEO_DRIVER_X11 1' "$config" ||
   ! grep -q '^#define SDL_VIDEO_OPENGL 1' "$config"; then
  echo "The classic SDL 1.2 in $prefix lacks X11 video or OpenGL (Debian: libx11-dev, libxext-dev, libgl-dev)" >&2
  exit 1
fi
echo "Built the classic SDL 1.2 in $prefix"
