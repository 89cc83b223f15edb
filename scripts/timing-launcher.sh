#!/usr/bin/env bash
# Compiler and linker launcher of a timed tree (scripts/build-timing.sh): runs one
# build step and, when NORVAK_TIMING_LOG names a file, appends the step's output
# and the user and system CPU seconds it took (the compiler's children included)
# to it. Without NORVAK_TIMING_LOG it only runs the step.
if [ -z "${NORVAK_TIMING_LOG:-}" ]; then
  exec "$@"
fi
"$@"
status=$?
out=""
prev=""
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out=$arg; fi
  prev=$arg
done
# The second line of `times` holds the CPU time of this shell's finished children
# (written from this shell itself: a subshell would count its own).
times >"$NORVAK_TIMING_LOG.$$"
sed -n 2p "$NORVAK_TIMING_LOG.$$" | awk -v out="$out" '{
  split($1, u, "m"); split($2, s, "m")
  printf "%s\t%.3f\t%.3f\n", out, u[1] * 60 + u[2], s[1] * 60 + s[2]
}' >>"$NORVAK_TIMING_LOG"
rm -f "$NORVAK_TIMING_LOG.$$"
exit $status
