/*
 * Runs a group of helper threads from start through adoption and work to the join. Configuring
 * joins the old group, starts a new one under the open transaction's stamp and places that stamp
 * as a payload; the threads wait until the audio side has stored the same stamp, then alternate
 * between client passes and sleeping on one shared semaphore. Stop, pause and stamps are atomics,
 * while rate and block size are plain fields that configure changes only after the old group is
 * joined.
 */
#include "eng/runtime/render_ahead.h"

#include <algorithm>

#include "bas/realtime.h"

namespace kelm {

ConcurrentProcessingContext::ConcurrentProcessingContext(RtUpdateContext* context, RenderAheadClient* client)
    : RtUpdatable(context), client_(client)
{
}

ConcurrentProcessingContext::~ConcurrentProcessingContext()
{
    stopThreads();
}

bool ConcurrentProcessingContext::configure(int n, double blocksPerSecond, int blockSize)
{
    n = std::clamp(n, 0, kMaxThreads);
    // Compares the clamped request, not the number of threads that started: asking for 12 twice
    // stores 9, then returns here, even outside a transaction.
    if (n == requested_ && blocksPerSecond == blocksPerSecond_ && blockSize == blockSize_) return true;
    if (!KELM_CHECK(context() != nullptr && context()->isPreparing())) return false;
    stopThreads();
    const std::uint64_t stamp = context()->preparedStamp();
    startThreads(n, blocksPerSecond, blockSize, stamp);
    return setPayload(new Data(stamp));
}

void ConcurrentProcessingContext::startThreads(int n, double blocksPerSecond, int blockSize, std::uint64_t startStamp)
{
    blocksPerSecond_ = blocksPerSecond;
    blockSize_ = blockSize;
    startStamp_.store(startStamp, std::memory_order_release);
    pause_.store(0, std::memory_order_release);
    n = std::clamp(n, 0, kMaxThreads);
    requested_ = n;
    threads_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto entry = std::make_unique<Entry>();
        entry->index = static_cast<int>(threads_.size());
        entry->context = this;
        // A refused start ends the loop and drops its entry, so indices stay contiguous from 0 and
        // the published count covers only threads that need joining.
        if (!plat::StartThread(entry->handle, &ConcurrentProcessingContext::threadEntry, entry.get())) break;
        threads_.push_back(std::move(entry));
    }
    threadCount_.store(static_cast<int>(threads_.size()), std::memory_order_release);
}

void ConcurrentProcessingContext::stopThreads()
{
    // Raised before the posts so that a woken thread sees it and leaves; lowered only after the
    // joins, since a thread that missed it would keep the join waiting.
    stop_.fetch_add(1, std::memory_order_acq_rel);
    threadCount_.store(0, std::memory_order_release);
    for (std::size_t i = 0; i < threads_.size(); ++i) wake_.post();
    for (auto& entry : threads_) plat::JoinThread(entry->handle);
    threads_.clear();
    // Posts that no thread consumed would only wake the next group for nothing.
    while (wake_.waitFor(0)) {
    }
    stop_.fetch_sub(1, std::memory_order_acq_rel);
}

void ConcurrentProcessingContext::noteAdopted() noexcept
{
    auto* data = static_cast<Data*>(pendingPayload());
    if (!data) return;
    // Stored before the stamp's release, so a thread that sees its stamp adopted also sees this
    // priority.
    audioPriority_.store(plat::CurrentThreadRealtimePriority(), std::memory_order_relaxed);
    adoptedStamp_.store(data->startStamp, std::memory_order_release);
    for (int i = threadCount(); i > 0; --i) wake_.post();
}

void ConcurrentProcessingContext::threadEntry(void* argument)
{
    auto* entry = static_cast<Entry*>(argument);
    if (!KELM_CHECK(entry != nullptr && entry->context != nullptr)) return;
    plat::SetCurrentThreadName("kelm-ahead");
    // Helpers of the audio thread: their reports wait in the deferred ring.
    RealTimeThreadScope realTime;
    entry->context->worker(entry->index);
}

bool ConcurrentProcessingContext::waitForAdoption() noexcept
{
    while (!stopping()) {
        // Only the configuration that started this thread counts; an older adopted
        // one (or none yet) keeps it waiting.
        if (adoptedStamp_.load(std::memory_order_acquire) == startStamp_.load(std::memory_order_acquire)) return true;
        wake_.waitFor(kWaitMs);
    }
    return false;
}

int ConcurrentProcessingContext::worker(int index) noexcept
{
    if (!waitForAdoption()) return stop_.load(std::memory_order_acquire);
    plat::SetCurrentThreadRealtimeBelow(audioPriority_.load(std::memory_order_relaxed));
    running_.fetch_add(1, std::memory_order_acq_rel);
    while (!stopping()) {
        int progress = 0;
        do {
            progress = client_ ? client_->renderAheadPass(index, *this) : 0;
            // A negative result would wrap to a huge unsigned number. Passes returning 3, 2 and 0
            // add 5, and the 0 ends the loop.
            rendered_.fetch_add(std::uint64_t(std::max(progress, 0)), std::memory_order_relaxed);
        } while (progress > 0 && !shouldYield());
        // A paused thread also lands here and sleeps instead of spinning.
        if (!stopping()) wake_.waitFor(kWaitMs);
    }
    running_.fetch_sub(1, std::memory_order_acq_rel);
    return stop_.load(std::memory_order_acquire);
}

} // namespace kelm
