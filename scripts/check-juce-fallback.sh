#!/usr/bin/env bash
# Builds the plug-in on a framework its patches were not made for: a copy of the
# modules folder (NORVAK_JUCE_MODULES_DIR's default) in which the file the
# idle-frames patch changes differs by one line. The configure must say so in one
# warning, build the module unpatched and give every file that uses the framework
# NORVAK_JUCE_LINUX_IDLE_FRAMES=0; then the plug-in's editor tests
# (test_wrapperlib_gui) must pass on it.
#
#   bash scripts/check-juce-fallback.sh [--quick]
#
# --quick (the landing check's form) stops after the configure's checks and the
# compile of the editor files that read the definition (EditorOpenGL.cpp,
# ViewRunLoop.cpp). The tree is the test command's sanitizer tree, in
# $FALLBACK_DIR (default build-juce-fallback, made anew each run).
set -euo pipefail
source "$(dirname "$0")/env.sh"
QUICK=0
for option in "$@"; do
  case "$option" in
  --quick) QUICK=1 ;;
  *)
    echo "check-juce-fallback: unknown option $option" >&2
    exit 2
    ;;
  esac
done
BUILD_DIR="${FALLBACK_DIR:-$ROOT/build-juce-fallback}"
JOBS="${JOBS:-4}"
modules_from="${NORVAK_JUCE_MODULES_DIR:-/usr/share/juce/modules}"
changed_file=juce_gui_basics/native/juce_linux_Windowing.cpp

rm -rf "$BUILD_DIR"
mkdir -p "$BUILD_DIR"
# The copy sits inside the tree, so that the compiler cache finds its paths again
# in the next run.
modules="$BUILD_DIR/juce-modules"
cp -r "$modules_from" "$modules"
# One line of the vertical-blank timer, as another framework release might have it.
sed -i 's/const auto frequencyToUse = newIntFrequencyHz != 0 ? newIntFrequencyHz : 100;/const auto frequencyToUse = newIntFrequencyHz > 0 ? newIntFrequencyHz : 100;/' \
  "$modules/$changed_file"
if cmp -s "$modules_from/$changed_file" "$modules/$changed_file"; then
  echo "check-juce-fallback: the line to change is not in $modules_from/$changed_file" >&2
  exit 1
fi

fail() {
  echo "check-juce-fallback: FAILED: $*" >&2
  exit 1
}
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_SANITIZE=ON \
  "${SANITIZER_FLAGS[@]}" -DNORVAK_JUCE_MODULES_DIR="$modules" >"$BUILD_DIR/configure.log" 2>&1 ||
  { cat "$BUILD_DIR/configure.log"; fail "the configure stopped"; }
warnings=$(grep -c "^CMake Warning at cmake/JucePatches.cmake" "$BUILD_DIR/configure.log" || true)
[ "$warnings" = 1 ] || { cat "$BUILD_DIR/configure.log"; fail "the configure warned $warnings times, not once"; }
grep -q "linux-idle-frames.patch, made for another $changed_file" "$BUILD_DIR/configure.log" ||
  fail "the warning does not name the patch and $changed_file"
[ ! -e "$BUILD_DIR/juce-patched" ] || fail "a patched copy of the modules was made"
objects=(wrapperlib/CMakeFiles/wrapperlib_gui.dir/src/editor/EditorOpenGL.cpp.o
  wrapperlib/CMakeFiles/wrapperlib_gui.dir/src/editor/ViewRunLoop.cpp.o)
for object in "${objects[@]}"; do
  ninja -C "$BUILD_DIR" -t commands "$object" | tail -1 | grep -q -- "-DNORVAK_JUCE_LINUX_IDLE_FRAMES=0" ||
    fail "$object is not compiled with NORVAK_JUCE_LINUX_IDLE_FRAMES=0"
done
sed -n '/^CMake Warning at cmake\/JucePatches.cmake/,/^Call Stack/p' "$BUILD_DIR/configure.log" | grep -v "^Call Stack"

if [ "$QUICK" = 1 ]; then
  cmake --build "$BUILD_DIR" -j "$JOBS" --target "${objects[@]}"
  echo "check-juce-fallback: passed (configure and the editor files that read the definition)"
  exit 0
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target ambrel-bundle test_wrapperlib_gui
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/config"
NORVAK_TEST_TMP="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  bash "$ROOT/scripts/with-display.sh" "$BUILD_DIR/tests/test_wrapperlib_gui" --gtest_brief=1 ||
  fail "test_wrapperlib_gui on the unpatched framework"
echo "check-juce-fallback: passed (the plug-in and its editor tests on an unpatched framework)"
