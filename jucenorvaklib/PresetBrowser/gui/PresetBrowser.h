// The preset browser panel: holds the filter lists, the search fields, the playlist
// list and the result list with its header and footer, binds them to the browser
// controller, keeps the sort keys and the favourites-only switch, turns the
// controller's result records into result rows and follows what the result list
// reports. Only the first panel of slot 0 binds the controller; others stay inert.
//
// Children looked up by name once the panel's children are built: "Packs Filter",
// "Types Filter", "Characteristics Filter", "Variations Filter", "VariationsBottom
// Filter", "Category 0".."Category 4", "clear_filter_button", "PRL Body", "PRL
// Header", "PRL Footer", "searchbar", "searchbarSD", "Filter Viewport" (each
// required: a missing one fails the build), and "Playlists Filter" (optional: without
// it the panel keeps a hidden stand-in list, so the controller works without
// playlists).
//
// Sort codes: 1 name, 2 type, 3 sound designer, 4 instrument, 5 pack, 6 featured
// order then name. Signals: "NewPresetSelected" (path, 0), "NewPresetToDisplay"
// (path or empty, 0), "SetInstrumentCategories" (int), "Hotswap" (int). Slots:
// "UpdateResult", "SwitchInstrumentCategories" (int),
// "ScrollToCurrentPresetOnResultList", "UpdateResultStr" (text), "UpdateResultPlaylist",
// "SetSelectedPreset" (text, row). Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "PresetBrowser/BrowserPanels.h"
#include "PresetBrowser/gui/PresetBrowserResultList.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class IPresetManager;
class PresetBrowserController;
class SmartFilledComponent;
class SmartSearchBar;
class TextBox;
class ZoomableComponent;
class PresetDataId;

class PresetBrowser : public DeclarativeUI::SmartComponent,
                      public DeclarativeUI::ISmartComponentListener,
                      public PresetBrowserResultList::IListener,
                      public PresetBrowserResultListHeader::IListener,
                      public IBrowserPanel,
                      private juce::ComponentListener {
public:
    struct SortKeys {
        int primary = 6;
        bool primaryDescending = false;
        int secondary = 2;
        bool secondaryDescending = false;
    };

    PresetBrowser(const std::string& title, IPresetManager* presetManager, PresetBrowserController* controller,
        int slot);
    ~PresetBrowser() override;
    static PresetBrowser* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, int slot);

    // The header column and option of a sort code, and back.
    static int ColumnOptionOf(int code);
    static int CodeOf(int column, int option);

    void UpdateView(bool refilter, bool select) override;
    std::vector<SBrowserRow> BuildRows() const;
    void SelectPresetInList(const PresetDataId& id, const std::string& path);
    // The row becomes the selected preset and is loaded ("NewPresetSelected");
    // ShowSelectedPreset selects it without loading anything.
    void SetSelectedPreset(int row);
    void ShowSelectedPreset(int row);
    void SelectRowInList(int row);
    void SelectCurrentPreset();
    bool SelectNext();
    bool SelectPrevious();
    void ScrollListToRow(int row);
    void ResetFilters(bool refresh);
    void DeselectPlaylist();
    void SetSoundDesignMode(bool on);
    std::string GetSearchText() override;
    std::string GetSoundDesignSearchText();

    const SortKeys& GetSortKeys() const { return mSort; }
    bool IsFavoritesOnly() const { return mFavoritesOnly; }
    bool IsBound() const { return mBound; }
    PresetBrowserResultList* GetResultList() const { return mResultList; }
    PresetBrowserResultListHeader* GetHeader() const { return mHeader; }
    PresetBrowserResultListFooter* GetFooter() const { return mFooter; }
    FilterListModel* GetPlaylists() const { return mPlaylists; }

    void UpdateAfterChildrenLoading() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

    // Result list and header.
    void OnRowClicked(int row, bool singleClick) override;
    void OnDeleteRows(const std::vector<int>& rows) override;
    void OnRowMoved(int targetRow, int sourceRow, bool targetWasFilled) override;
    void OnSelectionChanged(const std::vector<int>& rows) override;
    void OnFavoriteToggled(int row, const SBrowserRow& record) override;
    void OnColumnFieldChanged(int column, int option) override;
    void OnSortChanged(int column, int option, bool ascending) override;
    void OnFavoritesFilterToggled(bool on) override;

    // The controller's side.
    void SelectRow(int row) override;
    void HighlightBrowseRow(int row) override;
    void ClearResultHighlight() override;
    void EmitCategory(int category) override;
    void EmitExcludeMulti(int part) override;
    void SetCategoryButtonsEnabled(const std::vector<bool>& enabled) override;
    void ClearSearchText() override;
    bool ResetPanelFilters() override;
    void SetCategoryBarShown(bool shown) override;
    bool AreCategoryButtonsShown() override;
    void ShowCurrentPreset(const PresetDataId& id, int instrument) override;
    void ShowBrowseItem(FilterListModel* list, int row) override;
    IBrowseButton* GetClearFilterButton() override { return mBrowseButtons[0].get(); }
    IBrowseButton* GetCategoryButton(int category) override
    {
        return category >= 1 && category < static_cast<int>(mBrowseButtons.size())
            ? mBrowseButtons[static_cast<size_t>(category)].get()
            : nullptr;
    }
    // Scrolls the filter area so that [position, position + height) of its contents
    // is in view (positions in the area's contents).
    void ScrollFilterArea(int position, int height);

private:
    void BindChildren();
    // The filters one under the other, a fixed gap apart, whatever their contents'
    // heights: packs, types, characteristics, then the variations (the two lists
    // of variations share their place). The filter area's contents then reach down
    // to the lowest shown list, so that the area scrolls to every item.
    void StackFilters();
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged(juce::Component& component) override;
    template <class T>
    T* Require(const std::string& name, const std::string& message);
    bool IsRowInRecords(int row) const;
    void SelectResultRow(int row, bool load);
    int RowOfPath(const std::string& path) const;
    void UpdateFooter();

    IPresetManager* mPresetManager;
    PresetBrowserController* mController;
    int mSlot;
    bool mBound = false;
    PresetBrowserResultList* mResultList = nullptr;
    PresetBrowserResultListHeader* mHeader = nullptr;
    PresetBrowserResultListFooter* mFooter = nullptr;
    std::array<Button*, 5> mCategoryButtons{};
    Button* mClearFilterButton = nullptr;
    // The clear-filter button, then category buttons 1 to 4, as hardware browsing
    // drives them.
    std::array<std::unique_ptr<IBrowseButton>, 5> mBrowseButtons;
    SmartSearchBar* mSearchBar = nullptr;
    TextBox* mSoundDesignSearch = nullptr;
    ZoomableComponent* mFilterViewport = nullptr;
    FilterListModel* mPlaylists = nullptr;
    std::vector<DeclarativeUI::SmartComponent*> mListened;
    std::vector<juce::Component*> mStacked; // packs, types, characteristics, variations, bottom variations
    bool mUpdating = false;
    bool mStacking = false;
    SortKeys mSort;
    bool mFavoritesOnly = false;

    DeclarativeUI::SignalStringInt mNewPresetSelected;
    DeclarativeUI::SignalStringInt mNewPresetToDisplay;
    DeclarativeUI::SignalInt mSetInstrumentCategories;
    DeclarativeUI::SignalInt mHotswap;
};

} // namespace Norvak::JuceNorvakLib
