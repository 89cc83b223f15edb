// The generic result table of the browser: a scrollable, multi-selectable list of
// two-column rows (ResultList) with its header strip of field and sort buttons
// (ResultListHeader) and its footer strip with one centred text (ResultListFooter).
// The list knows nothing of presets: rows come from an ISRows source and every user
// action goes to the listeners.
//
// Sizes scale with the width: the font sizes and the row height of the style are
// turned into ratios of the width the widget has when its XML children are loaded.
// Clicks are handled on release after 400 ms, so that a double click replaces the
// single click; rows refilled meanwhile keep the click on the row that showed the
// same texts. Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/PopupMenuRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ZoomableComponent;

// Colours, font and metrics of the list, its header and footer, from the GUI
// constants "BROWSER_*" (sizes in pixels at the width the widget is loaded with).
struct BrowserStyle {
    Argb backgroundColour = 0xFF000000u;
    Argb titleColour = 0xFFFFFFFFu;
    Argb textColour = 0xFFFFFFFFu;
    Argb lineColour = 0xFF808080u;
    std::string fontName;
    float titleFontSize = 14.0f;
    float columnTitleFontSize = 12.0f;
    float textFontSize = 12.0f;
    float scrollbarWidth = 8.0f;
    float lineHeight = 20.0f;
    float marginRatio = 0.05f;
    Argb hoverRowColour = 0xFF303030u;
    Argb selectedRowColour = 0xFF505050u;
    Argb highlightTextColour = 0xFFFFFFFFu;
    Argb selectedTextColour = 0xFFFFFFFFu;
};

// Throws "Color constant is missing : <name>" / "Font size constant is missing :
// <name>" for a missing constant and the colour error for a malformed colour.
BrowserStyle MakeBrowserStyle(const DeclarativeUI::UIBuilderContext& context);
// The font of the style's typeface (the default typeface when it cannot be had).
juce::Font BrowserFont(const std::string& name, float height);

struct SBrowserRow {
    std::string firstColumnText;
    std::string secondColumnText;
    bool isMulti = false;
    bool isFavorite = false;
    bool isFeatured = false;
    void Reset() { *this = SBrowserRow(); }
    bool IsEmpty() const { return firstColumnText.empty(); }
};

class ISRows {
public:
    virtual ~ISRows() = default;
    virtual int size() const = 0;
    // Column 0: the first text, any other: the second; an empty text out of range.
    virtual std::string access(int row, int column) const = 0;
    virtual void OnRowsChanged() = 0;
};

template <class Row>
class SRows : public ISRows {
public:
    int size() const override { return static_cast<int>(mRowData.size()); }
    std::string access(int row, int column) const override
    {
        if (row < 0 || row >= size())
            return {};
        const Row& r = mRowData[static_cast<size_t>(row)];
        return column == 0 ? r.firstColumnText : r.secondColumnText;
    }
    void SetRows(const std::vector<Row>& rows)
    {
        mRowData = rows;
        OnRowsChanged();
    }
    const std::vector<Row>& GetRows() const { return mRowData; }
    Row* RowAt(int row) { return row >= 0 && row < size() ? &mRowData[static_cast<size_t>(row)] : nullptr; }

protected:
    std::vector<Row> mRowData = std::vector<Row>(1);
};

struct ResultColumn {
    Button* sortButton = nullptr;
    Button* fieldButton = nullptr;
    bool ascending = true;
    int64_t option = 0;
    std::string title;
    std::vector<std::string> options;
    float relativeWidth = 0.5f;
    float textInset = 0.0f;
    int justification = 33;
    int width = 0, x = 0, textX = 0, textWidth = 0;
};

void ResizeColumnsToTwo(std::vector<ResultColumn>& columns);
// Places the columns over `width` with the margin ratio.
void LayoutColumns(std::vector<ResultColumn>& columns, int width, float marginRatio);

class ResultList : public DeclarativeUI::SmartComponent, public juce::Timer {
public:
    class IListener {
    public:
        virtual ~IListener() = default;
        virtual void OnRowClicked(int row, bool singleClick) = 0;
        virtual void OnDeleteRows(const std::vector<int>& rows) = 0;
        virtual void OnRowMoved(int /*targetRow*/, int /*sourceRow*/, bool /*targetWasFilled*/) {}
        virtual void OnSelectionChanged(const std::vector<int>& /*rows*/) {}
    };
    enum ClickKind { kDoubleClick = 0,
        kSingleClick = 1,
        kRightClick = 2 };
    static constexpr int kClickDelayMs = 400;
    static constexpr int kJumpSpeed = 2147483647;

    ResultList(const std::string& title, const BrowserStyle& style, ISRows* rows);
    ~ResultList() override;

    void AddListener(IListener* listener) { mListeners.insert(listener); }
    void RemoveListener(IListener* listener) { mListeners.erase(listener); }

    void SetSelectedRows(const std::vector<int>& rows);
    void SetCurrentRow(int row);
    void ClearSelection();
    void AddToSelection(int row);
    void RemoveFromSelection(int row);
    void SelectRange(int row);
    const std::vector<int>& GetSelection() const { return mSelection; }
    int GetHoverRow() const { return mHoverRow; }
    int GetCurrentRow() const { return mCurrentRow; }

    int GetRowAt(int y) const;
    int GetRowY(int row) const;
    int GetRowHeight() const;
    int GetFirstVisibleRow() const;
    int GetLastVisibleRow() const;
    void ScrollToRow(int row, int border, int maximumSpeed);
    bool IsInitialised() const { return mInitialised; }
    void SetMultiSelection(bool on) { mMultiSelection = on; }
    void SetDeleteKeyEnabled(bool on) { mDeleteKeyEnabled = on; }

    virtual void HandleClick(int kind);
    // The body of a deferred click: `kind` on `row`, clicked at x.
    void ClickRow(int row, int x, int kind);

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void parentHierarchyChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void timerCallback() override;

protected:
    template <class Fn>
    void ForEachResultListener(Fn&& fn)
    {
        const std::set<IListener*> copy = mListeners;
        for (IListener* listener : copy)
            fn(listener);
    }
    void FindContainer();
    bool IsSelected(int row) const;
    // The row of the pending click in the rows shown now, -1 when it is gone.
    int PendingClickRow() const;
    Argb RowTextColour(int row) const;
    float FontHeight() const { return static_cast<float>(getWidth()) * mTextFontRatio; }

    std::set<IListener*> mListeners;
    ISRows* mRows;
    bool mInitialised = false;
    juce::int64 mLastClickTime = 0;
    bool mRightClick = false;
    // The modifier keys of the pending click as it was made: the keys may be released
    // before its delay ends.
    std::optional<juce::ModifierKeys> mClickMods;
    int mClickedRow = -1;
    // The texts of the pending click's row, to find it again after a refill.
    std::pair<std::string, std::string> mClickedTexts;
    int mClickX = 0;
    bool mDoubleClicked = false;
    Argb mHighlightTextColour, mSelectedTextColour, mHoverRowColour, mSelectedRowColour, mLineColour;
    std::string mFontName;
    float mTextFontRatio, mLineHeightRatio, mMarginRatio;
    bool mMultiSelection = true;
    bool mDeleteKeyEnabled = true;
    std::vector<int> mSelection;
    int mHoverRow = -1;
    int mCurrentRow = -1;
    std::vector<ResultColumn> mColumns;
    ZoomableComponent* mContainer = nullptr;
    DeclarativeUI::SignalVoid mListChanged;
    DeclarativeUI::SignalVoid mListDoubleClicked;
};

class ResultListHeader : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    class IListener {
    public:
        virtual ~IListener() = default;
        virtual void OnColumnFieldChanged(int column, int option) = 0;
        virtual void OnSortChanged(int column, int option, bool ascending) = 0;
    };

    ResultListHeader(const std::string& title, const BrowserStyle& style);
    ~ResultListHeader() override;

    void AddListener(IListener* listener) { mListeners.insert(listener); }
    void RemoveListener(IListener* listener) { mListeners.erase(listener); }
    void SetSortColumn(size_t column);
    void SetColumnOption(size_t column, int64_t option);
    size_t GetSortColumn() const { return mSortColumn; }
    const std::vector<ResultColumn>& GetColumns() const { return mColumns; }
    const std::string& GetHeaderTitle() const { return mTitle; }
    void SetMenuRunner(PopupMenuRunner runner) { mMenuRunner = std::move(runner); }

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

protected:
    template <class Fn>
    void ForEachHeaderListener(Fn&& fn)
    {
        const std::set<IListener*> copy = mListeners;
        for (IListener* listener : copy)
            fn(listener);
    }
    int ScrollbarReserve() const;
    void ShowColumnTitle(ResultColumn& column);

    std::set<IListener*> mListeners;
    bool mInitialised = false;
    std::string mTitle = "Results";
    Argb mTitleColour, mSortColour, mLineColour;
    std::string mFontName;
    float mTitleFontRatio, mColumnTitleFontRatio, mScrollbarWidth, mMarginRatio;
    float mInitialWidth = 0.0f;
    size_t mSortColumn = 0;
    std::vector<ResultColumn> mColumns;
    PopupMenuRunner mMenuRunner = AsyncPopupMenuRunner();
};

class ResultListFooter : public DeclarativeUI::SmartComponent {
public:
    ResultListFooter(const std::string& title, const BrowserStyle& style);
    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void PaintSmartComponent(juce::Graphics& g) override;

protected:
    bool mInitialised = false;
    Argb mLineColour, mHighlightTextColour;
    std::string mFontName;
    float mTextFontRatio, mScrollbarWidth, mMarginRatio;
    float mInitialWidth = 0.0f;
};

} // namespace Norvak::JuceNorvakLib
