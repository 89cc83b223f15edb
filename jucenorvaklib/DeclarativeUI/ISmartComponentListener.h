// The listener of a SmartComponent's events: the base of every action, layout and
// animation. Components do not own their listeners; a listener that keeps a pointer
// to a component drops it in onSmartComponentDeleted.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

class SmartComponent;

class ISmartComponentListener {
public:
    explicit ISmartComponentListener(std::string title = {}) : listenerTitle(std::move(title)) {}
    virtual ~ISmartComponentListener() = default;

    virtual void onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event) = 0;
    virtual void onSmartComponentDoubleClicked(SmartComponent*, const juce::MouseEvent&) {}
    virtual void onSmartComponentMouseEnter(SmartComponent*, const juce::MouseEvent&) {}
    virtual void onSmartComponentMouseExit(SmartComponent*, const juce::MouseEvent&) {}
    virtual void onSmartComponentMouseDown(SmartComponent*, const juce::MouseEvent&) {}
    virtual void onSmartComponentMouseUp(SmartComponent*, const juce::MouseEvent&) {}
    virtual void onSmartComponentMouseDrag(SmartComponent*, const juce::MouseEvent&) {}
    virtual void onSmartComponentMouseMove(SmartComponent*, const juce::MouseEvent&) {}
    virtual void onSmartComponentStateChanged(SmartComponent*) {}
    virtual void onSmartComponentTextChanged(SmartComponent*) {}
    virtual void onSmartComponentTextValidated(SmartComponent*) {}
    virtual void onSmartComponentResized(SmartComponent*) {}
    virtual void onSmartComponentReserved(SmartComponent*) {}
    virtual void onSmartComponentMoved(SmartComponent*) {}
    // False vetoes the change; the listener then changes visibility itself later.
    virtual bool onSmartComponentVisibilityChanging(SmartComponent*, bool visible) { return true; }
    virtual void onSmartComponentVisibilityChanged(SmartComponent*, bool showing) {}
    virtual void onSmartComponentDeleted(SmartComponent*) {}
    virtual void InitAfterAllGUILoaded() {}

    const std::string& GetListenerTitle() const { return listenerTitle; }

private:
    std::string listenerTitle;
};

} // namespace Norvak::JuceNorvakLib::DeclarativeUI
