#!/usr/bin/env bash
# Makes the small Debian machine that the console tests boot under qemu (tests/support/
# booted_machine.h): a root made by debootstrap (scripts/fresh-root.sh) with the distribution's
# own kernel and initramfs, systemd and udev, Mesa's software renderer behind EGL and GBM, the
# SDL 1.2s, kmscube, an ordinary user, and the program's Debian package installed with apt, as its
# users install it; the guest side of the tests (tests/support/guest/) runs at boot. The root
# becomes an ext4 image made without mounting (mkfs.ext4 -d). Needs root: debootstrap, chroot.
# --arch names the machine's Debian architecture: this machine's own (amd64) unless given; arm64 and
# armhf roots are made under qemu's user emulation, for qemu's ARM `virt` machine. With
# --package-after-boot the package's dependencies are installed but not the package, which is
# then installed with apt in the booted machine, as on a machine that has no network.
# Writes DIR/root.img, DIR/vmlinuz and DIR/initrd.img, and makes them again only when the
# package list, the guest's files, this script or the package changes (DIR/stamp; with
# --package-after-boot, what the package depends on).
# A flavour adds a desktop to the machine: `wayfire` adds wayfire, Xwayland and polkit, and the
# tests start wayfire as the user logged in at tty1 starts it; `xfce` adds Xorg, lightdm and
# Xfce 4.18, and lightdm logs the ordinary user in at boot, as a person's desktop does.
# Usage: scripts/make-machine.sh [--package-after-boot] [--arch amd64|arm64|armhf]
#          bookworm|trixie PACKAGE.deb DIR [wayfire|xfce]
set -euo pipefail
usage="usage: $0 [--package-after-boot] [--arch amd64|arm64|armhf]"
usage+=" bookworm|trixie PACKAGE.deb DIR [wayfire|xfce]"
after_boot= arch=$(dpkg --print-architecture)
while [ $# -gt 0 ]; do
  case $1 in
    --package-after-boot) after_boot=yes; shift ;;
    --arch) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; arch=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 3 ] || [ $# -eq 4 ] || { echo "$usage" >&2; exit 2; }
suite=$1 deb=$(realpath "$2") dir=$(realpath -m "$3") flavour=${4:-console}
scripts=$(cd "$(dirname "$0")" && pwd)
guest=$scripts/../tests/support/guest
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root: debootstrap and chroot" >&2; exit 1; }
for tool in debootstrap mkfs.ext4; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing (Debian: bash scripts/install-deps.sh console)" >&2; exit 1; }
done

# kbd: chvt; procps: pgrep and kill; libpam-systemd and dbus: a logind session for the login on
# tty1, which hands the GPU to the user at the active console.
packages=(systemd systemd-sysv udev dbus libpam-systemd kbd procps
          libgl1-mesa-dri libegl-mesa0 libgbm1 libegl1 libgl1 kmscube libsdl1.2-compat)
# The distribution's kernel for each architecture (armhf: the one for ARMv7 processors with
# large physical addresses, as qemu's `virt` machine places some of its devices above 4 GiB).
case $arch in
  amd64) packages+=(linux-image-amd64) ;;
  arm64) packages+=(linux-image-arm64) ;;
  armhf) packages+=(linux-image-armmp-lpae) ;;
  *) echo "$0 makes amd64, arm64 and armhf machines, not $arch" >&2; exit 2 ;;
esac
case $suite in
  # The classic SDL 1.2 is Debian 12's default; the SDL2-based one sits in a folder of its own.
  bookworm) packages+=(libsdl1.2debian) ;;
  trixie) ;;
  *) echo "$0 makes Debian 12 (bookworm) and 13 (trixie) machines, not $suite" >&2; exit 2 ;;
esac
case $flavour in
  console) ;;
  # Raspberry Pi OS's desktop before labwc, with Xwayland for X clients.
  wayfire) packages+=(wayfire xwayland polkitd) ;;
  # A Debian Xfce desktop without its recommends: Xorg with the modesetting driver (in the core)
  # and libinput's, lightdm with its greeter, Xfce's session, window manager, panel, desktop,
  # settings, terminal and finder, the locker and power manager a Debian Xfce install has, the
  # session bus, accessibility bus and a font; xrandr for the tests to read the screen's mode,
  # xdotool to name the window with the keyboard's focus.
  xfce) packages+=(xserver-xorg-core xserver-xorg-input-libinput xkb-data x11-xkb-utils xauth
                   x11-xserver-utils lightdm lightdm-gtk-greeter xfce4-session xfwm4
                   xfce4-panel xfdesktop4 xfce4-settings xfce4-terminal xfce4-appfinder
                   light-locker xfce4-power-manager upower dbus-x11 at-spi2-core
                   fonts-dejavu-core librsvg2-common adwaita-icon-theme xdotool) ;;
  *) echo "$0 knows the flavours wayfire and xfce, not $flavour" >&2; exit 2 ;;
esac
# Only what the initramfs needs to mount the root disk (qemu's ARM `virt` machine also has
# virtio's memory-mapped transport).
initramfs_modules=(virtio_pci virtio_mmio virtio_blk ext4)
# Module trees no test machine uses, left out of the image to keep it small.
unused_modules=(sound net drivers/net drivers/media drivers/infiniband drivers/staging
  drivers/scsi drivers/usb drivers/bluetooth drivers/iio drivers/md drivers/isdn drivers/mmc
  drivers/gpu/drm/amd drivers/gpu/drm/nouveau drivers/gpu/drm/i915 drivers/gpu/drm/radeon
  drivers/gpu/drm/xe fs/xfs fs/btrfs fs/ocfs2 fs/gfs2 fs/nfs fs/nfsd fs/ceph fs/smb fs/cifs)

# The package by what it installs, its control fields and its files' contents: a build of the same
# program from a later commit differs only in its time stamps. A machine that gets the package
# after boot holds only what it depends on.
if [ -n "$after_boot" ]; then
  package_stamp=$(dpkg-deb --field "$deb" Depends)
else
  package_stamp=$( { dpkg-deb --field "$deb"; dpkg-deb --fsys-tarfile "$deb" | tar -xO; } |
                   sha256sum)
fi
stamp=$( { echo "$suite $arch $flavour ${after_boot:-package-in-root}"
           echo "${packages[*]} ${initramfs_modules[*]} ${unused_modules[*]}"
           echo "$package_stamp"; cat "$0" "$scripts/fresh-root.sh" "$guest"/*; } |
         sha256sum | cut -d' ' -f1)
if [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ] &&
   [ -f "$dir/root.img" ] && [ -f "$dir/vmlinuz" ] && [ -f "$dir/initrd.img" ]; then
  echo "The $suite machine in $dir is up to date"
  exit 0
fi
rm -f "$dir/stamp"

source "$scripts/fresh-root.sh"
trap leave_fresh_roots EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap
seconds() { echo "$(( $(date +%s) - started )) s"; }

started=$(date +%s)
make_fresh_root "$dir" "$suite" "$arch"
echo "$suite $arch: debootstrap $(seconds)"

started=$(date +%s)
apt_install=(apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends)
in_fresh_root "$root" apt-get update -q >/dev/null
in_fresh_root "$root" "${apt_install[@]}" -q initramfs-tools >/dev/null
echo "MODULES=list" >"$root/etc/initramfs-tools/conf.d/lumevra-machine.conf"
printf '%s\n' "${initramfs_modules[@]}" >>"$root/etc/initramfs-tools/modules"
in_fresh_root "$root" "${apt_install[@]}" -q "${packages[@]}" >/dev/null
cp "$deb" "$root/tmp/lumevra.deb"
in_fresh_root "$root" "${apt_install[@]}" -q /tmp/lumevra.deb >/dev/null
# Left to be installed after boot: apt there finds its dependencies installed, here resolved from
# the archive by the package's own Depends.
[ -z "$after_boot" ] || in_fresh_root "$root" dpkg --purge lumevra >/dev/null
rm "$root/tmp/lumevra.deb"
echo "$suite $arch: packages $(seconds)"

# The machine: its name, no password for root, an ordinary user in no group but its own, tty1
# logged in at boot, the command loop started at boot, no timers that wake up for upkeep.
echo "$suite" >"$root/etc/hostname"
in_fresh_root "$root" passwd -d root >/dev/null
in_fresh_root "$root" useradd --create-home --shell /bin/bash viewer
install -m 755 "$guest/guest.sh" "$root/usr/local/sbin/lumevra-guest"
install -m 755 "$guest/run-case.sh" "$root/usr/local/bin/run-case"
install -m 644 "$guest/lumevra-guest.service" "$root/etc/systemd/system/"
mkdir -p "$root/etc/systemd/system/getty@tty1.service.d" \
  "$root/etc/systemd/system/multi-user.target.wants"
install -m 644 "$guest/autologin.conf" "$root/etc/systemd/system/getty@tty1.service.d/"
ln -sf ../lumevra-guest.service "$root/etc/systemd/system/multi-user.target.wants/"
# Nor what only a long-lived machine needs: the caches apt has brought up to date already,
# file systems the tests never use, checks of snapshots no one takes. Under emulation every unit
# costs about a second of the boot.
masked=(apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer
        fstrim.timer logrotate.timer man-db.timer e2scrub_reap.service ldconfig.service
        systemd-update-done.service modprobe@efi_pstore.service modprobe@fuse.service
        modprobe@configfs.service systemd-pstore.service sys-kernel-config.mount
        sys-fs-fuse-connections.mount sys-kernel-debug.mount sys-kernel-tracing.mount
        dev-hugepages.mount dev-mqueue.mount)
for unit in "${masked[@]}"; do
  ln -sf /dev/null "$root/etc/systemd/system/$unit"
done
# A virtio console carries the commands on ARM machines (tests/support/guest/guest.sh): no login
# there.
ln -sf /dev/null "$root/etc/systemd/system/serial-getty@hvc0.service"
: >"$root/etc/fstab"
# The desktop a person logs into: lightdm at boot, logging `viewer` in to Xfce by itself. The
# password, this machine's alone, is the one typed at the greeter to unlock the screen.
if [ "$flavour" = xfce ]; then
  in_fresh_root "$root" sh -c 'echo viewer:viewer | chpasswd'
  mkdir -p "$root/etc/lightdm/lightdm.conf.d"
  printf '[Seat:*]\nautologin-user=viewer\nautologin-session=xfce\n' \
    >"$root/etc/lightdm/lightdm.conf.d/50-lumevra-autologin.conf"
  ln -sf /lib/systemd/system/graphical.target "$root/etc/systemd/system/default.target"
fi
# The journal in memory: the image is booted as a snapshot, and nothing of a boot is kept.
mkdir -p "$root/etc/systemd/journald.conf.d"
printf '[Journal]\nStorage=volatile\n' >"$root/etc/systemd/journald.conf.d/volatile.conf"

kernel=$(basename "$root"/lib/modules/*)
for tree in "${unused_modules[@]}"; do
  rm -rf "$root/lib/modules/$kernel/kernel/$tree"
done
in_fresh_root "$root" depmod "$kernel"
rm -rf "$root"/var/lib/apt/lists/* "$root"/usr/share/doc "$root"/usr/share/man
rm -f "$root"/usr/bin/qemu-*-static  # the user emulator a foreign root was made with
rm -f "$root/etc/apt/apt.conf.d/99lumevra-keep-packages"

leave_fresh_roots
started=$(date +%s)
cp "$root/boot/vmlinuz-$kernel" "$dir/vmlinuz"
cp "$root/boot/initrd.img-$kernel" "$dir/initrd.img"
# Room to spare for what the machine writes while it runs (booted with -snapshot, the image
# itself never changes).
size=$(( $(du -sm --apparent-size "$root" | cut -f1) * 5 / 4 + 256 ))
rm -f "$dir/root.img"
truncate -s "${size}M" "$dir/root.img"
mkfs.ext4 -q -F -L root -d "$root" "$dir/root.img"
remove_fresh_root "$root"
echo "$stamp" >"$dir/stamp"
echo "$suite $arch: image $(seconds), ${size} MB in $dir"
