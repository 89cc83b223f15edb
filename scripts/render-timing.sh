#!/usr/bin/env bash
# Times the render tool on the two heavy scores (60 s of dense pedalled chords,
# 60 s of pedalled 88-key glissandos) with the concert grand at 48 kHz in
# 64-frame blocks: once on one core, once with a string thread per core this
# process may run on. Needs a built tree (scripts/build.sh); prints audio
# seconds against CPU and wall seconds for each run.
set -euo pipefail
source "$(dirname "$0")/env.sh"
dir="$BUILD_DIR/timing"
"$BUILD_DIR/tools/norvak-timing-scores" "$dir"
cores=$(nproc)
for score in chords glissando; do
  for threads in 1 "$cores"; do
    echo "$score, $threads thread(s):"
    "$BUILD_DIR/tools/kelm-render" --quiet --time --rate 48000 --block 64 --threads "$threads" \
      "$dir/$score.mid" "$dir/$score-$threads.wav"
  done
done
