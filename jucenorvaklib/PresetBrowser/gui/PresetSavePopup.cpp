/*
 * Asks the user how to save a preset and hands the resulting data to a listener; the save itself
 * is left to that listener. UpdateAfterChildrenLoading binds the controls and
 * InitAfterAllGUILoaded finds the message popup, and both throw when something mandatory is
 * absent. Open then copies the preset's data and fills the form from it. A click on OK goes to
 * Confirm, which checks the texts, asks before an existing preset is overwritten, and passes on
 * what BuildPresetDataId merges from the copy and the form. Cancel closes the popup without a save
 * call.
 */
#include "PresetBrowser/gui/PresetSavePopup.h"

#include "Exception.h"
#include "Log.h"
#include "Preset/IPresetManager.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/BrowserPanels.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/gui/BrowserCombobox.h"
#include "PresetBrowser/gui/BrowserTextTrim.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/TextBox.h"

#include <chrono>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string PresetSavePopup::ELEMENT = "preset-save-popup";
const std::string PresetSavePopup::kCommentCharacters = std::string(TextBox::kLimitedCharacters) + ",;:!?=<>#/\\\"";

namespace {

// Also the limit for the author and the pack.
constexpr int kNameLimit = 21;
constexpr int kTypeLimit = 16;
constexpr int kCommentLimit = 250;
constexpr int kCharacteristicLimit = 16;
constexpr int kCatalogueRows = 29;

// True for an empty text too, since nothing is found in it. Only the space character counts as
// blank.
bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(' ') == std::string::npos;
}

// Reserved in any position of a preset's file path.
bool IsDotName(const std::string& text)
{
    return text == "." || text == "..";
}

// Changes A to Z only and leaves other bytes as they are, so the result does not depend on the
// locale.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Null both when no child has this name and when the child is of another type, so callers need a
// single test.
template <class T>
T* FindChild(SmartComponent& owner, const char* name)
{
    return dynamic_cast<T*>(owner.GetChild(name, true));
}

} // namespace

PresetSavePopup* PresetSavePopup::Create(const XmlNode* element, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context)
{
    const bool darkening = GetBoolAttribute(ATTR_DARKENING_PARENT, element, nullptr, true, context);
    return new PresetSavePopup(title, presetManager, darkening);
}

PresetSavePopup::PresetSavePopup(const std::string& title, IPresetManager* manager, bool darkening)
    : ATopLevelComponent(title, true, false, darkening, false), presetManager(manager)
{
}

// A button deleted before the popup has already been set to null by onSmartComponentDeleted, so
// only living buttons are touched here.
PresetSavePopup::~PresetSavePopup()
{
    for (Button* button : {cancelButton, okButton})
        if (button != nullptr)
            button->RemoveSmartComponentListener(this);
}

// Looked up anew at each call and may be null: without a manager, or when its controller is of
// another type. Callers then work with empty lists.
PresetBrowserController* PresetSavePopup::Controller() const
{
    return presetManager != nullptr
        ? dynamic_cast<PresetBrowserController*>(presetManager->FindPresetBrowserController())
        : nullptr;
}

void PresetSavePopup::UpdateAfterChildrenLoading()
{
    ATopLevelComponent::UpdateAfterChildrenLoading();
    nameEditor = FindChild<TextBox>(*this, "Save Preset Name Editor");
    authorEditor = FindChild<TextBox>(*this, "Save Author Name Editor");
    packSelector = FindChild<BrowserCombobox>(*this, "Save Pack Selector");
    typeSelector = FindChild<BrowserCombobox>(*this, "Save Type Selector");
    commentEditor = FindChild<TextBox>(*this, "Save Comment Name Editor");
    characteristics = dynamic_cast<FilterListModel*>(GetChild("Save Viewer Characteristics", true));
    cancelButton = FindChild<Button>(*this, "Save Buttons Cancel");
    okButton = FindChild<Button>(*this, "Save Buttons Ok");
    titleButton = FindChild<Button>(*this, "Toolbar_Save_Title");
    // One absent or wrongly typed control out of the nine stops the loading here, before any
    // restriction is set or any listener added.
    if (!nameEditor || !authorEditor || !packSelector || !typeSelector || !commentEditor || !characteristics ||
        !cancelButton || !okButton || !titleButton) {
        cancelButton = okButton = nullptr; // not listened to yet
        NORVAK_THROW("Missing mandatory button in PresetSavePopup");
    }
    nameEditor->SetInputRestrictions(kNameLimit, TextBox::kLimitedCharacters);
    authorEditor->SetInputRestrictions(kNameLimit, TextBox::kLimitedCharacters);
    commentEditor->SetInputRestrictions(kCommentLimit, kCommentCharacters);
    if (TextBox* box = packSelector->GetTextBox())
        box->SetInputRestrictions(kNameLimit, TextBox::kLimitedCharacters);
    if (TextBox* box = typeSelector->GetTextBox())
        box->SetInputRestrictions(kTypeLimit, TextBox::kLimitedCharacters);
    characteristics->SetNameLengthLimit(kCharacteristicLimit);
    cancelButton->AddSmartComponentListener(this);
    okButton->AddSmartComponentListener(this);
}

void PresetSavePopup::InitAfterAllGUILoaded(SmartComponent* root)
{
    SmartComponent::InitAfterAllGUILoaded(root);
    // Searched from the root because the message popup is not one of this popup's own children. A
    // null root ends in the same exception as a missing popup.
    messagePopup = root != nullptr ? dynamic_cast<MessagePopup*>(root->GetChild("MessagePopup", true)) : nullptr;
    if (messagePopup == nullptr)
        throw std::runtime_error(std::string("Mandatory component ") + "MessagePopup" + " not found");
}

void PresetSavePopup::onSmartComponentDeleted(SmartComponent* component)
{
    // Forgetting the button keeps the destructor and the click test from using a dangling pointer.
    if (component == cancelButton)
        cancelButton = nullptr;
    if (component == okButton)
        okButton = nullptr;
    ATopLevelComponent::onSmartComponentDeleted(component);
}

// Fills the form for one preset. The listener is kept as a plain pointer and may be null;
// otherwise it must outlive its use here, as closing the popup calls it too. `part` counts from 1,
// and 0 means that no single part is meant.
void PresetSavePopup::Open(const PresetDataId& id, SavePopupListener* listener_, unsigned part)
{
    listener = listener_;
    presetId = id;
    // Ids 0 to 28 are looked up in the catalogue; any other id, negative ones included, gets
    // category 0 instead of an out-of-range lookup.
    const int category = id.instrumentId >= 0 && id.instrumentId < kCatalogueRows
        ? GetInstrumentCategory(static_cast<unsigned>(id.instrumentId))
        : 0;
    if (packSelector != nullptr)
        packSelector->SetCategory(category);
    if (typeSelector != nullptr)
        typeSelector->SetCategory(category);
    // A new multi, and a user's copy of a factory preset, start as the user's own:
    // designer "User" (to type over), no comment.
    const bool userCopyOfFactory =
        id.factory && (presetManager == nullptr || !presetManager->IsSoundDesignMode());
    // The name is emptied as well, because Confirm refuses the reserved one: the user has to type
    // a new name.
    if (id.name == kReservedMultiName && id.instrumentId == 1) {
        presetId.name.clear();
        presetId.comment.clear();
        presetId.soundDesigner = "User";
    } else if (userCopyOfFactory) {
        presetId.comment.clear();
        presetId.soundDesigner = "User";
    }
    if (authorEditor != nullptr)
        authorEditor->SetText(presetId.soundDesigner);
    if (packSelector != nullptr) {
        std::vector<std::string> packs;
        if (PresetBrowserController* controller = Controller())
            packs = controller->GetPackNames(controller->IsSoundDesignMode() ? 2 : 1);
        // A pack missing from the controller's list is replaced by "User". Without a controller
        // the list is empty, so this happens for any pack.
        const bool known = std::find(packs.begin(), packs.end(), presetId.pack) != packs.end();
        packSelector->SetText(known ? presetId.pack : std::string("User"));
    }
    std::string title = "Save As";
    // GetPartName counts from 0, so part 1 asks for index 0. The test also keeps part 0 from
    // wrapping round to a huge unsigned index.
    if (part >= 1)
        title = "Save As (" + GetPartName(part - 1, id.instrumentId).second + ")";
    else if (id.instrumentId == 1 && id.mode == 1)
        title = "Save As (Multi)";
    if (titleButton != nullptr) {
        titleButton->SetText(title);
        titleButton->repaint();
    }
    if (typeSelector != nullptr)
        typeSelector->SetText(presetId.type);
    if (commentEditor != nullptr)
        commentEditor->SetText(presetId.comment);
    if (nameEditor != nullptr)
        nameEditor->SetText(presetId.name);
    if (characteristics != nullptr) {
        std::vector<std::string> names;
        if (PresetBrowserController* controller = Controller())
            controller->GetCharacteristicsOfCategory(names, category);
        // Added after the controller's names so that it is the last row; it is the only row when
        // there is no controller.
        names.emplace_back(kAddItemText);
        characteristics->SetItems(names);
        // Choices left from an earlier opening would otherwise end up in the saved
        // characteristics.
        characteristics->ClearSelection();
        for (const std::string& name : presetId.characteristics)
            characteristics->Select(name);
    }
    if (nameEditor != nullptr) {
        nameEditor->editor.setCaretVisible(true);
        // JUCE expects a component to be on screen when it takes the keyboard focus.
        if (nameEditor->editor.isShowing())
            nameEditor->editor.grabKeyboardFocus();
    }
}

// Runs after Cancel and after a save alike, so the listener gets PopupClosed in both cases,
// following PopupSaveOk when there was one.
void PresetSavePopup::CloseComponent(const std::string& text)
{
    ATopLevelComponent::CloseComponent(text);
    if (listener != nullptr)
        listener->PopupClosed();
}

void PresetSavePopup::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    // The null test matters: a null component would otherwise equal a button pointer that was
    // cleared on deletion.
    if (component != nullptr && component == cancelButton)
        CloseComponent({});
    else if (component != nullptr && component == okButton)
        Confirm();
    else
        ATopLevelComponent::onSmartComponentClicked(component, event);
}

// The checks run in order and the first failure ends the method with its message, leaving the form
// open for correction.
void PresetSavePopup::Confirm()
{
    const std::string name = nameEditor != nullptr ? nameEditor->GetText() : std::string();
    const std::string author = authorEditor != nullptr ? authorEditor->GetText() : std::string();
    const std::string pack = packSelector != nullptr ? packSelector->GetText() : std::string();
    const std::string type = typeSelector != nullptr ? typeSelector->GetText() : std::string();
    // Names and banks become parts of the preset's file path and are compared as
    // they are saved: without the spaces around them.
    const std::string trimmedName = TrimSpaces(name);
    const std::string trimmedPack = TrimSpaces(pack);
    if (IsBlank(name))
        return ShowMessage("Preset Name", "Missing information", "'s name is mandatory.");
    if (trimmedName == kReservedMultiName || IsDotName(trimmedName))
        return ShowMessage("Preset Name", "Reserved Name", " '" + trimmedName + "' is a reserved name.");
    if (IsBlank(author))
        return ShowMessage("Author", "Missing information", "'s name is mandatory.");
    if (IsBlank(pack))
        return ShowMessage("Bank", "Missing information", "'s name is mandatory.");
    if (IsBlank(type))
        return ShowMessage("Type", "Missing information", "'s name is mandatory.");
    if (IsDotName(trimmedPack))
        return ShowMessage("Bank", "Reserved Name", " '" + trimmedPack + "' is a reserved name.");
    // Without a manager the user rules apply. "FACTORY " is trimmed and lowered to "factory" and
    // refused, while sound design mode accepts it.
    const bool soundDesign = presetManager != nullptr && presetManager->IsSoundDesignMode();
    if (!soundDesign && Lower(trimmedPack) == "factory")
        return ShowMessage(pack, "Reserved bank name", " is a reserved bank name");

    const PresetDataId id = BuildPresetDataId();
    if (presetManager != nullptr && presetManager->IsPresetInDatabase(id) && messagePopup != nullptr) {
        messagePopup->Reset();
        messagePopup->SetTitle("Overwrite existing file ?");
        if (messagePopup->GetMessage() != nullptr)
            messagePopup->SetMessage("The preset you chose already exists. Are you sure you want to overwrite it ? "
                                     "This operation can not be reverted.");
        // The answer comes after this method has returned, when the popup may be gone; the safe
        // pointer is then null and the button does nothing here.
        juce::Component::SafePointer<PresetSavePopup> self(this);
        messagePopup->SetButton(0, "Ok", [self] {
            if (PresetSavePopup* popup = self.getComponent()) {
                // Built again from the form, so the save time is that of the confirmation.
                const PresetDataId confirmed = popup->BuildPresetDataId();
                if (popup->listener != nullptr)
                    popup->listener->PopupSaveOk(confirmed);
                popup->CloseComponent({});
            }
        });
        // Only logs: the save popup stays open with its texts, and another name can be tried.
        messagePopup->SetButton(1, "Cancel", [self] {
            if (PresetSavePopup* popup = self.getComponent())
                CLog::Log("preset", CLog::eInfo,
                    "save action canceled by the user to not overwrite another preset ",
                    popup->BuildPresetDataId().ToString());
        });
        messagePopup->OpenComponent({});
        // Nothing is saved until the question is answered.
        return;
    }
    if (listener != nullptr)
        listener->PopupSaveOk(id);
    CloseComponent({});
}

// The subject and tail are joined without a separator, so the tail brings its own: "Author" and
// "'s name is mandatory." give "Author's name is mandatory."
void PresetSavePopup::ShowMessage(const std::string& subject, const std::string& title, const std::string& tail)
{
    if (messagePopup == nullptr)
        return;
    messagePopup->Reset();
    messagePopup->SetTitle(title);
    messagePopup->SetMessage(subject + tail);
    messagePopup->FitToMessage(subject + tail);
    messagePopup->OpenComponent({});
}

PresetDataId PresetSavePopup::BuildPresetDataId()
{
    // Starting from the copy made by Open carries over what the form does not show, such as the
    // instrument and the mode.
    PresetDataId id = presetId;
    id.name = TrimTrailingSpaces(nameEditor != nullptr ? nameEditor->GetText() : std::string());
    id.soundDesigner = TrimTrailingSpaces(authorEditor != nullptr ? authorEditor->GetText() : std::string());
    id.pack = TrimTrailingSpaces(packSelector != nullptr ? packSelector->GetText() : std::string());
    id.type = TrimTrailingSpaces(typeSelector != nullptr ? typeSelector->GetText() : std::string());
    id.comment = commentEditor != nullptr ? commentEditor->GetText() : std::string();
    // The selection replaces the old list instead of adding to it, so a deselected characteristic
    // is dropped.
    if (characteristics != nullptr)
        id.characteristics.assign(characteristics->Selection().begin(), characteristics->Selection().end());
    // Whole seconds since the system clock's epoch.
    id.timeLastSave = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Decided by the current mode, not by the preset that was opened: a factory preset saved
    // outside sound design mode becomes a non-factory one.
    id.factory = presetManager != nullptr && presetManager->IsSoundDesignMode();
    if (id.factory)
        CLog::Log("preset", CLog::eNotice, "Sound Design Mode : save into Factory");
    return id;
}

} // namespace Norvak::JuceNorvakLib
