#!/usr/bin/env bash
# Builds the program's Debian package in a fresh root of the Debian release given (made by
# scripts/fresh-root.sh), as the release builds its packages on Debian 12: a package built on a
# later release needs that release's libraries, which apt cannot install into an earlier one.
# The sources are bound into the root read-only; the package is written to
# DIR/lumevra_VERSION_ARCH.deb and made again only when the sources or these scripts change
# (DIR/stamp). The root is deleted once done with; its base system and apt's downloads are kept
# in DIR for the next run. Needs root: debootstrap, mount, chroot.
# Usage: scripts/package-in-fresh-root.sh bookworm|trixie DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 bookworm|trixie DIR" >&2; exit 2; }
suite=$1 dir=$(realpath -m "$2")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root: debootstrap, mount and chroot" >&2; exit 1; }

# What the package is built from, with the tests and benchmarks left out.
stamp=$( { echo "$suite"
           cd "$source_dir" &&
           find CMakeLists.txt LICENSE app pattern cmake packaging scripts/install-deps.sh \
             scripts/debian-release.sh scripts/fresh-root.sh "scripts/$(basename "$0")" -type f |
           LC_ALL=C sort | xargs sha256sum; } | sha256sum | cut -d' ' -f1)
if [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ] && ls "$dir"/lumevra_*.deb >/dev/null 2>&1
then
  echo "The $suite package in $dir is up to date"
  exit 0
fi
rm -f "$dir/stamp" "$dir"/lumevra_*.deb

source "$source_dir/scripts/fresh-root.sh"
trap leave_fresh_roots EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap
started=$(date +%s)
make_fresh_root "$dir" "$suite"
mkdir "$root/lumevra"
mount --bind "$source_dir" "$root/lumevra"
mount -o remount,bind,ro "$root/lumevra"
log=$dir/build.log
in_fresh_root "$root" /bin/bash -c '
  set -euo pipefail
  bash /lumevra/scripts/install-deps.sh deb
  cmake -S /lumevra -B /build -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_BUILD_TESTS=OFF \
    -DLUMEVRA_BUILD_BENCHMARKS=OFF
  cmake --build /build --parallel "$(nproc)" --target package
' >"$log" 2>&1 || { tail -n 20 "$log" >&2; echo "The $suite package could not be built" >&2; exit 1; }
cp "$root"/build/lumevra_*.deb "$dir/"
remove_fresh_root "$root"
echo "$stamp" >"$dir/stamp"
echo "The $suite package: $(cd "$dir" && ls lumevra_*.deb), built in $(( $(date +%s) - started )) s"
