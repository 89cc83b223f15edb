#!/usr/bin/env bash
# The patched copy of a framework module follows the framework (cmake/JucePatches.cmake):
# a small CMake project patches a copy of the modules the patches name, then the
# framework changes under it as an update would change it, and a build of the
# project (which configures again by itself) must leave the copy holding the
# change: a file of the module the patch does not touch edited, a file added, a
# file removed.
#
#   bash scripts/check-juce-copy.sh
set -euo pipefail
source "$(dirname "$0")/env.sh"
modules_from="${NORVAK_JUCE_MODULES_DIR:-/usr/share/juce/modules}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-juce-copy: FAILED: $*" >&2
  exit 1
}

mkdir -p "$work/modules" "$work/project"
cp -r "$modules_from/juce_gui_basics" "$work/modules/"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(juce_copy_check NONE)
include($ROOT/cmake/JucePatches.cmake)
norvak_patch_juce_modules($work/modules \${PROJECT_BINARY_DIR}/juce-patched patched definitions)
file(WRITE \${PROJECT_BINARY_DIR}/patched.txt "\${patched} \${definitions}")
CMAKE
cmake -S "$work/project" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the configure stopped"; }
grep -q "juce_gui_basics NORVAK_JUCE_LINUX_IDLE_FRAMES=1" "$work/build/patched.txt" ||
  fail "the patch did not apply to $modules_from: $(cat "$work/build/patched.txt")"
copy="$work/build/juce-patched/juce_gui_basics"

build() {
  cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build stopped"; }
}
# A file the patch does not touch, as a newer release might have it.
edited=components/juce_Component.cpp
echo "// a newer release" >>"$work/modules/juce_gui_basics/$edited"
build
cmp -s "$work/modules/juce_gui_basics/$edited" "$copy/$edited" || fail "the copy kept the old $edited"
grep -q "NORVAK_JUCE_LINUX_IDLE_FRAMES=1" "$work/build/patched.txt" || fail "the patch is lost after the update"
# A file the release adds, then one it removes.
added=components/juce_Added.h
echo "// added" >"$work/modules/juce_gui_basics/$added"
build
[ -f "$copy/$added" ] || fail "the copy lacks the added $added"
rm "$work/modules/juce_gui_basics/$added"
build
[ ! -e "$copy/$added" ] || fail "the copy keeps the removed $added"
echo "check-juce-copy: the patched copy follows the framework (an edited, an added and a removed file)"
