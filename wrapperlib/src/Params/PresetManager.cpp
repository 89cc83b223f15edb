/*
 * Adds parameter writes, an engine preload and host restarts to the base manager's preset
 * operations. For a Velmora preset, loading has two phases: Preload requests the child instruments
 * and answers false until the engine's parameter reads 0, while presetLoading_, preloadPending_
 * and pending_ carry the request from call to call. Load then brackets the base load with the
 * loading parameters. Saved state passes through one shared PresetParamWrapper, whose selection
 * and origin must be set before values are gathered or applied. Without a controller the parameter
 * writes and restarts are skipped, which leaves plain value transfer.
 */
#include "Params/PresetManager.h"

#include <cstring>
#include <fstream>
#include <string_view>

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "Resources.h"

namespace Norvak {
namespace WrapperLib {

namespace {

using JuceNorvakLib::PresetData;
using JuceNorvakLib::PresetDataId;

// Positions in WellKnownParamNames.
constexpr uint32_t kPresetLoadingIndex = 4;
constexpr uint32_t kBuildNumberIndex = 5;
constexpr uint32_t kPresetModeIndex = 6;
constexpr uint32_t kEngineLoadingIndex = 7;
// Position of "VST_PresetLoading" in ReservedVstParamNames.
constexpr uint32_t kVstPresetLoadingIndex = 1;
// What the id tables answer for a parameter the slot lacks (internal ids have the
// top bit set, so they read as negative numbers).
constexpr int32_t kNoParam = -1;

// Origins of the writes made here.
constexpr uint32_t kOriginHostState = 1;
constexpr uint32_t kOriginInternal = 2;
constexpr uint32_t kOriginNotForwarded = 3;
constexpr uint32_t kOriginPreset = 4;

const char* const kSoundDesignFile = "sounddesignmode.txt";

// Both parts are needed to identify a preset: with just one of them, RemoveSlot does nothing and
// ApplyHostState makes no named preset current.
bool HasNameAndPack(const PresetDataId& id)
{
    return !id.name.empty() && !id.pack.empty();
}

// Compares position by position, because a child's position decides its slot: instruments 3, 5 and
// 5, 3 count as different. Two presets without children match.
bool SameChildInstruments(const PresetData& a, const PresetData& b)
{
    if (a.children.size() != b.children.size())
        return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (a.children[i].instrumentId != b.children[i].instrumentId)
            return false;
    return true;
}

// The characters a file name cannot hold on any system the presets travel to.
std::string WithoutFileNameSpecials(const std::string& name)
{
    // Specials are dropped, not replaced: "A/B: C" becomes "AB C". A name made only of them comes
    // back empty, which ImportSysexFile can bear because it puts a number in front.
    static constexpr std::string_view kSpecials = "\\/:*?\"<>|";
    std::string kept;
    for (char c : name)
        if (kSpecials.find(c) == std::string_view::npos)
            kept += c;
    return kept;
}

} // namespace

bool DetectSoundDesignMode()
{
    Resources& resources = *Resources::GetInstance();
    // Being able to open the file is the whole test; its content is not read.
    if (std::ifstream(resources.GetProgramDataFolder() + "/Norvak/" + kSoundDesignFile))
        return true;
    // FindFile needs somewhere to report the folder, but only its yes or no matters here.
    std::string folder;
    return resources.FindFile(kSoundDesignFile, folder, false);
}

PresetManager::PresetManager(IParametersModifier& modifier, IPresetManagerController* controller,
    JuceNorvakLib::IMessageThread* messageThread)
    : IPresetManager(messageThread), modifier_(modifier), controller_(controller)
{
    mPresetParamWrapper = std::make_unique<PresetParamWrapper>(*this, modifier);
    // Looked up once per manager, so adding or removing the file later has no effect on this one.
    soundDesignMode_ = DetectSoundDesignMode();
    // Gives the current preset an instrument before any preset is loaded, as code here compares
    // that id with the Velmora instrument.
    Current().preset.id.instrumentId = static_cast<int32_t>(JuceNorvakLib::GetCurrentInstrumentIndex());
}

PresetManager::~PresetManager() = default;

bool PresetManager::IsVelmoraProduct() const
{
    return JuceNorvakLib::GetCurrentInstrumentIndex() == JuceNorvakLib::kVelmoraInstrument;
}

void PresetManager::RestartForMidiAssignments()
{
    if (controller_ && IsVelmoraProduct())
        controller_->RestartComponent(kMidiCcAssignmentChanged);
}

bool PresetManager::SetWellKnown(uint32_t index, uint32_t slot, uint32_t origin, float value)
{
    // Compare with -1 exactly, not with "below zero": an internal id such as 0x80000005 is
    // negative as an int32_t yet valid, and the cast below gives the same bits back.
    const int32_t id = modifier_.GetWellKnownParamId(index, slot);
    if (!controller_ || id == kNoParam)
        return false;
    controller_->SetParamAsEdited(origin, static_cast<uint32_t>(id), value);
    return true;
}

void PresetManager::SetPresetLoading(bool loading, int32_t slot)
{
    // Set ahead of the controller check, so that IsPresetLoading() also answers correctly for a
    // manager without one.
    presetLoading_ = loading;
    if (!controller_)
        return;
    const float v = loading ? 1.0f : 0.0f;
    const int on = loading ? 1 : 0;
    int32_t vstId = -1;
    if (modifier_.GetReservedVstParamId(kVstPresetLoadingIndex, vstId, 0)) {
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] set param VST_PresetLoading to ", on);
        controller_->SetParamAsEdited(kOriginInternal, static_cast<uint32_t>(vstId), v);
    }
    // The slot 0 parameter is written whatever the slot. The loop then adds slots 1 and 2 when
    // `slot` is 0, or only the matching one: for slot 2, slots 0 and 2 are written. A slot that
    // lacks the parameter is passed over without a log line.
    if (SetWellKnown(kPresetLoadingIndex, 0, kOriginInternal, v))
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] set param internal PresetLoading to ", on);
    for (uint32_t s = 1; s <= 2; ++s) {
        if (slot != 0 && static_cast<uint32_t>(slot) != s)
            continue;
        if (SetWellKnown(kPresetLoadingIndex, s, kOriginInternal, v))
            CLog::Log("audio_engine", CLog::eNotice, "[Controller] set param internal PresetLoading to ", on,
                " on slot ", s);
    }
}

void PresetManager::UpdatePresetModeParam(int32_t slot)
{
    if (slot < 0 || slot >= 3 || !controller_)
        return;
    const PresetData& c = GetCurrent().preset;
    // The preset's own mode serves slot 0 and any slot without a child. Otherwise slot n reads
    // child n - 1: slot 2 of a preset with two children takes children[1]. Only mode 1 is written
    // as 1, any other as 0.
    int32_t mode = c.id.mode;
    if (slot >= 1 && static_cast<std::size_t>(slot) <= c.children.size())
        mode = c.children[static_cast<std::size_t>(slot - 1)].mode;
    SetWellKnown(kPresetModeIndex, static_cast<uint32_t>(slot), kOriginPreset, mode == 1 ? 1.0f : 0.0f);
}

void PresetManager::SetCurrentPreset(const PresetData& preset, int32_t slot)
{
    // The base call comes first because the mode is read back from the current preset, not from
    // the argument.
    IPresetManager::SetCurrentPreset(preset, slot);
    const PresetData& c = GetCurrent().preset;
    // A Velmora preset of mode 0 set on slot 0 has its mode recorded on slot 1 instead; in other
    // cases the given slot is used.
    const bool velmoraSingle = c.id.instrumentId == static_cast<int32_t>(JuceNorvakLib::kVelmoraInstrument) &&
        slot == 0 && c.id.mode == 0;
    UpdatePresetModeParam(velmoraSingle ? 1 : slot);
}

bool PresetManager::Preload(const PresetData& preset, int32_t slot)
{
    const int32_t engineLoading = modifier_.GetWellKnownParamId(kEngineLoadingIndex, 0);
    // Only a Velmora preset with a controller and an engine loading parameter has something to
    // wait for; others may load at once.
    if (!controller_ || engineLoading == kNoParam || preset.id.instrumentId != static_cast<int32_t>(JuceNorvakLib::kVelmoraInstrument))
        return true;
    // Tested before presetLoading_, which a running preload has itself set: in the other order the
    // caller would be told to wait on its own request and never get past it.
    if (preloadPending_) {
        uint64_t size = 0;
        const void* bytes = nullptr;
        modifier_.GetInternalValue(static_cast<uint32_t>(engineLoading), size, bytes);
        // Starts as "still loading", so a value that is absent or not the size of a float never
        // passes for a finished preload.
        float value = 1.0f;
        if (bytes && size == sizeof value)
            std::memcpy(&value, bytes, sizeof value);
        if (!bytes || size != sizeof value || value != 0.0f)
            return false;
        preloadPending_ = false;
        CLog::Log("audio_engine", CLog::eDebug, "[Controller] Preload done.");
        // The finished preload may have been for another preset. With a slot only that slot's
        // instrument has to match, otherwise the whole list of children. On a mismatch the code
        // goes on below and starts a new preload.
        const bool same = slot >= 1
            ? pending_.GetInstrumentIdOnSlot(static_cast<unsigned>(slot)) ==
                preset.GetInstrumentIdOnSlot(static_cast<unsigned>(slot))
            : SameChildInstruments(pending_, preset);
        if (same)
            return true;
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] Another preload has been asked.");
    } else if (presetLoading_) {
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] Preset loading in progress, waiting...");
        return false;
    }

    CLog::Log("audio_engine", CLog::eNotice, "[Controller] Preload on preset ", preset.ToStringWithChildren());
    // The request is recorded before the engine is asked, so that the next call finds the pending
    // mark and the preset to compare with.
    pending_ = preset;
    presetLoading_ = true;
    preloadPending_ = true;
    if (slot >= 1) {
        SetWellKnown(kEngineLoadingIndex, 0, kOriginInternal, 1.0f);
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] set param EngineLoading to ", 1, " on slot ", slot);
        controller_->ReloadContent(slot, static_cast<int32_t>(preset.GetInstrumentIdOnSlot(static_cast<unsigned>(slot))));
    } else {
        // The parameter is raised before ReloadContent, here to 2 for a whole preset and above to
        // 1 for a single slot. Child n - 1 goes to slot n, for slots 1 and 2 at most.
        SetWellKnown(kEngineLoadingIndex, 0, kOriginInternal, 2.0f);
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] set param EngineLoading to ", 2);
        for (int32_t n = 1; n <= 2 && static_cast<std::size_t>(n) <= preset.children.size(); ++n)
            controller_->ReloadContent(n, preset.children[static_cast<std::size_t>(n - 1)].instrumentId);
    }
    // False even though the request went out: the caller has to call again until the engine's
    // parameter reads 0.
    return false;
}

bool PresetManager::Load(const PresetData& preset, int32_t slot)
{
    if (!controller_)
        return IPresetManager::Load(preset, slot);
    // The mark is cleared below whether or not the base load succeeds, so a failed load does not
    // leave the manager loading. The restart request comes while the mark is still up.
    SetPresetLoading(true, slot);
    const bool ok = IPresetManager::Load(preset, slot);
    RestartForMidiAssignments();
    SetPresetLoading(false, slot);
    return ok;
}

bool PresetManager::Save(const PresetData& preset, int32_t slot, int32_t /*flags*/)
{
    // Copied before the build number is written, so that if `preset` refers to data which that
    // write changes, the caller's version is still the one saved.
    const PresetData copy = preset;
    if (slot >= 0 && slot < 3)
        SetWellKnown(kBuildNumberIndex, static_cast<uint32_t>(slot), kOriginInternal, kBuildNumberValue);
    return IPresetManager::Save(copy, slot, 0);
}

bool PresetManager::ConvertSingleToMulti()
{
    // Refused while the loader holds a preset, as converting would change the current preset under
    // a load in progress. The loader is reset only after the base conversion.
    if (GetPresetLoader().HoldsPreset()) {
        CLog::Log("preset", CLog::eWarning, "Cannot convert to multi during a preset load");
        return false;
    }
    IPresetManager::ConvertSingleToMulti();
    GetPresetLoader().Reset();
    RestartForMidiAssignments();
    return true;
}

bool PresetManager::ConvertMultiToSingle(int32_t slot)
{
    if (GetPresetLoader().HoldsPreset()) {
        CLog::Log("preset", CLog::eWarning, "Cannot come back to single during a preset load");
        return false;
    }
    IPresetManager::ConvertMultiToSingle(slot);
    GetPresetLoader().Reset();
    RestartForMidiAssignments();
    return true;
}

void PresetManager::SetCurrentSlot(int32_t slot)
{
    IPresetManager::SetCurrentSlot(slot);
    // Slot 0 has no instrument view of its own, so only slots from 1 up are refreshed.
    if (slot >= 1 && controller_)
        controller_->RefreshSlotView(slot);
}

void PresetManager::ConvertCurrentEditedPresetFromSingleToMulti(bool copyParts)
{
    IPresetManager::ConvertCurrentEditedPresetFromSingleToMulti(copyParts);
    // Read after the base conversion, so the parameter shows the mode of the converted preset.
    UpdatePresetModeParam(GetCurrentSlot());
}

bool PresetManager::GetGuiPreference(const std::string& name, float& value)
{
    return controller_ && controller_->GetGuiPreference(name, value);
}

void PresetManager::SetGuiPreference(const std::string& name, float value)
{
    if (controller_)
        controller_->SetGuiPreference(name, value);
}

std::string PresetManager::GetParameterNameFromDisplayName(const std::string& displayName)
{
    // Without a slot 0 description or a matching display name the result is empty. When several
    // parameters share a display name, the first wins.
    const InstrumentParamDesc* desc = modifier_.Proxy().FindSlotDesc(0);
    if (desc)
        for (const ParamDescriptor& d : desc->mVstParamDescriptors)
            if (d.mDisplayName == displayName)
                return d.mName;
    return {};
}

void PresetManager::AddExtraFilesToExport(PresetData& preset, std::vector<JuceNorvakLib::FileToExport>& files)
{
    if (controller_)
        controller_->AddPresetSampleFilesToExport(preset, files);
}

void PresetManager::ImportExtraFiles(PresetData& preset, std::vector<JuceNorvakLib::FileToImport>& files)
{
    if (controller_)
        controller_->ImportPresetSampleFiles(preset, files);
}

bool PresetManager::IsSysexImportSupported()
{
    return controller_ && controller_->OffersSysexConverter();
}

void PresetManager::ImportSysexFile(const std::string& file, std::vector<PresetData>& presets,
    const std::string& baseName)
{
    if (!IsSysexImportSupported())
        return;
    const std::unique_ptr<ISysexConverter> converter = controller_->CreateSysexConverter(file);
    if (!converter)
        return;
    const uint32_t count = converter->GetPresetCount();
    for (uint32_t i = 0; i < count; ++i) {
        // Padded to two digits, counting from 1: index 8 gives "09", index 9 gives "10" and index
        // 99 gives "100". The number also keeps equal or empty bank names apart.
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        const std::string name = number + " " + WithoutFileNameSpecials(converter->GetPresetName(i));
        PresetData preset;
        preset.id = PresetDataId(baseName + "_Sysex", name, "Keys", "SysEx");
        preset.id.instrumentId = static_cast<int32_t>(JuceNorvakLib::GetCurrentInstrumentIndex());
        for (const auto& [key, value] : converter->GetPresetValues(i))
            preset.values[key] = value;
        for (const auto& [key, text] : converter->GetPresetDataValues(i))
            preset.dataValues[key] = text;
        presets.push_back(std::move(preset));
    }
    // The whole vector is handed over, including presets the caller had already put in it.
    AddPresetsToDataBase(presets, JuceNorvakLib::SPlaylists());
}

void PresetManager::ResetEngineLoading()
{
    // Cleared before the early return, so a pending preload is dropped even when there is no
    // controller or parameter to reset.
    preloadPending_ = false;
    const int32_t id = modifier_.GetWellKnownParamId(kEngineLoadingIndex, 0);
    if (!controller_ || id == kNoParam)
        return;
    CLog::Log("audio_engine", CLog::eNotice, "[Controller] reset param EngineLoading to 0");
    const float zero = 0.0f;
    // Written straight through the modifier with its own origin, not through SetParamAsEdited as
    // the other well-known parameters are.
    modifier_.SetInternalValue(static_cast<uint32_t>(id), sizeof zero, &zero, kOriginNotForwarded);
}

void PresetManager::RemoveSlot(int32_t slot)
{
    PresetData& c = Current().preset;
    if (slot >= 0 && HasNameAndPack(c.id))
        c.RemoveSlot(static_cast<unsigned>(slot));
}

// ---------------------------------------------------------------- host state

PresetData PresetManager::GetControllerState()
{
    PresetParamWrapper& w = Wrapper();
    // The selection stays in the shared wrapper until it is next set, so each state call sets its
    // own first.
    w.SetSelection({kSavedInState});
    PresetData state;
    w.GetCurrentPreset(state, 0);
    const PresetData& c = GetCurrent().preset;
    // The gathered state holds parameter values; identity, children and groups come from the
    // current preset so that a restore can bring them back.
    state.id = c.id;
    state.children = c.children;
    state.groups = c.groups;
    state.dataValues[kModifiedKey] = GetCurrent().modified ? "1" : "0";
    return state;
}

void PresetManager::ReceiveHostState(PresetData state, bool makeCurrent, bool restoreModified)
{
    // The state rides in the task: nothing of the manager is touched on this thread.
    RunOnMessageThread([this, state = std::move(state), makeCurrent, restoreModified] {
        // The task owns its copy of the state, so the reference passed here stays valid for the
        // whole call.
        ApplyHostState(state, makeCurrent, restoreModified);
    });
}

void PresetManager::ApplyHostState(const PresetData& state, bool makeCurrent, bool restoreModified)
{
    pending_ = state;
    // The answer is not waited for: the child instruments are requested and the values are applied
    // straight away.
    if (IsVelmoraProduct())
        Preload(pending_, 0);
    PresetParamWrapper& w = Wrapper();
    w.SetSelection({kSavedInState});
    w.SetOrigin(kOriginHostState);
    SetPresetLoading(true, 0);
    w.ApplyPreset(pending_, 0);
    if (makeCurrent) {
        // The state is what plays, so it becomes current: one without a name and a
        // pack (a new instance's own) leaves no preset current, as a preset whose
        // file is gone; a name without its pack (or a pack without its name)
        // names no preset either.
        PresetData current = pending_;
        // Decided before the fields are cleared, and used again once SetCurrentPreset has run.
        const bool named = HasNameAndPack(current.id);
        if (!named) {
            current.id.name.clear();
            current.id.pack.clear();
        }
        SetCurrentPreset(current, 0);
        // Such a state keeps the identity it was saved with: no instrument version
        // is stamped on it, as none is on a new instance's own.
        if (!named)
            Current().preset.id = current.id;
        // Put back after SetCurrentPreset, so that the current children and groups are exactly
        // those of the state.
        Current().preset.children = current.children;
        Current().preset.groups = current.groups;
    }
    SetPresetLoading(false, 0);
    // A state that carries the mark restores it either way: one saved unmodified
    // clears a mark left by an earlier edit.
    const auto modified = state.dataValues.find(kModifiedKey);
    if (restoreModified && modified != state.dataValues.end()) {
        const bool mark = modified->second == "1";
        // When the mark is clear on both sides nothing changes, so no notification goes out.
        if (mark || GetCurrent().modified) {
            SetModified(mark);
            NotifyPartChanged(GetCurrent().preset.id, 0, -1);
        }
    }
    // Comes last, to take back the pending mark and the nonzero engine parameter that Preload may
    // have left.
    ResetEngineLoading();
}

PresetData PresetManager::GetProcessorState()
{
    PresetParamWrapper& w = Wrapper();
    // A parameter must carry both flags to be included, which makes this a narrower set than the
    // controller's state.
    w.SetSelection({kSavedInState, kTransmittedToProcessor});
    PresetData state;
    w.GetCurrentPreset(state, 0);
    return state;
}

void PresetManager::ApplyProcessorState(const PresetData& state)
{
    PresetParamWrapper& w = Wrapper();
    w.SetSelection({kSavedInState, kTransmittedToProcessor});
    // Selection and origin are both needed before ApplyPreset: one picks the parameters, the other
    // goes along with each write.
    w.SetOrigin(kOriginHostState);
    w.ApplyPreset(state, 0);
}

} // namespace WrapperLib
} // namespace Norvak
