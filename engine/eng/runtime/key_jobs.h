// The worker pool that renders a block's key rows in parallel with the audio thread.
//
// The audio thread hands out a block's jobs through a fixed ring of job slots: it
// fills the next slot and publishes it by advancing the published count. Workers
// and the audio thread take jobs by moving the claim count one step with a
// compare-and-swap, so every job runs exactly once; whoever ran a job adds one to
// its own finished count (a cache line of its own) and marks the job's slot. After publishing, the audio thread helps by taking jobs
// itself (as worker 0) and then waits, spinning (and yielding only after a long
// spin), until the finished counts add up to the published count. The counts only
// grow, so a thread with a stale view can never take a job of another block.
//
// A worker that runs out of jobs spins for a while watching the published count;
// when the host calls at a steady pace it then naps until just before the next
// block is due and watches again; only then does it sleep on a counting
// semaphore, counted among the sleepers first. The audio thread posts the
// semaphore only for sleepers, so in steady state (back-to-back blocks offline,
// a paced host in real time) the hand-off is two atomic counts and no system
// call on the audio thread; a post never locks or waits. Nothing on the audio side allocates, takes a lock or
// sleeps in the system.
//
// Besides key rows the pool runs two kinds of background work that go on while
// the audio thread continues: the convolver's background partitions and voices
// rendered ahead. They are started by startBackground, or published behind a
// block's rows under the rows' wake-up, and end at the next dispatch (the
// background stop flag asks them to leave early).
//
// Contract: one audio thread publishes, helps and waits at a time; workers only
// touch the callbacks of a dispatch between its publication and the moment the
// finished count catches up, so a client must outlive every dispatch that names
// it. A pool is built and destroyed on the control side; before it is destroyed
// or replaced, the audio side calls drain() so that no job of it still runs.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include <semaphore.h>

#include "bas/error.h"
#include "eng/piano/precompute_queue.h"
#include "eng/runtime/key_rows.h"
#include "eng/runtime/rt_updatable.h"
#include "platform/Platform.h"

namespace kelm {

// A counting semaphore for wake-ups: post() never blocks or locks; waiting is
// for the waking side (workers, render-ahead threads), never the audio thread.
class WakeSemaphore {
public:
    WakeSemaphore();
    ~WakeSemaphore();
    WakeSemaphore(const WakeSemaphore&) = delete;
    WakeSemaphore& operator=(const WakeSemaphore&) = delete;

    void post() noexcept;
    // Posts only when no earlier post is still waiting to be taken.
    void postIfNonePending() noexcept;
    // Posts until `count` posts wait to be taken.
    void postUpTo(int count) noexcept;
    void wait() noexcept;
    // False when `milliseconds` of the monotonic clock passed without a post.
    bool waitFor(unsigned milliseconds) noexcept;

private:
    sem_t sem_;
};

// The multicore setting's decimal digits, read only when the setting is positive and
// the machine has more than one processor (otherwise everything is 0): the units
// digit is the number of render-ahead threads, the tens digit the number of key-job
// workers (at most one less than the processors), and deferred precomputation is
// asked by a hundreds digit of 1 or by the model, and needs at least one worker.
struct MulticoreSplit {
    int renderAheadThreads = 0;
    int keyJobWorkers = 0;
    bool deferredPrecompute = false;

    bool operator==(const MulticoreSplit&) const = default;
};

MulticoreSplit splitMulticoreSetting(int setting, unsigned processors, bool modelDefersPrecompute);

class KeyJobPool {
public:
    // A job: fn(context, argument, worker). Workers are 1..workerCount(); the audio
    // thread is worker 0.
    using JobFn = void (*)(void* context, std::uint32_t argument, std::uint32_t worker) noexcept;

    // More jobs than a block can need: 2048 key rows plus the background jobs.
    static constexpr std::uint32_t kSlots = 4096;
    static constexpr int kMaxWorkers = 64;
    // Voices rendered ahead by background jobs: at most this many jobs, m of them
    // with start 0..m-1 and stride m, so that together they walk every voice.
    static constexpr int kMaxAheadJobs = 3;

    // Control side: starts `workers` threads at normal priority (clamped to
    // 0..kMaxWorkers). A worker the system refuses is left out: workerCount() tells
    // how many run.
    explicit KeyJobPool(int workers);
    // Control side: stops and joins the workers. Call drain() on the audio side first
    // (a pool that was never dispatched to needs nothing).
    ~KeyJobPool();
    KeyJobPool(const KeyJobPool&) = delete;
    KeyJobPool& operator=(const KeyJobPool&) = delete;

    int workerCount() const { return static_cast<int>(threads_.size()); }
    // Worker buffers a caller provides: the workers plus the audio thread.
    std::uint32_t workerSlots() const { return static_cast<std::uint32_t>(threads_.size()) + 1; }
    int requestedWorkers() const { return requested_; }

    // ---- Audio side --------------------------------------------------------------

    // Publishes one job; the workers may start it at once. Refused (internal error,
    // false, nothing published) when the slots since the last wait are used up.
    bool submit(JobFn fn, void* context, std::uint32_t argument) noexcept;
    // Runs published jobs on the calling thread as worker 0 until none is left, then
    // waits until every published job has finished.
    void helpAndWait() noexcept;

    // `worker` is the thread the job runs on (1..workerCount()).
    using AheadFn = void (*)(
        void* context, int start, int stride, const std::atomic<int>& stop, std::uint32_t worker) noexcept;
    using PartitionsFn = void (*)(void* context) noexcept;

    // Renders rows[0..count) with jobs.renderRow(row, worker) on the workers and the
    // calling thread and returns when all have finished. Background jobs still
    // running from the last startBackground are asked to stop first.
    template <class Jobs>
    void renderRows(const std::uint32_t* rows, std::uint32_t count, Jobs& jobs) noexcept
    {
        stopBackground();
        std::uint32_t published = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (publish(&callRow<Jobs>, &jobs, rows[i]))
                ++published;
            else
                jobs.renderRow(rows[i], 0);
        }
        wakeWorkers(published);
        helpAndWait();
    }

    // As renderRows, with the background work (as startBackground): the convolver's
    // partitions published behind the rows under the same wake-up, so that a worker
    // that runs out of rows goes on with them, and the render-ahead jobs once every
    // row has finished (a voice's next block can be computed only then). Returns
    // once every row has finished; the background work goes on. Earlier jobs are
    // waited for first.
    template <class Jobs>
    void renderRows(const std::uint32_t* rows, std::uint32_t count, Jobs& jobs, PartitionsFn partitions, AheadFn ahead,
        void* context) noexcept
    {
        renderRowsInOrder(rows, count, jobs, partitions, ahead, context, [](std::uint32_t) noexcept {});
    }

    // As the renderRows above, but the rows are handed to done(i) in order, i from
    // 0 to count - 1, each as soon as it has finished: the calling thread adds up
    // the rows that are ready while the workers still render later ones, and takes
    // a row itself when the next one to add is not ready yet. Returns once every
    // row was handed over; the background work goes on.
    //
    // `order`, when not null, is the order in which the rows are handed out: a
    // permutation of 0..count - 1 (the heaviest first, so that no long row starts
    // last). done(i) still comes in the order of i.
    template <class Jobs, class Done>
    void renderRowsInOrder(const std::uint32_t* rows, std::uint32_t count, Jobs& jobs, PartitionsFn partitions,
        AheadFn ahead, void* context, Done&& done, const std::uint32_t* order = nullptr) noexcept
    {
        using DoneType = std::remove_reference_t<Done>;
        renderRowsInOrder(
            rows, count, &callRow<Jobs>, &jobs, partitions, ahead, context,
            [](void* d, std::uint32_t i) noexcept { (*static_cast<DoneType*>(d))(i); },
            const_cast<void*>(static_cast<const void*>(&done)), order);
    }
    using DoneFn = void (*)(void* context, std::uint32_t index) noexcept;

    // As renderRowsInOrder, with rows that keep to a thread from block to block,
    // so that what a row touches stays in one core's cache: row(rowContext, i,
    // worker) renders row i of 0..count - 1; home[i] (0..workerSlots() - 1) is
    // the thread that takes row i first. Each thread takes its own rows in the
    // order given by `order` (a permutation of 0..count - 1, heaviest first) and,
    // once none is left, takes the others' in that order. The calling thread
    // hands the rows to done(i) in the order of i; while the next one is not
    // ready it takes its own rows, then others' from the lightest. Returns once
    // every row was handed over; the background work (as renderRowsInOrder's)
    // goes on.
    void renderRowsAtHome(std::uint32_t count, JobFn row, void* rowContext, const std::uint8_t* home,
        const std::uint32_t* order, PartitionsFn partitions, AheadFn ahead, void* context, DoneFn done,
        void* doneContext) noexcept;

    void renderRowsInOrder(const std::uint32_t* rows, std::uint32_t count, JobFn row, void* rowContext,
        PartitionsFn partitions, AheadFn ahead, void* context, DoneFn done, void* doneContext,
        const std::uint32_t* order = nullptr) noexcept;

    // Starts the background work: the convolver's partitions (when `partitions` is
    // not null) and m = min(workers + 1, 3) voice render-ahead jobs (when `ahead` is
    // not null; ahead(context, start, m, stop flag) walks the voices start,
    // start + m, ... and leaves as soon as the flag is set). Waits first until
    // every earlier job has finished. Without workers nothing is started: the
    // audio thread has no time to spare for it.
    void startBackground(PartitionsFn partitions, AheadFn ahead, void* context) noexcept;
    // Asks running background jobs to end their walk; does not wait.
    void stopBackground() noexcept { backgroundStop_.store(1, std::memory_order_release); }
    // Stops the background work and waits until no job of this pool runs. After it the
    // workers only sleep; the pool may be destroyed on the control side.
    void drain() noexcept;

    // Jobs finished since the pool was built (any thread).
    std::uint64_t finishedCount() const noexcept { return countFinished(false); }

private:
    struct Slot {
        JobFn fn = nullptr;
        void* context = nullptr;
        std::uint32_t argument = 0;
        bool front = false;
    };
    struct Worker {
        KeyJobPool* pool = nullptr;
        std::uint32_t index = 0;
        plat::ThreadHandle handle;
    };

    template <class Jobs>
    static void callRow(void* context, std::uint32_t row, std::uint32_t worker) noexcept
    {
        static_cast<Jobs*>(context)->renderRow(row, worker);
    }
    static void threadEntry(void* worker);
    static void runPartitions(void* pool, std::uint32_t, std::uint32_t) noexcept;
    static void runAhead(void* pool, std::uint32_t start, std::uint32_t worker) noexcept;
    static void runAtHome(void* pool, std::uint32_t, std::uint32_t worker) noexcept;
    // Claims row i of renderRowsAtHome's block for `worker`, renders it and
    // marks it finished; false when someone else claimed it.
    bool takeHomeRow(std::uint32_t i, std::uint32_t worker) noexcept;
    // Takes one row of the block: the thread's own first, then the others'.
    bool takeAnyHomeRow(std::uint32_t worker) noexcept;
    void workerLoop(std::uint32_t index) noexcept;
    // Fills the next slot and publishes it without waking anyone. A front job is
    // one renderRowsInOrder waits for.
    bool publish(JobFn fn, void* context, std::uint32_t argument, bool front = false) noexcept;
    // Publishes the background jobs (nothing without workers); returns how many.
    // Without `withAhead` the render-ahead jobs wait for publishAhead().
    std::uint32_t publishBackground(
        PartitionsFn partitions, AheadFn ahead, void* context, bool withAhead = true) noexcept;
    // Publishes the render-ahead jobs of the last publishBackground; returns how many.
    std::uint32_t publishAhead() noexcept;
    // The jobs (or front jobs) finished since the pool was built (any thread).
    std::uint64_t countFinished(bool front) const noexcept;
    // Audio side: waits (spinning, then yielding) until countFinished(front) is `target`.
    void waitUntilFinished(bool front, std::uint64_t target) noexcept;
    // True once the job published as number `job` has finished (any thread).
    bool jobDone(std::uint64_t job) const noexcept
    {
        return done_[job % kSlots].load(std::memory_order_acquire) > job;
    }
    // Audio side: waits (spinning, then yielding) until job number `job` finished.
    void waitForJob(std::uint64_t job) noexcept;
    // One wake-up per job, for at most the sleeping workers.
    void wakeWorkers(std::uint32_t jobs) noexcept;
    // True when a published job is not yet claimed (any thread).
    bool jobWaiting() const noexcept
    {
        return claimed_.load(std::memory_order_seq_cst) < published_.load(std::memory_order_seq_cst);
    }
    // Takes the next published job below `limit` and runs it as `worker`; false
    // when none is left.
    bool runOne(std::uint32_t worker, std::uint64_t limit = UINT64_MAX) noexcept;

    int requested_ = 0;
    std::vector<std::unique_ptr<Worker>> threads_;
    std::array<Slot, kSlots> slots_ = {};
    // Per slot: one more than the number of the last job that finished in it.
    std::array<std::atomic<std::uint64_t>, kSlots> done_ = {};
    // Audio side: the job numbers of renderRowsInOrder's rows.
    std::array<std::uint64_t, kSlots / 2> rowJob_ = {};
    // renderRowsAtHome's block, written by the audio thread before the rows are
    // published: each thread's own rows (homeRows_[homeStart_[w]..homeStart_[w +
    // 1]), the hand-out order of all rows, and per row whether it was taken and
    // whether it has finished.
    std::uint32_t homeCount_ = 0;
    JobFn homeRow_ = nullptr;
    void* homeRowContext_ = nullptr;
    std::array<std::uint32_t, kSlots / 2> homeRows_ = {};
    std::array<std::uint32_t, kSlots / 2> homeOrder_ = {};
    std::array<std::uint32_t, kMaxWorkers + 2> homeStart_ = {};
    // Per thread: where its looks at its own rows and at all rows go on.
    struct alignas(64) HomeCursor {
        std::uint32_t own = 0;
        std::uint32_t other = 0;
    };
    std::array<HomeCursor, kMaxWorkers + 1> homeCursor_ = {};
    std::array<std::atomic<std::uint8_t>, kSlots / 2> homeTaken_ = {};
    std::array<std::atomic<std::uint8_t>, kSlots / 2> homeDone_ = {};
    WakeSemaphore wake_;
    std::atomic<int> quit_{0};
    // Workers that announced they are going to sleep on wake_.
    alignas(64) std::atomic<int> sleepers_{0};
    std::atomic<int> backgroundStop_{0};
    // The background callbacks of the last startBackground; written only while no
    // job runs.
    PartitionsFn partitionsFn_ = nullptr;
    AheadFn aheadFn_ = nullptr;
    int aheadJobs_ = 0;
    void* backgroundContext_ = nullptr;
    // Job counts since the pool was built. Audio side only: base_, the published
    // count when the finished count last caught up with it.
    alignas(64) std::atomic<std::uint64_t> published_{0};
    alignas(64) std::atomic<std::uint64_t> claimed_{0};
    // Jobs and front jobs each thread finished since the pool was built, one cache
    // line per thread (worker 0 is the audio thread), so that finishing a job
    // never contends with the others; a waiter adds them up.
    struct alignas(64) Finished {
        std::atomic<std::uint64_t> jobs{0};
        std::atomic<std::uint64_t> front{0};
    };
    std::array<Finished, kMaxWorkers + 1> finishedBy_;
    std::uint64_t base_ = 0;
    // Audio side: the front jobs published since the pool was built.
    std::uint64_t frontPublished_ = 0;
};

// A block's key rows shared between the workers of its own pool and the calling
// audio thread (worker 0). Built and destroyed on the control side; the audio side
// drains the pool before it stops using it.
class PoolRowRenderer final : public KeyRowRenderer {
public:
    explicit PoolRowRenderer(int workers) : pool_(workers) {}
    std::uint32_t workerSlots() const noexcept override { return pool_.workerSlots(); }
    void renderRows(const std::uint32_t* rows, std::uint32_t count, KeyRowJobs& jobs) noexcept override
    {
        pool_.renderRows(rows, count, jobs);
    }
    KeyJobPool& pool() noexcept { return pool_; }

private:
    KeyJobPool pool_;
};

// The key-job workers as the audio thread sees them: a pool configuration handed
// over with the manager's other data. setThreadCount builds a new pool on the
// control side inside an open transaction; when the audio thread adopts it
// (adoptPending), it first drains the pool it used until then, so no job of the
// old pool still runs when the new one starts; the old pool is destroyed on the
// control side when its hand-over slot comes back.
class FastThreadPool : public RtUpdatable {
public:
    class Data : public Payload {
    public:
        explicit Data(int workers) : pool(std::make_unique<KeyJobPool>(workers)) {}
        std::unique_ptr<KeyJobPool> pool;
    };

    // `affinity` is the SVL_CPUAFFINITY switch, read once by the owner.
    explicit FastThreadPool(RtUpdateContext* context, bool affinity = false);
    ~FastThreadPool() override;

    // Control side, inside the open transaction: a new pool with n workers (n clamped
    // to 0..KeyJobPool::kMaxWorkers) unless the current one was built for n already.
    // False when the payload could not be placed.
    bool setThreadCount(int n);

    // Audio side, between fetchUpdate and releaseUpdate: adopts a pending pool,
    // draining the current one first. True when a pool was adopted.
    bool adoptPending() noexcept;
    // Audio side: the pool in use, or null before the first adoption.
    KeyJobPool* current() const noexcept;

    // The platform hook that binds workers to processors: nothing on this platform.
    static void setAffinityHook(int enable) noexcept;

    bool affinity() const { return affinity_; }
    // The count of the last setThreadCount call (-1 before the first).
    int lastRequested() const { return lastRequested_; }

private:
    int lastRequested_ = -1;
    bool affinity_ = false;
};

// SVL_CPUAFFINITY as a boolean environment switch (false when unset).
bool readCpuAffinitySwitch();

// Milliseconds of the monotonic clock.
std::uint64_t monotonicMs() noexcept;

} // namespace kelm
