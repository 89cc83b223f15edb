// A stand-in piano object for the tests of the engine instance and its entry
// point: a worker thread that sends the change notice every few milliseconds and
// adopts handed-over parameter sets, a lock-free event queue, and a small
// deterministic synthesiser (one sine per held note, a fixed gain per channel)
// whose output does not depend on how a span of frames is cut into calls.
//
// It keeps the contract of eng/runtime/piano_object.h: render never allocates or
// waits (a busy model gives silence in real time), postEvent never blocks.
// Install it with ScopedStandInPiano; StandInPiano::last() is the most recent one
// built. Never linked into the engine library.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dsp/samples_chunk.h"
#include "eng/params/all_user_params.h"
#include "eng/runtime/piano_object.h"
#include "tests/support/EventRing.h"

namespace kelm::test {

// Events pass through queue_ to render, which alone changes the voices. Parameter sets pass
// through pending_ to the worker, which swaps them in under modelMutex_, the lock render needs
// too. Counters and last-event fields are atomics, so a test can read them from its own thread
// while the others run.
class StandInPiano final : public PianoObject {
public:
    static constexpr std::size_t kQueueSize = 1024;
    static constexpr float kRate = 48000.0f;

    explicit StandInPiano(const PianoContext& context) : context_(context) { lastBuilt().store(this); }
    ~StandInPiano() override
    {
        // The worker uses this object's members, so it must be joined before they are destroyed.
        shutdown();
        StandInPiano* self = this;
        lastBuilt().compare_exchange_strong(self, nullptr);
    }

    static std::atomic<StandInPiano*>& lastBuilt()
    {
        static std::atomic<StandInPiano*> last{nullptr};
        return last;
    }
    static StandInPiano* last() { return lastBuilt().load(); }

    // How long an adoption keeps the model busy, and the worker's period.
    std::chrono::microseconds rebuildTime{200};
    // Nothing guards these two durations against the worker, so change them only while it is
    // stopped.
    std::chrono::microseconds period{3000};

    void startWorker() override
    {
        std::lock_guard<std::mutex> hold(workerMutex_);
        // A joinable thread means the worker is already running, so a second start does nothing.
        if (worker_.joinable()) return;
        // An earlier stopWorker leaves this true, and the new loop would end at once.
        stop_ = false;
        worker_ = std::thread([this] { workerLoop(); });
    }
    void stopWorker() override
    {
        std::unique_lock<std::mutex> hold(workerMutex_);
        if (!worker_.joinable()) return;
        stop_ = true;
        wake_.notify_all();
        // Moving the thread out makes worker_ non-joinable, so a later stop returns early and a
        // later start can create a new thread.
        std::thread t = std::move(worker_);
        // The worker takes workerMutex_ again before it sees stop_; joining with the lock held
        // would deadlock.
        hold.unlock();
        t.join();
    }
    // Only raises a flag: the voices belong to render, and the next one that gets the model clears
    // them.
    void reset() override { resetRequested_.store(true); }
    void shutdown() override { stopWorker(); }

    void postEvent(const EngineEvent& event) override
    {
        // A full queue loses the event instead of waiting, and the last-event fields keep
        // describing the last one accepted.
        if (!queue_.push(event)) {
            dropped_.fetch_add(1);
            return;
        }
        lastNumber_.store(event.number);
        lastValue_.store(event.value);
        lastTime_.store(event.time);
        lastKind_.store(event.kind);
        lastEngineId_.store(event.engineId);
        // Counted after the fields are stored, so a test that waits for posted() to rise then
        // finds this event's values.
        posted_.fetch_add(1);
    }

    void render(SamplesChunk& chunk, const RenderInfo& info, int) override
    {
        renders_.fetch_add(1);
        std::unique_lock<std::mutex> model(modelMutex_, std::defer_lock);
        if (info.flag) {
            // On failure the queued events and the phases stay untouched, so notes carry on from
            // there at the next successful render.
            if (!model.try_lock()) {
                silentRenders_.fetch_add(1);
                chunk.clear();
                return;
            }
        } else {
            model.lock();
        }
        takeEvents();
        for (uint32_t f = 0; f < chunk.frames; ++f) {
            float sum = 0.0f;
            for (Voice& v : voices_) {
                if (v.amplitude == 0.0f) continue;
                sum += v.amplitude * float(std::sin(v.phase));
                v.phase += v.step;
                // One subtraction is enough: the highest note, 127, advances about 1.64 radians
                // per frame, well below a full turn.
                if (v.phase > 2.0 * M_PI) v.phase -= 2.0 * M_PI;
            }
            // Channels differ by a fixed factor, 0.25 for the first and 0.5 for the second, so a
            // test can tell them apart.
            for (uint32_t c = 0; c < chunk.channels; ++c)
                chunk.channel(c)[f] = sum * gain_ * float(c + 1) * 0.25f;
        }
    }

    bool syncControls(LiveControls& controls, AllUserParams&) override
    {
        // Reports a change only against the pedal value seen by the previous call; the first call
        // compares with 0.
        const bool changed = controls.sustainPedal != sentSustain_;
        sentSustain_ = controls.sustainPedal;
        return changed;
    }

    void setParams(MultiRParam params, bool wait) override
    {
        // With wait the adoption runs on the calling thread and has finished on return, without
        // needing the worker.
        if (wait) {
            adopt(std::move(params));
            return;
        }
        std::lock_guard<std::mutex> hold(pendingMutex_);
        // Replaces a set the worker has not fetched yet, so two quick calls may lead to one
        // adoption, of the later set.
        pending_ = std::move(params);
        {
            WriteLock lock(context_.settings, kPartProgram);
            // Raised while pendingMutex_ is still held; otherwise the worker could adopt the set
            // and clear the flag first, leaving it stuck at 1.
            context_.settings.programState().updateRequested = 1;
        }
    }

    // What the tests look at.
    std::uint32_t renders() const { return renders_.load(); }
    std::uint32_t silentRenders() const { return silentRenders_.load(); }
    std::uint32_t adoptions() const { return adoptions_.load(); }
    // Whether the last set adopted has a reverb that is on.
    bool reverbOn() const { return reverbOn_.load(); }
    std::uint32_t posted() const { return posted_.load(); }
    std::uint32_t notesOn() const { return notesOn_.load(); }
    std::uint32_t ticks() const { return ticks_.load(); }
    // The fields of the event posted last.
    std::int32_t lastKind() const { return lastKind_.load(); }
    std::int32_t lastNumber() const { return lastNumber_.load(); }
    std::int32_t lastEngineId() const { return lastEngineId_.load(); }
    float lastValue() const { return lastValue_.load(); }
    std::int32_t lastTime() const { return lastTime_.load(); }
    std::string instrumentName()
    {
        std::lock_guard<std::mutex> hold(modelMutex_);
        return instrumentName_;
    }
    float gain()
    {
        std::lock_guard<std::mutex> hold(modelMutex_);
        return gain_;
    }
    // Holds the model as a rebuild does, for as long as the caller keeps it.
    std::unique_lock<std::mutex> holdModel() { return std::unique_lock<std::mutex>(modelMutex_); }

private:
    // One per note number: phase in radians, step in radians per frame. Amplitude 0 means silent,
    // and the phase then stands still.
    struct Voice {
        double phase = 0.0;
        double step = 0.0;
        float amplitude = 0.0f;
    };

    // Runs with modelMutex_ held by render. A requested reset clears the voices before the queue
    // is drained, so notes still queued sound afterwards.
    void takeEvents()
    {
        if (resetRequested_.exchange(false))
            for (Voice& v : voices_)
                v = Voice();
        for (EngineEvent e; queue_.pop(e);) {
            // The number indexes the 128 voices, so anything outside 0 to 127 is skipped.
            if (e.number < 0 || e.number > 127) continue;
            Voice& v = voices_[std::size_t(e.number)];
            if (e.kind == EngineEvent::kNoteOn) {
                notesOn_.fetch_add(1);
                // Equal temperament around note 69 at 440 Hz, which gives a step of about 0.0576
                // radians; each 12 notes up doubles it.
                v.step = 2.0 * M_PI * 440.0 * std::pow(2.0, (e.number - 69) / 12.0) / kRate;
                v.amplitude = e.value;
            } else if (e.kind == EngineEvent::kNoteOff) {
                v.amplitude = 0.0f;
            } else if (e.kind == EngineEvent::kAllNotesOff) {
                for (Voice& x : voices_)
                    x.amplitude = 0.0f;
            }
        }
    }

    // Announces the update, swaps the model, then publishes the result. The settings lock is
    // released in between, so other threads can read the program state during the rebuild.
    void adopt(MultiRParam params)
    {
        {
            WriteLock lock(context_.settings, kPartProgram);
            context_.settings.programState().updateRunning = 1;
        }
        std::string name;
        float gain = 1.0f;
        // An empty list is still adopted, with an empty name and unit gain.
        if (!params.sets.empty()) {
            name = params.sets[0].user.instrumentKey.displayName;
            // The factor is ln(10)/20, turning decibels into a linear gain: 0 gives 1 and -6 gives
            // about 0.5.
            gain = std::exp(params.sets[0].user.volume * 0.115129255f);
            reverbOn_.store(params.sets[0].user.reverb.reverbOn != 0 && params.sets[0].reverb != nullptr);
        }
        {
            std::lock_guard<std::mutex> model(modelMutex_);
            model_ = std::move(params);
            instrumentName_ = name;
            gain_ = gain;
            // Sleeps with the lock held on purpose: real-time renders meanwhile give silence and
            // the others wait.
            std::this_thread::sleep_for(rebuildTime);
        }
        adoptions_.fetch_add(1);
        WriteLock lock(context_.settings, kPartProgram);
        ProgramState& s = context_.settings.programState();
        s.programName = name;
        // The count was raised just above, so the first adoption gets number 1.
        s.programNumber = int32_t(adoptions_.load());
        s.updateRequested = 0;
        s.updateRunning = 0;
        s.modelReady = 1;
    }

    void workerLoop()
    {
        std::unique_lock<std::mutex> hold(workerMutex_);
        while (!stop_) {
            // A timeout and an early wake-up are treated alike, and stop_ is tested again before
            // any work.
            wake_.wait_for(hold, period);
            if (stop_) break;
            // Released for the adoption and the listener call, so neither runs under workerMutex_.
            hold.unlock();
            std::optional<MultiRParam> next;
            {
                std::lock_guard<std::mutex> p(pendingMutex_);
                // Taken out under the lock but adopted after it, so setParams is not held up by a
                // rebuild.
                if (pending_) next.swap(pending_);
            }
            if (next) adopt(std::move(*next));
            ticks_.fetch_add(1);
            context_.listener.onPianoChanged();
            hold.lock();
        }
    }

    PianoContext context_;
    EventRing<kQueueSize> queue_;
    std::array<Voice, 128> voices_{};
    // Guards the voices, model, name and gain.
    std::mutex modelMutex_;
    MultiRParam model_;
    std::string instrumentName_;
    float gain_ = 1.0f;
    float sentSustain_ = 0.0f;
    std::mutex pendingMutex_;
    std::optional<MultiRParam> pending_;
    // Guards worker_ and stop_, and is the mutex wake_ waits on.
    std::mutex workerMutex_;
    std::condition_variable wake_;
    std::thread worker_;
    bool stop_ = false;
    std::atomic<bool> resetRequested_{false};
    std::atomic<std::int32_t> lastKind_{-1}, lastNumber_{-1}, lastEngineId_{-1}, lastTime_{-1};
    std::atomic<float> lastValue_{0.0f};
    std::atomic<bool> reverbOn_{false};
    std::atomic<std::uint32_t> renders_{0}, silentRenders_{0}, adoptions_{0}, posted_{0}, notesOn_{0}, ticks_{0},
        dropped_{0};
};

inline std::unique_ptr<PianoObject> makeStandInPiano(const PianoContext& context)
{
    return std::make_unique<StandInPiano>(context);
}

// Installs the stand-in as the piano factory for a scope.
struct ScopedStandInPiano {
    // Keeps what setPianoFactory returned, which the destructor installs again.
    PianoFactory previous = setPianoFactory(&makeStandInPiano);
    ~ScopedStandInPiano() { setPianoFactory(previous); }
};

} // namespace kelm::test
