/*
 * Keeps the current preset, moves its values between plug-in parameters and preset files, and
 * tells listeners what changed. Load applies values through the parameter wrapper and then makes
 * the preset current; Save gathers live values, writes the file, enters it in the browser's
 * database and then does the same. Slots count from 1 and index the children list from 0, while
 * slot 0 stands for the whole preset. Part operations read and write a single part's parameters,
 * renaming values between parts and slots on the way. Changes are posted to the message thread,
 * where queued deliveries are dropped once the manager is gone.
 */
#include "Preset/IPresetManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "Exception.h"
#include "Log.h"
#include "PathTools.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetLog.h"
#include "Timing.h"

namespace Norvak {
namespace JuceNorvakLib {

namespace fs = std::filesystem;

namespace {

// Reported for the instrument that GetCurrentInstrumentIndex names, in place of the number the
// catalogue gives for other instruments.
constexpr const char* kOwnInstrumentVersion = "2.0.0.1183";

bool IsMulti(const PresetDataId& id)
{
    // Any non-zero mode counts as a multi, not just 1.
    return id.mode != 0;
}

// Gives a preset holding one part's values the frame of a two-part multi and takes
// slot `slot` back out, so that slot-qualified names become plain ones.
void StripSlotPrefix(PresetData& preset, int32_t slot)
{
    // Without a slot there is no qualified name to undo, so the preset and its id stay untouched.
    if (slot < 1)
        return;
    preset.id.instrumentId = static_cast<int32_t>(kVelmoraInstrument);
    preset.children.resize(2);
    preset.groups.resize(2);
    preset.ConvertVelmoraSlotToPluginSingle(static_cast<unsigned>(slot));
}

// Raises the loading flag of the current slot for the length of a part operation,
// so that the parameter writes it causes do not mark the preset modified.
class LoadingScope {
public:
    // Code run under this scope must not change the current slot: constructor and destructor each
    // ask for it afresh, and a change in between would lower the flag on another slot than the one
    // it was raised on.
    explicit LoadingScope(IPresetManager& manager) : manager_(manager)
    {
        manager_.SetPresetLoading(true, manager_.GetCurrentSlot());
    }
    // Runs on early returns and exceptions too, such as the negative destination in
    // LoadPresetOnSlot or a missing parameter wrapper, so the flag does not stay raised.
    ~LoadingScope() { manager_.SetPresetLoading(false, manager_.GetCurrentSlot()); }
    // A copy would lower the flag when it is destroyed, while the first scope is still at work.
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    IPresetManager& manager_;
};

} // namespace

// ---------------------------------------------------------------- converter

std::string IPresetParamWrapper::GetInstrumentVersion(int32_t instrumentId)
{
    // The range test comes first, so an id outside the catalogue gives "0" and never reaches the
    // lookup below.
    if (instrumentId < 0 || static_cast<unsigned>(instrumentId) >= kInstrumentCount)
        return "0";
    if (static_cast<unsigned>(instrumentId) == GetCurrentInstrumentIndex())
        return kOwnInstrumentVersion;
    return std::to_string(JuceNorvakLib::GetInstrumentVersion(static_cast<unsigned>(instrumentId)));
}

PresetData& IPresetParamWrapper::GetCurrentPreset(PresetData& out, int32_t slot)
{
    // Starting from a copy of the stored preset keeps its id, part lists and the values of
    // parameters outside this slot; the loop then refreshes only the slot's own parameters.
    out = owner_.GetCurrent().preset;
    for (uint32_t id : GetParameterIds(slot))
        FillParameter(out, id);
    return out;
}

bool IPresetParamWrapper::ApplyPreset(const PresetData& preset, int32_t slot)
{
    // A single of the two-slot instrument is applied through the parameter ids of slot 0, whatever
    // slot the caller gave; other presets use the slot as passed.
    const bool velmoraSingle = preset.id.instrumentId == static_cast<int32_t>(kVelmoraInstrument) && preset.id.mode == 0;
    for (uint32_t id : GetParameterIds(velmoraSingle ? 0 : slot))
        ApplyParameter(preset, id);
    return true;
}

// Filters the slot's parameter ids down to those of one part, in their existing order. The part
// copy, load, reset and extract operations rely on it to leave the other parts alone.
std::vector<uint32_t> IPresetParamWrapper::GetPartParameterIds(uint32_t part, int32_t slot)
{
    std::vector<uint32_t> ids;
    for (uint32_t id : GetParameterIds(slot))
        if (GetParameterSingleId(id) == part)
            ids.push_back(id);
    return ids;
}

PresetData& IPresetParamWrapper::FillPart(PresetData& out, uint32_t part, int32_t slot)
{
    // Clears whatever the caller passed in, so the result holds this part's values and a default
    // id; callers that need an id set it afterwards.
    out = PresetData();
    for (uint32_t id : GetPartParameterIds(part, slot))
        FillParameter(out, id);
    return out;
}

// Works through a temporary preset: the values of part a are read, freed of their slot, renamed to
// part b, qualified with the slot again and written through b's parameter ids. CopyPart(0, 3, 2)
// thus reads part 0 of slot 2 and writes part 3 of slot 2.
bool IPresetParamWrapper::CopyPart(uint32_t a, uint32_t b, int32_t slot)
{
    PresetData part;
    FillPart(part, a, slot);
    StripSlotPrefix(part, slot);
    // Has to follow StripSlotPrefix, which overwrites the instrument in the id when the slot is 1
    // or more.
    part.id = owner_.GetCurrentEditedPresetId();
    part.ConvertPresetChildXToChildY(a, b);
    part.ConvertPresetToVelmoraSlot(static_cast<unsigned>(slot), 2);
    for (uint32_t id : GetPartParameterIds(b, slot))
        ApplyParameter(part, id);
    return true;
}

bool IPresetParamWrapper::LoadPartFromPreset(const PresetDataId& id, int32_t a, uint32_t b, int32_t slot)
{
    PresetData preset;
    if (IPresetBrowserController* browser = owner_.FindPresetBrowserController()) {
        const std::string path = browser->GetPresetFilePath(id);
        if (!path.empty())
            PresetData::ReadPresetFile(path, preset, true, false);
    }
    // A negative source part is read as part 0, so -1 with destination 4 moves child 0 to child 4.
    preset.ConvertPresetChildXToChildY(static_cast<unsigned>(a < 0 ? 0 : a), b);
    preset.ConvertPresetToVelmoraSlot(static_cast<unsigned>(slot), 2);
    for (uint32_t parameter : GetPartParameterIds(b, slot))
        ApplyParameter(preset, parameter);
    return true;
}

// ---------------------------------------------------------------- manager

IPresetManager::IPresetManager(IMessageThread* messageThread)
    : messageThread_(messageThread), alive_(std::make_shared<IPresetManager*>(this))
{
}

IPresetManager::~IPresetManager()
{
    alive_.reset(); // notifications still queued find no manager and are dropped
    // The wrapper reads the manager's state through owner_, so it goes while the other members
    // still exist.
    mPresetParamWrapper.reset();
}

// Throws when there is no controller. Code that can do without one tests browser_ or uses
// FindPresetBrowserController instead.
IPresetBrowserController& IPresetManager::GetPresetBrowserController()
{
    if (!browser_)
        throw std::runtime_error("The preset Browser Controller hasn't been created yet");
    return *browser_;
}

// Takes ownership and destroys any earlier controller, so references obtained from
// GetPresetBrowserController before this call must not be kept.
void IPresetManager::SetPresetBrowserController(std::unique_ptr<IPresetBrowserController> controller)
{
    browser_ = std::move(controller);
}

// Returns a reference into the current preset, so writing to it changes that preset, and resizing
// the children list can invalidate it. With the two-slot instrument and slot 2 this is
// children[1]; slot 0, a slot without a child, or another instrument gives the id of the whole
// preset.
PresetDataId& IPresetManager::GetCurrentEditedPresetId()
{
    PresetData& c = current_.preset;
    if (c.id.instrumentId == static_cast<int32_t>(kVelmoraInstrument) && currentSlot_ > 0 &&
        static_cast<std::size_t>(currentSlot_) <= c.children.size())
        return c.children[static_cast<std::size_t>(currentSlot_ - 1)];
    return c.id;
}

// The parts of a slot lie in groups, those of a whole preset in children: slot 2 of the two-slot
// instrument gives groups[1]. The choice follows the same test as GetCurrentEditedPresetId, so the
// id and the list belong together.
std::vector<PresetDataId>& IPresetManager::GetCurrentEditedPartList()
{
    PresetData& c = current_.preset;
    const auto n = static_cast<std::size_t>(currentSlot_);
    if (c.id.instrumentId == static_cast<int32_t>(kVelmoraInstrument) && currentSlot_ > 0 && n <= c.children.size()) {
        // The slot was checked against children only; growing groups to the same length makes the
        // index below valid.
        if (c.groups.size() < c.children.size())
            c.groups.resize(c.children.size());
        return c.groups[n - 1];
    }
    return c.children;
}

void IPresetManager::SetCurrentEditedPartList(const std::vector<PresetDataId>& list)
{
    PresetData& c = current_.preset;
    if (c.id.instrumentId != static_cast<int32_t>(kVelmoraInstrument) || currentSlot_ == 0) {
        c.children = list;
    } else if (currentSlot_ > 0 && static_cast<std::size_t>(currentSlot_) <= c.children.size()) {
        if (c.groups.size() < c.children.size())
            c.groups.resize(c.children.size());
        c.groups[static_cast<std::size_t>(currentSlot_ - 1)] = list;
    }
    current_.modified = true;
    NotifyPartChanged(c.id, currentSlot_, -1);
}

// For the two-slot instrument the id given is wrapped: the preset takes that instrument's id, and
// a single also becomes the child in slot 1 beside an empty slot 2. Nothing is marked modified and
// no listener is told.
void IPresetManager::SetCurrentPresetId(const PresetDataId& id, int32_t instrument)
{
    PresetData& c = current_.preset;
    // Must be read before the id is replaced on the next line.
    const bool wasVelmora = c.id.instrumentId == static_cast<int32_t>(kVelmoraInstrument);
    c.id = id;
    if (instrument != static_cast<int32_t>(kVelmoraInstrument))
        return;
    // Coming from another instrument, the outer preset starts as a single, even if the given id is
    // a multi of its own instrument.
    if (!wasVelmora)
        c.id.mode = 0;
    c.id.instrumentId = static_cast<int32_t>(kVelmoraInstrument);
    if (!IsMulti(c.id))
        c.children = {id, PresetDataId()};
}

void IPresetManager::RenameSlotPreset(const std::string& name, int32_t slot)
{
    PresetData& c = current_.preset;
    if (slot < 1 || static_cast<std::size_t>(slot) > c.children.size())
        return;
    PresetDataId& child = c.children[static_cast<std::size_t>(slot - 1)];
    // An empty name is refused, but listeners are still told, with the name that was kept.
    if (name.empty()) {
        NotifyPartChanged(child, slot, -1);
        return;
    }
    if (name == child.name)
        return;
    child.name = name;
    current_.modified = true;
    NotifyPartChanged(child, slot, -1);
}

void IPresetManager::RenamePart(const std::string& name, int32_t slot, int32_t part)
{
    PresetData& c = current_.preset;
    if (part < 0)
        return;
    const auto p = static_cast<std::size_t>(part);
    if (slot >= 1) {
        const auto n = static_cast<std::size_t>(slot);
        // The children list is checked as well because the notification below carries the slot's
        // own id, with the part index beside it.
        if (n > c.groups.size() || p >= c.groups[n - 1].size() || n > c.children.size())
            return;
        c.groups[n - 1][p].name = name;
        current_.modified = true;
        NotifyPartChanged(c.children[n - 1], slot, part);
    } else if (slot == 0 && p < c.children.size()) {
        c.children[p].name = name;
        current_.modified = true;
        NotifyPartChanged(c.children[p], 0, part);
    }
}

// Tells listeners the narrowest preset the edit belongs to. For slot 2, part 3 that is
// groups[1][3] if children[1] is a multi with at least four parts, else children[1] with part -1,
// which stands for the slot as a whole. A slot without a child still marks the preset modified but
// sends nothing.
void IPresetManager::OnParameterEdited(int32_t slot, int32_t part)
{
    PresetData& c = current_.preset;
    current_.modified = true;
    if (slot == 0) {
        if (IsMulti(c.id) && part >= 0 && static_cast<std::size_t>(part) < c.children.size())
            NotifyPartChanged(c.children[static_cast<std::size_t>(part)], 0, part);
        else
            NotifyPartChanged(c.id, 0, -1);
        return;
    }
    if (slot < 1 || static_cast<std::size_t>(slot) > c.children.size())
        return;
    const auto n = static_cast<std::size_t>(slot);
    const PresetDataId& child = c.children[n - 1];
    if (IsMulti(child) && part >= 0 && n <= c.groups.size() && static_cast<std::size_t>(part) < c.groups[n - 1].size())
        NotifyPartChanged(c.groups[n - 1][static_cast<std::size_t>(part)], slot, part);
    else
        NotifyPartChanged(child, slot, -1);
}

void IPresetManager::SetModifiedOnSlot(int32_t slot)
{
    current_.modified = true;
    NotifyPartChanged(current_.preset.id, slot, -1);
}

// Only the instrument and mode survive in the id; name, pack and the rest return to their
// defaults. Values and part lists stay, so the sound is kept without its link to a stored preset.
void IPresetManager::ForgetCurrentPresetFile()
{
    PresetDataId& id = current_.preset.id;
    PresetDataId forgotten;
    forgotten.instrumentId = id.instrumentId;
    forgotten.mode = id.mode;
    id = forgotten;
    current_.modified = false;
    NotifyPartChanged(id, 0, -1);
}

void IPresetManager::NotifyPartChanged(const PresetDataId& id, int32_t slot, int32_t part)
{
    if (listeners_.empty())
        return;
    // Deliver reads these members when it runs, not when the notification is posted, so a delivery
    // that had to wait reports the latest change stored here.
    lastId_ = id;
    lastSlot_ = slot;
    lastPart_ = part;
    PostNotification(kPartChanged);
}

// Delivers at once on the calling thread, unlike PostNotification, so the caller must be on a
// thread where listeners may run.
void IPresetManager::NotifyCurrentPresetChanged()
{
    Deliver(kCurrentPresetChanged);
}

void IPresetManager::PostNotification(int32_t code)
{
    RunOnMessageThread([this, code] { Deliver(code); });
}

void IPresetManager::RunOnMessageThread(std::function<void()> task)
{
    // With no message thread, or already on it, the task finishes before this returns, so callers
    // must have their state complete before they notify.
    if (!messageThread_ || messageThread_->IsMessageThread()) {
        task();
        return;
    }
    // The queued task holds only a weak reference, so it cannot keep the token alive past the
    // destructor's reset.
    std::weak_ptr<IPresetManager*> alive = alive_;
    messageThread_->Post([alive, task = std::move(task)] {
        if (alive.lock())
            task();
    });
}

void IPresetManager::Deliver(int32_t code)
{
    // A listener may add or remove listeners while it is told.
    const std::set<IListener*> listeners = listeners_;
    for (IListener* listener : listeners) {
        // The loop runs over a copy, so a listener removed by an earlier one is still in it and
        // must be skipped, as it may already be destroyed. One added meanwhile waits for the next
        // notification.
        if (listeners_.count(listener) == 0)
            continue;
        switch (code) {
        case kPartChanged:
            listener->OnPartChanged(lastId_, lastSlot_, lastPart_);
            break;
        case kCurrentPresetChanged:
            listener->OnCurrentPresetChanged();
            break;
        case kPresetsChanged:
            listener->OnPresetsChanged();
            break;
        default:
            return;
        }
    }
}

void IPresetManager::CheckPresetParamWrapper() const
{
    if (!mPresetParamWrapper)
        NORVAK_THROW("You need to define a mPresetParamWrapper to use this function ");
}

// A multi aimed at slot 1 or above is merged into the current preset; anything else replaces it
// whole and clears the modified flag. Either way the ids of the preset and its children get
// current instrument versions before listeners are told.
void IPresetManager::SetCurrentPreset(const PresetData& preset, int32_t slot)
{
    PresetData& c = current_.preset;
    if (slot >= 1 && IsMulti(preset.id)) {
        const auto n = static_cast<std::size_t>(slot);
        if (c.children.empty())
            c.ConvertPresetToVelmoraSlot(static_cast<unsigned>(slot), preset.id.mode);
        if (c.groups.size() != c.children.size())
            c.groups.resize(c.children.size());
        // The slot is emptied before the new child, group and values go in; after them it would
        // take out what was just stored.
        c.RemoveSlot(static_cast<unsigned>(slot));
        if (n <= preset.children.size() && n <= c.children.size())
            c.children[n - 1] = preset.children[n - 1];
        if (n <= preset.groups.size() && n <= c.groups.size())
            c.groups[n - 1] = preset.groups[n - 1];
        // Values are merged by name: matching names are overwritten, and names the incoming preset
        // lacks keep what the current one holds.
        for (const auto& [name, value] : preset.values)
            c.values[name] = value;
        for (const auto& [name, text] : preset.dataValues)
            c.dataValues[name] = text;
    } else {
        c = preset;
        if (slot <= 0)
            c.groups.resize(c.children.size());
        current_.modified = false;
    }
    if (mPresetParamWrapper) {
        c.id.instrumentVersion = mPresetParamWrapper->GetInstrumentVersion(c.id.instrumentId);
        for (auto& child : c.children)
            child.instrumentVersion = mPresetParamWrapper->GetInstrumentVersion(child.instrumentId);
    }
    PostNotification(kCurrentPresetChanged);
}

bool IPresetManager::Load(const PresetData& preset, int32_t slot)
{
    CheckPresetParamWrapper();
    mPresetParamWrapper->PrepareLoad(preset, slot);
    // Both a name and a pack are required; lacking either one refuses the load before any
    // parameter is applied.
    if (preset.id.name.empty() || preset.id.pack.empty()) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "IPresetManager::Load",
            "can not load a preset that has no bank nor preset name : ", preset.id.ToString());
        return false;
    }
    CTiming timing("IPresetManager: Load Preset " + preset.ToStringWithChildren());
    const bool ok = mPresetParamWrapper->ApplyPreset(preset, slot);
    // The stored preset changes only after the parameters were applied, so a failed load leaves
    // the old one current.
    if (ok)
        SetCurrentPreset(preset, slot);
    return ok;
}

bool IPresetManager::Save(const PresetData& preset, int32_t slot, int32_t /*flags*/)
{
    CheckPresetParamWrapper();
    mPresetParamWrapper->PrepareSave();
    PresetData saved;
    mPresetParamWrapper->GetCurrentPreset(saved, slot);
    // The values come from the live parameters, but the identity and part lists are the caller's,
    // which is how a save under a new name works.
    saved.id = preset.id;
    saved.children = preset.children;
    saved.groups = preset.groups;
    if (!SavePresetFileAndUpdatePresetList(saved, slot))
        return false;
    SetCurrentPreset(saved, slot);
    return true;
}

bool IPresetManager::SavePresetFileAndUpdatePresetList(const PresetData& preset, int32_t slot)
{
    // Slot conversion, variation and version stamps are made on a copy, so the caller's preset
    // keeps its slot-qualified form and Save can make that one current.
    PresetData p = preset;
    p.id.factory = IsSoundDesignMode();
    // Saving from a slot writes a plain single of the plug-in in that slot. The conversion
    // precedes the folder choice, which depends on the resulting instrument id.
    if (slot >= 1)
        p.ConvertVelmoraSlotToPluginSingle(static_cast<unsigned>(slot));
    PresetData::UpdateInstrumentVariation(p);
    StampVersions(p);
    const std::string folder = root_ + "/" + GetInstrumentDisplayName(static_cast<unsigned>(p.id.instrumentId));
    if (PresetData::SaveToFile(p, folder)) {
        if (browser_)
            browser_->AddPresetToDatabase(p.id, p.id.GetFilePath(folder));
        return true;
    }
    NORVAK_PRESET_LOG_AT(CLog::eError, "IPresetManager::SavePresetFileAndUpdatePresetList", "could not save to file ",
        p.id.ToString());
    return false;
}

void IPresetManager::StampVersions(PresetData& preset)
{
    if (!mPresetParamWrapper)
        return;
    IPresetParamWrapper& w = *mPresetParamWrapper;
    preset.id.instrumentVersion = w.GetInstrumentVersion(preset.id.instrumentId);
    for (auto& child : preset.children)
        child.instrumentVersion = w.GetInstrumentVersion(child.instrumentId);
    // Parts inside slots carry their own instrument ids, so each entry is looked up separately.
    // SetCurrentPreset refreshes only the preset and its children.
    for (auto& group : preset.groups)
        for (auto& entry : group)
            entry.instrumentVersion = w.GetInstrumentVersion(entry.instrumentId);
}

// Zero means the instrument has no parts, and converting one of its singles to a multi then leaves
// an empty part list.
uint32_t IPresetManager::GetPartCount(int32_t instrumentId)
{
    switch (instrumentId) {
    case 13:
        return 12;
    case 7:
    case 1:
        return 2;
    case 26:
        return 10;
    default:
        return 0;
    }
}

bool IPresetManager::ConvertSingleToMulti()
{
    CLog::Log("preset", CLog::eNotice, "Convert Single On Slot 1 To Multi ", current_.preset.id.ToString());
    current_.preset.id.mode = 1;
    current_.preset.id.name = "New Multi";
    current_.modified = true;
    PostNotification(kCurrentPresetChanged);
    return true;
}

bool IPresetManager::ConvertMultiToSingle(int32_t slot)
{
    CLog::Log("preset", CLog::eNotice, "Turn Multi to Single By removing slot ", slot);
    PresetData& c = current_.preset;
    c.id.mode = 0;
    if (slot >= 1 && static_cast<std::size_t>(slot) <= c.children.size())
        c.id.name = c.children[static_cast<std::size_t>(slot - 1)].name;
    PostNotification(kCurrentPresetChanged);
    return true;
}

void IPresetManager::ConvertCurrentEditedPresetFromSingleToMulti(bool copyParts)
{
    // A copy, not a reference: the part list is filled with the id as it was, still a single,
    // while the edited id itself becomes a multi further down.
    const PresetDataId edited = GetCurrentEditedPresetId();
    NORVAK_PRESET_LOG_AT(CLog::eError, "IPresetManager::ConvertCurrentEditedPresetFromSingleToMulti",
        "Convert Single To Multi ", edited.ToString());
    if (IsMulti(edited))
        return;
    // Checked before anything is changed, so a missing wrapper throws with the preset still a
    // single.
    if (copyParts)
        CheckPresetParamWrapper();
    const uint32_t parts = GetPartCount(edited.instrumentId);
    GetCurrentEditedPartList().assign(parts, edited);
    PresetData& c = current_.preset;
    if (c.groups.size() != c.children.size())
        c.groups.assign(c.children.size(), {});
    GetCurrentEditedPresetId().mode = 1;
    if (copyParts) {
        // Part 0 holds the single's sound and is the source, so copying starts at 1: with 12
        // parts, 11 copies are made, each with the loading flag raised.
        for (uint32_t i = 1; i < parts; ++i) {
            SetPresetLoading(true, currentSlot_);
            mPresetParamWrapper->CopyPart(0, i, currentSlot_);
            SetPresetLoading(false, currentSlot_);
        }
    }
    UpdatePresetModeParam(currentSlot_);
    PostNotification(kCurrentPresetChanged);
}

void IPresetManager::ConvertCurrentEditedPresetFromMultiToSingle()
{
    // A reference this time, so clearing the mode below changes the current preset itself. The
    // part list is left as it is.
    PresetDataId& edited = GetCurrentEditedPresetId();
    NORVAK_PRESET_LOG_AT(CLog::eError, "IPresetManager::ConvertCurrentEditedPresetFromMultiToSingle",
        "Convert Multi To Single ", edited.ToString());
    edited.mode = 0;
    UpdatePresetModeParam(currentSlot_);
    PostNotification(kCurrentPresetChanged);
}

bool IPresetManager::LoadPresetOnSlot(const PresetDataId& id, int32_t sourcePart, int32_t destinationPart)
{
    const LoadingScope loading(*this);
    CheckPresetParamWrapper();
    if (destinationPart < 0)
        return false;
    const bool ok = mPresetParamWrapper->LoadPartFromPreset(id, sourcePart, static_cast<uint32_t>(destinationPart),
        currentSlot_);
    std::vector<PresetDataId>& parts = GetCurrentEditedPartList();
    // The parameters may be loaded for a part that has no entry in the list; the list is then left
    // alone, not grown.
    if (ok && static_cast<std::size_t>(destinationPart) < parts.size())
        parts[static_cast<std::size_t>(destinationPart)] = id;
    return ok;
}

bool IPresetManager::CopyPart(uint32_t source, uint32_t destination)
{
    const LoadingScope loading(*this);
    CheckPresetParamWrapper();
    return mPresetParamWrapper->CopyPart(source, destination, currentSlot_);
}

bool IPresetManager::ResetPartParameters(uint32_t part)
{
    const LoadingScope loading(*this);
    CheckPresetParamWrapper();
    // Resetting applies a preset without any values to each parameter of the part, and so leaves
    // the outcome to ApplyParameter's handling of a missing value.
    const PresetData empty;
    for (uint32_t id : mPresetParamWrapper->GetPartParameterIds(part, currentSlot_))
        mPresetParamWrapper->ApplyParameter(empty, id);
    return true;
}

// Turns one part of the edited slot into a stand-alone single: its values lose the slot, move to
// child 0 and get the given id. Part 3 of slot 2 thus comes out as child 0 of a preset with mode 0
// and no part lists.
PresetData IPresetManager::ExtractPartPreset(const PresetDataId& id, uint32_t part)
{
    CheckPresetParamWrapper();
    PresetData p;
    mPresetParamWrapper->FillPart(p, part, currentSlot_);
    StripSlotPrefix(p, currentSlot_);
    // Set after the slot is stripped, since that step alters the id.
    p.id = id;
    p.ConvertPresetChildXToChildY(part, 0);
    p.id.mode = 0;
    p.children.clear();
    p.groups.clear();
    return p;
}

bool IPresetManager::IsPresetInDatabase(const PresetDataId& id)
{
    return browser_ && !browser_->GetPresetFilePath(id).empty();
}

// Gives false without a browser, for an id the database has no path for, and when the file cannot
// be read.
bool IPresetManager::ReadPresetOfId(const PresetDataId& id, PresetData& preset)
{
    if (!browser_)
        return false;
    const std::string path = browser_->GetPresetFilePath(id);
    return !path.empty() && PresetData::ReadPresetFile(path, preset, true, false);
}

// Removes a number after the last underscore: "Bass_12" becomes "Bass", while "Bass" and "Bass_x"
// stay as they are. A number beyond 32 bits is taken as part of the name.
std::string IPresetManager::StripNumberSuffix(const std::string& name)
{
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos)
        return name;
    const char* text = name.c_str() + underscore + 1;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be mistaken for a new one.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return name;
    return name.substr(0, underscore);
}

// The member pointer selects whether preset or pack names are checked. For "Bass" it tries "Bass",
// "Bass_1", "Bass_2" and so on until one is unknown; without a browser the first candidate is
// returned unchecked.
std::string IPresetManager::MakeUnique(const std::string& name,
    bool (IPresetBrowserController::*known)(const std::string&))
{
    std::string candidate = StripNumberSuffix(name);
    for (unsigned b = 1; browser_ && (browser_.get()->*known)(candidate); ++b)
        candidate = name + "_" + std::to_string(b);
    return candidate;
}

std::string IPresetManager::MakeUniquePresetName(const std::string& name)
{
    return MakeUnique(name, &IPresetBrowserController::HasPresetNamed);
}

std::string IPresetManager::MakeUniquePackName(const std::string& name)
{
    return MakeUnique(name, &IPresetBrowserController::HasPackNamed);
}

// Imports presets and then playlists, in that order because playlist entries must find their files
// on disk. The presets are renamed in place, so the caller sees the final pack and names.
void IPresetManager::AddPresetsToDataBase(std::vector<PresetData>& presets, const SPlaylists& playlists)
{
    if (!presets.empty()) {
        std::string pack = presets.front().id.pack;
        // One clash is enough to give the whole import a new pack name, which keeps its presets
        // together in a single pack.
        for (const auto& p : presets) {
            if (IsPresetInDatabase(p.id)) {
                pack = MakeUniquePackName(pack);
                break;
            }
        }
        for (auto& p : presets) {
            p.id.pack = pack;
            // Checked again under the final pack: each saved preset enters the database before the
            // next is looked at, so two presets with the same id in one import get different
            // names.
            if (IsPresetInDatabase(p.id))
                p.id.name = MakeUniquePresetName(p.id.name);
            p.id.factory = false;
            if (!SavePresetFileAndUpdatePresetList(p, 0))
                NORVAK_PRESET_LOG_AT(CLog::eError, "IPresetManager::AddPresetsToDataBase",
                    "Import : could not save to file ", p.id.ToString());
        }
    }
    if (!browser_)
        return;
    std::error_code ec;
    // The root is resolved like the entries below; if it contained a symbolic link, a resolved
    // entry would otherwise not compare as lying under it.
    const fs::path root = fs::weakly_canonical(fs::path(root_), ec);
    for (const auto& list : playlists.playlists) {
        browser_->CreatePlaylist(list.name, list.idx);
        for (const auto& entry : list.presets) {
            // The entry comes from a bundle: it must name a file inside the presets folder.
            const fs::path relative = fs::path(entry.path).lexically_normal();
            // Resolves links and parent steps before the comparison, so the test sees where the
            // entry really leads and not how it is spelled.
            const fs::path resolved = fs::weakly_canonical(root / relative, ec);
            const fs::path inside = resolved.lexically_relative(root);
            const std::string path = root_ + "/" + entry.path;
            // An entry such as "../other/a" resolves to a path whose relative form starts with
            // "..", and is skipped. The empty test must come before the first element is read.
            if (relative.is_absolute() || ec || inside.empty() || *inside.begin() == "..") {
                NORVAK_PRESET_LOG_AT(CLog::eError, "IPresetManager::AddPresetsToDataBase",
                    "Import : playlist entry outside the presets folder skipped: ", entry.path, " for playlist ",
                    list.name);
                continue;
            }
            if (!IsRegularFile(resolved.string())) {
                NORVAK_PRESET_LOG_AT(CLog::eError, "IPresetManager::AddPresetsToDataBase",
                    "Import : could not find preset ", path, " for playlist ", list.name);
                continue;
            }
            browser_->AddPresetToPlaylist(resolved.string(), list.idx, entry.idx);
        }
    }
    // Refreshed once at the end, when all presets and playlist entries are in.
    browser_->RefreshResultList();
}

// If the current preset is among those exported, its live parameter values replace the ones passed
// in. It is matched by name and pack, and only the first match is refreshed.
bool IPresetManager::ExportPresets(const std::string& path, std::vector<PresetData>& presets,
    const SPlaylists& playlists)
{
    if (mPresetParamWrapper) {
        mPresetParamWrapper->PrepareSave();
        for (auto& p : presets) {
            if (p.id.name != current_.preset.id.name || p.id.pack != current_.preset.id.pack)
                continue;
            mPresetParamWrapper->GetCurrentPreset(p, 0);
            // An edited preset no longer equals the factory one, so outside sound design mode it
            // is exported as a user preset.
            if (current_.modified && !IsSoundDesignMode())
                p.id.factory = false;
            break;
        }
    }
    return Export(path, presets, playlists,
        [this](PresetData& preset, std::vector<FileToExport>& files) { AddExtraFilesToExport(preset, files); });
}

} // namespace JuceNorvakLib
} // namespace Norvak
