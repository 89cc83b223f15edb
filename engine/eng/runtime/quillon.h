// The piano of one engine instance. It takes complete parameter sets from the
// instance, turns each sound into a computed model (ModelPiano) on its worker
// thread, hands the models to its real-time half (PianoRealtime) and renders
// blocks with it; once per block it keeps the live controls of the instance and
// of the audio side in step, in both directions.
//
// Contract:
//   - setParams refuses a set that fails its check (reported) and otherwise
//     queues it; a newer set replaces an older one that was not taken yet. With
//     `wait` it runs the update to completion on the caller's thread; the
//     instance does that only while the worker is stopped.
//   - The update machine (updateStep) builds a set in one of three ways: full
//     (new sound count, channels, instrument or sample set), medium (string set
//     switched on or off, tuning kind or step count changed) or light. A light
//     update gives way to a newer set while fewer than kGiveWayFrames frames
//     were rendered since its cycle began; an interrupted medium update is
//     followed by at least a medium one. A set whose sample set has a rate
//     outside (400, 2e6) Hz is dropped with one warning. A model that cannot be
//     computed or applied publishes nothing: the audio side keeps the model it
//     plays and the next set is built in full.
//   - render never waits and never computes in real time (a busy render lock or
//     no published model gives silence); offline it first has the worker
//     synchronise the settings changed since the last block (waiting for its
//     signal) and completes every update handed over before the block; a chunk
//     of no frames offline does only that (a settle: the worker's mode stays as
//     the blocks set it), on new models built from the newest set alone unless
//     the models hold a single build of it. The frame counter advances either way.
//   - syncControls runs on the audio thread right after render, with the
//     instance holding the live-controls and parameter parts; it takes no lock.
//   - Lock order: sync lock, state lock, then the settings' program part (the
//     status). The render lock is taken by render alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bas/mutex.h"
#include "eng/runtime/piano_object.h"
#include "eng/runtime/piano_realtime.h"

namespace kelm {

class ModelPiano;
class SampleSet;

class Quillon final : public PianoObject {
public:
    // Frames a light update may run before a newer set can no longer replace it
    // (50 ms at 44.1 kHz).
    static constexpr uint32_t kGiveWayFrames = 2205;
    // While the host renders in real time the worker wakes at least this often
    // and keeps house about 70 times a second: edits made on any thread reach
    // the model and the status reaches the editor without a signal.
    static constexpr unsigned kWakeMs = 14;
    static constexpr double kHousekeepingSeconds = 1.0 / 70.0;
    // Rendering offline, each block hands its settings changes to the worker
    // itself; the worker then sleeps until it is signalled and keeps house at
    // most this often otherwise (reports of helper threads, a host that stops
    // rendering offline and goes back to real time).
    static constexpr unsigned kOfflineWakeMs = 250;
    // Sample rates a sample set may have, both excluded.
    static constexpr float kMinSampleRate = 400.0f;
    static constexpr float kMaxSampleRate = 2000000.0f;

    // States of the update machine.
    enum State : int32_t {
        kCheck = 0,
        kCheckAfterMedium = 1,
        kFull = 2,
        kMedium = 3,
        kLight = 4,
        kPublish = 5,
        kIdle = 6,
    };
    enum class Change { Light,
        Medium,
        Full,
        Dropped };

    // Computes one sound's model; ModelPiano::update unless replaced (tests).
    using ModelUpdate = std::function<bool(ModelPiano& model, const Param& param, const SampleSet* samples)>;

    Quillon(const PianoContext& context, std::unique_ptr<PianoRealtime> realtime, ModelUpdate update = {});
    ~Quillon() override;
    Quillon(const Quillon&) = delete;
    Quillon& operator=(const Quillon&) = delete;

    void startWorker() override;
    void stopWorker() override;
    bool isWorkerRunning() const { return worker_.isStarted(); }
    void reset() override;
    void shutdown() override;
    void render(SamplesChunk& chunk, const RenderInfo& info, int flag) override;
    bool syncControls(LiveControls& controls, AllUserParams& user) override;
    void setParams(MultiRParam params, bool wait) override { setParams(std::move(params), wait, 0.0f); }
    // sleepMs: how long the worker rests once this set is published (asynchronous only).
    void setParams(MultiRParam params, bool wait, float sleepMs);
    void postEvent(const EngineEvent& event) override;

    // One step of the update machine; true when a cycle started or a model was
    // published. The caller holds the sync lock (or is the only control thread).
    bool updateStep(bool maySleep);

    // Diagnostics and tests.
    int32_t updateState() const;
    bool modelReady() const { return modelReady_.load(std::memory_order_acquire) != 0; }
    uint32_t frameCounter() const { return frameCounter_.load(std::memory_order_relaxed); }
    bool stopRequested() const { return workerRunning_.load() == 0; }
    std::size_t modelSlots() const { return models_.size(); }
    const ModelPiano* model(std::size_t i) const { return i < models_.size() ? models_[i].get() : nullptr; }
    // The real-time side the blocks run through. Only the tests call it, to look
    // at the manager's state between blocks: the entry point has no such view.
    PianoRealtime* realtime() { return realtime_.get(); }

private:
    // What syncControls last saw on the host side.
    struct SeenControls {
        float value[std::size_t(LiveControl::Count)] = {};
    };

    bool pending() const { return appliedCount_ != requestedCount_; }
    Change takeNewParams();
    Change classify() const;
    bool recomputeModel();
    bool applyModel(bool full);
    void publish();
    void fail();
    // Back to the check: status, note-on lock and cycle marks.
    void endCycle(bool published);
    void completePendingUpdates();
    // The settle's fresh start: unless the models hold a single build of the newest
    // set, they are handed back (to be freed once the new ones are applied) and the
    // newest set is made pending for a full build on new models.
    std::vector<std::unique_ptr<ModelPiano>> startOver();
    void workerLoop();
    static void workerEntry(void* self);
    void housekeeping();
    void stopThread();

    PianoContext context_;
    std::unique_ptr<PianoRealtime> realtime_;
    ModelUpdate update_;

    // Guarded by stateLock_ (counters, idleSeen_, sleepMs_, updateState_, incoming_).
    MultiRParam incoming_;
    int32_t requestedCount_ = 0;
    int32_t appliedCount_ = -1;
    int32_t idleSeen_ = 0;
    int32_t sleepMs_ = 0;
    int32_t updateState_ = kCheck;

    // Used under syncLock_ by the update machine.
    MultiRParam current_;
    bool steady_ = true;
    uint32_t cycleStartFrame_ = 0;
    // The update a cycle cut short had still to apply (kMedium or kLight), or 0.
    int32_t unapplied_ = 0;
    bool noteOnLocked_ = false;
    // Model computations since the models were made (under the sync lock).
    uint32_t builds_ = 0;
    std::vector<std::unique_ptr<ModelPiano>> models_;
    std::vector<ModelPiano*> active_;

    std::atomic<bool> restartAllowed_{true};
    Mutex syncLock_;
    // Offline blocks: the settings' change count the render thread last had
    // synchronised, the count it asks the worker to synchronise, and the count the
    // worker synchronised last.
    int32_t offlineSynced_ = -1;
    std::atomic<int32_t> offlineSyncWanted_{-1};
    std::atomic<int32_t> offlineSyncDone_{-1};
    mutable Mutex stateLock_;
    Mutex renderLock_;
    Event wakeEvent_;
    // Signalled by the worker when it stored offlineSyncDone_ or is stopping.
    Event offlineSyncEvent_;

    std::atomic<int32_t> modelReady_{0};
    std::atomic<uint32_t> frameCounter_{0};
    std::atomic<int32_t> realtimeFlag_{1};
    std::atomic<int32_t> workerRunning_{0};
    Thread worker_;
    bool cacheHeld_ = false;
    bool shutDown_ = false;

    SeenControls lastControls_;
};

// A piano with the engine's real-time half; null when that cannot be built.
inline std::unique_ptr<PianoObject> makeQuillon(const PianoContext& context)
{
    std::unique_ptr<PianoRealtime> realtime = makePianoRealtime();
    if (!realtime) return nullptr;
    return std::make_unique<Quillon>(context, std::move(realtime));
}

} // namespace kelm
