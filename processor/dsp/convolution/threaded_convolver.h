// The reverb's convolution engine: zero-latency stereo convolution with impulses of
// several seconds, the long part computed on a worker thread of its own.
//
// While threading is allowed, a PartitionedConvolver (the head) convolves the
// first kHeadLength samples on the caller's thread with transforms of at most 2048
// points, and one UniformConvolver (the tail, 8192-point transforms) convolves the
// rest on the worker. The tail computes its block j once the caller pushed input
// sample 4096 j + 4095; the result is due at output sample 4096 j + 8192, so the
// worker has one whole tail block (4096 samples) of slack. Input reaches the worker
// and results come back through preallocated single-producer/single-consumer
// rings, and a semaphore post wakes the worker: the caller never waits and never
// takes a lock. In real time a tail result that is still late when due is left
// out of the mix; the samples are counted and the control side reports them
// (reportLateness); offline (setWaitForTail) the caller waits for it instead.
// When threading is forbidden (offline rendering), or the worker
// cannot be started, the head takes the whole impulse.
//
// Threads: setImpulse, reset, setThreadingAllowed, stopWorker and reportLateness
// run on control threads, never at the same time as the audio calls (the owner
// serialises them); push, available, output and consume on the audio thread, with
// blocks of at most UniformConvolver::kMaxBlock samples. An empty impulse gives
// silence.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Platform.h"
#include "processor/dsp/convolution/partitioned_convolver.h"
#include "processor/dsp/convolution/uniform_convolver.h"

namespace Norvak::dsp {

class ImpulseResponse;

// A fixed-size stereo sample ring between one writer thread and one reader thread.
class StereoRing {
public:
    explicit StereoRing(int capacityPowerOfTwo);
    void clear() { write_.store(0), read_.store(0); }
    int readable() const;
    int writable() const;
    // Writes n frames (null channel: zeros); the caller checked writable().
    void write(const float* const* channels, int n);
    // Reads n frames (or drops them when `to` is null); the caller checked readable().
    void read(float* const* to, int n);

private:
    std::unique_ptr<float[]> data_[2];
    int mask_;
    std::atomic<std::uint64_t> write_{0};
    std::atomic<std::uint64_t> read_{0};
};

class ThreadedConvolver {
public:
    static constexpr int kHeadLength = 8192;
    static constexpr int kHeadMaxTransform = 2048;
    static constexpr int kTailTransform = 8192;

    struct Stats {
        std::uint64_t lateSamples = 0; // tail samples left out of the mix
        std::uint64_t lostInput = 0; // input the full ring refused (never in practice)
        std::int64_t worstMargin = 0; // least slack of a tail result when it was ready, samples
        double workerSeconds = 0; // worker thread CPU time
        std::uint64_t samplesPushed = 0;
    };

    ThreadedConvolver();
    ~ThreadedConvolver();
    ThreadedConvolver(const ThreadedConvolver&) = delete;
    ThreadedConvolver& operator=(const ThreadedConvolver&) = delete;

    // Control side. Returns the latency, 0.
    int setImpulse(const ImpulseResponse& impulse);
    void reset();
    // Takes effect at the next setImpulse; forbidding also stops the worker there.
    void setThreadingAllowed(bool allowed) { threadingAllowed_.store(allowed, std::memory_order_relaxed); }
    bool threadingAllowed() const { return threadingAllowed_.load(std::memory_order_relaxed); }
    bool threaded() const { return tailDelay() >= 0; }
    int tailDelay() const { return tailDelay_.load(std::memory_order_relaxed); }
    void stopWorker();
    // Reports, once per call, tail samples that were late since the last call.
    // Returns how many there were.
    std::uint64_t reportLateness();
    Stats stats() const;
    std::size_t memoryBytes() const { return head_.memoryBytes() + tail_.memoryBytes(); }
    // Control side, for tests and offline pacing: sleeps until the worker has taken
    // every pushed sample and delivered what it could compute from it.
    void waitForWorker() const;
    // For tests and diagnostics: a held worker takes no input, as a stalled one would.
    void setWorkerHeld(bool held) { held_.store(held); }

    // Audio side. While waitForTail is set (offline rendering), a tail result that
    // is not ready when due is waited for instead of left out.
    void setWaitForTail(bool wait) { waitForTail_ = wait; }
    void push(const float* const* channels, int samples, int channelCount);
    int available(int wanted);
    const float* output(int channel) const { return outputQueues_[channel].read(); }
    void consume(int samples);

    const PartitionedConvolver& head() const { return head_; }

private:
    bool startWorker();
    void awaitTail(int samples);
    void clearQueues();
    static void workerEntry(void* self);
    void workerLoop();

    PartitionedConvolver head_;
    UniformConvolver tail_;
    // Set by setImpulse and stopWorker; read by the audio side and by observers on
    // other threads.
    std::atomic<int> tailDelay_{-1};
    ByteQueue outputQueues_[2];
    StereoRing tailInput_;
    StereoRing tailOutput_;
    std::unique_ptr<float[]> workerScratch_[2];
    std::unique_ptr<float[]> mixScratch_[2];
    int channelCount_ = 2;
    std::atomic<int> workerChannels_{2};
    // Written by the control side, read by the audio side's switch check.
    std::atomic<bool> threadingAllowed_{true};
    bool waitForTail_ = false; // the audio side's

    // Audio side positions: output samples produced, and tail results taken from
    // (or dropped off) the ring.
    std::int64_t produced_ = 0;
    std::int64_t tailTaken_ = 0;

    plat::ThreadHandle worker_;
    sem_t wake_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> taken_{0}; // input the worker has fed to the tail
    std::atomic<bool> held_{false};
    std::atomic<std::uint64_t> lateSamples_{0};
    std::atomic<std::uint64_t> lostInput_{0};
    std::atomic<std::int64_t> worstMargin_{INT64_MAX};
    std::atomic<std::int64_t> workerNanos_{0};
    std::uint64_t lateReported_ = 0;
};

} // namespace Norvak::dsp
