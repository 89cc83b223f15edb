#!/usr/bin/env bash
# Sets up, then configures and builds everything. Extra arguments go to cmake.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure_and_build "$@"
