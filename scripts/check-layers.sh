#!/usr/bin/env bash
# The engine's folders depend one way only: bas <- dsp <- {eng, rev}. The reverbs
# (rev) sit on eng's level: they use the hand-over and the reverb records of eng,
# and eng's piano reverbs use rev's reverb line. A file of a lower folder that
# includes a higher one fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
check() {
  local dir=$1 pattern=$2
  if hits=$(git ls-files "$dir" | grep -E '\.(h|cpp)$' | xargs grep -nE "#include \"($pattern)/" 2>/dev/null); then
    echo "layers: $dir must not include $pattern:"
    echo "$hits"
    bad=1
  fi
}
check engine/bas 'dsp|eng|rev'
check engine/dsp 'eng|rev'
[ "$bad" -eq 0 ] && echo "layers: engine includes go one way"
exit "$bad"
