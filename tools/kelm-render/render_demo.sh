#!/usr/bin/env bash
# The main job: writes the demo piece and renders it with the render tool through
# the engine library (the concert grand's own preset, 48 kHz) twice: dry into
# OUT_FOLDER/demo.wav and in the concert hall into OUT_FOLDER/demo-hall.wav. Then
# checks each file without listening to it: stereo at 48 kHz, as long as the
# piece (the hall's tail may add a few seconds), sounding, and its peak between
# -20 and -0.5 dBFS (loud enough, never clipped). Prints where the files are.
#
# usage: render_demo.sh DEMO_PIECE_TOOL RENDER_TOOL OUT_FOLDER
set -euo pipefail
piece="$1"; render="$2"; dir="$3"
mkdir -p "$dir"
"$piece" "$dir/demo.mid"
"$render" --quiet --instrument concert-grand --rate 48000 "$dir/demo.mid" "$dir/demo.wav"
"$render" --quiet --instrument concert-grand --rate 48000 --room "Concert Hall" "$dir/demo.mid" "$dir/demo-hall.wav"

check() {
  local wav="$1" name="$2"
  [ "$(soxi -c "$wav")" = 2 ] && [ "$(soxi -r "$wav")" = 48000 ] || { echo "$name: unexpected format: $(soxi "$wav")"; exit 1; }
  local seconds stats peak rms
  seconds=$(soxi -D "$wav")
  awk -v s="$seconds" 'BEGIN { exit !(s >= 35 && s <= 60) }' || { echo "$name: unexpected length: $seconds s"; exit 1; }
  stats=$(sox "$wav" -n stats 2>&1)
  peak=$(awk '/^Pk lev dB/ { print $4 }' <<<"$stats")
  rms=$(awk '/^RMS lev dB/ { print $4 }' <<<"$stats")
  awk -v p="$peak" 'BEGIN { exit !(p >= -20 && p <= -0.5) }' || { echo "$name: peak $peak dBFS is outside -20..-0.5 dBFS"; exit 1; }
  awk -v r="$rms" 'BEGIN { exit !(r > -50) }' || { echo "$name: the render is nearly silent: RMS $rms dBFS"; exit 1; }
  echo "$name: $wav ($seconds s, peak $peak dBFS, RMS $rms dBFS)"
}
check "$dir/demo.wav" "demo (dry)"
check "$dir/demo-hall.wav" "demo (concert hall)"
