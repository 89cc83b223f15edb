/*
 * Keeps a column of item widgets in step with the playlists held by the controller, and turns
 * clicks, typed names and drops into controller calls. The widget list holds one item per playlist
 * plus a last entry for creating one, so loops over playlists stop one short of its end. A
 * position in that list is not a playlist index: indexes may have gaps, and GetPlaylistRecord maps
 * from one to the other. The selection is stored as an index. After a change the controller is
 * read again, items are relabelled or rebuilt, and the selection is applied anew through
 * SelectPlaylist.
 */
#include "PresetBrowser/gui/PlaylistComponent.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Log.h"
#include "Preset/IPresetManager.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetBrowserTexts.h"
#include "PresetBrowser/gui/EditableButton.h"
#include "PresetBrowser/gui/IPresetRowDragSource.h"
#include "Skin/AColour.h"
#include "Skin/JuceText.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/TextBox.h"

#include <boost/any.hpp>

#include <algorithm>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string PlaylistComponent::ELEMENT = "playlistcomponent";

namespace {

// Multiplies the alpha byte by factor, clamps it and leaves the RGB bits alone. 0xFF3A6EA5 with
// factor 0.4 gives alpha 102, so 0x663A6EA5.
Argb ScaledAlpha(Argb colour, float factor)
{
    const float alpha = static_cast<float>(colour >> 24) / 255.0f * factor;
    return (colour & 0x00FFFFFFu) | (static_cast<Argb>(juce::roundToInt(juce::jlimit(0.0f, 1.0f, alpha) * 255.0f)) << 24);
}

bool IsDescription(const juce::DragAndDropTarget::SourceDetails& details, std::string_view description)
{
    return details.description.toString() == ToJuceString(description);
}

} // namespace

// Throws when there is no manager or when its controller is not a PresetBrowserController, so a
// component built here has a controller. The result comes from a plain new, and deleting it is
// left to the caller. No attribute sets fontHeight; it stays 0 and MakeItem derives the font size
// from the item height.
PlaylistComponent* PlaylistComponent::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    if (presetManager == nullptr)
        throw std::runtime_error("No preset manager for " + title);
    auto* controller = dynamic_cast<PresetBrowserController*>(&presetManager->GetPresetBrowserController());
    if (controller == nullptr)
        throw std::runtime_error("No preset browser controller for " + title);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    Look look;
    look.itemHeight = GetIntAttribute("item-h", element, style, look.itemHeight, context);
    look.itemBackground = GetColourAttribute("item-bg-color", element, style, look.itemBackground, context.stringConstants);
    look.itemActive = GetColourAttribute("item-active-color", element, style, look.itemActive, context.stringConstants);
    look.itemHover = GetColourAttribute("item-hover-color", element, style, look.itemHover, context.stringConstants);
    look.text = GetColourAttribute("item-text-color", element, style, look.text, context.stringConstants);
    return new PlaylistComponent(title, controller, look);
}

PlaylistComponent::PlaylistComponent(const std::string& title, PresetBrowserController* controller_, const Look& look_)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"),
      FilterListModel(title, Kind::Playlists, "Playlists", "idx"), controller(controller_), look(look_),
      dropLine(title + "_DraggingLine")
{
    // The line is a child lying over the items, so it starts hidden and lets mouse clicks through
    // to them.
    dropLine.setVisible(false);
    dropLine.setInterceptsMouseClicks(false, false);
    addChildComponent(dropLine);
    RegisterSignal(std::string(BrowserTexts::kUpdatePresetInfo), &updatePresetInfo);
    RegisterSlot<void(int)>(std::string(BrowserTexts::kStartDraggingPresetList),
        [this](int count) { StartDraggingPresetList(count); });
    if (controller != nullptr)
        controller->SetPlaylistsPanel(this);
    // Even without playlists this builds something: SetItems then compares one text, the
    // new-playlist entry, with zero items and rebuilds.
    RefreshFromDatabase();
}

PlaylistComponent::~PlaylistComponent()
{
    // The pulse timer and the panel registration both lead back into this object, so they end
    // before anything is destroyed.
    stopTimer();
    if (controller != nullptr)
        controller->DetachPanel(this);
    // The items are members and still exist during this body, so the listener can be taken off
    // them here. The new-playlist entry never gets edit or delete buttons, hence the null check.
    for (auto& item : items) {
        item->RemoveSmartComponentListener(this);
        item->GetTextBox().RemoveSmartComponentListener(this);
        for (Button* button : {item->GetEditButton(), item->GetDeleteButton()})
            if (button != nullptr)
                button->RemoveSmartComponentListener(this);
    }
}

// Looks up the confirmation popup in the finished component tree, which is why it cannot happen in
// the constructor. Until this has run, AskToDelete returns without doing anything. The pointer is
// not owned.
void PlaylistComponent::InitAfterAllGUILoaded(SmartComponent* root)
{
    messagePopup = root != nullptr ? dynamic_cast<MessagePopup*>(root->GetChild("MessagePopup", true)) : nullptr;
    if (messagePopup == nullptr)
        throw std::runtime_error(std::string("Mandatory component ") + "MessagePopup" + " not found");
    SmartComponent::InitAfterAllGUILoaded(root);
    RefreshFromDatabase();
}

void PlaylistComponent::EmitMouseDownVoid()
{
    SignalSlotEntry entry;
    if (!GetSignal(SIGNAL_MOUSE_DOWN_VOID, entry))
        return;
    // The pointer form of any_cast yields null when the entry holds another type, so a signal with
    // a different signature is skipped instead of throwing.
    if (auto* const* signal = boost::any_cast<SignalVoid*>(&entry.value))
        (**signal)();
}

// ---------------------------------------------------------------- items

EditableButton* PlaylistComponent::GetItem(int position) const
{
    return position >= 0 && position < static_cast<int>(items.size()) ? items[static_cast<size_t>(position)].get()
                                                                      : nullptr;
}

// Maps a list position to the playlist shown there, reading the controller's list on each call.
// With playlists at indexes 0, 1 and 4, position 2 gives index 4, and position 3, the new-playlist
// entry, gives -1. Callers use the negative index to recognise that entry.
std::pair<std::string, int> PlaylistComponent::GetPlaylistRecord(int position)
{
    if (controller == nullptr || position < 0)
        return {"", -1};
    const auto playlists = controller->GetPlaylists();
    if (position >= static_cast<int>(playlists.size()))
        return {"", -1};
    return playlists[static_cast<size_t>(position)];
}

std::string PlaylistComponent::GetPlaylistLabel(int position)
{
    const auto [name, index] = GetPlaylistRecord(position);
    // Users see numbers from 1, so index 4 is shown as "5 - " and the name.
    return std::to_string(index + 1) + " - " + name;
}

std::string PlaylistComponent::GetCurrentPlaylistName()
{
    if (controller == nullptr)
        return {};
    for (const auto& [name, index] : controller->GetPlaylists())
        if (index == currentPlaylist)
            return name;
    return {};
}

void PlaylistComponent::RefreshFromDatabase()
{
    std::vector<std::string> names;
    if (controller != nullptr)
        for (const auto& playlist : controller->GetPlaylists())
            names.push_back(playlist.first);
    SetItems(names);
}

// Compares counts, not texts: with an equal number the existing widgets stay as they are. Code
// here that changes a name or an index without changing the number, such as renaming and
// DropPlaylist, relabels the items itself.
void PlaylistComponent::SetItems(const std::vector<std::string>& names)
{
    FilterListModel::SetItems(names);
    std::vector<std::string> texts = names;
    texts.emplace_back(kAddItemText);
    if (texts.size() == items.size())
        return;
    Rebuild(texts);
}

std::unique_ptr<EditableButton> PlaylistComponent::MakeItem()
{
    // The counter is not reset by a rebuild, so item titles do not repeat during the life of this
    // component.
    auto item = std::make_unique<EditableButton>(GetTitle() + " item " + std::to_string(++itemsMade), false);
    item->textColour = look.text;
    item->justification = juce::Justification::centredLeft;
    item->backgroundColour = look.itemBackground;
    item->hoverColour = look.itemHover;
    item->alphaHitTestOff = true; // the whole row takes the mouse, drawn or not
    Button::ToggleAttributes toggle;
    toggle.isToggle = true;
    toggle.backgroundColourOn = look.itemActive;
    item->SetToggleAttributes(toggle);
    // With the default item height of 24 and no font height given, the font is 14.4 high.
    item->SetFont(juce::Font(look.fontHeight > 0.0f ? look.fontHeight : look.itemHeight * 0.6f));
    // What the builder does after an element's attributes: the toggle's off colours
    // come from the ones above (left unset, every item's text turns transparent).
    item->UpdateAfterChildrenLoading();
    item->AddSmartComponentListener(this);
    addAndMakeVisible(item.get());
    return item;
}

// Destroys every item widget and makes new ones, so it must not run from inside a handler of one
// of those items. AddItem and DropPlaylist keep the existing widgets for that reason.
void PlaylistComponent::Rebuild(const std::vector<std::string>& texts)
{
    for (auto& item : items)
        removeChildComponent(item.get());
    items.clear();
    for (const std::string& text : texts) {
        items.push_back(MakeItem());
        items.back()->SetText(text);
    }
    // Replaces the bare names just set with numbered labels and adds the buttons; the last item is
    // prepared separately below.
    for (int p = 0; p + 1 < static_cast<int>(items.size()); ++p)
        SetUpPlaylistItem(p);
    UpdateNewPlaylistItem();
    ResizeChildren();
    // The selection survives rebuilds.
    const int current = currentPlaylist;
    // -2 matches neither a playlist nor the -1 for no selection. SelectPlaylist returns early when
    // the index is unchanged, so without this the new widgets would not be toggled to show the old
    // selection.
    currentPlaylist = -2;
    SelectPlaylist(current);
}

// Puts an item into its resting state: not editable, labelled from the controller, draggable and
// with both buttons. It also runs on items that were set up before, after an insertion or a
// reorder, so listeners are removed before they are added to keep them from being registered
// twice.
void PlaylistComponent::SetUpPlaylistItem(int position)
{
    EditableButton* item = GetItem(position);
    if (item == nullptr)
        return;
    item->GetTextBox().SetEditable(false);
    item->StopEditing();
    item->editOnClick = false;
    item->SetText(GetPlaylistLabel(position));
    item->GetTextBox().RemoveSmartComponentListener(this);
    item->GetTextBox().AddSmartComponentListener(this);
    item->dragEnabled = true;
    item->dragDescription = std::string(BrowserTexts::kPlaylistDrag);
    item->CreateDeleteButton();
    item->CreateEditButton();
    for (Button* button : {item->GetEditButton(), item->GetDeleteButton()}) {
        button->RemoveSmartComponentListener(this);
        button->AddSmartComponentListener(this);
    }
    item->ResizeChildren();
    item->repaint();
}

// Returns the last item to its prompt text and makes it editable on click, the opposite of a
// playlist item.
void PlaylistComponent::UpdateNewPlaylistItem()
{
    if (items.empty())
        return;
    EditableButton* entry = items.back().get();
    entry->GetTextBox().setEnabled(true);
    entry->GetTextBox().SetEditable(true);
    entry->editOnClick = true;
    entry->SetText(kAddItemText);
    entry->justification = juce::Justification::centredLeft;
    entry->GetTextBox().RemoveSmartComponentListener(this);
    entry->GetTextBox().AddSmartComponentListener(this);
    const int next = controller != nullptr ? controller->GetNextPlaylistIndex() : -1;
    // The entry is hidden, not removed, when the next index is outside 0 to 127. It stays in the
    // list, so the rule of one item more than there are playlists still holds.
    entry->setVisible(next >= 0 && next < kMaxPlaylists);
    entry->StopEditing();
    entry->SetToggleState(false);
}

// Places the items from the scroll offset and is the one place that clamps it, so the scrolling
// methods can set a value out of range and call this. Eleven items of 24 in a height of 100 give
// 264 pixels of content and offsets from 0 to 164; content that fits forces 0.
void PlaylistComponent::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    const int content = static_cast<int>(items.size()) * look.itemHeight;
    scrollOffset = std::clamp(scrollOffset, 0, std::max(0, content - getHeight()));
    int y = -scrollOffset;
    for (auto& item : items) {
        item->setBounds(0, y, getWidth(), look.itemHeight);
        y += look.itemHeight;
    }
}

void PlaylistComponent::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.deltaY == 0.0f || look.itemHeight <= 0)
        return;
    const int before = scrollOffset;
    // One event moves the list by one item whatever the size of deltaY; a negative delta goes
    // towards the end of the list.
    scrollOffset += wheel.deltaY < 0.0f ? look.itemHeight : -look.itemHeight;
    ResizeChildren();
    if (scrollOffset != before)
        repaint();
}

// Moves the list no further than needed. With items of 24, a height of 100 and offset 0, position
// 5 spans 120 to 144, so the offset becomes 44 and the item touches the bottom edge. An item
// already in full view changes nothing.
void PlaylistComponent::ScrollToItem(int position)
{
    if (position < 0 || position >= static_cast<int>(items.size()) || look.itemHeight <= 0)
        return;
    const int before = scrollOffset;
    const int top = position * look.itemHeight;
    if (top < scrollOffset)
        scrollOffset = top;
    else if (top + look.itemHeight > scrollOffset + getHeight())
        scrollOffset = top + look.itemHeight - getHeight();
    ResizeChildren();
    if (scrollOffset != before)
        repaint();
}

void PlaylistComponent::SetHighlightedRow(int row)
{
    // highlighted_ must be read before the base class call below, while it still names the row
    // that has to lose its hover look.
    if (EditableButton* previous = GetItem(highlighted_)) {
        previous->forcedHover = false;
        previous->repaint();
    }
    FilterListModel::SetHighlightedRow(row);
    if (EditableButton* item = GetItem(row)) {
        item->forcedHover = true;
        item->repaint();
    }
}

void PlaylistComponent::ToggleHighlightedRow()
{
    // The new-playlist entry and a missing highlight both give a negative index and are ignored.
    const int index = GetPlaylistRecord(highlighted_).second;
    if (index < 0)
        return;
    SelectPlaylist(index == currentPlaylist ? -1 : index);
}

BrowseItemText PlaylistComponent::GetHighlightedText() const
{
    if (highlighted_ < 0 || static_cast<size_t>(highlighted_) >= items_.size())
        return {};
    int index = -1;
    if (controller != nullptr) {
        const auto playlists = controller->GetPlaylists();
        if (static_cast<size_t>(highlighted_) < playlists.size())
            index = playlists[static_cast<size_t>(highlighted_)].second;
    }
    // The test for a valid index matters: without it a row that has no playlist record, with index
    // -1, would count as selected whenever nothing is selected.
    return {items_[static_cast<size_t>(highlighted_)], title_, index >= 0 && index == currentPlaylist};
}

void PlaylistComponent::PaintOverSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintOverSmartComponent(g);
    const int content = static_cast<int>(items.size()) * look.itemHeight;
    if (content <= getHeight() || content <= 0)
        return;
    // The bar's share of the height is the visible share of the content, with a minimum of 8
    // pixels. Height 100 and content 264 give a bar of 37; at the largest offset, 164, its top is
    // 63, so it ends exactly at the bottom.
    const int bar = std::max(8, getHeight() * getHeight() / content);
    const int top = (getHeight() - bar) * scrollOffset / std::max(1, content - getHeight());
    g.setColour(juce::Colour(look.text).withMultipliedAlpha(0.5f));
    g.fillRect(getWidth() - 3, top, 3, bar);
}

void PlaylistComponent::Refill(int selectedIndex)
{
    RefreshFromDatabase();
    SelectPlaylist(selectedIndex);
}

// Takes a playlist index, not a position, and -1 for none. Other playlist items are switched off
// and leave editing, so selecting also ends a rename under way on them. To apply an unchanged
// index again, callers first set currentPlaylist to -2.
void PlaylistComponent::SelectPlaylist(int index)
{
    selection_.clear();
    if (index == currentPlaylist)
        return;
    currentEntry = -1;
    currentPlaylist = index;
    FilterListModel::SelectPlaylist(index);
    if (items.size() <= 1)
        return;
    for (int p = 0; p + 1 < static_cast<int>(items.size()); ++p) {
        EditableButton* item = GetItem(p);
        if (GetPlaylistRecord(p).second == index) {
            item->SetToggleState(true);
            item->ResizeChildren();
            // This stores the label with its number, so items have to be relabelled before a
            // selection is applied.
            selection_.insert(item->text);
        } else {
            item->GetTextBox().SetEditable(false);
            item->editOnClick = false;
            item->StopEditing();
            item->SetToggleState(false);
        }
    }
}

void PlaylistComponent::ClearSelection()
{
    FilterListModel::ClearSelection();
    UpdateNewPlaylistItem();
    SelectPlaylist(-1);
}

void PlaylistComponent::AddItem(const std::string& name)
{
    if (controller == nullptr)
        return;
    const int index = controller->GetNextPlaylistIndex();
    CLog::Log("gui", CLog::eNotice, "Add Playlist ", name, " in index ", index);
    controller->SetPlaylist(name, index);
    // The new item goes before the new-playlist entry; the entry's handler may still
    // be running, so it stays in place.
    std::vector<std::string> names;
    for (const auto& playlist : controller->GetPlaylists())
        names.push_back(playlist.first);
    // Calls the base class directly, because this class's own SetItems would see a changed count
    // and rebuild, deleting the entry whose handler may be running.
    FilterListModel::SetItems(names);
    // With three playlists there are four items. A successful add gives four names, and 4 + 1
    // differs from 4; a refused one leaves three, and 3 + 1 matches.
    if (names.size() + 1 == items.size())
        return; // refused (no free index)
    // Inserting moves the owning pointers, not the widgets, so the entry keeps its address.
    items.insert(items.end() - 1, MakeItem());
    // Positions follow the indexes; relabel every playlist item.
    for (int p = 0; p + 1 < static_cast<int>(items.size()); ++p)
        SetUpPlaylistItem(p);
    EditableButton* added = GetItem(static_cast<int>(items.size()) - 2);
    added->StopEditing();
    added->SetToggleState(false);
    // Toggle states belong to widgets, but the selection is an index. If the new playlist falls
    // into a gap before the selected one, the selected playlist is now shown by the next widget,
    // so the toggles are set again.
    const int current = currentPlaylist;
    currentPlaylist = -2;
    SelectPlaylist(current);
    ResizeChildren();
    UpdateNewPlaylistItem();
}

void PlaylistComponent::AskToDelete(int position)
{
    const auto [name, index] = GetPlaylistRecord(position);
    if (index < 0 || messagePopup == nullptr)
        return;
    // Stores the index, not the position, because the confirmation comes later and the list may
    // have changed by then.
    pendingDeletion = index;
    messagePopup->Reset();
    if (SmartComponent* title = messagePopup->GetTitleButton())
        title->SetText("Delete Playlist");
    const std::string message = "Are you sure you want to delete the playlist " + name + " ?";
    messagePopup->SetMessage(message);
    messagePopup->FitToMessage(message);
    // The popup keeps these callbacks after this method returns. The safe pointer becomes null if
    // the list is destroyed meanwhile, and a click then does nothing.
    juce::Component::SafePointer<PlaylistComponent> self(this);
    messagePopup->SetButton(0, "Ok", [self] {
        if (PlaylistComponent* list = self.getComponent())
            list->DeletePlaylist(list->pendingDeletion);
    });
    messagePopup->SetButton(1, "Cancel", [self] {
        if (PlaylistComponent* list = self.getComponent())
            list->pendingDeletion = -1;
    });
    messagePopup->OpenComponent({});
}

void PlaylistComponent::DeletePlaylist(int index)
{
    if (index == -1 || controller == nullptr)
        return;
    CLog::Log("gui", CLog::eError, "[Norvak::JuceNorvakLib::PlaylistComponent::DeletePlaylist] Delete Playlist ", index);
    const int current = currentPlaylist;
    controller->DeletePlaylist(index);
    std::vector<std::string> names;
    for (const auto& playlist : controller->GetPlaylists())
        names.push_back(playlist.first);
    // Rebuild saves and restores this value, so with -2 its SelectPlaylist call returns at once
    // and the new items stay switched off. The real selection is settled below, when it is known
    // whether the deleted playlist was the selected one.
    currentPlaylist = -2; // rebuilt without a selection first
    SetItems(names);
    if (current == index) {
        currentPlaylist = -1;
        FilterListModel::SelectPlaylist(-1);
    } else {
        currentPlaylist = -2;
        SelectPlaylist(current);
    }
    EmitMouseDownVoid();
    pendingDeletion = -1;
    updatePresetInfo();
}

// Makes the item editable, which SetUpPlaylistItem had switched off, then opens its text box. The
// result arrives in onSmartComponentTextValidated. The new-playlist entry is refused.
void PlaylistComponent::StartRenaming(int position)
{
    EditableButton* item = GetItem(position);
    if (item == nullptr || position + 1 >= static_cast<int>(items.size()))
        return;
    item->GetTextBox().SetEditable(true);
    item->editOnClick = true;
    item->StartEditing();
}

int PlaylistComponent::PositionOfBox(SmartComponent* box) const
{
    for (size_t p = 0; p < items.size(); ++p)
        if (&items[p]->GetTextBox() == box)
            return static_cast<int>(p);
    return -1;
}

void PlaylistComponent::onSmartComponentTextValidated(SmartComponent* component)
{
    const int position = PositionOfBox(component);
    if (position < 0)
        return;
    EditableButton* item = GetItem(position);
    const std::string text = item->GetTextBox().GetText();
    if (position + 1 == static_cast<int>(items.size())) {
        // The new-playlist entry: a typed name creates a playlist; the entry then
        // shows its own text again.
        if (!text.empty() && text != kAddItemText)
            AddItem(text);
        else
            UpdateNewPlaylistItem();
        return;
    }
    const std::string label = GetPlaylistLabel(position);
    // The box is compared with the full label, number included, so text left as it was writes
    // nothing to the controller.
    if (text == label)
        return;
    const int index = GetPlaylistRecord(position).second;
    CLog::Log("gui", CLog::eError, "[Norvak::JuceNorvakLib::PlaylistComponent::onSmartComponentTextValidated] ",
        "Update Playlist ", text, " in index ", index);
    if (controller != nullptr)
        controller->SetPlaylist(text, index);
    // The label is read back from the controller, which puts the number in front of the name
    // again.
    item->SetText(GetPlaylistLabel(position));
    item->GetTextBox().SetEditable(false);
    if (item->GetTextBox().isVisible())
        item->StopEditing();
    item->editOnClick = false;
}

void PlaylistComponent::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    if (component == nullptr || items.empty() || component == items.back().get())
        return;
    // Items and their small buttons report to the same listener, so the buttons are checked first
    // and return before the selection is touched.
    for (int p = 0; p + 1 < static_cast<int>(items.size()); ++p) {
        EditableButton* item = GetItem(p);
        if (component == item->GetDeleteButton()) {
            AskToDelete(p);
            return;
        }
        if (component == item->GetEditButton()) {
            StartRenaming(p);
            return;
        }
    }
    const int previous = currentPlaylist;
    currentPlaylist = -1;
    for (int p = 0; p + 1 < static_cast<int>(items.size()); ++p) {
        EditableButton* item = GetItem(p);
        if (component != item)
            continue;
        const int index = GetPlaylistRecord(p).second;
        // An item that is switched on and was not selected before becomes the selection. With
        // index 3 selected, a click that switches on index 5 selects 5; a click on 3 again takes
        // the other branch and leaves playlist mode.
        if (item->GetToggleState() && index != previous) {
            SelectPlaylist(index);
            if (controller != nullptr)
                controller->SelectPlaylistByIndex(index);
        } else {
            SelectPlaylist(-1);
            if (controller != nullptr && controller->IsPlaylistMode())
                controller->SetPlaylistMode(false);
        }
        updatePresetInfo();
    }
}

// ---------------------------------------------------------------- drag and drop

int PlaylistComponent::GetItemIndexAt(juce::Point<int> point) const
{
    for (size_t p = 0; p < items.size(); ++p) {
        const int y = point.y - items[p]->getY();
        if (y >= 0 && y < items[p]->getHeight())
            return static_cast<int>(p);
    }
    return -1;
}

// Finds the free index that a drop in the upper third of an item would take, or -1. With indexes
// 0, 1 and 4 and items of 24, the first 8 pixels of the item at position 2 give index 2; the item
// at position 1 gives -1, as no index is free between 0 and 1. The first item and the new-playlist
// entry are refused.
int PlaylistComponent::GetPlaylistDropIndex(juce::Point<int> point)
{
    const int p = GetItemIndexAt(point);
    if (p <= 0)
        return -1;
    const int previous = GetPlaylistRecord(p - 1).second;
    const int current = GetPlaylistRecord(p).second;
    if (previous < 0 || current < 0)
        return -1;
    const int y = point.y - GetItem(p)->getY();
    if (y < GetItem(p)->getHeight() / 3 && previous + 1 < current)
        return previous + 1;
    return -1;
}

// Works out which playlists have room for count more presets and starts a pulse on them.
// kMaxPlaylists serves as the limit for entries inside a playlist too: 3 presets with next entry
// 124 make 127 and pass. The new-playlist entry does not accept any.
void PlaylistComponent::StartDraggingPresetList(int count)
{
    acceptance.assign(items.size(), false);
    for (size_t p = 0; p < items.size(); ++p) {
        const int index = p + 1 < items.size() ? GetPlaylistRecord(static_cast<int>(p)).second : -1;
        const int next = index >= 0 && controller != nullptr ? controller->GetNextPlaylistEntryIndex(index) : -1;
        acceptance[p] = next >= 0 && count + next < kMaxPlaylists;
    }
    countdown = kPulseSteps;
    startTimer(10);
}

// Runs one step of the pulse and starts the timer again itself. The countdown from 10 scales the
// alpha from 1.0 down to 0.1, then the normal colours return.
void PlaylistComponent::timerCallback()
{
    stopTimer();
    if (countdown == 0)
        return;
    // The list may have grown or shrunk since the acceptance flags were computed, so both sizes
    // bound the loop.
    for (size_t p = 0; p < items.size() && p < acceptance.size(); ++p)
        if (acceptance[p])
            items[p]->backgroundColour = ScaledAlpha(look.itemActive, static_cast<float>(countdown) * 0.1f);
    repaint();
    --countdown;
    if (countdown > 0)
        startTimer(100);
    else
        ResetItemColours();
}

void PlaylistComponent::ResetItemColours()
{
    for (auto& item : items) {
        item->backgroundColour = item->GetToggleState() ? look.itemActive : look.itemBackground;
        item->repaint();
    }
}

bool PlaylistComponent::isInterestedInDragSource(const SourceDetails& details)
{
    return IsDescription(details, BrowserTexts::kRowPresetDrag) || IsDescription(details, BrowserTexts::kPlaylistDrag);
}

void PlaylistComponent::itemDragMove(const SourceDetails& details)
{
    if (IsDescription(details, BrowserTexts::kRowPresetDrag)) {
        acceptance.assign(items.size(), false);
        const int under = GetItemIndexAt(details.localPosition.toInt());
        const auto* source = dynamic_cast<const IPresetRowDragSource*>(details.sourceComponent.get());
        if (source == nullptr)
            return;
        const int count = static_cast<int>(source->GetDraggedRows().size());
        for (size_t p = 0; p < items.size(); ++p) {
            const int index = p + 1 < items.size() ? GetPlaylistRecord(static_cast<int>(p)).second : -1;
            const int next = index >= 0 && controller != nullptr ? controller->GetNextPlaylistEntryIndex(index) : -1;
            // The same limit as in StartDraggingPresetList, here with the number of rows the drag
            // source reports.
            acceptance[p] = next >= 0 && count + next <= kMaxPlaylists - 1;
            EditableButton* item = items[p].get();
            item->backgroundColour = static_cast<int>(p) == under && acceptance[p] ? look.itemHover
                : item->GetToggleState()                                           ? look.itemActive
                                                                                   : look.itemBackground;
        }
        repaint();
        return;
    }
    if (IsDescription(details, BrowserTexts::kPlaylistDrag)) {
        const juce::Point<int> point = details.localPosition.toInt();
        if (GetPlaylistDropIndex(point) == -1) {
            dropLine.setVisible(false);
        } else {
            const EditableButton* item = GetItem(GetItemIndexAt(point));
            dropLine.backgroundColour = look.itemActive;
            // Five pixels starting two above the item's top, so the line is centred on the border
            // between the two items.
            dropLine.setBounds(0, item->getY() - 2, getWidth(), 5);
            dropLine.setVisible(true);
            // Items made after the line was added lie above it, so it is raised; false keeps it
            // from taking the keyboard focus.
            dropLine.toFront(false);
        }
        repaint();
    }
}

void PlaylistComponent::itemDragExit(const SourceDetails&)
{
    ResetItemColours();
    dropLine.setVisible(false);
    repaint();
}

void PlaylistComponent::itemDropped(const SourceDetails& details)
{
    if (IsDescription(details, BrowserTexts::kRowPresetDrag))
        DropPresets(details);
    else if (IsDescription(details, BrowserTexts::kPlaylistDrag))
        DropPlaylist(details);
    updatePresetInfo();
}

void PlaylistComponent::DropPresets(const SourceDetails& details)
{
    const int position = GetItemIndexAt(details.localPosition.toInt());
    if (position < 0 || controller == nullptr)
        return;
    const int playlist = GetPlaylistRecord(position).second;
    const auto* source = dynamic_cast<const IPresetRowDragSource*>(details.sourceComponent.get());
    if (source == nullptr || playlist < 0)
        return;
    // The acceptance flags are not used here; each row is checked by itself. The result rows are
    // fetched again on every turn and the id is copied, so no reference into them is held while
    // the controller is changed.
    for (int row : source->GetDraggedRows()) {
        const auto& rows = controller->GetResultRows();
        if (row < 0 || row >= static_cast<int>(rows.size()))
            continue;
        const PresetDataId id = rows[static_cast<size_t>(row)].id;
        if (id.name.empty() || id.pack.empty())
            continue;
        // Asked again for each row, after the previous one was added. When the playlist fills up
        // midway, the rows already added stay and the others are logged and skipped.
        const int slot = controller->GetNextPlaylistEntryIndex(playlist);
        if (slot < 0 || slot >= kMaxPlaylists) {
            CLog::Log("preset", CLog::eWarning, "Cannot add preset idx ", slot, " on playlist ", playlist);
            continue;
        }
        CLog::Log("preset", CLog::eNotice, "Add preset ", id.ToString(), " on playlist ", playlist,
            " at the end - idx:", slot);
        controller->SetPlaylistEntry(controller->GetPresetFilePath(id), playlist, slot);
    }
    repaint();
}

void PlaylistComponent::DropPlaylist(const SourceDetails& details)
{
    dropLine.setVisible(false);
    int old = -1;
    std::string name;
    // The dragged playlist is recognised by its widget's address. A source that is not one of
    // these items leaves old at -1, and nothing is moved.
    for (int p = 0; p + 1 < static_cast<int>(items.size()); ++p)
        if (items[static_cast<size_t>(p)].get() == details.sourceComponent.get())
            std::tie(name, old) = GetPlaylistRecord(p);
    const int target = GetPlaylistDropIndex(details.localPosition.toInt());
    if (target != -1 && old >= 0 && controller != nullptr && controller->SetPlaylistIndex(name, old, target)) {
        const int current = currentPlaylist;
        // The dragged item may still be on the call stack of the drag: it is
        // relabelled, not deleted.
        for (int p = 0; p + 1 < static_cast<int>(items.size()); ++p)
            SetUpPlaylistItem(p);
        currentPlaylist = -2;
        // The selection follows a moved playlist: if index 0 is selected and dropped into the gap
        // at 2, index 2 is selected afterwards. Another selected playlist keeps its index.
        SelectPlaylist(current == old ? target : current);
        EmitMouseDownVoid();
    }
    repaint();
}

} // namespace Norvak::JuceNorvakLib
