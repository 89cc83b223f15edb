#!/usr/bin/env bash
# Sets up, builds the product with its tools and banks (no test programs or
# benchmarks: scripts/test.sh builds those) and runs the main job: prints what
# the product resolves on this machine, then renders the demo piece with the
# concert grand through the engine library into build/demo.wav (dry) and
# build/demo-hall.wav (in the concert hall). Extra arguments go to CMake.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure_and_build "${MAIN_FLAGS[@]}" "$@"
"$BUILD_DIR/tools/norvak-info"
bash "$ROOT/tools/kelm-render/render_demo.sh" "$BUILD_DIR/tools/norvak-demo-piece" "$BUILD_DIR/tools/kelm-render" \
  "$BUILD_DIR"
