#!/usr/bin/env bash
# Cross-builds lumevra.exe for 64-bit Windows with Debian's MinGW-w64. SDL 1.2 for Windows is not
# packaged, so it is built first, as a static library, from Debian 12's own source package of
# SDL 1.2 with Debian's patches applied (on Debian 13 as well: scripts/sdl12-source.sh).
# Usage: scripts/build-windows.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-windows}")
sdl=$build/sdl
host=x86_64-w64-mingw32

bash scripts/install-deps.sh windows
source scripts/sdl12-source.sh

if [ ! -f "$sdl/lib/libSDL.a" ]; then
  fetch_sdl12_source "$build/sdl-source"
  # SDL's own Windows entry glue (SDLmain) and its default of writing standard output to
  # stdout.txt beside the .exe are kept: that is where Windows users find the messages.
  (cd "$sdl12_source" &&
    ./configure --host=$host --prefix="$sdl" --disable-shared --enable-static >/dev/null &&
    make -j"$(nproc)" >/dev/null &&
    make install >/dev/null)
fi

# FindSDL finds SDL and SDLmain under the find root; naming SDL_LIBRARY by hand would drop SDLmain.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_FIND_ROOT_PATH="$sdl" -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_WARNINGS_AS_ERRORS=ON
cmake --build "$build" --parallel "$(nproc)"
echo "Built $build/lumevra.exe"
