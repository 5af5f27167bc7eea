#!/usr/bin/env bash
# Runs the test suite (scripts/test.sh, or the command given) in a fresh Debian 13 (trixie) root
# made by debootstrap under build-debian13/, as a new user on Debian 13 would: a copy of the
# working tree, the packages installed by the project's own scripts. Needs root (debootstrap,
# mount, chroot). The base system's packages are kept in a tarball beside the root and Debian's
# packages in build-debian13/apt-archives, so later runs download less.
# Usage: scripts/test-debian13.sh [COMMAND...]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root: debootstrap, mount and chroot" >&2; exit 1; }
bash scripts/install-deps.sh debian13

work=$PWD/build-debian13
root=$work/root
archive=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}
base_tarball=$work/trixie-minbase.tar
apt_archives=$work/apt-archives
[ $# -gt 0 ] || set -- bash scripts/test.sh

# What is mounted under the root, deepest first.
mounts_under_root() {
  findmnt -rn -o TARGET | awk -v root="$root" '$0 == root || index($0, root "/") == 1' | sort -r
}

# Every process still running inside the root (a server a failed test left behind) is ended
# first, so that nothing keeps a mount busy.
leave_root() {
  local pid target
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  for target in $(mounts_under_root); do
    umount "$target" || umount --lazy "$target"
  done
}
trap leave_root EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap

# A fresh root each run; never delete across a mount.
leave_root
if [ -n "$(mounts_under_root)" ]; then
  echo "Still mounted under $root, not deleting it: $(mounts_under_root | tr '\n' ' ')" >&2
  exit 1
fi
rm -rf --one-file-system "$root"

mkdir -p "$work" "$apt_archives/partial"
if [ ! -f "$base_tarball" ]; then
  debootstrap --variant=minbase --make-tarball="$base_tarball.part" trixie "$work/tarball" \
    "$archive"
  mv "$base_tarball.part" "$base_tarball"
  rm -rf --one-file-system "$work/tarball"
fi
debootstrap --variant=minbase --unpack-tarball="$base_tarball" trixie "$root" "$archive"

# The sources a Debian 13 installation has: the release, its updates and its security fixes.
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $archive
Suites: trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: ${archive%/debian}/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The certificate authorities this machine adds to Debian's own (a network that inspects TLS on
# the way to the npm registry, say): the root's ca-certificates takes them in when it is
# installed, so that the root trusts what this machine trusts.
if [ -d /usr/local/share/ca-certificates ]; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
# Bound as slaves: what is mounted inside never propagates back to the host's /dev.
mount --bind /dev "$root/dev" && mount --make-slave "$root/dev"
mount --bind /dev/pts "$root/dev/pts" && mount --make-slave "$root/dev/pts"
mount -t tmpfs shm "$root/dev/shm"
mount --bind "$apt_archives" "$root/var/cache/apt/archives"

# The working tree as git sees it (tracked and new files, nothing ignored).
mkdir "$root/lumevra"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$root/lumevra"

# Kept for the next run: the packages apt downloads.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' \
  >"$root/etc/apt/apt.conf.d/99lumevra-keep-packages"

echo "Running in a fresh Debian 13 root ($root): $*"
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive TERM=dumb \
  /bin/bash -c 'cd /lumevra && "$@"' bash "$@" </dev/null
