// Tells a component when the mouse enters or leaves it as a whole, its nested
// children included. The framework reports an exit whenever the mouse moves onto a
// child; the group records every enter and exit and reports only the net change,
// once, from the message loop. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class MouseEnterGroup {
public:
    explicit MouseEnterGroup(juce::Component& watched);
    virtual ~MouseEnterGroup();
    MouseEnterGroup(const MouseEnterGroup&) = delete;
    MouseEnterGroup& operator=(const MouseEnterGroup&) = delete;

    virtual void OnGroupMouseEnter(const juce::MouseEvent&) {}
    virtual void OnGroupMouseExit(const juce::MouseEvent&) {}

    // Runs a pending report now (the message loop does it otherwise).
    void FlushGroupUpdate();

private:
    class Helper;
    std::unique_ptr<Helper> helper;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
