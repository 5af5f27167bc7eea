#!/usr/bin/env bash
# Runs the test suite (scripts/test.sh, or the command given) in a fresh Debian 12 (bookworm) or
# 13 (trixie) root made by debootstrap under build-SUITE/, as a new user on that release would:
# a copy of the working tree, every package installed by the project's own scripts and nothing
# else, so that what this machine happens to have installed cannot hide a missing install step.
# Needs root (debootstrap, mount, chroot). The base system's packages are kept in a tarball
# beside the root and Debian's packages in build-SUITE/apt-archives, so later runs download less.
# The root itself, several GB, is deleted after a run that passed, and kept for a look after one
# that failed.
# Usage: scripts/test-in-fresh-root.sh bookworm|trixie [COMMAND...]
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: $0 bookworm|trixie [COMMAND...]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
suite=$1
shift
case $suite in
  bookworm) name="Debian 12" ;;
  trixie) name="Debian 13" ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root: debootstrap, mount and chroot" >&2; exit 1; }
bash scripts/install-deps.sh fresh-root

source scripts/fresh-root.sh
trap leave_fresh_roots EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap
[ $# -gt 0 ] || set -- bash scripts/test.sh

# A fresh root each run.
make_fresh_root "$PWD/build-$suite" "$suite"

# The working tree as git sees it (tracked and new files, nothing ignored).
mkdir "$root/lumevra"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$root/lumevra"

echo "Running in a fresh $name root ($root): $*"
status=0
in_fresh_root "$root" /bin/bash -c 'cd /lumevra && "$@"' bash "$@" || status=$?
if [ "$status" -eq 0 ]; then
  remove_fresh_root "$root"
else
  echo "It failed (status $status); the root is kept as it was: $root" >&2
fi
exit "$status"
