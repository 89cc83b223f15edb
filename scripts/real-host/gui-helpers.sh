# Sourced by the GUI steps of scripts/real-host.sh (gui.sh, first-hour.sh): Ardour
# started by the step (its process id in "ardour") is ended when the step ends, and
# the window helpers. RH_WORK is the work folder.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tool() { /usr/bin/python3 "$here/editor_window.py" "$@"; }
work="$RH_WORK"
say() { echo "real-host: $*"; }
ardour=
finish() {
  if [ -n "$ardour" ] && kill -0 "$ardour" 2>/dev/null; then
    kill "$ardour" 2>/dev/null || true
    for _ in $(seq 1 40); do kill -0 "$ardour" 2>/dev/null || break; sleep 0.25; done
    kill -9 "$ardour" 2>/dev/null || true
  fi
}
trap finish EXIT
fail() {
  say "FAILED: $*"
  exit 1
}
alive() { kill -0 "$ardour" 2>/dev/null || fail "Ardour stopped (see $work/gui.log)"; }
# Polls a condition (a command) every 0.25 s for up to $1 seconds.
wait_for() {
  local seconds="$1"
  shift
  for _ in $(seq 1 $((seconds * 4))); do
    "$@" && return 0
    alive
    sleep 0.25
  done
  return 1
}
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsUnMapped"; }
# The plug-in window: Ardour titles it "<track>: <plug-in> (by <maker>) [VST3]".
window=
find_window() {
  for window in $(xdotool search --name ": Ostinel " 2>/dev/null); do
    mapped "$window" && return 0
  done
  return 1
}
