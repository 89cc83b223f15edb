#!/usr/bin/env bash
# Sets up, builds everything and runs every test.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure_and_build "$@"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 900
