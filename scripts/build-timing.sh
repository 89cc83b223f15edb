#!/usr/bin/env bash
# Builds a tree cold and prints where the build time goes: a fresh compiler cache
# in a temporary folder, the build pinned to the given cores, then the wall time
# and CPU seconds (user + system) of the whole build and, per library and program,
# its steps' CPU seconds and their summed duration.
#
#   bash scripts/build-timing.sh [CORES] [TARGET...]
#
# CORES is a count (the machine's last N processors; default 2) or a processor
# list as taskset takes it ("6,7", "4-7"); as many jobs run as it names. TARGETs
# (default: everything) are built in place of the whole tree. TIMING_TREE=test
# (default) is the test command's sanitizer tree, TIMING_TREE=opt its optimised
# one (the main job's flags, with the test programs), TIMING_TREE=main the main
# job's tree; TIMING_DIR (default build-timing) is the tree's folder, made anew;
# TIMING_CMAKE_ARGS (split at spaces) go to CMake after the tree's own options.
#
# CPU seconds come from the compiler and linker launcher (scripts/timing-launcher.sh),
# which records each step's own CPU use; steps that run without it (custom
# commands, archives) are listed by their duration. The machine may be busy with
# other work: a target's CPU seconds hold up under load better than wall time.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cores="${1:-2}"
shift || true
if [[ "$cores" =~ ^[0-9]+$ ]]; then
  n=$(nproc --all)
  [ "$cores" -le "$n" ] || cores=$n
  cores="$((n - cores))-$((n - 1))"
fi
jobs=$(python3 -c 'import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    n += int(b or a) - int(a) + 1
print(n)' "$cores")
tree="${TIMING_DIR:-$ROOT/build-timing}"
case "${TIMING_TREE:-test}" in
  test) flags=(-DNORVAK_SANITIZE=ON "${SANITIZER_FLAGS[@]}") ;;
  opt) flags=("${OPT_TEST_FLAGS[@]}") ;;
  main) flags=("${MAIN_FLAGS[@]}") ;;
  *)
    echo "build-timing: TIMING_TREE is test, opt or main" >&2
    exit 2
    ;;
esac
bash "$ROOT/scripts/setup.sh"

cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
export CCACHE_DIR="$cache"
export NORVAK_TIMING_LOG="$tree/timing-steps.log"
rm -rf "$tree"
mkdir -p "$tree"
launcher="$ROOT/scripts/timing-launcher.sh;$(command -v ccache)"
taskset -c "$cores" cmake -S "$ROOT" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${flags[@]}" \
  "-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" \
  "-DCMAKE_CXX_LINKER_LAUNCHER=$ROOT/scripts/timing-launcher.sh" ${TIMING_CMAKE_ARGS:-} >"$tree/configure.log"
: >"$NORVAK_TIMING_LOG"
echo "build-timing: ${TIMING_TREE:-test} tree in $tree, cores $cores ($jobs jobs), load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg) at the start, empty compiler cache"
/usr/bin/time -f "%e %U %S" -o "$tree/timing-total" taskset -c "$cores" ninja -C "$tree" -j "$jobs" "$@" \
  >"$tree/build.log" 2>&1 || {
  tail -n 40 "$tree/build.log"
  exit 1
}
python3 - "$tree" <<'PY'
import collections, os, re, sys

tree = sys.argv[1]
wall, user, system = (float(x) for x in open(os.path.join(tree, "timing-total")).read().split()[-3:])

# The targets' own names for the files they make (build.ninja's phony aliases).
alias = {}
for line in open(os.path.join(tree, "build.ninja")):
    m = re.match(r"build ([^ /:$]+): phony (\S+)$", line.rstrip())
    if m:
        alias.setdefault(m.group(2), m.group(1))

def target_of(path):
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", path)
    if m:
        return m.group(1)
    return alias.get(path)

# Each step's duration from ninja's log (one line per output; a step is its start and end).
durations = {}
steps = {}
for line in open(os.path.join(tree, ".ninja_log")):
    if line.startswith("#"):
        continue
    start, end, _, out, _ = line.split("\t")
    durations[out] = (int(end) - int(start)) / 1000
    steps.setdefault((start, end), out)

cpu = collections.defaultdict(float)
step_time = collections.defaultdict(float)
count = collections.Counter()
launched = set()
for line in open(os.path.join(tree, "timing-steps.log")):
    out, u, s = line.rstrip("\n").split("\t")
    name = target_of(out) or "(unattributed)"
    cpu[name] += float(u) + float(s)
    step_time[name] += durations.get(out, 0.0)
    count[name] += 1
    launched.add(out)
others = sorted(((durations[o], o) for o in steps.values() if o not in launched), reverse=True)

print(f"whole build: {wall:.0f} s wall, {user + system:.0f} CPU s ({user:.0f} user, {system:.0f} system), "
      f"{len(steps)} steps")
print(f"{'library or program':34} {'steps':>6} {'CPU s':>9} {'step s':>9}")
shown = 0.0
for name in sorted(cpu, key=cpu.get, reverse=True):
    print(f"{name:34} {count[name]:6d} {cpu[name]:9.1f} {step_time[name]:9.1f}")
print(f"{'compiler and linker steps':34} {sum(count.values()):6d} {sum(cpu.values()):9.1f} "
      f"{sum(step_time.values()):9.1f}")
print(f"other steps (custom commands, archives): {len(others)}, {sum(d for d, _ in others):.1f} step s; the longest:")
for d, o in others[:8]:
    print(f"  {d:8.1f}  {o}")
PY
