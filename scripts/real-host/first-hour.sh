#!/usr/bin/env bash
# Run by scripts/real-host.sh --first-hour on a private virtual display (through
# scripts/with-display.sh): Ardour's GUI opens the session RH_SESSION_FILE, whose
# instrument (after the test phrase on its track) has its editor marked open, and
# a new user's first steps are played through the editor with the mouse and the
# keyboard, as xdotool sends them; the very first is a preset loaded from the
# browser, before anything else touches the instrument. Sound is judged by the
# track's meter in Ardour's mixer: the pixels of its meter and peak readout that
# change between a capture with the transport stopped (the held peak reset by a
# click on the readout) and one while it plays (or while a key of the editor's
# keyboard is held). Each step leaves a picture in RH_WORK/shots. Coordinates are
# those of the editor's page layout at 960 x 600.
set -euo pipefail
source "$(dirname "$0")/gui-helpers.sh"
shots="$work/shots"
mkdir -p "$shots"
presets="${RH_PRESETS:-14}" # the rows of the factory presets
# A capture of a window as SHOTS/NAME.png (and .xwd).
shot() {
  xwd -silent -id "$1" >"$shots/$2.xwd"
  tool png "$shots/$2.xwd" "$shots/$2.png"
}
screen() { tool screen "$shots/$1.png"; }
# A click (or other xdotool mouse command) at x y of the editor's view.
at() {
  local x="$1" y="$2"
  shift 2
  xdotool mousemove --window "$view" "$x" "$y" sleep 0.1 "$@"
}
# Ardour's transport buttons in its toolbar (screen coordinates at 1280 x 1024):
# the keys would go to the editor's window, which takes the focus.
toolbar() {
  xdotool mousemove 760 200 click 1 sleep 0.2 # an empty part of the mixer first
  case "$1" in start) xdotool mousemove 60 43 click 1 ;; play) xdotool mousemove 157 43 click 1 ;;
  stop) xdotool mousemove 181 43 click 1 ;; esac
}
# The mixer strip's peak readout holds the highest level since it was last clicked.
reset_peak() {
  xdotool mousemove 357 387 click 1
  sleep 0.3
}
# Lit meter pixels while the phrase plays from the start (its A4 at 0.5 s).
rolling_meter() {
  toolbar start
  reset_peak
  sleep 0.3
  tool screen "$work/stopped.png"
  toolbar play
  sleep 1.3
  tool screen "$work/rolling.png"
  toolbar stop
  sleep 0.3
  tool meter "$work/stopped.png" "$work/rolling.png"
}

/usr/bin/ardour -a -n "$RH_SESSION_FILE" >"$work/gui.log" 2>&1 &
ardour=$!
wait_for 120 find_window || fail "Ardour showed no editor window for the instrument"
wait_for 30 editor_view || fail "the editor window holds no 960 x 600 view"
# The first thing a user does: a preset of the browser loaded (row 1, not the one
# the instrument starts with). Ardour must go on drawing and the preset must sound.
sleep 2
at 626 12 click 1
sleep 1
at 360 135 click 1
sleep 2
shot "$view" 00-first-load
alive
main=$(xdotool search --name " - Ardour$" 2>/dev/null | head -n 1)
[ -n "$main" ] || fail "no main window"
# The mixer on the left, the editor's window beside it at the bottom right (the
# editor took the keyboard with the first load: the main window gets it back, and
# the key is tried again until the mixer shows the instrument's entry).
for _ in 1 2 3; do
  xdotool windowfocus "$main"
  sleep 0.5
  xdotool mousemove --window "$main" 40 60 key alt+m
  sleep 2
  xwd -silent -id "$main" >"$work/mixer.xwd"
  tool find-entry "$work/mixer.xwd" >/dev/null 2>&1 && break
done
read -r _ _ ww wh < <(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print 0, 0, w, h}')
xdotool windowmove "$window" $((1280 - ww)) $((1024 - wh)) windowraise "$window"
sleep 2
screen 00-start
lit=$(rolling_meter)
cp "$work/rolling.png" "$shots/00-first-load-rolling.png"
say "first preset load: $lit meter pixels lit while the phrase plays"
[ "$lit" -ge 20 ] || fault "no sound after a preset load done first (is Ardour's window still drawn? see 00-first-load-rolling.png)"

# Each factory preset: a click on its row in the browser, then the phrase.
at 626 12 click 1
sleep 1
shot "$view" 01-browser
for row in $(seq 0 $((presets - 1))); do
  at 360 $((113 + 22 * row)) click 1
  sleep 1.5
  shot "$view" "02-preset-$row"
  lit=$(rolling_meter)
  cp "$work/rolling.png" "$shots/02-preset-$row-rolling.png"
  say "preset row $row: $lit meter pixels lit while the phrase plays"
  [ "$lit" -ge 20 ] || fault "no sound after loading the preset in row $row"
  alive
done

# The browser's search field.
at 90 421 click 1
sleep 0.3
xdotool type --delay 80 "Grand"
sleep 1
shot "$view" 03-search
at 202 421 click 1 # Clear
sleep 0.5

# The keyboard of the main page: a key held down, then the master bus meter (the
# track's meter follows its input while the transport is stopped).
at 250 26 click 1
sleep 1
shot "$view" 04-main
tool screen "$work/stopped.png"
at 420 560 mousedown 1
sleep 0.8
tool screen "$shots/04-key-held.png"
xdotool mouseup 1
lit=$(tool meter "$work/stopped.png" "$shots/04-key-held.png" master)
say "keyboard: $lit meter pixels lit while a key is held"
[ "$lit" -ge 20 ] || fault "no sound from the editor's keyboard"

# The instrument menus: each opened, captured on the whole screen, closed.
for item in "piano 100" "mic 130" "grand 160" "upright 190"; do
  set -- $item
  at 210 "$2" click 1
  sleep 1
  screen "05-menu-$1"
  xdotool key Escape
  sleep 0.5
done

# Hardness: reset by a double click (its default), wheeled away, reset again; its
# value box must read the default again.
hardness() { at 478 120 "$@"; sleep 0.6; }
hardness click --repeat 2 --delay 80 1
shot "$view" 06-default
hardness click --repeat 3 --delay 120 4
shot "$view" 06-wheel
hardness click --repeat 2 --delay 80 1
shot "$view" 06-reset
moved=$(tool differ "$shots/06-default.png" "$shots/06-wheel.png" 440 143 516 161)
back=$(tool differ "$shots/06-default.png" "$shots/06-reset.png" 440 143 516 161)
say "knob: $moved value pixels changed by the wheel, $back left changed after the double click"
[ "$moved" -gt 0 ] || fault "the wheel did not turn the knob"
[ "$back" = 0 ] || fault "the double click did not return the knob to its default"
at 417 152 click --repeat 2 --delay 80 1
sleep 0.5
xdotool key ctrl+a type --delay 60 "60"
xdotool key Return
sleep 0.5
shot "$view" 06-typed

# The reverb page (the room menu).
at 402 26 click 1
sleep 1
shot "$view" 07-reverb
at 664 166 click 1
sleep 1
screen 07-menu-room
xdotool key Escape
sleep 0.5
alive
say "done with $failures fault(s); pictures in $shots"
[ "$failures" = 0 ]
