// The exchange between the host's audio thread and the message thread for up to
// four processor slots.
//
// Per slot it owns the arrays that become a block's input lists, and rings in both
// directions, each with one producer and one consumer:
//   values and data blocks from the controller or editor -> audio (applied at the
//     start of the slot's next block: values as packets at offset 0, data blocks from
//     a preallocated pool as the block's parameter data);
//   notes of the editor's keyboard -> audio;
//   linked parameters, audio -> audio of another slot's next block;
//   output messages (copied into a preallocated pool), audio -> the timer, which
//     sends them to the controller.
// Values the audio thread reports (the processors' output values, what a MIDI
// controller's helper gave its target, note states, program changes) are no
// messages: the newest of each parameter waits in one table (LatestValues) for the
// timer, however many come between two ticks.
// Values the message thread itself reports to the controller have a queue of their
// own, drained by the same timer. Nothing on the audio side allocates, locks, waits
// or logs: a full ring or pool drops and counts, and messages go through the
// audio-report ring, which the timer logs.
//
// How host parameters map to processor parameters, the MIDI channel filter, the
// zones of the secondary slots and the well-known ids are read from a settings
// snapshot that the message thread publishes; a replaced snapshot is freed once no
// audio pass can still read it. ClearSlotQueues from the message thread only raises
// the slot's generation: the audio thread discards its input rings when it sees the
// change. Feedback streams keep stable addresses; before one is freed its address
// is withdrawn (the address listener hears null) and no audio pass can still write
// to it.
//
// MIDI-controller helpers take over their targets by the assignment's takeover mode;
// the takeover memory belongs to the audio thread, and the message thread only asks
// for it to be reset. Values the processor reports go back into the parameter model
// on the message thread, in the tick, before the controller hears them; the tick also
// reports the state synchronisation and reads back the engine-listened parameters.
// All of this needs the processor component bound with SetUp.
#pragma once

#include "NorvakProcessor/AudioEpoch.h"
#include "NorvakProcessor/AudioReports.h"
#include "NorvakProcessor/ExchangeSettings.h"
#include "NorvakProcessor/FeedbackStream.h"
#include "NorvakProcessor/HostProcessData.h"
#include "NorvakProcessor/LatestValues.h"
#include "NorvakProcessor/MidiTakeover.h"
#include "Params/HostEchoes.h"
#include "Params/MappingSettings.h"
#include "Params/StateSync.h"
#include "norvak/processor/ProcessData.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Norvak::WrapperLib {

class IParametersModifier;
class PlugInHandler;
class PlugInsManager;

// What the exchange needs of the processor component it serves (message thread only).
class IExchangeOwner {
public:
    virtual ~IExchangeOwner() = default;
    virtual IParametersModifier* GetParametersModifier() = 0;
    virtual PlugInsManager* GetPlugInsManager() = 0;
    virtual bool HasControllerConnection() = 0;
    // The processor's step of the state handshake (Params/StateSync.h).
    virtual StateSync GetStateSyncStep() = 0;
    // True while a preset or a state is being applied.
    virtual bool IsLoadingPresetOrState() = 0;
    virtual bool SendToController(const void* data, uint32_t size, uint32_t id) = 0;
};

class ProcessDataManager {
public:
    static constexpr uint32_t kSlots = 4;
    static constexpr uint32_t kMaxParamPackets = 16384;
    static constexpr uint32_t kMaxMidiPackets = 1024;
    static constexpr uint32_t kOutputRingSize = 256; // messages
    // Parameters whose newest reported value waits for the tick: more than one
    // instance's parameters of every slot and their note states.
    static constexpr uint32_t kLatestValueCells = 16384;
    static constexpr uint32_t kValueInboxSize = 1024;
    static constexpr uint32_t kDataBlocks = 16; // per slot, controller -> audio
    static constexpr uint32_t kDataBlockBytes = 16 * 1024;
    static constexpr uint32_t kOutputBlocks = 64; // per slot, audio -> timer
    static constexpr uint32_t kOutputBlockBytes = 4096;
    static constexpr uint32_t kMaxFeedbackStreams = 8;
    static constexpr uint32_t kControllerSlots = 16 * 130;
    static constexpr uint32_t kMaxMappedValues = 256; // per host change
    static constexpr uint32_t kMaxMappingDepth = 8; // destinations of destinations
    static constexpr uint32_t kMaxPendingReports = 256; // per slot, TakePendingReports
    static constexpr uint32_t kMaxHostOutputs = 256; // parameters per host block, TakeHostOutputs

    explicit ProcessDataManager(AudioReports* reports);
    ~ProcessDataManager();
    ProcessDataManager(const ProcessDataManager&) = delete;
    ProcessDataManager& operator=(const ProcessDataManager&) = delete;

    // ---- message thread
    // Binds the processor component (null unbinds); a second binding is logged and
    // replaces the first.
    void SetUp(IExchangeOwner* owner);
    bool IsSetUp() const { return setUp_.load(std::memory_order_acquire); }
    void Publish(ExchangeSettings settings);
    // Where the handles of live mapping managers are looked up (lock-free); without
    // it no mapping is accepted. A mapping whose manager is not (or no longer) live
    // is dropped at publication and by the tick.
    using LiveManagerLookup = void* (*)(uint64_t handle) noexcept;
    void SetLiveManagerLookup(LiveManagerLookup lookup) { liveManagers_ = lookup; }
    bool HasMapping() const;
    // The published mapping takes the current values of `mapping` when it has the same
    // shape (sources, destinations, bases) from the same manager: nothing is
    // republished. False when the shape differs; the caller then publishes anew.
    bool RefreshMappingValues(const MappingSettings& mapping);
    // The takeover memory of every controller is forgotten before the next block.
    void ResetTakeover() { takeoverResets_.fetch_add(1, std::memory_order_release); }
    // Every MIDI helper is at rest again before the next block, as on a new instance
    // (a restored state's controllers have not moved): a host that sends a helper
    // its rest then changes nothing.
    void RestHelpers() { helperRests_.fetch_add(1, std::memory_order_release); }
    // While the user learns a MIDI controller for plug-in parameter `pluginId` (-1:
    // no learn), the first controller that moves after this call is the one learned:
    // what it drove before holds still (its messages wait in TakeLearnMove for the
    // controller to learn it) until its route leads to that parameter. Every other
    // controller goes on playing. Each call starts a new learn, the same parameter's too.
    void SetLearnTarget(int64_t pluginId);
    // The newest message (helper id, raw value) of the controller being learned that
    // its old route did not play, once; false when none came since the last call.
    bool TakeLearnMove(uint32_t& helperId, float& value);
    // A value for a processor parameter of `slot`, applied at the start of the slot's
    // next block. False when the slot is out of range or its ring is full.
    bool PushParamValue(uint32_t slot, uint32_t processorId, float value);
    // A data block, copied into the slot's pool. False when too large or no block is free.
    bool PushParamData(uint32_t slot, uint32_t processorId, const void* data, uint32_t size);
    // A note of the editor's keyboard: slot 0's reaches every slot, slots 1 and 2 their own.
    bool PushKeyboardNote(uint32_t slot, uint32_t note, float value);
    // A value the message thread reports to the controller through the timer.
    bool AddMessageThreadOutput(const Processor::ParameterPacket& packet, uint32_t slot);
    // Between blocks (no block runs until it returns): the values and data blocks the
    // slot's next block would take from the controller and the editor go to
    // `handler` now, data blocks first, all between one Begin/EndParameterChanges.
    // Nothing is taken while a discard of the slot's input is pending. Returns how
    // many were taken.
    uint32_t ApplyPendingInput(uint32_t slot, PlugInHandler& handler);
    // The slot's pending input is dropped before its next block; its output rings now.
    void ClearSlotQueues(uint32_t slot);
    void SetSlotFeedbackStreams(uint32_t slot, uint32_t count, float sampleRate);
    FeedbackStreamBuffer* FeedbackStream(uint32_t slot, uint32_t index) const;
    // Told the address of each stream as it appears, and null before one goes.
    using FeedbackAddressListener = std::function<void(uint32_t slot, uint32_t index, FeedbackStreamBuffer*)>;
    void SetFeedbackAddressListener(FeedbackAddressListener listener) { feedbackListener_ = std::move(listener); }
    // Told, by the tick, each value a MIDI controller's helper gave a plug-in
    // parameter in a block (plug-in id, normalised), in the order they played: the
    // controller makes it the host's. A host need not tell the controller what a
    // controller message it turned into a helper's value was.
    using LearnedValueListener = std::function<void(uint32_t pluginId, float value)>;
    void SetLearnedValueListener(LearnedValueListener listener) { learnedListener_ = std::move(listener); }
    // Where the audio thread keeps, in the block that plays it, the value a MIDI
    // controller's helper gave a plug-in parameter, as the parameter's own value:
    // the processor's values, which its state saves, hold it with no tick. Called on
    // the audio thread; it must neither lock nor allocate. Set before blocks run.
    using PlayedValueStore = void (*)(void* context, uint32_t pluginId, float value) noexcept;
    void SetPlayedValueStore(PlayedValueStore store, void* context)
    {
        playedStore_ = store;
        playedContext_ = context;
    }

    // The 20 ms tick: sends what the audio thread produced for slots 0 to 2 (at most
    // kOutputRingSize + 2 messages per slot, and the newest reported value of every
    // parameter, in the order they were reported), the message thread's own
    // outputs, and logs the audio thread's reports. Returns what was sent.
    struct Sent {
        uint32_t messages = 0;
        uint32_t params = 0;
    };
    using ControllerSend = std::function<void(uint32_t id, const void* data, uint32_t size)>;
    Sent TimerTick(const ControllerSend& send);
    // Before a state is saved, after the tick's delivery (needs the bound component):
    // the processor of each of slots 0 to 2 makes the work its values asked for and it
    // has not done yet (a model load), and the values it will report for that work at
    // its next block join the parameter model and go to `send` now, each unchanged one
    // left out (Processor::kPendingReportsDataId). Waits at most as long as the
    // processors do; blocks may run meanwhile. Returns how many were sent.
    uint32_t TakePendingReports(const ControllerSend& send);
    // The tick with the bound component: the state synchronisation value, then (unless
    // a preset or state is being applied) the rings of slots 0 to 2, each processor
    // value written back into the parameter model before it is sent, then the
    // engine-listened parameters of every slot that holds an instrument.
    Sent TimerCallback();
    // Reads processor parameter `param` (index, top bit for internal) of the slot
    // back; a changed value goes into the parameter model and to the controller.
    void RefreshProcessorParam(uint32_t slot, uint32_t param);
    // RefreshProcessorParam for every engine-listened parameter (the meters among
    // them) of slots 0 to 2.
    void RefreshListenedParams();

    // ---- audio thread
    AudioEpoch& Epoch() noexcept { return epoch_; }
    bool SetUpNorvakProcessData(const HostProcessData& host, Processor::ProcessData_V3& data, uint32_t slot,
        PlugInsManager* handlers) noexcept;
    bool TearDownNorvakProcessData(Processor::ProcessData_V3& data, uint32_t slot, PlugInsManager* handlers) noexcept;
    // A value the audio thread itself gives the processor parameter of plug-in id
    // `pluginId` (by the published routes), applied at the start of its slot's next
    // pass: this block's when that slot has not run yet. False when the ring is
    // full; a parameter no processor has takes nothing.
    bool PushFromAudio(uint32_t pluginId, float value) noexcept;
    // Before the block's host values are stored: whether the host's value of
    // parameter `id` in this block is the echo memory's to sort out (values told of
    // it for a MIDI controller's helper wait for their copies). The pass of its slot then
    // stores what it is: the host's own value, or the current one for a copy of an
    // older value. Until that pass the parameter keeps what plays.
    bool EchoesClaim(uint32_t id) noexcept;
    // The samples of the host's blocks whose values the slots took so far.
    uint64_t HostClock() const noexcept { return hostClock_; }
    // At the end of a host block that started at host clock `blockStart`: each
    // parameter the block gave a value of its own accord (what a MIDI controller's
    // helper gave its target, the sources that mirror that target and the
    // destinations it drives), its newest value and the block's sample it came at,
    // for the host's list of the processor's own changes: a host reads them with no
    // tick of the controller. The list is empty afterwards.
    template <class F>
    void TakeHostOutputs(uint64_t blockStart, uint32_t numSamples, F&& f) noexcept
    {
        for (uint32_t i = 0; i < hostOutputCount_; ++i) {
            const HostOutput& o = hostOutputs_[i];
            const uint64_t offset = o.at > blockStart ? o.at - blockStart : 0;
            f(o.id, static_cast<int32_t>(numSamples ? std::min<uint64_t>(offset, numSamples - 1) : 0), o.value);
        }
        hostOutputCount_ = 0;
    }
    // A value for the controller, as it is: it replaces what the parameter's last one
    // that the tick has not sent yet. False (and reported) when the table has no room
    // for another parameter.
    bool AddParameterPacketOnOutputQueue(const Processor::ParameterPacket& packet, uint32_t slot) noexcept;
    void ProcessMidiEventInSlots(uint32_t slot, Processor::ProcessData_V3& data, const Processor::MIDIPacket& packet) noexcept;
    static bool HostEventToMidiPacket(const HostEvent& event, Processor::MIDIPacket& out) noexcept;
    // v for a helper route given the host value and the target's current value.
    static float ApplyHelper(const HelperRoute& helper, float hostValue, float current) noexcept;

    // Counters for tests and diagnostics.
    uint64_t DroppedOutputMessages() const { return droppedOutputMessages_.load(std::memory_order_relaxed); }
    uint64_t DroppedMappedValues() const { return droppedMappedValues_.load(std::memory_order_relaxed); }

private:
    struct OutputMessage {
        uint32_t id = 0;
        uint32_t size = 0;
        uint32_t block = 0;
    };
    struct DataRequest {
        uint32_t processorId = 0;
        uint32_t size = 0;
        uint32_t block = 0;
    };
    struct Slot;
    struct Snapshot;

    bool Report(uint32_t pluginId, LatestValues::Kind kind, uint32_t slot, float value) noexcept;
    // Parameter `id` takes `value` of the block's own accord at host clock `at`: the
    // echo memory waits for the host's copy, and TakeHostOutputs lists it as the
    // block's newest.
    void GiveOfItsOwn(uint32_t id, float value, uint64_t at) noexcept;
    bool HelperValue(const HelperRoute& helper, float raw, float current, float* out) noexcept;
    bool HeldForLearn(const Snapshot& snap, const HostParamPoint& point, const HelperRoute* helper) noexcept;
    void Propagate(const Snapshot& snap, uint32_t source, float value, uint32_t depth) noexcept;
    void AddMappedValues(const Snapshot& snap, Processor::ProcessData_V3& data, uint32_t slot, uint32_t source,
        float value, int32_t offset) noexcept;
    bool WriteBack(uint32_t slot, Processor::ParameterPacket& packet);
    const Snapshot* CurrentSnapshot() const noexcept { return snapshot_.load(std::memory_order_seq_cst); }
    void DiscardInput(Slot& s) noexcept;
    // A restore since the last block: the helpers are at rest and the echo memory forgets.
    void TakeHelperRests() noexcept;
    void AddHostParams(const HostProcessData& host, Processor::ProcessData_V3& data, uint32_t slot,
        const Snapshot& snap) noexcept;
    void AddHostEvents(const HostProcessData& host, Processor::ProcessData_V3& data, uint32_t slot,
        const Snapshot* snap) noexcept;
    void TakeOutputMessages(Processor::ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept;
    void TakeOutputParams(Processor::ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept;
    void ReportSoundingNotes(const Processor::ProcessData_V3& data, uint32_t slot, const Snapshot* snap) noexcept;

    AudioReports* reports_;
    std::atomic<bool> setUp_{false};
    IExchangeOwner* owner_ = nullptr;
    AudioEpoch epoch_;
    std::array<MidiTakeoverState, kControllerSlots> takeover_{}; // audio thread
    std::array<bool, kControllerSlots> helperMoved_{}; // audio thread: a value other than the rest seen
    LiveManagerLookup liveManagers_ = nullptr;
    // Audio thread: the (id, value) pairs one host change maps to, and bases of this change.
    std::array<std::pair<uint32_t, float>, kMaxMappedValues> mapped_{};
    uint32_t mappedCount_ = 0;
    std::array<std::pair<uint32_t, float>, kMaxMappedValues> mappingBases_{};
    uint32_t mappingBaseCount_ = 0;
    std::atomic<uint64_t> droppedMappedValues_{0};
    std::atomic<uint32_t> takeoverResets_{0};
    std::atomic<int64_t> learnTarget_{-1};
    std::atomic<uint32_t> learnArms_{0};
    uint32_t seenLearnArms_ = 0; // audio thread
    static constexpr uint32_t kNoController = ~0u;
    uint32_t learnHeld_ = kNoController; // audio thread: the controller slot this learn takes
    std::atomic<uint64_t> learnMove_{0}; // (helper id + 1) << 32 | the value's bits; 0: none
    uint32_t seenTakeoverResets_ = 0; // audio thread
    std::atomic<uint32_t> helperRests_{0};
    uint32_t seenHelperRests_ = 0; // audio thread
    std::array<std::unique_ptr<Slot>, kSlots> slots_;
    std::atomic<const Snapshot*> snapshot_{nullptr};
    std::unique_ptr<const Snapshot> ownedSnapshot_;
    std::array<Processor::ParameterPacket, 128> noteStates_{};
    std::atomic<uint64_t> droppedOutputMessages_{0};
    FeedbackAddressListener feedbackListener_;
    LearnedValueListener learnedListener_;
    PlayedValueStore playedStore_ = nullptr;
    void* playedContext_ = nullptr;
    LatestValues latest_{kLatestValueCells}; // audio -> timer
    HostEchoes echoes_; // audio thread: what helpers gave, waiting for the host's copies
    uint64_t hostClock_ = 0; // audio thread: the samples of the host's blocks so far
    struct HostOutput {
        uint32_t id = 0;
        float value = 0.0f;
        uint64_t at = 0;
    };
    std::array<HostOutput, kMaxHostOutputs> hostOutputs_{}; // audio thread
    uint32_t hostOutputCount_ = 0;
};

} // namespace Norvak::WrapperLib
