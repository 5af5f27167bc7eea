#!/usr/bin/env bash
# Installs the Debian packages Lumevra needs for one purpose, only those not yet installed, under
# the names of the Debian release this system runs (read from /etc/os-release).
# Usage: scripts/install-deps.sh demo|test|console|bench|windows|package|deb|web|classic-sdl|
#   fresh-root|release
set -euo pipefail

source "$(dirname "$0")/debian-release.sh"
read_debian_release "${LUMEVRA_OS_RELEASE:-}"  # another file only to try the installer out

# libwayland-dev: the program asks a Wayland compositor for a seat before SDL starts there, and
# keeps a connection of its own that tells when the compositor has gone away; libdrm-dev: on the
# console, it looks for the DRM device with a monitor before SDL does; libdbus-1-dev: where the
# classic SDL 1.2 draws, it keeps the screen on through the desktop's screen saver service.
build=(cmake make g++ libsdl1.2-dev libgl-dev libopengl-dev libglu1-mesa-dev
       libgl1-mesa-dri libglx-mesa0 libx11-dev libxcb1-dev libxcb-randr0-dev libwayland-dev
       libdrm-dev libdbus-1-dev)
demo=(xvfb x11-utils xdotool imagemagick)
# The displays tests: Xorg that switches modes on one monitor or several (laid out with xrandr,
# the program's requests logged by xtrace), a window manager, weston with Xwayland; the desktops
# people run, each with a D-Bus session bus of its own and the accessibility bus their toolkits
# ask it for, as on every desktop (at-spi2-core, only recommended): on X, the window managers
# KWin (with its common files, its effects and shortcuts daemon among them, which Debian 13's
# kwin-x11 no longer depends on, and the QML its overview loads), mutter, xfwm4, MATE's marco
# and Cinnamon's muffin (each with the settings schemas of its desktop's settings daemon, which it
# reads as it starts but does not depend on), and the tiling window manager i3; KDE Plasma
# on Wayland: kwin-wayland, run from a copy bind-mounted in a mount namespace where its file
# capability is refused (mount; unshare is util-linux's, which every Debian system has); KWin's
# Breeze window decorations, which it looks for first, as on every Plasma desktop; sway with its
# background (swaybg), screenshots (grim) and keys (wtype); GNOME on Wayland: mutter, its screen
# cast carried by PipeWire and WirePlumber and read by GStreamer's PipeWire source into raw
# frames (videoconvert is in plugins-base), mutter's D-Bus interfaces called through GIO
# (libglib2.0-dev); labwc (on Debian 13), read with grim and keyed with wtype as sway is; cage,
# the kiosk compositor. dbus-launch (dbus-x11), which libdbus runs to start a session bus for an X
# display where none is at hand, for the test that a run leaves no such bus behind. libXss
# (libxss-dev) reads the state of the X server's own screen saver.
test=(libgtest-dev libosmesa6-dev "$sdl2_based" xvfb libx11-dev libxtst-dev
      libbenchmark-dev xserver-xorg-core xserver-xorg-video-dummy openbox weston xwayland
      libxxf86vm-dev libxrandr-dev libxss-dev x11-xserver-utils xtrace python3 dbus-daemon
      at-spi2-core kwin-x11 kwin-common "${kwin_overview[@]}" kwin-style-breeze mutter xfwm4
      marco mate-settings-daemon-common muffin cinnamon-settings-daemon i3-wm dbus-x11
      kwin-wayland mount pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools
      gstreamer1.0-plugins-base libglib2.0-dev sway swaybg grim wtype "${labwc[@]}" cage)
# The console tests: Debian 12 and 13 machines made by debootstrap into ext4 images
# (scripts/make-machine.sh) with the program's package, which the package target builds
# (dpkg-shlibdeps, file), and booted under qemu.
console=(qemu-system-x86 debootstrap e2fsprogs dpkg-dev file)
bench=(valgrind)
# The cross build and its tests under Wine; Wine only recommends the X and GL libraries it needs.
windows=(g++-mingw-w64-x86-64 dpkg-dev make wine64 wine xvfb libgl1 libgl1-mesa-dri
         libglx-mesa0 libosmesa6 libxcursor1 libxi6 libxrandr2 libxrender1 libxinerama1
         libxcomposite1 libxfixes3 libxxf86vm1)
# CPack runs dpkg-shlibdeps and file on what it packages (deb: the package alone, as
# scripts/package-in-fresh-root.sh builds it); the package is checked with Debian's own checkers.
deb=(dpkg-dev file)
package=("${deb[@]}" desktop-file-utils xvfb xdotool lintian devscripts appstream man-db)
# The browser build and its tests: emscripten (its JavaScript parser, node-acorn, comes with it),
# headless chromium, the offscreen Mesa that draws the frames the page must match, Xorg with the
# dummy driver, a display at another refresh rate than headless chromium's for chromium's window,
# and npm, which installs the accessibility checker. Debian's npm only where no npm is on PATH: a
# node from elsewhere brings its own npm, and Debian's would not install beside it.
web=(emscripten node-acorn chromium libosmesa6-dev xserver-xorg-core xserver-xorg-video-dummy)
command -v npm >/dev/null || web+=(npm)
# The classic SDL 1.2 built from Debian 12's source package, with X11 video and OpenGL.
classic_build=(dpkg-dev gcc make libx11-dev libxext-dev libgl-dev)
# The suite in a fresh Debian 12 or 13 root (scripts/test-in-fresh-root.sh).
fresh_root=(debootstrap)
# The release (scripts/release.sh), besides what the package, the Windows and the web builds and
# their tests need: fresh roots, the arm64 and armhf ones run under qemu's user emulation
# (qemu-user-static brings qemu-aarch64-static and qemu-arm-static) and the architecture of their
# programs read back by binutils' readelf; the .exe's resources read back; the zips written by
# Debian's python3; the frame counter built; the ARM packages on the console of arm64 and armhf
# machines booted under qemu (qemu-system-arm brings qemu-system-aarch64 too).
release_tools=(debootstrap qemu-user-static binfmt-support binutils icoutils python3 git gcc
               libc6-dev binutils-mingw-w64-x86-64 qemu-system-arm)

case "${1:-}" in
  demo) wanted=("${build[@]}" "${demo[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}" "${console[@]}")
    # Where the classic SDL 1.2 is not packaged, the tests build it (scripts/build-classic-sdl.sh).
    [ "$classic_sdl" != source ] || wanted+=("${classic_build[@]}") ;;
  console) wanted=("${build[@]}" "${console[@]}") ;;
  bench) wanted=("${build[@]}" "${test[@]}" "${bench[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  package) wanted=("${build[@]}" "${package[@]}") ;;
  deb) wanted=("${build[@]}" "${deb[@]}") ;;
  web) wanted=("${build[@]}" "${web[@]}") ;;
  classic-sdl) wanted=("${classic_build[@]}") ;;
  fresh-root) wanted=("${fresh_root[@]}") ;;
  release) wanted=("${build[@]}" "${demo[@]}" "${test[@]}" "${console[@]}" "${windows[@]}"
                   "${package[@]}" "${web[@]}" "${release_tools[@]}")
    [ "$classic_sdl" != source ] || wanted+=("${classic_build[@]}") ;;
  *) echo "usage: $0 demo|test|console|bench|windows|package|deb|web|classic-sdl|fresh-root|release" >&2
     exit 2 ;;
esac

# A release whose names have not been checked gets nothing installed.
if [ -z "$classic_sdl" ]; then
  echo "Not a Debian release this installer knows ($release): on Debian 12 or 13," \
    "'$1' needs: ${wanted[*]}" >&2
  exit 1
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "These packages are missing and installing them needs root or sudo: ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
# Another install running at the same time (a parallel build, a second script) holds dpkg's lock;
# wait for it rather than fail.
wait_for_lock=(-o DPkg::Lock::Timeout=900)
"${as_root[@]}" apt-get "${wait_for_lock[@]}" update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get "${wait_for_lock[@]}" install -y --no-install-recommends "${missing[@]}"
