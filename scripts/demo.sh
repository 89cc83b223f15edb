#!/usr/bin/env bash
# Sets up, builds everything and runs the main job.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure_and_build "$@"
"$BUILD_DIR/tools/norvak-info"
