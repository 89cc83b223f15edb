/*
 * Runs a list whose items are components known by index, from 0 in the order they were added. The
 * list listens to each item and to its clean button: clicks and keys lead to the selection
 * methods, which update mSelection and mLastActiveIdx, recolour the items and announce the active
 * index by signal. With fitting on, a resized item makes the list restack what lies below it and
 * set its own height to match.
 */
#include "SCList.h"

#include "Exception.h"
#include "MethodLog.h"
#include "Skin/AColour.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string SCList::ELEMENT = "sclist";
const std::string SCList::SIGNAL_LAST_ACTIVE = "SCList_LastActive";
const std::string SCList::SIGNAL_CLEAN_ITEM = "SCList_CleanItem";
const std::string SCList::SLOT_UPDATE_LAST_ACTIVE = "SCList_UpdateLastActive";

SCList::SCList(const std::string& title) : SmartComponent(title), ISmartComponentListener(title + "_Listener")
{
    // JUCE routes key presses through the focused component, so the list must be willing to take
    // the focus for its arrow and page keys to work.
    setWantsKeyboardFocus(true);
    RegisterSignal(SIGNAL_LAST_ACTIVE, &mLastActive);
    RegisterSignal(SIGNAL_CLEAN_ITEM, &mCleanItem);
    // The slot replaces the whole selection with one item, and the emit makes the last-active
    // signal fire in answer.
    RegisterSlot<void(int)>(SLOT_UPDATE_LAST_ACTIVE, [this](int index) {
        ClearSelection();
        SelectItem(index, true);
    });
}

SCList::~SCList()
{
    // Items the list does not own may outlive it and would otherwise call a destroyed listener.
    // The clean button is found through its item, so it has to be unregistered before the item is
    // deleted.
    for (SCListItem& item : mListItems) {
        if (!item.component)
            continue;
        item.component->RemoveSmartComponentListener(this);
        if (SmartComponent* clean = GetCleanButton(item.component))
            clean->RemoveSmartComponentListener(this);
        if (item.owned) {
            removeChildComponent(item.component);
            delete item.component;
        }
    }
}

SCList* SCList::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    // Held by a unique_ptr while the attributes are read, so an exception there frees the list.
    // The caller then owns the returned pointer.
    auto list = std::make_unique<SCList>(title);
    list->SetListAttributes(element, context);
    return list.release();
}

void SCList::SetListAttributes(const XmlNode* element, UIBuilderContext& context)
{
    // The current values serve as defaults, so an absent attribute leaves its member as it was.
    mFitOnChildResize = GetBoolAttribute("fit-on-child-resize", element, nullptr, mFitOnChildResize, context);
    mAllowEmptySelection = GetBoolAttribute("allow-empty-selection", element, nullptr, mAllowEmptySelection, context);
    mAllowMultipleSelection = GetBoolAttribute("allow-multiple-selection", element, nullptr, mAllowMultipleSelection, context);
    mMultiSelectOrder = GetBoolAttribute("multi-select-order", element, nullptr, mMultiSelectOrder == 1, context) ? 1 : 0;
    if (const XmlAttribute* a = element->first_attribute("active-color")) {
        mActiveColour = GetColourFromAttribute(a, context.stringConstants);
        // Colour 0 means no highlighting: selecting still works, but HighlightItem and
        // UnhighlightItem return without touching a background.
        mHighlight = mActiveColour != 0;
    }
}

// ---- items ----------------------------------------------------------------------

SmartComponent* SCList::GetCleanButton(SmartComponent* item) const
{
    return item ? item->GetChild(item->GetTitle() + "_Clean", false) : nullptr;
}

void SCList::AddItem(SmartComponent* component, bool owned)
{
    mListItems.push_back({true, component, owned});
    ++mNbItems;
    component->AddSmartComponentListener(this);
    // The clean button is sought once, here, so it has to be a child of the item before the item
    // is added; otherwise its clicks go unheard.
    if (SmartComponent* clean = GetCleanButton(component))
        clean->AddSmartComponentListener(this);
}

void SCList::UpdateAfterChildrenLoading()
{
    // Titles count from 1 and indexes from 0, so the child ending in _Item_3 becomes index 2.
    // These items are passed as not owned: the destructor unregisters from them but does not
    // delete them.
    for (int i = 1;; ++i) {
        SmartComponent* child = GetChild(GetTitle() + "_Item_" + std::to_string(i), false);
        if (!child)
            break;
        AddItem(child, false);
    }
}

void SCList::ResizeChildren()
{
    if (!mFitOnChildResize) {
        SmartComponent::ResizeChildren();
        return;
    }
    // Items take the list's width but keep their position and height; vertical placement is the
    // work of ReorganizeToFit.
    for (const SCListItem& item : mListItems)
        if (item.component)
            item.component->setBounds(item.component->getX(), item.component->getY(), getWidth(), item.component->getHeight());
    ResizeDrawables();
    // The base class's ResizeChildren is not called on this path, so the two size signals are sent
    // from here.
    SignalSlotEntry entry;
    if (GetSignal(SIGNAL_HEIGHT_CHANGED, entry))
        (*boost::any_cast<SignalInt*>(entry.value))(getHeight());
    if (GetSignal(SIGNAL_WIDTH_CHANGED, entry))
        (*boost::any_cast<SignalInt*>(entry.value))(getWidth());
}

void SCList::ReorganizeToFit(int pos)
{
    // The setBounds calls below can lead back here through onSmartComponentResized. The flag stops
    // that recursion, so each exit after it is set has to clear it again.
    if (mIsReorganizing || pos < 0)
        return;
    mIsReorganizing = true;
    mNbItems = 0;
    int y = 0;
    if (pos >= 1) {
        if (pos - 1 >= ItemCount() || !mListItems[static_cast<size_t>(pos - 1)].component) {
            NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::SCList::ReorganizeToFit",
                "SCList: ReorganizeToFit called with invalid index ", pos, " (size = ", mListItems.size(), ")");
            mIsReorganizing = false;
            return;
        }
        // Stacking resumes at the bottom of the item before pos, and the items above stay where
        // they are. If that item is at y 40 and 30 high, the next visible one goes to 70.
        const SmartComponent* previous = mListItems[static_cast<size_t>(pos - 1)].component;
        y = previous->getY() + previous->getHeight();
    }
    for (size_t i = static_cast<size_t>(pos); i < mListItems.size(); ++i) {
        SmartComponent* component = mListItems[i].component;
        // A hidden item takes no room: y does not advance, and the next visible item moves up into
        // its place.
        if (!mListItems[i].included || !component || !component->isVisible())
            continue;
        ++mNbItems;
        if (component->getY() != y)
            component->setBounds(component->getX(), y, component->getWidth(), component->getHeight());
        y = component->getBottom();
    }
    // By now y is the bottom of the stack, so the list grows or shrinks to its content.
    setBounds(getX(), getY(), getWidth(), y);
    mIsReorganizing = false;
}

void SCList::onSmartComponentResized(SmartComponent* component)
{
    if (!mFitOnChildResize || mIsReorganizing)
        return;
    for (size_t i = 0; i < mListItems.size(); ++i)
        if (mListItems[i].component == component) {
            // A change of height displaces only what lies below, so restacking can start at the
            // resized item's own index.
            ReorganizeToFit(static_cast<int>(i));
            return;
        }
}

bool SCList::onSmartComponentVisibilityChanging(SmartComponent* component, bool visible)
{
    // This relies on isVisible still giving the old state; an announcement that changes nothing is
    // not counted. The count is unsigned, hence the test before it is lowered.
    if (component && component->isVisible() != visible) {
        if (visible)
            ++mNbItems;
        else if (mNbItems > 0)
            --mNbItems;
    }
    return true;
}

void SCList::onSmartComponentDeleted(SmartComponent* component)
{
    for (SCListItem& item : mListItems)
        if (item.component == component) {
            // Erasing the entry would shift later items away from the indexes held in mSelection.
            // The null component makes the layout and click loops pass over the slot instead.
            item.component = nullptr;
            item.owned = false;
        }
}

// ---- selection ------------------------------------------------------------------

bool SCList::IsSelected(int index) const
{
    return std::find(mSelection.begin(), mSelection.end(), index) != mSelection.end();
}

void SCList::EmitLastActive() { mLastActive(GetTitle(), mLastActiveIdx); }

void SCList::HighlightItem(int index)
{
    if (!mHighlight || index < 0 || index >= ItemCount())
        return;
    SmartComponent* component = mListItems[static_cast<size_t>(index)].component;
    if (!component)
        return;
    if (mSavedBgColour == 0)
        mSavedBgColour = component->backgroundColour;
    component->backgroundColour = mActiveColour;
    component->repaint();
}

void SCList::UnhighlightItem(int index)
{
    if (!mHighlight || index < 0 || index >= ItemCount())
        return;
    SmartComponent* component = mListItems[static_cast<size_t>(index)].component;
    if (!component)
        return;
    component->backgroundColour = mSavedBgColour;
    component->repaint();
}

void SCList::SelectItem(int index, bool emit)
{
    // An index past either end stands for the item at that end; a list without items
    // has nothing to select or announce.
    if (ItemCount() == 0)
        return;
    // With 5 items, -1 selects index 0 and 9 selects index 4. The item joins whatever is already
    // selected, so a caller that wants a single selection clears first.
    mLastActiveIdx = std::clamp(index, 0, ItemCount() - 1);
    HighlightItem(mLastActiveIdx);
    mSelection.push_back(mLastActiveIdx);
    if (emit)
        EmitLastActive();
}

void SCList::ClearSelection()
{
    // The backgrounds are restored from the stored indexes, so this has to come before the vector
    // is emptied. No signal is sent; -1 marks that no item is active.
    for (const int index : mSelection)
        UnhighlightItem(index);
    mSelection.clear();
    mLastActiveIdx = -1;
}

void SCList::ToggleSelection(int index)
{
    if (IsSelected(index)) {
        // When an empty selection is not allowed, the last selected item cannot be toggled off.
        if (mSelection.size() == 1 && !mAllowEmptySelection)
            return;
        UnhighlightItem(index);
        mSelection.erase(std::remove(mSelection.begin(), mSelection.end(), index), mSelection.end());
        if (mSelection.empty()) {
            ClearSelection();
            return;
        }
        // New entries go to the end, so back() is the latest one left. With 1, 4, 2 selected and 2
        // active, toggling 2 off makes 4 active.
        if (index == mLastActiveIdx || mMultiSelectOrder == 1)
            mLastActiveIdx = mSelection.back();
        EmitLastActive();
        return;
    }
    if (mMultiSelectOrder == 1) {
        SelectItem(index, true);
        return;
    }
    mSelection.push_back(index);
    EmitLastActive();
}

void SCList::OnItemClicked(int index, const juce::MouseEvent& event)
{
    if (event.mods.isCtrlDown() && mAllowMultipleSelection) {
        ToggleSelection(index);
    } else if (event.mods.isShiftDown() && mAllowMultipleSelection && mLastActiveIdx >= 0) {
        // Copied because ClearSelection resets mLastActiveIdx to -1.
        const int anchor = mLastActiveIdx;
        ClearSelection();
        for (int j = std::min(index, anchor); j <= std::max(index, anchor); ++j) {
            if (j == anchor)
                continue;
            HighlightItem(j);
            mSelection.push_back(std::max(0, std::min(j, ItemCount())));
        }
        // The anchor goes in last so that it stays the active item: with anchor 2, a Shift click
        // on 5 selects 3, 4, 5, 2 and leaves 2 active, and a further Shift click still ranges from
        // 2.
        SelectItem(anchor, true);
    } else {
        ClearSelection();
        SelectItem(index, true);
    }
}

void SCList::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    for (size_t i = 0; i < mListItems.size(); ++i) {
        SmartComponent* item = mListItems[i].component;
        if (!item)
            continue;
        // Clearing is only requested: the signal carries the item's index, and the selection is
        // not touched.
        if (component == GetCleanButton(item)) {
            mCleanItem(GetTitle(), static_cast<int>(i));
            return;
        }
        if (component == item) {
            OnItemClicked(static_cast<int>(i), event);
            return;
        }
    }
}

bool SCList::keyPressed(const juce::KeyPress& key)
{
    const int a = mLastActiveIdx;
    const int c = static_cast<int>(std::min(mListItems.size(), mNbItems));
    // A page is a tenth of the items, rounded up: 25 items give 3, so from index 4 page down goes
    // to 7 and page up to 1.
    const int step = static_cast<int>(std::ceil(static_cast<float>(c) * 0.1f));
    const int code = key.getKeyCode();
    const char* name = nullptr;
    int target = 0;
    if (code == juce::KeyPress::upKey) {
        name = "Upkey";
        target = a >= 2 ? a - 1 : 0;
    } else if (code == juce::KeyPress::downKey) {
        name = "Downkey";
        // With no active item this is -1 + 1, the first item. In a list without items it is -1,
        // and SelectItem returns before using it.
        target = std::min(a + 1, c - 1);
    } else if (code == juce::KeyPress::pageUpKey) {
        name = "pageUpKey";
        target = a - step < 1 ? 0 : a - step;
    } else if (code == juce::KeyPress::pageDownKey) {
        name = "pageDownKey";
        target = std::min(a + step, c - 1);
    }
    if (name) {
        ClearSelection();
        SelectItem(target, true);
        CLog::Log("gui", CLog::eNotice, name, " pressed on SCList ", GetTitle(), ", current idx = ", mLastActiveIdx);
    }
    return true;
}

} // namespace Norvak::JuceNorvakLib
