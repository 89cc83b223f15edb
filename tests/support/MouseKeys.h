// The mouse buttons and keys the editor tests hold in their simulated events.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Norvak::test {

inline const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);
inline const juce::ModifierKeys kRight(juce::ModifierKeys::rightButtonModifier);
inline const juce::ModifierKeys kShift(juce::ModifierKeys::shiftModifier);
inline const juce::ModifierKeys kCtrl(juce::ModifierKeys::ctrlModifier);

} // namespace Norvak::test
