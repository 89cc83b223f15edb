#!/usr/bin/env bash
# The readers' fuzz targets (fuzz/): a clang tree with AddressSanitizer, UBSan and
# libFuzzer, seed corpora made by the project's own writers, and two ways to run:
#
#   bash scripts/fuzz.sh build            configure and build the tree, write the seeds
#   bash scripts/fuzz.sh seeds            write the seeds with the tree's make_seeds
#   bash scripts/fuzz.sh replay           every target once over its seeds, its corpus
#                                         and the stored findings (tests/data/fuzz-findings),
#                                         JOBS at a time (default: the cores)
#   bash scripts/fuzz.sh run SECONDS [TARGET...]
#                                         fuzz each target (all by default) for SECONDS,
#                                         FUZZ_PARALLEL at a time (default 4), each on one
#                                         core of FUZZ_CORES (default 2-7); a finding is
#                                         saved and the target goes on for the rest of
#                                         its time; every finding is listed at the end;
#                                         logs and the grown corpora stay in the tree
#
# FUZZ_DIR (default build-fuzz) is the tree. The sanitizer tree (build-asan) builds
# the same targets with a driver that feeds each file once: FUZZ_DIR=build-asan
# with "seeds" and "replay" checks the readers without a clang tree (a single
# allocation above 512 MiB is then AddressSanitizer's report). An internal or fatal engine report,
# a sanitizer report, a failed round trip, an allocation above 512 MiB or a run
# above 2 GiB is a finding: its input is saved as crash-*/oom-* in FUZZ_DIR/findings.
# The editor widgets' targets (curve_data, widget_attributes) need the GUI library:
# the sanitizer tree builds them, a fuzz tree only with FUZZ_GUI=ON at "build"; they
# run under a virtual display of their own (scripts/with-display.sh).
set -euo pipefail
source "$(dirname "$0")/env.sh"
FUZZ_DIR="${FUZZ_DIR:-$ROOT/build-fuzz}"
FINDINGS="$ROOT/tests/data/fuzz-findings"
LIMITS=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20)

listed() {
  sed -n "/^set($1/,/)/p" "$ROOT/fuzz/CMakeLists.txt" | sed "s/^set($1//" | tr -d '()' | tr ' ' '\n' | grep -v '^$'
}

# The readers' targets, then the widgets' ones the tree has built (they need the
# GUI library: the sanitizer tree, or a fuzz tree with NORVAK_FUZZ_GUI=ON).
targets() {
  listed NORVAK_FUZZ_TARGETS
  for t in $(listed NORVAK_FUZZ_GUI_TARGETS); do
    [ ! -x "$FUZZ_DIR/fuzz/fuzz_$t" ] || echo "$t"
  done
}

# The widgets' targets draw through the framework's GUI: they run under a display.
display_for() {
  if listed NORVAK_FUZZ_GUI_TARGETS | grep -qx "$1"; then echo "bash $ROOT/scripts/with-display.sh"; fi
}

# The stored findings that belong to a target.
findings_of() {
  case "$1" in
    flac_item) echo "$FINDINGS/sample-frames-bomb.flacitem" ;;
    bank_file)
      # The 1,000,000-entry record is kept as its head; the rest of the file is zeros.
      cp "$FINDINGS/model-entries-1m.head" "$FUZZ_DIR/model-entries-1m.svl"
      truncate -s 4004622 "$FUZZ_DIR/model-entries-1m.svl"
      echo "$FINDINGS/sample-frames-bomb.svl" "$FUZZ_DIR/model-entries-1m.svl" ;;
    settings_stream) echo "$FINDINGS/truncated-old-sound.fxp" ;;
    sound_record) echo "$FINDINGS/truncated-old-sound.record" ;;
    preset_data) echo "$FINDINGS/preset-huge-string.txt" ;;
    param_mapping_file) echo "$FINDINGS/mapping-long-block-name-50k.xml" ;;
    mapping_propagation) echo "$FINDINGS"/hw-messages-*.in ;;
    keyboard_folder) echo "$FINDINGS"/keyboard-file-name-not-utf8*.in ;;
    preset_metadata) echo "$FINDINGS"/preset-metadata-*.in ;;
    preset_db) echo "$FINDINGS"/preset-db-*.in ;;
    processor_state) echo "$FINDINGS"/processor-state-*.in ;;
    playlist_file) echo "$FINDINGS/playlist-item-in-backslash-folder.xml" ;;
    widget_attributes) echo "$FINDINGS"/widget-colour-not-utf8.txt "$FINDINGS"/textbox-text-not-utf8-*.txt \
      "$FINDINGS"/image-path-not-utf8.txt "$FINDINGS"/textbox-max-length-*.txt "$FINDINGS"/textbox-discrete-offset-*.txt \
      "$FINDINGS"/vumeter-*.txt "$FINDINGS"/widget-timeruler-*.txt "$FINDINGS"/widget-keyboard-*.txt \
      "$FINDINGS"/widget-logger-output-*.txt ;;
  esac
}

build() {
  cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_FUZZ=ON \
    -DNORVAK_FUZZ_GUI="${FUZZ_GUI:-OFF}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$FUZZ_DIR" --target fuzz_all -j "$JOBS"
  seeds
}

seeds() {
  rm -rf "$FUZZ_DIR/seeds"
  ASAN_OPTIONS=detect_leaks=0 "$FUZZ_DIR/fuzz/make_seeds" "$FUZZ_DIR/seeds"
}

# One target over its seeds, its corpus and its stored findings; says how it went.
replay_one() {
  local t="$1"
  mkdir -p "$FUZZ_DIR/corpus/$t"
  local inputs=()
  mapfile -t inputs < <(find "$FUZZ_DIR/seeds/$t" "$FUZZ_DIR/corpus/$t" -type f 2>/dev/null)
  for f in $(findings_of "$t"); do inputs+=("$f"); done
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "fuzz replay: $t has no inputs"
    return 1
  fi
  if ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_allocation_size_mb=512:allocator_may_return_null=0" \
    timeout 1200 $(display_for "$t") "$FUZZ_DIR/fuzz/fuzz_$t" "${LIMITS[@]}" "${inputs[@]}" > "$FUZZ_DIR/replay-$t.log" 2>&1; then
    echo "fuzz replay: $t ${#inputs[@]} inputs ok"
  else
    echo "fuzz replay: $t FAILED (see $FUZZ_DIR/replay-$t.log)"
    tail -20 "$FUZZ_DIR/replay-$t.log"
    return 1
  fi
}

# Every target, $JOBS at a time (each is one process); a target's report is
# printed whole when it ends.
replay() {
  local failed=0 passed=0 t
  local out
  out=$(mktemp -d)
  local running=0
  for t in $(targets); do
    if [ "$running" -ge "$JOBS" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (if replay_one "$t" >"$out/$t.log" 2>&1; then touch "$out/$t.ok"; fi; cat "$out/$t.log") &
    running=$((running + 1))
  done
  wait || true
  for t in $(targets); do
    if [ -f "$out/$t.ok" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
  rm -rf "$out"
  echo "fuzz replay: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# One target for SECONDS on CORE. A finding ends libFuzzer's run; the target
# is started again (on the grown corpus) for the time that is left, so one
# finding does not end the target's run. Each start logs to logs/TARGET.N.log.
run_one() {
  local t="$1" core="$2" seconds="$3" start=0 n=0
  local deadline=$((SECONDS + seconds))
  rm -f "$FUZZ_DIR/logs/$t".*.log
  while [ "$SECONDS" -lt "$deadline" ]; do
    start=$SECONDS
    taskset -c "$core" $(display_for "$t") "$FUZZ_DIR/fuzz/fuzz_$t" "${LIMITS[@]}" -max_total_time=$((deadline - start)) \
      -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/findings/$t-" "$FUZZ_DIR/corpus/$t" "$FUZZ_DIR/seeds/$t" \
      > "$FUZZ_DIR/logs/$t.$n.log" 2>&1 && break
    n=$((n + 1))
    # A finding within its first two seconds is one the corpus itself makes:
    # starting again would only find it again.
    [ $((SECONDS - start)) -ge 2 ] || break
  done
}

run() {
  local seconds="$1"; shift
  local list=("$@")
  [ ${#list[@]} -gt 0 ] || mapfile -t list < <(targets)
  local cores=() c
  IFS=',' read -ra ranges <<< "${FUZZ_CORES:-2-7}"
  for c in "${ranges[@]}"; do
    if [[ "$c" == *-* ]]; then cores+=($(seq "${c%-*}" "${c#*-}")); else cores+=("$c"); fi
  done
  local parallel="${FUZZ_PARALLEL:-4}" i=0 started
  started=$(date +%s)
  mkdir -p "$FUZZ_DIR/findings" "$FUZZ_DIR/logs"
  for t in "${list[@]}"; do
    mkdir -p "$FUZZ_DIR/corpus/$t"
    run_one "$t" "${cores[$((i % ${#cores[@]}))]}" "$seconds" &
    i=$((i + 1))
    if [ $((i % parallel)) -eq 0 ]; then wait || true; fi
  done
  wait || true
  local found=()
  for t in "${list[@]}"; do
    local runs=0 cov="" ft="" log n state=clean count=0
    for log in "$FUZZ_DIR/logs/$t".*.log; do
      [ -f "$log" ] || continue
      n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
      runs=$((runs + ${n:-0}))
      n=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
      [ -z "$n" ] || cov="$n"
      n=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
      [ -z "$n" ] || ft="$n"
      # libFuzzer also writes an input that ran past 10 s (slow-unit-*): below the time
      # limit that is no finding (a run past it is, as timeout-*).
      if grep -e '^==[0-9]*==ERROR' -e 'finding:' -e 'deadly signal' -e 'out-of-memory' -e 'Test unit written' \
        "$log" | grep -v 'slow-unit-' >/dev/null; then
        count=$((count + 1))
        found+=("$t|$log")
      fi
    done
    [ "$count" -eq 0 ] || state="$count FINDING(S)"
    printf 'fuzz run: %-18s %10s executions  cov %6s  ft %7s  %s\n' "$t" "$runs" "${cov:-?}" "${ft:-?}" "$state"
  done
  local f
  for f in "${found[@]}"; do
    local t="${f%%|*}" log="${f#*|}" input what
    input=$(grep -o 'Test unit written to [^ ]*' "$log" | grep -v 'slow-unit-' | tail -1 | sed 's/^Test unit written to //' || true)
    what=$(grep -m1 -e '^==[0-9]*==ERROR' -e 'finding:' -e 'deadly signal' -e 'out-of-memory' "$log" || true)
    echo "fuzz finding: $t: ${what:-see $log}"
    echo "  input: ${input:-(none saved)}  log: $log"
  done
  [ ${#found[@]} -eq 0 ] || echo "fuzz run: ${#found[@]} finding(s) in $(( $(date +%s) - started )) s"
}

case "${1:-}" in
  build) build ;;
  seeds) seeds ;;
  replay) replay ;;
  run) [ $# -ge 2 ] || { echo "usage: fuzz.sh run SECONDS [TARGET...]" >&2; exit 2; }; shift; run "$@" ;;
  *) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
