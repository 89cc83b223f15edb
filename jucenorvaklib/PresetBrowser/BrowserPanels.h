// What the browser controller uses of the browser GUI: the browser panel and its
// filter lists. The GUI registers its widgets as non-owning pointers; the
// controller composes the SQL pieces the filter lists build from their selection.
//
// FilterListModel is the data side of one filter list (its table, items, selection
// and available values) and builds those SQL pieces with bound values; the GUI's
// list widgets derive from it and add the drawing.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "PresetBrowser/Database.h"

namespace Norvak {
namespace JuceNorvakLib {

class PresetDataId;

// What a hardware display shows of a browse item.
struct BrowseItemText {
    std::string value;
    std::string label;
    bool state = false;
};

class FilterListModel {
public:
    enum class Kind { Plain,
        Packs,
        Characteristics,
        Playlists };

    // `keyColumn`: the Preset_Id column that refers to the table ("pack", "type", ...).
    // Table and column names are the GUI description's own and are checked against
    // the database's names.
    FilterListModel(std::string title, Kind kind, std::string table, std::string keyColumn, bool sorted = true);
    virtual ~FilterListModel() = default;

    // The names a GUI description may give for "table", "column" and "filter-column".
    static bool IsSchemaTable(const std::string& name);
    static bool IsSchemaColumn(const std::string& name);

    const std::string& Title() const { return title_; }
    Kind GetKind() const { return kind_; }
    // A filter column and value limit the list ("filter-column", "filter-value").
    void SetFilter(const std::string& column, const std::string& value);

    // "(column=?  OR column=?)" over the keys of the selected names; empty without a
    // selection or when none of them is found. The characteristics list instead adds
    // its joins to `joinText` and answers "c0.name IN (?, ?)".
    virtual SqlFragment GetSelectionClause(Database& db, std::string& joinText);
    // The query of the names still offered under `where`.
    virtual SqlFragment GetValueListQuery(const std::string& joins, const SqlFragment& where,
        const std::string& alias, int currentInstrument);

    virtual void SetItems(const std::vector<std::string>& items) { items_ = items; }
    virtual void SetAvailableValues(const std::vector<std::string>& values)
    {
        available_ = std::set<std::string>(values.begin(), values.end());
    }
    virtual void ClearSelection() { selection_.clear(); }
    virtual void Refill(int /*selectedIndex*/) {}
    virtual void SelectPlaylist(int index) { selectedPlaylist_ = index; }
    virtual void SetSelectedEntry(int entry) { selectedEntry_ = entry; }
    virtual void SetNameLengthLimit(int limit) { nameLimit_ = limit; }
    virtual void SetShown(bool shown) { shown_ = shown; }
    virtual bool IsShown() const { return shown_; }

    // Hardware browsing: the highlighted row (-1 none), the rows shown, clicking.
    virtual int GetHighlightedRow() const { return highlighted_; }
    virtual void SetHighlightedRow(int row) { highlighted_ = row; }
    virtual std::vector<int> GetVisibleRows() const;
    virtual void ToggleHighlightedRow();
    virtual BrowseItemText GetHighlightedText() const;

    void Select(const std::string& name) { selection_.insert(name); }
    const std::set<std::string>& Selection() const { return selection_; }
    std::size_t SelectedCount() const { return selection_.size(); }
    const std::vector<std::string>& Items() const { return items_; }
    const std::set<std::string>& Available() const { return available_; }
    int SelectedPlaylist() const { return selectedPlaylist_; }
    int SelectedEntry() const { return selectedEntry_; }

protected:
    std::string title_;
    Kind kind_;
    std::string table_;
    std::string keyColumn_;
    bool sorted_;
    std::string filterColumn_;
    std::string filterValue_;
    std::vector<std::string> items_;
    std::set<std::string> available_;
    std::set<std::string> selection_;
    int highlighted_ = -1;
    int selectedPlaylist_ = -1;
    int selectedEntry_ = -1;
    int nameLimit_ = 0;
    bool shown_ = true;
};

// A button of the panel that hardware browsing can highlight and click (the
// clear-filter button, the category buttons): synthetic mouse events.
class IBrowseButton {
public:
    virtual ~IBrowseButton() = default;
    virtual void MouseEnter() = 0;
    virtual void MouseExit() = 0;
    virtual void Click() = 0;
    virtual bool GetToggleState() = 0;
};

// The browser panel as the controller drives it.
class IBrowserPanel {
public:
    virtual ~IBrowserPanel() = default;
    virtual void UpdateView(bool requery, bool redraw) = 0;
    // Selects row i, loads its preset.
    virtual void SelectRow(int row) = 0;
    // Shows row i as the browse row without selecting it (-1: none).
    virtual void HighlightBrowseRow(int row) = 0;
    virtual void ClearResultHighlight() = 0;
    // The category and exclude-multi signals (their slots call the controller back).
    virtual void EmitCategory(int category) = 0;
    virtual void EmitExcludeMulti(int part) = 0;
    virtual void SetCategoryButtonsEnabled(const std::vector<bool>& enabled) = 0;
    virtual std::string GetSearchText() = 0;
    virtual void ClearSearchText() = 0;
    // Resets every filter the panel holds (search text, favourites only, filter
    // lists, playlist) and shows the result; false when the panel cannot, and the
    // controller then resets its own.
    virtual bool ResetPanelFilters() { return false; }
    virtual void SetCategoryBarShown(bool shown) = 0;
    virtual bool AreCategoryButtonsShown() = 0;
    virtual void ShowCurrentPreset(const PresetDataId& id, int instrument) = 0;
    // Brings row `row` of `list` into view, with room for the row under it, by
    // scrolling the filter area or the list itself; a null list stands for an extra
    // browse item (a button).
    virtual void ShowBrowseItem(FilterListModel* list, int row) = 0;
    virtual IBrowseButton* GetClearFilterButton() { return nullptr; }
    // Category buttons 1 to 4.
    virtual IBrowseButton* GetCategoryButton(int /*category*/) { return nullptr; }
};

} // namespace JuceNorvakLib
} // namespace Norvak
