// "preset-save-popup": the dialog that saves the current preset under a new identity
// (name, author, bank, type, comment, characteristics). Its checks refuse blank and
// reserved entries with a message, it asks before overwriting a preset the database
// already holds, and it hands the finished identity to its listener (the preset
// toolbar or the multi-part loader), which writes the preset.
//
// The characteristics editor is any list widget that is also a FilterListModel:
// its items are the category's characteristics and its selection is the preset's.
// Message thread only.
#pragma once

#include "DeclarativeUI/UIBuilderUtils.h"
#include "Preset/PresetData.h"
#include "Preset/Widgets/PresetMultiLoaderComponent.h"
#include "widgets/frame/TopLevelComponent.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class BrowserCombobox;
class Button;
class FilterListModel;
class IPresetManager;
class MessagePopup;
class PresetBrowserController;
class TextBox;

class PresetSavePopup : public ATopLevelComponent, public IPresetSavePopup {
public:
    static const std::string ELEMENT;
    static constexpr const char* kReservedMultiName = "New Multi";
    static constexpr const char* kAddItemText = " + ";
    // The name set plus twelve punctuation characters.
    static const std::string kCommentCharacters;

    PresetSavePopup(const std::string& title, IPresetManager* presetManager, bool darkening);
    ~PresetSavePopup() override;

    static PresetSavePopup* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context);

    // Fills the fields for a save of `id`: part 0 saves the whole preset, part n >= 1
    // part n of a multi-part preset. The caller then opens the popup.
    void Open(const PresetDataId& id, SavePopupListener* listener, unsigned part);
    void Prepare(const PresetDataId& id, SavePopupListener* listener, int partNumber) override
    {
        Open(id, listener, static_cast<unsigned>(partNumber < 0 ? 0 : partNumber));
    }
    void CloseComponent(const std::string& text) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;

    // The identity the fields describe, stamped with the current time.
    PresetDataId BuildPresetDataId();
    void ShowMessage(const std::string& subject, const std::string& title, const std::string& tail);
    // The Ok button's checks and, when they pass, the save (or the overwrite question).
    void Confirm();

    TextBox* GetNameEditor() const { return nameEditor; }
    TextBox* GetAuthorEditor() const { return authorEditor; }
    TextBox* GetCommentEditor() const { return commentEditor; }
    BrowserCombobox* GetPackSelector() const { return packSelector; }
    BrowserCombobox* GetTypeSelector() const { return typeSelector; }
    FilterListModel* GetCharacteristicsEditor() const { return characteristics; }
    Button* GetTitleButton() const { return titleButton; }
    Button* GetOkButton() const { return okButton; }
    Button* GetCancelButton() const { return cancelButton; }

private:
    PresetBrowserController* Controller() const;

    IPresetManager* presetManager;
    SavePopupListener* listener = nullptr;
    TextBox* nameEditor = nullptr;
    TextBox* authorEditor = nullptr;
    BrowserCombobox* packSelector = nullptr;
    BrowserCombobox* typeSelector = nullptr;
    TextBox* commentEditor = nullptr;
    FilterListModel* characteristics = nullptr;
    MessagePopup* messagePopup = nullptr;
    Button* cancelButton = nullptr;
    Button* okButton = nullptr;
    Button* titleButton = nullptr;
    PresetDataId presetId;
};

} // namespace Norvak::JuceNorvakLib
