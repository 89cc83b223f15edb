#!/usr/bin/env bash
# Installs the i386 packages, then configures, builds and tests the 32-bit engine
# tree ($BUILD32_DIR, default build32): kaldera32.so, the bank tool, the concert
# grand's bank, and the entry point's checks. When $REFERENCE_BUILD (default
# build) holds a 64-bit build with kaldera64.so, kelm-entry and the banks, the
# 32-bit render of a short phrase is also compared with the 64-bit one, and the
# soundboards that build computed go into the 32-bit bank in place of computing
# them again. Extra arguments go to CMake.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh" --i386
BUILD_DIR="${BUILD32_DIR:-$ROOT/build32}"
REFERENCE="${REFERENCE_BUILD:-$ROOT/build}"
if [ -x "$REFERENCE/tools/kelm-entry" ] && [ -f "$REFERENCE/engine/kaldera64.so" ] \
  && [ -f "$REFERENCE/banks/concert-grand.svl" ]; then
  reference="$(cd "$REFERENCE" && pwd)"
else
  echo "build32: no 64-bit build with kelm-entry and the banks in $REFERENCE: the 32-bit render is not compared"
  reference=""
fi
configure_and_build -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i386-toolchain.cmake" \
  -DNORVAK_REFERENCE_BUILD="$reference" "$@"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS"
