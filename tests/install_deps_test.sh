#!/usr/bin/env bash
# install_deps_test.sh: the installer under each kind of os-release, with apt-get, dpkg-query and
# sudo replaced by stand-ins that record their calls and install nothing: a known release gets
# its own package names, any other release one line naming it and the packages, status 1, and
# no call to apt-get at all. The web packages take Debian's npm only where no npm is on PATH.
# The installer runs with a PATH of the stand-ins and the few tools it uses, and an npm stand-in
# or none. Usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
installer=$1/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"  # nothing is installed
mkdir "$work/npm"
printf '#!/bin/sh\nexit 0\n' >"$work/npm/npm"
chmod +x "$work/bin"/* "$work/npm/npm"
mkdir "$work/tools"
for tool in dirname grep id env; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# release file | purpose | npm on PATH | expected status | a package the install must name, or
# the one line | a package it must not name
cases=(
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|test|no|0|libsdl1.2-compat|"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|test|no|0|libsdl1.2debian|"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|test|no|0|libxext-dev|"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|test|no|0|milou|"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|test|no|0|kwin-common|milou"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|test|no|0|labwc|"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|test|no|0|cage|labwc"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|test|no|0|qemu-system-x86|"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|console|no|0|debootstrap|libgtest-dev"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|deb|no|0|dpkg-dev|lintian"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|deb|no|0|libxcb1-dev|"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|deb|no|0|libdrm-dev|"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|fresh-root|no|0|debootstrap|cmake"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|fresh-root|no|0|debootstrap|cmake"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|web|no|0|npm|"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|web|yes|0|chromium|npm"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|release|no|0|qemu-user-static|"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|release|no|0|libxext-dev|"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|release|no|0|qemu-system-arm|"
  "ID=debian VERSION_ID=14 VERSION_CODENAME=forky|test|no|1|(debian 14 forky)|"
  "ID=ubuntu VERSION_ID=24.04 VERSION_CODENAME=noble|demo|no|1|(ubuntu 24.04 noble)|"
  "|demo|no|1|unknown|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r fields purpose npm status expected unwanted <<<"$case"
  rm -f "$work/calls" "$work/os-release"
  if [ -n "$fields" ]; then tr ' ' '\n' <<<"$fields" >"$work/os-release"; fi
  path=$work/bin:$work/tools
  [ "$npm" = no ] || path=$path:$work/npm
  actual=0
  PATH=$path LUMEVRA_OS_RELEASE=$work/os-release \
    "$BASH" "$installer" "$purpose" >"$work/out" 2>"$work/err" || actual=$?
  [ "$actual" = "$status" ] || fail "$fields $purpose: status $actual, not $status"
  if [ "$status" = 0 ]; then
    grep -q -- "install -y --no-install-recommends.* $expected\( \|$\)" "$work/calls" \
      2>/dev/null || fail "$fields $purpose: no install of $expected"
    if [ -n "$unwanted" ] && grep -q -- " $unwanted\( \|$\)" "$work/calls"; then
      fail "$fields $purpose: installs $unwanted"
    fi
  else
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$fields $purpose: not one line: $(cat "$work/err")"
    grep -qF -- "$expected" "$work/err" || fail "$fields $purpose: the line names no $expected"
    grep -q -- "libsdl1.2-dev" "$work/err" || fail "$fields $purpose: the line names no packages"
    [ ! -e "$work/calls" ] || fail "$fields $purpose: called $(cat "$work/calls")"
  fi
done
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases passed"
exit $((failures > 0))
