#!/usr/bin/env bash
# What an idle open editor costs a real-time JUCE host (scripts/real-host/juce_idle_host.cpp):
# the host is built once with the framework's own VST3 hosting from Debian's JUCE
# modules, then, on a virtual display of its own (scripts/with-display.sh), plays the
# bundle at 48 kHz in blocks of 512 and measures the process and its message thread
# with no window, with the framework's empty window and with the editor open
# (SECONDS each, default 30). With --strace the message thread's system calls of
# the editor's window are counted too (strace -c -f over the whole run).
# Usage: scripts/real-host/juce-idle.sh [--strace] [bundle] [seconds]
#   bundle: an ambrel.vst3 folder, default $BUILD_DIR/ambrel.vst3. The bundle of a
#   sanitizer tree runs with the sanitizers' run-time loaded first (the figures are
#   then the sanitizer's, several times the optimised tree's).
# The host is built into $BUILD_DIR/juce-idle-host.
set -euo pipefail
source "$(dirname "$0")/../env.sh"
STRACE=0
if [ "${1:-}" = "--strace" ]; then STRACE=1; shift; fi
BUNDLE="$(realpath -m "${1:-$BUILD_DIR/ambrel.vst3}")"
SECONDS_EACH="${2:-30}"
OUT="$BUILD_DIR/juce-idle-host"
MODULES=/usr/share/juce/modules
mkdir -p "$OUT"

defs=(-DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1 -DJUCE_PLUGINHOST_VST3=1
  -DJUCE_PLUGINHOST_LADSPA=0 -DJUCE_PLUGINHOST_LV2=0 -DJUCE_USE_CURL=0 -DJUCE_WEB_BROWSER=0
  -DJUCE_DISPLAY_SPLASH_SCREEN=0 -DJUCE_REPORT_APP_USAGE=0 -DJUCE_MODAL_LOOPS_PERMITTED=0 -DNDEBUG=1)
modules=(juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra juce_audio_basics
  juce_audio_processors)
for m in "${modules[@]}"; do defs+=("-DJUCE_MODULE_AVAILABLE_$m=1"); done
flags=(-std=c++17 -O2 -g1 -fPIC -w -I"$MODULES" -I"$MODULES/juce_audio_processors/format_types/VST3_SDK" $(pkg-config --cflags freetype2 fontconfig))
objects=()
for m in "${modules[@]}"; do
  obj="$OUT/$m.o"
  if [ ! -f "$obj" ]; then
    echo "juce-idle: building $m" >&2
    ccache g++ "${flags[@]}" "${defs[@]}" -c "$MODULES/$m/$m.cpp" -o "$obj"
  fi
  objects+=("$obj")
done
ccache g++ "${flags[@]}" "${defs[@]}" -c "$(dirname "$0")/juce_idle_host.cpp" -o "$OUT/host.o"
g++ "${flags[@]}" -o "$OUT/juce_idle_host" "$OUT/host.o" "${objects[@]}" \
  $(pkg-config --libs freetype2 fontconfig libpng libjpeg zlib) -lX11 -lpthread -ldl -lrt

run=("$OUT/juce_idle_host" "$BUNDLE" "$SECONDS_EACH")
preload=()
module="$(find "$BUNDLE/Contents" -name '*.so' -path '*x86_64-linux*' | head -n 1)"
if [ -n "$module" ] && ldd "$module" 2>/dev/null | grep -q libasan; then
  preload=(env "LD_PRELOAD=$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    ASAN_OPTIONS=detect_leaks=0)
fi
if [ "$STRACE" = 1 ] && command -v strace >/dev/null; then
  run=(strace -c -f -o "$OUT/strace.txt" "${run[@]}")
fi
# Per-user folders of the run's own, as a new user's.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" bash "$(dirname "$0")/../with-display.sh" \
  "${preload[@]}" "${run[@]}"
[ "$STRACE" = 1 ] && [ -f "$OUT/strace.txt" ] && head -n 20 "$OUT/strace.txt"
exit 0
