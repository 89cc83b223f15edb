/*
 * Edits the parts of a multi preset through rows, each tying one loader and its optional buttons
 * to a part, and lets rows with the same group number change together. UpdateAfterChildrenLoading
 * must build the rows before InitAfterAllGUILoaded looks up the popups and fills the display.
 * Manager notifications then flow into the rows through RefreshFromCurrentPreset. User choices
 * flow the other way: they update the rows, the manager's parts and part list, and then the
 * signals that tell the editor which parts are active. The rows and activeGroup are the state that
 * all these paths share.
 */
#include "PresetMultiLoaderComponent.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "Log.h"
#include "Skin/JuceText.h"
#include "widgets/buttons/Button.h"
#include "widgets/frame/MessageManager.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <stdexcept>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string PresetMultiLoaderComponent::ELEMENT = "presetmultiloader";

namespace {

const std::string kSignalChildrenState = "Children_State_Changed";
const std::string kSignalGroupName = "CurrentGroupChanged_PresetName";
const std::string kSignalGroupId = "CurrentGroupChanged_Id";
const std::string kSignalWasReset = "SingleWasReset";

} // namespace

PresetMultiLoaderComponent* PresetMultiLoaderComponent::Create(const XmlNode* node, const std::string& title,
    IPresetManager* presetManager, UIBuilderContext& context, int slotIndex)
{
    PresetMultiLoaderAttributes attributes;
    attributes.nbChild =
        GetRequiredIntAttribute("nb-child", node, nullptr, context, title);
    // Zero is accepted and gives a component without rows.
    if (attributes.nbChild < 0)
        NORVAK_THROW(title + ": attribute nb-child is negative");
    attributes.singleType = GetStringAttribute("single-type", node, nullptr, attributes.singleType, context);
    attributes.resetPresetName = GetStringAttribute("reset-preset-name", node, nullptr, "", context);
    // The caller receives ownership of the raw pointer.
    return new PresetMultiLoaderComponent(title, attributes, presetManager, slotIndex);
}

// Slot index 0 edits the parts of the current preset itself; an index n of 1 or more edits the
// parts of its child n. A null manager is accepted, and the methods that need one check for it.
PresetMultiLoaderComponent::PresetMultiLoaderComponent(const std::string& title,
    const PresetMultiLoaderAttributes& attrs, IPresetManager* manager, int slot)
    : SmartComponent(title), ISmartComponentListener(title + "_Listener"), listenerName(title + "_Listener"),
      attributes(attrs), presetManager(manager), slotIndex(slot), menuRunner(AsyncPopupMenuRunner())
{
    if (presetManager)
        presetManager->AddListener(this);
    RegisterSignal(kSignalChildrenState, &childrenStateChanged);
    RegisterSignal(kSignalGroupName, &currentGroupName);
    RegisterSignal(kSignalGroupId, &currentGroupId);
    RegisterSignal(kSignalWasReset, &singleWasReset);
    // The loaders' "ComponentChanged" signals arrive here with the title of the loader that sent
    // them.
    RegisterSlot<void(const std::string&)>("presetchanged", [this](const std::string& t) { OnPresetChanged(t); });
    RegisterSlot<void(int)>("presetmodified", [this](int part) { PresetModified(part); });
    RegisterSlot<void(const std::string&)>("EditPreviousGroup", [this](const std::string&) { EditPreviousGroup(); });
    RegisterSlot<void(const std::string&)>("EditNextGroup", [this](const std::string&) { EditNextGroup(); });
    RegisterSlot<void(const std::string&, int)>(
        "SetSingleName", [this](const std::string& name, int part) { SetSingleName(name, part); });
}

// Unlinks this object from every control still known and from the manager, so neither calls a
// destroyed listener. Controls deleted earlier were already set to null by onSmartComponentDeleted
// and are skipped.
PresetMultiLoaderComponent::~PresetMultiLoaderComponent()
{
    ForEachControl([this](SmartComponent* control) { control->RemoveSmartComponentListener(this); });
    if (presetManager)
        presetManager->RemoveListener(this);
}

namespace {
// Visits the controls of a row that exist. The loader is left out because this class listens to it
// through a signal connection, not as a component listener.
template <typename Row, typename Fn>
void EachControlOf(const Row& row, const Fn& fn)
{
    for (SmartComponent* control : std::initializer_list<SmartComponent*>{
             row.single, row.previous, row.next, row.save, row.reset, row.groupSelector})
        if (control)
            fn(control);
}
} // namespace

void PresetMultiLoaderComponent::ForEachControl(const std::function<void(SmartComponent*)>& fn) const
{
    for (const PartRow& row : rows)
        EachControlOf(row, fn);
}

// ---------------------------------------------------------------- building

void PresetMultiLoaderComponent::UpdateAfterChildrenLoading()
{
    // The rows are built once; a second call would link the same controls again.
    if (!rows.empty())
        return;
    // A component whose build failed hears no more preset notifications.
    const auto fail = [this](const std::string& message) {
        if (presetManager)
            presetManager->RemoveListener(this);
        // With the pointer cleared, the destructor does not remove the listener a second time.
        presetManager = nullptr;
        NORVAK_THROW(message);
    };
    for (int32_t p = 0; p < attributes.nbChild; ++p) {
        // Component names count from 1 while parts count from 0: part 0 looks for
        // "PresetMultiLoader_Button_Single1".
        const std::string n = std::to_string(p + 1);
        PartRow row;
        row.part = p;
        const auto button = [&](const std::string& name) {
            // A child that is absent or is not a Button gives null, so every button of a row is
            // optional.
            auto* found = dynamic_cast<Button*>(GetChild("PresetMultiLoader_Button_" + name + n, true));
            if (found)
                found->AddSmartComponentListener(this);
            return found;
        };
        row.single = button("Single");
        row.previous = button("previous");
        row.next = button("next");
        row.save = button("save");
        row.reset = button("reset");
        row.groupSelector = GetChild("PresetMultiLoader_SC_Group" + n, true);
        if (row.groupSelector)
            row.groupSelector->AddSmartComponentListener(this);
        row.loader = dynamic_cast<PresetLoaderComponent*>(GetChild("PresetMultiLoader_Preset_Single" + n, true));
        // The loader is the one mandatory control: the other methods use row.loader without a null
        // check.
        if (!row.loader) {
            // Every row holds its loader: this one's controls are unlinked here.
            EachControlOf(row, [this](SmartComponent* control) { control->RemoveSmartComponentListener(this); });
            fail("The PresetLoaderComponent has not been defined - PresetMultiLoader_Preset_Single" + n);
        }
        row.loader->GetMenu().showFilter = false;
        rows.push_back(row); // its controls are unlinked by the destructor
        SignalConnector connector(row.loader, this);
        if (!connector.Connect(SIGNAL_COMPONENT_CHANGED, "presetchanged"))
            fail("Cannot connect signal ComponentChanged from PresetLoaderComponent to slot presetchanged from "
                 "PresetMultiLoaderComponent");
    }
}

void PresetMultiLoaderComponent::InitAfterAllGUILoaded(SmartComponent* root)
{
    savePopup = root ? root->GetChild("PresetSavePopup", true) : nullptr;
    savePopupFace = dynamic_cast<IPresetSavePopup*>(savePopup);
    if (!savePopupFace)
        throw std::runtime_error("Mandatory component preset save popup not found in PresetMultiLoaderComponent");
    // The message popup is only demanded when some row has a reset button, since only AskToReset
    // uses it.
    const bool resets = std::any_of(rows.begin(), rows.end(), [](const PartRow& row) { return row.reset; });
    if (resets) {
        messagePopup = dynamic_cast<MessagePopup*>(root->GetChild("MessagePopup", true));
        if (!messagePopup)
            throw std::runtime_error("PresetMultiLoaderComponent: Mandatory component MessagePopup not found. (Required "
                                     "if you have Reset buttons)");
    }
    // Fills the rows for the first time; later refreshes come from the manager's notifications or
    // from a closed save.
    RefreshFromCurrentPreset();
}

// Sets each pointer to the deleted control to null, so that later refreshes, clicks and the
// destructor do not touch it. The loops go over all rows rather than stopping at the first match.
void PresetMultiLoaderComponent::onSmartComponentDeleted(SmartComponent* component)
{
    for (PartRow& row : rows)
        for (Button** button : {&row.single, &row.previous, &row.next, &row.save, &row.reset})
            if (*button == component)
                *button = nullptr;
    for (PartRow& row : rows)
        if (row.groupSelector == component)
            row.groupSelector = nullptr;
}

// ---------------------------------------------------------------- edited preset

PresetDataId PresetMultiLoaderComponent::GetEditedPresetId()
{
    if (!presetManager)
        return {};
    const PresetData& preset = presetManager->GetCurrent().preset;
    // Slot index 2 reads children[1]. An index beyond the children falls back to the identity of
    // the whole preset.
    if (slotIndex > 0 && static_cast<size_t>(slotIndex - 1) < preset.children.size())
        return preset.children[static_cast<size_t>(slotIndex - 1)];
    return preset.id;
}

std::vector<PresetDataId> PresetMultiLoaderComponent::GetEditedPartList()
{
    if (!presetManager)
        return {};
    const PresetData& preset = presetManager->GetCurrent().preset;
    // The parts of child n are in groups[n - 1]; slot index 0, or one with no such entry, uses the
    // children as the part list.
    if (slotIndex > 0 && static_cast<size_t>(slotIndex - 1) < preset.groups.size())
        return preset.groups[static_cast<size_t>(slotIndex - 1)];
    return preset.children;
}

void PresetMultiLoaderComponent::OnPresetsChanged()
{
    CLog::Log("gui", CLog::eNotice, "PresetMultiLoaderComponent : the preset manager has changed ");
    RefreshFromCurrentPreset();
}

void PresetMultiLoaderComponent::OnCurrentPresetChanged()
{
    RefreshFromCurrentPreset();
}

// Rewrites every row from the manager's current preset, then groups the rows again. Groups picked
// by hand are therefore replaced by those derived from the preset names.
void PresetMultiLoaderComponent::RefreshFromCurrentPreset()
{
    CLog::Log("gui", CLog::eNotice, "PresetMultiLoaderComponent : the current preset has changed ",
        GetEditedPresetId().ToString());
    const std::vector<PresetDataId> list = GetEditedPartList();
    const bool any = !list.empty();
    for (PartRow& row : rows) {
        // A row beyond the end of the list gets an empty identity, which clears its name and
        // selection.
        const PresetDataId id = static_cast<size_t>(row.part) < list.size() ? list[static_cast<size_t>(row.part)]
                                                                            : PresetDataId();
        row.preset = id;
        // The loader is updated without its change signal, which would come back through
        // OnPresetChanged and load the parts again.
        row.loader->GetMenu().SetSelectedPreset(id);
        if (row.loader->displayPresetName)
            row.loader->SetText(id.name);
        row.loader->repaint();
        // With an empty part list all loaders are disabled and the controls closed, except the
        // single buttons, which are not touched.
        row.loader->setEnabled(any);
        for (SmartComponent* control : {static_cast<SmartComponent*>(row.next), static_cast<SmartComponent*>(row.previous),
                 static_cast<SmartComponent*>(row.save), static_cast<SmartComponent*>(row.reset), row.groupSelector})
            if (control)
                control->OpenOrClose(any ? 1 : 0);
    }
    // Groups come first because the states sent next depend on each row's group and on
    // activeGroup.
    AssignGroups();
    SendSingleStates();
}

// Gives rows with the same preset name the same group number, counted from 0 in order of first
// appearance. Names A, B, A give groups 0, 1, 0, and the selectors show 1, 2, 1. When the edited
// preset is not a multi, all rows share group 0.
void PresetMultiLoaderComponent::AssignGroups()
{
    activeGroup = -1;
    // These pointers into rows stay valid because the loop never adds or removes a row.
    std::vector<const PartRow*> distinct;
    const bool multi = GetEditedPresetId().mode != 0;
    for (PartRow& row : rows) {
        if (multi) {
            int32_t group = -1;
            // A row without a group selector skips the search and so opens a group of its own,
            // even when its name is already present.
            if (row.groupSelector)
                for (size_t k = 0; k < distinct.size(); ++k)
                    if (distinct[k]->preset.name == row.preset.name) {
                        group = static_cast<int32_t>(k);
                        break;
                    }
            if (group < 0) {
                // The new number is the size before the push, so it equals the index of this row
                // in distinct.
                group = static_cast<int32_t>(distinct.size());
                distinct.push_back(&row);
            }
            row.group = group;
        } else {
            row.group = 0;
        }
        if (row.groupSelector) {
            row.groupSelector->SetText(std::to_string(row.group + 1));
            row.groupSelector->repaint();
        }
    }
    // After each regrouping the first row's group becomes the active one.
    if (activeGroup == -1 && !rows.empty())
        activeGroup = rows.front().group;
}

// Sends every part's state, 1 for active and 0 for inactive, and then the name and number of the
// active group. In a multi all rows of the active group are active; otherwise only part 0 is.
void PresetMultiLoaderComponent::SendSingleStates()
{
    CLog::Log("gui", CLog::eNotice, "PresetMultiLoaderComponent : send single state changed ");
    const bool multi = GetEditedPresetId().mode != 0;
    for (const PartRow& row : rows)
        childrenStateChanged(row.part, multi ? (row.group == activeGroup ? 1 : 0) : (row.part == 0 ? 1 : 0));
    for (const PartRow& row : rows)
        if (row.group == activeGroup) {
            // The first row of the group speaks for all of it, and the group number is sent
            // counted from 1.
            currentGroupName(row.preset.name + (presetManager ? presetManager->GetModifiedMarker() : std::string()));
            currentGroupId(std::to_string(activeGroup + 1));
            break;
        }
}

void PresetMultiLoaderComponent::StorePartList()
{
    if (!presetManager)
        return;
    // Starting from the manager's own list keeps its length and the parts that have no row: with 4
    // parts and 3 rows, the fourth entry goes back unchanged.
    std::vector<PresetDataId> list = presetManager->GetCurrentEditedPartList();
    for (size_t i = 0; i < rows.size() && i < list.size(); ++i)
        list[i] = rows[i].preset;
    presetManager->SetCurrentEditedPartList(list);
}

// ---------------------------------------------------------------- a preset chosen

void PresetMultiLoaderComponent::OnPresetChanged(const std::string& loaderTitle)
{
    // The signal carries only a title, so the row is found by it; loader titles must differ for
    // the right row to be chosen.
    const auto found = std::find_if(rows.begin(), rows.end(),
        [&](const PartRow& row) { return row.loader->GetTitle() == loaderTitle; });
    if (found == rows.end())
        return;
    const PresetMenuEntry entry = found->loader->GetSelectedPreset();
    // Mode 1 with part -1 stands for a whole multi, which cannot fit into one part. A multi with a
    // chosen part goes on.
    if (entry.id.mode == 1 && entry.part == -1) {
        CLog::Log("gui", CLog::eError, "Cannot copy a complete multi into a part of a multi");
        return;
    }
    // The choice applies to the whole group: with groups 0, 1, 0, a preset chosen in row 0 is also
    // loaded on part 2.
    const int32_t group = found->group;
    for (PartRow& row : rows) {
        if (row.group != group)
            continue;
        // The entry's part tells which part of the source to take; row.part is the destination.
        if (presetManager)
            presetManager->LoadPresetOnSlot(entry.id, entry.part, row.part);
        row.loader->GetMenu().SetSelectedPreset(entry.id);
        if (row.loader->displayPresetName)
            row.loader->SetText(entry.id.name);
        row.loader->repaint();
        row.preset = entry.id;
    }
    // The signals follow once every row of the group holds the new preset and the manager has the
    // list.
    StorePartList();
    SendSingleStates();
}

// ---------------------------------------------------------------- clicks

void PresetMultiLoaderComponent::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent&)
{
    // The position of a row in rows equals its part number, because the rows were added in part
    // order. The code below relies on this when it passes i as a part.
    for (size_t i = 0; i < rows.size(); ++i) {
        PartRow& row = rows[i];
        if (component == row.single)
            return;
        if (component == row.groupSelector) {
            ShowGroupMenu(i);
            return;
        }
        if (component == row.previous || component == row.next) {
            const std::optional<PresetMenuEntry> entry = component == row.previous
                ? row.loader->GetMenu().SelectPreviousPreset()
                : row.loader->GetMenu().SelectNextPreset();
            // An empty result means the menu had no entry to step to, and the row stays as it is.
            if (entry) {
                // The loader is updated silently and OnPresetChanged called directly, so the
                // preset is loaded once and not again through the signal.
                row.loader->SetDisplayedPreset(entry->id, false);
                OnPresetChanged(row.loader->GetTitle());
            }
            return;
        }
        if (component == row.save) {
            // Remembered for PopupSaveOk, which receives only the new identity and not the part.
            partBeingSaved = static_cast<int32_t>(i);
            if (savePopupFace && savePopup) {
                savePopupFace->Prepare(GetPartPresetId(static_cast<int>(i)), this, static_cast<int>(i) + 1);
                savePopup->OpenComponent("");
            }
            return;
        }
        if (component == row.reset) {
            AskToReset(i);
            return;
        }
    }
}

// Returns a table in which entry g is a copy of the first row in group g, or has part and group -1
// when no row uses that number. Groups 0, 1, 0 give row 0, row 1 and a free entry 2. There are as
// many entries as rows, enough for each row to have its own group.
std::vector<PresetMultiLoaderComponent::PartRow> PresetMultiLoaderComponent::GetGroupTable() const
{
    std::vector<PartRow> table(rows.size());
    for (PartRow& entry : table) {
        entry.part = -1;
        entry.group = -1;
    }
    for (size_t g = 0; g < table.size(); ++g)
        for (const PartRow& row : rows)
            if (row.group == static_cast<int32_t>(g)) {
                table[g] = row;
                break;
            }
    return table;
}

// Lists the groups in use and an item that opens a new one. Item ids are group numbers plus 1,
// because a result of 0 means that nothing was chosen. With groups 0, 1, 0 the items are 1 and 2,
// and createId is 3.
juce::PopupMenu PresetMultiLoaderComponent::BuildGroupMenu(int& createId) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Assign To");
    const std::vector<PartRow> table = GetGroupTable();
    int firstEmpty = -1;
    for (size_t j = 0; j < table.size(); ++j) {
        if (table[j].part == -1) {
            if (firstEmpty < 0)
                firstEmpty = static_cast<int>(j);
            continue;
        }
        menu.addItem(static_cast<int>(j) + 1,
            ToJuceString("G" + std::to_string(j + 1) + ": " + table[j].preset.name));
    }
    menu.addSeparator();
    // Without a free entry firstEmpty is still -1, which makes createId 0.
    createId = firstEmpty + 1;
    // Without a free group number the item can do nothing, so it cannot be chosen.
    menu.addItem(createId == 0 ? INT_MIN : createId, "Create New group", createId != 0);
    return menu;
}

void PresetMultiLoaderComponent::ShowGroupMenu(size_t row)
{
    int createId = 0;
    juce::PopupMenu menu = BuildGroupMenu(createId);
    juce::Component::SafePointer<PresetMultiLoaderComponent> self(this);
    // The answer comes later, so the callback keeps a SafePointer and a row index; OnGroupChosen
    // checks the index again.
    menuRunner(menu, juce::PopupMenu::Options().withTargetComponent(rows[row].groupSelector),
        [self, row](int result) {
            if (auto* loader = self.getComponent())
                loader->OnGroupChosen(row, result);
        });
}

void PresetMultiLoaderComponent::OnGroupChosen(size_t index, int result)
{
    // The table is taken before the row changes its group, so it shows who held the chosen group
    // until now.
    const std::vector<PartRow> table = GetGroupTable();
    if (result <= 0 || index >= rows.size() || result > static_cast<int>(table.size()))
        return;
    const int g = result - 1;
    PartRow& row = rows[index];
    CLog::Log("gui", CLog::eNotice, "Assign Voice to group ", table[static_cast<size_t>(g)].group, " not yet assigned");
    row.group = g;
    if (row.groupSelector) {
        row.groupSelector->SetText(std::to_string(result));
        row.groupSelector->repaint();
    }
    // The first row of the chosen group supplies the preset. With groups 0, 1, 0, choosing item 2
    // for row 2 gives g = 1 and copies part 1 to part 2. A free number has no source: the row then
    // only changes its group and keeps its preset.
    const int32_t source = table[static_cast<size_t>(g)].part;
    if (source == -1)
        return;
    CLog::Log("gui", CLog::eNotice, "Copy voice ", source, " to ", index, " onto group ",
        table[static_cast<size_t>(g)].group);
    const PresetDataId preset = rows[static_cast<size_t>(source)].preset;
    row.loader->SetDisplayedPreset(preset, false);
    row.preset = preset;
    StorePartList();
    SendSingleStates();
    // Besides the identity shown in the row, the manager is asked to copy the part itself; both
    // numbers count from 0.
    if (presetManager)
        presetManager->CopyPart(static_cast<uint32_t>(source), static_cast<uint32_t>(index));
}

// ---------------------------------------------------------------- reset

void PresetMultiLoaderComponent::AskToReset(size_t index)
{
    if (!messagePopup)
        throw std::runtime_error("PresetMultiLoaderComponent: MessagePopup not found. (Required if you have Reset buttons)");
    messagePopup->Reset();
    if (SmartComponent* title = messagePopup->GetTitleButton())
        title->SetText("Reset");
    messagePopup->SetMessage("Are you sure you want to reset this " + attributes.singleType + " ?");
    juce::Component::SafePointer<PresetMultiLoaderComponent> self(this);
    // The reset runs only when the button is pressed, possibly after this component is gone, hence
    // the SafePointer.
    messagePopup->SetButton(0, "Reset", [self, index] {
        if (auto* loader = self.getComponent())
            loader->ResetPart(index);
    });
    messagePopup->SetButton(1, "Cancel", [] {});
    messagePopup->OpenComponent("");
}

// Resets one part, not its whole group. With a reset preset name, that Factory preset is loaded on
// the part; without one, the manager resets the part's parameters. Returns false, changing
// nothing, for an index without a row.
bool PresetMultiLoaderComponent::ResetPart(size_t index)
{
    if (index >= rows.size())
        return false;
    PartRow& row = rows[index];
    row.loader->ClearDisplayedPreset();
    if (!attributes.resetPresetName.empty()) {
        PresetDataId id;
        id.name = attributes.resetPresetName;
        id.pack = "Factory";
        id.type.clear();
        id.soundDesigner.clear();
        // The reset preset keeps the instrument of the preset it replaces.
        id.instrumentId = row.preset.instrumentId;
        if (presetManager)
            presetManager->LoadPresetOnSlot(id, 0, static_cast<int32_t>(index));
        // The list is read after the load, so the row shows the identity the manager now holds for
        // the part and not the one built above.
        const std::vector<PresetDataId> list = GetEditedPartList();
        if (index < list.size()) {
            row.loader->SetDisplayedPreset(list[index], false);
            row.preset = list[index];
        }
    } else if (presetManager) {
        presetManager->ResetPartParameters(static_cast<uint32_t>(index));
    }
    singleWasReset(static_cast<int>(index));
    StorePartList();
    SendSingleStates();
    return true;
}

// ---------------------------------------------------------------- saving one part

PresetDataId PresetMultiLoaderComponent::GetPartPresetId(int part) const
{
    if (part < 0 || static_cast<size_t>(part) >= rows.size())
        return {};
    // The identity comes from the loader's menu selection, not from row.preset.
    return rows[static_cast<size_t>(part)].loader->GetSelectedPreset().id;
}

void PresetMultiLoaderComponent::PopupSaveOk(const PresetDataId& id)
{
    const int s = partBeingSaved;
    if (presetManager && s >= 0 && static_cast<size_t>(s) < rows.size()) {
        // The part is extracted under its present identity first and gets the one chosen in the
        // popup afterwards.
        PresetData data = presetManager->ExtractPartPreset(GetPartPresetId(s), static_cast<uint32_t>(s));
        data.id = id;
        // Without both a name and a pack nothing is saved, but the refresh at the end still runs.
        if (!data.id.name.empty() && !data.id.pack.empty()) {
            presetManager->StampVersions(data);
            presetManager->SavePresetFileAndUpdatePresetList(data, 0);
            PresetLoaderComponent* loader = rows[static_cast<size_t>(s)].loader;
            loader->SetDisplayedPreset(data.id, false);
            // Taking the path of a normal choice loads the saved preset on every row of the same
            // group, so the group stays alike.
            OnPresetChanged(loader->GetTitle());
        }
    }
    RefreshFromCurrentPreset();
}

// ---------------------------------------------------------------- names and modified marker

void PresetMultiLoaderComponent::SetSingleName(const std::string& name, int n)
{
    if (n < 0 || static_cast<size_t>(n) >= rows.size() || !presetManager)
        return;
    // A new name goes to every row of the group, since rows are grouped again by name at the next
    // refresh.
    const int32_t group = rows[static_cast<size_t>(n)].group;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (rows[k].group != group)
            continue;
        presetManager->RenamePart(name, slotIndex, static_cast<int32_t>(k));
        // GetEditedPartList returns a copy, so it is read again after each rename to see the new
        // name.
        const std::vector<PresetDataId> list = GetEditedPartList();
        if (k < list.size()) {
            rows[k].loader->SetDisplayedPreset(list[k], false);
            // SetDisplayedPreset has just written the plain name, so the marker must be added
            // again.
            rows[k].loader->RefreshModifiedMarker();
        }
    }
}

void PresetMultiLoaderComponent::PresetModified(int n)
{
    if (presetManager)
        presetManager->SetModifiedOnSlot(n);
    RefreshPartNames(n);
}

void PresetMultiLoaderComponent::OnPartChanged(const PresetDataId&, int32_t slot, int32_t part)
{
    // Changes in other slots concern parts that are not shown here, and a part of -1 names no row.
    if (slot == slotIndex && part != -1)
        RefreshPartNames(part);
}

void PresetMultiLoaderComponent::RefreshPartNames(int n)
{
    if (n < 0 || static_cast<size_t>(n) >= rows.size())
        return;
    const std::string marker = presetManager ? presetManager->GetModifiedMarker() : std::string();
    PartRow& row = rows[static_cast<size_t>(n)];
    const std::string& shown = row.loader->text;
    // This must be worked out before the refresh below, because shown refers to the loader's live
    // text, which may gain the marker there.
    const bool marked = !shown.empty() && std::string(1, shown.back()) == marker;
    row.loader->RefreshModifiedMarker();
    for (PartRow& other : rows)
        if (&other != &row && other.group == row.group)
            other.loader->RefreshModifiedMarker();
    // The name is sent when the marker first appears, not at each further change: with "*", "Pad"
    // sends "Pad*", and the next call finds the mark and sends nothing.
    if (!marked && row.group == activeGroup)
        currentGroupName(row.preset.name + marker);
}

// ---------------------------------------------------------------- active group

void PresetMultiLoaderComponent::EditNextGroup()
{
    StepGroup(true);
}

void PresetMultiLoaderComponent::EditPreviousGroup()
{
    StepGroup(false);
}

// Moves activeGroup to the next or previous usable group, wrapping around at the ends of the
// table.
void PresetMultiLoaderComponent::StepGroup(bool forward)
{
    const std::vector<PartRow> table = GetGroupTable();
    // A group can be entered if it is in use, is not the active one, and its first row's single
    // button is on or absent.
    const auto qualifies = [&](const PartRow& entry) {
        return entry.group != -1 && entry.group != activeGroup && (!entry.single || entry.single->GetToggleState());
    };
    const int size = static_cast<int>(table.size());
    int anchor = -1;
    for (int i = 0; i < size; ++i)
        if (table[static_cast<size_t>(i)].group == activeGroup && activeGroup != -1) {
            anchor = i;
            if (forward)
                break;
        }
    // This happens when no row is left in the active group, for example after its only row was
    // assigned to another one.
    if (anchor < 0) {
        CLog::Log("gui", CLog::eNotice, "PresetMultiLoaderComponent : No free group - dont change the active one's");
        return;
    }
    // Stopping before size keeps the walk from returning to its start. If no group qualifies,
    // activeGroup stays as it was.
    for (int step = 1; step < size; ++step) {
        // The second modulo handles negative values: with 4 entries, going back from 0 gives (-1 +
        // 4) % 4 = 3, and going forward from 3 gives 0.
        const int i = ((forward ? anchor + step : anchor - step) % size + size) % size;
        if (qualifies(table[static_cast<size_t>(i)])) {
            activeGroup = table[static_cast<size_t>(i)].group;
            break;
        }
    }
    SendSingleStates();
}

} // namespace Norvak::JuceNorvakLib
