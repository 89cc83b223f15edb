#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and renders a one-note MIDI file with
# the installed render tool, given nothing but the input and output: it finds
# the engine library and the banks from its own place in the installed tree.
# Then a copy of the tool outside that tree, given only the installed engine,
# finds the banks in the system data folder (XDG_DATA_DIRS).
set -euo pipefail
build="$1"; dir="$2"
rm -rf "$dir"
mkdir -p "$dir/elsewhere"
DESTDIR="$dir/root" cmake --install "$build" --prefix /usr >/dev/null
root="$dir/root/usr"
# Type 0, 480 ticks a quarter: C4 at velocity 100 for one quarter.
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\15\0\220\74\144\203\140\200\74\100\0\377\57\0' >"$dir/note.mid"

# A finished render: stereo at 48 kHz and at least the note's half second long.
check_wav() {
  [ "$(soxi -c "$1")" = 2 ] && [ "$(soxi -r "$1")" = 48000 ] && [ "$(soxi -s "$1")" -ge 24000 ] \
    || { echo "unexpected file: $(soxi "$1")"; exit 1; }
}

env -u XDG_DATA_DIRS "$root/bin/kelm-render" --quiet "$dir/note.mid" "$dir/installed.wav"
check_wav "$dir/installed.wav"

cp "$root/bin/kelm-render" "$dir/elsewhere/"
XDG_DATA_DIRS="$root/share" "$dir/elsewhere/kelm-render" --quiet --engine "$root/lib/Norvak/kaldera64.so" \
  "$dir/note.mid" "$dir/system.wav"
check_wav "$dir/system.wav"
# Without the system data folder the copy finds no banks and says so.
if XDG_DATA_DIRS=/nonexistent "$dir/elsewhere/kelm-render" --quiet --engine "$root/lib/Norvak/kaldera64.so" \
  "$dir/note.mid" "$dir/none.wav" 2>"$dir/none.txt"; then
  echo "rendered without banks"; exit 1
fi
grep -q "no instrument banks found" "$dir/none.txt" || { cat "$dir/none.txt"; exit 1; }
[ ! -e "$dir/none.wav" ] || { echo "a WAV was left behind"; exit 1; }
echo "installed render tool: engine and banks found in the installed tree and the system data folder"
