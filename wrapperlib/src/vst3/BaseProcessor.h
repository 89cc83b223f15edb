// The plug-in's audio processor component. It reads the product's description
// (the module's name + ".xml", found among the resource folders), keeps a copy of
// every parameter value, loads the processor libraries into processor slots and
// runs them for each host block through the slot mixer; it saves and restores its
// half of the plug-in state and takes parameter values from the edit controller as
// messages.
//
// Contract:
// - initialize answers kResultFalse when the description cannot be read (only the
//   buses then exist) and every later block is silence.
// - process cuts host blocks longer than kMaxPiece samples into pieces, each with
//   its own share of the parameter changes and events (offsets shifted), so an
//   offline render of 8192 samples plays like any other block size.
// - The outputs are silence while the component is not initialised, while a preset
//   or a state is loading, or when the slots could not run the block.
// - getLatencySamples is slot 0's engine block size (the delay of the re-buffering)
//   plus the output delay its processor reports at the rate (the engine's
//   upsampler when it renders below the host rate). A set-up that changes it tells the connected controller, which asks the host
//   to restart the component (kLatencyChanged).
// - setState refuses a stream longer than kMaxStateBytes (kResultFalse, nothing
//   changes); setupProcessing answers kResultFalse when the rate was refused.
// - With "StateSynchronisation" in the description and a run-loop timer, a
//   restored state waits for the controller's half: the outputs stay silent from
//   setState (or the controller's "StateSynchronisation" 0.1) until the controller
//   sends 0.2 after this half is applied; meanwhile every tick sends it 0.4. After
//   kStateSyncTicks ticks without an end the component plays on (logged). Without
//   a timer nothing waits. A state whose instruments cannot be loaded is refused
//   (kResultFalse) and nothing waits.
// - Instruments are loaded into the secondary slots ("SlotChoice1" and the id after
//   it, counted down from "EngineLoading", or a state's children) only while no
//   block runs: the component raises its slot-change flag, which keeps later blocks
//   out of the slots and silent, and waits at most kSlotChangeWait for a block that
//   is running. When that block does not end in time, a chosen instrument is loaded
//   on a later timer tick, and a state that needs a slot change is refused.
// - With a host context that offers the Linux run loop, initialize registers a
//   timer of kTimerMilliseconds that runs OnTimer; terminate unregisters it.
//
// Threads: process runs on the host's audio thread and never allocates, waits,
// logs or throws: host automation there only stores values atomically and updates
// the loading flags. Everything else runs on the host's user-interface thread;
// values reach the audio thread through the exchange's lock-free rings.
#pragma once

#include "NorvakProcessor/AudioEpoch.h"
#include "NorvakProcessor/AudioReports.h"
#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/PlugInsMixer.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "NorvakProcessor/vst3/SdkHostData.h"
#include "Params/IParametersModifier.h"
#include "Params/InternalParamValues.h"
#include "midi/MidiConfigManager.h"
#include "vst3/AudioEffect.h"
#include "vst3/RunLoopTimer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class BaseProcessor : public AudioEffect, public IParametersModifier, public IExchangeOwner {
public:
    static constexpr uint64_t kMaxStateBytes = uint64_t{16} << 20;
    static constexpr uint32_t kMaxPiece = PlugInsMixer::kMaxSamples;
    static constexpr uint32_t kMaxChannels = 8;
    static constexpr std::chrono::milliseconds kSlotChangeWait{200};
    static constexpr uint32_t kTimerMilliseconds = 20;
    // Ticks a restored state waits for the controller's half (5 s).
    static constexpr uint32_t kStateSyncTicks = 250;

    BaseProcessor();
    ~BaseProcessor() override;

    // The factory's creation function.
    static Steinberg::FUnknown* createInstance(void* context);
    // Processor components of this module alive now.
    static int LiveInstances();

    // IPluginBase, IComponent, IAudioProcessor, IConnectionPoint
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
        Steinberg::int32 numIns, Steinberg::Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    // Reactivation (true after false) starts every slot silent: no voice, delay,
    // reverb or convolver tail and no latency buffer of the last render remains.
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // IParametersModifier
    float GetVstParameterValue(uint32_t id) override;
    void SetVstValue(uint32_t id, float value, uint32_t origin) override;
    void GetInternalValue(uint32_t id, uint64_t& outSize, const void*& outBytes) override;
    bool SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t origin) override;

    // IExchangeOwner: the exchange reads values back into this component's model and
    // sends them to the connected controller.
    IParametersModifier* GetParametersModifier() override { return this; }
    PlugInsManager* GetPlugInsManager() override { return plugInsManager_.get(); }
    bool HasControllerConnection() override { return GetPeer() != nullptr; }
    StateSync GetStateSyncStep() override { return StateSyncStep(); }
    bool IsLoadingPresetOrState() override { return IsStateLoading() || IsPresetLoading(); }

    Steinberg::tresult setStateFromPresetData(const JuceNorvakLib::PresetData& preset, bool clearStateLoading);
    // Sets the silence flags of the block's output buses: a channel is silent when
    // none of every tenth sample exceeds 0.000132184039 in magnitude.
    void UpdateSilenceFlags(Steinberg::Vst::ProcessData& data) const noexcept;
    // One value or data block to the controller ("setInternalParam").
    bool SendToController(const void* data, uint32_t size, uint32_t id) override;
    // A value a MIDI controller gave host parameter `id` as it played (marked "MidiLearned").
    // A value with an integer attribute `mark` of 1 (WrapperLibMessage.h).
    bool SendLearnedValueToController(uint32_t id, float value, const char* mark);
    // Tells the controller that getLatencySamples changed (setupProcessing calls it
    // when the new set-up changes the engine block); the controller restarts the
    // component with the latency flag.
    void TellLatencyChanged();
    // The 20 ms tick of the message thread: values and reports of the audio thread
    // go to the controller and the log. Returns the number of values sent.
    uint32_t OnTimer();
    // The tick's delivery alone, before a state is saved: the values the processors
    // reported since the last tick (those a model or set-up load brings, among them)
    // join the parameter model and go to the controller, so that a state saved
    // before the next tick, or in a host that runs no loop, holds them; then the
    // loads the last blocks asked for and no block has reported yet are made (a
    // model chosen by automation in the block just before, waiting a bounded time)
    // and their values taken likewise. Nothing while a restored state waits for the
    // controller's half.
    void DeliverReports();

    // Loads instrument `catalogueIndex` of the catalogue into secondary slot `slot`
    // (0 empties the slot). False when the instrument's description could not be
    // read or its processor not made, or when the slot cannot change now (a block
    // still runs after kSlotChangeWait); the slot is then as it was.
    bool LoadInstrumentInSlot(uint32_t catalogueIndex, uint32_t slot);
    // Tells the controller where the slot's feedback-stream buffers are: each
    // internal parameter bound to an existing stream gets the buffer's address as
    // its first 8 bytes, sent to the controller (same process).
    void SendFeedbackStreamPointers(uint32_t slot);
    // Chosen instruments waiting for a tick because a block was running.
    size_t PendingSlotLoads() const { return pendingSlotLoads_.size(); }
    int32_t EnginesToLoad() const { return enginesToLoad_.load(std::memory_order_acquire); }

    // The synchronisation of a restored state with the controller: 3 while the
    // state is applied, 4 once applied (waiting for the controller), 5 when done.
    StateSync StateSyncStep() const { return stateSyncStep_.load(std::memory_order_acquire); }
    bool IsStateLoading() const { return stateLoading_.load(std::memory_order_acquire); }
    bool IsInitialized() const { return initialized_.load(std::memory_order_acquire); }
    bool IsPresetLoading() const { return presetLoading_.load(std::memory_order_acquire); }
    const std::string& ContentPath() const { return contentPath_; }
    // The processor's own copy of the MIDI controller assignments (message thread):
    // read from the product's and the user's assignment files and the hardware
    // controller definitions at initialisation, kept in step with the controller's
    // through "ParamIdMidiAssignmentChanged". The audio thread reads it only as the
    // helper routes of the published exchange settings.
    const MidiConfigManager& MidiAssignments() const { return midiAssignments_; }
    // The hardware controller definition file read at initialisation; empty when none.
    const std::string& HardwareDefinitionPath() const { return hardwareDefinitions_; }

private:
    struct SlotValues {
        std::unique_ptr<std::atomic<float>[]> values;
        uint32_t count = 0;
    };

    enum class SlotChange { Done,
        Failed,
        Deferred };
    struct PendingSlotLoad {
        uint32_t catalogueIndex = 0;
        uint32_t slot = 0;
    };
    bool InitSlotParameterValues(uint32_t slot);
    // Routes of every slot's parameters to its processor's parameters, published to
    // the exchange with the current values.
    void BindSlotParameters();
    SlotChange ChangeSlot(uint32_t catalogueIndex, uint32_t slot);
    // Raises the slot-change flag and waits (bounded) for a running block to end.
    bool BeginSlotChange();
    // Lowers the flag unless chosen instruments still wait.
    void EndSlotChange();
    void OnEngineLoading(float value);
    void OnSlotChoice(uint32_t slot, float value);
    // One announced instrument load done; at 0 the controller hears "EngineLoading" 0.
    void CountEngineLoaded();
    // "StateSynchronisation" from the controller: 0.1 opens its restore, 0.2 ends
    // the synchronisation at kApplied.
    void OnStateSynchronisation(float value);
    // A description with "StateSynchronisation" and a run-loop timer to end it.
    bool CanSynchronise() const;
    void FinishStateSynchronisation();
    // While a restore waits: at kApplied tells the controller (0.4); gives up after
    // kStateSyncTicks. True while it waits.
    bool TickStateSynchronisation();
    // A save on the message thread stands for a tick of the restore's handshake: the
    // tick's step when the processor waits; when it cannot wait (no timer) and a
    // state was restored since the last save, the controller is told this half is
    // applied, so that it takes what the blocks played since.
    void StepStateSynchronisationForSave();
    void RunPendingSlotLoads();
    bool PushToProcessor(uint32_t id, const void* bytes, uint64_t size);
    // The exchange settings of the current routes and MIDI assignments, published.
    void PublishExchange();
    // Loads the product's initial factory preset into the modifier's preset record
    // and applies it (the end of initialize); the resources folder holds the
    // bundle's copy of the presets.
    void ApplyInitialPreset(const std::string& resourcesFolder);
    // The controller's parameter mapping, read through its handle, handed to the
    // exchange: its values alone when its shape is the published one, else republished.
    void PullMapping();
    void LoadMidiAssignments(const std::string& resourcesFolder);
    // A "ParamIdMidiAssignmentChanged" value applied to the own copy, then published.
    void ApplyMidiAssignmentChange(const void* bytes, uint64_t size);
    // The parameter selected for MIDI learn while learn mode is on, else -1.
    int64_t LearnTarget();
    void ProcessAudio(Steinberg::Vst::ProcessData& data, const HostProcessData& host, bool slotChange) noexcept;
    void TellHostOwnChanges(Steinberg::Vst::ProcessData& data, uint64_t blockStart) noexcept;
    bool RunSlots(const HostProcessData& host) noexcept;
    // Audio thread: a host automation value, or the value a MIDI controller's helper
    // gave a parameter; stored, flags updated, nothing else.
    void StoreHostValue(uint32_t id, float value) noexcept;
    // "VST_PresetLoading" and "PresetLoading" on the loading flags; true when the
    // value is to be stored.
    void OnVstPresetLoading(float value) noexcept;
    bool OnPresetLoading(float value) noexcept;
    // Audio thread, after a block: the held end of a preset load to the processor.
    void PassPresetEnd() noexcept;
    bool IsWellKnown(uint32_t id, uint32_t index) const noexcept;
    bool IsReservedVst(uint32_t id, uint32_t index) const noexcept;

    std::string contentPath_;
    AudioReports reports_;
    std::unique_ptr<PlugInsManager> plugInsManager_;
    bool deactivated_ = false; // setActive(false) came last (host's thread)
    std::unique_ptr<PlugInsMixer> plugInsMixer_;
    std::unique_ptr<ProcessDataManager> processDataManager_;
    std::vector<SlotValues> vstValues_;
    std::vector<InternalParamValues> internalValues_;
    std::vector<ParamRoute> routes_; // sorted by plug-in id
    MidiConfigManager midiAssignments_;
    uint64_t controllerHandle_ = 0; // the connected controller's registry handle
    MappingSettings mapping_; // the controller's mapping as last read
    std::string hardwareDefinitions_;

    std::atomic<bool> initialized_{false};
    std::atomic<bool> processing_{false};
    std::atomic<bool> stateLoading_{false};
    std::atomic<bool> presetLoading_{false};
    std::atomic<bool> vstPresetLoading_{false};
    // The controller's end of a preset load, held back until the host's load ends
    // and a block has carried the load's values.
    std::atomic<bool> presetEndHeld_{false};
    // A block ran since setActive(true) (set by the audio thread, cleared by setActive).
    std::atomic<bool> blockSinceActive_{false};
    std::atomic<int32_t> enginesToLoad_{0};
    std::atomic<StateSync> stateSyncStep_{StateSync::kIdle};
    uint32_t syncTicks_ = 0; // message thread only
    bool syncWaiting_ = false; // message thread only
    // A state restored with no handshake that no save has told the controller of yet
    // (a host may restore on another thread than it saves on).
    std::atomic<bool> restoredUntold_{false};
    std::atomic<uint32_t> latency_{0};
    std::atomic<bool> slotChange_{false};
    AudioEpoch blocks_; // marks each process() call
    std::vector<PendingSlotLoad> pendingSlotLoads_; // message thread only
    RunLoopTimer timer_{[this] { OnTimer(); }};

    // Audio-thread scratch, made once.
    SdkHostData sdkData_;
    std::unique_ptr<HostParamPoint[]> piecePoints_;
    std::unique_ptr<HostEvent[]> pieceEvents_;
    float* pieceOutputs_[kMaxChannels] = {};
    float* pieceInputs_[kMaxChannels] = {};
    HostTimeContext pieceContext_;
};

} // namespace WrapperLib
} // namespace Norvak
