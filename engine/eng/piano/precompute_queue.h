// The hand-over between the threads that may compute a note's resonator bank:
// the thread that renders the note (audio thread or key worker) and the
// render-ahead workers that compute bank blocks before they are due.
//
// The right to run the note's bank is a claim flag taken with one atomic
// exchange. A render-ahead worker only tries it and goes elsewhere when it is
// taken. A render that may defer gives up at once; one that may not spins (with
// a pause instruction) while the holder finishes its one block, which is
// bounded, and never sleeps on a lock.
//
// Blocks computed ahead wait in a ring of 8 slots. Only the claim holder adds to
// the ring (the tail), only the renderer takes from it (the head), and the count
// of ready blocks is an atomic with release/acquire order, so a block is fully
// written before it can be taken. The slots live in storage that the owner
// hands to init(); nothing allocates.
//
// InputMailbox carries the values a renderer sets for the next block (pitch,
// damper...) to a worker that computes it: the renderer writes, the worker
// reads a consistent copy when it claims the note; no lock, no torn values.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/simd_vector.h"

namespace kelm {

// One spin-wait step: a pause instruction where the processor has one.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class PrecomputeQueue {
public:
    static constexpr uint32_t kSlots = 8;

    // Floats of storage for blocks of up to maxFrames frames.
    static size_t storageFloats(uint32_t maxFrames) { return kSlots * ((size_t(maxFrames) + 3) / 4 * 4); }
    // Control side, once: room for blocks of up to maxFrames frames in `storage`
    // (storageFloats(maxFrames) floats, 16-byte aligned, kept by the owner while
    // the queue lives).
    void init(uint32_t maxFrames, float* storage);

    // The claim on the note's bank.
    bool tryClaim() { return !claimed_.exchange(true, std::memory_order_acquire); }
    // Spins until the claim is free; for a render that must produce its block.
    void claim()
    {
        while (!tryClaim())
            while (claimed_.load(std::memory_order_relaxed)) spinPause();
    }
    void release() { claimed_.store(false, std::memory_order_release); }
    bool claimed() const { return claimed_.load(std::memory_order_relaxed); }

    // Blocks ready to be taken (any thread; exact for the renderer).
    uint32_t readyCount() const { return ready_.load(std::memory_order_acquire); }
    bool active() const { return active_.load(std::memory_order_acquire); }

    // Renderer: copies the oldest ready block (of `frames` frames) into `out`.
    // False when none is ready; false with an internal error when the block has
    // another length (the block is then dropped).
    bool take(float* out, uint32_t frames);

    // Renderer: the frame count of the oldest ready block (0 when none is ready).
    uint32_t headFrames() const { return readyCount() > 0 ? frames_[head_] : 0; }
    // Renderer: drops the oldest ready block.
    void drop();

    // Claim holder: the slot for the next block, or null when the queue is
    // inactive, full or `frames` is above the init size.
    float* reserve(uint32_t frames);
    // Claim holder: the reserved slot becomes ready.
    void publish();

    // Claim holder (or no worker running): empties the queue and sets whether
    // it may be filled.
    void reset(bool active);

private:
    SimdVector slots_[kSlots]; // views over the owner's storage
    uint32_t frames_[kSlots] = {};
    uint32_t maxFrames_ = 0;
    uint32_t head_ = 0; // renderer's
    uint32_t tail_ = 0; // claim holder's
    bool reserved_ = false; // claim holder's
    std::atomic<uint32_t> ready_{0};
    std::atomic<bool> active_{false};
    std::atomic<bool> claimed_{false};
};

// Single writer, any number of readers; T is a small trivially copyable record.
template <class T>
class InputMailbox {
    static_assert(std::is_trivially_copyable_v<T>, "InputMailbox holds plain records");
    static constexpr size_t kWords = (sizeof(T) + 3) / 4;

public:
    void write(const T& value)
    {
        uint32_t w[kWords] = {};
        std::memcpy(w, &value, sizeof(T));
        const uint32_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < kWords; ++i) words_[i].store(w[i], std::memory_order_relaxed);
        sequence_.store(s + 2, std::memory_order_release);
    }

    T read() const
    {
        uint32_t w[kWords];
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            if (before & 1u) {
                spinPause();
                continue;
            }
            for (size_t i = 0; i < kWords; ++i) w[i] = words_[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before) break;
        }
        T value;
        std::memcpy(&value, w, sizeof(T));
        return value;
    }

private:
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint32_t> words_[kWords] = {};
};

} // namespace kelm
