# sdl12-source.sh: sourced by the scripts that build SDL 1.2 themselves: the Windows build, and
# the classic SDL 1.2 for the host where Debian no longer packages it.
# fetch_sdl12_source DIR fetches Debian's libsdl1.2 source package (the classic SDL 1.2.15 with
# Debian's patches applied) into a fresh DIR and sets sdl12_source to the unpacked tree.
# Debian 12 (bookworm) is the last release that has it. Where apt knows no source of it, a
# deb-src entry for bookworm is added, for the Debian archive the system already uses: source
# packages only, so it can change no installed package on any release.
fetch_sdl12_source() {
  local dir=$1
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  if ! apt-cache showsrc libsdl1.2 2>/dev/null | grep -q '^Package: libsdl1.2$'; then
    local archive
    archive=$(grep -hoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list.d/*.sources \
      /etc/apt/sources.list.d/*.list /etc/apt/sources.list 2>/dev/null | head -n 1 || true)
    archive=${archive%% }
    archive=${archive%/}
    archive=${archive:-http://deb.debian.org/debian}
    echo "Adding a deb-src entry for Debian 12's source packages ($archive, bookworm)"
    printf '%s\n' "Types: deb-src" "URIs: $archive" "Suites: bookworm bookworm-updates" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      "${as_root[@]}" tee /etc/apt/sources.list.d/lumevra-bookworm-src.sources >/dev/null
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && apt-get source libsdl1.2 >/dev/null)
  sdl12_source=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name 'libsdl1.2-*')
}
