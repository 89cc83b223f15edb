#include "eng/runtime/key_jobs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "bas/env.h"

namespace kelm {

// ---- WakeSemaphore -----------------------------------------------------------------

WakeSemaphore::WakeSemaphore()
{
    ::sem_init(&sem_, 0, 0);
}

WakeSemaphore::~WakeSemaphore()
{
    ::sem_destroy(&sem_);
}

void WakeSemaphore::post() noexcept
{
    ::sem_post(&sem_);
}

void WakeSemaphore::postIfNonePending() noexcept
{
    int value = 0;
    if (::sem_getvalue(&sem_, &value) != 0 || value <= 0) ::sem_post(&sem_);
}

void WakeSemaphore::postUpTo(int count) noexcept
{
    int value = 0;
    if (::sem_getvalue(&sem_, &value) != 0) value = 0;
    for (; value < count; ++value) ::sem_post(&sem_);
}

void WakeSemaphore::wait() noexcept
{
    while (::sem_wait(&sem_) != 0 && errno == EINTR) {
    }
}

bool WakeSemaphore::waitFor(unsigned milliseconds) noexcept
{
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (::sem_clockwait(&sem_, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

std::uint64_t monotonicMs() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

bool readCpuAffinitySwitch()
{
    return envFlag("SVL_CPUAFFINITY", false);
}

// ---- The multicore setting ---------------------------------------------------------

MulticoreSplit splitMulticoreSetting(int setting, unsigned processors, bool modelDefersPrecompute)
{
    MulticoreSplit split;
    if (setting <= 0 || processors <= 1) return split;
    split.renderAheadThreads = setting % 10;
    split.keyJobWorkers = std::min((setting / 10) % 10, static_cast<int>(processors) - 1);
    split.deferredPrecompute = ((setting / 100) % 10 == 1 || modelDefersPrecompute) && split.keyJobWorkers != 0;
    return split;
}

// ---- KeyJobPool --------------------------------------------------------------------

namespace {

// Spins until done() or until `micros` of the monotonic clock have passed (the
// clock is read every 64 pauses; reading it makes no system call); returns done().
template <class Done>
bool spinUntil(Done done, unsigned micros) noexcept
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(micros);
    for (unsigned spins = 1;; ++spins) {
        if (done()) return true;
        spinPause();
        if (spins % 64 == 0 && Clock::now() >= until) return done();
    }
}

// How long an idle worker watches for new jobs before it sleeps: longer than
// the gap between two blocks' rows when blocks are rendered back to back.
constexpr unsigned kWorkerSpinMicros = 100;
// A worker that knows the blocks' pace wakes this long before the next is due
// (a timed sleep ends up to about 50 us late) and watches for twice as long.
constexpr unsigned kWakeEarlyMicros = 150;
// Longer gaps between blocks are a pause, not a pace.
constexpr unsigned kLongestPeriodMs = 50;

// How long the audio thread spins for the workers' last jobs before it yields
// the processor between looks: a row job takes a few microseconds, so a longer
// wait means the worker's thread was taken off its processor.
constexpr unsigned kAudioSpinMicros = 200;

// Spins, then yields, until done().
template <class Done>
void spinThenYield(Done done) noexcept
{
    if (spinUntil(done, kAudioSpinMicros)) return;
    while (!done()) std::this_thread::yield();
}

} // namespace

KeyJobPool::KeyJobPool(int workers) : requested_(std::clamp(workers, 0, kMaxWorkers))
{
    threads_.reserve(static_cast<std::size_t>(requested_));
    for (int i = 0; i < requested_; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->pool = this;
        worker->index = static_cast<std::uint32_t>(threads_.size() + 1);
        if (!plat::StartThread(worker->handle, &KeyJobPool::threadEntry, worker.get())) break;
        threads_.push_back(std::move(worker));
    }
}

KeyJobPool::~KeyJobPool()
{
    // Jobs still published were never waited for: a caller skipped drain().
    KELM_CHECK(countFinished(false) == published_.load(std::memory_order_acquire));
    stopBackground();
    quit_.store(1, std::memory_order_release);
    for (std::size_t i = 0; i < threads_.size(); ++i) wake_.post();
    for (auto& worker : threads_) plat::JoinThread(worker->handle);
}

void KeyJobPool::threadEntry(void* argument)
{
    auto* worker = static_cast<Worker*>(argument);
    plat::SetCurrentThreadName("kelm-keyjob");
    worker->pool->workerLoop(worker->index);
}

void KeyJobPool::workerLoop(std::uint32_t index) noexcept
{
    using Clock = std::chrono::steady_clock;
    const auto ready = [this] { return quit_.load(std::memory_order_acquire) != 0 || jobWaiting(); };
    // The blocks' rhythm as this worker sees it: when jobs last came after it
    // had run out, and the time between two such arrivals (zero while unknown:
    // back-to-back blocks, a host that paused).
    Clock::time_point arrived{};
    Clock::duration period{};
    const auto noteArrival = [&] {
        const Clock::time_point now = Clock::now();
        const Clock::duration gap = now - arrived;
        period = gap < std::chrono::milliseconds(kLongestPeriodMs) ? gap : Clock::duration{};
        arrived = now;
    };
    for (;;) {
        while (runOne(index)) {
        }
        bool came = spinUntil(ready, kWorkerSpinMicros);
        // A host calling at a steady pace: nap until just before the next block
        // is due and watch for it then, so that the audio thread need not post.
        if (!came && period > std::chrono::microseconds(kWorkerSpinMicros)) {
            std::this_thread::sleep_until(arrived + period - std::chrono::microseconds(kWakeEarlyMicros));
            came = spinUntil(ready, 2 * kWakeEarlyMicros);
        }
        if (!came) {
            // Counted among the sleepers before the last look: a block published
            // after it sees this worker asleep and posts.
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            if (!ready()) wake_.wait();
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (quit_.load(std::memory_order_acquire) != 0) return;
        noteArrival();
    }
}

bool KeyJobPool::runOne(std::uint32_t worker, std::uint64_t limit) noexcept
{
    std::uint64_t claim = claimed_.load(std::memory_order_relaxed);
    for (;;) {
        if (claim >= std::min(limit, published_.load(std::memory_order_acquire))) return false;
        if (claimed_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) break;
    }
    // The slot of a claimed job is not reused before the finished count passes it.
    const Slot job = slots_[claim % kSlots];
    job.fn(job.context, job.argument, worker);
    done_[claim % kSlots].store(claim + 1, std::memory_order_release);
    Finished& finished = finishedBy_[worker];
    if (job.front) finished.front.fetch_add(1, std::memory_order_release);
    finished.jobs.fetch_add(1, std::memory_order_release);
    return true;
}

bool KeyJobPool::publish(JobFn fn, void* context, std::uint32_t argument, bool front) noexcept
{
    const std::uint64_t index = published_.load(std::memory_order_relaxed);
    if (!KELM_CHECK(fn != nullptr && index - base_ < kSlots)) return false;
    slots_[index % kSlots] = Slot{fn, context, argument, front};
    if (front) ++frontPublished_;
    published_.store(index + 1, std::memory_order_release);
    return true;
}

void KeyJobPool::wakeWorkers(std::uint32_t jobs) noexcept
{
    if (jobs == 0) return;
    // Ordered after the publication: a worker that counted itself a sleeper
    // after this look sees the jobs before it sleeps.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const int sleeping = sleepers_.load(std::memory_order_seq_cst);
    if (sleeping > 0) wake_.postUpTo(std::min(static_cast<int>(jobs), sleeping));
}

bool KeyJobPool::submit(JobFn fn, void* context, std::uint32_t argument) noexcept
{
    if (!publish(fn, context, argument)) return false;
    wakeWorkers(1);
    return true;
}

void KeyJobPool::helpAndWait() noexcept
{
    while (runOne(0)) {
    }
    const std::uint64_t target = published_.load(std::memory_order_relaxed);
    waitUntilFinished(false, target);
    base_ = target;
}

void KeyJobPool::runPartitions(void* context, std::uint32_t, std::uint32_t) noexcept
{
    auto* pool = static_cast<KeyJobPool*>(context);
    if (pool->backgroundStop_.load(std::memory_order_acquire)) return;
    pool->partitionsFn_(pool->backgroundContext_);
}

void KeyJobPool::runAhead(void* context, std::uint32_t start, std::uint32_t worker) noexcept
{
    auto* pool = static_cast<KeyJobPool*>(context);
    if (pool->backgroundStop_.load(std::memory_order_acquire)) return;
    pool->aheadFn_(pool->backgroundContext_, static_cast<int>(start), pool->aheadJobs_, pool->backgroundStop_, worker);
}

void KeyJobPool::runAtHome(void* context, std::uint32_t, std::uint32_t worker) noexcept
{
    // One row per job: as many jobs as rows, so every row is taken, whoever
    // runs the jobs; a job that finds every row taken ends at once.
    static_cast<KeyJobPool*>(context)->takeAnyHomeRow(worker);
}

bool KeyJobPool::takeHomeRow(std::uint32_t i, std::uint32_t worker) noexcept
{
    if (homeTaken_[i].load(std::memory_order_relaxed) != 0 || homeTaken_[i].exchange(1, std::memory_order_acq_rel) != 0)
        return false;
    homeRow_(homeRowContext_, i, worker);
    homeDone_[i].store(1, std::memory_order_release);
    return true;
}

bool KeyJobPool::takeAnyHomeRow(std::uint32_t worker) noexcept
{
    // Rows once taken stay taken for the block: each thread's looks go on from
    // where its last one stopped.
    HomeCursor& at = homeCursor_[worker];
    for (; at.own < homeStart_[worker + 1]; ++at.own)
        if (takeHomeRow(homeRows_[at.own], worker)) return true;
    // A worker takes the heaviest row left, so that the threads finish together;
    // the calling thread the lightest, so that it is soon back to the hand-over.
    for (; at.other < homeCount_; ++at.other)
        if (takeHomeRow(homeOrder_[worker == 0 ? homeCount_ - 1 - at.other : at.other], worker)) return true;
    return false;
}

void KeyJobPool::renderRowsAtHome(std::uint32_t count, JobFn row, void* rowContext, const std::uint8_t* home,
    const std::uint32_t* order, PartitionsFn partitions, AheadFn ahead, void* context, DoneFn done,
    void* doneContext) noexcept
{
    stopBackground();
    helpAndWait();
    if (!KELM_CHECK(count <= homeRows_.size())) count = static_cast<std::uint32_t>(homeRows_.size());
    const std::uint32_t slots = workerSlots();
    // The hand-out order (a bad permutation falls back to row order) and each
    // thread's rows in it; a home out of range is the calling thread's.
    std::fill_n(homeStart_.begin(), slots + 2, 0u);
    for (std::uint32_t i = 0; i < count; ++i) homeTaken_[i].store(0, std::memory_order_relaxed);
    bool permutation = order != nullptr;
    for (std::uint32_t k = 0; k < count && permutation; ++k)
        permutation = KELM_CHECK(order[k] < count && homeTaken_[order[k]].exchange(1, std::memory_order_relaxed) == 0);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t i = permutation ? order[k] : k;
        homeOrder_[k] = i;
        const std::uint32_t w = home[i] < slots ? home[i] : 0u;
        ++homeStart_[w + 2];
    }
    for (std::uint32_t w = 0; w < slots; ++w) homeStart_[w + 2] += homeStart_[w + 1];
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t i = homeOrder_[k];
        const std::uint32_t w = home[i] < slots ? home[i] : 0u;
        homeRows_[homeStart_[w + 1]++] = i;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        homeTaken_[i].store(0, std::memory_order_relaxed);
        homeDone_[i].store(0, std::memory_order_relaxed);
    }
    for (std::uint32_t w = 0; w < slots; ++w) homeCursor_[w] = HomeCursor{homeStart_[w], 0};
    homeCount_ = count;
    homeRow_ = row;
    homeRowContext_ = rowContext;
    // The jobs' publication orders everything above before any worker's look.
    // A row whose job could not be published is left to this thread (below).
    std::uint32_t published = 0;
    for (std::uint32_t i = 0; i < count && publish(&KeyJobPool::runAtHome, this, 0, true); ++i) ++published;
    const std::uint64_t frontEnd = published_.load(std::memory_order_relaxed);
    published += publishBackground(partitions, ahead, context, false);
    wakeWorkers(published);
    for (std::uint32_t next = 0; next < count;) {
        if (homeDone_[next].load(std::memory_order_acquire) != 0) {
            done(doneContext, next++);
        } else if (!takeAnyHomeRow(0)) {
            const std::uint32_t waited = next;
            spinThenYield([&] { return homeDone_[waited].load(std::memory_order_acquire) != 0; });
        }
    }
    // The jobs that find every row taken end at once.
    while (runOne(0, frontEnd)) {
    }
    waitUntilFinished(true, frontPublished_);
    if (ahead != nullptr) wakeWorkers(publishAhead());
}

std::uint32_t KeyJobPool::publishBackground(
    PartitionsFn partitions, AheadFn ahead, void* context, bool withAhead) noexcept
{
    if (threads_.empty()) return 0;
    partitionsFn_ = partitions;
    aheadFn_ = ahead;
    backgroundContext_ = context;
    backgroundStop_.store(0, std::memory_order_release);
    std::uint32_t published = 0;
    if (partitions && publish(&KeyJobPool::runPartitions, this, 0)) ++published;
    if (withAhead) published += publishAhead();
    return published;
}

std::uint32_t KeyJobPool::publishAhead() noexcept
{
    if (threads_.empty() || aheadFn_ == nullptr) return 0;
    const int jobs = std::min(workerCount() + 1, kMaxAheadJobs);
    aheadJobs_ = jobs;
    std::uint32_t published = 0;
    for (int start = 0; start < jobs; ++start)
        if (publish(&KeyJobPool::runAhead, this, static_cast<std::uint32_t>(start))) ++published;
    return published;
}

void KeyJobPool::startBackground(PartitionsFn partitions, AheadFn ahead, void* context) noexcept
{
    stopBackground();
    helpAndWait();
    wakeWorkers(publishBackground(partitions, ahead, context));
}

void KeyJobPool::renderRowsInOrder(const std::uint32_t* rows, std::uint32_t count, JobFn row, void* rowContext,
    PartitionsFn partitions, AheadFn ahead, void* context, DoneFn done, void* doneContext,
    const std::uint32_t* order) noexcept
{
    // A row that could not be published runs at once on this thread.
    constexpr std::uint64_t ranHere = UINT64_MAX;
    stopBackground();
    helpAndWait();
    if (!KELM_CHECK(count <= rowJob_.size())) count = static_cast<std::uint32_t>(rowJob_.size());
    // An order that names a row out of range or twice is not a permutation: the
    // rows then go out in their own order.
    if (order != nullptr) {
        std::fill_n(rowJob_.begin(), count, 0);
        for (std::uint32_t k = 0; k < count && order != nullptr; ++k)
            if (!KELM_CHECK(order[k] < count && rowJob_[order[k]]++ == 0)) order = nullptr;
    }
    std::uint32_t published = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t i = order != nullptr ? order[k] : k;
        rowJob_[i] = published_.load(std::memory_order_relaxed);
        if (publish(row, rowContext, rows[i], true)) {
            ++published;
        } else {
            row(rowContext, rows[i], 0);
            rowJob_[i] = ranHere;
        }
    }
    const std::uint64_t frontEnd = published_.load(std::memory_order_relaxed);
    // The convolver's partitions go out behind the rows; the voices' next blocks
    // only once every row has finished (below): a walk that passed a row still
    // running would compute that row's voice's block of this block, and the row
    // would wait for it.
    published += publishBackground(partitions, ahead, context, false);
    wakeWorkers(published);
    // The next row in order is added as soon as it is ready; meanwhile this
    // thread takes rows no worker took yet, and waits only when none is left.
    for (std::uint32_t next = 0; next < count;) {
        if (rowJob_[next] == ranHere || jobDone(rowJob_[next]))
            done(doneContext, next++);
        else if (!runOne(0, frontEnd))
            waitForJob(rowJob_[next]);
    }
    waitUntilFinished(true, frontPublished_);
    if (ahead != nullptr) wakeWorkers(publishAhead());
}

std::uint64_t KeyJobPool::countFinished(bool front) const noexcept
{
    // Each count only grows and none passes the published count, so the sum
    // reaches a published count only once every job up to it has finished.
    std::uint64_t sum = 0;
    for (std::uint32_t w = 0; w < workerSlots(); ++w)
        sum += (front ? finishedBy_[w].front : finishedBy_[w].jobs).load(std::memory_order_acquire);
    return sum;
}

void KeyJobPool::waitUntilFinished(bool front, std::uint64_t target) noexcept
{
    spinThenYield([&] { return countFinished(front) == target; });
}

void KeyJobPool::waitForJob(std::uint64_t job) noexcept
{
    spinThenYield([&] { return jobDone(job); });
}

void KeyJobPool::drain() noexcept
{
    stopBackground();
    helpAndWait();
}

// ---- FastThreadPool ----------------------------------------------------------------

FastThreadPool::FastThreadPool(RtUpdateContext* context, bool affinity) : RtUpdatable(context), affinity_(affinity)
{
}

FastThreadPool::~FastThreadPool() = default;

bool FastThreadPool::setThreadCount(int n)
{
    n = std::clamp(n, 0, KeyJobPool::kMaxWorkers);
    if (lastPayload() && n == lastRequested_) return true;
    lastRequested_ = n;
    return setPayload(new Data(n));
}

bool FastThreadPool::adoptPending() noexcept
{
    if (!pendingPayload()) return false;
    if (KeyJobPool* old = current()) old->drain();
    if (!adopt(1)) return false;
    if (affinity_) setAffinityHook(1);
    return true;
}

KeyJobPool* FastThreadPool::current() const noexcept
{
    auto* data = static_cast<Data*>(payload(0));
    return data ? data->pool.get() : nullptr;
}

void FastThreadPool::setAffinityHook(int) noexcept {}

} // namespace kelm
