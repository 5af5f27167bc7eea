# debian-release.sh: sourced by the scripts whose steps differ between Debian releases.
# read_debian_release [OS_RELEASE] reads os-release (/etc/os-release unless given) and sets:
#   release      what it names, such as "debian 13 trixie" (ID, VERSION_ID, VERSION_CODENAME);
#   classic_sdl  "packaged" where Debian ships the classic SDL 1.2 (Debian 12), "source" where it
#                is built from Debian 12's source package (Debian 13), empty on any other release;
#   sdl2_based   the package of the SDL2-based SDL 1.2 (libsdl1.2-compat on 12, where it sits
#                beside the classic one; libsdl1.2debian on 13, where it is the default);
#   kwin_overview the QML modules KWin's overview effect loads as KWin starts that kwin-common
#                does not bring: none on 12; on 13 (KWin 6) those of KDE's settings modules and
#                of the search, which come with Plasma's desktop;
#   labwc        the wlroots compositor of Raspberry Pi OS's desktop where the release packages
#                it: none on 12, labwc on 13.
read_debian_release() {
  local file=${1:-/etc/os-release}
  release=$( (. "$file" 2>/dev/null && echo "${ID:-unknown} ${VERSION_ID:-} ${VERSION_CODENAME:-}") ||
    echo "unknown (no $file)")
  case "$release" in
    "debian 12 bookworm") classic_sdl=packaged sdl2_based=libsdl1.2-compat
      kwin_overview=() labwc=() ;;
    "debian 13 trixie") classic_sdl=source sdl2_based=libsdl1.2debian
      kwin_overview=(qml6-module-org-kde-kcmutils milou) labwc=(labwc) ;;
    *) classic_sdl="" sdl2_based=libsdl1.2-compat kwin_overview=() labwc=() ;;
  esac
}
