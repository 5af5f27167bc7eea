# check-deb.sh: sourced by the scripts that check a built Debian package of Lumevra
# (scripts/test-package.sh, scripts/release.sh), for any architecture.
#   deb_files       what the package installs, under /usr, one a line, sorted.
#   check_deb DEB DIR  checks the package's fields and Depends (computed by dpkg-shlibdeps:
#       SDL 1.2, GLU, GL, X11, xcb's RandR, libwayland's client, the C library), that it holds
#       exactly deb_files, that lintian --pedantic --display-info finds nothing, that
#       hardening-check passes and that the program is stripped and keeps its build-id. It
#       unpacks it into DIR/root (sets deb_root).
#       On any finding it prints it and exits 1.
deb_files="./bin/lumevra
./share/applications/lumevra.desktop
./share/doc/lumevra/changelog.gz
./share/doc/lumevra/copyright
./share/icons/hicolor/128x128/apps/lumevra.png
./share/icons/hicolor/256x256/apps/lumevra.png
./share/icons/hicolor/48x48/apps/lumevra.png
./share/man/man6/lumevra.6.gz
./share/metainfo/org.example.lumevra.metainfo.xml"

check_deb() {
  local deb=$1 dir=$2 depends packaged findings library
  dpkg-deb --field "$deb" Package Version Architecture Depends
  depends=$(dpkg-deb --field "$deb" Depends)
  for library in libsdl1.2 libglu1 libgl1 libx11-6 libxcb-randr0 libwayland-client0 libc6; do
    grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends" >&2; exit 1; }
  done
  deb_root=$dir/root
  rm -rf "$deb_root"
  dpkg-deb --extract "$deb" "$deb_root"
  packaged=$(cd "$deb_root" && find . -type f | sed 's|^\./usr/|./|' | sort)
  [ "$packaged" = "$deb_files" ] || { echo "$deb holds:"$'\n'"$packaged" >&2; exit 1; }

  echo "== lintian --pedantic --display-info $(basename "$deb")"
  # lintian leaves temporary files of its own behind: in a folder of the check's, not in /tmp.
  mkdir -p "$dir/lintian-tmp"
  findings=$(TMPDIR=$dir/lintian-tmp lintian --pedantic --display-info \
    --fail-on error,warning,info,pedantic "$deb" 2>"$dir/lintian.err") ||
    { echo "lintian failed: $findings $(cat "$dir/lintian.err")" >&2; exit 1; }
  [ -z "$findings" ] || { echo "$findings" >&2; exit 1; }

  echo "== hardening-check, a stripped binary with its build-id"
  # Debian 12's dpkg-buildflags has no control-flow protection to give on amd64, arm64 or armhf.
  hardening-check --nocfprotection "$deb_root/usr/bin/lumevra"
  file "$deb_root/usr/bin/lumevra" | grep -q 'BuildID\[sha1\]=.*, stripped$' ||
    { echo "not stripped or without a build-id: $(file "$deb_root/usr/bin/lumevra")" >&2; exit 1; }
}
