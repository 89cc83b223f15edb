// A host edit gesture held open a short while after a change made in one step: a
// wheel step, a reset to the default, a typed value. Such a change would open and
// close its gesture within a few milliseconds, too short for a host that records
// touches (it writes automation only while a gesture lasts). A change of the same
// parameter within the hold continues the gesture and starts the hold again; Close
// ends it at once (a drag of the widget starting, the widget going, its binding
// moving to another parameter), and so does any gesture opened on its parameter
// by whatever widget (CloseHeldOf, called where every gesture passes: the
// parameter controller). The hold is measured by the editor's animation
// clock (DeclarativeUI/AnimationClock.h), so tests drive it; a timer looks at it
// only while a gesture is held. Message thread only.
#pragma once

#include "DeclarativeUI/IParameterController.h"

#include <juce_events/juce_events.h>

#include <cstdint>

namespace Norvak::JuceNorvakLib {

class HeldGesture : private juce::Timer {
public:
    // How long a gesture stays open after its last change, in milliseconds.
    static constexpr int kHoldMs = 400;

    HeldGesture() = default;
    ~HeldGesture() override;
    HeldGesture(const HeldGesture&) = delete;
    HeldGesture& operator=(const HeldGesture&) = delete;

    // Opens `controller`'s gesture unless it is the one held (a gesture of another
    // parameter is closed first) and holds it kHoldMs from now. The caller then
    // writes its value.
    void Hold(DeclarativeUI::IParameterController& controller);
    // Ends the held gesture now; nothing when none is held.
    void Close();
    bool IsOpen() const { return held != nullptr; }

    // Ends every gesture held on `paramId`: another gesture of the parameter opens.
    static void CloseHeldOf(int32_t paramId);

private:
    void timerCallback() override;

    DeclarativeUI::IParameterController* held = nullptr;
    int32_t heldParamId = -1;
    int64_t closesAt = 0; // on the animation clock, in nanoseconds
};

} // namespace Norvak::JuceNorvakLib
