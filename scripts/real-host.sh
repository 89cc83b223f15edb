#!/usr/bin/env bash
# Plays the plug-in in a real Linux host: Ardour 7 from Debian, run headless through
# its Lua session tool on the dummy audio backend (no audio device, nothing shown).
#   1. Ardour's own VST3 scanner loads the bundle, installed into a scratch plug-in
#      folder, and must list the instrument.
#   2. A new session gets a MIDI track playing the instrument after a small
#      sequencer (scripts/real-host/phrase.lua: A4 at 0.5 s, a C major chord at
#      2 s); the instrument's first parameter is set to 1, and Tuning to 430 Hz and
#      Unison to 2 where it has them (values a model brings, which a reopened
#      session once lost to the preset a new instance starts on); 4 s are rendered
#      to a 32-bit float WAV and the session is saved.
#   3. The saved session is opened again, so the instrument restores its state; the
#      values must read back, and a second render must equal the first.
#   4. (VST3, --expect piano) A new session as in step 2: the factory presets Ardour
#      lists for the instrument (its program list, the names of its preset menu)
#      are written to the work folder's out/presets.txt and must be the product's
#      presets by name; "Baroque Grand 415" is chosen from them as the preset menu
#      does and 4 s are rendered: its A4 must sound at 415 Hz, not 440.
# The renders are checked with sox: stereo at 48 kHz, silence before the first
# note, sound from it on, no clipping; with --expect piano the loudest partial of
# the A4 is one of the first six partials of 440 Hz; with --expect impulse (a bundle around the test fixture
# processor, an impulse at the start of the engine block holding each note on) the
# first sound is the impulse of the 0.5 s note, at most two engine blocks late.
#
# With --screenshot, steps 2 and 3 give way to Ardour's GUI on a private virtual
# display (scripts/with-display.sh, no window manager): a saved session with the
# instrument on a track and its editor marked open is loaded on Ardour's dummy
# audio backend, so the editor window comes up with it (scripts/real-host/gui.sh).
# The editor's own window is captured (xwd) and must have the size of the main
# page's picture by tools/gui-shots (docs/screenshots/main@1x.png, or
# $REAL_HOST_REFERENCE) and match it region by region (mean colours of a 12 x 8
# grid; live values and meters may differ); the editor is then closed and opened
# again ten times and Ardour must still run. The capture is left in the work
# folder as editor.png. Manual: it takes about a minute, and a new Ardour may lay
# its mixer out otherwise.
#
# With --host-values, the same GUI set-up with a MIDI controller sender before the
# phrase (scripts/real-host/controller.lua: CC 7 = 100, the channel volume, at
# 0.25 s) and a second track recording the instrument track's output
# (scripts/real-host/host-values.sh): with the editor open, Ardour's preset box
# must name the program a new instance plays, then (after the controller message)
# that program modified; saved and reopened with the sender off, the box must read
# what Ardour saved, Ardour must hold the message's Volume and a take must play as
# loud as before; then "Baroque Grand 415" chosen from Ardour's own preset menu,
# which the editor must show, Ardour's preset box must name unmodified (no "*", as
# Ardour then saves it) and the next take must play at 415 Hz; the session saved
# (Ardour must hold the Volume the controller message set) and reopened in the GUI
# with the sender off: a take must play as loud as before and Ardour must hold the
# same Volume. Figures go to the work folder's out/host-values.txt, pictures to
# "shots"; manual, like --screenshot.
#
# With --first-hour, the same GUI set-up (the test phrase before the instrument on
# its track) walks through what a new user does first (scripts/real-host/first-hour.sh):
# a preset loaded from the browser before anything else, then each factory preset
# clicked in the editor's browser and the transport rolled, and the track's meter in
# Ardour's mixer (its held peak reset first) must show sound; keys of the editor's
# keyboard are clicked; a search is typed into the browser; the instrument menus are
# opened; a knob is reset by a double click, wheeled away and reset again (its value
# must come back) and a value typed; Ardour's automation list for the instrument is
# opened. Screenshots of each step go to the work
# folder's "shots"; manual, like --screenshot.
#
# With --ride, steps 2-4 give way to a fader ride with no editor ever made: a new
# session as in step 2 with a MIDI controller sender before the phrase
# (scripts/real-host/ride.lua: CC 7, the channel volume, up from 0 to 100 in 1,000
# messages, one every 64 samples from 0.25 s to 1.58 s: 16 in each of the session
# tool's 1,024-sample blocks, before the chord) and the Piano track's fader at
# -20 dB (sox would clip the chord at the ride's Volume) is rendered, then saved;
# the sender is taken out of the saved file, and the session opened again and
# rendered again. Ardour must read the instrument's Volume at CC 100's value
# (100/127 normalised, within half a step) after the ride, after reopening and
# after the second render, and the second render must play the chord (2-3 s, RMS
# of both channels) within 0.1 dB of the first. The renders are left in the work folder's out as ride.wav and
# reopened.wav, the values Ardour read in out/ride.txt.
#
# With --learn, the same GUI set-up with a MIDI controller sender before the
# phrase (scripts/real-host/controller.lua set to CC 21 = 100 at 0.25 s) walks
# through a MIDI learn (scripts/real-host/learn.sh): with the editor open, a right
# click on the Hardness knob, "MIDI Learn" chosen in its menu, the transport
# rolled: the assignment panel must show another controller and Hardness must move;
# the session saved (Ardour must hold Hammer Hardness at 100/127 of its range) and
# Ardour quit. The saved session is then opened in the session tool and rendered
# (out/learned.wav) with the sender as saved, and again (out/moved.wav) with the
# sender set to CC 21 = 40, saved and opened once more: Ardour must read Hardness
# at 100/127 after reopening and after the first render, at 40/127 in the session
# saved after the second, and the two renders must differ (what Ardour reads right
# after the second render is reported: with no tick in the session tool the
# controller has not told it yet). Figures in out/learn-gui.txt and out/learn.txt,
# pictures in "shots"; manual, like --screenshot.
#
# Usage: scripts/real-host.sh [--expect piano|impulse] [--vst2] [--screenshot | --first-hour | --host-values | --ride | --learn] [bundle]
#   bundle: an ambrel.vst3 folder, default $BUILD_DIR/ambrel.vst3.
#   --vst2: Ardour loads the module through its VST2 entry (Linux VST, scanned by
#   Ardour's VST2 scanner) instead of as a VST3 bundle. Ardour makes the effect on
#   its GUI thread and opens and idles the editor from a thread of its own; it hides
#   the editor's window rather than closing the editor, so the ten rounds show and
#   hide one editor.
# Work files go to $REAL_HOST_DIR (default $BUILD_DIR/real-host), emptied first;
# Ardour's configuration and caches live there too, not in the user's folders.
# Exits 77 when Ardour (or, with --screenshot, xwd and xdotool) is not installed
# (`scripts/setup.sh --real-host` installs them).
set -euo pipefail
source "$(dirname "$0")/env.sh"

EXPECT=piano
# The factory preset step 4 chooses, and the A it tunes the piano to.
PRESET="Baroque Grand 415"
PRESET_A=415
# The program a new instance plays.
INITIAL="Concert Grand"
FORMAT=vst3
SCREENSHOT=0
RIDE=0
GUI_STEP=gui
while [ $# -gt 0 ]; do
  case "$1" in
  --expect) EXPECT="$2"; shift 2 ;;
  --vst2) FORMAT=vst2; shift ;;
  --screenshot) SCREENSHOT=1; shift ;;
  --first-hour) SCREENSHOT=1; GUI_STEP=first-hour; shift ;;
  --host-values) SCREENSHOT=1; GUI_STEP=host-values; shift ;;
  --learn) SCREENSHOT=1; GUI_STEP=learn; shift ;;
  --ride) RIDE=1; shift ;;
  *) break ;;
  esac
done
BUNDLE="$(realpath -m "${1:-$BUILD_DIR/ambrel.vst3}")"
WORK="${REAL_HOST_DIR:-$BUILD_DIR/real-host}"
ARDOUR_LIB=/usr/lib/ardour7
LUA_TOOL=/usr/bin/ardour7-lua
SCANNER="$ARDOUR_LIB/ardour-vst3-scanner"
[ "$FORMAT" = vst2 ] && SCANNER="$ARDOUR_LIB/ardour-vst-scanner"

if [ ! -x "$LUA_TOOL" ] || [ ! -x "$SCANNER" ]; then
  echo "real-host: Ardour 7 is not installed (scripts/setup.sh --real-host)"
  exit 77
fi
if [ "$SCREENSHOT" = 1 ] && { ! command -v xwd >/dev/null || ! command -v xdotool >/dev/null; }; then
  echo "real-host: --screenshot needs xwd and xdotool (scripts/setup.sh --real-host)"
  exit 77
fi
case "$EXPECT" in piano | impulse) ;; *)
  echo "real-host: --expect takes piano or impulse"
  exit 2
  ;;
esac
if [ ! -f "$BUNDLE/Contents/x86_64-linux/ambrel.so" ]; then
  echo "real-host: no plug-in bundle at $BUNDLE"
  exit 1
fi

fail() {
  echo "real-host: FAILED: $*"
  exit 1
}

start=$(date +%s.%N)
rm -rf "$WORK"
mkdir -p "$WORK/vst3" "$WORK/out" "$WORK/config/ardour7/scripts" "$WORK/config/ardour7/export"
cp -a "$BUNDLE" "$WORK/vst3/ambrel.vst3"
# Ardour takes a scan's cache only when the cache is newer than the plug-in by its
# file times (whole seconds): a bundle made in the same second as the scan would be
# scanned again, and in the session tool not at all.
find "$WORK/vst3" -exec touch -h -d "@$(($(date +%s) - 2))" {} +
cp "$ROOT/scripts/real-host/phrase.lua" "$ROOT/scripts/real-host/controller.lua" "$ROOT/scripts/real-host/ride.lua" \
  "$WORK/config/ardour7/scripts/"
# An export preset of our own: Ardour's 32-bit float WAV format, no dither, so that
# two renders can be compared sample for sample.
cat >"$WORK/config/ardour7/export/norvak-float.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5e0f3f4a-6b7c-4d2e-9a1b-0c8d7e6f5a41" name="Norvak float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
</ExportPreset>
EOF
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data"
export VST3_PATH="$WORK/vst3"
SCANNED="$WORK/vst3/ambrel.vst3"
if [ "$FORMAT" = vst2 ]; then
  # The VST2 entry's own folder: a VST2 scanner tries every library in its path.
  export VST3_PATH="$WORK/none" LXVST_PATH="$WORK/vst3/ambrel.vst3/Contents/vst2"
  SCANNED="$LXVST_PATH/ambrel.so"
fi

echo "real-host: scanning $BUNDLE ($FORMAT)"
if ! LD_LIBRARY_PATH="$ARDOUR_LIB" "$SCANNER" -f -v "$SCANNED" >"$WORK/scan.log" 2>&1; then
  cat "$WORK/scan.log"
  fail "Ardour's scanner stopped (see above)"
fi
grep -q "Found Plugin: .*Ostinel" "$WORK/scan.log" || {
  cat "$WORK/scan.log"
  fail "Ardour's scanner did not find the instrument"
}

# Ardour 7.3's export now and then damages its own heap (one session step in five
# to ten, with its own LV2 synth as much as with ours); the tool then dies by a
# signal in a later save or while the session closes. A death after the step's
# "step done" line loses nothing and is let pass; a death before it runs the step
# once more from scratch. Any other failure, or a second death, fails.
run_session() {
  local mode="$1" log="$WORK/$1.log" status
  for attempt in 1 2; do
    case "$mode" in
    reload) rm -f "$WORK/out/second.wav" ;;
    preset) rm -rf "$WORK/preset-session" "$WORK/out/preset.wav" "$WORK/out/presets.txt" ;;
    ride) rm -rf "$WORK/session" "$WORK/out/ride.wav" "$WORK/out/ride.txt" ;;
    ride-reload)
      rm -f "$WORK/out/reopened.wav"
      sed -i '/^take /!d' "$WORK/out/ride.txt"
      ;;
    learn-reload) rm -f "$WORK/out/learned.wav" "$WORK/out/moved.wav" "$WORK/out/learn.txt" ;;
    learn-again) sed -i '/^again /d' "$WORK/out/learn.txt" ;;
    *) rm -rf "$WORK/session" "$WORK/out/first.wav" ;;
    esac
    session="$WORK/session"
    [ "$mode" = preset ] && session="$WORK/preset-session"
    status=0
    RH_MODE="$mode" RH_FORMAT="$FORMAT" RH_SESSION="$session" RH_OUT="$WORK/out" RH_PRESET="$PRESET" \
      "$LUA_TOOL" "$ROOT/scripts/real-host/session.lua" >"$log" 2>&1 || status=$?
    grep "^real-host:" "$log" || true
    [ "$status" = 0 ] && return 0
    if [ "$status" -le 128 ]; then
      cat "$log"
      fail "the '$mode' session run stopped (see above)"
    fi
    if grep -q "^real-host: step done" "$log"; then
      echo "real-host: Ardour died by signal $((status - 128)) after the '$mode' step was done (its own fault; results kept)"
      return 0
    fi
    echo "real-host: Ardour died by signal $((status - 128)) in the '$mode' step (attempt $attempt)"
    cp "$log" "$WORK/$mode.died.$attempt.log"
  done
  fail "Ardour died twice in the '$mode' step (logs in $WORK)"
}
# Largest absolute sample of a file or a part of it (sox trim arguments).
peak() {
  sox -V1 "$1" -n trim "${@:2}" stat 2>&1 | awk '/Maximum amplitude/ {mx = $3} /Minimum amplitude/ {mn = -$3}
    END {print (mx > mn ? mx : mn)}'
}
if [ "$SCREENSHOT" = 1 ]; then
  echo "real-host: new session with the instrument, for Ardour's GUI"
  run_session "$GUI_STEP"
  /usr/bin/python3 "$ROOT/scripts/real-host/editor_window.py" show-editor "$WORK/session/take.ardour" Piano Ostinel
  # Ardour's GUI without its first-run dialogs, starting its dummy backend (which
  # it hides by default) at once.
  touch "$WORK/config/ardour7/.a7"
  engine='<AudioMIDISetup><EngineStates><State backend="None (Dummy)" driver="" device="Silence" input-device=""
    output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
    input-channels="0" output-channels="0" active="1" use-buffered-io="0" midi-option="" lm-input="" lm-output=""
    lm-enabled="0" lru="1"><MIDIDevices/></State></EngineStates></AudioMIDISetup>'
  cat >"$WORK/config/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>$engine</Extra>
</Ardour>
EOF
  echo "<?xml version=\"1.0\" encoding=\"UTF-8\"?><instant>$engine</instant>" >"$WORK/config/ardour7/instant.xml"
  echo "real-host: Ardour's GUI opens the session with the editor"
  RH_WORK="$WORK" RH_SESSION_FILE="$WORK/session/take.ardour" RH_PRESET="$PRESET" RH_PRESET_A="$PRESET_A" RH_INITIAL="$INITIAL" RH_FORMAT="$FORMAT" \
    RH_REFERENCE="$(realpath "${REAL_HOST_REFERENCE:-$ROOT/docs/screenshots/main@1x.png}")" GALLIUM_DRIVER=softpipe \
    "$ROOT/scripts/with-display.sh" "$ROOT/scripts/real-host/$GUI_STEP.sh" || fail "Ardour's GUI check (log in $WORK/gui.log)"
  if [ "$GUI_STEP" = learn ]; then
    echo "real-host: the saved session reopened in the session tool, rendered with CC 21 = 100, then 40"
    run_session learn-reload
    echo "real-host: the session saved after CC 21 = 40 reopened"
    run_session learn-again
    for f in learned moved; do [ -s "$WORK/out/$f.wav" ] || fail "no render at $WORK/out/$f.wav"; done
    # Hardness as Ardour reads it, normalised (a VST3 value is of 0-2). Right after
    # the render with CC 21 = 40 the figure is only reported: the session tool gives
    # the controller no tick to tell Ardour what the processor played.
    failures=0
    for key in reopened rendered moved again; do
      read -r _ held < <(grep "^$key " "$WORK/out/learn.txt") || fail "no Hardness '$key' in $WORK/out/learn.txt"
      value=$(awk -v v="$held" -v f="$FORMAT" 'BEGIN {printf "%.4f\n", f == "vst3" ? v / 2 : v}')
      cc=100
      case "$key" in moved | again) cc=40 ;; esac
      echo "real-host: Ardour reads Hardness $held ($value normalised) $key; CC 21 = $cc is $(awk -v c=$cc 'BEGIN {printf "%.4f", c / 127}')"
      [ "$key" = moved ] && continue
      awk -v v="$value" -v c="$cc" 'BEGIN {exit !((v - c / 127) ^ 2 < (0.5 / 127) ^ 2)}' || {
        echo "real-host: FAULT: $key, Ardour reads Hardness $value normalised, not CC $cc's"
        failures=$((failures + 1))
      }
    done
    difference=$(sox -V1 -m -v 1 "$WORK/out/learned.wav" -v -1 "$WORK/out/moved.wav" -n stat 2>&1 |
      awk '/Maximum amplitude/ {mx = $3} /Minimum amplitude/ {mn = -$3} END {print (mx > mn ? mx : mn)}')
    echo "real-host: the renders with CC 21 = 100 and 40 (peak $(peak "$WORK/out/learned.wav" 0), $(peak "$WORK/out/moved.wav" 0)) differ by up to $difference"
    awk -v d="$difference" 'BEGIN {exit !(d > 1e-3)}' || {
      echo "real-host: FAULT: the learned controller changes nothing that plays"
      failures=$((failures + 1))
    }
    [ "$failures" = 0 ] || fail "$failures of the learn's checks (figures above, work files in $WORK)"
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v s="$GUI_STEP" 'BEGIN {printf "real-host: passed in %.1f s (%s)\n", b - a, s}'
  exit 0
fi
if [ "$RIDE" = 1 ]; then
  echo "real-host: new session, a CC 7 ride to 100 in 1,000 messages, render, save"
  run_session ride
  # The sender is taken out of the saved file: with a processor taken out of (or
  # turned off in) the route in the session tool, Ardour 7.3 died in about one
  # render of four, with the route as saved in none of ten.
  /usr/bin/python3 "$ROOT/scripts/real-host/editor_window.py" drop-processor "$WORK/session/take.ardour" "Norvak Test Ride"
  echo "real-host: reopen the saved session without the ride, render again"
  run_session ride-reload
  take="$WORK/out/ride.wav"
  reopened="$WORK/out/reopened.wav"
  for f in "$take" "$reopened"; do [ -s "$f" ] || fail "no render at $f"; done
  # RMS level in dB of a part of a file (sox trim arguments).
  level() {
    sox -V1 "$1" -n trim "${@:2}" stat 2>&1 | awk '/RMS +amplitude/ {r = $3}
      END {printf "%.3f\n", (r > 0 ? 20 * log(r) / log(10) : -999)}'
  }
  peak1=$(peak "$take" 2 1)
  peak2=$(peak "$reopened" 2 1)
  level1=$(level "$take" 2 1)
  level2=$(level "$reopened" 2 1)
  echo "real-host: the chord after the ride: peak $peak1, $level1 dB; reopened without the ride: peak $peak2, $level2 dB"
  # What Ardour read of Volume, normalised: a VST3 value is in dB on the product's
  # curve for Volume (exponential, steepness -3, -96 to 12 dB), a VST2 one is normalised.
  normalised() {
    awk -v v="$1" -v f="$FORMAT" 'BEGIN {
      if (f == "vst3") v = -log(1 - (v + 96) / 108 * (1 - exp(-3))) / 3
      printf "%.4f\n", v
    }'
  }
  failures=0
  for key in take reopened rendered; do
    case "$key" in
    take) when="after the ride" ;;
    reopened) when="after reopening" ;;
    *) when="after the reopened render" ;;
    esac
    read -r _ held < <(grep "^$key " "$WORK/out/ride.txt") || fail "Ardour's Volume $when is not in $WORK/out/ride.txt"
    value=$(normalised "$held")
    echo "real-host: $when Ardour reads Volume $held, $value normalised (CC 100 is 0.7874)"
    awk -v v="$value" 'BEGIN {exit !((v - 100 / 127) ^ 2 < (0.5 / 127) ^ 2)}' || {
      echo "real-host: FAULT: $when Ardour reads Volume $value normalised, not CC 100's 0.7874"
      failures=$((failures + 1))
    }
  done
  awk -v a="$level1" -v b="$level2" 'BEGIN {exit !((a - b) ^ 2 <= 0.01)}' || {
    echo "real-host: FAULT: reopened, the chord plays at $level2 dB, after the ride at $level1 dB"
    failures=$((failures + 1))
  }
  [ "$failures" = 0 ] || fail "$failures of the ride's checks (figures above, work files in $WORK)"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v f="$FORMAT" 'BEGIN {printf "real-host: passed in %.1f s (ride, %s)\n", b - a, f}'
  exit 0
fi
echo "real-host: new session, render, save"
run_session make
echo "real-host: reopen the saved session, render again"
run_session reload

first="$WORK/out/first.wav"
second="$WORK/out/second.wav"
for f in "$first" "$second"; do [ -s "$f" ] || fail "no render at $f"; done
[ "$(soxi -V1 -c "$first")" = 2 ] || fail "the render is not stereo"
[ "$(soxi -V1 -r "$first")" = 48000 ] || fail "the render is not at 48 kHz"

# Index of the first sample of the left channel whose magnitude exceeds $2.
first_sound() {
  sox -V1 "$1" -t dat - remix 1 | awk -v t="$2" 'NR > 2 && at < 0 && ($2 > t || $2 < -t) {at = NR - 3}
    BEGIN {at = -1} END {print at}'
}

# The loudest bin of the A4's spectrum (0.1 s after it starts, 0.5 s long).
loudest_partial() {
  sox -V1 "$1" -n remix 1 trim 0.6 0.5 stat -freq 2>&1 |
    awk 'NF == 2 && $1 + 0 > 100 && $1 + 0 < 4000 && $2 + 0 > best {best = $2 + 0; f = $1 + 0} END {print f}'
}
# A piano's A4 may be loudest in its second or third partial: whether frequency $1
# is one of the first six partials of $2 Hz (3 % for stretch and bins).
partial_of() {
  awk -v f="$1" -v a="$2" 'BEGIN {n = int(f / a + 0.5); exit !(n >= 1 && n <= 6 && (f - n * a) ^ 2 < (0.03 * n * a) ^ 2)}'
}

whole=$(peak "$first" 0)
before=$(peak "$first" 0 0.49)
onset=$(first_sound "$first" 0.01)
echo "real-host: peak $whole, peak before the first note $before, first sound at sample $onset"
limit=0.999 # the fixture's impulse is exactly 1
[ "$EXPECT" = impulse ] && limit=1.0
awk -v p="$whole" -v l="$limit" 'BEGIN {exit !(p <= l)}' || fail "the render clips (peak $whole)"
awk -v p="$before" 'BEGIN {exit !(p < 1e-4)}' || fail "sound before the first note (peak $before)"
[ "$onset" -ge 24000 ] || fail "no sound from the first note"
if [ "$EXPECT" = impulse ]; then
  [ "$onset" -le $((24000 + 128)) ] || fail "the first impulse is at $onset, expected within two engine blocks of 24000"
else
  [ "$onset" -le $((24000 + 4800)) ] || fail "the first note sounds at $onset, more than 100 ms late"
  partial=$(loudest_partial "$first")
  echo "real-host: loudest partial of the A4 at $partial Hz"
  partial_of "$partial" 440 || fail "the A4's loudest partial ($partial Hz) is not a partial of 440 Hz"
fi
difference=$(sox -V1 -m -v 1 "$first" -v -1 "$second" -n stat 2>&1 | awk '/Maximum amplitude/ {mx = $3} /Minimum amplitude/ {mn = -$3}
  END {print (mx > mn ? mx : mn)}')
echo "real-host: largest difference between the renders before and after the reload $difference"
awk -v d="$difference" 'BEGIN {exit !(d < 1e-6)}' || fail "the render after the reload differs (by up to $difference)"

if [ "$FORMAT" = vst3 ] && [ "$EXPECT" = piano ]; then
  echo "real-host: new session, a factory preset chosen from Ardour's preset list, render"
  run_session preset
  listed="$WORK/out/presets.txt"
  echo "real-host: Ardour lists $(wc -l <"$listed") factory presets: $(paste -sd '|' "$listed" | sed 's/|/, /g')"
  # The product's factory presets, as the bundle carries them.
  expected=$(find "$WORK/vst3/ambrel.vst3/Contents/Resources/Presets" -path "*/Factory/*" -type f -printf '%f\n' | sort)
  [ -n "$expected" ] || fail "the bundle carries no factory presets"
  [ "$(sort "$listed")" = "$expected" ] || fail "Ardour's preset list is not the bundle's factory presets (see $listed)"
  [ -s "$WORK/out/preset.wav" ] || fail "no render with the preset"
  partial=$(loudest_partial "$WORK/out/preset.wav")
  echo "real-host: with \"$PRESET\" the A4's loudest partial is at $partial Hz"
  partial_of "$partial" "$PRESET_A" && ! partial_of "$partial" 440 ||
    fail "with \"$PRESET\" the A4 ($partial Hz) is not tuned to $PRESET_A Hz: the preset did not load"
fi

end=$(date +%s.%N)
awk -v a="$start" -v b="$end" -v e="$EXPECT" -v f="$FORMAT" 'BEGIN {printf "real-host: passed in %.1f s (%s, %s)\n", b - a, e, f}'
