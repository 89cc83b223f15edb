// "playlistcomponent": the playlists of the current instrument as a list of editable
// items, numbered from 1 by their index ("<index + 1> - <name>"). The last item,
// "+ Click to create a new playlist.", creates a playlist from the typed name; each
// playlist item renames with its edit button and deletes with its delete button
// after a confirmation; clicking one selects it (the result list then shows its
// presets). Playlists are reordered by dragging an item into a gap of the indexes
// ("DRAG_PLAYLIST"), and preset rows dragged out of the result list
// ("ROW_PRESET_DRAG") are appended to the playlist they are dropped on.
//
// Every change goes through the preset browser controller, which rewrites the
// playlist file. The list is the controller's playlists panel. Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "PresetBrowser/BrowserPanels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

class EditableButton;
class IPresetManager;
class MessagePopup;
class PresetBrowserController;

class PlaylistComponent : public DeclarativeUI::SmartComponent,
                          public DeclarativeUI::ISmartComponentListener,
                          public FilterListModel,
                          public juce::DragAndDropTarget,
                          public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr const char* kAddItemText = "+ Click to create a new playlist.";
    static constexpr int kMaxPlaylists = 128;
    static constexpr int kPulseSteps = 10;

    struct Look {
        int itemHeight = 24;
        Argb itemBackground = kColourNone;
        Argb itemActive = 0xFF3A6EA5u;
        Argb itemHover = 0xFF505050u;
        Argb text = 0xFFFFFFFFu;
        float fontHeight = 0.0f; // 0: 60 % of the item height
    };

    PlaylistComponent(const std::string& title, PresetBrowserController* controller, const Look& look);
    ~PlaylistComponent() override;

    static PlaylistComponent* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);

    // ---- the list
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void ResizeChildren() override;
    // Rebuilt from the controller's playlists when their number changed.
    void RefreshFromDatabase();
    void SetItems(const std::vector<std::string>& names) override;
    void Refill(int selectedIndex) override;
    void SelectPlaylist(int index) override;
    void ClearSelection() override;
    void AddItem(const std::string& name);
    void DeletePlaylist(int index);
    void AskToDelete(int position);
    void StartRenaming(int position);
    int GetCurrentPlaylistIndex() const { return currentPlaylist; }
    std::string GetCurrentPlaylistName();
    // Name and index of the playlist at a list position; ("", -1) beyond the end.
    std::pair<std::string, int> GetPlaylistRecord(int position);
    std::string GetPlaylistLabel(int position);
    int GetItemCount() const { return static_cast<int>(items.size()); }
    EditableButton* GetItem(int position) const;
    DeclarativeUI::SmartComponent& GetDropLine() { return dropLine; }
    int GetPendingDeletion() const { return pendingDeletion; }

    // ---- events
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    // More playlists than the height shows: the wheel scrolls the list by items (also
    // over an item, which passes the wheel on); a bar at the right edge shows where.
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void PaintOverSmartComponent(juce::Graphics& g) override;
    int GetScrollOffset() const { return scrollOffset; }
    // Scrolls the list so that the item at `position` is in view.
    void ScrollToItem(int position);

    // ---- hardware browsing: the highlighted playlist shows the mouse-over look (the
    // browser panel brings it into view); a click selects it, or leaves it when it is
    // selected.
    void SetHighlightedRow(int row) override;
    void ToggleHighlightedRow() override;
    BrowseItemText GetHighlightedText() const override;
    void onSmartComponentTextValidated(DeclarativeUI::SmartComponent* component) override;

    // ---- drag and drop
    int GetItemIndexAt(juce::Point<int> point) const;
    int GetPlaylistDropIndex(juce::Point<int> point);
    void StartDraggingPresetList(int count);
    const std::vector<bool>& GetAcceptance() const { return acceptance; }
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void timerCallback() override;

private:
    std::unique_ptr<EditableButton> MakeItem();
    void Rebuild(const std::vector<std::string>& texts);
    void SetUpPlaylistItem(int position);
    void UpdateNewPlaylistItem();
    void ResetItemColours();
    void DropPresets(const SourceDetails& details);
    void DropPlaylist(const SourceDetails& details);
    int PositionOfBox(DeclarativeUI::SmartComponent* box) const;
    void EmitMouseDownVoid();

    PresetBrowserController* controller;
    Look look;
    std::vector<std::unique_ptr<EditableButton>> items;
    int currentPlaylist = -1;
    int currentEntry = -1;
    int pendingDeletion = -1;
    MessagePopup* messagePopup = nullptr;
    DeclarativeUI::SmartComponent dropLine;
    std::vector<bool> acceptance;
    int countdown = kPulseSteps;
    int itemsMade = 0;
    int scrollOffset = 0; // pixels of the list above the top edge
    DeclarativeUI::SignalVoid updatePresetInfo;
};

} // namespace Norvak::JuceNorvakLib
