#!/bin/bash
# guest.sh: the booted test machine's side of the console tests (tests/support/booted_machine.h),
# installed by scripts/make-machine.sh as /usr/local/sbin/lumevra-guest.
#   lumevra-guest serve   at boot (lumevra-guest.service): once udev has settled and the shell on
#       tty1 is up, says "ready" on the second serial line, then runs each command the host sends
#       there, a line "ID BASE64-COMMAND", as root, and answers "done ID STATUS BASE64-OUTPUT".
#       The line is ttyS1 unless the kernel command line names another (lumevra.commands=hvc0:
#       qemu's ARM `virt` machine has one serial port, and the commands go over a virtio console).
#   lumevra-guest login   tty1's getty: logs in the user that the kernel command line names
#       (lumevra.login=NAME, root if none) without a password.
set -euo pipefail

serve() {
  local line id command status
  line=/dev/$(sed -n 's/.*\blumevra\.commands=\([^ ]*\).*/\1/p' /proc/cmdline)
  [ "$line" != /dev/ ] || line=/dev/ttyS1
  # DRM and evdev are modules: their devices come with udev's first pass; so does a virtio
  # console's. A machine whose udev does not settle still answers; the test sees what is missing.
  udevadm settle --timeout=120 || true
  for _ in $(seq 1200); do
    [ -c "$line" ] && break
    sleep 0.1
  done
  stty -F "$line" raw -echo
  exec 3<>"$line"
  for _ in $(seq 1200); do
    pgrep -t tty1 -x bash >/dev/null && break
    sleep 0.1
  done
  echo "ready $(uname -r) $(pgrep -t tty1 -x bash >/dev/null && echo shell || echo no-shell)" >&3
  while IFS=' ' read -r id command <&3; do
    if ! printf '%s' "$command" | base64 -d >/run/guest-command; then
      echo "done $id 255" >&3  # not a command this loop can read
      continue
    fi
    status=0
    bash /run/guest-command >/run/guest-output 2>&1 </dev/null 3>&- || status=$?
    echo "done $id $status $(base64 -w0 /run/guest-output)" >&3
  done
}

login() {
  local user
  user=$(sed -n 's/.*\blumevra\.login=\([^ ]*\).*/\1/p' /proc/cmdline)
  exec /sbin/agetty --autologin "${user:-root}" - "${TERM:-linux}"
}

case "${1:-}" in
  serve) serve ;;
  login) login ;;
  *) echo "usage: $0 serve|login" >&2; exit 2 ;;
esac
