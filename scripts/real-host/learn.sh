#!/usr/bin/env bash
# Run by scripts/real-host.sh --learn on a private virtual display (through
# scripts/with-display.sh): Ardour's GUI opens the session RH_SESSION_FILE, whose
# instrument has its editor marked open and the test phrase and a MIDI controller
# sender (scripts/real-host/controller.lua set to CC 21 = 100 at 0.25 s) before it
# on its track. A new user
#   1. right-clicks the Hardness knob of the editor and chooses "MIDI Learn" in the
#      menu that opens: the assignment panel shows beside the knob;
#   2. rolls the transport, so that CC 21 = 100 reaches the instrument: the panel's
#      controller and the knob's value must change;
#   3. saves the session (Ctrl+S): Ardour must hold Hammer Hardness at 100/127 of its
#      range (1.5748 of 0-2 through VST3, 0.7874 normalised through VST2), not the
#      new instance's 1.0 (0.5); and quits.
# scripts/real-host.sh then reopens the saved session in the session tool and
# renders it. Each step leaves a picture in RH_WORK/shots (the menu on the whole
# screen), the figures go to RH_WORK/out/learn-gui.txt. RH_FORMAT is vst3 or vst2.
set -euo pipefail
source "$(dirname "$0")/gui-helpers.sh"
shots="$work/shots"
out="$work/out"
mkdir -p "$shots" "$out"
figures="$out/learn-gui.txt"
: >"$figures"
# The editor's Hardness knob, its value text, and the controller text of the
# assignment panel that opens beside it (left of the knob and below it).
knob="478 120"
value_box="440 143 516 161"
assigned_box="239 215 353 235"
# The top-level windows shown on the screen (the editor's menu is one of its own).
shown_windows() {
  xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}' | while read -r w; do
    if mapped "$w"; then echo "$w"; fi
  done
}

: >"$work/gui.log"
open_session first
shot 20-fresh

# 1. The right click; on a loaded machine the first may come before the editor
# takes the pointer.
before=$(shown_windows | sort)
menu=
new_menu() {
  menu=$(comm -13 <(echo "$before") <(shown_windows | sort) | head -n 1)
  [ -n "$menu" ]
}
for _ in 1 2 3; do
  xdotool mousemove --window "$view" $knob sleep 0.3 click 3
  wait_for 5 new_menu && break
done
[ -n "$menu" ] || fail "the right click on Hardness opened no menu"
sleep 0.5
tool screen "$shots/21-menu.png"
read -r mx my mw mh < <(xwininfo -id "$menu" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
  /Width:/ {w = $2} /Height:/ {h = $2} END {print x, y, w, h}')
say "the knob's menu: ${mw} x ${mh} at $mx, $my"
echo "menu $mw x $mh at $mx $my" >>"$figures"
# Its first row, "MIDI Learn" (of three: MIDI Learn, Forget, Enter value); the
# menu closes once it is chosen.
menu_closed() { ! mapped "$menu"; }
for _ in 1 2 3; do
  xdotool mousemove $((mx + 30)) $((my + mh / 6)) sleep 0.4 click 1
  wait_for 3 menu_closed && break
done
menu_closed || fail "the menu stayed open after a click on its first row"
sleep 1
shot 22-learning

# 2. The transport rolls the sender's CC 21 = 100 to the instrument.
toolbar start
toolbar play
sleep 2
toolbar stop
sleep 1
xdotool windowraise "$window"
sleep 1
shot 23-learned
panel=$(tool differ "$shots/22-learning.png" "$shots/23-learned.png" $assigned_box)
knob_value=$(tool differ "$shots/22-learning.png" "$shots/23-learned.png" $value_box)
say "after the roll: $panel pixels of the panel's controller and $knob_value of Hardness's value changed"
echo "changed panel $panel value $knob_value" >>"$figures"
[ "$panel" -gt 0 ] || fault "the assignment panel still shows the controller it had (see 23-learned.png)"
[ "$knob_value" -gt 0 ] || fault "Hardness did not move (see 23-learned.png)"

# 3. Saved: what Ardour holds of Hardness.
held=$(save "Hammer Hardness")
expected=1.5748
[ "${RH_FORMAT:-vst3}" = vst2 ] && expected=0.7874
say "Ardour saved Hammer Hardness as $held (CC 21 = 100 is $expected)"
echo "saved hardness $held" >>"$figures"
awk -v v="$held" -v e="$expected" 'BEGIN {exit !((v - e) ^ 2 < 1e-6)}' || fault "Ardour holds Hardness at $held after the learn"
quit
say "done with $failures fault(s); pictures in $shots"
[ "$failures" = 0 ]
