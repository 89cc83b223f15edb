#!/bin/sh
# Makes an instrument's soundboard folder from a build tree that has made it
# already, when that tree made it from the same description; otherwise runs the
# command that follows (kelm-soundboard). The impulses are 16-bit little-endian
# WAV files, the same bytes whichever tree's tool computed them.
#
# usage: board-from.sh OTHER_SRC DESCRIPTION FOLDER COMMAND...
set -eu
other=$1
description=$2
folder=$3
shift 3
name=$(basename "$description" .board)
if cmp -s "$description" "$other/$name.board" && [ -f "$other/$name-board/.made" ]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$other/$name-board/"*.wav "$folder/"
  echo "the $name soundboard taken from $other"
else
  "$@"
fi
