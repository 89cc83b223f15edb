/*
 * Ties the widgets of the preset browsing panel to the browser controller: the controller holds
 * the result records and the filters, while the panel holds the sort keys, the favourites-only
 * switch and pointers to its children. Binding waits until the children exist, and mBound tells
 * the handlers whether it took place. User actions change the controller or the sort keys and then
 * go through UpdateView, which filters, rebuilds the rows and restores the selection. Loading a
 * preset is asked for by one signal and showing its information by another, so a refresh can show
 * a preset without loading it again. UpdateView and StackFilters can be called back while they
 * run, and a flag for each drops such calls.
 */
#include "PresetBrowser/gui/PresetBrowser.h"

#include "Log.h"
#include "Preset/IPresetManager.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetBrowserTexts.h"
#include "PresetBrowser/gui/PlaylistComponent.h"
#include "PresetBrowser/gui/SmartFilledComponent.h"
#include "PresetBrowser/gui/SmartSearchBar.h"
#include "widgets/frame/ZoomableComponent.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
namespace T = BrowserTexts;

PresetBrowser::PresetBrowser(const std::string& title, IPresetManager* presetManager,
    PresetBrowserController* controller, int slot)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), mPresetManager(presetManager),
      mController(controller), mSlot(slot)
{
    // Preferences are floats, so a sort code is stored as one and cast back here. When a
    // preference is not found, the defaults of SortKeys stay: 6 first, then 2.
    float value = 0.0f;
    if (presetManager != nullptr && presetManager->GetGuiPreference(std::string(T::kResultColumn1Preference), value))
        mSort.primary = static_cast<int>(value);
    if (presetManager != nullptr && presetManager->GetGuiPreference(std::string(T::kResultColumn2Preference), value))
        mSort.secondary = static_cast<int>(value);
    RegisterSignal(std::string(T::kNewPresetSelected), &mNewPresetSelected);
    RegisterSignal(std::string(T::kNewPresetToDisplay), &mNewPresetToDisplay);
    RegisterSignal(std::string(T::kSetInstrumentCategories), &mSetInstrumentCategories);
    RegisterSignal(std::string(T::kHotswap), &mHotswap);
    RegisterSlot<void()>(std::string(T::kUpdateResult), [this] {
        if (mController != nullptr && mBound)
            mController->SetPlaylistMode(false);
    });
    RegisterSlot<void(int)>(std::string(T::kSwitchInstrumentCategories), [this](int category) {
        if (mController != nullptr && mBound)
            mController->SetInstrumentCategory(category);
    });
    RegisterSlot<void()>(std::string(T::kScrollToCurrentPreset), [this] {
        if (mController == nullptr || !mBound)
            return;
        // Emptying the selection first means the row is selected afresh, even when it was already
        // the selected one.
        SelectRowInList(-1);
        SelectRowInList(mController->GetSelectedRow());
    });
    RegisterSlot<void(const std::string&)>(std::string(T::kUpdateResultStr), [this](const std::string&) {
        if (mController == nullptr || !mBound)
            return;
        // The view is refreshed before the lookup, because SelectPresetInList searches the path
        // among the controller's current result rows.
        UpdateView(true, true);
        SelectPresetInList(mController->GetCurrentPreset(), mController->GetSelectedPath());
    });
    RegisterSlot<void()>(std::string(T::kUpdateResultPlaylist), [this] {
        if (mController == nullptr || !mBound)
            return;
        mController->SetPlaylistMode(true);
        if (!mController->GetSelectedPath().empty() && mResultList != nullptr) {
            mResultList->SetCurrentRow(0);
            mResultList->SetCurrentRow(-1);
        }
    });
    // The text is ignored and the row alone decides; SelectResultRow drops a row outside the
    // records.
    RegisterSlot<void(const std::string&, int)>(std::string(T::kSetSelectedPreset),
        [this](const std::string&, int row) { SetSelectedPreset(row); });
}

PresetBrowser::~PresetBrowser()
{
    // Binding can stop halfway when Require throws, so each registration is undone on its own
    // condition: the two vectors hold what was registered, and a null pointer marks a child that
    // was not reached.
    for (juce::Component* filter : mStacked)
        filter->removeComponentListener(this);
    for (SmartComponent* child : mListened)
        child->RemoveSmartComponentListener(this);
    if (mResultList != nullptr)
        mResultList->RemoveListener(this);
    if (mHeader != nullptr)
        mHeader->RemoveListener(this);
    // Another panel may be the controller's browser, so this one detaches it only when the
    // controller still points here.
    if (mBound && mController != nullptr && mController->GetBrowser() == this)
        mController->DetachBrowser();
}

// The XML element is not used. The caller receives a raw pointer to a new panel and with it the
// ownership.
PresetBrowser* PresetBrowser::Create(const XmlNode*, const std::string& title, IPresetManager* presetManager, int slot)
{
    return new PresetBrowser(title, presetManager, SmartFilledComponent::ControllerOf(presetManager), slot);
}

// Codes 1 and 3 share option 1 because they belong to different columns: 1 to the first, 3 to the
// second. The default covers the first option of both columns, codes 6 and 2.
int PresetBrowser::ColumnOptionOf(int code)
{
    switch (code) {
    case 1:
    case 3: return 1;
    case 5: return 2;
    case 4: return 3;
    default: return 0;
    }
}

int PresetBrowser::CodeOf(int column, int option)
{
    // The first column knows two codes, so an option other than 1 gives 6.
    if (column == 0)
        return option == 1 ? 1 : 6;
    // Indexed by option, this must stay the inverse of ColumnOptionOf: code 5 gives option 2, and
    // codes[2] is 5 again. An option out of range gives 0, which is not a first-column code
    // either.
    static const int codes[] = {2, 3, 5, 4};
    return option >= 0 && option < 4 ? codes[option] : 0;
}

namespace {

// The sort keys are kept by priority, not by column. This test finds the key that belongs to the
// first column; the other key is then the second column's.
bool IsColumn0Code(int code) { return code == 1 || code == 6; }

// A button of the panel as hardware browsing drives it: the mouse-over look while
// highlighted, and a click made of a press and a release over it.
class PanelBrowseButton : public IBrowseButton {
public:
    // Keeps a reference, so the button must outlive this object.
    explicit PanelBrowseButton(Button& button) : mButton(button) {}
    void MouseEnter() override
    {
        mButton.forcedHover = true;
        mButton.mouseEnter(Event());
        mButton.repaint();
    }
    void MouseExit() override
    {
        mButton.forcedHover = false;
        mButton.mouseExit(Event());
        mButton.repaint();
    }
    void Click() override
    {
        // The hover state is saved and put back, so a button that was highlighted before the click
        // is still highlighted after it.
        const bool hovered = mButton.forcedHover;
        mButton.forcedHover = true;
        mButton.mouseDown(Event());
        mButton.mouseUp(Event());
        mButton.forcedHover = hovered;
        mButton.repaint();
    }
    bool GetToggleState() override { return mButton.GetToggleState(); }

private:
    juce::MouseEvent Event()
    {
        // The event is made up rather than received: a single left click at the button's centre,
        // with the press at the same place and time and no drag, wherever the real pointer is.
        const auto centre = mButton.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), centre,
            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &mButton, &mButton, now, centre,
            now, 1, false);
    }

    Button& mButton;
};

} // namespace

// ---- binding --------------------------------------------------------------------

template <class T>
T* PresetBrowser::Require(const std::string& name, const std::string& message)
{
    // A child of the right name but another type also gives null here, so it fails with the same
    // message as a missing one.
    T* child = dynamic_cast<T*>(GetChild(name, true));
    if (child == nullptr)
        throw std::runtime_error(message);
    return child;
}

void PresetBrowser::UpdateAfterChildrenLoading()
{
    // A panel of another slot, or one without a controller, stops here: it registers no child
    // listeners and stays unbound.
    if (mSlot != 0 || mController == nullptr)
        return;
    // These two are listened to before binding. Should the panel stay unbound,
    // onSmartComponentClicked ignores their clicks.
    for (const char* name : {"filter_button", "clear_filter_button"})
        if (SmartComponent* child = GetChild(name, true)) {
            child->AddSmartComponentListener(this);
            mListened.push_back(child);
        }
    BindChildren();
    if (!mBound)
        return;
    // The header is set by column while the keys are kept by priority, so each column takes
    // whichever key is its own. With the defaults 6 and 2, both columns show option 0.
    mHeader->SetColumnOption(0, ColumnOptionOf(IsColumn0Code(mSort.primary) ? mSort.primary : mSort.secondary));
    mHeader->SetColumnOption(1, ColumnOptionOf(IsColumn0Code(mSort.primary) ? mSort.secondary : mSort.primary));
    UpdateView(true, true);
}

void PresetBrowser::BindChildren()
{
    // The first panel to bind keeps the controller. A later one returns with mBound still false,
    // which is how UpdateAfterChildrenLoading learns of it.
    if (mController->GetBrowser() != nullptr)
        return;
    // These children are all found before the controller is given a pointer, so a missing one
    // throws while the controller still knows nothing of this panel.
    auto* packs = Require<SmartFilledComponent>(std::string(T::kPacksFilter), "Failed to load mandatory banks filters");
    auto* types = Require<SmartFilledComponent>(std::string(T::kTypesFilter), "Failed to load mandatory types filters");
    auto* characteristics = Require<SmartFilledComponent>(std::string(T::kCharacteristicsFilter),
        "Failed to load mandatory characteristcs filter");
    mPlaylists = Require<PlaylistComponent>(std::string(T::kPlaylistsFilter), "Failed to load mandatory playlists filter");
    auto* variations = Require<SmartFilledComponent>(std::string(T::kVariationsFilter),
        "Failed to load mandatory variations filter");
    auto* bottom = Require<SmartFilledComponent>(std::string(T::kVariationsBottomFilter),
        "Failed to load mandatory variations bottom filter");
    for (int i = 0; i < 5; ++i)
        mCategoryButtons[static_cast<size_t>(i)] = Require<Button>("Category " + std::to_string(i),
            "Failed to load mandatory component Category " + std::to_string(i));
    mController->SetPanels(packs, types, characteristics, variations, bottom);
    mStacked = {packs, types, characteristics, variations, bottom};
    for (juce::Component* filter : mStacked)
        filter->addComponentListener(this);
    mController->SetPlaylistsPanel(mPlaylists);
    mController->SetBrowser(this);
    // Set as soon as the controller knows this panel, so that the destructor detaches it if a
    // later Require throws. mResultList is still null here, and UpdateView returns on that if the
    // refresh below calls it.
    mBound = true;
    mController->RefreshResultList();
    mClearFilterButton = Require<Button>("clear_filter_button",
        "Failed to load mandatory component clear_filter_button to clear filters");
    // Place 0 goes to the clear-filter button instead of category 0, which is why
    // GetCategoryButton starts at 1.
    mBrowseButtons[0] = std::make_unique<PanelBrowseButton>(*mClearFilterButton);
    for (size_t i = 1; i < mCategoryButtons.size(); ++i)
        mBrowseButtons[i] = std::make_unique<PanelBrowseButton>(*mCategoryButtons[i]);
    mResultList = Require<PresetBrowserResultList>(std::string(T::kResultListBody),
        "Failed to load mandatory component PRL Body");
    mResultList->AddListener(this);
    mController->InitResultList();
    mHeader = Require<PresetBrowserResultListHeader>("PRL Header", "Failed to load mandatory component PRL Header");
    mHeader->AddListener(this);
    mFooter = Require<PresetBrowserResultListFooter>("PRL Footer", "Failed to load mandatory component PRL Footer");
    mSearchBar = Require<SmartSearchBar>("searchbar", "Failed to load mandatory component searchbar");
    mSoundDesignSearch = Require<TextBox>("searchbarSD", "Failed to load mandatory component searchbarSD");
    mFilterViewport = Require<ZoomableComponent>("Filter Viewport",
        "Failed to load mandatory component filter viewport");
    // Comes after mFilterViewport is found: without it, StackFilters places the lists but cannot
    // fit the height of the area's contents.
    StackFilters();
    mController->InitExtraBrowseItems();
}

void PresetBrowser::StackFilters()
{
    // Moving the lists and resizing their parent below can trigger the listener callbacks, which
    // call this method again; mStacking stops that loop.
    if (mStacked.size() != 5 || mStacking)
        return;
    // The setter puts the flag back at each return further down.
    const juce::ScopedValueSetter<bool> stacking(mStacking, true);
    // The gap of the description (12 at its 960 wide), at the browser's size.
    const int gap = juce::roundToInt(12.0f * static_cast<float>(getWidth()) / 960.0f);
    // The first list stays where it is and gives the top of the stack.
    int y = mStacked[0]->getY();
    int bottom = 0;
    for (size_t i = 0; i < mStacked.size(); ++i) {
        juce::Component* filter = mStacked[i];
        if (filter->getY() != y)
            filter->setTopLeftPosition(filter->getX(), y);
        // A hidden list still takes its place in the stack, but it does not lengthen the
        // scrollable contents.
        if (filter->isVisible())
            bottom = std::max(bottom, filter->getBottom());
        // The position advances after the first three lists only, so the two variations lists get
        // the same top. With a gap of 12 and lists of heights 100, 50 and 80 starting at 0, the
        // tops are 0, 112, 174, and 266 for both variations lists.
        if (i < 3)
            y = filter->getBottom() + gap;
    }
    // The contents are resized only when they are what the viewport really scrolls; otherwise
    // placing the lists is all that is done.
    juce::Component* contents = mStacked[0]->getParentComponent();
    if (mFilterViewport == nullptr || contents == nullptr || contents != mFilterViewport->GetViewport().getViewedComponent())
        return;
    // Never shorter than the area itself, which it fills as the description lays it.
    const int height = std::max(bottom, mFilterViewport->getHeight());
    if (contents->getHeight() == height)
        return;
    // The lists keep their places and heights: the contents would lay them out
    // again from its own new height (they follow its size, as the description
    // lays them, again when the area itself is resized).
    std::vector<DeclarativeUI::SmartComponent*> lists;
    for (juce::Component* filter : mStacked)
        if (auto* smart = dynamic_cast<DeclarativeUI::SmartComponent*>(filter)) {
            smart->SetRelativeResize(false);
            lists.push_back(smart);
        }
    contents->setSize(contents->getWidth(), height);
    // Switched back on only after the new height is set, so that later resizes move the lists with
    // the contents again.
    for (DeclarativeUI::SmartComponent* smart : lists)
        smart->SetRelativeResize(true);
}

void PresetBrowser::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    // A pure move changes no height, so it does not restack the lists.
    if (wasResized)
        StackFilters();
}

void PresetBrowser::componentVisibilityChanged(juce::Component&)
{
    // Showing or hiding a list changes how far down the contents must reach.
    StackFilters();
}

void PresetBrowser::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (!mBound || component == nullptr)
        return;
    // One button is recognised by its title, the other by the pointer kept while binding.
    if (component->GetTitle() == "filter_button") {
        UpdateView(true, true);
    } else if (component == mClearFilterButton) {
        DeselectPlaylist();
        ResetFilters(true);
    }
}

// ---- view -----------------------------------------------------------------------

std::vector<SBrowserRow> PresetBrowser::BuildRows() const
{
    std::vector<SBrowserRow> rows;
    if (mController == nullptr)
        return rows;
    // The second column shows the field of the second-column code, whichever of the two keys holds
    // it: with primary 6 and secondary 5 it shows the pack. Codes 1 and 6 match no branch, and
    // without a match the type is shown.
    auto either = [&](int code) { return mSort.primary == code || mSort.secondary == code; };
    rows.reserve(mController->GetResultRows().size());
    for (const ResultRow& r : mController->GetResultRows()) {
        SBrowserRow row;
        row.firstColumnText = r.id.name;
        if (either(3))
            row.secondColumnText = r.id.soundDesigner;
        else if (either(2))
            row.secondColumnText = r.id.type;
        else if (either(4))
            row.secondColumnText = GetInstrumentName(static_cast<unsigned>(r.id.instrumentId));
        else if (either(5))
            row.secondColumnText = r.id.pack;
        else
            row.secondColumnText = r.id.type;
        row.isMulti = r.id.mode == 1 && r.id.instrumentId == 1;
        row.isFavorite = r.id.favorite;
        row.isFeatured = r.featured;
        rows.push_back(std::move(row));
    }
    return rows;
}

// With refilter the controller computes its results anew; without it the rows are rebuilt from the
// results it already has. With select the chosen entry or the current preset is selected again
// afterwards.
void PresetBrowser::UpdateView(bool refilter, bool select)
{
    if (!mBound || mResultList == nullptr || mUpdating)
        return;
    // The calls below can lead back here, for example through a panel reacting to a changed
    // filter; the flag drops such calls until the refresh is over.
    mUpdating = true;
    // Both are read before anything else, because ResetFilters deselects the playlist further
    // down, and ShowPlaylist and ShowSelectedPreset still need the old values.
    const int p = mPlaylists->SelectedPlaylist();
    const int r = mPlaylists->SelectedEntry();
    if (p == -1) {
        if (mController->IsPlaylistMode())
            mController->SetPlaylistMode(false);
    } else {
        mPlaylists->SelectPlaylist(p);
    }
    if (mController->IsPlaylistMode()) {
        if (refilter) {
            // False, because this refresh is already under way; the filters are only cleared.
            ResetFilters(false);
            mController->ShowPlaylist(p);
        }
        // Stays empty when no playlist has this index.
        std::string name;
        for (const auto& [playlistName, index] : mController->GetPlaylists())
            if (index == p)
                name = playlistName;
        mHeader->SetPlaylistMode(true, name);
        mResultList->SetPlaylistMode(true);
        mResultList->SetRows(BuildRows());
        if (select) {
            if (r == -1) {
                mResultList->ClearSelection();
            } else {
                // A refresh only shows the entry chosen before: loading it here would
                // put the preset back over the user's edits (and after a move, load
                // whatever now sits at that place).
                ShowSelectedPreset(r);
                mResultList->SetCurrentRow(-1);
            }
        }
    } else {
        mPlaylists->ClearSelection();
        if (refilter)
            mController->filterPresetList(GetSearchText(), mFavoritesOnly, mController->GetExcludeMultiInstrument() != 0 ? 0 : 2,
                mSort.primary, mSort.primaryDescending, mSort.secondary, mSort.secondaryDescending);
        mResultList->SetPlaylistMode(false);
        mHeader->SetPlaylistMode(false, "");
        mResultList->SetRows(BuildRows());
        if (select)
            SelectCurrentPreset();
    }
    // If this shows or hides a filter list, componentVisibilityChanged restacks the lists.
    mController->UpdateFilterPanelsVisibility();
    UpdateFooter();
    mUpdating = false;
}

void PresetBrowser::UpdateFooter()
{
    if (mFooter != nullptr && mResultList != nullptr && mController != nullptr)
        mFooter->SetCounts(static_cast<int>(mResultList->GetSelection().size()),
            static_cast<int>(mController->GetResultRows().size()));
}

// ---- selection ------------------------------------------------------------------

bool PresetBrowser::IsRowInRecords(int row) const
{
    // The sign is checked before the cast, since a negative row would turn into a huge unsigned
    // number.
    return mController != nullptr && row >= 0 && static_cast<size_t>(row) < mController->GetResultRows().size();
}

int PresetBrowser::RowOfPath(const std::string& path) const
{
    // An empty path finds nothing, even if a record has an empty path itself.
    if (mController == nullptr || path.empty())
        return -1;
    const auto& rows = mController->GetResultRows();
    // The first match wins when the same path is listed more than once.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].path == path)
            return static_cast<int>(i);
    return -1;
}

void PresetBrowser::SelectPresetInList(const PresetDataId& id, const std::string& path)
{
    if (!mBound)
        return;
    // The preset may be missing from the current results. The list then keeps its selection, but
    // the controller still gets the preset as current, with row -1.
    const int row = RowOfPath(path);
    if (row >= 0)
        mResultList->SetSelectedRows({row});
    if (id.instrumentId != 0 && !path.empty()) {
        ResultRow record;
        record.id = id;
        record.path = path;
        mController->SelectRowAsCurrent(record, path, row);
    }
    UpdateFooter();
    // The preset shown is already the current one: only the information panel
    // follows. Asking for a load here would load it again, and again.
    mNewPresetToDisplay(path, 0);
}

void PresetBrowser::SetSelectedPreset(int row) { SelectResultRow(row, true); }

void PresetBrowser::ShowSelectedPreset(int row) { SelectResultRow(row, false); }

void PresetBrowser::SelectResultRow(int row, bool load)
{
    if (!mBound || !IsRowInRecords(row))
        return;
    // The controller must select the row first, because GetSelectedPath is then read for the
    // signal.
    mController->SelectResultRow(row);
    if (load)
        mNewPresetSelected(mController->GetSelectedPath(), 0);
    SelectRowInList(row);
    mNewPresetToDisplay("", 0);
}

void PresetBrowser::SelectRowInList(int row)
{
    if (mResultList == nullptr)
        return;
    // A negative row empties the selection.
    mResultList->SetSelectedRows(row < 0 ? std::vector<int>() : std::vector<int>{row});
    UpdateFooter();
}

void PresetBrowser::SelectCurrentPreset()
{
    if (!mBound || mPresetManager == nullptr)
        return;
    PresetDataId id = mPresetManager->GetCurrent().preset.id;
    // For this kind of preset one of its parts is looked up instead. With four parts, slot 2 takes
    // parts[2], while slot 0 or 7 falls back to the first part; with no parts the preset itself is
    // kept.
    if (id.instrumentId == 1 && id.mode == 0) {
        const auto& parts = mPresetManager->GetCurrentEditedPartList();
        const int slot = mController->GetExcludeMultiInstrument();
        if (slot > 0 && static_cast<size_t>(slot) < parts.size())
            id = parts[static_cast<size_t>(slot)];
        else if (!parts.empty())
            id = parts.front();
    }
    const std::string path = mController->GetPresetFilePath(id);
    // A preset that is not among the results gives -1: it still becomes the controller's current
    // one, and SelectRowInList then empties the list's selection.
    const int row = RowOfPath(path);
    if (id.instrumentId != 0 && !path.empty()) {
        ResultRow record;
        record.id = id;
        record.path = path;
        mController->SelectRowAsCurrent(record, path, row);
    }
    SelectRowInList(row);
    // Leaves no row current, as ClearResultHighlight does.
    mResultList->SetCurrentRow(-1);
}

bool PresetBrowser::SelectNext()
{
    if (!mBound)
        return false;
    // The controller does the step and gives a negative row when there is none to go to; nothing
    // changes in the list then. NewPresetSelected is not emitted here, just the display signal.
    const int row = mController->SelectNextResultRow();
    if (row < 0)
        return false;
    SelectRowInList(row);
    mNewPresetToDisplay("", 0);
    return true;
}

bool PresetBrowser::SelectPrevious()
{
    if (!mBound)
        return false;
    const int row = mController->SelectPreviousResultRow();
    if (row < 0)
        return false;
    SelectRowInList(row);
    mNewPresetToDisplay("", 0);
    return true;
}

void PresetBrowser::ScrollListToRow(int row)
{
    if (mResultList == nullptr)
        return;
    mResultList->SetCurrentRow(row);
    mResultList->repaint();
}

void PresetBrowser::ResetFilters(bool refresh)
{
    if (!mBound)
        return;
    if (mSearchBar != nullptr)
        mSearchBar->Clear();
    mFavoritesOnly = false;
    if (Button* fav = mHeader != nullptr ? mHeader->GetFavoritesButton() : nullptr)
        fav->SetToggleState(false);
    // The controller gets an empty search text here but keeps the sort keys, so a reset does not
    // change the order of the columns. This is also why the refresh below passes false for
    // refilter.
    mController->ClearFilters("", mSort.primary, mSort.primaryDescending, mSort.secondary, mSort.secondaryDescending);
    DeselectPlaylist();
    if (refresh)
        UpdateView(false, true);
}

void PresetBrowser::DeselectPlaylist()
{
    if (mPlaylists == nullptr)
        return;
    mPlaylists->ClearSelection();
    // -1 is the value UpdateView reads as no playlist, which makes it leave playlist mode.
    mPlaylists->SelectPlaylist(-1);
}

void PresetBrowser::SetSoundDesignMode(bool on)
{
    if (mController != nullptr)
        mController->SetSoundDesignMode(on);
    // Works on an unbound panel too, since the child is looked up at each call.
    if (on)
        if (SmartComponent* items = GetChild("SearchSD Item Componants", true))
            items->setVisible(true);
}

std::string PresetBrowser::GetSearchText() { return mSearchBar != nullptr ? mSearchBar->GetText() : std::string(); }

std::string PresetBrowser::GetSoundDesignSearchText()
{
    return mSoundDesignSearch != nullptr ? mSoundDesignSearch->GetText() : std::string();
}

// ---- result list ----------------------------------------------------------------

void PresetBrowser::OnRowClicked(int row, bool)
{
    if (!IsRowInRecords(row))
        return;
    mController->SelectResultRow(row);
    // The entry is remembered so that a later UpdateView can show it again without loading it. The
    // list is not told to select the row, as the click came from there.
    mPlaylists->SetSelectedEntry(row);
    mNewPresetSelected(mController->GetSelectedPath(), 0);
}

void PresetBrowser::OnDeleteRows(const std::vector<int>& rows)
{
    if (!mBound)
        return;
    const int playlist = mPlaylists->SelectedPlaylist();
    for (int row : rows) {
        if (!IsRowInRecords(row))
            continue;
        CLog::Log("preset", CLog::eNotice, "Clean preset on playlist ", playlist, " at idx ", row);
        // Deleting writes an empty path at the row's place in the playlist. Without a selected
        // playlist nothing is written.
        if (playlist >= 0)
            mController->SetPlaylistEntry("", playlist, row);
        // A cleared entry must not stay chosen, or the refresh below would select its empty place
        // again.
        if (row == mPlaylists->SelectedEntry())
            mPlaylists->SetSelectedEntry(-1);
    }
    UpdateView(true, true);
}

void PresetBrowser::OnRowMoved(int targetRow, int sourceRow, bool targetWasFilled)
{
    if (!mBound || !IsRowInRecords(targetRow) || sourceRow == -1 || !IsRowInRecords(sourceRow))
        return;
    const int playlist = mPlaylists->SelectedPlaylist();
    // Copies, not references: writing the first entry may change the controller's records before
    // the second is written.
    const ResultRow source = mController->GetResultRows()[static_cast<size_t>(sourceRow)];
    const ResultRow target = mController->GetResultRows()[static_cast<size_t>(targetRow)];
    if (playlist >= 0) {
        mController->SetPlaylistEntry(source.path, playlist, targetRow);
        // A filled target makes the move a swap. Moving row 2 onto a filled row 5 writes the path
        // of 2 at 5 and that of 5 at 2; a chosen entry 2 becomes 5, and a chosen 5 becomes 2.
        if (targetWasFilled)
            mController->SetPlaylistEntry(target.path, playlist, sourceRow);
        // The chosen entry stays chosen where it went.
        const int chosen = mPlaylists->SelectedEntry();
        if (chosen == sourceRow)
            mPlaylists->SetSelectedEntry(targetRow);
        else if (chosen == targetRow && targetWasFilled)
            mPlaylists->SetSelectedEntry(sourceRow);
    }
    CLog::Log("preset", CLog::eNotice, "Update preset ", source.id.ToString(), " on playlist ", playlist, " at idx ",
        targetRow);
    UpdateView(true, true);
}

void PresetBrowser::OnSelectionChanged(const std::vector<int>& rows)
{
    if (mFooter != nullptr && mController != nullptr)
        mFooter->SetCounts(static_cast<int>(rows.size()), static_cast<int>(mController->GetResultRows().size()));
    mNewPresetToDisplay("", 0);
}

void PresetBrowser::OnFavoriteToggled(int row, const SBrowserRow& record)
{
    if (!IsRowInRecords(row))
        return;
    mController->SetFavorite({std::to_string(mController->GetResultRows()[static_cast<size_t>(row)].key)},
        record.isFavorite);
    // Filtered again because the favourites-only results depend on this flag, but without
    // selecting the current preset anew.
    UpdateView(true, false);
}

// ---- header ---------------------------------------------------------------------

void PresetBrowser::OnColumnFieldChanged(int column, int option)
{
    if (!mBound)
        return;
    const int code = CodeOf(column, option);
    if (column == 0) {
        // Preferences are kept by column, not by priority: the constructor reads this one back as
        // the primary key, whichever column led the sort before.
        if (mPresetManager != nullptr)
            mPresetManager->SetGuiPreference(std::string(T::kResultColumn1Preference), static_cast<float>(code));
        (IsColumn0Code(mSort.primary) ? mSort.primary : mSort.secondary) = code;
    } else {
        // The other column's key is replaced in its place, with priority and direction unchanged.
        // From keys 6 and 2, option 2 of the second column gives 6 and 5.
        if (mPresetManager != nullptr)
            mPresetManager->SetGuiPreference(std::string(T::kResultColumn2Preference), static_cast<float>(code));
        (IsColumn0Code(mSort.primary) ? mSort.secondary : mSort.primary) = code;
    }
    UpdateView(true, true);
}

void PresetBrowser::OnSortChanged(int column, int option, bool ascending)
{
    if (!mBound)
        return;
    const int code = CodeOf(column, option);
    // A column that does not lead the sort yet takes the lead, and the old primary moves down with
    // its direction. From 6 ascending, then 2, sorting the second column by option 2 descending
    // gives 5 descending, then 6 ascending. A column already leading changes direction only.
    if (IsColumn0Code(mSort.primary) != (column == 0)) {
        mSort.secondary = mSort.primary;
        mSort.secondaryDescending = mSort.primaryDescending;
        mSort.primary = code;
    }
    mSort.primaryDescending = !ascending;
    UpdateView(true, true);
}

void PresetBrowser::OnFavoritesFilterToggled(bool on)
{
    mFavoritesOnly = on;
    UpdateView(true, true);
}

// ---- controller side ------------------------------------------------------------

bool PresetBrowser::ResetPanelFilters()
{
    // False tells the caller that no reset took place.
    if (!mBound)
        return false;
    ResetFilters(true);
    return true;
}

void PresetBrowser::SelectRow(int row)
{
    // The row loads through "NewPresetSelected" (the toolbar's load); only a panel
    // nobody listens to loads the row itself.
    const bool heard = !mNewPresetSelected.empty();
    SetSelectedPreset(row);
    // The fallback loads into this panel's slot, and only if a path is selected.
    if (!heard && mPresetManager != nullptr && mController != nullptr && !mController->GetSelectedPath().empty())
        mPresetManager->GetPresetLoader().LoadPreset(mSlot, mController->GetSelectedPath());
}

// Moves the list's current row while browsing, not the selected preset; nothing is loaded.
void PresetBrowser::HighlightBrowseRow(int row) { ScrollListToRow(row); }

void PresetBrowser::ClearResultHighlight() { ScrollListToRow(-1); }

void PresetBrowser::EmitCategory(int category) { mSetInstrumentCategories(category); }

void PresetBrowser::EmitExcludeMulti(int part) { mHotswap(part); }

void PresetBrowser::SetCategoryButtonsEnabled(const std::vector<bool>& enabled)
{
    // Stops at the shorter of the two, so a vector with fewer flags leaves the remaining buttons
    // as they are.
    for (size_t i = 0; i < mCategoryButtons.size() && i < enabled.size(); ++i)
        if (mCategoryButtons[i] != nullptr)
            mCategoryButtons[i]->setEnabled(enabled[i]);
}

void PresetBrowser::ClearSearchText()
{
    if (mSearchBar != nullptr)
        mSearchBar->Clear();
}

void PresetBrowser::SetCategoryBarShown(bool shown)
{
    for (Button* button : mCategoryButtons)
        if (button != nullptr)
            button->setVisible(shown);
}

bool PresetBrowser::AreCategoryButtonsShown()
{
    // Button 1 stands for the whole bar, since SetCategoryBarShown gives all buttons the same
    // visibility. This is the button's own flag, whether or not its parents are visible.
    return mCategoryButtons[1] != nullptr && mCategoryButtons[1]->isVisible();
}

void PresetBrowser::ShowCurrentPreset(const PresetDataId& id, int)
{
    // The instrument is not used; the path is looked up from the id. SelectPresetInList shows the
    // preset without asking for a load.
    if (mController != nullptr)
        SelectPresetInList(id, mController->GetPresetFilePath(id));
}

void PresetBrowser::ShowBrowseItem(FilterListModel* list, int row)
{
    // The extra items, the buttons, stand outside the filter area.
    if (list == nullptr || mFilterViewport == nullptr)
        return;
    // The playlists scroll inside their own list, so the filter area is not moved for them.
    if (auto* playlists = dynamic_cast<PlaylistComponent*>(list)) {
        playlists->ScrollToItem(row);
        return;
    }
    auto* filter = dynamic_cast<SmartFilledComponent*>(list);
    FilledItem* item = filter != nullptr ? filter->GetItem(row) : nullptr;
    juce::Component* contents = mFilterViewport->GetViewport().getViewedComponent();
    if (item == nullptr || contents == nullptr || !contents->isParentOf(item))
        return;
    // The item may sit several levels deep, so its bounds are converted to the coordinates of the
    // scrolled contents.
    const auto area = contents->getLocalArea(item, item->getLocalBounds());
    // Twice the height is asked for, to bring as much room below the item into view. An item at
    // 300 of height 20, in a view from 0 to 200, needs 300 to 340, so the view moves to 140.
    ScrollFilterArea(area.getY(), 2 * area.getHeight());
}

void PresetBrowser::ScrollFilterArea(int position, int height)
{
    if (mFilterViewport == nullptr)
        return;
    auto& viewport = mFilterViewport->GetViewport();
    const auto view = viewport.getViewArea();
    int top = view.getY();
    if (position < top)
        top = position;
    else if (position + height > view.getBottom())
        top = std::min(position, position + height - view.getHeight());
    // A range already in view leaves the position alone.
    if (top != view.getY())
        viewport.setViewPosition(view.getX(), top);
}

} // namespace Norvak::JuceNorvakLib
