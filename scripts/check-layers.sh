#!/usr/bin/env bash
# The engine's folders depend one way only: bas <- dsp <- {eng, rev}. The reverbs
# (rev) sit on eng's level: they use the hand-over and the reverb records of eng,
# and eng's piano reverbs use rev's reverb line. A file of a lower folder that
# includes a higher one fails the check.
#
# The editor library's declarative core (jucenorvaklib/DeclarativeUI) knows no
# widget and no action: the families enter their element names in its element
# registry. Animation.cpp and Layout.cpp are actions that still live in the core's
# folder; they are let through until they move to actions/.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
check() {
  local dir=$1 pattern=$2 allowed=${3:-}
  local files
  files=$(git ls-files "$dir" | grep -E '\.(h|cpp)$' | grep -vxF -e "${allowed:-/}" || true)
  if [ -n "$files" ] && hits=$(echo "$files" | xargs grep -nE "#include \"(\.\./)*($pattern)/" 2>/dev/null); then
    echo "layers: $dir must not include $pattern:"
    echo "$hits"
    bad=1
  fi
}
check engine/bas 'dsp|eng|rev'
check engine/dsp 'eng|rev'
check jucenorvaklib/DeclarativeUI '(jucenorvaklib/)?(widgets|actions)' \
  "$(printf '%s\n' jucenorvaklib/DeclarativeUI/Animation.cpp jucenorvaklib/DeclarativeUI/Layout.cpp)"
[ "$bad" -eq 0 ] && echo "layers: engine includes go one way; the editor's core includes no widget or action"
exit "$bad"
