// The edit controller's life: construction, the interfaces it answers, start-up and
// shut-down, the component handler and its run loop, the editor and the preset
// database it opens, and what the preset manager asks of it.
#include "vst3/BaseController.h"

#include "BundledPresets.h"
#include "InitialPreset.h"
#include "Log.h"
#include "MultiThreadLoader.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "Params/ContentLoader.h"
#include "Preset/InstrumentCatalogue.h"
#include "Resources.h"
#include "platform/Platform.h"
#include "vst3/HostApplication.h"
#include "vst3/LogConfiguration.h"
#include "vst3/WrapperLibMessage.h"

#include <algorithm>
#include <fstream>

namespace Norvak {
namespace WrapperLib {

using Steinberg::kInvalidArgument;
using Steinberg::kNoInterface;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::FUnknownPrivate::iidEqual;

namespace {

// UnderAaxWrapper compares the host's reported name with this text exactly.
constexpr const char* kAaxHostName = "Norvak AAX Wrapper";
// The first two well-known parameters each start a run of this many consecutive ids (see
// SubscribeToOwnParams).
constexpr uint32_t kNoteRun = 128;

// The process-wide users of the shared editor resources.
std::vector<BaseController*>& GuiClients()
{
    // The list holds plain pointers without references, so a controller has to take itself off
    // before it is destroyed. Both terminate and the destructor do this through ShutdownJuceGui.
    static std::vector<BaseController*> clients;
    return clients;
}

void InitializeJuceGui(BaseController* controller)
{
    auto& clients = GuiClients();
    // A controller is listed at most once, so the single erase in ShutdownJuceGui is enough to
    // remove it.
    if (std::find(clients.begin(), clients.end(), controller) != clients.end()) {
        CLog::Log("gui", CLog::eWarning, "Controller already registered, ", clients.size(), " running.");
        return;
    }
    // The two cases differ only in what is logged: a further controller is registered all the
    // same.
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
    // This makes a repeated call do nothing, as when the destructor follows a completed terminate.
    if (it == clients.end()) return;
    clients.erase(it);
    if (!clients.empty())
        CLog::Log("gui", CLog::eError, "JUCE shutdowned asked, still ", clients.size(), " running.");
    else
        CLog::Log("gui", CLog::eNotice, "JUCE SHUTDOWN GUI ", clients.size(), " instance");
}

std::string ParentFolder(std::string path)
{
    // Both kinds of separator become slashes first, so one search finds the last of either.
    // "C:\a\b.xml" gives "C:/a", and a bare "b.xml" gives an empty string.
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool CanOpen(const std::string& path)
{
    std::ifstream file(path);
    return file.good();
}

} // namespace

// ---- construction

BaseController::BaseController() : BaseController(Resources::GetInstance()->GetProductName()) {}

BaseController::BaseController(const std::string& productName)
{
    // The destructor's last step is the matching Release, so the message thread stays acquired for
    // the controller's whole life.
    MessageThread::Instance().Acquire();
    CLog::Log("init", CLog::eDebug, "In : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::BaseController ] ");
    std::string name = productName;
    // The library prefix and the extension are dropped for the product name: "libFoo.so" gives
    // "Foo". LoadInstrumentFiles gets "Foo.so" and strips the extension itself.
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
    // The timer stops before the members are taken apart, so that no tick reaches a half-destroyed
    // controller.
    timer_.Disconnect();
    editor_.reset();
    receiver_.reset();
    ClearParamActions();
    ShutdownJuceGui(this);
    // terminate nulls each of these pointers after its release, so only those it did not reach are
    // released here.
    if (peer_) peer_->release();
    if (componentHandler_) componentHandler_->release();
    if (hostContext_) hostContext_->release();
    MessageThread::Instance().Release();
}

Steinberg::FUnknown* BaseController::CreateInstance(void*)
{
    // An exception must not pass into the caller of the factory function, so a failed construction
    // becomes a null result.
    try {
        auto* controller = new BaseController();
        // FUnknown is reachable through several bases. The cast picks the one that queryInterface
        // also answers for FUnknown.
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
    // A dot counts as the start of an extension only after the last separator: "a.b/Foo" stays
    // whole, while "a.b/Foo.so" becomes "a.b/Foo".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base = base.substr(0, dot);
    Resources& resources = *Resources::GetInstance();
    // Leaves `out` untouched when the file is not found, so an empty path marks a missing file for
    // the later steps. The plain concatenation relies on FindFile giving the folder with its
    // trailing separator.
    auto find = [&](const std::string& file, bool warn, std::string& out) {
        std::string folder;
        if (resources.FindFile(file, folder, warn)) out = folder + file;
        return !out.empty();
    };
    // A missing file is logged and construction goes on. Whether the controller can start is
    // decided when InitializeSteps reads the parameter file.
    if (!find(base + ".xml", true, paramXml_))
        CLog::Log("description", CLog::eError, "assert fail  => fileStatus ", __FILE__, ":", __LINE__,
            "\n[XML] File not found, unlock and exit.", LogVar("filename", base + ".xml"), LogVar("mParamXML", paramXml_));
    if (!find(base + "_actions.xml", false, actionsXml_))
        CLog::Log("description", CLog::eNotice, "There's no parameter actions XML.");
    // The folder is taken from paramXml_, so this has to come after the search for that file.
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
    // FUnknown is answered through IEditController each time, so clients that compare FUnknown
    // pointers see one object behind all the interfaces.
    if (iidEqual(iid, Steinberg::FUnknown_iid) || iidEqual(iid, Steinberg::IPluginBase_iid) ||
        iidEqual(iid, Steinberg::Vst::IEditController_iid))
        *obj = static_cast<Steinberg::Vst::IEditController*>(this);
    else if (iidEqual(iid, Steinberg::Vst::IEditController2_iid))
        *obj = static_cast<Steinberg::Vst::IEditController2*>(this);
    else if (iidEqual(iid, Steinberg::Vst::IUnitInfo_iid))
        *obj = static_cast<Steinberg::Vst::IUnitInfo*>(this);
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
    // The count is copied first because the member no longer exists after the delete.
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
    // Only references are kept, so both objects must outlive this one. InitializeSteps passes the
    // controller's own mapping and the controller itself.
    ControllerMapping(ParamMappingMgr& mapping, MidiConfigManager& assignments)
        : mapping_(mapping), assignments_(assignments)
    {
    }
    // The handle comes separately from construction because the registry gives it out only for an
    // object that already exists.
    void SetHandle(uint64_t handle) { handle_ = handle; }
    void FillMappingSettings(MappingSettings& out) override
    {
        mapping_.FillSettings(out);
        // Written after FillSettings, so the settings carry this controller's handle whatever the
        // mapping put there.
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
    // terminate gives up the context, so one still held means that an earlier start has not been
    // undone.
    if (hostContext_) return kResultFalse;
    hostContext_ = context;
    if (hostContext_) hostContext_->addRef();
    // Exceptions stop here because the caller is the host. The log is flushed on these paths so
    // that the cause of a failed start does not wait in a buffer.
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
    // Without a run loop in the context the start still succeeds. setComponentHandler then tries
    // the component handler as a second source, through ConnectTimer.
    if (!timer_.Connect(hostContext_, kTimerMilliseconds))
        CLog::Log("init", CLog::eNotice, "the host's context offers no run loop: the controller ticks with its editor");
    CLog::Log("init", CLog::eDebug, "Out : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::initialize ] ");
    return kResultOk;
}

// Builds the controller in order of dependency: descriptions, parameters, resources folder, preset
// manager, actions, MIDI assignments, mapping, initial preset, hardware output, subscriptions and
// finally the registry handle. Later steps use what earlier ones made, so check a step's inputs
// before moving it. A false result or an exception makes initialize answer kResultFalse.
bool BaseController::InitializeSteps(Steinberg::FUnknown*)
{
    ContentLoader loader(0, OutputMidiManager::ControllerItemNames(controllersXml_));
    const int32_t read = MultiThreadLoader::ReadContentOnce(
        [&loader](const std::string& path) {
            loader.mPath = path;
            return loader.ReadContent();
        },
        paramXml_);
    // A read that reports no failure is not enough. Description 0 must exist too, or the start is
    // given up before any parameter is made.
    if (read == MultiThreadLoader::kReadFailed || !InstrumentParamDescArray::GetInstance()->Find(0)) return false;

    slots_[0].instrumentIndex = static_cast<int32_t>(JuceNorvakLib::GetCurrentInstrumentIndex());
    const std::string folder = ParentFolder(paramXml_);
    ReadFactoryPrograms(folder);
    // The preset a new instance starts on. Under the AAX wrapper its values are also
    // the main slot's defaults: the wrapper's parameters take them as theirs.
    JuceNorvakLib::PresetData initial;
    // Loaded ahead of CreateAndAddAllParameters because that call takes the defaults. Outside the
    // AAX wrapper, or when no preset was loaded, it gets an empty map.
    const bool initialLoaded = LoadInitialPreset(initial, folder + "/" + kBundledPresetsFolder);
    CreateAndAddAllParameters(0, slots_[0].instrumentIndex,
        initialLoaded && UnderAaxWrapper() ? initial.values : std::map<std::string, float>{});
    CheckInstrumentIds();

    CLog::Log("description", CLog::eNotice, "Set Resources Folder to : ", folder);
    Resources::GetInstance()->SetResourcesFolder(folder);
    ReadLogConfigurationOnce(); // the user's "log.conf", now that the folder is known

    // The scratch folder (the user's MIDI configuration is kept there), in the
    // user's own data folder.
    tmpFolder_ = ScratchFolderFor(productName_);
    // A failure costs only a warning, and the start goes on: the user's MIDI file is opened below
    // only if it can be read.
    if (!tmpFolder_.empty() && !plat::MakeDirectories(tmpFolder_))
        CLog::Log("init", CLog::eWarning, "could not create the folder ", tmpFolder_);

    presetManager_ = std::make_unique<::Norvak::WrapperLib::PresetManager>(*this, this, &MessageThread::Instance());
    // terminate takes the follower off again before it destroys the manager.
    presetManager_->AddListener(&programFollower_);
    CreateAndAddAllParamActions(0, {});
    // The MIDI assignments: the product's own, then the user's, which terminate saves.
    const std::string product = folder + "/" + kMidiPrefsFileName;
    if (CanOpen(product)) LoadMIDIConfigs(product);
    // Placed between the two loads, so that it runs on the product's assignments before the user's
    // are read.
    KeepProductConfigs();
    const std::string user = UserMidiPrefsToRead(folder, tmpFolder_);
    if (!user.empty() && CanOpen(user)) LoadMIDIConfigs(user);
    // The parameter mapping vocabulary (read once; without the file no parameter is a
    // source), then the sources of slot 0 and their page.
    paramMapping_.LoadConfig(folder);
    paramMapping_.Bind(this, &Proxy());
    // The mapping gets the manager as a plain pointer, which is why terminate ends the mapping
    // before it resets the manager.
    paramMapping_.Init(presetManager_.get());
    paramMapping_.SetCurrentSlot(0, slots_[0].instrumentIndex);
    // A new instance shows the product's first factory preset, which its processor
    // plays; a state the host restores next replaces it. No other thread uses the
    // controller before initialize returns: the preset is taken here, not queued for
    // the message thread, where it could land after a state the host restores next
    // from another thread.
    if (initialLoaded)
        CurrentPresetData() = initial;
    // The preset is announced as the current one only when it has both a name and a pack. Without
    // them its data is stored above, and no program is noted.
    if (initialLoaded && !initial.id.name.empty() && !initial.id.pack.empty()) {
        CLog::Log("description", CLog::eNotice, "[Controller] Preset Initialization");
        TakePresetData(JuceNorvakLib::PresetData(initial), false);
        // Asked after TakePresetData, because the answer depends on the preset that is now
        // current. The release order makes the writes before it visible to a thread that reads the
        // value with acquire.
        initialProgramUntold_.store(FactoryProgramOfCurrentPreset(), std::memory_order_release);
    }
    // The hardware controllers' default assignments, by the names of the main slot's parameters.
    if (!controllersXml_.empty())
        LoadMIDIConfigs(controllersXml_, true, [this](const std::string& name) { return Slot0ParamId(name); });
    StartHardwareOutput();
    // The hardware's tab buttons choose the part the preset browser loads into, and
    // the display shows the part chosen.
    paramMapping_.TabHandler().SetPartSelector([this](int32_t button, std::string& text) {
        // Tested at each press rather than once, because terminate nulls the pointer. Without a
        // browser the button is answered with false.
        return hardwareBrowser_ != nullptr && hardwareBrowser_->SelectSlotFromHardware(button, text);
    });
    paramMapping_.TabHandler().SetDisplaySender([this](const std::string& text) { ShowOnHardwareDisplay(text); });

    // This parameter is required, since the notice below is addressed to it; without it the whole
    // start fails.
    if (!FindParamInterface(kAssignmentChangedId)) {
        CLog::Log("internal", CLog::eError,
            "The parameter kParamIdMidiAssignmentChanged could not be retrieved. param file = ", paramXml_);
        return false;
    }
    // The parameter carries its value as raw bytes of a MidiAssignmentChange, so a
    // default-constructed one gives it data of the right size from the start.
    MidiAssignmentChange none;
    ParamValue noChange;
    noChange.SetData(&none, sizeof none);
    NotifyGuiParamChanged(kSetValue, kOriginController, kAssignmentChangedId, noChange);
    LoadPreferences();

    // Has to follow the creation of the parameters: an id with no parameter behind it is passed
    // over silently.
    SubscribeToOwnParams(true);
    const int32_t engineLoading = GetWellKnownParamId(kEngineLoading, 0);
    // -1 is the answer for a well-known parameter the instrument does not have.
    if (engineLoading != -1) {
        CLog::Log("audio_engine", CLog::eNotice, "[Controller] reset param EngineLoading to 0");
        NotifyGuiParamChanged(kSetObject, kOriginProcessor, static_cast<uint32_t>(engineLoading), ParamValue(0.0f));
    }
    // From here on ConnectTimer may start the timer, and terminate saves the user's assignments
    // and preferences.
    initialized_ = true;
    // The processor finds the mapping through the handle it is sent.
    auto provider = std::make_unique<ControllerMapping>(paramMapping_, *this);
    // The registry is given the object's address. Moving the unique_ptr into mappingProvider_
    // below does not move the object, so the registered pointer stays valid.
    handle_ = ControllerRegistry::Register(static_cast<IMappingProvider*>(provider.get()));
    provider->SetHandle(handle_);
    mappingProvider_ = std::move(provider);
    SyncMappingWithProcessor();
    return true;
}

// Takes the controller down so that users go before what they use: timer, editor, subscriptions,
// mapping, preset database, preset manager, parameters, and then the pointers to the host and the
// peer. It also copes with a start that failed halfway, since the saving steps test initialized_
// and the pointers are tested before use.
tresult PLUGIN_API BaseController::terminate()
{
    CLog::Log("exit", CLog::eDebug, "In : ", __FILE__, ":", __LINE__,
        " [ Norvak::WrapperLib::BaseController::terminate ] ");
    timer_.Disconnect();
    // The processor's mapping goes with the handle (at its next tick).
    ControllerRegistry::Unregister(handle_);
    // Cleared so that the destructor's Unregister does not name this handle again.
    handle_ = 0;
    toldMapping_.reset();
    // The editor's widgets listen to the parameters: it goes before them.
    editor_.reset();
    try {
        StopHardwareOutput();
        // Runs while the parameters still exist, because the listeners are removed through them.
        SubscribeToOwnParams(false);
        for (Slot& slot : slots_) slot.paramActions.clear();
        // Without the initialized_ test, a start that failed early would replace the user's file
        // with incomplete assignments.
        if (initialized_ && !UserMidiPrefsFile().empty()) SaveMIDIConfigs(UserMidiPrefsFile());
        if (initialized_) SavePreferences(-1);
        ClearParamActions();
        paramMapping_.Terminate();
        hardwareBrowser_ = nullptr; // the preset manager's database
        presetDatabase_.reset();
        if (presetManager_) presetManager_->RemoveListener(&programFollower_);
        presetManager_.reset();
        // The parameters are cleared only now, after the editor, the subscriptions, the mapping
        // and the preset manager have gone.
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
    // With this false, a component handler set after terminate no longer starts the timer.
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
        // Goes by the recorded ids rather than the tables used for adding, so it undoes just what
        // was added. An id whose parameter has gone is skipped.
        for (uint32_t id : subscribed_)
            if (BaseParameter* p = FindParamInterface(id)) p->RemoveListener(this);
        subscribed_.clear();
        return;
    }
    // Only ids with a parameter behind them are recorded, which is what the unsubscribing branch
    // relies on.
    auto add = [this](int32_t id) {
        if (id == -1) return;
        if (BaseParameter* p = FindParamInterface(static_cast<uint32_t>(id))) {
            p->AddListener(this);
            subscribed_.push_back(static_cast<uint32_t>(id));
        }
    };
    for (uint32_t i = 0; i < kWellKnownParamCount; ++i) {
        const int32_t id = GetWellKnownParamId(i, 0);
        // Some well-known ids are the first of a run: indices 0 and 1 cover kNoteRun ids, index 2
        // covers 2, index 3 covers 3 and the rest one each. With a first id of 500 at index 3, the
        // ids 500, 501 and 502 are subscribed.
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
        // The first two reserved internal entries start runs of 20, so a first id of 40 covers 40
        // to 59.
        const uint32_t run = i < 2 ? 20 : 1;
        for (uint32_t k = 0; id != -1 && k < run; ++k) add(id + static_cast<int32_t>(k));
    }
    // This id is a constant and comes from none of the three tables, so it is added by itself.
    add(static_cast<int32_t>(kMidiAssignId));
}

tresult PLUGIN_API BaseController::setComponentHandler(Steinberg::Vst::IComponentHandler* handler)
{
    // The same handler has to stop here: below, the release comes before the addRef and could drop
    // the last reference to it.
    if (handler == componentHandler_) return kResultOk;
    // A timer running on the old handler's loop must stop before that handler is released. One
    // that runs on the host context stays, and ConnectTimer then does nothing.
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
    // Does nothing while a timer runs, without a handler, or until InitializeSteps has finished,
    // so it can be called repeatedly.
    if (timer_.Connected() || !componentHandler_ || !initialized_) return;
    timerFromHandler_ = timer_.Connect(componentHandler_, kTimerMilliseconds);
    if (timerFromHandler_) CLog::Log("init", CLog::eNotice, "the controller ticks on the component handler's run loop");
}

namespace {
// One factory of each kind serves all controllers in the process, and null means none was set.
// They are atomic so that setting and reading may happen on different threads.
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
    // Read once into a local, so the null test and the call below use the same factory even if
    // another is set in between.
    const ControllerEditorFactory factory = editorFactory.load();
    if (!factory) {
        CLog::Log("gui", CLog::eNotice, "No editor view in this build; createView(", name ? name : "", ") answers none");
        return nullptr;
    }
    try {
        // The editor is made at the first request and kept, so later views come from the same
        // object until terminate or the destructor drops it.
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

// ---- what the preset manager asks of the controller

void BaseController::SetParamAsEdited(uint32_t origin, uint32_t id, float value)
{
    NotifyGuiParamChanged(kSetValue, origin, id, ParamValue(value));
}

// Puts an instrument into slot 1 or 2. If its display name differs from the slot's, the old
// content is dropped and the parameters, actions and MIDI assignments are built anew; the same
// name skips that. Both ways end by setting the slot-choice parameter and telling the editor,
// unless reading the descriptions fails.
void BaseController::ReloadContent(int32_t slot, int32_t instrumentId)
{
    // Slot 0 holds the main instrument, which InitializeSteps sets up and which is not exchanged
    // here.
    if (slot != 1 && slot != 2) return;
    if (instrumentId < 0 || instrumentId >= static_cast<int32_t>(JuceNorvakLib::kInstrumentCount)) {
        CLog::Log("audio_engine", CLog::eError, "[Controller] no instrument ", instrumentId, " for slot ", slot);
        return;
    }
    const auto slotIndex = static_cast<uint32_t>(slot);
    Slot& s = slots_[slotIndex];
    const std::string name = JuceNorvakLib::GetInstrumentDisplayName(static_cast<unsigned>(instrumentId));
    if (name != s.instrumentName) {
        // The preset manager and the editor let go of the slot first, because the editor's widgets
        // listen to the parameters that are about to be replaced.
        if (presetManager_) presetManager_->RemoveSlot(slot);
        if (editor_) {
            editor_->UnloadSlotGui(slot);
            editor_->ForgetSamplesManager(slot);
        }
        s.instrumentName = name;
        s.paramActions.clear();
        s.samplesManager.reset();
        // Stays -1 for instrument 0 and for an instrument whose XML is not found, so
        // CreateAndAddAllParameters is told that there are no descriptions.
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
        // The slot-choice ids are consecutive and begin with slot 1, so slot 2 uses first + 1.
        const auto id = static_cast<uint32_t>(first + slot - 1);
        const ParamDescriptor& d = Proxy().GetDescriptor(id);
        const auto& values = d.mDiscreteProcessorValues;
        const auto at = std::find(values.begin(), values.end(), instrumentId);
        // Starts from the descriptor's own float, or 0 if it holds none, and keeps that when the
        // instrument is not among the discrete values.
        float value = d.mData.IsFloat() ? d.mData.GetFloat() : 0.0f;
        // The position in the list is scaled to 0..1: with the values 0, 3, 5 and 9, instrument 5
        // is at index 2 and gives 2/3. A list of one value gives 0, which avoids dividing by zero.
        if (at != values.end())
            value = values.size() > 1 ? static_cast<float>(at - values.begin()) / static_cast<float>(values.size() - 1) : 0.0f;
        NotifyGuiParamChanged(kSetValue, kOriginController, id, ParamValue(value));
    }
    // The editor counts the exchangeable slots from 0, hence slot - 1. The first argument is false
    // for a slot without a description.
    if (editor_) editor_->SlotActivated(Proxy().FindSlotDesc(slotIndex) != nullptr, slot - 1);
}

void BaseController::RefreshSlotView(int32_t slot)
{
    if (editor_) editor_->UpdateSlotGui(slot);
}

bool BaseController::EnsurePresetDatabase()
{
    // Once the database is open, further calls return at once. After a failure, or while no
    // factory is set, each call tries again.
    if (presetDatabase_) return true;
    try {
        if (const PresetDatabaseFactory factory = GetPresetDatabaseFactory()) presetDatabase_ = factory(*this);
    } catch (...) {
        CLog::Log("preset", CLog::eError, "The preset database could not be opened");
    }
    return presetDatabase_ != nullptr;
}

std::string BaseController::HostName() const
{
    // Without a context the name is empty, so UnderAaxWrapper answers false.
    return hostContext_ ? GetHostApplicationName(hostContext_) : std::string();
}

bool BaseController::UnderAaxWrapper() const
{
    return HostName() == kAaxHostName;
}

} // namespace WrapperLib
} // namespace Norvak
