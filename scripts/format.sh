#!/usr/bin/env bash
# Formats every tracked C and C++ file with the project's .clang-format.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  change nothing; fail and list the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--check" ]; then
  if printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$CLANG_FORMAT" --dry-run -Werror >/dev/null 2>&1; then
    echo "format: ${#files[@]} files formatted"
  else
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" --dry-run -Werror 2>&1 | grep -E '^[^ ].*: error:' | cut -d: -f1 | sort -u | sed 's/^/format: not formatted: /'
    echo "format: run scripts/format.sh"
    exit 1
  fi
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$CLANG_FORMAT" -i
fi
