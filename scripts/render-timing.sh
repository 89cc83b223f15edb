#!/usr/bin/env bash
# Times the render tool on the two heavy scores (60 s of dense pedalled chords,
# 60 s of pedalled 88-key glissandos) with the concert grand at 48 kHz in
# 64-frame blocks, dry: on one pinned core, then with 2 and 4 threads pinned to
# as many cores (where this process may run on that many), and FluidSynth with
# the Debian General MIDI soundfont (a sample player; scripts/setup.sh
# --reference installs it) on the same one core, in the same run. The machine
# may be busy with other work, so compare the ratios of one run, not absolute
# times across runs. Prints audio seconds against CPU (user + system, start-up
# and file writing included) and wall seconds, and each run's real-time factor.
# Needs a built tree (scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/env.sh"
dir="$BUILD_DIR/timing"
"$BUILD_DIR/tools/norvak-timing-scores" "$dir"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
mapfile -t cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); ${#cpus[@]} cores available"

# Runs a command pinned to the first $1 cores; prints CPU and wall seconds.
timed() {
  local cores=$1
  shift
  local list
  list=$(
    IFS=,
    echo "${cpus[*]:0:$cores}"
  )
  local TIMEFORMAT='%U %S %R'
  { time taskset -c "$list" "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }'
}

row() { # name score audio cpu wall
  awk -v n="$1" -v s="$2" -v a="$3" -v c="$4" -v w="$5" \
    'BEGIN { printf "%-22s %-10s %7.1f %7.2f %7.2f %8.1fx %8.1fx\n", n, s, a, c, w, a / c, a / w }'
}

printf "%-22s %-10s %7s %7s %7s %9s %9s\n" renderer score audio_s cpu_s wall_s cpu_rtf wall_rtf
for score in chords glissando; do
  ours=""
  for threads in 1 2 4; do
    [ "$threads" -le "${#cpus[@]}" ] || continue
    out="$dir/$score-$threads.wav"
    read -r cpu wall < <(timed "$threads" "$BUILD_DIR/tools/kelm-render" --quiet --rate 48000 --block 64 \
      --threads "$threads" "$dir/$score.mid" "$out")
    audio=$(soxi -D "$out")
    row "ours, $threads thread(s)" "$score" "$audio" "$cpu" "$wall"
    [ "$threads" = 1 ] && ours=$(awk -v a="$audio" -v c="$cpu" 'BEGIN { print a / c }')
  done
  if command -v fluidsynth >/dev/null && [ -f "$soundfont" ]; then
    out="$dir/$score-fluidsynth.wav"
    read -r cpu wall < <(timed 1 fluidsynth -n -i -q -r 48000 -z 64 -O s24 -F "$out" "$soundfont" "$dir/$score.mid")
    audio=$(soxi -D "$out")
    row "FluidSynth, 1 thread" "$score" "$audio" "$cpu" "$wall"
    awk -v o="$ours" -v a="$audio" -v c="$cpu" \
      'BEGIN { printf "%-22s %-10s ours / FluidSynth on one core: %.2f\n", "", "", o / (a / c) }'
  else
    echo "FluidSynth or its soundfont is missing: scripts/setup.sh --reference installs them"
  fi
done
