# fresh-root.sh: sourced by the scripts that work in a fresh Debian root made by debootstrap
# (scripts/test-in-fresh-root.sh, scripts/package-in-fresh-root.sh, scripts/make-machine.sh,
# scripts/release.sh). Needs root: debootstrap, mount and chroot.
#   make_fresh_root DIR SUITE [ARCH]  makes DIR/root anew (minbase, Debian's archive as its apt
#       sources, the host's /proc, /sys, /dev mounted), ARCH the host's unless given; a foreign
#       ARCH (arm64, armhf) gets its second stage, and everything after, under qemu's user
#       emulation (emulate_arch). The base system's packages are kept in DIR/SUITE-ARCH-minbase.tar
#       and apt's downloads in DIR/apt-archives, so that later runs download less. Sets root to
#       DIR/root.
#   emulate_arch ARCH                 has the kernel run ARCH's programs under qemu-ARCH-static
#       through binfmt_misc, mounting and enabling it where the machine has not (the
#       registration stays after the run); sets qemu to the emulator's path.
#   in_fresh_root ROOT COMMAND...     runs COMMAND in ROOT with a clean environment, no stdin.
#   leave_fresh_roots                 ends every process still running in any root made here (or
#       in a root made inside one) and unmounts everything under it, deepest first; set as the
#       EXIT trap by the caller.
#   remove_fresh_root ROOT            leaves ROOT as above and deletes it, once done with: a root
#       with its packages installed takes up to several GB, and the next run makes it anew.
# Nothing is ever deleted while something is still mounted under it.
fresh_root_mirror=${DEBIAN_MIRROR:-${DEBIAN13_MIRROR:-http://deb.debian.org/debian}}
fresh_roots=()

mounts_under() {
  findmnt -rn -o TARGET | awk -v root="$1" '$0 == root || index($0, root "/") == 1' | sort -r
}

leave_fresh_root() {
  local root=$1 pid target
  # A server a failed step left behind would keep a mount busy, also one in a root made inside
  # this one (the console's machines and packages in a run of the suite).
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    case $(readlink "/proc/$pid/root" 2>/dev/null) in
      "$root" | "$root"/*) kill -KILL "$pid" 2>/dev/null || true ;;
    esac
  done
  for target in $(mounts_under "$root"); do
    umount "$target" 2>/dev/null || umount --lazy "$target"
  done
}

remove_fresh_root() {
  local root=$1
  leave_fresh_root "$root"
  if [ -n "$(mounts_under "$root")" ]; then
    echo "Still mounted under $root, not deleting it: $(mounts_under "$root" | tr '\n' ' ')" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

leave_fresh_roots() {
  local root
  for root in "${fresh_roots[@]}"; do
    leave_fresh_root "$root"
  done
}

# Runs the command with its output kept aside, and shows the output's end where it fails:
# debootstrap says what went wrong on its standard output, among the lines of what it does.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$1 failed (status $status); its last lines:" >&2
    tail -n 20 "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}

emulate_arch() {
  local arch=$1 cpu
  case $arch in
    arm64) cpu=aarch64 ;;
    armhf) cpu=arm ;;
    *) echo "no qemu user emulator is known here for $arch" >&2; exit 1 ;;
  esac
  qemu=/usr/bin/qemu-$cpu-static
  [ -x "$qemu" ] || { echo "$qemu is missing (Debian: qemu-user-static)" >&2; exit 1; }
  # A machine started without systemd may have binfmt_misc neither mounted nor enabled.
  [ -e /proc/sys/fs/binfmt_misc/status ] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    { echo "binfmt_misc cannot be mounted here: $arch programs cannot run under qemu" >&2; exit 1; }
  grep -qsx enabled "/proc/sys/fs/binfmt_misc/qemu-$cpu" || update-binfmts --enable "qemu-$cpu" ||
    { echo "qemu-$cpu cannot be registered with binfmt_misc (Debian: qemu-user-static, binfmt-support)" >&2
      exit 1; }
}

make_fresh_root() {
  local dir=$1 suite=$2 arch=${3:-$(dpkg --print-architecture)}
  local tarball=$dir/$suite-$arch-minbase.tar foreign=()
  root=$dir/root
  fresh_roots+=("$root")
  remove_fresh_root "$root" || exit 1
  mkdir -p "$dir/apt-archives/partial"

  if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    emulate_arch "$arch"
    foreign=(--foreign)
  fi
  if [ ! -f "$tarball" ]; then
    # The one step that downloads from the mirror, where a fetch can fail for a moment: tried
    # twice.
    local attempt
    for attempt in 1 2; do
      rm -rf --one-file-system "$dir/tarball"
      quietly debootstrap --arch="$arch" --variant=minbase --make-tarball="$tarball.part" \
        "$suite" "$dir/tarball" "$fresh_root_mirror" && break
      [ "$attempt" -lt 2 ] || exit 1
      echo "debootstrap could not download $suite's base system for $arch; once more" >&2
    done
    mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$dir/tarball"
  fi
  quietly debootstrap --arch="$arch" "${foreign[@]}" --variant=minbase \
    --unpack-tarball="$tarball" "$suite" "$root" "$fresh_root_mirror"
  if [ ${#foreign[@]} -gt 0 ]; then
    cp "$qemu" "$root/usr/bin/"
    quietly chroot "$root" /debootstrap/debootstrap --second-stage
  fi

  # The sources a Debian installation has: the release, its updates and its security fixes.
  rm -f "$root/etc/apt/sources.list"
  cat >"$root/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $fresh_root_mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: ${fresh_root_mirror%/debian}/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The certificate authorities this machine adds to Debian's own (a network that inspects TLS on
  # the way to the npm registry, say): the root's ca-certificates takes them in when it is
  # installed, so that the root trusts what this machine trusts.
  if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  fi
  # Kept for the next run: the packages apt downloads.
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' \
    >"$root/etc/apt/apt.conf.d/99lumevra-keep-packages"

  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  # Bound as slaves: what is mounted inside never propagates back to the host's /dev.
  mount --bind /dev "$root/dev" && mount --make-slave "$root/dev"
  mount --bind /dev/pts "$root/dev/pts" && mount --make-slave "$root/dev/pts"
  mount -t tmpfs shm "$root/dev/shm"
  mount --bind "$dir/apt-archives" "$root/var/cache/apt/archives"
}

in_fresh_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive TERM=dumb "$@" </dev/null
}
