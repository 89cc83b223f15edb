#include "vst3/BaseController.h"

#include "Log.h"
#include "MultiThreadLoader.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "Params/ContentLoader.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetArchive.h"
#include "Resources.h"
#include "platform/Platform.h"
#include "vst3/HostApplication.h"
#include "vst3/HostClasses.h"
#include "vst3/LogConfiguration.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/vst/ivsthostapplication.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <unistd.h>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::PresetData;
using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::FUnknownPrivate::iidEqual;

namespace {

constexpr const char* kAaxHostName = "Norvak AAX Wrapper";
constexpr uint32_t kAssignmentChangedId = kInternalParamBit | 4u;
constexpr int32_t kRestartTitles = 16;
constexpr uint32_t kMidiAssignId = kInternalParamBit | 1u;

constexpr uint32_t kNoteRun = 128;

// The process-wide users of the shared editor resources.
std::vector<BaseController*>& GuiClients()
{
    static std::vector<BaseController*> clients;
    return clients;
}

void InitializeJuceGui(BaseController* controller)
{
    auto& clients = GuiClients();
    if (std::find(clients.begin(), clients.end(), controller) != clients.end()) {
        CLog::Log("gui", CLog::eWarning, "Controller already registered, ", clients.size(), " running.");
        return;
    }
    if (clients.empty())
        CLog::Log("gui", CLog::eNotice, "JUCE INITIALIZE GUI");
    else
        CLog::Log("gui", CLog::eError, "JUCE already initialized, ", clients.size(), " running.");
    clients.push_back(controller);
}

void ShutdownJuceGui(BaseController* controller)
{
    auto& clients = GuiClients();
    const auto it = std::find(clients.begin(), clients.end(), controller);
    if (it == clients.end()) return;
    clients.erase(it);
    if (!clients.empty())
        CLog::Log("gui", CLog::eError, "JUCE shutdowned asked, still ", clients.size(), " running.");
    else
        CLog::Log("gui", CLog::eNotice, "JUCE SHUTDOWN GUI ", clients.size(), " instance");
}

std::string ParentFolder(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool CanOpen(const std::string& path)
{
    std::ifstream file(path);
    return file.good();
}

std::atomic<uint32_t>& ThrottleCounter()
{
    static std::atomic<uint32_t> counter{0};
    return counter;
}

// True when a host value is the parameter's current one, as it is or as a host
// keeps it in plain units: made plain (normalizedParamToPlain), stored in single
// precision and made normalised again (plainParamToNormalized), as Ardour hands
// back every value the controller reported.
bool IsCopyOfCurrent(const VstParam& p, double host)
{
    const double current = p.CurrentNormalized();
    if (host == current) return true;
    const auto plain = static_cast<float>(p.toPlain(static_cast<float>(current)));
    return static_cast<float>(p.toNormalized(plain)) == static_cast<float>(host);
}

float FloatFromBytes(const void* bytes)
{
    float v = 0.0f;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

} // namespace

// ---- construction

BaseController::BaseController() : BaseController(Resources::GetInstance()->GetProductName()) {}

BaseController::BaseController(const std::string& productName)
{
    MessageThread::Instance().Acquire();
    CLog::Log("init", CLog::eDebug, "In : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::BaseController ] ");
    std::string name = productName;
    if (name.rfind("lib", 0) == 0) name = name.substr(3);
    productName_ = name.substr(0, name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
    LoadInstrumentFiles(name);
}

BaseController::~BaseController()
{
    ControllerRegistry::Unregister(handle_);
    CLog::Log("exit", CLog::eDebug, "In : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::~BaseController ] FirstCtorLastDtor::Id ",
        reinterpret_cast<uintptr_t>(this));
    timer_.Disconnect();
    editor_.reset();
    receiver_.reset();
    ClearParamActions();
    ShutdownJuceGui(this);
    if (peer_) peer_->release();
    if (componentHandler_) componentHandler_->release();
    if (hostContext_) hostContext_->release();
    MessageThread::Instance().Release();
}

Steinberg::FUnknown* BaseController::CreateInstance(void*)
{
    try {
        auto* controller = new BaseController();
        return static_cast<Steinberg::Vst::IEditController*>(controller);
    } catch (...) {
        CLog::Log("internal", CLog::eError, "could not create instance of controller\n");
        return nullptr;
    }
}

void BaseController::LoadInstrumentFiles(const std::string& productName)
{
    std::string base = productName;
    const size_t dot = base.rfind('.');
    const size_t slash = base.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base = base.substr(0, dot);
    Resources& resources = *Resources::GetInstance();
    auto find = [&](const std::string& file, bool warn, std::string& out) {
        std::string folder;
        if (resources.FindFile(file, folder, warn)) out = folder + file;
        return !out.empty();
    };
    if (!find(base + ".xml", true, paramXml_))
        CLog::Log("description", CLog::eError, "assert fail  => fileStatus ", __FILE__, ":", __LINE__,
            "\n[XML] File not found, unlock and exit.", LogVar("filename", base + ".xml"), LogVar("mParamXML", paramXml_));
    if (!find(base + "_actions.xml", false, actionsXml_))
        CLog::Log("description", CLog::eNotice, "There's no parameter actions XML.");
    controllersXml_ = OutputMidiManager::DefinitionFileIn(ParentFolder(paramXml_));
    if (!find(base + "_gui.xml", true, guiXml_))
        CLog::Log("description", CLog::eError, "assert fail  => fileStatus ", __FILE__, ":", __LINE__,
            "\n[XML] File not found, unlock and exit.", LogVar("filename_gui", base + "_gui.xml"),
            LogVar("mGUIXML", guiXml_));
}

// ---- FUnknown

tresult PLUGIN_API BaseController::queryInterface(const Steinberg::TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, Steinberg::FUnknown_iid) || iidEqual(iid, Steinberg::IPluginBase_iid) ||
        iidEqual(iid, Steinberg::Vst::IEditController_iid))
        *obj = static_cast<Steinberg::Vst::IEditController*>(this);
    else if (iidEqual(iid, Steinberg::Vst::IConnectionPoint_iid))
        *obj = static_cast<Steinberg::Vst::IConnectionPoint*>(this);
    else if (iidEqual(iid, Steinberg::Vst::IMidiMapping_iid))
        *obj = static_cast<Steinberg::Vst::IMidiMapping*>(this);
    else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

Steinberg::uint32 PLUGIN_API BaseController::addRef()
{
    return static_cast<Steinberg::uint32>(++refCount_);
}

Steinberg::uint32 PLUGIN_API BaseController::release()
{
    const int32_t left = --refCount_;
    if (left == 0) delete this;
    return static_cast<Steinberg::uint32>(left);
}

// ---- start-up and shut-down

namespace {

// The controller's parameter mapping as the processor reads it, under the
// controller's registry handle.
class ControllerMapping : public IMappingProvider, public IMidiAssignmentSource {
public:
    ControllerMapping(ParamMappingMgr& mapping, MidiConfigManager& assignments)
        : mapping_(mapping), assignments_(assignments)
    {
    }
    void SetHandle(uint64_t handle) { handle_ = handle; }
    void FillMappingSettings(MappingSettings& out) override
    {
        mapping_.FillSettings(out);
        out.manager = handle_;
    }
    bool FillCurrentUserConfig(MidiAssignmentConfig& out) override
    {
        out = assignments_.GetCurrentMidiConfig(0);
        return true;
    }

private:
    ParamMappingMgr& mapping_;
    MidiConfigManager& assignments_;
    uint64_t handle_ = 0;
};

} // namespace

tresult PLUGIN_API BaseController::initialize(Steinberg::FUnknown* context)
{
    CLog::Log("init", CLog::eDebug, "In : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::initialize ] ");
    CLog::Log("description", CLog::eDebug, "VST3 64 bits");
    InitializeJuceGui(this);
    receiver_ = std::make_shared<int>(0);
    if (hostContext_) return kResultFalse;
    hostContext_ = context;
    if (hostContext_) hostContext_->addRef();
    try {
        if (!InitializeSteps(context)) return kResultFalse;
    } catch (const std::exception& e) {
        CLog::Log("internal", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__, " ", e.what());
        CLog::Flush();
        return kResultFalse;
    } catch (...) {
        CLog::Log("internal", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__);
        CLog::Flush();
        return kResultFalse;
    }
    // A program change or a host's preset load finds the database before any editor
    // opens. The controller works without it: a failure is logged and left there.
    EnsurePresetDatabase();
    if (!timer_.Connect(hostContext_, kTimerMilliseconds))
        CLog::Log("init", CLog::eNotice, "the host's context offers no run loop: the controller ticks with its editor");
    CLog::Log("init", CLog::eDebug, "Out : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::initialize ] ");
    return kResultOk;
}

bool BaseController::InitializeSteps(Steinberg::FUnknown*)
{
    ContentLoader loader(0, OutputMidiManager::ControllerItemNames(controllersXml_));
    const int32_t read = MultiThreadLoader::ReadContentOnce(
        [&loader](const std::string& path) {
            loader.mPath = path;
            return loader.ReadContent();
        },
        paramXml_);
    if (read == MultiThreadLoader::kReadFailed || !InstrumentParamDescArray::GetInstance()->Find(0)) return false;

    slots_[0].instrumentIndex = static_cast<int32_t>(JuceNorvakLib::GetCurrentInstrumentIndex());
    CreateAndAddAllParameters(0, slots_[0].instrumentIndex);
    CheckInstrumentIds();

    const std::string folder = ParentFolder(paramXml_);
    CLog::Log("description", CLog::eNotice, "Set Resources Folder to : ", folder);
    Resources::GetInstance()->SetResourcesFolder(folder);
    ReadLogConfigurationOnce(); // the user's "log.conf", now that the folder is known

    // The scratch folder (the user's MIDI configuration is kept there), in the
    // user's own data folder.
    tmpFolder_ = ScratchFolderFor(productName_);
    if (!tmpFolder_.empty() && !plat::MakeDirectories(tmpFolder_))
        CLog::Log("init", CLog::eWarning, "could not create the folder ", tmpFolder_);

    presetManager_ = std::make_unique<::Norvak::WrapperLib::PresetManager>(*this, this, &MessageThread::Instance());
    CreateAndAddAllParamActions(0, {});
    // The MIDI assignments: the product's own, then the user's, which terminate saves.
    for (const std::string& file : {folder + "/" + kMidiPrefsFileName, UserMidiPrefsFile()})
        if (!file.empty() && CanOpen(file)) LoadMIDIConfigs(file);
    // The parameter mapping vocabulary (read once; without the file no parameter is a
    // source), then the sources of slot 0 and their page.
    paramMapping_.LoadConfig(folder);
    paramMapping_.Bind(this, &Proxy());
    paramMapping_.Init(presetManager_.get());
    paramMapping_.SetCurrentSlot(0, slots_[0].instrumentIndex);
    // The hardware controllers' default assignments, by the names of the main slot's parameters.
    if (!controllersXml_.empty())
        LoadMIDIConfigs(controllersXml_, true, [this](const std::string& name) { return Slot0ParamId(name); });
    StartHardwareOutput();

    if (!FindParamInterface(kAssignmentChangedId)) {
        CLog::Log("internal", CLog::eError,
            "The parameter kParamIdMidiAssignmentChanged could not be retrieved. param file = ", paramXml_);
        return false;
    }
    MidiAssignmentChange none;
    ParamValue noChange;
    noChange.SetData(&none, sizeof none);
    NotifyGuiParamChanged(kSetValue, kOriginController, kAssignmentChangedId, noChange);
    LoadPreferences();

    SubscribeToOwnParams(true);
    const int32_t engineLoading = GetWellKnownParamId(kEngineLoading, 0);
    if (engineLoading != -1) {
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] reset param EngineLoading to 0");
        NotifyGuiParamChanged(kSetObject, kOriginProcessor, static_cast<uint32_t>(engineLoading), ParamValue(0.0f));
    }
    initialized_ = true;
    // The processor finds the mapping through the handle it is sent.
    auto provider = std::make_unique<ControllerMapping>(paramMapping_, *this);
    handle_ = ControllerRegistry::Register(static_cast<IMappingProvider*>(provider.get()));
    provider->SetHandle(handle_);
    mappingProvider_ = std::move(provider);
    SyncMappingWithProcessor();
    return true;
}

tresult PLUGIN_API BaseController::terminate()
{
    CLog::Log("exit", CLog::eDebug, "In : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::terminate ] ");
    timer_.Disconnect();
    // The processor's mapping goes with the handle (at its next tick).
    ControllerRegistry::Unregister(handle_);
    handle_ = 0;
    toldMapping_.reset();
    // The editor's widgets listen to the parameters: it goes before them.
    editor_.reset();
    try {
        StopHardwareOutput();
        SubscribeToOwnParams(false);
        for (Slot& slot : slots_) slot.paramActions.clear();
        if (initialized_ && !UserMidiPrefsFile().empty()) SaveMIDIConfigs(UserMidiPrefsFile());
        if (initialized_) SavePreferences(-1);
        ClearParamActions();
        paramMapping_.Terminate();
        hardwareBrowser_ = nullptr; // the preset manager's database
        presetDatabase_.reset();
        presetManager_.reset();
        for (Slot& slot : slots_) {
            slot.internalParameters.clear();
            slot.vstParameters.clear();
        }
        if (peer_) {
            peer_->release();
            peer_ = nullptr;
        }
        SetStateLoadingPending(false);
        if (componentHandler_) {
            componentHandler_->release();
            componentHandler_ = nullptr;
        }
        if (hostContext_) {
            hostContext_->release();
            hostContext_ = nullptr;
        }
    } catch (const std::exception& e) {
        CLog::Log("internal", CLog::eError, "could not terminate with exception : ", e.what());
        return kResultFalse;
    }
    CLog::Log("exit", CLog::eDebug, "Out : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::terminate ] ");
    initialized_ = false;
    ShutdownJuceGui(this);
    return kResultOk;
}

size_t BaseController::GuiClientCount()
{
    return GuiClients().size();
}

bool BaseController::IsGuiClient(const BaseController* controller)
{
    const auto& clients = GuiClients();
    return std::find(clients.begin(), clients.end(), controller) != clients.end();
}

void BaseController::SubscribeToOwnParams(bool subscribe)
{
    if (!subscribe) {
        for (uint32_t id : subscribed_)
            if (BaseParameter* p = FindParamInterface(id)) p->RemoveListener(this);
        subscribed_.clear();
        return;
    }
    auto add = [this](int32_t id) {
        if (id == -1) return;
        if (BaseParameter* p = FindParamInterface(static_cast<uint32_t>(id))) {
            p->AddListener(this);
            subscribed_.push_back(static_cast<uint32_t>(id));
        }
    };
    for (uint32_t i = 0; i < kWellKnownParamCount; ++i) {
        const int32_t id = GetWellKnownParamId(i, 0);
        const uint32_t run = i < 2 ? kNoteRun : i == 2 ? 2
            : i == 3                                   ? 3
                                                       : 1;
        for (uint32_t k = 0; id != -1 && k < run; ++k) add(id + static_cast<int32_t>(k));
    }
    for (uint32_t i = 0; i < kReservedVstParamCount; ++i) {
        int32_t id = -1;
        if (GetReservedVstParamId(i, id, 0)) add(id);
    }
    for (uint32_t i = 0; i < kReservedInternalParamCount; ++i) {
        const int32_t id = GetReservedInternalParamId(i, 0);
        const uint32_t run = i < 2 ? 20 : 1;
        for (uint32_t k = 0; id != -1 && k < run; ++k) add(id + static_cast<int32_t>(k));
    }
    add(static_cast<int32_t>(kMidiAssignId));
}

// ---- parameters

void BaseController::CreateAndAddAllParameters(uint32_t slot, int64_t instrumentIndex)
{
    if (slot >= kSlotCount) {
        CLog::Log("internal", CLog::eError, __FILE__, ":", __LINE__,
            " [ Norvak::WrapperLib::BaseController::CreateAndAddAllParameters ] Bad slot id ", slot);
        return;
    }
    if (slot > 0) Proxy().SetInstrumentIndexForSlot(slot, instrumentIndex == 0 ? -1 : static_cast<int32_t>(instrumentIndex));
    Slot& s = slots_[slot];
    s.internalParameters.clear();
    s.vstParameters.clear();
    const InstrumentParamDesc* desc = Proxy().FindSlotDesc(slot);
    if (desc) {
        for (uint32_t i = 0; i < desc->mInternalParamDescriptors.size(); ++i) {
            const ParamDescriptor& d = desc->mInternalParamDescriptors[i];
            if (d.mName.empty()) CLog::Log("internal", CLog::eError, "descriptor is not initialized");
            const std::string& title = d.mDisplayName.empty() ? d.mName : d.mDisplayName;
            s.internalParameters.push_back(std::make_unique<InternalParam>(MakeParamId(slot, i, true), d.mDiscrete != 0,
                title, d.mUnitText, d.mData, d.mItemTexts));
        }
        for (uint32_t i = 0; i < desc->mVstParamDescriptors.size(); ++i) {
            const ParamDescriptor& d = desc->mVstParamDescriptors[i];
            if (d.mName.empty()) CLog::Log("internal", CLog::eError, "descriptor is not initialized");
            const std::string& title = d.mDisplayName.empty() ? d.mName : d.mDisplayName;
            const float defaultValue = d.mData.IsFloat() ? d.mData.GetFloat() : 0.0f;
            s.vstParameters.push_back(std::make_unique<VstParam>(MakeParamId(slot, i, false), d.mDiscrete != 0, title,
                d.mUnitText, defaultValue, d.mVst3Flags, d.mItemTexts, static_cast<int32_t>(d.mVstUnitId), d.mMapping));
        }
    }
    ResolveReservedParamIds(slot);
}

BaseParameter* BaseController::FindParamInterface(uint32_t id)
{
    const uint32_t slot = SlotOfParamId(id);
    const uint32_t index = IndexOfParamId(id);
    if (slot < kSlotCount) {
        const Slot& s = slots_[slot];
        if (IsInternalParamId(id)) {
            if (index < s.internalParameters.size() && s.internalParameters[index])
                return s.internalParameters[index].get();
        } else if (index < s.vstParameters.size() && s.vstParameters[index]) {
            return s.vstParameters[index].get();
        }
    }
    CLog::Log("internal", CLog::eError, "Error on read parameters ", LogVar("inParamId", id),
        LogVar("InternalParamIds::GetParamIndex(inParamId)", id & ~kInternalParamBit),
        LogVar("mSlots[0].mInternalParameters.size()", slots_[0].internalParameters.size()),
        LogVar("parameters.getParameterCount()", slots_[0].vstParameters.size()));
    return nullptr;
}

VstParam* BaseController::GetVstParam(uint32_t id)
{
    if (IsInternalParamId(id)) {
        CLog::Log("internal", CLog::eError, "assert fail  => This id is Not a vst ParamId ", LogVar("id", id));
        return nullptr;
    }
    return dynamic_cast<VstParam*>(FindParamInterface(id));
}

bool BaseController::IsSlot0Vst(uint32_t id) const
{
    return !IsInternalParamId(id) && SlotOfParamId(id) == 0;
}

uint32_t BaseController::NotifyAllParameters(uint32_t slot)
{
    if (slot >= kSlotCount) return 0;
    Slot& s = slots_[slot];
    for (auto& p : s.vstParameters)
        if (!Proxy().GetDescriptor(p->GetId()).HasStorageFlag(kIgnoreOnLoad)) p->NotifyListeners(kOriginController);
    uint32_t visited = 0;
    for (auto& p : s.internalParameters) {
        ++visited;
        if (!Proxy().GetDescriptor(p->GetId()).HasStorageFlag(kIgnoreOnLoad)) p->NotifyListeners(kOriginController);
    }
    return visited;
}

Steinberg::int32 PLUGIN_API BaseController::getParameterCount()
{
    return static_cast<Steinberg::int32>(slots_[0].vstParameters.size());
}

tresult PLUGIN_API BaseController::getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info)
{
    if (paramIndex < 0 || static_cast<size_t>(paramIndex) >= slots_[0].vstParameters.size()) return kResultFalse;
    info = slots_[0].vstParameters[static_cast<size_t>(paramIndex)]->getInfo();
    return kResultOk;
}

tresult PLUGIN_API BaseController::getParamStringByValue(Steinberg::Vst::ParamID id,
    Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string)
{
    if (!string || IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return kResultFalse;
    slots_[0].vstParameters[IndexOfParamId(id)]->toString(valueNormalized, string);
    return kResultOk;
}

tresult PLUGIN_API BaseController::getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
    Steinberg::Vst::ParamValue& valueNormalized)
{
    if (!string || IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return kResultFalse;
    return slots_[0].vstParameters[IndexOfParamId(id)]->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
}

Steinberg::Vst::ParamValue PLUGIN_API BaseController::normalizedParamToPlain(Steinberg::Vst::ParamID id,
    Steinberg::Vst::ParamValue valueNormalized)
{
    if (IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return valueNormalized;
    return slots_[0].vstParameters[IndexOfParamId(id)]->toPlain(valueNormalized);
}

Steinberg::Vst::ParamValue PLUGIN_API BaseController::plainParamToNormalized(Steinberg::Vst::ParamID id,
    Steinberg::Vst::ParamValue plainValue)
{
    if (IsInternalParamId(id) || SlotOfParamId(id) != 0 || IndexOfParamId(id) >= slots_[0].vstParameters.size())
        return plainValue;
    return slots_[0].vstParameters[IndexOfParamId(id)]->toNormalized(plainValue);
}

Steinberg::Vst::ParamValue PLUGIN_API BaseController::getParamNormalized(Steinberg::Vst::ParamID id)
{
    if (!MessageThread::Instance().IsMessageThread()) {
        VstParam* p = HostVstParam(id);
        return p ? p->CurrentNormalized() : 0.0;
    }
    VstParam* p = GetVstParam(id);
    return p ? p->CurrentNormalized() : 0.0;
}

tresult PLUGIN_API BaseController::setComponentHandler(Steinberg::Vst::IComponentHandler* handler)
{
    if (handler == componentHandler_) return kResultOk;
    if (timerFromHandler_) {
        timer_.Disconnect();
        timerFromHandler_ = false;
    }
    if (componentHandler_) componentHandler_->release();
    componentHandler_ = handler;
    if (componentHandler_) componentHandler_->addRef();
    // Asked now, and once more at the first tick a view gives (a host may offer its
    // run loop only once it made a window for the plug-in, as Ardour does).
    handlerLoopAsked_ = false;
    ConnectTimer();
    return kResultOk;
}

void BaseController::ConnectTimer()
{
    if (timer_.Connected() || !componentHandler_ || !initialized_) return;
    timerFromHandler_ = timer_.Connect(componentHandler_, kTimerMilliseconds);
    if (timerFromHandler_) CLog::Log("init", CLog::eNotice, "the controller ticks on the component handler's run loop");
}

namespace {
std::atomic<ControllerEditorFactory> editorFactory{nullptr};
std::atomic<PresetDatabaseFactory> databaseFactory{nullptr};
} // namespace

void SetControllerEditorFactory(ControllerEditorFactory factory)
{
    editorFactory.store(factory);
}

ControllerEditorFactory GetControllerEditorFactory()
{
    return editorFactory.load();
}

void SetPresetDatabaseFactory(PresetDatabaseFactory factory)
{
    databaseFactory.store(factory);
}

PresetDatabaseFactory GetPresetDatabaseFactory()
{
    return databaseFactory.load();
}

Steinberg::IPlugView* PLUGIN_API BaseController::createView(Steinberg::FIDString name)
{
    const ControllerEditorFactory factory = editorFactory.load();
    if (!factory) {
        CLog::Log("gui", CLog::eNotice, "No editor view in this build; createView(", name ? name : "", ") answers none");
        return nullptr;
    }
    try {
        if (!editor_) editor_ = factory(*this);
        return editor_ ? editor_->CreateView() : nullptr;
    } catch (const std::exception& e) {
        CLog::Log("internal", CLog::eError, "exception caught when creating view :", e.what());
    } catch (...) {
        CLog::Log("internal", CLog::eError, "non std exception caught when creating view");
    }
    CLog::Log("gui", CLog::eError, "gui not loaded");
    return nullptr;
}

// ---- the message-thread hand-over

void BaseController::OnMessageThread(std::function<void()> task)
{
    if (!receiver_) return;
    MessageThread& thread = MessageThread::Instance();
    if (thread.IsMessageThread())
        task();
    else
        thread.Post(receiver_, std::move(task));
}

void BaseController::NotifyGuiParamChanged(uint32_t kind, uint32_t origin, uint32_t id, const ParamValue& value)
{
    if (!receiver_) return;
    if (MessageThread::Instance().IsMessageThread()) {
        HandleChange(kind, origin, id, value);
        return;
    }
    OnMessageThread([this, kind, origin, id, copy = ParamValue(value)] { HandleChange(kind, origin, id, copy); });
}

void BaseController::HandleChange(uint32_t kind, uint32_t origin, uint32_t id, const ParamValue& value)
{
    switch (kind) {
    case kSetValue:
        SetValue(origin, id, value);
        break;
    case kSetObject:
        if (BaseParameter* p = FindParamInterface(id)) p->SetValueAndNotify(value, origin);
        break;
    default:
        break;
    }
}

// ---- what the preset manager asks of the controller

void BaseController::SetParamAsEdited(uint32_t origin, uint32_t id, float value)
{
    NotifyGuiParamChanged(kSetValue, origin, id, ParamValue(value));
}

void BaseController::ReloadContent(int32_t slot, int32_t instrumentId)
{
    if (slot != 1 && slot != 2) return;
    if (instrumentId < 0 || instrumentId >= static_cast<int32_t>(JuceNorvakLib::kInstrumentCount)) {
        CLog::Log("audio_engine", CLog::eError, "[Controller] no instrument ", instrumentId, " for slot ", slot);
        return;
    }
    const auto slotIndex = static_cast<uint32_t>(slot);
    Slot& s = slots_[slotIndex];
    const std::string name = JuceNorvakLib::GetInstrumentDisplayName(static_cast<unsigned>(instrumentId));
    if (name != s.instrumentName) {
        if (presetManager_) presetManager_->RemoveSlot(slot);
        if (editor_) {
            editor_->UnloadSlotGui(slot);
            editor_->ForgetSamplesManager(slot);
        }
        s.instrumentName = name;
        s.paramActions.clear();
        s.samplesManager.reset();
        int32_t descriptions = -1;
        std::string folder;
        if (instrumentId != 0 && Resources::GetInstance()->FindFile(name + ".xml", folder, false)) {
            const std::string path = folder + name + ".xml";
            ContentLoader loader(static_cast<uint32_t>(instrumentId), {});
            loader.mPath = path;
            if (MultiThreadLoader::ReadContentOnce([&](const std::string&) { return loader.ReadContent(); }, path) ==
                MultiThreadLoader::kReadFailed) {
                CLog::Log("param", CLog::eError, "The parameter file '", path, "' has not been parsed correctly");
                // Forgotten, so that the same request is tried again.
                s.instrumentName.clear();
                s.instrumentIndex = -1;
                return;
            }
            descriptions = instrumentId;
        }
        s.instrumentIndex = instrumentId;
        CreateAndAddAllParameters(slotIndex, descriptions);
        try {
            CreateAndAddAllParamActions(slotIndex, name);
        } catch (...) {
            // Logged by the reader; the slot goes on without actions.
        }
        SetupSlotMidiAssignments(slotIndex, Resources::GetInstance()->GetProductName());
    }
    const int32_t first = GetWellKnownParamId(kSlotChoiceWellKnown, 0);
    if (first != -1) {
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] set param SlotChoice to ", name, " on slot ", slot);
        const auto id = static_cast<uint32_t>(first + slot - 1);
        const ParamDescriptor& d = Proxy().GetDescriptor(id);
        const auto& values = d.mDiscreteProcessorValues;
        const auto at = std::find(values.begin(), values.end(), instrumentId);
        float value = d.mData.IsFloat() ? d.mData.GetFloat() : 0.0f;
        if (at != values.end())
            value = values.size() > 1 ? static_cast<float>(at - values.begin()) / static_cast<float>(values.size() - 1) : 0.0f;
        NotifyGuiParamChanged(kSetValue, kOriginController, id, ParamValue(value));
    }
    if (editor_) editor_->SlotActivated(Proxy().FindSlotDesc(slotIndex) != nullptr, slot - 1);
}

void BaseController::RefreshSlotView(int32_t slot)
{
    if (editor_) editor_->UpdateSlotGui(slot);
}

void BaseController::RestartComponent(int32_t flags)
{
    if (InsideHostCall()) {
        CLog::Log("parameters", CLog::eDebug, "restart held for the next tick ", LogVar("flags", flags));
        heldRestartFlags_ |= flags;
    } else if (componentHandler_) {
        CLog::Log("parameters", CLog::eDebug, "restart sent to host ", LogVar("flags", flags));
        componentHandler_->restartComponent(flags);
    }
}

void BaseController::TellHostOfMirroredValues()
{
    if (!mirroredValuesChanged_) return;
    mirroredValuesChanged_ = false;
    RestartComponent(Steinberg::Vst::kParamValuesChanged);
}

bool BaseController::PerformEdit(uint32_t id, float value)
{
    const auto held = std::find(heldEdits_.begin(), heldEdits_.end(), id);
    if (!InsideHostCall()) {
        if (held != heldEdits_.end()) heldEdits_.erase(held); // told now, newer
        return componentHandler_ && componentHandler_->performEdit(id, value) == kResultOk;
    }
    if (held == heldEdits_.end()) heldEdits_.push_back(id);
    return true;
}

void BaseController::TellHostOfHeldChanges()
{
    if (InsideHostCall()) return;
    // Each with its value now: a later change may have come since.
    for (const uint32_t id : std::exchange(heldEdits_, {}))
        if (const VstParam* p = GetVstParam(id); p && componentHandler_) {
            CLog::Log("parameters", CLog::eDebug, "send held vst ", id, " to host ", p->CurrentNormalized());
            componentHandler_->performEdit(id, p->CurrentNormalized());
        }
    TellHostOfMirroredValues();
    if (const int32_t flags = std::exchange(heldRestartFlags_, 0)) RestartComponent(flags);
}

// ---- values from the editor and the host

bool BaseController::SetValue(uint32_t origin, uint32_t id, const ParamValue& value)
{
    MessageThread& thread = MessageThread::Instance();
    if (thread.Users() > 0 && !thread.IsMessageThread()) {
        // Parameter objects belong to the message thread: the change goes there.
        CLog::Log("message", CLog::eWarning, "SetValue off the message thread: handed over ", LogVar("id", id));
        NotifyGuiParamChanged(kSetValue, origin, id, value);
        return true;
    }
    // The processor hears of a mapping change once the outermost change is done.
    struct Depth {
        BaseController& c;
        explicit Depth(BaseController& owner) : c(owner) { ++c.setValueDepth_; }
        ~Depth()
        {
            if (--c.setValueDepth_ != 0) return;
            if (!c.timer_.Connected() && !c.InsideHostCall()) c.TellHostOfMirroredValues();
            if (!c.mappingTouched_) return;
            c.mappingTouched_ = false;
            c.SyncMappingWithProcessor();
        }
    } depth(*this);
    return SetValueNow(origin, id, value);
}

bool BaseController::SetValueNow(uint32_t origin, uint32_t id, const ParamValue& value)
{
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    if (value.GetType() != desc.mData.GetType()) return false;
    if (!desc.HasStorageFlag(kVariableSize) && value.GetDataSize() > desc.mData.GetDataSize()) return false;
    BaseParameter* p = FindParamInterface(id);
    if (!p) return false;
    const uint32_t slot = SlotOfParamId(id);
    const bool validSlot = slot < kSlotCount;

    const ParamValue* current = p->GetValue();
    const bool changed = !(current && *current == value);
    if (origin == kOriginHost || origin == kOriginMidiLearned || origin >= 7) {
        const bool saved = desc.HasStorageFlag(kSavedInState) || desc.HasStorageFlag(kSavedInPreset) ||
            desc.HasStorageFlag(kSavedInPrefFile);
        if (saved && !desc.HasStorageFlag(kNotSetModified) && presetManager_ && !presetManager_->IsPresetLoading() &&
            changed)
            presetManager_->SetModifiedOnSlot(validSlot ? static_cast<int32_t>(slot) : 0);
    }
    if (paramMapping_.HasSources() &&
        (desc.mMappable || desc.mIsMappingParam || desc.mIsMappingAmountParam || paramMapping_.HasBaseValue(id)))
        mappingTouched_ = true;
    if (origin == kOriginTakeoverTarget)
        p->NotifyListenersWith(value, origin);
    else
        p->SetValueAndNotify(value, origin);

    const LinkedSlotParamIds linked = GetLinkedSlotParamIds(id);
    for (uint32_t i = 0; i < linked.count; ++i) SetValue(origin, linked.ids[i], value);
    // A mapping source drives its destinations (a final value does not go further).
    // A state or preset being applied holds the destinations' own values: the
    // mapping takes their bases from them once it is applied.
    if (desc.mMappable && origin != ParamMappingMgr::kOriginFinal && origin != ParamMappingMgr::kOriginMirrored &&
        value.IsFloat() &&
        !(presetManager_ && presetManager_->IsPresetLoading()))
        paramMapping_.Propagate(static_cast<int32_t>(id), value.GetFloat(), origin);

    const int32_t programChange = MidiHelperId(0, 0) - 14;
    if (MidiHelperId(0, 0) != -1 && static_cast<int32_t>(id) == programChange && value.IsFloat()) {
        const int32_t program = RoundHalfAway(value.GetFloat() * 127.0);
        CLog::Log("midi", CLog::eNotice, " Program Change message catch to select a preset ", program);
        if (program < 0 || program > 127 || !hardwareBrowser_ || !hardwareBrowser_->SelectProgram(program))
            return false;
    }
    if (origin == kOriginTakeoverTarget) return false;
    if (desc.HasStorageFlag(kSavedInPrefFile) && initialized_ && origin != kOriginPresetBrowse)
        SavePreferences(static_cast<int64_t>(id));
    const bool forwarded = origin == kOriginModifier || origin == kOriginController || origin == kOriginPresetBrowse ||
        origin >= 7;
    if (!forwarded || !initialized_) return true;

    if (IsSlot0Vst(id)) {
        if (UnderAaxWrapper() && IsStateLoadingPending()) {
            CLog::Log("message", CLog::eNotice, "do not process any vst parameter during the state loading");
            return true;
        }
        if (origin == ParamMappingMgr::kOriginMirrored) {
            mirroredValuesChanged_ = mirroredValuesChanged_ || changed;
            return true;
        }
        const float v = value.IsFloat() ? value.GetFloat() : 0.0f;
        CLog::Log("parameters", CLog::eInfo, "send vst ", id, " (", p->GetName(), ") to host ", v);
        if (!PerformEdit(id, v)) {
            CLog::Log("message", CLog::eWarning, "could not send vst param perform edit : id ", id, " name ", p->GetName());
            return false;
        }
        if (origin == kOriginPresetBrowse) {
            if (ThrottleCounter().fetch_add(1) >= kThrottleEdits) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ThrottleCounter() = 0;
            }
        }
        return true;
    }
    if (!desc.HasStorageFlag(kTransmittedToProcessor)) return true;
    if (IsStateLoadingPending()) {
        const int32_t sync = GetWellKnownParamId(kStateSynchronisation, 0);
        if (slot != 0 || sync == -1 || static_cast<int32_t>(id) != sync) return true;
    }
    const void* bytes = nullptr;
    uint64_t size = 0;
    value.GetData(bytes, size);
    CLog::Log("parameters", CLog::eInfo, "send internal ", id, " to processor - val = ",
        value.IsFloat() ? std::to_string(value.GetFloat()) : std::string("Data"));
    return SendParamToProcessor(bytes, static_cast<uint32_t>(size), id);
}

tresult PLUGIN_API BaseController::setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value)
{
    MessageThread& thread = MessageThread::Instance();
    const bool onMessageThread = thread.IsMessageThread();
    if (engineLoading_.load()) {
        if (onMessageThread)
            CLog::Log("parameters", CLog::eWarning, "Engine is loading : do not process host event. [State status:",
                stateSyncStep_.load(), "]");
        return kResultFalse;
    }
    if (!onMessageThread) {
        // Possibly the host's audio thread: no log, no lock, no allocation. A slot-0
        // value is held in its parameter, where getState finds it.
        if (value == -1.0) return kResultOk;
        if (!std::isfinite(value)) return kResultFalse;
        value = std::clamp(value, 0.0, 1.0);
        if (VstParam* p = HostVstParam(id)) {
            p->HoldHostValue(value);
            hostValuesHeld_.store(true, std::memory_order_release);
            return kResultOk;
        }
        if (receiver_) thread.Post(receiver_, [this, id, value] { HandleParamNormalized(id, value); });
        return kResultOk;
    }
    CLog::Log("parameters", CLog::eInfo, "Norvak::WrapperLib::BaseController::setParamNormalized[", __LINE__,
        "] receive id : ", id, " - value : ", value);
    const HostCall call(*this);
    if (value == -1.0) return kResultOk;
    if (!std::isfinite(value)) return kResultFalse;
    value = std::clamp(value, 0.0, 1.0); // a host value is normalised
    TakeHostValues(); // values held earlier go first
    return HandleParamNormalized(id, value);
}

VstParam* BaseController::HostVstParam(uint32_t id) const noexcept
{
    // Slot 0's host parameters are made at initialize and kept until terminate.
    if (IsInternalParamId(id) || SlotOfParamId(id) != 0) return nullptr;
    const auto& params = slots_[0].vstParameters;
    const uint32_t index = IndexOfParamId(id);
    return index < params.size() ? params[index].get() : nullptr;
}

void BaseController::TakeHostValues()
{
    if (!hostValuesHeld_.exchange(false, std::memory_order_acq_rel)) return;
    for (const auto& p : slots_[0].vstParameters) {
        Steinberg::Vst::ParamValue value = 0.0;
        if (p && p->TakeHostValue(value)) HandleParamNormalized(p->GetId(), value);
    }
}

void BaseController::OnTimer()
{
    MessageThread& thread = MessageThread::Instance();
    if (!thread.IsMessageThread()) return;
    if (!timer_.Connected() && !handlerLoopAsked_) {
        handlerLoopAsked_ = true;
        ConnectTimer();
    }
    TakeHostValues();
    thread.Pump();
    if (peer_) {
        // A processor that the host gave no run loop of its own runs its tick on this one.
        HostMessage tick;
        tick.setMessageID(kTickMessageId);
        peer_->notify(&tick);
    }
    TellHostOfHeldChanges();
    if (hardwareDisplay_) hardwareDisplay_->Tick();
    paramMapping_.TabHandler().Tick(HandlerHWControllerTab::Clock::now());
    SyncMappingWithProcessor();
    // An open view's toolbar polls a preset load of its own; without one it is polled here.
    if (presetDatabase_) presetDatabase_->Tick(!(editor_ && editor_->RunsTimers()));
}

bool BaseController::EnsurePresetDatabase()
{
    if (presetDatabase_) return true;
    try {
        if (const PresetDatabaseFactory factory = GetPresetDatabaseFactory()) presetDatabase_ = factory(*this);
    } catch (...) {
        CLog::Log("preset", CLog::eError, "The preset database could not be opened");
    }
    return presetDatabase_ != nullptr;
}

tresult BaseController::HandleParamNormalized(uint32_t id, double value)
{
    try {
        const int32_t first = MidiHelperId(0, 0);
        if (first != -1 && !IsInternalParamId(id) && IsMidiCCHelperIndex(static_cast<uint32_t>(first), id))
            return HandleMidiHelper(id, static_cast<float>(value));
        // A host hands the controller's own values back (Ardour every one it was
        // told, through its plain units): no change, nothing reacts to it (a choice's
        // actions would set their targets again over a loaded preset's values). A
        // MIDI helper's value is a controller's message: each one counts.
        if (const VstParam* p = HostVstParam(id); p && IsCopyOfCurrent(*p, value)) return kResultOk;
        int32_t controller = -1, channel = -1;
        GetMidiCCAssignedToParam(static_cast<int32_t>(id), controller, channel);
        if (controller >= 0) {
            CLog::Log("midi", CLog::eInfo, "Norvak::WrapperLib::BaseController::setParamNormalized[", __LINE__,
                "] Unassigned param id ", id, " cc ", controller, " chan ", channel);
            NotifyGuiParamChanged(kSetObject, kOriginController,
                static_cast<uint32_t>(MidiHelperId(controller, channel)), ParamValue(-1.0f));
        }
        // SetValue stores the value in the host parameter (origin 0 stores it as it
        // is), after comparing it with the one it replaces.
        if (!GetVstParam(id)) return kResultFalse;
        NotifyGuiParamChanged(kSetValue, kOriginHost, id, ParamValue(static_cast<float>(value)));
        return kResultOk;
    } catch (...) {
        CLog::Log("internal", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__);
        return kResultFalse;
    }
}

int32_t BaseController::MidiHelperId(int32_t controller, int32_t channel) const
{
    const InstrumentParamDesc* desc = Proxy().FindSlotDesc(0);
    if (!desc || desc->mFirstMIDIHelper == kNoIndex) return -1;
    return static_cast<int32_t>(desc->mFirstMIDIHelper) + channel * kMidiCcCount + controller;
}

void BaseController::BeginEdit(uint32_t, uint32_t id)
{
    if (componentHandler_) componentHandler_->beginEdit(id);
}

void BaseController::EndEdit(uint32_t, uint32_t id)
{
    if (componentHandler_) componentHandler_->endEdit(id);
}

void BaseController::SetParamName(uint32_t id, const std::string& name)
{
    BaseParameter* p = FindParamInterface(id);
    if (!p || p->GetName() == name) return;
    p->SetName(name);
    if (!IsInternalParamId(id) && initialized_) RestartComponent(kRestartTitles);
}

void BaseController::SetParamDefaultValue(uint32_t id, float value)
{
    if (BaseParameter* p = FindParamInterface(id)) p->SetDefaultValue(value);
}

uint32_t BaseController::AddListener(uint32_t id, IParamListener* listener)
{
    if (BaseParameter* p = FindParamInterface(id)) p->AddListener(listener);
    const uint32_t token = nextListenerToken_;
    nextListenerToken_ = ((nextListenerToken_ - 7u) % 4294967287u) + 9u;
    return token;
}

void BaseController::RemoveListener(uint32_t id, IParamListener* listener)
{
    BaseParameter* p = FindParamInterface(id);
    if (!p) {
        CLog::Log("internal", CLog::eError, "assert fail  => param != nullptr ", LogVar("id", id),
            LogVar("index", IndexOfParamId(id)));
        return;
    }
    p->RemoveListener(listener);
}

void BaseController::ChangeRegisteredController(IParamListener* listener, uint32_t oldId, uint32_t newId)
{
    BaseParameter* oldParam = FindParamInterface(oldId);
    if (!oldParam)
        CLog::Log("internal", CLog::eError, "assert fail  => oldparam != nullptr ", LogVar("oldId", oldId));
    else if (!oldParam->RemoveListener(listener))
        CLog::Log("internal", CLog::eError, "assert fail  => was_registered ",
            "ChangeRegisteredController: must be registered previously", LogVar("oldId", oldId), LogVar("newId", newId));
    BaseParameter* newParam = FindParamInterface(newId);
    if (!newParam) {
        CLog::Log("internal", CLog::eError, "assert fail  => newparam != nullptr ", LogVar("newId", newId));
        return;
    }
    newParam->AddListener(listener);
}

BaseParameter* BaseController::GetParamInterface(uint32_t id)
{
    BaseParameter* p = FindParamInterface(id);
    if (p) return p;
    CLog::Log("internal", CLog::eError, "paraminterface is null ", LogVar("inParamId", id),
        LogVar("InternalParamIds::IsInternalParam(inParamId)", IsInternalParamId(id) ? 1 : 0));
    throw std::out_of_range("ParamInterface " + std::to_string(id) + " not found");
}

BaseParameter* BaseController::GetWellKnownParam(uint32_t index)
{
    if (index >= kWellKnownParamCount) return nullptr;
    const int32_t id = GetWellKnownParamId(index, 0);
    return id == -1 ? nullptr : FindParamInterface(static_cast<uint32_t>(id));
}

BaseParameter* BaseController::GetReservedVstParam(uint32_t index)
{
    int32_t id = -1;
    if (index >= kReservedVstParamCount || !GetReservedVstParamId(index, id, 0))
        throw std::out_of_range(std::string("ParamInterface for reserved vst ") +
            (index < kReservedVstParamCount && ReservedVstParamNames[index] ? ReservedVstParamNames[index] : "") +
            " not found");
    return FindParamInterface(static_cast<uint32_t>(id));
}

BaseParameter* BaseController::GetReservedInternalParam(uint32_t index)
{
    const int32_t id = index < kReservedInternalParamCount ? GetReservedInternalParamId(index, 0) : -1;
    if (id == -1)
        throw std::out_of_range(std::string("ParamInterface for reserved internal ") +
            (index < kReservedInternalParamCount && ReservedInternalParamNames[index] ? ReservedInternalParamNames[index]
                                                                                      : "") +
            " not found");
    return FindParamInterface(static_cast<uint32_t>(id));
}

std::string BaseController::GetParamName(uint32_t id)
{
    return Proxy().GetDescriptor(id).mName;
}

std::string BaseController::HostName() const
{
    return hostContext_ ? GetHostApplicationName(hostContext_) : std::string();
}

bool BaseController::UnderAaxWrapper() const
{
    return HostName() == kAaxHostName;
}

float BaseController::FloatOf(int32_t id)
{
    if (id == -1) return 0.0f;
    BaseParameter* p = FindParamInterface(static_cast<uint32_t>(id));
    const ParamValue* v = p ? p->GetValue() : nullptr;
    return v && v->IsFloat() ? v->GetFloat() : 0.0f;
}

// ---- the value interface of presets and actions

float BaseController::GetVstParameterValue(uint32_t id)
{
    BaseParameter* p = FindParamInterface(id);
    const ParamValue* v = p ? p->GetValue() : nullptr;
    return v && v->IsFloat() ? v->GetFloat() : -1.0f;
}

void BaseController::SetVstValue(uint32_t id, float value, uint32_t origin)
{
    if (Proxy().GetDescriptor(id).mName.empty()) {
        CLog::Log("internal", CLog::eError,
            "[ Norvak::WrapperLib::BaseController::SetVstValue ] descriptor is not initialized");
        return;
    }
    if (!FindParamInterface(id)) {
        CLog::Log("internal", CLog::eError, "[ Norvak::WrapperLib::BaseController::SetVstValue ] local value not initialized");
        return;
    }
    // A host value is normalised; one that is not a number (a damaged state) changes nothing.
    if (!std::isfinite(value)) {
        CLog::Log("parameters", CLog::eError, "BaseController: value refused for ", id);
        return;
    }
    NotifyGuiParamChanged(kSetValue, origin, id, ParamValue(std::clamp(value, 0.0f, 1.0f)));
}

void BaseController::GetInternalValue(uint32_t id, uint64_t& outSize, const void*& outBytes)
{
    outSize = 0;
    outBytes = nullptr;
    BaseParameter* p = FindParamInterface(id);
    if (const ParamValue* v = p ? p->GetValue() : nullptr) v->GetData(outBytes, outSize);
}

bool BaseController::SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin)
{
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    if (desc.mName.empty()) {
        CLog::Log("internal", CLog::eError,
            "[ Norvak::WrapperLib::BaseController::SetInternalValue ] descriptor is not initialized");
        return false;
    }
    if (!desc.HasStorageFlag(kVariableSize) && desc.mData.GetDataSize() < size) {
        CLog::Log("state", CLog::eError, " desc size shorter than param size received ", LogVar("inByteSize", size),
            LogVar("desc.mData.GetDataSize()", desc.mData.GetDataSize()), LogVar("inParamId", id));
        return false;
    }
    ParamValue value;
    if (desc.mData.IsFloat()) {
        if (bytes && size < sizeof(float)) {
            CLog::Log("state", CLog::eError, "float value of fewer than 4 bytes refused ", LogVar("inByteSize", size),
                LogVar("inParamId", id));
            return false;
        }
        value.SetFloat(bytes ? FloatFromBytes(bytes) : 0.0f);
    } else {
        value.SetData(bytes, size);
    }
    NotifyGuiParamChanged(kSetValue, origin, id, value);
    return true;
}

// ---- state

bool BaseController::IsStateLoadingPending()
{
    if (stateLoadingPending_.load(std::memory_order_acquire)) {
        const auto now = Now();
        if (now - pendingSince_.load(std::memory_order_acquire) >= kStateLoadingTimeout &&
            stateLoadingPending_.exchange(false, std::memory_order_acq_rel))
            CLog::Log("state", CLog::eWarning, "[SYNCHRO] state loading not confirmed by the processor in time: released",
                LogVar("mStateSyncStep", stateSyncStep_.load()));
    }
    return stateLoadingPending_.load(std::memory_order_acquire);
}

void BaseController::SetStateLoadingPending(bool pending)
{
    // The time goes first: whoever sees the flag set sees when it was set.
    if (pending) pendingSince_.store(Now(), std::memory_order_release);
    stateLoadingPending_.store(pending, std::memory_order_release);
}

bool BaseController::WritePresetDataToStream(Steinberg::IBStream* stream, const PresetData& preset)
{
    std::ostringstream text;
    JuceNorvakLib::SerializePresetData(text, preset);
    std::string bytes = text.str();
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
    Steinberg::int32 written = 0;
    const tresult r = stream->write(bytes.data(), static_cast<Steinberg::int32>(bytes.size()), &written);
    if (r != kResultOk || written != static_cast<Steinberg::int32>(bytes.size())) {
        CLog::Log("preset", CLog::eError, "error while writing in IBstream");
        return false;
    }
    return true;
}

bool BaseController::ReadPresetDataFromStream(PresetData& preset, Steinberg::IBStream* stream)
{
    Steinberg::int64 p = 0, e = 0;
    if (stream->tell(&p) != kResultOk || stream->seek(0, Steinberg::IBStream::kIBSeekEnd, nullptr) != kResultOk ||
        stream->tell(&e) != kResultOk || stream->seek(p, Steinberg::IBStream::kIBSeekSet, nullptr) != kResultOk ||
        p < 0 || e < p) {
        CLog::Log("preset", CLog::eError, "state stream refused: its size is unknown");
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(e - p);
    if (size > kMaxStateBytes) {
        CLog::Log("preset", CLog::eError, "state stream refused: too large ", LogVar("size", size),
            LogVar("limit", kMaxStateBytes));
        return false;
    }
    std::string buffer(size, '\0');
    Steinberg::int32 got = 0;
    if (stream->read(buffer.data(), static_cast<Steinberg::int32>(size), &got) != kResultOk ||
        got != static_cast<Steinberg::int32>(size)) {
        CLog::Log("preset", CLog::eError, "error while reading in IBstream", LogVar("expected", size), LogVar("read", got));
        return false;
    }
    JuceNorvakLib::DeserializeWholePresetData(preset, buffer);
    return true;
}

bool BaseController::HasStateToRead(Steinberg::IBStream* stream)
{
    if (!stream) {
        CLog::Log("state", CLog::eNotice, "Empty state");
        return false;
    }
    Steinberg::int64 position = 0;
    char byte = 0;
    Steinberg::int32 got = 0;
    if (stream->tell(&position) != kResultOk || stream->read(&byte, 1, &got) != kResultOk || got != 1) {
        CLog::Log("state", CLog::eNotice, "Size null");
        return false;
    }
    return stream->seek(position, Steinberg::IBStream::kIBSeekSet, nullptr) == kResultOk;
}

tresult PLUGIN_API BaseController::getState(Steinberg::IBStream* state)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::getState ] ");
    if (!state || !presetManager_) return kResultFalse;
    // The state holds every value the host has set, also from other threads.
    if (MessageThread::Instance().IsMessageThread()) TakeHostValues();
    try {
        const PresetData preset = presetManager_->GetControllerState();
        if (!WritePresetDataToStream(state, preset)) return kResultFalse;
        DumpStateToFile(preset, "debug_getStateController.bin");
        return kResultOk;
    } catch (const std::exception& e) {
        CLog::Log("state", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__, " ", e.what());
        return kResultFalse;
    }
}

tresult PLUGIN_API BaseController::setComponentState(Steinberg::IBStream* state)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::setComponentState ] ");
    const HostCall call(*this);
    // An empty stream restores nothing: the host must not be told it did.
    if (!HasStateToRead(state)) return state ? kResultFalse : kResultOk;
    if (MessageThread::Instance().IsMessageThread()) TakeHostValues(); // older than the state
    try {
        PresetData preset;
        if (!ReadPresetDataFromStream(preset, state)) return kResultFalse;
        DumpStateToFile(preset, "debug_setComponentStateController.bin");
        if (GetWellKnownParamId(kStateSynchronisation, 0) == -1 && !UnderAaxWrapper())
            return setStateFromPresetData(preset, true, true);
        return kResultOk;
    } catch (const std::exception& e) {
        CLog::Log("state", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__, " ", e.what());
        return kResultFalse;
    }
}

tresult PLUGIN_API BaseController::setState(Steinberg::IBStream* state)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::setState ] ");
    const HostCall call(*this);
    // An empty stream restores nothing: the host must not be told it did.
    if (!HasStateToRead(state)) return state ? kResultFalse : kResultOk;
    if (MessageThread::Instance().IsMessageThread()) TakeHostValues(); // older than the state
    try {
        PresetData preset;
        if (!ReadPresetDataFromStream(preset, state)) return kResultFalse;
        preset.id.UpdateLegacyFields(true);
        for (auto& child : preset.children) child.UpdateLegacyFields(true);
        static std::atomic<int> dumps{0};
        DumpStateToFile(preset, "debug_setStateController" + std::to_string(dumps++) + ".bin");
        const int32_t sync = GetWellKnownParamId(kStateSynchronisation, 0);
        if (sync == -1) return setStateFromPresetData(preset, true, true);
        CLog::Log("state", CLog::eNotice, "[SYNCHRO] Controller state received host= ", HostName());
        stateSyncStep_.store(1, std::memory_order_release);
        const float opening = StateSyncStepToValue(1);
        SendParamToProcessor(&opening, sizeof opening, static_cast<uint32_t>(sync));
        const tresult result = setStateFromPresetData(preset, false, true);
        stateSyncStep_.store(2, std::memory_order_release);
        return result;
    } catch (const std::exception& e) {
        CLog::Log("state", CLog::eError, "assert fail  => false ", __FILE__, ":", __LINE__, " ", e.what());
        return kResultFalse;
    }
}

tresult BaseController::setStateFromPresetData(const PresetData& preset, bool clearPending, bool acceptModified)
{
    CLog::Log("state", CLog::eInfo, "In : [ Norvak::WrapperLib::BaseController::setStateFromPresetData ] ");
    if (!presetManager_) return kResultFalse;
    SetStateLoadingPending(true);
    // The manager's fields belong to the message thread: the state travels in the task.
    OnMessageThread([this, preset, acceptModified] {
        if (!presetManager_) return;
        if (UnderAaxWrapper()) {
            presetManager_->ResetEngineLoading();
            presetManager_->SetPresetLoading(false, 0);
        }
        presetManager_->ReceiveHostState(preset, true, acceptModified);
        // The restored destinations hold their own values: the mapping takes its
        // bases (and the destinations of the restored sources) from them.
        if (paramMapping_.HasSources()) {
            paramMapping_.OnCurrentPresetChanged();
            SyncMappingWithProcessor();
        }
    });
    if (clearPending) SetStateLoadingPending(false);
    return kResultOk;
}

// ---- the connection to the processor

tresult PLUGIN_API BaseController::connect(Steinberg::Vst::IConnectionPoint* other)
{
    CLog::Log("init", CLog::eDebug, "Norvak::WrapperLib::BaseController::connect", "BaseController connect()\n");
    if (!other) return kInvalidArgument;
    if (peer_) return kResultFalse;
    peer_ = other;
    peer_->addRef();
    toldMapping_.reset();
    SyncMappingWithProcessor();
    return kResultOk;
}

void BaseController::SyncMappingWithProcessor()
{
    if (!peer_ || !handle_ || !mappingProvider_) return;
    auto now = std::make_unique<MappingSettings>();
    mappingProvider_->FillMappingSettings(*now);
    if (toldMapping_ && SameMapping(*toldMapping_, *now)) return;
    toldMapping_ = std::move(now);
    HostMessage message;
    if (!SendControllerHandleMessage(handle_, &message) || peer_->notify(&message) != kResultOk)
        CLog::Log("message", CLog::eError, "could not send the controller's handle to the processor");
}

tresult PLUGIN_API BaseController::disconnect(Steinberg::Vst::IConnectionPoint* other)
{
    CLog::Log("exit", CLog::eDebug, "Norvak::WrapperLib::BaseController::disconnect", "BaseController::disconnect()\n");
    if (!peer_ || other != peer_) return kResultFalse;
    peer_->release();
    peer_ = nullptr;
    if (stateLoadingPending_.load(std::memory_order_acquire)) {
        CLog::Log("state", CLog::eWarning, "[SYNCHRO] processor disconnected during state loading: released");
        SetStateLoadingPending(false);
    }
    return kResultOk;
}

tresult PLUGIN_API BaseController::notify(Steinberg::Vst::IMessage* message)
{
    if (!message) {
        CLog::Log("message", CLog::eError, "input message ptr is null");
        return kResultFalse;
    }
    const HostCall call(*this);
    try {
        ReceivedParam received;
        if (ReadInternalParamMessage(message, received) == ReceiveResult::Ok) {
            ApplyParameterFromProcessor(received.payload, received.size, received.id);
            return kResultOk;
        }
        if (message->getMessageID() && std::strcmp(message->getMessageID(), kLatencyChangedMessageId) == 0) {
            RestartComponent(Steinberg::Vst::kLatencyChanged);
            return kResultOk;
        }
        CLog::Log("message", CLog::eError, "could not convert message");
        return kResultFalse;
    } catch (...) {
        CLog::Log("message", CLog::eError, "exception when sending message");
        return kResultFalse;
    }
}

bool BaseController::SendParamToProcessor(const void* data, uint32_t size, uint32_t id)
{
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    const uint32_t index = id & ~kInternalParamBit;
    if (desc.mName.empty()) {
        CLog::Log("description", CLog::eError, "BC::paramid descriptor not found - idx = ", index, " name : ", desc.mName);
        return false;
    }
    if (!data || desc.mData.GetDataSize() < size) {
        CLog::Log("description", CLog::eError, "BC::incoherent datasizeof no data - idx = ", index, " name : ", desc.mName);
        return false;
    }
    if (!desc.HasStorageFlag(kTransmittedToProcessor)) {
        CLog::Log("message", CLog::eError, "BC::this message should not be send to the processor - idx = ", index,
            " name : ", desc.mName);
        return false;
    }
    HostMessage message;
    if (!SendInternalParamMessage(id, data, size, &message)) {
        CLog::Log("message", CLog::eError, "BC::could not convert data to steinberg msg - idx = ", index, " name : ",
            desc.mName);
        return false;
    }
    if (!peer_ || peer_->notify(&message) != kResultOk) {
        CLog::Log("message", CLog::eError, "BC::could not send steinberg msg - idx = ", index, " name : ", desc.mName);
        return false;
    }
    return true;
}

bool BaseController::ApplyParameterFromProcessor(const void* data, uint32_t size, uint32_t id)
{
    if (!data) {
        CLog::Log("internal", CLog::eError, "feedback data parameter of applyprocessing feedback is null");
        return false;
    }
    if (!initialized_) {
        CLog::Log("internal", CLog::eError, "[P->C] do not process as Controller not yet initialized [Id:", id, "]");
        return true;
    }
    const int32_t sync = GetWellKnownParamId(kStateSynchronisation, 0);
    int32_t restored = 2;
    if (sync != -1 && static_cast<int32_t>(id) == sync && size >= sizeof(float) &&
        FloatFromBytes(data) == StateSyncStepToValue(4) &&
        stateSyncStep_.compare_exchange_strong(restored, 5, std::memory_order_acq_rel)) {
        CLog::Log("state", CLog::eNotice, "[SYNCHRO] C<-P : Processor done");
        SetStateLoadingPending(false);
        const float done = StateSyncStepToValue(2);
        SendParamToProcessor(&done, sizeof done, id);
    }
    const uint32_t slot = SlotOfParamId(id);
    if (slot >= kSlotCount) {
        CLog::Log("internal", CLog::eError, "[P->C] cannot find slot id associated to parameter [Id:", id, "]");
        return false;
    }
    const ParamDescriptor& desc = Proxy().GetDescriptor(id);
    const bool stream = desc.mHasStream != 0;
    if (IsStateLoadingPending() && !stream) {
        CLog::Log("internal", CLog::eNotice, "[P->C] do not process as Controller is loading its state [Id:", id,
            "][State Status ", stateSyncStep_.load(), "]");
        return true;
    }
    if (engineLoading_.load() && slot != 0 && !stream) {
        CLog::Log("internal", CLog::eNotice,
            "[P->C] do not process other parameter than slot 0 during engine loading [Id:", id, "][SlotId:", slot, "]");
        return true;
    }
    BaseParameter* p = FindParamInterface(id);
    if (!p) {
        CLog::Log("process", CLog::eError, "Norvak::WrapperLib::BaseController::ApplyParameterFromProcessor",
            "can' t apply param ", LogVar("inId", id), " as parameter is not found ");
        return true;
    }
    if (!PayloadFitsDescriptor(desc, size)) {
        CLog::Log("message", CLog::eError, "[P->C] value refused: its size does not fit the parameter ", LogVar("inId", id),
            LogVar("size", size));
        return false;
    }
    CLog::Log("parameters", CLog::eDebug, "BaseController::Apply internal parameter (Proc->Cont) ", id, " name:",
        p->GetName());
    ParamValue value;
    if (desc.mData.IsFloat())
        value.SetFloat(FloatFromBytes(data));
    else
        value.SetData(data, size);
    NotifyGuiParamChanged(kSetObject, kOriginController, id, value);
    const int32_t first = MidiHelperId(0, 0);
    if (first != -1 && static_cast<int32_t>(id) == first - 14 && value.IsFloat())
        NotifyGuiParamChanged(kSetValue, kOriginController, id, value);
    return true;
}

// ---- preferences

bool BaseController::LoadPreferences()
{
    if (!preferences_.Load()) return false;
    auto apply = [this](const std::string& name, const ParamValue& value) {
        uint32_t index = 0;
        if (!Proxy().FindParamIndexByName(0, name, index)) return;
        NotifyGuiParamChanged(kSetValue, kOriginController,
            MakeParamId(0, index & ~kInternalParamBit, IsInternalParamId(index)), value);
    };
    for (const Preferences::ParamValue& entry : preferences_.paramValues) apply(entry.name, ParamValue(entry.value));
    for (const Preferences::ParamData& entry : preferences_.paramData) {
        ParamValue value;
        value.SetData(entry.data.data(), entry.data.size());
        apply(entry.name, value);
    }
    return true;
}

bool BaseController::GetGuiPreference(const std::string& name, float& value)
{
    return preferences_.GetGuiValue(name, value);
}

void BaseController::SetGuiPreference(const std::string& name, float value)
{
    preferences_.guiValues[name] = value;
    preferences_.Save();
}

bool BaseController::SavePreferences(int64_t id)
{
    // Stores one parameter: a float as its float (-1 without an object), data as is.
    auto store = [this](uint32_t paramId, bool onlyFourBytes) {
        const ParamDescriptor& desc = Proxy().GetDescriptor(paramId);
        BaseParameter* p = FindParamInterface(paramId);
        const ParamValue* value = p ? p->GetValue() : nullptr;
        if (onlyFourBytes && (!value || value->GetDataSize() != 4)) return;
        if (desc.mData.IsFloat() || (value && value->IsFloat())) {
            preferences_.SetParamValue(desc.mName, value && value->IsFloat() ? value->GetFloat() : -1.0f);
        } else if (value) {
            const void* bytes = nullptr;
            uint64_t size = 0;
            value->GetData(bytes, size);
            preferences_.SetParamData(desc.mName, bytes, static_cast<size_t>(size));
        }
    };
    if (id >= 0) {
        store(static_cast<uint32_t>(id), false);
    } else {
        const InstrumentParamDesc* desc = Proxy().FindSlotDesc(0);
        for (uint32_t i = 0; desc && i < desc->mInternalParamDescriptors.size(); ++i)
            if (desc->mInternalParamDescriptors[i].HasStorageFlag(kSavedInPrefFile)) store(MakeParamId(0, i, true), true);
        for (uint32_t i = 0; desc && i < desc->mVstParamDescriptors.size(); ++i)
            if (desc->mVstParamDescriptors[i].HasStorageFlag(kSavedInPrefFile)) store(MakeParamId(0, i, false), false);
    }
    return preferences_.Save();
}

} // namespace WrapperLib
} // namespace Norvak
