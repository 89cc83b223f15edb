// Windows of the editor that float on the desktop (tooltip bubbles, dialog
// windows) stay above the window that holds the editor: the window manager is told
// they belong to it (transient for its top-level window, the host's when the
// editor is hosted).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Norvak::JuceNorvakLib {

// Marks `floating` (on the desktop) as transient for the top-level X window that
// holds `owner`. False when either has no window.
bool KeepAbove(juce::Component& floating, juce::Component* owner);

// The X window `floating` is transient for; 0 when none.
unsigned long TransientOwnerOf(juce::Component& floating);

} // namespace Norvak::JuceNorvakLib
