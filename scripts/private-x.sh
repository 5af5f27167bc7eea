# private-x.sh: sourced by the scripts that need a display of their own.
# start_private_x DIR [PREFIX...] starts Xvfb on a free display with one 640 x 480 x 24 screen
# (run under PREFIX, such as taskset, if given), sets xvfb to its pid and exports DISPLAY.
start_private_x() {
  local dir=$1
  shift
  # Without -noreset the server resets each time its last client leaves, and refuses the clients
  # that arrive meanwhile.
  "$@" Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset \
    3>"$dir/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { echo "Xvfb did not start (Debian: xvfb)" >&2; exit 1; }
  export DISPLAY=":$(cat "$dir/display")"
}
