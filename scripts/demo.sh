#!/usr/bin/env bash
# Sets up, builds everything and runs the main job: prints what the product
# resolves on this machine, then renders the demo phrase to a WAV file.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure_and_build "$@"
"$BUILD_DIR/tools/norvak-info"
"$BUILD_DIR/tools/kelm-phrase" "$BUILD_DIR/demo.wav"
