#!/usr/bin/env bash
# scripts/setup.sh while another package manager holds its locks. apt is pointed at
# a folder of its own (APT_CONFIG: its state, lists and cache there, no sources,
# no dpkg to run) and dpkg-query at an empty package database (DPKG_ADMINDIR), so
# every package counts as missing and the install ends at "Unable to locate
# package": the system's own packages and locks are never touched. The locks are
# held as apt and dpkg hold them (fcntl locks) by a Python process. Needs root, as
# setup does without sudo.
set -euo pipefail
SETUP="$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup_test: skipped (needs root)"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dpkg" "$work/lists/partial" "$work/cache/archives/partial" "$work/etc/apt.conf.d" \
  "$work/etc/preferences.d" "$work/etc/sources.list.d" "$work/log"
touch "$work/dpkg/status" "$work/etc/sources.list"
cat >"$work/apt.conf" <<CONF
Dir::State::status "$work/dpkg/status";
Dir::State::Lists "$work/lists/";
Dir::Cache "$work/cache/";
Dir::Etc::sourcelist "$work/etc/sources.list";
Dir::Etc::sourceparts "$work/etc/sources.list.d/";
Dir::Etc::parts "$work/etc/apt.conf.d/";
Dir::Etc::preferencesparts "$work/etc/preferences.d/";
Dir::Log "$work/log/";
Dir::Bin::dpkg "/bin/false";
CONF

failures=0
# case: lock files held, seconds held, setup's bound, what must and must not be said
# (extended regular expressions)
run_case() {
  local name=$1 locks=$2 hold=$3 bound=$4 expect=$5 refuse=$6
  /usr/bin/python3 -c '
import fcntl, sys, time
held = [open(p, "w") for p in sys.argv[2:]]
for f in held: fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[1] + ".ready", "w").close()
time.sleep(float(sys.argv[1].rsplit("-", 1)[1]))' "$work/hold-$hold" $locks &
  local holder=$!
  while [ ! -e "$work/hold-$hold.ready" ]; do sleep 0.1; done
  local start=$SECONDS status=0
  APT_CONFIG="$work/apt.conf" DPKG_ADMINDIR="$work/dpkg" SETUP_LOCK_TIMEOUT="$bound" \
    bash "$SETUP" >"$work/out" 2>&1 || status=$?
  local took=$((SECONDS - start))
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  rm -f "$work/hold-$hold.ready"
  local said
  said=$(grep -c "^setup: another package manager holds its lock" "$work/out" || true)
  local why=""
  if ! grep -Eq "$expect" "$work/out"; then why="no \"$expect\""; fi
  if grep -Eq "$refuse" "$work/out"; then why="$why; \"$refuse\""; fi
  if [ "$said" != 1 ]; then why="$why; the wait said $said times"; fi
  if [ "$status" = 0 ]; then why="$why; setup passed with no package to be found"; fi
  if [ "$took" -gt $((hold + bound + 10)) ]; then why="$why; took ${took} s"; fi
  if [ -n "$why" ]; then
    echo "FAILED: $name: ${why#; }"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  else
    echo "passed: $name (${took} s)"
  fi
}

# An install and an update that wait for the lock and then go on to the install's
# own error (the locks are held long enough to outlast setup's look at the
# installed packages).
refused='Could not get lock|Unable to acquire the dpkg frontend lock'
run_case "dpkg's lock held 8 s" "$work/dpkg/lock-frontend $work/dpkg/lock" 8 60 "Unable to locate package" "$refused"
run_case "the lists' lock held 8 s" "$work/lists/lock" 8 60 "Unable to locate package" "$refused"
# The bound: a lock held longer stops setup with apt's own message.
run_case "dpkg's lock held past the bound" "$work/dpkg/lock-frontend $work/dpkg/lock" 12 2 "$refused" \
  "Unable to locate package"
[ "$failures" = 0 ]
