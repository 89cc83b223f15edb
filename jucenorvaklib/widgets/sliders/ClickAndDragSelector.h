// Paints a row of buttons or a bank of faders by dragging (the action
// "click_and_drag_selector"): a press on one of its buttons takes that button's new
// state as the target, and dragging over the other buttons of the parent gives each
// the target state (a parameter-bound button writes its parameter too). A press on
// one of its sliders (knob or fader elements) and a drag onto another slider makes
// every slider the pointer crosses jump to the value under the pointer; a slider
// beside the pointer is found along the drag axis of the pressed one, and with
// Shift the last slider reached keeps following. Each jump is a whole edit of its
// own (begin, value, end). Its children must trigger on mouse down.
//
// XML, in the actions: <click_and_drag_selector title="..." parent-name="Row">
// <children component="Step1"/>... (arrays expand the children). Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Slider;

class ClickAndDragSelector : public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT;

    ClickAndDragSelector(const std::string& title, DeclarativeUI::SmartComponent* parent);
    ~ClickAndDragSelector() override;

    static ClickAndDragSelector* Create(DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilder& builder);
    void AddChild(DeclarativeUI::SmartComponent* component);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseUp(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    float GetTargetValue() const { return mTargetValue; }
    bool IsDraggingAcrossSliders() const { return mIsDraggingAcrossSliders; }

private:
    void Forget();
    // The slider under `position` (parent coordinates), or the one that holds what is there.
    Slider* SliderAt(juce::Point<int> position) const;
    void DragSliders(Slider* source, const juce::MouseEvent& event);

    DeclarativeUI::SmartComponent* mParent;
    std::vector<DeclarativeUI::SmartComponent*> mChildren;
    bool mIsDraggingAcrossSliders = false;
    float mTargetValue = -1.0f;
    Slider* mLastSlider = nullptr;
};

} // namespace Norvak::JuceNorvakLib
