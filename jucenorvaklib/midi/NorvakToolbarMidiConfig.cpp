/*
 * Runs the menu of MIDI configurations and the pop-ups behind it. The widget finds its menu button
 * among its own children and, once the whole GUI is loaded, the save and message pop-ups under the
 * root; clicks on the buttons it found come back through the listener. Menu, confirmation and file
 * chooser all answer later, so the callbacks that act on the widget hold a SafePointer and do
 * nothing once it is gone. Choosing, saving, deleting or importing changes the manager first and
 * then broadcasts one message for all assignments, while exporting broadcasts nothing.
 */
#include "midi/NorvakToolbarMidiConfig.h"

#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/JuceText.h"
#include "plugin/MidiAssignments.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/TextBox.h"

#include <cstring>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string NorvakToolbarMidiConfig::ELEMENT = "toolbar_midiconfig";

namespace {

// Depth-first search in child order, in which the first match wins and `under` itself is not
// tested. Title and type must both fit: a child with the right title but another type is passed
// over, though its own children are still searched. A null `under` gives null.
template <class T>
T* FindTitled(juce::Component* under, const std::string& title)
{
    if (!under)
        return nullptr;
    for (juce::Component* child : under->getChildren()) {
        if (auto* smart = dynamic_cast<SmartComponent*>(child); smart && smart->GetTitle() == title)
            if (auto* found = dynamic_cast<T*>(child))
                return found;
        if (T* found = FindTitled<T>(child, title))
            return found;
    }
    return nullptr;
}

} // namespace

// Without a manager there is no parameter to watch, so the controlled id becomes -1.
NorvakToolbarMidiConfig::NorvakToolbarMidiConfig(const std::string& title, WrapperLib::IMidiAssignmentManager* m,
    DeclarativeUI::IParameterControllerGenerator* generator, std::string ext)
    : SmartComponent(title),
      IViewControlled(generator, m ? static_cast<int32_t>(m->GetMidiAssignmentChangedParamId()) : -1, this),
      ISmartComponentListener(title + "_Listener"), extension(std::move(ext)), manager(m)
{
    // showMenuAsync returns before anything is chosen, so `done` runs after OpenMenu has finished.
    menuRunner = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done) {
        menu.showMenuAsync(options, std::move(done));
    };
}

NorvakToolbarMidiConfig::~NorvakToolbarMidiConfig()
{
    // Buttons deleted earlier were already set to null by onSmartComponentDeleted, so this touches
    // only those that still exist.
    for (SmartComponent* c : {menuButton, okButton, cancelButton})
        if (c)
            c->RemoveSmartComponentListener(this);
}

NorvakToolbarMidiConfig* NorvakToolbarMidiConfig::Create(const DeclarativeUI::XmlNode* element,
    const std::string& title, WrapperLib::IMidiAssignmentManager* manager, DeclarativeUI::UIBuilderContext& context)
{
    const std::string ext = DeclarativeUI::GetStringAttribute("extension", element, nullptr, {}, context);
    return new NorvakToolbarMidiConfig(title, manager, context.generator, ext);
}

void NorvakToolbarMidiConfig::UpdateAfterChildrenLoading()
{
    menuButton = FindTitled<Button>(this, kMenuButton);
    // A missing button is logged and not fatal; OpenMenu then places the menu at the toolbar
    // itself.
    if (menuButton)
        menuButton->AddSmartComponentListener(this);
    else
        CLog::Log("gui", CLog::eError, "NorvakToolbarMidiConfig: no child ", kMenuButton);
}

// The pop-ups are searched from the root because they need not be children of this widget, which
// is why this waits until everything is loaded. Either pop-up missing throws. The name editor and
// the two buttons may be missing and stay null, which their users check.
void NorvakToolbarMidiConfig::InitAfterAllGUILoaded(SmartComponent* root)
{
    savePopup = FindTitled<SmartComponent>(root, kSavePopup);
    if (!savePopup)
        throw std::runtime_error("Mandatory component midiconfig save popup not found");
    nameEditor = FindTitled<TextBox>(savePopup, kNameEditor);
    okButton = FindTitled<Button>(savePopup, kOkButton);
    cancelButton = FindTitled<Button>(savePopup, kCancelButton);
    for (SmartComponent* c : {okButton, cancelButton})
        if (c)
            c->AddSmartComponentListener(this);
    messagePopup = FindTitled<MessagePopup>(root, "MessagePopup");
    if (!messagePopup)
        throw std::runtime_error("Mandatory component MessagePopup not found");
}

void NorvakToolbarMidiConfig::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    // The null test matters because a button that was not found is null too, and a null component
    // would otherwise match it.
    if (component && component == menuButton) {
        OpenMenu();
    } else if (component && component == cancelButton) {
        if (savePopup)
            savePopup->CloseComponent({});
    } else if (component && component == okButton) {
        if (savePopup)
            savePopup->CloseComponent({});
        // The save pop-up is closed first because this call may open the message pop-up. The typed
        // name is read from the editor only now.
        SaveWithConfirmation();
    } else {
        CLog::Log("gui", CLog::eError, "assert fail  => false\nat file : ", NORVAK_SOURCE_FILE, " +", __LINE__,
            "\nNo widgets contains the event");
    }
}

// Takes the member by reference so that it can clear it. Only addresses are compared, so the
// widget being deleted is not accessed.
void NorvakToolbarMidiConfig::Forget(SmartComponent*& member, SmartComponent* gone)
{
    if (member == gone)
        member = nullptr;
}

void NorvakToolbarMidiConfig::onSmartComponentDeleted(SmartComponent* component)
{
    Forget(menuButton, component);
    Forget(okButton, component);
    Forget(cancelButton, component);
}

juce::PopupMenu NorvakToolbarMidiConfig::BuildMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("MIDI Controller Configs");
    const std::vector<std::string> names = manager ? manager->GetMidiConfigNames() : std::vector<std::string>();
    const std::string current = manager ? manager->GetCurrentMidiConfigName() : std::string();
    menu.addItem(kSave, "Save Current Config... ");
    // Disabled when there are no configurations or when the current one is named "Default" or
    // "Empty".
    menu.addItem(kDelete, "Delete Current Config", !names.empty() && current != "Default" && current != "Empty");
    menu.addSeparator();
    menu.addItem(kImport, "Import Config");
    menu.addItem(kExport, "Export Current Config", !names.empty());
    menu.addSeparator();
    // Item ids continue after the fixed entries: names[0] gets 5 and names[2] gets 7.
    // HandleMenuResult subtracts kFirstConfig to get the index back. The current configuration is
    // ticked.
    for (size_t i = 0; i < names.size(); ++i)
        menu.addItem(kFirstConfig + static_cast<int>(i), ToJuceString(names[i]), true, names[i] == current);
    return menu;
}

void NorvakToolbarMidiConfig::OpenMenu()
{
    if (!manager)
        return;
    // Writes the current assignments to the log each time the menu opens. If the lookup for
    // controller 0 on channel 0 gives null, the whole listing is skipped; otherwise entries that
    // are unassigned or have parameter id -1 are left out.
    if (const WrapperLib::MidiAssignment* first = manager->GetUserAssignment(0, 0); first) {
        for (int32_t cc = 0; cc < 128; ++cc)
            for (int32_t ch = 0; ch < WrapperLib::kMidiChannelCount; ++ch)
                if (const WrapperLib::MidiAssignment* a = manager->GetUserAssignment(cc, ch); a && a->assigned && a->paramId != -1)
                    CLog::Log("midi", CLog::eNotice, "[Current midi config] CC", cc, "-Ch", ch, ":",
                        manager->GetParamName(static_cast<uint32_t>(a->paramId)));
    }
    juce::PopupMenu menu = BuildMenu();
    // Item height follows the toolbar with the fraction dropped: a height of 30 gives 19.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(menuButton ? static_cast<juce::Component*>(menuButton) : this)
                             .withStandardItemHeight(static_cast<int>(getHeight() * 0.65));
    juce::Component::SafePointer<NorvakToolbarMidiConfig> self(this);
    menuRunner(menu, options, [self](int item) {
        if (self)
            self->HandleMenuResult(item);
    });
}

void NorvakToolbarMidiConfig::HandleMenuResult(int item)
{
    // 0 means the menu was dismissed, so nothing happens.
    if (!manager || item <= 0)
        return;
    if (item == kSave) {
        if (savePopup && nameEditor) {
            savePopup->OpenComponent({});
            // The field starts with the current name, so pressing Ok unchanged leads to the
            // overwrite question if that name is a user configuration.
            nameEditor->SetText(manager->GetCurrentMidiConfigName());
        }
    } else if (item == kDelete) {
        if (!messagePopup)
            return;
        // SaveWithConfirmation uses the same pop-up, so it is reset and its title, message and
        // both buttons are set again for each question.
        messagePopup->Reset();
        if (auto* t = messagePopup->GetTitleButton())
            t->SetText("Delete Current Config");
        messagePopup->SetMessage("Are you sure you want to delete this config?");
        juce::Component::SafePointer<NorvakToolbarMidiConfig> self(this);
        messagePopup->SetButton(0, "Ok", [self] {
            if (self)
                self->DeleteCurrentConfig();
        });
        messagePopup->SetButton(1, "Cancel", [] {});
        messagePopup->OpenComponent({});
    } else if (item == kImport || item == kExport) {
        const bool import = item == kImport;
        // Kept as a member because launchAsync returns at once and the chooser must live until its
        // callback has run. A new choice replaces the previous chooser.
        chooser = std::make_unique<juce::FileChooser>(
            import ? "Import MIDI Configuration File " : "Export MIDI Configuration",
            import ? juce::File() : juce::File::getSpecialLocation(juce::File::userHomeDirectory), FilePattern());
        const int flags = import ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                 : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::warnAboutOverwriting;
        juce::Component::SafePointer<NorvakToolbarMidiConfig> self(this);
        chooser->launchAsync(flags, [self, import](const juce::FileChooser& fc) {
            const juce::File file = fc.getResult();
            // A cancelled chooser returns an empty File, which ends here without any change.
            if (!self || file == juce::File())
                return;
            if (import)
                self->Import(file.getFullPathName().toStdString());
            else
                self->Export(file.getFullPathName().toStdString());
        });
    } else {
        // The names are fetched again because time has passed since the menu was built. Item 6
        // gives index 1, and an index beyond the present list is ignored.
        const std::vector<std::string> names = manager->GetMidiConfigNames();
        const size_t i = static_cast<size_t>(item - kFirstConfig);
        if (i >= names.size())
            return;
        manager->SetCurrentUserMidiConfig(names[i]);
        NotifyAllAssignmentsChanged();
    }
}

void NorvakToolbarMidiConfig::NotifyAllAssignmentsChanged()
{
    if (!manager)
        return;
    WrapperLib::MidiAssignmentChange all;
    // With -1 for parameter, controller and channel the message names no single assignment and so
    // stands for all of them; it carries the full range from 0 to 1.
    all.paramId = all.controller = all.channel = -1;
    all.minimum = 0.0f;
    all.maximum = 1.0f;
    SetDataToAll({&all, static_cast<uint32_t>(sizeof all)}, false);
}

void NorvakToolbarMidiConfig::SaveWithConfirmation()
{
    if (!manager || !nameEditor)
        return;
    const std::string name = nameEditor->GetText();
    // A name not yet used by a user configuration is saved at once. A used one is saved only after
    // "Overwrite" is pressed.
    if (!manager->HasUserMidiConfig(name) || !messagePopup) {
        SaveCurrentConfigAs();
        return;
    }
    messagePopup->Reset();
    if (auto* t = messagePopup->GetTitleButton())
        t->SetText("Save Current Config... ");
    messagePopup->SetMessage("This config name is already in use. Overwrite ?");
    juce::Component::SafePointer<NorvakToolbarMidiConfig> self(this);
    messagePopup->SetButton(0, "Overwrite", [self] {
        if (self)
            self->SaveCurrentConfigAs();
    });
    messagePopup->SetButton(1, "Cancel", [] {});
    messagePopup->OpenComponent({});
}

// Reads the name from the editor at the moment of the call, so after an overwrite question the
// field is read a second time. The manager saves before the broadcast, so listeners find the new
// state.
bool NorvakToolbarMidiConfig::SaveCurrentConfigAs()
{
    if (!manager || !nameEditor)
        return true;
    manager->SaveCurrentMidiConfigAs(nameEditor->GetText());
    NotifyAllAssignmentsChanged();
    return true;
}

// Deletes whichever configuration is current when the confirmation arrives, since the name is
// asked from the manager here and not kept from the menu.
bool NorvakToolbarMidiConfig::DeleteCurrentConfig()
{
    if (!manager)
        return true;
    manager->DeleteUserMidiConfig(manager->GetCurrentMidiConfigName());
    NotifyAllAssignmentsChanged();
    return true;
}

// False without a manager or when the manager rejects the file; in both cases nothing is
// broadcast.
bool NorvakToolbarMidiConfig::Import(const std::string& path)
{
    if (!manager || !manager->ImportMidiConfigs(path))
        return false;
    NotifyAllAssignmentsChanged(); // the file's default configuration is now the current one
    return true;
}

// Leaves the assignments as they are, so no widget has to be told. False covers both a missing
// manager and a failed export.
bool NorvakToolbarMidiConfig::Export(const std::string& path)
{
    return manager && manager->ExportCurrentMidiConfig(path);
}

} // namespace Norvak::JuceNorvakLib
