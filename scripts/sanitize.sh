#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them
# all, then runs the threading tests under ThreadSanitizer. Part of the landing check.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"

# The sanitizer builds trade optimisation and full debug information (line tables
# are enough for their reports) for compile time.
SAN_FLAGS=(-DNORVAK_BUILD_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
BUILD_DIR="$ROOT/build-asan" configure_and_build -DNORVAK_SANITIZE=ON "${SAN_FLAGS[@]}"
(cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$JOBS" --timeout 1800)

# Thread-safety: the programs whose code runs on several threads, each with the
# tests to run ("*" for all of them).
TSAN_TARGETS=(test_basictools test_engine_bas test_engine_eng test_engine_rev)
# The engine tests that run threads, one pattern a line.
ENG_TSAN=(
  'EngineSettings.AudioThread*'
  'PresetStore.Acquisitions*'
  'UserFolders.UsersOnManyThreads'
  'PresetView.SyncCopies*'
  'MidiMappingStore.ManagersOnFourThreads'
  'MidiFilterTest.FlushPendingNeverWaitsForTheLock'
  'HandOver.*'
  'UpdatableList.*'
  'MtConvolver.*'
  'PrecomputeQueue.*'
  'EffectChain.ThreadedTypeChangesRetireSafely'
  'SoundboardIRCache.*'
  'PlateSimulation.SmallBoard*'
  'NoteGeneratorStress.*'
  'NoteGenerator.DeferringRender*'
)
declare -A TSAN_FILTER=(
  [test_basictools]='*'
  [test_engine_bas]='*'
  [test_engine_eng]="$(IFS=:; echo "${ENG_TSAN[*]}")"
)
TSAN_FILTER[test_engine_rev]='ReverbImpulseSynth.RunsAreBitIdentical'
TSAN_TARGETS+=(test_wrapperlib)
TSAN_FILTER[test_wrapperlib]='DescriptorThreads.*'
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DNORVAK_TSAN=ON "${SAN_FLAGS[@]}"
cmake --build "$ROOT/build-tsan" -j "$JOBS" --target "${TSAN_TARGETS[@]}"
mkdir -p "$ROOT/build-tsan/test-tmp"
passed=0
failed=0
for t in "${TSAN_TARGETS[@]}"; do
  exe=$(find "$ROOT/build-tsan/tests" -maxdepth 1 -type f -name "$t" | head -n1)
  echo "tsan: $t (${TSAN_FILTER[$t]})"
  if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" NORVAK_TEST_TMP="$ROOT/build-tsan/test-tmp" \
    "$exe" --gtest_brief=1 --gtest_filter="${TSAN_FILTER[$t]}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "tsan: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
