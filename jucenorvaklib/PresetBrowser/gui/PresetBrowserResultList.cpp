/*
 * Draws the two-column preset list and handles its clicks and row drags, together with its header
 * and footer. A drag starts in mouseDrag, which fixes mDragRows; in playlist mode itemDragMove
 * then previews a reorder by overwriting the source row, and itemDropped makes it final.
 * mSavedDragRow holds the dragged record meanwhile, so the preview can be undone. Painting and hit
 * testing use the same multiples of the row height, so a change to one needs the same change in
 * the other.
 */
#include "PresetBrowser/gui/PresetBrowserResultList.h"

#include "Exception.h"
#include "Log.h"
#include "PresetBrowser/PresetBrowserTexts.h"
#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <cmath>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

juce::String Utf8(const std::string& text) { return ToJuceString(text); }

const std::string& StarGlyph() { return ICON_E961; }
const std::string& StarHintGlyph() { return ICON_E970; }
const std::string& FeaturedGlyph() { return ICON_E900; }

} // namespace

// ---- list -----------------------------------------------------------------------

PresetBrowserResultList::PresetBrowserResultList(const std::string& title, const BrowserStyle& style)
    : ResultList(title, style, this)
{
    // The columns must exist before the loop sets them up; two halves of 0.5 fill the whole width.
    ResizeColumnsToTwo(mColumns);
    for (ResultColumn& c : mColumns) {
        c.relativeWidth = 0.5f;
        c.textInset = 0.02f;
        c.justification = 33;
    }
    RegisterSignal(std::string(BrowserTexts::kStartDraggingPreset), &mStartDraggingPreset);
    RegisterSignal(std::string(BrowserTexts::kStartDraggingPresetList), &mStartDraggingPresetList);
}

PresetBrowserResultList* PresetBrowserResultList::Create(const std::string& title, UIBuilderContext& context)
{
    return new PresetBrowserResultList(title, MakeBrowserStyle(context));
}

// The hover index is dropped because it may point at a different row, or at none, in the new data.
// The signal comes last, so receivers meet a list that is already laid out.
void PresetBrowserResultList::OnRowsChanged()
{
    mHoverRow = -1;
    ResizeChildren();
    repaint();
    mListChanged();
}

// Changes only the records shown here and tells no listener; the caller stores the favourite
// itself, as PresetInfoViewer does through its controller just before this call.
void PresetBrowserResultList::SetFavoriteOfSelection(bool value)
{
    for (int r : mSelection)
        if (SBrowserRow* row = RowAt(r))
            row->isFavorite = value;
    repaint();
}

void PresetBrowserResultList::PaintSmartComponent(juce::Graphics& g)
{
    if (!mInitialised)
        return;
    // The base paints first, so that the glyphs and numbers below lie on top of its rows.
    ResultList::PaintSmartComponent(g);
    const int w = getWidth();
    const int rowH = GetRowHeight();
    const float fontH = FontHeight();
    // The last row is an exclusive bound, and mRowData is indexed with these values directly.
    const int first = GetFirstVisibleRow(), last = GetLastVisibleRow();
    // The glyphs sit left-aligned in their square; their box is twice as wide so that
    // a glyph larger than the square is drawn whole rather than dropped.
    const juce::Font glyphs = BrowserFont(kProductFontName, fontH);
    for (int r = first; r < last; ++r) {
        const SBrowserRow& row = mRowData[static_cast<size_t>(r)];
        const int y = r * rowH;
        const juce::Colour u(RowTextColour(r));
        g.setColour(u);
        if (row.isFeatured) {
            g.setFont(glyphs.withHeight(1.5f * fontH));
            g.drawText(Utf8(FeaturedGlyph()), w / 2 - rowH, y, 2 * rowH, rowH, juce::Justification::centredLeft, false);
        }
        // With a width of 400 and rows of 20 the star starts at 350. HandleClick accepts a star
        // click between 350 and 370, and the remove mark takes the last 20 pixels.
        const int starX = static_cast<int>(w - 2.5 * rowH);
        g.setFont(glyphs.withHeight(2.0f * fontH));
        // A favourite shows its star all the time; another row shows only a faint hint, and only
        // under the mouse.
        if (row.isFavorite) {
            g.drawText(Utf8(StarGlyph()), starX, y, 2 * rowH, rowH, juce::Justification::centredLeft, false);
        } else if (r == mHoverRow) {
            g.setColour(juce::Colour(mHighlightTextColour).withMultipliedAlpha(0.2f));
            g.drawText(Utf8(StarHintGlyph()), starX, y, 2 * rowH, rowH, juce::Justification::centredLeft, false);
        }
        if (mPlaylistMode && r == mHoverRow && !row.IsEmpty()) {
            g.setFont(BrowserFont(mFontName, 0.9f * fontH));
            g.setColour(juce::Colour(textColour));
            g.drawText("X", w - rowH, y, rowH, rowH, juce::Justification::centred, false);
        }
    }
    if (mPlaylistMode) {
        g.setFont(BrowserFont(mFontName, 0.6f * fontH));
        g.setColour(juce::Colour(textColour));
        // Positions count from 1, and empty rows are numbered too, since they still hold a place
        // in the playlist.
        for (int r = first; r < last; ++r)
            g.drawText(juce::String(r + 1), rowH / 4, r * rowH, rowH / 2, rowH, juce::Justification::centredRight,
                false);
    }
}

// Tests the zones from the right edge inwards: remove mark, star, then everything else, which goes
// to the base class. A click in one of the first two zones returns early and so never reaches the
// base handling.
void PresetBrowserResultList::HandleClick(int kind)
{
    const int r = mClickedRow;
    const int w = getWidth();
    const int rowH = GetRowHeight();
    if (mPlaylistMode && mClickX > w - rowH) {
        // The record is emptied in place rather than erased, so the rows after it keep their
        // index.
        if (SBrowserRow* row = RowAt(r))
            row->Reset();
        ForEachResultListener([&](ResultList::IListener* l) { l->OnDeleteRows({r}); });
        repaint();
        return;
    }
    if (w - 2.5 * rowH < mClickX && mClickX < w - 1.5 * rowH) {
        if (SBrowserRow* row = RowAt(r)) {
            row->isFavorite = !row->isFavorite;
            // Listeners get a copy, which stays valid even if one of them rebuilds the rows and
            // thereby invalidates the pointer.
            const SBrowserRow copy = *row;
            ForEachResultListener([&](ResultList::IListener* l) {
                // Listeners are held by the base interface; one that does not implement the preset
                // list's own interface is passed over.
                if (auto* listener = dynamic_cast<IListener*>(l))
                    listener->OnFavoriteToggled(r, copy);
            });
            repaint();
        }
        return;
    }
    ResultList::HandleClick(kind);
}

// The release that ends a drag is not a click, so it clears the flag and skips the base class.
void PresetBrowserResultList::mouseUp(const juce::MouseEvent& event)
{
    if (mDragging) {
        mDragging = false;
        return;
    }
    ResultList::mouseUp(event);
}

juce::Image PresetBrowserResultList::MakeDragImage(const std::vector<int>& rows) const
{
    const int w = getWidth();
    const int rowH = GetRowHeight();
    // The margin is a twentieth of the width on each side: a list 400 wide gives 20, an image 360
    // wide and a dividing line at 180.
    const int b = static_cast<int>(w * 0.05);
    // At least one pixel each way keeps the image valid for an empty selection or a list without
    // width.
    const int imageW = std::max(1, w - 2 * b);
    const int imageH = std::max(1, rowH * static_cast<int>(rows.size()));
    juce::Image image(juce::Image::ARGB, imageW, imageH, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(mSelectedRowColour));
    if (rowH * static_cast<int>(rows.size()) > 0) {
        g.setColour(juce::Colour(mLineColour));
        g.fillRect((w - 2 * b) / 2, 0, 1, imageH);
    }
    g.setColour(juce::Colour(mSelectedTextColour));
    g.setFont(BrowserFont(mFontName, FontHeight()));
    int i = 0;
    for (int r : rows) {
        if (r < 0 || r >= size())
            continue;
        const SBrowserRow& row = mRowData[static_cast<size_t>(r)];
        g.drawText(Utf8(row.firstColumnText), b + 10, i * rowH, w / 2 - b, rowH, juce::Justification::centredLeft,
            false);
        g.drawText(Utf8(row.secondColumnText), w / 2 - b + 2 * b, i * rowH, w / 2 - b, rowH,
            juce::Justification::centredLeft, false);
        // Advances only for rows really drawn, so a skipped index leaves no gap between the
        // others.
        ++i;
    }
    return image;
}

void PresetBrowserResultList::mouseDrag(const juce::MouseEvent& event)
{
    SmartComponent::mouseDrag(event);
    const bool outside = event.x < 0 || event.x >= getWidth() || event.y < 0 || event.y >= getHeight();
    // Once a single dragged row leaves the list, the preview made by itemDragMove is undone. The
    // saved record is kept, so the preview can start again if the mouse comes back.
    if (mDragging && mDragRows.size() == 1 && outside && !mSavedDragRow.IsEmpty()) {
        if (SBrowserRow* row = RowAt(mDragRows.front()))
            *row = mSavedDragRow;
        repaint();
    }
    if (mDragging)
        return;
    // A movement of less than two pixels still counts as a click.
    if (std::lround(event.getDistanceFromDragStart()) < 2)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (container == nullptr)
        return;
    // Set before the remaining checks, so a gesture that finds nothing to drag is not tried again
    // on each mouse move; mouseUp clears it.
    mDragging = true;
    // The selection is changed only to work out which rows travel, and is put back afterwards.
    // With rows 2 and 5 selected, pressing 5 drags both, while pressing 7 without a modifier drags
    // 7 alone and leaves 2 and 5 selected.
    const std::vector<int> saved = mSelection;
    // The row pressed on, not the one under the mouse by the time the drag starts.
    const int r = GetRowAt(event.getMouseDownY());
    if (event.mods.isCommandDown()) {
        if (IsSelected(r))
            RemoveFromSelection(r);
        else
            AddToSelection(r);
    } else if (event.mods.isShiftDown() && !mSelection.empty()) {
        SelectRange(r);
    } else if (!IsSelected(r)) {
        ClearSelection();
        AddToSelection(r);
    }
    mDragRows = mSelection;
    // Sorted, the image lists the rows from top to bottom and front() is the topmost one.
    std::sort(mDragRows.begin(), mDragRows.end());
    const juce::Image image = MakeDragImage(mDragRows);
    mSelection = saved;
    repaint();
    if (mDragRows.empty() || size() == 0 || mRowData[static_cast<size_t>(mDragRows.front())].IsEmpty())
        return;
    // Removes what an earlier drag left behind; itemDragMove stores the original only while this
    // record is empty.
    mSavedDragRow.Reset();
    // Places the image so that the mouse sits at half its height: three rows of 20 give a vertical
    // offset of -30.
    const juce::Point<int> offset(-event.getMouseDownX(), -(GetRowHeight() * static_cast<int>(mDragRows.size())) / 2);
    container->startDragging(ToJuceString(BrowserTexts::kRowPresetDrag), this, juce::ScaledImage(image),
        false, &offset);
    // The number of rows is sent for each drag begun here; the signal with the multi flag follows
    // only for a single row.
    mStartDraggingPresetList(static_cast<int>(mDragRows.size()));
    if (mDragRows.size() == 1 && RowAt(mDragRows.front()) != nullptr)
        mStartDraggingPreset(mRowData[static_cast<size_t>(mDragRows.front())].isMulti ? 1 : 0);
}

// Accepts only the reordering of one row in playlist mode. itemDragMove and itemDropped repeat
// this test, which is what lets them use mDragRows.front().
bool PresetBrowserResultList::isInterestedInDragSource(const SourceDetails& details)
{
    return details.description.toString().toStdString() == BrowserTexts::kRowPresetDrag && mPlaylistMode &&
        mDragRows.size() == 1;
}

void PresetBrowserResultList::itemDragMove(const SourceDetails& details)
{
    if (!isInterestedInDragSource(details))
        return;
    const int s = mDragRows.front();
    // The first move keeps the original, because the preview below overwrites the source row.
    if (mSavedDragRow.IsEmpty())
        if (SBrowserRow* row = RowAt(s))
            mSavedDragRow = *row;
    const int t = GetRowAt(details.localPosition.y);
    mHoverRow = t;
    const int rowH = GetRowHeight();
    // Keeps the row under the mouse in view, so a row can be dragged beyond the visible part.
    ScrollToRow(t, 2 * rowH, rowH / 2);
    if (t >= 0 && t < size()) {
        // The source row shows what it would receive from a drop. With rows A, B, C and A dragged
        // over C, row 0 shows C; moving on to B makes it show B. The target row itself is not
        // touched until the drop.
        if (SBrowserRow* source = RowAt(s)) {
            const SBrowserRow target = mRowData[static_cast<size_t>(t)];
            if (!target.IsEmpty())
                *source = target;
            else
                source->Reset();
        }
        repaint();
    }
}

void PresetBrowserResultList::itemDropped(const SourceDetails& details)
{
    if (!isInterestedInDragSource(details) || mDragRows.empty())
        return;
    const int t = GetRowAt(details.localPosition.y);
    const int s = mDragRows.front();
    if (t < 0 || t >= size())
        return;
    // Dropped on its own place, the row gets its original record back and listeners hear nothing.
    if (t == s) {
        if (SBrowserRow* row = RowAt(s))
            *row = mSavedDragRow;
        mSavedDragRow.Reset();
        repaint();
        return;
    }
    // Read before the next line overwrites it: this record goes back to the source row when the
    // two are swapped.
    const SBrowserRow old = mRowData[static_cast<size_t>(t)];
    mRowData[static_cast<size_t>(t)] = mSavedDragRow;
    CLog::Log("preset", CLog::eNotice, "[", NORVAK_SOURCE_FILE, "(", __LINE__,
        ") Norvak::JuceNorvakLib::PresetBrowserResultList::itemDropped] Add row ",
        mRowData[static_cast<size_t>(t)].firstColumnText, " on idx ", t);
    // Decides between swap and move. Dropping A on a filled C exchanges the two; dropping it on an
    // empty row leaves the source empty, and listeners are then also told that the source row was
    // deleted.
    const bool filled = !old.IsEmpty();
    ForEachResultListener([&](ResultList::IListener* l) { l->OnRowMoved(t, s, filled); });
    if (filled) {
        if (SBrowserRow* row = RowAt(s))
            *row = old;
    } else {
        if (SBrowserRow* row = RowAt(s))
            row->Reset();
        ForEachResultListener([&](ResultList::IListener* l) { l->OnDeleteRows({s}); });
    }
    repaint();
}

// ---- header ---------------------------------------------------------------------

PresetBrowserResultListHeader::PresetBrowserResultListHeader(const std::string& title, const BrowserStyle& style)
    : ResultListHeader(title, style)
{
    // The choices are filled in before SetColumnOption selects the first one of each column.
    ResizeColumnsToTwo(mColumns);
    for (ResultColumn& c : mColumns) {
        c.relativeWidth = 0.5f;
        c.textInset = 0.11f;
        c.justification = 33;
    }
    // Both orders list the presets' names: the title says so, and which order.
    mColumns[0].options = {"Name, featured first", "Name"};
    mColumns[1].options = {"Type", "Designer", "Bank"};
    SetColumnOption(0, 0);
    SetColumnOption(1, 0);
}

// The button is still null here if the children were never loaded or the lookup failed.
PresetBrowserResultListHeader::~PresetBrowserResultListHeader()
{
    if (mFavButton != nullptr)
        mFavButton->RemoveSmartComponentListener(this);
}

PresetBrowserResultListHeader* PresetBrowserResultListHeader::Create(const std::string& title,
    UIBuilderContext& context)
{
    return new PresetBrowserResultListHeader(title, MakeBrowserStyle(context));
}

void PresetBrowserResultListHeader::UpdateAfterChildrenLoading()
{
    ResultListHeader::UpdateAfterChildrenLoading();
    // The button is found by this header's own title plus a suffix, so renaming the header means
    // renaming the child as well. A child of another type counts as missing.
    mFavButton = dynamic_cast<Button*>(GetChild(GetTitle() + " Fav Button"));
    if (mFavButton == nullptr)
        throw CException("PRL component is missing : PRL Header Fav Button",
            "Norvak::JuceNorvakLib::PresetBrowserResultListHeader::UpdateAfterChildrenLoading", __LINE__);
    mFavButton->AddSmartComponentListener(this);
}

// A playlist has its own order, so sorting and the favourites filter are hidden while one is
// shown. The null tests allow a call before the children are loaded. The name is used only when
// playlist is true.
void PresetBrowserResultListHeader::SetPlaylistMode(bool playlist, const std::string& name)
{
    for (ResultColumn& c : mColumns)
        if (c.sortButton != nullptr)
            c.sortButton->setVisible(!playlist);
    if (mFavButton != nullptr)
        mFavButton->setVisible(!playlist);
    mTitle = playlist ? "Playlist : " + name : "Results";
    repaint();
}

void PresetBrowserResultListHeader::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    // Without the first test, a null component would match a button that has not been found yet.
    if (component != nullptr && component == mFavButton) {
        const bool on = mFavButton->GetToggleState();
        ForEachHeaderListener([&](ResultListHeader::IListener* l) {
            if (auto* listener = dynamic_cast<IListener*>(l))
                listener->OnFavoritesFilterToggled(on);
        });
        repaint();
        return;
    }
    ResultListHeader::onSmartComponentClicked(component, event);
}

// ---- footer ---------------------------------------------------------------------

PresetBrowserResultListFooter* PresetBrowserResultListFooter::Create(const std::string& title,
    UIBuilderContext& context)
{
    return new PresetBrowserResultListFooter(title, MakeBrowserStyle(context));
}

// SetCounts(2, 57) shows "2 of 57 Selected".
void PresetBrowserResultListFooter::SetCounts(int selected, int total)
{
    SetText(std::to_string(selected) + " of " + std::to_string(total) + " Selected");
    repaint();
}

} // namespace Norvak::JuceNorvakLib
