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
# case: locks held (each FILE=SECONDS, the seconds it is held for), setup's bound,
# the most seconds setup may take, what must and must not be said (extended
# regular expressions). Each case runs in the caller's environment and again in
# German, as a German user's apt would speak: setup looks for apt's words, so it
# must hear them untranslated.
run_case() {
  local name=$1 locks=$2 bound=$3 most=$4 expect=$5 refuse=$6 language
  for language in "" de; do
    /usr/bin/python3 -c '
import fcntl, sys, time
held = []
for arg in sys.argv[2:]:
    path, seconds = arg.rsplit("=", 1)
    f = open(path, "w")
    fcntl.lockf(f, fcntl.LOCK_EX)
    held.append((float(seconds), f))
open(sys.argv[1], "w").close()
start = time.monotonic()
for seconds, f in sorted(held, key=lambda h: h[0]):
    time.sleep(max(0.0, start + seconds - time.monotonic()))
    f.close()' "$work/ready" $locks &
    local holder=$!
    while [ ! -e "$work/ready" ]; do sleep 0.1; done
    local start=$SECONDS status=0 env=()
    if [ -n "$language" ]; then env=(LANGUAGE="$language" LC_ALL=C.UTF-8); fi
    env "${env[@]}" APT_CONFIG="$work/apt.conf" DPKG_ADMINDIR="$work/dpkg" SETUP_LOCK_TIMEOUT="$bound" \
      bash "$SETUP" >"$work/out" 2>&1 || status=$?
    local took=$((SECONDS - start))
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    rm -f "$work/ready"
    local said
    said=$(grep -c "^setup: another package manager holds its lock" "$work/out" || true)
    local why="" label="$name${language:+ (LANGUAGE=$language)}"
    if ! grep -Eq "$expect" "$work/out"; then why="no \"$expect\""; fi
    if grep -Eq "$refuse" "$work/out"; then why="$why; \"$refuse\""; fi
    if [ "$said" != 1 ]; then why="$why; the wait said $said times"; fi
    if [ "$status" = 0 ]; then why="$why; setup passed with no package to be found"; fi
    if [ "$took" -gt "$most" ]; then why="$why; took ${took} s (at most $most)"; fi
    if [ -n "$why" ]; then
      echo "FAILED: $label: ${why#; }"
      sed 's/^/    /' "$work/out"
      failures=$((failures + 1))
    else
      echo "passed: $label (${took} s)"
    fi
  done
}

# An install and an update that wait for the lock and then go on to the install's
# own error (the locks are held long enough to outlast setup's look at the
# installed packages).
refused='Could not get lock|Unable to acquire the dpkg frontend lock'
dpkg_locks() { echo "$work/dpkg/lock-frontend=$1 $work/dpkg/lock=$1"; }
run_case "dpkg's lock held 8 s" "$(dpkg_locks 8)" 60 25 "Unable to locate package" "$refused"
run_case "the lists' lock held 8 s" "$work/lists/lock=8" 60 25 "Unable to locate package" "$refused"
# The bound: a lock held longer stops setup with apt's own message.
run_case "dpkg's lock held past the bound" "$(dpkg_locks 12)" 2 10 "$refused" "Unable to locate package"
# One bound for the update and the install together: the lists' lock held for most
# of it, then dpkg's past it.
run_case "the lists' lock, then dpkg's, past the bound" "$work/lists/lock=6 $(dpkg_locks 20)" 9 13 "$refused" \
  "Unable to locate package"
[ "$failures" = 0 ]
