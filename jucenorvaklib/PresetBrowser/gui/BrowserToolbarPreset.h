// "browser_toolbar_preset": the strip that shows the current preset and drives its
// loading and saving. Its buttons show the preset's name (with the modified marker)
// and open a list of the current results, show the type filter and open the types
// menu, step to the previous or next result (the load follows 150 ms after the
// last step, so fast clicks load once) and open the main menu (save, import,
// export, window size, audio settings, about).
//
// A toolbar belongs to a slot: the main one (slot 0) shows and saves the current
// preset, a toolbar of slot n the child on slot n of a multi preset. Only the main
// toolbar loads on slot 0.
//
// Children: "Toolbar_Preset_Type", "Toolbar_Preset_Preset", "Toolbar_Settings_Button",
// "Toolbar_Preset_Previous", "Toolbar_Preset_Next" (Buttons). Found in the whole GUI:
// "Smart_preset_browser" (the browser panel), "PresetSavePopup", "MessagePopup".
// Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Preset/IPresetManager.h"
#include "Preset/Widgets/PresetLoaderComponent.h"
#include "Preset/Widgets/PresetPopupMenu.h"
#include "widgets/frame/PopupMenuRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

namespace DeclarativeUI {
class UIBuilder;
}
class Button;
class IBrowserPanel;
class MessagePopup;
class PresetBrowserController;
class PresetSavePopup;

class BrowserToolbarPreset : public DeclarativeUI::SmartComponent,
                             public DeclarativeUI::ISmartComponentListener,
                             public IPresetManager::IListener,
                             public SavePopupListener,
                             public juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kReloadDelayMs = 150;
    static constexpr const char* kAllTypes = "ALL TYPES";
    static constexpr const char* kSaveFailed = "The preset could not be saved.";

    // Opens a file dialog: save (true) or open, title, start file, pattern; reports the
    // chosen file, or an empty text when cancelled. Tests answer at once.
    using FileDialogRunner = std::function<void(bool save, const std::string& title, const juce::File& start,
        const std::string& pattern, std::function<void(const std::string&)> done)>;

    BrowserToolbarPreset(const std::string& title, IPresetManager* presetManager, const std::string& extension,
        int slot, DeclarativeUI::UIBuilder* builder);
    ~BrowserToolbarPreset() override;

    static BrowserToolbarPreset* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        IPresetManager* presetManager, DeclarativeUI::UIBuilderContext& context, DeclarativeUI::UIBuilder* builder);

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
    void OnPresetsChanged() override;
    void OnCurrentPresetChanged() override;
    void OnPartChanged(const PresetDataId& id, int32_t slot, int32_t part) override;
    void PopupSaveOk(const PresetDataId& id) override;
    void PopupClosed() override;
    void timerCallback() override;

    // Slot "NewPresetToLoad": the main toolbar alone loads on slot 0; a relative path
    // is looked up under the presets folder.
    void RequestLoad(const std::string& path, int slot);
    void LoadPresetOnSlot(int slot, const std::string& path);
    void LoadNextPreset(double value);
    void LoadPreviousPreset(double value);
    void ArmReload();
    void SavePreset(bool saveAs, int slot);
    PresetDataId GetSlotPresetId() const;
    void EmitPresetNames();
    void UpdateTypeLabel();
    void ShowPresetListMenu();
    void ShowTypesMenu();
    void ShowMainMenu();
    void Import(const std::string& patterns);

    int GetSlot() const { return slot; }
    const std::string& GetPendingPath() const { return pendingPath; }
    std::string GetBundlePattern() const { return extension.empty() ? "*" : "*." + extension; }
    bool IsAudioSettingsEnabled() const { return audioSettingsEnabled; }
    Button* GetPresetButton() const { return presetButton; }
    Button* GetTypeButton() const { return typeButton; }
    Button* GetNextButton() const { return nextButton; }
    Button* GetPreviousButton() const { return previousButton; }
    Button* GetSettingsButton() const { return settingsButton; }
    void SetMenuRunner(PopupMenuRunner runner)
    {
        menuRunner = runner;
        typesMenu.SetMenuRunner(std::move(runner));
    }
    void SetFileDialogRunner(FileDialogRunner runner) { fileDialogRunner = std::move(runner); }
    // The menu as it was last shown (tests read its items).
    const juce::PopupMenu& GetLastMenu() const { return lastMenu; }
    // The date text of file names, "%Y%m%d_%Hh%M" of the local time.
    static std::string DateText(const juce::Time& time);

private:
    class LoadPoller;
    PresetBrowserController* Controller() const;
    bool IsMandatoryButtonsDefined() const;
    void ShowError(const std::string& message);
    void ShowMenu(juce::PopupMenu& menu, juce::Component* target, std::function<void(int)> done);
    void ActOnMainMenu(int result, const std::vector<std::string>& packs, const std::string& date);
    void ExportCurrentPreset(const std::string& date);
    void ExportPlaylists(const std::string& date);
    void ExportBank(const std::string& pack, const std::string& date);
    void RunExport(const std::string& fileName, const std::string& title, const std::string& pattern,
        std::function<void(const std::string&)> write);
    void StartPolling();
    bool IsMultiOnMainSlot() const;
    std::string NameWithMarker() const;
    int ItemHeight() const;

    IPresetManager* presetManager;
    int slot;
    std::string extension;
    int basePopupItemHeight = 0;
    float itemHeightRatio = 0.0f;
    Button* typeButton = nullptr;
    Button* presetButton = nullptr;
    Button* settingsButton = nullptr;
    Button* previousButton = nullptr;
    Button* nextButton = nullptr;
    IBrowserPanel* browser = nullptr;
    PresetSavePopup* savePopup = nullptr;
    MessagePopup* messagePopup = nullptr;
    DeclarativeUI::UIBuilder* builder;
    std::string settingsCaption;
    int savingSlot = 0;
    std::string pendingPath;
    bool audioSettingsEnabled = false;
    std::unique_ptr<LoadPoller> poller;
    PopupMenuRunner menuRunner = AsyncPopupMenuRunner();
    FileDialogRunner fileDialogRunner;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::PopupMenu lastMenu;
    PresetPopupMenu typesMenu;

    DeclarativeUI::SignalVoid loadPreset, loadPresetMulti, startLoadingSingleOnAnotherInstrument;
    DeclarativeUI::SignalString changeCurrentPresetName, changeCurrentPresetMultiName, changeCurrentInstrumentName;
    DeclarativeUI::SignalStringInt slotPresetNameChanged, slotInstrumentNameChanged;
    DeclarativeUI::SignalVoid startLoadPreset, startLoadPresetMulti, stopLoadPreset, stopLoadPresetMulti;
    DeclarativeUI::SignalVoid openAudioSettings, openAbout, importSuccessful;
};

} // namespace Norvak::JuceNorvakLib
