#!/usr/bin/env bash
# Runs the widget gallery on a description at both scales and checks that every
# widget of it got a non-empty PNG at rest and active, and that the contact sheet
# was written.
# Usage: check_gallery.sh GALLERY_TOOL GUI.xml OUTDIR
set -euo pipefail
tool=$1 gui=$2 out=$3
rm -rf "$out"
titles=$(sed -n '/<components/,/<\/components>/p' "$gui" | grep -o ' title="[^"]*"' | sed 's/ title="\(.*\)"/\1/')
[ -n "$titles" ] || { echo "no widgets in $gui"; exit 1; }
for scale in 1 2; do
  "$tool" "$gui" "$out/$scale" --scale "$scale"
  for title in $titles contact_sheet; do
    for file in "$out/$scale/$title.png" "$out/$scale/${title}_active.png"; do
      case "$file" in */contact_sheet_active.png) continue ;; esac
      [ -s "$file" ] || { echo "missing or empty: $file"; exit 1; }
    done
  done
done
echo "gallery complete"
