// Builds component trees the way the GUI builder does, for the OpenGL tests.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace Norvak::test {

// A new child of `parent` at `bounds`: shown, listed among the parent's smart
// children (which own it) and drawing through the parent's OpenGL render helper.
template <class Child, class... Args>
Child* AddSmartChild(JuceNorvakLib::DeclarativeUI::SmartComponent& parent, juce::Rectangle<int> bounds,
    Args&&... args)
{
    auto* child = new Child(std::forward<Args>(args)...);
    child->setBounds(bounds);
    parent.addAndMakeVisible(child);
    parent.AddChild(child);
    child->InheritOpenGLRenderHelper();
    return child;
}

} // namespace Norvak::test
