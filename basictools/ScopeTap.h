// An audio tap for the editor's oscilloscopes: a single-producer, single-consumer
// ring of float samples that the audio thread fills and the message thread drains,
// neither of them waiting on the other, and a process-wide registry that hands out
// handles for taps. A data parameter carries a handle, never an address: a handle
// that the registry does not know (a stale preset, a host state from another
// session) simply finds no tap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Norvak {

class ScopeSource {
public:
    // The storage is allocated here, once; `capacity` samples at most are buffered.
    ScopeSource(size_t capacity, float sampleRate);

    // Producer side (the audio thread): appends what fits, answers how many were
    // taken. Never allocates, locks or waits.
    size_t Push(const float* samples, size_t count) noexcept;
    // Consumer side (the message thread): moves up to `count` of the oldest samples
    // to `out`, answers how many.
    size_t Pop(float* out, size_t count) noexcept;
    size_t Available() const noexcept;
    size_t Capacity() const noexcept { return storage.size(); }

    float SampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
    void SetSampleRate(float rate) noexcept { sampleRate.store(rate, std::memory_order_relaxed); }

private:
    std::vector<float> storage;
    // Monotonic counts of samples written and read; their difference is the fill.
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
    std::atomic<float> sampleRate;
};

class ScopeTapRegistry {
public:
    using Handle = uint64_t;
    static constexpr Handle kNoTap = 0;

    static ScopeTapRegistry& Instance();

    // A new handle for `source` (never 0, never reused in the process).
    Handle Register(std::shared_ptr<ScopeSource> source);
    void Unregister(Handle handle);
    // The tap of a handle, or null for one the registry does not know.
    std::shared_ptr<ScopeSource> Find(Handle handle) const;

private:
    mutable std::mutex mutex;
    std::map<Handle, std::shared_ptr<ScopeSource>> taps;
    Handle next = 1;
};

} // namespace Norvak
