# Sourced by the build scripts: compiler cache outside the clone, keyed on paths
# relative to the clone so that a fresh clone in another folder still hits.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$ROOT"
# The trees carry debug information, for which ccache hashes the build folder by
# default: that would make every clone and worktree miss. Their objects only
# differ in the recorded compile folder, which nothing here relies on.
export CCACHE_NOHASHDIR=1
# Precompiled headers are cacheable only with the pch_defines and include_file_* sloppiness.
export CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
# A miss is compiled once, without a separate preprocessor run for its key: the
# key comes from the compiler's own dependency list (-MD, which every tree's
# compiles write). A cold cache's build saves that run on every file; entries
# made without this mode are still found.
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
# LeakSanitizer's tracer reads each suspended thread's registers and crashes on
# it (signal 11, "Tracer caught signal") when a thread holds AVX-512 state, as
# the engine's render threads do on processors that have it; leaks are still
# found through the heap, the stacks and the thread-local storage.
export LSAN_OPTIONS="${LSAN_OPTIONS:-use_registers=0}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
JOBS="${JOBS:-$(nproc)}"

# The sanitizer trees build the test programs and trade optimisation and full
# debug information (line tables are enough for their reports) for compile
# time, and leave the benchmarks out. -Og compiles the instrumented code in about
# three fifths of -O1's time (a batch of the engine's files, one core: 21.2 s
# against 34.0 s), and its renders run about a twentieth slower.
SANITIZER_FLAGS=(-DNORVAK_BUILD_TESTS=ON -DNORVAK_BUILD_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG")
# The main job's tree: the product, its tools and banks, optimised, with line
# tables; no test programs or benchmarks (a tree made before keeps none either).
MAIN_FLAGS=(-DNORVAK_BUILD_TESTS=OFF -DNORVAK_BUILD_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# The test command's optimised tree: the main job's build type, with the test
# programs (where the real-time guard also counts blocking waits).
OPT_TEST_FLAGS=(-DNORVAK_BUILD_TESTS=ON -DNORVAK_BUILD_BENCHMARKS=OFF "${MAIN_FLAGS[@]:2}")

# Runs a command and prints its wall time ("time: LABEL: M min SS s"), for the
# landing check's time on two cores (docs/building.md); returns its status.
#   timed LABEL COMMAND...
timed() {
  local label=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  printf 'time: %s: %d min %02d s\n' "$label" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60))
  return $status
}

configure_and_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}
