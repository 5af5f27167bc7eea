#!/usr/bin/env bash
# install_deps_test.sh: the installer under each kind of os-release, with apt-get, dpkg-query and
# sudo replaced by stand-ins that record their calls and install nothing: a known release gets
# its own package names, any other release one line naming it and the packages, status 1, and
# no call to apt-get at all. Usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
installer=$1/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"  # nothing is installed
chmod +x "$work/bin"/*
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# release file | purpose | expected status | a package the install must name, or the one line
cases=(
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|test|0|libsdl1.2-compat"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|test|0|libsdl1.2debian"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|test|0|libxext-dev"
  "ID=debian VERSION_ID=12 VERSION_CODENAME=bookworm|release|0|qemu-user-static"
  "ID=debian VERSION_ID=13 VERSION_CODENAME=trixie|release|0|libxext-dev"
  "ID=debian VERSION_ID=14 VERSION_CODENAME=forky|test|1|(debian 14 forky)"
  "ID=ubuntu VERSION_ID=24.04 VERSION_CODENAME=noble|demo|1|(ubuntu 24.04 noble)"
  "|demo|1|unknown"
)
for case in "${cases[@]}"; do
  IFS='|' read -r fields purpose status expected <<<"$case"
  rm -f "$work/calls" "$work/os-release"
  if [ -n "$fields" ]; then tr ' ' '\n' <<<"$fields" >"$work/os-release"; fi
  actual=0
  PATH=$work/bin:$PATH LUMEVRA_OS_RELEASE=$work/os-release \
    bash "$installer" "$purpose" >"$work/out" 2>"$work/err" || actual=$?
  [ "$actual" = "$status" ] || fail "$fields $purpose: status $actual, not $status"
  if [ "$status" = 0 ]; then
    grep -q -- "install -y --no-install-recommends .*$expected" "$work/calls" 2>/dev/null ||
      fail "$fields $purpose: no install of $expected"
  else
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$fields $purpose: not one line: $(cat "$work/err")"
    grep -qF -- "$expected" "$work/err" || fail "$fields $purpose: the line names no $expected"
    grep -q -- "libsdl1.2-dev" "$work/err" || fail "$fields $purpose: the line names no packages"
    [ ! -e "$work/calls" ] || fail "$fields $purpose: called $(cat "$work/calls")"
  fi
done
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases passed"
exit $((failures > 0))
