#!/usr/bin/env bash
# Sets up, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (tree: $TEST_DIR, default build-asan) and runs every test, each program in
# $JOBS shards, with leak checking, then the tools' own checks. Extra arguments
# go to CMake. The set-up includes the recorded grand the realism test sets our
# pianos beside (--reference).
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh" --reference
BUILD_DIR="${TEST_DIR:-$ROOT/build-asan}"
configure_and_build -DNORVAK_SANITIZE=ON "${SANITIZER_FLAGS[@]}" "$@"
ASAN_OPTIONS=detect_leaks=1 bash "$ROOT/scripts/run-tests.sh" "$BUILD_DIR"
# The tools' own checks.
cd "$BUILD_DIR"
ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L tool
