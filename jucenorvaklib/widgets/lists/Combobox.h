// The drop-down selector of one discrete parameter. It shows the text of the current
// value; a click opens a popup menu of the values in a configurable order
// ("display-order", value indices joined by "_"), optionally grouped into "submenu"
// children, optionally drawn as icon items, with disabled entries greyed out.
// Choosing an entry writes the parameter inside an edit gesture.
//
// Indices: a value index k (0 .. n-1) is written as k / (n - 1). The display order
// maps display indices (positions in the popup, main list first, then the submenu
// entries) to value indices; popup item ids are display index + 1. Disabled flags
// are kept by value index (the actions set them so) and the popup maps each display
// entry to its value to read them.
//
// XML "combobox": "nb-char-max", "item-height", "header", "default-text",
// "uses-icon", "bg-active-color", "header-name", "display-order", "show-popup";
// children <submenu title="..." display-order="3_4"/>.
// Signal "SwitchIdx" (int). Slots "SetNextItem", "SetPreviousItem", "SwitchToIdx"
// (int), "SetItemDisabled" (int index, int disabled).
//
// The menu opens asynchronously; the choice arrives in a callback, which does nothing
// when the combo box is gone by then. Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "widgets/ActionTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

// One popup entry of a combo box in icon mode: a SmartComponent drawn with the
// combo box's font and colours; clicks go through to the menu item.
class ComboboxIconItem : public DeclarativeUI::SmartComponent {
public:
    explicit ComboboxIconItem(const std::string& title);
};

class Combobox : public DeclarativeUI::SmartComponent,
                 public DeclarativeUI::IViewControlled,
                 public IGroupVoiceCombobox,
                 public IExclusiveItemList {
public:
    static const std::string ELEMENT, SUBMENU;
    static const std::string SIGNAL_SWITCH_IDX;
    static const std::string SLOT_SET_NEXT_ITEM, SLOT_SET_PREVIOUS_ITEM, SLOT_SWITCH_TO_IDX, SLOT_SET_ITEM_DISABLED;

    struct SubMenu {
        std::string title;
        std::vector<int> entries; // display indices
        bool enabled = true;
    };

    // Shows the menu with the options and calls `done` with the chosen item id (0 when
    // dismissed). The default opens the framework's menu asynchronously; tests put in
    // their own to choose ids.
    using MenuRunner = std::function<void(juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)>)>;

    Combobox(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);
    ~Combobox() override;

    static Combobox* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // Reads the attributes and submenus of "combobox" into this combo box.
    void SetComboboxAttributes(const DeclarativeUI::XmlNode* element, const DeclarativeUI::XmlNode* style,
        DeclarativeUI::UIBuilderContext& context);

    void mouseDown(const juce::MouseEvent& event) override;
    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    virtual void UpdateTextValue();
    void UpdateViewFromModel(int32_t paramId) override;

    void SetDisplayOrder(const std::string& order);
    void AddSubMenu(const std::string& title, const std::string& order);
    void ResetDisplayOrder();
    int GetParamIdxDisplayed() const override;
    void ApplyDisplayValue();
    void SwitchToIdx(int valueIndex);
    void SetNextItem();
    void SetPreviousItem();
    void SetItemDisabled(int index, int disabled);

    // IGroupVoiceCombobox and IExclusiveItemList.
    void SetSelectedParamIdx(int index) override { SwitchToIdx(index); }
    int GetItemCount() const override { return static_cast<int>(mDisabledEntries.size()); }
    void SetItemUnavailable(int item, bool unavailable) override { SetItemDisabled(item, unavailable ? 1 : 0); }

    // The popup as it would open now (also what a click shows).
    juce::PopupMenu BuildPopupMenu();
    juce::PopupMenu::Options BuildPopupOptions();
    // Takes the result of the popup: item id r > 0 selects display index r - 1.
    void HandlePopupResult(int result);
    void SetMenuRunner(MenuRunner runner) { mMenuRunner = std::move(runner); }
    // The icon items of the popup last built, in display order.
    const std::vector<std::unique_ptr<ComboboxIconItem>>& GetIconItems() const { return mIconItems; }

    int GetDisplayValue() const { return mDisplayValue; }
    int GetNbDisplayEntries() const { return mNbDisplayEntries; }
    size_t GetNbMainEntries() const { return mNbMainEntries; }
    const std::vector<SubMenu>& GetSubMenus() const { return mSubMenus; }
    int GetItemHeight() const { return mItemHeight; }
    float GetItemHeightRatio() const { return mItemHeightRatio; }
    // The popup item height in pixels now: the component height times the ratio
    // recorded at load, or 0 for the look-and-feel's.
    int GetPopupItemHeight() const;

    // Public to the actions, which read and write them by value index.
    std::vector<bool> mDisabledEntries;

protected:
    // The number of values of the parameter.
    int ValueCount();
    // The entry of display index d is enabled in the popup.
    bool IsDisplayEntryEnabled(int d) const;
    void EmitTextChanged(const std::string& text);

    int mDisplayValue = 0;
    int mNbCharMax = -1;
    bool mShowHeader = true;
    bool mUsesIcon = false;
    Argb mBgActiveColour = kColourNone;
    int mItemHeight = -1;
    std::string mDefaultText;
    std::vector<int> mParamToDisplay;
    std::vector<int> mDisplayToParam;
    int mNbDisplayEntries = 0;
    size_t mNbMainEntries = 0;
    std::string mHeaderName;
    bool mShowPopup = true;
    float mItemHeightRatio = 1.0f;
    std::vector<SubMenu> mSubMenus;
    DeclarativeUI::SignalInt mSwitchIdx;
    MenuRunner mMenuRunner;
    // The icon items of the popup last built.
    std::vector<std::unique_ptr<ComboboxIconItem>> mIconItems;

private:
    // Cuts an order string at underscores (no empty pieces); throws when it has more
    // pieces than the parameter has values.
    std::vector<std::string> SplitOrder(const std::string& order);
    std::string OrderError(const std::string& order, const std::string& what) const;
};

} // namespace Norvak::JuceNorvakLib
