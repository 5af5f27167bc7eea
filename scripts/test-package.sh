#!/usr/bin/env bash
# Builds the Debian package, checks what `cmake --install` puts where, installs the package,
# starts the installed program on a private virtual X server, ends it with a key press, and
# removes the package again. Needs root or sudo (it installs a package). Usage:
# scripts/test-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-package}")
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

bash scripts/install-deps.sh package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_BUILD_TESTS=OFF \
  -DLUMEVRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target lumevra

work=$(mktemp -d)
cleanup() { kill ${demo:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

echo "== cmake --install installs the program, its menu entry and its icon, nothing else"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')
expected="./bin/lumevra ./share/applications/lumevra.desktop ./share/icons/hicolor/64x64/apps/lumevra.png "
[ "$installed" = "$expected" ] || { echo "installed: $installed"; echo "expected:  $expected"; exit 1; }
desktop-file-validate packaging/lumevra.desktop

echo "== the Debian package"
rm -f "$build"/lumevra_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumevra_*.deb)
dpkg-deb --field "$deb" Package Version Depends Description
depends=$(dpkg-deb --field "$deb" Depends)
for library in libsdl1.2 libglu1 libgl1 libx11-6 libc6; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends"; exit 1; }
done

echo "== installing $deb"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >/dev/null
[ -x /usr/bin/lumevra ] || { echo "/usr/bin/lumevra is missing after installation"; exit 1; }

source scripts/private-x.sh
start_private_x "$work"
/usr/bin/lumevra &
demo=$!
timeout 30 xdotool search --sync --onlyvisible --name '^Lumevra \(' >/dev/null ||
  { echo "the installed program showed no window"; exit 1; }
sleep 1
xdotool key a
status=0
timeout 30 tail --pid=$demo -f /dev/null || { echo "the key press did not end it"; exit 1; }
wait $demo || status=$?
unset demo
[ $status -eq 0 ] || { echo "the installed program ended with status $status"; exit 1; }
echo "the installed program opened its window and ended with status 0 on a key press"

echo "== removing the package"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y lumevra >/dev/null
for file in /usr/bin/lumevra /usr/share/applications/lumevra.desktop \
            /usr/share/icons/hicolor/64x64/apps/lumevra.png; do
  [ ! -e "$file" ] || { echo "$file is still there after removal"; exit 1; }
done
echo "package test passed"
