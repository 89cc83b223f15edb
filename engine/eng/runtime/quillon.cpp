#include "eng/runtime/quillon.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bas/cpu.h"
#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "eng/piano/model_piano.h"
#include "eng/soundboard/impulse_cache.h"
#include "eng/storage/samples_manager.h"

namespace kelm {

namespace {

// Seconds on a monotonic clock, for the worker's periods.
double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Neither equal nor unordered.
bool differ(float a, float b) { return a < b || a > b; }

// How the host side's value of a synchronised control is sent to the audio side.
struct ControlEvent {
    int32_t kind;
    int32_t engineId;
    int32_t number;
};

constexpr ControlEvent kControlEvents[std::size_t(LiveControl::Count)] = {
    {EngineEvent::kSustainPedal, 0, 0},
    {EngineEvent::kHarmonicPedal, 0, 0},
    {EngineEvent::kSoftPedal, 0, 0},
    {EngineEvent::kSostenutoPedal, 0, 0},
    {EngineEvent::kSuperSostenuto, 0, 0},
    {EngineEvent::kRattlePedal, 0, 0},
    {EngineEvent::kLuteStopPedal, 0, 0},
    {EngineEvent::kCelestePedal, 0, 0},
    {EngineEvent::kPinchHarmonicPedal, 0, 0},
    {EngineEvent::kGlissandoPedal, 0, 0},
    {EngineEvent::kPitchBend, 0xfffe, 0},
    {EngineEvent::kAftertouch, 0, -1},
    {EngineEvent::kBow, 0, -1},
    {EngineEvent::kWahPedal, 0, 0},
    {EngineEvent::kWahPedal, 0, 1},
    {EngineEvent::kWahPedal, 0, 2},
    {EngineEvent::kMute, 0, 0},
    {EngineEvent::kStrikePoint, 0, 0},
    {EngineEvent::kVolume, 0, 0},
};

// The host side's field of a control; null for an effect slot without values.
float* hostField(LiveControl c, LiveControls& live, AllUserParams& user)
{
    switch (c) {
    case LiveControl::Sustain: return &live.sustainPedal;
    case LiveControl::Harmonic: return &live.harmonicPedal;
    case LiveControl::Soft: return &live.softPedal;
    case LiveControl::Sostenuto: return &live.sostenutoPedal;
    case LiveControl::SuperSostenuto: return &live.superSostenuto;
    case LiveControl::Rattle: return &live.rattlePedal;
    case LiveControl::LuteStop: return &live.luteStopPedal;
    case LiveControl::Celeste: return &live.celestePedal;
    case LiveControl::PinchHarmonic: return &live.pinchHarmonicPedal;
    case LiveControl::Glissando: return &live.glissandoPedal;
    case LiveControl::PitchBend: return &live.pitchBend;
    case LiveControl::Aftertouch: return &live.aftertouch;
    case LiveControl::Bow: return &live.bow;
    case LiveControl::EffectSlot0:
    case LiveControl::EffectSlot1:
    case LiveControl::EffectSlot2: {
        std::vector<float>& values =
            user.effectSlots[std::size_t(c) - std::size_t(LiveControl::EffectSlot0)].params;
        return values.empty() ? nullptr : &values[0];
    }
    case LiveControl::Mute: return &user.mute;
    case LiveControl::StrikePosition: return &user.hammer.strikePoint;
    case LiveControl::Volume: return &user.volume;
    case LiveControl::Count: break;
    }
    return nullptr;
}

// The status part written under its lock. The instance's synchroniser compares
// that part on every look, so a status write is not counted as a settings change.
struct StatusLock : WriteLock {
    explicit StatusLock(EngineSettings& settings) : WriteLock(settings, kPartProgram) { countChange = false; }
};

bool sameSamples(const SampleSet* a, const SampleSet* b)
{
    if (!a || !b) return a == b;
    return !(*a != *b);
}

} // namespace

Quillon::Quillon(const PianoContext& context, std::unique_ptr<PianoRealtime> realtime, ModelUpdate update)
    : context_(context), realtime_(std::move(realtime)), update_(std::move(update))
{
    if (!update_)
        update_ = [](ModelPiano& model, const Param& param, const SampleSet* samples) {
            return model.update(param, samples);
        };
    {
        StatusLock lock(context_.settings);
        ProgramState& status = context_.settings.programState();
        const RenderInfo transport = status.transport;
        status = ProgramState();
        status.transport = transport;
    }
    SoundboardIRCache::acquire();
    cacheHeld_ = true;
}

Quillon::~Quillon()
{
    // The instance shuts the piano down first; a running worker here would
    // outlive the object, so it is stopped after the report.
    if (!KELM_CHECK(!worker_.isStarted())) stopThread();
    shutdown();
}

// ---- worker ---------------------------------------------------------------------

void Quillon::startWorker()
{
    if (shutDown_ || worker_.isStarted()) return;
    workerRunning_.store(1);
    worker_.setEntry(&Quillon::workerEntry, this);
    worker_.setName("piano-worker");
    if (!worker_.start(Thread::kNormal)) {
        workerRunning_.store(0);
        warning("qwkr", "the piano's worker thread could not be started");
    }
}

void Quillon::stopThread()
{
    if (!worker_.isStarted()) return;
    workerRunning_.store(0);
    restartAllowed_.store(false);
    wakeEvent_.signal();
    offlineSyncEvent_.signal(); // an offline block waiting for a sync stops waiting
    worker_.join();
    restartAllowed_.store(true);
}

void Quillon::stopWorker() { stopThread(); }

void Quillon::workerEntry(void* self) { static_cast<Quillon*>(self)->workerLoop(); }

void Quillon::workerLoop()
{
    FpuModeGuard fpu;
    double last = nowSeconds();
    const auto offline = [this] { return realtimeFlag_.load() == 0; };
    const auto housekeepingDue = [&] {
        const double now = nowSeconds();
        const double period = offline() ? kOfflineWakeMs / 1000.0 : kHousekeepingSeconds;
        if (std::fabs(now - last) <= period) return false;
        last = now;
        return true;
    };
    while (workerRunning_.load()) {
        {
            // Offline, the render thread completes the updates handed over: they
            // are no work of the worker's.
            MutexLocker state(stateLock_);
            if (!(pending() && !offline()) && workerRunning_.load())
                wakeEvent_.waitFor(stateLock_, offline() ? kOfflineWakeMs : kWakeMs);
        }
        // Housekeeping reads what a model update writes, and an offline render
        // completes updates on its own thread under the sync lock.
        const int32_t wanted = offlineSyncWanted_.load(std::memory_order_acquire);
        if (wanted != offlineSyncDone_.load(std::memory_order_relaxed)) {
            {
                MutexLocker sync(syncLock_);
                housekeeping();
                offlineSyncDone_.store(wanted, std::memory_order_release);
            }
            offlineSyncEvent_.signal();
            last = nowSeconds();
        }
        if (housekeepingDue()) {
            MutexLocker sync(syncLock_);
            housekeeping();
        }
        while (realtimeFlag_.load()) {
            MutexLocker sync(syncLock_);
            {
                MutexLocker state(stateLock_);
                if (updateState_ == kIdle && !pending()) break;
            }
            const bool progressed = updateStep(true);
            // A stopping worker does not publish; the next start does.
            if (!workerRunning_.load() && updateState() == kPublish) break;
            if (housekeepingDue() || progressed) {
                last = nowSeconds();
                housekeeping();
            }
        }
        if (housekeepingDue()) {
            MutexLocker sync(syncLock_);
            housekeeping();
        }
    }
}

void Quillon::housekeeping()
{
    if (realtime_) {
        StatusLock lock(context_.settings);
        realtime_->updateStatus(context_.settings.programState());
    }
    context_.listener.onPianoChanged();
}

// ---- hand-over ------------------------------------------------------------------

void Quillon::setParams(MultiRParam params, bool wait, float sleepMs)
{
    if (shutDown_) return;
    // A set that fails its check is refused (reported); the models stay.
    if (!params.checkAll()) return;
    if (wait) syncLock_.lock();
    {
        MutexLocker state(stateLock_);
        incoming_ = std::move(params);
        if (wait) idleSeen_ = 0;
        ++requestedCount_;
        sleepMs_ = wait || !(sleepMs > 0.0f) ? 0 : int32_t(std::min(sleepMs, 2000.0f));
    }
    {
        StatusLock lock(context_.settings);
        context_.settings.programState().updateRequested = 1;
    }
    if (!wait) {
        wakeEvent_.signal();
        return;
    }
    steady_ = false;
    for (;;) {
        {
            MutexLocker state(stateLock_);
            if (!pending() && updateState_ == kIdle) break;
        }
        updateStep(false);
    }
    syncLock_.unlock();
}

Quillon::Change Quillon::classify() const
{
    if (current_.sets.empty() || incoming_.sets.size() != current_.sets.size()) return Change::Full;
    const RParam& a = current_.sets[0];
    const RParam& b = incoming_.sets[0];
    bool full = !KELM_CHECK(a.channelMapReady && b.channelMapReady) || a.channelMap.size() != b.channelMap.size() || a.render.outputChannels != b.render.outputChannels;
    bool medium = false;
    for (std::size_t i = 0; i < current_.sets.size(); ++i) {
        const RParam& now = current_.sets[i];
        const RParam& next = incoming_.sets[i];
        const SampleSet* newSamples = next.sampleSet.set();
        if (!sameSamples(now.sampleSet.set(), newSamples)) {
            if (newSamples && !(newSamples->rate > kMinSampleRate && newSamples->rate < kMaxSampleRate)) return Change::Dropped;
            full = true;
        }
        if (now.instrument != next.instrument) full = true;
        const AllUserParams& u = now.user;
        const AllUserParams& v = next.user;
        if ((u.sympatheticResonance == 0.0f) != (v.sympatheticResonance == 0.0f) || u.tuning.kind != v.tuning.kind || u.tuning.steps.size() != v.tuning.steps.size())
            medium = true;
    }
    if (a.render.reserved2 != b.render.reserved2) medium = true;
    return full ? Change::Full : (medium ? Change::Medium : Change::Light);
}

Quillon::Change Quillon::takeNewParams()
{
    Change change = Change::Full;
    if (current_.sets.empty()) {
        // The first set, or the first after a failure: only the sample rate can refuse it.
        for (const RParam& p : incoming_.sets) {
            const SampleSet* s = p.sampleSet.set();
            if (s && !(s->rate > kMinSampleRate && s->rate < kMaxSampleRate)) change = Change::Dropped;
        }
    } else {
        change = classify();
    }
    appliedCount_ = requestedCount_;
    if (change == Change::Dropped) {
        warning("qsrt", "a sample set's rate is outside 400..2000000 Hz; the new settings are dropped");
        return change;
    }
    // A copy that cannot be prepared is refused (reported); current stays.
    if (!current_.assignFrom(incoming_)) return Change::Dropped;
    return change;
}

bool Quillon::recomputeModel()
{
    const std::size_t n = current_.sets.size();
    if (!KELM_CHECK(n > 0)) return false;
    while (models_.size() < n)
        models_.push_back(std::make_unique<ModelPiano>());
    active_.clear();
    // A set that reuses the sample list of the model before it still holds its
    // own handle: every handle is loaded before the model reads it.
    for (RParam& p : current_.sets)
        if (p.sampleSet.shared() && !SamplesManager::attach(p.sampleSet, context_.samples)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const RParam& param = current_.sets[i];
        if (!update_(*models_[i], param, param.sampleSet.set())) {
            // A half-computed model would mislead the next incremental update.
            models_[i] = std::make_unique<ModelPiano>();
            return false;
        }
        active_.push_back(models_[i].get());
    }
    ++builds_;
    return true;
}

std::vector<std::unique_ptr<ModelPiano>> Quillon::startOver()
{
    std::vector<std::unique_ptr<ModelPiano>> retired;
    MutexLocker sync(syncLock_);
    MutexLocker state(stateLock_);
    // Models built once, from the newest set, hold nothing of another.
    if (incoming_.sets.empty() || (builds_ <= 1 && !pending() && (updateState_ == kIdle || updateState_ == kCheck)))
        return retired;
    // The audio side may still point into the old models until the new ones are
    // applied: they are kept alive until then.
    retired = std::move(models_);
    models_.clear();
    current_.sets.clear();
    appliedCount_ = requestedCount_ - 1;
    updateState_ = kCheck;
    unapplied_ = 0;
    steady_ = true;
    cycleStartFrame_ = 0;
    builds_ = 0;
    return retired;
}

bool Quillon::applyModel(bool full)
{
    if (!realtime_) return false;
    if (full && !noteOnLocked_) {
        realtime_->setNoteOnLock(true);
        noteOnLocked_ = true;
    }
    return realtime_->applyModel(current_, active_, full);
}

void Quillon::publish()
{
    modelReady_.store(1, std::memory_order_release);
    endCycle(true);
}

void Quillon::fail()
{
    warning("qmdl", "the piano model could not be built from the new settings; the previous model keeps playing");
    // The audio side still plays what was published before: the next set is
    // built in full against it.
    current_.sets.clear();
    endCycle(false);
}

void Quillon::endCycle(bool published)
{
    bool stillPending;
    {
        MutexLocker state(stateLock_);
        stillPending = pending();
        updateState_ = kCheck;
    }
    {
        StatusLock lock(context_.settings);
        ProgramState& status = context_.settings.programState();
        if (published) {
            if (realtime_ && !current_.sets.empty() && !models_.empty())
                realtime_->publishModel(status, current_.sets[0], *models_[0]);
            status.modelReady = 1;
        }
        status.updateRequested = stillPending ? 1 : 0;
        status.updateRunning = 0;
    }
    if (noteOnLocked_ && realtime_) realtime_->setNoteOnLock(false);
    noteOnLocked_ = false;
    steady_ = true;
    cycleStartFrame_ = 0;
    unapplied_ = 0;
}

int32_t Quillon::updateState() const
{
    MutexLocker state(stateLock_);
    return updateState_;
}

bool Quillon::updateStep(bool maySleep)
{
    const int32_t state = updateState();
    switch (state) {
    case kCheck:
    case kCheckAfterMedium: {
        int32_t next;
        {
            MutexLocker hold(stateLock_);
            // Nothing was handed over yet: nothing to build.
            if (incoming_.sets.empty()) appliedCount_ = requestedCount_;
            if (!pending()) {
                idleSeen_ = 1;
                updateState_ = kIdle;
                return false;
            }
            const Change change = takeNewParams();
            if (change == Change::Dropped) {
                // The dropped set changes nothing: finish what a cut-short cycle left.
                next = state == kCheckAfterMedium ? int32_t(kMedium) : (unapplied_ ? unapplied_ : int32_t(kCheck));
            } else if (change == Change::Full) {
                next = kFull;
            } else if (change == Change::Medium || state == kCheckAfterMedium) {
                next = kMedium;
            } else {
                next = kLight;
            }
            updateState_ = next;
            if (next != kCheck) steady_ = idleSeen_ != 0;
            if (next != kCheck && cycleStartFrame_ == 0) cycleStartFrame_ = frameCounter();
            StatusLock lock(context_.settings);
            ProgramState& status = context_.settings.programState();
            status.updateRunning = next != kCheck ? 1 : 0;
            status.updateRequested = pending() ? 1 : 0;
        }
        return next != kCheck;
    }
    case kFull: {
        if (!recomputeModel() || !applyModel(true)) {
            fail();
            return false;
        }
        MutexLocker hold(stateLock_);
        updateState_ = kPublish;
        return false;
    }
    case kMedium:
    case kLight: {
        if (!recomputeModel()) {
            fail();
            return false;
        }
        {
            MutexLocker hold(stateLock_);
            const bool newer = pending() && restartAllowed_.load();
            const bool giveWay = state == kMedium || !steady_ || uint32_t(frameCounter() - cycleStartFrame_) <= kGiveWayFrames;
            if (newer && giveWay) {
                updateState_ = state == kMedium ? kCheckAfterMedium : kCheck;
                unapplied_ = state;
                return false;
            }
        }
        if (!applyModel(false)) {
            fail();
            return false;
        }
        MutexLocker hold(stateLock_);
        updateState_ = kPublish;
        return false;
    }
    case kPublish:
        publish();
        return true;
    case kIdle:
    default: {
        int32_t ms;
        {
            MutexLocker hold(stateLock_);
            ms = maySleep ? sleepMs_ : 0;
            sleepMs_ = 0;
            updateState_ = kCheck;
        }
        if (ms > 0) {
            // Rest, but leave at once when the worker is being stopped.
            const double end = nowSeconds() + ms / 1000.0;
            MutexLocker hold(stateLock_);
            for (double now = nowSeconds(); now < end && workerRunning_.load(); now = nowSeconds())
                wakeEvent_.waitFor(stateLock_, unsigned(std::ceil((end - now) * 1000.0)));
        }
        return false;
    }
    }
}

void Quillon::completePendingUpdates()
{
    MutexLocker sync(syncLock_);
    for (;;) {
        const int32_t before = updateState();
        {
            MutexLocker hold(stateLock_);
            if (updateState_ == kIdle && !pending()) return;
        }
        updateStep(false);
        if (updateState() == before) return;
    }
}

// ---- audio thread ---------------------------------------------------------------

void Quillon::render(SamplesChunk& chunk, const RenderInfo& info, int flag)
{
    const bool realTime = info.flag != 0;
    // A call of no frames settles the piano (offline) and renders nothing: it is a
    // block of neither mode, and leaves the worker's mode as the blocks set it.
    if (chunk.frames > 0) realtimeFlag_.store(realTime ? 1 : 0, std::memory_order_relaxed);
    if (!realTime) {
        // An offline block hears every change made before it: settings changed since
        // the last block are synchronised (by the worker, which the block waits for;
        // in line when there is no worker) and the update they ask for is completed
        // here, not when the worker's housekeeping next comes round on the wall clock.
        const int32_t count = context_.settings.changeCount();
        if (count != offlineSynced_) {
            offlineSyncWanted_.store(count, std::memory_order_release);
            wakeEvent_.signal();
            const double until = nowSeconds() + 2.0;
            {
                // The worker signals when it has synchronised (or stops); a signal
                // left from an earlier block only makes the check run again.
                MutexLocker state(stateLock_);
                for (double now = nowSeconds(); workerRunning_.load() &&
                     offlineSyncDone_.load(std::memory_order_acquire) != count && now < until;
                     now = nowSeconds())
                    offlineSyncEvent_.waitFor(stateLock_, unsigned(std::ceil((until - now) * 1000.0)));
            }
            if (offlineSyncDone_.load(std::memory_order_acquire) != count) {
                MutexLocker sync(syncLock_);
                housekeeping();
            }
            offlineSynced_ = count;
        }
        // A settle, before the first block of a render or a restart: the models are
        // built afresh from the newest set. Before it the worker ran as in real time
        // and built the sets handed over at no set time, each model update on top of
        // the one before; what a render plays from its first block must not depend
        // on which of them it happened to build.
        std::vector<std::unique_ptr<ModelPiano>> retired;
        if (chunk.frames == 0) retired = startOver();
        completePendingUpdates();
        retired.clear();
    }
    if (chunk.frames == 0) return;
    bool held = renderLock_.tryLock();
    if (!held && !realTime) {
        renderLock_.lock();
        held = true;
    }
    if (held && realtime_ && modelReady_.load(std::memory_order_acquire))
        realtime_->process(chunk, info, flag);
    else
        chunk.clear();
    frameCounter_.fetch_add(chunk.frames, std::memory_order_relaxed);
    if (held) renderLock_.unlock();
}

bool Quillon::syncControls(LiveControls& controls, AllUserParams& user)
{
    if (!realtime_) return false;
    bool wrote = false;
    for (std::size_t i = 0; i < std::size_t(LiveControl::Count); ++i) {
        const LiveControl c = LiveControl(i);
        float* host = hostField(c, controls, user);
        if (!host) continue;
        const float h = *host;
        const float engine = realtime_->liveValue(c);
        // The volume is the host's alone (the engine never moves it): it follows
        // the host until the engine plays it, and is never copied back.
        const bool hostOnly = c == LiveControl::Volume;
        if ((hostOnly || differ(h, lastControls_.value[i])) && differ(h, engine)) {
            EngineEvent e;
            e.kind = kControlEvents[i].kind;
            e.engineId = kControlEvents[i].engineId;
            e.number = kControlEvents[i].number;
            e.value = h;
            e.time = EngineEvent::kNow;
            realtime_->pushEvent(e);
        } else if (!hostOnly && differ(engine, h)) {
            *host = engine;
            wrote = true;
        }
        lastControls_.value[i] = *host;
    }
    // The diatonic state is the engine's: copied back, never sent.
    const int32_t diatonic = int32_t(realtime_->diatonicState());
    if (controls.trailing != diatonic) {
        controls.trailing = diatonic;
        wrote = true;
    }
    return wrote;
}

void Quillon::postEvent(const EngineEvent& event)
{
    if (realtime_) realtime_->pushEvent(event);
}

void Quillon::reset()
{
    if (realtime_) realtime_->reset();
}

void Quillon::shutdown()
{
    stopThread();
    if (shutDown_) return;
    shutDown_ = true;
    {
        // No render may be inside the real-time half while it goes.
        MutexLocker render(renderLock_);
        modelReady_.store(0);
        realtime_.reset();
    }
    active_.clear();
    models_.clear();
    if (cacheHeld_) SoundboardIRCache::release();
    cacheHeld_ = false;
}

} // namespace kelm
