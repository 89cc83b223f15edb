#!/usr/bin/env bash
# Times the render tool on the two heavy scores (60 s of dense pedalled chords,
# 60 s of pedalled 88-key glissandos) with the concert grand at 48 kHz in
# 64-frame blocks, dry: on one pinned core, then with 2 and 4 threads pinned to
# as many cores (where this process may run on that many), and FluidSynth with
# the Debian General MIDI soundfont (a sample player; scripts/setup.sh
# --reference installs it), reverb and chorus off, on the same one core, in the
# same run. The machine may be busy with other work, so compare the ratios of
# one run, not absolute times across runs: the renders take turns, ROUNDS times
# (default 3), and each row keeps the round of least CPU time. Prints audio
# seconds against CPU (user + system, start-up and file writing included) and
# wall seconds, each run's real-time factor, and its minor page faults and
# context switches per second of audio; per score, ours against FluidSynth on
# one core (real-time factors in CPU time), and four threads against one (wall
# time speed-up, CPU time spent). Then, where
# the tree has the plug-in's benchmarks, the plug-in's audio thread on one pinned
# core at 48 kHz with 40 pedalled notes in 64- and 32-frame host buffers: its
# processor time per second of audio and its blocks against their budget.
# Needs a built tree (scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/env.sh"
dir="$BUILD_DIR/timing"
"$BUILD_DIR/tools/norvak-timing-scores" "$dir"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
mapfile -t cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); ${#cpus[@]} cores available"

# Runs a command pinned to the first $1 cores; prints its CPU and wall seconds,
# minor page faults and context switches (voluntary and involuntary).
timed() {
  local cores=$1
  shift
  local list
  list=$(
    IFS=,
    echo "${cpus[*]:0:$cores}"
  )
  python3 - "$list" "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(["taskset", "-c", *sys.argv[1:]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.2f} {wall:.2f} {r.ru_minflt} {r.ru_nvcsw + r.ru_nivcsw}")
PY
}

row() { # name score audio cpu wall faults switches
  awk -v n="$1" -v s="$2" -v a="$3" -v c="$4" -v w="$5" -v f="$6" -v x="$7" \
    'BEGIN { printf "%-22s %-10s %7.1f %7.2f %7.2f %8.1fx %8.1fx %9.0f %9.1f\n", n, s, a, c, w, a / c, a / w, f / a, x / a }'
}

printf "%-22s %-10s %7s %7s %7s %9s %9s %9s %9s\n" renderer score audio_s cpu_s wall_s cpu_rtf wall_rtf \
  faults/s switch/s
rounds=${ROUNDS:-3}
have_fluidsynth=0
if command -v fluidsynth >/dev/null && [ -f "$soundfont" ]; then have_fluidsynth=1; fi
# One render of `score` by `who` (a thread count, or fluidsynth); prints audio
# seconds, CPU and wall seconds, faults and switches.
render() {
  local score=$1 who=$2 out cpu wall faults switches
  if [ "$who" = fluidsynth ]; then
    out="$dir/$score-fluidsynth.wav"
    read -r cpu wall faults switches < <(timed 1 fluidsynth -n -i -q -R 0 -C 0 -r 48000 -z 64 -O s24 -F "$out" \
      "$soundfont" "$dir/$score.mid")
  else
    out="$dir/$score-$who.wav"
    read -r cpu wall faults switches < <(timed "$who" "$BUILD_DIR/tools/kelm-render" --quiet --rate 48000 \
      --block 64 --threads "$who" "$dir/$score.mid" "$out")
  fi
  echo "$(soxi -D "$out") $cpu $wall $faults $switches"
}

for score in chords glissando; do
  renderers=()
  for threads in 1 2 4; do
    [ "$threads" -le "${#cpus[@]}" ] && renderers+=("$threads")
  done
  [ "$have_fluidsynth" = 1 ] && renderers+=(fluidsynth)
  declare -A best=()
  for ((round = 0; round < rounds; ++round)); do
    for who in "${renderers[@]}"; do
      result=$(render "$score" "$who")
      read -r _ cpu _ <<<"$result"
      if [ -z "${best[$who]:-}" ] || awk -v a="$cpu" -v b="$(cut -d' ' -f2 <<<"${best[$who]}")" 'BEGIN { exit !(a < b) }'; then
        best[$who]=$result
      fi
    done
  done
  for who in "${renderers[@]}"; do
    name="ours, $who thread(s)"
    [ "$who" = fluidsynth ] && name="FluidSynth, 1 thread"
    # shellcheck disable=SC2086 # the fields of one result
    row "$name" "$score" ${best[$who]}
  done
  rtf() { awk '{ print $1 / $2 }' <<<"${best[$1]}"; }
  if [ "$have_fluidsynth" = 1 ]; then
    awk -v o="$(rtf 1)" -v f="$(rtf fluidsynth)" \
      'BEGIN { printf "%-22s %-10s ours / FluidSynth on one core: %.2f\n", "", "", o / f }'
  else
    echo "FluidSynth or its soundfont is missing: scripts/setup.sh --reference installs them"
  fi
  if [ -n "${best[4]:-}" ]; then
    read -r _ cpu1 wall1 _ <<<"${best[1]}"
    read -r _ cpu4 wall4 _ <<<"${best[4]}"
    awk -v c1="$cpu1" -v w1="$wall1" -v c4="$cpu4" -v w4="$wall4" \
      'BEGIN { printf "%-22s %-10s four threads / one: %.2fx the wall speed at %.2fx the CPU\n", "", "", w1 / w4, c4 / c1 }'
  fi
  unset best
done
# Other work on the machine moves these figures: the load as the renders end.
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

bench="$BUILD_DIR/bench/bench_wrapperlib"
if [ -x "$bench" ]; then
  echo
  echo "the plug-in, one core: 48 kHz, 40 pedalled notes (one struck every 1/40 s)"
  printf "%-14s %9s %13s %11s %13s %9s\n" host_buffer cpu/audio p99.9_block_us worst_us half_budget_us over_half
  taskset -c "${cpus[0]}" "$bench" --benchmark_filter=AmbrelProcessPedalled40Notes --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    print("%-14s %9.3f %13.0f %11.0f %13.0f %9.0f" % (b["name"].split("/")[1] + " frames", b["cpu_per_audio_s"],
          b["p999_block_us"], b["worst_block_cost_us"], b["budget_us"] / 2, b["over_half_budget"]))'
fi
