/*
 * Shows the details of the presets selected in the browser and lets the user edit, delete or mark
 * them as favourites. Refresh loads the selected rows into mModel and ShowFields copies its fields
 * to the widgets; Commit goes the other way, reading the widgets and applying the result through
 * the model and the controller. mEditMode and mUnsavedMulti decide what is enabled and what the
 * two buttons do. The child widgets are found first, then the browser panel and the popup, and
 * only after that is the first content shown.
 */
#include "PresetBrowser/gui/PresetInfoViewer.h"

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetBrowserTexts.h"
#include "PresetBrowser/gui/PresetBrowser.h"
#include "PresetBrowser/gui/SmartFilledComponent.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/text/TextBox.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;
namespace T = BrowserTexts;

namespace {

const std::string kCommentCharacters = std::string(kBrowserNameCharacters) + ",;:!?=<>#/\\\"";

// Gives null both for a null selector and for one of another kind, so the two helpers below do
// nothing harmful in either case.
IInfoComboBox* Combo(SmartComponent* selector) { return dynamic_cast<IInfoComboBox*>(selector); }

std::string ComboText(SmartComponent* selector)
{
    IInfoComboBox* combo = Combo(selector);
    return combo != nullptr ? combo->GetText() : std::string();
}

void SetComboText(SmartComponent* selector, const std::string& text)
{
    if (IInfoComboBox* combo = Combo(selector))
        combo->SetText(text);
}

} // namespace

PresetInfoViewer::PresetInfoViewer(const std::string& title, IPresetManager* presetManager)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), mPresetManager(presetManager),
      mController(SmartFilledComponent::ControllerOf(presetManager))
{
    // A model exists only together with a controller, so methods that have tested mModel may use
    // mController without a test of its own.
    if (mController != nullptr)
        mModel = std::make_unique<PresetInfoEditModel>(*mController);
    if (mPresetManager != nullptr)
        mPresetManager->AddListener(this);
    setWantsKeyboardFocus(true);
    RegisterSignal(std::string(T::kSaveAs), &mSaveAs);
    // The flag is worked out first because both calls after it depend on it. This is also where
    // the flag is cleared once another preset has become current.
    RegisterSlot<void(const std::string&, int)>(std::string(T::kComponentEvent), [this](const std::string&, int) {
        mUnsavedMulti = IsUnsavedMultiCurrent();
        ApplyEditMode();
        Refresh();
    });
    // What is shown for an unsaved multi does not come from the list selection, so a refresh would
    // replace it with an unrelated preset.
    RegisterSlot<void()>(std::string(T::kUpdatePresetInfo), [this] {
        if (!mUnsavedMulti)
            Refresh();
    });
    // The GUI file connects the Edit and Delete buttons' "ToggleStateChanged" here:
    // a click sets a button on (1), which acts, and the button is let go again (0,
    // which does nothing) so that every click acts once.
    RegisterSlot<void(int)>(std::string(T::kSwitchEditMode), [this](int v) {
        SwitchEditMode(v);
        LetGo(mEditButton, v);
    });
    RegisterSlot<void(int)>(std::string(T::kDeletePreset), [this](int v) {
        DeletePreset(v);
        LetGo(mDeleteButton, v);
    });
}

PresetInfoViewer::~PresetInfoViewer()
{
    // Holds only components that this object was really added to, so destruction after a failed
    // load is fine as well.
    for (SmartComponent* c : mListened)
        c->RemoveSmartComponentListener(this);
    if (mPresetManager != nullptr)
        mPresetManager->RemoveListener(this);
}

// Throws both for a missing child and for one of the wrong type, so callers can use the result
// without a null test.
template <class C>
C* PresetInfoViewer::Require(const std::string& name, const std::string& message)
{
    C* child = dynamic_cast<C*>(GetChild(name, true));
    if (child == nullptr)
        throw std::runtime_error(message);
    return child;
}

// All mandatory children are looked up before the first listener is added, so a throw leaves no
// registration behind. The playlists viewer is the exception: its absence is only logged.
void PresetInfoViewer::UpdateAfterChildrenLoading()
{
    auto missing = [](const std::string& name) { return "Mandatory component " + name + " not found"; };
    mCharacteristics = Require<SmartFilledComponent>("preset_viewer_characteristics",
        "Mandatory component preset_viewer_characteristics for the characteristics not found");
    mComment = Require<TextBox>("Preset Comments Editor", missing("Preset Comments Editor"));
    mName = Require<TextBox>("Preset Name Editor", missing("Preset Name Editor"));
    mDesigner = Require<TextBox>("Preset Sound Designer Editor", missing("Preset Sound Designer Editor"));
    mInstrument = Require<TextBox>("Preset Instrument Editor", missing("Preset Instrument Editor"));
    // The two selectors are kept as plain components and tested once for the combo interface;
    // later access goes through Combo.
    mTypeSelector = GetChild("Preset Type Selector", true);
    if (Combo(mTypeSelector) == nullptr)
        throw std::runtime_error(missing("Preset Type Selector"));
    mPackSelector = GetChild("Preset Pack Selector", true);
    if (Combo(mPackSelector) == nullptr)
        throw std::runtime_error(missing("Preset Pack Selector"));
    mFavorite = Require<Button>("Preset Favorite Selector",
        "Mandatory component Preset Favorite Selector for the favorite button not found");
    mEditButton = Require<Button>("edit save preset view button", missing("edit save preset view button"));
    mDeleteButton = Require<Button>("delete cancel preset button", missing("delete cancel preset button"));

    mCharacteristics->UpdateHeight();
    mCharacteristics->setEnabled(false);
    mCharacteristics->AddSmartComponentListener(this);
    mListened.push_back(mCharacteristics);
    mCharacteristics->SetItemTextLimit(16);
    mComment->SetInputRestrictions(250, kCommentCharacters);
    mName->SetInputRestrictions(21, kBrowserNameCharacters);
    mDesigner->SetInputRestrictions(21, kBrowserNameCharacters);
    mInstrument->SetInputRestrictions(0, kBrowserNameCharacters);
    // Editable and enabled are separate states. These boxes are editable throughout, and
    // ApplyEditMode locks them by disabling them; the instrument is never editable.
    for (TextBox* box : {mComment, mName, mDesigner})
        box->SetEditable(true);
    mInstrument->SetEditable(false);
    // The casts give the differing widget types one common type, which the loop needs.
    for (SmartComponent* c : {static_cast<SmartComponent*>(mComment), static_cast<SmartComponent*>(mName),
             static_cast<SmartComponent*>(mDesigner), static_cast<SmartComponent*>(mInstrument), mTypeSelector,
             mPackSelector, static_cast<SmartComponent*>(mFavorite), static_cast<SmartComponent*>(mEditButton),
             static_cast<SmartComponent*>(mDeleteButton)}) {
        c->AddSmartComponentListener(this);
        mListened.push_back(c);
    }
    mTypeSelector->setEnabled(false);
    mPackSelector->setEnabled(false);
    // The favourite button works outside edit mode too, because a click on it is stored at once
    // instead of waiting for Commit.
    mFavorite->setEnabled(true);
    mPlaylistsViewer = dynamic_cast<SmartFilledComponent*>(GetChild("Playlists Viewer", true));
    if (mPlaylistsViewer == nullptr) {
        CLog::Log("notice", CLog::eError, "Mandatory component Playlists Viewer not found");
    } else {
        mPlaylistsViewer->UpdateHeight();
        mPlaylistsViewer->setEnabled(false);
    }
}

// The panel and the popup lie outside this component, so they are searched from the root once the
// whole GUI exists. A null root leaves the panel null and throws before root is used again.
void PresetInfoViewer::InitAfterAllGUILoaded(SmartComponent* root)
{
    mPanel = root ? dynamic_cast<PresetBrowser*>(root->GetChild(std::string(T::kPresetBrowserTitle), true)) : nullptr;
    if (mPanel == nullptr)
        throw std::runtime_error("Mandatory component preset browser not found");
    mPopup = dynamic_cast<MessagePopup*>(root->GetChild("MessagePopup", true));
    if (mPopup == nullptr)
        throw std::runtime_error("Mandatory component MessagePopup not found");
    if (mModel)
        mModel->LoadCharacteristicKeys();
}

// The order matters: Refresh shows the selection, and an unsaved multi then replaces that display.
void PresetInfoViewer::InitAsynchronouslyAtTheEnd()
{
    Refresh();
    OnCurrentPresetChanged();
}

// Handles only the arrival of an unsaved multi; when one is left, the component event slot resets
// the flag.
void PresetInfoViewer::OnCurrentPresetChanged()
{
    if (IsUnsavedMultiCurrent())
        ShowUnsavedMulti();
}

bool PresetInfoViewer::IsPanelBound() const { return mPanel != nullptr && mPanel->IsBound() && mModel != nullptr; }

// An unsaved multi is recognised by its reserved name together with instrument 1, not by a flag.
// That is why Commit refuses to store this name.
bool PresetInfoViewer::IsUnsavedMultiCurrent() const
{
    if (mPresetManager == nullptr)
        return false;
    const PresetDataId& id = mPresetManager->GetCurrent().preset.id;
    return id.name == T::kNewMultiName && id.instrumentId == 1;
}

// Factory presets can be changed only in sound design mode; other presets can be changed in both
// modes.
bool PresetInfoViewer::IsEditable() const
{
    return mModel != nullptr && (mController->IsSoundDesignMode() || !mModel->Fields().factory);
}

int PresetInfoViewer::SelectedRowCount() const
{
    return mPanel != nullptr && mPanel->GetResultList() != nullptr
        ? static_cast<int>(mPanel->GetResultList()->GetSelection().size())
        : 0;
}

// Leaves edit mode first, which gives up input that was not saved, and then loads the selected
// rows.
void PresetInfoViewer::Refresh()
{
    if (mPanel == nullptr || mEditButton == nullptr || mDeleteButton == nullptr || mModel == nullptr)
        return;
    if (mEditMode) {
        // If the button reports this change to the edit slot, it arrives there as 0, which
        // SwitchEditMode ignores, so nothing is committed.
        mEditButton->SetToggleState(false);
        mEditMode = false;
        ApplyEditMode();
    }
    // Without a selection the fields shown last stay on screen; DeleteShownPresets clears them
    // itself for this reason.
    if (mPanel->GetResultList() == nullptr || mPanel->GetResultList()->GetSelection().empty())
        return;
    mModel->LoadSelection(mPanel->GetResultList()->GetSelection());
    ShowFields(mModel->Fields());
    UpdateButtons();
}

void PresetInfoViewer::ShowFields(const PresetInfoFields& fields)
{
    // With two or more presets an empty box shows the multiple-selection text, so differing values
    // are not taken for a missing one.
    const std::string placeholder = fields.selectedKeys.size() >= 2 ? kMultipleSelection : "";
    for (TextBox* box : {mName, mInstrument, mDesigner, mComment})
        box->SetEmptyText(placeholder);
    mName->SetText(fields.texts[PresetInfoFields::kName]);
    mInstrument->SetText(fields.texts[PresetInfoFields::kInstrument]);
    if (mPlaylistsViewer != nullptr && mController != nullptr) {
        std::vector<std::string> texts;
        // Playlists are numbered from 1 on screen: index 0 named "Live" appears as "1 - Live".
        for (const auto& [index, name] : mController->GetPlaylistsOfPreset(fields.texts[PresetInfoFields::kPath]))
            texts.push_back(std::to_string(index + 1) + " - " + name);
        mPlaylistsViewer->SetItems(texts, true, SelectedRowCount() >= 2);
    }
    mDesigner->SetText(fields.texts[PresetInfoFields::kSoundDesigner]);
    mComment->SetText(fields.texts[PresetInfoFields::kComment]);
    if (!mUnsavedMulti)
        ShowCharacteristics(true);
    // A type or pack that differs between the presets is shown empty. Commit relies on this: still
    // empty there means untouched.
    SetComboText(mTypeSelector, fields.mixed[PresetInfoFields::kTypeKey] ? "" : fields.texts[PresetInfoFields::kTypeName]);
    SetComboText(mPackSelector, fields.mixed[PresetInfoFields::kPackKey] ? "" : fields.texts[PresetInfoFields::kPackName]);
    mFavorite->SetToggleState(fields.texts[PresetInfoFields::kFavorite] == "1");
}

// With resetItems the list is reduced to the names the selection has; without it the items stay
// and only their marks change, as Commit needs after it has listed all the names.
void PresetInfoViewer::ShowCharacteristics(bool resetItems)
{
    if (mModel == nullptr)
        return;
    std::vector<std::string> names;
    mModel->GetCharacteristicsOfSelection(names, 0);
    if (resetItems)
        mCharacteristics->SetItems(names, true, SelectedRowCount() >= 2);
    mCharacteristics->SetSelection(names);
}

// Lists all characteristics of the instrument's category, not just the preset's own, so that
// others can be chosen. The instrument is found by the name in its box; the first match counts,
// and a text without a match falls back to instrument 0.
void PresetInfoViewer::ShowAllCharacteristics()
{
    if (mController == nullptr)
        return;
    std::vector<std::string> names;
    unsigned instrument = 0;
    for (unsigned i = 0; i < kInstrumentCount; ++i)
        if (GetInstrumentName(i) == mInstrument->GetText()) {
            instrument = i;
            break;
        }
    mController->GetCharacteristicsOfCategory(names, GetInstrumentCategory(instrument));
    // The entry for adding a characteristic goes after the existing ones.
    names.push_back(mCharacteristics->GetAddItemText());
    mCharacteristics->SetItems(names, true, SelectedRowCount() >= 2);
}

void PresetInfoViewer::ApplyEditMode()
{
    // The component event slot can call this before the children are loaded, when there is nothing
    // to enable yet.
    if (mName == nullptr)
        return;
    const bool single = mModel != nullptr && mModel->Fields().selectedKeys.size() == 1;
    if (mEditMode) {
        // Only a single preset can be renamed, as one name typed for several would make them all
        // alike.
        mName->setEnabled(single);
        for (SmartComponent* c : {static_cast<SmartComponent*>(mComment), mTypeSelector, mPackSelector,
                 static_cast<SmartComponent*>(mCharacteristics), static_cast<SmartComponent*>(mDesigner)})
            c->setEnabled(true);
        // Read before the item list is replaced and set again afterwards, so the preset's own
        // characteristics stay marked among all the others.
        const std::vector<std::string> own = mCharacteristics->GetSelection();
        ShowAllCharacteristics();
        mCharacteristics->SetSelection(own);
    } else {
        for (SmartComponent* c : {static_cast<SmartComponent*>(mName), static_cast<SmartComponent*>(mComment),
                 mTypeSelector, mPackSelector, static_cast<SmartComponent*>(mCharacteristics),
                 static_cast<SmartComponent*>(mDesigner)})
            c->setEnabled(false);
        // Goes back to the stored characteristics, which also drops marks that were changed but
        // not saved.
        ShowCharacteristics(true);
    }
    UpdateButtons();
}

// The same two buttons serve both modes: Edit and Delete while viewing, Save and Cancel while
// editing. When viewing presets that may not be changed, neither is visible.
void PresetInfoViewer::UpdateButtons()
{
    if (mEditButton == nullptr || mDeleteButton == nullptr)
        return;
    const bool editable = IsEditable();
    if (mEditMode) {
        mDeleteButton->SetText("Cancel");
        mDeleteButton->setVisible(true);
        mEditButton->SetText("Save");
        mFavorite->setEnabled(true);
        return;
    }
    mDeleteButton->SetText("Delete");
    mDeleteButton->setVisible(editable && !mUnsavedMulti);
    mDeleteButton->setEnabled(editable && !mUnsavedMulti);
    mEditButton->SetText(mUnsavedMulti ? "Save As" : "Edit");
    mEditButton->setEnabled(editable || mUnsavedMulti);
    mEditButton->setVisible(editable && !mUnsavedMulti);
    mFavorite->setEnabled(!mUnsavedMulti);
}

// Releasing the button can call the slot again with 0, and the test on value ends that round.
void PresetInfoViewer::LetGo(Button* button, int value)
{
    if (value != 0 && button != nullptr && button->GetToggleState())
        button->SetToggleState(false);
}

void PresetInfoViewer::SwitchEditMode(int value)
{
    // 0 is a button let go: it never acts, not even as Save As.
    if (value == 0)
        return;
    // An unsaved multi has no stored record to edit, so the request goes to whoever handles saving
    // under a new name.
    if (mUnsavedMulti) {
        mSaveAs();
        return;
    }
    if (mEditMode) {
        // Edit mode ends whether or not Commit accepted the edit; after a refusal the stored
        // values are shown again.
        Commit();
        mEditMode = false;
    } else if (IsEditable()) {
        mEditMode = true;
    }
    ApplyEditMode();
}

// Works in a fixed order: read the widgets, refuse a clash with another preset, apply
// characteristics and fields, bring the loaded preset's identity up to date, then update the list.
// Nothing is done without a selection.
void PresetInfoViewer::Commit()
{
    if (!IsPanelBound() || mModel->Fields().selectedKeys.empty())
        return;
    const PresetInfoFields& shown = mModel->Fields();
    // Typed packs and types are entered before their keys are looked up below, so a new name can
    // already have a key.
    if (IInfoComboBox* pack = Combo(mPackSelector))
        mModel->AddComboEntry(*pack, "Packs");
    if (IInfoComboBox* type = Combo(mTypeSelector))
        mModel->AddComboEntry(*type, "Types");
    PresetInfoFields edited = shown;
    using F = PresetInfoFields;
    const std::string typed = mName->GetText();
    // The reserved name of an unsaved multi is not accepted for a stored preset; the old name is
    // kept.
    edited.texts[F::kName] = typed == T::kNewMultiName ? shown.texts[F::kName] : typed;
    edited.texts[F::kComment] = mComment->GetText();
    edited.texts[F::kTypeName] = ComboText(mTypeSelector);
    edited.texts[F::kTypeKey] = edited.texts[F::kTypeName].empty() ? "" : mController->Store().GetTypeKey(edited.texts[F::kTypeName]);
    edited.texts[F::kPackName] = ComboText(mPackSelector);
    edited.texts[F::kPackKey] = edited.texts[F::kPackName].empty() ? "" : mController->Store().GetPackKey(edited.texts[F::kPackName]);
    edited.texts[F::kFavorite] = mFavorite->GetToggleState() ? "1" : "0";
    edited.texts[F::kSoundDesigner] = mDesigner->GetText();
    edited.mixed.reset();
    // A field stays mixed only if the presets differed and the user left it empty. For presets of
    // types "Bass" and "Lead" the box starts empty: left so, the type remains mixed; with "Pad"
    // chosen it becomes one common value.
    for (int f : {F::kName, F::kComment, F::kTypeName, F::kTypeKey, F::kPackName, F::kPackKey, F::kSoundDesigner})
        edited.mixed[static_cast<size_t>(f)] = shown.mixed[static_cast<size_t>(f)] && edited.texts[f].empty();
    // The identity check: an edit may not turn a preset into another existing one.
    // The preset edited gives the instrument (two versions of a product share its
    // name) and is itself no other preset.
    int64_t key = 0;
    const std::string& firstKey = shown.selectedKeys.front();
    // Keys are kept as decimal text. If the text is no number, key stays 0.
    std::from_chars(firstKey.data(), firstKey.data() + firstKey.size(), key);
    const PresetDataId own = mController->GetPresetDataIdByKey(key);
    PresetDataId target;
    target.name = edited.texts[F::kName];
    target.pack = edited.texts[F::kPackName];
    target.instrumentId = own.instrumentId;
    // Checked only when name or pack changes, since otherwise the preset would be found as its own
    // duplicate. Changing just the comment of "Warm" passes; renaming it "Cold" is refused if the
    // same pack and instrument already have a "Cold". A name that is still mixed gives no single
    // target to test.
    if (!edited.mixed[F::kName] && (target.name != own.name || target.pack != own.pack) &&
        mPresetManager->IsPresetInDatabase(target)) {
        mPopup->Reset();
        if (SmartComponent* title = mPopup->GetTitleButton())
            title->SetText("Overwriting");
        mPopup->SetMessage("You are trying to update to an existing preset.\nOperation not permitted.");
        mPopup->SetButton(0, "Ok", {});
        mPopup->OpenComponent("");
        // Replaces the rejected input with the stored values.
        ShowFields(mModel->Fields());
        return;
    }
    // The edit may rename or move the loaded preset's file: its identity follows.
    const std::vector<std::string> keys = shown.selectedKeys;
    // The loaded preset is matched by file path, which must happen before ApplyFields can change
    // that path. Its key is remembered instead, because the key still leads to the file
    // afterwards.
    const std::string loadedPath = mController->GetPresetFilePath(mPresetManager->GetCurrent().preset.id);
    std::string loadedKey;
    for (const std::string& k : keys)
        if (!loadedPath.empty() && mController->GetFilePathByKey(k) == loadedPath)
            loadedKey = k;
    bool characteristicsChanged = false;
    // For several presets, characteristics are applied only if the user toggled one. The change
    // log is passed along so the model can tell the touched ones from marks that merely reflect
    // the display.
    if (SelectedRowCount() == 1 || !mCharacteristics->GetChangeLog().empty()) {
        std::vector<PresetInfoEditModel::TouchedCharacteristic> touched;
        for (const auto& change : mCharacteristics->GetChangeLog())
            touched.push_back({change.name, change.selected});
        // The selection is read before the next line replaces the items.
        characteristicsChanged = mModel->ApplyCharacteristics(mCharacteristics->GetSelection(), touched);
        ShowAllCharacteristics();
        ShowCharacteristics(false);
    }
    // Comes after the characteristics because it needs to know whether they changed.
    mModel->ApplyFields(edited, characteristicsChanged);
    mController->RemoveUnusedEntries(true);
    // Reads the identity back from the file, so it has to follow ApplyFields. It is skipped when
    // the loaded preset is not among those edited.
    const bool loadedEdited = !loadedKey.empty() && FollowLoadedPreset(loadedKey);
    // Presets that still have different names offer no single name to show or announce, so the
    // method ends with a view update.
    if (edited.mixed[F::kName]) {
        mPanel->UpdateView(true, true);
        return;
    }
    // The rows show the stored names (a rename may also move the row), and the
    // edited preset stays the one selected and shown.
    mPanel->UpdateView(false, false);
    // The edited rows are searched by key because their old positions may no longer hold. A filter
    // may hide them all; then nothing is selected here.
    std::vector<int> editedRows;
    const auto& rows = mController->GetResultRows();
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (std::find(keys.begin(), keys.end(), std::to_string(rows[r].key)) != keys.end())
            editedRows.push_back(static_cast<int>(r));
    if (editedRows.size() == 1)
        mPanel->ShowSelectedPreset(editedRows.front());
    else if (!editedRows.empty() && mPanel->GetResultList() != nullptr)
        mPanel->GetResultList()->SetSelectedRows(editedRows);
    SignalSlotEntry entry;
    // The signal is stored without its type, and the cast gives null unless it takes a string;
    // then nothing is sent.
    if (GetSignal(SIGNAL_COMPONENT_CHANGED, entry))
        if (auto* const* changed = boost::any_cast<SignalString*>(&entry.value))
            (**changed)(edited.texts[F::kName]);
    // Sent last, when the list and the fields already show the result.
    if (loadedEdited)
        mPresetManager->NotifyCurrentPresetChanged();
}

// Copies what the edit may have changed from the file into the identity of the loaded preset,
// without loading the preset again. If the file cannot be read, the identity stays as it was and
// the result is false.
bool PresetInfoViewer::FollowLoadedPreset(const std::string& key)
{
    PresetDataId stored;
    if (!PresetData::ReadPresetIdFromFile(mController->GetFilePathByKey(key), stored))
        return false;
    const PresetDataId& loaded = mPresetManager->GetCurrent().preset.id;
    // Starting from the loaded identity keeps everything that is not copied below, such as the
    // favourite mark. It is a copy, so the current preset changes only through SetCurrentPresetId.
    PresetDataId id = loaded;
    id.name = stored.name;
    id.pack = stored.pack;
    id.type = stored.type;
    id.soundDesigner = stored.soundDesigner;
    id.comment = stored.comment;
    id.characteristics = stored.characteristics;
    id.timeLastSave = stored.timeLastSave;
    mPresetManager->SetCurrentPresetId(id, loaded.instrumentId);
    return true;
}

void PresetInfoViewer::DeletePreset(int value)
{
    if (!IsPanelBound())
        return;
    // While editing, this button is Cancel: the stored values return and nothing is deleted. Edit
    // mode is already off when LetGo releases the button, so the following 0 ends at the test
    // below.
    if (mEditMode) {
        ShowFields(mModel->Fields());
        mEditMode = false;
        ApplyEditMode();
        return;
    }
    if (value == 0 || mPopup == nullptr)
        return;
    mPopup->Reset();
    mPopup->SetTitle("Delete Presets");
    if (!IsEditable()) {
        mPopup->SetMessage("You are not allowed to delete the selected presets");
        mPopup->SetButton(0, "Ok", {});
        mPopup->OpenComponent("");
        return;
    }
    const size_t n = mModel->Fields().selectedKeys.size();
    if (n == 0)
        return;
    // One key gives "delete 1 preset ?", three give "delete 3 presets ?".
    mPopup->SetMessage("Are you sure you want to delete " + std::to_string(n) + (n == 1 ? " preset ?" : " presets ?"));
    // The popup can outlast this viewer; the safe pointer becomes null then, and Ok does nothing.
    juce::Component::SafePointer<PresetInfoViewer> self(this);
    mPopup->SetButton(0, "Ok", [self] {
        if (self != nullptr)
            self->DeleteShownPresets();
    });
    mPopup->SetButton(1, "Cancel", {});
    mPopup->OpenComponent("");
}

void PresetInfoViewer::DeleteShownPresets()
{
    if (!IsPanelBound())
        return;
    // The path is fetched before anything is deleted, so it can be compared with each deleted
    // file.
    const std::string current =
        mPresetManager != nullptr ? mController->GetPresetFilePath(mPresetManager->GetCurrent().preset.id) : "";
    bool currentDeleted = false;
    // The loop runs over the model's own key list, so nothing inside it may reload the model.
    for (const std::string& key : mModel->Fields().selectedKeys) {
        const std::string path = mController->GetFilePathByKey(key);
        // Only a deletion that succeeded counts, and an empty path must not match a preset that
        // has no file.
        if (mController->DeletePreset(key, path) && !current.empty() && path == current)
            currentDeleted = true;
    }
    // Deleting files changes nothing the user plays, and loads nothing over what
    // may hold unsaved edits; but a deleted preset is no longer what plays: the
    // sound stays, without its name.
    if (currentDeleted)
        mPresetManager->ForgetCurrentPresetFile();
    // Unused entries go first, then the rows are read again, and only then is the view updated
    // from them.
    mController->RemoveUnusedEntries(true);
    mController->RefreshResultList();
    // The list marks the preset that plays, none when that was deleted.
    mPanel->UpdateView(true, true);
    // Refresh returns early on an empty selection and would leave the deleted preset's details on
    // screen, so they are cleared here.
    if (mPanel->GetResultList() != nullptr && mPanel->GetResultList()->GetSelection().empty()) {
        mModel->ClearFields();
        ShowFields(mModel->Fields());
    } else {
        Refresh();
    }
}

void PresetInfoViewer::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    // Edit (Save while editing) and Delete (Cancel while editing) act only through
    // the slots the GUI file connects their buttons to: a click acts once.
    if (component != mFavorite || mFavorite == nullptr || !IsPanelBound())
        return;
    // The new state is stored for all shown presets at once, with no Commit, and the list then
    // gets the same value for its selected rows.
    const bool on = mFavorite->GetToggleState();
    mController->SetFavorite(mModel->Fields().selectedKeys, on);
    if (PresetBrowserResultList* list = mPanel->GetResultList())
        list->SetFavoriteOfSelection(on);
}

void PresetInfoViewer::ShowUnsavedMulti()
{
    // Set even when the panel is not bound yet, so that the edit button already leads to Save As
    // and a refresh request is held back.
    mUnsavedMulti = true;
    if (!IsPanelBound())
        return;
    mEditMode = false;
    // Runs before the texts are set, since it shows the characteristics of the list selection and
    // locks the widgets; the values below come from the current preset or are fixed.
    ApplyEditMode();
    const PresetData& preset = mPresetManager->GetCurrent().preset;
    mName->SetText(std::string(T::kNewMultiName));
    mInstrument->SetText(GetInstrumentName(1));
    mComment->SetText("");
    mDesigner->SetText("User");
    SetComboText(mTypeSelector, preset.id.type);
    SetComboText(mPackSelector, "User");
    mFavorite->SetToggleState(preset.id.favorite);
    if (mPlaylistsViewer != nullptr)
        mPlaylistsViewer->SetItems({}, true, false);
}

// Shortcuts exist only in sound design mode and ignore upper and lower case. Returning false
// leaves the key to other components.
bool PresetInfoViewer::keyPressed(const juce::KeyPress& key)
{
    if (mPresetManager == nullptr || !mPresetManager->IsSoundDesignMode() || !isVisible())
        return false;
    const juce::juce_wchar c = juce::CharacterFunctions::toUpperCase(key.getTextCharacter());
    if (c == 'Q') {
        // Q switches edit mode without saving, unlike the Save button, which commits first.
        if (mEditMode)
            mEditMode = false;
        else if (IsEditable())
            mEditMode = true;
        ApplyEditMode();
        if (mPackSelector != nullptr)
            mPackSelector->grabKeyboardFocus();
        return true;
    }
    // Z is the saving counterpart: it commits, then leaves edit mode.
    if (c == 'Z') {
        Commit();
        mEditMode = false;
        ApplyEditMode();
        return true;
    }
    if (c == 'D' && mController != nullptr) {
        mController->BrowsePreset(1);
        return true;
    }
    return false;
}

} // namespace Norvak::JuceNorvakLib
