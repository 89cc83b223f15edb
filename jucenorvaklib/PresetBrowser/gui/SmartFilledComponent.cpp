/*
 * Shows a list of names as toggle buttons, in fixed columns or flowing rows, and keeps track of
 * which are selected and which match. An XML element supplies the attributes, SetItems builds the
 * buttons, and UpdateItem derives each button's look from the shared sets selection_ and
 * available_ and the hovered index. Clicks reach OnItemToggled, which edits selection_ and signals
 * the new colour and count. The editable variant keeps an add entry in its last slot, and the icon
 * variant decorates items with glyphs or images. Scaling begins only after InitAfterAllGUILoaded
 * has stored the reference width.
 */
#include "PresetBrowser/gui/SmartFilledComponent.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "Log.h"
#include "Preset/IPresetManager.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "Skin/AColour.h"
#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/TextBox.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

// Handed to the add-entry editor together with the length limit, so these characters restrict
// typing only after SetItemTextLimit was given a value above zero.
const char* const kBrowserNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- (){}[]&'";
// The surrounding spaces keep it apart from typed names: FinishAddEntry trims its input, so a
// typed plus sign arrives without them.
const std::string SmartFilledComponent::kAddItemText = " + ";

namespace {

constexpr const char* kSource = "PresetBrowser/SmartFilledComponent";

// The colour with its alpha replaced by `alpha` (0..1).
Argb WithAlpha(Argb colour, float alpha)
{
    // The factor maps 1.0 to 255 and 0.4 to 102 after truncation. Values above 1 are capped on the
    // next line; alpha must not be negative.
    const auto a = static_cast<uint32_t>(alpha * 255.996f);
    return (colour & 0x00FFFFFFu) | (std::min<uint32_t>(a, 255u) << 24);
}

std::string HexText(Argb colour)
{
    // Padding keeps the leading zeros that a plain hex conversion drops: 0x00FF8040 gives
    // "00FF8040", so the text has eight digits, alpha first.
    return juce::String::toHexString(static_cast<int>(colour)).paddedLeft('0', 8).toUpperCase().toStdString();
}

void RequireSchemaName(const std::string& attribute, const std::string& value, bool table)
{
    // An empty name means the attribute was left out, which is allowed; the constructor has its
    // own defaults for table and column.
    if (value.empty())
        return;
    if (table ? FilterListModel::IsSchemaTable(value) : FilterListModel::IsSchemaColumn(value))
        return;
    throw CException("SmartFilledComponent: attribute " + attribute + " names no " + (table ? "table" : "column") +
            " of the preset database: " + value,
        kSource, __LINE__);
}

} // namespace

// ---- item -----------------------------------------------------------------------

FilledItem::FilledItem(const std::string& title) : Button(title, true) { alphaHitTestOff = true; }

void FilledItem::SetNavigationHighlight(Argb colour)
{
    // UpdateItem passes a colour on each refresh outside hide mode, so an unchanged one must not
    // cost a repaint.
    if (colour == mNavigationHighlight)
        return;
    mNavigationHighlight = colour;
    repaint();
}

void FilledItem::SetOffTextColour(Argb colour)
{
    // The colour is stored in any case, but the text is recoloured at once only while the item is
    // off and enabled.
    mTextColourOff = colour;
    if (!mToggleState && isEnabled())
        SetTextColour(colour);
}

void FilledItem::SetBackgroundAlpha(float alpha)
{
    // Red, green and blue stay as they are; 0.2 sets the alpha byte to 51.
    backgroundColour = WithAlpha(backgroundColour, alpha);
    repaint();
}

void FilledItem::PaintOverSmartComponent(juce::Graphics& g)
{
    Button::PaintOverSmartComponent(g);
    // Zero alpha counts as no highlight. The fill comes after the button's own overlay and covers
    // the whole item, so an opaque colour would hide the text.
    if ((mNavigationHighlight >> 24) != 0) {
        g.setColour(juce::Colour(mNavigationHighlight));
        g.fillRect(getLocalBounds());
    }
}

// ---- creation -------------------------------------------------------------------

SmartFilledAttributes SmartFilledComponent::ReadAttributes(const XmlNode* element, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const auto& constants = context.stringConstants;
    SmartFilledAttributes a;
    a.table = GetStringAttribute("table", element, style, "", context);
    a.column = GetStringAttribute("column", element, style, "", context);
    // The table name is the fallback here, so the table has to be read first.
    a.displayName = GetStringAttribute("display-name", element, style, a.table, context);
    a.filterColumn = GetStringAttribute("filter-column", element, style, "", context);
    a.filterValue = GetStringAttribute("filter-value", element, style, "", context);
    // These names go into the queries as they are: only the schema's own are taken.
    RequireSchemaName("table", a.table, true);
    RequireSchemaName("column", a.column, false);
    RequireSchemaName("filter-column", a.filterColumn, false);
    // Both or neither: a column without a value, or a value without a column, makes no condition,
    // and the exception stops the component from being built.
    if (a.filterColumn.empty() != a.filterValue.empty())
        throw CException("SmartFilledComponent: attribute filter-value is required if attribute filter-column is "
                         "present (and vice-versa)",
            kSource, __LINE__);
    // Zero selects the flowing layout in UpdateHeight; a positive number is the count of columns
    // in the grid.
    a.elementsByRow = GetIntAttribute("elem-by-row", element, style, 0, context);
    a.padding = GetIntAttribute("padding", element, style, 1, context);
    a.itemHeight = GetRequiredIntAttribute("item-h", element, style, context, "");
    a.itemActiveColour = GetColourAttribute("item-active-color", element, style, kColourNone, constants);
    a.itemBackgroundColour = GetColourAttribute("item-bg-color", element, style, kColourNone, constants);
    a.itemHoverColour = GetColourAttribute("item-hover-color", element, style, kColourNone, constants);
    a.textColourActive = GetColourAttribute("text-color-active", element, style, kColourNone, constants);
    a.textColourHover = GetColourAttribute("text-color-hover", element, style, kColourNone, constants);
    // Only "show" and "hide" are tested. Any other text, the default "obscure" included, leaves
    // the field at the value the struct starts with.
    const std::string notMatching = GetStringAttribute("not-matching", element, style, "obscure", context);
    if (notMatching == "show")
        a.notMatching = SmartFilledAttributes::NotMatching::Show;
    else if (notMatching == "hide")
        a.notMatching = SmartFilledAttributes::NotMatching::Hide;
    a.multipleSelection = GetBoolAttribute("multiple-selection", element, style, true, context);
    a.deleteItem = GetBoolAttribute("delete-item", element, style, false, context);
    // The icon is read only if the element or its style names a text or a font; CreateItems later
    // goes by icon.hasIcon.
    if (FindAttribute("icon-text", element, style) || FindAttribute("icon-font", element, style))
        a.icon = Button::GetIconAttribute(element, context);
    return a;
}

PresetBrowserController* SmartFilledComponent::ControllerOf(IPresetManager* presetManager)
{
    // Null comes back without a manager, and also when the object found is of another type. Code
    // that uses mController therefore tests it first.
    return presetManager ? dynamic_cast<PresetBrowserController*>(presetManager->FindPresetBrowserController())
                         : nullptr;
}

// ReadAttributes may throw before anything is allocated. The new component is returned as a raw
// pointer, and the table "Packs" alone selects the Packs kind.
SmartFilledComponent* SmartFilledComponent::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    const SmartFilledAttributes a = ReadAttributes(element, context);
    return new SmartFilledComponent(title, a, ControllerOf(presetManager), a.table == "Packs" ? Kind::Packs : Kind::Plain);
}

// A missing table or column becomes "Types" and "type" for the model only; mAttributes keeps the
// empty strings. The model's last flag is false just for the Packs kind.
SmartFilledComponent::SmartFilledComponent(const std::string& title, const SmartFilledAttributes& attributes,
    PresetBrowserController* controller, Kind kind)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"),
      FilterListModel(title, kind, attributes.table.empty() ? "Types" : attributes.table,
          attributes.column.empty() ? "type" : attributes.column, kind != Kind::Packs),
      mAttributes(attributes), mController(controller)
{
    // Testing the column is enough, because ReadAttributes refuses one of the pair without the
    // other.
    if (!attributes.filterColumn.empty())
        SetFilter(attributes.filterColumn, attributes.filterValue);
    // The height is unscaled here, since there is no reference width to scale against until
    // InitAfterAllGUILoaded.
    setSize(getWidth(), attributes.itemHeight);
    RegisterSignal("UpdateListenersColor", &mUpdateListenersColor);
    RegisterSignal("IsEmpty", &mIsEmpty);
    RegisterSignal("SelectionChanged", &mSelectionChanged);
    RegisterSlot<void(const std::string&)>("update-filled-component", [this](const std::string&) { UpdateHeight(); });
    RegisterSlot<void()>("update-components-view", [this] { RefreshAllItems(); });
    // A signal carrying 0 is ignored, so a sender can report its "off" state without emptying this
    // list.
    RegisterSlot<void(int)>("clear-selection", [this](int value) {
        if (value != 0)
            ClearSelection();
    });
    RegisterSlot<void()>("clear-selection-void", [this] { ClearSelection(); });
}

SmartFilledComponent::~SmartFilledComponent()
{
    // The items hold this object as a listener, so it withdraws from each while both sides still
    // exist.
    for (auto& item : mItems)
        item->RemoveSmartComponentListener(this);
}

// ---- items ----------------------------------------------------------------------

FilledItem* SmartFilledComponent::GetItem(int index) const
{
    // An index of -1, which stands for no hovered item, gives null. Slots past mShownCount still
    // give an item, so callers that want shown items compare with that count themselves.
    return index >= 0 && static_cast<size_t>(index) < mItems.size() ? mItems[static_cast<size_t>(index)].get()
                                                                    : nullptr;
}

// Grows the pool to `count` items, shows that many and hides the rest without destroying them:
// going from 5 to 3 leaves items 3 and 4 in mItems, hidden. Texts are not set here; SetItemText
// has to follow for new slots.
void SmartFilledComponent::CreateItems(int count)
{
    const int h = static_cast<int>(static_cast<float>(mAttributes.itemHeight) * mScale);
    while (static_cast<int>(mItems.size()) < count) {
        const std::string name = mAttributes.table + " filters button " + std::to_string(mItems.size());
        auto item = std::make_unique<FilledItem>(name);
        // Items start as squares. The width matters later: it is the base of the icon ratio and
        // the least width LayoutFlow gives the add entry.
        item->setSize(h, h);
        juce::Font itemFont = font;
        itemFont.setHeight(font.getHeight() * mScale);
        item->SetFont(itemFont);
        item->justification = justification;
        item->border = border;
        item->borderColour = borderColour;
        item->borderThickness = borderThickness;
        item->cornerFlags = cornerFlags;
        item->cornerSize = cornerSize;
        item->SetTextColour(textColour);
        item->backgroundColour = mAttributes.itemBackgroundColour;
        item->hoverColour = mAttributes.itemHoverColour;
        item->setRepaintsOnMouseActivity((mAttributes.itemHoverColour >> 24) != 0);
        if (mAttributes.icon.hasIcon) {
            // The declared icon font size becomes a fraction of the item width, once, from the
            // first item: size 12 on a width of 24 gives 0.5. Repeating it would shift the ratio,
            // and a zero width would divide by zero.
            if (!mIconRatioTaken && item->getWidth() > 0) {
                mAttributes.icon.fontSize = mAttributes.icon.declaredFontSize / static_cast<float>(item->getWidth());
                mIconRatioTaken = true;
            }
            item->SetIconAttributes(mAttributes.icon);
        }
        Button::ToggleAttributes toggle;
        // Without an active text colour, a selected item keeps the normal text colour.
        toggle.textColourOn = mAttributes.textColourActive != kColourNone ? mAttributes.textColourActive : textColour;
        toggle.textColourHover = mAttributes.textColourHover;
        toggle.backgroundColourOn = mAttributes.itemActiveColour;
        item->SetToggleAttributes(toggle);
        item->UpdateAfterChildrenLoading();
        // Clicks, double clicks and state changes of the item arrive at the list through this
        // registration.
        item->AddSmartComponentListener(this);
        for (const auto& drawable : mTemplates)
            item->AddDrawable(CopyDrawable(drawable.get()));
        item->setVisible(true);
        addAndMakeVisible(item.get());
        // mItems owns the item, while the parent component only has the raw pointer. The move
        // comes last because `item` is empty afterwards.
        mItems.push_back(std::move(item));
    }
    // Slots hidden by an earlier, smaller count are shown again; freshly made ones are visible
    // already.
    for (int i = mShownCount; i < count; ++i)
        mItems[static_cast<size_t>(i)]->setVisible(true);
    for (int i = count; i < mShownCount && i < static_cast<int>(mItems.size()); ++i)
        mItems[static_cast<size_t>(i)]->setVisible(false);
    mShownCount = count;
    mIsEmpty(count == 0 ? 1 : 0);
}

// Rebuilds the buttons from scratch but carries the selection over by name. With replaceMatching
// false, the old matching set is applied to the new names.
void SmartFilledComponent::SetItems(const std::vector<std::string>& names, bool replaceMatching, bool recordChanges)
{
    for (auto& item : mItems) {
        // Each item is unhooked and taken out of the parent before clear() destroys it.
        item->RemoveSmartComponentListener(this);
        removeChildComponent(item.get());
    }
    mItems.clear();
    mShownCount = 0;
    // A hovered index past the new end is dropped: 5 with four names becomes -1. One still in
    // range stays, even if another name now sits there.
    if (mHovered >= static_cast<int>(names.size()))
        mHovered = -1;
    items_ = names;
    CreateItems(static_cast<int>(names.size()));
    // This has to precede SetItemText, whose UpdateItem reads available_; in hide mode a name
    // missing from it would be hidden and deselected.
    if (replaceMatching)
        available_ = std::set<std::string>(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i)
        SetItemText(static_cast<int>(i), names[i]);
    // Selected names that are gone from the list are dropped: {A, B} with the new names {B, C}
    // leaves {B}. erase returns the next iterator, so the loop stays valid.
    for (auto it = selection_.begin(); it != selection_.end();)
        it = std::find(names.begin(), names.end(), *it) == names.end() ? selection_.erase(it) : std::next(it);
    EmitListenersColor();
    mSelectionChanged(static_cast<int>(selection_.size()));
    ResizeChildren();
    // The recording mode is set and the log emptied at the end, so mChangeLog covers only what
    // happens after this load.
    mRecordChanges = recordChanges;
    mChangeLog.clear();
}

void SmartFilledComponent::SetMatchingItems(const std::vector<std::string>& names)
{
    // Only the matching set is replaced. In hide mode that changes which items are visible, so the
    // layout is redone after the refresh.
    available_ = std::set<std::string>(names.begin(), names.end());
    RefreshAllItems();
    ResizeChildren();
}

void SmartFilledComponent::SetSelection(const std::vector<std::string>& names)
{
    // A single-selection list takes just the first of the names.
    if (mAttributes.multipleSelection)
        selection_ = std::set<std::string>(names.begin(), names.end());
    else if (!names.empty())
        selection_ = {names.front()};
    // The refresh precedes the signals because hide mode removes non-matching names from
    // selection_; the count sent is what remains.
    RefreshAllItems();
    UpdateHeight();
    EmitListenersColor();
    mSelectionChanged(static_cast<int>(selection_.size()));
}

std::vector<std::string> SmartFilledComponent::GetSelection() const
{
    // The names come out sorted, as the set holds them, and not in list order. The add entry is
    // left out.
    std::vector<std::string> names;
    for (const std::string& name : selection_)
        if (!IsAddItem(name))
            names.push_back(name);
    return names;
}

void SmartFilledComponent::ClearSelection()
{
    // The set is emptied before the refresh, since UpdateItem reads it.
    selection_.clear();
    mUpdateListenersColor(HexText(textColour));
    mSelectionChanged(0);
    RefreshAllItems();
}

std::vector<int> SmartFilledComponent::GetMatchingItemIndices() const
{
    std::vector<int> indices;
    for (int i = 0; i < mShownCount; ++i)
        if (available_.count(mItems[static_cast<size_t>(i)]->text) != 0)
            indices.push_back(i);
    return indices;
}

std::vector<int> SmartFilledComponent::GetVisibleRows() const
{
    // Despite the name, these are item indices and not rows of the grid. A hidden list reports
    // none, whatever its items' own flags say.
    std::vector<int> rows;
    if (!isVisible())
        return rows;
    for (int i = 0; i < mShownCount; ++i)
        if (mItems[static_cast<size_t>(i)]->isVisible())
            rows.push_back(i);
    return rows;
}

void SmartFilledComponent::RefreshAllItems()
{
    for (int i = 0; i < mShownCount; ++i)
        UpdateItem(i);
}

void SmartFilledComponent::SetItemText(int index, const std::string& text)
{
    FilledItem* item = GetItem(index);
    if (item == nullptr) {
        CLog::Log("gui", CLog::eWarning, "SmartFilledComponent ", GetTitle(), ": no item ", index, " to name ", text);
        return;
    }
    item->SetText(text);
    UpdateItem(index);
}

// Brings one item in line with selection_, available_ and mHovered. Code that changes one of these
// has to call this, or RefreshAllItems, for the change to show.
void SmartFilledComponent::UpdateItem(int index)
{
    FilledItem* item = GetItem(index);
    if (item == nullptr) {
        CLog::Log("gui", CLog::eWarning, "SmartFilledComponent ", GetTitle(), ": no item ", index, " to update");
        return;
    }
    // Setting the toggle state can notify the list; the editable variant ignores state changes
    // while this flag is up, so a refresh is not taken for a user action.
    mUpdatingItem = true;
    const std::string& name = item->text;
    const bool selected = selection_.count(name) != 0;
    const bool matching = available_.count(name) != 0;
    using NotMatching = SmartFilledAttributes::NotMatching;
    // A hidden name also leaves the selection, so no name stays in force that the user has no
    // button to turn off.
    if (mAttributes.notMatching == NotMatching::Hide) {
        item->setVisible(matching);
        if (!matching) {
            item->SetToggleState(false);
            selection_.erase(name);
        }
    } else {
        item->setVisible(true);
        item->SetToggleState(selected);
        item->SetNavigationHighlight(index == mHovered ? kNavigationHighlight : kColourNone);
        if (mAttributes.notMatching == NotMatching::Obscure) {
            // A selected name stays enabled even when it does not match, so it can still be
            // switched off. The add entry stays usable too; other non-matching names are dimmed to
            // alpha 102 and disabled.
            const bool live = matching || selected || IsAddItem(name);
            item->SetOffTextColour(live ? textColour : WithAlpha(textColour, 0.4f));
            item->setEnabled(live);
        }
    }
    DecorateItem(item, name, selected, matching);
    item->repaint();
    mUpdatingItem = false;
}

// Does nothing for plain lists; SmartFilledIcon puts its glyph and image handling here.
void SmartFilledComponent::DecorateItem(FilledItem*, const std::string&, bool, bool) {}

void SmartFilledComponent::SetItemTextLimit(int maximum)
{
    // Stored only; the restriction reaches the editor the next time the add entry is opened.
    mTextLimit = maximum;
    mTextCharacters = kBrowserNameCharacters;
}

// ---- navigation -----------------------------------------------------------------

void SmartFilledComponent::SetHoveredItem(int index)
{
    // UpdateItem compares an index with mHovered, so the new value must be set before the old item
    // is refreshed, or that item would keep its highlight.
    const int previous = mHovered;
    mHovered = index;
    highlighted_ = index;
    if (GetItem(previous) != nullptr && previous < mShownCount)
        UpdateItem(previous);
    if (GetItem(index) != nullptr && index < mShownCount)
        UpdateItem(index);
}

void SmartFilledComponent::ToggleHoveredItem()
{
    // An mHovered of -1 passes the comparison, and GetItem then turns it into null.
    FilledItem* item = mHovered < mShownCount ? GetItem(mHovered) : nullptr;
    if (item == nullptr || !item->isEnabled() || !isEnabled())
        return;
    const std::string name = item->text;
    if (selection_.count(name) == 0) {
        // In a single-selection list the old choice goes first. With {A} selected and B hovered,
        // listeners get a count of 0 and then 1.
        if (!mAttributes.multipleSelection && !selection_.empty())
            ClearSelection();
        selection_.insert(name);
    } else {
        selection_.erase(name);
    }
    UpdateItem(mHovered);
    EmitListenersColor();
    mSelectionChanged(static_cast<int>(selection_.size()));
}

SmartFilledComponent::HoveredItemInfo SmartFilledComponent::GetHoveredItemInfo() const
{
    FilledItem* item = mHovered < mShownCount ? GetItem(mHovered) : nullptr;
    // Without a hovered item the name is empty, but the list's display name is still given.
    if (item == nullptr)
        return {"", mAttributes.displayName, false};
    return {item->text, mAttributes.displayName, selection_.count(item->text) != 0};
}

void SmartFilledComponent::EmitListenersColor()
{
    mUpdateListenersColor(HexText(selection_.empty() ? textColour : mAttributes.itemActiveColour));
}

// ---- layout ---------------------------------------------------------------------

int SmartFilledComponent::LayoutGrid(int columns)
{
    // `columns` must be at least 1, which UpdateHeight ensures by calling this only for a positive
    // elem-by-row.
    const int w = getWidth();
    double gap = std::max(static_cast<double>(mAttributes.padding) * mScale, 1.0);
    const int itemW = static_cast<int>((w - (columns - 1) * gap) / columns);
    // The pixels lost by truncating the width go into the gaps, so the last column ends at the
    // right edge. Width 201, three columns and padding 4 give items of 64 and a gap of 4.5. One
    // column has no gap, and the test avoids dividing by zero.
    if (columns > 1)
        gap = static_cast<double>(w - columns * itemW) / (columns - 1);
    const int itemH = static_cast<int>(mAttributes.itemHeight * mScale);
    // Rows stand the padding apart, as UpdateHeight counts them: the gap between
    // columns takes up what the width leaves over.
    const double rowGap = static_cast<double>(mAttributes.padding) * mScale;
    // Counts visible items only, so hidden ones leave no holes in the grid.
    int n = 0;
    for (int i = 0; i < mShownCount; ++i) {
        FilledItem* item = mItems[static_cast<size_t>(i)].get();
        if (!item->isVisible())
            continue;
        const int column = n % columns, row = n / columns;
        item->setBounds(static_cast<int>((itemW + gap) * column),
            static_cast<int>((mAttributes.itemHeight * mScale + rowGap) * row), itemW, itemH);
        ++n;
    }
    // Rounds up: 7 visible items in 3 columns make 3 rows, and none make 0.
    return (n + columns - 1) / columns;
}

int SmartFilledComponent::LayoutFlow()
{
    // An empty list still counts as one row here, unlike in the grid.
    if (mShownCount == 0)
        return 1;
    const int w = getWidth();
    const double h = mAttributes.itemHeight * mScale;
    const double gap = std::max(static_cast<double>(mAttributes.padding) * mScale, 1.0);
    double x = 0;
    int row = 0, rows = 1;
    for (int i = 0; i < mShownCount; ++i) {
        FilledItem* item = mItems[static_cast<size_t>(i)].get();
        item->setSize(item->getWidth(), static_cast<int>(h));
        if (item->text.empty())
            continue;
        const Button::IconAttributes& icon = item->GetIconAttributes();
        int width = static_cast<int>(std::ceil(item->GetFont().getStringWidthFloat(ToJuceString(item->text))));
        // Room around the text: a text 40.2 wide rounds up to 41 and gives 51 without an icon
        // beside it, or 75 with an icon of width 16.
        width += (!icon.hasIcon || icon.width < 1 || icon.vertical) ? 10 : icon.width + 18;
        // The add entry does not shrink to its short label, so the width OnAddEntryEditing sets
        // for typing survives the layout.
        if (IsAddItem(item->text))
            width = std::max(width, item->getWidth());
        if (!item->isVisible())
            continue;
        // The gap to the right of an item counts too. In a width of 200 with gap 4, items of 60
        // start at 0, 64 and 128; a fourth would need 256, so it opens a new row.
        if (x + width + gap > w) {
            ++rows;
            ++row;
            x = 0;
        }
        item->setBounds(static_cast<int>(x), static_cast<int>((h + gap) * row), width, static_cast<int>(h));
        x += static_cast<int>(width + gap);
    }
    return rows;
}

void SmartFilledComponent::UpdateHeight()
{
    // SetHeight can lead back into ResizeChildren, which calls this method; the flag makes that
    // inner call stop early.
    mUpdatingHeight = true;
    const int rows = mAttributes.elementsByRow > 0 ? LayoutGrid(mAttributes.elementsByRow) : LayoutFlow();
    // There is one padding fewer than rows: 3 rows of height 20 with padding 4 give 68, or 102 at
    // scale 1.5. A grid with nothing visible gets a height of just the scale.
    const double height = rows > 0 ? (rows * (mAttributes.padding + mAttributes.itemHeight) - mAttributes.padding) * mScale
                                   : mScale;
    SetHeight(static_cast<int>(height));
    mUpdatingHeight = false;
}

// Has to run before the first items are made, because CreateItems copies mTemplates into new items
// only.
void SmartFilledComponent::UpdateAfterChildrenLoading()
{
    // The drawables declared inside the element are the items' decoration.
    // The list does not draw them itself (its paint is the background only).
    mTemplates.clear();
    for (size_t i = 0; i < GetDrawableCount(); ++i)
        mTemplates.emplace_back(CopyDrawable(GetDrawable(i)));
}

void SmartFilledComponent::InitAfterAllGUILoaded(SmartComponent* root)
{
    // A null root ends in the same exception as a missing popup.
    mPopup = root ? dynamic_cast<MessagePopup*>(root->GetChild("MessagePopup", true)) : nullptr;
    if (mPopup == nullptr)
        throw std::runtime_error("Mandatory component MessagePopup not found");
    // The width at this moment defines scale 1. The lower bound of 1 keeps the division in
    // ResizeChildren valid for a list without width.
    mReferenceWidth = std::max(1.0f, static_cast<float>(getWidth()));
    // Until this is set, ResizeChildren leaves the items alone, so calls from SetItems during
    // loading do not lay anything out.
    mScaling = true;
    ResizeChildren();
    // A list that has had no names yet has not sent this signal; here its listeners get a first
    // value.
    mIsEmpty(mShownCount == 0 ? 1 : 0);
}

void SmartFilledComponent::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (!mScaling || mUpdatingHeight)
        return;
    // A reference width of 400 and a current width of 600 give 1.5, so items of height 20 become
    // 30 high.
    mScale = static_cast<float>(getWidth()) / mReferenceWidth;
    const int h = static_cast<int>(mAttributes.itemHeight * mScale);
    for (int i = 0; i < mShownCount; ++i) {
        FilledItem* item = mItems[static_cast<size_t>(i)].get();
        item->setSize(item->getWidth(), h);
        // Scaled from the list's own font each time, not from the item's, so repeated resizing
        // does not add up.
        juce::Font itemFont = font;
        itemFont.setHeight(font.getHeight() * mScale);
        item->SetFont(itemFont);
        item->UpdateIconLayout();
    }
    UpdateHeight();
}

void SmartFilledComponent::PaintSmartComponent(juce::Graphics& g)
{
    // Background only: the list's text and drawables belong to its items.
    if ((backgroundColour >> 24) != 0) {
        g.setColour(juce::Colour(backgroundColour));
        g.fillRect(getLocalBounds());
    }
}

// ---- clicks ---------------------------------------------------------------------

void SmartFilledComponent::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    // This happens for any click, a right click included.
    if (mController != nullptr)
        mController->ClearBrowseHighlights();
    auto* item = dynamic_cast<FilledItem*>(component);
    if (item != nullptr && event.mods.isRightButtonDown() && mAttributes.deleteItem) {
        const std::string name = item->text;
        // The entry "Factory" cannot be deleted: the click ends here without a menu.
        if (name == "Factory")
            return;
        // Dropping one final "s" makes the menu text singular: "Packs" gives "Delete Pack" and the
        // name.
        std::string singular = mAttributes.displayName;
        if (!singular.empty() && singular.back() == 's')
            singular.pop_back();
        juce::PopupMenu menu;
        menu.addItem(1, ToJuceString("Delete " + singular + " " + name));
        const auto options = juce::PopupMenu::Options()
                                 .withTargetComponent(item)
                                 .withMinimumWidth(item->getWidth())
                                 .withStandardItemHeight(static_cast<int>(item->getHeight() * 1.25f));
        // The menu and the popup answer later, when the list may be gone, so the callbacks test
        // this pointer. The name is captured by value because SetItems may have destroyed the item
        // by then.
        juce::Component::SafePointer<SmartFilledComponent> self(this);
        mMenuRunner(menu, options, [self, name, singular, itemName = item->GetTitle()](int choice) {
            if (self == nullptr || choice != 1)
                return;
            CLog::Log("gui", CLog::eError, "Right-Click - Delete ", itemName);
            // Kept in a member because the Ok callback calls DeleteItemConfirmed without
            // arguments.
            self->mPendingDeletion = name;
            if (self->mPopup == nullptr)
                return;
            self->mPopup->Reset();
            if (auto* title = self->mPopup->GetTitleButton())
                title->SetText("Delete");
            self->mPopup->SetMessage("Are you sure you want to delete " + singular + " " + name + " ?");
            self->mPopup->SetButton(0, "Ok", [self] {
                if (self != nullptr)
                    self->DeleteItemConfirmed();
            });
            self->mPopup->SetButton(1, "Cancel", {});
            self->mPopup->OpenComponent("");
        });
        return;
    }
    if (item != nullptr) {
        // With {A, B} selected, a plain click that turns C on leaves {C}, and one with the command
        // key leaves {A, B, C}. The clicked item is skipped in the loop because OnItemToggled
        // still reads its toggle state. Lists with mClearOthers off keep the others in any case.
        if (mClearOthers && (!mAttributes.multipleSelection || !event.mods.isCommandDown())) {
            for (const std::string& name : selection_)
                for (int i = 0; i < mShownCount; ++i)
                    if (mItems[static_cast<size_t>(i)]->text == name && mItems[static_cast<size_t>(i)].get() != item)
                        mItems[static_cast<size_t>(i)]->SetToggleState(false);
            selection_.clear();
        }
        OnItemToggled(item, item->text);
    }
    mouseDownVoidSignal();
}

void SmartFilledComponent::mouseDownVoidSignal()
{
    SignalSlotEntry entry;
    if (!GetSignal(SIGNAL_MOUSE_DOWN_VOID, entry))
        return;
    // The pointer form of any_cast gives null for another type instead of throwing, so a signal of
    // a different signature is passed over.
    if (auto* const* signal = boost::any_cast<SignalVoid*>(&entry.value))
        (**signal)();
}

void SmartFilledComponent::onSmartComponentDoubleClicked(SmartComponent*, const juce::MouseEvent& event)
{
    // Passed on with the list as the sender, so outside listeners do not see the individual item.
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentDoubleClicked(this, event); });
}

void SmartFilledComponent::OnItemToggled(FilledItem* item, const std::string& name)
{
    if (name.empty())
        return;
    // Read before ClearSelection, whose refresh works from a selection_ that lacks this name. The
    // add entry always counts as off and so is never selected here.
    const bool on = item->GetToggleState() && !IsAddItem(name);
    if (on) {
        if (!mAttributes.multipleSelection && !selection_.empty())
            ClearSelection();
        selection_.insert(name);
    } else {
        selection_.erase(name);
    }
    // The add entry is no name of the list: its toggling is not a change.
    if (mRecordChanges && !IsAddItem(name)) {
        // A name already logged has its entry updated: switching A on and then off leaves one
        // entry with `selected` false, not an empty log.
        auto entry = std::find_if(mChangeLog.begin(), mChangeLog.end(), [&](const ItemChange& c) { return c.name == name; });
        if (entry != mChangeLog.end())
            entry->selected = on;
        else
            mChangeLog.push_back({name, on});
    }
    EmitListenersColor();
    mSelectionChanged(static_cast<int>(selection_.size()));
}

bool SmartFilledComponent::DeleteItemConfirmed()
{
    // The list is not changed here; without a controller nothing is deleted, and the result is
    // true either way.
    if (mController != nullptr)
        mController->DeleteUserPack(mPendingDeletion);
    return true;
}

// ---- characteristics ------------------------------------------------------------

FilterCharacteristicsHolder* FilterCharacteristicsHolder::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    // The kind is fixed, whatever table the element names.
    return new FilterCharacteristicsHolder(title, ReadAttributes(element, context), ControllerOf(presetManager),
        Kind::Characteristics);
}

// ---- editable -------------------------------------------------------------------

EditableSmartFilledComponent::EditableSmartFilledComponent(const std::string& title,
    const SmartFilledAttributes& attributes, PresetBrowserController* controller, Kind kind, int editWidth)
    : SmartFilledComponent(title, attributes, controller, kind)
{
    // A plain click in an editable list adds to the selection instead of replacing it.
    mClearOthers = false;
    mEditWidth = editWidth;
    mAddEditor = std::make_unique<TextBox>(title + " add entry editor", TextBox::TextBoxAttributes{});
    mAddEditor->SetEditable(true);
    mAddEditor->setVisible(false);
    addChildComponent(mAddEditor.get());
    // Return, Escape and loss of focus come in through this listener, and each ends in
    // FinishAddEntry.
    mAddEditor->editor.addListener(this);
}

EditableSmartFilledComponent::~EditableSmartFilledComponent()
{
    // Withdrawn while mAddEditor still exists, as it is destroyed only after this body.
    mAddEditor->editor.removeListener(this);
}

EditableSmartFilledComponent* EditableSmartFilledComponent::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    int editWidth = 100;
    // Taken from the element alone, so a predefined style has no say in this width; 100 applies
    // when it is absent.
    if (const XmlAttribute* attribute = element->first_attribute("edit-width"))
        editWidth = ReadIntAttribute(attribute);
    return new EditableSmartFilledComponent(title, ReadAttributes(element, context), ControllerOf(presetManager),
        Kind::Plain, editWidth);
}

void EditableSmartFilledComponent::AddItem(const std::string& name)
{
    // The last shown slot is the add entry. With A, B and the add entry shown, k is 3: the new
    // name takes slot 2 and the add entry moves to slot 3.
    const int k = mShownCount;
    if (k == 0) {
        CLog::Log("gui", CLog::eWarning, "SmartFilledComponent ", GetTitle(), ": no add-item entry for ", name);
        return;
    }
    // Both sets are filled before SetItemText, whose UpdateItem would otherwise treat the new name
    // as not matching.
    available_.insert(name);
    selection_.insert(name);
    CreateItems(k + 1);
    // The position is capped at the end of items_, which may hold fewer names than there are shown
    // slots.
    items_.insert(items_.begin() + std::min<size_t>(items_.size(), static_cast<size_t>(k - 1)), name);
    SetItemText(k - 1, name);
    SetItemText(k, GetAddItemText());
    if (mRecordChanges)
        mChangeLog.push_back({name, true});
}

void EditableSmartFilledComponent::onSmartComponentStateChanged(SmartComponent* component)
{
    auto* item = dynamic_cast<FilledItem*>(component);
    // Only a user's toggling of the last slot passes. Changes made by UpdateItem or by
    // FinishAddEntry itself are screened out by the two flags.
    if (mUpdatingItem || mFinishing || item == nullptr || mShownCount == 0 || item != GetItem(mShownCount - 1))
        return;
    // The entry was switched off with its editor still open, so the text typed so far is taken as
    // the new name.
    if (!item->GetToggleState() && mAddEditor->isVisible()) {
        FinishAddEntry(mAddEditor->editor.getText().toStdString());
        return;
    }
    OnAddEntryEditing(item->GetToggleState(), item->text);
}

void EditableSmartFilledComponent::OnAddEntryEditing(bool editing, const std::string& text)
{
    FilledItem* entry = mShownCount > 0 ? GetItem(mShownCount - 1) : nullptr;
    if (entry == nullptr)
        return;
    if (editing) {
        entry->SetBackgroundAlpha(0.2f);
        // The order matters: the entry is widened, UpdateHeight moves it to its place, and only
        // then are its bounds copied to the editor.
        entry->setSize(mEditWidth, entry->getHeight());
        UpdateHeight();
        if (mTextLimit > 0)
            mAddEditor->SetInputRestrictions(mTextLimit, mTextCharacters);
        mAddEditor->SetText({});
        mAddEditor->SetFont(entry->GetFont());
        mAddEditor->SetTextColour(textColour);
        mAddEditor->setBounds(entry->getBounds());
        mAddEditor->setVisible(true);
        mAddEditor->toFront(false);
        // JUCE expects a component to be showing on screen before it takes the keyboard focus.
        if (mAddEditor->editor.isShowing())
            mAddEditor->editor.grabKeyboardFocus();
        return;
    }
    // Receiving the add label itself means nothing was entered, which is what FinishAddEntry
    // passes on for empty input; only the layout is refreshed then.
    if (text != GetAddItemText()) {
        if (!text.empty())
            AddItem(text);
        else
            SetItemText(mShownCount - 1, GetAddItemText());
    }
    UpdateHeight();
}

void EditableSmartFilledComponent::FinishAddEntry(const std::string& text)
{
    if (mFinishing || !mAddEditor->isVisible())
        return;
    // Hiding the focused editor can raise a focus-lost callback, and switching the entry off a
    // state change. The flag turns both away, so one entry is not handled twice.
    mFinishing = true;
    mAddEditor->setVisible(false);
    // Clearing the editor does not touch `text`, because the callers pass their own copy of its
    // contents.
    mAddEditor->SetText({});
    if (FilledItem* entry = mShownCount > 0 ? GetItem(mShownCount - 1) : nullptr)
        entry->SetToggleState(false);
    // "  Warm " is stored as "Warm", and input of spaces only counts as empty.
    const std::string trimmed = ToJuceString(text).trim().toStdString();
    OnAddEntryEditing(false, trimmed.empty() ? GetAddItemText() : trimmed);
    mFinishing = false;
}

void EditableSmartFilledComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    FinishAddEntry(editor.getText().toStdString());
}

void EditableSmartFilledComponent::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    // Empty text closes the editor and adds nothing.
    FinishAddEntry({});
}

void EditableSmartFilledComponent::textEditorFocusLost(juce::TextEditor&)
{
    // Leaving the editor discards what was typed, just as Escape does.
    FinishAddEntry({});
}

// ---- icons ----------------------------------------------------------------------

SmartFilledIcon* SmartFilledIcon::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    const SmartFilledAttributes a = ReadAttributes(element, context);
    return new SmartFilledIcon(title, a, ControllerOf(presetManager), a.table == "Packs" ? Kind::Packs : Kind::Plain);
}

std::string SmartFilledIcon::GlyphOf(const std::string& name)
{
    // The map is built once, on first use. Its code points lie in the Unicode private use area, so
    // they show properly only in a font that defines them, and each fits a single wchar_t even
    // where that has 16 bits.
    static const std::map<std::string, wchar_t> glyphs = {{"Sequence", 0xE94C}, {"Bass", 0xE96C},
        {"Brass", 0xE926}, {"Lead", 0xE94A}, {"Guitar", 0xE955}, {"Organ", 0xE927}, {"Percussion", 0xE945},
        {"Strings", 0xE962}, {"SFX", 0xE93A}, {"FM", 0xE924}, {"Keys", 0xE93D}, {"Pad", 0xE974},
        {"Factory", 0xE900}, {"Template", 0xE94A}, {"Basic", 0xE955}, {"Standard", 0xE955},
        {"Processed", 0xE93A}, {"Experimental", 0xE945}};
    const auto found = glyphs.find(name);
    // An unknown name gives an empty string, which in DecorateItem clears the glyph of an item
    // with an icon.
    return found == glyphs.end() ? std::string() : WideToUtf8(std::wstring(1, found->second));
}

void SmartFilledIcon::DecorateItem(FilledItem* item, const std::string& name, bool, bool)
{
    const std::string glyph = GlyphOf(name);
    if (item->GetIconAttributes().hasIcon) {
        item->SetIconText(glyph);
    }
    // The name doubles as an image path. If that image is already set, the file lookup and reload
    // are skipped, which counts because this runs on each UpdateItem.
    if (name == item->GetBackgroundImagePath())
        return;
    std::error_code error;
    // The error_code forms report a failed lookup in `error` instead of throwing. A relative name
    // is resolved against the current directory, so "Bass" normally finds no file and the
    // background image is removed.
    const auto status = std::filesystem::status(std::filesystem::absolute(name, error), error);
    if (!name.empty() && !error && status.type() != std::filesystem::file_type::not_found) {
        // The item takes the image's size only if the image was loaded.
        if (item->SetImage(SmartComponent::ATTR_BG_IMAGE, name, false))
            item->ResizeToImage(SmartComponent::ATTR_BG_IMAGE);
    } else {
        item->RemoveBackgroundImage();
    }
}

} // namespace Norvak::JuceNorvakLib
