# Sourced by the GUI steps of scripts/real-host.sh (gui.sh, first-hour.sh,
# host-values.sh, learn.sh): Ardour started by the step (its process id in
# "ardour") is ended when the step ends, and the window helpers. RH_WORK is the
# work folder, RH_SESSION_FILE the session; "shots" (set by the step) the folder of
# its pictures. Coordinates are those of Ardour 7.3's window on a 1280 x 1024
# screen, for the editor at 960 x 600.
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
failures=0
fault() {
  say "FAULT: $*"
  failures=$((failures + 1))
}
# The editor's own view in the plug-in window.
view=
editor_view() {
  view=$(xwininfo -tree -id "$window" 2>/dev/null | awk '$0 ~ " 960x600\\+" {print $1; exit}')
  [ -n "$view" ] && mapped "$view"
}
# A capture of the editor's view as $shots/NAME.png, as the screen shows it.
shot() {
  local x y
  read -r x y < <(xwininfo -id "$view" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}')
  tool screen "$shots/$1.png" "$x" "$y" 960 600
}
# Ardour's transport buttons, an empty part of the mixer clicked first so that
# Ardour's window takes the click.
toolbar() {
  xdotool mousemove 760 200 click 1 sleep 0.2
  case "$1" in start) xdotool mousemove 60 43 click 1 ;; record) xdotool mousemove 209 43 click 1 ;;
  play) xdotool mousemove 157 43 click 1 ;; stop) xdotool mousemove 181 43 click 1 ;; esac
  sleep 0.3
}
# Ardour's GUI on the session (its main window in "main"), the instrument's editor
# window raised; the first time ($1 = first) the mixer is shown on the left and the
# editor's window moved to the bottom right (a saved session keeps its mixer).
main=
open_session() {
  /usr/bin/ardour -a -n "$RH_SESSION_FILE" >>"$work/gui.log" 2>&1 &
  ardour=$!
  wait_for 120 find_window || fail "Ardour showed no editor window for the instrument"
  wait_for 30 editor_view || fail "the editor window holds no 960 x 600 view"
  sleep 2
  main=$(xdotool search --name " - Ardour$" 2>/dev/null | head -n 1)
  [ -n "$main" ] || fail "no main window"
  if [ "$1" = first ]; then
    xdotool windowfocus "$main"
    sleep 0.5
    xdotool mousemove --window "$main" 40 60 key alt+m
    sleep 2
    xdotool windowmove "$window" 320 390 windowraise "$window"
    sleep 1
  fi
  xdotool windowraise "$window"
  sleep 1
}
# Ctrl+S in Ardour's main window, then what the saved session holds of the
# instrument's control $1.
save() {
  xdotool windowfocus "$main"
  sleep 0.5
  xdotool mousemove --window "$main" 600 60 key ctrl+s
  sleep 3
  alive
  tool value "$RH_SESSION_FILE" "$1"
}
# Quit as a user does (Ctrl+Q, nothing unsaved): a session whose Ardour was ended
# otherwise reopens behind a crash-recovery question.
quit() {
  xdotool windowfocus "$main"
  sleep 0.5
  xdotool mousemove --window "$main" 600 60 key ctrl+q
  for _ in $(seq 1 80); do kill -0 "$ardour" 2>/dev/null || break; sleep 0.25; done
  finish
  rm -f "${RH_SESSION_FILE%.ardour}.pending"
}
