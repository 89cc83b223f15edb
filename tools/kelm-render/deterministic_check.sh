#!/usr/bin/env bash
# Renders a few notes in a convolution room twice, each time in a new process,
# and requires the same bytes: the room's FFT plans must not depend on how fast
# the machine happened to run while they were made.
set -euo pipefail
render="$1"; dir="$2"
rm -rf "$dir"
mkdir -p "$dir"
# Type 0, 480 ticks a quarter: C4, E4 and G4 at velocity 100 for one quarter.
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\35\0\220\74\144\0\220\100\144\0\220\103\144\203\140\200\74\100\0\200\100\100\0\200\103\100\0\377\57\0' >"$dir/chord.mid"
for run in 1 2; do
  "$render" --quiet --room "Concert Hall Impulse" "$dir/chord.mid" "$dir/run$run.wav"
done
cmp "$dir/run1.wav" "$dir/run2.wav"
echo "two renders in the hall, byte for byte the same"
