#!/usr/bin/env bash
# Runs the test suite (scripts/test.sh, or the command given) in a fresh Debian 13 (trixie) root
# made by debootstrap under build-debian13/, as a new user on Debian 13 would: a copy of the
# working tree, the packages installed by the project's own scripts. Needs root (debootstrap,
# mount, chroot). The base system's packages are kept in a tarball beside the root and Debian's
# packages in build-debian13/apt-archives, so later runs download less. The root itself, several
# GB, is deleted after a run that passed, and kept for a look after one that failed.
# Usage: scripts/test-debian13.sh [COMMAND...]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root: debootstrap, mount and chroot" >&2; exit 1; }
bash scripts/install-deps.sh debian13

source scripts/fresh-root.sh
trap leave_fresh_roots EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap
# The console group boots Debian 12 and 13 machines of its own whatever the system runs, which
# the first run of the suite has done already.
[ $# -gt 0 ] || set -- env LUMEVRA_TEST_EXCLUDE_LABELS=console bash scripts/test.sh

# A fresh root each run.
make_fresh_root "$PWD/build-debian13" trixie

# The working tree as git sees it (tracked and new files, nothing ignored).
mkdir "$root/lumevra"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$root/lumevra"

echo "Running in a fresh Debian 13 root ($root): $*"
status=0
in_fresh_root "$root" /bin/bash -c 'cd /lumevra && "$@"' bash "$@" || status=$?
if [ "$status" -eq 0 ]; then
  remove_fresh_root "$root"
else
  echo "It failed (status $status); the root is kept as it was: $root" >&2
fi
exit "$status"
