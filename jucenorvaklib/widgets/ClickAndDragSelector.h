// Paints a row of buttons by dragging (the action "click_and_drag_selector"): a press
// on one of its buttons takes that button's new state as the target, and dragging
// over the other buttons of the parent gives each the target state (a parameter-bound
// button writes its parameter too). Its buttons must trigger on mouse down.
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

private:
    void Forget();

    DeclarativeUI::SmartComponent* mParent;
    std::vector<DeclarativeUI::SmartComponent*> mChildren;
    float mTargetValue = -1.0f;
};

} // namespace Norvak::JuceNorvakLib
