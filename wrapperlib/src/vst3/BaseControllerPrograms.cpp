// The controller's units and program list as a host reads them (one root unit whose
// program list holds the product's factory presets by name, stepped through by the
// program parameter), the load of a program the host chooses, and the host's about
// box request.
#include "vst3/BaseController.h"

#include "BundledPresets.h"
#include "InitialPreset.h"
#include "Log.h"
#include "Preset/PresetFolders.h"
#include "Preset/PresetLoader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;

namespace {

constexpr const char* kRootUnitName = "Root";
constexpr const char* kProgramListName = "Factory Presets";

// The name a program is listed under: its file's, which is its preset's.
std::string ProgramName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- IEditController2

tresult PLUGIN_API BaseController::setKnobMode(Steinberg::Vst::KnobMode)
{
    return kResultFalse;
}

tresult PLUGIN_API BaseController::openHelp(Steinberg::TBool)
{
    return kResultFalse;
}

tresult PLUGIN_API BaseController::openAboutBox(Steinberg::TBool onlyCheck)
{
    // The about box belongs to the open editor: with none (or asked from another
    // thread than the editor's) nothing can be shown, and the host is told so.
    if (!editor_ || !MessageThread::Instance().IsMessageThread()) return kResultFalse;
    try {
        return editor_->OpenAboutBox(onlyCheck != 0) ? kResultOk : kResultFalse;
    } catch (...) {
        CLog::Log("gui", CLog::eError, "the about box could not open");
    }
    return kResultFalse;
}

// ---- IUnitInfo

tresult PLUGIN_API BaseController::getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info)
{
    if (unitIndex != 0) return kInvalidArgument;
    info = {};
    info.id = Steinberg::Vst::kRootUnitId;
    info.parentUnitId = Steinberg::Vst::kNoParentUnitId;
    CopyToString128(Utf8ToUtf16(kRootUnitName), info.name);
    info.programListId = factoryPrograms_.empty() ? Steinberg::Vst::kNoProgramListId : kFactoryProgramList;
    return kResultOk;
}

tresult PLUGIN_API BaseController::getProgramListInfo(Steinberg::int32 listIndex, Steinberg::Vst::ProgramListInfo& info)
{
    if (listIndex != 0) return kInvalidArgument;
    info = {};
    info.id = kFactoryProgramList;
    CopyToString128(Utf8ToUtf16(kProgramListName), info.name);
    info.programCount = static_cast<Steinberg::int32>(factoryPrograms_.size());
    return kResultOk;
}

tresult PLUGIN_API BaseController::getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
    Steinberg::Vst::String128 name)
{
    if (!name || listId != kFactoryProgramList || programIndex < 0 ||
        static_cast<size_t>(programIndex) >= factoryPrograms_.size())
        return kInvalidArgument;
    hostReadProgramNames_.store(true, std::memory_order_release);
    CopyToString128(Utf8ToUtf16(ProgramName(factoryPrograms_[static_cast<size_t>(programIndex)])), name);
    return kResultOk;
}

tresult PLUGIN_API BaseController::getProgramInfo(Steinberg::Vst::ProgramListID, Steinberg::int32,
    Steinberg::Vst::CString, Steinberg::Vst::String128)
{
    return kResultFalse;
}

tresult PLUGIN_API BaseController::hasProgramPitchNames(Steinberg::Vst::ProgramListID, Steinberg::int32)
{
    return kResultFalse;
}

tresult PLUGIN_API BaseController::getProgramPitchName(Steinberg::Vst::ProgramListID, Steinberg::int32,
    Steinberg::int16, Steinberg::Vst::String128)
{
    return kResultFalse;
}

tresult PLUGIN_API BaseController::selectUnit(Steinberg::Vst::UnitID unitId)
{
    return unitId == Steinberg::Vst::kRootUnitId ? kResultOk : kResultFalse;
}

tresult PLUGIN_API BaseController::getUnitByBus(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection,
    Steinberg::int32, Steinberg::int32, Steinberg::Vst::UnitID& unitId)
{
    unitId = Steinberg::Vst::kRootUnitId;
    return kResultOk;
}

tresult PLUGIN_API BaseController::setUnitProgramData(Steinberg::int32, Steinberg::int32, Steinberg::IBStream*)
{
    return kResultFalse;
}

// ---- the program list

int32_t BaseController::ProgramParamId() const
{
    int32_t id = -1;
    return GetReservedVstParamId(0, id, 0) ? id : -1;
}

void BaseController::ReadFactoryPrograms(const std::string& resourcesFolder)
{
    factoryPrograms_ = ListFactoryPresets(kProductPresetFolder, resourcesFolder + "/" + kBundledPresetsFolder,
        JuceNorvakLib::GetFeaturedPresetsFileName());
    CLog::Log("preset", CLog::eInfo, "program list: ", factoryPrograms_.size(), " factory presets");
}

void BaseController::DropHostProgramLoad()
{
    // A state the host restores is newer than a program it chose before it: Ardour
    // chooses a session's last program again as it reopens the session, then
    // restores the plug-in's state. That program's load, still waiting for a tick,
    // would otherwise land on the restored values.
    if (!presetManager_) return;
    JuceNorvakLib::PresetLoader& loader = presetManager_->GetPresetLoader();
    if (!hostProgram_.Drop(loader.HoldsPreset() ? &loader.GetPath() : nullptr)) return;
    CLog::Log("preset", CLog::eNotice, "the program the host chose gives way to the state it restores: ", hostProgram_.Path());
    loader.Reset();
}

int32_t BaseController::FactoryProgramOfCurrentPreset() const
{
    if (!presetManager_) return -1;
    const JuceNorvakLib::PresetDataId& id = presetManager_->GetCurrent().preset.id;
    if (id.name.empty() || id.pack.empty()) return -1;
    const auto at = std::find(factoryPrograms_.begin(), factoryPrograms_.end(), id.GetFilePath(kProductPresetFolder));
    return at == factoryPrograms_.end() ? -1 : static_cast<int32_t>(at - factoryPrograms_.begin());
}

void BaseController::ShowProgram(int32_t program)
{
    const int32_t id = ProgramParamId();
    VstParam* parameter = id >= 0 && program >= 0 ? GetVstParam(static_cast<uint32_t>(id)) : nullptr;
    if (parameter) ShowProgramValue(static_cast<float>(parameter->toNormalized(program)));
}

void BaseController::ShowProgramValue(float value)
{
    const int32_t id = ProgramParamId();
    VstParam* parameter = id >= 0 ? GetVstParam(static_cast<uint32_t>(id)) : nullptr;
    if (!parameter) return;
    // The component holds the program that plays, and its state saves it, whether
    // or not the host hands the processor the plug-in's edits of this parameter
    // (while a state is restored, the processor's half brings its own).
    if (peer_ && !IsStateLoadingPending()) SendParamToProcessor(&value, sizeof value, static_cast<uint32_t>(id));
    if (static_cast<float>(parameter->CurrentNormalized()) == value) return;
    // Set as it stands, not through SetValue: the host's value of it loads the
    // program, and any other value is a MIDI program change for the hardware browser.
    parameter->SetValueAndNotify(ParamValue(value), kOriginModifier);
    PerformEdit(static_cast<uint32_t>(id), value);
}

void BaseController::TellHostOfInitialProgram()
{
    // A host that names only the programs it loaded itself shows none for a new
    // instance, which plays the program it started on. Told that the program list
    // changed, Ardour 7.3 reads the program parameter and takes the program it names
    // as loaded and unmodified, and loads nothing; its list must be read first (it
    // drops the notice while it has none). Told once, from a tick, never inside a
    // host's call; a restored state or a program the host chose is named by the host
    // itself, and an edited or replaced program is no longer the one it started on.
    const int32_t program = initialProgramUntold_.load(std::memory_order_acquire);
    if (program < 0 || !componentHandler_ || !presetManager_ || InsideHostCall() ||
        !hostReadProgramNames_.load(std::memory_order_acquire))
        return;
    if (!heldEdits_.empty() || presetManager_->GetPresetLoader().HoldsPreset()) return;
    const int32_t id = ProgramParamId();
    const VstParam* parameter = id >= 0 ? GetVstParam(static_cast<uint32_t>(id)) : nullptr;
    if (!parameter || FactoryProgramOfCurrentPreset() != program || !presetManager_->GetModifiedMarker().empty() ||
        static_cast<float>(parameter->CurrentNormalized()) != static_cast<float>(parameter->toNormalized(program))) {
        initialProgramUntold_.store(-1, std::memory_order_release);
        return;
    }
    Steinberg::Vst::IUnitHandler* units = nullptr;
    if (componentHandler_->queryInterface(Steinberg::Vst::IUnitHandler_iid, reinterpret_cast<void**>(&units)) != kResultOk)
        units = nullptr;
    int32_t expected = program;
    if (!initialProgramUntold_.compare_exchange_strong(expected, -1, std::memory_order_acq_rel) || !units) {
        if (units) units->release();
        return;
    }
    CLog::Log("preset", CLog::eNotice, "the host is told that program ", program, " plays");
    units->notifyProgramListChange(kFactoryProgramList, program);
    units->release();
}

bool BaseController::LoadFactoryProgram(int32_t index)
{
    if (!presetManager_ || index < 0 || static_cast<size_t>(index) >= factoryPrograms_.size()) return false;
    const std::string& relative = factoryPrograms_[static_cast<size_t>(index)];
    // The copy in the presets folder is the one the browser lists; the bundle's own
    // when it could not be installed there.
    std::string path;
    try {
        path = JuceNorvakLib::GetPresetsFolder() + "/" + relative;
    } catch (const std::exception& e) {
        CLog::Log("preset", CLog::eWarning, "no presets folder: ", e.what());
    }
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        path = (std::filesystem::path(paramXml_).parent_path() / kBundledPresetsFolder / relative).string();
    CLog::Log("preset", CLog::eNotice, "program ", index, " chosen by the host: ", relative);
    initialProgramUntold_.store(-1, std::memory_order_release); // the host names what it chose
    JuceNorvakLib::PresetLoader& loader = presetManager_->GetPresetLoader();
    if (!loader.LoadPreset(0, path)) return false;
    // The preset loads now, and the host hears its values now, inside its own call,
    // whether or not it lends a run loop: a host that reads every value as soon as
    // the call returns reads the preset's, and no value of the load reaches it after
    // its own load ended (Ardour marks its preset modified by any edit that comes
    // later, and lends no run loop at all until a plug-in window shows). A restart
    // stays held for a tick: Ardour's restart takes a lock its preset load already
    // holds.
    const HostProgramLoad::Applying applying(hostProgram_, true);
    if (loader.Poll()) {
        TellHostOfProgramValues();
        hostProgram_.ToldInCall();
    }
    // A load that waits for the engine is polled by the tick, an open view's
    // toolbar polling only the loads it asked for.
    hostProgram_.Chosen(path, loader.HoldsPreset());
    return true;
}

bool BaseController::LoadFactoryProgramNow(int32_t index)
{
    if (!MessageThread::Instance().IsMessageThread() || !LoadFactoryProgram(index)) return false;
    // Loaded already, unless it waited for the engine: then at the loader's next
    // poll, which is this one.
    JuceNorvakLib::PresetLoader& loader = presetManager_->GetPresetLoader();
    const HostProgramLoad::Applying applying(hostProgram_, true);
    if (loader.HoldsPreset() && loader.Poll()) TellHostOfProgramValues();
    if (loader.HoldsPreset()) return false;
    ShowProgram(index);
    TellHostOfHeldEdits();
    return true;
}

} // namespace WrapperLib
} // namespace Norvak
