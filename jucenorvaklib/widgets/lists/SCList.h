// A selectable, vertically stacked list of the components declared inside it, titled
// list + "_Item_" + i (i from 1; the first missing number ends the list). A click
// selects an item, Ctrl toggles one, Shift selects a range from the active item; the
// arrow and page keys move the selection. Selected items can take "active-color" as
// their background, and an item's child titled item + "_Clean" asks for the item to
// be cleared.
//
// XML "sclist": "fit-on-child-resize", "allow-empty-selection",
// "allow-multiple-selection", "multi-select-order", "active-color". Signals
// "SCList_LastActive" (list title, active index) and "SCList_CleanItem" (list title,
// item index); slot "SCList_UpdateLastActive" (int). Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class SCList : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT, SIGNAL_LAST_ACTIVE, SIGNAL_CLEAN_ITEM, SLOT_UPDATE_LAST_ACTIVE;

    struct SCListItem {
        bool included = true;
        DeclarativeUI::SmartComponent* component = nullptr;
        bool owned = false;
    };

    explicit SCList(const std::string& title);
    ~SCList() override;

    static SCList* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // Reads the list's own attributes (no predefined style).
    void SetListAttributes(const DeclarativeUI::XmlNode* element, DeclarativeUI::UIBuilderContext& context);

    bool keyPressed(const juce::KeyPress& key) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentResized(DeclarativeUI::SmartComponent* component) override;
    bool onSmartComponentVisibilityChanging(DeclarativeUI::SmartComponent* component, bool visible) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    void ReorganizeToFit(int pos);
    void SelectItem(int index, bool emit);
    void HighlightItem(int index);
    void UnhighlightItem(int index);
    void ClearSelection();
    void ToggleSelection(int index);
    DeclarativeUI::SmartComponent* GetCleanButton(DeclarativeUI::SmartComponent* item) const;
    // Adds an item at the end; an owned one is deleted with the list.
    void AddItem(DeclarativeUI::SmartComponent* component, bool owned);

    int GetLastActiveIdx() const { return mLastActiveIdx; }
    const std::vector<int>& GetSelection() const { return mSelection; }
    size_t GetNbItems() const { return mNbItems; }
    size_t GetItemCount() const { return mListItems.size(); }
    DeclarativeUI::SmartComponent* GetItem(size_t index) const { return mListItems[index].component; }

protected:
    int ItemCount() const { return static_cast<int>(mListItems.size()); }
    bool IsSelected(int index) const;
    void EmitLastActive();
    virtual void OnItemClicked(int index, const juce::MouseEvent& event);

    int mLastActiveIdx = -1;
    std::vector<int> mSelection;
    bool mFitOnChildResize = false;
    bool mIsReorganizing = false;
    size_t mNbItems = 0;
    Argb mActiveColour = 0;
    Argb mSavedBgColour = 0;
    bool mHighlight = false;
    bool mAllowEmptySelection = true;
    bool mAllowMultipleSelection = true;
    int mMultiSelectOrder = 1;
    std::vector<SCListItem> mListItems;
    DeclarativeUI::SignalStringInt mLastActive;
    DeclarativeUI::SignalStringInt mCleanItem;
};

} // namespace Norvak::JuceNorvakLib
