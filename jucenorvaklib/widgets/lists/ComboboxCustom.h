// A combo box whose choices are a panel designed in the GUI XML instead of a popup
// menu: the panel (found by its title, "custom-comp") holds one Button per value,
// titled panel + "_Item" + i for i = 1 .. n, and may hold a panel + "_Close" button.
// A click on the combo box shows the panel beside it; a click on a value button
// writes that value and closes the panel 300 ms later.
//
// XML "combobox-custom": "custom-comp" (required), "custom-comp-x"/"custom-comp-y"
// (position in the panel's parent) or "custom-comp-x-rel"/"custom-comp-y-rel"
// (offset from the combo box; without either the panel sits on top of the combo box),
// "close-on-click", "close-on-double-click". Slot "CloseCustomComp". Message thread
// only.
#pragma once

#include "Combobox.h"

#include "DeclarativeUI/ISmartComponentListener.h"

#include <juce_events/juce_events.h>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button;

class ComboboxCustom : public Combobox, public DeclarativeUI::ISmartComponentListener, public juce::Timer {
public:
    static const std::string ELEMENT, SLOT_CLOSE_CUSTOM_COMP;
    static constexpr int kCloseDelayMs = 300;

    ComboboxCustom(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId,
        DeclarativeUI::SmartComponent* customComponent, float x, float y, bool relative);
    ~ComboboxCustom() override;

    // `root` is the editor's root component, where the panel is looked up.
    static ComboboxCustom* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context, DeclarativeUI::SmartComponent* root);

    void BuildItems();
    void RefreshItems();

    void mouseDown(const juce::MouseEvent& event) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDoubleClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    bool onSmartComponentVisibilityChanging(DeclarativeUI::SmartComponent* component, bool visible) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
    void timerCallback() override;

    bool IsOpen() const { return mIsOpen; }
    float GetPosX() const { return mPosX; }
    float GetPosY() const { return mPosY; }
    const std::vector<Button*>& GetItems() const { return mItems; }

    bool mCloseOnClick = true;
    bool mCloseOnDoubleClick = false;

private:
    void StopListening();
    void PlacePanel();
    void ChooseItem(size_t index, bool closeNow);

    DeclarativeUI::SmartComponent* mCustomComponent;
    float mPosX, mPosY;
    bool mRelative;
    bool mIsOpen = false;
    std::vector<Button*> mItems;
    Button* mCloseButton = nullptr;
};

} // namespace Norvak::JuceNorvakLib
