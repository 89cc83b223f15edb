// The render-ahead threads: a small group of threads that renders every sounding
// voice's next block between the host's calls, while the audio thread renders the
// block itself and takes what was rendered ahead.
//
// The control side configures the group inside a hand-over transaction: a change
// of thread count, rate or block size stops the running threads and starts new
// ones, and places a payload carrying the transaction's stamp. The new threads do
// nothing until the audio thread has adopted exactly that configuration: the
// payload switch stores the stamp as the adopted stamp, and a thread goes on only
// when its start stamp equals it. Wake-ups are posts on a counting semaphore (one
// post wakes one thread); waits end after 500 ms at the latest so that a lost
// wake-up only delays. Once going, each thread raises itself to a real-time
// priority in the middle of the range but below the audio thread's, and silently
// stays at normal priority when the system refuses or the audio thread itself is
// not real-time. The threads are marked real-time (bas/realtime.h): their reports
// wait in the deferred ring.
//
// What a thread does is the client's: renderAheadPass(thread) renders what it can
// and returns the number of blocks it rendered; it must end its walk as soon as
// shouldYield() is true. The audio thread's side of the render-ahead mode is
// renderWorkList: it renders the block's voices itself, preferring voices whose
// next block is ready and skipping voices a thread is busy with while others wait.
//
// Contract: configure, startThreads and stopThreads on the control side; noteAdopted,
// pause, wake and renderWorkList on the audio thread, which never allocates, locks
// or waits in the system there. The client outlives the context's threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "eng/runtime/key_jobs.h"
#include "eng/runtime/rt_updatable.h"
#include "platform/Platform.h"

namespace kelm {

class ConcurrentProcessingContext;

// What the render-ahead threads work for (the manager).
class RenderAheadClient {
public:
    // Renders voices ahead as thread `thread` (from 0); returns the blocks rendered.
    // Ends early when context.shouldYield() turns true.
    virtual int renderAheadPass(int thread, const ConcurrentProcessingContext& context) noexcept = 0;

protected:
    ~RenderAheadClient() = default;
};

// One voice as the audio thread's render-ahead mode sees it.
class AheadVoice {
public:
    // Its next block was rendered ahead and waits to be taken.
    virtual bool aheadReady() const noexcept = 0;
    // Renders (or takes) its block for this internal block, starting the voice first
    // when needed. With mayRefuse, returns false without waiting when a render-ahead
    // thread holds the voice; otherwise waits for it and returns true.
    virtual bool renderBlock(bool mayRefuse) noexcept = 0;
    virtual bool finished() const noexcept = 0;

protected:
    ~AheadVoice() = default;
};

class ConcurrentProcessingContext : public RtUpdatable {
public:
    static constexpr int kMaxThreads = 9;
    static constexpr std::size_t kWorkListCapacity = 400;
    // The adopted stamp before the audio thread adopted any configuration.
    static constexpr std::uint64_t kNoneAdopted = 100000000u;
    static constexpr unsigned kWaitMs = 500;

    class Data : public Payload {
    public:
        explicit Data(std::uint64_t stamp) : startStamp(stamp) {}
        std::uint64_t startStamp;
    };

    ConcurrentProcessingContext(RtUpdateContext* context, RenderAheadClient* client);
    // Stops the threads.
    ~ConcurrentProcessingContext() override;

    // ---- Control side -----------------------------------------------------------

    // Inside the open transaction: with another thread count (clamped to
    // 0..kMaxThreads), rate or block size than the running threads have, stops them,
    // starts n new ones stamped with the transaction and places the stamp's payload.
    // True when nothing had to change or the payload was placed.
    bool configure(int n, double blocksPerSecond, int blockSize);
    void startThreads(int n, double blocksPerSecond, int blockSize, std::uint64_t startStamp);
    void stopThreads();

    // The threads running now (any thread may ask).
    int threadCount() const { return threadCount_.load(std::memory_order_acquire); }
    double blocksPerSecond() const { return blocksPerSecond_; }
    int blockSize() const { return blockSize_; }
    std::uint64_t startStamp() const { return startStamp_.load(std::memory_order_acquire); }
    std::uint64_t adoptedStamp() const { return adoptedStamp_.load(std::memory_order_acquire); }
    // Threads that have seen their configuration adopted (for tests and diagnostics).
    int runningThreads() const { return running_.load(std::memory_order_acquire); }
    // Blocks the threads rendered ahead since construction (any thread).
    std::uint64_t renderedAhead() const { return rendered_.load(std::memory_order_relaxed); }

    // ---- Audio side -------------------------------------------------------------

    // In the payload switch: when a payload is pending, its stamp becomes the adopted
    // stamp and the threads are woken. The payload stays with its slot.
    void noteAdopted() noexcept;
    void setPaused(bool paused) noexcept { pause_.store(paused ? 1 : 0, std::memory_order_release); }
    bool paused() const noexcept { return pause_.load(std::memory_order_acquire) != 0; }
    // Wakes one waiting thread.
    void wake() noexcept { wake_.post(); }
    // Wakes one thread unless a wake-up is still pending.
    void wakeOne() noexcept { wake_.postIfNonePending(); }
    // Wakes every thread (pending wake-ups count).
    void wakeAll() noexcept { wake_.postUpTo(threadCount()); }

    // Renders voices[0..count) (at most kWorkListCapacity; more is refused with an
    // internal error and nothing rendered) through the work list; done(voice) is
    // called once for each after it rendered, in render order.
    template <class Done>
    bool renderWorkList(AheadVoice* const* voices, std::size_t count, Done&& done) noexcept;

    // ---- Render-ahead threads -----------------------------------------------------

    // True while the stop count or the pause flag is set: a pass ends its walk.
    bool shouldYield() const noexcept { return stop_.load(std::memory_order_acquire) != 0 || paused(); }
    bool stopping() const noexcept { return stop_.load(std::memory_order_acquire) != 0; }
    // The body of render-ahead thread `index`; returns the stop count.
    int worker(int index) noexcept;

private:
    struct Entry {
        int index = 0;
        ConcurrentProcessingContext* context = nullptr;
        plat::ThreadHandle handle;
    };

    static void threadEntry(void* entry);
    // Waits until the configuration that started the threads is adopted; false when
    // stopped meanwhile.
    bool waitForAdoption() noexcept;

    std::vector<std::unique_ptr<Entry>> threads_;
    std::array<AheadVoice*, kWorkListCapacity> workList_ = {};
    std::atomic<int> stop_{0};
    std::atomic<int> pause_{0};
    WakeSemaphore wake_;
    RenderAheadClient* client_ = nullptr;
    double blocksPerSecond_ = 0.0;
    int blockSize_ = 0;
    std::atomic<std::uint64_t> startStamp_{0};
    std::atomic<std::uint64_t> adoptedStamp_{kNoneAdopted};
    // The audio thread's real-time priority when it adopted last (0: not real-time).
    std::atomic<int> audioPriority_{0};
    std::atomic<int> running_{0};
    std::atomic<std::uint64_t> rendered_{0};
    std::atomic<int> threadCount_{0};
    int requested_ = 0;
};

template <class Done>
bool ConcurrentProcessingContext::renderWorkList(AheadVoice* const* voices, std::size_t count, Done&& done) noexcept
{
    if (!KELM_CHECK(count <= workList_.size())) return false;
    std::size_t left = count;
    for (std::size_t i = 0; i < count; ++i) workList_[i] = voices[i];
    const bool threads = threadCount() > 0;
    std::size_t pick = 0;
    while (left > 0) {
        // Prefer a voice whose next block is ready, scanning on from the last pick.
        if (pick >= left) pick = 0;
        std::size_t scan = pick;
        for (std::size_t n = 0; n < left; ++n) {
            scan = (pick + n) % left;
            if (workList_[scan]->aheadReady()) break;
        }
        pick = scan;
        AheadVoice* voice = workList_[pick];
        if (left < 3) setPaused(true);
        if (!voice->renderBlock(left > 1)) {
            ++pick; // a thread holds it: come back to it later
            continue;
        }
        workList_[pick] = workList_[left - 1];
        --left;
        if (threads && !voice->finished() && !paused()) wake_.postIfNonePending();
        done(voice);
    }
    if (threads) {
        setPaused(false);
        wake();
    }
    return true;
}

} // namespace kelm
