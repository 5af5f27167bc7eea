#!/usr/bin/env bash
# Installs what the tests need, builds Lumevra (Release, warnings as errors) and runs the whole
# test suite. The tests start their own private X servers; no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_WARNINGS_AS_ERRORS=ON
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
