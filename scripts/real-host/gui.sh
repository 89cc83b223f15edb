#!/usr/bin/env bash
# Run by scripts/real-host.sh --screenshot on a private virtual display (through
# scripts/with-display.sh): Ardour's GUI opens the session RH_SESSION_FILE, whose
# instrument editor is marked open, so the editor window comes up with the session.
# The editor's own window is captured (xwd) and compared with RH_REFERENCE, the
# main page's picture; then the editor window is closed and opened again ten times
# (closed as a window manager would, opened by a double click on the instrument's
# entry in the mixer) and Ardour must still run. Files go to RH_WORK.
set -euo pipefail
source "$(dirname "$0")/gui-helpers.sh"
# The editor's own window: the window of the page picture's size inside the
# plug-in window Ardour made for it.
editor_view() {
  view=$(xwininfo -tree -id "$window" 2>/dev/null | awk -v size="${width}x$height" '$0 ~ " " size "\\+" {print $1; exit}')
  [ -n "$view" ] && mapped "$view"
}
read -r width height < <(/usr/bin/python3 -c "from PIL import Image; print(*Image.open('$RH_REFERENCE').size)")

/usr/bin/ardour -a -n "$RH_SESSION_FILE" >"$work/gui.log" 2>&1 &
ardour=$!
wait_for 120 find_window || fail "Ardour showed no editor window for the instrument"
say "editor window: $(xdotool getwindowname "$window")"
wait_for 30 editor_view || fail "the editor window holds no view of ${width} x ${height}"
xdotool windowraise "$window"
sleep 2 # the first frames
xwd -silent -id "$view" >"$work/editor.xwd"
tool compare "$work/editor.xwd" "$RH_REFERENCE" "$work/editor.png" ||
  fail "the editor does not show the main page (capture in $work/editor.png)"

# The mixer, where the instrument's entry opens its editor again.
xdotool mousemove 20 700 key alt+m
sleep 2
# The main window, at the screen's origin (a capture of the root window trips over
# the colour map of the editor's window).
main=$(xdotool search --name " - Ardour$" 2>/dev/null | head -n 1)
[ -n "$main" ] || fail "no main window"
xwd -silent -id "$main" >"$work/mixer.xwd"
read -r ex ey < <(tool find-entry "$work/mixer.xwd") || fail "no instrument entry in the mixer"
for round in $(seq 1 10); do
  tool close "$window"
  wait_for 10 unmapped "$window" || fail "the editor window did not close (round $round)"
  sleep 0.5
  # A double click on a loaded host may reach it as two single clicks: a few tries.
  opened=0
  for _ in 1 2 3; do
    xdotool mousemove "$ex" "$ey" click --repeat 2 --delay 80 1
    if wait_for 5 mapped "$window"; then opened=1; break; fi
    say "round $round: the double click opened nothing, once more"
  done
  [ "$opened" = 1 ] || fail "the editor window did not open again (round $round)"
  wait_for 20 editor_view || fail "the editor's view did not come back (round $round)"
  alive
done
sleep 1
alive
say "the editor closed and opened ten times; Ardour still runs"
