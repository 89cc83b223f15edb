// The MIDI filter of one engine instance, and the actions mappings run.
//
// Every MIDI message that reaches the instance passes through the filter. It
// holds each message back until the next one arrives, so that it can join the
// two halves of a bank select and decode the two protocols that add resolution
// to velocities and pedals; then either the mappings of the sound's current
// set that match the message run their actions, or the message becomes an
// engine event for the piano.
//
// Threads. processMessage runs on the thread that delivers MIDI, update and
// runQueuedActions on control threads; all three take the filter's lock and
// may wait for it. flushPending runs on the audio thread: it returns at once
// when no message is held back (an atomic flag), and otherwise only tries the
// lock. What it hands on there never waits on a settings lock: plain engine
// events go to the piano's event sink, and mapping actions are queued, within
// room reserved at construction, for the control side's next
// runQueuedActions. The lock order is filter, then settings, then the piano's
// queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bas/mutex.h"
#include "eng/midi/midi_mappings.h"
#include "eng/midi/midi_msg.h"

namespace kelm {

class EngineEventSink;
class EngineSettings;
class ParamSetter;

// Per-mapping state an action keeps between messages.
struct MidiActionState {
    virtual ~MidiActionState() = default;
};

class IMidiMappingAction {
public:
    // `immediate`: runs when its message is handled; otherwise only queued.
    explicit IMidiMappingAction(bool immediate) : immediate(immediate) {}
    virtual ~IMidiMappingAction() = default;

    const bool immediate;

    // The name the action is registered under (a mapping's action name).
    virtual const char* name() const = 0;
    // Runs the action for one message of a matching mapping; `time` is the
    // message's frame offset, `state` the mapping's state or null.
    virtual void execute(const MidiMsg& msg, const MidiRange& range, const MidiMappingEntry& entry, int32_t time,
        MidiActionState* state) = 0;
    // A new state for one mapping; none by default.
    virtual std::unique_ptr<MidiActionState> newState() { return nullptr; }
};

// The five parameter actions: set, toggle, set with soft takeover, step up and
// step down the entry's parameter through the parameter setter.
class ParameterChangeAction : public IMidiMappingAction {
public:
    enum Kind : int32_t { SetParameter = 0,
        ToggleParameter = 1,
        SetParameterSoft = 2,
        IncParameter = 3,
        DecParameter = 4 };

    // The last target value a soft-takeover mapping computed (-1: none yet).
    struct SoftState : MidiActionState {
        float last = -1.0f;
    };

    ParameterChangeAction(ParamSetter& setter, int32_t kind) : IMidiMappingAction(true), setter_(setter), kind_(kind) {}

    const char* name() const override;
    void execute(const MidiMsg& msg, const MidiRange& range, const MidiMappingEntry& entry, int32_t time,
        MidiActionState* state) override;
    std::unique_ptr<MidiActionState> newState() override { return std::make_unique<SoftState>(); }

private:
    ParamSetter& setter_;
    int32_t kind_;
};

// The message's normalised value, spread over the mapping's range when the
// mapping has one and the message is a controller or a note-on.
float rangedValue(const MidiRange& range, const MidiMsg& msg);

class MidiFilter {
public:
    // At most this many actions wait for the control side (older ones run
    // first; further ones are dropped).
    static constexpr size_t kControlQueueCapacity = 256;
    // Actions that are not immediate: at most this many are queued.
    static constexpr size_t kDeferredCapacity = 101;

    explicit MidiFilter(ParamSetter& setter);
    ~MidiFilter();
    MidiFilter(const MidiFilter&) = delete;
    MidiFilter& operator=(const MidiFilter&) = delete;

    // Takes ownership; replaces an action of the same name (mappings that used
    // the old one stay silent until the next update).
    void registerAction(std::unique_ptr<IMidiMappingAction> action);
    // Adopts the settings' current mapping set when it changed (or an action
    // was registered) and rebuilds the active mappings.
    void update();
    // Hands one message over; malformed messages are dropped.
    void processMessage(const MidiMsg& msg, int32_t time);
    // Audio thread: handles a held-back message without waiting (see above).
    void flushPending();
    // Control side: runs the actions that flushPending queued.
    void runQueuedActions();

    // Raised with every message the filter goes on to match.
    MidiMsgSignal messageSignal;

    // Inspection.
    size_t activeCount() const { return active_.size(); }
    int32_t effectiveDetectedMode() const { return detectedMode_; }
    bool hasPending() const { return hasPending_.load(std::memory_order_acquire); }
    size_t queuedActionCount();
    size_t deferredCount();
    const MidiMappingSet& currentSet() const { return set_; }

private:
    struct ActiveMapping {
        MidiMsg message;
        MidiRange range;
        MidiMappingEntry entry;
        bool fromText = false;
        IMidiMappingAction* action = nullptr;
        std::unique_ptr<MidiActionState> state;
    };
    struct QueuedAction {
        MidiMsg message;
        uint32_t mapping = 0; // index into active_
        int32_t time = 0;
    };

    void rebuild();
    void handOver(const MidiMsg& next, int32_t time, bool onAudioThread);
    bool handle(MidiMsg msg, int32_t time, MidiMsg& next, bool onAudioThread);
    int32_t effectiveMode(const MidiMsg& msg, const MidiMsg& next);
    bool fire(const MidiMsg& msg, int32_t time, bool onAudioThread);
    void postEvent(const MidiMsg& msg, int32_t time);
    void reportOrderBug(bool onAudioThread);
    void passOnOrderBug();

    MidiMappingSet set_;
    Mutex lock_;
    std::vector<ActiveMapping> active_;
    int32_t channel_ = -1;
    int32_t transpose_ = 0;
    int32_t hiResMode_ = MidiMappingSet::AutoDetect;
    int32_t plainScore_ = 0;
    int32_t cc16Score_ = 0;
    int32_t cc88Score_ = 0;
    int32_t detectedMode_ = 0;
    std::atomic<bool> actionsChanged_{false};
    EngineSettings& params_;
    EngineEventSink& piano_;
    std::map<std::string, std::unique_ptr<IMidiMappingAction>> actions_;
    std::vector<QueuedAction> deferred_;
    std::vector<QueuedAction> controlQueue_;
    MidiMsg pending_;
    int32_t pendingTime_ = 0;
    std::atomic<bool> hasPending_{false};
};

} // namespace kelm
