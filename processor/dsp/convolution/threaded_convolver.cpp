/*
 * Splits a long impulse between a head convolved in push and a tail convolved by a worker thread,
 * and adds the two back together in available. push copies the input to tailInput_, wakes the
 * worker and then runs the head. The worker moves that input through tail_ and puts the results in
 * tailOutput_, from which available mixes those due at the current output position. produced_ and
 * tailTaken_ keep the two streams aligned, while pushed_ and taken_ show how far the worker has
 * come. tail_ and the queues are set up or cleared only while the worker is stopped.
 */
#include "processor/dsp/convolution/threaded_convolver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "bas/error.h"
#include "processor/dsp/convolution/impulse_response.h"

namespace Norvak::dsp {

namespace {

// Ring room: the worker's slack is one tail block, so a few blocks more than that
// is plenty; a ring this size only fills when the worker stalls for ~1.4 s.
constexpr int kRingFrames = 1 << 16;
constexpr int kTailBlock = ThreadedConvolver::kTailTransform / 2;

std::int64_t threadCpuNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

// Masking replaces the modulo only for a power of two: with 8 slots the mask is 7 and position 9
// falls in slot 1. The positions themselves are not masked, so a full ring (difference 8) is
// distinct from an empty one (difference 0).
StereoRing::StereoRing(int capacityPowerOfTwo)
    : mask_(capacityPowerOfTwo - 1)
{
    for (auto& d : data_) d = std::make_unique<float[]>(std::size_t(capacityPowerOfTwo));
}

int StereoRing::readable() const
{
    // The acquire pairs with the release in write: samples counted here are already visible to the
    // reader.
    return static_cast<int>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
}

int StereoRing::writable() const
{
    // The acquire pairs with the release in read, so a slot counts as free only after the reader
    // has finished copying it.
    return mask_ + 1 - static_cast<int>(write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
}

void StereoRing::write(const float* const* channels, int n)
{
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    for (int c = 0; c < 2; ++c) {
        const float* src = channels ? channels[c] : nullptr;
        float* d = data_[c].get();
        for (int i = 0; i < n; ++i) d[(w + std::uint64_t(i)) & std::uint64_t(mask_)] = src ? src[i] : 0.0f;
    }
    write_.store(w + std::uint64_t(n), std::memory_order_release);
}

void StereoRing::read(float* const* to, int n)
{
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    // With a null destination the copy is skipped and only the position moves, which drops the
    // frames.
    for (int c = 0; to && c < 2; ++c) {
        const float* s = data_[c].get();
        for (int i = 0; i < n; ++i) to[c][i] = s[(r + std::uint64_t(i)) & std::uint64_t(mask_)];
    }
    read_.store(r + std::uint64_t(n), std::memory_order_release);
}

ThreadedConvolver::ThreadedConvolver()
    : tailInput_(kRingFrames), tailOutput_(kRingFrames)
{
    sem_init(&wake_, 0, 0);
    for (int c = 0; c < 2; ++c) {
        workerScratch_[c] = std::make_unique<float[]>(UniformConvolver::kMaxBlock);
        mixScratch_[c] = std::make_unique<float[]>(UniformConvolver::kMaxBlock);
        outputQueues_[c].reserve(4 * UniformConvolver::kMaxBlock);
    }
}

ThreadedConvolver::~ThreadedConvolver()
{
    // The worker waits on wake_ and uses the rings and tail_, so it must have ended before any of
    // them goes away.
    stopWorker();
    sem_destroy(&wake_);
}

int ThreadedConvolver::setImpulse(const ImpulseResponse& impulse)
{
    // The worker uses tail_ and the rings, which are rebuilt below.
    stopWorker();
    const int length = impulse.length();
    bool split = threadingAllowed() && length > kHeadLength;
    if (split) {
        // The head doubles its transform argument, hence the half. An impulse of 48000 samples
        // gives the head 8192 and the tail 39808; one of exactly 8192 is not split.
        head_.setImpulse(impulse, kHeadMaxTransform / 2, kHeadLength);
        tail_.setImpulse(impulse, kTailTransform, kHeadLength, length - kHeadLength, false);
        tailDelay_ = kHeadLength;
        clearQueues();
        // A failed start clears split, and the branch below then gives the head the whole impulse.
        split = startWorker();
    }
    if (!split) {
        // Everything on the caller's thread: offline, short impulses, or no worker.
        head_.setImpulse(impulse, 4096, 0);
        tail_.setImpulse(ImpulseResponse{}, 0, 0, 0, true);
        // A negative delay is the mark for no tail: push and available then leave the rings alone.
        tailDelay_ = -1;
        clearQueues();
    }
    if (!head_.ok() || !tail_.ok())
        kelm::warning("cvMm", "reverb impulse of %d samples does not fit in memory; the reverb leaves out what does not fit", length);
    return 0;
}

// Call only while the worker is stopped, since both ends of the rings and tail_ are reset. The
// lateness, lost input and margin figures are kept.
void ThreadedConvolver::clearQueues()
{
    head_.reset();
    tail_.reset();
    tailInput_.clear();
    tailOutput_.clear();
    for (ByteQueue& q : outputQueues_) q.clear();
    produced_ = tailTaken_ = 0;
    pushed_.store(0);
    taken_.store(0);
}

void ThreadedConvolver::waitForWorker() const
{
    // taken_ is raised after the results of a pass are in the ring, so once it reaches pushed_
    // those results can be read.
    while (worker_.valid && !held_.load() && taken_.load(std::memory_order_acquire) < pushed_.load(std::memory_order_acquire)) {
        timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
    }
}

void ThreadedConvolver::awaitTail(int samples)
{
    // Every input the results depend on has been pushed, so a running worker
    // delivers them; a held one (tests) is not waited for.
    while (worker_.valid && !held_.load() && tailOutput_.readable() < samples) {
        // Releasing a held worker posts nothing, so without this post it could sleep on over input
        // already in the ring.
        sem_post(&wake_);
        timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
    }
}

void ThreadedConvolver::reset()
{
    // The worker is between passes only once it has ended: stop it, clear, restart.
    const bool running = worker_.valid;
    stopWorker();
    clearQueues();
    if (running && !startWorker()) {
        // The head holds only the first part of the impulse here, and the tail is switched off for
        // the audio side.
        tailDelay_ = -1;
        kelm::warning("cvTh", "the reverb tail's thread cannot start; the reverb is cut at %d samples", kHeadLength);
    }
}

bool ThreadedConvolver::startWorker()
{
    if (worker_.valid) return true;
    stop_.store(false);
    // Drains posts left from the previous run, so the new worker does not wake for them.
    while (sem_trywait(&wake_) == 0) {}
    return plat::StartThread(worker_, &ThreadedConvolver::workerEntry, this);
}

void ThreadedConvolver::stopWorker()
{
    if (!worker_.valid) return;
    // The flag must be set before the post. The other way round, the worker could wake, see no
    // stop and go back to sleep, and the join would not return.
    stop_.store(true);
    sem_post(&wake_);
    plat::JoinThread(worker_);
}

void ThreadedConvolver::workerEntry(void* self) { static_cast<ThreadedConvolver*>(self)->workerLoop(); }

void ThreadedConvolver::workerLoop()
{
    plat::SetCurrentThreadName("reverb-tail");
    plat::SetCurrentThreadPriority(plat::ThreadPriority::AboveNormal); // when refused it stays normal
    const std::int64_t cpuStart = threadCpuNanos();
    float* scratch[2] = {workerScratch_[0].get(), workerScratch_[1].get()};
    // Starts at 0 with each thread, in step with pushed_, because clearQueues comes before every
    // start.
    std::int64_t delivered = 0; // tail results written to the output ring
    while (!stop_.load(std::memory_order_acquire)) {
        if (sem_wait(&wake_) != 0 && errno != EINTR) break;
        // One wake-up works until there is nothing to take or deliver, so posts that pile up cost
        // only empty passes.
        while (!stop_.load(std::memory_order_acquire)) {
            const int channels = workerChannels_.load(std::memory_order_relaxed);
            // Limited to kMaxBlock, the size of the scratch buffers.
            const int n = held_.load() ? 0 : std::min(tailInput_.readable(), UniformConvolver::kMaxBlock);
            if (n > 0) {
                tailInput_.read(scratch, n);
                tail_.push(scratch, n, channels);
            }
            // Results that do not fit in the output ring stay in tail_ for a later pass.
            const int ready = std::min(tail_.available(UniformConvolver::kMaxBlock + kTailBlock), tailOutput_.writable());
            if (ready > 0) {
                // For mono input both ring channels carry the same result.
                const float* out[2] = {tail_.output(0), tail_.output(channels > 1 ? 1 : 0)};
                tailOutput_.write(out, ready);
                tail_.consume(ready);
                // Slack left: the output position at which the first of these results
                // is due, less the samples the caller has pushed by now.
                const std::int64_t margin = tailDelay() + delivered - std::int64_t(pushed_.load(std::memory_order_acquire));
                // For the first result, due at 8192, a caller that has pushed 5000 samples leaves
                // a margin of 3192; at 9000 pushed it is -808, too late.
                std::int64_t worst = worstMargin_.load(std::memory_order_relaxed);
                while (margin < worst && !worstMargin_.compare_exchange_weak(worst, margin)) {}
                delivered += ready;
            }
            // Comes after the delivery above because waitForWorker takes this count as proof that
            // the results are out.
            if (n > 0) taken_.fetch_add(std::uint64_t(n), std::memory_order_release);
            if (n == 0 && ready <= 0) break;
        }
    }
    // Added once, as the thread ends, so the figure leaves out a worker that is still running.
    workerNanos_.fetch_add(threadCpuNanos() - cpuStart);
}

void ThreadedConvolver::push(const float* const* channels, int samples, int channelCount)
{
    samples = std::clamp(samples, 0, UniformConvolver::kMaxBlock);
    channelCount_ = std::clamp(channelCount, 1, 2);
    if (tailDelay() >= 0) {
        workerChannels_.store(channelCount_, std::memory_order_relaxed);
        const float* in[2] = {channels ? channels[0] : nullptr, channels && channelCount_ > 1 ? channels[1] : nullptr};
        // A block goes in whole or not at all. A refused block still counts as taken, or
        // waitForWorker would wait for it forever.
        if (tailInput_.writable() >= samples)
            tailInput_.write(in, samples);
        else {
            lostInput_.fetch_add(std::uint64_t(samples), std::memory_order_relaxed);
            taken_.fetch_add(std::uint64_t(samples), std::memory_order_release);
        }
        pushed_.fetch_add(std::uint64_t(samples), std::memory_order_release);
        // Posted before the head runs, so the worker can compute at the same time.
        sem_post(&wake_);
    }
    head_.push(channels, samples, channelCount_);
}

int ThreadedConvolver::available(int wanted)
{
    const int queued = outputQueues_[0].size();
    if (queued >= wanted) return queued;
    const int b = std::min(wanted - queued, head_.available(wanted - queued));
    if (b <= 0) return queued;
    // In mono the second queue gets zeros, which keeps both queues equally long.
    float* out[2] = {outputQueues_[0].append(head_.output(0), b), outputQueues_[1].append(channelCount_ > 1 ? head_.output(1) : nullptr, b)};
    head_.consume(b);
    if (!out[0] || !out[1]) return 0;
    if (tailDelay() >= 0) {
        // Output positions [produced_, produced_ + b); tail result k is due at
        // position tailDelay_ + k.
        const std::int64_t first = std::max<std::int64_t>(produced_, tailDelay());
        // With a delay of 8192, produced_ = 8000 and b = 512, the tail begins at 8192: k0 is 0,
        // want is 320 and skip is 192.
        const std::int64_t end = produced_ + b;
        if (first < end) {
            const std::int64_t k0 = first - tailDelay();
            // Drop results that came too late for earlier blocks.
            const int stale = static_cast<int>(std::min<std::int64_t>(k0 - tailTaken_, tailOutput_.readable()));
            // If an earlier block needed 512 results and got 200, then k0 is 512, tailTaken_ is
            // 200 and up to 312 old results are dropped here.
            if (stale > 0) {
                tailOutput_.read(nullptr, stale);
                tailTaken_ += stale;
            }
            const int want = static_cast<int>(end - first);
            if (waitForTail_ && tailTaken_ == k0) awaitTail(want);
            // While old results are still missing, the front of the ring does not belong to k0.
            // Nothing is mixed then, and all of want counts as late.
            const int have = tailTaken_ == k0 ? std::min(tailOutput_.readable(), want) : 0;
            if (have > 0) {
                float* mix[2] = {mixScratch_[0].get(), mixScratch_[1].get()};
                tailOutput_.read(mix, have);
                tailTaken_ += have;
                const int skip = static_cast<int>(first - produced_);
                for (int c = 0; c < channelCount_; ++c)
                    for (int t = 0; t < have; ++t) out[c][skip + t] += mix[c][t];
            }
            if (have < want) lateSamples_.fetch_add(std::uint64_t(want - have), std::memory_order_relaxed);
        }
    }
    produced_ += b;
    return std::min(wanted, outputQueues_[0].size());
}

void ThreadedConvolver::consume(int samples)
{
    for (ByteQueue& q : outputQueues_) q.consume(std::min(samples, q.size()));
}

std::uint64_t ThreadedConvolver::reportLateness()
{
    const std::uint64_t late = lateSamples_.load(std::memory_order_relaxed);
    // lateSamples_ only grows, so the difference from the last reported total is what is new.
    const std::uint64_t fresh = late - lateReported_;
    lateReported_ = late;
    if (fresh > 0) kelm::warning("cvLt", "reverb tail late: %llu samples mixed without it", static_cast<unsigned long long>(fresh));
    return fresh;
}

ThreadedConvolver::Stats ThreadedConvolver::stats() const
{
    Stats s;
    s.lateSamples = lateSamples_.load();
    s.lostInput = lostInput_.load();
    const std::int64_t worst = worstMargin_.load();
    // INT64_MAX means that no result has been delivered yet, and is shown as 0.
    s.worstMargin = worst == INT64_MAX ? 0 : worst;
    s.workerSeconds = double(workerNanos_.load()) * 1e-9;
    s.samplesPushed = pushed_.load();
    return s;
}

} // namespace Norvak::dsp
