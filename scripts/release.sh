#!/usr/bin/env bash
# Makes a release of the commit checked out: the source archives, the Debian packages for amd64,
# arm64 and armhf, the Windows zip and the web zip, all named with the version of CMakeLists.txt's
# project(), and SHA256SUMS for them. Every artefact is built under build-release/ and tested on
# real parts first (the packages installed and run in fresh Debian 12 and 13 roots, the ARM ones
# under qemu's user emulation, and on the console of arm64 and armhf Debian 13 machines booted
# under qemu; the .exe under Wine; the page in headless chromium); only when every
# check has passed do they replace dist/. On any failure dist/ stays as it was. Two runs of the
# same commit give the same bytes. Needs root or sudo (debootstrap, mount, chroot, apt) and a
# clean git checkout; installs what it needs through scripts/install-deps.sh release.
# Usage: scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
fail() { echo "release: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "needs root (debootstrap, mount, chroot): run it as root"
  exec sudo --preserve-env=DEBIAN_MIRROR bash "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
umask 022

# The one version, and every place that says it.
version=$(sed -n 's/^project(Lumevra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "CMakeLists.txt's project() names no VERSION"
same_version() {  # WHERE WHAT-IT-SAYS
  [ "$2" = "$version" ] || fail "$1 says version '$2', CMakeLists.txt's project() says $version"
}
same_version packaging/changelog "$(sed -n '1s/^lumevra (\([^)]*\)).*/\1/p' packaging/changelog)"
same_version packaging/org.example.lumevra.metainfo.xml \
  "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' packaging/org.example.lumevra.metainfo.xml | head -1)"
same_version packaging/lumevra.6 "$(sed -n 's/^\.TH .*"Lumevra \([^"]*\)".*/\1/p' packaging/lumevra.6)"

# What is released is the commit, as git keeps it.
command -v git >/dev/null || fail "git is missing (Debian: git)"
git rev-parse --verify -q HEAD >/dev/null || fail "not a git checkout with a commit"
[ -z "$(git status --porcelain --untracked-files=normal)" ] ||
  fail "the working tree differs from the commit (git status): commit or stash first"
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

bash scripts/install-deps.sh release
need() {
  command -v "$1" >/dev/null || fail "$1 is missing (Debian: $2)"
}
need debootstrap debootstrap; need qemu-aarch64-static qemu-user-static
need qemu-arm-static qemu-user-static; need readelf binutils
need update-binfmts binfmt-support; need wrestool icoutils; need icotool icoutils
need x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64; need /usr/bin/python3 python3
need compare imagemagick; need import imagemagick; need xdotool xdotool; need Xvfb xvfb
need qemu-system-aarch64 qemu-system-arm; need qemu-system-arm qemu-system-arm
need lintian lintian; need hardening-check devscripts; need sha256sum coreutils

build=$PWD/build-release
mkdir -p "$build"
stage=$(mktemp -d "$build/stage.XXXXXX")
source scripts/fresh-root.sh
source scripts/check-deb.sh
source scripts/private-x.sh
job_pids=()  # the jobs running in the background (start_job)
# A job's whole tree of processes, for an ending that does not wait for it.
stop_tree() {
  local child
  for child in $(pgrep -P "$1"); do
    stop_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}
cleanup() {
  kill ${demo:-} ${xvfb:-} 2>/dev/null || true
  for pid in "${job_pids[@]}"; do
    stop_tree "$pid"
  done
  for root in "${fresh_roots[@]}"; do
    remove_fresh_root "$root" || true
  done
  rm -rf "$stage" "$build/check"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap
rm -rf "$build/check"
check=$build/check
mkdir -p "$check"
step() { echo "== release $version: $* ($(($(date +%s) - started)) s)"; }

# --- amd64 package and source archives: scripts/test-package.sh builds and checks both (Debian's
# checkers, a second build the same, the archives' contents and build, the package installed
# and run on this machine).
step "the amd64 package and the source archives"
bash scripts/test-package.sh "$build/amd64"
for file in "lumevra_${version}_amd64.deb" "lumevra-$version.tar.gz" "lumevra-$version.tar.xz"; do
  cp "$build/amd64/$file" "$stage/"
done
same_version "the amd64 package's control" "$(dpkg-deb --field "$stage/lumevra_${version}_amd64.deb" Version)"

# --- Windows zip
step "the Windows program"
bash scripts/build-windows.sh "$build/windows" >/dev/null
exe=$build/windows/lumevra.exe
windows_name=lumevra-$version-windows-x86_64
mkdir -p "$check/windows-files"
sed 's/$/\r/' LICENSE >"$check/windows-files/LICENSE.txt"
bash scripts/windows-readme.sh "$version" >"$check/windows-files/README.txt"
cp "$exe" "$check/windows-files/lumevra.exe"
/usr/bin/python3 scripts/write-zip.py "$stage/$windows_name.zip" "$windows_name" \
  "$check/windows-files"/{lumevra.exe,LICENSE.txt,README.txt}

# --- web zip: the page's files as scripts/build-web.sh writes them, listed in app/page_files.txt
step "the web page"
bash scripts/build-web.sh "$build/web" >/dev/null
mapfile -t page_files <app/page_files.txt
[ ${#page_files[@]} -gt 0 ] || fail "app/page_files.txt names no page files"
/usr/bin/python3 scripts/write-zip.py "$stage/lumevra-$version-web.zip" "lumevra-$version-web" \
  "${page_files[@]/#/$build/web/}"

# --- The zips unpacked into empty folders, and what is there tested.
unzip_into() {  # ZIP DIR
  mkdir "$2"
  /usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"
}
unzip_into "$stage/$windows_name.zip" "$check/windows"
unzip_into "$stage/lumevra-$version-web.zip" "$check/web"
unpacked_exe=$check/windows/$windows_name/lumevra.exe
members=$(cd "$check/windows/$windows_name" && ls | tr '\n' ' ')
[ "$members" = "LICENSE.txt README.txt lumevra.exe " ] || fail "the Windows zip holds: $members"
for text in LICENSE.txt README.txt; do
  lines=$(wc -l <"$check/windows/$windows_name/$text")
  [ "$(grep -c $'\r$' "$check/windows/$windows_name/$text")" -eq "$lines" ] ||
    fail "$text in the Windows zip has lines without Windows line ends"
done
grep -q 'stdout.txt' "$check/windows/$windows_name/README.txt" || fail "README.txt names no stdout.txt"

step "the icon and the version resource read back from lumevra.exe with wrestool"
wrestool -x -t 14 "$unpacked_exe" >"$check/icon.ico" || fail "lumevra.exe holds no icon"
mkdir "$check/icon"
icotool -x -o "$check/icon" "$check/icon.ico"
for size in 48 128 256; do
  shown=$(ls "$check/icon"/*_${size}x${size}x*.png 2>/dev/null | head -1)
  [ -n "$shown" ] || fail "lumevra.exe's icon has no ${size} x ${size} picture"
  differing=$(compare -metric AE "$shown" "packaging/icons/lumevra-$size.png" null: 2>&1 || true)
  [ "$differing" = 0 ] ||
    fail "lumevra.exe's ${size} x ${size} icon differs from packaging/icons/lumevra-$size.png in $differing pixels"
done
wrestool -x --raw -t 16 "$unpacked_exe" >"$check/version.res" || fail "lumevra.exe holds no version resource"
finding=$(/usr/bin/python3 - "$check/version.res" "$version" "$(cat packaging/summary.txt)" 2>&1 <<'PYTHON'

import struct, sys
data, version, summary = open(sys.argv[1], "rb").read(), sys.argv[2], sys.argv[3]
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
if fixed < 0:
    sys.exit("no fixed version information")
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
numbers = [int(n) for n in version.split(".")] + [0]
for name, ms, ls in ("file", file_ms, file_ls), ("product", product_ms, product_ls):
    said = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
    if said != numbers[:4]:
        sys.exit(f"the {name} version is {said}, not {numbers[:4]}")
# The string table: each UTF-16 key ends with a null, its value starts at the next 32-bit
# boundary and ends with a null.
def value(key):
    start = data.find(key.encode("utf-16-le") + b"\0\0")
    if start < 0:
        return None
    start = (start + 2 * len(key) + 2 + 3) & ~3
    end = start
    while data[end:end + 2] not in (b"\0\0", b""):
        end += 2
    return data[start:end].decode("utf-16-le")
values = {key: value(key) for key in ("ProductName", "ProductVersion", "FileVersion",
                                      "FileDescription", "LegalCopyright")}
wanted = {"ProductName": "Lumevra", "ProductVersion": version, "FileVersion": version,
          "FileDescription": summary}
for key, value in wanted.items():
    if values.get(key) != value:
        sys.exit(f"{key} is {values.get(key)!r}, not {value!r}")
if "the Lumevra authors" not in (values["LegalCopyright"] or ""):
    sys.exit(f"LegalCopyright is {values.get('LegalCopyright')!r}")
PYTHON
) || fail "lumevra.exe's version resource: $finding"
stamp=$(x86_64-w64-mingw32-objdump -p "$unpacked_exe" | grep '^Time/Date')
grep -q 'Jan  1 00:00:00 1970$' <<<"$stamp" || fail "lumevra.exe carries a link time stamp: $stamp"
echo "lumevra.exe: icon in 48, 128 and 256 pixels, version $version, no time stamp"

step "the unpacked lumevra.exe under Wine and the unpacked page in chromium"
cmake -S . -B "$build/tests" -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_BUILD_TESTS=ON \
  -DLUMEVRA_BUILD_BENCHMARKS=OFF -DLUMEVRA_WINDOWS_EXE="$unpacked_exe" \
  -DLUMEVRA_WEB_PAGE="$check/web/lumevra-$version-web" >/dev/null
cmake --build "$build/tests" --parallel "$(nproc)" --target windows_test mesa_frame axe_core >/dev/null
for label in windows web; do
  ctest --test-dir "$build/tests" -L "^$label\$" --no-tests=error --output-on-failure \
    --parallel "$(nproc)" --timeout 600 || fail "the $label tests failed on the unpacked zip"
done

# --- The ARM packages, cross-built one after the other in one fresh Debian 12 amd64 root with
# each architecture added there as a foreign one (the host's architectures stay as they are):
# Debian's cross toolchain and the architecture's libraries through multiarch.
# Debian architecture | GNU triplet (the compilers' prefix, cmake/TRIPLET.cmake) | lines readelf
# must print of the program, between ';' (armhf: ARMv7 with hard float, as Debian defines it)
cross_targets=(
  "arm64|aarch64-linux-gnu|Machine: +AArch64"
  "armhf|arm-linux-gnueabihf|Machine: +ARM;Tag_CPU_arch: v7;Tag_ABI_VFP_args: VFP registers"
)
cross_libraries=(libsdl1.2-dev libgl-dev libopengl-dev libglu1-mesa-dev libx11-dev
                 libxcb-randr0-dev libwayland-dev libdrm-dev libdbus-1-dev)
cross_build() {  # ARCH TRIPLET READELF-LINES
  local arch=$1 triplet=$2 deb=$stage/lumevra_${version}_$1.deb elf lines line
  in_fresh_root "$cross" dpkg --add-architecture "$arch"
  in_fresh_root "$cross" apt-get update >/dev/null
  in_fresh_root "$cross" apt-get install -y --no-install-recommends "crossbuild-essential-$arch" \
    cmake make dpkg-dev file "${cross_libraries[@]/%/:$arch}" >"$check/cross-$arch-apt.log" ||
    { tail -20 "$check/cross-$arch-apt.log"; fail "the $arch cross build's packages could not be installed"; }
  in_fresh_root "$cross" env SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" /bin/bash -c '
    set -euo pipefail
    cd /lumevra
    cmake -S . -B "build-$1" -DCMAKE_TOOLCHAIN_FILE="cmake/$2.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DLUMEVRA_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "build-$1" --parallel "$(nproc)" --target package >/dev/null
    "$2-gcc" -shared -fPIC -O2 -Wall -o "build-$1/swap_counter.so" tests/support/swap_counter.c -ldl
  ' bash "$arch" "$triplet" || fail "the $arch cross build failed"
  # libsdl1.2-dev cannot be installed for two architectures at once: the next one brings its own.
  in_fresh_root "$cross" apt-get purge -y --autoremove "${cross_libraries[@]/%/:$arch}" >/dev/null
  cp "$cross/lumevra/build-$arch/lumevra_${version}_$arch.deb" "$deb"
  cp "$cross/lumevra/build-$arch/swap_counter.so" "$check/swap_counter-$arch.so"
  same_version "the $arch package's control" "$(dpkg-deb --field "$deb" Version)"
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "the $arch package is not for $arch"
  mkdir "$check/$arch"
  check_deb "$deb" "$check/$arch"
  elf=$(readelf -h -A "$deb_root/usr/bin/lumevra")
  IFS=';' read -ra lines <<<"$3"
  for line in "${lines[@]}"; do
    grep -Eq "^ *$line\$" <<<"$elf" ||
      fail "the $arch package's program is not what $arch runs: readelf -h -A prints no '$line'"
  done
}

step "the ARM packages, cross-built in a fresh Debian 12 root"
make_fresh_root "$build/root-cross" bookworm
cross=$root
mkdir "$cross/lumevra"
git archive --format=tar HEAD | tar -xf - -C "$cross/lumevra"
for target in "${cross_targets[@]}"; do
  IFS='|' read -r arch triplet readelf_lines <<<"$target"
  step "the $arch package"
  cross_build "$arch" "$triplet" "$readelf_lines"
done
remove_fresh_root "$cross"

# --- The installed program in a fresh root: it shows the pattern on a private X server (the
# host's Xvfb, its socket bound into the root), a key ends it with status 0, and the frame rate
# its buffer swaps reach is printed (tests/support/swap_counter.c, built for the root's
# architecture, counts them). The pattern is looked at in its 40th frame, which the counter holds
# still, as the displays tests do: a screenshot of the running program catches whichever frame
# is up, and frames far on show finer bands than the rasteriser places quite symmetrically.
check_pattern() {  # SCREENSHOT
  local colours across
  colours=$(identify -format %k "$1")
  [ "$colours" -gt 1000 ] || fail "the screenshot $1 shows $colours colours, not the pattern"
  for across in -flop -flip; do
    convert "$1" $across "$check/mirrored.png"
    # Pixels farther than 8 of 255 from their mirror image: at most one in a thousand.
    differing=$(compare -metric AE -fuzz 3.2% "$1" "$check/mirrored.png" null: 2>&1 || true)
    [ "${differing%.*}" -le 307 ] 2>/dev/null ||
      fail "the screenshot $1 is not mirror-symmetric ($across: $differing pixels differ)"
  done
}
held_frame=40
run_in_root() {  # ROOT NAME SWAP_COUNTER
  local root=$1 name=$2 counter=$3 status=0 long_bytes swaps0 swaps1 t0 t1 pid
  # The counter's record is made of the root's longs: 4 bytes on armhf, 8 on amd64 and arm64:
  # the swaps so far, two heap figures and, written here, the frames whose number it divides
  # that the program stops itself at (0: none).
  long_bytes=$(($(in_fresh_root "$root" getconf LONG_BIT) / 8))
  write_stop_every() {  # FRAMES, little-endian in the record's fourth long
    local byte bytes=
    for ((byte = 0; byte < long_bytes; byte++)); do
      bytes+=$(printf '\\x%02x' $((($1 >> (8 * byte)) & 255)))
    done
    printf "$bytes" | dd of="$root/tmp/swaps" bs=1 seek=$((3 * long_bytes)) conv=notrunc \
      status=none
  }
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  cp "$counter" "$root/tmp/swap_counter.so"
  : >"$root/tmp/swaps"
  write_stop_every $held_frame
  in_fresh_root "$root" env DISPLAY="$DISPLAY" LD_PRELOAD=/tmp/swap_counter.so \
    SWAP_COUNTER_FILE=/tmp/swaps /usr/bin/lumevra &
  demo=$!
  timeout 120 xdotool search --sync --onlyvisible --name '^Lumevra \(' >/dev/null ||
    fail "$name: the installed program showed no window"
  # The program itself, not the chroot that started it: the one whose root is this root.
  pid=
  for candidate in $(pgrep -x lumevra); do
    [ "$(readlink "/proc/$candidate/root")" != "$(readlink -f "$root")" ] || pid=$candidate
  done
  [ -n "$pid" ] || fail "$name: no lumevra process runs in the root"
  for _ in $(seq 3000); do
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != T ] || break
    sleep 0.1
  done
  [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = T ] ||
    fail "$name: the program did not hold its frame $held_frame within 5 minutes"
  import -window root "$check/$name.png"
  write_stop_every 0
  kill -CONT "$pid"
  read_swaps() { od -An -t "d$long_bytes" -N "$long_bytes" "$root/tmp/swaps" 2>/dev/null | tr -d ' '; }
  wait_for_swaps() {  # COUNT, for at most 5 minutes
    local swaps
    for _ in $(seq 3000); do
      swaps=$(read_swaps)
      [ "${swaps:-0}" -lt "$1" ] || return 0
      sleep 0.1
    done
    fail "$name: only ${swaps:-0} frames after 5 minutes"
  }
  # The rate is taken over at least 5 s and 20 frames, so that it means something at the few
  # frames a second of an emulated processor.
  sleep 2
  swaps0=$(read_swaps) t0=$(date +%s.%N)
  sleep 5
  wait_for_swaps $((swaps0 + 20))
  swaps1=$(read_swaps) t1=$(date +%s.%N)
  xdotool key a
  timeout 60 tail --pid=$demo -f /dev/null || fail "$name: the key press did not end it"
  wait $demo || status=$?
  unset demo
  [ $status -eq 0 ] || fail "$name: the installed program ended with status $status"
  umount "$root/tmp/.X11-unix"
  check_pattern "$check/$name.png"
  echo "$name: the pattern shown, ended by a key with status 0; frame rate" \
    "$(awk -v n=$((swaps1 - swaps0)) -v t0="$t0" -v t1="$t1" 'BEGIN {printf "%.1f", n / (t1 - t0)}')" \
    "frames per second"
}
# The package purged from a root where it was run, and nothing of it left under /usr.
remove_and_check() {  # ROOT NAME DEB
  local root=$1 name=$2 deb=$3 left
  in_fresh_root "$root" apt-get purge -y lumevra >/dev/null
  left=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep '^/usr/' |
    while read -r path; do
      [ -d "$root$path" ] || { [ ! -e "$root$path" ] && [ ! -L "$root$path" ]; } || echo "$path"
    done)
  [ -z "$left" ] || fail "$name: removing lumevra left $left"
  echo "$name: installed with apt, run, and removed again, leaving nothing of it under /usr"
}

# --- The ARM packages as on a small board with a monitor and no desktop: an arm64 and an armhf
# Debian 13 machine booted under qemu (its ARM `virt` board, virtio-gpu, a virtio keyboard, the
# processor emulated), each made with what the package depends on (scripts/make-machine.sh
# --package-after-boot, the root made under user emulation); there the package is installed
# with apt, run on the console with nothing set, its picture read off the screen, ended by a key
# with status 0 and removed with apt again (tests/arm_console_test.cpp), and its frame rate there
# printed.
machines=$build/machines
# Jobs run in the background side by side, as many at once as there are processors (a root, or a
# machine, is mostly apt and dpkg under qemu's user emulation: one process each), each with its
# log and its status (the command's, then its seconds) in check/.
jobs_at_once=$(nproc)
start_job() {  # NAME COMMAND...
  local name=$1
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do
    wait -n || true
  done
  (
    set +e
    started_job=$(date +%s)
    (set -e; "$@") >"$check/$name.log" 2>&1
    echo "$? $(($(date +%s) - started_job))" >"$check/$name.status"
  ) &
  job_pids+=($!)
}
finish_job() {  # NAME WHAT: after the jobs have ended, fails with its log's end if it failed
  local status seconds
  read -r status seconds <"$check/$1.status" 2>/dev/null || status=missing
  [ "$status" = 0 ] || { tail -20 "$check/$1.log"; fail "$2 could not be made (status $status)"; }
  echo "$2: made in $seconds s"
}
# A fresh root for each suite and architecture, the package installed there with apt; the ARM
# ones under qemu's user emulation (scripts/fresh-root.sh's emulate_arch).
prepare_root() {  # SUITE ARCH
  local deb=$stage/lumevra_${version}_$2.deb
  make_fresh_root "$build/root-$1-$2" "$1" "$2"
  cp "$deb" "$root/tmp/"
  in_fresh_root "$root" apt-get update
  in_fresh_root "$root" apt-get install -y "/tmp/$(basename "$deb")"
}
make_arm_machine() {  # ARCH
  bash scripts/make-machine.sh --package-after-boot --arch "$1" trixie \
    "$stage/lumevra_${version}_$1.deb" "$machines/$1"
}

step "the packages in fresh Debian 12 and 13 roots of their architectures, and the ARM machines"
gcc -shared -fPIC -O2 -Wall -o "$check/swap_counter-amd64.so" tests/support/swap_counter.c -ldl
# The emulation is registered once here, not by jobs side by side.
emulate_arch arm64
emulate_arch armhf
roots=(bookworm-amd64 trixie-amd64 bookworm-arm64 trixie-arm64 bookworm-armhf trixie-armhf)
for name in "${roots[@]}"; do
  fresh_roots+=("$build/root-$name/root")
done
# The longest first, so that two processors finish about together.
job_pids=()
start_job machine-arm64 make_arm_machine arm64
start_job root-trixie-arm64 prepare_root trixie arm64
start_job machine-armhf make_arm_machine armhf
for name in trixie-armhf bookworm-armhf bookworm-arm64 trixie-amd64 bookworm-amd64; do
  start_job "root-$name" prepare_root "${name%-*}" "${name#*-}"
done
wait "${job_pids[@]}" 2>/dev/null || true
job_pids=()

# Each root's run on the private X server, one at a time; each root deleted once done with.
start_private_x "$check"
for name in "${roots[@]}"; do
  suite=${name%-*} arch=${name#*-}
  step "the $arch package in the fresh $arch Debian $suite root"
  finish_job "root-$name" "the fresh $arch Debian $suite root with the package"
  root=$build/root-$name/root
  run_in_root "$root" "debian-$suite-$arch" "$check/swap_counter-$arch.so"
  remove_and_check "$root" "debian-$suite-$arch" "$stage/lumevra_${version}_$arch.deb"
  remove_fresh_root "$root"
done
kill $xvfb 2>/dev/null || true
unset xvfb

step "the ARM packages on the console of the arm64 and armhf machines, booted side by side"
for arch in arm64 armhf; do
  finish_job "machine-$arch" "the $arch machine"
  sed "s/^/$arch machine: /" "$check/machine-$arch.log"
  cp "$stage/lumevra_${version}_$arch.deb" "$machines/$arch/lumevra.deb"
  cp "$check/swap_counter-$arch.so" "$machines/$arch/swap_counter.so"
done
cmake -S . -B "$build/tests" -DLUMEVRA_ARM_MACHINES="$machines" >/dev/null
cmake --build "$build/tests" --parallel "$(nproc)" --target arm_console_test >/dev/null
ctest --test-dir "$build/tests" -L '^arm-machines$' --no-tests=error --parallel 2 --timeout 3600 \
  --verbose >"$check/arm-machines.log" 2>&1 ||
  { cat "$check/arm-machines.log"; fail "the ARM packages failed on the console of their machines"; }
sed -n 's/^[0-9]*: \(arm64\|armhf\): /\1 machine: /p' "$check/arm-machines.log"

# --- Checksums, and dist/ replaced as a whole.
step "SHA256SUMS and dist/"
artefacts=("lumevra-$version.tar.gz" "lumevra-$version.tar.xz" "lumevra_${version}_amd64.deb"
  "lumevra_${version}_arm64.deb" "lumevra_${version}_armhf.deb" "$windows_name.zip"
  "lumevra-$version-web.zip")
for file in "${artefacts[@]}"; do
  [ -s "$stage/$file" ] || fail "$file was not made"
done
[ "$(ls "$stage" | wc -l)" -eq ${#artefacts[@]} ] || fail "unexpected files in the release: $(ls "$stage")"
(cd "$stage" && sha256sum "${artefacts[@]}" >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
chmod 0644 "$stage"/*
chmod 0755 "$stage"
rm -rf --one-file-system dist.old
[ ! -e dist ] || mv dist dist.old
mv "$stage" dist
rm -rf --one-file-system dist.old
step "done"
cat dist/SHA256SUMS
echo "Released $version in dist/ in $(($(date +%s) - started)) s"
