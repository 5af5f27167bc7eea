#!/usr/bin/env bash
# Builds the demo for web browsers with Debian's emscripten into BUILD_DIR (build-web by default):
# the page's files, listed one a line in app/page_files.txt: index.html, lumevra.js and
# lumevra.wasm, the page to serve (python3 -m http.server -d build-web, then open
# http://localhost:8000/), and lumevra.html, the same page in one file that also runs opened
# from disk. --no-install leaves the packages as they are (the tests use it: their configure step
# has found what they need).
# Usage: scripts/build-web.sh [--no-install] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
install=yes
if [ "${1:-}" = --no-install ]; then
  install=no
  shift
fi
out=$(realpath -m "${1:-build-web}")
single_file=lumevra.html
largest_page=$((256 * 1024))         # the served page's three files together
largest_single_file=$((320 * 1024))

[ $install = no ] || bash scripts/install-deps.sh web
command -v emcmake >/dev/null || { echo "emcmake is missing (Debian: emscripten)" >&2; exit 1; }
# emscripten runs its JavaScript tools with the node on PATH, which need not search Debian's own
# module folder, where its parser (node-acorn) lives.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

emcmake cmake -S . -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_WARNINGS_AS_ERRORS=ON \
  >/dev/null
cmake --build "$out/cmake" --parallel "$(nproc)"
mapfile -t files <app/page_files.txt
served=()
for file in "${files[@]}"; do
  if [ "$file" = "$single_file" ]; then
    cp "$out/cmake/single-file/$file" "$out/$file"
  else
    cp "$out/cmake/$file" "$out/$file"
    served+=("$file")
  fi
done

size=$(cd "$out" && cat "${served[@]}" | wc -c)
single_size=$(wc -c <"$out/$single_file")
if [ "$size" -gt "$largest_page" ]; then
  echo "The page is $size bytes, more than $largest_page" >&2
  exit 1
fi
if [ "$single_size" -gt "$largest_single_file" ]; then
  echo "$single_file is $single_size bytes, more than $largest_single_file" >&2
  exit 1
fi
echo "Built in $out: ${served[*]} ($size bytes in all) and $single_file ($single_size bytes)"
