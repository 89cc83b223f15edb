// The information panel of the preset browser: shows what the database knows of the
// presets selected in the result list (name, instrument, designer, comment, type,
// pack, favourite, characteristics, playlists), edits them for one or several
// presets at once, deletes them after a confirmation and toggles their favourite.
// It works on the database only, through the browser controller.
//
// XML "preset-viewer"; its controls are children found by name: the characteristics
// list "preset_viewer_characteristics", the text boxes "Preset Comments Editor",
// "Preset Name Editor", "Preset Sound Designer Editor", "Preset Instrument Editor",
// the editable combo boxes "Preset Type Selector" and "Preset Pack Selector", the
// buttons "Preset Favorite Selector", "edit save preset view button", "delete cancel
// preset button", and optionally the list "Playlists Viewer". Slots:
// "component-event" (text, int), "UpdatePresetInfo", "switch-edit-mode" (int),
// "delete-preset" (int); the GUI file connects the Edit and Delete buttons to the
// last two (a click acts only through them). Signals: "SaveAs", and
// "ComponentChanged" with a renamed preset's new name. Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "Preset/IPresetManager.h"
#include "PresetBrowser/PresetInfoEditModel.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button;
class MessagePopup;
class PresetBrowser;
class SmartFilledComponent;
class TextBox;

class PresetInfoViewer : public DeclarativeUI::SmartComponent,
                         public DeclarativeUI::ISmartComponentListener,
                         public IPresetManager::IListener {
public:
    static constexpr const char* kMultipleSelection = "Multiple Selection";

    PresetInfoViewer(const std::string& title, IPresetManager* presetManager);
    ~PresetInfoViewer() override;

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void InitAsynchronouslyAtTheEnd() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void OnPresetsChanged() override {}
    void OnCurrentPresetChanged() override;

    void Refresh();
    void SwitchEditMode(int value);
    void DeletePreset(int value);
    bool IsEditMode() const { return mEditMode; }
    bool IsShowingUnsavedMulti() const { return mUnsavedMulti; }
    const PresetInfoFields* GetFields() const { return mModel ? &mModel->Fields() : nullptr; }

private:
    template <class T>
    T* Require(const std::string& name, const std::string& message);
    bool IsEditable() const;
    bool IsPanelBound() const;
    bool IsUnsavedMultiCurrent() const;
    void ShowFields(const PresetInfoFields& fields);
    void ShowCharacteristics(bool resetItems);
    void ShowAllCharacteristics();
    void ApplyEditMode();
    void UpdateButtons();
    void Commit();
    void DeleteShownPresets();
    // Gives the preset manager's current preset the identity its file (the preset of
    // `key`) now has; false when the file cannot be read.
    bool FollowLoadedPreset(const std::string& key);
    // Sets the button off after a slot acted on its click (`value` not 0).
    static void LetGo(Button* button, int value);
    void ShowUnsavedMulti();
    int SelectedRowCount() const;

    IPresetManager* mPresetManager;
    PresetBrowserController* mController;
    std::unique_ptr<PresetInfoEditModel> mModel;
    PresetBrowser* mPanel = nullptr;
    MessagePopup* mPopup = nullptr;
    SmartFilledComponent* mCharacteristics = nullptr;
    TextBox* mComment = nullptr;
    TextBox* mName = nullptr;
    TextBox* mDesigner = nullptr;
    TextBox* mInstrument = nullptr;
    SmartComponent* mTypeSelector = nullptr;
    SmartComponent* mPackSelector = nullptr;
    Button* mFavorite = nullptr;
    Button* mEditButton = nullptr;
    Button* mDeleteButton = nullptr;
    SmartFilledComponent* mPlaylistsViewer = nullptr;
    std::vector<DeclarativeUI::SmartComponent*> mListened;
    bool mEditMode = false;
    bool mUnsavedMulti = false;

    DeclarativeUI::SignalVoid mSaveAs;
};

} // namespace Norvak::JuceNorvakLib
