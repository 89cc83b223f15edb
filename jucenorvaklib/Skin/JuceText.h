// The one way the editor turns bytes into a framework string. Text reaches the
// editor from outside its own code (file and folder names, preset texts, database
// rows, GUI description files, MIDI and plug-in names), and the framework's UTF-8
// reader trusts what it is given: bytes that are not UTF-8 make it size its buffer
// for fewer bytes than it then copies. Every conversion goes through ToJuceString,
// which checks the bytes first (scripts/check-layers.sh refuses any other).
#pragma once

#include <string_view>

#include <juce_core/juce_core.h>

namespace Norvak::JuceNorvakLib {

// The text up to its first NUL (where a framework string ends), each sequence that
// is not UTF-8 shown as U+FFFD (ToValidUtf8): the damage stays visible, and no
// other name is made up for it, as reading the bytes as Latin-1 would.
juce::String ToJuceString(std::string_view bytes);

} // namespace Norvak::JuceNorvakLib
