// The MIDI configuration toolbar ("toolbar_midiconfig"): its menu button opens
// "MIDI Controller Configs" to save the current configuration under a name (asked
// in the GUI's "MidiSavePopup"), delete it (confirmed in the shared "MessagePopup"),
// import configurations from a file, export the current one, and choose the current
// configuration among the user's. After a change every widget is told through
// "ParamIdMidiAssignmentChanged" that all assignments may have changed.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderContext.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

namespace Norvak::WrapperLib {
class IMidiAssignmentManager;
}

namespace Norvak::JuceNorvakLib {

class Button;
class MessagePopup;
class TextBox;

class NorvakToolbarMidiConfig : public DeclarativeUI::SmartComponent,
                                public DeclarativeUI::IViewControlled,
                                public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT;
    static constexpr const char* kMenuButton = "Toolbar_MidiConfig_MidiMenu";
    static constexpr const char* kSavePopup = "MidiSavePopup";
    static constexpr const char* kNameEditor = "Save MidiConfig Name Editor";
    static constexpr const char* kOkButton = "MidiConfig Save Buttons Ok";
    static constexpr const char* kCancelButton = "MidiConfig Save Buttons Cancel";
    enum MenuItem { kSave = 1,
        kDelete = 2,
        kImport = 3,
        kExport = 4,
        kFirstConfig = 5 };
    // Shows the menu and reports the chosen item (0: dismissed) later. Tests put
    // their own in place of the pop-up menu.
    using MenuRunner = std::function<void(juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)>)>;

    NorvakToolbarMidiConfig(const std::string& title, WrapperLib::IMidiAssignmentManager* manager,
        DeclarativeUI::IParameterControllerGenerator* generator, std::string extension);
    ~NorvakToolbarMidiConfig() override;

    static NorvakToolbarMidiConfig* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        WrapperLib::IMidiAssignmentManager* manager, DeclarativeUI::UIBuilderContext& context);

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void UpdateViewFromModel(int32_t) override {}
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    // The menu as it stands now.
    juce::PopupMenu BuildMenu() const;
    void OpenMenu();
    void HandleMenuResult(int item);
    void SetMenuRunner(MenuRunner runner) { menuRunner = std::move(runner); }
    // The choosers' file pattern: "*." + extension, or "*".
    std::string FilePattern() const { return extension.empty() ? "*" : "*." + extension; }

    void NotifyAllAssignmentsChanged();
    void SaveWithConfirmation();
    bool SaveCurrentConfigAs();
    bool DeleteCurrentConfig();
    bool Import(const std::string& path);
    bool Export(const std::string& path);

private:
    void Forget(DeclarativeUI::SmartComponent*& member, DeclarativeUI::SmartComponent* gone);

    std::string extension;
    WrapperLib::IMidiAssignmentManager* manager;
    DeclarativeUI::SmartComponent* menuButton = nullptr;
    DeclarativeUI::SmartComponent* savePopup = nullptr;
    DeclarativeUI::SmartComponent* cancelButton = nullptr;
    DeclarativeUI::SmartComponent* okButton = nullptr;
    TextBox* nameEditor = nullptr;
    MessagePopup* messagePopup = nullptr;
    MenuRunner menuRunner;
    std::unique_ptr<juce::FileChooser> chooser;
};

} // namespace Norvak::JuceNorvakLib
