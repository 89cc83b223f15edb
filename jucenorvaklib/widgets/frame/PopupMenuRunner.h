// Shows a popup menu and reports the chosen item id (0 when the menu was dismissed)
// to a callback, once. Plug-ins have no modal loops, so the default runner shows
// the menu asynchronously; tests put in a runner that answers at once.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Norvak::JuceNorvakLib {

using PopupMenuRunner =
    std::function<void(juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done)>;

// The framework's asynchronous popup menu.
inline PopupMenuRunner AsyncPopupMenuRunner()
{
    return [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done) {
        menu.showMenuAsync(options, std::move(done));
    };
}

} // namespace Norvak::JuceNorvakLib
