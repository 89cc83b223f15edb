#!/usr/bin/env bash
# Builds the programs whose code runs on several threads with ThreadSanitizer and
# runs their threaded tests. Part of the landing check, after the test command.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"

SAN_FLAGS=("${SANITIZER_FLAGS[@]}")
# The reverb rooms and the soundboards come from the test command's optimised
# tree when it has them.
opt="${TEST_OPT_DIR:-$ROOT/build-opt}"
if [ -f "$opt/processor/rooms.f32" ]; then
  SAN_FLAGS+=("-DNORVAK_ROOMS_FROM=$(cd "$opt" && pwd)/processor/rooms.f32")
fi
if [ -d "$opt/banks/src" ]; then
  SAN_FLAGS+=("-DNORVAK_BOARDS_FROM=$(cd "$opt" && pwd)/banks/src")
fi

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
  'KeyJobPool.*'
  'RenderThreads.*'
  'RenderAhead.*'
  'MidiManager.FullQueueLosesNoReleases'
  'MidiManager.ProducersAndAudioThreadRunTogether'
  'MidiManager.StatusExchangeBetweenThreads'
  'EntrySoak.*'
  'ManagerMulticore.*'
  'PianoRealtime.DensePedalledPlaying*'
  'Quillon.*'
  'StringStageJoin.DensePedalledPlaying*'
  'StringStageJoin.WorkersGive*'
  'StringSetStageThreads.*'
  'Entry.ControlThreadWritesReadBackOnTheRenderThread'
  'NoteGenerator.BlocksComputedAhead*'
  'ManagerRenderAhead.*'
  'FullStage.*'
  'MtConvolverTailWorkers.*'
)
REV_TSAN=(
  'ReverbImpulseSynth.RunsAreBitIdentical'
)
WRAP_TSAN=(
  'DescriptorThreads.*'
  'ContentLoaderTest.ThreadsReadTheDescriptionOnce'
  'SpscRingThreads.*'
  'LatestValuesThreads.*'
  'ProcessDataManagerThreads.*'
  'PlugInsMixerThreads.*'
  'HandlerRetirementThreads.*'
  'PlugInHandler.AnOfflineBlockWaitsForASettleOnAnotherThreadARealTimeOneDoesNot'
  'ControllerTest.AutomationFromAHostThreadMeetsEditorChanges'
  'ControllerTest.SetValueOffTheMessageThreadIsHandedOver'
  'ControllerStateTest.ARestoreOnAHostThreadMeetsTheMessageThread'
  'ControllerStateTest.AComponentStateOffTheMessageThreadEndsItsStepOnceTaken'
  'PresetManagerThreads.*'
  'AmbrelModule.StateRestoreWhileProcessing'
  'AmbrelSlots.SlotChangesWhileProcessing'
  'AmbrelSlots.AChoiceMeetingARunningBlockLoadsAtTheNextTick'
  'PluginState.HostValuesFromAnyThreadAreInTheControllersState'
  'PluginState.BlocksStayRealTimeSafeDuringASynchronisedRestore'
  # The VST2 entry: its effects, editor thread and host calls around the
  # controllers' work lock.
  'AmbrelModule.Vst2EditorRequestsGoOnWhileAnotherEffectWorks'
  'AmbrelModule.Vst2ProgramIsThePresetThatPlays'
  'Vst2EditorThread.*'
  'NKSHostNotifier.*'
  'Vst2Entry.EditorDrivenFromAnotherThreadThanTheEffectsMaker'
  'Vst2Entry.AChunkRestoredOffTheEditorsThreadIsTakenAtOnce'
  'Vst2Entry.AnEffectMadeOffTheMessageThreadKeepsTheChunkRestoredNext'
  'Vst2Entry.AControllersValueIsSavedAndToldWithNoEditor'
  'Vst2Entry.TheProductsChunkAfterAControllerRideHoldsItsLastValue'
  # The value path: what plays, what is saved and what the host is told, where
  # another thread saves or tells during blocks.
  'AmbrelSound.AStateSavedDuringABlockHoldsNoCopyOfAnOlderControllerValue'
  'AmbrelSound.AMidiControllersValueIsSavedWithNoRunLoop'
  # Models and set-ups changed while blocks play: the worker applies them
  # against the render thread.
  'AmbrelSound.AStateRestoredOverAnotherModelIsSavedAsRestored'
  'AmbrelSound.AModelOrSetupChosenByAutomationIsSavedWithItsOwnValues'
  'AmbrelSound.AStateSoundsTheSameWhateverCameBefore'
  'HostEchoes.*'
  'GestureSet.*'
  'HostProgramLoad.*'
  'ProcessDataManager.*'
)
PROC_TSAN=(
  'Convolver.ThreadedEqualsOffline'
  'Convolver.LateTailIsCountedAndReported'
  'ConvoReverbModule.OfflineSwitchIsMadeByTheWorker'
  'PianoEffectsChain.RoomChangeFadesOutRebuildsAndFadesIn'
  'PianoEffectsChain.AudioPathIsRealTimeSafeAcrossChanges'
  'BrisantModels.*'
  'BrisantRealTime.*'
  'BrisantRealEngine.AnAudioThreadWaitsForNothingWhicheverThreadItIs'
)
# The AAX wrapper with the host's audio, parameter and interface threads together.
AAX_TSAN=(
  'WrapperThreads.*'
  'ParameterTransfer.*'
)
# The editor: OpenGL frames on the render thread while the rendering switch
# toggles, and a log storm from four threads into the log view. Under a display.
GUI_TSAN=(
  'EditorOpenGLTest.*'
)
JUCE_TSAN=(
  'GuiEnvironment.*'
  'LoggerOutputView.*'
)
TSAN_TARGETS+=(test_wrapperlib test_processor test_aax test_wrapperlib_gui test_jucenorvaklib)
declare -A TSAN_FILTER=(
  [test_basictools]='*'
  [test_engine_bas]='*'
  [test_engine_eng]="$(IFS=:; echo "${ENG_TSAN[*]}")"
  [test_engine_rev]="$(IFS=:; echo "${REV_TSAN[*]}")"
  [test_wrapperlib]="$(IFS=:; echo "${WRAP_TSAN[*]}")"
  [test_processor]="$(IFS=:; echo "${PROC_TSAN[*]}")"
  [test_aax]="$(IFS=:; echo "${AAX_TSAN[*]}")"
  [test_wrapperlib_gui]="$(IFS=:; echo "${GUI_TSAN[*]}")"
  [test_jucenorvaklib]="$(IFS=:; echo "${JUCE_TSAN[*]}")"
)

# The filtered programs are built from just the files holding their tests'
# suites (a "Prefix/" of parameterised suites dropped).
subset_of() {
  local dir=$1 p suite
  shift
  for p in "$@"; do
    suite=${p%%.*}
    suite=${suite#*/}
    grep -rlE "^(TEST|TEST_F|TEST_P|TYPED_TEST)\(\s*${suite}\s*," "$ROOT/tests/$dir" --include='*.cpp' || true
  done | sed "s#^$ROOT/##" | sort -u | paste -sd';'
}
cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DNORVAK_TSAN=ON "${SAN_FLAGS[@]}" \
  "-DNORVAK_TEST_SUBSET_test_engine_eng=$(subset_of engine/eng "${ENG_TSAN[@]}")" \
  "-DNORVAK_TEST_SUBSET_test_engine_rev=$(subset_of engine/rev "${REV_TSAN[@]}")" \
  "-DNORVAK_TEST_SUBSET_test_wrapperlib=$(subset_of wrapperlib "${WRAP_TSAN[@]}")" \
  "-DNORVAK_TEST_SUBSET_test_processor=$(subset_of processor "${PROC_TSAN[@]}")" \
  "-DNORVAK_TEST_SUBSET_test_aax=$(subset_of aax "${AAX_TSAN[@]}")" \
  "-DNORVAK_TEST_SUBSET_test_wrapperlib_gui=$(subset_of wrapperlib_gui "${GUI_TSAN[@]}")" \
  "-DNORVAK_TEST_SUBSET_test_jucenorvaklib=$(subset_of jucenorvaklib "${JUCE_TSAN[@]}")"
cmake --build "$ROOT/build-tsan" -j "$JOBS" --target "${TSAN_TARGETS[@]}"
mkdir -p "$ROOT/build-tsan/test-tmp"
passed=0
failed=0
shards=$((JOBS < 6 ? JOBS : 6))
for t in "${TSAN_TARGETS[@]}"; do
  exe=$(find "$ROOT/build-tsan/tests" -maxdepth 1 -type f -name "$t" | head -n1)
  # A pattern that matches nothing (a renamed test, a file left out) is a failure.
  IFS=: read -ra patterns <<<"${TSAN_FILTER[$t]}"
  for p in "${patterns[@]}"; do
    if [ -z "$("$exe" --gtest_list_tests --gtest_filter="$p" | grep '^  ' || true)" ]; then
      echo "tsan: no test of $t matches '$p'"
      failed=$((failed + 1))
    fi
  done
  echo "tsan: $t (${TSAN_FILTER[$t]})"
  # Programs that draw get a virtual display.
  run=("$exe")
  if grep -qx "$t" "$ROOT/build-tsan/tests/display-programs" 2>/dev/null; then
    run=("$ROOT/scripts/with-display.sh" "$exe")
  fi
  # The program's tests run in $shards shards side by side (each process costs
  # ThreadSanitizer's shadow memory, about 1.5 GB for the plug-in's), each with
  # per-user folders of its own.
  pids=()
  for ((s = 0; s < shards; s++)); do
    home="$ROOT/build-tsan/test-tmp/user-$t.$s"
    mkdir -p "$home/data" "$home/config"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" NORVAK_TEST_TMP="$ROOT/build-tsan/test-tmp" \
      GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$s" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
      timeout 1800 "${run[@]}" --gtest_brief=1 --gtest_filter="${TSAN_FILTER[$t]}" >"$ROOT/build-tsan/test-tmp/$t.$s.log" 2>&1 &
    pids+=($!)
  done
  ok=1
  for s in "${!pids[@]}"; do
    if ! wait "${pids[$s]}"; then
      ok=0
      echo "tsan: $t shard $s/$shards failed"
      tail -n 200 "$ROOT/build-tsan/test-tmp/$t.$s.log"
    fi
  done
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "tsan: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
