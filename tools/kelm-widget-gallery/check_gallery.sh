#!/usr/bin/env bash
# Runs the widget gallery on a description at both scales and checks it:
# - every element the UI builder makes appears in the description, but for the
#   frames, popups and preset-browser parts named in ELSEWHERE below;
# - every widget got a PNG at rest and active, and no picture is blank (the tool
#   fails on a blank one);
# - rest and active differ, but for the widgets named in STILL below;
# - the contact sheet was written.
# Usage: check_gallery.sh GALLERY_TOOL GUI.xml OUTDIR
set -euo pipefail
tool=$1 gui=$2 out=$3
# Drawn by the editor's frame, its other dialogs and popups, or the preset browser,
# with tests and pictures of their own ("dialog" and "toplevel" are the bare forms of
# the "okcanceldialog" and "window" drawn here); "graphics" holds drawing steps of
# its parent, a mouse group only groups the pointer's comings and goings over its
# children and "smartcomponentover" is a "smartcomponent" that paints over its children.
ELSEWHERE="graphics aboutpanel browser_toolbar_preset browsercombobox data_message_textbox dialog droppresetcomponent
  localpresetcombobrowser localpresetcombobrowser_controlled logger_output
  playlistcomponent preset-save-popup presetmultiloader sample-missing-popup
  toolbar_midiconfig toolbar_preset toplevel webbrowser smartcomponentmousegroup smartcomponentover
  presetbrowser preset-viewer presetbrowserresultlist presetbrowserresultlistheader presetbrowserresultlistfooter
  smartfilledcomponent editablesmartfilledcomponent smartfilledicon filtercharacteristicsholder"
# Widgets whose rest and active pictures are alike, each with its reason. The others
# show a press, a drag, a click, the popup a press opens or a file dragged over them
# where the pointer alone changes nothing; a spinner turning, a container blurred, a
# zoom, a window scrolled or a scope showing a tone where the pointer gives nothing.
STILL=$(sed 's/ *#.*//' <<'EOF'
opengl-smartcomponent # a container whose children draw through OpenGL; no state of its own
graduation            # a fixed scale of ticks and labels
stomp-cable           # a picture joining two stomp slots, with no state of its own
label                 # a fixed text
EOF
)

status=0
# The element names of the builder, as its element registry lists them.
elements=$("$tool" --elements)
[ -n "$elements" ] || { echo "no element names from $tool --elements"; exit 1; }
for element in $elements; do
  case " $(echo $ELSEWHERE) " in *" $element "*) continue ;; esac
  grep -q "<$element[ />]" "$gui" || { echo "no cell for element: $element"; status=1; }
done

rm -rf "$out"
titles=$(sed -n '/<components/,/<\/components>/p' "$gui" | grep -o '^    <[^ ]* title="[^"]*"' | sed 's/.* title="\(.*\)"/\1/')
[ -n "$titles" ] || { echo "no widgets in $gui"; exit 1; }
for scale in 1 2; do
  "$tool" "$gui" "$out/${scale}x" --scale "$scale" || status=1
  for title in $titles; do
    [ "$title" = MessagePopup ] && continue # hidden until asked for
    rest="$out/${scale}x/$title.png" active="$out/${scale}x/${title}_active.png"
    for file in "$rest" "$active"; do
      [ -s "$file" ] || { echo "missing or empty: $file"; status=1; }
    done
    case " $(echo $STILL) " in *" $title "*) continue ;; esac
    if [ -s "$rest" ] && cmp -s "$rest" "$active"; then
      echo "rest and active alike: $title (${scale}x)"
      status=1
    fi
  done
  [ -s "$out/${scale}x/contact_sheet.png" ] || { echo "no contact sheet at ${scale}x"; status=1; }
done
[ "$status" = 0 ] && echo "gallery complete"
exit "$status"
