// Process-wide cache of soundboard impulse responses, keyed by the complete
// computation record. Every model rebuild of every piano instance asks for the
// impulses of all its cabinet entries; the cache keeps the 20 most recently used
// results and hands them out as shared, never-modified sample vectors.
//
// Contract:
//  - getOrCompute publishes one route per microphone into the caller's impulse
//    set (route input n * entryIndex + i, output i) and fills one level per
//    microphone; earlier routes of those inputs are removed first.
//  - A miss is computed on the caller's thread with no cache lock held: the record
//    is claimed, computed outside, and published only when the computation
//    succeeded. A failed computation leaves no entry and returns false (the
//    impulse set and levels untouched). Other threads asking for the same record
//    meanwhile wait for that one computation instead of repeating it.
//  - Eviction (least recently used) happens just before an insertion, so the list
//    never holds more than the capacity.
//  - The first piano object acquires the process-wide instance, the last one
//    releases it; instance() is valid in between.
#pragma once

#include "dsp/impulse_set.h"
#include "eng/soundboard/soundboard_params.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace kelm {

class SoundboardIRCache {
public:
    static constexpr int kCapacity = 20;
    using ComputeFn = std::function<bool(const SoundboardIRParams&, std::vector<SoundboardImpulse>&)>;

    // A cache of its own (tests and tools); `compute` defaults to the plate
    // simulation and microphone rendering.
    explicit SoundboardIRCache(int capacity = kCapacity, ComputeFn compute = {});
    SoundboardIRCache(const SoundboardIRCache&) = delete;
    SoundboardIRCache& operator=(const SoundboardIRCache&) = delete;

    // Process-wide instance, counted by users (under the library mutex).
    static void acquire();
    // False (reported) without a cache or without a user counted.
    static bool release();
    // The instance; null (reported) before any acquire.
    static SoundboardIRCache* instance();
    // How many users hold the process-wide cache now.
    static int userCount();

    bool getOrCompute(const SoundboardIRParams& params, ImpulseSet& impulseSet, std::vector<float>& levels);
    void clear();

    size_t size() const;
    int capacity() const { return capacity_; }
    // Computations run so far (misses that computed, whether they succeeded or not).
    uint64_t computeCount() const;

private:
    struct Entry {
        SoundboardIRParams params;
        std::vector<ImpulseSet::Impulse> impulses; // digests made once, at insertion
        std::vector<float> levels;
    };
    std::shared_ptr<const Entry> findAndTouch(const SoundboardIRParams& params);
    bool pendingFor(const SoundboardIRParams& params) const;
    static void publish(const Entry& entry, int32_t entryIndex, ImpulseSet& set, std::vector<float>& levels);

    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::list<std::shared_ptr<const Entry>> entries_; // most recently used first
    std::vector<const SoundboardIRParams*> inFlight_; // records being computed
    int capacity_;
    ComputeFn compute_;
    uint64_t computations_ = 0;
};

} // namespace kelm
