#!/usr/bin/env bash
# Builds the demo for web browsers with Debian's emscripten: BUILD_DIR/index.html, lumevra.js and
# lumevra.wasm (BUILD_DIR is build-web by default), and BUILD_DIR/page-files.txt, which names
# them, one a line (the release packs those). Serve that folder and open index.html, e.g.
# python3 -m http.server -d build-web. --no-install leaves the packages as they are (the tests
# use it: their configure step has found what they need).
# Usage: scripts/build-web.sh [--no-install] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
install=yes
if [ "${1:-}" = --no-install ]; then
  install=no
  shift
fi
out=$(realpath -m "${1:-build-web}")
largest_page=$((256 * 1024))

[ $install = no ] || bash scripts/install-deps.sh web
command -v emcmake >/dev/null || { echo "emcmake is missing (Debian: emscripten)" >&2; exit 1; }
# emscripten runs its JavaScript tools with the node on PATH, which need not search Debian's own
# module folder, where its parser (node-acorn) lives.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

emcmake cmake -S . -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_WARNINGS_AS_ERRORS=ON \
  >/dev/null
cmake --build "$out/cmake" --parallel "$(nproc)"
files=(index.html lumevra.js lumevra.wasm)
for file in "${files[@]}"; do
  cp "$out/cmake/$file" "$out/$file"
done
printf '%s\n' "${files[@]}" >"$out/page-files.txt"

size=$(cd "$out" && cat "${files[@]}" | wc -c)
if [ "$size" -gt "$largest_page" ]; then
  echo "The page is $size bytes, more than $largest_page" >&2
  exit 1
fi
echo "Built $out/index.html, lumevra.js and lumevra.wasm: $size bytes in all"
