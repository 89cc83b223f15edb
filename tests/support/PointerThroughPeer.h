// Clicks as the editor tests give them to widgets: through the peer of the window,
// as the window system reports them, or to one component alone.
#pragma once

#include "tests/support/JuceGui.h"

#include <vector>

namespace Norvak::test {

// A left click at (5, 5) of `component` delivered to it alone: the pointer enters,
// presses and releases.
inline void EnterPressRelease(juce::Component& component)
{
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    component.mouseEnter(MouseAt(component, 5, 5));
    component.mouseDown(MouseAt(component, 5, 5, left));
    component.mouseUp(MouseAt(component, 5, 5, left));
}

// The pointer moved to the middle of `target` as the window system reports it,
// through the peer of its window (which must be on the desktop); with `click`, a
// left press and release follow there.
inline void PointAtThroughPeer(juce::Component& target, bool click)
{
    juce::ComponentPeer* peer = target.getPeer();
    if (peer == nullptr)
        return;
    const juce::Point<float> at =
        peer->getComponent().getLocalPoint(&target, target.getLocalBounds().getCentre()).toFloat();
    static juce::int64 time = juce::Time::currentTimeMillis();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    std::vector<juce::ModifierKeys> steps{juce::ModifierKeys()};
    if (click)
        steps.insert(steps.end(), {left, juce::ModifierKeys()});
    for (const juce::ModifierKeys& mods : steps) {
        time += 20;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }
}

inline void ClickThroughPeer(juce::Component& target) { PointAtThroughPeer(target, true); }

} // namespace Norvak::test
