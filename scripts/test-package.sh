#!/usr/bin/env bash
# Builds the Debian package and checks it as a distribution would (lintian at --pedantic,
# hardening-check, appstreamcli, desktop-file-validate, the manual page), checks that a second
# build in another folder, later, is byte for byte the same, what `cmake --install` puts where,
# and that the source archives hold the sources only and build. Then it installs the package,
# starts the installed program on a private virtual X server, ends it with a key press and
# removes what it installed, also when a step fails half-way. Where lumevra is installed already
# it refuses to run rather than replace and remove it. Needs root or sudo.
# Usage: scripts/test-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-package}")
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
umask 022  # the modes of the archive members themselves follow the umask
version=$(sed -n 's/^project(Lumevra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

bash scripts/install-deps.sh package
source scripts/check-deb.sh

work=$(mktemp -d)
installed_here=()
cleanup() {
  kill ${demo:-} ${xvfb:-} 2>/dev/null || true
  if [ ${#installed_here[@]} -gt 0 ]; then
    "${apt[@]}" purge -y "${installed_here[@]}" >/dev/null ||
      echo "could not remove what this test installed: ${installed_here[*]}" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() { echo "$*" >&2; exit 1; }
build_package() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_BUILD_TESTS=OFF \
    -DLUMEVRA_BUILD_BENCHMARKS=OFF >/dev/null
  rm -f "$1"/lumevra_*.deb
  cmake --build "$1" --parallel "$(nproc)" --target package >/dev/null
}

echo "== cmake --install installs the program and its freedesktop and Debian documents"
build_package "$build"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f | sort)
expected=$deb_files
[ "$installed" = "$expected" ] || fail "installed:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"

echo "== the Debian package and its dependencies"
deb=$build/lumevra_${version}_amd64.deb
check_deb "$deb" "$work"
root=$deb_root
for path in "$PWD" "$build"; do
  ! grep -aqF "$path" "$build/lumevra" || fail "the binary holds the build path $path"
done

echo "== appstreamcli, desktop-file-validate and the manual page"
metainfo=$root/usr/share/metainfo/org.example.lumevra.metainfo.xml
report=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo") || fail "$report"
[ "$(grep -vc 'Validation was successful' <<<"$report")" -eq 0 ] || fail "$report"
report=$(desktop-file-validate "$root/usr/share/applications/lumevra.desktop" 2>&1) || fail "$report"
[ -z "$report" ] || fail "$report"
report=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man6/lumevra.6.gz" 2>&1 >/dev/null)
[ -z "$report" ] || fail "$report"
warning=$(sed -n '/^\.SH WARNING$/{n;p}' packaging/lumevra.6)
for file in README.md "$metainfo"; do
  grep -qF "$warning" "$file" || fail "$file lacks the manual page's warning: $warning"
done
licence=$(awk '/^License: Expat$/ {text = ""} /^ / {sub(/^ /, ""); sub(/^\.$/, ""); text = text $0 "\n"}
  END {printf "%s", text}' "$root/usr/share/doc/lumevra/copyright")
[ "$licence" = "$(sed -n '/^Permission/,$p' LICENSE)" ] ||
  fail "the copyright file does not carry the licence text of LICENSE"

echo "== a second build, in another folder and later, gives the same package"
sleep 1
build_package "$work/again"
cmp "$deb" "$work/again/lumevra_${version}_amd64.deb" ||
  fail "two builds of the same sources differ (diffoscope shows where)"
echo "byte-identical: $(sha256sum <"$deb" | cut -c1-16)"

echo "== the source archives hold the sources and build"
rm -f "$build"/lumevra-*.tar.*
cmake --build "$build" --target package_source >/dev/null
archives=$(cd "$build" && ls lumevra-"$version".tar.* | sort | tr '\n' ' ')
[ "$archives" = "lumevra-$version.tar.gz lumevra-$version.tar.xz " ] || fail "archives: $archives"
for archive in "$build"/lumevra-"$version".tar.*; do
  size=$(stat -c %s "$archive")
  [ "$size" -lt $((8 * 1024 * 1024)) ] || fail "$archive is $size bytes"
  listed=$(tar -tf "$archive" | grep -v '/$' | sed "s|^lumevra-$version/||" | sort)
  if [ -e .git ]; then
    extra=$(comm -3 <(echo "$listed") <(git ls-files | sort))
    [ -z "$extra" ] || fail "$archive differs from the files git keeps:"$'\n'"$extra"
  fi
done
tar -xzf "$build/lumevra-$version.tar.gz" -C "$work"
(cd "$work/lumevra-$version" && cmake -S . -B build >/dev/null &&
  cmake --build build --parallel "$(nproc)" >/dev/null) || fail "the source archive does not build"
[ -x "$work/lumevra-$version/build/lumevra" ] || fail "the source archive built no program"

echo "== installing $deb"
# Two package tests on one machine take their turns here.
exec 9>/run/lock/lumevra-package-test.lock
flock -w 1800 9 || fail "another package test has held the lock for half an hour"
status=$(dpkg-query -W -f='${db:Status-Status}' lumevra 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] ||
  fail "lumevra is on this machine already ($status); the test would replace and remove it: remove it first (apt-get purge lumevra)"
mapfile -t installed_here < <("${apt[@]}" install --simulate "$deb" | awk '/^Inst /{print $2}')
"${apt[@]}" install -y "$deb" >/dev/null
[ -x /usr/bin/lumevra ] || fail "/usr/bin/lumevra is missing after installation"

source scripts/private-x.sh
start_private_x "$work"
/usr/bin/lumevra &
demo=$!
timeout 30 xdotool search --sync --onlyvisible --name '^Lumevra \(' >/dev/null ||
  fail "the installed program showed no window"
sleep 1
xdotool key a
timeout 30 tail --pid=$demo -f /dev/null || fail "the key press did not end it"
exit_status=0
wait $demo || exit_status=$?
unset demo
[ $exit_status -eq 0 ] || fail "the installed program ended with status $exit_status"
echo "the installed program opened its window and ended with status 0 on a key press"

echo "== removing what the test installed: ${installed_here[*]}"
"${apt[@]}" purge -y "${installed_here[@]}" >/dev/null
installed_here=()
for file in $expected; do
  [ ! -e "/usr/${file#./}" ] || fail "/usr/${file#./} is still there after removal"
done
echo "package test passed"
