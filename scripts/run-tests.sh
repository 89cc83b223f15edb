#!/usr/bin/env bash
# Runs every test program of a build tree, each split into $JOBS shards, one
# process a shard: under the sanitizers a process per test costs more than the
# tests. $TEST_PROCESSES shards run side by side ($JOBS unless set); the programs
# that draw on a display come first, as their shards wait the most, so that the
# others fill the processor time they leave. Prints the log of every failing shard.
# Usage: run-tests.sh BUILD_TREE
set -euo pipefail
source "$(dirname "$0")/env.sh"
tree="$(cd "$1" && pwd)"
logs="$tree/test-logs"
rm -rf "$logs"
mkdir -p "$tree/test-tmp" "$logs"

run_shard() {
  local prog=$1 shard=$2 total=$3 logs=$4 tmp=$5
  local log="$logs/$(basename "$prog").$shard.log"
  # Each shard has per-user folders of its own: nothing a test writes there
  # reaches the user's own, or another shard's.
  local home="$tmp/user-$(basename "$prog").$shard"
  mkdir -p "$home/data" "$home/config"
  # Programs that draw components get a virtual display of their own per shard.
  local display=()
  if grep -qx "$(basename "$prog")" "$(dirname "$prog")/display-programs" 2>/dev/null; then
    display=("$WITH_DISPLAY")
  fi
  local status=0
  run() {
    NORVAK_TEST_TMP="$tmp" GTEST_TOTAL_SHARDS="$total" GTEST_SHARD_INDEX="$shard" \
      XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
      timeout 2700 "${display[@]}" "$prog" --gtest_brief=1 >"$log" 2>&1
  }
  run || status=$?
  # LeakSanitizer's own tracer now and then crashes while it holds the threads
  # still at exit ("Tracer caught signal"), after every test passed: no leak was
  # looked for, so the shard runs once more, and fails if that happens again.
  if [ "$status" != 0 ] && grep -q "^Tracer caught signal" "$log" && grep -q "^\[  PASSED  \]" "$log" &&
    ! grep -q "^\[  FAILED  \]" "$log"; then
    echo "again: $(basename "$prog") shard $shard/$total (the leak checker's tracer crashed)"
    mv "$log" "$log.tracer"
    status=0
    run || status=$?
  fi
  if [ "$status" = 0 ]; then
    echo "passed: $(basename "$prog") shard $shard/$total"
  else
    echo "FAILED: $(basename "$prog") shard $shard/$total"
    tail -n 200 "$log"
    return 1
  fi
}
export -f run_shard
export WITH_DISPLAY="$(cd "$(dirname "$0")" && pwd)/with-display.sh"

display_first() {
  local prog
  while read -r prog; do
    if grep -qx "$(basename "$prog")" "$(dirname "$prog")/display-programs" 2>/dev/null; then
      echo "0 $prog"
    else
      echo "1 $prog"
    fi
  done | sort -s -k1,1 | cut -d' ' -f2-
}
find "$tree/tests" -maxdepth 1 -type f -executable -name 'test_*' | sort | display_first |
  while read -r prog; do
    for ((s = 0; s < JOBS; s++)); do echo "$prog $s"; done
  done |
  xargs -P "${TEST_PROCESSES:-$JOBS}" -L 1 bash -c 'run_shard "$0" "$1" '"$JOBS $logs $tree/test-tmp"
