// The GUI of a LocalPresetManager: a label that shows the current local preset of
// one target and, when pressed, a popup menu with the Factory presets, the User
// presets (each with a delete glyph at its right end) and, on request, "Save" and
// "Save As". "localpresetcombobrowser" works on target 0; the controlled kind
// ("localpresetcombobrowser_controlled") takes its target from a discrete parameter.
//
// Components it needs once the GUI is built: "LocalPresetSavePopup" holding
// "Save LocalPreset Name Editor", "LocalPreset Save Buttons Ok" and
// "LocalPreset Save Buttons Cancel", and the shared "MessagePopup".
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "LocalPresetManager.h"
#include "widgets/frame/PopupMenuRunner.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button;
class MessagePopup;
struct LocalPresetPopupContext;

// One preset line of the popup.
class LocalPresetPopupItem : public DeclarativeUI::SmartComponent {
public:
    LocalPresetPopupItem(const std::string& text, int itemId, bool isDeletable, bool isCurrent,
        LocalPresetPopupContext& owner);

    void mouseDown(const juce::MouseEvent& event) override;
    void PaintSmartComponent(juce::Graphics& g) override;

    // Whether the menu highlights this line.
    bool IsMenuHighlighted() const;

    const int id;
    const bool deletable;
    const bool current;
    juce::Font itemFont;
    Argb highlightTextColour = 0;
    Argb normalTextColour = 0;

private:
    LocalPresetPopupContext& context;
};

// One opening of the popup; lives until the menu has answered.
struct LocalPresetPopupContext {
    juce::PopupMenu menu;
    std::vector<std::unique_ptr<LocalPresetPopupItem>> items;
    // A press on the delete glyph of a User line: that line's id, else 0.
    int deletePressedId = 0;
    juce::Font itemFont;
    Argb hoverColour = 0;
    Argb normalTextColour = 0;
    Argb highlightTextColour = 0;
    int itemHeight = 0;
    int saveId = 0;
    int saveAsId = 0;
};

class LocalPresetComboboxBrowser : public DeclarativeUI::SmartComponent,
                                   public DeclarativeUI::ISmartComponentListener,
                                   public LocalPresetManager::GuiHandler {
public:
    static const std::string SAVE_POPUP, NAME_EDITOR, OK_BUTTON, CANCEL_BUTTON, MESSAGE_POPUP;
    // The item height of the popup for a browser 52 pixels high.
    static constexpr float kItemHeightBase = 52.0f;

    explicit LocalPresetComboboxBrowser(const std::string& title);
    ~LocalPresetComboboxBrowser() override;

    void ReadSettings(const DeclarativeUI::XmlNode* node, DeclarativeUI::UIBuilderContext& context);

    void mouseDown(const juce::MouseEvent& event) override;
    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    using DeclarativeUI::ISmartComponentListener::InitAfterAllGUILoaded;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;
    void OnPresetNameChanged(int target, const std::string& name) override;

    // Builds the popup into a fresh context (the lists are read again first).
    std::shared_ptr<LocalPresetPopupContext> PreparePopup();
    // Opens the popup through the menu runner and acts on its answer.
    void OpenPopup();
    // What a menu answer does (0: dismissed).
    void OnMenuResult(int result, const LocalPresetPopupContext& context);

    void UnselectPreset();
    void RefreshDisplay();
    bool SavePresetWithName(const std::string& name, bool checkExisting);
    bool DeleteSelectedPreset();
    void SetMenuRunner(PopupMenuRunner runner) { menuRunner = std::move(runner); }

    const std::string& GetCurrentName() const { return currentName; }
    int32_t GetCurrentIndex() const { return currentIndex; }
    int32_t GetTarget() const { return target; }
    int32_t GetPendingDeleteIndex() const { return pendingDeleteIndex; }
    bool IsSaveAsPending() const { return saveAsPending; }
    float GetItemHeightRatio() const { return itemHeightRatio; }

    Argb browserTextColour = 0;
    Argb browserHoverColour = 0;
    std::string header;
    bool showPresetName = false;
    bool showSave = false;
    std::string noneText = "None";
    float itemFontSize = -1.0f;

protected:
    LocalPresetManager* Manager() const { return GetLocalPresetManager(); }
    void ShowError();
    void AskToDelete(int32_t index);
    void ShowName(const std::string& name);
    void AddPresetItem(LocalPresetPopupContext& context, const std::string& entry, bool deletable, int id,
        std::string& lastFolder);
    std::string GetEditorText() const;
    void ClearEditor();

    int32_t target = 0;

private:
    std::string currentName;
    int32_t currentIndex = -1;
    float itemHeightRatio = 1.0f;
    DeclarativeUI::SmartComponent* savePopup = nullptr;
    Button* cancelButton = nullptr;
    Button* okButton = nullptr;
    DeclarativeUI::SmartComponent* nameEditor = nullptr;
    MessagePopup* messagePopup = nullptr;
    int32_t pendingDeleteIndex = -1;
    bool saveAsPending = false;
    PopupMenuRunner menuRunner;
};

class LocalPresetComboboxBrowserControlled : public LocalPresetComboboxBrowser, public DeclarativeUI::IViewControlled {
public:
    static LocalPresetComboboxBrowserControlled* Create(const DeclarativeUI::XmlNode* node, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    LocalPresetComboboxBrowserControlled(const std::string& title,
        DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);

    void UpdateViewFromModel(int32_t paramId) override;

    int32_t targetIdOffset = 0;
};

} // namespace Norvak::JuceNorvakLib
