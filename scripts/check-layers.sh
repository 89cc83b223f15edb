#!/usr/bin/env bash
# Each side of the product depends one way only; a file of a lower folder that
# includes a higher one fails the check.
#
# The engine: bas <- dsp <- {eng, rev}. The reverbs (rev) sit on eng's level: they
# use the hand-over and the reverb records of eng, and eng's piano reverbs use rev's
# reverb line.
#
# The editor library (jucenorvaklib/), from the bottom up:
#   Skin <- DeclarativeUI <- widgets <- {actions, midi, dialogs} <- Preset <- PresetBrowser
# Preset/ is the preset model with its widgets (Preset/Widgets), PresetBrowser/ the
# preset database with the browser's GUI (PresetBrowser/gui). Folders of one level may
# include each other (the widget families among themselves). What a lower folder
# needs from a higher one goes through an interface the lower one owns
# (widgets/ActionTargets.h, widgets/ModulationManagerDest.h, actions/PresetTarget.h,
# Preset/IPresetLookups.h); the declarative core knows no widget: the families enter
# their element names in its element registry.
# Nothing of the editor library includes the plug-in shell (wrapperlib/src), which
# builds on it; what both need lives in basictools/plugin.
#
# The plug-in shell (wrapperlib/src), from the bottom up:
#   Params <- {actions, NorvakProcessor} <- midi <- vst3 <- vst2 <- editor <- module
# Params/ is the parameter model with the mapping it publishes (Params/MappingSettings.h),
# NorvakProcessor/ the audio side's exchange, vst3/ the plug-in's controller and
# processor, vst2/ the VST2 entry over them with the thread rules only it needs,
# editor/ the view, module/ the module's entry points that put them together. An include names a file of the shell when wrapperlib/src holds it (the
# editor library has folders of the same names).
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
# check DIR PATTERN: no file of DIR includes a path that starts with a folder of PATTERN.
check() {
  local dir=$1 pattern=$2
  local files
  files=$(git ls-files "$dir" | grep -E '\.(h|cpp)$' || true)
  if [ -n "$files" ] && hits=$(echo "$files" | xargs grep -nE "#include \"(\.\./)*($pattern)/" 2>/dev/null); then
    echo "layers: $dir must not include $pattern:"
    echo "$hits"
    bad=1
  fi
}
check engine/bas 'dsp|eng|rev'
check engine/dsp 'eng|rev'

gui='Skin DeclarativeUI widgets actions|midi|dialogs Preset PresetBrowser'
read -r -a levels <<<"$gui"
for ((i = 0; i < ${#levels[@]}; i++)); do
  above=$(IFS='|'; echo "${levels[*]:i+1}")
  [ -n "$above" ] || continue
  for dir in ${levels[i]//|/ }; do
    check "jucenorvaklib/$dir" "(jucenorvaklib/)?($above)"
  done
done

shell='Params actions|NorvakProcessor midi vst3 vst2 editor module'
read -r -a levels <<<"$shell"
for ((i = 0; i < ${#levels[@]}; i++)); do
  above=$(IFS='|'; echo "${levels[*]:i+1}")
  [ -n "$above" ] || continue
  for dir in ${levels[i]//|/ }; do
    files=$(git ls-files "wrapperlib/src/$dir" | grep -E '\.(h|cpp)$' || true)
    [ -n "$files" ] || continue
    while IFS= read -r hit; do
      path=${hit#*\#include \"}
      path=${path%%\"*}
      if [ -e "wrapperlib/src/$path" ]; then
        echo "layers: wrapperlib/src/$dir must not include $above:"
        echo "$hit"
        bad=1
      fi
    done < <(echo "$files" | xargs grep -nE "#include \"($above)/" || true)
  done
done

# The exchange's rings, pools and settings snapshot (NorvakProcessor/ProcessDataManagerSlots.h)
# belong to the exchange: only its own files include them.
if git ls-files '*.cpp' '*.h' | grep -vE '^wrapperlib/src/NorvakProcessor/ProcessDataManager[A-Za-z]*\.(cpp|h)$' |
  xargs grep -nE '#include "[^"]*ProcessDataManagerSlots\.h"'; then
  echo "layers: only the exchange's files (NorvakProcessor/ProcessDataManager*) include ProcessDataManagerSlots.h"
  bad=1
fi
# The editor library and the plug-in shell: an include that names a file of the
# shell's sources (and of nothing below) is an arrow back.
while IFS= read -r hit; do
  path=${hit#*\#include \"}
  path=${path%%\"*}
  path=${path#../}
  path=${path#wrapperlib/src/}
  file=${hit%%:*}
  if [ -e "wrapperlib/src/$path" ] && [ ! -e "$(dirname "$file")/$path" ] && [ ! -e "jucenorvaklib/$path" ] &&
    [ ! -e "basictools/$path" ] && [ ! -e "$path" ]; then
    [ "$bad" -eq 2 ] || echo "layers: jucenorvaklib must not include the plug-in shell (wrapperlib/src):"
    echo "$hit"
    bad=2
  fi
done < <(git ls-files jucenorvaklib | grep -E '\.(h|cpp)$' | xargs grep -nE '#include "[^"]+"' || true)
if git ls-files jucenorvaklib | grep -E '\.(h|cpp)$' | xargs grep -nE '#include "(\.\./)*wrapperlib/'; then
  echo "layers: jucenorvaklib must not include wrapperlib"
  bad=1
fi
# Bytes become a framework string only through ToJuceString (jucenorvaklib/Skin/JuceText.cpp),
# which checks them first: the framework's UTF-8 reader overflows its buffer on bytes
# that are not UTF-8, and text from files, names and databases may hold any.
if git ls-files '*.cpp' '*.h' | grep -vx 'jucenorvaklib/Skin/JuceText.cpp' | xargs grep -nE 'fromUTF8|CharPointer_UTF8'; then
  echo "layers: text becomes a juce::String through ToJuceString (Skin/JuceText.h) only"
  bad=1
fi
[ "$bad" -eq 0 ] && echo "layers: engine, editor library and plug-in shell includes go one way"
[ "$bad" -eq 0 ]
