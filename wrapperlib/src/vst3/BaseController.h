// The plug-in's edit controller. It publishes the product's host-visible
// parameters, keeps the internal ones, applies and saves the controller's state,
// talks to the processor over the plug-in SDK's connection, answers the host's MIDI
// controller mapping and runs MIDI learn.
//
// Its definitions are spread by concern: BaseController.cpp (life cycle, handler,
// editor), BaseControllerParams.cpp (parameter objects and host information),
// BaseControllerValues.cpp (values between editor, controller and host; the tick),
// BaseControllerState.cpp (state and preferences), BaseControllerConnection.cpp
// (the processor), BaseControllerPrograms.cpp (units, program list, about box),
// BaseControllerMidi.cpp, BaseControllerReactions.cpp and BaseControllerActions.cpp.
// Mechanisms with a rule of their own have types of their own: the values told to
// the host (HostEchoes, which the processor shares), the gestures open at the host (GestureSet) and a program
// the host chose on its way through the preset loader (HostProgramLoad).
//
// Threads: every parameter object, the preset manager and the assignment table
// belong to the message thread (MessageThread; the host's user-interface thread).
// Entry points that a host may call from another thread (setParamNormalized,
// SetValue) hand their work to the message thread and answer at once. A host value
// of a slot-0 parameter set on another thread (a host's automation or audio thread)
// is held in its parameter without a lock or an allocation: getParamNormalized and
// getState read it at once, and the message thread applies it (listeners, the
// modified mark) at its next tick or state call. With a host run loop the
// controller ticks every kTimerMilliseconds: held host values are applied and work
// posted to the message thread runs.
//
// Contract for host input: a state stream is read only when its size is known, at
// most kMaxStateBytes and read in full; a message payload is applied only when its
// sizes agree and a float gets its 4 bytes. A refused input is logged and changes
// nothing. A restored state that waits for the processor is given up after
// kStateLoadingTimeout (or when the processor disconnects).
#pragma once

#include "Params/BaseParameter.h"
#include "Params/HostEchoes.h"
#include "Params/IParamManager.h"
#include "Params/IParametersModifier.h"
#include "Params/ParamMappingMgr.h"
#include "Params/ParamValue.h"
#include "Params/Preferences.h"
#include "Params/PresetManager.h"
#include "Params/PresetParamWrapper.h"
#include "Preset/IPresetManager.h"
#include "actions/ParamActionHost.h"
#include "actions/ParamActionsFile.h"
#include "actions/SamplesManager.h"
#include "midi/MidiConfigManager.h"
#include "midi/OutputHWDisplay.h"
#include "midi/OutputMidiManager.h"
#include "plugin/HardwareServices.h"
#include "vst3/ControllerEditorHook.h"
#include "vst3/GestureSet.h"
#include "vst3/HostProgramLoad.h"
#include "vst3/KeyboardColours.h"
#include "vst3/MessageThread.h"
#include "vst3/RunLoopTimer.h"
#include "vst3/VstParam.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class IMappingProvider;
struct MappingSettings;

class BaseController;

// Tells a stand-alone host which MIDI output belongs to the chosen controller.
class IStandaloneHostListener {
public:
    virtual ~IStandaloneHostListener() = default;
    virtual void OnStandaloneHostEvent(int32_t code, const std::string& text) = 0;
};

// The system's MIDI output devices, installed by the module that carries a MIDI
// device library (null removes it). Without one, hardware controller output goes
// nowhere.
using MidiOutputDevicesFactory = std::unique_ptr<IMidiOutputDevices> (*)();
void SetMidiOutputDevicesFactory(MidiOutputDevicesFactory factory);
MidiOutputDevicesFactory GetMidiOutputDevicesFactory();

class BaseController : public Steinberg::Vst::IEditController,
                       public Steinberg::Vst::IEditController2,
                       public Steinberg::Vst::IUnitInfo,
                       public Steinberg::Vst::IConnectionPoint,
                       public Steinberg::Vst::IMidiMapping,
                       public IParamManager,
                       public IMidiAssignmentManager,
                       public IParamListener,
                       public IParametersModifier,
                       public IPresetManagerController,
                       public IStandaloneHostListener,
                       public MidiConfigManager {
public:
    static constexpr uint64_t kMaxStateBytes = uint64_t{16} << 20;
    static constexpr std::chrono::milliseconds kStateLoadingTimeout{5000};
    static constexpr uint32_t kTimerMilliseconds = 20;
    // Host edits of origin 4 in a row before the caller is made to pause.
    static constexpr uint32_t kThrottleEdits = 51;
    // Change origins.
    enum Origin : uint32_t {
        kOriginHost = 0,
        kOriginModifier = 1,
        kOriginController = 2,
        kOriginProcessor = 3,
        kOriginPresetBrowse = 4,
        kOriginMidiLearned = 5,
        kOriginTakeoverTarget = 6,
        kOriginFirstToken = 8,
    };
    // Kinds of a change handed to the message thread.
    enum ChangeKind : uint32_t { kSetObject = 0,
        kSetValue = 1 };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Locates the description files of the product the module is named after.
    BaseController();
    // The same for a given product name (the base of "<name>.xml" and the others).
    explicit BaseController(const std::string& productName);
    virtual ~BaseController();
    BaseController(const BaseController&) = delete;
    BaseController& operator=(const BaseController&) = delete;

    // The factory's creation function: the IEditController, or null (logged).
    static Steinberg::FUnknown* CreateInstance(void* context);

    // ---- FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IPluginBase / IEditController
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
        Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
        Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
        Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // ---- IEditController2: the about box of an open view (its "AboutPanel"); no
    // knob modes, no help.
    Steinberg::tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;
    Steinberg::tresult PLUGIN_API openHelp(Steinberg::TBool onlyCheck) override;
    Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) override;

    // ---- IUnitInfo: one unit (the root) with one program list, the product's
    // factory presets by name. The program parameter ("VST_ProgramChange") steps
    // through that list; a host that sets it loads the preset of that step.
    static constexpr Steinberg::Vst::ProgramListID kFactoryProgramList = 0;
    Steinberg::int32 PLUGIN_API getUnitCount() override { return 1; }
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
    Steinberg::int32 PLUGIN_API getProgramListCount() override { return 1; }
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
        Steinberg::Vst::ProgramListInfo& info) override;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
        Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
        Steinberg::Vst::CString attributeId, Steinberg::Vst::String128 attributeValue) override;
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
        Steinberg::int32 programIndex) override;
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
        Steinberg::int16 midiPitch, Steinberg::Vst::String128 name) override;
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override { return Steinberg::Vst::kRootUnitId; }
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
        Steinberg::int32 busIndex, Steinberg::int32 channel, Steinberg::Vst::UnitID& unitId) override;
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
        Steinberg::IBStream* data) override;
    // The factory presets the program list holds, as paths relative to the presets
    // folder (read at initialize from the bundle's presets).
    const std::vector<std::string>& FactoryPrograms() const { return factoryPrograms_; }
    // A host's choice of the factory preset at `index` of the program list where
    // it has no program parameter to set (a VST2 host), on the message thread: it
    // loads as the program parameter's choice loads it, and is in when this
    // answers (true) with its values and the program parameter told to the host.
    bool LoadFactoryProgramNow(int32_t index);
    // The index in the program list of the factory preset whose file is the current
    // preset's (its product folder, kind, pack and name); -1 when the current preset
    // is none of them (a user preset, or none).
    int32_t FactoryProgramOfCurrentPreset() const;

    // ---- IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // ---- IMidiMapping
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
        Steinberg::Vst::CtrlNumber midiControllerNumber, Steinberg::Vst::ParamID& id) override;

    // ---- IParamManager
    IMidiAssignmentManager* GetMidiAssignmentManager() override { return this; }
    // The parameter mapping families of the product's mapping file.
    const ParamMappingMgr& GetParamMappingMgr() const { return paramMapping_; }
    ParamMappingMgr& GetParamMappingMgr() { return paramMapping_; }
    void SetLastSelectedParameterId(int32_t id, bool unassign, int32_t context) override;
    void BeginEdit(uint32_t origin, uint32_t id) override;
    void EndEdit(uint32_t origin, uint32_t id) override;
    bool SetValue(uint32_t origin, uint32_t id, const ParamValue& value) override;
    void ViewNotification1(int64_t, int64_t) override {}
    void ViewNotification2(int64_t, int64_t) override {}
    void ViewNotification3(int64_t, int64_t) override {}
    void SetParamName(uint32_t id, const std::string& name) override;
    void SetParamDefaultValue(uint32_t id, float value) override;
    uint32_t AddListener(uint32_t id, IParamListener* listener) override;
    void RemoveListener(uint32_t id, IParamListener* listener) override;
    void ChangeRegisteredController(IParamListener* listener, uint32_t oldId, uint32_t newId) override;
    BaseParameter* GetParamInterface(uint32_t id) override;
    BaseParameter* GetWellKnownParam(uint32_t index) override;
    BaseParameter* GetReservedVstParam(uint32_t index) override;
    BaseParameter* GetReservedInternalParam(uint32_t index) override;
    void NoOperation() override {}

    // ---- IMidiAssignmentManager
    void SetMIDICCRelative(bool relative, int32_t controller, int32_t channel) override;
    void SetMIDICCRange(uint8_t minimum, uint8_t maximum, int32_t controller, int32_t channel) override;
    bool SetMIDICCAssigned(int32_t id, int32_t controller, int32_t channel) override;
    void ForgetMidiCCs(int32_t id) override;
    bool IsMidiAssignModeOn() override;
    // Learn mode off (the editor that learns has closed).
    void EndMidiLearn();
    // Writes the user's MIDI assignments to their file now (message thread).
    void KeepUserAssignments();
    uint32_t GetMidiAssignParamId() const override { return kInternalParamBit | 1u; }
    uint32_t GetMidiAssignmentChangedParamId() const override { return kInternalParamBit | 4u; }
    void GetMidiCCAssignedToParam(int32_t id, int32_t& outController, int32_t& outChannel) override
    {
        MidiConfigManager::GetMidiCCAssignedToParam(id, outController, outChannel);
    }
    const MidiAssignment* GetUserAssignment(int32_t controller, int32_t channel) override
    {
        return InRange(controller, channel) ? &GetCurrentMidiConfig(0).entries[EntryIndex(controller, channel)] : nullptr;
    }
    std::vector<std::string> GetMidiConfigNames() override { return MidiConfigNames(0); }
    std::string GetCurrentMidiConfigName() override { return UserConfigName(); }
    void SetCurrentUserMidiConfig(const std::string& name) override { SelectUserConfig(name); }
    bool HasUserMidiConfig(const std::string& name) override { return HasUserConfig(name); }
    void DeleteUserMidiConfig(const std::string& name) override { DeleteUserConfig(name); }
    void SaveCurrentMidiConfigAs(const std::string& name) override { SaveUserConfigAs(name); }
    bool ImportMidiConfigs(const std::string& path) override { return LoadMIDIConfigs(path); }
    bool ExportCurrentMidiConfig(const std::string& path) override { return SaveMIDIConfigs(path, UserConfigName()); }
    std::string GetParamName(uint32_t id) override;

    // ---- IParametersModifier
    float GetVstParameterValue(uint32_t id) override;
    void SetVstValue(uint32_t id, float value, uint32_t origin) override;
    void GetInternalValue(uint32_t id, uint64_t& outSize, const void*& outBytes) override;
    bool SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin) override;

    // ---- IPresetManagerController: what the preset manager asks of the controller.
    // Editor-side services (slot views, SysEx conversion) come with the editor; until
    // then they do nothing and offer nothing.
    void SetParamAsEdited(uint32_t origin, uint32_t id, float value) override;
    void ReloadContent(int32_t slot, int32_t instrumentId) override;
    // Shows the editor of the instrument the preset in use puts in the slot.
    void RefreshSlotView(int32_t slot) override;
    void RestartComponent(int32_t flags) override;
    // Named editor values of the preferences file; setting one saves the file.
    bool GetGuiPreference(const std::string& name, float& value) override;
    void SetGuiPreference(const std::string& name, float value) override;
    // True once the preferences hold parameter values (read from the file or saved).
    bool HasSavedPreferenceValues() const
    {
        return !preferences_.paramValues.empty() || !preferences_.paramData.empty();
    }
    std::unique_ptr<ISysexConverter> CreateSysexConverter(const std::string&) override { return nullptr; }
    bool OffersSysexConverter() override { return false; }
    void AddPresetSampleFilesToExport(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToExport>& files) override;
    void ImportPresetSampleFiles(JuceNorvakLib::PresetData& preset,
        std::vector<JuceNorvakLib::FileToImport>& files) override;

    // ---- IParamListener: the controller's reactions to its own parameters.
    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;

    // ---- the rest of the controller
    // The parameter object of an id, or null (logged); never throws.
    BaseParameter* FindParamInterface(uint32_t id);
    VstParam* GetVstParam(uint32_t id);
    // `defaults` by name replace the descriptions' defaults (the main slot's, from the
    // initial preset under the AAX wrapper).
    void CreateAndAddAllParameters(uint32_t slot, int64_t instrumentIndex,
        const std::map<std::string, float>& defaults = {});
    uint32_t NotifyAllParameters(uint32_t slot);
    // Hands a change to the message thread (at once when called there).
    void NotifyGuiParamChanged(uint32_t kind, uint32_t origin, uint32_t id, const ParamValue& value);
    bool SendParamToProcessor(const void* data, uint32_t size, uint32_t id);
    bool ApplyParameterFromProcessor(const void* data, uint32_t size, uint32_t id);
    // A value a MIDI controller gave host parameter `id` in the processor: set as a
    // learned controller's value (origin 5), which the host then hears.
    bool ApplyLearnedValueFromProcessor(const void* data, uint32_t size, uint32_t id);
    // The message of the controller being learned, as the processor held it (helper
    // `id`, its raw value): the same as the helper's value set on the controller.
    bool ApplyLearnMoveFromProcessor(const void* data, uint32_t size, uint32_t id);
    // `makeCurrent`: the state is the controller's own and replaces the current
    // preset (see PresetManager::ReceiveHostState); the processor's state does not.
    Steinberg::tresult setStateFromPresetData(const JuceNorvakLib::PresetData& preset, bool clearPending,
        bool acceptModified, bool makeCurrent = true);
    // The preset manager and the mapping take `preset` as a host's state (on the
    // message thread, or while no other thread uses the controller).
    void TakePresetData(const JuceNorvakLib::PresetData& preset, bool acceptModified, bool makeCurrent = true);
    // The processor's state as the host hands it to the controller (on the message
    // thread): taken, and the current preset forgotten, when its values are not the
    // ones shown.
    void TakeComponentState(const JuceNorvakLib::PresetData& preset);
    // Reads the slot's parameter actions (slot 0: the product's actions file; slots 1
    // and 2: "<name>_actions.xml" found through the resources). A missing file is no
    // fault. A bad file is logged and rethrown, and the slot keeps the actions and
    // samples configuration it had: a file's actions are taken all or none.
    void CreateAndAddAllParamActions(uint32_t slot, const std::string& instrumentName);
    size_t ParamActionCount(uint32_t slot) const;
    // The slot's user-sample configuration, or null.
    SamplesManager* GetSamplesManager(uint32_t slot);
    // The sample parameter names of an instrument: from the slot that holds it, else
    // from its own actions file. False when none is known; never throws. The
    // resources folder is the same afterwards.
    bool GetInstrumentSampleParameterNames(int64_t instrumentIndex, SampleParameterNames& out);
    // Throws CException when a slot choice item's text differs from the catalogue
    // name of its instrument.
    void CheckInstrumentIds();
    // The user preferences file: parameters marked "savedinpreffile" and editor values.
    bool LoadPreferences();
    // Saves one parameter (any id) or, with -1, every marked slot-0 parameter.
    bool SavePreferences(int64_t id);

    // Message thread: applies the host values held since the last call (each
    // parameter's latest), as setParamNormalized there would have.
    void TakeHostValues();
    // The run loop's tick: held host values, then the work posted to the message
    // thread. Does nothing off the message thread.
    void OnTimer();
    // Whether the tick runs on a timer of the controller's own (the host offered its
    // run loop at initialize); an open editor ticks the controller otherwise.
    bool TicksOnItsOwn() const { return timer_.Connected(); }
    // Tells the connected processor, with the controller's handle, that the parameter
    // mapping differs from what it was last told (always right after connecting); the
    // processor reads the mapping through the handle. Also done after every outermost
    // SetValue that touched the mapping, and at every tick.
    void SyncMappingWithProcessor();
    // The tick's look at the mapping: only when a value changed since its last
    // look, and at least every kMappingPollTicks ticks.
    void PollMappingForProcessor();

    // The parameter selected for MIDI learn, -1 when none.
    int32_t GetSelectedParamForMidiCC();
    virtual void OnMidiControllerMoved(int32_t controller, int32_t channel);
    virtual int32_t GetAssignedParamId(int32_t controller, int32_t channel);
    // The helper parameter id of (controller, channel), or -1 without helpers.
    int32_t MidiHelperId(int32_t controller, int32_t channel) const;

    // The hardware tab buttons that, held together, make a key press split the keyboard.
    void SetSplitCaptureHeld(bool held) { splitCaptureHeld_ = held; }
    void SetKeyboardNotifier(IKeyboardNotifier* notifier) { keyboardNotifier_ = notifier; }
    IKeyboardNotifier* KeyboardNotifier() const { return keyboardNotifier_; }
    // The stand-alone host's listener; told at once of the MIDI output in use.
    void SetStandaloneHostListener(IStandaloneHostListener* listener);
    // From the stand-alone host: code 0 names the MIDI device the user chose.
    void OnStandaloneHostEvent(int32_t code, const std::string& text) override;
    void SetHardwareBrowser(IHardwareBrowser* browser) { hardwareBrowser_ = browser; }
    void SetHardwareControllers(IHardwareControllers* controllers) { hardwareControllers_ = controllers; }
    // Shows a text on the hardware display (the "Hardware Display" parameter, cut to
    // its size) at once.
    void ShowOnHardwareDisplay(const std::string& text);
    // The hardware controller output the controller owns from initialize (when the
    // product has a definition file) to terminate, or null.
    OutputMidiManager* HardwareOutput() { return hardwareOutput_.get(); }
    // "Preset", or "Preset (PartN)" while browsing loads into part N of the preset.
    std::string CurrentPresetLine();
    // The hardware display's text for the current preset: the preset line, a line
    // break, "*" and the name of the part browsing loads into (the preset's own name
    // for the whole preset).
    std::string CurrentPresetDisplayText();

    bool IsInitialized() const { return initialized_; }
    bool IsStateLoadingPending();
    StateSync StateSyncStep() const { return stateSyncStep_.load(std::memory_order_acquire); }
    // The controller's preset manager (from initialize to terminate), or null.
    ::Norvak::WrapperLib::PresetManager* PresetManager() { return presetManager_.get(); }
    // Opens the preset database through the module's factory unless it is open
    // (from initialize to terminate); false (logged) when it cannot open.
    bool EnsurePresetDatabase();
    const IPresetDatabaseDriver* PresetDatabase() const { return presetDatabase_.get(); }
    const std::string& ParamXml() const { return paramXml_; }
    const std::string& GuiXml() const { return guiXml_; }
    const std::string& ActionsXml() const { return actionsXml_; }
    // The scratch folder made by initialize ("tmp" in the resources folder when it
    // is writable, else in the per-user data folder).
    const std::string& TmpFolder() const { return tmpFolder_; }
    // The user's MIDI assignment file in the scratch folder; empty without one.
    std::string UserMidiPrefsFile() const { return tmpFolder_.empty() ? std::string() : tmpFolder_ + "/" + kMidiPrefsFileName; }
    // Replaces the clock that the state-loading time-out and the hardware display's
    // rate limit read (tests).
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    Steinberg::Vst::IComponentHandler* ComponentHandler() const { return componentHandler_; }
    // The context the host passed to initialize (null before and after).
    Steinberg::FUnknown* HostContext() const { return hostContext_; }

    // The controllers registered as users of the shared editor resources.
    static size_t GuiClientCount();
    static bool IsGuiClient(const BaseController* controller);
    // The editor made by the installed factory on the first createView; null before
    // and after terminate.
    IControllerEditor* Editor() const { return editor_.get(); }
    // The product name the description files are named after ("ambrel").
    const std::string& ProductName() const { return productName_; }

private:
    // SetValue's work, on the message thread.
    bool SetValueNow(uint32_t origin, uint32_t id, const ParamValue& value);
    // Once for every source mirrored since the last call: the host hears each one's
    // value now (held while inside a host call).
    void TellHostOfMirroredValues();
    // The same, even inside a host call.
    void TellHostOfMirroredValuesNow();
    // A host call into the controller in progress (message thread). A host may serve
    // the component handler under a lock it holds while it calls the controller
    // (Ardour 7.3 asks for values under its process lock inside restartComponent),
    // so inside one the controller's edits and restarts wait for its next tick.
    // Counts on the message thread only (elsewhere the work is handed over).
    struct HostCall {
        BaseController& c;
        const bool counted;
        explicit HostCall(BaseController& owner) : c(owner), counted(MessageThread::Instance().IsMessageThread())
        {
            if (counted) ++c.hostCallDepth_;
        }
        ~HostCall()
        {
            if (counted) --c.hostCallDepth_;
        }
        HostCall(const HostCall&) = delete;
        HostCall& operator=(const HostCall&) = delete;
    };
    bool InsideHostCall() const { return hostCallDepth_ > 0; }
    // Hands the host a value now, or at the next tick from inside a host call.
    bool PerformEdit(uint32_t id, float value);
    // At a tick: the edits and restarts held back from inside host calls, in order.
    void TellHostOfHeldChanges();
    // The held edits alone, even inside a host's call.
    void TellHostOfHeldEdits();
    // A program the host chose, loaded: its values and the sources that followed
    // them, even inside the host's call that chose it.
    void TellHostOfProgramValues();
    // performEdit to the host, the value kept as told until it comes back.
    Steinberg::tresult TellHost(uint32_t id, double value);
    // True when a host value is one told earlier on its way back while a newer one
    // was told or waits to be: it changes nothing. Forgets what came back.
    bool IsToldValueBack(const VstParam& p, double value);
    // The controller's own tick from the component handler's run loop when the
    // host's context offered none (Ardour offers one there once it made a window
    // for the plug-in), so that it goes on after the editor closed.
    void ConnectTimer();
    // Positions in the well-known parameter list that the controller uses.
    enum WellKnown : uint32_t {
        kKeyboardNote = 0,
        kNoteColor = 1,
        kEngineLoading = 7,
        kStateSynchronisation = 8,
        kFirstPlayableNote = 17,
        kTakeOverMode = 18,
        kSplitMode = 19,
        kSplitPoint = 20,
        kBass = 21,
        kGreyKeys = 22,
        kLowerSplit = 23,
        kUpperSplit = 24,
        kMidiMode = 25,
        kSlot1Low = 26,
        kSlot1High = 27,
        kSlot2Low = 31,
        kSlot2High = 32,
    };
    // Well-known position of slot 1's choice ("SlotChoice1"); the next id chooses slot 2.
    static constexpr uint32_t kSlotChoiceWellKnown = 2;
    struct Slot {
        int32_t instrumentIndex = -1;
        std::string instrumentName;
        std::vector<std::unique_ptr<InternalParam>> internalParameters;
        std::vector<std::unique_ptr<VstParam>> vstParameters;
        std::vector<std::unique_ptr<IParamListener>> paramActions;
        std::unique_ptr<SamplesManager> samplesManager;
    };
    // What the parameter actions use of the controller.
    class ActionHost : public IParamActionHost {
    public:
        explicit ActionHost(BaseController& owner) : owner_(owner) {}
        IParametersModifier& Modifier() override { return owner_; }
        BaseParameter* GetParamInterface(uint32_t id) override { return owner_.FindParamInterface(id); }
        void SetParamName(uint32_t id, const std::string& name) override { owner_.SetParamName(id, name); }
        void SetParamDefaultValue(uint32_t id, float value) override { owner_.SetParamDefaultValue(id, value); }

    private:
        BaseController& owner_;
    };
    struct ParsedActions;

    void LoadInstrumentFiles(const std::string& productName);
    void CreateParamActionsFromNode(uint32_t slot, const xml_tools::Node* node, const AliasMap* aliases,
        ParsedActions& out);
    void ClearParamActions();
    bool InitializeSteps(Steinberg::FUnknown* context);
    void HandleChange(uint32_t kind, uint32_t origin, uint32_t id, const ParamValue& value);
    // Runs `task` on the message thread: at once when called there, else posted.
    void OnMessageThread(std::function<void()> task);
    Steinberg::tresult HandleParamNormalized(uint32_t id, double value);
    // A host parameter of slot 0 without a log on a miss (any thread), or null.
    VstParam* HostVstParam(uint32_t id) const noexcept;
    Steinberg::tresult HandleMidiHelper(uint32_t id, float value);
    bool ReadPresetDataFromStream(JuceNorvakLib::PresetData& preset, Steinberg::IBStream* stream);
    bool WritePresetDataToStream(Steinberg::IBStream* stream, const JuceNorvakLib::PresetData& preset);
    // False (logged "Empty state" / "Size null") when there is nothing to read.
    bool HasStateToRead(Steinberg::IBStream* stream);
    // A state the host hands over (the controller's or the component's), inside one
    // host call: nothing to read restores nothing (refused when a stream came), the
    // values the host set before are taken first, then `apply` gets the state read
    // whole; a state that cannot be read is refused.
    Steinberg::tresult RestoreFromHost(Steinberg::IBStream* state,
        const std::function<Steinberg::tresult(JuceNorvakLib::PresetData&)>& apply);
    void SetStateLoadingPending(bool pending);
    void SubscribeToOwnParams(bool subscribe);
    void AnnounceAssignment(int32_t id, int32_t controller, int32_t channel, float minimum, float maximum,
        bool relative);
    void OnInternalParamChanged(uint32_t id, const ParamValue* value, uint32_t origin);
    void UpdateKeyColours(uint32_t id);
    // The reactions to the reserved parameters; true when one ran.
    bool OnReservedParamChanged(uint32_t id, float value, uint32_t origin);
    void OnEncoder(uint32_t id, float value, const std::function<void(int32_t)>& act);
    void ShowFilterEntry(const std::optional<FilterEntry>& entry);
    // The program parameter of slot 0 ("VST_ProgramChange"), -1 when none.
    int32_t ProgramParamId() const;
    // Reads the program list from the bundle's factory presets.
    void ReadFactoryPrograms(const std::string& resourcesFolder);
    // Hands the loader the factory preset at `index` of the program list, as a
    // click on its row in the browser does; it loads at the loader's next poll.
    bool LoadFactoryProgram(int32_t index);
    // Forgets the load of a program the host chose that still waits for a tick (a
    // state restored after it replaces it).
    void DropHostProgramLoad();
    // Sets the program parameter to factory program `program` (nothing for -1) as a
    // value of the plug-in's own: the host hears it as it hears a restored state's
    // or a loaded program's other values, and nothing loads.
    void ShowProgram(int32_t program);
    // The same for a normalised value of the program parameter (a restored state's).
    void ShowProgramValue(float value);
    // At a tick, once: a host whose handler takes program list notices (IUnitHandler)
    // is told which program of its list a new instance plays, the one it started on,
    // after the host read the list's names and while nothing replaced that program.
    void TellHostOfInitialProgram();
    // Keeps the program parameter on the current preset's program however the
    // preset was chosen (the browser, the toolbar's arrows, the hardware browser, a
    // program, a restored state); a preset that is no factory program leaves it.
    struct ProgramFollower : JuceNorvakLib::IPresetManager::IListener {
        explicit ProgramFollower(BaseController& owner) : c(owner) {}
        void OnPresetsChanged() override {}
        void OnCurrentPresetChanged() override { c.ShowProgram(c.FactoryProgramOfCurrentPreset()); }
        BaseController& c;
    };
    // The hardware output and display: made and started by initialize, stopped by
    // terminate.
    void StartHardwareOutput();
    void StopHardwareOutput();
    // Sets "MIDI Controller" to the item named `name`; false when no item has it (an
    // empty name chooses the first item).
    bool SetHardwareControllerItem(const std::string& name, uint32_t origin);
    // A parameter moved by a learned MIDI controller, shown on the hardware display
    // when the current hardware controller asks for it.
    void ShowMovedOnHardwareDisplay(uint32_t id, float value);
    // The id of the main slot's parameter of that name (an internal one reads
    // negative), -1 when none: how the hardware definitions name parameters.
    int32_t Slot0ParamId(const std::string& name);
    std::chrono::steady_clock::time_point Now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
    float FloatOf(int32_t id);
    bool IsSlot0Vst(uint32_t id) const;
    std::string HostName() const;
    bool UnderAaxWrapper() const;

    std::atomic<int32_t> refCount_{1};
    std::string paramXml_;
    std::string actionsXml_;
    std::string controllersXml_;
    std::string guiXml_;
    std::string productName_;
    std::string tmpFolder_;
    bool initialized_ = false;
    // Written by a state restore on any host thread, read on the message thread.
    std::atomic<bool> stateLoadingPending_{false};
    std::atomic<std::chrono::steady_clock::time_point> pendingSince_{};
    std::atomic<StateSync> stateSyncStep_{StateSync::kIdle};
    uint32_t nextListenerToken_ = kOriginFirstToken;
    std::array<Slot, kSlotCount> slots_;
    std::unique_ptr<::Norvak::WrapperLib::PresetManager> presetManager_;
    MessageThread::Token receiver_;
    Steinberg::FUnknown* hostContext_ = nullptr;
    Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr;
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    std::vector<uint32_t> subscribed_;
    std::atomic<bool> engineLoading_{false};
    std::atomic<bool> hostValuesHeld_{false};
    bool splitCaptureHeld_ = false;
    bool splitPending_ = false;
    uint8_t splitLastKey_ = 255;
    float splitLastValue_ = 0.0f;
    IKeyboardNotifier* keyboardNotifier_ = nullptr;
    IStandaloneHostListener* standaloneListener_ = nullptr;
    IHardwareBrowser* hardwareBrowser_ = nullptr;
    IHardwareControllers* hardwareControllers_ = nullptr;
    Clock clock_;
    std::unique_ptr<OutputMidiManager> hardwareOutput_;
    std::unique_ptr<OutputHWDisplay> hardwareDisplay_;
    ActionHost actionHost_{*this};
    Preferences preferences_;
    RunLoopTimer timer_{[this] { OnTimer(); }};
    std::unique_ptr<IControllerEditor> editor_;
    std::unique_ptr<IPresetDatabaseDriver> presetDatabase_;
    std::vector<std::string> factoryPrograms_;
    // The program the host chose, on its way through the preset loader.
    HostProgramLoad hostProgram_;
    // The factory program a new instance started on while the host is still to be
    // told that it plays (TellHostOfInitialProgram); -1 once told, and once a state
    // the host restored, a program it chose or an edit replaced it. Cleared on host
    // threads too.
    std::atomic<int32_t> initialProgramUntold_{-1};
    // The host read the names of the program list (a host builds its preset menu of them).
    std::atomic<bool> hostReadProgramNames_{false};
    ProgramFollower programFollower_{*this};
    ParamMappingMgr paramMapping_;
    // The controller's registry handle (0 when not registered), the mapping's
    // provider behind it, and the mapping the processor was last told of.
    uint64_t handle_ = 0;
    std::unique_ptr<IMappingProvider> mappingProvider_;
    std::unique_ptr<MappingSettings> toldMapping_;
    static constexpr int kMappingPollTicks = 50;
    uint64_t polledGeneration_ = 0;
    int ticksSincePoll_ = 0;
    int32_t setValueDepth_ = 0;
    bool mappingTouched_ = false;
    // The sources standing for their destinations that followed them since the host
    // last heard, in the order first changed.
    std::vector<uint32_t> mirroredIds_;
    // The gestures open at the host: the editor's and the followed sources'.
    GestureSet gestures_;
    uint32_t hostCallDepth_ = 0;
    // Held back from inside host calls: restart flags, and the parameters edited,
    // in the order first held (told with their values at the tick).
    int32_t heldRestartFlags_ = 0;
    // The MIDI helpers (by entry index) that have sent a value other than their rest.
    std::array<bool, kMidiCcCount * kMidiChannelCount> helpersMoved_{};
    // The entry index of the controller the current learn took, -1 before the first
    // one moved (a new selection, or learn mode switched, starts a learn again).
    int32_t learnTaken_ = -1;
    std::vector<uint32_t> heldEdits_;
    // The host parameters whose value is one the host set since the controller last
    // told it one of them: a host's copy of the processor's own change (Ardour hands
    // the block's list to the controller at its window's update, which may come
    // before the tick that reports the change) is no edit the host recorded.
    std::vector<uint32_t> hostSetIds_;
    // The host parameters' values told to the host and not handed back yet, each
    // told value a round of its own (tellsToHost_ counts them).
    HostEchoes toldValues_;
    uint64_t tellsToHost_ = 0;
    // A view's tick asked the component handler for a run loop since it was set.
    bool handlerLoopAsked_ = false;
    bool timerFromHandler_ = false;
};

} // namespace WrapperLib
} // namespace Norvak
