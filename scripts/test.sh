#!/usr/bin/env bash
# Installs what the tests need, builds Lumevra (Release, warnings as errors) and runs the whole
# test suite, the cross-built Windows program under Wine and the browser build in headless
# chromium included; then builds it again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the suite once more, the end-to-end tests of the sanitized program included. The tests
# start their own private X servers and browsers; no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh test
bash scripts/install-deps.sh web
bash scripts/build-windows.sh build-windows
# Both SDL 1.2 implementations are under test; where Debian packages only the SDL2-based one,
# the classic one is built from Debian 12's source package.
source scripts/debian-release.sh
read_debian_release
classic_sdl_dir=
if [ "$classic_sdl" = source ]; then
  bash scripts/build-classic-sdl.sh build-classic-sdl
  classic_sdl_dir=$PWD/build-classic-sdl/lib
fi

# Asked for explicitly, every test group must build: a missing dependency stops the configure
# instead of leaving tests out.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_WARNINGS_AS_ERRORS=ON \
  -DLUMEVRA_BUILD_TESTS=ON -DLUMEVRA_BUILD_BENCHMARKS=ON \
  -DLUMEVRA_WINDOWS_EXE="$PWD/build-windows/lumevra.exe" -DLUMEVRA_CLASSIC_SDL_DIR="$classic_sdl_dir"
cmake --build build --parallel "$jobs"
# LUMEVRA_TEST_EXCLUDE_LABELS: groups left out (CI's second run on a small machine, .ci/run).
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600 \
  ${LUMEVRA_TEST_EXCLUDE_LABELS:+--label-exclude "$LUMEVRA_TEST_EXCLUDE_LABELS"}

# LUMEVRA_TEST_SANITIZED=0: this second build left out (CI's second run on a small machine).
if [ "${LUMEVRA_TEST_SANITIZED:-1}" = 0 ]; then
  echo "The sanitized build and its run are left out (LUMEVRA_TEST_SANITIZED=0)"
  exit 0
fi
# The soak is left out here: the sanitizer holds freed memory back on purpose, so resident
# memory grows by design. The console group is not built here: its machines run the package.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEVRA_SANITIZE=ON \
  -DLUMEVRA_WARNINGS_AS_ERRORS=ON -DLUMEVRA_BUILD_TESTS=ON -DLUMEVRA_CLASSIC_SDL_DIR="$classic_sdl_dir"
cmake --build build-sanitize --parallel "$jobs"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs" --timeout 600 \
  --label-exclude soak
