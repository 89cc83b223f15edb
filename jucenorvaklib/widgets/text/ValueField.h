// A field laid over a control, where the user types a value for one continuous
// parameter. It opens showing the parameter's plain value (in the parameter's
// unit), all of it selected. Return sets the number at the start of the text
// (clamped to the parameter's range; a unit may follow it) inside a host gesture
// its owner holds open a while after (HeldGesture); a text that holds no number
// leaves the value as it was. Return, Escape and a
// lost focus close the field: its owner hears of that through `onClosed`, called
// from the message loop after the field's own callback has returned, never within
// it, so the owner may delete the field there. Message thread only.
#pragma once

#include "DeclarativeUI/IParameterController.h"
#include "widgets/HeldGesture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace Norvak::JuceNorvakLib {

class ValueField : public juce::TextEditor {
public:
    // `held` (the owner's, outliving the field) carries the gesture of a typed value.
    ValueField(DeclarativeUI::IParameterController& controller, HeldGesture& held, std::function<void()> onClosed);

    // Sets `controller`'s parameter to the number at the start of `typed` inside
    // the gesture `held` holds; false, and nothing written, when it holds none.
    static bool EnterValue(DeclarativeUI::IParameterController& controller, HeldGesture& held, const std::string& typed);

private:
    void CloseLater();

    DeclarativeUI::IParameterController& controller;
    HeldGesture& held;
    std::function<void()> onClosed;
    bool closing = false;
};

} // namespace Norvak::JuceNorvakLib
