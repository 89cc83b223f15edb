#!/usr/bin/env bash
# Draws ambrel's editor page by page, as our test host shows it under a virtual
# display, into OUTDIR/<page>@1x.png and OUTDIR/<page>@2x.png (main, effects,
# reverb, settings, macros, and the preset browser open over them), and the pictures of
# the widget checks kept with them: the browser's filter column scrolled by the wheel
# and by the hardware walk, the ghost bars, a resize corner's drag, the output meter's
# numbers at each size, the about box, the missing-information box, a tooltip at the
# editor's right edge and Save As's characteristics with their scroll bar. The editor is built
# by the GUI test program of a build tree, from the resources that tree lays out.
# Usage: gui-shots.sh [BUILD_DIR] [OUTDIR]   (defaults: build-asan, docs/screenshots)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-asan}
out=$(realpath -m "${2:-$root/docs/screenshots}")
program=$build/tests/test_wrapperlib_gui
[ -x "$program" ] || { echo "gui-shots: build test_wrapperlib_gui in $build first" >&2; exit 1; }
mkdir -p "$out"
GUI_SHOTS_DIR=$out ASAN_OPTIONS=detect_leaks=0 \
  "$root/scripts/with-display.sh" \
  "$program" --gtest_filter=ProductEditor.EveryPageDrawsAtOneAndTwoTimes:ProductBrowser.BrowserDrawsAtOneAndTwoTimes:ProductBrowser.FilterColumnScrollsToEveryItem:MidiLearnInEditor.HardwarePositionIsDrawnAsTheGhost:EditorTest.ResizableCornerDraggedKeepsItsRatioAndNeverWrapsRound:ProductEditor.MeterScaleReadsItsWholeNumbersAtEverySize:ProductEditor.TheHostsAboutRequestShowsTheProductsAboutBox:ProductBrowser.SaveAsWithoutADesignerSaysWhatIsMissing:ProductBrowser.ATooltipAtTheRightEdgeStaysInsideTheEditor:ProductBrowser.EveryCharacteristicOfTheDialogsIsReachableAtEachSize
pictures=()
for page in main effects reverb settings macros browser; do
  for scale in 1 2; do pictures+=("$page@${scale}x"); done
done
pictures+=(filters-wheel@1x filters-walk@1x ghost-bars@1x ghost-bars-learning@1x ghost-bars-disabled@1x
  resizable-corner@1x meter-100@1x meter-150@1x meter-200@1x meter-200-learning@1x meter-200-disabled@1x about@1x
  missing-information@1x tooltip-right-edge@1x saveas@150)
for picture in "${pictures[@]}"; do
  [ -s "$out/$picture.png" ] || { echo "gui-shots: $out/$picture.png was not written" >&2; exit 1; }
done
echo "gui-shots: ${#pictures[@]} pictures in $out"
