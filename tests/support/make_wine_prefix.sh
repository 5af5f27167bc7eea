#!/usr/bin/env bash
# Creates the Wine prefix the Windows tests run in, once: a fresh prefix under the build tree,
# with Wine's X11 driver told not to wait for a window manager (there is none on a bare Xvfb).
# Usage: make_wine_prefix.sh PREFIX
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all
unset DISPLAY
if [ ! -f "$WINEPREFIX/.lumevra-ready" ]; then
  rm -rf "$WINEPREFIX"
  timeout 300 wineboot -i
  settings=$(mktemp --suffix=.reg)
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n' >"$settings"
  timeout 120 wine regedit "$settings"
  rm -f "$settings"
  timeout 120 wineserver -w
  touch "$WINEPREFIX/.lumevra-ready"
fi
