#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and returns its status.
# The server picks a free display number itself (-displayfd), so runs started
# side by side never share or steal one another's display; xvfb-run's guess of a
# free number can race, and a client then reaches another run's server.
# Usage: with-display.sh COMMAND [ARGS...]
set -euo pipefail

work="$(mktemp -d)"
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# No -auth: the server only listens on its local socket, for this user's runs.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/number" 2>"$work/server.log" &
server=$!

# The number arrives, with a new line, once the server accepts connections.
for _ in $(seq 1 1200); do
  if grep -q . "$work/number" 2>/dev/null && [ "$(wc -l <"$work/number")" -ge 1 ]; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with-display: the virtual display did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.05
done
number="$(head -n 1 "$work/number")"
if [ -z "$number" ]; then
  echo "with-display: the virtual display gave no number within a minute" >&2
  exit 1
fi

status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
