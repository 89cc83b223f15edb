#!/usr/bin/env bash
# Sets up, then builds every test program in two trees and runs every test in
# both, each program in $JOBS shards:
#  - the optimised build type users get (tree: $TEST_OPT_DIR, default build-opt;
#    the main job's flags, -O2 with line tables), where the real-time guard also
#    counts blocking waits;
#  - AddressSanitizer and UndefinedBehaviorSanitizer (tree: $TEST_DIR, default
#    build-asan), with leak checking, beside them the tools' own checks there and
#    the framework strings made from outside text (scripts/check-juce-text.sh). This tree
#    takes the soundboards and the reverb's rooms the optimised tree computed
#    (the same bytes; the instrumented engine computes them several times slower),
#    and links the framework libraries it compiled (neither tree instruments them).
# A tree whose tests fail does not stop the other's; the command fails if any
# failed. Extra arguments go to CMake, for both trees. The set-up includes the
# recorded grand the realism test sets our pianos beside (--reference).
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh" --reference
failed=()

BUILD_DIR="${TEST_OPT_DIR:-$ROOT/build-opt}"
timed "optimised tree built" configure_and_build "${OPT_TEST_FLAGS[@]}" "$@"
opt="$(cd "$BUILD_DIR" && pwd)"

# The sanitizer tree builds while the optimised tree's tests run, at the lowest
# priority: it takes the processor time the tests leave (a test waiting for a
# display, a thread or a host) and little from them. Its log follows the tests'.
BUILD_DIR="${TEST_DIR:-$ROOT/build-asan}"
build_log=$(mktemp)
(
  renice -n 19 -p "$BASHPID" >/dev/null
  timed "sanitizer tree built (beside the optimised tree's tests)" configure_and_build -DNORVAK_SANITIZE=ON \
    "${SANITIZER_FLAGS[@]}" "-DNORVAK_BOARDS_FROM=$opt/banks/src" "-DNORVAK_ROOMS_FROM=$opt/processor/rooms.f32" \
    "-DNORVAK_JUCE_FROM=$opt" "$@"
) >"$build_log" 2>&1 &
build_pid=$!
timed "optimised tree's tests" bash "$ROOT/scripts/run-tests.sh" "$opt" ||
  failed+=("the optimised tree's tests ($opt)")
build_status=0
timed "sanitizer tree's build after the optimised tree's tests" wait "$build_pid" || build_status=$?
cat "$build_log"
rm -f "$build_log"
if [ "$build_status" != 0 ]; then
  failed+=("the sanitizer tree's build ($BUILD_DIR)")
  printf 'test: FAILED: %s\n' "${failed[@]}"
  exit 1
fi
# Beside the sanitizer tests, their log after the tests': the tools' own checks,
# $JOBS at a time (each has a scratch folder of its own), and at the lowest
# priority the framework strings made from outside text, found by the compiler
# over this tree's compile database (scripts/check-juce-text.sh). That check takes
# the processor time the tests leave: their waits, and the last shards' tail.
beside=$(mktemp -d)
(cd "$BUILD_DIR" && ASAN_OPTIONS=detect_leaks=1 timed "tools' checks" ctest --output-on-failure -j "$JOBS" -L tool) \
  >"$beside/tools" 2>&1 &
tools_pid=$!
(
  renice -n 19 -p "$BASHPID" >/dev/null
  timed "framework strings made from outside text" bash "$ROOT/scripts/check-juce-text.sh" "$BUILD_DIR"
) >"$beside/text" 2>&1 &
text_pid=$!
# Each allocation keeps 8 frames of its stack for the reports (30 by default): the
# tests take a twentieth less time, and a report still names the caller. One
# shard more than the cores runs at a time: with one a core, they left an eighth
# of the processor time idle, waiting for their displays, threads and timers.
ASAN_OPTIONS=detect_leaks=1:malloc_context_size=8 TEST_PROCESSES=$((JOBS + 1)) \
  timed "sanitizer tree's tests" bash "$ROOT/scripts/run-tests.sh" "$BUILD_DIR" ||
  failed+=("the sanitizer tree's tests ($BUILD_DIR)")
wait "$tools_pid" || failed+=("the tools' checks ($BUILD_DIR)")
cat "$beside/tools"
timed "the framework strings' check after the sanitizer tests" wait "$text_pid" ||
  failed+=("the framework strings made from outside text ($BUILD_DIR)")
cat "$beside/text"
rm -rf "$beside"

if [ ${#failed[@]} -gt 0 ]; then
  printf 'test: FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "test: every test passed in both trees"
