#!/usr/bin/env bash
# Run by scripts/real-host.sh --host-values on a private virtual display (through
# scripts/with-display.sh): Ardour's GUI opens the session RH_SESSION_FILE, whose
# instrument has its editor marked open, the test phrase and a MIDI controller
# sender (CC 7 = 100 at 0.25 s) before it on its track, and a track "Rec" that
# records the instrument track's output. With the editor open, a new user
#   1. on the session as made (a session reopened, whose box reads "(none)" as
#      Ardour saved it), records the phrase (take 1), then chooses RH_PRESET in
#      Ardour's own preset menu above the editor (the first row of the menu, which
#      opens at the row of the preset the box names): the editor's preset name and
#      Tuning must have changed, and a few seconds later Ardour's preset box must
#      name RH_PRESET unmodified (as the session file it then saves holds it: no
#      value changed after the load, no "*" before the name); it records the phrase
#      (take 2): its A4 must sound at RH_PRESET_A Hz;
#   2. saves the session (Ctrl+S), so that Ardour writes the instrument's Volume as
#      it holds it (which must not be the new instance's), and quits;
#   3. reopens the session in Ardour's GUI, the sender taken out of the session
#      file, so that only the saved state sets Volume; records the phrase (take 3),
#      which must play the A4 as loud (within 0.5 dB) and at the pitch of take 2;
#      saves again: Ardour must hold the Volume it saved; quits;
#   4. opens the session as made again, the controller's part of the instrument's
#      saved state taken out: Ardour then hands the controller the component's
#      state alone, which is what the controller of a new instance gets from Ardour
#      (its component's own state handed back), and the session names no preset.
#      Ardour's preset box must name the program the new instance plays,
#      RH_INITIAL, unmodified (as the session Ardour saves then holds it); the
#      phrase recorded (take 4), the CC moved Volume: the box must read the program
#      modified ("*");
#   5. saves (Ardour must hold the CC's Volume), quits, and reopens the session with
#      the sender taken out: Ardour must hold the same Volume and name RH_INITIAL
#      modified, as it saved them, and the next take must play the A4 as loud
#      (within 0.5 dB) and at the pitch of take 4.
# Through the VST2 entry (RH_FORMAT vst2) the boxes of steps 4 and 5 are reported,
# not checked (the VST2 entry tells Ardour of no program). Each step leaves a
# picture of the editor in RH_WORK/shots and the figures in
# RH_WORK/out/host-values.txt. Coordinates are those of Ardour 7.3's window for the
# editor at 960 x 600 and of its mixer.
set -euo pipefail
source "$(dirname "$0")/gui-helpers.sh"
shots="$work/shots"
out="$work/out"
mkdir -p "$shots" "$out"
figures="$out/host-values.txt"
: >"$figures"
takes="$(dirname "$RH_SESSION_FILE")/interchange"
# Records the phrase from the start into a new take of "Rec"; prints its left channel.
record() {
  local before
  before=$(find "$takes" -name '*%L.wav' 2>/dev/null | sort)
  toolbar start
  toolbar record
  toolbar play
  sleep 4.5
  toolbar stop
  sleep 2
  comm -13 <(echo "$before") <(find "$takes" -name '*%L.wav' | sort) | tail -n 1
}

# Ardour's GUI on the session (open_session); the first time the recording track
# is armed by its strip's record button (a new session has no track armed; a saved
# one keeps the arming and its mixer).
open_and_arm() {
  open_session "$1"
  if [ "$1" = first ]; then
    xdotool mousemove 414 331 click 1
    sleep 0.5
    xdotool windowraise "$window"
    sleep 1
  fi
}
# Ctrl+S in Ardour's main window, nothing read back.
save_session() { save Volume >/dev/null; }
# What the session Ardour saved last names as the instrument's preset ("label|modified").
saved_box() { tool last-preset "$RH_SESSION_FILE" Ostinel; }
# Checks the saved preset box against "$1|$2" ($3 says when); with $4 = report, only
# reports it.
check_box() {
  local label modified
  IFS='|' read -r label modified < <(saved_box)
  say "Ardour's preset box $3: \"$label\", modified since: $modified"
  echo "preset box $3: $label|$modified" >>"$figures"
  [ "${4:-}" = report ] && return 0
  [ "$label" = "$1" ] && [ "$modified" = "$2" ] ||
    fault "Ardour's preset box reads \"$label\" (modified: $modified) $3, not \"$1\" ($2)"
}
# The VST2 entry tells Ardour of no program it plays of its own accord.
new_box=check
[ "$RH_FORMAT" = vst2 ] && new_box=report
# Rolls the phrase once (a restored model is built by the processor's worker at no
# set time), then raises the editor for a picture.
preroll() {
  toolbar start
  toolbar play
  sleep 4.5
  toolbar stop
  xdotool windowraise "$window"
  sleep 1
}

# The saved session opened again in the GUI, the sender taken out of it: only the
# saved state sets Volume.
reopen_without_sender() {
  tool drop-processor "$RH_SESSION_FILE" "Norvak Test Controller"
  open_and_arm again
}
# A take of the reopened session ($1 names it, $2 its picture, $3 the key of its
# figures) must play the A4 as loud (within 0.5 dB) and at the pitch of the take
# before saving ($4 dB, $5 Hz), and Ardour must hold the Volume it saved ($6).
compare_reopened() {
  local take peak rms a4 again
  preroll
  shot "$2"
  take=$(record)
  [ -n "$take" ] || fail "Ardour recorded no take after reopening $1"
  read -r _ peak _ rms _ a4 < <(tool tone "$take")
  say "take ($1 reopened, no controller message): peak $peak, A4 $rms dB at $a4 Hz"
  echo "$3 peak $peak rms $rms a4 $a4" >>"$figures"
  awk -v a="$4" -v b="$rms" 'BEGIN {exit !((a - b) ^ 2 < 0.25)}' ||
    fault "$1 reopened plays the A4 at $rms dB, before saving at $4 dB"
  awk -v a="$5" -v b="$a4" 'BEGIN {exit !((a - b) ^ 2 < 1)}' || fault "$1 reopened plays the A4 at $a4 Hz, before at $5 Hz"
  again=$(save Volume)
  say "after reopening $1 Ardour holds the instrument's Volume as $again"
  echo "$3 volume $again" >>"$figures"
  awk -v a="$6" -v b="$again" 'BEGIN {exit !((a - b) ^ 2 < 0.01)}' ||
    fault "Ardour holds Volume $again after reopening $1, $6 before"
}

: >"$work/gui.log"
# The session as made (and the GUI state Ardour keeps beside it), for steps 4 and 5.
made="$work/made"
mkdir -p "$made"
session_files=("$RH_SESSION_FILE" "${RH_SESSION_FILE%.ardour}.history" "$(dirname "$RH_SESSION_FILE")/instant.xml")
for f in "${session_files[@]}"; do [ -f "$f" ] && cp "$f" "$made/"; done

# The session as made (its whole state, the sender in place): Ardour's menu chooses
# a preset, a CC edits it; saved and reopened.
open_and_arm first
shot 10-fresh
first=$(record)
[ -n "$first" ] || fail "Ardour recorded no take"
read -r _ peak1 _ rms1 _ a41 < <(tool tone "$first")
say "take 1 (the session as made): peak $peak1, A4 $rms1 dB at $a41 Hz"
echo "fresh peak $peak1 rms $rms1 a4 $a41" >>"$figures"
# Ardour's preset menu: its button in the bar above the editor, then the first row.
xdotool mousemove --window "$window" 709 16 click 1
sleep 1
tool screen "$shots/11-preset-menu.png"
xdotool mousemove --window "$window" 730 50 sleep 0.3 mousemove --window "$window" 740 39 sleep 0.3 click 1
# The pointer out of the editor, whose tooltip would cover its preset name.
xdotool mousemove 760 200
sleep 3
xdotool windowraise "$window"
sleep 0.5
shot 12-preset-chosen
name=$(tool differ "$shots/10-fresh.png" "$shots/12-preset-chosen.png" 35 28 260 46)
tuning=$(tool differ "$shots/10-fresh.png" "$shots/12-preset-chosen.png" 325 233 385 251)
say "the editor after Ardour's menu chose \"$RH_PRESET\": $name pixels of the preset name, $tuning of Tuning changed"
[ "$name" -gt 0 ] && [ "$tuning" -gt 0 ] || fault "the editor does not show the preset Ardour's menu chose"
# Ardour's preset box in the bar above the editor, once the controller's ticks had
# their time, and what Ardour saves of it.
sleep 2
tool screen "$shots/12-screen.png"
read -r wx wy < <(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
tool crop "$shots/12-screen.png" $((wx + 540)) "$wy" $((wx + 760)) $((wy + 32)) "$shots/12-preset-box.png"
save_session
check_box "$RH_PRESET" 0 "after its menu chose \"$RH_PRESET\""

second=$(record)
[ -n "$second" ] || fail "Ardour recorded no second take"
read -r _ peak2 _ rms2 _ a42 < <(tool tone "$second")
say "take 2 (\"$RH_PRESET\" from Ardour's menu, CC 7 = 100): peak $peak2, A4 $rms2 dB at $a42 Hz"
echo "preset peak $peak2 rms $rms2 a4 $a42" >>"$figures"
cp "$second" "$out/live.wav"
xdotool windowraise "$window"
sleep 0.5
shot 13-after-cc
awk -v f="$a42" -v a="$RH_PRESET_A" 'BEGIN {exit !((f - a) ^ 2 < (0.01 * a) ^ 2)}' ||
  fault "with \"$RH_PRESET\" chosen in Ardour's menu the A4 sounds at $a42 Hz, not $RH_PRESET_A"

held=$(save Volume)
say "Ardour saved the instrument's Volume as $held (the new instance's is -20)"
echo "saved volume $held" >>"$figures"
awk -v v="$held" 'BEGIN {exit !((v + 20) ^ 2 > 0.01)}' || fault "Ardour holds the new instance's Volume after CC 7 = 100"
quit

# The session reopened in the GUI without the sender: what the saved state plays.
reopen_without_sender
compare_reopened "the session" 14-reopened reopened "$rms2" "$a42" "$held"
quit

# The session as made again, the controller's part of the instrument's state taken
# out; the takes so far set aside, so that Ardour names the new ones afresh.
mkdir -p "$work/takes-before"
find "$takes" -name '*.wav' -exec mv -t "$work/takes-before" {} +
for f in "${session_files[@]}"; do
  rm -f "$f"
  [ -f "$made/$(basename "$f")" ] && cp "$made/$(basename "$f")" "$f"
done
[ "$RH_FORMAT" = vst2 ] || tool drop-controller-state "$RH_SESSION_FILE" Ostinel

# A new instance, its program named by Ardour's box; a CC edits it; saved and reopened.
open_and_arm first
shot 15-new-instance
sleep 2
save_session
check_box "$RH_INITIAL" 0 "of the new instance" "$new_box"
fourth=$(record)
[ -n "$fourth" ] || fail "Ardour recorded no take of the new instance"
read -r _ peak4 _ rms4 _ a44 < <(tool tone "$fourth")
say "take 4 (new instance, CC 7 = 100): peak $peak4, A4 $rms4 dB at $a44 Hz"
echo "new peak $peak4 rms $rms4 a4 $a44" >>"$figures"
held4=$(save Volume)
say "Ardour saved the new instance's Volume after CC 7 = 100 as $held4"
echo "new saved volume $held4" >>"$figures"
check_box "$RH_INITIAL" 1 "after CC 7 = 100" "$new_box"
quit
reopen_without_sender
save_session
check_box "$RH_INITIAL" 1 "reopened" "$new_box"
compare_reopened "the new instance's session" 16-new-instance-reopened "new reopened" "$rms4" "$a44" "$held4"
quit

say "done with $failures fault(s); pictures in $shots"
[ "$failures" = 0 ]
