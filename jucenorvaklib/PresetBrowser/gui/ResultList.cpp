/*
 * Draws the result table and turns mouse and key input into selection changes and listener calls.
 * A release goes from mouseUp through the timer to ClickRow and HandleClick, while the arrow and
 * Delete keys act at once in keyPressed. The selection vector keeps the order in which rows were
 * added, and its last entry is the starting point for range selection and arrow keys. The header
 * keeps sort and field state per column and reports button clicks to its own listeners; the footer
 * only paints. Painting waits for UpdateAfterChildrenLoading, because until then the font and row
 * sizes are pixels rather than ratios.
 */
#include "PresetBrowser/gui/ResultList.h"

#include "DeclarativeUI/AliasMaps.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/AColour.h"
#include "Skin/AFont.h"
#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"
#include "widgets/frame/ZoomableComponent.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

// A size divided by the width it was given for; zero widths keep it finite.
float WidthRatio(float size, int width) { return width > 0 ? size / static_cast<float>(width) : 0.0f; }

juce::Colour Colour(Argb argb) { return juce::Colour(argb); }

// Turns a malformed colour text into kColourNone instead of letting the exception out, since the
// text arrives through a slot at run time. MakeBrowserStyle calls StringToColour directly, so
// there a bad colour does throw.
Argb ColourOrNone(const std::string& text)
{
    try {
        return StringToColour(text);
    } catch (const std::exception&) {
        return kColourNone;
    }
}

} // namespace

BrowserStyle MakeBrowserStyle(const UIBuilderContext& context)
{
    // The margin ratio has no constant here and keeps the struct's default of 0.05.
    BrowserStyle s;
    const std::string selectedText = GetConstStringAlias(context, "BROWSER_GLOB_COLOR_6");
    const std::string highlight = GetConstStringAlias(context, "BROWSER_SPEC_COLOR_2");
    const std::string selectedRow = GetConstStringAlias(context, "BROWSER_SPEC_COLOR_3");
    const std::string hoverRow = GetConstStringAlias(context, "BROWSER_SPEC_COLOR_4");
    s.fontName = GetConstStringAlias(context, "BROWSER_FONT");
    const std::string line = GetConstStringAlias(context, "BROWSER_GLOB_COLOR_2");
    const std::string title = GetConstStringAlias(context, "BROWSER_GLOB_COLOR_1");
    const std::string background = GetConstStringAlias(context, "BROWSER_GLOB_COLOR_3");
    s.selectedTextColour = StringToColour(selectedText);
    s.highlightTextColour = StringToColour(highlight);
    s.selectedRowColour = StringToColour(selectedRow);
    s.hoverRowColour = StringToColour(hoverRow);
    s.lineHeight = GetConstFloatAlias(context.numericConstants, "BROWSER_LINE_HEIGHT");
    s.scrollbarWidth = GetConstFloatAlias(context.numericConstants, "BROWSER_SCROLLBAR_WIDTH");
    s.textFontSize = GetConstFloatAlias(context.numericConstants, "BROWSER_FONTSIZE_TEXT");
    s.columnTitleFontSize = GetConstFloatAlias(context.numericConstants, "BROWSER_FONTSIZE_TITLE_1");
    s.titleFontSize = GetConstFloatAlias(context.numericConstants, "BROWSER_FONTSIZE_TITLE_2");
    s.lineColour = StringToColour(line);
    s.titleColour = StringToColour(title);
    // Row text has no constant of its own and takes the title colour, so titleColour must be set
    // first.
    s.textColour = s.titleColour;
    s.backgroundColour = StringToColour(background);
    return s;
}

juce::Font BrowserFont(const std::string& name, float height)
{
    juce::Font font(height);
    if (!name.empty()) {
        try {
            font = AFont::Instance()->GetFont(name);
        } catch (const std::exception& e) {
            // A font that cannot be loaded costs only a warning; the font built above stays in
            // use, so painting goes on.
            CLog::Log("gui", CLog::eWarning, "Browser font ", name, " unavailable: ", e.what());
        }
    }
    // The height is set last because the font from AFont replaces the whole object, height
    // included. The lower bound keeps the height positive when a widget has zero width.
    font.setHeight(std::max(height, 0.1f));
    return font;
}

void ResizeColumnsToTwo(std::vector<ResultColumn>& columns) { columns.resize(2); }

void LayoutColumns(std::vector<ResultColumn>& columns, int width, float marginRatio)
{
    // With width 400 and ratio 0.05 the margin is 20 and the inner width 360, so two columns of
    // 0.5 are 180 wide and start at 20 and 200. A text inset of 0.1 moves the first column's text
    // to 56 and leaves it 144 wide.
    const int margin = static_cast<int>(static_cast<float>(width) * marginRatio);
    const int inner = width - 2 * margin;
    int x = margin;
    for (ResultColumn& c : columns) {
        const int inset = static_cast<int>(static_cast<float>(inner) * c.textInset);
        c.x = x;
        c.width = static_cast<int>(static_cast<float>(inner) * c.relativeWidth);
        c.textX = x + inset;
        c.textWidth = c.width - inset;
        // Advancing by the truncated width keeps neighbouring columns touching; pixels lost to
        // truncation collect at the right edge.
        x += c.width;
    }
}

// ---- list -----------------------------------------------------------------------

ResultList::ResultList(const std::string& title, const BrowserStyle& style, ISRows* rows)
    : SmartComponent(title), mRows(rows),
      mHighlightTextColour(style.highlightTextColour), mSelectedTextColour(style.selectedTextColour),
      mHoverRowColour(style.hoverRowColour), mSelectedRowColour(style.selectedRowColour),
      mLineColour(style.lineColour), mFontName(style.fontName), mTextFontRatio(style.textFontSize),
      mLineHeightRatio(style.lineHeight), mMarginRatio(style.marginRatio)
{
    backgroundColour = style.backgroundColour;
    textColour = style.textColour;
    // Without keyboard focus keyPressed would not receive the arrow and Delete keys.
    setWantsKeyboardFocus(true);
    RegisterSignal("ListChanged", &mListChanged);
    RegisterSignal("ListDoubleClicked", &mListDoubleClicked);
}

ResultList::~ResultList() { stopTimer(); }

// Depends on the width alone, so ResizeChildren can set the height from it without feeding back.
// The result is truncated and may be 0 for a very narrow list, which callers that divide by it
// must check.
int ResultList::GetRowHeight() const { return static_cast<int>(static_cast<float>(getWidth()) * mLineHeightRatio); }

int ResultList::GetRowAt(int y) const
{
    const int h = GetRowHeight();
    // Returns -1 above the first row, below the last one and while rows have no height, which also
    // avoids the division by zero.
    if (h <= 0 || y < 0)
        return -1;
    const int row = y / h;
    return row < mRows->size() ? row : -1;
}

// A row out of range yields 0, so scrolling to one goes to the top of the list.
int ResultList::GetRowY(int row) const { return row >= 0 && row < mRows->size() ? row * GetRowHeight() : 0; }

int ResultList::GetFirstVisibleRow() const
{
    if (mContainer == nullptr)
        return 0;
    const auto area = mContainer->GetViewport().getViewArea();
    const int h = GetRowHeight();
    const int top = h > 0 ? area.getY() / h : 0;
    // One row above the view is included as slack. With rows of 20 and a view from 100 to 300 this
    // gives 4, although row 5 is the first one in view. The clamp to size() makes the paint loops
    // empty if the view lies below the rows.
    return std::max(0, std::min(mRows->size(), top - 1));
}

int ResultList::GetLastVisibleRow() const
{
    if (mContainer == nullptr)
        return mRows->size();
    const auto area = mContainer->GetViewport().getViewArea();
    const int h = GetRowHeight();
    if (h <= 0)
        return 0;
    // The result is exclusive and includes one row of slack below. For the same view, (100 + 200 -
    // 1) / 20 + 2 is 16, so rows up to 15 are painted while row 14 is the last one in view.
    const int last = std::min(mRows->size(), (area.getY() + area.getHeight() - 1) / h + 2);
    return std::max(0, last);
}

void ResultList::ScrollToRow(int row, int border, int maximumSpeed)
{
    if (mContainer == nullptr)
        return;
    auto& viewport = mContainer->GetViewport();
    const auto area = viewport.getViewArea();
    // The row's position is passed as if it were a mouse position relative to the view, and the
    // viewport scrolls just far enough to bring it out of the border zone. With rows of 20, border
    // 60 and a view of height 200 at 100, row 30 lies at 500 and must come to 140, so the view
    // moves down 360. A row already between the borders causes no scrolling.
    viewport.autoScroll(-area.getX(), GetRowY(row) - area.getY(), border, maximumSpeed);
}

void ResultList::FindContainer()
{
    for (juce::Component* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* zoomable = dynamic_cast<ZoomableComponent*>(parent)) {
            // The search ends at the nearest zoomable parent, but that one becomes the container
            // only if this list is its attached component; a list nested deeper must not scroll
            // someone else's viewport.
            if (zoomable->GetAttached() == this)
                mContainer = zoomable;
            return;
        }
}

void ResultList::parentHierarchyChanged()
{
    SmartComponent::parentHierarchyChanged();
    // The lookup is repeated in InitAfterAllGUILoaded, which also covers a container that gets its
    // attached component after the list was parented.
    FindContainer();
}

bool ResultList::IsSelected(int row) const
{
    return std::find(mSelection.begin(), mSelection.end(), row) != mSelection.end();
}

Argb ResultList::RowTextColour(int row) const
{
    // Selection wins over hover and current row, the same precedence as the row fill in
    // PaintSmartComponent, so text and background match.
    if (IsSelected(row))
        return mSelectedTextColour;
    if (row == mHoverRow || row == mCurrentRow)
        return mHighlightTextColour;
    return textColour;
}

void ResultList::SetSelectedRows(const std::vector<int>& rows)
{
    const int h = GetRowHeight();
    // An empty selection returns to the top, and a single new row is brought into view with three
    // rows of context. Several rows, or the same single row again, leave the scroll position
    // alone. The comparison needs the old selection, so it must come before the assignment.
    // Listeners are not told.
    if (rows.empty())
        ScrollToRow(0, 3 * h, kJumpSpeed);
    else if (rows.size() == 1 && mSelection != rows)
        ScrollToRow(rows.front(), 3 * h, kJumpSpeed);
    mSelection = rows;
    if (!rows.empty())
        mCurrentRow = -1;
    repaint();
}

void ResultList::SetCurrentRow(int row)
{
    // The current row is highlighted like a hovered one without being selected. A negative row
    // removes the highlight and does not scroll.
    mCurrentRow = row;
    if (row >= 0)
        ScrollToRow(row, 3 * GetRowHeight(), kJumpSpeed);
    repaint();
}

void ResultList::ClearSelection()
{
    mSelection.clear();
    mCurrentRow = -1;
    repaint();
}

void ResultList::AddToSelection(int row)
{
    // Refusing duplicates and rows out of range keeps entries added here unique and valid. New
    // rows go to the end, which makes back() the latest one for SelectRange and the arrow keys.
    if (row < 0 || row >= mRows->size() || IsSelected(row))
        return;
    mSelection.push_back(row);
    repaint();
}

void ResultList::RemoveFromSelection(int row)
{
    mSelection.erase(std::remove(mSelection.begin(), mSelection.end(), row), mSelection.end());
    repaint();
}

void ResultList::SelectRange(int row)
{
    if (mSelection.empty())
        return;
    // The anchor is copied before the clear, which would destroy it. With 5 added last, a range to
    // row 2 selects 2, 3, 4 and 5 and drops whatever else was selected. With no selection there is
    // no anchor and nothing happens.
    const int anchor = mSelection.back();
    mSelection.clear();
    for (int r = std::min(row, anchor); r <= std::max(row, anchor); ++r)
        AddToSelection(r);
    repaint();
}

void ResultList::UpdateAfterChildrenLoading()
{
    // Must run once only: the sizes are divided in place, and a second pass would divide the
    // ratios again. A 12 pixel font at width 300 becomes 0.04, which gives 24 pixels at width 600.
    mInitialised = true;
    mTextFontRatio = WidthRatio(mTextFontRatio, getWidth());
    mLineHeightRatio = WidthRatio(mLineHeightRatio, getWidth());
}

void ResultList::InitAfterAllGUILoaded(SmartComponent*) { FindContainer(); }

void ResultList::ResizeChildren()
{
    // An empty list keeps the height of one row. The bounds are set before the columns are laid
    // out.
    const int rows = std::max(1, mRows->size());
    setBounds(getX(), getY(), getWidth(), GetRowHeight() * rows);
    SmartComponent::ResizeChildren();
    LayoutColumns(mColumns, getWidth(), mMarginRatio);
}

void ResultList::PaintSmartComponent(juce::Graphics& g)
{
    if (!mInitialised)
        return;
    const int w = getWidth();
    const int rowH = GetRowHeight();
    const int b = static_cast<int>(static_cast<float>(w) * mMarginRatio);
    const int a = w - 2 * b;
    g.setColour(Colour(backgroundColour));
    g.fillRect(g.getClipBounds());
    const int first = GetFirstVisibleRow(), last = GetLastVisibleRow();
    // Even rows are filled slightly darker and odd rows keep the plain background, which gives the
    // stripes.
    const juce::Colour evenRow = Colour(backgroundColour).darker(0.1f);
    for (int r = first; r < last; ++r) {
        const int y = r * rowH;
        if (IsSelected(r))
            g.setColour(Colour(mSelectedRowColour));
        else if (r == mHoverRow || r == mCurrentRow)
            g.setColour(Colour(mHoverRowColour));
        else if (r % 2 != 0)
            continue;
        else
            g.setColour(evenRow);
        g.fillRect(b, y, a, rowH);
    }
    // The separators use the background colour and are drawn after the row fills, so they show as
    // one pixel gaps cut through stripes and selected rows.
    g.setColour(Colour(backgroundColour));
    for (size_t c = 1; c < mColumns.size(); ++c)
        g.fillRect(mColumns[c].x, 0, 1, getHeight());
    g.setFont(BrowserFont(mFontName, FontHeight()));
    for (int r = first; r < last; ++r) {
        g.setColour(Colour(RowTextColour(r)));
        for (size_t c = 0; c < mColumns.size(); ++c) {
            const ResultColumn& column = mColumns[c];
            g.drawText(ToJuceString(mRows->access(r, static_cast<int>(c))), column.textX, r * rowH,
                column.textWidth, rowH, juce::Justification(column.justification), false);
        }
    }
}

void ResultList::mouseMove(const juce::MouseEvent& event)
{
    SmartComponent::mouseMove(event);
    const int row = GetRowAt(event.y);
    // Repainting only when the row changes spares a redraw for every pixel of movement.
    if (row != mHoverRow) {
        mHoverRow = row;
        repaint();
    }
}

void ResultList::mouseExit(const juce::MouseEvent& event)
{
    SmartComponent::mouseExit(event);
    if (mHoverRow != -1) {
        mHoverRow = -1;
        repaint();
    }
}

void ResultList::mouseUp(const juce::MouseEvent& event)
{
    const int row = GetRowAt(event.y);
    const juce::int64 now = juce::Time::currentTimeMillis();
    // Only a click still waiting for its delay can become a double click: a release
    // with none pending (the first after the list was built, or after the previous
    // click was handled) is a click of its own.
    if (isTimerRunning() && now - mLastClickTime < kClickDelayMs) {
        // The second release only sets the flag and leaves the timer running, so the double click
        // is handled when the first click's delay ends, on the first click's row, wherever the
        // second release landed.
        mDoubleClicked = true;
        return;
    }
    if (row < 0)
        return;
    mLastClickTime = now;
    mClickedRow = row;
    mClickedTexts = {mRows->access(row, 0), mRows->access(row, 1)};
    mDoubleClicked = false;
    // For a mouse-up event JUCE still reports the button that was just released, so the right
    // button can be read here.
    mRightClick = event.mods.isRightButtonDown();
    mClickMods = event.mods;
    mClickX = event.x;
    startTimer(kClickDelayMs);
}

int ResultList::PendingClickRow() const
{
    const auto shows = [&](int row) {
        return mRows->access(row, 0) == mClickedTexts.first && mRows->access(row, 1) == mClickedTexts.second;
    };
    // The original index is tried first, so that among rows with identical texts the clicked one
    // is kept while it still matches. Otherwise the first row with both texts is taken.
    if (mClickedRow >= 0 && mClickedRow < mRows->size() && shows(mClickedRow))
        return mClickedRow;
    // The rows were refilled during the delay: the click belongs to the row the user
    // saw, wherever the refill put it.
    for (int row = 0; row < mRows->size(); ++row)
        if (shows(row))
            return row;
    return -1;
}

void ResultList::timerCallback()
{
    // JUCE timers repeat, so stopping makes this a one-shot. It also lets a release that arrives
    // from now on start a new click.
    stopTimer();
    const bool doubleClicked = mDoubleClicked;
    const int row = PendingClickRow();
    mDoubleClicked = false;
    // The clicked row is no longer in the list, so the click is dropped without telling anyone.
    if (row < 0) {
        mRightClick = false;
        return;
    }
    // A double click takes precedence over the right button.
    ClickRow(row, mClickX, doubleClicked ? kDoubleClick : mRightClick ? kRightClick
                                                                      : kSingleClick);
    // Cleared only after ClickRow, because HandleClick reads the stored keys. A later direct call
    // to ClickRow then falls back to the keys held at that moment.
    mClickMods.reset();
    if (doubleClicked)
        mListDoubleClicked();
    mRightClick = false;
}

void ResultList::ClickRow(int row, int x, int kind)
{
    // The clicked row and x are valid only while HandleClick runs and are reset afterwards, so
    // they do not linger as a stale click.
    mClickedRow = row;
    mClickX = x;
    HandleClick(kind);
    mClickedRow = -1;
    mClickX = 0;
}

void ResultList::HandleClick(int kind)
{
    const int r = mClickedRow;
    const juce::ModifierKeys mods = mClickMods.value_or(juce::ModifierKeys::currentModifiers);
    // Makes the row the whole selection, then reports the new selection before the click itself.
    // The row comes from a local copy, so a listener that causes another click cannot change it
    // midway.
    auto selectOnly = [&](bool single) {
        mSelection.clear();
        mCurrentRow = -1;
        repaint();
        AddToSelection(r);
        ForEachResultListener([&](IListener* l) { l->OnSelectionChanged(mSelection); });
        ForEachResultListener([&](IListener* l) { l->OnRowClicked(r, single); });
    };
    if (kind == kDoubleClick) {
        selectOnly(false);
    } else if (kind == kSingleClick) {
        // Command toggles one row and Shift selects from the anchor; both report only the
        // selection, not a row click. Shift with nothing selected, or either key with
        // multi-selection off, acts as a plain click. A right click does nothing here.
        if (mMultiSelection && mods.isCommandDown()) {
            if (IsSelected(r))
                RemoveFromSelection(r);
            else
                AddToSelection(r);
            ForEachResultListener([&](IListener* l) { l->OnSelectionChanged(mSelection); });
        } else if (mMultiSelection && mods.isShiftDown() && !mSelection.empty()) {
            SelectRange(r);
            ForEachResultListener([&](IListener* l) { l->OnSelectionChanged(mSelection); });
        } else {
            selectOnly(true);
        }
    }
}

bool ResultList::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::deleteKey) {
        // Returning false leaves the key unhandled, so it can travel on to a parent component.
        if (!mDeleteKeyEnabled)
            return false;
        // Listeners get a copy, so changing the selection while deleting does not alter the rows
        // they were given. The copy may be empty.
        const std::vector<int> rows = mSelection;
        ForEachResultListener([&](IListener* l) { l->OnDeleteRows(rows); });
        return true;
    }
    if ((code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) && !mSelection.empty()) {
        const int n = mRows->size();
        if (n <= 0)
            return false;
        // Moves from the last selected row and wraps at the ends: with 10 rows, down from 9 gives
        // 10, which becomes 0, and up from 0 gives -1, which becomes 9.
        const int s = mSelection.back() + (code == juce::KeyPress::downKey ? 1 : -1);
        int wrapped = s;
        if (wrapped < 0)
            wrapped += n;
        else if (wrapped >= n)
            wrapped -= n;
        mSelection = {wrapped};
        ForEachResultListener([&](IListener* l) { l->OnRowClicked(wrapped, true); });
        // The distance is 0 for a normal step, which limits scrolling to one and a half rows, or
        // 30 pixels at row height 20. After a wrap it equals the row count, so the view may cross
        // the whole list in one go.
        const double distance = std::abs(s - wrapped);
        const int rowH = GetRowHeight();
        ScrollToRow(wrapped, 3 * rowH, static_cast<int>(rowH * (distance > 1.5 ? distance : 1.5)));
        repaint();
        return true;
    }
    return false;
}

// ---- header ---------------------------------------------------------------------

ResultListHeader::ResultListHeader(const std::string& title, const BrowserStyle& style)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), mTitleColour(style.titleColour),
      mSortColour(style.highlightTextColour), mLineColour(style.lineColour), mFontName(style.fontName),
      mTitleFontRatio(style.titleFontSize), mColumnTitleFontRatio(style.columnTitleFontSize),
      mScrollbarWidth(style.scrollbarWidth), mMarginRatio(style.marginRatio)
{
    backgroundColour = style.backgroundColour;
    RegisterSlot<void(const std::string&)>("SetTitleColor", [this](const std::string& text) {
        mTitleColour = ColourOrNone(text);
        repaint();
    });
}

ResultListHeader::~ResultListHeader()
{
    // The buttons hold this header as a listener and must let go of it before it disappears.
    for (ResultColumn& c : mColumns)
        for (Button* button : {c.sortButton, c.fieldButton})
            if (button != nullptr)
                button->RemoveSmartComponentListener(this);
}

int ResultListHeader::ScrollbarReserve() const
{
    // Until InitAfterAllGUILoaded has recorded the first width, nothing is reserved. After that
    // the strip grows with the header: 8 pixels at width 400 become 12 at 600.
    if (mInitialWidth <= 0.0f)
        return 0;
    return static_cast<int>(std::lround(static_cast<float>(getWidth()) / mInitialWidth * mScrollbarWidth));
}

void ResultListHeader::UpdateAfterChildrenLoading()
{
    mTitleFontRatio = WidthRatio(mTitleFontRatio, getWidth());
    mColumnTitleFontRatio = WidthRatio(mColumnTitleFontRatio, getWidth());
    for (size_t i = 0; i < mColumns.size(); ++i) {
        // Buttons are found by name, counted from 1, so a header titled "List" looks for "List
        // Sort Button 1" and "List Sel Button 1". A missing child, or one of another type, gives
        // null, which the rest of the class allows.
        const std::string n = std::to_string(i + 1);
        mColumns[i].sortButton = dynamic_cast<Button*>(GetChild(GetTitle() + " Sort Button " + n));
        mColumns[i].fieldButton = dynamic_cast<Button*>(GetChild(GetTitle() + " Sel Button " + n));
        for (Button* button : {mColumns[i].sortButton, mColumns[i].fieldButton})
            if (button != nullptr)
                button->AddSmartComponentListener(this);
        ShowColumnTitle(mColumns[i]);
    }
    // This only colours the first column's button; no listener hears of a sort change.
    SetSortColumn(0);
    mInitialised = true;
}

void ResultListHeader::InitAfterAllGUILoaded(SmartComponent*) { mInitialWidth = static_cast<float>(getWidth()); }

void ResultListHeader::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    for (ResultColumn& c : mColumns)
        for (Button* button : {c.sortButton, c.fieldButton})
            if (button != nullptr)
                button->ResizeChildren();
    // Columns are laid out over the width without the scrollbar strip, so they end before it.
    LayoutColumns(mColumns, getWidth() - ScrollbarReserve(), mMarginRatio);
}

void ResultListHeader::SetSortColumn(size_t column)
{
    if (column >= mColumns.size())
        return;
    mSortColumn = column;
    for (size_t i = 0; i < mColumns.size(); ++i)
        if (Button* button = mColumns[i].sortButton) {
            const Argb colour = i == column ? mSortColour : mTitleColour;
            SignalSlotEntry entry;
            // The slots take the colour as text with eight hex digits. Padding keeps a leading
            // zero alpha: 0x00FF8000 prints as ff8000 and must become 00ff8000.
            const std::string text = juce::String::toHexString(static_cast<int>(colour)).paddedLeft('0', 8).toStdString();
            // Both slots are set so that the colour holds whether the button is active or not. The
            // pointer form of any_cast yields null on a different slot type, and such a slot is
            // skipped.
            for (const std::string* slot : {&Button::SLOT_SET_TEXT_COLOR_ACTIVE, &Button::SLOT_SET_TEXT_COLOR_INACTIVE})
                if (button->GetSlot(*slot, entry))
                    if (const auto* fn = boost::any_cast<std::function<void(const std::string&)>>(&entry.value))
                        (*fn)("0x" + text);
            button->repaint();
        }
}

void ResultListHeader::SetColumnOption(size_t column, int64_t option)
{
    if (column >= mColumns.size())
        return;
    ResultColumn& c = mColumns[column];
    c.option = option;
    // An option outside the list is still stored, but the title stays as it was. Listeners are not
    // told; the menu callback does that itself.
    if (option >= 0 && static_cast<size_t>(option) < c.options.size())
        c.title = c.options[static_cast<size_t>(option)];
    ShowColumnTitle(c);
}

void ResultListHeader::ShowColumnTitle(ResultColumn& c)
{
    // The field button covers the column's title: it shows the title itself, with
    // the mark of the menu it opens.
    if (c.fieldButton == nullptr)
        return;
    c.fieldButton->SetText(c.title + " \u25BE");
    c.fieldButton->repaint();
}

void ResultListHeader::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    for (size_t i = 0; i < mColumns.size(); ++i) {
        ResultColumn& c = mColumns[i];
        if (component != nullptr && component == c.sortButton) {
            // Only a click on the column already sorted by flips its direction. Clicking another
            // column switches to it with the direction it last had.
            if (i == mSortColumn) {
                c.ascending = !c.ascending;
                const std::string& glyph = c.ascending ? ICON_SORT_ON : ICON_SORT_OFF;
                if (c.sortButton->GetIconAttributes().hasIcon)
                    c.sortButton->SetIconText(glyph);
                else
                    c.sortButton->SetText(glyph);
                c.sortButton->UpdateIconLayout();
            }
            SetSortColumn(i);
            const int option = static_cast<int>(c.option);
            const bool ascending = c.ascending;
            ForEachHeaderListener([&](IListener* l) { l->OnSortChanged(static_cast<int>(i), option, ascending); });
            return;
        }
        if (component != nullptr && component == c.fieldButton) {
            juce::PopupMenu menu;
            // Item ids start at 1 because JUCE reports 0 for a menu closed without a choice; the
            // callback subtracts 1 to get the option index back.
            for (size_t k = 0; k < c.options.size(); ++k)
                menu.addItem(static_cast<int>(k) + 1, ToJuceString(c.options[k]), true,
                    static_cast<int64_t>(k) == c.option);
            const auto options = juce::PopupMenu::Options().withTargetComponent(c.fieldButton).withStandardItemHeight(static_cast<int>(c.fieldButton->GetFont().getHeight() * 1.5f));
            // The menu may finish after the header is gone, so the callback holds a safe pointer
            // and checks it before touching anything.
            juce::Component::SafePointer<ResultListHeader> self(this);
            mMenuRunner(menu, options, [self, i](int chosen) {
                if (self == nullptr || chosen <= 0)
                    return;
                // The title is updated before the listeners run, so they find the header already
                // showing the new field.
                self->SetColumnOption(i, chosen - 1);
                self->ForEachHeaderListener(
                    [&](IListener* l) { l->OnColumnFieldChanged(static_cast<int>(i), chosen - 1); });
                self->repaint();
            });
            return;
        }
    }
}

void ResultListHeader::PaintSmartComponent(juce::Graphics& g)
{
    if (!mInitialised)
        return;
    const int w = getWidth(), h = getHeight();
    const int n = w - ScrollbarReserve();
    const int x0 = static_cast<int>(static_cast<float>(n) * mMarginRatio);
    // With height 40 and a title, the title takes 10 to 20 and the column row 20 to 40. Without a
    // title the column row starts at 10.
    const int q = h / 4;
    const int t = mTitle.empty() ? q : 2 * q;
    g.setColour(Colour(backgroundColour));
    g.fillRect(g.getClipBounds());
    juce::Font font = BrowserFont(mFontName, static_cast<float>(w) * mTitleFontRatio);
    if (!mTitle.empty()) {
        g.setFont(font);
        g.setColour(Colour(mTitleColour));
        g.drawText(ToJuceString(mTitle), x0, q, n - 2 * x0, t - q, juce::Justification::centredLeft,
            false);
    }
    font.setHeight(std::max(0.1f, static_cast<float>(w) * mColumnTitleFontRatio));
    g.setFont(font);
    g.setColour(Colour(mSortColour));
    // A column with a field button shows its title there, so drawing it here as well would print
    // it twice.
    for (const ResultColumn& c : mColumns)
        if (c.fieldButton == nullptr)
            g.drawText(ToJuceString(c.title), c.textX, t, c.textWidth, h - t,
                juce::Justification(c.justification), false);
    g.setColour(Colour(backgroundColour));
    for (size_t c = 1; c < mColumns.size(); ++c)
        if (t < h)
            g.fillRect(mColumns[c].x, t, 1, h - t);
    // Skipped when the margins meet in a very narrow header, where the line would have no width.
    if (x0 < n - x0) {
        g.setColour(Colour(mLineColour));
        g.fillRect(x0, h - 1, n - 2 * x0, 1);
    }
}

// ---- footer ---------------------------------------------------------------------

ResultListFooter::ResultListFooter(const std::string& title, const BrowserStyle& style)
    : SmartComponent(title), mLineColour(style.lineColour), mHighlightTextColour(style.highlightTextColour),
      mFontName(style.fontName), mTextFontRatio(style.textFontSize), mScrollbarWidth(style.scrollbarWidth),
      mMarginRatio(style.marginRatio)
{
    backgroundColour = style.backgroundColour;
    textColour = style.highlightTextColour;
}

void ResultListFooter::UpdateAfterChildrenLoading()
{
    // Like the list's ratios, this is divided in place and must be done once only.
    mTextFontRatio = WidthRatio(mTextFontRatio, getWidth());
    mInitialised = true;
}

void ResultListFooter::InitAfterAllGUILoaded(SmartComponent*) { mInitialWidth = static_cast<float>(getWidth()); }

void ResultListFooter::PaintSmartComponent(juce::Graphics& g)
{
    if (!mInitialised)
        return;
    const int w = getWidth(), h = getHeight();
    // Reserves the same scaled scrollbar strip as the header, and the text is centred over what
    // remains rather than over the full width.
    const int sb = mInitialWidth > 0.0f ? static_cast<int>(std::lround(w / mInitialWidth * mScrollbarWidth)) : 0;
    const int n = w - sb;
    const int x0 = static_cast<int>(static_cast<float>(n) * mMarginRatio);
    g.setColour(Colour(backgroundColour));
    g.fillRect(g.getClipBounds());
    if (x0 < n - x0) {
        g.setColour(Colour(mLineColour));
        g.fillRect(x0, h / 7, n - 2 * x0, 1);
    }
    g.setFont(BrowserFont(mFontName, static_cast<float>(w) * mTextFontRatio));
    g.setColour(Colour(mHighlightTextColour));
    g.drawText(ToJuceString(text), 0, 0, n, h, juce::Justification::centred, false);
}

} // namespace Norvak::JuceNorvakLib
