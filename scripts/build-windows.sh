#!/usr/bin/env bash
# Cross-builds lumevra.exe for 64-bit Windows with Debian's MinGW-w64. SDL 1.2 for Windows is not
# packaged, so it is built first, as a static library, from Debian's own source package of
# SDL 1.2 with Debian's patches applied. Usage: scripts/build-windows.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-windows}")
sdl=$build/sdl
host=x86_64-w64-mingw32

bash scripts/install-deps.sh windows
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# apt-get source needs a deb-src entry for the archive apt already uses.
if ! apt-cache showsrc libsdl1.2 2>/dev/null | grep -q '^Package:'; then
  echo "Adding deb-src entries for Debian's archive"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${as_root[@]}" tee /etc/apt/sources.list.d/lumevra-deb-src.sources >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${as_root[@]}" tee /etc/apt/sources.list.d/lumevra-deb-src.list >/dev/null
  fi
  "${as_root[@]}" apt-get update
fi

if [ ! -f "$sdl/lib/libSDL.a" ]; then
  rm -rf "$build/sdl-source"
  mkdir -p "$build/sdl-source"
  (cd "$build/sdl-source" && apt-get source libsdl1.2)
  source_dir=$(find "$build/sdl-source" -mindepth 1 -maxdepth 1 -type d -name 'libsdl1.2-*')
  # SDL's own Windows entry glue (SDLmain) and its default of writing standard output to
  # stdout.txt beside the .exe are kept: that is where Windows users find the messages.
  (cd "$source_dir" &&
    ./configure --host=$host --prefix="$sdl" --disable-shared --enable-static >/dev/null &&
    make -j"$(nproc)" >/dev/null &&
    make install >/dev/null)
fi

# FindSDL finds SDL and SDLmain under the find root; naming SDL_LIBRARY by hand would drop SDLmain.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_FIND_ROOT_PATH="$sdl" -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_WARNINGS_AS_ERRORS=ON
cmake --build "$build" --parallel "$(nproc)"
echo "Built $build/lumevra.exe"
